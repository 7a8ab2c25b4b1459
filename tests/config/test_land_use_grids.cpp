// Land-use codes, the land-use layer grids and the land-use parameter grids,
// read through the configuration's initialisation steps with the fixture
// tests/config/fixtures/land_use: a 4 x 3 grid under a meadow (grass only,
// code 9) and a forest over grass (code 7), started on 1 July 2001.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "config/defaultini.h"
#include "control_fixture_support.h"
#include "framework/grid_registry.h"
#include "framework/zonal_statistic.h"

namespace {

namespace fs = std::filesystem;
using configtest::readFile;
using configtest::writeFile;

constexpr double nodata = -9999.0;

class LandUseGridsTest : public configtest::ControlFixtureTest {
protected:
    LandUseGridsTest() : ControlFixtureTest("land_use", "land_use.ini") {}
    // A fresh start of the case: no configuration, an empty registry, the
    // fixture copied anew.
    void restart() {
        ini.reset();
        registry.~GridRegistry();
        new (&registry) GridRegistry();
        ScratchTest::TearDown();
        SetUp();
    }
    void writeLandUseGrid(const std::string& rows) {
        writeFile(dir / "landuse.asc",
                  "ncols 4\nnrows 3\nxllcorner 3400000\nyllcorner 5200000\ncellsize 1000\nNODATA_value -9999\n" + rows);
    }
    // Runs every step; a thrown int is kept in error, the console in consoleText.
    void run() { runInitSteps(); }
    // The cells of an ASCII grid file written by the model (rows of 4).
    std::vector<double> cellsOf(const fs::path& file) {
        return testsupport::asciiGridCells(file);
    }
};

// What a cell holds in one layer: forest ('F'), grass at 400 m ('g') or at
// 600 m ('G'), no land use in the domain ('-'), outside the domain ('x').
const char* const layer1Cells[3] = {"FGgx", "FFgg", "xgFg"};
const char* const layer2Cells[3] = {"g--x", "gg--", "x-G-"};

struct ParameterCase {
    const char* base;
    // Forest, grass at 400 m, grass at 600 m.  Grass fix points are days 100
    // and 300 (shifted by 0.01 day per metre above 400 m: 102 and 302), so
    // 1 July (day 182) lies 82/200 = 0.41 or 80/200 = 0.4 of the way.
    double forest, grass400, grass600;
    // The forest's value in layer 1 when that differs (a cleared mask bit).
    double forestLayer1;
};
const ParameterCase parameterCases[] = {
    // Forest 0 becomes 0.01; grass 0.2 + 0.2 x 0.41.
    {"root_depth", 0.01, 0.282, 0.28, 0.01},
    {"leaf_area_index", 5.0, 1.82, 1.8, 5.0},
    // Forest 1.3 becomes 1; grass 0.5 + 0.4 x 0.41.
    {"vegetation_coverage_degree", 1.0, 0.664, 0.66, 1.0},
    // The forest's mask 11110011 keeps what the grids held: 77 given in
    // [standard_grids] for layer 1, 0 in the grid made here for layer 2.
    {"SurfaceCanopyResistance", 100.0, 66.4, 66.0, 77.0},
    {"SurfaceIntercepResistance", 40.0, 30.0, 30.0, 0.0},
    {"RoughnessLength", 1.5, 0.0364, 0.036, 1.5},
    // Neither land use defines a vegetation period for the balances.
    {"VegetationStart", 0.0, 0.0, 0.0, 0.0},
    {"VegetationStop", -1.0, -1.0, -1.0, -1.0},
    {"VegetationDuration", 0.0, 0.0, 0.0, 0.0},
};

double expected(const ParameterCase& p, char cell, int layer) {
    switch (cell) {
        case 'F': return layer == 1 ? p.forestLayer1 : p.forest;
        case 'g': return p.grass400;
        case 'G': return p.grass600;
        default: return nodata;
    }
}

TEST_F(LandUseGridsTest, TwoLayersGetTheirLandUsesAndParameters) {
    run();
    ASSERT_EQ(error, 0) << consoleText;
    EXPECT_EQ(ini->getLandUseLayerCount(), 2);

    // Multi-layer codes 9 and 7 become positions 1 and 2, the 9.2 counts as
    // 9, a code outside the domain is replaced too and a non-code kept there.
    double** landUse = grid("landuse");
    ASSERT_NE(landUse, nullptr);
    const double positions[3][4] = {{2, 1, 1, 1}, {2, 2, 1, 1}, {5, 1, 2, 1}};
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) EXPECT_EQ(landUse[r][c], positions[r - 1][c - 1]) << r << "," << c;
    for (const char* line : {"1.: checking codes in land use grid\n", "9 replaced by 1 ...\n", "7 replaced by 2 ...\n",
                             "Code replacement in MultiLayer-Landuse 1: changed Layer-Code #1 from 10 to 2\n",
                             "Code replacement in MultiLayer-Landuse 2: changed Layer-Code #1 from 20 to 1\n",
                             "Code replacement in MultiLayer-Landuse 2: changed Layer-Code #2 from 10 to 2\n",
                             "generateMultiLayerParameterGrids...\n1\n...ok\n"})
        EXPECT_NE(consoleText.find(line), std::string::npos) << line;

    // Layer grids: land-use table positions (forest 1, grass 2), -9999 for
    // the meadow's empty second layer and outside the domain.
    for (int layer = 1; layer <= 2; ++layer) {
        double** g = grid("landuse" + std::to_string(layer));
        ASSERT_NE(g, nullptr);
        const char* const* cells = layer == 1 ? layer1Cells : layer2Cells;
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) {
                const char cell = cells[r - 1][c - 1];
                const double want = cell == 'F' ? 1.0 : (cell == 'g' || cell == 'G') ? 2.0 : nodata;
                EXPECT_EQ(g[r][c], want) << "landuse" << layer << " " << r << "," << c;
            }
    }

    for (const ParameterCase& p : parameterCases)
        for (int layer = 1; layer <= 2; ++layer) {
            const std::string name = p.base + std::to_string(layer);
            double** g = grid(name);
            ASSERT_NE(g, nullptr) << name;
            const char* const* cells = layer == 1 ? layer1Cells : layer2Cells;
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 4; ++c)
                    EXPECT_NEAR(g[r][c], expected(p, cells[r - 1][c - 1], layer), 1e-9) << name << " " << r << "," << c;
        }

    // Layer 1 only: soil evaporation resistance (grass 150 + 100 x 0.41) and
    // albedo, which keeps the file's 0.3 outside the domain.
    const ParameterCase evaporation{"SurfaceEvaporationResistance", 300.0, 191.0, 190.0, 300.0};
    const ParameterCase albedo{"albedo", 0.15, 0.282, 0.28, 0.15};
    double** e = grid("SurfaceEvaporationResistance");
    double** a = grid("albedo");
    ASSERT_TRUE(e && a);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) {
            const char cell = layer1Cells[r - 1][c - 1];
            EXPECT_NEAR(e[r][c], expected(evaporation, cell, 1), 1e-9) << r << "," << c;
            EXPECT_NEAR(a[r][c], cell == 'x' ? 0.3 : expected(albedo, cell, 1), 1e-9) << r << "," << c;
        }
    // Without a dynamic phenology neither phenology grids nor fix points.
    for (const char* name : {"Pheno_start1", "SumOfForcingUnits1", "TemperatureAVG", "MultipleStartTimes1"})
        EXPECT_EQ(registry.find(name, true), 0) << name;

    // The standard grids listed with write code 1 are written with these values.
    ini->writeStandardGrids(0, 1, 1, 7, 2001);
    for (const std::string base : {"root_depth", "leaf_area_index", "SurfaceCanopyResistance"}) {
        const ParameterCase* p = nullptr;
        for (const ParameterCase& q : parameterCases)
            if (q.base == base) p = &q;
        ASSERT_NE(p, nullptr);
        const fs::path file = dir / "output" / (base + "1.asc");
        ASSERT_TRUE(fs::exists(file)) << file;
        const std::vector<double> cells = cellsOf(file);
        ASSERT_EQ(cells.size(), 12u) << file;
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c)
                EXPECT_NEAR(cells[static_cast<std::size_t>((r - 1) * 4 + c - 1)],
                            expected(*p, layer1Cells[r - 1][c - 1], 1), 1e-6)
                    << file << " " << r << "," << c;
    }
}

// Without "[multilayer_landuse]" the land-use grid is layer 1 itself and is
// found as landuse1.  Land-use codes 2 and 1 in table order swap: every
// replacement reads the codes as they were, so no cell is replaced twice.
TEST_F(LandUseGridsTest, OneLayerWithoutTheMultiLayerTable) {
    const auto from = control.find("[multilayer_landuse]");
    control.erase(from, control.find("[landuse_table]") - from);
    replace("20 forest method", "2 forest method");
    replace("10 grass method", "1 grass method");
    writeLandUseGrid("2 1 1 5\n2 2 1 1\n1 1 2 1\n");
    run();
    ASSERT_EQ(error, 0) << consoleText;
    EXPECT_EQ(ini->getLandUseLayerCount(), 1);
    EXPECT_EQ(registry.find("landuse", true), 0);
    for (const char* line : {"2 replaced by 1 ...\n", "1 replaced by 2 ...\n"})
        EXPECT_NE(consoleText.find(line), std::string::npos) << line;
    double** landUse = grid("landuse1");
    ASSERT_NE(landUse, nullptr);
    EXPECT_EQ(landUse[1][1], 1.0);
    EXPECT_EQ(landUse[1][2], 2.0);
    EXPECT_EQ(landUse[3][1], 2.0) << "outside the domain, a code is replaced as well";
    EXPECT_EQ(landUse[1][4], 5.0) << "outside the domain, a value that is no code stays";
    EXPECT_EQ(registry.find("root_depth2", true), 0);
    double** rootDepth = grid("root_depth1");
    ASSERT_NE(rootDepth, nullptr);
    EXPECT_NEAR(rootDepth[1][1], 0.01, 1e-12);
    EXPECT_NEAR(rootDepth[1][2], 0.28, 1e-12);
    EXPECT_NEAR(rootDepth[2][3], 0.282, 1e-12);
    EXPECT_EQ(rootDepth[1][4], nodata);
}

// Without a dynamic phenology the vegetation-period grids are made only when
// something asks for them: a module's lookup, or at the first step an output
// that sums over vegetation periods; made late, they replay the days and
// steps gone by.  Grass whose fix point 2 falls on the start day (day 182 at
// 400 m; 184 at 600 m, 0.01 day per metre later) starts its period for the
// balances (fix points 2 to 3) that day; the forest has no period (start 0,
// so every step counts).
TEST_F(LandUseGridsTest, VegetationPeriodGridsAreMadeWhenAskedFor) {
    replace("JulDays = 100 300;",
            "JulDays = 100 182;\n  StartVegetationPeriodForBalance = 2;\n  StopVegetationPeriodForBalance = 3;");
    run();
    ASSERT_EQ(error, 0) << consoleText;
    const char* const kinds[3] = {"VegetationStart", "VegetationStop", "VegetationDuration"};
    const auto entry = [&](const char* kind, int layer) -> GridRegistryEntry& {
        const int p = registry.findWithoutMaking(kind + std::to_string(layer));
        EXPECT_GT(p, 0) << kind << layer;
        return registry[p];
    };
    for (int layer = 1; layer <= 2; ++layer)
        for (const char* kind : kinds) EXPECT_EQ(entry(kind, layer).grid, nullptr) << kind << layer << " made at once";

    // Values of a cell (F forest, g grass at 400 m, G at 600 m) after steps
    // counted in the period.
    const auto want = [](const char* kind, char cell, double steps) {
        if (cell != 'F' && cell != 'g' && cell != 'G') return nodata;
        // The forest has no stop either: 0 from the first day's update on.
        if (kind == std::string("VegetationStop")) return cell == 'F' && steps >= 24.0 ? 0.0 : -1.0;
        if (kind == std::string("VegetationDuration")) return cell == 'G' ? 0.0 : steps;
        return cell == 'F' ? 0.0 : cell == 'g' ? 182.0 : -1.0;
    };
    const auto check = [&](int layer, const std::string& when, double steps) {
        const char* const* cells = layer == 1 ? layer1Cells : layer2Cells;
        for (const char* kind : kinds) {
            double** g = entry(kind, layer).grid;
            ASSERT_NE(g, nullptr) << kind << layer << " " << when;
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 4; ++c)
                    EXPECT_EQ(g[r][c], want(kind, cells[r - 1][c - 1], steps))
                        << kind << layer << " " << r << "," << c << " " << when;
        }
    };

    // A module asking for one grid of layer 2 gets the three of that layer.
    ASSERT_NE(grid("VegetationStop2"), nullptr);
    check(2, "when asked for", 0.0);
    for (const char* kind : kinds) EXPECT_EQ(entry(kind, 1).grid, nullptr) << kind << "1 made with layer 2";

    // The 24 hourly steps of 1 July, the day's update at its end included.
    for (int hour = 1; hour <= 24; ++hour) ini->updateDynamicPhenology(0, hour, 1, 7, 2001, 60);
    check(2, "after the day", 24.0);
    for (const char* kind : kinds) EXPECT_EQ(entry(kind, 1).grid, nullptr) << kind << "1 made by the steps";

    // An output with vegetation-period sums has layer 1's made at the first
    // step of the run: replayed, they hold what layer 2's got step by step.
    registry[1].thousandsDigit = 1;
    ini->updatePeriodicGrids(0, 1, 2, 7, 2001, 60);
    check(1, "made after the day", 24.0);
    ini->updateDynamicPhenology(0, 1, 2, 7, 2001, 60);
    for (int layer = 1; layer <= 2; ++layer) check(layer, "a step later", 25.0);
}

// Per-cell fix points of a DynamicPhenology_3 land use: fix points on days
// 1, 100 and 366 with forcing thresholds -1, 150, -1, shifted by 0.01 day
// per metre above 400 m.  Day 60 (1 March) has not reached fix point 2, day
// 120 (30 April) has, and its threshold becomes level 0.
TEST_F(LandUseGridsTest, PerCellFixPointsOfTheStartDate) {
    struct Case {
        int day, month;
        double level0, level2;
    };
    for (const Case& c : {Case{1, 3, 0.0, -1.0}, Case{30, 4, 150.0, 100.0}}) {
        restart();
        const auto from = control.find("[multilayer_landuse]");
        control.erase(from, control.find("[landuse_table]") - from);
        replace("20 forest method = VariableDayCount {\n  useInternalParameters = 11110011;\n  JulDays = 1 366;\n"
                "  Albedo = 0.15 0.15;\n  rsc = 100 100;\n  rs_interception = 40 40;\n  rs_evaporation = 300 300;\n"
                "  LAI = 5 5;\n  Z0 = 1.5 1.5;\n  VCF = 1.3 1.3;\n  RootDepth = 0 0;\n  AltDep = 0 0;",
                "20 forest method = DynamicPhenology_3 {\n  JulDays = 1 100 366;\n  ForcingThreshold = -1 150 -1;\n"
                "  F* = 200; DP1_t1_dorm = 30; DP1_T_Bf = 5.5; JDReset_TStart = 300; maxStartJDforDP1 = 150;\n"
                "  Albedo = 0.1 0.2 0.1;\n  rsc = 100 100 100;\n  LAI = 1 4 1;\n  Z0 = 1 1 1;\n  VCF = 1 1 1;\n"
                "  RootDepth = 1 1 1;\n  AltDep = 0 0.01 0;");
        replace("startday = 1\nstartmonth = 7",
                "startday = " + std::to_string(c.day) + "\nstartmonth = " + std::to_string(c.month));
        replace("endday = 1\nendmonth = 7",
                "endday = " + std::to_string(c.day) + "\nendmonth = " + std::to_string(c.month));
        writeLandUseGrid("20 20 10 10\n10 10 10 10\n10 10 10 10\n");
        run();
        ASSERT_EQ(error, 0) << consoleText;
        // Levels 0..3 + 1: the largest fix-point count is the forest's 3.
        const int p = registry.find("MultipleStartTimes1", true);
        ASSERT_GT(p, 0);
        EXPECT_EQ(registry[p].levelCount, 4);
        double*** stack = registry[p].stack;
        ASSERT_NE(stack, nullptr);
        // Forest cells (1,1) at 400 m and (1,2) at 600 m, where fix point 2
        // moves by trunc(200 x 0.01) = 2 days.
        for (int column : {1, 2}) {
            const double shift = column == 2 ? 2.0 : 0.0;
            const double* q = stack[1][column];
            EXPECT_EQ(q[0], c.level0) << c.day << "." << c.month << " column " << column;
            EXPECT_EQ(q[1], 1.0) << c.day << "." << c.month << " column " << column;
            EXPECT_EQ(q[2], c.level2 < 0 ? -1.0 : c.level2 + shift) << c.day << "." << c.month << " column " << column;
            EXPECT_EQ(q[3], 366.0) << c.day << "." << c.month << " column " << column;
        }
        // The grass has two fix points: its third level is the nodata value,
        // as are the levels outside the domain.
        EXPECT_EQ(stack[1][3][3], nodata);
        EXPECT_EQ(stack[3][1][1], nodata);
        // Fresh phenology grids start at -1; the forest's forcing sum starts
        // at 0, no land use outside the domain gives the nodata value.
        EXPECT_EQ(grid("SumOfForcingUnits1")[1][1], 0.0);
        EXPECT_EQ(grid("SumOfForcingUnits1")[1][3], -1.0);
        EXPECT_EQ(grid("Pheno_start1")[1][4], nodata);
        // Before fix point 2 the leaf area index holds fix point 1's value,
        // afterwards it runs from 4 (day 100) to 1 (day 366): 4 - 3 x 20/266.
        const double lai = c.level2 < 0 ? 1.0 : 4.0 - 3.0 * 20.0 / 266.0;
        EXPECT_NEAR(grid("leaf_area_index1")[1][1], lai, 1e-12) << c.day << "." << c.month;
    }
}

// A DynamicPhenology_1 forest (dynamic fix point 2, 30 days to fix point 3)
// started on day 182, after maxStartJDforDP1 = 150: its season starts on day
// 150 - 30 = 120.  The fresh phenology grids take that start, F* and zero
// sums, and the leaf area index runs from the start: fix point 3 on day 150
// (2) to fix point 4 on day 300 (4), 2 + 2 x 32/150 on day 182.
TEST_F(LandUseGridsTest, DynamicPhenologyStartsFromTheTable) {
    const auto from = control.find("[multilayer_landuse]");
    control.erase(from, control.find("[landuse_table]") - from);
    replace("20 forest method = VariableDayCount {\n  useInternalParameters = 11110011;\n  JulDays = 1 366;\n"
            "  Albedo = 0.15 0.15;\n  rsc = 100 100;\n  rs_interception = 40 40;\n  rs_evaporation = 300 300;\n"
            "  LAI = 5 5;\n  Z0 = 1.5 1.5;\n  VCF = 1.3 1.3;\n  RootDepth = 0 0;\n  AltDep = 0 0;",
            "20 forest method = DynamicPhenology_1 {\n  JulDays = 1 -1 30 300 366;\n"
            "  F* = 200; DP1_t1_dorm = 30; DP1_T_Bf = 5.5; JDReset_TStart = 300; maxStartJDforDP1 = 150;\n"
            "  Albedo = 0.2 0.2 0.2 0.2 0.2;\n  rsc = 100 100 100 100 100;\n  LAI = 1 1 2 4 1;\n"
            "  Z0 = 1 1 1 1 1;\n  VCF = 1 1 1 1 1;\n  RootDepth = 1 1 1 1 1;\n  AltDep = 0 0 0 0 0;");
    writeLandUseGrid("20 20 10 10\n10 10 10 10\n10 10 10 10\n");
    run();
    ASSERT_EQ(error, 0) << consoleText;
    const LandUseEntry& forest = ini->getLandUseTable()[1];
    EXPECT_EQ(forest.getTStart(), 120);
    EXPECT_EQ(forest.getUseDP1Start(), 1) << "a fresh chilling sum does not skip the first season";
    struct Cell {
        int row, column;
        double phenoStart, fStar, sums;
    };
    // Forest, grass (no dynamic phenology) and a cell outside the domain.
    for (const Cell& c : {Cell{1, 1, 120.0, 200.0, 0.0}, Cell{1, 3, -1.0, -1.0, -1.0}, Cell{1, 4, nodata, nodata, nodata}}) {
        EXPECT_EQ(grid("Pheno_start1")[c.row][c.column], c.phenoStart) << c.row << "," << c.column;
        EXPECT_EQ(grid("FStar_ForcingThreshold1")[c.row][c.column], c.fStar) << c.row << "," << c.column;
        EXPECT_EQ(grid("SumOfForcingUnits1")[c.row][c.column], c.sums) << c.row << "," << c.column;
        EXPECT_EQ(grid("SumOfChillingUnits1")[c.row][c.column], c.sums) << c.row << "," << c.column;
    }
    EXPECT_NEAR(grid("leaf_area_index1")[1][1], 2.0 + 2.0 * 32.0 / 150.0, 1e-12);
    // No per-cell fix points without methods 5 and 6; the seven-day mean
    // temperatures with their stack of levels 0..8.
    EXPECT_EQ(registry.find("MultipleStartTimes1", true), 0);
    for (const char* name : {"TemperatureAVG", "StartDayOfLeaveFall"}) EXPECT_GT(registry.find(name, false), 0) << name;
    const int p = registry.find("TemperatureMOVAVG7", false);
    ASSERT_GT(p, 0);
    EXPECT_EQ(registry[p].levelCount, 8);
    ASSERT_NE(registry[p].stack, nullptr);
    for (int k = 0; k <= 7; ++k) {
        EXPECT_EQ(registry[p].stack[1][1][k], 0.0) << k;
        EXPECT_EQ(registry[p].stack[1][4][k], nodata) << k;
    }
    EXPECT_EQ(registry[p].grid[1][1], 0.0);
    EXPECT_EQ(registry[p].grid[1][4], nodata);
}

TEST_F(LandUseGridsTest, RefusedTablesAndGrids) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> edits;
        int code;
        std::string message;
    };
    // The console shows each entry without its level word.
    const std::string ruler = "-----------------------------------------------------------------------";
    const Case cases[] = {
        {"no albedo grid",
         {{"6\nlanduse.asc", "5\nlanduse.asc"}, {"albedo.asc                    albedo                    "
                                                "fillcode = 0 readcode = 1 writecode = 0\n", ""}},
         12,
         "Albedo Grid not found for use within Landuse-Table.\n This grid must be read in as standard or "
         "variable grid (there, it can be created automatically)\n"},
        {"a curve with fewer values than fix points", {{"  LAI = 1 3;", "  LAI = 1;"}}, 29,
         "landuse table code 10: some values could not be read\n"},
        {"a grid code missing from the land-use table",
         {{"[multilayer_landuse]\n2   # number of multi-layer land uses\n9 meadow { Landuse_Layers = 10, -9999; }\n"
           "7 forest_meadow { Landuse_Layers = 20, 10; k_extinct = 0.4; LAI_scale = 8; }\n",
           ""}},
         31,
         "\n" + ruler + "\nland use 7 in grid landuse.asc (landuse)\nis not present in the land use table in "
         "the control file \n" + ruler + "\n\n"},
        {"a grid code missing from the multi-layer table", {{"7 forest_meadow", "8 forest_meadow"}}, 311,
         "\n" + ruler + "\nland use 7 in grid landuse.asc (landuse)\nis not present in the "
         "multilayer-landuse-table in the control file \n" + ruler + "\n\n"},
        {"a layer code missing from the land-use table", {{"Landuse_Layers = 20, 10", "Landuse_Layers = 20, 30"}},
         312,
         "\n" + ruler + "\nError: not all layer codes from landuse 7 from MultiLayer_Landuse-Table\nare "
         "present in the landuse-table in the control file: Here, code 30 is missing.\n" + ruler + "\n\n"},
        {"an empty first layer", {{"Landuse_Layers = 10, -9999", "Landuse_Layers = -9999, 10"}}, 312,
         "\n\n" + ruler + "\nError: the first Layer code of each MultiLayer-Landuse Entry \nmust be a valid "
         "entry (not 9999 or larger):\nHere, line 1 contains -9999 as first layer code.\n" + ruler + "\n\n"},
        {"a multi-layer entry without layers", {{"Landuse_Layers = 10, -9999", "Landuse_Layers = none"}}, 110,
         "multilayer_landuse_table code 9: some parameters could not be read\n"},
        {"unequal layer counts", {{"Landuse_Layers = 20, 10", "Landuse_Layers = 20"}}, 111,
         "The numbers of landuse layers has to be equal for all multilayer-landuse types\n"},
        {"a first multi-layer line without layers", {{"9 meadow { Landuse_Layers", "9 meadow { Layers"}}, 112,
         "multiple landuse table: parameter Landuse_Layers not found "},
        // 600 m with 0.5 day per metre moves the grass's day 300 to 400.
        {"an altitude correction beyond the year", {{"AltDep = 0.01 0.01", "AltDep = 0.5 0.5"}}, 152,
         "\n---ERROR--\naltitude correction resulted in a Julian day of 400 for fix point 2 (JD should be "
         "between 1 and 366)\n"},
        // The same grass with no curve of its own but the vegetation period
        // for the balances, whose grids no module asks for.
        {"an altitude correction beyond the year in the vegetation period alone",
         {{"JulDays = 100 300;",
           "JulDays = 100 300;\n  useInternalParameters = 00000000;\n  StartVegetationPeriodForBalance = 1;\n"
           "  StopVegetationPeriodForBalance = 2;"},
          {"AltDep = 0.01 0.01", "AltDep = 0.5 0.5"}},
         152,
         "\n---ERROR--\naltitude correction resulted in a Julian day of 400 for fix point 2 (JD should be "
         "between 1 and 366)\n"},
    };
    for (const Case& c : cases) {
        restart();
        for (const auto& [from, to] : c.edits) replace(from, to);
        run();
        EXPECT_EQ(error, c.code) << c.what;
        EXPECT_NE(consoleText.find(c.message), std::string::npos) << c.what << "\n" << consoleText;
    }
}

// The whole program on the fixture: it ends with the run's exit code and
// writes the standard grids of layer 1 with the values of the table.
TEST_F(LandUseGridsTest, ProgramWritesTheParameterGridsAndEndsWithTheCodes) {
    ASSERT_TRUE(fs::exists(RUDAZARE_BINARY)) << "the program " << RUDAZARE_BINARY << " is not built";
    const auto runProgram = [&](std::string& output) {
        writeFile(dir / "land_use.ini", control);
        return testsupport::runProgramIn(dir, "land_use.ini", output);
    };
    std::string output;
    ASSERT_EQ(runProgram(output), 0) << output;
    for (const std::string base : {"root_depth", "leaf_area_index", "SurfaceCanopyResistance"}) {
        const ParameterCase* p = nullptr;
        for (const ParameterCase& q : parameterCases)
            if (q.base == base) p = &q;
        ASSERT_NE(p, nullptr);
        const fs::path file = dir / "output" / (base + "1.asc");
        const std::vector<double> cells = cellsOf(file);
        ASSERT_EQ(cells.size(), 12u) << file;
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c)
                EXPECT_NEAR(cells[static_cast<std::size_t>((r - 1) * 4 + c - 1)],
                            expected(*p, layer1Cells[r - 1][c - 1], 1), 1e-6)
                    << file << " " << r << "," << c;
    }

    // Refusals end the program with their code (the exit status keeps its low byte).
    struct Case {
        const char* what;
        std::string from, to;
        int code;
    };
    const Case cases[] = {
        {"no albedo grid", "albedo                    fillcode", "no_albedo                 fillcode", 12},
        {"a grid code missing from the multi-layer table", "7 forest_meadow", "8 forest_meadow", 311},
        {"an empty first layer", "Landuse_Layers = 10, -9999", "Landuse_Layers = -9999, 10", 312},
    };
    for (const Case& c : cases) {
        restart();
        replace(c.from, c.to);
        EXPECT_EQ(runProgram(output), c.code % 256) << c.what << "\n" << output;
        EXPECT_NE(output.find("Exception " + std::to_string(c.code) + " caught at top level!"), std::string::npos)
            << c.what << "\n" << output;
    }
}

}  // namespace
