// Cells per second of one interpolation step: inverse distance (weight 2),
// nearest station, nearest station with lapse rate and the elevation
// regression fitted to the stations, alone and with inverse distance, over a
// 1000 x 1000 grid from 50 stations, on 1 thread and on all threads.  Before timing, the
// grids of 1 thread and of all threads are compared cell by cell; a
// difference ends the benchmark with an error.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <vector>

#include "framework/memory_handling.h"
#include "meteo/elevation_regression.h"
#include "meteo/interpolation_step.h"

namespace {

constexpr int gridSize = 1000;
constexpr int stationCount = 50;

struct Scene {
    OwnedGrid zone{nullptr, 1, gridSize, 1, gridSize};
    OwnedGrid x{nullptr, 1, gridSize, 1, gridSize};
    OwnedGrid y{nullptr, 1, gridSize, 1, gridSize};
    OwnedGrid z{nullptr, 1, gridSize, 1, gridSize};
    OwnedGrid result{nullptr, 1, gridSize, 1, gridSize};
    OwnedGrid check{nullptr, 1, gridSize, 1, gridSize};
    std::vector<double> v, sx, sy, sz;
    RegressionCoefficients profile;
    Scene() : v(stationCount + 1), sx(stationCount + 1), sy(stationCount + 1), sz(stationCount + 1) {
        for (int r = 1; r <= gridSize; ++r)
            for (int c = 1; c <= gridSize; ++c) {
                zone[r][c] = 1.0;
                x[r][c] = 100.0 * c - 50.0;
                y[r][c] = 100.0 * (gridSize - r) + 50.0;
                z[r][c] = 500.0 + 1000.0 * std::sin(r * 0.01) * std::cos(c * 0.013);
            }
        for (int i = 1; i <= stationCount; ++i) {
            v[i] = 10.0 * std::sin(i * 1.7);
            sx[i] = std::fmod(i * 7919.0, 100000.0);
            sy[i] = std::fmod(i * 3571.0 * 3.0, 100000.0);
            sz[i] = 300.0 + 40.0 * i;
        }
        const StationPoints stations{stationCount, v.data(), sx.data(), sy.data(), sz.data(), 9998.0};
        profile = computeElevationRegression(stations, {1200.0, 1800.0, 100.0, 0, 50.0, -0.005});
    }
    CellLoopInputs inputs(int method) const {
        CellLoopInputs in;
        in.method = method;
        in.firstRow = 1;
        in.lastRow = gridSize;
        in.ncols = gridSize;
        in.zoneGrid = zone.rows();
        in.cells = in.coords = CellPoints(x.rows(), y.rows());
        in.elevation = z.rows();
        in.stations = {stationCount, v.data(), sx.data(), sy.data(), sz.data(), 9998.0};
        in.rotatedStations = in.stations;
        in.idw = {2000, 2.0, 50000.0 * 50000.0};
        in.lapseRate = -0.0065;
        in.limits = {1.0, -1e9, 0.0, 1e9, 0.0};
        in.regression = &profile;
        in.idwFraction = 0.5;
        return in;
    }
};

Scene& scene() {
    static Scene s;
    return s;
}

void BM_InterpolateCells(benchmark::State& state) {
    const int method = static_cast<int>(state.range(0));
    const int threads = state.range(1) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(1));
    Scene& s = scene();
    const CellLoopInputs in = s.inputs(method);
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    interpolateCells(in, s.check.rows());
    omp_set_num_threads(threads);
    interpolateCells(in, s.result.rows());
    for (int r = 1; r <= gridSize; ++r)
        for (int c = 1; c <= gridSize; ++c)
            if (s.check[r][c] != s.result[r][c]) {
                omp_set_num_threads(saved);
                state.SkipWithError("1 thread and many threads give different grids");
                return;
            }
    for (auto _ : state) {
        interpolateCells(in, s.result.rows());
        benchmark::DoNotOptimize(s.result[gridSize / 2][gridSize / 2]);
    }
    omp_set_num_threads(saved);
    state.counters["threads"] = threads;
    state.counters["cells_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * gridSize * gridSize, benchmark::Counter::kIsRate);
}

}  // namespace

// Methods 1 (inverse distance), 4 (nearest station), 10 (elevation
// regression), 11 (regression and inverse distance), 12 (lapse rate); 1
// thread and all (0).
BENCHMARK(BM_InterpolateCells)
    ->ArgsProduct({{1, 4, 10, 11, 12}, {1, 0}})
    ->ArgNames({"method", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
