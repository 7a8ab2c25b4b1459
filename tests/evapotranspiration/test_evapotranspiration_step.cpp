// The per-step operations on small grids: the single-layer methods, the
// Penman-Monteith cell with its layers, snow evaporation, the real
// evapotranspiration total, the sunshine mean and 1 against N threads.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <functional>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "config/multilayer_land_use.h"
#include "config/spin_up.h"
#include "evapotranspiration/evapotranspiration_physics.h"
#include "evapotranspiration/verdunstungsmodellklasse.h"
#include "framework/parallel_loops.h"
#include "meteo/radiation_test_support.h"

namespace {

using meteotest::SmallModel;

// The potential interception evaporation of every layer, the corrected
// radiation and the cloudiness are made only for a module that asks for them
// while the run is set up, as the interception and snow models do: the tests
// that read them ask first.
void askForStepResults(SmallModel& m) {
    for (int l = 0; m.registry.findWithoutMaking("potential_InterceptionEvap" + std::to_string(l)) > 0; ++l)
        ASSERT_NE(m.ask("potential_InterceptionEvap" + std::to_string(l)), nullptr);
    for (const char* name : {"AspectCorrectedGlobalRadiation", "cloudiness"}) ASSERT_NE(m.ask(name), nullptr);
}

std::string section(int step, int method, const std::string& pec = "1 1 1 1 1 1 1 1 1 1 1 1",
                    const std::string& amplitudes = "0 0 0 0 0 0 0 0 0 0 0 0") {
    std::ostringstream s;
    s << "[evapotranspiration]\n1\n" << step << "\n" << method << "\n" << pec << "\n"
      << "0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5\n1.0\n"
      << "etp.asc\n0\netp.stat 0\netr.asc\n0\netr.stat 0\nevap.asc\n0\nevap.stat 0\n"
      << "evar.asc\n0\nevar.stat 0\nevs.asc\n0\nevs.stat 0\neip.asc\n0\neip.stat 0\nrgex.stat 0\n"
      << "0.25 0.75 0 0\n0.072 -0.808 1.749 -0.239\n0.7 0.1\n1000\n" << amplitudes << "\n0.6 0.0\n\n\n";
    return s.str();
}

// Every grid a one-layer run reads, each of one value.
struct Inputs {
    double temperature = 20.0, temperature14 = 30.0, humidity = 0.0, vapourPressure = 8.0, wind = 1.0;
    double lai = 2.0, cover = 0.3, rsc = 100.0, rsi = 50.0, z0 = 0.1, soilResistance = 200.0, albedo = 0.2;
    double radiation = 2000.0, sunshine = 0.6;
    bool withSunshine = true;
    // Grids that vary over the cells, when set.
    std::function<double(int, int)> elevationAt, radiationAt;
};
// Cells 1 and 2 of a 1 x 3 grid form response unit 1 (first cell 1), cell 3
// unit 2; the model points at the returned list.
std::vector<HRUDefinition> twoResponseUnits(SmallModel& m) {
    m.add("HydrologicResponseUnits", [](int, int c) { return c < 3 ? 1.0 : 2.0; });
    m.add("MasterHydrologicResponseUnits", [](int, int c) { return c == 2 ? -9999.0 : 1.0; });
    std::vector<HRUDefinition> units(3);
    units[1].number = 1;
    units[1].row = 1;
    units[1].column = 1;
    units[2].number = 2;
    units[2].row = 1;
    units[2].column = 3;
    return units;
}

void addInputs(SmallModel& m, const Inputs& in) {
    auto put = [&m](const char* name, double v) { m.add(name, [v](int, int) { return v; }); };
    put("temperature", in.temperature);
    put("temperature_night", in.temperature - 8.0);
    put("temperature_14", in.temperature14);
    put("air_humidity_14", in.humidity);
    if (in.elevationAt) m.add("[elevation_model]", in.elevationAt);
    else put("[elevation_model]", 400.0);
    put("wind_speed", in.wind);
    put("SurfaceEvaporationResistance", in.soilResistance);
    put("albedo", in.albedo);
    if (in.radiationAt) m.add("global_radiation", in.radiationAt);
    else put("global_radiation", in.radiation);
    if (in.withSunshine) put("sunshine_duration", in.sunshine);
    put("vapor_pressure", in.vapourPressure);
    put("landuse1", 1.0);
    put("leaf_area_index1", in.lai);
    put("root_depth1", 1.0);
    put("vegetation_coverage_degree1", in.cover);
    put("SurfaceCanopyResistance1", in.rsc);
    put("SurfaceIntercepResistance1", in.rsi);
    put("RoughnessLength1", in.z0);
}

TEST(EvapotranspirationStep, SingleLayerMethods) {
    // HAMON, 20 degrees, factor 1 all year, cover 0.3, daily step on 20 June.
    {
        SmallModel m(2, 2, 100.0);
        addInputs(m, Inputs{});
        m.control(section(1440, 2));
        verdunstungsmodellklasse module(m.settings);
        askForStepResults(m);
        module.computePotentialEvapotranspiration(0, 24, 20, 6, 2001);
        const double es = 6.1078 * std::exp(17.269 * 20.0 / 257.3);
        const double etp = 0.3302 * 216.7 * es / 293.3 * module.getDayFraction();
        EXPECT_GT(module.getDayFraction(), 0.5);
        EXPECT_NEAR(m.grid("pot_transpiration0")[1][1], etp, 1e-9);
        EXPECT_NEAR(m.grid("pot_transpiration1")[2][2], etp, 1e-9);
        EXPECT_NEAR(m.grid("potential_InterceptionEvap1")[1][2], etp, 1e-9);
        EXPECT_NEAR(m.grid("potential_evaporation")[2][1], 0.7 * etp, 1e-9);
        // No radiation is computed for HAMON.
        EXPECT_EQ(m.grid("AspectCorrectedGlobalRadiation")[1][1], 0.0);
        EXPECT_EQ(m.grid("cloudiness")[1][1], 0.5);
        module.releaseModule();
    }
    // HAUDE at 30 degrees, dry air, fh 0.5: the 7 mm cap of a day.
    {
        SmallModel m(2, 2, 100.0);
        addInputs(m, Inputs{});
        m.control(section(1440, 4));
        verdunstungsmodellklasse module(m.settings);
        askForStepResults(m);
        module.computePotentialEvapotranspiration(0, 24, 20, 6, 2001);
        EXPECT_NEAR(m.grid("pot_transpiration0")[1][1], 7.0, 1e-12);
        EXPECT_NEAR(m.grid("potential_evaporation")[1][1], 0.7 * 7.0, 1e-12);
        module.releaseModule();
    }
    // WENDLING with the radiation input and the sunshine duration given: R is
    // the input, 2000 Wh/m2; (2000 0.36 0.9 + 93) 42 / (150 143).
    {
        SmallModel m(2, 2, 100.0);
        addInputs(m, Inputs{});
        m.control(section(1440, 3));
        verdunstungsmodellklasse module(m.settings);
        askForStepResults(m);
        module.computePotentialEvapotranspiration(0, 24, 20, 6, 2001);
        EXPECT_NEAR(m.grid("AspectCorrectedGlobalRadiation")[1][1], 2000.0, 1e-9);
        EXPECT_NEAR(m.grid("pot_transpiration0")[1][1], 741.0 * 42.0 / (150.0 * 143.0), 1e-9);
        const double u = 0.25 + 0.75 * 0.6;
        EXPECT_NEAR(m.grid("cloudiness")[1][1], std::min(1.0, 0.997 + 0.4473 * u - 1.4059 * u * u), 1e-12);
        EXPECT_NEAR(m.grid("SSDTemp")[1][1], 0.6, 1e-12);
        module.releaseModule();
    }
}

TEST(EvapotranspirationStep, PenmanMonteithCellSumsItsLayer) {
    SmallModel m(2, 2, 100.0);
    Inputs in;
    addInputs(m, in);
    m.control(section(1440, 1));
    verdunstungsmodellklasse module(m.settings);
    askForStepResults(m);
    module.computePotentialEvapotranspiration(0, 24, 20, 6, 2001);
    // The layer by its night and day evaluations, the radiation given and the
    // short-wave part (1 - albedo) R for the day.
    using namespace evapotranspiration;
    PenmanMonteithLayer layer;
    layer.stepMinutes = 1440;
    layer.windSpeed = in.wind;
    layer.lai = in.lai;
    layer.cover = in.cover;
    layer.rsc = in.rsc;
    layer.rsi = in.rsi;
    layer.z0 = in.z0;
    layer.soilResistance = in.soilResistance;
    layer.shortWave = 0.8 * 2000.0;
    layer.sunshine = 0.6;
    layer.diffuseFraction = 0.25;
    layer.vapourPressure = 8.0;
    PenmanMonteithCarry carry;
    layer.temperature = 12.0;
    layer.pressure = barometricPressure(400.0, 12.0);
    layer.b = module.getNightFraction();
    const PenmanMonteithResult night = penmanMonteith(layer, carry);
    layer.temperature = 20.0;
    layer.pressure = barometricPressure(400.0, 20.0);
    layer.b = module.getDayFraction();
    layer.isDay = true;
    const PenmanMonteithResult day = penmanMonteith(layer, carry);
    const double transpiration = std::max(0.0, night.transpiration + day.transpiration);
    const double evaporation = std::max(0.0, night.soilEvaporation + day.soilEvaporation);
    EXPECT_GT(transpiration, 0.5);
    EXPECT_NEAR(m.grid("pot_transpiration1")[1][1], transpiration, 1e-12);
    EXPECT_NEAR(m.grid("potential_InterceptionEvap1")[1][1], std::max(0.0, night.interception + day.interception),
                1e-12);
    EXPECT_EQ(m.grid("potential_InterceptionEvap0")[1][1], m.grid("potential_InterceptionEvap1")[1][1]);
    EXPECT_NEAR(m.grid("potential_evaporation")[1][1], evaporation, 1e-12);
    EXPECT_NEAR(m.grid("pot_transpiration0")[1][1], transpiration + evaporation, 1e-12);
    // No amplitude: the temperatures stay as they were.
    EXPECT_EQ(m.grid("temperature")[1][1], 20.0);
    EXPECT_EQ(m.grid("temperature_night")[1][1], 12.0);
    module.releaseModule();
}

TEST(EvapotranspirationStep, SnowEvaporationAndTheRealTotal) {
    struct Case {
        int snowMethod;
        double snow, glacier;
        double transpiration, evaporation, snowEvaporation, snowLeft;
    };
    const Case cases[] = {
        {1, 2.5, 0.0, 0.0, 0.5, 2.5, 0.0},
        {1, 0.5, 0.0, 1.5, 1.0, 0.5, 0.0},
        {5, 10.0, 0.0, 0.0, 0.0, 0.0, 10.0},
        {1, 2.5, 1.0, 2.0, 1.0, 0.0, 2.5},  // a glacier cell without glacier snow grids
    };
    for (const Case& k : cases) {
        SmallModel m(1, 1, 100.0);
        addInputs(m, Inputs{});
        m.add("GlacierizedCells", [&](int, int) { return k.glacier; });
        double** snow = m.add("snowstorage_solid", [&](int, int) { return k.snow; });
        m.control(section(1440, 2));
        verdunstungsmodellklasse module(m.settings);
        askForStepResults(m);
        module.setSolidSnowStorageGrid(snow);
        module.setSnowMethod(k.snowMethod);
        module.computePotentialEvapotranspiration(0, 24, 20, 6, 2001);
        m.grid("pot_transpiration1")[1][1] = 2.0;
        m.grid("potential_evaporation")[1][1] = 1.0;
        module.computeSnowEvaporation(0, 24, 20, 6, 2001);
        EXPECT_NEAR(m.grid("pot_transpiration1")[1][1], k.transpiration, 1e-12) << k.snowMethod << " " << k.snow;
        EXPECT_NEAR(m.grid("potential_evaporation")[1][1], k.evaporation, 1e-12) << k.snow;
        EXPECT_NEAR(m.grid("snow_evaporation")[1][1], k.snowEvaporation, 1e-12) << k.snow;
        EXPECT_NEAR(snow[1][1], k.snowLeft, 1e-12) << k.snow;

        // The soil model leaves 0.75 mm in layer 0; the total adds the snow.
        module.beginRealEvapotranspiration(0, 24, 20, 6, 2001);
        m.grid("real_transpiration0")[1][1] = 0.75;
        module.finishRealEvapotranspiration(0, 24, 20, 6, 2001);
        EXPECT_NEAR(m.grid("real_transpiration0")[1][1], 0.75 + k.snowEvaporation, 1e-12);
        module.releaseModule();
    }
    // With the interception total the layer-0 value is formed anew.
    SmallModel m(1, 1, 100.0);
    addInputs(m, Inputs{});
    m.control(section(1440, 2));
    verdunstungsmodellklasse module(m.settings);
    askForStepResults(m);
    module.computePotentialEvapotranspiration(0, 24, 20, 6, 2001);
    m.add("interception_evaporation0", [](int, int) { return 0.4; });
    module.beginRealEvapotranspiration(0, 24, 20, 6, 2001);
    m.grid("real_transpiration0")[1][1] = 100.0;
    m.grid("real_transpiration1")[1][1] = 1.25;
    m.grid("real_evaporation")[1][1] = 0.5;
    module.finishRealEvapotranspiration(0, 24, 20, 6, 2001);
    EXPECT_NEAR(m.grid("real_transpiration0")[1][1], 0.4 + 0.0 + 0.5 + 1.25, 1e-12);
    module.releaseModule();
}

TEST(EvapotranspirationStep, SunshineMeanStaysARelativeDuration) {
    // Twelve-hour steps over a year, radiation from the clear sky: the mean
    // relative sunshine stays within 0..1.
    SmallModel m(1, 1, 100.0);
    Inputs in;
    in.withSunshine = false;
    in.radiation = 1500.0;
    addInputs(m, in);
    m.control(section(720, 1));
    verdunstungsmodellklasse module(m.settings);
    askForStepResults(m);
    double lowest = 1.0, highest = 0.0;
    static const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int month = 1; month <= 12; ++month)
        for (int day = 1; day <= lengths[month - 1]; ++day)
            for (const int hour : {12, 24}) {
                module.computePotentialEvapotranspiration(0, hour, day, month, 2001);
                lowest = std::min(lowest, m.grid("SSDTemp")[1][1]);
                highest = std::max(highest, m.grid("SSDTemp")[1][1]);
            }
    EXPECT_GE(lowest, 0.0);
    EXPECT_LE(highest, 1.0);
    EXPECT_GT(highest, 0.0);
    module.releaseModule();
}

TEST(EvapotranspirationStep, OneAndManyThreadsGiveTheSameGrids) {
    // The grid is small: its loops run in parallel only when told to.
    const ParallelThresholdForTest everyLoopInParallel(0);
    auto run = [](int threads) {
        SmallModel m(40, 30, 50.0, [](int r, int c) { return r + c > 4; });
        Inputs in;
        in.withSunshine = false;
        in.elevationAt = [](int r, int c) { return 300.0 + 20.0 * r + 5.0 * c; };
        in.radiationAt = [](int r, int c) { return 800.0 + 40.0 * ((r * 7 + c) % 13); };
        addInputs(m, in);
        m.control(section(1440, 1, "1 1 1 1 1 1 1 1 1 1 1 1", "5 6 7 8 9 10 10 9 8 7 6 5"));
        const int before = omp_get_max_threads();
        omp_set_num_threads(threads);
        verdunstungsmodellklasse module(m.settings);
        askForStepResults(m);
        module.computePotentialEvapotranspiration(0, 24, 20, 6, 2001);
        omp_set_num_threads(before);
        std::vector<double> cells;
        for (const char* name : {"pot_transpiration0", "pot_transpiration1", "potential_InterceptionEvap0",
                                 "potential_evaporation", "AspectCorrectedGlobalRadiation", "cloudiness", "temperature",
                                 "temperature_night"})
            for (int r = 1; r <= 40; ++r)
                for (int c = 1; c <= 30; ++c) cells.push_back(m.grid(name)[r][c]);
        module.releaseModule();
        return cells;
    };
    const std::vector<double> one = run(1);
    EXPECT_EQ(run(4), one);
    // The radiation varies, so do the potentials; the day warms with the
    // amplitude and the night cools.
    std::vector<double> potentials(one.begin(), one.begin() + 1200);
    std::sort(potentials.begin(), potentials.end());
    EXPECT_GT(std::unique(potentials.begin(), potentials.end()) - potentials.begin(), 50);
    EXPECT_GT(one[6 * 1200 + 1199], 20.0);
    EXPECT_LT(one[7 * 1200 + 1199], 12.0);
}

// The section with its real-evapotranspiration table on (means of every step).
std::string sectionWithTables(int method) {
    std::string text = section(1440, method);
    const std::string from = "etr.stat 0";
    text.replace(text.find(from), from.size(), "etr.stat 2001");
    return text;
}

double lastMean(const std::string& file) {
    std::istringstream in(testsupport::readFile(file));
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    return std::stod(last.substr(last.rfind('\t') + 1));
}

TEST(EvapotranspirationStep, SnowOnTheGlacierPartOfACell) {
    // Glacier fraction 1: the glacier's snow (3 mm) meets the demand of the
    // potentials (2 + 1 mm) without changing them; the cell's snow stays.
    SmallModel m(1, 1, 100.0);
    addInputs(m, Inputs{});
    m.add("GlacierizedCells", [](int, int) { return 1.0; });
    double** snow = m.add("snowstorage_solid", [](int, int) { return 5.0; });
    m.add("SnowEvaporation_onGlacier", [](int, int) { return 7.0; });
    m.add("TotalSnowStorage_onGlacier", [](int, int) { return 3.0; });
    double** glacierSnow = m.add("SolidSnowStorage_onGlacier", [](int, int) { return 3.0; });
    m.control(sectionWithTables(2));
    verdunstungsmodellklasse module(m.settings);
    askForStepResults(m);
    module.setSolidSnowStorageGrid(snow);
    module.setSnowMethod(1);
    module.computePotentialEvapotranspiration(0, 24, 20, 6, 2001);
    m.grid("pot_transpiration1")[1][1] = 2.0;
    m.grid("potential_evaporation")[1][1] = 1.0;
    module.computeSnowEvaporation(0, 24, 20, 6, 2001);
    EXPECT_EQ(m.grid("pot_transpiration1")[1][1], 2.0);
    EXPECT_EQ(m.grid("potential_evaporation")[1][1], 1.0);
    EXPECT_EQ(m.grid("snow_evaporation")[1][1], 0.0);
    EXPECT_EQ(snow[1][1], 5.0);
    EXPECT_NEAR(m.grid("SnowEvaporation_onGlacier")[1][1], 3.0, 1e-12);
    EXPECT_NEAR(glacierSnow[1][1], 0.0, 1e-12);
    module.beginRealEvapotranspiration(0, 24, 20, 6, 2001);
    module.finishRealEvapotranspiration(0, 24, 20, 6, 2001);
    module.releaseModule();
    // The total table takes the glacier's snow evaporation for the whole cell.
    EXPECT_NEAR(lastMean(m.dir.path() / "etr.stat"), 3.0, 1e-5);
}

TEST(EvapotranspirationStep, GlacierShareOfTheRealTables) {
    // A cell 0.3 glacier: the layer table sees 0.7 of the cell's transpiration;
    // the total table 0.7 of the total and 0.3 of the snow evaporation.
    SmallModel m(1, 1, 100.0);
    addInputs(m, Inputs{});
    m.add("GlacierizedCells", [](int, int) { return 0.3; });
    m.control(sectionWithTables(2));
    verdunstungsmodellklasse module(m.settings);
    askForStepResults(m);
    module.computePotentialEvapotranspiration(0, 24, 20, 6, 2001);
    module.beginRealEvapotranspiration(0, 24, 20, 6, 2001);
    m.grid("real_transpiration1")[1][1] = 1.0;
    m.grid("real_transpiration0")[1][1] = 2.0;
    m.grid("snow_evaporation")[1][1] = 0.5;
    module.finishRealEvapotranspiration(0, 24, 20, 6, 2001);
    module.releaseModule();
    EXPECT_NEAR(lastMean(m.dir.path() / "etr_Layer_1.stat"), 0.7, 1e-5);
    EXPECT_NEAR(lastMean(m.dir.path() / "etr.stat"), 0.7 * 2.5 + 0.3 * 0.5, 1e-5);
}

TEST(EvapotranspirationStep, LakesAndOpenWater) {
    const std::string lakeSection = "[lake_model]\n1\n1\n0.08\n0.001\n";
    struct Case {
        const char* what;
        std::string lakes;
        bool pond;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"no lake grid", "", true, 0, "no LAKE-grid was found in evapotranspiration\nLake modelling is switched off"},
        {"lake grid without ponding", lakeSection, false, 28, "LAKE-grid was found, but no POND-Grid."},
        {"initialisation method 3", "[lake_model]\n1\n3\n0.08\n0.001\n", true, 211,
         "Error in initialization method for [lake_model].\nAllowed values are 1"},
        {"lake switch without a section", "", true, 17, "[lake_model]"},
        {"open-water albedo 1.5", "[lake_model]\n1\n1\n1.5\n0.001\n", true, 17,
         "[lake_model]: Albedo_OpenWater = 1.5 is out of range; allowed: [0, 1]"},
        {"open-water roughness inf", "[lake_model]\n1\n1\n0.08\ninf\n", true, 17,
         "[lake_model]: z0_OpenWater = inf is not a finite number; allowed: (0, inf)"},
    };
    for (const Case& k : cases) {
        SmallModel m(1, 1, 100.0);
        addInputs(m, Inputs{});
        if (k.code != 0) m.add("lake_codes", [](int, int) { return 1.0; });
        if (k.pond) m.add("ponding_storage", [](int, int) { return 10.0; });
        std::string text = section(1440, 1);
        text = text.substr(0, text.find("[lake_model]"));
        m.control(text + k.lakes);
        verdunstungsmodellklasse module(m.settings);
        askForStepResults(m);
        int code = 0;
        try {
            module.initLakes("[lake_model]");
        } catch (int thrown) {
            code = thrown;
        }
        EXPECT_EQ(code, k.code) << k.what;
        EXPECT_NE(m.log.text().find(k.text), std::string::npos) << k.what << "\n" << m.log.text();
        module.releaseModule();
    }

    // An open-water cell of one layer: no interception, no soil evaporation,
    // a transpiration with rs 0 and the open water's roughness, which differs
    // from the same cell without the lake.
    auto run = [&](bool lake) {
        SmallModel m(1, 1, 100.0);
        addInputs(m, Inputs{});
        m.add("lake_codes", [lake](int, int) { return lake ? 1.0 : -9999.0; });
        m.add("ponding_storage", [](int, int) { return 10.0; });
        m.control(section(1440, 1) + lakeSection);
        verdunstungsmodellklasse module(m.settings);
        askForStepResults(m);
        module.initLakes("[lake_model]");
        module.computePotentialEvapotranspiration(0, 24, 20, 6, 2001);
        const std::vector<double> v{m.grid("pot_transpiration1")[1][1], m.grid("potential_InterceptionEvap1")[1][1],
                                    m.grid("potential_evaporation")[1][1]};
        module.releaseModule();
        return v;
    };
    const std::vector<double> water = run(true), land = run(false);
    EXPECT_GT(water[0], 0.0);
    EXPECT_EQ(water[1], 0.0);
    EXPECT_EQ(water[2], 0.0);
    EXPECT_GT(land[1], 0.0);
    EXPECT_GT(land[2], 0.0);
    EXPECT_NE(water[0], land[0]);
}

TEST(EvapotranspirationStep, LowerLayerWithoutLandUse) {
    std::vector<MultiLayerLandUseEntry> table(2);
    testsupport::CapturedLog tableLog;
    table[1].readFromBlock(*tableLog.get(), "1 forest { Landuse_Layers = 2, 1; k_extinct = 0.4; LAI_scale = 8; }");
    auto run = [&](bool layer2LeafArea) {
        SmallModel m(1, 1, 100.0);
        m.settings.multiLayerLandUseTable = table.data();
        Inputs in;
        addInputs(m, in);
        m.add("landuse", [](int, int) { return 1.0; });
        m.add("landuse2", [](int, int) { return -9999.0; });
        m.add("leaf_area_index2", [layer2LeafArea](int, int) { return layer2LeafArea ? 1.0 : -9999.0; });
        for (const char* base : {"root_depth2", "vegetation_coverage_degree2", "SurfaceCanopyResistance2",
                                 "SurfaceIntercepResistance2", "RoughnessLength2"})
            m.add(base, [](int, int) { return 1.0; });
        m.control(section(1440, 1));
        verdunstungsmodellklasse module(m.settings);
        askForStepResults(m);
        module.computePotentialEvapotranspiration(0, 24, 20, 6, 2001);
        const std::vector<double> v{m.grid("pot_transpiration1")[1][1], m.grid("pot_transpiration2")[1][1],
                                    m.grid("potential_evaporation")[1][1], m.grid("pot_transpiration0")[1][1]};
        module.releaseModule();
        return v;
    };
    // Layer 2 has a leaf area index: layer 1 is an upper layer, no soil evaporation.
    const std::vector<double> upper = run(true);
    EXPECT_GT(upper[0], 0.0);
    EXPECT_EQ(upper[1], 0.0);
    EXPECT_EQ(upper[2], 0.0);
    EXPECT_NEAR(upper[3], upper[0], 1e-12);
    // Without it layer 1 is the lowest layer and gets the soil evaporation.
    const std::vector<double> lowest = run(false);
    EXPECT_NEAR(lowest[0], upper[0], 1e-12);
    EXPECT_GT(lowest[2], 0.0);
    EXPECT_NEAR(lowest[3], lowest[0] + lowest[2], 1e-12);
}

TEST(EvapotranspirationStep, RadiationBalanceFromTheClearSky) {
    // Global radiation alone, noon hour of 20 June: u = input / clear-sky
    // radiation, summed over the daylight sub-intervals from the sun's
    // position computed here.
    SmallModel m(1, 1, 100.0);
    Inputs in;
    in.withSunshine = false;
    in.radiation = 600.0;
    addInputs(m, in);
    m.control(section(60, 3));
    verdunstungsmodellklasse module(m.settings);
    askForStepResults(m);
    module.computePotentialEvapotranspiration(0, 13, 20, 6, 2001);
    const double hours = module.getDayFraction();
    const int count = static_cast<int>(std::ceil(hours - 0.001));
    const double dh = hours / count;
    const double tau = 0.7 + 0.1 * std::cos(2 * 3.14159265359 * (30.5 * 5 + 10 + 20) / 365);
    const double p = 1013.0 * std::exp(-400.0 / (7991.0 + 29.33 * 20.0));
    double clearSky = 0.0;
    for (int i = 1; i <= count; ++i) {
        const double t = 12.0 + module.getDarkBeforeSunrise() + (i - 0.5) * dh;
        const double cz = std::cos(solar::modelPi / 2 - meteotest::sunAt(20, 6, t).elevation);
        clearSky += std::pow(tau, p / 1013.0 / cz) * 1367.0 * dh * cz;
    }
    ASSERT_GT(clearSky, 600.0);
    const double u = 600.0 / clearSky;
    EXPECT_NEAR(m.grid("cloudiness")[1][1], std::min(1.0, 0.997 + 0.4473 * u - 1.4059 * u * u), 1e-9);
    EXPECT_NEAR(m.grid("AspectCorrectedGlobalRadiation")[1][1], 600.0, 1e-9);
    const double s = std::clamp(0.072 - 0.808 * u + 1.749 * u * u - 0.239 * u * u * u, 0.0, 1.0);
    EXPECT_NEAR(m.grid("SSDTemp")[1][1], s, 1e-9);  // the first day step starts the day's sum
    module.releaseModule();
}

TEST(EvapotranspirationStep, RadiationCorrectionRewritesTheInput) {
    // Radiation and sunshine given, correction factor 1.4: R = ((1 - 0.25)
    // 0.6 (1.4 - 1) + 1) 2000, written back into the radiation input.
    SmallModel m(1, 1, 100.0);
    addInputs(m, Inputs{});
    double** correction = m.add("radiation_correction", [](int, int) { return 1.4; });
    m.control(section(1440, 3));
    verdunstungsmodellklasse module(m.settings);
    askForStepResults(m);
    module.setRadiationCorrectionGrid(correction);
    module.computePotentialEvapotranspiration(0, 24, 20, 6, 2001);
    const double r = (0.75 * 0.6 * 0.4 + 1.0) * 2000.0;
    EXPECT_NEAR(m.grid("AspectCorrectedGlobalRadiation")[1][1], r, 1e-9);
    EXPECT_NEAR(m.grid("global_radiation")[1][1], r, 1e-9);
    module.releaseModule();
}

TEST(EvapotranspirationStep, NightStepsKeepTheDaysMeanSunshine) {
    // Hourly steps through 20 June: by day the sunshine alternates 0.2 and
    // 0.8 by hour; the first night step turns the day's sum into its mean.
    SmallModel m(1, 1, 100.0);
    Inputs in;
    addInputs(m, in);
    m.control(section(60, 3));
    verdunstungsmodellklasse module(m.settings);
    askForStepResults(m);
    double** sunshine = m.grid("sunshine_duration");
    double sum = 0.0;
    int daySteps = 0;
    bool sawNight = false;
    for (int hour = 1; hour <= 24; ++hour) {
        sunshine[1][1] = hour % 2 ? 0.2 : 0.8;
        module.computePotentialEvapotranspiration(0, hour, 20, 6, 2001);
        if (module.getDayFraction() > 0.05) {
            if (!module.getNightStep()) {
                sum += sunshine[1][1];
                ++daySteps;
            }
        } else if (daySteps > 0 && !sawNight) {
            sawNight = true;
            EXPECT_NEAR(m.grid("SSDTemp")[1][1], sum / daySteps, 1e-12) << hour;
            EXPECT_EQ(m.grid("cloudiness")[1][1], 0.5);
            EXPECT_EQ(m.grid("AspectCorrectedGlobalRadiation")[1][1], 0.0);
        }
    }
    EXPECT_TRUE(sawNight);
    EXPECT_GT(daySteps, 12);
    module.releaseModule();
}

TEST(EvapotranspirationStep, ResponseUnitsCopyTheirFirstCell) {
    // Two units in a 1 x 3 row: cells 1 and 2 form unit 1 (first cell 1),
    // cell 3 unit 2.  Only first cells are computed; the others copy.
    SmallModel m(1, 3, 100.0);
    Inputs in;
    in.radiationAt = [](int, int c) { return 1000.0 * c; };
    addInputs(m, in);
    std::vector<HRUDefinition> units = twoResponseUnits(m);
    m.settings.responseUnits = &units;
    m.settings.spinUp = 1;
    m.control(section(1440, 3) + "[lake_model]\n1\n1\n0.08\n0.001\n");
    m.add("lake_codes", [](int, int) { return 1.0; });
    m.add("ponding_storage", [](int, int) { return 10.0; });
    verdunstungsmodellklasse module(m.settings);
    askForStepResults(m);
    // With response units the lakes stay off, whatever the section says: the
    // land's albedo 0.2 stands, not the open water's 0.08.
    module.initLakes("[lake_model]");
    module.computePotentialEvapotranspiration(0, 24, 20, 6, 2001);
    EXPECT_NEAR(m.grid("pot_transpiration0")[1][1], (1000.0 * 0.36 * 0.9 + 93.0) * 42.0 / (150.0 * 143.0), 1e-9);
    for (const char* name : {"pot_transpiration0", "pot_transpiration1", "potential_evaporation",
                             "AspectCorrectedGlobalRadiation", "cloudiness"})
        EXPECT_EQ(m.grid(name)[1][2], m.grid(name)[1][1]) << name;
    EXPECT_NEAR(m.grid("AspectCorrectedGlobalRadiation")[1][1], 1000.0, 1e-9);
    EXPECT_NEAR(m.grid("AspectCorrectedGlobalRadiation")[1][3], 3000.0, 1e-9);
    module.releaseModule();
}

TEST(EvapotranspirationStep, EnergyBalanceSnowEvaporationOfTheStepReachesTheResponseUnits) {
    // Snow method 5: the snow model sets the snow evaporation of the first
    // cells of the units in its step, after the snow evaporation step; cell
    // 2 of unit 1 holds a value of an earlier step until the real
    // evapotranspiration begins and takes its first cell's value.
    SmallModel m(1, 3, 100.0);
    addInputs(m, Inputs{});
    std::vector<HRUDefinition> units = twoResponseUnits(m);
    m.settings.responseUnits = &units;
    m.settings.spinUp = 1;
    double** snow = m.add("snowstorage_solid", [](int, int) { return 10.0; });
    m.control(section(1440, 2));
    verdunstungsmodellklasse module(m.settings);
    askForStepResults(m);
    module.setSolidSnowStorageGrid(snow);
    module.setSnowMethod(5);
    module.computePotentialEvapotranspiration(0, 24, 20, 6, 2001);
    module.computeSnowEvaporation(0, 24, 20, 6, 2001);
    double** evaporation = m.grid("snow_evaporation");
    evaporation[1][1] = 0.3;   // the snow step: sublimation
    evaporation[1][2] = 9.0;   // left from an earlier step
    evaporation[1][3] = -0.1;  // the snow step: condensation
    module.beginRealEvapotranspiration(0, 24, 20, 6, 2001);
    EXPECT_EQ(evaporation[1][2], 0.3);
    for (int c = 1; c <= 3; ++c) m.grid("real_transpiration0")[1][c] = 0.75;
    module.finishRealEvapotranspiration(0, 24, 20, 6, 2001);
    EXPECT_NEAR(m.grid("real_transpiration0")[1][1], 1.05, 1e-12);
    EXPECT_NEAR(m.grid("real_transpiration0")[1][2], 1.05, 1e-12);
    EXPECT_NEAR(m.grid("real_transpiration0")[1][3], 0.65, 1e-12);
    module.releaseModule();
}

// The corrected-radiation and cloudiness tables take their cells in the
// step's cell loop: the same rows whether a module asked for the grids or
// not, and the values of the WENDLING case with radiation and sunshine given.
TEST(EvapotranspirationStep, RadiationTablesWithoutTheirGrids) {
    std::string tables[2];
    for (const bool ask : {true, false}) {
        SmallModel m(2, 2, 100.0);
        addInputs(m, Inputs{});
        std::string text = section(1440, 3);
        text.replace(text.find("rgex.stat 0"), 11, "rgex.stat 1001");
        text.replace(text.rfind("\n\n\n"), 3, "\ncl.stat 1001\n\n");
        m.control(text);
        verdunstungsmodellklasse module(m.settings);
        if (ask) askForStepResults(m);
        module.computePotentialEvapotranspiration(0, 24, 20, 6, 2001);
        for (const char* name : {"AspectCorrectedGlobalRadiation", "cloudiness"})
            EXPECT_EQ(m.registry[m.registry.findWithoutMaking(name)].grid != nullptr, ask) << name;
        module.flushStatistics();
        module.releaseModule();
        const double u = 0.25 + 0.75 * 0.6;
        EXPECT_NEAR(lastMean(m.dir.path() / "rgex.stat"), 2000.0, 1e-9);
        EXPECT_NEAR(lastMean(m.dir.path() / "cl.stat"), std::min(1.0, 0.997 + 0.4473 * u - 1.4059 * u * u), 0.006);
        tables[ask ? 1 : 0] =
            testsupport::readFile(m.dir.path() / "rgex.stat") + testsupport::readFile(m.dir.path() / "cl.stat");
    }
    EXPECT_EQ(tables[0], tables[1]);
}

}  // namespace
