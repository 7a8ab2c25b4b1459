// Dissolved tracers in the snow pack: their storage and the link to the
// concentration of the water that falls, the mixing with the precipitation,
// the release with the outflow and the zone sums of their statistics.
//
// An evaporating tracer is held as the concentration of the pack's water; a
// non-evaporating one as its mass in the pack, which leaves with the outflow
// at most at its highest concentration.

#include <algorithm>
#include <string>

#include "config/tracer_table.h"
#include "framework/tracer_storage.h"
#include "snow/glacier_physics.h"
#include "snow/schneemodellklasse.h"

void schneemodellklasse::initTracerStorage(int& status, const std::vector<TracerStorageSettings>& tracers,
                                           StatisticsDescriptorList& table, int tableSize) {
    status = 0;
    if (active == 0) return;
    // The pack's tracers are read back with the snow storages they belong to.
    readGridCode = storageGridsReadCode == 1 ? 1 : 0;
    teilmodellklasse::initTracerStorage(status, tracers, table, tableSize);
    if (status != 0) return;
    try {
        tracerInput.assign(static_cast<std::size_t>(tracerCount) + 1, nullptr);
        for (int n = 1; n <= tracerCount; ++n) {
            const std::string number = std::to_string(n);
            const int index = requireOneOfThreeGrids("concflux_tracer_" + number + "_irrigation",
                                                     "concflux_tracer_" + number + "_input", "!!_no_entry_!!");
            tracerInput[static_cast<std::size_t>(n)] = (*gridRegistry)[index].grid;
            markStoredState(tracerStorage[static_cast<std::size_t>(n)].concentrationIndex);
        }
        makeGlacierSnowTracers(tracers);
    } catch (int code) {
        status = code;
    } catch (...) {
        status = 103;
    }
}

// When the interception runs first, the snow pack receives its throughfall
// and with it the tracer that left the canopy; its grids are made after
// this module's, so they are looked up when the steps begin.
void schneemodellklasse::linkInterceptionTracers() {
    for (int n = 1; n <= heldTracers() && n < static_cast<int>(tracerInput.size()); ++n)
        if (double** canopy = optional("concflux_tracer_" + std::to_string(n) + "_interception_model"))
            tracerInput[static_cast<std::size_t>(n)] = canopy;
    // The snow falling from snow-holding crowns brings their tracer.
    unloadTracer.assign(static_cast<std::size_t>(heldTracers()) + 1, nullptr);
    for (int n = 1; n <= heldTracers(); ++n)
        unloadTracer[static_cast<std::size_t>(n)] = optional("concflux_tracer_" + std::to_string(n) + "_canopy_snow");
}

snow::TracerKind schneemodellklasse::tracerKind(int n) const {
    snow::TracerKind kind;
    if (tracerTable) {
        kind.evaporating = tracerTable[n].evaporating == 1;
        kind.maxConcentration = tracerTable[n].max_conc;
        if (tracerTable[n].radioactive == 1) kind.decay = tracerStorage[static_cast<std::size_t>(n)].decayFactorPerStep;
    }
    return kind;
}

// Before the snow of the step: decay, then the precipitation P and the
// snow unload fallen from the crowns mix into the stored water
// (evaporating) or add their mass (non-evaporating).
void schneemodellklasse::tracersIn(int r, int c, double stored, double P, double unload) {
    for (int n = 1; n <= heldTracers(); ++n) {
        TracerStorage& t = tracerStorage[static_cast<std::size_t>(n)];
        const auto k = static_cast<std::size_t>(n);
        double** input = k < tracerInput.size() ? tracerInput[k] : nullptr;
        double** fallen = k < unloadTracer.size() ? unloadTracer[k] : nullptr;
        const double p = P > 0.0 && input ? P : 0.0;
        const double u = unload > 0.0 && fallen ? unload : 0.0;
        t.concentration[r][c] = snow::tracerAfterInput(tracerKind(n), t.concentration[r][c], stored, p,
                                                       p > 0.0 ? input[r][c] : 0.0, u, u > 0.0 ? fallen[r][c] : 0.0);
    }
}

// After the melt: the outflow leaves with the pack's concentration, or takes
// its share of the tracer mass, at most at the highest concentration.  S and
// L are the storages after the outflow left.
void schneemodellklasse::tracersOut(int r, int c, double outflow, double S, double L) {
    for (int n = 1; n <= heldTracers(); ++n) {
        TracerStorage& t = tracerStorage[static_cast<std::size_t>(n)];
        const snow::TracerRelease release = snow::tracerRelease(tracerKind(n), t.concentration[r][c], outflow, S, L);
        t.concentration[r][c] = release.stored;
        t.flux[r][c] = release.concentration;
    }
}

// The snow on the glacier part of a cell takes the tracer of the
// precipitation as the cell's other snow does and lets it go with its melt;
// its grids start at 0 (nodata outside the domain) or, when the glacier's
// snow is read back, from the file the tracer's grid code wrote.
void schneemodellklasse::makeGlacierSnowTracers(const std::vector<TracerStorageSettings>& tracers) {
    glacierSnowTracers.clear();
    if (!glacierGrid || !solidOnGlacier.grid || tracerCount <= 0) return;
    const bool read = snow::isDynamicGlacierMethod(glacierMethod) && glacierGridsReadCode == 1;
    const std::size_t subbasins = static_cast<std::size_t>(std::max(zones.zoneCount, 0)) + 1;
    glacierSnowTracers.resize(static_cast<std::size_t>(tracerCount) + 1);
    for (int n = 1; n <= tracerCount; ++n) {
        const TracerStorageSettings& tracer = tracers[static_cast<std::size_t>(n - 1)];
        GlacierSnowTracer& t = glacierSnowTracers[static_cast<std::size_t>(n)];
        const std::string fileName = tracerFileName(tracer, "glacier_snow", tracer.gridext);
        if (read) {
            readGrid(fileName, t.stored, 1, true, 0.0, true);
        } else {
            t.stored = memory_handling::makeGrid(1, nrows, 1, ncols);
            for (int r = std::max(firstRow, 1); r <= std::min(lastRow, nrows); ++r)
                for (int c = 1; c <= ncols; ++c)
                    t.stored[r][c] = domainGrid && domainGrid[r][c] == nodata_value ? nodata_value : 0.0;
        }
        t.melt = memory_handling::makeGrid(1, nrows, 1, ncols);
        t.index = registerGridInFreeEntry(fileName, t.stored.rows(), nullptr, 0,
                                          "concstor_tracer_" + std::to_string(n) + "_glacier_snow", tracer.gridcode,
                                          1, nrows);
        markStoredState(t.index);
        t.meltIndex = registerGridInFreeEntry(fileName, t.melt.rows(), nullptr, 0,
                                              "concflux_tracer_" + std::to_string(n) + "_glacier_snow", 0, 1, nrows);
        for (auto* v : {&t.firnInput, &t.snowInput, &t.firnLoad, &t.snowLoad}) v->assign(subbasins, 0.0);
    }
}

void schneemodellklasse::glacierTracersIn(int r, int c, double stored, double P) {
    for (int n = 1; n < static_cast<int>(glacierSnowTracers.size()); ++n) {
        GlacierSnowTracer& t = glacierSnowTracers[static_cast<std::size_t>(n)];
        double** input = static_cast<std::size_t>(n) < tracerInput.size() ? tracerInput[static_cast<std::size_t>(n)]
                                                                          : nullptr;
        const double p = P > 0.0 && input ? P : 0.0;
        t.stored[r][c] =
            snow::tracerAfterInput(tracerKind(n), t.stored[r][c], stored, p, p > 0.0 ? input[r][c] : 0.0, 0.0, 0.0);
    }
}

void schneemodellklasse::glacierTracersOut(int r, int c, double outflow, double Sg, double Lg) {
    for (int n = 1; n < static_cast<int>(glacierSnowTracers.size()); ++n) {
        GlacierSnowTracer& t = glacierSnowTracers[static_cast<std::size_t>(n)];
        const snow::TracerRelease release = snow::tracerRelease(tracerKind(n), t.stored[r][c], outflow, Sg, Lg);
        t.stored[r][c] = release.stored;
        t.melt[r][c] = release.concentration;
    }
}

// The load of the glacier snow's melt enters the firn storage on firn
// (phi 1) and the snow storage on ice, weighted like the melt tables.
void schneemodellklasse::addGlacierTracerLoads(int r, int c, int zone, double g, double phi, double snowMelt) {
    if (zone <= 0) return;
    const double a = relCellArea && relCellArea[r][c] > nodata_value ? relCellArea[r][c] : 1.0;
    const auto z = static_cast<std::size_t>(zone);
    for (std::size_t n = 1; n < glacierSnowTracers.size(); ++n) {
        GlacierSnowTracer& t = glacierSnowTracers[n];
        if (z >= t.firnInput.size()) continue;
        const double load = t.melt[r][c] * snowMelt * g * a;
        t.firnInput[z] += phi * load;
        t.snowInput[z] += (1.0 - phi) * load;
    }
}

// The tracer loads pass the firn and snow storages as their water does; the
// glacier runoff of the subbasin (water mm over the subbasin) takes their
// concentration into the total runoff's tracer rows.
void schneemodellklasse::glacierTracerRunoff(std::size_t k, double R, double dt, double water) {
    const ZoneRecord& firn = tableZones[glacierTableSlot][k];
    const ZoneRecord& onIce = tableZones[glacierTableSlot + 2][k];
    for (std::size_t n = 1; n < glacierSnowTracers.size(); ++n) {
        GlacierSnowTracer& t = glacierSnowTracers[n];
        if (k >= t.firnInput.size()) continue;
        const double firnIn = firn[ZoneRecord::weightSum] != 0.0 ? t.firnInput[k] / firn[ZoneRecord::weightSum] : 0.0;
        const double snowIn =
            onIce[ZoneRecord::weightSum] != 0.0 ? t.snowInput[k] / onIce[ZoneRecord::weightSum] : 0.0;
        t.firnLoad[k] = snow::linearStorageStep(t.firnLoad[k], firnIn, R, dt, kfirn_els);
        t.snowLoad[k] = snow::linearStorageStep(t.snowLoad[k], snowIn, R, dt, ksnow_els);
        if (Qg && n < Qg->size() && k < (*Qg)[n].size())
            (*Qg)[n][k] = water > 0.0 ? (t.firnLoad[k] + t.snowLoad[k]) * R / water : 0.0;
    }
}

void schneemodellklasse::tracersIntoGlacier(int r, int c, double share) {
    const double kept = std::clamp(1.0 - share, 0.0, 1.0);
    for (int n = 1; n <= heldTracers(); ++n) {
        double& value = tracerStorage[static_cast<std::size_t>(n)].concentration[r][c];
        // A concentration stays with the water that stays; all gone, none.
        if (!tracerKind(n).evaporating || kept <= 0.0) value *= kept;
    }
}

void schneemodellklasse::addTracerStatistics(int r, int c, int zone, double S, double L) {
    const double a = relCellArea ? relCellArea[r][c] : 1.0;
    for (int n = 1; n <= heldTracers(); ++n) {
        TracerStorage& t = tracerStorage[static_cast<std::size_t>(n)];
        if (zone < 0 || zone >= static_cast<int>(t.zoneSums.size())) continue;
        ZoneRecord& z = t.zoneSums[static_cast<std::size_t>(zone)];
        const double value = t.concentration[r][c];
        const TracerDescription* d = tracerTable ? &tracerTable[n] : nullptr;
        // The concentration of the pack's water weighted by that water; the
        // mass of a tracer that does not evaporate is that weight times it.
        const double load = d && d->evaporating == 1 ? value * (S + L) : value;
        z[ZoneRecord::weightCount] += S + L;
        z[ZoneRecord::valueSum] += S + L > 0.0 ? load * a : 0.0;
        z[ZoneRecord::weightSum] += (S + L) * a;
    }
}
