/*
 * Sums the flux amounts of the earlier sub-steps per grid and cell, and adds them to what the last
 * sub-step left in the grids. track sorts the cells by row and builds an index of row ranges, so
 * that threads can work on separate rows without sharing a sum. gather marks the sums as pending;
 * complete and discard act only on pending sums and leave them at zero for the next step.
 */
#include "soil/step_flux_sums.h"

#include <algorithm>

#include "framework/parallel_loops.h"

void StepFluxSums::track(const std::vector<double**>& grids, std::vector<std::pair<int, int>> cells,
                         double nodata) {
    grids_.clear();
    // A grid listed twice would get its sum twice: with 5 gathered and 4 in the grid, complete
    // would give 14 instead of 9.
    for (double** grid : grids)
        if (grid && std::find(grids_.begin(), grids_.end(), grid) == grids_.end()) grids_.push_back(grid);
    cells_ = std::move(cells);
    // Brings the cells of a row together, as the row ranges need; the order within a row is kept.
    std::stable_sort(cells_.begin(), cells_.end(),
                     [](const std::pair<int, int>& a, const std::pair<int, int>& b) { return a.first < b.first; });
    rowStart_.clear();
    firstRow_ = cells_.empty() ? 0 : cells_.front().first;
    if (!cells_.empty()) {
        const int rows = cells_.back().first - firstRow_ + 1;
        rowStart_.assign(static_cast<std::size_t>(rows) + 1, 0);
        // Counts each row one place higher, so that the running sum gives the starts: rows 5, 5, 7
        // count as 0, 2, 0, 1 and become 0, 2, 2, 3. Row 6 then has the empty range 2 to 2.
        for (const auto& cell : cells_) ++rowStart_[static_cast<std::size_t>(cell.first - firstRow_) + 1];
        for (std::size_t i = 1; i < rowStart_.size(); ++i) rowStart_[i] += rowStart_[i - 1];
    }
    nodata_ = nodata;
    // The sums start at 0 by rows, in parallel where that pays, so the
    // pages of a large catchment's sums are first touched by the threads
    // that gather their rows.
    sumCount_ = grids_.size() * cells_.size();
    // The memory comes uninitialized; the loop below must zero it before anything is added.
    sums_ = std::make_unique_for_overwrite<double[]>(sumCount_);
    const std::size_t n = cells_.size();
    if (!cells_.empty()) {
        const int last = cells_.back().first;
        const auto grids = static_cast<long long>(grids_.size());
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallelPays(static_cast<long long>(n), grids)))
        for (int r = firstRow_; r <= last; ++r) {
            const auto [begin, end] = rowCells(r);
            for (std::size_t g = 0; g < grids_.size(); ++g)
                std::fill(sums_.get() + g * n + begin, sums_.get() + g * n + end, 0.0);
        }
    }
    pending_ = false;
}

// A row outside the tracked ones gets an empty range, so its loops do nothing.
std::pair<std::size_t, std::size_t> StepFluxSums::rowCells(int r) const {
    const long long at = static_cast<long long>(r) - firstRow_;
    if (at < 0 || at + 1 >= static_cast<long long>(rowStart_.size())) return {0, 0};
    return {rowStart_[static_cast<std::size_t>(at)], rowStart_[static_cast<std::size_t>(at) + 1]};
}

void StepFluxSums::gatherRow(int r) {
    const auto [begin, end] = rowCells(r);
    const std::size_t n = cells_.size();
    for (std::size_t g = 0; g < grids_.size(); ++g) {
        double* row = grids_[g][r];
        double* sum = sums_.get() + g * n;
        for (std::size_t k = begin; k < end; ++k) {
            const double value = row[cells_[k].second];
            // A nodata value is a marker, not an amount, and must not enter the sum.
            if (value != nodata_) sum[k] += value;
        }
    }
}

void StepFluxSums::gather() {
    if (!cells_.empty())
        for (int r = firstRow_; r <= cells_.back().first; ++r) gatherRow(r);
    pending_ = true;
}

void StepFluxSums::completeRow(int r) {
    const auto [begin, end] = rowCells(r);
    const std::size_t n = cells_.size();
    for (std::size_t g = 0; g < grids_.size(); ++g) {
        double* row = grids_[g][r];
        double* sum = sums_.get() + g * n;
        for (std::size_t k = begin; k < end; ++k) {
            double& value = row[cells_[k].second];
            if (value != nodata_) value += sum[k];
            // Cleared even where the grid holds nodata, so nothing carries over into the next
            // step.
            sum[k] = 0.0;
        }
    }
}

void StepFluxSums::complete() {
    if (!pending_) return;
    if (!cells_.empty()) {
        const int first = firstRow_;
        const int last = cells_.back().first;
        const auto grids = static_cast<long long>(grids_.size());
        // Every cell adds its own sums to its own grid values.
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallelPays(static_cast<long long>(cells_.size()), grids)))
        for (int r = first; r <= last; ++r) completeRow(r);
    }
    pending_ = false;
}

void StepFluxSums::discard() {
    if (pending_) std::fill_n(sums_.get(), sumCount_, 0.0);
    pending_ = false;
}
