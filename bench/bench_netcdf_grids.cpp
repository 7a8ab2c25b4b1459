// netCDF records of a 1000 x 1000 grid: appending one deflated record (double
// and single precision) through the grid writer, and reading one time slice
// back through the grid reader.  The grid is a smooth field with noise in the
// last digits, like a temperature or a snow depth.  items_per_second is
// records per second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <ostream>
#include <random>
#include <string>

#include "framework/modelobject.h"
#include "grid_bench_support.h"
#include "framework/netcdf_grid_writer.h"
#include "shell/log/logger.h"

namespace {

constexpr int gridSide = 1000;

struct Scratch : benchsupport::GridScratch {
    Scratch() : GridScratch("bench_netcdf_grids", gridSide, 100) {
        component->setGifGeoreference(9999, 9999, 9999, nullptr);
        std::mt19937 random(1000);
        std::uniform_real_distribution<double> noise(-0.05, 0.05);
        for (int r = 1; r <= gridSide; ++r)
            for (int c = 1; c <= gridSide; ++c)
                grid[r][c] = 10.0 * std::sin(r / 97.0) + 5.0 * std::cos(c / 53.0) + noise(random);
    }
};

void appendRecords(benchmark::State& state, bool doublePrecision) {
    Scratch s;
    NetcdfGridWriter::startNewRun();
    const std::string name = doublePrecision ? "record_double.asc" : "record_single.asc";
    for (auto _ : state) s.component->writeGrid(name, s.grid.rows(), false, doublePrecision, true);
    state.SetItemsProcessed(state.iterations());
    state.counters["file_MB"] = std::filesystem::file_size(s.dir / (name + ".nc")) / 1e6;
}

void BM_NetcdfAppendDouble(benchmark::State& state) { appendRecords(state, true); }
void BM_NetcdfAppendSingle(benchmark::State& state) { appendRecords(state, false); }

void BM_NetcdfReadSlice(benchmark::State& state) {
    Scratch s;
    NetcdfGridWriter::startNewRun();
    for (int k = 0; k < 10; ++k) s.component->writeGrid("series.asc", s.grid.rows(), false, false, true);
    OwnedGrid back;
    int k = 0;
    for (auto _ : state) {
        s.component->readGrid("series.asc.nc<series>" + std::to_string(k), back, 0, false, 0.0, false);
        k = (k + 1) % 10;
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_NetcdfAppendDouble)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NetcdfAppendSingle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NetcdfReadSlice)->Unit(benchmark::kMillisecond);
