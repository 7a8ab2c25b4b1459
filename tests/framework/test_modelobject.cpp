/*
 * Checks how a model component reads its control file by position, gathers statistics, numbers
 * dates, resolves paths, copies grids and writes logs. The reading tests write a short text into a
 * temporary directory, hand its path to a TestComponent and compare the value, the unread rest of
 * the line and the log text. Failures arrive as thrown integer codes with the log entry already
 * written, so throwsCode runs first and the log is compared after it. The tables of failing input
 * build a new CapturedLog per row, which keeps the messages of one row out of the next comparison.
 */
#include "framework/modelobject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>
#include <string>

#include "framework_test_support.h"
#include "modelobject_fixture.h"

using testsupport::CapturedLog;
using testsupport::TemporaryDirectory;
using testsupport::throwsCode;

namespace {

const char* const sectionsFile =
    "\n"
    "   \n"
    "  [meteo]   label\n"
    "5\n"
    "\t[unsatzon_model] # soil\n"
    "3   # comment\n"
    "[Unsatzon_model]\n"
    "1\n"
    "[last_section]\n";

}  // namespace

TEST(PositionalReading, FindSection) {
    CapturedLog log;
    const auto path = log.dir.write("control.intern", sectionsFile);
    TestComponent obj(log.get(), path.string());
    struct Case {
        const char* section;
        bool found;
        int nextValue;  // the value on the line after the header
    };
    const Case cases[] = {
        {"[unsatzon_model]", true, 3},  // after blank and indented lines
        {"[meteo]", true, 5},
        {"[Unsatzon_model]", true, 1},
        {"[UNSATZON_MODEL]", false, 0},  // case matters
        {"unsatzon_model", false, 0},
        {"[last_section]", false, 0},    // nothing follows the header
        {"[absent]", false, 0},
    };
    for (const auto& k : cases) {
        // ASSERT stops the test on a wrong result, since the readValue below is meaningful just
        // when the file is placed on the line after the header. For [meteo] that line holds 5.
        ASSERT_EQ(obj.findSection(k.section, false), k.found) << k.section;
        if (k.found) {
            int v = 0;
            obj.readValue(obj.file(), v, "value");
            EXPECT_EQ(v, k.nextValue) << k.section;
        }
    }
    // An empty section name counts as found even when the section is required. The empty log then
    // shows two things at once: this call wrote nothing, and neither did the failed searches
    // above, which passed false.
    EXPECT_TRUE(obj.findSection("", true));
    EXPECT_EQ(log.text(), "");

    // The same missing name that returned false above throws 17 once the second argument is true.
    // Two entries are logged before the throw, and the path appears in both.
    EXPECT_TRUE(throwsCode([&] { obj.findSection("[absent]", true); }, 17));
    // The file's place follows the message: the search ended on its last line, 9.
    EXPECT_EQ(log.text(), "error in control file, [absent]; (EOF)not found! (control file " + path.string() +
                              ", line 9)\nsection [absent] is not in control file " + path.string() +
                              ", nor any section header close to it\n");
    // The log file keeps the level as an attribute, while the console text compared above does not
    // show it. Level 0 is the one used for this fatal entry.
    EXPECT_NE(log.file().find("<line level=\"0\""), std::string::npos);
}

TEST(PositionalReading, FindSectionEdgesOfTheFile) {
    CapturedLog log;
    // The last header has no line end; the rest of a long line is no word of its own.
    const std::string text = "[a]\n1\nx" + std::string(2500, ' ') + "[hidden]\n2\n[b]";
    // The line that starts with x is longer than the part of a line the reader keeps, so [hidden]
    // lies beyond the cut. If the remainder were taken as a line of its own, [hidden] would be its
    // first word and would be found by mistake.
    TestComponent obj(log.get(), log.dir.write("c.intern", text).string());
    EXPECT_TRUE(obj.findSection("[a]", false));
    EXPECT_FALSE(obj.findSection("[hidden]", false));
    // The header [b] is present as the last text of the file, but no line follows it. It is
    // therefore reported as not found, like [last_section] in the test above.
    EXPECT_FALSE(obj.findSection("[b]", false));
    // A missing control file finds nothing.
    TestComponent none(log.get(), (log.dir.path() / "missing.intern").string());
    EXPECT_FALSE(none.findSection("[a]", false));
}

TEST(PositionalReading, ReadValue) {
    struct Case {
        const char* text;
        char kind;  // i, d, s
        double number;
        const char* word;
        const char* rest;
    };
    const Case cases[] = {
        {"3   # comment\n", 'i', 3, "", "   # comment\n"},
        {"  \n\n  -12 next\n", 'i', -12, "", " next\n"},  // blank lines skipped
        {"+7\n", 'i', 7, "", "\n"},
        {"3 \t7 x\n", 'i', 3, "", " \t7 x\n"},            // the value is the first word
        {"1e-5 ksat\n", 'd', 1e-5, "", " ksat\n"},
        {"-.25\n", 'd', -0.25, "", "\n"},
        {"2", 'd', 2, "", ""},                            // no line end at the end of the file
        {"out.txt label\n", 's', 0, "out.txt", " label\n"},
    };
    for (const auto& k : cases) {
        CapturedLog log;
        TestComponent obj(log.get(), log.dir.write("c", k.text).string());
        // The start values of -1 differ from the expected numbers, so a read that returned 1
        // without storing anything would still fail the comparison below.
        int i = -1;
        double d = -1;
        std::string s;
        // The type of the second argument picks the overload: int, double or string. The result is
        // 1 in all three cases, the number of values read.
        EXPECT_EQ(k.kind == 'i'   ? obj.readValue(obj.file(), i, "L")
                  : k.kind == 'd' ? obj.readValue(obj.file(), d, "L")
                                  : obj.readValue(obj.file(), s, "L"),
                  1);
        if (k.kind == 'i') {
            EXPECT_EQ(i, k.number) << k.text;
        } else if (k.kind == 'd') {
            EXPECT_DOUBLE_EQ(d, k.number) << k.text;
        } else {
            EXPECT_EQ(s, k.word) << k.text;
        }
        // The scan stops right behind the value and leaves the blanks, the label and the line end
        // in the rest. For "3 \t7 x" the value is 3 and the rest begins with the blank, so the 7
        // is not lost.
        EXPECT_EQ(obj.rest(), k.rest) << k.text;
        EXPECT_EQ(log.text(), "") << k.text;
    }
}

TEST(PositionalReading, ReadValueFailures) {
    struct Case {
        const char* text;
        const char* nextWord;
        int line;  // where the scan stopped
    };
    const Case cases[] = {
        {"abc 5\n", "abc", 1},         // a letter where a number belongs
        {"\n\n  x1\n", "x1", 3},
        {"99999999999\n", "99999999999", 1},  // out of range for an int
        {"-\n", "-", 1},
        // A whole number is a whole word of digits with an optional sign.
        {"3.7 x\n", "3.7", 1},
        {"\n1e3\n", "1e3", 2},
        {"3abc # sub-steps\n", "3abc", 1},
        {"0x10\n", "0x10", 1},
        {"nan\n", "nan", 1},
        {"2,5\n", "2,5", 1},
        {"", "", 1},                   // end of the file
    };
    // The word is judged as a whole before it is accepted. With "3.7 x" a plain integer scan would
    // stop at the point and deliver 3; here the read throws 17 and names 3.7 as the next word.
    for (const auto& k : cases) {
        CapturedLog log;
        const std::string path = log.dir.write("c", k.text).string();
        TestComponent obj(log.get(), path, "snow_model");
        int v = 0;
        EXPECT_TRUE(throwsCode([&] { obj.readValue(obj.file(), v, "snow: method"); }, 17)) << k.text;
        EXPECT_EQ(log.text(), std::string("--> In .\n  Next line in Brimo control file: \n") + k.nextWord +
                                  "\nerror in control file, snow: method; snow_modelnot found! (control file " +
                                  path + ", line " + std::to_string(k.line) + ")\n")
            << k.text;
    }
}

TEST(PositionalReading, RealsAreReadWhole) {
    // A real is a whole finite word of the C locale; the next word is the
    // hint, the line the one of the word.
    for (const char* word : {"0,005", "47,5", "nan", "inf", "-inf", "1e999", "8.5abc", "0x1p3", "1..2"}) {
        CapturedLog log;
        const std::string path = log.dir.write("c", std::string("\n") + word + "   label\n").string();
        TestComponent obj(log.get(), path, "snow_model");
        double v = 0;
        EXPECT_TRUE(throwsCode([&] { obj.readValue(obj.file(), v, "snow: T0"); }, 17)) << word;
        EXPECT_EQ(log.text(), std::string("--> In .\n  Next line in Brimo control file: \n") + word +
                                  "\nerror in control file, snow: T0; snow_modelnot found! (control file " + path +
                                  ", line 2)\n")
            << word;
    }
}

// Unlike readValue, readInRange reports the section, the key, the text as it was written and, in
// many cases, the allowed range. It also tells three faults apart for a count: 2.5 is a number but
// not whole, 3abc is no number, and 101 is whole but above the bound.
TEST(PositionalReading, ReadInRangeNamesTheValueAsWritten) {
    struct Case {
        const char* text;
        char kind;           // i: int, d: double
        const char* range;   // c: a count 1..100, l: a latitude
        const char* message;  // empty: read
        double value;
    };
    const Case cases[] = {
        {"2.5  # sub-steps\n", 'i', "c", "line 1, [s]: steps = 2.5 is not a whole number; allowed: whole number in [1, 100]", 0},
        {"1e3\n", 'i', "c", "steps = 1e3 is not a whole number; allowed: whole number in [1, 100]", 0},
        {"\n3abc\n", 'i', "c", "line 2, [s]: steps = 3abc is not a number", 0},
        {"0x10\n", 'i', "c", "steps = 0x10 is not a number", 0},
        {"nan\n", 'i', "c", "steps = nan is not a finite number", 0},
        {"9223372036854775808\n", 'i', "c", "steps = 9223372036854775808 is out of range", 0},
        {"101\n", 'i', "c", "steps = 101 is out of range; allowed: whole number in [1, 100]", 0},
        {"100 steps\n", 'i', "c", "", 100},  // at the bound
        {"47,5\n", 'd', "l", "[s]: latitude = 47,5 is not a number; allowed: [-90, 90]", 0},
        {"nan\n", 'd', "l", "latitude = nan is not a finite number; allowed: [-90, 90]", 0},
        {"90.5\n", 'd', "l", "latitude = 90.5 is out of range; allowed: [-90, 90]", 0},
        {"-90\tsouth pole\n", 'd', "l", "", -90},
    };
    for (const auto& k : cases) {
        CapturedLog log;
        const std::string path = log.dir.write("c", k.text).string();
        TestComponent obj(log.get(), path);
        int i = 0;
        double d = 0;
        // The two ranges include their ends: 100 is accepted as a count and -90 as a latitude,
        // while 101 and 90.5 are refused. The lower end of a count is 1, as the expected messages
        // show.
        const ValueRange range =
            std::string(k.range) == "c" ? ValueRange::count(100) : ValueRange::between(-90.0, 90.0);
        // The read is wrapped in a lambda so that one call serves both branches: called directly
        // when the row expects a value, and handed to throwsCode when it expects a failure.
        const auto read = [&] {
            if (k.kind == 'i')
                obj.readInRange(obj.file(), i, "label", "[s]", "steps", range);
            else
                obj.readInRange(obj.file(), d, "label", "[s]", "latitude", range);
        };
        if (*k.message == '\0') {
            read();
            EXPECT_EQ(k.kind == 'i' ? i : d, k.value) << k.text;
            EXPECT_EQ(log.text(), "") << k.text;
        } else {
            EXPECT_TRUE(throwsCode(read, 17)) << k.text;
            EXPECT_NE(log.text().find(path), std::string::npos) << k.text;
            EXPECT_NE(log.text().find(k.message), std::string::npos) << log.text();
        }
    }
}

TEST(PositionalReading, LongLinesAndConsecutiveValues) {
    CapturedLog log;
    const std::string text = "5 " + std::string(3000, 'x') + "\n7 b\n8\n";
    TestComponent obj(log.get(), log.dir.write("c", text).string());
    int v = 0;
    obj.readValue(obj.file(), v, "a");
    EXPECT_EQ(v, 5);
    // The kept part of a line is 2400 characters: the digit 5, one blank and 2398 of the 3000 x
    // characters. The remaining x characters are dropped and must not show up as the start of the
    // next value.
    EXPECT_EQ(obj.rest(), " " + std::string(2398, 'x'));
    obj.readValue(obj.file(), v, "b");  // the next line, not the rest of the long one
    EXPECT_EQ(v, 7);
    std::string own;
    // With a fourth argument the rest of the line goes into the string of the caller. The last
    // line holds just the value 8, so the line end is all that remains.
    obj.readValue(obj.file(), v, "c", own);
    EXPECT_EQ(v, 8);
    EXPECT_EQ(own, "\n");
}

TEST(PositionalReading, ReadTwoValues) {
    struct Case {
        const char* text;
        int first;
        double second;
    };
    // The second value may stand behind the first or on the next line. In "1 2.5 label" both come
    // from one line, in "1\n2\n" from two. The two targets may also differ in type, here int and
    // double.
    const Case cases[] = {{"1 2.5 label\n", 1, 2.5}, {"1\n2\n", 1, 2.0}, {"  -3\t4e1\n", -3, 40.0}};
    for (const auto& k : cases) {
        CapturedLog log;
        TestComponent obj(log.get(), log.dir.write("c", k.text).string());
        int a = 0;
        double b = 0;
        EXPECT_EQ(obj.readTwoValues(obj.file(), a, b, "pair"), 2);
        EXPECT_EQ(a, k.first) << k.text;
        EXPECT_DOUBLE_EQ(b, k.second) << k.text;
    }
    CapturedLog log;
    const std::string path = log.dir.write("c", "1 x\n").string();
    TestComponent obj(log.get(), path);
    int a = 0, b = 0;
    EXPECT_TRUE(throwsCode([&] { obj.readTwoValues(obj.file(), a, b, "pair"); }, 17));
    EXPECT_EQ(log.text(), "error in control file, pair; snownot found! (control file " + path + ", line 1)\n");  // no hint entries
}

TEST(ModelObject, ReadAndWriteErrors) {
    CapturedLog log;
    TestComponent obj(log.get());
    EXPECT_TRUE(throwsCode([&] { obj.writeError("out.asc", 3); }, 18));
    EXPECT_TRUE(throwsCode([&] { obj.readError("in.asc", 4); }, 19));
    EXPECT_TRUE(throwsCode([&] { obj.controlFileError("[snow]", "key"); }, 17));
    // This component was built without a control file, so the last entry ends after "not found!"
    // and has no file name and line number, in contrast to the reading tests.
    EXPECT_EQ(log.text(), "write error out.asc ! (3)\nread error in.asc ! (4)\nerror in control file, [snow]; keynot found!\n");
}

TEST(ModelObject, StatisticsAccumulator) {
    TestComponent obj(nullptr);
    obj.resetStatistics(-9999);
    GridStatistics s = obj.getStatistics();
    EXPECT_EQ(s.count, 0.0);
    EXPECT_EQ(s.mean, -9999.0);
    EXPECT_EQ(s.standardDeviation, -9999.0);
    // With no values, mean and standard deviation are given as the nodata value, but minimum and
    // maximum as 0. A caller has to look at count before using the two extremes.
    EXPECT_EQ(s.minimum, 0.0);
    EXPECT_EQ(s.maximum, 0.0);

    // The weight scales count and sum but not the extremes. Three values with weight 0.5 give a
    // count of 1.5, which is not above 2, so no standard deviation is formed although three values
    // were added.
    for (double v : {5.0, 2.0, 9.0}) obj.addToStatistics(v, 0.5);
    s = obj.getStatistics();
    EXPECT_DOUBLE_EQ(s.count, 1.5);
    EXPECT_EQ(s.minimum, 2.0);
    EXPECT_EQ(s.maximum, 9.0);
    EXPECT_DOUBLE_EQ(s.sum, 8.0);  // (5 + 2 + 9) * 0.5
    EXPECT_DOUBLE_EQ(s.mean, 8.0 / 1.5);
    EXPECT_EQ(s.standardDeviation, -9999.0);  // count of 2 or less

    // Weight 1: the sample standard deviation of 2, 5, 9 is sqrt(37/3).
    obj.resetStatistics(-9999);
    // The last two values are at or just above nodata and are left out, so the count stays 3. The
    // sum is 16 and the sum of squares 110, hence (110 - 256/3) / 2 = 37/3 for the variance.
    for (double v : {5.0, 2.0, 9.0, -9998.5, -9999.0}) obj.addToStatistics(v, 1.0);
    s = obj.getStatistics();
    EXPECT_DOUBLE_EQ(s.count, 3.0);
    EXPECT_NEAR(s.standardDeviation, std::sqrt(37.0 / 3.0), 1e-12);

    // Just above nodata + 1 is a value.
    obj.resetStatistics(-9999);
    obj.addToStatistics(-9997.0, 1.0);
    obj.addToStatistics(-9998.5, 1.0);
    s = obj.getStatistics();
    EXPECT_EQ(s.count, 1.0);
    EXPECT_EQ(s.minimum, -9997.0);
    // The maximum is negative here. It would stay 0 if the extremes were compared with the 0 of an
    // empty accumulator and not taken from the first value.
    EXPECT_EQ(s.maximum, -9997.0);

    // Equal values: a variance of 0 is given as it is.
    obj.resetStatistics(-9999);
    for (int i = 0; i < 3; ++i) obj.addToStatistics(4.0, 1.0);
    EXPECT_EQ(obj.getStatistics().standardDeviation, 0.0);
}

TEST(ModelObject, DatesAndInterpolation) {
    struct Case {
        int y, mo, d, h, mi;
        std::int32_t expected;
    };
    // A month counts 31 * 1440 = 44640 minutes and a year twelve of them, 535680. Year 4007 is the
    // last that fits completely into a signed 32-bit number: the end of 4008 would pass
    // 2147483647.
    const Case cases[] = {
        {2000, 1, 1, 0, 0, 1071406080},    // 2000*535680 + 44640 + 1440
        {1999, 12, 31, 23, 59, 1071406079},  // every month has 31 days: one minute earlier
        {4007, 12, 31, 23, 59, 2147051519},
    };
    for (const auto& k : cases) EXPECT_EQ(MinuteIndex(k.y, k.mo, k.d, k.h, k.mi), k.expected) << k.y;
    // The index keeps the order of dates but not the time between them. From 28 February to 1
    // March it advances by four days, because February also has 31 places.
    EXPECT_LT(MinuteIndex(2000, 2, 28, 0, 0), MinuteIndex(2000, 3, 1, 0, 0));

    TestComponent obj(nullptr);
    obj.setEndDate(2000, 1, 1, 0, 0);
    EXPECT_EQ(obj.getEndMinuteIndex(), 1071406080);

    struct Lin {
        double x1, y1, x2, y2, x, expected;
    };
    // The first row has x1 equal to x2, where the slope would divide by zero, and y1 is returned.
    // The last row lies outside the interval and continues the line: through (0, 0) and (1, 1) the
    // value at 2 is 2.
    const Lin lin[] = {{1, 10, 1, 20, 1, 10}, {0, 0, 10, 100, 2.5, 25}, {0, 10, 4, 2, 1, 8}, {0, 0, 1, 1, 2, 2}};
    for (const auto& k : lin) EXPECT_DOUBLE_EQ(modelobject::interpolateLinear(k.x1, k.y1, k.x2, k.y2, k.x), k.expected);
}

TEST(ModelObject, PrefixRelativePath) {
    struct Case {
        const char* directory;
        const char* path;
        const char* expected;
    };
    // A path stays as it is when it begins with a drive letter, colon and either slash, with a
    // double slash of either kind, or with a single "/". Otherwise the directory is put in front
    // without a change.
    const Case cases[] = {
        {"C:\\in\\", "D:\\grid.asc", "D:\\grid.asc"},
        {"C:\\in\\", "c:/grid.asc", "c:/grid.asc"},
        {"C:\\in\\", "\\\\server\\grid.asc", "\\\\server\\grid.asc"},
        {"C:\\in\\", "//server/grid.asc", "//server/grid.asc"},
        {"/data/in/", "/abs/grid.asc", "/abs/grid.asc"},
        {"C:\\in\\", "grid.asc", "C:\\in\\grid.asc"},
        {"/data/in/", "sub/grid.asc", "/data/in/sub/grid.asc"},
        {"/data/in/", "ab:\\grid", "/data/in/ab:\\grid"},  // ":\" not at the second character
        {"/data/in", "grid.asc", "/data/ingrid.asc"},       // no separator is inserted
        {"", "grid.asc", "grid.asc"},
    };
    for (const auto& k : cases) {
        std::string path = k.path;
        prefixRelativePath(k.directory, path);
        EXPECT_EQ(path, k.expected) << k.directory << " + " << k.path;
    }
    // The length shows that nothing is cut: 4 characters of the directory plus 5000 of the path.
    std::string longPath(5000, 'g');
    prefixRelativePath("/in/", longPath);
    EXPECT_EQ(longPath.size(), 5004u);
}

TEST(ModelObject, ModelLog) {
    TemporaryDirectory dir;
    const auto file = dir.file("modell_0.log");
    appendToModelLog(file, "first");
    appendToModelLog(file, "second entry");
    const std::string text = testsupport::readFile(file);
    // Each entry is a ctime stamp "Www Mmm dd hh:mm:ss yyyy", a newline, ": " and the text.
    const auto isStamp = [](const std::string& s) {
        // In this pattern A stands for a capital, a for a small letter, 9 for a digit and # for a
        // digit or a blank, since ctime pads a one-digit day with a blank. Other characters must
        // match exactly.
        const std::string shape = "Aaa Aaa #9 99:99:99 9999";
        if (s.size() != shape.size()) return false;
        for (std::size_t i = 0; i < s.size(); ++i) {
            const char c = s[i], k = shape[i];
            const bool ok = (k == 'A' && c >= 'A' && c <= 'Z') || (k == 'a' && c >= 'a' && c <= 'z') ||
                            (k == '9' && c >= '0' && c <= '9') || (k == '#' && (c == ' ' || (c >= '0' && c <= '9'))) ||
                            (k == c);
            if (!ok) return false;
        }
        return true;
    };
    std::istringstream lines(text);
    std::vector<std::string> got;
    for (std::string l; std::getline(lines, l);) got.push_back(l);
    ASSERT_EQ(got.size(), 4u) << text;
    EXPECT_TRUE(isStamp(got[0])) << got[0];
    EXPECT_EQ(got[1], ": first");
    EXPECT_TRUE(isStamp(got[2])) << got[2];
    EXPECT_EQ(got[3], ": second entry");
    EXPECT_EQ(text.back(), '\n');
    // A file that cannot be opened is skipped.
    EXPECT_NO_THROW(appendToModelLog(dir.path() / "no" / "such" / "dir.log", "x"));

    // The component's own log is "modell_0.log" in the working directory.
    const bool existed = std::filesystem::exists("modell_0.log");
    TestComponent obj(nullptr);
    obj.appendModelLog("model object test entry");
    const std::string own = testsupport::readFile("modell_0.log");
    // The file is opened for appending and may hold entries of earlier runs, so just its end is
    // compared.
    EXPECT_TRUE(own.ends_with(": model object test entry\n")) << own;
    // The file is removed when this test created it. One that was there before is kept, including
    // the entry added above.
    if (!existed) std::filesystem::remove("modell_0.log");
}

TEST(ModelObject, CopyGridWhereDefined) {
    CapturedLog log;
    GridRegistry registry;
    TestComponent obj(log.get());
    obj.setGeometry(3, 4);
    obj.setGridRegistry(&registry);
    OwnedGrid source(nullptr, 1, 3, 1, 4), mask(nullptr, 1, 3, 1, 4), target(nullptr, 1, 3, 1, 4);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) {
            // The value names its own cell, so 12 is row 1, column 2. A copy with exchanged
            // indices would show up at once.
            source[r][c] = 10 * r + c;
            mask[r][c] = (c == 3) ? -9999 : 1;
        }
    const int s = obj.registerGridInFreeEntry("", source.rows(), nullptr, 0, "source", 0, 1, 3);
    const int m = obj.registerGridInFreeEntry("", mask.rows(), nullptr, 0, "mask", 0, 1, 3);
    // There is one pair of first and last column per row, with entry 0 unused because rows count
    // from 1. Row 1 covers columns 2 to 4 and row 3 columns 1 to 2; the pair 0, -1 makes the
    // column loop of row 2 empty.
    const RowColumnRange range{{0, -1}, {2, 4}, {0, -1}, {1, 2}};  // row 2 has no domain cell
    obj.setRange(&range);
    obj.copyGridWhereDefined(s, m, target.rows());
    // A cell is copied when it lies in the range of its row and the mask is defined there. Row 1
    // gives 12 and 14 but skips column 3, where the mask is nodata. Skipped cells keep their 0 and
    // are not set to nodata.
    const double expected[4][5] = {{}, {0, 0, 12, 0, 14}, {0, 0, 0, 0, 0}, {0, 31, 32, 0, 0}};
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) EXPECT_EQ(target[r][c], expected[r][c]) << r << "," << c;
    // Index 7 was not handed out by the registry, so the copy ends with code 33.
    EXPECT_TRUE(throwsCode([&] { obj.copyGridWhereDefined(s, 7, target.rows()); }, 33));
}

TEST(ModelObject, ReleaseModuleLogsTheName) {
    CapturedLog log;
    TestComponent obj(log.get(), "", "unsatzon");
    obj.releaseModule();
    EXPECT_EQ(log.text(), "deleting module unsatzon\n");
    // The same entry is checked in both outputs: as plain text on the console and with its level,
    // here 4, in the log file.
    EXPECT_NE(log.file().find("<line level=\"4\" description= \"deleting module unsatzon\"/>"), std::string::npos);
}
