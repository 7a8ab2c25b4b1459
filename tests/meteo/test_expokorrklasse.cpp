// The radiation correction on small model grids: tilted planes, shading by a
// wall, night steps, the recompute interval with a changing temperature,
// "temperature_night", the section's checks and thread independence.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "framework/parallel_loops.h"
#include "meteo/expokorrklasse.h"
#include "radiation_test_support.h"

namespace {

using meteotest::SmallModel;
using meteotest::Sun;
using meteotest::sunAt;
using testsupport::throwsCode;

constexpr double pi = solar::modelPi;
constexpr double degree = pi / 180.0;

// The section with on/off, step, method, scaling, interval and splittings;
// no grid is written (write codes 0).
std::string section(int on, int step, int method, double scaling = 1.0, int interval = 1, int splittings = 1) {
    return "[radiation_correction]\n" + std::to_string(on) + "\n" + std::to_string(step) + "\n" +
           std::to_string(method) + "\ncorr_t.asc\n0\n" + std::to_string(scaling) + "\nrc.asc\n0\nshadow.asc\n0\n" +
           std::to_string(interval) + "\n" + std::to_string(splittings) + "\n";
}

// A plain at 500 m with given slope and aspect grids (degrees) and a
// temperature of 5 degrees; the corner cell (1, 1) lies outside the domain.
void plain(SmallModel& m, double slope, double aspect) {
    m.add("[elevation_model]", [](int, int) { return 500.0; });
    m.add("slope_angle", [=](int, int) { return slope; });
    m.add("slope_aspect", [=](int, int) { return aspect; });
    m.add("temperature", [](int, int) { return 5.0; });
}
bool notCorner(int r, int c) { return !(r == 1 && c == 1); }

// The clear-sky radiation of one hour with the whole hour in daylight.
double hourOfClearSky(double cz) { return 1367.0 * std::pow(0.86, 0.9 / cz); }

TEST(RadiationCorrection, TiltedPlaneAgainstTheAngleOfIncidence) {
    struct Case {
        const char* what;
        double latitude, slope, aspect;
        int day, month, hour;
    };
    // Hourly steps ending at `hour`: the sun is taken at the middle of the step.
    const Case cases[] = {{"30 degrees south, winter noon", 47.5, 30.0, 180.0, 1, 1, 12},
                          {"30 degrees south, summer morning", 47.5, 30.0, 180.0, 15, 6, 9},
                          {"30 degrees west, summer afternoon", 47.5, 30.0, 270.0, 15, 6, 17},
                          {"30 degrees north, low winter sun", 47.5, 30.0, 0.0, 1, 1, 12},
                          {"60 degrees south, sun 2 degrees high", 65.0, 60.0, 180.0, 1, 1, 12}};
    for (const Case& k : cases) {
        SmallModel m(4, 5, 100.0, notCorner);
        m.settings.latitude = k.latitude;
        plain(m, k.slope, k.aspect);
        m.control(section(1, 60, 3));
        expokorrklasse module(m.settings);
        // Asked for before the step, as a module asks while it is built.
        double** ieff = m.ask("Ieff_max");
        module.computeStep(0, k.hour, k.day, k.month, 2001);

        const Sun sun = sunAt(k.day, k.month, k.hour - 0.5, k.latitude);
        ASSERT_GT(sun.elevation, 0.017) << k.what;
        const double z = sun.zenith();
        const double b = k.slope * degree;
        const double c = std::sin(b) * std::sin(z) * std::cos(sun.azimuth - k.aspect * degree) + std::cos(b) * std::cos(z);
        const double expected = c <= 0.0 ? 0.0 : std::min(c / std::cos(z), 5.0);
        double** rc = m.grid("radiation_correction");
        ASSERT_NE(rc, nullptr);
        ASSERT_EQ(rc, module.getRadiationCorrectionGrid());
        for (int r = 1; r <= 4; ++r)
            for (int col = 1; col <= 5; ++col) {
                if (!notCorner(r, col)) {
                    EXPECT_EQ(rc[r][col], -9999.0) << k.what;
                    continue;
                }
                EXPECT_NEAR(rc[r][col], expected, 1e-9) << k.what;
                EXPECT_NEAR(ieff[r][col], hourOfClearSky(std::cos(z)) * expected * std::cos(z), 1e-6) << k.what;
            }
    }
}

TEST(RadiationCorrection, FlatPlainIsOneByDayAndZeroAtNight) {
    struct Case {
        int method, hour, step, splittings;
        double expected;
    };
    const Case cases[] = {{3, 12, 60, 1, 1.0},  {4, 10, 60, 1, 1.0},  {3, 15, 60, 4, 1.0}, {3, 2, 60, 1, 0.0},
                          {4, 23, 60, 1, 0.0},  {1, 12, 60, 1, 1.0},  {3, 24, 1440, 24, 1.0},
                          {4, 24, 1440, 5, 1.0}, {4, 6, 180, 3, 0.0}};
    for (const Case& k : cases) {
        SmallModel m(4, 5, 100.0, notCorner);
        plain(m, 0.0, 0.0);
        m.control(section(1, k.step, k.method, 3.0, 1, k.splittings));
        expokorrklasse module(m.settings);
        m.ask("Shadow");
        module.computeStep(0, k.hour, 1, 1, 2001);
        // The inclined radiation, never written, is made only for a module
        // that asks for it while the run is set up.
        const int inclined = m.registry.findWithoutMaking("Ieff_max");
        ASSERT_GT(inclined, 0);
        EXPECT_EQ(m.registry[inclined].grid, nullptr);
        double** rc = m.grid("radiation_correction");
        double** t = m.grid("temperature");
        double** ct = m.grid("corr_temperature");
        EXPECT_EQ(ct != nullptr, k.method == 4) << k.method;
        for (int r = 1; r <= 4; ++r)
            for (int c = 1; c <= 5; ++c) {
                if (!notCorner(r, c)) continue;
                EXPECT_NEAR(rc[r][c], k.expected, 1e-12) << "method " << k.method << " hour " << k.hour;
                EXPECT_EQ(m.grid("Shadow")[r][c], 0.0);
                // At night nothing is corrected; by day a factor 1 changes nothing.
                if (ct) {
                    EXPECT_NEAR(ct[r][c], t[r][c], 1e-12) << k.hour;
                }
            }
    }
}

// A wall of height H across a plain 100 m cells; the sun at noon in the
// south casts its shadow H / tan(E) to the north.  Without write code the
// grid "Shadow" is made only for a module that asks for it before the step;
// unasked, the shading lives in the module's own mask and corrects the
// radiation all the same.
TEST(RadiationCorrection, WallCastsItsShadowNorthwardWithShading) {
    const int rows = 20, cols = 5, wallRow = 15;
    const double cellsize = 100.0, height = 100.0;
    for (int method : {1, 2, 3, 4})
        for (bool askForShadow : {true, false}) {
            SCOPED_TRACE(askForShadow ? "Shadow asked for" : "Shadow not asked for");
            SmallModel m(rows, cols, cellsize);
            m.add("[elevation_model]", [&](int r, int) { return r == wallRow ? 500.0 + height : 500.0; });
            m.add("slope_angle", [](int, int) { return 0.0; });
            m.add("slope_aspect", [](int, int) { return 0.0; });
            m.add("temperature", [](int, int) { return 0.0; });
            m.control(section(1, 60, method));
            expokorrklasse module(m.settings);
            double** const shadow = askForShadow ? m.ask("Shadow") : nullptr;
            // The hour that ends at 12:30 has its middle at noon.
            module.computeStep(30, 12, 1, 1, 2001);
            EXPECT_EQ(m.registry[m.registry.findWithoutMaking("Shadow")].grid, shadow);
            const Sun sun = sunAt(1, 1, 12.0);
            // The rays run straight north: no column step over the grid.
            ASSERT_EQ(static_cast<int>(std::fabs(rows * std::tan(sun.azimuth))), 0);
            const double drop = std::fabs(cellsize / std::cos(sun.azimuth)) * std::tan(sun.elevation);
            double** rc = m.grid("radiation_correction");
            int shaded = 0;
            for (int r = 1; r <= rows; ++r) {
                const int k = wallRow - r;  // cells north of the wall
                const bool inShadow = (method == 1 || method == 2) && k >= 1 && height > k * drop;
                shaded += inShadow ? 1 : 0;
                for (int c = 1; c <= cols; ++c) {
                    if (shadow) {
                        EXPECT_EQ(shadow[r][c], inShadow ? 1.0 : 0.0) << "method " << method << " row " << r;
                    }
                    if (r != wallRow && r != wallRow - 1 && r != wallRow + 1) {
                        EXPECT_NEAR(rc[r][c], inShadow ? 0.0 : 1.0, 1e-12) << "method " << method << " row " << r;
                    }
                }
            }
            // H / tan(E) in whole cells, to one cell.
            if (method <= 2) {
                EXPECT_NEAR(shaded, height / std::tan(sun.elevation) / cellsize, 1.0);
            }
        }
}

TEST(RadiationCorrection, RecomputeIntervalKeepsTheFactorButCorrectsTheCurrentTemperature) {
    SmallModel m(3, 3, 100.0);
    plain(m, 30.0, 180.0);
    const double scaling = 2.0;
    m.control(section(1, 60, 2, scaling, 3));
    expokorrklasse module(m.settings);
    double** rc = m.grid("radiation_correction");
    double** t = m.grid("temperature");
    double** ct = m.grid("corr_temperature");
    std::vector<double> factor, corrected;
    for (int hour = 10; hour <= 13; ++hour) {
        t[2][2] = hour * 1.5;  // a temperature that changes every step
        module.computeStep(0, hour, 1, 1, 2001);
        factor.push_back(rc[2][2]);
        corrected.push_back(ct[2][2]);
    }
    EXPECT_EQ(factor[1], factor[0]);
    EXPECT_EQ(factor[2], factor[0]);
    EXPECT_NE(factor[3], factor[0]);
    ASSERT_GT(factor[0], 0.2);
    // f = 0.5 without a sunshine grid.
    for (int step = 0; step < 3; ++step)
        EXPECT_NEAR(corrected[static_cast<std::size_t>(step)], (10 + step) * 1.5 + std::log(factor[0]) * scaling * 0.5,
                    1e-12)
            << "step " << step + 1;
    EXPECT_NEAR(corrected[3], 13 * 1.5 + std::log(factor[3]) * scaling * 0.5, 1e-12);
}

TEST(RadiationCorrection, MethodsOutsideOneToFourBecomeTwo) {
    for (int method : {7, 0, -1, 5}) {
        SmallModel m(3, 3, 100.0);
        plain(m, 0.0, 0.0);
        m.control(section(1, 60, method));
        expokorrklasse module(m.settings);
        EXPECT_EQ(module.getCorrectionMethod(), 2) << method;
        EXPECT_NE(m.grid("corr_temperature"), nullptr) << method;
    }
}

TEST(RadiationCorrection, DailyStepsKeepTheTemperatureAsTemperatureNight) {
    struct Case {
        int on, step;
        bool registered;
    };
    const Case cases[] = {{1, 1440, true}, {0, 1440, true}, {1, 60, false}, {0, 60, false}};
    for (const Case& k : cases) {
        SmallModel m(3, 3, 100.0, notCorner);
        plain(m, 0.0, 0.0);
        double** t = m.grid("temperature");
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 3; ++c) t[r][c] = r * 10.0 + c;
        m.control(section(k.on, k.step, 2, 1.0, 1, 24));
        expokorrklasse module(m.settings);
        double** night = m.grid("temperature_night");
        ASSERT_EQ(night != nullptr, k.registered) << k.on << " " << k.step;
        EXPECT_EQ(module.getRadiationCorrectionGrid() != nullptr, k.on == 1);
        if (!night) continue;
        EXPECT_NE(night, t);
        module.computeStep(0, 24, 1, 6, 2001);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 3; ++c) EXPECT_EQ(night[r][c], notCorner(r, c) ? t[r][c] : -9999.0);
        module.releaseModule();
        EXPECT_EQ(m.grid("temperature_night"), nullptr);
        EXPECT_EQ(m.grid("radiation_correction"), nullptr);
    }
}

TEST(RadiationCorrection, SectionChecks) {
    struct Case {
        std::string text;
        bool withSlope;
        int code;
        const char* message;
        bool registryFull = false;
    };
    const Case cases[] = {
        {section(1, 60, 2), true, 12, "no free grid left1000", true},
        {section(1, 60, 2, 1.0, 1, 0), true, 17, "the number of splittings 0 must be at least 1"},
        {section(1, 60, 2, 1.0, 1, -4), true, 17, "the number of splittings -4 must be at least 1"},
        {"[radiation_correction]\n1\n60\n2\ncorr_t.asc\n0\n1.0\nrc.asc\n", true, 17, "Writegrid EXKORR for "},
        {section(1, 60, 2), false, 33, "slope_angle not found in memory"},
    };
    for (const Case& k : cases) {
        SmallModel m(3, 3, 100.0);
        m.add("[elevation_model]", [](int, int) { return 500.0; });
        m.add("slope_aspect", [](int, int) { return 0.0; });
        if (k.withSlope) m.add("slope_angle", [](int, int) { return 0.0; });
        if (k.registryFull) m.fillRegistry();
        m.control(k.text);
        EXPECT_TRUE(throwsCode([&] { expokorrklasse module(m.settings); }, k.code)) << k.message;
        EXPECT_NE(m.log.text().find(k.message), std::string::npos) << m.log.text();
    }
}

TEST(RadiationCorrection, RoutingOnlyRunsWithTheModuleOff) {
    SmallModel m(3, 3, 100.0);
    m.settings.routingOnly = true;
    m.control(section(1, 1440, 2));  // no input grids at all
    expokorrklasse module(m.settings);
    EXPECT_EQ(module.isActive(), 0);
    EXPECT_EQ(module.getRadiationCorrectionGrid(), nullptr);
    EXPECT_EQ(m.registry.find("Shadow", true), 0);
    module.computeStep(0, 24, 1, 1, 2001);
}

TEST(RadiationCorrection, OneAndManyThreadsGiveTheSameGrids) {
    // The grid is small: its loops run in parallel only when told to.
    const ParallelThresholdForTest everyLoopInParallel(0);
    auto run = [](int threads) {
        SmallModel m(40, 30, 50.0, [](int r, int c) { return r + c > 6; });
        m.add("[elevation_model]", [](int r, int c) { return 800.0 + 120.0 * std::sin(r * 0.4) * std::cos(c * 0.3) + 3.0 * r; });
        m.add("slope_angle", [](int r, int c) { return 5.0 + (r * 7 + c * 3) % 40; });
        m.add("slope_aspect", [](int r, int c) { return (r * 37 + c * 11) % 360; });
        m.add("temperature", [](int r, int c) { return 0.1 * r - 0.05 * c; });
        m.control(section(1, 1440, 2, 1.5, 1, 24));
        const int before = omp_get_max_threads();
        omp_set_num_threads(threads);
        expokorrklasse module(m.settings);
        m.ask("Ieff_max");
        m.ask("Shadow");
        module.computeStep(0, 24, 20, 3, 2001);
        omp_set_num_threads(before);
        std::vector<double> cells;
        for (const char* name : {"radiation_correction", "Ieff_max", "corr_temperature", "Shadow"})
            for (int r = 1; r <= 40; ++r)
                for (int c = 1; c <= 30; ++c) cells.push_back(m.grid(name)[r][c]);
        return cells;
    };
    const std::vector<double> one = run(1);
    EXPECT_EQ(run(4), one);
    // The rough terrain gives factors other than 1.
    EXPECT_GT(std::count_if(one.begin(), one.begin() + 1200, [](double k) { return k > 0.0 && k != 1.0; }), 100);
}

}  // namespace
