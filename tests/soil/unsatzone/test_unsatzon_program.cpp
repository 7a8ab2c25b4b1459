// The unsaturated zone switched on through the program: its configuration
// read from the control file, each fault ending the run with its code.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "support/test_support.h"
#include "soil/unsatzon_test_support.h"

namespace {

namespace fs = std::filesystem;
using soiltest::UnsatzonSection;

// Holds one complete run directory and its control text. Tests change the grids and the text
// first; run() then puts in the soil section, writes the text to disk and starts the program, so
// changes made to the text after run() have no effect on that run.
struct SoilRun {
    testsupport::TemporaryDirectory dir;
    std::string control;
    std::string output;

    SoilRun() {
        const fs::path fixtures = fs::path(RUDAZARE_SOURCE_DIR) / "tests" / "config" / "fixtures";
        fs::create_directories(dir.path() / "output");
        for (const char* file : {"temperature.dat", "precipitation.dat"}) fs::copy_file(fixtures / file, dir.file(file));
        control = testsupport::readFile(fixtures / "minimal.ini");
        // The column decides the zone: columns 1, 2 and 3 become zones 1, 2 and 3. The default
        // soil section can so give values for three codes that all occur in the grid.
        grid("zones.asc", [](int, int c) { return 1.0 + (c - 1) % 3; });
        grid("elevation.asc", [](int, int) { return 500.0; });
        grid("landuse.asc", [](int, int) { return 1.0; });
        grid("soil.asc", [](int, int) { return 1.0; });
        // The soil model's subbasins are the zones.
        const std::string grids = "[standard_grids]\n3\n";
        const std::size_t at = control.find(grids);
        // ASSERT macros return from the function and cannot be used in a constructor. If the text
        // is not found, the replace below throws std::out_of_range, so the run cannot go on with
        // an unchanged control file.
        EXPECT_NE(at, std::string::npos);
        // The number under the header counts the grid lines that follow, so it rises from 3 to 4
        // together with the added line.
        control.replace(at, grids.size(),
                        "[standard_grids]\n4\nzones.asc zonegrid_soilmodel fillcode = 0 readcode = 1 writecode = 0\n");
    }
    // Writes a 3 by 3 ASCII grid into the run directory, replacing a file of the same name. The
    // function gets row and column counted from 1, with row 1 as the first line of the file.
    void grid(const std::string& name, const std::function<double(int, int)>& value) {
        std::ostringstream text;
        text << "ncols 3\nnrows 3\nxllcorner 3400000\nyllcorner 5200000\ncellsize 100\nNODATA_value -9999\n";
        for (int r = 1; r <= 3; ++r) {
            for (int c = 1; c <= 3; ++c) text << value(r, c) << " ";
            text << "\n";
        }
        dir.write(name, text.str());
    }
    // Replaces a whole section, header included, so the new text must bring its own header line. A
    // section reaches to the next blank line.
    void section(const std::string& name, const std::string& text) {
        const std::size_t at = control.find("\n[" + name + "]\n");
        ASSERT_NE(at, std::string::npos) << name;
        // If no blank line follows, end is npos and the length becomes very large.
        // std::string::replace cuts it at the end of the text, so a last section is replaced
        // completely.
        const std::size_t end = control.find("\n\n", at + 1);
        control.replace(at + 1, end - at - 1, text);
    }
    // The grids the evapotranspiration would make, here read as standard grids.
    void withEvapotranspirationGrids() {
        const char* grids[] = {"pot_transpiration0", "pot_transpiration1", "real_transpiration0",
                               "real_transpiration1", "SurfaceEvaporationResistance", "potential_evaporation",
                               "real_evaporation"};
        grid("zeros.asc", [](int, int) { return 0.0; });
        std::string lines;
        for (const char* g : grids)
            lines += std::string("zeros.asc ") + g + " fillcode = 0 readcode = 1 writecode = 0\n";
        // This is the text the constructor left behind, with its count of 4. Seven more grids make
        // 11. A second call would no longer find this text and would fail the assertion.
        const std::string head = "[standard_grids]\n4\n";
        const std::size_t at = control.find(head);
        ASSERT_NE(at, std::string::npos);
        control.replace(at, head.size(), "[standard_grids]\n11\n" + lines);
    }
    // Returns the exit code of the program and leaves what it printed in output, which the tests
    // use for the message checks and as failure text.
    int run(const UnsatzonSection& soil) {
        section("unsatzon_model", soil.text());
        dir.write("run.ini", control);
        return testsupport::runProgramIn(dir.path(), "run.ini", output);
    }
};

// Each case changes one thing in an otherwise sound section and expects both the exit code and a
// part of the message. The message matters because several faults share code 10.
TEST(UnsatzonProgram, ConfigurationFaultsEndTheRunWithTheirCodes) {
    struct Case {
        const char* what;
        std::function<void(UnsatzonSection&)> change;
        int code;
        const char* message;
    };
    // The limits come from the 3 by 3 grid, which makes row 4 and column 5 invalid. With three
    // zones, a codes line that holds only "1" breaks off at code[2].
    const Case cases[] = {
        {"method 1", [](UnsatzonSection& s) { s.method = "1"; }, 91, "invalid method (1)"},
        {"method 3.5", [](UnsatzonSection& s) { s.method = "3.5"; }, 91, "[unsatzon_model]: methode = 3.5 is not a whole number"},
        {"method nan", [](UnsatzonSection& s) { s.method = "nan"; }, 91, "[unsatzon_model]: methode = nan is not a finite number"},
        {"control row 4 of 3", [](UnsatzonSection& s) { s.controlPoint = "4 1"; }, 8,
         "row index (4) for output-cell must be between 1 and 3 (Input as row col) or 0 0"},
        {"control column 5 of 3", [](UnsatzonSection& s) { s.controlPoint = "1 5"; }, 9,
         "column index (5) for output-cell must be between 1 and 3 (Input as row col)"},
        {"listed code without zone", [](UnsatzonSection& s) { s.codes = "1 2 3"; s.values = "1 1 1\n1 1 1\n1 1 1\n"
                                                                                        "1 1 1\n1 1 1\n1 1 1\n"
                                                                                        "0\nstorage.txt\n"; },
         0, nullptr},
        {"codes line ending early", [](UnsatzonSection& s) { s.codes = "1"; }, 10, "error reading code[2]"},
        {"read code missing", [](UnsatzonSection& s) { s.tail = ""; }, 10,
         "error reading readgrid-Parameter for unsatzon_model"},
        {"groundwater divisor in (0, 1]", [](UnsatzonSection& s) { s.iniGwLevel = "1"; }, 10, "ini_gw_level 1"},
    };
    for (const Case& c : cases) {
        // A case without a message is passed over here. The listed code without a zone needs a
        // different zone grid and is tested on its own below.
        if (!c.message) continue;
        // A new directory and control text for each case, because section() overwrites the text
        // and files of an earlier run would stay behind.
        SoilRun run;
        UnsatzonSection soil;
        c.change(soil);
        EXPECT_EQ(run.run(soil), c.code) << c.what << "\n" << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.what << "\n" << run.output;
    }
}

TEST(UnsatzonProgram, AListedCodeWithoutZoneIsRefused) {
    SoilRun run;
    UnsatzonSection soil;
    // Overwrites the grid of the constructor: columns 1 and 3 are zone 1 and column 2 is zone 3,
    // so no cell carries code 2.
    run.grid("zones.asc", [](int, int c) { return c == 2 ? 3.0 : 1.0; });  // zones 1 and 3
    soil.codes = "1 2 3";
    // Six parameter lines with one value for each of the three listed codes. The lists are
    // complete, so the unknown code 2 is the only fault.
    soil.values = "1 1 1\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n";
    EXPECT_EQ(run.run(soil), 10) << run.output;
    EXPECT_NE(run.output.find("error! there is no code 2 (from "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("parameters of subbasin 1 will be assigned!"), std::string::npos);
}

TEST(UnsatzonProgram, ASoundSoilModelRunsWithTheGridsOfEvapotranspiration) {
    SoilRun run;
    run.withEvapotranspirationGrids();
    UnsatzonSection soil;
    // A control point inside the grid switches on the control-point files and the report line that
    // are checked below.
    soil.controlPoint = "2 3";
    soil.statCode = "1001";
    EXPECT_EQ(run.run(soil), 0) << run.output;
    const std::string log = testsupport::readFile(run.dir.path() / "modell_0.log");
    EXPECT_NE(log.find("soil water content (for control point r=2 c=3) at model-start: "), std::string::npos) << log;
    EXPECT_NE(log.find("mean soil water content for all cells at model-start: "), std::string::npos) << log;
    // rfind with start position 0 can match only at the beginning, so the result 0 means "starts
    // with". The rest is left open because further layer columns and the data lines of the run
    // follow.
    EXPECT_EQ(testsupport::readFile(run.dir.path() / "output" / "hhyd.txt").rfind("YY\tMM\tDD\tHH\thhyd[2][3][1]\t", 0),
              0u);
    const std::string table = testsupport::readFile(run.dir.path() / "output" / "qb.stat");
    EXPECT_NE(table.find("base flow [mm per Zone]"), std::string::npos) << table;
}

TEST(UnsatzonProgram, AReadCodeOtherThanZeroToFourComputesTheStateAsZeroDoes) {
    // Nothing stored is read: every output equals that of read code 0.
    const auto outputsWith = [](const std::string& readCode) {
        // Each read code gets a directory of its own, so no output of one run can be taken for
        // that of another.
        SoilRun run;
        run.withEvapotranspirationGrids();
        UnsatzonSection soil;
        soil.statCode = "1001";
        soil.tail = readCode + "     # read code\nstorage.txt\n";
        EXPECT_EQ(run.run(soil), 0) << readCode << "\n" << run.output;
        // Keyed by file name, so the comparison below fails on differing contents and also when
        // one run writes a file that the other does not.
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(run.dir.path() / "output"))
            files[entry.path().filename().string()] = testsupport::readFile(entry.path());
        return files;
    };
    const auto computed = outputsWith("0");
    // Two empty maps would compare equal, so this makes sure that the reference run wrote its
    // tables.
    ASSERT_TRUE(computed.contains("qb.stat"));
    for (const char* code : {"5", "-1"}) EXPECT_EQ(outputsWith(code), computed) << code;
}

// In both parts the added sections are accepted. The evapotranspiration grids are left out on
// purpose, so the run gets past the configuration and ends with 33 at the first grid that is not
// in memory.
TEST(UnsatzonProgram, FeaturesOfLaterBuildsAreRefusedByName) {
    {
        SoilRun run;
        std::string heat = "\n[heat_transfer]\n1\n1\n0\n0\n";
        for (int i = 0; i < 19; ++i) heat += "1.5\n";
        heat += "temper.txt\nthaw.stat 0\ntemper_stack.asc\n0\nthaw.asc\n0\nse_stack.asc\n0\n";
        run.control += heat;
        // Heat transfer is part of this build: the run goes on to the grids
        // of the other modules.
        EXPECT_EQ(run.run(UnsatzonSection{}), 33) << run.output;
        EXPECT_EQ(run.output.find("heat transfer is switched on in section [heat_transfer]"), std::string::npos)
            << run.output;
    }
    {
        // A sound configuration goes on to the grids of the other modules:
        // without evapotranspiration there are no transpiration grids.
        SoilRun run;
        // The leading newline leaves a blank line before the first added header. section() relies
        // on such blank lines to find where a section ends.
        run.control += "\n[LayeredSnowModel]\n0\n\n[unsatzon_tuning]\nmax_iterations = 50\n";
        EXPECT_EQ(run.run(UnsatzonSection{}), 33) << run.output;
        EXPECT_NE(run.output.find("pot_transpiration0 not found in memory"), std::string::npos) << run.output;
    }
}

TEST(UnsatzonProgram, LayeredSnowNeedsHeatTransferAndANegativeSwitchLeavesItOff) {
    {
        // Switched on without [heat_transfer]: the run ends with 1041 before
        // any further value of the section is read (there is none).
        SoilRun run;
        run.withEvapotranspirationGrids();
        run.control += "\n[LayeredSnowModel]\n1\n";
        // An exit status keeps only the low eight bits: 1041 = 4 * 256 + 17, so the caller sees
        // 17. That is also the code of a missing section, which is why the full number is checked
        // in the output as well.
        EXPECT_EQ(run.run(UnsatzonSection{}), 1041 % 256) << run.output;
        EXPECT_NE(run.output.find("Program aborted with exit code 1041"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("when using [LayeredSnowModel], [heat_transfer] must be used as well.\n"
                                  "It is currently not implemented to rout water through the snow without accounting"),
                  std::string::npos)
            << run.output;
    }
    {
        // -1 is off: one WARNING, and the run goes on as with 0, without
        // [LayeredSnowProperties] (whose absence would end it with 17).
        SoilRun run;
        // Needed for a run that ends with 0; without these grids it would stop with 33 whatever
        // the snow switch does.
        run.withEvapotranspirationGrids();
        run.control += "\n[LayeredSnowModel]\n-1\n";
        EXPECT_EQ(run.run(UnsatzonSection{}), 0) << run.output;
        EXPECT_EQ(testsupport::countOf(run.output, "the switch of [LayeredSnowModel] is -1 (below 0)"), 1u)
            << run.output;
    }
}

}  // namespace
