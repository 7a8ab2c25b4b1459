/*
 * Checks how a land use turns a few fix points or twelve monthly values into the value for one day
 * and one grid cell. The tests write a land use as text, let readLandUseTable parse it, ask the
 * entry for a day, an elevation and a cell, and compare with values worked out by hand. Entries
 * whose fix points vary by cell get their grids by pointer, so the arrays in the test have to live
 * as long as the entry is asked. Failures arrive as a thrown int, and messages are taken from the
 * captured console.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "config/day_curves.h"
#include "config/land_use_table.h"
#include "config_test_support.h"

namespace {

const char* const dp1Keys = "F* = 200; DP1_t1_dorm = 30; DP1_T_Bf = 5.5; JDReset_TStart = 300; maxStartJDforDP1 = 150;\n";
const char* const dp4Keys = "DP4_t0_dorm = 1; DP4_t1_dorm = 2; DP4_T0 = 3; DP4_T1 = 4; DP4_Par_a = 5; DP4_Par_b = 6; "
                            "DP4_T_xylstop = 7; DP4_t_xs1 = 8; DP4_SPSLF = 9;\n";

// One land use of the given method; every curve but LAI is constant.
std::string block(const std::string& method, const std::string& julDays, const std::string& lai,
                  const std::string& altDep, const std::string& extra) {
    std::istringstream in(julDays);
    // The constant curves need as many values as JulDays has fix points, so the words are counted:
    // "100 200 300" gives n = 3 and the text " 1 1 1".
    int n = 0;
    for (std::string w; in >> w;) ++n;
    std::string same;
    for (int i = 0; i < n; ++i) same += " 1";
    // RootDepth reuses the LAI values, so one expected number serves both getters. The leading 3
    // is the land use code that the error messages print.
    return "3 plot method = " + method + " {\nRootDist = 1; TReduWet = 0.9; HReduDry = 3;\nJulDays = " + julDays +
           ";\nLAI = " + lai + ";\nAltDep = " + altDep + ";\nAlbedo =" + same + "; rsc =" + same + "; Z0 =" + same +
           "; VCF =" + same + "; RootDepth = " + lai + ";\n" + extra + "}\n";
}

class DayCurveTest : public configtest::ScratchTest {
protected:
    // The prepended 1 is the entry count, and the parsed entry sits at index 1. It is returned by
    // value, so it outlives the temporary table.
    LandUseEntry entry(const std::string& text) {
        std::istringstream in("1\n" + text);
        return readLandUseTable(in, *log, 2)[1];
    }
    // The result is 0 when nothing was thrown. An exception of another type than int passes
    // through and fails the test.
    template <typename F>
    int errorOf(F&& call) {
        try {
            call();
        } catch (int code) {
            return code;
        }
        return 0;
    }
};

TEST_F(DayCurveTest, JulianDay) {
    struct Case {
        int day, month, year, expected;
    };
    // 2000 is a leap year by the rule of 400, while 1900 and 2100 are not, so 1 March is day 61 or
    // 60. A month just outside the year counts like the nearest one: 1.13. gives 334 + 1 = 335
    // like 1 December, and 5.0. gives 5 like 5 January.
    const Case cases[] = {
        {29, 2, 2000, 60}, {1, 3, 2000, 61}, {1, 3, 1900, 60}, {1, 3, 2100, 60}, {1, 3, 2001, 60},
        {31, 12, 2000, 366}, {31, 12, 2001, 365}, {1, 1, 2001, 1}, {1, 13, 2001, 335}, {5, 0, 2001, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LandUseEntry::computeJulianDay(c.day, c.month, c.year), c.expected)
            << c.day << "." << c.month << "." << c.year;
    // 40 December 2000 would be day 335 + 40 = 375 and -5 January day -5. Both lie outside a year
    // and throw 150, without a console message.
    EXPECT_EQ(errorOf([] { LandUseEntry::computeJulianDay(40, 12, 2000); }), 150);
    EXPECT_EQ(errorOf([] { LandUseEntry::computeJulianDay(-5, 1, 2001); }), 150);
    EXPECT_EQ(takeConsole(), "");
}

TEST_F(DayCurveTest, StandardPathWithAltitudeCorrection) {
    const LandUseEntry flat = entry(block("VariableDayCount", "100 200 300", "1 3 2", "0 0 0", ""));
    // AltDep counts days per metre above 400 m. At 1400 m, 0.025 * 1000 moves the fix points 25
    // days later, while -0.0009 * 1000 = -0.9 is cut to 0.
    const LandUseEntry shifted = entry(block("VariableDayCount", "100 200 300", "1 3 2", "0.025 0.025 0.025", ""));
    const LandUseEntry slight = entry(block("VariableDayCount", "100 200 300", "1 3 2", "-0.0009 0 0", ""));
    // Set back by a year, the last fix point lands on 366 - 366 = 0, the day of the first one.
    // That interval has length 0, so its left value 8 is expected instead of a division by zero.
    const LandUseEntry sameDay = entry(block("VariableDayCount", "0 200 366", "4 6 8", "0 0 0", ""));
    Logger& l = *log;
    struct Case {
        const char* what;
        const LandUseEntry& e;
        int day;
        double elevation;
        double expected;
    };
    // Day 34 lies in the interval across the turn of the year: it is 100 days past -66 in a span
    // of 166, on the way from 2 down to 1.
    const Case cases[] = {
        {"on a fix point", flat, 100, 400.0, 1.0},
        {"between fix points", flat, 150, 400.0, 2.0},
        {"second interval", flat, 250, 400.0, 2.5},
        {"last fix point", flat, 300, 400.0, 2.0},
        // After the last fix point: from (300 - 366, 2) to (100, 1) at 350 - 366.
        {"after the last fix point", flat, 350, 400.0, 2.0 - 50.0 / 166.0},
        {"before the first fix point", flat, 34, 400.0, 2.0 - 100.0 / 166.0},
        {"400 m: no shift", shifted, 100, 400.0, 1.0},
        {"1400 m: 25 days later", shifted, 125, 1400.0, 1.0},
        {"1400 m between", shifted, 175, 1400.0, 2.0},
        // The year-back point stays uncorrected: from (-66, 2) to (125, 1).
        {"1400 m across the year", shifted, 350, 1400.0, 2.0 - 50.0 / 191.0},
        {"-0.9 days truncate to no shift", slight, 100, 1400.0, 1.0},
        {"two fix points on one day give the left value", sameDay, 0, 400.0, 8.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(c.e.getLAIForDay(l, c.day, c.elevation, 1, 1, 1), c.expected, 1e-12) << c.what;
        EXPECT_NEAR(c.e.getRootDepthForDay(l, c.day, c.elevation, 1, 1, 1), c.expected, 1e-12) << c.what;
    }
    // The by-date form counts the day of the year: 30 May 2001 is day 150.
    EXPECT_NEAR(flat.getLAIForDate(l, 30, 5, 2001, 400.0, 1, 1, 1), 2.0, 1e-12);
    EXPECT_EQ(takeConsole(), "");

    // A shift past day 366 is refused.
    const LandUseEntry steep = entry(block("VariableDayCount", "100 200 300", "1 3 2", "0 0 0.1", ""));
    // The third fix point moves to 300 + 0.1 * 1000 = 400. The call fails although day 10 itself
    // is valid, so a bad shift can surface on a day far from the fix point it spoils.
    EXPECT_EQ(errorOf([&] { steep.getLAIForDay(l, 10, 1400.0, 1, 1, 1); }), 152);
    EXPECT_NE(takeConsole().find("\n---ERROR--\naltitude correction resulted in a Julian day of 400 for fix point 3 "
                                 "(JD should be between 1 and 366)"),
              std::string::npos);
}

TEST_F(DayCurveTest, DynamicFixPointHoldsUntilTheCellStarts) {
    // The -1 marks fix point 2 as set during the run, and the 30 after it counts days from that
    // start. Without a linked grid day 350 gives 0, not the 1.2 or so that lies between (300, 5)
    // and (366, 0).
    const LandUseEntry e = entry(block("DynamicPhenology_1", "1 -1 30 300 366", "0 0 5 5 0", "0 0 0 0 0", dp1Keys));
    ASSERT_EQ(e.getDynamicFixPoint(), 2);
    Logger& l = *log;
    // Not linked: the season has not started, the value before the start holds.
    for (int day : {100, 200, 350}) EXPECT_DOUBLE_EQ(e.getLAIForDay(l, day, 400.0, 1, 1, 1), 0.0) << day;

    double row[3] = {0.0, -1.0, 120.0};  // cell 1 not started, cell 2 started on day 120
    // Layers, rows and columns count from 1, so slot 0 is a null or unused filler at each level.
    double* rows[2] = {nullptr, row};
    const std::vector<double**> phenoStart{nullptr, rows};
    // The copy gets linked and e stays unlinked. The entry works through the address it is given,
    // so the later change of row[2] takes effect without linking again.
    LandUseEntry linked = e;
    linked.setPhenoStartGrids(&phenoStart);
    struct Case {
        int col, day;
        double expected;
    };
    const Case cases[] = {
        {1, 200, 0.0}, {2, 100, 0.0}, {2, 120, 0.0},  // on the start day still held
        {2, 135, 2.5},                                // from (120, 0) to (150, 5)
        {2, 200, 5.0},  {2, 333, 2.5},                // from (300, 5) to (366, 0)
    };
    for (const Case& c : cases)
        EXPECT_NEAR(linked.getLAIForDay(l, c.day, 400.0, 1, 1, c.col), c.expected, 1e-12) << c.col << " " << c.day;

    // A start late in the year pushes the next fix point past 366.
    row[2] = 350.0;
    // 350 + 30 = 380 is refused although the asked day 200 comes before the start.
    EXPECT_EQ(errorOf([&] { linked.getRootDepthForDay(l, 200, 400.0, 1, 1, 2); }), 152);
    const std::string console = takeConsole();
    EXPECT_NE(console.find("altitude correction resulted in a Julian day of 380 for fix point 3"), std::string::npos);
    // TStart=-1 is the start held by the entry itself, which is not set here. The cell's start of
    // 350 comes from the grid.
    EXPECT_NE(console.find("Coordinates: i=1, j=2\nLayer=1\nAltitude=400m\nJulday=200\nLanduse Code=3\nTStart=-1"),
              std::string::npos);
}

TEST_F(DayCurveTest, PerCellFixPointsByForcingAndByDays) {
    const std::string dp3 = "DP1_t1_dorm = 30; DP1_T_Bf = 5.5; JDReset_TStart = 300; maxStartJDforDP1 = 150;\n";
    // For a cell still short of fix point 2 the threshold 200 decides, not the 100 in JulDays: by
    // days, day 80 would give 1 + 3 * 79 / 99, about 3.4, instead of the 2.5 expected below.
    LandUseEntry forcing = entry(block("DynamicPhenology_3", "1 100 366", "1 4 2", "0 0 0",
                                       dp3 + "ForcingThreshold = -1 200 -1;\n"));
    // With -1 for both day and threshold nothing tells when fix point 2 comes, so cell 3 keeps the
    // value 1 even on day 300.
    LandUseEntry unset = entry(block("DynamicPhenology_3", "1 -1 366", "1 4 2", "0 0 0",
                                     dp3 + "ForcingThreshold = -1 -1 -1;\n"));
    // Cells 1..3 of row 1, levels 0..3.
    double levels[4][4] = {{0, 0, 0, 0}, {50, 1, -1, 366}, {200, 1, 110, 366}, {0, 1, -1, 366}};
    // The grids are addressed by layer, row, column and level. Level 0 holds the forcing sum from
    // which the interpolation starts, and level k the day on which the cell reached fix point k,
    // or -1 as long as it has not.
    double* cells[4] = {levels[0], levels[1], levels[2], levels[3]};
    double** rows[2] = {nullptr, cells};
    const std::vector<double***> stacks{nullptr, rows};
    double sums[4] = {0, 125, 250, 0};
    double* sumRows[2] = {nullptr, sums};
    const std::vector<double**> forcingSums{nullptr, sumRows};
    for (LandUseEntry* e : {&forcing, &unset}) {
        e->setCellFixPoints(&stacks, 3);
        e->setForcingSumGrids(&forcingSums);
    }
    Logger& l = *log;
    // Forcing sum 125 between 50 (level 0) and the threshold 200: halfway from 1 to 4.
    EXPECT_NEAR(forcing.getLAIForDay(l, 80, 400.0, 1, 1, 1), 2.5, 1e-12);
    // Fix point 2 reached on day 110: by days from (110, 4) to (366, 2).
    EXPECT_NEAR(forcing.getLAIForDay(l, 238, 400.0, 1, 1, 2), 3.0, 1e-12);
    // The next fix point still unset: the value before it holds.
    EXPECT_DOUBLE_EQ(unset.getLAIForDay(l, 50, 400.0, 1, 1, 3), 1.0);
    EXPECT_DOUBLE_EQ(unset.getLAIForDay(l, 300, 400.0, 1, 1, 3), 1.0);
    EXPECT_EQ(takeConsole(), "");
}

TEST_F(DayCurveTest, MonthlyCurves) {
    // In the one-line form 10 to 120 are the monthly rsc values, 110 150 250 280 the days of the
    // fix points and 1 2 3 4 the LAI on those days.
    const LandUseEntry e = entry("12 grass 0.2 10 20 30 40 50 60 70 80 90 100 110 120 110 150 250 280 1 2 3 4 "
                                 "1 1 1 1 1 1 1 1 1 1 1 1 1 2\n");
    Logger& l = *log;
    struct Case {
        const char* what;
        int day, month, year;
        double expected;
    };
    // A month's value belongs to its 15th. The two weights add up to the divisor, which keeps the
    // result between the two monthly values: on 20 February, 5 days past the 15th, 30 gets the
    // weight 5 and 20 gets 28 - 5 = 23.
    const Case cases[] = {
        {"15 January", 15, 1, 2001, 10.0},
        {"1 January: December and January", 1, 1, 2001, (120.0 * 15 + 10.0 * 16) / 31},
        {"31 December", 31, 12, 2001, (120.0 * 15 + 10.0 * 16) / 31},
        {"20 February", 20, 2, 2001, (20.0 * 23 + 30.0 * 5) / 28},
        {"20 February of a leap year", 20, 2, 2000, (20.0 * 24 + 30.0 * 5) / 29},
        {"10 March: February's interval, March's length", 10, 3, 2001, (20.0 * 9 + 30.0 * 22) / 31},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(e.getRscForDate(l, c.day, c.month, c.year, 400.0, 1, 1, 1), c.expected, 1e-12) << c.what;
        // The by-day form is given no year and works with 365 days. It would divide the leap-year
        // case by 28 instead of 29, so that case is left out.
        if (c.year == 2001) {
            const int dayOfYear = LandUseEntry::computeJulianDay(c.day, c.month, c.year);
            EXPECT_NEAR(e.getRscForDay(l, dayOfYear, 400.0, 1, 1, 1), c.expected, 1e-12) << c.what;
        }
    }
    // Day 366 is taken modulo 365: 1 January.
    EXPECT_NEAR(e.getRscForDay(l, 366, 400.0, 1, 1, 1), (120.0 * 15 + 10.0 * 16) / 31, 1e-12);
    // A bad month gives 154 and a bad day of the year 153, so the code tells which argument
    // failed.
    EXPECT_EQ(errorOf([&] { e.getRscForDate(l, 1, 13, 2001, 400.0, 1, 1, 1); }), 154);
    EXPECT_EQ(errorOf([&] { e.getRsEvaporationForDate(l, 1, 0, 2001, 400.0, 1, 1, 1); }), 154);
    EXPECT_EQ(errorOf([&] { e.getRscForDay(l, -5, 400.0, 1, 1, 1); }), 153);
    EXPECT_EQ(errorOf([] {
                  // The curve has slots 0 to 13, so month 14 would read past its end.
                  const double curve[14] = {};
                  daycurve::monthlyValue(curve, 1, 14, false);
              }),
              154);
    // The fix-point curves of the form move +-25 days at 1400 m: 150 becomes 175.
    EXPECT_NEAR(e.getLAIForDay(l, 175, 1400.0, 1, 1, 1), 2.0, 1e-12);
    // The later fix points move the other way, 250 - 25 = 225, so the season gets shorter from
    // both sides as the elevation rises.
    EXPECT_NEAR(e.getLAIForDay(l, 225, 1400.0, 1, 1, 1), 3.0, 1e-12);
    EXPECT_EQ(takeConsole(), "");
}

TEST_F(DayCurveTest, NFactorOnThePlainFixPoints) {
    const LandUseEntry e = entry(block("VariableDayCount", "100 200 300", "1 3 2", "0.025 0.025 0.025",
                                       "n-factor = 0.2 1 0.6;\n"));
    Logger& l = *log;
    // This getter takes no elevation, so the AltDep of 0.025 has no effect. Day 150 is halfway
    // from 100 to 200: 0.2 + 0.8 / 2 = 0.6.
    EXPECT_NEAR(e.getNFactorForDay(l, 150), 0.6, 1e-12);
    EXPECT_NEAR(e.getNFactorForDay(l, 200), 1.0, 1e-12);
    EXPECT_NEAR(e.getNFactorForDay(l, 350), 0.6 - 0.4 * 50.0 / 166.0, 1e-12);
    EXPECT_NEAR(e.getNFactorForDate(l, 19, 7, 2001), 1.0 - 0.4 * 0.0, 1e-12);  // day 200
}

TEST_F(DayCurveTest, VegetationPeriod) {
    Logger& l = *log;
    const LandUseEntry standard = entry(block("VariableDayCount", "100 200 300", "1 3 2", "0 0 0",
                                              "StartVegetationPeriodForBalance = 1; StopVegetationPeriodForBalance = 3;\n"));
    const LandUseEntry none = entry(block("VariableDayCount", "100 200 300", "1 3 2", "0 0 0", ""));
    struct Case {
        int day;
        double start, stop;
    };
    // With fixed days the getters answer on the fix points alone: 200, inside the period, returns
    // itself, while 150 gives -1. The closing fix point 3 counts as a stop and no longer as a
    // start.
    const Case standardCases[] = {{100, 100, -1}, {150, -1, -1}, {200, 200, -1}, {300, -1, 300}, {350, -1, -1}};
    for (const Case& c : standardCases) {
        EXPECT_EQ(standard.getVegetationStartForDay(l, c.day, 400.0, 1, 1, 1), c.start) << c.day;
        EXPECT_EQ(standard.getVegetationStopForDay(l, c.day, 400.0, 1, 1, 1), c.stop) << c.day;
        // Without the two keys both getters return 0, which a caller can tell from the -1 of a day
        // without an event.
        EXPECT_EQ(none.getVegetationStartForDay(l, c.day, 400.0, 1, 1, 1), 0.0) << c.day;
        EXPECT_EQ(none.getVegetationStopForDay(l, c.day, 400.0, 1, 1, 1), 0.0) << c.day;
    }
    EXPECT_EQ(standard.getVegetationStopForDate(l, 27, 10, 2001, 400.0, 1, 1, 1), 300.0);

    // Per-cell fix points of a DynamicPhenology_4 land use, opened by fix point 2, closed by 4.
    LandUseEntry cell = entry(block("DynamicPhenology_4", "1 -1 30 300 366", "0 0 5 5 0", "0 0 0 0 0",
                                    std::string(dp1Keys) + dp4Keys +
                                        "StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 4;\n"));
    double levels[2][6] = {{}, {0, 1, 120, 150, 300, 366}};
    double* cells[2] = {levels[0], levels[1]};
    double** rows[2] = {nullptr, cells};
    const std::vector<double***> stacks{nullptr, rows};
    cell.setCellFixPoints(&stacks, 5);
    // With per-cell fix points the start getter returns the asked day on open days between fix
    // points too, such as 130 and 299. The closing day 300 belongs to the stop getter, and on 301
    // both give -1.
    const Case cellCases[] = {{100, -1, -1}, {120, 120, -1}, {130, 130, -1}, {299, 299, -1}, {300, -1, 300}, {301, -1, -1}};
    for (const Case& c : cellCases) {
        EXPECT_EQ(cell.getVegetationStartForDay(l, c.day, 400.0, 1, 1, 1), c.start) << c.day;
        EXPECT_EQ(cell.getVegetationStopForDay(l, c.day, 400.0, 1, 1, 1), c.stop) << c.day;
    }
}

TEST_F(DayCurveTest, StartStateAndAccessors) {
    LandUseEntry dynamic = entry(block("DynamicPhenology_1", "1 -1 30 300 366", "0 0 5 5 0", "0 0.01 0 0 0", dp1Keys));
    // 1 January is day 1, not later than maxStartJDforDP1 = 150, so the start stays open at -1.
    dynamic.initStartState(1, 1, 2001);
    EXPECT_EQ(dynamic.getUseDP1Start(), 1);
    EXPECT_EQ(dynamic.getTStart(), -1);
    dynamic.initStartState(1, 7, 2001);  // day 182, later than 150: 150 - 30
    EXPECT_EQ(dynamic.getTStart(), 120);
    LandUseEntry plain = entry(block("VariableDayCount", "100 200 300", "1 3 2", "0 0 0", ""));
    plain.initStartState(1, 7, 2001);
    EXPECT_EQ(plain.getUseDP1Start(), 0);

    // Indices outside the five fix points are answered with fillers and not with an error: 0 for
    // index 0, -1 for 6 and -1.
    EXPECT_EQ(dynamic.getJulDay(0), 0);
    EXPECT_EQ(dynamic.getJulDay(5), 366);
    EXPECT_EQ(dynamic.getJulDay(6), -1);
    EXPECT_EQ(dynamic.getJulDay(-1), -1);
    EXPECT_DOUBLE_EQ(dynamic.getAltDep(2), 0.01);
    EXPECT_DOUBLE_EQ(dynamic.getAltDep(7), 0.0);
    EXPECT_DOUBLE_EQ(dynamic.getForcingThreshold(1), -1.0);  // not DynamicPhenology_3
    EXPECT_EQ(dynamic.testUseInternalParameters(6), 6);
}

// The curves evaluated from many threads at once give the single-threaded values.
TEST_F(DayCurveTest, ConcurrentCallsGiveTheSequentialResults) {
    const LandUseEntry entries[] = {
        entry(block("VariableDayCount", "30 100 200 300", "1 3 2 0.5", "0.02 0.01 -0.01 -0.02", "n-factor = 1 2 3 4;\n")),
        entry("12 grass 0.2 10 20 30 40 50 60 70 80 90 100 110 120 110 150 250 280 1 2 3 4 1 1 1 1 1 1 1 1 1 1 1 1 1 2\n"),
        entry(block("DynamicPhenology_1", "1 -1 30 300 366", "0 0 5 5 0", "0 0 0 0 0", dp1Keys)),
    };
    constexpr int rows = 64;
    constexpr int cols = 366;
    auto evaluate = [&](int r, int c) {
        const LandUseEntry& e = entries[r % 3];
        // The elevations run from 200 to 1460 m, which keeps the shifts below 27 days and the fix
        // points within 1 to 366. A shift past the year would throw, and an exception that leaves
        // an OpenMP loop ends the program.
        const double elevation = 200.0 + 20.0 * r;
        return e.getLAIForDay(*log, c + 1, elevation, 1, r, c) + 10.0 * e.getRscForDay(*log, c + 1, elevation, 1, r, c) +
               100.0 * e.getNFactorForDay(*log, c + 1) +
               1000.0 * e.getVegetationStartForDay(*log, c + 1, elevation, 1, r, c);
    };
    std::vector<double> sequential(rows * cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) sequential[static_cast<std::size_t>(r * cols + c)] = evaluate(r, c);
    // NaN equals nothing, not even itself, so a cell that the parallel loop missed makes the
    // comparison fail.
    std::vector<double> parallel(rows * cols, std::nan(""));
    // Just the iteration for row 0 writes this, so the threads do not race for it. Rows are handed
    // out one at a time, which lets neighbouring rows with different land uses run side by side.
    int threads = 0;
#pragma omp parallel for schedule(dynamic, 1) num_threads(8)
    for (int r = 0; r < rows; ++r) {
        if (r == 0) threads = omp_get_num_threads();
        for (int c = 0; c < cols; ++c) parallel[static_cast<std::size_t>(r * cols + c)] = evaluate(r, c);
    }
    // With a single thread the comparison would say nothing about concurrent calls.
    EXPECT_GT(threads, 1);
    // The same operations on the same inputs have to give the same bits, so the values are
    // compared exactly, without a tolerance.
    EXPECT_EQ(parallel, sequential);
    EXPECT_EQ(takeConsole(), "");
}

}  // namespace
