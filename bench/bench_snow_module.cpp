// The cell loop of the snow module on a 1000 x 1000 grid, method 2 (wind
// function): one hourly step, and one daily step with its night and day
// calls, in cells per second on 1 thread and on all threads.  Before timing,
// one step from the same state on 1 thread and on all threads is compared
// grid by grid; a difference ends the benchmark with an error.  The slides
// run on one thread and are measured in bench_snow_physics.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <sstream>
#include <string>
#include <vector>

#include "module_bench_support.h"
#include "snow/schneemodellklasse.h"

namespace {

constexpr int gridSize = 1000;
using benchscene::Scene;

std::string section(int step) {
    std::ostringstream s;
    s << "[snow_model]\n1\n" << step << "\n2\n1\n0.5\n0\n0.1\n0.5\n3\n2 2 2 2 2 2 2 2 2 2 2 2\n0.5\n0.01\n1\n3\n"
      << "0.4\n0.9\nrain.asc\n0\nrain.stat 0\nsnow.asc\n0\nsnow.stat 0\ndays.asc\n0\ndays.stat 0\nage.asc\n0\n"
      << "age.stat 0\nalbedo.stat 0\nout.asc\n0\nout.stat 0\nmelt.asc\n0\nmelt.stat 0\nsolid.asc\n0\nliquid.asc\n0\n"
      << "storage.stat 0\ntotal.asc\n0\n0\n";
    return s.str();
}

void BM_SnowModuleCellLoopMethod2(benchmark::State& state) {
    const int step = static_cast<int>(state.range(1));
    Scene s("rudazare_bench_snow_module", gridSize);
    s.add("[elevation_model]", [](int r, int c) { return 500.0 + 0.8 * r + 0.3 * c; });
    s.add("zonegrid_soilmodel", [](int, int) { return 1.0; });
    s.add("albedo", [](int, int) { return 0.2; });
    s.add("landuse1", [](int, int) { return 1.0; });
    s.add("precipitation", [step](int r, int c) { return (step / 60.0) * 0.001 * ((r * 7 + c) % 1000); });
    s.add("temperature", [](int r, int c) { return -2.0 + 0.004 * r + 0.002 * c; });
    s.add("temperature_night", [](int r, int c) { return -6.0 + 0.004 * r + 0.002 * c; });
    s.add("wind_speed", [](int r, int c) { return 1.0 + 0.002 * ((r + c) % 1000); });
    s.control(section(step));
    schneemodellklasse module(s.settings);
    module.linkInputGrids(false);
    const int hour = step == 1440 ? 24 : 13;
    const auto restart = [&] {
        for (int r = 1; r <= gridSize; ++r)
            for (int c = 1; c <= gridSize; ++c) {
                s.grid("snowstorage_solid")[r][c] = 40.0 + 0.03 * r;
                s.grid("snowstorage_liquid")[r][c] = 0.0;
                s.grid("snow_age")[r][c] = 2.0;
            }
    };
    const std::vector<std::string> names{"snowstorage_solid", "snowstorage_liquid", "snow_storage_total",
                                         "snowcover_outflow", "snow_fraction",      "rain_fraction",
                                         "snow_age",          "albedo"};
    benchscene::timeModuleStep(state, s, names, restart, [&] { module.computeStep(0, hour, 12, 3, 2001); });
    module.releaseModule();
}

}  // namespace

BENCHMARK(BM_SnowModuleCellLoopMethod2)
    ->ArgsProduct({{1, 0}, {60, 1440}})
    ->ArgNames({"threads", "step"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
