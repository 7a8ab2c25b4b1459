// The configuration of the unsaturated zone: the subbasin block, the
// sections [heat_transfer] and [unsatzon_tuning], read from text.

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>
#include <tuple>

#include "framework/modelobject.h"
#include "shell/log/logger.h"
#include "soil/configuration/unsatzon_configuration.h"
#include "support/test_support.h"

namespace {

using testsupport::CapturedLog;
using testsupport::throwsCode;

// Reads the subbasin block, the tuning section and the heat transfer section from short texts and
// checks the stored values, the code of each refusal and the wording in the log. Zone lists like
// this one start with a placeholder 0, so that the parameters of a zone stand at its position
// counted from 1, which equals its code only when the codes have no gaps. The subbasin reader
// matches the codes listed in the text against these zones and fills the unlisted ones from a
// listed neighbour. The other two readers write into settings objects that already hold defaults,
// so an untouched default shows that a line was not used.
SubbasinZones zonesOneToEight() {
    SubbasinZones z;
    z.codes = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    z.largestCode = 8;
    return z;
}

TEST(SubbasinBlock, UnlistedZonesTakeTheValuesOfTheCodeBeforeThem) {
    CapturedLog log;
    // The lines are, in order: codes, kelsqd, kelsqi, drainage density, kelsqlat, Q0 and snowmelt
    // runoff fraction, with one column for each listed code. Hours become minutes, so 3 h is
    // stored as 180.
    std::istringstream in("1 8   # codes\n3 8\n0.0005 2\n0.4 0.5\n0 -1\n0.1 0.2\n0.3 0.7\n");
    const SubbasinParameters s = readSubbasinBlock(log.get(), in, "unsatzon_model", "c.ini", zonesOneToEight());
    for (int z = 1; z <= 7; ++z) {
        EXPECT_DOUBLE_EQ(s.kelsqd[z], 180.0) << z;
        EXPECT_DOUBLE_EQ(s.kelsqi[z], 0.06) << z;  // 0.0005 h is below 0.001 h
        // kelsqlat is stored as its inverse: the 0 of code 1 gives infinity, the -1 of code 8
        // gives 0.
        EXPECT_EQ(s.kelsqlatInverse[z], std::numeric_limits<double>::infinity()) << z;
        EXPECT_DOUBLE_EQ(s.drainageDensity[z], 0.4) << z;
        EXPECT_DOUBLE_EQ(s.Q0[z], 0.1) << z;
        EXPECT_DOUBLE_EQ(s.snowRunoffFraction[z], 0.3) << z;
        EXPECT_DOUBLE_EQ(s.code[z], z);
    }
    EXPECT_DOUBLE_EQ(s.kelsqd[8], 480.0);
    EXPECT_DOUBLE_EQ(s.kelsqi[8], 120.0);
    EXPECT_EQ(s.kelsqlatInverse[8], 0.0);
    EXPECT_DOUBLE_EQ(s.snowRunoffFraction[8], 0.7);
    // The stream stands after the block.
    std::string rest;
    EXPECT_FALSE(in >> rest);
}

TEST(SubbasinBlock, ZonesBelowTheFirstListedCodeTakeItsValues) {
    CapturedLog log;
    SubbasinZones zones;
    // Codes with gaps, so that position and code differ: zone 2 is at position 1, zone 5 at 2 and
    // zone 9 at 3. The results below are indexed by position.
    zones.codes = {0, 2, 5, 9};
    zones.largestCode = 9;
    // (The snowmelt runoff fractions are shares: 0 and 1.)
    std::istringstream in("5 9\n1 2\n1 2\n1 2\n1 2\n1 2\n0 1\n");
    const SubbasinParameters s = readSubbasinBlock(log.get(), in, "unsatzon_model", "c.ini", zones);
    EXPECT_DOUBLE_EQ(s.kelsqd[1], 60.0);  // zone 2
    EXPECT_DOUBLE_EQ(s.kelsqd[2], 60.0);  // zone 5
    EXPECT_DOUBLE_EQ(s.kelsqd[3], 120.0);  // zone 9
    // The zone keeps its own code 2, although its values come from the listed code 5.
    EXPECT_DOUBLE_EQ(s.code[1], 2.0);
}

TEST(SubbasinBlock, BadBlocksEndWithTenAndTheHelpText) {
    struct Case {
        const char* what;
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"listed code without zone", "1 4 8\n", "error! there is no code 4 (from c.ini) for a subbasin in m"},
        {"code above the largest", "1 9\n", "error! there is no code 9"},
        {"codes line ending early", "1 3\n8\n1 1\n", "error reading code[3] for m"},
        {"value missing", "1 8\n3 8\n1 x\n", "error reading kelsqi[8] for m"},
        {"value with a decimal comma", "1 8\n3 8\n1 2,5\n",
         "error reading kelsqi[8] for m\npossible error"},
        {"value with a word after it", "1 8\n3 8\n1 2h\n", "(c.ini, line 3: \"2h\" is not a number)"},
        {"value nan", "1 8\nnan 8\n", "(c.ini, line 2: \"nan\" is not a number)"},
    };
    for (const Case& c : cases) {
        CapturedLog log;
        SubbasinZones zones;
        // Zone 4 is left out on purpose: a code can be below the largest one and still have no
        // zone.
        zones.codes = {0, 1, 3, 8};
        zones.largestCode = 8;
        std::istringstream in(c.text);
        EXPECT_TRUE(throwsCode([&] { readSubbasinBlock(log.get(), in, "m", "c.ini", zones); }, 10)) << c.what;
        EXPECT_NE(log.text().find(c.message), std::string::npos) << c.what << "\n" << log.text();
        // The help text has to follow every kind of failure, not just those of the codes line.
        EXPECT_NE(log.text().find("parameters of subbasin 1 will be assigned!"), std::string::npos) << c.what;
    }
    // The short codes line says that the codes stand on one line.
    CapturedLog log;
    SubbasinZones zones = zonesOneToEight();
    // The 8 that would complete the list is on the second line. The reader does not look for it
    // there, because that line belongs to the next parameter.
    std::istringstream in("1 3\n8\n");
    EXPECT_TRUE(throwsCode([&] { readSubbasinBlock(log.get(), in, "m", "c.ini", zones); }, 10));
    EXPECT_NE(log.text().find("must stand on one line"), std::string::npos);
}

// The recession constants are times: below 0.001 h, negative ones and 0
// included, they are taken as 0.001 h (0.06 min); a negative kelsqlat keeps
// its meaning of no baseflow recession.
TEST(SubbasinBlock, RecessionConstantsBelowAThousandthOfAnHourTakeIt) {
    // The four lines after kelsqd and kelsqi, shared by both blocks: drainage density, kelsqlat,
    // Q0 and runoff fraction. Its kelsqlat of -1 gives the inverse 0 checked below.
    const std::string rest = "1 1\n-1 -1\n1 1\n0.3 0.3\n";
    CapturedLog log;
    SubbasinZones zones = zonesOneToEight();
    // kelsqd is -2 and 0.0005 h, both raised to 0.001 h, which is 0.06 min. kelsqi is 0, raised
    // the same way, and 2 h, which stays and becomes 120 min.
    std::istringstream in("1 8\n-2 0.0005\n0 2\n" + rest);
    const SubbasinParameters s = readSubbasinBlock(log.get(), in, "m", "c.ini", zones);
    EXPECT_DOUBLE_EQ(s.kelsqd[1], 0.06);
    EXPECT_DOUBLE_EQ(s.kelsqd[8], 0.06);
    EXPECT_DOUBLE_EQ(s.kelsqi[1], 0.06);
    EXPECT_DOUBLE_EQ(s.kelsqi[8], 120.0);
    EXPECT_EQ(s.kelsqlatInverse[1], 0.0);
    std::istringstream negative("1 8\n1 1\n-0.5 -1e9\n" + rest);
    const SubbasinParameters t = readSubbasinBlock(log.get(), negative, "m", "c.ini", zones);
    EXPECT_DOUBLE_EQ(t.kelsqi[1], 0.06);
    EXPECT_DOUBLE_EQ(t.kelsqi[8], 0.06);
    EXPECT_DOUBLE_EQ(t.kelsqd[8], 60.0);
}

TEST(TuningSection, SetsOnlyTheValuesItNamesAndStopsAtAnEmptyLine) {
    TuningSettings t;
    // Leading blanks and tabs are accepted and the unknown key is passed over. The empty line ends
    // the section, so the max_error after it is not read and the default 1e-5 remains.
    std::istringstream in("  max_iterations = 50\n\tother = 3\n\nmax_error = 0.1\n");
    readTuningSection(in, t);
    EXPECT_DOUBLE_EQ(t.maxIterations, 50.0);
    EXPECT_DOUBLE_EQ(t.maxError, 1e-5);
    TuningSettings both;
    // Neither blanks around the equals sign nor a newline after the last line are required.
    std::istringstream in2("max_error = 0.001\nmax_iterations=7");
    readTuningSection(in2, both);
    EXPECT_DOUBLE_EQ(both.maxError, 0.001);
    EXPECT_DOUBLE_EQ(both.maxIterations, 7.0);
}

TEST(TuningSection, KeysAreNamedWholeAndValuesReadWhole) {
    {
        // A misspelt key is no key of the section: it is named at its line
        // with the key it comes close to, and nothing changes.
        CapturedLog log;
        TuningSettings t;
        std::istringstream in("max_iteration = 0\nmax_error = 1e-4   tolerance\nmax_error = 2e-4\n");
        readTuningSection(in, t, log.get(), "c.intern");
        EXPECT_DOUBLE_EQ(t.maxIterations, 100.0);
        // Of two values for one key the later one wins, and the log names both lines.
        EXPECT_DOUBLE_EQ(t.maxError, 2e-4);
        EXPECT_NE(log.text().find("unknown key max_iteration in line 2 of control file c.intern, section "
                                  "[unsatzon_tuning]: the line is not used; did you mean max_iterations?"),
                  std::string::npos)
            << log.text();
        EXPECT_NE(log.text().find("key max_error is given twice in section [unsatzon_tuning] of control file "
                                  "c.intern, in line 3 and in line 4"),
                  std::string::npos)
            << log.text();
    }
    {
        // The section ends at the next section's header.
        TuningSettings t;
        // If the header did not end the section, the 7 meant for the other section would replace
        // the default of 100 iterations.
        std::istringstream in("max_error = 0.1\n[groundwater_tuning]\nmax_iterations = 7\n");
        readTuningSection(in, t);
        EXPECT_DOUBLE_EQ(t.maxError, 0.1);
        EXPECT_DOUBLE_EQ(t.maxIterations, 100.0);
    }
    struct Case {
        const char* line;
        const char* message;
    };
    // The form is checked as well as the amount: 1e3 is refused although it equals 1000, and 0,005
    // is refused instead of being read as 0. 9223372036854775808 is 2^63, one more than a signed
    // 64-bit integer can hold, and must be reported as out of range and not wrap around.
    const Case refused[] = {
        {"max_iterations = 0x10", "max_iterations = 0x10 is not a number; allowed: whole number in [1, 100000]"},
        {"max_iterations = 1e3", "max_iterations = 1e3 is not a whole number; allowed: whole number in [1, 100000]"},
        {"max_iterations = 2.5", "max_iterations = 2.5 is not a whole number; allowed: whole number in [1, 100000]"},
        {"max_iterations = 0", "max_iterations = 0 is out of range"},
        {"max_iterations = 9223372036854775808", "max_iterations = 9223372036854775808 is out of range"},
        {"max_error = nan", "max_error = nan is not a finite number; allowed: [0, inf)"},
        {"max_error = 0,005", "max_error = 0,005 is not a number"},
        {"max_error = -1e-5", "max_error = -1e-5 is out of range"},
        {"max_error =", "max_error = (nothing) is missing"},
    };
    for (const Case& c : refused) {
        CapturedLog log;
        TuningSettings t;
        // The stream stands after the header (line 1): the key line is line 2.
        std::istringstream in(std::string(c.line) + "\n");
        EXPECT_TRUE(throwsCode([&] { readTuningSection(in, t, log.get(), "c.intern"); }, 17)) << c.line;
        EXPECT_NE(log.text().find(std::string("c.intern, line 2, [unsatzon_tuning]: ") + c.message),
                  std::string::npos)
            << log.text();
    }
}

// The method of the heat transfer: below 11 explicit, 11 and above
// implicit, 12 and above with the heat the water carries; every whole
// number is read, a value that is none is refused at its line.
TEST(HeatTransferSection, EveryWholeNumberIsAMethod) {
    // Seven whole numbers, among them zero, a negative one and values on both sides of 11 and 12,
    // and two values that are not whole.
    for (const char* method : {"1", "11", "12", "0", "2", "13", "-3", "nan", "2.5"}) {
        CapturedLog log;
        modelobject reader(log.get(), "c.ini", false, false, false, "", "");
        HeatTransferSettings heat;
        // The section ends after the two unused numbers: a method is read
        // and the run ends at the first value missing after it.
        std::istringstream in(std::string("1 on\n") + method + " method\n0\n0\n");
        // Code 17 comes in every case, from the method itself or from the first value missing
        // after it. The code alone therefore proves nothing about the method, and the log has to
        // decide.
        EXPECT_TRUE(throwsCode([&] { readHeatTransferSection(reader, in, "out/", heat); }, 17)) << method;
        const std::string refusal = std::string("c.ini, line 2, [heat_transfer]: method of heat transfer modelling = ") +
                                    method + (std::string(method) == "nan" ? " is not a finite number" : " is not a whole number");
        const bool whole = std::string(method) != "nan" && std::string(method) != "2.5";
        // The refusal must appear exactly when the method is not whole: this checks its absence
        // for the accepted values too.
        EXPECT_EQ(log.text().find(refusal) != std::string::npos, !whole) << method << "\n" << log.text();
        if (whole) {
            EXPECT_EQ(heat.method, std::stoi(method)) << method;
            // Naming dTModLowBoundBase shows that the reader got past the method and the two
            // unused numbers before it ran out of input.
            EXPECT_NE(log.text().find("dTModLowBoundBase"), std::string::npos) << log.text();
        }
    }
}

TEST(HeatTransferSection, AnOffSwitchKeepsTheDefaults) {
    CapturedLog log;
    modelobject reader(log.get(), "c.ini", false, false, false, "", "");
    HeatTransferSettings heat;
    // With the switch at 0 the call must return without throwing, although the values that a
    // switched-on section needs are not there.
    std::istringstream in("0   # off\n5\n");
    readHeatTransferSection(reader, in, "out/", heat);
    EXPECT_EQ(heat.heatSwitch, 0);
    EXPECT_DOUBLE_EQ(heat.dTModLowBoundBase, 12.0);
    EXPECT_DOUBLE_EQ(heat.dTModFactor, 1.22);
    EXPECT_DOUBLE_EQ(heat.dTModNFactorThawing, 1.0);
    EXPECT_DOUBLE_EQ(heat.dTModKmin, 1e-10);
}

}  // namespace
