// The example catchment through the program: Penman-Monteith in two
// vegetation layers in hourly steps, HAMON in daily steps.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../../examples/example_catchment_data.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;

// Splits the file at newlines. A final newline adds no empty entry, so the size is the number of
// rows and can be checked against the number of time steps.
std::vector<std::string> linesOf(const fs::path& file) {
    std::istringstream in(readFile(file));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The last column (the area mean) of a data row of a statistics table.
double areaMean(const std::string& row) { return std::stod(row.substr(row.rfind('\t') + 1)); }

// gtest builds a new fixture for every test, so each run has its own directory with its inputs,
// both output directories and copies of the control files. Nothing one run writes reaches the
// other.
class EvapotranspirationRuns : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion in SetUp keeps the test body from running, so a missing program is
        // reported once here.
        ASSERT_TRUE(fs::exists(RUDAZARE_BINARY)) << "the program " << RUDAZARE_BINARY << " is not built";
        example_catchment::writeInputFiles(dir.path() / "input");
        fs::create_directories(dir.path() / "output");
        fs::create_directories(dir.path() / "output_daily");
        for (const char* ini : {"example_catchment.ini", "example_catchment_daily.ini"})
            fs::copy_file(fs::path(RUDAZARE_SOURCE_DIR) / "examples" / ini, dir.path() / ini);
    }
    int run(const std::string& ini) { return testsupport::runProgramIn(dir.path(), ini, console); }
    fs::path output() const { return dir.path() / "output"; }
    fs::path dailyOutput() const { return dir.path() / "output_daily"; }
    testsupport::TemporaryDirectory dir;
    std::string console;
};

TEST_F(EvapotranspirationRuns, TwoLayersHourly) {
    // June, under the sanitizers its first five days.
    const std::size_t days = testsupport::underSanitizers ? 5 : 30;
    if (testsupport::underSanitizers) {
        const fs::path ini = dir.path() / "example_catchment.ini";
        // Only the copy in the temporary directory is rewritten, to end on day 5 of month 6. This
        // must agree with days = 5, from which the row count below is derived.
        testsupport::writeFile(ini, testsupport::endingOn(testsupport::readFile(ini), 5, 6));
    }
    ASSERT_EQ(run("example_catchment.ini"), 0) << console;
    const char* const tables[][2] = {
        {"etp.stat", "pot_transpiration0(Penman/Monteith)__submodel:evapotranspiration"},
        {"etp_Layer_1.stat", "pot_transpiration1(Penman/Monteith)__submodel:evapotranspiration"},
        {"etp_Layer_2.stat", "pot_transpiration2(Penman/Monteith)__submodel:evapotranspiration"},
        {"etr.stat", "total_Evapotranspiration_as_sum_of_ETR1..n_EI1..n_EVAR_and_EVRS__submodel:evapotranspiration"},
        {"etr_Layer_2.stat", "real_transpiration2_submodel:evapotranspiration"},
        {"radiation_etp.stat", "Global_Radiation_corrected_by_Exposition__submodel:evapotranspiration"},
        {"cloudiness.stat", "cloudiness_submodel:evapotranspiration"},
    };
    for (const auto& t : tables) {
        const std::vector<std::string> lines = linesOf(output() / t[0]);
        // Three lines precede the data, then comes one row per hour: for 30 days the size must
        // exceed 722, so at least 723 lines. The assertion stops the test before lines[1] or the
        // fixed row indexes below could run past the end.
        ASSERT_GT(lines.size(), 3u + 24u * days - 1u) << t[0];
        EXPECT_EQ(lines[1], t[1]) << t[0];
    }
    EXPECT_TRUE(fs::exists(output() / "etr_Layer_1.asc"));
    EXPECT_FALSE(fs::exists(output() / "etp.asc"));  // write code 0

    // Hour 13 of 1 June against hour 1: the day's transpiration is larger; the
    // cell total holds at least its top layer; nothing is negative.
    const std::vector<std::string> total = linesOf(output() / "etp.stat");
    const std::vector<std::string> top = linesOf(output() / "etp_Layer_1.stat");
    const std::vector<std::string> radiation = linesOf(output() / "radiation_etp.stat");
    // Row 3 is hour 1, so hour 13 is row 15.
    EXPECT_GT(areaMean(total[3 + 12]), 10.0 * areaMean(total[3]));
    EXPECT_EQ(areaMean(radiation[3]), 0.0);
    for (std::size_t i = 3; i < total.size(); ++i) {
        // Both means are read back from text, so the small tolerance absorbs the rounding of the
        // printed digits.
        EXPECT_GE(areaMean(total[i]), areaMean(top[i]) - 1e-5) << total[i];
        EXPECT_GE(areaMean(top[i]), 0.0) << top[i];
    }
}

TEST_F(EvapotranspirationRuns, HamonDaily) {
    ASSERT_EQ(run("example_catchment_daily.ini"), 0) << console;
    const std::vector<std::string> lines = linesOf(dailyOutput() / "etp_daily.stat");
    // Unlike the hourly test, the count is exact: 3 leading lines and one row for each of the 30
    // days make 33. This run is not shortened under the sanitizers.
    ASSERT_EQ(lines.size(), 3u + 30u);
    EXPECT_EQ(lines[1], "pot_transpiration0(HAMON)__submodel:evapotranspiration");
    // June days in a mountain catchment: a few millimetres a day.
    for (std::size_t i = 3; i < lines.size(); ++i) {
        EXPECT_GT(areaMean(lines[i]), 0.5) << lines[i];
        EXPECT_LT(areaMean(lines[i]), 6.0) << lines[i];
    }
    EXPECT_TRUE(fs::exists(dailyOutput() / "etp_daily.asc"));
}

}  // namespace
