#pragma once
// One step of an interpolator: the per-cell loop over the process's rows,
// the final treatment every method shares (scaling, limits, scenario,
// scaling grid) and the scenario values of the day.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "config/process_regions.h"
#include "meteo/cell_points.h"
#include "meteo/distance_methods.h"
#include "meteo/elevation_regression.h"
#include "meteo/station_mesh.h"

class Logger;

// Result bounds: below lowerLimit a value becomes lowerReplacement, else
// above upperLimit upperReplacement; a value equal to a limit stays.
struct ResultLimits {
    double scalingFactor = 1.0;
    double lowerLimit = 0.0;
    double lowerReplacement = 0.0;
    double upperLimit = 0.0;
    double upperReplacement = 0.0;
    double apply(double value) const {
        value *= scalingFactor;
        if (value < lowerLimit)
            value = lowerReplacement;
        else if (value > upperLimit)
            value = upperReplacement;
        return value;
    }
};

using ScenarioTable = std::vector<std::array<double, 16>>;

// The value of the day for a scenario point (columns 3..14 the months
// January..December): the month's value blended with the previous month's
// up to the 15th and with the next month's from the 16th.  monthLength is
// indexed 1..12.
double scenarioDayValue(const std::array<double, 16>& point, int day, int month, const std::array<int, 13>& monthLength);
// Column 15 of every point (rows 1..n) for the day.
void updateScenarioDay(ScenarioTable& table, int day, int month, const std::array<int, 13>& monthLength);
// Column 15 of the point nearest to (x, y) (the later of equally near ones);
// 0 without points.
double nearestScenarioValue(const ScenarioTable& table, double x, double y);

// True when the progress line of a step is due: always with an output
// interval of 1 hour, else when the minute of the day shifted by the data
// time shift is a multiple of the interval and the hour is not 0.
bool progressLineDue(int outputIntervalHours, double dataTimeShiftHours, int minute, int hour);

// Everything the cell loop reads; grids are rows [row][col] of the model grid.
struct CellLoopInputs {
    int method = 1;
    int firstRow = 1;
    int lastRow = 0;
    int ncols = 0;
    double nodata = -9999.0;  // G
    // Mask: a cell is outside when its zone value is G, its region value is
    // not the process's, or masterUnits (when given) is G.
    double* const* zoneGrid = nullptr;
    ProcessRegionReader regions;
    double* const* masterUnits = nullptr;
    // Cell coordinates of the methods (rotated with anisotropy), unrotated
    // coordinates and elevation.
    CellPoints cells;
    CellPoints coords;
    double* const* elevation = nullptr;
    // Station file 0 at the current record, and its stations in the rotated frame.
    StationPoints stations;
    StationPoints rotatedStations;
    // Method 6: station file 1 in the rotated frame (same places as file 0).
    StationPoints secondRotatedStations;
    // Methods 5 and 6: the corners of every cell's mesh cell.
    const LookupGrid* lookupStations = nullptr;
    // Method 8: the spline grid of station file 1 (the result grid holds
    // that of file 0 for methods 7 and 8 when the loop starts).
    double* const* secondSplineGrid = nullptr;
    int allValuesEqual = 0;
    IdwParameters idw;
    double anisotropyRatio = 1.0;
    // Method 12.
    double lapseRate = 0.0;
    double inversionHeight = -9999.0;
    double upperLapseRate = -9999.0;
    bool pType = false;
    // Methods 2, 3, 10 and 11: the elevation profile of the step, and the
    // share of inverse distance of methods 3 and 11.
    const RegressionCoefficients* regression = nullptr;
    double idwFraction = 0.0;
    ResultLimits limits;
    int szenUse = 0;
    int szenMeth = 0;
    double* const* scenarioGrid = nullptr;
    const ScenarioTable* scenarioTable = nullptr;
    double* const* scalingGrid = nullptr;
    // Warnings about cells without a station in reach (methods 1, 3 and 11).
    bool noStationWarning = false;
    Logger* log = nullptr;
};

// Fills result for every cell of rows firstRow..lastRow, columns 1..ncols,
// in parallel over rows.  Every method 1 to 12.
void interpolateCells(const CellLoopInputs& in, double** result);

// The entry of a step date that differs from the record date (int 52).
std::string dateMismatchText(const std::string& name, int minute, int hour, int day, int month, int year,
                             int recordMinute, int recordHour, int recordDay, int recordMonth, int recordYear);
