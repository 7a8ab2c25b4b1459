// Glaciers through the program on the glacier example (the June of the
// example catchment with ice on its highest cells): dynamic (method 11,
// "GlacierizedCells" with glacier codes) and static (method 1, "ice_firn").  The ice melts in the subbasin
// that holds it only, the glacier runoff follows the melt, and one thread
// and several threads write the same tables.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../../examples/example_catchment_data.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace ec = example_catchment;

class GlacierProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ec::writeInputFiles(dir.path() / "input");
        fs::create_directories(dir.path() / "output");
    }
    // The glacier example; method 1 reads the same glacier as "ice_firn"
    // (value 1: ice) and skips the rows of the dynamic methods.
    std::string control(int method) {
        std::string text =
            testsupport::readFile(fs::path(RUDAZARE_SOURCE_DIR) / "examples" / "example_catchment_glacier.ini");
        auto replace = [&](const std::string& what, const std::string& with) {
            const auto at = text.find(what);
            EXPECT_NE(at, std::string::npos) << what;
            if (at != std::string::npos) text.replace(at, what.size(), with);
        };
        replace("$set $inpath = ./input/", "$set $inpath = " + (dir.path() / "input").string() + "/");
        replace("$set $outpath = ./output_glacier/", "$set $outpath = " + (dir.path() / "output").string() + "/");
        if (method == 1) {
            replace("glacier.asc  GlacierizedCells", "glacier.asc  ice_firn");
            replace("11                         glacier method", "1                          glacier method");
        }
        const ec::CatchmentGrids g = ec::makeGrids();
        const ec::GlacierGrids glacier = ec::makeGlacierGrids(g);
        for (std::size_t r = 0; r < g.zones.size(); ++r)
            for (std::size_t c = 0; c < g.zones[r].size(); ++c)
                if (g.zones[r][c] != ec::nodata && glacier.share[r][c] > 0.0)
                    iceSubbasins.push_back(static_cast<int>(g.zones[r][c]));
        return text;
    }
    int run(const std::string& text, const char* threads) {
        testsupport::writeFile(dir.path() / "run.ini", text);
        return testsupport::runProgramIn(dir.path(), "run.ini", output, threads);
    }
    // Rows of a table: the zone columns and the total, after the date.
    std::vector<std::vector<double>> rows(const std::string& file) const {
        std::istringstream in(testsupport::readFile(dir.path() / "output" / file));
        std::vector<std::vector<double>> result;
        std::string line;
        for (int k = 0; std::getline(in, line); ++k) {
            if (k < 3) continue;
            std::istringstream words(line);
            int date[4] = {};
            for (int& d : date) words >> d;
            std::vector<double> values;
            for (double v = 0.0; words >> v;) values.push_back(v);
            result.push_back(values);
        }
        return result;
    }

    testsupport::TemporaryDirectory dir;
    std::string output;
    std::vector<int> iceSubbasins;
};

TEST_F(GlacierProgram, IceMeltsWhereItLiesAndDrainsThroughItsStorages) {
    // Under the sanitizers the first eight days of the month, past the
    // bound on the ice melt below (the first five days melt about 0.5 mm of
    // the dynamic glacier's ice, eight days about 9 mm).
    const int days = testsupport::underSanitizers ? 8 : 30;
    const std::size_t steps = 24u * static_cast<std::size_t>(days);
    for (int method : {1, 11}) {
        SCOPED_TRACE(method);
        iceSubbasins.clear();
        std::string text = control(method);
        if (testsupport::underSanitizers) text = testsupport::endingOn(text, days, 6);
        ASSERT_FALSE(iceSubbasins.empty());
        ASSERT_EQ(run(text, "OMP_NUM_THREADS=3 "), 0) << output;
        // The storages' inputs: melt of ice areas, of firn areas and of the
        // snow on ice areas (rain on the glacier included).
        const auto ice = rows("glacier_ice_melt.stat");
        const auto firn = rows("glacier_firn_melt.stat");
        const auto snow = rows(method == 1 ? "glacier_runoff_qsgl_.stat" : "glacier_snow_melt.stat");
        const auto total = rows("glacier_runoff.stat");
        ASSERT_EQ(ice.size(), steps);
        ASSERT_EQ(total.size(), steps);
        ASSERT_EQ(firn.size(), steps);
        ASSERT_EQ(snow.size(), steps);
        std::vector<double> iceMelt(4, 0.0), melted(4, 0.0), drained(4, 0.0);
        for (std::size_t n = 0; n < ice.size(); ++n) {
            ASSERT_EQ(ice[n].size(), 4u);
            for (std::size_t z = 0; z < 3; ++z) {
                iceMelt[z + 1] += ice[n][z];
                melted[z + 1] += ice[n][z] + firn[n][z] + snow[n][z];
                drained[z + 1] += total[n][z];
            }
        }
        for (int z = 1; z <= 3; ++z) {
            const bool holdsIce = std::find(iceSubbasins.begin(), iceSubbasins.end(), z) != iceSubbasins.end();
            if (holdsIce) {
                EXPECT_GT(iceMelt[z], 1.0) << z;
                // The storages hold back part of the melt, never more.
                EXPECT_GT(drained[z], 0.5 * melted[z]) << z;
                EXPECT_LT(drained[z], melted[z]) << z;
            } else {
                EXPECT_EQ(melted[z], 0.0) << z;
                EXPECT_EQ(iceMelt[z], 0.0) << z;
                EXPECT_EQ(drained[z], 0.0) << z;
            }
        }
        // One thread writes the same tables.
        if (method == 1) continue;
        const std::string threeThreads = testsupport::readFile(dir.path() / "output" / "glacier_runoff.stat");
        ASSERT_EQ(run(text, "OMP_NUM_THREADS=1 "), 0) << output;
        EXPECT_EQ(testsupport::readFile(dir.path() / "output" / "glacier_runoff.stat"), threeThreads);
    }
}

}  // namespace
