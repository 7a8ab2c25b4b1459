// Special output through the whole program on the minimal fixture catchment:
// the header lines and a row per step with the values of registered grids at
// two points, nodata for a grid that is not registered, and the section's
// errors as the program's exit codes.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::TemporaryDirectory;

namespace {

const std::string switchedOff = "[special_output]\n0     # off\n$time\n";

struct ProgramRun {
    TemporaryDirectory dir;
    std::string output;

    // Runs the program on the fixture with its special-output section
    // replaced; returns the exit status.
    int run(const std::string& section) {
        const fs::path fixtures = fs::path(RUDAZARE_SOURCE_DIR) / "tests" / "config" / "fixtures";
        fs::create_directories(dir.path() / "output");
        // The control file's grids and station data lie beside it.
        for (const fs::directory_entry& entry : fs::directory_iterator(fixtures))
            if (entry.is_regular_file())
                fs::copy_file(entry.path(), dir.path() / entry.path().filename(), fs::copy_options::overwrite_existing);
        std::string control = readFile(fixtures / "minimal.ini");
        const std::size_t at = control.find(switchedOff);
        if (at == std::string::npos) return -2;
        control.replace(at, switchedOff.size(), section);
        dir.write("run.ini", control);
        return testsupport::runProgramIn(dir.path(), "run.ini", output);
    }
};

std::string section(const std::string& entities) {
    return "[special_output]\n1     # on\n$time\nnumfiles = 1;\n{\n  filename = points.txt;\n  header = catchment;\n" +
           entities + "}\n";
}

}  // namespace

TEST(SpecialOutputProgram, TwoPointsOfRegisteredGridsAndOneUnregistered) {
    ASSERT_TRUE(fs::exists(RUDAZARE_BINARY)) << "the program " << RUDAZARE_BINARY << " is not built";
    ProgramRun p;
    // Grid corner (3400000, 5200000), 4 x 3 cells of 1000 m.
    ASSERT_EQ(p.run(section("  entity { ID = [elevation_model]; Symbol = E; Xcoords = 3400500, 3402500; "
                            "Ycoords = 5202500, 5200500; }\n"
                            "  entity { ID = landuse1; Symbol = L; Xcoords = 3401500; Ycoords = 5201500; }\n"
                            "  entity { ID = no_such_grid; Symbol = N; Xcoords = 3403500; Ycoords = 5201500; }\n")),
              0)
        << p.output;
    const std::string text = readFile(p.dir.path() / "output" / "points.txt");
    const std::string header =
        "YY\tMM\tDD\tHH\tE/1/1\tE/3/3\tL/2/2\tN/4/2\n"
        "catchment\n"
        "YY\tMM\tDD\tHH\tE/3.4005e+06/5.2025e+06\tE/3.4025e+06/5.2005e+06\tL/3.4015e+06/5.2015e+06\t"
        "N/3.4035e+06/5.2015e+06\n";
    ASSERT_EQ(text.substr(0, header.size()), header);
    // Each row: four date columns, then elevation 812.5 and 575, land use at
    // its table position 1, nodata for the unregistered grid.
    std::istringstream rows(text.substr(header.size()));
    int count = 0;
    for (std::string line; std::getline(rows, line); ++count) {
        std::size_t tab = 0;
        for (int k = 0; k < 4 && tab != std::string::npos; ++k) tab = line.find('\t', tab + (k ? 1 : 0));
        ASSERT_NE(tab, std::string::npos) << line;
        EXPECT_EQ(line.substr(tab), "\t812.5\t575\t1\t-9999") << line;
    }
    EXPECT_GE(count, 1);
    EXPECT_NE(p.output.find("write ./output/points.txt"), std::string::npos) << p.output;
}

TEST(SpecialOutputProgram, SectionErrorsEndTheRunWithTheirCodes) {
    ASSERT_TRUE(fs::exists(RUDAZARE_BINARY)) << "the program " << RUDAZARE_BINARY << " is not built";
    struct Case {
        const char* entity;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"ID = landuse1; Symbol = L; Xcoords = 3400500, 3401500; Ycoords = 5200500;", 1006,
         "Error in section [special_output]: count of X coordinates dos not match the number of Y coordinates for "
         "entity landuse1"},
        {"ID = landuse1; Symbol = L; Xcoords = 3400500; Ycoords = 5200500; Level = 1, 2;", 1007,
         "Error in section [special_output]: number of levels dos not match the number of X and Y coordinates for "
         "entity landuse1. EIther each point has a level or none has."},
        {"ID = landuse1; Symbol = L; Xcoords = 3400000; Ycoords = 5200500;", 1008,
         "Error in section [special_output]: x-coordinate 3.4e+06, defined as point 0 for entity landuse1, is "
         "located outside the actual grid."},
    };
    for (const Case& c : cases) {
        ProgramRun p;
        EXPECT_EQ(p.run(section(std::string("  entity { ") + c.entity + " }\n")), c.code % 256) << p.output;
        EXPECT_NE(p.output.find(c.message), std::string::npos) << c.code << "\n" << p.output;
        EXPECT_NE(p.output.find("Exception " + std::to_string(c.code) + " caught at top level!"), std::string::npos)
            << p.output;
    }
}
