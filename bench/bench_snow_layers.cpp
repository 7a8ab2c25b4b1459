// Restructuring the snow layers of cells on 1 thread and on all threads:
// 20000 cells with three snow layers each, a melting pack whose layers
// drain, melt away and merge, each benchmark iteration one restructuring of
// every cell from the same start.
//
//   build/bench/bench_snow_layers
//
// Counters: cells per second (items) and the threads.  The cells are
// independent, so every thread count gives the same layers; the benchmark
// checks that against a one-thread pass and fails otherwise.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <sstream>
#include <vector>

#include "shell/log/logger.h"
#include "soil/snow_layers/snow_layer_restructuring.h"

namespace {

constexpr int S = 3;
constexpr int cells = 20000;
constexpr std::size_t width = S + 1;
// Per cell: solid, liquid, density, theta, thetaSat, thickness, SE, T.
constexpr std::size_t valuesPerCell = 8 * width;

SoilTypeEntry snowType() {
    std::ostringstream console;
    Logger log("/dev/null", 4, console);
    SoilTypeEntry type;
    type.readFromBlock(log, "1 snow { MultipleHorizons; layers = 3; thickness = 0.1; ksat = 1e-4; theta_sat = 0.9;"
                            " theta_res = 0.02; alpha = 3; Par_n = 2.5; DryDensity = 300; }");
    return type;
}

// Cell i: three layers of 0.2 .. 60 mm, water contents 0.1 .. 0.6, liquid
// fractions 0 .. 0.6 (a melting pack).
std::vector<double> startState() {
    std::vector<double> state(cells * valuesPerCell);
    for (int i = 0; i < cells; ++i) {
        double* v = state.data() + static_cast<std::size_t>(i) * valuesPerCell;
        for (int k = 1; k <= S; ++k) {
            const double w = 0.2 + 60.0 * ((i * 7 + k * 13) % 101) / 100.0;
            const double th = 0.1 + 0.5 * ((i * 3 + k * 5) % 11) / 10.0;
            const double se = 0.6 * ((i + k * 17) % 7) / 6.0;
            const std::size_t at = static_cast<std::size_t>(k);
            v[0 * width + at] = (1.0 - se) * w;  // solid
            v[1 * width + at] = se * w;          // liquid
            v[2 * width + at] = th;              // density
            v[3 * width + at] = th;              // theta
            v[4 * width + at] = 0.9;             // thetaSat
            v[5 * width + at] = w / (th * 1000.0);
            v[6 * width + at] = se;
            v[7 * width + at] = -2.0 * k;
        }
    }
    return state;
}

// The layers of every cell after one restructuring on `threads` threads.
std::vector<double> runCells(const SnowLayerParameters& p, const std::vector<double>& start, int threads) {
    std::vector<double> state = start;
#pragma omp parallel for schedule(dynamic, 64) num_threads(threads)
    for (int i = 0; i < cells; ++i) {
        double* v = state.data() + static_cast<std::size_t>(i) * valuesPerCell;
        // Column arrays hold layer k at k - S: pass them at index S.
        const SnowLayerColumn column{v,         v + width,     v + 3 * width + S, v + 4 * width + S,
                                     v + 5 * width + S, v + 6 * width + S, v + 2 * width, v + 7 * width + S};
        restructureSnowLayers(p, column);
    }
    return state;
}

void BM_RestructureSnowLayers(benchmark::State& state) {
    const SoilTypeEntry type = snowType();
    SnowLayerParameters p;
    p.snowType = &type;
    p.layerCount = S;
    const std::vector<double> start = startState();
    const int threads = state.range(0) == 0 ? omp_get_max_threads() : static_cast<int>(state.range(0));
    if (runCells(p, start, threads) != runCells(p, start, 1)) {
        state.SkipWithError("snow layers differ between thread counts");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(runCells(p, start, threads));
    state.SetItemsProcessed(state.iterations() * cells);
    state.counters["threads"] = threads;
}

}  // namespace

BENCHMARK(BM_RestructureSnowLayers)->Arg(1)->Arg(0)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
