#pragma once
// Parallel cell loops.
//
// Every cell loop runs over grid rows, the rows going to the threads one at a
// time (dynamic schedule, chunk 1).  A parallel region costs the wake-up and
// the join of the team, a few microseconds with passively waiting threads and
// far more when a thread has lost its core to another process, so a loop
// forks only when its work pays for that: its cells times the work of one
// cell in comparable units (the stations an interpolated cell visits, 1 for a
// loop that touches a few values per cell) must reach parallelWorkThreshold.
// The decision depends on the grid and never on the thread count, and every
// loop writes only per-cell values or per-row partial sums that are merged in
// row order, so the numbers are the same for every thread count.

#include <atomic>
#include <exception>
#include <memory>

class Logger;

// Break-even of one region in cells x work per cell, measured with passively
// waiting threads.
inline constexpr long long parallelWorkThreshold = 80000;

// Cells of rows firstRow..lastRow of a grid of ncols columns.
constexpr long long cellCount(int firstRow, int lastRow, int ncols) {
    return lastRow < firstRow || ncols < 1 ? 0 : static_cast<long long>(lastRow - firstRow + 1) * ncols;
}

// The break-even in force: parallelWorkThreshold, unless a test has lowered
// it to send a small grid through the parallel path (ParallelThresholdForTest).
inline std::atomic<long long>& parallelThresholdInForce() {
    static std::atomic<long long> threshold{parallelWorkThreshold};
    return threshold;
}

// True when a loop over cells, each of workPerCell units, is worth a region.
inline bool parallelPays(long long cells, long long workPerCell = 1) {
    return cells * (workPerCell < 1 ? 1 : workPerCell) >= parallelThresholdInForce().load(std::memory_order_relaxed);
}

// The parallel regions forked since the program started.  Every
// `#pragma omp parallel` takes its `if` through countedFork, so a test can
// run a catchment and read how many regions its loops opened (the count
// does not depend on the number of threads).  One relaxed increment per
// region, beside the region's own cost of microseconds.
inline std::atomic<long long>& forkedRegionCount() {
    static std::atomic<long long> count{0};
    return count;
}

// The `if` of a parallel region: forks, and is counted, when pays is true.
inline bool countedFork(bool pays) {
    if (pays) forkedRegionCount().fetch_add(1, std::memory_order_relaxed);
    return pays;
}

// Sets grid[r][c] = value(r, c) for rows firstRow..lastRow and columns
// firstColumn..lastColumn, the rows in parallel when the grid is large enough
// to pay: a fresh grid's pages are then first touched by all threads.
// value must depend only on its cell.
template <typename Value>
void fillGridRows(double* const* grid, int firstRow, int lastRow, int firstColumn, int lastColumn, Value&& value) {
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallelPays(cellCount(firstRow, lastRow, lastColumn))))
    for (int r = firstRow; r <= lastRow; ++r) {
        double* row = grid[r];
        for (int c = firstColumn; c <= lastColumn; ++c) row[c] = value(r, c);
    }
}

// For tests: while it lives, every loop of at least `threshold` work units
// runs in parallel (0: every loop), so 1 and N threads can be compared on
// grids small enough for a test.
class ParallelThresholdForTest {
public:
    explicit ParallelThresholdForTest(long long threshold) : saved_(parallelThresholdInForce().exchange(threshold)) {}
    ~ParallelThresholdForTest() { parallelThresholdInForce().store(saved_); }
    ParallelThresholdForTest(const ParallelThresholdForTest&) = delete;
    ParallelThresholdForTest& operator=(const ParallelThresholdForTest&) = delete;

private:
    long long saved_;
};

// Makes the threads of every later region wait passively between regions
// unless the user chose the waiting (OMP_WAIT_POLICY) or the team sizing
// (OMP_DYNAMIC) through the environment.  Call it first in main with main's
// argv: it may start the program anew in the same process (see the
// definition); it returns when that is not possible or not needed.
void waitPassivelyBetweenRegions(char** argv);

// A logger whose entries go nowhere, for a thread that must not write into
// the run's diagnostics while other threads do.
class QuietLogger {
public:
    QuietLogger();
    ~QuietLogger();
    QuietLogger(const QuietLogger&) = delete;
    QuietLogger& operator=(const QuietLogger&) = delete;
    Logger& logger();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// Runs body(r, log) for the rows firstRow..lastRow, in parallel when parallel
// is true.  body must change only the values of row r, and running a row
// twice must give what running it once gives.  In parallel, the rows log into
// quiet loggers; when rows fail, the first failing row is run once more
// alone with the run's logger, so its entries and its error are those of a
// serial loop (the error caught in parallel is rethrown when the second run
// does not fail).  Unlike a serial loop, rows after the first failing one
// may have run too; no row starts once an earlier row is known to fail.
template <typename RowBody>
void forEachRowReportingFirstFailure(int firstRow, int lastRow, bool parallel, Logger& log, RowBody&& body) {
    if (!parallel) {
        for (int r = firstRow; r <= lastRow; ++r) body(r, log);
        return;
    }
    int failedRow = lastRow + 1;
    std::exception_ptr failure;
#pragma omp parallel if (countedFork(parallel))
    {
        QuietLogger quiet;
#pragma omp for schedule(dynamic, 1)
        for (int r = firstRow; r <= lastRow; ++r) {
            int firstFailure = 0;
#pragma omp atomic read
            firstFailure = failedRow;
            if (r > firstFailure) continue;
            try {
                body(r, quiet.logger());
            } catch (...) {
#pragma omp critical
                {
                    if (r < failedRow) {
                        failure = std::current_exception();
#pragma omp atomic write
                        failedRow = r;
                    }
                }
            }
        }
    }
    if (failedRow > lastRow) return;
    body(failedRow, log);
    std::rethrow_exception(failure);
}
