// The runoff of the subbasins through the program: the flow-time
// distribution in the model log and the stored state at the end of the run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../../../examples/example_catchment_data.h"
#include "support/test_support.h"
#include "soil/unsatzon_test_support.h"

namespace {

namespace fs = std::filesystem;
using soiltest::UnsatzonSection;

// Three subbasins, one per column of a 3 x 3 grid, 60-minute steps.
struct RunoffRun {
    testsupport::TemporaryDirectory dir;
    std::string control;
    std::string output;

    RunoffRun() {
        const fs::path fixtures = fs::path(RUDAZARE_SOURCE_DIR) / "tests" / "config" / "fixtures";
        fs::create_directories(dir.path() / "output");
        for (const char* file : {"temperature.dat", "precipitation.dat"})
            fs::copy_file(fixtures / file, dir.file(file));
        control = testsupport::readFile(fixtures / "minimal.ini");
        grid("zones.asc", [](int, int c) { return 1.0 + (c - 1) % 3; });
        grid("elevation.asc", [](int, int) { return 500.0; });
        grid("landuse.asc", [](int, int) { return 1.0; });
        grid("soil.asc", [](int, int) { return 1.0; });
        grid("zeros.asc", [](int, int) { return 0.0; });
        // Row 1 at the outlet, row 2 one hour away, row 3 one and a half hours.
        grid("flowtimes.asc", [](int r, int) { return r == 1 ? 0.0 : r == 2 ? 3600.0 : 5400.0; });
        std::string lines =
            "zones.asc zonegrid_soilmodel fillcode = 0 readcode = 1 writecode = 0\n"
            "flowtimes.asc flow_times fillcode = 0 readcode = 1 writecode = 0\n";
        for (const char* g : {"pot_transpiration0", "pot_transpiration1", "real_transpiration0", "real_transpiration1",
                              "SurfaceEvaporationResistance", "potential_evaporation", "real_evaporation"})
            lines += std::string("zeros.asc ") + g + " fillcode = 0 readcode = 1 writecode = 0\n";
        const std::string head = "[standard_grids]\n3\n";
        const std::size_t at = control.find(head);
        EXPECT_NE(at, std::string::npos);
        control.replace(at, head.size(), "[standard_grids]\n12\n" + lines);
    }
    void grid(const std::string& name, const std::function<double(int, int)>& value) {
        std::ostringstream text;
        text << "ncols 3\nnrows 3\nxllcorner 3400000\nyllcorner 5200000\ncellsize 100\nNODATA_value -9999\n";
        for (int r = 1; r <= 3; ++r) {
            for (int c = 1; c <= 3; ++c) text << value(r, c) << " ";
            text << "\n";
        }
        dir.write(name, text.str());
    }
    // The state the last run stored becomes the input of the next one: the
    // grid and stack files and the storage content file.
    void keepState() const {
        for (const auto& entry : fs::directory_iterator(dir.path() / "output")) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("grid") || name == "storage.txt_0")
                fs::copy_file(entry.path(), dir.file(name), fs::copy_options::overwrite_existing);
        }
    }
    int run(const UnsatzonSection& soil) {
        const std::size_t at = control.find("\n[unsatzon_model]\n");
        EXPECT_NE(at, std::string::npos);
        const std::size_t end = control.find("\n\n", at + 1);
        control.replace(at + 1, end - at - 1, soil.text());
        dir.write("run.ini", control);
        return testsupport::runProgramIn(dir.path(), "run.ini", output);
    }
};

TEST(RunoffProgram, FlowTimeZonesAreLoggedAndTheStateIsStoredAtTheEnd) {
    RunoffRun run;
    ASSERT_EQ(run.run(UnsatzonSection{}), 0) << run.output;
    // The progress line of every step names the flow times among the switches.
    EXPECT_NE(run.output.find("unsatzon_model"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("+ft,"), std::string::npos) << run.output;
    // Per subbasin two cells in zone 1 (0 s and 3600 s) and one in zone 2.
    const std::string log = testsupport::readFile(run.dir.path() / "modell_0.log");
    EXPECT_NE(log.find("flow time distribution:\nTG\t   1\t(  2\tZonen):\t0.667\t0.333\n"
                       "TG\t   2\t(  2\tZonen):\t0.667\t0.333\nTG\t   3\t(  2\tZonen):\t0.667\t0.333\n"),
              std::string::npos)
        << log;
    // Codes 1 and 3 are listed, 2 takes the values of 1; hours become minutes.
    const std::string stored = testsupport::readFile(run.dir.path() / "output" / "storage.txt_0");
    EXPECT_EQ(stored.rfind("[unsatzon_model]\n3 (number of subasins)\n1\t2\t3\t(code)\n180 180 480 (kelsqd in min)\n"
                           "120 120 120 (kelsqi in min)\n",
                           0),
              0u)
        << stored;
    EXPECT_NE(stored.find("1 2 (zone 1 and maxzeit)\n"), std::string::npos) << stored;
    EXPECT_TRUE(stored.ends_with("0 (QIi[0][3])\n\n")) << stored;
}

TEST(RunoffProgram, FlowTimeGridsWithoutAFirstZoneOrWithoutTimesAreRefused) {
    struct Case {
        const char* name;
        std::function<double(int, int)> seconds;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"every cell in zone 2", [](int, int) { return 5400.0; }, 61,
         "the first time zone of subbasin 1 has no cells!"},
        {"subbasin 2 without flow times", [](int, int c) { return c == 2 ? -9999.0 : 60.0; }, 6,
         "flowtimes.asc, subbasin 2 are NODATA!"},
    };
    for (const Case& c : cases) {
        RunoffRun run;
        run.grid("flowtimes.asc", c.seconds);
        EXPECT_EQ(run.run(UnsatzonSection{}), c.code) << c.name << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.name << run.output;
    }
}

TEST(RunoffProgram, StateThatCannotBeStoredEndsTheRunWithAWriteError) {
    RunoffRun run;
    UnsatzonSection soil;
    soil.tail = "0     # read code\nno_such_dir/storage.txt\n";
    EXPECT_EQ(run.run(soil), 18) << run.output;
    EXPECT_NE(run.output.find("write error"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("storage.txt_0"), std::string::npos) << run.output;
}

// The rows of a statistics table: per row the zone columns and the total.
std::vector<std::vector<double>> tableRows(const fs::path& file) {
    std::istringstream in(testsupport::readFile(file));
    std::string line;
    std::vector<std::vector<double>> rows;
    for (int skip = 0; skip < 3 && std::getline(in, line); ++skip) {
    }
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<double> row;
        double value = 0.0;
        for (int date = 0; date < 4; ++date) fields >> value;
        while (fields >> value) row.push_back(value);
        rows.push_back(row);
    }
    return rows;
}

// The example catchment with the soil model on, then its restart control file
// that runs on from the state the first run stored.
TEST(RunoffProgram, ExampleCatchmentStoresItsStateAndTheRestartRunsOnFromIt) {
    namespace ec = example_catchment;
    testsupport::TemporaryDirectory dir;
    ec::writeInputFiles(dir.path() / "input");
    fs::create_directories(dir.path() / "output");
    fs::create_directories(dir.path() / "output_restart");
    // The whole June, its first five days under the sanitizers.
    const int days = testsupport::underSanitizers ? 5 : 30;
    const std::size_t steps = static_cast<std::size_t>(days) * 24u;
    for (const char* file : {"example_catchment.ini", "example_restart.ini"}) {
        const std::string control = testsupport::readFile(fs::path(RUDAZARE_SOURCE_DIR) / "examples" / file);
        testsupport::writeFile(dir.file(file), testsupport::endingOn(control, days, 6));
    }
    std::string output;
    ASSERT_EQ(testsupport::runProgramIn(dir.path(), "example_catchment.ini", output), 0) << output;

    // The zone shares per subbasin, computed here from the generated flow
    // times: zone max(1, ceil(t / 3600 s)) of every cell of the subbasin.
    const ec::CatchmentGrids grids = ec::makeGrids();
    const ec::Grid times = ec::flowTimes(grids);
    std::string expected = "flow time distribution:\n";
    for (int code = 1; code <= 3; ++code) {
        std::vector<int> cells;
        for (std::size_t r = 0; r < times.size(); ++r)
            for (std::size_t c = 0; c < times[r].size(); ++c)
                if (grids.zones[r][c] == code) {
                    const auto zone = static_cast<std::size_t>(std::max(1.0, std::ceil(times[r][c] / 3600.0)));
                    if (cells.size() < zone) cells.resize(zone, 0);
                    ++cells[zone - 1];
                }
        int all = 0;
        for (int n : cells) all += n;
        char line[64];
        std::snprintf(line, sizeof line, "TG\t%4d\t(%3d\tZonen):", code, static_cast<int>(cells.size()));
        expected += line;
        for (int n : cells) {
            std::snprintf(line, sizeof line, "\t%5.3f", static_cast<double>(n) / all);
            expected += line;
        }
        expected += "\n";
    }
    const std::string log = testsupport::readFile(dir.path() / "modell_0.log");
    EXPECT_NE(log.find(expected), std::string::npos) << expected << log;
    EXPECT_EQ(testsupport::countOf(log, "TG\t"), 3u) << log;

    // One row per hourly step in the runoff tables, and in every row the
    // total runoff is the sum of its parts (each rounded to 6 decimals).
    const fs::path out = dir.path() / "output";
    const auto qd = tableRows(out / "qd.stat");
    const auto qi = tableRows(out / "qi.stat");
    const auto qb = tableRows(out / "qb.stat");
    const auto qg = tableRows(out / "qg.stat");
    ASSERT_EQ(qd.size(), steps);
    ASSERT_EQ(qi.size(), steps);
    ASSERT_EQ(qb.size(), steps);
    ASSERT_EQ(qg.size(), steps);
    for (std::size_t row = 0; row < qg.size(); ++row) {
        ASSERT_EQ(qg[row].size(), 4u);
        for (std::size_t col = 0; col < qg[row].size(); ++col)
            EXPECT_NEAR(qg[row][col], qd[row][col] + qi[row][col] + qb[row][col], 2e-6) << row << " " << col;
    }
    const std::string stored = testsupport::readFile(out / "soil_storage.txt_0");
    // The channel routing writes its section first; the soil's follows.
    EXPECT_EQ(stored.rfind("[routing_model]\n", 0), 0u) << stored;
    EXPECT_NE(stored.find("\n[unsatzon_model]\n3 (number of subasins)\n1\t2\t3\t(code)\n"
                          "360 300 600 (kelsqd in min)\n3600 3000 6000 (kelsqi in min)\n"),
              std::string::npos)
        << stored;
    // The snow model appends its section last, after the soil's and the
    // evapotranspiration's: no glaciers, so every storage of the three
    // subbasins is 0.
    const auto soilEnd = stored.find("(QIi[0][3])\n\n[evapotranspiration]\n");
    const auto snow = stored.find("\n\n[snow_model]\n3 (number of subasins)\n1\t0(TG code and Qice_slr value)\n");
    EXPECT_NE(soilEnd, std::string::npos) << stored;
    EXPECT_NE(snow, std::string::npos) << stored;
    EXPECT_LT(soilEnd, snow);
    EXPECT_TRUE(stored.ends_with("3\t0(TG code and Qsnow_slr value)\n\n")) << stored;

    // The restart reads that state (and fails without it) and stores its own.
    ASSERT_EQ(testsupport::runProgramIn(dir.path(), "example_restart.ini", output), 0) << output;
    EXPECT_EQ(tableRows(dir.path() / "output_restart" / "qg.stat").size(), steps);
    EXPECT_TRUE(fs::exists(dir.path() / "output_restart" / "soil_storage.txt_0"));
    fs::rename(out / "soil_storage.txt_0", out / "moved.txt");
    EXPECT_EQ(testsupport::runProgramIn(dir.path(), "example_restart.ini", output), 64) << output;
    EXPECT_NE(output.find("error opening storage content file ./output/soil_storage.txt_0"), std::string::npos)
        << output;
}

// Water put into the far flow-time zone of a stored state reaches the outlet
// in the first step of the run that reads it and then drains from the linear
// storage: with kelsqd = step = 60 min, 10 mm give 10 (1 - e^-1) = 6.321206 mm
// and every later step e^-1 times the step before (no rain in this run).
TEST(RunoffProgram, StoredZoneWaterDrainsAsTheLinearReservoirsClosedForm) {
    RunoffRun run;
    std::string dry = testsupport::readFile(run.dir.path() / "precipitation.dat");
    for (std::size_t at = dry.find("2001 "); at != std::string::npos; at = dry.find("2001 ", at + 1)) {
        const std::size_t end = dry.find('\n', at);
        std::istringstream fields(dry.substr(at, end - at));
        int year = 0, month = 0, day = 0, hour = 0;
        fields >> year >> month >> day >> hour;
        dry.replace(at, end - at, "2001 " + std::to_string(month) + " " + std::to_string(day) + " " +
                                      std::to_string(hour) + " 0.0 0.0");
    }
    run.dir.write("precipitation.dat", dry);
    UnsatzonSection soil;
    soil.values = "1 1\n2 2\n0.4 0.4\n50 50\n0.1 0.1\n0.5 0.5\n";  // kelsqd 1 h
    soil.statCode = "4001";
    soil.gridCode = "3";
    ASSERT_EQ(run.run(soil), 0) << run.output;
    // The stored state becomes the next run's initial state, with 10 mm in
    // the direct-runoff record of zone 2 of subbasin 1, on a weight so large
    // that the dry cells the sub-steps add to the record change its mean by
    // far less than the table's precision.
    const fs::path out = run.dir.path() / "output";
    run.keepState();
    std::string stored = testsupport::readFile(out / "storage.txt_0");
    const std::string head = "0 (0=runoff, 1...9 = tracers)\n1 2 (zone 1 and maxzeit)\n";
    std::size_t at = stored.find(head);
    ASSERT_NE(at, std::string::npos) << stored;
    at += head.size();
    for (int skip = 0; skip < 2; ++skip) at = stored.find('\n', at) + 1;  // the zone-1 records
    const std::size_t end = stored.find(" (zoneFZT_QD", at);
    std::istringstream record(stored.substr(at, end - at));
    double n = 0, sx = 0, zone = 0, rel = 0, cells = 0;
    record >> n >> sx >> zone >> rel >> cells;
    EXPECT_EQ(zone, 2.0);
    EXPECT_NEAR(rel, 1.0 / 3.0, 1e-6);
    stored.replace(at, end - at, "1e12 1e13 2 " + std::to_string(rel) + " 1e12");
    run.dir.write("storage.txt_0", stored);
    soil.tail = "1     # read code\nstorage.txt\n";
    fs::remove(out / "qd.stat");
    ASSERT_EQ(run.run(soil), 0) << run.output;

    const auto qd = tableRows(out / "qd.stat");
    const auto qi = tableRows(out / "qi.stat");
    const auto qb = tableRows(out / "qb.stat");
    const auto qg = tableRows(out / "qg.stat");
    ASSERT_EQ(qd.size(), 24u);
    ASSERT_EQ(qg.size(), 24u);
    for (std::size_t step = 0; step < qd.size(); ++step) {
        const double expected = 10.0 * (1.0 - std::exp(-1.0)) * std::exp(-static_cast<double>(step));
        EXPECT_NEAR(qd[step][0], expected, 1e-6) << step;
        EXPECT_NEAR(qd[step][1], 0.0, 1e-12) << step;
        for (std::size_t col = 0; col < qg[step].size(); ++col)
            EXPECT_NEAR(qg[step][col], qd[step][col] + qi[step][col] + qb[step][col], 2e-6) << step;
    }
    EXPECT_NEAR(qd[0][0], 6.321206, 1e-6);
}

// A run that reads the stored state goes on only with the parameters the
// state was computed with.
TEST(RunoffProgram, StoredStateOfOtherParametersIsRefused) {
    struct Case {
        const char* name;
        std::string values;  // the subbasin block of the second run
        int code;
        const char* message;
    };
    const std::string same = "3 8\n2 2\n0.4 0.4\n50 50\n0.1 0.1\n0.5 0.5\n";
    const Case cases[] = {
        {"the same parameters", same, 0, ""},
        {"another kelsqd", "4 8\n2 2\n0.4 0.4\n50 50\n0.1 0.1\n0.5 0.5\n", 71,
         "error in storage file content reading m:"},
        {"another Q0", "3 8\n2 2\n0.4 0.4\n50 50\n0.2 0.1\n0.5 0.5\n", 71, "error in storage file content reading Q0:"},
    };
    for (const Case& c : cases) {
        RunoffRun run;
        UnsatzonSection soil;
        soil.values = same;
        soil.gridCode = "3";
        ASSERT_EQ(run.run(soil), 0) << c.name << run.output;
        run.keepState();
        soil.values = c.values;
        soil.tail = "1     # read code\nstorage.txt\n";
        EXPECT_EQ(run.run(soil), c.code) << c.name << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.name << run.output;
    }
}

}  // namespace
