#pragma once
// precicorrclass: correction of measured precipitation for gauge undercatch
// ("[precipitation_correction]").  The factor rises with the wind speed,
// with rain and snow coefficients chosen by the air temperature.
//
// Station mode: before the interpolation of a step, the current station
// values of the "precipitation" interpolator (and, for the elevation
// regressions, its profile) are corrected with the temperature and wind
// speed that their interpolators give at each station.  Grid mode: after the
// interpolation, the registry grid "precipitation" is corrected cell by cell
// with the grids "temperature" and "wind_speed".  Grid mode holds when
// precipitation has no interpolator, when temperature or wind speed exist
// only as registry grids, or when any of the three is read as ready grids
// (method 9); the application also corrects the grid when the regional
// superposition is on.

#include <memory>
#include <string>
#include <vector>

#include "config/process_regions.h"
#include "framework/modelobject.h"
#include "framework/teilmodellklasse.h"
#include "meteo/precipitation_correction.h"

class meteointerpol;

class precicorrclass : public modelobject {
public:
    // Reads the six values of its section, which is required, and sets up
    // the mode.  interpolators and variableNames are 1-based (element 0
    // holds none).  Errors are thrown as int codes: 28 control file not
    // opened, 17 section or value missing, 11 not closed, 33 a grid it needs
    // missing, 103 any other failure.
    precicorrclass(const SubModelSettings& settings, std::vector<std::unique_ptr<meteointerpol>>* interpolators,
                   const std::vector<std::string>& variableNames, int regionCount);

    void releaseModule() override;
    virtual void correctStationValues();
    virtual void correctPrecipitationGrid();
    virtual void setElevationLimit(double elevation);
    // True when the correction works on the registry grid "precipitation".
    bool isGridMode() const { return gridMode; }
    bool isActive() const { return doIt != 0; }

protected:
    int doIt = 1;
    bool gridMode = false;
    // False when the regional superposition is on: the application then
    // corrects the grid only, whatever the mode.
    bool correctsStations = true;
    double elevationLimit = 0.0;

private:
    void setUp(const std::vector<std::string>& variableNames, int regionCount);
    meteointerpol* interpolatorAt(int index) const;
    // Temperature and wind speed of the inputs at a point, replaced by
    // threshold + 1 and 0 when missing or invalid.
    double temperatureAt(double x, double y, double z, double* work) const;
    double windSpeedAt(double x, double y, double z, double* work) const;

    UndercatchCoefficients coefficients;
    std::vector<std::unique_ptr<meteointerpol>>* interpolators = nullptr;
    int interpolatorCount = 0;
    int precipitationIndex = -1;
    int temperatureIndex = -1;
    int windSpeedIndex = -1;
    bool temperatureMissing = false;
    bool windSpeedMissing = false;
    double** precipitationGrid = nullptr;
    double** temperatureGrid = nullptr;
    double** windSpeedGrid = nullptr;
    ProcessRegionReader regionReader;  // this process's cells, read at the first correction
    bool regionsLookedUp = false;
    int method = 0;
    int stationCount = 0;
    std::vector<double> stationTemperature;
    std::vector<double> stationWindSpeed;
    // Work copies of the regression profile, one per region.
    std::vector<PrecipitationProfile> profiles;
};
