// The sums of the soil's sub-step amounts: gathered row by row in any order
// of the rows (as the threads of the column loop gather them), they give the
// grids of one pass over every cell, nodata cells kept out.

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "framework/parallel_loops.h"
#include "soil/unsatzone/step_flux_sums.h"

namespace {

constexpr double nodata = -9999.0;

// A grid of rows 0..rows, columns 0..columns, every cell holding start.
struct Grid {
    Grid(int rows, int columns, double start)
        : cells(static_cast<std::size_t>(rows) + 1, std::vector<double>(static_cast<std::size_t>(columns) + 1, start)) {
        for (auto& row : cells) pointers.push_back(row.data());
    }
    double** rows() { return pointers.data(); }
    std::vector<std::vector<double>> cells;
    std::vector<double*> pointers;
};

// Two sub-steps' amounts gathered, the last one left in the grid, completed:
// every tracked cell holds the three amounts' sum, the others their last one.
TEST(StepFluxSums, RowsGatheredInAnyOrderGiveTheSumsOfEveryCell) {
    for (const bool rowByRow : {false, true}) {
        SCOPED_TRACE(rowByRow ? "row by row, last row first" : "one pass");
        Grid a(3, 4, 0.0), b(3, 4, 0.0);
        b.cells[2][3] = nodata;
        // Cells of rows 1..3, not in row order, the cell (3, 4) not tracked.
        std::vector<std::pair<int, int>> cells{{3, 1}, {1, 2}, {2, 3}, {1, 4}, {2, 1}};
        StepFluxSums sums;
        sums.track({a.rows(), nullptr, b.rows(), a.rows()}, cells, nodata);
        ASSERT_TRUE(sums.isTracking());
        const auto setStep = [&](double amount) {
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 4; ++c) {
                    a.cells[r][c] = amount * (10 * r + c);
                    if (b.cells[r][c] != nodata) b.cells[r][c] = -amount * (10 * r + c);
                }
        };
        for (const double amount : {1.0, 2.0}) {
            setStep(amount);
            if (rowByRow) {
                for (int r = 3; r >= 1; --r) sums.gatherRow(r);
                sums.finishGather();
            } else {
                sums.gather();
            }
        }
        setStep(4.0);
        sums.complete();
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) {
                const bool tracked = std::find(cells.begin(), cells.end(), std::pair{r, c}) != cells.end();
                const double factor = tracked ? 7.0 : 4.0;
                EXPECT_EQ(a.cells[r][c], factor * (10 * r + c)) << r << "," << c;
                if (r == 2 && c == 3) {
                    EXPECT_EQ(b.cells[r][c], nodata);
                } else {
                    EXPECT_EQ(b.cells[r][c], -factor * (10 * r + c)) << r << "," << c;
                }
            }
        // The sums start anew: a step without gathering leaves the grids.
        sums.complete();
        EXPECT_EQ(a.cells[1][2], 7.0 * 12);
    }
}

// Sums given back between two steps are made anew, at 0, for the next
// gather; while a gather waits for its completion they stay.
TEST(StepFluxSums, SumsGivenBackBetweenStepsStartAtZeroAgain) {
    Grid a(2, 3, 0.0);
    std::vector<std::pair<int, int>> cells{{1, 1}, {1, 3}, {2, 2}};
    StepFluxSums sums;
    sums.track({a.rows()}, cells, nodata);
    const auto subStep = [&](double amount, bool gather) {
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c) a.cells[r][c] = amount * (10 * r + c);
        if (!gather) return;
        sums.prepareGather();
        for (int r = 2; r >= 1; --r) sums.gatherRow(r);
        sums.finishGather();
    };
    for (int step = 0; step < 3; ++step) {
        SCOPED_TRACE(step);
        subStep(5.0, true);
        EXPECT_FALSE(sums.releaseSums());  // the gathered amounts wait for the step's end
        subStep(1.0, false);
        sums.complete();
        EXPECT_EQ(a.cells[1][3], 6.0 * 13);
        EXPECT_EQ(a.cells[2][2], 6.0 * 22);
        EXPECT_EQ(a.cells[2][1], 1.0 * 21);  // not tracked
        EXPECT_TRUE(sums.releaseSums());
    }
}

// The completion runs over the rows in parallel where that pays; with the
// break-even lowered every row goes to the threads, and the result is the same.
TEST(StepFluxSums, CompletionInParallelRowsGivesTheSameGrid) {
    const ParallelThresholdForTest everyLoop(0);
    const int rows = 40, columns = 30;
    Grid a(rows, columns, 0.0);
    std::vector<std::pair<int, int>> cells;
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; c += 2) cells.emplace_back(r, c);
    StepFluxSums sums;
    sums.track({a.rows()}, cells, nodata);
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; ++c) a.cells[r][c] = 0.1 * (r * columns + c);
    sums.gather();
    sums.complete();
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; ++c) {
            const double value = 0.1 * (r * columns + c);
            EXPECT_EQ(a.cells[r][c], c % 2 == 1 ? value + value : value) << r << "," << c;
        }
}

}  // namespace
