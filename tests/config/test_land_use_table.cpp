/*
 * Checks how the text of a land-use table becomes a vector of LandUseEntry, and which code and
 * console text a refused table gives. The first fixture hands section text straight to
 * readLandUseTable, whose result holds a summary at index 0 and the land uses from index 1; the
 * tests then compare keys, defaults and values interpolated for a day. Block texts are largely put
 * together from requiredKeys, so a case states little more than what differs from a readable
 * block. The second fixture writes a whole control file and reads the tables through defaultini's
 * initialisation steps, together with the multi-layer table. Refusals arrive as thrown ints, which
 * the two errorOf helpers turn into return values.
 */
#include "config/land_use_table.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "config/defaultini.h"
#include "config_test_support.h"

namespace {

using configtest::countOf;

// The keys every block needs, for count fix points of equal values.
std::string requiredKeys(const std::string& julDays, int count) {
    // Repeats one value count times with single blanks between, so count 3 and "80" give "80 80
    // 80". With equal values at the fix points, interpolation gives the same number on any day.
    auto curve = [count](const char* value) {
        std::string text;
        for (int i = 0; i < count; ++i) text += std::string(i ? " " : "") + value;
        return text;
    };
    return "  RootDist = 1.5; TReduWet = 0.95; HReduDry = 3.45;\n  JulDays = " + julDays + ";\n  Albedo = " +
           curve("0.2") + ";\n  rsc = " + curve("80") + ";\n  LAI = " + curve("2") + ";\n  Z0 = " + curve("0.1") +
           ";\n  VCF = " + curve("0.8") + ";\n  RootDepth = " + curve("0.5") + ";\n  AltDep = " + curve("0") + ";\n";
}

// Keys added to requiredKeys for the DynamicPhenology blocks. Method 3 cases spell out their own
// keys instead, with ForcingThreshold and without F*.
const char* const dp1Keys = "  F* = 200; DP1_t1_dorm = 30; DP1_T_Bf = 5.5; JDReset_TStart = 300; maxStartJDforDP1 = 150;\n";

// Feeds section text to the reader without a control file; log and the captured console come from
// ScratchTest.
class LandUseTableTest : public configtest::ScratchTest {
protected:
    // The text starts below the section header, so its first line is the number of land uses. The
    // entries are returned by value and stay valid after the stream is gone; a thrown int passes
    // through to the caller.
    std::vector<LandUseEntry> read(const std::string& section) {
        std::istringstream in(section);
        return readLandUseTable(in, *log, 2);
    }
    // The int thrown while the section is read, 0 when none.
    int errorOf(const std::string& section) {
        // Only ints are caught: an exception of another type leaves the helper and fails the test
        // instead of being taken for a refusal. The table itself is dropped.
        try {
            read(section);
        } catch (int code) {
            return code;
        }
        return 0;
    }
};

TEST_F(LandUseTableTest, DynamicPhenologyBlockWithDefaults) {
    // Day -1 at position 2 marks the dynamic fix point, which is why getDynamicFixPoint gives 2
    // below. The write day 280 is the one optional key given, so the other optional values must
    // come from defaults.
    const std::string block = "3 forest method = DynamicPhenology_1 {\n" + requiredKeys("1 -1 30 300 366", 5) + dp1Keys +
                              "  JDVegetationWriteForBalance = 280;\n}\n";
    // Words after the count, here "land use", are passed over.
    const auto table = read("1 land use\n" + block);
    ASSERT_EQ(table.size(), 2u);
    const LandUseEntry& e = table[1];
    EXPECT_EQ(e.getCode(), 3);
    EXPECT_EQ(e.getName(), "forest");
    EXPECT_EQ(e.getMethod(), LandUseEntry::methodDynamicPhenology1);
    EXPECT_EQ(e.getFixPointCount(), 5);
    // Element 0 is the last day moved back by 366, here 366 - 366 = 0, so that the stretch before
    // fix point 1 has a left end. The days as written start at index 1, and -1 and 30 are kept as
    // read.
    EXPECT_EQ(e.getJulDays(), (std::vector<int>{0, 1, -1, 30, 300, 366}));
    EXPECT_EQ(e.getDynamicFixPoint(), 2);
    // Reading alone does not settle the season's start: -1 and 0 are what the table holds until
    // the initialisation works out a start day from the run's start date.
    EXPECT_EQ(e.getTStart(), -1);
    EXPECT_EQ(e.getUseDP1Start(), 0);
    EXPECT_DOUBLE_EQ(e.getFStar(), 200.0);
    EXPECT_EQ(e.getDP1_t1_dorm(), 30);
    EXPECT_DOUBLE_EQ(e.getDP1_T_Bf(), 5.5);
    EXPECT_EQ(e.getJDReset_TStart(), 300);
    EXPECT_EQ(e.getMaxStartJDforDP1(), 150);
    EXPECT_DOUBLE_EQ(e.getRootDist(), 1.5);
    EXPECT_DOUBLE_EQ(e.getHReduDry(), 3.45);
    EXPECT_DOUBLE_EQ(e.getTReduWet(), 0.95);
    // Defaults of the optional keys.
    EXPECT_DOUBLE_EQ(e.getLimitReduWet(), 0.0);
    EXPECT_DOUBLE_EQ(e.getETPHamonFactor(), 1.0);
    // A negative capacity stands for "not given".
    EXPECT_DOUBLE_EQ(e.getIntercepCap(), -1.0);
    // Eight ones, 128 + 64 + ... + 1 = 255: with no mask in the block, all eight bits are set.
    EXPECT_EQ(e.getUseInternalParameters(), 255);
    EXPECT_EQ(e.getUseInternalParametersText(), "11111111");
    EXPECT_EQ(e.getStartVegetationPeriodForBalance(), 0);
    EXPECT_EQ(e.getStopVegetationPeriodForBalance(), 0);
    // The entry keeps -1 for a key that is absent; the replacement by day 1 happens only in the
    // summary, checked at the end of this test.
    EXPECT_EQ(e.getJDVegetationResetForBalance(), -1);
    EXPECT_EQ(e.getSR_cultivation(), 3);
    EXPECT_DOUBLE_EQ(e.getSR_CropDistX(), 0.3);
    EXPECT_DOUBLE_EQ(e.getSR_CropDistY(), 0.3);
    EXPECT_DOUBLE_EQ(e.getSR_K_ST(), 10.0);
    EXPECT_DOUBLE_EQ(e.getSR_C_WR(), 1.5);
    EXPECT_DOUBLE_EQ(e.getNfFreezing(), -9999.9);
    EXPECT_DOUBLE_EQ(e.getNfThawing(), -9999.9);
    double c1 = 0, c2 = 0, c3 = 0;
    e.getSR_rough_coeff2(c1, c2, c3);
    EXPECT_DOUBLE_EQ(c1, 0.0198);
    EXPECT_DOUBLE_EQ(c2, 0.712);
    EXPECT_DOUBLE_EQ(c3, 0.142);
    int tillage = -1;
    // The span only views the days and does not own them, so the table must outlive it.
    std::span<const int> days;
    e.getSoilTillage(tillage, days);
    EXPECT_EQ(tillage, 0);
    // The span is one longer than the number of days because element 0 comes first; without
    // tillage days it holds -9999 there and nothing else.
    ASSERT_EQ(days.size(), 1u);
    EXPECT_EQ(days[0], -9999);
    // Optional curves hold their default at every fix point, element 0 included.
    Logger& l = *log;
    // The first day, a day in between and the last day, so that both ends of the curve are covered
    // as well.
    for (int d : {1, 100, 366}) {
        EXPECT_DOUBLE_EQ(e.getRsInterceptionForDay(l, d, 400.0, 1, 1, 1), 20.0);
        EXPECT_DOUBLE_EQ(e.getRsEvaporationForDay(l, d, 400.0, 1, 1, 1), 200.0);
        EXPECT_DOUBLE_EQ(e.getStemDiameterForDay(l, d, 400.0, 1, 1), 0.01);
        EXPECT_DOUBLE_EQ(e.getResidueCoverageForDay(l, d, 400.0, 1, 1, 1), 0.01);
        EXPECT_DOUBLE_EQ(e.getNFactorForDay(l, d), -9999.9);
    }
    // The summary: write day of the first entry, reset day 1 when none is given.
    EXPECT_EQ(table[0].getCode(), 1);
    EXPECT_EQ(table[0].getJDVegetationResetForBalance(), 1);
    EXPECT_EQ(table[0].getJDVegetationWriteForBalance(), 280);
}

TEST_F(LandUseTableTest, KeyValuesOfTheBlock) {
    struct Case {
        const char* what;
        std::string extraKeys;
        std::string julDays;
        int mask;
        int cultivation;
        // Includes the derived element 0, so it is one longer than the list of days written in
        // julDays.
        std::vector<int> julDaysRead;
    };
    // The mask is read from the left, with missing places on the right taken as 0: "1" is 10000000
    // = 128, and "x0011" skips the x and gives 00110000 = 32 + 16 = 48. "nonconserving" contains
    // "conserving", so the two must be told apart to give 2 and 1. In the last case element 0 is
    // 250 - 366 = -116.
    const Case cases[] = {
        {"mask 10000001", "useInternalParameters = 10000001;", "1 366", 129, 3, {0, 1, 366}},
        {"mask 1", "useInternalParameters = 1;", "1 366", 128, 3, {0, 1, 366}},
        {"mask 0011 after text", "useInternalParameters = x0011;", "1 366", 48, 3, {0, 1, 366}},
        {"nonconserving", "SR_cultivation = nonconserving;", "1 366", 255, 2, {0, 1, 366}},
        {"conserving", "SR_cultivation = conserving;", "1 366", 255, 1, {0, 1, 366}},
        {"other", "SR_cultivation = the other kind;", "1 366", 255, 3, {0, 1, 366}},
        {"commas split the fix points", "", "1, 120, 250, 366", 255, 3, {0, 1, 120, 250, 366}},
        {"tabs and semicolons", "", "1\t120 ,250", 255, 3, {-116, 1, 120, 250}},
    };
    for (const Case& c : cases) {
        // Takes the fix-point count from the expected result, so the curves get as many values as
        // there are days: {0, 1, 366} gives 2. A mismatch would make the reader refuse the block.
        const int n = static_cast<int>(c.julDaysRead.size()) - 1;
        const auto table = read("1\n7 meadow method = VariableDayCount {\n" + requiredKeys(c.julDays, n) + c.extraKeys +
                                "\n}\n");
        const LandUseEntry& e = table[1];
        EXPECT_EQ(e.getUseInternalParameters(), c.mask) << c.what;
        EXPECT_EQ(e.getSR_cultivation(), c.cultivation) << c.what;
        EXPECT_EQ(e.getJulDays(), c.julDaysRead) << c.what;
        EXPECT_EQ(e.getFixPointCount(), n) << c.what;
        // No day is -1 in these lists, so there is no dynamic fix point and the index is 0.
        EXPECT_EQ(e.getDynamicFixPoint(), 0) << c.what;
    }
}

TEST_F(LandUseTableTest, GivenOptionalValues) {
    // Blanks and commas both separate list values, and several keys may share a line since a
    // semicolon ends each of them.
    const auto table = read(
        "1\n5 field method = VariableDayCount {\n" + requiredKeys("1 180 366", 3) +
        "rs_interception = 10 20 30; rs_evaporation = 100, 150, 300; SoilTillage = 100 250;\n"
        "SR_K_ST = 12.5; SR_rough_coeff1 = 1 2 3; n-factor = 0.5 0.9 0.5;\n"
        "nf_freezing = 0.7; ETPHamonFactor = 1.2; IntercepCap = 0.3; StartVegetationPeriodForBalance = 2;\n"
        "StopVegetationPeriodForBalance = 3; JDVegetationResetForBalance = 90;\n}\n");
    const LandUseEntry& e = table[1];
    Logger& l = *log;
    // Day 180 is fix point 2 and AltDep is 0, so the second value is met exactly, without
    // interpolation. The same holds for day 1 and the first evaporation value, 100.
    EXPECT_DOUBLE_EQ(e.getRsInterceptionForDay(l, 180, 400.0, 1, 1, 1), 20.0);
    EXPECT_DOUBLE_EQ(e.getRsEvaporationForDay(l, 1, 400.0, 1, 1, 1), 100.0);
    EXPECT_DOUBLE_EQ(e.getNFactorForDay(l, 180), 0.9);
    int tillage = 0;
    std::span<const int> days;
    e.getSoilTillage(tillage, days);
    EXPECT_EQ(tillage, 2);
    // Two days are counted but three elements returned: element 0 is again the last day less 366,
    // 250 - 366 = -116.
    EXPECT_EQ(std::vector<int>(days.begin(), days.end()), (std::vector<int>{-116, 100, 250}));
    EXPECT_DOUBLE_EQ(e.getSR_K_ST(), 12.5);
    double c1 = 0, c2 = 0, c3 = 0;
    e.getSR_rough_coeff1(c1, c2, c3);
    EXPECT_EQ(std::vector<double>({c1, c2, c3}), (std::vector<double>{1, 2, 3}));
    EXPECT_DOUBLE_EQ(e.getNfFreezing(), 0.7);
    EXPECT_DOUBLE_EQ(e.getETPHamonFactor(), 1.2);
    EXPECT_DOUBLE_EQ(e.getIntercepCap(), 0.3);
    EXPECT_EQ(e.getStartVegetationPeriodForBalance(), 2);
    EXPECT_EQ(e.getStopVegetationPeriodForBalance(), 3);
    // The only entry gives 90, which the summary takes over. It gives no write day, so the summary
    // falls back to 365.
    EXPECT_EQ(table[0].getJDVegetationResetForBalance(), 90);
    EXPECT_EQ(table[0].getJDVegetationWriteForBalance(), 365);
    // A key not given keeps its default.
    EXPECT_DOUBLE_EQ(e.getSR_C_WR(), 1.5);
}

// A day of the lists written with a fraction of zeros is that day.
TEST_F(LandUseTableTest, ListDaysWithAFractionOfZerosAreThoseDays) {
    // Whole-number keys accept 180.0 because nothing is lost; 120.5 in the same place is refused,
    // as BlockErrors shows.
    const auto table = read("1\n5 field method = VariableDayCount {\n" + requiredKeys("1 180.0 366", 3) +
                            "SoilTillage = 100.00 250;\n}\n");
    const LandUseEntry& e = table[1];
    EXPECT_EQ(e.getJulDays(), (std::vector<int>{0, 1, 180, 366}));
    int tillage = 0;
    std::span<const int> days;
    e.getSoilTillage(tillage, days);
    EXPECT_EQ(std::vector<int>(days.begin(), days.end()), (std::vector<int>{-116, 100, 250}));
}

TEST_F(LandUseTableTest, DynamicPhenology2OffsetsDefault) {
    // Gives six DP2 keys and leaves out the two offsets. Those may be absent: the reader takes its
    // defaults and names them on the console instead of throwing.
    const auto table = read("1\n4 beech method = DynamicPhenology_2 {\n" + requiredKeys("1 -1 40 366", 4) + dp1Keys +
                            "DP2_t0_dorm = 1; DP2_t1_dorm = 2; DP2_T_Bf = 3; DP2_T_Bc = 4; DP2_Par_a = 5; DP2_Par_b = 6;\n}\n");
    const LandUseEntry& e = table[1];
    EXPECT_DOUBLE_EQ(e.getDP2_Offset_1(), -3.4);
    EXPECT_DOUBLE_EQ(e.getDP2_Offset_2(), 12.0);
    EXPECT_DOUBLE_EQ(e.getDP2_Par_b(), 6.0);
    const std::string console = takeConsole();
    EXPECT_NE(console.find("parameter \"DP2_Offset_1\" not found for land use 4; Using default of -3.4"), std::string::npos);
    EXPECT_NE(console.find("parameter \"DP2_Offset_2\" not found for land use 4; Using default of 12"), std::string::npos);
}

TEST_F(LandUseTableTest, BlockErrors) {
    // One block that must be refused. julDays and count are set apart from each other on purpose,
    // so a case can give more days than curve values.
    struct Case {
        const char* what;
        std::string julDays;
        int count;
        std::string method;
        // The key is renamed to "Unused =" and not cut out, which keeps its line and therefore the
        // line numbers in messages. A case can supply the same key again through extra.
        std::string removeKey;  // key text replaced by a harmless one
        std::string extra;
        std::string ownMessage;  // empty: the common message alone
    };
    // Complete for three fix points, so the two cases using it differ only in a first day other
    // than 1 or a last day other than 366.
    const std::string dp3 = "DP1_t1_dorm = 30; DP1_T_Bf = 5.5; JDReset_TStart = 300; maxStartJDforDP1 = 150; "
                            "ForcingThreshold = -1 150 -1;";
    // A comma separates values in a curve but not in a single value: "LAI = 2 2,5" counts as three
    // values for two fix points, while "RootDist = 1,5" is refused as no number. Words such as nan
    // and inf are recognised and refused as not finite, and hexadecimal is no number. The fix
    // point named in a message is the position in the list, for SoilTillage too.
    const Case cases[] = {
        {"RootDist missing", "1 366", 2, "VariableDayCount", "RootDist =", "", ""},
        {"TReduWet missing", "1 366", 2, "VariableDayCount", "TReduWet =", "", ""},
        {"HReduDry missing", "1 366", 2, "VariableDayCount", "HReduDry =", "", ""},
        {"JulDays missing", "1 366", 2, "VariableDayCount", "JulDays =", "", ""},
        {"AltDep missing", "1 366", 2, "VariableDayCount", "AltDep =", "", ""},
        {"JulDays without fix point", " ", 2, "VariableDayCount", "", "",
         "landuse table code 9: key \"JulDays\" holds no fix point"},
        {"JulDays value no number", "1 x 366", 3, "VariableDayCount", "", "",
         "[landuse_table] land use 9, fix point 2: JulDays = x is not a number; allowed: whole number in [-366, 366]"},
        {"curve shorter than the fix points", "1 100 366", 2, "VariableDayCount", "", "",
         "landuse table code 9: key \"Albedo\" gives 2 values for 3 fix points"},
        {"mask without 0 or 1", "1 366", 2, "VariableDayCount", "", "useInternalParameters = abc;", ""},
        {"SR_cultivation invalid", "1 366", 2, "VariableDayCount", "", "SR_cultivation = none;",
         "no valid value for parameter \"SR_cultivation\" for land use 9"},
        {"F* missing", "1 -1 30 366", 4, "DynamicPhenology_1", "", "DP1_t1_dorm = 1; DP1_T_Bf = 1; JDReset_TStart = 1; "
         "maxStartJDforDP1 = 1;", "parameter \"F*\" not found for land use 9"},
        {"DP1_T_Bf missing", "1 -1 30 366", 4, "DynamicPhenology_1", "", "F* = 1; DP1_t1_dorm = 1; JDReset_TStart = 1; "
         "maxStartJDforDP1 = 1;", "parameter \"DP1_T_Bf\" not found for land use 9"},
        {"DP4_SPSLF missing", "1 -1 30 366", 4, "DynamicPhenology_4", "", std::string(dp1Keys) +
         "DP4_t0_dorm = 1; DP4_t1_dorm = 1; DP4_T0 = 1; DP4_T1 = 1; DP4_Par_a = 1; DP4_Par_b = 1; DP4_T_xylstop = 1; "
         "DP4_t_xs1 = 1;", "parameter \"DP4_SPSLF\" not found for land use 9"},
        {"DP3 first day", "2 150 366", 3, "DynamicPhenology_3", "", dp3,
         "Error in Landuse Table (Code: 9): for Method DynamicPhenology_3 the first sample day (JulDay) must be 1 and not 2"},
        {"DP3 last day", "1 150 365", 3, "DynamicPhenology_3", "", dp3,
         "Error in Landuse Table (Code: 9): for Method DynamicPhenology_3 the last sample day (JulDay) must be 366 and not 365"},
        {"DP3 ForcingThreshold missing", "1 150 366", 3, "DynamicPhenology_3", "",
         "DP1_t1_dorm = 30; DP1_T_Bf = 5.5; JDReset_TStart = 300; maxStartJDforDP1 = 150;", ""},
        {"optional curve too short", "1 150 366", 3, "VariableDayCount", "", "n-factor = 1 2;",
         "landuse table code 9: key \"n-factor\" gives 2 values for 3 fix points"},
        // Every value written whole and within its meaning, at the key's line
        // (the block's first line is line 2 of the section, the extra keys stand on line 12).
        {"a curve longer than the fix points", "1 366", 2, "VariableDayCount", "LAI =", "LAI = 2 2,5;",
         "landuse table code 9: key \"LAI\" gives 3 values for 2 fix points"},
        {"a silting-up value that is no number", "1 366", 2, "VariableDayCount", "", "SR_C_WR = abc;",
         "[landuse_table] land use 9: SR_C_WR = abc is not a number; allowed: [0, inf)"},
        {"a root distribution with a decimal comma", "1 366", 2, "VariableDayCount", "RootDist =", "RootDist = 1,5;",
         "land use 9: RootDist = 1,5 is not a number"},
        {"a fix-point day with a fraction", "1 120.5 366", 3, "VariableDayCount", "", "",
         "land use 9, fix point 2: JulDays = 120.5 is not a whole number; allowed: whole number in [-366, 366]"},
        {"a cover share nan", "1 366", 2, "VariableDayCount", "VCF =", "VCF = 0.8 nan;",
         "line 12, [landuse_table] land use 9, fix point 2: VCF = nan is not a finite number"},
        {"a roughness length inf", "1 366", 2, "VariableDayCount", "Z0 =", "Z0 = inf 0.1;",
         "land use 9, fix point 1: Z0 = inf is not a finite number"},
        {"an interception capacity nan", "1 366", 2, "VariableDayCount", "", "IntercepCap = nan;",
         "land use 9: IntercepCap = nan is not a finite number"},
        {"a resistance with a trailing word", "1 366", 2, "VariableDayCount", "", "rs_evaporation = 200 200s;",
         "land use 9, fix point 2: rs_evaporation = 200s is not a number; allowed: [0, inf)"},
        {"a tillage day beyond the year", "1 366", 2, "VariableDayCount", "", "SoilTillage = 100 400;",
         "land use 9, fix point 2: SoilTillage = 400 is out of range; allowed: whole number in [1, 366]"},
        {"a latest start day with a fraction", "1 -1 30 366", 4, "DynamicPhenology_1", "",
         "F* = 200; DP1_t1_dorm = 30; DP1_T_Bf = 5.5; JDReset_TStart = 300; maxStartJDforDP1 = 150.5;",
         "land use 9: maxStartJDforDP1 = 150.5 is not a whole number; allowed: whole number in [1, 366]"},
        {"a phenology temperature nan", "1 -1 30 366", 4, "DynamicPhenology_1", "",
         "F* = 200; DP1_t1_dorm = 30; DP1_T_Bf = nan; JDReset_TStart = 300; maxStartJDforDP1 = 150;",
         "land use 9: DP1_T_Bf = nan is not a finite number"},
        {"a balance reset day in hex", "1 366", 2, "VariableDayCount", "", "JDVegetationResetForBalance = 0x10;",
         "land use 9: JDVegetationResetForBalance = 0x10 is not a number; allowed: whole number in [-1, 366]"},
    };
    for (const Case& c : cases) {
        std::string keys = requiredKeys(c.julDays, c.count);
        // Changes the first place where the text occurs. A removeKey that requiredKeys does not
        // contain would make find return npos and replace throw, so a mistyped case cannot pass
        // unnoticed.
        if (!c.removeKey.empty()) keys.replace(keys.find(c.removeKey), c.removeKey.size(), "Unused =");
        const std::string section = "1\n9 plot method = " + c.method + " {\n" + keys + c.extra + "\n}\n";
        // Empties the console of the previous case; every case uses code 9, so older text would
        // spoil the count of the common message below.
        takeConsole();
        EXPECT_EQ(errorOf(section), 29) << c.what;
        const std::string console = takeConsole();
        const std::string common = "landuse table code 9: some values could not be read\n{\n";
        // Exactly once: a block with an error must not be reported again further up.
        EXPECT_EQ(countOf(console, common), 1u) << c.what << "\n" << console;
        if (!c.ownMessage.empty()) {
            EXPECT_NE(console.find(c.ownMessage), std::string::npos) << c.what << "\n" << console;
            // The particular cause is logged first and the common message with the block's text
            // after it.
            EXPECT_LT(console.find(c.ownMessage), console.find(common)) << c.what;
        }
    }
}

TEST_F(LandUseTableTest, ValuesTheParameterGridsBoundAreReadAsWritten) {
    // A cover above 1, a roughness length of 0 or less, leaf area, root depth
    // and interception resistance below 0 stay as written: the parameter
    // grids bound them.  A negative interception capacity is "not given".
    // Two fix points on one day: the day takes the first one's value, the
    // next day lies between the second one and the last.
    std::string keys = requiredKeys("1 120 120 366", 4);
    // Swaps whole curves by their exact text, which depends on requiredKeys writing four values
    // with single blanks. LAI gets four different values so that the two fix points on day 120 can
    // be told apart.
    for (const auto& [from, to] : {std::pair{"VCF = 0.8 0.8 0.8 0.8", "VCF = 1.3 1.3 1.3 1.3"},
                                   std::pair{"Z0 = 0.1 0.1 0.1 0.1", "Z0 = 0 0 -1 -1"},
                                   std::pair{"LAI = 2 2 2 2", "LAI = 1 2 3 4"},
                                   std::pair{"RootDepth = 0.5 0.5 0.5 0.5", "RootDepth = -0.5 -0.5 -0.5 -0.5"}})
        keys.replace(keys.find(from), std::string(from).size(), to);
    const auto table = read("1\n9 plot method = VariableDayCount {\n" + keys +
                            "rs_interception = -3 -3 -3 -3; IntercepCap = -0.5;\n}\n");
    const LandUseEntry& e = table[1];
    Logger& l = *log;
    // Day 200 lies between fix points that both hold 1.3, so the value comes back unbounded.
    EXPECT_DOUBLE_EQ(e.getVCFForDay(l, 200, 400.0, 1, 1, 1), 1.3);
    EXPECT_DOUBLE_EQ(e.getZ0ForDay(l, 1, 400.0, 1, 1, 1), 0.0);
    EXPECT_DOUBLE_EQ(e.getZ0ForDay(l, 366, 400.0, 1, 1, 1), -1.0);
    EXPECT_DOUBLE_EQ(e.getRootDepthForDay(l, 200, 400.0, 1, 1, 1), -0.5);
    EXPECT_DOUBLE_EQ(e.getRsInterceptionForDay(l, 200, 400.0, 1, 1, 1), -3.0);
    EXPECT_DOUBLE_EQ(e.getIntercepCap(), -0.5);
    EXPECT_DOUBLE_EQ(e.getLAIForDay(l, 120, 400.0, 1, 1, 1), 2.0);
    // From the second fix point on day 120 (3) to the last on day 366 (4) are 246 days; day 121 is
    // one of them, so the value is 3 + 1/246.
    EXPECT_DOUBLE_EQ(e.getLAIForDay(l, 121, 400.0, 1, 1, 1), 3.0 + 1.0 / 246.0);
}

TEST_F(LandUseTableTest, BlockReaderRefusesUnknownMethodAndMissingBrace) {
    // Calls the block reader directly, which allows texts that would not reach it in this shape
    // through a table section.
    LandUseEntry entry(1);
    int code = 0;
    try {
        // The method is passed beside the text, and the message quotes the whole text so that the
        // entry can be found in the control file.
        entry.readFromBlock(*log, "2 x method = Other { }", "Other");
    } catch (int thrown) {
        code = thrown;
    }
    EXPECT_EQ(code, 29);
    EXPECT_NE(takeConsole().find("landuse table method unknown 2 x method = Other { }"), std::string::npos);
    // Without this reset the 29 of the first call would hide a second call that throws nothing.
    code = 0;
    try {
        // The text has no opening brace. The message names code 2, which is read from the text and
        // not taken from the constructor's 1.
        entry.readFromBlock(*log, "2 x method = VariableDayCount RootDist = 1;", "VariableDayCount");
    } catch (int thrown) {
        code = thrown;
    }
    EXPECT_EQ(code, 29);
    EXPECT_NE(takeConsole().find("landuse table code 2: some values could not be read\n2 x method"), std::string::npos);
}

TEST_F(LandUseTableTest, OneLineForm) {
    // Fields by position: code, name, albedo, twelve monthly surface resistances, four fix-point
    // days (110 150 250 280), then four values each for LAI, Z0, VCF and root depth, and last
    // RootDist and HReduDry. There are no keys, so one value too few shifts what follows and shows
    // up only at the end of the line.
    const std::string line =
        "12 grass 0.23 70 70 70 60 50 40 40 40 50 60 70 80 110 150 250 280 1 2 3 4 0.01 0.02 0.03 0.04 "
        "0.5 0.6 0.7 0.8 0.2 0.3 0.4 0.5 1.25 4.5";
    const auto table = read("1\n" + line + "\n");
    const LandUseEntry& e = table[1];
    Logger& l = *log;
    EXPECT_EQ(e.getCode(), 12);
    EXPECT_EQ(e.getName(), "grass");
    EXPECT_EQ(e.getMethod(), LandUseEntry::methodMonthly);
    // Four fix points and element 0, the last day less 366: 280 - 366 = -86.
    EXPECT_EQ(e.getJulDays(), (std::vector<int>{-86, 110, 150, 250, 280}));
    // The line gives no altitude dependence; the form sets these itself. Element 0 repeats the
    // last fix point's value, as it stands for that fix point one year earlier.
    EXPECT_EQ(e.getAltDeps(), (std::vector<double>{-0.025, 0.025, 0.025, -0.025, -0.025}));
    EXPECT_DOUBLE_EQ(e.getRootDist(), 1.25);
    EXPECT_DOUBLE_EQ(e.getHReduDry(), 4.5);
    // TReduWet has no place in the line and is fixed at 0.95 by the form.
    EXPECT_DOUBLE_EQ(e.getTReduWet(), 0.95);
    EXPECT_DOUBLE_EQ(e.getLimitReduWet(), 0.0);
    // Albedo is the same at every fix point; the fix points carry the values.
    EXPECT_DOUBLE_EQ(e.getAlbedoForDay(l, 30, 400.0, 1, 1, 1), 0.23);
    // Altitude 400 m causes no shift, so the fix-point days hold although AltDep is not 0 in this
    // form.
    EXPECT_DOUBLE_EQ(e.getLAIForDay(l, 150, 400.0, 1, 1, 1), 2.0);
    EXPECT_DOUBLE_EQ(e.getZ0ForDay(l, 250, 400.0, 1, 1, 1), 0.03);
    EXPECT_DOUBLE_EQ(e.getVCFForDay(l, 280, 400.0, 1, 1, 1), 0.8);
    EXPECT_DOUBLE_EQ(e.getRootDepthForDay(l, 110, 400.0, 1, 1, 1), 0.2);
    // rsc by month: 15 March holds March's value, 15 December December's.
    EXPECT_DOUBLE_EQ(e.getRscForDate(l, 15, 3, 2001, 400.0, 1, 1, 1), 70.0);
    EXPECT_DOUBLE_EQ(e.getRscForDate(l, 15, 12, 2001, 400.0, 1, 1, 1), 80.0);
    // The construction values the form keeps, and the block form's defaults
    // for what the sub-models read.
    EXPECT_EQ(e.getUseInternalParameters(), 255);
    // This value and the reset day below differ from the block form, which gives 0 and -1 when the
    // keys are absent. Code that reads these fields must expect either set.
    EXPECT_EQ(e.getStopVegetationPeriodForBalance(), 1000);
    EXPECT_EQ(e.getJDVegetationResetForBalance(), 1);
    EXPECT_EQ(e.getJDVegetationWriteForBalance(), 0);
    EXPECT_DOUBLE_EQ(e.getETPHamonFactor(), 1.0);
    EXPECT_DOUBLE_EQ(e.getNfFreezing(), -9999.9);
    EXPECT_DOUBLE_EQ(e.getSR_K_ST(), 10.0);
    EXPECT_EQ(e.getSR_cultivation(), 3);
    // This form keeps resistances by month, so all twelve are looked at, on different days of the
    // month for the two curves. Equal monthly values leave nothing to interpolate.
    for (int month = 1; month <= 12; ++month) {
        EXPECT_DOUBLE_EQ(e.getRsInterceptionForDate(l, 1, month, 2001, 400.0, 1, 1, 1), 20.0);
        EXPECT_DOUBLE_EQ(e.getRsEvaporationForDate(l, 20, month, 2001, 400.0, 1, 1, 1), 200.0);
    }
    EXPECT_DOUBLE_EQ(e.getStemDiameterForDay(l, 200, 400.0, 1, 1), 0.01);
    EXPECT_DOUBLE_EQ(e.getResidueCoverageForDay(l, 200, 400.0, 1, 1, 1), 0.01);
    EXPECT_DOUBLE_EQ(e.getNFactorForDay(l, 200), -9999.9);
    double c1 = 0, c2 = 0, c3 = 0;
    e.getSR_rough_coeff1(c1, c2, c3);
    EXPECT_DOUBLE_EQ(c2, 0.712);
    int tillage = -1;
    std::span<const int> days;
    e.getSoilTillage(tillage, days);
    EXPECT_EQ(tillage, 0);
}

TEST_F(LandUseTableTest, OneLineErrors) {
    struct Case {
        const char* what;
        std::string line;
        std::string ownMessage;
        // The code the message names. A line that starts without a code is reported under 1, the
        // others under the code they give.
        int codeInMessage;
    };
    // The months case has three of twelve values, and the HReduDry case stops after RootDist
    // (1.25). Both name the missing field, while errors in code or albedo give the common message
    // alone.
    const Case cases[] = {
        {"no code", "grass 0.2 70", "", 1},
        {"no albedo", "12 grass", "", 12},
        {"albedo no number", "12 grass high 70", "", 12},
        {"line ends in the months", "12 grass 0.2 70 70 70", "monthly surface resistance missing or not a number", 12},
        {"line ends before HReduDry",
         "12 grass 0.2 70 70 70 60 50 40 40 40 50 60 70 80 110 150 250 280 1 2 3 4 0.01 0.02 0.03 0.04 0.5 0.6 0.7 "
         "0.8 0.2 0.3 0.4 0.5 1.25",
         "HReduDry missing or not a number", 12},
        // The brace on the next line makes the first line a one-line entry.
        {"block whose brace stands on the next line", "12 grass method = VariableDayCount\n{ RootDist = 1; }", "", 12},
    };
    for (const Case& c : cases) {
        takeConsole();
        EXPECT_EQ(errorOf("1\n" + c.line + "\n"), 29) << c.what;
        const std::string console = takeConsole();
        // The message quotes only the line being read, so the expected text is cut at the first
        // line break. For a line without one, find gives npos and substr keeps it whole.
        const std::string firstLine = c.line.substr(0, c.line.find('\n'));
        EXPECT_NE(console.find("landuse table code " + std::to_string(c.codeInMessage) +
                               ": some values could not be read\n" + firstLine),
                  std::string::npos)
            << c.what << "\n" << console;
        if (!c.ownMessage.empty()) {
            EXPECT_NE(console.find(c.ownMessage), std::string::npos) << c.what;
        }
    }
}

TEST_F(LandUseTableTest, SectionShapes) {
    // Count 0: the summary alone.
    auto table = read("0 land uses\n");
    // The summary exists even with no land uses, so index 0 can be read without asking for the
    // size.
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].getCode(), 0);
    EXPECT_EQ(table[0].getJDVegetationResetForBalance(), 1);
    EXPECT_EQ(table[0].getJDVegetationWriteForBalance(), 365);

    // A whole block on one line ends at its "}"; the next line is the next
    // entry.  Write days 300 and 280: the first in table order wins; -1 is passed over.
    auto oneLineBlock = [](int code, const std::string& extra) {
        // Turning the line breaks into blanks puts the entire block on one line, with its closing
        // brace at the end.
        std::string keys = requiredKeys("1 366", 2);
        for (char& ch : keys)
            if (ch == '\n') ch = ' ';
        return std::to_string(code) + " b" + std::to_string(code) + " method = VariableDayCount { " + keys + extra + " }\n";
    };
    // An empty line stands between entries 1 and 2 and is skipped, while entry 3 follows entry 2
    // directly; both spacings must give three entries.
    table = read("3\n" + oneLineBlock(1, "") + "\n" + oneLineBlock(2, "JDVegetationWriteForBalance = 300;") +
                 oneLineBlock(3, "JDVegetationWriteForBalance = 280;"));
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(table[3].getCode(), 3);
    // Entry 1 gives no write day and is passed over, entry 2 gives 300, and the 280 of entry 3
    // comes too late.
    EXPECT_EQ(table[0].getJDVegetationWriteForBalance(), 300);

    struct Case {
        const char* what;
        std::string section;
        std::string message;
    };
    // The count must be a whole number that is not negative and must be covered by entries. With
    // 3333333 and nothing behind it the reader stops at the section's end, after 0 entries, and
    // reports both numbers.
    const Case cases[] = {
        {"no count", "\n", "landuse table: no number of land uses after [landuse_table]"},
        {"a count that is no number", "none\n",
         "[landuse_table]: number of land uses = none is not a number\n"},
        {"a count with a fraction", "2.5 land uses\n", "number of land uses = 2.5 is not a whole number\n"},
        {"negative count", "-2\n", "landuse table: the number of land uses must not be negative (-2)"},
        {"fewer entries than the count", "2\n" + oneLineBlock(1, ""), "landuse table: the section ends after 1 of 2 land uses"},
        {"a count far beyond the entries", "3333333\n", "landuse table: the section ends after 0 of 3333333 land uses"},
        {"block without its brace", "1\n1 b method = VariableDayCount {\nRootDist = 1;\n",
         "landuse table: the block of land use 1 ends without \"}\""},
    };
    for (const Case& c : cases) {
        takeConsole();
        EXPECT_EQ(errorOf(c.section), 29) << c.what;
        EXPECT_NE(takeConsole().find(c.message), std::string::npos) << c.what;
    }
}

// The tables read through the configuration's third step.
class LandUseConfigurationTest : public configtest::ScratchTest {
protected:
    // Writes a control file from fixed sections followed by the given tables, then initialises a
    // configuration from it. A thrown int leaves through here; the configuration is released by
    // its unique_ptr on the way.
    std::unique_ptr<defaultini> runThreeSteps(const std::string& tables) {
        // The sections the steps work through besides the land-use tables. Two output modes are
        // announced, followed by two lines, and likewise two meteo names; a change to a count
        // needs its lines changed too.
        const std::string text =
            "[output_interval]\n24\n1\n0\n0\n\n[output_list]\n2\n1\n2\n\n[coordinates]\n47.5\n8.5\n15\n0\n\n"
            "[meteo_data_count]\n2\n\n[meteo_names]\ntemperature\nprecipitation\n\n"
            "[model_time]\n1\n1\n1\n2001\n24\n31\n12\n2001\n\n"
            "[zone_grid]\nzones.asc\n\n[elevation_model]\nelevation.asc\n\n[standard_grids]\n0\n\n" + tables;
        configtest::writeFile(path("run.ini"), text);
        // Starts at -1 so that the check for 0 proves the constructor has set it.
        int error = -1;
        auto ini = std::make_unique<defaultini>(error, log.get(), path("run.ini"), nullptr, 200, 2, &registry);
        EXPECT_EQ(error, 0);
        bool done = false;
        // Makes four calls, k = 0 to 3, without looking at done; the tables can be read from the
        // configuration afterwards.
        for (int k = 0; k < 4; ++k) ini->runInitStep(done);
        return ini;
    }
    // Gives the code of the first refusal, or 0 when the steps end normally. The constructor's own
    // check in runThreeSteps still counts as a test failure.
    int errorOf(const std::string& tables) {
        try {
            runThreeSteps(tables);
        } catch (int code) {
            return code;
        }
        return 0;
    }
    // Each configuration gets this registry's address. As a member of the fixture it outlives the
    // configurations, which are local to the test body.
    GridRegistry registry;
};

TEST_F(LandUseConfigurationTest, TablesOfTheControlFile) {
    // Mixes both forms in one table: a block for code 3, closed by its brace, and a one-line entry
    // for code 5 right behind it.
    const std::string landUse = "[landuse_table]\n2\n" + std::string("3 grass method = VariableDayCount {\n") +
                                requiredKeys("1 366", 2) + "}\n5 forest 0.1 70 70 70 60 50 40 40 40 50 60 70 80 110 150 "
                                "250 280 1 2 3 4 0.01 0.02 0.03 0.04 0.5 0.6 0.7 0.8 0.2 0.3 0.4 0.5 1 2\n\n";
    auto ini = runThreeSteps("[multilayer_landuse]\n1\n7 mixed { Landuse_Layers = 5, 3; k_extinct = 0.5; }\n\n" + landUse);
    // Use this and layers only until ini is assigned again below: they may refer into the first
    // configuration, which that assignment destroys. The later checks therefore call the getters
    // anew.
    const auto& table = ini->getLandUseTable();
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[1].getCode(), 3);
    EXPECT_EQ(table[2].getCode(), 5);
    EXPECT_EQ(table[2].getMethod(), LandUseEntry::methodMonthly);
    const auto* layers = ini->getMultiLayerLandUseTable();
    // The getter gives a pointer because the table is optional; null means that the section is
    // absent, not that it is empty.
    ASSERT_NE(layers, nullptr);
    ASSERT_EQ(layers->size(), 2u);
    EXPECT_EQ((*layers)[1].getLayerCount(), 2);
    // Layers count from 1 and at this stage hold the code as written, 5, not its position 2 in the
    // land-use table.
    EXPECT_EQ((*layers)[1].getLayerLandUse(1), 5);
    EXPECT_DOUBLE_EQ((*layers)[1].getK_extinct(), 0.5);

    // Without the multi-layer section there is no such table.
    ini = runThreeSteps(landUse);
    EXPECT_EQ(ini->getMultiLayerLandUseTable(), nullptr);
    EXPECT_EQ(ini->getLandUseTable().size(), 3u);
}

TEST_F(LandUseConfigurationTest, ErrorsOfTheControlFile) {
    // A readable table put behind the faulty multi-layer sections, so that the code thrown belongs
    // to the multi-layer table alone.
    const std::string landUse = "[landuse_table]\n1\n3 grass method = VariableDayCount {\n" + requiredKeys("1 366", 2) + "}\n\n";
    struct Case {
        const char* what;
        std::string tables;
        int code;
    };
    // A missing Landuse_Layers key gives 112, a key without a readable code 110, and differing
    // numbers of layers, here 1 and 2, give 111. An absent land-use table is 17, an unreadable
    // entry in it 29.
    const Case cases[] = {
        {"no land-use table", "[soil_table]\n0\n", 17},
        {"land-use entry unreadable", "[landuse_table]\n1\n3 grass 0.2\n\n", 29},
        {"multi-layer entry without layers key", "[multilayer_landuse]\n1\n7 mixed { k_extinct = 0.5; }\n\n" + landUse, 112},
        {"multi-layer entry without layers", "[multilayer_landuse]\n1\n7 mixed { Landuse_Layers = x; }\n\n" + landUse, 110},
        {"unequal layer counts",
         "[multilayer_landuse]\n2\n7 a { Landuse_Layers = 3; }\n8 b { Landuse_Layers = 3, 3; }\n\n" + landUse, 111},
    };
    for (const Case& c : cases) EXPECT_EQ(errorOf(c.tables), c.code) << c.what;
}

}  // namespace
