#pragma once
// Lake cells of the unsaturated zone: soil columns that stand in water.  A
// cell with a lake code of 0 or more is a lake cell.

#include "soil/unsat_cell_state.h"

struct LakeGrids {
    const double* const* lakeCodes = nullptr;
    const double* const* ponding = nullptr;       // "ponding_storage" (mm)
    const double* const* maxPonding = nullptr;    // "max_ponding_storage" (mm)
    double** elevation = nullptr;                 // the elevation model
    double** drainageLevel = nullptr;             // null without drainage
    double** slopeAngle = nullptr;
    double** irrigationAmounts = nullptr;         // null without irrigation
};

// Ponding above which a stored lake column counts as standing in water (mm).
inline double lakePondingThreshold(int method) { return method == 1 ? 1.0 : 0.3; }

// Saturates the lake columns (initialisation method 1 or 2): all of them
// with read code 0, with a read code above 0 those whose stored ponding
// exceeds the method's threshold; a negative read code none.  A saturated
// column gets groundwater distance 0, groundwater level 1 and theta_sat in
// layers 1..n-1 (layer n keeps its water content).  Method 2 also sets the
// drainage level -1, the slope 0 and the irrigation 0 of saturated cells and
// lowers every lake cell by its maximum ponding (mm to m).
void initialiseLakeColumns(const ColumnStateInput& in, const ColumnStateGrids& state, const LakeGrids& lakes,
                           int method);
