#pragma once
// The frozen-ground quantities of a soil column and the sizing of its heat
// steps: the surface n-factor, the number of heat steps of a sub-step, the
// freezing temperature of a layer, the thaw depth and the frozen length
// below the water table.
//
// Arrays point at the element of layer 0 as in soil_column.h: z[0] is the
// surface, z[k] the bottom of soil layer k (m a.s.l.), T[k] and Tf[k] the
// temperature and the freezing temperature at the centre of layer k.  The
// functions keep no state, allocate nothing and never log.

#include <vector>

// The n-factor of a heat step: the land use's curve value for the day when it
// has one (above -9999), else its thawing value (air at or above 0 degC) or
// freezing value, each replaced by the model default when not given
// (-9999 or below).
double selectNFactor(double curveValue, double airTemperature, double landUseThawing, double landUseFreezing,
                     double defaultThawing, double defaultFreezing) noexcept;

// Number of heat steps h of a sub-step of `stepSeconds`: it grows while the
// trial change dT of a layer (over the whole sub-step) exceeds a quarter of
// the temperature difference to the layer above times h, as long as the
// heat step stays longer than `shortest`, and while the heat step is longer
// than `longest`.  The top layer top + 1 compares with the air temperature,
// layers top + 2 .. n - 1 with the layer above.
int heatStepCount(int top, int n, const double* T, const double* dT, double airTemperature, double stepSeconds,
                  double shortest, double longest) noexcept;

// Freezing temperature of a layer from its liquid-fraction table of
// `steps` + 1 values (index j stands for -j * 10 / steps degC): -j / (steps
// / 10) for the first j >= 1 at which the liquid fraction has fallen to
// `liquidShare` or below (at most `steps`).
double freezingTemperature(const std::vector<double>& liquidFractionTable, int steps, double liquidShare) noexcept;

// Thaw depth (m, an elevation difference, negative below the surface): where
// the temperature, linear between the layer centres, crosses the freezing
// temperature of the upper layer going down from thawed to frozen (the
// lowest such crossing); z[n] - z[0] when layer n is thawed and the lower
// boundary Tlb at or below its freezing temperature; 0 without either.
double thawDepth(int n, const double* z, const double* T, const double* Tf, double lowerBoundaryTemperature) noexcept;

// Length (m) of the column below the water table (elevation) in which the
// temperature lies at or below the freezing temperature, both taken linear
// in elevation: between the layer centres, from the lower boundary Tlb at the
// column bottom to the centre of layer n (freezing temperature Tf[n]) and
// from the centre of layer 1 to the surface temperature at the surface
// (freezing temperature Tf[1]).
double frozenLengthBelowWaterTable(int n, const double* z, const double* T, const double* Tf,
                                   double lowerBoundaryTemperature, double surfaceTemperature,
                                   double waterTable) noexcept;
