// The snow equations on a 1000 x 1000 grid: the per-cell kernel with the melt
// application for method 2 (wind function), one hourly step and one daily
// step in two calls, in cells per second on 1 thread and on all threads; and
// the slides with their deposition on one thread in elevation order.  Before
// timing, the storages of 1 thread and of all threads are compared cell by
// cell; a difference ends the benchmark with an error.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "snow/snow_physics.h"

namespace {

// Measures two separate parts of the snow code on synthetic data computed from row and column
// numbers, so every run starts from the same input. The kernel benchmark steps two identical sets
// of cells, one on a single thread and one on the requested number, and goes on to timing only if
// they match exactly. The slide benchmark fills 1-based grids, passes their row pointers to the
// slide routine and obtains the cell order once before the timed loop.
constexpr int gridSize = 1000;
constexpr std::size_t cellCount = static_cast<std::size_t>(gridSize) * gridSize;

// An argument of 0 means as many threads as OpenMP reports processors; other values are the thread
// count itself.
int threadCount(const benchmark::State& state) {
    return state.range(0) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(0));
}

// Cell (r, c), both counted from 0, lies at r * gridSize + c. Two fresh objects are equal, which
// the comparison of thread counts relies on.
struct SnowCells {
    std::vector<double> temperature, night, wind, precipitation, solid, liquid, outflow;

    SnowCells() {
        for (std::size_t i = 0; i < cellCount; ++i) {
            const double r = static_cast<double>(i / gridSize);
            const double c = static_cast<double>(i % gridSize);
            temperature.push_back(-2.0 + 0.004 * r + 0.002 * c);
            // Day temperatures run from -2 to 3.994, so the night value stays below zero in every
            // cell while the day has both signs.
            night.push_back(temperature.back() - 4.0);
            wind.push_back(1.0 + 0.002 * static_cast<double>((i * 7) % 1000));
            precipitation.push_back(0.5 + 0.001 * c);
            solid.push_back(50.0 + 0.05 * r);
            liquid.push_back(0.0);
            outflow.push_back(0.0);
        }
    }

    // Each pass touches only index i and sums nothing across cells, so the order in which threads
    // take rows cannot change the result.
    void step(const snow::KernelParameters& p, bool twoCalls) {
#pragma omp parallel for schedule(dynamic, 1)
        for (int r = 0; r < gridSize; ++r) {
            for (int c = 0; c < gridSize; ++c) {
                const std::size_t i = static_cast<std::size_t>(r) * gridSize + static_cast<std::size_t>(c);
                snow::KernelInput in;
                in.precipitation = precipitation[i];
                in.windSpeed = wind[i];
                double melt = 0.0;
                if (twoCalls) {
                    in.temperature = night[i];
                    // Night weighs 0.4 and day 0.6; both melt potentials are summed and applied
                    // once after the day call.
                    in.weight = 0.4;
                    melt += snow::cellSnowCall(p, in, solid[i], liquid[i]).meltPotential;
                    in.weight = 0.6;
                }
                in.temperature = temperature[i];
                melt += snow::cellSnowCall(p, in, solid[i], liquid[i]).meltPotential;
                outflow[i] = snow::applyMelt(solid[i], liquid[i], melt, 0.1).outflow;
            }
        }
    }
};

snow::KernelParameters method2(int stepMinutes) {
    snow::KernelParameters p;
    p.method = 2;
    p.transzone = 1.0;
    p.windConst = 2.0;
    p.windSlope = 0.5;
    // An hourly step gives 1440 / 60 = 24, a daily step 1.
    p.stepsPerDay = 1440.0 / stepMinutes;
    return p;
}

void BM_SnowKernelMethod2(benchmark::State& state) {
    const int threads = threadCount(state);
    const int step = static_cast<int>(state.range(1));
    const snow::KernelParameters p = method2(step);
    const int saved = omp_get_max_threads();
    SnowCells one, many;
    omp_set_num_threads(1);
    one.step(p, step > 720);
    omp_set_num_threads(threads);
    many.step(p, step > 720);
    // Both objects have made exactly one step here, so the vectors are compared without a
    // tolerance.
    if (one.solid != many.solid || one.liquid != many.liquid || one.outflow != many.outflow) {
        // The setting outlives this function, so the early exit must restore it too.
        omp_set_num_threads(saved);
        state.SkipWithError("1 thread and many threads give different storages");
        return;
    }
    for (auto _ : state) {
        many.step(p, step > 720);
        benchmark::DoNotOptimize(many.solid[cellCount / 2]);
    }
    omp_set_num_threads(saved);
    state.counters["threads"] = threads;
    state.counters["cells_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * cellCount, benchmark::Counter::kIsRate);
}

// A grid of the module's shape: rows and columns 1..gridSize.
struct Grid {
    std::vector<std::vector<double>> cells;
    // These point into the inner vectors of cells; a copied Grid would still point into the
    // original's storage.
    std::vector<double*> rows;
    Grid() : cells(gridSize + 1, std::vector<double>(gridSize + 1, 0.0)) {
        for (auto& row : cells) rows.push_back(row.data());
    }
    double** get() { return rows.data(); }
};

void BM_SnowSlides(benchmark::State& state) {
    Grid zone, slope, maxDep, solid, liquid, input, mobile, deposition, elevation;
    std::array<Grid, 4> fraction;
    for (int r = 1; r <= gridSize; ++r)
        for (int c = 1; c <= gridSize; ++c) {
            zone.rows[r][c] = c <= 500 ? 1.0 : 2.0;
            // Slopes are whole numbers from 0 to 59: r = 10, c = 5 gives 85 mod 60 = 25.
            slope.rows[r][c] = std::fmod(7.0 * r + 3.0 * c, 60.0);
            maxDep.rows[r][c] = snow::maxDeposition(slope.rows[r][c], 50.0, 1.0);
            for (int k = 0; k < 4; ++k) fraction[static_cast<std::size_t>(k)].rows[r][c] = (r + c + k) % 3;
            // Falls from 2998.5 to 1500, so no cell equals the -9999 passed to elevationOrder.
            elevation.rows[r][c] = 3000.0 - r - 0.5 * c;
        }
    snow::SlideGrids g;
    g.nrows = g.ncols = gridSize;
    g.zone = zone.get();
    g.slope = slope.get();
    g.fraction = {fraction[0].get(), fraction[1].get(), fraction[2].get(), fraction[3].get()};
    g.maxDeposition = maxDep.get();
    g.solid = solid.get();
    g.liquid = liquid.get();
    g.inputMass = input.get();
    g.mobileMass = mobile.get();
    g.deposition = deposition.get();
    const auto order = snow::elevationOrder(gridSize, gridSize, elevation.get(), zone.get(), -9999.0);
    for (auto _ : state) {
        // The refill stays outside the timing; without it, later passes would start from snow
        // already moved.
        state.PauseTiming();
        for (int r = 1; r <= gridSize; ++r)
            for (int c = 1; c <= gridSize; ++c) solid.rows[r][c] = 100.0;
        state.ResumeTiming();
        snow::slideAndDeposit(g, order, 30.0, 0.1);
        benchmark::DoNotOptimize(solid.rows[gridSize / 2][gridSize / 2]);
    }
    state.counters["cells_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * cellCount, benchmark::Counter::kIsRate);
}

}  // namespace

// Wall-clock time is used because the main thread's CPU time would not reflect work shared among
// threads.
BENCHMARK(BM_SnowKernelMethod2)
    ->ArgsProduct({{1, 0}, {60, 1440}})
    ->ArgNames({"threads", "step"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SnowSlides)->Unit(benchmark::kMillisecond)->UseRealTime();
