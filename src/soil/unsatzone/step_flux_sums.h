#pragma once
// The amounts of the soil sub-steps of one time step, kept per cell so that
// the flux grids hold the whole step's amount when the step's outputs go out.
// The column step fills its flux grids with the amounts of one sub-step; the
// sub-steps before the last are gathered here and added back to the grids at
// the end of the step, where the last sub-step's amounts still stand in them.
// Every cell keeps its own sums, so gathering row by row in the threads of
// the column loop gives the numbers of one pass over every cell.

#include <cstddef>
#include <utility>
#include <vector>

#include "framework/memory_handling.h"

class StepFluxSums {
public:
    // The flux grids (null entries are left out) and the cells they are kept
    // for, in row order; earlier sums are dropped.
    void track(const std::vector<double**>& grids, std::vector<std::pair<int, int>> cells, double nodata);
    bool isTracking() const { return !grids_.empty() || !columns_.empty(); }
    // Adds the current values of the grids (one sub-step's amounts) to the sums.
    void gather();
    // Makes the sums (all 0) when releaseSums gave them back; called before
    // the rows are gathered.
    void prepareGather() { makeSums(); }
    // gather for the cells of grid row r alone (any order of rows, each row
    // by one thread); finishGather() ends a gather done row by row.
    void gatherRow(int r);
    void finishGather() { pending_ = true; }
    // Adds the gathered sums to the grids, which then hold the amounts of the
    // whole step, and starts the sums anew; rows in parallel where that pays.
    void complete();
    // Drops what was gathered (a step begins).
    void discard();
    // Gives the memory of the sums back while nothing is gathered (between
    // the end of a step and its next gather); the next gather makes it anew.
    // False (and nothing freed) while a gather is pending.
    bool releaseSums();

private:
    void makeSums();
    // The positions in columns_ of the cells of row r: [first, second).
    std::pair<std::size_t, std::size_t> rowCells(int r) const;
    void completeRow(int r);

    std::vector<double**> grids_;
    // The column of each cell, the cells in row order (their rows by rowStart_).
    std::vector<int> columns_;
    int lastRow_ = 0;
    // Row g + 1 holds the sums of grids_[g], one per cell of columns_; memory
    // that comes zero-filled from the system and goes back to it whole.
    OwnedGrid sums_;
    // rowStart_[r - firstRow_] .. rowStart_[r - firstRow_ + 1]: the cells of row r
    // in columns_.
    std::vector<std::size_t> rowStart_;
    int firstRow_ = 0;
    double nodata_ = -9999.0;
    bool pending_ = false;
};
