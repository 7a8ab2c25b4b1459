#pragma once
// The snow layers of one cell in its soil column: loading them from the
// snow stacks at the start of the cell, the index of the top snow layer,
// meltwater that enters the top soil layers, and the snow storages collapsed
// into level 0 for the snow model after the last inner step.
//
// Snow stack rows of the cell hold levels 0..m (m the snow layer count,
// level m the lowest snow layer); column arrays hold snow level j at index
// j - m and the soil layers at 1..n.

#include "soil/snow_layers/snow_layer_restructuring.h"

// The snow stack rows of one cell.
struct SnowStackRows {
    double* solid = nullptr;        // "SnowWaterEquivalentSolid", mm
    double* liquid = nullptr;       // "SnowWaterEquivalentLiquid", mm
    double* density = nullptr;      // "SnowDensity", relative to water
    double* thickness = nullptr;    // "SnowLayerThickness", m
    double* temperature = nullptr;  // "Temperature_Stack_Snow" (null without heat transfer)
};

// The column arrays of the cell loaded here.
struct SnowColumnArrays {
    double* thickness = nullptr;    // d
    double* theta = nullptr;        // water content
    double* temperature = nullptr;  // T (null without heat transfer)
};

// Marks the empty snow layers (solid water equivalent 0 or less) with
// snowLayerNoValue in the stacks and the column, completes density (the
// compaction density of the snow type's level, kg/m3, in dryDensity[j]),
// thickness and temperature of the others (a missing temperature takes the
// layer below, at most 0), loads thickness and water content into the
// column, and returns "upperIndexSnow": the highest level holding snow, m + 1
// when there is none.
int loadSnowLayers(const SnowStackRows& rows, const SnowColumnArrays& column, int m, const double* dryDensity);

// The top index t of the column: minus the number of snow layers, from
// level m upwards, that hold solid water (0 without snow).
int snowTopIndex(const double* solid, int m);

// Meltwater (mm) fills soil layer 1 up to its saturated water content, then
// layer 2 (when the column has it); returns what fits in neither.
double fillTopSoilWithMeltwater(double meltwater, double* theta, const double* thetaSat, const double* thickness,
                                int layerCount);

// The storages the snow model reads after the column step.
struct SnowStorages {
    double solid = 0.0;              // "snowstorage_solid", mm
    double liquid = 0.0;             // "snowstorage_liquid", mm
    double total = 0.0;              // "snow_storage_total", mm
    double meltFromSnowcover = 0.0;  // "melt_from_snowcover", mm
    int upperIndex = 0;              // "upperIndexSnow"
};

// Adds the levels m..1 of both water equivalents into level 0; the top
// index becomes the highest level with solid water (it stays upperIndex when
// there is none); the melt is what the pack lost against the previous
// total, at least 0.
SnowStorages collapseSnowStorages(double* solid, double* liquid, int m, int upperIndex, double previousTotal);

// The snow stack rows of one cell that the column works on (levels 0..m).
struct SnowStackLevels {
    double* theta = nullptr;            // "theta_Snow"
    double* hydraulicHeads = nullptr;   // "hydraulic_heads_Snow", m
    double* geodeticHeights = nullptr;  // "geodetic_height_Snow", m
    double* flux = nullptr;             // "q_down_Snow"
    double* thickness = nullptr;        // "SnowLayerThickness", m
    double* temperature = nullptr;      // "Temperature_Stack_Snow" (null without heat transfer)
};

// The column arrays of the cell for the snow part (indexes -m..0).
struct SnowColumnState {
    double* thickness = nullptr;       // d
    double* thetaSat = nullptr;        // theta_s
    double* thetaRes = nullptr;        // theta_r
    double* theta = nullptr;           // water content
    double* hydraulicHeads = nullptr;  // H
    double* heights = nullptr;         // z
    double* flux = nullptr;            // K
    double* temperature = nullptr;     // T (null without heat transfer)
};

// Loads levels j = 0..m into column index j - m: thickness, theta_sat and
// theta_res of the snow type's layer j, water content, heads, heights,
// fluxes and (with heat transfer) temperatures of the stacks.  Level m, the
// lowest snow layer, takes column index 0.
void loadSnowColumn(const SoilTypeEntry& snowType, int m, const SnowStackLevels& stacks,
                    const SnowColumnState& column);

// Writes column indexes -m + 1..0 back into levels 1..m of the stacks
// (water content, heads, heights, fluxes, thickness and, with heat
// transfer, temperature); level 0 stays as it is.
void storeSnowColumn(int m, const SnowColumnState& column, const SnowStackLevels& stacks);
