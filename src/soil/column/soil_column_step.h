#pragma once
// The column step of one computed cell: one soil sub-step of its water,
// divided into inner steps.  In every inner step the water input is split
// into surface runoff and infiltration, macropores, transpiration, soil
// evaporation and baseflow take their water, the layer water contents are
// iterated with the column numerics (soil_column.h, soil_sources.h), and the
// new water table, recharge, direct runoff, interflow and ponding are added
// to the cell's output grids (mm per sub-step).
//
// The step reads and writes only the cell's own grid values and stack
// levels and the row's work storage, so the cells of a row and the rows of a
// sub-step may run on any thread in any order.

#include <string>
#include <vector>

#include "framework/grid_registry.h"
#include "framework/runoff_arrays.h"
#include "soil/column/soil_column.h"
#include "soil/heat/soil_column_step_heat.h"
#include "soil/snow_layers/soil_column_step_snow.h"
#include "soil/column/soil_dump.h"
#include "soil/column/soil_sources.h"
#include "soil/tracers/tracer_column_step.h"

// The grid of the groundwater model's storage release of its top layer
// (m/s), the rate its aquifer exchanges with the saturated zone of the soil
// columns; not written under any output name.
inline constexpr const char* groundwaterReleaseGridName = "groundwater_storage_release";

// The slope of a cell in radians from its angle in degrees, as the grid
// "tangens_beta" holds it.
inline double slopeInRadians(double degrees) { return 3.141592653589793 / 180.0 * degrees; }

struct SoilTypeEntry;
class LandUseEntry;

// The grids of the model the column step reads or writes (rows of the
// process, columns 1..ncols).  A null grid is absent.  The standard input
// grids the column step only reads come through the registry's readers (an
// empty reader is absent); each cell takes their values once, at the start
// of its step.
struct ColumnStepGrids {
    const double* const* zone = nullptr;
    RegisteredGridReader soilTypes;  // positions in the soil table
    const double* const* tangensBeta = nullptr;  // null: from slopeAngle
    const double* const* slopeAngle = nullptr;   // degrees
    const double* const* waterInput = nullptr;
    const double* const* potentialEvaporation = nullptr;
    std::vector<const double* const*> potentialTranspiration;  // v = 0..V
    std::vector<double**> realTranspiration;                  // v = 0..V
    double** realEvaporation = nullptr;
    std::vector<RegisteredGridReader> landUse;       // v = 1..V (element 0 empty)
    std::vector<const double* const*> rootDepth;     // v = 1..V
    std::vector<const double* const*> vegetationCover;  // v = 1..V
    const double* const* siltingUp = nullptr;
    bool siltingUpIsStorage = false;
    const double* const* snowSolid = nullptr;
    const double* const* maxPonding = nullptr;
    const double* const* clayDepth = nullptr;
    const double* const* drainageDistance = nullptr;
    const double* const* drainageLevel = nullptr;
    const double* const* lakeCodes = nullptr;
    const double* const* permafrostThawDepth = nullptr;
    const double* const* sbHigh = nullptr;
    double** etr2etp = nullptr;
    double** storageCoefficient = nullptr;  // "gw_storage_coeff_1"
    // State.
    double*** theta = nullptr;
    double*** hydraulicHeads = nullptr;
    double*** geodeticHeads = nullptr;
    double*** qDown = nullptr;  // the bottom fluxes; null: not kept
    double** groundwaterDistance = nullptr;
    double** groundwaterLevel = nullptr;
    double** thetaInGroundwater = nullptr;
    double** ponding = nullptr;
    double** baseflow = nullptr;
    // With the groundwater model: the storage release of its aquifer's top
    // layer (m/s), which the saturated zone of the column gives or takes.
    double** baseflowRate = nullptr;
    // Outputs of the sub-step.
    double** directflow = nullptr;
    double** interflow = nullptr;
    double** recharge = nullptr;
    double** percolation = nullptr;      // null: not kept
    double** capillaryUprise = nullptr;  // null: not kept
    double** infiltrationExcess = nullptr;
    double** totalInfiltration = nullptr;
    double** macropores = nullptr;
    double** drainageFlow = nullptr;
    double** riverInfiltration = nullptr;
    double** riverExfiltration = nullptr;
    double** irrigationAmounts = nullptr;
    double** subStepCount = nullptr;  // "number_of_substeps"
    double** rootZoneMoisture = nullptr;  // "SB_1_grid"
    double** meanRootZoneSuction = nullptr;  // "MeanThetaInRootZone"
    double** profileMoisture = nullptr;  // "SB_2_grid"; null: not kept
    double** rootDepthOutput = nullptr;  // "ROOTgrid"; null: not kept
    // The heat transfer (used when the settings switch it on).
    ColumnHeatGrids heat;
    // Irrigation from groundwater: the step's amount of a cell (mm per step),
    // taken out of the saturated zone in equal parts per sub-step, and what
    // the saturated zone could not give (mm, summed by the irrigation model).
    double** groundwaterIrrigation = nullptr;
    double** groundwaterIrrigationMissing = nullptr;
    // River exchange of the cells a river crosses (with the groundwater model).
    RegisteredGridReader riverDepth;
    RegisteredGridReader riverWidth;
    RegisteredGridReader riverLinks;
    RegisteredGridReader kolmation;
    // Tracers 1..T (element 0 unused; empty without tracers) and the
    // aquifer thickness under the cell (with the groundwater model).
    std::vector<ColumnTracer> tracers;
    RegisteredGridReader aquiferThickness;
    // The snow layers on the soil column (used when the settings switch them on).
    ColumnSnowGrids snow;
};

// The settings of the model the column step works with.
struct ColumnStepSettings {
    int layerCount = 0;        // n
    int vegetationLayers = 1;  // V
    int subSteps = 1;          // S
    double stepMinutes = 60.0;
    int method = 2;
    double minimumStep = 60.0;  // s, method 3
    double maxError = 1e-5;
    double maxIterations = 100.0;
    bool groundwaterModel = false;
    bool externalTableApplied = false;  // an external groundwater table set the level this step
    int lakeSwitch = 0;
    bool irrigation = false;
    double nodata = -9999.0;
    double cellsize = 1.0;
    double reducedKsat = 1e-9;
    double clayKsat = 0.0;
    int processRank = 0;
    const SoilTypeEntry* soilTable = nullptr;
    const LandUseEntry* landUseTable = nullptr;
    const std::vector<int>* codeToIndex = nullptr;  // zone code -> subbasin position
    // Per subbasin position.
    const std::vector<double>* Q0 = nullptr;
    const std::vector<double>* kelsqlatInverse = nullptr;
    const std::vector<double>* drainageDensity = nullptr;
    const std::vector<double>* snowRunoffFraction = nullptr;
    std::string logFileName = "modell_0.log";  // for the slow-cell lines
    // The heat transfer and frozen soil.
    ColumnHeatSettings heat;
    // Cell dumps (-dumpmode).
    CellDumpOptions dump;
    // River exchange: the surface water interaction parameter, the river-link
    // records of the subbasins (null without the groundwater model) and the
    // largest zone code.
    int surfaceWaterInteraction = 0;
    RiverLinkTable* riverLinkRecords = nullptr;
    int largestZoneCode = 0;
    // The snow layers on the soil column.
    ColumnSnowSettings snow;
    // The water of the profile is wanted in ColumnWork also where its grid
    // is not kept.
    bool reportProfileMoisture = false;
};

// The date of the sub-step.
struct ColumnStepDate {
    int minute = 0;
    int hour = 0;
    int day = 0;
    int month = 0;
    int year = 0;
};

// The work storage of one row: per-layer arrays indexed -m..n + 1 (m the
// snow layers above the soil, 0 without layered snow) and
// per-vegetation-layer arrays 0..V.  Allocated once per row, reused by
// every cell of the row.
class ColumnWork {
public:
    ColumnWork(int layerCount, int vegetationLayers, int snowLayers = 0);

    SoilColumnArrays arrays;
    double* E = nullptr;   // evapotranspiration of the inner step (element 0 soil evaporation)
    double* Tr = nullptr;  // transpiration of the current vegetation layer
    double* Ev = nullptr;  // soil evaporation of the current vegetation layer
    double* B = nullptr;   // baseflow out of the layer
    double* U = nullptr;   // capillary supply into the layer; U[0] reached the surface
    double* thetaFc = nullptr;
    double* rootFraction = nullptr;
    double* rootWeight = nullptr;
    double* macroCapacity = nullptr;
    double* macroRate = nullptr;
    double* iceFactors = nullptr;  // of the layers over the iterations of an inner step
    double* potential = nullptr;  // P_v (mm per inner step)
    double* real = nullptr;       // R_v (mm)
    // The cell's land-use positions of the vegetation layers 1..V ("landuse<v>"; nodata: no vegetation).
    double* landUse = nullptr;
    // Length of the last inner step (ms) of the last cell computed.
    double lastStepMs = 0.0;
    // The percolation (>= 0) and the capillary rise (< 0) of the last cell
    // computed over its sub-step (mm), summed as their grids sum them (the
    // grids may be missing).
    double percolation = 0.0;
    double capillaryUprise = 0.0;
    // The water of the profile (mm; with reportProfileMoisture or its grid)
    // and the root depth (mm) the last cell computed ends its sub-step with,
    // as their grids hold them.
    double profileMoisture = 0.0;
    double rootDepth = 0.0;
    // The heat side of the column (used with the heat transfer on).
    ColumnHeatWork heat;
    // The state of the cell at the start of the inner step (dump mode).
    CellDumpRecord dump;
    // The tracers' columns of the cell.
    TracerCellWork tracers;

private:
    std::vector<double> layers_;
    std::vector<double> vegetation_;
    std::vector<LayerLookups> lookups_;
};

// The water amounts of one cell and sub-step, for checks of its balance.
struct ColumnStepReport {
    int innerSteps = 0;
    int largestIteration = 0;
    bool clipped = false;  // a water content was clipped to 0..1
};

// A failure of the column step: the int code and the FATAL entry text.
struct ColumnStepFailure {
    int code = 0;
    std::string message;
};

// The column step of the cell (row, col).  Returns false with failure
// filled when the cell cannot be computed (the model log file of a slow
// cell cannot be opened: 5).
bool stepColumn(const ColumnStepSettings& settings, const ColumnStepGrids& grids, ColumnWork& work, int row, int col,
                const ColumnStepDate& date, ColumnStepReport& report, ColumnStepFailure& failure);

// The number of inner steps of the dynamic time step (method 3): the
// sub-step length over the shortest travel time d / (kr ksat) of the layers
// above the water table (kr = 1 with water input), that time raised to the
// minimum step; 1 for a dry column.  With frozen soil the relative
// conductivity is capped at max(0.5, SE) of the layer.
int dynamicInnerSteps(const SoilTypeEntry& soil, const double* theta, const double* d, int groundwaterLevel,
                      bool waterInput, double subStepSeconds, double minimumStep, const double* SE = nullptr);

// The largest groundwater withdrawal (mm) of a column: the water between
// theta_sat and field capacity of the layers max(gwl, 1) .. n - 1.
double maximumPumping(const SoilTypeEntry& soil, int groundwaterLevel, int layerCount);
