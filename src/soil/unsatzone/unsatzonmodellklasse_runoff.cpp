// The runoff of the subbasins of the unsaturated zone: flow-time zones, the
// arrays handed to the other modules, the step start and end of the runoff
// concentration and the stored state.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "config/grid_readers.h"
#include "framework/value_range.h"
#include "framework/write_codes.h"
#include "shell/log/logger.h"
#include "soil/column/unsat_initial_state.h"
#include "soil/unsatzone/unsat_outputs.h"
#include "soil/runoff/storage_content.h"
#include "soil/unsatzone/unsatzonmodellklasse.h"

namespace {

// Positions of the statistics tables in soilStatisticsTables().
enum : int {
    // The values below 100 are looked up in tableListPositions by tableAt and zonesAt, so they
    // have to match the order of that list. The ones from 100 on lie outside it, and tablesInOrder
    // handles them in branches of their own before it asks tableAt.
    tableGroundwaterLevel = 0,
    tableRecharge = 1,
    tableRootZoneMoisture = 2,
    tableProfileMoisture = 3,
    tableRootDepth = 4,
    tableInfiltrationExcess = 5,
    tableDirectRunoff = 6,
    tableInterflow = 7,
    tableBaseflow = 8,
    tableTotalRunoff = 9,
    tableMacropores = 10,
    tableInfiltration = 11,
    tableSubSteps = 12,
    tableThawDepth = 13,
    tableDrainage = 14,
    tablePonding = 15,
    tableImmobilisation = 16,
    // Not in that list: the river exchange tables and the tracer tables.
    tableRiverInfiltration = 100,
    tableRiverExfiltration = 101,
    tableTracers = 102,
};

// The step start resets the tables in this order, ...
const std::vector<int> resetOrder = {
    tableGroundwaterLevel, tableRecharge,          tableMacropores,        tableSubSteps,
    tableInfiltration,     tableRootZoneMoisture,  tableProfileMoisture,   tableImmobilisation,
    tableRootDepth,        tableInfiltrationExcess, tableDirectRunoff,     tableInterflow,
    tableBaseflow,         tableRiverInfiltration, tableRiverExfiltration, tableTotalRunoff,
    tableDrainage,         tablePonding,           tableTracers,           tableThawDepth};
// ... the step end finishes them in this one (the tracer tables after the
// tracer rows of the total runoff) ...
const std::vector<int> finishOrder = {
    tableGroundwaterLevel, tableRecharge,          tableInfiltration,      tableMacropores,
    tableSubSteps,         tableRootZoneMoisture,  tableProfileMoisture,   tableImmobilisation,
    tableRootDepth,        tableInfiltrationExcess, tableDirectRunoff,     tableInterflow,
    tableBaseflow,         tableRiverInfiltration, tableRiverExfiltration, tableTotalRunoff,
    tableDrainage,         tablePonding,           tableThawDepth};
// ... and a flush writes them out in this one.
const std::vector<int> flushOrder = {
    tableDirectRunoff,     tableInterflow,     tableBaseflow,        tableRiverInfiltration,
    tableRiverExfiltration, tableTotalRunoff,  tableRootZoneMoisture, tableProfileMoisture,
    tableImmobilisation,   tableRootDepth,     tableGroundwaterLevel, tableRecharge,
    tableInfiltration,     tableMacropores,    tableSubSteps,        tableInfiltrationExcess,
    tablePonding,          tableDrainage,      tableThawDepth,       tableTracers};

}  // namespace

// Collects one record for each valid cell of a ranked subbasin, lets buildFlowTimeZones sort them
// into zones and hands the result to the runoff. On the way the flow-time grid is overwritten with
// zone numbers, so this must run on a grid that still holds travel times: a second pass would read
// zone numbers as seconds.
void unsatzonmodellklasse::computeFlowTimeZones(int tracerCount) {
    const int count = subbasinRanking.zoneCount;
    const std::string logFile = "modell_" + std::to_string(processRank) + ".log";
    if (logger)
        *logger << "looking for longest flow travel time"
                << "[end-entry]";
    // Without a flow-time grid the runoff still has to be set up, since beginStep and finishStep
    // ask it whether it is. It then gets the layout of a single zone, and there is no grid to
    // rewrite.
    if (!flowTimes) {
        runoff.setUp(singleFlowTimeZone(count, tracerCount), tracerCount);
        if (processRank == 0) appendFlowTimeDistribution(logger, logFile, false, "");
        return;
    }
    const ColumnStateInput in = columnInput();
    std::vector<FlowTimeCell> cells;
    // Runs parallel to cells: places[k] is the row and column of cells[k]. The zone numbers are
    // written back through it further down, so both lists must grow together.
    std::vector<std::pair<int, int>> places;
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (!isValidCell(in, r, c)) continue;
            // Codes are stored as doubles and rounded to the nearest whole number, so 3.9999 and
            // 4.0001 both give 4. A code beyond the table or with an index of 0 or less belongs to
            // no ranked subbasin, and its cell is left out.
            const auto code = static_cast<std::size_t>(std::floor(subbasinGrid[r][c] + 0.5));
            if (code >= subbasinRanking.codeToIndex.size() || subbasinRanking.codeToIndex[code] <= 0) continue;
            const double t = flowTimes[r][c];
            // A cell with nodata as its travel time is not dropped but passed on marked as
            // unknown, so its area still counts for its subbasin. Without relative cell areas each
            // cell weighs 1.
            cells.push_back(
                {subbasinRanking.codeToIndex[code], t, t != nodata_value, relCellArea ? relCellArea[r][c] : 1.0});
            places.emplace_back(r, c);
        }
    // Counted from 1 like the ranked zones; element 0 stays 0 as a filler.
    std::vector<double> codes(static_cast<std::size_t>(count) + 1, 0.0);
    for (int j = 1; j <= count; ++j)
        codes[static_cast<std::size_t>(j)] = subbasinRanking.zones[static_cast<std::size_t>(j)][ZoneRecord::code];
    const int index = findGrid("flow_times", false);
    const std::string fileName = index > 0 ? (*gridRegistry)[index].fileName : std::string("flow_times");
    std::string lines;
    FlowTimeZoneLayout layout = buildFlowTimeZones(cells, codes, tracerCount, timeStep, fileName, logger, lines);
    // Every sub-step adds the weights of its cells to the records it fills,
    // so a record leaves the outlet zone carrying its cells' weights times the
    // sub-step count.  The weights the records start with count alike: else
    // the first outflows would spread their runoff over too small a weight
    // and make water.
    const double subSteps = std::max(1, subStepCount);
    // With 4 sub-steps a starting weight of 2.5 becomes 10; a sub-step count of 0 is taken as 1,
    // so the weights cannot be wiped out. Only element 0 of each array is scaled, and this must
    // happen before the layout is moved into the runoff.
    for (FlowTimeZoneArray* zones : {&layout.QD, &layout.QI})
        for (ZoneRecords& subbasin : (*zones)[0])
            for (FlowTimeZone& record : subbasin) record.RelCellSum *= subSteps;
    // The grid holds the zones from now on.
    for (std::size_t k = 0; k < cells.size(); ++k) {
        const FlowTimeCell& cell = cells[k];
        // A missing or negative travel time puts the cell into zone 1. Cells that were skipped
        // above are not in the list and keep what the grid held.
        const bool known = cell.known && cell.seconds >= 0.0;
        flowTimes[places[k].first][places[k].second] = known ? flowTimeZoneOf(cell.seconds, timeStep) : 1.0;
    }
    if (logger)
        *logger << "done"
                << "[end-entry]";
    if (processRank == 0) appendFlowTimeDistribution(logger, logFile, true, lines);
    // The layout is moved away here, so everything that needs it, such as the scaling of the
    // weights, has to come before this line.
    runoff.setUp(std::move(layout), tracerCount);
}

// Sets up whatever depends on the number of tracers: flow-time zones, soil tracers, river
// exchange, starting baseflow and the stored state, in that order. Errors inside the try block do
// not leave the method; they come back in status, where 0 means success.
void unsatzonmodellklasse::initTracerStorage(int& status, const std::vector<TracerStorageSettings>& tracers,
                                             StatisticsDescriptorList& descriptors, int descriptorCount) {
    status = 0;
    if (isActive() == 0) return;
    if (active == 0) {
        // No configuration read (a stand-in that reports itself on): no
        // subbasins and no soil column, only the common tracer storage.
        teilmodellklasse::initTracerStorage(status, tracers, descriptors, descriptorCount);
        return;
    }
    try {
        // Names the base class on purpose in the call: the override in this class would also drop
        // the river tables, the soil tracers and the runoff, and can throw the failure of a table.
        teilmodellklasse::releaseTracers();
        const int count = static_cast<int>(tracers.size());
        tracerCount = count;
        // The full descriptions of the run's tracer table; without one, what
        // the common storage knows of each tracer.
        std::vector<TracerDescription> descriptions(static_cast<std::size_t>(count) + 1);
        // Tracers are numbered from 1 in the descriptions, the tracer table and the storages,
        // while the settings handed in start at 0. Tracer 1 therefore takes its settings from
        // tracers[0].
        for (int i = 1; i <= count; ++i) {
            TracerDescription& d = descriptions[static_cast<std::size_t>(i)];
            if (tracerTable) {
                d = tracerTable[i];
                continue;
            }
            const TracerStorageSettings& s = tracers[static_cast<std::size_t>(i) - 1];
            d.name = s.name;
            d.radioactive = s.radioactive ? 1 : 0;
            d.half_time = s.halfLife;
            d.path = s.path;
            d.statext = s.statext;
            d.gridext = s.gridext;
            d.statcode = s.statcode;
            d.gridcode = s.gridcode;
        }
        computeFlowTimeZones(count);
        if (count > 0) {
            // One element more than there are tracers, so that a tracer's number is its index.
            // Both vectors get their full size before the loop, so setting up one tracer does not
            // move the others in memory.
            tracerStorage.resize(static_cast<std::size_t>(count) + 1);
            soilTracers.resize(static_cast<std::size_t>(count) + 1);
            for (int i = 1; i <= count; ++i)
                setUpSoilTracer(i, descriptions[static_cast<std::size_t>(i)], descriptors, descriptorCount);
        }
        // The river-link records and the river exchange outputs exist only
        // with the groundwater model.
        if (groundwaterActive != 0) {
            makeRiverExchangeOutputs(descriptors, descriptorCount);
            for (int i = 1; i <= count; ++i) {
                char gridName[128];
                // For tracer 2 this gives "concstor_tracer_2_layer_1_groundwater_flow". The name
                // has to match the one under which the grid is registered, or the link finds
                // nothing.
                std::snprintf(gridName, sizeof gridName, "concstor_tracer_%d_layer_1_%s", i, "groundwater_flow");
                soilTracers[static_cast<std::size_t>(i)].groundwaterLayer = linkOptional(gridName);
            }
            // Room for the water and the most tracers a run may carry.
            riverLinks.assign(static_cast<std::size_t>(runoff.subbasinCount()) + 1,
                              RiverLinkRecord{std::vector<double>(maximumTracerCount + 1, 0.0)});
            // Linked only in this branch, so without the groundwater model the pointer is not set
            // here; releaseTracers puts it back to null.
            storageCoefficient = linkOptional("gw_storage_coeff_1");
        }
        // Has to run before startBaseflow, which multiplies each cell's baseflow by the tracer
        // concentration to get the starting concentration of the subbasin.
        startGroundwaterConcentrations(descriptions);
        startBaseflow();
        // Read last, when the runoff has been set up for this run's subbasins and tracers, because
        // the section is read into runoff.state using both counts. The path is completed with the
        // input directory, whereas writeStorageContent completes the same configured name with the
        // output directory.
        if (config.readCode == 1) {
            std::string file = config.storageFile;
            prefixRelativePath(inputDirectory, file);
            readStorageSection(logger, file, config.subbasins, runoff.subbasinCount(), count, runoff.state);
        }
    } catch (int code) {
        // Integers thrown by the steps above, such as 199 from checkRiverLinkCells or the status
        // of a statistics table, become the status as they are.
        status = code;
    } catch (...) {
        // Anything thrown that is not an int, for example a failed allocation, ends up as 103.
        status = 103;
    }
}

// In riverZones, riverTables, riverGrids and riverGridIndexes element 0 stands for infiltration
// and element 1 for exfiltration. tablesInOrder relies on this, so the statistics, the headers and
// the two grid registrations must keep the same order.
void unsatzonmodellklasse::makeRiverExchangeOutputs(StatisticsDescriptorList& descriptors, int descriptorCount) {
    // Only required here: the column step reads them through readers, so
    // grids kept as codes or one value are not made for the check.
    if (config.surfaceWaterInteraction != 0) {
        for (const char* gridName : {"river_depth", "river_width", "river_links", "kolmation"})
            requireGridReader(*this, gridName);
        // Comes after the loop that requires the grids, because the check itself returns without a
        // word when a reader is missing.
        checkRiverLinkCells();
    }
    const std::vector<int>* listed = listedZones;
    // Element 0 of the list is the number of zones it names. A null or empty list gives a count of
    // 0, and the tables then get a null pointer instead of the data.
    const int listedCount = listed && !listed->empty() ? (*listed)[0] : 0;
    const NamedOutput statistics[2] = {config.statistics[statRiverInfiltration],
                                       config.statistics[statRiverExfiltration]};
    const char* headers[2] = {"re-infiltration from rivers [mm per Zone]",
                              "base flow (exfiltration into rivers, only with gw-module active) [mm per Zone]"};
    for (std::size_t i = 0; i < 2; ++i) {
        // The river tables gather into zone records of their own; just the code and the relative
        // area are copied from the ranking, the sums start empty. The table receives a plain
        // pointer to this vector, so the vector must not be resized while the table is in use.
        std::vector<ZoneRecord>& zones = riverZones[i];
        zones.assign(subbasinRanking.zones.size(), ZoneRecord{});
        for (std::size_t z = 0; z < zones.size(); ++z) {
            zones[z][ZoneRecord::code] = subbasinRanking.zones[z][ZoneRecord::code];
            zones[z][ZoneRecord::relativeArea] = subbasinRanking.zones[z][ZoneRecord::relativeArea];
        }
        int status = 0;
        riverTables[i] = std::make_unique<zonalstatistic>(
            status, *logger, relCellArea, nrows, ncols, zones.data(), subbasinRanking.zoneCount, statistics[i].code, 7,
            statistics[i].name, outputDirectory, listedCount, listed && !listed->empty() ? listed->data() : nullptr,
            timeStep < 60.0);
        // Thrown as an int so that initTracerStorage hands the table's own code back as its
        // status.
        if (status != 0) throw status;
        riverTables[i]->writeHeader(headers[i], name, descriptors, descriptorCount);
    }
    const NamedOutput& in = config.gridFiles[fileRiverInfiltration];
    const NamedOutput& out = config.gridFiles[fileRiverExfiltration];
    // The grid is made first and then registered under the fixed name "river_infiltration", with
    // the name and write code from the configuration. The index is kept because writeStepOutputs
    // picks the grid by it.
    riverGrids[0] = ownGrid();
    riverGridIndexes[0] = registerOwn(in.name, riverGrids[0], nullptr, "river_infiltration", in.code);
    riverGrids[1] = ownGrid();
    riverGridIndexes[1] = registerOwn(out.name, riverGrids[1], nullptr, "river_exfiltration", out.code);
}

// Stops the run with 199 at the first river-link cell whose code names no subbasin, then checks
// width and depth of the river there. Cells without a link are not examined, so their width and
// depth may hold anything.
void unsatzonmodellklasse::checkRiverLinkCells() const {
    // A river-link cell carries the code of the subbasin whose channel runs
    // through it.  A river without width or without a bed below the surface
    // (nodata included) exchanges no water with the soil.
    const RegisteredGridReader links = gridRegistry->reader("river_links");
    const RegisteredGridReader depth = gridRegistry->reader("river_depth");
    const RegisteredGridReader width = gridRegistry->reader("river_width");
    if (!links || !depth || !width) return;
    // Finds the file name to show in a message: the input file if the entry has one, else its file
    // name, else the grid's name. The lookup does not create the grid, so composing a message has
    // no side effect on the registry.
    const auto fileOf = [&](const char* gridName) {
        const int index = gridRegistry->findWithoutMaking(gridName);
        if (index <= 0) return std::string(gridName);
        const GridRegistryEntry& e = (*gridRegistry)[index];
        return e.inputFileName.empty() ? (e.fileName.empty() ? std::string(gridName) : e.fileName) : e.inputFileName;
    };
    const ColumnStateInput in = columnInput();
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (!isValidCell(in, r, c)) continue;
            const double link = links(r, c);
            // Written as a negated comparison so that a NaN is skipped along with 0 and negative
            // values. The second test is needed in case nodata is a positive number.
            if (!(link > 0.0) || link == nodata_value) continue;
            const std::string cell = "cell row " + std::to_string(r) + " column " + std::to_string(c);
            const double code = std::floor(link);
            // The comparison is made in double before the cast, so a value too large for the index
            // type is rejected here and never converted. A link of 12.7 has been cut to 12 above
            // and is looked up as subbasin 12.
            const bool known = code < static_cast<double>(subbasinRanking.codeToIndex.size()) &&
                               subbasinRanking.codeToIndex[static_cast<std::size_t>(code)] > 0;
            if (!known) {
                *logger << "FATAL: " << fileOf("river_links") << ", " << cell << ": river link " << link
                        << " names no subbasin: there is no subbasin with code " << link << " in the zone grid of "
                        << name << " (a river-link cell carries the code of the subbasin whose channel runs through it)"
                        << "[end-entry]";
                throw 199;
            }
            requireInRange(logger, {fileOf("river_width"), "river_width", cell, 0}, "width of the river of river link " +
                           std::to_string(static_cast<long>(code)), width(r, c), ValueRange::finite());
            requireInRange(logger, {fileOf("river_depth"), "river_depth", cell, 0}, "depth of the river bed of river link " +
                           std::to_string(static_cast<long>(code)), depth(r, c), ValueRange::finite());
        }
}

// Gives each subbasin the area-weighted mean of its cells' baseflow. Two cells with 2 and 4 and
// weights 1 and 0.5 give (2 + 2) / 1.5, about 2.67. With the groundwater model active the baseflow
// grid is averaged as it stands.
void unsatzonmodellklasse::startBaseflow() {
    // Without the groundwater model the baseflow starts from the distance to
    // the groundwater; Qg starts at its mean per subbasin.
    const SubbasinParameters& p = config.subbasins;
    const int count = runoff.subbasinCount();
    std::vector<double> valueSum(static_cast<std::size_t>(count) + 1, 0.0);
    std::vector<double> weightSum(valueSum.size(), 0.0);
    const ColumnStateInput in = columnInput();
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (!isValidCell(in, r, c)) continue;
            const auto code = static_cast<std::size_t>(std::floor(subbasinGrid[r][c] + 0.5));
            if (code >= subbasinRanking.codeToIndex.size() || subbasinRanking.codeToIndex[code] <= 0) continue;
            const auto k = static_cast<std::size_t>(subbasinRanking.codeToIndex[code]);
            // At a distance of 0 the baseflow equals Q0; with Q0 = 2 and a product of -1 in the
            // exponent it is about 0.74.
            if (groundwaterActive == 0)
                baseflow[r][c] = p.Q0[k] * std::exp(groundwaterDistance[r][c] * p.kelsqlatInverse[k]);
            const double weight = relCellArea ? relCellArea[r][c] : 1.0;
            valueSum[k] += baseflow[r][c] * weight;
            weightSum[k] += weight;
            // The tracers travel with the baseflow at the groundwater's concentration.
            for (std::size_t t = 1; t < tracerStorage.size(); ++t) {
                // The tracer's zone sums serve as working space here. The concentration is
                // weighted by the water it travels with: baseflows of 1 and 3 with concentrations
                // 10 and 2 and equal areas give (10 + 6) / 4 = 4, not the plain mean of 6.
                ZoneRecord& sums = tracerStorage[t].zoneSums[k];
                sums[ZoneRecord::valueSum] += baseflow[r][c] * weight * tracerStorage[t].concentration[r][c];
                sums[ZoneRecord::weightCount] += baseflow[r][c];
                sums[ZoneRecord::weightSum] += weight * baseflow[r][c];
            }
        }
    for (std::size_t k = 1; k < valueSum.size(); ++k) {
        // A subbasin without weight, for instance one with no valid cell on this process, starts
        // at 0 instead of dividing by 0.
        runoff.Qg[0][k] = weightSum[k] > 0.0 ? valueSum[k] / weightSum[k] : 0.0;
        // Row 0 of Qg is the water and row t the concentration of tracer t; the second bound
        // guards against a runoff set up for fewer tracers than there are storages.
        for (std::size_t t = 1; t < tracerStorage.size() && t < runoff.Qg.size(); ++t) {
            const ZoneRecord& sums = tracerStorage[t].zoneSums[k];
            runoff.Qg[t][k] =
                sums[ZoneRecord::weightSum] > 0.0 ? sums[ZoneRecord::valueSum] / sums[ZoneRecord::weightSum] : 0.0;
        }
    }
    // The same sums gather the tracer amounts that finishTracerRows averages at the end of a step.
    // Left filled, they would mix the starting values into the first mean.
    for (std::size_t t = 1; t < tracerStorage.size(); ++t)
        for (ZoneRecord& sums : tracerStorage[t].zoneSums)
            sums[ZoneRecord::weightCount] = sums[ZoneRecord::valueSum] = sums[ZoneRecord::weightSum] = 0.0;
}

// Row 0 of the result is water, row t the mixed concentration of tracer t. Like the getters that
// follow, it returns null while the component is inactive, so callers have to test for that.
RunoffArray* unsatzonmodellklasse::getTotalRunoff() {
    return active != 0 ? requireRunoffArray(runoff.Qg, "Qg", logger) : nullptr;
}
RunoffArray* unsatzonmodellklasse::getBaseflow() {
    return active != 0 ? requireRunoffArray(runoff.QBb, "QBb", logger) : nullptr;
}
RunoffArray* unsatzonmodellklasse::getDirectRunoff() {
    return active != 0 ? requireRunoffArray(runoff.QD, "QD", logger) : nullptr;
}
RunoffArray* unsatzonmodellklasse::getInterflow() {
    return active != 0 ? requireRunoffArray(runoff.QI, "QI", logger) : nullptr;
}
// Points into the configuration held by this object, so the result must not be used after the
// object is gone. The same goes for the interflow recession.
const SubbasinValues* unsatzonmodellklasse::getDirectRunoffRecession() const {
    return active != 0 ? &config.subbasins.kelsqd : nullptr;
}
const SubbasinValues* unsatzonmodellklasse::getInterflowRecession() const {
    return active != 0 ? &config.subbasins.kelsqi : nullptr;
}
// Null as well when there are no records, which is the case without the groundwater model and
// after releaseTracers. A new initTracerStorage reassigns the table, so references to single
// records must not be kept across it.
RiverLinkTable* unsatzonmodellklasse::getRiverLinkRecords() {
    return active != 0 && !riverLinks.empty() ? &riverLinks : nullptr;
}
// The flag takes effect at the next concentrateRunoff, which passes it on for each subbasin.
void unsatzonmodellklasse::setSurfaceRoutingActive(bool on) { surfaceRoutingActive = on; }

void unsatzonmodellklasse::linkInputGrids(bool first) {
    if (active == 0) return;
    interceptionFirst = first;
    // The first link stays. A later call still updates interceptionFirst, which is set before this
    // return, but does not switch to another grid.
    if (waterInput) return;
    // Whichever module ran last before the soil delivers its water input.
    const int index = first ? requireOneOfThreeGrids("snowcover_outflow", "throughfall0", "precipitation")
                            : requireOneOfThreeGrids("throughfall0", "snowcover_outflow", "precipitation");
    waterInput = (*gridRegistry)[index].grid;
}

// tableListPositions[i] belongs to tables[i], so a search through the positions finds the table.
// Null means that no table was made for the position.
zonalstatistic* unsatzonmodellklasse::tableAt(std::size_t listPosition) const {
    for (std::size_t i = 0; i < tableListPositions.size() && i < tables.size(); ++i)
        if (tableListPositions[i] == listPosition) return tables[i].get();
    return nullptr;
}

// The counterpart of tableAt for the zone records. The pointer leads into a vector of this object
// and is indexed from 1 by subbasin; callers must expect null.
ZoneRecord* unsatzonmodellklasse::zonesAt(std::size_t listPosition) {
    for (std::size_t i = 0; i < tableListPositions.size() && i < tableZones.size(); ++i)
        if (tableListPositions[i] == listPosition) return tableZones[i].data();
    return nullptr;
}

// Turns one of the fixed orders into the tables that exist. Positions without a table are left
// out, so the orders can name everything regardless of the configuration. The pointers are not
// owned and the list is built anew for each use, as releaseTracers destroys some of the tables.
std::vector<zonalstatistic*> unsatzonmodellklasse::tablesInOrder(const std::vector<int>& order) const {
    std::vector<zonalstatistic*> result;
    for (int position : order) {
        if (position == tableRiverInfiltration || position == tableRiverExfiltration) {
            const auto& table = riverTables[position == tableRiverInfiltration ? 0 : 1];
            if (table) result.push_back(table.get());
        } else if (position == tableTracers) {
            // One position in the order stands for all tracer tables, in the order of the tracer
            // numbers. Storages without statistics, such as a filler at element 0, are passed
            // over.
            for (const TracerStorage& storage : tracerStorage)
                if (storage.statistics) result.push_back(storage.statistics.get());
        } else if (zonalstatistic* table = tableAt(static_cast<std::size_t>(position))) {
            result.push_back(table);
        }
    }
    return result;
}

// Prepares the state for the sub-steps: the zones move on, the tables are reset and the flux sums
// and sub-step counter start afresh. It must run before the first column is computed, since
// anything gathered earlier is thrown away.
void unsatzonmodellklasse::beginStep(int minute, int hour, int day, int month, int year) {
    if (active == 0) return;
    // "MPIRegions" is linked when the model is built.  The progress line
    // names what the configuration switched on.
    setMeteoTime(minute, hour, day, month, year, nullptr, configurationTag.c_str());
    // A temperature stack made rather than read takes its initial profile.
    if (heat.heatSwitch > 0 && temperatureProfilePending) {
        makeInitialTemperatureProfile();
        // Cleared so that the profile is made once; otherwise each step would overwrite the
        // computed temperatures with the initial ones.
        temperatureProfilePending = false;
    }
    // Every zone moves one zone towards the outlet before water enters them.
    if (runoff.isSetUp()) runoff.shiftZones();
    for (zonalstatistic* table : tablesInOrder(resetOrder)) table->resetStep();
    stepFluxSums.discard();
    subStepsInStep = 0;
}

// No division is needed, because accumulateExchange has already divided each contribution by the
// sub-step count. Exchanges of 2, 2, 4 and 4 in 4 sub-steps were added as 0.5, 0.5, 1 and 1 and
// give 3. The sum is cleared so that the next step starts from 0.
void unsatzonmodellklasse::takeAveragedExchange() {
    // The step's exchange is the mean of its sub-steps.
    for (RiverLinkRecord& record : riverLinks) {
        record.exchange = record.exchangeSum;
        record.exchangeSum = 0.0;
    }
}

// Turns the water gathered in the outlet zones into the runoff of each subbasin and writes the
// results into the zone records of the tables. It therefore has to run before those tables finish
// the step.
void unsatzonmodellklasse::concentrateRunoff() {
    const SubbasinParameters& p = config.subbasins;
    ZoneRecord* direct = zonesAt(tableDirectRunoff);
    ZoneRecord* inter = zonesAt(tableInterflow);
    ZoneRecord* base = zonesAt(tableBaseflow);
    ZoneRecord* total = zonesAt(tableTotalRunoff);
    // The table shows the subbasin's value, weighted by its relative area.
    const auto setAccumulator = [](ZoneRecord* zones, std::size_t j, double area, double value) {
        // Null when the table was not made; the runoff is still computed, just not shown.
        if (!zones) return;
        // The value is stored times its weight, so that the sum divided by the weight returns it:
        // a value of 3 with an area of 0.2 is kept as 0.6 and 0.2.
        zones[j][ZoneRecord::weightCount] = area;
        zones[j][ZoneRecord::weightSum] = area;
        zones[j][ZoneRecord::valueSum] = value * area;
    };
    for (int j = 1; j <= runoff.subbasinCount(); ++j) {
        const auto s = static_cast<std::size_t>(j);
        const double area = subbasinRanking.zones[s][ZoneRecord::relativeArea];
        runoff.concentrate(j, timeStep, p.kelsqd[s], p.kelsqi[s], surfaceRoutingActive);
        setAccumulator(direct, s, area, runoff.state.QDd[0][s]);
        // The baseflow the sub-steps gathered, as the mean over the subbasin's cells.
        double baseflowMean = 0.0;
        // The mean must be taken before setAccumulator overwrites these same records two lines
        // further on. Without a baseflow table or without any weight it stays 0.
        if (base && base[s][ZoneRecord::weightSum] > 0.0)
            baseflowMean = base[s][ZoneRecord::valueSum] / base[s][ZoneRecord::weightSum];
        setAccumulator(base, s, area, runoff.setBaseflow(j, baseflowMean));
        setAccumulator(inter, s, area, runoff.state.QIi[0][s]);
        // Comes after direct runoff, interflow and baseflow of this subbasin have been set; the
        // total is read from Qg directly afterwards.
        runoff.combine(j, hasGlacier(j));
        setAccumulator(total, s, area, runoff.Qg[0][s]);
    }
}

// The list of grids to write is put together at the first call and reused in later steps. A grid
// registered after that is not picked up until releaseTracers empties the list. The order of the
// list is the order of writing.
void unsatzonmodellklasse::writeStepOutputs() {
    if (!stepOutputsCollected) {
        stepOutputsCollected = true;
        const auto own = [&](const std::string& gridName) {
            // Accepts a grid only if this component registered it; one of the same name that
            // belongs to another module is not written here. An index of 0 means there is nothing
            // to write, and the lookup does not create a grid.
            const int index = gridRegistry->findWithoutMaking(gridName);
            return index > 0 && std::find(registeredIndexes.begin(), registeredIndexes.end(), index) !=
                                    registeredIndexes.end()
                       ? index
                       : 0;
        };
        // The flag tells a stack (true) from a plain grid (false) and later decides which writer
        // is called. A wrong flag would send a stack to the grid writer.
        std::vector<std::pair<std::string, bool>> names = {
            {"SB_1_grid", false},         {"SB_2_grid", false},           {"ROOTgrid", false},
            {"theta", true},              {"hydraulic_heads", true},      {"geodetic_heads", true},
            {"q_down", true},             {"groundwater_distance", false}, {"Theta_in_GWLEVEL", false},
            {"groundwater_recharge", false}, {"macropore_infiltration", false}};
        if (config.method == 3) names.emplace_back("number_of_substeps", false);
        for (const char* gridName : {"Capillar_Uprise", "Percolation", "groundwater_level", "infiltration_excess",
                                     "infiltration_saturation", "directflow", "interflow", "baseflow"})
            names.emplace_back(gridName, false);
        for (const auto& [gridName, stack] : names)
            if (const int index = own(gridName)) stepOutputs.emplace_back(index, stack);
        // The river grids have an index of 0 when makeRiverExchangeOutputs did not run, and are
        // then left out.
        for (int index : riverGridIndexes)
            if (index > 0) stepOutputs.emplace_back(index, false);
        for (const char* gridName : {"ponding_storage", "drainage_flow"})
            if (const int index = own(gridName)) stepOutputs.emplace_back(index, false);
        if (heat.heatSwitch > 0 && heat.method > 0)
            for (const auto& [gridName, stack] : {std::pair{"Soil_Temperature_Stack", true},
                                                  std::pair{"Soil_SE_Stack", true}, std::pair{"ThawDepthTMod", false}})
                if (const int index = own(gridName)) stepOutputs.emplace_back(index, stack);
        // The snow stacks and "upperIndexSnow" of the snow layers on the soil.
        if (isLayeredSnowActive())
            for (int which = 0; which < layeredSnowFileCount; ++which)
                if (const int index = own(layeredSnowGridNames[which]))
                    stepOutputs.emplace_back(index, which != snowFileUpperIndex);
    }
    for (const auto& [index, stack] : stepOutputs) {
        // A null geodeticHeads means the stack is not kept in memory, so its rows have to be
        // computed while writing. This case must be tested before the general one for stacks.
        if (stack && index == geodeticIndex && !geodeticHeads)
            writeUnheldGeodeticHeads(index);
        else if (stack)
            writeStackByCode(index);
        else
            writeGridByCode(index, true, false);
    }
}

namespace {

// The output of a stack that is never held whole: the stack handed in stands
// for it, and the component writes it row by row, each row made by fill.
class StackWrittenByRows : public GridOutput {
public:
    // Keeps references to the component and the output, so an object of this class must not
    // outlive either of them.
    StackWrittenByRows(modelobject& component, GridOutput& output, bool ascii, bool doublePrecision, bool netcdf,
                       modelobject::StackRowFill fill)
        : component_(component), output_(output), ascii_(ascii), double_(doublePrecision), netcdf_(netcdf),
          fill_(std::move(fill)) {}
    void writeGrid(const std::string& fileName, double** grid, bool roundTripDigits) override {
        output_.writeGrid(fileName, grid, roundTripDigits);
    }
    void writeMaskedGrid(const std::string& fileName, double** grid) override {
        output_.writeMaskedGrid(fileName, grid);
    }
    // The stack argument has no name because it is ignored: the rows come from fill_. This lets
    // writeUnheldGeodeticHeads pass a stack with quite different contents.
    void writeStack(const std::string& fileName, double***, int topLevel, bool roundTripDigits) override {
        component_.writeStackRows(fileName, fill_, topLevel, ascii_, double_, netcdf_, roundTripDigits);
    }

private:
    modelobject& component_;
    GridOutput& output_;
    bool ascii_;
    bool double_;
    bool netcdf_;
    modelobject::StackRowFill fill_;
};

}  // namespace

// Fills one row, cell after cell, with layerCount + 1 values each, so values needs room for ncols
// times that number. With 20 layers a cell takes 21 values and column 3 starts at position 42.
void unsatzonmodellklasse::fillGeodeticRow(int r, double* values) const {
    const int n = layerCount;
    const auto levels = static_cast<std::size_t>(n) + 1;
    if (r < firstRow || r > lastRow) {
        // In rows that are not this process's own, level 0 is nodata too, unlike at invalid cells
        // inside its rows.
        std::fill_n(values, levels * static_cast<std::size_t>(ncols), nodata_value);
        return;
    }
    const ColumnStateInput in = columnInput();
    for (int c = 1; c <= ncols; ++c) {
        double* z = values + static_cast<std::size_t>(c - 1) * levels;
        if (!isValidCell(in, r, c)) {
            // As the stack holds it: level 0 at 0, the layers nodata.
            z[0] = 0.0;
            for (int k = 1; k <= n; ++k) z[k] = nodata_value;
            continue;
        }
        layerBottomsInto(elevation[r][c], soilTable[static_cast<int>(soilPositions(r, c))].getLayerThickness(), n, z);
    }
}

// Lends the registry entry a stack for the time of writing so that the usual writer can be used,
// while the values come from fillGeodeticRow.
void unsatzonmodellklasse::writeUnheldGeodeticHeads(int index) {
    ComponentGridOutput component(*this, writeAsciiGrids, writeDoubleGrids, writeNetcdfGrids);
    // The heights are written row by row from the elevation and the soil
    // types; no stack of them is made.
    StackWrittenByRows output(*this, component, writeAsciiGrids, writeDoubleGrids, writeNetcdfGrids,
                              [this](int r, double* values) { fillGeodeticRow(r, values); });
    // The entry stands for its stack while the writer decides by the write
    // code whether the stack is written now.
    GridRegistryEntry& entry = (*gridRegistry)[index];
    // Any stack that is not null would do, since StackWrittenByRows does not read it. The loan
    // must be taken back on both ways out, or the entry would go on offering the values of theta
    // as geodetic heads.
    entry.stack = theta;
    try {
        ::writeStackByCode(writeCodeScope(), output, index);
    } catch (...) {
        entry.stack = nullptr;
        throw;
    }
    entry.stack = nullptr;
}

// Completes the concentrations of baseflow and total runoff for each tracer and then its table. It
// needs the direct runoff and interflow of this step, so it runs after concentrateRunoff.
void unsatzonmodellklasse::finishTracerRows(int minute, int hour, int day, int month, int year) {
    for (int t = 1; t < static_cast<int>(tracerStorage.size()); ++t) {
        TracerStorage& storage = tracerStorage[static_cast<std::size_t>(t)];
        if (storage.concentrationIndex > 0) writeStackByCode(storage.concentrationIndex);
        // The concentration stack has already been written at this point; a tracer that the runoff
        // does not carry skips just the runoff rows and the table.
        if (!runoff.isSetUp() || t > runoff.tracerCount()) continue;
        const auto u = static_cast<std::size_t>(t);
        for (int j = 1; j <= runoff.subbasinCount(); ++j) {
            const auto s = static_cast<std::size_t>(j);
            ZoneRecord* sums = s < storage.zoneSums.size() ? &storage.zoneSums[s] : nullptr;
            double concentration = 0.0;
            // The mean concentration of the baseflow, weighted by the amounts gathered during the
            // step; without any weight it is 0.
            if (sums && (*sums)[ZoneRecord::weightSum] > 0.0)
                concentration = (*sums)[ZoneRecord::valueSum] / (*sums)[ZoneRecord::weightSum];
            // Set before the mixing, because mixedTotalConcentration reads QBb.
            runoff.QBb[u][s] = concentration;
            runoff.Qg[u][s] =
                mixedTotalConcentration(runoff.state.QDd, runoff.state.QIi, runoff.QBb, t, j, &runoff.glacier);
            // The baseflow sums are replaced by the mixed concentration with weight 1, so the
            // table shows the total runoff's concentration. The baseflow mean must have been read
            // by then.
            if (sums) {
                (*sums)[ZoneRecord::valueSum] = runoff.Qg[u][s];
                (*sums)[ZoneRecord::weightCount] = 1.0;
                (*sums)[ZoneRecord::weightSum] = 1.0;
            }
        }
        if (storage.statistics) storage.statistics->finishStep(year, month, day, hour, minute);
    }
}

// The order matters: concentrateRunoff fills zone records that the tables then finish, and the
// tracer rows come last because they mix this step's runoff. The tracer tables are missing from
// finishOrder, as finishTracerRows finishes them itself.
void unsatzonmodellklasse::finishStep(int minute, int hour, int day, int month, int year) {
    if (active == 0) return;
    // The flux grids take the amounts of the whole step.
    stepFluxSums.complete();
    subStepsInStep = 0;
    externalTableApplied = false;
    takeAveragedExchange();
    // Other processes leave the subbasin runoff as it is; their tables are still finished.
    if (runoff.isSetUp() && processRank == 0) concentrateRunoff();
    for (zonalstatistic* table : tablesInOrder(finishOrder)) table->finishStep(year, month, day, hour, minute);
    writeStepOutputs();
    finishTracerRows(minute, hour, day, month, year);
}

void unsatzonmodellklasse::flushStatistics() {
    if (active == 0) return;
    for (zonalstatistic* table : tablesInOrder(flushOrder)) table->flush();
    // The control-point files get the rows they buffer as well, so that a
    // save during the run and the rows kept after a failure hold them.
    writePendingPointOutput();
}

void unsatzonmodellklasse::writeStorageContent(bool append) {
    std::string file = config.storageFile;
    prefixRelativePath(outputDirectory, file);
    writeStorageSection(*this, file, append, config.subbasins, runoff.subbasinCount(), runoff.tracerCount(),
                        runoff.state);
}

// Releases in an order that respects who refers to whom: river tables before their zone records,
// the soil tracers' grids before the common storage, the runoff last. A failure in a table does
// not stop the rest.
void unsatzonmodellklasse::releaseTracers() {
    if (active == 0) return;
    // Tables write what they still buffer; the first failed write is passed
    // on after everything is released.
    int failure = 0;
    for (auto& table : riverTables) {
        if (!table) continue;
        try {
            table->release();
        } catch (int code) {
            // Later failures do not replace the first one, which is thrown at the very end.
            if (failure == 0) failure = code;
        }
        table.reset();
    }
    // Cleared after the tables are gone, since each table was given a pointer to its records.
    for (auto& zones : riverZones) zones.clear();
    // Forgets the pointers and indexes without freeing the grids, which are still registered.
    riverGrids = {};
    riverGridIndexes = {};
    // The list holds registry indexes that may no longer fit after a release, so the next
    // writeStepOutputs has to collect them again.
    stepOutputs.clear();
    stepOutputsCollected = false;
    // The stacks stay registered until the common storage releases their entries.
    for (SoilTracer& soil : soilTracers) {
        for (int* index : {&soil.directRunoffIndex, &soil.interflowIndex})
            if (*index > 0) releaseGrid(*index);
        soil.pointRecords.clear();
    }
    try {
        teilmodellklasse::releaseTracers();
    } catch (int code) {
        if (failure == 0) failure = code;
    }
    soilTracers.clear();
    storageCoefficient = nullptr;
    riverLinks.clear();
    runoff.release();
    if (failure != 0) throw failure;
}
