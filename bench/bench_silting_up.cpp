// The silting-up step on a 1000 x 1000 grid, the parametric law (method 1)
// and user expressions (method 3), cells per second on 1 thread and on all
// threads.  Before timing, the grids of 1 thread and of all threads are
// compared cell by cell; a difference ends the benchmark with an error.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <string>
#include <vector>

#include "config/land_use_table.h"
#include "config/soil_table.h"
#include "module_bench_support.h"
#include "surface/siltingupclass.h"

namespace {

// Times the silting-up step for two methods on a Scene filled with patterned land use, soil and
// rain. The step changes grids that the next step starts from, so the benchmark keeps a copy of
// the rain and puts the listed grids back between passes. A one-thread pass is copied, the grids
// are restored, and a pass on the requested threads must match it exactly before timing starts.
// The land-use and soil tables are passed as raw pointers and must outlive the module.
constexpr int gridSize = 1000;
using benchscene::Scene;
using benchscene::threadCount;

std::string section(int method) {
    std::string text = "[SiltingUpModel]\n1\n60\n" + std::to_string(method) +
                       "\nsdisp.stat 0\nqdsu.stat 0\nsd.asc\n0\nrp.asc\n0\nek.asc\n0\nts.asc\n0\nqd.asc\n0\n1\n2.0\n0\n";
    // The added constants matter at zero: with P = 0 the logarithm becomes log10(0.05) and W is
    // about 0.53 instead of minus infinity, and with O = 0 the last power is 0.3^(-0.19), about
    // 1.26, instead of infinite.
    if (method == 3)
        // The parametric law, kept finite where it has no rain or no tillage.
        text += "SiltingUpExpressions {\n X = 65; Y = 12.2 * K^0.52 * (100 * L)^(-0.64);\n"
                " Z = 0.013 * (100 * L)^(-1.03) * K^0.7 * (O + 0.3)^(-0.19);\n W = 8.73 * log10(P + 0.05) + 11.89;\n"
                " V = (Y + (X - Y) * exp(-Z * Q)) * R / 60;\n}\n";
    return text;
}

void BM_SiltingUpStep(benchmark::State& state) {
    const int threads = threadCount(state);
    const int method = static_cast<int>(state.range(1));
    Scene s("rudazare_bench_silting", gridSize);
    std::vector<LandUseEntry> landUses(3);
    const std::string curves =
        "JulDays = 1 366; Albedo = 0.2 0.2; rsc = 80 80; rs_interception = 50 50; rs_evaporation = 200 200; "
        "LAI = 1 1; Z0 = 0.1 0.1; VCF = 1 1; RootDepth = 0.2 0.2; AltDep = 0 0; RootDist = 1.0; "
        "HReduDry = 3.45; TReduWet = 0.9; LimitReduWet = 0.5; SR_ResidCovrg = 0.1 0.3;";
    // Entries 1 and 2 match the values 1 and 2 of the landuse1 grid; only the field is given
    // tillage days, so the two uses differ there.
    landUses[1].readFromBlock(*s.logger, "1 field method = VariableDayCount { " + curves + " SoilTillage = 100 250; }",
                              "VariableDayCount");
    landUses[2].readFromBlock(*s.logger, "2 meadow method = VariableDayCount { " + curves + " }", "VariableDayCount");
    s.settings.landUseTable = landUses.data();
    SoilTable soils(3);
    soils[0].code = 2;
    soils[1].code = 1;
    soils[2].code = 2;
    // Grain fractions that add up to 1 (0.6 + 0.3 + 0.1); entry 1 keeps its default distribution.
    soils[2].GrainSizeDist = {0.6, 0.3, 0.1, 0.0, 0.0, 0.0, 0.0};
    s.settings.soilTable = soils.data();
    s.add("[elevation_model]", [](int r, int c) { return 300.0 + 0.5 * r + 0.2 * c; });
    // Tiles of 40 cells in diagonal bands: cell (1, 1) gives 0 and land use 2, cell (1, 40) gives
    // 1 and land use 1, cell (80, 80) gives 4 % 4 = 0 and land use 2 again.
    s.add("landuse1", [](int r, int c) { return (r / 40 + c / 40) % 4 == 0 ? 2.0 : 1.0; });
    s.add("vegetation_coverage_degree1", [](int r, int c) { return 0.0004 * ((r + c) % 1000); });
    s.add("soil_types", [](int r, int c) { return (r + c / 30) % 2 == 0 ? 1.0 : 2.0; });
    s.add("SurfStorSiltingUp", [](int, int) { return 0.0; });
    // Two diagonals in nine are dry, the others get 0 to 11.7, so both dry and rainy cells occur
    // in one step.
    s.add("precipitation", [](int r, int c) { return (r + c) % 9 < 2 ? 0.0 : 0.3 * ((r * 3 + c) % 40); });
    s.control(section(method));
    siltingupclass module(s.settings);
    module.linkInputGrids(false);
    const std::vector<std::string> names{"SiltingUpDisposition", "RainPause", "KineticEnergy",
                                         "TimeSinceLastSoilTillage", "DirectRunoffSiltingUp", "precipitation"};
    // Must be copied before the first step, as restore takes the original rain from here.
    const std::vector<double> rain = s.cells({"precipitation"});
    auto restore = [&] {
        // Cells of -9999 stay as they are. The copy is stored row by row from index 0 while the
        // grid counts from 1, so cell (2, 1) is rain[1000].
        for (const std::string& n : names) {
            double** g = s.grid(n);
            for (int r = 1; r <= gridSize; ++r)
                for (int c = 1; c <= gridSize; ++c)
                    if (g[r][c] != -9999.0) g[r][c] = n == "precipitation" ? rain[(r - 1) * gridSize + c - 1] : 0.0;
        }
    };
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    module.computeStep(0, 13, 21, 6, 2001);
    const std::vector<double> one = s.cells(names);
    restore();
    omp_set_num_threads(threads);
    module.computeStep(0, 13, 21, 6, 2001);
    if (s.cells(names) != one) {
        omp_set_num_threads(saved);
        state.SkipWithError("1 thread and many threads give different grids");
        return;
    }
    for (auto _ : state) {
        // Without the reset each iteration would go on from the state the last one left; the pause
        // keeps its cost out of the measured time.
        state.PauseTiming();
        restore();
        state.ResumeTiming();
        module.computeStep(0, 13, 21, 6, 2001);
        benchmark::DoNotOptimize(s.grid("DirectRunoffSiltingUp")[gridSize / 2][gridSize / 2]);
    }
    omp_set_num_threads(saved);
    module.releaseModule();
    state.counters["threads"] = threads;
    state.counters["cells_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()) * gridSize * gridSize,
                                                            benchmark::Counter::kIsRate);
}

}  // namespace

// Gives four runs, each thread setting with each method; the first value is read as range(0), the
// second as range(1).
BENCHMARK(BM_SiltingUpStep)
    ->ArgsProduct({{1, 0}, {1, 3}})
    ->ArgNames({"threads", "method"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
