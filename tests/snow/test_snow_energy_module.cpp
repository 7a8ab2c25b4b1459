// The energy-balance snow methods through the snow module: the water of many
// hourly and daily steps against what fell, what left and what sublimated;
// the snow evaporation of a step as the loss of its own calls only; the
// temperature grids; the same grids on one and on several threads; and the
// layered snow stacks of the soil model, registered by the test, following
// the bulk storage.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "config/soil_table.h"
#include "framework/parallel_loops.h"
#include "meteo/radiation_test_support.h"
#include "snow/schneemodellklasse.h"
#include "support/test_support.h"

namespace {

using meteotest::SmallModel;

// "[snow_model]" with an energy-balance method: rows 1 to 43, then 44 to 65.
std::string section(int method, int step, const std::string& CWH = "0.1", const std::string& scaling = "1.0") {
    std::ostringstream s;
    s << "[snow_model]\n1\n" << step << "\n" << method << "\n1\n0.5\n0\n" << CWH << "\n0.5\n3\n2\n0.5\n0.01\n1\n3\n"
      << "0.4\n0.9\nrain.asc\n0\nrain.stat 0\nsnow.asc\n0\nsnow.stat 0\ndays.asc\n0\ndays.stat 0\nage.asc\n0\n"
      << "age.stat 0\nalbedo.stat 0\nout.asc\n0\nout.stat 0\nmelt.asc\n0\nmelt.stat 0\nsolid.asc\n0\nliquid.asc\n0\n"
      << "storage.stat 0\ntotal.asc\n0\n0\n"
      << "temp.asc\n0\ntemp.stat 0\nsurf.asc\n0\nsurf.stat 0\nin.asc\n0\nin.stat 0\nmob.asc\n0\nmob.stat 0\n"
      << "dep.asc\n0\ndep.stat 0\n50\n1\n30\n0.1\n1\n1\n" << scaling << "\n";
    return s.str();
}

// Every grid the energy balance reads; the elevation is entry 2.
struct EnergyModel {
    SmallModel m;
    double** temperature;
    double** night;
    double** precipitation;
    double** humidity;
    double** cloudiness;
    double** radiation;
    double** wind;
    double** evaporation;
    EnergyModel(int rows, int cols) : m(rows, cols, 100.0) {
        m.add("[elevation_model]", [](int r, int c) { return 800.0 + 40.0 * r + 7.0 * c; });
        m.add("zonegrid_soilmodel", [](int, int) { return 1.0; });
        m.add("albedo", [](int, int) { return 0.2; });
        m.add("landuse1", [](int, int) { return 1.0; });
        precipitation = m.add("precipitation", [](int, int) { return 0.0; });
        temperature = m.add("temperature", [](int, int) { return 0.0; });
        night = m.add("temperature_night", [](int, int) { return 0.0; });
        humidity = m.add("air_humidity", [](int, int) { return 0.8; });
        cloudiness = m.add("cloudiness", [](int, int) { return 0.5; });
        radiation = m.add("AspectCorrectedGlobalRadiation", [](int, int) { return 0.0; });
        wind = m.add("wind_speed", [](int, int) { return 2.0; });
        evaporation = m.add("snow_evaporation", [](int, int) { return 0.0; });
    }
};

struct EnergyRun {
    EnergyModel& s;
    schneemodellklasse module;
    EnergyRun(EnergyModel& model, const std::string& text)
        : s(model), module((model.m.control(text), model.m.settings)) {
        module.linkInputGrids(false);
    }
    ~EnergyRun() { module.releaseModule(); }
    double** grid(const char* name) const { return s.m.grid(name); }
};

// The weather of a step at a cell: cold and warm spells, dry and humid air,
// sun by day.
void weather(EnergyModel& s, int step, int rows, int cols, bool daily) {
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) {
            const double phase = daily ? 0.21 * step : 0.013 * step;
            s.temperature[r][c] = 7.0 * std::sin(phase + 0.4 * r) - 2.0 + 0.5 * c;
            s.night[r][c] = s.temperature[r][c] - 4.0;
            s.precipitation[r][c] = (step + r + 2 * c) % 5 < 2 ? (daily ? 6.0 : 0.4) * ((step + c) % 3) : 0.0;
            s.humidity[r][c] = 0.25 + 0.7 * (((step * 7 + r * 3 + c) % 10) / 9.0);
            s.cloudiness[r][c] = ((step + r) % 4) / 3.0;
            const int hour = step % 24;
            s.radiation[r][c] = daily ? 2500.0 + 500.0 * c : (hour > 7 && hour < 17 ? 250.0 + 30.0 * r : 0.0);
            s.wind[r][c] = 0.5 + (step + c) % 6;
        }
}

TEST(SnowEnergyModule, WaterBalanceOverHourlyAndDailySteps) {
    for (const bool daily : {false, true}) {
        const int rows = 3, cols = 4;
        EnergyModel s(rows, cols);
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) s.m.grid("albedo")[r][c] = 0.2;
        EnergyRun run(s, section(5, daily ? 1440 : 60, "0.08"));
        double** S = run.grid("snowstorage_solid");
        double** L = run.grid("snowstorage_liquid");
        std::vector<double> input(32, 0.0), out(32, 0.0), sublimated(32, 0.0);
        double allOut = 0.0, allSublimated = 0.0, allCondensed = 0.0;
        const int steps = daily ? 150 : 1200;
        for (int step = 0; step < steps; ++step) {
            weather(s, step, rows, cols, daily);
            const int day = daily ? step % 28 + 1 : step / 24 % 28 + 1;
            const int month = daily ? step / 28 % 12 + 1 : 1 + step / 672;
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c) input[r * 8 + c] += s.precipitation[r][c];
            run.module.computeStep(0, daily ? 24 : step % 24 + 1, day, month, 2001);
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c) {
                    out[r * 8 + c] += run.grid("snowcover_outflow")[r][c];
                    sublimated[r * 8 + c] += s.evaporation[r][c];
                    allOut += run.grid("snowcover_outflow")[r][c];
                    allSublimated += std::max(0.0, s.evaporation[r][c]);
                    allCondensed += std::min(0.0, s.evaporation[r][c]);
                }
            run.module.finishStep(0, 1, day, month, 2001);
        }
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) {
                const int k = r * 8 + c;
                EXPECT_NEAR(input[k], S[r][c] + L[r][c] + out[k] + sublimated[k], 1e-9 * input[k])
                    << daily << " " << r << c;
            }
        // The weather melts, sublimates and condenses.
        EXPECT_GT(allOut, 0.0) << daily;
        EXPECT_GT(allSublimated, 0.0) << daily;
        EXPECT_LT(allCondensed, 0.0) << daily;
    }
}

TEST(SnowEnergyModule, SnowEvaporationHoldsTheLossOfTheStepsCallsOnly) {
    // Dry warm sunny air sublimates; the next hour, dark under a clear sky,
    // condenses, which the melt branch does not add: the grid shows 0.
    EnergyModel s(1, 1);
    s.m.add("snowstorage_solid", [](int, int) { return 40.0; });
    s.temperature[1][1] = 3.0;
    s.humidity[1][1] = 0.2;
    s.cloudiness[1][1] = 0.8;
    s.radiation[1][1] = 500.0;
    s.evaporation[1][1] = 0.7;  // a stale value
    {
        EnergyRun run(s, section(5, 60));
        double** S = run.grid("snowstorage_solid");
        run.module.computeStep(0, 12, 10, 3, 2001);
        EXPECT_GT(s.evaporation[1][1], 0.0);
        EXPECT_NEAR(S[1][1], 40.0 - s.evaporation[1][1], 1e-12);
        EXPECT_DOUBLE_EQ(run.grid("snowcover_outflow")[1][1], 0.0);
        run.module.finishStep(0, 12, 10, 3, 2001);
        s.radiation[1][1] = 0.0;
        s.cloudiness[1][1] = 0.0;
        const double before = S[1][1];
        run.module.computeStep(0, 13, 10, 3, 2001);
        EXPECT_DOUBLE_EQ(s.evaporation[1][1], 0.0);
        EXPECT_DOUBLE_EQ(S[1][1], before);
        EXPECT_NEAR(run.grid("surftemp")[1][1], 273.16, 1e-12);
        run.module.finishStep(0, 13, 10, 3, 2001);
    }
    // A daily step that sublimates in both calls writes their sum: all the
    // pack lost.
    EnergyModel d(1, 1);
    d.m.add("snowstorage_solid", [](int, int) { return 40.0; });
    d.temperature[1][1] = 6.0;
    d.night[1][1] = 4.0;
    d.humidity[1][1] = 0.1;
    d.cloudiness[1][1] = 1.0;
    d.wind[1][1] = 4.0;
    d.radiation[1][1] = 6000.0;
    {
        EnergyRun run(d, section(5, 1440));
        run.module.computeStep(0, 24, 10, 3, 2001);
        ASSERT_GT(run.module.getNightFraction(), 0.0);
        EXPECT_GT(d.evaporation[1][1], 0.0);
        EXPECT_NEAR(d.evaporation[1][1], 40.0 - run.grid("snowstorage_solid")[1][1], 1e-12);
        // One more kernel call on storages of its own adds its loss.
        const double before = d.evaporation[1][1];
        double S = 10.0, L = 0.0, snowfall = 0.0, gain = 0.0;
        EXPECT_DOUBLE_EQ(run.module.computeCellSnow(1, 1, 6.0, 0.5, 0.0, snowfall, S, L, 0.0, gain), 0.0);
        EXPECT_LT(S, 10.0);
        EXPECT_NEAR(d.evaporation[1][1], before + 10.0 - S, 1e-12);
        run.module.finishStep(0, 24, 10, 3, 2001);
    }
    // Without snow the temperatures are nodata.
    EnergyModel bare(1, 1);
    bare.temperature[1][1] = 5.0;
    bare.m.add("deposition_index", [](int, int) { return 0.2; });
    {
        EnergyRun run(bare, section(11, 60));
        run.module.computeStep(0, 12, 10, 3, 2001);
        EXPECT_EQ(run.grid("snowtemp")[1][1], -9999.0);
        EXPECT_EQ(run.grid("surftemp")[1][1], -9999.0);
        run.module.finishStep(0, 12, 10, 3, 2001);
    }
}

TEST(SnowEnergyModule, OneAndManyThreadsGiveTheSameGrids) {
    const ParallelThresholdForTest everyLoopInParallel(0);
    auto runWith = [](int threads, long long& residuals) {
        omp_set_num_threads(threads);
        EnergyModel s(9, 7);
        EnergyRun run(s, section(5, 60));
        for (int step = 0; step < 72; ++step) {
            weather(s, step, 9, 7, false);
            run.module.computeStep(0, step % 24 + 1, 12, 1, 2001);
            run.module.finishStep(0, step % 24 + 1, 12, 1, 2001);
        }
        residuals = run.module.getSurfaceResidualCount();
        std::vector<double> values;
        for (const char* n : {"snowstorage_solid", "snowstorage_liquid", "snowcover_outflow", "snowtemp", "surftemp",
                              "snow_evaporation"})
            for (int r = 1; r <= 9; ++r)
                for (int c = 1; c <= 7; ++c) values.push_back(run.grid(n)[r][c]);
        return values;
    };
    const int maximum = omp_get_max_threads();
    long long oneCount = 0, manyCount = 0;
    const std::vector<double> one = runWith(1, oneCount);
    const std::vector<double> many = runWith(std::max(4, maximum), manyCount);
    omp_set_num_threads(maximum);
    EXPECT_TRUE(one == many);
    EXPECT_EQ(oneCount, manyCount);
    EXPECT_GT(oneCount, 0);
}

// Stacks of three layers registered as the soil model registers them.
struct LayerStacks {
    static constexpr int n = 3;
    std::vector<OwnedStack> stacks;
    std::vector<SoilTypeEntry> types;
    LayerStacks(SmallModel& m, bool heat) : types(2) {
        const char* names[] = {"SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid", "SnowLayerThickness",
                               "SnowDensity", "Temperature_Stack_Snow"};
        for (int k = 0; k < (heat ? 5 : 4); ++k) {
            stacks.emplace_back(nullptr, 1, m.nrows, 0, m.ncols, n);
            for (int r = 1; r <= m.nrows; ++r)
                for (int c = 1; c <= m.ncols; ++c)
                    for (int l = 0; l <= n; ++l) stacks.back()[r][c][l] = k < 2 || l == 0 ? 0.0 : -9999.0;
            const int index = m.registry.freeEntry();
            m.registry[index].stack = stacks.back().data();
            m.registry[index].gridName = names[k];
            m.registry[index].levelCount = n;
            m.registry[index].firstRow = 1;
            m.registry[index].lastRow = m.nrows;
            m.registry.markUsed(index);
        }
        m.add("upperIndexSnow", [](int, int) { return n + 1.0; });
        types[1].layerCount = n;
        types[1].thickness = {0.0, 0.1, 0.1, 0.1};
        types[1].DryDensity = {0.0, 100.0, 100.0, 100.0};
    }
    double sum(int r, int c) const {
        double total = 0.0;
        for (int l = 1; l <= n; ++l) total += stacks[0][r][c][l];
        return total;
    }
};

TEST(SnowEnergyModule, LayeredStacksFollowTheBulkStorage) {
    for (const bool heat : {false, true}) {
        EnergyModel s(2, 2);
        LayerStacks layers(s.m, heat);
        EnergyRun run(s, section(5, 60));
        run.module.setHeatTransferActive(heat);
        run.module.linkLayeredSnowStacks(true, layers.types.data(), -1.0);
        ASSERT_TRUE(run.module.isLayeredSnowActive());
        double** S = run.grid("snowstorage_solid");
        for (int step = 0; step < 200; ++step) {
            weather(s, step, 2, 2, false);
            run.module.computeStep(0, step % 24 + 1, 12, 1, 2001);
            run.module.finishStep(0, step % 24 + 1, 12, 1, 2001);
            for (int r = 1; r <= 2; ++r)
                for (int c = 1; c <= 2; ++c) {
                    ASSERT_NEAR(layers.stacks[0][r][c][0], layers.sum(r, c), 1e-9) << step;
                    ASSERT_NEAR(layers.stacks[0][r][c][0], S[r][c], 0.0005 + 1e-12) << heat << " " << step;
                }
        }
        EXPECT_GT(S[1][1] + S[2][2], 0.0);
        // With skip nothing changes, not even the level-0 sum.
        const double level0 = layers.stacks[0][1][1][0];
        layers.stacks[0][1][1][0] = 123.0;
        run.module.changeLayeredSnowMass(1, 1, 1.0, 50.0, true, -2.0);
        EXPECT_EQ(layers.stacks[0][1][1][0], 123.0);
        EXPECT_NEAR(layers.sum(1, 1), level0, 1e-9);
        // Without skip the amount arrives, the sum is rewritten.
        run.module.changeLayeredSnowMass(1, 1, 0.5, 20.0, false, -2.0);
        EXPECT_NEAR(layers.stacks[0][1][1][0], level0 + 10.0, 1e-9);
    }
}

TEST(SnowEnergyModule, DumpOfABrokenStackHoldsTheEnergyBalanceOfTheCell) {
    // A night hour at 1 degree in saturated air: the melt branch finds no
    // energy (Q < 0) and condensation is not added, so neither the pack nor
    // the stacks change; the stack of (1, 2) holds solid water above an
    // empty layer.
    EnergyModel s(1, 2);
    LayerStacks layers(s.m, false);
    layers.stacks[0][1][2][2] = 4.0;
    for (int c = 1; c <= 2; ++c) {
        s.temperature[1][c] = 1.0;
        s.humidity[1][c] = 0.99;
        s.cloudiness[1][c] = 0.1;
        s.radiation[1][c] = 5.0;
        s.wind[1][c] = 2.5;
    }
    s.m.add("snowstorage_solid", [](int, int) { return 20.0; });
    EnergyRun run(s, section(5, 60));
    run.module.linkLayeredSnowStacks(true, layers.types.data(), -1.0);
    run.module.setDumpOptions(true, false, false, 0);
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(s.m.dir.path());
    run.module.computeStep(0, 2, 10, 3, 2005);
    std::filesystem::current_path(before);
    EXPECT_NEAR(run.grid("snowstorage_solid")[1][2], 20.0, 1e-12);
    const std::string bytes =
        testsupport::readFile(s.m.dir.path() / "MPI_0_swes(2)_dump_row_1_col_2_2005031002.dmp");
    // Four stacks of levels 0..3, upperIndexSnow, snow evaporation, S, L,
    // S + L, T, albedo, the land use, elevation, precipitation; then the
    // pack and surface temperature, the energy balance (kept only with heat
    // transfer: 0), humidity, cloudiness and radiation; the wind; the date.
    const std::size_t doubles = 4 * 4 + 1 + 1 + 5 + 1 + 1 + 1 + 6 + 1;
    ASSERT_EQ(bytes.size(), doubles * sizeof(double) + 5 * sizeof(std::int32_t));
    std::vector<double> v(doubles);
    std::memcpy(v.data(), bytes.data(), doubles * sizeof(double));
    EXPECT_DOUBLE_EQ(v[18], 20.0);
    EXPECT_DOUBLE_EQ(v[21], 1.0);
    EXPECT_EQ((std::vector<double>(v.begin() + 26, v.end())),
              (std::vector<double>{273.16, 273.16, 0.0, 0.99, 0.1, 5.0, 2.5}));
    run.module.finishStep(0, 2, 10, 3, 2005);
}


}  // namespace
