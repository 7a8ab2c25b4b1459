#include "framework/finite_state.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <sstream>

#include "framework/parallel_loops.h"
#include "shell/log/logger.h"

namespace {

bool inZone(const StateCells& cells, int r, int c) {
    return cells.zones == nullptr || cells.zones[r][c] != cells.nodata;
}

// The values of one storage in row r, column by column and within a column
// layer by layer: visit(column, level, value) until it returns true.
template <typename Visit>
bool visitRow(const StateStorage& s, const StateCells& cells, int r, Visit&& visit) {
    if (s.stack) {
        const double* const* row = s.stack[r];
        for (int c = 1; c <= cells.ncols; ++c) {
            const double* column = row[c];
            for (int k = s.firstLevel; k <= s.lastLevel; ++k)
                if (visit(c, k, column[k])) return true;
        }
        return false;
    }
    const double* row = s.grid ? s.grid[r] + 1 : s.rows + static_cast<std::ptrdiff_t>(r - 1) * cells.ncols;
    for (int c = 1; c <= cells.ncols; ++c)
        if (visit(c, -1, row[c - 1])) return true;
    return false;
}

// The first non-finite value of one storage in row r.
std::optional<NonFiniteValue> firstInRow(const StateStorage& s, const StateCells& cells, int r) {
    std::optional<NonFiniteValue> found;
    visitRow(s, cells, r, [&](int c, int k, double v) {
        if (std::isfinite(v) || !inZone(cells, r, c)) return false;
        found = NonFiniteValue{s.quantity, r, c, k, v};
        return true;
    });
    return found;
}

// True when a value of a zone cell of row r is not finite.  The values are
// tested all together first, the zones only in a row that fails.
bool rowHoldsNonFinite(const std::vector<StateStorage>& storages, const StateCells& cells, int r) {
    for (const StateStorage& s : storages) {
        bool finite = true;
        visitRow(s, cells, r, [&](int, int, double v) {
            finite &= std::isfinite(v);
            return false;
        });
        if (!finite && firstInRow(s, cells, r)) return true;
    }
    return false;
}

}  // namespace

std::optional<NonFiniteValue> firstNonFiniteValue(const std::vector<StateStorage>& all, const StateCells& cells) {
    std::vector<StateStorage> storages;
    long long levels = 0;
    for (const StateStorage& s : all) {
        if (!s.grid && !s.stack && !s.rows) continue;
        storages.push_back(s);
        levels += s.stack ? std::max(0, s.lastLevel - s.firstLevel + 1) : 1;
    }
    if (storages.empty() || cells.ncols < 1 || cells.lastRow < cells.firstRow) return std::nullopt;
    // The first row holding a non-finite value; rows after it need no scan.
    std::atomic<int> firstRow{cells.lastRow + 1};
    const bool parallel = parallelPays(cellCount(cells.firstRow, cells.lastRow, cells.ncols), levels);
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallel))
    for (int r = cells.firstRow; r <= cells.lastRow; ++r) {
        if (r > firstRow.load(std::memory_order_relaxed)) continue;
        if (!rowHoldsNonFinite(storages, cells, r)) continue;
        int seen = firstRow.load();
        while (r < seen && !firstRow.compare_exchange_weak(seen, r)) {
        }
    }
    const int r = firstRow.load();
    if (r > cells.lastRow) return std::nullopt;
    for (const StateStorage& s : storages)
        if (auto found = firstInRow(s, cells, r)) return found;
    return std::nullopt;
}

void requireFiniteState(Logger* log, std::string_view module, const std::vector<StateStorage>& storages,
                        const StateCells& cells, int code) {
    const std::optional<NonFiniteValue> bad = firstNonFiniteValue(storages, cells);
    if (!bad) return;
    if (log) {
        std::ostringstream text;
        text << "FATAL: in modul " << module << ": the " << bad->quantity << " of the cell in row " << bad->row
             << ", column " << bad->column;
        if (bad->level >= 0) text << ", layer " << bad->level;
        text << " is " << bad->value << " (not a finite number) at the end of the step";
        *log << text.str() << "[end-entry]";
    }
    throw code;
}
