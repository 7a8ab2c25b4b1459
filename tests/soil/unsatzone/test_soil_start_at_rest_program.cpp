// The example catchment from its computed start, one day without rain and
// evaporation, with the groundwater model on, through the program: every
// column stands in equilibrium with its water table, so no recharge is
// booked, the soil keeps its water and the water table stays 1.2 m deep.
// The flows that would drain a catchment at rest are switched off (the
// interflow's channel density, the exchange with the rivers, the aquifer's
// conductivity), so that whatever moves comes from the start itself.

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

// Every value of every dated row of a statistics table (zones and the
// catchment), in the order of the rows.
std::vector<std::vector<double>> tableRows(const fs::path& file) {
    std::vector<std::vector<double>> rows;
    for (const testsupport::StatisticsRow& row : testsupport::statisticsRows(file)) rows.push_back(row.values);
    return rows;
}

void replace(std::string& text, const std::string& what, const std::string& with) {
    const auto at = text.find(what);
    ASSERT_NE(at, std::string::npos) << what;
    text.replace(at, what.size(), with);
}

class ExampleStartAtRest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(RUDAZARE_BINARY)) << "the program " << RUDAZARE_BINARY << " is not built";
        ec::writeInputFiles(dir.path() / "input");
        fs::create_directories(dir.path() / "output");
    }
    std::string control(int subSteps) {
        std::string text = readFile(fs::path(RUDAZARE_SOURCE_DIR) / "examples" / "example_catchment.ini");
        replace(text, "$set $inpath = ./input/", "$set $inpath = " + (dir.path() / "input").string() + "/");
        replace(text, "$set $outpath = ./output/", "$set $outpath = " + (dir.path() / "output").string() + "/");
        replace(text, "endhour = 24\nendday = 30\n", "endhour = 24\nendday = 1\n");
        replace(text, "[soil_surface_groundwater_substeps]\n2 ",
                "[soil_surface_groundwater_substeps]\n" + std::to_string(subSteps) + " ");
        // No rain; no evaporation: the evapotranspiration and interception
        // off, their grids standing at 0.
        replace(text, "daily sums, and the last grid at the end\n1.0 ", "daily sums, and the last grid at the end\n0.0 ");
        replace(text, "[evapotranspiration]\n1 ", "[evapotranspiration]\n0 ");
        replace(text, "[interception_model]\n1 ", "[interception_model]\n0 ");
        const char* zeroGrids[] = {"pot_transpiration0",  "pot_transpiration1",  "pot_transpiration2",
                                   "potential_evaporation", "real_transpiration0", "real_transpiration1",
                                   "real_transpiration2", "real_evaporation"};
        std::string zeros;
        for (const char* g : zeroGrids)
            zeros += std::string("zero.asc ") + g + " fillcode = 0 readcode = 0 defaultValue = 0 writecode = 0\n";
        replace(text, "[standard_grids]\n16 ", "[standard_grids]\n24 ");
        replace(text, "kolmation.asc kolmation fillcode = 0 readcode = 1 writecode = 0\n",
                "kolmation.asc kolmation fillcode = 0 readcode = 1 writecode = 0\n" + zeros);
        // No interflow, no exchange with the rivers, no flow in the aquifer.
        replace(text, "8 10 5                     density", "0 0 0                      density");
        replace(text, "1                          surface water interaction",
                "0                          surface water interaction");
        for (const char* axis : {"x", "y"})
            replace(text, std::string("aquifer_k.asc gw_k_") + axis + "_1 fillcode = 1 readcode = 1",
                    std::string("aquifer_k.asc gw_k_") + axis + "_1 fillcode = 0 readcode = 0 defaultValue = 0");
        return text;
    }
    fs::path out(const std::string& file) const { return dir.path() / "output" / file; }

    testsupport::TemporaryDirectory dir;
    std::string console;
};

TEST_P(ExampleStartAtRest, NoRechargeNoChangeOfStorageAndTheTableStays) {
    dir.write("run.ini", control(GetParam()));
    ASSERT_EQ(testsupport::runProgramIn(dir.path(), "run.ini", console, "OMP_NUM_THREADS=2 "), 0) << console;

    const std::vector<std::vector<double>> recharge = tableRows(out("gwn.stat"));
    const std::vector<std::vector<double>> storage = tableRows(out("sb_2.stat"));
    const std::vector<std::vector<double>> table = tableRows(out("gwstand.stat"));
    ASSERT_EQ(recharge.size(), 24u);
    ASSERT_EQ(storage.size(), 24u);
    ASSERT_EQ(table.size(), 24u);
    // The tables print 5 decimals: everything below is rounding.
    const double rounding = 1e-5;
    for (std::size_t hour = 0; hour < 24; ++hour) {
        ASSERT_EQ(recharge[hour].size(), 4u);
        for (std::size_t zone = 0; zone < 4; ++zone) {
            SCOPED_TRACE("hour " + std::to_string(hour + 1) + ", column " + std::to_string(zone + 1));
            EXPECT_LE(std::fabs(recharge[hour][zone]), rounding);
            EXPECT_NEAR(storage[hour][zone], storage[0][zone], rounding);
            // ini_gw_level 1.2 leaves 6 unsaturated layers over the water
            // table: 3 x 0.1 m + 3 x 0.3 m = 1.2 m deep.
            EXPECT_NEAR(table[hour][zone], -1.2, rounding);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SubSteps, ExampleStartAtRest, ::testing::Values(1, 6),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "_sub_steps";
                         });

}  // namespace
