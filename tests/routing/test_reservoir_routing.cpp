// Reservoirs in the routing module: a description with a lake reservoir gets
// its lake grids from the registry, tabulates the lake, spreads its start
// volume over the cells and starts with its capped outflow; the module lists
// it for the data assimilation.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "routing_test_support.h"

namespace {

using namespace routingtest;

std::size_t lineCount(const std::string& text) {
    std::istringstream in(text);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

// Subbasin 1 on row 1, subbasin 2 on row 2, cells of 10 m.
struct LakeScene : RoutingScene {
    explicit LakeScene(double (*lakeCode)(int, int)) : RoutingScene({{1, 1}, {2, 2}}, 10.0) {
        add("lake_codes", lakeCode);
        add("ponding_storage", [](int, int) { return 0.0; });
        add("max_ponding_storage", [](int, int) { return 2000.0; });
        add("[elevation_model]", [](int, int) { return 100.0; });
        add("real_transpiration0", [](int, int) { return 0.0; });
    }
    RoutingSection section() const {
        RoutingSection s;
        s.descriptions = "TG 1 (AE=0.0002, AF=1)\nSP 1 file = lake1.out V0 = 300 C0 = 0\n";
        s.after = "end of the routing descriptions\n\n[lake_model]\n1\n0\n0\n0\n0\n\n"
                  "[abstraction_rule_reservoir_1]\n2\n0 0\n1000 1\n\n";
        return s;
    }
};

TEST(ReservoirRouting, LakeReservoirTakesItsCellsFromTheRegistry) {
    LakeScene scene([](int r, int) { return r == 1 ? 1.0 : -9999.0; });
    int code = 0;
    auto module = scene.build(scene.section(), code);
    ASSERT_EQ(code, 0) << scene.log.text();
    ReservoirList list;
    module->collectReservoirs(list);
    ASSERT_EQ(list.size(), 1u);
    SP_class& r = *list[0];
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.lakeModelOn, 1);
    // Two cells of 100 m2 with 2 m of ponding: 400 m3 at the top, 300 m3 stand 1.5 m high.
    EXPECT_NEAR(r.levelToVolume(102.0), 400.0, 1e-9);
    EXPECT_NEAR(r.waterLevel, 101.5, 1e-9);
    const int ponding = module->findGrid("ponding_storage", false);
    double** cells = (*scene.settings.registry)[ponding].grid;
    EXPECT_NEAR(cells[1][1], 1500.0, 1e-6);
    EXPECT_NEAR(cells[1][2], 1500.0, 1e-6);
    EXPECT_EQ(cells[2][1], 0.0);
    EXPECT_EQ(lineCount(scene.file("W_V_Table_01.dat")), 2u + 201u);
    // The rule releases 0.001 of the volume per second, in 60 sub-steps of a
    // minute: each leaves 0.94 of the volume, so the hour releases
    // 300 (1 - 0.94^60) m3.
    EXPECT_NEAR(r.outflow, 300.0 * (1.0 - std::pow(0.94, 60)) / 3600.0, 1e-12);
    EXPECT_EQ(r.outputFileName(), scene.dir.path().string() + "/lake1.out");
}

TEST(ReservoirRouting, LakeReservoirWithoutCellsStops) {
    LakeScene scene([](int, int) { return -9999.0; });
    int code = 0;
    scene.build(scene.section(), code);
    EXPECT_EQ(code, 226);
    EXPECT_NE(scene.log.text().find("reservoir 1: no cell of lake_codes holds this code"), std::string::npos)
        << scene.log.text();
}

}  // namespace
