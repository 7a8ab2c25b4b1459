// Layered snow on stacks the test owns: filling an empty stack from the
// bottom, removal from the top with the liquid water of emptied layers, the
// skip, the mixing of the fresh snow's temperature and the re-synchronisation
// with the bulk storage by its tolerance.

#include <gtest/gtest.h>

#include <vector>

#include "framework/memory_handling.h"
#include "snow/snow_layers.h"

namespace {

// One cell (1, 1) with three layers of 0.1 m and a dry density of 100 kg/m3.
struct Stacks {
    static constexpr int n = 3;
    OwnedStack solid, liquid, thickness, density, temperature;
    OwnedGrid top;
    std::vector<double> layerThickness{0.0, 0.1, 0.1, 0.1};
    std::vector<double> dryDensity{0.0, 100.0, 100.0, 100.0};
    explicit Stacks(bool heat) {
        for (OwnedStack* s : {&solid, &liquid, &thickness, &density, &temperature}) {
            *s = OwnedStack(nullptr, 1, 1, 0, 1, n);
            for (int k = 0; k <= n; ++k) (*s)[1][1][k] = k == 0 || s == &solid || s == &liquid ? 0.0 : -9999.0;
        }
        if (!heat) temperature.reset();
        top = OwnedGrid(nullptr, 1, 1, 1, 1);
        top[1][1] = n + 1;
    }
    snow::SnowLayerColumn column() const {
        return {solid[1][1], liquid[1][1], thickness[1][1], density[1][1],
                temperature ? temperature[1][1] : nullptr, &top[1][1]};
    }
    snow::SnowLayerType type() const { return {n, layerThickness.data(), dryDensity.data()}; }
    void change(double weight, double mass, double T, double offset = 0.0) {
        snow::changeLayerMass(column(), type(), weight, mass, T, offset);
    }
};

TEST(LayeredSnow, AddRemoveAndResynchronise) {
    Stacks s(false);
    double** solid = s.solid[1];
    // 25 mm onto the empty stack: 10 mm fill each lower layer, the top takes 5.
    s.change(1.0, 25.0, -3.0);
    const double filled[] = {25.0, 5.0, 10.0, 10.0};
    for (int k = 0; k <= 3; ++k) EXPECT_DOUBLE_EQ(solid[1][k], filled[k]) << k;
    EXPECT_EQ(s.top[1][1], 1.0);
    EXPECT_NEAR(s.thickness[1][1][1], 0.05, 1e-15);
    EXPECT_NEAR(s.thickness[1][1][3], 0.1, 1e-15);
    EXPECT_NEAR(s.density[1][1][2], 0.1, 1e-15);

    // Removing 12 mm empties the top layer, its liquid water goes to level 0;
    // the second layer keeps its density and shrinks.
    s.liquid[1][1][1] = 0.4;
    s.change(1.0, -12.0, -3.0);
    const double removed[] = {13.0, 0.0, 3.0, 10.0};
    for (int k = 0; k <= 3; ++k) EXPECT_DOUBLE_EQ(solid[1][k], removed[k]) << k;
    EXPECT_EQ(s.top[1][1], 2.0);
    EXPECT_DOUBLE_EQ(s.liquid[1][1][0], 0.4);
    EXPECT_DOUBLE_EQ(s.liquid[1][1][1], 0.0);
    EXPECT_EQ(s.thickness[1][1][1], -9999.0);
    EXPECT_NEAR(s.thickness[1][1][2], 0.03, 1e-15);
    EXPECT_NEAR(s.density[1][1][2], 0.1, 1e-15);

    // The re-synchronisation follows the bulk storage only beyond 0.0005 mm.
    struct Case {
        double bulk;
        bool changed;
        double level0;
    };
    const Case cases[] = {{13.0004, false, 13.0}, {12.9996, false, 13.0}, {13.001, true, 13.001}, {12.5, true, 12.5}};
    for (const Case& c : cases) {
        EXPECT_EQ(snow::resynchroniseLayers(s.column(), s.type(), c.bulk, -2.0, 0.0), c.changed) << c.bulk;
        EXPECT_NEAR(solid[1][0], c.level0, 1e-12) << c.bulk;
    }

    // More than the stack holds empties it; the rest is not taken anywhere.
    s.change(1.0, -100.0, 0.0);
    for (int k = 0; k <= 3; ++k) EXPECT_DOUBLE_EQ(solid[1][k], 0.0) << k;
    EXPECT_EQ(s.top[1][1], 4.0);

    // The weight scales the amount.
    s.change(0.5, 4.0, -1.0);
    EXPECT_DOUBLE_EQ(solid[1][3], 2.0);
    EXPECT_EQ(s.top[1][1], 3.0);
}

TEST(LayeredSnow, FreshSnowTemperatureIsMixedByMass) {
    Stacks s(true);
    // 10 mm at -1 degrees in the top layer (a thin bottom stack is full).
    s.layerThickness = {0.0, 0.1, 0.0, 0.0};
    s.change(1.0, 10.0, -1.0);
    EXPECT_EQ(s.top[1][1], 1.0);
    EXPECT_DOUBLE_EQ(s.temperature[1][1][1], -1.0);
    // 10 mm at -5 degrees with the offset -2 (-7 degrees): the mean is -4.
    s.change(1.0, 10.0, -5.0, -2.0);
    EXPECT_DOUBLE_EQ(s.solid[1][1][1], 20.0);
    EXPECT_DOUBLE_EQ(s.temperature[1][1][1], -4.0);
    // Fresh snow never comes warmer than 0 degrees.
    s.change(1.0, 20.0, 6.0, 0.0);
    EXPECT_DOUBLE_EQ(s.temperature[1][1][1], -2.0);
    // The re-synchronisation adds snow at the temperature of the middle
    // layer between the top and the bottom: layer (1 + 3) / 2 = 2.
    s.temperature[1][1][2] = -6.0;
    EXPECT_DOUBLE_EQ(snow::resynchronisationTemperature(s.column(), 3, 5.0), -6.0);
    s.top[1][1] = 4.0;
    EXPECT_DOUBLE_EQ(snow::resynchronisationTemperature(s.column(), 3, 5.0), 0.0);
    EXPECT_DOUBLE_EQ(snow::resynchronisationTemperature(s.column(), 3, -3.0), -3.0);
}

}  // namespace
