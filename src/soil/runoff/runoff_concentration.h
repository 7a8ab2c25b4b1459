#pragma once
// Runoff concentration of the unsaturated zone: the direct runoff and the
// interflow of the cells travel through flow-time zones to the subbasin
// outlet (a time-area translation) and then through one linear storage
// each.  These are the pieces of arithmetic the model's step start and step
// end apply per subbasin; they keep no state of their own.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/parallel_loops.h"
#include "framework/runoff_arrays.h"

class Logger;

// One flow-time zone of one subbasin and flow index (0 = water).
struct FlowTimeZone {
    double n = 0.0;           // sum of the weights of the contributions added
    double sx = 0.0;          // sum of the weighted runoff added (mm times weight)
    double zonenwert = 0.0;   // the zone's number
    double rel = 0.0;         // share of the subbasin's cells in the zone
    double RelCellSum = 0.0;  // sum of the cell weights whose runoff the record carries
};

// Records 0..maxzeit of one flow index and subbasin; record 0 stays empty,
// zone 1 lies at the outlet.
using ZoneRecords = std::vector<FlowTimeZone>;
// [flow index 0..T][subbasin 1..count] (subbasin 0 holds no records).
using FlowTimeZoneArray = std::vector<std::vector<ZoneRecords>>;

// The zone of a flow time in seconds for a step in minutes: zones start at
// 1, so a flow time of 0 leaves in its own step; a negative time takes zone 1.
int flowTimeZoneOf(double seconds, double stepMinutes);

// One valid cell of the flow-time grid.
// The most flow-time zones of a subbasin: flow times up to this many time
// steps (a larger one ends the run with 17 naming the grid and subbasin).
inline constexpr int maximumFlowTimeZones = 10000;

struct FlowTimeCell {
    int subbasin = 0;      // position 1..count
    double seconds = 0.0;  // flow time to the subbasin outlet
    bool known = true;     // false for a nodata flow time
    double weight = 1.0;   // the cell's "RelCellArea" value, 1 without that grid
};

struct FlowTimeZoneLayout {
    std::vector<int> maxzeit;  // per subbasin 1..count
    FlowTimeZoneArray QD;
    FlowTimeZoneArray QI;
    // Valid cells whose flow time was nodata or negative (they take zone 1).
    int unknownCells = 0;
};

// Builds the zones from the cells of the flow-time grid, including the zone
// shares and the cumulative records.  The lines "TG\t%4d\t(%3d\tZonen):"
// with the water shares are appended to logLines.  Errors: 6 when a
// subbasin has no cell with a known flow time, 61 when its zone 1 is empty,
// 17 when a flow time gives more than maximumFlowTimeZones zones;
// both name flowTimesName and the subbasin code.  Valid cells of nodata or
// negative flow time take zone 1; one WARNING names the grid and their count.
FlowTimeZoneLayout buildFlowTimeZones(const std::vector<FlowTimeCell>& cells, const std::vector<double>& codes,
                                      int tracerCount, double stepMinutes, const std::string& flowTimesName,
                                      Logger* log, std::string& logLines);

// Appends the flow-time distribution to the process's log file: the head
// line and the "TG" lines with a flow-time grid, else the line telling that
// none is calculated.  A log file that cannot be opened costs only these
// lines (WARNING).
void appendFlowTimeDistribution(Logger* log, const std::string& logFile, bool withGrid, const std::string& lines);

// Without a flow-time grid every subbasin has the single zone 1 holding all of
// it.
FlowTimeZoneLayout singleFlowTimeZone(int subbasinCount, int tracerCount);

// Step start: records 2..maxzeit move one zone towards the outlet, the
// farthest zone is emptied; zonenwert and rel stay.
void shiftFlowTimeZones(ZoneRecords& records, int maxzeit);

// What leaves zone 1 in mm: sx / RelCellSum, 0 when RelCellSum is not above 0.
double zoneOutflow(const FlowTimeZone& zone1);

// Share of the storage that stays over one step: exp(-step / k), 0 when
// the surface routing applies its own storages.
double storageFactor(double stepMinutes, double recessionMinutes, bool surfaceRoutingActive);

// Passes the zone outflow of subbasin j through its linear storage with
// factor c: the water becomes (1 - c) * inflow + c * storage, the tracers
// are mixed by mass (0 when no water is left).
void passLinearStorage(const RunoffArray& inflow, RunoffArray& storage, int j, double c);

// Total runoff water of subbasin j: QDd + QIi + QBb, plus what Qg held (the
// snow model's glacier runoff of the step) when the subbasin carries a glacier.
void combineTotalRunoff(const RunoffArray& QDd, const RunoffArray& QIi, const RunoffArray& QBb, RunoffArray& Qg, int j,
                        bool glacier);
// Tracer t of the total runoff: the water-weighted mixture of the three
// parts and of the glacier runoff (row 0 its water, row t its
// concentration; none without a glacier), 0 when they carry no water.
double mixedTotalConcentration(const RunoffArray& QDd, const RunoffArray& QIi, const RunoffArray& QBb, int t, int j,
                               const RunoffArray* glacier = nullptr);

// The cells of every subbasin in grid order.  The runoff of a sub-step
// enters a subbasin's flow-time zones and zone sums from the subbasin's own
// cells alone, cell after cell in grid order: the subbasins, and the parts of
// a subbasin's sums that do not share a value, can be filled side by side,
// every sum still adding its cells in grid order.
class SubbasinCells {
public:
    // zoneOf(r, c): the subbasin position 1..count of the cell at row r and
    // column c (rows firstRow..lastRow, columns 1..ncols), 0 for a cell of
    // none.  Earlier cells are dropped.
    template <typename ZoneOf>
    void build(int firstRow, int lastRow, int ncols, int count, ZoneOf&& zoneOf);
    bool isBuilt() const { return built_; }
    // Subbasin positions 1..count.
    int count() const { return static_cast<int>(order_.size()); }
    std::size_t cellsOf(int z) const { return start_[static_cast<std::size_t>(z)] - start_[static_cast<std::size_t>(z) - 1]; }
    // visit(r, c) for the cells of subbasin z in grid order.
    template <typename Visit>
    void forEachCell(int z, Visit&& visit) const;
    // Subbasin positions, those of the most cells first.
    const std::vector<int>& largestFirst() const { return order_; }

private:
    int firstRow_ = 0;
    int ncols_ = 0;
    // The cells of subbasin z: cells_[start_[z - 1]] .. cells_[start_[z] - 1].
    std::vector<std::size_t> start_;
    // (r - firstRow) * ncols + c - 1, four bytes a cell.
    std::vector<std::uint32_t> cells_;
    std::vector<int> order_;
    bool built_ = false;
};

template <typename ZoneOf>
void SubbasinCells::build(int firstRow, int lastRow, int ncols, int count, ZoneOf&& zoneOf) {
    firstRow_ = firstRow;
    ncols_ = std::max(ncols, 1);
    if (static_cast<std::uint64_t>(std::max(lastRow - firstRow + 1, 0)) * static_cast<std::uint64_t>(ncols_) >
        std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("more grid cells than a subbasin's cell list can number");
    const auto subbasins = static_cast<std::size_t>(std::max(count, 0));
    start_.assign(subbasins + 1, 0);
    cells_.clear();
    // Counted first, then placed: every subbasin's cells in grid order.
    std::vector<std::size_t> next(subbasins + 1, 0);
    for (int pass = 0; pass < 2; ++pass) {
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = 1; c <= ncols; ++c) {
                const int z = zoneOf(r, c);
                if (z < 1 || z > count) continue;
                if (pass == 0)
                    ++start_[static_cast<std::size_t>(z)];
                else
                    cells_[next[static_cast<std::size_t>(z) - 1]++] = static_cast<std::uint32_t>(
                        static_cast<std::size_t>(r - firstRow) * static_cast<std::size_t>(ncols_) +
                        static_cast<std::size_t>(c - 1));
            }
        if (pass == 0) {
            for (std::size_t z = 1; z <= subbasins; ++z) start_[z] += start_[z - 1];
            cells_.resize(start_[subbasins]);
            std::copy(start_.begin(), start_.end() - 1, next.begin());
        }
    }
    order_.resize(subbasins);
    for (std::size_t z = 1; z <= subbasins; ++z) order_[z - 1] = static_cast<int>(z);
    std::stable_sort(order_.begin(), order_.end(), [&](int a, int b) { return cellsOf(a) > cellsOf(b); });
    built_ = true;
}

template <typename Visit>
void SubbasinCells::forEachCell(int z, Visit&& visit) const {
    const std::size_t end = start_[static_cast<std::size_t>(z)];
    for (std::size_t k = start_[static_cast<std::size_t>(z) - 1]; k < end; ++k) {
        const std::size_t at = cells_[k];
        const auto columns = static_cast<std::size_t>(ncols_);
        visit(firstRow_ + static_cast<int>(at / columns), 1 + static_cast<int>(at % columns));
    }
}

// Runs part(z, p) for every subbasin z and every part p in 0..parts - 1, the
// pairs going to the threads (the largest subbasins first) when parallel is
// true.  A pair must change only what belongs to its subbasin and part.
template <typename Part>
void forEachSubbasinPart(const SubbasinCells& cells, int parts, bool parallel, Part&& part) {
    const int pairs = cells.count() * std::max(parts, 0);
    const std::vector<int>& order = cells.largestFirst();
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallel && pairs > 1))
    for (int i = 0; i < pairs; ++i) part(order[static_cast<std::size_t>(i / parts)], i % parts);
}
