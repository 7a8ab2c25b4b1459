// The cell loop of one interpolation step and the treatment of its results.

#include "meteo/interpolation_step.h"

#include <omp.h>

#include "framework/parallel_loops.h"
#include "shell/log/logger.h"

// Computes one time step of a gridded station interpolation, row by row in parallel, and prepares
// the scenario values that can alter it. Control runs from interpolateCells, which masks each
// cell, to cellValue, which picks the raw value by method number, and back for limits, scenario
// and scaling grid. The result grid is input as well as output: methods 7, 8 and 9 read what it
// holds on entry. Column 15 of the scenario table links the day blending to the cell loop, so
// updateScenarioDay has to run for the day before the loop looks up the nearest point.
double scenarioDayValue(const std::array<double, 16>& point, int day, int month,
                        const std::array<int, 13>& monthLength) {
    // Months sit two columns further on, so January is column 3. The wrap covers one step either
    // way: month 0 reads December in column 14, month 13 reads January.
    const auto value = [&](int m) {
        if (m < 1) m += 12;
        if (m > 12) m -= 12;
        return point[static_cast<std::size_t>(m) + 2];
    };
    const auto length = [&](int m) {
        if (m < 1) m += 12;
        if (m > 12) m -= 12;
        return static_cast<double>(monthLength[static_cast<std::size_t>(m)]);
    };
    const double d = day;
    // Both weights add up to 1 and are counted in days of the month in which the blend interval
    // starts, here the previous one. On day 1 after a 31-day month the month's own value weighs
    // 16/31 and the previous month's 15/31.
    if (day <= 15) {
        const double p = length(month - 1);
        return ((d - 16.0 + p) / p) * value(month) + ((16.0 - d) / p) * value(month - 1);
    }
    // From the 16th the interval starts in the current month, so its own length divides. On day 31
    // of 31 the weights are 15/31 for this month and 16/31 for the next.
    const double l = length(month);
    return ((l - d + 15.0) / l) * value(month) + ((d - 15.0) / l) * value(month + 1);
}

void updateScenarioDay(ScenarioTable& table, int day, int month, const std::array<int, 13>& monthLength) {
    // A month outside 1 to 12 leaves column 15 as it was, which also keeps the single-step wrap of
    // the month index within the array.
    if (month < 1 || month > 12) return;
    for (std::size_t i = 1; i < table.size(); ++i) table[i][15] = scenarioDayValue(table[i], day, month, monthLength);
}

double nearestScenarioValue(const ScenarioTable& table, double x, double y) {
    // Squared distances suffice for ranking and save the root. The start value is also a reach: a
    // point whose squared distance exceeds 1e15 is never taken.
    double best = 1e15;
    double result = 0.0;
    for (std::size_t i = 1; i < table.size(); ++i) {
        const double dx = table[i][1] - x;
        const double dy = table[i][2] - y;
        const double d2 = dx * dx + dy * dy;
        if (d2 <= best) {
            best = d2;
            result = table[i][15];
        }
    }
    return result;
}

bool progressLineDue(int outputIntervalHours, double dataTimeShiftHours, int minute, int hour) {
    if (outputIntervalHours == 1) return true;
    // Returning here keeps zero and negative intervals away from the modulo below, where zero
    // would divide by zero.
    if (outputIntervalHours <= 0) return false;
    // The shift is in hours and may be fractional, so it is turned into minutes before the cast.
    // With a 6-hour interval, a shift of 0.5 and the time 5:30, this gives 30 + 30 + 300 = 360,
    // and the line is due.
    const int minutes = static_cast<int>(dataTimeShiftHours * 60.0 + minute) + hour * 60;
    return minutes % (outputIntervalHours * 60) == 0 && hour != 0;
}

namespace {

// The value of one unmasked cell before the final treatment; false when the
// cell keeps its previous value untouched.
bool cellValue(const CellLoopInputs& in, int r, int c, double commonValue, bool haveCommon, bool regressionValid,
               double* work, double** result, double& value) {
    // Station values and method results below this negative bound stand for "no value".
    const double bound = -in.stations.nodataBound;
    const auto lapse = [&] {
        return nearestStationWithLapseRate(in.stations, in.coords.x(r, c), in.coords.y(r, c), in.elevation[r][c],
                                           in.lapseRate, in.inversionHeight, in.upperLapseRate, in.pType);
    };
    const auto idw = [&] {
        return in.anisotropyRatio >= 1.0 ? idwValue(in.stations, in.idw, in.cells.x(r, c), in.cells.y(r, c), work)
                                         : idwValueAnisotropic(in.rotatedStations, in.idw, in.anisotropyRatio,
                                                               in.cells.x(r, c), in.cells.y(r, c), work);
    };
    const auto regression = [&] {
        return regressionValue(*in.regression, in.stations.nodataBound, in.nodata, in.coords.x(r, c), in.coords.y(r, c),
                               in.elevation[r][c]);
    };
    // Tested ahead of the equal-values shortcut, so these methods follow the elevation profile
    // even when all stations agree. Without a usable profile the cell is left alone.
    if (in.method == 2 || in.method == 10) {
        if (!regressionValid) return false;
        value = regression();
        return true;
    }
    // With equal station values the costly weighting would only return that same value. Method 12
    // still needs its elevation correction, and method 9 takes nothing from the stations.
    if (in.method != 9 && in.allValuesEqual) {
        if (!haveCommon) return false;
        value = in.method == 12 ? lapse() : commonValue;
        return true;
    }
    switch (in.method) {
        case 1:
            value = in.anisotropyRatio >= 1.0
                        ? idwValue(in.stations, in.idw, in.cells.x(r, c), in.cells.y(r, c), work)
                        : idwValueAnisotropic(in.rotatedStations, in.idw, in.anisotropyRatio, in.cells.x(r, c),
                                              in.cells.y(r, c), work);
            // Rows run on several threads, so the critical section keeps one warning from being
            // mixed into another. It is unnamed, as is the one for methods 3 and 11, so both share
            // one lock.
            if (in.noStationWarning && value < bound && in.log) {
#pragma omp critical
                {
                    *in.log << "WARNING:  at x=" << in.cells.x(r, c) << ", y=" << in.cells.y(r, c) << " "
                            << "no station within the specified search radius!" << "[end-entry]";
                }
            }
            return true;
        case 3:
        case 11: {
            const double d = idw();
            if (in.noStationWarning && d < bound && in.log) {
#pragma omp critical
                {
                    *in.log << "WARNING: at x=" << in.cells.x(r, c) << ", y=" << in.cells.y(r, c) << " "
                            << "no station within the specified search radius!" << "[end-entry]";
                }
            }
            if (!regressionValid) {
                value = d;
                return true;
            }
            const double reg = regression();
            // Where no station is in reach the regression stands alone, otherwise both are
            // blended. With a fraction of 0.25, a regression of 10 and a distance value of 14, the
            // cell gets 7.5 + 3.5 = 11.
            value = d < bound ? reg : (1.0 - in.idwFraction) * reg + in.idwFraction * d;
            return true;
        }
        case 4:
            value = nearestStationValue(in.stations, in.coords.x(r, c), in.coords.y(r, c), work);
            return true;
        case 12:
            value = lapse();
            return true;
        case 5:
        case 6: {
            const MeshCorners corners = in.lookupStations->at(r, c);
            value = bilinearValue(corners, in.rotatedStations, in.idw, in.anisotropyRatio, in.cells.x(r, c),
                                  in.cells.y(r, c), work);
            // The second station set supplies a gradient per unit of elevation, added to the first
            // as an intercept. The same mesh corners serve both sets.
            if (in.method == 6)
                value += bilinearValue(corners, in.secondRotatedStations, in.idw, in.anisotropyRatio,
                                       in.cells.x(r, c), in.cells.y(r, c), work) *
                         in.elevation[r][c];
            return true;
        }
        case 7:  // the spline value, where the splines reach
            value = result[r][c] == in.nodata ? idw() : result[r][c];
            return true;
        case 8:
            // Both splines are needed for the sum; if either is missing, inverse distance over the
            // first station set replaces it, without an elevation term.
            value = result[r][c] == in.nodata || in.secondSplineGrid[r][c] == in.nodata
                        ? idw()
                        : result[r][c] + in.secondSplineGrid[r][c] * in.elevation[r][c];
            return true;
        default:  // 9: the grid read for the step
            value = result[r][c];
            return true;
    }
}

}  // namespace

void interpolateCells(const CellLoopInputs& in, double** result) {
    // The common value when all usable values are equal: the first usable one.
    double commonValue = 0.0;
    bool haveCommon = false;
    // Stations count from 1. If none is usable, haveCommon stays false and the equal-values
    // shortcut leaves the cells unchanged.
    for (int i = 1; i <= in.stations.count; ++i)
        if (!(in.stations.values[i] < -in.stations.nodataBound)) {
            commonValue = in.stations.values[i];
            haveCommon = true;
            break;
        }
    const double g = in.nodata;
    // The profile of the step is usable when its lowest intercept is.
    const bool regressionValid =
        in.regression && !(in.regression->intercepts[1] < -in.stations.nodataBound);
#pragma omp parallel for schedule(dynamic, 1) \
    if (countedFork(parallelPays(cellCount(in.firstRow, in.lastRow, in.ncols), in.stations.count)))
    for (int r = in.firstRow; r <= in.lastRow; ++r) {
        // Scratch space for the distance methods, created inside the loop so that no two threads
        // share it; the extra element allows for station indices from 1.
        std::vector<double> work(static_cast<std::size_t>(in.stations.count) + 1, 0.0);
        double* row = result[r];
        for (int c = 1; c <= in.ncols; ++c) {
            if (in.zoneGrid[r][c] == g || !in.regions.contains(r, c) ||
                (in.masterUnits && in.masterUnits[r][c] == g)) {
                row[c] = g;
                continue;
            }
            double value = 0.0;
            // Skipping the rest matters here: a kept value must not be scaled or limited again.
            if (!cellValue(in, r, c, commonValue, haveCommon, regressionValid, work.data(), result, value)) continue;
            // Limits come before the scenario and the scaling grid, so those may carry a value
            // past them: 90 under an upper limit of 100 becomes 108 with a scenario factor of 1.2.
            value = in.limits.apply(value);
            if (in.szenUse == 1) {
                // Methods 5 and 6 take the scenario value from a grid, the others from the nearest
                // table point. Methods 1 and 6 add it, the rest multiply by it.
                const double s = (in.szenMeth == 5 || in.szenMeth == 6)
                                     ? (in.scenarioGrid ? in.scenarioGrid[r][c] : 0.0)
                                     : (in.scenarioTable ? nearestScenarioValue(*in.scenarioTable, in.coords.x(r, c),
                                                                                in.coords.y(r, c))
                                                         : 0.0);
                if (in.szenMeth == 1 || in.szenMeth == 6)
                    value += s;
                else
                    value *= s;
            }
            if (in.scalingGrid) value *= in.scalingGrid[r][c];
            row[c] = value;
        }
    }
}

// Only builds the text; logging it and stopping are left to the caller. Numbers are not padded, so
// five past seven reads 7:5.
std::string dateMismatchText(const std::string& name, int minute, int hour, int day, int month, int year,
                             int recordMinute, int recordHour, int recordDay, int recordMonth, int recordYear) {
    const std::string rule(77, '-');
    return "FATAL: " + rule + "\nerror in date columns of " + name +
           "\n\nfirst Meteo data set (this is the set from which data is get:\n" + std::to_string(day) + "." +
           std::to_string(month) + "." + std::to_string(year) + " " + std::to_string(hour) + ":" +
           std::to_string(minute) + " h\n\nbut in " + name + ":\n" + std::to_string(recordDay) + "." +
           std::to_string(recordMonth) + "." + std::to_string(recordYear) + " " + std::to_string(recordHour) + ":" +
           std::to_string(recordMinute) + " h\n\n" + rule + "\n";
}
