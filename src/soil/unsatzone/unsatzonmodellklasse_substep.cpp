// The soil sub-step: the column step of every computed cell in parallel
// rows, the copy of the hydrologic response units, then single-threaded the
// runoff of the cells into the flow-time zones of their subbasins, the
// statistics tables and the control-point buffers.

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <string>

#include "config/spin_up.h"
#include "framework/finite_state.h"
#include "framework/parallel_loops.h"
#include "shell/log/logger.h"
#include "soil/unsatzone/unsat_outputs.h"
#include "soil/unsatzone/unsatzonmodellklasse.h"

namespace {

// Positions of the statistics tables in the list of soilStatisticsTables.
enum SoilTableKind {
    kindGroundwaterLevel, kindRecharge, kindRootZoneMoisture, kindProfileMoisture, kindRootDepth,
    kindInfiltrationExcess, kindDirectRunoff, kindInterflow, kindBaseflow, kindTotalRunoff, kindMacropores,
    kindInfiltration, kindSubSteps, kindThawDepth, kindDrainage, kindPonding, kindImmobilisation
};

// Work units of one column step against the break-even of a parallel region.
constexpr long long columnWorkPerCell = 2000;

}  // namespace

bool unsatzonmodellklasse::responseUnitsOn() const { return spinUp > 0 && responseUnits && !responseUnits->empty(); }

// A grid of this module that no other module has asked for is passed by
// (null) without being made; every other grid is looked up as usual.
double** unsatzonmodellklasse::gridOrNull(const std::string& gridName) const {
    // This module's own grids are taken without a lookup, so that the
    // lookups of an entry count the other modules' alone.
    const int own = gridRegistry->findWithoutMaking(gridName);
    if (isUnmadeOwnEntry(own)) return nullptr;
    if (own > 0 && std::find(registeredIndexes.begin(), registeredIndexes.end(), own) != registeredIndexes.end())
        return (*gridRegistry)[own].grid;
    const int index = findGrid(gridName, false);
    return index > 0 ? (*gridRegistry)[index].grid : nullptr;
}

double*** unsatzonmodellklasse::stackOrNull(const std::string& gridName) const {
    const int pending = gridRegistry->findWithoutMaking(gridName);
    if (isUnmadeOwnEntry(pending)) return (*gridRegistry)[pending].stack;
    const int index = findGrid(gridName, false);
    return index > 0 ? (*gridRegistry)[index].stack : nullptr;
}

ColumnStepGrids unsatzonmodellklasse::columnStepGrids() {
    ColumnStepGrids g;
    g.zone = subbasinGrid;
    g.soilTypes = soilPositions;
    g.tangensBeta = gridOrNull("tangens_beta");
    g.slopeAngle = slopeAngle;
    g.waterInput = waterInput;
    g.potentialEvaporation = gridOrNull("potential_evaporation");
    g.landUse.emplace_back();
    g.rootDepth.push_back(nullptr);
    g.vegetationCover.push_back(nullptr);
    for (int v = 0; v <= vegetationLayers; ++v) {
        const std::string number = std::to_string(v);
        g.potentialTranspiration.push_back(gridOrNull("pot_transpiration" + number));
        g.realTranspiration.push_back(gridOrNull("real_transpiration" + number));
        if (v == 0) continue;
        g.landUse.push_back(gridRegistry->reader("landuse" + number));
        g.rootDepth.push_back(gridOrNull("root_depth" + number));
        g.vegetationCover.push_back(gridOrNull("vegetation_coverage_degree" + number));
    }
    g.realEvaporation = gridOrNull("real_evaporation");
    g.siltingUp = siltingUpInput;
    g.siltingUpIsStorage = siltingUpStorage != 0;
    g.snowSolid = snowSolid;
    g.maxPonding = maxPonding;
    g.clayDepth = gridOrNull("clay_depth");
    g.drainageDistance = gridOrNull("drainage_distance");
    g.drainageLevel = drainageLevel;
    g.lakeCodes = lakeCodes;
    g.permafrostThawDepth = permafrostThawDepth;
    g.sbHigh = gridOrNull("SBHIGH_grid");
    g.etr2etp = gridOrNull("ETR2ETP");
    g.storageCoefficient = gridOrNull("gw_storage_coeff_1");
    g.theta = theta;
    g.hydraulicHeads = hydraulicHeads;
    g.geodeticHeads = geodeticHeads;
    g.qDown = stackOrNull("q_down");
    g.groundwaterDistance = groundwaterDistance;
    g.groundwaterLevel = groundwaterLevel;
    g.thetaInGroundwater = thetaInGroundwater;
    g.ponding = ponding;
    g.baseflow = baseflow;
    g.directflow = gridOrNull("directflow");
    g.interflow = gridOrNull("interflow");
    g.recharge = gridOrNull("groundwater_recharge");
    g.percolation = gridOrNull("Percolation");
    g.capillaryUprise = gridOrNull("Capillar_Uprise");
    g.infiltrationExcess = gridOrNull("infiltration_excess");
    g.totalInfiltration = gridOrNull("total_infiltration");
    g.macropores = gridOrNull("macropore_infiltration");
    g.drainageFlow = gridOrNull("drainage_flow");
    if (groundwaterActive != 0) {
        g.baseflowRate = gridOrNull(groundwaterReleaseGridName);
        g.riverInfiltration = gridOrNull("river_infiltration");
        g.riverExfiltration = gridOrNull("river_exfiltration");
        if (config.surfaceWaterInteraction != 0) {
            g.riverDepth = gridRegistry->reader("river_depth");
            g.riverWidth = gridRegistry->reader("river_width");
            g.riverLinks = gridRegistry->reader("river_links");
            g.kolmation = gridRegistry->reader("kolmation");
        }
    }
    g.irrigationAmounts = irrigationAmounts;
    g.subStepCount = config.method == 3 ? gridOrNull("number_of_substeps") : nullptr;
    g.rootZoneMoisture = gridOrNull("SB_1_grid");
    g.meanRootZoneSuction = gridOrNull("MeanThetaInRootZone");
    g.profileMoisture = gridOrNull("SB_2_grid");
    g.rootDepthOutput = gridOrNull("ROOTgrid");
    g.heat = columnHeatGrids();
    if (isLayeredSnowActive()) g.snow = columnSnowGrids();
    g.groundwaterIrrigation = groundwaterIrrigation;
    g.groundwaterIrrigationMissing = groundwaterIrrigationMissing;
    // The tracers of the soil column.
    if (soilTracers.size() > 1) {
        g.tracers.resize(soilTracers.size());
        for (std::size_t t = 1; t < soilTracers.size(); ++t) {
            SoilTracer& soil = soilTracers[t];
            ColumnTracer& tracer = g.tracers[t];
            tracer.stack = soil.stack.data();
            tracer.input = tracerStorage[t].inputFlux;
            tracer.directRunoff = soil.directRunoff.rows();
            tracer.interflow = soil.interflow.rows();
            tracer.groundwater = groundwaterActive != 0 ? soil.groundwaterLayer : nullptr;
            tracer.siltingUp = soil.siltingUp;
            // The surface routing's standing water comes back with its tracer
            // (its grid is made after this model's tracers).
            if (siltingUpStorage != 0)
                tracer.standing = gridOrNull("concstor_tracer_" + std::to_string(t) + "_SiltingUpModel");
            if (tracerTable) {
                tracer.settings.evaporating = tracerTable[t].evaporating == 1;
                tracer.settings.maxConc = tracerTable[t].max_conc;
            }
            tracer.settings.decayFactor = tracerStorage[t].decayFactorPerSubStep;
            tracer.faultReport = this;
        }
        if (groundwaterActive != 0) g.aquiferThickness = gridRegistry->reader("aquifer_thickness_1");
    }
    return g;
}

ColumnStepSettings unsatzonmodellklasse::columnStepSettings() const {
    ColumnStepSettings p;
    p.layerCount = layerCount;
    p.vegetationLayers = vegetationLayers;
    p.subSteps = std::max(1, subStepCount);
    p.stepMinutes = timeStep;
    p.method = config.method;
    p.minimumStep = config.minimumStep;
    p.maxError = tuning.maxError;
    p.maxIterations = tuning.maxIterations;
    p.groundwaterModel = groundwaterActive != 0;
    p.externalTableApplied = externalTableApplied;
    p.lakeSwitch = lakeSwitch;
    p.irrigation = irrigation;
    p.nodata = nodata_value;
    p.cellsize = cellsize;
    p.reducedKsat = reducedKsat;
    p.clayKsat = config.clayKsat;
    p.processRank = processRank;
    p.soilTable = soilTable;
    p.landUseTable = landUseTable;
    p.codeToIndex = &subbasinRanking.codeToIndex;
    p.Q0 = &config.subbasins.Q0;
    p.kelsqlatInverse = &config.subbasins.kelsqlatInverse;
    p.drainageDensity = &config.subbasins.drainageDensity;
    p.snowRunoffFraction = &config.subbasins.snowRunoffFraction;
    p.logFileName = "modell_" + std::to_string(processRank) + ".log";
    p.surfaceWaterInteraction = config.surfaceWaterInteraction;
    p.largestZoneCode = subbasinRanking.largestCode;
    if (isLayeredSnowActive()) p.snow = columnSnowSettings();
    return p;
}

double unsatzonmodellklasse::glacierShareAt(int r, int c) const {
    return glacierShare ? std::clamp(glacierShare[r][c], 0.0, 1.0) : 0.0;
}

bool unsatzonmodellklasse::inOwnRegion(int r, int c) const { return !regions || regions(r, c) == processRank; }

void unsatzonmodellklasse::computeSubStep(int minute, int hour, int day, int month, int year) {
    if (active == 0) return;
    const ColumnStepDate date{minute, hour, day, month, year};
    // Every module has looked up what it reads by now.
    if (!columnsStepped) {
        // The copy of the response units reads the sub-step's results as grids.
        if (responseUnitsOn()) makeSubStepResults();
        releaseGeodeticHeadsWhenUnread();
        releaseBottomFluxesWhenUnread();
        refuseLateLookups();
    }
    const ColumnStepGrids grids = columnStepGrids();
    // The amounts the sub-steps before this one left in the flux grids (after
    // every other module of the sub-step acted on them) join the step's sums,
    // each row in the column loop before its cells step.
    const bool gatherRows = subStepsInStep > 0;
    if (gatherRows) trackSubStepAmounts(grids);
    ColumnStepSettings settings = columnStepSettings();
    settings.heat = columnHeatSettings(date);
    startResultTables(grids);
    settings.reportProfileMoisture = resultTables.profileMoisture || resultTables.immobilisation;
    settings.dump.on = dumpMode;
    settings.dump.closeAfter = closeAfterDump;
    settings.dump.repairAfter = repairAfterDump;
    settings.dump.maxFiles = maxDumpFiles;
    settings.dump.counter = &dumpCounter;
    settings.dump.logger = logger;
    settings.dump.processRank = processRank;
    if (groundwaterActive != 0) settings.riverLinkRecords = getRiverLinkRecords();
    // With re-infiltration in the order of the river links the river-link
    // cells are computed in the pseudo-row 0, ahead of the own rows.
    const bool inOrder = config.surfaceWaterInteraction >= 2;
    int first = firstRow;
    if (inOrder) {
        copyRiverLinkCellsToRow0();
        if (!row0Grids.empty()) first = firstRow - 1;
    }
    // The column steps in parallel rows; a failure is thrown after the join.
    std::atomic<int> failure{0};
    const bool parallel = parallelPays(cellCount(first, lastRow, ncols), columnWorkPerCell);
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallel))
    for (int r = first; r <= lastRow; ++r) {
        if (failure.load(std::memory_order_relaxed) != 0) continue;
        if (gatherRows && r >= firstRow) stepFluxSums.gatherRow(r);
        const int code = stepColumnsOfRow(r, grids, settings, date);
        if (code != 0) {
            int none = 0;
            failure.compare_exchange_strong(none, code);
        }
    }
    columnsStepped = true;
    if (failure.load() != 0) throw failure.load();
    requireFiniteColumns();
    finishResultTables();
    if (gatherRows) stepFluxSums.finishGather();
    if (inOrder) copyRow0ToRiverLinkCells();
    if (soilTemperature) copyGlaciatedTemperatures();
    // Every non-master cell takes its unit's state.
    if (responseUnitsOn()) copyHRUMasterCells(grids);
    // Single-threaded: flow-time zones, statistics and the control point.
    addSubStepStatistics(grids);
    recordControlPoint(date);
    ++subStepsInStep;
}

void unsatzonmodellklasse::requireFiniteColumns() const {
    // A water content, pond or temperature that is no longer a number would
    // pass unseen into every later step and output: the run ends at the first
    // such cell, before the other modules take the sub-step's results.  The
    // heads follow the water contents in every inner iteration (and a head
    // that is no number makes the next water content none), so the water
    // contents stand for them.
    const int n = layerCount;
    requireFiniteState(logger, name,
                       {{"water content (theta)", nullptr, theta, 1, n},
                        {"groundwater distance (groundwater_distance)", groundwaterDistance},
                        {"ponding storage (ponding_storage)", ponding},
                        {"soil temperature (Soil_Temperature_Stack)", nullptr, soilTemperature, 1, n}},
                       StateCells{firstRow, lastRow, ncols, subbasinGrid, nodata_value}, failedCellCode);
}

void unsatzonmodellklasse::trackSubStepAmounts(const ColumnStepGrids& g) {
    if (!stepFluxSums.isTracking()) {
        std::vector<std::pair<int, int>> cells;
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = 1; c <= ncols; ++c)
                if (subbasinGrid[r][c] != nodata_value && inOwnRegion(r, c)) cells.emplace_back(r, c);
        // The real evapotranspiration grids are summed over the step by the
        // evapotranspiration model, which starts them at every step.  The
        // infiltration grids without a write code that no other module asked
        // for are read per sub-step alone (statistics tables, control point):
        // their step amounts are not summed.
        for (auto& [grid, gridName] : std::initializer_list<std::pair<double**, const char*>>{
                 {g.infiltrationExcess, "infiltration_excess"},
                 {g.totalInfiltration, "total_infiltration"},
                 {g.macropores, "macropore_infiltration"}})
            if (grid && !readAtStepEnd(gridName)) unsummedFluxes.emplace_back(gridName);
        const auto summed = [&](double** grid, const char* gridName) {
            return std::find(unsummedFluxes.begin(), unsummedFluxes.end(), gridName) == unsummedFluxes.end() ? grid
                                                                                                             : nullptr;
        };
        stepFluxSums.track({g.directflow, g.interflow, g.recharge, g.percolation, g.capillaryUprise,
                            summed(g.infiltrationExcess, "infiltration_excess"),
                            summed(g.totalInfiltration, "total_infiltration"),
                            summed(g.macropores, "macropore_infiltration"), g.drainageFlow, g.riverInfiltration,
                            g.riverExfiltration, baseflow},
                           std::move(cells), nodata_value);
    }
    // The step amounts of a flux left unsummed hold nothing a later reader
    // could use.
    for (const std::string& gridName : unsummedFluxes)
        if (readAtStepEnd(gridName)) {
            if (logger)
                *logger << "FATAL: the grid \"" << gridName << "\" of " << name
                        << " was looked up after the first sub-step; its step amounts are not kept" << "[end-entry]";
            throw 33;
        }
    stepFluxSums.prepareGather();
}

bool unsatzonmodellklasse::readAtStepEnd(const std::string& gridName) const {
    const int index = gridRegistry->findWithoutMaking(gridName);
    if (index <= 0) return false;
    const GridRegistryEntry& e = (*gridRegistry)[index];
    return e.unitsDigit != 0 || e.tensDigit != 0 || e.minimumFlag != 0 || e.maximumFlag != 0 ||
           e.thousandsDigit != 0 || e.lookups > 0 || responseUnitsOn() || config.surfaceWaterInteraction >= 2;
}

int unsatzonmodellklasse::stepColumnsOfRow(int r, const ColumnStepGrids& grids, const ColumnStepSettings& settings,
                                           const ColumnStepDate& date) {
    const int n = layerCount;
    std::unique_ptr<ColumnWork> work;
    try {
        work = std::make_unique<ColumnWork>(n, vegetationLayers, isLayeredSnowActive() ? getSnowLayerCount() : 0);
    } catch (const std::bad_alloc&) {
        int code = 81;
#pragma omp critical
        {
            if (logger) *logger << "FATAL: memory allocation error in stepColumnsOfRow (81" << "[end-entry]";
        }
        return code;
    }
    const bool pseudoRow = r == firstRow - 1;
    ColumnRange range = rowColumnRange ? (*rowColumnRange)[static_cast<std::size_t>(r)] : ColumnRange{1, ncols};
    if (pseudoRow) range = ColumnRange{0, pseudoRowLength - 1};
    // A river-link cell is computed only as an element of the pseudo-row.
    double** const riverLinkGrid =
        config.surfaceWaterInteraction >= 2 && !pseudoRow ? gridOrNull("river_links") : nullptr;
    const bool hruOn = responseUnitsOn();
    double** masters = hruOn ? gridOrNull("MasterHydrologicResponseUnits") : nullptr;
    double** qDownCompanion = gridOrNull("q_down");
    double** qDownExt = gridOrNull("q_downext");
    const bool controlRow = !hruOn && config.controlRow >= 1 && r == config.controlRow;
    // Without the stack of the geodetic heights the row's heights come from
    // a buffer of this row alone.
    RowGeodeticHeads rowHeights;
    std::optional<ColumnStepGrids> rowGrids;
    if (!grids.geodeticHeads && !pseudoRow) {
        rowGrids.emplace(grids);
        rowGrids->geodeticHeads = fillRowGeodeticHeads(r, rowHeights);
    }
    const ColumnStepGrids& cellGrids = rowGrids ? *rowGrids : grids;
    for (int c = range.first; c <= range.last; ++c) {
        const double g = glacierShareAt(r, c);
        const bool candidate = subbasinGrid[r][c] != nodata_value && (pseudoRow || inOwnRegion(r, c)) &&
                               (!riverLinkGrid || !(riverLinkGrid[r][c] > 0.0)) &&
                               (!hruOn || !masters || masters[r][c] != nodata_value);
        bool computed = false;
        if (candidate && g < 1.0) {
            ColumnStepReport report;
            ColumnStepFailure failure;
            if (!stepColumn(settings, cellGrids, *work, r, c, date, report, failure)) {
#pragma omp critical
                {
                    if (logger) *logger << failure.message << "[end-entry]";
                }
                return failure.code;
            }
            if (columnStepObserver) {
                const CellPosition cell = pseudoRow ? pseudoRowCells[static_cast<std::size_t>(c)] : CellPosition{r, c};
                columnStepObserver(cell.row, cell.column, report);
            }
            computed = true;
            if (resultTables.any() && !pseudoRow) addResultsOfCell(r, c, *work, report.innerSteps);
        } else if (candidate) {
            zeroGlaciatedCell(grids, r, c);
            if (resultTables.any() && !pseudoRow) addResultsOfCell(r, c, *work, 0);
        }
        // The control point's records come from where its cell is computed.
        const bool controlCell =
            pseudoRow ? !hruOn && pseudoRowCells[static_cast<std::size_t>(c)] ==
                                      CellPosition{config.controlRow, config.controlColumn}
                      : controlRow && c == config.controlColumn && inOwnRegion(r, c) &&
                            (!riverLinkGrid || !(riverLinkGrid[r][c] > 0.0));
        if (controlCell) recordColumnStep(*work, computed, r, c, date);
        if (qDownExt || qDownCompanion) {
            const double top = grids.qDown ? grids.qDown[r][c][0] : 0.0;
            if (qDownExt) qDownExt[r][c] = top;
            if (qDownCompanion) qDownCompanion[r][c] = top;
        }
    }
    return 0;
}

void unsatzonmodellklasse::zeroGlaciatedCell(const ColumnStepGrids& g, int r, int c) {
    for (double** grid : {g.drainageFlow, g.riverInfiltration, g.riverExfiltration, g.realEvaporation,
                          g.infiltrationExcess, g.totalInfiltration, g.directflow, g.interflow, g.ponding,
                          g.macropores, g.recharge, g.capillaryUprise, g.percolation, g.subStepCount, g.baseflow})
        if (grid) grid[r][c] = 0.0;
    for (double** grid : g.realTranspiration)
        if (grid) grid[r][c] = 0.0;
}

void unsatzonmodellklasse::copyHRUMasterCells(const ColumnStepGrids& g) {
    double** units = gridOrNull("HydrologicResponseUnits");
    double** masters = gridOrNull("MasterHydrologicResponseUnits");
    if (!units || !masters) return;
    std::vector<double**> gridList;
    for (const char* gridName : {"ponding_storage", "drainage_level", "irrigation_amounts", "PermafrostThawDepth",
                                 "Max_Pumping", "ThawDepthTMod", "frozenSoilInGroundwater", "ETR2ETP"})
        gridList.push_back(gridOrNull(gridName));
    gridList.push_back(const_cast<double**>(g.waterInput));
    gridList.push_back(g.realEvaporation);
    gridList.push_back(const_cast<double**>(g.siltingUp));
    for (double** grid : g.realTranspiration) gridList.push_back(grid);
    for (double** grid : {groundwaterDistance, groundwaterLevel, baseflow, g.drainageFlow, g.riverExfiltration,
                          g.riverInfiltration, g.directflow, g.interflow, g.macropores, g.recharge, g.percolation,
                          g.capillaryUprise, g.infiltrationExcess, g.totalInfiltration, thetaInGroundwater,
                          g.rootZoneMoisture, g.profileMoisture, g.rootDepthOutput, g.subStepCount})
        gridList.push_back(grid);
    std::vector<double***> stacks{theta, holdGeodeticHeads(), hydraulicHeads, g.qDown};
    if (soilTemperature) stacks.insert(stacks.end(), {soilTemperature, liquidShare});
    // The tracers go with the water they are dissolved in: the columns and
    // the loads of direct runoff and interflow.
    for (std::size_t t = 1; t < soilTracers.size(); ++t) {
        SoilTracer& tracer = soilTracers[t];
        if (tracer.stack) stacks.push_back(tracer.stack.data());
        gridList.push_back(tracer.directRunoff.rows());
        gridList.push_back(tracer.interflow.rows());
    }
    const auto& list = *responseUnits;
    const int n = layerCount;
    const bool snowOn = isLayeredSnowActive();
    std::atomic<int> failure{0};
    const bool parallel = parallelPays(cellCount(firstRow, lastRow, ncols), 4 * (n + 1));
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallel))
    for (int r = firstRow; r <= lastRow; ++r) {
        if (failure.load(std::memory_order_relaxed) != 0) continue;
        for (int c = 1; c <= ncols; ++c) {
            if (subbasinGrid[r][c] == nodata_value || !inOwnRegion(r, c) || masters[r][c] != nodata_value) continue;
            const double value = units[r][c];
            const int u = static_cast<int>(value);
            if (!(value >= 1.0) || u >= static_cast<int>(list.size())) {
#pragma omp critical
                {
                    if (failure.load() == 0 && logger)
                        *logger << "FATAL: the cell row " << r << " column " << c
                                << " belongs to the hydrologic response unit " << value
                                << " which is not in the list of units (1 to "
                                << static_cast<int>(list.size()) - 1 << ")" << "[end-entry]";
                    int none = 0;
                    failure.compare_exchange_strong(none, 1032);
                }
                break;
            }
            const int mr = list[static_cast<std::size_t>(u)].row;
            const int mc = list[static_cast<std::size_t>(u)].column;
            for (double** grid : gridList)
                if (grid) grid[r][c] = grid[mr][mc];
            for (double*** stack : stacks)
                if (stack)
                    for (int k = 0; k <= n; ++k) stack[r][c][k] = stack[mr][mc][k];
            if (snowOn) copySnowLayersOfMaster(r, c, mr, mc);
        }
    }
    if (failure.load() != 0) throw failure.load();
}

int unsatzonmodellklasse::tableOf(int kind) const {
    for (std::size_t i = 0; i < tableListPositions.size(); ++i)
        if (tableListPositions[i] == static_cast<std::size_t>(kind)) return static_cast<int>(i);
    return -1;
}

int unsatzonmodellklasse::zoneOf(int r, int c) const {
    if (subbasinGrid[r][c] == nodata_value || !inOwnRegion(r, c)) return 0;
    const auto code = static_cast<std::size_t>(std::floor(subbasinGrid[r][c] + 0.5));
    if (code >= subbasinRanking.codeToIndex.size()) return 0;
    const int z = subbasinRanking.codeToIndex[code];
    return z <= 0 || z > runoff.subbasinCount() ? 0 : z;
}

double unsatzonmodellklasse::immobilisedWater(int r, int c, double gs, double profileMoisture) const {
    const double old = glacierShareOld ? glacierShareOld[r][c] : 0.0;
    const double now = glacierShare ? glacierShare[r][c] : 0.0;
    return old != now && old >= 0.0 && now >= 0.0 ? (old - gs) * profileMoisture : 0.0;
}

void unsatzonmodellklasse::makeSubStepResults() {
    for (int index : subStepResultIndexes) {
        if (!isUnmadeOwnEntry(index)) continue;
        GridRegistryEntry& entry = (*gridRegistry)[index];
        entry.grid = entry.makeOnLookup();
        entry.makeOnLookup = nullptr;
    }
}

void unsatzonmodellklasse::startResultTables(const ColumnStepGrids& g) {
    resultTables = ResultTables{};
    if (!runoff.isSetUp()) return;
    // States enter their tables at the end of the step's last sub-step only.
    const bool endOfStep = subStepsInStep + 1 >= std::max(1, subStepCount);
    const auto fed = [&](int kind, bool state, const double* const* grid) -> zonalstatistic* {
        const int at = tableOf(kind);
        if (grid || at < 0) return nullptr;
        zonalstatistic* t = tables[static_cast<std::size_t>(at)].get();
        if (!t || !t->isOn() || (state && !endOfStep)) return nullptr;
        t->startRows(firstRow, lastRow);
        return t;
    };
    resultTables.profileMoisture = fed(kindProfileMoisture, true, g.profileMoisture);
    resultTables.immobilisation = fed(kindImmobilisation, false, g.profileMoisture);
    resultTables.rootDepth = fed(kindRootDepth, true, g.rootDepthOutput);
    resultTables.innerSteps = config.method == 3 ? fed(kindSubSteps, false, g.subStepCount) : nullptr;
}

void unsatzonmodellklasse::addResultsOfCell(int r, int c, const ColumnWork& work, int innerSteps) {
    // As addSubStepStatistics adds a cell: its free part with the value and
    // the weight 1 - gs, its glacierised part with 0 and the weight gs.  A
    // counted cell with a free part is always computed in this sub-step.
    const int z = zoneOf(r, c);
    if (z == 0) return;
    const double gs = glacierShareAt(r, c);
    const auto add = [&](zonalstatistic* t, double value) {
        if (!t) return;
        if (gs < 1.0) t->addToRow(r, c, z, value, 1.0 - gs);
        if (gs > 0.0) t->addToRow(r, c, z, 0.0, gs);
    };
    add(resultTables.profileMoisture, work.profileMoisture);
    add(resultTables.immobilisation, immobilisedWater(r, c, gs, work.profileMoisture));
    add(resultTables.rootDepth, work.rootDepth);
    add(resultTables.innerSteps, innerSteps);
}

void unsatzonmodellklasse::finishResultTables() {
    for (zonalstatistic* t : {resultTables.profileMoisture, resultTables.immobilisation, resultTables.rootDepth,
                              resultTables.innerSteps})
        if (t) t->finishRows();
    resultTables = ResultTables{};
}

void unsatzonmodellklasse::addSubStepStatistics(const ColumnStepGrids& g) {
    if (!runoff.isSetUp()) return;
    const double S = std::max(1, subStepCount);
    const auto table = [&](int kind) -> zonalstatistic* {
        const int at = tableOf(kind);
        return at >= 0 ? tables[static_cast<std::size_t>(at)].get() : nullptr;
    };
    zonalstatistic* const sb1 = table(kindRootZoneMoisture);
    zonalstatistic* const sb2 = table(kindProfileMoisture);
    zonalstatistic* const immo = table(kindImmobilisation);
    zonalstatistic* const root = table(kindRootDepth);
    zonalstatistic* const infex = table(kindInfiltrationExcess);
    zonalstatistic* const gwn = table(kindRecharge);
    zonalstatistic* const macro = table(kindMacropores);
    zonalstatistic* const steps = table(kindSubSteps);
    zonalstatistic* const infiltration = table(kindInfiltration);
    zonalstatistic* const gwstand = table(kindGroundwaterLevel);
    zonalstatistic* const qb = table(kindBaseflow);
    zonalstatistic* const pond = table(kindPonding);
    zonalstatistic* const drain = table(kindDrainage);
    zonalstatistic* const thaw = table(kindThawDepth);
    double** const thawDepth = thaw ? gridOrNull("ThawDepthTMod") : nullptr;
    const bool zoneOne = !flowTimes || surfaceRoutingActive;
    // States (water contents, root depth, groundwater level, pond, thaw
    // depth) enter their tables once, at the end of the step's last
    // sub-step: a row holds the state the step ends with, so that its change
    // from row to row is what the step's fluxes moved.
    const bool endOfStep = subStepsInStep + 1 >= static_cast<int>(S);
    const auto zoneAt = [&](int r, int c) { return zoneOf(r, c); };
    const auto rangeOf = [&](int r) {
        return rowColumnRange ? (*rowColumnRange)[static_cast<std::size_t>(r)] : ColumnRange{1, ncols};
    };
    // The flow-time zones, the tracers and the baseflow table (whose zone
    // sums the runoff of the step takes): every sum adds its subbasin's cells
    // in grid order, the subbasins and their parts side by side.
    double** const qbGrid = groundwaterActive != 0 && g.riverExfiltration ? g.riverExfiltration : baseflow;
    if (!runoffCells.isBuilt())
        runoffCells.build(firstRow, lastRow, ncols, runoff.subbasinCount(), [&](int r, int c) {
            const ColumnRange range = rangeOf(r);
            return c >= range.first && c <= range.last ? zoneAt(r, c) : 0;
        });
    const bool parallelRunoff = parallelPays(cellCount(firstRow, lastRow, ncols), runoffPartCount);
    forEachSubbasinPart(runoffCells, runoffPartCount, parallelRunoff, [&](int z, int partNumber) {
        const auto part = static_cast<RunoffPart>(partNumber);
        const auto zs = static_cast<std::size_t>(z);
        const int maxzeit = runoff.state.maxzeit[zs];
        // The baseflow table's zone z gets its cells from this pair alone.
        zonalstatistic::ZoneAdder baseflowZone(part == zoneSumsPart ? qb : nullptr, z);
        runoffCells.forEachCell(z, [&](int r, int c) {
            const double gs = glacierShareAt(r, c);
            const double w = 1.0 - gs;
            const int f = zoneOne ? 1 : std::clamp(static_cast<int>(flowTimes[r][c]), 1, std::max(1, maxzeit));
            const double R = relCellArea ? relCellArea[r][c] : 1.0;
            FlowTimeZone& qd = runoff.state.QD[0][zs][static_cast<std::size_t>(f)];
            FlowTimeZone& qi = runoff.state.QI[0][zs][static_cast<std::size_t>(f)];
            if (gs < 1.0) {
                if (part == directRunoffPart) {
                    qd.sx += R * g.directflow[r][c] * w * S;
                    qd.n += w;
                    qd.RelCellSum += w * R;
                } else if (part == interflowPart) {
                    qi.sx += R * g.interflow[r][c] * w * S;
                    qi.n += w;
                    qi.RelCellSum += w * R;
                } else if (qb) {
                    baseflowZone.add(r, c, S * qbGrid[r][c], w);
                }
                addTracerStatistics(g, part, r, c, zs, static_cast<std::size_t>(f), w, R);
            }
            if (gs > 0.0) {
                if (part == zoneSumsPart) baseflowZone.add(r, c, 0.0, gs);
                if (part == directRunoffPart) {
                    qd.n += gs;
                    qd.RelCellSum += gs * R;
                } else if (part == interflowPart) {
                    qi.n += gs;
                    qi.RelCellSum += gs * R;
                }
            }
        });
        baseflowZone.putBack();
    });
    // The zone tables, each over the rows in parallel (row sums merged in row
    // order, the same for every thread count).  A state enters only at the
    // end of the step.  The free part of a cell adds value(r, c, gs) with
    // its weight 1 - gs (1 with unitWeight) when the value exists; its
    // glacierised part adds 0 with the weight gs unless noGlacierPart.
    const bool parallel = parallelPays(cellCount(firstRow, lastRow, ncols), 2);
    const auto addTable = [&](zonalstatistic* t, bool state, bool valueExists, auto value, bool unitWeight = false,
                              bool noGlacierPart = false) {
        if (!t || !t->isOn() || (state && !endOfStep)) return;
        t->addRows(firstRow, lastRow, parallel, [&](int r, auto&& addCell) {
            const ColumnRange range = rangeOf(r);
            for (int c = range.first; c <= range.last; ++c) {
                const int z = zoneAt(r, c);
                if (z == 0) continue;
                const double gs = glacierShareAt(r, c);
                if (gs < 1.0 && valueExists) addCell(c, z, value(r, c, gs), unitWeight ? 1.0 : 1.0 - gs);
                if (gs > 0.0 && !noGlacierPart) addCell(c, z, 0.0, gs);
            }
        });
    };
    const auto gridValue = [](double** grid, double factor) {
        return [grid, factor](int r, int c, double) { return factor * grid[r][c]; };
    };
    const auto stateValue = [](double** grid) { return [grid](int r, int c, double) { return grid[r][c]; }; };
    addTable(sb1, true, true, stateValue(g.rootZoneMoisture));
    // Without their grids the column loop fed the tables of the profile's
    // water, the immobilisation, the root depth and the inner steps.
    if (g.profileMoisture) {
        addTable(sb2, true, true, stateValue(g.profileMoisture));
        addTable(immo, false, true, [&](int r, int c, double gs) {
            return immobilisedWater(r, c, gs, g.profileMoisture[r][c]);
        });
    }
    if (g.rootDepthOutput) addTable(root, true, true, stateValue(g.rootDepthOutput));
    addTable(infex, false, true, gridValue(g.infiltrationExcess, S));
    addTable(gwn, false, true, gridValue(g.recharge, S));
    addTable(macro, false, true, gridValue(g.macropores, S));
    if (g.subStepCount) addTable(steps, false, true, stateValue(g.subStepCount));
    addTable(infiltration, false, true, gridValue(g.totalInfiltration, S));
    addTable(gwstand, true, true, stateValue(groundwaterDistance));
    addTable(pond, true, ponding != nullptr, stateValue(ponding));
    addTable(drain, false, g.drainageFlow != nullptr, gridValue(g.drainageFlow, S));
    addTable(thaw, true, thawDepth != nullptr, stateValue(thawDepth), true, true);
    addTable(riverTables[0].get(), false, g.riverInfiltration != nullptr, gridValue(g.riverInfiltration, S));
    addTable(riverTables[1].get(), false, g.riverExfiltration != nullptr, gridValue(g.riverExfiltration, S));
}

bool unsatzonmodellklasse::controlPointHere() const {
    const int r = config.controlRow;
    return r >= 1 && r >= firstRow && r <= lastRow && config.controlColumn >= 1 && config.controlColumn <= ncols &&
           inOwnRegion(r, config.controlColumn);
}

unsatzonmodellklasse::PointBuffer& unsatzonmodellklasse::pointBuffer(int file, int values) {
    PointBuffer& b = pointBuffers[static_cast<std::size_t>(file)];
    if (b.records.empty()) {
        b.capacity = controlPointBufferRecords(values);
        b.records.resize(static_cast<std::size_t>(b.capacity) + 1);
    }
    return b;
}

void unsatzonmodellklasse::appendPointRecord(int file, const ColumnStepDate& date, std::vector<double> values) {
    PointBuffer& b = pointBuffer(file, static_cast<int>(values.size()));
    if (b.count >= b.capacity) return;  // written in the control-point stage
    DatedRow& row = b.records[static_cast<std::size_t>(++b.count)];
    row.year = date.year;
    row.month = date.month;
    row.day = date.day;
    row.hour = date.hour;
    row.minute = date.minute;
    row.values = std::move(values);
}

void unsatzonmodellklasse::recordColumnStep(const ColumnWork& work, bool computed, int r, int c,
                                            const ColumnStepDate& date) {
    const int n = layerCount;
    const double dt = computed ? work.lastStepMs : 0.0;
    // Without the stack of the bottom fluxes the control cell keeps its own.
    if (computed && !controlBottomFluxes.empty())
        for (int k = 1; k <= n; ++k) controlBottomFluxes[static_cast<std::size_t>(k)] = work.arrays.K[k];
    std::vector<double> etr(static_cast<std::size_t>(n) + 1, 0.0);
    std::vector<double> lateral(static_cast<std::size_t>(n) + 1, 0.0);
    for (int k = 0; k <= n; ++k) {
        etr[static_cast<std::size_t>(k)] = dt * work.E[k];
        if (k >= 1) lateral[static_cast<std::size_t>(k)] = dt * work.arrays.lat[k];
    }
    const auto value = [&](const std::string& gridName) {
        double** grid = gridOrNull(gridName);
        return grid ? grid[r][c] : nodata_value;
    };
    const int count = 18 + 6 * vegetationLayers;
    std::vector<double> other(static_cast<std::size_t>(count) + 1, 0.0);
    std::size_t i = 1;
    for (const char* gridName : {"directflow", "interflow"}) other[i++] = value(gridName);
    // With the groundwater model the column's exchange with the aquifer (its
    // storage release over the sub-step), else the baseflow of the sub-step.
    double** release = groundwaterActive != 0 ? gridOrNull(groundwaterReleaseGridName) : nullptr;
    other[i++] = release ? release[r][c] * timeStep * 60000.0 / std::max(1, subStepCount) : value("baseflow");
    other[i++] = computed ? -dt * work.arrays.K[0] : 0.0;
    // A flux of the column that is not kept as a grid: what its grid would
    // hold after this sub-step (0 in a glaciated cell, nodata outside).
    const auto columnFlux = [&](const char* gridName, double amount) {
        if (double** grid = gridOrNull(gridName)) return grid[r][c];
        return computed ? amount : subbasinGrid[r][c] != nodata_value ? 0.0 : nodata_value;
    };
    for (const char* gridName : {"river_infiltration", "river_exfiltration", "groundwater_recharge"})
        other[i++] = value(gridName);
    other[i++] = columnFlux("Capillar_Uprise", work.capillaryUprise);
    other[i++] = columnFlux("Percolation", work.percolation);
    for (const char* gridName : {"macropore_infiltration", "drainage_flow", "ponding_storage", "infiltration_excess",
                                 "groundwater_distance", "groundwater_level"})
        other[i++] = value(gridName);
    // The root depth as its grid holds it: the last computed sub-step's.
    if (computed) controlRootDepth = work.rootDepth;
    if (double** grid = gridOrNull("ROOTgrid"))
        other[i++] = grid[r][c];
    else
        other[i++] = subbasinGrid[r][c] != nodata_value ? controlRootDepth : nodata_value;
    for (const char* gridName : {"albedo", "SurfaceEvaporationResistance"}) other[i++] = value(gridName);
    for (int v = 1; v <= vegetationLayers; ++v)
        for (const char* base : {"leaf_area_index", "vegetation_coverage_degree", "SurfaceCanopyResistance",
                                 "SurfaceIntercepResistance", "root_depth", "RoughnessLength"})
            other[i++] = value(base + std::to_string(v));
    appendPointRecord(pointEvapotranspiration, date, std::move(etr));
    appendPointRecord(pointInterflow, date, std::move(lateral));
    appendPointRecord(pointOtherData, date, std::move(other));
}

void unsatzonmodellklasse::recordControlPoint(const ColumnStepDate& date) {
    if (!controlPointHere()) return;
    const int r = config.controlRow;
    const int c = config.controlColumn;
    const int n = layerCount;
    double*** qDown = stackOrNull("q_down");
    const auto levels = [&](double*** stack) {
        std::vector<double> values(static_cast<std::size_t>(n) + 1, 0.0);
        for (int k = 1; k <= n; ++k) values[static_cast<std::size_t>(k)] = stack ? stack[r][c][k] : nodata_value;
        return values;
    };
    if (!qDown && !controlBottomFluxes.empty())
        appendPointRecord(pointBottomFlux, date, controlBottomFluxes);
    else
        appendPointRecord(pointBottomFlux, date, levels(qDown));
    appendPointRecord(pointTheta, date, levels(theta));
    appendPointRecord(pointHydraulicHead, date, levels(hydraulicHeads));
    recordTemperaturePoint(date);
    const int others = 18 + 6 * vegetationLayers;
    for (const auto& [file, last] : {std::pair{pointBottomFlux, n}, std::pair{pointTheta, n},
                                     std::pair{pointHydraulicHead, n}, std::pair{pointOtherData, others},
                                     std::pair{pointEvapotranspiration, n}, std::pair{pointInterflow, n}}) {
        PointBuffer& b = pointBuffers[static_cast<std::size_t>(file)];
        const int firstValue = file == pointEvapotranspiration ? 0 : 1;
        if (b.count > 0 && b.count >= b.capacity)
            writePointOutput(config.controlPointFiles[static_cast<std::size_t>(file)], b.count, b.records, firstValue,
                             last);
    }
    // Per tracer the concentration of every layer (a mass per area divided
    // by the layer's water; 1e9 for a dry layer).
    const SoilTypeEntry& soil = soilTable[static_cast<int>(soilPositions(r, c))];
    for (std::size_t t = 1; t < soilTracers.size(); ++t) {
        SoilTracer& tracer = soilTracers[t];
        if (tracer.pointFile.empty()) continue;
        const bool evaporating = tracerTable && tracerTable[t].evaporating == 1;
        DatedRow row{date.year, date.month, date.day, date.hour, date.minute,
                     std::vector<double>(static_cast<std::size_t>(n) + 1, 0.0)};
        for (int k = 1; k <= n; ++k) {
            const double stored = tracer.stack[r][c][k];
            const double water = theta[r][c][k];
            const auto u = static_cast<std::size_t>(std::min(k, soil.getLayerCount()));
            row.values[static_cast<std::size_t>(k)] =
                evaporating ? stored : water > 1e-5 ? stored / (soil.getLayerThickness()[u] * 1000.0 * water) : 1e9;
        }
        if (tracer.pointRecords.empty()) tracer.pointRecords.emplace_back();
        tracer.pointRecords.push_back(std::move(row));
        int count = static_cast<int>(tracer.pointRecords.size()) - 1;
        if (count >= tracer.pointCapacity) {
            writePointOutput(tracer.pointFile, count, tracer.pointRecords, 1, n);
            tracer.pointRecords.resize(1);
        }
    }
}

void unsatzonmodellklasse::addTracerStatistics(const ColumnStepGrids& g, RunoffPart part, int r, int c,
                                               std::size_t z, std::size_t f, double w, double R) {
    const int n = layerCount;
    for (std::size_t t = 1; t < g.tracers.size() && t < runoff.state.QD.size(); ++t) {
        const ColumnTracer& tracer = g.tracers[t];
        const bool evaporating = tracer.settings.evaporating;
        // Direct runoff and interflow: loads, or concentrations times the
        // water, over the water of the same sub-step, so the records hold
        // concentrations whatever the sub-step count.
        if (part == directRunoffPart || part == interflowPart) {
            const bool direct = part == directRunoffPart;
            const double flow = direct ? g.directflow[r][c] : g.interflow[r][c];
            const double concentration = direct ? tracer.directRunoff[r][c] : tracer.interflow[r][c];
            FlowTimeZone& zone = (direct ? runoff.state.QD : runoff.state.QI)[t][z][f];
            zone.sx += (evaporating ? flow * R * concentration : concentration * R) * w;
            zone.n += w * flow;
            zone.RelCellSum += flow * R * w;
            continue;
        }
        // The baseflow's tracer: the concentration of the groundwater-level
        // layer of the column (a stored mass over the layer's water),
        // weighted with the baseflow.
        const double q = groundwaterActive != 0 && g.riverExfiltration ? g.riverExfiltration[r][c] : baseflow[r][c];
        if (!(q > 0.0)) continue;
        const int level = std::clamp(static_cast<int>(groundwaterLevel[r][c]), 1, n);
        double cg = tracer.stack[r][c][level];
        if (!evaporating) {
            const SoilTypeEntry& soil = soilTable[static_cast<int>(soilPositions(r, c))];
            const auto u = static_cast<std::size_t>(std::min(level, soil.getLayerCount()));
            const double water = theta[r][c][level] * soil.getLayerThickness()[u] * 1000.0;
            cg = water > 0.0 ? cg / water : 0.0;
        }
        ZoneRecord& zone = tracerStorage[t].zoneSums[z];
        zone[ZoneRecord::valueSum] += cg * R * q * w;
        zone[ZoneRecord::weightCount] += w * q;
        zone[ZoneRecord::weightSum] += w * R * q;
    }
}
