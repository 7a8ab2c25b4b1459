#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "config/soil_table.h"
#include "shell/log/logger.h"
#include "soil/column/unsat_initial_state.h"

namespace {

// A homogeneous soil of the given layers and thickness, theta_sat 0.40.
SoilTypeEntry homogeneousSoil(int layers, double thickness) {
    std::ostringstream console;
    Logger log("/dev/null", 4, console);
    SoilTypeEntry soil;
    soil.readFromBlock(log, "1 loam method = MultipleHorizons { ksat = 1e-5; theta_sat = 0.40; theta_res = 0.05;"
                            " alpha = 1.5; Par_n = 1.4; ksat_topmodel = 1e-5; k_recession = 0.9; layers = " +
                                std::to_string(layers) + "; thickness = " + std::to_string(thickness) + "; }");
    return soil;
}

TEST(UnsaturatedLayers, FollowTheDivisorAndRefuseDivisorsWithoutALayerInsideTheProfile) {
    struct Case {
        int n;
        double divisor;
        int expected;  // -1: refused
    };
    // 9 / 2 = 4.5 -> 5; 9 / 9.5 < 1 -> 1; -4.5 and below saturate the column;
    // (0, 1] and (-4.5, 0] give no layer count in 0..9.
    const Case cases[] = {{10, 2.0, 5},  {10, 9.5, 1},  {10, 3.0, 4},  {10, -4.5, 0}, {10, -100.0, 0},
                          {10, 1.0, -1}, {10, 0.5, -1}, {10, 0.0, -1}, {10, -1.0, -1}, {10, -4.4, -1}};
    for (const Case& c : cases) {
        const auto u = unsaturatedLayersFromDivisor(c.n, c.divisor);
        if (c.expected < 0) {
            EXPECT_FALSE(u.has_value()) << c.divisor;
        } else {
            ASSERT_TRUE(u.has_value()) << c.divisor;
            EXPECT_EQ(*u, c.expected) << c.divisor;
        }
    }
}

TEST(UnsaturatedLayers, AboveADepthStopAboveTheLowestLayer) {
    const std::vector<double> half(6, 0.5);  // layers 1..5 of 0.5 m
    // Bottoms at 0.5, 1.0, 1.5, 2.0, 2.5 m.
    EXPECT_EQ(unsaturatedLayersAboveDepth(half, 5, 1.25), 2);
    EXPECT_EQ(unsaturatedLayersAboveDepth(half, 5, 0.0), 0);
    EXPECT_EQ(unsaturatedLayersAboveDepth(half, 5, 1.0), 1);  // not deeper than the bottom of layer 2
    EXPECT_EQ(unsaturatedLayersAboveDepth(half, 5, 3.0), 4);  // below the profile: layer 5 stays saturated
}

TEST(InitialColumn, TenLayersWithDivisorTwoStandInEquilibriumWithTheTableOnLayerSix) {
    const SoilTypeEntry soil = homogeneousSoil(10, 0.5);
    const std::vector<double>& d = soil.getLayerThickness();
    ASSERT_LT(soil.getThetaForSuction(5, 0.25), 0.9995 * 0.40);
    const int u = *unsaturatedLayersFromDivisor(10, 2.0);
    ASSERT_EQ(u, 5);
    const std::vector<double> theta = hydrostaticWaterContents(soil, d, 10, u);
    EXPECT_DOUBLE_EQ(theta[0], 0.40);
    // Middles at 0.25, 0.75, ..., the water table at the top of layer 6,
    // 2.5 m deep: layer k is (5.5 - k) * 0.5 m above it.
    for (int k = 1; k <= 5; ++k) EXPECT_DOUBLE_EQ(theta[k], soil.getThetaForSuction(k, (5.5 - k) * 0.5)) << k;
    for (int k = 6; k <= 10; ++k) EXPECT_DOUBLE_EQ(theta[k], 0.40) << k;
    EXPECT_LT(theta[1], theta[5]);

    const std::vector<double> z = layerBottoms(1000.0, d, 10);
    EXPECT_DOUBLE_EQ(z[10], 995.0);
    const std::vector<double> h = hydraulicHeads(soil, z, theta, 10);
    EXPECT_DOUBLE_EQ(h[0], 1000.0);
    // Saturated layers carry no suction: the head is the middle of the layer.
    EXPECT_DOUBLE_EQ(h[6], 997.25);
    EXPECT_NEAR(h[3], 998.75 - soil.getSuctionForTheta(3, theta[3]), 1e-12);
    // In equilibrium every head above the table is the table's elevation.
    for (int k = 1; k <= 5; ++k) EXPECT_NEAR(h[k], 997.5, 1e-9) << k;

    const GroundwaterPosition g = locateGroundwater(soil, z, theta, 10, false, 0.0);
    EXPECT_EQ(g.level, 6.0);
    EXPECT_DOUBLE_EQ(g.distance, -2.5);
    EXPECT_DOUBLE_EQ(g.thetaAbove, theta[5]);
}

TEST(InitialColumn, ReadGroundwaterDistancesSaturateFromTheWaterTableDown) {
    // A water table at the surface: the whole column saturated, 1 m of
    // theta_sat 0.40 holds 400 mm.
    const SoilTypeEntry two = homogeneousSoil(2, 0.5);
    const int u0 = unsaturatedLayersAboveDepth(two.getLayerThickness(), 2, -0.0);
    const std::vector<double> saturated = hydrostaticWaterContents(two, two.getLayerThickness(), 2, u0);
    EXPECT_DOUBLE_EQ(columnWaterMillimetres(saturated, two.getLayerThickness(), 2), 400.0);

    // 3 m below five layers of 0.5 m: the saturated layer 5 takes the head
    // of its middle, and layers 1..4 stand in equilibrium with it.
    const SoilTypeEntry five = homogeneousSoil(5, 0.5);
    const std::vector<double>& d = five.getLayerThickness();
    const int u = unsaturatedLayersAboveDepth(d, 5, 3.0);
    ASSERT_EQ(u, 4);
    const std::vector<double> theta = hydrostaticWaterContents(five, d, 5, u, 3.0);
    EXPECT_DOUBLE_EQ(theta[5], 0.40);
    EXPECT_DOUBLE_EQ(theta[4], five.getThetaForSuction(4, 0.5));
    // A table read 1.9 m deep, inside layer 4: layers 1..3 stand over it.
    const std::vector<double> inside = hydrostaticWaterContents(five, d, 5, 3, 1.9);
    EXPECT_DOUBLE_EQ(inside[3], five.getThetaForSuction(3, 0.65));
    EXPECT_DOUBLE_EQ(inside[1], five.getThetaForSuction(1, 1.65));
    EXPECT_DOUBLE_EQ(inside[4], 0.40);
    const std::vector<double> h = hydraulicHeads(five, layerBottoms(10.0, d, 5), theta, 5);
    for (double v : h) EXPECT_TRUE(std::isfinite(v));
    // The read distance is kept.
    const GroundwaterPosition g = locateGroundwater(five, layerBottoms(10.0, d, 5), theta, 5, true, -3.0);
    EXPECT_DOUBLE_EQ(g.distance, -3.0);
    // Only the lowest layer is saturated: it holds the groundwater.
    EXPECT_EQ(g.level, 5.0);
}

TEST(InitialColumn, OnlyTheLowestLayerSaturatedHoldsTheGroundwater) {
    const SoilTypeEntry soil = homogeneousSoil(4, 0.5);
    const std::vector<double> z = layerBottoms(100.0, soil.getLayerThickness(), 4);
    const std::vector<double> theta{0.40, 0.2, 0.2, 0.2, 0.40};
    const GroundwaterPosition g = locateGroundwater(soil, z, theta, 4, false, 0.0);
    EXPECT_EQ(g.level, 4.0);
    EXPECT_DOUBLE_EQ(g.distance, -1.5);
    EXPECT_DOUBLE_EQ(g.thetaAbove, 0.2);
    // A saturated layer 3 under a dry layer 2: the scan passes the wet layer
    // n and finds layer 3, then stops at layer 2.
    const std::vector<double> wet{0.40, 0.40, 0.2, 0.40, 0.40};
    const GroundwaterPosition w = locateGroundwater(soil, z, wet, 4, false, 0.0);
    EXPECT_EQ(w.level, 3.0);
    EXPECT_DOUBLE_EQ(w.distance, -1.0);
    EXPECT_DOUBLE_EQ(w.thetaAbove, 0.2);
}

TEST(SoilMoisture, IntegratesLayerPartsByTheirThicknessInsideTheRange) {
    const SoilTypeEntry soil = homogeneousSoil(4, 0.5);  // profile 2 m, theta_sat 0.40
    const double theta[] = {0.40, 0.1, 0.2, 0.3, 0.4};
    // 0 .. 0.75 m: 0.5 m of 0.1 and 0.25 m of 0.2.
    EXPECT_DOUBLE_EQ(integrateSoilMoisture(soil, theta, 4, 0.0, 0.75, 1, -9999.0), 0.05 + 0.05);
    // The whole profile (9999 and any depth below it), less 1e-8 m of layer 4.
    const double whole = 0.05 + 0.1 + 0.15 + 0.2 - 1e-8 * 0.4;
    EXPECT_NEAR(integrateSoilMoisture(soil, theta, 4, 0.0, 9999.0, 1, -9999.0), whole, 1e-15);
    EXPECT_NEAR(integrateSoilMoisture(soil, theta, 4, 0.0, 50.0, 1, -9999.0), whole, 1e-15);
    // Relative: (0.5 * 0.25 + 0.25 * 0.5) / 0.75.
    EXPECT_DOUBLE_EQ(integrateSoilMoisture(soil, theta, 4, 0.0, 0.75, 2, -9999.0), 0.25 / 0.75);
    EXPECT_EQ(integrateSoilMoisture(soil, theta, 4, 0.0, 0.0, 1, -9999.0), -9999.0);
    EXPECT_EQ(integrateSoilMoisture(soil, theta, 4, -0.001, 1.0, 1, -9999.0), -9999.0);
    EXPECT_EQ(integrateSoilMoisture(soil, theta, 4, 0.5, 0.5 + 1e-9, 1, -9999.0), 1.0);
}

TEST(Drainage, TheDrainLiesInTheFirstLayerReachingItsDepth) {
    const std::vector<double> half(5, 0.5);  // layers 1..4, profile bottom 2 m
    EXPECT_EQ(drainageLayer(half, 4, 0.75), 2);
    EXPECT_EQ(drainageLayer(half, 4, 0.01), 0);
    EXPECT_EQ(drainageLayer(half, 4, 2.0), 4);
    EXPECT_FALSE(drainageLayer(half, 4, 2.02).has_value());
    EXPECT_FALSE(drainageLayer(half, 4, 5.0).has_value());
}

TEST(SmallRules, RecessionsFluxAndLowerBoundary) {
    EXPECT_DOUBLE_EQ(recessionMinutes(0.0005), 0.06);
    EXPECT_DOUBLE_EQ(recessionMinutes(2.0), 120.0);
    EXPECT_DOUBLE_EQ(recessionMinutes(3.0), 180.0);
    EXPECT_EQ(inverseRecession(0.0), std::numeric_limits<double>::infinity());
    EXPECT_EQ(inverseRecession(-1.0), 0.0);
    EXPECT_DOUBLE_EQ(inverseRecession(4.0), 0.25);
    EXPECT_EQ(distanceTimesInverseRecession(0.0, inverseRecession(0.0)), 0.0);
    EXPECT_DOUBLE_EQ(distanceTimesInverseRecession(-2.0, 0.25), -0.5);
    // Upper head 1 m above the lower one, layers of 0.2 and 0.4 m: a gradient
    // of 1 / 0.3 downward.
    EXPECT_DOUBLE_EQ(layerFlux(3e-6, 10.0, 9.0, 0.2, 0.4), -1e-5);
    EXPECT_DOUBLE_EQ(lowerBoundaryTemperature(12.0, -0.007, 1000.0), 5.0);
}

}  // namespace
