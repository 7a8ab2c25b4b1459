// Cells per second of one interpolation step over a station network: 40 x
// 40 stations 5 km apart over a 2000 x 2000 grid of 100 m cells, bilinear
// (method 5) and splines (method 7), on 1 thread and on all threads.  The
// spline evaluation runs on the calling thread, the cell loop in parallel.
// Before timing, the grids of 1 thread and of all threads are compared cell
// by cell; a difference ends the benchmark with an error.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <memory>
#include <vector>

#include "framework/memory_handling.h"
#include "meteo/interpolation_step.h"
#include "meteo/station_mesh.h"
#include "meteo/tsplines.h"

namespace {

constexpr int gridSize = 2000;
constexpr int meshSize = 40;
constexpr int stationCount = meshSize * meshSize;

struct Scene {
    OwnedGrid zone{nullptr, 1, gridSize, 1, gridSize};
    OwnedGrid x{nullptr, 1, gridSize, 1, gridSize};
    OwnedGrid y{nullptr, 1, gridSize, 1, gridSize};
    OwnedGrid z{nullptr, 1, gridSize, 1, gridSize};
    OwnedGrid result{nullptr, 1, gridSize, 1, gridSize};
    OwnedGrid check{nullptr, 1, gridSize, 1, gridSize};
    std::vector<double> v, sx, sy, sz;
    LookupGrid lookup{1, gridSize, gridSize};
    SplineMatrix meshX{meshSize, meshSize}, meshY{meshSize, meshSize}, meshValues{meshSize, meshSize},
        meshY2{meshSize, meshSize};
    std::unique_ptr<TSplines> splines;

    Scene() : v(stationCount + 1), sx(stationCount + 1), sy(stationCount + 1), sz(stationCount + 1) {
        for (int r = 1; r <= gridSize; ++r)
            for (int c = 1; c <= gridSize; ++c) {
                zone[r][c] = 1.0;
                x[r][c] = 100.0 * c - 50.0;
                y[r][c] = 100.0 * (gridSize - r) + 50.0;
                z[r][c] = 500.0;
            }
        // Row by row from the south; mesh row 1 is the northernmost.
        for (int j = 0; j < meshSize; ++j)
            for (int i = 0; i < meshSize; ++i) {
                const int s = j * meshSize + i + 1;
                sx[s] = 2500.0 + 5000.0 * i;
                sy[s] = 2500.0 + 5000.0 * j;
                sz[s] = 500.0;
                v[s] = 10.0 * std::sin(sx[s] * 1e-4) * std::cos(sy[s] * 7e-5);
                meshX(meshSize - j, i + 1) = sx[s];
                meshY(meshSize - j, i + 1) = sy[s];
                meshValues(meshSize - j, i + 1) = v[s];
            }
        const MeshWindows w{stationCount, sx.data(), sy.data(),
                            computeStationSpacing(stationCount, sx.data(), sy.data()), 0.25};
#pragma omp parallel for schedule(dynamic, 1)
        for (int r = 1; r <= gridSize; ++r)
            for (int c = 1; c <= gridSize; ++c) lookup.set(r, c, cornersAround(w, x[r][c], y[r][c]));
        SplineGeometry g;
        g.nrows = g.ncols = gridSize;
        g.firstRow = 1;
        g.lastRow = gridSize;
        g.cellsize = 100.0;
        splines = std::make_unique<TSplines>(meshX, meshY, CellPoints(x.rows(), y.rows()), zone.rows(), g);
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
        in.lookupStations = &lookup;
        in.limits = {1.0, -1e9, 0.0, 1e9, 0.0};
        return in;
    }
    // One step: the splines first (method 7), then the cell loop.
    void step(const CellLoopInputs& in, double** grid) {
        if (in.method == 7) {
            splines->prepareColumnSplines(meshValues, meshY2);
            splines->evaluateOnGrid(meshValues, meshY2, grid);
        }
        interpolateCells(in, grid);
    }
};

Scene& scene() {
    static Scene s;
    return s;
}

void BM_StationMeshStep(benchmark::State& state) {
    const int method = static_cast<int>(state.range(0));
    const int threads = state.range(1) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(1));
    Scene& s = scene();
    const CellLoopInputs in = s.inputs(method);
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    s.step(in, s.check.rows());
    omp_set_num_threads(threads);
    s.step(in, s.result.rows());
    for (int r = 1; r <= gridSize; ++r)
        for (int c = 1; c <= gridSize; ++c)
            if (s.check[r][c] != s.result[r][c]) {
                omp_set_num_threads(saved);
                state.SkipWithError("1 thread and many threads give different grids");
                return;
            }
    for (auto _ : state) {
        s.step(in, s.result.rows());
        benchmark::DoNotOptimize(s.result[gridSize / 2][gridSize / 2]);
    }
    omp_set_num_threads(saved);
    state.counters["threads"] = threads;
    state.counters["cells_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * gridSize * gridSize, benchmark::Counter::kIsRate);
}

}  // namespace

// Methods 5 (bilinear) and 7 (splines); 1 thread and all (0).
BENCHMARK(BM_StationMeshStep)
    ->ArgsProduct({{5, 7}, {1, 0}})
    ->ArgNames({"method", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
