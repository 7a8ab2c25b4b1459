#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "soil/heat/soil_frost.h"

namespace {

// Ten layers of 0.1 m below a surface at 100 m a.s.l.; T(depth) linear.
struct LinearColumn {
    static constexpr int n = 10;
    std::vector<double> z, T, Tf;
    LinearColumn(double surfaceT, double gradient, double freezing) : z(n + 1), T(n + 1), Tf(n + 1, freezing) {
        for (int k = 0; k <= n; ++k) z[k] = 100.0 - 0.1 * k;
        for (int k = 1; k <= n; ++k) T[k] = surfaceT + gradient * (0.1 * k - 0.05);
        T[0] = surfaceT;
    }
};

}  // namespace

TEST(SoilFrost, NFactorFromCurveLandUseOrDefault) {
    struct Case {
        const char* what;
        double curve, air, luThaw, luFreeze, expected;
    };
    const double none = -9999.9;
    const Case cases[] = {
        {"curve of the day", 0.8, -5.0, 0.7, 0.5, 0.8},
        {"air at 0 thaws", none, 0.0, 0.7, 0.5, 0.7},
        {"no thawing value: default", none, 0.0, none, 0.5, 1.1},
        {"air below 0 freezes", none, -0.1, 0.7, 0.5, 0.5},
        {"no freezing value: default", none, -0.1, 0.7, none, 0.9},
    };
    for (const Case& k : cases)
        EXPECT_DOUBLE_EQ(selectNFactor(k.curve, k.air, k.luThaw, k.luFreeze, 1.1, 0.9), k.expected) << k.what;
}

TEST(SoilFrost, HeatStepsFollowTheTrialChange) {
    struct Case {
        const char* what;
        double air, dTop, dSecond, shortest, longest;
        int expected;
    };
    // Column T = 0, 0, -2, -2; a sub-step of 3600 s.
    const Case cases[] = {
        {"no change: only the longest step counts", 0.0, 0.0, 0.0, 60.0, 1800.0, 2},
        {"top: 4 * 0.25 * h < 10 until h = 10", 4.0, 10.0, 0.0, 60.0, 1800.0, 10},
        {"top held at the shortest step 600 s", 4.0, 1000.0, 0.0, 600.0, 1800.0, 6},
        {"second layer: 2 * 0.25 * h < 7 until h = 14", 0.0, 0.0, 7.0, 60.0, 1800.0, 14},
    };
    for (const Case& k : cases) {
        const double T[] = {0.0, 0.0, -2.0, -2.0};
        const double dT[] = {0.0, k.dTop, k.dSecond, 0.0};
        EXPECT_EQ(heatStepCount(0, 3, T, dT, k.air, 3600.0, k.shortest, k.longest), k.expected)
            << k.what;
    }
}

TEST(SoilFrost, FreezingTemperatureFromTheLiquidFractionTable) {
    // 1000 steps over 0..-10 degC, the liquid fraction falling by 0.01 per
    // step: 0.5 is reached at step 50, -0.5 degC.
    std::vector<double> table(1001);
    for (int j = 0; j <= 1000; ++j) table[j] = std::max(0.0, 1.0 - j / 100.0);
    EXPECT_DOUBLE_EQ(freezingTemperature(table, 1000, 0.5), -0.5);
    EXPECT_DOUBLE_EQ(freezingTemperature(table, 1000, 0.0), -1.0);
    // A table that never falls so low gives the last step, -10 degC.
    EXPECT_DOUBLE_EQ(freezingTemperature(std::vector<double>(1001, 1.0), 1000, 0.5), -10.0);
}

TEST(SoilFrost, ThawDepthAtTheCrossingOfTheFreezingTemperature) {
    // T = 5 - 10 depth: 0 degC at 0.5 m, -0.2 degC at 0.52 m.
    const LinearColumn col(5.0, -10.0, 0.0);
    EXPECT_NEAR(thawDepth(10, col.z.data(), col.T.data(), col.Tf.data(), -5.0), -0.5, 1e-12);
    const LinearColumn cold(5.0, -10.0, -0.2);
    EXPECT_NEAR(thawDepth(10, cold.z.data(), cold.T.data(), cold.Tf.data(), -5.0), -0.52, 1e-12);
    // Thawed to the bottom over a frozen lower boundary: the profile depth.
    const LinearColumn thawed(3.0, 0.0, 0.0);
    EXPECT_NEAR(thawDepth(10, thawed.z.data(), thawed.T.data(), thawed.Tf.data(), 0.0), -1.0, 1e-12);
    EXPECT_EQ(thawDepth(10, thawed.z.data(), thawed.T.data(), thawed.Tf.data(), 1.0), 0.0);
    const LinearColumn frozen(-3.0, 0.0, 0.0);
    EXPECT_EQ(thawDepth(10, frozen.z.data(), frozen.T.data(), frozen.Tf.data(), -3.0), 0.0);
    // Two fronts: the lower one counts (layers 3 and 7 thawed above frozen
    // layers; centres 0.65 and 0.75 m at 1 and -1 degC).
    LinearColumn fronts(-1.0, 0.0, 0.0);
    fronts.T[3] = 2.0;
    fronts.T[7] = 1.0;
    EXPECT_NEAR(thawDepth(10, fronts.z.data(), fronts.T.data(), fronts.Tf.data(), -1.0), -0.7, 1e-12);
}

TEST(SoilFrost, FrozenLengthBelowTheWaterTable) {
    // T = 5 - 10 depth from the surface (5) to the bottom (Tlb -5): frozen
    // below 0.5 m.
    const LinearColumn col(5.0, -10.0, 0.0);
    struct Case {
        double waterTableDepth, expected;
    };
    const Case cases[] = {{0.3, 0.5}, {0.48, 0.5}, {0.53, 0.47}, {0.7, 0.3}, {0.0, 0.5}, {1.2, 0.0}};
    for (const Case& k : cases)
        EXPECT_NEAR(frozenLengthBelowWaterTable(10, col.z.data(), col.T.data(), col.Tf.data(), -5.0, 5.0,
                                                100.0 - k.waterTableDepth),
                    k.expected, 1e-12)
            << "water table at " << k.waterTableDepth;
    // Frozen centres and lower boundary, water table at the centre of layer
    // 1: everything from there to the bottom, 0.95 m.
    const LinearColumn frozen(-2.0, 0.0, 0.0);
    EXPECT_NEAR(frozenLengthBelowWaterTable(10, frozen.z.data(), frozen.T.data(), frozen.Tf.data(), -2.0, 4.0,
                                            99.95),
                0.95, 1e-12);
    // Everything above freezing: nothing.
    const LinearColumn warm(2.0, 0.0, 0.0);
    EXPECT_EQ(frozenLengthBelowWaterTable(10, warm.z.data(), warm.T.data(), warm.Tf.data(), 2.0, 2.0, 100.0), 0.0);
}
