// Parallel cell loops: zone sums of rows merged in row order, the same bits
// for every thread count, and rows whose first failure is reported as a serial
// loop reports it.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "framework/memory_handling.h"
#include "framework/parallel_loops.h"
#include "framework/zonal_statistic.h"
#include "framework_test_support.h"
#include "shell/log/logger.h"

using testsupport::CapturedLog;
using testsupport::countOf;
using testsupport::throwsCode;

namespace {

// Runs f with n threads and puts the thread count back.
template <typename F>
void withThreads(int n, F&& f) {
    const int before = omp_get_max_threads();
    omp_set_num_threads(n);
    f();
    omp_set_num_threads(before);
}

// A grid of rows x columns (1-based) with every cell set by value(r, c).
struct TestGrid {
    std::vector<std::vector<double>> cells;
    std::vector<double*> rows;
    TestGrid(int nrows, int ncols, auto value)
        : cells(static_cast<std::size_t>(nrows) + 1, std::vector<double>(static_cast<std::size_t>(ncols) + 1, 0.0)),
          rows(cells.size(), nullptr) {
        for (int r = 1; r <= nrows; ++r) {
            for (int c = 1; c <= ncols; ++c) cells[r][c] = value(r, c);
            rows[r] = cells[r].data();
        }
    }
    double** grid() { return rows.data(); }
};

class ZoneRowSumsTest : public ::testing::Test {
protected:
    static constexpr int zoneCount = 3;
    CapturedLog log;
    std::vector<ZoneRecord> zones = std::vector<ZoneRecord>(zoneCount + 1);

    std::unique_ptr<zonalstatistic> table(const TestGrid* weights, int nrows, int ncols, int statcode = 2001) {
        for (int z = 0; z <= zoneCount; ++z) zones[z][ZoneRecord::code] = z;
        int status = -1;
        auto t = std::make_unique<zonalstatistic>(status, *log.get(), weights ? weights->rows.data() : nullptr, nrows,
                                                  ncols, zones.data(), zoneCount, statcode, 5, "table.stat",
                                                  log.dir.path().string() + "/", 0, nullptr, false);
        EXPECT_EQ(status, 0);
        return t;
    }
};

// Rows of 3 cells; the zone of a cell is its column, value and weight grid
// chosen so that every sum is exact:
//   row 1: 2 (weight grid 1), 4 (nodata: plain weight), 8 (weight 3)
//   row 2: 6 (weight 0.5),    zone 9 (outside the table: skipped), 1 (weight 1)
// with cell weight 2 everywhere.
//   zone 1: weight count 4, weight sum 2*1 + 2*0.5 = 3, value sum 2*2 + 6*1 = 10
//   zone 2: weight count 2, weight sum 2,               value sum 8
//   zone 3: weight count 4, weight sum 2*3 + 2*1 = 8,   value sum 8*6 + 1*2 = 50
TEST_F(ZoneRowSumsTest, RowsAddWhatTheirCellsAddOnAnyThreadCount) {
    TestGrid weights(2, 3, [](int r, int c) {
        const double w[3][4] = {{0, 0, 0, 0}, {0, 1.0, -9999.0, 3.0}, {0, 0.5, 7.0, 1.0}};
        return w[r][c];
    });
    const double values[3][4] = {{0, 0, 0, 0}, {0, 2.0, 4.0, 8.0}, {0, 6.0, 5.0, 1.0}};
    for (const int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        auto t = table(&weights, 2, 3);
        t->resetStep();
        withThreads(threads, [&] {
            t->addRows(1, 2, true, [&](int r, auto&& add) {
                for (int c = 1; c <= 3; ++c) add(c, (r == 2 && c == 2) ? 9 : c, values[r][c], 2.0);
            });
        });
        const double expected[4][3] = {{0, 0, 0}, {4, 10, 3}, {2, 8, 2}, {4, 50, 8}};
        for (int z = 1; z <= zoneCount; ++z) {
            EXPECT_EQ(zones[z][ZoneRecord::weightCount], expected[z][0]) << "zone " << z;
            EXPECT_EQ(zones[z][ZoneRecord::valueSum], expected[z][1]) << "zone " << z;
            EXPECT_EQ(zones[z][ZoneRecord::weightSum], expected[z][2]) << "zone " << z;
        }
        EXPECT_EQ(zones[0][ZoneRecord::weightCount], 0.0);
    }
}

// A visit may do more than add (a response unit's cell takes its master's
// value): a table that is off visits every row all the same and adds nothing.
TEST_F(ZoneRowSumsTest, TableThatIsOffVisitsEveryRow) {
    auto t = table(nullptr, 4, 2, 1000);
    std::vector<int> visits(5, 0);
    t->addRows(1, 4, true, [&](int r, auto&& add) {
        ++visits[static_cast<std::size_t>(r)];
        add(1, 1, 5.0, 1.0);
    });
    EXPECT_EQ(visits, (std::vector<int>{0, 1, 1, 1, 1}));
    EXPECT_EQ(zones[1][ZoneRecord::valueSum], 0.0);
    EXPECT_EQ(zones[1][ZoneRecord::weightCount], 0.0);
}

// Values whose sums round differently in every other order of addition: the
// zone sums must not depend on which thread took which row, nor on whether
// the table visits the rows (addRows) or a cell loop of the caller's own
// adds them row by row (startRows, addToRow, finishRows).
TEST_F(ZoneRowSumsTest, SameBitsForEveryThreadCount) {
    const int nrows = 300, ncols = 250;
    std::mt19937_64 random(20010601);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    TestGrid values(nrows, ncols, [&](int, int) { return 1000.0 * uniform(random) - 300.0; });
    TestGrid weights(nrows, ncols, [&](int, int) { return uniform(random) < 0.1 ? -9999.0 : uniform(random); });
    const auto zoneOf = [](int r, int c) { return (r / 7 + c / 11) % (zoneCount + 1); };
    std::vector<std::vector<double>> sums;
    for (const int threads : {1, 2, 3, 8})
        for (const bool ownLoop : {false, true}) {
            auto t = table(&weights, nrows, ncols);
            t->resetStep();
            withThreads(threads, [&] {
                if (!ownLoop) {
                    t->addRows(1, nrows, true, [&](int r, auto&& add) {
                        for (int c = 1; c <= ncols; ++c) add(c, zoneOf(r, c), values.cells[r][c], 1.0 + (c % 3));
                    });
                    return;
                }
                t->startRows(1, nrows);
#pragma omp parallel for schedule(dynamic, 1)
                for (int r = 1; r <= nrows; ++r)
                    for (int c = 1; c <= ncols; ++c) t->addToRow(r, c, zoneOf(r, c), values.cells[r][c], 1.0 + (c % 3));
                t->finishRows();
            });
            std::vector<double> record;
            for (const ZoneRecord& z : zones)
                for (std::size_t f : {ZoneRecord::weightCount, ZoneRecord::valueSum, ZoneRecord::weightSum})
                    record.push_back(z[f]);
            sums.push_back(record);
        }
    // The plain sums in long double, as a check that the merge lost no cell.
    for (int z = 0; z <= zoneCount; ++z) {
        long double valueSum = 0.0L;
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) {
                if (zoneOf(r, c) != z) continue;
                const double g = weights.cells[r][c];
                valueSum += static_cast<long double>(values.cells[r][c]) * (g > -9999.0 ? g : 1.0) * (1.0 + (c % 3));
            }
        EXPECT_NEAR(sums[0][static_cast<std::size_t>(z) * 3 + 1], static_cast<double>(valueSum),
                    1e-9 * std::fabs(static_cast<double>(valueSum)) + 1e-9);
    }
    for (std::size_t i = 1; i < sums.size(); ++i) EXPECT_EQ(sums[i], sums[0]) << "thread count index " << i;
}

// ---- rows that fail ------------------------------------------------------------------

// Rows 1..300; rows 90 and 200 log an entry and fail with their own codes.
struct FailingRows {
    std::vector<int> runs = std::vector<int>(301, 0);
    std::vector<int> failing;
    void operator()(int r, Logger& log) {
        ++runs[static_cast<std::size_t>(r)];
        for (const int f : failing)
            if (r == f) {
                log << "FATAL: row " << r << " cannot be computed" << "[end-entry]";
                throw 100 + r;
            }
    }
};

TEST(FillGridRows, SetsExactlyTheGivenRowsAndColumnsOnAnyThreadCount) {
    for (const int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        const ParallelThresholdForTest everyLoopInParallel(0);
        OwnedGrid grid(nullptr, 1, 60, 1, 31);
        for (int r = 1; r <= 60; ++r)
            for (int c = 0; c <= 31; ++c) grid[r][c] = -1.0;
        withThreads(threads, [&] {
            fillGridRows(grid.rows(), 2, 50, 1, 30, [](int r, int c) { return 100.0 * r + c; });
        });
        for (int r = 1; r <= 60; ++r)
            for (int c = 0; c <= 31; ++c) {
                const bool inside = r >= 2 && r <= 50 && c >= 1 && c <= 30;
                EXPECT_EQ(grid[r][c], inside ? 100.0 * r + c : -1.0) << "row " << r << ", column " << c;
            }
    }
}

TEST(RowsReportingFirstFailure, EveryRowRunsOnceWhenNoneFails) {
    for (const bool parallel : {false, true}) {
        CapturedLog log;
        FailingRows rows;
        withThreads(8, [&] { forEachRowReportingFirstFailure(1, 300, parallel, *log.get(), rows); });
        for (int r = 1; r <= 300; ++r) EXPECT_EQ(rows.runs[static_cast<std::size_t>(r)], 1) << "row " << r;
        EXPECT_EQ(rows.runs[0], 0);
        EXPECT_EQ(log.text(), "");
    }
}

TEST(RowsReportingFirstFailure, TheFirstFailingRowGivesTheOnlyEntryAndTheCode) {
    for (const bool parallel : {false, true}) {
        SCOPED_TRACE(parallel);
        CapturedLog log;
        FailingRows rows;
        rows.failing = {90, 200};
        withThreads(8, [&] {
            EXPECT_TRUE(throwsCode([&] { forEachRowReportingFirstFailure(1, 300, parallel, *log.get(), rows); }, 190));
        });
        EXPECT_EQ(countOf(log.text(), "cannot be computed"), 1u);
        EXPECT_EQ(countOf(log.text(), "row 90 cannot be computed"), 1u);
        EXPECT_EQ(countOf(log.file(), "row 90 cannot be computed"), 1u);
        for (int r = 1; r < 90; ++r) EXPECT_EQ(rows.runs[static_cast<std::size_t>(r)], 1) << "row " << r;
        // In parallel the failing row runs once more, alone, with the run's logger.
        EXPECT_EQ(rows.runs[90], parallel ? 2 : 1);
        if (!parallel) {
            for (int r = 91; r <= 300; ++r) EXPECT_EQ(rows.runs[static_cast<std::size_t>(r)], 0) << "row " << r;
        }
    }
}

}  // namespace
