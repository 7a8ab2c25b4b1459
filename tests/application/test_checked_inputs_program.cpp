// Inputs a modeller gets slightly wrong, run through the whole program on the
// small fixture catchment: numbers that are not numbers as a whole, a time
// step that does not fit the station records, a station file that ends early,
// a rule of the data assimilation written on one line, an input grid of
// another geometry.  Each must end with its code and a message that says what
// is wrong and where, or run with one warning that says so.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config/config_test_support.h"

namespace {

namespace fs = std::filesystem;
using configtest::countOf;
using configtest::readFile;
using configtest::writeFile;

using Edits = std::vector<std::pair<std::string, std::string>>;
using Files = std::vector<std::pair<std::string, std::string>>;

const std::string daOff = "[data_assimilation]\n0     # off\n$time";
const std::string superpositionOff = "[RegionalSuperposition]\n0     # off\n$time";

// A data assimilation section with the given rules (their count first).
std::string assimilation(const std::string& rules) { return "[data_assimilation]\n1     # on\n$time\n" + rules; }

// A grid list of albedo grids with one record dated hour.
std::string albedoList(const std::string& hour) {
    return "albedo grids for the data assimilation\nncols x y z 4\nnrows x y z 3\ncellsize x y z 1000\n"
           "YYYY MM DD HH file\n2001 1 1 " +
           hour + " albedo_da.asc\n";
}

const std::string albedoGrid =
    "ncols 4\nnrows 3\nxllcorner 3400000\nyllcorner 5200000\ncellsize 1000\nNODATA_value -9999\n"
    "0.5 0.5 0.5 -9999\n0.5 0.5 0.5 0.5\n-9999 0.5 0.5 0.5\n";

// An entity of the regional superposition over the temperature grid.
std::string superposition(const std::string& count, const std::string& writeCode) {
    return "[RegionalSuperposition]\n1     # on\n$time\nNumberOfEntities = " + count +
           ";\ntsum { entityinputgrid = temperature; regions = 1; weights = 1;\n"
           "  outputgrid = tsum.asc; writecode = " +
           writeCode + "; outputtable = tsum.txt; statcode = 0; }";
}

class CheckedInputs : public configtest::ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        const fs::path fixtures = fs::path(RUDAZARE_SOURCE_DIR) / "tests" / "config" / "fixtures";
        for (const auto& entry : fs::directory_iterator(fixtures))
            if (entry.is_regular_file()) fs::copy_file(entry.path(), dir / entry.path().filename());
        fs::create_directories(dir / "output");
        original = readFile(dir / "minimal.ini");
        temperature = readFile(dir / "temperature.dat");
        precipitation = readFile(dir / "precipitation.dat");
    }

    // Runs the program on the fixture with each (from, to) edit applied to
    // its first occurrence and the files written into the input directory.
    int run(const Edits& edits, const Files& files = {}) {
        edited = original;
        for (const auto& [from, to] : edits) {
            const auto at = edited.find(from);
            EXPECT_NE(at, std::string::npos) << from;
            if (at != std::string::npos) edited.replace(at, from.size(), to);
        }
        writeFile(dir / "minimal.ini", edited);
        writeFile(dir / "temperature.dat", temperature);
        writeFile(dir / "precipitation.dat", precipitation);
        for (const auto& [name, text] : files) writeFile(dir / name, text);
        fs::remove(dir / "minimal.ini.intern");
        fs::remove(dir / "output" / "diag.xml");
        return testsupport::runProgramIn(dir, "minimal.ini -diagfile:output/diag.xml", output);
    }

    // Entries of level FATAL in the diagnostics file of the last run that
    // say what went wrong: not the top level's own nor the closing note on
    // where the rows of a failed run went.
    std::size_t fatalEntries() const {
        std::istringstream in(readFile(dir / "output" / "diag.xml"));
        std::size_t count = 0;
        for (std::string line; std::getline(in, line);)
            if (line.find("level=\"0\"") != std::string::npos && line.find(" caught") == std::string::npos &&
                line.find("Program aborted with exit code") == std::string::npos &&
                line.find("the results of earlier runs were kept") == std::string::npos)
                ++count;
        return count;
    }

    // Line (from 1) of the first line of text that holds marker.
    static long lineOf(const std::string& text, const std::string& marker) {
        std::istringstream in(text);
        std::string line;
        for (long n = 1; std::getline(in, line); ++n)
            if (line.find(marker) != std::string::npos) return n;
        ADD_FAILURE() << marker << " is not in the text";
        return -1;
    }

    std::string original;
    std::string temperature;
    std::string precipitation;
    std::string edited;
    std::string output;
};

TEST_F(CheckedInputs, BrokenInputsEndWithTheirCodeAndSayWhatIsWrong) {
    ASSERT_TRUE(fs::exists(RUDAZARE_BINARY)) << "the program " << RUDAZARE_BINARY << " is not built";
    // The temperature records end at hour 19 of a run to hour 24.
    std::string shortTemperature = temperature;
    for (int k = 0; k < 5; ++k) shortTemperature.erase(shortTemperature.rfind("2001 1 1"));
    // A file of the fixture with its first `from` replaced by `to`.
    const auto changed = [](std::string text, const std::string& from, const std::string& to) {
        return text.replace(text.find(from), from.size(), to);
    };
    // The temperature records of hours 3 and 4 (lines 8 and 9) in each other's place.
    const auto recordOf = [&](const std::string& hour) {
        const auto at = temperature.find("\n2001 1 1 " + hour + " ") + 1;
        return temperature.substr(at, temperature.find('\n', at) + 1 - at);
    };
    const std::string swappedTemperature =
        changed(temperature, recordOf("3") + recordOf("4"), recordOf("4") + recordOf("3"));
    // The record of hour 3 moved down after hour 5 (lines 8 to 10 hold hours 4, 5, 3).
    const std::string movedTemperature = changed(temperature, recordOf("3") + recordOf("4") + recordOf("5"),
                                                 recordOf("4") + recordOf("5") + recordOf("3"));
    struct Case {
        const char* what;
        Edits edits;
        Files files;
        int code;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"write code of a superposition entity 8e3",
         {{superpositionOff, superposition("1", "8e3")}},
         {},
         17,
         {"minimal.ini.intern, line ", "entity tsum: writecode = \"8e3\" is no whole number"}},
        {"number of superposition entities 1.5",
         {{superpositionOff, superposition("1.5", "0")}},
         {},
         133,
         {"NumberOfEntities = \"1.5\" is no whole number"}},
        {"region code of a superposition entity 1.5",
         {{superpositionOff, superposition("1", "0")}, {"regions = 1;", "regions = 1.5;"}},
         {},
         134,
         {"minimal.ini.intern, line ", "entity tsum: regions of inputgrid temperature = \"1.5\" is no whole number"}},
        {"superposition entities beyond their section",
         {{superpositionOff, superposition("2000000000", "0")}},
         {},
         17,
         {"gives NumberOfEntities 2000000000, but holds only"}},
        {"write code of an interpolator 8e3",
         {{"0                   write code: not written", "8e3                 write code"}},
         {},
         17,
         {"minimal.ini.intern, line ", "[temperature]: grid write code for result grid = 8e3 is not a whole number",
          "of the control file minimal.ini"}},
        {"maximum distance of an interpolator nan",
         {{"100000              maximum distance in m", "nan    maximum distance"}},
         {},
         17,
         {"[temperature]: maximum distance = nan is not a finite number"}},
        {"additional columns not a number",
         {{"$inpath//temperature.dat", "$inpath//temperature.dat AdditionalColumns=two"}},
         {},
         49,
         {"AdditionalColumns=two of station data file nr. 0 is no whole number"}},
        {"the first interpolator's station file ends early",
         {},
         {{"temperature.dat", shortTemperature}},
         52,
         {"the input of temperature ends with its record of station file",
          "temperature.dat, line 24, dated 1.1.2001 19:00 h",
          "while the input of precipitation goes on"}},
        {"hour of a data assimilation record 5.5",
         {{daOff, assimilation("1\ngrid { grid-ID = albedo; listfilename = da_albedo.txt; }")}},
         {{"da_albedo.txt", albedoList("5.5")}, {"albedo_da.asc", albedoGrid}},
         1299 % 256,
         {"list da_albedo.txt, line 6: the hour \"5.5\" is no whole number"}},
        {"default liquid percentage 150",
         {{daOff, assimilation("1\ngrid { grid-ID = albedo; listfilename = da_albedo.txt;\n"
                               "options { split-into-liquid-and-solid = true;\n"
                               "weighing-by-glacierized-fraction = false;\n"
                               "default-liquid-percentage = 150; } }")}},
         {{"da_albedo.txt", albedoList("5")}, {"albedo_da.asc", albedoGrid}},
         1299 % 256,
         {"default-liquid-percentage = 150 is out of range; allowed: [0, 100]"}},
        // station data, interpolation and data assimilation
        {"a station elevation line one station short",
         {},
         {{"temperature.dat", changed(temperature, "YY MM DD HH 800 600", "YY MM DD HH 800")}},
         49,
         {"temperature.dat, line 3: holds 2 numbers, but line 2 holds 1 elevations"}},
        {"a station elevation of 1e308",
         {},
         {{"temperature.dat", changed(temperature, "YY MM DD HH 800 600", "YY MM DD HH 1e308 600")}},
         49,
         {"temperature.dat, line 2, station 1: elevation = 1e+308 is out of range; allowed: [-1000, 9000]"}},
        {"negative precipitation at a station",
         {},
         {{"precipitation.dat", changed(precipitation, "2001 1 1 3 0.0 0.0", "2001 1 1 3 -0.5 0.0")}},
         49,
         {"precipitation.dat, line 8, station 1: precipitation = -0.5 is out of range; allowed: [0, inf) (a missing "
          "value is marked by a value outside [-998, 998])"}},
        {"two records of the temperature swapped",
         {},
         {{"temperature.dat", swappedTemperature}},
         52,
         {"temperature.dat, line 8: the records are out of order: the record dated 1.1.2001 4:00 h comes before the "
          "record of line 9 dated 1.1.2001 3:00 h"}},
        {"a record of the temperature moved two records down",
         {},
         {{"temperature.dat", movedTemperature}},
         52,
         {"temperature.dat, line 8: the records are out of order: the record dated 1.1.2001 4:00 h comes before the "
          "record of line 10 dated 1.1.2001 3:00 h"}},
        {"a directory as a station file",
         {{"$inpath//temperature.dat", "$inpath//output"}},
         {},
         49,
         {"error opening ./output (Is a directory: "}},
        {"interpolation method 13",
         {{"12                  method: nearest", "13                  method: nearest"}},
         {},
         53,
         {"minimal.ini.intern, line ", "[temperature]: method = 13 is out of range; allowed: one of 1, 2, 3, 4, 5, 6, "
          "7, 8, 9, 10, 11, 12", "of the control file minimal.ini)"}},
        {"interpolation method 0",
         {{"1                   method: inverse distance", "0                   method: inverse distance"}},
         {},
         53,
         {"[precipitation]: method = 0 is out of range"}},
        {"hour of a data assimilation record 99",
         {{daOff, assimilation("1\ngrid { grid-ID = albedo; listfilename = da_albedo.txt; }")}},
         {{"da_albedo.txt", albedoList("99")}, {"albedo_da.asc", albedoGrid}},
         1299 % 256,
         {"da_albedo.txt, line 6, data assimilation list: hour = 99 is out of range; allowed: whole number in [0, 24]"}},
        {"albedo of -5 from the data assimilation",
         {{daOff, assimilation("1\ngrid { grid-ID = albedo; listfilename = da_albedo.txt; }")}},
         {{"da_albedo.txt", albedoList("5")}, {"albedo_da.asc", changed(albedoGrid, "0.5 0.5 0.5 -9999", "-5 0.5 0.5 -9999")}},
         1299 % 256,
         {"albedo_da.asc, data assimilation of albedo cell row 1 column 1: albedo = -5 is out of range; allowed: [0, 1]"}},
        // (last: the elevation model is not written back for the rows after it)
        {"an elevation of 1e308 in the elevation model",
         {},
         {{"elevation.asc", changed(readFile(dir / "elevation.asc"), "812.5 790.0", "812.5 1e308")}},
         17,
         {"elevation.asc, [elevation_model] cell row 1 column 2: elevation = 1e+308 is out of range; allowed: "
          "[-1000, 9000]"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.edits, c.files), c.code) << c.what << "\n" << output;
        for (const std::string& w : c.words)
            EXPECT_NE(output.find(w), std::string::npos) << c.what << ": " << w << "\n" << output;
        EXPECT_EQ(output.find("bad_alloc"), std::string::npos) << c.what;
        EXPECT_EQ(fatalEntries(), 1u) << c.what << "\n" << output;
    }
}

// Rules written on one line each are complete after their line: before, the
// first one swallowed the rest of the file looking for its closing level.
TEST_F(CheckedInputs, DataAssimilationRulesOnOneLineAreRead) {
    ASSERT_TRUE(fs::exists(RUDAZARE_BINARY)) << "the program " << RUDAZARE_BINARY << " is not built";
    const Files files = {{"da_albedo.txt", albedoList("5")}, {"albedo_da.asc", albedoGrid}};
    EXPECT_EQ(run({{daOff, assimilation("2\ngrid { grid-ID = albedo; listfilename = da_albedo.txt; }\n"
                                        "grid { grid-ID = albedo; listfilename = da_albedo.txt; }")}},
                  files),
              0)
        << output;
    EXPECT_EQ(fatalEntries(), 0u) << output;
}

// A 50-minute step over hourly records: one FATAL entry at set-up naming the
// file, the step and the spacing, instead of a warning about a gap at every step.
TEST_F(CheckedInputs, TimeStepThatDiffersFromTheRecordSpacingEndsTheSetUp) {
    ASSERT_TRUE(fs::exists(RUDAZARE_BINARY)) << "the program " << RUDAZARE_BINARY << " is not built";
    EXPECT_EQ(run({{"$set $time = 60", "$set $time = 50"}}), 52) << output;
    EXPECT_EQ(fatalEntries(), 1u) << output;
    EXPECT_EQ(output.find("gap"), std::string::npos) << output;
    EXPECT_NE(output.find("station file ./temperature.dat of temperature: the time step of the run is 50 minutes, "
                          "but the records of the file are 60 minutes apart"),
              std::string::npos)
        << output;
    // 50 minutes do not divide the day: one warning, at the time step's line.
    EXPECT_EQ(countOf(output, "does not divide the day"), 1u) << output;

    // A real gap in hourly records under an hourly step stays a warning, one
    // for each of the two files that miss hour 5.
    const auto withoutHour5 = [](std::string text) {
        const auto from = text.find("2001 1 1 5 ");
        return text.erase(from, text.find("2001 1 1 6 ") - from);
    };
    temperature = withoutHour5(temperature);
    EXPECT_EQ(run({}, {{"precipitation.dat", withoutHour5(readFile(dir / "precipitation.dat"))}}), 0) << output;
    EXPECT_EQ(countOf(output, "gap in the data"), 2u) << output;
    EXPECT_EQ(output.find("does not divide the day"), std::string::npos) << output;
}

// An input grid of another extent or cell size is resampled by its
// coordinates with one warning naming both headers and the domain cells it
// does not cover.
TEST_F(CheckedInputs, InputGridOfAnotherGeometryIsNamedOnce) {
    ASSERT_TRUE(fs::exists(RUDAZARE_BINARY)) << "the program " << RUDAZARE_BINARY << " is not built";
    // Columns 2 and 3 of the model only: the model's columns 1 and 4 hold
    // 2 + 2 domain cells (of 10) outside it.
    const std::string narrow = "ncols 2\nnrows 3\nxllcorner 3401000\nyllcorner 5200000\ncellsize 1000\n"
                               "NODATA_value -9999\n0.2 0.3\n0.2 0.3\n0.2 0.3\n";
    EXPECT_EQ(run({{"albedo.asc   albedo      fillcode = 0 readcode = 0",
                    "albedo.asc   albedo      fillcode = 0 readcode = 1"}},
                  {{"albedo.asc", narrow}}),
              0)
        << output;
    EXPECT_EQ(countOf(output, "differs from the model grid"), 1u) << output;
    EXPECT_NE(output.find("the grid ./albedo.asc (ncols 2, nrows 3, xllcorner 3401000, yllcorner 5200000, cellsize "
                          "1000) differs from the model grid (ncols 4, nrows 3, xllcorner 3400000, yllcorner 5200000, "
                          "cellsize 1000)"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("of the 10 domain cells 0 get no value from it and 4 lie outside it"), std::string::npos)
        << output;

    // A land-use grid of 250 m cells over the model's extent: resampled onto
    // the 1000 m model grid with one warning, its codes found in the table.
    std::string fine = "ncols 16\nnrows 12\nxllcorner 3400000\nyllcorner 5200000\ncellsize 250\nNODATA_value -9999\n";
    for (int r = 0; r < 12; ++r) fine += "1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1\n";
    EXPECT_EQ(run({}, {{"landuse.asc", fine}}), 0) << output;
    EXPECT_EQ(countOf(output, "differs from the model grid"), 1u) << output;
    EXPECT_NE(output.find("the grid ./landuse.asc (ncols 16, nrows 12, xllcorner 3400000, yllcorner 5200000, cellsize "
                          "250) differs from the model grid (ncols 4, nrows 3, xllcorner 3400000, yllcorner 5200000, "
                          "cellsize 1000)"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("of the 10 domain cells 0 get no value from it and 0 lie outside it"), std::string::npos)
        << output;
    EXPECT_EQ(fatalEntries(), 0u) << output;
}

// A refused control-file value names the line of the user's own file beside
// that of the working copy, which lacks the comment and "$set" lines.
TEST_F(CheckedInputs, ControlFileErrorNamesTheUsersLine) {
    ASSERT_TRUE(fs::exists(RUDAZARE_BINARY)) << "the program " << RUDAZARE_BINARY << " is not built";
    EXPECT_EQ(run({{"timestep = $time", "timestep = $time\ntimestep = 1440"}}), 17) << output;
    const long user = lineOf(edited, "timestep = 1440");
    const long copy = lineOf(readFile(dir / "minimal.ini.intern"), "timestep = 1440");
    ASSERT_NE(user, copy);  // the fixture's comment lines move it
    EXPECT_NE(output.find("(line " + std::to_string(copy) + " of minimal.ini.intern is line " + std::to_string(user) +
                          " of the control file minimal.ini)"),
              std::string::npos)
        << output;
}

}  // namespace
