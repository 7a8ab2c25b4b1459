// Station files, grid lists and regression files.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "support/test_support.h"
#include "meteo/station_data.h"

using testsupport::CapturedLog;
using testsupport::TemporaryDirectory;
using testsupport::throwsCode;

namespace {

// Three stations as in the file description; hourly records from 1 Jan 2001 1:00.
const char* threeStations =
    "any title\n"
    "YY MM DD HH 410 950 780\n"
    "YY MM DD HH 100 250 400\n"
    "YY MM DD HH 300 150 220\n"
    "YY MM DD HH name1 name2 name3\n"
    "2001 1 1 1 -3.2 -7.9 -9999\n"
    "2001 1 1 2 -3.4 -8.1 -5.0\n"
    "2001 1 1 3 1 1 -9999\n"
    "2001 1 1 4 9999 -9998 -9998.5\n"
    "2001 1 1 5 1 2 3\n";

struct Fixture {
    CapturedLog log;
    TemporaryDirectory dir;
    StationFile open(const std::string& content, int additional = 0, double bound = 9998.0) {
        const auto path = dir.write("stations.txt", content);
        StationFile f(*log.get(), path.string(), additional, bound, "temperature");
        f.analyse();
        return f;
    }
};

constexpr std::int32_t farEnd = MinuteIndex(2100, 1, 1, 0, 0);

}  // namespace

TEST(StationFile, HeaderColumns) {
    struct Case {
        const char* line2;
        int additional;
        bool minute;
        int stations;
        double firstElevation;
    } cases[] = {
        {"YY MM DD HH mm 1 2 3 4 5", 0, true, 5, 1.0},
        {"YYYY MM DD HH 1 2 3 4 5", 0, false, 5, 1.0},
        {"YY\tMM\tDD\tHH\tmm\t7\t8", 0, true, 2, 7.0},
        {"YY MM DD HH mmx 7 8", 0, false, 3, 0.0},  // "mmx" is a station title, read as 0
        {"YY MM DD HH extra more 640 720", 2, false, 2, 640.0},
        {"YY MM DD HH mm extra 640 720 \r", 1, true, 2, 640.0},
    };
    for (const Case& c : cases) {
        Fixture fx;
        std::string l2 = c.line2;
        std::string l3 = l2, l4 = l2;
        StationFile f = fx.open(std::string("title\n") + l2 + "\n" + l3 + "\n" + l4 + "\nnames\n", c.additional);
        EXPECT_EQ(f.hasMinuteColumn(), c.minute) << c.line2;
        EXPECT_EQ(f.stationCount(), c.stations) << c.line2;
        EXPECT_EQ(f.elevation()[1], c.firstElevation) << c.line2;
        EXPECT_EQ(f.values()[1], -9999.0);
    }
    Fixture fx;
    StationFile f = fx.open(threeStations);
    EXPECT_EQ(f.elevation(), (std::vector<double>{0, 410, 950, 780}));
    EXPECT_EQ(f.x(), (std::vector<double>{0, 100, 250, 400}));
    EXPECT_EQ(f.y(), (std::vector<double>{0, 300, 150, 220}));
    EXPECT_EQ(StationFile::blockSizeFor(3), 2097152 / 52);
    EXPECT_EQ(StationFile::blockSizeFor(1000000), 1);
}

TEST(StationFile, UnreadableHeadersAreRefused) {
    struct Case {
        const char* content;
        int code;
        const char* message;
    } cases[] = {
        {"title\nYY MM DD HH\nYY MM DD HH\nYY MM DD HH\nnames\n", 49, "no station column"},
        {"title\nYY MM DD HH 1 2\nYY MM DD HH 5\nYY MM DD HH 1 2\nnames\n", 49, "line 3: holds 1 numbers for 2"},
        {"title\nYY MM DD HH 1 2\nYY MM DD HH 5 6\n", 49, "line 4: the header line is missing"},
    };
    for (const Case& c : cases) {
        Fixture fx;
        EXPECT_TRUE(throwsCode([&] { fx.open(c.content); }, c.code)) << c.content;
        EXPECT_NE(fx.log.text().find(c.message), std::string::npos) << fx.log.text();
        EXPECT_NE(fx.log.text().find("stations.txt"), std::string::npos);
    }
    Fixture fx;
    StationFile missing(*fx.log.get(), (fx.dir.path() / "none.txt").string(), 0, 9998.0, "temperature");
    EXPECT_TRUE(throwsCode([&] { missing.analyse(); }, 49));
    EXPECT_NE(fx.log.text().find("error opening " + (fx.dir.path() / "none.txt").string()), std::string::npos);
}

TEST(StationFile, StartDateAndValidity) {
    Fixture fx;
    StationFile f = fx.open(threeStations);
    f.findStartDate({2001, 1, 1, 3, 0});
    EXPECT_EQ(f.date(), (StepDate{2001, 1, 1, 3, 0}));
    EXPECT_EQ(f.values(), (std::vector<double>{0, 1, 1, -9999}));
    EXPECT_EQ(f.allValuesEqual(), 0);  // the first record always goes through the kernels
    EXPECT_NE(fx.log.text().find("looking for starting date  1. 1.2001  3: 0 for temperature in"), std::string::npos);
    // N + 1 and -N - 0.5 are invalid, N and -N valid.
    ASSERT_TRUE(f.nextRecord(farEnd));
    EXPECT_EQ(f.values(), (std::vector<double>{0, -9999, -9998, -9999}));
    EXPECT_EQ(f.allValuesEqual(), 1);  // one valid value
    ASSERT_TRUE(f.nextRecord(farEnd));
    EXPECT_EQ(f.allValuesEqual(), 0);
    EXPECT_FALSE(f.nextRecord(farEnd));  // the file ended after its last record
    EXPECT_FALSE(f.nextRecord(farEnd));

    // With N = 9999 the value -9999 counts.
    Fixture wide;
    StationFile g = wide.open(threeStations, 0, 9999.0);
    g.findStartDate({2001, 1, 1, 1, 0});
    EXPECT_EQ(g.values()[3], -9999.0);
    ASSERT_TRUE(g.nextRecord(farEnd));
    ASSERT_TRUE(g.nextRecord(farEnd));
    EXPECT_EQ(g.values(), (std::vector<double>{0, 1, 1, -9999}));
    EXPECT_EQ(g.allValuesEqual(), 0);
}

TEST(StationFile, MissingStartDate) {
    Fixture fx;
    StationFile f = fx.open(threeStations);
    EXPECT_TRUE(throwsCode([&] { f.findStartDate({2001, 1, 1, 3, 30}); }, 51));  // the minute must match too
    EXPECT_NE(fx.log.text().find("stations.txt dosnt contain date 1.1.2001, 3:30(feof)!"), std::string::npos);
    EXPECT_TRUE(throwsCode([&] { f.findStartDate({2002, 1, 1, 1, 0}); }, 51));
}

TEST(StationFile, YearRulesAndTheEndOfTheData) {
    const std::string header = "t\nYY MM DD HH mm 1\nYY MM DD HH mm 2\nYY MM DD HH mm 3\nnames\n";
    Fixture fx;
    StationFile f = fx.open(header + "95 12 31 23 0 1\n95 12 31 23 30 2\n\n0 3 1 0 0 3\n0 0 0 0\n1996 1 1 0 0 4\n");
    f.findStartDate({1995, 12, 31, 23, 0});
    ASSERT_TRUE(f.nextRecord(farEnd));
    EXPECT_EQ(f.date(), (StepDate{1995, 12, 31, 23, 30}));
    EXPECT_EQ(f.values()[1], 2.0);
    ASSERT_TRUE(f.nextRecord(farEnd));  // blank line skipped; year 0 with a month is 1900
    EXPECT_EQ(f.date(), (StepDate{1900, 3, 1, 0, 0}));
    EXPECT_FALSE(f.nextRecord(farEnd));  // the terminating record

    // The record dated at the end date is the last; an end before the start ends at once.
    Fixture fy;
    StationFile g = fy.open(threeStations);
    g.findStartDate({2001, 1, 1, 1, 0});
    const std::int32_t end = MinuteIndex(2001, 1, 1, 3, 0);
    ASSERT_TRUE(g.nextRecord(end));
    ASSERT_TRUE(g.nextRecord(end));
    EXPECT_EQ(g.date().hour, 3);
    EXPECT_FALSE(g.nextRecord(end));
    g.rewind({2001, 1, 1, 1, 0});
    EXPECT_FALSE(g.nextRecord(MinuteIndex(2000, 1, 1, 0, 0)));
}

TEST(StationFile, SmallBlocksEndingAtTheFileEndAndRewind) {
    Fixture fx;
    const std::string path = fx.dir.write("stations.txt", threeStations).string();
    StationFile f(*fx.log.get(), path, 0, 9998.0, "temperature");
    f.analyse();
    f.setBlockCapacity(2);
    f.findStartDate({2001, 1, 1, 1, 0});
    // Records 2..5 fill two blocks exactly; the third read finds the end of the file.
    std::vector<int> hours;
    for (int pass = 0; pass < 2; ++pass) {
        hours.clear();
        hours.push_back(f.date().hour);
        while (f.nextRecord(farEnd)) hours.push_back(f.date().hour);
        EXPECT_EQ(hours, (std::vector<int>{1, 2, 3, 4, 5})) << "pass " << pass;
        EXPECT_EQ(f.blockCapacity(), 2);
        f.rewind({2001, 1, 1, 1, 0});
        // After the rewind the first step reads the start record anew from the file.
        ASSERT_TRUE(f.nextRecord(farEnd));
        EXPECT_EQ(f.date().hour, 1);
        EXPECT_EQ(f.values()[1], -3.2);
    }
    // Values changed on disk are seen after a rewind.
    std::string changed = threeStations;
    changed.replace(changed.find("-3.2"), 4, "-4.2");
    fx.dir.write("stations.txt", changed);
    f.rewind({2001, 1, 1, 1, 0});
    ASSERT_TRUE(f.nextRecord(farEnd));
    EXPECT_EQ(f.values()[1], -4.2);
}

TEST(StationFile, BadRecordLinesNameFileAndLine) {
    struct Case {
        const char* record;
        const char* message;
    } cases[] = {
        {"2001 1 1 2 1 2\n", "line 7: holds 2 values for 3 stations"},
        {"2001 1 1 2 1 NA 3\n", "line 7: value \"NA\" of station 2 is no number"},
        {"2001 1 x 2 1 2 3\n", "line 7: date word \"x\" is no whole number"},
    };
    for (const Case& c : cases) {
        Fixture fx;
        StationFile f = fx.open(std::string("t\nYY MM DD HH 1 2 3\nYY MM DD HH 1 2 3\nYY MM DD HH 1 2 3\nn\n"
                                            "2001 1 1 1 1 2 3\n") +
                                c.record);
        f.findStartDate({2001, 1, 1, 1, 0});
        EXPECT_TRUE(throwsCode([&] { f.nextRecord(farEnd); }, 49)) << c.record;
        EXPECT_NE(fx.log.text().find(c.message), std::string::npos) << fx.log.text();
    }
}

TEST(StationFile, AdditionalColumnsAndLongLines) {
    Fixture fx;
    std::string header = "t\nYY MM DD HH mm code 1 2\nYY MM DD HH mm code 10 20\nYY MM DD HH mm code 5 6\n";
    header += std::string(30000, 'n') + "\n";  // station names beyond any line buffer
    StationFile f = fx.open(header + "2001 1 1 1 15 A7 4 5 " + std::string(5000, 'c') + "\n2001 1 1 1 30 B 6 7\n", 1);
    f.findStartDate({2001, 1, 1, 1, 15});
    EXPECT_EQ(f.values(), (std::vector<double>{0, 4, 5}));
    ASSERT_TRUE(f.nextRecord(farEnd));
    EXPECT_EQ(f.date(), (StepDate{2001, 1, 1, 1, 30}));
    EXPECT_EQ(f.values(), (std::vector<double>{0, 6, 7}));
}

TEST(GridList, NamesAndGeoreference) {
    Fixture fx;
    StationFile f = fx.open(
        "t\nYY MM DD HH 1000\nYY MM DD HH 255000\nYY MM DD HH -160000\nnames\n"
        "2001 1 1 1 a.asc\n2001 1 1 2 -9999\n2001 1 1 3 c.asc trailing\n");
    EXPECT_EQ(f.elevation()[1], 1000.0);
    EXPECT_EQ(f.x()[1], 255000.0);
    EXPECT_EQ(f.y()[1], -160000.0);
    f.findGridListStartDate({2001, 1, 1, 1, 0});
    EXPECT_EQ(f.gridFileName(), "a.asc");
    ASSERT_TRUE(f.nextGridListRecord(farEnd));
    EXPECT_EQ(f.gridFileName(), "-9999");
    ASSERT_TRUE(f.nextGridListRecord(farEnd));
    EXPECT_EQ(f.gridFileName(), "c.asc");
    EXPECT_EQ(f.date().hour, 3);
    EXPECT_FALSE(f.nextGridListRecord(farEnd));
    f.rewind({2001, 1, 1, 1, 0});
    ASSERT_TRUE(f.nextGridListRecord(farEnd));
    EXPECT_EQ(f.gridFileName(), "a.asc");
    EXPECT_TRUE(throwsCode([&] { f.findGridListStartDate({2001, 1, 1, 9, 0}); }, 51));
    EXPECT_NE(fx.log.text().find("dosnt contain date 1.1.2001, hour 9(feof)!"), std::string::npos);
}

namespace {

void putInt(std::string& out, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>((u >> (8 * b)) & 0xff));
}
void putDouble(std::string& out, double v) {
    std::uint64_t u = 0;
    std::memcpy(&u, &v, sizeof u);
    for (int b = 0; b < 8; ++b) out.push_back(static_cast<char>((u >> (8 * b)) & 0xff));
}
std::string binaryRecord(int y, int m, int d, int h, double base) {
    std::string out;
    putInt(out, y);
    putInt(out, m);
    putInt(out, d);
    putInt(out, h);
    for (int k = 1; k <= 11; ++k) putDouble(out, base + k);
    return out;
}
std::string textRecord(int y, int m, int d, int h, double base) {
    std::string out = std::to_string(y) + " " + std::to_string(m) + " " + std::to_string(d) + " " + std::to_string(h);
    for (int k = 1; k <= 11; ++k) out += " " + std::to_string(base + k);
    return out + " comment\n";
}

}  // namespace

TEST(RegressionFile, TextAndBinaryForms) {
    struct Case {
        const char* what;
        std::string content;
        bool text;
    } cases[] = {
        {"tab header", "jr\tmo dd hh\n" + textRecord(101, 5, 1, 0, 0) + textRecord(101, 5, 1, 1, 100) +
                           textRecord(2001, 5, 1, 2, 200) + textRecord(0, 0, 0, 0, 0),
         true},
        {"blank header", "jr mo\n" + textRecord(2001, 5, 1, 0, 0) + textRecord(2001, 5, 1, 1, 100) +
                             textRecord(2001, 5, 1, 2, 200),
         true},
        {"binary", binaryRecord(101, 5, 1, 0, 0) + binaryRecord(2001, 5, 1, 1, 100) +
                       binaryRecord(2001, 5, 1, 2, 200) + binaryRecord(0, 0, 0, 0, 0),
         false},
    };
    for (const Case& c : cases) {
        Fixture fx;
        const auto path = fx.dir.write("regr.dat", c.content);
        RegressionFile r(*fx.log.get(), path.string(), "precipitation");
        r.setBlockCapacity(2);
        r.findStartDate({2001, 5, 1, 1, 0});
        EXPECT_EQ(r.isText(), c.text) << c.what;
        EXPECT_EQ(r.coefficients().intercepts[1], 101.0) << c.what;
        EXPECT_EQ(r.coefficients().lowerZoneLimit, 103.0);
        EXPECT_EQ(r.coefficients().upperZoneLimit, 106.0);
        EXPECT_EQ(r.coefficients().gradients[3], 108.0);
        EXPECT_EQ(r.coefficients().trendFactorY, 111.0);
        for (int pass = 0; pass < 2; ++pass) {
            ASSERT_TRUE(r.nextRecord(farEnd, true)) << c.what;
            EXPECT_EQ(r.date(), (StepDate{2001, 5, 1, pass == 0 ? 2 : 1, 0}));
            EXPECT_EQ(r.coefficients().intercepts[2], pass == 0 ? 204.0 : 104.0);
            if (pass == 0) {
                EXPECT_FALSE(r.nextRecord(farEnd, true)) << c.what;  // terminating record or end of file
                r.rewind({2001, 5, 1, 1, 0});
            }
        }
        // The end date is inclusive; method 3 leaves the decision to the station file.
        EXPECT_FALSE(r.nextRecord(MinuteIndex(2001, 5, 1, 1, 0), true));
    }
    // Year below 1000 read as 1900 + year.
    Fixture fx;
    const auto path = fx.dir.write("regr.dat", binaryRecord(101, 5, 1, 0, 0) + binaryRecord(101, 5, 1, 1, 0));
    RegressionFile r(*fx.log.get(), path.string(), "precipitation");
    r.findStartDate({2001, 5, 1, 0, 0});
    ASSERT_TRUE(r.nextRecord(MinuteIndex(2001, 5, 1, 0, 0), false));
    EXPECT_EQ(r.date(), (StepDate{2001, 5, 1, 1, 0}));
    EXPECT_TRUE(throwsCode([&] { r.findStartDate({2001, 5, 2, 0, 0}); }, 51));
    EXPECT_NE(fx.log.text().find("EOF reached: " + path.string() + ", date 2.5.2001, 0. h not found!"),
              std::string::npos);
}
