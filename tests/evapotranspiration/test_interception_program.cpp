// Runs of the program with interception: the first step on a small fixture,
// and the example catchment over days of hourly steps, the water of every
// cell summed from the run's own sum grids.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../../examples/example_catchment_data.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// The cells of a binary double grid: twelve header doubles, then the rows.
std::vector<double> binaryCells(const fs::path& file) {
    const std::string bytes = testsupport::readFile(file);
    std::vector<double> cells(bytes.size() / sizeof(double) - 12);
    std::memcpy(cells.data(), bytes.data() + 12 * sizeof(double), cells.size() * sizeof(double));
    return cells;
}

void replaceOnce(std::string& text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

// Over the first half of June (its first five days under the sanitizers).
TEST(InterceptionRuns, WaterBalanceOfEveryCellOverTheRun) {
    ASSERT_TRUE(fs::exists(RUDAZARE_BINARY)) << "the program " << RUDAZARE_BINARY << " is not built";
    struct Variant {
        const char* what;
        const char* method;
        const char* inputSum;  // the run sum of the module's input
        const char* layers;    // the layers of grass and forest; "" without layered land use
    };
    const Variant variants[] = {
        {"two layers, after snow", "2", "snow_outflow.sum", "1, -9999; k_extinct = 0.3; LAI_scale = 10; }\n2 forest { Landuse_Layers = 2, 1;"},
        {"one layer, before snow", "12", "precipitation.sum", ""},
        // Grass under forest with no layer between.
        {"a gap between the layers", "1", "snow_outflow.sum",
         "1, -9999, -9999; k_extinct = 0.3; LAI_scale = 10; }\n2 forest { Landuse_Layers = 2, -9999, 1;"},
    };
    for (const Variant& v : variants) {
        testsupport::TemporaryDirectory dir;
        example_catchment::writeInputFiles(dir.path() / "input");
        fs::create_directories(dir.path() / "output");
        std::string ini = testsupport::readFile(fs::path(RUDAZARE_SOURCE_DIR) / "examples" / "example_catchment.ini");
        ini = testsupport::endingOn(ini, testsupport::underSanitizers ? 5 : 15, 6);
        replaceOnce(ini, "WriteAsciiGrids = 1", "WriteAsciiGrids = 0");
        replaceOnce(ini, "WriteDoubleGrids = 0", "WriteDoubleGrids = 1");
        // Run sums (tens digit 1) of the input, the throughfall and the
        // evaporation; the storages at the end (3).
        replaceOnce(ini, "snow_outflow.asc           water leaving the snow cover\n0 ",
                    "snow_outflow.asc           water leaving the snow cover\n10");
        replaceOnce(ini, "43                          write code: daily sums", "13                          write code");
        replaceOnce(ini, "2                          method: after the snow model",
                    std::string(v.method) + "                          method:");
        replaceOnce(ini, "throughfall.asc            throughfall grid (layer 0: the water reaching the ground)\n0 ",
                    "throughfall.asc\n10");
        replaceOnce(ini, "interception_evap.asc      interception evaporation grid\n0 ", "interception_evap.asc\n10");
        if (std::string(v.layers).empty())
            replaceOnce(ini, "[multilayer_landuse]", "[multilayer_landuse_not_used]");
        else
            replaceOnce(ini, "Landuse_Layers = 1, -9999; k_extinct = 0.3; LAI_scale = 10; }\n2 forest { Landuse_Layers = 2, 1;",
                        std::string("Landuse_Layers = ") + v.layers);
        testsupport::writeFile(dir.path() / "run.ini", ini);
        std::string console;
        ASSERT_EQ(testsupport::runProgramIn(dir.path(), "run.ini", console), 0) << v.what << "\n" << console;

        const fs::path out = dir.path() / "output";
        const std::vector<double> in = binaryCells(out / v.inputSum);
        const std::vector<double> through = binaryCells(out / "throughfall.sum");
        const std::vector<double> evaporated = binaryCells(out / "interception_evap.sum");
        const std::vector<double> held = binaryCells(out / "interception_storage.asc");
        ASSERT_EQ(in.size(), through.size());
        ASSERT_EQ(in.size(), held.size());
        int cells = 0;
        double intercepted = 0.0;
        for (std::size_t i = 0; i < in.size(); ++i) {
            if (in[i] == -9999.0) continue;
            ++cells;
            intercepted += evaporated[i] + held[i];
            EXPECT_NEAR(in[i], through[i] + evaporated[i] + held[i], 1e-9 * std::max(in[i], 1.0))
                << v.what << ", cell " << i;
        }
        EXPECT_GT(cells, 100) << v.what;
        EXPECT_GT(intercepted, 0.0) << v.what;  // the leaves held water
        if (std::string(v.method) == "12") {
            // Before snow: the snow model gets the throughfall, so no more
            // water leaves the snow cover than fell through the leaves.
            const std::vector<double> melt = binaryCells(out / "snow_outflow.sum");
            for (std::size_t i = 0; i < in.size(); ++i) {
                if (in[i] == -9999.0) continue;
                EXPECT_LE(melt[i], through[i] + 1e-9) << v.what << ", cell " << i;
            }
        }
        if (std::string(v.layers).empty()) continue;
        // The totals are the layers' sums, the ground gets the lowest layer's water.
        const std::string lowest = std::string(v.layers).find("-9999, 1") != std::string::npos ? "3" : "2";
        std::vector<double> heldSum(in.size(), 0.0);
        for (const char* l : {"1", "2", "3"}) {
            const fs::path file = out / ("interception_storage_Layer_" + std::string(l) + ".asc");
            if (!fs::exists(file)) continue;
            const std::vector<double> layer = binaryCells(file);
            for (std::size_t i = 0; i < in.size(); ++i) heldSum[i] += layer[i];
        }
        const std::vector<double> through2 = binaryCells(out / ("throughfall_Layer_" + lowest + ".sum"));
        int lowerLayerCells = 0;
        for (std::size_t i = 0; i < in.size(); ++i) {
            if (in[i] == -9999.0) continue;
            EXPECT_NEAR(held[i], heldSum[i], 1e-12) << v.what << ", cell " << i;
            if (through2[i] == 0.0) continue;
            ++lowerLayerCells;
            EXPECT_NEAR(through[i], through2[i], 1e-9 * through[i]) << v.what << ", cell " << i;
        }
        EXPECT_GT(lowerLayerCells, 10) << v.what;
    }
}

// The small fixture of a model run (4 x 3 cells, hourly): 3 mm in every
// step, leaf area index 5 and full cover without a capacity of the land use,
// no potential transpiration (HAMON with a factor of 0).
TEST(InterceptionRuns, FirstStepOfAFilledStorage) {
    ASSERT_TRUE(fs::exists(RUDAZARE_BINARY)) << "the program " << RUDAZARE_BINARY << " is not built";
    testsupport::TemporaryDirectory dir;
    const fs::path fixtures = fs::path(RUDAZARE_SOURCE_DIR) / "tests" / "config" / "fixtures";
    for (const char* f : {"elevation.asc", "landuse.asc", "soil.asc", "zones.asc", "temperature.dat", "precipitation.dat"})
        fs::copy_file(fixtures / f, dir.path() / f);
    fs::create_directories(dir.path() / "output");
    std::string ini = testsupport::readFile(fixtures / "minimal.ini");
    replaceOnce(ini, "endhour = 24", "endhour = 1");
    replaceOnce(ini, "0                   lower limit\n0                   its replacement\n"
                     "1000                upper limit\n1000                its replacement",
                "3 lower limit\n3 its replacement\n3 upper limit\n3 its replacement");
    replaceOnce(ini, "LAI = 2 2;", "LAI = 5 5;");
    replaceOnce(ini, "VCF = 0.8 0.8;", "VCF = 1 1;");
    replaceOnce(ini, "IntercepCap = 0.2;", "");
    replaceOnce(ini, "[evapotranspiration]\n0     # off\n$time\n",
                "[evapotranspiration]\n1\n$time\n2\n0 0 0 0 0 0 0 0 0 0 0 0\n1 1 1 1 1 1 1 1 1 1 1 1\n1.0\n"
                "etp.asc\n1\netp.stat 0\netr.asc\n0\netr.stat 0\nevap.asc\n0\nevap.stat 0\nevar.asc\n0\n"
                "evar.stat 0\nevs.asc\n0\nevs.stat 0\neip.asc\n0\neip.stat 0\nrgex.stat 0\n0.23 0.4 0.37 0\n"
                "0.072 -0.808 1.749 -0.239\n0.70 0.10\n2500\n4 5 6 7 8 8 8 8 7 6 5 4\n0.6 0.0\ncloud.stat 0\n");
    replaceOnce(ini, "[interception_model]\n0     # off\n$time\n",
                "[interception_model]\n1\n$time\n2\ntf.asc\n1\ntf.stat 0\nie.asc\n1\nie.stat 0\nis.asc\n1\n"
                "is.stat 0\n0.2\n0\n");
    testsupport::writeFile(dir.path() / "run.ini", ini);
    std::string console;
    ASSERT_EQ(testsupport::runProgramIn(dir.path(), "run.ini", console), 0) << console;
    const fs::path out = dir.path() / "output";
    struct Expected {
        const char* file;
        double value;
    };
    const Expected expected[] = {
        {"etp.asc", 0.0}, {"is_Layer_1.asc", 1.0}, {"is.asc", 1.0}, {"tf.asc", 2.0}, {"tf_Layer_1.asc", 2.0},
        {"ie.asc", 0.0},
    };
    for (const Expected& e : expected) {
        const std::vector<double> cells = testsupport::asciiGridCells(out / e.file);
        int domain = 0;
        for (double v : cells) {
            if (v == -9999.0) continue;
            ++domain;
            EXPECT_EQ(v, e.value) << e.file;
        }
        EXPECT_EQ(domain, 10) << e.file;
    }
    // Routing-only runs compute no evapotranspiration: the interception
    // model takes no part in them and writes nothing.
    for (const Expected& e : expected) fs::remove(out / e.file);
    EXPECT_EQ(testsupport::runProgramIn(dir.path(), "run.ini -mode:routing", console), 0) << console;
    for (const Expected& e : expected) EXPECT_FALSE(fs::exists(out / e.file)) << e.file;
    EXPECT_EQ(console.find("initializing module interception_model\nfile"), std::string::npos) << console;
}

}  // namespace
