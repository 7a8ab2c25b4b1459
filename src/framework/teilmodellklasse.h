#pragma once
// teilmodellklasse: the base of every sub-model (channel routing, data
// assimilation, evapotranspiration, radiation correction, groundwater flow,
// interception, irrigation, regional superposition, silting-up, snow, surface
// routing, the unsaturated zone, special output).
//
// On top of modelobject it reads the module's on/off flag and time step from
// the first two values of the module's control-file section, keeps the
// sub-step count and the date of the current step with the console progress
// line, reports floating-point exceptions flagged by the SIGFPE handler,
// offers the solar geometry (solar_geometry.cpp) and ranks the zones of the
// soil model's zone grid into a zone table.
//
// A sub-model's constructor runs the base constructor first and, only when
// the module was left active, reads the rest of its section from the still
// open control file.  Every per-step operation of a sub-model tests the
// active flag first and returns at once when it is 0.

#include <array>
#include <csignal>
#include <memory>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "framework/modelobject.h"
#include "framework/tracer_storage.h"
#include "framework/zonal_statistic.h"

class Logger;
class LandUseEntry;
struct SoilTypeEntry;
class MultiLayerLandUseEntry;
struct HRUDefinition;
struct TracerDescription;
struct WriteCodeScope;

// ---- zone ranking -------------------------------------------------------------
// The most distinct codes a zone grid may hold while it is ranked, the most
// zones a ranked table may keep, and the largest zone code.
inline constexpr int maxZoneCodesWhileRanking = 16000;
inline constexpr int maxRankedZones = 10000;
inline constexpr int maxZoneCode = 32767;

// A zone grid turned into a zone table.
struct ZoneRanking {
    // Records 0..zoneCount: record 0 the whole area ([2] = 1, [3] = area in
    // km2), records 1..zoneCount the zones in ascending order of their codes
    // ([0] and [4] the weight sum, [1] the cell count, [2] the code, [3] the
    // zone's share of the total weight).
    std::vector<ZoneRecord> zones;
    // Zone position by code, indexed 0..largestCode; 0 for a code without cells.
    std::vector<int> codeToIndex;
    int zoneCount = 0;
    int largestCode = 0;
};

// Ranks the zones of zoneGrid over rows 1..nrows, per row the columns of its
// range.  A cell is part of a zone unless it holds nodata; its code is its
// value rounded to the nearest whole number (floor(v + 0.5)), in both the
// counting and the weighing pass.  Each zone's weight is its cell count, or
// the sum of weightGrid over its cells when weightGrid is not null.
// Errors (FATAL entry naming fileName, then the int):
//   3  a code outside 0..32767
//   4  more than 16000 distinct codes, or more than 10000 zones
//   7  no zone, or a total weight of 0
// This is the one ranking of zone grids: the sub-models and the
// configuration object both use it.
ZoneRanking rankZoneGrid(Logger* log, const double* const* zoneGrid, int nrows, const RowColumnRange& ranges,
                         double nodata, const double* const* weightGrid, double cellsize, std::string_view fileName,
                         std::string_view moduleName);
// The same for a zone grid read through the registry (an empty reader holds
// no zone), so that a grid kept as codes is ranked without being made.
ZoneRanking rankZoneGrid(Logger* log, const RegisteredGridReader& zones, int nrows, const RowColumnRange& ranges,
                         double nodata, const double* const* weightGrid, double cellsize, std::string_view fileName,
                         std::string_view moduleName);

// ---- construction ------------------------------------------------------------
// What the application hands every sub-model it builds (taken once from the
// configuration).  Pointers are not owned; they outlive the module.
struct SubModelSettings {
    Logger* logger = nullptr;
    // Geographic position of the model area and the reference meridian of
    // local standard time, degrees ("[coordinates]", values 1 to 3).
    double latitude = 0.0;
    double longitude = 0.0;
    double referenceMeridian = 0.0;
    // The working copy of the control file.
    std::string controlFileName;
    // Hours between two progress lines ("[output_interval]", value 1).
    int outputInterval = 1;
    // Minutes from the hour stamp of the meteorological data to the end of
    // the step ("[output_interval]", value 4).
    double minToIntEnd = 0.0;
    // Listed zones of "[output_list]": codes at 1..count; the constructor
    // writes the count into element 0.
    std::vector<int>* listedZones = nullptr;
    GridRegistry* registry = nullptr;
    // Zone position by code of the zone grid (registry entry 1).  Without it
    // the constructor builds only the model-object base and the module stays off.
    const std::vector<int>* zonePositionByCode = nullptr;
    std::vector<ZoneRecord>* zoneTable = nullptr;
    const RowColumnRange* rowColumnRange = nullptr;
    int zoneCount = 0;
    int largestZoneCode = 0;
    // Model grid and the rows of this process.
    int ncols = 0;
    int nrows = 0;
    int firstRow = 0;
    int lastRow = 0;
    double xllcorner = 0.0;
    double yllcorner = 0.0;
    double cellsize = 0.0;
    double nodata = -9999.0;
    // End date of the run.
    int endMinute = 0;
    int endHour = 0;
    int endDay = 0;
    int endMonth = 0;
    int endYear = 0;
    // Shift of the data time to local time, hours ("[coordinates]", value 4).
    double localTimeShift = 0.0;
    const LandUseEntry* landUseTable = nullptr;
    const SoilTypeEntry* soilTable = nullptr;
    const MultiLayerLandUseEntry* multiLayerLandUseTable = nullptr;
    bool writeAsciiGrids = false;
    bool writeDoubleGrids = false;
    bool writeNetcdfGrids = false;
    std::string inputDirectory;   // InitialStateDirectory
    std::string outputDirectory;  // DefaultOutputDirectory
    // Cells per process region (one process: one region).
    const std::vector<int>* regionCellCounts = nullptr;
    int spinUp = 0;
    bool routingOnly = false;
    const std::vector<HRUDefinition>* responseUnits = nullptr;
    // The run's list of statistics tables, into which a module's tables enter
    // their descriptors (usable entries 0..statisticsDescriptorCount-1).
    StatisticsDescriptorList* statisticsDescriptors = nullptr;
    int statisticsDescriptorCount = 0;
};

// What differs between the sub-models that share one SubModelSettings.
struct SubModelSection {
    // Module name, also its control-file section without brackets (cut to 100 characters).
    std::string name;
    // Sub-steps per time step.
    int subStepCount = 1;
    // true: a missing section ends the construction with 17; false: the module
    // stays off and a WARNING names the missing section.
    bool required = true;
};

// Points list and count at the run's statistics descriptors, or at `own`
// (sized for every table) when the run gives none, as for a module built on
// its own.
inline void useStatisticsDescriptors(StatisticsDescriptorList* given, int givenCount,
                                     StatisticsDescriptorList*& list, int& count, StatisticsDescriptorList& own) {
    list = given;
    count = givenCount;
    if (list) return;
    own.resize(statisticsListSize + 1);
    list = &own;
    count = statisticsListSize;
}

class teilmodellklasse : public modelobject {
public:
    // Reads the section "[<name>]": its first value is the on/off flag, its
    // second the time step in minutes.  Errors: 28 control file cannot be
    // opened, 17 required section missing or a value unreadable, 63 the step
    // is shorter than min_to_int_end (checked for inactive modules too), 11
    // the control file of an inactive module cannot be closed.  An active
    // module leaves the control file open after the time-step line.
    teilmodellklasse(const SubModelSettings& settings, const SubModelSection& section);
    ~teilmodellklasse() override = default;

    virtual int isActive() const { return active; }
    // The time step in whole minutes (truncated toward zero).
    virtual int getTimeStep() const { return static_cast<int>(timeStep); }
    virtual int getSubStepCount() const { return subStepCount; }
    virtual void setSubStepCount(int count) { subStepCount = count; }
    // Reports a floating-point exception flagged since the last call once
    // (INFO entry with the cell indices and values) and marks it reported;
    // a call without a new flag clears the state.
    virtual void reportFloatingPointError(int i1, int i2, int i3, int i4, double a1, double a2, double a3,
                                          double a4, double a5);

    // ---- solar geometry (solar_geometry.cpp) -----------------------------------
    // Declination of the sun in degrees.
    virtual double solarDeclination(int day, int month);
    // Equation of time (apparent minus mean solar time) in hours.
    virtual double equationOfTime(int day, int month);
    // Elevation of the sun in degrees; below the horizon the depression as a
    // positive angle.
    virtual double sunElevation(int day, int month, double latitudeDeg, double longitudeDeg, double hour);
    // Azimuth (from north, clockwise) and elevation in radians.
    virtual void sunPosition(int day, int month, double latitudeDeg, double longitudeDeg, double hour,
                             double& azimuth, double& elevation);
    // Cosine of the angle between two directions given by azimuth and zenith (radians).
    virtual double cosAngleBetweenDirections(double azimuth1, double zenith1, double azimuth2, double zenith2);
    // Sunrise and sunset in hours of local standard time; 24 and 0 on a day
    // without sunrise or sunset (polar day and polar night alike).
    virtual void sunriseSunset(int day, int month, double latitudeDeg, double longitudeDeg, double& sunriseHour,
                               double& sunsetHour);
    // The daylight state of the current step; returns isNightStep.
    virtual int computeDaylightFraction();

    // Stores the step date and logs the progress line when the output
    // interval asks for it (never inside a parallel region).  A null label
    // shows the module name, a null text nothing.
    virtual void setMeteoTime(int minute, int hour, int day, int month, int year, const char* label,
                              const char* text);

    // Ranks the zones of the registry grid "zonegrid_soilmodel" (33 when it is
    // not registered) through rankZoneGrid, weighted by "RelCellArea" when
    // the run has it.  zoneGrid receives the grid.
    ZoneRanking rankZones(double**& zoneGrid);
    // The same for a module that reads the zones through a reader: a zone
    // grid kept as codes stays unmade.
    ZoneRanking rankZones(RegisteredGridReader& zones);

    // ---- output by write code (teilmodellklasse_output.cpp) --------------------
    // The step's output of registry entry index as its write code asks
    // (write_codes.h), through this module's grid writers and output flags.
    void writeGridByCode(int index, bool restrictToRegion, bool suppressAccumulatorFiles);
    void writeStackByCode(int index);
    // Registers a grid of this module's rows in the first free registry
    // entry and writes it at once when the units digit is 8; returns the index.
    int registerGridWithCode(std::string_view fileName, double** grid, double*** stack, int levelCount,
                             std::string_view gridName, int writeCode);

    // ---- tracer storage (teilmodellklasse_tracers.cpp) ------------------------
    // Sets up the storage of tracers 1..count of the run's tracer table
    // (index 0 unused): takes what the storage needs from each description,
    // keeps the table and runs initTracerStorage.  status: 0, or the int code
    // of the failure (103 for any other exception); nothing is thrown.  A
    // module that is off sets up nothing: no grid, no table, no file.
    template <typename Description>
    void initTracers(int& status, int count, const Description* table, StatisticsDescriptorList& descriptors,
                     int descriptorCount) {
        status = 0;
        if (isActive() == 0) return;
        std::vector<TracerStorageSettings> tracers;
        try {
            for (int i = 1; table && i <= count; ++i) {
                const Description& d = table[i];
                tracers.push_back(TracerStorageSettings{d.name, d.radioactive == 1, d.half_time, d.path, d.statext,
                                                        d.gridext, d.statcode, d.gridcode});
            }
        } catch (...) {
            status = 103;
            return;
        }
        if constexpr (std::is_same_v<std::remove_cv_t<Description>, TracerDescription>) tracerTable = table;
        initTracerStorage(status, tracers, descriptors, descriptorCount);
    }
    // Per tracer (position i + 1 for tracers[i]): the decay factors over this
    // module's step and sub-step, the zone sums and the statistics table with
    // its header, the concentration grid (read from its file when the module
    // reads stored grids, else 0 in the domain and nodata outside) and the
    // flux grid, registered in the first free registry entries.  Errors go to
    // status as in initTracers.  Sub-models override it to call it first and
    // then link their input flux grids.
    virtual void initTracerStorage(int& status, const std::vector<TracerStorageSettings>& tracers,
                                   StatisticsDescriptorList& descriptors, int descriptorCount);
    // Releases the registry entries and grids, writes what the statistics
    // tables still buffer and frees them; a second call does nothing.  A
    // failed write of a table (18) is thrown after everything is released.
    // Sub-models with tracer data of their own declare their own
    // releaseTracers and call this one.
    void releaseTracers();
    // The end of a run of a sub-model: the tracer storage goes first; a table
    // that cannot be written still lets the module end its run (the module's
    // base teardown) before the error is passed on.
    void releaseTracersAndModule();
    int getTracerCount() const { return tracerCount; }
    // Storage of tracer i at position i (1..tracer count); empty without tracers.
    const std::vector<TracerStorage>& getTracerStorage() const { return tracerStorage; }

    // The flag the program's SIGFPE handler sets; published to the handler
    // through ApplicationSignalFlags.
    volatile std::sig_atomic_t* floatingPointErrorFlag() { return &fpeFlag; }

    // Read access for the sub-models and the application.
    bool isRoutingOnly() const { return routingOnly; }
    double getStepsPerDay() const { return stepsPerDay; }
    double getDayFraction() const { return dayFraction; }
    double getNightFraction() const { return nightFraction; }
    double getDarkBeforeSunrise() const { return darkBeforeSunrise; }
    double getDarkAfterSunset() const { return darkAfterSunset; }
    double getSunrise() const { return sunrise; }
    double getSunset() const { return sunset; }
    int getNightStep() const { return isNightStep; }

    // 0 nothing to report, 1 set by the SIGFPE handler, 2 reported.
    volatile std::sig_atomic_t fpeFlag = 0;

protected:
    // In routing-only mode only the channel routing runs: a sub-model that
    // does not take part in it calls this right after the base constructor,
    // before it looks at its on/off flag, and is off from then on.
    void switchOffInRoutingOnlyMode() {
        if (!routingOnly || active == 0) return;
        active = 0;
        // An active module's control file was left open for its constructor.
        controlFile.close();
    }

    // This module as the by-code writers see it at the current step.
    WriteCodeScope writeCodeScope();

    // A statistics table of this module over zones 0..count (the caller keeps
    // them for the table's life), with the run's listed zones, its header
    // written under moduleName; a failure is thrown as its int code.
    std::unique_ptr<zonalstatistic> makeZoneStatistics(ZoneRecord* zones, int count, const std::string& fileName,
                                                       int code, int precision, const std::string& description,
                                                       const std::string& moduleName,
                                                       StatisticsDescriptorList& descriptors, int descriptorCount);
    // The codes and relative areas of the module's zone table, zones
    // 0..zoneCount, as the zone list of a new table.
    std::vector<ZoneRecord> zoneTableCopy() const;
    // The grid registered under name; none: the FATAL entry of requireGrid,
    // int 33.
    double** require(std::string_view name) const;
    // The grid registered under name, null when there is none.
    double** optional(std::string_view name) const;
    // The module's lake section, when a "lake_codes" grid is registered: the
    // control file opened ("FATAL: error opening ...", int 28) and standing
    // after the section's header (findSection, int 17), and true.  Without
    // the grid: the INFO entry that lake modelling is switched off for the
    // module, ending in infoEnd, and false.
    bool openLakeSection(std::string_view section, const char* infoEnd);

    int tracerCount = 0;
    bool routingOnly = false;
    const TracerDescription* tracerTable = nullptr;  // 1-based, the run's
    // Tracers 1..tracerCount at their positions; position 0 holds nothing.
    std::vector<TracerStorage> tracerStorage;
    int active = 0;
    int readGridCode = 0;
    double timeStep = 0.0;  // minutes
    double stepsPerDay = 0.0;
    int subStepCount = 1;
    // Position of the model area and the reference meridian, degrees.
    double latitude = 0.0;
    double longitude = 0.0;
    double timeZoneMeridian = 0.0;
    // Daylight state of the current step (computeDaylightFraction).
    double dayFraction = 0.0;
    double nightFraction = 0.0;
    double darkBeforeSunrise = 0.0;  // hours
    double darkAfterSunset = 0.0;    // hours
    int isNightStep = 0;
    double sunrise = 0.0;  // hours of local standard time
    double sunset = 0.0;
    // The solar geometry works with this value of pi throughout.
    double pi = 3.141592653;
    double radToDeg = 180.0 / 3.141592653;
    // Equation of time in minutes on the first of each month, with one month
    // of wrap-around at both ends: Dec, Jan .. Dec, Jan.
    std::array<double, 14> equationOfTimeTable{11.3, -3.2, -13.6, -12.6, -4.2, 2.8, 2.5,
                                               -3.5, -6.3, -0.3, 10.0, 16.4, 11.3, -3.2};
    // The zone grid (registry entry 1): nodata outside the model domain.
    double** domainGrid = nullptr;
    double localTimeShift = 0.0;  // hours

    // Zones of the run, as the configuration built them.
    std::vector<int>* listedZones = nullptr;
    const std::vector<int>* zonePositionByCode = nullptr;
    std::vector<ZoneRecord>* zoneTable = nullptr;
    int zoneCount = 0;
    int largestZoneCode = 0;
    const LandUseEntry* landUseTable = nullptr;
    const SoilTypeEntry* soilTable = nullptr;
    const MultiLayerLandUseEntry* multiLayerLandUseTable = nullptr;
    const std::vector<int>* regionCellCounts = nullptr;
    int spinUp = 0;
    const std::vector<HRUDefinition>* responseUnits = nullptr;
};
