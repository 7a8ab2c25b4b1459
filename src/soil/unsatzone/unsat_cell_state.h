#pragma once
// The initial state of all soil columns of the process's rows: the layer
// geometry, the water contents, hydraulic heads and the groundwater grids.
// The grids and stacks belong to the caller (rows firstRow..lastRow, columns
// 0..ncols, levels 0..n); cells outside the domain get nodata.

#include <cmath>
#include <string>

#include "framework/grid_registry.h"

struct SoilTypeEntry;

struct ColumnStateInput {
    const double* const* zone = nullptr;     // nodata outside the domain
    RegisteredGridReader regions;  // "MPIRegions": process of each cell; empty: all cells are the process's
    int processRank = 0;
    const double* const* elevation = nullptr;
    RegisteredGridReader soilPositions;  // "soil_types": 1-based positions in the soil table
    const SoilTypeEntry* soilTable = nullptr;
    int firstRow = 1;
    int lastRow = 0;
    int ncols = 0;
    double nodata = -9999.0;
    int layerCount = 0;
    int readCode = 0;
    double iniGwLevel = 2.0;
};

struct ColumnStateGrids {
    double*** geodeticHeads = nullptr;
    double*** theta = nullptr;
    double*** hydraulicHeads = nullptr;
    double** groundwaterDistance = nullptr;  // read from its file before for read code 2
    double** groundwaterLevel = nullptr;
    double** thetaInGroundwaterLevel = nullptr;
};

// A cell of the domain that belongs to the process.
inline bool isValidCell(const ColumnStateInput& in, int r, int c) {
    return in.zone[r][c] != in.nodata && (!in.regions || in.regions(r, c) == in.processRank);
}

// A stored water content may pass the bounds of its soil (or snow type) by
// the rounding of its written digits, no more.
inline constexpr double storedThetaRounding = 1e-3;

// The geodetic height of a stored layer boundary may differ from the one the
// soil table gives by the rounding of its written digits.
inline double storedHeightRounding(double height) { return 1e-3 + 1e-5 * std::fabs(height); }

// The place of a stored stack value in a refusal: "cell row r column c, level k".
inline std::string storedCellText(int r, int c, int k) {
    return "cell row " + std::to_string(r) + " column " + std::to_string(c) + ", level " + std::to_string(k);
}

// Level 0 of "geodetic_heads" the surface, level k the bottom of layer k.
void computeLayerGeometry(const ColumnStateInput& in, const ColumnStateGrids& grids);

// Water contents, heads and groundwater of every valid cell, by the read
// code: 2 takes the groundwater distance as read, others the divisor
// ini_gw_level (which must give a layer count in 0..n-1).
void computeInitialColumns(const ColumnStateInput& in, const ColumnStateGrids& grids);

// The lower boundary temperature of the heat transfer: base + lapse rate *
// surface elevation in valid cells, nodata elsewhere (columns 1..ncols).
void fillLowerBoundaryTemperature(const ColumnStateInput& in, double** grid, double baseTemperature,
                                  double lapseRate);
