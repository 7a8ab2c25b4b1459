// One sweep of the aquifer head solver over a 1000 x 1000 layer on 1 thread
// and on all threads: method 1 (Gauss-Seidel with adaptive over-relaxation,
// rows in two colours) and method 2 (one tridiagonal solve per row segment).
// A heterogeneous confined layer with a fixed-head river column and wells;
// the transmissivities are computed once, untimed.
//
//   build/bench/bench_gw_solver
//
// Counters: cell updates per second (items) and the threads.  The results
// do not depend on the thread count (the tests check that bit for bit).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <vector>

#include "soil/groundwater/groundwater_solver.h"

namespace {

constexpr int kSize = 1000;

struct Aquifer {
    GroundwaterDomain domain = GroundwaterDomain::uniform(kSize, kSize, 100.0);
    std::vector<GroundwaterLayer> layers;
    GroundwaterSolverSettings settings;

    Aquifer() {
        layers.emplace_back(domain, 0.0, 20.0, 1e-4, 1e-3);
        GroundwaterLayer& layer = layers.front();
        for (int c = 0; c < kSize * kSize; ++c) {
            layer.kx[c] = 1e-4 * (1.5 + std::sin(0.001 * c));
            layer.ky[c] = 1e-4 * (1.5 + std::cos(0.0013 * c));
            layer.h[c] = 10.0 + std::sin(0.01 * (c % kSize)) + std::cos(0.01 * (c / kSize));
        }
        for (int i = 0; i < kSize; ++i) layer.fixH[domain.at(i, kSize / 2)] = 9.0;
        for (int c = 0; c < kSize * kSize; c += 9973) layer.fixQ[c] = -1e-6;
        settings.dt = 3600.0;
        settings.sorParameter = 0.0;
        beginLayerSubStep(domain, layer, nullptr, settings.maxErrorAllowed);
        computeLayerTransmissivities(domain, layer, nullptr, 1.0);
    }
};

void sweep(benchmark::State& state, int method) {
    const int threads = state.range(0) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(0));
    omp_set_num_threads(threads);
    Aquifer aquifer;
    SorFactorSums sums;
    for (auto _ : state) {
        const double error = method == 1
                                 ? iterateHeadsMethod1(aquifer.domain, aquifer.layers, 0, aquifer.settings, sums)
                                 : iterateHeadsMethod2(aquifer.domain, aquifer.layers[0], aquifer.settings);
        benchmark::DoNotOptimize(error);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(kSize) * kSize);
    state.counters["threads"] = threads;
}

void BM_GroundwaterMethod1Sweep(benchmark::State& state) { sweep(state, 1); }
void BM_GroundwaterMethod2Pass(benchmark::State& state) { sweep(state, 2); }

// 1 thread, then all threads (0).
BENCHMARK(BM_GroundwaterMethod1Sweep)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GroundwaterMethod2Pass)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
