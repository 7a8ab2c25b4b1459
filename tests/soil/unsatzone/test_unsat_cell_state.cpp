// The initial state of all soil columns and the lake columns, on a small
// grid with a cell outside the domain and one of another process.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "config/soil_table.h"
#include "framework/memory_handling.h"
#include "shell/log/logger.h"
#include "soil/unsatzone/unsat_cell_state.h"
#include "soil/unsatzone/unsat_lakes.h"
#include "support/test_support.h"

namespace {

// Builds small grids of ten-layer soil columns in memory and checks the start state computed for
// them: layer bottoms, water contents, heads and groundwater position. One fixture owns every grid
// and hands raw pointers to the functions under test, so a test changes its inputs first, then
// computes, then reads the same grids back. The later tests go on from that state, with a thread
// comparison on a larger grid, the lower boundary temperature and the lake columns. The last test
// reads the lake settings from text and needs no grid.
constexpr double nodata = -9999.0;

// Rows 1..2, columns 1..3: (1,3) outside the domain, (2,3) another
// process's cell; elevation 100 m; ten layers of 0.5 m, theta_sat 0.40.
struct ColumnGrid {
    // Stands first because the initialisers of the grids below call log.get(), and members are
    // built in the order of their declaration. It is also destroyed last, after the grids that
    // were given it.
    testsupport::CapturedLog log;
    std::vector<SoilTypeEntry> soils = std::vector<SoilTypeEntry>(2);
    OwnedGrid zone{log.get(), 1, 2, 1, 3};
    OwnedGrid regions{log.get(), 1, 2, 1, 3};
    OwnedGrid elevation{log.get(), 1, 2, 1, 3};
    OwnedGrid soil{log.get(), 1, 2, 1, 3};
    // The stacks count columns from 0 and the grids from 1, yet both are indexed with the same r
    // and c. The third index runs from 0 to 10: in geodetic, 0 is the surface and k the bottom of
    // layer k.
    OwnedStack geodetic{log.get(), 1, 2, 0, 3, 10};
    OwnedStack theta{log.get(), 1, 2, 0, 3, 10};
    OwnedStack heads{log.get(), 1, 2, 0, 3, 10};
    OwnedGrid distance{log.get(), 1, 2, 1, 3};
    OwnedGrid level{log.get(), 1, 2, 1, 3};
    OwnedGrid thetaAbove{log.get(), 1, 2, 1, 3};
    GridRegistryEntry soilEntry;  // "soil_types" and "MPIRegions" as the registry holds them
    GridRegistryEntry regionsEntry;
    // Holds raw pointers into the members above, as grids does. A copied ColumnGrid would still
    // point at the grids of the original, so build each one in place.
    ColumnStateInput in;
    ColumnStateGrids grids;

    explicit ColumnGrid(int readCode) {
        std::ostringstream console;
        // A logger of its own, writing to /dev/null and a local stream, keeps the output of
        // reading the soil block out of the captured log.
        Logger quiet("/dev/null", 4, console);
        soils[1].readFromBlock(quiet, "1 loam method = MultipleHorizons { ksat = 1e-5; theta_sat = 0.40;"
                                      " theta_res = 0.05; alpha = 1.5; Par_n = 1.4; ksat_topmodel = 1e-5;"
                                      " k_recession = 0.9; layers = 10; thickness = 0.5; }");
        soils[0].code = 1;
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c) {
                zone[r][c] = r == 1 && c == 3 ? nodata : 1.0;
                // The input's own region is 0, so the 1 marks cell (2,3) as belonging to another
                // process although its zone is valid.
                regions[r][c] = r == 2 && c == 3 ? 1.0 : 0.0;
                elevation[r][c] = 100.0;
                soil[r][c] = 1.0;
                // Only a default. A test with read code 2 writes its distances after construction
                // and before compute().
                distance[r][c] = 0.0;
            }
        soilEntry.grid = soil.rows();
        regionsEntry.grid = regions.rows();
        in = ColumnStateInput{zone.rows(), RegisteredGridReader(&regionsEntry), 0, elevation.rows(), RegisteredGridReader(&soilEntry),
                              soils.data(), 1, 2, 3, nodata, 10, readCode, 2.0};
        grids = ColumnStateGrids{geodetic.data(), theta.data(), heads.data(), distance.rows(), level.rows(),
                                 thetaAbove.rows()};
    }
    // Elevations and distances have to be set before this call, since both steps read the grids
    // through the pointers taken in the constructor.
    void compute() {
        computeLayerGeometry(in, grids);
        computeInitialColumns(in, grids);
    }
};

// Read code 0 takes the table from the divisor: 10 layers / 2.0 leaves 5 unsaturated ones, so the
// table lies at 5 x 0.5 m = 2.5 m depth, at 97.5 m, on top of layer 6.
TEST(ColumnState, ComputedColumnsStandInEquilibriumWithTheWaterTableOfTheDivisor) {
    ColumnGrid g(0);
    g.compute();
    const SoilTypeEntry& soil = g.soils[1];
    for (int c : {1, 2}) {
        EXPECT_DOUBLE_EQ(g.geodetic[1][c][0], 100.0);
        EXPECT_DOUBLE_EQ(g.geodetic[1][c][4], 98.0);
        EXPECT_DOUBLE_EQ(g.geodetic[1][c][10], 95.0);
        // The middle of layer 5 is 0.25 m above the water table on layer 6,
        // that of layer 1 2.25 m: every head above the table is its elevation.
        EXPECT_DOUBLE_EQ(g.theta[1][c][5], soil.getThetaForSuction(5, 0.25));
        EXPECT_DOUBLE_EQ(g.theta[1][c][1], soil.getThetaForSuction(1, 2.25));
        // One head over all unsaturated layers means no gradient between them, hence no flow at
        // the start.
        for (int k = 1; k <= 5; ++k) EXPECT_NEAR(g.heads[1][c][k], 97.5, 1e-9) << k;
        for (int k = 6; k <= 10; ++k) EXPECT_DOUBLE_EQ(g.theta[1][c][k], 0.40);
        EXPECT_DOUBLE_EQ(g.heads[1][c][8], 96.25);  // the middle of saturated layer 8
        EXPECT_EQ(g.level[1][c], 6.0);
        EXPECT_DOUBLE_EQ(g.distance[1][c], -2.5);
        // Layer 5 is the last unsaturated layer, directly over the table in layer 6.
        EXPECT_DOUBLE_EQ(g.thetaAbove[1][c], g.theta[1][c][5]);
    }
    // Outside the domain and in another process's region: nodata.
    for (auto [r, c] : {std::pair{1, 3}, std::pair{2, 3}}) {
        EXPECT_EQ(g.geodetic[r][c][5], nodata);
        EXPECT_EQ(g.theta[r][c][5], nodata);
        EXPECT_EQ(g.heads[r][c][5], nodata);
        EXPECT_EQ(g.level[r][c], nodata);
        EXPECT_EQ(g.distance[r][c], nodata);
    }
}

TEST(ColumnState, ReadGroundwaterDistancesSetTheUnsaturatedLayers) {
    ColumnGrid g(2);
    g.distance[1][1] = -1.25;  // in layer 3
    g.distance[1][2] = 0.0;    // at the surface
    g.compute();
    EXPECT_DOUBLE_EQ(g.theta[1][1][2], g.soils[1].getThetaForSuction(2, 0.5));
    EXPECT_DOUBLE_EQ(g.theta[1][1][1], g.soils[1].getThetaForSuction(1, 1.0));
    EXPECT_DOUBLE_EQ(g.theta[1][1][3], 0.40);
    EXPECT_EQ(g.level[1][1], 3.0);
    EXPECT_DOUBLE_EQ(g.distance[1][1], -1.25);  // kept as read
    for (int k = 1; k <= 10; ++k) EXPECT_DOUBLE_EQ(g.theta[1][2][k], 0.40);
    // A table at the surface leaves no unsaturated layer, and the level is then 1, not 0.
    EXPECT_EQ(g.level[1][2], 1.0);
    EXPECT_DOUBLE_EQ(g.distance[1][2], 0.0);
}

// The state of a grid large enough for the cell loops to fork, with the
// given number of threads; elevation and groundwater differ per cell.
std::vector<double> largeGridState(int threads, int readCode) {
    const int rows = 300;
    const int cols = 300;
    // Supplies only the log and the soil table; its own small grids are not used. It has to
    // outlive the computation, as the input points into its soils.
    ColumnGrid small(readCode);
    OwnedGrid zone{small.log.get(), 1, rows, 1, cols};
    OwnedGrid elevation{small.log.get(), 1, rows, 1, cols};
    OwnedGrid soil{small.log.get(), 1, rows, 1, cols};
    OwnedStack geodetic{small.log.get(), 1, rows, 0, cols, 10};
    OwnedStack theta{small.log.get(), 1, rows, 0, cols, 10};
    OwnedStack heads{small.log.get(), 1, rows, 0, cols, 10};
    OwnedGrid distance{small.log.get(), 1, rows, 1, cols};
    OwnedGrid level{small.log.get(), 1, rows, 1, cols};
    OwnedGrid above{small.log.get(), 1, rows, 1, cols};
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) {
            // Scatters cells outside the domain over every row, so the threads meet gaps as well
            // as columns.
            zone[r][c] = (r + c) % 17 == 0 ? nodata : 1.0;
            elevation[r][c] = 500.0 + r * 0.37 + c * 0.11;
            soil[r][c] = 1.0;
            // Depths run from 0 to 399 x 0.013 = 5.187 m, so the tables stand at the surface, in
            // the layers and a little below the 5 m profile. They matter for read code 2; with 0
            // the distance is computed.
            distance[r][c] = -0.013 * ((r * 7 + c) % 400);
        }
    GridRegistryEntry soilEntry;
    soilEntry.grid = soil.rows();
    const ColumnStateInput in{zone.rows(), RegisteredGridReader(), 0, elevation.rows(), RegisteredGridReader(&soilEntry),
                              small.soils.data(), 1, rows, cols, nodata, 10, readCode, 2.0};
    const ColumnStateGrids grids{geodetic.data(), theta.data(), heads.data(), distance.rows(), level.rows(),
                                 above.rows()};
    // The thread count is global to the process, so it is put back for the tests that follow.
    const int before = omp_get_max_threads();
    omp_set_num_threads(threads);
    computeLayerGeometry(in, grids);
    computeInitialColumns(in, grids);
    omp_set_num_threads(before);
    std::vector<double> all;
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) {
            for (int k = 0; k <= 10; ++k) all.insert(all.end(), {geodetic[r][c][k], theta[r][c][k], heads[r][c][k]});
            all.insert(all.end(), {distance[r][c], level[r][c], above[r][c]});
        }
    return all;
}

TEST(ColumnState, OneAndFourThreadsGiveTheSameColumns) {
    for (int readCode : {0, 2}) {
        const std::vector<double> one = largeGridState(1, readCode);
        const std::vector<double> four = largeGridState(4, readCode);
        ASSERT_EQ(one.size(), four.size());
        std::size_t differing = 0;
        // Compares bit patterns: == would accept 0.0 for -0.0 and would reject a NaN that both
        // runs share. Counting the differences gives one message instead of one per value.
        for (std::size_t i = 0; i < one.size(); ++i)
            if (std::memcmp(&one[i], &four[i], sizeof(double)) != 0) ++differing;
        EXPECT_EQ(differing, 0u) << "read code " << readCode;
    }
}

TEST(ColumnState, TheLowerBoundaryFollowsTheLapseRateInsideTheDomain) {
    ColumnGrid g(0);
    // Takes effect although the input was built earlier, because it holds a pointer to the
    // elevation rows.
    g.elevation[1][2] = 1000.0;
    OwnedGrid boundary{g.log.get(), 1, 2, 1, 3};
    fillLowerBoundaryTemperature(g.in, boundary.rows(), 12.0, -0.007);
    EXPECT_DOUBLE_EQ(boundary[1][2], 5.0);    // 12 - 0.007 * 1000
    EXPECT_DOUBLE_EQ(boundary[1][1], 11.3);   // 12 - 0.007 * 100
    EXPECT_EQ(boundary[1][3], nodata);        // outside the domain
    EXPECT_EQ(boundary[2][3], nodata);        // another process's cell
}

// Read code 0 saturates a lake even without ponding. Otherwise the outcome depends on method and
// ponding: 0.5 is enough for method 2 but not for method 1, and with read code -1 even 5.0 does
// not saturate.
TEST(LakeColumns, SaturateByReadCodeAndPondingAndLowerTheTerrainForMethodTwo) {
    struct Case {
        int method;
        int readCode;
        double ponding;
        bool saturated;
    };
    const Case cases[] = {{1, 0, 0.0, true},  {1, 1, 0.5, false}, {2, 1, 0.5, true},
                          {2, 1, 0.2, false}, {2, -1, 5.0, false}, {1, 3, 1.5, true}};
    for (const Case& k : cases) {
        ColumnGrid g(k.readCode);
        g.compute();
        OwnedGrid lakeCodes{g.log.get(), 1, 2, 1, 3};
        OwnedGrid ponding{g.log.get(), 1, 2, 1, 3};
        OwnedGrid maxPonding{g.log.get(), 1, 2, 1, 3};
        OwnedGrid slope{g.log.get(), 1, 2, 1, 3};
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c) {
                // A lake code of 0 still counts as a lake; nodata is what marks a cell without
                // one.
                lakeCodes[r][c] = c == 1 ? 0.0 : nodata;  // column 1 is a lake
                ponding[r][c] = k.ponding;
                maxPonding[r][c] = 2000.0;
                slope[r][c] = 10.0;
            }
        // Set after compute(), which leaves layer 10 at 0.40. With 0.3 in place, a saturation that
        // wrongly reached the lowest layer would show.
        const double lowestTheta = g.theta[1][1][10] = 0.3;
        const LakeGrids lakes{lakeCodes.rows(), ponding.rows(), maxPonding.rows(), g.elevation.rows(),
                              nullptr,          slope.rows(),   nullptr};
        initialiseLakeColumns(g.in, g.grids, lakes, k.method);
        const std::string what = "method " + std::to_string(k.method) + " read code " + std::to_string(k.readCode);
        EXPECT_EQ(g.theta[1][1][1] == 0.40, k.saturated) << what;
        EXPECT_EQ(g.distance[1][1] == 0.0, k.saturated) << what;
        EXPECT_DOUBLE_EQ(g.theta[1][1][10], lowestTheta) << what;  // layer n keeps its water
        // The terrain drops by the maximum ponding, 2000 mm = 2 m, from 100 m to 98 m. Method 2
        // does this whether or not the column is saturated, while the slope goes to 0 only with
        // saturation.
        EXPECT_DOUBLE_EQ(g.elevation[1][1], k.method == 2 ? 98.0 : 100.0) << what;
        EXPECT_DOUBLE_EQ(slope[1][1], k.method == 2 && k.saturated ? 0.0 : 10.0) << what;
        // Cells that are no lake stay as they were.
        EXPECT_DOUBLE_EQ(g.elevation[1][2], 100.0) << what;
        // Level 6 is expected for every read code listed here, so these columns too start from the
        // divisor's table.
        EXPECT_EQ(g.level[1][2], 6.0) << what;
    }
}

}  // namespace

#include "framework/modelobject.h"

namespace {

// The first number of the text is the switch, the second the method. With the switch at 0 no
// method is needed and pond_use may be 0; with response units both settings stay 0 whatever the
// text says. With lakes on, a pond_use other than 1 or an unknown method throws 215, and an empty
// section throws 17.
TEST(LakeSection, LakesNeedPondingAndAKnownMethod) {
    struct Case {
        const char* text;
        int pond;
        bool responseUnits;
        int code;          // 0: read
        int lakeSwitch;
        int method;
        const char* message;
    };
    const Case cases[] = {
        {"1\n2\n", 1, false, 0, 1, 2, nullptr},
        {"0\n", 0, false, 0, 0, 0, nullptr},
        {"1\n2\n", 1, true, 0, 0, 0, nullptr},
        {"1\n2\n", 0, false, 215, 0, 0, "pond_use must be set in unsatzon_model\nfor using the [lake_model]"},
        {"1\n2\n", 2, false, 215, 0, 0, "pond_use must be set in unsatzon_model"},
        {"1\n3\n", 1, false, 215, 0, 0, "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN)."},
        {"", 1, false, 17, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        // A new log for each case, so a message from an earlier case cannot satisfy the search
        // below.
        testsupport::CapturedLog log;
        modelobject reader(log.get(), "c.ini", false, false, false, "", "");
        std::istringstream in(c.text);
        LakeSettings lakes;
        int code = 0;
        try {
            lakes = readLakeSection(reader, log.get(), in, "[lake_model]", "unsatzon_model", c.pond, c.responseUnits);
        } catch (int thrown) {
            code = thrown;
        }
        EXPECT_EQ(code, c.code) << c.text << c.pond;
        if (c.message) {
            EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
        }
        // After a throw the assignment to lakes never happened, so its values are compared only
        // when reading succeeded.
        if (c.code == 0) {
            EXPECT_EQ(lakes.lakeSwitch, c.lakeSwitch) << c.text;
            EXPECT_EQ(lakes.method, c.method) << c.text;
        }
    }
    EXPECT_EQ(noLakeGridInfo("unsatzon_model"),
              "INFO: no LAKE-grid was found in unsatzon_model\nLake modelling is switched off for unsatzon_model.");
}

}  // namespace
