// Glaciers through the program on the June of the example catchment: ice on
// its highest cells, static (method 1, "ice_firn") and dynamic (method 11,
// "GlacierizedCells" with glacier codes).  The ice melts in the subbasin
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

// "[ice_firn]" of method 1 or 11 with its tables written every step.
std::string iceFirnSection(int method) {
    std::ostringstream s;
    s << "\n[ice_firn]\n" << method << "   glacier method\n6.0   DDFice\n4.0   DDFfirn\n3.0   DDFsnow\n0.0   MF\n"
      << "0.001\n0.002\n0.0005\n0.001\n24    kice_els, h\n48    kfirn_els\n12    ksnow_els\n0\n0\n0\n"
      << "firn_melt.asc\n0\nqfirn.stat 2001\nice_melt.asc\n0\nqice.stat 2001\nqglac.stat 2001\n";
    if (method >= 11)
        s << "qsnowglac.stat 2001\n0\n3 1600 0.5   firn levels, base, per metre\n9 30   month and day\n"
          << "0.0285 1.357 5 1\nfirn.stk\n0\nfirn.stat 2001\ngmb.asc\n0\ngmbold.asc\n0\ngmb1.stat 2001\n"
          << "gmb2.stat 2001\n1.0\nsnow_noglac.stat 2001\nsg.asc\n0\nlg.asc\n0\ntg.asc\n0\nsmg.asc\n0\n"
          << "stg.asc\n0\nsntg.asc\n0\nseg.asc\n0\n1000 0.25\n";
    return s.str();
}

class GlacierProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ec::writeInputFiles(dir.path() / "input");
        fs::create_directories(dir.path() / "output");
    }
    // The example with ice on its 40 highest cells: value 1 (ice) and code 5.
    std::string control(int method) {
        std::string text = testsupport::readFile(fs::path(RUDAZARE_SOURCE_DIR) / "examples" / "example_catchment.ini");
        auto replace = [&](const std::string& what, const std::string& with) {
            const auto at = text.find(what);
            EXPECT_NE(at, std::string::npos) << what;
            if (at != std::string::npos) text.replace(at, what.size(), with);
        };
        replace("$set $inpath = ./input/", "$set $inpath = " + (dir.path() / "input").string() + "/");
        replace("$set $outpath = ./output/", "$set $outpath = " + (dir.path() / "output").string() + "/");
        const char* grid = method >= 11 ? "GlacierizedCells" : "ice_firn";
        replace("[standard_grids]\n5 ", "[standard_grids]\n7 ");
        replace("zones.asc    zonegrid_soilmodel fillcode = 0 readcode = 1 writecode = 0\n",
                "zones.asc    zonegrid_soilmodel fillcode = 0 readcode = 1 writecode = 0\n" +
                    std::string("glacier.asc ") + grid + " fillcode = 0 readcode = 1 writecode = 0\n" +
                    "glacier_codes.asc GlacierCodes fillcode = 0 readcode = 1 writecode = 0\n");
        const ec::CatchmentGrids g = ec::makeGrids();
        std::vector<double> heights;
        for (std::size_t r = 0; r < g.zones.size(); ++r)
            for (std::size_t c = 0; c < g.zones[r].size(); ++c)
                if (g.zones[r][c] != ec::nodata) heights.push_back(g.elevation[r][c]);
        std::sort(heights.rbegin(), heights.rend());
        const double lowestIce = heights[39];
        ec::Grid ice = g.zones, codes = g.zones;
        for (std::size_t r = 0; r < ice.size(); ++r)
            for (std::size_t c = 0; c < ice[r].size(); ++c) {
                if (g.zones[r][c] == ec::nodata) continue;
                const bool glacier = g.elevation[r][c] >= lowestIce;
                ice[r][c] = glacier ? 1.0 : 0.0;
                codes[r][c] = glacier ? 5.0 : ec::nodata;
                if (glacier) iceSubbasins.push_back(static_cast<int>(g.zones[r][c]));
            }
        ec::writeText(dir.path() / "input" / "glacier.asc", ec::asciiGrid(ice, 1));
        ec::writeText(dir.path() / "input" / "glacier_codes.asc", ec::asciiGrid(codes, 0));
        return text + iceFirnSection(method);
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
    for (int method : {1, 11}) {
        SCOPED_TRACE(method);
        iceSubbasins.clear();
        const std::string text = control(method);
        ASSERT_FALSE(iceSubbasins.empty());
        ASSERT_EQ(run(text, "OMP_NUM_THREADS=3 "), 0) << output;
        // The storages' inputs: melt of ice areas, of firn areas and of the
        // snow on ice areas (rain on the glacier included).
        const auto ice = rows("qice.stat");
        const auto firn = rows("qfirn.stat");
        const auto snow = rows(method == 1 ? "qglac_qsgl_.stat" : "qsnowglac.stat");
        const auto total = rows("qglac.stat");
        ASSERT_EQ(ice.size(), 720u);
        ASSERT_EQ(total.size(), 720u);
        ASSERT_EQ(firn.size(), 720u);
        ASSERT_EQ(snow.size(), 720u);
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
                // The storages hold back part of the month's melt, never more.
                EXPECT_GT(drained[z], 0.5 * melted[z]) << z;
                EXPECT_LT(drained[z], melted[z]) << z;
            } else {
                EXPECT_EQ(melted[z], 0.0) << z;
                EXPECT_EQ(iceMelt[z], 0.0) << z;
                EXPECT_EQ(drained[z], 0.0) << z;
            }
        }
        // One thread writes the same tables.
        const std::string threeThreads = testsupport::readFile(dir.path() / "output" / "qglac.stat");
        ASSERT_EQ(run(text, "OMP_NUM_THREADS=1 "), 0) << output;
        EXPECT_EQ(testsupport::readFile(dir.path() / "output" / "qglac.stat"), threeThreads);
    }
}

}  // namespace
