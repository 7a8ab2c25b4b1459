// The interception storage of one cell: capacity, filling and spilling,
// evaporation by the method's limit and the way down through the layers.

#include <gtest/gtest.h>

#include <vector>

#include "evapotranspiration/interception_physics.h"

namespace {

using interception::Layer;

Layer vegetated(double capacity, double cover, double storage, double pt, double pie) {
    Layer l;
    l.capacity = capacity;
    l.cover = cover;
    l.storage = storage;
    l.potentialTranspiration = pt;
    l.potentialInterception = pie;
    return l;
}

TEST(InterceptionPhysics, CapacityFillAndEvaporation) {
    EXPECT_DOUBLE_EQ(interception::capacity(5.0, -1.0, 0.2), 1.0);  // no capacity of the land use
    EXPECT_DOUBLE_EQ(interception::capacity(2.0, 0.4, 0.2), 0.8);
    EXPECT_DOUBLE_EQ(interception::capacity(2.0, 0.0, 0.2), 0.0);   // a given capacity of 0 holds
    EXPECT_EQ(interception::capacity(-9999.0, -1.0, 0.2), 0.0);      // no leaf area index

    // One layer, one step: digit, input, capacity, cover, storage, PT, PIE ->
    // storage, throughfall, evaporation, PT after, reduction; all by hand.
    struct Case {
        const char* what;
        int digit;
        double input, capacity, cover, storage, pt, pie;
        double storageAfter, throughfall, evaporation, ptAfter;
    };
    const Case cases[] = {
        {"fills to capacity, passes the rest", 1, 3.0, 1.0, 1.0, 0.0, 0.0, 0.0, 1.0, 2.0, 0.0, 0.0},
        {"digit 1 limited by PT", 1, 0.0, 1.0, 1.0, 1.0, 0.3, 5.0, 0.7, 0.0, 0.3, 0.0},
        {"digit 2 limited by PIE, PT not below 0", 2, 0.0, 1.0, 1.0, 1.0, 0.3, 0.5, 0.5, 0.0, 0.5, 0.0},
        {"digit 2 leaves PT that exceeds E", 2, 0.0, 1.0, 1.0, 1.0, 0.9, 0.5, 0.5, 0.0, 0.5, 0.4},
        {"no cover: all falls through", 1, 3.0, 1.0, 0.0, 0.5, 0.2, 0.0, 0.3, 3.0, 0.2, 0.0},
        {"part cover, spill", 1, 3.0, 0.8, 0.5, 0.0, 0.1, 0.0, 0.7, 2.2, 0.1, 0.0},
        {"storage empties exactly", 1, 0.25, 1.0, 1.0, 0.0, 0.25, 0.0, 0.0, 0.0, 0.25, 0.0},
    };
    for (const Case& k : cases) {
        std::vector<Layer> layers{vegetated(k.capacity, k.cover, k.storage, k.pt, k.pie)};
        const interception::Totals t = interception::passLayers(k.digit, k.input, layers);
        EXPECT_NEAR(layers[0].storage, k.storageAfter, 1e-12) << k.what;
        EXPECT_NEAR(layers[0].throughfall, k.throughfall, 1e-12) << k.what;
        EXPECT_NEAR(layers[0].evaporation, k.evaporation, 1e-12) << k.what;
        EXPECT_NEAR(layers[0].potentialTranspiration, k.ptAfter, 1e-12) << k.what;
        EXPECT_NEAR(t.transpirationReduction, k.pt - k.ptAfter, 1e-12) << k.what;
        EXPECT_EQ(t.throughfall, layers[0].throughfall) << k.what;
        // Conservation: in + held before = out + evaporated + held after.
        EXPECT_NEAR(k.input + k.storage, t.throughfall + t.evaporation + t.storage, 1e-12) << k.what;
    }
    // Emptied storage is exactly 0, not a rounding rest.
    std::vector<Layer> one{vegetated(1.0, 1.0, 0.1, 0.0, 0.0)};
    one[0].potentialTranspiration = 0.1 + 0.2;  // more than held
    interception::passLayers(1, 0.2, one);
    EXPECT_EQ(one[0].storage, 0.0);
}

TEST(InterceptionPhysics, LayersTopDown) {
    // Two layers, W 4: layer 1 (cap 1, cover 0.5) keeps 1 of its 2 and passes
    // 2 + 1 = 3; layer 2 (cap 0.5, cover 1) keeps 0.5, passes 2.5.  Digit 1,
    // PT 0.2 and 0.1: E 0.2 and 0.1, storages 0.8 and 0.4.
    std::vector<Layer> two{vegetated(1.0, 0.5, 0.0, 0.2, 0.0), vegetated(0.5, 1.0, 0.0, 0.1, 0.0)};
    const interception::Totals t = interception::passLayers(1, 4.0, two);
    EXPECT_NEAR(two[0].throughfall, 3.0, 1e-12);
    EXPECT_NEAR(two[1].throughfall, 2.5, 1e-12);
    EXPECT_EQ(t.throughfall, two[1].throughfall);
    EXPECT_NEAR(t.storage, 0.8 + 0.4, 1e-12);
    EXPECT_NEAR(t.evaporation, 0.3, 1e-12);
    EXPECT_NEAR(t.transpirationReduction, 0.3, 1e-12);

    // A gap: layer 1 without land use passes W on; layer 2 works on it.
    std::vector<Layer> gap{vegetated(1.0, 0.5, 0.0, 0.2, 0.0), vegetated(0.5, 1.0, 0.0, 0.0, 0.0)};
    gap[0].vegetated = false;
    const interception::Totals g = interception::passLayers(1, 4.0, gap);
    EXPECT_EQ(gap[0].throughfall, 4.0);
    EXPECT_EQ(gap[0].storage, 0.0);
    EXPECT_EQ(gap[0].evaporation, 0.0);
    EXPECT_NEAR(g.throughfall, 3.5, 1e-12);
    EXPECT_NEAR(4.0, g.throughfall + g.storage + g.evaporation, 1e-12);

    // Below the lowest vegetated layer nothing is kept or passed; the ground
    // gets the throughfall of that vegetated layer.
    std::vector<Layer> trailing{vegetated(1.0, 1.0, 0.0, 0.0, 0.0), vegetated(0.5, 1.0, 0.0, 0.0, 0.0)};
    trailing[1].vegetated = false;
    const interception::Totals tr = interception::passLayers(2, 4.0, trailing);
    EXPECT_EQ(trailing[1].throughfall, 0.0);
    EXPECT_NEAR(tr.throughfall, 3.0, 1e-12);

    // No layer with land use: the input reaches the ground unchanged.
    std::vector<Layer> bare{Layer{}, Layer{}};
    bare[0].vegetated = bare[1].vegetated = false;
    EXPECT_EQ(interception::passLayers(1, 4.0, bare).throughfall, 4.0);
}

}  // namespace
