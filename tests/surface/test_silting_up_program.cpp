// The silting-up model through the program on the example catchment: a run
// to the end with its tables on tilled grassland, and the faults of its
// section and of its expressions as a modeller meets them.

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

std::string section(const std::string& methodLine, const std::string& afterCodes) {
    return "[SiltingUpModel]\n1     # on\n$time\n" + methodLine +
           "sdisp.stat 2001\nqdsu.stat 2001\nsdisp.asc\n0\nrainpause.asc\n0\nekin.asc\n0\ntsbb.asc\n0\nqdsu.asc\n0\n"
           "3\n1.0\n0\n" +
           afterCodes;
}

class SiltingUpRuns : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(RUDAZARE_BINARY)) << "the program " << RUDAZARE_BINARY << " is not built";
        example_catchment::writeInputFiles(dir.path() / "input");
        fs::create_directories(dir.path() / "output");
        control = readFile(fs::path(RUDAZARE_SOURCE_DIR) / "examples" / "example_catchment.ini");
        control = testsupport::withStandardGrids(
            control, {"surfstor.asc SurfStorSiltingUp fillcode = 0 readcode = 0 defaultValue = 0 writecode = 0"});
        // The grassland is ploughed twice a year.
        replace("  IntercepCap = 0.2;\n}", "  IntercepCap = 0.2;\n  SoilTillage = 1 200;\n}");
    }
    void replace(const std::string& from, const std::string& to) {
        const std::size_t at = control.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        control.replace(at, from.size(), to);
    }
    int run(const std::string& own) {
        std::string text = control;
        const std::string off = "[SiltingUpModel]\n0     # off\n$time\n";
        text.replace(text.find(off), off.size(), own);
        testsupport::writeFile(dir.path() / "silting.ini", text);
        return testsupport::runProgramIn(dir.path(), "silting.ini", console);
    }
    testsupport::TemporaryDirectory dir;
    std::string control;
    std::string console;
};

TEST_F(SiltingUpRuns, RunsToTheEndWithItsTables) {
    // June, under the sanitizers its first five days.
    const std::size_t days = testsupport::underSanitizers ? 5 : 30;
    control = testsupport::endingOn(control, static_cast<int>(days), 6);
    ASSERT_EQ(run(section("", "")), 0) << console;
    for (const auto& [file, header] : {std::pair{"sdisp.stat", "Silting_up_disposition__submodel:SiltingUpModel"},
                                       std::pair{"qdsu.stat", "Direct_Discharge_Silting_Up_submodel:SiltingUpModel"}}) {
        std::istringstream in(readFile(dir.path() / "output" / file));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        ASSERT_EQ(lines.size(), 3u + 24u * days) << file;
        EXPECT_EQ(lines[1], header) << file;
        // Disposition and runoff are never negative.
        for (std::size_t row = 3; row < lines.size(); ++row)
            EXPECT_EQ(lines[row].find('-'), std::string::npos) << file << ": " << lines[row];
    }
}

TEST_F(SiltingUpRuns, SectionAndExpressionFaults) {
    struct Case {
        std::string section;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {section("2\n", "65\n12.2\n0.52\n-0.64\n0.013\n-1.03\n0.7\n"), 17, "parameter H for method 2 (C_v) "},
        // "#" begins a comment in a control file, so the text after it never reaches the parser.
        {section("3\n", "SiltingUpExpressions\n{\n X=2@;\n}\n"), 403,
         "expression X=2@ could not be parsed correctly. Parser message: Error: Syntax error in part: @ (col 4)"},
        {section("3\n", "SiltingUpExpressions { }\n"), 402, "no SiltingUpExpressios found"},
    };
    for (const Case& k : cases) {
        // The exit status keeps the low eight bits of the code.
        EXPECT_EQ(run(k.section), k.code % 256) << k.section << console;
        EXPECT_NE(console.find(k.message), std::string::npos) << console;
    }
}

}  // namespace
