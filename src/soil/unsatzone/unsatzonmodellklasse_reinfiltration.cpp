// The river-link pseudo-row.  With a surface water interaction parameter of
// 2 or more the river-link cells exchange water with their rivers in the
// order of the links: before the column step of a sub-step their state is
// copied into row 0 of every grid and stack of the cell state (one element
// per cell, in the order of the links and their cells), the row loop
// computes row 0 on one thread, column after column, and skips the cells in
// their own rows, and afterwards the state goes back into the real rows.
// The copy runs through a send buffer per destination process and a
// receive buffer per source process; the model runs as process 0 of 1, so
// the exchange between them is a copy within the process.
//
// Row 0 of a grid or stack made here is freed with the grid or stack by
// the grid allocator (it frees row 0 of every grid and stack whose rows
// start at 1), which is why it is allocated with calloc.

#include <algorithm>
#include <cstdlib>
#include <string>

#include "shell/log/logger.h"
#include "soil/unsatzone/unsatzonmodellklasse.h"

std::vector<double**> unsatzonmodellklasse::cellStateGrids() {
    std::vector<double**> grids;
    const auto named = [&](const std::string& gridName) { grids.push_back(gridOrNull(gridName)); };
    for (const char* gridName :
         {"albedo", "clay_depth", "baseflow", "drainage_distance", "drainage_level", "EnergyBalance", "ETR2ETP",
          "potential_evaporation", "real_evaporation", "FreezingDegreeDays", "frozenSoilInGroundwater", "flow_times",
          "gw_kolmation_1", "gw_1_colmation_frozen", "gw_1_colmation_unfrozen", "river_exfiltration",
          "river_infiltration", "groundwater_level", "groundwater_recharge", "groundwater_distance",
          "Theta_in_GWLEVEL", "HydrologicResponseUnits", "MasterHydrologicResponseUnits"})
        named(gridName);
    grids.push_back(glacierShare);
    for (const char* gridName :
         {"GlacierizedCellsOld", "infiltration_excess", "total_infiltration", "irrigation_amounts",
          "irrigation_codes", "kolmation", "lake_codes", "macropore_infiltration", "max_ponding_storage",
          "Max_Pumping", "MPIRegions"})
        named(gridName);
    grids.push_back(waterInput);
    for (const char* gridName : {"Percolation", "ponding_storage", "rain_fraction", "drainage_flow"}) named(gridName);
    grids.push_back(siltingUpInput);
    for (const char* gridName :
         {"directflow", "interflow", "HeatFlux_Lower_Boundary_Condition", "melt_from_snowcover", "river_depth",
          "river_links", "river_width", "SBLOW_grid", "SurfaceEvaporationResistance", "RelCellArea",
          "gw_storage_coeff_1", "infiltration_saturation", "SBHIGH_grid", "SB_1_grid", "SB_2_grid",
          "snowstorage_liquid", "slope_angle"})
        named(gridName);
    grids.push_back(snowSolid);
    named("soil_types");
    // The layered snow's link to "snowstorage_solid" (the same grid again;
    // none without layered snow).
    if (snowGrids.storageSolid) grids.push_back(snowGrids.storageSolid);
    for (const char* gridName :
         {"snow_storage_total", "number_of_substeps", "surftemp", "temperature", "tangens_beta", "DailyTemperature",
          "thawingDegreeDays", "ThawDepthTMod", "MeanThetaInRootZone", "T_Lower_Boundary_Condition",
          "AnnualTemperature", "Capillar_Uprise"})
        named(gridName);
    grids.push_back(elevation);  // the elevation model (registry entry 2)
    for (const char* gridName : {"aquifer_thickness_1", "q_down", "q_downext", "upperIndexSnow"}) named(gridName);
    grids.push_back(subbasinGrid);
    // The vegetation layers.
    named("pot_transpiration0");
    named("real_transpiration0");
    for (int v = 1; v <= vegetationLayers; ++v) {
        const std::string number = std::to_string(v);
        for (const char* gridName :
             {"landuse", "pot_transpiration", "real_transpiration", "vegetation_coverage_degree", "root_depth",
              "leaf_area_index", "SurfaceCanopyResistance", "SurfaceIntercepResistance", "RoughnessLength"})
            named(gridName + number);
    }
    // Further grids the column step reads or writes ("ROOTgrid", the
    // permafrost thaw depth, the irrigation model's groundwater shares),
    // after the record, each once.
    const ColumnStepGrids g = columnStepGrids();
    // (The standard input grids it reads through readers are named above.)
    std::vector<const double* const*> used{g.zone, g.tangensBeta, g.waterInput, g.potentialEvaporation,
                                           g.realEvaporation, g.siltingUp, g.snowSolid, g.maxPonding, g.clayDepth,
                                           g.drainageDistance, g.drainageLevel, g.lakeCodes, g.permafrostThawDepth,
                                           g.sbHigh, g.etr2etp, g.storageCoefficient, g.groundwaterDistance,
                                           g.groundwaterLevel, g.thetaInGroundwater, g.ponding, g.baseflow, g.baseflowRate,
                                           g.directflow, g.interflow, g.recharge, g.percolation, g.capillaryUprise,
                                           g.infiltrationExcess, g.totalInfiltration, g.macropores, g.drainageFlow,
                                           g.riverInfiltration, g.riverExfiltration, g.irrigationAmounts,
                                           g.subStepCount, g.rootZoneMoisture, g.meanRootZoneSuction,
                                           g.profileMoisture, g.rootDepthOutput, g.groundwaterIrrigation,
                                           g.groundwaterIrrigationMissing};
    for (const auto* grid : g.potentialTranspiration) used.push_back(grid);
    for (double** grid : g.realTranspiration) used.push_back(grid);
    for (const auto* grid : g.rootDepth) used.push_back(grid);
    for (const auto* grid : g.vegetationCover) used.push_back(grid);
    // The snow layers' grids (null without layered snow).
    const ColumnSnowGrids& snow = g.snow;
    used.insert(used.end(), {snow.upperIndex, snow.rainFraction, snow.storageSolid, snow.storageLiquid,
                             snow.storageTotal, snow.meltFromSnowcover, snow.waterInput, snow.energyBalance,
                             snow.surfaceTemperature});
    grids.erase(std::remove(grids.begin(), grids.end(), nullptr), grids.end());
    for (const double* const* grid : used) {
        // The column step's grids are the registry's, read-only in its view.
        auto* writable = const_cast<double**>(grid);
        if (writable && std::find(grids.begin(), grids.end(), writable) == grids.end()) grids.push_back(writable);
    }
    return grids;
}

std::vector<std::pair<double***, int>> unsatzonmodellklasse::cellStateStacks() {
    std::vector<std::pair<double***, int>> stacks;
    for (const char* stackName :
         {"theta", "hydraulic_heads", "geodetic_heads", "q_down", "Soil_Temperature_Stack", "Soil_SE_Stack"})
        if (double*** stack = stackOrNull(stackName)) stacks.emplace_back(stack, layerCount + 1);
    // The layered snow's stacks, levels 0..m each (none without layered snow).
    const int snowLevels = getSnowLayerCount() + 1;
    for (LayeredSnowFile which : {snowFileTheta, snowFileHydraulicHeads, snowFileGeodeticHeights, snowFileFlux,
                                  snowFileTemperature, snowFileSolid, snowFileDensity, snowFileThickness,
                                  snowFileLiquid})
        if (double*** stack = snowGrids.stacks[which]) stacks.emplace_back(stack, snowLevels);
    return stacks;
}

int unsatzonmodellklasse::allocateGridElementsInRow0(double** grid, int count) {
    if (!grid) return 0;
    // A grid listed twice keeps the row 0 it got first.
    if (!grid[0]) {
        grid[0] = static_cast<double*>(std::calloc(static_cast<std::size_t>(count), sizeof(double)));
        if (!grid[0]) memoryError(81);
    }
    return 1;
}

int unsatzonmodellklasse::allocateStackElementsInRow0(double*** stack, int count, int levels) {
    if (!stack) return 0;
    if (!stack[0]) {
        auto** elements = static_cast<double**>(std::calloc(static_cast<std::size_t>(count), sizeof(double*)));
        if (!elements) {
            if (logger) *logger << "FATAL: memory allocation error (2) in allocateStackElementsInRow0()" << "[end-entry]";
            throw 1;
        }
        const auto stride = static_cast<std::size_t>(levels) + 1;
        auto* block = static_cast<double*>(std::calloc(static_cast<std::size_t>(count) * stride, sizeof(double)));
        if (!block) {
            std::free(elements);
            if (logger) *logger << "FATAL: memory allocation error (3) in allocateStackElementsInRow0()" << "[end-entry]";
            throw 1;
        }
        for (int j = 0; j < count; ++j) elements[j] = block + static_cast<std::size_t>(j) * stride;
        stack[0] = elements;
    }
    return levels;
}

int unsatzonmodellklasse::prepareMPIReinfiltration() {
    if (active == 0 || config.surfaceWaterInteraction < 2) return 0;
    const std::vector<CellList> none;
    const std::vector<CellList>& receive = processRegions ? processRegions->receiveList : none;
    const std::vector<CellList>& send = processRegions ? processRegions->sendList : none;
    int L = 0;
    for (const CellList& list : receive) L += static_cast<int>(list.size());
    pseudoRowLength = L;
    int S = 0;
    if (L > 0) {
        for (double** grid : cellStateGrids()) {
            const int made = allocateGridElementsInRow0(grid, L);
            S += made;
            if (made != 0) row0Grids.push_back(grid);
        }
        for (const auto& [stack, levels] : cellStateStacks()) {
            const int made = allocateStackElementsInRow0(stack, L, levels);
            S += made;
            if (made != 0) row0Stacks.emplace_back(stack, levels);
        }
        if (tracerCount > 0) {
            if (logger) *logger << "FATAL: prepareMPIReinfiltration() doesn't allow tracers yet" << "[end-entry]";
            throw 1150;
        }
        receiveBuffers.clear();
        for (const CellList& list : receive)
            receiveBuffers.emplace_back(list.size() * static_cast<std::size_t>(S), 0.0);
        fillPositions.assign(receive.size(), 0);
        pseudoRowCells.clear();
        for (const RiverLink& link : processRegions->links)
            if (link.process == processRank)
                for (const RiverCell& cell : link.getCells()) pseudoRowCells.push_back({cell.row, cell.column});
        pseudoRowCells.resize(static_cast<std::size_t>(L));
        savedGridRows.assign(row0Grids.size() + 1, nullptr);
        savedStackRows.assign(row0Stacks.size() + 1, nullptr);
    }
    cellStateLength = S;
    sendBuffers.clear();
    for (const CellList& list : send) sendBuffers.emplace_back(list.size() * static_cast<std::size_t>(S), 0.0);
    copyRiverLinkCellsToRow0();
    return S;
}

int unsatzonmodellklasse::packCellState(int row, int column, std::vector<double>& buffer, int position) {
    auto at = static_cast<std::size_t>(position);
    for (double** grid : row0Grids) buffer[at++] = grid[row][column];
    for (const auto& [stack, levels] : row0Stacks)
        for (int k = 0; k < levels; ++k) buffer[at++] = stack[row][column][k];
    return static_cast<int>(at);
}

int unsatzonmodellklasse::unpackCellState(int row, int column, const std::vector<double>& buffer, int position) {
    auto at = static_cast<std::size_t>(position);
    for (double** grid : row0Grids) grid[row][column] = buffer[at++];
    for (const auto& [stack, levels] : row0Stacks)
        for (int k = 0; k < levels; ++k) stack[row][column][k] = buffer[at++];
    return static_cast<int>(at);
}

int unsatzonmodellklasse::packCellList(const CellList& cells, std::vector<double>& buffer, int position) {
    for (const CellPosition& cell : cells) position = packCellState(cell.row, cell.column, buffer, position);
    return position;
}

namespace {

// The process whose buffer holds the state of a river-link cell.
std::size_t sourceOf(const RiverCell& cell, std::size_t processes) {
    return cell.region >= 0 && static_cast<std::size_t>(cell.region) < processes ? static_cast<std::size_t>(cell.region)
                                                                                 : 0;
}

}  // namespace

void unsatzonmodellklasse::copyRiverLinkCellsToRow0() {
    if (row0Grids.empty() || !processRegions) return;
    const std::vector<CellList>& send = processRegions->sendList;
    for (std::size_t k = 0; k < send.size(); ++k) packCellList(send[k], sendBuffers[k], 0);
    // The exchange between the processes: with one process a copy.
    if (!sendBuffers.empty() && !receiveBuffers.empty())
        std::copy_n(sendBuffers[0].begin(), std::min(sendBuffers[0].size(), receiveBuffers[0].size()),
                    receiveBuffers[0].begin());
    std::fill(fillPositions.begin(), fillPositions.end(), 0);
    int j = 0;
    for (const RiverLink& link : processRegions->links) {
        if (link.process != processRank) continue;
        for (const RiverCell& cell : link.getCells()) {
            const std::size_t p = sourceOf(cell, receiveBuffers.size());
            fillPositions[p] = unpackCellState(0, j, receiveBuffers[p], fillPositions[p]);
            ++j;
        }
    }
    swapInRow0();
}

void unsatzonmodellklasse::copyRow0ToRiverLinkCells() {
    if (!row0Grids.empty() && processRegions) {
        std::fill(fillPositions.begin(), fillPositions.end(), 0);
        int j = 0;
        for (const RiverLink& link : processRegions->links) {
            if (link.process != processRank) continue;
            for (const RiverCell& cell : link.getCells()) {
                const std::size_t p = sourceOf(cell, receiveBuffers.size());
                fillPositions[p] = packCellState(0, j, receiveBuffers[p], fillPositions[p]);
                ++j;
            }
        }
        if (!sendBuffers.empty() && !receiveBuffers.empty())
            std::copy_n(receiveBuffers[0].begin(), std::min(sendBuffers[0].size(), receiveBuffers[0].size()),
                        sendBuffers[0].begin());
        const std::vector<CellList>& send = processRegions->sendList;
        for (std::size_t k = 0; k < send.size(); ++k) {
            int position = 0;
            for (const CellPosition& cell : send[k])
                position = unpackCellState(cell.row, cell.column, sendBuffers[k], position);
        }
        restoreSwappedRows();
    }
    accumulateExchange();
}

void unsatzonmodellklasse::swapInRow0() {
    // The row above the first own row becomes row 0; with one process that
    // is row 0 itself.
    const int above = firstRow - 1;
    for (std::size_t i = 0; i < row0Grids.size(); ++i) {
        savedGridRows[i] = row0Grids[i][above];
        row0Grids[i][above] = row0Grids[i][0];
    }
    for (std::size_t i = 0; i < row0Stacks.size(); ++i) {
        savedStackRows[i] = row0Stacks[i].first[above];
        row0Stacks[i].first[above] = row0Stacks[i].first[0];
    }
}

void unsatzonmodellklasse::restoreSwappedRows() {
    const int above = firstRow - 1;
    for (std::size_t i = 0; i < row0Grids.size(); ++i) row0Grids[i][above] = savedGridRows[i];
    for (std::size_t i = 0; i < row0Stacks.size(); ++i) row0Stacks[i].first[above] = savedStackRows[i];
}

void unsatzonmodellklasse::startReinfiltrationStep() {}

void unsatzonmodellklasse::accumulateExchange() {
    const double S = std::max(1, subStepCount);
    for (RiverLinkRecord& record : riverLinks) {
        record.exchangeSum += record.exchange / S;
        record.exchange = 0.0;
    }
}
