#pragma once
// meteointerpol: the interpolator of one meteorological variable.  It reads
// the section named after its variable, opens its input (a station file, or
// a list of ready grids), positions it at the first record of the period,
// registers its result grid under the variable's name and keeps the zonal
// statistics table of the variable.  The time loop then drives it: each step
// it interpolates the current record onto the grid, writes the grid by its
// write code and advances to the next record.
//
// Methods built: 1 inverse distance, 2 and 3 an elevation regression from a
// prepared regression file (3 combined with inverse distance), 4 nearest
// station, 5 and 6 bilinear and 7 and 8 splines over a station network, 9
// ready grids, 10 and 11 an elevation regression fitted to the station values
// of each step (11 combined with inverse distance), 12 nearest station with an
// elevation lapse rate.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "config/region_weights.h"
#include "framework/modelobject.h"
#include "framework/teilmodellklasse.h"
#include "framework/zonal_statistic.h"
#include "meteo/distance_methods.h"
#include "meteo/elevation_regression.h"
#include "meteo/interpolation_step.h"
#include "meteo/interpolator_section.h"
#include "meteo/station_mesh.h"
#include "meteo/tsplines.h"
#include "meteo/station_data.h"

// What the application hands every interpolator.
struct InterpolatorSettings {
    // Geometry, tables, dates of the end of the run, directories.
    SubModelSettings common;
    std::string variableName;
    // Registry entry where the interpolator registers its result grid.
    int registryIndex = 0;
    // "timestep" of "[output_interval]", minutes.
    int timestep = 0;
    int startMinute = 0, startHour = 0, startDay = 0, startMonth = 0, startYear = 0;
    const RegionTable* regions = nullptr;
    // The run's list of statistics tables (200 usable entries); without it
    // the table enters a list of the interpolator's own.
    StatisticsDescriptorList* statisticsList = nullptr;
};

class meteointerpol : public modelobject {
public:
    // Errors are thrown as int codes (any other failure becomes 103).
    explicit meteointerpol(const InterpolatorSettings& settings);
    ~meteointerpol() override;

    void releaseModule() override;
    virtual void setNoStationWarning(int warn);
    virtual void setDataTimeShift(double hours);
    // Date of the current input record (minute, hour, day, month, year).
    virtual void getRecordDate(int& minute, int& hour, int& day, int& month, int& year) const;
    // The result grid of the step; the date must be the record date (52).
    virtual void interpolate(int minute, int hour, int day, int month, int year);
    // Makes the next record current; sets the end of the data after the
    // record at the end date, at a terminating record or the end of the file.
    virtual void readNextRecord();
    virtual bool isEndOfData() const;
    // Where the input stands: "station file <name>, line <n>, dated <date>"
    // (the regression file or grid list for their methods).
    std::string describeCurrentRecord() const;
    // The data end with the next readNextRecord.
    virtual void setEndToCurrentRecord();
    virtual void flushStatistics();
    // Back to the first record of the period; readNextRecord makes it current.
    virtual void rewindInput();
    // Methods 10 and 11: fits the elevation profile of coefficient set
    // file + 1 to the current values of station file file.
    virtual void computeElevationRegression(int file);
    virtual void writeResultGrid();
    virtual int getMethod() const { return section.method; }

    // The interpolation at an arbitrary point with the final treatment
    // (without scaling grid and warnings), for the precipitation correction.
    double valueAtPoint(double x, double y, double z, double* work);

    // Station file 0, arrays 1..n (null without a station file).
    const double* getStationElevations() const;
    // A reader outside the interpolation uses the stations' elevations (the
    // precipitation correction at the stations): each must lie on the
    // earth's surface, as for a method that uses them; 49 naming the file,
    // its line 2 and the station otherwise.
    void requireStationElevations();
    const double* getStationXCoordinates() const;
    const double* getStationYCoordinates() const;
    const double* getStationValues() const;
    double* getStationValues();
    int getStationCount() const;
    // Regression coefficients of set index (1): filled with -N - 1 for the
    // methods without a regression (all but 2, 3, 10 and 11).
    void getRegressionParameters(int index, double& lowerLimit, double& upperLimit, double intercepts[4],
                                 double gradients[4]) const;
    void setRegressionParameters(int index, const double intercepts[4], const double gradients[4],
                                 double upperLimit);

    int getResultGridIndex() const { return resultGridIndex; }
    double** getResultGrid() const { return resultGrid.rows(); }
    const std::string& getDescription() const { return descriptionText; }
    const InterpolatorSection& getSection() const { return section; }

private:
    void construct(const InterpolatorSettings& s);
    void readControlSection();
    void openStationInput();
    void openGridList();
    void openRegressionFile();
    bool hasRegression() const;
    void openSecondStationFile();
    void logStationSpacing();
    void chooseLookupStations();
    void buildStationMesh();
    // Methods 7 and 8: the spline grids of the current record.
    void evaluateSplines();
    // The cell coordinates "CoordX"/"CoordY" (coords, and cells until a
    // rotation replaces them).
    void linkCoordinates();
    void createRotatedCoordinates();
    void prepareAnisotropy();
    void createStatistics(const InterpolatorSettings& s);
    void prepareScenarios(int month, int day);
    void readStepGrid();
    void addStatistics();
    CellLoopInputs cellLoopInputs() const;
    StationPoints stationPoints() const;
    StationPoints rotatedStationPoints() const;
    WriteCodeScope writeCodeScope();
    // Frees the registry entries this interpolator made.
    void releaseEntries();
    bool isStationMethod() const;

    InterpolatorSection section;
    std::unique_ptr<StationFile> stationFile;  // station file 0 or the grid list
    std::unique_ptr<RegressionFile> regressionFile;  // methods 2 and 3
    // Coefficient set 1: the elevation profile of the current record.
    RegressionCoefficients regression;
    std::unique_ptr<StationFile> secondStationFile;  // station file 1 (methods 6 and 8)
    StationSpacing stationSpacing;
    LookupGrid lookupStations;  // corners of every cell's mesh cell (methods 5 and 6)
    // Methods 7 and 8: the station mesh (row 1 northernmost) and its splines.
    int meshRows = 0, meshColumns = 0;
    SplineMatrix meshStation, meshX, meshY, meshValues, meshSecondDerivatives;
    std::unique_ptr<TSplines> splines;
    OwnedGrid secondSplineGrid;  // method 8: the spline grid of station file 1
    int noStationWarning = 1;
    int endOfData = 0;
    StepDate recordDate{};
    StepDate startDate{};
    double noValue = -1.0;  // -N - 1

    OwnedGrid resultGrid;
    int resultGridIndex = 0;
    OwnedGrid scenarioGrid;
    int scenarioGridIndex = 0;
    int scenarioMonth = 0;
    std::string lastGridFileName;

    // Cell coordinates of the methods: "CoordX"/"CoordY", or their rotation.
    CellPoints cells;
    CellPoints coords;
    double** elevationGrid = nullptr;
    double** zoneGrid = nullptr;
    double** scalingGrid = nullptr;
    double** hruGrid = nullptr;
    double** masterHruGrid = nullptr;
    const std::vector<HRUDefinition>* responseUnits = nullptr;
    OwnedGrid rotatedX;
    OwnedGrid rotatedY;
    int rotatedXIndex = 0;
    int rotatedYIndex = 0;
    std::vector<double> rotatedStationX, rotatedStationY;
    bool ownRotatedStations = false;
    int idwMode = 0;

    std::unique_ptr<zonalstatistic> statistics;
    std::vector<ZoneRecord> statisticsZones;
    std::vector<int> listedCodes;
    StatisticsDescriptorList ownStatisticsList;
    const std::vector<int>* zonePositionByCode = nullptr;
    // This process's cells, read at the first step.
    ProcessRegionReader regionReader;
    bool mpiLookedUp = false;
    bool released = false;

    std::string descriptionText;
};
