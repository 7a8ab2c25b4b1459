// "[ExternalCoupling]" on the phenology fixture (4 x 3 grid, domain: all
// cells but row 1 column 4 and row 3 column 1): the settings, the lookup of
// the exchanged grids and statistics tables, the grids read from the other
// program and the sums, means and statistics files written for it.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/external_coupling.h"
#include "phenology_support.h"

namespace {

using namespace phenologytest;
// Marks the cells outside the domain in the expected lists, which run row by row through the 12
// cells: index 3 is row 1 column 4, index 8 is row 3 column 1.
constexpr double X = nodata;

// A section with the given grid and statistics lines (each group its count first).
std::string section(const std::string& letter, const std::string& reads, const std::string& writes,
                    const std::string& stats, int mode = 1) {
    // The lines follow the order in which the section is read, so each group passed in must end
    // its own lines with a newline. The letter is put at the very start of its line, which lets a
    // caller test a leading blank.
    return std::to_string(mode) + "     # coupling mode\ncommand.txt   semaphore file\n20   wait in ms\n" + letter +
           "   interval letter\n60   external step\n" + reads + writes + stats +
           "reply.txt   reply file\nCommand=StepDone;   reply content\n";
}

// The tests share one order of calls: tables are entered first, then the section is run, then
// resolveCouplingGrids connects the names, and only after that are grids exchanged or statistics
// accumulated and written.
class ExternalCouplingTest : public FixtureTest {
protected:
    // Runs the steps with the section and resolves the names against the
    // fixture's registry and descriptors.
    void runWith(const std::string& text) {
        // A wrong grid or table name is not noticed here: the run ends with error 0, and the
        // lookup fails later in resolveCouplingGrids, which the test calls itself.
        replaceSection("[ExternalCoupling]", text);
        run();
    }
    // Enters a table description into the descriptor list at position.
    void addTable(int position, const std::string& description, std::vector<double> values,
                  std::vector<double> areas, std::vector<int> codes) {
        // Entry 0 of values, areas and codes is a placeholder that does not appear in the written
        // text; the columns start at 1. For example {0, 2, 4, 3.5} gives a columnCount of 4, two
        // zones and the total.
        StatisticsDescriptor& d = descriptors[static_cast<std::size_t>(position)];
        d.columns = std::make_shared<StatisticsColumns>();
        d.columns->description = description;
        d.columns->values = std::move(values);
        // The running sums need one entry per value and start at 0.
        d.columns->work.assign(d.columns->values.size(), 0.0);
        d.columns->relativeAreas = std::move(areas);
        d.columns->zoneCodes = std::move(codes);
        d.columnCount = static_cast<int>(d.columns->values.size());
    }
    // Fills all 12 cells, those outside the domain too. Where a written grid still shows nodata,
    // this comes from the domain and not from the value set here.
    void setAll(double** g, double value) {
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) g[r][c] = value;
    }
};

TEST_F(ExternalCouplingTest, SettingsAndTheirGetters) {
    // Only the reading of the section is tested, so a name such as albedo_table needs no table
    // behind it. A grid to read is given by file, internal name, fill code and rename code; a grid
    // to write by file, internal name and write code.
    runWith(section("D", "2\nin1.asc albedo 1 0\nin2.asc GWTableExtern 0 2   # rest skipped\n",
                    "2\nout1.asc albedo SumTotal_DM\nout2.asc landuse Max\n", "1\nstat.txt albedo_table Mean\n"));
    ASSERT_EQ(error, 0) << consoleText;
    EXPECT_TRUE(ini->isCouplingActive());
    EXPECT_EQ(ini->getSemaphoreFileName(), "command.txt");
    EXPECT_EQ(ini->getWaitInterval(), 20);
    EXPECT_EQ(ini->getCouplingInterval(), 'D');
    EXPECT_EQ(ini->getExternalTimeStep(), 60);
    EXPECT_EQ(ini->getReplySemaphoreFileName(), "reply.txt");
    EXPECT_EQ(ini->getReplySemaphoreContent(), "Command=StepDone;");
    EXPECT_TRUE(ini->readsGWTableExtern());
    const ExternalCouplingSettings& s = ini->getCouplingSettings();
    ASSERT_EQ(s.gridsToRead.size(), 2u);
    EXPECT_EQ(s.gridsToRead[0].fillCode, 1);
    EXPECT_EQ(s.gridsToRead[0].renameCode, 0);
    EXPECT_EQ(s.gridsToRead[1].renameCode, 2);
    ASSERT_EQ(s.gridsToWrite.size(), 2u);
    // A sum grid for "SumTotal_DM": 0 on the domain, nodata outside; none for "Max".
    ASSERT_TRUE(s.gridsToWrite[0].sumGrid);
    // The sum grid exists as soon as the section is read, before any name is looked up.
    EXPECT_EQ(cells(s.gridsToWrite[0].sumGrid.rows()), (std::vector<double>{0, 0, 0, X, 0, 0, 0, 0, X, 0, 0, 0}));
    EXPECT_FALSE(s.gridsToWrite[1].sumGrid);
    ASSERT_EQ(s.statistics.size(), 1u);
    EXPECT_EQ(s.statistics[0].writeCode, "Mean");
}

TEST_F(ExternalCouplingTest, OffWithoutSectionWithModeZeroAndWithModeTwo) {
    // With mode 0 the section may end after its first line. With mode 2 the lines are read down to
    // the reply content, yet the coupling stays inactive, so the reply content is what tells the
    // two apart.
    struct Case {
        const char* text;  // nullptr: no section
        bool readsAll;
    } cases[] = {{nullptr, false}, {"0\n", false}, {"2\ncommand.txt\n20\nI\n60\n0\n0\n0\nreply.txt\nok;\n", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(no section)");
        if (c.text)
            replaceSection("[ExternalCoupling]", c.text);
        else
            replace("[ExternalCoupling]", "[NoCoupling]");
        run();
        ASSERT_EQ(error, 0) << consoleText;
        EXPECT_FALSE(ini->isCouplingActive());
        EXPECT_EQ(ini->getReplySemaphoreContent(), c.readsAll ? "ok;" : "");
        // Starts the next case from a new fixture within one test. TearDown runs while the old
        // registry still exists, the new registry is built at the same address, and SetUp comes
        // last because the framework calls TearDown once more after the test body.
        TearDown();
        registry.~GridRegistry();
        new (&registry) GridRegistry();
        SetUp();
    }
}

TEST_F(ExternalCouplingTest, RefusedSections) {
    // Each text has one bad entry. The interval letter must match exactly: a leading blank or a
    // small letter is refused with 10, as is a fill code that is no number. A word in place of the
    // wait interval or of the mode gives 17; those two texts can end there because reading stops
    // at the bad line.
    struct Case {
        std::string text;
        int code;
        const char* message;
    } cases[] = {
        {section(" D", "0\n", "0\n", "0\n"), 10, "error reading Coupling Mode (I, H, D, M or Y) for external gw table"},
        {section("d", "0\n", "0\n", "0\n"), 10, "error reading Coupling Mode (I, H, D, M or Y)"},
        {section("I", "1\nin.asc albedo x 0\n", "0\n", "0\n"), 10,
         "error reading external (read) grid name/entity/fill code/rename code"},
        {"1\ncommand.txt\nsoon\n", 17, "wait interval for scanning for external grids "},
        {"x\n", 17, "Coupling mode "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        runWith(c.text);
        EXPECT_EQ(error, c.code);
        EXPECT_NE(consoleText.find(c.message), std::string::npos) << consoleText;
        TearDown();
        registry.~GridRegistry();
        new (&registry) GridRegistry();
        SetUp();
    }
}

// The section is read from the text the run preprocessed itself: a working
// copy on disk that another run of the same control file is rewriting (here:
// cut to nothing) changes nothing.
TEST_F(ExternalCouplingTest, SectionIsReadFromTheRunsOwnText) {
    replaceSection("[ExternalCoupling]", section("I", "0\n", "0\n", "0\n"));
    writeFile(dir / "phenology.ini", control);
    int code = -1;
    // The configuration is built by hand instead of through run(), so that the steps can be halted
    // midway.
    ini = std::make_unique<defaultini>(code, log.get(), path("phenology.ini"), &descriptors, 200, 2, &registry);
    ASSERT_EQ(code, 0);
    // The loop below halts when step 22 is next, so the working copy can be emptied just before
    // the section is read.
    bool done = false;
    while (ini->getInitStep() < 22) ini->runInitStep(done);
    writeFile(dir / "phenology.ini.intern", "");
    EXPECT_EQ(thrownBy([&] { ini->runInitStep(done); }), 0) << takeConsole();
    // This check tells the two sources apart: an emptied file holds no section, and a missing
    // section leaves the coupling inactive.
    EXPECT_TRUE(ini->isCouplingActive());
}

TEST_F(ExternalCouplingTest, NamesAreResolvedCaseSensitively) {
    // Two tables in the list in the opposite order of the statistics.
    addTable(0, "albedo of the cells_submodel:defaults", {0, 1}, {0, 1}, {0, 0});
    // The section writes a blank of the description as an underscore, and the beginning of the
    // description is enough: routed_discharge finds this table, albedo_of the one before.
    addTable(1, "routed discharge _submodel:routing_model", {0, 2}, {0, 1}, {0, 0});
    runWith(section("I", "1\nin.asc albedo 0 0\n", "1\nout.asc soil_types Sum\n",
                    "2\nq.txt routed_discharge Sum\na.txt albedo_of Mean\n"));
    ASSERT_EQ(error, 0) << consoleText;
    ASSERT_EQ(thrownBy([&] { ini->resolveCouplingGrids(descriptors, 200); }), 0) << takeConsole();
    const ExternalCouplingSettings& s = ini->getCouplingSettings();
    EXPECT_EQ(s.gridsToRead[0].grid, grid("albedo"));
    EXPECT_EQ(s.gridsToWrite[0].grid, grid("soil_types"));
    // Compares the shared pointers, not the contents: the resolved statistic must refer to the
    // very columns of the list, so that values changed later are seen when it is written.
    EXPECT_EQ(s.statistics[0].descriptor.columns, descriptors[1].columns);
    EXPECT_EQ(s.statistics[1].descriptor.columns, descriptors[0].columns);

    // Each name differs from an existing one only in its capital letter. The code tells which
    // lookup failed: 1003 a grid to read, 1004 a grid to write, 1005 a statistics table.
    struct Case {
        std::string text;
        int code;
        const char* message;
    } cases[] = {
        {section("I", "1\nin.asc Albedo 0 0\n", "0\n", "0\n"), 1003,
         "error looking for internal grid to read from in.asc, with internal name \"Albedo\""},
        {section("I", "0\n", "1\nout.asc Soil_types Sum\n", "0\n"), 1004,
         "error looking for internal grid to write to out.asc with internal name \"Soil_types\""},
        {section("I", "0\n", "0\n", "1\nq.txt Routed_discharge Sum\n"), 1005,
         "error looking for zonal statistic with internal name \"Routed_discharge\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TearDown();
        registry.~GridRegistry();
        new (&registry) GridRegistry();
        SetUp();
        addTable(0, "routed discharge _submodel:routing_model", {0, 2}, {0, 1}, {0, 0});
        runWith(c.text);
        // The section as such is valid; the wrong name shows only in the lookup that follows.
        ASSERT_EQ(error, 0) << consoleText;
        EXPECT_EQ(thrownBy([&] { ini->resolveCouplingGrids(descriptors, 200); }), c.code);
        EXPECT_NE(takeConsole().find(c.message), std::string::npos);
    }
}

TEST_F(ExternalCouplingTest, ExchangedGridsAreDeletedRenamedOrKept) {
    // The last number of each line decides what happens to the file once it is read: 0 deletes it,
    // 1 renames it with the date, 2 keeps it.
    runWith(section("I", "3\ndel.asc albedo 0 0\nren.asc soil_types 0 1\nkeep.asc CoordX 0 2\n", "0\n", "0\n"));
    ASSERT_EQ(error, 0) << consoleText;
    ini->resolveCouplingGrids(descriptors, 200);
    const std::string rows = "1 2 3 4\n5 6 7 8\n9 10 11 12\n";
    // The same renamed grid delivered twice at one date keeps both copies.
    for (int delivery = 1; delivery <= 2; ++delivery) {
        SCOPED_TRACE(delivery);
        // Both deliveries need new files, because the first exchange removes del.asc, ren.asc and
        // the semaphore file.
        for (const char* name : {"del.asc", "ren.asc", "keep.asc"}) writeFile(dir / name, gridText(rows));
        writeFile(dir / "command.txt", "Command=Continue;");
        // The semaphore file is named relative to the working directory.
        const fs::path previous = fs::current_path();
        fs::current_path(dir);
        // The code is stored and checked only after the working directory is restored: a failing
        // ASSERT_EQ leaves the test at once and would otherwise leave later tests in the scratch
        // directory.
        const int code = thrownBy([&] { ini->exchangeExternalGrids(2001, 7, 2, 5); });
        fs::current_path(previous);
        ASSERT_EQ(code, 0) << takeConsole();
        EXPECT_FALSE(fs::exists(dir / "del.asc"));
        EXPECT_FALSE(fs::exists(dir / "ren.asc"));
        EXPECT_TRUE(fs::exists(dir / "keep.asc"));
        EXPECT_FALSE(fs::exists(dir / "command.txt"));
        // The cells outside the domain are filled as well, here with 4 and 9: the grid is taken as
        // delivered.
        EXPECT_EQ(cells(grid("albedo")), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    }
    // The date and hour are the same for both copies, so the part of the name behind them must
    // differ. The directory is listed in no fixed order, which does not matter as both copies hold
    // the same rows.
    std::vector<std::string> renamed;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().starts_with("ren.asc_2001_07_02_05_"))
            renamed.push_back(entry.path().filename().string());
    EXPECT_EQ(renamed.size(), 2u);
    EXPECT_EQ(readFile(dir / renamed[0]), gridText(rows));
}

TEST_F(ExternalCouplingTest, MissingGridOrSemaphoreIs1001) {
    // The file missing.asc is never written, so the exchange fails at the grid, before the
    // semaphore file matters.
    runWith(section("I", "1\nmissing.asc albedo 0 0\n", "0\n", "0\n"));
    ASSERT_EQ(error, 0) << consoleText;
    ini->resolveCouplingGrids(descriptors, 200);
    EXPECT_EQ(thrownBy([&] { ini->exchangeExternalGrids(2001, 7, 2, 5); }), 1001);
    EXPECT_NE(takeConsole().find("error reading external grid missing.asc"), std::string::npos);

    TearDown();
    registry.~GridRegistry();
    new (&registry) GridRegistry();
    SetUp();
    // Without grids to read, the exchange gets as far as deleting the semaphore file, which does
    // not exist either. The code is 1001 again, so only the message tells the two failures apart.
    runWith(section("I", "0\n", "0\n", "0\n"));
    ASSERT_EQ(error, 0) << consoleText;
    // No semaphore file to delete, twice.
    EXPECT_EQ(thrownBy([&] { ini->exchangeExternalGrids(2001, 7, 2, 5); }), 1001);
    EXPECT_NE(takeConsole().find("error deleting semaphore file command.txt"), std::string::npos);
}

TEST_F(ExternalCouplingTest, MeanOverADayAndRunningTotalWithEndOfPeriodFiles) {
    // Both outputs follow the same grid. The second has a directory in its name, so its
    // end-of-period files must land in that directory too.
    runWith(section("D", "0\n", "2\nmean.asc albedo Mean\nday/total.asc albedo SumTotal_DM\n", "0\n"));
    ASSERT_EQ(error, 0) << consoleText;
    ini->resolveCouplingGrids(descriptors, 200);
    fs::create_directories(dir / "output" / "day");
    double** albedo = grid("albedo");
    // 24 hourly steps with the values 1..24: 23 accumulate, the last writes.
    for (int k = 1; k <= 23; ++k) {
        setAll(albedo, k);
        ini->accumulateCouplingStatistics();
    }
    setAll(albedo, 24);
    // The arguments run hour, day, month, year, the reverse of exchangeExternalGrids; the last
    // three flags report a change of day, month and year. The call adds the current step before it
    // writes: 1 to 23 give 276, and with 24 the sum is 300 over 24 steps.
    ini->writeCouplingStatistics(0, 2, 7, 2001, true, true, false, false);
    // Mean of 1..24 = 300 / 24 = 12.5 on the domain.
    const double m = 12.5;
    EXPECT_EQ(cellsOf(dir / "output" / "mean.asc"), (std::vector<double>{m, m, m, X, m, m, m, m, X, m, m, m}));
    // Total 300, also as the end-of-day file; no end-of-month file yet.
    const double t = 300;
    const std::vector<double> total{t, t, t, X, t, t, t, t, X, t, t, t};
    EXPECT_EQ(cellsOf(dir / "output" / "day" / "total.asc"), total);
    EXPECT_EQ(cellsOf(dir / "output" / "day" / "SumTotal_EndOf_Day_2001_07_02_total.asc"), total);
    EXPECT_FALSE(fs::exists(dir / "output" / "day" / "SumTotal_EndOf_Month_2001_07_total.asc"));
    // The mean starts again from 0, the total goes on: one more step of 2,
    // written at a month change.
    setAll(albedo, 2);
    // The mean is now 2 / 1 = 2, the total 300 + 2 = 302. The end-of-month file carries the month
    // passed in, here 08.
    ini->writeCouplingStatistics(0, 1, 8, 2001, true, true, true, false);
    EXPECT_EQ(cellsOf(dir / "output" / "mean.asc"), (std::vector<double>{2, 2, 2, X, 2, 2, 2, 2, X, 2, 2, 2}));
    EXPECT_EQ(cellsOf(dir / "output" / "day" / "SumTotal_EndOf_Month_2001_08_total.asc")[0], 302);
    EXPECT_FALSE(fs::exists(dir / "output" / "day" / "SumTotal_EndOf_Year_2001_total.asc"));
}

TEST_F(ExternalCouplingTest, StatisticsFilesByWriteCode) {
    // Tables of two zones with relative areas 0.25 and 0.75 and the total column.
    for (int k = 0; k < 3; ++k)
        addTable(k, std::string(k == 0 ? "sum" : k == 1 ? "mean" : "now") + " runoff_submodel:unsatzon_model",
                 {0, 2, 4, 3.5}, {0, 0.25, 0.75, 1.0}, {0, 1, 2, 0});
    // The three tables hold the same numbers and differ in their write code alone, so differences
    // between the files come from the code.
    runWith(section("I", "0\n", "0\n",
                    "3\n" + path("sum.txt") + " sum_runoff Sum\n" + path("mean.txt") + " mean_runoff Mean\n" +
                        path("now.txt") + " now_runoff Max\n"));
    ASSERT_EQ(error, 0) << consoleText;
    ini->resolveCouplingGrids(descriptors, 200);
    // Two steps: values v1 = (2, 4, 3.5) accumulated, v2 = (4, 8, 6) written.
    ini->accumulateCouplingStatistics();
    // Assigning new values keeps the columns object that the resolved statistics share, so no
    // second lookup is needed.
    for (int k = 0; k < 3; ++k) descriptors[static_cast<std::size_t>(k)].columns->values = {0, 4, 8, 6};
    // The values of this step are added before the text is made, so they must not be accumulated
    // beforehand. The total column with its code 0 is not counted among the 2 zones, but it has
    // its own row and enters the average with area 1.0.
    ini->writeCouplingStatistics(5, 2, 7, 2001, true, false, false, false);
    const std::string head = "hour: 05h\n";
    const std::string date = "date: 2001-07-02\n";
    // "Sum": v1 + v2 = (6, 12, 9.5); average 0.25*6 + 0.75*12 + 1.0*9.5 = 20.
    EXPECT_EQ(readFile(dir / "sum.txt"),
              date + head + "sum runoff_submodel:unsatzon_model; 2 zones\n1\t6\n2\t12\n0\t9.5\naverage\t20\n");
    // "Mean": (v1 + v2) / 2 = (3, 6, 4.75); average 0.75 + 4.5 + 4.75 = 10.
    EXPECT_EQ(readFile(dir / "mean.txt"),
              date + head + "mean runoff_submodel:unsatzon_model; 2 zones\n1\t3\n2\t6\n0\t4.75\naverage\t10\n");
    // Any other code: v2; average 1 + 6 + 6 = 13.
    EXPECT_EQ(readFile(dir / "now.txt"),
              date + head + "now runoff_submodel:unsatzon_model; 2 zones\n1\t4\n2\t8\n0\t6\naverage\t13\n");
    // "Sum" and "Mean" start again from 0: one more written step gives v2.
    ini->writeCouplingStatistics(6, 2, 7, 2001, true, false, false, false);
    // With the sums back at 0 and one step counted, sum and mean are both just v2. A sum that was
    // not reset would give 6 + 4 = 10 for zone 1.
    EXPECT_NE(readFile(dir / "sum.txt").find("1\t4\n2\t8\n0\t6\naverage\t13\n"), std::string::npos);
    EXPECT_NE(readFile(dir / "mean.txt").find("1\t4\n2\t8\n0\t6\naverage\t13\n"), std::string::npos);
}

TEST(CouplingStatisticText, LongDescriptionIsCutAndTotalsKeepTheirWork) {
    StatisticsDescriptor d;
    d.columns = std::make_shared<StatisticsColumns>();
    // Of the 200 characters the first 150 are kept and three dots are added.
    d.columns->description = std::string(200, 'a');
    d.columns->values = {0, 1.5};
    d.columns->work = {0, 0};
    d.columns->relativeAreas = {0, 1.0};
    d.columns->zoneCodes = {0, 7};
    d.columnCount = 2;
    // Making the text changes the descriptor: the call adds the values to work, 0 + 1.5 = 1.5, and
    // for SumTotal leaves them there. Calling it twice for one step would count that step twice.
    EXPECT_EQ(formatCouplingStatistic(d, "SumTotal", 1, 1, 23, 31, 12, 2001),
              "date: 2001-12-31\nhour: 23h\n" + std::string(150, 'a') + "...; 1 zones\n7\t1.5\naverage\t1.5\n");
    // The running total keeps its work: 1.5 + 1.5.
    EXPECT_EQ(formatCouplingStatistic(d, "SumTotal", 1, 1, 0, 1, 1, 2002),
              "date: 2002-01-01\nhour: 00h\n" + std::string(150, 'a') + "...; 1 zones\n7\t3\naverage\t3\n");
}

// Either kind of slash separates directories, and the last one in the name counts, whichever it
// is. The date is as long as the period needs: the year file has no month or day although both are
// passed.
TEST(CouplingFileNames, EndOfPeriodNamesSplitAtTheLastSeparator) {
    struct Case {
        const char* name;
        CouplingPeriod period;
        const char* expected;
    } cases[] = {
        {"out.asc", CouplingPeriod::day, "SumTotal_EndOf_Day_2001_03_04_out.asc"},
        {"a/b\\c.asc", CouplingPeriod::month, "a/b\\SumTotal_EndOf_Month_2001_03_c.asc"},
        {"a\\b/c.asc", CouplingPeriod::year, "a\\b/SumTotal_EndOf_Year_2001_c.asc"},
    };
    for (const Case& c : cases) EXPECT_EQ(couplingEndOfPeriodFileName(c.name, c.period, 2001, 3, 4), c.expected);
    // Month, day and hour are padded to two digits; the last number is appended as it is and keeps
    // copies of the same hour apart.
    EXPECT_EQ(couplingRenamedFileName("g.asc", 2001, 3, 4, 5, 1234), "g.asc_2001_03_04_05_1234");
    using P = std::vector<CouplingPeriod>;
    // A period is returned when its letter stands in the write code and its change flag is set.
    // SumTotal_DMY without a change of month gives day and year; plain SumTotal gives none,
    // whatever the flags.
    EXPECT_EQ(couplingEndOfPeriods("SumTotal_DM", true, true, true), (P{CouplingPeriod::day, CouplingPeriod::month}));
    EXPECT_EQ(couplingEndOfPeriods("SumTotal_DMY", true, false, true), (P{CouplingPeriod::day, CouplingPeriod::year}));
    EXPECT_EQ(couplingEndOfPeriods("SumTotal_MY", true, true, true), (P{CouplingPeriod::month, CouplingPeriod::year}));
    EXPECT_EQ(couplingEndOfPeriods("SumTotal", true, true, true), P{});
}

TEST_F(ExternalCouplingTest, UnopenableStatisticsFileIsAnErrorAndTheRunGoesOn) {
    addTable(0, "runoff_submodel:x", {0, 2}, {0, 1}, {0, 0});
    // The directory does not exist, but neither reading the section nor the lookup opens the
    // output file, so both succeed.
    runWith(section("I", "0\n", "0\n", "1\n" + path("no/such/dir/s.txt") + " runoff Sum\n"));
    ASSERT_EQ(error, 0) << consoleText;
    ini->resolveCouplingGrids(descriptors, 200);
    // All four flags are set so that the output is due. The failed opening must not throw, hence
    // the 0; it shows only as a level 1 entry in diag.xml.
    EXPECT_EQ(thrownBy([&] { ini->writeCouplingStatistics(0, 1, 1, 2001, true, true, true, true); }), 0);
    EXPECT_NE(readFile(dir / "diag.xml")
                  .find("level=\"1\" description= \"coupling statistics file " + path("no/such/dir/s.txt") +
                        " cannot be opened"),
              std::string::npos);
}

}  // namespace
