// The example catchment through the program with river links on the cells
// of its first soil: re-infiltration in the order of the river links
// computes the river cells once, in their order, and changes nothing where
// no river water can reach the soil; the thread count changes nothing.
// With a tracer in the soil the thread count changes nothing either, and
// re-infiltration in order refuses tracers.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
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
        // They replace the example's own rivers.
        testsupport::writeFile(dir.path() / "input" / "river_links.asc", ec::asciiGrid(links, 0));
        // Rivers without depth, 5 m wide, over a bed of 1e-6 m/s: the river
        // exchange is the exfiltration of the groundwater alone.
        const std::pair<const char*, double> beds[] = {
            {"river_depth.asc", 0.0}, {"river_width.asc", 5.0}, {"kolmation.asc", 1e-6}};
        for (const auto& [file, value] : beds) {
            ec::Grid bed = grids.zones;
            for (auto& row : bed)
                for (double& v : row)
                    if (v != ec::nodata) v = value;
            testsupport::writeFile(dir.path() / "input" / file, ec::asciiGrid(bed, 6));
        }
    }
    static void replace(std::string& text, const std::string& what, const std::string& with) {
        const auto at = text.find(what);
        ASSERT_NE(at, std::string::npos) << what;
        text.replace(at, what.size(), with);
    }
    // Two days of June 2001 with the rain of 2 and 3 June, the given surface
    // water interaction parameter, output below `output`.
    int run(const std::string& output, const std::string& interaction, int threads, bool tracer = false) {
        std::string text = readFile(fs::path(RUDAZARE_SOURCE_DIR) / "examples" / "example_catchment.ini");
        fs::create_directories(dir.path() / output);
        replace(text, "$set $inpath = ./input/", "$set $inpath = " + (dir.path() / "input").string() + "/");
        replace(text, "$set $outpath = ./output/", "$set $outpath = " + (dir.path() / output).string() + "/");
        replace(text, "starthour = 1\nstartday = 1\n", "starthour = 1\nstartday = 2\n");
        replace(text, "endhour = 24\nendday = 30\n", "endhour = 24\nendday = 3\n");
        if (tracer)
            text = testsupport::withStandardGrids(
                text, {"tracer_input.asc concflux_tracer_1_input fillcode = 0 readcode = 1 writecode = 0"});
        replace(text, "1                          surface water interaction",
                interaction + "                          surface water interaction");
        if (tracer) {
            replace(text, "[substance_transport]\n0     # number of tracers",
                    "[substance_transport]\n1 tracer\nBromide non_radioactive non_evaporating min_conc = 0 "
                    "max_conc = 100 mg/l soilini = 1 gwini = 3 statcode = 2001 gridcode = 0 path = " +
                        (dir.path() / output).string() + "/ statext = sta gridext = grd");
        }
        // The tables name the control file: the same name for every run.
        dir.write("run.ini", text);
        console.clear();
        return testsupport::runProgramIn(dir.path(), "run.ini", console,
                                         "OMP_NUM_THREADS=" + std::to_string(threads) + " ");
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
    std::string console;
};

TEST_F(RiverReinfiltrationRuns, InOrderRiverCellsGiveTheNumbersOfExfiltrationOnlyOnAnyThreadCount) {
    ASSERT_EQ(run("one", "1", 2), 0) << console;
    ASSERT_EQ(run("two", "2", 1), 0) << console;
    ASSERT_EQ(run("twoMany", "2", 8), 0) << console;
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

TEST_F(RiverReinfiltrationRuns, ATracerInTheSoilGivesTheSameBytesOnAnyThreadCount) {
    ec::Grid input = ec::makeGrids().zones;
    for (auto& row : input)
        for (double& v : row)
            if (v != ec::nodata) v = 2.5;
    testsupport::writeFile(dir.path() / "input" / "tracer_input.asc", ec::asciiGrid(input, 1));
    ASSERT_EQ(run("single", "1", 1, true), 0) << console;
    ASSERT_EQ(run("many", "1", 8, true), 0) << console;
    const auto single = outputs("single");
    EXPECT_EQ(single.count("brounsat.sta"), 1u);
    EXPECT_TRUE(outputs("many") == single);
    // The tracer's table of the soil has a row of the four subbasins' values
    // (the tracer amounts at the groundwater level) for every hour.
    std::istringstream table(single.at("brounsat.sta"));
    std::string line;
    int rows = 0;
    for (int k = 0; std::getline(table, line); ++k) {
        if (k < 3) continue;
        std::istringstream words(line);
        int year = 0, month = 0, day = 0, hour = 0;
        words >> year >> month >> day >> hour;
        int values = 0;
        for (double v = 0.0; words >> v; ++values) EXPECT_GT(v, 0.0) << line;
        EXPECT_EQ(values, 4) << line;
        ++rows;
    }
    EXPECT_EQ(rows, 48);
    // Re-infiltration in the order of the river links does not take tracers.
    // (The shell sees the exit code modulo 256.)
    EXPECT_EQ(run("refused", "2", 1, true), 1150 % 256) << console;
    EXPECT_NE(console.find("Exception 1150 caught at top level!"), std::string::npos) << console;
    EXPECT_NE(console.find("prepareMPIReinfiltration() doesn't allow tracers yet"), std::string::npos) << console;
}

}  // namespace
