// One sub-step of surface routing on small grids: water is neither made nor
// lost between the surface storage and the river cells, it runs downhill
// only, and one and several threads give the same numbers.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "framework/memory_handling.h"
#include "framework/parallel_loops.h"
#include "shell/log/logger.h"
#include "support/test_support.h"
#include "surface/surface_routing_sweep.h"

namespace {

// Grids of rows x cols cells of size L; the zone is 1 everywhere.
struct Fixture {
    int rows, cols;
    OwnedGrid zone, elevation, storage, head, riverDepth, riverWidth, directflow, curvature, shear, velocityGrid,
        fluxGrid, qIn, qOut;
    OwnedStack weights, velocity, fluxes;
    SurfaceRoutingGrids g;
    SurfaceRoutingSettings s;

    Fixture(int rows, int cols, double L, const std::function<double(int, int)>& z) : rows(rows), cols(cols) {
        auto make = [&](OwnedGrid& grid, double value) {
            grid = OwnedGrid(nullptr, 1, rows, 1, cols);
            for (int r = 1; r <= rows; ++r)
                for (int c = 0; c <= cols; ++c) grid[r][c] = value;
        };
        for (OwnedGrid* grid : {&zone, &elevation, &storage, &head, &riverDepth, &riverWidth, &directflow, &curvature,
                                &velocityGrid, &fluxGrid, &qIn, &qOut})
            make(*grid, 0.0);
        make(shear, 0.9);
        make(zone, 1.0);
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) elevation[r][c] = z(r, c);
        for (OwnedStack* stack : {&weights, &velocity, &fluxes}) {
            *stack = OwnedStack(nullptr, 1, rows, 1, cols, 9);
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c)
                    for (int k = 0; k <= 9; ++k) (*stack)[r][c][k] = 0.0;
        }
        g.nrows = g.lastRow = rows;
        g.ncols = cols;
        g.L = L;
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
        s.landUses.push_back(SurfaceRoughness{});
        s.landUses[0].cultivation = 3;
        s.landUses[0].K_ST = 20.0;
        s.landUses[0].stemDiameter = 0.0;
        s.iteration.velocityTolerance = 1e-6;
        s.iteration.velocitySteps = 20;
        s.iteration.wakeLengthSteps = 20;
    }
    void river(int r, int c) { riverDepth[r][c] = riverWidth[r][c] = 1.0; }
    // Water volume (m3) of a grid in mm.
    double volume(const OwnedGrid& mm) const {
        double v = 0.0;
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) v += mm[r][c] * g.L * g.L / 1000.0;
        return v;
    }
    double minimumStorage() const {
        double m = 0.0;
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) m = std::min(m, storage[r][c]);
        return m;
    }
};

// A tilted DEM falling east and a little south with a bump, the last column a river.
double tilted(int r, int c) { return 200.0 - 3.0 * c - 0.7 * r + 2.0 * std::sin(0.9 * r) * std::cos(1.3 * c); }

void wetAll(Fixture& f) {
    for (int r = 1; r <= f.rows; ++r)
        for (int c = 1; c <= f.cols; ++c) f.directflow[r][c] = 5.0 + (r * 7 + c * 3) % 11;
}

TEST(SurfaceSubStep, MassClosesBetweenStorageAndRiversForEveryMethod) {
    testsupport::CapturedLog log;
    struct Case {
        int method;
        double L, tMin, tMax, slopeScale;
        const char* what;
    };
    const Case cases[] = {
        {1, 10.0, 10.0, 900.0, 1.0, "method 1"},
        {2, 10.0, 10.0, 900.0, 1.0, "method 2"},
        {3, 10.0, 10.0, 900.0, 1.0, "method 3"},
        {4, 10.0, 10.0, 900.0, 1.0, "method 4"},
        {5, 10.0, 10.0, 900.0, 1.0, "method 5"},
        // Steep and with the shortest step far above the Courant length.
        {5, 2.0, 600.0, 900.0, 20.0, "method 5 steep"},
        {3, 2.0, 600.0, 900.0, 20.0, "method 3 steep"},
    };
    for (const Case& k : cases) {
        Fixture f(9, 8, k.L, [&](int r, int c) { return k.slopeScale * tilted(r, c); });
        for (int r = 1; r <= f.rows; ++r) f.river(r, f.cols);
        f.s.method = k.method;
        f.s.tMin = k.tMin;
        f.s.tMax = k.tMax;
        wetAll(f);
        const double initial = f.volume(f.directflow);
        // River cells start dry so that what they hold afterwards came over the surface.
        for (int r = 1; r <= f.rows; ++r) f.directflow[r][f.cols] = 0.0;
        double start = f.volume(f.directflow);
        ASSERT_LT(start, initial);
        for (int sub = 0; sub < 3; ++sub) {
            // directflow of the river cells is handed on after every sub-step.
            double handed = 0.0;
            const SubStepReport report = routeSubStep(f.g, f.s, 3600.0, *log.get());
            EXPECT_GT(report.innerSteps, 0) << k.what;
            for (int r = 1; r <= f.rows; ++r) {
                handed += f.directflow[r][f.cols] * k.L * k.L / 1000.0;
                for (int c = 1; c < f.cols; ++c) EXPECT_EQ(f.directflow[r][c], 0.0) << k.what;
                EXPECT_EQ(f.storage[r][f.cols], 0.0) << k.what;
            }
            EXPECT_NEAR(f.volume(f.storage) + handed, start, 1e-12 * start) << k.what << " sub-step " << sub;
            EXPECT_GE(f.minimumStorage(), 0.0) << k.what;
            // What stays on the surface is the next sub-step's standing water.
            for (int r = 1; r <= f.rows; ++r)
                for (int c = 1; c <= f.cols; ++c) f.directflow[r][c] = f.storage[r][c];
            if (sub == 0 && k.slopeScale == 1.0) {
                EXPECT_GT(handed, 0.0) << k.what;
            }
            start = f.volume(f.storage);
        }
    }
}

TEST(SurfaceSubStep, WaterRunsOnlyDownhill) {
    testsupport::CapturedLog log;
    // A plane falling east; one wet cell in the middle, method 2.
    Fixture f(7, 9, 10.0, [](int, int c) { return 100.0 - 0.5 * c; });
    f.s.method = 2;
    f.directflow[4][3] = 50.0;
    routeSubStep(f.g, f.s, 3600.0, *log.get());
    double total = 0.0;
    for (int r = 1; r <= f.rows; ++r)
        for (int c = 1; c <= f.cols; ++c) {
            total += f.storage[r][c];
            if (r != 4 || c < 3) {
                EXPECT_EQ(f.storage[r][c], 0.0) << r << " " << c;
            }
        }
    EXPECT_NEAR(total, 50.0, 1e-12);
    EXPECT_LT(f.storage[4][3], 50.0);
    double moved = 0.0;
    for (int c = 4; c <= f.cols; ++c) moved += f.storage[4][c];
    EXPECT_GT(moved, 0.0);

    // Method 1 splits the flow over east, north-east and south-east: the water
    // fans out eastwards and never goes west.
    Fixture fan(7, 9, 10.0, [](int, int c) { return 100.0 - 0.5 * c; });
    fan.s.method = 1;
    fan.directflow[4][3] = 50.0;
    routeSubStep(fan.g, fan.s, 3600.0, *log.get());
    total = 0.0;
    double besideRow = 0.0;
    for (int r = 1; r <= fan.rows; ++r)
        for (int c = 1; c <= fan.cols; ++c) {
            total += fan.storage[r][c];
            if (r != 4) besideRow += fan.storage[r][c];
            if (c < 3 || (c == 3 && r != 4)) {
                EXPECT_EQ(fan.storage[r][c], 0.0) << r << " " << c;
            }
        }
    EXPECT_NEAR(total, 50.0, 1e-12);
    EXPECT_GT(besideRow, 0.0);

    // The inner steps follow the Courant length of the first outflows.
    Fixture still(5, 5, 10.0, [](int, int) { return 100.0; });
    still.directflow[3][3] = 10.0;
    const SubStepReport report = routeSubStep(still.g, still.s, 3600.0, *log.get());
    EXPECT_EQ(report.courantLength, 1e36);
    EXPECT_EQ(report.innerSteps, 4);
    EXPECT_EQ(still.storage[3][3], 10.0);
}

TEST(SurfaceSubStep, OneAndManyThreadsGiveTheSameNumbers) {
    testsupport::CapturedLog log;
    ParallelThresholdForTest everyLoop(0);
    for (int method : {3, 5}) {
        std::vector<std::vector<double>> results;
        for (int threads : {1, 8}) {
            omp_set_num_threads(threads);
            Fixture f(12, 10, 10.0, tilted);
            for (int r = 1; r <= f.rows; ++r) f.river(r, f.cols);
            f.s.method = method;
            f.s.tMin = 120.0;
            wetAll(f);
            routeSubStep(f.g, f.s, 1800.0, *log.get());
            std::vector<double> cells;
            for (int r = 1; r <= f.rows; ++r)
                for (int c = 1; c <= f.cols; ++c) {
                    cells.push_back(f.storage[r][c]);
                    cells.push_back(f.directflow[r][c]);
                    for (int k = 0; k <= 9; ++k) cells.push_back(f.fluxes[r][c][k]);
                }
            results.push_back(cells);
        }
        omp_set_num_threads(omp_get_num_procs());
        EXPECT_EQ(results[0], results[1]) << method;
    }
}

// A tracer of different concentrations from cell to cell through many
// inner steps of every explicit method, cell by cell: the load a cell holds
// after the update (its storage times its concentration, or what a river
// cell handed on) is the load it held plus what its neighbours' outflows
// brought minus what its own outflows took, each outflow's load summed here
// once at the concentration of the cell it leaves; no concentration grows
// beyond the highest one of the start.
TEST(SurfaceSubStep, TracerLoadOfEveryCellClosesInEveryInnerStep) {
    testsupport::CapturedLog log;
    for (int method = 1; method <= 5; ++method) {
        SCOPED_TRACE("method " + std::to_string(method));
        Fixture f(7, 6, 10.0, tilted);
        for (int r = 1; r <= f.rows; ++r) f.river(r, f.cols);
        f.s.method = method;
        OwnedGrid concentration(nullptr, 1, f.rows, 1, f.cols), riverLoad(nullptr, 1, f.rows, 1, f.cols);
        double highest = 0.0;
        for (int r = 1; r <= f.rows; ++r)
            for (int c = 0; c <= f.cols; ++c) {
                riverLoad[r][c] = 0.0;
                concentration[r][c] = c >= 1 && c < f.cols ? 1.0 + (r + 2 * c) % 5 : 0.0;
                highest = std::max(highest, concentration[r][c]);
                f.storage[r][c] = c >= 1 && c < f.cols ? 5.0 + (r * 7 + c * 3) % 11 : 0.0;
                f.head[r][c] = f.storage[r][c] / 1000.0;
            }
        f.g.tracers = {SurfaceTracerGrids{concentration.rows(), riverLoad.rows(), nullptr, -1.0}};
        const double length = 30.0;
        const double toMillimetres = 1000.0 / (f.g.L * f.g.L);
        double moved = 0.0;
        for (int step = 0; step < 40; ++step) {
            computeOutflowPass(f.g, f.s, step, step, *log.get());
            limitOutflowPass(f.g, length, *log.get());
            std::vector<std::vector<double>> held(static_cast<std::size_t>(f.rows) + 1,
                                                  std::vector<double>(static_cast<std::size_t>(f.cols) + 1, 0.0));
            std::vector<std::vector<double>> loads = held;
            for (int r = 1; r <= f.rows; ++r)
                for (int c = 1; c <= f.cols; ++c) {
                    held[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] =
                        f.storage[r][c] * concentration[r][c] + riverLoad[r][c];
                    for (int d = 1; d <= 8; ++d) {
                        const double q = f.fluxes[r][c][d];
                        if (!(q > 0.0)) continue;
                        const double load = q * length * toMillimetres * concentration[r][c];
                        loads[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] -= load;
                        const int nr = r + directionRowOffset[static_cast<std::size_t>(d)];
                        const int nc = c + directionColumnOffset[static_cast<std::size_t>(d)];
                        if (nr >= 1 && nr <= f.rows && nc >= 1 && nc <= f.cols)
                            loads[static_cast<std::size_t>(nr)][static_cast<std::size_t>(nc)] += load;
                        moved += load;
                    }
                }
            storageUpdatePass(f.g, length, *log.get());
            for (int r = 1; r <= f.rows; ++r)
                for (int c = 1; c <= f.cols; ++c) {
                    const auto ru = static_cast<std::size_t>(r);
                    const auto cu = static_cast<std::size_t>(c);
                    const double now = f.storage[r][c] * concentration[r][c] + riverLoad[r][c];
                    EXPECT_NEAR(now - held[ru][cu], loads[ru][cu], 1e-9 * (1.0 + held[ru][cu]))
                        << "step " << step << " cell " << r << " " << c;
                    EXPECT_LE(concentration[r][c], highest + 1e-12) << r << " " << c;
                }
            // A river cell's load is handed on with its water.
            for (int r = 1; r <= f.rows; ++r) riverLoad[r][f.cols] = 0.0;
        }
        EXPECT_GT(moved, 1.0);
    }
}

}  // namespace
