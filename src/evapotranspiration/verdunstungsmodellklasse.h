#pragma once
// verdunstungsmodellklasse: potential and real evapotranspiration per
// vegetation layer ("[evapotranspiration]").  Layer 1 is the top layer,
// layer n the lowest; index 0 of every per-layer array is the cell total.
//
// Per step: the potential values and the radiation balance, the snow
// evaporation taken out of them, and the real evapotranspiration formed
// around the soil model's sub-steps, which fills the real grids.

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "evapotranspiration/evapotranspiration_physics.h"
#include "config/process_regions.h"
#include "framework/teilmodellklasse.h"

class verdunstungsmodellklasse : public teilmodellklasse {
public:
    // Module name "evapotranspiration"; the section is required.  Errors are
    // thrown as int codes.
    explicit verdunstungsmodellklasse(const SubModelSettings& settings);

    virtual void computePotentialEvapotranspiration(int minute, int hour, int day, int month, int year);
    virtual void computeSnowEvaporation(int minute, int hour, int day, int month, int year);
    virtual void beginRealEvapotranspiration(int minute, int hour, int day, int month, int year);
    virtual void computeSubStep(int minute, int hour, int day, int month, int year);
    virtual void finishRealEvapotranspiration(int minute, int hour, int day, int month, int year);
    // Wiring during initialisation.
    virtual void setRadiationCorrectionGrid(double** grid);
    virtual void setSolidSnowStorageGrid(double** grid);
    virtual void setSnowMethod(int method);
    virtual void initLakes(std::string_view section);
    virtual void flushStatistics();
    // The stored sunshine bookkeeping (verdunstungsmodellklasse_state.cpp):
    // read at the start with the soil model's storage content file and read
    // code; at the end of the run finishRun appends it to that file, after
    // the surface routing's section and before the snow model's.
    void readStorageContent(const std::string& fileName, int readCode);
    // Writes the section (only once a file name was kept); errors 26, 18, 27.
    void writeStorageContent();
    // The end of the run of an active, initialised module: the section.
    void finishRun();
    void releaseModule() override;

    // x^2 + a x + b = 0; see evapotranspiration::solveQuadratic.
    int solveQuadratic(double a, double b, double& x1, double& x2) const;
    double saturationVapourPressure(double temperature) const;
    // Penman-Monteith for layer (1..n) of cell (row, col) and the part b of
    // the step (day: isDay 1 with the day temperature, night: 0); results in
    // mm.  ra and the remaining radiation carry from layer to layer and from
    // the night to the day call of a cell; returns the transpiration.
    double computePenmanMonteith(int layer, int row, int col, double temperature, double b, int isDay,
                                 double& soilEvaporation, double& interceptionEvaporation, double& ra,
                                 double& remainingNight, double& remainingDay, double s, double sw,
                                 double cumulativeLai);

    // What the section configured (for the wiring and its tests).
    int getMethod() const { return method; }
    int getLayerCount() const { return layerCount; }
    double getSunshineThreshold() const { return x0; }
    double getHamonCorrectionOpenWater() const { return hamonCorrectionOpenWater; }
    // File names of the per-layer outputs of layer l (0..n).
    const std::string& getTranspirationFileName(int layer) const { return etpFile[layer]; }
    const std::string& getRealTranspirationFileName(int layer) const { return etrFile[layer]; }
    const std::string& getInterceptionFileName(int layer) const { return eipFile[layer]; }
    const std::string& getTranspirationStatisticsFileName(int layer) const { return etpStatFile[layer]; }
    const std::string& getCloudinessStatisticsName() const { return cloudinessStatFile; }
    int getCloudinessStatisticsCode() const { return cloudinessStatCode; }

    // "_Layer_" + layer before the last "." of name (at the end of a name
    // without "."); layer 0 keeps the name as it stands.
    static std::string layerFileName(const std::string& name, int layer);

private:
    enum Method { penmanMonteith = 1, hamon = 2, wendling = 3, haude = 4 };

    // Configuration (verdunstungsmodellklasse_config.cpp).
    void readSection();
    void readMonthlyNumbers(evapotranspiration::MonthlyTable& table, const char* what, std::string_view key);
    void readNumbers(double* values, int count, std::string_view what, std::string_view key,
                     const ValueRange& range);
    void checkCoefficients();
    void findOptionalInputs();
    void linkRequiredGrids();

    // Grids and tables (verdunstungsmodellklasse_output.cpp).
    void registerGrids();
    // onLookup: the grid is made only when a module looks it up while the
    // run is set up; until then grid stays empty and the step skips it.
    int registerOwn(OwnedGrid& grid, const std::string& fileName, const std::string& gridName, int writeCode,
                    const char* fullMessage, const char* afterIndex, bool onLookup = false);
    // A result of the step written by no code, summed by no table and not
    // yet registered by another module: made only when asked for.
    bool onlyWhenAskedFor(const std::string& gridName, int writeCode, const zonalstatistic& table) const;
    std::unique_ptr<zonalstatistic> makeTable(const std::string& fileName, int code, int precision,
                                              const std::string& description, const std::string& moduleName);
    void releaseOutputs();
    int zoneOf(int r, int c) const;
    ColumnRange columnsOf(int r) const;
    bool isComputedCell(int r, int c) const;
    ProcessRegionReader regionReader;  // this process's cells
    bool isResponseUnitCopy(int r, int c) const;
    void copyFromUnit(int r, int c, double** grid) const;

    // The step (verdunstungsmodellklasse_step.cpp).
    void prepareRadiation(int hour, int day, int month);
    void keepSunshineBookkeeping();
    // The radiation of the step and the cloudiness of a computed cell.
    struct CellRadiation {
        bool computed = false;
        double radiation = 0.0;
        double cloudiness = 0.0;
    };
    CellRadiation computeCell(int r, int c, int day, int month);
    void computePenmanMonteithCell(int r, int c, double u, double s, double sw);
    bool isOpenWater(int r, int c) const;
    bool lakeHasPonding(int r, int c, double above) const;
    // The snow evaporation table row and grid of the step.
    void writeSnowEvaporation(int minute, int hour, int day, int month, int year);
    void addPotentialStatistics();
    void linkGlacierSnow();

    int method = 0;
    int layerCount = 1;
    evapotranspiration::MonthlyTable pec{};
    evapotranspiration::MonthlyTable fh{};
    double fk = 0.0;
    // Outputs: grid file names and write codes, statistics files and codes.
    std::string etpGrid, etrGrid, eipGrid, evaporationGrid, realEvaporationGrid, snowEvaporationGrid;
    int etpWriteCode = 0, etrWriteCode = 0, eipWriteCode = 0, evaporationWriteCode = 0,
        realEvaporationWriteCode = 0, snowEvaporationWriteCode = 0;
    std::string etpStat, etrStat, eipStat, evaporationStat, realEvaporationStat, snowEvaporationStat,
        radiationStat;
    int etpStatCode = 0, etrStatCode = 0, eipStatCode = 0, evaporationStatCode = 0, realEvaporationStatCode = 0,
        snowEvaporationStatCode = 0, radiationStatCode = 0;
    std::string cloudinessStatFile = "cloudiness";
    int cloudinessStatCode = 0;
    // Per-layer file names, 0..n.
    std::vector<std::string> etpFile, etrFile, eipFile, etpStatFile, etrStatFile, eipStatFile;

    std::array<double, 4> cg{};
    std::array<double, 4> cs{};
    double x0 = 0.0;
    double transmissivityMean = 0.0;
    double transmissivityAmplitude = 0.0;
    double amplitudeElevationScale = 0.0;
    evapotranspiration::MonthlyTable temperatureAmplitudes{};
    double amplitudeFractionDay = 0.0;
    double amplitudeFractionNight = 0.0;
    double annualVariability = 0.0;
    double hamonCorrectionOpenWater = 1.0;

    // Inputs (pointers into the registry; never freed here).
    double** temperature = nullptr;
    double** temperatureNight = nullptr;
    double** elevation = nullptr;
    RegisteredGridReader multiLayerLandUse;
    struct LayerGrids {
        RegisteredGridReader landUse;
        double** leafAreaIndex = nullptr;
        double** rootDepth = nullptr;
        double** cover = nullptr;
        double** canopyResistance = nullptr;
        double** interceptionResistance = nullptr;
        double** roughness = nullptr;
    };
    std::vector<LayerGrids> layers;  // 1..n
    double** windSpeed = nullptr;
    double** soilResistance = nullptr;
    double** albedo = nullptr;
    double** radiationInput = nullptr;
    bool netRadiationInput = false;
    double** sunshine = nullptr;
    double** vapourPressure = nullptr;
    double** humidity = nullptr;
    double** airPressure = nullptr;
    double** glacierFraction = nullptr;
    double** hruGrid = nullptr;
    double** masterHruGrid = nullptr;

    // Outputs owned by the module: per layer 0..n, then the single grids.
    // The potential interception evaporation grids may stay empty (see
    // onlyWhenAskedFor).
    std::vector<OwnedGrid> potentialTranspiration, realTranspiration, potentialInterception;
    std::vector<int> potentialIndex, realIndex, interceptionIndex;
    OwnedGrid potentialEvaporation, realEvaporation, snowEvaporation, correctedRadiation, cloudinessGrid, sunshineMean;
    int potentialEvaporationIndex = 0, realEvaporationIndex = 0, snowEvaporationIndex = 0, correctedRadiationIndex = 0,
        cloudinessIndex = 0, sunshineMeanIndex = 0;
    // Without response units the corrected-radiation and cloudiness tables
    // take their cells in the cell loop, and their grids may stay empty.
    bool radiationTablesFromCells = false;
    std::vector<std::vector<ZoneRecord>> tableZones;
    std::vector<std::unique_ptr<zonalstatistic>> potentialTable, realTable, interceptionTable;
    std::unique_ptr<zonalstatistic> potentialEvaporationTable, realEvaporationTable, snowEvaporationTable,
        radiationTable, cloudinessTable;
    StatisticsDescriptorList* descriptors = nullptr;
    int descriptorCount = 0;
    StatisticsDescriptorList ownDescriptors;
    bool outputsMade = false;

    // Step state.
    bool noRadiation = true;
    evapotranspiration::DaylightIntervals daylight;
    std::vector<double> cosZenith = std::vector<double>(25, 0.0);
    double tau = 0.0;
    bool inDay = false;
    int dayStepCount = 0;
    std::string storageContentFileName;
    double amplitudeOfDay = 0.0;
    double annualTermOfDay = 0.0;

    // Lakes.
    int lakeSwitch = 0;
    int lakeInitialisation = 0;
    double albedoOpenWater = 0.0;
    double z0OpenWater = 0.0;
    double** lakeCodes = nullptr;
    double** ponding = nullptr;

    // Linked on first use.
    bool glacierSnowLinked = false;
    bool glacierSnowLooked = false;
    double** glacierSnowEvaporation = nullptr;
    double** glacierSolidSnow = nullptr;
    double** interceptionEvaporation = nullptr;
    bool interceptionLinked = false;

    // Wiring.
    double** radiationCorrection = nullptr;
    double** solidSnowStorage = nullptr;
    int snowMethod = 0;
    // The energy-balance snow methods set the snow evaporation in the snow
    // step: its row and grid wait for the end of that step.
    bool snowEvaporationPending = false;
};
