#pragma once
// Region weight grids.
//
// A region grid ("regression_regions") gives each domain cell a region code.
// So that regional values change smoothly across region borders, every
// domain cell gets up to three regions, its own and the nearest one or two
// others within a transition distance, each with a weight; the weights of a
// cell sum to 1.

#include <string>
#include <vector>

#include "framework/modelobject.h"

class Logger;

inline constexpr int maxRegionCount = 30;
inline constexpr int maxRegionCode = 32767;

// One region's centre: mean row and column (truncated and exact) and the
// number of its cells.
struct RegionCentre {
    int row = 0;
    int column = 0;
    double meanRow = 0.0;
    double meanColumn = 0.0;
    double cellCount = 0.0;
};

struct RegionTable {
    int count = 0;
    int largestCode = 0;
    // Region position 1..count by code, indexed 0..largestCode (0: no region).
    std::vector<int> positionByCode;
    // Records 0..count; record 0 holds no region.
    std::vector<RegionCentre> centres;
};

// Ranks the region codes of the domain cells (zone value not nodata).  A
// code is the value rounded to the nearest whole number; codes outside
// 1..32767 end with 3, more than 30 regions with 4 (messages naming fileName).
RegionTable rankRegionGrid(Logger& log, const double* const* regions, const double* const* zone, int nrows, int ncols,
                           double nodata, const std::string& fileName);

// The region and weight grids.  regions is "regression_regions" (its cells
// outside the domain become nodata); regions2/weights2 are used with two or
// more regions, regions3/weights3 with three or more (null otherwise).
// transitionDistance is in the units of cellsize; 0 or less counts as 0.01.
struct RegionWeightGrids {
    double** regions = nullptr;
    double** weights1 = nullptr;
    double** regions2 = nullptr;
    double** weights2 = nullptr;
    double** regions3 = nullptr;
    double** weights3 = nullptr;
};
void computeRegionWeightGrids(Logger& log, RegionWeightGrids& grids, const double* const* zone,
                              const RowColumnRange& ranges, int regionCount, int nrows,
                              int ncols, double cellsize, double nodata, double transitionDistance);
