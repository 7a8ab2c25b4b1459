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
#include "snow/schneemodellklasse.h"

void schneemodellklasse::initTracerStorage(int& status, const std::vector<TracerStorageSettings>& tracers,
                                           StatisticsDescriptorList& table, int tableSize) {
    status = 0;
    if (active == 0) return;
    teilmodellklasse::initTracerStorage(status, tracers, table, tableSize);
    if (status != 0) return;
    try {
        tracerInput.assign(static_cast<std::size_t>(tracerCount) + 1, nullptr);
        for (int n = 1; n <= tracerCount; ++n) {
            const std::string number = std::to_string(n);
            const int index = requireOneOfThreeGrids("concflux_tracer_" + number + "_irrigation",
                                                     "concflux_tracer_" + number + "_input", "!!_no_entry_!!");
            tracerInput[static_cast<std::size_t>(n)] = (*gridRegistry)[index].grid;
        }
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

// Before the snow of the step: decay, then the precipitation P and the
// snow unload fallen from the crowns mix into the stored water
// (evaporating) or add their mass (non-evaporating).
void schneemodellklasse::tracersIn(int r, int c, double stored, double P, double unload) {
    for (int n = 1; n <= heldTracers(); ++n) {
        TracerStorage& t = tracerStorage[static_cast<std::size_t>(n)];
        double& value = t.concentration[r][c];
        const TracerDescription* d = tracerTable ? &tracerTable[n] : nullptr;
        if (d && d->radioactive == 1) value *= t.decayFactorPerStep;
        const auto k = static_cast<std::size_t>(n);
        double** input = k < tracerInput.size() ? tracerInput[k] : nullptr;
        double** fallen = k < unloadTracer.size() ? unloadTracer[k] : nullptr;
        const double p = P > 0.0 && input ? P : 0.0;
        const double u = unload > 0.0 && fallen ? unload : 0.0;
        if (p + u <= 0.0) continue;
        const double load = (p > 0.0 ? input[r][c] * p : 0.0) + (u > 0.0 ? fallen[r][c] * u : 0.0);
        if (d && d->evaporating == 1)
            value = mixConcentrations(value, load / (p + u), stored, p + u);
        else
            value += load;
    }
}

// After the melt: the outflow leaves with the pack's concentration, or takes
// its share of the tracer mass, at most at the highest concentration.  S and
// L are the storages after the outflow left.
void schneemodellklasse::tracersOut(int r, int c, double outflow, double S, double L) {
    for (int n = 1; n <= heldTracers(); ++n) {
        TracerStorage& t = tracerStorage[static_cast<std::size_t>(n)];
        double& value = t.concentration[r][c];
        const TracerDescription* d = tracerTable ? &tracerTable[n] : nullptr;
        if (d && d->evaporating == 1) {
            t.flux[r][c] = value;
            continue;
        }
        const double maxConc = d ? d->max_conc : 0.0;
        const double water = L + outflow + S;
        const double leaving = water > 0.0 ? std::min(outflow * maxConc, value * outflow / water) : 0.0;
        value -= leaving;
        t.flux[r][c] = outflow > 0.0 ? leaving / outflow : 0.0;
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
