// Surface routing of one soil sub-step on a 1000 x 1000 plane falling east
// with one wet band of columns, flow-path methods 2 and 5 (cell updates per
// second: cells times inner steps) and implicit water levels, method 6 (cell
// updates per second: cells times passes of the level iteration, and the
// passes per second), on 1 thread and on all threads.  Before
// timing, the grids of 1 thread and of all threads are compared cell by
// cell; a difference ends the benchmark with an error.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <memory>
#include <sstream>
#include <vector>

#include "framework/memory_handling.h"
#include "module_bench_support.h"
#include "shell/log/logger.h"
#include "surface/surface_routing_implicit.h"
#include "surface/surface_routing_sweep.h"

namespace {

constexpr int gridSize = 1000;
constexpr double subStepSeconds = 3600.0;
constexpr double implicitSubStepSeconds = 600.0;

using benchscene::threadCount;

// Owns all grids of the plane, while g holds only raw pointers into them. The pointers stay good
// as long as no grid is assigned anew, which is why reset overwrites the cells in place.
struct Plane {
    OwnedGrid zone, elevation, storage, head, riverDepth, riverWidth, directflow, curvature, shear, velocityGrid,
        fluxGrid, qIn, qOut, headOld, roughnessX, roughnessY, manning;
    OwnedStack weights, velocity, fluxes;
    SurfaceRoutingGrids g;
    SurfaceRoutingSettings s;

    explicit Plane(int method) {
        const int n = gridSize;
        for (OwnedGrid* grid : {&zone, &elevation, &storage, &head, &riverDepth, &riverWidth, &directflow, &curvature,
                                &shear, &velocityGrid, &fluxGrid, &qIn, &qOut, &headOld, &roughnessX, &roughnessY,
                                &manning})
            *grid = OwnedGrid(nullptr, 1, n, 1, n);
        // The 9 is the highest layer, not the number of layers: reset writes layers 0 to 9 of each
        // cell.
        for (OwnedStack* stack : {&weights, &velocity, &fluxes}) *stack = OwnedStack(nullptr, 1, n, 1, n, 9);
        g.nrows = g.ncols = g.lastRow = n;
        g.L = 25.0;
        g.zone = zone.rows();
        g.elevation = elevation.rows();
        g.storage = storage.rows();
        g.head = head.rows();
        g.riverDepth = riverDepth.rows();
        g.riverWidth = riverWidth.rows();
        g.directflow = directflow.rows();
        g.planCurvature = curvature.rows();
        g.criticalShear = shear.rows();
        g.weights = weights.data();
        g.velocity = velocity.data();
        g.fluxes = fluxes.data();
        g.velocityGrid = velocityGrid.rows();
        g.fluxGrid = fluxGrid.rows();
        g.qIn = qIn.rows();
        g.qOut = qOut.rows();
        g.headOld = headOld.rows();
        g.roughnessX = roughnessX.rows();
        g.roughnessY = roughnessY.rows();
        g.manning = manning.rows();
        // The method must be set before reset is called below, because reset chooses the river
        // values of the land cells by it.
        s.method = method;
        s.tMin = 60.0;
        s.tMax = 900.0;
        s.landUses[0].cultivation = 3;
        s.landUses[0].K_ST = 20.0;
        s.iteration.velocityTolerance = 1e-4;
        s.iteration.velocitySteps = 20;
        reset();
    }
    // Puts every cell back to the dry starting state, so that each run of route begins from
    // identical grids. The last column always carries a river of depth and width 1; all other
    // columns get -9999 with method 6 and 0 with the flow-path methods.
    void reset() {
        const int n = gridSize;
        for (int r = 1; r <= n; ++r)
            for (int c = 0; c <= n; ++c) {
                zone[r][c] = 1.0;
                // The ground drops 0.05 * 25 = 1.25 m per column. The second term depends on the
                // row alone and adds 0 to 0.3 m, so neighbouring rows differ in height while the
                // fall to the east is the same everywhere. Row 1, column 1 lies at 500 - 1.25 +
                // 0.175 = 498.925 m.
                elevation[r][c] = 500.0 - 0.05 * g.L * c + 0.001 * g.L * ((r * 7) % 13);
                storage[r][c] = head[r][c] = curvature[r][c] = velocityGrid[r][c] = fluxGrid[r][c] = 0.0;
                qIn[r][c] = qOut[r][c] = 0.0;
                headOld[r][c] = roughnessX[r][c] = roughnessY[r][c] = 0.0;
                manning[r][c] = 20.0;
                shear[r][c] = 0.9;
                // Implicit water levels take land cells to be those without river grids.
                riverDepth[r][c] = riverWidth[r][c] = c == n ? 1.0 : (s.method == 6 ? -9999.0 : 0.0);
                // Columns 100 to 149 receive the water, 50 of 1000, so 5 % of the cells.
                directflow[r][c] = c >= 100 && c < 150 ? 20.0 : 0.0;
                if (c >= 1)
                    for (int k = 0; k <= 9; ++k) weights[r][c][k] = velocity[r][c][k] = fluxes[r][c][k] = 0.0;
            }
    }
};

// Both branches give a SubStepReport, but the caller reads headIterations for method 6 and
// innerSteps for the others. The implicit sub-step covers 600 s instead of 3600 s, so the times of
// the two kinds are not for the same span.
SubStepReport route(Plane& plane, Logger& logger) {
    if (plane.s.method == 6) return routeImplicitSubStep(plane.g, plane.s, implicitSubStepSeconds, nullptr, logger);
    return routeSubStep(plane.g, plane.s, subStepSeconds, logger);
}

void BM_SurfaceRoutingSubStep(benchmark::State& state) {
    const int threads = threadCount(state);
    const int method = static_cast<int>(state.range(1));
    std::ostringstream console;
    Logger logger("/dev/null", 0, console);
    auto plane = std::make_unique<Plane>(method);

    // 1 thread and all threads must leave the same grids.
    omp_set_num_threads(1);
    // No reset is needed before this first run, since the constructor has just done it.
    route(*plane, logger);
    std::vector<double> serial;
    serial.reserve(static_cast<std::size_t>(gridSize) * gridSize * 2);
    for (int r = 1; r <= gridSize; ++r)
        for (int c = 1; c <= gridSize; ++c) {
            serial.push_back(plane->storage[r][c]);
            serial.push_back(plane->fluxes[r][c][0]);
        }
    // Routing changes the grids, so without this reset the second run would start from the end of
    // the first and the comparison would mean nothing.
    plane->reset();
    omp_set_num_threads(omp_get_num_procs());
    route(*plane, logger);
    std::size_t i = 0;
    for (int r = 1; r <= gridSize; ++r)
        for (int c = 1; c <= gridSize; ++c) {
            // The comparison is exact, with no tolerance: a sum whose rounding depends on how the
            // rows are shared among threads already fails here, and so does a NaN. The index i
            // follows the order in which serial was filled, two values per cell.
            if (plane->storage[r][c] != serial[i] || plane->fluxes[r][c][0] != serial[i + 1]) {
                state.SkipWithError("1 thread and all threads give different grids");
                return;
            }
            i += 2;
        }

    // The comparison has changed the thread count, so the count asked for is set only now.
    omp_set_num_threads(threads);
    long long updates = 0;
    long long passes = 0;
    for (auto _ : state) {
        // The reset goes over a million cells on one thread and would otherwise count as routing
        // time.
        state.PauseTiming();
        plane->reset();
        state.ResumeTiming();
        const SubStepReport report = route(*plane, logger);
        // The number of sweeps comes from the run itself, so it is added up after each one: 5
        // sweeps are 5 million cell updates. The 64-bit type keeps the product from overflowing
        // beyond about 2100 sweeps.
        const long long sweeps = method == 6 ? report.headIterations : report.innerSteps;
        updates += sweeps * gridSize * gridSize;
        passes += sweeps;
        benchmark::DoNotOptimize(plane->storage[gridSize / 2][gridSize / 2]);
    }
    state.SetItemsProcessed(updates);
    if (method == 6) state.counters["iterations"] = benchmark::Counter(static_cast<double>(passes), benchmark::Counter::kIsRate);
    // The OpenMP setting outlives this function, so it is put back to all processors for whatever
    // runs next.
    omp_set_num_threads(omp_get_num_procs());
}

}  // namespace

// The product gives six runs, each method on 1 thread and on all (argument 0). Rates need
// wall-clock time here, because the processor time of the main thread does not show what the other
// threads spend.
BENCHMARK(BM_SurfaceRoutingSubStep)
    ->ArgsProduct({{1, 0}, {2, 5, 6}})
    ->ArgNames({"threads", "method"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
