/*
 * Tests the state of one soil column, dumps it to files when a value is out of bounds, and then
 * stops the run or repairs the column. keepColumnState and keepSnowState copy the cell's arrays
 * into a record, and checkCellState tests the current arrays and gives the first offending layer
 * of each kind. handleFailedChecks takes that result with a file name, as cellDumpName builds it,
 * and leads to the dump and the repair. The record has to be filled before the step changes the
 * arrays, because the text dump compares kept with current values and the temperature repair reads
 * its start temperatures from it.
 */
#include "soil/column/soil_dump.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <initializer_list>

#include "framework/file_errors.h"
#include "framework/replaced_file.h"
#include "shell/log/logger.h"

namespace {

// Bounds of the checks.
constexpr double baseflowLimit = 10.0;
// Water may exceed saturation by this much before it counts as an offence. The check and the
// repair share the value, so a layer the check accepts is not cut back.
constexpr double thetaTolerance = 0.001;
// Values at or below this mark a layer without data. It lies just above the nodata default of
// -9999, so no exact comparison of doubles is needed.
constexpr double emptyLayer = -9998.9;
constexpr double temperatureLimit = 70.0;
constexpr double temperatureTolerance = 0.001;

// The neighbour values of layer l for the heat check and its repair.
std::array<double, 5> neighbours(int l, int n, int top, const double* T, const double* Tstart,
                                 double surfaceNeighbour, double lowerBoundary) {
    // The uppermost filled layer, top + 1, has no layer above it to compare with, so the surface
    // value stands in for both the start and the current temperature. The nodata value of an empty
    // layer among the five would keep a too low temperature from ever being found.
    const double upperStart = l == top + 1 ? surfaceNeighbour : Tstart[l - 1];
    const double upper = l == top + 1 ? surfaceNeighbour : T[l - 1];
    const double lowerStart = l == n ? lowerBoundary : Tstart[l + 1];
    const double lower = l == n ? lowerBoundary : T[l + 1];
    return {Tstart[l], upperStart, upper, lowerStart, lower};
}

// Both ends are included. The pointer may be shifted so that negative indices are valid; with from
// above to only the line end is written.
void writeValues(std::ostream& out, const double* values, int from, int to) {
    for (int k = from; k <= to; ++k) out << values[k] << "\t";
    out << "\n";
}

// The text and its end mark are two separate insertions, so the named critical section keeps
// entries of cells on other threads from mixing with this one. Without a logger the text is
// dropped.
void logSerialised(Logger* logger, const std::string& text) {
    if (!logger) return;
#pragma omp critical(rudazare_cell_dump_log)
    { *logger << text << "[end-entry]"; }
}

}  // namespace

void keepColumnState(CellDumpRecord& record, const SoilColumnArrays& a, const ColumnHeatArrays* heat, int n,
                     int m) {
    // Covers the column indices -m..n, so column index l is found at element l + m. With n = 20
    // and m = 3 each copy has 24 values, and layer 1 is element 4.
    const auto size = static_cast<std::size_t>(n + m) + 1;
    // The order is part of the binary dump and is also relied on by position: writeCellDump takes
    // element 13 as theta, and elements 0 to 4 of the heat arrays below as SE, T, lambda, dSE and
    // Cv.
    const double* water[14] = {a.rex, a.rin, a.psiOld, a.thetaOld, a.thetaIt, a.H,         a.z,
                               a.K,   a.lat, a.thetaSat, a.d,     a.thetaWork, a.thetaRes, a.theta};
    for (std::size_t i = 0; i < 14; ++i) record.water[i].assign(water[i] - m, water[i] - m + size);
    if (!heat) return;
    const double* arrays[7] = {heat->SE, heat->T, heat->lambda, heat->dSE, heat->Cv, heat->q, heat->Tnew};
    for (std::size_t i = 0; i < 7; ++i) record.heat[i].assign(arrays[i] - m, arrays[i] - m + size);
}

void keepSnowState(CellDumpRecord& record, const CellDumpSnow& snow, int m) {
    record.layeredSnow = true;
    // writeCellDump and handleFailedChecks shift the kept column arrays by this number, so it must
    // equal the m given to keepColumnState.
    record.snowLayers = m;
    const auto levels = static_cast<std::size_t>(m) + 1;
    const double* stacks[4] = {snow.solid, snow.liquid, snow.density, snow.thickness};
    for (std::size_t i = 0; i < 4; ++i) record.snow[i].assign(stacks[i], stacks[i] + levels);
    record.snowGrids = snow.grids;
}

// Each kind of check stops at its first offence from the top, so deeper offending layers are not
// reported. Without current or start temperatures the heat check is left out.
CellDumpChecks checkCellState(const SoilColumnArrays& a, int n, int top, double baseflow, const double* T,
                              const double* Tstart, double surfaceNeighbour, double lowerBoundary, int m) {
    CellDumpChecks checks;
    checks.dgw = baseflow < -baseflowLimit || baseflow > baseflowLimit;
    // With a saturation of 0.45, a content of 0.4505 passes and 0.452 offends. Negative contents
    // offend too, except for the nodata value of an empty layer.
    for (int l = -m + 1; l <= n; ++l)
        if ((a.theta[l] < 0.0 && a.theta[l] > emptyLayer) || a.theta[l] > a.thetaSat[l] + thetaTolerance) {
            checks.theta = l;
            break;
        }
    // An empty snow layer below one that holds water.
    if (m > 0)
        for (int l = -m + 2; l <= 0; ++l)
            if (a.theta[l - 1] > 0.0 && a.theta[l] <= emptyLayer) {
                checks.thetaSnow = l;
                break;
            }
    if (!T || !Tstart) return checks;
    for (int l = -m + 1; l <= n; ++l) {
        if (T[l] <= emptyLayer) continue;
        bool offends = T[l] < -temperatureLimit || T[l] > temperatureLimit;
        if (!offends) {
            // A temperature inside the fixed limits offends only if it lies outside the range of
            // all five neighbour values, its own start value included. With neighbours between 0.4
            // and 2.1, a value of 2.5 offends, while 2.1005 is within the tolerance.
            const auto around = neighbours(l, n, top, T, Tstart, surfaceNeighbour, lowerBoundary);
            const bool above = std::all_of(around.begin(), around.end(),
                                           [&](double v) { return T[l] > v + temperatureTolerance; });
            const bool below = std::all_of(around.begin(), around.end(),
                                           [&](double v) { return T[l] < v - temperatureTolerance; });
            offends = above || below;
        }
        if (offends) {
            checks.heat = l;
            break;
        }
    }
    return checks;
}

// Only the checks that failed add a part to the name. Rank 0, theta failing in layer 3, row 12,
// column 40, inner step 2 and 5 March 2021, 7 h give
// MPI_0_theta(3)_dump_row_12_col_40_substep_2_2021030507.
std::string cellDumpName(int rank, const CellDumpChecks& checks, int row, int column, int innerStep,
                         const CellDumpRecord& record) {
    std::string name = "MPI_" + std::to_string(rank) + "_";
    if (checks.heat != noOffence) name += "heat(" + std::to_string(checks.heat) + ")_";
    if (checks.theta != noOffence) name += "theta(" + std::to_string(checks.theta) + ")_";
    if (checks.dgw) name += "dgw_";
    if (checks.thetaSnow != noOffence) name += "thetasnow(" + std::to_string(checks.thetaSnow) + ")_";
    char date[32];
    std::snprintf(date, sizeof date, "%d%02d%02d%02d", record.year, record.month, record.day, record.hour);
    return name + "dump_row_" + std::to_string(row) + "_col_" + std::to_string(column) + "_substep_" +
           std::to_string(innerStep) + "_" + date;
}

// Writes the kept record as raw binary to name.dmp, then, where there are heat or snow data, a
// text file that lists current and kept values in pairs. A failure of the first file is logged and
// does not hold back the second.
void writeCellDump(const std::string& name, const CellDumpRecord& record, bool heatTransfer, int n,
                   const double* theta, const ColumnHeatArrays* heat, Logger* logger, const CellDumpSnow* snow) {
    const auto warn = [&](const std::string& file, int error) {
        logSerialised(logger, "WARNING: dump file " + file + " cannot be created" + openFailureReason(file, error));
    };
    {
        const std::string file = name + ".dmp";
        // Cleared so that the reason in the warning cannot come from an earlier, unrelated call.
        errno = 0;
        // The dump takes its name once complete, at once: it tells why the run
    // may end, so it is kept whatever the end of the run.
        ReplacedFile output(file);
        std::ofstream out(output.writeName(), std::ios::binary | std::ios::trunc);
        if (!out) {
            warn(file, errno);
        } else {
            const auto put = [&](const auto& value) {
                out.write(reinterpret_cast<const char*>(&value), sizeof value);
            };
            // No length is written with the values, so a reader must know n, the snow layers and
            // the vegetation layers, and whether heat and snow were on, to find its place in the
            // file.
            const auto putAll = [&](const std::vector<double>& values) {
                out.write(reinterpret_cast<const char*>(values.data()),
                          static_cast<std::streamsize>(values.size() * sizeof(double)));
            };
            put(record.rootLayers);
            put(record.scratch);
            put(record.inputRate);
            put(record.baseflow);
            putAll(record.realTranspiration);
            for (const std::vector<double>& values : record.water) putAll(values);
            if (heatTransfer) {
                for (const std::vector<double>& values : record.heat) putAll(values);
                put(record.heatStepLength);
            }
            if (record.layeredSnow) {
                for (const std::vector<double>& values : record.snow) putAll(values);
                for (double value : record.snowGrids) put(value);
            }
            put(record.soilIndex);
            putAll(record.landUse);
            for (int value : {record.hour, record.day, record.month, record.year}) put(value);
            put(record.innerSteps);
            put(record.innerStepLength);
            put(record.top);
            if (heatTransfer) {
                put(record.heatSteps);
                put(record.heatRatio);
                put(record.airTemperature);
                put(record.surfaceTemperature);
            }
            // Closing flushes the stream, so a write error can still show up here. The file is
            // committed to its final name only after this has succeeded.
            out.close();
            if (!out)
                warn(file, errno);
            else if (const int error = output.commit(); error != 0)
                warn(file, error);
        }
    }
    const bool withSnow = record.layeredSnow && snow;
    if (!(heatTransfer && heat) && !withSnow) return;
    const std::string file = name + ".dmp_asc";
    errno = 0;
    ReplacedFile output(file);
    std::ofstream out(output.writeName(), std::ios::trunc);
    if (!out) {
        warn(file, errno);
        return;
    }
    out << "this file contains some values in human readabel format for layered snow model and heat transfer model\n";
    const int m = record.snowLayers;
    if (withSnow) {
        // Snow levels 1..m: the current stacks, then the kept ones.
        const double* current[4] = {snow->solid, snow->liquid, snow->thickness, snow->density};
        // The record keeps density before thickness while the text prints thickness first, hence
        // element 3 before element 2. The labels and the current stacks follow the printed order.
        const std::vector<double>* kept[4] = {&record.snow[0], &record.snow[1], &record.snow[3], &record.snow[2]};
        const char* labels[4] = {"swes ", "swel ", "thickSnow ", "densSnow "};
        for (int i = 0; i < 4; ++i) {
            out << "     " << labels[i];
            writeValues(out, current[i], 1, m);
            out << "dump." << labels[i];
            writeValues(out, kept[i]->data(), 1, m);
        }
    }
    if (heatTransfer && heat) {
        // Column indices -m + 1..n; the kept arrays start at index -m.
        const double* current[6] = {theta, heat->SE, heat->T, heat->lambda, heat->dSE, heat->Cv};
        const std::vector<double>* kept[6] = {&record.water[13], &record.heat[0], &record.heat[1],
                                              &record.heat[2],   &record.heat[3], &record.heat[4]};
        const char* labels[6] = {"theta_sl ", "SE_sl ", "temper_sl ", "lambda_sl ", "dEOverdT_sl ", "heatcap_sl "};
        for (int i = 0; i < 6; ++i) {
            out << "     " << labels[i];
            writeValues(out, current[i], -m + 1, n);
            out << "dump." << labels[i];
            // Adding m moves the pointer to column index 0. With m = 3 the first printed index,
            // -2, reads element 1.
            writeValues(out, kept[i]->data() + m, -m + 1, n);
        }
        out << "    Tsurf " << record.surfaceTemperature << "\t\n";
        out << "dump.Tsurf " << record.keptSurfaceTemperature << "\t\n";
    }
    out.close();
    if (!out)
        warn(file, errno);
    else if (const int error = output.commit(); error != 0)
        warn(file, error);
}

// Changes the arrays in place and handles the soil layers 1..n only, for water and temperature
// alike. Once a kind of check has failed, all soil layers are gone through for it, not just the
// reported one.
void repairCellState(const CellDumpChecks& checks, SoilColumnArrays& a, int n, double& baseflow, double* T,
                     const double* Tstart, double surfaceNeighbour, double lowerBoundary) {
    if (checks.dgw) baseflow = std::clamp(baseflow, -baseflowLimit, baseflowLimit);
    if (checks.theta != noOffence)
        for (int k = 1; k <= n; ++k) {
            if (a.theta[k] < 0.0) a.theta[k] = 0.0;
            if (a.theta[k] > a.thetaSat[k] + thetaTolerance) a.theta[k] = a.thetaSat[k];
        }
    if (checks.heat == noOffence || !T || !Tstart) return;
    for (int k = 1; k <= n; ++k) {
        if (T[k] < -temperatureLimit || T[k] > temperatureLimit) {
            // A value beyond the fixed limits is only cut to the limit, 85 to 70 for example, and
            // is not compared with its neighbours.
            T[k] = std::clamp(T[k], -temperatureLimit, temperatureLimit);
            continue;
        }
        // The layers are handled from the top down, so the current value of the layer above is
        // already the repaired one.
        const auto around = neighbours(k, n, 0, T, Tstart, surfaceNeighbour, lowerBoundary);
        const double highest = *std::max_element(around.begin(), around.end());
        const double lowest = *std::min_element(around.begin(), around.end());
        if (T[k] > highest + temperatureTolerance)
            T[k] = highest;
        else if (T[k] < lowest - temperatureTolerance)
            T[k] = lowest;
    }
}

int handleFailedChecks(const CellDumpOptions& options, const CellDumpChecks& checks, const std::string& name,
                       const CellDumpRecord& record, bool heatTransfer, int n, SoilColumnArrays& a,
                       ColumnHeatArrays* heat, double& baseflow, double surfaceNeighbour, double lowerBoundary,
                       std::string& message, const CellDumpSnow* snow) {
    // c is the number of failures counted before this one. Without a counter it stays 0, so every
    // failure is treated as the first.
    const int c = options.counter ? options.counter->fetch_add(1) : 0;
    // A maxFiles of 0 means no limit. With 3, the failures with c = 0, 1 and 2 are dumped and
    // later ones are not.
    if (options.maxFiles == 0 || c < options.maxFiles)
        writeCellDump(name, record, heatTransfer, n, a.theta, heat, options.logger, snow);
    // Tested before the repair, so with both options on the caller gets code 199 and the message,
    // and the column stays as it was.
    if (options.closeAfter) {
        message = std::string("FATAL: \n\n -------- command line option -closeAfterDump active! "
                              "---------------------------------------------\n\n") +
                  " a dumpfile has been written and Brimo aborts now.\n" +
                  "-------------------------------------------------------------\n\n";
        return 199;
    }
    if (options.repairAfter) {
        repairCellState(checks, a, n, baseflow, heat ? heat->T : nullptr,
                        heatTransfer ? record.heat[1].data() + record.snowLayers : nullptr, surfaceNeighbour,
                        lowerBoundary);
        const int after = c + 1;
        const std::string text = "DEBUG: \n ---- command line option -repairAfterDump active! --------\n"
                                 "setting the misbehaving parameter back to what is expected of it :-)";
        // With maxFiles = 3 the first two repairs log the plain text, the third adds that the
        // messages end, and later repairs run silently. With no limit on the files no repair
        // message is logged at all.
        if (options.maxFiles != 0 && after < options.maxFiles)
            logSerialised(options.logger, text);
        else if (options.maxFiles != 0 && after == options.maxFiles)
            logSerialised(options.logger, text + "\n continuing from now on without that message...");
    }
    return 0;
}
