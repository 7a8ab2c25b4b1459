/*
 * Builds the starting state of the soil columns, each function in its own parallel pass over the
 * rows. computeLayerGeometry has to run first, because computeInitialColumns reads the layer
 * boundaries back from geodeticHeads. That second pass works down a chain in each cell: the number
 * of unsaturated layers gives the water contents, these give the heads, and both soil and contents
 * give the groundwater position.
 */
#include "soil/unsatzone/unsat_cell_state.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "config/soil_table.h"
#include "framework/parallel_loops.h"
#include "soil/column/unsat_initial_state.h"

namespace {

// The 1-based position indexes the table directly, with no 1 subtracted. Call it for valid cells
// only, as both callers do.
const SoilTypeEntry& soilOf(const ColumnStateInput& in, int r, int c) {
    return in.soilTable[static_cast<int>(in.soilPositions(r, c))];
}

}  // namespace

void computeLayerGeometry(const ColumnStateInput& in, const ColumnStateGrids& grids) {
    const int n = in.layerCount;
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallelPays(cellCount(in.firstRow, in.lastRow, in.ncols))))
    for (int r = in.firstRow; r <= in.lastRow; ++r) {
        for (int c = 1; c <= in.ncols; ++c) {
            double* z = grids.geodeticHeads[r][c];
            if (!isValidCell(in, r, c)) {
                for (int k = 1; k <= n; ++k) z[k] = in.nodata;
                continue;
            }
            const std::vector<double> bottoms =
                layerBottoms(in.elevation[r][c], soilOf(in, r, c).getLayerThickness(), n);
            for (int k = 0; k <= n; ++k) z[k] = bottoms[static_cast<std::size_t>(k)];
        }
    }
}

void computeInitialColumns(const ColumnStateInput& in, const ColumnStateGrids& grids) {
    const int n = in.layerCount;
    const bool readDistance = in.readCode == 2;
    // The divisor gives the same count for every cell, so it is worked out once; an empty result
    // counts as 0. With read code 2 the count is found per cell instead.
    const int divisorLayers = readDistance ? 0 : unsaturatedLayersFromDivisor(n, in.iniGwLevel).value_or(0);
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallelPays(cellCount(in.firstRow, in.lastRow, in.ncols))))
    for (int r = in.firstRow; r <= in.lastRow; ++r) {
        for (int c = 1; c <= in.ncols; ++c) {
            double* theta = grids.theta[r][c];
            double* heads = grids.hydraulicHeads[r][c];
            if (!isValidCell(in, r, c)) {
                for (int k = 1; k <= n; ++k) theta[k] = heads[k] = in.nodata;
                grids.groundwaterDistance[r][c] = in.nodata;
                grids.groundwaterLevel[r][c] = in.nodata;
                grids.thetaInGroundwaterLevel[r][c] = in.nodata;
                continue;
            }
            const SoilTypeEntry& soil = soilOf(in, r, c);
            const std::vector<double>& thickness = soil.getLayerThickness();
            // The distance grid is negative below the surface, so the sign is turned to get a
            // depth: -1.5 becomes 1.5.
            const int u = readDistance
                              ? unsaturatedLayersAboveDepth(thickness, n, -grids.groundwaterDistance[r][c])
                              : divisorLayers;
            // A stored distance above the surface, say 0.2, would give the depth -0.2 and is held
            // at 0. Without a read distance no table depth is passed at all.
            const std::optional<double> tableDepth =
                readDistance ? std::optional<double>(std::max(-grids.groundwaterDistance[r][c], 0.0)) : std::nullopt;
            const std::vector<double> columnTheta = hydrostaticWaterContents(soil, thickness, n, u, tableDepth);
            std::vector<double> bottoms(static_cast<std::size_t>(n) + 1);
            for (int k = 0; k <= n; ++k) bottoms[static_cast<std::size_t>(k)] = grids.geodeticHeads[r][c][k];
            const std::vector<double> columnHeads = hydraulicHeads(soil, bottoms, columnTheta, n);
            for (int k = 0; k <= n; ++k) {
                theta[k] = columnTheta[static_cast<std::size_t>(k)];
                heads[k] = columnHeads[static_cast<std::size_t>(k)];
            }
            // The distance as read goes in here and is overwritten just below, so every use of the
            // read value must stay ahead of that store.
            const GroundwaterPosition g = locateGroundwater(soil, bottoms, columnTheta, n, readDistance,
                                                            grids.groundwaterDistance[r][c]);
            grids.groundwaterLevel[r][c] = g.level;
            grids.groundwaterDistance[r][c] = g.distance;
            grids.thetaInGroundwaterLevel[r][c] = g.thetaAbove;
        }
    }
}

// Needs only the valid-cell test and the elevation, so it does not depend on the other two passes.
// A base of 10, a lapse rate of -0.0065 and an elevation of 1000 give 3.5.
void fillLowerBoundaryTemperature(const ColumnStateInput& in, double** grid, double baseTemperature,
                                  double lapseRate) {
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallelPays(cellCount(in.firstRow, in.lastRow, in.ncols))))
    for (int r = in.firstRow; r <= in.lastRow; ++r)
        for (int c = 1; c <= in.ncols; ++c)
            grid[r][c] = isValidCell(in, r, c) ? lowerBoundaryTemperature(baseTemperature, lapseRate, in.elevation[r][c])
                                               : in.nodata;
}
