// The canopy snow equations against hand values, closed forms and the mass
// balance of the canopy; the temperature window; the canopy energy balance.

#include <gtest/gtest.h>

#include <cmath>

#include "evapotranspiration/canopy_snow_physics.h"

namespace {

constexpr double sigma = 5.67e-8;

TEST(CanopySnowPhysics, VapourPressureLongwaveAndSplit) {
    // Saturation vapour pressure: 6.112 e^(352.4 / 263.12) = 23.326 hPa at 20
    // degrees over water (tables: 23.37), 2.60 hPa at -10 degrees over ice,
    // 6.112 hPa at the melting point.
    EXPECT_NEAR(canopyVapourPressure(293.15, 100.0), 23.326, 0.001);
    EXPECT_NEAR(canopyVapourPressure(293.15, 50.0), 23.326 / 2.0, 0.001);
    EXPECT_NEAR(canopyVapourPressure(263.15, 100.0), 2.60, 0.01);
    EXPECT_NEAR(canopyVapourPressure(273.15, 100.0), 6.112, 1e-12);

    // At 273.15 K and saturation e = 6.112 hPa: emissivity 0.61 + 0.05 * 2.47224
    // = 0.733612 of sigma T^4 = 315.637 W/m2, raised by clouds 1 + f c^2.
    const double clear = 0.733612 * 315.637;
    struct Case {
        double precipitation, cloudiness, factor;
    };
    const Case cases[] = {{0.0, 0.0, 1.0},
                          {0.0, 1.0, 1.2},
                          {0.0, 0.6, 1.0 + 0.2 * 0.36},
                          {0.0, 0.2, 1.0 + 0.08 * 0.04},
                          {0.0, 0.4, 1.0 + 0.17 * 0.16},
                          {1.5, 0.5, 1.0 + 0.24 * 0.25}};
    for (const Case& k : cases)
        EXPECT_NEAR(canopyIncomingLongwave(273.15, 100.0, k.precipitation, k.cloudiness), clear * k.factor, 0.02)
            << k.precipitation << " " << k.cloudiness;

    // Threshold 0, half-width 1.
    struct Split {
        double temperature, threshold, halfWidth, snow;
    };
    const Split splits[] = {{0.5, 0.0, 1.0, 0.25}, {-1.0, 0.0, 1.0, 1.0}, {1.0, 0.0, 1.0, 0.0},
                            {-3.0, 0.0, 1.0, 1.0}, {2.0, 2.0, 0.0, 1.0},  {2.0 + 1e-9, 2.0, 0.0, 0.0},
                            {0.0, 0.0, 1.0, 0.5}};
    for (const Split& k : splits)
        EXPECT_DOUBLE_EQ(canopySnowFraction(k.temperature, k.threshold, k.halfWidth), k.snow) << k.temperature;
}

TEST(CanopySnowPhysics, TemperatureWindow) {
    // Window depth 1440 / step: 24 hourly grids, one daily, at least one.
    struct Case {
        int step, held;
        double mean;
    };
    // Grid i holds the value i; after 30 pushes a 24-deep window holds 7..30.
    const Case cases[] = {{60, 24, (7.0 + 30.0) / 2.0}, {1440, 1, 30.0}, {2880, 1, 30.0}, {720, 2, 29.5}};
    for (const Case& k : cases) {
        GridStack window(1440 / k.step);
        for (int i = 1; i <= 30; ++i) {
            OwnedGrid g(nullptr, 1, 2, 1, 3);
            for (int r = 1; r <= 2; ++r)
                for (int c = 0; c <= 3; ++c) g[r][c] = i;
            EXPECT_TRUE(window.push(std::move(g)));
        }
        EXPECT_EQ(window.count(), k.held) << k.step;
        EXPECT_DOUBLE_EQ(window.mean(2, 3), k.mean) << k.step;
    }
}

// A cold canopy record with an empty canopy.
CanopySnowState coldCanopy(double snowfall, double seconds) {
    CanopySnowState s;
    s.airTemperature = 263.16;
    s.dailyMeanTemperature = 263.16;
    s.temperatureOffset = -10.0 / 3.0;
    s.relativeHumidity = 95.0;
    s.precipitation = snowfall;
    s.snowfall = snowfall;
    s.stepSeconds = seconds;
    s.shortwave = 50.0;
    s.windSpeed = 2.0;
    return s;
}

TEST(CanopySnowPhysics, FreshSnowAndTheCatchOfAnEmptyCanopy) {
    // 2 mm in 3600 s is 5.6e-4 mm/s: fresh snow, no ageing in this step.
    CanopySnowState fresh = coldCanopy(2.0, 3600.0);
    fresh.snowAlbedo = 0.3;
    fresh.snowAge = 5.0;
    fresh.computeSnowInterception();
    EXPECT_GT(fresh.snowLoad, 0.0);
    EXPECT_DOUBLE_EQ(fresh.snowAlbedo, 0.8);
    EXPECT_DOUBLE_EQ(fresh.snowAge, 1.0 / 24.0);

    // lai 4: I_max = 17.6 mm; 10 mm load 0.7 * 17.6 * (1 - e^(-10/17.6)) =
    // 5.340 mm before sublimation; cold, so nothing melts.
    CanopySnowState empty = coldCanopy(10.0, 3600.0);
    empty.computeSnowInterception();
    EXPECT_NEAR(empty.snowLoad + empty.sublimation, 5.340, 5e-4);
    EXPECT_GE(empty.sublimation, 0.0);
    EXPECT_EQ(empty.meltLiquid, 0.0);
    EXPECT_NEAR(empty.snowfall, 10.0 - 5.340, 5e-4);

    // Old snow ages: below the melting point k = 0.1 per day over one day.
    CanopySnowState old = coldCanopy(0.0, 86400.0);
    old.previousSnowLoad = 5.0;
    old.snowAlbedo = 0.5;
    old.snowAge = 2.0;
    old.computeSnowInterception();
    EXPECT_NEAR(old.snowAlbedo, 0.1 + 0.4 * std::exp(-0.1), 1e-12);
    EXPECT_DOUBLE_EQ(old.snowAge, 3.0);
}

TEST(CanopySnowPhysics, MassBalanceOfTheCanopy) {
    // Warm and cold, wet and dry, loaded and empty canopies, leaf area small
    // and large: the water in equals what leaves plus what stays.
    int melted = 0, emptied = 0;
    for (int i = 0; i < 400; ++i) {
        CanopySnowState s;
        const double t = 262.0 + 0.05 * i;  // 262 .. 282 K
        s.airTemperature = t;
        s.dailyMeanTemperature = t - 1.0 + (i % 3);
        s.temperatureOffset = std::clamp((s.dailyMeanTemperature - 273.16) / 3.0, -2.0, 2.0);
        s.relativeHumidity = 40.0 + (i % 7) * 10.0;
        s.lai = 0.3 + 0.05 * (i % 90);
        s.previousSnowLoad = (i % 5) * 1.3;
        s.precipitation = (i % 4) * 2.5;
        const double f = canopySnowFraction(t - 273.16, 0.0, 1.0);
        s.snowfall = f * s.precipitation;
        s.rain = (1.0 - f) * s.precipitation;
        s.shortwave = 20.0 * (i % 30);
        s.windSpeed = 0.5 * (i % 9);
        s.cloudiness = 0.1 * (i % 11);
        s.stepSeconds = i % 2 ? 3600.0 : 86400.0;
        s.snowAlbedo = 0.5;
        s.snowAge = 1.0;
        const double in = s.precipitation + s.previousSnowLoad;
        s.computeSnowInterception();
        const double out = s.snowfall + s.rain + s.snowLoad + s.sublimation;
        EXPECT_NEAR(out, in, 1e-9 * std::max(in, 1.0)) << i;
        EXPECT_GE(s.snowLoad, 0.0) << i;
        EXPECT_NEAR(s.meltLiquid * 3.3, s.meltUnloaded * 3.3 / 2.3, 1e-12) << i;
        if (s.meltLiquid > 0.0) {
            ++melted;
            EXPECT_EQ(s.relativeHumidity, 100.0) << i;
        }
        if (s.snowLoad == 0.0) {
            ++emptied;
            EXPECT_EQ(s.snowAlbedo, 0.1) << i;
            EXPECT_EQ(s.snowAge, 0.0) << i;
        }
    }
    EXPECT_GT(melted, 10);
    EXPECT_GT(emptied, 10);
}

TEST(CanopySnowPhysics, SubCanopyClimate) {
    // lai 4: closure 0.29 ln 4 + 0.55 = 0.952 (within 0..1); shortwave
    // e^(-1.64), wind e^(-1.44), humidity 1.0952 * 80 = 87.616 %.
    CanopySnowState s = coldCanopy(0.0, 3600.0);
    s.relativeHumidity = 80.0;
    s.shortwave = 400.0;
    s.windSpeed = 3.0;
    s.airTemperature = 270.16;
    s.dailyMeanTemperature = 268.16;
    s.temperatureOffset = -5.0 / 3.0;
    s.computeSnowInterception();
    const double cc = 0.29 * std::log(4.0) + 0.55;
    EXPECT_NEAR(s.shortwave, 400.0 * std::exp(-1.64), 1e-9);
    EXPECT_NEAR(s.windSpeed, 3.0 * std::exp(-1.44), 1e-12);
    EXPECT_NEAR(s.relativeHumidity, (1.0 + 0.1 * cc) * 80.0, 1e-9);
    // The sub-canopy air: 270.16 - (270.16 - (2 * 0.8 + 268.16 + 5/3)) cc.
    EXPECT_NEAR(s.airTemperature, 270.16 - (270.16 - (1.6 + 268.16 + 5.0 / 3.0)) * cc, 1e-9);
    EXPECT_EQ(s.airTemperatureAbove, 270.16);
    EXPECT_EQ(s.windAbove, 3.0);
    EXPECT_EQ(s.humidityAbove, 80.0);
}

// A record after the canopy snow step, ready for the energy balance.
CanopySnowState balanceRecord() {
    CanopySnowState s;
    s.airTemperature = 268.0;
    s.airTemperatureAbove = 268.5;
    s.humidityAbove = 80.0;
    s.windAbove = 2.0;
    s.cloudiness = 0.5;
    s.lai = 4.0;
    s.shortwaveAbove = 300.0;
    s.canopySnowAlbedo = 0.6;
    s.groundAlbedo = 0.8;
    s.surfaceTemperature = 267.0;
    s.previousCanopyTemperature = 269.0;
    return s;
}

TEST(CanopyEnergyBalance, ResidualAndRoot) {
    // Without sun and with canopy, air, snow surface and last step at one
    // temperature only the long-wave term is left: a (L - sigma T^4), a = 1 - e^(-1.64).
    CanopySnowState still = balanceRecord();
    still.shortwaveAbove = 0.0;
    still.humidityAbove = 100.0;
    still.cloudiness = 0.0;
    for (double* t : {&still.airTemperatureAbove, &still.surfaceTemperature, &still.previousCanopyTemperature,
                      &still.canopyTemperature})
        *t = 273.15;
    const double a = 1.0 - std::exp(-1.64);
    EXPECT_NEAR(still.canopyEnergyResidual(), a * (0.733612 * 315.637 - 315.637), 0.02);
    EXPECT_NEAR(still.longwave, 0.733612 * 315.637, 0.01);

    // Snow surface temperature missing: the sub-canopy air minus 0.5 K.
    CanopySnowState missing = balanceRecord(), given = balanceRecord();
    missing.surfaceTemperature = -9999.0;
    given.surfaceTemperature = given.airTemperature - 0.5;
    missing.canopyTemperature = given.canopyTemperature = 270.0;
    EXPECT_EQ(missing.canopyEnergyResidual(), given.canopyEnergyResidual());

    // A root: the residual there is below 1 W/m2, and the sub-canopy
    // long-wave radiation mixes canopy and sky by C2 = 0.29 ln 4 + 0.35.
    CanopySnowState s = balanceRecord();
    s.solveCanopyTemperature();
    ASSERT_NE(s.energyResidual, 666.0);
    EXPECT_GT(s.canopyTemperature, 240.0);
    EXPECT_LT(s.canopyTemperature, 350.0);
    EXPECT_DOUBLE_EQ(s.canopyAirDifference, s.canopyTemperature - 268.5);
    CanopySnowState check = balanceRecord();
    check.canopyTemperature = s.canopyTemperature;
    const double r = check.canopyEnergyResidual();
    EXPECT_LT(std::fabs(r), 1.0);
    EXPECT_DOUBLE_EQ(r, s.energyResidual);
    const double c2 = 0.29 * std::log(4.0) + 0.35;
    EXPECT_NEAR(s.longwave, 0.98 * sigma * std::pow(s.canopyTemperature, 4) * c2 + (1.0 - c2) * check.longwave, 1e-9);

    // A balance that closes at the first midpoint, 295 K: the sun is chosen
    // so that the residual there is 0 (the net shortwave grows linearly with
    // it); the bisection stops at once.
    CanopySnowState first = balanceRecord();
    first.shortwaveAbove = 0.0;
    first.canopyTemperature = 295.0;
    const double dark = first.canopyEnergyResidual();
    const double perWatt = ((1.0 - a) * 0.8 / (1.0 - a * 0.6 * 0.8) + 1.0) * (1.0 - 0.6) * a;
    ASSERT_LT(dark, 0.0);
    first.shortwaveAbove = -dark / perWatt;
    first.solveCanopyTemperature();
    EXPECT_EQ(first.canopyTemperature, 295.0);
    EXPECT_LT(std::fabs(first.energyResidual), 1e-6);

    // A canopy whose heat store dwarfs every flux (a step of a microsecond):
    // the residual never falls below 1 W/m2 and the bisection ends on the
    // bracket, within 1e-8 K of the root.
    CanopySnowState stiff = balanceRecord();
    stiff.stepSeconds = 1e-6;
    stiff.solveCanopyTemperature();
    ASSERT_NE(stiff.energyResidual, 666.0);
    EXPECT_GT(std::fabs(stiff.energyResidual), 1.0);
    CanopySnowState below = balanceRecord(), above = balanceRecord();
    below.stepSeconds = above.stepSeconds = 1e-6;
    below.canopyTemperature = stiff.canopyTemperature - 1e-8;
    above.canopyTemperature = stiff.canopyTemperature + 1e-8;
    EXPECT_LT(below.canopyEnergyResidual() * above.canopyEnergyResidual(), 0.0);

    // The canopy of the last step far too hot: the heat storage term keeps
    // the residual positive over the whole bracket, no root.
    CanopySnowState none = balanceRecord();
    none.previousCanopyTemperature = 3000.0;
    none.solveCanopyTemperature();
    EXPECT_EQ(none.energyResidual, 666.0);
    EXPECT_EQ(none.canopyTemperature, 268.0);
    EXPECT_DOUBLE_EQ(none.canopyAirDifference, 268.0 - 268.5);
}

}  // namespace
