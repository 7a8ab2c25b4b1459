// Potential evapotranspiration by Penman-Monteith in three vegetation layers
// on a 1000 x 1000 grid, one daily and one hourly step (cells per second), on
// 1 thread and on all threads.  Before timing, the grids of 1 thread and of
// all threads are compared cell by cell; a difference ends the benchmark with
// an error.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "config/multilayer_land_use.h"
#include "evapotranspiration/verdunstungsmodellklasse.h"
#include "framework/grid_registry.h"
#include "module_bench_support.h"
#include "shell/log/logger.h"

namespace {

// Fills a scene with synthetic input grids, writes the module's control section as text, builds
// the module from the scene's settings and lets timeModuleStep check and time one call of
// computePotentialEvapotranspiration. The land use table, the grids and the control section are
// set up before the module is constructed. Input grids per vegetation layer carry the suffixes 1
// to 3, while the result grids also have a suffix 0.
constexpr int gridSize = 1000;
constexpr int layerCount = 3;

using benchscene::Scene;

// The values are read by position, so lines must keep their order; step, 1440 or 60 minutes, is
// the only one that varies.
std::string section(int step) {
    std::ostringstream s;
    s << "[evapotranspiration]\n1\n" << step << "\n1\n1 1 1 1 1 1 1 1 1 1 1 1\n"
      << "0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5\n1.0\n"
      << "etp.asc\n0\netp.stat 0\netr.asc\n0\netr.stat 0\nevap.asc\n0\nevap.stat 0\n"
      << "evar.asc\n0\nevar.stat 0\nevs.asc\n0\nevs.stat 0\neip.asc\n0\neip.stat 0\nrgex.stat 0\n"
      // No temperature amplitude: repeated daily steps leave the temperature as it is.
      << "0.25 0.75 0 0\n0.072 -0.808 1.749 -0.239\n0.7 0.1\n1000\n0 0 0 0 0 0 0 0 0 0 0 0\n0.6 0.0\n\n\n";
    return s.str();
}

void BM_PenmanMonteithThreeLayers(benchmark::State& state) {
    const int step = static_cast<int>(state.range(1));
    Scene s("rudazare_bench_evapotranspiration", gridSize);
    // The settings keep a bare pointer to this data, so the table must outlive the module and must
    // not be resized after the pointer is taken.
    std::vector<MultiLayerLandUseEntry> table(2);
    table[1].readFromBlock(*s.logger, "1 forest { Landuse_Layers = 2, 2, 1; k_extinct = 0.4; LAI_scale = 8; }");
    s.settings.multiLayerLandUseTable = table.data();
    s.add("temperature", [](int r, int c) { return 12.0 - 0.002 * r + 0.001 * c; });
    s.add("temperature_night", [](int r, int c) { return 6.0 - 0.002 * r + 0.001 * c; });
    s.add("[elevation_model]", [](int r, int c) { return 500.0 + 0.8 * r + 0.3 * c; });
    s.add("wind_speed", [](int r, int c) { return 1.0 + 0.002 * ((r + c) % 1000); });
    s.add("SurfaceEvaporationResistance", [](int, int) { return 200.0; });
    s.add("albedo", [](int r, int) { return 0.15 + 0.00005 * r; });
    // The radiation grows with the step length: the factor is 1 for 60 minutes (150 to about 200)
    // and 24 for 1440 (3600 to about 4800).
    s.add("global_radiation", [step](int r, int c) { return (step / 60.0) * (150.0 + 0.05 * ((r * 7 + c) % 1000)); });
    s.add("air_humidity", [](int r, int c) { return 0.5 + 0.0003 * ((r + 3 * c) % 1000); });
    s.add("landuse", [](int, int) { return 1.0; });
    for (int l = 1; l <= layerCount; ++l) {
        const std::string n = std::to_string(l);
        s.add("landuse" + n, [](int, int) { return 1.0; });
        // Leaf area rises with the layer number, from 2 to 3 in layer 1 up to 4 to 5 in layer 3,
        // so the layers give different results.
        s.add("leaf_area_index" + n, [l](int r, int) { return 1.0 + l + 0.001 * r; });
        s.add("root_depth" + n, [](int, int) { return 1.0; });
        s.add("vegetation_coverage_degree" + n, [](int, int) { return 0.8; });
        s.add("SurfaceCanopyResistance" + n, [l](int, int) { return 60.0 + 10.0 * l; });
        s.add("SurfaceIntercepResistance" + n, [](int, int) { return 40.0; });
        s.add("RoughnessLength" + n, [l](int, int) { return 1.5 / l; });
    }
    s.control(section(step));
    verdunstungsmodellklasse module(s.settings);
    // The daily step is called with hour 24; the hourly one at 13 on 21 June, when there is
    // daylight.
    const int hour = step == 1440 ? 24 : 13;
    std::vector<std::string> names;
    for (int l = 0; l <= layerCount; ++l) {
        names.push_back("pot_transpiration" + std::to_string(l));
        names.push_back("potential_InterceptionEvap" + std::to_string(l));
    }
    names.push_back("potential_evaporation");
    // The restart function is empty because the step needs no reset between runs: with zero
    // temperature amplitude it finds the same temperature again.
    benchscene::timeModuleStep(state, s, names, [] {},
                               [&] { module.computePotentialEvapotranspiration(0, hour, 21, 6, 2001); });
    module.releaseModule();
}

}  // namespace

// Wall-clock time is used because the CPU time of the main thread would leave out the work of the
// other threads.
BENCHMARK(BM_PenmanMonteithThreeLayers)
    ->ArgsProduct({{1, 0}, {1440, 60}})
    ->ArgNames({"threads", "step"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
