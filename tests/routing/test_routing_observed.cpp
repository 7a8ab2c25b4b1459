// The routed discharge against an observed-discharge table: the goodness of
// fit appended to the routed table, the R-square offset, unreadable and
// missing tables, and observations standing for the simulated inflow.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "routing_test_support.h"

namespace {

using namespace routingtest;

// Hourly rows from 1 June 2001, 0:00, one value column per entry of values.
std::string observedTable(const std::vector<std::vector<double>>& rows) {
    std::ostringstream s;
    s << "observed discharge\nYY MM DD HH Q\n";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        s << "2001 6 " << 1 + i / 24 << " " << i % 24;
        for (double v : rows[i]) s << " " << v;
        s << "\n";
    }
    return s.str();
}

// Routes subbasin 1 alone (TG only) for as many steps as simulated has
// values, its runoff in step k being simulated[k - 1]; returns the routed table.
std::string routeAgainst(const std::string& observed, const std::vector<double>& simulated, const std::string& offset,
                         std::string* log = nullptr) {
    RoutingScene scene({{1, 1}, {1, 1}});
    if (!observed.empty()) scene.dir.write("obs.dat", observed);
    RoutingSection s;
    s.observed = "obs.dat";
    s.columns = "1\n1 1";
    s.offset = offset;
    s.descriptions = "TG 1 (AE=4, AF=1)\n";
    int code = 0;
    auto routing = scene.build(s, code);
    EXPECT_EQ(code, 0) << scene.log.text();
    if (!routing) return "";
    RunoffArray qg(1, std::vector<double>(2, simulated[0]));
    routing->setTotalRunoff(&qg);
    routing->initializeRouting();
    routing->setInitialised(1);
    for (std::size_t k = 0; k < simulated.size(); ++k) {
        qg[0][1] = simulated[k];
        routing->routeTimeStep(0, static_cast<int>(k) + 1, 1, 6, 2001);
    }
    routing->releaseModule();
    if (log) *log = scene.log.text();
    return scene.file("routed.stat");
}

TEST(ObservedDischarge, CopyOfTheSimulationFitsPerfectly) {
    std::vector<double> simulated;
    std::vector<std::vector<double>> rows;
    for (int k = 1; k <= 30; ++k) {
        simulated.push_back(1.0 + 0.3 * std::sin(k));
        rows.push_back({simulated.back()});
    }
    simulated.resize(12);
    const std::string table = routeAgainst(observedTable(rows), simulated, "0");
    for (const char* line : {"LIN. R-SQUARE\t0\t1.0000\n", "LOG. R-SQUARE\t0\t1.0000\n", "COEFF.VAR.LIN\t0\t1.0000\n",
                             "COEFF.VAR.LOG\t0\t1.0000\n"})
        EXPECT_NE(table.find(line), std::string::npos) << line << table;
}

TEST(ObservedDischarge, OffsetLeavesTheFirstStepsOut) {
    // Steps 1..10 simulate 1 + 0.1 k; the observations differ by 0.05, up in
    // odd steps, down in even ones.
    std::vector<double> simulated;
    std::vector<std::vector<double>> rows;
    for (int k = 1; k <= 30; ++k) {
        const double s = 1.0 + 0.1 * k;
        if (k <= 10) simulated.push_back(s);
        rows.push_back({s + (k % 2 == 1 ? 0.05 : -0.05)});
    }
    const std::string table = routeAgainst(observedTable(rows), simulated, "5");
    // Steps 6..10: observed 1.55, 1.75, 1.75, 1.95, 1.95 (mean 1.79, squared
    // deviations 0.112), squared differences 5 * 0.0025:
    // R-square 1 - (0.0125 / 4) / (0.112 / 4).
    char expected[64];
    std::snprintf(expected, sizeof expected, "LIN. R-SQUARE\t0\t%.4f\n", 1.0 - 0.0125 / 0.112);
    EXPECT_NE(table.find(expected), std::string::npos) << expected << table;
}

TEST(ObservedDischarge, MissingOrUnreadableTables) {
    std::string log;
    const std::string none = routeAgainst("", {1.0, 1.0, 1.0}, "0", &log);
    EXPECT_NE(log.find("error opening obs.dat\nRouting will be done without comparison to observed discharge data!"),
              std::string::npos)
        << log;
    EXPECT_EQ(none.find("R-SQUARE"), std::string::npos) << none;
    EXPECT_NE(none.find("2001\t 6\t 1\t 3\t1.00000"), std::string::npos) << none;

    // The table's fault follows, at its line and with the value as written.
    struct Unreadable {
        const char* rows;
        std::string entry;
    };
    for (const Unreadable& u :
         {Unreadable{"2001 6 1 0 1.0\n2001 6 1 1 x\n",
                     "error analysing or reading obs.dat at row 2 or before \n(e.g. due to wrong formatting or wrong "
                     "number of columns or start date not found)\nobs.dat, line 4: value 1 = \"x\" is not a number"},
          Unreadable{"2001 6 1 0 0.015OOO\n2001 6 1 1 1.0\n", "obs.dat, line 3: value 1 = \"0.015OOO\" is not a number"},
          Unreadable{"2001 6 1 0\n2001 6 1 1\n", "obs.dat, line 3: the row holds no value after its date"}}) {
        RoutingScene scene({{1, 1}, {1, 1}});
        scene.dir.write("obs.dat", std::string("observed\nYY MM DD HH Q\n") + u.rows);
        RoutingSection s;
        s.observed = "obs.dat";
        s.descriptions = "TG 1 (AE=4, AF=1)\n";
        int code = 0;
        scene.build(s, code);
        EXPECT_EQ(code, 203) << u.rows;
        EXPECT_NE(scene.log.text().find(u.entry), std::string::npos) << scene.log.text();
    }
}

TEST(ObservedDischarge, FlagTwoRoutesTheObservedInflow) {
    // Subbasin 1 (1 km2) the TG with 2 mm, subbasin 2 (3 km2) simulated 1 mm
    // but observed 3 mm, in column 2 of the table.
    RoutingScene scene({{1, 2, 2, 2}});
    std::vector<std::vector<double>> rows(80, std::vector<double>{9.0, 3.0});
    scene.dir.write("obs.dat", observedTable(rows));
    RoutingSection s;
    s.flag = 2;
    s.leading = "100 1000 2 2";
    s.observed = "obs.dat";
    s.columns = "1\n2 2";
    // An inflow without water beside it: its link position has no observation.
    s.descriptions = "TG 1 (AE=4, AF=1)\nOL 2 " + channelValues(2.5, 6, 10, 40, 20, 40, 15, 0.01, 500, 3) +
                     "\nZL 1 = constant 0 " + someChannel() + "\n";
    int code = 0;
    auto routing = scene.build(s, code);
    ASSERT_EQ(code, 0) << scene.log.text();
    RunoffArray qg(1, std::vector<double>{0.0, 2.0, 1.0});
    routing->setTotalRunoff(&qg);
    routing->initializeRouting();
    // The channel's storage starts with the simulated 1 mm and fills with the
    // observed 3 mm: the gap to the outlet of 0.25 * 2 + 0.75 * 3 shrinks by
    // the storage factor exp(-1 / 2.5) every step.
    const double target = 0.25 * 2.0 + 0.75 * 3.0;
    std::vector<double> gap;
    for (int h = 1; h <= 60; ++h) {
        routing->routeTimeStep(0, h % 24, 1 + h / 24, 6, 2001);
        gap.push_back(target - routing->getRoutingInput()[0][1]);
    }
    for (std::size_t k = 3; k < 20; ++k) EXPECT_NEAR(gap[k] / gap[k - 1], std::exp(-1.0 / 2.5), 1e-9) << k;
    EXPECT_NEAR(gap.back(), 0.0, 1e-9);
    routing->releaseModule();
}

}  // namespace
