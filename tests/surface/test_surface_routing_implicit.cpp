// Surface routing by implicit water levels on small grids: a lake at rest,
// the volume of water spreading in closed basins, subbasins kept apart, the
// water handed to river cells, the dump of a level that is not finite, and
// the same numbers for one and several threads.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "framework/memory_handling.h"
#include "framework/parallel_loops.h"
#include "support/test_support.h"
#include "surface/surface_routing_implicit.h"

namespace {

namespace fs = std::filesystem;
using Field = std::function<double(int, int)>;

// A rows x cols basin of cells of 10 m with Manning coefficient 10, zone
// codes and elevations given per cell, no river unless a test makes one.
struct Basin {
    int nrows, ncols;
    OwnedGrid zone, elevation, storage, head, headOld, roughnessX, roughnessY, manning, directflow, riverDepth,
        riverWidth, fluxGrid, velocityGrid;
    OwnedStack fluxes, velocity;
    std::vector<int> positions{0, 1, 2};
    SurfaceRoutingGrids g;
    SurfaceRoutingSettings s;

    Basin(int rows, int cols, const Field& z, const Field& code = [](int, int) { return 1.0; })
        : nrows(rows), ncols(cols) {
        auto grid = [&](OwnedGrid& owned, const Field& value) {
            owned = OwnedGrid(nullptr, 1, rows, 1, cols);
            for (int r = 1; r <= rows; ++r)
                for (int c = 0; c <= cols; ++c) owned[r][c] = c == 0 ? -9999.0 : value(r, c);
            return owned.rows();
        };
        const Field zero = [](int, int) { return 0.0; };
        g.nrows = rows;
        g.ncols = cols;
        g.firstRow = 1;
        g.lastRow = rows;
        g.L = 10.0;
        g.zone = grid(zone, code);
        g.elevation = grid(elevation, z);
        g.storage = grid(storage, zero);
        g.head = grid(head, zero);
        g.headOld = grid(headOld, zero);
        g.roughnessX = grid(roughnessX, zero);
        g.roughnessY = grid(roughnessY, zero);
        g.manning = grid(manning, [](int, int) { return 10.0; });
        g.directflow = grid(directflow, zero);
        g.riverDepth = grid(riverDepth, [](int, int) { return -9999.0; });
        g.riverWidth = grid(riverWidth, [](int, int) { return -9999.0; });
        g.fluxGrid = grid(fluxGrid, zero);
        g.velocityGrid = grid(velocityGrid, zero);
        fluxes = OwnedStack(nullptr, 1, rows, 1, cols, 9);
        velocity = OwnedStack(nullptr, 1, rows, 1, cols, 9);
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c)
                for (int k = 0; k <= 9; ++k) fluxes.data()[r][c][k] = velocity.data()[r][c][k] = 0.0;
        g.fluxes = fluxes.data();
        g.velocity = velocity.data();
        g.zonePositions = &positions;
        g.subbasinCount = 2;
        s.method = 6;
        s.tMin = 10.0;
        s.tMax = 600.0;
        s.iteration.velocityTolerance = 0.0;
        s.iteration.velocitySteps = 20000;
    }
    void river(int r, int c) { riverDepth[r][c] = riverWidth[r][c] = 1.0; }
    // Surface water in mm summed over the cells where keep(r, c) holds.
    double water(const Field& amount, const std::function<bool(int, int)>& keep = {}) const {
        double sum = 0.0;
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c)
                if (!keep || keep(r, c)) sum += amount(r, c);
        return sum;
    }
    double stored(const std::function<bool(int, int)>& keep = {}) const {
        return water([&](int r, int c) { return storage[r][c]; }, keep);
    }
};

TEST(ImplicitWaterLevels, LakeAtRestOverUnevenGroundStaysAtRest) {
    testsupport::CapturedLog log;
    Basin b(5, 6, [](int r, int c) { return 0.1 * ((3 * r + 7 * c) % 5); });
    for (int r = 1; r <= 5; ++r)
        for (int c = 1; c <= 6; ++c) b.head[r][c] = b.headOld[r][c] = 2.0;
    computeFaceConductances(b.g, b.s, *log.get());
    for (int j = 1; j <= 5; ++j) EXPECT_NEAR(iterateHeads(b.g, 60.0, j, nullptr, *log.get()), 0.0, 1e-14);
    computeFaceFluxes(b.g, b.s, *log.get());
    for (int r = 1; r <= 5; ++r)
        for (int c = 1; c <= 6; ++c) {
            EXPECT_NEAR(b.head[r][c], 2.0, 1e-14);
            for (int k = 0; k <= 8; ++k) {
                EXPECT_NEAR(b.g.fluxes[r][c][k], 0.0, 1e-12) << r << " " << c << " " << k;
                EXPECT_NEAR(b.g.velocity[r][c][k], 0.0, 1e-12) << r << " " << c << " " << k;
            }
        }
    // The faces are wet: depth times roughness, the harmonic mean of equal depths.
    EXPECT_NEAR(b.roughnessX[2][2], (2.0 - b.elevation[2][2]) * 10.0 * 2.0 * (2.0 - b.elevation[2][3]) /
                                        ((2.0 - b.elevation[2][2]) + (2.0 - b.elevation[2][3])),
                1e-12);
    EXPECT_EQ(b.roughnessX[2][6], 0.0);  // the last column has no east face
}

TEST(ImplicitWaterLevels, HeapedWaterSpreadsWithItsVolume) {
    testsupport::CapturedLog log;
    // A flat closed basin at elevation 0 iterated to convergence: round-off.
    Basin flat(7, 7, [](int, int) { return 0.0; });
    flat.directflow[4][4] = 500.0;
    routeImplicitSubStep(flat.g, flat.s, 3600.0, nullptr, *log.get());
    EXPECT_NEAR(flat.stored(), 500.0, 500.0 * 1e-12);
    EXPECT_LT(flat.storage[4][4], 500.0);
    // A dry face takes the conductance of its wet east or south side only,
    // so the water spreads towards the east and the south.
    EXPECT_GT(flat.storage[4][5], 0.0);
    EXPECT_GT(flat.storage[5][4], 0.0);

    // A bowl with a loose tolerance: the volume holds to the tolerance times
    // the area of the cells in every iteration that stops early.
    Basin bowl(7, 7, [](int r, int c) { return 0.01 * ((r - 4) * (r - 4) + (c - 4) * (c - 4)); });
    bowl.directflow[2][3] = 300.0;
    bowl.s.iteration.velocityTolerance = 1e-6;
    const SubStepReport report = routeImplicitSubStep(bowl.g, bowl.s, 3600.0, nullptr, *log.get());
    ASSERT_GT(report.innerSteps, 0);
    EXPECT_NEAR(bowl.stored(), 300.0, 1e-6 * 1000.0 * 49 * report.innerSteps);
    EXPECT_GT(bowl.storage[4][4], 0.0);
}

TEST(ImplicitWaterLevels, SubbasinsKeptApartAndRiversTakeWhatTheLandLoses) {
    testsupport::CapturedLog log;
    // On/off value 3 with subbasin 1 in columns 1..3 and 2 in columns 4..6.
    Basin two(4, 6, [](int, int) { return 0.0; }, [](int, int c) { return c <= 3 ? 1.0 : 2.0; });
    two.s.onOff = 3;
    two.directflow[2][3] = 200.0;
    routeImplicitSubStep(two.g, two.s, 3600.0, nullptr, *log.get());
    EXPECT_EQ(two.stored([](int, int c) { return c >= 4; }), 0.0);
    EXPECT_NEAR(two.stored([](int, int c) { return c <= 3; }), 200.0, 1e-9);
    EXPECT_GT(two.storage[2][2], 0.0);

    // A river column on a slope: what leaves the land reaches the river
    // cells as direct runoff, which keep their level at their ground.
    Basin slope(4, 5, [](int, int c) { return 0.05 * (5 - c); });
    for (int r = 1; r <= 4; ++r) slope.river(r, 5);
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c) slope.directflow[r][c] = 20.0;
    routeImplicitSubStep(slope.g, slope.s, 3600.0, nullptr, *log.get());
    const double toRivers = slope.water([&](int r, int c) { return c == 5 ? slope.directflow[r][c] : 0.0; });
    EXPECT_GT(toRivers, 0.0);
    EXPECT_NEAR(slope.stored() + toRivers, 16 * 20.0, 1e-9);
    for (int r = 1; r <= 4; ++r) {
        EXPECT_EQ(slope.head[r][5], slope.elevation[r][5]);
        EXPECT_EQ(slope.storage[r][5], 0.0);
        EXPECT_EQ(slope.directflow[r][1], 0.0);
    }
}

TEST(ImplicitWaterLevels, LevelsThatAreNotFiniteAreDumped) {
    testsupport::CapturedLog log;
    testsupport::TemporaryDirectory dir;
    const fs::path home = fs::current_path();
    fs::current_path(dir.path());
    Basin b(3, 3, [](int, int) { return 0.0; });
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) b.head[r][c] = b.headOld[r][c] = 0.5;
    computeFaceConductances(b.g, b.s, *log.get());
    b.headOld[2][2] = std::nan("");
    HeadDumpSettings dump;
    dump.dumpMode = true;
    dump.maxDumpFiles = 2;
    dump.year = 2001;
    dump.month = 6;
    dump.day = 3;
    dump.hour = 7;
    // The level of the cell is not finite, and through it its neighbours'
    // levels: every detection counts, two files are written.
    for (int j = 1; j <= 3; ++j) iterateHeads(b.g, 60.0, j, &dump, *log.get());
    EXPECT_GE(dump.detections.load(), 3);
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir.path())) files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    const std::vector<std::string> expected{"surfrout_dump_row_2_col_2_iteration_1_2001060307.dmp",
                                            "surfrout_dump_row_2_col_3_iteration_1_2001060307.dmp"};
    EXPECT_EQ(files, expected);
    // Fifty-nine doubles per dump.
    EXPECT_EQ(fs::file_size(dir.path() / expected[0]), 59 * sizeof(double));

    dump.closeAfterDump = true;
    EXPECT_TRUE(testsupport::throwsCode([&] { iterateHeads(b.g, 60.0, 4, &dump, *log.get()); }, 199));
    EXPECT_NE(log.text().find(" -------- command line option -closeAfterDump active! ----"), std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find(" a dumpfile has been written and Brimo aborts now.\n"), std::string::npos);
    fs::current_path(home);
}

TEST(ImplicitWaterLevels, OneAndManyThreadsGiveTheSameLevels) {
    testsupport::CapturedLog log;
    ParallelThresholdForTest always(0);
    std::vector<std::vector<double>> results;
    for (int threads : {1, 4}) {
        omp_set_num_threads(threads);
        Basin b(13, 11, [](int r, int c) { return 0.02 * std::abs(r - 7) + 0.03 * std::abs(c - 6); });
        b.river(7, 6);
        b.s.tMin = 60.0;
        b.s.iteration.velocityTolerance = 1e-7;
        b.s.iteration.velocitySteps = 20;
        for (int r = 1; r <= 13; ++r)
            for (int c = 1; c <= 11; ++c) b.directflow[r][c] = std::fmod(r * 3.7 + c * 1.3, 15.0);
        routeImplicitSubStep(b.g, b.s, 600.0, nullptr, *log.get());
        std::vector<double> values;
        for (int r = 1; r <= 13; ++r)
            for (int c = 1; c <= 11; ++c) {
                values.push_back(b.head[r][c]);
                values.push_back(b.storage[r][c]);
                values.push_back(b.directflow[r][c]);
                for (int k = 0; k <= 8; ++k) values.push_back(b.g.fluxes[r][c][k]);
            }
        results.push_back(values);
    }
    omp_set_num_threads(omp_get_num_procs());
    ASSERT_EQ(results[0].size(), results[1].size());
    for (std::size_t i = 0; i < results[0].size(); ++i)
        ASSERT_EQ(std::memcmp(&results[0][i], &results[1][i], sizeof(double)), 0) << i;
}

}  // namespace
