#pragma once
// The energy balance of the snow surface (snow methods 5, 6, 7 and 11) as
// plain functions: vapour pressure over ice and water, the incoming
// long-wave radiation, the wet-bulb temperature, the residual of the surface
// balance and its root, and one call of the melt or the cold branch on the
// storages of a pack.
//
// Air temperatures in degrees Celsius, snow temperatures in K, vapour
// pressures in hPa, energy fluxes in W/m2, water in mm (kg/m2), the step in
// minutes.

namespace snow {

constexpr double meltingPoint = 273.16;  // K

// 6.1071 exp(22.4429 x / (x + 172.44)), hPa.
double vapourPressureIce(double celsius);
// 6.1078 exp(17.08085 x / (x + 234.175)), hPa.
double vapourPressureWater(double celsius);
// rh times the saturation pressure at T: over ice at or below the melting
// point, over water above.
double airVapourPressure(double celsius, double relativeHumidity);

// (0.61 + 0.05 sqrt(e)) LWINcorr sigma Ta^4 (1 + K c^2) with the cloud
// coefficient K (0.24 on a step with precipitation, else 0.08, 0.17 or 0.2
// by the cloudiness c).
double incomingLongWave(double airKelvin, double vapourPressure, double cloudiness, double precipitation,
                        double LWINcorr);

// The wet-bulb temperature in degrees Celsius from the dew point, refined
// by at most 15 halving steps of the psychrometric equation.
double wetBulbTemperature(double celsius, double vapourPressure, double elevation);

// Settings of one call shared by all cells.
struct EnergyParameters {
    double LWINcorr = 1.0;
    double LWOUTcorr = 1.0;
    double EnBalScaling = 1.0;
    double T0 = 0.0;
    double timeStep = 60.0;        // minutes
    bool layeredSnow = false;      // the layered stacks take the mass changes
    bool heatTransfer = false;     // the layered stacks keep the layer temperatures
    double nodata = -9999.0;
};

// The cell's inputs of one call.
struct EnergyInput {
    double temperature = 0.0;       // air, degrees Celsius
    double weight = 1.0;            // step fraction w
    double relativeHumidity = 0.0;  // 0..1
    double cloudiness = 0.0;        // 0..1
    double windSpeed = 0.0;         // m/s
    double radiation = 0.0;         // Wh/m2 in the step
    double albedo = 0.0;
    double elevation = 0.0;         // m
    double precipitation = 0.0;     // the cell's precipitation of the step, mm
    double snowfall = 0.0;          // "snow_fraction" of the call, mm
    double rainfall = 0.0;          // "rain_fraction" of the call, mm
    bool hasSurfaceTemperature = false;
    double surfaceTemperature = 0.0;  // degrees Celsius below 100, else K
    bool hasCanopyLongWave = false;
    double canopyLongWave = 0.0;      // W/m2
    bool glacierPart = false;
};

// Pack and surface temperature of the cell, K (nodata without snow).
struct EnergyState {
    double snowTemp = 0.0;
    double surfTemp = 0.0;
};

// What the layered stacks receive: up to two solid mass changes of the call
// in their order (sublimation or condensation, then refreezing).
struct LayerChanges {
    int count = 0;
    double mass[2] = {0.0, 0.0};
    void add(double m) { mass[count++] = m; }
};

struct EnergyResult {
    double meltPotential = 0.0;  // mm melt of the call
    double evaporation = 0.0;    // the loss the call applied to S, mm (negative for condensation)
    double energyBalance = 0.0;  // W/m2
    int residuals = 0;           // evaluations of the surface residual
    LayerChanges layers;
};

// The residual of the surface energy balance at the surface temperature Ts:
// emitted and incoming long-wave, absorbed short-wave, sensible and latent
// heat, the heat of rain and snow and 1 W/m2 from the ground.
struct SurfaceBalance {
    double airKelvin = 0.0;
    double vapourPressure = 0.0;
    double longWaveIn = 0.0;
    double shortWave = 0.0;     // (1 - albedo) R 60 / dt
    double transfer = 0.0;      // h(u) = 0.18 + 0.098 u
    double precipitationHeat = 0.0;  // T 4180 rain / (dt 60) + T 2100 snow / (dt 60)
    double LWOUTcorr = 1.0;
    double latent(double Ts) const;
    double residual(double Ts) const;
};

// The root of the residual by the sign-aware search from the start value:
// first step -10 K, at most 150 adjustments; no adjustment when adjust is
// false.  Returns the surface temperature, the last residual and the count.
struct SurfaceSearch {
    double surfaceTemperature = 0.0;
    double residual = 0.0;
    int residuals = 0;
};
SurfaceSearch findSurfaceTemperature(const SurfaceBalance& balance, double start, bool adjust);

// One call of the kernel for the energy-balance methods, after the snowfall
// and rain of the call are in S and L: the preparation of the temperatures,
// then the melt branch (T above T0) or the cold branch.  Only the sublimation
// or condensation and the refreezing change S and L here; the melt is
// returned as the call's melt potential.
EnergyResult energyBalanceCall(const EnergyParameters& p, const EnergyInput& in, double& solid, double& liquid,
                               EnergyState& state);

}  // namespace snow
