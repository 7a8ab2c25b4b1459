#include "config/model_time.h"

#include <gtest/gtest.h>

#include <array>

#include "config/general_sections.h"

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
    for (const auto& c : cases) {
        std::array<int, 13> months{0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        ModelDate start = c.start, end = c.end;
        normaliseModelTime(start, end, months);
        EXPECT_EQ(start, c.startAfter) << c.what;
        EXPECT_EQ(end, c.endAfter) << c.what;
        EXPECT_EQ(months[2], c.february) << c.what;
    }
}

TEST(ModelTime, KeyLines) {
    struct Case {
        const char* line;
        int field;   // index into the ten keys, -1 for none
        int value;
    };
    const Case cases[] = {
        {"startminute = 15", 0, 15},  {"starthour=7", 1, 7},   {"startday = 3 # label", 2, 3},
        {"startmonth = -2", 3, -2},   {"startyear = 2001", 4, 2001}, {"endminute = 45", 5, 45},
        {"endhour = 24", 6, 24},      {"endday = 31", 7, 31},  {"endmonth = 12", 8, 12},
        {"endyear = +2003", 9, 2003}, {"startyear = abc", -1, 0}, {"startyear 2001", -1, 0},
        {"[output_list]", -1, 0},     {"endyear = 99999999999", -1, 0},
    };
    for (const auto& c : cases) {
        ModelDate start{-1, -1, -1, -1, -1}, end{-1, -1, -1, -1, -1};
        std::array<bool, 10> found{};
        readModelTimeKeyLine(c.line, start, end, found);
        const int fields[10] = {start.minute, start.hour, start.day, start.month, start.year,
                                end.minute,   end.hour,   end.day,   end.month,   end.year};
        for (int k = 0; k < 10; ++k) {
            EXPECT_EQ(found[k], k == c.field) << c.line << " key " << k;
            EXPECT_EQ(fields[k], k == c.field ? c.value : -1) << c.line << " key " << k;
        }
    }
}

TEST(GeneralSections, OutputIntervalKeyLines) {
    struct Case {
        const char* line;
        OutputIntervalKeys expected;
    };
    auto flags = [](std::optional<bool> a, std::optional<bool> d, std::optional<bool> n) {
        OutputIntervalKeys k;
        k.writeAsciiGrids = a;
        k.writeDoubleGrids = d;
        k.writeNetcdfGrids = n;
        return k;
    };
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
        {"timestep = x", step(0)},
        {"timestep 60", step(0)},
        {"nothing here = 1", OutputIntervalKeys{}},
    };
    for (const auto& c : cases) {
        OutputIntervalKeys keys;
        readOutputIntervalKeyLine(c.line, keys);
        EXPECT_EQ(keys.writeAsciiGrids, c.expected.writeAsciiGrids) << c.line;
        EXPECT_EQ(keys.writeDoubleGrids, c.expected.writeDoubleGrids) << c.line;
        EXPECT_EQ(keys.writeNetcdfGrids, c.expected.writeNetcdfGrids) << c.line;
        EXPECT_EQ(keys.inputDirectory, c.expected.inputDirectory) << c.line;
        EXPECT_EQ(keys.outputDirectory, c.expected.outputDirectory) << c.line;
        EXPECT_EQ(keys.timeStep, c.expected.timeStep) << c.line;
    }
}

}  // namespace
