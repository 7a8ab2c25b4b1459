// "[SpinUp]" and the hydrologic response units of the configuration.

#include "config/spin_up.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/defaultini.h"
#include "framework/string_utils.h"
#include "shell/log/logger.h"

namespace {

// A class grid of "[SpinUp]".
struct ClassGrid {
    std::string identifier;
    // Finite and greater than zero once an entry is in the list, because the reading loop refuses
    // other widths before the division that uses them.
    double classWidth = 0.0;
    bool squareRoot = false;
    // Borrowed from the grid registry entry and not freed here; checked for null before the entry
    // joins the list.
    double** grid = nullptr;
};

// The units made so far: the list (position 0 the placeholder) and the
// lookup from label to unit number.
class UnitCollector {
public:
    explicit UnitCollector(std::vector<HRUDefinition>& list) : list_(list) {}
    // The number of the unit of label; a new label makes a new unit first met at (row, col).
    int unitOf(const std::string& label, int row, int col, bool& isNew) {
        // The lookup decides whether the label is known, so isNew is set on both paths and row and
        // col matter only for a label's first cell.
        const auto found = lookup_.find(label);
        isNew = found == lookup_.end();
        if (!isNew) return found->second;
        // The list size before the append is the position the new unit will get, so number and
        // position agree. With the placeholder alone in the list the first unit becomes 1. This
        // holds only while nothing else adds to or removes from the list.
        const int number = static_cast<int>(list_.size());
        list_.push_back(HRUDefinition{number, label, row, col, 0});
        lookup_.emplace(label, number);
        return number;
    }

private:
    // A reference to the caller's list, which must outlive the collector.
    std::vector<HRUDefinition>& list_;
    std::unordered_map<std::string, int> lookup_;
};

}  // namespace

double hruClassOf(double value, double classWidth, bool squareRootSpacing) {
    // The magnitude keeps the root defined for negative values, so -9 and 9 share a class. With
    // width 2, a value of 20 gives 4.47 / 2 = 2.24 and thus class 2. Without the root, -50 at
    // width 100 gives class -1, since floor rounds downwards.
    const double x = squareRootSpacing ? std::sqrt(std::fabs(value)) : value;
    return std::floor(x / classWidth);
}

std::string hruClassLabel(double hruClass) {
    char text[64];
    // Class 3 becomes 0003' and class 12 becomes 0012'. A minus sign counts towards the width of
    // four, so class -1 becomes -001'. The closing mark keeps neighbouring classes apart when the
    // parts are joined.
    std::snprintf(text, sizeof text, "%04.0lf'", hruClass);
    return text;
}

std::string hruValueLabel(double value) {
    char text[64];
    // The value is rounded, not cut off, so cells holding 2.0 and 2.4 both get the label 2 and
    // fall into one unit.
    std::snprintf(text, sizeof text, "%0.lf", value);
    return text;
}

void defaultini::readSpinUpAndCreateHRUs(int& spinUpSwitch, int& doTemperaturePreSpinUp, int& repeatCnt,
                                         std::vector<HRUDefinition>& hruList) {
    *logger << "DEBUG: Creating HRUs" << "[end-entry]";
    hruList.clear();
    // The placeholder must be in place before the first unit is made, because the collector
    // numbers units by the list size.
    hruList.push_back(HRUDefinition{});
    UnitCollector units(hruList);
    processRank = 0;
    processCount = 1;
    spinUpSwitch = 0;
    doTemperaturePreSpinUp = 0;
    repeatCnt = 0;

    if (!openControlFile()) {
        *logger << "FATAL: Error opening " << controlFileName << controlFileOpenFailure() << "[end-entry]";
        throw 28;
    }
    // A missing section is no error: the switch stays 0 and the list holds just the placeholder.
    // The same list results when the section is there but its switch is 0.
    if (!findSection("[SpinUp]", false)) {
        closeControlFile();
        return;
    }
    const auto readInt = [&](int& value, const char* label) {
        if (!valueFollows<int>(controlFile)) controlFileError(label, "");
        readValue(controlFile, value, label);
    };
    // The values are read by position, so these calls must follow the order of the section; the
    // labels serve only the error messages.
    readInt(spinUpSwitch, "SpinUp-switch not found");
    if (spinUpSwitch == 0) {
        closeControlFile();
        return;
    }
    int numGrids = 0;
    readInt(doTemperaturePreSpinUp, "doTemperaturePreSpinUp not found");
    readInt(repeatCnt, "repeatCnt not found");
    readInt(numGrids, "numGrids not found");

    if (numGrids == 0) {
        closeControlFile();
        const int position = findGrid("HydrologicResponseUnits", false);
        if (position < 1) {
            *logger << "FATAL: standard grid with identifier " << "HydrologicResponseUnits"
                    << " not found (Hydrologic Respond Units, HRU; used for SpinUp mode)" << "[end-entry]";
            throw 1030;
        }
        hruGridPosition = position;
        double** hru = (*gridRegistry)[position].grid;
        const int masterPosition = takeFreeEntry(
            "FATAL: when trying to create HRUMaster grid: no free grid found in memory (max position ");
        double** master = makeOwnedGrid();
        // The loop below visits only the cells inside the column ranges, so the cells outside them
        // get their nodata value here.
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) master[r][c] = nodata_value;
        masterHruGridPosition =
            registerMadeGrid(masterPosition, "MasterHydrologicResponseUnits", master, "MasterHydrologicResponseUnits");
        for (int r = firstRow; r <= lastRow; ++r) {
            const ColumnRange range = columnRanges[static_cast<std::size_t>(r)];
            for (int c = range.first; c <= range.last; ++c) {
                master[r][c] = nodata_value;
                bool isNew = false;
                // The old cell value must be turned into its label before the unit number
                // overwrites it in the same grid below.
                const int number = units.unitOf(hruValueLabel(hru[r][c]), r, c, isNew);
                // Only the first cell of a unit carries the number in the master grid; its other
                // cells stay nodata.
                if (isNew) master[r][c] = number;
                hru[r][c] = number;
            }
        }
        if (processRank == 0) {
            // The renumbered grid goes to the output directory, never over
            // the file it was read from.
            const GridRegistryEntry& e = (*gridRegistry)[position];
            std::string output = std::filesystem::path(e.fileName).filename().string();
            std::string outputPath = output;
            prefixRelativePath(outputDirectory, outputPath);
            std::string inputPath = e.inputFileName;
            prefixRelativePath(inputDirectory, inputPath);
            // With an error code weakly_canonical returns an empty path instead of throwing. If
            // both paths fail they compare equal, and the other output name is chosen.
            std::error_code ignored;
            if (std::filesystem::weakly_canonical(outputPath, ignored) ==
                std::filesystem::weakly_canonical(inputPath, ignored))
                output = "All_HydrologicResponseUnits";
            writeGrid(output, hru, writeAsciiGrids, writeDoubleGrids, writeNetcdfGrids);
            writeGrid("MasterHydrologicResponseUnits", master, writeAsciiGrids, writeDoubleGrids, writeNetcdfGrids);
        }
        return;
    }

    std::vector<ClassGrid> classGrids;
    for (int g = 1; g <= numGrids; ++g) {
        ClassGrid cg;
        std::string spacing;
        if (!(controlFile >> cg.identifier >> cg.classWidth >> spacing)) {
            // A failed extraction leaves the stream in a state where further reads do nothing, so
            // it is reset before the error is reported.
            controlFile.clear();
            controlFileError(" error reading HRU defintions ", "");
        }
        std::string rest;
        // Drops whatever follows the spacing word, so trailing text is not taken for the
        // identifier of the next class grid.
        std::getline(controlFile, rest);
        // The negated comparison also catches NaN, which a plain test for zero or less would let
        // through.
        if (!(cg.classWidth > 0.0) || !std::isfinite(cg.classWidth)) {
            *logger << "FATAL: error in control file " << controlFileName << ", [SpinUp]: class width "
                    << cg.classWidth << " of grid " << cg.identifier << " is not a positive number" << "[end-entry]";
            throw 17;
        }
        // Any word without "sqrt" in it gives linear classes.
        cg.squareRoot = spacing.find("sqrt") != std::string::npos;
        const int position = requireOneOfThreeGrids(cg.identifier, "[" + cg.identifier + "]", cg.identifier);
        cg.grid = (*gridRegistry)[position].grid;
        if (!cg.grid) {
            *logger << "FATAL: the grid " << cg.identifier << " of [SpinUp] holds no values" << "[end-entry]";
            throw 33;
        }
        classGrids.push_back(std::move(cg));
    }

    const int hruPosition =
        takeFreeEntry("FATAL: when trying to create HRU grid: no free grid found in memory (max position ");
    double** hru = makeOwnedGrid();
    hruGridPosition = registerMadeGrid(hruPosition, "All_HydrologicResponseUnits", hru, "HydrologicResponseUnits");
    const int masterPosition =
        takeFreeEntry("FATAL: when trying to create HRU grid: no free grid found in memory (max position ");
    double** master = makeOwnedGrid();
    masterHruGridPosition =
        registerMadeGrid(masterPosition, "Master_HydrologicResponseUnits", master, "MasterHydrologicResponseUnits");
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) hru[r][c] = master[r][c] = nodata_value;

    // Rows and columns run upwards, which settles which cell of a unit is met first and so becomes
    // its master cell.
    for (int r = 1; r <= nrows; ++r) {
        const ColumnRange range = columnRanges[static_cast<std::size_t>(r)];
        for (int c = range.first; c <= range.last; ++c) {
            hru[r][c] = nodata_value;
            master[r][c] = nodata_value;
            std::string label;
            bool classified = false;
            for (const ClassGrid& cg : classGrids) {
                const double v = cg.grid[r][c];
                // The tests on zone and region do not depend on the class grid, so a cell outside
                // the zones or in another process's region stops at the first grid and stays
                // nodata.
                if (v == nodata_value || zoneGrid[r][c] == nodata_value ||
                    (mpiRegions && mpiRegions[r][c] != processRank))
                    break;
                classified = true;
                hru[r][c] = 0.0;
                const double hruClass = hruClassOf(v, cg.classWidth, cg.squareRoot);
                // Class 9999 still passes. A value of 2500 with linear width 0.25 gives 10000 and
                // ends the run.
                if (hruClass > 9999) {
                    *logger << "FATAL: Creating HRUs resulted in a re-classify result of " << hruClass << " for grid "
                            << cg.identifier << " at row=" << r << " and col=" << c
                            << ". Only 10'000 Classes are allowed for each grid. Choose a larger class width or use "
                               "lg2 spacing to reduce the amount of HRUs."
                            << "[end-entry]";
                    throw 1031;
                }
                // The parts follow the order of the grid lines in the section. Values 350 (width
                // 100, linear) and 150 (width 1, square root) give 0003'0012'.
                label += hruClassLabel(hruClass);
            }
            if (!classified) continue;
            bool isNew = false;
            const int number = units.unitOf(label, r, c, isNew);
            hru[r][c] = number;
            if (isNew) master[r][c] = number;
        }
    }
    closeControlFile();
    if (processRank == 0) {
        writeInternalGrid(hruGridPosition);
        writeInternalGrid(masterHruGridPosition);
    }
}
