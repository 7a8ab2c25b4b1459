// Throughput of the grid files on a 4000 x 4000 grid of values like
// "123.456": writing and reading ASCII, binary double and binary single grids
// in a scratch directory (the page cache).  bytes_per_second is the file size
// per second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <random>
#include <string>

#include "framework/modelobject.h"
#include "grid_bench_support.h"
#include "shell/log/logger.h"

namespace {

// Both benchmarks work on one shared random grid, built at the first call of scratch(), and their
// argument selects the file name and the format flags. The read benchmark writes its own file
// before timing, so it does not depend on the write benchmark having run.
constexpr int gridSide = 4000;

struct Scratch : benchsupport::GridScratch {
    Scratch() : GridScratch("bench_grid_files", gridSide, 25) {
        std::mt19937 random(4000);
        // Whole thousandths divided by 1000 give 100.000 to 999.999, so 123456 becomes 123.456 and
        // the ASCII numbers have nearly equal lengths.
        std::uniform_int_distribution<int> thousandths(100000, 999999);
        for (int r = 1; r <= gridSide; ++r)
            for (int c = 1; c <= gridSide; ++c) grid[r][c] = thousandths(random) / 1000.0;
    }
};

Scratch& scratch() {
    static Scratch s;
    return s;
}

// The order must match fileNames and the arguments 0 to 2 below, since the value is used as an
// index. Single precision is what writeGrid gets when both format flags are false.
enum Format { ascii, binaryDouble, binarySingle };
const char* const fileNames[] = {"grid.asc", "grid.dbl", "grid.flt"};

void BM_WriteGrid(benchmark::State& state) {
    Scratch& s = scratch();
    const auto format = static_cast<Format>(state.range(0));
    for (auto _ : state)
        s.component->writeGrid(fileNames[format], s.grid.rows(), format == ascii, format == binaryDouble, false);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(std::filesystem::file_size(s.dir / fileNames[format])));
}

void BM_ReadGrid(benchmark::State& state) {
    Scratch& s = scratch();
    const auto format = static_cast<Format>(state.range(0));
    s.component->writeGrid(fileNames[format], s.grid.rows(), format == ascii, format == binaryDouble, false);
    OwnedGrid target(nullptr, 1, gridSide, 1, gridSide, gridSide);
    for (auto _ : state) {
        double** rows = target.rows();
        s.component->readGrid(fileNames[format], rows, 0, false, false, 0.0, false, true, false);
        benchmark::DoNotOptimize(rows[gridSide][gridSide]);
    }
    // A single grid keeps only float precision: 123.456 comes back as about 123.456001, so the
    // expected value is rounded to float first. The other two formats must return the exact
    // double.
    if (target[17][23] != (format == binarySingle ? static_cast<float>(s.grid[17][23]) : s.grid[17][23]))
        state.SkipWithError("the grid read differs from the grid written");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(std::filesystem::file_size(s.dir / fileNames[format])));
}

}  // namespace

// A fixed count of 4 passes keeps the run short, as each one handles 16 million cells.
BENCHMARK(BM_WriteGrid)->ArgName("ascii0_double1_single2")->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_ReadGrid)->ArgName("ascii0_double1_single2")->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(4);
