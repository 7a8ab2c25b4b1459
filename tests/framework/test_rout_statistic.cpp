/*
 * Drives routstatistic through its life cycle and compares the text it writes, character for
 * character, with tables worked out by hand. A table is built on a borrowed zone array, writes its
 * header and registers its columns in the shared descriptor list, takes routing steps, optionally
 * appends goodness-of-fit blocks, and is then released. The fixture supplies the log, the zones
 * and the descriptor list, and routeStep plays the part of the caller that fills the zones between
 * resetting and finishing a step. The remaining checks cover the figure formulas on bare sums, a
 * buffer of one row, and a device that refuses to store data.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "framework/rout_statistic.h"
#include "framework_test_support.h"

using testsupport::CapturedLog;
using testsupport::readFile;
using testsupport::throwsCode;

namespace {

// Three subbasins with codes 1, 2, 3; areas 12.5, 100.25 and 3 km2.
std::vector<ZoneRecord> subbasins() {
    // Zone positions start at 1, so entry 0 is a placeholder and four records are needed for three
    // subbasins.
    std::vector<ZoneRecord> zones(4);
    for (int z = 1; z <= 3; ++z) zones[z].field = {0, 0, static_cast<double>(z), 0.1 * z, 0};
    return zones;
}
// Indexed by zone position like the zone records, hence the leading 0.
const double areas[] = {0.0, 12.5, 100.25, 3.0};

// What the channel routing does per step: every subbasin's value goes
// straight into its zone record.
void routeStep(routstatistic& table, std::vector<ZoneRecord>& zones, const std::vector<double>& values, int hour) {
    // The reset must come before the additions: the second step of the one-step-a-row case has to
    // print 3.0, not 1.5 + 3.0 = 4.5.
    table.resetStep();
    for (std::size_t z = 1; z < zones.size(); ++z) {
        zones[z][ZoneRecord::weightCount] += 1.0;
        zones[z][ZoneRecord::weightSum] += 1.0;
        // The values count from 0 and the zones from 1, so zone 1 takes values[0]. Both weights
        // grow by 1 per step, which leaves the value unscaled.
        zones[z][ZoneRecord::valueSum] += values[z - 1];
    }
    table.finishRoutingStep(2001, 6, 1, hour, 15);
}

// Fixture with fresh members for every test. Tables keep working on the zone array they are given,
// so a test that replaces zones does so before building the next table.
class RoutStatisticTest : public ::testing::Test {
protected:
    CapturedLog log;
    std::vector<ZoneRecord> zones = subbasins();
    // One entry more than the size passed to writeHeader, so a test can check that the entry past
    // the last usable one stays untouched.
    StatisticsDescriptorList list = StatisticsDescriptorList(statisticsListSize + 1);
    std::string name(const std::string& leaf) const { return log.dir.file(leaf).string(); }
};

// The status code reads as kind times 1000 plus steps per row: 4002 is kind 4 with two steps a
// row. Over the same two steps kind 2 prints the mean and kind 4 the sum, for subbasin 1 (1.5 + 3)
// / 2 = 2.25 against 4.5.
TEST_F(RoutStatisticTest, DischargeTablesOfEveryKind) {
    const std::string line2 = "routed discharge [ m3 per sec ] _submodel:routing_model\n";
    const std::string header3 =
        "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\t\"3\"\n" + line2 + "--\t--\t--\t--\t12.5000000\t100.2500000\t3.0000000\n";
    // The first number is the count, followed by that many subbasin codes.
    const int listed13[] = {2, 1, 3};
    struct Case {
        const char* what;
        int statcode;
        bool minute;
        const int* listed;
        std::string expected;
    };
    // Steps: (1.5, 2.25, 0) at 12:15, then (3, 4, 5) at 13:15.
    const Case cases[] = {
        {"kind 2, one step a row", 2001, false, nullptr,
         header3 + "2001\t 6\t 1\t12\t1.50000\t2.25000\t0.00000\n2001\t 6\t 1\t13\t3.00000\t4.00000\t5.00000\n"},
        // Means of the two steps: 4.5/2, 6.25/2, 5/2.
        {"kind 2, two steps a row", 2002, false, nullptr, header3 + "2001\t 6\t 1\t13\t2.25000\t3.12500\t2.50000\n"},
        {"kind 4, two steps a row", 4002, false, nullptr, header3 + "2001\t 6\t 1\t13\t4.50000\t6.25000\t5.00000\n"},
        {"kind 5, subbasins 1 and 3, minute column", 5001, true, listed13,
         "YY\tMM\tDD\tHH\tmm\t\"1\"\t\"3\"\n" + line2 + "--\t--\t--\t--\t--\t12.5000000\t3.0000000\n" +
             "2001\t 6\t 1\t12\t15\t1.50000\t0.00000\n2001\t 6\t 1\t13\t15\t3.00000\t5.00000\n"},
        {"kind 1: dates only", 1001, false, nullptr,
         "YY\tMM\tDD\tHH\n" + line2 + "--\t--\t--\t--\n2001\t 6\t 1\t12\n2001\t 6\t 1\t13\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // Records and list carry over from the previous case, so both are renewed. This has to
        // happen before the constructor takes zones.data(), because assigning the vector can move
        // it to another buffer.
        zones = subbasins();
        list = StatisticsDescriptorList(statisticsListSize + 1);
        // Starts at a value other than 0, so the check below passes only if the constructor sets
        // the status.
        int status = -1;
        routstatistic table(status, *log.get(), zones.data(), 3, areas, k.statcode, "Q.txt",
                            log.dir.path().string() + "/", k.listed ? k.listed[0] : 0, k.listed, k.minute);
        ASSERT_EQ(status, 0);
        // The return value is the position of the observed entry. In an empty list the simulated
        // discharge takes position 0 and the observed one position 1, even for the kind that
        // prints dates only.
        EXPECT_EQ(table.writeHeader("routed discharge [ m3 per sec ] ", "routing_model", list, statisticsListSize), 1);
        routeStep(table, zones, {1.5, 2.25, 0.0}, 12);
        routeStep(table, zones, {3.0, 4.0, 5.0}, 13);
        // The file is compared after the release, when buffered rows have reached it.
        table.release();
        EXPECT_EQ(readFile(name("Q.txt")), k.expected);
    }
}

TEST_F(RoutStatisticTest, DescriptorsForSimulatedAndObservedDischarge) {
    int status = -1;
    routstatistic table(status, *log.get(), zones.data(), 3, areas, 2001, name("Q.txt"), "", 0, nullptr, false);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(table.getDescriptor().columnCount, 3);
    EXPECT_EQ(table.getObservedDescriptor().columnCount, 3);
    // Occupies position 0, which pushes the simulated entry to 1 and the observed one to 2.
    list[0].columns = std::make_shared<StatisticsColumns>();
    const int observed = table.writeHeader("routed discharge [mm per subbasin] ", "routing", list, statisticsListSize);
    ASSERT_EQ(observed, 2);
    const StatisticsColumns& sim = *list[1].columns;
    const StatisticsColumns& obs = *list[2].columns;
    EXPECT_EQ(sim.description, "routed discharge [mm per subbasin] _submodel:routing");
    EXPECT_EQ(obs.description, "observed Runoff");
    // The column vectors have five elements for three subbasins, with an unused 0 at either end,
    // so they are indexed by zone position too.
    for (const StatisticsColumns* c : {&sim, &obs}) {
        EXPECT_EQ(c->zoneCodes, (std::vector<int>{0, 1, 2, 3, 0}));
        EXPECT_EQ(c->relativeAreas, (std::vector<double>{0.0, 12.5, 100.25, 3.0, 0.0}));
    }
    // The routing keeps the observed discharge through the returned entry.
    list[observed].columns->values[2] = 7.5;
    // Finishing a step overwrites the simulated values and stamps the time on the observed
    // descriptor, but must leave the observed values alone. The 7.5 set through the list is
    // visible in the table because both share one columns object.
    routeStep(table, zones, {1.0, 2.0, 3.0}, 0);
    EXPECT_EQ(sim.values, (std::vector<double>{0.0, 1.0, 2.0, 3.0, 0.0}));
    EXPECT_EQ(table.getObservedDescriptor().columns->values[2], 7.5);
    EXPECT_EQ(table.getObservedDescriptor().hour, 0);
    EXPECT_EQ(table.getObservedDescriptor().minute, 15);
    table.release();

    // 199 used entries: the discharge takes the last usable one, no observed entry.
    StatisticsDescriptorList nearlyFull(statisticsListSize + 1);
    // Fills positions 0 to 198 and leaves 199 as the only free one. With no room for the observed
    // entry, writeHeader answers -1.
    for (int i = 0; i < statisticsListSize - 1; ++i) nearlyFull[i].columns = std::make_shared<StatisticsColumns>();
    zones = subbasins();
    routstatistic late(status, *log.get(), zones.data(), 3, areas, 2001, name("Q2.txt"), "", 0, nullptr, false);
    EXPECT_EQ(late.writeHeader("d", "m", nearlyFull, statisticsListSize), -1);
    EXPECT_EQ(nearlyFull[statisticsListSize - 1].columns, late.getDescriptor().columns);
    EXPECT_FALSE(nearlyFull[statisticsListSize].isUsed());

    // Switched off: no file, and no position that could name another table's entry.
    routstatistic off(status, *log.get(), zones.data(), 3, areas, 1000, name("off.txt"), "", 0, nullptr, false);
    // Zero steps per row turns the table off. The later calls must still be harmless, here even
    // with empty sums.
    EXPECT_EQ(off.writeHeader("d", "m", list, statisticsListSize), -1);
    off.writeGoodnessOfFit({}, {});
    off.release();
    EXPECT_FALSE(std::filesystem::exists(name("off.txt")));
}

// Sums are held per shift from -10 to 10, so index 10 is shift 0 and index 11 is shift +1. Within
// a shift there are six numbers per zone, beginning with the unused zone 0.
TEST_F(RoutStatisticTest, GoodnessOfFitFiguresFromHandComputedSums) {
    // Sums per zone: pairs, sum of (sim - obs), sum of squares of it,
    // observations, sum of obs, sum of squared obs.
    // Linear, shift 0:
    //   zone 1: sim 3 4 9, obs 1 3 8: d = 2 1 1 -> 3, 4, 6; obs sums 3, 12, 74.
    //     Vo = (74 - 144/3) / 2 = 13; E = 6/2 = 3 -> R2 = 1 - 3/13 = 0.76923;
    //     Ve = (6 - 16/3) / 2 = 1/3 -> CV = 1 - 1/39 = 0.97436.
    //   zone 2: only 2 pairs -> no figure.
    //   zone 3: observations 5 5 5 (no variance) -> no figure.
    // Linear, shift +1: zone 1 simulated equals observed -> R2 = CV = 1.
    // Logarithmic, shift 0:
    //   zone 1: 4, 0.4, 0.1, 4, 2, 1.5: Vo = (1.5 - 1)/3 = 1/6; E = 0.1/3 ->
    //     R2 = 1 - 0.2 = 0.8; Ve = (0.1 - 0.04)/3 = 0.02 -> CV = 1 - 0.12 = 0.88.
    //   zone 3: equal series, observations 1 2 3: 3, 0, 0, 3, 6, 14 -> 1 and 1.
    GoodnessOfFitSums linear(21), logarithmic(21);
    linear[10] = {0, 0, 0, 0, 0, 0, 3, 4, 6, 3, 12, 74, 2, 1, 1, 2, 3, 5, 3, 0, 2, 3, 15, 75};
    linear[11] = {0, 0, 0, 0, 0, 0, 3, 0, 0, 3, 12, 74};
    logarithmic[10] = {0, 0, 0, 0, 0, 0, 4, 0.4, 0.1, 4, 2, 1.5, 0, 0, 0, 0, 0, 0, 3, 0, 0, 3, 6, 14};

    const std::string none = "\t-9999.0000";
    // Keyed by block number and shift. Pairs missing here are expected to print the no-figure
    // value for all three subbasins.
    const std::map<std::pair<int, int>, std::string> figures = {
        {{0, 0}, "\t0.7692" + none + none},    {{0, 1}, "\t1.0000" + none + none},
        {{1, 0}, "\t0.8000" + none + "\t1.0000"}, {{2, 0}, "\t0.9744" + none + none},
        {{2, 1}, "\t1.0000" + none + none},    {{3, 0}, "\t0.8800" + none + "\t1.0000"},
    };
    const char* labels[4][2] = {{"lin. R-square\t", "LIN. R-SQUARE\t"},
                                {"log. R-square\t", "LOG. R-SQUARE\t"},
                                {"coeff.var.lin\t", "COEFF.VAR.LIN\t"},
                                {"coeff.var.log\t", "COEFF.VAR.LOG\t"}};
    std::string block = "----------------------\n";
    for (int b = 0; b < 4; ++b) {
        for (int s = -10; s <= 10; ++s) {
            const auto found = figures.find({b, s});
            // The comparison picks the label: 1 at shift 0 gives the capitals, 0 elsewhere the
            // small letters. Positive shifts carry no plus sign.
            block += std::string(labels[b][s == 0]) + std::to_string(s) +
                     (found != figures.end() ? found->second : none + none + none) + "\n";
        }
        block += "----------------------\n";
    }

    int status = -1;
    routstatistic table(status, *log.get(), zones.data(), 3, areas, 2001, name("Q.txt"), "", 0, nullptr, false);
    table.writeHeader("q", "r", list, statisticsListSize);
    routeStep(table, zones, {1.0, 2.0, 3.0}, 0);
    const std::string header = "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\t\"3\"\nq_submodel:r\n"
                               "--\t--\t--\t--\t12.5000000\t100.2500000\t3.0000000\n";
    // The pending data row has to reach the file ahead of the blocks, and the text is complete
    // before the release.
    table.writeGoodnessOfFit(linear, logarithmic);
    EXPECT_EQ(readFile(name("Q.txt")), header + "2001\t 6\t 1\t 0\t1.00000\t2.00000\t3.00000\n" + block);
    // The linear coefficient of variation at shift 0 goes back into the zones.
    EXPECT_NEAR(zones[1][ZoneRecord::valueSum], 1.0 - 1.0 / 39.0, 1e-12);
    EXPECT_EQ(zones[2][ZoneRecord::valueSum], -9999.0);
    EXPECT_EQ(zones[3][ZoneRecord::valueSum], -9999.0);
    // With a count of 1, dividing the sum by it gives back the figure itself.
    for (int z = 1; z <= 3; ++z) EXPECT_EQ(zones[z][ZoneRecord::weightCount], 1.0);
    table.release();
    // Releasing after the blocks must add nothing, neither a repeated row nor a second set of
    // figures.
    EXPECT_EQ(readFile(name("Q.txt")), header + "2001\t 6\t 1\t 0\t1.00000\t2.00000\t3.00000\n" + block);

    // Tables of the total only: the rows carry their labels alone.
    zones = subbasins();
    routstatistic totals(status, *log.get(), zones.data(), 3, areas, 1001, name("T.txt"), "", 0, nullptr, false);
    totals.writeHeader("q", "r", list, statisticsListSize);
    totals.writeGoodnessOfFit(linear, logarithmic);
    const std::string text = readFile(name("T.txt"));
    EXPECT_NE(text.find("\n----------------------\nlin. R-square\t-10\nlin. R-square\t-9\n"), std::string::npos);
    EXPECT_NE(text.find("\nCOEFF.VAR.LOG\t0\ncoeff.var.log\t1\n"), std::string::npos);
}

// The two functions are called without a table, on the six sums of one zone. Two pairs would give
// a finite result, Vo = (5 - 9/2) / 1 = 0.5, so it is the minimum of three pairs that rejects
// them. Constant observations fail on the variance instead: 0.03 - 0.09/3 is 0 up to rounding.
TEST_F(RoutStatisticTest, FigureFunctionsEdgeCases) {
    struct Case {
        const char* what;
        double sums[6];
        double rSquare;
        double cv;
    };
    const Case cases[] = {
        {"three equal pairs", {3, 0, 0, 3, 6, 14}, 1.0, 1.0},
        {"two pairs", {2, 1, 1, 2, 3, 5}, -9999.0, -9999.0},
        {"no pairs", {0, 0, 0, 0, 0, 0}, -9999.0, -9999.0},
        {"constant observations", {3, 1, 1, 3, 0.3, 0.03}, -9999.0, -9999.0},
        // Constant bias 1 on observations 1 2 3: E = 3/2, Vo = 1, Ve = 0.
        {"constant bias", {3, 3, 3, 3, 6, 14}, 1.0 - 1.5, 1.0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_DOUBLE_EQ(routstatistic::rSquare(k.sums), k.rSquare);
        EXPECT_DOUBLE_EQ(routstatistic::coefficientOfVariation(k.sums), k.cv);
    }
}

TEST_F(RoutStatisticTest, FullBufferAndWriteErrors) {
    // Kind 2 with three subbasins: 48 bytes a row; 50 bytes hold one row.
    int status = -1;
    routstatistic table(status, *log.get(), zones.data(), 3, areas, 2001, name("Q.txt"), "", 0, nullptr, false, 50);
    ASSERT_EQ(table.getCapacity(), 1u);
    table.writeHeader("q", "r", list, statisticsListSize);
    routeStep(table, zones, {1.0, 2.0, 3.0}, 0);
    // The single row fills the buffer, so finishing the step already writes it out and leaves
    // nothing pending.
    EXPECT_EQ(table.getBufferedRowCount(), 0u);
    const std::string text = testsupport::temporaryFileText(name("Q.txt"));
    // Starting the search at size - 2 skips the final newline and finds the one before it, so the
    // substring is the last line.
    EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1), "2001\t 6\t 1\t 0\t1.00000\t2.00000\t3.00000\n");
    table.release();

    // On Linux this device opens normally but fails writes for lack of space. The error must
    // therefore surface as code 18 from the writing call itself, not wait for the release.
    routstatistic full(status, *log.get(), zones.data(), 3, areas, 2001, "/dev/full", "", 0, nullptr, false);
    EXPECT_TRUE(throwsCode([&] { full.writeHeader("q", "r", list, statisticsListSize); }, 18));
    EXPECT_TRUE(throwsCode([&] { full.writeGoodnessOfFit({}, {}); }, 18));
}

}  // namespace
