/*
 * Sets up lake cells at the start of a run in one parallel pass over the rows. The read code and
 * the stored ponding decide which lake columns are filled to saturation, and method 2 also changes
 * the terrain, slope, drainage and irrigation grids.
 */
#include "soil/unsat_lakes.h"

#include "config/soil_table.h"
#include "framework/parallel_loops.h"

void initialiseLakeColumns(const ColumnStateInput& in, const ColumnStateGrids& state, const LakeGrids& lakes,
                           int method) {
    const int n = in.layerCount;
    const double threshold = lakePondingThreshold(method);
#pragma omp parallel for schedule(dynamic, 1) if (parallelPays(cellCount(in.firstRow, in.lastRow, in.ncols)))
    for (int r = in.firstRow; r <= in.lastRow; ++r) {
        for (int c = 1; c <= in.ncols; ++c) {
            if (!isValidCell(in, r, c) || !(lakes.lakeCodes[r][c] >= 0.0)) continue;
            const bool saturate =
                in.readCode == 0 || (in.readCode > 0 && lakes.ponding && lakes.ponding[r][c] > threshold);
            if (saturate) {
                const SoilTypeEntry& soil = in.soilTable[static_cast<int>(in.soilPositions[r][c])];
                state.groundwaterDistance[r][c] = 0.0;
                state.groundwaterLevel[r][c] = 1.0;
                for (int k = 1; k <= n - 1; ++k) state.theta[r][c][k] = soil.getThetaSat(k);
                if (method == 2) {
                    if (lakes.drainageLevel) lakes.drainageLevel[r][c] = -1.0;
                    lakes.slopeAngle[r][c] = 0.0;
                    if (lakes.irrigationAmounts) lakes.irrigationAmounts[r][c] = 0.0;
                }
            }
            // This stands outside the saturation branch, so lake cells left unsaturated are
            // lowered too. It works in place: 500 mm takes off 0.5 m, and a second call would take
            // it off again.
            if (method == 2) lakes.elevation[r][c] -= lakes.maxPonding[r][c] / 1000.0;
        }
    }
}
