#pragma once
// The heat side of the column step of one cell: the initial temperature
// profile, the trial step that sizes the heat steps, the combination of heat
// and water step counts, one heat step of the column with the soil type's
// freezing curve and heat capacities, and the freezing temperatures of the
// layers.  Arrays point at the element of layer 0 (soil_column.h); snow
// layers top + 1..0 lie above the soil when the snow lies on the column.

struct SoilTypeEntry;

// The [heat_transfer] values one heat step needs.
struct ColumnHeatParameters {
    int method = 1;  // below 11 explicit, 11 implicit, 12 and above implicit with the water's heat
    double lambdaWater = 0.5562;
    double lambdaIce = 2.33;
    double waterHeatCapacity = 4187.0;
    double iceHeatCapacity0 = 2090.0;
    double iceHeatCapacity20 = 1940.0;
    double latentHeat = 334000.0;
    double waterDensity = 1000.0;
};

// Per-layer work arrays of the heat steps (layers 0..n).
struct ColumnHeatArrays {
    double* T = nullptr;       // temperature (state)
    double* SE = nullptr;      // liquid fraction (state)
    double* Tnew = nullptr;
    double* dSE = nullptr;     // dSE/dT, then the latent heat capacity
    double* lambda = nullptr;
    double* Cv = nullptr;
    double* q = nullptr;
    double* dT = nullptr;
    double* dry = nullptr;     // dry thermal conductivity of the layer
    double* a = nullptr;
    double* b = nullptr;
    double* c = nullptr;
    double* r = nullptr;
};

// The boundaries of a heat step.
struct ColumnHeatBoundary {
    double airTemperature = 0.0;
    double nFactor = 1.0;
    double surfaceTemperature = 0.0;   // T_s
    double lowerBoundary = 0.0;        // T_Lower_Boundary_Condition
    bool hasHeatFlux = false;          // the implicit scheme takes the lower boundary from a heat flux
    double heatFlux = 0.0;             // W/m2, positive upward
    double waterTemperature = 0.0;     // temperature of the water entering through macropores
};

// The snow layers of the column for the heat steps: the snow type (its
// layers 1..layers at column indexes 1 - layers..0) and the top index; the
// default is a column of soil alone.
struct ColumnSnowLayers {
    const SoilTypeEntry* type = nullptr;
    int layers = 0;
    int top = 0;
};

// The inner (water) step count N and the heat step count h of a sub-step
// combined: h <= 2N makes both max(N, h) with one heat step per water step;
// otherwise h becomes the next multiple of N above h with h / N heat steps
// per water step.
struct SubStepCounts {
    int water = 1;
    int heat = 1;
    int ratio = 1;
};
SubStepCounts combineStepCounts(int waterSteps, int heatSteps) noexcept;

// Initial temperatures of layers 1..n, linear in depth from the air
// temperature at the surface z[0] to the lower boundary at the bottom z[n];
// T[0] takes the lower boundary.
void initialTemperatureProfile(int n, const double* z, double airTemperature, double lowerBoundary,
                               double* T) noexcept;

// Liquid fraction, conductivity, latent and total heat capacity of layers
// top + 1..n for the temperatures in `heat.T` (the snow layers with the
// snow type's values).
void computeHeatProperties(const SoilTypeEntry& soil, const ColumnHeatParameters& p, int n, const double* theta,
                           const double* thetaSat, const double* thetaRes, ColumnHeatArrays& heat,
                           const ColumnSnowLayers& snow = {}) noexcept;

// One heat step of `seconds` for layers top + 1..n: new temperatures in heat.T.
// K and Mi are the water fluxes of the inner step (used by methods 12 and
// above; null for none).
void stepColumnHeat(const SoilTypeEntry& soil, const ColumnHeatParameters& p, int n, const double* theta,
                    const double* thetaSat, const double* thetaRes, const double* d, const ColumnHeatBoundary& boundary,
                    double seconds, const double* K, const double* Mi, ColumnHeatArrays& heat,
                    const ColumnSnowLayers& snow = {}) noexcept;

// The heat step count of a sub-step of `stepSeconds` from a trial explicit
// step over the whole of it; the temperatures are left unchanged.
int trialHeatStepCount(const SoilTypeEntry& soil, const ColumnHeatParameters& p, int n, const double* theta,
                       const double* thetaSat, const double* thetaRes, const double* d,
                       const ColumnHeatBoundary& boundary, double stepSeconds, double shortest, double longest,
                       ColumnHeatArrays& heat, const ColumnSnowLayers& snow = {}) noexcept;

// Freezing temperatures Tf of layers 1..n of the soil type (Tf[0] = Tf[1]):
// where its liquid fraction falls to `liquidShare`.
void layerFreezingTemperatures(const SoilTypeEntry& soil, int n, double liquidShare, double* Tf) noexcept;
