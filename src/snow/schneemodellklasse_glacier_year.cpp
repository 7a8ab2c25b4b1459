// The yearly turn of the glacier part on the evaluation date: snow that
// stays on a cell beyond the threshold goes into the glacier (a new glacier
// on a cell without one), the firn column of every glacier cell moves down
// one level with the year's snow on the glacier as its new top level, and
// the mass balance starts its new year.  The tracers of the snow that turns
// into firn stay in the glacier: its firn and ice melt carry none.

#include <algorithm>
#include <cmath>

#include "shell/log/logger.h"
#include "snow/glacier_physics.h"
#include "snow/schneemodellklasse.h"

bool schneemodellklasse::isGlacierEvaluationStep(int minute, int hour, int day, int month) const {
    if (!snow::isDynamicGlacierMethod(glacierMethod)) return false;
    if (month != GMBEvalMonth || day != GMBEvalDay) return false;
    return static_cast<int>(60.0 * getDataTimeShift() + minute) + 60 * hour == 1440;
}

// The excess X of the ordinary storages (per area without glacier) goes to
// the storages of the glacier part (per glacier area): the cell as a whole
// keeps its water, (1 - g) ordinary + g on-glacier.
void schneemodellklasse::moveExcessToGlacier(int r, int c, double g, double X) {
    double& T = total.grid[r][c];
    double& S = solid.grid[r][c];
    double& L = liquid.grid[r][c];
    const double XL = T > 0.0 ? X * L / T : 0.0;
    const double XS = T > 0.0 ? X * S / T : 0.0;
    const double f = (1.0 - g) / g;
    // The excess takes its share of the pack's tracer into the glacier.
    tracersIntoGlacier(r, c, T > 0.0 ? X / T : 0.0);
    totalOnGlacier.grid[r][c] += f * X;
    solidOnGlacier.grid[r][c] += f * XS;
    liquidOnGlacier.grid[r][c] += f * XL;
    T -= X;
    S -= XS;
    L -= XL;
    massBalance.grid[r][c] += X;
    if (layeredSnowActive) changeLayeredSnowMass(r, c, 1.0, -X, false, temperature[r][c]);
}

// The firn column starts again (new glacier) or moves down one level; its
// top level takes the year's snow on the glacier part, which is emptied.
void schneemodellklasse::turnFirnColumn(int r, int c, bool restart) {
    double* level = firnStack[r][c];
    const double top = totalOnGlacier.grid[r][c];
    if (restart) {
        for (int k = 2; k <= firn_levels; ++k) level[k] = 0.0;
    } else {
        for (int k = firn_levels; k >= 2; --k) level[k] = level[k - 1] == nodata_value ? 0.0 : level[k - 1];
    }
    if (firn_levels >= 1) level[1] = top;
    double F = 0.0;
    for (int k = 1; k <= firn_levels; ++k) F += level[k];
    level[0] = F;
    firnTotal.grid[r][c] = F;
    totalOnGlacier.grid[r][c] = solidOnGlacier.grid[r][c] = liquidOnGlacier.grid[r][c] = 0.0;
    // The year's snow becomes firn with its tracer, which the glacier keeps.
    for (std::size_t n = 1; n < glacierSnowTracers.size(); ++n) glacierSnowTracers[n].stored[r][c] = 0.0;
}

void schneemodellklasse::glacierYear() {
    for (int r = firstRow; r <= lastRow; ++r) {
        const ColumnRange range = columnsOf(r);
        for (int c = range.first; c <= range.last; ++c) {
            if (!isComputedCell(r, c)) continue;
            double& g = glacierGrid[r][c];
            if (g <= 0.0 && total.grid[r][c] > maxSnowPackToCreateGlacier) {
                // A new glacier: its part of the cell takes the cell's snow.
                if (glacierCodes[r][c] >= 0.0)
                    codesOld.grid[r][c] = glacierCodes[r][c];
                else
                    glacierCodes[r][c] = -1.0;
                g = relSizeNewGlacier;
                glacierOld.grid[r][c] = g;
                totalOnGlacier.grid[r][c] = total.grid[r][c];
                liquidOnGlacier.grid[r][c] = liquid.grid[r][c];
                solidOnGlacier.grid[r][c] = solid.grid[r][c];
                if (massBalance.grid[r][c] == nodata_value) massBalance.grid[r][c] = 0.0;
                moveExcessToGlacier(r, c, g, total.grid[r][c] - maxSnowPackToCreateGlacier);
                turnFirnColumn(r, c, true);
                massBalance.grid[r][c] = firnTotal.grid[r][c];
                oldMassBalance.grid[r][c] = massBalance.grid[r][c];
            } else if (g > 0.0) {
                if (massBalance.grid[r][c] == nodata_value) massBalance.grid[r][c] = 0.0;
                if (g >= 1.0) {
                    tracersIntoGlacier(r, c, 1.0);
                    total.grid[r][c] = liquid.grid[r][c] = solid.grid[r][c] = 0.0;
                }
                else if (total.grid[r][c] > maxSnowPackToCreateGlacier)
                    moveExcessToGlacier(r, c, g, total.grid[r][c] - maxSnowPackToCreateGlacier);
                codesOld.grid[r][c] = glacierCodes[r][c];
                turnFirnColumn(r, c, false);
            }
        }
    }
    if (processRank == 0) {
        updateGlacierGeometry();
        distributeLostBalance();
        *logger << "DEBUG: glaciers changed, updating glaicerlist now..." << "[end-entry]";
        for (SubbasinGlacierShare& s : subbasinGlacierShares)
            if (s.glacierPresent) s.glacierizedSum = s.unglacierizedSum = 0.0;
        for (int r = firstRow; r <= lastRow; ++r) {
            const ColumnRange range = columnsOf(r);
            for (int c = range.first; c <= range.last; ++c) {
                const int z = zoneOf(r, c);
                if (z <= 0 || static_cast<std::size_t>(z) >= subbasinGlacierShares.size()) continue;
                SubbasinGlacierShare& s = subbasinGlacierShares[static_cast<std::size_t>(z)];
                if (!s.glacierPresent) continue;
                const double f = snow::glacierShare(glacierGrid[r][c]);
                s.glacierizedSum += f;
                s.unglacierizedSum += 1.0 - f;
            }
        }
    }
    for (int r = firstRow; r <= lastRow; ++r) {
        const ColumnRange range = columnsOf(r);
        for (int c = range.first; c <= range.last; ++c) {
            if (!isComputedCell(r, c)) continue;
            if (zoneOf(r, c) <= 0 || glacierGrid[r][c] <= 0.0)
                massBalance.grid[r][c] = oldMassBalance.grid[r][c] = 0.0;
            else
                oldMassBalance.grid[r][c] = massBalance.grid[r][c];
        }
    }
}
