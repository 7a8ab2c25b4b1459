// The interception step on a 1000 x 1000 grid with one and with three
// vegetation layers (cells per second), on 1 thread and on all threads; the
// step of a forest whose crowns hold snow, with the canopy energy balance,
// hourly; and the temperature window alone (one grid per hour, the mean of
// 24 grids per cell).
// Before timing, the grids of 1 thread and of all threads are compared cell
// by cell; a difference ends the benchmark with an error.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <string>
#include <vector>

#include "config/land_use_table.h"
#include "config/multilayer_land_use.h"
#include "evapotranspiration/interzeptionsmodellklasse.h"
#include "evapotranspiration/canopy_snow_physics.h"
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

const char* const forestSection =
    "[interception_model]\n1\n60\n31\ntf.asc\n0\ntf.stat 1001\nie.asc\n0\nie.stat 1001\nis.asc\n0\nis.stat 1001\n"
    "0.2\n0\n"
    "sct.asc\n0\nsct.stat 1001\nscrh.asc\n0\nscrh.stat 1001\nscrad.asc\n0\nscrad.stat 1001\nscw.asc\n0\nscw.stat 1001\n"
    "scl.asc\n0\nscl.stat 1001\nsca.asc\n0\nsca.stat 1001\nscalb.asc\n0\nscalb.stat 1001\nscs.asc\n0\nscs.stat 1001\n"
    "scu.asc\n0\nscu.stat 1001\nscq.asc\n0\nscq.stat 1001\n1.0\n0.1\n1.0\n"
    "ceb.asc\n0\nceb.stat 1001\ncebt.asc\n0\ncebt.stat 1001\ncebo.asc\n0\ncebo.stat 1001\ncebd.asc\n0\ncebd.stat 1001\n";

// A forest of one layer under snowfall around the melting point, snow on
// the ground: every cell runs the canopy snow model and its energy balance.
void BM_CanopySnowStep(benchmark::State& state) {
    Scene s("rudazare_bench_canopy_snow", gridSize);
    std::vector<LandUseEntry> landUses(2);
    landUses[1].readFromBlock(*s.logger,
                              "1 forest method = VariableDayCount { JulDays = 1 366; Albedo = 0.2 0.2; rsc = 80 80; "
                              "rs_interception = 50 50; rs_evaporation = 200 200; LAI = 1 1; Z0 = 1 1; VCF = 1 1; "
                              "RootDepth = 0.2 0.2; AltDep = 0 0; RootDist = 1.0; HReduDry = 3.45; TReduWet = 0.9; "
                              "LimitReduWet = 0.5; }",
                              "VariableDayCount");
    s.settings.landUseTable = landUses.data();
    s.add("precipitation", [](int r, int c) { return (r + c) % 5 == 0 ? 0.0 : 0.2 * ((r * 3 + c) % 10); });
    for (const char* n : {"pot_transpiration0", "pot_transpiration1", "potential_InterceptionEvap0",
                          "potential_InterceptionEvap1"})
        s.add(n, [](int r, int c) { return 0.0005 * ((r + c) % 100); });
    s.add("landuse1", [](int, int) { return 1.0; });
    s.add("leaf_area_index1", [](int r, int) { return 2.0 + 0.003 * r; });
    s.add("vegetation_coverage_degree1", [](int, int) { return 0.8; });
    s.add("RoughnessLength1", [](int, int) { return 1.2; });
    s.add("temperature", [](int r, int c) { return -4.0 + 0.005 * r + 0.003 * c; });
    s.add("AspectCorrectedGlobalRadiation", [](int r, int) { return 100.0 + 0.2 * r; });
    s.add("wind_speed", [](int, int c) { return 1.0 + 0.003 * c; });
    s.add("air_humidity", [](int r, int c) { return 0.6 + 0.0003 * ((r + c) % 1000); });
    s.add("cloudiness", [](int r, int) { return 0.001 * (r % 1000); });
    s.add("albedo", [](int, int) { return 0.8; });
    s.add("snow_storage_total", [](int r, int c) { return (r + c) % 4 == 0 ? 0.0 : 30.0; });
    s.add("surftemp", [](int r, int c) { return (r * c) % 9 == 0 ? -9999.0 : 268.0; });
    s.control(forestSection);
    interzeptionsmodellklasse module(s.settings);
    module.snowThresholdTemperature = 0.5;
    module.snowTransitionZone = 1.0;
    const std::vector<std::string> names = {"Snow_canopy_load", "Snow_canopy_unload_solid", "Snow_canopy_unload_liquid",
                                            "Snow_canopy_IR_radiation", "CEB_Canopy_Temperature", "throughfall0"};
    const std::vector<double> transpiration = s.cells({"pot_transpiration1"});
    // Back to the state of the start: empty crowns and leaves.
    const auto restart = [&] {
        for (const char* n : {"Snow_canopy_load", "Snow_canopy_age", "CEB_Canopy_Temperature_Old",
                              "interception_storage0", "interception_storage1", "Snow_canopy_albedo"}) {
            double** g = s.grid(n);
            const double v = std::string(n) == "Snow_canopy_albedo" ? 0.2 : 0.0;
            for (int r = 1; r <= gridSize; ++r)
                for (int c = 1; c <= gridSize; ++c)
                    if (g[r][c] != -9999.0) g[r][c] = v;
        }
        for (const char* n : {"pot_transpiration0", "pot_transpiration1"}) {
            double** g = s.grid(n);
            for (int r = 1; r <= gridSize; ++r)
                for (int c = 1; c <= gridSize; ++c) g[r][c] = transpiration[(r - 1) * gridSize + c - 1];
        }
    };
    // A new clock hour in every step: the window takes a grid each time.
    int hour = 13;
    const auto start = [&] {
        restart();
        hour = 13;
    };
    benchscene::timeModuleStep(state, s, names, start, [&] {
        module.computeStep(0, hour % 24, 21 + hour / 24, 1, 2001);
        ++hour;
    });
    module.releaseModule();
}

// The window of an hourly run: one new grid pushed (the oldest freed) and
// the mean of its 24 grids taken in every cell.
void BM_TemperatureWindow(benchmark::State& state) {
    GridStack window(24);
    const auto grid = [](double v) {
        OwnedGrid g(nullptr, 1, gridSize, 1, gridSize);
        for (int r = 1; r <= gridSize; ++r)
            for (int c = 0; c <= gridSize; ++c) g[r][c] = v + 0.001 * c;
        return g;
    };
    for (int i = 0; i < 24; ++i) window.push(grid(i));
    double sum = 0.0;
    for (auto _ : state) {
        window.push(grid(sum));
        for (int r = 1; r <= gridSize; ++r)
            for (int c = 1; c <= gridSize; ++c) sum += window.mean(r, c);
        benchmark::DoNotOptimize(sum);
        sum = 0.0;
    }
    state.counters["cells_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()) * gridSize * gridSize,
                                                            benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_InterceptionStep)
    ->ArgsProduct({{1, 0}, {1, 3}})
    ->ArgNames({"threads", "layers"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_CanopySnowStep)->ArgsProduct({{1, 0}})->ArgNames({"threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TemperatureWindow)->Unit(benchmark::kMillisecond)->UseRealTime();
