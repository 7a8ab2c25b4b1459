/*
 * Builds the common part of a sub-model from the run's settings and its control-file section,
 * reports its progress and turns zone grids into zone tables. The constructor sets the registry
 * before it looks up grids, then reads the on/off flag and the step; an active module's control
 * file stays open for the derived constructor. Flag, step and data time shift later decide in
 * setMeteoTime which steps are logged. Both rankZones forms find the soil model's zones and pass
 * through one template that visits the cells twice. Failures are thrown as ints whether or not a
 * logger is there to record them.
 */
#include "framework/teilmodellklasse.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <string>

#include "shell/log/logger.h"

namespace {

// Longest module name kept.
constexpr std::size_t maxModuleNameLength = 100;
// Longest label and text of a progress line.
constexpr std::size_t maxProgressTextLength = 207;

// The step of the section versus min_to_int_end: the message of error 63.
[[noreturn]] void stepShorterThanDataShift(Logger* log, double timeStep, const std::string& module,
                                           double minToIntEnd) {
    if (log)
        *log << "FATAL: " << "\n-------- error --------\n\n"
             << "the time step " << timeStep << " minutes as given in the section for the module " << module << " \n"
             << "is shorter than the parameter min_to_int_end with " << minToIntEnd << " minutes\n"
             << "from the [program_output]-section which gives the shift from \n"
             << "the hour entry of meteo-data to the time step end\n"
             << "this parameter (the 4-th in the section [program_output])\n"
             << "should be set to 0 if the hour markes the end of the time step\n"
             << "e.g. like in \"1984 01 01 24\" for daily time steps -> parameter set to 0\n"
             << "and it should set to the variable $time, if the hour marks the time step start\n"
             << "e.g. like in \"1984 01 01 00\" for daily time steps -> parameter set to 1440 or $time\n"
             << "\n-------- error --------" << "[end-entry]";
    throw 63;
}

}  // namespace

// The members in the initializer list are set even when the body returns at once for lack of zone
// positions; the module then keeps active at 0 and reads nothing from the control file.
teilmodellklasse::teilmodellklasse(const SubModelSettings& s, const SubModelSection& section)
    : modelobject(s.logger, s.controlFileName, s.writeAsciiGrids, s.writeDoubleGrids, s.writeNetcdfGrids,
                  s.inputDirectory, s.outputDirectory),
      routingOnly(s.routingOnly),
      subStepCount(section.subStepCount),
      regionCellCounts(s.regionCellCounts),
      spinUp(s.spinUp),
      responseUnits(s.responseUnits) {
    if (!s.zonePositionByCode) return;

    outputInterval = s.outputInterval;
    dataTimeShiftMinutes = s.minToIntEnd;
    dataTimeShiftHours = s.minToIntEnd / 60.0;
    listedZones = s.listedZones;
    // Element 0 is a count, not a zone: a list of 4 elements gets 3 there. The list is shared by
    // the modules, and writing the count again changes nothing.
    if (listedZones && !listedZones->empty()) (*listedZones)[0] = static_cast<int>(listedZones->size()) - 1;
    gridRegistry = s.registry;
    domainGrid = gridRegistry ? (*gridRegistry)[1].grid : nullptr;
    zonePositionByCode = s.zonePositionByCode;
    zoneTable = s.zoneTable;
    rowColumnRange = s.rowColumnRange;
    zoneCount = s.zoneCount;
    largestZoneCode = s.largestZoneCode;
    ncols = s.ncols;
    nrows = s.nrows;
    firstRow = s.firstRow;
    lastRow = s.lastRow;
    xllcorner = s.xllcorner;
    yllcorner = s.yllcorner;
    cellsize = s.cellsize;
    nodata_value = s.nodata;
    setEndDate(s.endYear, s.endMonth, s.endDay, s.endHour, s.endMinute);
    localTimeShift = s.localTimeShift;
    landUseTable = s.landUseTable;
    soilTable = s.soilTable;
    multiLayerLandUseTable = s.multiLayerLandUseTable;

    if (gridRegistry) {
        const int weightIndex = findGrid("RelCellArea", false);
        relCellArea = weightIndex > 0 ? (*gridRegistry)[weightIndex].grid : nullptr;
    }

    latitude = s.latitude;
    longitude = s.longitude;
    timeZoneMeridian = s.referenceMeridian;

    // The cut name also forms the section header below, so a longer name is looked up by its first
    // 100 characters.
    name = section.name.substr(0, maxModuleNameLength);
    if (logger) *logger << "DEBUG: initializing module " << name << "[end-entry]";

    if (!openControlFile()) {
        if (logger) *logger << "FATAL: error opening " << controlFileName << controlFileOpenFailure() << "[end-entry]";
        throw 28;
    }
    const std::string header = "[" + name + "]";
    if (!findSection(header, section.required)) {
        // An optional section that is missing leaves the module off; the run goes on.
        if (logger)
            *logger << "WARNING: error in control file, " << header << "; " << "(EOF)" << "not found!"
                    << "[end-entry]";
        active = 0;
        return;
    }
    // The order is that of the section: flag first, then step. The step is read for an inactive
    // module too, because the comparison with the data time shift below applies to it as well.
    readValue(controlFile, active, "flow control parameter for ");
    readValue(controlFile, timeStep, "time interval for ");

    // An active module divides by its step: a step that is not positive
    // cannot be run.
    if (active != 0 && !(timeStep > 0.0)) {
        if (logger)
            *logger << "FATAL: error in control file " << controlFileName << ", " << header << ": the time step "
                    << timeStep << " minutes is not positive" << "[end-entry]";
        throw 17;
    }
    timeStepMinutes = static_cast<int>(timeStep);
    dataTimeShiftHours = s.minToIntEnd / 60.0;
    // Compared in hours, with a tolerance of 1e-5 so that equal values pass despite rounding. A
    // shift of 1440 minutes with a step of 1440 gives 24 > 24.00001, which is false; with a step
    // of 60 it gives 24 > 1.00001 and ends in error 63.
    if (s.minToIntEnd / 60.0 > timeStep / 60.0 + 1e-5) stepShorterThanDataShift(logger, timeStep, name, s.minToIntEnd);
    stepsPerDay = 1440.0 / timeStep;

    // Only an inactive module closes the file here. An active one leaves it standing after the
    // time step, where the derived constructor goes on reading.
    if (active == 0) {
        controlFile.close();
        if (controlFile.fail()) {
            if (logger) *logger << "FATAL: error closing " << controlFileName << "[end-entry]";
            throw 11;
        }
    }
}

void teilmodellklasse::reportFloatingPointError(int i1, int i2, int i3, int i4, double a1, double a2, double a3,
                                                double a4, double a5) {
    // The flag moves on even without a logger: 1 becomes 2 after the report, and the next call
    // turns 2 into 0 unless the handler has set 1 again.
    if (fpeFlag == 1) {
        if (logger)
            *logger << "INFO: fpe in i1: " << i1 << ", i2: " << i2 << ", i3: " << i3 << ", i4: " << i4
                    << "\na1: " << a1 << " a2: " << a2 << " a3: " << a3 << " a4: " << a4 << " a5: " << a5 << " "
                    << "[end-entry]";
        fpeFlag = 2;
    } else {
        fpeFlag = 0;
    }
}

void teilmodellklasse::setMeteoTime(int minute, int hour, int day, int month, int year, const char* label,
                                    const char* text) {
    if (active == 0) return;
    // The date is stored ahead of the parallel-region and interval tests, so it is current for
    // steps that log nothing as well.
    stepMinute = minute;
    stepHour = hour;
    stepDay = day;
    stepMonth = month;
    stepYear = year;

    const std::string shownLabel = std::string(label ? label : name.c_str()).substr(0, maxProgressTextLength);
    const std::string shownText = std::string(text ? text : "").substr(0, maxProgressTextLength);

    if (omp_in_parallel()) return;

    // An interval of 0 or less would divide by zero; such a run logs every step.
    const int interval = outputInterval >= 1 ? outputInterval : 1;
    const double shift = dataTimeShiftHours;
    const bool shortStep = timeStep > 0.0 && timeStep < 60.0;
    bool due = false;
    if (interval == 1) {
        due = true;
    } else if (shortStep) {
        // Sub-hourly steps are tested in minutes, with the shift added to the data time. With
        // interval 2, a shift of 0.5 hours and the time 3:30, g is 180 + 60 = 240, a multiple of
        // 120, so the line is due. Hour 0 is left out here, though an interval of 1 logs it.
        const long g = static_cast<long>(hour) * 60 + static_cast<long>(std::trunc(shift * 60.0 + minute));
        due = g % (60L * interval) == 0 && hour != 0;
    } else {
        // Longer steps ignore the minute and the fraction of the shift: a shift of 1.5 hours
        // counts as 1, so with interval 6 the data hour 5 gives 6 and is due.
        due = (static_cast<long>(std::trunc(shift)) + hour) % interval == 0;
    }
    if (!due || !logger) return;

    // The label right-aligned in a field of 20 characters.
    std::ostringstream field;
    // The width only pads; a label longer than 20 characters is shown in full and moves the date
    // to the right.
    field << std::setw(20) << shownLabel;
    *logger << field.str() << " " << day << "." << month << "." << year << " " << hour;
    if (shortStep)
        *logger << ":" << minute << " h ";
    else
        *logger << ". h ";
    *logger << "(time of meteo data)" << shownText << "[end-entry]";
}

double** teilmodellklasse::require(std::string_view name) const { return (*gridRegistry)[requireGrid(name)].grid; }

double** teilmodellklasse::optional(std::string_view name) const {
    const int index = findGrid(name, false);
    // Registry index 0 stands for "not found", so only a positive index may be used to reach an
    // entry.
    return index > 0 ? (*gridRegistry)[index].grid : nullptr;
}

bool teilmodellklasse::openLakeSection(std::string_view section, const char* infoEnd) {
    // The grid is tested before the file is opened, so a module without lakes leaves the control
    // file as it was. On true, the file stays open for the caller to read the section's values.
    if (findGrid("lake_codes", false) == 0) {
        if (logger) {
            *logger << "INFO: no LAKE-grid was found in " << name << "\n"
                    << "Lake modelling is switched off for " << name << infoEnd << "[end-entry]";
        }
        return false;
    }
    if (!openControlFile()) {
        if (logger) *logger << "FATAL: error opening " << controlFileName << controlFileOpenFailure() << "[end-entry]";
        throw 28;
    }
    findSection(section, true);
    return true;
}

ZoneRanking teilmodellklasse::rankZones(double**& zoneGrid) {
    // Cleared first, so that the caller holds null and no old grid if requireGrid throws.
    zoneGrid = nullptr;
    const int index = requireGrid("zonegrid_soilmodel");
    const GridRegistryEntry& entry = (*gridRegistry)[index];
    zoneGrid = entry.grid;
    // Processes other than rank 0 receive the grid but an empty ranking with zoneCount 0; a caller
    // that needs the table there has to get it from elsewhere.
    if (processRank != 0) return {};
    if (logger) *logger << "ranking zones from " << entry.fileName << " for " << name << "[end-entry]";
    static const RowColumnRange noRanges;
    return rankZoneGrid(logger, zoneGrid, nrows, rowColumnRange ? *rowColumnRange : noRanges, nodata_value,
                        relCellArea, cellsize, entry.fileName, name);
}

ZoneRanking teilmodellklasse::rankZones(RegisteredGridReader& zones) {
    zones = RegisteredGridReader();
    // A lookup through requireGrid or findGrid is avoided here so that a grid kept as codes is not
    // made just to be ranked.
    const int index = gridRegistry ? gridRegistry->findWithoutMaking("zonegrid_soilmodel") : 0;
    if (index == 0) {
        // Not registered (33), or registered without a grid: no zone, as
        // in the grid's form.
        double** none = nullptr;
        return rankZones(none);
    }
    zones = gridRegistry->reader("zonegrid_soilmodel");
    const GridRegistryEntry& entry = (*gridRegistry)[index];
    if (processRank != 0) return {};
    if (logger) *logger << "ranking zones from " << entry.fileName << " for " << name << "[end-entry]";
    static const RowColumnRange noRanges;
    return rankZoneGrid(logger, zones, nrows, rowColumnRange ? *rowColumnRange : noRanges, nodata_value, relCellArea,
                        cellsize, entry.fileName, name);
}

namespace {

// The ranking over the cells hasRow(r) and cell(r, c) give.
template <typename HasRow, typename Cell>
ZoneRanking rankZoneCells(Logger* log, HasRow&& hasRow, Cell&& cell, int nrows, const RowColumnRange& ranges,
                          double nodata, const double* const* weightGrid, double cellsize, std::string_view fileName,
                          std::string_view moduleName) {
    const std::string file(fileName);
    // Rounds halves up: 2.5 gives 3, -0.4 gives 0 and -0.6 gives -1. The result stays a double so
    // that its range can be tested before it is turned into an int.
    auto zoneCode = [](double value) { return std::floor(value + 0.5); };
    // Both passes go through this one visitor and so see the same cells with the same codes; the
    // second pass relies on this when it looks up a code without testing it again.
    auto forEachZoneCell = [&](auto&& visit) {
        // Element 0 of the ranges is unused, so a list of n + 1 elements covers rows 1..n. An
        // empty list gives -1: no row is visited and the ranking ends with error 7.
        const int lastRangeRow = std::min(nrows, static_cast<int>(ranges.size()) - 1);
        for (int r = 1; r <= lastRangeRow; ++r) {
            if (!hasRow(r)) continue;
            const ColumnRange range = ranges[static_cast<std::size_t>(r)];
            for (int c = range.first; c <= range.last; ++c) {
                const double v = cell(r, c);
                if (v != nodata) visit(r, c, zoneCode(v));
            }
        }
    };

    // First pass: the distinct codes, each at its own position.
    std::vector<int> positionOfCode(maxZoneCode + 1, 0);
    std::vector<int> codes;  // in the order first seen
    int largest = 0;
    forEachZoneCell([&](int, int, double code) {
        // Written as a negated test so that a NaN cell, which compares false with everything, is
        // refused too. It has to come before the cast, which is undefined for a value outside the
        // range of int.
        if (!(code >= 0.0 && code <= maxZoneCode)) {
            if (log)
                *log << "FATAL: wrong zone index in " << file << "!\n Zones have to range from 0 to " << maxZoneCode
                     << "!" << "[end-entry]";
            throw 3;
        }
        const int k = static_cast<int>(code);
        // Positions start at 1, so 0 means "not seen yet" and a repeated code leaves here.
        if (positionOfCode[static_cast<std::size_t>(k)] != 0) return;
        // Tested before the code is added: the 16000th distinct code is still taken, the next one
        // throws.
        if (static_cast<int>(codes.size()) >= maxZoneCodesWhileRanking) {
            if (log)
                *log << "FATAL: too much zones in " << file << ", (max. " << maxZoneCodesWhileRanking << "!)"
                     << "[end-entry]";
            throw 4;
        }
        codes.push_back(k);
        // This position follows the order of discovery and serves only as the mark for a seen
        // code; the lasting positions are given after the sort.
        positionOfCode[static_cast<std::size_t>(k)] = static_cast<int>(codes.size());
        largest = std::max(largest, k);
    });

    // Ascending codes; every code is distinct, so the order is unique.
    std::sort(codes.begin(), codes.end());
    const int n = static_cast<int>(codes.size());

    ZoneRanking result;
    result.zones.assign(static_cast<std::size_t>(n) + 1, ZoneRecord{});
    result.zones[0].field = {0.0, 0.0, 1.0, 1.0, 0.0};
    // Codes seen as 7, 2, 5 are sorted to 2, 5, 7: the table gets 8 elements, with 1 at code 2, 2
    // at code 5, 3 at code 7 and 0 at the others.
    result.codeToIndex.assign(static_cast<std::size_t>(largest) + 1, 0);
    for (int i = 1; i <= n; ++i) {
        const int code = codes[static_cast<std::size_t>(i - 1)];
        result.zones[static_cast<std::size_t>(i)][ZoneRecord::code] = code;
        result.codeToIndex[static_cast<std::size_t>(code)] = i;
    }

    // Second pass: cell counts and weights.
    forEachZoneCell([&](int r, int c, double code) {
        ZoneRecord& zone = result.zones[static_cast<std::size_t>(result.codeToIndex[static_cast<std::size_t>(code)])];
        // Without a weight grid each cell weighs 1, so the weight sum equals the cell count.
        const double weight = weightGrid ? weightGrid[r][c] : 1.0;
        zone[1] += 1.0;
        zone[0] += weight;
        zone[4] += weight;
    });

    double total = 0.0;
    for (int i = 1; i <= n; ++i) total += result.zones[static_cast<std::size_t>(i)][0];
    // Has to stand before the shares are formed, since they divide by the total. A weight grid
    // that sums to 0 ends here as well, even when zones were found.
    if (n < 1 || total == 0.0) {
        if (log) *log << "FATAL: all cells in " << file << " are NODATA!" << "[end-entry]";
        throw 7;
    }
    // Weights of 30 and 10 give shares of 0.75 and 0.25.
    for (int i = 1; i <= n; ++i) result.zones[static_cast<std::size_t>(i)][3] = result.zones[static_cast<std::size_t>(i)][0] / total;
    // Replaces the starting value of record 0 by the area: a total weight of 40 with cells of 100
    // m gives 100 * 40 * 100 / 1000000 = 0.4 km2.
    result.zones[0][3] = cellsize * total * cellsize / 1000000.0;
    // This limit is lower than the one of the first pass: 12000 distinct codes are collected and
    // ranked without an error, and refused only here.
    if (n > maxRankedZones) {
        if (log)
            *log << "FATAL: too much subbasins (" << n << ") in " << std::string(moduleName) << " (max. "
                 << maxRankedZones << "). Ende!" << "[end-entry]";
        throw 4;
    }
    result.zoneCount = n;
    result.largestCode = largest;
    return result;
}

}  // namespace

// A null grid or a null row counts as having no cells, so a null grid ends in error 7 instead of
// being read.
ZoneRanking rankZoneGrid(Logger* log, const double* const* zoneGrid, int nrows, const RowColumnRange& ranges,
                         double nodata, const double* const* weightGrid, double cellsize, std::string_view fileName,
                         std::string_view moduleName) {
    return rankZoneCells(
        log, [zoneGrid](int r) { return zoneGrid && zoneGrid[r]; }, [zoneGrid](int r, int c) { return zoneGrid[r][c]; },
        nrows, ranges, nodata, weightGrid, cellsize, fileName, moduleName);
}

// The reader is tested as a whole, not row by row: an empty one skips every row and ends in error
// 7.
ZoneRanking rankZoneGrid(Logger* log, const RegisteredGridReader& zones, int nrows, const RowColumnRange& ranges,
                         double nodata, const double* const* weightGrid, double cellsize, std::string_view fileName,
                         std::string_view moduleName) {
    return rankZoneCells(
        log, [&zones](int) { return static_cast<bool>(zones); }, [&zones](int r, int c) { return zones(r, c); },
        nrows, ranges, nodata, weightGrid, cellsize, fileName, moduleName);
}
