// Station files, grid lists and regression files.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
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

// Each test opens its station files through this fixture, which keeps the captured log and the
// temporary directory alive together. A file handed out by open() goes on logging to this log and
// reads its blocks from the path in this directory, so the fixture has to outlive it.
struct Fixture {
    CapturedLog log;
    TemporaryDirectory dir;
    // Writes the content as stations.txt, parses the header with analyse() and hands the file
    // back. No record is read yet, so a test can still set the time step or block capacity before
    // it looks for the start date. A second call overwrites the first file, since the name is
    // fixed. A header error leaves as an exception from here.
    StationFile open(const std::string& content, int additional = 0, double bound = 9998.0) {
        const auto path = dir.write("stations.txt", content);
        StationFile f(*log.get(), path.string(), additional, bound, "temperature");
        f.analyse();
        return f;
    }
};

// Lies beyond each date in the test data. When nextRecord(farEnd) returns false, the data have
// ended and not the simulated period.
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
        // The same text serves as elevation, x and y line, so the numbers per line agree and only
        // the column detection is under test.
        std::string l3 = l2, l4 = l2;
        StationFile f = fx.open(std::string("title\n") + l2 + "\n" + l3 + "\n" + l4 + "\nnames\n", c.additional);
        EXPECT_EQ(f.hasMinuteColumn(), c.minute) << c.line2;
        EXPECT_EQ(f.stationCount(), c.stations) << c.line2;
        // Stations are numbered from 1. Slot 0 of each vector is a filler, which is why the
        // expected vectors in these tests start with 0.
        EXPECT_EQ(f.elevation()[1], c.firstElevation) << c.line2;
        // Until a record is loaded, a station's value is the missing marker, so a forgotten
        // findStartDate() cannot pass for a measurement of 0.
        EXPECT_EQ(f.values()[1], -9999.0);
    }
    Fixture fx;
    StationFile f = fx.open(threeStations);
    EXPECT_EQ(f.elevation(), (std::vector<double>{0, 410, 950, 780}));
    EXPECT_EQ(f.x(), (std::vector<double>{0, 100, 250, 400}));
    EXPECT_EQ(f.y(), (std::vector<double>{0, 300, 150, 220}));
    // The block shrinks as stations are added. For three stations the integer division gives 40329
    // records.
    EXPECT_EQ(StationFile::blockSizeFor(3), 2097152 / 52);
    // With a million stations the size stops at 1. A block of 0 records could never deliver
    // anything.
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
        // Line 2 counts the stations: one elevation short would drop the last station.
        {"title\nYY MM DD HH 1 2 3 4\nYY MM DD HH 1 2 3 4 5\nYY MM DD HH 1 2 3 4 5\nnames\n", 49,
         "stations.txt, line 3: holds 5 numbers, but line 2 holds 4 elevations"},
        {"title\nYY MM DD HH 1 2\nYY MM DD HH 5 6\nYY MM DD HH 1 2 3\nnames\n", 49,
         "line 4: holds 3 numbers, but line 2 holds 2 elevations"},
        // A station stands on the earth's surface; its coordinates are finite.
        {"title\nYY MM DD HH 1e308 2\nYY MM DD HH 5 6\nYY MM DD HH 1 2\nnames\n", 49,
         "stations.txt, line 2, station 1: elevation = 1e+308 is out of range; allowed: [-1000, 9000]"},
        {"title\nYY MM DD HH 1 -1200\nYY MM DD HH 5 6\nYY MM DD HH 1 2\nnames\n", 49,
         "line 2, station 2: elevation = -1200 is out of range"},
        {"title\nYY MM DD HH 1 2\nYY MM DD HH 5 nan\nYY MM DD HH 1 2\nnames\n", 49,
         "line 3, station 2: x = nan is not a finite number"},
        {"title\nYY MM DD HH 1 2\nYY MM DD HH 5 6\nYY MM DD HH 1e999 2\nnames\n", 49,
         "line 4, station 1: y = 1e999 is not a finite number"},
        // A header number is read whole and named as written, not by its leading digits.
        {"title\nYY MM DD HH 1127,5 2\nYY MM DD HH 5 6\nYY MM DD HH 1 2\nnames\n", 49,
         "line 2, station 1: elevation = 1127,5 is not a number; allowed: [-1000, 9000]"},
        {"title\nYY MM DD HH 1 0x400\nYY MM DD HH 5 6\nYY MM DD HH 1 2\nnames\n", 49,
         "line 2, station 2: elevation = 0x400 is not a number"},
        {"title\nYY MM DD HH 1 2\nYY MM DD HH 5abc 6\nYY MM DD HH 1 2\nnames\n", 49,
         "line 3, station 1: x = 5abc is not a number"},
    };
    for (const Case& c : cases) {
        // A fresh fixture for each case keeps the messages of earlier cases out of the log that is
        // searched.
        Fixture fx;
        // The exception comes out of analyse() inside open(), so no StationFile is returned. The
        // log belongs to the fixture and can still be examined.
        EXPECT_TRUE(throwsCode([&] { fx.open(c.content); }, c.code)) << c.content;
        EXPECT_NE(fx.log.text().find(c.message), std::string::npos) << fx.log.text();
        EXPECT_NE(fx.log.text().find("stations.txt"), std::string::npos);
    }
    Fixture fx;
    // Constructing a StationFile for a path that does not exist succeeds. The file is first opened
    // in analyse(), which is where the failure shows.
    StationFile missing(*fx.log.get(), (fx.dir.path() / "none.txt").string(), 0, 9998.0, "temperature");
    EXPECT_TRUE(throwsCode([&] { missing.analyse(); }, 49));
    EXPECT_NE(fx.log.text().find("error opening " + (fx.dir.path() / "none.txt").string()), std::string::npos);
}

// A file whose method never reads the stations' elevations may hold any
// finite number there (-9999 for one not known); nan stays refused.  A
// reader that uses them after all (the precipitation correction at the
// stations) holds them to the earth's surface.
TEST(StationFile, ElevationsUnusedNeedOnlyBeFinite) {
    Fixture fx;
    const std::string path =
        fx.dir.write("unused.txt", "t\nYY MM DD HH -9999 12000\nYY MM DD HH 0 1\nYY MM DD HH 0 1\nnames\n").string();
    StationFile unused(*fx.log.get(), path, 0, 9998.0, "temperature");
    // Has to come before analyse(), because that is where elevations are held to the range -1000
    // to 9000. Called later, it could not stop -9999 and 12000 from being refused.
    unused.setElevationsUnused();
    unused.analyse();
    EXPECT_EQ(unused.elevation(), (std::vector<double>{0, -9999, 12000}));
    // Makes up for the check that analyse() left out, with the same code and wording. Line and
    // station can still be named although the header was parsed long before. Both elevations are
    // out of range here, and the message expected is the one for station 1.
    EXPECT_TRUE(throwsCode([&] { unused.requireElevationsOnTheSurface(); }, 49));
    EXPECT_NE(fx.log.text().find("unused.txt, line 2, station 1: elevation = -9999 is out of range; allowed: "
                                 "[-1000, 9000]"),
              std::string::npos)
        << fx.log.text();
    // Overwrites the file under the same path, so the next StationFile meets nan. Dropping the
    // range check does not drop the check for a finite number.
    fx.dir.write("unused.txt", "t\nYY MM DD HH nan 12\nYY MM DD HH 0 1\nYY MM DD HH 0 1\nnames\n");
    StationFile broken(*fx.log.get(), path, 0, 9998.0, "temperature");
    broken.setElevationsUnused();
    EXPECT_TRUE(throwsCode([&] { broken.analyse(); }, 49));
    EXPECT_NE(fx.log.text().find("line 2, station 1: elevation = nan is not a finite number"),
              std::string::npos)
        << fx.log.text();
}

// The bounds of the earth's surface are elevations a station may have.
TEST(StationFile, ElevationsAtTheBoundsAreStations) {
    Fixture fx;
    // Both ends of the range are inclusive: -1000 and 9000 themselves are accepted.
    StationFile f = fx.open("t\nYY MM DD HH -1000 9000\nYY MM DD HH 0 1\nYY MM DD HH 0 1\nnames\n");
    EXPECT_EQ(f.elevation(), (std::vector<double>{0, -1000, 9000}));
    // A grid list's header holds the pixel size of its images, not elevations.
    const auto path = fx.dir.write("list.txt", "grids\nYY MM DD HH 25000\nYY MM DD HH 255000\nYY MM DD HH -160000\n");
    StationFile list(*fx.log.get(), path.string(), 0, 9998.0, "temperature");
    list.setGridList();
    list.analyse();
    EXPECT_EQ(list.elevation()[1], 25000.0);
}

TEST(StationFile, StartDateAndValidity) {
    Fixture fx;
    StationFile f = fx.open(threeStations);
    // Skips the records of 1:00 and 2:00 and makes the one of 3:00 the current record. Date and
    // values are available at once, without a call of nextRecord().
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
    // Asking again after the end gives false again, so a caller may repeat the call without an
    // error.
    EXPECT_FALSE(f.nextRecord(farEnd));

    // With N = 9999 the value -9999 counts.
    Fixture wide;
    // The same data with a bound of 9999: now -9999 lies on the edge of the valid range and is an
    // ordinary value.
    StationFile g = wide.open(threeStations, 0, 9999.0);
    g.findStartDate({2001, 1, 1, 1, 0});
    EXPECT_EQ(g.values()[3], -9999.0);
    ASSERT_TRUE(g.nextRecord(farEnd));
    ASSERT_TRUE(g.nextRecord(farEnd));
    EXPECT_EQ(g.values(), (std::vector<double>{0, 1, 1, -9999}));
    // This is the third record delivered, so the exception for the first record does not apply.
    // The result is 0 because -9999 counts as a valid value that differs from the two ones.
    EXPECT_EQ(g.allValuesEqual(), 0);
}

TEST(StationFile, MissingStartDate) {
    Fixture fx;
    StationFile f = fx.open(threeStations);
    // The file has a record for 3:00 but none for 3:30. The search runs on to the end of the file
    // and ends with code 51; it does not settle for the nearest record.
    EXPECT_TRUE(throwsCode([&] { f.findStartDate({2001, 1, 1, 3, 30}); }, 51));  // the minute must match too
    EXPECT_NE(fx.log.text().find("stations.txt dosnt contain date 1.1.2001, 3:30(feof)!"), std::string::npos);
    // A failed search can be followed by another one on the same object, which again ends with 51.
    EXPECT_TRUE(throwsCode([&] { f.findStartDate({2002, 1, 1, 1, 0}); }, 51));
}

// Covers the reading of short years, the record that ends the data early, and the end date given
// by the caller.
TEST(StationFile, YearRulesAndTheEndOfTheData) {
    const std::string header = "t\nYY MM DD HH mm 1\nYY MM DD HH mm 2\nYY MM DD HH mm 3\nnames\n";
    Fixture fx;
    // The years 95 and 96 stand for 1995 and 1996. The line "0 0 0 0" has neither a minute nor a
    // value, yet it ends the data and is not reported as too short. The record of 0:30 after it is
    // never delivered.
    StationFile f = fx.open(header + "95 12 31 23 0 1\n95 12 31 23 30 2\n\n96 1 1 0 0 3\n0 0 0 0\n1996 1 1 0 30 4\n");
    f.findStartDate({1995, 12, 31, 23, 0});
    ASSERT_TRUE(f.nextRecord(farEnd));
    EXPECT_EQ(f.date(), (StepDate{1995, 12, 31, 23, 30}));
    EXPECT_EQ(f.values()[1], 2.0);
    ASSERT_TRUE(f.nextRecord(farEnd));  // blank line skipped
    EXPECT_EQ(f.date(), (StepDate{1996, 1, 1, 0, 0}));
    EXPECT_FALSE(f.nextRecord(farEnd));  // the terminating record
    // Year 0 with a month is 1900 (28 February 1900 is the end of that month).
    Fixture fz;
    // Year 0 ends the data only when the month is 0 as well. Here month 2 and month 3 make these
    // ordinary records of 1900, which was no leap year, so 1 March follows 28 February directly.
    StationFile z = fz.open(header + "0 2 28 23 30 1\n0 3 1 0 0 2\n");
    z.findStartDate({1900, 2, 28, 23, 30});
    ASSERT_TRUE(z.nextRecord(farEnd));
    EXPECT_EQ(z.date(), (StepDate{1900, 3, 1, 0, 0}));

    // The record dated at the end date is the last; an end before the start ends at once.
    Fixture fy;
    StationFile g = fy.open(threeStations);
    g.findStartDate({2001, 1, 1, 1, 0});
    // The end date is inclusive: starting at 1:00, the records of 2:00 and 3:00 are delivered and
    // the one of 4:00 is not, although the file holds it.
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
    // Two records per block make the block boundaries fall inside this short file. With the
    // default size the whole file would fit into one block and no refill would be tested.
    f.setBlockCapacity(2);
    f.findStartDate({2001, 1, 1, 1, 0});
    // Records 2..5 fill two blocks exactly; the third read finds the end of the file.
    std::vector<int> hours;
    for (int pass = 0; pass < 2; ++pass) {
        hours.clear();
        // The first record is already current when the loop starts, from findStartDate() in the
        // first pass and from the nextRecord() after the rewind in the second. It is therefore
        // noted before the loop, which adds hours 2 to 5.
        hours.push_back(f.date().hour);
        while (f.nextRecord(farEnd)) hours.push_back(f.date().hour);
        EXPECT_EQ(hours, (std::vector<int>{1, 2, 3, 4, 5})) << "pass " << pass;
        EXPECT_EQ(f.blockCapacity(), 2);
        // rewind() also lifts the end state reached by the loop. Unlike findStartDate(), it does
        // not deliver the start record itself: the next nextRecord() does.
        f.rewind({2001, 1, 1, 1, 0});
        // After the rewind the first step reads the start record anew from the file.
        ASSERT_TRUE(f.nextRecord(farEnd));
        EXPECT_EQ(f.date().hour, 1);
        EXPECT_EQ(f.values()[1], -3.2);
    }
    // Values changed on disk are seen after a rewind.
    std::string changed = threeStations;
    // The replacement is as long as the original, so the lines after it keep their positions in
    // the file. Only the value differs, and it can only be seen if the file is read anew.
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

// Precipitation is never negative; a value outside -N..N stays the marker
// of a missing value.
TEST(StationFile, NegativePrecipitationIsRefusedButItsMarkerStays) {
    Fixture fx;
    const auto path = fx.dir.write("precipitation.dat", "t\nYY MM DD HH 1 2 3\nYY MM DD HH 1 2 3\nYY MM DD HH 1 2 3\n"
                                                        "n\n2001 1 1 1 0 -9999 2.5\n2001 1 1 2 0 -0.1 3\n");
    StationFile f(*fx.log.get(), path.string(), 0, 998.0, "precipitation");
    // Sets 0 as the lowest permitted value, so that negative precipitation is refused. The limit
    // applies only to values that count as present, those within -N to N.
    f.setLowestValue(0.0);
    f.analyse();
    f.findStartDate({2001, 1, 1, 1, 0});
    // With N = 998 the value -9999 is missing and becomes -999, while the bound 9998 in the tests
    // above gave -9999. Code that looks for missing values cannot assume one fixed marker for all
    // files.
    EXPECT_EQ(f.values(), (std::vector<double>{0, 0, -999, 2.5}));
    // -0.1 lies inside -998 to 998, so it cannot pass for a missing value. It is below the lowest
    // value 0 and ends the run.
    EXPECT_TRUE(throwsCode([&] { f.nextRecord(farEnd); }, 49));
    EXPECT_NE(fx.log.text().find("precipitation.dat, line 7, station 2: precipitation = -0.1 is out of range; "
                                 "allowed: [0, inf) (a missing value is marked by a value outside [-998, 998])"),
              std::string::npos)
        << fx.log.text();
}

// One additional column follows the minute column and holds text such as "A7", which has to be
// skipped and not read as a number. Words after the last station value are ignored, however long.
TEST(StationFile, AdditionalColumnsAndLongLines) {
    Fixture fx;
    std::string header = "t\nYY MM DD HH mm code 1 2\nYY MM DD HH mm code 10 20\nYY MM DD HH mm code 5 6\n";
    header += std::string(30000, 'n') + "\n";  // station names beyond any line buffer
    // The word of 5000 letters ends the first record line. The second record only comes out right
    // if the rest of that line is consumed and not taken for a new record.
    StationFile f = fx.open(header + "2001 1 1 1 15 A7 4 5 " + std::string(5000, 'c') + "\n2001 1 1 1 30 B 6 7\n", 1);
    f.findStartDate({2001, 1, 1, 1, 15});
    EXPECT_EQ(f.values(), (std::vector<double>{0, 4, 5}));
    ASSERT_TRUE(f.nextRecord(farEnd));
    EXPECT_EQ(f.date(), (StepDate{2001, 1, 1, 1, 30}));
    EXPECT_EQ(f.values(), (std::vector<double>{0, 6, 7}));
}

namespace {

// One-station records "year month day hour value" of the given dates.
std::string records(std::initializer_list<StepDate> dates) {
    std::string text;
    // Counts up with each record, so the records carry different values whatever their dates are.
    int value = 0;
    for (const StepDate& d : dates)
        text += std::to_string(d.year) + " " + std::to_string(d.month) + " " + std::to_string(d.day) + " " +
                std::to_string(d.hour) + " " + std::to_string(++value) + "\n";
    return text;
}
const char* oneStation = "t\nYY MM DD HH 500\nYY MM DD HH 0\nYY MM DD HH 0\nnames\n";  // records from line 6

// Hourly records of 1 January 2001 at the given hours.
std::string hours(const std::vector<int>& list) {
    // The hour also serves as the value. Hour 24 may be given, and repeated or descending hours
    // are written as they come, which the tests of the date order need.
    std::string text;
    for (int h : list) text += "2001 1 1 " + std::to_string(h) + " " + std::to_string(h) + "\n";
    return text;
}

}  // namespace

TEST(StationFile, EveryGapGivesOneWarning) {
    struct Case {
        const char* what;
        std::string records;
        int timeStep;  // of the run, minutes; 0 takes it from the file
        // Counts the station file entries of level 2, so both a missing and a surplus warning fail
        // the case.
        int warnings;
        std::vector<std::string> texts;
    } cases[] = {
        {"hours 10 to 12 missing", hours({1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 14, 15}), 60, 1,
         {"stations.txt, line 15: gap in the data: the record dated 1.1.2001 13:00 h "
                                    "follows the record of line 14 dated 1.1.2001 9:00 h; the time step is 60 "
                                    "minutes, 3 record(s) missing"}},
        {"the same with the step of the file", hours({1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 14, 15}), 0, 1,
         {"line 15: gap in the data", "the time step is 60 minutes, 3 record(s) missing"}},
        {"two gaps", hours({1, 2, 4, 5, 8, 9}), 60, 2,
         {"line 8: gap in the data: the record dated 1.1.2001 4:00 h follows the record of line 7 dated 1.1.2001 "
          "2:00 h",
          "line 10: gap in the data: the record dated 1.1.2001 8:00 h follows the record of line 9 dated 1.1.2001 "
          "5:00 h; the time step is 60 minutes, 2 record(s) missing"}},
        {"hour 24 is the next day's 0:00", hours({22, 23, 24}) + "2001 1 2 1 1\n", 60, 0, {}},
        {"days over 29 February of a leap year",
         records({{2000, 2, 27, 24}, {2000, 2, 28, 24}, {2000, 2, 29, 24}, {2000, 3, 1, 24}, {2000, 3, 4, 24}}), 1440,
         1, {"line 10: gap in the data: the record dated 4.3.2000 24:00 h follows the record of line 9 dated 1.3.2000 "
             "24:00 h; the time step is 1440 minutes, 2 record(s) missing"}},
        {"days over 28 February", records({{2001, 2, 27, 12}, {2001, 2, 28, 12}, {2001, 3, 1, 12}}), 0, 0, {}},
        {"months on their first day",
         records({{2001, 1, 1, 0}, {2001, 2, 1, 0}, {2001, 3, 1, 0}, {2001, 5, 1, 0}, {2001, 6, 1, 0}}), 0, 1,
         {"line 9: gap in the data: the record dated 1.5.2001 0:00 h follows the record of line 8 dated 1.3.2001 "
          "0:00 h; the time step is 1 month(s)"}},
        {"months with a step of the run of 30 days",
         records({{2001, 1, 1, 0}, {2001, 2, 1, 0}, {2001, 3, 1, 0}, {2001, 4, 1, 0}, {2001, 6, 1, 0}}), 43200, 1,
         {"line 10: gap in the data: the record dated 1.6.2001 0:00 h follows the record of line 9 dated 1.4.2001 "
          "0:00 h; the time step is 1 month(s)"}},
        {"months on their last day",
         records({{2001, 1, 31, 24}, {2001, 2, 28, 24}, {2001, 3, 31, 24}, {2001, 4, 30, 24}, {2001, 6, 30, 24}}), 0,
         1, {"line 10: gap in the data: the record dated 30.6.2001 24:00 h follows the record of line 9"}},
    };
    for (const Case& c : cases) {
        Fixture fx;
        StationFile f = fx.open(oneStation + c.records);
        // Set before the first record is read, as the distance between records is judged while
        // they are read. The 43200 minutes of one case are 30 days, and that file is still treated
        // as monthly.
        f.setTimeStep(c.timeStep);
        // The start date is taken from the first line of the case itself, so cases may begin at
        // any date. The records have no minute column, hence minute 0.
        const std::string first = c.records.substr(0, c.records.find('\n'));
        int y = 0, m = 0, d = 0, h = 0;
        ASSERT_EQ(std::sscanf(first.c_str(), "%d %d %d %d", &y, &m, &d, &h), 4);
        f.findStartDate({y, m, d, h, 0});
        // Every record is still read: the run goes on after a gap.
        int read = 1;
        while (f.nextRecord(farEnd)) ++read;
        EXPECT_EQ(read, static_cast<int>(testsupport::countOf(c.records, "\n"))) << c.what;
        // The level is only visible in the log file's tagged form, so the warnings are counted
        // there, while the wording is looked up in the plain text.
        EXPECT_EQ(testsupport::countOf(fx.log.file(), "<line level=\"2\" description= \"station file "),
                  static_cast<std::size_t>(c.warnings))
            << c.what << "\n" << fx.log.file();
        for (const std::string& text : c.texts)
            EXPECT_NE(fx.log.text().find(text), std::string::npos) << c.what << ": " << text << "\n" << fx.log.text();
    }
}

// Dates have to increase by at least one time step. A repeated date, a step back, or 30 minutes in
// a run of 60 ends with code 52, unlike a gap, which is only a warning. Two entries are expected:
// a general one giving both dates, then one naming the file and the lines.
TEST(StationFile, DatesThatRepeatOrGoBackEndWith52) {
    struct Case {
        const char* what;
        std::string content;
        int timeStep;
        int blockCapacity;
        // This entry writes the minute without a leading zero, "2:0 h", whereas the entry with the
        // line numbers writes "2:00 h". The two forms cannot share one string.
        std::string firstDate;   // of the specified entry: the current record
        std::string secondDate;  // the record read
        std::string entry;       // the entry that follows it
    } cases[] = {
        {"a repeated hour", oneStation + hours({1, 2, 2, 3}), 60, 100, "1.1.2001 2:0 h", "1.1.2001 2:0 h",
         "stations.txt, line 8: the record dated 1.1.2001 2:00 h repeats the date of the record of line 7 dated "
         "1.1.2001 2:00 h"},
        {"an hour back", oneStation + hours({1, 2, 3, 2}), 60, 100, "1.1.2001 3:0 h", "1.1.2001 2:0 h",
         "stations.txt, line 9: the record dated 1.1.2001 2:00 h goes back before the record of line 8 dated "
         "1.1.2001 3:00 h"},
        {"a year back across blocks", oneStation + hours({1, 2}) + "2000 1 1 3 3\n", 60, 1, "1.1.2001 2:0 h",
         "1.1.2000 3:0 h",
         "line 8: the record dated 1.1.2000 3:00 h goes back before the record of line 7 dated 1.1.2001 2:00 h"},
        {"a repeated hour with the step of the file", oneStation + hours({1, 2, 3, 3}), 0, 100, "1.1.2001 3:0 h",
         "1.1.2001 3:0 h", "line 9: the record dated 1.1.2001 3:00 h repeats the date of the record of line 8"},
        {"half an hour in hourly steps",
         "t\nYY MM DD HH mm 500\nYY MM DD HH mm 0\nYY MM DD HH mm 0\nnames\n2001 1 1 1 0 1\n2001 1 1 1 30 2\n", 60,
         100, "1.1.2001 1:0 h", "1.1.2001 1:30 h",
         "line 7: the record dated 1.1.2001 1:30 h follows the record of line 6 dated 1.1.2001 1:00 h after 30 "
         "minutes, less than the time step of 60 minutes"},
    };
    for (const Case& c : cases) {
        Fixture fx;
        StationFile f = fx.open(c.content);
        f.setTimeStep(c.timeStep);
        // With a capacity of 1 the two records compared lie in different blocks. The date and line
        // number of the previous record must therefore survive the refill.
        f.setBlockCapacity(c.blockCapacity);
        f.findStartDate({2001, 1, 1, 1, 0});
        EXPECT_TRUE(throwsCode(
            [&] {
                // The loop body is empty: the records before the faulty one are read without
                // complaint, and the exception ends the loop.
                while (f.nextRecord(farEnd)) {
                }
            },
            52))
            << c.what;
        const std::string log = fx.log.text();
        const std::size_t specified = log.find(std::string(77, '-') + "\nerror in date columns of temperature"
                                               "\n\nfirst Meteo data set (this is the set from which data is get:\n" +
                                               c.firstDate + "\n\nbut in temperature:\n" + c.secondDate + "\n\n");
        const std::size_t entry = log.find(c.entry);
        EXPECT_NE(specified, std::string::npos) << c.what << "\n" << log;
        EXPECT_NE(entry, std::string::npos) << c.what << "\n" << log;
        // The general entry has to come first, since the second one explains it.
        EXPECT_LT(specified, entry) << c.what;
        // Both are entries of the fatal level.
        EXPECT_NE(fx.log.file().find("<line level=\"0\" description= \"station file "), std::string::npos) << c.what;
    }
    // A grid list is held to the same order.
    Fixture fx;
    StationFile list = fx.open("t\nYY MM DD HH 1000\nYY MM DD HH 0\nYY MM DD HH 0\nnames\n"
                               "2001 1 1 1 a.asc\n2001 1 1 2 b.asc\n2001 1 1 2 c.asc\n");
    list.setTimeStep(60);
    // A grid list has file names where a station file has values, so it is read with its own pair
    // of methods. They apply the same check of the dates.
    list.findGridListStartDate({2001, 1, 1, 1, 0});
    ASSERT_TRUE(list.nextGridListRecord(farEnd));
    EXPECT_TRUE(throwsCode([&] { list.nextGridListRecord(farEnd); }, 52));
    EXPECT_NE(fx.log.text().find("line 8: the record dated 1.1.2001 2:00 h repeats the date of the record of line 7"),
              std::string::npos)
        << fx.log.text();
}

// Two records that changed places are named in their own file when the
// first of them is met, before the dates of other inputs are compared with
// it; a gap without a record that goes back stays a warning.
TEST(StationFile, SwappedRecordsAreNamedWhereTheyStand) {
    const std::string entry = "stations.txt, line 8: the records are out of order: the record dated 1.1.2001 4:00 h "
                              "comes before the record of line 9 dated 1.1.2001 3:00 h (the record before them is "
                              "the record of line 7 dated 1.1.2001 2:00 h)";
    // The record that belongs in the gap stands right after it or further
    // down; it waits in the block, in the file when the block ends, or
    // partly in each.
    struct Order {
        std::vector<int> hours;
        const char* displaced;  // where the record of hour 3 stands
    };
    for (const Order& order : {Order{{1, 2, 4, 3, 5}, "line 9 dated 1.1.2001 3:00 h"},
                               Order{{1, 2, 4, 5, 3}, "line 10 dated 1.1.2001 3:00 h"},
                               Order{{1, 2, 4, 5, 6, 7, 3, 8}, "line 12 dated 1.1.2001 3:00 h"}})
        for (const int capacity : {100, 1, 2}) {
            Fixture fx;
            StationFile f = fx.open(oneStation + hours(order.hours));
            f.setTimeStep(60);
            f.setBlockCapacity(capacity);
            f.findStartDate({2001, 1, 1, 1, 0});
            ASSERT_TRUE(f.nextRecord(farEnd));
            // The step from 2:00 to 4:00 looks like a gap at first. The reader looks ahead, finds
            // the record of 3:00 that fits into it, and stops with 52 before the record of 4:00 is
            // used.
            EXPECT_TRUE(throwsCode([&] { f.nextRecord(farEnd); }, 52)) << capacity;
            EXPECT_NE(fx.log.text().find("stations.txt, line 8: the records are out of order: the record dated "
                                         "1.1.2001 4:00 h comes before the record of " +
                                         std::string(order.displaced)),
                      std::string::npos)
                << capacity << "\n" << fx.log.text();
            // The look-ahead has to be finished before a gap is reported. Otherwise the log would
            // claim a missing record that is in fact in the file.
            EXPECT_EQ(fx.log.text().find("gap in the data"), std::string::npos) << fx.log.text();
            EXPECT_EQ(testsupport::countOf(fx.log.file(), "<line level=\"0\""), 1u) << fx.log.file();
        }
    // A grid list is read on from its open file, which stays where it was.
    Fixture fx;
    StationFile list = fx.open("t\nYY MM DD HH 1000\nYY MM DD HH 0\nYY MM DD HH 0\nnames\n"
                               "2001 1 1 1 a.asc\n2001 1 1 2 b.asc\n2001 1 1 4 d.asc\n2001 1 1 3 c.asc\n");
    list.setTimeStep(60);
    list.findGridListStartDate({2001, 1, 1, 1, 0});
    ASSERT_TRUE(list.nextGridListRecord(farEnd));
    EXPECT_TRUE(throwsCode([&] { list.nextGridListRecord(farEnd); }, 52));
    EXPECT_NE(fx.log.text().find(entry), std::string::npos) << fx.log.text();
    Fixture further;
    // Here hour 5 stands between the misplaced record and the one that belongs before it, so
    // looking only at the next line would not be enough.
    StationFile moved = further.open("t\nYY MM DD HH 1000\nYY MM DD HH 0\nYY MM DD HH 0\nnames\n"
                                     "2001 1 1 1 a.asc\n2001 1 1 2 b.asc\n2001 1 1 4 d.asc\n2001 1 1 5 e.asc\n"
                                     "2001 1 1 3 c.asc\n");
    moved.setTimeStep(60);
    moved.findGridListStartDate({2001, 1, 1, 1, 0});
    ASSERT_TRUE(moved.nextGridListRecord(farEnd));
    EXPECT_TRUE(throwsCode([&] { moved.nextGridListRecord(farEnd); }, 52));
    EXPECT_NE(further.log.text().find("the record dated 1.1.2001 4:00 h comes before the record of line 10 dated "
                                      "1.1.2001 3:00 h"),
              std::string::npos)
        << further.log.text();
    // A real gap before a later record: a warning, and the record after it is read.
    Fixture gap;
    StationFile g = gap.open("t\nYY MM DD HH 1000\nYY MM DD HH 0\nYY MM DD HH 0\nnames\n"
                             "2001 1 1 1 a.asc\n2001 1 1 2 b.asc\n2001 1 1 4 d.asc\n2001 1 1 5 e.asc\n");
    g.setTimeStep(60);
    g.findGridListStartDate({2001, 1, 1, 1, 0});
    ASSERT_TRUE(g.nextGridListRecord(farEnd));
    // Delivers the record of 4:00 with a warning. The search for an earlier record runs over the
    // line of 5:00 and finds nothing.
    ASSERT_TRUE(g.nextGridListRecord(farEnd));
    ASSERT_TRUE(g.nextGridListRecord(farEnd));
    // The line passed over by the search must still be there for the next read. If the look-ahead
    // did not restore the position in the file, "e.asc" would be lost.
    EXPECT_EQ(g.gridFileName(), "e.asc");
    EXPECT_EQ(testsupport::countOf(gap.log.text(), "gap in the data"), 1u) << gap.log.text();
}

// Each failure to open has to give the system's reason and the full path, for station files and
// regression files alike, with code 49.
TEST(StationFile, OpenFailuresTellTheReasonAndThePath) {
    Fixture fx;
    StationFile missing(*fx.log.get(), (fx.dir.path() / "none.dat").string(), 0, 9998.0, "temperature");
    EXPECT_TRUE(throwsCode([&] { missing.analyse(); }, 49));
    const std::string path = (fx.dir.path() / "none.dat").string();
    EXPECT_NE(fx.log.text().find("error opening " + path + " (No such file or directory: " + path + ")"),
              std::string::npos)
        << fx.log.text();
    // A file that goes away between two block reads.
    StationFile f = fx.open(oneStation + hours({1, 2, 3}));
    f.setBlockCapacity(1);
    f.findStartDate({2001, 1, 1, 1, 0});
    // The file is removed after the start record has been read. The error shows that the next
    // block is read by opening the path again and not through a handle kept open, through which a
    // removed file could still be read on Linux.
    std::filesystem::remove(fx.dir.file("stations.txt"));
    EXPECT_TRUE(throwsCode([&] { f.nextRecord(farEnd); }, 49));
    const std::string gone = fx.dir.file("stations.txt").string();
    EXPECT_NE(fx.log.text().find("error opening file " + gone + " (No such file or directory: " + gone + ")"),
              std::string::npos)
        << fx.log.text();
    // A regression file has no separate header step: it is opened in findStartDate(), so its open
    // failures appear there.
    RegressionFile regression(*fx.log.get(), path, "temperature");
    EXPECT_TRUE(throwsCode([&] { regression.findStartDate({2001, 1, 1, 1, 0}); }, 49));
    // Both failures are in the same log, one from the station file and one from the regression
    // file. The removed stations.txt has another path and is not counted.
    EXPECT_EQ(testsupport::countOf(fx.log.text(), "(No such file or directory: " + path + ")"), 2u);
    // A directory opens but holds no lines: it is named as a directory.
    const std::string folder = fx.dir.path().string();
    StationFile directory(*fx.log.get(), folder, 0, 9998.0, "temperature");
    EXPECT_TRUE(throwsCode([&] { directory.analyse(); }, 49));
    RegressionFile regressionDirectory(*fx.log.get(), folder, "temperature");
    EXPECT_TRUE(throwsCode([&] { regressionDirectory.findStartDate({2001, 1, 1, 1, 0}); }, 49));
    EXPECT_EQ(testsupport::countOf(fx.log.text(), "(Is a directory: " + folder + ")"), 2u) << fx.log.text();
    // On Linux a directory can be opened for reading and only the read fails. Without a check of
    // its own this would look like an empty file and be reported as a missing header line.
    EXPECT_EQ(fx.log.text().find("line of the station elevations is missing"), std::string::npos);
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
    // A name of "-9999" is handed on as it stands. Whoever asks for the name has to recognise it
    // as no grid.
    EXPECT_EQ(f.gridFileName(), "-9999");
    ASSERT_TRUE(f.nextGridListRecord(farEnd));
    // Only the first word after the date is the name; "trailing" is dropped.
    EXPECT_EQ(f.gridFileName(), "c.asc");
    EXPECT_EQ(f.date().hour, 3);
    EXPECT_FALSE(f.nextGridListRecord(farEnd));
    // Works as for station values: the list had reached its end, and the next read delivers the
    // start record again.
    f.rewind({2001, 1, 1, 1, 0});
    ASSERT_TRUE(f.nextGridListRecord(farEnd));
    EXPECT_EQ(f.gridFileName(), "a.asc");
    EXPECT_TRUE(throwsCode([&] { f.findGridListStartDate({2001, 1, 1, 9, 0}); }, 51));
    EXPECT_NE(fx.log.text().find("dosnt contain date 1.1.2001, hour 9(feof)!"), std::string::npos);
}

namespace {

// Writes the lowest byte first whatever the byte order of the machine: 2001 is 0x7D1 and becomes
// D1 07 00 00. The shifts are done on the unsigned form, so a negative number is written by its
// bit pattern.
void putInt(std::string& out, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>((u >> (8 * b)) & 0xff));
}
// memcpy takes over the bit pattern of the double unchanged; a cast to an integer would convert
// the value and lose its fraction.
void putDouble(std::string& out, double v) {
    std::uint64_t u = 0;
    std::memcpy(&u, &v, sizeof u);
    for (int b = 0; b < 8; ++b) out.push_back(static_cast<char>((u >> (8 * b)) & 0xff));
}
// Builds a record of 104 bytes without separators: four integers of 4 bytes and eleven doubles of
// 8. Coefficient k has the value base + k, so a value read back tells both its record and its
// place.
std::string binaryRecord(int y, int m, int d, int h, double base) {
    std::string out;
    putInt(out, y);
    putInt(out, m);
    putInt(out, d);
    putInt(out, h);
    for (int k = 1; k <= 11; ++k) putDouble(out, base + k);
    return out;
}
// The same eleven values in the same order as in binaryRecord(), so one set of expectations fits
// both forms. The word at the end of the line has to be ignored.
std::string textRecord(int y, int m, int d, int h, double base) {
    std::string out = std::to_string(y) + " " + std::to_string(m) + " " + std::to_string(d) + " " + std::to_string(h);
    for (int k = 1; k <= 11; ++k) out += " " + std::to_string(base + k);
    return out + " comment\n";
}

}  // namespace

// The form is recognised from the content, as all cases use the same file name. Each holds hours
// 0, 1 and 2 with the bases 0, 100 and 200. Two end with a record of zeros and one simply with the
// file, and both endings have to stop the reading.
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
        // Asked only after findStartDate(), which is the first call here that opens the file.
        EXPECT_EQ(r.isText(), c.text) << c.what;
        // The start record has base 100, so 101 is its first coefficient. The checks below fix the
        // order in the file: the lower limit is the third, the upper limit the sixth, the third
        // gradient the eighth and the trend factor for y the eleventh.
        EXPECT_EQ(r.coefficients().intercepts[1], 101.0) << c.what;
        EXPECT_EQ(r.coefficients().lowerZoneLimit, 103.0);
        EXPECT_EQ(r.coefficients().upperZoneLimit, 106.0);
        EXPECT_EQ(r.coefficients().gradients[3], 108.0);
        EXPECT_EQ(r.coefficients().trendFactorY, 111.0);
        // The first pass goes on to hour 2, where the fourth coefficient is 204, then meets the
        // end and rewinds. The second pass gets the start record again, whose fourth coefficient
        // is 104.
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
    // With false as second argument the end date is not applied: the record of 1:00 is delivered
    // although the end is 0:00. With true the same call would return false.
    ASSERT_TRUE(r.nextRecord(MinuteIndex(2001, 5, 1, 0, 0), false));
    EXPECT_EQ(r.date(), (StepDate{2001, 5, 1, 1, 0}));
    // No record is dated 2 May, so the search reaches the end of the file and ends with 51, the
    // code a station file gives for a missing start date.
    EXPECT_TRUE(throwsCode([&] { r.findStartDate({2001, 5, 2, 0, 0}); }, 51));
    EXPECT_NE(fx.log.text().find("EOF reached: " + path.string() + ", date 2.5.2001, 0. h not found!"),
              std::string::npos);
}
