// Runoff concentration: flow-time zones and linear storages against hand
// values, the closed form of a linear reservoir and the water balance.

#include <gtest/gtest.h>
#include <omp.h>

#include <array>
#include <atomic>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "soil/runoff/runoff_concentration.h"
#include "support/test_support.h"

namespace {

using testsupport::CapturedLog;
using testsupport::throwsCode;

RunoffArray zeroed(int tracers, int subbasins) {
    return RunoffArray(static_cast<std::size_t>(tracers) + 1,
                       std::vector<double>(static_cast<std::size_t>(subbasins) + 1, 0.0));
}

// The sub-step's contribution of one cell to its zone record (water).
void addCell(FlowTimeZone& record, double runoff, double weight) {
    record.sx += runoff * weight;
    record.n += 1.0;
    record.RelCellSum += weight;
}

std::vector<FlowTimeCell> cellsOf(int subbasin, double seconds, int count) {
    return std::vector<FlowTimeCell>(static_cast<std::size_t>(count), FlowTimeCell{subbasin, seconds, true, 1.0});
}

TEST(FlowTimeZones, ZoneOfAFlowTime) {
    struct Case {
        double seconds, stepMinutes;
        int zone;
    };
    for (const Case& c : {Case{0.0, 60.0, 1}, Case{3600.0, 60.0, 1}, Case{3601.0, 60.0, 2}, Case{5400.0, 60.0, 2},
                          Case{86400.0, 1440.0, 1}, Case{7200.0, 30.0, 4}, Case{-5.0, 60.0, 1}})
        EXPECT_EQ(flowTimeZoneOf(c.seconds, c.stepMinutes), c.zone) << c.seconds << " s, " << c.stepMinutes;
}

TEST(FlowTimeZones, TwoZonesShareTheSubbasinAndAreCumulativeTowardsTheOutlet) {
    std::vector<FlowTimeCell> cells = cellsOf(1, 3600.0, 4);
    for (const FlowTimeCell& c : cellsOf(1, 5400.0, 4)) cells.push_back(c);
    CapturedLog log;
    std::string lines;
    const FlowTimeZoneLayout z = buildFlowTimeZones(cells, {0.0, 1.0}, 1, 60.0, "flow_times.asc", log.get(), lines);
    EXPECT_EQ(lines, "TG\t   1\t(  2\tZonen):\t0.500\t0.500\n");
    ASSERT_EQ(z.maxzeit[1], 2);
    for (const FlowTimeZoneArray* zones : {&z.QD, &z.QI})
        for (const auto& flow : *zones) {
            ASSERT_EQ(flow[1].size(), 3u);
            EXPECT_DOUBLE_EQ(flow[1][1].rel, 0.5);
            EXPECT_DOUBLE_EQ(flow[1][2].rel, 0.5);
            EXPECT_DOUBLE_EQ(flow[1][2].zonenwert, 2.0);
            EXPECT_DOUBLE_EQ(flow[1][0].RelCellSum + flow[1][0].n, 0.0);
        }
    // Zone 1 carries all 8 cells, zone 2 its own 4; the direct-runoff counts are
    // reset.
    EXPECT_DOUBLE_EQ(z.QD[0][1][1].RelCellSum, 8.0);
    EXPECT_DOUBLE_EQ(z.QD[0][1][2].RelCellSum, 4.0);
    EXPECT_DOUBLE_EQ(z.QD[0][1][1].n, 0.0);
    EXPECT_DOUBLE_EQ(z.QI[0][1][1].n, 8.0);
    EXPECT_DOUBLE_EQ(z.QI[0][1][2].n, 4.0);
}

TEST(FlowTimeZones, FaultyGridsAndUnknownCells) {
    std::string lines;
    {
        CapturedLog log;  // every cell in zone 2: zone 1 empty
        EXPECT_TRUE(throwsCode(
            [&] {
                buildFlowTimeZones(cellsOf(1, 5400.0, 3), {0, 7}, 0, 60.0, "ft", log.get(), lines);
            },
            61));
        EXPECT_NE(log.text().find("in flow-travel-time grid: the first time zone "
                                  "of subbasin 7 has no cells!"),
                  std::string::npos);
    }
    {
        CapturedLog log;  // subbasin 2 has only nodata flow times
        std::vector<FlowTimeCell> cells = cellsOf(1, 0.0, 2);
        cells.push_back({2, 0.0, false, 1.0});
        EXPECT_TRUE(throwsCode([&] { buildFlowTimeZones(cells, {0, 3, 5}, 0, 60.0, "ft.asc", log.get(), lines); }, 6));
        EXPECT_NE(log.text().find("all cells in ft.asc, subbasin 5 are NODATA!"), std::string::npos);
    }
    {
        CapturedLog log;  // a subbasin without any cell
        EXPECT_TRUE(throwsCode(
            [&] {
                buildFlowTimeZones(cellsOf(1, 0.0, 2), {0, 3, 5}, 0, 60.0, "ft", log.get(), lines);
            },
            6));
    }
    // Nodata and negative times among known ones go to zone 1 and are counted.
    std::vector<FlowTimeCell> cells = cellsOf(1, 7200.0, 2);
    cells.push_back({1, 0.0, false, 1.0});
    cells.push_back({1, -30.0, true, 1.0});
    CapturedLog log;
    const FlowTimeZoneLayout z = buildFlowTimeZones(cells, {0, 1}, 0, 60.0, "ft", log.get(), lines);
    EXPECT_EQ(z.unknownCells, 2);
    EXPECT_NE(log.text().find("2 valid cell(s) of ft have a nodata or negative flow time"), std::string::npos);
    EXPECT_EQ(z.maxzeit[1], 2);
    EXPECT_DOUBLE_EQ(z.QI[0][1][1].rel, 0.5);
}

TEST(FlowTimeZones, RunoffOfTheFarZoneArrivesOneStepLaterWithItsWholeVolume) {
    std::vector<FlowTimeCell> cells = cellsOf(1, 3600.0, 4);
    for (const FlowTimeCell& c : cellsOf(1, 5400.0, 4)) cells.push_back(c);
    CapturedLog log;
    std::string lines;
    FlowTimeZoneLayout z = buildFlowTimeZones(cells, {0, 1}, 0, 60.0, "ft", log.get(), lines);
    ZoneRecords& r = z.QD[0][1];
    std::vector<double> outflow;
    for (int step = 0; step < 4; ++step) {
        shiftFlowTimeZones(r, 2);
        for (int c = 0; c < 4; ++c) {
            addCell(r[1], step == 0 ? 2.0 : 0.0,
                    1.0);  // near cells: 2 mm in the first step
            addCell(r[2], step == 0 ? 10.0 : 0.0,
                    1.0);  // far cells: 10 mm in the first step
        }
        outflow.push_back(zoneOutflow(r[1]));
    }
    // Areal means over the 8 cells: 4 x 2 / 8 now, 4 x 10 / 8 one step later.
    EXPECT_DOUBLE_EQ(outflow[0], 1.0);
    EXPECT_DOUBLE_EQ(outflow[1], 5.0);
    EXPECT_DOUBLE_EQ(outflow[2], 0.0);
    EXPECT_DOUBLE_EQ(zoneOutflow(FlowTimeZone{}), 0.0);
}

TEST(FlowTimeZones, DistributionGoesToTheLogFileOrCostsOnlyAWarning) {
    testsupport::TemporaryDirectory dir;
    const std::string file = (dir.path() / "modell_0.log").string();
    CapturedLog log;
    appendFlowTimeDistribution(log.get(), file, true, "TG\t   1\t(  1\tZonen):\t1.000\n");
    appendFlowTimeDistribution(log.get(), file, false, "");
    EXPECT_EQ(testsupport::readFile(file),
              "flow time distribution:\nTG\t   1\t(  1\tZonen):\t1.000\n"
              "flow time distribution will not be calculated since no flow time grid was provided\n");
    const std::string missing = (dir.path() / "none" / "modell_0.log").string();
    appendFlowTimeDistribution(log.get(), missing, true, "x");
    appendFlowTimeDistribution(log.get(), missing, false, "");
    EXPECT_NE(log.text().find("error opening log-file " + missing), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("log file " + missing + " could not be opened"), std::string::npos);
}

TEST(FlowTimeZones, WithoutAGridOneZoneHoldsTheWholeSubbasin) {
    const FlowTimeZoneLayout z = singleFlowTimeZone(2, 1);
    for (int j = 1; j <= 2; ++j) {
        EXPECT_EQ(z.maxzeit[static_cast<std::size_t>(j)], 1);
        for (const auto& flow : z.QD) EXPECT_DOUBLE_EQ(flow[static_cast<std::size_t>(j)][1].rel, 1.0);
        for (const auto& flow : z.QI) EXPECT_DOUBLE_EQ(flow[static_cast<std::size_t>(j)][1].rel, 1.0);
    }
}

TEST(LinearStorage, MatchesTheReservoirsClosedFormAndKeepsTheWater) {
    const double c = storageFactor(60.0, 60.0, false);
    EXPECT_NEAR(c, 0.367879, 1e-6);
    EXPECT_DOUBLE_EQ(storageFactor(60.0, 60.0, true), 0.0);

    RunoffArray in = zeroed(0, 1), store = zeroed(0, 1);
    in[0][1] = 10.0;
    passLinearStorage(in, store, 1, c);
    EXPECT_NEAR(store[0][1], 6.3212, 1e-4);  // 10 (1 - e^-1)

    // After the input stops every step keeps e^(-dt/k) of the previous one,
    // and the outflow over all steps returns the 10 mm that entered.
    in[0][1] = 0.0;
    double total = store[0][1];
    for (int step = 0; step < 60; ++step) {
        const double before = store[0][1];
        passLinearStorage(in, store, 1, c);
        EXPECT_NEAR(store[0][1], before * std::exp(-1.0), 1e-12);
        total += store[0][1];
    }
    EXPECT_NEAR(total, 10.0, 1e-9);

    // A constant input I approaches I (1 - e^(-n dt / k)) after n steps.
    const double k = 180.0, dt = 60.0, I = 3.0;
    RunoffArray input = zeroed(0, 1), state = zeroed(0, 1);
    input[0][1] = I;
    for (int n = 1; n <= 10; ++n) {
        passLinearStorage(input, state, 1, storageFactor(dt, k, false));
        EXPECT_NEAR(state[0][1], I * (1.0 - std::exp(-n * dt / k)), 1e-12) << n;
    }
}

TEST(LinearStorage, TracersMixByMassAndTheTotalRunoffAddsItsParts) {
    RunoffArray in = zeroed(1, 2), store = zeroed(1, 2);
    in[0][1] = 4.0;
    in[1][1] = 2.0;  // 8 units of tracer
    store[0][1] = 6.0;
    store[1][1] = 1.0;  // 6 units
    passLinearStorage(in, store, 1, 0.5);
    EXPECT_DOUBLE_EQ(store[0][1], 5.0);
    EXPECT_DOUBLE_EQ(store[1][1], (4.0 + 3.0) / 5.0);
    store[1][2] = 9.0;  // no water at all: no concentration
    passLinearStorage(in, store, 2, 0.5);
    EXPECT_DOUBLE_EQ(store[1][2], 0.0);

    RunoffArray QDd = zeroed(1, 2), QIi = zeroed(1, 2), QBb = zeroed(1, 2), Qg = zeroed(1, 2);
    QDd[0] = {0, 1.0, 1.0};
    QIi[0] = {0, 2.0, 2.0};
    QBb[0] = {0, 5.0, 5.0};
    QDd[1] = {0, 4.0, 0};
    QIi[1] = {0, 2.0, 0};
    QBb[1] = {0, 0.0, 0};
    Qg[0] = {0, 0.25, 0.25};  // glacier runoff the snow model wrote
    combineTotalRunoff(QDd, QIi, QBb, Qg, 1, true);
    combineTotalRunoff(QDd, QIi, QBb, Qg, 2, false);
    EXPECT_DOUBLE_EQ(Qg[0][1], 8.25);
    EXPECT_DOUBLE_EQ(Qg[0][2], 8.0);
    EXPECT_DOUBLE_EQ(mixedTotalConcentration(QDd, QIi, QBb, 1, 1), (4.0 + 4.0) / 8.0);
    EXPECT_DOUBLE_EQ(mixedTotalConcentration(zeroed(1, 1), zeroed(1, 1), zeroed(1, 1), 1, 1), 0.0);
}

}  // namespace

// The cells of each subbasin come in grid order, the largest subbasin first;
// rows outside firstRow..lastRow and cells of no subbasin are left out.
TEST(SubbasinCells, EachSubbasinsCellsInGridOrder) {
    // Rows 2..4 of a 5-column grid; row 1 would hold subbasin 1 everywhere.
    const std::vector<std::string> layout = {"11111", "12203", "02233", "22113"};
    const auto zoneOf = [&](int r, int c) { return layout[static_cast<std::size_t>(r) - 1][c - 1] - '0'; };
    SubbasinCells cells;
    EXPECT_FALSE(cells.isBuilt());
    cells.build(2, 4, 5, 3, zoneOf);
    ASSERT_TRUE(cells.isBuilt());
    ASSERT_EQ(cells.count(), 3);
    const std::vector<std::vector<std::pair<int, int>>> expected = {
        {},
        {{2, 1}, {4, 3}, {4, 4}},
        {{2, 2}, {2, 3}, {3, 2}, {3, 3}, {4, 1}, {4, 2}},
        {{2, 5}, {3, 4}, {3, 5}, {4, 5}}};
    for (int z = 1; z <= 3; ++z) {
        std::vector<std::pair<int, int>> visited;
        cells.forEachCell(z, [&](int r, int c) { visited.emplace_back(r, c); });
        EXPECT_EQ(visited, expected[static_cast<std::size_t>(z)]) << "subbasin " << z;
        EXPECT_EQ(cells.cellsOf(z), expected[static_cast<std::size_t>(z)].size());
    }
    EXPECT_EQ(cells.largestFirst(), (std::vector<int>{2, 3, 1}));
    // Built again, the earlier cells are gone.
    cells.build(1, 1, 5, 3, zoneOf);
    EXPECT_EQ(cells.cellsOf(1), 5u);
    EXPECT_EQ(cells.cellsOf(2), 0u);
}

// Sums filled subbasin by subbasin and part by part on many threads equal,
// bit for bit, a single pass over the grid in grid order: each sum still adds
// its cells in that order.  The values make the order visible (1e16 swallows
// a following 1, not the 1 it follows).
TEST(SubbasinCells, PartsSideBySideAddInTheOrderOfOnePass) {
    const int rows = 60, cols = 50, count = 4;
    const auto zoneOf = [](int r, int c) { return (r * 7 + c * 3) % 9 < 2 ? 0 : 1 + (r / 20 + c / 25) % count; };
    const auto value = [](int r, int c, int part) {
        const int k = (r * 31 + c * 17 + part) % 5;
        return k == 0 ? 1e16 : k == 1 ? -1e16 : 1.0 + 0.1 * part + 1e-3 * c;
    };
    constexpr int parts = 3;
    std::vector<std::array<double, parts>> serial(count + 1, std::array<double, parts>{});
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) {
            const int z = zoneOf(r, c);
            if (z == 0) continue;
            for (int p = 0; p < parts; ++p) serial[static_cast<std::size_t>(z)][static_cast<std::size_t>(p)] += value(r, c, p);
        }
    SubbasinCells cells;
    cells.build(1, rows, cols, count, zoneOf);
    const int threads = omp_get_max_threads();
    omp_set_num_threads(std::max(threads, 4));
    std::vector<std::array<double, parts>> sideBySide(count + 1, std::array<double, parts>{});
    std::vector<std::atomic<int>> visits(static_cast<std::size_t>(count + 1) * parts);
    forEachSubbasinPart(cells, parts, true, [&](int z, int p) {
        ++visits[static_cast<std::size_t>(z) * parts + static_cast<std::size_t>(p)];
        double& sum = sideBySide[static_cast<std::size_t>(z)][static_cast<std::size_t>(p)];
        cells.forEachCell(z, [&](int r, int c) { sum += value(r, c, p); });
    });
    omp_set_num_threads(threads);
    for (int z = 1; z <= count; ++z)
        for (int p = 0; p < parts; ++p) {
            EXPECT_EQ(visits[static_cast<std::size_t>(z) * parts + static_cast<std::size_t>(p)].load(), 1);
            EXPECT_EQ(sideBySide[static_cast<std::size_t>(z)][static_cast<std::size_t>(p)],
                      serial[static_cast<std::size_t>(z)][static_cast<std::size_t>(p)])
                << "subbasin " << z << ", part " << p;
        }
}
