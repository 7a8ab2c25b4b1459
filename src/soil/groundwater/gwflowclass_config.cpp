/*
 * Fills plain settings structs from the text of the control file. The section reader takes its
 * values by position from an open stream, so the order of its calls is the order of the lines,
 * with one optional line that is recognised by its first character and put back if absent. The
 * tuning reader goes by keys instead, and the lake reader needs the pond flag that the section
 * reader found. Refusals made here are logged and then thrown as integer codes.
 */
#include "soil/groundwater/gwflowclass_config.h"

#include <cmath>
#include <cstdlib>
#include <new>

#include "framework/keyed_values.h"
#include "framework/module_section.h"

namespace {

[[noreturn]] void fail(Logger* log, const std::string& text, int code) {
    if (log) *log << text << "[end-entry]";
    throw code;
}

void info(Logger* log, const std::string& text) {
    if (log) *log << text << "[end-entry]";
}

// The line after the control-point file name may hold the Use-Pond-Flag as
// its first character; without it the line is read again as the first
// layer's heads name.
void readUsePondFlag(Logger* log, std::istream& in, const GroundwaterReadContext& context,
                     GroundwaterConfiguration& c) {
    const std::string prefix = "INFO: in modul " + context.moduleName + ": ";
    const std::istream::pos_type lineStart = in.tellg();
    std::string line;
    std::getline(in, line);
    // Only this character decides and the rest of the line is dropped, so without a flag line the
    // first heads name must not begin with 0 or 1. An empty line gives '\0' and counts as no flag.
    const char first = line.empty() ? '\0' : line.front();
    if (first == '1') {
        c.usePondFlag = 1;
        // The flag keeps the request and this field the outcome: flag 1 without a pond grid leaves
        // usePondFlag at 1 and pondGridUsed at 0.
        c.pondGridUsed = context.pondGridExists ? 1 : 0;
        info(log, prefix + "Use-Pond-Flag is 1" +
                      (context.pondGridExists ? "\n POND-Grid was found --> PONDs will be used in GW-Model"
                                              : "\n POND-Grid was not found --> no PONDs will be used in GW-Model"));
    } else if (first == '0') {
        c.usePondFlag = 0;
        c.pondGridUsed = 0;
        info(log, prefix + "Use-Pond-Flag is 0; --> no PONDs will be used in GW-Model");
    } else {
        c.usePondFlag = 0;
        c.pondGridUsed = 0;
        // A getline that found nothing left sets failbit, and seekg does nothing on a failed
        // stream, so the state is cleared first.
        in.clear();
        in.seekg(lineStart);
        info(log, prefix + "no POND-Grid will be used because Use-Pond-Flag is not present");
    }
}

}  // namespace

std::string previousHeadsName(const std::string& heads) {
    // Only the last dot counts: "gw.layer1.asc" becomes "gw.layer1_old.asc".
    const std::size_t dot = heads.rfind('.');
    if (dot == std::string::npos) return heads + "_old";
    return heads.substr(0, dot) + "_old" + heads.substr(dot);
}

void readGroundwaterSection(modelobject& reader, Logger* log, std::istream& in, const GroundwaterReadContext& context,
                            GroundwaterConfiguration& c) {
    const char* section = "[groundwater_flow]";
    reader.readInRange(in, c.method, "method in ", section, "method", ValueRange::oneOf({1, 2}));
    reader.readInRange(in, c.maxiter, "maxiter in ", section, "maxiter",
                       ValueRange::count(maximumGroundwaterIterations));
    // 0 iterates up to maxiter every time.
    reader.readInRange(in, c.maxErrorAllowed, "maxerror_allowed in ", section, "maxerror_allowed",
                       ValueRange::atLeast(0.0));
    reader.readInRange(in, c.alpha, "alpha in ", section, "alpha", ValueRange::between(0.0, 1.0));
    // 0 or less: the factor adapts to every sweep; a fixed factor
    // over-relaxes only below 2, beyond the heads swing apart.
    reader.readInRange(in, c.sorParameter, "sor-parameter in ", section, "sor-parameter", ValueRange::finite());
    // The sign picks the mode: 0 or -1 sets adaptiveSor to 1 and skips the bound below, while 1.5
    // leaves it at 0 and has to pass it.
    c.adaptiveSor = c.sorParameter <= 0.0 ? 1 : 0;
    if (c.adaptiveSor == 0)
        requireInRange(log, {reader.getControlFileName(), section, "", modelobject::lineOfPosition(in)},
                       "sor-parameter", c.sorParameter, ValueRange::strictlyBetween(0.0, 2.0));
    reader.readValue(in, c.gridReadParameter, "grid read parameter in ");
    reader.readInRange(in, c.layerCount, "number of layers in ", section, "number of layers",
                       ValueRange::count(maximumGroundwaterLayers));
    reader.readTwoValues(in, c.controlRow, c.controlColumn, "control_row/column for control point fluxes in ");
    // recordControlCell later uses this pair as grid indices, so it is checked against the grid's
    // size as soon as it is read.
    checkControlCell(log, context.moduleName, c.controlRow, c.controlColumn, context.nrows, context.ncols);
    reader.readValue(in, c.controlPointFileName, "name of the control point file  ");
    prefixRelativePath(context.outputDirectory, c.controlPointFileName);
    readUsePondFlag(log, in, context, c);
    // Eight lines per layer follow: a count the section cannot hold is
    // refused before anything is sized by it.
    reader.checkCountFitsSection(in, section, "number of layers", c.layerCount, 8, false);
    try {
        // The extra entry keeps the index equal to the layer number: 3 layers take 4 entries. A
        // failed allocation leaves as code 17 instead of bad_alloc.
        c.layers.assign(static_cast<std::size_t>(c.layerCount) + 1, GroundwaterLayerFiles{});
    } catch (const std::bad_alloc&) {
        fail(log,
             "FATAL: " + reader.getControlFileName() + ", " + section + ": no memory for the file names of " +
                 std::to_string(c.layerCount) + " groundwater layers",
             17);
    }
    for (int layer = 1; layer <= c.layerCount; ++layer) {
        GroundwaterLayerFiles& files = c.layers[static_cast<std::size_t>(layer)];
        // Four pairs of a name and a write code make the eight lines per layer passed to
        // checkCountFitsSection; another pair has to raise that number too.
        readGridFileRows(reader, in, files.heads, files.headsCode, "name of grid with hydraulic heads in ",
                         "Writegrid (hydraulic heads) in ");
        readGridFileRows(reader, in, files.flowX, files.flowXCode, "name of grid with x-transmissivities in ",
                         "Writegrid x-transmissivities in ");
        readGridFileRows(reader, in, files.flowY, files.flowYCode, "name of grid with y-transmissivities in ",
                         "Writegrid y-transmissivities in ");
        readGridFileRows(reader, in, files.balance, files.balanceCode, "name of grid with balances in ",
                         "Writegrid balances in ");
        files.headsOld = previousHeadsName(files.heads);
    }
}

void readGroundwaterTuning(std::istream& in, GroundwaterConfiguration& config, Logger* log,
                           const std::string& controlFileName) {
    // The depth of frozen ground is scaled by it: a finite factor >= 0.
    readKeyLines(in, log, controlFileName, "[groundwater_tuning]", {"frozenDepthScaling"},
                 [&](std::size_t, std::string_view value, const ValueSource& where) {
                     // The key's index is ignored because just one key is listed; a second would
                     // have to be told apart here. Without the key line the setting keeps its
                     // earlier value, 1.0 by default.
                     config.frozenDepthScaling =
                         numberInRange(log, where, "frozenDepthScaling", value, ValueRange::atLeast(0.0));
                 });
}

GroundwaterLakeSettings readGroundwaterLakeSettings(modelobject& reader, Logger* log, std::istream& in,
                                                    const std::string& section, const std::string& moduleName,
                                                    int usePondFlag, bool pondGridExists, bool spinUp) {
    const std::string frame = "\n=======================================\n";
    const std::string head = "FATAL: " + frame + "!!!! ERROR !!!! \n\n";
    GroundwaterLakeSettings lakes;
    reader.readValue(in, lakes.lakeSwitch, "flow control parameter for ");
    // Set after the read, so the switch's line is consumed during spin-up as well.
    if (spinUp) lakes.lakeSwitch = 0;
    // With lakes off the method line stays unread and lakeInitMethod stays 0.
    if (lakes.lakeSwitch == 0) return lakes;
    if (usePondFlag != 1) {
        fail(log,
             head + "Error in initialization method for " + section + ".\n" + "pond_use must be set in " + moduleName +
                 "\n" + "for using the " + section + "\n" + frame,
             214);
    }
    reader.readValue(in, lakes.lakeInitMethod, "initialization method for ");
    // Flag 1 alone does not prove a grid, since readUsePondFlag keeps the flag at 1 when none was
    // found.
    if (!pondGridExists) {
        fail(log,
             head + "\nLAKE-grid was found, but no POND-Grid. For using lakes," + "\nboth grids must be present." +
                 "\n" + frame,
             28);
    }
    // Tested last, so with an invalid method and no pond grid the run reports 28, not 214.
    if (lakes.lakeInitMethod != 1 && lakes.lakeInitMethod != 2) {
        fail(log,
             head + " " + "Error in initialization method for " + section + ".\n" + "Lake initialization method (" +
                 std::to_string(lakes.lakeInitMethod) + ") not valid.\n" +
                 "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n" +
                 "In either case, theta_soil will be set to saturation,\n" +
                 "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n" + "will be set to 0." + "\n" +
                 frame,
             214);
    }
    return lakes;
}
