#pragma once
// interzeptionsmodellklasse: interception storage and throughfall per
// vegetation layer ("[interception_model]").  Layer 1 is the top layer,
// layer n the lowest; index 0 of every per-layer array holds the cell totals.
//
// Per step every layer of a cell keeps part of the water that reaches it on
// its leaves, up to a capacity set by its leaf area, passes the rest down as
// throughfall and lets the storage evaporate within the limit the
// evapotranspiration model computed; the potential transpiration is reduced
// in place by what evaporated.  "throughfall0" is the water that reaches the
// ground.  The tens digit of the method places the step before (1) or after
// (0) the snow model; the units digit chooses the limit of the evaporation.
// Tens digit 2 and 3 hold snow in the canopy before the liquid storage sees
// any water and publish the sub-canopy climate for the snow model; 3 adds
// the energy balance of the canopy (interzeptionsmodellklasse_canopy.cpp).

#include <memory>
#include <string>
#include <vector>

#include "evapotranspiration/canopy_snow_physics.h"
#include "evapotranspiration/interception_physics.h"
#include "config/process_regions.h"
#include "framework/teilmodellklasse.h"

class interzeptionsmodellklasse : public teilmodellklasse {
public:
    // Module name "interception_model"; a missing section leaves it off.
    // Errors are thrown as int codes.
    explicit interzeptionsmodellklasse(const SubModelSettings& settings);

    virtual void computeStep(int minute, int hour, int day, int month, int year);
    // The interception method; 0 while the module is off.
    virtual int getMethod() const;
    virtual void flushStatistics();
    // Sets up the tracer storage of an active module and links the
    // concentration of the water that enters it.
    void initTracerStorage(int& status, const std::vector<TracerStorageSettings>& tracers,
                           StatisticsDescriptorList& descriptors, int descriptorCount) override;
    virtual void releaseTracers();
    void releaseModule() override;

    // Copied from the snow model when interception runs before snow.
    double snowTransitionZone = 0.0;
    double snowThresholdTemperature = 0.0;

    // What the section configured (for the wiring and its tests).
    int getLayerCount() const { return layerCount; }
    double getMaxWaterLayerThickness() const { return maxWaterLayerThickness; }
    int getReadInitialGrids() const { return readInitialGrids; }
    // File names of the per-layer outputs of layer l (0..n).
    const std::string& getThroughfallFileName(int layer) const { return throughfallFile[layer]; }
    const std::string& getEvaporationFileName(int layer) const { return evaporationFile[layer]; }
    const std::string& getStorageFileName(int layer) const { return storageFile[layer]; }
    const std::string& getThroughfallStatisticsName(int layer) const { return throughfallStatFile[layer]; }
    double getMinCanopySnowLAI() const { return minCanopySnowLAI; }
    double getMinCanopySnowZ0() const { return minCanopySnowZ0; }
    double getCanopySnowLAIScale() const { return canopySnowLAIScale; }
    // Grids held by the temperature window; 0 without canopy snow.
    int getWindowCount() const { return temperatureWindow ? temperatureWindow->count() : 0; }

private:
    // Configuration (interzeptionsmodellklasse_config.cpp).
    void readSection();
    void linkInputs();
    void makeOutputs();
    // A storage read from a grid file of an earlier run: a negative amount
    // in the domain is the range message naming the file and cell, int 22.
    void refuseNegativeStored(double** grid, const std::string& fileName, const std::string& gridName) const;
    std::unique_ptr<zonalstatistic> makeTable(const std::string& fileName, int code, const std::string& description);
    void releaseOutputs();

    // The step (interzeptionsmodellklasse_step.cpp).
    bool isComputedCell(int r, int c) const;
    ProcessRegionReader regionReader;  // this process's cells
    ColumnRange columnsOf(int r) const;
    int zoneOf(int r, int c) const;
    double glacierShare(int r, int c) const;
    void computeVegetatedCell(int r, int c, double input, std::vector<interception::Layer>& work);
    void moveTracers(int r, int c, const interception::CanopyWater& water);
    void addLayerStatistics(zonalstatistic& table, const OwnedGrid& grid, bool parallel);
    void addTracerStatistics(bool parallel);
    void passGlacierisedShare(int r, int c);

    // Snow in the canopy (interzeptionsmodellklasse_canopy.cpp).
    void readCanopySection();
    void linkCanopyInputs();
    void makeCanopyOutputs();
    void releaseCanopyOutputs(int& failure);
    void startCanopyStep(int hour, int day, int month, int year);
    // The canopy snow model of one cell; returns the liquid water that
    // leaves it for the liquid storage.
    double computeCanopyCell(int r, int c, double g, double input);
    void setOpenAirValues(int r, int c, double input);
    // The tracers of the snow held in the crowns (with canopy snow and
    // tracers): per tracer 1..n the held load (mass, or the concentration of
    // an evaporating tracer), the concentration of the liquid water handed
    // to the storage, and that of the snow reaching the ground, published as
    // "concflux_tracer_<i>_canopy_snow" for the snow model.
    // The held load is registered as "concstor_tracer_<i>_canopy_snow",
    // written by the tracer's grid code and read back with the canopy snow.
    struct CanopySnowTracerGrids {
        OwnedGrid held;
        OwnedGrid liquid;
        OwnedGrid solid;
        int solidIndex = 0;
        int heldIndex = 0;
    };
    std::vector<CanopySnowTracerGrids> canopySnowTracers;
    void makeCanopySnowTracers(const std::vector<TracerStorageSettings>& tracers);
    void releaseCanopySnowTracers();
    void moveCanopySnowTracers(int r, int c, const interception::CanopySnowWater& water);
    void addCanopyStatistics(bool parallel);
    void finishCanopyStep(int minute, int hour, int day, int month, int year);

    int method = 0;
    int readInitialGrids = 0;
    int layerCount = 1;
    double maxWaterLayerThickness = 0.0;

    // Given names of the outputs, their write and statistics codes.
    std::string throughfallGrid, evaporationGrid, storageGrid;
    std::string throughfallStat, evaporationStat, storageStat;
    int throughfallWriteCode = 0, evaporationWriteCode = 0, storageWriteCode = 0;
    int throughfallStatCode = 0, evaporationStatCode = 0, storageStatCode = 0;
    // Per-layer file names, 0..n.
    std::vector<std::string> throughfallFile, evaporationFile, storageFile;
    std::vector<std::string> throughfallStatFile, evaporationStatFile, storageStatFile;

    // Inputs (pointers into the registry; never freed here).
    struct LayerInputs {
        RegisteredGridReader landUse;
        double** leafAreaIndex = nullptr;
        double** cover = nullptr;
        double** roughness = nullptr;
    };
    std::vector<LayerInputs> layerInputs;  // 1..n
    std::vector<double**> potentialTranspiration, potentialInterception;  // 0..n
    double** inputGrid = nullptr;
    double** glacierGrid = nullptr;

    // Outputs owned by the module, per layer 0..n.
    // The evaporation and throughfall grids of layers 1..n may stay empty:
    // made only when written or asked for.
    std::vector<OwnedGrid> evaporationGrids, storageGrids, throughfallGrids;
    std::vector<int> evaporationIndex, storageIndex, throughfallIndex;
    std::vector<std::vector<ZoneRecord>> tableZones;
    std::vector<std::unique_ptr<zonalstatistic>> evaporationTable, storageTable, throughfallTable;
    StatisticsDescriptorList* descriptors = nullptr;
    int descriptorCount = 0;
    StatisticsDescriptorList ownDescriptors;
    bool outputsMade = false;

    // Canopy snow and its energy balance.  The grids in the order of their
    // registry entries.
    enum CanopyGrid {
        canopyLoad, canopyAlbedo, canopyAge, canopySublimation, canopyUnloadSolid, canopyUnloadLiquid,
        canopyTemperature, canopyHumidity, canopyRadiation, canopyWind, canopyLongwave,
        energyBalance, energyCanopyTemperature, energyCanopyTemperatureOld, energyCanopyDifference,
        canopyGridCount
    };
    struct CanopyOutput {
        std::string gridFile;
        int writeCode = 0;
        std::string statFile;
        int statCode = 0;
        OwnedGrid grid;
        int index = 0;
        std::unique_ptr<zonalstatistic> table;
    };
    bool hasCanopySnow = false;
    bool hasCanopyEnergyBalance = false;
    double minCanopySnowLAI = 0.0;
    double minCanopySnowZ0 = 0.0;
    double canopySnowLAIScale = 1.0;
    std::vector<CanopyOutput> canopy;  // canopyGridCount entries once read
    double** airTemperature = nullptr;
    double** globalRadiation = nullptr;
    double** windSpeed = nullptr;
    double** airHumidity = nullptr;
    double** cloudiness = nullptr;
    double** groundAlbedo = nullptr;
    double** snowStorageTotal = nullptr;
    double** surfaceTemperature = nullptr;
    std::unique_ptr<GridStack> temperatureWindow;
    int lastMinute = -1, lastHour = -1, lastDay = -1, lastMonth = -1, lastYear = -1;
};
