// The radiation correction and the regional superposition through the
// program: a control file and grids in, grid files out.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../../examples/example_catchment_data.h"
#include "radiation_test_support.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using meteotest::Sun;
using meteotest::sunAt;

// The minimal control file (one January day in hourly steps at 47.5 N,
// 8.5 E, local time on 15 E) on a grid of its own: 100 m cells, all in the
// domain, subbasins 1 to 3 by column.
struct ProgramRun {
    testsupport::TemporaryDirectory dir;
    std::string control;
    std::string output;
    int rows;
    int cols;

    ProgramRun(int nrows, int ncols, const std::function<double(int, int)>& elevation) : rows(nrows), cols(ncols) {
        const fs::path fixtures = fs::path(RUDAZARE_SOURCE_DIR) / "tests" / "config" / "fixtures";
        fs::create_directories(dir.path() / "output");
        for (const char* file : {"temperature.dat", "precipitation.dat"}) fs::copy_file(fixtures / file, dir.file(file));
        control = testsupport::readFile(fixtures / "minimal.ini");
        grid("zones.asc", [](int, int c) { return 1.0 + (c - 1) % 3; });
        grid("elevation.asc", elevation);
        grid("landuse.asc", [](int, int) { return 1.0; });
        grid("soil.asc", [](int, int) { return 1.0; });
    }
    void grid(const std::string& name, const std::function<double(int, int)>& value) {
        std::ostringstream text;
        text.precision(12);
        text << "ncols " << cols << "\nnrows " << rows << "\nxllcorner 3400000\nyllcorner 5200000\ncellsize 100\n"
             << "NODATA_value -9999\n";
        for (int r = 1; r <= rows; ++r) {
            for (int c = 1; c <= cols; ++c) text << value(r, c) << " ";
            text << "\n";
        }
        dir.write(name, text.str());
    }
    // Replaces the section "[name]" (up to the next blank line) by text.
    void section(const std::string& name, const std::string& text) {
        const std::size_t at = control.find("\n[" + name + "]\n");
        ASSERT_NE(at, std::string::npos) << name;
        const std::size_t end = control.find("\n\n", at + 1);
        control.replace(at + 1, end - at - 1, text);
    }
    // Writes the temperature grid of every step under a dated name.
    void writeTemperature() {
        const std::size_t at = control.find("temperature.asc     result grid\n0");
        ASSERT_NE(at, std::string::npos);
        control.replace(at, std::string("temperature.asc     result grid\n0").size(), "temperature.asc\n2");
    }
    int run(const std::string& arguments = "run.ini") {
        dir.write("run.ini", control);
        return testsupport::runProgramIn(dir.path(), arguments, output);
    }
    // Cells [row][col] (1-based) of an ASCII grid of the output directory.
    std::vector<std::vector<double>> cells(const std::string& name) const {
        const std::vector<double> all = testsupport::asciiGridCells(dir.path() / "output" / name);
        std::vector<std::vector<double>> out(static_cast<std::size_t>(rows) + 1,
                                             std::vector<double>(static_cast<std::size_t>(cols) + 1, -1.0));
        EXPECT_EQ(all.size(), static_cast<std::size_t>(rows * cols)) << name;
        for (int r = 1; r <= rows && all.size() == static_cast<std::size_t>(rows * cols); ++r)
            for (int c = 1; c <= cols; ++c)
                out[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] =
                    all[static_cast<std::size_t>((r - 1) * cols + c - 1)];
        return out;
    }
};

// The section with method, splittings and the three grids written every step.
std::string radiationSection(int method, int splittings = 1, int interval = 1) {
    return "[radiation_correction]\n1\n60\n" + std::to_string(method) + "\ncorr_t.asc\n2\n2.0\nrc.asc\n2\nshadow.asc\n2\n" +
           std::to_string(interval) + "\n" + std::to_string(splittings);
}

std::string hourName(const std::string& stem, int hour) {
    return stem + "_20010101." + (hour < 10 ? "0" : "") + std::to_string(hour) + "00";
}

TEST(RadiationProgram, FlatTerrainGivesOneByDayAndZeroAtNight) {
    ASSERT_TRUE(fs::exists(RUDAZARE_BINARY));
    ProgramRun run(3, 4, [](int, int) { return 600.0; });
    run.section("radiation_correction", radiationSection(4, 3));
    run.writeTemperature();
    ASSERT_EQ(run.run(), 0) << run.output;
    for (int hour : {3, 10, 13, 20}) {
        const bool day = hour > 8 && hour < 17;  // sunrise near 8, sunset near 16.5
        const auto rc = run.cells(hourName("rc", hour));
        const auto t = run.cells(hourName("temperature", hour));
        const auto ct = run.cells(hourName("corr_t", hour));
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) {
                EXPECT_NEAR(rc[r][c], day ? 1.0 : 0.0, 1e-9) << hour;
                // ln(1) = 0 by day; nothing to correct at night.
                EXPECT_NEAR(ct[r][c], t[r][c], 1e-4) << hour;
            }
    }
}

TEST(RadiationProgram, WallShadowsTheCellsNorthOfItWithShadingOnly) {
    ASSERT_TRUE(fs::exists(RUDAZARE_BINARY));
    const int rows = 20, cols = 5, wallRow = 16;
    const double height = 100.0;
    // The step ending at 13:00 has its middle at 12:30, close to solar noon at 8.5 E.
    const Sun sun = sunAt(1, 1, 12.5, 47.5, 8.5);
    ASSERT_EQ(static_cast<int>(std::fabs(rows * std::tan(sun.azimuth))), 0);
    const double drop = std::fabs(100.0 / std::cos(sun.azimuth)) * std::tan(sun.elevation);
    for (int method : {1, 3}) {
        ProgramRun run(rows, cols, [&](int r, int) { return r == wallRow ? 500.0 + height : 500.0; });
        run.section("radiation_correction", radiationSection(method));
        ASSERT_EQ(run.run(), 0) << run.output;
        const auto shadow = run.cells(hourName("shadow", 13));
        int shaded = 0;
        for (int r = 1; r <= rows; ++r) {
            const int k = wallRow - r;
            const bool inShadow = method == 1 && k >= 1 && height > k * drop;
            shaded += inShadow ? 1 : 0;
            for (int c = 1; c <= cols; ++c) EXPECT_EQ(shadow[r][c], inShadow ? 1.0 : 0.0) << method << " row " << r;
        }
        if (method == 1) {
            EXPECT_GE(shaded, 2);
            EXPECT_NEAR(shaded * 100.0, height / std::tan(sun.elevation), 100.0);
        }
    }
}

TEST(RadiationProgram, TooFewSplittingsEndTheRunWith17ButRoutingOnlyRunsWithoutTheModule) {
    ASSERT_TRUE(fs::exists(RUDAZARE_BINARY));
    for (int splittings : {0, -2}) {
        ProgramRun run(3, 4, [](int, int) { return 600.0; });
        run.section("radiation_correction", radiationSection(2, splittings));
        EXPECT_EQ(run.run(), 17) << run.output;
        EXPECT_NE(run.output.find("the number of splittings " + std::to_string(splittings) + " must be at least 1"),
                  std::string::npos)
            << run.output;
        // Routing-only mode switches the module off before its values are read.
        EXPECT_EQ(run.run("run.ini -mode:routing"), 0) << run.output;
        EXPECT_FALSE(fs::exists(run.dir.path() / "output" / "rc.asc"));
    }
}

TEST(SuperpositionProgram, OneRegionEntityDoublesTheTemperature) {
    ASSERT_TRUE(fs::exists(RUDAZARE_BINARY));
    ProgramRun run(3, 4, [](int r, int c) { return 600.0 + 10.0 * r + c; });
    run.writeTemperature();
    run.section("RegionalSuperposition",
                "[RegionalSuperposition]\n1\n60\nNumberOfEntities = 1;\n"
                "e { entityinputgrid = temperature; regions = 1; weights = 2; outputgrid = e.asc; writecode = 2; "
                "outputtable = e.txt; statcode = 1001; }");
    ASSERT_EQ(run.run(), 0) << run.output;
    for (int hour : {1, 12, 24}) {
        const auto t = run.cells(hourName("temperature", hour));
        const auto e = run.cells(hourName("e", hour));
        // One region: the layer weight is 1 in every cell.
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) EXPECT_NEAR(e[r][c], 2.0 * t[r][c], 1e-4) << hour;
    }
    const std::string table = testsupport::readFile(run.dir.path() / "output" / "e.txt");
    EXPECT_NE(table.find("e_submodel:RegionalSuperposition"), std::string::npos) << table;
    EXPECT_EQ(testsupport::countOf(table, "\n2001\t"), 24u) << table;
}

// The example catchment with the radiation correction and a superposition
// entity in hourly steps, and its daily variant, run to the end of June
// (under the sanitizers to the end of its fifth day).
TEST(ExampleCatchmentProgram, HourlyAndDailyRunsEndWithExitCode0) {
    ASSERT_TRUE(fs::exists(RUDAZARE_BINARY));
    testsupport::TemporaryDirectory dir;
    example_catchment::writeInputFiles(dir.path() / "input");
    fs::create_directories(dir.path() / "output");
    fs::create_directories(dir.path() / "output_daily");
    const int days = testsupport::underSanitizers ? 5 : 30;
    for (const char* file : {"example_catchment.ini", "example_catchment_daily.ini"}) {
        const std::string text = testsupport::readFile(fs::path(RUDAZARE_SOURCE_DIR) / "examples" / file);
        testsupport::writeFile(dir.file(file), testsupport::endingOn(text, days, 6));
    }
    std::string output;
    ASSERT_EQ(testsupport::runProgramIn(dir.path(), "example_catchment.ini", output, "OMP_NUM_THREADS=1 "), 0)
        << output;
    const std::string table = testsupport::readFile(dir.path() / "output" / "wind_chill.stat");
    EXPECT_EQ(testsupport::countOf(table, "\n2001\t"), static_cast<std::size_t>(24 * days));
    // The daily means of the correction, one grid per day up to the last.
    const std::string last = "radiation_corr_0106." + std::string(days < 10 ? "0" : "") + std::to_string(days) + "m";
    EXPECT_TRUE(fs::exists(dir.path() / "output" / last)) << last;
    ASSERT_EQ(testsupport::runProgramIn(dir.path(), "example_catchment_daily.ini", output, "OMP_NUM_THREADS=1 "), 0)
        << output;
    // One row per day; the daily factor of a June day stays near 1 on average.
    EXPECT_EQ(testsupport::countOf(testsupport::readFile(dir.path() / "output_daily" / "temperature.stat"), "\n2001\t"),
              static_cast<std::size_t>(days));
    const std::vector<double> factor =
        testsupport::asciiGridCells(dir.path() / "output_daily" / "radiation_corr.asc");
    double sum = 0.0;
    int count = 0;
    for (double k : factor)
        if (k != -9999.0) {
            sum += k;
            ++count;
        }
    ASSERT_GT(count, 800);
    EXPECT_NEAR(sum / count, 1.0, 0.1);
}

}  // namespace
