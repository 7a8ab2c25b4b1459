// Soil sub-steps of the unsaturated zone on 1 thread and on all threads:
// the example catchment's grid (30 x 40 cells of its two soils in eight
// layers, 862 computed cells) and a synthetic grid of 500 x 500 cells of a
// ten-layer soil; the example grid also with the heat transfer on (explicit
// method 1 and implicit method 11, air at -3 to +3 degC over a lower boundary
// from the elevation, heat steps of at most 1800 s).  Each benchmark iteration is one sub-step of every cell
// with rain (2 mm per hour) and transpiration (0.2 mm per hour), method 3
// (the inner steps follow the fluxes, no shorter than 60 s), after one
// untimed sub-step that starts the water moving.
//
//   build/bench/bench_soil_substep
//
// The river variant puts a river down the middle column of the synthetic
// grid (500 river-link cells of subbasin 1, 1 m deep, 5 m wide), couples the
// groundwater and re-infiltrates in the order of the river link (surface
// water interaction 2): the river cells are computed one after the other in
// the pseudo-row, on one thread, while the other rows run in parallel.
// Its counter river_cell_share is the pseudo-row's share of the cells; the
// coupling takes the water table from the saturated layers and needs fewer
// iterations, so compare its rates with each other, not with the plain grid.  The
// tracer variant carries two tracers (one evaporating) through the soil of
// the synthetic grid, without river.
//
// Counters: computed cells per second (items), cell inner steps per second,
// the mean over the cells of the largest iteration count of an inner step,
// and the threads.  The parallel efficiency is the ratio of the all-thread
// rate to the one-thread rate over the thread count.  The idle threads wait
// passively between regions as they do in the program: spinning threads
// hold the cores the working ones need, and on a machine shared with busy
// processes the example's sub-step took some 30 times as long on all
// threads as on one.
//
// What bounds it: the column numerics.  In a profile of the synthetic grid on
// one thread the flux limiting takes about 37 % of the time (every boundary's
// inversion test read off the straight pieces of the suction tables; about
// 44 % of the boundaries stand inverted, two thirds of those at every scale
// of their flux, the others bisected in about 7 passes), the interlayer
// fluxes about 17 %, the balance 9 %, heads 6 %, the update 2 % (it takes
// the contents of the balance's last, unchanging sweep); the column step
// around the numerics takes about 7 %.  What is left is mostly the
// divisions of the look-ups, the conductivities, the fluxes and the
// balance, some 60 per cell iteration, and the branches of the flux limit,
// whose outcomes follow the data.  BM_PlainColumnKernel times the bare
// arithmetic of the same column beside it.
//
// The model needs about 16 iterations per inner step where the kernel takes
// 8: near the wet zone the flux limit turns boundaries on and off from one
// iteration to the next (a boundary inverted at every scale keeps 2^-51 of
// its flux), so the largest change alternates between about 1e-3 and 1e-5,
// and only the running mean of the iterates (from the fourth iteration on)
// damps it below max_error.  Every iteration changes the water contents, so
// none can be left out without changing the results.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/soil/unsatzon_test_support.h"
#include "config/land_use_table.h"
#include "config/soil_hydraulics.h"
#include "config/soil_table.h"
#include "example_catchment_data.h"
#include "framework/grid_registry.h"
#include "shell/log/logger.h"
#include "config/process_regions.h"
#include "config/tracer_table.h"
#include "soil/unsatzone/unsatzonmodellklasse.h"

namespace {

namespace fs = std::filesystem;
namespace ec = example_catchment;

struct NullBuffer : std::streambuf {
    int overflow(int c) override { return c; }
};

// The soil blocks of the example's "[soil_table]": every line from the first
// block's head to its closing brace, per soil.
std::vector<std::string> exampleSoilBlocks() {
    std::ifstream in(RUDAZARE_EXAMPLE_CONTROL_FILE);
    std::string line;
    while (std::getline(in, line) && line.rfind("[soil_table]", 0) != 0) {
    }
    std::getline(in, line);  // the number of soils
    std::vector<std::string> blocks;
    std::string block;
    while (std::getline(in, line) && !line.empty()) {
        block += line + "\n";
        if (line.find('}') != std::string::npos) {
            blocks.push_back(block);
            block.clear();
        }
    }
    return blocks;
}

// A grid registry with the grids the soil model links, the soils, and the
// model built on them.
struct SoilScene {
    int nrows;
    int ncols;
    fs::path previous = fs::current_path();
    fs::path dir;
    NullBuffer nullBuffer;
    std::ostream console{&nullBuffer};
    std::unique_ptr<Logger> logger;
    GridRegistry registry;
    std::vector<std::unique_ptr<OwnedGrid>> grids;
    std::vector<int> zonePositions{0, 1, 2, 3};
    RowColumnRange ranges;
    std::vector<int> listed{0};
    std::vector<ZoneRecord> zoneTable = std::vector<ZoneRecord>(4);
    std::vector<SoilTypeEntry> soils;
    std::vector<LandUseEntry> landUses = std::vector<LandUseEntry>(3);
    StatisticsDescriptorList descriptors = StatisticsDescriptorList(statisticsListSize + 1);
    SubModelSettings settings;
    std::unique_ptr<unsatzonmodellklasse> model;
    std::atomic<long long> innerSteps{0};
    std::atomic<long long> iterations{0};
    // The river links (river variant).
    OwnedGrid regions, helper, halo;
    ProcessRegions processRegions;
    std::vector<TracerDescription> tracers;  // tracer variant

    SoilScene(int rows, int cols, double cellsize, const std::function<double(int, int)>& zone,
              const std::function<double(int, int)>& elevation, const std::function<double(int, int)>& soil,
              const std::vector<std::string>& soilBlocks, const std::string& codes, const std::string& values,
              const std::string& heatSection = "",
                    const std::function<double(int, int)>& riverLink = {}, int tracerCount = 0)
        : nrows(rows), ncols(cols), dir(fs::temp_directory_path() / ("bench_soil_substep_" + std::to_string(::getpid()))) {
        fs::create_directories(dir);
        logger = std::make_unique<Logger>((dir / "diag.xml").string(), 0, console);
        ranges.assign(static_cast<std::size_t>(rows) + 1, ColumnRange{1, cols});
        for (int z = 1; z <= 3; ++z) zoneTable[static_cast<std::size_t>(z)][ZoneRecord::code] = z;
        add("zonegrid", zone);
        add("[elevation_model]", elevation);
        add("zonegrid_soilmodel", zone);
        for (const char* g : {"landuse1"}) add(g, [&](int r, int c) { return zone(r, c) > 0.0 ? 1.0 : -9999.0; });
        for (const char* g : {"leaf_area_index1", "SurfaceCanopyResistance1", "SurfaceIntercepResistance1",
                              "RoughnessLength1", "pot_transpiration0", "real_transpiration0", "real_transpiration1",
                              "SurfaceEvaporationResistance", "albedo", "potential_evaporation", "real_evaporation",
                              "precipitation"})
            add(g, [](int, int) { return 0.0; });
        add("root_depth1", [](int, int) { return 0.5; });
        add("vegetation_coverage_degree1", [](int, int) { return 0.8; });
        add("pot_transpiration1", [](int, int) { return 0.2; });
        add("slope_angle", [](int r, int c) { return 5.0 + (r + c) % 20; });
        add("soil_types", soil);
        add("temperature", [](int r, int c) { return -3.0 + 0.3 * ((r + 2 * c) % 21); });
        soils.resize(soilBlocks.size() + 1);
        for (std::size_t i = 0; i < soilBlocks.size(); ++i) soils[i + 1].readFromBlock(*logger, soilBlocks[i]);
        soils[0].code = static_cast<int>(soilBlocks.size());
        settings.logger = logger.get();
        settings.latitude = 47.5;
        settings.longitude = 15.0;
        settings.referenceMeridian = 15.0;
        settings.controlFileName = (dir / "control.ini").string();
        settings.outputInterval = 24;
        settings.listedZones = &listed;
        settings.registry = &registry;
        settings.zonePositionByCode = &zonePositions;
        settings.zoneTable = &zoneTable;
        settings.rowColumnRange = &ranges;
        settings.zoneCount = 3;
        settings.largestZoneCode = 3;
        settings.ncols = cols;
        settings.nrows = rows;
        settings.firstRow = 1;
        settings.lastRow = rows;
        settings.cellsize = cellsize;
        settings.endYear = 2001;
        settings.endMonth = 12;
        settings.endDay = 31;
        settings.outputDirectory = dir.string() + "/";
        settings.inputDirectory = dir.string() + "/";
        settings.soilTable = soils.data();
        settings.landUseTable = landUses.data();
        settings.statisticsDescriptors = &descriptors;
        settings.statisticsDescriptorCount = statisticsListSize;

        soiltest::UnsatzonSection section;
        section.time = "60";
        section.method = "3";
        section.codes = codes;
        section.values = values;
        section.iniGwLevel = "1.5";
        if (riverLink) {
            section.surfaceWater = "2";
            add("river_links", riverLink);
            add("river_depth", [&](int r, int c) { return riverLink(r, c) > 0.0 ? 1.0 : 0.0; });
            add("river_width", [&](int r, int c) { return riverLink(r, c) > 0.0 ? 5.0 : 0.0; });
            add("kolmation", [&](int r, int c) { return riverLink(r, c) > 0.0 ? 1e-6 : 0.0; });
            regions = OwnedGrid(nullptr, 1, rows, 1, cols);
            halo = OwnedGrid(nullptr, 1, rows, 1, cols);
            helper = OwnedGrid(nullptr, 1, rows, 0, 2 * cols);
            processRegions = divideIntoProcessRegions(*logger, grid("zonegrid_soilmodel"), grid("river_links"),
                                                      grid("[elevation_model]"), regions.rows(), helper.rows(),
                                                      halo.rows(), rows, cols, -9999.0);
        }
        std::ofstream(settings.controlFileName) << section.text() << "60\nsubsteps.stat 0\nsubsteps.asc\n0\n"
                                                << heatSection;
        // The model's log lines go to the scratch folder.
        fs::current_path(dir);
        model = std::make_unique<unsatzonmodellklasse>(settings, nullptr, riverLink ? &processRegions : nullptr, 2);
        model->setSubStepCount(2);
        if (riverLink) model->groundwaterActive = 1;
        int status = 0;
        if (tracerCount > 0) {
            tracers.resize(static_cast<std::size_t>(tracerCount) + 1);
            for (int t = 1; t <= tracerCount; ++t) {
                TracerDescription& d = tracers[static_cast<std::size_t>(t)];
                d.name = "Tr" + std::to_string(t);
                d.evaporating = t == 2 ? 1 : 0;
                d.max_conc = 100.0;
                d.half_time = -9999.0;
                d.soilini = 1.0;
                d.gwini = 2.0;
                d.path = dir.string() + "/";
                d.statext = "sta";
                d.gridext = "grd";
                add("concflux_tracer_" + std::to_string(t) + "_input", [](int, int) { return 3.0; });
            }
            model->initTracers(status, tracerCount, tracers.data(), descriptors, statisticsListSize);
        } else {
            model->initTracerStorage(status, {}, descriptors, statisticsListSize);
        }
        if (riverLink) {
            model->prepareMPIReinfiltration();
            RiverLinkRecord& river = (*model->getRiverLinkRecords())[1];
            river.discharge = 5.0;
            river.velocity = 0.5;
        }
        model->columnStepObserver = [this](int, int, const ColumnStepReport& report) {
            innerSteps.fetch_add(report.innerSteps, std::memory_order_relaxed);
            iterations.fetch_add(report.largestIteration, std::memory_order_relaxed);
        };
        double** rain = grid("precipitation");
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) rain[r][c] = 2.0;
        model->beginStep(0, 1, 1, 6, 2001);
        model->computeSubStep(0, 1, 1, 6, 2001);
    }
    ~SoilScene() {
        model->finishRun(false);
        model.reset();
        logger.reset();
        fs::current_path(previous);
        fs::remove_all(dir);
    }
    void add(const std::string& name, const std::function<double(int, int)>& value) {
        auto g = std::make_unique<OwnedGrid>(nullptr, 1, nrows, 1, ncols);
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) (*g)[r][c] = value(r, c);
        const int index = registry.freeEntry();
        registry[index].grid = g->rows();
        registry[index].gridName = name;
        registry[index].fileName = name;
        registry[index].firstRow = 1;
        registry[index].lastRow = nrows;
        registry.markUsed(index);
        grids.push_back(std::move(g));
    }
    double** grid(const std::string& name) const { return registry[registry.find(name, false)].grid; }
    long long computedCells() const {
        long long count = 0;
        double** zones = grid("zonegrid_soilmodel");
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) count += zones[r][c] != -9999.0 ? 1 : 0;
        return count;
    }
};

int threadsOf(const benchmark::State& state) {
    return state.range(0) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(0));
}

void runSubSteps(benchmark::State& state, SoilScene& scene) {
    const int threads = threadsOf(state);
    const int saved = omp_get_max_threads();
    omp_set_num_threads(threads);
    const long long cells = scene.computedCells();
    scene.innerSteps = 0;
    scene.iterations = 0;
    long long subSteps = 0;
    for (auto _ : state) {
        scene.model->computeSubStep(0, 2, 1, 6, 2001);
        ++subSteps;
    }
    omp_set_num_threads(saved);
    state.SetItemsProcessed(subSteps * cells);
    state.counters["cell_inner_steps"] =
        benchmark::Counter(static_cast<double>(scene.innerSteps.load()), benchmark::Counter::kIsRate);
    state.counters["largest_iterations_per_cell"] =
        static_cast<double>(scene.iterations.load()) / static_cast<double>(std::max(1LL, subSteps * cells));
    state.counters["threads"] = threads;
    state.counters["river_cell_share"] =
        static_cast<double>(scene.model->getPseudoRowLength()) / static_cast<double>(std::max(1LL, cells));
}

// [heat_transfer] of the given method with the defaults of its values.
std::string heatSection(int method) {
    return "\n[heat_transfer]\n1\n" + std::to_string(method) +
           "\n0\n0\n12\n-0.007\n800\n1500\n2.0\n1e-10\n0.5562\n2.33\n4187\n1940\n2090\n334000\n1000\n"
           "1.22\n0.5\n60\n1800\n0.6\n1\npoint_temperature.txt\nthaw.stat 0\ntemperature.stack\n0\n"
           "thaw.asc\n0\nliquid_share.stack\n0\n";
}

// The soil model on the example catchment's grids, with the given
// sections after [unsatzon_model] (empty: none), prepared before the steps.
void runExampleCatchment(benchmark::State& state, const std::string& heat,
                         const std::function<void(SoilScene&)>& prepare = {}) {
    static const ec::CatchmentGrids g = ec::makeGrids();
    const auto at = [](const ec::Grid& grid) {
        return [&grid](int r, int c) {
            return grid[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)];
        };
    };
    SoilScene scene(ec::nrows, ec::ncols, ec::cellsize, at(g.zones), at(g.elevation),
                    [&](int r, int c) {
                        const double s = at(g.soil)(r, c);
                        return s == ec::nodata ? 1.0 : s;
                    },
                    exampleSoilBlocks(), "1 2 3",
                    "6 5 10\n60 50 100\n8 10 5\n0.5 0.4 0.6\n0.05 0.05 0.08\n0.3 0.3 0.2\n", heat);
    if (prepare) prepare(scene);
    runSubSteps(state, scene);
}

void BM_ExampleCatchment(benchmark::State& state) { runExampleCatchment(state, ""); }

void BM_ExampleCatchmentHeat(benchmark::State& state) {
    state.counters["heat_method"] = static_cast<double>(state.range(1));
    runExampleCatchment(state, heatSection(static_cast<int>(state.range(1))));
}

// The example catchment with the heat transfer and three snow layers on
// the soil, each cell with a wet pack at 0 degC under air at +3 degC.
void BM_ExampleCatchmentLayeredSnow(benchmark::State& state) {
    std::string snow = "\n[LayeredSnowModel]\n1\n2\n450\n550\n0\n0.01\n0.1\n1\n1\n";
    for (const char* n : {"swes", "swel", "tsnow", "thsnow", "hhyd", "hgeo", "qu", "thick", "dens", "upper"})
        snow += std::string(n) + ".asc\n0\n";
    snow += "\n[LayeredSnowProperties]\n1\n1 snow { MultipleHorizons; layers = 3; thickness = 0.1; ksat = 1e-4;"
            " theta_sat = 0.9; theta_res = 0.02; alpha = 3; Par_n = 2.5; DryDensity = 250; }\n";
    runExampleCatchment(state, heatSection(11) + snow, [](SoilScene& scene) {
        const auto stack = [&](const char* name) { return scene.registry[scene.registry.find(name, false)].stack; };
        double** air = scene.grid("temperature");
        for (int r = 1; r <= scene.nrows; ++r)
            for (int c = 1; c <= scene.ncols; ++c) {
                air[r][c] = 3.0;
                for (int j = 1; j <= 3; ++j) {
                    stack("SnowWaterEquivalentSolid")[r][c][j] = 200.0;
                    stack("SnowWaterEquivalentLiquid")[r][c][j] = 5.0;
                    stack("Temperature_Stack_Snow")[r][c][j] = 0.0;
                }
            }
    });
}

void BM_SyntheticGrid(benchmark::State& state) {
    const std::vector<std::string> soil{
        "1 loam method = MultipleHorizons { ksat = 1e-5; theta_sat = 0.42; theta_res = 0.06; alpha = 1.8;"
        " Par_n = 1.4; ksat_topmodel = 1e-5; k_recession = 0.9; layers = 10; thickness = 0.15; }"};
    SoilScene scene(
        500, 500, 25.0, [](int, int) { return 1.0; }, [](int r, int c) { return 1000.0 + 0.5 * r + 0.2 * c; },
        [](int, int) { return 1.0; }, soil, "1", "6\n60\n8\n0.5\n0.05\n0.3\n");
    runSubSteps(state, scene);
}

void BM_SyntheticGridRiver(benchmark::State& state) {
    const std::vector<std::string> soil{
        "1 loam method = MultipleHorizons { ksat = 1e-5; theta_sat = 0.42; theta_res = 0.06; alpha = 1.8;"
        " Par_n = 1.4; ksat_topmodel = 1e-5; k_recession = 0.9; layers = 10; thickness = 0.15; }"};
    SoilScene scene(
        500, 500, 25.0, [](int, int) { return 1.0; }, [](int r, int c) { return 1000.0 + 0.5 * r + 0.2 * c; },
        [](int, int) { return 1.0; }, soil, "1", "6\n60\n8\n0.5\n0.05\n0.3\n", "",
        [](int, int c) { return c == 250 ? 1.0 : -9999.0; });
    runSubSteps(state, scene);
}

void BM_SyntheticGridTracers(benchmark::State& state) {
    const std::vector<std::string> soil{
        "1 loam method = MultipleHorizons { ksat = 1e-5; theta_sat = 0.42; theta_res = 0.06; alpha = 1.8;"
        " Par_n = 1.4; ksat_topmodel = 1e-5; k_recession = 0.9; layers = 10; thickness = 0.15; }"};
    SoilScene scene(
        500, 500, 25.0, [](int, int) { return 1.0; }, [](int r, int c) { return 1000.0 + 0.5 * r + 0.2 * c; },
        [](int, int) { return 1.0; }, soil, "1", "6\n60\n8\n0.5\n0.05\n0.3\n", "", {}, 2);
    runSubSteps(state, scene);
}

// The plain kernel of the column numerics, timed beside the model as the
// yardstick of the synthetic grid on one thread: the same ten-layer soil
// and its tables, one contiguous column per cell, and per inner step 8
// iterations (the model needs about 16 there: its counter
// largest_iterations_per_cell) of the same arithmetic: the heads
// from the suction look-up, the interlayer conductivities from two
// relative-conductivity look-ups and their weighted harmonic mean, Darcy's
// fluxes, the inversion test of each boundary on the predicted heads (two
// suction look-ups), the balance clipped to the layer's bounds and the
// relaxed update.  No grids, no stacks, no sources and sinks, no bisection.
// Its cell_inner_steps counter is the rate to hold the model's against.
void BM_PlainColumnKernel(benchmark::State& state) {
    constexpr int n = 10;
    constexpr int iterations = 8;
    constexpr int cells = 500 * 500;
    constexpr double d = 0.15, ksat = 1e-5, thetaSat = 0.42, thetaRes = 0.06, dt = 1800.0;
    HydraulicLayerTables t;
    buildHydraulicTables(t, thetaSat, thetaRes, 1.8, 1.4, 1.0 - 1.0 / 1.4, 0.5);
    // Per cell the water contents of its column (layers 1..n), drier to the
    // top, and a surface input of 2 mm per hour.
    std::vector<double> state0(static_cast<std::size_t>(cells) * (n + 2));
    for (int c = 0; c < cells; ++c)
        for (int k = 0; k <= n + 1; ++k)
            state0[static_cast<std::size_t>(c) * (n + 2) + static_cast<std::size_t>(k)] =
                0.25 + 0.015 * k + 0.0001 * (c % 97);
    const double input = 2.0 / 3.6e6;
    std::array<double, n + 2> z{}, theta{}, thetaOld{}, thetaIt{}, psiOld{}, H{}, K{};
    for (int k = 0; k <= n + 1; ++k) z[static_cast<std::size_t>(k)] = 1000.0 - d * k;
    long long steps = 0;
    double sink = 0.0;
    for (auto _ : state) {
        for (int c = 0; c < cells; ++c) {
            const double* column = &state0[static_cast<std::size_t>(c) * (n + 2)];
            for (int k = 0; k <= n + 1; ++k) theta[k] = thetaOld[k] = thetaIt[k] = column[k];
            for (int i = 0; i < iterations; ++i) {
                for (int k = 1; k <= n; ++k) {
                    if (i == 0) psiOld[k] = suctionForTheta(t, thetaOld[k]);
                    H[k] = (z[k] + z[k - 1]) / 2.0 - (suctionForTheta(t, thetaIt[k]) + psiOld[k]) / 2.0;
                }
                K[0] = -input;
                for (int j = 1; j < n; ++j) {
                    const double kj = relativeConductivity(t, (thetaIt[j] + thetaOld[j]) / 2.0, 1.0) * ksat;
                    const double kj1 =
                        relativeConductivity(t, (thetaIt[j + 1] + thetaOld[j + 1]) / 2.0, 1.0) * ksat;
                    const double k = kj == 0.0 || kj1 == 0.0 ? 0.0 : 2.0 * d * kj * kj1 / (d * kj1 + d * kj);
                    K[j] = (H[j] - H[j + 1]) * k / -d;
                    const double wj = thetaOld[j] + (K[j] - K[j - 1]) * dt / d;
                    const double wj1 = thetaOld[j + 1] - K[j] * dt / d;
                    const double hj = (z[j] + z[j - 1]) / 2.0 - suctionForTheta(t, wj);
                    const double hj1 = (z[j] + z[j + 1]) / 2.0 - suctionForTheta(t, wj1);
                    if ((H[j + 1] < H[j] && hj1 > hj + 0.001) || (H[j + 1] > H[j] && hj - 0.001 > hj1))
                        K[j] *= 0.5;
                }
                K[n] = 0.0;
                double largest = 0.0;
                for (int k = 1; k <= n; ++k) {
                    const double previous = theta[k];
                    const double w = std::clamp(thetaOld[k] + (K[k] - K[k - 1]) * dt / d, thetaRes, thetaSat);
                    theta[k] = w;
                    thetaIt[k] = i < 3 ? (w + previous) / 2.0 : ((i - 2) * thetaIt[k] + w) / (i - 1.0);
                    largest = std::max(largest, std::abs(previous - w));
                }
                sink += largest;
            }
            ++steps;
        }
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(steps);
    state.counters["cell_inner_steps"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
    state.counters["iterations_per_inner_step"] = iterations;
}

}  // namespace

BENCHMARK(BM_PlainColumnKernel)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExampleCatchment)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExampleCatchmentHeat)
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 11})
    ->Args({0, 11})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExampleCatchmentLayeredSnow)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyntheticGrid)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SyntheticGridRiver)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SyntheticGridTracers)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
