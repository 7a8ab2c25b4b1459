// The tracers of the surface water: the soil model's grids they arrive and
// leave with, their hand-over at the start and the end of every sub-step
// (their way through the surface storage is part of the flow numerics), the
// flow-time zones and linear storages they pass, and the concentration of
// the total runoff.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "config/tracer_table.h"
#include "shell/log/logger.h"
#include "surface/surfaceroutingclass.h"

namespace {

// The concentration a flow-time zone record hands to the outlet; 0 for a
// record that carries no water.
double outletConcentration(const SurfaceFlowTimeZone& z) { return z.RelCellSum > 0.0 ? z.sx / z.RelCellSum : 0.0; }

// A linear storage's tracer after a step: the input and what the storage
// held mixed in the proportions of the new outflow; 0 without outflow.
double storageConcentration(double input, double inputConcentration, double held, double heldConcentration,
                            double e) {
    const double outflow = (1.0 - e) * input + e * held;
    return outflow > 0.0 ? (inputConcentration * input * (1.0 - e) + held * heldConcentration * e) / outflow : 0.0;
}

}  // namespace

double** surfaceroutingclass::getStandingTracerGrid(int i) const {
    if (i < 1 || static_cast<std::size_t>(i) >= surfaceTracers.size()) return nullptr;
    return surfaceTracers[static_cast<std::size_t>(i)].standing;
}

// The tracers arrive with the soil model's direct runoff and interflow; the
// tracer of the water left standing goes to the silting-up model's grid when
// that model made one, else to a grid of this module under the same name.
// When every such grid is the silting-up model's, that model decays the
// standing water's tracers once per step and the routing leaves them be;
// otherwise the routing decays them over the length of every inner step.
void surfaceroutingclass::linkTracerGrids(const std::vector<TracerStorageSettings>& tracers) {
    surfaceTracers.clear();
    surfaceTracers.resize(static_cast<std::size_t>(tracerCount) + 1);
    grids.tracers.clear();
    standingFromSiltingUp = tracerCount > 0;
    for (int i = 1; i <= tracerCount; ++i) {
        const auto iu = static_cast<std::size_t>(i);
        TracerStorage& storage = tracerStorage[iu];
        storage.inputFlux = nullptr;
        SurfaceTracer& t = surfaceTracers[iu];
        const TracerStorageSettings& settings = tracers[iu - 1];
        t.evaporating = tracerTable && tracerTable[i].evaporating != 0;
        t.halfLife = settings.radioactive ? settings.halfLife : -1.0;
        t.directRunoff = require("_CONC_QD_" + std::to_string(i) + "_");
        t.interflow = require("_CONC_QI_" + std::to_string(i) + "_");
        const std::string standingName = concentrationGridName(i, "SiltingUpModel");
        if (double** linked = optional(standingName)) {
            t.standing = linked;
            t.standingIndex = -1;
        } else {
            standingFromSiltingUp = false;
            const int first = std::max(1, firstRow - 1);
            const int last = std::min(nrows, lastRow + 1);
            t.ownStanding = OwnedGrid(logger, first, last, 0, ncols);
            for (int r = first; r <= last; ++r)
                for (int c = 0; c <= ncols; ++c)
                    t.ownStanding[r][c] =
                        r >= firstRow && r <= lastRow && c >= 1 && grids.isDomainCell(r, c) ? 0.0 : nodata_value;
            // Its own file (the surface storage's concentration grid has the
            // module's), read back and written with round-trip digits.
            t.standingFileName = tracerFileName(settings, "SiltingUpModel", settings.gridext);
            const int index = nextEntry();
            registerGrid(index, t.standingFileName, t.ownStanding.rows(), nullptr, 0, standingName,
                         settings.gridcode, first, last);
            markStoredState(index);
            t.standingIndex = index;
            t.standing = t.ownStanding.rows();
        }
        grids.tracers.push_back(
            SurfaceTracerGrids{storage.concentration.rows(), t.directRunoff, storage.flux.rows(), t.halfLife});
    }
    if (standingFromSiltingUp)
        for (SurfaceTracerGrids& t : grids.tracers) t.halfLife = -1.0;
}

// The concentrations of the standing water as a run ended with them; linked
// grids belong to the silting-up model, which reads its own.
void surfaceroutingclass::readStandingTracers() {
    for (SurfaceTracer& t : surfaceTracers) {
        if (t.standingIndex <= 0 || !t.ownStanding) continue;
        // A state stored without them (a grid code that does not write the
        // grid) leaves the standing water without tracer, as at a cold start.
        std::string name = t.standingFileName;
        prefixRelativePath(inputDirectory, name);
        std::error_code error;
        if (!std::filesystem::exists(name, error)) {
            if (logger)
                *logger << "WARNING: surface routing: no stored tracer of the standing water in " << name
                        << "; it starts at 0" << "[end-entry]";
            continue;
        }
        OwnedGrid stored;
        readGrid(t.standingFileName, stored, 1, true, 0.0, true);
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = std::max(1, grids.firstColumn(r)); c <= std::min(ncols, grids.lastColumn(r)); ++c)
                if (grids.isDomainCell(r, c)) t.ownStanding[r][c] = stored[r][c];
    }
}

void surfaceroutingclass::releaseSurfaceTracers() {
    for (SurfaceTracer& t : surfaceTracers) {
        if (t.standingIndex > 0 && gridRegistry) releaseGrid(t.standingIndex);
        t.standingIndex = -1;
        t.ownStanding.reset();
    }
    surfaceTracers.clear();
    grids.tracers.clear();
}

// Sub-step start: the water the soil hands over brings its tracers (a load
// of a tracer that does not evaporate, a concentration of one that does);
// the tracer of the water left standing went back with that water, unless
// that water still stands on the ground: then the two mix, the standing
// water at its concentration.
void surfaceroutingclass::takeTracersFromSoil() {
    const bool keep = settings.keepStandingWater;
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = std::max(1, grids.firstColumn(r)); c <= std::min(ncols, grids.lastColumn(r)); ++c) {
            if (!grids.isDomainCell(r, c)) continue;
            const double water = grids.directflow[r][c];
            const double standingWater = keep ? grids.storage[r][c] : 0.0;
            const double total = water + standingWater;
            for (int i = 1; i <= tracerCount; ++i) {
                SurfaceTracer& t = surfaceTracers[static_cast<std::size_t>(i)];
                const double given = t.directRunoff[r][c];
                const double standing = keep ? t.standing[r][c] : 0.0;
                double& concentration = tracerStorage[static_cast<std::size_t>(i)].concentration[r][c];
                if (!keep)
                    concentration = t.evaporating ? given : water > 0.0 ? given / water : 0.0;
                else if (!(total > 0.0))
                    concentration = 0.0;
                else
                    concentration = t.evaporating ? (given * water + standing * standingWater) / total
                                                  : (given + standing * standingWater) / total;
                t.standing[r][c] = 0.0;
                t.directRunoff[r][c] = 0.0;
            }
        }
}

// Sub-step end: the concentration of the water left standing moves to the
// standing grid (0 where no water stands), and the load the river cells
// received becomes the concentration of their direct runoff.
void surfaceroutingclass::handTracersOver() {
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = std::max(1, grids.firstColumn(r)); c <= std::min(ncols, grids.lastColumn(r)); ++c) {
            if (!grids.isDomainCell(r, c)) continue;
            const bool standing = grids.storage[r][c] > 0.0;
            const double water = grids.directflow[r][c];
            const bool river = grids.isRiverCell(r, c);
            for (int i = 1; i <= tracerCount; ++i) {
                SurfaceTracer& t = surfaceTracers[static_cast<std::size_t>(i)];
                double& concentration = tracerStorage[static_cast<std::size_t>(i)].concentration[r][c];
                t.standing[r][c] = standing ? concentration : 0.0;
                concentration = 0.0;
                if (river) t.directRunoff[r][c] = water > 0.0 ? t.directRunoff[r][c] / water : 0.0;
            }
        }
}

// The tracers of a cell's direct runoff and interflow in its flow-time zone:
// loads weighted by the cell's weight, with the water they travel in.
void surfaceroutingclass::addTracerZones(int r, int c, std::size_t j, std::size_t f, double g) {
    const double direct = grids.directflow[r][c];
    const double inter = interflow[r][c];
    for (int i = 1; i <= tracerCount; ++i) {
        const auto iu = static_cast<std::size_t>(i);
        const SurfaceTracer& t = surfaceTracers[iu];
        SurfaceFlowTimeZone& qd = zoneFZT_QD[iu][j][f];
        if (grids.isRiverCell(r, c)) qd.sx += t.directRunoff[r][c] * g * direct;
        qd.n += direct;
        qd.RelCellSum += direct * g;
        SurfaceFlowTimeZone& qi = zoneFZT_QI[iu][j][f];
        const double cI = t.interflow[r][c];
        qi.sx += t.evaporating ? inter * cI * g : cI * g;
        qi.n += inter;
        qi.RelCellSum += inter * g;
    }
}

void surfaceroutingclass::resetTracerTables() {
    for (TracerStorage& t : tracerStorage)
        if (t.statistics) t.statistics->resetStep();
}

// The tracers of the outlet zones pass the linear storages of subbasin j;
// called before the storages' water takes its new outflow.
void surfaceroutingclass::mixTracerStorages(std::size_t j, const RunoffArray& din, const RunoffArray& iin,
                                            double kd, double ki) {
    const double ed = kd > 0.0 ? std::exp(-timeStep / kd) : 0.0;
    const double ei = ki > 0.0 ? std::exp(-timeStep / ki) : 0.0;
    for (int i = 1; i <= tracerCount; ++i) {
        const auto iu = static_cast<std::size_t>(i);
        directInput[iu][j] = outletConcentration(zoneFZT_QD[iu][j][1]);
        interflowInput[iu][j] = outletConcentration(zoneFZT_QI[iu][j][1]);
        const double cd = din.size() > iu && din[iu].size() > j ? din[iu][j] : 0.0;
        const double ci = iin.size() > iu && iin[iu].size() > j ? iin[iu][j] : 0.0;
        QDd[iu][j] = storageConcentration(din[0][j], cd, QDd[0][j], QDd[iu][j], ed);
        QIi[iu][j] = storageConcentration(iin[0][j], ci, QIi[0][j], QIi[iu][j], ei);
    }
}

// The concentration of every subbasin's total runoff, its table row, and
// the grid of the water left standing when it is this module's own.
void surfaceroutingclass::finishTracerStep(int minute, int hour, int day, int month, int year) {
    for (int i = 1; i <= tracerCount; ++i) {
        const auto iu = static_cast<std::size_t>(i);
        TracerStorage& storage = tracerStorage[iu];
        for (int l = 1; l <= subbasins; ++l) {
            const auto lu = static_cast<std::size_t>(l);
            const bool withBase = QBb && QBb->size() > iu && (*QBb)[0].size() > lu;
            const double base = withBase ? (*QBb)[0][lu] : 0.0;
            const double baseConcentration = withBase ? (*QBb)[iu][lu] : 0.0;
            const double water = QIi[0][lu] + base + QDd[0][lu];
            Qg[iu][lu] = water > 0.0
                             ? (QIi[0][lu] * QIi[iu][lu] + base * baseConcentration + QDd[0][lu] * QDd[iu][lu]) / water
                             : 0.0;
            if (lu < storage.zoneSums.size()) {
                ZoneRecord& z = storage.zoneSums[lu];
                z[ZoneRecord::valueSum] = Qg[iu][lu];
                z[ZoneRecord::weightCount] = 1.0;
                z[ZoneRecord::weightSum] = 1.0;
            }
        }
        if (storage.statistics) storage.statistics->finishStep(year, month, day, hour, minute);
        const SurfaceTracer& t = surfaceTracers[iu];
        if (t.standingIndex > 0) writeGridByCode(t.standingIndex, false, false);
    }
}
