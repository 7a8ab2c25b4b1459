/*
 * Exercises range checking at three stages: containment of a bare double, the requirement on a
 * number already read, and the two readers that start from a written word. A case that must fail
 * runs inside throwsCode with its expected code, and the CapturedLog passed to the same call is
 * searched afterwards for the wording. The log therefore has to outlive the throwing call. The
 * table-driven message tests create a new log per row, so one row's text cannot satisfy the search
 * of another.
 */
#include "framework/value_range.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "framework_test_support.h"

using testsupport::CapturedLog;
using testsupport::throwsCode;

TEST(ValueRange, BoundsOpenClosedAndNonFinite) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        ValueRange range;
        double value;
        bool inside;
    };
    // The values sit close to the bounds to tell open from closed ones: 1e-300 is a real positive
    // double, so above(0.0) must take it while refusing 0.0, and no tolerance may blur the two.
    // count(1000) starts at 1 unless its second argument lets 0 in. 2e9 still fits a 32-bit int,
    // so its refusal comes from the limit of 1000.
    const Case cases[] = {
        {ValueRange::above(0.0), 0.0, false},        {ValueRange::above(0.0), 1e-300, true},
        {ValueRange::atLeast(0.0), 0.0, true},       {ValueRange::atLeast(0.0), -1e-300, false},
        {ValueRange::between(0.0, 1.0), 1.0, true},  {ValueRange::between(0.0, 1.0), 1.0000001, false},
        {ValueRange::aboveUpTo(0.0, 1.0), 0.0, false}, {ValueRange::aboveUpTo(0.0, 1.0), 1.0, true},
        {ValueRange::atLeastBelow(0.0, 1.0), 1.0, false}, {ValueRange::strictlyBetween(0.0, 1.0), 0.5, true},
        {ValueRange::finite(), -1e308, true},        {ValueRange::finite(), nan, false},
        {ValueRange::finite(), inf, false},          {ValueRange::atLeast(0.0), inf, false},
        {ValueRange::between(0.0, 1.0), nan, false}, {ValueRange::oneOf({1, 2, 11}), 11.0, true},
        {ValueRange::oneOf({1, 2, 11}), 3.0, false}, {ValueRange::oneOf({1, 2, 11}), 1.5, false},
        {ValueRange::count(1000), 0.0, false},       {ValueRange::count(1000), 1000.0, true},
        {ValueRange::count(1000), 1001.0, false},    {ValueRange::count(1000), 2.5, false},
        {ValueRange::count(10, true), 0.0, true},    {ValueRange::count(1000), 2e9, false},
    };
    // The range's own text and the value go into the failure message because the loop does not say
    // which row failed.
    for (const auto& k : cases)
        EXPECT_EQ(k.range.contains(k.value), k.inside) << k.range.text() << " with " << k.value;
}

TEST(ValueRange, OutOfRangeNamesFileLineSectionBlockKeyValueAndRange) {
    CapturedLog log;
    const ValueSource where{"catchment.ini", "soil table", "soil 12", 40};
    // No code is passed here, so the 17 expected is the default of requireInRange; the next call
    // passes 405 and expects that instead.
    EXPECT_TRUE(throwsCode(
        [&] { requireInRange(log.get(), where, "thickness", 0.0, ValueRange::above(0.0)); }, 17));
    EXPECT_NE(log.text().find("catchment.ini, line 40, soil table soil 12: thickness = 0 is out of range; "
                              "allowed: (0, inf)"),
              std::string::npos)
        << log.file();
    EXPECT_TRUE(throwsCode(
        [&] {
            // A line number of 0 and an empty block name leave no trace in the message, which goes
            // straight from the file to the section.
            requireInRange(log.get(), {"a.ini", "[snow_model]", "", 0}, "T0R",
                           std::numeric_limits<double>::quiet_NaN(), ValueRange::finite(), 405);
        },
        405));
    EXPECT_NE(log.text().find("a.ini, [snow_model]: T0R = nan is not a finite number"), std::string::npos)
        << log.text();
    // The search starts at the second entry because the first one, in the same log, already
    // contains "allowed". Were that entry absent, the start would be npos and this check would
    // pass by itself, so it leans on the check before it.
    EXPECT_EQ(log.text().find("allowed", log.text().find("T0R = nan")), std::string::npos)
        << "a finite number is all the range asks\n" << log.text();
    EXPECT_NO_THROW(requireInRange(log.get(), where, "theta_s", 0.4, ValueRange::aboveUpTo(0.0, 1.0)));
}

// A value as written says what is wrong with it: a number of the right kind
// outside the range, no number, no finite number, no whole number, nothing.
// The range follows wherever it asks more than the kind of number.
TEST(ValueRange, AWordThatIsNoNumberSaysSoWithTheValueAsWritten) {
    // Both int limits are exact as doubles, so 3000000000 fails by comparison and not by overflow.
    // A malformed or fractional word is reported without these bounds, while a missing or too
    // large one is reported with them.
    const ValueRange anyInt =
        ValueRange::between(std::numeric_limits<int>::min(), std::numeric_limits<int>::max()).wholeNumbers();
    struct Case {
        const char* key;
        const char* text;
        ValueRange range;
        const char* entry;  // from the key to the end of the entry
        // With alone, "200.0" counts as the whole number 200 and fails on the limit of 100; with
        // inRow, "6.0" is refused for its form although 6 lies within [-1, 24].
        WholeWord form = WholeWord::alone;
    };
    // The form of the word is judged before the range: "8e3" is 8000 and also above 100, yet the
    // message names the missing whole number. "1e999" exceeds what a double can hold and is
    // reported as not finite. White space around a word is dropped from the quoted value, as "
    // 9500 " shows.
    const Case cases[] = {
        {"elevation", "1127,5", ValueRange::surfaceElevation(),
         "elevation = 1127,5 is not a number; allowed: [-1000, 9000]"},
        {"elevation", "0x400", ValueRange::surfaceElevation(),
         "elevation = 0x400 is not a number; allowed: [-1000, 9000]"},
        {"elevation", " 9500 ", ValueRange::surfaceElevation(), "elevation = 9500 is out of range; allowed: [-1000, 9000]"},
        {"T0R", "warm", ValueRange::finite(), "T0R = warm is not a number"},
        {"T0R", "nan", ValueRange::finite(), "T0R = nan is not a finite number"},
        {"CWH", "-inf", ValueRange::between(0.0, 1.0), "CWH = -inf is not a finite number; allowed: [0, 1]"},
        {"CWH", "1e999", ValueRange::between(0.0, 1.0), "CWH = 1e999 is not a finite number; allowed: [0, 1]"},
        {"endday", "1.9", anyInt, "endday = 1.9 is not a whole number"},
        {"endday", "60abc", anyInt, "endday = 60abc is not a number"},
        {"endday", "3000000000", anyInt,
         "endday = 3000000000 is out of range; allowed: whole number in [-2147483648, 2147483647]"},
        {"splitting", "2.5", ValueRange::count(100), "splitting = 2.5 is not a whole number; allowed: whole number in [1, 100]"},
        {"splitting", "8e3", ValueRange::count(100), "splitting = 8e3 is not a whole number; allowed: whole number in [1, 100]"},
        {"splitting", "2.0e3", ValueRange::count(100), "splitting = 2.0e3 is not a whole number; allowed: whole number in [1, 100]"},
        {"splitting", "200.0", ValueRange::count(100), "splitting = 200.0 is out of range; allowed: whole number in [1, 100]"},
        // A reader of digits only takes no fraction of zeros: named as no whole number.
        {"start_hour", "6.0", ValueRange::between(-1.0, 24.0).wholeNumbers(),
         "start_hour = 6.0 is not a whole number; allowed: whole number in [-1, 24]", WholeWord::inRow},
        {"method", "3.5", ValueRange::oneOf({1, 2, 3}), "method = 3.5 is not a whole number; allowed: one of 1, 2, 3"},
        {"statistics code", "4001.5", ValueRange::finite().wholeNumbers(), "statistics code = 4001.5 is not a whole number"},
        {"max_error", "", ValueRange::atLeast(0.0), "max_error = (nothing) is missing; allowed: [0, inf)"},
        {"writecode", " ", anyInt, "writecode = (nothing) is missing; allowed: whole number in [-2147483648, 2147483647]"},
    };
    for (const Case& c : cases) {
        CapturedLog log;
        const ValueSource where{"run.ini.intern", "[section]", "", 12};
        EXPECT_TRUE(throwsCode([&] { numberInRange(log.get(), where, c.key, c.text, c.range, 49, c.form); }, 49))
            << c.text;
        EXPECT_NE(log.text().find("run.ini.intern, line 12, [section]: " + std::string(c.entry)),
                  std::string::npos)
            << c.text << "\n" << log.text();
        // The search above matches a fragment and would still pass with a range appended, so rows
        // that expect none need this separate check.
        if (std::string(c.entry).find("allowed") == std::string::npos) {
            EXPECT_EQ(log.text().find("allowed"), std::string::npos) << c.text << "\n" << log.text();
        }
    }
    // The same words for a value already read.
    CapturedLog log;
    EXPECT_TRUE(throwsCode([&] { requireInRange(log.get(), {"a.ini", "", "", 0}, "count", 2.5, ValueRange::count(9)); },
                           17));
    EXPECT_NE(log.text().find("count = 2.5 is not a whole number; allowed: whole number in [1, 9]"), std::string::npos)
        << log.text();
}

// The one reading of a word that may hold a number: a number as a whole is
// taken, a word that does not begin as a number is none and left to the
// reader, and a word that begins as one but is none as a whole is refused as
// written.
TEST(ValueRange, NumberWordTakesANumberLeavesANameAndRefusesAMalformedNumber) {
    struct Case {
        const char* word;
        ValueRange range;
        std::optional<double> value;  // nullopt: no number
        // Together with value this separates three outcomes: a number returned, an empty result
        // without a throw, and a throw.
        bool refused;
    };
    // A sign or a decimal point already counts as the start of a number, so "-.5x" is refused, and
    // so are "nan" and "inf", while "mmx" is passed back as no number. "2.5" is refused under
    // count(9) because the kind of number is checked here even though the bounds are not.
    const Case cases[] = {
        {"1127.5", ValueRange::surfaceElevation(), 1127.5, false},
        {"99999", ValueRange::surfaceElevation(), 99999.0, false},  // the range is the reader's to check
        {"2.0", ValueRange::count(9), 2.0, false},
        {"mmx", ValueRange::surfaceElevation(), std::nullopt, false},
        {"(comment)", ValueRange::finite(), std::nullopt, false},
        {"[routing_model]", ValueRange::finite(), std::nullopt, false},
        {"", ValueRange::finite(), std::nullopt, false},
        {"1127,5", ValueRange::surfaceElevation(), std::nullopt, true},
        {"5abc", ValueRange::finite(), std::nullopt, true},
        {"nan", ValueRange::finite(), std::nullopt, true},
        {"inf", ValueRange::atLeast(0.0), std::nullopt, true},
        {"2.5", ValueRange::count(9), std::nullopt, true},
        {"-.5x", ValueRange::finite(), std::nullopt, true},
    };
    for (const Case& c : cases) {
        CapturedLog log;
        std::optional<double> value;
        // Kept as a bool, since whether a throw is right depends on the row.
        const bool threw = static_cast<bool>(throwsCode(
            [&] { value = numberWord(log.get(), {"state.txt", "", "TG 1", 7}, "volume", c.word, c.range, 71); }, 71));
        EXPECT_EQ(threw, c.refused) << '"' << c.word << '"';
        if (c.refused) {
            // The fragment stops at "is not a" so that it fits "1127,5" (number), "nan" (finite
            // number) and "2.5" (whole number) alike.
            EXPECT_NE(log.text().find("state.txt, line 7, TG 1: volume = " + std::string(c.word) + " is not a"),
                      std::string::npos)
                << log.text();
            continue;
        }
        EXPECT_EQ(value, c.value) << '"' << c.word << '"';
        // A word that is no number must not be logged either, because the caller may still read it
        // as a name.
        EXPECT_EQ(log.text(), "") << c.word;
    }
}
