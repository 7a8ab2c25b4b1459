#pragma once
// schneemodellklasse: snow accumulation and melt, lateral redistribution and
// permafrost thaw ("[snow_model]").
//
// Per step the precipitation of every cell is split into snow and rain, both
// are stored as solid and liquid water, the temperature-index methods melt
// the pack and the water it cannot hold leaves it as "snowcover_outflow".
// The energy-balance methods (5, 6, 7, 11) melt, sublimate and refreeze by
// the energy balance of the snow surface and keep the pack and surface
// temperatures; with the layered snow of the soil model every change of the
// solid storage also reaches the layer stacks.  At the end of the step snow
// slides downhill (methods with slides), the stacks follow the bulk storage,
// the statistics rows are finished and the grids written by their write
// codes.  With a glacier grid ("ice_firn" or "GlacierizedCells") the cells
// with a glacier share melt snow, firn and ice on their glacier part, and the
// melt of each subbasin drains through three linear storages whose contents
// the storage content file carries from run to run.

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/soil_table.h"
#include "framework/runoff_arrays.h"
#include "config/process_regions.h"
#include "framework/teilmodellklasse.h"
#include "snow/glacier_geometry.h"
#include "snow/snow_dump.h"
#include "snow/snow_layers.h"
#include "snow/snow_physics.h"
#include "snow/snow_tracers.h"

class schneemodellklasse : public teilmodellklasse {
public:
    // Module name "snow_model"; the section is required.  Errors are thrown
    // as int codes.
    explicit schneemodellklasse(const SubModelSettings& settings);

    // One call of the kernel on the storages S and L of cell (row, col):
    // the split, the accumulation with the step fraction w and the melt
    // potential (returned).  precipitation is the step's precipitation of
    // the cell as it stood before the snow step.  The energy-balance methods
    // take the cell's inputs and temperatures and add the call's loss to the
    // cell's snow evaporation.
    virtual double computeCellSnow(int row, int col, double T, double w, double precipitation, double& snowFraction,
                                   double& S, double& L, double extraSolid, double& depositionGain);
    virtual void computeStep(int minute, int hour, int day, int month, int year);
    virtual void finishStep(int minute, int hour, int day, int month, int year);
    virtual void flushStatistics();
    // Wiring during initialisation.
    virtual void setRadiationCorrectionGrid(double** grid);
    virtual double** getSolidSnowStorageGrid() const;
    virtual void setTotalRunoffArray(RunoffArray* totalRunoff);
    virtual double seasonalMeltFactor(int day, int month);
    virtual double saturationVapourPressureIce(double T);
    virtual void initLakes(std::string_view section);
    virtual void readStorageContent(const std::string& fileName, int readCode);
    // Appends (append true) or writes the "[snow_model]" section of the
    // storage content file kept by readStorageContent; nothing without one.
    virtual void writeStorageContent(bool append);
    // Logs the mismatch of a stored value and throws 71.
    [[noreturn]] void reportStorageMismatch(const std::string& label, double controlValue, double storedValue);
    // Reads one number of the open storage content file and compares it with
    // the expected value (relative 1e-5 of the read value).
    void readAndCheckStorageValue(double expected, const std::string& label);
    virtual double seasonalIceRadiationCoefficient(int day, int month);
    virtual double seasonalSnowRadiationCoefficient(int day, int month);
    virtual int getMethod() const;
    virtual void linkInputGrids(bool interceptionFirst);
    virtual void setHeatTransferActive(bool active);
    virtual bool isHeatTransferActive() const;
    virtual void linkLayeredSnowStacks(bool layeredSnow, const SoilTypeEntry* snowTypes, double freshSnowOffset);
    virtual bool isLayeredSnowActive() const;
    // Adds (mass > 0) or removes weight * mass of solid water in the layered
    // stacks of cell (row, col); nothing with skip.  temperature: of the
    // added snow before the fresh-snow offset, degrees Celsius.
    virtual void changeLayeredSnowMass(int row, int col, double weight, double mass, bool skip, double temperature);
    virtual void setDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump, int maxDumpFiles);
    // The check of cell (row, col) at the end of its step, with dump mode on
    // and layered snow: a stack with solid water above a layer without any,
    // or liquid water in a layer without solid water, is counted and dumped
    // into "MPI_..._dump_row_<row>_col_<col>_<date>.dmp" in the working
    // directory.  Returns 199 when the run is to end after the cell loop
    // (close after dump), else 0; never throws.
    int SnowDumpCheck(int row, int col, double T);
    void initTracerStorage(int& status, const std::vector<TracerStorageSettings>& tracers,
                           StatisticsDescriptorList& descriptors, int descriptorCount) override;
    virtual void releaseTracers();
    void releaseModule() override;

    // Width of the rain-snow transition and the threshold temperature.
    double transzone = 0.0;
    double T0R = 0.0;

    // What the section configured (for the wiring and its tests).
    double getT0() const { return T0; }
    double getCWH() const { return CWH; }
    const snow::MonthlyTable& getMonthlyDDF() const { return monthlyDDF; }
    const snow::MonthlyTable& getMonthlyWindConst() const { return monthlyWindConst; }
    const snow::MonthlyTable& getMonthlyWindSlope() const { return monthlyWindSlope; }
    double getEnBalScaling() const { return EnBalScaling; }
    double getMaxDepositionSlope() const { return maxDepositionSlope; }
    double getSlideMassFrac() const { return slideMassFrac; }
    bool hasPermafrost() const { return snowFreeDays != nullptr; }
    // Evaluations of the surface balance in the cold steps since the start.
    long long getSurfaceResidualCount() const;
    // The glacier part: 0 without glacier grid.
    int getGlacierMethod() const { return glacierMethod; }
    int getGMBEvalMonth() const { return GMBEvalMonth; }
    int getGMBEvalDay() const { return GMBEvalDay; }
    double getMaxSnowPackToCreateGlacier() const { return maxSnowPackToCreateGlacier; }
    double getRelSizeNewGlacier() const { return relSizeNewGlacier; }
    // Per subbasin 1..n: the glacier share records and the storage contents.
    struct SubbasinGlacierShare {
        unsigned char glacierPresent = 0;
        double glacierizedSum = 0.0;
        double unglacierizedSum = 0.0;
    };
    const std::vector<SubbasinGlacierShare>& getSubbasinGlacierShares() const { return subbasinGlacierShares; }
    const std::vector<double>& getQiceEls() const { return Qice_els; }
    const std::vector<double>& getQfirnEls() const { return Qfirn_els; }
    const std::vector<double>& getQsnowEls() const { return Qsnow_els; }
    const GlacierList& getGlacierList() const { return glacierList; }

private:
    // Configuration (schneemodellklasse_config.cpp).
    void readSection();
    void readMonthlyRow(snow::MonthlyTable& table, int row, const char* setting);
    void readBounded(double& value, const char* label, const char* key, int bound);
    void readSnowOutput(const std::string& what, std::string& file, int& writeCode, std::string& statistics,
                        int& statisticsCode);
    void readEnergyBalanceRows();
    void linkConstructionGrids();
    void makeTables();
    void makeGrids();
    void makePermafrost();
    int nextEntry() const;
    double** makeGrid(OwnedGrid& owned, int& index, const std::string& gridName, const std::string& fileName,
                      int writeCode, bool read);
    // A stored amount grid read from its file: every domain cell at least 0
    // (a value within rounding of 0 is 0), else 22 naming the file, the cell
    // and the value.
    void refuseNegativeStored(double** grid, const std::string& fileName, const std::string& gridName);
    std::unique_ptr<zonalstatistic> makeTable(const std::string& fileName, int code, int precision,
                                              const std::string& description, bool zeroWeights = false);
    void releaseOutputs();

    // Glaciers (schneemodellklasse_glacier.cpp, glacier_storage.cpp).
    void readGlacierSection();
    long readGlacierNumbers(int count, const std::string& failure, double* a, double* b, int* i, int* j);
    void checkDynamicGlacierNumbers(long firnLine, long dateLine, long areaLine);
    // Every cell of the glacier grid (nodata aside) holds a finite number;
    // NaN or infinity is the range message naming the grid's file and the
    // cell, int 80.  The share of a cell is its value held to [0, 1]: the
    // dynamic methods' shares are held so in the grid, while the static
    // methods keep the value, whose 2 marks a firn cell.
    void checkGlacierGridValues(const std::string& gridName, bool holdShares);
    void checkDynamicGlacierGrids();
    void makeGlacierTables();
    void makeGlacierShares();
    void makeGlacierGrids();
    void makeFirnStack(bool read);
    void beginGlacierStep(int day, int month);
    snow::CellStepResult computeGlacierCell(int r, int c, double g, double T, snow::CellSnowState& state,
                                            snow::LayerSink* layers, snow::EnergyCell* energy);
    void addGlacierStatistics(int r, int c, int zone);
    void glacierRunoff();
    std::vector<std::unique_ptr<zonalstatistic>*> glacierTables();
    // The yearly turn on the evaluation date (schneemodellklasse_glacier_year.cpp).
    bool isGlacierEvaluationStep(int minute, int hour, int day, int month) const;
    void moveExcessToGlacier(int r, int c, double g, double excess);
    void turnFirnColumn(int r, int c, bool restart);
    void glacierYear();
    // The glacier records from the glacier codes and their starting geometry.
    void buildGlacierList();
    // The yearly change of the glacier geometry (schneemodellklasse_glacier_geometry.cpp).
    bool isGlacierZoneCell(int r, int c) const;
    bool isNeighbourInZone(int r, int c, int k) const;
    bool isGlacierEdge(int r, int c, double code) const;
    struct ScanBox {
        int firstRow, lastRow, firstColumn, lastColumn;
    };
    ScanBox scanBoxOf(int code);
    GlacierRecord* glacierOfCode(double code);
    GlacierRecord newGlacierRecord(int code, int subbasin) const;
    void recountGlaciers(int code, bool widen);
    void registerCandidate(GlacierRecord& g, int r, int c);
    void collectShrinkCandidates(int code);
    void collectGrowthCandidates(GlacierRecord& g);
    int setChangeableFlags(GlacierRecord& g, double change, std::vector<int>& perBand);
    double placeOnBand(ElevationBand& band, double F);
    void updateGlacierGeometry();
    void distributeLostBalance();

    // The step (schneemodellklasse_step.cpp).
    void computeCell(int r, int c, int julianDay);
    double landUseAlbedo(int r, int c, int julianDay) const;
    void copyFromUnit(int r, int c);
    bool isComputedCell(int r, int c) const;
    ProcessRegionReader regionReader;  // this process's cells
    int zoneOf(int r, int c) const;
    ColumnRange columnsOf(int r) const;
    void slides();
    void addStatistics();
    // Tracers in the pack (schneemodellklasse_tracers.cpp); none once their
    // storage is released.
    int heldTracers() const { return tracerStorage.empty() ? 0 : static_cast<int>(tracerStorage.size()) - 1; }
    void linkInterceptionTracers();
    void tracersIn(int r, int c, double stored, double P, double unload);
    void tracersOut(int r, int c, double outflow, double S, double L);
    snow::TracerKind tracerKind(int n) const;
    // The tracers of the snow on the glacier part of a cell (per unit of
    // glacier area), with glaciers and tracers.
    void makeGlacierSnowTracers(const std::vector<TracerStorageSettings>& tracers);
    void glacierTracersIn(int r, int c, double stored, double P);
    void glacierTracersOut(int r, int c, double outflow, double Sg, double Lg);
    void addGlacierTracerLoads(int r, int c, int zone, double g, double phi, double snowMelt);
    void glacierTracerRunoff(std::size_t k, double R, double dt, double water);
    // The share of the pack's snow (part without glacier) that goes into
    // the glacier at the yearly turn takes that share of its tracer mass.
    void tracersIntoGlacier(int r, int c, double share);
    void addTracerStatistics(int r, int c, int zone, double S, double L);

    // The energy balance and the layered snow (schneemodellklasse_energy.cpp).
    void makeEnergyBalanceGrids(bool read);
    void linkEnergyBalanceInputs();
    void linkLayerStacks();
    snow::EnergyParameters energyParameters() const;
    void beginEnergyStep();
    void prepareEnergyCell(int r, int c, snow::EnergyCell& cell, bool stepStart);
    void storeEnergyCell(int r, int c, const snow::EnergyCell& cell);
    void startLayeredCell(int r, int c, double T);
    void resynchroniseLayers();
    void addEnergyStatistics();
    snow::SnowLayerColumn layerColumn(int r, int c) const;
    // The stacks of one cell as the kernel's sink of solid mass changes.
    struct CellLayers final : snow::LayerSink {
        CellLayers(schneemodellklasse& m, int r, int c) : module(m), row(r), col(c) {}
        void change(double weight, double mass, double temperature) override {
            module.changeLayeredSnowMass(row, col, weight, mass, false, temperature);
        }
        void melted(double amount) override { module.layerLiquid[row][col][0] += amount; }
        schneemodellklasse& module;
        int row;
        int col;
    };

    int method = 0;
    // The method as the control file writes it ("15", "15.0").
    std::string methodText;
    double T0 = 0.0;
    double CWH = 0.0;
    double CRFR = 0.0;
    snow::MonthlyTable monthlyDDF{};
    snow::MonthlyTable monthlyWindConst{};
    snow::MonthlyTable monthlyWindSlope{};
    double z0 = 0.0;
    double RMFMIN = 0.0;
    double RMFMAX = 0.0;
    double ALBsnow_min = 0.0;
    double ALBsnow_max = 0.0;
    int storageGridsReadCode = 0;
    double maxDepositionSlope = 55.0;
    double maxDepositionFactor = 1.0;
    double minSlideSlope = 30.0;
    double slideMassFrac = 0.01;
    double LWINcorr = 1.0;
    double LWOUTcorr = 1.0;
    double EnBalScaling = 1.0;
    bool fullGridRows = false;

    // Grid files, write codes, statistics files and codes by key row.
    std::string rainFile, snowFile, daysFile, ageFile, outflowFile, meltFile, solidFile, liquidFile, totalFile,
        snowTempFile, surfTempFile, inputMassFile, mobileMassFile, depositionFile;
    int rainCode = 0, snowCode = 0, daysCode = 0, ageCode = 0, outflowCode = 0, meltCode = 0, solidCode = 0,
        liquidCode = 0, totalCode = 0, snowTempCode = 0, surfTempCode = 0, inputMassCode = 0, mobileMassCode = 0,
        depositionCode = 0;
    std::string rainStat, snowStat, daysStat, ageStat, albedoStat, outflowStat, meltStat, storageStat, snowTempStat,
        surfTempStat, inputMassStat, mobileMassStat, depositionStat;
    int rainStatCode = 0, snowStatCode = 0, daysStatCode = 0, ageStatCode = 0, albedoStatCode = 0,
        outflowStatCode = 0, meltStatCode = 0, storageStatCode = 0, snowTempStatCode = 0, surfTempStatCode = 0,
        inputMassStatCode = 0, mobileMassStatCode = 0, depositionStatCode = 0;

    // Zones of the statistics.
    double** zoneGrid = nullptr;
    ZoneRanking zones;
    int layerCount = 1;

    // Inputs (pointers into the registry; never freed here).
    double** elevation = nullptr;
    double** albedo = nullptr;
    double** snowEvaporation = nullptr;
    std::vector<RegisteredGridReader> landUse;  // 1..layerCount
    double** vapourPressure = nullptr;
    double** temperatureNight = nullptr;
    double** slideFraction[4] = {nullptr, nullptr, nullptr, nullptr};
    double** slopeAngle = nullptr;
    double** depositionIndex = nullptr;
    double** precipitation = nullptr;
    double** canopyUnloadSolid = nullptr;
    double** canopyRadiation = nullptr;
    double** windSpeed = nullptr;
    double** temperature = nullptr;
    double** radiationCorrection = nullptr;
    double** hruGrid = nullptr;
    double** masterHruGrid = nullptr;
    double** lakeCodes = nullptr;
    double** ponding = nullptr;
    std::vector<double**> tracerInput;  // 1..tracer count
    // Concentration of the snow the crowns let fall (canopy snow), 1..count.
    std::vector<double**> unloadTracer;

    // The module's grids: owned when it created them, else linked.
    struct SnowGrid {
        OwnedGrid owned;
        double** grid = nullptr;
        int index = 0;  // registry entry; the module releases it only when it owns the grid
    };
    std::vector<SnowGrid*> glacierGrids();
    // A grid of the step's values (0 in valid cells at the start); see the definition.
    void makeStepOutput(SnowGrid& g, const std::string& gridName, const std::string& fileName, int writeCode,
                        const zonalstatistic* table);
    // Energy balance: pack and surface temperature, the balance, and the inputs.
    SnowGrid snowTemp, surfTemp, energyBalance;
    double** cloudiness = nullptr;
    double** surfaceTemperature = nullptr;
    double** airHumidity = nullptr;
    double** radiation = nullptr;
    std::vector<long long> rowResiduals;
    std::unique_ptr<zonalstatistic> snowTempTable, surfTempTable;
    // Layered snow stacks of the soil model (linked, never freed here).
    double*** layerSolid = nullptr;
    double*** layerLiquid = nullptr;
    double*** layerThickness = nullptr;
    double*** layerDensity = nullptr;
    double*** layerTemperature = nullptr;
    double** upperIndexSnow = nullptr;
    SnowGrid solid, liquid, total, daysSnow, snowAge, maxDepositionGrid, elevOrderRow, elevOrderCol, inputMass,
        mobileMass, deposition, snowFractionGrid, rainFractionGrid, outflow, meltOutflow;
    std::vector<std::pair<int, int>> elevationOrder;

    // Permafrost.
    SnowGrid snowFreeDaysGrid, snowCoverDaysGrid;
    double** snowFreeDays = nullptr;
    double** snowCoverDays = nullptr;
    double** thawCoefficient = nullptr;
    double** thawDepth = nullptr;
    double** rootDepth = nullptr;
    int permafrostMethod = 0;
    double Min_Snow_Age_Refreeze = 0.0;
    double Max_SWE_SnowFree = 0.0;
    std::string thawStat;
    int thawStatCode = 0;
    double reducedKsat = 0.0;

    // Statistics.
    std::vector<std::vector<ZoneRecord>> tableZones;
    std::unique_ptr<zonalstatistic> outflowTable, meltTable, storageTable, daysTable, ageTable, snowTable, rainTable,
        albedoTable, inputMassTable, mobileMassTable, depositionTable, thawTable;
    StatisticsDescriptorList* descriptors = nullptr;
    int descriptorCount = 0;
    StatisticsDescriptorList ownDescriptors;
    bool outputsMade = false;

    // Values of the step.
    snow::KernelParameters kernel;

    // Wiring.
    bool interceptionFirst = false;
    int lakeSwitch = 0;
    bool heatTransferActive = false;
    bool layeredSnowActive = false;
    const SoilTypeEntry* layeredSnowTypes = nullptr;
    double dTOffsetFreshSnow = 0.0;
    struct DumpOptions {
        bool dumpMode = false;
        bool closeAfterDump = false;
        bool repairAfterDump = false;
        int maxDumpFiles = 0;
    } dumpOptions;
    RunoffArray* Qg = nullptr;

    // Levels 0..layeredLevels of the layered snow stacks.
    int layeredLevels = 0;
    // Detections of broken stacks over the whole run.
    std::unique_ptr<SnowDumpCounter> dumpCounter;
    // Date of the step for the dump files.
    int stepMinute = 0, stepHour = 0, stepDay = 0, stepMonth = 0, stepYear = 0;
    // Set by a close-after-dump request: the cell loop takes no further rows.
    std::atomic<bool> stopCellLoop{false};

    // Glacier settings of "[ice_firn]".
    int glacierMethod = 0;
    double DDFice = 0.0, DDFfirn = 0.0, DDFsnow = 0.0, MF = 0.0;
    double Aice_min = 0.0, Aice_max = 0.0, Asnow_min = 0.0, Asnow_max = 0.0;
    double kice_els = 0.0, kfirn_els = 0.0, ksnow_els = 0.0;
    std::vector<double> Qice_els, Qfirn_els, Qsnow_els;           // 1..n
    std::vector<double> QiceInput, QfirnInput, QsnowInput;        // 1..n, inflows of the step
    // Per tracer 1..count: the tracer of the snow on the glacier part
    // ("concstor_tracer_<i>_glacier_snow", read back with the glacier's
    // snow), the concentration of that snow's melt, and per subbasin 1..n
    // the tracer loads (mm times concentration over the glacier area) that
    // the snow melt brings into the firn and snow runoff storages in the
    // step and that those storages hold.  Ice and firn melt carry no tracer.
    struct GlacierSnowTracer {
        OwnedGrid stored;
        OwnedGrid melt;  // "concflux_tracer_<i>_glacier_snow"
        int index = 0;
        int meltIndex = 0;
        std::vector<double> firnInput, snowInput, firnLoad, snowLoad;
    };
    std::vector<GlacierSnowTracer> glacierSnowTracers;
    int glacierGridsReadCode = 0;
    int firn_levels = 0;
    double firn_base = 0.0;
    double deltafirnper100m = 0.0;
    int GMBEvalMonth = 0, GMBEvalDay = 0;
    double VAscaling = 0.0, VAexponent = 0.0;
    int numElevBands = 0, extraWeightFactorBand0 = 0;
    double debrisScaling = 1.0;
    double maxSnowPackToCreateGlacier = 1000.0;
    double relSizeNewGlacier = 0.25;
    std::string firnMeltFile, iceMeltFile, firnStackFile, massBalanceFile, oldMassBalanceFile, solidOnGlacierFile,
        liquidOnGlacierFile, totalOnGlacierFile, snowMeltOnGlacierFile, surfTempOnGlacierFile,
        snowTempOnGlacierFile, snowEvapOnGlacierFile;
    int firnMeltCode = 0, iceMeltCode = 0, firnStackCode = 0, massBalanceCode = 0, oldMassBalanceCode = 0,
        solidOnGlacierCode = 0, liquidOnGlacierCode = 0, totalOnGlacierCode = 0, snowMeltOnGlacierCode = 0,
        surfTempOnGlacierCode = 0, snowTempOnGlacierCode = 0, snowEvapOnGlacierCode = 0;
    std::string firnAreaStat, iceAreaStat, glacierTotalStat, snowOnIceStat, firnStat, massBalanceStat,
        massBalanceGlacierStat, snowWithoutGlacierStat;
    int firnAreaStatCode = 0, iceAreaStatCode = 0, glacierTotalStatCode = 0, snowOnIceStatCode = 0,
        firnStatCode = 0, massBalanceStatCode = 0, massBalanceGlacierStatCode = 0, snowWithoutGlacierStatCode = 0;
    // Glacier grids: linked inputs, then the module's own.
    double** glacierGrid = nullptr;
    double** glacierCodes = nullptr;
    double** debris = nullptr;
    double** glacierRadiation = nullptr;
    SnowGrid meltFirn, meltIce, firnTotal, massBalance, oldMassBalance, solidOnGlacier, liquidOnGlacier,
        totalOnGlacier, surfTempOnGlacier, snowTempOnGlacier, energyOnGlacier, glacierOld, codesOld,
        snowMeltOnGlacier, snowEvapOnGlacier;
    OwnedStack firnStack;
    GlacierList glacierList;
    std::vector<SubbasinGlacierShare> subbasinGlacierShares;  // 0..n
    std::unique_ptr<zonalstatistic> firnAreaTable, iceAreaTable, snowOnIceTable, glacierTotalTable,
        snowWithoutGlacierTable, firnTable, massBalanceTable, massBalanceGlacierTable;
    // Position of the firn-area table's zone records in tableZones.
    std::size_t glacierTableSlot = 0;
    // Seasonal radiation coefficients of the step.
    double Asnow = 0.0, Aice = 0.0;
    // The storage content file kept for the end of the run.
    std::string storageContentFileName;
    std::ifstream storageFile;
};
