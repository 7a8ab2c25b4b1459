// The precipitation correction in runs of the program: at the stations
// before the interpolation, on the elevation profile of the regressions,
// and on the precipitation grid after the interpolation.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "meteo/meteo_program_run.h"

using meteotest::cellX;
using meteotest::cellY;
using meteotest::ProgramRun;
using meteotest::StationEntry;

namespace {

// Threshold 0, rain 1.05 + 0.02 W, snow 1.2 + 0.1 W.
const char* correctionOn = "[precipitation_correction]\n1\n0\n1.05\n0.02\n1.2\n0.1";

// The domain cells of the minimal catchment and their elevations.
const double cellElevation[4][5] = {
    {}, {0, 812.5, 790.0, 765.0, -9999}, {0, 700.0, 655.5, 630.0, 610.0}, {0, -9999, 590.0, 575.0, 560.0}};
bool inDomain(int r, int c) { return cellElevation[r][c] != -9999.0; }

// An interpolator section reaching 100000 km, so that a point without
// coordinates still finds its stations.
std::string farReaching(const std::string& name, const std::string& methodLines, const std::string& fraction = "0") {
    std::string text = meteotest::interpolatorSection(name, methodLines, fraction);
    text.replace(text.find("\n100000\n"), 8, "\n100000000\n");
    return text;
}

// A run with the given variables (temperature, wind_speed, precipitation
// in that order when present), each from one station of the given value
// unless its section is given.
struct CorrectedRun : ProgramRun {
    CorrectedRun(bool temperature, bool wind, double t = 5.0, double w = 2.0) {
        std::string names = "[meteo_names]";
        int count = 0;
        std::string sections;
        const auto add = [&](const std::string& name, double value) {
            names += "\n" + name;
            ++count;
            dir.write(name + ".dat", meteotest::stationFile({{600, 3401500, 5201500, value}}));
            sections += farReaching(name, "1\n$inpath//" + name + ".dat\nnone") + "\n\n";
        };
        if (temperature) add("temperature", t);
        if (wind) add("wind_speed", w);
        names += "\nprecipitation";
        section("meteo_data_count", "[meteo_data_count]\n" + std::to_string(count + 1));
        section("meteo_names", names);
        if (temperature) section("temperature", sections.substr(0, sections.find("\n\n")));
        if (wind) replace("\n[precipitation]\n", "\n" + sections.substr(sections.rfind("[wind_speed]")) +
                                                     "[precipitation]\n");
        section("precipitation_correction", correctionOn);
    }
    void precipitation(const std::string& methodLines, const std::vector<StationEntry>& stations,
                       const std::string& fraction = "0") {
        section("precipitation", farReaching("precipitation", methodLines, fraction));
        dir.write("precipitation.dat", meteotest::stationFile(stations));
    }
};

void expectCells(const ProgramRun& run, const std::function<double(int, int)>& expected, const std::string& what) {
    const auto cells = run.grid("precipitation.asc");
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) {
            if (!inDomain(r, c)) continue;
            const double e = expected(r, c);
            // ASCII grids hold six significant digits.
            EXPECT_NEAR(cells[r][c], e, 2e-6 * std::max(1.0, std::fabs(e))) << what << " cell " << r << "," << c;
        }
}

const std::vector<StationEntry> oneGauge = {{700, 3402500, 5202500, 10.0}};

}  // namespace

TEST(PrecipitationCorrectionProgram, StationsCorrectedBeforeTheInterpolation) {
    ASSERT_TRUE(std::filesystem::exists(RUDAZARE_BINARY));
    struct Case {
        const char* what;
        bool temperature, wind;
        double t;
        bool on;
        double expected;
    } cases[] = {
        {"rain in wind", true, true, 5.0, true, 10.9},
        {"snow at the threshold", true, true, 0.0, true, 14.0},
        {"without wind", true, false, 5.0, true, 10.5},
        {"without temperature: rain", false, true, -5.0, true, 10.9},
        {"switched off", true, true, 0.0, false, 10.0},
    };
    for (const Case& k : cases) {
        CorrectedRun run(k.temperature, k.wind, k.t);
        run.precipitation("1\n$inpath//precipitation.dat\nnone", oneGauge);
        if (!k.on) run.replace("[precipitation_correction]\n1\n", "[precipitation_correction]\n0\n");
        ASSERT_EQ(run.run(), 0) << k.what << "\n" << run.output;
        expectCells(run, [&](int, int) { return k.expected; }, k.what);
    }
}

TEST(PrecipitationCorrectionProgram, GridsCorrectedAfterTheInterpolation) {
    ASSERT_TRUE(std::filesystem::exists(RUDAZARE_BINARY));
    const std::string header =
        "ncols 4\nnrows 3\nxllcorner 3400000\nyllcorner 5200000\ncellsize 1000\nNODATA_value -9999\n";
    const auto list = [](const std::string& grid) {
        std::string text = "grids\nYY MM DD HH 1000\nYY MM DD HH 255000\nYY MM DD HH -160000\nnames\n";
        for (int h = 1; h <= 24; ++h) text += "2001 1 1 " + std::to_string(h) + " " + grid + "\n";
        return text;
    };
    {
        // Precipitation read as ready grids; the wind grid is invalid in cell (2, 2).
        CorrectedRun run(true, true);
        run.dir.write("rain.asc", header + "10 10 10 10\n10 10 10 10\n10 10 10 10\n");
        run.dir.write("rain.txt", list("rain.asc"));
        run.section("precipitation", farReaching("precipitation", "9\n$inpath//rain.txt\n1 1 0 1 1"));
        run.dir.write("wind.asc", header + "2 2 2 2\n2 -10000 2 2\n2 2 2 2\n");
        run.dir.write("wind.txt", list("wind.asc"));
        std::string wind = farReaching("wind_speed", "9\n$inpath//wind.txt\n1 1 0 1 1");
        wind.replace(wind.find("\n-100\n-100\n"), 10, "\n-100000\n-100000\n");  // no lower limit
        run.section("wind_speed", wind);
        ASSERT_EQ(run.run(), 0) << run.output;
        expectCells(run, [](int r, int c) { return r == 2 && c == 2 ? 10.5 : 10.9; }, "ready grids");
    }
    {
        // Stations with the regional superposition on: the same numbers,
        // corrected after the superposition took its uncorrected copy.
        CorrectedRun run(true, true);
        run.precipitation("1\n$inpath//precipitation.dat\nnone", oneGauge);
        run.section("RegionalSuperposition",
                    "[RegionalSuperposition]\n1\n$time\nNumberOfEntities = 1;\ncopy { entityinputgrid = "
                    "precipitation; regions = 1; weights = 1.0;\n  outputgrid = copy.asc; writecode = 1; "
                    "outputtable = copy.stat; statcode = 0; }");
        ASSERT_EQ(run.run(), 0) << run.output;
        expectCells(run, [](int, int) { return 10.9; }, "superposition");
        const auto copy = run.grid("copy.asc");
        EXPECT_NEAR(copy[2][2], 10.0, 1e-9);
    }
}

namespace {

// Three gauges, 2, 4 and 6 mm at 560, 660 and 760 m: one line 0.02 mm per
// metre through them, -9.2 at 0 m.
const std::vector<StationEntry> threeGauges = {
    {560, 3400300, 5200300, 2.0}, {660, 3402700, 5201100, 4.0}, {760, 3401200, 5202600, 6.0}};
double gaugeLine(double z) { return -9.2 + 0.02 * z; }

double idw(const std::vector<StationEntry>& stations, int r, int c) {
    double weights = 0.0, sum = 0.0;
    for (const StationEntry& s : stations) {
        const double d2 = std::pow(s.x - cellX(c), 2) + std::pow(s.y - cellY(r), 2);
        weights += 1.0 / d2;
        sum += s.value / d2;
    }
    return sum / weights;
}

}  // namespace

TEST(PrecipitationCorrectionProgram, ElevationProfilesCorrected) {
    ASSERT_TRUE(std::filesystem::exists(RUDAZARE_BINARY));
    {
        // Method 10: the profile times 1.09 (5 degrees, 2 m/s everywhere).
        CorrectedRun run(true, true);
        run.precipitation("10\n$inpath//precipitation.dat\n1000 1500 100 0 50", threeGauges);
        ASSERT_EQ(run.run(), 0) << run.output;
        expectCells(run, [](int r, int c) { return 1.09 * gaugeLine(cellElevation[r][c]); }, "method 10");
    }
    {
        // Method 11: the corrected profile and the corrected stations.
        CorrectedRun run(true, true);
        run.precipitation("11\n$inpath//precipitation.dat\n1000 1500 100 0 50", threeGauges, "0.5");
        ASSERT_EQ(run.run(1), 0) << run.output;
        expectCells(
            run,
            [](int r, int c) {
                return 0.5 * 1.09 * gaugeLine(cellElevation[r][c]) + 0.5 * 1.09 * idw(threeGauges, r, c);
            },
            "method 11");
        const std::string one = run.file("precipitation.asc");
        ASSERT_EQ(run.run(4), 0) << run.output;
        EXPECT_EQ(run.file("precipitation.asc"), one);
    }
    {
        // One gauge, the profile flat up to 700 m and above: corrected on
        // both sides of 700 m (the model reaches 812.5 m).
        CorrectedRun run(true, true);
        run.precipitation("10\n$inpath//precipitation.dat\n700 900 100 0 50", oneGauge);
        ASSERT_EQ(run.run(), 0) << run.output;
        expectCells(run, [](int, int) { return 10.9; }, "one gauge");
    }
    for (const char* method : {"10", "11"}) {
        // Equal inversion heights at 700 m with a crossing far above: finite everywhere.
        CorrectedRun run(true, true);
        run.precipitation(std::string(method) + "\n$inpath//precipitation.dat\n700 700 10 0 5",
                          {{560, 3400300, 5200300, 2.0}, {600, 3402700, 5201100, 3.0},
                           {750, 3401200, 5202600, 8.0}, {800, 3403500, 5202900, 7.0}},
                          "0.5");
        ASSERT_EQ(run.run(), 0) << run.output;
        const auto cells = run.grid("precipitation.asc");
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c)
                if (inDomain(r, c)) {
                    EXPECT_TRUE(std::isfinite(cells[r][c]) && cells[r][c] > 0.0) << method;
                }
    }
}

TEST(PrecipitationCorrectionProgram, AValueMissingInTheSection) {
    ASSERT_TRUE(std::filesystem::exists(RUDAZARE_BINARY));
    CorrectedRun run(true, true);
    run.precipitation("1\n$inpath//precipitation.dat\nnone", oneGauge);
    run.section("precipitation_correction", "[precipitation_correction]\n1\n0\n1.05\n0.02\n1.2");
    EXPECT_EQ(run.run(), 17) << run.output;
    EXPECT_NE(run.output.find("Anstieg Schnee fuer [precipitation_correction]"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Program aborted with exit code 17"), std::string::npos);
}
