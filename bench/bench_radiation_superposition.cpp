// The radiation correction on a generated 2000 x 2000 terrain, one daily step
// of 24 sub-steps with terrain shading (cells x sub-steps per second), and the
// regional superposition of four inputs over three region layers on the same
// grid (cells per second), on 1 thread and on all threads.  Before timing, the
// grids of 1 thread and of all threads are compared cell by cell; a difference
// ends the benchmark with an error.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "config/region_weights.h"
#include "framework/grid_registry.h"
#include "meteo/expokorrklasse.h"
#include "meteo/regional_superposition.h"
#include "module_bench_support.h"
#include "shell/log/logger.h"

namespace {

// Times two grid modules, each on a Scene that supplies named input grids and a control section.
// Both benchmarks follow one path: add the grids, write the section, build the module from the
// settings, run a step on one thread and copy its output, run the same step on the requested
// threads and compare, then time further steps. One module instance serves all these passes, so
// the comparison also relies on a repeated step giving the same output again. The thread setting
// is restored on each way out.
constexpr int gridSize = 2000;
constexpr int subSteps = 24;

using benchscene::Scene;
using benchscene::threadCount;

void BM_RadiationCorrectionDailyStep(benchmark::State& state) {
    const int threads = threadCount(state);
    Scene s("rudazare_bench_radiation", gridSize);
    // Ridges and valleys with slopes up to about 40 degrees.
    s.add("[elevation_model]",
          [](int r, int c) { return 1500.0 + 600.0 * std::sin(r * 0.012) * std::cos(c * 0.009) + 0.2 * r; });
    // Slope and aspect come from formulas of their own and are not derived from the elevation
    // grid; the angle stays within 0 to 40, the aspect within 0 to 360.
    s.add("slope_angle", [](int r, int c) { return 40.0 * std::fabs(std::sin(r * 0.012 + c * 0.009)); });
    s.add("slope_aspect", [](int r, int c) { return std::fmod(r * 0.37 + c * 0.11, 360.0); });
    s.add("temperature", [](int r, int c) { return 10.0 - 0.001 * r + 0.0005 * c; });
    // The sub-step count is written from the same constant that scales the counter below, so the
    // rate stays right when subSteps is changed.
    s.control("[radiation_correction]\n1\n1440\n2\ncorr_t.asc\n0\n1.0\nrc.asc\n0\nshadow.asc\n0\n1\n" +
              std::to_string(subSteps) + "\n");
    expokorrklasse module(s.settings);
    const std::vector<std::string> names{"radiation_correction", "Ieff_max", "corr_temperature", "Shadow"};
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    module.computeStep(0, 24, 21, 6, 2001);
    // A copy, taken before the next step writes to the same grids; the later comparison is exact,
    // over all four named grids.
    const std::vector<double> one = s.cells(names);
    omp_set_num_threads(threads);
    module.computeStep(0, 24, 21, 6, 2001);
    if (s.cells(names) != one) {
        omp_set_num_threads(saved);
        state.SkipWithError("1 thread and many threads give different grids");
        return;
    }
    for (auto _ : state) {
        module.computeStep(0, 24, 21, 6, 2001);
        benchmark::DoNotOptimize(s.grid("radiation_correction")[gridSize / 2][gridSize / 2]);
    }
    omp_set_num_threads(saved);
    module.releaseModule();
    state.counters["threads"] = threads;
    // One iteration counts 2000 * 2000 * 24 = 96 million cell sub-steps.
    state.counters["cell_substeps_per_second"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * gridSize * gridSize * subSteps, benchmark::Counter::kIsRate);
}

void BM_RegionalSuperposition(benchmark::State& state) {
    const int threads = threadCount(state);
    Scene s("rudazare_bench_superposition", gridSize);
    RegionTable regions;
    regions.count = 3;
    regions.largestCode = 3;
    // Indexed by region code, hence four entries for the codes 0 to 3; here each code maps to the
    // position of the same number.
    regions.positionByCode = {0, 1, 2, 3};
    s.add("regression_regions", [](int, int c) { return c <= 700 ? 1.0 : c <= 1400 ? 2.0 : 3.0; });
    // The first two weights add up to 1 in every column: where the cosine is near 0 (column 393)
    // both are about 0.5, where it is near 1 or -1 (column 785) they are about 1 and 0.
    s.add("regression_weights1", [](int, int c) { return 0.5 + 0.5 * std::fabs(std::cos(c * 0.004)); });
    s.add("regression_regions2", [](int, int c) { return c <= 1000 ? 2.0 : 1.0; });
    s.add("regression_weights2", [](int, int c) { return 0.5 * (1.0 - std::fabs(std::cos(c * 0.004))); });
    // The third layer has weight 0 throughout and code 0 beyond column 1000, so column 500 has the
    // codes 1, 2, 3 and column 1500 has 3, 1, 0.
    s.add("regression_regions3", [](int, int c) { return c <= 1000 ? 3.0 : 0.0; });
    s.add("regression_weights3", [](int, int) { return 0.0; });
    const char* inputs[4] = {"temperature", "precipitation", "wind_speed", "air_humidity"};
    std::string block = "mix {";
    for (int k = 0; k < 4; ++k) {
        s.add(inputs[k], [k](int r, int c) { return std::sin(r * 0.001 * (k + 1)) + 0.001 * c; });
        // The third weight grows with the input, 0.25, 0.5, 0.75 and 1.0, so the four inputs enter
        // the mix differently.
        block += " entityinputgrid = " + std::string(inputs[k]) + "; regions = 1, 2, 3; weights = 1, -0.5, " +
                 std::to_string(0.25 * (k + 1)) + ";";
    }
    block += " outputgrid = mix.asc; writecode = 0; outputtable = mix.txt; statcode = 0; }\n";
    s.control("[RegionalSuperposition]\n1\n60\nNumberOfEntities = 1;\n" + block);
    RegionalSuperposition module(s.settings, &regions);
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    module.computeStep(0, 1, 1, 1, 2001);
    const std::vector<double> one = s.cells({"mix"});
    omp_set_num_threads(threads);
    module.computeStep(0, 1, 1, 1, 2001);
    if (s.cells({"mix"}) != one) {
        omp_set_num_threads(saved);
        state.SkipWithError("1 thread and many threads give different grids");
        return;
    }
    for (auto _ : state) {
        module.computeStep(0, 1, 1, 1, 2001);
        benchmark::DoNotOptimize(s.grid("mix")[gridSize / 2][gridSize / 2]);
    }
    omp_set_num_threads(saved);
    module.releaseModule();
    state.counters["threads"] = threads;
    // A cell counts once per step, however many inputs and region layers go into it.
    state.counters["cells_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * gridSize * gridSize, benchmark::Counter::kIsRate);
}

}  // namespace

// 1 thread and all (0).
BENCHMARK(BM_RadiationCorrectionDailyStep)->Arg(1)->Arg(0)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall-clock time is used because the CPU time of the calling thread would leave out the work of
// the other threads.
BENCHMARK(BM_RegionalSuperposition)->Arg(1)->Arg(0)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
