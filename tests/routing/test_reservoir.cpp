// Reservoirs: the level/volume table of a lake against hand-interpolated
// values, the water balance of every step against the conservation of water,
// the operation rules on small cases computed by hand, the hydraulic
// connection between two lakes, and the balance table's text.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/tracer_table.h"
#include "routing/reservoir.h"
#include "shell/log/logger.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// A grid of rows 1..r and columns 1..c (row and column 0 unused).
struct Grid {
    std::vector<std::vector<double>> cells;
    std::vector<double*> rows;
    Grid(int r, int c, double v)
        : cells(static_cast<std::size_t>(r) + 1, std::vector<double>(static_cast<std::size_t>(c) + 1, v)) {
        for (auto& row : cells) rows.push_back(row.data());
    }
    double** get() { return rows.data(); }
    double& at(int r, int c) { return cells[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]; }
};

// One row of lake cells of 10 m: elevation and maximum ponding (mm) per
// cell, all of lake code and subbasin 1 unless changed.
struct Lake {
    int columns;
    Grid codes, zone, elevation, maxPonding, ponding, transpiration, precipitation;
    Lake(const std::vector<double>& elevations, const std::vector<double>& maxPond, int code)
        : columns(static_cast<int>(elevations.size())),
          codes(1, columns, code),
          zone(1, columns, 1),
          elevation(1, columns, 0),
          maxPonding(1, columns, 0),
          ponding(1, columns, 0),
          transpiration(1, columns, 0),
          precipitation(1, columns, 0) {
        for (int c = 1; c <= columns; ++c) {
            elevation.at(1, c) = elevations[static_cast<std::size_t>(c - 1)];
            maxPonding.at(1, c) = maxPond[static_cast<std::size_t>(c - 1)];
        }
    }
    LakeGrids grids() {
        LakeGrids g;
        g.lakeCodes = codes.get();
        g.zone = zone.get();
        g.elevation = elevation.get();
        g.maxPonding = maxPonding.get();
        g.ponding = ponding.get();
        g.transpiration = transpiration.get();
        g.precipitation = precipitation.get();
        return g;
    }
};

// A scratch directory as working directory (the lake table goes there).
struct Scene {
    testsupport::CapturedLog log;
    testsupport::TemporaryDirectory dir;
    std::vector<int> positions{0, 1, 2};
    RowColumnRange ranges;
    ReservoirCodeMap codes;
    ReservoirSwitchMap switches;
    fs::path previous = fs::current_path();
    Scene() { fs::current_path(dir.path()); }
    ~Scene() { fs::current_path(previous); }

    // A reservoir of the element text (after "SP <code>") and its rule section.
    std::unique_ptr<SP_class> make(int code, const std::string& keys, const std::string& rules, int step = 60,
                                   Lake* lake = nullptr, double shift = 0.0) {
        auto r = std::make_unique<SP_class>();
        ReservoirSettings s;
        s.logger = log.get();
        s.subbasin = 1;
        s.codeToPosition = &positions;
        s.columns = lake ? lake->columns : 1;
        s.rows = 1;
        ranges.assign(2, ColumnRange{1, s.columns});
        s.columnRanges = &ranges;
        s.cellSize = 10.0;
        s.lakeModelOn = lake ? 1 : 0;
        s.outputDirectory = dir.path().string() + "/";
        s.dataTimeShift = shift;
        s.stepMinutes = step;
        r->initialize(s);
        if (lake) r->setLakeGrids(lake->grids());
        const std::string text = "TG 1 (AE=1, AF=1)\nSP " + std::to_string(code) + " " + keys + "\n";
        r->readParameters("control.ini", code, text, text.find("SP") + 3 + std::to_string(code).size());
        r->initLake();
        r->openOutputFile();
        r->setVolume(r->volume[0]);
        std::istringstream in("[something_else]\n1\n[abstraction_rule_reservoir_" + std::to_string(code) + "]\n" +
                              rules);
        r->readRules(in, "control.ini");
        r->registerInCodeMap(&codes);
        r->registerInSwitchMap(&switches, 1);
        return r;
    }
};

const std::string noRelease = "2\n0 0\n1e12 0\n";

std::vector<std::string> linesOf(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<double> numbersOf(const std::string& line) {
    std::istringstream in(line);
    std::vector<double> v;
    for (double x; in >> x;) v.push_back(x);
    return v;
}

// ---- the lake ----------------------------------------------------------------------

TEST(ReservoirLake, LevelAndVolumeFollowTheHandInterpolatedTable) {
    Scene scene;
    struct Case {
        std::vector<double> elevations, maxPond;
        double level, volume;  // a pair on the table's line
    };
    const Case cases[] = {
        // One 10 m cell at 100 m, 2.5 m deep: 100 m2 per metre of level.
        {{100}, {2500}, 102.5, 250},
        {{100}, {2500}, 101.25, 125},
        {{100}, {2500}, 100.0, 0},
        // Cells at 100 and 101 m, both spilling at 102 m: 100 m2 below 101 m, 200 m2 above.
        {{100, 101}, {2000, 1000}, 101.5, 150 + 50},
        {{100, 101}, {2000, 1000}, 100.5, 50},
        {{100, 101}, {2000, 1000}, 102.0, 200 + 100},
        // Above the top along the first segment (200 m2), below the bottom along the last (100 m2).
        {{100, 101}, {2000, 1000}, 102.5, 300 + 100},
        {{100, 101}, {2000, 1000}, 99.99, -1},
    };
    for (const Case& c : cases) {
        Lake lake(c.elevations, c.maxPond, 3);
        auto r = scene.make(3, "file = r.out V0 = 0 C0 = 0", noRelease, 60, &lake);
        EXPECT_NEAR(r->levelToVolume(c.level), c.volume, 1e-9) << c.level;
        EXPECT_NEAR(r->volumeToLevel(c.volume), c.level, 1e-9) << c.volume;
    }
    // Lake model off: both conversions give 0.
    auto off = scene.make(4, "file = r.out V0 = 10 C0 = 0", noRelease);
    EXPECT_EQ(off->levelToVolume(101.0), 0.0);
    EXPECT_EQ(off->volumeToLevel(10.0), 0.0);
    std::vector<double> untouched{7.0};
    EXPECT_EQ(off->sumLakeStorage(untouched), 0.0);
    EXPECT_EQ(untouched[0], 7.0);
}

TEST(ReservoirLake, TableLevelsAndItsFile) {
    // Depth bands: 0.01 m over 4 m, 0.02 m over the next 10 m, 0.05 m below.
    const std::vector<double> shallow = lakeTableLevels(102.5, 100.0);
    EXPECT_EQ(shallow.size(), 251u);
    const std::vector<double> deep = lakeTableLevels(120.0, 100.0);
    ASSERT_EQ(deep.size(), 1021u);
    EXPECT_NEAR(deep[399], 116.01, 1e-9);
    EXPECT_NEAR(deep[400], 116.0, 1e-9);
    EXPECT_NEAR(deep[900], 106.0, 1e-9);
    EXPECT_NEAR(deep[1019], 100.05, 1e-9);
    EXPECT_EQ(deep[1020], 100.0);
    EXPECT_EQ(lakeTableLevels(100.005, 100.0).size(), 2u);

    Scene scene;
    for (const int code : {5, 123}) {
        Lake lake({100}, {2500}, code);
        scene.make(code, "file = r.out V0 = 0 C0 = 0", noRelease, 60, &lake);
    }
    EXPECT_TRUE(fs::exists(scene.dir.file("W_V_Table_05.dat")));
    const std::vector<std::string> lines = linesOf(testsupport::readFile(scene.dir.file("W_V_Table_123.dat")));
    ASSERT_EQ(lines.size(), 2u + 251u);
    EXPECT_EQ(lines[0], "waterlevel-volume-table lake 123");
    EXPECT_EQ(lines[1], "Level[m a.s.l.]\tVolume[m^3]");
    EXPECT_EQ(lines[2], "102.5\t250");
    EXPECT_EQ(lines[3], "102.49\t249");
    EXPECT_EQ(lines.back(), "100\t0");
}

TEST(ReservoirLake, SpreadsItsVolumeOverTheCellsAndSumsItBack) {
    Scene scene;
    Lake lake({100, 101}, {2000, 1000}, 2);
    auto r = scene.make(2, "file = r.out V0 = 200 C0 = 0", noRelease, 60, &lake);
    // 200 m3: level 101.5, 1.5 m on the low cell and 0.5 m on the high one.
    EXPECT_EQ(r->setVolume(200.0), 2.0);
    EXPECT_NEAR(r->waterLevel, 101.5, 1e-9);
    EXPECT_NEAR(lake.ponding.at(1, 1), 1500.0, 1e-6);
    EXPECT_NEAR(lake.ponding.at(1, 2), 500.0, 1e-6);
    std::vector<double> sum;
    EXPECT_EQ(r->sumLakeStorage(sum), 2.0);
    EXPECT_NEAR(sum[0], 200.0, 1e-9);
    // 50 m3 stay below the high cell.
    EXPECT_EQ(r->setVolume(50.0), 1.0);
    EXPECT_NEAR(lake.ponding.at(1, 1), 500.0, 1e-6);
    EXPECT_EQ(lake.ponding.at(1, 2), 0.0);
    EXPECT_NEAR(r->volume[0], 200.0, 0.0);  // setVolume leaves the volume alone
}

TEST(ReservoirLake, RefusesLakesItCannotTabulate) {
    struct Case {
        const char* what;
        std::vector<double> elevations, maxPond;
        double otherZone;  // zone of the second cell
        double otherCode;  // lake code of every cell
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"two spill levels", {100, 101}, {2000, 500}, 1, 6, 213,
         "All Cells for a lake must have the same Altitude value for DEM + MAXPOND\nValue at row 1, col 2 is 101"},
        {"a cell in another subbasin", {100, 101}, {2000, 1000}, 2, 6, 224,
         " Lake 6 must be located completely within subbasin 1."},
        {"no cell of the code", {100, 101}, {2000, 1000}, 1, 9, 226,
         "reservoir 6: no cell of lake_codes holds this code"},
        {"a flat lake", {100, 100}, {0, 0}, 1, 6, 213, "lake of reservoir 6 is flat"},
    };
    for (const Case& c : cases) {
        Scene scene;
        Lake lake(c.elevations, c.maxPond, static_cast<int>(c.otherCode));
        lake.zone.at(1, 2) = c.otherZone;
        EXPECT_TRUE(testsupport::throwsCode(
            [&] { scene.make(6, "file = r.out V0 = 0 C0 = 0", noRelease, 60, &lake); }, c.code))
            << c.what;
        EXPECT_NE(scene.log.text().find(c.text), std::string::npos) << c.what << "\n" << scene.log.text();
    }
}

// ---- the water balance ---------------------------------------------------------------

TEST(ReservoirBalance, WithoutLakeEveryStepClosesAndTheTableShowsIt) {
    Scene scene;
    // Constant inflow, nothing released: every row adds Qin[m3].
    auto r = scene.make(1, "file = constant.out V0 = 1000 C0 = 0", noRelease);
    for (int h = 1; h <= 10; ++h) {
        r->computeBalance(60, 0, 0, nullptr, 2.0, 2001, 6, 1, h, 0);
        r->addOutputRow(2001, 6, 1, h, 0);
    }
    r->flushOutput(1);
    const std::vector<std::string> lines = linesOf(testsupport::readFile(scene.dir.file("constant.out")));
    ASSERT_EQ(lines.size(), 3u + 10u);
    double previous = 1000.0;
    for (std::size_t i = 3; i < lines.size(); ++i) {
        const std::vector<double> v = numbersOf(lines[i]);
        ASSERT_EQ(v.size(), 4u + 30u) << lines[i];
        EXPECT_EQ(v[4], 0.0);  // W
        EXPECT_EQ(v[5], 0.0);  // A
        EXPECT_NEAR(v[6] - previous, 7200.0, 1e-9) << lines[i];
        EXPECT_EQ(v[7], 7200.0);  // Qin[m3]
        EXPECT_EQ(v[8], 0.0);     // Qin[mm] without area
        EXPECT_EQ(v[9], 2.0);
        for (std::size_t k = 10; k < v.size(); ++k) EXPECT_EQ(v[k], 0.0) << k << " " << lines[i];
        previous = v[6];
    }

    // Varying inflow, a release rule and withdrawals: over the run the booked
    // flows add up to the change of the volume.
    auto s = scene.make(2, "file = varying.out V0 = 50000 C0 = 0 dTmin = 300", "3\n0 0\n100000 1\n1000000 20\n");
    const double start = s->volume[0];
    double booked = 0.0;
    for (int k = 0; k < 300; ++k) {
        const double inflow = 3.0 + 2.5 * std::sin(k * 0.1);
        s->computeBalance(60, 100.0 * (k % 3), 50.0 * (k % 2), nullptr, inflow, 2001, 6, 1 + k / 24, k % 24, 0);
        const auto& b = s->balance;
        booked += b[balanceQin].m3 - b[balanceQout].m3 - b[balanceIrrig].m3 - b[balanceAbstr].m3;
        EXPECT_GE(b[balanceQout].m3s, 0.0);
    }
    EXPECT_NEAR(booked, s->volume[0] - start, 1e-9 * start);

    // A rule that asks for more than is stored takes what there is.
    auto t = scene.make(3, "file = empty.out V0 = 1000 C0 = 0", "2\n0 50\n1000 50\n");
    t->computeBalance(60, 0, 0, nullptr, 0.0, 2001, 6, 1, 1, 0);
    EXPECT_NEAR(t->outflow * 3600.0, 1000.0, 1e-9);
    EXPECT_NEAR(t->volume[0], 0.0, 1e-9);
}

TEST(ReservoirBalance, WithLakeTheErrorColumnClosesTheCells) {
    Scene scene;
    Lake lake({100, 101}, {2000, 1000}, 1);
    auto r = scene.make(1, "file = lake.out V0 = 250 C0 = 0 dTmin = 600", "2\n0 0\n1000 0.02\n", 60, &lake);
    const double start = r->volume[0];
    double booked = 0.0;
    for (int h = 1; h <= 48; ++h) {
        const double before = r->volume[0];
        r->computeBalance(60, 0, 0, nullptr, 0.001 * (h % 5), 2001, 6, 1 + h / 24, h % 24, 0);
        const auto& b = r->balance;
        // Err = V_row - V_prev - dV in every row, and nothing is lost.
        EXPECT_NEAR(b[balanceErr].m3, r->volume[0] - before - b[balancedV].m3, 1e-9);
        EXPECT_NEAR(b[balanceErr].m3, 0.0, 1e-9 * start) << h;
        EXPECT_GT(r->area, 0.0);
        EXPECT_NEAR(b[balanceQin].mm, b[balanceQin].m3 / r->area * 1000.0, 1e-12);
        booked += b[balanceQin].m3 - b[balanceQout].m3;
    }
    EXPECT_NEAR(booked, r->volume[0] - start, 1e-9 * start);

    // The sub-models take 1 mm from every wet cell and report it as
    // evapotranspiration: the balance books it, and Err stays 0.
    for (int h = 1; h <= 24; ++h) {
        double taken = 0.0;
        for (int c = 1; c <= 2; ++c) {
            const bool wet = lake.ponding.at(1, c) > 1.0;
            lake.transpiration.at(1, c) = wet ? 1.0 : 0.0;
            if (wet) lake.ponding.at(1, c) -= 1.0;
            taken += wet ? 100.0 * 0.001 : 0.0;
        }
        r->computeBalance(60, 0, 0, nullptr, 0.005, 2001, 6, 5, h % 24, 0);
        EXPECT_NEAR(r->balance[balanceETR].m3, taken, 1e-12);
        EXPECT_NEAR(r->balance[balanceErr].m3, 0.0, 1e-9 * start) << h;
    }
}

TEST(ReservoirBalance, MixesTracersWithTheInflowAfterTheirDecay) {
    Scene scene;
    TracerDescription tracers[4];
    tracers[1].name = "cl_";
    tracers[2].name = "h3_";
    tracers[2].radioactive = 1;
    tracers[2].half_time = 1.0;  // days: a daily step halves it
    tracers[3].name = "xx_";
    tracers[3].radioactive = 1;
    tracers[3].half_time = 0.0;  // gone after any step
    auto r = std::make_unique<SP_class>();
    ReservoirSettings s;
    s.logger = scene.log.get();
    s.tracers = tracers;
    s.tracerCount = 3;
    s.subbasin = 1;
    s.codeToPosition = &scene.positions;
    s.outputDirectory = scene.dir.path().string() + "/";
    s.stepMinutes = 1440;
    r->initialize(s);
    const std::string text = "SP 1 file = t.out V0 = 86400 C0 = 2 8 6 0 0 0 0 0 0";
    r->readParameters("control.ini", 1, text, 4);
    std::istringstream rules("[abstraction_rule_reservoir_1]\n" + noRelease);
    r->readRules(rules, "control.ini");
    // Inflow of 1 m3/s over a day (86400 m3) at 4 and 0: equal volumes mix half and half.
    const RunoffArray input{{0, 1}, {0, 4}, {0, 0}, {0, 2}};
    r->computeBalance(1440, 0, 0, &input, 1.0, 2001, 6, 1, 24, 0);
    EXPECT_NEAR(r->volume[0], 2 * 86400.0, 1e-9);
    EXPECT_NEAR(r->volume[1], (2.0 + 4.0) / 2, 1e-12);
    // (the decay's 1 / ln 2 is taken as 1.442695041111: a half to 1e-10)
    EXPECT_NEAR(r->volume[2], (8.0 / 2 + 0.0) / 2, 1e-9);
    // A half-life of 0 days: nothing of the stored 6 is left, only the inflow's 2 mixes in.
    EXPECT_NEAR(r->volume[3], (0.0 + 2.0) / 2, 1e-12);
    // A warm-up step (year 0) neither mixes nor books the inflow.
    r->computeBalance(1440, 0, 0, &input, 1.0, 0, 0, 0, 0, 0);
    EXPECT_NEAR(r->volume[0], 2 * 86400.0, 1e-9);
    EXPECT_NEAR(r->volume[1], 3.0, 1e-12);
}

// ---- the operation rules ---------------------------------------------------------------

TEST(ReservoirRules, TableColumnsAndWeightsByHand) {
    Scene scene;
    // Volume rows (0, 0), (1000, 1), (2000, 3): 1500 m3 lie half way up the second segment.
    auto v = scene.make(1, "file = a.out V0 = 1500 C0 = 0", "3\n0 0\n1000 1\n2000 3\n", 1);
    EXPECT_NEAR(v->computeOutflow(0.0, 1, 0.0, 2001, 6, 4, 10, 0), 2.0, 1e-12);
    // Above the top row without the lake model: the inflow, also when the rule is closed.
    EXPECT_NEAR(v->ruleOutflow(2500, 2500, 7.5, 1, 1.0, false), 7.5, 0.0);
    // With the lake model, above the top row the last segment extrapolates;
    // 0.5 m above the level of the top row's volume at least the inflow goes.
    Lake lake({100}, {5000}, 8);
    auto l = scene.make(8, "file = l.out V0 = 0 C0 = 0", "2\n0 0\n100 1\n", 1, &lake);
    EXPECT_NEAR(l->ruleOutflow(140, 140, 7.0, 1, 1.0, true), 1.4, 1e-12);  // level 101.4
    EXPECT_NEAR(l->ruleOutflow(200, 200, 7.0, 1, 1.0, false), 7.0, 1e-12);  // level 102
    EXPECT_NEAR(l->ruleOutflow(200, 200, 1.0, 1, 1.0, false), 2.0, 1e-12);
    // Discharge-indexed rows: (0 m3/s, 0 m3), (2, 1000), (6, 2000).
    auto f = scene.make(2, "file = b.out V0 = 1500 C0 = 0", "3\n0 0\n2 1000\n6 2000\nTableIndex = Flow\n", 1);
    EXPECT_NEAR(f->computeOutflow(0.0, 1, 0.0, 2001, 6, 4, 10, 0), 4.0, 1e-12);

    // Columns on days 90 and 270.
    auto c = scene.make(3, "file = c.out V0 = 500 C0 = 0", "2 90 270\n0 0 0\n1000 1 3\n", 1);
    int column = 0;
    double w = 0.0;
    c->columnWeights(6, 29, column, w);  // day 180
    EXPECT_EQ(column, 2);
    EXPECT_NEAR(w, 0.5, 1e-12);
    c->columnWeights(10, 27, column, w);  // day 300: extrapolated past day 270
    EXPECT_EQ(column, 2);
    EXPECT_NEAR(w, 210.0 / 180.0, 1e-12);
    EXPECT_NEAR(1.0 - w, -0.1667, 1e-4);
    // 500 m3 at 1/1000 and 3/1000 per m3, weighted -1/6 and 7/6.
    EXPECT_NEAR(c->computeOutflow(0.0, 1, 0.0, 2001, 10, 27, 10, 0), 500.0 * (-1.0 / 6 * 0.001 + 7.0 / 6 * 0.003),
                1e-12);
    c->columnWeights(2, 1, column, w);  // day 32, before the first column
    EXPECT_EQ(column, 1);
    EXPECT_EQ(w, 1.0);

    // One column whatever follows a single row count.
    for (const char* header : {"2\n", "2 100\n"}) {
        auto one = scene.make(4, "file = d.out V0 = 0 C0 = 0", std::string(header) + "0 0\n10 1\n", 1);
        EXPECT_EQ(one->columnCount, 1);
        EXPECT_EQ(one->columnDays[1], 1);
        EXPECT_EQ(one->rowCount, 2);
    }

    // A cap of 5 m3/s on a rule asking 10; dTmin above the step releases nothing.
    auto capped = scene.make(5, "file = e.out V0 = 100000 C0 = 0", "2\n0 10\n1e9 10\nTargetCap = 5\n", 1);
    EXPECT_NEAR(capped->computeOutflow(0.0, 1, 0.0, 2001, 6, 4, 10, 0), 5.0, 1e-12);
    // A cap of 0 or less caps nothing: the rule's 10 m3/s flow.
    for (const char* cap : {"0", "-1", "-0.5", "-1e6"}) {
        auto uncapped = scene.make(8, "file = h.out V0 = 100000 C0 = 0",
                                   std::string("2\n0 10\n1e9 10\nTargetCap = ") + cap + "\n", 1);
        EXPECT_NEAR(uncapped->computeOutflow(0.0, 1, 0.0, 2001, 6, 4, 10, 0), 10.0, 1e-12) << cap;
    }
    auto slow = scene.make(6, "file = f.out V0 = 100000 C0 = 0 dTmin = 7200", "2\n0 10\n1e9 10\n", 60);
    EXPECT_EQ(slow->computeOutflow(0.0, 60, 0.0, 2001, 6, 4, 10, 0), 0.0);

    // The key lines' bounds are taken: no cap (-1) and a cap of 0, every
    // weekday (-1) and all seven, the hours -1 and 0 to 24.
    auto bounds = scene.make(7, "file = g.out V0 = 0 C0 = 0",
                             "2 1 200\n0 0 0\n10 1 1\nTargetCap = -1 0\nWeekDays = -1 1234567\n"
                             "start_hour = -1 0\nstop_hour = 24 24\n",
                             1);
    EXPECT_EQ(bounds->TargetCap, (std::vector<double>{-1.0, -1.0, 0.0}));
    EXPECT_EQ(bounds->WeekDays, (std::vector<int>{-1, -1, 1234567}));
    EXPECT_EQ(bounds->start_hour, (std::vector<int>{-1, -1, 0}));
    EXPECT_EQ(bounds->stop_hour, (std::vector<int>{-1, 24, 24}));
}

TEST(ReservoirRules, WeekdayAndHourGate) {
    Scene scene;
    auto r = scene.make(1, "file = a.out V0 = 1000 C0 = 0",
                        "2 1 200\n0 1 1\n1e9 1 1\nWeekDays = 12345 7\nstart_hour = 8 22\nstop_hour = 17 6\n", 1);
    struct Case {
        int column, day, hour;  // June 2001: the 4th is a Monday
        double shift;
        bool active;
    };
    const Case cases[] = {
        {1, 4, 8, 0, true},    {1, 4, 17, 0, true},  {1, 4, 7, 0, false}, {1, 4, 18, 0, false},
        {1, 8, 12, 0, true},   {1, 9, 12, 0, false}, {1, 10, 12, 0, false},
        // Hours 22 to 6 wrap over midnight (column 2, Sundays).
        {2, 3, 23, 0, true},   {2, 3, 3, 0, true},   {2, 3, 12, 0, false}, {2, 4, 23, 0, false},
        // With a shift of 6 hours Monday 03:00 is a Sunday.
        {2, 4, 3, 6, true},    {1, 4, 3, 6, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(r->ruleActive(c.column, c.shift, 2001, 6, c.day, c.hour), c.active)
            << c.column << " " << c.day << " " << c.hour << " " << c.shift;
    EXPECT_FALSE(r->ruleActive(1, 0, 0, 0, 0, 10));  // warm-up
    EXPECT_EQ(weekdayOf(2001, 6, 4), 1);
    EXPECT_EQ(weekdayOf(2024, 2, 29), 4);
    // Hours -1 never match.
    EXPECT_FALSE(hourInWindow(0, -1, -1));
    EXPECT_FALSE(hourInWindow(23, -1, -1));
}

TEST(ReservoirRules, RunningAverageOfTheStartVolumes) {
    Scene scene;
    // 1e-7 m3/s per m3; hourly steps in one sub-step.
    auto avg = scene.make(1, "file = a.out V0 = 1e6 C0 = 0 dTmin = 3600 UseRunningAvg = 2", "2\n0 0\n1e8 10\n");
    auto now = scene.make(2, "file = b.out V0 = 1e6 C0 = 0 dTmin = 3600 UseRunningAvg = 1", "2\n0 0\n1e8 10\n");
    const double volumes[] = {1e6, 3e6, 5e6};
    const double averaged[] = {0.1, 0.2, 0.4};  // means of the last two start volumes
    for (int k = 0; k < 3; ++k) {
        avg->volume[0] = now->volume[0] = volumes[k];
        EXPECT_NEAR(avg->computeOutflow(0.0, 60, 0.0, 2001, 6, 4, 10, 0), averaged[k], 1e-12) << k;
        EXPECT_NEAR(now->computeOutflow(0.0, 60, 0.0, 2001, 6, 4, 10, 0), volumes[k] * 1e-7, 1e-12) << k;
    }
    EXPECT_EQ(avg->volumeHistory.size(), 2u);
}

TEST(ReservoirRules, RefusesWhatItCannotRead) {
    struct Case {
        const char* what;
        std::string keys, rules;
        int code;
        const char* text;
    };
    const std::string keys = "file = a.out V0 = 10 C0 = 0";
    const Case cases[] = {
        {"no rule section", keys, "", 34, "section [abstraction_rule_reservoir_9] not found in control file"},
        {"a connection without its length", keys,
         "0\nHydraulicConnection {\nTargetReservoir = 9; ChannelWidth = 2;\nChannelBottom = 100; RoughnessCoeff = "
         "1 }\n",
         29, "reading HydraulicConnection parameters for SP 9: some values could not be read\nHydraulicConnection {"},
        // Each fault of the rule section names its line (the section stands at line 3).
        {"equal column days", keys, "1 90 90\n0 0 0\n", 34, "in control.ini, line 4: the column days must ascend strictly"},
        {"a word in the header", keys, "2 days\n0 0\n1 1\n", 34, "only numbers may stand there"},
        {"no rows and no connection", keys, "0\nsomething\n", 34, "needs a HydraulicConnection block"},
        {"dTmin of 0", keys + " dTmin = 0", "1\n0 0\n", 35,
         "control.ini, [routing_model] reservoir 9: dTmin = 0 is out of range; allowed: [1, inf)"},
        // A value that is there but no number of its range is not missing.
        {"V0 of nan", "file = a.out V0 = nan C0 = 0", "1\n0 0\n", 35, "reservoir 9: V0 = nan is not a finite number"},
        {"V0 below 0", "file = a.out V0 = -1 C0 = 0", "1\n0 0\n", 35, "reservoir 9: V0 = -1 is out of range"},
        {"a running average of 2e9 hours", keys + " UseRunningAvg = 2e9", "1\n0 0\n", 35,
         "reservoir 9: UseRunningAvg = 2000000000 is out of range; allowed: whole number in [0, 100000]"},
        {"a row count of 2e9", keys, "2000000000\n0 0\n", 34, "the row count = 2000000000 is out of range"},
        {"a row count in hex", keys, "0x2\n0 0\n10 1\n", 34,
         "in control.ini, line 4: the row count = 0x2 is not a number; allowed: whole number in [1, 100000]"},
        {"a row count with a trailing word", keys, "2abc\n0 0\n10 1\n", 34, "the row count = 2abc is not a number"},
        {"a row count beyond the rows", keys, "3\n0 0\n10 1\n[next]\n", 34,
         "line 7: the header gives 3 table rows, but the table ends after row 2"},
        {"a row count beyond the end of the file", keys, "3\n0 0\n10 1", 34,
         "line 6: the header gives 3 table rows, but the table ends after row 2"},
        {"volumes descending", keys, "3\n0 0\n10 1\n5 2\n", 34,
         "line 7: the volumes (first values) must not descend, but table row 3 holds 5 after 10 in row 2"},
        {"a flow of nan", keys, "2\n0 0\n10 nan\n", 34, "table row 2: the value of column 1 = \"nan\" is no number"},
        {"a release below 0", keys, "2\n0 0\n10 -1\n", 34,
         "line 6: table row 2: the flow of column 1 = -1 is out of range; allowed: [0, inf)"},
        {"a flow-indexed table releasing below 0", keys, "2\n0 0\n-1 10\nTableIndex = Flow\n", 34,
         "table row 2: the flow (first value) = -1 is out of range"},
        {"a flow-indexed table of volumes descending", keys, "2\n0 10\n1 5\nTableIndex = Flow\n", 34,
         "the volumes of column 1 must not descend, but table row 2 holds 5 after 10"},
        {"V0 with a trailing word", "file = a.out V0 = 10m3 C0 = 0", "1\n0 0\n", 35,
         "reservoir 9: V0 = 10m3 is not a number; allowed: [0, inf)"},
        {"a concentration with a decimal comma", "file = a.out V0 = 10 C0 = 0,5", "1\n0 0\n", 35,
         "reservoir 9: C0[1] = 0,5 is not a number"},
        {"a column day of 400", keys, "1 90 400\n0 0 0\n", 34, "the day of column 2 = 400 is out of range"},
        {"a connection of no length", keys,
         "0\nHydraulicConnection {\nTargetReservoir = 9; ChannelWidth = 2;\nChannelBottom = 100; ChannelLength = "
         "0; RoughnessCoeff = 1 }\n",
         29, "control.ini, line 7, [abstraction_rule_reservoir_9] reservoir 9: ChannelLength = 0 is out of range; "
             "allowed: (0, inf)"},
        {"a connection width with a trailing word", keys,
         "0\nHydraulicConnection {\nTargetReservoir = 9; ChannelWidth = 2m;\nChannelBottom = 100; ChannelLength = "
         "10; RoughnessCoeff = 1 }\n",
         29, "line 6, [abstraction_rule_reservoir_9] reservoir 9: ChannelWidth = 2m is not a number; allowed: (0, inf)"},
        {"a connection target with a trailing word", keys,
         "0\nHydraulicConnection {\nTargetReservoir = 9x; ChannelWidth = 2;\nChannelBottom = 100; ChannelLength = "
         "10; RoughnessCoeff = 1 }\n",
         29, "line 6, [abstraction_rule_reservoir_9] reservoir 9: TargetReservoir = 9x is not a number"},
        {"a connection roughness with a decimal comma", keys,
         "0\nHydraulicConnection {\nTargetReservoir = 9; ChannelWidth = 2;\nChannelBottom = 100; ChannelLength = "
         "10; RoughnessCoeff = 0,5 }\n",
         29, "line 7, [abstraction_rule_reservoir_9] reservoir 9: RoughnessCoeff = 0,5 is not a number"},
        {"no start volume", "file = a.out C0 = 0", "1\n0 0\n", 35, "for reservoir 9: no \"V0 =\" found!"},
        // The key lines: K whole words each, bounded by what they mean.
        {"a weekday 8", keys, "2 1 200\n0 0 0\n1 1 1\nWeekDays = 12345 78\n", 34,
         "WeekDays of column 2 = 78 is out of range; allowed: -1 (every day) or the digits of the weekdays"},
        {"weekdays written as a fraction", keys, "2\n0 0\n1 1\nWeekDays = 12.5\n", 34,
         "in control.ini, line 7: WeekDays = 12.5 is not a whole number"},
        {"an hour of 25", keys, "2\n0 0\n1 1\nstart_hour = 6\nstop_hour = 25\n", 34,
         "stop_hour = 25 is out of range; allowed: whole number in [-1, 24]"},
        {"an hour with a trailing word", keys, "2\n0 0\n1 1\nstart_hour = 6h\n", 34, "start_hour = 6h is not a number"},
        {"an hour with a fraction of zeros", keys, "2\n0 0\n1 1\nstart_hour = 6.0\n", 34,
         "in control.ini, line 7: start_hour = 6.0 is not a whole number; allowed: whole number in [-1, 24]"},
        {"weekdays with a fraction of zeros", keys, "2\n0 0\n1 1\nWeekDays = 12.0\n", 34,
         "WeekDays = 12.0 is not a whole number"},
        {"a key after another key's value", keys, "2\n0 0\n1 1\nstop_hour = 18 start_hour = 25\n", 34,
         "in control.ini, line 7: start_hour = 25 is out of range; allowed: whole number in [-1, 24]"},
        {"a cap of nan", keys, "2\n0 0\n1 1\nTargetCap = nan\n", 34,
         "TargetCap = nan is not a finite number"},
        {"a cap with a decimal comma", keys, "2\n0 0\n1 1\nTargetCap = 0,5\n", 34, "TargetCap = 0,5 is not a number"},
        {"a key line short of a column", keys, "2 1 200\n0 0 0\n1 1 1\nstart_hour = 8\n", 34,
         "start_hour needs 2 values after \"=\", one per column, but gives 1: start_hour = 8"},
    };
    for (const Case& c : cases) {
        Scene scene;
        std::string rules = c.rules;
        EXPECT_TRUE(testsupport::throwsCode(
            [&] {
                if (rules.empty()) {
                    auto r = scene.make(9, c.keys, "1\n0 0\n");
                    std::istringstream none("[other]\n");
                    r->readRules(none, "control.ini");
                } else {
                    scene.make(9, c.keys, rules);
                }
            },
            c.code))
            << c.what;
        EXPECT_NE(scene.log.text().find(c.text), std::string::npos) << c.what << "\n" << scene.log.text();
    }
    // A key that stands only before the element's position counts as missing.
    Scene scene;
    auto r = std::make_unique<SP_class>();
    ReservoirSettings s;
    s.logger = scene.log.get();
    r->initialize(s);
    const std::string text = "TG 1 V0 = 5\nSP 2 file = x.out C0 = 0\n";
    EXPECT_TRUE(testsupport::throwsCode([&] { r->readParameters("control.ini", 2, text, text.find("SP 2") + 4); }, 35));
    // Fewer than nine concentrations: the missing ones are 0.
    s.tracerCount = 3;
    s.outputDirectory = scene.dir.path().string() + "/";
    r->initialize(s);
    const std::string three = "SP 2 file = x.out V0 = 5 C0 = 1.5 2.5";
    r->readParameters("control.ini", 2, three, 4);
    EXPECT_EQ(r->volume, (std::vector<double>{5.0, 1.5, 2.5, 0.0}));
    EXPECT_EQ(r->outputFileName(), scene.dir.path().string() + "/x.out");
    EXPECT_EQ(r->dTmin, 60.0);
    EXPECT_EQ(r->UseRunningAvg, 0);
}

// Two equal neighbouring index values give the segment between them a
// slope of 0; the table reads on from the second of them.
TEST(ReservoirRules, EqualNeighbouringIndexValuesGiveASlopeOfZero) {
    const RuleTable::Failure fail = [](long, const std::string& what) {
        ADD_FAILURE() << what;
        throw 34;
    };
    struct Case {
        const char* table;
        double v, value;
    };
    // Volumes 0, 10, 10, 20 with flows 0, 1, 5, 6: slopes 0.1, 0, 0.1.
    // Flow-indexed, flows 0, 1, 3 at volumes 0, 10, 10: slopes 0.1, 0.
    const Case cases[] = {
        {"4\n0 0\n10 1\n10 5\n20 6\n", 5.0, 0.5},  {"4\n0 0\n10 1\n10 5\n20 6\n", 10.0, 1.0},
        {"4\n0 0\n10 1\n10 5\n20 6\n", 15.0, 5.5}, {"3\n0 0\n1 10\n3 10\nTableIndex = Flow\n", 5.0, 0.5},
        {"3\n0 0\n1 10\n3 10\nTableIndex = Flow\n", 10.0, 1.0},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.table);
        RuleTable t;
        t.readTable(in, t.readHeader(in, fail), fail);
        EXPECT_NEAR(t.valueBelowTop(c.v, 1, 1.0), c.value, 1e-12) << c.table << c.v;
    }
}

// What a rule table passes over is named at the user's line, and the table
// reads as it would without it.
TEST(ReservoirRules, WarnsAboutWhatTheTablePassesOver) {
    struct Case {
        const char* what;
        std::string rules;
        const char* warning;
    };
    const Case cases[] = {
        {"a misspelt key", "2\n0 0\n1e9 10\nWeekdays = 12345\n",
         "unknown key Weekdays in line 7 of control file control.ini, section "
         "[abstraction_rule_reservoir_9]: the line is not used; did you mean WeekDays?"},
        {"a row beyond the count", "2\n0 0\n1e9 10\n2e9 20\n",
         "section [abstraction_rule_reservoir_9] in control.ini, line 7: the header gives 2 table rows; "
         "this row after them is not used: 2e9 20"},
        {"a surplus value in a row", "2\n0 0\n1e9 10 30\n",
         "section [abstraction_rule_reservoir_9] in control.ini, line 6: table row 2 takes 2 numbers; \"30\" "
         "after them is not used"},
        {"a surplus value in a key line", "2\n0 0\n1e9 10\nTargetCap = 20 5\n",
         "section [abstraction_rule_reservoir_9] in control.ini, line 7: TargetCap takes 1 value, one per "
         "column; \"5\" after them is not used"},
        {"words before the key of a key line", "2\n0 0\n1e9 10\nWeekDays = 12345 TargetCap = 20\n",
         "section [abstraction_rule_reservoir_9] in control.ini, line 7: TargetCap takes the values after its "
         "\"=\"; \"WeekDays = 12345\" before it is not used"},
    };
    for (const Case& c : cases) {
        Scene scene;
        auto r = scene.make(9, "file = a.out V0 = 100000 C0 = 0", c.rules, 1);
        EXPECT_NE(scene.log.text().find(c.warning), std::string::npos) << c.what << "\n" << scene.log.text();
        // 1e-8 m3/s per m3 of the 100000 m3: the rule of the first two rows alone.
        EXPECT_NEAR(r->computeOutflow(0.0, 1, 0.0, 2001, 6, 4, 10, 0), 0.001, 1e-12) << c.what;
        EXPECT_EQ(r->rowCount, 2) << c.what;
        EXPECT_EQ(r->WeekDays[1], -1) << c.what;
    }
    // Written as it should be, nothing is passed over; a reservoir's code is
    // read as a number and takes its integer part.
    for (const char* target : {"4.0", "4.7"}) {
        Scene scene;
        auto r = scene.make(9, "file = a.out V0 = 10 C0 = 0",
                            std::string("0\nHydraulicConnection {\nTargetReservoir = ") + target +
                                "; ChannelWidth = 2;\nChannelBottom = 100; ChannelLength = 10; RoughnessCoeff = 1 }\n");
        EXPECT_EQ(r->TargetReservoir, 4) << target;
        EXPECT_EQ(scene.log.text().find("not used"), std::string::npos) << scene.log.text();
    }
    Scene scene;
    scene.make(9, "file = a.out V0 = 100000 C0 = 0", "2\n0 0\n1e9 10\nWeekDays = 12345\nTargetCap = 20\n", 1);
    EXPECT_EQ(scene.log.text().find("not used"), std::string::npos) << scene.log.text();
}

// ---- the hydraulic connection ---------------------------------------------------------

TEST(ReservoirConnection, TwoLakesLevelOutAndKeepTheirWater) {
    // W d (W d / (2 d + W))^(2/3) sqrt(s): 2 m wide, 1 m deep, slope 0.01.
    EXPECT_NEAR(connectionFlow(1.0, 2.0, 1.0, 0.01), 2.0 * std::pow(0.5, 2.0 / 3.0) * 0.1, 1e-15);
    EXPECT_NEAR(connectionFlow(1.0, 2.0, 1.0, -0.01), -2.0 * std::pow(0.5, 2.0 / 3.0) * 0.1, 1e-15);
    EXPECT_EQ(connectionFlow(1.0, 2.0, 0.0, 0.01), 0.0);

    Scene scene;
    Lake upper({100, 100, 100}, {3000, 3000, 3000}, 1);
    Lake lower({100, 100}, {3000, 3000}, 2);
    const std::string channel =
        "0\nHydraulicConnection {\nTargetReservoir = 2; ChannelWidth = 1.5; ChannelBottom = 100.2;\n"
        "ChannelLength = 200; RoughnessCoeff = 0.01 }\n";
    auto a = scene.make(1, "file = a.out V0 = 700 C0 = 0 dTmin = 60", channel, 15, &upper);
    auto b = scene.make(2, "file = b.out V0 = 60 C0 = 0", noRelease, 15, &lower);
    EXPECT_TRUE(scene.switches.at(1));
    const double total = a->volume[0] + b->volume[0];
    double difference = a->waterLevel - b->waterLevel;
    const double initial = difference;
    ASSERT_GT(difference, 0.0);
    for (int k = 0; k < 100; ++k) {
        a->computeBalance(15, 0, 0, nullptr, 0.0, 2001, 6, 1, k / 4 % 24, 15 * (k % 4));
        b->computeBalance(15, 0, 0, nullptr, a->outflow, 2001, 6, 1, k / 4 % 24, 15 * (k % 4));
        const double now = a->waterLevel - b->waterLevel;
        EXPECT_LE(std::fabs(now), std::fabs(difference) + 1e-12) << k;
        difference = now;
        EXPECT_NEAR(a->volume[0] + b->volume[0], total, 1e-9 * total) << k;
    }
    EXPECT_LT(std::fabs(difference), 0.5 * initial);
    EXPECT_GT(a->outflow, 0.0);

    // A reservoir below its target draws water back: a negative mean outflow.
    Lake third({100, 100}, {3000, 3000}, 3);
    auto c = scene.make(3, "file = c.out V0 = 10 C0 = 0", "0\nHydraulicConnection {\nTargetReservoir = 1; "
                        "ChannelWidth = 1; ChannelBottom = 100; ChannelLength = 100; RoughnessCoeff = 1 }\n", 15, &third);
    EXPECT_LT(c->computeOutflow(0.0, 15, 0.0, 2001, 6, 1, 1, 0), 0.0);
    // Without the lake model the levels stay 0 and no water flows.
    auto d = scene.make(4, "file = d.out V0 = 10 C0 = 0", "0\nHydraulicConnection {\nTargetReservoir = 4; "
                        "ChannelWidth = 1; ChannelBottom = 0; ChannelLength = 100; RoughnessCoeff = 1 }\n", 15);
    EXPECT_EQ(d->computeOutflow(3.0, 15, 0.0, 2001, 6, 1, 1, 0), 0.0);
    // A target that is no reservoir.
    auto e = scene.make(5, "file = e.out V0 = 10 C0 = 0", "0\nHydraulicConnection {\nTargetReservoir = 77; "
                        "ChannelWidth = 1; ChannelBottom = 0; ChannelLength = 100; RoughnessCoeff = 1 }\n", 15);
    EXPECT_TRUE(testsupport::throwsCode([&] { e->computeOutflow(0.0, 15, 0.0, 2001, 6, 1, 1, 0); }, 34));
    EXPECT_NE(scene.log.text().find("[abstraction_rule_reservoir_5]: TargetReservoir 77"), std::string::npos);
}

// ---- the balance table ------------------------------------------------------------------

TEST(ReservoirTable, HeaderAndRowsAsWritten) {
    Scene scene;
    const std::string columns =
        "\tW[m]\tA[m2]\tV[m3]\tQin[m3]\tQin[mm]\tQin[m3s]\tQout[m3]\tQout[mm]\tQout[m3s]\tIrrig[m3]\tIrrig[mm]\t"
        "Irrig[m3s]\tQGW[m3]\tQGW[mm]\tQGW[m3s]\tETR[m3]\tETR[mm]\tETR[m3s]\tPREC[m3]\tPREC[mm]\tPREC[m3s]\tdV[m3]\t"
        "dV[mm]\tdV[m3s]\tAbstr[m3]\tAbstr[mm]\tAbstr[m3s]\tErr[m3]\tErr[mm]\tErr[m3s]";
    struct Case {
        int step;
        std::string header;
        std::string firstRow;
    };
    const Case cases[] = {
        {15, "YY\tMM\tDD\tHH\tmm" + columns, "2001\t 6\t 1\t 0\t15\t0\t0\t1000\t0\t"},
        {60, "YY\tMM\tDD\tHH" + columns, "2001\t 6\t 1\t 0\t0\t0\t1000\t0\t"},
    };
    for (const Case& c : cases) {
        auto r = scene.make(7, "file = table.out V0 = 1000 C0 = 0", noRelease, c.step);
        const fs::path file = scene.dir.file("table.out");
        // A flush without rows leaves the file alone.
        fs::remove(file);
        r->flushOutput(1);
        EXPECT_FALSE(fs::exists(file));
        r->openOutputFile();
        for (int k = 1; k <= 4; ++k) {
            r->computeBalance(c.step, 0, 0, nullptr, 0.0, 2001, 6, 1, 0, c.step * k % 60);
            r->addOutputRow(2001, 6, 1, 0, c.step * k % 60);
        }
        r->flushOutput(0);
        EXPECT_EQ(linesOf(testsupport::readFile(file)).size(), 3u);
        r->flushOutput(1);
        const std::vector<std::string> lines = linesOf(testsupport::readFile(file));
        ASSERT_EQ(lines.size(), 3u + 4u);
        EXPECT_EQ(lines[0], c.header);
        EXPECT_EQ(lines[1], "reservoir_7");
        EXPECT_EQ(lines[2], c.header);
        EXPECT_EQ(lines[3].rfind(c.firstRow, 0), 0u) << lines[3];
    }
    EXPECT_NE(scene.log.text().find("flushing to disk: " + scene.dir.path().string() +
                                    "/table.out (2097152 buffersize)"),
              std::string::npos);
}

}  // namespace
