// The equations of the snow module against values worked out by hand.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "snow/snow_physics.h"

namespace {

using namespace snow;

MonthlyTable constantTable(double v) {
    MonthlyTable t;
    t.fill(v);
    return t;
}

TEST(SnowPhysics, MonthlyValuesAroundMidMonthAndSeasonalSine) {
    MonthlyTable t{};
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = 10.0 * static_cast<double>(i);  // March 30, April 40
    EXPECT_DOUBLE_EQ(monthlyValueOfDay(t, 15, 3), 30.0);
    EXPECT_DOUBLE_EQ(monthlyValueOfDay(t, 16, 3), 30.0);
    EXPECT_DOUBLE_EQ(monthlyValueOfDay(t, 1, 3), 20.0 + 10.0 * 16.0 / 30.0);      // 14 days before -15 .. 15
    EXPECT_DOUBLE_EQ(monthlyValueOfDay(t, 31, 3), 30.0 + 10.0 * 15.0 / 31.0);     // 16 .. 47
    EXPECT_DOUBLE_EQ(monthlyValueOfDay(t, 1, 1), 0.0 + 10.0 * 16.0 / 30.0);       // December of the year before
    EXPECT_DOUBLE_EQ(monthlyValueOfDay(t, 20, 12), 120.0 + 10.0 * 4.0 / 31.0);    // January of the next year
    EXPECT_DOUBLE_EQ(monthlyValueOfDay(constantTable(3.0), 7, 2), 3.0);

    EXPECT_EQ(seasonalDayIndex(20, 1), 20);
    EXPECT_EQ(seasonalDayIndex(1, 3), 63);   // the current month's length, not the days before
    EXPECT_EQ(seasonalDayIndex(10, 2), 38);
    // Day index 80 is the phase: the mean; a quarter period later the maximum.
    EXPECT_NEAR(seasonalValue(1.0, 3.0, 18, 3), 2.0, 1e-12);  // 18 + 2 * 31 = 80
    EXPECT_NEAR(seasonalValue(1.0, 3.0, 15, 2), 2.0 + std::sin(-37 * 0.017214206), 1e-12);  // 15 + 28 - 80
    EXPECT_NEAR(saturationVapourPressureIce(0.0), 6.1078, 1e-12);
    EXPECT_NEAR(saturationVapourPressureIce(-10.0), 6.1078 * std::exp(-218.74 / 255.5), 1e-12);
}

TEST(SnowPhysics, RainSnowSplitAcrossTheTransitionZone) {
    struct Case {
        double T;
        double snow;
    };
    // T0R 0, transzone 1, P 4 mm.
    for (const Case& c : {Case{1.0, 0.0}, Case{0.5, 1.0}, Case{0.0, 2.0}, Case{-1.0, 4.0}, Case{3.0, 0.0}}) {
        EXPECT_DOUBLE_EQ(4.0 * snowFraction(c.T, 0.0, 1.0), c.snow) << c.T;
        KernelParameters p;
        p.method = 1;
        p.transzone = 1.0;
        p.T0 = 5.0;  // no melt here
        KernelInput in;
        in.temperature = c.T;
        in.precipitation = 4.0;
        double S = 0.0, L = 0.0;
        const KernelResult r = cellSnowCall(p, in, S, L);
        EXPECT_DOUBLE_EQ(r.snowfall, c.snow);
        EXPECT_DOUBLE_EQ(r.rainfall, 4.0 - c.snow);
        EXPECT_DOUBLE_EQ(S, c.snow);
        EXPECT_DOUBLE_EQ(L, 4.0 - c.snow);
        in.rainOnly = true;  // a lake with ponded water takes it all as rain
        S = L = 0.0;
        EXPECT_DOUBLE_EQ(cellSnowCall(p, in, S, L).rainfall, 4.0);
        EXPECT_DOUBLE_EQ(S, 0.0);
    }
}

TEST(SnowPhysics, DegreeDayMeltAndTheWaterThePackHolds) {
    // Method 1, hourly, DDF 3 (one number or twelve equal ones), T 5, S 100.
    KernelParameters p;
    p.method = 1;
    p.ddf = monthlyValueOfDay(constantTable(3.0), 12, 4);
    p.stepsPerDay = 24.0;
    KernelInput in;
    in.temperature = 5.0;
    double S = 100.0, L = 0.0;
    const KernelResult r = cellSnowCall(p, in, S, L);
    EXPECT_DOUBLE_EQ(r.meltPotential, 0.625);
    const MeltRelease out = applyMelt(S, L, r.meltPotential, 0.0);
    EXPECT_DOUBLE_EQ(out.outflow, 0.625);
    EXPECT_DOUBLE_EQ(out.meltOutflow, 0.625);
    EXPECT_DOUBLE_EQ(S + L, 99.375);

    // CWH 0.1: 20 mm rain on 100 mm at DDF 0 -> 10 leave, 110 stay, no melt outflow.
    p.ddf = 0.0;
    in.precipitation = 20.0;
    S = 100.0;
    L = 0.0;
    const MeltRelease rain = applyMelt(S, L, cellSnowCall(p, in, S, L).meltPotential, 0.1);
    EXPECT_DOUBLE_EQ(rain.outflow, 10.0);
    EXPECT_DOUBLE_EQ(rain.meltOutflow, 0.0);
    EXPECT_DOUBLE_EQ(S + L, 110.0);

    // Rain on a cell without snow leaves in the same step; melt never exceeds S.
    S = 0.0;
    L = 7.0;
    EXPECT_DOUBLE_EQ(applyMelt(S, L, 0.0, 0.1).outflow, 7.0);
    S = 1.0;
    L = 0.0;
    const MeltRelease all = applyMelt(S, L, 5.0, 0.1);
    EXPECT_DOUBLE_EQ(all.outflow, 1.0);
    EXPECT_DOUBLE_EQ(S + L, 0.0);

    // Warm but no snow: nothing to melt.
    p.ddf = 3.0;
    in.precipitation = 0.0;
    S = 0.0;
    L = 0.0;
    EXPECT_DOUBLE_EQ(cellSnowCall(p, in, S, L).meltPotential, 0.0);
}

TEST(SnowPhysics, WindAndCombinationMeltAndRefreezing) {
    KernelParameters p;
    p.T0 = 1.0;
    p.windConst = 2.0;
    p.windSlope = 0.5;
    p.seasonalMeltFactor = 4.0;
    p.CRFR = 0.5;
    p.stepsPerDay = 24.0;
    KernelInput in;
    in.temperature = 3.0;
    in.windSpeed = 4.0;
    in.weight = 0.5;
    double S = 50.0, L = 0.0;
    for (int method : {2, 12, 13, 14}) {
        p.method = method;
        EXPECT_DOUBLE_EQ(cellSnowCall(p, in, S, L).meltPotential, 0.5 * (0.5 * 4.0 + 2.0) * 2.0 / 24.0) << method;
    }
    // Dry: the seasonal factor with the radiation correction (c = (0.6 + 1) / 2).
    p.method = 3;
    in.hasRadiationCorrection = true;
    in.radiationCorrection = 0.6;
    EXPECT_DOUBLE_EQ(cellSnowCall(p, in, S, L).meltPotential, 0.5 * 0.8 * 4.0 * 2.0 / 24.0);
    in.hasRadiationCorrection = false;
    EXPECT_DOUBLE_EQ(cellSnowCall(p, in, S, L).meltPotential, 0.5 * 4.0 * 2.0 / 24.0);
    // Rain on snow: P 1 mm in an hour is above 2.4 / 24.
    in.precipitation = 1.0;
    const double e3 = 6.1078 * std::exp(21.874 * 3.0 / 268.5);
    const double rainMelt = 4.0 * (e3 - 6.11) / (0.662 * 24.0) + 4.0 * 3.0 / 24.0 + 0.6 * 3.0 / 24.0 + 0.006 * 3.0;
    EXPECT_NEAR(cellSnowCall(p, in, S, L).meltPotential, 0.5 * rainMelt, 1e-12);
    p.method = 4;
    in.vapourPressure = 8.0;
    const double rainMelt4 = 4.0 * (8.0 - 6.11) / (0.662 * 24.0) + 4.0 * 3.0 / 24.0 + 0.6 * 3.0 / 24.0 + 0.006 * 3.0;
    EXPECT_NEAR(cellSnowCall(p, in, S, L).meltPotential, 0.5 * rainMelt4, 1e-12);

    // Cold: methods 3 and 4 refreeze |4 * 0.5 * (-5 - 1) / 24| * 0.5 = 0.25 mm.
    in.precipitation = 0.0;
    in.temperature = -5.0;
    for (int method : {3, 4}) {
        p.method = method;
        S = 10.0;
        L = 1.0;
        EXPECT_DOUBLE_EQ(cellSnowCall(p, in, S, L).meltPotential, 0.0);
        EXPECT_DOUBLE_EQ(L, 0.75);
        EXPECT_DOUBLE_EQ(S, 10.25);
        S = 10.0;
        L = 0.1;  // less than the refreezing: all of it freezes
        cellSnowCall(p, in, S, L);
        EXPECT_DOUBLE_EQ(L, 0.0);
        EXPECT_DOUBLE_EQ(S, 10.1);
    }
    for (int method : {1, 2, 8, 9, 10, 12, 13, 14}) {
        p.method = method;
        S = 10.0;
        L = 1.0;
        cellSnowCall(p, in, S, L);
        EXPECT_DOUBLE_EQ(L, 1.0) << method;
    }
}

TEST(SnowPhysics, DepositionIndexAppliesOncePerStep) {
    // Method 10, index 1.5, P 2 all snow: 5 mm of snow, the precipitation grows by 3.
    KernelParameters p;
    p.method = 10;
    p.T0 = 10.0;
    KernelInput in;
    in.temperature = -5.0;
    in.precipitation = 2.0;
    in.depositionIndex = 1.5;
    double S = 0.0, L = 0.0;
    const KernelResult hourly = cellSnowCall(p, in, S, L);
    EXPECT_DOUBLE_EQ(hourly.snowfall, 5.0);
    EXPECT_DOUBLE_EQ(in.precipitation + hourly.depositionGain, 5.0);
    EXPECT_DOUBLE_EQ(S, 5.0);

    // A daily step in two calls (night 0.4, day 0.6) on the same original
    // precipitation gives the same totals.
    S = 0.0;
    double gain = 0.0;
    for (double w : {0.4, 0.6}) {
        in.weight = w;
        gain += w * cellSnowCall(p, in, S, L).depositionGain;
    }
    EXPECT_DOUBLE_EQ(S, 5.0);
    EXPECT_DOUBLE_EQ(in.precipitation + gain, 5.0);

    // Methods without an index ignore it; extra solid input adds to the snowfall.
    p.method = 1;
    in.weight = 1.0;
    in.extraSolid = 0.5;
    S = 0.0;
    EXPECT_DOUBLE_EQ(cellSnowCall(p, in, S, L).snowfall, 2.5);
    EXPECT_DOUBLE_EQ(S, 2.5);
    for (int method = 1; method <= 14; ++method)
        EXPECT_EQ(methodHasDepositionIndex(method),
                  method == 7 || method == 9 || method == 10 || method == 11 || method == 13 || method == 14);
}

TEST(SnowPhysics, AlbedoAgeSnowDaysAndPermafrost) {
    EXPECT_DOUBLE_EQ(snowAlbedo(0.5, 0.9, 0.0, 3.0), 0.9);
    EXPECT_DOUBLE_EQ(snowAlbedo(0.5, 0.9, 10.0, 0.0), 0.5 + 0.4 * std::exp(-1.2));
    EXPECT_DOUBLE_EQ(snowAlbedo(0.5, 0.9, 10.0, 0.1), 0.5 + 0.4 * std::exp(-0.5));
    EXPECT_DOUBLE_EQ(snowDays(5.0, 24.0), 0.0);
    EXPECT_DOUBLE_EQ(snowDays(5.1, 24.0), 1.0 / 24.0);
    EXPECT_DOUBLE_EQ(nextSnowAge(3.0, 0.0, 0.0, 1.0, 1.5, 10.0, 4.0), 0.0);   // fresh snow
    EXPECT_DOUBLE_EQ(nextSnowAge(3.0, 1.5, 0.0, 1.0, 1.5, 10.0, 4.0), 3.25);  // too warm
    EXPECT_DOUBLE_EQ(nextSnowAge(3.0, 0.0, 0.0, 1.0, 1.0, 10.0, 4.0), 3.25);  // not above 1 mm
    EXPECT_DOUBLE_EQ(nextSnowAge(3.0, 0.0, 0.0, 1.0, 1.5, 5.0, 4.0), 3.25);   // thin cover

    // Coefficient 0.1: after 24 snow-free hours the thaw depth is 0.1 m.
    PermafrostState s;
    for (int h = 0; h < 24; ++h) updatePermafrost(s, 0.0, 1.0, 0.45, 0.1, 24.0);
    EXPECT_NEAR(s.snowFreeDays, 1.0, 1e-12);
    EXPECT_NEAR(s.thawDepth, 0.1, 1e-12);
    // Snow below the snow-free limit changes nothing but the counters.
    updatePermafrost(s, 0.9, 1.0, 0.45, 0.1, 24.0);
    EXPECT_NEAR(s.thawDepth, std::sqrt(25.0 / 24.0) * 0.1, 1e-12);
    // Snow cover: the counters keep their values until the cover is 0.45 days old.
    for (int h = 0; h < 10; ++h) updatePermafrost(s, 20.0, 1.0, 0.45, 0.1, 24.0);
    EXPECT_NEAR(s.thawDepth, std::sqrt(25.0 / 24.0) * 0.1, 1e-12);
    updatePermafrost(s, 20.0, 1.0, 0.45, 0.1, 24.0);
    EXPECT_NEAR(s.snowCoverDays, 11.0 / 24.0, 1e-12);
    EXPECT_EQ(s.snowFreeDays, 0.0);
    EXPECT_EQ(s.thawDepth, 0.0);
}

TEST(SnowPhysics, ElevationOrderHighestFirstLaterTiesFirst) {
    // 3 x 3, the centre outside the domain.
    const std::vector<double> z{5, 7, 5,
                                7, 99, 1,
                                3, 7, 5};
    std::vector<bool> domain(9, true);
    domain[4] = false;
    const auto order = elevationOrder(3, 3, z, domain);
    const std::vector<std::pair<int, int>> expected{{2, 1}, {1, 0}, {0, 1}, {2, 2}, {0, 2}, {0, 0}, {2, 0}, {1, 2}};
    EXPECT_EQ(order, expected);
}

SlideField strip(double zoneOfC) {
    // A 1 x 3 row A, B, C, west to east, elevations falling eastward.
    SlideField f;
    f.nrows = 1;
    f.ncols = 3;
    f.domain = {true, true, true};
    f.zone = {1, 1, zoneOfC};
    f.slope = {40, 10, 60};
    f.fraction = {std::vector<double>(3, 0.0), std::vector<double>(3, 0.0), std::vector<double>(3, 1.0),
                  std::vector<double>(3, 0.0)};
    for (double s : f.slope) f.maxDeposition.push_back(maxDeposition(s, 50.0, 1.0));
    f.solid = {100, 0, 0};
    f.liquid = {0, 0, 0};
    f.inputMass = f.mobileMass = f.deposition = std::vector<double>(3, 7.0);
    return f;
}

TEST(SnowPhysics, SlidesMoveSnowDownhillWithinTheZone) {
    EXPECT_DOUBLE_EQ(maxDeposition(10.0, 50.0, 1.0), 0.8);
    EXPECT_DOUBLE_EQ(maxDeposition(50.0, 50.0, 1.0), 0.0);
    EXPECT_DOUBLE_EQ(maxDeposition(70.0, 50.0, 2.0), 0.0);
    const std::vector<std::pair<int, int>> order{{0, 0}, {0, 1}, {0, 2}};

    SlideField f = strip(1.0);
    slideAndDeposit(f, order, 30.0, 0.1);
    EXPECT_DOUBLE_EQ(f.solid[0], 90.0);
    EXPECT_DOUBLE_EQ(f.solid[1], 0.8);
    EXPECT_NEAR(f.solid[2], 9.2, 1e-12);
    EXPECT_DOUBLE_EQ(f.inputMass[0], 10.0);
    EXPECT_DOUBLE_EQ(f.deposition[1], 0.8);
    EXPECT_NEAR(f.mobileMass[2], 9.2, 1e-12);
    EXPECT_DOUBLE_EQ(f.solid[0] + f.solid[1] + f.solid[2], 100.0);

    SlideField g = strip(2.0);  // C in another zone: the snow stays on B
    slideAndDeposit(g, order, 30.0, 0.1);
    EXPECT_DOUBLE_EQ(g.solid[0], 90.0);
    EXPECT_NEAR(g.solid[1], 10.0, 1e-12);
    EXPECT_DOUBLE_EQ(g.solid[2], 0.0);

    // Released snow keeps the pack's liquid share; a cell with no target
    // keeps what it released.
    SlideField h = strip(1.0);
    h.solid = {80, 0, 30};
    h.liquid = {20, 0, 10};
    slideAndDeposit(h, order, 30.0, 0.1);
    EXPECT_DOUBLE_EQ(h.liquid[0] / (h.solid[0] + h.liquid[0]), 0.2);
    EXPECT_NEAR(h.solid[2] + h.liquid[2], 40.0 + 9.2, 1e-12);
    EXPECT_NEAR(h.liquid[2] / (h.solid[2] + h.liquid[2]), 0.25, 1e-12);
}

TEST(SnowPhysics, SlidesConserveTheDomainStorage) {
    // 4 x 4 cone with mixed slides, two zones and a hole.
    SlideField f;
    f.nrows = f.ncols = 4;
    const std::size_t n = 16;
    std::vector<double> z;
    for (std::size_t i = 0; i < n; ++i) {
        f.domain.push_back(i != 5);
        f.zone.push_back(i % 4 < 2 ? 1.0 : 2.0);
        f.slope.push_back(20.0 + 3.0 * static_cast<double>(i));
        f.maxDeposition.push_back(maxDeposition(f.slope.back(), 50.0, 2.0));
        f.solid.push_back(i == 5 ? 0.0 : 10.0 + static_cast<double>(i));
        f.liquid.push_back(i % 3 == 0 && i != 5 ? 1.0 : 0.0);
        z.push_back(static_cast<double>((i * 7) % 5));
        for (std::size_t k = 0; k < 4; ++k) f.fraction[k].push_back(static_cast<double>((i + k) % 3));
    }
    f.inputMass = f.mobileMass = f.deposition = std::vector<double>(n, 0.0);
    double before = 0.0;
    for (std::size_t i = 0; i < n; ++i) before += f.solid[i] + f.liquid[i];
    slideAndDeposit(f, elevationOrder(4, 4, z, f.domain), 25.0, 0.3);
    double after = 0.0, released = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        after += f.solid[i] + f.liquid[i];
        if (f.domain[i]) released += f.inputMass[i];
    }
    EXPECT_GT(released, 0.0);
    EXPECT_NEAR(after, before, 1e-9 * before);
    EXPECT_EQ(f.inputMass[5], -9999.0);
    EXPECT_EQ(f.solid[5], 0.0);
}

}  // namespace
