// The "[snow_model]" section: its rows in their order with their checks, the
// statistics tables, the grids the module creates or links, and the
// "[permafrost]" section.

#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>

#include "config/grid_readers.h"
#include "config/multilayer_land_use.h"
#include "framework/module_section.h"
#include "framework/parallel_loops.h"
#include "shell/log/logger.h"
#include "snow/schneemodellklasse.h"
#include "snow/snow_settings.h"

namespace {
// Indexed by the row number handed to readMonthlyRow, 1 to 3, so slot 0 is only a placeholder that
// keeps the numbering from shifting.
const char* const monthlyRowNames[4] = {"", "monthlyDDF", "monthlyWindConst", "monthlyWindSlope"};
}  // namespace

// Rows 9 to 11: the whole next line.  A row without a number leaves its table
// at 0; a method that melts with that table cannot run.
void schneemodellklasse::readMonthlyRow(snow::MonthlyTable& table, int row, const char* setting) {
    std::string line;
    // Takes whatever is left of the current line, so the read before it must have left the stream
    // at the start of the row.
    std::getline(controlFile, line);
    if (snow::readMonthlyRow(line, table) > 0) {
        // Melt factors are amounts per degree and day: none may be negative.
        const ValueSource where{controlFileName, "[snow_model]", "", lineOfPosition(controlFile)};
        // Only row 1 has a lower limit of 0. Rows 2 and 3 may hold negative numbers and are
        // refused only when a month is not finite.
        const ValueRange range = row == 1 ? ValueRange::atLeast(0.0) : ValueRange::finite();
        for (std::size_t month = 1; month <= 12; ++month)
            requireInRange(logger, where, std::string(setting) + "[" + std::to_string(month) + "]", table[month],
                           range);
        return;
    }
    // An empty row is fatal only if the chosen method uses it. The same row under another method
    // gives the warning below, and the run goes on with zeros.
    if (snowMethodUsesMonthlyRow(method, row)) {
        *logger << "FATAL: the row of " << setting << " in [snow_model] of " << controlFileName
                << " holds no number, but snow method " << method << " melts with it" << "[end-entry]";
        throw 17;
    }
    *logger << "WARNING: the row of " << setting << " in [snow_model] of " << controlFileName
            << " holds no number: " << setting << " is 0 in every month" << "[end-entry]";
}

// The rows of an output labelled "Name of the <what> grid for ", "Writegrid of
// the <what> grid for " and "Name of the <what> statistics for ".
void schneemodellklasse::readSnowOutput(const std::string& what, std::string& file, int& writeCode,
                                        std::string& statistics, int& statisticsCode) {
    // The three labels must stay in the order of the rows: grid file, write code, statistics. The
    // rain rows do not come through here because their labels are spelled differently
    // ("rain-grid").
    readOutputRows(*this, controlFile, file, writeCode, statistics, statisticsCode,
                   {"Name of the " + what + " grid for ", "Writegrid of the " + what + " grid for ",
                    "Name of the " + what + " statistics for "});
}

// Reads one setting whose limits belong to a SnowBound. The bound arrives as an int and is cast
// back here. The row is first read as a word, then turned into a number, and only then held
// against the range, so that text and out-of-range numbers are both reported with the setting's
// own code.
void schneemodellklasse::readBounded(double& value, const char* label, const char* key, int bound) {
    const auto which = static_cast<SnowBound>(bound);
    // A word that is there but no number ("nan", "0.5abc") is refused with
    // the setting's own code and range, as written; the next section's
    // header in its place is a missing value.
    std::string word;
    readValue(controlFile, word, label);
    const ValueSource where{controlFileName, "[snow_model]", "", lineOfPosition(controlFile)};
    // The check is run on a NaN only to learn the setting's refusal code before any number is
    // known. This relies on checkSnowBound refusing NaN; if it accepted it, the code passed on
    // below would be 0.
    const int code = checkSnowBound(which, std::nan("")).code;
    if (const std::optional<double> number = numberWord(logger, where, key, word, snowBoundRange(which), code)) {
        value = *number;
    } else {
        // front() is defined only for a non-empty word, so readValue must not return with an empty
        // one. A leading '[' marks a section header, which means the value itself is absent.
        if (word.front() == '[') controlFileError(label, name);
        // Any other word in the value's place is refused as written too.
        refuseValueText(logger, where, key, word, snowBoundRange(which), code);
    }
    // The value already sits in the caller's variable when its range is checked. A refusal code of
    // 0 means it was accepted.
    const SnowSettingRefusal refusal = checkSnowBound(which, value);
    if (refusal.code != 0) {
        // The setting's own entry, then the one that names file, line and range.
        *logger << refusal.text << "[end-entry]";
        requireInRange(logger, {controlFileName, "[snow_model]", "", lineOfPosition(controlFile)}, key, value,
                       snowBoundRange(static_cast<SnowBound>(bound)), refusal.code);
    }
}

// Reads the section row by row; the rows are found by position, so the calls below must keep the
// order of the control file. It expects controlFile to be open at the method row and closes it at
// the end. The method read first decides whether the energy balance rows follow, and the names and
// codes stored here are what makeTables and makeGrids work from later.
void schneemodellklasse::readSection() {
    *logger << "file " << "snowmod" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    elevation = (*gridRegistry)[2].grid;
    zones = rankZones(zoneGrid);
    regionReader = ProcessRegionReader(gridRegistry, processRank);
    // The layer count comes from entry 1 of the land use table and is 1 without a table. It is
    // kept at 1 or more so that linkConstructionGrids links at least "landuse1".
    layerCount = multiLayerLandUseTable ? multiLayerLandUseTable[1].getLayerCount() : 1;
    if (layerCount < 1) layerCount = 1;

    // The method is read twice, once as a number and once as the word written in the file. This
    // position is where the second reading starts; the text is needed for the message in
    // readEnergyBalanceRows.
    const std::streampos methodAt = controlFile.tellg();
    readValue(controlFile, method, "method for ");
    // The method's word, read again from where the reading of it began.
    const std::streampos afterMethod = controlFile.tellg();
    controlFile.seekg(methodAt);
    controlFile >> methodText;
    // A stream with its fail bit set ignores seekg, so the flags are cleared before the jump. The
    // jump goes to where readValue had stopped, not to the end of the word, so that the transzone
    // row is read as if the method had been read once.
    controlFile.clear();
    controlFile.seekg(afterMethod);
    const std::string_view section = "[snow_model]";
    readInRange(controlFile, transzone, "transzone for ", section, "transzone", ValueRange::atLeast(0.0));
    readInRange(controlFile, T0R, "T0R for ", section, "T0R", ValueRange::finite());
    readInRange(controlFile, T0, "T0 for ", section, "T0", ValueRange::finite());
    readInRange(controlFile, CWH, "CWH for ", section, "CWH", ValueRange::between(0.0, 1.0));
    readInRange(controlFile, CRFR, "CRFR for ", section, "CRFR", ValueRange::atLeast(0.0));
    readMonthlyRow(monthlyDDF, 1, monthlyRowNames[1]);
    readMonthlyRow(monthlyWindConst, 2, monthlyRowNames[2]);
    readMonthlyRow(monthlyWindSlope, 3, monthlyRowNames[3]);
    readInRange(controlFile, z0, "z0 for ", section, "z0", ValueRange::atLeast(0.0));
    readInRange(controlFile, RMFMIN, "RMFMIN for ", section, "RMFMIN", ValueRange::atLeast(0.0));
    readInRange(controlFile, RMFMAX, "RMFMAX for ", section, "RMFMAX", ValueRange::atLeast(0.0));
    readInRange(controlFile, ALBsnow_min, "ALBsnow_min for ", section, "ALBsnow_min", ValueRange::between(0.0, 1.0));
    // The line is kept now because the comparison with the maximum has to wait until the next row
    // is read, and by then the stream stands further on. For example, a minimum of 0.9 and a
    // maximum of 0.8 both pass their own check of 0 to 1, but 0.9 lies outside 0 to 0.8 and is
    // reported at the minimum's row.
    const long albedoMinLine = lineOfPosition(controlFile);
    readInRange(controlFile, ALBsnow_max, "ALBsnow_max for ", section, "ALBsnow_max", ValueRange::between(0.0, 1.0));
    // The albedo of aging snow falls from the maximum towards the minimum.
    requireInRange(logger, {controlFileName, std::string(section), "", albedoMinLine}, "ALBsnow_min", ALBsnow_min,
                   ValueRange::between(0.0, ALBsnow_max));
    readOutputRows(*this, controlFile, rainFile, rainCode, rainStat, rainStatCode,
                   {"Name of the rain-grid for ", "Writegrid of rain-grid for ", "Name of the rain statistics for "});
    readSnowOutput("snow", snowFile, snowCode, snowStat, snowStatCode);
    readSnowOutput("snowdays", daysFile, daysCode, daysStat, daysStatCode);
    readSnowOutput("snow age", ageFile, ageCode, ageStat, ageStatCode);
    // The albedo has a statistics row only. Its grid is not made here but linked by name in
    // linkConstructionGrids.
    readTwoValues(controlFile, albedoStat, albedoStatCode, "name of the albedo statistics for ");
    readSnowOutput("snow outflow", outflowFile, outflowCode, outflowStat, outflowStatCode);
    readSnowOutput("snow melt only outflow", meltFile, meltCode, meltStat, meltStatCode);
    // The solid and liquid storage rows carry a file and a write code but no statistics. One
    // statistics row for the total storage follows them, ahead of the total's own grid rows.
    readGridFileRows(*this, controlFile, solidFile, solidCode, "Name of the snow storage grids for ",
                     "Writegrid of the snow storage grids for ");
    readGridFileRows(*this, controlFile, liquidFile, liquidCode, "Name of the liquid storage grids for ",
                     "Writegrid of the liquid storage grids for ");
    readTwoValues(controlFile, storageStat, storageStatCode, "Name of the total snow storage statistics for ");
    readGridFileRows(*this, controlFile, totalFile, totalCode, "name of the total snow storage grid for ",
                     "Writegrid of the total snow storage grid for ");
    // makeGrids reads the stored grids from their files only when this is exactly 1; with any
    // other value they start at 0.
    readValue(controlFile, storageGridsReadCode, "readgrid forr storage grids for ");

    // With slides, rank 0 works on the rows of the whole grid instead of its own share. This has
    // to be settled before any grid is made, because makeGrid allocates firstRow to lastRow and
    // makeGrids later walks rows 1 to nrows on this rank.
    if (snow::methodHasSlides(method) && processRank == 0) {
        fullGridRows = true;
        firstRow = 1;
        lastRow = nrows;
    }
    if (method > 4) readEnergyBalanceRows();
    // A last row read up to the end of the file leaves the stream at its end.
    controlFile.clear();
    controlFile.close();
    // The flags were cleared before close(), so a failure seen here comes from the closing and not
    // from an earlier read.
    if (controlFile.fail()) {
        *logger << "FATAL: cannot close " << controlFileName << "[end-entry]";
        throw 11;
    }
}

// Rows 44 to 65 (methods above 4).
void schneemodellklasse::readEnergyBalanceRows() {
    std::string line;
    // A row of fewer than two characters counts as missing: a length of 1 gives 1 + 1 < 3 and is
    // refused, a length of 2 gives 3 < 3 and passes. An end of file at this place ends in the same
    // error.
    if (!std::getline(controlFile, line) || line.size() + 1 < 3) {
        *logger << "FATAL: cannot read additional parameters for snow model methods 5 to 11 from " << controlFileName;
        // Every method above 4 reads them, also one the melt has no formula for.
        if (method > 14) *logger << "; snow method " << methodText << " reads them as every method above 4 does";
        *logger << "[end-entry]";
        throw 404;
    }
    // Only the first word of the row is the file name; anything after it on the line is dropped
    // with the string stream.
    std::istringstream(line) >> snowTempFile;
    readValue(controlFile, snowTempCode, "Writegrid of the snow pack temperature grid for ");
    readStatisticsRow(*this, controlFile, snowTempStat, snowTempStatCode,
                      "Name of the snow pack temperature statistics for ", "[snow_model]");
    readSnowOutput("snow surface temperature", surfTempFile, surfTempCode, surfTempStat, surfTempStatCode);
    readSnowOutput("input mass", inputMassFile, inputMassCode, inputMassStat, inputMassStatCode);
    readSnowOutput("mobile mass", mobileMassFile, mobileMassCode, mobileMassStat, mobileMassStatCode);
    readSnowOutput("deposition", depositionFile, depositionCode, depositionStat, depositionStatCode);
    // The next six rows are plain numbers told apart only by their order. Swapping two calls would
    // check a value against the limits of another setting.
    readBounded(maxDepositionSlope, "maximum slope for deposition for ", "maxDepositionSlope",
                static_cast<int>(SnowBound::maxDepositionSlope));
    readBounded(maxDepositionFactor, "maximum deposition factor for ", "maxDepositionFactor",
                static_cast<int>(SnowBound::maxDepositionFactor));
    readBounded(minSlideSlope, "minimum slope for slides for ", "minSlideSlope",
                static_cast<int>(SnowBound::minSlideSlope));
    readBounded(slideMassFrac, "slide mass fraction for ", "slideMassFrac", static_cast<int>(SnowBound::slideMassFrac));
    readBounded(LWINcorr, "incoming long wave radiation correction factor for ", "LWINcorr",
                static_cast<int>(SnowBound::LWINcorr));
    readBounded(LWOUTcorr, "outgoing long wave radiation correction factor for ", "LWOUTcorr",
                static_cast<int>(SnowBound::LWOUTcorr));
    double value = 0.0;
    // The last row is optional, so it is read directly and not through a helper that treats a
    // missing value as an error. The local variable keeps a failed extraction, which can write 0
    // to its target, away from EnBalScaling, which then keeps the value it had.
    if (controlFile >> value) {
        requireInRange(logger, {controlFileName, "[snow_model]", "", lineOfPosition(controlFile)}, "EnBalScaling",
                       value, ValueRange::atLeast(0.0));
        EnBalScaling = value;
    } else {
        // Without this the fail bit would stay set and the getline below would read nothing.
        controlFile.clear();
        *logger << "WARNING: \n------------- warning: -------------\n"
                << "Could not read the optional parameter EnBalScaling (double),\n"
                << "for snow melt methods with energy ba\xF6" "ance that will be used for scaling the energy balance "
                   "(i.e. affect melt rates)\n"
                << "Setting default values of 1.0" << "[end-entry]";
    }
    // Drops the rest of the line behind the number. Nothing more of the section is read
    // afterwards, as readSection closes the file next.
    std::getline(controlFile, line);
}

// Every table gets its own copy of the zone records, so that changing the weights for one table
// leaves zones and the other tables as they are. The copies are kept in tableZones, and
// makeZoneStatistics is handed a pointer into them.
std::unique_ptr<zonalstatistic> schneemodellklasse::makeTable(const std::string& fileName, int code, int precision,
                                                             const std::string& description, bool zeroWeights) {
    std::vector<ZoneRecord>& copy = tableZones.emplace_back(zones.zones);
    if (zeroWeights)
        for (ZoneRecord& z : copy) {
            // Only entries 0, 1 and 4 of each record are reset; the others keep what was copied
            // from zones.
            z[0] = 0.0;
            z[1] = 0.0;
            z[4] = 0.0;
        }
    return makeZoneStatistics(copy.data(), zones.zoneCount, fileName, code, precision, description, "snow_model",
                              *descriptors, descriptorCount);
}

// Has to run after readSection, which supplies the names and codes, and before makeGrids:
// makeStepOutput asks the snow, rain and melt tables whether they are on, and a table not made yet
// would count as off.
void schneemodellklasse::makeTables() {
    // Room for more entries than are needed, so that adding one does not move the earlier ones: up
    // to 13 are added here and one more by makePermafrost.
    tableZones.reserve(32);
    // Set ahead of the first table, so it already holds if one of the calls below throws.
    outputsMade = true;
    outflowTable = makeTable(outflowStat, outflowStatCode, 4, "snow_melt_(effective_outflow_from_snow_cover)___");
    meltTable = makeTable(meltStat, meltStatCode, 4, "snow_melt_only(effective_outflow_from_snow_cover)___");
    storageTable = makeTable(storageStat, storageStatCode, 3, "snow_storage_in_mm___");
    daysTable = makeTable(daysStat, daysStatCode, 3, "snow_days____");
    ageTable = makeTable(ageStat, ageStatCode, 3, "snow_age____");
    snowTable = makeTable(snowStat, snowStatCode, 3, "p_snow____");
    rainTable = makeTable(rainStat, rainStatCode, 3, "p_rain____");
    albedoTable = makeTable(albedoStat, albedoStatCode, 3, "albedo____");
    // For other methods these two pointers stay empty, and so do the three slide tables below
    // without slides. Code that uses them must test the method or the pointer first.
    if (snow::isEnergyBalanceMethod(method)) {
        snowTempTable = makeTable(snowTempStat, snowTempStatCode, 3, "snowtemp____");
        surfTempTable = makeTable(surfTempStat, surfTempStatCode, 3, "surftemp____");
    }
    if (snow::methodHasSlides(method)) {
        inputMassTable = makeTable(inputMassStat, inputMassStatCode, 3, "input_mass____");
        mobileMassTable = makeTable(mobileMassStat, mobileMassStatCode, 3, "mobile_mass____");
        depositionTable = makeTable(depositionStat, depositionStatCode, 3, "deposition____");
    }
}

void schneemodellklasse::linkConstructionGrids() {
    albedo = require("albedo");
    // Unlike the grids fetched with require, this one may be absent, so the pointer must be tested
    // before use.
    snowEvaporation = optional("snow_evaporation");
    // One slot more than there are layers lets the layer number be the index. With 2 layers there
    // are 3 slots: 0 stays a default reader, 1 and 2 read "landuse1" and "landuse2".
    landUse.assign(static_cast<std::size_t>(layerCount) + 1, RegisteredGridReader());
    for (int l = 1; l <= layerCount; ++l)
        landUse[static_cast<std::size_t>(l)] = requireGridReader(*this, "landuse" + std::to_string(l));
    // Either of the two grids is enough to have the glacier section read.
    if (findGrid("ice_firn", false) > 0 || findGrid("GlacierizedCells", false) > 0) readGlacierSection();
    if (method == 4) vapourPressure = require("vapor_pressure");
    // The limit itself is not included: a time step of 720 does not ask for the night temperature,
    // one of 1440 does and cannot run without it.
    if (timeStep > 720.0) temperatureNight = require("temperature_night");
}

// Only finds an entry; it becomes occupied when the caller passes it to registerGrid. Register
// each entry before asking for the next. An index at or above refusedEntry means the registry is
// full and ends the run with code 12.
int schneemodellklasse::nextEntry() const {
    const int index = freeRegistryEntry();
    if (index >= GridRegistry::refusedEntry) {
        *logger << "FATAL: no free grid left. Please contact the author to set the number of available grids to a "
                   "larger number "
                << index << "[end-entry]";
        throw 12;
    }
    return index;
}

// A grid of the rows of the module: linked when the registry holds it, read
// from its file, or 0 on the domain and nodata elsewhere.
double** schneemodellklasse::makeGrid(OwnedGrid& owned, int& index, const std::string& gridName,
                                      const std::string& fileName, int writeCode, bool read) {
    // A linked grid leaves owned empty. That is how makeGrids later tells the module's own grids
    // from those of others, and it checks, marks and fills only its own.
    if (double** linked = optional(gridName)) {
        index = findGrid(gridName, false);
        return linked;
    }
    // The entry is fetched before the file is read or memory is taken, so a full registry stops
    // the run first.
    const int entry = nextEntry();
    if (read) {
        readGrid(fileName, owned, 1, false, 0.0, true);
    } else {
        owned = OwnedGrid(logger, firstRow, lastRow, 1, ncols);
        // Column 0 is filled as well but gets 0 without a look into domainGrid, which is only
        // consulted from column 1 on. If there is no domainGrid, every cell starts at 0.
        fillGridRows(owned.rows(), firstRow, lastRow, 0, ncols, [&](int r, int c) {
            return c >= 1 && domainGrid && domainGrid[r][c] == nodata_value ? nodata_value : 0.0;
        });
    }
    // The row range is asked from the grid itself, since a grid read from a file gets its rows
    // from readGrid and not from the constructor above.
    registerGrid(entry, fileName, owned.rows(), nullptr, 0, gridName, writeCode, owned.firstRow(), owned.lastRow());
    index = entry;
    return owned.rows();
}

void schneemodellklasse::makeStepOutput(SnowGrid& g, const std::string& gridName, const std::string& fileName,
                                        int writeCode, const zonalstatistic* table) {
    // A grid the step only fills for its file, its table or the glaciers is
    // made at once when one of them needs it or another module has it;
    // otherwise only when another module looks it up while the run is set
    // up (the registry refuses a lookup after the first step).
    if (writeCode != 0 || (table && table->isOn()) || glacierMethod != 0 || findGrid(gridName, false) > 0) {
        // makeGrid links the grid if another module has registered it, so the lookup in the
        // condition above does not lead to a second grid of the same name.
        g.grid = makeGrid(g.owned, g.index, gridName, fileName, writeCode, false);
        return;
    }
    // The name is registered without rows, and g.grid is not set until the callback runs. Code
    // that fills this grid in a step must therefore test the pointer.
    g.index = nextEntry();
    registerGrid(g.index, fileName, nullptr, nullptr, 0, gridName, writeCode, firstRow, lastRow);
    // The callback keeps this and a reference to g, so both must stay at their address for as long
    // as the registry may call it. Passing a local SnowGrid would leave the reference dangling.
    gridRegistry->makeOnLookupBeforeSteps(g.index, [this, &g] {
        g.owned = OwnedGrid(logger, firstRow, lastRow, 1, ncols);
        fillGridRows(g.owned.rows(), firstRow, lastRow, 0, ncols, [&](int r, int c) {
            return c >= 1 && domainGrid && domainGrid[r][c] == nodata_value ? nodata_value : 0.0;
        });
        // The same rows go to the module through g.grid and to the registry as the return value,
        // so both sides work on one grid.
        g.grid = g.owned.rows();
        return g.grid;
    });
}

// Checks a grid that was read from a file, cell by cell, and corrects tiny negatives in place. It
// needs domainGrid, which it reads without a null test.
void schneemodellklasse::refuseNegativeStored(double** grid, const std::string& fileName,
                                              const std::string& gridName) {
    constexpr double roundingOfZero = 1e-9;
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            double& v = grid[r][c];
            // Cells outside the domain are skipped, and so is nodata inside it; otherwise a
            // negative nodata value would be refused as a negative amount.
            if (domainGrid[r][c] == nodata_value || v == nodata_value) continue;
            // A stored -5e-10 becomes 0, while -0.001 goes on to the check below and is refused
            // with code 22. The comparison is strict, so exactly -1e-9 is refused too.
            if (v < 0.0 && v > -roundingOfZero) v = 0.0;
            requireInRange(logger,
                           {fileName, "stored " + gridName,
                            "cell row " + std::to_string(r) + " column " + std::to_string(c), 0},
                           gridName, v, ValueRange::atLeast(0.0), 22);
        }
}

// Links the grids the method needs, then makes the module's own ones. The storage grids come first
// because they may be read from files and checked. The step outputs come late and depend on the
// tables, so makeTables must have run.
void schneemodellklasse::makeGrids() {
    const bool slide = snow::methodHasSlides(method);
    if (slide) {
        // The grids are numbered from 1 and the array from 0: slidefraction1 goes to slot 0,
        // slidefraction4 to slot 3.
        for (int k = 0; k < 4; ++k) slideFraction[k] = require("slidefraction" + std::to_string(k + 1));
        slopeAngle = require("slope_angle");
    }
    if (snow::methodHasDepositionIndex(method)) depositionIndex = require("deposition_index");

    const bool read = storageGridsReadCode == 1;
    auto make = [&](SnowGrid& g, const std::string& name, const std::string& file, int code, bool fromFile) {
        g.grid = makeGrid(g.owned, g.index, name, file, code, fromFile);
    };
    // These five are read together or not at all, so that storage, snow days and snow age belong
    // to the same state. The slide and outflow grids further down are made with false and never
    // read.
    make(solid, "snowstorage_solid", solidFile, solidCode, read);
    make(liquid, "snowstorage_liquid", liquidFile, liquidCode, read);
    make(total, "snow_storage_total", totalFile, totalCode, read);
    make(daysSnow, "days_snow", daysFile, daysCode, read);
    make(snowAge, "snow_age", ageFile, ageCode, read);
    if (read) {
        const std::tuple<SnowGrid*, const std::string*, const char*> stored[] = {
            {&solid, &solidFile, "snowstorage_solid"},       {&liquid, &liquidFile, "snowstorage_liquid"},
            {&total, &totalFile, "snow_storage_total"},      {&daysSnow, &daysFile, "days_snow"},
            {&snowAge, &ageFile, "snow_age"}};
        for (const auto& [g, file, name] : stored)
            if (g->owned) refuseNegativeStored(g->grid, *file, name);
    }
    // The snow cover is what a later run reading the storage grids starts from.
    for (const SnowGrid* g : {&solid, &liquid, &total, &daysSnow, &snowAge})
        if (g->owned) markStoredState(g->index);
    if (snow::isEnergyBalanceMethod(method)) makeEnergyBalanceGrids(read);
    // Only rank 0 makes these grids. They cover rows 1 to nrows, which matches the row range
    // readSection gave this rank for methods with slides.
    if (slide && processRank == 0) {
        make(maxDepositionGrid, "max_deposition", "", 0, false);
        // If another module supplied the grid, its values are kept and not computed anew.
        if (maxDepositionGrid.owned)
            for (int r = 1; r <= nrows; ++r)
                for (int c = 1; c <= ncols; ++c)
                    if (domainGrid[r][c] != nodata_value)
                        maxDepositionGrid.grid[r][c] =
                            snow::maxDeposition(slopeAngle[r][c], maxDepositionSlope, maxDepositionFactor);
        // The order grids are always the module's own.
        for (SnowGrid* g : {&elevOrderRow, &elevOrderCol}) {
            g->owned = OwnedGrid(logger, 1, nrows, 1, ncols);
            for (int r = 1; r <= nrows; ++r)
                for (int c = 0; c <= ncols; ++c) g->owned[r][c] = nodata_value;
            g->grid = g->owned.rows();
            // Fetched and registered within the same pass, so the second order grid finds the
            // first one's entry taken.
            g->index = nextEntry();
            registerGrid(g->index, "", g->grid, nullptr, 0, g == &elevOrderRow ? "elev_order_row" : "elev_order_col",
                         0, 1, nrows);
        }
        elevationOrder = snow::elevationOrder(nrows, ncols, elevation, domainGrid, nodata_value);
        std::size_t n = 0;
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c)
                if (domainGrid[r][c] != nodata_value) {
                    // The two grids hold a list, not a property of the cell: the n-th domain cell,
                    // counted row by row, stores row and column of the n-th cell in
                    // elevationOrder. In one row of three cells with the middle one nodata and the
                    // order (1,3), (1,1), cell 1 stores 1 and 3 and cell 3 stores 1 and 1. The
                    // order must have an entry for each domain cell.
                    elevOrderRow.grid[r][c] = elevationOrder[n].first;
                    elevOrderCol.grid[r][c] = elevationOrder[n].second;
                    ++n;
                }
    }
    // These three are made on every rank, unlike the deposition limit and the order grids above.
    if (slide) {
        make(inputMass, "input_mass", inputMassFile, inputMassCode, false);
        make(mobileMass, "mobile_mass", mobileMassFile, mobileMassCode, false);
        make(deposition, "deposition", depositionFile, depositionCode, false);
    }
    makeStepOutput(snowFractionGrid, "snow_fraction", snowFile, snowCode, snowTable.get());
    makeStepOutput(rainFractionGrid, "rain_fraction", rainFile, rainCode, rainTable.get());
    // Made at once even without a file or table, unlike its neighbours, which may wait for a
    // lookup by another module.
    make(outflow, "snowcover_outflow", outflowFile, outflowCode, false);
    makeStepOutput(meltOutflow, "melt_from_snowcover", meltFile, meltCode, meltTable.get());
    if (glacierMethod != 0) makeGlacierGrids();
}

// Does nothing unless both permafrost grids are registered; then the section becomes mandatory and
// its values are checked. It opens the control file anew because readSection has closed it, and
// closes it again at the end.
void schneemodellklasse::makePermafrost() {
    if (findGrid("ThawCoeffPermaFrost", false) == 0 || findGrid("PermafrostThawDepth", false) == 0) return;
    snowFreeDaysGrid.grid = makeGrid(snowFreeDaysGrid.owned, snowFreeDaysGrid.index, "SnowFreeDaysGrid", "", 0, false);
    snowCoverDaysGrid.grid =
        makeGrid(snowCoverDaysGrid.owned, snowCoverDaysGrid.index, "SnowCoverDaysGrid", "", 0, false);
    thawCoefficient = require("ThawCoeffPermaFrost");
    thawDepth = require("PermafrostThawDepth");
    rootDepth = require("root_depth1");
    if (!openControlFile()) {
        *logger << "FATAL: error opening " << controlFileName << controlFileOpenFailure() << "[end-entry]";
        throw 28;
    }
    findSection("[permafrost]", true);
    readValue(controlFile, permafrostMethod, "Permafrost-Method for ");
    // 1 is the only method accepted; any other number ends the run with code 80.
    if (permafrostMethod != 1) {
        *logger << "FATAL: method for permafrost melt must be 1 (alpha*sqrt(time))" << "[end-entry]";
        throw 80;
    }
    readInRange(controlFile, Min_Snow_Age_Refreeze, "Min_Snow_Age_Refreeze for ", "[permafrost]",
                "Min_Snow_Age_Refreeze", ValueRange::atLeast(0.0));
    readInRange(controlFile, Max_SWE_SnowFree, "Max_SWE_SnowFree for ", "[permafrost]", "Max_SWE_SnowFree",
                ValueRange::atLeast(0.0));
    readTwoValues(controlFile, thawStat, thawStatCode, "name of thaw depth statistics file ");
    readInRange(controlFile, reducedKsat, "reduced k_sat (in m/s)", "[permafrost]", "reduced k_sat",
                ValueRange::atLeast(0.0));
    // The thaw table is the one made with zeroed weights, in its own copy of the zones.
    thawTable = makeTable(thawStat, thawStatCode, 4, "thaw_depth_in_m_", true);
    controlFile.clear();
    controlFile.close();
    if (controlFile.fail()) {
        *logger << "FATAL: cannot close " << controlFileName << "[end-entry]";
        throw 11;
    }
    // Set only once the whole section has been read and the file closed, so they are not set here
    // if an earlier step throws.
    snowFreeDays = snowFreeDaysGrid.grid;
    snowCoverDays = snowCoverDaysGrid.grid;
}
