// The example catchment with the snow model's energy balance (method 5): the
// program finds every grid the method reads, runs through, and writes the
// tables of the pack and surface temperatures a row per step.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../../examples/example_catchment_data.h"
#include "config_test_support.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// A newline at the end of the text adds no empty last line, so the size is the number of rows
// written, which the comparison of the tables below relies on. An empty text gives an empty list.
std::vector<std::string> linesOf(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class ExampleEnergySnowTest : public configtest::ScratchTest {};

TEST_F(ExampleEnergySnowTest, MethodFiveRunsAndWritesItsTemperatureTables) {
    const fs::path input = dir / "input";
    example_catchment::writeInputFiles(input);
    fs::create_directories(dir / "output");
    std::string text = testsupport::readFile(fs::path(RUDAZARE_SOURCE_DIR) / "examples" / "example_catchment.ini");
    // Changes the first occurrence of a text in the control file. ASSERT_NE returns from the
    // lambda alone: a text that is not found is recorded as a failure and leaves the control file
    // as it was.
    const auto replace = [&](const std::string& what, const std::string& with) {
        const auto at = text.find(what);
        ASSERT_NE(at, std::string::npos) << what;
        text.replace(at, what.size(), with);
    };
    replace("$set $inpath = ./input/", "$set $inpath = " + input.string() + "/");
    replace("$set $outpath = ./output/", "$set $outpath = " + (dir / "output").string() + "/");
    // The search text has to match the control file blank for blank.
    replace("1                          method: degree-day", "5                          method: energy balance");
    const std::string lastRow = "0                          storage grids start empty (1: read from their files)\n";
    // The line found is kept and the further entries go directly behind it: five groups of a grid
    // file, a 0 and a statistics file with its code, then seven single numbers. The two tables
    // with code 2001 are the ones checked below.
    replace(lastRow, lastRow +
                         "snowtemp.asc\n0\nsnowtemp.stat 2001\nsurftemp.asc\n0\nsurftemp.stat 2001\n"
                         "input_mass.asc\n0\ninput_mass.stat 0\nmobile_mass.asc\n0\nmobile_mass.stat 0\n"
                         "deposition.asc\n0\ndeposition.stat 0\n55\n1\n30\n0.01\n1\n1\n1.0\n");
    // Under the sanitizers the first five days of June.
    if (testsupport::underSanitizers) text = testsupport::endingOn(text, 5, 6);
    testsupport::writeFile(dir / "energy.ini", text);
    std::string output;
    ASSERT_EQ(testsupport::runProgramIn(dir, "energy.ini", output, "OMP_NUM_THREADS=2 "), 0) << output;
    // The storage table gives the row count the temperature tables must share. Three lines are its
    // header, so more than 3 means at least one step was written.
    const std::size_t rows = linesOf(testsupport::readFile(dir / "output" / "snow_storage.stat")).size();
    EXPECT_GT(rows, 3u);
    for (const auto& [file, description] : {std::pair<const char*, const char*>{"snowtemp.stat", "snowtemp____"},
                                            std::pair<const char*, const char*>{"surftemp.stat", "surftemp____"}}) {
        const std::vector<std::string> lines = linesOf(testsupport::readFile(dir / "output" / file));
        ASSERT_GE(lines.size(), 2u) << file;
        EXPECT_EQ(lines[1], std::string(description) + "_submodel:snow_model");
        EXPECT_EQ(lines.size(), rows) << file;
    }
}

}  // namespace
