#pragma once
// The heat side of the column step of one cell when the heat transfer is on:
// the column's temperatures and liquid fractions are loaded from their
// stacks, a trial step over the whole time step sizes the heat steps, the
// heat steps run inside every inner step after the exchange with the
// saturated zone, and after the last inner step the freezing temperatures
// give the thaw depth, the frozen length below the water table and the
// colmation of the groundwater's first layer before the profile is written
// back.  Everything reads and writes only the cell's own values.

#include <vector>

#include "framework/grid_registry.h"
#include "soil/snow_layers/snow_column_surface.h"
#include "soil/heat/soil_column_heat.h"

struct SoilTypeEntry;

// The grids of the heat transfer (rows of the process); null when absent.
struct ColumnHeatGrids {
    const double* const* airTemperature = nullptr;   // "temperature"
    const double* const* lowerBoundary = nullptr;    // "T_Lower_Boundary_Condition"
    const double* const* lowerHeatFlux = nullptr;    // "HeatFlux_Lower_Boundary_Condition"
    RegisteredGridReader landUse;                    // vegetation layer 1 ("landuse1")
    const double* const* snowSolid = nullptr;        // "snowstorage_solid"
    double*** temperature = nullptr;                 // "Soil_Temperature_Stack"
    double*** liquidShare = nullptr;                 // "Soil_SE_Stack"
    double** thawDepth = nullptr;                    // "ThawDepthTMod"
    double** frozenInGroundwater = nullptr;          // "frozenSoilInGroundwater"
    double** colmation = nullptr;                    // colmation of groundwater layer 1
    const double* const* colmationFrozen = nullptr;
    const double* const* colmationUnfrozen = nullptr;
};

// The [heat_transfer] values of the column step and the n-factors of the day.
struct ColumnHeatSettings {
    bool on = false;
    ColumnHeatParameters parameters;
    double shortestStep = 60.0;      // s
    double longestStep = 1800.0;     // s
    double liquidShareForFreezing = 0.5;  // dTModSEForStat
    double nFactorFreezing = 1.0;
    double nFactorThawing = 1.0;
    // Per land-use position: its n-factor curve value of the day (below
    // -9999 without a curve), its nf_thawing and its nf_freezing values.
    std::vector<double> curveOfDay;
    std::vector<double> landUseThawing;
    std::vector<double> landUseFreezing;
};

// The per-layer work arrays of the heat side of one row (indexes -m..n + 1,
// m the snow layers above the soil).
class ColumnHeatWork {
public:
    explicit ColumnHeatWork(int layerCount, int snowLayers = 0);
    ColumnHeatArrays heat;
    double* Tf = nullptr;  // freezing temperature of the layer
    // The surface boundary of the last heat step.
    ColumnHeatBoundary boundary;
    double stepSeconds = 0.0;  // length of one heat step
    int ratio = 1;             // heat steps per inner step
    int count = 1;             // heat steps of the sub-step

private:
    std::vector<double> storage_;
};

// The snow surface of a cell with snow layers on its column: the snow
// model's energy balance and surface temperature set the upper boundary of
// every heat step instead of the air temperature.
struct ColumnSnowSurface {
    bool on = false;                  // an energy balance exists and snow lies on the cell
    SnowSurfaceInput input;           // air temperature, balance and top are set per heat step
    double* energyBalance = nullptr;  // the cell's "EnergyBalance"; a cut balance is written back
    double nFactor = 1.0;             // the n-factor of the day without snow
};

// The cell's heat state into the work arrays (levels 0..n of the stacks)
// and the boundaries of its heat steps.
void loadColumnHeat(const ColumnHeatSettings& settings, const ColumnHeatGrids& grids, ColumnHeatWork& work, int row,
                    int col, int layerCount, double nodata);

// The heat step count of the trial step over the whole time step of
// `stepSeconds`; the temperatures are left as they are.
int columnHeatStepCount(const ColumnHeatSettings& settings, const SoilTypeEntry& soil, int layerCount,
                        const double* theta, const double* thetaSat, const double* thetaRes, const double* d,
                        double stepSeconds, ColumnHeatWork& work, const ColumnSnowLayers& snow = {},
                        ColumnSnowSurface* surface = nullptr);

// The heat steps of one inner step (work.ratio of them, work.stepSeconds
// each).  K and Mi are the water fluxes of the inner step.
void runColumnHeatSteps(const ColumnHeatSettings& settings, const SoilTypeEntry& soil, int layerCount,
                        const double* theta, const double* thetaSat, const double* thetaRes, const double* d,
                        const double* K, const double* Mi, ColumnHeatWork& work, const ColumnSnowLayers& snow = {},
                        ColumnSnowSurface* surface = nullptr);

// After the last inner step: freezing temperatures, thaw depth, frozen
// length below the water table (elevation `waterTable`), colmation, and the
// temperatures and liquid fractions of levels 1..n back into their stacks.
void finishColumnHeat(const ColumnHeatSettings& settings, const ColumnHeatGrids& grids, const SoilTypeEntry& soil,
                      int layerCount, const double* z, double waterTable, ColumnHeatWork& work, int row, int col);
