// Dynamic phenology: the per-cell rules of the four methods on hand-computed
// day sequences, and the daily update of the configuration on the phenology
// fixture (grass, code 10, is land use 2; forest, code 20, land use 1).

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config/dynamic_phenology.h"
#include "framework/parallel_loops.h"
#include "phenology_support.h"

namespace {

using namespace phenologytest;
using namespace phenology;

// ---- the rules of one cell ------------------------------------------------------------

TEST(PhenologyRates, ForcingChillingStressAndFixPointSearch) {
    // 28.4 / (1 + e^(-0.185 (T - Tb - 18.4))): nothing at the base, about 0.93
    // just above it (e^3.3855 = 29.532), half the maximum 18.4 degrees above.
    EXPECT_EQ(logisticForcingRate(5.0, 5.0), 0.0);
    EXPECT_EQ(logisticForcingRate(-3.0, 5.0), 0.0);
    EXPECT_NEAR(logisticForcingRate(5.1, 5.0), 0.93017, 1e-4);
    EXPECT_NEAR(logisticForcingRate(23.4, 5.0), 14.2, 1e-9);
    // Far above the base the exponential vanishes, so the rate levels off at its maximum of 28.4
    // instead of growing on.
    EXPECT_NEAR(logisticForcingRate(1000.0, 5.0), 28.4, 1e-9);

    // Chilling rises linearly from 0 at the lower limit -3.4 to 1 at the optimum 5 and falls back
    // to 0 at the upper limit 12. So 0.8 gives (0.8 + 3.4) / 8.4 = 0.5, and 8.5 gives (12 - 8.5) /
    // 7 = 0.5. Both limits and everything beyond them yield 0.
    struct Chill {
        double t, units;
    } chills[] = {{-4.0, 0.0}, {-3.4, 0.0}, {0.8, 0.5}, {5.0, 1.0}, {8.5, 0.5}, {12.0, 0.0}, {20.0, 0.0}};
    for (const Chill& c : chills) EXPECT_NEAR(chillingUnits(c.t, -3.4, 5.0, 12.0), c.units, 1e-12) << c.t;

    // (m - HReduDry) / (150 - HReduDry) from HReduDry on.
    const double wet = 76.725, dry = 2.0;
    // A null pointer stands for a cell without a soil moisture value and counts as unstressed; a
    // moisture below HReduDry gives 0 as well, not a negative stress. The wet case is 73.275 /
    // 146.55 = 0.5.
    EXPECT_EQ(waterStress(nullptr, 3.45), 0.0);
    EXPECT_EQ(waterStress(&dry, 3.45), 0.0);
    EXPECT_NEAR(waterStress(&wet, 3.45), 0.5, 1e-12);
    // The increment is rate x (1 + factor x stress): with a factor of 0 the stress has no effect,
    // with a factor of 1 a stress of 0.5 turns 2 into 3.
    EXPECT_EQ(forcingIncrement(2.0, 0.0, 0.5), 2.0);
    EXPECT_EQ(forcingIncrement(2.0, 1.0, 0.5), 3.0);

    // Fix points start at index 1; index 0 is not part of the search. The nodata value -9999 marks
    // the end of a list that is shorter than its top level.
    const double q[] = {0, 100, 200, 300, -9999};
    const double open[] = {0, 100, -1, 300, 0};
    struct Search {
        const double* list;
        double x;
        int j;
    } searches[] = {{q, 50, 1}, {q, 100, 1}, {q, 150, 2}, {q, 200, 2}, {q, 250, 3}, {q, 350, 3},
                    // An open fix point (-1) ends the search there.
                    {open, 150, 2}, {open, 90, 1}};
    // The search returns the first fix point at or after x, so an exact hit such as 100 gives its
    // own index. Past the last valid entry it stays on that entry: 350 gives 3, never the nodata
    // slot 4.
    for (const Search& s : searches) EXPECT_EQ(findCellFixPoint(s.list, 4, s.x, -9999.0), s.j) << s.x;
}

// A land-use table of the four methods (positions 1..4) and a stressed
// DynamicPhenology_1 (position 5).
std::vector<LandUseEntry> phenologyTable(Logger& log) {
    // Builds the keys that all entries share. The number n must equal the count of days in
    // julDays, because every curve gets one value per fix point. The curves are flat, as the tests
    // on this table look only at phenology values.
    const auto keys = [](const std::string& julDays, int n) {
        std::string curve, zeros;
        for (int i = 0; i < n; ++i) {
            curve += " 1";
            zeros += " 0";
        }
        return "  RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;\n  JulDays = " + julDays + ";\n  Albedo =" + curve +
               ";\n  rsc =" + curve + ";\n  LAI =" + curve + ";\n  Z0 =" + curve + ";\n  VCF =" + curve +
               ";\n  RootDepth =" + curve + ";\n  AltDep =" + zeros + ";\n";
    };
    // The DynamicPhenology_1 keys also go into the entries of methods 2 and 4, which can follow
    // that rule in their first season.
    const std::string dp1 = "  F* = 20; DP1_t1_dorm = 60; DP1_T_Bf = 5; maxStartJDforDP1 = 366;\n";
    // The table text starts with the number of entries; it has to change along with the entries
    // appended below.
    std::string text = "5\n";
    text += "1 dp1 method = DynamicPhenology_1 {\n" + keys("1 100 200 366", 4) + dp1 +
            "  JDReset_TStart = 300;\n}\n";
    text += "2 dp2 method = DynamicPhenology_2 {\n" + keys("1 100 200 366", 4) + dp1 +
            "  JDReset_TStart = 300; DP2_t0_dorm = 270; DP2_t1_dorm = 30; DP2_T_Bf = 5; DP2_T_Bc = 5;\n"
            "  DP2_Par_a = 100; DP2_Par_b = -0.05;\n}\n";
    // ForcingThreshold has one value per fix point. A value of -1 leaves the fix point on its
    // nominal day; the 50 makes the third one, nominally day 200, depend on degree-days.
    text += "3 dp3 method = DynamicPhenology_3 {\n" + keys("1 100 200 300 366", 5) +
            "  DP1_t1_dorm = 1; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 366;\n"
            "  ForcingThreshold = -1 -1 50 -1 -1;\n}\n";
    text += "4 dp4 method = DynamicPhenology_4 {\n" + keys("1 120 280 366", 4) + dp1 +
            "  JDReset_TStart = 330; DP4_t0_dorm = 270; DP4_t1_dorm = 60; DP4_T0 = 5; DP4_T1 = 5; DP4_Par_a = 50;\n"
            "  DP4_Par_b = 10; DP4_T_xylstop = 10; DP4_t_xs1 = 200; DP4_SPSLF = 3;\n}\n";
    text += "5 stressed method = DynamicPhenology_1 {\n" + keys("1 100 200 366", 4) +
            dp1 + "  JDReset_TStart = 300; StressFactorDynPhen = 1;\n}\n";
    std::istringstream in(text);
    return readLandUseTable(in, log, 2);
}

// One cell's values and its fix-point list.
struct Cell {
    // A start of -1 means that the phase has not begun. These values persist between calls of
    // advance, so a test can run a sequence of days, or seed a state in the middle of a season.
    double sum = 0.0, start = -1.0, chill = 0.0, fStar = 0.0, leafFall = 0.0, cold = 0.0;
    std::vector<double> q;
    double theta = 0.0;
    bool withTheta = false;

    // Builds a new CellState for each day. Its pointers lead to the members of this cell, so what
    // advanceCell writes is found here afterwards and is the input of the next day.
    void advance(const LandUseEntry& u, int d, double temperature, double movingMean = 0.0) {
        CellState c;
        c.temperature = temperature;
        c.stress = waterStress(withTheta ? &theta : nullptr, u.getHReduDry());
        c.forcingSum = &sum;
        c.phenoStart = &start;
        c.chillingSum = &chill;
        c.fStar = &fStar;
        // An empty list is passed as a null pointer with top level -1. Otherwise slot 0 does not
        // count as a level, so the top level is one less than the size; the cast comes before the
        // subtraction to keep the empty case from wrapping around.
        c.fixPoints = q.empty() ? nullptr : q.data();
        c.topLevel = static_cast<int>(q.size()) - 1;
        c.leafFallStart = &leafFall;
        c.coldDays = &cold;
        c.movingMean = movingMean;
        advanceCell(u, d, c);
    }
};

// Reads the table anew for each test, so a test may change flags of its entries without affecting
// the others.
class PhenologyRules : public configtest::ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        table = phenologyTable(*log);
        // Five entries and the unused slot 0, which lets the index of an entry equal its position
        // in the table text.
        ASSERT_EQ(table.size(), 6u);
    }
    std::vector<LandUseEntry> table;
};

TEST_F(PhenologyRules, DynamicPhenology1StartsWhenTheForcingExceedsFStar) {
    struct Day {
        int d;
        double t, sum, start;
    } days[] = {
        {59, 30.0, 0.0, -1.0},  // before DP1_t1_dorm
        {60, 23.4, 14.2, -1.0}, {61, 23.4, 28.4, 61.0},
        {62, 23.4, 28.4, 61.0},  // started: no more forcing
        {300, 23.4, 0.0, -1.0},  // JDReset_TStart
    };
    Cell cell;
    // A leftover value from an earlier season, which must be gone by the end of the sequence.
    cell.leafFall = 7.0;
    // The rows build on each other. Day 60 adds 14.2, which is below F* = 20; day 61 brings the
    // sum to 28.4 and becomes the start day. From then on the sum is frozen until the reset on day
    // 300.
    for (const Day& day : days) {
        cell.advance(table[1], day.d, day.t);
        EXPECT_NEAR(cell.sum, day.sum, 1e-9) << day.d;
        EXPECT_EQ(cell.start, day.start) << day.d;
    }
    EXPECT_EQ(cell.leafFall, 0.0);

    // Water stress 0.5 with a stress factor of 1 adds half again: 21.3 > 20 at once.
    Cell stressed;
    stressed.withTheta = true;
    stressed.theta = 76.725;
    stressed.advance(table[5], 60, 23.4);
    EXPECT_NEAR(stressed.sum, 21.3, 1e-9);
    EXPECT_EQ(stressed.start, 60.0);
}

TEST_F(PhenologyRules, DynamicPhenology2CountsChillingForItsThreshold) {
    struct Day {
        int d;
        double t, sum, start, chill, fStar;
    } days[] = {
        {269, 0.8, 40.0, 150.0, 0.0, 0.0},  // the day before DP2_t0_dorm clears the chilling
        {270, 0.8, 40.0, 150.0, 0.5, 0.0},  // (0.8 + 3.4) / (5 + 3.4)
        {271, 5.0, 40.0, 150.0, 1.5, 0.0},
        {300, 20.0, 0.0, -1.0, 1.5, 0.0},   // reset; 20 is beyond the upper offset
        {301, -10.0, 0.0, -1.0, 1.5, 0.0},  // below the base: no forcing, no chilling
        // The day before DP2_t1_dorm: (8.5 - 12) / (5 - 12) = 0.5 more; threshold 100 e^(-0.05 x 2).
        {29, 8.5, 0.0, -1.0, 2.0, 90.48374180359595},
        {30, 23.4, 14.2, -1.0, 2.0, 90.48374180359595},
    };
    Cell cell;
    // The cell enters the sequence as already started, so its sum must stay at 40 until the reset
    // on day 300, while chilling is counted independently of it. The old chilling of 7 has to be
    // cleared on day 269.
    cell.start = 150.0;
    cell.sum = 40.0;
    cell.chill = 7.0;
    // The days run over the turn of the year, from 269 to 301 and on to 29 and 30. The threshold
    // is fixed on day 29, before the first forcing on day 30: 100 x e^(-0.1) = 90.48.
    for (const Day& day : days) {
        cell.advance(table[2], day.d, day.t);
        EXPECT_NEAR(cell.sum, day.sum, 1e-9) << day.d;
        EXPECT_EQ(cell.start, day.start) << day.d;
        EXPECT_NEAR(cell.chill, day.chill, 1e-12) << day.d;
        EXPECT_NEAR(cell.fStar, day.fStar, 1e-9) << day.d;
    }
    // Without chilling the threshold is DP2_Par_a.
    Cell cold;
    // Day 29 at 20 degrees, beyond the upper limit of 12, adds no chilling, so the exponential is
    // e^0 = 1.
    cold.advance(table[2], 29, 20.0);
    EXPECT_EQ(cold.fStar, 100.0);
}

TEST_F(PhenologyRules, DynamicPhenology3ReachesThresholdFixPointsByDegreeDays) {
    struct Day {
        int d;
        double t, sum, q0, q3;
    } days[] = {
        {150, 15.0, 10.0, 0.0, -1.0}, {151, 15.0, 20.0, 0.0, -1.0}, {152, 15.0, 30.0, 0.0, -1.0},
        {153, 15.0, 40.0, 0.0, -1.0},
        {154, 15.0, 50.0, 50.0, 154.0},  // 50 degree-days reached
        {155, 15.0, 60.0, 50.0, 154.0},
        {1, 0.0, 0.0, 0.0, -1.0},        // a new year clears the threshold fix point
        {200, 0.0, 0.0, 50.0, 200.0},    // reached on its nominal day at the latest
    };
    Cell cell;
    // Levels 1 to 5 hold the fix points, with the third one open (-1). Slot 0 receives the forcing
    // sum at which the threshold fix point was reached, or 0 while it is open.
    cell.q = {0, 1, 100, -1, 300, 366, 0};
    // Each day at 15 degrees adds 15 - 5 = 10 degree-days. On day 155 the sum goes on to 60, but
    // slot 0 keeps 50 and the fix point keeps day 154. On day 200 the fix point is closed with a
    // sum of 0, and slot 0 still gets the threshold of 50.
    for (const Day& day : days) {
        cell.advance(table[3], day.d, day.t);
        EXPECT_NEAR(cell.sum, day.sum, 1e-12) << day.d;
        EXPECT_EQ(cell.q[0], day.q0) << day.d;
        EXPECT_EQ(cell.q[3], day.q3) << day.d;
    }
    // Only slot 0 and the threshold fix point have changed; the nominal fix points are as they
    // were at the beginning.
    EXPECT_EQ(cell.q, (std::vector<double>{50, 1, 100, 200, 300, 366, 0}));
}

TEST_F(PhenologyRules, DynamicPhenology4CountsColdDaysAndMovesTheLeafFall) {
    struct Day {
        int d;
        double t, movingMean, sum, start, chill, fStar, leafFall;
        std::vector<double> q;
    };
    // The threshold is DP4_Par_a + DP4_Par_b x ln(chilling days): about 60.99 for three days and
    // 63.86 for four. The sum of 61 on day 61 therefore just exceeds the first one.
    const double fStar3 = 50.0 + 10.0 * std::log(3.0), fStar4 = 50.0 + 10.0 * std::log(4.0);
    const Day days[] = {
        {59, 3.0, 0.0, 0.0, -1.0, 3.0, fStar3, 0.0, {0, 1, 120, 280, 366, 0}},
        {60, 35.0, 0.0, 30.0, -1.0, 3.0, fStar3, 0.0, {0, 1, 120, 280, 366, 0}},
        // 61 > 50 + 10 ln 3: started; the next phase begins 280 days later.
        {61, 36.0, 0.0, 61.0, 61.0, 3.0, fStar3, 0.0, {0, 1, 61, 341, 366, 0}},
        // The fifth cold day in a row starts the leaf fall; the phase after it keeps its length.
        {250, 20.0, 8.0, 61.0, 61.0, 3.0, fStar3, 250.0, {0, 1, 61, 250, 275, 0}},
        {251, 20.0, 8.0, 61.0, 61.0, 3.0, fStar3, 250.0, {0, 1, 61, 250, 275, 0}},
        // Reset: the fix points return, the cold day counts, the threshold follows.
        {330, 3.0, 0.0, 0.0, -1.0, 4.0, fStar4, 0.0, {0, 1, 120, 280, 366, 0}},
    };
    Cell cell;
    // Seeds two chilling days and four cold days, so that day 59 at 3 degrees makes the third
    // chilling day and the next qualifying cold day is the fifth.
    cell.chill = 2.0;
    cell.cold = 4.0;
    cell.q = {0, 1, 120, 280, 366, 0};
    // Forcing is linear above 5 degrees: 30 on day 60 and 31 on day 61. The start moves the third
    // fix point to 61 + 280 = 341, and the last one stays at 366. Leaf fall on day 250 then keeps
    // the remaining length of 366 - 341 = 25 days, which gives 275.
    for (const Day& day : days) {
        cell.advance(table[4], day.d, day.t, day.movingMean);
        EXPECT_NEAR(cell.sum, day.sum, 1e-12) << day.d;
        EXPECT_EQ(cell.start, day.start) << day.d;
        EXPECT_EQ(cell.chill, day.chill) << day.d;
        EXPECT_NEAR(cell.fStar, day.fStar, 1e-12) << day.d;
        EXPECT_EQ(cell.leafFall, day.leafFall) << day.d;
        EXPECT_EQ(cell.q, day.q) << day.d;
    }
    // The low moving means of days 59 to 61 lie before DP4_t_xs1 = 200 and do not count. Day 250
    // makes five, and after the leaf fall has started the count stays there.
    EXPECT_EQ(cell.cold, 5.0);
    // Without chilling the threshold is DP4_Par_a.
    Cell warm;
    // With no chilling days the logarithm is left out; ln 0 would have no finite value.
    warm.advance(table[4], 59, 20.0);
    EXPECT_EQ(warm.fStar, 50.0);
}

// Checks the two ways into leaf fall, five cold days in a row or the nominal fix point day 280,
// and what each does to the cold day count and the fix-point list.
TEST_F(PhenologyRules, DynamicPhenology4LeafFallCases) {
    struct Case {
        const char* what;
        double cold;
        double movingMean;
        int d;
        double q2;
        double leafFall, coldAfter;
        std::vector<double> q;
    } cases[] = {
        {"fifth cold day", 4, 8, 250, 61, 250, 5, {0, 1, 61, 250, 275, 0}},
        {"warm day resets the count", 4, 12, 250, 61, 0, 0, {0, 1, 61, 341, 366, 0}},
        {"the fix point's day", 0, 12, 280, 61, 280, 0, {0, 1, 61, 280, 305, 0}},
        {"earlier fix point after the day", 4, 8, 250, 270, 250, 5, {0, 1, 249, 250, 275, 0}},
        {"before DP4_t_xs1", 4, 8, 199, 61, 0, 4, {0, 1, 61, 341, 366, 0}},
    };
    // In the third case the day 280 itself starts the leaf fall although the shifted fix point is
    // 341, and the end moves to 280 + 25 = 305. In the fourth, the second fix point 270 would lie
    // after the leaf fall, so it is pulled back to 249 to keep the list ascending. In the last,
    // day 199 neither raises nor clears the count.
    for (const Case& c : cases) {
        Cell cell;
        // The cell is already in its season, with a sum above its threshold, so only the leaf fall
        // rule can change anything here.
        cell.start = 61.0;
        cell.sum = 61.0;
        cell.fStar = 55.0;
        cell.cold = c.cold;
        cell.q = {0, 1, c.q2, 341, 366, 0};
        cell.advance(table[4], c.d, 20.0, c.movingMean);
        EXPECT_EQ(cell.leafFall, c.leafFall) << c.what;
        EXPECT_EQ(cell.cold, c.coldAfter) << c.what;
        EXPECT_EQ(cell.q, c.q) << c.what;
    }
}

TEST_F(PhenologyRules, FirstSeasonFollowsDynamicPhenology1UntilTheDormancyDay) {
    // A reference, not a copy: the switch below changes the table, and the later checks must see
    // it.
    LandUseEntry& dp4 = table[4];
    dp4.setUseDP1Start(1);
    table[2].setUseDP1Start(1);
    table[1].setUseDP1Start(1);
    Cell cell;
    cell.q = {0, 1, 120, 280, 366, 0};
    // Two days at 23.4 degrees add 14.2 each by the logistic rate. The method's own linear rule
    // would add 18.4 each and compare with a threshold of at least 50, so both the sum and the
    // start show which rule was used.
    cell.advance(dp4, 60, 23.4);
    cell.advance(dp4, 61, 23.4);
    // F* = 20 by the logistic rate; the cell list learns the start.
    EXPECT_NEAR(cell.sum, 28.4, 1e-9);
    EXPECT_EQ(cell.start, 61.0);
    EXPECT_EQ(cell.q, (std::vector<double>{0, 1, 61, 341, 366, 0}));
    // The switch belongs to the dormancy day itself, DP4_t0_dorm = 270; the day before leaves the
    // flag alone.
    switchFromFirstSeasonRule(table, 269);
    EXPECT_EQ(dp4.getUseDP1Start(), 1);
    switchFromFirstSeasonRule(table, 270);
    EXPECT_EQ(dp4.getUseDP1Start(), 0);
    // DP2_t0_dorm is 270 as well; DynamicPhenology_1 has no other rule to go to.
    EXPECT_EQ(table[2].getUseDP1Start(), 0);
    EXPECT_EQ(table[1].getUseDP1Start(), 1);
}

// ---- one and many threads ------------------------------------------------------------

TEST_F(PhenologyRules, OneAndManyThreadsGiveTheSameGrids) {
    // The grid is small: its loops run in parallel only when told to.
    const ParallelThresholdForTest everyLoopInParallel(0);
    // The top level exceeds the longest list of the table, which has five fix points, so every
    // cell also has unused levels.
    const int nrows = 24, ncols = 16, layers = 2, top = 6;
    // Methods 2 and 4 are to run by their own rules here, not by the first-season rule.
    for (LandUseEntry& u : table) u.setUseDP1Start(0);
    // Runs the same days with the given number of threads and returns all results in one vector.
    // The table is copied and every grid is built anew, so that no run starts from the state left
    // by another.
    const auto runDays = [&](int threads) {
        std::vector<LandUseEntry> t = table;
        std::vector<OwnedGrid> owned;
        std::vector<OwnedStack> stacks;
        // The owned vector holds the storage until runDays returns; the phenology grids receive
        // only row pointers.
        const auto makeGrid = [&](double value) {
            owned.emplace_back(nullptr, 1, nrows, 1, ncols);
            for (int r = 1; r <= nrows; ++r)
                for (int c = 1; c <= ncols; ++c) owned.back()[r][c] = value;
            return owned.back().rows();
        };
        // Rows are counted from 1, hence one more entry than there are rows.
        RowColumnRange ranges(nrows + 1, ColumnRange{1, ncols});
        PhenologyGrids g;
        g.nrows = nrows;
        g.ncols = ncols;
        g.ranges = &ranges;
        g.zone = makeGrid(1.0);
        g.temperatureMean = makeGrid(0.0);
        g.leafFallStart = makeGrid(0.0);
        g.movingMean = makeGrid(0.0);
        stacks.emplace_back(nullptr, 1, nrows, 1, ncols, 8);
        g.movingMeanStack = stacks.back().data();
        // Layers are counted from 1 as well, so slot 0 of each vector stays unused.
        std::vector<double**> landUse(layers + 1), sum(layers + 1), start(layers + 1), chill(layers + 1),
            fStar(layers + 1);
        std::vector<double***> lists(layers + 1, nullptr);
        for (int k = 1; k <= layers; ++k) {
            landUse[k] = makeGrid(0.0);
            sum[k] = makeGrid(0.0);
            start[k] = makeGrid(-1.0);
            chill[k] = makeGrid(0.0);
            fStar[k] = makeGrid(40.0);
            stacks.emplace_back(nullptr, 1, nrows, 1, ncols, top);
            lists[k] = stacks.back().data();
            for (int r = 1; r <= nrows; ++r)
                for (int c = 1; c <= ncols; ++c) {
                    // Spreads the five entries over neighbouring cells and varies them by layer,
                    // so that each thread meets all methods. For row 1, column 1, layer 1 this is
                    // 1 + 11 % 5 = 2.
                    const int p = 1 + (r * 7 + c * 3 + k) % 5;
                    landUse[k][r][c] = p;
                    const LandUseEntry& u = t[static_cast<std::size_t>(p)];
                    // Levels beyond the fix points of the entry get nodata, which ends the search
                    // in the cell's list.
                    for (int level = 1; level <= top; ++level)
                        lists[k][r][c][level] = level <= u.getFixPointCount() ? u.getJulDay(level) : -9999.0;
                    // The threshold fix point of DynamicPhenology_3 has to start open, otherwise
                    // its degree-day rule would have nothing to reach.
                    if (p == 3) lists[k][r][c][3] = -1.0;
                }
        }
        g.landUse = &landUse;
        g.forcingSum = &sum;
        g.phenoStart = &start;
        g.chillingSum = &chill;
        g.fStar = &fStar;
        g.fixPoints = &lists;
        g.fixPointTopLevel = top;
        omp_set_num_threads(threads);
        // Every other day shortens the run but still meets days 29, 59 and 269, on which the
        // methods set their thresholds or clear the chilling.
        for (int d = 1; d <= 365; d += 2) {
            for (int r = 1; r <= nrows; ++r)
                for (int c = 1; c <= ncols; ++c) {
                    // A yearly cosine with its minimum of -5 on day 15 and a maximum near 25 half
                    // a year later. The offsets by row and column make cells of one method reach
                    // their thresholds on different days.
                    g.temperatureMean[r][c] = 10.0 - 15.0 * std::cos(2.0 * M_PI * (d - 15) / 365.0) + (r % 5) - (c % 3);
                    g.movingMean[r][c] = g.temperatureMean[r][c] - 1.0;
                }
            computePhenologyUnits(d, layers, t, g);
        }
        // The values are collected in a fixed serial order, so equal positions in two vectors
        // belong to the same cell and quantity.
        std::vector<double> values;
        for (int k = 1; k <= layers; ++k)
            for (int r = 1; r <= nrows; ++r)
                for (int c = 1; c <= ncols; ++c) {
                    for (double** grid : {sum[k], start[k], chill[k], fStar[k]}) values.push_back(grid[r][c]);
                    for (int level = 0; level <= top; ++level) values.push_back(lists[k][r][c][level]);
                    values.push_back(g.leafFallStart[r][c]);
                    values.push_back(g.movingMeanStack[r][c][0]);
                }
        return values;
    };
    // The thread count applies beyond this test, so it is kept here and restored after the two
    // runs.
    const int maximum = omp_get_max_threads();
    const std::vector<double> one = runDays(1);
    const std::vector<double> many = runDays(4);
    omp_set_num_threads(maximum);
    ASSERT_EQ(one.size(), many.size());
    // Exact equality without a tolerance: each cell must be computed independently of how the rows
    // are shared out. A NaN would fail here too, as it is unequal to itself.
    EXPECT_TRUE(one == many);
    // The year moved the cells: some started, some counted chilling.
    EXPECT_TRUE(std::any_of(one.begin(), one.end(), [](double v) { return v > 100.0 && v < 367.0; }));
}

// ---- the configuration's daily update ----------------------------------------------------

class DynamicPhenologyTest : public FixtureTest {
protected:
    // Grass becomes a DynamicPhenology_1 land use forced from day 1 on.
    void grassWithDynamicPhenology(const std::string& extraKeys = "") {
        // Only the head of the grass entry is replaced; its other keys remain. Extra keys take the
        // place of the default reset day, so a caller that passes some must give JDReset_TStart as
        // well. Call this before run().
        replace("10 grass method = VariableDayCount {",
                "10 grass method = DynamicPhenology_1 {\n  F* = 20; DP1_t1_dorm = 1; DP1_T_Bf = 5; "
                "maxStartJDforDP1 = 366;\n" +
                    (extraKeys.empty() ? std::string("  JDReset_TStart = 300;\n") : extraKeys));
    }
    // Registers the interpolated "temperature" grid.
    void registerTemperature() {
        // The registry receives only the row pointer, so the grid is kept in the fixture for as
        // long as updates may read it.
        temperature = OwnedGrid(nullptr, 1, 3, 1, 4);
        const int p = registry.freeEntry();
        registry[p].grid = temperature.rows();
        registry[p].gridName = "temperature";
        registry.markUsed(p);
    }
    // Hourly steps of one day at temperature t (hours 1..24).
    void day(int d, int month, int year, double t) {
        // Hour 24 closes the day and triggers the daily computation. Without a registered
        // temperature grid the loop only advances the time, and t has no effect.
        for (int hour = 1; hour <= 24; ++hour) {
            if (temperature)
                for (int r = 1; r <= 3; ++r)
                    for (int c = 1; c <= 4; ++c) temperature[r][c] = t;
            ini->updateDynamicPhenology(0, hour, d, month, year, 60);
        }
    }
    double cell(const std::string& name, int r, int c) { return grid(name)[r][c]; }

    OwnedGrid temperature;
};

TEST_F(DynamicPhenologyTest, DayMeansSevenDayMeanAndTheStart) {
    grassWithDynamicPhenology("  JDReset_TStart = 300; JDVegetationResetForBalance = 183;\n"
                              "  JDVegetationWriteForBalance = 184;\n");
    run();
    ASSERT_EQ(error, 0) << consoleText;
    registerTemperature();
    day(1, 7, 2001, 23.4);
    // Hourly steps make a day mean of 23.4 (not 24 times that), forcing 14.2.
    EXPECT_NEAR(cell("TemperatureMOVAVG7", 2, 2), 23.4, 1e-9);
    // The daily accumulator is back at 0 once hour 24 has passed the mean on, ready for the next
    // day.
    EXPECT_EQ(cell("TemperatureAVG", 2, 2), 0.0);
    EXPECT_NEAR(cell("SumOfForcingUnits1", 1, 1), 14.2, 1e-9);
    EXPECT_EQ(cell("Pheno_start1", 1, 1), -1.0);
    // 1 July 2001 is day 182, one day before the reset day given above.
    EXPECT_EQ(registry[1].vegetationResetFlag, 0);
    const std::string console = takeConsole();
    EXPECT_NE(console.find("   actual parameters 1.7.2001 24. h (time of meteo data)"), std::string::npos) << console;

    day(2, 7, 2001, 23.4);
    // 28.4 > 20 on 2 July, day 183 of the year.
    EXPECT_EQ(cell("Pheno_start1", 1, 1), 183.0);
    EXPECT_EQ(cell("Pheno_start1", 3, 4), 183.0);
    EXPECT_NEAR(cell("SumOfForcingUnits1", 1, 1), 28.4, 1e-9);
    // Day 183 asks every registered grid to reset its vegetation-period balance.
    EXPECT_EQ(registry[1].vegetationResetFlag, 1);
    EXPECT_EQ(registry[registry.find("leaf_area_index1", false)].vegetationResetFlag, 1);
    // Writing is set for day 184, so it must not be requested together with the reset.
    EXPECT_EQ(registry[1].vegetationWriteFlag, 0);

    day(3, 7, 2001, 11.4);
    // The mean of three daily means.
    EXPECT_NEAR(cell("TemperatureMOVAVG7", 2, 2), (23.4 + 23.4 + 11.4) / 3.0, 1e-9);
    // 3 July is day 184, the day given by JDVegetationWriteForBalance.
    EXPECT_EQ(registry[1].vegetationWriteFlag, 1);
}

TEST_F(DynamicPhenologyTest, ThresholdFixPointOfEachCellIsReachedByItsDegreeDays) {
    // Grass of DynamicPhenology_3: its third fix point (nominally day 200)
    // comes when 50 degree-days above 5 degrees have been summed.
    const auto begin = control.find("10 grass method = VariableDayCount {");
    ASSERT_NE(begin, std::string::npos);
    // The entry ends at the first closing brace that ends a line; the replacement includes these
    // two characters. The whole entry is exchanged because five fix points need five values in
    // each curve.
    const auto end = control.find("}\n", begin);
    control.replace(begin, end + 2 - begin,
                    "10 grass method = DynamicPhenology_3 {\n"
                    "  JulDays = 1 100 200 300 366;\n  ForcingThreshold = -1 -1 50 -1 -1;\n"
                    "  Albedo = 0.2 0.2 0.2 0.2 0.2;\n  rsc = 50 50 50 50 50;\n  LAI = 1 1 3 3 1;\n"
                    "  Z0 = 0.02 0.02 0.02 0.02 0.02;\n  VCF = 0.5 0.5 0.5 0.5 0.5;\n"
                    "  RootDepth = 0.2 0.2 0.2 0.2 0.2;\n  AltDep = 0 0 0 0 0;\n"
                    "  RootDist = 1.0; HReduDry = 3.45; TReduWet = 0.9; LimitReduWet = 0.5;\n"
                    "  DP1_t1_dorm = 1; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 366;\n}\n");
    run();
    ASSERT_EQ(error, 0) << consoleText;
    registerTemperature();
    const int p = registry.find("MultipleStartTimes1", false);
    ASSERT_GT(p, 0);
    // The updates write into this stack in place, so the pointer shows the new values without
    // another lookup.
    double*** lists = registry[p].stack;
    // 1 July is day 182: the threshold fix point is still open.
    EXPECT_EQ(lists[1][1][3], -1.0);
    // Four days at 10 degree-days each stop one day short of the threshold of 50.
    for (int d = 1; d <= 4; ++d) day(d, 7, 2001, 15.0);
    EXPECT_NEAR(cell("SumOfForcingUnits1", 1, 1), 40.0, 1e-9);
    EXPECT_EQ(lists[1][1][3], -1.0);
    day(5, 7, 2001, 15.0);
    // Reached at the end of 5 July, day 186, in every grass cell.
    EXPECT_NEAR(cell("SumOfForcingUnits1", 1, 1), 50.0, 1e-9);
    // Slot 0 holds the sum that was reached, level 3 the day, and level 4 keeps its nominal day
    // 300.
    for (const auto& [r, c] : {std::pair{1, 1}, std::pair{2, 4}, std::pair{3, 4}}) {
        EXPECT_EQ(lists[r][c][3], 186.0) << r << " " << c;
        EXPECT_EQ(lists[r][c][0], 50.0) << r << " " << c;
        EXPECT_EQ(lists[r][c][4], 300.0) << r << " " << c;
    }
}

TEST_F(DynamicPhenologyTest, ProgressLineOfSubHourSteps) {
    // The time step in the control text has to match the step of 15 minutes passed to the updates
    // below.
    replace("$set $time = 60", "$set $time = 15");
    run();
    ASSERT_EQ(error, 0) << consoleText;
    // Only the step that ends the day writes it.
    ini->updateDynamicPhenology(45, 23, 1, 7, 2001, 15);
    ini->updateDynamicPhenology(0, 24, 1, 7, 2001, 15);
    const std::string console = takeConsole();
    EXPECT_EQ(configtest::countOf(console, "actual parameters"), 1u) << console;
    // With steps shorter than an hour the line shows hour and minute, "24:0 h", where hourly steps
    // give "24. h".
    EXPECT_NE(console.find("   actual parameters 1.7.2001 24:0 h (time of meteo data)"), std::string::npos) << console;
}

TEST_F(DynamicPhenologyTest, MissingTemperatureEndsTheRun) {
    grassWithDynamicPhenology();
    run();
    ASSERT_EQ(error, 0) << consoleText;
    try {
        // The first hour already fails; the missing grid is not left until the end of the day. The
        // error arrives as a thrown integer.
        ini->updateDynamicPhenology(0, 1, 1, 7, 2001, 60);
        ADD_FAILURE() << "no error";
    } catch (int code) {
        EXPECT_EQ(code, 33);
    }
    EXPECT_NE(takeConsole().find("could not find grid with label \"temperature\". \nThis grid must be present (either by "
                                 "interpolating or by reading or as standard grid) for using dynamic phenology"),
              std::string::npos);
}

TEST_F(DynamicPhenologyTest, LeapDayIsADayOfItsOwn) {
    // Reset on day 61: 1 March in a leap year, 2 March in others.
    grassWithDynamicPhenology("  JDReset_TStart = 61;\n");
    run();
    ASSERT_EQ(error, 0) << consoleText;
    registerTemperature();
    // Seeds a cell that started on day 100, so that a reset is visible in both the start and the
    // sum.
    grid("Pheno_start1")[1][1] = 100.0;
    grid("SumOfForcingUnits1")[1][1] = 28.0;
    // A single call with hour 24 closes a day. 29 February 2004 is day 31 + 29 = 60 and must leave
    // the start alone; 1 March is day 61 and resets it.
    ini->updateDynamicPhenology(0, 24, 29, 2, 2004, 60);
    EXPECT_EQ(cell("Pheno_start1", 1, 1), 100.0);
    ini->updateDynamicPhenology(0, 24, 1, 3, 2004, 60);
    EXPECT_EQ(cell("Pheno_start1", 1, 1), -1.0);
    EXPECT_EQ(cell("SumOfForcingUnits1", 1, 1), 0.0);
    // Day 366 of a leap year is a valid day.
    EXPECT_NO_THROW(ini->updateDynamicPhenology(0, 24, 31, 12, 2004, 60));
}

TEST_F(DynamicPhenologyTest, WithoutDynamicLandUsesTheParametersStillFollowTheDays) {
    // The forest's mask computes nothing from its curves.
    replace("  JulDays = 1 366;", "  useInternalParameters = 00000000;\n  JulDays = 1 366;");
    run();
    ASSERT_EQ(error, 0) << consoleText;
    // Values outside their bounds in the forest cell (1, 2), and one valid value in (2, 3) that
    // must survive. They are set after run(), so only the daily update can correct them.
    grid("leaf_area_index1")[1][2] = -3.0;
    grid("leaf_area_index1")[2][3] = 4.5;
    grid("root_depth1")[1][2] = 0.005;
    grid("vegetation_coverage_degree1")[1][2] = 1.7;
    grid("RoughnessLength1")[1][2] = 0.0;
    grid("SurfaceCanopyResistance1")[1][2] = -5.0;
    // No temperature grid is registered here. The update does without it as long as no land use
    // has a dynamic method.
    day(1, 7, 2001, 0.0);
    day(2, 7, 2001, 0.0);
    // The end of 2 July readies the grass for 3 July, day 184: 1 + 2 x 84/200,
    // the values a run starting on 3 July starts with.
    EXPECT_NEAR(cell("leaf_area_index1", 1, 1), 1.84, 1e-12);
    EXPECT_NEAR(cell("root_depth1", 1, 1), 0.2 + 0.2 * 84.0 / 200.0, 1e-12);
    // The forest keeps its values, held to their bounds.
    EXPECT_EQ(cell("leaf_area_index1", 1, 2), 0.0);
    EXPECT_EQ(cell("leaf_area_index1", 2, 3), 4.5);
    EXPECT_EQ(cell("root_depth1", 1, 2), 0.01);
    EXPECT_EQ(cell("vegetation_coverage_degree1", 1, 2), 1.0);
    EXPECT_EQ(cell("RoughnessLength1", 1, 2), 0.01);
    // This parameter is not held to a bound: even a negative value passes through.
    EXPECT_EQ(cell("SurfaceCanopyResistance1", 1, 2), -5.0);
    // No vegetation period: it is open in every one of the 48 steps.
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) {
            // The two cells (1, 4) and (3, 1) lie outside the model domain and keep nodata instead
            // of counting steps.
            const bool domain = !((r == 1 && c == 4) || (r == 3 && c == 1));
            EXPECT_EQ(cell("VegetationDuration1", r, c), domain ? 48.0 : nodata) << r << " " << c;
        }
    // One progress line for each of the two days, not for each of the 48 steps.
    EXPECT_EQ(configtest::countOf(takeConsole(), "actual parameters"), 2u);
}

}  // namespace
