#pragma once
// defaultini: the configuration object of one model run.
//
// The application builds it first, before any other module.  It turns the
// control file into its working copy (the name followed by ".intern"), reads
// the general sections and the model time, the model grid and the standard
// grids, the land-use, soil and irrigation tables, and derives the static
// grids the sub-models need.  That work is cut into initialisation steps run
// one call at a time through runInitStep; when the last one is done the
// application takes the whole configuration with getSettings.
//
// Files: defaultini_init.cpp (construction, the steps, settings, release),
// preprocessor.cpp, general_sections.cpp, model_time.cpp.  The operations the
// steps call for grids and tables that are not read yet stand in the
// pending_*.cpp files, one per family of sections; each does nothing, and
// the family's own source file takes its place once it is built.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/dynamic_phenology.h"
#include "config/external_coupling.h"
#include "config/general_sections.h"
#include "config/irrigation_table.h"
#include "config/land_use_table.h"
#include "config/land_use_grids.h"
#include "config/model_time.h"
#include "config/multilayer_land_use.h"
#include "config/periodic_grids.h"
#include "config/preprocessor.h"
#include "config/process_regions.h"
#include "config/region_weights.h"
#include "config/soil_table.h"
#include "config/spin_up.h"
#include "config/standard_grids.h"
#include "framework/modelobject.h"
#include "framework/zonal_statistic.h"

struct StatisticsDescriptor;

// What the application takes from the configuration once the steps are done,
// in the order it receives it.  Texts are copies; grids and tables are links
// and stay owned by the configuration, which is released after every other
// module.
struct DefaultiniSettings {
    // The working copy of the control file (ends in ".intern").
    std::string controlFileName;
    // Output interval, switches, min_to_int_end, time step, meteorological
    // variables, coordinates and the output list.
    GeneralSettings general;
    // Registry positions 3 .. registeredGridCount + 2 are this object's.
    int registeredGridCount = 0;
    // Model grid geometry and the rows of this process.
    int ncols = 0;
    int nrows = 0;
    int firstRow = 0;
    int lastRow = 0;
    double xllcorner = 0.0;
    double yllcorner = 0.0;
    double cellsize = 0.0;
    double nodata = -9999.0;
    // Zones of the zone grid: position by code, the table (records
    // 0..zoneCount), the domain columns of every row, count and largest code.
    const std::vector<int>* zonePositionByCode = nullptr;
    const std::vector<ZoneRecord>* zoneTable = nullptr;
    const RowColumnRange* rowColumnRange = nullptr;
    int zoneCount = 0;
    int largestZoneCode = 0;
    // Regression regions: the table (centres 0..count, position by code).
    const RegionTable* regionTable = nullptr;
    int regionCount = 0;
    int largestRegionCode = 0;
    // First and last date of the run.
    ModelDate start;
    ModelDate end;
    // The land-use table (element 0 the summary) and the soil table; the
    // irrigation table, none when irrigation is off; the multi-layer
    // land-use table, none without "[multilayer_landuse]".
    const std::vector<LandUseEntry>* landUseTable = nullptr;
    const SoilTable* soilTable = nullptr;
    const IrrigationTable* irrigationTable = nullptr;
    const std::vector<MultiLayerLandUseEntry>* multiLayerLandUseTable = nullptr;
    bool writeAsciiGrids = false;
    bool writeDoubleGrids = false;
    bool writeNetcdfGrids = false;
    std::string inputDirectory;   // InitialStateDirectory
    std::string outputDirectory;  // DefaultOutputDirectory
    // Domain cells per process region and the two exchange lists.
    const ProcessRegions* processRegions = nullptr;
};

class defaultini : public modelobject {
public:
    // The number of calls of runInitStep up to and including the one that
    // reports the whole control file read.
    static constexpr int initStepCount = 24;
    static constexpr int lastInitStep = 23;

    // Never throws: an int thrown while constructing comes back through
    // errorCode, any other exception as 103; 0 means success.
    defaultini(int& errorCode, Logger* logger, const std::string& controlFileName,
               std::vector<StatisticsDescriptor>* statisticsDescriptors, int statisticsDescriptorCount,
               int configurationVariant, GridRegistry* registry);
    ~defaultini() override;

    // Runs the step the counter names and returns the new counter; done
    // becomes true only on the final call (the counter then stays 23).  An
    // int thrown by a step passes up, and the counter keeps that step.
    int runInitStep(bool& done);
    int getInitStep() const { return initStep; }

    // The configuration, once the steps are done.  The copy of the working
    // file's name is handed over and dropped here.
    DefaultiniSettings getSettings();

    // Sub-step count of the soil, surface and groundwater models from
    // "[soil_surface_groundwater_substeps]" (1 without that section); a count
    // outside 1..maximumSubStepCount ends the run with 17.
    static constexpr long maximumSubStepCount = 10000;
    int readSubstepCount();
    // Largest cell value of the elevation model (step 12).
    double getMaximumElevation() const { return maximumElevation; }

    // The soil table of "[soil_table]" (step 4), entries 0..count; it stays
    // owned by this object.
    const SoilTable& getSoilTable() const { return soilTable; }
    // The irrigation table (step 5), or none when irrigation is switched off
    // or the configuration variant is below 2; owned by this object.
    const IrrigationTable* getIrrigationTable() const {
        return irrigationSwitch != 0 && configurationVariant >= 2 ? &irrigationTable : nullptr;
    }
    int getIrrigationSwitch() const { return irrigationSwitch; }
    // Logs the four ways of describing irrigation and throws 29.
    [[noreturn]] void reportIrrigationRuleError(int position);

    void releaseModule() override;

    // ---- model grid and standard grids -------------------------------------
    // Per step: the standard grids (registry positions 2 up to the first
    // variable grid, or up to the registered count) and the variable grids
    // by their write codes (standard_grid_output.cpp).
    void writeStandardGrids(int minute, int hour, int day, int month, int year);
    void writeVariableGrids(int minute, int hour, int day, int month, int year);
    // Zonal statistics of the standard grids that name a statistics file
    // (standard_grids.cpp): made once after the steps, then per step reset,
    // add and finish; flushed and released by the application.
    void createStandardGridStatistics();
    void resetStandardGridStatistics();
    void addStandardGridStatistics();
    void finishStandardGridStatistics(int minute, int hour, int day, int month, int year);
    void flushStandardGridStatistics();
    void releaseStandardGridStatistics();

    // Zone table (records 0..zoneCount), zone position by code, domain
    // columns per row, regions and process regions (steps 6, 7, 20).
    const std::vector<ZoneRecord>& getZoneTable() const { return zoneTable; }
    const std::vector<int>& getZonePositionByCode() const { return zonePositionByCode; }
    int getZoneCount() const { return zoneCount; }
    int getLargestZoneCode() const { return largestZoneCode; }
    const RowColumnRange& getRowColumnRange() const { return columnRanges; }
    const RegionTable& getRegionTable() const { return regionTable; }
    const ProcessRegions& getProcessRegions() const { return processRegions; }
    // The definition of the standard grid at a registry position (1 the zone
    // grid, 2 the elevation model, 3.. the standard grids), null for others.
    const StandardGridDefinition* getStandardGridDefinition(int position) const {
        return position >= 1 && position < static_cast<int>(standardGridDefinitions.size())
                   ? &standardGridDefinitions[static_cast<std::size_t>(position)]
                   : nullptr;
    }
    int getRegisteredGridCount() const { return registeredGridCount; }

    // ---- control-file preprocessor -----------------------------------------
    // Writes the working copy of controlFile and returns its name.
    std::string preprocessControlFile(const std::string& controlFile);
    std::string& substituteSymbols(std::string& line, int lineNumber, const ControlFileSymbolTable& symbols);

    // ---- general sections and model time -----------------------------------
    // [output_interval], [output_list], [coordinates], [meteo_data_count] and
    // [meteo_names] of the named file, which it opens and closes itself.  The
    // time step, output flags and directories go into the object's fields.
    void readGeneralSections(const std::string& file, GeneralSettings& settings);
    // [model_time] from the open control file, positional form when no time
    // step is given, key form otherwise; then the dates are normalised.
    void readModelTime();

    const GeneralSettings& getGeneralSettings() const { return general; }
    ModelDate getStartDate() const { return {startMinute, startHour, startDay, startMonth, startYear}; }
    ModelDate getEndDate() const { return {endMinute, endHour, endDay, endMonth, endYear}; }
    const std::array<int, 13>& getMonthLengths() const { return monthLength; }

    // ---- land-use tables (step 3) -------------------------------------------
    // Element 0 the summary, 1..count the land uses.
    const std::vector<LandUseEntry>& getLandUseTable() const { return landUseTable; }
    // Null when the control file has no "[multilayer_landuse]".
    const std::vector<MultiLayerLandUseEntry>* getMultiLayerLandUseTable() const {
        return multiLayerLandUseTable.empty() ? nullptr : &multiLayerLandUseTable;
    }
    // Land-use layer count (step 13) and the parameter grids of step 14.
    int getLandUseLayerCount() const { return landUseLayerCount; }
    const LandUseParameterGrids& getLandUseParameterGrids() const { return landUseParameterGrids; }

    // ---- spin-up, periodic grids and dynamic phenology -----------------------
    // "[SpinUp]" and the hydrologic response units (spin_up.cpp): the three
    // settings and the unit list (position 0 a placeholder), which the caller owns.
    void readSpinUpAndCreateHRUs(int& spinUpSwitch, int& doTemperaturePreSpinUp, int& repeatCnt,
                                 std::vector<HRUDefinition>& hruList);
    // Per step, after the meteorological input: re-reads the periodic standard
    // grids that are due and reverts the others whose time is up
    // (periodic_grids.cpp).  Returns the registered grid count + 2.
    int updatePeriodicGrids(int minute, int hour, int day, int month, int year, int stepLength);
    // Per step, after the periodic grids: the day means of the temperature
    // and, at the end of a day, the phenology and the land-use parameter
    // grids (dynamic_phenology.cpp).  stepLength is the step in minutes.
    void updateDynamicPhenology(int minute, int hour, int day, int month, int year, int stepLength);
    int getVariableGridCount() const { return variableGridCount; }
    int getFirstVariableGridPosition() const { return firstVariableGridPosition; }

    // ---- external coupling (external_coupling.cpp, external_coupling_exchange.cpp)
    // Settings of "[ExternalCoupling]".
    bool isCouplingActive() const;
    const std::string& getSemaphoreFileName() const;
    int getWaitInterval() const;  // ms
    char getCouplingInterval() const;
    int getExternalTimeStep() const;  // minutes
    const std::string& getReplySemaphoreFileName() const;
    const std::string& getReplySemaphoreContent() const;
    // One of the grids read from the other program is "GWTableExtern".
    bool readsGWTableExtern() const;
    const ExternalCouplingSettings& getCouplingSettings() const { return coupling; }
    // Once every module is built: the registry grids of the exchanged grids
    // (1003, 1004) and the statistics tables by name (1005).
    void resolveCouplingGrids(std::vector<StatisticsDescriptor>& list, int entries);
    // At a synchronisation point: reads the other program's grids, renames or
    // deletes them and deletes the semaphore file (1001, 1002).
    void exchangeExternalGrids(int year, int month, int day, int hour);
    // After a step without output: sums for the codes that sum.
    void accumulateCouplingStatistics();
    // After a step with output: the grids and statistics files for the other
    // program, with the date of the coming step.
    void writeCouplingStatistics(int hour, int day, int month, int year, bool hourChanged, bool dayChanged,
                                 bool monthChanged, bool yearChanged);

private:
    // ---- the initialisation steps (defaultini_init.cpp) --------------------
    void initStep0();   // working copy, general sections
    void initStep1();   // open the working copy, standard-grid definitions
    void initStep2();   // model time
    void initStep3();   // land-use tables
    void initStep4();   // soil table
    void initStep5();   // irrigation table, radiation-correction switch, close
    void initStep6();   // zone grid, elevation model, process regions
    void initStep7();   // zone table
    void initStep8();   // standard grids, variable grids
    void initStep9();   // relative cell area
    void initStep10();  // cell sizes
    void initStep11();  // coordinates
    void initStep12();  // maximum elevation
    void initStep13();  // land-use codes and layers
    void initStep14();  // land-use parameter grids
    void initStep15();  // irrigation codes
    void initStep16();  // soil codes
    void initStep18();  // slope and aspect
    void initStep19();  // glacier grid
    void initStep20();  // region weights
    void initStep22();  // external coupling
    void closeControlFile();

    // ---- operations of the steps that read grids and tables ----------------
    // Standard grids (standard_grids.cpp).
    void readStandardGrids();
    void readStandardGridCells();
    // Reads the grid of a standard-grid definition and registers it at its
    // position; asModelGrid reads it as the zone grid and elevation model are.
    void readStandardGridAt(int position, bool asModelGrid);
    // Whether the standard grid at position, filled with its default value,
    // is kept as that value until a module asks for the grid.
    bool keptAsUniformValue(int position) const;
    // Whether the standard grid at position is static: nothing of this
    // object writes, sums, tabulates, re-reads or reverts it.
    bool isStaticStandardGrid(int position) const;
    // Once the configuration's own steps are done: every static standard
    // grid that holds few distinct values is kept as their codes and made
    // again, to the bit, when a module looks it up.
    void keepStandardGridsCoded();
    // findGrid for a step of this object that reads or writes the grid
    // while the run is set up and keeps no link to it: the lookup is not
    // counted, so that the grid can still be kept as codes.
    int findGridForSetUp(std::string_view gridName, bool includeWithoutGrid);
    template <typename F>
    void forEachStandardGridStatistics(F&& f);
    // Model grid and derived static grids (model_grid_steps.cpp).
    // A grid of the model geometry owned by this object; lastColumn -1 means ncols.
    double** makeOwnedGrid(int lastColumn = -1);
    // The first free registry position; none: message + 1000 + ")", 12.
    int takeFreeEntry(const char* message);
    // Registers a grid made here (write code 0) at position, or at the first
    // free one when position is taken, and counts it.
    int registerMadeGrid(int position, const std::string& fileName, double** grid, const char* gridName);
    // Writes a grid made here once under its registered file name.
    void writeInternalGrid(int position);
    void rankRegions(int position);
    // With one region: the region grid made here (position > 0) and the
    // first weight grid hold one value in the domain and are kept as that.
    void keepSingleRegionAsValues(int regionPosition, int weightPosition);
    // Keeps the grid made here at position as value, made again on lookup
    // from cell(r, c), when every cell equals cell(r, c) and every cell whose
    // zone is not nodata holds value (to the bit); the grid goes.
    bool keepAsUniformWhenSame(int position, double value, std::function<double(int, int)> cell);
    // The same without a uniform value (value empty): the grid is made again
    // on lookup from cell when every cell equals cell(r, c).
    bool keepMadeOnLookupWhenSame(int position, std::function<double(int, int)> cell,
                                  std::optional<double> value = std::nullopt);
    void computeRegionWeights(RegionWeightGrids& grids);
    void readRadiationCorrectionSwitch();
    void readZoneGridHeader();
    void readZoneAndElevationGrids();
    void buildMPIRegions();
    void rankZones();
    void makeCellSizeGrids();
    void makeCoordinateGrids();
    double findGridMaximum(int position);
    void check_SOIL_Codes(int position);
    void make_Slope_and_Aspect();
    void check_ice_firn_grid();
    void MakeRegionWeightGrids();
    // Land use (pending_land_use.cpp).
    void readMultiLayerLandUseTable(int variant);
    void readLandUseTable(int variant);
    bool hasMultiLayerLandUseTable() const;
    int multiLayerLayerCount() const;
    void replaceLandUseCodes(int position);
    void buildLandUseLayerGrids();
    void generateMultiLayerParameterGrids(int layerCount);
    // The vegetation-period grids of a layer that were left to be made on
    // demand, made and filled for the start date (land_use_grids.cpp); the
    // entry asking for them is left to the registry's lookup.
    void makeVegetationPeriodGrids(int layer, int askingPosition);
    // At the first step, once every module has registered its grids: the
    // vegetation-period grids that an output's vegetation-period sums or
    // means need are made (land_use_grids.cpp).
    void makeNeededVegetationPeriodGrids();
    // Soil and irrigation (soil_table.cpp, irrigation_table.cpp).
    void readSoilTable(int variant);
    void readIrrigationTable(int variant);
    void check_irrig_Codes(int position);
    // Variable grids (variable_grids.cpp).
    void readVariableGrids();
    // After a periodic re-read or revert of the grid at position: land-use,
    // soil and irrigation codes become table positions again, the land-use
    // layer grids follow and the parameter grids are refilled for the date
    // (periodic_grids.cpp).
    void restoreTablePositions(int position, int day, int month, int year);
    void refillLandUseLayerGrids();
    // The land-use parameter grids of every layer for the date; with
    // vegetationPeriods the vegetation-period grids too (dynamic_phenology.cpp).
    // The land-use parameter grids from the day curves of the given date;
    // with forFollowingDay (the call at the end of a day) the curves of the
    // day that follows, the vegetation periods of the given date.
    void refreshLandUseParameterGrids(int day, int month, int year, bool vegetationPeriods,
                                      bool forFollowingDay = false);
    // External coupling (external_coupling.cpp).
    void GetCouplingParameters();
    template <typename F>
    void forEachCouplingCell(const CouplingGridToWrite& g, F&& f);
    void addIntoCouplingSum(CouplingGridToWrite& g);

    // ---- fields -------------------------------------------------------------
    // Registry links (not owned): the zone grid (position 1) and the
    // elevation model (position 2).
    double** zoneGrid = nullptr;
    double** elevationModel = nullptr;
    // The land-use table and the multi-layer table (empty without its section).
    std::vector<LandUseEntry> landUseTable;
    std::vector<MultiLayerLandUseEntry> multiLayerLandUseTable;
    // Land-use grid of every layer: entry 0 the land-use grid, 1..n the layers.
    std::vector<double**> landUseLayerGrids;
    double maximumElevation = 0.0;
    // The application's statistics tables (not owned) and their number.
    std::vector<StatisticsDescriptor>* statisticsDescriptors = nullptr;
    int statisticsDescriptorCount = 0;
    // Registry positions after position 2 that this object fills.
    int registeredGridCount = 0;
    int irrigationSwitch = 0;
    SoilTable soilTable;
    IrrigationTable irrigationTable;
    int landUseLayerCount = 0;
    LandUseParameterGrids landUseParameterGrids;
    bool vegetationPeriodGridsDecided = false;
    GeneralSettings general;
    // Always 2; handed to the table readers.
    int configurationVariant = 2;
    // The working copy's name from step 0 until getSettings hands it over.
    std::string controlFileNameCopy;
    int initStep = 0;
    int subStepCount = 1;
    // Whether step 13 found a land-use grid.
    bool landUseGridFound = false;

    // ---- model grid ----------------------------------------------------------
    // Standard-grid definitions by registry position (0 unused).
    std::vector<StandardGridDefinition> standardGridDefinitions;
    // The grids this object reads or makes; the registry links them.
    std::vector<OwnedGrid> ownedGrids;
    std::vector<ZoneRecord> zoneTable;
    std::vector<int> zonePositionByCode;
    int zoneCount = 0;
    int largestZoneCode = 0;
    RowColumnRange columnRanges;
    ProcessRegions processRegions;
    RegionTable regionTable;
    // "[region_transition_distance]", in the units of the cell size.
    double transitionDistance = 0.0;
    // Variable grids: their count and the registry position of the first.
    int variableGridCount = 0;
    int firstVariableGridPosition = 0;
    // Read code of every variable grid (element j for grid j, element 0 unused).
    std::vector<int> variableReadCodes;
    PeriodicGridState periodicGrids;
    DynamicPhenologyState phenologyState;
    // Registry positions of the grids "HydrologicResponseUnits" and
    // "MasterHydrologicResponseUnits" (0 while there are none).
    int hruGridPosition = 0;
    int masterHruGridPosition = 0;
    // "[ExternalCoupling]" and the state of the exchange.
    ExternalCouplingSettings coupling;
};
