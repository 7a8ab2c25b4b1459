// The interception step on a 1000 x 1000 grid with one and with three
// vegetation layers (cells per second), on 1 thread and on all threads.
// Before timing, the grids of 1 thread and of all threads are compared cell
// by cell; a difference ends the benchmark with an error.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <string>
#include <vector>

#include "config/land_use_table.h"
#include "config/multilayer_land_use.h"
#include "evapotranspiration/interzeptionsmodellklasse.h"
#include "module_bench_support.h"

namespace {

constexpr int gridSize = 1000;

using benchscene::Scene;

const char* const section =
    "[interception_model]\n1\n60\n2\ntf.asc\n0\ntf.stat 1001\nie.asc\n0\nie.stat 1001\nis.asc\n0\nis.stat 1001\n"
    "0.2\n0\n";

void BM_InterceptionStep(benchmark::State& state) {
    const int layerCount = static_cast<int>(state.range(1));
    Scene s("rudazare_bench_interception", gridSize);
    std::vector<LandUseEntry> landUses(3);
    const std::string curves =
        "JulDays = 1 366; Albedo = 0.2 0.2; rsc = 80 80; rs_interception = 50 50; rs_evaporation = 200 200; "
        "LAI = 1 1; Z0 = 0.1 0.1; VCF = 1 1; RootDepth = 0.2 0.2; AltDep = 0 0; RootDist = 1.0; "
        "HReduDry = 3.45; TReduWet = 0.9; LimitReduWet = 0.5;";
    landUses[1].readFromBlock(*s.logger, "1 grass method = VariableDayCount { " + curves + " }", "VariableDayCount");
    landUses[2].readFromBlock(*s.logger, "2 forest method = VariableDayCount { " + curves + " IntercepCap = 0.4; }",
                              "VariableDayCount");
    s.settings.landUseTable = landUses.data();
    std::vector<MultiLayerLandUseEntry> layered(2);
    if (layerCount > 1) {
        layered[1].readFromBlock(*s.logger, "1 forest { Landuse_Layers = 2, 2, 1; k_extinct = 0.4; LAI_scale = 8; }");
        s.settings.multiLayerLandUseTable = layered.data();
    }
    // Showers on part of the grid, none elsewhere; the limits vary over the cells.
    s.add("precipitation", [](int r, int c) { return (r + c) % 7 < 3 ? 0.0 : 0.1 * ((r * 3 + c) % 20); });
    for (int l = 0; l <= layerCount; ++l) {
        const std::string n = std::to_string(l);
        s.add("pot_transpiration" + n, [](int r, int c) { return 0.001 * ((r + 2 * c) % 300); });
        s.add("potential_InterceptionEvap" + n, [](int r, int c) { return 0.001 * ((2 * r + c) % 400); });
        if (l == 0) continue;
        s.add("landuse" + n, [](int r, int c) { return (r / 50 + c / 50) % 2 == 0 ? 1.0 : 2.0; });
        s.add("leaf_area_index" + n, [l](int r, int) { return 1.0 + l + 0.002 * r; });
        s.add("vegetation_coverage_degree" + n, [](int r, int c) { return 0.5 + 0.0004 * ((r + c) % 1000); });
        s.add("RoughnessLength" + n, [](int, int) { return 0.5; });
    }
    s.control(section);
    interzeptionsmodellklasse module(s.settings);
    std::vector<std::string> names;
    for (int l = 0; l <= layerCount; ++l)
        for (const char* base : {"interception_storage", "interception_evaporation", "throughfall", "pot_transpiration"})
            names.push_back(base + std::to_string(l));
    // Both runs start from the same state: empty storages and the potential
    // transpiration as made, which the step reduces in place.
    const std::vector<double> transpiration = s.cells({"pot_transpiration0"});
    const auto restart = [&] {
        for (int l = 0; l <= layerCount; ++l) {
            double** storage = s.grid("interception_storage" + std::to_string(l));
            double** g = s.grid("pot_transpiration" + std::to_string(l));
            for (int r = 1; r <= gridSize; ++r)
                for (int c = 1; c <= gridSize; ++c) {
                    if (storage[r][c] != -9999.0) storage[r][c] = 0.0;
                    g[r][c] = transpiration[(r - 1) * gridSize + c - 1];
                }
        }
    };
    benchscene::timeModuleStep(state, s, names, restart, [&] { module.computeStep(0, 13, 21, 6, 2001); });
    module.releaseModule();
}

}  // namespace

BENCHMARK(BM_InterceptionStep)
    ->ArgsProduct({{1, 0}, {1, 3}})
    ->ArgNames({"threads", "layers"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
