#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "soil/heat/soil_column_heat.h"
#include "soil/heat/soil_frost.h"
#include "soil/soil_column_fixture.h"

namespace {

// A column of 8 layers of 0.1 m of one soil at a uniform water content, with
// the freezing curve tabulated for the head factor 1.22.
struct HeatedColumn {
    static constexpr int n = 8;
    SoilTypeEntry soil = makeSoil(VanGenuchtenSoil{}, n, 0.1);
    std::vector<double> z, d, theta, thetaSat, thetaRes, T, SE, Tnew, dSE, lambda, Cv, q, dT, dry, a, b, c, r;
    ColumnHeatArrays heat;
    ColumnHeatParameters p;

    explicit HeatedColumn(double water) {
        const auto size = static_cast<std::size_t>(n) + 1;
        soil.DryHeatCapacity.assign(size, 800.0);
        soil.DryDensity.assign(size, 1500.0);
        soil.DryThermalConduct.assign(size, 2.0);
        for (int k = 0; k <= n; ++k) {
            soil.buildHydraulicTables(k);
            soil.tabulateRetentionCurve(k, 1.22);
        }
        for (auto* v : {&z, &d, &theta, &thetaSat, &thetaRes, &T, &SE, &Tnew, &dSE, &lambda, &Cv, &q, &dT, &dry, &a,
                        &b, &c, &r})
            v->assign(size, 0.0);
        for (int k = 0; k <= n; ++k) {
            z[k] = 500.0 - 0.1 * k;
            d[k] = 0.1;
            theta[k] = water;
            thetaSat[k] = soil.getThetaSat(k);
            thetaRes[k] = soil.getThetaRes(k);
        }
        heat = {T.data(), SE.data(), Tnew.data(), dSE.data(), lambda.data(), Cv.data(), q.data(), dT.data(),
                dry.data(), a.data(), b.data(), c.data(), r.data()};
    }
    void step(int method, const ColumnHeatBoundary& boundary, double seconds) {
        p.method = method;
        stepColumnHeat(soil, p, n, theta.data(), thetaSat.data(), thetaRes.data(), d.data(), boundary, seconds,
                       nullptr, nullptr, heat);
    }
};

ColumnHeatBoundary constantBoundary(double air, double lower) {
    ColumnHeatBoundary b;
    b.airTemperature = air;
    b.surfaceTemperature = air;
    b.lowerBoundary = lower;
    return b;
}

}  // namespace

TEST(SoilColumnHeat, HeatAndWaterStepCountsCombine) {
    struct Case {
        int water, heat;
        SubStepCounts expected;
    };
    const Case cases[] = {
        {1, 1, {1, 1, 1}}, {1, 5, {1, 6, 6}}, {1, 2, {2, 2, 1}}, {3, 4, {4, 4, 1}}, {3, 7, {3, 9, 3}},
        {2, 9, {2, 10, 5}}, {4, 2, {4, 4, 1}},
    };
    for (const Case& k : cases) {
        const SubStepCounts got = combineStepCounts(k.water, k.heat);
        EXPECT_EQ(got.water, k.expected.water) << k.water << " " << k.heat;
        EXPECT_EQ(got.heat, k.expected.heat) << k.water << " " << k.heat;
        EXPECT_EQ(got.ratio, k.expected.ratio) << k.water << " " << k.heat;
    }
}

TEST(SoilColumnHeat, InitialProfileRunsFromAirToLowerBoundary) {
    // Layers of 0.25 m: centres at 1/8, 3/8, 5/8, 7/8 of the depth.
    const double z[] = {100.0, 99.75, 99.5, 99.25, 99.0};
    double T[5] = {};
    initialTemperatureProfile(4, z, 10.0, 2.0, T);
    const double expected[] = {2.0, 9.0, 7.0, 5.0, 3.0};
    for (int k = 0; k <= 4; ++k) EXPECT_NEAR(T[k], expected[k], 1e-12) << k;
}

TEST(SoilColumnHeat, UniformColumnStaysAndLongRunsReachTheLinearProfile) {
    for (int method : {1, 11, 12}) {
        // Thawed and partly frozen: every flux is 0, latent heat or not.
        for (double T0 : {4.0, -0.3, -3.0}) {
            HeatedColumn col(0.3);
            std::fill(col.T.begin(), col.T.end(), T0);
            ColumnHeatBoundary b = constantBoundary(T0, T0);
            b.hasHeatFlux = method == 12;  // no heat flux: the lower boundary is T[n]
            for (int i = 0; i < 48; ++i) col.step(method, b, 600.0);
            for (int k = 1; k <= HeatedColumn::n; ++k)
                EXPECT_NEAR(col.T[k], T0, 1e-12) << "method " << method << " T " << T0 << " layer " << k;
            if (T0 < 0.0) {
                EXPECT_LT(col.SE[1], 1.0) << "method " << method << " T " << T0;
            }
        }
        if (method == 12) continue;
        // Thawed soil of one water content: one conductivity, so the steady
        // profile is the line from the surface (8) to the bottom (2).
        HeatedColumn col(0.3);
        std::fill(col.T.begin(), col.T.end(), 5.0);
        for (int i = 0; i < 4000; ++i) col.step(method, constantBoundary(8.0, 2.0), 300.0);
        for (int k = 1; k <= HeatedColumn::n; ++k)
            EXPECT_NEAR(col.T[k], 8.0 - 6.0 * (k - 0.5) / HeatedColumn::n, 1e-9) << "method " << method << " layer " << k;
    }
}

TEST(SoilColumnHeat, FreezingFromTheSurfaceStaysWithinItsBoundaries) {
    for (int method : {1, 11}) {
        HeatedColumn col(0.3);
        std::fill(col.T.begin(), col.T.end(), 1.0);
        for (int i = 0; i < 144; ++i) col.step(method, constantBoundary(-10.0, 1.0), 600.0);
        for (int k = 1; k <= HeatedColumn::n; ++k) {
            EXPECT_GE(col.T[k], -10.0) << "method " << method << " layer " << k;
            EXPECT_LE(col.T[k], 1.0) << "method " << method << " layer " << k;
        }
        EXPECT_LT(col.T[1], 0.0) << method;
        EXPECT_LT(col.SE[1], 1.0) << method;
        for (int k = 2; k <= HeatedColumn::n; ++k) EXPECT_LE(col.T[k - 1], col.T[k] + 1e-12) << method << " " << k;
    }
}

TEST(SoilColumnHeat, TrialStepAndFreezingTemperatures) {
    HeatedColumn col(0.3);
    std::fill(col.T.begin(), col.T.end(), 2.0);
    // Uniform at the air temperature: only the longest step limits (3600 s
    // in steps of at most 1000 s).
    EXPECT_EQ(trialHeatStepCount(col.soil, col.p, HeatedColumn::n, col.theta.data(), col.thetaSat.data(),
                                 col.thetaRes.data(), col.d.data(), constantBoundary(2.0, 2.0), 3600.0, 60.0, 1000.0,
                                 col.heat),
              4);
    for (int k = 1; k <= HeatedColumn::n; ++k) EXPECT_EQ(col.T[k], 2.0);
    // Air at -20 over 10 h without a longest step: the top layer alone
    // counts, h grows until 0.25 * 22 * h >= |dT|, where the trial change is
    // dT = s 2 lambda / d (Ta - T) / (Cv d): so h = ceil(4 s 2 lambda / (d^2 Cv)).
    // Thawed, theta 0.3 of 0.368: filled share A = 0.632 + 0.3, air 0.068;
    // Cv = 0.3 * 1000 * 4187 + 1500 * 800.
    const double lambda = std::pow(2.0, 0.632 / 0.932) * std::pow(0.5562, 0.3 / 0.932) * 0.932 + 0.0262 * 0.068;
    const double Cv = 0.3 * 1000.0 * 4187.0 + 1500.0 * 800.0;
    const int expected = static_cast<int>(std::ceil(4.0 * 36000.0 * 2.0 * lambda / (0.01 * Cv)));
    EXPECT_EQ(trialHeatStepCount(col.soil, col.p, HeatedColumn::n, col.theta.data(), col.thetaSat.data(),
                                 col.thetaRes.data(), col.d.data(), constantBoundary(-20.0, 2.0), 36000.0, 60.0, 1e9,
                                 col.heat),
              expected);

    // Liquid fraction (1 + (alpha f |T|)^2)^-1/2 = 0.5 at |T| = sqrt(3) /
    // (3.35 * 1.22) = 0.4238: the first table step (0.01 K) at or past it is
    // 43.
    std::vector<double> Tf(HeatedColumn::n + 1);
    layerFreezingTemperatures(col.soil, HeatedColumn::n, 0.5, Tf.data());
    for (int k = 0; k <= HeatedColumn::n; ++k) EXPECT_NEAR(Tf[k], -0.43, 1e-12) << k;
}

TEST(SoilColumnHeat, SteadyFrostProfileGivesTheThawDepthAndFrozenLength) {
    // With ice conducting like water every layer has one conductivity,
    // frozen or not, so the steady profile from +4 at the surface to -4 at
    // the bottom (0.8 m) is T = 4 - 10 depth.  It crosses the freezing
    // temperature -0.43 at 0.443 m; below a water table at 0.2 m the frozen
    // part reaches from there to the bottom, 0.357 m.  The latent heat of
    // the freezing layers slows the approach, hence the long runs.
    for (int method : {1, 11}) {
        HeatedColumn col(0.3);
        col.p.lambdaIce = col.p.lambdaWater;
        std::fill(col.T.begin(), col.T.end(), 0.0);
        const bool implicit = method >= 11;
        for (int i = 0; i < (implicit ? 30000 : 400000); ++i)
            col.step(method, constantBoundary(4.0, -4.0), implicit ? 3600.0 : 300.0);
        for (int k = 1; k <= HeatedColumn::n; ++k)
            ASSERT_NEAR(col.T[k], 4.0 - 10.0 * 0.1 * (k - 0.5), 1e-9) << "method " << method << " layer " << k;
        std::vector<double> Tf(HeatedColumn::n + 1);
        layerFreezingTemperatures(col.soil, HeatedColumn::n, 0.5, Tf.data());
        EXPECT_NEAR(thawDepth(HeatedColumn::n, col.z.data(), col.T.data(), Tf.data(), -4.0), -0.443, 1e-9) << method;
        EXPECT_NEAR(frozenLengthBelowWaterTable(HeatedColumn::n, col.z.data(), col.T.data(), Tf.data(), -4.0, 4.0,
                                                col.z[0] - 0.2),
                    0.357, 1e-9)
            << method;
    }
}

TEST(SoilColumnHeat, HeatFluxFromBelowSetsTheSteadyGradient) {
    // 0.06 W/m2 rising through thawed soil under a surface at 4 degC: the
    // steady profile warms downward by 0.06 / lambda per m, lambda of theta
    // 0.3 in pores of 0.368 (filled share 0.932, air 0.068).  Only the
    // implicit scheme takes the heat flux; the explicit one keeps the lower
    // boundary temperature.
    const double lambda = std::pow(2.0, 0.632 / 0.932) * std::pow(0.5562, 0.3 / 0.932) * 0.932 + 0.0262 * 0.068;
    for (int method : {1, 11}) {
        HeatedColumn col(0.3);
        std::fill(col.T.begin(), col.T.end(), 4.0);
        ColumnHeatBoundary b = constantBoundary(4.0, 4.0);
        b.hasHeatFlux = true;
        b.heatFlux = 0.06;
        for (int i = 0; i < 3000; ++i) col.step(method, b, 3600.0);
        for (int k = 1; k <= HeatedColumn::n; ++k) {
            const double expected = method < 11 ? 4.0 : 4.0 + 0.06 * 0.1 * (k - 0.5) / lambda;
            EXPECT_NEAR(col.T[k], expected, 1e-9) << "method " << method << " layer " << k;
        }
    }
}
