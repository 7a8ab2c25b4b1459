// The example catchment through the program with river links on the cells
// of its first soil: re-infiltration in the order of the river links
// computes the river cells once, in their order, and changes nothing where
// no river water can reach the soil; the thread count changes nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "../../examples/example_catchment_data.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace ec = example_catchment;
using testsupport::readFile;

class RiverReinfiltrationRuns : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(RUDAZARE_BINARY)) << "the program " << RUDAZARE_BINARY << " is not built";
        ec::writeInputFiles(dir.path() / "input");
        // The river link of a cell of the first soil is its subbasin.
        const ec::CatchmentGrids grids = ec::makeGrids();
        ec::Grid links = grids.zones;
        for (std::size_t r = 0; r < links.size(); ++r)
            for (std::size_t c = 0; c < links[r].size(); ++c)
                if (grids.soil[r][c] != 1.0) links[r][c] = ec::nodata;
        testsupport::writeFile(dir.path() / "input" / "rlinks.asc", ec::asciiGrid(links, 0));
    }
    static void replace(std::string& text, const std::string& what, const std::string& with) {
        const auto at = text.find(what);
        ASSERT_NE(at, std::string::npos) << what;
        text.replace(at, what.size(), with);
    }
    // Two days of June 2001 with the rain of 2 and 3 June, the given surface
    // water interaction parameter, output below `output`.
    void run(const std::string& output, const std::string& interaction, int threads) {
        std::string text = readFile(fs::path(RUDAZARE_SOURCE_DIR) / "examples" / "example_catchment.ini");
        fs::create_directories(dir.path() / output);
        replace(text, "$set $inpath = ./input/", "$set $inpath = " + (dir.path() / "input").string() + "/");
        replace(text, "$set $outpath = ./output/", "$set $outpath = " + (dir.path() / output).string() + "/");
        replace(text, "starthour = 1\nstartday = 1\n", "starthour = 1\nstartday = 2\n");
        replace(text, "endhour = 24\nendday = 30\n", "endhour = 24\nendday = 3\n");
        replace(text, "6   # land use and soil codes", "7   # land use and soil codes");
        replace(text, "flow_times.asc flow_times fillcode = 0 readcode = 1 writecode = 0\n",
                "flow_times.asc flow_times fillcode = 0 readcode = 1 writecode = 0\n"
                "rlinks.asc river_links fillcode = 0 readcode = 1 writecode = 0\n");
        replace(text, "0                          surface water interaction",
                interaction + "                          surface water interaction");
        // The tables name the control file: the same name for every run.
        dir.write("run.ini", text);
        std::string console;
        ASSERT_EQ(testsupport::runProgramIn(dir.path(), "run.ini", console,
                                            "OMP_NUM_THREADS=" + std::to_string(threads) + " "),
                  0)
            << console;
    }
    // The tables and grids a run wrote, by file name.
    std::map<std::string, std::string> outputs(const std::string& output) const {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(dir.path() / output)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_regular_file() && name.find(".log") == std::string::npos) files[name] = readFile(entry.path());
        }
        return files;
    }
    testsupport::TemporaryDirectory dir;
};

TEST_F(RiverReinfiltrationRuns, InOrderRiverCellsGiveTheNumbersOfExfiltrationOnlyOnAnyThreadCount) {
    run("one", "1", 2);
    run("two", "2", 1);
    run("twoMany", "2", 8);
    const auto one = outputs("one");
    const auto two = outputs("two");
    EXPECT_GT(one.size(), 10u);
    ASSERT_EQ(two.size(), one.size());
    for (const auto& [name, bytes] : one) {
        const std::string& other = two.at(name);
        std::size_t at = 0;
        while (at < bytes.size() && at < other.size() && bytes[at] == other[at]) ++at;
        EXPECT_TRUE(other == bytes) << name << ": " << bytes.substr(at > 40 ? at - 40 : 0, 80) << " | "
                                    << other.substr(at > 40 ? at - 40 : 0, 80);
    }
    EXPECT_TRUE(outputs("twoMany") == two);
}

}  // namespace
