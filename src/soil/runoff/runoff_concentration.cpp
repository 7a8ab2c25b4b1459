// Flow-time zones, linear storages and the total runoff of a subbasin.

#include "soil/runoff/runoff_concentration.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/file_errors.h"
#include "shell/log/logger.h"

namespace {

// Logs the text when there is a logger, but throws the code either way, so the run ends the same
// without one. Callers need no return after it.
[[noreturn]] void fail(Logger* log, const std::string& text, int code) {
    if (log) *log << text << "[end-entry]";
    throw code;
}

// One flow more than there are tracers, because index 0 is the water. Subbasin 0 keeps an empty
// record list, and a maxzeit of 3 gives records 0..3, so a zone number indexes its record
// directly.
FlowTimeZoneArray allocateZones(const std::vector<int>& maxzeit, int tracerCount) {
    FlowTimeZoneArray zones(static_cast<std::size_t>(tracerCount) + 1);
    for (auto& flow : zones) {
        flow.resize(maxzeit.size());
        for (std::size_t j = 1; j < maxzeit.size(); ++j) flow[j].assign(static_cast<std::size_t>(maxzeit[j]) + 1, {});
    }
    return zones;
}

std::string codeText(double code) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(code));
    return buffer;
}

}  // namespace

// With a step of 60 minutes, 3600 s still gives zone 1 and 3601 s gives zone 2. The negated
// comparison also sends NaN to zone 1.
int flowTimeZoneOf(double seconds, double stepMinutes) {
    if (!(seconds > 0.0)) return 1;
    const double zone = std::ceil(seconds / 60.0 / stepMinutes);
    // Beyond the ceiling the zone only needs to be known as too large.
    if (!(zone <= static_cast<double>(maximumFlowTimeZones))) return maximumFlowTimeZones + 1;
    // The cap above keeps the cast within int; the lower bound catches a quotient so small that it
    // rounds to 0.
    return std::max(1, static_cast<int>(zone));
}

// Works in passes that depend on each other: find each cell's zone and the longest zone per
// subbasin, allocate, sum the weights, turn them into shares, then accumulate. Weights go into
// flow index 0 only, while rel and zonenwert are set for every flow index.
FlowTimeZoneLayout buildFlowTimeZones(const std::vector<FlowTimeCell>& cells, const std::vector<double>& codes,
                                      int tracerCount, double stepMinutes, const std::string& flowTimesName,
                                      Logger* log, std::string& logLines) {
    // Element 0 of codes is a placeholder, so the subbasins are 1..size - 1.
    const std::size_t count = codes.empty() ? 0 : codes.size() - 1;
    FlowTimeZoneLayout layout;
    layout.maxzeit.assign(count + 1, 0);
    std::vector<int> knownCells(count + 1, 0);
    std::vector<int> zoneOfCell(cells.size(), 1);
    for (std::size_t c = 0; c < cells.size(); ++c) {
        const FlowTimeCell& cell = cells[c];
        // A NaN flow time fails the comparison and so counts as unknown too.
        const bool known = cell.known && cell.seconds >= 0.0;
        if (!known)
            ++layout.unknownCells;
        else
            ++knownCells[static_cast<std::size_t>(cell.subbasin)];
        zoneOfCell[c] = known ? flowTimeZoneOf(cell.seconds, stepMinutes) : 1;
        // Every zone up to the largest one is a record per subbasin, tracer
        // and runoff component: the zone count is bounded before allocating.
        if (zoneOfCell[c] > maximumFlowTimeZones) {
            char value[64];
            std::snprintf(value, sizeof value, "%g", cell.seconds);
            fail(log,
                 "FATAL: " + flowTimesName + ", subbasin " +
                     codeText(codes[static_cast<std::size_t>(cell.subbasin)]) + ": a flow time of " + value +
                     " s gives more than " + std::to_string(maximumFlowTimeZones) +
                     " flow-time zones of one time step (" + std::to_string(stepMinutes) +
                     " min); allowed: flow times up to " + std::to_string(maximumFlowTimeZones) + " time steps",
                 17);
        }
        // A subbasin without cells keeps 0 here and is refused further down with code 6.
        int& longest = layout.maxzeit[static_cast<std::size_t>(cell.subbasin)];
        longest = std::max(longest, zoneOfCell[c]);
    }
    if (layout.unknownCells > 0 && log)
        *log << "WARNING: " << layout.unknownCells << " valid cell(s) of " << flowTimesName
             << " have a nodata or negative flow time; they are given the first flow-time zone"
             << "[end-entry]";
    layout.QD = allocateZones(layout.maxzeit, tracerCount);
    layout.QI = allocateZones(layout.maxzeit, tracerCount);
    for (std::size_t c = 0; c < cells.size(); ++c) {
        const auto j = static_cast<std::size_t>(cells[c].subbasin);
        const auto m = static_cast<std::size_t>(zoneOfCell[c]);
        for (FlowTimeZoneArray* zones : {&layout.QD, &layout.QI}) {
            FlowTimeZone& record = (*zones)[0][j][m];
            record.n += cells[c].weight;
            record.RelCellSum += cells[c].weight;
        }
    }

    char buffer[64];
    for (std::size_t j = 1; j <= count; ++j) {
        const int maxzeit = layout.maxzeit[j];
        std::snprintf(buffer, sizeof buffer, "TG\t%4d\t(%3d\tZonen):", static_cast<int>(codes[j]), maxzeit);
        logLines += buffer;
        double sum = 0.0;
        for (int m = 1; m <= maxzeit; ++m) sum += layout.QD[0][j][static_cast<std::size_t>(m)].n;
        // The sum is tested before it becomes a divisor. The count of known cells is needed as
        // well, because unknown cells were put into zone 1 and would make a subbasin of nodata
        // look filled.
        if (maxzeit < 1 || sum == 0.0 || knownCells[j] == 0)
            fail(log, "FATAL: all cells in " + flowTimesName + ", subbasin " + codeText(codes[j]) + " are NODATA!", 6);
        for (int m = 1; m <= maxzeit; ++m) {
            // QD and QI received the same weights, so one share serves both. Weights of 3 and 1 in
            // two zones give 0.750 and 0.250.
            const double share = layout.QD[0][j][static_cast<std::size_t>(m)].n / sum;
            for (FlowTimeZoneArray* zones : {&layout.QD, &layout.QI})
                for (auto& flow : *zones) {
                    flow[j][static_cast<std::size_t>(m)].rel = share;
                    flow[j][static_cast<std::size_t>(m)].zonenwert = m;
                }
            std::snprintf(buffer, sizeof buffer, "\t%5.3f", share);
            logLines += buffer;
        }
        logLines += "\n";
        // Zone 1 is empty when even the nearest cell needs more than one step: with 60-minute
        // steps and a shortest flow time of 4000 s, the zones start at 2 and the run ends.
        if (!(layout.QD[0][j][1].rel > 0.0))
            fail(log,
                 "FATAL: in flow-travel-time grid: the first time zone of subbasin " + codeText(codes[j]) +
                     " has no cells!",
                 61);
        for (int m = 1; m <= maxzeit; ++m) layout.QD[0][j][static_cast<std::size_t>(m)].n = 0.0;
    }

    // Cumulative towards the outlet: zone m then carries the weight of all
    // cells in zones m..maxzeit, as if its record had started at the far end.
    for (std::size_t j = 1; j <= count; ++j)
        for (int m = layout.maxzeit[j]; m >= 2; --m)
            for (FlowTimeZoneArray* zones : {&layout.QD, &layout.QI}) {
                ZoneRecords& r = (*zones)[0][j];
                r[static_cast<std::size_t>(m) - 1].n += r[static_cast<std::size_t>(m)].n;
                // Running m downwards means record m already holds everything beyond it when it is
                // added. Weights 3, 2, 1 in zones 1..3 become 6, 3, 1; an upward loop would give
                // 5, 3, 1.
                r[static_cast<std::size_t>(m) - 1].RelCellSum += r[static_cast<std::size_t>(m)].RelCellSum;
            }
    return layout;
}

// Without a grid the passed lines are ignored. An unopened file is only reported, and the function
// returns without throwing.
void appendFlowTimeDistribution(Logger* log, const std::string& logFile, bool withGrid, const std::string& lines) {
    int error = 0;
    FileHandle file = openFileHandle(logFile, "a", error);
    if (!file) {
        if (log) {
            if (withGrid)
                *log << "WARNING: error opening log-file " << logFile;
            else
                *log << "WARNING: log file " << logFile << " could not be opened";
            *log << openFailureReason(logFile, error) << "[end-entry]";
        }
        return;
    }
    const std::string text = withGrid ? "flow time distribution:\n" + lines
                                      : std::string(
                                            "flow time distribution will not be calculated since no flow time "
                                            "grid was provided\n");
    std::fwrite(text.data(), 1, text.size(), file.get());
}

// Only rel is filled in. RelCellSum stays 0, so zoneOutflow gives 0 until a contribution with a
// weight has been added.
FlowTimeZoneLayout singleFlowTimeZone(int subbasinCount, int tracerCount) {
    FlowTimeZoneLayout layout;
    layout.maxzeit.assign(static_cast<std::size_t>(subbasinCount) + 1, 1);
    layout.maxzeit[0] = 0;
    layout.QD = allocateZones(layout.maxzeit, tracerCount);
    layout.QI = allocateZones(layout.maxzeit, tracerCount);
    for (FlowTimeZoneArray* zones : {&layout.QD, &layout.QI})
        for (auto& flow : *zones)
            for (std::size_t j = 1; j < flow.size(); ++j) flow[j][1].rel = 1.0;
    return layout;
}

// Ascending order reads each record before it is overwritten. What zone 1 held is lost, so its
// outflow must be taken before the shift. With a maxzeit of 1 the loop is skipped and the zone is
// just emptied.
void shiftFlowTimeZones(ZoneRecords& records, int maxzeit) {
    for (int m = 2; m <= maxzeit; ++m) {
        FlowTimeZone& to = records[static_cast<std::size_t>(m) - 1];
        const FlowTimeZone& from = records[static_cast<std::size_t>(m)];
        // Copied field by field, since assigning the whole record would also move zonenwert and
        // rel, which belong to the position.
        to.n = from.n;
        to.sx = from.sx;
        to.RelCellSum = from.RelCellSum;
    }
    if (maxzeit >= 1) {
        FlowTimeZone& last = records[static_cast<std::size_t>(maxzeit)];
        last.n = last.sx = last.RelCellSum = 0.0;
    }
}

// A weighted mean: an sx of 12 over a weight of 4 gives 3 mm.
double zoneOutflow(const FlowTimeZone& zone1) { return zone1.RelCellSum > 0.0 ? zone1.sx / zone1.RelCellSum : 0.0; }

// A step of 60 and a recession of 120 minutes keep exp(-0.5), about 0.61; a longer recession keeps
// more.
double storageFactor(double stepMinutes, double recessionMinutes, bool surfaceRoutingActive) {
    return surfaceRoutingActive ? 0.0 : std::exp(-stepMinutes / recessionMinutes);
}

// Row 0 is water and the other rows are concentrations. The new water content is both this step's
// outflow and the stored state for the next call, so call it once per step and subbasin.
void passLinearStorage(const RunoffArray& inflow, RunoffArray& storage, int j, double c) {
    const auto s = static_cast<std::size_t>(j);
    const double in = inflow[0][s];
    const double stored = storage[0][s];
    const double water = (1.0 - c) * in + c * stored;
    for (std::size_t t = 1; t < storage.size(); ++t) {
        // With c = 0.6, inflow 10 at concentration 2 and storage 5 at 4, the water is 7 and the
        // mass 8 + 12 = 20, giving about 2.86.
        const double mass = inflow[t][s] * in * (1.0 - c) + stored * storage[t][s] * c;
        storage[t][s] = water > 0.0 ? mass / water : 0.0;
    }
    storage[0][s] = water;
}

// With a glacier, Qg is input and output at once: a second call in the same step would count the
// first total as glacier runoff. Without one, its old value is discarded. Tracer rows are left
// alone.
void combineTotalRunoff(const RunoffArray& QDd, const RunoffArray& QIi, const RunoffArray& QBb, RunoffArray& Qg, int j,
                        bool glacier) {
    const auto s = static_cast<std::size_t>(j);
    const double glacierRunoff = glacier ? Qg[0][s] : 0.0;
    Qg[0][s] = QDd[0][s] + QIi[0][s] + QBb[0][s] + glacierRunoff;
}

// For example, 2 mm at 10, 3 mm at 0 and 5 mm at 4 carry a load of 40 in 10 mm, so the result is
// 4.
double mixedTotalConcentration(const RunoffArray& QDd, const RunoffArray& QIi, const RunoffArray& QBb, int t, int j,
                               const RunoffArray* glacier) {
    const auto s = static_cast<std::size_t>(j);
    const auto u = static_cast<std::size_t>(t);
    double water = QIi[0][s] + QBb[0][s] + QDd[0][s];
    double load = QIi[0][s] * QIi[u][s] + QBb[0][s] * QBb[u][s] + QDd[0][s] * QDd[u][s];
    // A glacier array too short for this tracer or subbasin counts as no glacier. The row test
    // comes first, so row 0 exists when it is read.
    if (glacier && u < glacier->size() && s < (*glacier)[0].size() && (*glacier)[0][s] > 0.0) {
        water += (*glacier)[0][s];
        load += (*glacier)[0][s] * (*glacier)[u][s];
    }
    if (!(water > 0.0)) return 0.0;
    return load / water;
}
