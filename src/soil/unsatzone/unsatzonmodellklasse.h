#pragma once
// unsatzonmodellklasse: the unsaturated zone after Duvezezo' equation per
// soil column, runoff generation per subbasin and the stored model state
// ("[unsatzon_model]").  A switched-on module reads its configuration and
// builds its soil columns, grids, tables, control-point files and lakes, and
// every sub-step moves the water of each computed cell through its column.
// An off module answers every operation at once.

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/irrigation_table.h"
#include "config/tracer_table.h"
#include "config/process_regions.h"
#include "config/soil_table.h"
#include "framework/runoff_arrays.h"
#include "framework/teilmodellklasse.h"
#include "framework/time_series_table.h"
#include "framework/zonal_statistic.h"
#include "soil/configuration/layered_snow_configuration.h"
#include "soil/snow_layers/snow_layer_restructuring.h"
#include "soil/column/river_exchange.h"
#include "soil/column/soil_column.h"
#include "soil/column/soil_column_step.h"
#include "soil/heat/soil_heat.h"
#include "soil/column/soil_sources.h"
#include "soil/unsatzone/step_flux_sums.h"
#include "soil/runoff/subbasin_runoff.h"
#include "soil/tracers/tracer_transport.h"
#include "soil/unsatzone/unsat_cell_state.h"
#include "soil/configuration/unsatzon_configuration.h"

class unsatzonmodellklasse : public teilmodellklasse {
public:
    // Module name "unsatzon_model"; the section is required.  The irrigation
    // table may be null; riverLinks are the process regions' river links.
    unsatzonmodellklasse(const SubModelSettings& settings, const IrrigationTable* irrigationTable,
                         const ProcessRegions* riverLinks, int subStepCount);

    // Flux between two neighbouring layers of conductivity k, heads h1 over
    // h2 and thicknesses d1, d2 (m): negative downward.
    virtual double computeLayerFlux(double k, double h1, double h2, double d1, double d2) const;
    virtual void computeMaxPumping();
    virtual void linkInputGrids(bool interceptionFirst);
    virtual void setDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump, int maxDumpFiles);
    virtual bool isHeatTransferActive() const;
    virtual bool isLayeredSnowActive() const;
    virtual const SoilTypeEntry* getLayeredSnowSettings() const;
    virtual double getLayeredSnowValue() const;
    // Arrays handed to the other modules; none while the module is off.
    virtual RunoffArray* getTotalRunoff();
    virtual RunoffArray* getBaseflow();
    virtual RunoffArray* getDirectRunoff();
    virtual RunoffArray* getInterflow();
    virtual const SubbasinValues* getDirectRunoffRecession() const;
    virtual const SubbasinValues* getInterflowRecession() const;
    virtual RiverLinkTable* getRiverLinkRecords();
    // The storage content file and its read code; empty while off.
    virtual std::string getStorageContentFileName() const;
    virtual int getStorageReadCode() const;
    virtual void setSurfaceRoutingActive(bool active);
    // The river-link pseudo-row (unsatzonmodellklasse_reinfiltration.cpp):
    // with a surface water interaction parameter of 2 or more, row 0 of every
    // grid and stack of the cell state holds the river-link cells in the
    // order of the links, so that one thread computes them one after the
    // other; returns the number of doubles of one cell's state (0 without).
    virtual int prepareMPIReinfiltration();
    virtual void beginStep(int minute, int hour, int day, int month, int year);
    virtual void computeSubStep(int minute, int hour, int day, int month, int year);
    virtual void finishStep(int minute, int hour, int day, int month, int year);
    virtual void flushStatistics();
    // End of the run: its section of the storage content file ("a" with
    // append, "w" without), then the release of everything it holds.
    virtual void finishRun(bool append);

    // 1 when the groundwater model is active; set by the application.
    int groundwaterActive = 0;


    // The runoff of the subbasins: flow-time zones from "flow_times" (the
    // grid then holds the zones), zeroed runoff arrays and, with read code 1,
    // the stored state of the storage content file.
    void initTracerStorage(int& status, const std::vector<TracerStorageSettings>& tracers,
                           StatisticsDescriptorList& descriptors, int descriptorCount) override;
    // Its section of the storage content file ("a" with append, else "w").
    virtual void writeStorageContent(bool append);

    // Reads the lake section and saturates the lake columns (and, for the
    // second method, lowers the lakes by their maximum ponding).
    virtual void initLakes(const std::string& section);
    // The per-subbasin parameters and the configuration tag as read.
    const SubbasinParameters& getSubbasinParameters() const { return config.subbasins; }
    const std::string& getConfigurationTag() const { return configurationTag; }
    // Whether a subbasin (zone position) holds glacier cells.
    bool hasGlacier(int zone) const {
        return zone >= 0 && zone < static_cast<int>(glacierRecords.size()) && glacierRecords[zone].hasGlacier != 0;
    }
    int getLayerCount() const { return layerCount; }

    // The column numerics, as the column step calls them on the column arrays
    // of one cell: reentrant, without state, allocation-free.
#define RUDAZARE_SOIL_COLUMN_OPERATION(name)                     \
    template <typename... Arguments>                             \
    static decltype(auto) name(Arguments&&... arguments) {       \
        return ::name(std::forward<Arguments>(arguments)...);    \
    }
    RUDAZARE_SOIL_COLUMN_OPERATION(computeHydraulicHeads)
    RUDAZARE_SOIL_COLUMN_OPERATION(computeLayerFluxes)
    RUDAZARE_SOIL_COLUMN_OPERATION(limitLayerFlux)
    RUDAZARE_SOIL_COLUMN_OPERATION(balanceLayers)
    RUDAZARE_SOIL_COLUMN_OPERATION(balanceLayersLocal)
    RUDAZARE_SOIL_COLUMN_OPERATION(updateWaterContents)
    RUDAZARE_SOIL_COLUMN_OPERATION(extractEvapotranspiration)
    RUDAZARE_SOIL_COLUMN_OPERATION(computeMacroporeInfiltration)
    RUDAZARE_SOIL_COLUMN_OPERATION(integrateSoilMoisture)
    RUDAZARE_SOIL_COLUMN_OPERATION(computeGroundwaterRecharge)
    RUDAZARE_SOIL_COLUMN_OPERATION(computeInfiltrationExcess)
    // The river exchange of a river-link cell (river_exchange.h).
    RUDAZARE_SOIL_COLUMN_OPERATION(computeRiverExchange)
    // The solute transport of a column (tracer_transport.h).
    RUDAZARE_SOIL_COLUMN_OPERATION(transportTracers)
    // The heat operations of the column (soil_heat.h).
    RUDAZARE_SOIL_COLUMN_OPERATION(computeThermalConductivity)
    RUDAZARE_SOIL_COLUMN_OPERATION(computeLatentHeatCapacity)
    RUDAZARE_SOIL_COLUMN_OPERATION(computeHeatFluxes)
    RUDAZARE_SOIL_COLUMN_OPERATION(computeTemperatureChange)
    RUDAZARE_SOIL_COLUMN_OPERATION(applyTemperatureChange)
    RUDAZARE_SOIL_COLUMN_OPERATION(solveHeatEquation)
#undef RUDAZARE_SOIL_COLUMN_OPERATION
    // The conductivity of soil above permafrost (m/s) and the numerics settings.
    double getReducedKsat() const { return reducedKsat; }
    const TuningSettings& getTuning() const { return tuning; }

private:
    // The configuration sections, in the order the constructor reads them.
    void readConfiguration(const IrrigationTable* irrigationTable);
    void reopenControlFile();
    void closeControlFile();
    void readPermafrostSection();
    // The layer count of all soil types (30 when they differ).
    int largestLayerCount() const;
    // The cell state and the outputs of the start (unsatzonmodellklasse_state.cpp).
    void linkModelGrids();
    void buildColumnState();
    void registerStateGrids();
    void makeStatisticsTables();
    void registerIrrigationGrids(double** rootZoneMoisture, double** meanSuction);
    void makeControlPointFiles();
    void linkGlaciers();
    void reportStartWater();
    void releaseState();
    void computeFlowTimeZones(int tracerCount);
    void startBaseflow();
    // A grid of this module's rows: 0 in valid cells, nodata elsewhere.
    double** ownGrid(double value = 0.0);
    // Registers a grid of this module that is made only when another module
    // looks it up by name (make gives it the values it would hold by then);
    // until then the module passes it by.  stack: the stack of the entry.
    int registerMadeOnLookup(const std::string& fileName, const std::string& gridName, int writeCode,
                             double*** stack, std::function<double**()> make);
    // An entry of this module whose grid is made on lookup and not made yet.
    bool isUnmadeOwnEntry(int index) const;
    // The grid that holds the top level of the bottom fluxes per cell, made
    // on lookup: the columns' step has written it into every cell of the
    // rows' ranges since the first step.
    double** makeTopFluxGrid();
    double*** ownStack(int levels);
    // levels: the level count to register, -1 for n with a stack and 0 without.
    int registerOwn(const std::string& fileName, double** grid, double*** stack, const std::string& gridName,
                    int writeCode, int levels = -1);
    double** linkRequired(const std::string& gridName);
    double** linkOptional(const std::string& gridName);
    ColumnStateInput columnInput() const;
    ColumnStateGrids columnGrids() const;

    int vegetationLayers = 1;
    int layerCount = 0;
    bool irrigation = false;
    const IrrigationTable* irrigationTable = nullptr;
    RegisteredGridReader landUse1;  // "landuse1"
    double** rootDepth1 = nullptr;
    std::string configurationTag;
    RegisteredGridReader regions;  // "MPIRegions"; empty: every cell is this process's
    double** elevation = nullptr;
    RegisteredGridReader soilPositions;  // "soil_types": positions in the soil table
    double** slopeAngle = nullptr;
    double** maxPonding = nullptr;
    double** drainageDepth = nullptr;
    double** flowTimes = nullptr;
    double** lakeCodes = nullptr;
    // Glaciers: the share of each cell and, per subbasin, whether it has
    // glacier cells and the sums of the glacier and the other shares.
    struct GlacierRecord {
        unsigned char hasGlacier = 0;
        double glacierShare = 0.0;
        double otherShare = 0.0;
    };
    bool dynamicGlaciers() const;
    double** glacierShare = nullptr;
    double** glacierShareOld = nullptr;
    std::vector<GlacierRecord> glacierRecords;
    double** snowSolid = nullptr;
    double** siltingUpInput = nullptr;
    unsigned char siltingUpStorage = 0;
    int lakeSwitch = 0;
    int lakeMethod = 0;
    // The state.  The geodetic heights of the layer bottoms follow from the
    // elevation and the cell's soil type alone: in a run where only the
    // column step and the end-of-run output need them, the column step takes
    // them row by row from a buffer of its own and the output makes the stack
    // only while it writes it (geodeticHeads null).  Any other reader holds
    // the stack for the rest of the run (holdGeodeticHeads).
    double*** geodeticHeads = nullptr;
    OwnedStack geodeticStack;
    int geodeticIndex = 0;  // the registry entry "geodetic_heads"
    // The stack of the geodetic heights, computed for every cell of the rows.
    OwnedStack makeGeodeticStack() const;
    // Makes and keeps the stack (and hands it to the registry entry).
    double*** holdGeodeticHeads();
    // Gives the stack back when no reader besides the column step and the
    // output needs it (before the first column step).
    void releaseGeodeticHeadsWhenUnread();
    // The by-code output of the entry while the stack is not held: the
    // file is written row by row (fillGeodeticRow) without making the stack.
    void writeUnheldGeodeticHeads(int index);
    // Levels 0..n of the cells 1..ncols of row r as the stack of the
    // geodetic heights holds them (nodata for a row of another process).
    void fillGeodeticRow(int r, double* values) const;
    // The geodetic heights of row r for the column step, in a stack whose
    // row r alone exists (top array, column pointers and levels in buffer).
    struct RowGeodeticHeads {
        std::vector<double**> top;
        std::vector<double*> columns;
        std::vector<double> levels;
    };
    double*** fillRowGeodeticHeads(int r, RowGeodeticHeads& buffer) const;
    double*** theta = nullptr;
    double*** hydraulicHeads = nullptr;
    // The fluxes through the layer bottoms of the last sub-step ("q_down").
    // The column step only writes them; the stack is given back before the
    // first column step when nothing reads it: no write code, no lookup of
    // "q_down" by another module, no cell dumps, no response units and no
    // river-link cells in river order.  The control point then keeps its
    // cell's levels (1..n) in controlBottomFluxes.
    OwnedStack bottomFluxStack;
    int bottomFluxIndex = 0;  // the registry entry "q_down"
    std::vector<double> controlBottomFluxes;
    void releaseBottomFluxesWhenUnread();
    // Entries of this module left unmade for want of a reader: once the
    // columns step, a lookup of one of them ends the run (FATAL, 103).
    std::vector<int> lateLookupsRefused;
    void refuseLateLookups();
    double** groundwaterDistance = nullptr;
    double** groundwaterLevel = nullptr;
    double** thetaInGroundwater = nullptr;
    double** ponding = nullptr;
    double** baseflow = nullptr;
    double** drainageLevel = nullptr;
    double** irrigationAmounts = nullptr;
    std::vector<OwnedGrid> ownedGrids;
    std::vector<OwnedStack> ownedStacks;
    std::vector<int> registeredIndexes;
    bool columnsStepped = false;  // a column step has run
    std::vector<std::vector<ZoneRecord>> tableZones;
    std::vector<std::unique_ptr<zonalstatistic>> tables;
    StatisticsDescriptorList* statisticsDescriptors = nullptr;
    int statisticsDescriptorCount = 0;

    ZoneRanking subbasinRanking;
    double** subbasinGrid = nullptr;
    UnsatzonConfiguration config;
    HeatTransferSettings heat;
    TuningSettings tuning;
    double reducedKsat = 1e-9;
    double** permafrostThawDepth = nullptr;
    bool dumpMode = false;
    bool closeAfterDump = false;
    bool repairAfterDump = false;
    int maxDumpFiles = 0;
    SubbasinRunoff runoff;
    // The cells whose runoff enters each subbasin's flow-time zones, in
    // grid order; the subbasins and their flow-time zones are fixed for the run.
    SubbasinCells runoffCells;
    RiverLinkTable riverLinks;  // riverflow_table
    bool surfaceRoutingActive = false;

    // The runoff side's step start and end (unsatzonmodellklasse_runoff.cpp).
    // The grid that delivers the water at the soil surface, linked once.
    double** waterInput = nullptr;
    bool interceptionFirst = false;
    // Per made statistics table, its position in soilStatisticsTables().
    std::vector<std::size_t> tableListPositions;
    zonalstatistic* tableAt(std::size_t listPosition) const;
    ZoneRecord* zonesAt(std::size_t listPosition);
    // The tables of the step start, end and flush, in their orders.
    std::vector<zonalstatistic*> tablesInOrder(const std::vector<int>& order) const;
    // River re-infiltration [0] and exfiltration [1] (groundwater model only).
    std::array<std::vector<ZoneRecord>, 2> riverZones;
    std::array<std::unique_ptr<zonalstatistic>, 2> riverTables;
    std::array<double**, 2> riverGrids{};
    std::array<int, 2> riverGridIndexes{};
    void makeRiverExchangeOutputs(StatisticsDescriptorList& descriptors, int descriptorCount);
    // Every river-link cell ("river_links" above 0) names a subbasin (199)
    // and has a river width above 0 and a bed depth of 0 or more (17).
    void checkRiverLinkCells() const;
    // Registry entries written at the step end (stack flag), in their order.
    std::vector<std::pair<int, bool>> stepOutputs;
    bool stepOutputsCollected = false;
    void writeStepOutputs();
    void concentrateRunoff();
    void finishTracerRows(int minute, int hour, int day, int month, int year);
    // Closes the river exchange of the step in the river-link records.
    void takeAveragedExchange();

    // The tracers of the soil column (unsatzonmodellklasse_tracers.cpp), at
    // positions 1..tracer count next to the common tracer storage.
    struct SoilTracer {
        OwnedStack stack;                    // levels 1..n, mass per area (per volume when evaporating)
        double** groundwaterLayer = nullptr;  // the groundwater model's layer-1 concentration
        double** siltingUp = nullptr;         // concentration of the silting-up model's water
        OwnedGrid directRunoff;              // "_CONC_QD_<i>_"
        OwnedGrid interflow;                 // "_CONC_QI_<i>_"
        int directRunoffIndex = 0;
        int interflowIndex = 0;
        // The control point's records (levels 1..n) until they are written.
        std::string pointFile;
        int pointCapacity = 0;
        std::vector<DatedRow> pointRecords;
    };
    std::vector<SoilTracer> soilTracers;
    double** storageCoefficient = nullptr;
    void setUpSoilTracer(int i, const TracerDescription& tracer, StatisticsDescriptorList& descriptors,
                         int descriptorCount);
    void fillTracerStack(SoilTracer& soil, const TracerDescription& tracer);
    void startGroundwaterConcentrations(const std::vector<TracerDescription>& tracers);

public:
    // Frees what the tracer set-up made: the tracer storage, the river
    // exchange tables and grids, the river-link records and the runoff arrays.
    void releaseTracers();
    // The grid that delivers the water at the soil surface (null until linked).
    double** getWaterInputGrid() const { return waterInput; }
    // The decay factor of tracer i over one sub-step of this model (1 when
    // it does not decay).
    double getTracerDecayPerSubStep(int i) const;
public:
    // The soil sub-step, the point output and the end of the run.
    // Appends records 1..count of a control-point buffer to its file, values
    // first..last of each (last 0: up to the layer count), and empties it.
    virtual void writePointOutput(const std::string& fileName, int& count, std::vector<DatedRow>& buffer,
                                  int firstValue, int lastValue);
    // For tests: called after the column step of every computed cell (from
    // the thread that computed it).
    std::function<void(int row, int column, const ColumnStepReport& report)> columnStepObserver;

private:
    // The rows of one control-point file waiting to be written: records
    // 1..count of a buffer of capacity records.
    struct PointBuffer {
        std::vector<DatedRow> records;
        int count = 0;
        int capacity = 0;
    };
    ColumnStepGrids columnStepGrids();
    ColumnStepSettings columnStepSettings() const;
    double** gridOrNull(const std::string& gridName) const;
    double*** stackOrNull(const std::string& gridName) const;
    bool responseUnitsOn() const;
    bool inOwnRegion(int r, int c) const;
    double glacierShareAt(int r, int c) const;
    // The column steps of row r; 0 or the code of the first failure (its
    // FATAL entry logged).
    int stepColumnsOfRow(int r, const ColumnStepGrids& grids, const ColumnStepSettings& settings,
                         const ColumnStepDate& date);
    void zeroGlaciatedCell(const ColumnStepGrids& grids, int r, int c);
    void copyHRUMasterCells(const ColumnStepGrids& grids);
    int tableOf(int kind) const;
    // The zone position of a cell the zone tables count, 0 for one they do not.
    int zoneOf(int r, int c) const;
    // The water of the profile (mm) that the glacier's change over the cell
    // immobilises in the sub-step (0 without a change).
    double immobilisedWater(int r, int c, double gs, double profileMoisture) const;
    void addSubStepStatistics(const ColumnStepGrids& grids);
    // The results of the sub-step kept as grids only for a reader besides
    // this module's own tables and control point: "SB_2_grid", "ROOTgrid"
    // and "number_of_substeps" when registered with write code 0 (made on
    // lookup before the steps).
    std::vector<int> subStepResultIndexes;
    // Makes those still unmade (the copy of the response units reads them).
    void makeSubStepResults();
    // The tables of the results not kept as grids, fed by the column loop
    // (startRows, addToRow per cell, finishRows): each row adds its cells in
    // column order and the rows go into the zones in row order, the sums of
    // addSubStepStatistics on any thread count.  Null: fed from the grid or
    // not fed in this sub-step.
    struct ResultTables {
        zonalstatistic* profileMoisture = nullptr;
        zonalstatistic* immobilisation = nullptr;
        zonalstatistic* rootDepth = nullptr;
        zonalstatistic* innerSteps = nullptr;
        bool any() const { return profileMoisture || immobilisation || rootDepth || innerSteps; }
    };
    ResultTables resultTables;
    void startResultTables(const ColumnStepGrids& grids);
    void addResultsOfCell(int r, int c, const ColumnWork& work, int innerSteps);
    void finishResultTables();
    // The control cell's root depth as "ROOTgrid" would hold it (mm).
    double controlRootDepth = 0.0;
    // The flux grids of the sub-steps summed to the step's amounts.
    StepFluxSums stepFluxSums;
    int subStepsInStep = 0;
    // Ends the run (failedCellCode, as a cell that fails in the column step)
    // when a water content, groundwater distance, pond or temperature
    // of a zone cell is no longer a finite number after the column step.
    static constexpr int failedCellCode = 199;
    void requireFiniteColumns() const;
    // Sets up the sums of the flux grids; the column loop gathers them row by row.
    void trackSubStepAmounts(const ColumnStepGrids& grids);
    // Whether anything may read a grid of this module after the step's end
    // (its step amounts): its write code, another module's lookup.
    bool readAtStepEnd(const std::string& gridName) const;
    // The flux grids whose sub-step amounts are not summed to the step's.
    std::vector<std::string> unsummedFluxes;
    // What a cell of the sub-step adds to its subbasin's records, in three
    // parts that share no value: the direct runoff's flow-time zones, the
    // interflow's, and the subbasin's zone sums (baseflow table, tracers).
    enum RunoffPart { directRunoffPart, interflowPart, zoneSumsPart, runoffPartCount };
    void addTracerStatistics(const ColumnStepGrids& g, RunoffPart part, int r, int c, std::size_t z, std::size_t f,
                             double w, double R);
    bool controlPointHere() const;
    PointBuffer& pointBuffer(int file, int values);
    void appendPointRecord(int file, const ColumnStepDate& date, std::vector<double> values);
    void recordColumnStep(const ColumnWork& work, bool computed, int r, int c, const ColumnStepDate& date);
    void recordControlPoint(const ColumnStepDate& date);
    void writePendingPointOutput();
    void reportEndWater();
    std::array<PointBuffer, controlPointFileCount> pointBuffers;

    // ---- the snow layers on the soil column ([LayeredSnowModel]) ----------
    // (unsatzonmodellklasse_layered_snow.cpp)
public:
    // [LayeredSnowModel]: returns the switch (above 0: on, below 0: off
    // with a WARNING); on without heat transfer ends the run (1041).
    virtual int readLayeredSnowModel();
    // [LayeredSnowProperties]: the snow types (17 without the section, 30
    // for old-style entries and different layer counts).
    virtual void readLayeredSnowProperties();
    // Links the snow model's grids and reads (read code 1 or 3) or builds
    // the snow stacks and "upperIndexSnow" and registers them (13 for a
    // stored stack of the wrong level count).
    virtual void createLayeredSnowGrids();
    // The restructuring of the snow layers of one cell (returns the water
    // released, mm), as the column step calls it.
    static double restructureSnowLayers(const SnowLayerParameters& parameters, const SnowLayerColumn& column) {
        return ::restructureSnowLayers(parameters, column);
    }
    const LayeredSnowSettings& getLayeredSnowConfiguration() const { return layeredSnow; }
    // S, the layer count of the snow types (0 without layered snow).
    int getSnowLayerCount() const { return snowTypes.empty() ? 0 : snowTypes[0].getLayerCount(); }
    // The restructuring parameters of the first snow type.
    SnowLayerParameters snowLayerParameters() const;
    // The snow layers as the column step reads them.
    ColumnSnowSettings columnSnowSettings() const;
    ColumnSnowGrids columnSnowGrids() const;
    // The snow stacks (levels 0..S) and "upperIndexSnow" of a response
    // unit's master cell (mr, mc) copied to the cell (r, c).
    void copySnowLayersOfMaster(int r, int c, int mr, int mc);

private:
    // The snow stacks (levels 0..S) by their files, "upperIndexSnow", and the
    // snow model's grids (null when not registered).
    struct LayeredSnowGrids {
        std::array<double***, layeredSnowFileCount> stacks{};
        double** upperIndex = nullptr;
        double** surfaceTemperature = nullptr;           // "surftemp", K
        double** surfaceTemperatureOnGlacier = nullptr;  // "surftemp_onGlacier"
        double** energyBalance = nullptr;                // "EnergyBalance"
        double** energyBalanceOnGlacier = nullptr;       // "EnergyBalance_onGlacier"
        double** rainFraction = nullptr;                 // "rain_fraction"
        double** storageSolid = nullptr;                 // "snowstorage_solid"
        double** storageLiquid = nullptr;                // "snowstorage_liquid"
        double** storageTotal = nullptr;                 // "snow_storage_total"
        double** meltFromSnowcover = nullptr;            // "melt_from_snowcover"
    };
    void readSnowStacks(int S);
    void buildSnowStacks(int S);
    LayeredSnowSettings layeredSnow;
    SoilTable snowTypes;
    LayeredSnowGrids snowGrids;

public:
    // ---- the table of an externally coupled groundwater model
    // (unsatzonmodellklasse_external_table.cpp).  Moves every column's
    // groundwater level to "GWTableExtern", draining or filling the layers
    // passed, and records the water moved in "Balance" (mm).
    void applyExternalGroundwaterTable();
    // Set when the external table was applied; the recharge of the step's
    // columns follows the table instead of the column's own level.
    bool externalTableApplied = false;

private:
    // Heat transfer and frozen soil (unsatzonmodellklasse_heat.cpp).
    // The soil types with the heat defaults and the freezing tables; the
    // model's soil table points at them while the heat transfer is on.
    std::vector<SoilTypeEntry> heatSoilTable;
    double** airTemperature = nullptr;
    double** lowerBoundaryTemperature = nullptr;
    double** lowerBoundaryHeatFlux = nullptr;
    double*** soilTemperature = nullptr;
    double*** liquidShare = nullptr;
    // The first step start makes the initial temperature profile.
    bool temperatureProfilePending = false;
    void prepareHeatSoilTable();
    void linkHeatGrids();
    void makeHeatState();
    void registerHeatTemperatures();
    void registerLiquidShare();
    void registerFrozenGroundOutputs();
    void makeInitialTemperatureProfile();
    ColumnHeatSettings columnHeatSettings(const ColumnStepDate& date) const;
    ColumnHeatGrids columnHeatGrids() const;

public:
    // The temperature pre-spin-up (unsatzonmodellklasse_prespinup.cpp):
    // degree days and mean air temperature of every cell over a pass of the
    // temperature alone, then the initial soil temperatures from them.
    virtual void accumulatePreSpinUpTemperatures(int minute, int hour, int day, int month, int year);
    virtual void initSoilTemperaturesFromPreSpinUp();

private:
    // "FreezingDegreeDays", "thawingDegreeDays", "DailyTemperature",
    // "AnnualTemperature": the grids, their registry indexes (0 for a grid
    // registered by another module) and the storage of those made here.
    std::array<double**, 4> preSpinUpGrids{};
    std::array<int, 4> preSpinUpIndexes{};
    std::array<OwnedGrid, 4> preSpinUpStorage;
    int preSpinUpSteps = 0;
    int preSpinUpStepsOfDay = 0;
    bool preSpinUpDayEnded = false;
    // Inner steps of the run in which a cell failed a dump check.
    std::atomic<int> dumpCounter{0};
    // The control point's temperatures (levels 1..n) until they are written.
    PointBuffer temperaturePoints;
    void recordTemperaturePoint(const ColumnStepDate& date);
    void writePendingTemperaturePoints();
    // Fully glaciated cells take the profile of the nearest unglaciated cell.
    void copyGlaciatedTemperatures();

public:
    // ---- irrigation from groundwater ------------------------------------------
    // The irrigation model's amounts of groundwater irrigation per cell (mm
    // per step), which the column step takes out of the saturated zone, and
    // the cells' sums of what it could not give (not owned; null: none).
    void setGroundwaterIrrigation(double** amounts, double** missing) {
        groundwaterIrrigation = amounts;
        groundwaterIrrigationMissing = missing;
    }

private:
    double** groundwaterIrrigation = nullptr;
    double** groundwaterIrrigationMissing = nullptr;

public:
    // The river-link pseudo-row and the river exchange of the sub-steps
    // (unsatzonmodellklasse_reinfiltration.cpp).
    virtual int allocateGridElementsInRow0(double** grid, int count);
    virtual int allocateStackElementsInRow0(double*** stack, int count, int levels);
    virtual int packCellState(int row, int column, std::vector<double>& buffer, int position);
    virtual int unpackCellState(int row, int column, const std::vector<double>& buffer, int position);
    virtual int packCellList(const CellList& cells, std::vector<double>& buffer, int position);
    virtual void copyRiverLinkCellsToRow0();
    virtual void copyRow0ToRiverLinkCells();
    virtual void swapInRow0();
    virtual void restoreSwappedRows();
    virtual void startReinfiltrationStep();
    // exchangeSum += exchange / sub-step count, exchange = 0 (every record).
    virtual void accumulateExchange();
    // The length of the pseudo-row (0 when none was made).
    int getPseudoRowLength() const { return row0Grids.empty() ? 0 : pseudoRowLength; }

private:
    const ProcessRegions* processRegions = nullptr;
    int pseudoRowLength = 0;  // L
    CellList pseudoRowCells;  // the real cell of each pseudo-row element
    int cellStateLength = 0;  // S
    std::vector<double**> row0Grids;                  // in the order of the cell state
    std::vector<std::pair<double***, int>> row0Stacks;  // with their level counts
    std::vector<std::vector<double>> receiveBuffers;
    std::vector<int> fillPositions;
    std::vector<std::vector<double>> sendBuffers;
    std::vector<double*> savedGridRows;
    std::vector<double**> savedStackRows;
    // The grids and stacks of one cell's state, in their order (present ones).
    std::vector<double**> cellStateGrids();
    std::vector<std::pair<double***, int>> cellStateStacks();
};
