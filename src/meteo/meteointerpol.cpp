// The interpolator of one meteorological variable: construction, stepping
// through its input, one step of interpolation and its teardown.

#include "meteo/meteointerpol.h"

#include <omp.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <tuple>

#include "config/spin_up.h"
#include "framework/file_errors.h"
#include "framework/module_section.h"
#include "framework/parallel_loops.h"
#include "framework/write_codes.h"
#include "meteo/station_mesh.h"
#include "meteo/tsplines.h"
#include "shell/log/logger.h"
#include "shell/signals/signals.h"

namespace {

// Degrees to radians as the interpolator converts the anisotropy slope.
constexpr double degreesToRadians = 0.017453292519944444;

}  // namespace

// The base class gets the logger, control file, output switches and directories first, as
// construct already logs and reads through them. The clean-up is handed over along with construct
// because this class's destructor does not run when its constructor throws, and entries already
// registered would otherwise keep pointing to grids that are gone.
meteointerpol::meteointerpol(const InterpolatorSettings& s)
    : modelobject(s.common.logger, s.common.controlFileName, s.common.writeAsciiGrids, s.common.writeDoubleGrids,
                  s.common.writeNetcdfGrids, s.common.inputDirectory, s.common.outputDirectory) {
    guardInitialisation([&] { construct(s); }, [this] { releaseEntries(); }, {.everyThrowBecomes103 = true});
}

// Does not call releaseModule: that function may pass on an error from closing the statistics
// table, and an exception leaving a destructor ends the program. The owner therefore has to call
// releaseModule itself to see such an error.
meteointerpol::~meteointerpol() = default;

// Method 2 takes its values from the regression file alone and method 9 from ready grids, so
// neither has stations whose coordinates could be rotated.
bool meteointerpol::isStationMethod() const { return section.method != 2 && section.method != 9; }

// Sets the interpolator up in an order that later steps rely on: settings and shared grids, the
// control section, the result grid, the input files, then the description and the statistics. The
// input comes before the statistics because the table's layout depends on whether the station file
// has a minute column.
void meteointerpol::construct(const InterpolatorSettings& s) {
    const SubModelSettings& c = s.common;
    *logger << "file meteoint, compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    name = s.variableName;
    *logger << "DEBUG: initializing interpolator for " << name << "[end-entry]";

    ncols = c.ncols;
    nrows = c.nrows;
    firstRow = c.firstRow;
    lastRow = c.lastRow;
    xllcorner = c.xllcorner;
    yllcorner = c.yllcorner;
    cellsize = c.cellsize;
    nodata_value = c.nodata;
    rowColumnRange = c.rowColumnRange;
    setGridRegistry(c.registry);
    setOutputInterval(c.outputInterval);
    timeStepMinutes = s.timestep;
    startMinute = s.startMinute;
    startHour = s.startHour;
    startDay = s.startDay;
    startMonth = s.startMonth;
    startYear = s.startYear;
    startDate = {s.startYear, s.startMonth, s.startDay, s.startHour, s.startMinute};
    setEndDate(c.endYear, c.endMonth, c.endDay, c.endHour, c.endMinute);
    // The setting is in minutes and the function takes hours: 30 minutes are passed as 0.5 and
    // kept both as 0.5 hours and as 30 minutes.
    setDataTimeShift(c.minToIntEnd / 60.0);
    zonePositionByCode = c.zonePositionByCode;
    if (!gridRegistry) {
        *logger << "FATAL: no grid registry for the interpolator of " << name << "[end-entry]";
        throw 33;
    }
    GridRegistry& registry = *gridRegistry;

    // Response units are linked only during a spin-up with a non-empty unit list. Otherwise the
    // three pointers keep their initial state, and addStatistics leaves the cells' values as
    // interpolated.
    if (c.spinUp > 0 && c.responseUnits && !c.responseUnits->empty()) {
        hruGrid = registry[requireGrid("HydrologicResponseUnits")].grid;
        masterHruGrid = registry[requireGrid("MasterHydrologicResponseUnits")].grid;
        responseUnits = c.responseUnits;
    }
    // An index of 0 means that the grid was not found. It is checked here because relCellArea is
    // passed to the statistics without a further test.
    if (findGrid("RelCellArea", false) == 0) {
        const std::string rule(59, '-');
        *logger << "FATAL: \n" << rule
                << "\nBrimo-Kov no longer works without a RelCellArea-Grid.\nIf this message appears, then something is "
                   "wrong with the code,\nso please contact the author.\n"
                << rule << "\n\n" << "[end-entry]";
        throw 74;
    }
    relCellArea = registry[findGrid("RelCellArea", false)].grid;
    // Entries 1 and 2 of the registry are fixed places for the zone grid and the elevation model,
    // so both must have been registered before an interpolator is built.
    zoneGrid = registry[1].grid;
    // Runs before the zone grid is checked for null below; linkCoordinates therefore tests the
    // pointer itself before using it.
    linkCoordinates();
    // Until an anisotropy is found, the cells are interpolated at their plain coordinates.
    // createRotatedCoordinates later replaces cells, while coords keeps the unrotated positions.
    cells = coords;
    elevationGrid = registry[2].grid;
    if (!zoneGrid || !elevationGrid) {
        *logger << "FATAL: the interpolator of " << name
                << " needs the zone grid and the elevation model in the registry" << "[end-entry]";
        throw 33;
    }

    readControlSection();
    // Values below -nodataBound count as missing, so this marker lies one below that limit: with a
    // bound of 9998 it is -9999, which is less than -9998. It has to follow the reading of the
    // section, which sets the bound.
    noValue = -section.nodataBound - 1.0;
    const int m = section.method;

    // The result grid: all rows for ready grids, else the process's rows.
    const int resultFirst = m == 9 ? 1 : firstRow;
    const int resultLast = m == 9 ? nrows : lastRow;
    resultGrid = makeGrid(resultFirst, resultLast, 1, ncols);
    // The caller chooses the registry entry of the result grid. With scenario method 5 or 6 the
    // entry after it is used as well, so the two must be kept apart from other interpolators'
    // entries.
    resultGridIndex = s.registryIndex;
    registerGrid(resultGridIndex, section.resultGridName, resultGrid.rows(), nullptr, 0, name, section.writeCode,
                 resultFirst, resultLast);
    // The rows in parallel: the fresh grid's pages are first touched by all threads.
    const double missing = nodata_value;
    fillGridRows(resultGrid.rows(), firstRow, lastRow, 1, ncols, [missing](int, int) { return missing; });

    // Scenario methods 5 and 6 hold one grid at a time, that of the current month. The start
    // month's grid is read here, and prepareScenarios exchanges it when the month changes.
    if (section.szenUse == 1 && (section.szenMeth == 5 || section.szenMeth == 6)) {
        scenarioGridIndex = resultGridIndex + 1;
        scenarioMonth = startMonth;
        const std::string& file = section.scenarioGridFiles[static_cast<std::size_t>(scenarioMonth)];
        readGrid(file, scenarioGrid, 1, false, 0.0, true);
        registerGrid(scenarioGridIndex, file, scenarioGrid.rows(), nullptr, 0, "scenariogrid_" + name, 0,
                     scenarioGrid.firstRow(), scenarioGrid.lastRow());
    }

    // No record has been read yet, so the date gets impossible values in all parts but the minute.
    // The functions that open the input replace it with the date of the first record.
    recordDate = {static_cast<int>(noValue), static_cast<int>(noValue), static_cast<int>(noValue),
                  static_cast<int>(noValue), 0};
    regression.intercepts[1] = noValue;
    // Method 3 passes through both branches: its station file is opened here and its regression
    // file just below. Method 2 skips this part and has no station file at all.
    if (m == 9)
        openGridList();
    else if (m >= 1 && m <= 12 && m != 2)
        openStationInput();
    if (m == 2 || m == 3) openRegressionFile();
    // The records must follow each other by the time step (after the
    // regression file, whose own refusal of short steps comes first).
    if (stationFile && m != 9) stationFile->checkRecordSpacing();
    if (secondStationFile) secondStationFile->checkRecordSpacing();
    endOfData = 0;

    // Has to follow the opening of the input, but before createStatistics, which writes this text
    // into the table's header.
    descriptionText = describeInterpolation(section, name, registry[1].fileName, controlFileName);
    if (m < 1 || m > 12) {
        *logger << "FATAL: error! interpolation method has to range from 1..12 (here: " << m << ")\n"
                << "[end-entry]";
        throw 53;
    }
    createStatistics(s);
    // The scaling grid is optional and found by its name with the variable appended; if there is
    // none, scalingGrid keeps its initial state and no error is raised.
    const int scaling = findGrid("ScalingGrid_" + name, false);
    if (scaling > 0) scalingGrid = registry[scaling].grid;
}

void meteointerpol::readControlSection() {
    // Cleared first so that an error number left by some earlier call is not reported as the
    // reason here. Streams need not set errno, hence the fallback to EIO below.
    errno = 0;
    if (!openControlFile()) {
        const int error = errno != 0 ? errno : EIO;
        *logger << "FATAL: error opening " << controlFileName << openFailureReason(controlFileName, error)
                << "[end-entry]";
        throw 28;
    }
    section = readInterpolatorSection(*this, controlFile, *logger, name);
    // Reading up to the end of the file leaves error bits set, and close does not clear them.
    // Without this call the check below would report a failed close after a successful reading.
    controlFile.clear();
    controlFile.close();
    if (controlFile.fail()) {
        *logger << "FATAL: error closing " << controlFileName << "[end-entry]";
        throw 11;
    }
    if (section.method == 9) {
        gifFactorBelow = section.gifF1;
        gifExponentBelow = section.gifX1;
        gifThreshold = section.gifThreshold;
        gifFactorAbove = section.gifF2;
        gifExponentAbove = section.gifX2;
    }
}

// Opens the station file and prepares all that depends on where the stations lie. The order
// matters: the mesh orientation needs the station coordinates, the rotation needs the final slope
// and ratio, the spacing needs the rotated stations, and the corner search and the mesh both need
// the spacing.
void meteointerpol::openStationInput() {
    stationFile = std::make_unique<StationFile>(*logger, section.stationFileNames[0], section.additionalColumns[0],
                                                section.nodataBound, name);
    // The files of methods 6 and 8 hold gradients and residuals, which may
    // be negative; the others hold the values of the variable.
    if (name == "precipitation" && section.method != 6 && section.method != 8) stationFile->setLowestValue(0.0);
    // The distance and spline methods never read the stations' elevations;
    // the elevation methods (3, 10 to 12) do, and so does the correction of
    // the precipitation at its stations, which asks for them when it knows
    // that it works there (requireStationElevations).
    const bool elevationsUnused = section.method == 1 || (section.method >= 4 && section.method <= 8);
    // This and the lowest value are set before analyse, so that they are in force when the file is
    // gone through.
    if (elevationsUnused) stationFile->setElevationsUnused();
    stationFile->analyse();
    stationFile->setTimeStep(timeStepMinutes);
    stationFile->findStartDate(startDate);
    // Opened only after the first file has been analysed, because the second is compared with it
    // station by station.
    if (section.stationFileCount > 1) openSecondStationFile();
    const int m = section.method;
    // For methods 5 to 8 the slope and ratio from the control file are replaced by those found
    // from the station positions.
    if (m >= 5 && m <= 8) {
        // A station network sets the rotation itself.
        const MeshOrientation o =
            detectStationMeshOrientation(stationFile->stationCount(), stationFile->x().data(), stationFile->y().data());
        section.anisotropySlope = o.slopeDegrees;
        section.anisotropyRatio = o.ratio;
    }
    // From here on the slope is in radians; 45 degrees become about 0.785. It is converted in
    // place, so this function must not run twice on the same section, and the slope must not be
    // used for a rotation before this line.
    section.anisotropySlope *= degreesToRadians;
    createRotatedCoordinates();
    prepareAnisotropy();
    logStationSpacing();
    if (m == 5 || m == 6) chooseLookupStations();
    if (m == 7 || m == 8) buildStationMesh();
    // Makes the first record's date the interpolator's date. In method 3 the regression file,
    // opened later, does not change it.
    recordDate = stationFile->date();
}

// Opens the second file of methods 6 and 8 and requires it to list the same stations in the same
// order as the first. Everything derived from positions, that is the rotated coordinates, the
// corners and the mesh, is computed from the first file and then used for the values of both.
void meteointerpol::openSecondStationFile() {
    secondStationFile = std::make_unique<StationFile>(*logger, section.stationFileNames[1],
                                                      section.additionalColumns[1], section.nodataBound, name);
    StationFile& second = *secondStationFile;
    // Methods 6 and 8 only, which read no elevations; the correction reads
    // those of the first file, which this one must repeat.
    second.setElevationsUnused();
    second.analyse();
    const StationFile& first = *stationFile;
    const std::string tail = "These data has to be identical in both files for interpolation method 6\n"
                             "------- Program terminated due to input data error ---------\n\n";
    if (second.stationCount() != first.stationCount()) {
        *logger << "FATAL: \n------- Error 73 in Interpolation input data ---------\n"
                << "meteorological station files " << second.fileName() << " \nand " << first.fileName()
                << " contain a different number of stations \n(" << second.stationCount() << " and "
                << first.stationCount() << ", resp.)\n"
                << "these data has to be identical in both files for interpolation method 6\n"
                << "------- Program terminated due to input data error ---------\n\n" << "[end-entry]";
        throw 73;
    }
    // Stations count from 1, as entry 0 of the arrays belongs to no station. The comparison is
    // exact, without tolerance, so 500.1 and 500.10001 already differ and end the program with
    // code 73.
    for (int i = 1; i <= first.stationCount(); ++i) {
        const auto k = static_cast<std::size_t>(i);
        if (second.elevation()[k] == first.elevation()[k] && second.x()[k] == first.x()[k] &&
            second.y()[k] == first.y()[k])
            continue;
        *logger << "FATAL: \n------- Error 73 in Interpolation input data ---------\n"
                << "Altitude and/or coordinates of station " << i << " are different in\nmeteorological station files "
                << second.fileName() << "\nH: " << second.elevation()[k] << ",\tX: " << second.x()[k]
                << "\tY: " << second.y()[k] << "\nand\n" << first.fileName() << "\nH: " << first.elevation()[k]
                << ",\tX: " << first.x()[k] << "\tY: " << first.y()[k] << "\n" << tail << "[end-entry]";
        throw 73;
    }
    second.setTimeStep(timeStepMinutes);
    second.findStartDate(startDate);
}

// Sorts the stations into a regular mesh of columns and rows for the splines. It takes the
// westernmost free station, follows its neighbours to the south and to the north to complete a
// column, and repeats this until none is free. Needs stationSpacing, which logStationSpacing
// computes, as the search windows are built from it.
void meteointerpol::buildStationMesh() {
    const StationPoints p = rotatedStationPoints();
    const MeshWindows windows{p.count, p.x, p.y, stationSpacing, 0.25};
    // Columns from the westernmost station not yet taken, each listed from
    // north to south.
    std::vector<int> unassigned(static_cast<std::size_t>(p.count) + 1, 1);
    // Entry 0 stands for no station, so it is marked as taken from the start and can't be chosen.
    unassigned[0] = 0;
    std::vector<std::vector<int>> columns;
    while (anyNonZero(unassigned.data(), p.count)) {
        int start = 0;
        double westmost = 1e40;
        for (int i = 1; i <= p.count; ++i)
            if (unassigned[static_cast<std::size_t>(i)] && p.x[i] < westmost) {
                westmost = p.x[i];
                start = i;
            }
        std::vector<int> column;
        // Walks south and appends, while the second loop walks north and inserts at the front.
        // Starting at B with A north and C south of it, the column grows from B to B, C and then
        // to A, B, C. A neighbour of 0 ends the walk, and so does a station already taken, which
        // also prevents going round in a circle.
        for (int s = start; s > 0 && unassigned[static_cast<std::size_t>(s)];
             s = windows.neighbour(s, MeshDirection::south)) {
            column.push_back(s);
            unassigned[static_cast<std::size_t>(s)] = 0;
        }
        for (int s = windows.neighbour(start, MeshDirection::north); s > 0 && unassigned[static_cast<std::size_t>(s)];
             s = windows.neighbour(s, MeshDirection::north)) {
            column.insert(column.begin(), s);
            unassigned[static_cast<std::size_t>(s)] = 0;
        }
        columns.push_back(std::move(column));
    }
    // The mesh is stored as a rectangular matrix, so columns of different length can't be
    // represented: lengths of 4, 4 and 3 end with code 70.
    for (const std::vector<int>& column : columns)
        if (column.size() != columns.front().size()) {
            *logger << "FATAL: Error converting the station coordinates into a grid:\nThe actual version of Brimo-Kov "
                       "accepts only station meshs\nwith an equal number of more or less equally spaced stations\nin "
                       "each column, whereas the total number of both, rows \nand columns, are each virtually "
                       "unlimited\n"
                    << "[end-entry]";
            throw 70;
        }
    // The splines mark missing data by values at or below -9999: the mesh
    // and every cell of the catchment must lie above that in the rotated frame.
    const double bound = nodata_value + 0.01;
    // The comparison is written with a negation so that a y that is not a number is refused as
    // well, which a plain "<=" would let pass.
    for (const std::vector<int>& column : columns)
        for (int s : column)
            if (!(p.y[s] > -9999.0)) {
                *logger << "FATAL: station " << s << " of " << stationFile->fileName() << " lies at y = " << p.y[s]
                        << " in the frame of the station mesh of " << name
                        << "; the spline interpolation needs every station above y = -9999" << "[end-entry]";
                throw 70;
            }
    for (int r = firstRow; r <= lastRow; ++r)
        for (int col = 1; col <= ncols; ++col) {
            // Cells outside the catchment are not interpolated, so their coordinates, which may be
            // the nodata value themselves, are not checked.
            if (zoneGrid[r][col] == nodata_value) continue;
            if (cells.x(r, col) > bound && cells.y(r, col) > bound) continue;
            *logger << "FATAL: cell (" << r << ", " << col << ") of the catchment lies at x = " << cells.x(r, col)
                    << ", y = " << cells.y(r, col) << " in the frame of the station mesh of " << name
                    << "; the spline interpolation needs every cell above x and y = " << bound
                    << " (the grid's nodata value)" << "[end-entry]";
            throw 70;
        }
    meshRows = static_cast<int>(columns.front().size());
    meshColumns = static_cast<int>(columns.size());
    meshStation = SplineMatrix(meshRows, meshColumns);
    meshX = SplineMatrix(meshRows, meshColumns);
    meshY = SplineMatrix(meshRows, meshColumns);
    meshValues = SplineMatrix(meshRows, meshColumns);
    meshSecondDerivatives = SplineMatrix(meshRows, meshColumns);
    // The column lists count from 0 and the matrices from 1. Since columns were collected from the
    // west and listed from the north, element (1, 1) is the northernmost station of the
    // westernmost column. The station's number is kept as well, because evaluateSplines looks up
    // each step's values by it.
    for (int c = 1; c <= meshColumns; ++c)
        for (int r = 1; r <= meshRows; ++r) {
            const int s = columns[static_cast<std::size_t>(c - 1)][static_cast<std::size_t>(r - 1)];
            meshStation(r, c) = s;
            meshX(r, c) = p.x[s];
            meshY(r, c) = p.y[s];
        }
    // Only method 8 evaluates a second set of splines, and its result is needed cell by cell next
    // to the first one, so it gets a grid of its own.
    if (section.method == 8) secondSplineGrid = makeGrid(firstRow, lastRow, 1, ncols);
    SplineGeometry geometry;
    geometry.nrows = nrows;
    geometry.ncols = ncols;
    geometry.firstRow = firstRow;
    geometry.lastRow = lastRow;
    geometry.cellsize = cellsize;
    geometry.nodata = nodata_value;
    geometry.averageEastDistance = stationSpacing.east;
    geometry.averageNorthDistance = stationSpacing.north;
    splines = std::make_unique<TSplines>(meshX, meshY, cells, zoneGrid, geometry);
}

// Computes this step's spline values for all cells before the cell loop runs: the first file's go
// straight into the result grid, the second file's into secondSplineGrid. The mesh of values and
// that of second derivatives are reused, so each file has to be finished before the next one
// starts.
void meteointerpol::evaluateSplines() {
    const auto fill = [&](const StationFile& file, double** grid) {
        for (int r = 1; r <= meshRows; ++r)
            for (int c = 1; c <= meshColumns; ++c) {
                // The splines take every value below -N as missing.
                const double v = file.values()[static_cast<std::size_t>(meshStation(r, c))];
                meshValues(r, c) = v < -section.nodataBound ? -9999.0 : v;
            }
        splines->prepareColumnSplines(meshValues, meshSecondDerivatives);
        splines->evaluateOnGrid(meshValues, meshSecondDerivatives, grid);
    };
    fill(*stationFile, resultGrid.rows());
    if (section.method == 8) fill(*secondStationFile, secondSplineGrid.rows());
}

void meteointerpol::logStationSpacing() {
    *logger << "calculating average horizontal and vertical distance to the next station..." << "[end-entry]";
    // Uses the rotated stations, so it has to run after prepareAnisotropy. The result is a member
    // because the corner search, the station mesh and the spline geometry all take it from there.
    const StationPoints p = rotatedStationPoints();
    stationSpacing = computeStationSpacing(p.count, p.x, p.y);
    *logger << "avg. horizontal distance: " << stationSpacing.east << " m" << "[end-entry]";
    *logger << "avg. vertical   distance: " << stationSpacing.north << " m" << "[end-entry]";
}

// Finds once, for each cell of the catchment in this process's region, the stations that surround
// it. Station positions do not change during a run, so the steps merely look the corners up
// instead of searching anew.
void meteointerpol::chooseLookupStations() {
    const StationPoints p = rotatedStationPoints();
    const MeshWindows windows{p.count, p.x, p.y, stationSpacing, 0.25};
    // A reader of its own, because the member regionReader is not set before the first call of
    // interpolate, and this runs during construction.
    const ProcessRegionReader regions(gridRegistry, processRank);
    // Both files of method 6 hold the same stations at the same places, so
    // their corners are the same: found once, reported for every file.
    lookupStations = LookupGrid(firstRow, lastRow, ncols);
    for (int f = 0; f < section.stationFileCount; ++f) {
        *logger << "choosing look-up-stations...";
        // For the second file this loop does no more than write the progress dots; the corners
        // were already set while f was 0.
        for (int r = firstRow; r <= lastRow; ++r) {
            if (f == 0)
                for (int col = 1; col <= ncols; ++col) {
                    if (zoneGrid[r][col] == nodata_value) continue;
                    if (!regions.contains(r, col)) continue;
                    // Searched at the cell's position in the rotated frame, the same frame as the
                    // stations in windows. Mixing the two frames would pick the wrong corners.
                    lookupStations.set(r, col, cornersAround(windows, cells.x(r, col), cells.y(r, col)));
                }
            *logger << ".";
        }
        *logger << "[end-entry]";
    }
}

// Method 9 uses the station file class for a list of dates and grid names. The list has to be
// marked as such before it is analysed, since its records hold names and not station values.
void meteointerpol::openGridList() {
    stationFile = std::make_unique<StationFile>(*logger, section.stationFileNames[0], section.additionalColumns[0],
                                                section.nodataBound, name);
    stationFile->setGridList();
    stationFile->analyse();
    stationFile->setTimeStep(timeStepMinutes);
    stationFile->findGridListStartDate(startDate);
    stationFile->checkRecordSpacing();
    // The first entries of the coordinate and elevation rows serve as georeference of the grids
    // here, not as a station; stationPoints accordingly reports no stations for method 9.
    setGifGeoreference(stationFile->x()[1], stationFile->y()[1], stationFile->elevation()[1], zoneGrid);
    recordDate = stationFile->date();
}

void meteointerpol::openRegressionFile() {
    if (timeStepMinutes < 60) {
        *logger << "FATAL: interpolation method 2 or 3 with externally prepared regression files does not work for "
                   "time steps less than one hour - please use interpolation methods 10 or 11 instead"
                << "[end-entry]";
        throw 1302;
    }
    regressionFile = std::make_unique<RegressionFile>(*logger, section.regressionFileName, name);
    // The file has to be moved to the start date before the coefficients are taken, so that they
    // belong to the first step.
    regressionFile->findStartDate(startDate);
    regression = regressionFile->coefficients();
    // Method 2 has no station file, so this file supplies the date. In method 3 the date stays
    // that of the station file, and readNextRecord compares the two from then on.
    if (section.method == 2) recordDate = regressionFile->date();
}

// For methods 2 and 3 the coefficients come from a file, for 10 and 11 from
// computeElevationRegression. Methods 10 and 11 get none in readNextRecord or interpolate, so a
// caller has to compute or set them between the two.
bool meteointerpol::hasRegression() const {
    const int m = section.method;
    return m == 2 || m == 3 || m == 10 || m == 11;
}

// Sets coords, preferably without creating the two coordinate grids: if they are registered but
// not made, and the cells form a regular grid, the positions are derived from short sequences.
// Otherwise the full grids are used.
void meteointerpol::linkCoordinates() {
    GridRegistry& registry = *gridRegistry;
    const int x = registry.findWithoutMaking("CoordX");
    const int y = registry.findWithoutMaking("CoordY");
    if (x > 0 && y > 0 && !registry[x].grid && !registry[y].grid && zoneGrid && rowColumnRange) {
        // Grids left unmade by the configuration hold regular coordinates:
        // the same sequences, from the same cell sizes, stand for them.
        // Cell sizes kept as one value are read without being made.
        RegisteredGridReader sizeX, sizeY;
        // Either both cell size grids are used or neither: if one is not registered, both readers
        // stay in their initial state.
        if (registry.findWithoutMaking("CellSizeX") > 0 && registry.findWithoutMaking("CellSizeY") > 0) {
            sizeX = registry.reader("CellSizeX");
            sizeY = registry.reader("CellSizeY");
        }
        if (auto regular = regularCoordinates(zoneGrid, sizeX, sizeY, *rowColumnRange, nrows, ncols, xllcorner,
                                              yllcorner, cellsize, nodata_value)) {
            // The coordinate object receives the registry entries along with the sequences, so the
            // grids' places in the registry stay known to it although they hold no data at this
            // point.
            coords = CellPoints(&registry[x], &registry[y],
                                std::make_shared<const RegularCoordinates>(std::move(*regular)));
            return;
        }
    }
    coords = CellPoints(registry[requireGrid("CoordX")].grid, registry[requireGrid("CoordY")].grid);
}

// Gives each cell a position in the frame turned by the anisotropy slope, and makes cells refer to
// it. Nothing is done for a ratio of 1 or more, or for a method without stations; cells then
// remains equal to coords. The slope must already be in radians.
void meteointerpol::createRotatedCoordinates() {
    if (!(section.anisotropyRatio < 1.0) || !isStationMethod()) return;
    // An index at or above refusedEntry means that the registry is full. It is turned into code 12
    // here, before anything is registered under it.
    const auto freeEntry = [&] {
        const int k = freeRegistryEntry();
        if (k >= GridRegistry::refusedEntry) {
            *logger << "FATAL: no more free grids in memeory, (max. " << GridRegistry::refusedEntry << ")!"
                    << "[end-entry]";
            throw 12;
        }
        return k;
    };
    rotatedX = makeGrid(firstRow, lastRow, 1, ncols);
    rotatedY = makeGrid(firstRow, lastRow, 1, ncols);
    const AnisotropyFrame frame{xllcorner, yllcorner, section.anisotropySlope};
    for (int r = firstRow; r <= lastRow; ++r)
        for (int col = 1; col <= ncols; ++col) {
            // A cell without coordinates stays without them: both rotated values become nodata,
            // since turning the marker like a real position would give a number that later checks
            // no longer recognise.
            if (coords.x(r, col) == nodata_value) {
                rotatedX[r][col] = rotatedY[r][col] = nodata_value;
                continue;
            }
            const auto [xr, yr] = rotatePoint(frame, coords.x(r, col), coords.y(r, col));
            rotatedX[r][col] = xr;
            rotatedY[r][col] = yr;
        }
    rotatedXIndex = freeEntry();
    registerGrid(rotatedXIndex, "CoordXRot_" + name, rotatedX.rows(), nullptr, 0, "CoordXRot_" + name, 0, firstRow,
                 lastRow);
    // The second entry is asked for only after the first one has been registered; asked for
    // together, both could be given the same free entry.
    rotatedYIndex = freeEntry();
    registerGrid(rotatedYIndex, "CoordYRot_" + name, rotatedY.rows(), nullptr, 0, "CoordYRot_" + name, 0, firstRow,
                 lastRow);
    // Refers to the rows of rotatedX and rotatedY, so these two grids have to exist for as long as
    // cells is used.
    cells = CellPoints(rotatedX.rows(), rotatedY.rows());
}

// Chooses the way distances are weighted and, if the ratio is not 1, turns the stations into the
// same frame as the cells. The frame has to match that of createRotatedCoordinates, with the same
// origin and slope, or distances between cells and stations would be wrong.
void meteointerpol::prepareAnisotropy() {
    idwMode = idwModeFor(section.idwWeight);
    if (!isStationMethod()) return;
    checkAnisotropy(*logger, section.anisotropySlope, section.anisotropyRatio);
    ownRotatedStations = section.anisotropyRatio != 1.0;
    if (!ownRotatedStations) return;
    const int n = stationFile->stationCount();
    // One element more than stations, because station numbers start at 1. rotatedStationPoints
    // hands out these arrays in place of the file's own coordinates.
    rotatedStationX.assign(static_cast<std::size_t>(n) + 1, 0.0);
    rotatedStationY.assign(static_cast<std::size_t>(n) + 1, 0.0);
    const AnisotropyFrame frame{xllcorner, yllcorner, section.anisotropySlope};
    for (int i = 1; i <= n; ++i) {
        const auto [xr, yr] = rotatePoint(frame, stationFile->x()[i], stationFile->y()[i]);
        rotatedStationX[static_cast<std::size_t>(i)] = xr;
        rotatedStationY[static_cast<std::size_t>(i)] = yr;
    }
}

void meteointerpol::createStatistics(const InterpolatorSettings& s) {
    const SubModelSettings& c = s.common;
    // At least one record is made even without a zone table, so that the pointer passed to the
    // statistics refers to an element.
    const std::size_t zoneRecords = c.zoneTable && !c.zoneTable->empty() ? c.zoneTable->size() : 1;
    statisticsZones.assign(zoneRecords, ZoneRecord{});
    if (c.zoneTable)
        for (std::size_t z = 0; z < c.zoneTable->size(); ++z) {
            const ZoneRecord& source = (*c.zoneTable)[z];
            // Only the code, the relative area and the weight sum are taken over; the other fields
            // start fresh. The interpolator thereby sums into records of its own and leaves the
            // shared zone table unchanged.
            statisticsZones[z][ZoneRecord::code] = source[ZoneRecord::code];
            statisticsZones[z][ZoneRecord::relativeArea] = source[ZoneRecord::relativeArea];
            statisticsZones[z][ZoneRecord::weightSum] = source[ZoneRecord::weightSum];
        }
    int listedCount = 0;
    // Element 0 of the list is no zone code, so a list of size 1 counts as empty. With four
    // elements there are three listed codes, and element 0 of the copy is set to 3.
    if (c.listedZones && c.listedZones->size() > 1) {
        listedCodes = *c.listedZones;
        listedCount = static_cast<int>(listedCodes.size()) - 1;
        listedCodes[0] = listedCount;
    }
    int status = 0;
    statistics = std::make_unique<zonalstatistic>(
        status, *logger, relCellArea, nrows, ncols, statisticsZones.data(), c.zoneCount, section.statisticsCode, 3,
        section.statisticsFileName, outputDirectory, listedCount, listedCount > 0 ? listedCodes.data() : nullptr,
        stationFile && stationFile->hasMinuteColumn());
    // The constructor of the statistics reports a failure through status, which is passed on as
    // the thrown code before the header is written.
    if (status != 0) throw status;
    StatisticsDescriptorList* list = s.statisticsList;
    if (!list) {
        // Without a list shared by the caller the interpolator uses one of its own, so that
        // writeHeader can be called the same way in both cases.
        ownStatisticsList.resize(statisticsListSize + 1);
        list = &ownStatisticsList;
    }
    statistics->writeHeader(descriptionText, "", *list, statisticsListSize);
}

// Takes the grids out of the registry without freeing their memory. Each index is set to 0
// afterwards, so a second call, for instance by releaseModule after an earlier clean-up, skips
// them. Without a registry nothing was registered and there is nothing to do.
void meteointerpol::releaseEntries() {
    if (!gridRegistry) return;
    for (int* index : {&scenarioGridIndex, &resultGridIndex, &rotatedXIndex, &rotatedYIndex}) {
        if (*index > 0) releaseGrid(*index);
        *index = 0;
    }
}

void meteointerpol::releaseModule() {
    // Makes repeated calls harmless: the flag is set before the work, so a call after one that
    // ended with an exception returns at once, too.
    if (released) return;
    released = true;
    *logger << "DEBUG: deleting interpolator for " << name << "[end-entry]";
    // Comes before the grids are freed, as the registry would otherwise hold pointers to released
    // memory.
    releaseEntries();
    scenarioGrid.reset();
    resultGrid.reset();
    rotatedX.reset();
    rotatedY.reset();
    // A table that cannot take its last rows still lets the interpolator
    // release everything else before the error is passed on.
    std::exception_ptr failure;
    if (statistics) {
        try {
            statistics->release();
        } catch (...) {
            failure = std::current_exception();
        }
        // Runs whether or not release threw, so the object is gone in both cases and only the
        // stored exception remains.
        statistics.reset();
    }
    stationFile.reset();
    regressionFile.reset();
    secondStationFile.reset();
    lookupStations = LookupGrid();
    splines.reset();
    secondSplineGrid.reset();
    meshStation = meshX = meshY = meshValues = meshSecondDerivatives = SplineMatrix();
    rotatedStationX.clear();
    rotatedStationY.clear();
    modelobject::releaseModule();
    // Passed on as the very last step, after the base class has released its part, so the caller
    // learns of the failed table without anything being left behind.
    if (failure) std::rethrow_exception(failure);
}

void meteointerpol::setNoStationWarning(int warn) { noStationWarning = warn; }

// Both units are kept so that each user takes the one it needs; they must be changed together,
// which is why the shift is set through this function. 1.5 hours give 90 minutes.
void meteointerpol::setDataTimeShift(double hours) {
    dataTimeShiftHours = hours;
    dataTimeShiftMinutes = hours * 60.0;
}

void meteointerpol::getRecordDate(int& minute, int& hour, int& day, int& month, int& year) const {
    minute = recordDate.minute;
    hour = recordDate.hour;
    day = recordDate.day;
    month = recordDate.month;
    year = recordDate.year;
}

bool meteointerpol::isEndOfData() const { return endOfData != 0; }

// Makes the current record the last one to be processed: readNextRecord compares against the end
// derived from this date.
void meteointerpol::setEndToCurrentRecord() {
    setEndDate(recordDate.year, recordDate.month, recordDate.day, recordDate.hour, recordDate.minute);
}

void meteointerpol::flushStatistics() {
    if (statistics) statistics->flush();
}

// Derives the coefficients of methods 10 and 11 from the current station values, and has to be
// called again after each new record. Any other method, or a file number other than 0, leaves the
// coefficients as they are.
void meteointerpol::computeElevationRegression(int file) {
    if (section.method != 10 && section.method != 11) return;
    if (file != 0 || !stationFile) return;
    const RegressionSettings settings{section.lowerInversion, section.upperInversion, section.regressionTolerance,
                                      section.inversionOverlap, section.clusterRange,   section.lapseRate};
    // The leading colons select the free function; without them the name would refer to this
    // member. The stations are passed unrotated, as the regression depends on their elevations.
    regression = ::computeElevationRegression(stationPoints(), settings);
}

// ---- stepping -------------------------------------------------------------------------

std::string meteointerpol::describeCurrentRecord() const {
    // Names the input and, for a station file or grid list, the line of the current record, for
    // use in messages. In method 3 both files are open and the station file is the one named.
    std::string text;
    if (stationFile)
        text = (section.method == 9 ? "grid list " : "station file ") + stationFile->fileName() + ", line " +
               std::to_string(stationFile->recordLine()) + ", ";
    else if (regressionFile)
        text = "regression file " + regressionFile->fileName() + ", ";
    return text + "dated " + recordDateText(recordDate);
}

// Moves all open input files on by one record and keeps their dates in step. The station file
// leads; the regression file and the second station file have to show the same date, or the run
// ends with code 52 or 73. Reaching the end sets endOfData, after which further calls do nothing
// until rewindInput.
void meteointerpol::readNextRecord() {
    if ((!stationFile && !regressionFile) || endOfData) return;
    bool more = true;
    if (stationFile) {
        more = section.method == 9 ? stationFile->nextGridListRecord(endMinuteIndex)
                                   : stationFile->nextRecord(endMinuteIndex);
        recordDate = stationFile->date();
    }
    // The regression record follows the station record (method 3), whose
    // file decides the end of the data; alone (method 2) it ends them itself.
    if (more && regressionFile) {
        // Kept before the regression file is read, so that the check below compares it with the
        // date the station file has just delivered.
        const StepDate stationDate = recordDate;
        more = regressionFile->nextRecord(endMinuteIndex, section.method != 3);
        const StepDate& date = regressionFile->date();
        // At the end of the data the coefficients of the last valid record stay in force.
        if (more) regression = regressionFile->coefficients();
        if (section.method == 2) recordDate = date;
        // The minutes are left out of the comparison, as the regression file is bound to steps of
        // at least an hour: 12:30 and 12:00 on the same day count as equal, 12:00 and 13:00 do
        // not.
        if (more && section.method == 3 &&
            (date.hour != stationDate.hour || date.day != stationDate.day || date.month != stationDate.month ||
             date.year != stationDate.year)) {
            const std::string rule(77, '-');
            const auto text = [](const StepDate& d) {
                return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year) + " " +
                       std::to_string(d.hour) + " h";
            };
            *logger << "FATAL: " << rule << "\nerror in date column of " << name
                    << " for IDW*Regress \n\nDate from station/regress file " << section.stationFileNames[0] << ":\n"
                    << text(stationDate) << "\n\nbut date from regres file " << section.regressionFileName << ":\n"
                    << text(date) << "\n\n"
                    << rule << "\n"
                    << "[end-entry]";
            throw 52;
        }
    }
    if (!more) endOfData = 1;
    if (!secondStationFile) return;
    // Either file ending is enough to end the data. The dates are compared even then, so that
    // files which drift apart on the last record are noticed.
    if (!secondStationFile->nextRecord(endMinuteIndex)) endOfData = 1;
    if (secondStationFile->date() == recordDate) return;
    *logger << "FATAL: error reading date from stationfiles:" << "[end-entry]";
    for (const StationFile* file : {stationFile.get(), secondStationFile.get()}) {
        const StepDate& d = file->date();
        *logger << "file " << file->fileName() << ": YYYY=" << d.year << ", MM=" << d.month << ", DD=" << d.day
                << ", HH=" << d.hour << " mm=" << d.minute << "[end-entry]";
    }
    throw 73;
}

// Puts every open file back to the start date so that the period can be run again. endOfData has
// to be cleared, as readNextRecord would otherwise return without reading.
void meteointerpol::rewindInput() {
    endOfData = 0;
    if (stationFile) stationFile->rewind(startDate);
    if (regressionFile) regressionFile->rewind(startDate);
    if (secondStationFile) secondStationFile->rewind(startDate);
    recordDate = startDate;
}

// ---- one step -------------------------------------------------------------------------

StationPoints meteointerpol::stationPoints() const {
    // Without a station file, as in method 2, the arrays are null and the count is 0, so users
    // must go by the count before touching the arrays.
    if (!stationFile) return {0, nullptr, nullptr, nullptr, nullptr, section.nodataBound};
    // The arrays of a grid list hold a georeference and no stations; the count of 0 keeps loops
    // over stations from using them.
    const int count = section.method == 9 ? 0 : stationFile->stationCount();
    return {count, stationFile->values().data(), stationFile->x().data(), stationFile->y().data(),
            stationFile->elevation().data(), section.nodataBound};
}

// Exchanges only the coordinates; values and elevations still point into the station file. Without
// an own rotation the result equals stationPoints, so callers need not distinguish the two cases.
StationPoints meteointerpol::rotatedStationPoints() const {
    StationPoints p = stationPoints();
    if (ownRotatedStations) {
        p.x = rotatedStationX.data();
        p.y = rotatedStationY.data();
    }
    return p;
}

// Gathers all that the cell loop needs into one object. Much of it is pointers into this
// interpolator and its files, so it is built anew for each use and must not be kept beyond the
// next change of the input.
CellLoopInputs meteointerpol::cellLoopInputs() const {
    CellLoopInputs in;
    in.method = section.method;
    in.firstRow = firstRow;
    in.lastRow = lastRow;
    in.ncols = ncols;
    in.nodata = nodata_value;
    in.zoneGrid = zoneGrid;
    in.regions = regionReader;
    in.masterUnits = masterHruGrid;
    in.cells = cells;
    in.coords = coords;
    in.elevation = elevationGrid;
    in.stations = stationPoints();
    in.rotatedStations = rotatedStationPoints();
    if (secondStationFile) {
        // The second file has been checked to hold the same stations at the same places, so the
        // coordinates of the first are used and only the values are exchanged.
        in.secondRotatedStations = in.rotatedStations;
        in.secondRotatedStations.values = secondStationFile->values().data();
    }
    in.lookupStations = &lookupStations;
    in.secondSplineGrid = secondSplineGrid.rows();
    in.allValuesEqual = section.method == 9 || !stationFile ? 0 : stationFile->allValuesEqual();
    // The radius is passed as kept in the section, that is squared if the mode works with squared
    // distances, so mode and radius belong together.
    in.idw = {idwMode, section.idwWeight, section.maxDistance};
    in.anisotropyRatio = section.anisotropyRatio;
    in.lapseRate = section.lapseRate;
    // For method 12 the section reader stores -9999 if no inversion was given, and the limit of
    // -9998 detects that without an exact comparison. Height and upper lapse rate are switched off
    // together.
    const bool inversion = section.upperLapseRate > -9998.0;
    in.inversionHeight = inversion ? section.upperInversion : -9999.0;
    in.upperLapseRate = inversion ? section.upperLapseRate : -9999.0;
    in.pType = section.isPType == 1;
    in.limits = {section.scalingFactor, section.lowerLimit, section.lowerReplacement, section.upperLimit,
                 section.upperReplacement};
    in.szenUse = section.szenUse;
    in.szenMeth = section.szenMeth;
    in.scenarioGrid = scenarioGrid.rows();
    in.scenarioTable = &section.scenarioTable;
    in.scalingGrid = scalingGrid;
    in.noStationWarning = noStationWarning != 0;
    in.log = logger;
    // A null pointer tells the cell loop that the method has no regression; otherwise it would see
    // a member whose coefficients were never set for it.
    in.regression = hasRegression() ? &regression : nullptr;
    in.idwFraction = section.idwFraction;
    return in;
}

void meteointerpol::prepareScenarios(int month, int day) {
    if (section.szenUse != 1) return;
    if (section.szenMeth == 5 || section.szenMeth == 6) {
        // The grid in memory is still right while the month stays the same, so a file is read at
        // most once per change of month. A month outside 1..12 has no file name and leaves the
        // present grid in place.
        if (month == scenarioMonth || month < 1 || month > 12) return;
        scenarioMonth = month;
        // The entry is given up before the memory it points to, then filled again with the new
        // grid under the same index.
        releaseGrid(scenarioGridIndex);
        scenarioGrid.reset();
        const std::string& file = section.scenarioGridFiles[static_cast<std::size_t>(month)];
        readGrid(file, scenarioGrid, 1, false, 0.0, true);
        registerGrid(scenarioGridIndex, file, scenarioGrid.rows(), nullptr, 0, "scenariogrid_" + name, 0,
                     scenarioGrid.firstRow(), scenarioGrid.lastRow());
        return;
    }
    // The table methods need a value for each day, which is derived from the monthly columns and
    // stored in the table itself; cellLoopInputs passes a pointer to that table, so this has to
    // run first.
    updateScenarioDay(section.scenarioTable, day, month, monthLength);
}

void meteointerpol::readStepGrid() {
    // Reading is not interrupted by the program's Ctrl-C handler.
    struct HandlerBack {
        HandlerBack() { resetCtrlCHandler(); }
        ~HandlerBack() { installCtrlCHandler(); }
    } handler;
    const std::string& file = stationFile->gridFileName();
    double** rows = resultGrid.rows();
    // "-9999" in place of a name means that there is no grid for this step. The last valid file is
    // then read again instead of keeping the rows in memory, because the result grid has since
    // been through interpolateCells and addStatistics.
    if (file != "-9999") {
        readGrid(file, rows, 1, false, false, 0.0, true, true, false);
        // Stored after the reading, so a name whose reading threw does not become the fallback for
        // later steps.
        lastGridFileName = file;
    } else if (!lastGridFileName.empty()) {
        readGrid(lastGridFileName, rows, 1, false, false, 0.0, true, true, false);
    } else {
        *logger << "FATAL: interpolation method 9 (read from grid) no valid grid name was found (-9999 as input) and "
                   "no last valid grid name present (i.e., simulation starts, when input list file contains -9999 "
                   "only)"
                << "[end-entry]";
        throw 1050;
    }
}

void meteointerpol::addStatistics() {
    // Each row sums its own cells; a cell of a response unit takes the value
    // of the unit's master cell, which no row changes.
    const bool parallel = parallelPays(cellCount(firstRow, lastRow, ncols));
    statistics->addRows(firstRow, lastRow, parallel, [&](int r, auto&& add) {
        int first = 1, last = ncols;
        // The row's range of columns shortens the loop to where the catchment lies; without one
        // for this row, all columns are visited.
        if (rowColumnRange && static_cast<std::size_t>(r) < rowColumnRange->size()) {
            first = (*rowColumnRange)[static_cast<std::size_t>(r)].first;
            last = (*rowColumnRange)[static_cast<std::size_t>(r)].last;
        }
        for (int col = first; col <= last; ++col) {
            const double zone = zoneGrid[r][col];
            if (zone == nodata_value) continue;
            if (!regionReader.contains(r, col)) continue;
            // Nodata in the master grid marks a cell that is not the master of its unit. Its value
            // is replaced by the master's, in the result grid itself, before it is added, so grids
            // written later show the unit's value as well.
            if (masterHruGrid && masterHruGrid[r][col] == nodata_value && responseUnits) {
                const auto unit = static_cast<std::size_t>(hruGrid[r][col]);
                if (unit < responseUnits->size()) {
                    const HRUDefinition& u = (*responseUnits)[unit];
                    resultGrid[r][col] = resultGrid[u.row][u.column];
                }
            }
            // Zone codes are stored as floating point numbers, so they are rounded to the nearest
            // whole number: 11.9999 becomes 12, where plain truncation would give 11.
            const long code = static_cast<long>(std::floor(zone + 0.5));
            // A code that the table does not cover keeps position 0, so its cells are added to the
            // first record.
            int position = 0;
            if (zonePositionByCode && code >= 0 && static_cast<std::size_t>(code) < zonePositionByCode->size())
                position = (*zonePositionByCode)[static_cast<std::size_t>(code)];
            add(col, position, resultGrid[r][col], 1.0);
        }
    });
    statistics->finishStep(recordDate.year, recordDate.month, recordDate.day, recordDate.hour, recordDate.minute);
}

// Computes one step from the record that is already loaded; it reads no station or regression
// record itself. Scenario values, the ready grid and the splines have to be in place before the
// cell loop, and the statistics follow it because they sum the finished result grid.
void meteointerpol::interpolate(int minute, int hour, int day, int month, int year) {
    // The step's date must equal that of the record to the minute. A difference means that this
    // interpolator's input has fallen out of step with the caller, and the run ends with code 52
    // instead of using values of another time.
    if (StepDate{year, month, day, hour, minute} != recordDate) {
        *logger << dateMismatchText(name, minute, hour, day, month, year, recordDate.minute, recordDate.hour,
                                    recordDate.day, recordDate.month, recordDate.year)
                << "[end-entry]";
        // The step date comes from the first interpolator's record: name
        // where this interpolator's record stands, so the two can be compared.
        if (stationFile)
            *logger << "FATAL: the step date " << recordDateText({year, month, day, hour, minute})
                    << " is the date of the current record of the first interpolator, but the current record of "
                    << name << " is line " << stationFile->recordLine() << " of station file "
                    << stationFile->fileName() << ", dated " << recordDateText(recordDate) << "[end-entry]";
        throw 52;
    }
    stepMinute = minute;
    stepHour = hour;
    stepDay = day;
    stepMonth = month;
    stepYear = year;
    // Looked up at the first step and then kept. Until then regionReader has its initial state.
    if (!mpiLookedUp) {
        regionReader = ProcessRegionReader(gridRegistry, processRank);
        mpiLookedUp = true;
    }
    // Progress lines are left out when called from within a parallel region, where the pieces of
    // several interpolators' lines would mix.
    if (!omp_in_parallel() && progressLineDue(getOutputInterval(), getDataTimeShift(), minute, hour)) {
        std::string label = name;
        // Pads the name on the left to 20 characters so that the dates line up: a name of 11
        // characters gets 9 blanks, a longer one than 20 is written in full.
        if (label.size() < 20) label.insert(0, 20 - label.size(), ' ');
        *logger << label << " " << day << "." << month << "." << year << " " << hour;
        if (timeStepMinutes >= 1 && timeStepMinutes <= 59)
            *logger << ":" << minute << " h ";
        else
            *logger << ". h ";
        if (section.szenUse == 1) *logger << "using scenarios!";
        *logger << "[end-entry]";
    }
    prepareScenarios(month, day);
    if (section.method == 9) readStepGrid();
    statistics->resetStep();
    // Must come before the cell loop, which for methods 7 and 8 finds the spline values already in
    // the result grid and, for method 8, in the second grid.
    if (splines) evaluateSplines();
    interpolateCells(cellLoopInputs(), resultGrid.rows());
    addStatistics();
}

// Computes the value for any point instead of a cell, from the current record, with the same
// limits and scenario changes. The caller supplies work as scratch space for the station searches,
// so calls that overlap in time need separate buffers.
double meteointerpol::valueAtPoint(double x, double y, double z, double* work) {
    if (section.szenUse == 1) updateScenarioDay(section.scenarioTable, recordDate.day, recordDate.month, monthLength);
    // Both positions are needed: xm and ym for the methods that work in the rotated frame, x and y
    // for the regression, the nearest station and the scenario points.
    double xm = x, ym = y;
    if (section.anisotropyRatio < 1.0 && x != nodata_value && y != nodata_value)
        std::tie(xm, ym) = rotatePoint({xllcorner, yllcorner, section.anisotropySlope}, x, y);
    // Rows count from the north and y grows from the south. With 100 rows, a cell size of 500 and
    // the corner at 0, the point (1200, 1200) lies in row 100 - 2 = 98 and column 2 + 1 = 3.
    int row = nrows - static_cast<int>((y - yllcorner) / cellsize);
    int col = static_cast<int>((x - xllcorner) / cellsize) + 1;
    // Points outside the grid take the nearest edge cell. It also covers the northern edge itself:
    // y = 50000 in the example gives row 0, which becomes 1.
    row = std::clamp(row, 1, nrows);
    col = std::clamp(col, 1, ncols);
    const CellLoopInputs in = cellLoopInputs();
    double value = noValue;
    switch (section.method) {
        case 1:
            value = in.anisotropyRatio >= 1.0
                        ? idwValue(in.stations, in.idw, xm, ym, work)
                        : idwValueAnisotropic(in.rotatedStations, in.idw, in.anisotropyRatio, xm, ym, work);
            break;
        case 2:
        case 10:
            value = regressionValue(regression, section.nodataBound, nodata_value, x, y, z);
            break;
        case 3:
        case 11: {
            const double r = regressionValue(regression, section.nodataBound, nodata_value, x, y, z);
            const double d = in.anisotropyRatio >= 1.0 ? idwValue(in.stations, in.idw, xm, ym, work)
                                                       : idwValueAnisotropic(in.rotatedStations, in.idw,
                                                                             in.anisotropyRatio, xm, ym, work);
            // If one part is missing, the other is used alone. If both are valid they are mixed by
            // the idw fraction: with 0.25, a regression value of 10 and an idw value of 14, the
            // result is 0.75 * 10 + 0.25 * 14 = 11.
            if (r < -section.nodataBound)
                value = d;
            else if (d < -section.nodataBound)
                value = r;
            else
                value = (1.0 - section.idwFraction) * r + section.idwFraction * d;
            break;
        }
        case 4:
            value = nearestStationValue(in.stations, x, y, work);
            break;
        case 12:
            value = nearestStationWithLapseRate(in.stations, x, y, z, in.lapseRate, in.inversionHeight,
                                                in.upperLapseRate, in.pType);
            break;
        // The corners are those stored for the cell that contains the point, while the weighting
        // uses the point's own position. Method 6 multiplies the second file's value by the
        // elevation of the cell, not by z.
        case 5:
        case 6: {
            const MeshCorners corners = lookupStations.at(row, col);
            value = bilinearValue(corners, in.rotatedStations, in.idw, in.anisotropyRatio, xm, ym, work);
            if (section.method == 6)
                value += bilinearValue(corners, in.secondRotatedStations, in.idw, in.anisotropyRatio, xm, ym, work) *
                         elevationGrid[row][col];
            break;
        }
        // The splines are evaluated for cells, not for single points. Here the value of the
        // station nearest to the cell's coordinates is returned instead, so it can differ from the
        // result grid.
        case 7:
        case 8:
            value = nearestStationValue(in.stations, coords.x(row, col), coords.y(row, col), work);
            break;
        default:
            // Method 9 arrives here and takes the cell from the result grid, which has to hold the
            // current step already. A row the grid does not cover leaves noValue.
            if (row >= resultGrid.firstRow() && row <= resultGrid.lastRow()) value = resultGrid[row][col];
            break;
    }
    // A missing value is returned before limits, scaling and scenario are applied, as these would
    // turn the marker into a number that looks valid.
    if (value < -section.nodataBound) return value;
    value = in.limits.apply(value);
    if (section.szenUse == 1) {
        const double s = (section.szenMeth == 5 || section.szenMeth == 6)
                             ? (scenarioGrid ? scenarioGrid[row][col] : 0.0)
                             : nearestScenarioValue(section.scenarioTable, x, y);
        // Scenario methods 1 and 6 add a difference, the others multiply by a factor. For method 3
        // the section reader has already turned percentages into factors, so a change of 10
        // percent arrives here as 1.1.
        if (section.szenMeth == 1 || section.szenMeth == 6)
            value += s;
        else
            value *= s;
    }
    return value;
}

// Describes the present state for writing grids by their write code. The date is that of the
// current record, so the scope has to be made anew for each step.
WriteCodeScope meteointerpol::writeCodeScope() {
    WriteCodeScope scope;
    scope.component = this;
    scope.registry = gridRegistry;
    scope.firstRow = firstRow;
    scope.lastRow = lastRow;
    scope.ncols = ncols;
    scope.nodata = nodata_value;
    scope.ranges = rowColumnRange;
    scope.date = recordDate;
    scope.dataTimeShiftMinutes = dataTimeShiftMinutes;
    scope.endMinuteIndex = endMinuteIndex;
    scope.processRank = processRank;
    scope.regions = regionReader.gridUnlessWholeDomain(gridRegistry);
    return scope;
}

void meteointerpol::writeResultGrid() {
    // The index is 0 once the entries have been released, so a call after releaseModule writes
    // nothing.
    if (resultGridIndex <= 0) return;
    ComponentGridOutput output(*this, writeAsciiGrids, writeDoubleGrids, writeNetcdfGrids);
    ::writeGridByCode(writeCodeScope(), output, resultGridIndex, true, false);
}

// ---- accessors --------------------------------------------------------------------------

void meteointerpol::requireStationElevations() {
    // Overrides the setting of the methods that do not read elevations. Needed by callers that use
    // getStationElevations with such a method, and without effect if there is no station file.
    if (stationFile) stationFile->requireElevationsOnTheSurface();
}

// Like the other station accessors, returns a null pointer if no station file is open, as in
// method 2 or after releaseModule. The arrays belong to the station file and count from 1, with
// getStationCount as the last valid index.
const double* meteointerpol::getStationElevations() const {
    return stationFile ? stationFile->elevation().data() : nullptr;
}
const double* meteointerpol::getStationXCoordinates() const { return stationFile ? stationFile->x().data() : nullptr; }
const double* meteointerpol::getStationYCoordinates() const { return stationFile ? stationFile->y().data() : nullptr; }
const double* meteointerpol::getStationValues() const { return stationFile ? stationFile->values().data() : nullptr; }
// Lets a caller change the current record's values in place. The next interpolation sees the
// changes, as stationPoints hands out the same array; a regression computed before has to be
// computed again.
double* meteointerpol::getStationValues() { return stationFile ? stationFile->values().data() : nullptr; }
int meteointerpol::getStationCount() const { return stationFile ? stationFile->stationCount() : 0; }

// The first argument is ignored, as there is one set of coefficients. For a method without
// regression everything is filled with noValue, which lies below the missing-data limit, so a
// caller can recognise it.
void meteointerpol::getRegressionParameters(int, double& lowerLimit, double& upperLimit, double intercepts[4],
                                            double gradients[4]) const {
    if (!hasRegression()) {
        lowerLimit = upperLimit = noValue;
        for (int k = 0; k < 4; ++k) intercepts[k] = gradients[k] = noValue;
        return;
    }
    lowerLimit = regression.lowerZoneLimit;
    upperLimit = regression.upperZoneLimit;
    for (std::size_t k = 0; k < 4; ++k) {
        intercepts[k] = regression.intercepts[k];
        gradients[k] = regression.gradients[k];
    }
}

// Replaces the coefficients for the coming interpolation, until the next record or regression
// overwrites them. The lower zone limit is not among the arguments and keeps its value, and no
// check is made that the method uses a regression.
void meteointerpol::setRegressionParameters(int, const double intercepts[4], const double gradients[4],
                                            double upperLimit) {
    for (std::size_t k = 0; k < 4; ++k) {
        regression.intercepts[k] = intercepts[k];
        regression.gradients[k] = gradients[k];
    }
    regression.upperZoneLimit = upperLimit;
}
