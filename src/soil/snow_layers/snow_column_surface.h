#pragma once
// The upper boundary of the heat transfer of a cell whose soil column
// carries snow layers: the surface temperature and the n-factor taken from
// the snow model's energy balance and snow surface temperature, bounded by
// the air temperature.
//
// Column arrays are indexed as in the column step: snow layers at indexes
// top + 1..0 (top the negative count of snow layers that hold snow), the
// lowest snow layer at 0.

// A snow surface may lie at most this far (degrees) from the air temperature.
inline constexpr double snowSurfaceAirTemperatureSpan = 13.0;

struct SnowSurfaceInput {
    double airTemperature = 0.0;        // degrees Celsius
    double energyBalance = 0.0;         // the cell's "EnergyBalance", W/m2
    double surfaceTemperatureK = 0.0;   // the cell's "surftemp", K
    int top = 0;                        // t: -1 for one snow layer, below -1 for more
    int timeStepMinutes = 60;
    double waterHeatCapacity = 4187.0;  // dTModCWater
    double iceHeatCapacity = 2090.0;    // dTModCIce0
    double nFactorFreezing = 1.0;       // dTModNFactorFreezing
    double nFactorThawing = 1.0;        // dTModNFactorThawing
};

// The column arrays of the cell the boundary reads.
struct SnowSurfaceColumn {
    const double* temperature = nullptr;   // T
    const double* thickness = nullptr;     // d, m
    const double* theta = nullptr;         // water content
    const double* liquidShare = nullptr;   // SE
    const double* conductivity = nullptr;  // lambda
};

struct SnowSurfaceBoundary {
    double temperature = 0.0;    // T_s, degrees Celsius
    double nFactor = 1.0;        // f_n
    double energyBalance = 0.0;  // the balance, cut for a single snow layer
};

// A frozen snow surface without energy balance gives its own temperature (at
// least the air temperature - 13); otherwise a non-positive balance gives the
// top layer's temperature, and a positive one warms the mean temperature of
// the top two layers (of the single layer, whose balance is first cut to
// what melts it within the step) by e D / (2 lambda), at least 0 and at most
// the air temperature + 13.
SnowSurfaceBoundary snowSurfaceBoundary(const SnowSurfaceInput& in, const SnowSurfaceColumn& column);
