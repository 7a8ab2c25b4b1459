/*
 * Drives the configuration of a model run from control-file text to finished settings. A test
 * assembles the text from sections, writes it to a scratch directory, builds a defaultini on it
 * and calls runInitStep as often as needed; the general sections are read in step 1 and the model
 * time in step 3. Results are read from the getters, and failures are recognised by the thrown
 * int, the console message and a step counter that has not moved. The last test runs a complete
 * small control file through the whole sequence, then collects statistics and releases the module,
 * checking files, tables and the shared grid registry along the way.
 */
#include "config/defaultini.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <utility>
#include <string>
#include <vector>

#include "config_test_support.h"

namespace {

using configtest::readFile;
using configtest::writeFile;
namespace fs = std::filesystem;

// The general sections of a small run; each test replaces what it is about.
struct ControlText {
    // By position these are the output interval, two switches and the minutes that become
    // minToIntEnd. Key lines such as timestep may follow them directly.
    std::string outputInterval = "[output_interval]\n24\n1\n0\n0\n\n";
    std::string outputList = "[output_list]\n2\n1\n2\n\n";
    std::string coordinates = "[coordinates]\n47.5\n8.5\n15\n0\n\n";
    std::string meteo = "[meteo_data_count]\n2\n\n[meteo_names]\ntemperature\nprecipitation\n\n";
    // Step 1 reads the model grid and the standard grids (only their names).
    std::string grids =
        "[zone_grid]\nzones.asc\n\n[elevation_model]\nelevation.asc\n\n[standard_grids]\n0\n\n";
    // This is the positional form, which has no minutes: hour, day, month and year of the start,
    // then the same for the end. It fits as long as timestep is 0, so a test that sets another
    // timestep has to replace this section by key lines.
    std::string modelTime = "[model_time]\n1\n1\n1\n2001\n24\n31\n12\n2001\n\n";
    std::string rest = "[soil_surface_groundwater_substeps]\n1\n\n";

    std::string text() const { return outputInterval + outputList + coordinates + meteo + grids + modelTime + rest; }
};

class DefaultiniTest : public configtest::ScratchTest {
protected:
    std::unique_ptr<defaultini> make(const std::string& file) {
        // Starting from -1 shows that the constructor itself wrote the 0.
        int error = -1;
        auto ini = std::make_unique<defaultini>(error, log.get(), file, descriptors, 200, 2, &registry);
        EXPECT_EQ(error, 0);
        return ini;
    }
    // Writes the text as control file and runs the first steps of a configuration on it.
    std::unique_ptr<defaultini> runSteps(const std::string& text, int steps) {
        writeFile(path("run.ini"), text);
        auto ini = make(path("run.ini"));
        bool done = false;
        // The done flag is ignored, since these tests stop long before the last step. When a step
        // throws, the configuration is destroyed on the way out, so a test that wants to inspect
        // it after a failure has to call the steps itself.
        for (int k = 0; k < steps; ++k) ini->runInitStep(done);
        return ini;
    }
    // The int thrown by those steps, 0 when none.
    int errorOfSteps(const std::string& text, int steps) {
        try {
            // The configuration is gone once this returns, but its message stays in the captured
            // console, where the caller looks for it.
            runSteps(text, steps);
        } catch (int code) {
            return code;
        }
        return 0;
    }

    std::vector<StatisticsDescriptor>* descriptors = nullptr;
    // The registry lives outside the configuration, so a test can look at the grids during the run
    // and also after the release.
    GridRegistry registry;
};

TEST_F(DefaultiniTest, ConstructionNamesTheModule) {
    auto ini = make(path("run.ini"));
    EXPECT_EQ(ini->getName(), "defaults");
    EXPECT_EQ(ini->getInitStep(), 0);
    // A match at position 0 means that the output begins with this text. The compile time behind
    // it differs from build to build and is not compared.
    EXPECT_EQ(takeConsole().rfind("file defltuzr, compiled at ", 0), 0u);
}

TEST_F(DefaultiniTest, GeneralSections) {
    struct Case {
        const char* what;
        std::string outputInterval, outputList, meteo;
        int interval, warning, second;
        double minToIntEnd;
        int timeStep;
        std::vector<int> codes;
        std::vector<std::string> names;
    };
    const ControlText base;
    // The first switch becomes 1 for the non-zero values 5 and -3, the second gives 0 for 5 and
    // keeps 1, and negative minutes become 0. Words behind a number, as in "6 interval", are
    // ignored. Values left out, as in the third case, count as 0.
    const Case cases[] = {
        {"four values, switches clamped", "[output_interval]\n24\n5\n5\n-60\n\n", base.outputList, base.meteo, 24, 1,
         0, 0.0, 0, {0, 1, 2}, {"", "temperature", "precipitation"}},
        {"negative warning switch, second switch 1", "[output_interval]\n6 interval\n-3\n1\n30 minutes\n",
         base.outputList, base.meteo, 6, 1, 1, 30.0, 0, {0, 1, 2}, {"", "temperature", "precipitation"}},
        {"only the interval, then key lines", "[output_interval]\n24\ntimestep = 60\nWriteNetcdfGrids = 1\n\n",
         base.outputList, base.meteo, 24, 0, 0, 0.0, 60, {0, 1, 2}, {"", "temperature", "precipitation"}},
        {"comment line inside the key lines", "[output_interval]\n24\n1\n0\n0\n# grids\ntimestep = 15 # minutes\n\n",
         base.outputList, base.meteo, 24, 1, 0, 0.0, 15, {0, 1, 2}, {"", "temperature", "precipitation"}},
        {"empty line ends the key lines", "[output_interval]\n24\n1\n0\n0\n\ntimestep = 15\n", base.outputList,
         base.meteo, 24, 1, 0, 0.0, 0, {0, 1, 2}, {"", "temperature", "precipitation"}},
        {"first code on the count line", base.outputInterval, "[output_list]\n3 10\n20\n30\n", base.meteo, 24, 1, 0,
         0.0, 0, {0, 10, 20, 30}, {"", "temperature", "precipitation"}},
        {"no listed subbasins", base.outputInterval, "[output_list]\n0\n", base.meteo, 24, 1, 0, 0.0, 0, {},
         {"", "temperature", "precipitation"}},
        {"no meteorological variables", base.outputInterval, base.outputList,
         "[meteo_data_count]\n0\n[meteo_names]\n\n", 24, 1, 0, 0.0, 0, {0, 1, 2}, {""}},
    };
    for (const auto& c : cases) {
        ControlText t;
        t.outputInterval = c.outputInterval;
        t.outputList = c.outputList;
        t.meteo = c.meteo;
        auto ini = runSteps(t.text(), 1);
        const GeneralSettings& g = ini->getGeneralSettings();
        EXPECT_EQ(g.outputInterval, c.interval) << c.what;
        EXPECT_EQ(g.noStationWarning, c.warning) << c.what;
        EXPECT_EQ(g.secondSwitch, c.second) << c.what;
        EXPECT_DOUBLE_EQ(g.minToIntEnd, c.minToIntEnd) << c.what;
        EXPECT_EQ(g.timeStep, c.timeStep) << c.what;
        EXPECT_EQ(g.outputList, c.codes) << c.what;
        // Slot 0 is a filler, so three codes make a vector of 4. Without codes the vector is empty
        // and lacks even the filler; max lifts its size from 0 to 1, so the same comparison holds
        // for a count of 0.
        EXPECT_EQ(g.outputListCount + 1, static_cast<int>(std::max<std::size_t>(c.codes.size(), 1))) << c.what;
        EXPECT_EQ(g.meteoNames, c.names) << c.what;
        EXPECT_DOUBLE_EQ(g.latitude, 47.5) << c.what;
        EXPECT_DOUBLE_EQ(g.longitude, 8.5) << c.what;
        EXPECT_DOUBLE_EQ(g.referenceMeridian, 15.0) << c.what;
        EXPECT_DOUBLE_EQ(g.timeShift, 0.0) << c.what;
        // The shift is in hours, so 30 minutes give 0.5.
        EXPECT_DOUBLE_EQ(ini->getDataTimeShift(), c.minToIntEnd / 60.0) << c.what;
    }
}

TEST_F(DefaultiniTest, OutputIntervalKeysReachTheSettings) {
    ControlText t;
    // WriteDoubleGrids stands here twice, and the later 0 wins. The timestep of 1440 also switches
    // [model_time] to its key form, which is why that section is replaced as well.
    t.outputInterval =
        "[output_interval]\n24\n0\n0\n0\nWriteAsciiGrids = 1\nWriteDoubleGrids = 1\nWriteDoubleGrids = 0\n"
        "InitialStateDirectory = /data/in/\nDefaultOutputDirectory = /data/out/\ntimestep = 1440\n\n";
    t.modelTime =
        "[model_time]\nstartminute = 0\nstarthour = 0\nstartday = 1\nstartmonth = 1\nstartyear = 2001\n"
        "endminute = 0\nendhour = 0\nendday = 2\nendmonth = 1\nendyear = 2001\n";
    auto ini = runSteps(t.text(), 3);
    const DefaultiniSettings s = ini->getSettings();
    EXPECT_TRUE(s.writeAsciiGrids);
    EXPECT_FALSE(s.writeDoubleGrids);
    EXPECT_FALSE(s.writeNetcdfGrids);
    EXPECT_EQ(s.inputDirectory, "/data/in/");
    EXPECT_EQ(s.outputDirectory, "/data/out/");
    EXPECT_EQ(s.general.timeStep, 1440);
}

TEST_F(DefaultiniTest, RejectedGeneralSections) {
    struct Case {
        const char* what;
        std::string text;
        int code;
        std::string message;
    };
    const ControlText base;
    // The pointer to member replaces one section of an otherwise valid text, so an error can be
    // put down to that section.
    auto with = [&](std::string ControlText::*part, const std::string& text) {
        ControlText t;
        t.*part = text;
        return t.text();
    };
    // Code 17 stands for a section or value that is not found, not readable or not allowed. Codes
    // that do not rise strictly get 97, here because 20 is repeated. The long texts sit just past
    // their limits: the 2400 letters alone exceed 2399 characters, and the name has 201 against
    // 200.
    const Case cases[] = {
        {"no [output_interval]", with(&ControlText::outputInterval, ""), 17,
         "error in control file, [output_interval]; (EOF)not found!"},
        {"unreadable output interval", with(&ControlText::outputInterval, "[output_interval]\nx\n"), 17,
         "error in control file, output control; not found!"},
        {"output interval 0", with(&ControlText::outputInterval, "[output_interval]\n0\n"), 17,
         "output interval 0"},
        {"over-long key line", with(&ControlText::outputInterval,
                                    "[output_interval]\n24\nInitialStateDirectory = " + std::string(2400, 'd') + "\n"),
         17, "[output_interval]: a key line is longer than 2399 characters"},
        {"no [output_list]", with(&ControlText::outputList, ""), 17, "[output_list]; (EOF)not found!"},
        {"unreadable output-list count", with(&ControlText::outputList, "[output_list]\nmany\n"), 17,
         "number of subbasins in output list; defaultsnot found!"},
        {"codes not rising", with(&ControlText::outputList, "[output_list]\n3\n10\n20\n20\n"), 97,
         "order of subbasin codes in output_list!"},
        {"unreadable code", with(&ControlText::outputList, "[output_list]\n2\n10\nend\n"), 17,
         "codes in output-list; defaultsnot found!"},
        {"unreadable longitude", with(&ControlText::coordinates, "[coordinates]\n47\neast\n"), 17,
         "[coordinates]: longitude = east is not a number"},
        {"no [meteo_names]", with(&ControlText::meteo, "[meteo_data_count]\n1\n"), 17, "[meteo_names]; (EOF)not found!"},
        {"over-long meteorological name",
         with(&ControlText::meteo, "[meteo_data_count]\n1\n[meteo_names]\n" + std::string(201, 't') + "\n\n"), 17,
         "[meteo_names]: name of meteorological variable 1 is longer than 200 characters"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOfSteps(c.text, 1), c.code) << c.what;
        // Most cases share code 17, so the message is what tells them apart.
        EXPECT_NE(takeConsole().find(c.message), std::string::npos) << c.what;
    }
    int error = -1;
    // A missing control file does not disturb the constructor. The first step is the one that
    // throws 28.
    defaultini ini(error, log.get(), path("absent.ini"), descriptors, 200, 2, &registry);
    bool done = false;
    try {
        ini.runInitStep(done);
        ADD_FAILURE() << "no error for a missing control file";
    } catch (int code) {
        EXPECT_EQ(code, 28);
    }
    // A step that throws is not counted.
    EXPECT_EQ(ini.getInitStep(), 0);
}

TEST_F(DefaultiniTest, ModelTime) {
    struct Case {
        const char* what;
        std::string timeStepLine;  // key line of [output_interval]
        std::string modelTime;
        ModelDate start, end;
        // After reading, February has the length it has in the end year. The last case shows it:
        // 29 February 2004 is accepted as the start, yet the end in 2005 leaves 28.
        int february;
        // The index gives each month 31 days and each year twelve such months, so it orders dates
        // but does not count elapsed minutes. For 31 December 1999, 24:00, it is 1999 * 535680 +
        // 12 * 44640 + 31 * 1440 + 24 * 60 = 1071406080.
        int endIndex;  // year*535680 + month*44640 + day*1440 + hour*60 + minute, worked out by hand
    };
    const std::string keys2001 =
        "[model_time]\nstartminute = 30\nstarthour = 6\nstartday = 2\nstartmonth = 3\nstartyear = 2001\n"
        "endminute = 15\nendhour = 18\nendday = 4\nendmonth = 5\nendyear = 2002\n";
    // A timestep other than 0 selects the key form; 0 or no timestep selects the positional one.
    // Two-digit years belong to the 1900s, so 85 becomes 1985. In the key form a section header
    // does not end the reading, so the endyear behind [next] replaces 2002 by 2003 and raises the
    // index by 535680.
    const Case cases[] = {
        {"positional, two-digit years", "", "[model_time]\n0\n1\n1\n85\n24\n31\n12\n99\n", {0, 0, 1, 1, 1985},
         {0, 24, 31, 12, 1999}, 28, 1071406080},
        {"timestep 0 reads the positional form", "timestep = 0\n",
         "[model_time]\n0 start hour\n1\n1\n2000\n0\n29\n2\n2000\n", {0, 0, 1, 1, 2000}, {0, 0, 29, 2, 2000}, 29,
         1071491040},
        {"key form", "timestep = 60\n", keys2001, {30, 6, 2, 3, 2001}, {15, 18, 4, 5, 2002}, 28, 1072661415},
        {"key form followed by the next section", "timestep = 60\n", keys2001 + "[next]\nendyear = 2003\n",
         {30, 6, 2, 3, 2001}, {15, 18, 4, 5, 2003}, 28, 1073197095},
        // A whole number written with a fraction of zeros is that number.
        {"key form, end day 4.0 and a time step of 60.0", "timestep = 60.0\n",
         "[model_time]\nstartminute = 30\nstarthour = 6\nstartday = 2\nstartmonth = 3\nstartyear = 2001\n"
         "endminute = 15\nendhour = 18\nendday = 4.0\nendmonth = 5\nendyear = 2002\n",
         {30, 6, 2, 3, 2001}, {15, 18, 4, 5, 2002}, 28, 1072661415},
        {"start 29 February 2004 with end in 2005", "", "[model_time]\n0\n29\n2\n2004\n0\n31\n1\n2005\n",
         {0, 0, 29, 2, 2004}, {0, 0, 31, 1, 2005}, 28, 1074127680},
    };
    for (const auto& c : cases) {
        ControlText t;
        t.outputInterval = "[output_interval]\n24\n0\n0\n0\n" + c.timeStepLine + "\n";
        t.modelTime = c.modelTime;
        auto ini = runSteps(t.text(), 3);
        EXPECT_EQ(ini->getInitStep(), 3) << c.what;
        EXPECT_EQ(ini->getStartDate(), c.start) << c.what;
        EXPECT_EQ(ini->getEndDate(), c.end) << c.what;
        EXPECT_EQ(ini->getMonthLengths()[2], c.february) << c.what;
        EXPECT_EQ(ini->getEndMinuteIndex(), c.endIndex) << c.what;
    }
}

TEST_F(DefaultiniTest, RejectedModelTime) {
    struct Case {
        const char* what;
        std::string timeStepLine;
        std::string modelTime;
        int code;
        std::string message;
    };
    // The cases append the missing year and may repeat a key. A repeated key replaces the earlier
    // value, so endday = 1.9 is judged and not the 2 above it.
    const std::string allButEndYear =
        "[model_time]\nstartminute = 0\nstarthour = 0\nstartday = 1\nstartmonth = 1\nstartyear = 2001\n"
        "endminute = 0\nendhour = 0\nendday = 2\nendmonth = 1\n";
    // In the key form, 1301 means that a key is still without a value when the reading ends, and
    // 17 that a value is there but cannot be used. An empty line ends the reading, so the keys
    // behind it count as missing, and so does a last line without a line end.
    const Case cases[] = {
        {"no [model_time]", "", "", 17, "error in control file, [model_time]; (EOF)not found!"},
        {"positional value missing", "", "[model_time]\n0\n1\n1\n2001\n24\n31\n12\n", 17,
         "error in control file, end year in ; defaultsnot found!"},
        {"positional value not a number", "", "[model_time]\n0\nfirst\n", 17, "starting day in ; defaultsnot found!"},
        {"key form without endyear", "timestep = 60\n", allButEndYear + "\n", 1301,
         "one or more values of start and end time couldn't be read in section [model_time]\n"},
        {"key form cut by an empty line", "timestep = 60\n",
         "[model_time]\nstartminute = 0\n\nstarthour = 0\nstartday = 1\nstartmonth = 1\nstartyear = 2001\n"
         "endminute = 0\nendhour = 0\nendday = 2\nendmonth = 1\nendyear = 2001\n\n",
         1301, "startminute = $startminute\n"},
        // A value that is there is read whole and named as written, with its key.
        {"key form value not a number", "timestep = 60\n", allButEndYear + "endyear = soon\n\n", 17,
         "[model_time]: endyear = soon is not a number\n"},
        {"key form end day 1.9", "timestep = 60\n", allButEndYear + "endyear = 2001\nendday = 1.9\n\n", 17,
         "[model_time]: endday = 1.9 is not a whole number\n"},
        {"key form end day 0x2", "timestep = 60\n", allButEndYear + "endyear = 2001\nendday = 0x2\n\n", 17,
         "[model_time]: endday = 0x2 is not a number"},
        {"key form end year nan", "timestep = 60\n", allButEndYear + "endyear = nan\n\n", 17,
         "[model_time]: endyear = nan is not a finite number"},
        {"key form, last line without line end", "timestep = 60\n", allButEndYear + "endyear = 2001", 1301,
         "one or more values"},
        // Dates that do not exist are refused, not bent into other dates.
        {"start 29 February 2005", "", "[model_time]\n0\n29\n2\n2005\n0\n1\n1\n2008\n", 17,
         "[model_time] startday 29 lies outside 1 to 28 of month 2 of 2005"},
        {"start day 31 April", "", "[model_time]\n0\n31\n4\n2001\n0\n31\n12\n2001\n", 17,
         "[model_time] startday 31 lies outside 1 to 30 of month 4 of 2001"},
        {"end month 13", "", "[model_time]\n0\n1\n4\n2001\n0\n31\n13\n2001\n", 17,
         "[model_time] endmonth 13 lies outside 1 to 12"},
    };
    for (const auto& c : cases) {
        ControlText t;
        t.outputInterval = "[output_interval]\n24\n0\n0\n0\n" + c.timeStepLine + "\n";
        // The section moves to the end of the text, so a case can also let the file stop in the
        // middle of it.
        t.modelTime.clear();
        t.rest = c.modelTime;  // last in the file
        writeFile(path("run.ini"), t.text());
        auto ini = make(path("run.ini"));
        bool done = false;
        int code = 0;
        try {
            for (int k = 0; k < 3; ++k) ini->runInitStep(done);
        } catch (int thrown) {
            code = thrown;
        }
        EXPECT_EQ(code, c.code) << c.what;
        // The first two steps went through and the third threw, so the counter has to stay at 2.
        EXPECT_EQ(ini->getInitStep(), 2) << c.what;
        EXPECT_NE(takeConsole().find(c.message), std::string::npos) << c.what;
    }
}

TEST_F(DefaultiniTest, SubstepCount) {
    struct Case {
        const char* what;
        std::string text;
        int count;  // -1: error 17
        const char* message = "";
    };
    // An absent section means one sub-step, but a section with a bad value is an error and does
    // not fall back to 1. The ceiling of 10000 is itself allowed.
    const Case cases[] = {
        {"section absent", "[model_time]\n", 1},
        {"three sub-steps", "[soil_surface_groundwater_substeps]\n3 sub-steps\n", 3},
        {"the ceiling", "[soil_surface_groundwater_substeps]\n10000\n", 10000},
        {"unreadable", "[soil_surface_groundwater_substeps]\nmany\n", -1,
         "[soil_surface_groundwater_substeps]: sub step count = many is not a number; allowed: whole number in [1, "
         "10000]"},
        // No sub-step would run no soil model; billions would run for days.
        {"none", "[soil_surface_groundwater_substeps]\n0\n", -1,
         "run.ini, line 2, [soil_surface_groundwater_substeps]: sub step count = 0 is out of range; allowed: whole "
         "number in [1, 10000]"},
        {"negative", "[soil_surface_groundwater_substeps]\n-2\n", -1, "sub step count = -2 is out of range"},
        {"above the ceiling", "[soil_surface_groundwater_substeps]\n2000000000\n", -1,
         "sub step count = 2000000000 is out of range"},
    };
    for (const auto& c : cases) {
        writeFile(path("run.ini"), c.text);
        auto ini = make(path("run.ini"));
        int count = 0;
        // This drops what the constructor wrote, so the search below sees the messages of
        // readSubstepCount alone.
        takeConsole();
        try {
            // No initialization step has run before this call: the count is read straight from the
            // control file, which is why a missing file gives 28 here too.
            count = ini->readSubstepCount();
        } catch (int code) {
            EXPECT_EQ(code, 17) << c.what;
            count = -1;
            EXPECT_NE(takeConsole().find(c.message), std::string::npos) << c.what;
        }
        EXPECT_EQ(count, c.count) << c.what;
    }
    auto ini = make(path("absent.ini"));
    int code = 0;
    try {
        ini->readSubstepCount();
    } catch (int thrown) {
        code = thrown;
    }
    EXPECT_EQ(code, 28);
    EXPECT_NE(takeConsole().find("Error opening " + path("absent.ini")), std::string::npos);
}

// The minimal control file of the fixtures, read through every step.
TEST_F(DefaultiniTest, MinimalControlFileRunsThroughEveryStep) {
    // The run writes its working copy next to the control file, so the fixtures are copied to the
    // scratch directory and the source tree stays as it is.
    const fs::path fixtures = fs::path(RUDAZARE_SOURCE_DIR) / "tests" / "config" / "fixtures";
    for (const auto& entry : fs::directory_iterator(fixtures))
        if (entry.is_regular_file()) fs::copy_file(entry.path(), dir / entry.path().filename());
    // The run reads its grids from the scratch directory and writes into its output directory.
    fs::create_directories(dir / "output");
    std::string text = readFile(dir / "minimal.ini");
    const std::pair<std::string, std::string> symbols[] = {
        {"$set $inpath = ./", "$set $inpath = " + dir.string() + "/"},
        {"$set $outpath = ./output/", "$set $outpath = " + (dir / "output").string() + "/"}};
    for (const auto& [from, to] : symbols) {
        // The check has to come first, because replace throws when find has returned npos.
        ASSERT_NE(text.find(from), std::string::npos) << from;
        text.replace(text.find(from), from.size(), to);
    }
    writeFile(dir / "minimal.ini", text);

    auto ini = make(path("minimal.ini"));
    takeConsole();
    bool done = false;
    int calls = 0;
    // The limit of 100 ends the loop if done is not set; the number of calls is checked
    // afterwards.
    while (!done && calls < 100) {
        const int counter = ini->runInitStep(done);
        ++calls;
        // The counter does not rise past lastInitStep, however often the step function is called.
        // The done flag has to come with call number initStepCount and on no earlier one.
        EXPECT_EQ(counter, std::min(calls, defaultini::lastInitStep)) << "call " << calls;
        EXPECT_EQ(done, calls == defaultini::initStepCount) << "call " << calls;
    }
    EXPECT_EQ(calls, 24);
    EXPECT_EQ(ini->getOutputInterval(), 1);

    // The step lines from the end of step 14 on, each step with exactly the
    // lines of its operation.  With a "landuse" grid and no multi-layer table, that grid is
    // layer 1 and its parameter grids are made.  The glacier check stops at the
    // first free registry position, where step 20 then puts the region grid.
    const std::string console = takeConsole();
    const std::size_t before = console.find("before reading variable grids0\n");
    ASSERT_NE(before, std::string::npos) << console;
    // Searching backwards from this point, the nearest match must be at position 0. So the output
    // begins with this line, and the line does not appear a second time before the variable grids
    // are read.
    EXPECT_EQ(console.rfind("compiling symbols in control file ", before), 0u) << console;
    // A lookup that made the grid would succeed even if the run had not registered it. The
    // position is needed for the expected glacier message below.
    const int regionPosition = registry.findWithoutMaking("regression_regions");
    ASSERT_GT(regionPosition, 0);
    const std::string steps =
        "...ok\ncheck_SOIL_Codes...\n1.: checking soil type codes\n2.:replacing soil type codes soil.asc\n...ok\n"
        "make_Slope_and_Aspect...\ncalculating the lokal topography (aspect, slope ...).. \n...ok\n"
        "check_ice_firn_grid...\nice-grid not found in memory (at position " + std::to_string(regionPosition) +
        ")\n...ok\n"
        "MakeRegionWeightGrids...\nranking regions from zones.intern.r1 for defaults\n"
        "generating region weight grids\n...\n...ok\n"
        "GetCouplingParameters...\n...ok\n";
    // The text "...ok" closes many steps, so the search for the one that matters starts behind a
    // line that comes shortly before it.
    const std::size_t parameterGrids = console.find("generateMultiLayerParameterGrids...\n", before);
    ASSERT_NE(parameterGrids, std::string::npos) << console;
    const std::size_t first = console.find("...ok\ncheck_SOIL_Codes...", parameterGrids);
    ASSERT_NE(first, std::string::npos) << console;
    // The comparison runs to the end of the output, so an additional or repeated line fails as
    // well as a missing one.
    EXPECT_EQ(console.substr(first), steps);
    EXPECT_EQ(console.find("check_irrig_Codes"), std::string::npos);
    EXPECT_EQ(console.find("not found as a whole key"), std::string::npos) << "every table key is written out";
    // The land-use grid is registered under the name with its layer number, and the plain name is
    // no longer found, which find reports as 0.
    EXPECT_GT(registry.find("landuse1", false), 0);
    EXPECT_EQ(registry.find("landuse", false), 0);

    // This copy is used down to the end of the test and has to come from the first call, because
    // that call takes the working copy's file name with it.
    const DefaultiniSettings s = ini->getSettings();
    EXPECT_EQ(s.controlFileName, path("minimal.ini") + ".intern");
    EXPECT_TRUE(fs::exists(s.controlFileName));
    EXPECT_TRUE(ini->getSettings().controlFileName.empty()) << "the name is handed over once";
    EXPECT_EQ(s.general.outputInterval, 24);
    EXPECT_EQ(s.general.noStationWarning, 1);
    EXPECT_EQ(s.general.secondSwitch, 0);
    EXPECT_EQ(s.general.timeStep, 60);
    EXPECT_EQ(s.general.outputList, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(s.general.meteoNames, (std::vector<std::string>{"", "temperature", "precipitation"}));
    EXPECT_DOUBLE_EQ(s.general.latitude, 47.5);
    EXPECT_DOUBLE_EQ(s.general.longitude, 8.5);
    EXPECT_DOUBLE_EQ(s.general.referenceMeridian, 15.0);
    EXPECT_EQ(s.start, (ModelDate{0, 1, 1, 1, 2001}));
    EXPECT_EQ(s.end, (ModelDate{0, 24, 1, 1, 2001}));
    EXPECT_TRUE(s.writeAsciiGrids);
    EXPECT_FALSE(s.writeDoubleGrids);
    EXPECT_FALSE(s.writeNetcdfGrids);
    EXPECT_EQ(s.inputDirectory, dir.string() + "/");
    EXPECT_EQ(s.outputDirectory, (dir / "output").string() + "/");
    // 2001*535680 + 1*44640 + 1*1440 + 24*60
    EXPECT_EQ(ini->getEndMinuteIndex(), 1071943200);
    EXPECT_EQ(ini->readSubstepCount(), 1);

    // The tables and the zones reach the settings as links to what the
    // configuration keeps.
    ASSERT_EQ(s.landUseTable, &ini->getLandUseTable());
    // Slot 0 is a filler here too: one land use gives size 2, and the three zones further down
    // give 4.
    ASSERT_EQ(s.landUseTable->size(), 2u);
    EXPECT_EQ((*s.landUseTable)[1].getCode(), 1);
    EXPECT_EQ(s.multiLayerLandUseTable, nullptr) << "no [multilayer_landuse]";
    ASSERT_EQ(s.soilTable, &ini->getSoilTable());
    ASSERT_EQ(s.soilTable->size(), 2u);
    EXPECT_EQ((*s.soilTable)[1].getCode(), 1);
    EXPECT_EQ((*s.soilTable)[1].getLayerCount(), 6) << "2 + 4 layers";
    EXPECT_EQ(s.irrigationTable, nullptr) << "irrigation is off";
    ASSERT_EQ(s.zoneTable, &ini->getZoneTable());
    ASSERT_EQ(s.zoneTable->size(), 4u);
    EXPECT_EQ(s.zoneCount, 3);
    EXPECT_EQ(s.largestZoneCode, 3);
    ASSERT_EQ(s.zonePositionByCode, &ini->getZonePositionByCode());
    // The index is the zone code. Codes 1 to 3 stand at positions 1 to 3, so code and position
    // agree in this small model.
    EXPECT_EQ(*s.zonePositionByCode, (std::vector<int>{0, 1, 2, 3}));
    // zones.asc: 1 1 2 * / 1 2 2 3 / * 3 3 3, ten domain cells.
    const double cells[] = {0, 3, 3, 4};
    for (int z = 1; z <= 3; ++z) {
        // The value sum equals the number of cells in the zone. Zone 3 has one cell in the second
        // row and three in the third, 4 of 10, which makes a relative area of 0.4.
        const ZoneRecord& r = (*s.zoneTable)[static_cast<std::size_t>(z)];
        EXPECT_EQ(r[ZoneRecord::code], z);
        EXPECT_EQ(r[ZoneRecord::valueSum], cells[z]) << "zone " << z;
        EXPECT_DOUBLE_EQ(r[ZoneRecord::relativeArea], cells[z] / 10.0) << "zone " << z;
    }
    ASSERT_EQ(s.rowColumnRange, &ini->getRowColumnRange());
    ASSERT_EQ(s.rowColumnRange->size(), 4u);
    // These are the first and last domain columns of the rows, counted from 1. Row 1 ends at
    // column 3 and row 3 starts at column 2, because the cells marked * lie outside the domain.
    const std::pair<int, int> columns[] = {{1, 3}, {1, 4}, {2, 4}};
    for (int r = 1; r <= 3; ++r) {
        EXPECT_EQ((*s.rowColumnRange)[static_cast<std::size_t>(r)].first, columns[r - 1].first) << "row " << r;
        EXPECT_EQ((*s.rowColumnRange)[static_cast<std::size_t>(r)].last, columns[r - 1].second) << "row " << r;
    }
    ASSERT_EQ(s.regionTable, &ini->getRegionTable());
    EXPECT_EQ(s.regionCount, 1) << "the whole domain is one region";
    EXPECT_EQ(s.largestRegionCode, 1);
    ASSERT_EQ(s.processRegions, &ini->getProcessRegions());
    // The vector has one element for the single region, which holds the ten domain cells.
    EXPECT_EQ(s.processRegions->cellsPerRegion, (std::vector<int>{10}));
    // One process, no river links: one empty list each.
    EXPECT_EQ(s.processRegions->sendList, std::vector<CellList>(1));
    EXPECT_EQ(s.processRegions->receiveList, std::vector<CellList>(1));

    // The working copy holds no symbol, no comment and no $set line.
    const std::string copy = readFile(s.controlFileName);
    EXPECT_EQ(copy.find('$'), std::string::npos);
    EXPECT_EQ(copy.find('#'), std::string::npos);
    // The scratch path in this line shows that the symbol was replaced by its value and not merely
    // removed.
    EXPECT_NE(copy.find("InitialStateDirectory = " + dir.string() + "/\n"), std::string::npos);

    // Two steps of land-use statistics are still held by the table when the
    // configuration is released; the release writes them.  The land-use grid
    // is 1 in every domain cell, so each zone mean and the domain mean are 1.
    ini->createStandardGridStatistics();
    const fs::path statistics = dir / "output" / "landuse.stat";
    // The header waits under a temporary name until the table holds rows.
    EXPECT_FALSE(fs::exists(statistics));
    // The three calls form one time step and keep this order: reset, add the current grids, then
    // finish with minute, hour, day, month and year. Two rounds give the rows for hours 1 and 2.
    for (int hour = 1; hour <= 2; ++hour) {
        ini->resetStandardGridStatistics();
        ini->addStandardGridStatistics();
        ini->finishStandardGridStatistics(0, hour, 1, 1, 2001);
    }
    const auto rowsOf = [](const std::string& table) {
        std::vector<std::string> rows;
        std::istringstream lines(table);
        for (std::string line; std::getline(lines, line);) rows.push_back(line);
        return rows;
    };
    // The data rows start behind three header lines, so two time steps make a file of 3 + 2 = 5
    // lines. The row for hour 1 is at index 3 + 1 - 1 = 3.
    const std::size_t headerRows = 3;

    // The file can be read only after this call. From here on the links in s lead to emptied
    // tables, so the checks below use the getters and plain numbers.
    ini->releaseModule();
    EXPECT_NE(takeConsole().find("deleting module defaults"), std::string::npos);
    const std::string table = readFile(statistics);
    const std::vector<std::string> rows = rowsOf(table);
    ASSERT_EQ(rows.size(), headerRows + 2) << table;
    for (int hour = 1; hour <= 2; ++hour) {
        std::istringstream row(rows[headerRows + static_cast<std::size_t>(hour) - 1]);
        // A row starts with year, month, day and hour, followed by the means.
        int y = 0, m = 0, d = 0, h = 0;
        row >> y >> m >> d >> h;
        EXPECT_EQ(y, 2001);
        EXPECT_EQ(h, hour);
        int values = 0;
        // The loop reads until the row has no more numbers, so values counts the columns and shows
        // a missing or an additional one.
        for (double v = 0.0; row >> v; ++values) EXPECT_DOUBLE_EQ(v, 1.0) << rows[headerRows + hour - 1];
        EXPECT_EQ(values, 4) << "three zones and the domain";
    }
    // The configuration keeps nothing of the run.
    EXPECT_TRUE(ini->getLandUseTable().empty());
    EXPECT_TRUE(ini->getSoilTable().empty());
    EXPECT_TRUE(ini->getZoneTable().empty());
    EXPECT_TRUE(ini->getRowColumnRange().empty());
    EXPECT_EQ(ini->getRegionTable().count, 0);
    EXPECT_TRUE(ini->getProcessRegions().links.empty());
    // The grid count is a plain number copied into s before the release, so it still tells how far
    // to look. The check goes two positions beyond it and expects none of them to be in use.
    for (int p = 1; p <= s.registeredGridCount + 2; ++p) EXPECT_FALSE(registry[p].isUsed()) << p;
}

}  // namespace
