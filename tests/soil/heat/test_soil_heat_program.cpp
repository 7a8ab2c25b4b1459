// The heat transfer through the program on the frozen-soil example: a cell
// dump with -closeAfterDump ends the run with 199 after writing the failing
// cell's files, and a temperature pre-spin-up at a constant air temperature
// writes its degree days, its mean and the profile set from them (checked
// against hand computation) before the run goes on to its end.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../../../examples/example_catchment_data.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace ec = example_catchment;

// The frozen-soil example in a scratch directory: its input files, an output
// folder, and its control file with the given replacements as "run.ini".
struct FrozenExample {
    testsupport::TemporaryDirectory dir;

    explicit FrozenExample(const std::vector<std::pair<std::string, std::string>>& changes) {
        ec::writeInputFiles(dir.path() / "input");
        fs::create_directories(dir.path() / "output");
        std::string text =
            testsupport::readFile(fs::path(RUDAZARE_SOURCE_DIR) / "examples" / "example_catchment_frozen.ini");
        std::vector<std::pair<std::string, std::string>> all{
            {"$set $inpath = ./input/", "$set $inpath = " + (dir.path() / "input").string() + "/"},
            {"$set $outpath = ./output_frozen/", "$set $outpath = " + (dir.path() / "output").string() + "/"}};
        all.insert(all.end(), changes.begin(), changes.end());
        for (const auto& [what, with] : all) {
            std::size_t at = text.find(what);
            EXPECT_NE(at, std::string::npos) << what;
            for (; at != std::string::npos; at = text.find(what, at + with.size())) text.replace(at, what.size(), with);
        }
        testsupport::writeFile(dir.path() / "run.ini", text);
    }
    int run(const std::string& options, std::string& output, const std::string& environment = "") const {
        return testsupport::runProgramIn(dir.path(), "run.ini" + options, output, environment);
    }
    // The values of an ASCII grid or stack of the output folder after its
    // header lines.
    std::vector<double> values(const std::string& file, int headerLines) const {
        std::istringstream in(testsupport::readFile(dir.path() / "output" / file));
        std::string line;
        for (int i = 0; i < headerLines; ++i) std::getline(in, line);
        std::vector<double> v;
        for (double x; in >> x;) v.push_back(x);
        return v;
    }
};

// The air temperature of every cell and step held at `t` by the limits of
// the temperature interpolation.
std::vector<std::pair<std::string, std::string>> constantAir(const std::string& t) {
    return {{"-50                         lower limit\n-50                         lower replacement\n"
             "50                          upper limit\n50                          upper replacement",
             t + " lower limit\n" + t + " lower replacement\n" + t + " upper limit\n" + t + " upper replacement"}};
}

// Air at -100 degC over layers of 2 cm with one explicit heat step per hour:
// the top layer overshoots below the air in the first inner step, the heat
// check fails, the dump files are written in the working directory, and
// -closeAfterDump ends the run with 199 at any thread count.
TEST(SoilHeatProgram, CloseAfterDumpEndsTheRunWith199) {
    std::vector<std::pair<std::string, std::string>> changes = constantAir("-100");
    changes.insert(changes.end(),
                   {{"thickness = 0.1 0.3;", "thickness = 0.02 0.02;"},
                    {"11                         method of heat transfer modelling", "1 method"},
                    {"60                         dTModShortestStep", "3600 dTModShortestStep"},
                    {"1800                       dTModLongestStep", "3600 dTModLongestStep"}});
    for (const char* threads : {"OMP_NUM_THREADS=1 ", "OMP_NUM_THREADS=8 "}) {
        FrozenExample example(changes);
        std::string output;
        EXPECT_EQ(example.run(" -dumpmode -closeAfterDump", output, threads), 199) << output;
        EXPECT_NE(output.find("command line option -closeAfterDump active!"), std::string::npos) << output;
        int binaries = 0;
        for (const auto& entry : fs::directory_iterator(example.dir.path())) {
            const std::string name = entry.path().filename().string();
            if (entry.path().extension() != ".dmp") continue;
            ++binaries;
            // Heat check of the top layer, first inner step of the first hour.
            EXPECT_EQ(name.rfind("MPI_0_heat(1)_", 0), 0u) << name;
            EXPECT_NE(name.find("dump_row_"), std::string::npos) << name;
            EXPECT_NE(name.find("_substep_1_2001010101.dmp"), std::string::npos) << name;
            EXPECT_TRUE(fs::exists(example.dir.path() / (entry.path().stem().string() + ".dmp_asc"))) << name;
        }
        EXPECT_GE(binaries, 1) << threads;
        // The run ended in its first step: no end-of-run stack was written.
        EXPECT_FALSE(fs::exists(example.dir.path() / "output" / "temperature.stack")) << threads;
    }
}

// Spin-up with the temperature pre-spin-up and one pass, the air held at
// +5 degC: every day thaws 5 degree days and none freezes, the mean is 5,
// and the thawed profile starts at 5 in layer 1 and rises below by the heat
// flux of 0.06 W/m2 over the conductivity of each layer; in the saturated
// layers 7 and 8 (below the initial groundwater at 1.2 m) that conductivity
// is lambda_dry^(1 - theta_s) x lambda_water^theta_s.
TEST(SoilHeatProgram, PreSpinUpWithHeatWritesItsGridsAndProfileAndTheRunGoesOn) {
    std::vector<std::pair<std::string, std::string>> changes = constantAir("5");
    changes.push_back({"[SpinUp]\n0     # spin-up off", "[SpinUp]\n1\n1\n1\n1\nelevation_model 100 lin"});
    FrozenExample example(changes);
    std::string output;
    ASSERT_EQ(example.run("", output), 0) << output;
    EXPECT_NE(output.find("pre-SpinUp reached end of defined time range. Soil-temperatures are going to be set now."),
              std::string::npos)
        << output;
    const ec::CatchmentGrids g = ec::makeGrids();
    const std::vector<double> freezing = example.values("FreezingDegreeDays", 6);
    const std::vector<double> thawing = example.values("thawingDegreeDays", 6);
    const std::vector<double> annual = example.values("AnnualTemperature", 6);
    const std::vector<double> profile = example.values("Soil_Temperature_Stack", 12);
    const std::size_t cells = static_cast<std::size_t>(ec::nrows) * ec::ncols;
    ASSERT_EQ(freezing.size(), cells);
    ASSERT_EQ(thawing.size(), cells);
    ASSERT_EQ(annual.size(), cells);
    constexpr int n = 8;
    ASSERT_EQ(profile.size(), cells * (n + 1));
    const double days = 45.0;  // 1 January to 14 February
    const double thetaSat[3] = {0.0, 0.42, 0.38};  // lower horizon of soils 1 and 2
    int checked = 0;
    for (int r = 0; r < ec::nrows; ++r)
        for (int c = 0; c < ec::ncols; ++c) {
            const auto i = static_cast<std::size_t>(r) * ec::ncols + static_cast<std::size_t>(c);
            if (g.zones[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] == ec::nodata) continue;
            ++checked;
            EXPECT_EQ(freezing[i], 0.0) << r << " " << c;
            EXPECT_NEAR(thawing[i], 5.0 * days, 1e-9) << r << " " << c;
            EXPECT_NEAR(annual[i], 5.0, 1e-12) << r << " " << c;
            const double* T = &profile[i * (n + 1)];
            EXPECT_NEAR(T[1], 5.0, 1e-12) << r << " " << c;
            // Soil cells without a code take soil 1 (the fill code of the example).
            const double code = g.soil[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
            const int soil = code == ec::nodata ? 1 : static_cast<int>(code);
            ASSERT_TRUE(soil == 1 || soil == 2) << soil;
            const double ts = thetaSat[soil];
            const double saturated = std::pow(2.0, 1.0 - ts) * std::pow(0.5562, ts);
            for (int k = 2; k <= n; ++k) EXPECT_GT(T[k], T[k - 1]) << r << " " << c << " " << k;
            // The stack file holds five decimals: each level within 5e-6.
            for (int k : {7, 8})
                EXPECT_NEAR(T[k] - T[k - 1], 0.06 * 0.3 / saturated, 1.0001e-5) << r << " " << c << " " << k;
        }
    EXPECT_EQ(checked, 862);
    // The pass ran to its end with the heat transfer.
    EXPECT_TRUE(fs::exists(example.dir.path() / "output" / "temperature.stack")) << output;
}

}  // namespace
