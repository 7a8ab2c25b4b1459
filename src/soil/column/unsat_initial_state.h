#pragma once
// The initial state of one soil column of the unsaturated zone: how many
// layers lie above the groundwater, the hydrostatic water contents above it,
// the hydraulic heads, and where the groundwater surface stands.  Pure
// functions of one column; the model applies them cell by cell.
//
// Column arrays are indexed by level 0..n: level 0 the surface, level k the
// layer k (1 at the surface).  Elevations z[k] are the bottom of layer k, z[0]
// the surface (m above sea level).

#include <optional>
#include <vector>

struct SoilTypeEntry;

// Unsaturated layers from the divisor ini_gw_level: the whole part (towards
// zero) of floor((n - 1) / divisor) + 1.4999.  Empty when the divisor gives
// no layer count in 0..n-1 (a divisor of 0, one in (0, 1], or one between
// -(n - 1) / 2 and 0): the groundwater must stand inside the profile.
std::optional<int> unsaturatedLayersFromDivisor(int layerCount, double divisor);

// Unsaturated layers above a groundwater surface at depth metres below the
// surface: the leading layers whose bottom lies less deep than depth, at most
// n - 1 (a water table at or below the profile bottom leaves layer n
// saturated, the layers above in equilibrium with its middle).
int unsaturatedLayersAboveDepth(const std::vector<double>& thickness, int layerCount, double depth);

// Water contents of levels 0..n: level 0 theta_sat of layer 1; layers 1..u
// in hydrostatic equilibrium with the water table (the suction of a layer is
// the height of its middle above the table, so that every head above the
// table equals the table's elevation and the column starts at rest); layers
// u+1..n saturated.  The table stands at the top of layer u + 1, or at
// tableDepth metres (a depth read for the column, inside layer u + 1); a
// table below the profile gives the saturated lowest layer the head of its
// middle, and the layers above stand in equilibrium with that.
std::vector<double> hydrostaticWaterContents(const SoilTypeEntry& soil, const std::vector<double>& thickness,
                                             int layerCount, int unsaturatedLayers,
                                             std::optional<double> tableDepth = std::nullopt);

// Bottom elevations z[0..n] of the layers below a surface elevation.
std::vector<double> layerBottoms(double surfaceElevation, const std::vector<double>& thickness, int layerCount);
// The same heights written into z[0..layerCount].
void layerBottomsInto(double surfaceElevation, const std::vector<double>& thickness, int layerCount, double* z);

// Hydraulic heads of levels 0..n: the surface elevation, then the middle of
// each layer minus its suction at its water content.
std::vector<double> hydraulicHeads(const SoilTypeEntry& soil, const std::vector<double>& bottoms,
                                   const std::vector<double>& theta, int layerCount);

// Where the groundwater surface stands in a column.
struct GroundwaterPosition {
    double level = 0.0;     // index of the layer that holds it
    double distance = 0.0;  // its elevation minus the surface elevation (m)
    double thetaAbove = 0.0;  // water content of the layer above it
};

// Scans layers n-1 .. 1 upward: a layer wetter than 0.9995 theta_sat moves the
// groundwater up to it; once inside the saturated zone, the first unsaturated
// layer ends the scan; before that, an unsaturated layer ends it unless the
// water content of layer n equals that layer's theta_sat exactly.  Layer n is
// never tested.  When the scan finds no layer, layer n holds the groundwater:
// its top when layer n is saturated, the profile bottom otherwise (with the
// water content of layer n as the one above it).  With keepDistance (the
// distance was read from a grid) the distance given is kept.
GroundwaterPosition locateGroundwater(const SoilTypeEntry& soil, const std::vector<double>& bottoms,
                                      const std::vector<double>& theta, int layerCount, bool keepDistance,
                                      double givenDistance);

// The layer that holds the groundwater surface in a column: the lowest layer
// not wetter than 0.9995 theta_sat (layer n when the profile has no saturated
// zone), 1 when the whole column is saturated.
int lowestUnsaturatedLayer(const double* theta, const double* thetaSat, int layerCount);

// The layer that holds a drain at drainageDepth metres (the first layer whose
// bottom lies at least drainageDepth - 0.01 below the surface); 0 when that
// depth is not above 0; empty when the drain lies at or below the profile bottom.
std::optional<int> drainageLayer(const std::vector<double>& thickness, int layerCount, double drainageDepth);

// Water of the column in mm: the sum of theta * thickness * 1000 over layers 1..n.
double columnWaterMillimetres(const std::vector<double>& theta, const std::vector<double>& thickness,
                              int layerCount);

// Flux between two neighbouring layers: (h1 - h2) * k / (-(d1 + d2) / 2);
// negative downward.
double layerFlux(double conductivity, double upperHead, double lowerHead, double upperThickness,
                 double lowerThickness);

// Recession constant of a linear storage in minutes from hours: hours * 60,
// 0.06 below 0.001 h.
double recessionMinutes(double hours);
// Inverse baseflow recession constant: 1 / value for 0 and above (0 gives
// infinity), 0 for a negative value.
double inverseRecession(double value);
// The product of a groundwater distance and an inverse recession constant; a
// distance of 0 counts as 0 also with an infinite constant.
double distanceTimesInverseRecession(double distance, double inverse);

// Lower boundary temperature of the heat transfer at an elevation (degC).
double lowerBoundaryTemperature(double baseTemperature, double lapseRate, double elevation);

// The water of a column between depths a and b below the surface (m): mode 1
// the amount of water (m), layer parts weighted by their thickness inside the
// range; other modes the thickness-weighted mean of theta / theta_sat.  A
// bottom of 9999 or below the profile means the profile bottom (less 1e-8 m);
// b <= 0 or a < -1e-4 give nodata, a range of 1e-8 m or less gives 1.
double integrateSoilMoisture(const SoilTypeEntry& soil, const double* theta, int layerCount, double top,
                             double bottom, int mode, double nodata);
