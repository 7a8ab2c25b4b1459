#pragma once
// The amounts of the soil sub-steps of one time step, kept per cell so that
// the flux grids hold the whole step's amount when the step's outputs go out.
// The column step fills its flux grids with the amounts of one sub-step; the
// sub-steps before the last are gathered here and added back to the grids at
// the end of the step, where the last sub-step's amounts still stand in them.

#include <utility>
#include <vector>

class StepFluxSums {
public:
    // The flux grids (null entries are left out) and the cells they are kept
    // for; earlier sums are dropped.
    void track(const std::vector<double**>& grids, std::vector<std::pair<int, int>> cells, double nodata);
    bool isTracking() const { return !grids_.empty() || !cells_.empty(); }
    // Adds the current values of the grids (one sub-step's amounts) to the sums.
    void gather();
    // Adds the gathered sums to the grids, which then hold the amounts of the
    // whole step, and starts the sums anew.
    void complete();
    // Drops what was gathered (a step begins).
    void discard();

private:
    std::vector<double**> grids_;
    std::vector<std::pair<int, int>> cells_;
    std::vector<double> sums_;  // grid-major: sums_[g * cells + k]
    double nodata_ = -9999.0;
    bool pending_ = false;
};
