// The forest winter of the example catchment through the program: the water
// that fell is found again in the crowns, on the leaves, in the snow pack,
// in what left the pack and in everything that evaporated, cell by cell.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../../examples/example_catchment_data.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace ec = example_catchment;

struct ForestRun {
    testsupport::TemporaryDirectory dir;
    std::string text;
    std::string console;

    ForestRun() {
        ec::writeInputFiles(dir.path() / "input");
        fs::create_directories(dir.path() / "output");
        text = testsupport::readFile(fs::path(RUDAZARE_SOURCE_DIR) / "examples" / "example_catchment_forest.ini");
        replace("$set $inpath = ./input/", "$set $inpath = " + (dir.path() / "input").string() + "/");
        replace("$set $outpath = ./output/", "$set $outpath = " + (dir.path() / "output").string() + "/");
        replace("WriteAsciiGrids = 1", "WriteAsciiGrids = 0");
        replace("WriteDoubleGrids = 0", "WriteDoubleGrids = 1");
    }
    void replace(const std::string& what, const std::string& with) {
        const auto at = text.find(what);
        ASSERT_NE(at, std::string::npos) << what;
        text.replace(at, what.size(), with);
    }
    // The write code on the line after the line that begins with file.
    void writeCode(const std::string& file, int code) {
        const auto at = text.find("\n" + file + " ");
        ASSERT_NE(at, std::string::npos) << file;
        const auto next = text.find('\n', at + 1) + 1;
        const auto end = text.find_first_not_of("0123456789", next);
        text.replace(next, end - next, std::to_string(code));
    }
    int run(const std::string& environment) {
        testsupport::writeFile(dir.path() / "run.ini", text);
        return testsupport::runProgramIn(dir.path(), "run.ini", console, environment);
    }
    std::vector<double> cells(const std::string& file) const {
        const std::string bytes = testsupport::readFile(dir.path() / "output" / file);
        std::vector<double> values(static_cast<std::size_t>(ec::nrows * ec::ncols));
        EXPECT_EQ(bytes.size(), (12 + values.size()) * sizeof(double)) << file;
        if (bytes.size() == (12 + values.size()) * sizeof(double))
            std::memcpy(values.data(), bytes.data() + 12 * sizeof(double), values.size() * sizeof(double));
        return values;
    }
};

TEST(CanopySnowRuns, ForestWinterKeepsTheWaterThatFell) {
    ASSERT_TRUE(fs::exists(RUDAZARE_BINARY)) << "the program " << RUDAZARE_BINARY << " is not built";
    ForestRun f;
    // Run sums of the fluxes, the storages at the end.
    for (const char* file : {"precipitation.asc", "canopy_sublimation.asc", "canopy_unload.asc", "interception_evap.asc",
                             "snow_outflow.asc", "snow_evaporation.asc"})
        f.writeCode(file, 13);
    for (const char* file : {"canopy_load.asc", "interception_storage.asc", "snow_solid.asc", "snow_liquid.asc"})
        f.writeCode(file, 3);
    ASSERT_EQ(f.run("OMP_NUM_THREADS=3 "), 0) << f.console;
    const std::vector<double> p = f.cells("precipitation.sum"), sublimated = f.cells("canopy_sublimation.sum"),
                              unloaded = f.cells("canopy_unload.sum"), evaporated = f.cells("interception_evap.sum"),
                              outflow = f.cells("snow_outflow.sum"), snowEvaporation = f.cells("snow_evaporation.sum"),
                              load = f.cells("canopy_load.asc"), held = f.cells("interception_storage.asc"),
                              solid = f.cells("snow_solid.asc"), liquid = f.cells("snow_liquid.asc");
    const ec::CatchmentGrids g = ec::makeGrids();
    double in = 0.0, crowns = 0.0, ground = 0.0;
    int domain = 0;
    for (std::size_t k = 0; k < p.size(); ++k) {
        if (g.zones[k / ec::ncols][k % ec::ncols] == ec::nodata) continue;
        ++domain;
        const double right =
            load[k] + sublimated[k] + evaporated[k] + held[k] + solid[k] + liquid[k] + outflow[k] + snowEvaporation[k];
        EXPECT_NEAR(p[k], right, 1e-9 * p[k]) << "cell " << k;
        in += p[k];
        crowns += sublimated[k];
        ground += unloaded[k];
    }
    ASSERT_GT(domain, 800);
    // The crowns caught snow, sublimated part of it and let snow fall.
    EXPECT_GT(crowns, 0.0);
    EXPECT_GT(ground, 0.05 * in);
}

}  // namespace
