// The cell loop of the snow module on a 1000 x 1000 grid, method 2 (wind
// function): one hourly step, and one daily step with its night and day
// calls, in cells per second on 1 thread and on all threads.  Before timing,
// one step from the same state on 1 thread and on all threads is compared
// grid by grid; a difference ends the benchmark with an error.  The slides
// run on one thread and are measured in bench_snow_physics.  The glacier
// variant runs glacier method 11 with 30 % of the cells glacierized (half
// of them with firn), hourly, and also compares its glacier grids; its
// energy variant runs snow method 5 with glacier method 13, the energy
// balance on both parts of a glacier cell.  The
// yearly update of the glacier geometry runs once on a 2000 x 2000 grid with
// 200 glaciers on one thread.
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

// Method 2, or method 5 with the rows of its temperature grids, slides and
// energy settings.
std::string section(int step, int method = 2) {
    std::ostringstream s;
    s << "[snow_model]\n1\n" << step << "\n" << method << "\n1\n0.5\n0\n0.1\n0.5\n3\n2 2 2 2 2 2 2 2 2 2 2 2\n0.5\n0.01\n1\n3\n"
      << "0.4\n0.9\nrain.asc\n0\nrain.stat 0\nsnow.asc\n0\nsnow.stat 0\ndays.asc\n0\ndays.stat 0\nage.asc\n0\n"
      << "age.stat 0\nalbedo.stat 0\nout.asc\n0\nout.stat 0\nmelt.asc\n0\nmelt.stat 0\nsolid.asc\n0\nliquid.asc\n0\n"
      << "storage.stat 0\ntotal.asc\n0\n0\n";
    if (method == 5)
        s << "temp.asc\n0\ntemp.stat 0\nsurf.asc\n0\nsurf.stat 0\nin.asc\n0\nin.stat 0\nmob.asc\n0\nmob.stat 0\n"
          << "dep.asc\n0\ndep.stat 0\n50\n1\n30\n0.1\n1\n1\n1\n";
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

std::string iceFirnSection(int method) {
    return "[ice_firn]\n" + std::to_string(method) + "\n6\n4\n3\n0\n0.001\n0.002\n0.0005\n0.001\n24\n48\n12\n0\n0\n0\nfirnmelt.asc\n0\n"
           "qfirn.stat 2001\nicemelt.asc\n0\nqice.stat 2001\nqglac.stat 2001\nqsg.stat 2001\n0\n3 1200 0.5\n9 30\n"
           "0.0285 1.357 5 1\nfirn.stk\n0\nfirn.stat 0\ngmb.asc\n0\ngmbold.asc\n0\ngmb1.stat 0\ngmb2.stat 0\n1\n"
           "noglac.stat 0\nsg.asc\n0\nlg.asc\n0\ntg.asc\n0\nsmg.asc\n0\nstg.asc\n0\nsntg.asc\n0\nseg.asc\n0\n"
           "1000 0.25\n";
}

// One glacier step: the cell loop and the end of the step (bookkeeping
// and runoff storages of the glacier cells).  Energy variant: snow method 5
// on both parts of a glacier cell (glacier method 13), in the midday sun.
void BM_SnowModuleGlacierStep(benchmark::State& state) {
    const bool energy = state.range(1) != 0;
    Scene s("rudazare_bench_snow_glacier", gridSize);
    s.add("[elevation_model]", [](int r, int c) { return 800.0 + 0.8 * r + 0.3 * c; });
    s.add("zonegrid_soilmodel", [](int r, int) { return 1.0 + (r - 1) / 250; });
    s.add("albedo", [](int, int) { return 0.2; });
    s.add("landuse1", [](int, int) { return 1.0; });
    s.add("precipitation", [](int r, int c) { return 0.001 * ((r * 7 + c) % 1000); });
    s.add("temperature", [](int r, int c) { return -1.0 + 0.004 * r + 0.002 * c; });
    s.add("wind_speed", [](int, int) { return 1.0; });
    s.add("GlacierizedCells", [](int r, int c) { return (r * 3 + c) % 10 < 3 ? 0.2 + 0.1 * (c % 9) : 0.0; });
    // Every glacier lies within one subbasin (rows of 250).
    s.add("GlacierCodes", [](int r, int c) { return (r * 3 + c) % 10 < 3 ? 1.0 + (r - 1) / 125 : -9999.0; });
    if (energy) {
        s.add("global_radiation", [](int r, int) { return 400.0 + 0.1 * r; });
        s.add("AspectCorrectedGlobalRadiation", [](int r, int c) { return 300.0 + 0.1 * r + 0.05 * c; });
        s.add("air_humidity", [](int r, int c) { return 0.3 + 0.0006 * ((r + 2 * c) % 1000); });
        s.add("cloudiness", [](int r, int) { return 0.001 * (r % 1000); });
        s.add("snow_evaporation", [](int, int) { return 0.0; });
    }
    s.control(section(60, energy ? 5 : 2) + iceFirnSection(energy ? 13 : 11));
    schneemodellklasse module(s.settings);
    module.linkInputGrids(false);
    std::vector<std::string> names{"snowstorage_solid", "snowcover_outflow",          "melt_from_ice",
                                   "melt_from_firn",    "SolidSnowStorage_onGlacier", "SnowMelt_onGlacier",
                                   "firn_WE_stack",     "GlacierMassBalance"};
    if (energy)
        names.insert(names.end(), {"snow_evaporation", "snowtemp", "surftemp", "SnowEvaporation_onGlacier",
                                   "snowtemp_onGlacier", "surftemp_onGlacier"});
    // Every grid the step changes, and the firn levels, go back to the state
    // before the first step.
    std::vector<std::string> changed{"snowstorage_solid", "snowstorage_liquid", "snow_storage_total",
                                     "snow_age", "albedo", "LiquidSnowStorage_onGlacier", "TotalSnowStorage_onGlacier"};
    changed.insert(changed.end(), names.begin(), names.end());
    for (int r = 1; r <= gridSize; ++r)
        for (int c = 1; c <= gridSize; ++c) {
            s.grid("snowstorage_solid")[r][c] = 40.0 + 0.03 * r;
            if (c % 4 == 0 && s.grid("GlacierizedCells")[r][c] > 0.0) {
                s.grid("SolidSnowStorage_onGlacier")[r][c] = 5.0;
                s.grid("TotalSnowStorage_onGlacier")[r][c] = 5.0;
            }
        }
    const int stackEntry = s.registry.find("firn_WE_stack", false);
    double*** firn = s.registry[stackEntry].stack;
    const int levels = s.registry[stackEntry].levelCount;
    std::vector<std::vector<double>> saved0;
    for (const std::string& name : changed) saved0.push_back(s.cells({name}));
    std::vector<double> firn0;
    for (int r = 1; r <= gridSize; ++r)
        for (int c = 1; c <= gridSize; ++c)
            for (int k = 0; k <= levels; ++k) firn0.push_back(firn[r][c][k]);
    const auto restart = [&] {
        for (std::size_t n = 0; n < changed.size(); ++n) {
            double** g = s.grid(changed[n]);
            for (int r = 1; r <= gridSize; ++r)
                for (int c = 1; c <= gridSize; ++c)
                    g[r][c] = saved0[n][static_cast<std::size_t>((r - 1) * gridSize + c - 1)];
        }
        std::size_t at = 0;
        for (int r = 1; r <= gridSize; ++r)
            for (int c = 1; c <= gridSize; ++c)
                for (int k = 0; k <= levels; ++k) firn[r][c][k] = firn0[at++];
    };
    benchscene::timeModuleStep(state, s, names, restart, [&] {
        module.computeStep(0, 13, 12, 7, 2001);
        module.finishStep(0, 13, 12, 7, 2001);
    });
    module.releaseModule();
}

// The evaluation day's step on 2000 x 2000 cells of 100 m: 200 square
// glaciers of 30 x 30 cells, 20 x 10 of them, every other one with a
// negative, the rest with a positive balance of the year.
void BM_GlacierYearlyUpdate(benchmark::State& state) {
    constexpr int size = 2000;
    Scene s("rudazare_bench_glacier_year", size);
    const auto glacierCode = [](int r, int c) {
        const int br = (r - 1) / 200, bc = (c - 1) / 100;  // 10 x 20 blocks
        const int rr = (r - 1) % 200, cc = (c - 1) % 100;
        return rr >= 80 && rr < 110 && cc >= 35 && cc < 65 ? 1 + br * 20 + bc : 0;
    };
    s.add("[elevation_model]", [](int r, int c) { return 3000.0 - 0.5 * ((r - 1) % 200) + 0.01 * c; });
    s.add("zonegrid_soilmodel", [](int, int) { return 1.0; });
    s.add("albedo", [](int, int) { return 0.2; });
    s.add("landuse1", [](int, int) { return 1.0; });
    s.add("precipitation", [](int, int) { return 0.0; });
    s.add("temperature", [](int, int) { return -5.0; });
    s.add("temperature_night", [](int, int) { return -5.0; });
    s.add("wind_speed", [](int, int) { return 1.0; });
    s.add("GlacierizedCells", [&](int r, int c) { return glacierCode(r, c) > 0 ? 1.0 : 0.0; });
    s.add("GlacierCodes", [&](int r, int c) { return glacierCode(r, c) > 0 ? glacierCode(r, c) : -9999.0; });
    s.add("GlacierMassBalance", [&](int r, int c) {
        const int code = glacierCode(r, c);
        return code == 0 ? 0.0 : (code % 2 == 0 ? -3000.0 : 2000.0);
    });
    s.add("OldGlacierMassBalance", [](int, int) { return 0.0; });
    std::string section = iceFirnSection(11);
    section.replace(section.find("3 1200 0.5"), 10, "3 9000 0.5");  // no firn
    s.control(section.substr(0, 0) + [] {
        std::ostringstream t;
        t << "[snow_model]\n1\n1440\n1\n1\n0.5\n0\n0.1\n0.5\n3\n2\n0.5\n0.01\n1\n3\n0.4\n0.9\nrain.asc\n0\n"
          << "rain.stat 0\nsnow.asc\n0\nsnow.stat 0\ndays.asc\n0\ndays.stat 0\nage.asc\n0\nage.stat 0\n"
          << "albedo.stat 0\nout.asc\n0\nout.stat 0\nmelt.asc\n0\nmelt.stat 0\nsolid.asc\n0\nliquid.asc\n0\n"
          << "storage.stat 0\ntotal.asc\n0\n0\n";
        return t.str();
    }() + section);
    schneemodellklasse module(s.settings);
    module.linkInputGrids(false);
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    for (auto _ : state) {
        module.computeStep(0, 24, 30, 9, 2001);
        module.finishStep(0, 24, 30, 9, 2001);
    }
    omp_set_num_threads(saved);
    state.counters["glaciers"] = static_cast<double>(module.getGlacierList().records.size());
    module.releaseModule();
}

}  // namespace

BENCHMARK(BM_GlacierYearlyUpdate)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK(BM_SnowModuleGlacierStep)
    ->ArgsProduct({{1, 0}, {0, 1}})
    ->ArgNames({"threads", "energy"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_SnowModuleCellLoopMethod2)
    ->ArgsProduct({{1, 0}, {60, 1440}})
    ->ArgNames({"threads", "step"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
