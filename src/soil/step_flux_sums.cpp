#include "soil/step_flux_sums.h"

#include <algorithm>

void StepFluxSums::track(const std::vector<double**>& grids, std::vector<std::pair<int, int>> cells,
                         double nodata) {
    grids_.clear();
    for (double** grid : grids)
        if (grid && std::find(grids_.begin(), grids_.end(), grid) == grids_.end()) grids_.push_back(grid);
    cells_ = std::move(cells);
    nodata_ = nodata;
    sums_.assign(grids_.size() * cells_.size(), 0.0);
    pending_ = false;
}

void StepFluxSums::gather() {
    const std::size_t n = cells_.size();
    for (std::size_t g = 0; g < grids_.size(); ++g) {
        double** grid = grids_[g];
        double* sum = sums_.data() + g * n;
        for (std::size_t k = 0; k < n; ++k) {
            const double value = grid[cells_[k].first][cells_[k].second];
            if (value != nodata_) sum[k] += value;
        }
    }
    pending_ = true;
}

void StepFluxSums::complete() {
    if (!pending_) return;
    const std::size_t n = cells_.size();
    for (std::size_t g = 0; g < grids_.size(); ++g) {
        double** grid = grids_[g];
        double* sum = sums_.data() + g * n;
        for (std::size_t k = 0; k < n; ++k) {
            double& value = grid[cells_[k].first][cells_[k].second];
            if (value != nodata_) value += sum[k];
            sum[k] = 0.0;
        }
    }
    pending_ = false;
}

void StepFluxSums::discard() {
    if (pending_) std::fill(sums_.begin(), sums_.end(), 0.0);
    pending_ = false;
}
