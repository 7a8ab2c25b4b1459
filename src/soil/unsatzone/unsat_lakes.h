#pragma once
// Lake cells of the unsaturated zone: soil columns that stand in water.  A
// cell with a lake code of 0 or more is a lake cell.

#include "soil/unsatzone/unsat_cell_state.h"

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

#include <istream>
#include <string>

class Logger;
class modelobject;

// The lake switch and initialisation method of the section.
struct LakeSettings {
    int lakeSwitch = 0;
    int method = 0;
};

// "INFO: no LAKE-grid was found in <module>\nLake modelling is switched off for <module>."
std::string noLakeGridInfo(const std::string& moduleName);

// Reads the section after its header: the switch and, when lakes are on
// (and the run uses no hydrologic response units, which turn them off), the
// initialisation method.  Lakes need ponding (pond parameter 1), else an
// ERROR entry and 215; a method other than 1 or 2 ends with 215.
LakeSettings readLakeSection(modelobject& reader, Logger* log, std::istream& in, const std::string& section,
                             const std::string& moduleName, int pondParameter, bool responseUnitsInUse);
