// The steps of the surface routing: the flow-time zones built once, the zone
// shift at the step start, the routing of each soil sub-step with its
// flow-time-zone accounting, and the linear storages and total runoff at the
// step end.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "config/land_use_table.h"
#include "framework/file_errors.h"
#include "shell/log/logger.h"
#include "surface/surfaceroutingclass.h"

namespace {

// The zone table holds codes as doubles. The cast drops any fraction so that messages show a plain
// integer.
std::string codeText(double code) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(code));
    return buffer;
}

// Failing to open the file costs a warning and the text, not the run. withGrid only picks the
// wording of that warning.
void appendToLogFile(Logger* log, const std::string& file, const std::string& text, bool withGrid) {
    int error = 0;
    FileHandle handle = openFileHandle(file, "a", error);
    if (!handle) {
        if (log) {
            if (withGrid)
                *log << "WARNING:warning: error opening log-file " << file;
            else
                *log << "WARNING: log-file " << file << " could not be opened";
            *log << openFailureReason(file, error) << "[end-entry]";
        }
        return;
    }
    std::fwrite(text.data(), 1, text.size(), handle.get());
}

}  // namespace

// The zone of a cell is its value in "flow_times", which holds zone numbers
// once the soil model has converted its travel times; a cell without one
// takes zone 1.
void surfaceroutingclass::computeFlowTimeZones() {
    const int tracers = tracerCount;
    const auto n = static_cast<std::size_t>(subbasins);
    // Subbasins count from 1, so slot 0 is a filler with no zones. Starting at 1 gives each
    // subbasin at least one zone, even without a flow-time grid.
    maxzeit.assign(n + 1, 1);
    maxzeit[0] = 0;
    const std::string logFile = "modell_" + std::to_string(processRank) + ".log";
    std::vector<std::vector<double>> weights(n + 1);
    // Counts the cells that have a flow time of their own. zoneOf puts cells without one into zone
    // 1, so the weights alone could not tell a subbasin of nodata cells from one that really
    // drains within the first zone.
    std::vector<int> knownCells(n + 1, 0);
    // Fractions are cut off and small values raised: 0.4 and nodata give zone 1, 3.7 gives zone 3.
    // The result is never below 1, so it can index the zone vectors directly.
    auto zoneOf = [&](int r, int c) {
        const double v = flowTimes ? flowTimes(r, c) : 1.0;
        return v == nodata_value || v < 1.0 ? 1 : static_cast<int>(v);
    };
    if (flowTimes) {
        *logger << "looking for longest flow travel time" << "[end-entry]";
        // The longest zone is found in a pass of its own because the weights, filled in the second
        // pass, are sized by it.
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = 1; c <= ncols; ++c) {
                if (!grids.isDomainCell(r, c)) continue;
                const int j = subbasinOf(r, c);
                if (j < 1 || j > subbasins) continue;
                maxzeit[static_cast<std::size_t>(j)] = std::max(maxzeit[static_cast<std::size_t>(j)], zoneOf(r, c));
            }
        *logger << "done" << "[end-entry]";
    }
    for (std::size_t j = 1; j <= n; ++j) weights[j].assign(static_cast<std::size_t>(maxzeit[j]) + 1, 0.0);
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (!grids.isDomainCell(r, c)) continue;
            const int j = subbasinOf(r, c);
            if (j < 1 || j > subbasins) continue;
            if (flowTimes && flowTimes(r, c) != nodata_value) ++knownCells[static_cast<std::size_t>(j)];
            // Without a relative-area grid each cell counts 1, so the weights become cell counts.
            const double g = relCellArea ? relCellArea[r][c] : 1.0;
            weights[static_cast<std::size_t>(j)][static_cast<std::size_t>(zoneOf(r, c))] += g;
        }

    // The index order is flow, subbasin, zone. Flow 0 is the water and 1 to tracers are the
    // tracers; slot 0 of the subbasins and of the zones is left unused so that both can be indexed
    // from 1.
    auto allocate = [&](SurfaceFlowTimeZones& zones) {
        zones.assign(static_cast<std::size_t>(tracers) + 1, {});
        for (auto& flow : zones) {
            flow.resize(n + 1);
            for (std::size_t j = 1; j <= n; ++j) flow[j].assign(static_cast<std::size_t>(maxzeit[j]) + 1, {});
        }
    };
    allocate(zoneFZT_QD);
    allocate(zoneFZT_QI);
    std::string lines;
    char buffer[64];
    for (std::size_t j = 1; j <= n; ++j) {
        const double code = (*zoneTable)[j][ZoneRecord::code];
        double sum = 0.0;
        for (int m = 1; m <= maxzeit[j]; ++m) sum += weights[j][static_cast<std::size_t>(m)];
        std::snprintf(buffer, sizeof buffer, "TG\t%4d\t(%3d\tZonen):", static_cast<int>(code), maxzeit[j]);
        lines += buffer;
        // This test comes before the division by sum below. It also stops a subbasin with cells
        // but no known flow time when a grid is present.
        if (sum == 0.0 || (flowTimes && knownCells[j] == 0)) {
            *logger << "FATAL: all cells in " << (flowTimes ? (*gridRegistry)[findGrid("flow_times", false)].fileName
                                                             : std::string("flow_times"))
                    << ", subbasin " << codeText(code) << " are NODATA!" << "[end-entry]";
            throw 6;
        }
        for (int m = 1; m <= maxzeit[j]; ++m) {
            const auto z = static_cast<std::size_t>(m);
            // Weights of 5, 3 and 2 give shares of 0.5, 0.3 and 0.2. Share and zone number
            // describe the zone itself, so they are set here for all flows and beginStep does not
            // shift them.
            const double share = weights[j][z] / sum;
            for (SurfaceFlowTimeZones* zones : {&zoneFZT_QD, &zoneFZT_QI})
                for (auto& flow : *zones) {
                    flow[j][z].rel = share;
                    flow[j][z].zonenwert = m;
                }
            std::snprintf(buffer, sizeof buffer, "\t%5.3f", share);
            lines += buffer;
        }
        lines += "\n";
        // finishStep takes the outflow of the step from zone 1, so a subbasin whose nearest cells
        // lie in zone 2 ends the run with 61.
        if (!(zoneFZT_QD[0][j][1].rel > 0.0)) {
            *logger << "FATAL: in flow-travel-time grid: the first time zone of subbasin " << codeText(code)
                    << " has no cells!" << "[end-entry]";
            throw 61;
        }
        // The water records start as if every cell had sent nothing so far:
        // zone m carries the weights of the zones m..maxzeit, once per
        // sub-step as every sub-step adds them (else the first outflows
        // spread their runoff over too small a weight and make water).
        const double perStep = std::max(1, subStepCount);
        // With weights 5, 3, 2 and one sub-step the zones get 10, 5 and 2. The shift in beginStep
        // turns them into 5, 2, 0, and the sub-step adds 5, 3, 2, which gives 10, 5, 2 again. Zone
        // 1 thus divides by the full weight of 10 from the first step on.
        double carried = 0.0;
        for (int m = maxzeit[j]; m >= 1; --m) {
            carried += weights[j][static_cast<std::size_t>(m)] * perStep;
            zoneFZT_QD[0][j][static_cast<std::size_t>(m)].RelCellSum = carried;
            zoneFZT_QI[0][j][static_cast<std::size_t>(m)].RelCellSum = carried;
        }
    }
    if (processRank == 0) {
        if (flowTimes)
            appendToLogFile(logger, logFile, "Flow time distribution:\n" + lines, true);
        else
            appendToLogFile(logger, logFile,
                            "flow time distribution will not be calculated (no flow time grid provided)\n", false);
    }

    // One value per flow and subbasin, with slot 0 of the subbasins unused. The linear storages
    // start empty here, and a stored state can replace them afterwards.
    auto zeroed = [&]() {
        return RunoffArray(static_cast<std::size_t>(tracers) + 1, std::vector<double>(n + 1, 0.0));
    };
    directInput = zeroed();
    interflowInput = zeroed();
    QDd = zeroed();
    QIi = zeroed();
    Qg = zeroed();
}

// Call it once per time step, before the first sub-step. It moves all water one zone nearer to the
// outlet, so a second call in the same step would discard the contents of a zone that finishStep
// has not yet drained.
void surfaceroutingclass::beginStep(int minute, int hour, int day, int month, int year) {
    setMeteoTime(minute, hour, day, month, year, nullptr, nullptr);
    if (active == 0) return;
    for (std::unique_ptr<zonalstatistic>* t : {&QDSRTable, &QISRTable, &QBSRTable, &QGSRTable, &storageTable})
        if (*t) (*t)->resetStep();
    resetTracerTables();
    for (SurfaceFlowTimeZones* zones : {&zoneFZT_QD, &zoneFZT_QI})
        for (auto& flow : *zones)
            for (std::size_t j = 1; j < flow.size(); ++j) {
                std::vector<SurfaceFlowTimeZone>& z = flow[j];
                const int last = maxzeit[j];
                // Ascending order matters, since each zone is read before it is overwritten. Sums
                // of 10, 20 and 30 become 20, 30 and 0; going downwards would copy the 30 into
                // every zone. The 10 that drops out was drained by finishStep in the previous
                // step.
                for (int m = 2; m <= last; ++m) {
                    z[static_cast<std::size_t>(m) - 1].n = z[static_cast<std::size_t>(m)].n;
                    z[static_cast<std::size_t>(m) - 1].sx = z[static_cast<std::size_t>(m)].sx;
                    z[static_cast<std::size_t>(m) - 1].RelCellSum = z[static_cast<std::size_t>(m)].RelCellSum;
                }
                // The farthest zone starts empty and is filled by the sub-steps to come. For a
                // subbasin with a single zone the loop above does nothing and this clearing is the
                // whole shift.
                z[static_cast<std::size_t>(last)].n = 0.0;
                z[static_cast<std::size_t>(last)].sx = 0.0;
                z[static_cast<std::size_t>(last)].RelCellSum = 0.0;
            }
}

// Runs subStepCount times between beginStep and finishStep. The tracers are fetched before the
// water is routed and handed on after it, and only then are the results booked into the flow-time
// zones that finishStep drains.
void surfaceroutingclass::computeSubStep(int minute, int hour, int day, int month, int year) {
    if (active == 0) return;
    // Calls with an unchanged date are counted as further sub-steps of the same step. The count
    // decides below whether water already standing on the ground is kept.
    if (minute == lastMinute && hour == lastHour && day == lastDay && month == lastMonth && year == lastYear) {
        ++callsAtDate;
    } else {
        lastMinute = minute;
        lastHour = hour;
        lastDay = day;
        lastMonth = month;
        lastYear = year;
        callsAtDate = 1;
    }
    const int julianDay = LandUseEntry::computeJulianDay(day, month, year);
    const LandUseEntry* table = landUseTable;
    const int top = layerCount;
    // computeOutflowPass calls this per cell for land uses with cultivation 1 or 2. The day, the
    // table and the layer count are captured by value because settings holds on to the function
    // after this method has returned. A cell without a valid table position keeps the values it
    // came with.
    settings.dayValues = [=, this](Logger& log, int r, int c, SurfaceRoughness& land) {
        const int position = static_cast<int>(grids.landUse[r][c]);
        if (!table || position < 1) return;
        const LandUseEntry& u = table[position];
        const double z = elevation[r][c];
        land.residueCoverage = u.getResidueCoverageForDay(log, julianDay, z, top, r, c);
        if (land.cultivation == 2) land.stemDiameter = u.getStemDiameterForDay(log, julianDay, z, r, c);
    };
    // Minutes become seconds: a step of 60 minutes in 4 sub-steps gives 60 / 4 * 60 = 900 s.
    const double sSub = timeStep / subStepCount * 60.0;
    // The soil takes the water standing on the ground at every sub-step,
    // unless the silting-up model's direct runoff is its input: then the
    // silting-up model takes it once, at the step's start, and the water
    // left by an earlier sub-step of the step is still standing.
    settings.keepStandingWater = callsAtDate > 1 && optional("DirectRunoffSiltingUp") != nullptr;
    if (tracerCount > 0) takeTracersFromSoil();
    if (method == 6) {
        headDump.rank = processRank;
        headDump.year = year;
        headDump.month = month;
        headDump.day = day;
        headDump.hour = hour;
        routeImplicitSubStep(grids, settings, sSub, &headDump, *logger);
    } else {
        routeSubStep(grids, settings, sSub, *logger);
    }

    if (tracerCount > 0) handTracersOver();

    // What reached the rivers and the interflow of the soil enter the flow-time
    // zones; the sums grow per sub-step, the amounts per step.
    if (zoneFZT_QD.empty()) return;
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = std::max(1, grids.firstColumn(r)); c <= std::min(ncols, grids.lastColumn(r)); ++c) {
            if (!grids.isDomainCell(r, c)) continue;
            const int j = subbasinOf(r, c);
            if (j < 1 || j > subbasins) continue;
            if (storageTable) storageTable->addValue(r, c, j, grids.storage[r][c], 1.0);
            const double g = relCellArea ? relCellArea[r][c] : 1.0;
            const auto ju = static_cast<std::size_t>(j);
            const double v = flowTimes ? flowTimes(r, c) : 1.0;
            // The same rule as zoneOf in computeFlowTimeZones, with maxzeit as an upper limit. The
            // vectors were sized when the zones were built, so a larger value in the grid now must
            // not index past their end.
            const int f = std::clamp(v == nodata_value || v < 1.0 ? 1 : static_cast<int>(v), 1, maxzeit[ju]);
            SurfaceFlowTimeZone& qd = zoneFZT_QD[0][ju][static_cast<std::size_t>(f)];
            // Only river cells add runoff, but every cell adds its weight, so the quotient is a
            // depth over the whole subbasin. The factor subStepCount offsets the weight being
            // added once per sub-step: with one river cell of weight 1 and two sub-steps bringing
            // 3 and 5, sx is 16 and RelCellSum 2, which gives 8, the sum for the step.
            if (grids.isRiverCell(r, c)) qd.sx += grids.directflow[r][c] * g * subStepCount;
            qd.n += 1.0;
            qd.RelCellSum += g;
            SurfaceFlowTimeZone& qi = zoneFZT_QI[0][ju][static_cast<std::size_t>(f)];
            qi.sx += interflow[r][c] * g * subStepCount;
            qi.n += 1.0;
            qi.RelCellSum += g;
            if (tracerCount > 0) addTracerZones(r, c, ju, static_cast<std::size_t>(f), g);
        }
}

// Call it after the last sub-step, when zone 1 holds both what was shifted into it and what this
// step added. The zones themselves are left alone; the next beginStep removes the drained one.
void surfaceroutingclass::finishStep(int minute, int hour, int day, int month, int year) {
    setMeteoTime(minute, hour, day, month, year, nullptr, nullptr);
    if (active == 0 || zoneFZT_QD.empty()) return;
    if (processRank == 0) {
        for (int j = 1; j <= subbasins; ++j) {
            const auto ju = static_cast<std::size_t>(j);
            // A zone that has received no weight yields 0 instead of a division by zero.
            auto outletValue = [](const SurfaceFlowTimeZone& z) { return z.RelCellSum > 0.0 ? z.sx / z.RelCellSum : 0.0; };
            directInput[0][ju] = outletValue(zoneFZT_QD[0][ju][1]);
            interflowInput[0][ju] = outletValue(zoneFZT_QI[0][ju][1]);
            // When an in-use array is set, it feeds the linear storages in place of the zone
            // outflow, which is still stored in directInput and interflowInput.
            const RunoffArray& din = directInputInUse ? *directInputInUse : directInput;
            const RunoffArray& iin = interflowInputInUse ? *interflowInputInUse : interflowInput;
            // A missing or too short list of recession constants counts as 0, and a missing base
            // flow below is treated in the same way.
            const double kd = kelsqd && kelsqd->size() > ju ? (*kelsqd)[ju] : 0.0;
            const double ki = kelsqi && kelsqi->size() > ju ? (*kelsqi)[ju] : 0.0;
            // Must come before the next two lines, while QDd[0] and QIi[0] still hold the water
            // outflow of the previous step.
            if (tracerCount > 0) mixTracerStorages(ju, din, iin, kd, ki);
            // The previous outflow goes in and the new one replaces it, so QDd and QIi carry the
            // storage from step to step. That is why they are part of the stored state.
            QDd[0][ju] = linearStorageOutflow(din[0][ju], QDd[0][ju], timeStep, kd);
            QIi[0][ju] = linearStorageOutflow(iin[0][ju], QIi[0][ju], timeStep, ki);
            const double base = QBb && !QBb->empty() && (*QBb)[0].size() > ju ? (*QBb)[0][ju] : 0.0;
            Qg[0][ju] = QDd[0][ju] + QIi[0][ju] + base;
            const double rel = (*zoneTable)[ju][ZoneRecord::relativeArea];
            // The order has to match tableZones: direct runoff, interflow, base flow, total. Each
            // value is weighted with the relative area, so 4 at an area of 0.25 is entered as 1
            // with weight 0.25; the quotient returns 4, and sums over subbasins give an
            // area-weighted mean.
            const double values[4] = {QDd[0][ju], QIi[0][ju], base, Qg[0][ju]};
            for (std::size_t k = 0; k < 4 && k < tableZones.size(); ++k) {
                ZoneRecord& z = tableZones[k][ju];
                z[ZoneRecord::valueSum] = values[k] * rel;
                z[ZoneRecord::weightSum] = rel;
                z[ZoneRecord::weightCount] = rel;
            }
        }
    }
    // Follows the block above because the runoff tables get their values for this step there,
    // whereas storageTable was filled cell by cell in the sub-steps.
    for (std::unique_ptr<zonalstatistic>* t : {&QDSRTable, &QISRTable, &QGSRTable, &QBSRTable, &storageTable})
        if (*t) (*t)->finishStep(year, month, day, hour, minute);
    if (tracerCount > 0) finishTracerStep(minute, hour, day, month, year);
    // An index of 0 or below means the grid is not put out.
    if (velocityIndex > 0) {
        writeGridByCode(velocityIndex, false, false);
        writeStackByCode(velocityIndex);
    }
    if (fluxIndex > 0) {
        writeGridByCode(fluxIndex, false, false);
        writeStackByCode(fluxIndex);
    }
}

// The tables are optional, so each pointer is tested before use, including the statistics of the
// single tracers.
void surfaceroutingclass::flushStatistics() {
    if (active == 0) return;
    for (std::unique_ptr<zonalstatistic>* t : {&QDSRTable, &QISRTable, &QBSRTable, &QGSRTable, &storageTable})
        if (*t) (*t)->flush();
    for (TracerStorage& t : tracerStorage)
        if (t.statistics) t.statistics->flush();
}
