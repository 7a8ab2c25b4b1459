/*
 * Carries one cell's soil temperatures and liquid fractions through a time step in shared work
 * arrays. loadColumnHeat has to come first, since it fills both the profile and the boundary that
 * the later calls read. columnHeatStepCount then returns a step count, and runColumnHeatSteps
 * makes work.ratio steps of work.stepSeconds. finishColumnHeat comes last and derives its result
 * grids from the final profile and the boundary left by the last heat step. A ColumnHeatWork holds
 * one cell at a time, so the sequence must be complete before the next cell is loaded.
 */
#include "soil/heat/soil_column_step_heat.h"

#include <algorithm>
#include <cstddef>

#include "config/soil_table.h"
#include "soil/heat/soil_frost.h"

namespace {

// Per-layer heat arrays of a row: the thirteen of ColumnHeatArrays and Tf.
constexpr int heatLayerArrays = 14;

// A curve value that stands for "no n-factor curve".
constexpr double noCurve = -99999.0;

}  // namespace

ColumnHeatWork::ColumnHeatWork(int layerCount, int snowLayers) {
    // Indexes -snowLayers..layerCount + 1 of every array.
    const auto below = static_cast<std::size_t>(std::max(snowLayers, 0));
    // Each array gets a slice of `size` doubles, and its pointer is moved up by `below` so that
    // negative snow indexes stay inside the slice. With 3 soil and 2 snow layers, size is 7: the
    // first array points at offset 2 and covers -2..4, the second points at offset 9.
    const auto size = static_cast<std::size_t>(layerCount) + 2 + below;
    // The pointers handed out below refer into storage_, so it must not be reallocated afterwards.
    // Another array in the list also needs heatLayerArrays raised, or its slice would lie past the
    // end.
    storage_.assign(size * heatLayerArrays, 0.0);
    std::size_t next = 0;
    const auto take = [&]() {
        double* p = storage_.data() + next * size + below;
        ++next;
        return p;
    };
    ColumnHeatArrays& h = heat;
    for (double** p : {&h.T, &h.SE, &h.Tnew, &h.dSE, &h.lambda, &h.Cv, &h.q, &h.dT, &h.dry, &h.a, &h.b, &h.c, &h.r, &Tf})
        *p = take();
}

void loadColumnHeat(const ColumnHeatSettings& settings, const ColumnHeatGrids& grids, ColumnHeatWork& work, int row,
                    int col, int layerCount, double nodata) {
    for (int k = 0; k <= layerCount; ++k) {
        work.heat.T[k] = grids.temperature[row][col][k];
        work.heat.SE[k] = grids.liquidShare[row][col][k];
    }
    // The surface boundary: the air temperature with the n-factor of the day.
    ColumnHeatBoundary& b = work.boundary;
    b.airTemperature = grids.airTemperature[row][col];
    // selectNFactor treats values below -9999 as missing, so a cell without a usable land use ends
    // up with the default factors of the settings.
    double curve = noCurve;
    double thawing = noCurve;
    double freezing = noCurve;
    const double landUse = grids.landUse ? grids.landUse(row, col) : nodata;
    if (landUse > nodata) {
        const auto use = static_cast<std::size_t>(landUse);
        // One bound covers three lookups, so landUseThawing and landUseFreezing must be at least
        // as long as curveOfDay.
        if (use < settings.curveOfDay.size()) {
            curve = settings.curveOfDay[use];
            thawing = settings.landUseThawing[use];
            freezing = settings.landUseFreezing[use];
        }
    }
    b.nFactor = selectNFactor(curve, b.airTemperature, thawing, freezing, settings.nFactorThawing,
                              settings.nFactorFreezing);
    b.surfaceTemperature = b.airTemperature;
    b.lowerBoundary = grids.lowerBoundary[row][col];
    b.hasHeatFlux = grids.lowerHeatFlux != nullptr;
    b.heatFlux = b.hasHeatFlux ? grids.lowerHeatFlux[row][col] : 0.0;
    // Water entering the soil carries the air temperature, melt water 0 degC.
    b.waterTemperature = grids.snowSolid && grids.snowSolid[row][col] > 0.0 ? 0.0 : b.airTemperature;
}

namespace {

// The upper boundary of a heat step from the snow surface.
void applySnowSurface(const ColumnHeatSettings& settings, const SoilTypeEntry& soil, int layerCount,
                      const double* theta, const double* thetaSat, const double* thetaRes, const double* d,
                      ColumnHeatWork& work, const ColumnSnowLayers& snow, ColumnSnowSurface& surface) {
    ColumnHeatBoundary& b = work.boundary;
    // Reset on each call, because the call before may have left a snow surface in the boundary;
    // without snow layers the step then uses the air temperature and the snow-free factor.
    b.nFactor = surface.nFactor;
    b.surfaceTemperature = b.airTemperature;
    if (!surface.on || snow.top >= 0) return;
    computeHeatProperties(soil, settings.parameters, layerCount, theta, thetaSat, thetaRes, work.heat, snow);
    SnowSurfaceInput in = surface.input;
    in.airTemperature = b.airTemperature;
    in.energyBalance = *surface.energyBalance;
    in.top = snow.top;
    const ColumnHeatArrays& h = work.heat;
    const SnowSurfaceBoundary boundary = snowSurfaceBoundary(in, {h.T, d, theta, h.SE, h.lambda});
    b.surfaceTemperature = boundary.temperature;
    b.nFactor = boundary.nFactor;
    // The stored balance can only fall. From 50, a returned 30 is stored and the next call starts
    // from it, while a returned 60 leaves the 50.
    if (boundary.energyBalance < *surface.energyBalance) *surface.energyBalance = boundary.energyBalance;
}

}  // namespace

int columnHeatStepCount(const ColumnHeatSettings& settings, const SoilTypeEntry& soil, int layerCount,
                        const double* theta, const double* thetaSat, const double* thetaRes, const double* d,
                        double stepSeconds, ColumnHeatWork& work, const ColumnSnowLayers& snow,
                        ColumnSnowSurface* surface) {
    // The trial step gets its surface boundary the same way as the real steps. The count is only
    // returned: work.ratio and work.stepSeconds must be set before runColumnHeatSteps reads them.
    if (surface) applySnowSurface(settings, soil, layerCount, theta, thetaSat, thetaRes, d, work, snow, *surface);
    return trialHeatStepCount(soil, settings.parameters, layerCount, theta, thetaSat, thetaRes, d, work.boundary,
                              stepSeconds, settings.shortestStep, settings.longestStep, work.heat, snow);
}

void runColumnHeatSteps(const ColumnHeatSettings& settings, const SoilTypeEntry& soil, int layerCount,
                        const double* theta, const double* thetaSat, const double* thetaRes, const double* d,
                        const double* K, const double* Mi, ColumnHeatWork& work, const ColumnSnowLayers& snow,
                        ColumnSnowSurface* surface) {
    for (int i = 0; i < work.ratio; ++i) {
        if (surface) applySnowSurface(settings, soil, layerCount, theta, thetaSat, thetaRes, d, work, snow, *surface);
        stepColumnHeat(soil, settings.parameters, layerCount, theta, thetaSat, thetaRes, d, work.boundary,
                       work.stepSeconds, K, Mi, work.heat, snow);
    }
}

void finishColumnHeat(const ColumnHeatSettings& settings, const ColumnHeatGrids& grids, const SoilTypeEntry& soil,
                      int layerCount, const double* z, double waterTable, ColumnHeatWork& work, int row, int col) {
    double* T = work.heat.T;
    double* Tf = work.Tf;
    // Tf must be filled before the results below, which all compare the profile with it.
    layerFreezingTemperatures(soil, layerCount, settings.liquidShareForFreezing, Tf);
    const double lower = work.boundary.lowerBoundary;
    if (grids.thawDepth) grids.thawDepth[row][col] = thawDepth(layerCount, z, T, Tf, lower);
    if (grids.frozenInGroundwater)
        grids.frozenInGroundwater[row][col] = frozenLengthBelowWaterTable(
            layerCount, z, T, Tf, lower, work.boundary.nFactor * work.boundary.surfaceTemperature, waterTable);
    if (grids.colmation && grids.colmationFrozen && grids.colmationUnfrozen)
        grids.colmation[row][col] =
            T[layerCount] > Tf[layerCount] ? grids.colmationUnfrozen[row][col] : grids.colmationFrozen[row][col];
    // Level 0 is loaded with the profile but not written back, so its stack values stay as they
    // were.
    for (int k = 1; k <= layerCount; ++k) {
        grids.temperature[row][col][k] = T[k];
        grids.liquidShare[row][col][k] = work.heat.SE[k];
    }
}
