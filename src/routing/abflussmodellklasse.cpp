// The channel routing after its construction: the wiring with the other
// models, the lake grids, the tracer tables, the step and the teardown.

#include "routing/abflussmodellklasse.h"

#include "config/tracer_table.h"
#include "framework/tracer_storage.h"
#include "shell/log/logger.h"

// Connects the finished routing descriptions to the data of the other models, prepares lake and
// tracer bookkeeping, and takes everything down again in a fixed order. The descriptions are
// counted from 1, and several calls just pass a pointer on to each of them. With active at 0 the
// setters do nothing and the array getters give null. setTotalRunoff hands out the address of the
// member routingInput, so the descriptions have to be gone before that array is emptied, which
// releaseModule sees to.
void abflussmodellklasse::setTotalRunoff(RunoffArray* totalRunoff) {
    if (active == 0) return;
    Qg = totalRunoff;
    if (!Qg && routingOnly) initRoutingOnlyMode();
    // Positions run from 0 to n + zl + al + 2, hence the 3: with n 10, zl 2 and al 3 that makes 18
    // elements, the last at index 17.
    const auto positions = static_cast<std::size_t>(n + totals.zl + totals.al) + 3;
    routingInput.assign(static_cast<std::size_t>(tracerCount) + 1, std::vector<double>(positions, 0.0));
    for (std::size_t i = 1; i < descriptions.size(); ++i) descriptions[i]->setRoutingInput(&routingInput);
    if (!Qg) {
        *logger << "FATAL: No valid discharges for discharge routing!\nYou have to run the model including at least "
                   "precipitation interpolation and soil model\nif discharges are wished."
                << "[end-entry]";
        throw 43;
    }
}

void abflussmodellklasse::setRiverLinkRecords(RiverLinkTable* records) {
    if (active == 0) return;
    riverLinks = records;
    for (std::size_t i = 1; i < descriptions.size(); ++i)
        descriptions[i]->attachRiverLinkRecords(records, static_cast<int>(i));
}

void abflussmodellklasse::setSurfaceWaterDemand(std::vector<ZoneRecord>* demand) {
    if (active == 0) return;
    surfaceWaterDemand = demand;
    for (std::size_t i = 1; i < descriptions.size(); ++i) descriptions[i]->setSurfaceWaterDemand(demand);
}

void abflussmodellklasse::setOutputMeasure(int measure) {
    if (active != 0) outputMeasure = measure;
}

// Null means there is nothing to couple, either because routing is off or because the table is
// empty, so callers must test for it. The three getters below follow the same rule.
std::vector<SubbasinCodes>* abflussmodellklasse::getRoutingTargets() {
    return active != 0 && !RoutingTargetTable.empty() ? &RoutingTargetTable : nullptr;
}
std::vector<SubbasinValues>* abflussmodellklasse::getAbfrel() {
    return active != 0 && !abfrel.empty() ? &abfrel : nullptr;
}
RunoffArray* abflussmodellklasse::getMaxIrrig() {
    return active != 0 && !maxirrig.empty() ? &maxirrig : nullptr;
}
RunoffArray* abflussmodellklasse::getMaxIrrigFromReservoirs() {
    return active != 0 && !maxirrigFromReservoirs.empty() ? &maxirrigFromReservoirs : nullptr;
}

// Copies each description into a plain record; element 0 of the result is description 1. Only
// inflows of mode inflowIntern are listed, while abstractions go in whatever their mode, with the
// mode beside the code.
std::vector<DescriptionLinks> abflussmodellklasse::describeLinks() const {
    std::vector<DescriptionLinks> links;
    for (std::size_t i = 1; i < descriptions.size(); ++i) {
        const routingclass& d = *descriptions[i];
        DescriptionLinks l;
        l.tg = d.getTg();
        for (const RoutingInflow& inflow : d.getInflows())
            if (inflow.mode == inflowIntern) l.internInflows.push_back(inflow.code);
        for (int a = 1; a <= d.getAbstractionCount(); ++a)
            l.abstractions.push_back(AbstractionLink{d.getAbstraction(a).code, d.getAbstraction(a).mode, false});
        links.push_back(l);
    }
    return links;
}


void abflussmodellklasse::flushStatistics() {
    if (active == 0) return;
    if (routedTable) routedTable->flush();
    for (auto& table : tracerTables)
        if (table) table->flush();
    for (std::size_t i = 1; i < descriptions.size(); ++i) descriptions[i]->flushOutputs();
}

// Nothing happens with the lake switch off or without a lake code grid, and lakeCellsPerMPIRank
// then keeps its former content.
void abflussmodellklasse::linkLakeGrids(bool) {
    if (lakeModelSwitch == 0) return;
    lakeCodesIndex = findGrid("lake_codes", true);
    if (lakeCodesIndex <= 0) return;
    requireGrid("ponding_storage");
    requireGrid("real_transpiration0");
    precipitationSourceIndex = requireOneOfThreeGrids("throughfall0", "snowcover_outflow", "precipitation");
    for (int t = 1; t <= tracerCount; ++t) findGrid(concentrationGridName(t, "unsatzon_model"), true);
    // Lake cells: domain cells of this process whose lake code is above nodata.
    const double* const* lakes = (*gridRegistry)[lakeCodesIndex].grid;
    int count = 0;
    for (int r = std::max(firstRow, 1); lakes && r <= std::min(lastRow, nrows); ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (domainGrid && domainGrid[r][c] == nodata_value) continue;
            if (mpiRegions && static_cast<int>(mpiRegions[r][c]) != processRank) continue;
            if (lakes[r][c] > nodata_value) ++count;
        }
    // Only the entry of this process is filled here: with 4 processes, rank 2 holds 0, 0, count,
    // 0. processRank must lie below processCount.
    lakeCellsPerMPIRank.assign(static_cast<std::size_t>(processCount), 0);
    lakeCellsPerMPIRank[static_cast<std::size_t>(processRank)] = count;
    for (int i = 0; i < processCount; ++i)
        *logger << "DEBUG: lakeCellsPerMPIRank[" << i << "] " << lakeCellsPerMPIRank[static_cast<std::size_t>(i)]
                << "[end-entry]";
}

void abflussmodellklasse::collectReservoirs(ReservoirList& reservoirs) {
    if (active == 0) return;
    for (std::size_t i = 1; i < descriptions.size(); ++i) descriptions[i]->collectReservoirs(reservoirs);
}

// Failures come back through status instead of leaving the method. Tables built before a failure
// stay in tracerTables until releaseTracers. With routing off, status is 0 and no table is built.
void abflussmodellklasse::initTracers(int& status, int count, const TracerDescription* table,
                                      StatisticsDescriptorList& list, int size) {
    status = 0;
    if (active == 0) return;
    try {
        const auto k = static_cast<std::size_t>(std::max(count, 0)) + 1;
        tracerZones.assign(k, {});
        tracerTables.clear();
        tracerTables.resize(k);
        tracerTableNames.assign(k, std::string());
        tracerDecayPerStep.assign(k, 0.0);
        tracerDecayPerSubInterval.assign(k, 0.0);
        // Element 0 of the zone list is passed on as its length; an absent or empty list gives 0
        // and a null pointer.
        const int listedCount = listedZones && !listedZones->empty() ? (*listedZones)[0] : 0;
        for (int i = 1; table && i <= count; ++i) {
            const TracerDescription& d = table[i];
            const auto at = static_cast<std::size_t>(i);
            // Per step and per sub-interval, the step in days as minutes / 1440;
            // a half-life of 0 leaves nothing.  Other tracers keep 0 here.
            if (d.radioactive == 1) {
                // A step of 60 minutes is 60 / 1440 = 0.0417 days; with splitting 4 the
                // sub-interval is 15 / 1440 = 0.0104 days. A splitting of 0 counts as 1, which
                // keeps the division defined.
                tracerDecayPerStep[at] = decayFactorOverDays(timeStep / 1440.0, d.half_time);
                tracerDecayPerSubInterval[at] =
                    decayFactorOverDays(timeStep / std::max(splitting, 1) / 1440.0, d.half_time);
            }
            // Each tracer gets its own copy of the routing zones with the first two elements
            // cleared, so no values carry over from the shared records.
            tracerZones[at] = routingZones.zones;
            for (ZoneRecord& z : tracerZones[at]) z[0] = z[1] = 0.0;
            const TracerStorageSettings names{d.name,    d.radioactive == 1, d.half_time, d.path,
                                              d.statext, d.gridext,          d.statcode,  d.gridcode};
            tracerTableNames[at] = tracerFileName(names, name, d.statext);
            int tableStatus = 0;
            // The table receives the address of these records, so tracerZones, sized once above,
            // must not be resized while the tables exist.
            tracerTables[at] = std::make_unique<zonalstatistic>(
                tableStatus, *logger, nullptr, 1, 1, tracerZones[at].data(), n, d.statcode, 99, tracerTableNames[at],
                outputDirectory, listedCount, listedCount > 0 ? listedZones->data() : nullptr, timeStep < 60.0);
            if (tableStatus != 0) throw tableStatus;
            tracerTables[at]->writeHeader("tracer concentration for tracer " + std::to_string(i) + " (" + d.name + ") ",
                                          name, list, size);
        }
    } catch (int code) {
        status = code;
    } catch (...) {
        status = 103;
    }
}

// The tables go before the zone records whose address they were given; the base class does its
// part last.
void abflussmodellklasse::releaseTracers() {
    for (auto& table : tracerTables)
        if (table) table->release();
    tracerTables.clear();
    tracerZones.clear();
    tracerTableNames.clear();
    teilmodellklasse::releaseTracers();
}

void abflussmodellklasse::releaseModule() {
    if (active != 0) {
        // Comes first, while the descriptions, the flow arrays and the file name still exist, and
        // only for an initialised module.
        if (getInitialised() != 0) writeStorageContent();
        storageFileName.clear();
        releaseTracers();
        // The goodness of fit closes the routed-discharge table.
        if (getInitialised() != 0 && observedTable && routedTable)
            routedTable->writeGoodnessOfFit(observedSums, observedLogSums);
        // Kept until here because the goodness of fit above is written only while the observed
        // table exists.
        observedTable.reset();
        observationWindow.clear();
        if (routedTable) routedTable->release();
        for (std::size_t i = 1; i < descriptions.size(); ++i)
            if (descriptions[i]) descriptions[i]->releaseModule();
        descriptions.clear();
        // Swapping with an empty temporary gives the memory back, which clear() alone would keep
        // as capacity.
        RunoffArray().swap(routingInput);
        std::vector<RunoffArray>().swap(splitInput);
        flowBuffer.clear();
        abfrel.clear();
        RoutingTargetTable.clear();
        RunoffArray().swap(maxirrig);
        RunoffArray().swap(maxirrigFromReservoirs);
        reservoirCodeMap.clear();
        reservoirSwitchMap.clear();
        storedRunoffTable.reset();
        freeStoredRunoffName();
        RunoffArray().swap(storedRunoff);
        Qg = nullptr;
    }
    // Done even with routing off. The registry entry goes before the grid itself, and the index
    // set back to 0 makes a second call skip it.
    if (precOnLakesIndex > 0) releaseGrid(precOnLakesIndex);
    precOnLakesIndex = 0;
    PrecOnLakes.reset();
    modelobject::releaseModule();
}
