// A tracer through the example catchment with the snow and interception
// models on: an evaporating tracer of concentration 5 in all the water that
// falls (the snow pack and the leaves lose water by evaporation without
// concentrating it), none in the soil and groundwater at the start.  With 1
// and 2 soil sub-steps it reaches the soil and the runoff, and no table of
// any module shows more than 5; the number of sub-steps changes the runoff's
// concentration only as much as the water numerics change.  The same with
// the glacier of the example, whose runoff joins the soil's.  And a run in
// winter under forest continued from its stored state carries on the
// tracers of the snow pack, the canopy's snow and the leaves' water.  The
// surface-tracer example with tracers of concentration 5 in the rain, the
// soil and the groundwater keeps 5 in the water standing on the ground and,
// up to what evaporation leaves behind, in every table; a run continued from
// its stored state takes the standing water's tracer back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "../../examples/example_catchment_data.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;

// The value columns of every data row of a statistics table.
std::vector<std::vector<double>> tableRows(const fs::path& file) {
    std::istringstream in(readFile(file));
    std::vector<std::vector<double>> rows;
    std::string line;
    for (int k = 0; std::getline(in, line); ++k) {
        if (k < 3) continue;
        std::istringstream fields(line);
        std::vector<double> values;
        for (double v; fields >> v;) values.push_back(v);
        if (values.size() > 4) rows.emplace_back(values.begin() + 4, values.end());
    }
    return rows;
}

// The committed control file `file` with its input and output in `dir`,
// from startday to endday.hour of its month, one evaporating tracer of
// concentration 5 in the water input (its files in `output`, its grids
// written by `gridcode`) and `subSteps` soil sub-steps.
std::string tracerControl(const fs::path& dir, const std::string& file, const fs::path& output, int startDay,
                          int startHour, int endDay, int endMonth, int endHour, int subSteps, int gridcode) {
    fs::create_directories(output);
    std::string text = readFile(fs::path(RUDAZARE_SOURCE_DIR) / "examples" / file);
    auto replace = [&](const std::string& from, const std::string& to) {
        const std::size_t at = text.find(from);
        if (at == std::string::npos) throw std::runtime_error("not in " + file + ": " + from);
        text.replace(at, from.size(), to);
    };
    replace("$set $inpath = ./input/", "$set $inpath = " + (dir / "input").string() + "/");
    text = testsupport::writingInto(text, output);
    replace("starthour = 1\nstartday = 1\n",
            "starthour = " + std::to_string(startHour) + "\nstartday = " + std::to_string(startDay) + "\n");
    text = testsupport::endingOn(text, endDay, endMonth, endHour);
    const std::string subStepLine = "   # sub-steps of the soil, surface and groundwater models";
    const std::size_t at = text.find(subStepLine);
    if (at == std::string::npos) throw std::runtime_error("no sub-step line in " + file);
    const std::size_t lineStart = text.rfind('\n', at) + 1;
    text.replace(lineStart, at - lineStart, std::to_string(subSteps));
    replace("[substance_transport]\n0     # number of tracers\n",
            "[substance_transport]\n1     # number of tracers\nBromide non_radioactive evaporating min_conc = 0 "
            "max_conc = 100 mg/l soilini = 0 gwini = 0 statcode = 2001 gridcode = " +
                std::to_string(gridcode) + " path = " + output.string() + "/ statext = sta gridext = asc\n");
    return testsupport::withStandardGrids(
        text, {"bromide_input.asc concflux_tracer_1_input fillcode = 0 readcode = 0 defaultValue = 5 writecode = 0"});
}

// The tables a run wrote of the tracers whose names begin with `prefixes`
// (their "...point.sta" holds the control point's soil layers, where
// evaporation concentrates it), by name.
using TracerTables = std::map<std::string, std::vector<std::vector<double>>>;
TracerTables tracerTables(const fs::path& output, std::string& written,
                          const std::vector<std::string>& prefixes = {"bro"}) {
    TracerTables tables;
    for (const auto& entry : fs::directory_iterator(output)) {
        const std::string name = entry.path().filename().string();
        written += " " + name;
        if (entry.path().extension() != ".sta") continue;
        for (const std::string& prefix : prefixes)
            if (name.rfind(prefix, 0) == 0 && name != prefix + "point.sta") tables[name] = tableRows(entry.path());
    }
    return tables;
}

TEST(TracerRuns, AnEvaporatingTracerOfTheRainNeverShowsMoreThanItsConcentration) {
    // The rain of 3 June after a dry day; under the sanitizers the example
    // without glacier takes the day of the rain only.  (The first hours of
    // the rain wave differ between 1 and 2 sub-steps more than the day
    // after.)
    const std::pair<const char*, int> cases[] = {{"example_catchment.ini", testsupport::underSanitizers ? 3 : 2},
                                                 {"example_catchment_glacier.ini", 2}};
    testsupport::TemporaryDirectory dir;
    example_catchment::writeInputFiles(dir.path() / "input");
    const int lastDay = 3;
    for (const auto& [file, firstDay] : cases) {
        SCOPED_TRACE(file);
        std::map<int, std::map<std::string, std::vector<std::vector<double>>>> tables;  // by sub-step count
        for (int subSteps : {1, 2}) {
            SCOPED_TRACE(std::to_string(subSteps) + " sub-steps");
            const fs::path output = dir.path() / (std::string(file) + std::to_string(subSteps));
            const std::string text = tracerControl(dir.path(), file, output, firstDay, 1, lastDay, 6, 24, subSteps, 0);
            testsupport::writeFile(dir.path() / "tracer.ini", text);
            std::string console;
            ASSERT_EQ(testsupport::runProgramIn(dir.path(), "tracer.ini", console, "OMP_NUM_THREADS=2 "), 0)
                << console;
            std::string written;
            tables[subSteps] = tracerTables(output, written);
            // The snow, interception and soil models keep a table of the tracer.
            for (const char* name : {"brosnow_.sta", "brointer.sta", "brounsat.sta"})
                ASSERT_EQ(tables[subSteps].count(name), 1u) << name << " among" << written << "\n" << console;
            for (const auto& [name, rows] : tables[subSteps]) {
                EXPECT_EQ(rows.size(), static_cast<std::size_t>(24 * (lastDay - firstDay + 1))) << name;
                for (const std::vector<double>& row : rows)
                    for (double v : row) EXPECT_LE(v, 5.0 + 1e-6) << name;
            }
            // The tracer of the rain reached the soil and its runoff, the
            // glacier's runoff with it.
            const std::vector<double>& last = tables[subSteps]["brounsat.sta"].back();
            for (double v : last) EXPECT_GT(v, 0.1) << "soil";
            double canopy = 0.0;
            for (const std::vector<double>& row : tables[subSteps]["brointer.sta"])
                for (double v : row) canopy = std::max(canopy, v);
            EXPECT_NEAR(canopy, 5.0, 1e-6) << "interception";
        }
        // One sub-step or two: the runoff's concentration at the end agrees.
        const std::vector<double>& one = tables[1]["brounsat.sta"].back();
        const std::vector<double>& two = tables[2]["brounsat.sta"].back();
        ASSERT_EQ(one.size(), two.size());
        for (std::size_t k = 0; k < one.size(); ++k) EXPECT_NEAR(one[k], two[k], 0.1 * one[k]) << k;
    }
}

// Five January days under forest (snow in the crowns and on the ground, the
// leaves' water) as one run against two runs, the second reading the state
// the first stored: the snow and interception storages with their tracers,
// the snow the crowns hold with its tracer, the soil with its tracer.  The
// tracer tables of the snow, the interception and the soil agree from the
// restart on to their last printed digit, and so do the tracer grids the
// runs leave.
TEST(TracerRuns, ARunContinuedFromItsStoredStateKeepsTheTracersOfSnowAndCanopy) {
    testsupport::TemporaryDirectory dir;
    example_catchment::writeInputFiles(dir.path() / "input");
    // The first snow falls on 3 January, the first run ends in its evening.
    const int lastDay = testsupport::underSanitizers ? 4 : 5, splitDay = 3;
    // Every grid of the stored state is written at the end of the run.
    const auto stateful = [&](const fs::path& output, int startDay, int startHour, int endDay, int endHour) {
        std::string text = tracerControl(dir.path(), "example_catchment_forest.ini", output, startDay, startHour,
                                         endDay, 1, endHour, 1, 3);
        for (const char* code : {"\n0                          its write code", "\n84                         its write code"}) {
            for (std::size_t at = text.find(code); at != std::string::npos; at = text.find(code, at + 1))
                text.replace(at + 1, std::string(code).find(' ') - 1, "3");
        }
        return text;
    };
    const auto run = [&](const std::string& text) {
        testsupport::writeFile(dir.path() / "run.ini", text);
        std::string console;
        EXPECT_EQ(testsupport::runProgramIn(dir.path(), "run.ini", console, "OMP_NUM_THREADS=2 "), 0) << console;
        return console;
    };
    const fs::path whole = dir.path() / "whole", first = dir.path() / "first";
    run(stateful(whole, 1, 1, lastDay, 24));
    run(stateful(first, 1, 1, splitDay, 18));
    for (const char* grid : {"brosnow_.asc", "brointer.asc", "brocanop.asc", "brounsat.asc"})
        EXPECT_TRUE(fs::exists(first / grid)) << grid;
    for (const auto& entry : fs::directory_iterator(dir.path() / "input"))
        if (entry.path().extension() == ".asc" && !fs::exists(first / entry.path().filename()))
            fs::copy_file(entry.path(), first / entry.path().filename());
    // The second run reads what the first stored, and its tracer files go
    // where the first run's went.
    std::string second = stateful(first, splitDay, 19, lastDay, 24);
    const auto replace = [&](const std::string& from, const std::string& to) {
        const std::size_t at = second.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        second.replace(at, from.size(), to);
    };
    replace("InitialStateDirectory = $inpath", "InitialStateDirectory = " + first.string() + "/");
    replace("0                          initial storages: start empty", "1 initial storages: read");
    replace("0                          storage grids start empty", "1 storage grids: read");
    replace("0                          read code: 0 the initial state", "1 read code: 1 the initial state");
    run(second);

    const auto continuedHours = static_cast<std::size_t>(lastDay - splitDay + 1) * 24u - 18u;
    // The soil takes no tracer in these days of frost, but must stay at 0.
    // The tracer tables print six significant digits and drop trailing
    // zeros ("5" for 5.00000); the others a fixed number of decimals.
    struct Compared {
        const char* name;
        double moves;
        bool significantDigits;
    };
    const Compared tables[] = {{"brosnow_.sta", 1.0, true},
                               {"brointer.sta", 1.0, true},
                               {"brounsat.sta", 0.0, true},
                               {"snow_storage.stat", 1.0, false},
                               {"interception_storage.stat", 0.01, false}};
    for (const auto& [name, moves, significantDigits] : tables) {
        SCOPED_TRACE(name);
        std::map<std::string, std::vector<double>> one;
        for (testsupport::StatisticsRow& row : testsupport::statisticsRows(whole / name)) one[row.date] = row.values;
        const auto units = testsupport::lastDigits(whole / name);
        const std::vector<testsupport::StatisticsRow> continued = testsupport::statisticsRows(first / name);
        ASSERT_EQ(continued.size(), continuedHours);
        double largest = 0.0;
        for (const testsupport::StatisticsRow& row : continued) {
            ASSERT_EQ(one.count(row.date), 1u) << row.date;
            const std::vector<double>& a = one[row.date];
            const std::vector<double>& unit = units.at(row.date);
            ASSERT_EQ(a.size(), row.values.size()) << row.date;
            ASSERT_EQ(a.size(), unit.size()) << row.date;
            for (std::size_t k = 0; k < a.size(); ++k) {
                const double tolerance = significantDigits ? 1e-5 * std::abs(a[k]) : 1.0001 * unit[k];
                EXPECT_NEAR(row.values[k], a[k], tolerance) << row.date << " column " << k;
                largest = std::max(largest, std::abs(a[k]));
            }
        }
        EXPECT_GE(largest, moves);
    }
    // The tracers the runs leave in the snow, on the leaves and in the snow
    // the crowns hold (which reaches the ground only later) are the same.
    for (const char* grid : {"brosnow_.asc", "brointer.asc", "brocanop.asc"}) {
        SCOPED_TRACE(grid);
        const std::vector<double> one = testsupport::asciiGridCells(whole / grid);
        const std::vector<double> two = testsupport::asciiGridCells(first / grid);
        ASSERT_EQ(one.size(), two.size());
        double largest = 0.0;
        for (std::size_t k = 0; k < one.size(); ++k) {
            EXPECT_NEAR(two[k], one[k], 1e-9 * std::abs(one[k])) << k;
            largest = std::max(largest, one[k]);
        }
        EXPECT_GT(largest, 1.0);
    }
}

// The surface-tracer example on 3 June, from startHour to endHour, its
// files in `output`: two tracers of concentration 5 in the rain, the soil
// and the groundwater, "Chloride" leaving with the water that evaporates,
// "Bromide" staying behind.  Their grids and the water standing on the
// ground are written every hour.  With `state` the run continues from the
// state stored there.
std::string surfaceTracerControl(const fs::path& dir, const fs::path& output, int startHour, int endHour,
                                 const fs::path& state = {}) {
    fs::create_directories(output);
    std::string text = readFile(fs::path(RUDAZARE_SOURCE_DIR) / "examples" / "example_catchment_surface_tracers.ini");
    auto replace = [&](const std::string& from, const std::string& to) {
        const std::size_t at = text.find(from);
        if (at == std::string::npos) throw std::runtime_error("not in the surface-tracer example: " + from);
        text.replace(at, from.size(), to);
    };
    replace("$set $inpath = ./input/", "$set $inpath = " + (dir / "input").string() + "/");
    text = testsupport::writingInto(text, output);
    replace("starthour = 1\nstartday = 1\n", "starthour = " + std::to_string(startHour) + "\nstartday = 3\n");
    text = testsupport::endingOn(text, 3, 6, endHour);
    const std::string tracer =
        " min_conc = 0 max_conc = 100 mg/l soilini = 5 gwini = 5 statcode = 2001 gridcode = 2 path = ./ "
        "statext = sta gridext = asc\n";
    const std::size_t line = text.find("1     # number of tracers\n");
    if (line == std::string::npos) throw std::runtime_error("no tracer count in the surface-tracer example");
    text.replace(line, text.find('\n', text.find("Bromide", line)) + 1 - line,
                 "2     # number of tracers\nChloride non_radioactive evaporating" + tracer +
                     "Bromide non_radioactive non_evaporating" + tracer);
    replace("bromide_input.asc concflux_tracer_1_input fillcode = 0 readcode = 0 defaultValue = 1 writecode = 0",
            "chloride_input.asc concflux_tracer_1_input fillcode = 0 readcode = 0 defaultValue = 5 writecode = 0");
    replace("surface_storage.asc SurfStorSiltingUp fillcode = 0 readcode = 0 defaultValue = 0 writecode = 0",
            "surface_storage.asc SurfStorSiltingUp fillcode = 0 readcode = " + std::string(state.empty() ? "0" : "1") +
                " defaultValue = 0 writecode = 2");
    if (!state.empty()) {
        replace("InitialStateDirectory = $inpath", "InitialStateDirectory = " + state.string() + "/");
        for (const char* read : {"read code: 0 the initial state", "read control parameter for storage grids",
                                 "grid read parameter: 0", "initial storages: start empty"}) {
            const std::size_t at = text.find(read);
            if (at == std::string::npos) throw std::runtime_error(std::string("no line ") + read);
            text.replace(text.rfind('\n', at) + 1, 1, "1");
        }
    }
    return testsupport::withStandardGrids(
        text, {"bromide_input.asc concflux_tracer_2_input fillcode = 0 readcode = 0 defaultValue = 5 writecode = 0"});
}

// The concentrations of a tracer's standing water ("chlSilti", "broSilti")
// in every hour and cell where water stood on the ground.
std::vector<double> standingConcentrations(const fs::path& output, const std::string& tracer) {
    std::vector<double> found;
    const std::string storage = "surface_storage_";
    for (const auto& entry : fs::directory_iterator(output)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(storage, 0) != 0) continue;
        const std::vector<double> water = testsupport::asciiGridCells(entry.path());
        const std::vector<double> held =
            testsupport::asciiGridCells(output / (tracer + "Silti_" + name.substr(storage.size())));
        if (held.size() != water.size()) throw std::runtime_error("grids of unequal size at " + name);
        for (std::size_t k = 0; k < water.size(); ++k)
            if (water[k] > 0.0) found.push_back(held[k]);
    }
    return found;
}

TEST(TracerRuns, TracersOfOneConcentrationKeepItWhereTheWaterStandsAndInTheGroundwater) {
    testsupport::TemporaryDirectory dir;
    example_catchment::writeInputFiles(dir.path() / "input");
    // Water stands on the ground from 16:00 on; the first run ends then and
    // stores its state, the second continues to the end of the day.
    const fs::path first = dir.path() / "first", second = dir.path() / "second", cold = dir.path() / "cold";
    const auto run = [&](const std::string& text) {
        testsupport::writeFile(dir.path() / "run.ini", text);
        std::string console;
        EXPECT_EQ(testsupport::runProgramIn(dir.path(), "run.ini", console, "OMP_NUM_THREADS=2 "), 0) << console;
    };
    run(surfaceTracerControl(dir.path(), first, 1, 16));
    for (const auto& entry : fs::directory_iterator(dir.path() / "input"))
        if (entry.path().extension() == ".asc" && !fs::exists(first / entry.path().filename()))
            fs::copy_file(entry.path(), first / entry.path().filename());
    // The same state once more without the standing water's tracers.
    const fs::path bare = dir.path() / "bare";
    fs::copy(first, bare);
    for (const char* file : {"chlSilti.asc", "broSilti.asc"}) ASSERT_TRUE(fs::remove(bare / file)) << file;
    run(surfaceTracerControl(dir.path(), second, 17, 24, first));
    run(surfaceTracerControl(dir.path(), cold, 17, 24, bare));

    // Every water that reaches the standing water carries 5 of the tracer
    // that leaves with the evaporating water: so does the standing water,
    // before and after the restart.
    for (const fs::path& output : {first, second}) {
        SCOPED_TRACE(output.filename().string());
        const std::vector<double> standing = standingConcentrations(output, "chl");
        EXPECT_GE(standing.size(), 100u);
        for (double c : standing) EXPECT_NEAR(c, 5.0, 1e-9) << "standing water";
        // The tracer that stays behind: the pond keeps the tracer of its
        // water while a few mm of it infiltrate, and its evaporation leaves
        // the tracer behind, so it stands at 5 or a little above.
        const std::vector<double> staying = standingConcentrations(output, "bro");
        EXPECT_GE(staying.size(), 100u);
        for (double c : staying) {
            EXPECT_GE(c, 5.0 * (1.0 - 1e-9)) << "standing water";
            EXPECT_LE(c, 5.0 * 1.1) << "standing water";
        }
        // No table shows more than 5, but for what the soil's
        // evapotranspiration leaves behind: 0.1 % in the layers and the
        // rivers for the tracer that leaves with the evaporating water.  The
        // evapotranspiration draws on the saturated zone too, so:
        // - the aquifer, which shares the saturated zone's tracer, rises by
        //   less than 0.001 % an hour, to below 0.02 % at the end of the
        //   day: 0.03 % for both tracers' groundwater tables;
        // - the water that rises from the saturated zone to the surface
        //   carries it there, up to 5.006 before the rain at 16:00: 0.15 %.
        // The tracer that stays behind also where the leaves' water and the
        // water the vegetation takes from the surface evaporate gains a few
        // per cent in a day, in its runoff too: 10 %; its table of the
        // leaves' water, which dries up again and again, is no bound.
        std::string written;
        const auto tables = tracerTables(output, written, {"chl", "bro"});
        for (const char* name : {"chlSurfa.sta", "chlunsat.sta", "chlrouti.sta", "chlgrou1.sta", "brogrou1.sta",
                                 "broSurfa.sta", "brounsat.sta"})
            EXPECT_EQ(tables.count(name), 1u) << name << " among" << written;
        for (const auto& [name, rows] : tables) {
            if (name == "brointer.sta") continue;
            const double bound = name == "chlgrou1.sta" || name == "brogrou1.sta" ? 5.0 * (1.0 + 3e-4)
                                 : name == "chlSurfa.sta"                             ? 5.0 * (1.0 + 1.5e-3)
                                 : name.rfind("chl", 0) == 0                          ? 5.0 * (1.0 + 1e-3)
                                                                                      : 5.0 * 1.1;
            for (const std::vector<double>& row : rows)
                for (double v : row) EXPECT_LE(v, bound) << name;
        }
    }
    // Without the stored tracer the standing water starts without it, and
    // the rain of 5 mixes with it.
    const std::vector<double> standing = standingConcentrations(cold, "chl");
    ASSERT_FALSE(standing.empty());
    EXPECT_LT(*std::min_element(standing.begin(), standing.end()), 4.0);
}

}  // namespace
