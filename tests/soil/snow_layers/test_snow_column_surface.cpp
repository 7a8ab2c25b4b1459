// The surface temperature of the heat transfer under snow layers, from the
// snow model's energy balance and surface temperature.

#include <gtest/gtest.h>

#include <vector>

#include "soil/snow_layers/snow_column_surface.h"

namespace {

// Two snow layers at column indexes -1 (top) and 0: the top one 0.1 m of
// dry snow (30 mm) at -4 degrees, the lower one 0.2 m with 60 mm, half of it
// liquid, at 0 degrees; conductivity 0.5.
struct TwoLayers {
    std::vector<double> T{-4.0, 0.0}, d{0.1, 0.2}, theta{0.3, 0.3}, se{0.0, 0.5}, lambda{0.5, 0.5};
    SnowSurfaceColumn column() const {
        return {T.data() + 1, d.data() + 1, theta.data() + 1, se.data() + 1, lambda.data() + 1};
    }
};

SnowSurfaceInput input(double air, double balance, double surftemp, int top) {
    SnowSurfaceInput in;
    in.airTemperature = air;
    in.energyBalance = balance;
    in.surfaceTemperatureK = surftemp;
    in.top = top;
    in.nFactorFreezing = 0.7;
    in.nFactorThawing = 1.3;
    return in;
}

TEST(SnowSurfaceBoundary, FrozenSurfacesAndNonPositiveBalances) {
    const TwoLayers snow;
    struct Case {
        const char* what;
        SnowSurfaceInput in;
        double temperature;
        double nFactor;
    };
    const Case cases[] = {
        {"frozen surface, no balance", input(-5.0, 0.0, 263.16, -2), -10.0, 0.7},
        {"frozen surface far below warm air", input(10.0, 0.0, 263.16, -2), -3.0, 0.7},
        {"surface at 273.16 K, no balance: the top layer", input(-5.0, 0.0, 273.16, -2), -4.0, 1.0},
        {"negative balance: the top layer", input(-5.0, -50.0, 263.16, -2), -4.0, 1.0},
        {"negative balance, one layer", input(-5.0, -50.0, 263.16, -1), 0.0, 1.0},
    };
    for (const Case& c : cases) {
        const SnowSurfaceBoundary b = snowSurfaceBoundary(c.in, snow.column());
        EXPECT_NEAR(b.temperature, c.temperature, 1e-12) << c.what;
        EXPECT_DOUBLE_EQ(b.nFactor, c.nFactor) << c.what;
        EXPECT_DOUBLE_EQ(b.energyBalance, c.in.energyBalance) << c.what;
    }
}

TEST(SnowSurfaceBoundary, PositiveBalanceWarmsTheMeanOfTheTopLayersWithinTheAirTemperature) {
    const TwoLayers snow;
    // Mean by heat capacities: ice 30 mm at -4 over 30 mm ice + 30 mm water.
    const double ci = 2090.0, cw = 4187.0;
    const double mean = (30.0 * ci * -4.0) / (60.0 * ci + 30.0 * cw);
    // e D / (2 lambda) = 10 x 0.3 / 1.
    SnowSurfaceBoundary b = snowSurfaceBoundary(input(5.0, 10.0, 270.0, -2), snow.column());
    EXPECT_NEAR(b.temperature, 3.0 + mean, 1e-12);
    EXPECT_DOUBLE_EQ(b.nFactor, 1.3);
    EXPECT_DOUBLE_EQ(b.energyBalance, 10.0);
    // At most 13 degrees above the air.
    b = snowSurfaceBoundary(input(-12.0, 10.0, 270.0, -2), snow.column());
    EXPECT_DOUBLE_EQ(b.temperature, 1.0);
    // A surface below 0 is taken at 0.
    b = snowSurfaceBoundary(input(5.0, 1.0, 270.0, -2), snow.column());
    EXPECT_DOUBLE_EQ(b.temperature, 0.0);
}

TEST(SnowSurfaceBoundary, ASingleLayerTakesAtMostWhatMeltsItWithinTheStep) {
    // 50 mm of dry snow at -5 degrees in 0.2 m at index 0, hourly steps (a
    // conductivity of 50 keeps the surface within the air's bound).
    const std::vector<double> T{-5.0}, d{0.2}, theta{0.25}, se{0.0}, lambda{50.0};
    const SnowSurfaceColumn column{T.data(), d.data(), theta.data(), se.data(), lambda.data()};
    const double cap = (16875000.0 + 525000.0) / 3600.0;
    SnowSurfaceInput in = input(0.0, 1e5, 270.0, -1);
    SnowSurfaceBoundary b = snowSurfaceBoundary(in, column);
    EXPECT_NEAR(b.energyBalance, cap, 1e-9);
    EXPECT_NEAR(b.temperature, cap * 0.2 / 100.0 - 5.0, 1e-9);
    // Within the cap the balance stays; the air bounds the surface.
    in.energyBalance = 4000.0;
    in.airTemperature = -12.0;  // 4000 x 0.2 / 100 - 5 = 3 is above -12 + 13
    b = snowSurfaceBoundary(in, column);
    EXPECT_DOUBLE_EQ(b.energyBalance, 4000.0);
    EXPECT_DOUBLE_EQ(b.temperature, 1.0);
}

}  // namespace
