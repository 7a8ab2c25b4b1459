// The initialisation steps of the configuration that make the model grid:
// geometry and zone table, cell sizes, coordinates, maximum elevation, soil
// codes, slope and aspect, the glacier grid check, the process regions and
// the region weights.  The computations themselves are the free functions of
// derived_grids.h, process_regions.h and region_weights.h.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "config/defaultini.h"
#include "config/derived_grids.h"
#include "framework/parallel_loops.h"
#include "framework/teilmodellklasse.h"
#include "shell/log/logger.h"

namespace {

// Builds the derived grids of the model on top of the zone grid, which sits at registry position 1
// and marks the domain by its values other than nodata. A step takes a free registry position,
// makes an owned grid, registers it and lets a free function fill it; grids the user supplied are
// found by name and kept. Most made grids are then written to files named after their source grid.
// The header must be read first, since nrows, ncols and nodata_value size and bound the loops, and
// the ranking sets the column ranges that later steps use. Grids that a formula reproduces exactly
// are finally dropped and made again on lookup.
constexpr int fullRegistry = GridRegistry::refusedEntry;

}  // namespace

void defaultini::readRadiationCorrectionSwitch() {
    findSection("[radiation_correction]", true);
    int radiationCorrection = 0;
    readValue(controlFile, radiationCorrection, "radiation correction switch");
}

void defaultini::readZoneGridHeader() {
    // Element 1 of the standard grid definitions is the zone grid. With no such element the name
    // stays empty and is still passed on to the header reader.
    std::string file = standardGridDefinitions.size() > 1 ? standardGridDefinitions[1].fileName : std::string();
    prefixRelativePath(inputDirectory, file);
    const GridHeader h = readZoneGridFileHeader(*logger, file);
    ncols = h.ncols;
    nrows = h.nrows;
    xllcorner = h.xllcorner;
    yllcorner = h.yllcorner;
    cellsize = h.cellsize;
    nodata_value = h.nodata_value;
}

void defaultini::rankZones() {
    const std::string& file = (*gridRegistry)[1].fileName;
    *logger << "ranking zones from " << file << " for " << name << "[end-entry]";
    // The column ranges are computed before the ranking because rankZoneGrid takes them as input;
    // rowColumnRange points at the member, so it follows later changes of columnRanges.
    columnRanges = domainColumnRanges(zoneGrid, nrows, ncols, nodata_value);
    rowColumnRange = &columnRanges;
    ZoneRanking ranking;
    try {
        // The shared ranking reports in the sub-models' words; the
        // configuration names the zone grid and the cell itself.
        ranking = rankZoneGrid(nullptr, zoneGrid, nrows, columnRanges, nodata_value, nullptr, cellsize, file, name);
    } catch (int code) {
        // The ranking reports a bad code only as int 3, so the grid is scanned again, row by row,
        // to name the first offending cell in the message.
        if (code == 3) {
            for (int r = 1; r <= nrows; ++r)
                for (int c = 1; c <= ncols; ++c) {
                    const double v = zoneGrid[r][c];
                    if (v == nodata_value) continue;
                    // Codes are rounded to the nearest whole number before the test: -0.4 becomes
                    // 0 and passes, -0.6 becomes -1 and is refused.
                    const double k = std::floor(v + 0.5);
                    if (k >= 0.0 && k <= maxZoneCode) continue;
                    *logger << "FATAL: invalid zone code in " << file << "!\n (codes has to be between 0 and "
                            << maxZoneCode << ")!" << " (value " << v << " at row " << r << ", column " << c << ")"
                            << "[end-entry]";
                    throw 3;
                }
        }
        if (code == 4)
            *logger << "FATAL: too much zones in " << file << ", (max. " << maxZoneCodesWhileRanking << ")!"
                    << "[end-entry]";
        if (code == 7) *logger << "FATAL: all cells in the zone grid " << file << " are NODATA!" << "[end-entry]";
        // Rethrows the same int, so callers still see the ranking's own code; a code 3 for which
        // the scan finds no cell also ends here.
        throw;
    }
    // Reached only after a successful ranking, so a failure leaves the previous zone table and its
    // lookup untouched.
    zoneTable = std::move(ranking.zones);
    zonePositionByCode = std::move(ranking.codeToIndex);
    zoneCount = ranking.zoneCount;
    largestZoneCode = ranking.largestCode;
}

// Returns a free position or throws 12 when the registry is full. The message must end with an
// open "(at position ", because the number and the bracket are appended here. The entry is not
// filled until registerMadeGrid is called with the position.
int defaultini::takeFreeEntry(const char* message) {
    const int p = freeRegistryEntry();
    if (p >= fullRegistry) {
        *logger << message << fullRegistry << ")" << "[end-entry]";
        throw 12;
    }
    return p;
}

int defaultini::registerMadeGrid(int position, const std::string& fileName, double** grid, const char* gridName) {
    // The position is only a wish: when it is out of range or already used, another free one is
    // looked up. Callers must therefore go on with the returned position and not with the one they
    // passed.
    if (position < 1 || position > GridRegistry::lastUsableEntry || (*gridRegistry)[position].isUsed()) {
        // The positions after a free one are taken only while they are free.
        position = freeRegistryEntry();
        if (position >= fullRegistry) {
            *logger << "FATAL: no free grid found in memory (at position " << fullRegistry << ")" << "[end-entry]";
            throw 12;
        }
    }
    registerGrid(position, fileName, grid, nullptr, 0, gridName, 0, 1, nrows);
    // The count is raised here for each made grid; code that calls registerGrid directly has to
    // raise it itself, as buildMPIRegions does.
    ++registeredGridCount;
    return position;
}

// Writes the grid through the entry's own pointer, so it has to run while the entry still holds
// its rows, before keepMadeOnLookupWhenSame can clear them.
void defaultini::writeInternalGrid(int position) {
    const GridRegistryEntry& e = (*gridRegistry)[position];
    writeGrid(e.fileName, e.grid, writeAsciiGrids, writeDoubleGrids, writeNetcdfGrids);
}

void defaultini::makeCellSizeGrids() {
    int p = takeFreeEntry("FATAL: no free grid found in memory (at position ");
    const std::string& zoneFile = (*gridRegistry)[1].fileName;
    CellSizeGrids g;
    int positions[3] = {0, 0, 0};
    const char* names[3] = {"CellSizeX", "CellSizeY", "RelCellArea"};
    const char* endings[3] = {".intern.csx", ".intern.csy", ".intern.rca"};
    double** grids[3] = {nullptr, nullptr, nullptr};
    bool given[3] = {false, false, false};
    std::string files[3];
    for (int k = 0; k < 3; ++k) {
        // A grid found under its name is used as it is, with its own file name; only the missing
        // ones are made, so the three may be a mix of given and made grids.
        const int found = findGrid(names[k], false);
        if (found > 0) {
            given[k] = true;
            positions[k] = found;
            grids[k] = (*gridRegistry)[found].grid;
            files[k] = (*gridRegistry)[found].fileName;
        } else {
            grids[k] = makeOwnedGrid();
            files[k] = internalGridFileName(zoneFile, endings[k]);
            positions[k] = registerMadeGrid(p, files[k], grids[k], names[k]);
            // The next grid tries the following position. After one registered at 7 the next asks
            // for 8, and registerMadeGrid looks elsewhere if 8 is taken.
            p = positions[k] + 1;
        }
    }
    g.cellSizeX = grids[0];
    g.cellSizeY = grids[1];
    g.relCellArea = grids[2];
    g.xGiven = given[0];
    g.yGiven = given[1];
    g.relGiven = given[2];
    g.xFile = files[0];
    g.yFile = files[1];
    g.relFile = files[2];
    // makeCoordinateGrids tests this member to decide whether to look for the cell size grids, so
    // this step has to come first for them to be used.
    relCellArea = g.relCellArea;
    *logger << "Checking cell sizes for variable Cells..." << "[end-entry]";
    // The grids are registered before they are filled; the given flags go along so that the
    // computation can tell supplied grids from made ones.
    computeCellSizes(*logger, g, zoneGrid, nrows, ncols, cellsize, nodata_value);
    // Indices 2, 0, 1 write the relative area first, then the x and y sizes. Given grids are
    // skipped, so no supplied grid is written out again.
    for (int k : {2, 0, 1})
        if (!given[k]) writeInternalGrid(positions[k]);
}

void defaultini::makeCoordinateGrids() {
    const int a = takeFreeEntry("FATAL: no free grid found in memory (at position ");
    const std::string& zoneFile = (*gridRegistry)[1].fileName;
    double** x = makeOwnedGrid();
    double** y = makeOwnedGrid();
    const int px = registerMadeGrid(a, internalGridFileName(zoneFile, ".intern.cx"), x, "CoordX");
    const int py = registerMadeGrid(px + 1, internalGridFileName(zoneFile, ".intern.cy"), y, "CoordY");
    const double* const* sizeX = nullptr;
    const double* const* sizeY = nullptr;
    if (relCellArea) {
        const int fx = findGrid("CellSizeX", false), fy = findGrid("CellSizeY", false);
        // The size grids are used as a pair or not at all; with one missing both pointers stay
        // null and the computation has the uniform cellsize to go by.
        if (fx > 0 && fy > 0) {
            sizeX = (*gridRegistry)[fx].grid;
            sizeY = (*gridRegistry)[fy].grid;
        }
    }
    computeCoordinates(x, y, zoneGrid, sizeX, sizeY, columnRanges, nrows, ncols, xllcorner, yllcorner, cellsize,
                       nodata_value);
    // Both files are written before the attempt to drop the stored rows below, which sets the
    // entry's grid pointer to null.
    writeInternalGrid(px);
    writeInternalGrid(py);
    // Coordinates that are sequences of one row and one column are made again
    // when a module asks for the grids; the interpolators read the sequences.
    auto regular = regularCoordinates(zoneGrid, sizeX, sizeY, columnRanges, nrows, ncols, xllcorner, yllcorner,
                                      cellsize, nodata_value);
    if (!regular) return;
    // The two stored functions share one set of sequences, which lives as long as either registry
    // entry can still make its grid, well past the end of this method.
    const auto shared = std::make_shared<const RegularCoordinates>(std::move(*regular));
    keepMadeOnLookupWhenSame(px, [shared](int r, int c) { return shared->xAt(r, c); });
    keepMadeOnLookupWhenSame(py, [shared](int r, int c) { return shared->yAt(r, c); });
}

double defaultini::findGridMaximum(int position) {
    const double* const* grid = (*gridRegistry)[position].grid;
    // An entry without stored rows gives nodata_value, the same value that marks cells outside the
    // domain, so callers must be ready to get it.
    if (!grid) return nodata_value;
    return gridMaximum(grid, columnRanges, nrows, nodata_value);
}

void defaultini::check_SOIL_Codes(int position) {
    // Position 0 means that there is no soil grid, as with the positions returned by findGrid.
    if (position == 0) return;
    const GridRegistryEntry& e = (*gridRegistry)[position];
    std::vector<int> codes;
    // Starts at element 1, so element 0 of the soil table does not count as a soil code.
    for (std::size_t p = 1; p < soilTable.size(); ++p) codes.push_back(soilTable[p].code);
    replaceSoilCodes(*logger, e.grid, zoneGrid, nrows, ncols, nodata_value, codes, e.fileName, e.gridName);
}

void defaultini::make_Slope_and_Aspect() {
    const int elevation = findGrid("[elevation_model]", false);
    if (elevation == 0) return;
    int slopePosition = findGrid("slope_angle", false);
    int aspectPosition = findGrid("slope_aspect", false);
    // Nothing is computed when both grids are supplied; with only one supplied, the other alone is
    // made and the supplied one stays as it is.
    if (slopePosition > 0 && aspectPosition > 0) return;
    const std::string& elevationFile = (*gridRegistry)[elevation].fileName;
    double** slope = nullptr;
    double** aspect = nullptr;
    if (slopePosition == 0) {
        const int p = takeFreeEntry("FATAL: no free grid found in memeory (at position ");
        slope = makeOwnedGrid();
        slopePosition = registerMadeGrid(p, internalGridFileName(elevationFile, ".intern.sl"), slope, "slope_angle");
    }
    if (aspectPosition == 0) {
        const int p = freeRegistryEntry();
        if (p >= fullRegistry) {
            *logger << "FATAL: no free grid left (at position " << fullRegistry << ")\n" << "[end-entry]";
            throw 12;
        }
        aspect = makeOwnedGrid();
        aspectPosition = registerMadeGrid(p, internalGridFileName(elevationFile, ".intern.ex"), aspect, "slope_aspect");
    }
    *logger << "calculating the lokal topography (aspect, slope ...).. " << "[end-entry]";
    // A null slope or aspect pointer stands for a supplied grid, and the same pointers decide
    // below which files are written.
    computeSlopeAndAspect((*gridRegistry)[elevation].grid, slope, aspect, nrows, ncols, cellsize, nodata_value);
    if (aspect) writeInternalGrid(aspectPosition);
    if (slope) writeInternalGrid(slopePosition);
}

void defaultini::check_ice_firn_grid() {
    int p = 1;
    // Walks the used entries from 1 up to the first free one, relying on the registry being filled
    // without gaps. A missing grid is only logged, with the position where the walk stopped, and
    // the run goes on.
    while (p <= GridRegistry::lastUsableEntry && (*gridRegistry)[p].isUsed()) {
        if ((*gridRegistry)[p].gridName == "ice_firn") return;
        ++p;
    }
    *logger << "INFO: ice-grid not found in memory (at position " << p << ")" << "[end-entry]";
}

// ---- process regions ------------------------------------------------------------

void defaultini::buildMPIRegions() {
    const int p = freeRegistryEntry();
    if (p >= fullRegistry) {
        *logger << "FATAL: when trying to create MPI-Regions: no free grid found in memory (at position "
                << fullRegistry << ")" << "[end-entry]";
        throw 12;
    }
    double** regions = makeOwnedGrid();
    // Room for alternating domain and nodata cells: 2 * ncols + 1 elements.
    double** helper = makeOwnedGrid(2 * ncols);
    registerGrid(p, "", regions, nullptr, 0, "MPIRegions", 0, 1, nrows);
    registerGrid(p + 1, "", helper, nullptr, 0, "MPIHelper", 0, 1, nrows);
    // No module of the program reads the halo: it is made from the regions
    // when it is asked for.
    registerGrid(p + 2, "", nullptr, nullptr, 0, "MPIHalo", 0, 1, nrows);
    (*gridRegistry)[p + 2].makeOnLookup = [this, regions] {
        // The maker holds the raw regions pointer, so the regions grid must stay allocated as long
        // as the halo may be asked for. It reads processRank at the time of the lookup through
        // this.
        double** halo = makeOwnedGrid();
        fillProcessRegionHalo(regions, halo, nrows, ncols, nodata_value, processRank);
        return halo;
    };
    // The three entries were registered directly and not through registerMadeGrid, so they are
    // counted here in one step.
    registeredGridCount += 3;
    // River links are optional; without the grid the division receives a null pointer.
    const int riverLinks = findGridForSetUp("river_links", false);
    processRegions =
        divideIntoProcessRegions(*logger, zoneGrid, riverLinks > 0 ? (*gridRegistry)[riverLinks].grid : nullptr,
                                 elevationModel, regions, helper, nullptr, nrows, ncols, nodata_value, processRank,
                                 processCount);
    // The row band of this process comes from the division, so code that loops from firstRow to
    // lastRow must run after this step.
    firstRow = processRegions.firstRow;
    lastRow = processRegions.lastRow;
    mpiRegions = regions;
    mpiHelper = helper;
}

// ---- region weights -------------------------------------------------------------

void defaultini::MakeRegionWeightGrids() {
    int regionPosition = findGridForSetUp("regression_regions", false);
    const bool madeRegions = regionPosition == 0;
    // Without a region grid the whole domain becomes region 1, so the ranking and weighting below
    // need no special case.
    if (madeRegions) {
        const int p = takeFreeEntry("FATAL: no free grid found in memory (at position ");
        double** regions = makeOwnedGrid();
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) regions[r][c] = zoneGrid[r][c] == nodata_value ? nodata_value : 1.0;
        regionPosition = registerMadeGrid(p, internalGridFileName((*gridRegistry)[1].fileName, ".intern.r1"), regions,
                                          "regression_regions");
    }

    // The control file is opened again for this single value and closed before the ranking starts;
    // a failed open throws 28.
    if (!openControlFile()) {
        *logger << "FATAL: error opening " << controlFileName << controlFileOpenFailure() << "[end-entry]";
        throw 28;
    }
    findSection("[region_transition_distance]", true);
    readValue(controlFile, transitionDistance, "transition distance (if or if not using a region grid) ");
    closeControlFile();

    // The ranking must precede the grids below, because regionTable.count decides which of them
    // are made.
    rankRegions(regionPosition);

    const std::string regionFile = (*gridRegistry)[regionPosition].fileName;
    struct Made {
        const char* name;
        const char* ending;
        const char* endingWithoutDot;
        int minimumRegions;
    };
    const Made made[5] = {{"regression_weights1", ".intern.w1", ".intern.rw1", 1},
                          {"regression_regions2", ".intern.r2", ".intern.r2", 2},
                          {"regression_weights2", ".intern.w2", ".intern.w2", 2},
                          {"regression_regions3", ".intern.r3", ".intern.r3", 3},
                          {"regression_weights3", ".intern.w3", ".intern.w3", 3}};
    int p = takeFreeEntry("FATAL: no free grid found in memory (at position ");
    double** grids[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    int positions[5] = {0, 0, 0, 0, 0};
    for (int k = 0; k < 5; ++k) {
        // With two regions the first three grids are made and the two for a third region stay null
        // with position 0; with one region only regression_weights1 is made.
        if (regionTable.count < made[k].minimumRegions) continue;
        grids[k] = makeOwnedGrid();
        positions[k] = registerMadeGrid(p, internalGridFileName(regionFile, made[k].ending, made[k].endingWithoutDot),
                                        grids[k], made[k].name);
        p = positions[k] + 1;
    }
    RegionWeightGrids g;
    g.regions = (*gridRegistry)[regionPosition].grid;
    g.weights1 = grids[0];
    g.regions2 = grids[1];
    g.weights2 = grids[2];
    g.regions3 = grids[3];
    g.weights3 = grids[4];
    computeRegionWeights(g);
    for (int k = 0; k < 5; ++k)
        if (positions[k] > 0) writeInternalGrid(positions[k]);
    // Runs after the files are written, since it may release the rows. A supplied region grid is
    // passed as position 0 and so keeps its rows.
    keepSingleRegionAsValues(madeRegions ? regionPosition : 0, positions[0]);
}

void defaultini::keepSingleRegionAsValues(int regionPosition, int weightPosition) {
    // Only a single region has constant weights; with more regions the stored grids stay.
    if (regionTable.count != 1) return;
    const double* const* zone = zoneGrid;
    const double nodata = nodata_value;
    // The region grid made here: region 1 in the domain, as the weights
    // leave it.
    if (regionPosition > 0)
        keepAsUniformWhenSame(regionPosition, 1.0, [zone, nodata](int r, int c) {
            // Nodata is tested with <= here but with == where the region grid was filled. A cell
            // where the two disagree makes the comparison fail, unless the weights step has
            // changed it, and the grid then simply stays stored.
            const double v = zone[r][c];
            return v <= nodata ? nodata : 1.0;
        });
    // One region weighs 1 in every domain cell of the domain's column
    // ranges; the ranges' other cells are nodata, cells beyond them 0.
    if (weightPosition > 0)
        keepAsUniformWhenSame(weightPosition, 1.0, [zone, nodata, ranges = &columnRanges](int r, int c) {
            // A row beyond the list gets a default range instead of an access out of bounds. The
            // list is reached by pointer, so the member must still hold the same ranges when the
            // grid is made again.
            const ColumnRange range =
                r < static_cast<int>(ranges->size()) ? (*ranges)[static_cast<std::size_t>(r)] : ColumnRange{};
            if (c < range.first || c > range.last) return 0.0;
            return zone[r][c] <= nodata ? nodata : 1.0;
        });
}

bool defaultini::keepAsUniformWhenSame(int position, double value, std::function<double(int, int)> cell) {
    return keepMadeOnLookupWhenSame(position, std::move(cell), value);
}

// Replaces a stored grid by a function that makes it again on lookup, but only if the function
// reproduces each cell bit for bit. Returns false and changes nothing otherwise. With a value
// given, the domain cells must also equal it, and the entry then records it as uniform, so that
// readers can do without the rows.
bool defaultini::keepMadeOnLookupWhenSame(int position, std::function<double(int, int)> cell,
                                          std::optional<double> value) {
    GridRegistryEntry& e = (*gridRegistry)[position];
    const double* const* grid = e.grid;
    if (!grid) return false;
    // Compares the bytes and not the numbers: 0.0 and -0.0 count as different, while two NaNs with
    // the same bits count as equal, which == would get the other way round.
    const auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) {
            const double v = cell(r, c);
            if (!same(grid[r][c], v)) return false;
            // A reader of the value reads the cells whose zone is not nodata.
            if (value && zoneGrid[r][c] != nodata_value && !same(v, *value)) return false;
        }
    // Erasing the owner releases the rows, so pointers to this grid taken earlier are dead from
    // here on; the entry's own pointer is cleared next.
    std::erase_if(ownedGrids, [grid](const OwnedGrid& owned) { return owned.rows() == grid; });
    e.grid = nullptr;
    if (value) e.uniform = GridRegistryEntry::UniformValue{*value, zoneGrid, nodata_value};
    // The cell function is moved into the entry, which is possible only now that the comparison is
    // done. What it captured, such as the zone grid pointer, must remain valid until the last
    // lookup.
    e.makeOnLookup = [this, cell = std::move(cell)] {
        double** rows = makeOwnedGrid();
        fillGridRows(rows, 1, nrows, 1, ncols, cell);
        return rows;
    };
    return true;
}

void defaultini::rankRegions(int position) {
    const GridRegistryEntry& e = (*gridRegistry)[position];
    *logger << "ranking regions from " << e.fileName << " for " << "defaults" << "[end-entry]";
    regionTable = rankRegionGrid(*logger, e.grid, zoneGrid, nrows, ncols, nodata_value, e.fileName);
}

// Needs regionTable from rankRegions and transitionDistance from the control file; both are set
// earlier in MakeRegionWeightGrids.
void defaultini::computeRegionWeights(RegionWeightGrids& grids) {
    computeRegionWeightGrids(*logger, grids, zoneGrid, columnRanges, regionTable.count, nrows, ncols, cellsize,
                             nodata_value, transitionDistance);
}
