// The groundwater table of an externally coupled groundwater model moves the
// soil columns' groundwater levels: a table below the profile drains the
// column to its bottom, one above the surface saturates it, an unchanged
// table moves no water, and cells without a value keep their state.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "config/soil_table.h"
#include "meteo/radiation_test_support.h"
#include "shell/log/logger.h"
#include "soil/unsatzone/unsatzonmodellklasse.h"
#include "support/test_support.h"
#include "soil/small_soil_model.h"

namespace {

// The soil model's small grid at 1000 m, so the layer bottoms lie at 999.5 m
// and 999 m.
struct ExternalTableModel : soiltest::SoilModel {
    ExternalTableModel() { write(soiltest::soilSection()); }
};

TEST(ExternalGroundwaterTable, DrainsFillsOrKeepsEveryColumn) {
    ExternalTableModel m;
    unsatzonmodellklasse model(m.settings, nullptr, nullptr, 1);
    ASSERT_EQ(model.getLayerCount(), 2);
    double*** theta = m.registry[m.registry.find("theta", true)].stack;
    double** level = m.grid("groundwater_level");
    double** distance = m.grid("groundwater_distance");
    double** external = m.grid("GWTableExtern");
    double** balance = m.grid("Balance");
    double** baseflow = m.grid("baseflow");
    ASSERT_TRUE(theta && level && distance && external && balance && baseflow);
    // Every column: the table 0.8 m deep in layer 2, layer 1 at 0.30, layer 2 at 0.35.
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 2; ++c) {
            theta[r][c][1] = 0.30;
            theta[r][c][2] = 0.35;
            level[r][c] = 2.0;
            distance[r][c] = -0.8;
            baseflow[r][c] = 1e-7;
            balance[r][c] = 55.0;
        }
    external[1][1] = 998.0;    // below the profile
    external[1][2] = 1000.3;   // above the surface
    external[2][1] = 999.2;    // where the table stands
    external[2][2] = -9999.0;  // no value
    model.applyExternalGroundwaterTable();
    const double drained = m.soils[1].getThetaForSuction(2, 3.45);
    ASSERT_GT(drained, 0.05);
    ASSERT_LT(drained, 0.35);

    // Below the profile: layer 2 drains from 999.2 m down to its bottom at
    // 999 m, which becomes the table.
    EXPECT_EQ(level[1][1], 2.0);
    EXPECT_DOUBLE_EQ(external[1][1], 999.0);
    EXPECT_NEAR(distance[1][1], -1.0, 1e-12);
    EXPECT_NEAR(balance[1][1], -1000.0 * (0.40 - drained) * 0.2, 1e-9);
    EXPECT_NEAR(theta[1][1][2], 0.35 - (0.40 - drained) * 0.2 / 0.5, 1e-12);
    EXPECT_EQ(theta[1][1][1], 0.30);
    EXPECT_EQ(baseflow[1][1], 0.0);

    // Above the surface: both layers saturated, layer 1 holds the table.
    EXPECT_EQ(level[1][2], 1.0);
    EXPECT_NEAR(distance[1][2], 0.3, 1e-9);
    EXPECT_EQ(theta[1][2][1], 0.40);
    EXPECT_EQ(theta[1][2][2], 0.40);
    // 0.3 m of layer 2 filled by 0.05, the whole 0.5 m of layer 1 by 0.10.
    EXPECT_NEAR(balance[1][2], 1000.0 * (0.05 * 0.3 + 0.10 * 0.5), 1e-9);

    // Unchanged: no water moves.
    EXPECT_EQ(level[2][1], 2.0);
    EXPECT_NEAR(distance[2][1], -0.8, 1e-9);
    EXPECT_NEAR(balance[2][1], 0.0, 1e-9);
    EXPECT_NEAR(theta[2][1][2], 0.35, 1e-12);

    // No value: the column keeps everything, its balance is 0.
    EXPECT_EQ(balance[2][2], 0.0);
    EXPECT_EQ(distance[2][2], -0.8);
    EXPECT_EQ(baseflow[2][2], 1e-7);
    EXPECT_EQ(theta[2][2][2], 0.35);
    EXPECT_TRUE(model.externalTableApplied);
    model.finishRun(false);
}

}  // namespace
