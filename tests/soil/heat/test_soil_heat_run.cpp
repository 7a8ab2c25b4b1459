// The heat transfer of the soil model through its sub-steps: a column at the
// temperature of both boundaries stays there, constant boundaries lead to
// the linear steady profile with its thaw depth, a daily wave of the air
// temperature damps with depth as the analytic solution, and 1 and 8 threads
// give the same stacks.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../../../examples/example_catchment_data.h"
#include "config/land_use_table.h"
#include "config/soil_table.h"
#include "framework/parallel_loops.h"
#include "meteo/radiation_test_support.h"
#include "shell/log/logger.h"
#include "soil/heat/soil_column_heat.h"
#include "soil/unsatzone/unsatzonmodellklasse.h"
#include "support/test_support.h"
#include "soil/soil_row_model.h"
#include "soil/unsatzon_test_support.h"

namespace {

namespace fs = std::filesystem;
using soiltest::UnsatzonSection;

constexpr double pi = 3.141592653589793;
constexpr double thetaSat = 0.4;
constexpr double dryConductivity = 2.0;
constexpr double dryDensity = 1500.0;
constexpr double dryHeatCapacity = 800.0;
constexpr double waterConductivity = 0.5562;
constexpr double waterHeatCapacity = 4187.0;

// [heat_transfer] with the method, the ice conductivity and the time step.
std::string heatSection(int method, double iceConductivity, int shortest = 60, int longest = 1800) {
    std::ostringstream s;
    s << "\n[heat_transfer]\n1\n" << method << "\n0\n0\n"
      << "12\n-0.007\n" << dryHeatCapacity << "\n" << dryDensity << "\n" << dryConductivity << "\n1e-10\n"
      << waterConductivity << "\n" << iceConductivity << "\n" << waterHeatCapacity
      << "\n1940\n2090\n334000\n1000\n1.22\n0.5\n" << shortest << "\n" << longest << "\n1\n1\n"
      << "temper.txt\nthaw.stat 0\ntemper_stack.asc\n0\nthaw.asc\n0\nse_stack.asc\n0\n";
    return s.str();
}

// A row of cells over a saturated soil of `layers` layers of `thickness` m,
// the air temperature and the lower boundary as grids.
struct HeatColumns : soiltest::SoilRowModel {
    int layers;
    double thickness;
    int minutes;

    static std::string soilBlock(int layerCount, double layerThickness) {
        std::ostringstream block;
        block << "1 loam method = MultipleHorizons { ksat = 1e-6; theta_sat = " << thetaSat
              << "; theta_res = 0.05; alpha = 1.5; Par_n = 1.4; ksat_topmodel = 1e-5; k_recession = 1;"
              << " layers = " << layerCount << "; thickness = " << layerThickness << "; }";
        return block.str();
    }
    HeatColumns(int layerCount, double layerThickness, int cols, int stepMinutes)
        : SoilRowModel(cols, soilBlock(layerCount, layerThickness)),
          layers(layerCount),
          thickness(layerThickness),
          minutes(stepMinutes) {}
    void build(int method, double iceConductivity, int shortest = 60, int longest = 1800) {
        UnsatzonSection soil;
        soil.time = std::to_string(minutes);
        soil.codes = "1";
        soil.values = "3\n2\n0\n0.5\n0\n0.3\n";  // no baseflow
        soil.iniGwLevel = std::to_string(-layers);  // a saturated profile
        control(soil.text() + heatSection(method, iceConductivity, shortest, longest));
        model = std::make_unique<unsatzonmodellklasse>(settings, nullptr, nullptr, 1);
        model->setSubStepCount(1);
        model->linkInputGrids(false);
        int status = 0;
        model->initTracerStorage(status, {}, descriptors, statisticsListSize);
        ASSERT_EQ(status, 0) << log.text();
    }
    void set(const std::string& name, double value) {
        double** g = grid(name);
        for (int c = 1; c <= ncols; ++c) g[1][c] = value;
    }
    double*** stack(const std::string& name) const { return registry[registry.find(name, true)].stack; }
    // One time step: the step start (hourly dates from 1 January) and its sub-step.
    void step(int index) {
        const int totalMinutes = index * minutes;
        const int hour = (totalMinutes / 60) % 24;
        const int day = 1 + totalMinutes / 1440;
        model->beginStep(0, hour, day % 28 + 1, 1 + day / 28 % 12, 2001);
        model->computeSubStep(0, hour, day % 28 + 1, 1 + day / 28 % 12, 2001);
    }
    // Depth (m) of the centre of layer k below the surface.
    double centre(int k) const { return (k - 0.5) * thickness; }
};

TEST(SoilHeatRun, AColumnAtTheTemperatureOfBothBoundariesStaysThereWithBothSchemes) {
    for (int method : {1, 11}) {
        HeatColumns m(6, 0.2, 2, 60);
        m.build(method, 2.33);
        m.set("temperature", 4.5);
        m.set("T_Lower_Boundary_Condition", 4.5);
        for (int i = 0; i < 48; ++i) m.step(i);
        double*** T = m.stack("Soil_Temperature_Stack");
        double*** SE = m.stack("Soil_SE_Stack");
        for (int c = 1; c <= 2; ++c)
            for (int k = 1; k <= 6; ++k) {
                EXPECT_NEAR(T[1][c][k], 4.5, 1e-12) << "method " << method << " layer " << k;
                EXPECT_EQ(SE[1][c][k], 1.0) << "method " << method << " layer " << k;
            }
        // Unfrozen to the bottom with the lower boundary above freezing: no thaw depth.
        EXPECT_EQ(m.grid("ThawDepthTMod")[1][1], 0.0) << method;
    }
}

// With the conductivities of water and ice equal, the saturated column
// conducts alike frozen or thawed, so constant boundaries end in the line
// between the air temperature at the surface and the lower boundary at the
// bottom; the thaw depth lies where that line crosses the freezing temperature.
TEST(SoilHeatRun, ConstantBoundariesGiveTheLinearSteadyProfileAndItsThawDepth) {
    struct Case {
        int method;
        double air;
        double lower;  // nan: the freezing temperature of the soil
    };
    const Case cases[] = {{1, 3.0, -8.0}, {11, 3.0, -8.0}, {1, 3.0, std::nan("")}};
    for (const Case& k : cases) {
        HeatColumns m(6, 0.2, 1, 1440);
        m.build(k.method, waterConductivity);
        std::vector<double> Tf(7, 0.0);
        SoilTypeEntry freezing = m.soils[1];
        for (int j = 0; j <= 6; ++j) freezing.tabulateRetentionCurve(j, 1.22);
        layerFreezingTemperatures(freezing, 6, 0.5, Tf.data());
        const double lower = std::isnan(k.lower) ? Tf[6] : k.lower;
        // Start uniform at the lower boundary, then the air warms the top.
        m.set("temperature", lower);
        m.set("T_Lower_Boundary_Condition", lower);
        m.model->beginStep(0, 0, 1, 1, 2001);
        m.set("temperature", k.air);
        for (int i = 0; i < 1000; ++i) m.step(i);
        double*** T = m.stack("Soil_Temperature_Stack");
        const double depth = 1.2;
        for (int j = 1; j <= 6; ++j)
            EXPECT_NEAR(T[1][1][j], k.air + (lower - k.air) * m.centre(j) / depth, 1e-5)
                << "method " << k.method << " layer " << j;
        // The freezing temperature is the same in every layer of the soil.
        const double crossing = (k.air - Tf[1]) / (k.air - lower) * depth;
        if (!std::isnan(k.lower)) {
            // The crossing lies between the centres of layers 1 and 6.
            ASSERT_GT(crossing, m.centre(1));
            ASSERT_LT(crossing, m.centre(6));
        }
        const double expected = std::isnan(k.lower) ? -depth : -crossing;
        EXPECT_NEAR(m.grid("ThawDepthTMod")[1][1], expected, 1e-5) << "method " << k.method;
    }
}

// A daily sine wave of the air temperature over a saturated unfrozen soil:
// the amplitude falls with depth as exp(-z / D), D = sqrt(2 kappa / omega).
TEST(SoilHeatRun, ADailyWaveDampsWithDepthAsTheAnalyticSolution) {
    const double lambda = std::pow(waterConductivity, thetaSat) * std::pow(dryConductivity, 1.0 - thetaSat);
    const double capacity = thetaSat * 1000.0 * waterHeatCapacity + dryDensity * dryHeatCapacity;
    const double omega = 2.0 * pi / 86400.0;
    const double D = std::sqrt(2.0 * lambda / capacity / omega);
    for (int method : {1, 11}) {
        HeatColumns m(40, 0.02, 1, 60);
        m.build(method, 2.33);
        m.set("T_Lower_Boundary_Condition", 10.0);
        m.set("temperature", 10.0);
        const int days = 8;
        std::vector<double> highest(41, -1e9), lowest(41, 1e9);
        for (int i = 0; i < days * 24; ++i) {
            m.set("temperature", 10.0 + 5.0 * std::sin(omega * (i + 0.5) * 3600.0));
            m.step(i);
            if (i < (days - 1) * 24) continue;
            double*** T = m.stack("Soil_Temperature_Stack");
            for (int k = 1; k <= 40; ++k) {
                highest[static_cast<std::size_t>(k)] = std::max(highest[static_cast<std::size_t>(k)], T[1][1][k]);
                lowest[static_cast<std::size_t>(k)] = std::min(lowest[static_cast<std::size_t>(k)], T[1][1][k]);
            }
        }
        for (int k : {3, 6, 10, 15}) {
            const double amplitude = (highest[static_cast<std::size_t>(k)] - lowest[static_cast<std::size_t>(k)]) / 2.0;
            const double expected = 5.0 * std::exp(-m.centre(k) / D);
            EXPECT_NEAR(amplitude / expected, 1.0, 0.05) << "method " << method << " layer " << k << " D " << D;
        }
    }
}

TEST(SoilHeatRun, OneAndEightThreadsGiveTheSameStacks) {
    const ParallelThresholdForTest everyLoop(0);
    std::vector<std::vector<double>> results;
    for (int threads : {1, 8}) {
        omp_set_num_threads(threads);
        HeatColumns m(6, 0.2, 5, 60);
        m.build(11, 2.33);
        m.set("T_Lower_Boundary_Condition", -2.0);
        std::vector<double> values;
        for (int i = 0; i < 24; ++i) {
            double** air = m.grid("temperature");
            for (int c = 1; c <= 5; ++c) air[1][c] = 6.0 * std::sin(0.3 * i + c) - 1.0;
            m.grid("precipitation")[1][2] = i % 5 == 0 ? 4.0 : 0.0;
            m.step(i);
        }
        for (const char* name : {"Soil_Temperature_Stack", "Soil_SE_Stack", "theta"})
            for (int c = 1; c <= 5; ++c)
                for (int k = 0; k <= 6; ++k) values.push_back(m.stack(name)[1][c][k]);
        for (int c = 1; c <= 5; ++c) values.push_back(m.grid("ThawDepthTMod")[1][c]);
        // A pre-spin-up of three days over the same cells.
        for (int day = 0; day < 3; ++day)
            for (int hour = 1; hour <= 24; ++hour) {
                double** air = m.grid("temperature");
                for (int c = 1; c <= 5; ++c) air[1][c] = 4.0 * std::cos(0.2 * hour + day + c) - 0.5 * c;
                m.model->accumulatePreSpinUpTemperatures(0, hour, 1 + day, 2, 2001);
            }
        for (const char* name : {"FreezingDegreeDays", "thawingDegreeDays", "AnnualTemperature"})
            for (int c = 1; c <= 5; ++c) values.push_back(m.grid(name)[1][c]);
        m.model->initSoilTemperaturesFromPreSpinUp();
        for (int c = 1; c <= 5; ++c)
            for (int k = 0; k <= 6; ++k) values.push_back(m.stack("Soil_Temperature_Stack")[1][c][k]);
        results.push_back(values);
    }
    omp_set_num_threads(omp_get_num_procs());
    ASSERT_EQ(results[0].size(), results[1].size());
    for (std::size_t i = 0; i < results[0].size(); ++i) EXPECT_EQ(results[0][i], results[1][i]) << i;
}

// A year of hourly steps at a constant air temperature: the degree days,
// the mean, and the profile set from them (hand-computed from the
// conductivities of the saturated soil).
TEST(SoilHeatRun, PreSpinUpSetsTheProfileFromTheDegreeDaysOfAYear) {
    const double thawed = std::pow(dryConductivity, 1.0 - thetaSat) * std::pow(waterConductivity, thetaSat);
    for (double air : {5.0, -5.0}) {
        HeatColumns m(6, 0.2, 2, 60);
        m.build(11, 2.33);
        m.set("temperature", air);
        for (int day = 1; day <= 365; ++day)
            for (int hour = 1; hour <= 24; ++hour) m.model->accumulatePreSpinUpTemperatures(0, hour, 1, 1, 2001);
        const double degreeDays = 365.0 * std::abs(air);
        EXPECT_NEAR(m.grid("FreezingDegreeDays")[1][1], air < 0.0 ? degreeDays : 0.0, 1e-9);
        EXPECT_NEAR(m.grid("thawingDegreeDays")[1][1], air > 0.0 ? degreeDays : 0.0, 1e-9);
        EXPECT_EQ(m.grid("DailyTemperature")[1][1], 0.0);
        m.model->initSoilTemperaturesFromPreSpinUp();
        // The grids are gone, the profile stays, and the first step keeps it.
        EXPECT_EQ(m.grid("AnnualTemperature"), nullptr);
        m.model->beginStep(0, 1, 1, 1, 2002);
        double*** T = m.stack("Soil_Temperature_Stack");
        if (air > 0.0) {
            // Thawed: the mean air temperature at level 1, the heat flux
            // gradient of 0.06 W/m2 below.
            double expected = 5.0;
            for (int k = 1; k <= 6; ++k) {
                EXPECT_NEAR(T[1][1][k], expected, 1e-9) << k;
                if (k < 6) expected += 0.06 * 0.2 / thawed;
            }
        } else {
            // Frozen: T* = -FDD / (years 365) at the 1 m layer (layer 5).
            const double years = 8760.0 * 60.0 / 525960.0;
            const double star = -degreeDays / (years * 365.0);
            EXPECT_LT(star, 0.0);
            EXPECT_NEAR(T[1][1][5], star, 1e-9);
            EXPECT_NEAR(T[1][1][0], -5.0, 1e-9);  // the mean air temperature at the surface
        }
        EXPECT_TRUE(fs::exists(m.dir.path() / "FreezingDegreeDays"));
    }
}

// Steps that never end a day (a data time shift that does not fit the
// steps) gather no degree days, and the end of the pass says so once.
TEST(SoilHeatRun, PreSpinUpWithoutADayEndWarnsOnce) {
    HeatColumns m(6, 0.2, 1, 60);
    m.build(11, 2.33);
    m.set("temperature", 3.0);
    for (int hour = 1; hour <= 23; ++hour) m.model->accumulatePreSpinUpTemperatures(30, hour, 1, 1, 2001);
    EXPECT_EQ(m.grid("thawingDegreeDays")[1][1], 0.0);
    m.model->initSoilTemperaturesFromPreSpinUp();
    EXPECT_EQ(testsupport::countOf(m.log.text(), "no step of the temperature pre-SpinUp ended a day"), 1u);
    // The mean of the pass still sets the thawed profile.
    EXPECT_NEAR(m.stack("Soil_Temperature_Stack")[1][1][1], 3.0, 1e-12);
}

// A "FreezingDegreeDays" grid of another module is taken as it is, and
// the other three grids are made beside it.
TEST(SoilHeatRun, PreSpinUpTakesAFreezingGridRegisteredBefore) {
    HeatColumns m(6, 0.2, 1, 60);
    double** freezing = m.add("FreezingDegreeDays", [](int, int) { return 10.0; });
    m.build(11, 2.33);
    m.set("temperature", -2.0);
    for (int hour = 1; hour <= 24; ++hour) m.model->accumulatePreSpinUpTemperatures(0, hour, 1, 1, 2001);
    EXPECT_EQ(m.grid("FreezingDegreeDays"), freezing);
    EXPECT_NEAR(freezing[1][1], 12.0, 1e-12);
    EXPECT_EQ(m.grid("thawingDegreeDays")[1][1], 0.0);
    EXPECT_NEAR(m.grid("AnnualTemperature")[1][1], -48.0, 1e-12);
    m.model->initSoilTemperaturesFromPreSpinUp();
    EXPECT_EQ(m.grid("FreezingDegreeDays"), freezing);  // still registered: it is not this model's
    EXPECT_EQ(m.grid("thawingDegreeDays"), nullptr);
}

TEST(SoilHeatRun, PreSpinUpWithoutTheHeatTransferEndsWith1040) {
    HeatColumns m(6, 0.2, 1, 60);
    UnsatzonSection soil;
    soil.time = "60";
    soil.codes = "1";
    soil.values = "3\n2\n0\n0.5\n0\n0.3\n";
    m.control(soil.text());
    unsatzonmodellklasse model(m.settings, nullptr, nullptr, 1);
    EXPECT_TRUE(testsupport::throwsCode([&] { model.accumulatePreSpinUpTemperatures(0, 1, 1, 1, 2001); }, 1040));
    EXPECT_NE(m.log.text().find("heat transfer model not active in unsatzon_model. This is required for "
                                "pre-SpinUp!"),
              std::string::npos)
        << m.log.text();
    model.finishRun(false);
}

// Every column holds the layers of its soil type down to the model's layer
// count: a soil table with a type of fewer layers is refused as the table's
// reader refuses it, with or without the heat transfer, before any level of
// a cell is left without values of its own.
TEST(SoilHeatRun, SoilTypesOfDifferentLayerCountsAreRefused) {
    for (bool heatOn : {false, true}) {
        HeatColumns m(6, 0.2, 2, 60);
        std::ostringstream console;
        Logger quiet("/dev/null", 4, console);
        m.soils.emplace_back().readFromBlock(
            quiet, "2 sand method = MultipleHorizons { ksat = 1e-5; theta_sat = 0.35; theta_res = 0.04; alpha = 3;"
                   " Par_n = 1.8; ksat_topmodel = 1e-5; k_recession = 1; layers = 3; thickness = 0.2; }");
        m.soils[0].code = 2;
        m.settings.soilTable = m.soils.data();
        m.grid("soil_types")[1][2] = 2.0;
        UnsatzonSection soil;
        soil.time = "60";
        soil.codes = "1";
        soil.values = "3\n2\n0\n0.5\n0\n0.3\n";
        soil.iniGwLevel = "-6";
        m.control(soil.text() + (heatOn ? heatSection(11, 2.33) : std::string()));
        EXPECT_TRUE(testsupport::throwsCode(
            [&] { unsatzonmodellklasse model(m.settings, nullptr, nullptr, 1); }, 30))
            << "heat " << heatOn;
        EXPECT_NE(m.log.text().find("the numbers of soil layers has to be equal for all soil types\n(here: soil "
                                    "type 2: 3 layers, but soil type 1: 6 layers)"),
                  std::string::npos)
            << m.log.text();
    }
}

// The frozen-soil example in a scratch directory, run on the given threads
// up to the end of the given day; the result is the run's exit code.
int runFrozenExample(const testsupport::TemporaryDirectory& dir, const char* threads, int endday, int endmonth,
                     std::string& output) {
    example_catchment::writeInputFiles(dir.path() / "input");
    fs::create_directories(dir.path() / "output");
    std::string text = testsupport::readFile(fs::path(RUDAZARE_SOURCE_DIR) / "examples" / "example_catchment_frozen.ini");
    for (const auto& [what, with] :
         {std::pair<std::string, std::string>{"$set $inpath = ./input/",
                                              "$set $inpath = " + (dir.path() / "input").string() + "/"},
          {"$set $outpath = ./output_frozen/", "$set $outpath = " + (dir.path() / "output").string() + "/"}}) {
        const auto at = text.find(what);
        if (at == std::string::npos) {
            output = "the example has no line " + what;
            return -1;
        }
        text.replace(at, what.size(), with);
    }
    testsupport::writeFile(dir.path() / "run.ini", testsupport::endingOn(text, endday, endmonth));
    return testsupport::runProgramIn(dir.path(), "run.ini", output, threads);
}

// The frozen-soil example runs with 1 and 8 threads to the same bytes over
// its first days (three under the sanitizers), with one control-point row
// per step.
TEST(SoilHeatRun, TheFrozenExampleRunsAlikeWithOneAndEightThreads) {
    const int days = testsupport::underSanitizers ? 3 : 10;
    std::vector<std::string> outputs;
    for (const char* threads : {"OMP_NUM_THREADS=1 ", "OMP_NUM_THREADS=8 "}) {
        testsupport::TemporaryDirectory dir;
        std::string output;
        ASSERT_EQ(runFrozenExample(dir, threads, days, 1, output), 0) << output;
        std::string bytes;
        for (const char* file : {"thaw_depth.asc", "temperature.stack", "liquid_share.stack", "thaw.stat",
                                 "theta.stack", "qd.stat"})
            bytes += testsupport::readFile(dir.path() / "output" / file);
        outputs.push_back(bytes);
        // The control point's temperatures: a header and one row per step.
        const std::string points = testsupport::readFile(dir.path() / "output" / "point_temperature.txt");
        EXPECT_EQ(points.rfind("YY\tMM\tDD\tHH\ttemper[", 0), 0u);
        EXPECT_EQ(testsupport::countOf(points, "\n"), 1u + static_cast<std::size_t>(days) * 24u);
    }
    EXPECT_EQ(outputs[0], outputs[1]);
}

// Over its whole winter (no cell thaws before the warm days of February) the
// frozen-soil example thaws from the top, within the profile: one run on all
// threads, in both suites.
TEST(SoilHeatRun, TheFrozenExampleThawsWithinItsProfile) {
    testsupport::TemporaryDirectory dir;
    std::string output;
    ASSERT_EQ(runFrozenExample(dir, "", 14, 2, output), 0) << output;
    // The values of the thaw depth grid after its six header lines.
    std::istringstream grid(testsupport::readFile(dir.path() / "output" / "thaw_depth.asc"));
    std::string line;
    for (int i = 0; i < 6; ++i) std::getline(grid, line);
    int thawing = 0;
    for (double v; grid >> v;) {
        if (v == -9999.0) continue;
        EXPECT_LE(v, 0.0);
        EXPECT_GE(v, -1.8 - 1e-9);  // the profile depth of the example soils
        if (v < 0.0) ++thawing;
    }
    EXPECT_GT(thawing, 0);
}

// Without water flowing, the heat the water carries (method 12) adds
// nothing to the implicit conduction (method 11): the same bits.
TEST(SoilHeatRun, WithoutWaterFlowMethod12EqualsMethod11) {
    std::vector<std::vector<double>> profiles;
    for (int method : {11, 12}) {
        HeatColumns m(6, 0.2, 2, 60);
        m.build(method, 2.33);
        m.set("T_Lower_Boundary_Condition", 2.0);
        std::vector<double> values;
        for (int i = 0; i < 48; ++i) {
            m.set("temperature", 8.0 * std::sin(0.26 * i) - 1.0);
            m.step(i);
            for (int k = 1; k <= 6; ++k) values.push_back(m.stack("Soil_Temperature_Stack")[1][1][k]);
        }
        profiles.push_back(values);
    }
    EXPECT_EQ(profiles[0], profiles[1]);
}

// With the groundwater grids of the first layer: a saturated column frozen
// through lies frozen below the water table (the surface) over its whole
// depth and takes the frozen colmation; a thawed one none and the unfrozen
// colmation.
TEST(SoilHeatRun, FrozenGroundBelowTheWaterTableAndItsColmation) {
    for (double temperature : {-5.0, 5.0}) {
        HeatColumns m(6, 0.2, 1, 60);
        for (const char* g : {"gw_k_x_1", "gw_k_y_1", "gw_kolmation_1"}) m.add(g, [](int, int) { return 0.0; });
        m.add("gw_1_colmation_frozen", [](int, int) { return 1e-9; });
        m.add("gw_1_colmation_unfrozen", [](int, int) { return 1e-6; });
        m.build(11, 2.33);
        m.set("temperature", temperature);
        m.set("T_Lower_Boundary_Condition", temperature);
        for (int i = 0; i < 3; ++i) m.step(i);
        EXPECT_NEAR(m.grid("frozenSoilInGroundwater")[1][1], temperature < 0.0 ? 1.2 : 0.0, 1e-9) << temperature;
        EXPECT_EQ(m.grid("gw_kolmation_1")[1][1], temperature < 0.0 ? 1e-9 : 1e-6) << temperature;
        EXPECT_EQ(m.grid("groundwater_distance")[1][1], 0.0);
    }
}

// A fully glaciated cell takes the profile of the nearest unglaciated cell,
// shifted by 0.7 degC per 100 m of the height of its first layer.
TEST(SoilHeatRun, AGlaciatedCellTakesTheProfileOfTheNearestUnglaciatedCell) {
    HeatColumns m(6, 0.2, 4, 60);
    m.add("ice_firn", [](int, int c) { return c <= 2 ? 1.0 : 0.0; });  // cells 1 and 2 fully glaciated
    m.build(11, 2.33);
    m.set("T_Lower_Boundary_Condition", 2.0);
    m.set("temperature", 2.0);
    m.model->beginStep(0, 1, 1, 1, 2001);
    double** air = m.grid("temperature");
    for (int c = 1; c <= 4; ++c) air[1][c] = -3.0 * c;
    for (int i = 0; i < 5; ++i) m.step(i);
    double*** T = m.stack("Soil_Temperature_Stack");
    // Cell 2 finds cell 3 in its first ring; cell 1 sees only the glaciated
    // cell 2 there and finds cell 3 in its second ring.  The elevations
    // rise by 1 m per column.
    for (int k = 0; k <= 6; ++k) {
        EXPECT_DOUBLE_EQ(T[1][2][k], T[1][3][k] + 0.007) << k;
        EXPECT_DOUBLE_EQ(T[1][1][k], T[1][3][k] + 0.014) << k;
    }
    EXPECT_NE(T[1][3][1], T[1][4][1]);  // the columns differ
}

// The dump files of the working directory.
std::vector<fs::path> dumpFiles(const fs::path& dir, const std::string& extension) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == extension) files.push_back(entry.path());
    return files;
}

// Air at -100 degC over thin layers at 1 degC, one explicit heat step of an
// hour: the top layer overshoots far below the air, and the heat check fails
// in the first inner step of every cell.
TEST(SoilHeatRun, DumpModeWritesTheFailingCellsStateByName) {
    HeatColumns m(6, 0.02, 2, 60);
    m.build(1, 2.33, 3600, 3600);
    m.model->setDumpOptions(true, false, false, 0);
    m.set("T_Lower_Boundary_Condition", 1.0);
    m.set("temperature", 1.0);
    m.model->beginStep(0, 5, 3, 1, 2001);
    m.set("temperature", -100.0);
    const std::string blocked = "MPI_0_heat(1)_dump_row_1_col_1_substep_1_2001010305.dmp";
    fs::create_directory(m.dir.path() / blocked);
    m.model->computeSubStep(0, 5, 3, 1, 2001);
    const std::vector<fs::path> binaries = dumpFiles(m.dir.path(), ".dmp");
    ASSERT_EQ(binaries.size(), 2u);  // one per cell (one inner step per sub-step here), cell 1's blocked
    const std::string name = "MPI_0_heat(1)_dump_row_1_col_2_substep_1_2001010305";
    ASSERT_TRUE(fs::exists(m.dir.path() / (name + ".dmp"))) << binaries[0] << " " << binaries[1];
    ASSERT_TRUE(fs::exists(m.dir.path() / (name + ".dmp_asc")));
    const std::string bytes = testsupport::readFile(m.dir.path() / (name + ".dmp"));
    const std::size_t n = 6, V = 1;
    const std::size_t water = 76 + 16 * V + 112 * (n + 1);
    ASSERT_EQ(bytes.size(), water + 56 * (n + 1) + 36);
    // After the first four values, V + 1 transpirations, 14 water and 7
    // heat arrays and the heat step length: the soil index, V land uses,
    // then hour, day, month, year.
    const std::size_t dateAt = 4 + 3 * 8 + 8 * (V + 1) + 21 * 8 * (n + 1) + 8 + 4 + 8 * V;
    int date[4];
    std::memcpy(date, bytes.data() + dateAt, sizeof date);
    EXPECT_EQ(date[0], 5);
    EXPECT_EQ(date[1], 3);
    EXPECT_EQ(date[2], 1);
    EXPECT_EQ(date[3], 2001);
    // The start temperatures (heat array 2) are the 1 degC of the profile.
    double start[7];
    std::memcpy(start, bytes.data() + 4 + 3 * 8 + 8 * (V + 1) + 15 * 8 * (n + 1), sizeof start);
    for (std::size_t k = 1; k <= n; ++k) EXPECT_EQ(start[k], 1.0) << k;
    const std::string text = testsupport::readFile(m.dir.path() / (name + ".dmp_asc"));
    EXPECT_EQ(text.rfind("this file contains some values in human readabel format for layered snow model and heat "
                         "transfer model\n     theta_sl ",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("dump.Tsurf -100\t\n"), std::string::npos) << text;
    // The dump file of cell 1 could not be created (a directory of its name
    // stands there): it is reported, and the run goes on.
    EXPECT_NE(m.log.text().find("dump file " + blocked + " cannot be created"), std::string::npos) << m.log.text();
}

TEST(SoilHeatRun, DumpLimitAndCloseAfterDumpHoldAtAnyThreadCount) {
    const ParallelThresholdForTest everyLoop(0);
    for (int threads : {1, 8}) {
        omp_set_num_threads(threads);
        HeatColumns m(6, 0.02, 7, 60);
        m.build(1, 2.33, 3600, 3600);
        m.model->setDumpOptions(true, false, false, 3);
        m.set("T_Lower_Boundary_Condition", 1.0);
        m.set("temperature", 1.0);
        m.model->beginStep(0, 5, 3, 1, 2001);
        m.set("temperature", -100.0);
        for (int i = 0; i < 3; ++i) m.model->computeSubStep(0, 5 + i, 3, 1, 2001);
        EXPECT_EQ(dumpFiles(m.dir.path(), ".dmp").size(), 3u) << threads;
        EXPECT_EQ(dumpFiles(m.dir.path(), ".dmp_asc").size(), 3u) << threads;
    }
    omp_set_num_threads(omp_get_num_procs());
    {
        // Repairs: the temperatures come back into range, and the second of
        // at most two repairs says that later ones go on without a word.
        HeatColumns m(6, 0.02, 3, 60);
        m.build(1, 2.33, 3600, 3600);
        m.model->setDumpOptions(true, false, true, 2);
        m.set("T_Lower_Boundary_Condition", 1.0);
        m.set("temperature", 1.0);
        m.model->beginStep(0, 5, 3, 1, 2001);
        m.set("temperature", -100.0);
        m.model->computeSubStep(0, 5, 3, 1, 2001);
        for (int c = 1; c <= 3; ++c)
            for (int k = 1; k <= 6; ++k) {
                EXPECT_GE(m.stack("Soil_Temperature_Stack")[1][c][k], -70.0) << c << " " << k;
                EXPECT_LE(m.stack("Soil_Temperature_Stack")[1][c][k], 70.0) << c << " " << k;
            }
        const std::string log = m.log.text();
        EXPECT_EQ(testsupport::countOf(log, "command line option -repairAfterDump active!"), 2u) << log;
        EXPECT_EQ(testsupport::countOf(log, "continuing from now on without that message..."), 1u) << log;
        EXPECT_EQ(dumpFiles(m.dir.path(), ".dmp").size(), 2u);
    }
    HeatColumns m(6, 0.02, 2, 60);
    m.build(11, 2.33, 3600, 3600);
    m.model->setDumpOptions(true, true, false, 0);
    m.set("T_Lower_Boundary_Condition", 1.0);
    m.set("temperature", 1.0);
    m.model->beginStep(0, 5, 3, 1, 2001);
    m.set("temperature", -100.0);
    EXPECT_TRUE(testsupport::throwsCode([&] { m.model->computeSubStep(0, 5, 3, 1, 2001); }, 199));
    EXPECT_NE(m.log.text().find("command line option -closeAfterDump active!"), std::string::npos) << m.log.text();
    EXPECT_FALSE(dumpFiles(m.dir.path(), ".dmp").empty());
}

}  // namespace
