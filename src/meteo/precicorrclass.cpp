// The precipitation correction: its section, its mode and the corrections
// of the station values, of the elevation profile and of the grid.

#include "meteo/precicorrclass.h"

#include <algorithm>
#include <cmath>

#include "framework/module_section.h"
#include "framework/parallel_loops.h"
#include "meteo/meteointerpol.h"
#include "shell/log/logger.h"

// The geometry is copied first because the section reading and setUp below rely on it and on the
// registry. The interpolator list is only pointed to, not owned, so it has to outlive this object.
// Every failure inside the guarded block leaves the constructor as an int code.
precicorrclass::precicorrclass(const SubModelSettings& s, std::vector<std::unique_ptr<meteointerpol>>* interpolatorList,
                               const std::vector<std::string>& variableNames, int regionCount)
    : modelobject(s.logger, s.controlFileName, s.writeAsciiGrids, s.writeDoubleGrids, s.writeNetcdfGrids,
                  s.inputDirectory, s.outputDirectory),
      interpolators(interpolatorList) {
    name = "precipitation_correction";
    setGridRegistry(s.registry);
    ncols = s.ncols;
    nrows = s.nrows;
    firstRow = s.firstRow;
    lastRow = s.lastRow;
    xllcorner = s.xllcorner;
    yllcorner = s.yllcorner;
    cellsize = s.cellsize;
    nodata_value = s.nodata;
    rowColumnRange = s.rowColumnRange;
    guardInitialisation([&] {
        if (!openControlFile()) {
            if (logger)
                *logger << "FATAL: error opening " << controlFileName << controlFileOpenFailure() << "[end-entry]";
            throw 28;
        }
        findSection("[precipitation_correction]", true);
        const std::string section = "[precipitation_correction]";
        // The values are taken from the stream one after another, so the order of these calls is
        // the order in the section: switch, threshold, the rain pair, the snow pair.
        readValue(controlFile, doIt, "do_it fuer " + section);
        readValue(controlFile, coefficients.thresholdTemperature, "Grenztemperatur fuer " + section);
        readValue(controlFile, coefficients.rainConstant, "Konstante Regen fuer " + section);
        readValue(controlFile, coefficients.rainSlope, "Anstieg Regen fuer " + section);
        readValue(controlFile, coefficients.snowConstant, "Konstante Schnee fuer " + section);
        readValue(controlFile, coefficients.snowSlope, "Anstieg Schnee fuer " + section);
        // With the regional superposition on, the application corrects the
        // grid after the superposition and never the station values, so the
        // stations' elevations are not read here.  Its section comes before
        // this one and its constructor has read the same switch already.
        int superposition = 0;
        // This search uses the same stream as the six reads above and therefore comes after them.
        // A section that is absent leaves superposition at 0, which keeps the station correction
        // on.
        if (doIt != 0 && !s.routingOnly && findSection("[RegionalSuperposition]", false))
            readValue(controlFile, superposition, "flow control parameter for [RegionalSuperposition]");
        correctsStations = superposition == 0;
        // A search or read may have left the stream in a failed or end-of-file state. Clearing it
        // first makes the test below report the closing alone; otherwise such a leftover would be
        // thrown as 11.
        controlFile.clear();
        controlFile.close();
        if (controlFile.fail()) {
            if (logger) *logger << "FATAL: error closing " << controlFileName << "[end-entry]";
            throw 11;
        }
        // Routing-only mode corrects nothing.
        if (s.routingOnly) doIt = 0;
        // This leaves the guarded block only. The mode, the indices and the grid pointers keep
        // their initial values, and both correction methods return at once on doIt == 0.
        if (doIt == 0) return;
        setUp(variableNames, regionCount);
    }, {.everyThrowBecomes103 = true});
}

void precicorrclass::setUp(const std::vector<std::string>& variableNames, int regionCount) {
    // At least one profile is made even for a region count of 0, because correctStationValues
    // takes profiles.front().
    profiles.assign(static_cast<std::size_t>(std::max(1, regionCount)), PrecipitationProfile{});
    // Element 0 of both lists holds nothing: a list of size 6 gives 5 interpolators. The smaller
    // of the two counts bounds the search, so neither list is read beyond its end.
    interpolatorCount = interpolators ? static_cast<int>(interpolators->size()) - 1 : 0;
    interpolatorCount = std::min(interpolatorCount, static_cast<int>(variableNames.size()) - 1);
    const auto positionOf = [&](const std::string& variable) {
        for (int i = 1; i <= interpolatorCount; ++i)
            if (variableNames[static_cast<std::size_t>(i)] == variable && interpolatorAt(i)) return i;
        return -1;
    };
    GridRegistry& registry = *gridRegistry;

    precipitationIndex = positionOf("precipitation");
    if (precipitationIndex < 0) gridMode = true;
    // The registry grid is needed in station mode too, since correctPrecipitationGrid does not
    // test the mode and works on this pointer.
    precipitationGrid = registry[requireGrid("precipitation")].grid;

    // Temperature and wind speed: an interpolator, else a registry grid
    // (which the correction can only use as a grid), else nothing.
    const auto input = [&](const std::string& variable, int& index, bool& missing, double**& grid) {
        // Three outcomes follow: with an interpolator the index is set and the grid linked; with a
        // registry grid alone the index stays -1, the grid is linked and grid mode is forced; with
        // neither, the variable is marked missing and its grid pointer stays null.
        index = positionOf(variable);
        if (index < 0) {
            if (findGrid(variable, false) > 0)
                gridMode = true;
            else
                missing = true;
        }
        if (!missing) grid = registry[requireGrid(variable)].grid;
    };
    input("temperature", temperatureIndex, temperatureMissing, temperatureGrid);
    input("wind_speed", windSpeedIndex, windSpeedMissing, windSpeedGrid);

    for (int index : {windSpeedIndex, temperatureIndex, precipitationIndex})
        if (index > 0 && interpolatorAt(index)->getMethod() == 9) gridMode = true;
    if (gridMode) return;

    meteointerpol& precipitation = *interpolatorAt(precipitationIndex);
    method = precipitation.getMethod();
    // Methods 2 and 10 interpolate from the profile alone, so no station of theirs is corrected
    // and a count of 1 merely sizes the arrays below.
    stationCount = method == 2 || method == 10 ? 1 : precipitation.getStationCount();
    // The station values are corrected with the temperature and wind speed
    // at each station's place and elevation.
    if (correctsStations && method != 2 && method != 10) precipitation.requireStationElevations();
    // The arrays are 1-based like the station arrays. An entry of a missing variable is never
    // overwritten and stays 0, which for the wind speed means that the constant alone makes up the
    // factor.
    stationTemperature.assign(static_cast<std::size_t>(stationCount) + 1, 0.0);
    stationWindSpeed.assign(static_cast<std::size_t>(stationCount) + 1, 0.0);
}

// An index of -1, left by a variable that was not found, gives null here, as does any index beyond
// the list.
meteointerpol* precicorrclass::interpolatorAt(int index) const {
    if (!interpolators || index < 1 || index >= static_cast<int>(interpolators->size())) return nullptr;
    return (*interpolators)[static_cast<std::size_t>(index)].get();
}

void precicorrclass::releaseModule() {
    if (doIt > 0) {
        stationTemperature.clear();
        stationWindSpeed.clear();
        profiles.clear();
    }
    modelobject::releaseModule();
}

double precicorrclass::temperatureAt(double x, double y, double z, double* work) const {
    // One degree above the threshold fails the test "at or below the threshold", so the rain
    // coefficients apply: a threshold of 0.5 gives 1.5, which is rain.
    const double rain = coefficients.thresholdTemperature + 1.0;
    if (temperatureMissing) return rain;
    meteointerpol& t = *interpolatorAt(temperatureIndex);
    const double value = t.valueAtPoint(x, y, z, work);
    // Values below -N count as invalid. With N = 99 the fill value -N - 1 = -100 is replaced,
    // while -99 still passes as a temperature.
    return value < -t.getSection().nodataBound ? rain : value;
}

double precicorrclass::windSpeedAt(double x, double y, double z, double* work) const {
    if (windSpeedMissing) return 0.0;
    meteointerpol& w = *interpolatorAt(windSpeedIndex);
    const double value = w.valueAtPoint(x, y, z, work);
    return value < -w.getSection().nodataBound ? 0.0 : value;
}

// Corrects the current record in place, so it may run once per record: a second call would
// multiply the corrected values by the factor again. Methods 3 and 11 pass through both parts,
// since they use station values as well as a profile.
void precicorrclass::correctStationValues() {
    if (doIt == 0 || gridMode) return;
    meteointerpol& precipitation = *interpolatorAt(precipitationIndex);
    const double bound = precipitation.getSection().nodataBound;
    int largest = precipitation.getStationCount();
    for (int index : {temperatureIndex, windSpeedIndex})
        if (index > 0) largest = std::max(largest, interpolatorAt(index)->getStationCount());
    // One work array serves the temperature and the wind speed lookups, hence the size of the
    // largest station network plus the unused element 0.
    std::vector<double> work(static_cast<std::size_t>(largest) + 1, 0.0);

    if (method != 2 && method != 10) {
        const double* x = precipitation.getStationXCoordinates();
        const double* y = precipitation.getStationYCoordinates();
        const double* z = precipitation.getStationElevations();
        double* values = precipitation.getStationValues();
        for (int i = 1; i <= stationCount; ++i) {
            const auto k = static_cast<std::size_t>(i);
            if (!temperatureMissing) stationTemperature[k] = temperatureAt(x[i], y[i], z[i], work.data());
            if (!windSpeedMissing) stationWindSpeed[k] = windSpeedAt(x[i], y[i], z[i], work.data());
        }
        for (int i = 1; i <= stationCount; ++i) {
            const auto k = static_cast<std::size_t>(i);
            // An invalid value must stay recognisable: with N = 99 and a factor of 0.9, -100 would
            // turn into -90 and pass as a measurement.
            if (values[i] < -bound) continue;
            // Without temperatures the stored 0 must not decide the phase, as a threshold of 0 or
            // more would make it snow. The rain factor is therefore taken directly.
            const double f = temperatureMissing ? coefficients.rainFactor(stationWindSpeed[k])
                                                : coefficients.factor(stationTemperature[k], stationWindSpeed[k]);
            values[i] *= f;
        }
    }

    if (method == 2 || method == 3 || method == 10 || method == 11) {
        PrecipitationProfile& p = profiles.front();
        precipitation.getRegressionParameters(1, p.lower, p.upper, p.a.data(), p.b.data());
        // A first intercept below -N marks a set without valid coefficients; refitting it would
        // turn fill values into a profile.
        if (p.a[1] >= -bound) {
            const double g = nodata_value;
            const auto factorAt = [&](double z) {
                // A profile belongs to no place, so the grid nodata stands for x and y and the
                // factor varies with the elevation alone.
                const double t = temperatureAt(g, g, z, work.data());
                const double w = windSpeedAt(g, g, z, work.data());
                return coefficients.factor(t, w);
            };
            correctProfile(p, elevationLimit, factorAt);
            // The lower limit is not handed back because correctProfile leaves it as it was; the
            // upper limit may have moved.
            precipitation.setRegressionParameters(1, p.a.data(), p.b.data(), p.upper);
        }
    }
}

void precicorrclass::correctPrecipitationGrid() {
    if (doIt == 0 || !precipitationGrid) return;
    if (!regionsLookedUp) {
        regionReader = ProcessRegionReader(gridRegistry, processRank);
        regionsLookedUp = true;
    }
    // Validity of the cells: below -N of their interpolator (the last one
    // of the array stands in for precipitation without its own), or at or
    // below the grid nodata without an interpolator.
    const double g = nodata_value;
    const auto lowestValid = [&](int index) {
        meteointerpol* m = interpolatorAt(index);
        // The loop tests with "less than", so the bound is the next double above a negative nodata
        // value: with g = -9999 a cell of exactly -9999 lies below it and is skipped.
        return m ? -m->getSection().nodataBound : std::nextafter(g, 0.0);
    };
    const double precipitationLowest = lowestValid(precipitationIndex > 0 ? precipitationIndex : interpolatorCount);
    const double temperatureLowest = lowestValid(temperatureIndex);
    const double windLowest = lowestValid(windSpeedIndex);
    const UndercatchCoefficients c = coefficients;
    const bool noTemperature = temperatureMissing || !temperatureGrid;
    double** const p = precipitationGrid;
    double** const t = temperatureGrid;
    double** const w = windSpeedGrid;
    const ProcessRegionReader regions = regionReader;
    const RowColumnRange* ranges = rowColumnRange;
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallelPays(cellCount(firstRow, lastRow, ncols))))
    // Each thread writes only cells of its own rows and reads the other grids, so no locking is
    // needed. Like the station correction, this multiplies in place and may run once per step.
    for (int r = firstRow; r <= lastRow; ++r) {
        int first = 1, last = ncols;
        if (ranges && static_cast<std::size_t>(r) < ranges->size()) {
            first = (*ranges)[static_cast<std::size_t>(r)].first;
            last = (*ranges)[static_cast<std::size_t>(r)].last;
        }
        for (int col = first; col <= last; ++col) {
            if (!regions.contains(r, col)) continue;
            const double value = p[r][col];
            if (value < precipitationLowest) continue;
            double wind = w ? w[r][col] : 0.0;
            if (wind < windLowest) wind = 0.0;
            // The temperature grid may be null here, so this branch has to leave the cell before t
            // is read.
            if (noTemperature) {
                p[r][col] = c.rainFactor(wind) * value;
                continue;
            }
            double temperature = t[r][col];
            if (temperature < temperatureLowest) temperature = c.thresholdTemperature + 1.0;
            p[r][col] = c.factor(temperature, wind) * value;
        }
    }
}

// Has to be set before the first profile correction: at the initial 0 a profile with U = 800 gets
// no refit of zone 3.
void precicorrclass::setElevationLimit(double elevation) { elevationLimit = elevation; }
