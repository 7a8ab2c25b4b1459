#include "soil/configuration/unsatzon_configuration.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "framework/control_file_lines.h"
#include "framework/keyed_values.h"
#include "framework/modelobject.h"
#include "framework/module_section.h"
#include "framework/whole_numbers.h"
#include "shell/log/logger.h"
#include "soil/column/unsat_initial_state.h"

namespace {

constexpr const char* statisticsLabels[statisticsFileCount] = {
    "name of the QDRAINstatfiles in ", "name of the GWSTANDstatfiles in ", "name of the GWNstatfiles in ",
    "name of the SB_1_statfiles in ",  "name of the SB_2_statfiles in ",   "name of the ROOTstatfiles in ",
    "name of the INFEXstatfiles in ",  "name of the PONDstatfiles in ",    "name of the QDstatfiles in ",
    "name of the QIstatfiles in ",     "name of the QBstatfiles in ",      "name of the Qgstatfiles in ",
    "name of the GWINstatfiles in ",   "name of the GWEXstatfiles in ",    "name of the MACROstatfiles in ",
    "name of the INFILTstatfiles in "};

constexpr const char* gridLabels[gridFileCount][2] = {
    {"name of the SB05-Grids in ", "Writegrid SB05-Grid in   "},
    {"name of the SB1_-Grids in ", "Writegrid SB1_-Grid in   "},
    {"name of the WURZ-Grids in ", "Writegrid WURZ-Grid in   "},
    {"name of the Theta_stacks in ", "Writecode Theta in "},
    {"name of the hh-stacks in ", "Writecode hh in "},
    {"name of the hgeo-stacks in ", "Writecode hgeo  in "},
    {"name of the q_unten-stacks in ", "Writecode qunten in "},
    {"name of the GWSTAND-Grids in ", "Writegrid GWSTAND-Grid in   "},
    {"name of the GWtheta-Grids in ", "Writegrid GWtheta-Grid in   "},
    {"name of the GWN-Grids in ", "Writegrid GWN-Grid in   "},
    {"name of the GWLEVEL-Grids in ", "Writegrid GWLEVEL-Grid in   "},
    {"name of the QDRAIN-Grids in ", "Writegrid QDRAIN-Grid in   "},
    {"name of the saturation grid in ", "Writegrid Satt-Merker in "},
    {"name of the infiltration excess grid in ", "Writegrid INFEX in "},
    {"name of the QD-Grids in ", "Writegrid QD-Grid in   "},
    {"name of the QI-Grids in ", "Writegrid QI-Grid in   "},
    {"name of the DELTAGW-Grids in ", "Writegrid DELTAGW-Grid in   "},
    {"name of the GWIN-Grids in ", "Writegrid GWIN-Grid in   "},
    {"name of the GWEX-Grids in ", "Writegrid GWEX-Grid in   "},
    {"name of the POND-Grids in ", "Writegrid POND-Grid in   "},
    {"name of the GWN-Uprise-Grids in ", "Writegrid GWN-Uprise-Grid in   "},
    {"name of the GWN-PERCOL-Grids in ", "Writegrid GWN-PERCOL-Grid in   "},
    {"name of MACROPORE-Infiltration-Grids for ", "Writegrid MACROPORE-Infiltration-Grid in   "},
    {"name of the IRRIG-Grids in ", "Writegrid IRRIG-Grid in   "}};

constexpr const char* controlPointLabels[controlPointFileCount] = {
    "Name of the Qbottom-file in ", "Name of the Theta-file in ",      "Name of the hhyd-file in ",
    "Name of the Otherdata file in ", "Name of the etr-detail file in ", "Name of the interflow file in "};

constexpr const char* subbasinHelp =
    "\npossible error by using the same parameters\nfor groups of subbasins:\nat least the first AND the last "
    "subbasin code have\nto be specified with all their parameters like this:\n(if the smallest code is 1 and the "
    "largest code is 8)\n1\t8\n3\t3\n8\t8\n14\t14\n0.4\t0.4\n0.01\t0.01\n0.1\t0.1\n..\t..\nThen, to all "
    "subcatchments with zone-codes ranging from 1 to 7 the \nparameters of subbasin 1 will be assigned!";

constexpr const char* blockError = "FATAL: \n-----------------error------------\n";
constexpr const char* missingReason = "\npossible reason: parameter missing or a linefeed \nbefore the end of the "
                                      "parameter block";

[[noreturn]] void fail(Logger* log, const std::string& text, int code) {
    if (log) *log << text << "[end-entry]";
    throw code;
}

// Skips white space, blank lines included, as a scanf conversion would.
void skipSpace(std::istream& in) { in >> std::ws; }

// Scans one value as "%d", "%lf" or "%s" would and drops the rest of its line;
// false when there is none.
template <typename T>
bool scanOnLine(std::istream& in, T& value) {
    skipSpace(in);
    if (!(in >> value)) {
        in.clear();
        return false;
    }
    std::string rest;
    std::getline(in, rest);
    in.clear();
    return true;
}

}  // namespace

SubbasinParameters readSubbasinBlock(Logger* log, std::istream& in, const std::string& moduleName,
                                     const std::string& controlFileName, const SubbasinZones& zones) {
    // The codes stand on one line, ascending, up to the largest zone code.
    skipSpace(in);
    std::string line;
    std::getline(in, line);
    std::istringstream codesLine(line);
    std::vector<int> listed;
    while (listed.empty() || listed.back() < zones.largestCode) {
        int code = 0;
        if (!(codesLine >> code)) {
            fail(log,
                 std::string(blockError) + "error reading code[" + std::to_string(listed.size() + 1) + "] for " +
                     moduleName + subbasinHelp +
                     "\nThe subbasin codes must stand on one line that ends with the largest zone code (" +
                     std::to_string(zones.largestCode) + ").",
                 10);
        }
        listed.push_back(code);
    }
    for (int code : listed) {
        const bool hasZone =
            code >= 1 && code <= zones.largestCode && std::find(zones.codes.begin() + 1, zones.codes.end(), code) !=
                                                          zones.codes.end();
        if (!hasZone) {
            fail(log,
                 std::string(blockError) + "error! there is no code " + std::to_string(code) + " (from " +
                     controlFileName + ") for a subbasin in " + moduleName + subbasinHelp,
                 10);
        }
    }

    const char* names[6] = {"kelsqd[", "kelsqi[", "channel network density[", "kelsqlat[", "QB-Red.Faktor[",
                            "SnowRunoff_fraction["};
    // The recession constants kelsqd and kelsqi are times (h): below 0.001 h,
    // negative ones included, they are taken as 0.001 h.  A negative kelsqlat
    // has its own meaning (no baseflow recession); all six must be finite,
    // the density and the baseflow amounts >= 0, the snowmelt fraction a
    // share.
    const ValueRange ranges[6] = {ValueRange::finite(), ValueRange::finite(),
                                  ValueRange::atLeast(0.0), ValueRange::finite(),
                                  ValueRange::atLeast(0.0), ValueRange::between(0.0, 1.0)};
    const char* keys[6] = {"kelsqd", "kelsqi", "channel network density", "kelsqlat", "QB-Red.Faktor",
                           "SnowRunoff_fraction"};
    std::vector<std::vector<double>> values(6, std::vector<double>(listed.size(), 0.0));
    for (std::size_t p = 0; p < 6; ++p) {
        for (std::size_t i = 0; i < listed.size(); ++i) {
            // Each value is a whole number token: "0,5" or "2h" is no value.
            std::string token;
            const bool present = static_cast<bool>(in >> token);
            if (!present || !parseFiniteNumber(token, values[p][i])) {
                in.clear();
                const long line = modelobject::lineOfPosition(in);
                fail(log,
                     std::string(blockError) + "error reading " + names[p] + std::to_string(listed[i]) + "] for " +
                         moduleName + subbasinHelp + (p == 4 ? "\n" : "") +
                         (present ? "\n(" + controlFileName + ", line " + std::to_string(line) + ": \"" + token +
                                        "\" is not a number" + ")" + originalLineNote(controlFileName, line)
                                  : ""),
                     10);
            }
            requireInRange(log,
                           {controlFileName, "[" + moduleName + "]", "subbasin " + std::to_string(listed[i]),
                            modelobject::lineOfPosition(in)},
                           keys[p], values[p][i], ranges[p], 10);
        }
        std::string rest;
        std::getline(in, rest);
        in.clear();
    }

    // Every zone takes the values of the largest listed code not above its
    // own; zones below the first listed code take the first listed values.
    const std::size_t count = zones.codes.size();
    SubbasinParameters s;
    for (auto* v : {&s.code, &s.kelsqd, &s.kelsqi, &s.drainageDensity, &s.kelsqlatInverse, &s.Q0,
                    &s.snowRunoffFraction})
        v->assign(count, 0.0);
    for (std::size_t z = 1; z < count; ++z) {
        const int code = zones.codes[z];
        std::size_t source = 0;
        for (std::size_t i = 0; i < listed.size(); ++i)
            if (listed[i] <= code && listed[i] >= listed[source]) source = i;
        s.code[z] = code;
        s.kelsqd[z] = recessionMinutes(values[0][source]);
        s.kelsqi[z] = recessionMinutes(values[1][source]);
        s.drainageDensity[z] = values[2][source];
        s.kelsqlatInverse[z] = inverseRecession(values[3][source]);
        s.Q0[z] = values[4][source];
        s.snowRunoffFraction[z] = values[5][source];
    }
    return s;
}

void readUnsatzonSection(modelobject& reader, Logger* log, std::istream& in, const UnsatzonReadContext& context,
                         const SubbasinZones& zones, UnsatzonConfiguration& config) {
    UnsatzonConfiguration& c = config;
    const std::string section = "[" + context.moduleName + "]";
    // Any whole number is read here ("3.0" too); one that is no method is
    // refused with the list of methods below.  A value that is no whole
    // number ("3.5", "3abc") is named as written.
    reader.readInRange(in, c.method, " methode of ", section, "methode",
                       ValueRange::anyInt(), 91);
    // River exchange: 0 none, 1 exfiltration only, 2 and more also
    // infiltration.  Ponding, tile drainage and the clay layer are switched
    // on by 1 and off by 0; any other number would leave their grids unlinked
    // while the lakes and the outputs take the switch as on.
    reader.readInRange(in, c.surfaceWaterInteraction, " surface water interaction parameter of ", section,
                       "surface water interaction parameter", ValueRange::atLeast(0.0));
    reader.readInRange(in, c.pond, " pond parameter of ", section, "pond parameter", ValueRange::oneOf({0, 1}));
    reader.readInRange(in, c.drainage, " drainage parameter of ", section, "drainage parameter",
                       ValueRange::oneOf({0, 1}));
    reader.readInRange(in, c.clay, " clay parameter ", section, "clay parameter", ValueRange::oneOf({0, 1}));
    reader.readInRange(in, c.clayKsat, " k_sat. for clay  ", section, "k_sat. for clay", ValueRange::atLeast(0.0));
    reader.readInRange(in, c.iniGwLevel, " ini_gw_level  ", section, "ini_gw_level", ValueRange::finite());
    for (int i = 0; i < statisticsFileCount; ++i)
        reader.readTwoValues(in, c.statistics[i].name, c.statistics[i].code, statisticsLabels[i]);
    for (int i = 0; i < gridFileCount; ++i) {
        readGridFileRows(reader, in, c.gridFiles[i].name, c.gridFiles[i].code, gridLabels[i][0], gridLabels[i][1]);
    }
    reader.readTwoValues(in, c.controlRow, c.controlColumn, "control_row/column for control point in ");
    for (int i = 0; i < controlPointFileCount; ++i) {
        reader.readValue(in, c.controlPointFiles[i], controlPointLabels[i]);
        prefixRelativePath(context.outputDirectory, c.controlPointFiles[i]);
    }

    checkControlCell(log, context.moduleName, c.controlRow, c.controlColumn, context.nrows, context.ncols);
    const std::string head = "FATAL: in modul " + context.moduleName + ":\n";
    if (c.method != 2 && c.method != 3) {
        fail(log,
             head + "invalid method (" + std::to_string(c.method) +
                 ")\npossible values are:\n 2 for Finite Differences with fixed timestep\n 3 for Finite "
                 "Differences with dynamically calculated timestep\n",
             91);
    }

    c.subbasins = readSubbasinBlock(log, in, context.moduleName, context.controlFileName, zones);

    if (!scanOnLine(in, c.readCode))
        fail(log, std::string(blockError) + "error reading readgrid-Parameter for " + context.moduleName +
                      missingReason, 10);
    // The read code decides what is taken from the stored state: a code
    // other than 0 to 4 computes the soil's state and lets the other models
    // read their sections.
    std::string storage;
    if (!scanOnLine(in, storage))
        fail(log, std::string(blockError) + "error reading storage file name for " + context.moduleName +
                      missingReason, 10);
    c.storageFile = storage + "_" + std::to_string(context.processRank);
    if (c.method == 3) {
        if (!scanOnLine(in, c.minimumStep))
            fail(log, std::string(blockError) + "error reading dParameterMinStep in " + context.moduleName +
                          missingReason, 10);
        // The shortest sub-step of the dynamic time step: 0 would never end a step.
        requireInRange(log, {context.controlFileName, section, "", modelobject::lineOfPosition(in)},
                       "minimum dynamic time step in secounds", c.minimumStep, ValueRange::above(0.0), 10);
        reader.readTwoValues(in, c.subStepStatistics.name, c.subStepStatistics.code,
                             "name of the SUBSTEPSstatfiles in ");
        readGridFileRows(reader, in, c.subStepGrid.name, c.subStepGrid.code, "name of SUBSTEPS-Grids for ",
                         "Writegrid SUBSTEPS-Grid in   ");
    }
}

void readHeatTransferSection(modelobject& reader, std::istream& in, const std::string& outputDirectory,
                             HeatTransferSettings& heat) {
    reader.readValue(in, heat.heatSwitch, "");
    if (heat.heatSwitch < 1) return;
    // Below 11 explicit steps, 11 and above implicit (backward Euler), 12 and
    // above with the heat the water carries; a method of 0 or less runs
    // without the thaw-depth outputs.
    reader.readInRange(in, heat.method, " method of heat transfer modelling ", "[heat_transfer]",
                       "method of heat transfer modelling", ValueRange::finite());
    int unused = 0;
    reader.readValue(in, unused, " method of heat transfer modelling ");
    reader.readValue(in, unused, " method of heat transfer modelling ");
    // Capacities, densities, conductivities, the latent heat and the steps
    // divide or scale the heat equation: > 0; the temperatures of the lower
    // boundary and the threshold of the thaw statistics any finite value.
    const ValueRange positive = ValueRange::above(0.0);
    const struct {
        const char* label;
        double* value;
        ValueRange range;
    } values[] = {{" dTModLowBoundBase ", &heat.dTModLowBoundBase, ValueRange::finite()},
                  {" dTModLapseRate ", &heat.dTModLapseRate, ValueRange::finite()},
                  {" dTModCDrySoil ", &heat.dTModCDrySoil, positive},
                  {" dTModRhoDrySoil ", &heat.dTModRhoDrySoil, positive},
                  {" dTModLamDrySoil ", &heat.dTModLamDrySoil, positive},
                  {" dTModKmin ", &heat.dTModKmin, positive},
                  {" dTModLamWat ", &heat.dTModLamWat, positive},
                  {" dTModLamIce ", &heat.dTModLamIce, positive},
                  {" dTModCWater ", &heat.dTModCWater, positive},
                  {" dTModCIce20 ", &heat.dTModCIce20, positive},
                  {" dTModCIce0 ", &heat.dTModCIce0, positive},
                  {" dTModLatHeat ", &heat.dTModLatHeat, positive},
                  {" dTModRhoWater ", &heat.dTModRhoWater, positive},
                  {" dTModFactor ", &heat.dTModFactor, positive},
                  {" dTModSEForStat ", &heat.dTModSEForStat, ValueRange::finite()},
                  {" dTModShortestStep ", &heat.dTModShortestStep, positive},
                  {" dTModLongestStep ", &heat.dTModLongestStep, positive},
                  {" dTModNFactorFreezing ", &heat.dTModNFactorFreezing, ValueRange::atLeast(0.0)},
                  {" dTModNFactorThawing ", &heat.dTModNFactorThawing, ValueRange::atLeast(0.0)}};
    for (const auto& v : values) {
        const std::string key = std::string(v.label).substr(1, std::string(v.label).size() - 2);
        // The longest step is at least the shortest one.
        const ValueRange range = v.value == &heat.dTModLongestStep ? ValueRange::atLeast(heat.dTModShortestStep)
                                                                   : v.range;
        reader.readInRange(in, *v.value, v.label, "[heat_transfer]", key, range);
    }
    reader.readValue(in, heat.controlPointFile, "Name of the temperature-file for the control point location in ");
    prefixRelativePath(outputDirectory, heat.controlPointFile);
    reader.readTwoValues(in, heat.thawDepthStatistics.name, heat.thawDepthStatistics.code,
                         "name of the temperstatfiles in ");
    readGridFileRows(reader, in, heat.temperatureStack.name, heat.temperatureStack.code,
                     "name of the temper-stacks in ", "Writecode temper in ");
    readGridFileRows(reader, in, heat.thawDepthGrid.name, heat.thawDepthGrid.code,
                     "name of the thawdepth-grid (heat-tr.mod.) in ", "Writecode thawdepth (heat-tr.mod.) in ");
    readGridFileRows(reader, in, heat.liquidShareStack.name, heat.liquidShareStack.code,
                     "name of the SE-stack (heat-tr.mod.) in ", "Writecode SE-stack (heat-tr.mod.) in ");
}

void readTuningSection(std::istream& in, TuningSettings& tuning, Logger* log, const std::string& controlFileName) {
    // The error bound of the inner iteration (0: iterate up to the count)
    // and its count, which bounds the work of every column and sub-step.
    readKeyLines(in, log, controlFileName, "[unsatzon_tuning]", {"max_error", "max_iterations"},
                 [&](std::size_t k, std::string_view value, const ValueSource& where) {
                     if (k == 0)
                         tuning.maxError = numberInRange(log, where, "max_error", value, ValueRange::atLeast(0.0));
                     else
                         tuning.maxIterations = static_cast<double>(wholeNumberInRange(
                             log, where, "max_iterations", value, ValueRange::count(maximumInnerIterations)));
                 });
}
