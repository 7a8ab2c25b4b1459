/*
 * Moves the water standing on the ground, and the tracers in it, from cell to cell during one soil
 * sub-step. routeSubStep divides the sub-step into inner steps and runs three passes in each: the
 * first derives weights, velocities and fluxes from the levels around a cell, the second cuts the
 * fluxes to what the cell holds, the third turns them into new storages, heads and concentrations.
 * The passes share the grids of SurfaceRoutingGrids and depend on this order. Within a pass a cell
 * writes its own entries and reads from its neighbours only what that pass leaves unchanged, so
 * the rows may run in parallel. Water that reaches a river cell leaves the surface and collects in
 * directflow.
 */
#include "surface/surface_routing_sweep.h"

#include <algorithm>
#include <cmath>

#include "framework/parallel_loops.h"
#include "framework/tracer_storage.h"

namespace {

// Work of one cell in the units of parallelPays: eight directions with
// their iterations.
constexpr long long outflowWorkPerCell = 40;
constexpr long long updateWorkPerCell = 8;

// From method 3 on, water flows by the level of its surface, terrain plus depth; the lower methods
// follow the terrain alone.
bool routesOnWaterSurface(int method) { return method >= 3; }

// The rows may run at the same time, so a body may write only to its own cell and should log
// through the rowLog it is given, not through the outer log.
template <typename CellBody>
void forEachDomainCell(const SurfaceRoutingGrids& g, long long workPerCell, Logger& log, CellBody&& body) {
    const bool parallel = parallelPays(cellCount(g.firstRow, g.lastRow, g.ncols), workPerCell);
    forEachRowReportingFirstFailure(g.firstRow, g.lastRow, parallel, log, [&](int r, Logger& rowLog) {
        for (int c = std::max(1, g.firstColumn(r)); c <= std::min(g.ncols, g.lastColumn(r)); ++c)
            if (g.isDomainCell(r, c)) body(r, c, rowLog);
    });
}

// Copies the directions 1 to 8 and leaves slot 0 at zero, because slot 0 of the grids holds
// something else: the main direction in velocity, a flux in fluxes, a count in weights.
DirectionValues levelsOf(double*** stack, int r, int c) {
    DirectionValues v{};
    for (int d = 1; d <= 8; ++d) v[static_cast<std::size_t>(d)] = stack[r][c][d];
    return v;
}

}  // namespace

// Neighbours beyond the grid or with nodata keep exists false and get no level. A neighbour that
// exists but has a zone number of 0 or less takes part with its bare elevation, without any water
// depth.
CellNeighbourhood gatherNeighbourhood(const SurfaceRoutingGrids& g, int method, int r, int c) {
    CellNeighbourhood cell;
    const bool withDepth = routesOnWaterSurface(method);
    cell.elevation = g.elevation[r][c];
    cell.level = cell.elevation + (withDepth ? g.head[r][c] : 0.0);
    cell.river = g.isRiverCell(r, c);
    cell.onGridEdge = r == 1 || c == 1 || r == g.nrows || c == g.ncols;
    for (int d = 1; d <= 8; ++d) {
        const auto i = static_cast<std::size_t>(d);
        const int nr = r + directionRowOffset[i];
        const int nc = c + directionColumnOffset[i];
        if (nr < 1 || nr > g.nrows || nc < 1 || nc > g.ncols) continue;
        const double z = g.zone[nr][nc];
        cell.exists[i] = z != g.nodata;
        cell.inZone[i] = z > 0.0;
        if (!cell.exists[i]) continue;
        cell.neighbourElevation[i] = g.elevation[nr][nc];
        cell.neighbourLevel[i] = cell.neighbourElevation[i] + (withDepth && cell.inZone[i] ? g.head[nr][nc] : 0.0);
    }
    return cell;
}

void computeOutflowPass(const SurfaceRoutingGrids& g, const SurfaceRoutingSettings& s, int innerStep,
                        int nextFullStep, Logger& log) {
    forEachDomainCell(g, outflowWorkPerCell, log, [&](int r, int c, Logger& rowLog) {
        const CellNeighbourhood cell = gatherNeighbourhood(g, s.method, r, c);
        const SlopeAspect slope = slopeAndAspect(cell, g.L);
        double* w = g.weights[r][c];
        double* v = g.velocity[r][c];
        double* q = g.fluxes[r][c];
        if (slope.kind == CellKind::river) {
            // A river cell passes on what it receives and sends nothing.
            for (int d = 0; d <= 8; ++d) v[d] = q[d] = 0.0;
            g.velocityGrid[r][c] = 0.0;
            g.fluxGrid[r][c] = 0.0;
            return;
        }
        // A copy is needed, since the loop below overwrites the weights that stableDirectionCount
        // compares with the new ones.
        const DirectionValues before = levelsOf(g.weights, r, c);
        const FlowWeights fw = flowWeights(s.method, slope, cell, g.planCurvature ? g.planCurvature[r][c] : 0.0);
        for (int d = 1; d <= 8; ++d) w[d] = fw.weight[static_cast<std::size_t>(d)];
        // Kept in slot 0 because limitOutflowPass reads the main direction from there after the
        // flow weights are gone.
        v[0] = fw.mainDirection;
        g.velocityGrid[r][c] = fw.mainDirection;
        v[9] = g.storage[r][c] / 1000.0 + g.elevation[r][c];
        // The first inner step sets the count to 0, as the weights found in the grid then come
        // from an earlier sub-step and say nothing about this one.
        w[0] = innerStep == 0 ? 0.0 : stableDirectionCount(before, fw.weight);

        // When the count reaches 8, the costly velocity calculation is skipped and v and q keep
        // their earlier values. The full steps set by routeSubStep limit how long that lasts, and
        // method 5 is calculated anew each time.
        const bool recompute = w[0] < 8.0 || innerStep == 0 || innerStep == nextFullStep || s.method == 5;
        if (recompute) {
            OutflowInput in;
            in.method = s.method;
            in.kind = fw.kind;
            in.depth = g.head[r][c];
            in.L = g.L;
            in.tMin = s.tMin;
            in.tMax = s.tMax;
            in.cell = cell;
            in.weight = fw.weight;
            const int position = g.landUse ? static_cast<int>(g.landUse[r][c]) : 0;
            // A position of 0, a negative one or one past the table falls back to entry 0, so
            // landUses must have at least that entry.
            const bool known = position > 0 && position < static_cast<int>(s.landUses.size());
            in.land = s.landUses[known ? static_cast<std::size_t>(position) : 0];
            // Changes only the copy in the input, so the values of the day for this cell do not
            // reach other cells with the same land use.
            if (s.dayValues && (in.land.cultivation == 1 || in.land.cultivation == 2)) s.dayValues(rowLog, r, c, in.land);
            in.iteration = s.iteration;
            in.criticalShear = g.criticalShear ? g.criticalShear[r][c] : 0.9;
            in.concentrationFactor = s.concentrationFactor;
            const CellOutflows out = cellOutflows(in, levelsOf(g.velocity, r, c));
            for (int d = 1; d <= 8; ++d) {
                v[d] = out.velocity[static_cast<std::size_t>(d)];
                q[d] = out.outflow[static_cast<std::size_t>(d)];
            }
            q[0] = out.total;
        }
        // With a main direction, slot 0 reports the flux in that direction alone, not the sum:
        // 0.02 there and 0.01 elsewhere gives 0.02. limitOutflowPass applies the same rule after
        // cutting.
        const int main = fw.mainDirection;
        if (main > 0) q[0] = q[main];
        g.fluxGrid[r][c] = q[0];
    });
}

// Gives the shortest time in which water crosses a cell: with L = 100, velocities of 0.5 and 2
// need 200 and 50 s, so the result is 50. Directions with hardly any weight or speed are left out,
// which also avoids a division by zero. If nothing flows, the result stays 1e36.
double courantLength(const SurfaceRoutingGrids& g) {
    double shortest = 1e36;
    for (int r = g.firstRow; r <= g.lastRow; ++r)
        for (int c = std::max(1, g.firstColumn(r)); c <= std::min(g.ncols, g.lastColumn(r)); ++c) {
            if (!g.isDomainCell(r, c)) continue;
            for (int d = 1; d <= 8; ++d)
                if (g.weights[r][c][d] > 1e-4 && g.velocity[r][c][d] > 1e-5)
                    shortest = std::min(shortest, g.L / g.velocity[r][c][d]);
        }
    return shortest;
}

void limitOutflowPass(const SurfaceRoutingGrids& g, double length, Logger& log) {
    forEachDomainCell(g, 1, log, [&](int r, int c, Logger&) {
        DirectionValues q = levelsOf(g.fluxes, r, c);
        // A factor of 1 means the storage suffices and the grid already holds the right fluxes.
        // Otherwise q has been reduced in place, and both slot 0 and the flux grid must be brought
        // into line with it.
        if (limitOutflowToStorage(q, length, g.storage[r][c], g.L) == 1.0) return;
        for (int d = 1; d <= 8; ++d) g.fluxes[r][c][d] = q[static_cast<std::size_t>(d)];
        const int main = static_cast<int>(g.velocity[r][c][0]);
        double total = 0.0;
        for (int d = 1; d <= 8; ++d) total += q[static_cast<std::size_t>(d)];
        g.fluxes[r][c][0] = main > 0 ? q[static_cast<std::size_t>(main)] : total;
        g.fluxGrid[r][c] = g.fluxes[r][c][0];
    });
}

// The values lie row by row in one vector with a width of ncols + 1, as rows and columns count
// from 1: with 10 columns, cell (2, 3) is at 2 * 11 + 3 = 25. Decay is applied here once for all
// readers, except in nodata cells, which are copied unchanged.
TracerSnapshot tracerSnapshot(const SurfaceRoutingGrids& g, double seconds) {
    TracerSnapshot snapshot(g.tracers.size());
    const std::size_t width = static_cast<std::size_t>(g.ncols) + 1;
    for (std::size_t t = 0; t < g.tracers.size(); ++t) {
        const SurfaceTracerGrids& tracer = g.tracers[t];
        const double factor = decayFactor(seconds / 60.0, tracer.halfLife);
        std::vector<double>& s = snapshot[t];
        s.assign((static_cast<std::size_t>(g.nrows) + 1) * width, 0.0);
        for (int r = 1; r <= g.nrows; ++r)
            for (int c = 1; c <= g.ncols; ++c) {
                const double v = tracer.concentration[r][c];
                s[static_cast<std::size_t>(r) * width + static_cast<std::size_t>(c)] =
                    g.zone[r][c] != g.nodata ? v * factor : v;
            }
    }
    return snapshot;
}

// A negative decaySeconds lets the tracers decay over length; routeSubStep passes the time
// explicitly.
void storageUpdatePass(const SurfaceRoutingGrids& g, double length, Logger& log, double decaySeconds) {
    // Converts a volume into a depth over the cell: with L = 100, a flux of 0.5 over 10 s is a
    // volume of 5, and 5 * 1000 / 10000 gives 0.5 mm.
    const double toMillimetres = 1000.0 / (g.L * g.L);
    // Every cell reads the concentrations its neighbours had when the pass
    // began, so the order of the rows changes nothing.
    const TracerSnapshot start = tracerSnapshot(g, decaySeconds < 0.0 ? length : decaySeconds);
    const std::size_t tracerCount = g.tracers.size();
    forEachDomainCell(g, updateWorkPerCell, log, [&](int r, int c, Logger&) {
        double inflow = 0.0;
        double outflow = 0.0;
        for (int d = 1; d <= 8; ++d) {
            const auto i = static_cast<std::size_t>(d);
            const int nr = r + directionRowOffset[i];
            const int nc = c + directionColumnOffset[i];
            if (nr >= 1 && nr <= g.nrows && nc >= 1 && nc <= g.ncols && g.zone[nr][nc] != g.nodata)
                inflow += g.fluxes[nr][nc][oppositeDirection(d)];
            if (g.fluxes[r][c][d] > 0.0) outflow += g.fluxes[r][c][d];
        }
        inflow *= length * toMillimetres;
        outflow *= length * toMillimetres;
        const double before = g.storage[r][c];
        // The neighbours take the full outflow, and the tracers leave with it.
        const double leaving = outflow;
        double S = before + inflow - outflow;
        // More has left than was there, so the outflow is reduced by the shortfall. With 2 mm
        // before, 1 in and 4 out, S is -1; qOut then records 3 and the storage ends at 0.
        if (S < 0.0) {
            outflow += S;
            S = 0.0;
        }
        g.qIn[r][c] = inflow;
        g.qOut[r][c] = outflow;
        const bool river = g.isRiverCell(r, c);
        for (std::size_t t = 0; t < tracerCount; ++t) {
            const SurfaceTracerGrids& tracer = g.tracers[t];
            double in = 0.0;
            for (int d = 1; d <= 8; ++d) {
                const auto i = static_cast<std::size_t>(d);
                const int nr = r + directionRowOffset[i];
                const int nc = c + directionColumnOffset[i];
                if (nr >= 1 && nr <= g.nrows && nc >= 1 && nc <= g.ncols && g.zone[nr][nc] != g.nodata)
                    in += g.fluxes[nr][nc][oppositeDirection(d)] * snapshotValue(g, start, t, nr, nc);
            }
            in *= 1000.0 * length;
            if (tracer.inflow) tracer.inflow[r][c] = in;
            const double own = snapshotValue(g, start, t, r, c);
            // One litre per square metre is one millimetre, so all three terms share a unit. With
            // in / (L * L) = 3, own = 2, leaving = 1 and before = 5 the mass is 3 - 2 + 10 = 11;
            // if the inflow was 1.5 mm, S is 5.5 and the concentration stays 2.
            const double mass = in / (g.L * g.L) - own * leaving + own * before;
            if (river) {
                // A river cell hands its water on with the tracers it carries.
                tracer.riverLoad[r][c] += mass;
                tracer.concentration[r][c] = 0.0;
            } else {
                tracer.concentration[r][c] = S > 0.0 ? mass / S : 0.0;
                tracer.riverLoad[r][c] = 0.0;
            }
        }
        // Directflow grows over the inner steps, since routeSubStep clears it only at the start,
        // and computeSubStep books the total. The river cell itself begins the next inner step
        // empty.
        if (river) {
            g.directflow[r][c] += S;
            S = 0.0;
        } else {
            g.directflow[r][c] = 0.0;
        }
        g.storage[r][c] = S;
        // Head is the storage in metres. Both must change together, because gatherNeighbourhood
        // takes water levels from head while the limiting pass works with storage.
        g.head[r][c] = S / 1000.0;
    });
}

// On entry directflow holds the water to be routed; on return it holds what arrived in the river
// cells and is 0 in the other domain cells. What has not arrived remains in storage.
SubStepReport routeSubStep(const SurfaceRoutingGrids& g, const SurfaceRoutingSettings& s, double sSub, Logger& log) {
    SubStepReport report;
    forEachDomainCell(g, 1, log, [&](int r, int c, Logger&) {
        const double water = g.directflow[r][c] + (s.keepStandingWater ? g.storage[r][c] : 0.0);
        g.head[r][c] = water / 1000.0;
        g.storage[r][c] = water;
        g.directflow[r][c] = 0.0;
    });
    double length = s.tMin;
    double updateLength = s.tMin;
    double elapsed = 0.0;
    int innerStep = 0;
    int nextFullStep = 0;
    // Stops within half a minimum step of the end, so that rounding in elapsed cannot add a
    // further step. With sSub = 900 and a length of 300, the loop runs three times.
    while (elapsed < sSub - s.tMin / 2.0) {
        computeOutflowPass(g, s, innerStep, nextFullStep, log);
        // The schedule needs velocities, which exist only after the first outflow pass. It is
        // fixed here for the whole sub-step.
        if (innerStep == 0) {
            report.courantLength = courantLength(g);
            report.schedule = innerStepSchedule(sSub, report.courantLength, s.tMin, s.tMax);
            length = report.schedule.length;
        }
        // Comes after the outflow pass, which compares innerStep with nextFullStep; moving it
        // ahead would hide the full step from that pass. An interval of 4 makes the steps 0, 4, 8
        // and so on full ones.
        if (innerStep == nextFullStep)
            nextFullStep += fullRecomputationInterval(report.schedule.stepsNeeded, sSub, s.tMax);
        limitOutflowPass(g, updateLength, log);
        storageUpdatePass(g, updateLength, log, length);
        updateLength = length;
        ++innerStep;
        elapsed += length;
    }
    report.innerSteps = innerStep;
    return report;
}
