// The channel routing in runs of the program: the example catchment with its
// routing switched on, and a routing that has no runoff to route.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../../examples/example_catchment_data.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

class RoutingProgram : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(dir.path() / "input");
        example_catchment::writeInputFiles(dir.path() / "input");
        fs::create_directories(dir.path() / "output");
    }
    // The committed example control file with its directories in the scratch directory.
    std::string exampleControl() const {
        std::string text = testsupport::readFile(fs::path(RUDAZARE_SOURCE_DIR) / "examples" / "example_catchment.ini");
        replace(text, "$set $inpath = ./input/", "$set $inpath = " + (dir.path() / "input").string() + "/");
        replace(text, "$set $outpath = ./output/", "$set $outpath = " + (dir.path() / "output").string() + "/");
        return text;
    }
    // The example without its reservoir: subbasin 1 drains straight into its channel.
    std::string exampleWithoutReservoir() const {
        std::string text = exampleControl();
        const auto from = text.find("TG 1 (");
        const auto to = text.find("TG 3 (");
        if (from == std::string::npos || to == std::string::npos) {
            ADD_FAILURE() << "the example has no reservoir description";
            return text;
        }
        text.erase(from, to - from);
        return text;
    }
    static void replace(std::string& text, const std::string& what, const std::string& with) {
        const auto at = text.find(what);
        ASSERT_NE(at, std::string::npos) << what;
        text.replace(at, what.size(), with);
    }
    std::string readRouted() const {
        return testsupport::readFile(dir.path() / "output" / "routed_discharge.stat");
    }
    int run(const std::string& control) {
        dir.write("run.ini", control);
        return testsupport::runProgramIn(dir.path(), "run.ini", output, "OMP_NUM_THREADS=2 ");
    }
    testsupport::TemporaryDirectory dir;
    std::string output;
};

std::vector<std::string> linesOf(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_F(RoutingProgram, ExampleCatchmentWritesItsChannelTablesAndTheRoutedTable) {
    // June 2001, under the sanitizers its first ten days.
    const int days = testsupport::underSanitizers ? 10 : 30;
    const std::size_t steps = 24u * static_cast<std::size_t>(days);
    ASSERT_EQ(run(testsupport::endingOn(exampleControl(), days, 6)), 0) << output;
    // Subbasins 1 and 2 have channels to the outlet of 3; subbasin 3 has none.
    for (const char* name : {"wq_table.001", "wq_table.002"}) {
        const std::string table = testsupport::readFile(dir.file(name));
        ASSERT_FALSE(table.empty()) << name;
        EXPECT_NE(table.find("to the outlet of subbasin 3\n"), std::string::npos) << table;
        // 23 lines of heading, parameters and column heads, then a row per table
        // specific discharge: 10 intervals, 11 rows.
        EXPECT_EQ(linesOf(table).size(), 23u + 11u) << table;
    }
    EXPECT_FALSE(fs::exists(dir.file("wq_table.003")));
    // Header lines: codes, description, the relative areas of the zone grid's
    // 306, 166 and 390 cells, the outlet of 3 holding the whole 862.
    const std::vector<std::string> routed =
        linesOf(testsupport::withoutGoodnessOfFit(readRouted()));
    ASSERT_GE(routed.size(), 3u) << output;
    EXPECT_EQ(routed[0], "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\t\"3\"");
    EXPECT_EQ(routed[1], "routed discharge [mm per subbasin] _submodel:routing_model");
    EXPECT_EQ(routed[2], "--\t--\t--\t--\t0.3549884\t0.1925754\t1.0000000");
    // One row per hourly step of the run, the discharge of every subbasin.
    ASSERT_EQ(routed.size(), 3u + steps);
    EXPECT_EQ(routed[3].rfind("2001\t 6\t 1\t 1\t", 0), 0u) << routed[3];
    const std::string lastRow = std::string("2001\t 6\t") + (days < 10 ? " " : "") + std::to_string(days) + "\t24\t";
    EXPECT_EQ(routed.back().rfind(lastRow, 0), 0u) << routed.back();
    for (std::size_t i = 3; i < routed.size(); ++i) {
        std::istringstream row(routed[i]);
        std::vector<double> values;
        for (double v; row >> v;) values.push_back(v);
        ASSERT_EQ(values.size(), 4u + 3u) << routed[i];
        for (std::size_t k = 4; k < values.size(); ++k) EXPECT_GE(values[k], 0.0) << routed[i];
    }
    // The reservoir of subbasin 1: one balance row per step, its volume
    // changes by inflow minus outflow, and the routed runoff of subbasin 1 is
    // its outflow in mm per step over the subbasin's 306 cells of 0.25 km2.
    const std::vector<std::string> balance =
        linesOf(testsupport::readFile(dir.path() / "output" / "reservoir_1.stat"));
    ASSERT_EQ(balance.size(), 3u + steps) << output;
    EXPECT_EQ(balance[1], "reservoir_1");
    EXPECT_EQ(balance[0].rfind("YY\tMM\tDD\tHH\tW[m]\tA[m2]\tV[m3]\tQin[m3]", 0), 0u) << balance[0];
    double volume = 400000.0;
    double inflow = 0.0;
    for (std::size_t i = 3; i < balance.size(); ++i) {
        std::istringstream row(balance[i]);
        std::vector<double> v;
        for (double x; row >> x;) v.push_back(x);
        ASSERT_EQ(v.size(), 4u + 30u) << balance[i];
        const double qin = v[7], qout = v[10], qoutRate = v[12];
        EXPECT_NEAR(v[6], volume + qin - qout, 1e-5 * volume + 1e-3) << balance[i];
        EXPECT_NEAR(qout, qoutRate * 3600.0, 1e-5 * qout + 1e-9) << balance[i];
        volume = v[6];
        inflow += qin;
        std::istringstream routedRow(routed[i]);
        std::vector<double> r;
        for (double x; routedRow >> x;) r.push_back(x);
        ASSERT_EQ(r.size(), 7u);
        EXPECT_NEAR(r[4], qoutRate * 3600.0 / (306 * 0.25e6) * 1000.0, 6e-6) << routed[i] << "\n" << balance[i];
    }
    // The soil of subbasin 1 yields runoff: the reservoir receives it.
    EXPECT_GT(inflow, 0.0);

    // The outlet is compared with the observed table: after the dated rows
    // the four goodness-of-fit blocks of 21 time shifts, subbasins 1 and 2
    // without observations (no figure, -9999).  The R-square of shift 0,
    // computed here from the printed discharges and the observed table over
    // the steps after the first 48: 1 - var(simulated - observed) with n - 1,
    // over the variance of the observations.
    const std::string whole = readRouted();
    const std::size_t footer = whole.find("\n----------------------\n");
    ASSERT_NE(footer, std::string::npos) << output;
    const std::vector<std::string> fit = linesOf(whole.substr(footer + 1));
    ASSERT_EQ(fit.size(), 1u + 4u * 22u);
    const std::string labels[4] = {"lin. R-square", "log. R-square", "coeff.var.lin", "coeff.var.log"};
    const std::string shiftZeroLabels[4] = {"LIN. R-SQUARE", "LOG. R-SQUARE", "COEFF.VAR.LIN", "COEFF.VAR.LOG"};
    double printedR2 = 0.0;
    for (std::size_t b = 0; b < 4; ++b) {
        EXPECT_EQ(fit[1 + 22 * b + 21], "----------------------");
        for (std::size_t i = 0; i < 21; ++i) {
            const std::string& line = fit[1 + 22 * b + i];
            const std::string start = (i == 10 ? shiftZeroLabels[b] : labels[b]) + "\t" +
                                      std::to_string(static_cast<int>(i) - 10) + "\t-9999.0000\t-9999.0000\t";
            EXPECT_EQ(line.rfind(start, 0), 0u) << line;
            if (b == 0 && i == 10) printedR2 = std::stod(line.substr(line.rfind('\t') + 1));
        }
    }
    const std::vector<std::string> observed =
        linesOf(testsupport::readFile(dir.path() / "input" / "observed_discharge.dat"));
    ASSERT_EQ(observed.size(), 2u + 30u * 24u);
    double pairs = 0.0, squaredDifferences = 0.0, sum = 0.0, squares = 0.0;
    for (std::size_t k = 48; k < steps; ++k) {
        std::istringstream o(observed[2 + k]), r(routed[3 + k]);
        std::vector<double> ov, rv;
        for (double x; o >> x;) ov.push_back(x);
        for (double x; r >> x;) rv.push_back(x);
        ASSERT_EQ(ov.size(), 5u);
        ASSERT_EQ(std::vector<double>(ov.begin(), ov.begin() + 4), std::vector<double>(rv.begin(), rv.begin() + 4));
        pairs += 1.0;
        squaredDifferences += (rv[6] - ov[4]) * (rv[6] - ov[4]);
        sum += ov[4];
        squares += ov[4] * ov[4];
    }
    const double observedVariance = (squares - sum * sum / pairs) / (pairs - 1.0);
    const double expected = 1.0 - squaredDifferences / (pairs - 1.0) / observedVariance;
    // The printed discharges carry five decimals: a thousandth of the figure
    // (the shifts next to 0 differ from it by some 0.02).
    EXPECT_NEAR(printedR2, expected, 1.5e-3);
    EXPECT_GT(expected, 0.0);
    for (const char* line : {"number inbetween areas (routings)    : 2", "so the total of routingchannels is   : 2",
                             "routing the initialization discharges ("})
        EXPECT_NE(output.find(line), std::string::npos) << line;
}

// A reservoir's rule table names what it passes over at the user's line (a
// value after a row's last, a row beyond the count, a misspelt key) and
// routes as the table without them.
TEST_F(RoutingProgram, RuleTableNamesWhatItPassesOverAndRoutesWithoutIt) {
    const std::string control = testsupport::endingOn(exampleControl(), 1, 6);
    ASSERT_EQ(run(control), 0) << output;
    const std::string routed = readRouted();
    std::string edited = control;
    replace(edited, "2000000  4\n", "2000000  4  9\n4000000  8\nTargetcap = 2\n");
    ASSERT_EQ(run(edited), 0) << output;
    EXPECT_EQ(readRouted(), routed);
    const char* const warnings[] = {
        "table row 2 takes 2 numbers; \"9\" after them is not used\n(line ", "is line 447 of the control file",
        "the header gives 2 table rows; this row after them is not used: 4000000  8\n(line ",
        "is line 448 of the control file",
        "unknown key Targetcap in line ",
        "section [abstraction_rule_reservoir_1]: the line is not used; did you mean TargetCap?\n(line ",
        "is line 449 of the control file"};
    for (const char* w : warnings) EXPECT_NE(output.find(w), std::string::npos) << w << "\n" << output;
}

TEST_F(RoutingProgram, RoutingWithoutTheSoilModelHasNothingToRoute) {
    std::string control = exampleControl();
    replace(control, "[unsatzon_model]\n1", "[unsatzon_model]\n0");
    // The aquifer lies below the soil columns and goes with them.
    replace(control, "[groundwater_flow]\n1", "[groundwater_flow]\n0");
    EXPECT_EQ(run(control), 43) << output;
    EXPECT_NE(output.find("No valid discharges for discharge routing!"), std::string::npos) << output;
}

// A total-runoff table of an earlier run: hours from 1 June 2001, 1:00, with
// 1, 2 and 3 mm in subbasins 1, 2 and 3 and, unless cut, the total column.
std::string storedRunoff(int firstHour, int hours, bool totalColumn = true) {
    std::ostringstream s;
    s << "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\t\"3\"" << (totalColumn ? "\ttot_average" : "") << "\n"
      << "total runoff [mm per zone]\n--\t--\t--\t--\t0.35\t0.19\t0.45" << (totalColumn ? "\t1.0" : "") << "\n";
    for (int h = firstHour; h < firstHour + hours; ++h)
        s << "2001\t6\t" << 1 + (h - 1) / 24 << "\t" << (h - 1) % 24 + 1 << "\t1.0\t2.0\t3.0"
          << (totalColumn ? "\t2.0" : "") << "\n";
    return s.str();
}

TEST_F(RoutingProgram, RoutingOnlyModeRoutesTheRunoffTableOfAnEarlierRun) {
    // 120 hours of a month: the run ends after the table's last row.
    dir.write("output/qg.stat", storedRunoff(1, 120));
    dir.write("run.ini", exampleWithoutReservoir());
    ASSERT_EQ(testsupport::runProgramIn(dir.path(), "run.ini -mode:routing", output), 0) << output;
    EXPECT_NE(output.find("looking for starting date in " + (dir.path() / "output" / "qg.stat").string()),
              std::string::npos);
    const std::vector<std::string> routed =
        linesOf(testsupport::withoutGoodnessOfFit(readRouted()));
    ASSERT_EQ(routed.size(), 3u + 120u) << output;
    EXPECT_EQ(routed[3].rfind("2001\t 6\t 1\t 1\t1.00000\t2.00000\t", 0), 0u) << routed[3];
    // The outlet of 3 settles at the area-weighted runoff of the 306, 166 and
    // 390 cells: (306 * 1 + 166 * 2 + 390 * 3) / 862, once the flood plains'
    // slow storages (12 h) have filled.
    EXPECT_EQ(routed.back(), "2001\t 6\t 5\t24\t1.00000\t2.00000\t2.09745");
}

// Routing only, with and without an abstraction of 2 m3/s from a dated table
// at the outlet of subbasin 3: the abstraction's table holds 2 m3/s in every
// step, the outlet's routed runoff is lower by 2 m3/s over its 215.5 km2
// (0.0334107 mm an hour), and the routing's state goes to "storage.ftz".
TEST_F(RoutingProgram, AbstractionFromADatedTableLowersTheOutlet) {
    std::ostringstream rates;
    rates << "YY\tMM\tDD\tHH\tvalue\n";
    for (int h = 1; h <= 48; ++h) rates << "2001\t6\t" << 1 + (h - 1) / 24 << "\t" << (h - 1) % 24 + 1 << "\t2\n";
    dir.write("rates.txt", rates.str());
    const auto routedRows = [&](const std::string& control) {
        dir.write("output/qg.stat", storedRunoff(1, 48));
        dir.write("run.ini", control);
        EXPECT_EQ(testsupport::runProgramIn(dir.path(), "run.ini -mode:routing", output), 0) << output;
        std::vector<std::vector<double>> rows;
        const std::vector<std::string> lines =
            linesOf(testsupport::withoutGoodnessOfFit(readRouted()));
        for (std::size_t i = 3; i < lines.size(); ++i) {
            std::istringstream row(lines[i]);
            rows.emplace_back();
            for (double v; row >> v;) rows.back().push_back(v);
        }
        return rows;
    };
    const auto plain = routedRows(exampleWithoutReservoir());
    std::string control = exampleWithoutReservoir();
    const std::string channel = "OL 2 (kh=2, kv=8, Bh=5, Bv=60, Th=1.0, Mh=28, Mv=12, I=0.02, L=6000, AE=41.5)\n";
    replace(control, channel,
            channel + "AL 4 (mode = from_file input_file = rates.txt column = 5 output = taken.txt)\n");
    const auto abstracted = routedRows(control);
    ASSERT_EQ(plain.size(), 48u);
    ASSERT_EQ(abstracted.size(), 48u);
    for (std::size_t i = 0; i < plain.size(); ++i) {
        ASSERT_EQ(plain[i].size(), 7u);
        ASSERT_EQ(abstracted[i].size(), 7u);
        EXPECT_EQ(abstracted[i][4], plain[i][4]);
        EXPECT_EQ(abstracted[i][5], plain[i][5]);
        EXPECT_NEAR(plain[i][6] - abstracted[i][6], 2.0 * 3.6 / 215.5, 1.0001e-5) << i;
    }
    const std::vector<std::string> taken = linesOf(testsupport::readFile(dir.path() / "output" / "taken.txt"));
    ASSERT_EQ(taken.size(), 3u + 48u) << output;
    EXPECT_EQ(taken[0], "YY\tMM\tDD\tHH\tm^3/s");
    EXPECT_EQ(taken[1], "abstraction_4");
    EXPECT_EQ(taken[3], "2001\t 6\t 1\t 1\t2");
    EXPECT_EQ(taken.back(), "2001\t 6\t 2\t24\t2");
    EXPECT_EQ(testsupport::readFile(dir.path() / "output" / "storage.ftz").rfind("[routing_model]\n", 0), 0u);
}

TEST_F(RoutingProgram, RoutingOnlyModeRefusesUnfitRunoffTables) {
    struct Case {
        const char* what;
        std::string table;  // empty: no table
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"no table", "", 1400,
         "\nseparate routing with -mode:routing can only be done with valid input data as result of a former model "
         "run (total runoff for each subbasin)!"},
        {"no total column", storedRunoff(1, 5, false), 1410,
         " doesn't match the number of subbasins defined in the control file!"},
        {"starting after the start", storedRunoff(5, 10), 1420,
         "error looking for start date 2001-06-01 01:00 (run into error at actual position: 2001-06-01 14:00) in "},
    };
    for (const Case& c : cases) {
        fs::remove(dir.path() / "output" / "qg.stat");
        if (!c.table.empty()) dir.write("output/qg.stat", c.table);
        dir.write("run.ini", exampleControl());
        // The process's exit status keeps the code's low byte.
        EXPECT_EQ(testsupport::runProgramIn(dir.path(), "run.ini -mode:routing", output), c.code % 256)
            << c.what << output;
        EXPECT_NE(output.find(c.text), std::string::npos) << c.what << output;
        EXPECT_NE(output.find("Program aborted with exit code " + std::to_string(c.code)), std::string::npos)
            << c.what << output;
    }
}

}  // namespace
