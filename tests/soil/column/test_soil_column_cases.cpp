#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "soil/soil_column_fixture.h"

namespace {

// Three layers of 0.1 m; layer 2 is the one under test.
struct ThreeLayers {
    SoilTypeEntry soil = makeSoil(VanGenuchtenSoil{}, 3, 0.1);
    OwnedColumn col{soil, 10.0, true};
    SoilColumnSetup s;
    ThreeLayers(double dt) {
        s.n = 3;
        s.soil = &soil;
        s.gwl = 3;
        s.dt = dt;
    }
    double zc(int k) const {
        const auto u = static_cast<std::size_t>(k);
        return (col.z[u] + col.z[u - 1]) / 2.0;
    }
};

struct OverSaturationCase {
    const char* name;
    double Kabove, Kj, expected;
};

// dt / d = 600 s/m; layer 2 starts 0.01 below saturation, room for 1/60000 m/s.
TEST(LimitLayerFlux, UpwardFluxFillingTheLayerBeyondSaturationIsReduced) {
    const double room = 0.01 * 0.1 / 60.0;
    const OverSaturationCase cases[] = {
        {"upward flux cut to the room left", 0.0, 1e-4, room},
        {"inflow from above fills it: upward flux dropped", -1e-4, 1e-6, 0.0},
        {"upward flux that fits is kept", 0.0, 1e-6, 1e-6},
        {"downward flux is never reduced", -2e-4, -1e-4, -1e-4},
    };
    for (const auto& c : cases) {
        ThreeLayers t(60.0);
        t.col.thetaOld = {0.0, 0.2, t.soil.theta_sat[2] - 0.01, 0.2, 0.0};
        t.col.K[1] = c.Kabove;
        t.col.K[2] = c.Kj;
        t.col.K[3] = 0.0;
        t.col.H[2] = t.col.H[3] = 5.0;  // equal heads: no inversion test
        EXPECT_NEAR(limitLayerFlux(t.s, t.col.a, 2), c.expected, 1e-18) << c.name;
    }
}

TEST(LimitLayerFlux, InversionTestAndBisection) {
    // Both layers at 1 m suction, heads falling downward by 0.1 m.
    auto setUp = [](ThreeLayers& t, double Kj, double lat) {
        const double w = t.soil.getThetaForSuction(2, 1.0);
        t.col.thetaOld = {0.0, w, w, w, 0.0};
        t.col.H[2] = t.zc(2) - 1.0;
        t.col.H[3] = t.zc(3) - 1.0;
        t.col.K[1] = 0.0;
        t.col.K[2] = Kj;
        t.col.K[3] = 0.0;
        t.col.lat[2] = lat;
    };
    {  // A small downward flux keeps the heads in order.
        ThreeLayers t(60.0);
        setUp(t, -1e-7, 1e-8);
        EXPECT_EQ(limitLayerFlux(t.s, t.col.a, 2), -1e-7);
        EXPECT_EQ(t.col.lat[2], 1e-8);
    }
    {  // A large one would lift the head of layer 3 above that of layer 2:
       // bisected until the predicted heads meet within 1 mm.
        ThreeLayers t(60.0);
        setUp(t, -1e-4, 2e-5);
        const double K = limitLayerFlux(t.s, t.col.a, 2);
        EXPECT_LT(K, 0.0);
        EXPECT_GT(K, -1e-4);
        EXPECT_LT(t.col.lat[2], 2e-5);
        const double dtd = 60.0 / 0.1;
        const double w2 = t.col.thetaOld[2] + (K - t.col.lat[2] - t.col.K[1]) * dtd;
        const double w3 = t.col.thetaOld[3] + (t.col.K[3] - t.col.lat[3] - K) * dtd;
        const double h2 = t.zc(2) - t.soil.getSuctionForTheta(2, w2);
        const double h3 = t.zc(3) - t.soil.getSuctionForTheta(3, w3);
        EXPECT_LE(std::abs(h3 - h2), 0.001);
    }
    {  // Layer 2 is emptied from above and layer 3 filled from below whatever
       // the flux between them: all 51 passes step down, leaving 2^-51 of it.
        ThreeLayers t(60.0);
        setUp(t, -1e-6, 1e-7);
        t.col.K[1] = 1e-3;
        t.col.K[3] = 1e-3;
        EXPECT_DOUBLE_EQ(limitLayerFlux(t.s, t.col.a, 2), -1e-6 * std::ldexp(1.0, -51));
        EXPECT_DOUBLE_EQ(t.col.lat[2], 1e-7 * std::ldexp(1.0, -51));
    }
}

// The flux limit as a plain bisection: every pass predicts both heads from
// the tables (the reference the quicker limit must reproduce).
double plainBisection(const SoilTypeEntry& soil, const std::vector<double>& z, const std::vector<double>& d,
                      const std::vector<double>& thetaOld, const std::vector<double>& K, const std::vector<double>& lat,
                      const std::vector<double>& H, double thetaSat, double F, double dt, double& latOut, bool& bisected) {
    const int j = 2;
    const auto u = static_cast<std::size_t>(j);
    double K0 = K[u];
    if (thetaOld[u] + (K0 - lat[u] - K[u - 1]) * dt / d[u] > thetaSat && K0 > 0.0) {
        const double ratio = std::abs((thetaSat - thetaOld[u]) * d[u] / dt) / K0;
        K0 = ratio < 1.0 ? K0 * ratio : 0.0;
    }
    const double zcJ = (z[u] + z[u - 1]) / 2.0;
    const double zcJ1 = (z[u] + z[u + 1]) / 2.0;
    const auto headsOf = [&](double Kc, double l, double& hJ, double& hJ1) {
        const double wJ = thetaOld[u] + (Kc - l - K[u - 1]) * dt / d[u];
        const double wJ1 = thetaOld[u + 1] + (K[u + 1] - lat[u + 1] - Kc) * dt / d[u + 1];
        hJ = zcJ - soil.getSuctionForTheta(j, wJ * F);
        hJ1 = zcJ1 - soil.getSuctionForTheta(j + 1, wJ1 * F);
    };
    const auto inverted = [&](double hJ, double hJ1) {
        return (H[u + 1] < H[u] && hJ1 > hJ + 0.001) || (H[u + 1] > H[u] && hJ - 0.001 > hJ1);
    };
    const double L0 = lat[u];
    double hJ = 0.0, hJ1 = 0.0;
    headsOf(K0, L0, hJ, hJ1);
    latOut = L0;
    bisected = inverted(hJ, hJ1);
    if (!bisected) return K0;
    double step = 0.5, sigma = -1.0, Kc = K0, l = L0;
    bool previous = true;
    for (int pass = 0; pass <= 50; ++pass) {
        l += sigma * step * L0;
        Kc = Kc + sigma * step * K0;
        headsOf(Kc, l, hJ, hJ1);
        if (inverted(hJ, hJ1)) {
            if (!previous) sigma = -sigma;
            previous = true;
        } else {
            if (std::abs(hJ1 - hJ) <= 0.001) break;
            if (previous) sigma = -sigma;
            previous = false;
        }
        step /= 2.0;
    }
    latOut = l;
    return Kc;
}

// The ranges of a random boundary between layers 2 and 3: the water
// contents as shares of theta_sat - theta_res (a middle drawn from
// middleLow + middleWidth u, each layer's content spread around it), the
// ice factor of every frozenEvery-th trial (frozenLow .. 1), the flux scale
// 10^(scaleExponent + scaleDecades u) of the fluxes above (u - aboveShift)
// and below (u - belowShift) the boundary, and the lateral outflow of
// layer 2 (every outflowEvery-th trial, up to outflowShare of the scale)
// and of layer 3 (every outflowBelowEvery-th, 0: never).
struct BoundaryRanges {
    double middleLow, middleWidth, spread;
    int frozenEvery;
    double frozenLow;
    double scaleExponent, scaleDecades, aboveShift, belowShift;
    int outflowEvery;
    double outflowShare;
    int outflowBelowEvery;
};

// Draws the inner step, the water contents, the heads, the fluxes and the
// lateral outflows of boundary 2 of `t` for trial `trial`; returns the ice factor.
double drawBoundary(std::mt19937& random, const BoundaryRanges& r, int trial, const VanGenuchtenSoil& p,
                    ThreeLayers& t) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    t.s.dt = 60.0 + 3000.0 * unit(random);
    auto& c = t.col;
    const double span = p.thetaSat - p.thetaRes;
    const double middle = r.middleLow + r.middleWidth * unit(random);
    for (int k = 1; k <= 3; ++k) {
        c.thetaOld[static_cast<std::size_t>(k)] = p.thetaRes + span * (middle + r.spread * (unit(random) - 0.5));
        c.thetaSat[static_cast<std::size_t>(k)] = p.thetaSat;
    }
    const double F = trial % r.frozenEvery == 0 ? r.frozenLow + (1.0 - r.frozenLow) * unit(random) : 1.0;
    for (auto& se : c.SE) se = F;
    c.H[2] = t.zc(2) - 2.0 * unit(random);
    c.H[3] = t.zc(3) - 2.0 * unit(random);
    const double scale = std::pow(10.0, r.scaleExponent + r.scaleDecades * unit(random));
    c.K[1] = scale * (unit(random) - r.aboveShift);
    c.K[2] = (c.H[2] - c.H[3]) * scale * (0.2 + 20.0 * unit(random)) * -1.0;
    c.K[3] = scale * (unit(random) - r.belowShift);
    c.lat[2] = trial % r.outflowEvery == 0 ? scale * r.outflowShare * unit(random) : 0.0;
    c.lat[3] = r.outflowBelowEvery > 0 && trial % r.outflowBelowEvery == 0 ? scale * unit(random) : 0.0;
    return F;
}

// Random boundaries of two soils (one coarse, one fine), frozen and not,
// downward and upward, with lateral outflow: the limit agrees with the plain
// bisection; where rounding lets the two part, both stop within the
// tolerance of the heads.
TEST(LimitLayerFlux, AgreesWithThePlainBisection) {
    std::mt19937 random(56);
    const VanGenuchtenSoil coarse{0.43, 0.045, 14.5, 2.68, 0.5, 8.25e-5};
    const VanGenuchtenSoil fine{0.38, 0.068, 0.8, 1.09, 0.5, 5.6e-7};
    // Contents anywhere between 2 % and 99 % of the span.
    const BoundaryRanges ranges{0.505, 0.0, 0.97, 5, 0.3, -8.0, 5.0, 0.7, 0.3, 3, 1.0, 0};
    int limited = 0, equal = 0;
    for (const VanGenuchtenSoil& p : {VanGenuchtenSoil{}, coarse, fine}) {
        const SoilTypeEntry soil = makeSoil(p, 3, 0.1);
        for (int trial = 0; trial < 4000; ++trial) {
            ThreeLayers t(60.0);
            t.s.soil = &soil;
            const double F = drawBoundary(random, ranges, trial, p, t);
            auto& c = t.col;
            double refLat = 0.0;
            bool bisected = false;
            const double expected = plainBisection(soil, c.z, c.d, c.thetaOld, c.K, c.lat, c.H, p.thetaSat, F,
                                                   t.s.dt, refLat, bisected);
            const double got = limitLayerFlux(t.s, c.a, 2);
            if (!bisected) {
                ASSERT_EQ(got, expected) << trial;
                ASSERT_EQ(c.lat[2], refLat) << trial;
                continue;
            }
            ++limited;
            if (got == expected && c.lat[2] == refLat) {
                ++equal;
                continue;
            }
            // Parted by rounding: both must have stopped with the heads within 1 mm.
            const double dtd2 = t.s.dt / c.d[2], dtd3 = t.s.dt / c.d[3];
            const auto apart = [&](double Kc, double l) {
                const double h2 = t.zc(2) - soil.getSuctionForTheta(2, (c.thetaOld[2] + (Kc - l - c.K[1]) * dtd2) * F);
                const double h3 = t.zc(3) - soil.getSuctionForTheta(3, (c.thetaOld[3] + (c.K[3] - Kc) * dtd3) * F);
                return std::abs(h3 - h2);
            };
            EXPECT_LE(apart(got, c.lat[2]), 0.001) << trial;
            EXPECT_LE(apart(expected, refLat), 0.001) << trial;
        }
    }
    EXPECT_GT(limited, 1000);
    EXPECT_GE(equal, limited - limited / 100);
}

// The same random boundaries, with the look-ups of the layers kept from
// one boundary to the next (across soils, as a row's cells share them) and
// narrower water-content ranges that make the passes cross the table's
// points: the flux and the lateral outflow are those of the plain
// bisection to the last bit.
TEST(LimitLayerFlux, KeptLookupsGiveThePlainBisectionToTheBit) {
    std::mt19937 random(5656);
    const VanGenuchtenSoil coarse{0.43, 0.045, 14.5, 2.68, 0.5, 8.25e-5};
    const VanGenuchtenSoil fine{0.38, 0.068, 0.8, 1.09, 0.5, 5.6e-7};
    const std::vector<VanGenuchtenSoil> params{VanGenuchtenSoil{}, coarse, fine};
    std::vector<SoilTypeEntry> soils;
    for (const VanGenuchtenSoil& p : params) soils.push_back(makeSoil(p, 3, 0.1));
    // Contents within 4 % of the span around a middle between 5 % and 95 %.
    const BoundaryRanges ranges{0.05, 0.9, 0.04, 7, 0.5, -9.0, 6.0, 0.6, 0.4, 2, 3.0, 5};
    std::vector<LayerLookups> kept(5);
    int bisected = 0;
    for (int trial = 0; trial < 12000; ++trial) {
        const auto which = static_cast<std::size_t>(trial % 3);
        const VanGenuchtenSoil& p = params[which];
        const SoilTypeEntry& soil = soils[which];
        ThreeLayers t(60.0);
        auto& c = t.col;
        c.a.lookups = kept.data();
        t.s.soil = &soil;
        const double F = drawBoundary(random, ranges, trial, p, t);
        double refLat = 0.0;
        bool wasBisected = false;
        const double expected = plainBisection(soil, c.z, c.d, c.thetaOld, c.K, c.lat, c.H, p.thetaSat, F, t.s.dt,
                                               refLat, wasBisected);
        const double got = limitLayerFlux(t.s, c.a, 2);
        ASSERT_EQ(got, expected) << trial;
        ASSERT_EQ(c.lat[2], refLat) << trial;
        bisected += wasBisected ? 1 : 0;
    }
    EXPECT_GT(bisected, 1000);
}

TEST(HydraulicHeads, IceRaisesTheSuctionOfTheLiquidWater) {
    ThreeLayers t(60.0);
    const double w = t.soil.getThetaForSuction(1, 2.0);
    t.col.theta = t.col.thetaOld = t.col.thetaIt = {0.0, w, w, w, 0.0};
    t.col.SE = {1.0, 1.0, 0.0, 0.5, 1.0};
    t.s.iceEffectivenessSoil = 1.0;
    t.s.gwl = 3;
    t.s.groundwaterDistance = -100.0;  // far below the column
    double scratch = 0.0;
    computeHydraulicHeads(t.s, t.col.a, 0, 1, scratch);
    EXPECT_NEAR(t.col.H[1], t.zc(1) - 2.0, 1e-9);
    // Fully frozen: no liquid water, the table's largest suction.
    EXPECT_DOUBLE_EQ(t.col.H[2], t.zc(2) - 150.0);
    EXPECT_EQ(iceFactor(t.s, t.col.a, 2), 0.0);
    EXPECT_EQ(t.soil.getRelativeConductivity(2, w, iceFactor(t.s, t.col.a, 2)),
              t.soil.hydraulics[2].relativeConductivities[hydraulicTablePoints]);
    // Layer 1 half frozen, layer 2 frozen, at half effectiveness: F = 0.75 and 0.5.
    t.col.SE[1] = 0.5;
    t.s.iceEffectivenessSoil = 0.5;
    computeHydraulicHeads(t.s, t.col.a, 0, 1, scratch);
    EXPECT_EQ(iceFactor(t.s, t.col.a, 1), 0.75);
    EXPECT_DOUBLE_EQ(t.col.H[1], t.zc(1) - t.soil.getSuctionForTheta(1, 0.75 * w));
    EXPECT_DOUBLE_EQ(t.col.H[2], t.zc(2) - t.soil.getSuctionForTheta(2, 0.5 * w));
    EXPECT_GT(t.soil.getSuctionForTheta(1, 0.75 * w), 2.0);
}

struct BalanceCase {
    const char* name;
    double thetaOld, SE, Kt, Kb, lat, rin, rex;
    double expectKt, expectKb, expectLat, expectRin, expectRex, expectTheta;
};

// Layer 2: theta_sat 0.4, theta_res 0.05, dt / d = 1000 s/m.  Layers 1 and 3
// have room for everything moved here.
TEST(BalanceLayers, OverAndUnderSaturationCorrections) {
    const BalanceCase cases[] = {
        // over-saturation
        {"in from top and bottom reduced at the top", 0.39, 1, -2e-4, 0, 0, 0, 0, -1e-5, 0, 0, 0, 0, 0.4},
        {"top inflow exhausted, rest from below", 0.39, 1, -1e-5, 2e-4, 0, 0, 0, 0, 1e-5, 0, 0, 0, 0.4},
        {"out at top, in from below reduced", 0.39, 1, 1e-5, 2e-4, 0, 0, 0, 1e-5, 2e-5, 0, 0, 0, 0.4},
        {"out at top and bottom: river infiltration cut", 0.39, 1, 1e-5, -1e-5, 0, 3e-4, 0, 1e-5, -1e-5, 0, 3e-5, 0,
         0.4},
        {"upward excess taken from river infiltration", 0.39, 1, -1e-4, 0, 0, 2e-4, 0, 0, 0, 0, 1e-5, 0, 0.4},
        // under-saturation
        {"drained downward: bottom outflow reduced", 0.06, 1, 0, -1e-4, 0, 0, 0, 0, -1e-5, 0, 0, 0, 0.05},
        {"reversed bottom flux taken from lateral outflow", 0.06, 1, 0, -1e-5, 2e-4, 0, 0, 0, 0, 1e-5, 0, 0, 0.05},
        {"drained upward: top outflow reduced", 0.06, 1, 1e-4, 0, 0, 0, 0, 1e-5, 0, 0, 0, 0, 0.05},
        {"in from below: lateral outflow reduced", 0.06, 1, 0, 1e-5, 2e-4, 0, 0, 0, 1e-5, 2e-5, 0, 0, 0.05},
        {"in from below: river exfiltration reduced", 0.06, 1, 0, 1e-5, 0, 0, 2e-4, 0, 1e-5, 0, 0, 2e-5, 0.05},
        {"top outflow exhausted, rest from lateral", 0.06, 1, 2e-4, 1e-5, 5e-5, 0, 0, 0, 1e-5, 2e-5, 0, 0, 0.05},
        {"immobile ice bounds the drying", 0.25, 0.5, 0, -3e-4, 0, 0, 0, 0, -1e-4, 0, 0, 0, 0.15},
    };
    for (const bool local : {false, true}) {
        for (const auto& c : cases) {
            ThreeLayers t(100.0);
            t.s.groundwaterCoupling = true;
            t.s.surfaceWaterInteraction = 2;
            t.col.thetaSat = {0, 1, 0.4, 1, 0};
            t.col.thetaRes = {0, 0, 0.05, 0, 0};
            t.col.thetaOld = {0, 0.5, c.thetaOld, 0.5, 0};
            t.col.SE[2] = c.SE;
            t.col.K = {0, c.Kt, c.Kb, 0, 0};
            t.col.lat[2] = c.lat;
            t.col.rin[2] = c.rin;
            t.col.rex[2] = c.rex;
            double rinTotal = c.rin, rexTotal = c.rex;
            if (local)
                balanceLayersLocal(t.s, t.col.a, 10, 1, rinTotal, rexTotal);
            else
                balanceLayers(t.s, t.col.a, 10, 1, rinTotal, rexTotal);
            const std::string name = std::string(c.name) + (local ? " (local)" : "");
            EXPECT_NEAR(t.col.K[1], c.expectKt, 1e-15) << name;
            EXPECT_NEAR(t.col.K[2], c.expectKb, 1e-15) << name;
            EXPECT_NEAR(t.col.lat[2], c.expectLat, 1e-15) << name;
            EXPECT_NEAR(t.col.rin[2], c.expectRin, 1e-15) << name;
            EXPECT_NEAR(t.col.rex[2], c.expectRex, 1e-15) << name;
            EXPECT_NEAR(rinTotal, c.expectRin, 1e-15) << name;
            EXPECT_NEAR(rexTotal, c.expectRex, 1e-15) << name;
            EXPECT_NEAR(t.col.thetaWork[2], c.expectTheta, 1e-12) << name;
        }
    }
}

// Random fluxes through three layers, some filling or emptying a layer
// beyond its bounds: when the balance reports its last sweep clean, the
// update that takes the balance's contents gives the contents, iterates and
// largest change of the update that reckons them from the fluxes, to the bit.
TEST(UpdateWaterContents, TakesTheContentsOfASettledBalance) {
    std::mt19937 random(5612);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int settled = 0, unsettled = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        ThreeLayers t(60.0 + 3000.0 * unit(random));
        t.s.gwl = 1;
        auto& c = t.col;
        for (std::size_t k = 1; k <= 3; ++k) {
            c.thetaOld[k] = 0.06 + 0.35 * unit(random);
            c.theta[k] = c.thetaOld[k] + 0.01 * (unit(random) - 0.5);
            c.thetaIt[k] = c.thetaOld[k] + 0.01 * (unit(random) - 0.5);
            c.lat[k] = trial % 3 == 0 ? 1e-6 * unit(random) : 0.0;
        }
        for (std::size_t k = 0; k <= 3; ++k) c.K[k] = 4e-5 * (unit(random) - 0.5);
        double rin = 0.0, rex = 0.0;
        // A few sweeps leave some columns unsettled.
        const bool balanced = balanceLayers(t.s, c.a, trial % 4 == 0 ? 1 : 10, 1, rin, rex);
        (balanced ? settled : unsettled) += 1;
        const std::vector<double> theta = c.theta, thetaIt = c.thetaIt;
        const int iteration = 1 + trial % 6;
        const double reckoned = updateWaterContents(t.s, c.a, iteration, 1);
        const std::vector<double> reckonedTheta = c.theta, reckonedIt = c.thetaIt;
        if (!balanced) continue;
        c.theta = theta;
        c.thetaIt = thetaIt;
        ASSERT_EQ(updateWaterContents(t.s, c.a, iteration, 1, true), reckoned) << trial;
        for (std::size_t k = 1; k <= 3; ++k) {
            ASSERT_EQ(c.theta[k], reckonedTheta[k]) << trial;
            ASSERT_EQ(c.thetaIt[k], reckonedIt[k]) << trial;
        }
    }
    EXPECT_GT(settled, 1000);
    EXPECT_GT(unsettled, 100);
}

TEST(UpdateWaterContents, RelaxationClipAndLargestChange) {
    ThreeLayers t(100.0);
    t.s.gwl = 1;
    auto setUp = [&](double Ktop) {
        t.col.thetaOld = {0, 0.3, 0.3, 0.3, 0};
        t.col.theta = {0, 0.32, 0.3, 0.3, 0};
        t.col.thetaIt = {0, 0.31, 0.3, 0.3, 0};
        t.col.K = {Ktop, -5e-5, 0, 0, 0};
    };
    // New contents 0.35, 0.35, 0.3.
    setUp(-1e-4);
    EXPECT_NEAR(updateWaterContents(t.s, t.col.a, 2, 1), 0.05, 1e-14);
    EXPECT_NEAR(t.col.theta[1], 0.35, 1e-14);
    EXPECT_NEAR(t.col.thetaIt[1], 0.335, 1e-14);
    EXPECT_NEAR(t.col.thetaIt[2], 0.325, 1e-14);
    // From iteration 4 on the iterate is a running mean: c = 2 at iteration 5.
    setUp(-1e-4);
    updateWaterContents(t.s, t.col.a, 5, 1);
    EXPECT_NEAR(t.col.thetaIt[1], (2 * 0.31 + 0.35) / 3, 1e-14);
    EXPECT_NEAR(t.col.thetaIt[2], (2 * 0.3 + 0.35) / 3, 1e-14);
    // An inflow beyond a full layer is clipped to 1.
    setUp(-2e-3);
    EXPECT_NEAR(updateWaterContents(t.s, t.col.a, 1, 1), 0.68, 1e-14);
    EXPECT_EQ(t.col.theta[1], 1.0);
}

}  // namespace

namespace {

// One snow layer (layer 0) above three soil layers: the flux between snow
// and soil may run down into the soil but never up into the snow.
TEST(LayerFluxes, SnowLayerAboveTheSoilTakesNoUpwardFlux) {
    VanGenuchtenSoil snowParameters;
    snowParameters.thetaSat = 0.5;
    snowParameters.thetaRes = 0.02;
    snowParameters.alpha = 10.0;
    snowParameters.ksat = 1e-3;
    const SoilTypeEntry snow = makeSoil(snowParameters, 1, 0.2, 1e12);
    const SoilTypeEntry soil = makeSoil(VanGenuchtenSoil{}, 3, 0.1, 10.0);
    struct Case {
        const char* name;
        double snowSuction, soilSuction;
        bool downward;
    };
    const Case cases[] = {{"wet snow over dry soil", 0.05, 10.0, true}, {"dry snow over wet soil", 50.0, 0.1, false}};
    for (const Case& c : cases) {
        OwnedColumn col(soil, 10.0, false, 1);  // vector element i is layer i - 1
        col.d[1] = 0.2;
        col.z[0] = 10.2;
        col.thetaSat[1] = snowParameters.thetaSat;
        col.thetaRes[1] = snowParameters.thetaRes;
        SoilColumnSetup s;
        s.n = 3;
        s.top = -1;
        s.snowLayers = 1;
        s.soil = &soil;
        s.snow = &snow;
        s.gwl = 1;
        s.groundwaterDistance = -10.0;
        s.dt = 60.0;
        const double w0 = snow.getThetaForSuction(1, c.snowSuction);
        const double w1 = soil.getThetaForSuction(1, c.soilSuction);
        for (std::size_t i = 1; i <= 4; ++i) col.theta[i] = col.thetaOld[i] = col.thetaIt[i] = i == 1 ? w0 : w1;
        double scratch = 0.0, rate = 0.0, drainage = 0.0;
        computeHydraulicHeads(s, col.a, 0, 1, scratch);
        EXPECT_NEAR(col.a.H[0], 10.1 - c.snowSuction, 1e-9) << c.name;
        computeLayerFluxes(s, col.a, 1, rate, drainage);
        if (c.downward) {
            // Harmonic mean of the two conductivities without a cap (the
            // snow's ratio 1e12 is the larger one).
            const double kj = snow.getRelativeConductivity(1, w0, 1.0) * snowParameters.ksat;
            const double kj1 = soil.getRelativeConductivity(1, w1, 1.0) * soil.ksat[1];
            const double k = 0.3 * kj * kj1 / (0.2 * kj1 + 0.1 * kj);
            const double expected = (col.a.H[0] - col.a.H[1]) * k / -0.15;
            EXPECT_LT(col.a.K[0], 0.0) << c.name;
            EXPECT_NEAR(col.a.K[0], expected, 1e-9 * std::abs(expected)) << c.name;
        } else {
            EXPECT_GT(col.a.H[1], col.a.H[0]) << c.name;
            EXPECT_EQ(col.a.K[0], 0.0) << c.name;
        }
    }
}

}  // namespace

namespace {

// Three layers of 0.1 m at 1 m suction, ksat 1e-5 over 1e-6 over 1e-6.
struct FluxColumn {
    SoilTypeEntry soil = makeSoil(VanGenuchtenSoil{}, 3, 0.1);
    OwnedColumn col{soil, 10.0};
    SoilColumnSetup s;
    double w = 0.0;
    FluxColumn() {
        soil.ksat = {1e-5, 1e-5, 1e-6, 1e-6};
        s.n = 3;
        s.soil = &soil;
        s.gwl = 3;
        s.groundwaterDistance = -10.0;
        s.dt = 60.0;
        w = soil.getThetaForSuction(1, 1.0);
        col.theta = col.thetaOld = col.thetaIt = {0, w, w, w, 0};
        col.H[3] = 9.75 - 1.0;  // the last layer keeps the head it was given
    }
    void run(double& rate, double& drainage) {
        double scratch = 0.0;
        computeHydraulicHeads(s, col.a, 0, 1, scratch);
        computeLayerFluxes(s, col.a, 1, rate, drainage);
    }
};

TEST(LayerFluxes, InterflowDrainagePermafrostAndClay) {
    {  // Interflow above a less permeable layer, drainage at its level.
        FluxColumn c;
        c.s.drainageDensity = 0.01;
        c.s.tangensBeta = 2.0;  // counts as 1
        c.s.hasDrainage = true;
        c.s.drainageLevel = 2;
        c.s.drainageDistance = 10.0;
        c.s.cellsize = 100.0;
        double rate = 0.0, drainage = 0.0;
        c.run(rate, drainage);
        const double kr = c.soil.getRelativeConductivity(1, c.w, 1.0);
        EXPECT_NEAR(c.col.lat[1], kr * 1e-5 * 0.1 * 0.01, 1e-22);
        EXPECT_NEAR(drainage, 2.0 * kr * 1e-6 * 0.1 / 10.0 * 100.0 / 10.0, 1e-22);
        EXPECT_NEAR(c.col.lat[2], drainage, 1e-22);
        EXPECT_EQ(c.col.K[0], 0.0);
    }
    {  // Below field capacity nothing drains sideways.
        FluxColumn c;
        c.s.drainageDensity = 0.01;
        c.s.tangensBeta = 1.0;
        const double dry = c.soil.getThetaForSuction(1, 5.0);
        c.col.theta = c.col.thetaOld = c.col.thetaIt = {0, dry, dry, dry, 0};
        double rate = 0.0, drainage = 0.0;
        c.run(rate, drainage);
        EXPECT_EQ(c.col.lat[1], 0.0);
    }
    {  // Thaw depth above the bottom of layer 1: input limited to the reduced ksat.
        FluxColumn c;
        c.s.hasPermafrost = true;
        c.s.permafrostThawDepth = 0.05;
        c.s.reducedKsat = 1e-9;
        double rate = 1e-6, drainage = 0.0;
        c.run(rate, drainage);
        EXPECT_EQ(rate, 1e-9);
        EXPECT_EQ(c.col.K[0], -1e-9);
        EXPECT_EQ(c.col.ksat[1], 1e-9);
        EXPECT_EQ(c.col.ksat[3], 1e-9);
    }
    {  // Both boundaries of a clay layer take the clay conductivity at its water content.
        FluxColumn c;
        c.s.clayLayer = 2;
        c.s.ksatClay = 1e-10;
        const double clay = c.soil.getThetaForSuction(2, 0.5);
        c.col.theta[2] = c.col.thetaOld[2] = c.col.thetaIt[2] = clay;
        double rate = 0.0, drainage = 0.0;
        c.run(rate, drainage);
        const double k = c.soil.getRelativeConductivity(1, clay, 1.0) * 1e-10;
        EXPECT_NEAR(c.col.K[1], (c.col.H[1] - c.col.H[2]) * k / -0.1, 1e-24);
        EXPECT_NEAR(c.col.K[2], (c.col.H[2] - c.col.H[3]) * k / -0.1, 1e-24);
        EXPECT_NE(c.col.K[1], 0.0);
    }
}

}  // namespace
