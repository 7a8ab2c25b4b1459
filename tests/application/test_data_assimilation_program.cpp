// Data assimilation through the whole program on the minimal fixture
// catchment (hourly steps 1..24 h of 1 January 2001): a grid rule replaces
// the interpolated temperature at its records' steps, and the section's
// faults end the run with their codes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::TemporaryDirectory;

namespace {

const std::string switchedOff = "[data_assimilation]\n0     # off\n$time\n";
const std::string listHeader =
    "observed temperature grids\nYY MM DD HH 1\nYY MM DD HH 2\nYY MM DD HH 3\nYY MM DD HH file\n";

struct AssimilationRun {
    TemporaryDirectory dir;
    std::string output;

    // Runs the fixture with the given data assimilation section; the
    // temperature grid is written at every step under a dated name.
    int run(const std::string& section, const std::string& spinUp = "") {
        const fs::path fixtures = fs::path(RUDAZARE_SOURCE_DIR) / "tests" / "config" / "fixtures";
        fs::create_directories(dir.path() / "output");
        for (const fs::directory_entry& entry : fs::directory_iterator(fixtures))
            if (entry.is_regular_file())
                fs::copy_file(entry.path(), dir.path() / entry.path().filename(), fs::copy_options::overwrite_existing);
        std::string control = readFile(fixtures / "minimal.ini");
        std::size_t at = control.find(switchedOff);
        if (at == std::string::npos) return -2;
        control.replace(at, switchedOff.size(), section);
        const std::string written = "temperature.asc     result grid\n0";
        at = control.find(written);
        if (at == std::string::npos) return -2;
        control.replace(at, written.size(), "temperature.asc\n2");
        const std::string table = "temperature.stat 0";
        at = control.find(table);
        if (at == std::string::npos) return -2;
        control.replace(at, table.size(), "temperature.stat 1001");
        if (!spinUp.empty()) {
            const std::string off = "[SpinUp]\n0     # spin-up off";
            at = control.find(off);
            if (at == std::string::npos) return -2;
            control.replace(at, off.size(), spinUp);
        }
        dir.write("run.ini", control);
        // A constant grid of the model geometry.
        dir.write("t42.asc",
                  "ncols 4\nnrows 3\nxllcorner 3400000\nyllcorner 5200000\ncellsize 1000\nNODATA_value -9999\n"
                  "42 42 42 42\n42 42 42 42\n42 42 42 42\n");
        return testsupport::runProgramIn(dir.path(), "run.ini", output);
    }
    // The domain cells of the temperature grid of the step ending at hour.
    std::vector<double> temperatureAt(int hour) const {
        char name[64];
        std::snprintf(name, sizeof name, "temperature_20010101.%02d00", hour);
        const std::vector<double> cells = testsupport::asciiGridCells(dir.path() / "output" / name);
        const std::vector<double> zones = testsupport::asciiGridCells(dir.path() / "zones.asc");
        std::vector<double> domain;
        for (std::size_t k = 0; k < cells.size() && k < zones.size(); ++k)
            if (zones[k] != -9999.0) domain.push_back(cells[k]);
        return domain;
    }
};

std::string section(const std::string& rules, int count) {
    return "[data_assimilation]\n1     # on\n$time\n" + std::to_string(count) + "   # rules\n" + rules;
}

std::string gridRule(const std::string& keys) { return "grid {\n  " + keys + "\n}\n"; }

}  // namespace

TEST(DataAssimilationProgram, GridRuleReplacesTheTemperatureAtItsRecordsOnly) {
    ASSERT_TRUE(fs::exists(RUDAZARE_BINARY)) << "the program " << RUDAZARE_BINARY << " is not built";
    struct Case {
        const char* name;
        const char* records;
        std::vector<int> assimilatedHours;
        // The first record skipped because no step matched it; empty: no warning.
        const char* skipped;
    };
    const Case cases[] = {
        {"two records", "2001 1 1 3 t42.asc\n2001 1 1 5 t42.asc\n", {3, 5}, ""},
        // Before the start and after the end: silently never applied.
        {"outside the period", "2000 12 31 23 t42.asc\n2001 1 1 3 t42.asc\n2001 1 2 5 t42.asc\n", {3}, ""},
        // A record out of order matches no later step: it is skipped and the
        // record after it still applies.
        {"record out of order", "2001 1 1 5 t42.asc\n2001 1 1 4 t42.asc\n2001 1 1 7 t42.asc\n", {5, 7},
         "the record of 1.1.2001 4 h matches no time step"},
    };
    for (const Case& c : cases) {
        AssimilationRun run;
        run.dir.write("da.txt", listHeader + c.records);
        ASSERT_EQ(run.run(section(gridRule("grid-ID = temperature; listfilename = da.txt;"), 1)), 0)
            << c.name << "\n" << run.output;
        for (int hour = 1; hour <= 24; ++hour) {
            const std::vector<double> cells = run.temperatureAt(hour);
            ASSERT_EQ(cells.size(), 10u) << c.name << " hour " << hour;
            const bool assimilated =
                std::find(c.assimilatedHours.begin(), c.assimilatedHours.end(), hour) != c.assimilatedHours.end();
            // The interpolated temperatures of the day lie between -2 and 5 degrees.
            for (double v : cells) EXPECT_EQ(v == 42.0, assimilated) << c.name << " hour " << hour << ": " << v;
        }
        const std::size_t warnings = testsupport::countOf(run.output, "matches no time step");
        if (std::string(c.skipped).empty()) {
            EXPECT_EQ(warnings, 0u) << c.name << "\n" << run.output;
        } else {
            EXPECT_EQ(warnings, 1u) << c.name << "\n" << run.output;
            EXPECT_NE(run.output.find(std::string("data assimilation list da.txt: ") + c.skipped),
                      std::string::npos)
                << run.output;
        }
    }
}

// The table of the interpolated temperature is made before the step's
// assimilation: it is the same with and without the rule.
TEST(DataAssimilationProgram, TemperatureTableKeepsTheInterpolatedValues) {
    ASSERT_TRUE(fs::exists(RUDAZARE_BINARY)) << "the program " << RUDAZARE_BINARY << " is not built";
    AssimilationRun with, without;
    with.dir.write("da.txt", listHeader + "2001 1 1 3 t42.asc\n2001 1 1 5 t42.asc\n");
    ASSERT_EQ(with.run(section(gridRule("grid-ID = temperature; listfilename = da.txt;"), 1)), 0) << with.output;
    ASSERT_EQ(without.run(section("", 0)), 0) << without.output;
    const std::string table = readFile(with.dir.path() / "output" / "temperature.stat");
    EXPECT_EQ(testsupport::countOf(table, "\n2001\t"), 24u);
    EXPECT_EQ(table, readFile(without.dir.path() / "output" / "temperature.stat"));
    EXPECT_EQ(with.temperatureAt(3), std::vector<double>(10, 42.0));
}

// A second spin-up pass reads on in the list: the record applied in the
// first pass is not applied again.
TEST(DataAssimilationProgram, ListsAreNotRewoundBetweenSpinUpPasses) {
    ASSERT_TRUE(fs::exists(RUDAZARE_BINARY)) << "the program " << RUDAZARE_BINARY << " is not built";
    AssimilationRun run;
    run.dir.write("da.txt", listHeader + "2001 1 1 3 t42.asc\n");
    ASSERT_EQ(run.run(section(gridRule("grid-ID = temperature; listfilename = da.txt;"), 1),
                      "[SpinUp]\n1\n0\n2\n1\nelevation_model 100 lin"),
              0)
        << run.output;
    EXPECT_NE(run.output.find("SpinUp reached end of defined time range for run #1"), std::string::npos)
        << run.output;
    // The second pass writes the grids of the same dates again.
    const std::vector<double> cells = run.temperatureAt(3);
    ASSERT_EQ(cells.size(), 10u);
    for (double v : cells) EXPECT_NE(v, 42.0);
}

TEST(DataAssimilationProgram, FaultsOfTheSectionEndTheRunWithTheirCodes) {
    ASSERT_TRUE(fs::exists(RUDAZARE_BINARY)) << "the program " << RUDAZARE_BINARY << " is not built";
    struct Case {
        const char* name;
        std::string section;
        int exitCode;
        const char* message;
    };
    const std::string list = "grid-ID = temperature; listfilename = da.txt;";
    const Case cases[] = {
        {"no rules", section("", 0), 0, "reached end of simulation sucessfully"},
        {"other block skipped", section("  grid {\n  " + list + "\n}\n", 1), 0,
         "reached end of simulation sucessfully"},
        {"unknown grid", section(gridRule("grid-ID = no_such_grid; listfilename = da.txt;"), 1), 1210,
         "entity no_such_grid not available as grid in the actual model configuration\n"},
        {"list missing", section(gridRule("grid-ID = temperature; listfilename = missing.txt;"), 1), 1200,
         "error opening input list file missing.txt for grid-type data assimilation in entity temperature\n"},
        {"options without the weighing key",
         section(gridRule(list + " options = 1; split-into-liquid-and-solid = false;"), 1), 1299,
         "weighing-by-glacierized-fraction"},
        {"split without the snow model",
         section(gridRule(list + " options = 1; split-into-liquid-and-solid = true; "
                                 "weighing-by-glacierized-fraction = false; default-liquid-percentage = 30;"),
                 1),
         1211, "entity snowstorage_liquid not available as grid"},
        {"block never closes", section("grid {\n  " + list + "\n", 1), 103,
         "ends before the block of rule 1 of 1 is complete"},
        {"reservoir without the lake model",
         section("reservoir {\n  lake-ID = 1; AverageWaterTable = 400; listfilename = da.txt;\n}\n", 1), 33,
         "ponding_storage"},
    };
    for (const Case& c : cases) {
        AssimilationRun run;
        run.dir.write("da.txt", listHeader + "2001 1 1 3 t42.asc\n");
        EXPECT_EQ(run.run(c.section), c.exitCode % 256) << c.name << "\n" << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.name << "\n" << run.output;
    }
}
