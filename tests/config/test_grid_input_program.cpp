// Broken grid inputs through the example catchment, run by the program: a
// missing grid names the system's reason and the full path; a zone grid whose
// header asks for 80 GB is refused within 200 MB of address space; an
// elevation model whose header declares a row less than its data hold, or
// that holds a "nan", is refused naming the file (and the cell); the run
// ends with the reader's code every time.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "../../examples/example_catchment_data.h"
#include "config_test_support.h"

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

class GridInputProgramTest : public configtest::ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        input = dir / "input";
        example_catchment::writeInputFiles(input);
        fs::create_directories(dir / "output");
        std::string text = readFile(fs::path(RUDAZARE_SOURCE_DIR) / "examples" / "example_catchment.ini");
        const auto replace = [&](const std::string& what, const std::string& with) {
            const auto at = text.find(what);
            ASSERT_NE(at, std::string::npos) << what;
            text.replace(at, what.size(), with);
        };
        replace("$set $inpath = ./input/", "$set $inpath = " + input.string() + "/");
        replace("$set $outpath = ./output/", "$set $outpath = " + (dir / "output").string() + "/");
        writeFile(dir / "run.ini", text);
    }
    // The program's exit code with at most 200 MB of address space.
    int run(std::string& output) {
        return testsupport::runProgramIn(dir, "run.ini", output, testsupport::boundedAddressSpace(204800));
    }
    fs::path input;
};

}  // namespace

TEST_F(GridInputProgramTest, BrokenGridInputsEndWithTheReadersCodeNamingTheFile) {
    // (The good example runs within the same address space, in about 100 MB.)
    std::string output;

    const std::string elevation = (input / "elevation.asc").string();
    const std::string zones = (input / "zones.asc").string();
    const std::string elevationText = readFile(elevation);
    const std::string zonesText = readFile(zones);
    struct Case {
        const char* label;
        std::function<void()> breakInput;
        int code;
        std::string text;
    } cases[] = {
        {"missing elevation model", [&] { fs::remove(elevation); }, 21,
         elevation + " - no retry. (No such file or directory: " + elevation + ")"},
        {"missing zone grid", [&] { fs::remove(zones); }, 21,
         "error opening " + zones + " (No such file or directory: " + zones + ")"},
        {"zone grid header of 100000 x 100000 cells",
         [&] {
             writeFile(zones, "ncols 100000\nnrows 100000\nxllcorner 3400000\nyllcorner 5200000\ncellsize 500\n"
                              "NODATA_value -9999\n1 1 1 1 1 1 1 1 1 1\n");
         },
         22, "error reading " + zones + " (its header declares 100000 columns and 100000 rows, more cells than the "},
        // The declared cells are read; the row beyond them is named and passed over.
        {"elevation header a row short",
         [&] {
             std::string t = elevationText;
             t.replace(t.find("nrows 40"), 8, "nrows 39");
             writeFile(elevation, t);
         },
         0, "ascii grid " + elevation + " holds more values than its header declares (39 rows of 30 columns)"},
        {"elevation of nan in row 1, column 2",
         [&] {
             std::string t = elevationText;
             const auto first = t.find("1945.7 ");
             t.replace(t.find(' ', first) + 1, 6, "nan   ");
             writeFile(elevation, t);
         },
         22,
         "error reading ascii grid " + elevation +
             " in ASCII-Format in row 1, col 2 (the value nan is not a finite number)"},
        // the zone grid's header and grids that are directories: the reason is named
        {"zone grid cell size with a comma",
         [&] {
             writeFile(zones, "ncols 4\nnrows 3\nxllcorner 3400000\nyllcorner 5200000\ncellsize 0,5\n"
                              "NODATA_value -9999\n1 1 1 1\n1 1 1 1\n1 1 1 1\n");
         },
         22,
         "error reading " + zones +
             ": line 5 of its header holds cellsize 0,5, whose value is no finite number (expected: cellsize and a "
             "number)"},
        {"zone grid of no columns",
         [&] {
             writeFile(zones, "ncols 0\nnrows 3\nxllcorner 3400000\nyllcorner 5200000\ncellsize 500\n"
                              "NODATA_value -9999\n");
         },
         22, "error reading " + zones + ": its header declares 0 columns, 3 rows and a cell size of 500; a grid has 1 to "},
        {"elevation model a directory",
         [&] {
             fs::remove(elevation);
             fs::create_directory(elevation);
         },
         22, "could not read grid " + elevation + ": it is a directory, not a grid file"},
        {"zone grid a directory",
         [&] {
             fs::remove(zones);
             fs::create_directory(zones);
         },
         22, "error reading " + zones + ": it is a directory, not a grid file"},
    };
    for (const Case& k : cases) {
        for (const std::string& grid : {elevation, zones})
            if (fs::is_directory(grid)) fs::remove(grid);
        writeFile(elevation, elevationText);
        writeFile(zones, zonesText);
        k.breakInput();
        EXPECT_EQ(run(output), k.code) << k.label << "\n" << output;
        EXPECT_NE(output.find(k.text), std::string::npos) << k.label << "\n" << output;
    }
}
