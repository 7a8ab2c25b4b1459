#pragma once
// The snow layers on top of the soil column: after the water and heat steps
// of a cell their water contents are turned back into solid and liquid water
// equivalents, liquid water beyond the holding capacity drains, the
// temperature follows the liquid fraction of a partly frozen layer, layers
// that melted away are removed, loose layers are compacted and layers that
// became too thin are merged with the layer above.
//
// Snow layers k = 1..S, layer 1 the highest, layer S lying on the soil.  The
// stack rows of the cell (solid and liquid water equivalent in mm, density
// relative to water) hold layer k at index k; the column arrays (water
// content, saturated water content, thickness in m, liquid fraction,
// temperature in degrees Celsius) hold it at index k - S, so that the caller
// passes its column arrays at the index of the lowest snow layer (0).
//
// A layer without snow holds snowLayerNoValue in density, thickness,
// temperature and water content and 0 in both water equivalents.

#include "config/soil_table.h"

inline constexpr double snowLayerNoValue = -9999.0;

// What the restructuring takes from the configuration.
struct SnowLayerParameters {
    // The snow type whose layers 1..S give the standard thickness, the
    // compaction density (DryDensity, kg/m3) and Par_n, Par_m and alpha.
    const SoilTypeEntry* snowType = nullptr;
    int layerCount = 0;                  // S
    double waterHoldingCapacity = 0.1;   // liquid water held per unit of solid water
    double waterHeatCapacity = 4187.0;   // J/(kg K)
    double iceHeatCapacity = 2090.0;     // J/(kg K), ice at 0 degrees
    double retentionFactor = 1.22;       // head per degree below freezing of the retention curve
};

// The column views of one cell's snow layers.
struct SnowLayerColumn {
    double* solid = nullptr;        // stack row, index k
    double* liquid = nullptr;       // stack row, index k
    double* theta = nullptr;        // column, index k - S
    double* thetaSat = nullptr;     // column, index k - S
    double* thickness = nullptr;    // column, index k - S
    double* liquidShare = nullptr;  // column, index k - S
    double* density = nullptr;      // stack row, index k
    double* temperature = nullptr;  // column, index k - S
};

// Restructures the snow layers of one cell and returns the water they
// release (mm): liquid water beyond the holding capacity and the pore space,
// and the whole water of a layer that melted away.  Every layer that holds
// snow afterwards has water content x 1000 x thickness equal to its solid +
// liquid water equivalent (up to the water content cap of 1), so the water
// of the pack is what the next call starts from.
// Reentrant and allocation-free.
double restructureSnowLayers(const SnowLayerParameters& parameters, const SnowLayerColumn& column);

// The energy balance (W/m2) that a single snow layer can take within one
// time step: what melts its ice and warms it to 0 degrees, e <= ((1 - SE) w
// 337500 - ((1 - SE) w 2100 + SE w 4187) T) / (time step x 60), with w the
// layer's water equivalent (mm), SE its liquid fraction and T its
// temperature.  Returns the smaller of the balance and that limit.
double limitSingleSnowLayerEnergy(double energyBalance, double water, double liquidShare, double temperature,
                                  int timeStepMinutes);

