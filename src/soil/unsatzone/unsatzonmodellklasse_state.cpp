// The cell state of the unsaturated zone at its start: the grids it links,
// the columns it computes or reads, the grids and stacks it registers, its
// statistics tables, control-point files, lakes and start reports.

#include <algorithm>
#include <cmath>
#include <string>

#include "config/grid_readers.h"
#include "config/irrigation_table.h"
#include "config/land_use_table.h"
#include "config/multilayer_land_use.h"
#include "config/soil_table.h"
#include "framework/parallel_loops.h"
#include "framework/value_range.h"
#include "shell/log/logger.h"
#include "soil/column/unsat_initial_state.h"
#include "soil/unsatzone/unsat_lakes.h"
#include "soil/unsatzone/unsat_outputs.h"
#include "soil/unsatzone/unsatzonmodellklasse.h"

namespace {

// Refuses a stored soil state that does not fit the run, with the code of the
// stack reader (13): a layer geometry (geodetic heights) other than the one
// the soil table and the elevation model give, water contents outside
// [theta_r, theta_s] of the cell's soil, and NaN or infinity in any level.
void checkStoredColumns(Logger* log, const ColumnStateInput& in, const ColumnStateGrids& stored,
                        const std::string& thetaFile, const std::string& geodeticFile,
                        const std::string& hydraulicFile) {
    // The soil table and the elevation fix the layer heights of a cell, so they are computed here
    // from this run's inputs and held against the stored ones. A file written for another soil
    // table or elevation model stops the run before its columns are used.
    const int n = in.layerCount;
    for (int r = in.firstRow; r <= in.lastRow; ++r)
        for (int c = 1; c <= in.ncols; ++c) {
            // Cells outside the sub-basins or belonging to another process are skipped before the
            // soil table is indexed, since their soil position need not be a usable one.
            if (!isValidCell(in, r, c)) continue;
            const SoilTypeEntry& soil = in.soilTable[static_cast<int>(in.soilPositions(r, c))];
            const std::vector<double> bottoms = layerBottoms(in.elevation[r][c], soil.getLayerThickness(), n);
            // Heights are checked from level 0, the top of the column, so a cell has n + 1 of
            // them. Water contents and hydraulic heads are checked from layer 1.
            for (int k = 0; k <= n; ++k) {
                const double expected = bottoms[static_cast<std::size_t>(k)];
                // The tolerance is worked out from the height itself and allows for the digits
                // lost when the stack was stored, so that a height that was merely rounded in the
                // file still passes.
                const double tolerance = storedHeightRounding(expected);
                requireInRange(log, {geodeticFile, "stored geodetic_heads", storedCellText(r, c, k), 0},
                               "geodetic height (the soil table and elevation of this run give " +
                                   std::to_string(expected) + ")",
                               stored.geodeticHeads[r][c][k],
                               ValueRange::between(expected - tolerance, expected + tolerance), 13);
            }
            for (int k = 1; k <= n; ++k) {
                // Both ends of the soil's range are widened by storedThetaRounding. A layer stored
                // at exactly theta_r or theta_s would otherwise be refused when rounding moved it
                // just outside.
                requireInRange(log, {thetaFile, "stored theta", storedCellText(r, c, k), 0}, "theta",
                               stored.theta[r][c][k],
                               ValueRange::between(soil.getThetaRes(k) - storedThetaRounding,
                                                   soil.getThetaSat(k) + storedThetaRounding),
                               13);
                // The hydraulic head has no bounds that follow from the soil table, so it is
                // merely required to be a finite number.
                requireInRange(log, {hydraulicFile, "stored hydraulic_heads", storedCellText(r, c, k), 0},
                               "hydraulic head", stored.hydraulicHeads[r][c][k], ValueRange::finite(), 13);
            }
        }
}

// A stored grid of the soil state: finite in every valid cell (amounts >= 0).
void checkStoredGrid(Logger* log, const ColumnStateInput& in, double** grid, const std::string& file,
                     const std::string& gridName, const ValueRange& range) {
    for (int r = in.firstRow; r <= in.lastRow; ++r)
        for (int c = 1; c <= in.ncols; ++c)
            if (isValidCell(in, r, c))
                requireInRange(log,
                               {file, "stored " + gridName,
                                "cell row " + std::to_string(r) + " column " + std::to_string(c), 0},
                               gridName, grid[r][c], range, 13);
}

}  // namespace

// The result is the registry's own pointer, not a copy. Writing through it changes the grid for
// whoever else links it, as linkModelGrids does when it scales the ponding depths. These grids are
// not added to ownedGrids, so releaseState leaves them alone.
double** unsatzonmodellklasse::linkRequired(const std::string& gridName) {
    return (*gridRegistry)[requireGrid(gridName)].grid;
}

// Index 0 stands for a grid that was not found, so nullptr is returned and the callers have to
// test for it before they read a cell.
double** unsatzonmodellklasse::linkOptional(const std::string& gridName) {
    const int index = findGrid(gridName, false);
    return index > 0 ? (*gridRegistry)[index].grid : nullptr;
}

// Makes a grid whose memory stays in ownedGrids until releaseState. Valid cells get the given
// value and the others nodata, so the code below can tell a valid cell by comparing such a grid
// with nodata_value.
double** unsatzonmodellklasse::ownGrid(double value) {
    ownedGrids.push_back(makeGrid(firstRow, lastRow, 1, ncols));
    double** grid = ownedGrids.back().rows();
    // Column 0 exists in memory although cells count from 1. The test on c comes first, so that
    // column gets nodata without a look at the sub-basin grid.
    fillGridRows(grid, firstRow, lastRow, 0, ncols, [&](int r, int c) {
        return c >= 1 && subbasinGrid[r][c] != nodata_value && (!regions || regions(r, c) == processRank)
                   ? value
                   : nodata_value;
    });
    return grid;
}

// The stack has the levels 0 to levels, that is levels + 1 values in each cell. Loops over layers
// run from 1, and level 0 is the top of the column.
double*** unsatzonmodellklasse::ownStack(int levels) {
    // Every level of every cell starts at 0, as the stack comes.
    ownedStacks.push_back(makeStack(firstRow, lastRow, 0, ncols, levels));
    return ownedStacks.back().data();
}

// Registers an entry without a grid and leaves it a function that makes the grid when it is looked
// up, which saves the memory of grids nobody asks for. The functions passed here capture this
// object, so the entries must be released before the object goes.
int unsatzonmodellklasse::registerMadeOnLookup(const std::string& fileName, const std::string& gridName,
                                               int writeCode, double*** stack, std::function<double**()> make) {
    // The river-link cells computed in river order keep their state in an
    // extra row of every grid that exists at the start: there every grid is
    // made at once.
    if (config.surfaceWaterInteraction >= 2) return registerOwn(fileName, make(), stack, gridName, writeCode);
    // The entry has to exist before the function can be attached to it, because its place in the
    // registry is known only after registerOwn returns.
    const int index = registerOwn(fileName, nullptr, stack, gridName, writeCode);
    (*gridRegistry)[index].makeOnLookup = std::move(make);
    return index;
}

// True only for an entry that this module registered itself and whose grid is still missing. An
// index of 0 or below, and an entry of another module, give false.
bool unsatzonmodellklasse::isUnmadeOwnEntry(int index) const {
    if (index <= 0 || (*gridRegistry)[index].grid) return false;
    return std::find(registeredIndexes.begin(), registeredIndexes.end(), index) != registeredIndexes.end();
}

double** unsatzonmodellklasse::makeTopFluxGrid() {
    double** grid = ownGrid();
    // The search must not make the grid: "q_down" is itself registered with this method as its
    // maker, so an ordinary lookup here could call back into it.
    const int index = gridRegistry->findWithoutMaking("q_down");
    double*** qDown = index > 0 ? (*gridRegistry)[index].stack : nullptr;
    // Before the first column step the grid keeps what ownGrid put in, 0 in valid cells and nodata
    // elsewhere. The loop below applies only after a step.
    if (!columnsStepped) return grid;
    // Level 0 (the top of the column) is never written: it holds 0 also
    // where the stack was given back.
    for (int r = firstRow; r <= lastRow; ++r) {
        // Without column ranges the whole row is taken. Each cell between the two ends is
        // overwritten, also an invalid one that ownGrid had set to nodata.
        const ColumnRange range = rowColumnRange ? (*rowColumnRange)[static_cast<std::size_t>(r)] : ColumnRange{1, ncols};
        for (int c = range.first; c <= range.last; ++c) grid[r][c] = qDown ? qDown[r][c][0] : 0.0;
    }
    return grid;
}

// Every entry this module adds to the registry goes through here, so that its index is noted in
// registeredIndexes. releaseState works from that list; an entry registered past this method would
// stay behind.
int unsatzonmodellklasse::registerOwn(const std::string& fileName, double** grid, double*** stack,
                                      const std::string& gridName, int writeCode, int levels) {
    // The registry is asked for room before anything is entered, so a full one ends the run with
    // code 12 and leaves no half-made entry.
    if (freeRegistryEntry() >= GridRegistry::refusedEntry) {
        if (logger) *logger << "FATAL: no more free grids in memeory, (max. " << 1000 << ")!" << "[end-entry]";
        throw 12;
    }
    // A negative level count means it is to be derived: layerCount when a stack is given, 0 for a
    // plain grid. With 20 layers a stack is entered with 20, although it also holds level 0.
    const int index =
        registerGridWithCode(fileName, grid, stack, levels >= 0 ? levels : (stack ? layerCount : 0), gridName, writeCode);
    registeredIndexes.push_back(index);
    return index;
}

// Built anew at each call, so it carries what the members hold at that moment. linkModelGrids has
// to run before it is used for the columns, as it sets the elevation and the soil positions;
// layerCount is set later, in buildColumnState.
ColumnStateInput unsatzonmodellklasse::columnInput() const {
    return ColumnStateInput{subbasinGrid, regions,   processRank, elevation,         soilPositions, soilTable,
                            firstRow,   lastRow,   ncols,       nodata_value,      layerCount,    config.readCode,
                            config.iniGwLevel};
}

// Copies the pointers and not the values. A copy taken before buildColumnState has made the grids,
// or kept after the geodetic stack was released, would not point to usable memory.
ColumnStateGrids unsatzonmodellklasse::columnGrids() const {
    return ColumnStateGrids{geodeticHeads,       theta,           hydraulicHeads,
                            groundwaterDistance, groundwaterLevel, thetaInGroundwater};
}

void unsatzonmodellklasse::linkModelGrids() {
    // A run without this grid gets an empty reader, and ownGrid then counts each cell inside a
    // sub-basin as its own.
    regions = gridRegistry->reader("MPIRegions");
    vegetationLayers = multiLayerLandUseTable ? multiLayerLandUseTable[1].getLayerCount() : 1;
    // The land use is a standard input this module only reads: through the
    // registry's readers, which need not make its grid.
    for (int v = 1; v <= vegetationLayers; ++v)
        for (const char* base : {"landuse", "root_depth", "vegetation_coverage_degree", "leaf_area_index",
                                 "SurfaceCanopyResistance", "SurfaceIntercepResistance", "RoughnessLength"}) {
            // The layer number is appended to the base name: with two vegetation layers
            // "root_depth1" and "root_depth2" are asked for. A missing grid is thus noticed at the
            // start and not during the first step.
            const std::string gridName = base + std::to_string(v);
            if (gridName.rfind("landuse", 0) != 0)
                linkRequired(gridName);
            else
                requireGridReader(*this, gridName);
        }
    landUse1 = gridRegistry->reader("landuse1");
    rootDepth1 = linkRequired("root_depth1");
    // This loop starts at 0, unlike the one above. With two vegetation layers the grids 0, 1 and 2
    // of both transpirations must be there.
    for (int v = 0; v <= vegetationLayers; ++v) {
        linkRequired("pot_transpiration" + std::to_string(v));
        linkRequired("real_transpiration" + std::to_string(v));
    }
    for (const char* gridName : {"SurfaceEvaporationResistance", "albedo", "potential_evaporation", "real_evaporation"})
        linkRequired(gridName);
    slopeAngle = linkRequired("slope_angle");
    // The soil types are a standard input this module only reads.
    soilPositions = requireGridReader(*this, "soil_types");
    // The elevation is taken by its fixed place in the registry and not by its name, so whatever
    // fills the registry has to keep it at entry 2.
    elevation = (*gridRegistry)[2].grid;
    if (config.pond == 1) {
        maxPonding = linkRequired("max_ponding_storage");
        // A pond holds at most this depth (m); a value not above 0 (nodata
        // too) means the cell has no pond.
        const int index = findGrid("max_ponding_storage", false);
        const ValueSource grid{index > 0 ? (*gridRegistry)[index].fileName : std::string("max_ponding_storage"), "",
                               "", 0};
        if (processRank == 0)
            for (int r = firstRow; r <= lastRow; ++r)
                for (int c = 1; c <= ncols; ++c)
                    if (isValidCell(columnInput(), r, c)) {
                        // Nodata is a permitted entry and passes unchecked, while NaN and infinity
                        // are refused. The comparison must come before the scaling, after which a
                        // nodata cell no longer equals nodata_value.
                        if (maxPonding[r][c] != nodata_value) {
                            ValueSource cell = grid;
                            cell.block = "row " + std::to_string(r) + ", column " + std::to_string(c);
                            requireInRange(logger, cell, "max_ponding_storage", maxPonding[r][c],
                                           ValueRange::finite());
                        }
                        // Metres become millimetres in place: 0.05 becomes 50. A negative nodata
                        // value is scaled too and stays below 0, so it still means no pond.
                        // Running this a second time on the same grid would scale it twice.
                        maxPonding[r][c] *= 1000.0;
                    }
    }
    if (config.drainage == 1) {
        drainageDepth = linkRequired("drainage_depth");
        linkRequired("drainage_distance");
    }
    if (config.clay == 1) linkRequired("clay_depth");
    // The returned pointer is dropped on purpose. The lookup itself has an effect, because an
    // entry registered without a grid gets it made when somebody asks for it.
    linkOptional("gw_storage_coeff_1");  // the column step writes it
    // The aquifer's conductivities are asked for as readers do (read only
    // by the groundwater model).
    for (const char* gridName : {"gw_k_x_1", "gw_k_y_1"}) gridRegistry->reader(gridName);
    linkOptional("MPIHelper");
    snowSolid = linkOptional("snowstorage_solid");
    flowTimes = linkOptional("flow_times");
    // Without travel times the run goes on and flowTimes stays null; the text merely tells the
    // user how the surface runoff is routed then.
    if (!flowTimes && logger)
        *logger << "INFO: \n------------------------------------------------------------------------\n\nWarning! "
                   "There was no flow travel time grid for surface runoff read in\nAll surface runoof will be "
                   "routed immediately to the outlet of the sub-basin\n(except the effects of a linear reservoir).\n"
                   "Such a grid holds for every cell the flow travel time to the outlet of its sub-basin in seconds,\n"
                   "reclassified into model time steps.\n"
                   "------------------------------------------------------------------------\n"
                << "[end-entry]";
}

// Sets up the columns in one of three ways. Read codes 1 and 3 take the whole state from files,
// code 2 reads the groundwater distance and the ponding and computes the rest, and other codes
// compute it all. The grids are made here but entered in the registry later, by
// registerStateGrids.
void unsatzonmodellklasse::buildColumnState() {
    layerCount = largestLayerCount();
    const int n = layerCount;
    // The heights are kept in a stack of their own and not in ownedStacks, because
    // releaseGeodeticHeadsWhenUnread may give them back long before the rest of the state.
    geodeticStack = makeStack(firstRow, lastRow, 0, ncols, n);
    geodeticHeads = geodeticStack.data();
    theta = ownStack(n);
    hydraulicHeads = ownStack(n);
    groundwaterDistance = ownGrid();
    groundwaterLevel = ownGrid();
    thetaInGroundwater = ownGrid();
    baseflow = ownGrid();
    if (config.pond == 1) ponding = ownGrid();
    // Both bundles are taken after layerCount is set and the grids are made, since they copy these
    // members. Taken earlier they would hold the old layer count and pointers.
    const ColumnStateInput in = columnInput();
    const ColumnStateGrids grids = columnGrids();
    const auto& files = config.gridFiles;
    const auto readInto = [&](const std::string& file, double** grid) {
        double** target = grid;
        readGrid(file, target, 1, false, true, 0.0, true, false, false);
    };
    if (config.readCode == 1 || config.readCode == 3) {
        for (auto [file, stack, stackName] :
             {std::tuple{files[fileTheta].name, theta, "theta"},
              std::tuple{files[fileGeodeticHeads].name, geodeticHeads, "geodetic_heads"},
              std::tuple{files[fileHydraulicHeads].name, hydraulicHeads, "hydraulic_heads"}}) {
            // The file is read into a temporary stack, so the number of levels can be checked
            // before a value is copied. With 20 layers a file of 19 levels ends the run with code
            // 13. The temporary is freed after each of the three files.
            OwnedStack read;
            const int levels = readStack(file, read);
            if (levels != n) {
                if (logger)
                    *logger << "FATAL: wrong number of levels in stack " << file << " (there are " << levels
                            << " level, it must be " << n << "[end-entry]";
                throw 13;
            }
            // Values are copied into the existing stack, level 0 and invalid cells included.
            // Taking over the temporary's memory instead would leave the member pointers and the
            // bundle made above pointing elsewhere.
            for (int r = firstRow; r <= lastRow; ++r)
                for (int c = 1; c <= ncols; ++c)
                    for (int k = 0; k <= n; ++k) stack[r][c][k] = read[r][c][k];
            (void)stackName;
        }
        // The stored columns must be those of this run's soil table and
        // elevation model before the geometry is computed anew.
        checkStoredColumns(logger, in, grids, files[fileTheta].name, files[fileGeodeticHeads].name,
                           files[fileHydraulicHeads].name);
        // This overwrites the heights just read. A check made after it would compare the computed
        // heights with themselves and accept a stack from any elevation model.
        computeLayerGeometry(in, grids);
        readInto(files[fileGroundwaterDistance].name, groundwaterDistance);
        readInto(files[fileGroundwaterLevel].name, groundwaterLevel);
        readInto(files[fileThetaInGroundwater].name, thetaInGroundwater);
        readInto(files[fileBaseflow].name, baseflow);
        if (ponding) readInto(files[filePonding].name, ponding);
        checkStoredGrid(logger, in, groundwaterDistance, files[fileGroundwaterDistance].name, "groundwater_distance",
                        ValueRange::finite());
        checkStoredGrid(logger, in, groundwaterLevel, files[fileGroundwaterLevel].name, "groundwater_level",
                        ValueRange::finite());
        checkStoredGrid(logger, in, thetaInGroundwater, files[fileThetaInGroundwater].name, "Theta_in_GWLEVEL",
                        ValueRange::finite());
        checkStoredGrid(logger, in, baseflow, files[fileBaseflow].name, "baseflow", ValueRange::finite());
        // Ponding is an amount of water and must not be negative. The four grids before it may
        // hold negative numbers and are checked only for NaN and infinity.
        if (ponding)
            checkStoredGrid(logger, in, ponding, files[filePonding].name, "ponding_storage", ValueRange::atLeast(0.0));
        // The state is complete at this point; going on would let computeInitialColumns replace
        // the stored columns with computed ones.
        return;
    }
    // The stored distance has to be in its grid before computeInitialColumns runs, which gets the
    // read code and the same grids to start the columns from.
    if (config.readCode == 2) {
        readInto(files[fileGroundwaterDistance].name, groundwaterDistance);
        if (ponding) readInto(files[filePonding].name, ponding);
    }
    computeLayerGeometry(in, grids);
    computeInitialColumns(in, grids);
}

// Enters the grids and stacks of buildColumnState in the registry and makes the result grids of
// the column step. It needs the columns to be built first, because the pointers are handed over
// and the irrigation start values are computed from theta.
void unsatzonmodellklasse::registerStateGrids() {
    const auto& f = config.gridFiles;
    // The grid beside each stack of the columns is never written; it is
    // made (0 in valid cells, nodata elsewhere) when another module asks for it.
    const auto withStack = [&](const NamedOutput& file, double*** stack, const std::string& gridName) {
        return registerMadeOnLookup(file.name, gridName, file.code, stack, [this] { return ownGrid(); });
    };
    // Both branches below register the same entries in a different order. An entry added to one
    // has to be added to the other as well, or a run that reads its state and one that computes it
    // would offer different grids.
    const bool stored = config.readCode == 1 || config.readCode == 3;
    // The columns' state is what a run reading code 1 or 3 starts from.
    if (stored) {
        markStoredState(withStack(f[fileTheta], theta, "theta"));
        // The index is kept in both branches, because holdGeodeticHeads and
        // releaseGeodeticHeadsWhenUnread later change the stack pointer of this entry.
        geodeticIndex = withStack(f[fileGeodeticHeads], geodeticHeads, "geodetic_heads");
        markStoredState(geodeticIndex);
        markStoredState(withStack(f[fileHydraulicHeads], hydraulicHeads, "hydraulic_heads"));
        registerHeatTemperatures();
        markStoredState(registerOwn(f[fileGroundwaterDistance].name, groundwaterDistance, nullptr,
                                    "groundwater_distance", f[fileGroundwaterDistance].code));
        markStoredState(registerOwn(f[fileGroundwaterLevel].name, groundwaterLevel, nullptr, "groundwater_level",
                                    f[fileGroundwaterLevel].code));
        markStoredState(registerOwn(f[fileThetaInGroundwater].name, thetaInGroundwater, nullptr, "Theta_in_GWLEVEL",
                                    f[fileThetaInGroundwater].code));
        markStoredState(registerOwn(f[fileBaseflow].name, baseflow, nullptr, "baseflow", f[fileBaseflow].code));
        if (ponding)
            markStoredState(registerOwn(f[filePonding].name, ponding, nullptr, "ponding_storage", f[filePonding].code));
    } else {
        markStoredState(registerOwn(f[fileGroundwaterDistance].name, groundwaterDistance, nullptr,
                                    "groundwater_distance", f[fileGroundwaterDistance].code));
        if (ponding)
            markStoredState(registerOwn(f[filePonding].name, ponding, nullptr, "ponding_storage", f[filePonding].code));
        geodeticIndex = withStack(f[fileGeodeticHeads], geodeticHeads, "geodetic_heads");
        markStoredState(geodeticIndex);
        markStoredState(withStack(f[fileTheta], theta, "theta"));
        markStoredState(withStack(f[fileHydraulicHeads], hydraulicHeads, "hydraulic_heads"));
        registerHeatTemperatures();
        markStoredState(registerOwn(f[fileBaseflow].name, baseflow, nullptr, "baseflow", f[fileBaseflow].code));
        markStoredState(registerOwn(f[fileGroundwaterLevel].name, groundwaterLevel, nullptr, "groundwater_level",
                                    f[fileGroundwaterLevel].code));
        markStoredState(registerOwn(f[fileThetaInGroundwater].name, thetaInGroundwater, nullptr, "Theta_in_GWLEVEL",
                                    f[fileThetaInGroundwater].code));
    }
    // q_down: 0 in the valid cells' levels 1..n, nodata elsewhere.
    bottomFluxStack = makeStack(firstRow, lastRow, 0, ncols, layerCount);
    double*** qDown = bottomFluxStack.data();
    {
        // The members are copied to local values for the parallel loop. A row is handled by one
        // thread, which writes only cells of that row, so no locking is needed. Level 0 is left at
        // 0 even in invalid cells.
        const ColumnStateInput in = columnInput();
        const int first = firstRow, last = lastRow, columns = ncols, n = layerCount;
        const double missing = nodata_value;
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallelPays(cellCount(first, last, columns), n)))
        for (int r = first; r <= last; ++r)
            for (int c = 1; c <= columns; ++c)
                if (!isValidCell(in, r, c))
                    for (int k = 1; k <= n; ++k) qDown[r][c][k] = missing;
    }
    // The top level of the bottom fluxes, as a grid beside the stack and as
    // "q_downext": made when another module asks for them.
    bottomFluxIndex =
        registerMadeOnLookup(f[fileQDown].name, "q_down", f[fileQDown].code, qDown, [this] { return makeTopFluxGrid(); });
    registerLiquidShare();
    // This entry has a level count but no stack. registerOwn gives 0 levels to an entry without a
    // stack, so the count is set by hand afterwards.
    const int topFlux = registerMadeOnLookup("q_downext", "q_downext", 0, nullptr, [this] { return makeTopFluxGrid(); });
    (*gridRegistry)[topFlux].levelCount = layerCount;
    // The groundwater model's storage release (m/s), which the columns give
    // to or take from its aquifer; never written.
    registerOwn(groundwaterReleaseGridName, ownGrid(), nullptr, groundwaterReleaseGridName, 0);
    // The pointer is kept because registerIrrigationGrids fills the grid with the mean water
    // content of the root zone. Without irrigation it starts at 0 in the valid cells.
    double** rootZoneMoisture = ownGrid();
    registerOwn(f[fileRootZoneMoisture].name, rootZoneMoisture, nullptr, "SB_1_grid", f[fileRootZoneMoisture].code);
    // The suction of the root zone: the irrigation starts it; otherwise it
    // is made for a module that looks it up (the dynamic phenology does so
    // before the first column step).
    if (irrigation) {
        double** meanSuction = ownGrid();
        registerOwn("MeanThetaInRootZone", meanSuction, nullptr, "MeanThetaInRootZone", 0);
        registerIrrigationGrids(rootZoneMoisture, meanSuction);
    } else {
        registerMadeOnLookup("MeanThetaInRootZone", "MeanThetaInRootZone", 0, nullptr, [this] { return ownGrid(); });
    }
    // The table of an externally coupled groundwater model and the water it
    // moves: 0 in every cell until the coupling fills them, so they stay the
    // allocator's untouched zero pages.
    for (const char* gridName : {"GWTableExtern", "Balance"}) {
        ownedGrids.push_back(makeGrid(firstRow, lastRow, 1, ncols));
        registerOwn(gridName, ownedGrids.back().rows(), nullptr, gridName, 0);
    }
    // The slope in radians follows from "slope_angle" alone: made whenever
    // another module asks for it.
    registerMadeOnLookup("tangens_beta", "tangens_beta", 0, nullptr, [this] {
        double** tangent = ownGrid();
        // ownGrid has already marked the invalid cells, so the comparison with nodata_value picks
        // the cells whose slope is to be converted.
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = 1; c <= ncols; ++c)
                if (tangent[r][c] != nodata_value) tangent[r][c] = slopeInRadians(slopeAngle[r][c]);
        return tangent;
    });
    // Results of the column step that this module's tables and control
    // point take from the column loop: without a write code only a module
    // that asks for them before the first step makes them.
    const auto subStepResult = [&](const NamedOutput& file, const std::string& gridName) {
        // A result with a write code goes to a file and needs its grid from the start. One without
        // is left unmade and noted in two lists: as a result of the column step, and as a grid
        // that must not be made once the steps have begun.
        if (file.code != 0) {
            registerOwn(file.name, ownGrid(), nullptr, gridName, file.code);
            return;
        }
        const int index = registerMadeOnLookup(file.name, gridName, 0, nullptr, [this] { return ownGrid(); });
        subStepResultIndexes.push_back(index);
        lateLookupsRefused.push_back(index);
    };
    subStepResult(f[fileProfileMoisture], "SB_2_grid");
    registerOwn(f[fileMacropores].name, ownGrid(), nullptr, "macropore_infiltration", f[fileMacropores].code);
    if (config.method == 3) subStepResult(config.subStepGrid, "number_of_substeps");
    subStepResult(f[fileRootDepth], "ROOTgrid");

    registerOwn(f[fileRecharge].name, ownGrid(), nullptr, "groundwater_recharge", f[fileRecharge].code);
    // The capillary rise and the percolation: without a write code only a
    // module that asks for them makes them (the control point takes its
    // cell's amounts from the column step).
    for (const auto& [file, gridName] : {std::pair{fileCapillaryUprise, "Capillar_Uprise"},
                                         std::pair{filePercolation, "Percolation"}}) {
        // These two are noted only in lateLookupsRefused and not among the results of the
        // sub-steps, unlike the grids that go through subStepResult.
        if (f[file].code == 0)
            lateLookupsRefused.push_back(
                registerMadeOnLookup(f[file].name, gridName, 0, nullptr, [this] { return ownGrid(); }));
        else
            registerOwn(f[file].name, ownGrid(), nullptr, gridName, f[file].code);
    }
    // The silting-up model leaves either its direct runoff or its surface storage.
    siltingUpInput = linkOptional("DirectRunoffSiltingUp");
    // The switch tells which of the two grids siltingUpInput points to: 1 for the surface storage,
    // 0 for the direct runoff or for none. When both exist the direct runoff is taken, because it
    // is looked up first.
    siltingUpStorage = 0;
    if (!siltingUpInput) {
        siltingUpInput = linkOptional("SurfStorSiltingUp");
        siltingUpStorage = siltingUpInput ? 1 : 0;
    }
    registerOwn(f[fileDirectRunoff].name, ownGrid(), nullptr, "directflow", f[fileDirectRunoff].code);
    registerOwn(f[fileInterflow].name, ownGrid(), nullptr, "interflow", f[fileInterflow].code);
    registerOwn(f[fileInfiltrationExcess].name, ownGrid(), nullptr, "infiltration_excess",
                f[fileInfiltrationExcess].code);
    registerOwn("total_infiltration", ownGrid(), nullptr, "total_infiltration", 0);
    // Never computed by the columns: without a write code only another
    // module's lookup makes it.
    if (f[fileSaturation].code == 0)
        registerMadeOnLookup(f[fileSaturation].name, "infiltration_saturation", 0, nullptr, [this] { return ownGrid(); });
    else
        registerOwn(f[fileSaturation].name, ownGrid(), nullptr, "infiltration_saturation", f[fileSaturation].code);
    registerFrozenGroundOutputs();
    if (config.drainage == 1) {
        registerOwn(f[fileDrainage].name, ownGrid(), nullptr, "drainage_flow", f[fileDrainage].code);
        // Holds for each valid cell the number of the layer in which the drains lie, found from
        // their depth and the soil's layer thicknesses. It is stored as a floating-point value, so
        // a reader has to convert it before using it as an index.
        drainageLevel = ownGrid();
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = 1; c <= ncols; ++c) {
                if (drainageLevel[r][c] == nodata_value) continue;
                const SoilTypeEntry& soil = soilTable[static_cast<int>(soilPositions(r, c))];
                const auto layer = drainageLayer(soil.getLayerThickness(), layerCount, drainageDepth[r][c]);
                // No layer was found for this depth. The run stops with code 10, since the cell
                // would otherwise keep 0, which is not a layer number.
                if (!layer) {
                    if (logger)
                        *logger << "FATAL: \n-----------------error------------\ndrainage_depth " << drainageDepth[r][c]
                                << " of cell row " << r << " column " << c << " for " << name
                                << " lies at or below the bottom of the soil profile" << "[end-entry]";
                    throw 10;
                }
                drainageLevel[r][c] = *layer;
            }
        registerOwn("drainage_level", drainageLevel, nullptr, "drainage_level", 0);
    }
}

// Gives each irrigated cell its lower and upper water content limit and computes the start values
// of the root zone. It relies on the caller's test that irrigation is on, because the irrigation
// table is used without a check, and on theta being filled.
void unsatzonmodellklasse::registerIrrigationGrids(double** rootZoneMoisture, double** meanSuction) {
    const auto& f = config.gridFiles;
    const IrrigationTable& entries = *irrigationTable;
    irrigationAmounts = ownGrid();
    registerOwn(f[fileIrrigation].name, irrigationAmounts, nullptr, "irrigation_amounts", f[fileIrrigation].code);
    registerOwn("Max_Pumping", ownGrid(), nullptr, "Max_Pumping", 0);
    double** codes = linkRequired("irrigation_codes");
    double** low = ownGrid();
    double** high = ownGrid();
    const ColumnStateInput in = columnInput();
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            // A cell without an irrigation code gets nodata in both limits. It must not go on,
            // because its code would be used as an index into the irrigation table.
            if (!isValidCell(in, r, c) || codes[r][c] == nodata_value) {
                low[r][c] = high[r][c] = nodata_value;
                continue;
            }
            const SoilTypeEntry& soil = soilTable[static_cast<int>(soilPositions(r, c))];
            const IrrigationTableEntry& entry = entries[static_cast<std::size_t>(codes[r][c])];
            // The table states its limits as suctions, while the grids hold water contents. The
            // cell's own soil converts them, so two cells with the same irrigation code but
            // different soils can get different limits.
            low[r][c] = soil.getThetaForSuction(2, entry.psi_dry);
            // Method 4 takes the wet limit from the land use of the cell when there is a land use
            // table. Other methods, or a run without that table, use psi_wet of the irrigation
            // entry.
            const double wet = entry.method == 4 && landUseTable
                                   ? landUseTable[static_cast<int>(landUse1(r, c))].getHReduDry()
                                   : entry.psi_wet;
            high[r][c] = soil.getThetaForSuction(2, wet);
        }
    registerOwn("SBLOW_grid", low, nullptr, "SBLOW_grid", 0);
    registerOwn("SBHIGH_grid", high, nullptr, "SBHIGH_grid", 0);
    // The grid is registered here only if no other module has done so, and starts at 1 in valid
    // cells. An entry found is left as it is.
    if (findGrid("ETR2ETP", false) == 0) registerOwn("", ownGrid(1.0), nullptr, "ETR2ETP", 0);
    // The mean water content of the root zone and its suction.
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (!isValidCell(in, r, c)) continue;
            const SoilTypeEntry& soil = soilTable[static_cast<int>(soilPositions(r, c))];
            const double depth = rootDepth1[r][c];
            // The water down to the root depth divided by that depth gives the mean content: 0.1 m
            // at 0.30 and 0.1 m at 0.20 hold 0.05 m, and over 0.2 m that is 0.25. A depth not
            // above 0 would make the division meaningless, so the top layer stands in.
            const double mean = depth > 0.0 ? integrateSoilMoisture(soil, theta[r][c], layerCount, 0.0, depth, 1,
                                                                    nodata_value) /
                                                  depth
                                            : theta[r][c][1];
            rootZoneMoisture[r][c] = mean;
            meanSuction[r][c] = soil.getSuctionForTheta(1, mean);
        }
}

// Makes one table for each entry of the statistics list whose condition this run meets.
// subbasinRanking must be complete, as its zones are copied, and the glacier grids must be
// registered before, as one condition looks them up.
void unsatzonmodellklasse::makeStatisticsTables() {
    const std::vector<int>* listed = listedZones;
    // The first element of the list is the number of zones that follow. The list {2, 5, 7} gives a
    // count of 2, and the pointer passed on further down starts at that 2, not at the 5.
    const int listedCount = listed && !listed->empty() ? (*listed)[0] : 0;
    std::size_t listPosition = 0;
    for (const SoilStatisticsTable& t : soilStatisticsTables(config, heat)) {
        // The position counts the skipped entries as well, so it must be advanced before the
        // continue. If only the first and third entries are made, tableListPositions holds 0 and
        // 2, which leads from a table back to its entry.
        const std::size_t position = listPosition++;
        using C = SoilTableCondition;
        const bool made = t.condition == C::always || (t.condition == C::dynamicStep && config.method == 3) ||
                          (t.condition == C::drainage && config.drainage == 1) ||
                          (t.condition == C::ponding && config.pond == 1) ||
                          (t.condition == C::heatTransfer && heat.heatSwitch > 0 && heat.method > 0) ||
                          (t.condition == C::glaciers && dynamicGlaciers());
        if (!made) continue;
        if (t.condition == C::glaciers && t.file.name.empty()) throw 103;  // no "." to put "_immo" before
        // Each table gets zone records of its own, as many as the ranking has, with just the code
        // and the relative area copied. Tables therefore do not write into one another's records.
        std::vector<ZoneRecord>& zones = tableZones.emplace_back(subbasinRanking.zones.size(), ZoneRecord{});
        for (std::size_t z = 0; z < zones.size(); ++z) {
            zones[z][ZoneRecord::code] = subbasinRanking.zones[z][ZoneRecord::code];
            zones[z][ZoneRecord::relativeArea] = subbasinRanking.zones[z][ZoneRecord::relativeArea];
        }
        int status = 0;
        auto table = std::make_unique<zonalstatistic>(
            status, *logger, relCellArea, nrows, ncols, zones.data(), subbasinRanking.zoneCount, t.file.code,
            t.decimals, t.file.name, outputDirectory, listedCount,
            listed && !listed->empty() ? listed->data() : nullptr, timeStep < 60.0);
        // The constructor reports failure through status and not by an exception, so it has to be
        // tested before the table is used.
        if (status != 0) throw 1;
        if (statisticsDescriptors)
            table->writeHeader(t.header, name, *statisticsDescriptors, statisticsDescriptorCount);
        // The table and its list position are stored together; the two vectors must keep the same
        // length and order.
        tables.push_back(std::move(table));
        tableListPositions.push_back(position);
    }
}

// Reads the lake section of the control file and starts the columns of lake cells. It must run
// after registerStateGrids, which sets the drainage levels and irrigation amounts passed on here.
// Without a "lake_codes" grid it only reports that and returns.
void unsatzonmodellklasse::initLakes(const std::string& section) {
    if (findGrid("lake_codes", false) == 0) {
        if (logger) *logger << noLakeGridInfo(name) << "[end-entry]";
        return;
    }
    reopenControlFile();
    findSection(section, true);
    // Response units count as in use only in a run with a spin-up and with at least one unit; the
    // lake section is read with that in mind.
    const bool responseUnitsInUse = spinUp > 0 && responseUnits && !responseUnits->empty();
    const LakeSettings lakes =
        readLakeSection(*this, logger, controlFile, section, name, config.pond, responseUnitsInUse);
    // Reading up to the end of the file may leave error flags set. They are cleared first, so that
    // the test after close tells only whether closing failed.
    controlFile.clear();
    controlFile.close();
    if (controlFile.fail()) {
        if (logger)
            *logger << "FATAL: error closing " << controlFileName << "after reading initialization method for "
                    << section << "[end-entry]";
        throw 11;
    }
    // The switch is stored before the early return because releaseGeodeticHeadsWhenUnread reads it
    // later: active lakes need the stack of heights.
    lakeSwitch = lakes.lakeSwitch;
    lakeMethod = lakes.method;
    if (lakeSwitch == 0) return;
    lakeCodes = linkRequired("lake_codes");
    const LakeGrids grids{lakeCodes, ponding, maxPonding, elevation, drainageLevel, slopeAngle, irrigationAmounts};
    initialiseLakeColumns(columnInput(), columnGrids(), grids, lakeMethod);
}

void unsatzonmodellklasse::makeControlPointFiles() {
    // Only the process that computes the control cell goes on, which keeps several processes from
    // creating the same files.
    if (!isControlCell(config.controlRow, config.controlColumn, regions, processRank)) return;
    createControlPointFiles(logger, config.controlPointFiles, config.controlRow, config.controlColumn, layerCount,
                            vegetationLayers, heat.heatSwitch > 0 ? &heat.controlPointFile : nullptr);
}

void unsatzonmodellklasse::reportStartWater() {
    if (isControlCell(config.controlRow, config.controlColumn, regions, processRank)) {
        const int r = config.controlRow;
        const int c = config.controlColumn;
        // The configured row may lie outside the rows held by this process. The row test comes
        // first, so that no grid is read beyond its ends.
        if (r >= firstRow && r <= lastRow && isValidCell(columnInput(), r, c)) {
            const SoilTypeEntry& soil = soilTable[static_cast<int>(soilPositions(r, c))];
            // The copy takes level 0 too, layerCount + 1 values in all, so that an index in the
            // column still equals the layer number.
            std::vector<double> column(theta[r][c], theta[r][c] + layerCount + 1);
            appendModelLog(controlPointWaterReport(r, c, columnWaterMillimetres(column, soil.getLayerThickness(),
                                                                                  layerCount)));
        }
    }
    // Water of the unglacierized and the glacierized share of the cells (m),
    // weighted by the cells' relative areas where the run has them.
    double unglacierized = 0.0;
    double glacierized = 0.0;
    double weights = 0.0;
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            // Cells with a sub-basin code of 0 or below are left out of the mean in addition to
            // the invalid ones, and they add nothing to the weights either.
            if (!isValidCell(columnInput(), r, c) || !(subbasinGrid[r][c] > 0.0)) continue;
            const SoilTypeEntry& soil = soilTable[static_cast<int>(soilPositions(r, c))];
            // Clamping turns a negative share, such as a negative nodata value, into 0 and one
            // above 1 into 1, so the two parts of a cell always add up to the whole.
            const double g = glacierShare ? std::clamp(glacierShare[r][c], 0.0, 1.0) : 0.0;
            const double w = relCellArea ? relCellArea[r][c] : 1.0;
            // The glacierized part is counted as saturated. A layer of 0.1 m with theta 0.2,
            // theta_s 0.4 and a glacier share of 0.25 adds 0.2 * 0.1 * 0.75 = 0.015 m to the first
            // sum and 0.4 * 0.1 * 0.25 = 0.01 m to the second, each times the weight.
            for (int k = 1; k <= layerCount; ++k) {
                const double d = soil.getLayerThickness()[static_cast<std::size_t>(k)];
                unglacierized += theta[r][c][k] * d * (1.0 - g) * w;
                glacierized += soil.getThetaSat(k) * d * g * w;
            }
            weights += w;
        }
    // Without a counted cell the weights are 0. Both sums are then 0 as well and are reported so,
    // without a division by zero.
    if (weights > 0.0) {
        unglacierized /= weights;
        glacierized /= weights;
    }
    if (processRank == 0) appendModelLog(meanWaterReport(unglacierized + glacierized, unglacierized, glacierized));
}

// Glaciers count as dynamic only if both grids are registered. linkGlaciers and the choice of
// statistics tables use this same test, so they agree.
bool unsatzonmodellklasse::dynamicGlaciers() const {
    return findGrid("GlacierizedCells", false) > 0 && findGrid("GlacierMassBalance", false) > 0;
}

// Links the glacier shares and sums them for each sub-basin zone. A run with neither grid leaves
// glacierShare as it was, and reportStartWater then takes every cell as free of ice.
void unsatzonmodellklasse::linkGlaciers() {
    if (findGrid("ice_firn", false) == 0 && findGrid("GlacierMassBalance", false) == 0) return;
    if (dynamicGlaciers()) {
        glacierShare = linkRequired("GlacierizedCells");
        glacierShareOld = linkRequired("GlacierizedCellsOld");
    } else {
        // This branch is also reached when "GlacierMassBalance" exists without "GlacierizedCells";
        // "ice_firn" is then required.
        glacierShare = linkRequired("ice_firn");
    }
    // The records have the same index as the ranked zones. They are set to their start values in
    // every process, before the other ones leave, so the vector has its full length everywhere.
    glacierRecords.assign(subbasinRanking.zones.size(), GlacierRecord{});
    if (processRank != 0) return;
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (r < firstRow || r > lastRow || subbasinGrid[r][c] == nodata_value) continue;
            // Adding 0.5 and rounding down gives the nearest whole number, so a code held as
            // 6.9999 is read as 7 and not cut to 6. Codes beyond the table and zones not above 0
            // have no record and are skipped.
            const auto code = static_cast<std::size_t>(std::floor(subbasinGrid[r][c] + 0.5));
            if (code >= subbasinRanking.codeToIndex.size()) continue;
            const int zone = subbasinRanking.codeToIndex[code];
            if (zone <= 0) continue;
            GlacierRecord& record = glacierRecords[static_cast<std::size_t>(zone)];
            const double share = glacierShare[r][c];
            // The sums count cells, not areas: a share of 0.3 adds 0.3 to the glacier part and 0.7
            // to the other. A share of 0 or below, a negative nodata value included, counts as a
            // whole cell without ice.
            if (share > 0.0) {
                record.hasGlacier = 1;
                record.glacierShare += share;
                record.otherShare += 1.0 - share;
            } else {
                record.otherShare += 1.0;
            }
        }
}

OwnedStack unsatzonmodellklasse::makeGeodeticStack() const {
    OwnedStack stack = makeStack(firstRow, lastRow, 0, ncols, layerCount);
    // The bundle is a copy, so pointing its heights to the new stack directs the computation there
    // and leaves the member unchanged. The caller becomes the owner of the stack.
    ColumnStateGrids grids = columnGrids();
    grids.geodeticHeads = stack.data();
    computeLayerGeometry(columnInput(), grids);
    return stack;
}

// Gives the heights back to callers that need the whole stack after it was released. They follow
// from the elevation and the layer thicknesses alone, so they can be computed again at any time.
// The registry entry gets the new pointer, and later calls return the same stack.
double*** unsatzonmodellklasse::holdGeodeticHeads() {
    if (!geodeticHeads) {
        geodeticStack = makeGeodeticStack();
        geodeticHeads = geodeticStack.data();
        if (geodeticIndex > 0) (*gridRegistry)[geodeticIndex].stack = geodeticHeads;
    }
    return geodeticHeads;
}

void unsatzonmodellklasse::releaseGeodeticHeadsWhenUnread() {
    // A stored state read back keeps the heights it was checked against;
    // heat, snow layers, lakes, response units, the spin-up and the river
    // cells in river order read the stack beside the column step.
    const bool otherReaders = config.readCode == 1 || config.readCode == 3 || heat.heatSwitch > 0 ||
                              isLayeredSnowActive() || responseUnitsOn() || spinUp > 0 ||
                              config.surfaceWaterInteraction >= 2 || lakeSwitch != 0;
    if (otherReaders || geodeticIndex <= 0) return;
    GridRegistryEntry& entry = (*gridRegistry)[geodeticIndex];
    // An entry with a grid, or without a function to make one, may already have been looked up,
    // and its reader may hold the stack pointer. The stack is then kept.
    if (entry.grid || !entry.makeOnLookup) return;
    entry.stack = nullptr;
    // The new function restores the stack before it returns the grid beside it, so a module that
    // looks the entry up later finds both, as if nothing had been released.
    entry.makeOnLookup = [this] {
        holdGeodeticHeads();
        return ownGrid();
    };
    // The member has to become null along with the release, because holdGeodeticHeads decides by
    // it whether to compute the heights again.
    geodeticHeads = nullptr;
    geodeticStack.reset();
}

// Computes the heights of one row into a small buffer that is read like the full stack, as
// result[r][c][k], but only for this r; the pointers of the lower rows are null. The buffer
// belongs to the caller, and the next call with it replaces its contents, so threads must not
// share one.
double*** unsatzonmodellklasse::fillRowGeodeticHeads(int r, RowGeodeticHeads& buffer) const {
    const int n = layerCount;
    const auto levels = static_cast<std::size_t>(n) + 1;
    buffer.top.assign(static_cast<std::size_t>(r) + 1, nullptr);
    buffer.columns.assign(static_cast<std::size_t>(ncols) + 1, nullptr);
    // The three vectors get their final size before a pointer into them is taken, because assign
    // may move their memory. With 5 columns and 3 layers this one holds 6 * 4 = 24 values.
    buffer.levels.assign((static_cast<std::size_t>(ncols) + 1) * levels, 0.0);
    buffer.top[static_cast<std::size_t>(r)] = buffer.columns.data();
    const ColumnStateInput in = columnInput();
    for (int c = 1; c <= ncols; ++c) {
        // The levels of a cell lie side by side: with 3 layers, 4 values each, column 2 starts at
        // element 8. An invalid cell also gets its pointer, and its heights stay 0.
        double* z = buffer.levels.data() + static_cast<std::size_t>(c) * levels;
        buffer.columns[static_cast<std::size_t>(c)] = z;
        if (!isValidCell(in, r, c)) continue;
        layerBottomsInto(elevation[r][c], soilTable[static_cast<int>(soilPositions(r, c))].getLayerThickness(), n, z);
    }
    return buffer.top.data();
}

// Gives back the stack of bottom fluxes when nothing outside the column step can read it. It has
// to run before refuseLateLookups, which works through and then empties the list extended at the
// end here.
void unsatzonmodellklasse::releaseBottomFluxesWhenUnread() {
    if (bottomFluxIndex <= 0 || !bottomFluxStack) return;
    GridRegistryEntry& entry = (*gridRegistry)[bottomFluxIndex];
    // A module that looked "q_down" up may read the stack through its entry.
    const bool readers = config.gridFiles[fileQDown].code != 0 || entry.grid || !entry.makeOnLookup || dumpMode ||
                         responseUnitsOn() || config.surfaceWaterInteraction >= 2;
    if (readers) return;
    // The control point still needs the fluxes of its cell, so its levels 0 to layerCount are
    // copied before the stack goes.
    if (controlPointHere()) {
        const int r = config.controlRow;
        const int c = config.controlColumn;
        controlBottomFluxes.assign(bottomFluxStack[r][c], bottomFluxStack[r][c] + layerCount + 1);
    }
    // The entry must lose its pointer before the memory is freed. makeTopFluxGrid copes with the
    // missing stack and writes 0.
    entry.stack = nullptr;
    bottomFluxStack.reset();
    lateLookupsRefused.push_back(bottomFluxIndex);
}

void unsatzonmodellklasse::refuseLateLookups() {
    // Every module has looked up what it reads before the first column step;
    // a grid left unmade until then holds nothing a later reader could use.
    for (int index : lateLookupsRefused) {
        // A grid may have been made since its index was noted, by a lookup or at once for river
        // cells in river order. Such an entry is in use and stays as it is.
        if (!isUnmadeOwnEntry(index)) continue;
        GridRegistryEntry& entry = (*gridRegistry)[index];
        // The function is handed back to the registry under the rule that it may run only before
        // the steps, which replaces the plain making on lookup.
        gridRegistry->makeOnLookupBeforeSteps(index, std::move(entry.makeOnLookup));
    }
    lateLookupsRefused.clear();
}

// Takes the module back to a state without grids. Setting the two indexes to 0 also makes later
// calls of the release methods return at once, since they do nothing for an index not above 0.
void unsatzonmodellklasse::releaseState() {
    geodeticHeads = nullptr;
    geodeticStack.reset();
    geodeticIndex = 0;
    bottomFluxStack.reset();
    bottomFluxIndex = 0;
    controlBottomFluxes.clear();
    lateLookupsRefused.clear();
    subStepResultIndexes.clear();
    unsummedFluxes.clear();
    for (auto& table : tables)
        if (table) table->release();
    tables.clear();
    tableListPositions.clear();
    // The registry entries are released before the memory they point to is freed below. In the
    // other order the registry would hold dangling pointers for a while.
    for (int index : registeredIndexes) releaseGrid(index);
    registeredIndexes.clear();
    ownedGrids.clear();
    ownedStacks.clear();
}
