#pragma once
// Sources and sinks of one soil column: root water uptake and soil
// evaporation, macropore infiltration, soil-moisture integrals, groundwater
// recharge and an infiltration-excess estimate.  Same conventions as the
// column water movement (soil_column.h): arrays point at layer 0, rates in
// m/s, amounts in mm where a rate is multiplied by a step in ms.

#include "soil/column/soil_column.h"

// Returned by integrateSoilMoisture for a range that does not lie in the soil.
inline constexpr double soilMoistureNodata = -9999.0;

// Stress parameters of one vegetation layer and its potential rates.
struct RootWaterUptake {
    double rootDist = 0.0;        // shape of the root distribution
    double hReduDry = 0.0;        // suction of the dry stress limit (m)
    double tReduWet = 1.0;        // wet stress limit as a fraction of theta_sat
    double limitReduWet = 1.0;    // uptake factor at saturation
    double rootDepth = 0.0;       // m
    double cover = 0.0;           // vegetation cover 0..1
    double potentialTranspiration = 0.0;  // m/s
    double potentialEvaporation = 0.0;    // m/s
    double evapMaxDepth = 0.0;            // m
};

// Per-layer outputs of the uptake (layer-indexed, element 0 of extraction
// accumulates the soil evaporation).
struct RootWaterUptakeArrays {
    double* rootFraction = nullptr;
    double* weight = nullptr;  // scratch: root weights after the stress shift
    double* transpiration = nullptr;
    double* evaporation = nullptr;
    double* extraction = nullptr;
};

// Transpiration of one vegetation layer from its root layers and the soil
// evaporation from the upper layers; returns the number of root layers.
int extractEvapotranspiration(const SoilColumnSetup& s, const SoilColumnArrays& a, const RootWaterUptake& v,
                              RootWaterUptakeArrays& out) noexcept;

// Infiltration through macropores past the surface: fills layers from the
// deepest macropore layer up, raises theta and lowers the input rate.
// capacity and rate receive the per-layer macropore capacity and
// infiltration rate; returns the infiltrated amount (mm).
double computeMacroporeInfiltration(const SoilColumnSetup& s, SoilColumnArrays& a, double& inputRate, double dtms,
                                    double* capacity, double* rate) noexcept;

// Mode 1: water amount (m) between the depths top and bottom (m below the
// surface); other modes: the mean relative saturation theta / theta_sat.
double integrateSoilMoisture(const SoilColumnSetup& s, const SoilColumnArrays& a, const double* water, double top,
                             double bottom, int mode) noexcept;
// The same over layers 1..n of thicknesses d and saturated contents
// thetaSat (element k is layer k); a range outside the soil gives nodata.
double integrateLayerMoisture(const double* d, const double* thetaSat, const double* water, int n, double top,
                              double bottom, int mode, double nodata) noexcept;

struct GroundwaterRechargeInput {
    double newTable = 0.0;     // x, new water-table elevation (m a.s.l.)
    double oldTable = 0.0;     // xo
    int oldLevel = 1;          // go
    int newLevel = 1;          // gn
    const double* U = nullptr; // capillary supply from below per layer; U[0] reached the surface (m/s)
    double baseflow = 0.0;     // m/s
    double riverInfiltrationTotal = 0.0;
    double riverExfiltrationTotal = 0.0;
    bool externalTableApplied = false;
    double dtms = 0.0;
};

// Recharge of the inner step (mm) from the movement of the water table.
double computeGroundwaterRecharge(const SoilColumnSetup& s, const SoilColumnArrays& a,
                                  const GroundwaterRechargeInput& in) noexcept;

// Infiltration excess of a rain rate after Green and Ampt.  Replaces the
// rain rate by the infiltration and returns the excess; no step of the model
// calls it.
double computeInfiltrationExcess(const SoilColumnSetup& s, const SoilColumnArrays& a, bool hasClayDepth,
                                 double factor, double& rainRate, double& infiltrationSaturation) noexcept;
