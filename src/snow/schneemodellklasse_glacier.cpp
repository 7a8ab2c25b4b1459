// The glacier part of the snow model at construction: the "[ice_firn]"
// section, the checks of the glacier grids, the glacier statistics tables,
// the glacier share of every subbasin and the glacier grids with the firn
// stack of a cold start.

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "framework/module_section.h"
#include "framework/string_utils.h"
#include "framework/whole_numbers.h"
#include "shell/log/logger.h"
#include "snow/glacier_physics.h"
#include "snow/schneemodellklasse.h"

// Rows of plain numbers: count numbers on the next line that holds anything
// (doubles into a, b, ints into i, j as the row asks), the rest of the line
// skipped.  A row that is short is its own failure and takes nothing from
// the row below.  Returns the row's line in the control file.
long schneemodellklasse::readGlacierNumbers(int count, const std::string& failure, double* a, double* b, int* i,
                                            int* j) {
    // Whitespace lines are passed over until a line holds something. At the end of the file the
    // loop stops with no words in line, so a missing row fails in the same way as a short one.
    std::string line;
    while (std::getline(controlFile, line) && line.find_first_not_of(" \t\r") == std::string::npos) {
    }
    // Each number is a whole word as written: "2.5" is no int, "1,5" or
    // "3abc" no number; what follows the numbers on the line is free text.
    const std::vector<std::string> words = wordsOf(line);
    // The word count is tested before any word is touched. Both helpers start with "ok &&", so
    // once ok is false words[k] is no longer read, and a short row cannot index past the end of
    // the vector.
    bool ok = words.size() >= static_cast<std::size_t>(count);
    const auto real = [&](std::size_t k, double* v) { ok = ok && parseFiniteNumber(words[k], *v); };
    const auto whole = [&](std::size_t k, int* v) { ok = ok && parseWholeInt(words[k], *v); };
    // The count alone picks the layout: 3 is an int and two doubles, 2 is two ints, 4 is two
    // doubles and two ints. Only the pointers of that layout are used, so callers may pass nullptr
    // for the others; any other count would store nothing.
    if (count == 3) {
        whole(0, i);
        real(1, a);
        real(2, b);
    }
    if (count == 2) {
        whole(0, i);
        whole(1, j);
    }
    if (count == 4) {
        real(0, a);
        real(1, b);
        whole(2, i);
        whole(3, j);
    }
    // Numbers ahead of the bad word are already stored at this point: with "5 2800 abc" the int
    // and the first double are set. That has no effect, because the throw ends the reading of the
    // section.
    if (!ok) {
        *logger << failure << "[end-entry]";
        // The same code that checkDynamicGlacierNumbers() uses for a number out of range, so an
        // unreadable row and an unsuitable one end alike.
        throw 80;
    }
    // The caller keeps this line number and passes it to checkDynamicGlacierNumbers(), which runs
    // after all three rows have been read and could no longer find the row from the stream
    // position.
    return lineOfPosition(controlFile);
}

// The plain numbers of rows 25 to 27, each at the line of its own row.  The
// firn levels and elevation bands size a stack and per-glacier tables, so
// they are bounded before anything is allocated.
void schneemodellklasse::checkDynamicGlacierNumbers(long firnLine, long dateLine, long areaLine) {
    constexpr int code = 80;
    constexpr long mostLevels = 1000;
    // One ValueSource for each row, shared by the numbers on it, so that a message points to the
    // row the number came from and not to where the stream stands now.
    const ValueSource firn{controlFileName, "[ice_firn]", "", firnLine};
    // This bounds the level count of the control file. When stored glacier grids are read,
    // makeFirnStack() later replaces firn_levels by the count that readStack() returns.
    requireInRange(logger, firn, "firn_levels", firn_levels, ValueRange::count(mostLevels), code);
    requireInRange(logger, firn, "firn_base", firn_base, ValueRange::finite(), code);
    requireInRange(logger, firn, "deltafirnper100m", deltafirnper100m, ValueRange::atLeast(0.0), code);
    const ValueSource date{controlFileName, "[ice_firn]", "", dateLine};
    requireInRange(logger, date, "GMBEvalMonth", GMBEvalMonth, ValueRange::between(1.0, 12.0), code);
    requireInRange(logger, date, "GMBEvalDay", GMBEvalDay, ValueRange::between(1.0, 31.0), code);
    const ValueSource area{controlFileName, "[ice_firn]", "", areaLine};
    requireInRange(logger, area, "VAscaling", VAscaling, ValueRange::above(0.0), code);
    requireInRange(logger, area, "VAexponent", VAexponent, ValueRange::above(0.0), code);
    requireInRange(logger, area, "numElevBands", numElevBands, ValueRange::count(mostLevels), code);
    requireInRange(logger, area, "extraWeightFactorBand0", extraWeightFactorBand0,
                   ValueRange::count(mostLevels, true), code);
}

// Reads the section strictly in the order of its rows. The method number comes first, because it
// decides which grids are linked and whether the rows for dynamic glaciers are read at all.
// Moving, adding or dropping a read shifts every row behind it. The tables are made at the end,
// when their file names and write codes are known.
void schneemodellklasse::readGlacierSection() {
    if (!openControlFile()) {
        *logger << "FATAL: error opening " << controlFileName << controlFileOpenFailure() << "[end-entry]";
        throw 28;
    }
    findSection("[ice_firn]", true);
    readValue(controlFile, glacierMethod, "Glacier-Method for ");
    // Checked before anything is derived from the number: the dynamic flag, the grids to link and
    // the rows to expect all depend on it.
    if (!snow::isGlacierMethod(glacierMethod)) {
        *logger << "FATAL: \n-----------Fatal Error:----------\nMethod for glacier melt must be 1(resp 11 for dynamic "
                   "model; t-index)\n or 2 (resp. 12 for dynamic model; t-index with correction by radiation) or 13 "
                   "(dynamic glaciers with T-Index for ice and firn and the melt method used for snow as in the snow "
                   "model)"
                << "[end-entry]";
        throw 80;
    }
    // An optional grid: without it the pointer is null and the run goes on. The debris scaling row
    // further down is read for dynamic methods in either case.
    debris = optional("debris_on_glaciers");
    const bool dynamic = snow::isDynamicGlacierMethod(glacierMethod);
    if (!dynamic) {
        glacierGrid = require("ice_firn");
        checkGlacierGridValues("ice_firn", false);
    } else {
        // Process 0 takes all rows of the grid for a dynamic glacier method, since the glacier
        // list and the checks over the whole grid are made there. This has to come before the
        // checks below and before makeGlacierGrids(), because they loop or allocate from firstRow
        // to lastRow.
        if (processRank == 0) {
            fullGridRows = true;
            firstRow = 1;
            lastRow = nrows;
        }
        glacierGrid = require("GlacierizedCells");
        // With true the shares are also brought into their valid range in the linked grid itself.
        // The static method above passes false and leaves its values as they are.
        checkGlacierGridValues("GlacierizedCells", true);
        glacierCodes = require("GlacierCodes");
        // Needs both grids linked and the shares already adjusted. It runs only on process 0,
        // which holds all rows here.
        if (processRank == 0) checkDynamicGlacierGrids();
    }
    // Out of range is the glacier section's code.
    constexpr int code = 80;
    const std::string_view section = "[ice_firn]";
    const ValueRange amount = ValueRange::atLeast(0.0);
    readInRange(controlFile, DDFice, "DDFice  for ", section, "DDFice", amount, code);
    readInRange(controlFile, DDFfirn, "DDFfirn for ", section, "DDFfirn", amount, code);
    readInRange(controlFile, DDFsnow, "DDFsnow for ", section, "DDFsnow", amount, code);
    readInRange(controlFile, MF, "MF  for ", section, "MF", amount, code);
    readInRange(controlFile, Aice_min, "Aice_min for ", section, "Aice_min", amount, code);
    // The minimum can be compared only after the maximum on the next row is known. Its line is
    // kept so that the message still points to the minimum: Aice_min 0.0005 with Aice_max 0.0002
    // is reported at the row of Aice_min.
    const long iceMinLine = lineOfPosition(controlFile);
    readInRange(controlFile, Aice_max, "Aice_max for ", section, "Aice_max", amount, code);
    readInRange(controlFile, Asnow_min, "Asnow_min for ", section, "Asnow_min", amount, code);
    const long snowMinLine = lineOfPosition(controlFile);
    readInRange(controlFile, Asnow_max, "Asnow_max for ", section, "Asnow_max", amount, code);
    // The seasonal radiation coefficients swing between their minimum and
    // maximum: a minimum above the maximum turns the seasons round.
    requireInRange(logger, {controlFileName, std::string(section), "", iceMinLine}, "Aice_min", Aice_min,
                   ValueRange::between(0.0, Aice_max), code);
    // The same late comparison as for ice: Asnow_min has passed as an amount already and is now
    // held against Asnow_max as its upper bound, under the line kept for it.
    requireInRange(logger, {controlFileName, std::string(section), "", snowMinLine}, "Asnow_min", Asnow_min,
                   ValueRange::between(0.0, Asnow_max), code);
    // Storage constants divide the content of their storage.
    readInRange(controlFile, kice_els, "kice_els for ", section, "kice_els", ValueRange::above(0.0), code);
    readInRange(controlFile, kfirn_els, "kfirn_els ", section, "kfirn_els", ValueRange::above(0.0), code);
    readInRange(controlFile, ksnow_els, "ksnow_els for ", section, "ksnow_els", ValueRange::above(0.0), code);
    // Zones are counted from 1, so the vectors get one slot more than there are zones and slot 0
    // belongs to no zone.
    const std::size_t n = static_cast<std::size_t>(zones.zoneCount) + 1;
    Qice_els.assign(n, 0.0);
    Qfirn_els.assign(n, 0.0);
    Qsnow_els.assign(n, 0.0);
    // The index 1 % n is 1 as soon as there is a zone. Without zones n is 1 and the index becomes
    // 0, so the row is still read and the following rows stay in step, without writing past the
    // vector.
    readInRange(controlFile, Qice_els[1 % n], "initial Qice_els for ", section, "initial Qice_els", amount, code);
    readInRange(controlFile, Qfirn_els[1 % n], "initial Qfirn_els ", section, "initial Qfirn_els", amount, code);
    readInRange(controlFile, Qsnow_els[1 % n], "initial Qsnow_els for ", section, "initial Qsnow_els", amount, code);
    // The control file gives one initial value for all zones. With 3 zones n is 4: the value read
    // into slot 1 is copied to slots 2 and 3, and slot 0 keeps its 0.
    for (std::size_t k = 2; k < n; ++k) {
        Qice_els[k] = Qice_els[1];
        Qfirn_els[k] = Qfirn_els[1];
        Qsnow_els[k] = Qsnow_els[1];
    }
    // Without zones slot 0 only took the numbers to get past their rows, so it is set back to 0.
    if (n == 1) Qice_els[0] = Qfirn_els[0] = Qsnow_els[0] = 0.0;
    QiceInput.assign(n, 0.0);
    QfirnInput.assign(n, 0.0);
    QsnowInput.assign(n, 0.0);
    readOutputRows(
        *this, controlFile, firnMeltFile, firnMeltCode, firnAreaStat, firnAreaStatCode,
        {"name of the firn grid for ", "write code for firn grid for ", "name of the qfirn-statistic-file for "});
    readOutputRows(
        *this, controlFile, iceMeltFile, iceMeltCode, iceAreaStat, iceAreaStatCode,
        {"name of the ice grid for ", "write code for ice grid for ", "name of the qice-statistic-file for "});
    readStatisticsRow(*this, controlFile, glacierTotalStat, glacierTotalStatCode,
                      "name of the qglac-statistic-file for ", "[ice_firn]");
    // The static methods have no row for the table of snow on glaciers. Its name is derived from
    // that of the total table and it shares that table's write code; the dynamic methods read both
    // from their own row.
    if (!dynamic) {
        snowOnIceStat = snow::snowOnGlacierTableName(glacierTotalStat);
        snowOnIceStatCode = glacierTotalStatCode;
    } else {
        readTwoValues(controlFile, snowOnIceStat, snowOnIceStatCode, "name of the qSnowOnGlac-statistic-file for ");
        readValue(controlFile, glacierGridsReadCode, "read grid parameter for glacier model ");
        const long firnLine = readGlacierNumbers(3,
                           "FATAL: \n------------- Fatal Error: -------------\nCould not read the three parameters "
                           "firn_levels (int),\nfirn_base (double), and deltafirnper100m (double)  \nfor dynamic "
                           "glacier modelling ",
                           &firn_base, &deltafirnper100m, &firn_levels, nullptr);
        const long dateLine = readGlacierNumbers(2,
                           "FATAL: \n------------- Fatal Error: -------------\nCould not read the two parameters "
                           "GMBEvalDay (int 1...31)\nand GMBEvalMonth (int 1..12) for dynamic glacier modelling ",
                           nullptr, nullptr, &GMBEvalMonth, &GMBEvalDay);
        const long areaLine = readGlacierNumbers(4,
                           "FATAL: \n------------- Fatal Error: -------------\nCould not read the four parameters "
                           "VAscaling, VAexponent, numElevBands and extraWeightFactorBand0\nfor Volume-Area-Relation "
                           "in dynamic glacier modelling ",
                           &VAscaling, &VAexponent, &numElevBands, &extraWeightFactorBand0);
        // Has to stay behind the three reads, as it tests the members they fill, and ahead of
        // makeFirnStack(), which allocates by firn_levels.
        checkDynamicGlacierNumbers(firnLine, dateLine, areaLine);
        readOutputRows(*this, controlFile, firnStackFile, firnStackCode, firnStat, firnStatCode,
                       {"name of the firn stack for ", "write code for the firn stack in ",
                        "name of the firn-statistic-file for "});
        readGridFileRows(*this, controlFile, massBalanceFile, massBalanceCode,
                         "name of the glacier mass balance grid for ", "write code for glacier mass balance grid in ");
        readGridFileRows(*this, controlFile, oldMassBalanceFile, oldMassBalanceCode,
                         "name of the glacier mass balance grid (old reference) for ",
                         "write code for glacier mass balance grid (old reference) in ");
        readTwoValues(controlFile, massBalanceStat, massBalanceStatCode,
                      "name of the glacier mass balance statistics file (1) for ");
        readTwoValues(controlFile, massBalanceGlacierStat, massBalanceGlacierStatCode,
                      "name of the glacier mass balance statistics file (2) for ");
        // This row is read whether or not a debris grid is linked, so it has to be present in the
        // control file for every dynamic method.
        readInRange(controlFile, debrisScaling,
                    "global debris scaling factor (requirede when using a debris_on_glaciers grid) ", section,
                    "debrisScaling", amount, code);
        readTwoValues(controlFile, snowWithoutGlacierStat, snowWithoutGlacierStatCode,
                      "name of the snow statistics for snow on glacier for ");
        // The grids of the glacierized fraction of the cells.
        const struct {
            std::string* file;
            int* writeCode;
            const char* fileLabel;
            const char* writeCodeLabel;
        } glacierizedGrids[] = {
            {&solidOnGlacierFile, &solidOnGlacierCode,
             "name of the snow storage grid (solid fraction of WE, glacierized fraction of cell) for ",
             "write code for snow storage grid (solid fraction of WE, glacierized fraction of cell) in "},
            {&liquidOnGlacierFile, &liquidOnGlacierCode,
             "name of the snow storage grid (liquid fraction of WE, glacierized fraction of cell) for ",
             "write code for snow storage grid (liquid fraction of WE, glacierized fraction of cell) in "},
            {&totalOnGlacierFile, &totalOnGlacierCode,
             "name of the snow storage grid (total on glacierized fraction of cell) for ",
             "write code for snow storage grid (total on glacierized fraction of cell) in "},
            {&snowMeltOnGlacierFile, &snowMeltOnGlacierCode,
             "name of the snow snow melt grid (incl. rain, total on glacierized fraction of cell) for ",
             "write code for snow melt grid (incl. rain, total on glacierized fraction of cell) in "},
            {&surfTempOnGlacierFile, &surfTempOnGlacierCode,
             "name of the snow surface temperature grid (incl. rain, total on glacierized fraction of cell) for ",
             "write code for snow surface temperature  (incl. rain, total on glacierized fraction of cell) in "},
            {&snowTempOnGlacierFile, &snowTempOnGlacierCode,
             "name of the snow temperature grid (incl. rain, total on glacierized fraction of cell) for ",
             "write code for snow temperature grid (incl. rain, total on glacierized fraction of cell) in "},
            {&snowEvapOnGlacierFile, &snowEvapOnGlacierCode,
             "name of the snow evaporation grid (incl. rain, total on glacierized fraction of cell) for ",
             "write code for snow evaporation grid (incl. rain, total on glacierized fraction of cell) in "},
        };
        // The order of the table above is the order of the rows in the control file. A new entry
        // in the middle would make every later grid take the name and write code of its neighbour.
        for (const auto& g : glacierizedGrids)
            readGridFileRows(*this, controlFile, *g.file, *g.writeCode, g.fileLabel, g.writeCodeLabel);
        // Row 53 is optional: each number that is there replaces its default.
        double value = 0.0;
        // Becomes true only when both numbers could be read. With just the first one present, that
        // number is kept and relSizeNewGlacier stays as it was.
        bool both = false;
        if (controlFile >> value) {
            requireInRange(logger, {controlFileName, "[ice_firn]", "", lineOfPosition(controlFile)},
                           "maxSnowPackToCreateGlacier", value, amount, code);
            maxSnowPackToCreateGlacier = value;
            // The share is stored here without a test. The test further down covers it whether it
            // was read or left at its default.
            if (controlFile >> value) {
                relSizeNewGlacier = value;
                both = true;
            }
        }
        if (!both) {
            controlFile.clear();
            *logger << "WARNING: \n------------- warning: -------------\n"
                    << "Could not read the two optional parameters maxSnowPackToCreateGlacier (double),\n"
                    << "and relSizeNewGlacier (double) for dynamic glacier modelling that will be used for creating "
                       "new glaciers\n"
                    << "Setting default values of 1000 and 0.25, i.e. 1000 mm SWE will rmain on a cell that is "
                       "partly glacierized already, the rest is put into the glacier.\n"
                    << "For cells with no existing glacier, the amount > 1000 will be used to create a glacier that "
                       "encompasses 25% of the cell"
                    << "[end-entry]";
        }
        // A new glacier takes this share of its cell; the snow above the
        // threshold is spread over it, so the share must be a true fraction.
        if (!(relSizeNewGlacier > 0.0 && relSizeNewGlacier <= 1.0)) {
            *logger << "FATAL: relSizeNewGlacier in [ice_firn] of " << controlFileName << " is " << relSizeNewGlacier
                    << ", but it must be above 0 and at most 1 (the glacierized share of a cell with a new glacier)"
                    << "[end-entry]";
            throw 80;
        }
    }
    // The optional row may leave the stream in a failed state. The flags are cleared before the
    // close, so that fail() below speaks of the close alone; with an old flag still set, a good
    // file would end in code 11.
    controlFile.clear();
    controlFile.close();
    if (controlFile.fail()) {
        *logger << "FATAL: cannot close " << controlFileName << "[end-entry]";
        throw 11;
    }
    makeGlacierTables();
}

// Tests the linked glacierGrid over the module's rows and, for grids of shares, also changes it:
// value is a reference into the grid, so the adjusted share is what every later user of the grid
// sees.
void schneemodellklasse::checkGlacierGridValues(const std::string& gridName, bool holdShares) {
    // The registry entry is looked up only for the file name, which the message shows together
    // with the cell.
    const std::string& file = (*gridRegistry)[findGrid(gridName, false)].fileName;
    for (int r = firstRow; r <= lastRow; ++r) {
        const ColumnRange range = columnsOf(r);
        for (int c = range.first; c <= range.last; ++c) {
            double& value = glacierGrid[r][c];
            // nodata marks a cell without a value. It is skipped before the range step, which
            // would otherwise turn the marker into a share.
            if (value == nodata_value) continue;
            // The finite test stands ahead of glacierShare(), so a NaN or infinity in the file is
            // reported with its cell and is not first turned into some share.
            requireInRange(logger, {file, gridName, "cell row " + std::to_string(r) + " column " + std::to_string(c), 0},
                           "glacier share", value, ValueRange::finite(), 80);
            // No cell holds more glacier than itself, nor less than none.
            if (holdShares) value = snow::glacierShare(value);
        }
    }
}

// One pass over the grid gathers two facts, whether a cell has ice and whether a cell with a zone
// has a code, and stops at the first glacier cell without a code. A cell with share 0.3 and code
// nodata ends the run; one with share 0 and code nodata passes.
void schneemodellklasse::checkDynamicGlacierGrids() {
    bool glacierized = false;
    bool coded = false;
    for (int r = firstRow; r <= lastRow; ++r) {
        const ColumnRange range = columnsOf(r);
        for (int c = range.first; c <= range.last; ++c) {
            if (glacierGrid[r][c] > 0.0) {
                glacierized = true;
                if (glacierCodes[r][c] == nodata_value) {
                    *logger << "FATAL: \n-----------Fatal Error:----------\nThere is a cell in the GlacierizedCells-"
                               "grid having no valid value in \n"
                            << "GlacierCodes" << " (must be an integer ID for each separate glacier) at row " << r
                            << " and col " << c << "[end-entry]";
                    throw 80;
                }
            }
            // The same condition by which buildGlacierList() accepts a cell, so grids that pass
            // this check give at least one glacier record.
            if (zoneOf(r, c) > 0 && glacierCodes[r][c] > 0.0) coded = true;
        }
    }
    if (!glacierized) {
        *logger << "FATAL: \n-----------Fatal Error:----------\nThere are no glacierized cells in GlacierizedCells-"
                   "grid (all nodata or equal to 0)!"
                << "[end-entry]";
        throw 80;
    }
    if (!coded) {
        *logger << "FATAL: \n----------- Fatal Error: ----------\nThe " << "GlacierCodes" << " grid ("
                << (*gridRegistry)[findGrid("GlacierCodes", false)].fileName << ")contains nodata values only. \n"
                << "Dynamic glacier modelling will not be possible without \n"
                << "distinct glacier codes for each glacier" << "[end-entry]";
        throw 80;
    }
}

// Makes the tables in two groups: those that each glacier method has, and those for dynamic
// glaciers only. It relies on the names and codes read by readGlacierSection() and on the linked
// glacier grid, from which the shares of the subbasins are summed.
void schneemodellklasse::makeGlacierTables() {
    // Taken before the first makeTable() call below, so it holds the size of tableZones as it was
    // before the glacier tables were made.
    glacierTableSlot = tableZones.size();
    firnAreaTable = makeTable(firnAreaStat, firnAreaStatCode, 5, "glacier_melt_from_firn_areas__");
    iceAreaTable = makeTable(iceAreaStat, iceAreaStatCode, 5, "glacier_melt_from_ice_areas__");
    snowOnIceTable = makeTable(snowOnIceStat, snowOnIceStatCode, 5, "snow_melt_from_ice_areas__");
    glacierTotalTable = makeTable(glacierTotalStat, glacierTotalStatCode, 5, "glacier_melt_total(firn+ice)__");
    // The glacier runoff drains the melt these tables sum per subbasin: they
    // sum it also when they write no file.
    for (auto* t : {&firnAreaTable, &iceAreaTable, &snowOnIceTable}) (*t)->collectWithoutFile();
    // The static methods name no table of the snow without glaciers.
    if (snow::isDynamicGlacierMethod(glacierMethod))
        snowWithoutGlacierTable =
            makeTable(snowWithoutGlacierStat, snowWithoutGlacierStatCode, 3, "snow_storage_in_mm_WITHOUT_GLACIERS_");
    // The radiation grid is requested only by the methods that use it, so the others can run
    // without one and leave the pointer as it is.
    if (snow::glacierMethodUsesRadiation(glacierMethod))
        glacierRadiation = (*gridRegistry)[requireOneOfThreeGrids("global_radiation", "Ieff_max", "Ieff_max")].grid;
    if (processRank == 0) makeGlacierShares();
    if (snow::isDynamicGlacierMethod(glacierMethod)) {
        firnTable = makeTable(firnStat, firnStatCode, 4, "WE_in_firn_[mm_per_subbasin]");
        massBalanceTable = makeTable(massBalanceStat, massBalanceStatCode, 5, "glacier_mass_balance_[mm_per_subbasin]");
        massBalanceGlacierTable = makeTable(massBalanceGlacierStat, massBalanceGlacierStatCode, 5,
                                            "glacier_mass_balance_[mm_GlacierPartOfSubbasin]");
    }
}

// Sums over the cells of each zone the part with and the part without glacier. Every cell adds 1
// in total: two cells with shares 0.25 and 0 give a glacierized sum of 0.25, an unglacierized sum
// of 1.75 and glacierPresent 1.
void schneemodellklasse::makeGlacierShares() {
    // A fresh assign, so that a second call starts from empty sums. Slot 0 stays unused because
    // zones count from 1.
    subbasinGlacierShares.assign(static_cast<std::size_t>(zones.zoneCount) + 1, SubbasinGlacierShare{});
    const GridRegistryEntry& entry = (*gridRegistry)[findGrid(snow::isDynamicGlacierMethod(glacierMethod) ? "GlacierizedCells"
                                                                                                 : "ice_firn",
                                                     false)];
    // The rows come from the registry entry of the glacier grid and not from the module's firstRow
    // and lastRow. They are cut to 1 to nrows, so an entry with rows 0 to nrows + 1 gives just the
    // rows of the model area.
    for (int r = std::max(1, entry.firstRow); r <= std::min(nrows, entry.lastRow); ++r) {
        const ColumnRange range = columnsOf(r);
        for (int c = range.first; c <= range.last; ++c) {
            const int z = zoneOf(r, c);
            if (z <= 0) continue;
            // The share is brought into range here once more, because checkGlacierGridValues()
            // leaves the grid of the static methods unchanged.
            const double f = snow::glacierShare(glacierGrid[r][c]);
            SubbasinGlacierShare& s = subbasinGlacierShares[static_cast<std::size_t>(z)];
            if (f > 0.0) s.glacierPresent = 1;
            s.glacierizedSum += f;
            s.unglacierizedSum += 1.0 - f;
        }
    }
}

// Cells of the glacier grids: 0 on the cells with a subbasin zone, nodata
// elsewhere; the module's rows.
namespace {
// Column 0 is always nodata. The test c >= 1 stands first, so the zone grid is not read in that
// column.
void fillZoneCells(double** grid, int first, int last, int ncols, double** zone, double nodata) {
    for (int r = first; r <= last; ++r)
        for (int c = 0; c <= ncols; ++c) grid[r][c] = c >= 1 && zone[r][c] != nodata ? 0.0 : nodata;
}
}  // namespace

// Makes or reads the glacier grids in an order that matters at its end: the firn stack must exist
// before buildGlacierList(), which reads the firn total. Static methods get most of the grids too,
// partly without file name and write code, so that later code finds them.
void schneemodellklasse::makeGlacierGrids() {
    const bool dynamic = snow::isDynamicGlacierMethod(glacierMethod);
    // Stored grids are read only for dynamic methods and only when the read code is exactly 1; any
    // other code means a cold start.
    const bool read = dynamic && glacierGridsReadCode == 1;
    auto own = [&](SnowGrid& g, const std::string& name, const std::string& file, int code, bool fromFile) {
        g.grid = makeGrid(g.owned, g.index, name, file, code, fromFile);
        // Only cells the module owns are filled, and only when they were not read from a file: the
        // values of a grid held elsewhere, or of a stored state, are left alone.
        if (g.owned && !fromFile) fillZoneCells(g.grid, firstRow, lastRow, ncols, zoneGrid, nodata_value);
    };
    own(meltFirn, "melt_from_firn", firnMeltFile, firnMeltCode, false);
    own(meltIce, "melt_from_ice", iceMeltFile, iceMeltCode, false);
    makeFirnStack(read);
    own(massBalance, "GlacierMassBalance", dynamic ? massBalanceFile : "", dynamic ? massBalanceCode : 0, read);
    own(oldMassBalance, "OldGlacierMassBalance", dynamic ? oldMassBalanceFile : "", dynamic ? oldMassBalanceCode : 0,
        read);
    // The two mass balance grids fill each other's gaps. With nodata in the current grid and -350
    // in the old one, both hold -350 afterwards; where both are nodata, both stay so.
    if (read)
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = 1; c <= ncols; ++c) {
                double& a = massBalance.grid[r][c];
                double& b = oldMassBalance.grid[r][c];
                if (a == nodata_value && b != nodata_value) a = b;
                if (b == nodata_value && a != nodata_value) b = a;
            }
    own(solidOnGlacier, "SolidSnowStorage_onGlacier", solidOnGlacierFile, solidOnGlacierCode, read);
    own(liquidOnGlacier, "LiquidSnowStorage_onGlacier", liquidOnGlacierFile, liquidOnGlacierCode, read);
    own(totalOnGlacier, "TotalSnowStorage_onGlacier", totalOnGlacierFile, totalOnGlacierCode, read);
    // Stored snow amounts must not be negative and are refused if they are. The mass balances are
    // left out of this list, since a glacier that loses mass has a negative one.
    if (read) {
        const std::tuple<SnowGrid*, const std::string*, const char*> stored[] = {
            {&solidOnGlacier, &solidOnGlacierFile, "SolidSnowStorage_onGlacier"},
            {&liquidOnGlacier, &liquidOnGlacierFile, "LiquidSnowStorage_onGlacier"},
            {&totalOnGlacier, &totalOnGlacierFile, "TotalSnowStorage_onGlacier"}};
        for (const auto& [g, file, name] : stored)
            if (g->owned) refuseNegativeStored(g->grid, *file, name);
    }
    // A dynamic glacier's mass balance and snow are read back by a later run.
    if (dynamic)
        for (const SnowGrid* g : {&massBalance, &oldMassBalance, &solidOnGlacier, &liquidOnGlacier, &totalOnGlacier})
            if (g->owned) markStoredState(g->index);
    // These grids exist only for a dynamic glacier method together with an energy-balance method
    // for the snow. In other runs their pointers stay unset, so users such as SnowDumpCheck() test
    // them first. They are never read from a file here, not even when the other glacier grids are.
    if (dynamic && snow::isEnergyBalanceMethod(method)) {
        own(surfTempOnGlacier, "surftemp_onGlacier", surfTempOnGlacierFile, surfTempOnGlacierCode, false);
        own(snowTempOnGlacier, "snowtemp_onGlacier", snowTempOnGlacierFile, snowTempOnGlacierCode, false);
        own(energyOnGlacier, "EnergyBalance_onGlacier", "EnergyBalance_onGlacier", 0, false);
    }
    // Copies of the glacier grids as they stood before the step.
    for (SnowGrid* g : {&glacierOld, &codesOld}) {
        // The static methods link no glacier codes. codesOld is last in the list, so the break
        // leaves out just that copy.
        if (g == &codesOld && !glacierCodes) break;
        // Both sources are linked grids that this method does not own, so the old state has to be
        // a real copy in owned rows; a second pointer would follow each change of the source.
        double** source = g == &glacierOld ? glacierGrid : glacierCodes;
        const char* name = g == &glacierOld ? "GlacierizedCellsOld" : "GlacierCodesOld";
        // Sized by the module's rows, on process 0 all rows of the grid for dynamic methods.
        // Column 0 is set to nodata and not copied.
        g->owned = OwnedGrid(logger, firstRow, lastRow, 1, ncols);
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = 0; c <= ncols; ++c) g->owned[r][c] = c >= 1 ? source[r][c] : nodata_value;
        g->grid = g->owned.rows();
        g->index = nextEntry();
        registerGrid(g->index, name, g->grid, nullptr, 0, name, 0, firstRow, lastRow);
    }
    own(snowMeltOnGlacier, "SnowMelt_onGlacier", snowMeltOnGlacierFile, snowMeltOnGlacierCode, false);
    own(snowEvapOnGlacier, "SnowEvaporation_onGlacier", snowEvapOnGlacierFile, snowEvapOnGlacierCode, false);
    // Last, because the list needs firnTotal from makeFirnStack(). It is made on process 0 alone,
    // which sees every cell of a glacier, while another process could hold only a part of it.
    if (dynamic && processRank == 0) buildGlacierList();
}

// The firn stack, levels 0 (the sum) to firn_levels (1 the youngest), and
// its total grid.  A cold start fills every level of a glacier cell with the
// firn of its elevation above firn_base.
void schneemodellklasse::makeFirnStack(bool read) {
    const bool dynamic = snow::isDynamicGlacierMethod(glacierMethod);
    if (read) {
        // The level count returned by readStack() replaces the one from the control file. All
        // later loops and the registration use it, so they run over the levels the stored stack
        // has.
        firn_levels = readStack(firnStackFile, firnStack);
        // Firn is an amount: at least 0 on every level of a domain cell.
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = 1; c <= ncols; ++c)
                for (int k = 0; k <= firn_levels; ++k) {
                    // Cells outside the domain and nodata levels are no amounts and are passed
                    // over before the range test, which would reject a negative marker.
                    const double v = firnStack[r][c][k];
                    if (domainGrid[r][c] == nodata_value || v == nodata_value) continue;
                    requireInRange(logger,
                                   {firnStackFile, "stored firn_WE_stack",
                                    "cell row " + std::to_string(r) + " column " + std::to_string(c) + ", level " +
                                        std::to_string(k),
                                    0},
                                   "firn", v, ValueRange::atLeast(0.0), 22);
                }
    } else {
        // The level count comes from the control file only for dynamic methods, so it is held at 0
        // or above for the allocation. Even with 0 levels there is a level 0 for the sum.
        firnStack = OwnedStack(logger, firstRow, lastRow, 1, ncols, std::max(firn_levels, 0));
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = 1; c <= ncols; ++c) {
                // A static method makes this false for every cell, so its whole stack and total
                // are nodata. Otherwise a cell needs both a zone and a share above 0.
                const bool glacier = zoneGrid[r][c] != nodata_value && glacierGrid[r][c] > 0.0 && dynamic;
                const double level =
                    glacier ? snow::coldStartFirnLevel(elevation[r][c], firn_base, deltafirnper100m) : nodata_value;
                // Each level starts with the same firn, so the sum in level 0 is a plain product:
                // 400 per level and 5 levels give 2000. Where there is no glacier the sum is set
                // to nodata directly, as a product would turn the marker into another number.
                for (int k = 1; k <= firn_levels; ++k) firnStack[r][c][k] = level;
                firnStack[r][c][0] = glacier ? level * firn_levels : nodata_value;
            }
    }
    // The total is a copy of level 0 in a grid of its own. Code that changes level 0 of the stack
    // has to update this grid as well, or the two drift apart.
    firnTotal.owned = OwnedGrid(logger, firstRow, lastRow, 1, ncols);
    for (int r = firstRow; r <= lastRow; ++r) {
        firnTotal.owned[r][0] = nodata_value;
        for (int c = 1; c <= ncols; ++c) firnTotal.owned[r][c] = firnStack[r][c][0];
    }
    firnTotal.grid = firnTotal.owned.rows();
    firnTotal.index = nextEntry();
    // Total and stack are registered as one entry. For static methods it has neither file name nor
    // write code, and only the dynamic ones mark it as state to be stored.
    registerGrid(firnTotal.index, dynamic ? firnStackFile : "", firnTotal.grid, firnStack.data(), firn_levels,
                 "firn_WE_stack", dynamic ? firnStackCode : 0, firstRow, lastRow);
    if (dynamic) markStoredState(firnTotal.index);
}

// Gathers the cells of the glacier grids into one record for each glacier code. A code's first
// cell creates the record with the scaling parameters and its subbasin; every cell then adds to
// the cell count, area and box. It needs the firn total, the codes, the zones and the adjusted
// shares to be in place.
void schneemodellklasse::buildGlacierList() {
    glacierList = GlacierList{};
    for (int r = firstRow; r <= lastRow; ++r) {
        const ColumnRange range = columnsOf(r);
        for (int c = range.first; c <= range.last; ++c) {
            // Written as a negated "above 0", so a NaN code is left out as well as zero and
            // negative ones.
            if (zoneOf(r, c) <= 0 || !(glacierCodes[r][c] > 0.0)) continue;
            // The grid holds doubles, while the list is keyed by whole numbers: the cast drops any
            // fraction, so 7.0 and 7.4 would fall into the same glacier.
            const int code = static_cast<int>(glacierCodes[r][c]);
            const int subbasin = static_cast<int>(zoneGrid[r][c]);
            auto found = glacierList.positionOfCode.find(code);
            if (found == glacierList.positionOfCode.end()) {
                GlacierRecord g;
                g.code = code;
                g.cellSize = cellsize;
                g.vaFactor = VAscaling;
                g.vaExponent = VAexponent;
                g.bandCount = numElevBands;
                g.extraWeightBand0 = extraWeightFactorBand0;
                g.subbasin = subbasin;
                // The map stores the index of the record and not its address, since push_back may
                // move the vector. The size before push_back is the index the new record gets, so
                // emplace has to come first.
                found = glacierList.positionOfCode.emplace(code, static_cast<int>(glacierList.records.size())).first;
                glacierList.records.push_back(g);
            }
            // Taken only after a possible push_back and used for this cell alone; a reference kept
            // longer could be invalidated when the vector grows.
            GlacierRecord& g = glacierList.records[static_cast<std::size_t>(found->second)];
            // A record carries a single subbasin, that of its first cell. A later cell of the same
            // code in another subbasin cannot be represented and ends the run with code 84.
            if (subbasin != g.subbasin) {
                *logger << "FATAL: \n\n=======================================\n" << "!!!! ERROR !!!! \n\n"
                        << "glacier " << code << " is located in more than one subbasin:\n"
                        << "First cell was found in subbasin " << g.subbasin << ",\n"
                        << "whereas the cell in row " << r << " and col " << c << " belongs to subbasin " << subbasin
                        << ".\nPlease make sure that each single glacier belongs to one specific subbasin only."
                        << "[end-entry]";
                throw 84;
            }
            const double z = elevation[r][c];
            // cellCount is still 0 at the first cell of a glacier, which sets both elevations from
            // that cell. The count must therefore be raised only after this test.
            if (g.cellCount == 0) {
                g.lowestElevation = g.highestElevation = z;
            } else if (firnTotal.grid[r][c] == 0.0) {
                g.lowestElevation = std::min(g.lowestElevation, z);
                g.highestElevation = std::max(g.highestElevation, z);
            }
            g.cellCount += 1;
            // Only the glacierized part of the cell counts, and the sum is divided by a million: a
            // cell size of 100 and a share of 0.5 add 0.005.
            g.area += cellsize * cellsize * snow::glacierShare(glacierGrid[r][c]) / 1000000.0;
            g.addToBox(r, c);
        }
    }
    // Runs as a second loop, because area, box and elevations of a glacier are complete only after
    // the last cell of the grid has been visited.
    for (GlacierRecord& g : glacierList.records) g.setInitialGeometry();
}
