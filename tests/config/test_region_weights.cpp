/*
 * Checks how region codes are ranked and how each grid cell shares its weight among its own and
 * neighbouring regions. Small in-memory cases go through Weights, which fills the input grids,
 * ranks the codes and then computes the weights, in that order because the computation takes the
 * region count from the ranking. A lambda built on the same ranking call covers accepted and
 * refused codes. The last test runs the whole configuration on the catchment fixture, first with a
 * region grid and then without, and compares registry grids, output files and a direct call of the
 * weights computation.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "catchment_support.h"
#include "config/derived_grids.h"
#include "config/region_weights.h"
#include "framework/memory_handling.h"
#include "shell/log/logger.h"

namespace {

using configtest::CatchmentTest;
using configtest::inCatchment;
namespace fs = std::filesystem;
// A whole number has an exact double, so comparing cells with == against it is reliable.
constexpr double N = -9999.0;

// Region weights of an in-memory grid whose zone grid is 1 wherever the
// region grid is not nodata.
struct Weights {
    // Needs at least one row, and the first row sets the column count for all rows. The console is
    // declared before the log, so it exists when the log is constructed on it and is destroyed
    // after it.
    Weights(const std::vector<std::vector<double>>& regionRows, double distance, double cellsize = 100.0)
        : n(static_cast<int>(regionRows.size())), m(static_cast<int>(regionRows[0].size())),
          log("/dev/null", 4, console) {
        // Grids are indexed from 1 to n and 1 to m, while the vectors start at 0, hence the r - 1
        // and c - 1 in the copy loop.
        zone = OwnedGrid(nullptr, 1, n, 1, m);
        regions = OwnedGrid(nullptr, 1, n, 1, m);
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= m; ++c) {
                regions[r][c] = regionRows[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)];
                zone[r][c] = regions[r][c] == N ? N : 1.0;
            }
        // Must come before the weights: the region count found here is an argument of
        // computeRegionWeightGrids.
        table = rankRegionGrid(log, regions.rows(), zone.rows(), n, m, N, "regions.asc");
        for (auto* g : {&w1, &r2, &w2, &r3, &w3}) *g = OwnedGrid(nullptr, 1, n, 1, m);
        // The braces fill by position: the region grid, the first weights, then region and weights
        // of the second and of the third region. Swapping two entries would still compile, since
        // they are all row pointers.
        RegionWeightGrids grids{regions.rows(), w1.rows(), r2.rows(), w2.rows(), r3.rows(), w3.rows()};
        computeRegionWeightGrids(log, grids, zone.rows(), domainColumnRanges(zone.rows(), n, m, N), table.count, n, m,
                                 cellsize, N, distance);
    }
    int n, m;
    std::ostringstream console;
    Logger log;
    OwnedGrid zone, regions, w1, r2, w2, r3, w3;
    RegionTable table;
};

TEST(RegionWeights, TwoRegionsWeighByTheDistanceToTheBorder) {
    // Region 7 west of region 3; D = 5 cells: W1 = dist / 10 + 0.5.
    std::vector<std::vector<double>> rows(2, std::vector<double>{7, 7, 7, 7, 7, 7, 3, 3, 3});
    Weights w(rows, 500.0);
    EXPECT_EQ(w.table.count, 2);
    // Positions follow the size of the code and not the order of appearance: 7 comes first in the
    // row but gets position 2.
    EXPECT_EQ(w.table.positionByCode[3], 1);
    EXPECT_EQ(w.table.positionByCode[7], 2);
    // Column 6 is 1 cell from column 7, so 1 / 10 + 0.5 = 0.6. Column 2 is 5 cells away, which
    // gives exactly 1.0 yet still counts as in reach, so its second region is 3 with weight 0.
    // Column 1 is 6 cells away and finds nobody.
    const double expected[] = {1.0, 1.0, 0.9, 0.8, 0.7, 0.6, 0.6, 0.7, 0.8};
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 9; ++c) {
            EXPECT_NEAR(w.w1[r][c], expected[c - 1], 1e-12) << c;
            EXPECT_NEAR(w.w2[r][c], 1.0 - expected[c - 1], 1e-12) << c;
            // Beyond the circle no other region: R2 stays 0.
            EXPECT_EQ(w.r2[r][c], c <= 1 ? 0.0 : (c <= 6 ? 3.0 : 7.0)) << c;
        }
    EXPECT_NE(w.console.str().find("generating region weight grids\n..\n"), std::string::npos) << w.console.str();

    // A distance of 0 counts as 0.01 m: no other region in reach.
    Weights none(rows, 0.0);
    for (int c = 1; c <= 9; ++c) {
        EXPECT_EQ(none.w1[1][c], 1.0);
        EXPECT_EQ(none.w2[1][c], 0.0);
    }
}

TEST(RegionWeights, ThreeRegionsShareByTheirNearestCells) {
    // One row 1 | 2 | 3, D = 5 cells.  For the first cell: e2 = 1, e3 = 2,
    // a = (4, 6, 7), q = (0.9 - 0.5 cos(0.8 * pi/2)) / 10; by hand
    // W = (0.52236737, 0.27426020, 0.20337244).
    Weights w({{1, 2, 3}}, 500.0);
    EXPECT_NEAR(w.w1[1][1], 0.5223673670578554, 1e-7);
    EXPECT_NEAR(w.w2[1][1], 0.2742601977944202, 1e-7);
    EXPECT_NEAR(w.w3[1][1], 0.20337243514772443, 1e-7);
    EXPECT_EQ(w.r2[1][1], 2.0);
    EXPECT_EQ(w.r3[1][1], 3.0);
    // The middle cell has both neighbours at the same distance of 1 cell, so this also covers a
    // tie; the three shares must still add up to 1.
    for (int c = 1; c <= 3; ++c) EXPECT_NEAR(w.w1[1][c] + w.w2[1][c] + w.w3[1][c], 1.0, 1e-12);
    // Out of reach of every other region: W1 = 1, W2 = 0, no third region.
    Weights far({{1, 1, 1, 1, 1, 1, 1, 1, 2, 3}}, 300.0);
    // The reach is 300 / 100 = 3 cells, and region 2 begins 8 cells from the first cell, region 3
    // begins 9 cells from it.
    EXPECT_EQ(far.w1[1][1], 1.0);
    EXPECT_EQ(far.w2[1][1], 0.0);
    EXPECT_EQ(far.r3[1][1], 0.0);
    EXPECT_EQ(far.w3[1][1], 0.0);
}

TEST(RegionWeights, RegionCodesAndCounts) {
    std::ostringstream console;
    Logger log("/dev/null", 4, console);
    // Folds both outcomes into one int: the region count when ranking succeeds, the negated error
    // code when it throws. Counts here are positive, so the sign tells them apart.
    auto rank = [&](const std::vector<double>& row) {
        const int m = static_cast<int>(row.size());
        OwnedGrid zone(nullptr, 1, 1, 1, m), regions(nullptr, 1, 1, 1, m);
        for (int c = 1; c <= m; ++c) {
            zone[1][c] = 1.0;
            regions[1][c] = row[static_cast<std::size_t>(c - 1)];
        }
        try {
            const RegionTable t = rankRegionGrid(log, regions.rows(), zone.rows(), 1, m, N, "regions.asc");
            return t.count;
        } catch (int code) {
            return -code;
        }
    };
    std::vector<double> thirty, thirtyOne;
    // Codes 10 to 300 go into the first list and 310 alone into the second; putting the first list
    // in front of it then gives 31 distinct codes, one above the limit.
    for (int k = 1; k <= 31; ++k) (k <= 30 ? thirty : thirtyOne).push_back(k * 10);
    thirtyOne.insert(thirtyOne.begin(), thirty.begin(), thirty.end());
    struct Case {
        const char* what;
        std::vector<double> row;
        int result;  // region count, or minus the error
        const char* message;
    };
    // In the rounding case 0.5 and 1.4999 become 1, and 2.9999998 and 3 become 3, so four values
    // make two regions. 32767.6 rounds up to 32768 and falls just outside the range.
    const Case cases[] = {
        {"30 regions", thirty, 30, ""},
        {"31 regions", thirtyOne, -4, "too much zones in regions.asc, (max. 30)!\n"},
        {"code 0", {1, 0}, -3, "invalid region code in regions.asc!\n (codes has to be between 1 and 32767)!\n"},
        {"nodata in the domain", {1, N}, -3, "invalid region code"},
        {"rounded to the nearest code", {0.5, 1.4999, 2.9999998, 3}, 2, ""},
        {"code 32768", {32767.6}, -3, "invalid region code"},
    };
    for (const Case& k : cases) {
        // Emptied for each case, so that a message left by an earlier refusal cannot satisfy the
        // search.
        console.str("");
        EXPECT_EQ(rank(k.row), k.result) << k.what;
        EXPECT_NE(console.str().find(k.message), std::string::npos) << k.what << "\n" << console.str();
    }
}

TEST_F(CatchmentTest, RegionWeightsOfTheCatchment) {
    run();
    ASSERT_EQ(error, 0) << console;
    const RegionTable& table = ini->getRegionTable();
    EXPECT_EQ(table.count, 2);
    // Region 1 (columns 1 to 3): 12 cells, mean row 36 / 12, mean column 25 / 12.
    EXPECT_EQ(table.centres[1].cellCount, 12.0);
    EXPECT_DOUBLE_EQ(table.centres[1].meanRow, 3.0);
    EXPECT_DOUBLE_EQ(table.centres[1].meanColumn, 25.0 / 12.0);
    // The mean column 25 / 12 is about 2.08, held here as a whole grid column.
    EXPECT_EQ(table.centres[1].column, 2);
    // D = 500 m = 5 cells; the border lies between columns 3 and 4.
    const double byColumn[] = {0.8, 0.7, 0.6, 0.6, 0.7, 0.8};
    for (int r = 1; r <= 5; ++r)
        for (int c = 1; c <= 6; ++c) {
            const bool in = inCatchment(r, c);
            EXPECT_EQ(grid("regression_regions")[r][c], in ? (c <= 3 ? 1.0 : 2.0) : N) << r << "," << c;
            if (!in) continue;
            EXPECT_NEAR(grid("regression_weights1")[r][c], byColumn[c - 1], 1e-12) << r << "," << c;
            EXPECT_NEAR(grid("regression_weights2")[r][c], 1.0 - byColumn[c - 1], 1e-12) << r << "," << c;
            EXPECT_EQ(grid("regression_regions2")[r][c], c <= 3 ? 2.0 : 1.0) << r << "," << c;
        }
    // Index 0 means that no such grid is registered: two regions leave nothing for a third.
    EXPECT_EQ(registry.find("regression_regions3", false), 0);
    const fs::path out = dir / "output";
    for (const char* file : {"regions.intern.w1", "regions.intern.r2", "regions.intern.w2"})
        EXPECT_TRUE(fs::exists(out / file)) << file;
    EXPECT_FALSE(fs::exists(out / "regions.intern.r3"));
    EXPECT_NE(console.find("ranking regions from regions.asc for defaults\n"), std::string::npos);

    // Without a region grid the domain is one region of weight 1.
    SetUp();
    replace("regions.asc  regression_regions  fillcode = 0\n", "");
    // The section states how many grids it lists, so the count has to drop along with the removed
    // line.
    replace("[standard_grids]\n4", "[standard_grids]\n3");
    run();
    ASSERT_EQ(error, 0) << console;
    EXPECT_EQ(ini->getRegionTable().count, 1);
    // A plain lookup would build the grid and spoil the null checks below, so the indexes are
    // fetched without making anything.
    const int regionsAt = registry.findWithoutMaking("regression_regions");
    const int weightsAt = registry.findWithoutMaking("regression_weights1");
    EXPECT_EQ(registry[regionsAt].fileName, "zones.intern.r1");
    EXPECT_EQ(registry.findWithoutMaking("regression_regions2"), 0);
    // One value in the domain: both are kept as 1 until a module asks.
    for (int p : {regionsAt, weightsAt}) {
        EXPECT_EQ(registry[p].grid, nullptr) << p;
        ASSERT_TRUE(registry[p].uniform) << p;
        EXPECT_EQ(registry[p].uniform->value, 1.0) << p;
    }
    // The weights file was written from the grid before it went.
    const std::vector<double> written = testsupport::asciiGridCells(dir / "output" / "zones.intern.intern.w1");
    ASSERT_EQ(written.size(), 30u);
    // Made on lookup: what the weights computation gives for the catchment's
    // zones (region 1 in the domain, 0 beyond a row's domain columns).
    OwnedGrid zone(nullptr, 1, 5, 1, 6), regions(nullptr, 1, 5, 1, 6), weights(nullptr, 1, 5, 1, 6);
    for (int r = 1; r <= 5; ++r)
        for (int c = 1; c <= 6; ++c) {
            zone[r][c] = configtest::catchmentZones()[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)];
            regions[r][c] = inCatchment(r, c) ? 1.0 : N;
        }
    // The region count passed below is 1, so the grids for a second and third region are left
    // unset.
    RegionWeightGrids byHand;
    byHand.regions = regions.rows();
    byHand.weights1 = weights.rows();
    testsupport::CapturedLog log;
    computeRegionWeightGrids(*log.get(), byHand, zone.rows(), domainColumnRanges(zone.rows(), 5, 6, N), 1, 5, 6,
                             100.0, N, 500.0);
    // These lookups turn the stored single values into full grids, so they must come after the
    // checks on the unmade state.
    double** madeRegions = grid("regression_regions");
    double** madeWeights = grid("regression_weights1");
    for (int r = 1; r <= 5; ++r)
        for (int c = 1; c <= 6; ++c) {
            EXPECT_EQ(madeRegions[r][c], inCatchment(r, c) ? 1.0 : N) << r << "," << c;
            EXPECT_EQ(madeWeights[r][c], weights[r][c]) << r << "," << c;
            // The file's cells are one flat list, row by row from 0: row 3, column 3 is element 2
            // * 6 + 2 = 14.
            EXPECT_EQ(madeWeights[r][c], written[static_cast<std::size_t>((r - 1) * 6 + c - 1)]) << r << "," << c;
        }
    EXPECT_EQ(madeWeights[1][1], 0.0);  // beyond row 1's domain columns
    EXPECT_EQ(madeWeights[3][3], N);    // a hole within row 3's
    EXPECT_FALSE(fs::exists(dir / "output" / "zones.intern.r1"));
}

}  // namespace
