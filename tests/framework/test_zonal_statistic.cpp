/*
 * Runs zonal statistics tables through their life and compares the resulting text files, zone
 * records and log messages with values worked out by hand. Cells are added step by step to zone
 * records that the test owns. Finishing a step turns the sums into a buffered row, and flushing
 * moves rows into a temporary file that gets its final name on release or completion. The calls
 * therefore follow a fixed order: construct, write the header, then reset, add and finish for each
 * step, and release before reading the file. The thousands of the statistic code choose the kind
 * of table, the remainder the number of steps in one row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/zonal_statistic.h"
#include "framework_test_support.h"

using testsupport::CapturedLog;
using testsupport::readFile;
using testsupport::throwsCode;

namespace {

// Three zones with codes 10, 20, 30 and relative areas 0.2, 0.3, 0.5.
std::vector<ZoneRecord> threeZones() {
    // Zones are counted from 1, so three zones need four records. Entry 0 is no zone, and its
    // 250.0 appears in no expected table. In each record the third value is the code and the
    // fourth the relative area.
    std::vector<ZoneRecord> zones(4);
    zones[0].field = {0, 0, 1, 250.0, 0};
    zones[1].field = {0, 0, 10, 0.2, 0};
    zones[2].field = {0, 0, 20, 0.3, 0};
    zones[3].field = {0, 0, 30, 0.5, 0};
    return zones;
}

// The zone is the position in the zone table, not its code: zone 1 is the one printed as "10".
struct Cell {
    int zone;
    double value;
    double weight;
};

// Two steps of cells (no weight grid):
//   step 1 (2001-01-01 00:30): zone 10: 1 and 3 (weight 1 each), zone 20: 5
//     (weight 2), zone 30: none.  Means 2, 5, 0; total (1+3+10)/(1+1+2) = 3.5.
//   step 2 (2001-01-01 01:45): zone 10: 4, zone 20: 6 and 8 (weight 1 each),
//     zone 30: -1 (weight 0.5).  Means 4, 7, -1; total 17.5/3.5 = 5.
const std::vector<std::vector<Cell>> twoSteps = {
    {{1, 1.0, 1.0}, {1, 3.0, 1.0}, {2, 5.0, 2.0}},
    {{1, 4.0, 1.0}, {2, 6.0, 1.0}, {2, 8.0, 1.0}, {3, -1.0, 0.5}},
};
const int stepDates[2][5] = {{2001, 1, 1, 0, 30}, {2001, 1, 1, 1, 45}};

// Feeds the steps to a table, resetting before each step so that its cells start from a fresh
// step. All cells go to row 1, column 1, which is enough where there is no weight grid. The dates
// alternate and restart with every call, so a call with a single step is stamped 00:30. Header,
// flush and release are left to the caller.
void runSteps(zonalstatistic& table, const std::vector<std::vector<Cell>>& steps) {
    for (std::size_t s = 0; s < steps.size(); ++s) {
        table.resetStep();
        for (const Cell& c : steps[s]) table.addValue(1, 1, c.zone, c.value, c.weight);
        const int* d = stepDates[s % 2];
        table.finishStep(d[0], d[1], d[2], d[3], d[4]);
    }
}

// Tables get a pointer to the zones, so the records have to live as long as the tables that use
// them. The list has one entry more than the size passed to writeHeader, which lets a test check
// that the entry past the limit stays unused.
class ZonalStatisticTest : public ::testing::Test {
protected:
    CapturedLog log;
    std::vector<ZoneRecord> zones = threeZones();
    StatisticsDescriptorList list = StatisticsDescriptorList(statisticsListSize + 1);
    std::string name(const std::string& leaf) const { return log.dir.file(leaf).string(); }
};

// Compares whole files, so that column order, tabs, padding, rounding and the number of rows are
// all covered. Each case feeds the same two steps: a code such as 2001 gives two rows, and 4002
// gives one row stamped with the date of the second step.
TEST_F(ZonalStatisticTest, EveryKindWritesItsExactTable) {
    const std::string header3 = "YY\tMM\tDD\tHH\t\"10\"\t\"20\"\t\"30\"\ttot_average\n";
    const std::string line2 = "air temperature_submodel:snow_model\n";
    const std::string areas3 = "--\t--\t--\t--\t0.2000000\t0.3000000\t0.5000000\t1.0000\n";
    const std::string totalOnlyHeader = "YY\tMM\tDD\tHH\ttot_average\n" + line2 + "--\t--\t--\t--\t1.0000\n";
    // The count comes first, then that many codes.
    const int listed1030[] = {2, 10, 30};
    const int listed20[] = {1, 20};
    struct Case {
        const char* what;
        int statcode;
        int precision;
        bool minute;
        const int* listed;
        std::string expected;
    };
    // The precision applies to the values alone: the areas keep seven decimals and the total's
    // area four. With precision 99 the values appear without trailing zeros, as in 2 and 3.5. The
    // total divides all value sums by all weight sums and does not use the relative areas: step 1
    // gives 14 / 4 = 3.5.
    const Case cases[] = {
        {"kind 2: zones and total, mean of one step", 2001, 3, false, nullptr,
         header3 + line2 + areas3 + "2001\t 1\t 1\t 0\t2.000\t5.000\t0.000\t3.500\n" +
             "2001\t 1\t 1\t 1\t4.000\t7.000\t-1.000\t5.000\n"},
        {"kind 2 with minute column and precision 99", 2001, 99, true, nullptr,
         "YY\tMM\tDD\tHH\tmm\t\"10\"\t\"20\"\t\"30\"\ttot_average\n" + line2 +
             "--\t--\t--\t--\t--\t0.2000000\t0.3000000\t0.5000000\t1.0000\n" +
             "2001\t 1\t 1\t 0\t30\t2\t5\t0\t3.5\n2001\t 1\t 1\t 1\t45\t4\t7\t-1\t5\n"},
        // Mean over two steps: weights carried.  Zone sums 8/3, 24/4, -0.5/0.5;
        // total (8+24-0.5)/(3+4+0.5) = 4.2.
        {"kind 1: total, mean of two steps", 1002, 3, false, nullptr, totalOnlyHeader + "2001\t 1\t 1\t 1\t4.200\n"},
        // Sum over two steps: value sums carried, weights of the last step:
        // total (14 + 17.5) / 3.5 = 9.
        {"kind 3: total, sum of two steps", 3002, 2, false, nullptr, totalOnlyHeader + "2001\t 1\t 1\t 1\t9.00\n"},
        // Zones: (4+4)/1 = 8, (10+14)/2 = 12, (0-0.5)/0.5 = -1.
        {"kind 4: zones and total, sum of two steps", 4002, 1, false, nullptr,
         header3 + line2 + areas3 + "2001\t 1\t 1\t 1\t8.0\t12.0\t-1.0\t9.0\n"},
        {"kind 5: listed zones 10 and 30, mean of one step", 5001, 2, false, listed1030,
         "YY\tMM\tDD\tHH\t\"10\"\t\"30\"\ttot_average\n" + line2 + "--\t--\t--\t--\t0.2000000\t0.5000000\t1.0000\n" +
             "2001\t 1\t 1\t 0\t2.00\t0.00\t3.50\n2001\t 1\t 1\t 1\t4.00\t-1.00\t5.00\n"},
        {"kind 6: listed zone 20, sum of two steps", 6002, 2, false, listed20,
         "YY\tMM\tDD\tHH\t\"20\"\ttot_average\n" + line2 + "--\t--\t--\t--\t0.3000000\t1.0000\n" +
             "2001\t 1\t 1\t 1\t12.00\t9.00\n"},
        {"kind 7: total only, summed like kind 3", 7001, 2, false, listed20,
         totalOnlyHeader + "2001\t 1\t 1\t 0\t3.50\n2001\t 1\t 1\t 1\t5.00\n"},
        {"steps per row 0: header only", 2000, 2, false, nullptr, header3 + line2 + areas3},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // Zones and list are renewed because sums left by one case would reach the next, and a
        // list entry stays taken after its table is released. The header would then no longer
        // return entry 0.
        zones = threeZones();
        list = StatisticsDescriptorList(statisticsListSize + 1);
        // Starts at a value other than 0, so that the check below proves that the constructor set
        // it.
        int status = -1;
        const int listedCount = k.listed ? k.listed[0] : 0;
        zonalstatistic table(status, *log.get(), nullptr, 0, 0, zones.data(), 3, k.statcode, k.precision, "stat.txt",
                             log.dir.path().string() + "/", listedCount, k.listed, k.minute);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(table.getFileName(), name("stat.txt"));
        // The 0 is the index of the list entry taken, not a success code; -1 stands for no entry.
        EXPECT_EQ(table.writeHeader("air temperature", "snow_model", list, statisticsListSize), 0);
        runSteps(table, twoSteps);
        table.release();
        EXPECT_EQ(readFile(name("stat.txt")), k.expected);
    }
}

TEST_F(ZonalStatisticTest, WeightGridAndZonesWithoutWeight) {
    // Weight grid of one row: 2, nodata, 0.5, 0.
    std::vector<double> row = {0.0, 2.0, -9999.0, 0.5, 0.0};
    // The grid is addressed from row 1 and column 1, so row 0 has no storage and the first value
    // of the row is a filler.
    double* rows[2] = {nullptr, row.data()};
    std::vector<ZoneRecord> two(3);
    two[1].field = {0, 0, 1, 0.5, 0};
    two[2].field = {0, 0, 2, 0.5, 0};
    int status = -1;
    zonalstatistic table(status, *log.get(), rows, 1, 4, two.data(), 2, 2001, 2, name("w.txt"), "", 0, nullptr, false);
    ASSERT_EQ(status, 0);
    table.writeHeader("d", "m", list, statisticsListSize);
    table.resetStep();
    table.addValue(1, 1, 1, 3.0, 1.0);  // weight 2: value sum 6, weight sum 2
    table.addValue(1, 2, 1, 9.0, 1.0);  // nodata cell: plain weight 1, value sum 9
    table.addValue(1, 3, 1, 1.0, 2.0);  // 0.5 x 2: weight sum 1, value sum 1
    table.addValue(5, 5, 1, 4.0, 1.0);  // outside the grid: plain weight
    table.addValue(1, 4, 2, 7.0, 1.0);  // weight 0: counted, but no weight sum
    // The two fives arise differently. The count adds the weights as passed, 1 + 1 + 2 + 1, while
    // the weight sum includes the grid, 2 + 1 + 1 + 1. The value sum is 6 + 9 + 1 + 4 = 20, so the
    // row shows 20 / 5 = 4.00, and 0.00 for zone 2, which has no weight.
    EXPECT_DOUBLE_EQ(two[1][ZoneRecord::weightCount], 5.0);
    EXPECT_DOUBLE_EQ(two[1][ZoneRecord::weightSum], 5.0);
    EXPECT_DOUBLE_EQ(two[1][ZoneRecord::valueSum], 20.0);
    table.finishStep(2002, 2, 3, 4, 0);
    // A step in which no zone gets a cell: zeros, no division by zero.
    table.resetStep();
    table.finishStep(2002, 2, 3, 5, 0);
    table.release();
    EXPECT_EQ(readFile(name("w.txt")),
              "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\ttot_average\nd_submodel:m\n--\t--\t--\t--\t0.5000000\t0.5000000\t1.0000\n"
              "2002\t 2\t 3\t 4\t4.00\t0.00\t4.00\n2002\t 2\t 3\t 5\t0.00\t0.00\t0.00\n");
}

// A zone's cells added through a ZoneAdder leave the zone's record bit for
// bit as addValue leaves it: the same weighting (weight grid, nodata cells,
// cells outside the grid) and the same order of adding, which matters for
// values of very different size.  An adder of no table, of a zone outside
// the table or of a table that does not collect changes nothing.
TEST_F(ZonalStatisticTest, ZoneAdderSumsAsAddValueDoes) {
    std::vector<double> row = {0.0, 2.0, -9999.0, 0.1, 0.0};
    double* rows[2] = {nullptr, row.data()};
    // Each entry is row, column, value and weight. Doubles near 1e16 lie 2 apart, so small addends
    // are rounded and the order of adding can change the result.
    const std::vector<std::vector<double>> cells = {
        {1, 1, 1e16, 1.0}, {1, 3, 1.0, 0.3}, {1, 2, -1e16, 1.0}, {5, 5, 0.7, 1.0}, {1, 4, 3.3, 0.9}, {1, 3, 1e-3, 0.1}};
    // Two tables with equal settings work on separate records, so a difference can come only from
    // the way the cells are added.
    std::vector<ZoneRecord> byValue = threeZones(), byAdder = threeZones();
    int status = -1;
    zonalstatistic plain(status, *log.get(), rows, 1, 4, byValue.data(), 3, 2001, 2, name("a.txt"), "", 0, nullptr,
                         false);
    zonalstatistic added(status, *log.get(), rows, 1, 4, byAdder.data(), 3, 2001, 2, name("b.txt"), "", 0, nullptr,
                         false);
    ASSERT_EQ(status, 0);
    for (int zone : {2, 3}) {
        // The adder goes on from what the zone holds.
        plain.addValue(1, 1, zone, 0.5, 1.0);
        added.addValue(1, 1, zone, 0.5, 1.0);
        // Made after the zone's first cell, so that it has to start from sums that are not zero.
        // The record is compared only after putBack.
        zonalstatistic::ZoneAdder adder(&added, zone);
        for (const auto& c : cells) {
            plain.addValue(static_cast<int>(c[0]), static_cast<int>(c[1]), zone, c[2] * zone, c[3]);
            adder.add(static_cast<int>(c[0]), static_cast<int>(c[1]), c[2] * zone, c[3]);
        }
        adder.putBack();
        adder.putBack();  // a second putBack writes nothing more
    }
    for (std::size_t z = 0; z < byValue.size(); ++z)
        for (std::size_t f = 0; f < 5; ++f) EXPECT_EQ(byAdder[z][f], byValue[z][f]) << "zone " << z << " field " << f;
    // Guards against an empty success: the records would also agree if neither way had added
    // anything.
    EXPECT_NE(byAdder[2][ZoneRecord::valueSum], 0.0);

    const std::vector<ZoneRecord> before = byAdder;
    zonalstatistic off(status, *log.get(), nullptr, 0, 0, byAdder.data(), 3, 1000, 2, name("off.txt"), "", 0, nullptr,
                       false);
    // Positions 4 and -1 lie outside the records 0 to 3. The loop copies each adder out of the
    // braced list, so the type has to stay copyable.
    for (zonalstatistic::ZoneAdder adder : {zonalstatistic::ZoneAdder(nullptr, 1), zonalstatistic::ZoneAdder(&added, 4),
                                            zonalstatistic::ZoneAdder(&added, -1), zonalstatistic::ZoneAdder(&off, 1)}) {
        adder.add(1, 1, 5.0, 1.0);
        adder.putBack();
    }
    for (std::size_t z = 0; z < before.size(); ++z)
        for (std::size_t f = 0; f < 5; ++f) EXPECT_EQ(byAdder[z][f], before[z][f]) << "zone " << z << " field " << f;
}

// Code 1000 asks for kind 1 with 0 steps per row, which switches the table off, whereas 2000 still
// writes a header. A table that is off counts as constructed, and callers may go through the usual
// calls without asking first.
TEST_F(ZonalStatisticTest, SwitchedOffTableDoesNothing) {
    int status = -1;
    zonalstatistic table(status, *log.get(), nullptr, 0, 0, zones.data(), 3, 1000, 2, name("off.txt"), "", 0, nullptr,
                         false);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(table.isConstructed());
    EXPECT_FALSE(table.isOn());
    EXPECT_EQ(table.writeHeader("d", "m", list, statisticsListSize), -1);
    // A marker: a reset that cleared the record or a cell added to it would change the 42.
    zones[1][ZoneRecord::valueSum] = 42.0;
    table.resetStep();
    table.addValue(1, 1, 1, 5.0, 1.0);
    table.finishStep(2001, 1, 1, 0, 0);
    table.flush();
    table.release();
    EXPECT_FALSE(std::filesystem::exists(name("off.txt")));
    EXPECT_EQ(zones[1][ZoneRecord::valueSum], 42.0);
    EXPECT_FALSE(list[0].isUsed());
}

TEST_F(ZonalStatisticTest, ConstructorRejectsBadOutputLists) {
    struct Case {
        const char* what;
        std::vector<int> listed;  // count at 0
        int status;
        std::string expectedColumns;  // header line 1 when accepted
    };
    // In the last case the count 5 is cut to the three zones, so 40 and 50 are not looked up;
    // otherwise they would be refused like 25.
    const Case cases[] = {
        {"ascending codes", {2, 10, 30}, 0, "YY\tMM\tDD\tHH\t\"10\"\t\"30\"\ttot_average\n"},
        {"descending codes", {2, 30, 10}, 1, ""},
        {"descending codes the zone search alone would accept", {2, 30, 20}, 1, ""},
        {"repeated code", {2, 20, 20}, 1, ""},
        {"code without a zone", {2, 10, 25}, 1, ""},
        {"count above the zone count is clipped", {5, 10, 20, 30, 40, 50}, 0,
         "YY\tMM\tDD\tHH\t\"10\"\t\"20\"\t\"30\"\ttot_average\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        int status = -1;
        zonalstatistic table(status, *log.get(), nullptr, 0, 0, zones.data(), 3, 5001, 2, name("l.txt"), "",
                             k.listed[0], k.listed.data(), false);
        EXPECT_EQ(status, k.status);
        EXPECT_EQ(table.isConstructed(), k.status == 0);
        // A refused table can still be called: writeHeader reports no entry, and there is no file
        // to read for this case.
        if (k.status != 0) {
            EXPECT_EQ(table.writeHeader("d", "m", list, statisticsListSize), -1);
            continue;
        }
        table.writeHeader("d", "m", list, statisticsListSize);
        table.complete();
        const std::string text = readFile(name("l.txt"));
        EXPECT_EQ(text.substr(0, text.find('\n') + 1), k.expectedColumns);
        list = StatisticsDescriptorList(statisticsListSize + 1);
    }
    EXPECT_NE(log.text().find("there is a code in the output list which no zone exists for (25)"), std::string::npos);
}

TEST_F(ZonalStatisticTest, FullBufferIsAppendedAtOnce) {
    // Kind 2 with three zones: (3+1)*8+16 = 48 bytes a row, so 100 bytes hold 2 rows.
    int status = -1;
    zonalstatistic table(status, *log.get(), nullptr, 0, 0, zones.data(), 3, 2001, 1, name("b.txt"), "", 0, nullptr,
                         false, 100);
    ASSERT_EQ(status, 0);
    // 100 / 48 is rounded down to whole rows, which leaves 4 bytes of the buffer unused.
    EXPECT_EQ(table.getCapacity(), 2u);
    table.writeHeader("d", "m", list, statisticsListSize);
    // The table waits under a temporary name until it is complete.
    EXPECT_FALSE(std::filesystem::exists(name("b.txt")));
    const std::string header = "YY\tMM\tDD\tHH\t\"10\"\t\"20\"\t\"30\"\ttot_average\nd_submodel:m\n"
                               "--\t--\t--\t--\t0.2000000\t0.3000000\t0.5000000\t1.0000\n";
    runSteps(table, twoSteps);
    // The second row fills the buffer and is written out with the first, without waiting for a
    // third.
    EXPECT_EQ(table.getBufferedRowCount(), 0u);
    const std::string rows12 = "2001\t 1\t 1\t 0\t2.0\t5.0\t0.0\t3.5\n2001\t 1\t 1\t 1\t4.0\t7.0\t-1.0\t5.0\n";
    EXPECT_EQ(testsupport::temporaryFileText(name("b.txt")), header + rows12);
    // (4 columns + 2) x 2 rows x 8 bytes.
    EXPECT_NE(log.text().find("write " + name("b.txt") + "(96 of 100 buffer-bytes)"), std::string::npos);
    // The third row has room in the buffer, so the temporary file stays as it was until flush.
    runSteps(table, {twoSteps[0]});
    EXPECT_EQ(table.getBufferedRowCount(), 1u);
    EXPECT_EQ(testsupport::temporaryFileText(name("b.txt")), header + rows12);
    table.flush();
    EXPECT_EQ(testsupport::temporaryFileText(name("b.txt")),
              header + rows12 + "2001\t 1\t 1\t 0\t2.0\t5.0\t0.0\t3.5\n");
    // Flushing moves rows to the temporary file but does not finish the table; the final name
    // appears with release.
    EXPECT_FALSE(std::filesystem::exists(name("b.txt")));
    table.release();
    EXPECT_EQ(readFile(name("b.txt")), header + rows12 + "2001\t 1\t 1\t 0\t2.0\t5.0\t0.0\t3.5\n");

    // Tables of the total only hold 2,097,152 / 32 rows by default.
    zonalstatistic totals(status, *log.get(), nullptr, 0, 0, zones.data(), 3, 1001, 1, name("t.txt"), "", 0, nullptr,
                          false);
    // One column instead of four gives (1+1)*8+16 = 32 bytes a row.
    EXPECT_EQ(totals.getCapacity(), 65536u);
    zonalstatistic zonesTable(status, *log.get(), nullptr, 0, 0, zones.data(), 3, 2001, 1, name("z.txt"), "", 0,
                              nullptr, false);
    EXPECT_EQ(zonesTable.getCapacity(), 2097152u / 48u);
}

TEST_F(ZonalStatisticTest, DescriptorEntersTheListAndFollowsEveryRow) {
    // Entries 0 and 2 are taken: the table takes entry 1.
    list[0].columns = std::make_shared<StatisticsColumns>();
    // An entry counts as taken once its columns are set, so empty columns are enough here.
    list[2].columns = std::make_shared<StatisticsColumns>();
    int status = -1;
    zonalstatistic table(status, *log.get(), nullptr, 0, 0, zones.data(), 3, 2001, 2, name("d.txt"), "", 0, nullptr,
                         false);
    ASSERT_EQ(table.writeHeader("runoff", "unsatzon", list, statisticsListSize), 1);
    const StatisticsDescriptor& entry = list[1];
    // Three zones and the total make four columns. The vectors hold five values because position 0
    // is a filler, and the total has the code 0 and the area 1.
    EXPECT_EQ(entry.columnCount, 4);
    EXPECT_EQ(entry.columns->description, "runoff_submodel:unsatzon");
    EXPECT_EQ(entry.columns->zoneCodes, (std::vector<int>{0, 10, 20, 30, 0}));
    EXPECT_EQ(entry.columns->relativeAreas, (std::vector<double>{0.0, 0.2, 0.3, 0.5, 1.0}));
    runSteps(table, {twoSteps[0]});
    // The values are there as soon as the step is finished, although the row is still in the
    // buffer.
    EXPECT_EQ(entry.columns->values, (std::vector<double>{0.0, 2.0, 5.0, 0.0, 3.5}));
    EXPECT_EQ(table.getDescriptor().hour, 0);
    // The descriptor carries the minute even though this table has no minute column.
    EXPECT_EQ(table.getDescriptor().minute, 30);
    // Both steps are passed so that the last one differs from the row before; the entry holds the
    // latest row, not a history.
    runSteps(table, {twoSteps[0], twoSteps[1]});
    EXPECT_EQ(entry.columns->values, (std::vector<double>{0.0, 4.0, 7.0, -1.0, 5.0}));
    table.release();
    // The entry stays readable after the table is released.
    EXPECT_EQ(entry.columns->values[4], 5.0);

    // Total-only tables: count 2, the total at position 1.
    zonalstatistic total(status, *log.get(), nullptr, 0, 0, zones.data(), 3, 1001, 2, name("t.txt"), "", 0, nullptr,
                         false);
    // Entry 1 still belongs to the released table, so the next free one is 3.
    ASSERT_EQ(total.writeHeader("t", "m", list, statisticsListSize), 3);
    EXPECT_EQ(list[3].columnCount, 2);
    runSteps(total, {twoSteps[0]});
    EXPECT_EQ(list[3].columns->values[1], 3.5);
    EXPECT_EQ(list[3].columns->zoneCodes[1], 0);
    total.release();

    // A full list: no entry, the file is written all the same.
    StatisticsDescriptorList full(statisticsListSize + 1);
    // Fills exactly the entries within the limit and leaves the extra one free, so a search that
    // ran too far would take it and be noticed below.
    for (int i = 0; i < statisticsListSize; ++i) full[i].columns = std::make_shared<StatisticsColumns>();
    zonalstatistic late(status, *log.get(), nullptr, 0, 0, zones.data(), 3, 2001, 2, name("f.txt"), "", 0, nullptr,
                        false);
    EXPECT_EQ(late.writeHeader("f", "m", full, statisticsListSize), -1);
    EXPECT_FALSE(full[statisticsListSize].isUsed());
    late.complete();
    EXPECT_TRUE(std::filesystem::exists(name("f.txt")));
}

TEST_F(ZonalStatisticTest, FileErrorsEndTheRunWithTheirCodes) {
    int status = -1;
    zonalstatistic missingDir(status, *log.get(), nullptr, 0, 0, zones.data(), 3, 2001, 2, "stat.txt",
                              log.dir.path().string() + "/no/such/dir/", 0, nullptr, false);
    // The file is opened by writeHeader and not by the constructor, so the missing directory shows
    // up here, with code 15.
    EXPECT_TRUE(throwsCode([&] { missingDir.writeHeader("d", "m", list, statisticsListSize); }, 15));
    EXPECT_NE(log.text().find("error opening \n" + log.dir.path().string() + "/no/such/dir/stat.txt"),
              std::string::npos);

    // A device that takes no byte: the header and the rows fail with 18.
    zonalstatistic header(status, *log.get(), nullptr, 0, 0, zones.data(), 3, 2001, 2, "/dev/full", "/ignored/", 0,
                          nullptr, false);
    // A name that is already an absolute path is kept, and the output directory is not put in
    // front of it.
    EXPECT_EQ(header.getFileName(), "/dev/full");
    EXPECT_TRUE(throwsCode([&] { header.writeHeader("d", "m", list, statisticsListSize); }, 18));
    EXPECT_NE(log.text().find("error writing /dev/full: No space left on device"), std::string::npos);
    zonalstatistic rows(status, *log.get(), nullptr, 0, 0, zones.data(), 3, 2001, 2, "/dev/full", "", 0, nullptr,
                        false);
    // Two rows fit easily into the default buffer, so nothing is written yet and the error appears
    // only at flush.
    runSteps(rows, twoSteps);
    EXPECT_TRUE(throwsCode([&] { rows.flush(); }, 18));
}

}  // namespace
