// The "[SiltingUpModel]" section: the method line, the tables and grid
// files, the per-subbasin minimum rain pauses, the law's parameters or the
// expression block; the grids and tables the module registers.

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <tuple>

#include "config/grid_readers.h"
#include "config/multilayer_land_use.h"
#include "framework/module_section.h"
#include "shell/log/logger.h"
#include "surface/siltingupclass.h"

namespace {

// codeListError puts this text after every message about the code list.
const char* const groupHint =
    "\npossible error by using the same parameters\nfor groups of subbasins:\nat least the first AND the last "
    "subbasin code have\nto be specified with all their parameters like this:\n(if the smallest code is 1 and the "
    "largest code is 8)\n1\t8\n3\t3\n8\t8\n14\t14\n0.4\t0.4\n0.01\t0.01\n0.1\t0.1\n..\t..\nThen, to all "
    "subcatchments with zone-codes ranging from 1 to 7 the \nparameters of subbasin 1 will be assigned!";

}  // namespace

// Does the whole set-up inside a guard whose second function, releaseOwned, cleans up after a
// failure. readSection must come before makeTables and makeGrids, which use the names, codes and
// read code it delivers. The module is marked as initialised last, when everything else has
// succeeded.
siltingupclass::siltingupclass(const SubModelSettings& s)
    : teilmodellklasse(s, SubModelSection{"SiltingUpModel", 1, false}) {
    switchOffInRoutingOnlyMode();
    if (active == 0 || !gridRegistry) return;
    *logger << "file " << "siltingup" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    guardInitialisation([&] {
        regionReader = ProcessRegionReader(gridRegistry, processRank);
        useStatisticsDescriptors(s.statisticsDescriptors, s.statisticsDescriptorCount, descriptors, descriptorCount,
                                 ownDescriptors);
        // Tested before anything is linked or read, so a run with glacier grids stops with code 2
        // at once.
        if (findGrid("GlacierizedCells", false) > 0 || findGrid("GlacierCodes", false) > 0) {
            *logger << "FATAL: error: Silting-Up module cannot be used when glacier model is active. Remove grids "
                       "for glacier codes and glaciated cell fractions from the grid list"
                    << "[end-entry]";
            throw 2;
        }
        linkGrids();
        readSection();
        makeTables();
        makeGrids();
        logSums = grainClassLogSums();
        setInitialised(1);
    }, [this] { releaseOwned(); });
}

siltingupclass::~siltingupclass() = default;

void siltingupclass::linkGrids() {
    // Elevation is taken from its fixed place in the registry, entry 2, and not looked up by name.
    elevation = (*gridRegistry)[2].grid;
    // The layer count comes from entry 1 of the land-use table and is at least 1; without a table
    // there is one layer. The lists below get one element more, because layers count from 1 and
    // element 0 stays empty.
    layerCount = multiLayerLandUseTable ? std::max(1, multiLayerLandUseTable[1].getLayerCount()) : 1;
    landUseGrids.assign(static_cast<std::size_t>(layerCount) + 1, RegisteredGridReader());
    vegetationGrids.assign(static_cast<std::size_t>(layerCount) + 1, nullptr);
    for (int j = 1; j <= layerCount; ++j) {
        landUseGrids[static_cast<std::size_t>(j)] = requireGridReader(*this, "landuse" + std::to_string(j));
        vegetationGrids[static_cast<std::size_t>(j)] = require("vegetation_coverage_degree" + std::to_string(j));
    }
    soilTypes = requireGridReader(*this, "soil_types");
    surfaceStorage = require("SurfStorSiltingUp");
    // The unit grids are demanded only with spin-up switched on, so other runs need not supply
    // them.
    if (spinUp != 0) {
        unitOfCell = require("HydrologicResponseUnits");
        masterOfUnit = require("MasterHydrologicResponseUnits");
    }
}

// Each call reads on from where the one before stopped, so the order of calls is the order of the
// entries in the control file. Changing one without the other assigns values to the wrong
// settings.
void siltingupclass::readSection() {
    readMethodLine();
    readTwoValues(controlFile, dispositionStatName, dispositionStatCode,
                  "name of the statistics for silting disposition SDISP ");
    readTwoValues(controlFile, runoffStatName, runoffStatCode,
                  "name of the statistics for direct runoff from silting up model (QDSU) ");
    const char* const labels[5][2] = {
        {"name of the silting-up-disposition-grid, ", "Writegrid for silting-up-disposition-grid, "},
        {"name of the RAINPAUSE-grid, ", "Writegrid for RAINPAUSE-grid, "},
        {"name of the EKIN-grid, ", "Writegrid for EKIN-grid, "},
        {"name of the TSBB-grid, ", "Writegrid for TSBB-grid, "},
        {"name of the QDSU-grid, ", "Writegrid for QDSU-grid, "},
    };
    // The position in the labels is also the position in files, and makeGrids relies on it: 0
    // disposition, 1 rain pause, 2 kinetic energy, 3 tillage, 4 runoff.
    for (int g = 0; g < 5; ++g) {
        readGridFileRows(*this, controlFile, files[g].name, files[g].writeCode, labels[g][0], labels[g][1]);
    }
    readCodeList();
    readValue(controlFile, storedGridReadCode, "read control parameter for storage grids for ");
    // Method 2 reads eight coefficients and method 3 an expression block; method 1 has no further
    // entries.
    if (method == 2) {
        // Coefficients of the empirical law: any finite number.
        const std::tuple<double*, const char*, const char*> parameters[] = {
            {&law.A, "parameter A for method 2 (I_0) ", "A"},  {&law.B, "parameter B for method 2 (I_inf) ", "B"},
            {&law.C, "parameter C for method 2 (I_inf) ", "C"}, {&law.D, "parameter D for method 2 (I_inf) ", "D"},
            {&law.E, "parameter E for method 2 (C_v) ", "E"},  {&law.F, "parameter F for method 2 (C_v) ", "F"},
            {&law.G, "parameter G for method 2 (C_v) ", "G"},  {&law.H, "parameter H for method 2 (C_v) ", "H"},
        };
        for (const auto& [value, label, key] : parameters)
            readInRange(controlFile, *value, label, "[SiltingUpModel]", key, ValueRange::finite());
    } else if (method == 3) {
        readExpressionBlock();
    }
    // close() does not reset an error state left by earlier reads. Clearing it first makes the
    // test below report only a failed close.
    controlFile.clear();
    controlFile.close();
    if (controlFile.fail()) {
        *logger << "FATAL: error closing control file \"" << controlFileName << "\"" << "[end-entry]";
        throw 11;
    }
}

// The first line with text names the method when it begins with a whole
// number; otherwise it is already the line of the disposition table.
void siltingupclass::readMethodLine() {
    // Remembered before anything is read, so that a section without a method line can be read
    // again from this place.
    const std::streampos start = controlFile.tellg();
    std::string line;
    while (std::getline(controlFile, line)) {
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos) continue;
        const char* text = line.c_str() + first;
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        // strtol leaves end at text when no number is found. "2" and "3" choose those methods and
        // any other number, such as 7, gives method 1. The rest of the line is ignored, so a
        // section without a method line must not begin with a table name that starts with a
        // number.
        if (end != text) {
            method = value == 2 || value == 3 ? static_cast<int>(value) : 1;
            return;
        }
        break;
    }
    method = 1;
    // After reading to the end of the file the stream is in a failed state, in which seekg would
    // do nothing; it has to be cleared first.
    controlFile.clear();
    controlFile.seekg(start);
}

// Never returns: it always throws 10, so the callers need no code for going on after an error.
void siltingupclass::codeListError(const std::string& what) const {
    *logger << "FATAL: \n-----------------error------------\n" << what << groupHint << "[end-entry]";
    throw 10;
}

// Listed codes in ascending order up to the largest subbasin code, then one
// minimum rain pause per listed code; a subbasin takes the values of the
// listed code at or below its own (the first listed code below that one).
void siltingupclass::readCodeList() {
    std::vector<int> codes;
    int last = 0;
    // The list has no count in front; it ends with the largest subbasin code. If that code is
    // missing, reading runs on into what follows until a value is no number or no subbasin code.
    while (last != largestZoneCode) {
        int code = 0;
        if (!(controlFile >> code))
            codeListError("error reading code[" + std::to_string(last) + "] for " + name);
        // The range is tested before the code is used as an index. A position of 0 means that no
        // subbasin has this code.
        const bool subbasin = code >= 1 && code <= largestZoneCode && zonePositionByCode &&
                              static_cast<std::size_t>(code) < zonePositionByCode->size() &&
                              (*zonePositionByCode)[static_cast<std::size_t>(code)] > 0;
        if (!subbasin)
            codeListError("error! there is no code " + std::to_string(code) + " (from " + controlFileName +
                          ") for a subbasin in " + name);
        codes.push_back(code);
        last = code;
    }
    // Drops whatever follows the last code on its line, so that a remark there is not read as a
    // rain pause.
    std::string rest;
    std::getline(controlFile, rest);
    std::vector<double> pauses(codes.size(), 0.0);
    for (std::size_t i = 0; i < codes.size(); ++i)
        if (!(controlFile >> pauses[i]))
            codeListError("error reading RainPause[" + std::to_string(codes[i]) + "] for " + name +
                          " (minimum rainpause)");
    std::getline(controlFile, rest);

    // The value -1 stays for subbasins that are not listed themselves and only take over the
    // values of another code.
    listedCode.assign(static_cast<std::size_t>(zoneCount) + 1, -1);
    minimumRainPause.assign(static_cast<std::size_t>(zoneCount) + 1, 0.0);
    for (int j = 1; j <= zoneCount; ++j) {
        const int code = static_cast<int>((*zoneTable)[static_cast<std::size_t>(j)][ZoneRecord::code]);
        std::size_t k = 0;
        // The last match wins, which is the nearest code below only because the list ascends. With
        // codes 1 and 8 and pauses 0.4 and 0.6, subbasin 5 gets 0.4 and keeps -1 as listed code,
        // while subbasin 8 gets 0.6 and listed code 8.
        for (std::size_t i = 0; i < codes.size(); ++i)
            if (codes[i] <= code) k = i;
        if (codes[k] == code) listedCode[static_cast<std::size_t>(j)] = code;
        minimumRainPause[static_cast<std::size_t>(j)] = pauses[k];
    }
}

// "SiltingUpExpressions", then "{" on that line or after blank lines, then
// expressions each ended by ";" up to "}".  Blanks, tabs and line breaks
// inside an expression are dropped.
void siltingupclass::readExpressionBlock() {
    const std::string keyword = "SiltingUpExpressions";
    // Ends the reading by throwing, so the code after a call can rely on the tested condition.
    // Code 400 stands for a missing opening bracket, 401 for a missing closing one and 402 for no
    // expressions.
    auto fail = [&](const std::string& text, int code) {
        *logger << "FATAL: " << text << " in control file \"" << controlFileName << "\"" << "[end-entry]";
        throw code;
    };
    const std::string openError = "error looking for opening bracket \"{\" after \"SiltingUpExpressions\"";
    const std::string noneError = "no SiltingUpExpressios found (at least X, Y and Z must be initialized)";
    std::string line;
    bool found = false;
    while (std::getline(controlFile, line)) {
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first != std::string::npos && line.compare(first, keyword.size(), keyword) == 0) {
            // Keeps the rest of the keyword's line, because the bracket and the first expressions
            // may already stand there.
            line.erase(0, first + keyword.size());
            found = true;
            break;
        }
    }
    if (!found) fail(noneError, 402);
    std::string text;
    // Looks at the rest of the keyword's line first and then at one line after another. The first
    // character that is not blank must be the bracket.
    for (;;) {
        const std::size_t first = line.find_first_not_of(" \t\r\n");
        if (first != std::string::npos) {
            if (line[first] != '{') fail(openError, 400);
            text = line.substr(first + 1);
            break;
        }
        if (!std::getline(controlFile, line)) fail(openError, 400);
    }
    while (text.find('}') == std::string::npos) {
        if (!std::getline(controlFile, line))
            fail("error looking for closing bracket \"}\" after \"SiltingUpExpressions\"", 401);
        text += "\n" + line;
    }
    // Cuts at the first closing bracket; what follows it on the same line is dropped.
    text.erase(text.find('}'));
    expressions.clear();
    std::size_t start = 0;
    // Only text in front of a semicolon becomes an expression. "X = 1; Y=2; Z" gives "X=1" and
    // "Y=2", and the unfinished Z is left out. Two semicolons in a row add nothing.
    for (std::size_t end = text.find(';'); end != std::string::npos; end = text.find(';', start)) {
        std::string expression;
        for (std::size_t i = start; i < end; ++i)
            if (text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r') expression += text[i];
        if (!expression.empty()) expressions.push_back(expression);
        start = end + 1;
    }
    // A block without a single expression fails with the same code as a missing block.
    if (expressions.empty()) fail(noneError, 402);
}

void siltingupclass::makeTables() {
    // Room for both copies is made at the start, so adding the second does not move the first,
    // whose records the disposition table already points to.
    tableZones.reserve(2);
    auto make = [&](const std::string& fileName, int code, const std::string& description) {
        // Each table works on its own copy of the zone table, so the sums of disposition and
        // runoff do not mix.
        std::vector<ZoneRecord>& copy = tableZones.emplace_back(*zoneTable);
        const int listedCount = listedZones && !listedZones->empty() ? (*listedZones)[0] : 0;
        int status = 0;
        auto table = std::make_unique<zonalstatistic>(status, *logger, relCellArea, nrows, ncols, copy.data(),
                                                      zoneCount, code, 4, fileName, outputDirectory, listedCount,
                                                      listedCount > 0 ? listedZones->data() : nullptr,
                                                      timeStep < 60.0);
        if (status != 0) throw status;
        table->writeHeader(description, "SiltingUpModel", *descriptors, descriptorCount);
        return table;
    };
    dispositionTable = make(dispositionStatName, dispositionStatCode, "Silting_up_disposition_");
    runoffTable = make(runoffStatName, runoffStatCode, "Direct_Discharge_Silting_Up");
}

// Allocates or reads one grid, registers it under the given name and returns its rows. Values come
// from the file only for a readable grid with read code 1; otherwise cells of the domain start at
// 0. A registry without a free entry ends with code 12 before any memory is taken.
double** siltingupclass::makeGrid(OwnedGrid& owned, const std::string& gridName, const std::string& fileName,
                                  int writeCode, bool readable) {
    const int index = freeRegistryEntry();
    if (index < 1 || index >= GridRegistry::refusedEntry) {
        *logger << "FATAL: no free grid left, allowed number of grids is (contact the author)" << 1000 << "!"
                << "[end-entry]";
        throw 12;
    }
    if (readable && storedGridReadCode == 1) {
        readGrid(fileName, owned, 0, true, 0.0, false);
    } else {
        owned = OwnedGrid(logger, firstRow, lastRow, 1, ncols);
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = 0; c <= ncols; ++c)
                owned[r][c] = c >= 1 && domainGrid[r][c] != nodata_value ? 0.0 : nodata_value;
    }
    registerGrid(index, fileName, owned.rows(), nullptr, 0, gridName, writeCode, firstRow, lastRow);
    // Noted after registering has succeeded, so releaseOwned gives back only entries that were
    // really taken.
    ownIndices.push_back(index);
    return owned.rows();
}

// The first four grids can be read back from an earlier run. The runoff grid is not readable and
// starts at 0 whatever the read code says.
void siltingupclass::makeGrids() {
    makeGrid(dispositionGrid, "SiltingUpDisposition", files[0].name, files[0].writeCode, true);
    makeGrid(rainPauseGrid, "RainPause", files[1].name, files[1].writeCode, true);
    makeGrid(energyGrid, "KineticEnergy", files[2].name, files[2].writeCode, true);
    makeGrid(tillageGrid, "TimeSinceLastSoilTillage", files[3].name, files[3].writeCode, true);
    makeGrid(runoffGrid, "DirectRunoffSiltingUp", files[4].name, files[4].writeCode, false);
}

// Also runs after a set-up that stopped halfway, so each table and the registry are tested before
// use. The tables and the index list are emptied, which leaves a second call nothing to release.
void siltingupclass::releaseOwned() {
    for (std::unique_ptr<zonalstatistic>* t : {&dispositionTable, &runoffTable})
        if (*t) {
            // An exception from one table is swallowed so that the other table and the registry
            // entries are still released.
            try {
                (*t)->release();
            } catch (...) {
            }
            t->reset();
        }
    if (gridRegistry)
        for (int index : ownIndices) releaseGrid(index);
    ownIndices.clear();
}
