// Inner steps per second of the soil-water column operations on one core:
// a wetting front entering a dry column (10 and 30 layers), a drying
// column losing water to transpiration and soil evaporation, and a column
// in hydrostatic equilibrium.  Each inner step iterates heads, fluxes,
// balance and update until the largest change falls below 1e-5.
//
// Counters: iterations per inner step, and heap allocations per inner step
// from a counting global operator new (must be 0: the operations run in the
// parallel cell loop and allocate nothing).
//
// What bounds it: per iteration and layer a handful of 30-point table
// lookups (suction of two water contents, two relative conductivities, the
// predicted heads of the inversion test), each a short binary search.  In a
// profile of the 10-layer wetting case the lookups take about 42 % of the
// time (suction 34 %, conductivity 5 %, water content 3 %), the flux
// limiting with its predicted heads 23 %, the fluxes 13 %, the balance 15 %.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "../tests/soil/soil_column_fixture.h"
#include "soil/column/soil_sources.h"

namespace {
std::atomic<long> allocations{0};
}

// The replaced global allocation functions pair malloc with free; GCC cannot
// see that through inlining and warns of a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

struct Column {
    SoilTypeEntry soil;
    OwnedColumn col;
    SoilColumnSetup s;
    std::vector<double> start;
    Column(int layers, double initialSuction, int gwl)
        : soil(makeSoil(VanGenuchtenSoil{}, layers, 1.0 / layers)), col(soil, 100.0) {
        s.n = layers;
        s.soil = &soil;
        s.gwl = gwl;
        s.dt = 60.0;
        s.groundwaterDistance = col.z[static_cast<std::size_t>(gwl - 1)] - col.z[0];
        for (int k = 1; k <= layers; ++k) {
            const auto u = static_cast<std::size_t>(k);
            const double zc = (col.z[u] + col.z[u - 1]) / 2.0;
            // A positive initial suction everywhere above the water table, else hydrostatic.
            const double suction =
                initialSuction > 0.0 ? initialSuction : zc - col.z[static_cast<std::size_t>(gwl - 1)];
            col.theta[u] = k < gwl ? soil.getThetaForSuction(k, suction) : soil.theta_sat[u];
        }
        start = col.theta;
    }
};

void report(benchmark::State& state, long steps, long iterations, long allocated) {
    state.SetItemsProcessed(steps);
    state.counters["inner_steps_per_s"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
    state.counters["iterations_per_step"] = steps ? static_cast<double>(iterations) / static_cast<double>(steps) : 0.0;
    state.counters["allocations_per_step"] = steps ? static_cast<double>(allocated) / static_cast<double>(steps) : 0.0;
    if (allocated != 0) state.SkipWithError("heap allocation inside an inner step");
}

void BM_WettingFront(benchmark::State& state) {
    const int layers = static_cast<int>(state.range(0));
    Column c(layers, 10.0, layers);
    const double input = 0.5 * VanGenuchtenSoil{}.ksat;
    long steps = 0, iterations = 0, allocated = 0;
    int sinceReset = 0;
    for (auto _ : state) {
        if (++sinceReset > 600) {  // restart the front before it reaches the bottom
            for (std::size_t i = 0; i < c.start.size(); ++i) c.col.theta[i] = c.start[i];
            sinceReset = 0;
        }
        const long before = allocations.load(std::memory_order_relaxed);
        const InnerStepResult r = runInnerStep(c.s, c.col.a, input, 1, [](int) {});
        allocated += allocations.load(std::memory_order_relaxed) - before;
        iterations += r.iterations;
        ++steps;
    }
    report(state, steps, iterations, allocated);
}
BENCHMARK(BM_WettingFront)->Arg(10)->Arg(30);

void BM_DryingWithTranspiration(benchmark::State& state) {
    const int layers = static_cast<int>(state.range(0));
    Column c(layers, 0.5, layers);
    std::vector<double> fraction(static_cast<std::size_t>(layers) + 2), weight(fraction), transpiration(fraction),
        evaporation(fraction), extraction(fraction);
    RootWaterUptakeArrays out{fraction.data(), weight.data(), transpiration.data(), evaporation.data(),
                              extraction.data()};
    RootWaterUptake v;
    v.rootDist = 1.0;
    v.hReduDry = 15.0;
    v.tReduWet = 0.95;
    v.limitReduWet = 0.5;
    v.rootDepth = 0.6;
    v.cover = 0.8;
    v.potentialTranspiration = 5e-8;
    v.potentialEvaporation = 1e-8;
    v.evapMaxDepth = 0.2;
    long steps = 0, iterations = 0, allocated = 0;
    int sinceReset = 0;
    for (auto _ : state) {
        if (++sinceReset > 2000) {
            for (std::size_t i = 0; i < c.start.size(); ++i) c.col.theta[i] = c.start[i];
            sinceReset = 0;
        }
        const long before = allocations.load(std::memory_order_relaxed);
        extractEvapotranspiration(c.s, c.col.a, v, out);
        for (int k = 1; k <= layers; ++k) {
            const auto u = static_cast<std::size_t>(k);
            c.col.theta[u] -= (transpiration[u] + evaporation[u]) * c.s.dt / c.col.d[u];
        }
        const InnerStepResult r = runInnerStep(c.s, c.col.a, 0.0, 1, [](int) {});
        allocated += allocations.load(std::memory_order_relaxed) - before;
        iterations += r.iterations;
        ++steps;
    }
    report(state, steps, iterations, allocated);
}
BENCHMARK(BM_DryingWithTranspiration)->Arg(10)->Arg(30);

void BM_Hydrostatic(benchmark::State& state) {
    const int layers = static_cast<int>(state.range(0));
    Column c(layers, 0.0, layers / 2 + 1);
    long steps = 0, iterations = 0, allocated = 0;
    for (auto _ : state) {
        const long before = allocations.load(std::memory_order_relaxed);
        const InnerStepResult r = runInnerStep(c.s, c.col.a, 0.0, 1, [](int) {});
        allocated += allocations.load(std::memory_order_relaxed) - before;
        iterations += r.iterations;
        ++steps;
    }
    report(state, steps, iterations, allocated);
}
BENCHMARK(BM_Hydrostatic)->Arg(10)->Arg(30);

}  // namespace
