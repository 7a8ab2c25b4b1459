#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "soil/column/soil_sources.h"
#include "soil/soil_column_fixture.h"

namespace {

// Four layers of 0.1 m below a surface at 10 m.
struct FourLayers {
    SoilTypeEntry soil = makeSoil(VanGenuchtenSoil{}, 4, 0.1);
    OwnedColumn col;
    SoilColumnSetup s;
    std::vector<double> fraction, weight, transpiration, evaporation, extraction;
    RootWaterUptakeArrays out;
    explicit FourLayers(bool withSE = false) : col(soil, 10.0, withSE) {
        s.n = 4;
        s.soil = &soil;
        s.gwl = 5;
        s.dt = 60.0;
        for (auto* v : {&fraction, &weight, &transpiration, &evaporation, &extraction}) v->assign(6, 0.0);
        out = {fraction.data(), weight.data(), transpiration.data(), evaporation.data(), extraction.data()};
        // Between the dry (15 m) and the wet limit everywhere.
        const double w = soil.getThetaForSuction(1, 1.0);
        col.theta = {0, w, w, w, w, 0};
    }
};

RootWaterUptake uptake(double rootDepth) {
    RootWaterUptake v;
    v.rootDist = 0.0;
    v.hReduDry = 15.0;
    v.tReduWet = 0.95;
    v.limitReduWet = 0.5;
    v.rootDepth = rootDepth;
    v.cover = 1.0;
    v.potentialTranspiration = 1e-7;
    return v;
}

TEST(ExtractEvapotranspiration, RootWeightsFollowTheRootDistribution) {
    FourLayers t;
    // Roots to 0.25 m: centres 0.05, 0.15 and 0.225 of parts 0.1, 0.1, 0.05;
    // weights (1 - x/rd) e/rd = 0.32, 0.16, 0.02, normalised 0.64, 0.32, 0.04.
    EXPECT_EQ(extractEvapotranspiration(t.s, t.col.a, uptake(0.25), t.out), 3);
    const double expected[] = {0.64, 0.32, 0.04};
    for (int k = 1; k <= 3; ++k) {
        EXPECT_NEAR(t.fraction[static_cast<std::size_t>(k)], k < 3 ? 0.4 : 0.2, 1e-9) << k;
        EXPECT_NEAR(t.transpiration[static_cast<std::size_t>(k)], expected[k - 1] * 1e-7, 1e-15) << k;
        EXPECT_EQ(t.extraction[static_cast<std::size_t>(k)], t.transpiration[static_cast<std::size_t>(k)]) << k;
    }
    EXPECT_EQ(t.transpiration[4], 0.0);
    // Roots shallower than layer 1 reach its bottom: all uptake from layer 1.
    FourLayers shallow;
    extractEvapotranspiration(shallow.s, shallow.col.a, uptake(0.03), shallow.out);
    EXPECT_NEAR(shallow.transpiration[1], 1e-7, 1e-15);
}

TEST(ExtractEvapotranspiration, StressMovesRootWeightDownOrLeavesItUnsatisfied) {
    // Roots to 0.3 m: weights 5/9, 3/9, 1/9 (layer 4 holds a vanishing part).
    struct Case {
        const char* name;
        double theta1, theta2;  // relative to theta_res / theta_sat, see below
        int gwl;
        double t1, t2, t3, unsatisfied;
    };
    FourLayers probe;
    const double tr = probe.soil.theta_res[1], ts = probe.soil.theta_sat[1];
    const double w = probe.col.theta[1];
    const Case cases[] = {
        {"dry layer 1: its share moves to layer 2", tr, w, 5, 0.0, 8.0 / 9, 1.0 / 9, 0.0},
        {"dry layers 1 and 2: layer 3 at most triples", tr, tr, 5, 0.0, 0.0, 3.0 / 9, 6.0 / 9},
        {"dry layer at the water table: all unsatisfied", tr, w, 1, 0.0, 3.0 / 9, 1.0 / 9, 5.0 / 9},
        {"saturated layer 1: uptake factor 0.5", ts, w, 5, 2.5 / 9, 5.5 / 9, 1.0 / 9, 0.0},
    };
    for (const auto& c : cases) {
        FourLayers t;
        t.s.gwl = c.gwl;
        t.col.theta[1] = c.theta1;
        t.col.theta[2] = c.theta2;
        RootWaterUptake v = uptake(0.3);
        v.potentialEvaporation = 0.0;
        v.evapMaxDepth = 0.05;
        extractEvapotranspiration(t.s, t.col.a, v, t.out);
        EXPECT_NEAR(t.transpiration[1], c.t1 * 1e-7, 1e-15) << c.name;
        EXPECT_NEAR(t.transpiration[2], c.t2 * 1e-7, 1e-15) << c.name;
        EXPECT_NEAR(t.transpiration[3], c.t3 * 1e-7, 1e-15) << c.name;
        // The unsatisfied demand goes to soil evaporation of layer 1 (no SE):
        // (1 - s^2) G with s = (theta_sat - theta) / theta_sat, unless the
        // layer has nothing left, then (1 - cover) theta d / dt = 0.
        const double th = t.col.theta[1];
        const double s = (ts - th) / ts;
        const double G = c.unsatisfied * 1e-7;
        double ev = (1 - s * s) * G;
        if (th <= (t.transpiration[1] + ev) * 60.0 / 0.1) ev = 0.0;
        EXPECT_NEAR(t.evaporation[1], ev, 1e-15) << c.name;
        EXPECT_NEAR(t.extraction[0], ev, 1e-15) << c.name;
    }
}

TEST(ExtractEvapotranspiration, SoilEvaporationDepths) {
    const double Ep = 1e-8;
    {  // With SE and no evaporation depth: layer 1 alone, full depth factor.
        FourLayers t(true);
        const double ts = t.soil.theta_sat[1], tr = t.soil.theta_res[1];
        t.col.theta[1] = (ts + tr) / 2;
        RootWaterUptake v = uptake(0.1);
        v.cover = 0.0;
        v.potentialEvaporation = Ep;
        v.evapMaxDepth = 0.0;
        extractEvapotranspiration(t.s, t.col.a, v, t.out);
        EXPECT_NEAR(t.evaporation[1], 0.5 * Ep, 1e-22);
        for (int k = 2; k <= 4; ++k) EXPECT_EQ(t.evaporation[static_cast<std::size_t>(k)], 0.0);
    }
    {  // With SE, EvapMaxDepth 0.15: depth factors 1 and 1/3, layer 3 none.
        FourLayers t(true);
        const double ts = t.soil.theta_sat[1], tr = t.soil.theta_res[1];
        const double s = (t.col.theta[1] - tr) / (ts - tr);
        RootWaterUptake v = uptake(0.1);
        v.cover = 0.0;
        v.potentialEvaporation = Ep;
        v.evapMaxDepth = 0.15;
        extractEvapotranspiration(t.s, t.col.a, v, t.out);
        const double e1 = Ep * s;
        EXPECT_NEAR(t.evaporation[1], e1, 1e-22);
        EXPECT_NEAR(t.evaporation[2], (Ep - e1) * s / 3.0, 1e-22);
        EXPECT_EQ(t.evaporation[3], 0.0);
        EXPECT_NEAR(t.extraction[0], e1 + (Ep - e1) * s / 3.0, 1e-22);
    }
    {  // An evaporation depth below the profile stops at the last layer.
        FourLayers t;
        RootWaterUptake v = uptake(0.1);
        v.cover = 0.0;
        v.potentialEvaporation = Ep;
        v.evapMaxDepth = 10.0;
        extractEvapotranspiration(t.s, t.col.a, v, t.out);
        double sum = 0.0;
        for (int k = 1; k <= 4; ++k) {
            EXPECT_GT(t.evaporation[static_cast<std::size_t>(k)], 0.0) << k;
            sum += t.evaporation[static_cast<std::size_t>(k)];
        }
        EXPECT_NEAR(t.extraction[0], sum, 1e-22);
        EXPECT_LE(sum, Ep);
        EXPECT_EQ(t.evaporation[5], 0.0);
    }
}

TEST(MacroporeInfiltration, FillsFromTheDeepestMacroporeLayerUp) {
    FourLayers t;
    t.soil.PMacroThresh = 1e-6;
    t.soil.MacroCapacity = 1e-5;
    t.soil.MacroDepth = 0.25;  // centres 0.05 and 0.15 above it, 0.25 not
    t.soil.CapacityRedu = 0.5;
    std::vector<double> capacity(6, 0.0), rate(6, 0.0);
    const double ts = t.soil.theta_sat[1];
    const double dtms = 60000.0;
    {  // Input at the threshold: nothing happens.
        double input = 1e-6;
        const std::vector<double> before = t.col.theta;
        EXPECT_EQ(computeMacroporeInfiltration(t.s, t.col.a, input, dtms, capacity.data(), rate.data()), 0.0);
        EXPECT_EQ(input, 1e-6);
        EXPECT_EQ(t.col.theta, before);
    }
    {  // Layer 2 has room for 0.1 mm and is filled, layer 1 takes the other 0.5 mm.
        t.col.theta[1] = 0.2;
        t.col.theta[2] = ts - 0.001;
        double input = 1e-4;
        EXPECT_NEAR(computeMacroporeInfiltration(t.s, t.col.a, input, dtms, capacity.data(), rate.data()), 0.6, 1e-12);
        EXPECT_NEAR(input, 1e-4 - 1e-5, 1e-18);
        EXPECT_NEAR(capacity[1], 1e-5 * std::pow(0.5, 0.05), 1e-18);
        EXPECT_NEAR(capacity[2], 1e-5 * std::pow(0.5, 0.15), 1e-18);
        EXPECT_EQ(capacity[3], 0.0);
        EXPECT_NEAR(t.col.theta[2], ts, 1e-15);
        EXPECT_NEAR(t.col.theta[1], 0.205, 1e-15);
        EXPECT_NEAR(rate[2], 0.1 / dtms, 1e-18);
        EXPECT_NEAR(rate[1], 0.5 / dtms, 1e-18);
    }
    {  // Saturated layer 2 takes nothing; layer 1 takes its capacity.
        t.col.theta[1] = 0.2;
        t.col.theta[2] = ts;
        double input = 1e-4;
        const double cap1 = 1e-5 * std::pow(0.5, 0.05);
        EXPECT_NEAR(computeMacroporeInfiltration(t.s, t.col.a, input, dtms, capacity.data(), rate.data()),
                    cap1 * dtms, 1e-12);
        EXPECT_EQ(t.col.theta[2], ts);
    }
}

TEST(IntegrateSoilMoisture, RangesModesAndFallbacks) {
    FourLayers t;
    t.col.theta = {0, 0.1, 0.2, 0.3, 0.35, 0};
    const double ts = t.soil.theta_sat[1];
    const double* w = t.col.theta.data();
    EXPECT_NEAR(integrateSoilMoisture(t.s, t.col.a, w, 0.0, 9999.0, 1), 0.095 - 0.35 * 1e-8, 1e-15);
    EXPECT_NEAR(integrateSoilMoisture(t.s, t.col.a, w, 0.0, 50.0, 1), 0.095 - 0.35 * 1e-8, 1e-15);
    EXPECT_NEAR(integrateSoilMoisture(t.s, t.col.a, w, 0.0, 0.15, 1), 0.01 + 0.01, 1e-15);
    EXPECT_NEAR(integrateSoilMoisture(t.s, t.col.a, w, 0.0, 0.2, 0), (0.1 + 0.2) / 2 / ts, 1e-14);
    EXPECT_EQ(integrateSoilMoisture(t.s, t.col.a, w, 0.0, 0.0, 1), soilMoistureNodata);
    EXPECT_EQ(integrateSoilMoisture(t.s, t.col.a, w, -0.001, 0.2, 1), soilMoistureNodata);
    EXPECT_EQ(integrateSoilMoisture(t.s, t.col.a, w, 0.1, 0.1 + 5e-9, 1), 1.0);
}

TEST(GroundwaterRecharge, StorageOfTheMovingWaterTable) {
    FourLayers t;  // z = 10, 9.9, 9.8, 9.7, 9.6
    const double ts = t.soil.theta_sat[1];
    t.col.theta = {0, 0.2, 0.2, 0.3, ts, 0};
    t.col.thetaOld = {0, 0.2, 0.25, ts, ts, 0};
    t.col.K = {0, 0, -2e-6, 0, 0, 0};
    std::vector<double> U(6, 0.0);
    U[0] = 1e-8;
    U[2] = 1e-6;
    GroundwaterRechargeInput in;
    in.U = U.data();
    in.dtms = 60000.0;
    in.baseflow = 1e-7;
    const double flows = (1e-7 + 1e-8) * 60000.0;
    {  // Falling within layer 2: (theta_sat - (d c - (x - z2) theta_sat) / o) (x - xo) 1000.
        in.oldLevel = in.newLevel = 2;
        in.oldTable = 9.86;
        in.newTable = 9.85;
        const double S = (ts - (0.1 * 0.2 - 0.05 * ts) / 0.05) * -0.01 * 1000.0;
        EXPECT_NEAR(computeGroundwaterRecharge(t.s, t.col.a, in), flows + S, 1e-9);
    }
    {  // Falling from layer 2 into layer 3, with the river terms of the coupling.
        in.oldLevel = 2;
        in.newLevel = 3;
        in.oldTable = 9.82;
        in.newTable = 9.75;
        in.riverExfiltrationTotal = 3e-8;
        in.riverInfiltrationTotal = 1e-8;
        t.s.groundwaterCoupling = true;
        const double S = (ts - 0.2) * (9.8 - 9.82) * 1000.0 - (ts - 0.3) * 0.1 * 1000.0;
        EXPECT_NEAR(computeGroundwaterRecharge(t.s, t.col.a, in), flows + 2e-8 * 60000.0 + S, 1e-9);
        t.s.groundwaterCoupling = false;
    }
    {  // Rising from layer 3 into layer 2.
        in.oldLevel = 3;
        in.newLevel = 2;
        in.oldTable = 9.75;
        in.newTable = 9.85;
        const double S = (0.3 - ts) * 0.1 * 1000.0 + (ts - (0.2 - 60.0 * 1e-6 / 0.1)) * 0.05 * 1000.0;
        EXPECT_NEAR(computeGroundwaterRecharge(t.s, t.col.a, in), flows + S, 1e-9);
    }
    {  // External table: the flux through the bottom of the layer above, in mm.
        in.externalTableApplied = true;
        in.newLevel = 3;
        EXPECT_NEAR(computeGroundwaterRecharge(t.s, t.col.a, in), 2e-6 * 60000.0, 1e-12);
        in.newLevel = 1;
        EXPECT_EQ(computeGroundwaterRecharge(t.s, t.col.a, in), 0.0);
    }
}

}  // namespace

namespace {

TEST(InfiltrationExcess, GreenAndAmptCases) {
    // Profile 0.4 m at theta 0.2: deficit (1 - 0.2 / ts) ts = ts - 0.2,
    // front suction 0.1 m, g = ksat.
    auto run = [](double rain, double saturation, double& excess) {
        FourLayers t;
        t.soil.suction = 0.1;
        t.col.theta = {0, 0.2, 0.2, 0.2, 0.2, 0};
        t.s.groundwaterDistance = -0.5;
        excess = computeInfiltrationExcess(t.s, t.col.a, false, 1.0, rain, saturation);
        return std::pair{rain, saturation};
    };
    const double ts = VanGenuchtenSoil{}.thetaSat, g = VanGenuchtenSoil{}.ksat;
    const double e = 0.1 * (ts - 0.2);
    double excess = 0.0;
    {  // Already ponded: tp = 0, I = sqrt(g^2/4 + 2 e g) + g/2 below the rain.
        const auto [rain, sat] = run(0.01, 1.0, excess);
        const double I = std::sqrt(g * g / 4 + 2 * e * g) + g / 2;
        EXPECT_NEAR(rain, I, 1e-12);
        EXPECT_NEAR(excess, 0.01 - I, 1e-12);
        EXPECT_EQ(sat, 1.0);
    }
    {  // Not ponded yet: time to ponding shortens the infiltration time.
        const double f = 0.01;
        const auto [rain, sat] = run(f, 0.0, excess);
        const double tp = e / f / (f / g - 1);
        const double m = (1 - tp) * g;
        const double I = std::sqrt(m * m / 4 + (2 * e + f * tp) * m + (f * tp) * (f * tp)) + m / 2;
        EXPECT_NEAR(rain, I, 1e-12);
        EXPECT_NEAR(excess, f - I, 1e-12);
        EXPECT_EQ(sat, 1.0);
    }
    {  // Ponding later than the step: no excess, saturation flag cleared.
        const auto [rain, sat] = run(1e-4, 0.3, excess);
        EXPECT_EQ(excess, 0.0);
        EXPECT_EQ(rain, 1e-4);
        EXPECT_EQ(sat, 0.0);
    }
    {  // Rain below ksat and the deficit: no excess.
        const auto [rain, sat] = run(1e-5, 1.0, excess);
        EXPECT_EQ(excess, 0.0);
        EXPECT_EQ(rain, 1e-5);
        EXPECT_EQ(sat, 0.0);
    }
}

}  // namespace
