/*
 * Chooses the surface temperature and n-factor for the heat transfer from the sign of the energy
 * balance. A cold surface with zero balance and a non-positive balance both return early; only a
 * positive balance reaches the mean temperature and conduction step.
 */
#include "soil/snow_layers/snow_column_surface.h"

#include <algorithm>

#include "soil/snow_layers/snow_layer_restructuring.h"

namespace {

// The freezing point of the snow model's surface temperature (K).
constexpr double freezingPointK = 273.16;

}  // namespace

SnowSurfaceBoundary snowSurfaceBoundary(const SnowSurfaceInput& in, const SnowSurfaceColumn& column) {
    SnowSurfaceBoundary out;
    out.energyBalance = in.energyBalance;
    if (in.energyBalance == 0.0 && in.surfaceTemperatureK < freezingPointK) {
        // A surface at 253.16 K is -20 degrees; with air at -5 the lower bound -18 is used.
        out.temperature = std::max(in.surfaceTemperatureK - freezingPointK,
                                   in.airTemperature - snowSurfaceAirTemperatureSpan);
        out.nFactor = in.nFactorFreezing;
        return out;
    }
    const int k = in.top + 1;
    const double* T = column.temperature;
    const double* d = column.thickness;
    if (in.energyBalance <= 0.0) {
        out.temperature = T[k];
        out.nFactor = 1.0;
        return out;
    }
    double meanTemperature = 0.0;
    double depth = 0.0;
    if (in.top < -1) {
        const double cw = in.waterHeatCapacity;
        const double ci = in.iceHeatCapacity;
        // Layer water in mm, split below into liquid and ice so that each temperature is weighted
        // by its heat capacity.
        const auto water = [&](int j) { return d[j] * 1000.0 * column.theta[j]; };
        const double l1 = column.liquidShare[k] * water(k);
        const double i1 = (1.0 - column.liquidShare[k]) * water(k);
        const double l2 = column.liquidShare[k + 1] * water(k + 1);
        const double i2 = (1.0 - column.liquidShare[k + 1]) * water(k + 1);
        meanTemperature = ((cw * l2 + ci * i2) * T[k + 1] + (cw * l1 + ci * i1) * T[k]) /
                          ((l2 + l1) * cw + (i2 + i1) * ci);
        depth = d[k] + d[k + 1];
    } else {
        meanTemperature = T[0];
        depth = d[0];
        // The cut balance goes into the result, so the caller sees the same energy that the
        // surface temperature below is computed from.
        out.energyBalance = limitSingleSnowLayerEnergy(in.energyBalance, d[0] * 1000.0 * column.theta[0],
                                                       column.liquidShare[0], T[0], in.timeStepMinutes);
    }
    const double surface = out.energyBalance * depth / (2.0 * column.conductivity[k]) + meanTemperature;
    // The air bound is applied last and wins over the floor of 0: with air at -20 the result is at
    // most -7.
    out.temperature = std::min(std::max(surface, 0.0), in.airTemperature + snowSurfaceAirTemperatureSpan);
    out.nFactor = in.nFactorThawing;
    return out;
}
