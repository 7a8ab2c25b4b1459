// Heat steps of soil columns on 1 thread and on all threads: 20000 columns
// of a ten-layer soil, each benchmark iteration one heat step of every
// column (air at -10 degC over a column between +3 and -1 degC, so the top
// layers freeze), by the explicit scheme (method 1), the implicit scheme
// (11) and the implicit scheme with water flowing down (12).
//
//   build/bench/bench_soil_heat
//
// Counters: columns per second (items) and the threads.  The columns are
// independent, so every thread count gives the same temperatures; the
// benchmark checks that against a one-thread pass and fails otherwise.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <vector>

#include "../tests/soil/soil_column_fixture.h"
#include "soil/heat/soil_column_heat.h"

namespace {

constexpr int layers = 10;
constexpr int columns = 20000;
constexpr std::size_t width = layers + 1;

SoilTypeEntry heatedSoil() {
    SoilTypeEntry soil = makeSoil(VanGenuchtenSoil{}, layers, 0.1);
    soil.DryHeatCapacity.assign(width, 800.0);
    soil.DryDensity.assign(width, 1500.0);
    soil.DryThermalConduct.assign(width, 2.0);
    for (int k = 0; k <= layers; ++k) {
        soil.buildHydraulicTables(k);
        soil.tabulateRetentionCurve(k, 1.22);
    }
    return soil;
}

// Temperatures of every column after `steps` heat steps on `threads` threads.
std::vector<double> runColumns(const SoilTypeEntry& soil, int method, int threads, int steps) {
    std::vector<double> temperatures(columns * width);
    ColumnHeatParameters p;
    p.method = method;
    std::vector<double> d(width, 0.1), thetaSat(width, soil.getThetaSat(1)), thetaRes(width, soil.getThetaRes(1));
    std::vector<double> K(width, -2e-7), Mi(width, 1e-8);
#pragma omp parallel num_threads(threads)
    {
        std::vector<double> SE(width), Tnew(width), dSE(width), lambda(width), Cv(width), q(width), dT(width),
            dry(width), a(width), b(width), c(width), r(width), theta(width);
#pragma omp for schedule(dynamic, 64)
        for (int i = 0; i < columns; ++i) {
            double* T = temperatures.data() + static_cast<std::size_t>(i) * width;
            for (std::size_t k = 0; k < width; ++k) {
                T[k] = 3.0 - 0.4 * static_cast<double>(k) + 0.0001 * (i % 97);
                theta[k] = 0.2 + 0.001 * (i % 50);
            }
            ColumnHeatArrays heat{T,         SE.data(),  Tnew.data(), dSE.data(), lambda.data(), Cv.data(), q.data(),
                                  dT.data(), dry.data(), a.data(),    b.data(),   c.data(),      r.data()};
            ColumnHeatBoundary boundary;
            boundary.airTemperature = -10.0;
            boundary.surfaceTemperature = -10.0;
            boundary.lowerBoundary = -1.0;
            boundary.waterTemperature = 0.0;
            for (int s = 0; s < steps; ++s)
                stepColumnHeat(soil, p, layers, theta.data(), thetaSat.data(), thetaRes.data(), d.data(), boundary,
                               600.0, K.data(), Mi.data(), heat);
        }
    }
    return temperatures;
}

void BM_HeatStep(benchmark::State& state) {
    const SoilTypeEntry soil = heatedSoil();
    const int method = static_cast<int>(state.range(0));
    const int threads = state.range(1) == 0 ? omp_get_max_threads() : static_cast<int>(state.range(1));
    if (runColumns(soil, method, threads, 3) != runColumns(soil, method, 1, 3)) {
        state.SkipWithError("temperatures differ between thread counts");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(runColumns(soil, method, threads, 1));
    state.SetItemsProcessed(state.iterations() * columns);
    state.counters["threads"] = threads;
}

}  // namespace

BENCHMARK(BM_HeatStep)
    ->ArgsProduct({{1, 11, 12}, {1, 0}})
    ->ArgNames({"method", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
