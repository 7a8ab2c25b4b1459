#pragma once
// Layered snow: the snow pack of a cell also held as a stack of layers,
// level 1 the top and level n the bottom layer.  New snow goes into the
// uppermost layer holding snow (the bottom layer of an empty stack) and the
// layers above it, each layer below the top up to the layer thickness of the
// snow type; removal takes mass from the top layer downward; level 0 of the solid stack holds the sum of the
// layers and level 0 of the liquid stack collects the water of emptied
// layers.  Amounts in mm, thicknesses in m, densities as a fraction of the
// density of water, temperatures in degrees Celsius; -9999 marks an empty
// layer.

namespace snow {

constexpr double emptyLayer = -9999.0;

// The levels 0..n of one cell's stacks and its top index ("upperIndexSnow",
// n + 1 when every layer is empty); temperature is null without heat
// transfer.
struct SnowLayerColumn {
    double* solid = nullptr;
    double* liquid = nullptr;
    double* thickness = nullptr;
    double* density = nullptr;
    double* temperature = nullptr;
    double* upperIndex = nullptr;
};

// The layers of the snow type: count n, the largest thickness (m) and the
// dry density (kg/m3) of layers 1..n (index 0 unused).
struct SnowLayerType {
    int layerCount = 0;
    const double* thickness = nullptr;
    const double* dryDensity = nullptr;
};

// Adds (mass > 0) or removes (mass < 0) weight * mass of solid water.  Added
// snow takes the temperature min(temperature + freshSnowOffset, 0) mixed by
// mass into its layer.  Level 0 and the top index are always rewritten.
void changeLayerMass(const SnowLayerColumn& column, const SnowLayerType& type, double weight, double mass,
                     double temperature, double freshSnowOffset);

// The temperature new snow of the end-of-step re-synchronisation takes:
// min(air temperature, 0), or with layer temperatures and snow in the stack
// the temperature of the layer halfway between the top and the bottom.
double resynchronisationTemperature(const SnowLayerColumn& column, int layerCount, double airTemperature);

// Brings the stack back in line with the bulk solid storage when they differ
// by more than 0.0005 mm.  Returns whether it changed the stack.
bool resynchroniseLayers(const SnowLayerColumn& column, const SnowLayerType& type, double bulkSolid,
                         double airTemperature, double freshSnowOffset);

}  // namespace snow
