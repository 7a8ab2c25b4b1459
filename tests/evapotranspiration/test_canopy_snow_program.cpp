// The forest winter of the example catchment through the program: the water
// that fell is found again in the crowns, on the leaves, in the snow pack,
// in what left the pack and in everything that evaporated, cell by cell;
// with the energy balances of pack and crowns the crowns' part of it; on
// fully glacierised cells the crowns stand aside.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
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

    explicit ForestRun(const std::string& example = "example_catchment_forest.ini") {
        ec::writeInputFiles(dir.path() / "input");
        fs::create_directories(dir.path() / "output");
        text = testsupport::readFile(fs::path(RUDAZARE_SOURCE_DIR) / "examples" / example);
        replace("$set $inpath = ./input/", "$set $inpath = " + (dir.path() / "input").string() + "/");
        text = testsupport::writingInto(text, dir.path() / "output");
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
    for (bool energyBalance : {false, true}) {
        ForestRun f;
        // Under the sanitizers the first ten days of January, with snow
        // caught, sublimated and unloaded by the crowns all the same.
        if (testsupport::underSanitizers) f.text = testsupport::endingOn(f.text, 10, 1);
        if (energyBalance) {
            // The snow pack by its energy balance, the crowns with theirs.
            f.replace("1                          method: degree-day", "5                          method");
            f.replace("0                          storage grids start empty (1: read from their files)\n",
                      "0\nsnow_temp.asc\n0\nsnow_temp.stat 0\nsurftemp.asc\n0\nsurftemp.stat 0\nsnow_in.asc\n0\n"
                      "snow_in.stat 0\nsnow_mob.asc\n0\nsnow_mob.stat 0\nsnow_dep.asc\n0\nsnow_dep.stat 0\n50\n1\n30\n"
                      "0.1\n1\n1\n1.0\n");
            f.replace("21                         method: before the snow model, snow held in the canopy,",
                      "31                         method:");
            f.replace("1.0                        scale of the leaf area index for the crowns\n",
                      "1.0\nceb.asc\n0\nceb.stat 2001\nceb_t.asc\n3\nceb_t.stat 0\nceb_old.asc\n0\nceb_old.stat 0\n"
                      "ceb_dummy.asc\n0\nceb_dummy.stat 0\n");
        }
        // Run sums of the fluxes, the storages at the end.
        for (const char* file :
             {"precipitation.asc", "canopy_sublimation.asc", "canopy_unload.asc", "interception_evap.asc",
              "throughfall.asc", "snow_outflow.asc", "snow_evaporation.asc"})
            f.writeCode(file, 13);
        for (const char* file : {"canopy_load.asc", "interception_storage.asc", "snow_solid.asc", "snow_liquid.asc"})
            f.writeCode(file, 3);
        ASSERT_EQ(f.run("OMP_NUM_THREADS=3 "), 0) << f.console;
        SCOPED_TRACE(energyBalance ? "energy balances" : "degree-day snow");
        const std::vector<double> p = f.cells("precipitation.sum"), sublimated = f.cells("canopy_sublimation.sum"),
                                  unloaded = f.cells("canopy_unload.sum"),
                                  evaporated = f.cells("interception_evap.sum"), outflow = f.cells("snow_outflow.sum"),
                                  snowEvaporation = f.cells("snow_evaporation.sum"),
                                  through = f.cells("throughfall.sum"), load = f.cells("canopy_load.asc"),
                                  held = f.cells("interception_storage.asc"), solid = f.cells("snow_solid.asc"),
                                  liquid = f.cells("snow_liquid.asc");
        const ec::CatchmentGrids g = ec::makeGrids();
        double in = 0.0, crowns = 0.0, ground = 0.0;
        int domain = 0;
        for (std::size_t k = 0; k < p.size(); ++k) {
            if (g.zones[k / ec::ncols][k % ec::ncols] == ec::nodata) continue;
            ++domain;
            // Crowns and leaves: what they hold and lose, and what reaches the snow pack.
            const double canopy = load[k] + sublimated[k] + evaporated[k] + held[k];
            EXPECT_NEAR(p[k], canopy + through[k] + unloaded[k], 1e-9 * p[k]) << "cell " << k;
            // The whole column, where the snow pack's evaporation grid holds all
            // it exchanged with the air (the degree-day pack).
            if (!energyBalance) {
                EXPECT_NEAR(p[k], canopy + solid[k] + liquid[k] + outflow[k] + snowEvaporation[k], 1e-9 * p[k])
                    << "cell " << k;
            }
            in += p[k];
            crowns += sublimated[k];
            ground += unloaded[k];
        }
        ASSERT_GT(domain, 800);
        // The crowns caught snow, sublimated part of it and let snow fall.
        EXPECT_GT(crowns, 0.0);
        EXPECT_GT(ground, 0.05 * in);
        if (!energyBalance) continue;
        // The canopy temperature of the last step lies in the bracket of the
        // balance, or is the air temperature in K where the balance was not solved.
        int canopyCells = 0;
        for (double t : f.cells("ceb_t.asc")) {
            if (t == -9999.0) continue;
            ++canopyCells;
            EXPECT_GE(t, 240.0);
            EXPECT_LE(t, 350.0);
        }
        EXPECT_EQ(canopyCells, domain);
    }
}

// The forest run refused at the start: the canopy energy balance without
// the snow model's grids (in the order albedo, total snow storage, surface
// temperature; the albedo is a standard grid here), snow in the canopy
// without a snow model to take what falls from it, and a leaf-area scale of
// 0, each with its message and its code as the exit code.
TEST(CanopySnowRuns, RefusedForestRuns) {
    ASSERT_TRUE(fs::exists(RUDAZARE_BINARY)) << "the program " << RUDAZARE_BINARY << " is not built";
    struct Case {
        bool energyBalance, snowOff;
        double scale;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {true, false, 1.0, 1160 % 256,
         "snow surface temperatur not available in advanced snow interception model with canopy energy "
         "balance (in snow model, an energy balance approach should be used)"},
        {true, true, 1.0, 1160 % 256,
         "total snow storage not available in advanced snow interception model with canopy energy balance "
         "(use any snow model to have this grid been created for you)"},
        {false, true, 1.0, 1160 % 256,
         "no snow model for the snow held in the canopy: interception method 21 in [interception_model] of "},
        {false, false, 0.0, 17, "[interception_model]: canopySnowLAIScale = 0 is out of range; allowed: (0, inf)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.message);
        ForestRun f;
        if (k.energyBalance) {
            f.replace("21                         method: before the snow model, snow held in the canopy,",
                      "31                         method:");
            f.replace("1.0                        scale of the leaf area index for the crowns\n",
                      "1.0\nceb.asc\n0\nceb.stat 0\nceb_t.asc\n0\nceb_t.stat 0\nceb_old.asc\n0\nceb_old.stat 0\n"
                      "ceb_dummy.asc\n0\nceb_dummy.stat 0\n");
        }
        if (k.snowOff) f.replace("[snow_model]\n1 ", "[snow_model]\n0 ");
        if (k.scale != 1.0)
            f.replace("1.0                        scale of the leaf area index", "0.0   scale of the leaf area index");
        EXPECT_EQ(f.run(""), k.exitCode) << f.console;
        EXPECT_NE(f.console.find(k.message), std::string::npos) << f.console;
        if (k.exitCode == 17) {
            EXPECT_NE(f.console.find(" of the control file run.ini)"), std::string::npos) << f.console;
        }
    }
}

}  // namespace

// The June of the glacier example (static glacier method 1, ice on the
// highest cells) once with the leaves only and once with snow in the
// crowns: the crowns stand aside on the fully glacierised cells, so the ice
// there melts as without them, and the crowns' tables are the means over the
// other cells of each subbasin.
TEST(CanopySnowRuns, FullyGlacierisedCellsMeltAsWithoutCrowns) {
    ASSERT_TRUE(fs::exists(RUDAZARE_BINARY)) << "the program " << RUDAZARE_BINARY << " is not built";
    const std::string forest =
        testsupport::readFile(fs::path(RUDAZARE_SOURCE_DIR) / "examples" / "example_catchment_forest.ini");
    const auto canopyBegin = forest.find("canopy_temperature.asc");
    const auto canopyEnd = forest.find("\n", forest.find("scale of the leaf area index for the crowns")) + 1;
    ASSERT_NE(canopyBegin, std::string::npos);
    std::string canopyRows = forest.substr(canopyBegin, canopyEnd - canopyBegin);
    // Under the sanitizers the first five days of June: the static glacier's
    // ice melts from the first day.
    const int days = testsupport::underSanitizers ? 5 : 30;
    // Run sums per cell and one row per subbasin of the run's summed means.
    for (const char* table : {"canopy_temperature.stat 2001", "canopy_radiation.stat 2001"}) {
        const auto at = canopyRows.find(table);
        ASSERT_NE(at, std::string::npos) << table;
        canopyRows.replace(at + std::strlen(table) - 4, 4, "4" + std::to_string(24 * days));
    }

    std::vector<double> iceMelt[2];
    const ec::CatchmentGrids g = ec::makeGrids();
    const ec::GlacierGrids glacier = ec::makeGlacierGrids(g);
    for (int crowns = 0; crowns < 2; ++crowns) {
        SCOPED_TRACE(crowns ? "snow in the crowns" : "leaves only");
        ForestRun f("example_catchment_glacier.ini");
        if (days < 30) f.text = testsupport::endingOn(f.text, days, 6);
        f.replace("glacier.asc  GlacierizedCells", "glacier.asc  ice_firn");
        f.replace("11                         glacier method", "1                          glacier method");
        f.writeCode("ice_melt.asc", 13);
        if (crowns) {
            f.replace("2                          method: after the snow model",
                      "21                         method: before the snow model");
            f.replace("0                          initial storages: start empty\n",
                      "0                          initial storages: start empty\n" + canopyRows);
            f.writeCode("canopy_temperature.asc", 13);
            f.writeCode("canopy_radiation.asc", 13);
        }
        ASSERT_EQ(f.run("OMP_NUM_THREADS=3 "), 0) << f.console;
        iceMelt[crowns] = f.cells("ice_melt.sum");
        if (!crowns) continue;
        for (const char* name : {"canopy_temperature", "canopy_radiation"}) {
            SCOPED_TRACE(name);
            const std::vector<double> sums = f.cells(std::string(name) + ".sum");
            // Sum in time of each step's mean = mean over the cells of their sums.
            std::vector<double> expected(4, 0.0), count(4, 0.0), glacierised(4, 0.0);
            for (std::size_t k = 0; k < sums.size(); ++k) {
                const std::size_t r = k / ec::ncols, c = k % ec::ncols;
                if (g.zones[r][c] == ec::nodata) continue;
                const auto z = static_cast<std::size_t>(g.zones[r][c]);
                if (glacier.share[r][c] >= 1.0) {
                    glacierised[z] += 1.0;
                    continue;
                }
                expected[z] += sums[k];
                count[z] += 1.0;
            }
            const std::string table = testsupport::readFile(f.dir.path() / "output" / (std::string(name) + ".stat"));
            std::istringstream in(table);
            std::string line;
            for (int k = 0; k < 3; ++k) std::getline(in, line);
            ASSERT_TRUE(std::getline(in, line)) << table;
            std::istringstream words(line);
            int date[4] = {};
            for (int& d : date) words >> d;
            double total = 0.0, cells = 0.0;
            for (std::size_t z = 1; z <= 3; ++z) {
                double value = 0.0;
                ASSERT_TRUE(words >> value) << line;
                ASSERT_GT(count[z], 0.0);
                EXPECT_NEAR(value, expected[z] / count[z], 1e-4 + 1e-8 * std::abs(value)) << "subbasin " << z;
                total += expected[z];
                cells += count[z];
            }
            double whole = 0.0;
            ASSERT_TRUE(words >> whole) << line;
            EXPECT_NEAR(whole, total / cells, 1e-4 + 1e-8 * std::abs(whole));
            ASSERT_GT(glacierised[1] + glacierised[2] + glacierised[3], 0.0);
        }
    }
    ASSERT_EQ(iceMelt[0].size(), iceMelt[1].size());
    int melting = 0;
    for (std::size_t k = 0; k < iceMelt[0].size(); ++k) {
        const std::size_t r = k / ec::ncols, c = k % ec::ncols;
        if (g.zones[r][c] == ec::nodata || glacier.share[r][c] < 1.0) continue;
        if (iceMelt[0][k] > 0.0) ++melting;
        EXPECT_NEAR(iceMelt[1][k], iceMelt[0][k], 1e-9 * iceMelt[0][k]) << "cell " << k;
    }
    EXPECT_GT(melting, 0);
}
