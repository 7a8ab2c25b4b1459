// Write codes: which files a registered grid or stack becomes at the end of
// each step, under which names, and what the sums, means, minima, maxima and
// vegetation-period accumulators hold.  The files go into a recording output
// here, so every name and every value can be checked.

#include "framework/write_codes.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <filesystem>
#include <string>
#include <vector>

#include "framework/calendar.h"
#include "framework/teilmodellklasse.h"
#include "framework_test_support.h"
#include "modelobject_fixture.h"

using testsupport::CapturedLog;
using testsupport::throwsCode;

namespace {

// Serves both as the zone value of a cell outside the domain and as a missing value in the grids.
// It is exact as a double, so the tests can compare it with equality.
constexpr double nodata = -9999.0;

// What was written, in order: name and the values of rows 1..2, columns 1..2.
struct Written {
    std::string name;
    std::vector<double> values;  // [1][1], [1][2], [2][1], [2][2]
    int topLevel = -1;           // stacks only
    bool roundTripDigits = false;
};

// Keeps copies instead of writing files. The cells are copied during the call, because the fixture
// reuses one grid and the next step overwrites it. It is tied to the 2 x 2 fixture: indices run
// from 1 to 2, and a masked write puts nodata at [2][1] without looking at any zone grid.
class RecordingOutput : public GridOutput {
public:
    void writeGrid(const std::string& fileName, double** grid, bool roundTripDigits) override {
        record(fileName, grid, false, roundTripDigits);
    }
    // A masked write has no digits argument, so it is recorded as one without round-trip digits.
    void writeMaskedGrid(const std::string& fileName, double** grid) override { record(fileName, grid, true, false); }
    // The cells of a stack are not copied, so its values stay empty and tests can check its name,
    // top level and digits.
    void writeStack(const std::string& fileName, double***, int topLevel, bool roundTripDigits) override {
        files.push_back({fileName, {}, topLevel, roundTripDigits});
    }
    std::vector<std::string> names() const {
        std::vector<std::string> n;
        for (const auto& w : files) n.push_back(w.name);
        return n;
    }
    // Searches from the end, so a name written at several steps yields its latest file. The
    // pointer refers into files and is invalid once another write makes the vector grow.
    const Written* find(const std::string& name) const {
        for (auto it = files.rbegin(); it != files.rend(); ++it)
            if (it->name == name) return &*it;
        return nullptr;
    }
    std::vector<Written> files;

private:
    void record(const std::string& fileName, double** grid, bool masked, bool roundTripDigits) {
        Written w{fileName, {}, -1, roundTripDigits};
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 2; ++c) w.values.push_back(masked && r == 2 && c == 1 ? nodata : grid[r][c]);
        files.push_back(w);
    }
};

// A 2 x 2 model whose cell [2][1] lies outside the domain.
struct WriteCodeFixture {
    // Members are initialised in the order of declaration, so log has to stand above component,
    // whose initialiser calls log.get().
    CapturedLog log;
    GridRegistry registry;
    TestComponent component{log.get()};
    OwnedGrid zones{nullptr, 1, 2, 1, 2};
    OwnedGrid grid{nullptr, 1, 2, 1, 2};
    // Entry 0 is empty (0 to -1) because rows count from 1. Row 2 spans columns 1 to 2 and so
    // includes [2][1]; that cell can be told apart only by its zone value.
    RowColumnRange ranges{{0, -1}, {1, 2}, {1, 2}};
    RecordingOutput out;
    WriteCodeScope scope;
    // Registered entries refer to the rows of these grids, so the grids live as long as the
    // fixture, and a cell changed after registration still counts. A later emplace_back may move
    // the earlier grids, which must not change their row pointers.
    std::vector<OwnedGrid> extraGrids;

    // The registry is handed over before the zone grid is registered in entry 1. Zones 1 and 2
    // both belong to the domain; nodata marks the cell outside it. The zone grid has write code 0,
    // so it adds no files of its own.
    WriteCodeFixture() {
        component.setGeometry(2, 2);
        component.setGridRegistry(&registry);
        zones[1][1] = 1;
        zones[1][2] = 2;
        zones[2][1] = nodata;
        zones[2][2] = 1;
        component.registerGrid(1, "zones.asc", zones.rows(), nullptr, 0, "zones", 0, 1, 2);
        scope.component = &component;
        scope.registry = &registry;
        scope.firstRow = 1;
        scope.lastRow = 2;
        scope.ncols = 2;
        scope.nodata = nodata;
        scope.ranges = &ranges;
        // A far end date keeps the run-end files out of a test until it sets its own end.
        endAt(2099, 12, 31, 24, 0);
    }
    // Returns the registry index that step and writeGridByCode expect. Every entry added this way
    // shares the one grid of the fixture.
    int add(int writeCode, const std::string& file = "out/gwn.asc") {
        return component.registerGridInFreeEntry(file, grid.rows(), nullptr, 0, "gwn", writeCode, 1, 2);
    }
    // A grid of the same value in every cell, registered under name.
    void addConstantGrid(const std::string& name, double value) {
        extraGrids.emplace_back(nullptr, 1, 2, 1, 2);
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 2; ++c) extraGrids.back()[r][c] = value;
        component.registerGridInFreeEntry(name, extraGrids.back().rows(), nullptr, 0, name, 0, 1, 2);
    }
    void endAt(int year, int month, int day, int hour, int minute) {
        scope.endMinuteIndex = MinuteIndex(year, month, day, hour, minute);
    }
    void fill(double value) {
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 2; ++c) grid[r][c] = value;
    }
    // One step: the grid holds value everywhere, then the by-code write.
    void step(int index, StepDate date, double value, bool suppress = false) {
        // Overwrites all four cells, the one outside the domain included. A test that needs a
        // single odd cell therefore sets it after fill and calls writeGridByCode itself.
        fill(value);
        scope.date = date;
        // The first flag, false here, would restrict the write to the process region; the second
        // suppresses the output.
        writeGridByCode(scope, out, index, false, suppress);
    }
    // Hourly steps hour 1..24 of one day, the hour stamp at the step's end.
    void day(int index, int year, int month, int d, double value) {
        // The last step is stamped hour 24 of the same day, which counts as the day's end, and not
        // hour 0 of the next.
        for (int h = 1; h <= 24; ++h) step(index, {year, month, d, h, 0}, value);
    }
};

// Follows the cell order of Written::values, with nodata in third place for [2][1].
std::vector<double> domainValues(double v) { return {v, v, nodata, v}; }

}  // namespace

TEST(WriteCodeDates, DayMonthYearAndRunEnds) {
    struct Case {
        StepDate date;
        // Minutes added to the stamp to reach the end of the step: 23:45 with a shift of 15 gives
        // 24:00 and ends the day, whereas 23:00 with a shift of 0 does not.
        double shiftMinutes;
        bool day, month, year;
    } cases[] = {
        {{2021, 3, 5, 24, 0}, 0, true, false, false},
        {{2021, 3, 5, 23, 0}, 60, true, false, false},     // hour stamp at the step start
        {{2021, 3, 5, 23, 0}, 0, false, false, false},
        {{2021, 3, 5, 23, 45}, 15, true, false, false},
        {{2021, 3, 5, 0, 0}, 1440, true, false, false},    // daily steps stamped at their start
        {{2021, 1, 31, 24, 0}, 0, true, true, false},
        {{2021, 2, 28, 24, 0}, 0, true, true, false},
        {{2020, 2, 28, 24, 0}, 0, true, false, false},     // a leap year's February goes on
        {{2020, 2, 29, 24, 0}, 0, true, true, false},
        {{1900, 2, 28, 24, 0}, 0, true, true, false},
        {{2000, 2, 29, 24, 0}, 0, true, true, false},
        {{2020, 12, 31, 24, 0}, 0, true, true, true},
        {{2020, 12, 31, 12, 0}, 0, false, false, false},
    };
    for (const Case& k : cases) {
        // The end lies in the year 3000, so runEnd must stay false in every row and the three
        // calendar flags are tested alone.
        const StepMoments m = stepMoments(k.date, k.shiftMinutes, MinuteIndex(3000, 1, 1, 0, 0));
        EXPECT_EQ(m.dayEnd, k.day) << k.date.year << "-" << k.date.month << "-" << k.date.day << " " << k.date.hour;
        EXPECT_EQ(m.monthEnd, k.month) << k.date.year << "-" << k.date.month << "-" << k.date.day;
        EXPECT_EQ(m.yearEnd, k.year) << k.date.year << "-" << k.date.month << "-" << k.date.day;
        EXPECT_FALSE(m.runEnd);
    }
    // The run ends at and after the end date; 31 January 24:00 is 1 February 0:00.
    EXPECT_EQ(MinuteIndex(2021, 1, 31, 24, 0), MinuteIndex(2021, 2, 1, 0, 0));
    // In a year without 29 February the index leaves a gap: 28 February 24:00 stays below 1 March
    // 0:00 although both are the same moment. The index orders moments, but a difference taken
    // across that month's end is not the elapsed time.
    EXPECT_LT(MinuteIndex(2021, 2, 28, 24, 0), MinuteIndex(2021, 3, 1, 0, 0));
    const std::int32_t end = MinuteIndex(2021, 2, 1, 0, 0);
    EXPECT_TRUE(stepMoments({2021, 1, 31, 24, 0}, 0, end).runEnd);
    EXPECT_TRUE(stepMoments({2021, 2, 1, 1, 0}, 0, end).runEnd);
    EXPECT_FALSE(stepMoments({2021, 1, 31, 23, 0}, 0, end).runEnd);
}

// The stem ends at the first dot after the last separator, so "gwn.v2.asc" becomes "gwn", while a
// dot in a folder name such as "run.v2" is left alone. Both slashes separate folders, and the
// folder part is carried over unchanged.
TEST(WriteCodeNames, StemsDirectoriesAndEndings) {
    const StepDate d{2020, 11, 15, 12, 0};
    struct Case {
        const char* registered;
        const char* dated;
        const char* runSum;
    } cases[] = {
        {"gwn.asc", "gwn_20201115.1200", "gwn.sum"},
        {"gwn", "gwn_20201115.1200", "gwn.sum"},                 // no dot: the whole name
        {"out\\gwn.v2.asc", "out\\gwn_20201115.1200", "out\\gwn.sum"},
        {"./out/gwn.asc", "./out/gwn_20201115.1200", "./out/gwn.sum"},  // "/" separates folders too
        {"run.v2/gwn", "run.v2/gwn_20201115.1200", "run.v2/gwn.sum"},
        {"C:\\a.b\\c/gwn.x", "C:\\a.b\\c/gwn_20201115.1200", "C:\\a.b\\c/gwn.sum"},
        {".hidden", "_20201115.1200", ".sum"},                   // an empty stem
    };
    for (const Case& k : cases) {
        EXPECT_EQ(datedGridName(k.registered, d, 0), k.dated) << k.registered;
        EXPECT_EQ(sumFileNameFor(k.registered, 1, d), k.runSum) << k.registered;
    }
    // A repeat count of 0 adds nothing to the name; from 1 on it is appended with three digits.
    EXPECT_EQ(datedGridName("gwn.asc", d, 1), "gwn_20201115.1200_001");
    EXPECT_EQ(datedGridName("gwn.asc", d, 12), "gwn_20201115.1200_012");
    EXPECT_EQ(datedGridName("gwn.asc", {1984, 3, 1, 6, 5}, 0), "gwn_19840301.0605");
    // Indexed by the tens digit, with entry 0 unused. Digits 1 to 4 are sums over the run, year,
    // month and day, and 5 to 8 are means in the same order. The yearly name has two digits of the
    // year followed by "00", so 2005 gives "0500"; the monthly name has the full year and the
    // month.
    const char* sums[] = {"", "gwn.sum", "gwn_2000.sum", "gwn_202011.sum", "gwn_2011.15s",
                          "gwn.mit", "gwn_2000.mit", "gwn_202011.mit", "gwn_2011.15m"};
    for (int tens = 1; tens <= 8; ++tens) EXPECT_EQ(sumFileNameFor("gwn.asc", tens, d), sums[tens]) << tens;
    EXPECT_EQ(sumFileNameFor("gwn.asc", 2, {2005, 12, 31, 24, 0}), "gwn_0500.sum");
    EXPECT_EQ(extremeFileName("out/gwn.asc", false), "out/gwn.min");
    EXPECT_EQ(extremeFileName("out/gwn.asc", true), "out/gwn.max");
    // Here the two digits of the year follow the "00", the reverse of the yearly sum: 2007 gives
    // "0007".
    EXPECT_EQ(vegetationPeriodFileName("gwn.asc", false, 2020), "gwn_0020_vegper.sum");
    EXPECT_EQ(vegetationPeriodFileName("gwn.asc", true, 2007), "gwn_0007_vegper.mit");
    EXPECT_EQ(filledFileName("out/gwn.asc"), "out/gwn.asc.filled");
    // The stem of a stack is cut to four characters, and the time is the hour alone in three
    // digits. Two stacks within one hour thus share a name and need the repeat counter.
    EXPECT_EQ(datedStackName("groundwater.stk", d, 0), "grou_20201115.012");
    EXPECT_EQ(datedStackName("gw.stk", d, 2), "gw_20201115.012_002");
}

// The second step is the end of the run, so code 0 must stay silent there too. The counter at 0
// shows that nothing was accumulated either.
TEST(WriteCodes, NothingForCodeZero) {
    WriteCodeFixture f;
    const int i = f.add(0);
    f.endAt(2020, 11, 15, 2, 0);
    f.step(i, {2020, 11, 15, 1, 0}, 3.0);
    f.step(i, {2020, 11, 15, 2, 0}, 3.0);
    EXPECT_TRUE(f.out.files.empty());
    EXPECT_EQ(f.registry[i].stepCounter, 0.0);
}

TEST(WriteCodes, UnitsDigitDecidesWhenTheGridIsWritten) {
    using Names = std::vector<std::string>;
    // Where the code writes dated or filled files, the run's end adds the plain name once more;
    // code 1 already uses that name and does not write it twice. Codes 5, 6 and 7 give the same
    // list because 31 December 24:00 ends a day, a month and a year at once.
    struct Case {
        int code;
        Names names;
    } cases[] = {
        // Hourly steps from 31 December 2020 22:00 to 1 January 2021 1:00, the end of the run.
        {1, {"out/gwn.asc", "out/gwn.asc", "out/gwn.asc", "out/gwn.asc"}},
        {2, {"out/gwn_20201231.2200", "out/gwn_20201231.2300", "out/gwn_20201231.2400", "out/gwn_20210101.0100",
             "out/gwn.asc"}},
        {3, {"out/gwn.asc"}},
        {4, {"out/gwn.asc"}},
        {5, {"out/gwn_20201231.2400", "out/gwn.asc"}},
        {6, {"out/gwn_20201231.2400", "out/gwn.asc"}},
        {7, {"out/gwn_20201231.2400", "out/gwn.asc"}},
        {8, {"out/gwn.asc.filled", "out/gwn.asc.filled", "out/gwn.asc.filled", "out/gwn.asc.filled",
             "out/gwn.asc"}},
        {9, {}},
    };
    for (const Case& k : cases) {
        WriteCodeFixture f;
        const int i = f.add(k.code);
        f.endAt(2021, 1, 1, 1, 0);
        const StepDate steps[] = {{2020, 12, 31, 22, 0}, {2020, 12, 31, 23, 0}, {2020, 12, 31, 24, 0},
                                  {2021, 1, 1, 1, 0}};
        double value = 1.0;
        // The steps hold 1, 2, 3 and 4, so a file's value tells its step: code 3 must hold 4 from
        // the last step, and code 5 must first hold 3 from 24:00.
        for (const StepDate& d : steps) f.step(i, d, value++);
        EXPECT_EQ(f.out.names(), k.names) << k.code;
        // Each file holds the grid of its step, cells outside the domain untouched.
        if (k.code == 3) {
            EXPECT_EQ(f.out.files[0].values, std::vector<double>(4, 4.0));
        }
        if (k.code == 5) {
            EXPECT_EQ(f.out.files[0].values, std::vector<double>(4, 3.0));
        }
    }
}

TEST(WriteCodes, UnitsEightWritesAtRegistration) {
    WriteCodeFixture f;
    f.fill(7.0);
    // The grid is filled before this, because the file written at registration shows what the grid
    // holds at that moment.
    const int i = f.add(8);
    writeGridAtRegistration(f.scope, f.out, i);
    ASSERT_EQ(f.out.names(), std::vector<std::string>{"out/gwn.asc.filled"});
    EXPECT_EQ(f.out.files[0].values, std::vector<double>(4, 7.0));
    const int j = f.add(1);
    writeGridAtRegistration(f.scope, f.out, j);
    // Still one file: units digit 1 writes nothing at registration.
    EXPECT_EQ(f.out.files.size(), 1u);
}

TEST(WriteCodes, DatedNamesOfOneDateGetRepeatCounters) {
    WriteCodeFixture f;
    const int i = f.add(2);
    // Three steps with one stamp would otherwise overwrite each other. The counter belongs to the
    // date, so the step at 13:00 gets a name without one.
    for (int n = 0; n < 3; ++n) f.step(i, {2020, 11, 15, 12, 0}, 1.0);
    f.step(i, {2020, 11, 15, 13, 0}, 1.0);
    EXPECT_EQ(f.out.names(), (std::vector<std::string>{"out/gwn_20201115.1200", "out/gwn_20201115.1200_001",
                                                       "out/gwn_20201115.1200_002", "out/gwn_20201115.1300"}));
}

TEST(WriteCodes, RunSumWithDatedGridsCode12) {
    WriteCodeFixture f;
    const int i = f.add(12, "./out/gwn.asc");
    f.endAt(2020, 11, 15, 3, 0);
    for (int h = 1; h <= 3; ++h) f.step(i, {2020, 11, 15, h, 0}, 0.5 * h);
    // At the last step the order is the dated grid, then the plain grid, then the sum.
    EXPECT_EQ(f.out.names(), (std::vector<std::string>{"./out/gwn_20201115.0100", "./out/gwn_20201115.0200",
                                                       "./out/gwn_20201115.0300", "./out/gwn.asc", "./out/gwn.sum"}));
    // 0.5 + 1 + 1.5; the cell outside the domain holds nodata.
    EXPECT_EQ(f.out.find("./out/gwn.sum")->values, domainValues(3.0));
}

TEST(WriteCodes, DailySumsAndMeansCodes41And81) {
    for (int code : {41, 81}) {
        WriteCodeFixture f;
        const int i = f.add(code);
        // Day one: the value is the hour, so the day's sum is 1 + ... + 24 = 300.
        for (int h = 1; h <= 24; ++h) f.step(i, {2020, 11, 15, h, 0}, h);
        // Day two: 2 in every step.
        f.day(i, 2020, 11, 16, 2.0);
        std::vector<std::string> expectedSums;
        // Units digit 1 also writes the plain grid at every step; those files are left out so that
        // the accumulated ones can be compared by name.
        for (const auto& w : f.out.files)
            if (w.name != "out/gwn.asc") expectedSums.push_back(w.name);
        if (code == 41) {
            EXPECT_EQ(expectedSums, (std::vector<std::string>{"out/gwn_2011.15s", "out/gwn_2011.16s"}));
            EXPECT_EQ(f.out.find("out/gwn_2011.15s")->values, domainValues(300.0));
            EXPECT_EQ(f.out.find("out/gwn_2011.16s")->values, domainValues(48.0));
            // Two days of 24 plain grids make 48, and the two daily sums bring the total to 50.
            EXPECT_EQ(f.out.files.size(), 50u);  // the grid at every step besides
        } else {
            EXPECT_EQ(expectedSums, (std::vector<std::string>{"out/gwn_2011.15m", "out/gwn_2011.16m"}));
            EXPECT_EQ(f.out.find("out/gwn_2011.15m")->values, domainValues(300.0 / 24.0));
            EXPECT_EQ(f.out.find("out/gwn_2011.16m")->values, domainValues(2.0));
        }
        // The counter returns to 0 at each day's end. Without that, the second daily mean would be
        // divided by 48 steps instead of 24.
        EXPECT_EQ(f.registry[i].stepCounter, 0.0);
    }
}

TEST(WriteCodes, SuppressedCallsKeepAccumulating) {
    WriteCodeFixture f;
    const int i = f.add(40);
    // This includes the step at 24:00, the day's end. Suppressing it holds back the reset as well
    // as the file, so the 24 of this day stay in the accumulator and the next day's file holds 48.
    for (int h = 1; h <= 24; ++h) f.step(i, {2020, 11, 15, h, 0}, 1.0, true);
    EXPECT_TRUE(f.out.files.empty());
    f.day(i, 2020, 11, 16, 1.0);
    ASSERT_EQ(f.out.names(), std::vector<std::string>{"out/gwn_2011.16s"});
    EXPECT_EQ(f.out.files[0].values, domainValues(48.0));
}

TEST(WriteCodes, MonthlySumsFollowTheRealFebruary) {
    struct Case {
        int year;
        int februaryDays;
    } cases[] = {{2020, 29}, {2021, 28}};
    for (const Case& k : cases) {
        WriteCodeFixture f;
        // Units digit 0 writes no grid itself, so the two monthly sums are the whole output. With
        // the value 1 at each daily step a sum equals the number of days, 29 or 28 for February.
        const int i = f.add(30);
        // Daily steps stamped at their end, 1 February to 31 March, value 1.
        for (int month = 2; month <= 3; ++month)
            for (int d = 1; d <= calendar::daysInMonth(k.year, month); ++d) f.step(i, {k.year, month, d, 24, 0}, 1.0);
        const std::string feb = "out/gwn_" + std::to_string(k.year) + "02.sum";
        const std::string mar = "out/gwn_" + std::to_string(k.year) + "03.sum";
        ASSERT_EQ(f.out.names(), (std::vector<std::string>{feb, mar})) << k.year;
        EXPECT_EQ(f.out.files[0].values, domainValues(k.februaryDays)) << k.year;
        EXPECT_EQ(f.out.files[1].values, domainValues(31.0)) << k.year;
    }
}

TEST(WriteCodes, YearlyMeanAndDataTimeShift) {
    WriteCodeFixture f;
    const int i = f.add(60);
    f.scope.dataTimeShiftMinutes = 1440.0;  // daily steps stamped at their start (hour 0)
    // A stamp of 31 December 0:00 plus 1440 minutes is 24:00, so that step closes the year. The
    // mean is (29 + 30 + 31) / 3 = 30.
    for (int d = 29; d <= 31; ++d) f.step(i, {2020, 12, d, 0, 0}, d);
    // Belongs to the new year. Counted into the old one it would raise the mean to 190 / 4 = 47.5.
    f.step(i, {2021, 1, 1, 0, 0}, 100.0);
    ASSERT_EQ(f.out.names(), std::vector<std::string>{"out/gwn_2000.mit"});
    EXPECT_EQ(f.out.files[0].values, domainValues(30.0));
}

TEST(WriteCodes, MissingValuesInSums) {
    WriteCodeFixture f;
    const int i = f.add(40);
    for (int h = 1; h <= 24; ++h) {
        f.fill(1.0);
        // A single missing hour turns the cell's whole daily sum into nodata instead of a sum of
        // 23, while the other domain cells still reach 24.
        if (h == 5) f.grid[1][2] = nodata;  // one missing value in one domain cell
        f.scope.date = {2020, 11, 15, h, 0};
        writeGridByCode(f.scope, f.out, i, false, false);
    }
    f.day(i, 2020, 11, 16, 1.0);
    EXPECT_EQ(f.out.find("out/gwn_2011.15s")->values, (std::vector<double>{24.0, nodata, nodata, 24.0}));
    // After the reset the cell sums again.
    EXPECT_EQ(f.out.find("out/gwn_2011.16s")->values, domainValues(24.0));
}

TEST(WriteCodes, MinimumAndMaximumOverTheRunCode300) {
    WriteCodeFixture f;
    const int i = f.add(300);
    f.endAt(2020, 11, 15, 5, 0);
    // Starts with a missing value on purpose: taken as a number, -9999 would win every minimum.
    // Passing over both nodata steps leaves 3, 1 and 2, hence minimum 1 and maximum 3.
    const double values[] = {nodata, 3.0, 1.0, nodata, 2.0};
    for (int h = 1; h <= 5; ++h) {
        f.fill(values[h - 1]);
        // Reaches 250 at the last step, far above the valid maximum of 3, so any use of this cell
        // would show in the accumulators.
        f.grid[2][1] = 50.0 * h;  // outside the domain
        f.scope.date = {2020, 11, 15, h, 0};
        writeGridByCode(f.scope, f.out, i, false, false);
        if (h < 5) {
            EXPECT_TRUE(f.out.files.empty());
        }
    }
    ASSERT_EQ(f.out.names(), (std::vector<std::string>{"out/gwn.min", "out/gwn.max"}));
    // The first valid value starts each cell; missing values are passed over.
    EXPECT_EQ(f.out.files[0].values, domainValues(1.0));
    EXPECT_EQ(f.out.files[1].values, domainValues(3.0));
    // Read from the registry because a masked write is recorded with nodata in this cell whatever
    // the accumulator holds.
    EXPECT_EQ(f.registry[i].minimumGrid[2][1], nodata);
    EXPECT_EQ(f.registry[i].maximumGrid[2][1], nodata);
    // Code 100 keeps only the minimum.
    WriteCodeFixture g;
    const int j = g.add(100);
    g.endAt(2020, 11, 15, 1, 0);
    g.step(j, {2020, 11, 15, 1, 0}, 4.0);
    EXPECT_EQ(g.out.names(), std::vector<std::string>{"out/gwn.min"});
}

TEST(WriteCodes, VegetationPeriodSumsAndMeans) {
    struct Case {
        // 1000 asks for the sum over the vegetation period, 2000 for the mean. The period grids
        // are chosen by the layer number in the file name, and a name without "_Layer_" uses layer
        // 1.
        int code;
        const char* file;
        const char* layer;
        const char* written;
        std::vector<double> values;
    } cases[] = {
        // Cell [1][1] inside the period, [1][2] outside it (start < 0), duration 4 days.
        {1000, "out/gwn.asc", "1", "out/gwn_0020_vegper.sum", {6.0, 0.0, nodata, 6.0}},
        {2000, "out/gwn_Layer_3.asc", "3", "out/gwn_Layer_3_0020_vegper.mit", {1.5, 0.0, nodata, nodata}},
    };
    for (const Case& k : cases) {
        WriteCodeFixture f;
        const int i = f.add(k.code, k.file);
        // Missing period grids are fatal.
        EXPECT_TRUE(throwsCode([&] { f.step(i, {2020, 6, 1, 24, 0}, 1.0); }, 33)) << k.code;
        // The order of these calls matters: extraGrids[0] is the start, [1] the stop and [2] the
        // duration, and the lines below change cells by these positions.
        f.addConstantGrid(std::string("VegetationStart") + k.layer, 10.0);
        f.addConstantGrid(std::string("VegetationStop") + k.layer, -1.0);
        f.addConstantGrid(std::string("VegetationDuration") + k.layer, 4.0);
        f.extraGrids[0][1][2] = -1.0;  // [1][2] has not started
        // A duration of 0 affects the mean alone: with code 1000 this cell still holds the sum 6,
        // with code 2000 it becomes nodata.
        f.extraGrids[2][2][2] = 0.0;   // [2][2] lasts 0 days: no mean
        f.step(i, {2020, 6, 2, 24, 0}, 2.0);
        f.step(i, {2020, 6, 3, 24, 0}, nodata);  // a missing value adds nothing
        // The flag requests the file at the next step, which first adds its own value: 2 + 4 = 6,
        // and 6 / 4 days = 1.5 for the mean. The step that threw has added nothing. Writing clears
        // the flag.
        f.registry[i].vegetationWriteFlag = 1;
        f.step(i, {2020, 6, 4, 24, 0}, 4.0);
        ASSERT_EQ(f.out.names(), std::vector<std::string>{k.written}) << k.code;
        EXPECT_EQ(f.out.files[0].values, k.values) << k.code;
        EXPECT_EQ(f.registry[i].vegetationWriteFlag, 0);
        // After this step the accumulator is 0, not 1, so the step's own value does not survive
        // the reset. The cell outside the domain keeps nodata.
        f.registry[i].vegetationResetFlag = 1;
        f.step(i, {2020, 6, 5, 24, 0}, 1.0);
        EXPECT_EQ(f.registry[i].vegetationGrid[1][1], 0.0);
        EXPECT_EQ(f.registry[i].vegetationGrid[2][1], nodata);
        EXPECT_EQ(f.registry[i].vegetationResetFlag, 0);
    }
}

TEST(WriteCodes, RestrictedToTheProcessRegion) {
    WriteCodeFixture f;
    const int i = f.add(10);
    OwnedGrid regions(nullptr, 1, 2, 1, 2);
    regions[1][2] = 1;  // another process's cell
    f.scope.regions = regions.rows();
    f.endAt(2020, 11, 15, 1, 0);
    f.fill(2.0);
    f.scope.date = {2020, 11, 15, 1, 0};
    // The fourth argument switches the restriction on. The cell marked 1 in regions is then
    // treated like one outside the domain and holds nodata in the sum, although its zone is valid.
    writeGridByCode(f.scope, f.out, i, true, false);
    ASSERT_EQ(f.out.names(), std::vector<std::string>{"out/gwn.sum"});
    EXPECT_EQ(f.out.files[0].values, (std::vector<double>{2.0, nodata, nodata, 2.0}));
}

TEST(WriteCodes, StacksByCode) {
    // Stacks know fewer codes than grids: 6 and 8 write nothing here, not even at the end of the
    // run.
    struct Case {
        int code;
        std::vector<std::string> names;
    } cases[] = {
        {1, {"out/groundwater.stk", "out/groundwater.stk", "out/groundwater.stk"}},
        {2, {"out/grou_20201231.023", "out/grou_20201231.023_001", "out/grou_20201231.024", "out/groundwater.stk"}},
        {3, {"out/groundwater.stk"}},
        {4, {"out/groundwater.stk"}},
        {5, {"out/grou_20201231.024", "out/groundwater.stk"}},
        {6, {}},
        {8, {}},
    };
    for (const Case& k : cases) {
        WriteCodeFixture f;
        OwnedStack stack(nullptr, 1, 2, 1, 2, 3);
        const int i = f.component.registerGridInFreeEntry("out/groundwater.stk", f.grid.rows(), stack.data(), 3,
                                                          "gw", k.code, 1, 2);
        f.endAt(2020, 12, 31, 24, 0);
        // The first two steps share the hour that names them: the second gets a
        // repeat counter instead of overwriting the first.
        for (StepDate d : {StepDate{2020, 12, 31, 23, 0}, StepDate{2020, 12, 31, 23, 30}, StepDate{2020, 12, 31, 24, 0}}) {
            f.scope.date = d;
            writeStackByCode(f.scope, f.out, i);
        }
        EXPECT_EQ(f.out.names(), k.names) << k.code;
        // The top level passed on must be the 3 given at registration.
        for (const auto& w : f.out.files) EXPECT_EQ(w.topLevel, 3);
    }
}

// An entry marked as stored state goes out with round-trip digits in every
// file of the grid or stack itself; its sums and extremes, and every file of
// an unmarked entry, keep six digits.  A released entry forgets the mark.
TEST(WriteCodes, StoredStateFilesCarryRoundTripDigits) {
    for (const bool marked : {false, true}) {
        WriteCodeFixture f;
        // Digits from the right: 3 writes the grid at the run's end, 4 keeps daily sums and 2
        // keeps the maximum, so one entry yields files of both kinds.
        const int i = f.add(243);  // the grid at the end of the run, daily sums, maximum
        OwnedStack stack(nullptr, 1, 2, 1, 2, 2);
        const int s =
            f.component.registerGridInFreeEntry("out/theta.stk", f.grid.rows(), stack.data(), 2, "theta", 2, 1, 2);
        if (marked) {
            f.component.markStoredState(i);
            f.component.markStoredState(s);
        }
        f.endAt(2020, 11, 15, 24, 0);
        for (int h = 1; h <= 24; ++h) {
            f.step(i, {2020, 11, 15, h, 0}, 0.5);
            writeStackByCode(f.scope, f.out, s);
        }
        std::vector<std::string> roundTrip, six;
        // Splits the names by digits while keeping the order of writing, which the comparisons
        // below rely on.
        for (const auto& w : f.out.files) (w.roundTripDigits ? roundTrip : six).push_back(w.name);
        std::vector<std::string> stacks;
        for (int h = 1; h <= 24; ++h) {
            char name[40];
            std::snprintf(name, sizeof name, "out/thet_20201115.%03d", h);
            stacks.push_back(name);
        }
        stacks.push_back("out/theta.stk");
        std::vector<std::string> itself = stacks;
        // In the last hour the grid is written before the stack, so its name belongs ahead of the
        // final two stack files, the dated one of hour 24 and the plain one.
        itself.insert(itself.end() - 2, "out/gwn.asc");
        const std::vector<std::string> accumulators = {"out/gwn.max", "out/gwn_2011.15s"};
        if (marked) {
            EXPECT_EQ(roundTrip, itself);
            EXPECT_EQ(six, accumulators);
        } else {
            EXPECT_TRUE(roundTrip.empty());
            // Without the mark the same files appear, now all with six digits: 26 of the grid and
            // stack plus 2 accumulators make 28.
            EXPECT_EQ(six.size(), itself.size() + accumulators.size());
        }
        f.component.releaseGrid(i);
        EXPECT_FALSE(f.registry[i].storedState);
    }
}

TEST(WriteCodes, StackLevelOneStandsForTheGridInAccumulators) {
    WriteCodeFixture f;
    OwnedStack stack(nullptr, 1, 2, 1, 2, 2);
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 2; ++c) stack[r][c][1] = 7.0;
    // Registers a grid and a stack in one entry. The step fills the grid with 1, yet the sum is 7,
    // because the accumulator takes level 1 of the stack.
    const int i = f.component.registerGridInFreeEntry("out/gwn.asc", f.grid.rows(), stack.data(), 2, "gwn", 10, 1, 2);
    f.endAt(2020, 11, 15, 1, 0);
    f.step(i, {2020, 11, 15, 1, 0}, 1.0);
    EXPECT_EQ(f.out.find("out/gwn.sum")->values, domainValues(7.0));
    EXPECT_EQ(f.grid[2][1], 1.0);  // outside the domain the grid keeps its value
}

// ---- through a sub-model into real files --------------------------------------

namespace {

// A sub-model that registers one grid and writes it by its code each step.
class CoverModel : public teilmodellklasse {
public:
    CoverModel(const SubModelSettings& s, int writeCode) : teilmodellklasse(s, SubModelSection{"snow_model", 1, true}) {
        // The grid is created and filled before it is registered, because with units digit 8 the
        // registration itself writes the file.
        cover = makeGrid(1, 2, 1, 2);
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 2; ++c) cover[r][c] = 1.0;
        index = registerGridWithCode("snowcover.asc", cover.rows(), nullptr, 0, "snowcover", writeCode);
    }
    void step(int hour, int day) {
        if (!isActive()) return;
        // The time must be set before the write, since the file names and the day's end depend on
        // it.
        setMeteoTime(0, hour, day, 11, 2020, nullptr, nullptr);
        writeGridByCode(index, false, false);
    }
    OwnedGrid cover;
    int index = 0;
};

}  // namespace

TEST(WriteCodes, SubModelWritesItsGridFiles) {
    CapturedLog log;
    testsupport::TemporaryDirectory dir;
    GridRegistry registry;
    OwnedGrid zones(nullptr, 1, 2, 1, 2);
    zones[1][1] = zones[1][2] = zones[2][2] = 1;
    zones[2][1] = nodata;
    // The zones are entered by hand, without a registration call, so the entry is also marked as
    // used by hand.
    registry[1].grid = zones.rows();
    registry[1].gridName = "zones";
    registry.markUsed(1);
    RowColumnRange ranges{{0, -1}, {1, 2}, {2, 2}};
    std::vector<int> positions(2, 0);
    SubModelSettings s;
    s.logger = log.get();
    // The section name matches the one CoverModel passes to its base class.
    s.controlFileName = dir.write("run.intern", "[snow_model]\n1\n60\n").string();
    s.outputInterval = 24;
    s.registry = &registry;
    s.zonePositionByCode = &positions;
    s.rowColumnRange = &ranges;
    s.ncols = 2;
    s.nrows = 2;
    s.firstRow = 1;
    s.lastRow = 2;
    s.cellsize = 100.0;
    // The run ends on 16 November 1:00. The 24 steps of the 15th thus end a day but not the run,
    // and one step on the 16th reaches the end.
    s.endYear = 2020;
    s.endMonth = 11;
    s.endDay = 16;
    s.endHour = 1;
    s.writeAsciiGrids = true;
    s.outputDirectory = dir.path().string() + "/";

    CoverModel daily(s, 41);
    for (int h = 1; h <= 24; ++h) daily.step(h, 15);
    const std::string sum = testsupport::readFile(dir.file("snowcover_2011.15s"));
    EXPECT_NE(sum.find("ncols\t2\nnrows\t2\n"), std::string::npos) << sum;
    // 24 hourly steps of the value 1 give 24 in each domain cell; [2][1] is written as -9999.
    EXPECT_NE(sum.find("\n24\t24\n-9999\t24\n"), std::string::npos) << sum;
    EXPECT_TRUE(std::filesystem::exists(dir.file("snowcover.asc")));

    CoverModel filled(s, 8);
    // No step has been made yet, so this file can only come from the registration in the
    // constructor.
    EXPECT_TRUE(std::filesystem::exists(dir.file("snowcover.asc.filled")));
    // The daily model has already left a file of this name. It is removed so that its return
    // proves the write at the end of the run.
    std::filesystem::remove(dir.file("snowcover.asc"));
    filled.step(1, 16);  // the end of the run: the plain name once more
    EXPECT_TRUE(std::filesystem::exists(dir.file("snowcover.asc")));
}
