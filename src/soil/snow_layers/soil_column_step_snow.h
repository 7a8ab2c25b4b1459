#pragma once
// The snow side of the column step of one cell when the snow layers lie on
// the soil column: at the start of the cell the snow stacks are loaded into
// the column above the soil and the cell's water input becomes the rain and
// the liquid water the snow model left in level 0; around every inner
// iteration the snow layers are restructured and their released water goes
// into the top soil layers; after the last inner step the snow layers are
// written back and collapsed into level 0, where the snow model reads its
// storages.  Everything reads and writes only the cell's own values.
//
// Column indexes: snow stack level j (0..m) at column index j - m, so the
// lowest snow layer sits at index 0 and the soil layers at 1..n.

#include <vector>

#include "soil/snow_layers/snow_column_layers.h"
#include "soil/snow_layers/snow_layer_restructuring.h"

// The snow stacks (levels 0..m) and grids of the column step; optional
// grids are null when absent.
struct ColumnSnowGrids {
    double*** solid = nullptr;            // "SnowWaterEquivalentSolid", mm
    double*** liquid = nullptr;           // "SnowWaterEquivalentLiquid", mm
    double*** theta = nullptr;            // "theta_Snow"
    double*** hydraulicHeads = nullptr;   // "hydraulic_heads_Snow"
    double*** geodeticHeights = nullptr;  // "geodetic_height_Snow"
    double*** flux = nullptr;             // "q_down_Snow"
    double*** thickness = nullptr;        // "SnowLayerThickness"
    double*** density = nullptr;          // "SnowDensity"
    double*** temperature = nullptr;      // "Temperature_Stack_Snow" (null without heat transfer)
    double** upperIndex = nullptr;        // "upperIndexSnow"
    const double* const* rainFraction = nullptr;  // "rain_fraction"
    double** storageSolid = nullptr;      // "snowstorage_solid"
    double** storageLiquid = nullptr;     // "snowstorage_liquid"
    double** storageTotal = nullptr;      // "snow_storage_total"
    double** meltFromSnowcover = nullptr; // "melt_from_snowcover"
    double** waterInput = nullptr;        // the water input grid of the soil
    double** energyBalance = nullptr;     // "EnergyBalance" (null when absent)
    const double* const* surfaceTemperature = nullptr;  // "surftemp", K
};

// The snow layers of the configuration.
struct ColumnSnowSettings {
    bool on = false;
    int layerCount = 0;  // m
    // The first snow type and the restructuring values.
    SnowLayerParameters restructuring;
    // The compaction density (kg/m3) of snow level j = 0..m.
    std::vector<double> dryDensity;
    bool heat = false;  // the heat transfer is on
    // The water numerics of the snow layers: the drainage density of the
    // lateral outflow and the effect of the ice on the conductivity of the
    // snow and of the soil layers.
    double drainageDensity = 0.0;
    double iceEffectiveness = 0.0;
    double iceEffectivenessSoil = 1.0;
};

// The cell's column arrays that the snow side reads and writes.
struct ColumnSnowArrays {
    SnowColumnState column;          // indexes -m..0 (and the soil at 1..n)
    double* liquidShare = nullptr;   // SE (heat transfer)
    int soilLayers = 0;              // n
};

// Loads the snow part of the column, marks the empty snow layers, sets
// "upperIndexSnow" and the water input ("rain_fraction" + liquid level 0),
// and returns the top index t: the negative count of snow layers holding
// solid water with the heat transfer on, 0 without.
int startColumnSnow(const ColumnSnowSettings& settings, const ColumnSnowGrids& grids, const ColumnSnowArrays& arrays,
                    int row, int col);

// The snow layers before (first = true) and after the inner iteration.  With
// the heat transfer on the layers are restructured; before the iteration
// their released water fills soil layers 1 and 2 up to saturation, after it
// all of it counts as released.  Level 0 of both water equivalents is
// emptied, "upperIndexSnow" follows the new top index t, which is returned;
// `released` receives the water (mm) that neither the snow nor the soil kept.
int updateColumnSnow(const ColumnSnowSettings& settings, const ColumnSnowGrids& grids, const ColumnSnowArrays& arrays,
                     bool first, int row, int col, double& released);

// After the last inner step: levels 1..m written back, the water equivalents
// collapsed into level 0, the snow model's storages and the melt of the
// snow cover, and the water input of the sub-step (the rain outflow, the
// rain and the snow outflow, mm).
void finishColumnSnow(const ColumnSnowSettings& settings, const ColumnSnowGrids& grids,
                      const ColumnSnowArrays& arrays, double rainOutflow, double snowOutflow, int row, int col);
