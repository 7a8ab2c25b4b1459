// Control files that are wrong in ways a modeller easily makes: dates that do
// not exist, periods that run backwards, time steps that cannot step the run,
// counts far beyond what their sections hold, misspelt keys and section
// headers, keys given twice.  The program must refuse or warn with the file
// and the line, never run something nobody asked for.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config/defaultini.h"
#include "config/general_sections.h"
#include "config_test_support.h"
#include "framework/grid_registry.h"
#include "framework/modelobject.h"

namespace {

namespace fs = std::filesystem;
using configtest::countOf;
using configtest::readFile;
using configtest::writeFile;

// The fixture control file of one small catchment, run as a whole program.
class ControlFileChecks : public configtest::ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        const fs::path fixtures = fs::path(RUDAZARE_SOURCE_DIR) / "tests" / "config" / "fixtures";
        for (const auto& entry : fs::directory_iterator(fixtures))
            if (entry.is_regular_file()) fs::copy_file(entry.path(), dir / entry.path().filename());
        fs::create_directories(dir / "output");
        original = readFile(dir / "minimal.ini");
    }

    // Runs the program on the fixture with each (from, to) edit applied to
    // its first occurrence; the console text goes into output.
    int run(const std::vector<std::pair<std::string, std::string>>& edits) {
        std::string text = original;
        for (const auto& [from, to] : edits) {
            const auto at = text.find(from);
            EXPECT_NE(at, std::string::npos) << from;
            if (at != std::string::npos) text.replace(at, from.size(), to);
        }
        writeFile(dir / "minimal.ini", text);
        fs::remove(dir / "minimal.ini.intern");
        // A count that slipped through would ask for gigabytes: the address
        // space is bounded so that it fails fast instead of filling the machine.
        return testsupport::runProgramIn(dir, "minimal.ini", output, testsupport::boundedAddressSpace(3000000));
    }

    // The line number (from 1) of the first line of the working copy the
    // program read that holds marker, counted here from the file itself.
    long internLine(const std::string& marker) const {
        std::istringstream in(readFile(dir / "minimal.ini.intern"));
        std::string line;
        for (long n = 1; std::getline(in, line); ++n)
            if (line.find(marker) != std::string::npos) return n;
        ADD_FAILURE() << marker << " is not in the working copy";
        return -1;
    }

    std::string original;
    std::string output;
};

TEST_F(ControlFileChecks, UnchangedFixtureRuns) {
    ASSERT_TRUE(fs::exists(RUDAZARE_BINARY)) << "the program " << RUDAZARE_BINARY << " is not built";
    EXPECT_EQ(run({}), 0) << output;
    EXPECT_EQ(output.find("unknown key"), std::string::npos) << output;
    EXPECT_EQ(output.find("given twice"), std::string::npos) << output;
}

// Each broken control file ends with 17 and names the working copy, the line
// that is wrong and its value.
TEST_F(ControlFileChecks, BrokenValuesEndWith17NamingFileAndLine) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> edits;
        std::string marker;   // text of the line the message must name
        std::string message;  // further text of the message
        std::string also = "";  // and a further text, when given
    };
    const std::string scenarios = "1   scenarios on\n2   scenario method: factors\n2000000000   scenario points";
    const Case cases[] = {
        {"end before start", {{"endyear = 2001", "endyear = 2000"}}, "endminute", "lies before its start"},
        {"start month 13", {{"startmonth = 1", "startmonth = 13"}}, "startmonth = 13",
         "startmonth 13 lies outside 1 to 12"},
        {"end month 0", {{"endmonth = 1", "endmonth = 0"}}, "endmonth = 0", "endmonth 0 lies outside 1 to 12"},
        {"start day 32 of January", {{"startday = 1", "startday = 32"}}, "startday = 32",
         "startday 32 lies outside 1 to 31"},
        {"29 February of a common year",
         {{"startday = 1", "startday = 29"}, {"startmonth = 1", "startmonth = 2"}},
         "startday = 29",
         "startday 29 lies outside 1 to 28 of month 2 of 2001"},
        {"time step 0", {{"$set $time = 60", "$set $time = 0"}}, "timestep = 0", "timestep = 0"},
        {"time step below 0", {{"$set $time = 60", "$set $time = -60"}}, "timestep = -60", "timestep = -60"},
        // A value of a key line is read whole and named as written, and a
        // value given through a symbol names the "$set" line too.
        {"time step 60abc", {{"$set $time = 60", "$set $time = 60abc"}}, "timestep = 60abc",
         "[output_interval]: timestep = 60abc is not a number\n(line ",
         "of the control file minimal.ini; $time is set on line 7)"},
        {"time step 6e1", {{"$set $time = 60", "$set $time = 6e1"}}, "timestep = 6e1",
         "[output_interval]: timestep = 6e1 is not a whole number\n(line ", "; $time is set on line 7)"},
        {"time step 60.9", {{"$set $time = 60", "$set $time = 60.9"}}, "timestep = 60.9",
         "[output_interval]: timestep = 60.9 is not a whole number"},
        {"time step out of range", {{"$set $time = 60", "$set $time = 3000000000"}}, "timestep = 3000000000",
         "[output_interval]: timestep = 3000000000 is out of range; allowed: whole number in", "$time is set on line 7"},
        {"ASCII grids switch 0x1", {{"WriteAsciiGrids = 1", "WriteAsciiGrids = 0x1"}}, "WriteAsciiGrids = 0x1",
         "[output_interval]: WriteAsciiGrids = 0x1 is not a number"},
        {"end day 1.9", {{"endday = 1", "endday = 1.9"}}, "endday = 1.9",
         "[model_time]: endday = 1.9 is not a whole number\n(line "},
        {"end day 0x2", {{"endday = 1", "endday = 0x2"}}, "endday = 0x2", "[model_time]: endday = 0x2 is not a number"},
        {"end day nan", {{"endday = 1", "endday = nan"}}, "endday = nan",
         "[model_time]: endday = nan is not a finite number"},
        // The run goes from hour 1 to hour 24 of one day: 23 hours.
        {"time step longer than the run", {{"$set $time = 60", "$set $time = 1440"}}, "timestep = 1440",
         "timestep = 1440 is longer than the run of 1380 minutes"},
        {"output list count of 2e9",
         {{"3   # number of subbasins with their own output columns", "2000000000 subbasin codes"}}, "2000000000",
         "[output_list] gives a count of subbasin codes of 2000000000"},
        {"output list count one beyond its codes",
         {{"3   # number of subbasins with their own output columns", "4 subbasin codes"}}, "4 subbasin codes",
         "[output_list] gives a count of subbasin codes of 4, but holds only 3"},
        {"variable grid count of 2e9", {{"0   # number of variable grids", "2000000000 variable grids"}},
         "2000000000", "[variable_grids] gives a count of variable grids of 2000000000"},
        {"scenario table of 2e9 points", {{"0                   no scenarios", scenarios}}, "2000000000",
         "[temperature] gives a scenario table of 2000000000"},
        {"more meteorological variables than names", {{"[meteo_data_count]\n2", "[meteo_data_count]\n3 variables"}},
         "3 variables", "gives 3 meteorological variables, but [meteo_names] holds only 2"},
        // A value that cannot be read keeps its specified text and gains the place.
        {"latitude not a number", {{"47.5    # geographic latitude", "north   # geographic latitude"}}, "north",
         "[coordinates]: latitude = north is not a number; allowed: [-90, 90]"},
    };
    ASSERT_TRUE(fs::exists(RUDAZARE_BINARY)) << "the program " << RUDAZARE_BINARY << " is not built";
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.edits), 17) << c.what << "\n" << output;
        const long line = internLine(c.marker);
        EXPECT_NE(output.find("minimal.ini.intern, line " + std::to_string(line)), std::string::npos)
            << c.what << ": line " << line << "\n" << output;
        EXPECT_NE(output.find(c.message), std::string::npos) << c.what << "\n" << output;
        EXPECT_NE(output.find(c.also), std::string::npos) << c.what << "\n" << output;
        EXPECT_EQ(output.find("bad_alloc"), std::string::npos) << c.what;
    }
}

TEST_F(ControlFileChecks, UnknownKeysAreReportedWithTheClosestKnownKey) {
    ASSERT_TRUE(fs::exists(RUDAZARE_BINARY)) << "the program " << RUDAZARE_BINARY << " is not built";
    // One letter short: the run goes on with the default and says so once.
    EXPECT_EQ(run({{"WriteAsciiGrids = 1", "WriteAsciGrids = 1\ncolour = blue"}}), 0) << output;
    const std::string misspelt = "unknown key WriteAsciGrids in line " + std::to_string(internLine("WriteAsciGrids")) +
                                 " of control file minimal.ini.intern";
    EXPECT_EQ(countOf(output, misspelt), 1u) << output;
    EXPECT_NE(output.find(misspelt + ", section [output_interval]: the line is not used; did you mean WriteAsciiGrids?"),
              std::string::npos)
        << output;
    // Nothing known lies within two edits of "colour": no proposal.
    const std::string unknown =
        "unknown key colour in line " + std::to_string(internLine("colour")) + " of control file minimal.ini.intern";
    EXPECT_NE(output.find(unknown + ", section [output_interval]: the line is not used\n"), std::string::npos)
        << output;

    // In [model_time] the misspelt key leaves the date incomplete: the
    // specified error follows the warning that shows why.
    EXPECT_EQ(run({{"startmonth = 1", "startmonht = 1"}}), 1301 % 256) << output;
    EXPECT_NE(output.find("unknown key startmonht in line " + std::to_string(internLine("startmonht")) +
                          " of control file minimal.ini.intern, section [model_time]: the line is not used; did you "
                          "mean startmonth?"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("one or more values of start and end time couldn't be read"), std::string::npos) << output;
}

TEST_F(ControlFileChecks, MissingSectionNamesTheClosestHeader) {
    ASSERT_TRUE(fs::exists(RUDAZARE_BINARY)) << "the program " << RUDAZARE_BINARY << " is not built";
    EXPECT_EQ(run({{"[model_time]", "[model_tme]"}}), 17) << output;
    EXPECT_NE(output.find("error in control file, [model_time]; (EOF)not found! (control file minimal.ini.intern"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("section [model_time] is not in control file minimal.ini.intern; the closest section "
                          "header in it is [model_tme] in line " +
                          std::to_string(internLine("[model_tme]"))),
              std::string::npos)
        << output;
}

TEST_F(ControlFileChecks, KeyGivenTwiceWarnsWithBothLinesAndTheLaterStands) {
    ASSERT_TRUE(fs::exists(RUDAZARE_BINARY)) << "the program " << RUDAZARE_BINARY << " is not built";
    // The later time step of a day is longer than the 23-hour run: its
    // refusal shows that the later line is the one used.
    EXPECT_EQ(run({{"timestep = $time", "timestep = $time\ntimestep = 1440"}}), 17) << output;
    const long first = internLine("timestep = 60");
    const long second = internLine("timestep = 1440");
    EXPECT_NE(output.find("key timestep is given twice in section [output_interval] of control file "
                          "minimal.ini.intern, in line " +
                          std::to_string(first) + " and in line " + std::to_string(second) + "; the value of line " +
                          std::to_string(second) + " is used"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("minimal.ini.intern, line " + std::to_string(second) +
                          ": [output_interval] timestep = 1440 is longer than the run"),
              std::string::npos)
        << output;

    // In [model_time] as well; the same key on one line does not count twice.
    EXPECT_EQ(run({{"endday = 1", "endday = 1\nendday = 1"}}), 0) << output;
    const long endday = internLine("endday = 1");
    EXPECT_EQ(countOf(output, "key endday is given twice in section [model_time] of control file minimal.ini.intern, "
                              "in line " +
                                  std::to_string(endday) + " and in line " + std::to_string(endday + 1)),
              1u)
        << output;
}

// The control file that cannot be opened: the specified text, then why and
// where.
TEST_F(ControlFileChecks, UnopenableControlFileTellsWhy) {
    GridRegistry registry;
    int error = -1;
    defaultini ini(error, log.get(), path("absent.ini"), nullptr, 200, 2, &registry);
    ASSERT_EQ(error, 0);
    GeneralSettings settings;
    int code = 0;
    try {
        ini.readGeneralSections(path("absent.ini"), settings);
    } catch (int thrown) {
        code = thrown;
    }
    EXPECT_EQ(code, 28);
    EXPECT_NE(takeConsole().find("Error opening " + path("absent.ini") + " (No such file or directory: " +
                                 path("absent.ini") + ")"),
              std::string::npos);
}

// The line of a position, as the fatal reports name it.
TEST(ControlFileLines, LineOfPositionAndLinesLeftInSection) {
    std::istringstream in("[a]\n3\n\n  x\n[b]\n7");
    EXPECT_EQ(modelobject::lineOfPosition(in), 1);  // nothing read yet
    std::string word;
    std::getline(in, word);  // "[a]" and its line end
    EXPECT_EQ(modelobject::lineOfPosition(in), 1);
    EXPECT_EQ(modelobject::linesLeftInSection(in), 2);  // "3" and "  x"; the blank line and [b] end it
    EXPECT_EQ(in.tellg(), std::streampos(4)) << "the position is kept";
    int value = 0;
    in >> value;  // stops right after the 3 on line 2
    EXPECT_EQ(value, 3);
    EXPECT_EQ(modelobject::lineOfPosition(in), 2);
    while (in >> word) {
    }
    EXPECT_TRUE(in.eof());
    EXPECT_EQ(modelobject::lineOfPosition(in), 6);  // at the end: its last line
    EXPECT_TRUE(in.eof()) << "the state is kept";
}

}  // namespace
