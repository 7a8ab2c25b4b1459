// The runoff of the subbasins of the unsaturated zone: flow-time zones, the
// arrays handed to the other modules, the step start and end of the runoff
// concentration and the stored state.

#include <cmath>
#include <string>

#include "shell/log/logger.h"
#include "soil/storage_content.h"
#include "soil/unsatzonmodellklasse.h"

namespace {

// Positions of the runoff tables in the model's list (the first, always made ones).
constexpr std::size_t baseflowTable = 8;

}  // namespace

// Sets up the runoff arrays, so it has to run before startBaseflow and before the stored state is
// read. Without a flow-time grid each subbasin gets a single zone. With one, the grid's times are
// replaced by zone numbers, so a second call would take zone numbers for times.
void unsatzonmodellklasse::computeFlowTimeZones(int tracerCount) {
    const int count = subbasinRanking.zoneCount;
    const std::string logFile = "modell_" + std::to_string(processRank) + ".log";
    if (logger)
        *logger << "looking for longest flow travel time"
                << "[end-entry]";
    if (!flowTimes) {
        runoff.setUp(singleFlowTimeZone(count, tracerCount), tracerCount);
        if (processRank == 0) appendFlowTimeDistribution(logger, logFile, false, "");
        return;
    }
    const ColumnStateInput in = columnInput();
    std::vector<FlowTimeCell> cells;
    std::vector<std::pair<int, int>> places;
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (!isValidCell(in, r, c)) continue;
            // Adding 0.5 before floor rounds to the nearest code, so a grid value of 2.9999 still
            // means subbasin 3. Codes beyond the table, or with a position of 0 or less, belong to
            // no subbasin and are skipped.
            const auto code = static_cast<std::size_t>(std::floor(subbasinGrid[r][c] + 0.5));
            if (code >= subbasinRanking.codeToIndex.size() || subbasinRanking.codeToIndex[code] <= 0) continue;
            const double t = flowTimes[r][c];
            // A nodata time is passed on as not known instead of dropping the cell. Without an
            // area grid every cell weighs 1.
            cells.push_back(
                {subbasinRanking.codeToIndex[code], t, t != nodata_value, relCellArea ? relCellArea[r][c] : 1.0});
            // Grows in step with cells, so that entry k of both lists means the same cell when the
            // grid is rewritten below.
            places.emplace_back(r, c);
        }
    std::vector<double> codes(static_cast<std::size_t>(count) + 1, 0.0);
    for (int j = 1; j <= count; ++j)
        codes[static_cast<std::size_t>(j)] = subbasinRanking.zones[static_cast<std::size_t>(j)][ZoneRecord::code];
    const int index = findGrid("flow_times", false);
    const std::string fileName = index > 0 ? (*gridRegistry)[index].fileName : std::string("flow_times");
    std::string lines;
    // Has to be built before the loop below, which overwrites the times in the grid. The text for
    // the log file is collected in lines on the way.
    FlowTimeZoneLayout layout = buildFlowTimeZones(cells, codes, tracerCount, timeStep, fileName, logger, lines);
    // The grid holds the zones from now on.
    for (std::size_t k = 0; k < cells.size(); ++k) {
        const FlowTimeCell& cell = cells[k];
        const bool known = cell.known && cell.seconds >= 0.0;
        // Unknown and negative times go to zone 1. Cells skipped above keep their old value.
        flowTimes[places[k].first][places[k].second] = known ? flowTimeZoneOf(cell.seconds, timeStep) : 1.0;
    }
    if (logger)
        *logger << "done"
                << "[end-entry]";
    if (processRank == 0) appendFlowTimeDistribution(logger, logFile, true, lines);
    runoff.setUp(std::move(layout), tracerCount);
}

// Errors are handed back through status: a thrown int becomes the status itself, any other
// exception in the subbasin part becomes 103. The order inside is fixed, since the baseflow start
// and the stored state both need the arrays that computeFlowTimeZones sets up.
void unsatzonmodellklasse::initTracerStorage(int& status, const std::vector<TracerStorageSettings>& tracers,
                                             StatisticsDescriptorList& descriptors, int descriptorCount) {
    status = 0;
    if (isActive() == 0) return;
    // Tracers in the soil column are refused before this point; what is set
    // up for them here is the common tracer storage.
    if (!tracers.empty()) {
        teilmodellklasse::initTracerStorage(status, tracers, descriptors, descriptorCount);
        if (status != 0) return;
    }
    if (active == 0) return;  // no configuration read: no subbasins
    try {
        const int tracerCount = static_cast<int>(tracers.size());
        computeFlowTimeZones(tracerCount);
        // The river-link records exist only with the groundwater model.
        if (groundwaterActive != 0)
            riverLinks.assign(static_cast<std::size_t>(runoff.subbasinCount()) + 1,
                              RiverLinkRecord{std::vector<double>(static_cast<std::size_t>(tracerCount) + 1, 0.0)});
        startBaseflow();
        if (config.readCode == 1) {
            // Works on a copy, so the configured name stays without a directory.
            // writeStorageContent puts the output directory before the same name, while reading
            // uses the input directory.
            std::string file = config.storageFile;
            prefixRelativePath(inputDirectory, file);
            readStorageSection(logger, file, config.subbasins, runoff.subbasinCount(), tracerCount, runoff.state);
        }
    } catch (int code) {
        status = code;
    } catch (...) {
        status = 103;
    }
}

// Serves both cases. Without the groundwater model the baseflow grid is filled first, where a
// distance of 0 gives exactly Q0; with it the values already in the grid are averaged. The runoff
// arrays must be set up before.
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
            if (groundwaterActive == 0)
                baseflow[r][c] = p.Q0[k] * std::exp(groundwaterDistance[r][c] * p.kelsqlatInverse[k]);
            const double weight = relCellArea ? relCellArea[r][c] : 1.0;
            // Weighting by area makes small cells count less. Baseflows of 2 and 4 with weights 1
            // and 0.5 add up to 4 over 1.5, a mean of about 2.67.
            valueSum[k] += baseflow[r][c] * weight;
            weightSum[k] += weight;
        }
    // A subbasin without a valid cell in these rows has weight 0 and starts at 0 instead of
    // dividing by zero.
    for (std::size_t k = 1; k < valueSum.size(); ++k)
        runoff.Qg[0][k] = weightSum[k] > 0.0 ? valueSum[k] / weightSum[k] : 0.0;
}

// Null tells the caller that the module is off. The getters of the other runoff arrays follow the
// same pattern and, like this one, make sense only after initTracerStorage has set up the arrays.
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
// The pointer leads into this object's configuration, so it must not be used after the object is
// gone.
const SubbasinValues* unsatzonmodellklasse::getDirectRunoffRecession() const {
    return active != 0 ? &config.subbasins.kelsqd : nullptr;
}
const SubbasinValues* unsatzonmodellklasse::getInterflowRecession() const {
    return active != 0 ? &config.subbasins.kelsqi : nullptr;
}
// Null is also returned while the table is empty, which is the case without the groundwater model
// and before initTracerStorage has run.
RiverLinkTable* unsatzonmodellklasse::getRiverLinkRecords() {
    return active != 0 && !riverLinks.empty() ? &riverLinks : nullptr;
}
void unsatzonmodellklasse::setSurfaceRoutingActive(bool on) { surfaceRoutingActive = on; }

void unsatzonmodellklasse::beginStep(int minute, int hour, int day, int month, int year) {
    if (active == 0) return;
    // The progress line names what the configuration switched on.
    setMeteoTime(minute, hour, day, month, year, nullptr, configurationTag.c_str());
    // The zones move on once per step, before finishStep adds the new runoff. Before the set-up
    // there is nothing to shift and only the time is set.
    if (runoff.isSetUp()) runoff.shiftZones();
}

// Only process 0 concentrates the runoff; the others return at once. For each subbasin direct
// runoff and interflow are concentrated and the baseflow is set before combine is called, so
// combine finds the values of the current step.
void unsatzonmodellklasse::finishStep(int, int, int, int, int) {
    if (active == 0 || !runoff.isSetUp() || processRank != 0) return;
    const SubbasinParameters& p = config.subbasins;
    for (int j = 1; j <= runoff.subbasinCount(); ++j) {
        const auto s = static_cast<std::size_t>(j);
        runoff.concentrate(j, timeStep, p.kelsqd[s], p.kelsqi[s], surfaceRoutingActive);
        double baseflowSum = 0.0;
        // The table list may be too short to hold the baseflow table; the baseflow of the step is
        // then 0.
        if (tableZones.size() > baseflowTable) {
            const ZoneRecord& z = tableZones[baseflowTable][s];
            // Turns the table's sums into a weighted mean: a value sum of 6 over a weight of 4
            // gives 1.5. A weight of 0 leaves 0.
            if (z[ZoneRecord::weightSum] > 0.0) baseflowSum = z[ZoneRecord::valueSum] / z[ZoneRecord::weightSum];
        }
        runoff.setBaseflow(j, baseflowSum);
        runoff.combine(j, hasGlacier(j));
    }
}

// The runoff must be set up, since subbasin count, tracer count and state all come from it. The
// caller decides through append whether the section is added to the file.
void unsatzonmodellklasse::writeStorageContent(bool append) {
    std::string file = config.storageFile;
    prefixRelativePath(outputDirectory, file);
    writeStorageSection(*this, file, append, config.subbasins, runoff.subbasinCount(), runoff.tracerCount(),
                        runoff.state);
}
