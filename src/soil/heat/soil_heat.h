#pragma once
// Heat transfer in one soil column: conduction with the latent heat of
// freezing and thawing as an apparent heat capacity, by an explicit flux
// scheme or an implicit (backward Euler) scheme that may also carry heat
// with the water fluxes.
//
// Array pointers point at the element of layer 0 as in soil_column.h: a[k]
// is layer k, soil layers 1..n from the surface down, snow layers top+1..0
// above them (top = 0 without snow).  Temperatures are degrees Celsius,
// heat fluxes W/m2 and water fluxes m/s, both positive upward; q[k] and K[k]
// pass through the bottom of layer k, q[top] and K[top] through the top of
// the column.  The operations keep no state, allocate nothing and never log.

// Marks a value that is not set (snow slots above the column, no surface
// temperature given).
inline constexpr double heatNoValue = -9999.0;

// Volumetric heat capacity of water used for the heat carried by water
// (J/(m3 K)).
inline constexpr double waterVolumetricHeatCapacity = 4187000.0;

// Thermal conductivity lambda (W/(m K)) of layers top+1..n from the liquid
// fraction SE, the water content and the saturated water content; the slots
// from top down to -snowLayers+1 get heatNoValue.  dryConductivity[k] is the
// conductivity of the dry solid of layer k.
void computeThermalConductivity(int top, int n, int snowLayers, double* lambda, const double* dryConductivity,
                                const double* SE, const double* theta, const double* thetaSat, double lambdaWater,
                                double lambdaIce) noexcept;

// Latent part of the volumetric heat capacity of layers top+1..n,
// rho_w L (theta - theta_r) dSE/dT (0 without mobile water); written over
// dSE, which holds dSE/dT on entry.
void computeLatentHeatCapacity(int top, int n, const double* theta, const double* thetaRes, double* dSE,
                               double waterDensity, double latentHeat) noexcept;

// The surface temperature of a heat step: the given surface temperature
// when it is set (above -9999), else the n-factor times the air temperature.
double heatSurfaceTemperature(double airTemperature, double nFactor, double surfaceTemperature) noexcept;

// Conductive fluxes q of layers top..n; returns T[n] - Tlb.
double computeHeatFluxes(int top, int n, double* q, const double* lambda, const double* d, const double* T,
                         double lowerBoundaryTemperature, double airTemperature, double nFactor,
                         double surfaceTemperature) noexcept;

// Temperature change of layers top+1..n over `seconds` whole seconds.
void computeTemperatureChange(int top, int n, double* dT, const double* q, const double* d, const double* Cv,
                              long long seconds) noexcept;

// Adds dT to Tnew (which holds T on entry) for layers n up to top+1.  With
// `limit` set, a new temperature does not pass the temperatures its
// neighbours had before the step in the direction the heat moves; the
// neighbour above the top layer is the surface temperature when set, else
// the air temperature, the one below layer n the lower boundary.
void applyTemperatureChange(int top, int n, double* Tnew, const double* T, const double* dT, const double* q,
                            double lowerBoundaryTemperature, double airTemperature, bool limit,
                            double surfaceTemperature) noexcept;

// Lower boundary temperature that carries the heat flux Qlb (W/m2) through
// the bottom half of layer n.
double lowerBoundaryFromHeatFlux(double heatFlux, double thickness, double lambda, double temperature) noexcept;

// Work arrays of the implicit scheme (indexed by layer like the column).
struct HeatSystemArrays {
    double* a = nullptr;  // coefficient of the layer above
    double* b = nullptr;  // diagonal
    double* c = nullptr;  // coefficient of the layer below
    double* r = nullptr;  // right-hand side
};

// The water carried through the column by the implicit scheme; null arrays
// (the default) leave heat to conduction alone.  inputTemperature is the
// temperature of the macropore water.
struct HeatWaterTerms {
    const double* K = nullptr;   // flux through the bottom of the layer (m/s, positive upward)
    const double* Mi = nullptr;  // macropore infiltration into the layer (m/s, >= 0)
    double inputTemperature = 0.0;
};

// Backward Euler step of length dt (s) for layers top+1..n, solved by the
// Thomas algorithm into `solution`.  The surface temperature is nFactor *
// temperature.  Inflowing water brings the temperature of where it comes
// from (upwind), so every row keeps b >= 1 + |a| + |c| and every new
// temperature lies within the range of the old ones and the boundaries.
void solveHeatEquation(int top, int n, const double* lambda, const double* Cv, const double* d, const double* T,
                       double dt, HeatSystemArrays work, double* solution, double nFactor, double temperature,
                       double lowerBoundaryTemperature, const HeatWaterTerms& water = {}) noexcept;
