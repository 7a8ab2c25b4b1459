// The hydraulic tables of a soil layer against the van Genuchten retention
// curve and the Mualem conductivity written out here in closed form.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "config/soil_hydraulics.h"
#include "config/soil_table.h"

namespace {

// One set of soil parameters together with the closed forms of its curves. It serves as the test
// parameter and as the reference, computed without the tables under test.
struct VanGenuchten {
    double thetaSat, thetaRes, alpha, n, m, tau;

    // Gives 1 at suction 0 and falls towards 0 as suction grows, for positive alpha, n and m.
    double saturation(double suction) const { return std::pow(1.0 + std::pow(alpha * suction, n), -m); }
    double theta(double suction) const { return thetaRes + (thetaSat - thetaRes) * saturation(suction); }
    // At full saturation the inner term is 1 - 0 = 1, so the result is 1; as saturation nears 0
    // the inner term nears 0 as well and the conductivity vanishes.
    double relativeK(double suction) const {
        const double se = saturation(suction);
        const double inner = 1.0 - std::pow(1.0 - std::pow(se, 1.0 / m), m);
        return std::pow(se, tau) * inner * inner;
    }
};

// The points expected in the tables, by index. Suction 0 stands twice, so the first real interval
// runs from index 1 to 2; index 22 is 3.45 and index 30 closes the table at 150.
const double suctions[31] = {0,    0,    0.0005, 0.001, 0.002, 0.005, 0.007, 0.01, 0.02, 0.03, 0.05,
                             0.07, 0.1,  0.15,   0.2,   0.3,   0.4,   0.6,   0.8,  1.2,  1.6,  2.6,
                             3.45, 6.9,  20,     35,    50,    75,    100,   125,  150};

// Each parameter set gets its own fixture object, so the tables are rebuilt for every test and
// soil.
class HydraulicTables : public ::testing::TestWithParam<VanGenuchten> {
protected:
    void SetUp() override {
        const VanGenuchten& p = GetParam();
        buildHydraulicTables(t, p.thetaSat, p.thetaRes, p.alpha, p.n, p.m, p.tau);
    }
    HydraulicLayerTables t;
};

TEST_P(HydraulicTables, PointsAgreeWithTheClosedForms) {
    const VanGenuchten& p = GetParam();
    EXPECT_EQ(t.retentionThetas[0], p.thetaSat);
    EXPECT_EQ(t.conductivityThetas[0], p.thetaSat);
    // Stops at 29 because the last point does not lie on the curve: it is pinned to the residual
    // water content and conductivity 0, as checked after the loop.
    for (int i = 1; i <= 29; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t.retentionSuctions[i], suctions[i]);
        EXPECT_DOUBLE_EQ(t.retentionThetas[i], p.theta(suctions[i]));
        EXPECT_DOUBLE_EQ(t.conductivityThetas[i], p.theta(suctions[i]));
        EXPECT_DOUBLE_EQ(t.relativeConductivities[i], p.relativeK(suctions[i]));
    }
    EXPECT_EQ(t.retentionSuctions[30], 150.0);
    EXPECT_EQ(t.retentionThetas[30], p.thetaRes);
    EXPECT_EQ(t.conductivityThetas[30], p.thetaRes);
    EXPECT_EQ(t.relativeConductivities[30], 0.0);
    EXPECT_DOUBLE_EQ(t.relativeConductivities[1], 1.0);  // Se = 1 at suction 0
}

TEST_P(HydraulicTables, ThetaForSuctionInterpolatesLinearlyInSuction) {
    const VanGenuchten& p = GetParam();
    EXPECT_EQ(thetaForSuction(t, 0.0), p.thetaSat);
    EXPECT_EQ(thetaForSuction(t, -1.0), p.thetaSat);
    EXPECT_EQ(thetaForSuction(t, 150.0), p.thetaRes);
    EXPECT_EQ(thetaForSuction(t, 1e6), p.thetaRes);
    EXPECT_EQ(thetaForSuction(t, 3.45), t.retentionThetas[22]);
    // Intervals narrower than 1 mm give their upper point without interpolation.
    EXPECT_EQ(thetaForSuction(t, 0.0003), t.retentionThetas[1]);
    // 0.0008 lies between points 2 (0.0005) and 3 (0.001), an interval of only 0.0005, so the
    // wetter point 2 is returned as it stands.
    EXPECT_EQ(thetaForSuction(t, 0.0008), t.retentionThetas[2]);
    // Interval 3, from 0.001 to 0.002, is the first one wide enough to be interpolated.
    for (int k = 3; k <= 29; ++k) {
        SCOPED_TRACE(k);
        const double s0 = suctions[k], s1 = suctions[k + 1];
        const double th0 = k == 30 ? p.thetaRes : p.theta(s0);
        // The last interval ends at the residual water content and not at the curve's value for
        // 150, so its slope differs slightly from the curve's.
        const double th1 = k + 1 == 30 ? p.thetaRes : p.theta(s1);
        for (double w : {0.25, 0.5, 1.0}) {
            // For k = 19 the points are 1.2 and 1.6, so the share 0.25 asks for suction 1.3; the
            // share 1.0 lands on the next point.
            const double s = s0 + w * (s1 - s0);
            EXPECT_NEAR(thetaForSuction(t, s), th0 + w * (th1 - th0), 1e-12);
        }
    }
}

TEST_P(HydraulicTables, SuctionForThetaInvertsTheTable) {
    const VanGenuchten& p = GetParam();
    EXPECT_EQ(suctionForTheta(t, p.thetaSat), 0.0);
    EXPECT_EQ(suctionForTheta(t, p.thetaSat + 0.1), 0.0);
    EXPECT_EQ(suctionForTheta(t, p.thetaRes), 150.0);
    EXPECT_EQ(suctionForTheta(t, p.thetaRes - 0.01), 150.0);
    for (int i = 2; i <= 29; ++i) {
        SCOPED_TRACE(i);
        const double th = p.theta(suctions[i]);
        // Where two neighbouring points share one water content, no single suction belongs to it,
        // so there is nothing to invert.
        if (th == p.theta(suctions[i + 1])) continue;  // a flat stretch of the curve
        // The tolerance grows with the suction, because a tiny error in water content moves the
        // dry end of the table much further than the wet end.
        EXPECT_NEAR(suctionForTheta(t, th), suctions[i], 1e-9 * (1 + suctions[i]));
        // Halfway in water content lies halfway in suction.
        const double next = i + 1 == 30 ? p.thetaRes : p.theta(suctions[i + 1]);
        // For i = 29 this is the middle between 125 and 150, suction 137.5, at the mean of the
        // curve's value and the residual water content.
        EXPECT_NEAR(suctionForTheta(t, 0.5 * (th + next)), 0.5 * (suctions[i] + suctions[i + 1]),
                    1e-9 * (1 + suctions[i + 1]));
    }
}

TEST_P(HydraulicTables, RelativeConductivityOfTheDrierWaterContent) {
    const VanGenuchten& p = GetParam();
    EXPECT_EQ(relativeConductivity(t, p.thetaSat, p.thetaSat), 1.0);
    EXPECT_EQ(relativeConductivity(t, p.thetaSat + 0.1, 1.0), 1.0);
    EXPECT_EQ(relativeConductivity(t, p.thetaRes, p.thetaSat), 0.0);
    EXPECT_EQ(relativeConductivity(t, p.thetaRes - 0.01, p.thetaSat), 0.0);
    for (int i = 2; i <= 29; ++i) {
        SCOPED_TRACE(i);
        const double th = p.theta(suctions[i]);
        if (th == p.theta(suctions[i + 1])) continue;
        EXPECT_NEAR(relativeConductivity(t, th, p.thetaSat), p.relativeK(suctions[i]), 1e-12);
        // The same pair with the arguments swapped: the result must not depend on which of the two
        // is the drier one.
        EXPECT_NEAR(relativeConductivity(t, p.thetaSat, th), p.relativeK(suctions[i]), 1e-12);
    }
    // Suction 2.6 belongs to the drier soil, so b alone has to decide the result, down to the last
    // bit.
    const double a = p.theta(0.3), b = p.theta(2.6);
    EXPECT_EQ(relativeConductivity(t, a, b), relativeConductivity(t, b, b));
}

// The suction and conductivity at a water content by a plain scan of the
// points: the first interval k with theta_k > x >= theta_(k+1), linear in it.
double scanned(const std::array<double, 31>& thetas, const std::array<double, 31>& values, double x) {
    for (std::size_t k = 1; k < 30; ++k)
        if (thetas[k] > x && x >= thetas[k + 1]) {
            const double w = (x - thetas[k + 1]) / (thetas[k] - thetas[k + 1]);
            return (1.0 - w) * values[k + 1] + w * values[k];
        }
    return -1.0;
}

TEST_P(HydraulicTables, LookupsStartedFromAnEarlierIntervalFindTheSameValue) {
    const VanGenuchten& p = GetParam();
    // With falling water contents an x belongs to a single interval, so a search started anywhere
    // must end in the same place as a search from scratch. The comparison below rests on that.
    ASSERT_TRUE(t.thetasFall);
    // Water contents wandering up and down the curve, so the interval of the
    // previous lookup is sometimes right, sometimes far off.
    int suctionInterval = 0;
    int conductivityInterval = 17;
    for (int i = 0; i < 2000; ++i) {
        // The product of sine and cosine stays within -1 and 1, so the share stays within 0 and 1.
        const double share = 0.5 + 0.5 * std::sin(0.37 * i) * std::cos(0.011 * i);
        // The small factor and the small offset keep x strictly between the residual and the
        // saturated water content. At either end the lookups return fixed values and the plain
        // scan would find no interval.
        const double x = p.thetaRes + share * (p.thetaSat - p.thetaRes) * (1.0 - 1e-9) + 1e-12;
        SCOPED_TRACE(x);
        const double suction = suctionForTheta(t, x, suctionInterval);
        // With and without a starting interval the result must agree exactly, whereas the scan
        // below does its own arithmetic and may differ in the last bits.
        EXPECT_EQ(suction, suctionForTheta(t, x));
        EXPECT_DOUBLE_EQ(suction, scanned(t.retentionThetas, t.retentionSuctions, x));
        const double kr = relativeConductivity(t, x, 1.0, conductivityInterval);
        EXPECT_EQ(kr, relativeConductivity(t, x, 1.0));
        EXPECT_DOUBLE_EQ(kr, scanned(t.conductivityThetas, t.relativeConductivities, x));
    }
    // The ends keep their fixed values whatever interval was found before.
    EXPECT_EQ(suctionForTheta(t, p.thetaSat, suctionInterval), 0.0);
    EXPECT_EQ(suctionForTheta(t, p.thetaRes, suctionInterval), 150.0);
    EXPECT_EQ(relativeConductivity(t, p.thetaSat, p.thetaSat, conductivityInterval), 1.0);
    EXPECT_EQ(relativeConductivity(t, p.thetaRes - 0.01, 1.0, conductivityInterval), 0.0);
}

// The third soil takes m = 0.3 although 1 - 1 / 1.89 is about 0.47, and tau = 1.2 in place of 0.5.
// A builder that derived m from n or fixed tau would fail on it.
INSTANTIATE_TEST_SUITE_P(Soils, HydraulicTables,
                         ::testing::Values(VanGenuchten{0.43, 0.05, 3.6, 1.56, 1.0 - 1.0 / 1.56, 0.5},
                                           VanGenuchten{0.38, 0.068, 0.8, 1.09, 1.0 - 1.0 / 1.09, 0.5},
                                           VanGenuchten{0.41, 0.065, 7.5, 1.89, 0.3, 1.2}));

// ---- the 1000-step tables -------------------------------------------------------

struct Curve {
    // The factor scales alpha, so a value of 1.7 acts like a soil with an alpha 1.7 times as
    // large.
    double alpha, n, m, factor;
    double saturation(double headMagnitude) const {
        return std::pow(1.0 + std::pow(alpha * headMagnitude * factor, n), -m);
    }
};

// Layers count from 1, so each array has two elements and index 0 merely repeats the layer's
// value. The hydraulics vector is sized before the tables are built, since each build needs its
// element to exist.
SoilTypeEntry oneLayerSoil(double alpha, double n) {
    SoilTypeEntry e;
    e.layerCount = 1;
    e.theta_sat = {0.4, 0.4};
    e.theta_res = {0.05, 0.05};
    e.alpha = {alpha, alpha};
    e.Par_n = {n, n};
    e.Par_m = {1.0 - 1.0 / n, 1.0 - 1.0 / n};
    e.Par_tau = {0.5, 0.5};
    e.DryDensity = {1500.0, 1500.0};
    e.DryHeatCapacity = {800.0, 800.0};
    e.hydraulics.resize(2);
    e.buildHydraulicTables(0);
    e.buildHydraulicTables(1);
    return e;
}

TEST(RetentionCurve, SaturationAndCapacityFollowTheCurveAndItsDerivative) {
    for (const Curve c : {Curve{2.0, 1.5, 1.0 / 3.0, 1.0}, Curve{0.9, 2.2, 1.0 - 1.0 / 2.2, 1.7}}) {
        HydraulicLayerTables t;
        allocateRetentionCurve(t, 1000);
        // 1000 steps down to head -10 make 0.01 per index, so index 250 stands for head -2.5.
        tabulateRetentionCurve(t, c.alpha, c.n, c.m, c.factor, -10.0, 1000);
        EXPECT_EQ(t.saturationTable[0], 1.0);
        EXPECT_EQ(t.capacityTable[0], 0.0);
        for (int i : {1, 10, 250, 777, 1000}) {
            SCOPED_TRACE(i);
            const double h = 0.01 * i;
            EXPECT_NEAR(t.saturationTable[i], c.saturation(h), 1e-13);
            // Central difference of the closed form with respect to |head|.
            const double e = 1e-6;
            const double derivative = (c.saturation(h + e) - c.saturation(h - e)) / (2 * e);
            // Saturation falls as |head| grows, so its derivative is negative and the table holds
            // it with the sign turned.
            EXPECT_NEAR(t.capacityTable[i], -derivative, 1e-6 * (1 + std::fabs(derivative)));
        }
    }
}

TEST(RetentionCurve, HeadShiftVanishesAtTheSteepestPointAndIsContinuous) {
    const double alpha = 2.0, n = 1.5, m = 1.0 - 1.0 / n;
    HydraulicLayerTables t;
    allocateRetentionCurve(t, 1000);
    tabulateRetentionCurve(t, alpha, n, m, 1.0, -10.0, 1000);
    // The capacity peaks where (alpha |h|)^n = m (derivative of the closed form set to 0).
    const double hMax = -std::pow(m, 1.0 / n) / alpha;
    EXPECT_EQ(t.headShiftTable[1000], 0.0);
    // j = 0 looks for capacity 0: the lower end of the table, far below 1.3 hMax.
    EXPECT_NEAR(t.headShiftTable[0], -10.0 - 1.15 * hMax, 1.15 * 0.01 + 1e-9);
    double largestJump = 0.0;
    for (int j = 0; j < 1000; ++j) {
        EXPECT_LE(t.headShiftTable[j], 0.0);
        largestJump = std::max(largestJump, std::fabs(t.headShiftTable[j + 1] - t.headShiftTable[j]));
    }
    // Continuous pieces: neighbouring entries differ by far less than the 0.15 hMax a jump would make.
    EXPECT_LT(largestJump, 0.3);
    // Heads between 1.3 hMax and hMax are moved by half their distance to hMax.
    bool sawMiddlePiece = false;
    for (int j = 0; j <= 1000; ++j) {
        const double shift = t.headShiftTable[j];
        // Half of the greatest distance, 0.3 hMax, is 0.15 hMax or about -0.036. A shift between
        // that and 0 can therefore come from the middle piece.
        if (shift < 0.0 && shift > 0.15 * hMax) sawMiddlePiece = true;
    }
    EXPECT_TRUE(sawMiddlePiece);

    EXPECT_EQ(headShift(t, 1.0, 1000), std::fabs(t.headShiftTable[1000]));
    EXPECT_EQ(headShift(t, 2.0, 1000), std::fabs(t.headShiftTable[1000]));
    EXPECT_EQ(headShift(t, -0.001, 1000), std::fabs(t.headShiftTable[0]));
    EXPECT_EQ(headShift(t, -5.0, 1000), std::fabs(t.headShiftTable[0]));
    // A saturation that is not a number is treated like one at or below 0 and takes the first
    // entry.
    EXPECT_EQ(headShift(t, std::nan(""), 1000), std::fabs(t.headShiftTable[0]));
    EXPECT_NEAR(headShift(t, 0.5, 1000), std::fabs(t.headShiftTable[500]), 1e-12);
    // 0.5005 * 1000 = 500.5, halfway between two entries, so the result is their mean.
    EXPECT_NEAR(headShift(t, 0.5005, 1000), std::fabs(0.5 * (t.headShiftTable[500] + t.headShiftTable[501])), 1e-12);
}

TEST(RetentionCurve, SaturationAndCapacityOfLayersWithAnOffset) {
    SoilTypeEntry soil = oneLayerSoil(2.0, 1.5);
    soil.tabulateRetentionCurve(1, 1.0);
    // Layer 1 sits at index 0 of the column arrays (offset -1).
    double sat[1], cap[1];
    // The saturated water content means a relative saturation of 1, for which the head shift is 0.
    // The heads below are therefore looked up unshifted.
    const double wet[1] = {0.4};
    for (const auto& [head, expectedSat] : {std::pair{0.1, 1.0}, std::pair{-10.0, 0.0}, std::pair{-12.0, 0.0}}) {
        const double heads[1] = {head};
        // Marks both outputs, so that a result left unwritten cannot pass for a correct one.
        sat[0] = cap[0] = -1;
        soil.computeSaturationAndCapacity(-1, sat, cap, heads, wet);
        EXPECT_EQ(sat[0], expectedSat);
        EXPECT_EQ(cap[0], 0.0);
    }
    // Without a heads array nothing is written.
    sat[0] = -7;
    soil.computeSaturationAndCapacity(-1, sat, cap, nullptr, wet);
    EXPECT_EQ(sat[0], -7);
    // A head inside the table: the curve at the shifted head.
    const Curve c{2.0, 1.5, 1.0 / 3.0, 1.0};
    // 0.35 is the range between residual and saturated content, so this is a relative saturation
    // of 0.3, the value handed to getHeadShift below.
    const double theta[1] = {0.05 + 0.35 * 0.3};
    const double heads[1] = {-2.345};
    soil.computeSaturationAndCapacity(-1, sat, cap, heads, theta);
    const double shifted = -2.345 + soil.getHeadShift(1, 0.3);
    // The shift is a magnitude added to a negative head. If it lifts the head to 0 or above, the
    // layer counts as saturated and the closed form does not apply.
    if (shifted >= 0) {
        EXPECT_EQ(sat[0], 1.0);
    } else {
        EXPECT_NEAR(sat[0], c.saturation(-shifted), 1e-4);
    }
}

TEST(RetentionCurve, LayerHeatCapacityWithIceBetweenItsTwoValues) {
    SoilTypeEntry soil = oneLayerSoil(2.0, 1.5);
    const double rho = 1000, cw = 4180, ci0 = 2100, ci20 = 1900;
    // The ice value runs linearly from 2100 at 0 degrees to 1900 at -20: -5 gives 2050 and -10
    // gives 2000. Outside that span it stays at the nearer end.
    for (const auto& [temperature, ice] :
         {std::pair{-10.0, 2000.0}, std::pair{5.0, 2100.0}, std::pair{0.0, 2100.0}, std::pair{-25.0, 1900.0},
          std::pair{-5.0, 2050.0}}) {
        SCOPED_TRACE(temperature);
        const double T[2] = {99, temperature}, share[2] = {0, 0.25}, add[2] = {0, 12.5}, theta[2] = {0, 0.3};
        double heat[2] = {-1, -1};
        soil.computeLayerHeatCapacity(0, T, heat, share, add, theta, rho, cw, ci0, ci20);
        EXPECT_EQ(heat[0], -1);
        // At -10 degrees the water part is 300 * (1500 + 1045) = 763500. The dry soil adds 1200000
        // and the extra term 12.5, together 1963512.5. The share 0.25 is the liquid part.
        EXPECT_NEAR(heat[1], 1000 * 0.3 * (0.75 * ice + 0.25 * 4180) + 1500 * 800 + 12.5, 1e-6);
    }
}

}  // namespace
