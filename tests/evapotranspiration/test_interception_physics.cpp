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

// A tracer through the canopy: the direct part of the input keeps its
// concentration, the rest meets the stored water; the input load equals the
// throughfall's load plus the change of the stored load (plus, for an
// evaporating tracer, the load of the evaporation at the stored
// concentration).
TEST(InterceptionPhysics, TracerThroughTheCanopy) {
    struct Case {
        const char* what;
        std::vector<Layer> layers;
        double input, storedTracer;  // mass, or concentration when evaporating
        bool evaporating;
        double maxConc;
        double expectedOutflow;  // concentration of the throughfall, by hand
    };
    auto layer = [](double cap, double cover, double storage, double pie) {
        return vegetated(cap, cover, storage, 0.0, pie);
    };
    auto gap = [&] {
        std::vector<Layer> l{layer(1.0, 0.5, 0.0, 0.0), layer(0.5, 0.5, 0.25, 0.1)};
        l[0].vegetated = false;
        return l;
    };
    const std::vector<Case> cases{
        // One layer, 0.5 mm held with mass 1 (c 2), 1 mm at c 5, cover 0.6,
        // cap 0.8: 0.4 direct, 0.3 spill from 1.1 mm holding 1 + 3 = 4.
        {"one layer, mass", {layer(0.8, 0.6, 0.5, 0.0)}, 1.0, 1.0, false, 1e6, (0.4 * 5.0 + 0.3 / 1.1 * 4.0) / 0.7},
        {"one layer, concentration", {layer(0.8, 0.6, 0.5, 0.0)}, 1.0, 2.0, true, 1e6,
         (0.4 * 5.0 + 0.3 * (2.0 * 0.5 + 5.0 * 0.6) / 1.1) / 0.7},
        // The highest concentration limits the spilled load to 0.3 * 4.
        {"one layer, limited", {layer(0.8, 0.6, 0.5, 0.0)}, 1.0, 10.0, false, 4.0, (0.4 * 5.0 + 0.3 * 4.0) / 0.7},
        // Two layers, nothing held: direct 4 * 0.5 * 0 = 0, the 2.5 mm of
        // throughfall all passed storages and carry the input's concentration.
        {"two layers", {layer(1.0, 0.5, 0.0, 0.2), layer(0.5, 1.0, 0.0, 0.1)}, 4.0, 0.0, false, 1e6, 5.0},
        // A gap above a layer holding 0.25 mm with mass 0.25 * 3: direct
        // 4 * 0.5 = 2, the other 2 meet 0.25 mm, 0.5 stay and 0.1 of them
        // evaporate; 3.75 reach the ground, 1.75 of them from the store of
        // 2.25 mm.
        {"gap", gap(), 4.0, 0.75, false, 1e6, (2.0 * 5.0 + 1.75 / 2.25 * (0.75 + 10.0)) / 3.75},
        {"no vegetation", {}, 3.0, 0.0, true, 1e6, 5.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<Layer> layers = k.layers;
        double before = 0.0;
        for (const Layer& l : layers) before += l.storage;
        const interception::Totals t = interception::passLayers(2, k.input, layers);
        const interception::CanopyWater water{k.input, interception::directThroughfall(k.input, layers), t.throughfall,
                                              before};
        const interception::CanopyTracer out =
            interception::passTracer(k.evaporating, k.maxConc, k.storedTracer, 5.0, water);
        EXPECT_NEAR(out.outflowConcentration, k.expectedOutflow, 1e-12);
        const double loadBefore = k.evaporating ? k.storedTracer * before : k.storedTracer;
        const double loadAfter = k.evaporating ? out.stored * t.storage : out.stored;
        const double evaporated = k.evaporating ? out.stored * t.evaporation : 0.0;
        EXPECT_NEAR(5.0 * k.input + loadBefore, out.outflowConcentration * t.throughfall + loadAfter + evaporated,
                    1e-12);
    }
}

// A tracer through the snow held in the crowns: the rain and the snowfall
// passing keep the input's concentration 5, the caught snow joins the held
// load, released and melted snow leave with the held snow's concentration;
// the input's load and the held load before equal the loads leaving with
// the liquid and the solid water and the held load after (plus, when the
// tracer evaporates, the sublimation's load at the held concentration).
TEST(InterceptionPhysics, TracerThroughTheSnowHeldInTheCrowns) {
    struct Case {
        const char* what;
        interception::CanopySnowWater w;
        double stored;  // mass, or concentration when evaporating
        bool evaporating;
        double maxConc;
        double liquid, solid, storedAfter;  // by hand
    };
    // b: 2 mm held with mass 2, 1 mm rain and 3 mm snow at c 5; 2 mm caught
    // (mass 2 + 10 = 12 in 4 mm), 0.5 mm sublimate, 1 mm melts (0.3 liquid,
    // 0.7 falls) from the 3.5 mm left, 2.5 mm stay.
    const double meltLoad = 12.0 / 3.5;
    const std::vector<Case> cases{
        {"catch", {2.0, 0.0, 3.0, 0.0, 1.0, 0.0, 0.0, 4.0}, 2.0, false, 1e6, 0.0, 5.0, 12.0},
        {"catch, sublimation and melt",
         {2.0, 1.0, 3.0, 1.3, 1.7, 0.3, 0.7, 2.5},
         2.0,
         false,
         1e6,
         (5.0 + 0.3 * meltLoad) / 1.3,
         (5.0 + 0.7 * meltLoad) / 1.7,
         12.0 - meltLoad},
        // The melt's load is limited to 4 per mm.
        {"limited melt", {2.0, 1.0, 3.0, 1.3, 1.7, 0.3, 0.7, 2.5}, 20.0, false, 4.0, (5.0 + 0.3 * 4.0) / 1.3,
         (5.0 + 0.7 * 4.0) / 1.7, 30.0 - 4.0},
        // The crowns hold less than before: 1 of the 4 mm (mass 8) falls.
        {"release", {4.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 3.0}, 8.0, false, 1e6, 0.0, 2.0, 6.0},
        // 2 mm at c 1 and 2 mm caught at c 5 hold c 3; the melt leaves at 3.
        {"evaporating",
         {2.0, 1.0, 3.0, 1.3, 1.7, 0.3, 0.7, 2.5},
         1.0,
         true,
         1e6,
         (5.0 + 0.3 * 3.0) / 1.3,
         (5.0 + 0.7 * 3.0) / 1.7,
         3.0},
        // The crowns hold nothing: everything passes at the input's concentration.
        {"passing", {0.0, 2.0, 1.0, 2.0, 1.0, 0.0, 0.0, 0.0}, 0.0, false, 1e6, 5.0, 5.0, 0.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const interception::CanopySnowTracer out =
            interception::passCanopySnowTracer(k.evaporating, k.maxConc, k.stored, 5.0, k.w);
        EXPECT_NEAR(out.liquidConcentration, k.liquid, 1e-12);
        EXPECT_NEAR(out.solidConcentration, k.solid, 1e-12);
        EXPECT_NEAR(out.stored, k.storedAfter, 1e-12);
        const interception::CanopySnowWater& w = k.w;
        const double before = k.evaporating ? k.stored * w.held : k.stored;
        const double after = k.evaporating ? out.stored * w.heldAfter : out.stored;
        const double sublimation = w.held + w.rainIn + w.snowfallIn - w.rainOut - w.snowfallOut - w.heldAfter;
        const double evaporated = k.evaporating ? sublimation * out.stored : 0.0;
        EXPECT_NEAR(5.0 * (w.rainIn + w.snowfallIn) + before,
                    out.liquidConcentration * w.rainOut + out.solidConcentration * w.snowfallOut + after + evaporated,
                    1e-12);
    }
}

}  // namespace
