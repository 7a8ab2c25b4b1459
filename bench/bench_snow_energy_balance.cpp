// The energy-balance snow kernel (method 5) on a 1000 x 1000 grid through the
// hours of a cold month: most cells search their surface temperature, some
// melt in the midday sun.  Reports cells per second on 1 thread and on all
// threads and the mean number of surface-balance evaluations per cell and
// step.  Before timing, 48 hours on 1 thread and on all threads are compared
// cell by cell; a difference ends the benchmark with an error.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "snow/snow_physics.h"

namespace {

constexpr int gridSize = 1000;
constexpr std::size_t cellCount = static_cast<std::size_t>(gridSize) * gridSize;

int threadCount(const benchmark::State& state) {
    return state.range(0) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(0));
}

struct EnergyCells {
    std::vector<double> solid, liquid, snowTemp, surfTemp, outflow;
    int hour = 0;

    EnergyCells() {
        for (std::size_t i = 0; i < cellCount; ++i) {
            solid.push_back(60.0 + 0.05 * static_cast<double>(i / gridSize));
            liquid.push_back(i % 7 == 0 ? 1.0 : 0.0);
            snowTemp.push_back(-9999.0);
            surfTemp.push_back(-9999.0);
            outflow.push_back(0.0);
        }
    }

    // One hour of January weather: a daily temperature wave of -14 to +2
    // degrees shifted across the grid, sun from 8 to 16 h, dry and humid air.
    long long step(const snow::KernelParameters& p, const snow::EnergyParameters& e) {
        const int h = hour++ % 24;
        const double sun = h >= 8 && h <= 16 ? 300.0 * std::sin((h - 7) * 0.3491) : 0.0;
        long long residuals = 0;
#pragma omp parallel for schedule(dynamic, 1) reduction(+ : residuals)
        for (int r = 0; r < gridSize; ++r) {
            for (int c = 0; c < gridSize; ++c) {
                const std::size_t i = static_cast<std::size_t>(r) * gridSize + static_cast<std::size_t>(c);
                snow::EnergyCell cell;
                cell.parameters = e;
                cell.input.relativeHumidity = 0.4 + 0.0005 * c;
                cell.input.cloudiness = (r % 5) * 0.25;
                cell.input.windSpeed = 1.0 + 0.004 * c;
                cell.input.radiation = sun;
                cell.input.albedo = 0.75;
                cell.input.elevation = 500.0 + r;
                cell.input.precipitation = (r + c + h) % 11 == 0 ? 0.5 : 0.0;
                cell.state = {snowTemp[i], surfTemp[i]};
                snow::KernelInput in;
                in.temperature = -6.0 + 8.0 * std::sin((h - 9) * 0.2618) - 0.004 * r + 0.002 * c;
                in.precipitation = cell.input.precipitation;
                in.energy = &cell;
                const double melt = snow::cellSnowCall(p, in, solid[i], liquid[i]).meltPotential;
                outflow[i] = snow::applyMelt(solid[i], liquid[i], melt, 0.1).outflow;
                snowTemp[i] = cell.state.snowTemp;
                surfTemp[i] = cell.state.surfTemp;
                residuals += cell.residuals;
            }
        }
        return residuals;
    }
};

snow::KernelParameters method5() {
    snow::KernelParameters p;
    p.method = 5;
    p.transzone = 1.0;
    p.T0R = 0.5;
    p.stepsPerDay = 24.0;
    return p;
}

snow::EnergyParameters hourly() {
    snow::EnergyParameters e;
    e.timeStep = 60.0;
    return e;
}

void BM_SnowEnergyBalanceMethod5(benchmark::State& state) {
    const int threads = threadCount(state);
    const snow::KernelParameters p = method5();
    const snow::EnergyParameters e = hourly();
    const int saved = omp_get_max_threads();
    {
        EnergyCells one, many;
        omp_set_num_threads(1);
        for (int h = 0; h < 48; ++h) one.step(p, e);
        omp_set_num_threads(omp_get_num_procs());
        for (int h = 0; h < 48; ++h) many.step(p, e);
        if (one.solid != many.solid || one.liquid != many.liquid || one.snowTemp != many.snowTemp ||
            one.surfTemp != many.surfTemp) {
            omp_set_num_threads(saved);
            state.SkipWithError("1 thread and all threads give different grids");
            return;
        }
    }
    omp_set_num_threads(threads);
    EnergyCells cells;
    long long residuals = 0;
    long long steps = 0;
    for (auto _ : state) {
        residuals += cells.step(p, e);
        ++steps;
        benchmark::DoNotOptimize(cells.solid.data());
    }
    omp_set_num_threads(saved);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(cellCount));
    state.counters["threads"] = threads;
    state.counters["residuals_per_cell"] =
        steps > 0 ? static_cast<double>(residuals) / (static_cast<double>(steps) * cellCount) : 0.0;
}

BENCHMARK(BM_SnowEnergyBalanceMethod5)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
