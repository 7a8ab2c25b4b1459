/*
 * Table-driven tests for reading and normalising a model run's start and end dates and for reading
 * the output-interval settings. Each row calls the reader or normaliser under test on fresh
 * objects and compares the result with the row's expectation, so rows cannot influence each other.
 * The readers take one line at a time and write into objects the caller owns, leaving what the
 * line does not name as it was. A refused value ends in a thrown int, which the tests catch and
 * compare with 17.
 */
#include "config/model_time.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>

#include "config/general_sections.h"
#include "shell/log/logger.h"

// Lets a failed EXPECT_EQ print a date readably. It stands outside the unnamed namespace so that
// GoogleTest can find it through the argument type. It prints year first, while the initialisers
// below start with the minute: {0, 24, 31, 12, 1999} appears as 1999-12-31 24:0.
static std::ostream& operator<<(std::ostream& os, const ModelDate& d) {
    return os << d.year << "-" << d.month << "-" << d.day << " " << d.hour << ":" << d.minute;
}

namespace {

TEST(ModelTime, Normalisation) {
    struct Case {
        const char* what;
        ModelDate start, end;
        ModelDate startAfter, endAfter;
        int february;
    };
    // {minute, hour, day, month, year}
    const Case cases[] = {
        {"two-digit years", {0, 0, 1, 1, 85}, {0, 24, 31, 12, 99}, {0, 0, 1, 1, 1985}, {0, 24, 31, 12, 1999}, 28},
        {"year 999 and 1000", {0, 0, 1, 1, 999}, {0, 0, 1, 1, 1000}, {0, 0, 1, 1, 2899}, {0, 0, 1, 1, 1000}, 28},
        {"31 April", {0, 0, 31, 4, 2001}, {0, 0, 1, 5, 2001}, {0, 0, 30, 4, 2001}, {0, 0, 1, 5, 2001}, 28},
        {"end 30 Feb 2000", {0, 0, 1, 1, 2000}, {0, 0, 30, 2, 2000}, {0, 0, 1, 1, 2000}, {0, 0, 29, 2, 2000}, 29},
        {"end 30 Feb 1900", {0, 0, 1, 1, 1900}, {0, 0, 30, 2, 1900}, {0, 0, 1, 1, 1900}, {0, 0, 28, 2, 1900}, 28},
        {"end 30 Feb 2001", {0, 0, 1, 1, 2001}, {0, 0, 30, 2, 2001}, {0, 0, 1, 1, 2001}, {0, 0, 28, 2, 2001}, 28},
        {"start 29 Feb 2004, end 2005", {0, 0, 29, 2, 2004}, {0, 0, 1, 1, 2005}, {0, 0, 29, 2, 2004},
         {0, 0, 1, 1, 2005}, 28},
        {"start 29 Feb 2005, end 2008", {0, 0, 29, 2, 2005}, {0, 0, 1, 1, 2008}, {0, 0, 28, 2, 2005},
         {0, 0, 1, 1, 2008}, 29},
        {"months 0 and 13", {0, 0, 5, 0, 2001}, {0, 0, 5, 13, 2001}, {0, 0, 5, 1, 2001}, {0, 0, 5, 12, 2001}, 28},
        {"days 0 and negative", {0, 0, 0, 3, 2001}, {0, 0, -4, 3, 2001}, {0, 0, 1, 3, 2001}, {0, 0, 1, 3, 2001}, 28},
        {"hours and minutes untouched", {75, 30, 2, 6, 2010}, {-5, 99, 3, 6, 2010}, {75, 30, 2, 6, 2010},
         {-5, 99, 3, 6, 2010}, 28},
    };
    // Years below 1000 gain 1900, so 85 becomes 1985 and 999 becomes 2899, while 1000 stays.
    // Months are limited to 1 to 12 and days to the length of their month, but hours and minutes
    // pass through even when they are 75 or -5.
    for (const auto& c : cases) {
        // Slot 0 is a filler so that a month number indexes its own length. The array is rebuilt
        // for each row because the call changes February's entry.
        std::array<int, 13> months{0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        ModelDate start = c.start, end = c.end;
        normaliseModelTime(start, end, months);
        EXPECT_EQ(start, c.startAfter) << c.what;
        EXPECT_EQ(end, c.endAfter) << c.what;
        // February is left as the end year has it, while each day is limited by its own year. With
        // start 29 Feb 2005 and end 2008 the start day drops to 28, yet the table finishes with
        // 29.
        EXPECT_EQ(months[2], c.february) << c.what;
    }
}

TEST(ModelTime, KeyLines) {
    struct Case {
        const char* line;
        int field;   // index into the ten keys, -1 for none
        int value;
    };
    // A whole number may be written as 2.0 or with a sign. A line without an equals sign, without
    // a value or without a known key is passed over silently, which is what field -1 stands for.
    const Case cases[] = {
        {"startminute = 15", 0, 15},  {"starthour=7", 1, 7},   {"startday = 3 # label", 2, 3},
        {"startmonth = -2", 3, -2},   {"startyear = 2001", 4, 2001}, {"endminute = 45", 5, 45},
        {"endhour = 24", 6, 24},      {"endday = 31", 7, 31},  {"endmonth = 12", 8, 12},
        {"endyear = +2003", 9, 2003}, {"endday = 2.0", 7, 2},   {"startyear 2001", -1, 0},
        {"startyear =", -1, 0},       {"[output_list]", -1, 0},
    };
    for (const auto& c : cases) {
        // The -1 marks a field as untouched. No row expects -1 as a value read, and the negative
        // month is -2 for that reason, so a stray write shows up.
        ModelDate start{-1, -1, -1, -1, -1}, end{-1, -1, -1, -1, -1};
        std::array<bool, 10> found{};
        readModelTimeKeyLine(c.line, start, end, found, nullptr, {"run.ini", "[model_time]", "", 4});
        // The order here has to match both the field numbers in the table and the positions in
        // found: minute, hour, day, month, year, first for the start and then for the end.
        const int fields[10] = {start.minute, start.hour, start.day, start.month, start.year,
                                end.minute,   end.hour,   end.day,   end.month,   end.year};
        // All ten keys are checked, not just the expected one, so a line that also sets a second
        // field fails the test.
        for (int k = 0; k < 10; ++k) {
            EXPECT_EQ(found[k], k == c.field) << c.line << " key " << k;
            EXPECT_EQ(fields[k], k == c.field ? c.value : -1) << c.line << " key " << k;
        }
    }
}

// A value that is there but no whole number is refused, not read by its
// leading digits or left unread.
TEST(ModelTime, KeyLineValuesReadWhole) {
    struct Case {
        const char* line;
        const char* named;  // key = value as the message names them
    };
    // Named as written, with what is wrong with it; a word of the wrong kind
    // needs no range of all ints.
    const Case cases[] = {{"startyear = abc", "startyear = abc is not a number\n"},
                          {"endday = 1.9", "endday = 1.9 is not a whole number\n"},
                          {"endday = 0x2", "endday = 0x2 is not a number\n"},
                          {"endyear = nan", "endyear = nan is not a finite number\n"},
                          {"endyear = 99999999999",
                           "endyear = 99999999999 is out of range; allowed: whole number in [-2147483648, 2147483647]"},
                          {"startday = 3abc # label", "startday = 3abc is not a number\n"}};
    for (const auto& c : cases) {
        std::ostringstream console;
        int code = 0;
        {
            // The log file goes to the null device and the console text into the string stream,
            // which is what gets examined. The stream is declared outside this block because it
            // has to outlive the logger using it.
            Logger log("/dev/null", 0, console);
            ModelDate start{}, end{};
            std::array<bool, 10> found{};
            try {
                readModelTimeKeyLine(c.line, start, end, found, &log, {"run.ini", "[model_time]", "", 4});
            } catch (int thrown) {
                code = thrown;
            }
        }
        EXPECT_EQ(code, 17) << c.line;
        // The place given in the call must lead the message. Where the expected text ends in a
        // newline, it also proves that no range follows; only the value too large for an int gets
        // one.
        EXPECT_NE(console.str().find("run.ini, line 4, [model_time]: " + std::string(c.named)),
                  std::string::npos)
            << console.str();
    }
}

TEST(GeneralSections, OutputIntervalKeyLines) {
    struct Case {
        const char* line;
        OutputIntervalKeys expected;
    };
    // An empty optional means the line did not set that flag, which is different from a flag set
    // to false.
    auto flags = [](std::optional<bool> a, std::optional<bool> d, std::optional<bool> n) {
        OutputIntervalKeys k;
        k.writeAsciiGrids = a;
        k.writeDoubleGrids = d;
        k.writeNetcdfGrids = n;
        return k;
    };
    // An empty path and no path are distinct: "DefaultOutputDirectory =" yields a present but
    // empty string, whereas a directory that is not named stays without a value.
    auto dirs = [](std::optional<std::string> in, std::optional<std::string> out) {
        OutputIntervalKeys k;
        k.inputDirectory = in;
        k.outputDirectory = out;
        return k;
    };
    auto step = [](int minutes) {
        OutputIntervalKeys k;
        k.timeStep = minutes;
        return k;
    };
    // Among the flag values here only 1, also written 1.0, gives true, and 2 gives false. A key is
    // recognised even behind other characters, as in xWriteAsciiGrids, and a line holding two keys
    // sets just the ASCII one. Unlike the date keys, timestep without a value or an equals sign
    // gives 0.
    const Case cases[] = {
        {"WriteAsciiGrids = 1", flags(true, {}, {})},
        {"WriteAsciiGrids = 2", flags(false, {}, {})},
        {"xWriteAsciiGrids=1", flags(true, {}, {})},
        {"WriteDoubleGrids = 0", flags({}, false, {})},
        {"WriteNetcdfGrids = 1", flags({}, {}, true)},
        {"WriteNetcdfGrids = 1 WriteAsciiGrids = 1", flags(true, {}, {})},
        {"InitialStateDirectory = /data/state/ # where", dirs("/data/state/", {})},
        {"DefaultOutputDirectory =", dirs({}, "")},
        {"timestep = 60", step(60)},
        {"timestep = 60.0", step(60)},
        {"timestep =", step(0)},
        {"timestep 60", step(0)},
        {"WriteAsciiGrids = 1.0", flags(true, {}, {})},
        {"nothing here = 1", OutputIntervalKeys{}},
    };
    for (const auto& c : cases) {
        OutputIntervalKeys keys;
        readOutputIntervalKeyLine(c.line, keys, nullptr, {"run.ini", "[output_interval]", "", 7});
        EXPECT_EQ(keys.writeAsciiGrids, c.expected.writeAsciiGrids) << c.line;
        EXPECT_EQ(keys.writeDoubleGrids, c.expected.writeDoubleGrids) << c.line;
        EXPECT_EQ(keys.writeNetcdfGrids, c.expected.writeNetcdfGrids) << c.line;
        EXPECT_EQ(keys.inputDirectory, c.expected.inputDirectory) << c.line;
        EXPECT_EQ(keys.outputDirectory, c.expected.outputDirectory) << c.line;
        EXPECT_EQ(keys.timeStep, c.expected.timeStep) << c.line;
    }
}

// A flag or time step that is there but no whole number ends the run
// instead of being read by its leading digits ("0x1" as 0, "60.9" as 60).
TEST(GeneralSections, OutputIntervalValuesReadWhole) {
    for (const char* line : {"WriteAsciiGrids = 0x1", "WriteNetcdfGrids = 1abc", "timestep = 60.9", "timestep = inf",
                             "timestep = x"}) {
        OutputIntervalKeys keys;
        int code = 0;
        try {
            // With no logger passed, the refusal still has to arrive as the thrown code.
            readOutputIntervalKeyLine(line, keys, nullptr, {"run.ini", "[output_interval]", "", 7});
        } catch (int thrown) {
            code = thrown;
        }
        EXPECT_EQ(code, 17) << line;
        // For the two flags this tests presence, not value, so even a stored false would fail: a
        // refused value must leave nothing behind.
        EXPECT_FALSE(keys.writeAsciiGrids || keys.writeNetcdfGrids || keys.timeStep) << line;
    }
}

}  // namespace
