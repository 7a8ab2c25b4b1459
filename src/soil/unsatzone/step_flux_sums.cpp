/*
 * Carries the amounts of earlier sub-steps to the end of a step for a chosen set of grids and
 * cells. track packs the cells into one list sorted by row, gathering adds the grid values to a
 * parallel list of sums, and complete adds those sums to what the grids then hold. The pending_
 * flag ties the calls together: a finished gather sets it, complete and discard clear it, and
 * releaseSums refuses while it is set.
 */
#include "soil/unsatzone/step_flux_sums.h"

#include <algorithm>

#include "framework/parallel_loops.h"

void StepFluxSums::track(const std::vector<double**>& grids, std::vector<std::pair<int, int>> cells,
                         double nodata) {
    grids_.clear();
    // A grid listed twice would get its sums added twice in complete, so duplicates are dropped.
    for (double** grid : grids)
        if (grid && std::find(grids_.begin(), grids_.end(), grid) == grids_.end()) grids_.push_back(grid);
    // rowStart_ describes each row as one unbroken range, which needs the cells sorted by row.
    std::stable_sort(cells.begin(), cells.end(),
                     [](const std::pair<int, int>& a, const std::pair<int, int>& b) { return a.first < b.first; });
    rowStart_.clear();
    columns_.clear();
    firstRow_ = cells.empty() ? 0 : cells.front().first;
    lastRow_ = cells.empty() ? 0 : cells.back().first;
    if (!cells.empty()) {
        const int rows = lastRow_ - firstRow_ + 1;
        rowStart_.assign(static_cast<std::size_t>(rows) + 1, 0);
        // Counts go one place up so that the running sum yields start positions. Cells in rows 3,
        // 3 and 5 give 0, 2, 0, 1 and then 0, 2, 2, 3, which leaves row 4 the empty range [2, 2).
        for (const auto& cell : cells) ++rowStart_[static_cast<std::size_t>(cell.first - firstRow_) + 1];
        for (std::size_t i = 1; i < rowStart_.size(); ++i) rowStart_[i] += rowStart_[i - 1];
        // The rows are kept by rowStart_: each cell keeps its column alone.
        columns_.reserve(cells.size());
        for (const auto& cell : cells) columns_.push_back(cell.second);
    }
    nodata_ = nodata;
    // makeSums keeps existing sums, so the old ones, sized for the former grids and cells, must go
    // first.
    sums_.reset();
    makeSums();
    pending_ = false;
}

void StepFluxSums::makeSums() {
    // The sums start at 0 as the pages come; they are first touched by the
    // threads that gather their rows.
    if (sums_ || grids_.empty() || columns_.empty()) return;
    sums_ = OwnedGrid(nullptr, 1, static_cast<int>(grids_.size()), 1, static_cast<int>(columns_.size()) - 1);
}

bool StepFluxSums::releaseSums() {
    if (pending_) return false;
    sums_.reset();
    return true;
}

std::pair<std::size_t, std::size_t> StepFluxSums::rowCells(int r) const {
    const long long at = static_cast<long long>(r) - firstRow_;
    // A row outside the tracked ones gets an empty range, so callers may pass any row.
    if (at < 0 || at + 1 >= static_cast<long long>(rowStart_.size())) return {0, 0};
    return {rowStart_[static_cast<std::size_t>(at)], rowStart_[static_cast<std::size_t>(at) + 1]};
}

// Touches only the row's own range in each sum, so threads working on different rows never write
// the same element. The sums must exist before the call.
void StepFluxSums::gatherRow(int r) {
    const auto [begin, end] = rowCells(r);
    for (std::size_t g = 0; g < grids_.size(); ++g) {
        double* row = grids_[g][r];
        double* sum = sums_[static_cast<int>(g) + 1];
        for (std::size_t k = begin; k < end; ++k) {
            const double value = row[columns_[k]];
            if (value != nodata_) sum[k] += value;
        }
    }
}

void StepFluxSums::gather() {
    makeSums();
    if (!columns_.empty())
        for (int r = firstRow_; r <= lastRow_; ++r) gatherRow(r);
    pending_ = true;
}

// With 1.0 and 0.5 gathered and 0.25 left in the grid by the last sub-step, the cell ends at 1.75.
// A cell that is nodata by now stays so, and its sum is dropped.
void StepFluxSums::completeRow(int r) {
    const auto [begin, end] = rowCells(r);
    for (std::size_t g = 0; g < grids_.size(); ++g) {
        double* row = grids_[g][r];
        double* sum = sums_[static_cast<int>(g) + 1];
        for (std::size_t k = begin; k < end; ++k) {
            double& value = row[columns_[k]];
            if (value != nodata_) value += sum[k];
            sum[k] = 0.0;
        }
    }
}

void StepFluxSums::complete() {
    // Without a pending gather the sums may have been released, and completeRow would have nothing
    // to read.
    if (!pending_) return;
    if (!columns_.empty()) {
        const int first = firstRow_;
        const int last = lastRow_;
        const auto grids = static_cast<long long>(grids_.size());
        // Every cell adds its own sums to its own grid values.
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallelPays(static_cast<long long>(columns_.size()), grids)))
        for (int r = first; r <= last; ++r) completeRow(r);
    }
    pending_ = false;
}

void StepFluxSums::discard() {
    if (pending_ && sums_)
        for (int g = 1; g <= static_cast<int>(grids_.size()); ++g) std::fill_n(sums_[g], columns_.size(), 0.0);
    pending_ = false;
}
