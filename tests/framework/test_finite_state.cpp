// The check of a module's state at the end of its step: the first
// non-finite value of a zone cell, in row order, then in the order of the
// storages, the columns and the layers, on any number of threads; cells
// outside the zones are passed over.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "framework/finite_state.h"
#include "framework/memory_handling.h"
#include "framework/parallel_loops.h"
#include "support/test_support.h"

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Rows 1..rows of cols columns: a zone grid with one cell outside the
// zones, a grid and a stack of levels 0..layers, all finite.
struct State {
    static constexpr int rows = 40;
    static constexpr int cols = 7;
    static constexpr int layers = 4;
    OwnedGrid zones{nullptr, 1, rows, 1, cols};
    OwnedGrid storage{nullptr, 1, rows, 1, cols};
    OwnedStack theta{nullptr, 1, rows, 0, cols, layers};
    std::vector<double> heads = std::vector<double>(rows * cols, 12.5);

    State() {
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) {
                zones[r][c] = 1.0;
                storage[r][c] = 0.25 * c;
                for (int k = 0; k <= layers; ++k) theta[r][c][k] = 0.3;
            }
        zones[3][2] = -9999.0;
    }
    std::vector<StateStorage> storages() const {
        StateStorage h;
        h.quantity = "head";
        h.rows = heads.data();
        return {{"water content", nullptr, theta.data(), 1, layers}, {"storage", storage.rows()}, h};
    }
    StateCells cells() const { return StateCells{1, rows, cols, zones.rows(), -9999.0}; }
    std::optional<NonFiniteValue> firstOn(int threads) const {
        const int before = omp_get_max_threads();
        omp_set_num_threads(threads);
        const std::optional<NonFiniteValue> found = firstNonFiniteValue(storages(), cells());
        omp_set_num_threads(before);
        return found;
    }
};

TEST(FiniteState, FirstNonFiniteCellInRowOrderOnAnyThreadCount) {
    const ParallelThresholdForTest everyLoopParallel(0);
    State s;
    EXPECT_FALSE(s.firstOn(1));
    EXPECT_FALSE(s.firstOn(8));
    // Outside the zones and below the checked levels nothing counts.
    s.theta[3][2][2] = nan;
    s.theta[5][1][0] = nan;
    EXPECT_FALSE(s.firstOn(8));
    // Later rows, an earlier storage in a later row, a later column and a
    // lower layer of the same row and storage, a later storage of the same row.
    s.storage[31][1] = inf;
    s.theta[30][6][1] = -inf;
    s.heads[(22 - 1) * State::cols + (2 - 1)] = nan;
    s.theta[22][5][1] = nan;
    s.theta[22][4][3] = nan;
    s.storage[22][1] = nan;
    for (int threads : {1, 3, 8}) {
        const std::optional<NonFiniteValue> found = s.firstOn(threads);
        ASSERT_TRUE(found) << threads;
        EXPECT_EQ(found->quantity, "water content") << threads;
        EXPECT_EQ(found->row, 22) << threads;
        EXPECT_EQ(found->column, 4) << threads;
        EXPECT_EQ(found->level, 3) << threads;
        EXPECT_TRUE(std::isnan(found->value)) << threads;
    }
    // Row 22 fine again except its grid and its array of rows: the grid
    // comes first among the storages, the array gives the last cell.
    s.theta[22][5][1] = s.theta[22][4][3] = 0.3;
    const std::optional<NonFiniteValue> grid = s.firstOn(8);
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->quantity, "storage");
    EXPECT_EQ(grid->column, 1);
    EXPECT_EQ(grid->level, -1);
    s.storage[22][1] = 1.0;
    const std::optional<NonFiniteValue> array = s.firstOn(8);
    ASSERT_TRUE(array);
    EXPECT_EQ(array->quantity, "head");
    EXPECT_EQ(array->row, 22);
    EXPECT_EQ(array->column, 2);
}

TEST(FiniteState, RequireEndsWithOneEntryNamingModuleCellAndQuantity) {
    State s;
    testsupport::CapturedLog log;
    requireFiniteState(log.get(), "unsatzon_model", s.storages(), s.cells(), 199);
    EXPECT_EQ(log.text(), "");
    s.theta[9][7][2] = inf;
    EXPECT_TRUE(testsupport::throwsCode(
        [&] { requireFiniteState(log.get(), "unsatzon_model", s.storages(), s.cells(), 199); }, 199));
    EXPECT_NE(log.text().find("in modul unsatzon_model: the water content of the cell in row 9, column 7, layer 2 is "
                              "inf (not a finite number) at the end of the step"),
              std::string::npos)
        << log.text();
    EXPECT_NE(log.file().find("level=\"0\""), std::string::npos);
}

}  // namespace
