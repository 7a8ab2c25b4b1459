/*
 * Keeps the tracer columns of one cell in work arrays between loading them from the stacks and
 * storing them back. In between, each inner step changes these columns: the surface takes up the
 * input, macropores and transport move tracer down, and runoff or pond overflow takes its part
 * from what is left at the surface. An evaporating tracer is held as a concentration, any other as
 * a load in mm times concentration, which is why most steps have two branches. Tracers are
 * numbered from 1, so element 0 of the tracer arrays is a placeholder.
 */
#include "soil/tracers/tracer_column_step.h"

#include <algorithm>

#include "framework/tracer_storage.h"

void TracerCellWork::prepare(int layerCount, int tracerCount) {
    const auto size = static_cast<std::size_t>(layerCount) + 1;
    const auto tracersPlus = static_cast<std::size_t>(tracerCount) + 1;
    // With the tracer count unchanged the total size identifies the layer count, so the old buffer
    // and the pointers into it still fit. Old values stay in it until loadTracerColumns overwrites
    // them.
    if (count == tracerCount && storage_.size() == (2 * tracersPlus + 6) * size) return;
    count = tracerCount;
    // One block holds everything: 10 layers and 2 tracers give 11 values per column and 12
    // columns, 132 in all. C[1] starts at 11, C0[1] at 44 and the six work arrays at 66. The
    // pointers must be set again whenever the block is reassigned.
    storage_.assign((2 * tracersPlus + 6) * size, 0.0);
    C.assign(tracersPlus, nullptr);
    C0.assign(tracersPlus, nullptr);
    for (std::size_t t = 1; t < tracersPlus; ++t) {
        C[t] = storage_.data() + t * size;
        C0[t] = storage_.data() + (tracersPlus + t) * size;
    }
    double* rest = storage_.data() + 2 * tracersPlus * size;
    for (double** p : {&work.available, &work.scale, &work.lat, &work.B, &work.rex, &work.K}) {
        *p = rest;
        rest += size;
    }
    interflowLoad.assign(tracersPlus, 0.0);
    river.assign(tracersPlus, 0.0);
    groundwater.assign(tracersPlus, 0.0);
    settings.assign(tracersPlus, TracerColumnSettings{});
}

void loadTracerColumns(const std::vector<ColumnTracer>& tracers, TracerCellWork& w, int r, int c, int n,
                       int innerSteps) {
    for (int t = 1; t <= w.count; ++t) {
        const ColumnTracer& tracer = tracers[static_cast<std::size_t>(t)];
        // n must not exceed the layer count given to prepare, or the copy runs into the next
        // column.
        for (int k = 0; k <= n; ++k) w.C[static_cast<std::size_t>(t)][k] = tracer.stack[r][c][k];
        TracerColumnSettings& s = w.settings[static_cast<std::size_t>(t)];
        s = tracer.settings;
        // Replaces the sub-step factor just copied by its root, so that the inner steps together
        // give the same decay: 0.81 over 2 inner steps becomes 0.9 each.
        s.decayFactor = innerStepDecay(tracer.settings.decayFactor, innerSteps);
        w.river[static_cast<std::size_t>(t)] = 0.0;
        w.groundwater[static_cast<std::size_t>(t)] = tracer.groundwater ? tracer.groundwater[r][c] : 0.0;
        // Cleared here because loads are added to these grids in each inner step.
        if (tracer.directRunoff) tracer.directRunoff[r][c] = 0.0;
        if (tracer.interflow) tracer.interflow[r][c] = 0.0;
    }
}

void takeGroundwaterTracers(const std::vector<ColumnTracer>& tracers, TracerCellWork& w, int r, int c, int n, int g,
                            const double* theta, const double* d) {
    for (int t = 1; t <= w.count; ++t) {
        const ColumnTracer& tracer = tracers[static_cast<std::size_t>(t)];
        if (!tracer.groundwater) continue;
        const double cg = tracer.groundwater[r][c];
        double* C = w.C[static_cast<std::size_t>(t)];
        // A load needs the layer's water in mm: theta 0.3 in a layer of 0.1 m is 30 mm, which at a
        // concentration of 2 holds a load of 60. With g = n no layer is changed.
        for (int k = g + 1; k <= n; ++k) C[k] = tracer.settings.evaporating ? cg : theta[k] * cg * d[k] * 1000.0;
    }
}

void addSurfaceTracers(const std::vector<ColumnTracer>& tracers, TracerCellWork& w, int r, int c, double qIn,
                       bool pond, double ponding, double standing) {
    for (int t = 1; t <= w.count; ++t) {
        const ColumnTracer& tracer = tracers[static_cast<std::size_t>(t)];
        double& surface = w.C[static_cast<std::size_t>(t)][0];
        // The transport decays only layers 1..n, so level 0 decays here, before the new input is
        // added and without touching that input.
        surface *= w.settings[static_cast<std::size_t>(t)].decayFactor;
        const double cIn = tracer.input ? tracer.input[r][c] : 0.0;
        // Standing water taken back (standing mm in this inner step) brings
        // its own concentration, not the input's.
        const bool own = tracer.standing != nullptr;
        const double held = own ? tracer.standing[r][c] : 0.0;
        if (!tracer.settings.evaporating) {
            surface += qIn * cIn + standing * (own ? held : cIn);
        } else {
            const double arriving = own ? mixConcentrations(cIn, held, qIn, standing) : cIn;
            // Without a pond no older surface water remains to mix with, so the arriving
            // concentration replaces the old one.
            surface = pond ? mixConcentrations(arriving, surface, qIn + standing, ponding) : arriving;
        }
    }
}

void macroporeTracers(TracerCellWork& w, double surfaceWater, const double* rate, double dtms, const double* theta,
                      const double* d, int n) {
    if (!(surfaceWater > 0.0)) return;
    for (int t = 1; t <= w.count; ++t) {
        const TracerColumnSettings& s = w.settings[static_cast<std::size_t>(t)];
        double* C = w.C[static_cast<std::size_t>(t)];
        // Taken before the loop so that each layer's share refers to the original load: with a
        // load of 50 in 10 mm, two layers taking 2 mm each get 10 and 10, not 10 and 8.
        const double surface = C[0];
        for (int k = 1; k <= n; ++k) {
            const double amount = rate[k] * dtms;
            if (!(amount > 0.0)) continue;
            if (s.evaporating) {
                // The layer's water before and the macropore water mix.
                const double water = theta[k] * d[k] * 1000.0;
                // theta already includes the macropore water, hence water - amount for the older
                // part: 30 mm with 3 mm new, concentrations 1 and 11, give (27 + 33) / 30 = 2. The
                // surface concentration does not change when water leaves it.
                C[k] = water > 0.0 ? (C[k] * (water - amount) + surface * amount) / water : 0.0;
            } else {
                // Its share of the surface load, limited like every load.
                const double load = std::min(surface * amount / surfaceWater, amount * s.maxConc);
                C[k] += load;
                C[0] -= load;
            }
        }
    }
}

void runoffTracers(const std::vector<ColumnTracer>& tracers, TracerCellWork& w, int r, int c, double rD,
                   double dtms, double siltingUpRunoff) {
    for (int t = 1; t <= w.count; ++t) {
        const ColumnTracer& tracer = tracers[static_cast<std::size_t>(t)];
        double& surface = w.C[static_cast<std::size_t>(t)][0];
        double load = surface;
        if (!tracer.settings.evaporating) {
            // The infiltrating share left the surface with the transport.
            load = std::min(surface, std::max(rD, 0.0) * tracer.settings.maxConc * dtms);
            surface -= load;
            if (tracer.directRunoff) tracer.directRunoff[r][c] += load;
        } else if (tracer.directRunoff) {
            // Overwritten rather than added, since concentrations of several inner steps cannot be
            // summed.
            tracer.directRunoff[r][c] = load;
        }
        // The silting-up model's runoff (mm) with its concentration.
        if (tracer.siltingUp && tracer.directRunoff && siltingUpRunoff > 0.0) {
            const double cs = tracer.siltingUp[r][c];
            if (!tracer.settings.evaporating)
                tracer.directRunoff[r][c] += siltingUpRunoff * cs;
            else
                tracer.directRunoff[r][c] =
                    mixConcentrations(cs, tracer.directRunoff[r][c], siltingUpRunoff, std::max(rD, 0.0) * dtms);
        }
    }
}

void moveTracers(const std::vector<ColumnTracer>& tracers, TracerCellWork& w, int r, int c, const TracerWater& water) {
    // Also protects the access to tracer 1 below.
    if (w.count <= 0) return;
    // A copy, so that the cell's position and the fault module can be filled in while the caller's
    // water stays unchanged.
    TracerWater cell = water;
    cell.faultReport = tracers[1].faultReport;
    cell.row = r;
    cell.column = c;
    // Without the coupling the null pointer makes the transport use a groundwater concentration of
    // 0, and nothing is written back to the grid.
    transportTracers(cell, w.settings.data(), w.count, w.C.data(), w.C0.data(), w.interflowLoad.data(),
                     w.river.data(), water.groundwaterCoupling ? w.groundwater.data() : nullptr, w.work);
    for (int t = 1; t <= w.count; ++t) {
        const ColumnTracer& tracer = tracers[static_cast<std::size_t>(t)];
        const double inter = w.interflowLoad[static_cast<std::size_t>(t)];
        // Loads add up over the inner steps; a concentration is the last one's.
        if (tracer.interflow) {
            if (tracer.settings.evaporating)
                tracer.interflow[r][c] = inter;
            else
                tracer.interflow[r][c] += inter;
        }
        if (water.groundwaterCoupling && tracer.groundwater)
            tracer.groundwater[r][c] = w.groundwater[static_cast<std::size_t>(t)];
    }
}

void pondOverflowTracers(const std::vector<ColumnTracer>& tracers, TracerCellWork& w, int r, int c, double rD,
                         double dtms, double P, double Pmax) {
    for (int t = 1; t <= w.count; ++t) {
        const ColumnTracer& tracer = tracers[static_cast<std::size_t>(t)];
        double& surface = w.C[static_cast<std::size_t>(t)][0];
        if (tracer.settings.evaporating) {
            if (tracer.directRunoff) tracer.directRunoff[r][c] = surface;
            continue;
        }
        // The overflow takes the share of the pond that leaves: P = 20 and Pmax = 15 take a
        // quarter, so 10 of a load of 40, unless maxConc allows less. P must not lie below Pmax,
        // or the share turns negative.
        const double load = P > 0.0 ? std::min(rD * tracer.settings.maxConc * dtms, (P - Pmax) / P * surface) : 0.0;
        surface -= load;
        if (tracer.directRunoff) tracer.directRunoff[r][c] += load;
    }
}

void storeTracerColumns(const std::vector<ColumnTracer>& tracers, const TracerCellWork& w, int r, int c, int n) {
    for (int t = 1; t <= w.count; ++t) {
        const ColumnTracer& tracer = tracers[static_cast<std::size_t>(t)];
        // Level 0 is stored too, so tracer still at the surface is there when the cell is next
        // loaded.
        for (int k = 0; k <= n; ++k) tracer.stack[r][c][k] = w.C[static_cast<std::size_t>(t)][k];
    }
}
