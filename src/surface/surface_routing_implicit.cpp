/*
 * Routes surface water through one soil sub-step by solving the water levels of the land cells
 * implicitly, and hands what a subbasin loses to its river cells. routeImplicitSubStep drives the
 * work: an inner step derives face conductances from the present levels, iterates the levels,
 * computes flows and velocities, and then settles storages and river inflow. These stages
 * communicate through the shared grids, so the conductances must be up to date before levels or
 * flows are computed. Tracers, if there are any, follow the water from a snapshot taken before the
 * storages change.
 */
#include "surface/surface_routing_implicit.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <vector>

#include "framework/parallel_loops.h"
#include "framework/replaced_file.h"
#include "shell/log/logger.h"

namespace {

// Work of one cell in the passes below, in units of a plain cell loop.
constexpr long long implicitWorkPerCell = 4;

// What a cell sees across one face: the water level that drives the exchange, which may differ
// from the neighbour's real level, and the water depth there. Both are in metres.
struct Side {
    double level = 0.0;
    double depth = 0.0;
};

// Conductances of the four faces of a cell. A cell whose faces are all closed exchanges nothing,
// so the level iteration leaves it alone and its flows are set to 0.
struct CellFaces {
    double north = 0.0, east = 0.0, south = 0.0, west = 0.0;
    double sum() const { return north + east + south + west; }
    bool closed() const { return north <= 0.0 && east <= 0.0 && south <= 0.0 && west <= 0.0; }
};

class ImplicitCells {
public:
    explicit ImplicitCells(const SurfaceRoutingGrids& grids) : g(grids) {}

    bool inGrid(int r, int c) const { return r >= 1 && r <= g.nrows && c >= 1 && c <= g.ncols; }
    // A grid that is not there counts as undefined everywhere, so without river grids each domain
    // cell is land.
    bool defined(double** grid, int r, int c) const { return grid && grid[r][c] != g.nodata; }
    // A domain cell that is not a river-grid cell.
    bool isLand(int r, int c) const {
        return g.isDomainCell(r, c) && (!defined(g.riverWidth, r, c) || !defined(g.riverDepth, r, c));
    }
    bool hasRiverGrids(int r, int c) const { return defined(g.riverWidth, r, c) && defined(g.riverDepth, r, c); }
    double a(int r, int c) const { return g.cellSizeY ? g.cellSizeY[r][c] : g.L; }
    double b(int r, int c) const { return g.cellSizeX ? g.cellSizeX[r][c] : g.L; }
    // A neighbour that takes part in the exchange: in the grid, in the
    // domain and, with on/off value 3, in the same zone.
    bool joins(int r, int c, int nr, int nc, int onOff) const {
        if (!inGrid(nr, nc) || g.zone[nr][nc] == g.nodata) return false;
        return onOff != 3 || g.zone[nr][nc] == g.zone[r][c];
    }
    // The level and depth a cell of level H sees on one side.
    Side neighbour(int r, int c, int nr, int nc, double H) const {
        // The tests go from the special cases to the plain one, which compares the two real
        // levels. The other cases limit the driving difference to water that can actually move.
        const double z = g.elevation[r][c];
        // Beyond the grid the cell sees its own level, so the difference and with it the flow are
        // 0.
        if (!inGrid(nr, nc)) return {H, H - z};
        // A river takes water down to the ground of the cell: the level seen is the cell's own
        // elevation, whatever the river's level is.
        if (g.isRiverCell(nr, nc)) return {z, 0.0};
        const double Hn = g.head[nr][nc];
        const double zn = g.elevation[nr][nc];
        const double dn = Hn - zn;
        // The neighbour's ground lies above this level, so just its water depth drives the flow,
        // not the step in the terrain. With H = 10.2, zn = 11.0 and Hn = 11.1 the level seen is
        // 10.3.
        if (H < zn) return {H + dn, dn};
        // The neighbour's water lies below this cell's ground, so the difference is capped at the
        // cell's own depth. With H = 10.2, z = 10.0 and Hn = 9.5 the level seen is 10.0.
        if (z > Hn) return {z, 0.0};
        return {Hn, dn};
    }
    CellFaces faces(int r, int c) const {
        const double ac = a(r, c);
        const double bc = b(r, c);
        CellFaces f;
        // roughnessY holds the conductance of a cell's south face and roughnessX that of its east
        // face. The north and west faces are therefore read from the cell above and the cell to
        // the left; in the first row or column the cell's own value is used.
        f.north = r == 1 ? g.roughnessY[r][c] : g.roughnessY[r - 1][c] * bc / ac;
        f.east = g.roughnessX[r][c] * ac / bc;
        f.south = g.roughnessY[r][c] * bc / ac;
        f.west = c == 1 ? g.roughnessX[r][c] : g.roughnessX[r][c - 1] * ac / bc;
        return f;
    }

private:
    const SurfaceRoutingGrids& g;
};

// Runs body for the cells between the first and last column of each row, possibly with rows in
// parallel. A body may therefore write to its own cell only and must not read from other cells
// what the same pass writes.
template <typename CellBody>
void forEachCellOfRows(const SurfaceRoutingGrids& g, Logger& log, CellBody&& body) {
    const bool parallel = parallelPays(cellCount(g.firstRow, g.lastRow, g.ncols), implicitWorkPerCell);
    forEachRowReportingFirstFailure(g.firstRow, g.lastRow, parallel, log, [&](int r, Logger&) {
        for (int c = std::max(1, g.firstColumn(r)); c <= std::min(g.ncols, g.lastColumn(r)); ++c) body(r, c);
    });
}

// Without a position table the whole grid is subbasin 1. A zone value is rounded to its code, and
// a code outside the table gives 0, which the callers leave out of the exchange with the rivers.
int subbasinOf(const SurfaceRoutingGrids& g, int r, int c) {
    if (!g.zonePositions) return 1;
    const int code = static_cast<int>(std::floor(g.zone[r][c] + 0.5));
    if (code < 0 || code >= static_cast<int>(g.zonePositions->size())) return 0;
    return (*g.zonePositions)[static_cast<std::size_t>(code)];
}

// Rows and columns count from 1, so the flat arrays keep an unused row 0 and column 0. With 10
// columns, row 2 and column 3 give 2 * 11 + 3 = 25.
std::size_t cellIndex(const SurfaceRoutingGrids& g, int r, int c) {
    return static_cast<std::size_t>(r) * (static_cast<std::size_t>(g.ncols) + 1) + static_cast<std::size_t>(c);
}

double cellArea(const SurfaceRoutingGrids& g, int r, int c) {
    return (g.cellSizeY ? g.cellSizeY[r][c] : g.L) * (g.cellSizeX ? g.cellSizeX[r][c] : g.L);
}

// The tracers of one inner step of implicit water levels.  A land cell mixes
// the water that stood on it with what flowed in across its faces (at the
// neighbours' concentrations of the start of the step) and keeps that
// concentration in its new storage.  What the land cells of a subbasin lost
// goes to its river cells in the shares of the water they receive, as the
// water lost to the rivers does.
void moveImplicitTracers(const SurfaceRoutingGrids& g, const ImplicitCells& cells, const TracerSnapshot& start,
                         const std::vector<double>& stored, const std::vector<double>& river, double seconds,
                         Logger& log) {
    const std::size_t tracers = g.tracers.size();
    forEachCellOfRows(g, log, [&](int r, int c) {
        if (!g.isDomainCell(r, c) || g.isRiverCell(r, c)) return;
        const double before = stored[cellIndex(g, r, c)];
        double flows[4] = {0.0, 0.0, 0.0, 0.0};  // into the cell from the north, east, south, west
        // Flows are positive towards the south and the east. Inflow is thus a positive value on
        // the north and west faces and a negative one on the east and south faces; outflow is cut
        // to 0, since it does not change the concentration.
        if (cells.isLand(r, c)) {
            const double* q = g.fluxes[r][c];
            flows[0] = std::max(q[1], 0.0);
            flows[1] = std::max(-q[3], 0.0);
            flows[2] = std::max(-q[5], 0.0);
            flows[3] = std::max(q[7], 0.0);
        }
        const int nr[4] = {r - 1, r, r + 1, r};
        const int nc[4] = {c, c + 1, c, c - 1};
        // Turns a flow per second into millimetres on this cell, the unit of the storages. On 100
        // square metres, 0.01 cubic metres per second for 10 s gives 1 mm.
        const double toMillimetres = 1000.0 * seconds / (cells.a(r, c) * cells.b(r, c));
        double water = 0.0;
        for (double& f : flows) {
            f *= toMillimetres;
            water += f;
        }
        for (std::size_t t = 0; t < tracers; ++t) {
            const double own = snapshotValue(g, start, t, r, c);
            double load = own * before;
            for (int k = 0; k < 4; ++k)
                if (flows[k] > 0.0 && cells.inGrid(nr[k], nc[k]))
                    load += flows[k] * snapshotValue(g, start, t, nr[k], nc[k]);
            // With 4 mm at concentration 10 and 1 mm of inflow at 0, the mixture is 40 / 5 = 8. A
            // cell without water and inflow keeps its own value here, which avoids dividing by 0.
            const double mixed = before + water > 0.0 ? load / (before + water) : own;
            // A cell that ran dry gets concentration 0, so what it held counts as lost by its
            // subbasin in the balance below.
            g.tracers[t].concentration[r][c] = g.storage[r][c] > 0.0 ? mixed : 0.0;
        }
    });
    // What the cells held before and hold now, per subbasin and tracer,
    // summed in the order of the cells.
    const std::size_t n = river.size();
    // One entry per subbasin and tracer, at subbasin * tracers + tracer. The sums are formed in a
    // serial loop, so their rounding does not depend on the number of threads.
    std::vector<double> before(n * tracers, 0.0), after(n * tracers, 0.0);
    for (int r = g.firstRow; r <= g.lastRow; ++r)
        for (int c = std::max(1, g.firstColumn(r)); c <= std::min(g.ncols, g.lastColumn(r)); ++c) {
            if (!g.isDomainCell(r, c)) continue;
            const int j = subbasinOf(g, r, c);
            if (j < 1 || static_cast<std::size_t>(j) >= n) continue;
            // A river cell's water (what the soil handed over there) has gone
            // to the rivers with the rest.
            const bool river = g.isRiverCell(r, c);
            for (std::size_t t = 0; t < tracers; ++t) {
                const std::size_t k = static_cast<std::size_t>(j) * tracers + t;
                before[k] += snapshotValue(g, start, t, r, c) * stored[cellIndex(g, r, c)];
                // The local flag river hides the vector of the same name inside this loop.
                if (!river) after[k] += g.tracers[t].concentration[r][c] * g.storage[r][c];
            }
        }
    // A subbasin whose rivers take nothing, or whose land gained tracer (water
    // from another subbasin), keeps its tracer on its land cells.
    std::vector<double> scale(n * tracers, 1.0);
    for (std::size_t j = 1; j < n; ++j)
        for (std::size_t t = 0; t < tracers; ++t) {
            const std::size_t k = j * tracers + t;
            // If the land held 10 before and 12.5 now, the factor is 0.8, and the difference left
            // for the rivers becomes 0. Where nothing is left on the land the factor stays 1,
            // which avoids a division by 0.
            if ((!(river[j] > 0.0) || before[k] - after[k] < 0.0) && after[k] > 0.0) {
                scale[k] = before[k] / after[k];
                after[k] = before[k];
            }
        }
    forEachCellOfRows(g, log, [&](int r, int c) {
        if (!g.isDomainCell(r, c)) return;
        const int j = subbasinOf(g, r, c);
        const bool inTable = j >= 1 && static_cast<std::size_t>(j) < n;
        if (!g.isRiverCell(r, c)) {
            for (std::size_t t = 0; t < tracers; ++t) {
                g.tracers[t].riverLoad[r][c] = 0.0;
                if (inTable) g.tracers[t].concentration[r][c] *= scale[static_cast<std::size_t>(j) * tracers + t];
            }
            return;
        }
        const double sum = inTable ? river[static_cast<std::size_t>(j)] : 0.0;
        for (std::size_t t = 0; t < tracers; ++t) {
            g.tracers[t].concentration[r][c] = 0.0;
            if (!(sum > 0.0)) continue;
            const std::size_t k = static_cast<std::size_t>(j) * tracers + t;
            // The same conversion and the same seconds as in the caller's sum for the subbasin, so
            // the shares of its river cells add up to 1. A different length here would create or
            // lose tracer.
            const double share = std::fabs(g.fluxes[r][c][0]) * 1000.0 * seconds / cellArea(g, r, c) / sum;
            // Added, not set, so the loads of successive inner steps accumulate. With a difference
            // of 8 and a share of 0.25 the cell gains 2.
            g.tracers[t].riverLoad[r][c] += (before[k] - after[k]) * share;
        }
    });
}

// Writes the state around a cell whose new level is not finite.
void writeHeadDump(const SurfaceRoutingGrids& g, const ImplicitCells& cells, int r, int c, int iteration,
                   double seconds, double newLevel, double oldLevel, const Side (&side)[4], const CellFaces& f,
                   const HeadDumpSettings& dump) {
    // Neighbours in the order north, east, south, west, the same as in side and in the
    // conductances, so one index fits them all.
    const int dr[4] = {-1, 0, 1, 0};
    const int dc[4] = {0, 1, 0, -1};
    auto at = [&](double** grid, int k) {
        const int nr = r + dr[k];
        const int nc = c + dc[k];
        return grid && cells.inGrid(nr, nc) ? grid[nr][nc] : -9999.0;
    };
    // Missing grids and neighbours beyond the edge are written as -9999 instead of being left out.
    // The dump is a plain row of 59 doubles without labels, so a value is known by its position
    // alone, and a push added or moved shifts those behind it.
    auto own = [&](double** grid) { return grid ? grid[r][c] : -9999.0; };
    std::vector<double> v;
    auto fiveOf = [&](double** grid) {
        v.push_back(own(grid));
        for (int k = 0; k < 4; ++k) v.push_back(at(grid, k));
    };
    v.push_back(seconds);
    v.push_back(own(g.elevation));
    for (int k = 0; k < 3; ++k) v.push_back(at(g.elevation, k));
    fiveOf(g.elevation);
    fiveOf(g.roughnessX);
    fiveOf(g.roughnessY);
    fiveOf(g.riverDepth);
    fiveOf(g.riverWidth);
    // The caller passes the level before this iteration here, not the level at the start of the
    // inner step.
    v.push_back(oldLevel);
    for (int k = 0; k < 4; ++k) v.push_back(at(g.head, k));
    v.push_back(newLevel);
    const double C[4] = {f.north, f.east, f.south, f.west};
    v.push_back(0.0);
    for (const Side& s : side) v.push_back(s.level);
    v.push_back(0.0);
    for (double x : C) v.push_back(x);
    v.push_back(0.0);
    double weighted = 0.0;
    for (int k = 0; k < 4; ++k) {
        v.push_back(C[k] * side[k].level);
        weighted += C[k] * side[k].level;
    }
    const double ab = cells.a(r, c) * cells.b(r, c);
    v.push_back(cells.b(r, c));
    v.push_back(cells.a(r, c));
    v.push_back(oldLevel);
    v.push_back(f.sum());
    v.push_back(weighted);
    v.push_back(ab / seconds + f.sum());
    v.push_back(0.0);
    v.push_back(0.0);
    const std::string name =
        headDumpFileName(r, c, iteration, dump.year, dump.month, dump.day, dump.hour);
    // A file that cannot be written is not reported: the dump is an aid.
    // It takes its name once complete, at once: it tells why the run may
    // end, so it is kept whatever the end of the run.
    ReplacedFile output(name);
    if (std::FILE* file = std::fopen(output.writeName().c_str(), "wb")) {
        const bool written = std::fwrite(v.data(), sizeof(double), v.size(), file) == v.size();
        // Closing can still fail while buffered data are written, so the file is committed after
        // both the write and the close have succeeded.
        if (std::fclose(file) == 0 && written) output.commit();
    }
}

}  // namespace

// Row 12, column 7 and iteration 3 give "surfrout_dump_row_12_col_7_iteration_3_" followed by the
// date and ".dmp". Month, day and hour are padded to two digits, so names sort by time within a
// cell and iteration. Dumps that agree in cell, iteration and hour share one name.
std::string headDumpFileName(int row, int col, int iteration, int year, int month, int day, int hour) {
    char date[64];
    std::snprintf(date, sizeof date, "%d%02d%02d%02d", year, month, day, hour);
    return "surfrout_dump_row_" + std::to_string(row) + "_col_" + std::to_string(col) + "_iteration_" +
           std::to_string(iteration) + "_" + date + ".dmp";
}

// Sets the conductance of the east face in roughnessX and of the south face in roughnessY for each
// cell; the other two faces belong to the neighbours. Cells outside the domain get 0, which closes
// the faces they share with domain cells.
void computeFaceConductances(const SurfaceRoutingGrids& g, const SurfaceRoutingSettings& s, Logger& log) {
    const ImplicitCells cells(g);
    forEachCellOfRows(g, log, [&](int r, int c) {
        if (!g.isDomainCell(r, c)) {
            g.roughnessX[r][c] = 0.0;
            g.roughnessY[r][c] = 0.0;
            return;
        }
        // Depth times the coefficient of the cell. A river cell counts with the coefficient alone,
        // as if 1 m deep, because its level is held at the ground and its depth would close the
        // face.
        auto conductance = [&](int nr, int nc) {
            return g.isRiverCell(nr, nc) ? g.manning[nr][nc]
                                         : (g.head[nr][nc] - g.elevation[nr][nc]) * g.manning[nr][nc];
        };
        const double k = g.manning[r][c];
        const double h = g.head[r][c];
        double Kc = conductance(r, c);
        const bool east = cells.joins(r, c, r, c + 1, s.onOff);
        const bool south = cells.joins(r, c, r + 1, c, s.onOff);
        double Ke = east ? conductance(r, c + 1) : 0.0;
        double Ks = south ? conductance(r + 1, c) : 0.0;
        // Upwinding: a dry face takes the conductance of the side the water comes from.
        if (Kc <= 0.0) Kc = Ke > 0.0 && east && h < g.head[r][c + 1] && k > 0.0 ? Ke : 0.0;
        // Runs after Kc has been settled, since it may copy it. With Kc = 4, a dry neighbour at a
        // lower level and a positive coefficient there, Ke becomes 4 and the face conducts 4
        // instead of 0.
        if (Ke <= 0.0 && east)
            Ke = Kc > 0.0 && h > g.head[r][c + 1] && g.manning[r][c + 1] > 0.0 ? Kc : 0.0;
        if (Ks <= 0.0 && south)
            Ks = Kc > 0.0 && h > g.head[r + 1][c] && g.manning[r + 1][c] > 0.0 ? Kc : 0.0;
        // The harmonic mean of both sides, which the smaller one dominates: 2 and 6 give 24 / 8 =
        // 3. If either side is 0 the face is closed, and the test keeps 0 / 0 out.
        g.roughnessX[r][c] = Kc + Ke > 0.0 ? 2.0 * Kc * Ke / (Kc + Ke) : 0.0;
        g.roughnessY[r][c] = Kc + Ks > 0.0 ? 2.0 * Kc * Ks / (Kc + Ks) : 0.0;
    });
}

// Performs one sweep over the levels and returns the largest change of a level, by which the
// caller decides whether to go on. New levels replace the old ones in head at once, while headOld
// keeps the start of the inner step. Throws 199 when a dump is to end the run.
double iterateHeads(const SurfaceRoutingGrids& g, double seconds, int iteration, HeadDumpSettings* dump,
                    Logger& log) {
    const ImplicitCells cells(g);
    const bool parallel = parallelPays(cellCount(g.firstRow, g.lastRow, g.ncols), implicitWorkPerCell);
    double largest = 0.0;
    int failure = 0;
    // Odd rows, then even rows: a row reads only rows of the other colour.
    for (int colour = 1; colour >= 0 && failure == 0; --colour) {
        // For rows 4 to 9 the first pass takes 5, 7 and 9 and the second 4, 6 and 8. Within a row
        // the cells go from west to east in one thread, so the result does not depend on how rows
        // are spread over threads.
        const int first = g.firstRow % 2 == colour ? g.firstRow : g.firstRow + 1;
        const int rowsOfColour = first > g.lastRow ? 0 : (g.lastRow - first) / 2 + 1;
#pragma omp parallel for schedule(dynamic, 1) reduction(max : largest) if (countedFork(parallel))
        for (int i = 0; i < rowsOfColour; ++i) {
            int stop = 0;
#pragma omp atomic read
            // An exception must not leave a parallel region, so a failure is kept in a shared
            // flag. Rows that start later are skipped, and the number is thrown after the loops.
            stop = failure;
            if (stop != 0) continue;
            const int r = first + 2 * i;
            for (int c = std::max(1, g.firstColumn(r)); c <= std::min(g.ncols, g.lastColumn(r)); ++c) {
                if (!g.isDomainCell(r, c)) continue;
                const double z = g.elevation[r][c];
                if (g.isRiverCell(r, c)) {
                    // The level of a river cell is held at its ground. Water that stood there
                    // vanishes from its level and so becomes part of the subbasin's loss, which
                    // the caller gives to the rivers.
                    g.head[r][c] = z;
                    g.headOld[r][c] = z;
                    continue;
                }
                if (!cells.isLand(r, c)) continue;
                const CellFaces f = cells.faces(r, c);
                if (f.closed()) continue;
                const double H = g.head[r][c];
                const Side side[4] = {cells.neighbour(r, c, r - 1, c, H), cells.neighbour(r, c, r, c + 1, H),
                                      cells.neighbour(r, c, r + 1, c, H), cells.neighbour(r, c, r, c - 1, H)};
                // Weight of the cell's own storage against its faces; the shorter the step, the
                // closer the new level stays to headOld. An area of 100 with 10 s gives 10. With
                // faces adding up to 10, headOld = 5.2 and neighbours at 5.0, the new level is (52
                // + 50) / 20 = 5.1.
                const double storageTerm = cells.a(r, c) * cells.b(r, c) / seconds;
                const double D = storageTerm + f.sum();
                const double level =
                    D == 0.0 ? z
                             : (g.headOld[r][c] * storageTerm + f.north * side[0].level + f.east * side[1].level +
                                f.south * side[2].level + f.west * side[3].level) /
                                   D;
                if (!std::isfinite(level) && dump && dump->dumpMode) {
                    // The counter is raised atomically, so each detection gets its own number even
                    // with several threads. With maxDumpFiles = 2 the numbers 0 and 1 write a file
                    // and later ones do not; 0 sets no limit.
                    const int before = dump->detections.fetch_add(1);
                    const bool write = dump->maxDumpFiles == 0 || before < dump->maxDumpFiles;
#pragma omp critical(surface_head_dump)
                    {
                        if (write) {
                            std::cout << "NaN or Inf found for HEAD[" << r << "][" << c << "] (value: " << level
                                      << ") in rank " << dump->rank << "\n"
                                      << "writing dump file...\n"
                                      << std::flush;
                            writeHeadDump(g, cells, r, c, iteration, seconds, level, H, side, f, *dump);
                        }
                        // The test of failure inside the critical section makes just the first
                        // thread log the message.
                        if (dump->closeAfterDump && failure == 0) {
                            log << "FATAL: \n\n -------- command line option -closeAfterDump active! "
                                   "---------------------------------------------\n\n"
                                << " a dumpfile has been written and Brimo aborts now.\n"
                                << "-------------------------------------------------------------\n\n"
                                << "[end-entry]";
#pragma omp atomic write
                            failure = 199;
                        }
                    }
                }
                const double change = std::fabs(level - H);
                if (change > largest) largest = change;
                g.head[r][c] = level;
            }
        }
    }
    if (failure != 0) throw failure;
    return largest;
}

// Works in two passes. Land cells compute flows and velocities from the settled levels; cells with
// river grids then take over what their neighbours found for the shared faces. The second pass
// needs the first to be complete.
void computeFaceFluxes(const SurfaceRoutingGrids& g, const SurfaceRoutingSettings& s, Logger& log) {
    const ImplicitCells cells(g);
    forEachCellOfRows(g, log, [&](int r, int c) {
        if (!cells.isLand(r, c)) return;
        double* q = g.fluxes[r][c];
        double* v = g.velocity[r][c];
        const CellFaces f = cells.faces(r, c);
        if (f.closed()) {
            for (int k = 0; k <= 8; ++k) q[k] = v[k] = 0.0;
            g.fluxGrid[r][c] = g.velocityGrid[r][c] = 0.0;
            return;
        }
        const double H = g.head[r][c];
        const double t = H - g.elevation[r][c];
        const double a = cells.a(r, c);
        const double b = cells.b(r, c);
        const Side north = cells.neighbour(r, c, r - 1, c, H);
        const Side east = cells.neighbour(r, c, r, c + 1, H);
        const Side south = cells.neighbour(r, c, r + 1, c, H);
        const Side west = cells.neighbour(r, c, r, c - 1, H);
        for (int k = 0; k <= 8; ++k) q[k] = v[k] = 0.0;
        // The signs give a direction, not gain or loss: positive is southward on faces 1 and 5 and
        // eastward on faces 3 and 7. moveImplicitTracers relies on this to pick out the inflows.
        q[1] = f.north * b * (north.level - H) / a;
        q[3] = f.east * a * (H - east.level) / b;
        q[5] = f.south * b * (H - south.level) / a;
        q[7] = f.west * a * (west.level - H) / b;
        auto velocity = [](double flow, double C, bool missing, double meanDepth, double width) {
            // Velocity is flow over the wetted cross-section. It is 0 for a closed face and at the
            // edge of the grid, and a mean depth of 0 would otherwise be a divisor.
            return C == 0.0 || missing || meanDepth == 0.0 ? 0.0 : flow / (meanDepth * width);
        };
        v[1] = velocity(q[1], f.north, r == 1, (north.depth + t) / 2.0, b);
        v[3] = velocity(q[3], f.east, c == g.ncols, (east.depth + t) / 2.0, a);
        v[5] = velocity(q[5], f.south, r == g.nrows, (south.depth + t) / 2.0, b);
        v[7] = velocity(q[7], f.west, c == 1, (west.depth + t) / 2.0, a);
        // Level 0 is the magnitude from the means of opposite faces. Flows of 4 and 2 in the west
        // and east and 5 and 3 in the north and south give means of 3 and 4, so 5.
        for (double* x : {q, v})
            x[0] = std::sqrt(std::pow((std::fabs(x[7]) + std::fabs(x[3])) / 2.0, 2) +
                             std::pow((std::fabs(x[5]) + std::fabs(x[1])) / 2.0, 2));
        g.fluxGrid[r][c] = q[0];
        g.velocityGrid[r][c] = v[0];
    });

    // Cells with river grids take the flows of their neighbours' opposite
    // faces, all read before any is written.
    struct Taken {
        int r, c;
        double q[9], v[9];
    };
    // Collected first and written afterwards, because two such cells may be neighbours and the
    // second would otherwise read values already replaced for the first.
    std::vector<Taken> taken;
    for (int r = g.firstRow; r <= g.lastRow; ++r)
        for (int c = std::max(1, g.firstColumn(r)); c <= std::min(g.ncols, g.lastColumn(r)); ++c) {
            if (!g.isDomainCell(r, c) || !cells.hasRiverGrids(r, c)) continue;
            Taken t{r, c, {}, {}};
            const int dr[9] = {0, -1, 0, 0, 0, 1, 0, 0, 0};
            const int dc[9] = {0, 0, 0, 1, 0, 0, 0, -1, 0};
            for (int k : {1, 3, 5, 7}) {
                const int nr = r + dr[k];
                const int nc = c + dc[k];
                if (!cells.joins(r, c, nr, nc, s.onOff)) continue;
                // The north face (1) of this cell is the south face (5) of its neighbour, and the
                // east face (3) pairs with the west face (7). The sign carries over unchanged,
                // since it stands for a direction.
                const int opposite = k <= 4 ? k + 4 : k - 4;
                const double qn = g.fluxes[nr][nc][opposite];
                const double vn = g.velocity[nr][nc][opposite];
                t.q[k] = qn == g.nodata ? 0.0 : qn;
                t.v[k] = vn == g.nodata ? 0.0 : vn;
            }
            // Unlike on land, opposite faces are added without halving, because water arriving
            // from both sides counts in full. Inflows of 2 and 1 from the west and east give 3 for
            // that axis.
            for (double* x : {t.q, t.v})
                x[0] = std::sqrt(std::pow(std::fabs(x[7]) + std::fabs(x[3]), 2) +
                                 std::pow(std::fabs(x[5]) + std::fabs(x[1]), 2));
            taken.push_back(t);
        }
    for (const Taken& t : taken) {
        for (int k = 0; k <= 8; ++k) {
            g.fluxes[t.r][t.c][k] = t.q[k];
            g.velocity[t.r][t.c][k] = t.v[k];
        }
        g.fluxGrid[t.r][t.c] = t.q[0];
        g.velocityGrid[t.r][t.c] = t.v[0];
    }
}

// The shortest time in which water crosses a cell: 0.5 m/s over a length of 100 m gives 200 s. If
// nothing moves, the result is the huge start value 1e36, which sets no limit on the step.
double implicitCourantLength(const SurfaceRoutingGrids& g) {
    double shortest = 1e36;
    for (int r = g.firstRow; r <= g.lastRow; ++r)
        for (int c = std::max(1, g.firstColumn(r)); c <= std::min(g.ncols, g.lastColumn(r)); ++c) {
            if (!g.isDomainCell(r, c)) continue;
            for (int d = 1; d <= 8; ++d)
                if (g.velocity[r][c][d] != 0.0) shortest = std::min(shortest, std::fabs(g.L / g.velocity[r][c][d]));
        }
    return shortest;
}

// Takes the water in directflow, routes it through inner steps until sSub has passed, and leaves
// in directflow the water that reached the river cells, with 0 on land. What remains on the land
// is in storage, in millimetres, and in head as a level.
SubStepReport routeImplicitSubStep(const SurfaceRoutingGrids& g, const SurfaceRoutingSettings& s, double sSub,
                                   HeadDumpSettings* dump, Logger& log) {
    SubStepReport report;
    forEachCellOfRows(g, log, [&](int r, int c) {
        if (!g.isDomainCell(r, c)) return;
        // Water depths are in millimetres and levels in metres. With 3 mm of direct flow and 2 mm
        // kept from before, the level starts 0.005 m above the ground.
        const double water = g.directflow[r][c] + (s.keepStandingWater ? g.storage[r][c] : 0.0);
        g.head[r][c] = water / 1000.0 + g.elevation[r][c];
        g.headOld[r][c] = g.head[r][c];
        g.storage[r][c] = water;
        g.directflow[r][c] = 0.0;
    });
    // Index 0 collects cells without a valid subbasin and is left out of the loss, so the vectors
    // hold one entry more than there are subbasins.
    const std::size_t n = static_cast<std::size_t>(std::max(1, g.subbasinCount)) + 1;
    std::vector<double> before(n), after(n), river(n), loss(n);
    auto addUp = [&](std::vector<double>& sums, auto&& value) {
        std::fill(sums.begin(), sums.end(), 0.0);
        for (int r = g.firstRow; r <= g.lastRow; ++r)
            for (int c = std::max(1, g.firstColumn(r)); c <= std::min(g.ncols, g.lastColumn(r)); ++c) {
                if (!g.isDomainCell(r, c)) continue;
                const int j = subbasinOf(g, r, c);
                if (j >= 0 && static_cast<std::size_t>(j) < n) sums[static_cast<std::size_t>(j)] += value(r, c);
            }
    };
    const ImplicitCells cells(g);
    // No velocity is known before the first solution, so the first pass uses the smallest step and
    // the schedule is set from its flows.
    double length = s.tMin;
    double updateLength = s.tMin;
    double elapsed = 0.0;
    int innerStep = 0;
    // Half a smallest step of tolerance keeps rounding in the summed lengths from adding a
    // superfluous step at the end.
    while (elapsed < sSub - s.tMin / 2.0) {
        addUp(before, [&](int r, int c) { return g.head[r][c] - g.elevation[r][c]; });
        computeFaceConductances(g, s, log);
        for (int j = 1;; ++j) {
            const double change = iterateHeads(g, length, j, dump, log);
            ++report.headIterations;
            // At least one sweep is made. The loop ends when no level moved by more than the
            // tolerance or when the allowed number of sweeps is used up, which is not treated as
            // an error.
            if (j >= s.iteration.velocitySteps || !(change > s.iteration.velocityTolerance)) break;
        }
        computeFaceFluxes(g, s, log);
        if (innerStep == 0) {
            report.courantLength = implicitCourantLength(g);
            report.schedule = innerStepSchedule(sSub, report.courantLength, s.tMin, s.tMax);
            length = report.schedule.length;
        }
        addUp(after, [&](int r, int c) { return std::max(g.head[r][c] - g.elevation[r][c], 0.0); });
        addUp(river, [&](int r, int c) {
            return g.isRiverCell(r, c) ? g.fluxes[r][c][0] * 1000.0 * updateLength / cellArea(g, r, c) : 0.0;
        });
        // Sum of the depths lost in the subbasin, in millimetres. A subbasin that gained water
        // counts as losing 0, so the rivers are not given a negative amount.
        for (std::size_t j = 1; j < n; ++j) loss[j] = std::max(0.0, 1000.0 * (before[j] - after[j]));
        // The tracers: storages and concentrations of the start of the update.
        const TracerSnapshot start = tracerSnapshot(g, length);
        // A copy of the storages is needed because the next pass overwrites them, while the mixing
        // of tracers starts from the old amounts. It is skipped without tracers.
        std::vector<double> stored;
        if (!g.tracers.empty()) {
            stored.assign((static_cast<std::size_t>(g.nrows) + 1) * (static_cast<std::size_t>(g.ncols) + 1), 0.0);
            for (int r = g.firstRow; r <= g.lastRow; ++r)
                for (int c = 1; c <= g.ncols; ++c) stored[cellIndex(g, r, c)] = g.storage[r][c];
        }
        forEachCellOfRows(g, log, [&](int r, int c) {
            if (!g.isDomainCell(r, c)) return;
            if (g.isRiverCell(r, c)) {
                const int j = subbasinOf(g, r, c);
                const double sum = j >= 1 && static_cast<std::size_t>(j) < n ? river[static_cast<std::size_t>(j)] : 0.0;
                // The flows just set the shares; the amount is the loss of the subbasin. With a
                // loss of 6 mm and two river cells receiving 1 and 2 mm by their flows, they get 2
                // and 4 mm. Without inflow to the rivers nothing is handed over, which also avoids
                // dividing by 0.
                if (sum > 0.0)
                    g.directflow[r][c] += loss[static_cast<std::size_t>(j)] / sum * std::fabs(g.fluxes[r][c][0]) *
                                          1000.0 * updateLength / cellArea(g, r, c);
            } else {
                g.directflow[r][c] = 0.0;
            }
            const double z = g.elevation[r][c];
            // A level below the ground is raised to it, so storage does not turn negative. headOld
            // then takes the corrected level as the start of the next inner step.
            g.head[r][c] = std::max(g.head[r][c], z);
            g.storage[r][c] = std::max(0.0, (g.head[r][c] - z) * 1000.0);
            g.headOld[r][c] = g.head[r][c];
        });
        // Runs after the storages are updated, since it compares the new ones with the copy in
        // stored.
        if (!g.tracers.empty()) moveImplicitTracers(g, cells, start, stored, river, updateLength, log);
        // Changed at the end of the pass, so the first pass still converts its flows with the
        // smallest step, the length its levels were solved with.
        updateLength = length;
        ++innerStep;
        elapsed += length;
    }
    report.innerSteps = innerStep;
    return report;
}
