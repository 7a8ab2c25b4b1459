// The flux grids of the soil model through the program, with one and with
// six soil sub-steps per hourly step: every grid written at a step holds the
// amount of the whole step, so the catchment mean of each grid equals the
// catchment column of its table, and the daily sum grid equals the sum of the
// step grids of the day.  The example catchment runs 3 June 2001, the day of
// its rain (four times as heavy, so that water runs off at the surface), with
// the groundwater model on.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../../../examples/example_catchment_data.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace ec = example_catchment;
using testsupport::readFile;

// The last column (all zones) of every row of a statistics table, by hour.
std::map<int, double> catchmentColumn(const fs::path& file) {
    std::map<int, double> rows;
    for (const testsupport::StatisticsRow& row : testsupport::statisticsRows(file)) rows[row.hour] = row.values.back();
    return rows;
}

// Mean and count of the cells of a grid that are not nodata.
struct GridMean {
    double mean = 0.0;
    int cells = 0;
};

GridMean meanOf(const std::vector<double>& cells) {
    GridMean m;
    double sum = 0.0;
    for (double v : cells)
        if (v != ec::nodata) {
            sum += v;
            ++m.cells;
        }
    m.mean = m.cells > 0 ? sum / m.cells : 0.0;
    return m;
}

// A flux grid of the soil model, its file stem and its table.
struct Flux {
    const char* grid;
    const char* table;  // nullptr: a grid without a table of the same quantity
};

const std::vector<Flux>& fluxes() {
    static const std::vector<Flux> list = {
        {"gwn", "gwn.stat"},   {"infex", "infex.stat"}, {"macro", "macro.stat"}, {"gwin", "gwin.stat"},
        {"gwex", "gwex.stat"}, {"qb", "qb.stat"},       {"qd", nullptr},         {"qi", nullptr},
        {"uprise", nullptr},   {"percolation", nullptr},
    };
    return list;
}

class SoilStepOutputs : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(RUDAZARE_BINARY)) << "the program " << RUDAZARE_BINARY << " is not built";
        ec::writeInputFiles(dir.path() / "input");
    }
    static void replace(std::string& text, const std::string& what, const std::string& with) {
        const auto at = text.find(what);
        ASSERT_NE(at, std::string::npos) << what;
        text.replace(at, what.size(), with);
    }
    // The write code on the line after the grid's file name.
    static void writeCode(std::string& text, const std::string& file, int code) {
        const auto at = text.find("\n" + file + " ");
        ASSERT_NE(at, std::string::npos) << file;
        const auto line = text.find('\n', at + 1) + 1;
        const auto end = text.find_first_of(" \n", line);
        text.replace(line, end - line, std::to_string(code));
    }
    std::string control(int subSteps) {
        std::string text = readFile(fs::path(RUDAZARE_SOURCE_DIR) / "examples" / "example_catchment.ini");
        fs::create_directories(dir.path() / "output");
        replace(text, "$set $inpath = ./input/", "$set $inpath = " + (dir.path() / "input").string() + "/");
        replace(text, "$set $outpath = ./output/", "$set $outpath = " + (dir.path() / "output").string() + "/");
        replace(text, "starthour = 1\nstartday = 1\n", "starthour = 1\nstartday = 3\n");
        replace(text, "endhour = 24\nendday = 30\n", "endhour = 24\nendday = 3\n");
        replace(text, "[soil_surface_groundwater_substeps]\n2 ",
                "[soil_surface_groundwater_substeps]\n" + std::to_string(subSteps) + " ");
        // Rain four times as heavy makes water run off at the surface.
        replace(text,
                "precipitation.asc           result grid\n43                          write code: daily sums, and "
                "the last grid at the end\n1.0",
                "precipitation.asc           result grid\n43                          write code: daily sums, and "
                "the last grid at the end\n4.0");
        // Every flux grid at every step under its dated name, and its daily sum.
        for (const Flux& f : fluxes()) writeCode(text, std::string(f.grid) + ".asc", 42);
        return text;
    }
    fs::path out(const std::string& file) const { return dir.path() / "output" / file; }
    static std::string hourly(const std::string& stem, int hour) {
        char name[64];
        std::snprintf(name, sizeof name, "%s_20010603.%02d00", stem.c_str(), hour);
        return name;
    }

    testsupport::TemporaryDirectory dir;
    std::string console;
};

TEST_P(SoilStepOutputs, EveryFluxGridHoldsTheWholeStepAndAgreesWithItsTable) {
    const int subSteps = GetParam();
    dir.write("run.ini", control(subSteps));
    ASSERT_EQ(testsupport::runProgramIn(dir.path(), "run.ini", console, "OMP_NUM_THREADS=2 "), 0) << console;

    double rechargeOfDay = 0.0;
    for (const Flux& f : fluxes()) {
        SCOPED_TRACE(f.grid);
        const std::map<int, double> table = f.table ? catchmentColumn(out(f.table)) : std::map<int, double>{};
        if (f.table) {
            ASSERT_EQ(table.size(), 24u);
        }
        std::vector<double> daySum;
        double largest = 0.0;
        for (int hour = 1; hour <= 24; ++hour) {
            const fs::path file = out(hourly(f.grid, hour));
            ASSERT_TRUE(fs::exists(file)) << file;
            const std::vector<double> cells = testsupport::asciiGridCells(file);
            if (daySum.empty()) daySum.assign(cells.size(), 0.0);
            ASSERT_EQ(cells.size(), daySum.size());
            for (std::size_t k = 0; k < cells.size(); ++k)
                daySum[k] = cells[k] == ec::nodata ? ec::nodata : daySum[k] + cells[k];
            const GridMean m = meanOf(cells);
            ASSERT_GT(m.cells, 0);
            largest = std::max(largest, std::abs(m.mean));
            if (std::string(f.grid) == "gwn") rechargeOfDay += m.mean;
            // The table's catchment column is the area-weighted mean of the
            // grid (cells of equal area, no glaciers in June).
            if (f.table) {
                EXPECT_NEAR(table.at(hour), m.mean, 2e-5 + 1e-4 * std::abs(m.mean)) << "hour " << hour;
            }
        }
        // The daily sum grid is the sum of the day's step grids.
        const std::vector<double> daily = testsupport::asciiGridCells(out(std::string(f.grid) + "_0106.03s"));
        ASSERT_EQ(daily.size(), daySum.size());
        for (std::size_t k = 0; k < daily.size(); ++k) {
            if (daily[k] != ec::nodata) {
                EXPECT_NEAR(daily[k], daySum[k], 1e-4 + 1e-4 * std::abs(daySum[k])) << k;
            }
        }
        if (std::string(f.grid) == "qd" || std::string(f.grid) == "gwn") {
            EXPECT_GT(largest, 1e-3);
        }
    }
    // Recharge is percolation and capillary rise together, step by step.
    for (int hour = 1; hour <= 24; ++hour) {
        const double g = meanOf(testsupport::asciiGridCells(out(hourly("gwn", hour)))).mean;
        const double p = meanOf(testsupport::asciiGridCells(out(hourly("percolation", hour)))).mean;
        const double u = meanOf(testsupport::asciiGridCells(out(hourly("uprise", hour)))).mean;
        EXPECT_NEAR(g, p + u, 1e-4 + 1e-4 * std::abs(g)) << "hour " << hour;
    }
    EXPECT_NE(rechargeOfDay, 0.0);
}

INSTANTIATE_TEST_SUITE_P(SubSteps, SoilStepOutputs, ::testing::Values(1, 6),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "_sub_steps";
                         });

}  // namespace
