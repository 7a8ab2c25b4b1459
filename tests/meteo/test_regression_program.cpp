// The elevation regressions in runs of the program: fitted to the station
// values of every step (methods 10 and 11) or read from a regression file
// (methods 2 and 3).

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "meteo/least_squares_plane.h"
#include "meteo/meteo_program_run.h"

using meteotest::cellX;
using meteotest::cellY;
using meteotest::interpolatorSection;
using meteotest::ProgramRun;
using meteotest::StationEntry;

namespace {

// Elevations of the ten domain cells: below 0, in every zone and on the limits.
const char* elevationRows = "-50 500 1200 -9999\n800 950 1100 1300\n-9999 1500 300 700\n";
const double cellElevation[4][5] = {
    {}, {0, -50, 500, 1200, -9999}, {0, 800, 950, 1100, 1300}, {0, -9999, 1500, 300, 700}};

bool inDomain(int r, int c) { return cellElevation[r][c] != -9999.0; }

// The four lower stations of a profile falling by 0.005 per metre from 6 at
// 0 m, not on one line in x and y.
std::vector<StationEntry> fallingProfile() {
    return {{200, 3400500, 5200500, 5.0}, {400, 3401500, 5202500, 4.0}, {600, 3402500, 5201200, 3.0},
            {800, 3403300, 5202900, 2.0}};
}

// Inverse squared distance of the stations at a cell point.
double idw(const std::vector<StationEntry>& stations, int r, int c) {
    double weights = 0.0, sum = 0.0;
    for (const StationEntry& s : stations) {
        const double d2 = std::pow(s.x - cellX(c), 2) + std::pow(s.y - cellY(r), 2);
        weights += 1.0 / d2;
        sum += s.value / d2;
    }
    return sum / weights;
}

void expectCells(const ProgramRun& run, const std::string& grid, const std::function<double(int, int)>& expected,
                 const std::string& what) {
    const auto cells = run.grid(grid);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) {
            if (!inDomain(r, c)) continue;
            const double e = expected(r, c);
            // ASCII grids hold six significant digits.
            EXPECT_NEAR(cells[r][c], e, 1e-5 * std::max(1.0, std::fabs(e))) << what << " cell " << r << "," << c;
        }
}

}  // namespace

TEST(RegressionProgram, ProfileFittedToTheStationsOfTheStep) {
    ASSERT_TRUE(std::filesystem::exists(RUDAZARE_BINARY));
    ProgramRun run;
    run.elevation(elevationRows);
    run.section("precipitation", interpolatorSection("precipitation", "10\n$inpath//precipitation.dat\n"
                                                                      "1000 1500 100 0 50"));
    run.dir.write("precipitation.dat", meteotest::stationFile(fallingProfile()));
    ASSERT_EQ(run.run(1), 0) << run.output;
    // The lower line 6 - 0.005 z from 0 m up, continued above; 6 below 0 m.
    expectCells(
        run, "precipitation.asc",
        [](int r, int c) { return 6.0 - 0.005 * std::max(0.0, cellElevation[r][c]); }, "falling profile");
}

TEST(RegressionProgram, InversionWithAFixedGradientAboveAndTheResidualPlane) {
    ASSERT_TRUE(std::filesystem::exists(RUDAZARE_BINARY));
    const double heights[] = {200, 400, 600, 1200, 1400, 1600};
    const double values[] = {2, 3, 4, 8, 7, 6};
    // Lower line 1 + 0.005 z up to 800 m, middle line up to 8.5 at 1100 m,
    // then -0.006 per metre.
    const auto profile = [](double z) {
        if (z < 800.0) return 1.0 + 0.005 * z;
        if (z <= 1100.0) return 5.0 + (z - 800.0) * 3.5 / 300.0;
        return 8.5 - 0.006 * (z - 1100.0);
    };
    const std::string method = "10\n$inpath//precipitation.dat\n800 1100 50 0 10 -0.006";

    // Stations on one line in x and y: no plane.
    ProgramRun line;
    line.elevation(elevationRows);
    line.section("precipitation", interpolatorSection("precipitation", method));
    std::vector<StationEntry> onLine;
    for (int k = 0; k < 6; ++k)
        onLine.push_back({heights[k], 3400000 + heights[k], 5200000 + 2 * heights[k], values[k]});
    line.dir.write("precipitation.dat", meteotest::stationFile(onLine));
    ASSERT_EQ(line.run(1), 0) << line.output;
    expectCells(
        line, "precipitation.asc", [&](int r, int c) { return profile(cellElevation[r][c]); }, "on one line");
    EXPECT_NEAR(line.grid("precipitation.asc")[2][4], 7.3, 1e-9);

    // Spread stations: the residuals of the upper three make a plane that
    // shifts every zone (spread far enough for its constant at the map
    // origin to stay within the nodata bound, else it counts as missing).
    ProgramRun spread;
    spread.elevation(elevationRows);
    spread.section("precipitation", interpolatorSection("precipitation", method));
    std::vector<StationEntry> spreadStations;
    std::vector<std::array<double, 3>> residuals;
    for (int k = 0; k < 6; ++k) {
        const double x = 3400300 + 4000 * k, y = 5200200 + 1500 * k * k;
        spreadStations.push_back({heights[k], x, y, values[k]});
        residuals.push_back({x, y, values[k] - profile(heights[k]) + 1.0});
    }
    spread.dir.write("precipitation.dat", meteotest::stationFile(spreadStations));
    ASSERT_EQ(spread.run(1), 0) << spread.output;
    const auto [a, bx, by] = meteotest::leastSquaresPlane(residuals);
    expectCells(
        spread, "precipitation.asc",
        [&](int r, int c) { return profile(cellElevation[r][c]) + a + bx * cellX(c) + by * cellY(r) - 1.0; },
        "with plane");
}

TEST(RegressionProgram, ProfileCombinedWithInverseDistanceOnOneAndManyThreads) {
    ASSERT_TRUE(std::filesystem::exists(RUDAZARE_BINARY));
    ProgramRun run;
    run.elevation(elevationRows);
    run.section("precipitation", interpolatorSection("precipitation",
                                                     "11\n$inpath//precipitation.dat\n1000 1500 100 0 50", "0.25"));
    const auto stations = fallingProfile();
    run.dir.write("precipitation.dat", meteotest::stationFile(stations));
    ASSERT_EQ(run.run(1), 0) << run.output;
    expectCells(
        run, "precipitation.asc",
        [&](int r, int c) {
            return 0.75 * (6.0 - 0.005 * std::max(0.0, cellElevation[r][c])) + 0.25 * idw(stations, r, c);
        },
        "method 11");
    const std::string one = run.file("precipitation.asc");
    ASSERT_EQ(run.run(4), 0) << run.output;
    EXPECT_EQ(run.file("precipitation.asc"), one);
}

namespace {

// A text regression file of hours 1..24: every record the given eleven
// values, the last one the values of last.
std::string regressionFile(const std::string& values, const std::string& last, int skipHour = 0) {
    std::string text = "jr\tmo\tdy\thr\tvalues\n";
    for (int h = 1; h <= 24; ++h)
        if (h != skipHour) text += "2001 1 1 " + std::to_string(h) + " " + (h == 24 ? last : values) + "\n";
    return text;
}

// Zones: 10 - 0.01 z below 500 m, 4 + 0.002 z up to 1000 m, 20 - 0.005 z above.
const char* preparedProfile = "10 -0.01 500 4 0.002 1000 20 -0.005 -999 0 0";
double prepared(double z) {
    if (z < 500.0) return 10.0 - 0.01 * z;
    if (z <= 1000.0) return 4.0 + 0.002 * z;
    return 20.0 - 0.005 * z;
}

}  // namespace

TEST(RegressionProgram, PreparedRegressionFiles) {
    ASSERT_TRUE(std::filesystem::exists(RUDAZARE_BINARY));
    // Method 2: the last record holds no regression, so the grid of the
    // step before stays.
    ProgramRun run;
    run.elevation(elevationRows);
    run.section("precipitation", interpolatorSection("precipitation", "2\n$inpath//precipitation.dat\n"
                                                                      "$inpath//regression.txt"));
    run.dir.write("regression.txt", regressionFile(preparedProfile, "-9999 0 0 0 0 0 0 0 -999 0 0"));
    ASSERT_EQ(run.run(), 0) << run.output;
    expectCells(
        run, "precipitation.asc", [](int r, int c) { return prepared(cellElevation[r][c]); }, "method 2");

    // Method 3: a quarter of inverse distance; with the plane
    // -335 + 0.0001 x (5 at the grid's west edge) in place of C1 = 10.
    ProgramRun combined;
    combined.elevation(elevationRows);
    combined.section("precipitation",
                     interpolatorSection("precipitation", "3\n$inpath//precipitation.dat\n$inpath//regression.txt",
                                         "0.25"));
    const std::string withPlane = "10 -0.01 500 4 0.002 1000 20 -0.005 -335 0.0001 0";
    combined.dir.write("regression.txt", regressionFile(withPlane, withPlane));
    const auto stations = fallingProfile();
    combined.dir.write("precipitation.dat", meteotest::stationFile(stations));
    ASSERT_EQ(combined.run(), 0) << combined.output;
    expectCells(
        combined, "precipitation.asc",
        [&](int r, int c) {
            const double plane = -335.0 + 0.0001 * cellX(c) - 10.0;
            return 0.75 * (prepared(cellElevation[r][c]) + plane) + 0.25 * idw(stations, r, c);
        },
        "method 3");
}

TEST(RegressionProgram, PreparedRegressionsRefused) {
    ASSERT_TRUE(std::filesystem::exists(RUDAZARE_BINARY));
    {
        // Hourly regressions cannot serve shorter steps.
        ProgramRun run;
        run.replace("$set $time = 60", "$set $time = 30");
        // Precipitation first: the hourly temperature records would refuse
        // the 30-minute step before the regression file is looked at.
        run.replace("[meteo_names]\ntemperature\nprecipitation", "[meteo_names]\nprecipitation\ntemperature");
        run.section("precipitation", interpolatorSection("precipitation", "2\n$inpath//precipitation.dat\n"
                                                                          "$inpath//regression.txt"));
        run.dir.write("regression.txt", regressionFile(preparedProfile, preparedProfile));
        EXPECT_EQ(run.run(), 1302 % 256) << run.output;
        EXPECT_NE(run.output.find("interpolation method 2 or 3 with externally prepared regression files does "
                                  "not work for time steps less than one hour - please use interpolation methods 10 "
                                  "or 11 instead"),
                  std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find("Program aborted with exit code 1302"), std::string::npos);
    }
    {
        // Method 3 whose regression file lacks hour 5: the dates part after hour 4.
        ProgramRun run;
        run.section("precipitation", interpolatorSection("precipitation", "3\n$inpath//precipitation.dat\n"
                                                                          "$inpath//regression.txt"));
        run.dir.write("regression.txt", regressionFile(preparedProfile, preparedProfile, 5));
        run.dir.write("precipitation.dat", meteotest::stationFile(fallingProfile()));
        EXPECT_EQ(run.run(), 52) << run.output;
        EXPECT_NE(run.output.find("error in date column of precipitation for IDW*Regress \n\nDate from "
                                  "station/regress file ./precipitation.dat:\n1.1.2001 5 h\n\nbut date from regres "
                                  "file ./regression.txt:\n1.1.2001 6 h"),
                  std::string::npos)
            << run.output;
    }
}
