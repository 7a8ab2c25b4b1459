/*
 * Advances the temperatures of one soil column, with or without snow layers on top, through one
 * heat step, and prepares what such a step needs. The step and the trial that sizes it both start
 * by deriving the thermal properties from the current temperatures, so no properties have to be
 * carried between calls. The work arrays are shared and overwritten by both; the step alone
 * changes the temperatures. Snow layers use indexes at or below 0, so the arrays must reach that
 * far before layer 0.
 */
#include "soil/heat/soil_column_heat.h"

#include <algorithm>

#include "config/soil_table.h"
#include "soil/heat/soil_frost.h"
#include "soil/heat/soil_heat.h"

SubStepCounts combineStepCounts(int waterSteps, int heatSteps) noexcept {
    SubStepCounts counts;
    if (heatSteps <= 2 * waterSteps) {
        counts.water = std::max(waterSteps, heatSteps);
        counts.heat = counts.water;
        counts.ratio = 1;
    } else {
        counts.water = waterSteps;
        // With 4 water steps, 7 heat steps stay within 8 and both counts become 7. With 9 the
        // result is (9 / 4 + 1) * 4 = 12 and a ratio of 3. An exact multiple also moves up: 12
        // gives 16 and a ratio of 4. waterSteps must be at least 1, as it is the divisor.
        counts.heat = (heatSteps / waterSteps + 1) * waterSteps;
        counts.ratio = counts.heat / waterSteps;
    }
    return counts;
}

void initialTemperatureProfile(int n, const double* z, double airTemperature, double lowerBoundary,
                               double* T) noexcept {
    T[0] = lowerBoundary;
    for (int k = 1; k <= n; ++k) {
        // m is the relative depth of the layer's middle, 0 at the surface and 1 at the bottom.
        // With z = 10, 9, 6, air 8 and lower boundary 4, m is 0.125 and 0.625, which gives 7.5 and
        // 5.5. z[0] and z[n] must differ.
        const double m = (z[0] - (z[k - 1] + z[k]) / 2.0) / (z[0] - z[n]);
        T[k] = (1.0 - m) * airTemperature + m * lowerBoundary;
    }
}

void computeHeatProperties(const SoilTypeEntry& soil, const ColumnHeatParameters& p, int n, const double* theta,
                           const double* thetaSat, const double* thetaRes, ColumnHeatArrays& heat,
                           const ColumnSnowLayers& snow) noexcept {
    const int top = snow.type ? snow.top : 0;
    const int m = snow.type ? snow.layers : 0;
    // This comes first because the conductivity needs SE and the latent heat capacity needs dSE.
    soil.computeSaturationAndCapacity(0, heat.SE, heat.dSE, heat.T, theta);
    if (top < 0) {
        // The snow type's layers 1..m lie at indexes 1 - m..0; those above
        // the top hold no snow and are not read.
        snow.type->computeSaturationAndCapacity(-m, heat.SE, heat.dSE, heat.T, theta);
        // k + m turns the column index into the snow type's own layer number. With m = 5 and top =
        // -3 the filled indexes -2..0 are its layers 3..5.
        for (int k = top + 1; k <= 0; ++k) heat.dry[k] = snow.type->getDryThermalConduct(k + m);
    }
    for (int k = 1; k <= n; ++k) heat.dry[k] = soil.getDryThermalConduct(k);
    computeThermalConductivity(top, n, m, heat.lambda, heat.dry, heat.SE, theta, thetaSat, p.lambdaWater,
                               p.lambdaIce);
    // From here on dSE holds the latent heat capacity instead of the derivative, and the total
    // heat capacities below take it in that form. Their calls must therefore stay behind this one.
    computeLatentHeatCapacity(top, n, theta, thetaRes, heat.dSE, p.waterDensity, p.latentHeat);
    soil.computeLayerHeatCapacity(0, heat.T, heat.Cv, heat.SE, heat.dSE, theta, p.waterDensity, p.waterHeatCapacity,
                                  p.iceHeatCapacity0, p.iceHeatCapacity20);
    if (top < 0)
        snow.type->computeLayerHeatCapacity(-m, heat.T, heat.Cv, heat.SE, heat.dSE, theta, p.waterDensity,
                                            p.waterHeatCapacity, p.iceHeatCapacity0, p.iceHeatCapacity20);
}

void stepColumnHeat(const SoilTypeEntry& soil, const ColumnHeatParameters& p, int n, const double* theta,
                    const double* thetaSat, const double* thetaRes, const double* d, const ColumnHeatBoundary& boundary,
                    double seconds, const double* K, const double* Mi, ColumnHeatArrays& heat,
                    const ColumnSnowLayers& snow) noexcept {
    const int top = snow.type ? snow.top : 0;
    computeHeatProperties(soil, p, n, theta, thetaSat, thetaRes, heat, snow);
    if (p.method < 11) {
        computeHeatFluxes(top, n, heat.q, heat.lambda, d, heat.T, boundary.lowerBoundary, boundary.airTemperature,
                          boundary.nFactor, boundary.surfaceTemperature);
        computeTemperatureChange(top, n, heat.dT, heat.q, d, heat.Cv, static_cast<long long>(seconds));
        // The change is applied to a copy, so heat.T still holds the old temperatures while the
        // new ones are formed.
        std::copy(heat.T + top + 1, heat.T + n + 1, heat.Tnew + top + 1);
        applyTemperatureChange(top, n, heat.Tnew, heat.T, heat.dT, heat.q, boundary.lowerBoundary,
                               boundary.airTemperature, true, boundary.surfaceTemperature);
    } else {
        // Only the implicit branch can derive the lower temperature from a heat flux. It uses the
        // conductivity and temperature of the lowest layer, so the properties must already be up
        // to date.
        const double lower = boundary.hasHeatFlux
                                 ? lowerBoundaryFromHeatFlux(boundary.heatFlux, d[n], heat.lambda[n], heat.T[n])
                                 : boundary.lowerBoundary;
        HeatWaterTerms water;
        // Method 11 keeps the default terms, so K and Mi are not passed on for it.
        if (p.method >= 12) water = {K, Mi, boundary.waterTemperature};
        solveHeatEquation(top, n, heat.lambda, heat.Cv, d, heat.T, seconds, {heat.a, heat.b, heat.c, heat.r}, heat.Tnew,
                          boundary.nFactor, boundary.surfaceTemperature, lower, water);
    }
    // Both schemes leave their result in Tnew. The copy starts at top + 1, so the element at top
    // keeps its value.
    std::copy(heat.Tnew + top + 1, heat.Tnew + n + 1, heat.T + top + 1);
}

// The trial uses the explicit scheme whatever p.method says, and stops before the change is
// applied. It does overwrite SE, the properties, the fluxes and dT.
int trialHeatStepCount(const SoilTypeEntry& soil, const ColumnHeatParameters& p, int n, const double* theta,
                       const double* thetaSat, const double* thetaRes, const double* d,
                       const ColumnHeatBoundary& boundary, double stepSeconds, double shortest, double longest,
                       ColumnHeatArrays& heat, const ColumnSnowLayers& snow) noexcept {
    const int top = snow.type ? snow.top : 0;
    computeHeatProperties(soil, p, n, theta, thetaSat, thetaRes, heat, snow);
    computeHeatFluxes(top, n, heat.q, heat.lambda, d, heat.T, boundary.lowerBoundary, boundary.airTemperature,
                      boundary.nFactor, boundary.surfaceTemperature);
    computeTemperatureChange(top, n, heat.dT, heat.q, d, heat.Cv, static_cast<long long>(stepSeconds));
    return heatStepCount(top, n, heat.T, heat.dT, boundary.airTemperature, stepSeconds, shortest, longest);
}

void layerFreezingTemperatures(const SoilTypeEntry& soil, int n, double liquidShare, double* Tf) noexcept {
    const int steps = static_cast<int>(soil.getTableStepCount());
    for (int k = 1; k <= n; ++k)
        Tf[k] = freezingTemperature(soil.hydraulics[static_cast<std::size_t>(k)].saturationTable, steps, liquidShare);
    // Index 0 is no soil layer and takes the value of the first one, so n must be at least 1.
    Tf[0] = Tf[1];
}
