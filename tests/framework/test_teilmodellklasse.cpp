// The sub-model base: construction from the module's section, the progress
// line, the floating-point-error report and the ranking of zone grids.  A
// small sub-model defined here shows that a derived class needs nothing
// beyond what the base gives.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "framework/teilmodellklasse.h"
#include "framework_test_support.h"

using testsupport::CapturedLog;
using testsupport::TemporaryDirectory;
using testsupport::throwsCode;

namespace {

// A sub-model with one parameter of its own after the base's two values.
class ScalingModel : public teilmodellklasse {
public:
    // The base constructor runs first and, for an active module, leaves controlFile open just
    // behind the time step, so the next value read here is the sub-model's own factor. The output
    // rows are borrowed, so the caller's grid must outlive the model.
    ScalingModel(const SubModelSettings& s, const SubModelSection& section, double** out)
        : teilmodellklasse(s, section), output(out) {
        // For a module that is off, the base has closed the control file or never opened it, so
        // reading a further value here would fail.
        if (!active) return;
        readValue(controlFile, factor, "scaling factor");
        controlFile.close();
    }
    // One step: date, progress line, then the cell loop over the domain.
    void step(int minute, int hour, int day, int month, int year) {
        // Returning before setMeteoTime keeps a switched-off model free of side effects: no
        // progress line is written and the stored day stays 0.
        if (!isActive()) return;
        setMeteoTime(minute, hour, day, month, year, nullptr, nullptr);
        // The column range of a row may be empty (last below first), in which case the inner loop
        // does nothing. Cells outside the range or holding nodata keep whatever output held
        // before.
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = (*rowColumnRange)[r].first; c <= (*rowColumnRange)[r].last; ++c)
                if (domainGrid[r][c] != nodata_value) output[r][c] = factor * domainGrid[r][c];
        ++steps;
    }
    // This accessor and the ones below it open protected state of the base to the tests without
    // changing the base itself.
    bool controlFileOpen() const { return controlFile.is_open(); }
    double dataShiftHours() const { return dataTimeShiftHours; }
    int wholeMinuteStep() const { return timeStepMinutes; }
    std::int32_t endKey() const { return endMinuteIndex; }
    int stepDayOfModel() const { return stepDay; }
    // Element 0 of the list holds the number of codes behind it. The result -1 stands for a base
    // that never received the list, which keeps it apart from an empty list with count 0.
    int listedCount() const { return listedZones ? (*listedZones)[0] : -1; }
    bool hasWeightGrid() const { return relCellArea != nullptr; }
    int outputIntervalHours() const { return outputInterval; }

    double factor = 0.0;
    int steps = 0;
    double** output = nullptr;
};

// A 2 x 3 model: zone codes 7 3 / nodata 12 nodata.
struct SubModelFixture {
    CapturedLog log;
    TemporaryDirectory dir;
    GridRegistry registry;
    // The bounds are inclusive and start at 1: rows 1 to 2, columns 1 to 3. Index 0 is not part of
    // the grid.
    OwnedGrid zones{nullptr, 1, 2, 1, 3};
    OwnedGrid output{nullptr, 1, 2, 1, 3};
    // Entry 0 is an empty placeholder, so that rows can be indexed from 1. Row 1 covers columns 1
    // to 2 and row 2 only column 2, which leaves every nodata cell outside the ranges.
    RowColumnRange ranges{{0, -1}, {1, 2}, {2, 2}};
    // Indexed directly by zone code, so the largest code, 12, needs 13 entries. A grid with a
    // larger code needs a longer vector here.
    std::vector<int> positions = std::vector<int>(13, 0);
    // One record for the whole area at index 0 plus one for each of the three zones.
    std::vector<ZoneRecord> zoneTable = std::vector<ZoneRecord>(4);
    std::vector<int> listed{0, 3, 12};
    SubModelSettings settings;

    // The registry entry stores the row pointer of the member grid, not a copy. A copied fixture
    // would therefore still refer to the grid of the first one, so tests build it in place and
    // keep it alive as long as their models.
    SubModelFixture() {
        zones[1][1] = 7;
        zones[1][2] = 3;
        zones[1][3] = -9999;
        zones[2][1] = -9999;
        zones[2][2] = 12;
        zones[2][3] = -9999;
        registry[1].grid = zones.rows();
        registry[1].gridName = "zonegrid";
        registry[1].fileName = "zones.asc";
        registry.markUsed(1);
        testsupport::useTwoByThreeZoneGrid(settings, log.get(), registry, listed, positions, zoneTable, ranges);
        settings.outputInterval = 1;
        settings.endYear = 2020;
        settings.endMonth = 12;
        settings.endDay = 31;
        settings.endHour = 24;
    }
    // Call this before make(), because the model reads the file while it is being constructed.
    void control(const std::string& text) { settings.controlFileName = dir.write("run.intern", text).string(); }
    // The model is returned as a temporary, which C++17 constructs directly in the caller's
    // variable. Neither a copy nor a move takes place, which matters for a class that holds an
    // open file stream.
    ScalingModel make(const std::string& module = "snow_model", bool required = true) {
            return ScalingModel(settings, SubModelSection{module, 1, required}, output.rows());
    }
};

}  // namespace

// volatile std::sig_atomic_t is the type the language guarantees a signal handler may write, so a
// change to plain int or bool has to fail at compile time.
static_assert(std::is_same_v<decltype(teilmodellklasse::fpeFlag), volatile std::sig_atomic_t>,
              "the SIGFPE handler writes the flag");

// The time step 60.7 separates the two forms kept of it: the whole-minute step is cut to 60, where
// rounding would give 61, while the steps per day still use 1440 / 60.7. With min_to_int_end at 60
// minutes the data shift is 60 / 60 = 1 hour. The section stands second in the file, so the search
// has to pass a foreign section first.
TEST(SubModelBase, ActiveModuleReadsFlagStepAndLeavesTheFileToTheSubModel) {
    SubModelFixture f;
    f.settings.minToIntEnd = 60.0;
    f.control("[coordinates]\n1\n[snow_model]\n1   flow control\n60.7  time step\n2.5   factor\n");
    auto m = f.make();
    EXPECT_EQ(m.isActive(), 1);
    EXPECT_EQ(m.getTimeStep(), 60);
    EXPECT_EQ(m.wholeMinuteStep(), 60);
    EXPECT_DOUBLE_EQ(m.getStepsPerDay(), 1440.0 / 60.7);
    EXPECT_DOUBLE_EQ(m.dataShiftHours(), 1.0);
    EXPECT_DOUBLE_EQ(m.factor, 2.5);
    EXPECT_EQ(m.getName(), "snow_model");
    EXPECT_EQ(m.listedCount(), 2);
    EXPECT_EQ(m.endKey(), MinuteIndex(2020, 12, 31, 24, 0));
    EXPECT_FALSE(m.hasWeightGrid());
    EXPECT_NE(f.log.text().find("initializing module snow_model"), std::string::npos);

    m.step(0, 6, 1, 3, 1984);
    EXPECT_EQ(m.steps, 1);
    // The factor 2.5 times the zone codes: 2.5 * 7 = 17.5, 2.5 * 3 = 7.5 and 2.5 * 12 = 30.
    EXPECT_DOUBLE_EQ(f.output[1][1], 17.5);
    EXPECT_DOUBLE_EQ(f.output[1][2], 7.5);
    EXPECT_DOUBLE_EQ(f.output[2][2], 30.0);
    EXPECT_DOUBLE_EQ(f.output[1][3], 0.0);  // outside the domain
}

TEST(SubModelBase, SwitchedOffModuleClosesItsFileAndIgnoresSteps) {
    SubModelFixture f;
    // There is no factor line, so a sub-model that went on reading after the flag 0 would fail
    // here. The time step is still read, as the check for 1440 shows.
    f.control("[snow_model]\n0\n1440\n");
    auto m = f.make();
    EXPECT_EQ(m.isActive(), 0);
    EXPECT_FALSE(m.controlFileOpen());
    EXPECT_EQ(m.getTimeStep(), 1440);
    // Construction has already logged something, so the check compares with this snapshot and not
    // with an empty log.
    const std::string before = f.log.text();
    m.step(0, 6, 1, 3, 1984);
    EXPECT_EQ(m.steps, 0);
    EXPECT_EQ(m.stepDayOfModel(), 0);
    EXPECT_EQ(f.log.text(), before);  // no progress line
}

TEST(SubModelBase, WithoutZonePositionsOnlyTheBaseIsBuilt) {
    SubModelFixture f;
    f.settings.zonePositionByCode = nullptr;
    // Opening this path would end in error 28, so construction without an exception proves that
    // the base returned before it touched the control file.
    f.settings.controlFileName = (f.dir.path() / "does_not_exist").string();
    auto m = f.make();  // the control file is never opened
    EXPECT_EQ(m.isActive(), 0);
    EXPECT_EQ(m.listedCount(), -1);
}

// A missing optional section logs the same message as a missing required one. Only the consequence
// differs: the required one throws 17, the optional one yields a model that is off.
TEST(SubModelBase, SectionAndValueErrors) {
    struct Case {
        const char* what;
        const char* control;
        bool required;
        int code;  // 0: no error, module off
        const char* message;
    } cases[] = {
        {"required section missing", "[other]\n1\n60\n", true, 17,
         "error in control file, [snow_model]; (EOF)not found!"},
        {"flag unreadable", "[snow_model]\nyes\n60\n", true, 17,
         "error in control file, flow control parameter for ; snow_modelnot found!"},
        {"step missing", "[snow_model]\n1\n", true, 17,
         "error in control file, time interval for ; snow_modelnot found!"},
        {"step not positive", "[snow_model]\n1\n0\n", true, 17, "[snow_model]: the time step 0 minutes is not positive"},
        {"optional section missing", "[other]\n1\n60\n", false, 0,
         "error in control file, [snow_model]; (EOF)not found!"},
    };
    for (const Case& k : cases) {
        SubModelFixture f;
        f.control(k.control);
        if (k.code != 0) {
            EXPECT_TRUE(throwsCode([&] { f.make("snow_model", k.required); }, k.code)) << k.what;
            // Level 0 is the FATAL entry that must accompany each thrown error. The optional case
            // below has to be logged at level 2 and must not leave a level 0 entry.
            EXPECT_NE(f.log.file().find("level=\"0\""), std::string::npos) << k.what;
        } else {
            auto m = f.make("snow_model", k.required);
            EXPECT_EQ(m.isActive(), 0) << k.what;
            // A successful run keeps its diagnostics free of FATAL lines.
            EXPECT_EQ(f.log.file().find("level=\"0\""), std::string::npos) << k.what;
            EXPECT_NE(f.log.file().find("level=\"2\""), std::string::npos) << k.what;
        }
        EXPECT_NE(f.log.text().find(k.message), std::string::npos) << k.what << "\n" << f.log.text();
    }
}

TEST(SubModelBase, MissingControlFileIs28) {
    SubModelFixture f;
    f.settings.controlFileName = (f.dir.path() / "missing.intern").string();
    EXPECT_TRUE(throwsCode([&] { f.make(); }, 28));
    // The system's reason and the full path follow the message.
    EXPECT_NE(f.log.text().find("error opening " + f.settings.controlFileName + " (No such file or directory: " +
                                f.settings.controlFileName + ")"),
              std::string::npos)
        << f.log.text();
}

// The comparison is strict: a step equal to min_to_int_end passes (60 and 60), one minute less
// fails (1440 and 1441). The rows with flag 0 show that the check runs before the flag can excuse
// the module.
TEST(SubModelBase, StepShorterThanMinToIntEndIs63EvenWhenOff) {
    struct Case {
        int flag;
        double step;
        double minToIntEnd;
        bool fails;
    } cases[] = {{1, 60, 120, true}, {0, 60, 120, true}, {1, 60, 60, false}, {1, 1440, 1440, false},
                 {0, 1440, 1441, true}};
    for (const Case& k : cases) {
        SubModelFixture f;
        f.settings.minToIntEnd = k.minToIntEnd;
        // std::to_string writes a double with six decimals, so the file holds 60.000000. The
        // message is expected with plain stream formatting, which gives 60.
        f.control("[snow_model]\n" + std::to_string(k.flag) + "\n" + std::to_string(k.step) + "\n1\n");
        if (k.fails) {
            EXPECT_TRUE(throwsCode([&] { f.make(); }, 63)) << k.step << " " << k.minToIntEnd;
            const std::string t = f.log.text();
            std::ostringstream expected;
            expected << "the time step " << k.step << " minutes as given in the section for the module snow_model \n"
                     << "is shorter than the parameter min_to_int_end with " << k.minToIntEnd << " minutes\n";
            EXPECT_NE(t.find(expected.str()), std::string::npos) << t;
            EXPECT_NE(t.find("e.g. like in \"1984 01 01 00\" for daily time steps -> parameter set to 1440 or $time"),
                      std::string::npos);
        } else {
            EXPECT_NO_THROW(f.make()) << k.step << " " << k.minToIntEnd;
        }
    }
}

// The hour that counts is the time of the data plus min_to_int_end. With interval 24 and a shift
// of 60 minutes, 23:00 becomes 24 and is logged, while 0:00 becomes 1 and is not. Without a shift
// 24:00 is logged but 0:00 is not, although 0 is also a multiple of 24. The rows with interval 0
// and -3 expect a line at 7:00, so such values must not end in a division by zero.
TEST(SubModelBase, ProgressLineFollowsTheOutputInterval) {
    struct Case {
        int interval;
        int step;  // minutes
        double minToIntEnd;
        int hour;
        int minute;
        bool logged;
    } cases[] = {
        {1, 60, 0, 5, 0, true},       {24, 60, 0, 5, 0, false},    {24, 60, 0, 24, 0, true},
        {24, 60, 60, 23, 0, true},    {24, 60, 60, 0, 0, false},   {6, 15, 0, 6, 0, true},
        {6, 15, 0, 6, 15, false},     {24, 15, 0, 0, 0, false},    {24, 15, 15, 23, 45, true},
        {0, 60, 0, 7, 0, true},       {-3, 1440, 0, 7, 0, true},
    };
    for (const Case& k : cases) {
        SubModelFixture f;
        f.settings.outputInterval = k.interval;
        f.settings.minToIntEnd = k.minToIntEnd;
        f.control("[snow_model]\n1\n" + std::to_string(k.step) + "\n1\n");
        auto m = f.make();
        const std::string before = f.log.text();
        m.step(k.minute, k.hour, 1, 3, 1984);
        const bool logged = f.log.text().size() > before.size();
        EXPECT_EQ(logged, k.logged) << k.interval << " " << k.step << " " << k.hour << ":" << k.minute;
    }
}

// The label is right-aligned to 20 characters: ten blanks before snow_model, eight before
// interception. A null label falls back to the module name, and a null suffix adds nothing. Hours
// and minutes carry no leading zeros, hence 6:0.
TEST(SubModelBase, ProgressLineText) {
    SubModelFixture f;
    f.control("[snow_model]\n1\n15\n1\n");
    auto m = f.make();
    m.setMeteoTime(0, 6, 1, 3, 1984, nullptr, nullptr);
    m.setMeteoTime(30, 7, 2, 3, 1984, "interception", " extra");
    const std::string longLabel(300, 'x');
    m.setMeteoTime(0, 8, 2, 3, 1984, longLabel.c_str(), nullptr);
    EXPECT_NE(f.log.text().find("          snow_model 1.3.1984 6:0 h (time of meteo data)\n"), std::string::npos)
        << f.log.text();
    EXPECT_NE(f.log.text().find("        interception 2.3.1984 7:30 h (time of meteo data) extra\n"),
              std::string::npos);
    EXPECT_NE(f.log.text().find(std::string(207, 'x') + " 2.3.1984 8:0 h"), std::string::npos);
    // Together with the check above this fixes the cut at exactly 207 characters for a label of
    // 300.
    EXPECT_EQ(f.log.text().find(std::string(208, 'x')), std::string::npos);

    // With a daily step the time is written as the hour and a dot, without minutes, so this form
    // needs a model of its own.
    SubModelFixture daily;
    daily.control("[snow_model]\n1\n1440\n1\n");
    auto d = daily.make();
    d.setMeteoTime(0, 24, 15, 11, 2020, nullptr, nullptr);
    EXPECT_NE(daily.log.text().find("          snow_model 15.11.2020 24. h (time of meteo data)\n"), std::string::npos)
        << daily.log.text();
    // A progress line is a plain entry: DEBUG in the diagnostics file.
    EXPECT_NE(daily.log.file().find("level=\"4\" description= \"          snow_model 15.11.2020"), std::string::npos)
        << daily.log.file();
}

TEST(SubModelBase, NoProgressLineInsideAParallelRegion) {
    SubModelFixture f;
    f.control("[snow_model]\n1\n60\n1\n");
    auto m = f.make();
    const std::string before = f.log.text();
    bool parallel = false;
#pragma omp parallel num_threads(2)
    {
#pragma omp single
        {
            // omp_in_parallel is nonzero only in a team of more than one thread. The value is
            // carried out of the region because ASSERT_TRUE returns from the function, and leaving
            // an OpenMP block that way is not allowed.
            parallel = omp_in_parallel() != 0;
            m.setMeteoTime(0, 6, 9, 3, 1984, nullptr, nullptr);
        }
    }
    ASSERT_TRUE(parallel) << "the test needs a team of two threads";
    // The same call outside a parallel region would write a line, since 6:00 is due with output
    // interval 1. The unchanged log is therefore the effect of the region alone.
    EXPECT_EQ(f.log.text(), before);
    EXPECT_EQ(m.stepDayOfModel(), 9);  // the date is stored all the same
}

TEST(SubModelBase, FloatingPointErrorIsReportedOnce) {
    SubModelFixture f;
    f.control("[snow_model]\n1\n60\n1\n");
    auto m = f.make();
    // Counts the reports by searching on from one character behind each hit, so each call gives
    // the total since the fixture was built.
    auto reports = [&] {
        const std::string t = f.log.text();
        int n = 0;
        for (auto p = t.find("fpe in"); p != std::string::npos; p = t.find("fpe in", p + 1)) ++n;
        return n;
    };
    m.reportFloatingPointError(1, 2, 3, 4, 0.5, 1, 2, 3, 4);  // nothing flagged
    EXPECT_EQ(m.fpeFlag, 0);
    EXPECT_EQ(reports(), 0);

    *m.floatingPointErrorFlag() = 1;
    *m.floatingPointErrorFlag() = 1;  // two exceptions before the next report
    m.reportFloatingPointError(1, 2, 3, 4, 0.5, 1, 2, 3, 4);
    // The flag has three states: 0 for nothing pending, 1 for an exception not yet reported, 2 for
    // one just reported. Setting 1 twice is still one pending exception, so a single report
    // follows and the flag moves to 2.
    EXPECT_EQ(m.fpeFlag, 2);
    EXPECT_EQ(reports(), 1);
    EXPECT_NE(f.log.text().find("fpe in i1: 1, i2: 2, i3: 3, i4: 4\na1: 0.5 a2: 1 a3: 2 a4: 3 a5: 4 "),
              std::string::npos);
    // The call after a report writes nothing and only takes the flag from 2 back to 0, which makes
    // room for the next exception.
    m.reportFloatingPointError(1, 2, 3, 4, 0.5, 1, 2, 3, 4);
    EXPECT_EQ(m.fpeFlag, 0);
    EXPECT_EQ(reports(), 1);
    m.fpeFlag = 1;  // a later exception is reported again
    m.reportFloatingPointError(5, 6, 7, 8, 0, 0, 0, 0, 0);
    EXPECT_EQ(reports(), 2);
}

// ---- zone ranking -----------------------------------------------------------------

namespace {
struct ZoneGrid {
    OwnedGrid grid;
    RowColumnRange ranges;
    // One row holding the values.
    explicit ZoneGrid(const std::vector<double>& values)
        : grid(nullptr, 1, 1, 1, static_cast<int>(values.size())),
          ranges{{0, -1}, {1, static_cast<int>(values.size())}} {
        // Moves the values from the zero-based vector to columns that start at 1: values[0] lands
        // in column 1.
        for (std::size_t i = 0; i < values.size(); ++i) grid[1][static_cast<int>(i) + 1] = values[i];
    }
    // Without weights each cell counts as 1. The default cell size of 1000 m makes one cell 1 km2,
    // so areas in the tests can be read as cell counts.
    ZoneRanking rank(Logger* log, const double* const* weights = nullptr, double cellsize = 1000.0) const {
        return rankZoneGrid(log, grid.rows(), 1, ranges, -9999.0, weights, cellsize, "zones.asc", "unsatzon_model");
    }
};
}  // namespace

TEST(RankZones, CodesInAscendingOrderWithCountsAndAreas) {
    CapturedLog log;
    // Codes 7, 3, 12, 7, with a nodata cell and values that round to 3 and 7 (ties of one code).
    ZoneGrid z({7, 3, -9999, 12, 7.4, 2.5, 6.6});
    // Rounding to the nearest code gives 3 from {3, 2.5}, 7 from {7, 7.4, 6.6} and 12 from {12}.
    // The counts are thus 2, 3 and 1, six cells in all, and 2.5 goes up to 3.
    const ZoneRanking r = z.rank(log.get());
    // The sizes are asserted, not just expected, because the loop below indexes both vectors.
    // There are 4 records for three zones plus the whole area, and 13 table entries for codes 0 to
    // 12.
    ASSERT_EQ(r.zoneCount, 3);
    EXPECT_EQ(r.largestCode, 12);
    ASSERT_EQ(r.zones.size(), 4u);
    ASSERT_EQ(r.codeToIndex.size(), 13u);
    const double codes[] = {3, 7, 12};
    const double counts[] = {2, 3, 1};
    for (int i = 1; i <= 3; ++i) {
        // Field 2 is the code, field 1 the number of cells, fields 0 and 4 the summed weight, and
        // field 3 the share of the total weight, for code 3 thus 2 / 6. Without a weight grid the
        // sum equals the count.
        EXPECT_EQ(r.zones[i][2], codes[i - 1]);
        EXPECT_EQ(r.zones[i][1], counts[i - 1]);
        EXPECT_EQ(r.zones[i][0], counts[i - 1]);
        EXPECT_EQ(r.zones[i][4], counts[i - 1]);
        EXPECT_DOUBLE_EQ(r.zones[i][3], counts[i - 1] / 6.0);
        EXPECT_EQ(r.codeToIndex[static_cast<std::size_t>(codes[i - 1])], i);
    }
    // Index 0 marks a code that does not occur. This is unambiguous because record 0 belongs to
    // the whole area and real zones start at 1.
    for (int code : {0, 1, 2, 4, 5, 6, 8, 9, 10, 11}) EXPECT_EQ(r.codeToIndex[code], 0) << code;  // holes
    // Zone 0: the whole area, six cells of 1 km2.
    EXPECT_EQ(r.zones[0][2], 1.0);
    EXPECT_DOUBLE_EQ(r.zones[0][3], 6.0);
    EXPECT_EQ(r.zones[0][1], 0.0);
}

TEST(RankZones, WeightGridAndRowRanges) {
    CapturedLog log;
    ZoneGrid z({0, 0, 32767, 5});
    z.ranges[1].last = 3;  // the last cell lies outside the domain
    OwnedGrid weights(nullptr, 1, 1, 1, 4);
    for (int c = 1; c <= 4; ++c) weights[1][c] = 0.25 * c;
    // The weights are 0.25, 0.5, 0.75 and 1.0. Code 0 sums to 0.25 + 0.5 = 0.75 over two cells and
    // code 32767 to 0.75 over one, so each holds half of 1.5. The codes also cover both ends of
    // the permitted range.
    const ZoneRanking r = z.rank(log.get(), weights.rows(), 100.0);
    ASSERT_EQ(r.zoneCount, 2);
    EXPECT_EQ(r.largestCode, 32767);
    EXPECT_EQ(r.zones[1][2], 0.0);
    EXPECT_EQ(r.zones[1][1], 2.0);
    EXPECT_DOUBLE_EQ(r.zones[1][0], 0.75);
    EXPECT_DOUBLE_EQ(r.zones[1][4], 0.75);
    EXPECT_DOUBLE_EQ(r.zones[2][0], 0.75);
    EXPECT_DOUBLE_EQ(r.zones[1][3], 0.5);
    // Total weight 1.5 of cells of 100 m x 100 m: 0.015 km2.
    EXPECT_DOUBLE_EQ(r.zones[0][3], 0.015);
    // Code 5 occurs only in the cell behind the row's range, so it must not become a zone although
    // the table is long enough to hold it.
    EXPECT_EQ(r.codeToIndex[5], 0);
}

TEST(RankZones, Errors) {
    struct Case {
        const char* what;
        std::vector<double> values;
        int code;
        const char* message;
    } cases[] = {
        {"negative code", {3, -1}, 3, "wrong zone index in zones.asc!\n Zones have to range from 0 to 32767!"},
        {"code above 32767", {32767.5}, 3, "wrong zone index in zones.asc!"},
        {"only nodata", {-9999, -9999}, 7, "all cells in zones.asc are NODATA!"},
    };
    // The check applies to the rounded code: 32767.5 becomes 32768 and is rejected, whereas -0.4
    // in the block below becomes 0 and is accepted.
    for (const Case& k : cases) {
        CapturedLog log;
        ZoneGrid z(k.values);
        EXPECT_TRUE(throwsCode([&] { z.rank(log.get()); }, k.code)) << k.what;
        EXPECT_NE(log.text().find(k.message), std::string::npos) << k.what << log.text();
    }
    {
        CapturedLog log;  // rounds to 0: a valid code
        EXPECT_EQ(ZoneGrid({-0.4}).rank(log.get()).codeToIndex[0], 1);
    }
    {
        CapturedLog log;  // weights summing to 0
        ZoneGrid z({1, 2});
        // The weights are left at their initial zeros. The cells carry valid codes, but with a
        // total of 0 no share can be formed, so the result is the same code 7 as for a grid of
        // only nodata.
        OwnedGrid weights(nullptr, 1, 1, 1, 2);
        EXPECT_TRUE(throwsCode([&] { z.rank(log.get(), weights.rows()); }, 7));
    }
}

TEST(RankZones, LimitsOnTheNumberOfZones) {
    // Builds n cells with the codes 0 to n - 1, so the number of zones equals the number of cells.
    auto distinct = [](int n) {
        std::vector<double> v(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = i;
        return v;
    };
    // Two limits share error code 4 and differ only in their message: 10001 zones exceed the limit
    // of 10000 per model, 16001 exceed the limit of 16000 per grid. Exactly 10000 must still pass.
    struct Case {
        int codes;
        int code;
        const char* message;
    } cases[] = {{10000, 0, ""},
                 {10001, 4, "too much subbasins (10001) in unsatzon_model (max. 10000). Ende!"},
                 {16001, 4, "too much zones in zones.asc, (max. 16000!)"}};
    for (const Case& k : cases) {
        CapturedLog log;
        ZoneGrid z(distinct(k.codes));
        if (k.code == 0) {
            EXPECT_EQ(z.rank(log.get()).zoneCount, k.codes);
        } else {
            EXPECT_TRUE(throwsCode([&] { z.rank(log.get()); }, k.code)) << k.codes;
            EXPECT_NE(log.text().find(k.message), std::string::npos) << log.text();
        }
    }
}

TEST(RankZones, SubModelRanksTheSoilZoneGrid) {
    SubModelFixture f;
    f.control("[unsatzon_model]\n1\n60\n1\n");
    OwnedGrid soilZones(nullptr, 1, 2, 1, 3);
    soilZones[1][1] = 4;
    soilZones[1][2] = 4;
    soilZones[1][3] = -9999;
    // The other two cells of row 2 are not set. They lie outside the column range, so their
    // content never reaches the ranking.
    soilZones[2][2] = 2;
    OwnedGrid weights(nullptr, 1, 2, 1, 3);
    weights[1][1] = 0.5;
    weights[1][2] = 0.5;
    weights[2][2] = 1.0;
    // The weight grid has to be registered before make(), since the model takes up its pointer
    // during construction.
    f.registry[2].grid = weights.rows();
    f.registry[2].gridName = "RelCellArea";
    f.registry.markUsed(2);

    {
        auto m = f.make("unsatzon_model");
        double** grid = nullptr;
        // The soil zone grid is not registered yet, so the request fails with 33 before any
        // ranking.
        EXPECT_TRUE(throwsCode([&] { m.rankZones(grid); }, 33));
    }
    f.registry[3].grid = soilZones.rows();
    f.registry[3].gridName = "zonegrid_soilmodel";
    f.registry[3].fileName = "soilzones.asc";
    f.registry.markUsed(3);
    auto m = f.make("unsatzon_model");
    EXPECT_TRUE(m.hasWeightGrid());
    double** grid = nullptr;
    const ZoneRanking r = m.rankZones(grid);
    // The caller receives the registered rows themselves and not a copy, so writing through this
    // pointer changes the shared grid.
    EXPECT_EQ(grid, soilZones.rows());
    ASSERT_EQ(r.zoneCount, 2);
    EXPECT_EQ(r.zones[1][2], 2.0);
    // Both zones weigh 1.0: code 2 has one cell of 1.0, code 4 two cells of 0.5. Only the cell
    // count tells them apart.
    EXPECT_DOUBLE_EQ(r.zones[1][0], 1.0);
    EXPECT_DOUBLE_EQ(r.zones[2][0], 1.0);
    EXPECT_EQ(r.zones[2][1], 2.0);
    EXPECT_NE(f.log.text().find("ranking zones from soilzones.asc for unsatzon_model"), std::string::npos);

    // Kept as codes, the zone grid is ranked through a reader to the same
    // table and stays unmade.
    f.registry[3].grid = nullptr;
    f.registry[3].coded = CodedGrid::encode(soilZones.rows(), 2, 3);
    // This callback would supply the plain grid on an ordinary lookup. The null check after the
    // ranking shows that the reader path worked from the codes without calling for it.
    f.registry[3].makeOnLookup = [&] { return soilZones.rows(); };
    RegisteredGridReader zones;
    const ZoneRanking q = m.rankZones(zones);
    EXPECT_EQ(f.registry[3].grid, nullptr);
    ASSERT_TRUE(zones);
    EXPECT_EQ(zones(2, 2), 2.0);
    ASSERT_EQ(q.zoneCount, r.zoneCount);
    // Starts at 0 so that the whole-area record is compared along with the two zones, field by
    // field.
    for (std::size_t z = 0; z <= 2; ++z) EXPECT_EQ(q.zones[z].field, r.zones[z].field) << z;
    EXPECT_EQ(q.codeToIndex, r.codeToIndex);
}
