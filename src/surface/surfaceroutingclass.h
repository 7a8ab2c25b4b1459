#pragma once
// surfaceroutingclass: the water standing on the ground surface moves from
// cell to cell within every soil sub-step ("[SurfaceRoutingModel]"), the part
// reaching river cells becomes the direct runoff of its subbasin, travels
// through flow-time zones and single linear storages and, with the baseflow
// of the soil model, forms the total runoff the channel routing takes.
//
// The class holds members and operations; the section and the grids are in
// surface_routing_config.cpp, the steps in surface_routing_step.cpp, the
// stored state in surface_routing_state.cpp and the numerics in
// surface_routing_physics and surface_routing_sweep.

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "framework/memory_handling.h"
#include "framework/runoff_arrays.h"
#include "framework/teilmodellklasse.h"
#include "surface/surface_routing_implicit.h"
#include "surface/surface_routing_sweep.h"

// One flow-time zone of one subbasin and flow index (0 = water): the sums the
// sub-steps add and the zone's number and share.
struct SurfaceFlowTimeZone {
    double n = 0.0;
    double sx = 0.0;
    double zonenwert = 0.0;
    double rel = 0.0;
    double RelCellSum = 0.0;
};
// [flow index][subbasin 1..count][zone 0..maxzeit]; record 0 stays empty.
using SurfaceFlowTimeZones = std::vector<std::vector<std::vector<SurfaceFlowTimeZone>>>;

// The state of the section "[SurfaceRoutingModel]" of the storage content
// file: the zone records and linear storages per flow index and subbasin;
// maxzeit (per subbasin 1..n) comes from this run's flow times.
struct SurfaceStoredState {
    std::vector<int> maxzeit;
    SurfaceFlowTimeZones QD, QI;
    RunoffArray QDd, QIi;
};

// Logs the mismatch of one stored value against this run's set-up and throws 71.
[[noreturn]] void reportSurfaceStorageMismatch(Logger* log, const std::string& label, double control,
                                               double stored);

// Reads the section from the file at path into state, whose arrays are
// sized for subbasins and tracerCount.  A file that cannot be opened or holds
// no section: a WARNING, state unchanged, false.  A count, zone number or
// maxzeit that differs from the set-up, a record of fewer than five numbers,
// or a stored amount that cannot be read or is NaN, infinite or below 0 ends
// with 71; state is then unchanged as well.
bool readSurfaceStorageSection(Logger* log, const std::string& path, int subbasins, int tracerCount,
                               SurfaceStoredState& state);

class surfaceroutingclass : public teilmodellklasse {
public:
    // Module name "SurfaceRoutingModel"; a missing section leaves it off.
    // Errors are thrown as their int code (103 for any other failure).
    surfaceroutingclass(const SubModelSettings& settings, int subStepCount);
    ~surfaceroutingclass() override;

    void setSubStepCount(int count) override { subStepCount = count; }
    virtual void setDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump, int maxDumpFiles);
    virtual void setBaseflow(RunoffArray* baseflow);
    virtual void setInterflowInput(RunoffArray* input);
    virtual void setDirectRunoffInput(RunoffArray* input);
    virtual void setDirectRunoffRecession(const SubbasinValues* recession);
    virtual void setInterflowRecession(const SubbasinValues* recession);
    virtual void readStorageContent(const std::string& fileName, int readCode);
    // Its own total runoff; none while the module is off (57 when it is missing).
    virtual RunoffArray* getTotalRunoff();
    virtual void beginStep(int minute, int hour, int day, int month, int year);
    virtual void computeSubStep(int minute, int hour, int day, int month, int year);
    virtual void finishStep(int minute, int hour, int day, int month, int year);
    virtual void flushStatistics();
    // End of the run: its section of the storage content file ("a" with
    // append, "w" without), then the release of everything it holds.
    virtual void finishRun(bool append);

    // The flow-time zones of every subbasin from "flow_times" (zone numbers by
    // then), or one zone per subbasin without that grid.
    virtual void computeFlowTimeZones();
    // The mean of the valid values among the eight neighbours, stored in the
    // cell when there is one; 0 when there is none.
    virtual double neighbourMean(int row, int column, double** grid);
    virtual void computePlanCurvature();
    virtual void writeStorageContent(bool append);
    [[noreturn]] virtual void reportStorageMismatch(const std::string& label, double control, double stored);

    // Read access for tests and the application.
    int getMethod() const { return method; }
    double getMinimumSubTimeStep() const { return minSubTimeStep; }
    double getMaximumSubTimeStep() const { return maxSubTimeStep; }
    bool hasStorageTable() const { return !storageStatName.empty(); }
    const SurfaceRoutingGrids& getGrids() const { return grids; }
    const SurfaceFlowTimeZones& getDirectRunoffZones() const { return zoneFZT_QD; }
    const SurfaceFlowTimeZones& getInterflowZones() const { return zoneFZT_QI; }
    const std::vector<int>& getMaxzeit() const { return maxzeit; }
    const RunoffArray& getDirectRunoffStorage() const { return QDd; }
    const RunoffArray& getInterflowStorage() const { return QIi; }
    const RunoffArray& getDirectRunoffInput() const { return directInput; }
    const RunoffArray& getInterflowInput() const { return interflowInput; }
    // The grid of tracer i (1..count) that holds the concentration of the
    // water left standing after a sub-step.
    double** getStandingTracerGrid(int i) const;
    // Every standing-water tracer grid is the silting-up model's, which
    // decays their tracers once per step; the routing then does not.
    bool standingTracersFromSiltingUp() const { return standingFromSiltingUp; }

protected:
    void initTracerStorage(int& status, const std::vector<TracerStorageSettings>& tracers,
                           StatisticsDescriptorList& descriptors, int descriptorCount) override;

private:
    // ---- configuration (surface_routing_config.cpp) ----
    void readSection();
    void adjustSubTimeSteps();
    void readOptionalStorageLine();
    int nextEntry() const;
    double** makeGrid(OwnedGrid& owned, int& index, const std::string& name, double domainValue,
                      double outsideValue, bool onlyWhenMissing);
    double*** makeStack(OwnedStack& owned, OwnedGrid& levelZero, int& index, const std::string& name,
                        const std::string& fileName, int writeCode, bool withGrid);
    void makeGrids();
    void assignLandUses();
    void makeTables();
    std::unique_ptr<zonalstatistic> makeTable(const std::string& fileName, int code, int precision,
                                              const std::string& description);
    void linkStepGrids();
    void releaseOutputs();
    int subbasinOf(int row, int column) const;

    // ---- configuration values ----
    int method = 0;
    std::string QDSRName, QISRName, QBSRName, QGSRName, storageStatName;
    int QDSRCode = 0, QISRCode = 0, QBSRCode = 0, QGSRCode = 0, storageStatCode = 0;
    std::string velocityStackName, fluxStackName;
    int velocityStackCode = 0, fluxStackCode = 0;
    double maxErrorANL = 0.0;
    int maxIterANL = 0;
    double maxErrorVelocity = 0.0;
    int maxIterVelocity = 0;
    double minSubTimeStep = 0.0;
    double maxSubTimeStep = 0.0;
    double cropMinimumDepth = 0.0;
    double concentrationFactor = 1.0;
    int storageReadCode = 0;
    struct DumpOptions {
        bool dumpMode = false;
        bool closeAfterDump = false;
        bool repairAfterDump = false;
        int maxDumpFiles = 0;
    } dumpOptions;
    // Levels that are not finite under implicit water levels, counted over the run.
    HeadDumpSettings headDump;
    StatisticsDescriptorList* descriptors = nullptr;
    int descriptorCount = 0;
    StatisticsDescriptorList ownDescriptors;

    // ---- grids ----
    double** elevation = nullptr;
    int layerCount = 1;
    std::vector<RegisteredGridReader> landUseGrids;  // layers 1..layerCount
    std::vector<double**> vegetationGrids;
    RegisteredGridReader soilTypes;
    ProcessRegionReader regionReader;  // this process's cells
    RegisteredGridReader flowTimes;
    double** cellSizeX = nullptr;
    double** cellSizeY = nullptr;
    double** interflow = nullptr;
    OwnedStack velocityStack, fluxStack, weightStack;
    OwnedGrid velocityGrid, fluxGrid, headGrid, headOldGrid, roughnessX, roughnessY, manningGrid, curvatureGrid,
        qInGrid, qOutGrid, shearGrid, landUsePosition;
    std::vector<int> ownIndices;  // registry entries this module registered
    int velocityIndex = 0;
    int fluxIndex = 0;
    SurfaceRoutingGrids grids;
    SurfaceRoutingSettings settings;

    // ---- runoff ----
    int subbasins = 0;
    std::vector<int> maxzeit;  // per subbasin 1..n
    SurfaceFlowTimeZones zoneFZT_QD, zoneFZT_QI;
    RunoffArray directInput, interflowInput, QDd, QIi, Qg;
    RunoffArray* directInputInUse = nullptr;
    RunoffArray* interflowInputInUse = nullptr;
    RunoffArray* QBb = nullptr;
    const SubbasinValues* kelsqd = nullptr;
    const SubbasinValues* kelsqi = nullptr;
    std::vector<std::vector<ZoneRecord>> tableZones;
    std::unique_ptr<zonalstatistic> QDSRTable, QISRTable, QBSRTable, QGSRTable, storageTable;
    std::string storageFileName;

    // ---- tracers (surface_routing_tracers.cpp) ----
    // Per tracer: the soil model's concentration grids of direct runoff and
    // interflow, and the grid of the water left standing, shared with the
    // silting-up model when that one made it.
    struct SurfaceTracer {
        double** directRunoff = nullptr;  // "_CONC_QD_<i>_"
        double** interflow = nullptr;     // "_CONC_QI_<i>_"
        double** standing = nullptr;      // "concstor_tracer_<i>_SiltingUpModel"
        OwnedGrid ownStanding;
        int standingIndex = -1;  // registry entry of an own grid, -1 when linked
        // File of an own grid: the name the silting-up model gives it.
        std::string standingFileName;
        bool evaporating = false;
        double halfLife = -1.0;  // days; negative: no decay
    };
    std::vector<SurfaceTracer> surfaceTracers;  // tracers 1..count at their positions
    bool standingFromSiltingUp = false;
    void linkTracerGrids(const std::vector<TracerStorageSettings>& tracers);
    void releaseSurfaceTracers();
    // Own standing-water tracer grids from their stored files.
    void readStandingTracers();
    void takeTracersFromSoil();
    void handTracersOver();
    void addTracerZones(int r, int c, std::size_t subbasin, std::size_t zone, double weight);
    void mixTracerStorages(std::size_t subbasin, const RunoffArray& directIn, const RunoffArray& interflowIn,
                           double kd, double ki);
    void finishTracerStep(int minute, int hour, int day, int month, int year);
    void resetTracerTables();

    // ---- sub-step date ----
    int lastMinute = -1, lastHour = -1, lastDay = -1, lastMonth = -1, lastYear = -1;
    int callsAtDate = 0;
    bool released = false;
};
