// The example catchment from station data to discharge, through the program:
// every control file of examples/ run to its end, a run continued from its
// stored state, the routing of a run's total runoff on its own, and the
// surface routing between the soil and the channels.  The runs cover a few
// days of June 2001 around the rain of 3 June, or of the winter.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../../examples/example_catchment_data.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace ec = example_catchment;
using testsupport::readFile;

// A statistics table: the value columns of every row by its date ("YY MM DD HH").
struct Table {
    std::vector<std::string> dates;
    std::map<std::string, std::vector<double>> rows;
};

Table readTable(const fs::path& file) {
    Table table;
    for (testsupport::StatisticsRow& row : testsupport::statisticsRows(file)) {
        table.dates.push_back(row.date);
        table.rows[row.date] = std::move(row.values);
    }
    return table;
}

struct Moment {
    int day;
    int hour;
};

// The precipitation section's scaling factor: rain four times as heavy makes
// water stand on the soil and run off at the surface.
const std::string heavyRainFrom =
    "precipitation.asc           result grid\n43                          write code: daily sums, and the last grid "
    "at the end\n1.0";
const std::string heavyRainTo =
    "precipitation.asc           result grid\n43                          write code: daily sums, and the last grid "
    "at the end\n4.0";

class ExampleCatchmentRuns : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(RUDAZARE_BINARY)) << "the program " << RUDAZARE_BINARY << " is not built";
        ec::writeInputFiles(dir.path() / "input");
    }
    static void replace(std::string& text, const std::string& what, const std::string& with) {
        const auto at = text.find(what);
        ASSERT_NE(at, std::string::npos) << what;
        text.replace(at, what.size(), with);
    }
    // The committed control file for the hours from..to of June 2001, its
    // output in the directory `output` below the scratch directory.
    std::string control(const std::string& output, Moment from, Moment to) const {
        std::string text = readFile(fs::path(RUDAZARE_SOURCE_DIR) / "examples" / "example_catchment.ini");
        fs::create_directories(dir.path() / output);
        replace(text, "$set $inpath = ./input/", "$set $inpath = " + (dir.path() / "input").string() + "/");
        replace(text, "$set $outpath = ./output/", "$set $outpath = " + (dir.path() / output).string() + "/");
        replace(text, "starthour = 1\nstartday = 1\n",
                "starthour = " + std::to_string(from.hour) + "\nstartday = " + std::to_string(from.day) + "\n");
        replace(text, "endhour = 24\nendday = 30\n",
                "endhour = " + std::to_string(to.hour) + "\nendday = " + std::to_string(to.day) + "\n");
        return text;
    }
    int run(const std::string& text, const std::string& arguments = "") {
        dir.write("run.ini", text);
        return testsupport::runProgramIn(dir.path(), "run.ini" + arguments, console, "OMP_NUM_THREADS=2 ");
    }
    fs::path out(const std::string& output) const { return dir.path() / output; }

    testsupport::TemporaryDirectory dir;
    std::string console;
};

// Ten days as one run against the same days as two runs, the second reading
// the state the first one stored (read code 1): the soil columns, the
// groundwater heads, the pond grids, the interception and snow storages and
// the runoff storages of the subbasins and channels, their numbers written
// with the digits that read back to the same value.  The heavy rain of 3 June
// is still draining from the storages when the second run starts on 6 June.
// From the restart on, every table of the soil, the groundwater, the
// interception, the snow, the evapotranspiration and the routing agrees to its
// last printed digit, the land uses' root depth included: a run's first day takes that
// day's day-curve values as a run passing through it does.
//
// The night steps of the evapotranspiration take the mean relative sunshine
// of the day steps before them: the split falls in the evening (after hour
// 18), while that day's sum is still growing, so the second run's night
// takes the sum, the day-step count and the in-day state of the stored
// evapotranspiration section.
TEST_F(ExampleCatchmentRuns, RunContinuedFromItsStoredStateGivesTheTablesOfOneRun) {
    // Five and five days; under the sanitizers two and three, the second
    // run starting on the day of the rain.
    const int lastDay = testsupport::underSanitizers ? 5 : 10;
    const int splitDay = testsupport::underSanitizers ? 3 : 6;
    const auto stateful = [&](const std::string& output, Moment from, Moment to) {
        std::string text = control(output, from, to);
        replace(text, heavyRainFrom, heavyRainTo);
        return text;
    };
    ASSERT_EQ(run(stateful("whole", {1, 1}, {lastDay, 24})), 0) << console;
    ASSERT_EQ(run(stateful("first", {1, 1}, {splitDay, 18})), 0) << console;

    // The routing writes its section first, the soil appends its own, the
    // evapotranspiration follows, the snow model comes last.
    const std::string stored = readFile(out("first") / "soil_storage.txt_0");
    EXPECT_EQ(stored.rfind("[routing_model]\n", 0), 0u);
    const auto soilSection = stored.find("\n[unsatzon_model]");
    const auto sunshineSection = stored.find("\n[evapotranspiration]\n1 ");
    const auto snowSection = stored.find("\n[snow_model]\n");
    EXPECT_NE(soilSection, std::string::npos);
    ASSERT_NE(sunshineSection, std::string::npos) << "stored in a day step";
    EXPECT_LT(soilSection, sunshineSection);
    if (snowSection != std::string::npos) {
        EXPECT_LT(sunshineSection, snowSection);
    }

    // The second run reads its grids and its state from the first run's output.
    for (const auto& entry : fs::directory_iterator(dir.path() / "input"))
        if (entry.path().extension() == ".asc" && !fs::exists(out("first") / entry.path().filename()))
            fs::copy_file(entry.path(), out("first") / entry.path().filename());
    std::string second = stateful("second", {splitDay, 19}, {lastDay, 24});
    replace(second, "InitialStateDirectory = $inpath", "InitialStateDirectory = " + out("first").string() + "/");
    replace(second, "0                          initial storages: start empty", "1 initial storages: read");
    replace(second, "0                          read code: 0 the initial state", "1 read code: 1 the initial state");
    replace(second, "0                          grid read parameter: 0 the heads start",
            "1                          grid read parameter: 1 the heads start");
    ASSERT_EQ(run(second), 0) << console;

    // June has no snow in the example: its storage table stays 0 in both runs.
    struct Compared {
        const char* file;
        bool moves;
    };
    const Compared tables[] = {
        {"qd.stat", true},
        {"qi.stat", true},
        {"qb.stat", true},
        {"qg.stat", true},
        {"gwn.stat", true},
        {"gwstand.stat", true},
        {"gwex.stat", true},
        {"infilt.stat", true},
        {"sb_1.stat", true},
        {"sb_2.stat", true},
        {"root.stat", true},
        {"etr.stat", true},
        {"etp.stat", true},
        {"interception_storage.stat", true},
        {"snow_storage.stat", false},
        {"routed_discharge.stat", true},
        {"reservoir_1.stat", true},
    };
    const auto wholeHours = static_cast<std::size_t>(lastDay) * 24u;
    const auto continuedHours = static_cast<std::size_t>(lastDay - splitDay + 1) * 24u - 18u;
    for (const Compared& t : tables) {
        SCOPED_TRACE(t.file);
        const Table whole = readTable(out("whole") / t.file);
        const Table continued = readTable(out("second") / t.file);
        const auto units = testsupport::lastDigits(out("whole") / t.file);
        ASSERT_EQ(whole.dates.size(), wholeHours);
        ASSERT_EQ(continued.dates.size(), continuedHours);
        EXPECT_EQ(continued.dates.front(), "2001 6 " + std::to_string(splitDay) + " 19");
        double largest = 0.0;
        for (const std::string& date : continued.dates) {
            const std::vector<double>& a = whole.rows.at(date);
            const std::vector<double>& b = continued.rows.at(date);
            const std::vector<double>& unit = units.at(date);
            ASSERT_EQ(a.size(), b.size()) << date;
            ASSERT_EQ(a.size(), unit.size()) << date;
            for (std::size_t k = 0; k < a.size(); ++k) {
                EXPECT_NEAR(b[k], a[k], 1.0001 * unit[k]) << date << " column " << k;
                largest = std::max(largest, std::abs(a[k]));
            }
        }
        if (t.moves) {
            EXPECT_GT(largest, 1e-3);
        }
    }
}

// A run started on 3 June takes, from its first hour, the land-use values of
// 3 June (the root depth of every subbasin), those a run from 1 June shows
// on that day; the curves move from day to day in early June, so the values
// of 2 June differ.
TEST_F(ExampleCatchmentRuns, RunStartedOnALaterDayTakesThatDaysLandUseValues) {
    ASSERT_EQ(run(control("from1", {1, 1}, {3, 6})), 0) << console;
    ASSERT_EQ(run(control("from3", {3, 1}, {3, 6})), 0) << console;
    const Table longer = readTable(out("from1") / "root.stat");
    const Table later = readTable(out("from3") / "root.stat");
    ASSERT_EQ(later.dates.size(), 6u);
    for (const std::string& date : later.dates) {
        SCOPED_TRACE(date);
        EXPECT_EQ(later.rows.at(date), longer.rows.at(date));
        EXPECT_NE(later.rows.at(date), longer.rows.at("2001 6 2 6"));
    }
}

// Irrigation switched on in the example: every cell (code 10) receives 24 mm
// from groundwater on 3 June, 1 mm in every hourly step of that day, added to
// its precipitation and taken out of its saturated zone.  The groundwater
// table holds up to 1 mm for every subbasin on 3 June and 0 on the other days; the
// surface-water table 0 throughout.  The total runoff is that of the run
// without irrigation until 3 June and differs from it afterwards.
TEST_F(ExampleCatchmentRuns, IrrigationFromGroundwaterOnOneDay) {
    std::string plain = control("plain", {1, 1}, {4, 24});
    ASSERT_EQ(run(plain), 0) << console;
    std::string text = control("irrigated", {1, 1}, {4, 24});
    replace(text, "[irrigation]\n0     # irrigation switch: off\n$time # time step in minutes\n",
            "[irrigation]\n1\n$time\nirrigation_groundwater.stat 2001\nirrigation_surface.stat 2001\n");
    replace(text, "[irrigation_table]\n0     # number of irrigation codes\n",
            "[irrigation_table]\n1\n10 grass 1 1\n30 80\n1\n6 3 24\n");
    text = testsupport::withStandardGrids(
        text, {"irrigation_codes.asc irrigation_codes fillcode = 0 readcode = 0 defaultValue = 10 writecode = 0"});
    ASSERT_EQ(run(text), 0) << console;
    const Table groundwater = readTable(out("irrigated") / "irrigation_groundwater.stat");
    const Table surface = readTable(out("irrigated") / "irrigation_surface.stat");
    ASSERT_EQ(groundwater.dates.size(), 4u * 24u);
    ASSERT_EQ(surface.dates.size(), 4u * 24u);
    for (const std::string& date : groundwater.dates) {
        const bool third = date.rfind("2001 6 3 ", 0) == 0;
        // River cells, a few in every subbasin, whose lowest layer the river
        // has begun to drain hold their water table there and have nothing
        // above field capacity below it to pump.
        for (const double v : groundwater.rows.at(date)) {
            if (third) {
                EXPECT_LE(v, 1.0) << date;
                EXPECT_GT(v, 0.95) << date;
            } else {
                EXPECT_EQ(v, 0.0) << date;
            }
        }
        for (const double v : surface.rows.at(date)) EXPECT_EQ(v, 0.0) << date;
    }
    const Table without = readTable(out("plain") / "qg.stat");
    const Table with = readTable(out("irrigated") / "qg.stat");
    ASSERT_EQ(with.dates, without.dates);
    bool differs = false;
    for (const std::string& date : with.dates) {
        if (date.rfind("2001 6 1 ", 0) == 0 || date.rfind("2001 6 2 ", 0) == 0) {
            EXPECT_EQ(with.rows.at(date), without.rows.at(date)) << date;
        } else if (with.rows.at(date) != without.rows.at(date)) {
            differs = true;
        }
    }
    EXPECT_TRUE(differs);
}

// The total runoff table of a run, routed on its own (-mode:routing), gives
// the run's routed discharge once the channel storages have forgotten how
// they started: the run fills them from its initial baseflow, the routing on
// its own from the table's first row.  Compared from 3 June, the day of the
// rain, to one unit of the routed table's fifth decimal.
TEST_F(ExampleCatchmentRuns, RoutingTheStoredTotalRunoffGivesTheRunsRoutedDischarge) {
    const std::string text = control("output", {1, 1}, {4, 24});
    ASSERT_EQ(run(text), 0) << console;
    const Table routed = readTable(out("output") / "routed_discharge.stat");
    fs::remove(out("output") / "routed_discharge.stat");
    ASSERT_EQ(run(text, " -mode:routing"), 0) << console;
    const Table alone = readTable(out("output") / "routed_discharge.stat");
    ASSERT_EQ(routed.dates.size(), 4u * 24u);
    ASSERT_EQ(alone.dates, routed.dates);
    double lowest = 1e300, highest = 0.0;
    for (std::size_t row = 2u * 24u; row < routed.dates.size(); ++row) {
        const std::string& date = routed.dates[row];
        const std::vector<double>& a = routed.rows.at(date);
        const std::vector<double>& b = alone.rows.at(date);
        ASSERT_EQ(a.size(), 3u) << date;
        ASSERT_EQ(b.size(), 3u) << date;
        for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(b[k], a[k], 1.0001e-5) << date << " column " << k;
        lowest = std::min(lowest, a[2]);
        highest = std::max(highest, a[2]);
    }
    // The rain makes the outlet's discharge vary over what is compared (the
    // reservoir of subbasin 1 damps it) by far more than the tolerance.
    EXPECT_GT(highest - lowest, 100.0 * 1.0001e-5);
}

// The surface routing switched on in the example, with river cells on the
// valley floor (the silt loam, in place of the example's rivers, and linked
// to no subbasin) and rain four times as heavy, so that water
// stands on the soil: the run exits 0 and writes its routed discharge.  With
// one sub-step per step, every cell in the first flow-time zone and no
// recession (kelsqd 0), every step closes per subbasin: the direct runoff the
// soil hands over (QD) is what the surface routing handed to the rivers
// (QDSR) plus what stays on the surface (its storage table), to the tables'
// roundings (6, 5 and 6 decimals).
TEST_F(ExampleCatchmentRuns, SurfaceRoutingHandsTheSoilsDirectRunoffToRiversOrKeepsIt) {
    const ec::CatchmentGrids grids = ec::makeGrids();
    ec::Grid depth = grids.soil, width = grids.soil;
    for (std::size_t r = 0; r < depth.size(); ++r)
        for (std::size_t c = 0; c < depth[r].size(); ++c) {
            const bool river = grids.soil[r][c] == 1.0;
            depth[r][c] = river ? 1.0 : 0.0;
            width[r][c] = river ? 10.0 : 0.0;
        }
    const ec::Grid noLinks(depth.size(), std::vector<double>(depth.front().size(), ec::nodata));
    testsupport::writeFile(dir.path() / "input" / "river_depth.asc", ec::asciiGrid(depth, 1));
    testsupport::writeFile(dir.path() / "input" / "river_width.asc", ec::asciiGrid(width, 1));
    testsupport::writeFile(dir.path() / "input" / "river_links.asc", ec::asciiGrid(noLinks, 0));

    std::string text = control("output", {1, 1}, {4, 24});
    replace(text, "flow_times.asc flow_times fillcode = 0 readcode = 1 writecode = 0\n",
            "flow_times.asc flow_times fillcode = 0 readcode = 0 defaultValue = 0 writecode = 0\n");
    text = testsupport::withStandardGrids(
        text, {"surfstor.asc SurfStorSiltingUp fillcode = 0 readcode = 0 defaultValue = 0 writecode = 0"});
    replace(text, "2   # sub-steps of the soil, surface and groundwater models",
            "1   # sub-steps of the soil, surface and groundwater models");
    replace(text, "6 5 10                     kelsqd", "0 0 0                      kelsqd");
    replace(text, heavyRainFrom, heavyRainTo);
    replace(text, "[SurfaceRoutingModel]\n0     # off\n$time\n",
            "[SurfaceRoutingModel]\n1     # on\n$time\n2\nqdsr.stat 2001\nqisr.stat 2001\nqbsr.stat 2001\n"
            "qgsr.stat 2001\nvelocity.stack\n0\nfluxes.stack\n0\n0.001\n20\n0.001\n20\n10\n900\n0.01\n1.0\n0\n"
            "qsur.stat 2001\n");
    ASSERT_EQ(run(text), 0) << console;

    const Table soil = readTable(out("output") / "qd.stat");
    const Table rivers = readTable(out("output") / "qdsr.stat");
    const Table surface = readTable(out("output") / "qsur.stat");
    ASSERT_EQ(soil.dates.size(), 4u * 24u);
    ASSERT_EQ(rivers.dates, soil.dates);
    ASSERT_EQ(surface.dates, soil.dates);
    double handed = 0.0, kept = 0.0;
    for (const std::string& date : soil.dates) {
        const std::vector<double>& d = soil.rows.at(date);
        const std::vector<double>& h = rivers.rows.at(date);
        const std::vector<double>& s = surface.rows.at(date);
        ASSERT_EQ(d.size(), 4u) << date;
        ASSERT_EQ(h.size(), 4u) << date;
        ASSERT_EQ(s.size(), 4u) << date;
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_NEAR(h[k] + s[k], d[k], 6.1e-6) << date << " subbasin " << k + 1;
            EXPECT_GE(h[k], 0.0) << date;
            EXPECT_GE(s[k], 0.0) << date;
            handed = std::max(handed, h[k]);
            kept = std::max(kept, s[k]);
        }
    }
    EXPECT_GT(handed, 1e-3);
    EXPECT_GT(kept, 1e-3);

    const Table routed = readTable(out("output") / "routed_discharge.stat");
    ASSERT_EQ(routed.dates, soil.dates);
    double outlet = 0.0;
    for (const std::string& date : routed.dates) {
        for (double v : routed.rows.at(date)) EXPECT_GE(v, 0.0) << date;
        outlet = std::max(outlet, routed.rows.at(date).back());
    }
    EXPECT_GT(outlet, 0.0);
}


// The example's rivers take the groundwater that stands above their beds
// (surface water interaction 1), and the exfiltration is the subbasins'
// baseflow.  Over two days of June, with two soil sub-steps per hour:
// - every subbasin's baseflow (qb.stat) is positive in every hour, equals
//   its exfiltration table (gwex.stat) and enters its total runoff
//   (qg = qd + qi + qb to the tables' roundings);
// - in the last step every river cell gives the bed's leakage of the water
//   table above the bed (written at the end, gwstand.asc): (table - bed) x
//   leakage coefficient x width / cell size over each of its two sub-steps
//   (gwex.asc holds the whole step), no river cell below its bed and no cell
//   off the rivers gives anything;
// - the last hour's baseflow of each subbasin is twice that leakage (two
//   sub-steps) over the subbasin's cells.
TEST_F(ExampleCatchmentRuns, GroundwaterAboveTheRiverBedsDrainsIntoTheRiversAsBaseflow) {
    ASSERT_EQ(run(control("output", {1, 1}, {2, 24})), 0) << console;
    const Table qb = readTable(out("output") / "qb.stat");
    const Table exfiltration = readTable(out("output") / "gwex.stat");
    const Table qd = readTable(out("output") / "qd.stat");
    const Table qi = readTable(out("output") / "qi.stat");
    const Table qg = readTable(out("output") / "qg.stat");
    ASSERT_EQ(qb.dates.size(), 2u * 24u);
    for (const Table* t : {&exfiltration, &qd, &qi, &qg}) ASSERT_EQ(t->dates, qb.dates);
    for (const std::string& date : qb.dates) {
        const std::vector<double>& b = qb.rows.at(date);
        ASSERT_EQ(b.size(), 4u) << date;
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_GT(b[k], 0.0) << date << " column " << k;
            EXPECT_NEAR(exfiltration.rows.at(date).at(k), b[k], 5.1e-7) << date << " column " << k;
            EXPECT_NEAR(qd.rows.at(date).at(k) + qi.rows.at(date).at(k) + b[k], qg.rows.at(date).at(k), 2.1e-6)
                << date << " column " << k;
        }
    }

    const ec::CatchmentGrids grids = ec::makeGrids();
    const ec::RiverGrids rivers = ec::makeRiverGrids(grids);
    const std::vector<double> given = testsupport::asciiGridCells(out("output") / "gwex.asc");
    const std::vector<double> table = testsupport::asciiGridCells(out("output") / "gwstand.asc");
    ASSERT_EQ(given.size(), static_cast<std::size_t>(ec::nrows * ec::ncols));
    ASSERT_EQ(table.size(), given.size());
    const double subStepSeconds = 3600.0 / 2.0;
    std::map<int, double> leakage, cells;
    std::map<int, int> draining;
    for (std::size_t r = 0; r < grids.zones.size(); ++r)
        for (std::size_t c = 0; c < grids.zones[r].size(); ++c) {
            const double zone = grids.zones[r][c];
            if (zone == ec::nodata) continue;
            const std::size_t i = r * static_cast<std::size_t>(ec::ncols) + c;
            const int z = static_cast<int>(zone);
            cells[z] += 1.0;
            if (rivers.links[r][c] == ec::nodata) {
                EXPECT_EQ(given[i], 0.0) << r << " " << c;
                continue;
            }
            // mm in the sub-step over the cell.
            const double above = std::max(table[i] + rivers.depth[r][c], 0.0);
            const double expected =
                above * rivers.kolmation[r][c] * rivers.width[r][c] / ec::cellsize * subStepSeconds * 1000.0;
            EXPECT_NEAR(given[i], 2.0 * expected, 0.02 * expected + 1e-6) << r << " " << c << " table " << table[i];
            leakage[z] += expected;
            if (expected > 0.0) ++draining[z];
        }
    ASSERT_EQ(cells.size(), 3u);
    const std::vector<double>& last = qb.rows.at(qb.dates.back());
    for (int z = 1; z <= 3; ++z) {
        EXPECT_GE(draining[z], 5) << "subbasin " << z;
        EXPECT_NEAR(last[static_cast<std::size_t>(z - 1)], 2.0 * leakage[z] / cells[z],
                    0.02 * last[static_cast<std::size_t>(z - 1)])
            << "subbasin " << z;
    }
}

// ---- every example ------------------------------------------------------

// One control file of examples/, run in a scratch directory with the
// generated inputs until the end of the given day (an earlier day under the
// sanitizers); `before` is run first in the same directory (the restart
// reads the state that run stores); `shown` are statistics tables of the
// run's output directory that must hold a value other than 0 in a dated row
// (what the example is there to show).
struct ExampleRun {
    const char* file;
    int endday;
    int endmonth;
    int sanitizerEndday;
    const char* before;
    std::vector<std::string> shown;
};

std::ostream& operator<<(std::ostream& out, const ExampleRun& run) { return out << run.file; }

const ExampleRun exampleRuns[] = {
    {"example_catchment.ini", 4, 6, 2, nullptr, {"qg.stat", "routed_discharge.stat", "reservoir_1.stat"}},
    {"example_restart.ini", 4, 6, 2, "example_catchment.ini", {"qg.stat", "routed_discharge.stat"}},
    {"example_catchment_daily.ini", 5, 6, 3, nullptr, {"etp_daily.stat", "substeps_daily.stat"}},
    {"example_catchment_surface_tracers.ini", 4, 6, 3, nullptr, {"qdsr.stat", "qsur.stat"}},
    {"example_catchment_glacier.ini", 3, 6, 2, nullptr, {"glacier_mass_balance.stat", "glacier_runoff.stat"}},
    {"example_catchment_water_use.ini", 4, 6, 4, nullptr,
     {"irrigation_groundwater.stat", "irrigation_surface.stat", "water_supply.stat", "qdsu.stat", "qdsr.stat",
      "gwex.stat"}},
    {"example_catchment_winter.ini", 5, 1, 3, nullptr, {"snow_storage.stat", "p_snow.stat"}},
    {"example_catchment_frozen.ini", 5, 1, 3, nullptr, {"snow_storage.stat", "qg.stat"}},
    {"example_catchment_layered_snow.ini", 5, 1, 3, nullptr, {"snow_storage.stat", "qg.stat"}},
    {"example_catchment_slides.ini", 10, 1, 5, nullptr, {"snow_storage_daily.stat", "input_mass_daily.stat"}},
    {"example_catchment_forest.ini", 5, 1, 3, nullptr, {"canopy_load.stat", "canopy_sublimation.stat"}},
    {"example_catchment_winter_energy.ini", 5, 1, 3, nullptr, {"snow_storage.stat", "snowtemp.stat"}},
    {"example_catchment_glacier_energy.ini", 5, 1, 3, nullptr, {"glacier_mass_balance.stat", "snowtemp.stat"}},
};

// A value that is not a number or not finite, written as the program writes
// them ("nan", "-nan", "inf", "-inf"), outside of words.
bool holdsNonFinite(const std::string& text) {
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto letter = [&](std::size_t at) {
        return at < lower.size() && (std::isalpha(static_cast<unsigned char>(lower[at])) || lower[at] == '_');
    };
    for (const char* word : {"nan", "inf"})
        for (std::size_t at = lower.find(word); at != std::string::npos; at = lower.find(word, at + 1))
            if ((at == 0 || !letter(at - 1)) && !letter(at + 3)) return true;
    return false;
}

// Whether a statistics table holds a value other than 0 in a dated row.
bool holdsNonzeroValue(const fs::path& file) {
    for (const auto& [date, values] : readTable(file).rows)
        for (double v : values)
            if (v != 0.0) return true;
    return false;
}

// The outputs of a release run, file by file, as a 64-bit FNV-1a sum of their
// bytes.  Lines that hold a clock time or the build's date, and the scratch
// directory's path, are left out: everything else is the same on every run,
// on any number of threads.
std::map<std::string, std::string> outputSums(const fs::path& output, const std::string& scratch) {
    std::map<std::string, std::string> sums;
    const auto clockTime = [](const std::string& line) {
        if (line.find("compiled at") != std::string::npos) return true;
        for (std::size_t i = 0; i + 8 <= line.size(); ++i) {
            const auto digit = [&](std::size_t k) { return std::isdigit(static_cast<unsigned char>(line[i + k])); };
            if (digit(0) && digit(1) && line[i + 2] == ':' && digit(3) && digit(4) && line[i + 5] == ':' &&
                digit(6) && digit(7))
                return true;
        }
        return false;
    };
    for (const auto& entry : fs::directory_iterator(output)) {
        if (!entry.is_regular_file()) continue;
        std::uint64_t hash = 14695981039346656037ull;
        std::istringstream text(readFile(entry.path()));
        for (std::string line; std::getline(text, line);) {
            if (clockTime(line)) continue;
            for (std::size_t at = line.find(scratch); at != std::string::npos; at = line.find(scratch, at))
                line.replace(at, scratch.size(), "<scratch>");
            for (const char c : line + '\n') {
                hash ^= static_cast<unsigned char>(c);
                hash *= 1099511628211ull;
            }
        }
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
        sums[entry.path().filename().string()] = hex;
    }
    return sums;
}

// The committed sums of an example's outputs: lines "<output file> <sum>".
std::map<std::string, std::string> committedSums(const std::string& example) {
    std::map<std::string, std::string> sums;
    std::istringstream text(readFile(fs::path(RUDAZARE_SOURCE_DIR) / "tests" / "application" / "example_sums" /
                                     (fs::path(example).stem().string() + ".txt")));
    for (std::string file, sum; text >> file >> sum;) sums[file] = sum;
    return sums;
}

class EveryExample : public ::testing::TestWithParam<ExampleRun> {
protected:
    // The control file shortened to end at the end of `endday`, written
    // into the scratch directory; its output directory is made there.
    void prepare(const std::string& file, int endday, int endmonth) {
        std::string text = readFile(fs::path(RUDAZARE_SOURCE_DIR) / "examples" / file);
        ASSERT_FALSE(text.empty()) << file;
        const std::string key = "$set $outpath = ./";
        const std::size_t at = text.find(key);
        ASSERT_NE(at, std::string::npos) << file;
        const std::size_t from = at + key.size();
        output = dir.path() / text.substr(from, text.find('/', from) - from);
        fs::create_directories(output);
        testsupport::writeFile(dir.path() / file, testsupport::endingOn(text, endday, endmonth));
    }
    testsupport::TemporaryDirectory dir;
    fs::path output;
    std::string console;
};

TEST_P(EveryExample, RunsToItsEndWithFiniteResultsAndShowsWhatItIsFor) {
    ASSERT_TRUE(fs::exists(RUDAZARE_BINARY)) << "the program " << RUDAZARE_BINARY << " is not built";
    const ExampleRun& example = GetParam();
    ec::writeInputFiles(dir.path() / "input");
    const int endday = testsupport::underSanitizers ? example.sanitizerEndday : example.endday;
    for (const char* file : {example.before, example.file}) {
        if (!file) continue;
        prepare(file, endday, example.endmonth);
        ASSERT_EQ(testsupport::runProgramIn(dir.path(), file, console, "OMP_NUM_THREADS=2 "), 0) << file << console;
        EXPECT_EQ(console.find("FATAL"), std::string::npos) << file << console;
    }
    for (const auto& entry : fs::directory_iterator(output)) {
        if (entry.is_regular_file()) {
            EXPECT_FALSE(holdsNonFinite(readFile(entry.path()))) << entry.path();
        }
    }
    for (const std::string& table : example.shown) EXPECT_TRUE(holdsNonzeroValue(output / table)) << table;

    // In the release build every output file is byte for byte what the
    // committed sums say.  A change that is meant to change outputs renews
    // them: RUDAZARE_EXAMPLE_SUMS=<folder> writes each example's sums there,
    // to be copied over tests/application/example_sums/.
    if (testsupport::underSanitizers) return;
    const std::map<std::string, std::string> sums = outputSums(output, dir.path().string());
    if (const char* renew = std::getenv("RUDAZARE_EXAMPLE_SUMS")) {
        std::string lines;
        for (const auto& [file, sum] : sums) lines += file + " " + sum + "\n";
        testsupport::writeFile(fs::path(renew) / (fs::path(example.file).stem().string() + ".txt"), lines);
    }
    const std::map<std::string, std::string> committed = committedSums(example.file);
    EXPECT_FALSE(committed.empty()) << "no committed sums for " << example.file;
    for (const auto& [file, sum] : sums) {
        const auto it = committed.find(file);
        EXPECT_TRUE(it != committed.end() && it->second == sum)
            << example.file << ": output " << file << " has the sum " << sum << ", committed "
            << (it == committed.end() ? std::string("none") : it->second);
    }
    for (const auto& [file, sum] : committed)
        EXPECT_TRUE(sums.count(file)) << example.file << ": committed output " << file << " was not written";
}

INSTANTIATE_TEST_SUITE_P(ControlFiles, EveryExample, ::testing::ValuesIn(exampleRuns),
                         [](const ::testing::TestParamInfo<ExampleRun>& info) {
                             // example_catchment_water_use -> ExampleCatchmentWaterUse
                             std::string name;
                             bool upper = true;
                             for (const char c : fs::path(info.param.file).stem().string()) {
                                 if (c == '_') {
                                     upper = true;
                                     continue;
                                 }
                                 name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
                                 upper = false;
                             }
                             return name;
                         });

// A control file added to examples/ is run by the table above.
TEST(EveryExampleListed, EveryControlFileOfTheExamplesIsInTheTable) {
    std::vector<std::string> listed;
    for (const ExampleRun& run : exampleRuns) listed.emplace_back(run.file);
    int files = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(RUDAZARE_SOURCE_DIR) / "examples")) {
        if (entry.path().extension() != ".ini") continue;
        ++files;
        EXPECT_NE(std::find(listed.begin(), listed.end(), entry.path().filename().string()), listed.end())
            << entry.path().filename() << " is run by no test";
    }
    EXPECT_EQ(files, static_cast<int>(listed.size()));
}

}  // namespace
