#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "shell/log/logger.h"
#include "soil/snow_layers/snow_layer_restructuring.h"

namespace {

constexpr double none = snowLayerNoValue;

// A snow type of S equal layers: standard thickness 0.1 m, theta_sat 0.9,
// compaction density 300 kg/m3, Par_n 2.5 and Par_m 1 (with m = 1 the
// temperature of a partly frozen layer is the exact inverse of the van
// Genuchten curve SE = 1 / (1 + (alpha f |T|)^n)).
SoilTypeEntry snowType(int layers) {
    std::ostringstream console;
    Logger log("/dev/null", 4, console);
    SoilTypeEntry type;
    type.readFromBlock(log, "1 snow { MultipleHorizons; layers = " + std::to_string(layers) +
                                "; thickness = 0.1; ksat = 1e-4; theta_sat = 0.9; theta_res = 0.02; alpha = 3;"
                                " Par_n = 2.5; Par_m = 1; DryDensity = 300; }");
    return type;
}

// The snow layers of one cell: stack rows at index k, column arrays at k - S.
struct SnowPack {
    int S;
    SoilTypeEntry type;
    std::vector<double> solid, liquid, density, theta, thetaSat, d, se, T;

    explicit SnowPack(int layers) : S(layers), type(snowType(layers)) {
        for (auto* v : {&solid, &liquid}) v->assign(static_cast<std::size_t>(S) + 1, 0.0);
        for (auto* v : {&density, &theta, &d, &T}) v->assign(static_cast<std::size_t>(S) + 1, none);
        thetaSat.assign(static_cast<std::size_t>(S) + 1, 0.9);
        se.assign(static_cast<std::size_t>(S) + 1, 0.0);
    }
    // Column arrays are stored with layer k at vector index k as well; the
    // view shifts them by S.
    SnowLayerColumn view() {
        auto column = [&](std::vector<double>& v) { return v.data() + S; };
        return {solid.data(), liquid.data(), column(theta), column(thetaSat),
                column(d),    column(se),    density.data(), column(T)};
    }
    // Layer k with total water w (mm), water content th, liquid fraction
    // liquidShare and temperature t; the stacks hold the matching split.
    void set(int k, double w, double th, double liquidShare, double t) {
        const auto i = static_cast<std::size_t>(k);
        theta[i] = th;
        d[i] = w / (th * 1000.0);
        se[i] = liquidShare;
        T[i] = t;
        solid[i] = (1.0 - liquidShare) * w;
        liquid[i] = liquidShare * w;
        density[i] = th;
    }
    // The same with the thickness given: w = th x 1000 x thickness.
    void place(int k, double th, double thickness, double liquidShare, double t) {
        set(k, th * 1000.0 * thickness, th, liquidShare, t);
        d[static_cast<std::size_t>(k)] = thickness;
    }
    double restructure(double holding = 0.1) {
        SnowLayerParameters p;
        p.snowType = &type;
        p.layerCount = S;
        p.waterHoldingCapacity = holding;
        p.retentionFactor = 1.22;
        return restructureSnowLayers(p, view());
    }
    bool empty(int k) const {
        const auto i = static_cast<std::size_t>(k);
        return solid[i] == 0.0 && liquid[i] == 0.0 && theta[i] == none && d[i] == none && density[i] == none &&
               T[i] == none;
    }
    double water(int k) const { return solid[static_cast<std::size_t>(k)] + liquid[static_cast<std::size_t>(k)]; }
};

TEST(SnowLayerRestructuring, MeltedAwayLayerReleasesItsWaterAndTheLayersAboveMoveDown) {
    // One layer of 0.05 mm solid water: it disappears and releases it.
    SnowPack one(1);
    one.place(1, 0.5, 1e-4, 0.0, -1.0);  // 0.5 x 1000 x 1e-4 is 0.05 in doubles too
    EXPECT_DOUBLE_EQ(one.restructure(), 0.05);
    EXPECT_TRUE(one.empty(1));

    // Solid 0.04 mm and liquid 0.01 mm: the whole 0.05 mm leaves the pack.
    SnowPack wet(1);
    wet.place(1, 0.5, 1e-4, 0.2, 0.0);
    EXPECT_NEAR(wet.restructure(), 0.05, 1e-15);
    EXPECT_TRUE(wet.empty(1));

    // Three layers, the lowest melts away: layers 1 and 2 move down to 2
    // and 3; layer 1 (thinner than the standard 0.1 m) cannot be split off
    // and leaves the top empty.
    SnowPack pack(3);
    pack.set(1, 12.0, 0.3, 0.0, -4.0);  // d = 0.04 m
    pack.set(2, 30.0, 0.3, 0.0, -2.0);  // d = 0.1 m
    pack.place(3, 0.5, 1e-4, 0.0, -0.5);
    EXPECT_DOUBLE_EQ(pack.restructure(), 0.05);
    EXPECT_TRUE(pack.empty(1));
    EXPECT_DOUBLE_EQ(pack.solid[2], 12.0);
    EXPECT_DOUBLE_EQ(pack.T[2], -4.0);
    EXPECT_DOUBLE_EQ(pack.d[2], 0.04);
    EXPECT_DOUBLE_EQ(pack.solid[3], 30.0);
    EXPECT_DOUBLE_EQ(pack.T[3], -2.0);
    EXPECT_DOUBLE_EQ(pack.d[3], 0.1);

    // A thick upper layer (0.2 m) moving down gives its part beyond the
    // standard thickness to a new top layer: d1 = 0.2 - 0.1, r = 0.1 / 0.3.
    SnowPack thick(2);
    thick.set(1, 60.0, 0.3, 0.0, -3.0);  // d = 0.2 m
    thick.set(2, 0.04, 0.3, 0.0, -1.0);
    EXPECT_DOUBLE_EQ(thick.restructure(), 0.04);
    EXPECT_NEAR(thick.d[1], 0.1, 1e-15);
    EXPECT_NEAR(thick.d[2], 0.2, 1e-15);
    EXPECT_NEAR(thick.solid[1], 20.0, 1e-12);
    EXPECT_NEAR(thick.solid[2], 40.0, 1e-12);
    EXPECT_NEAR(thick.theta[1], 0.2, 1e-15);
    EXPECT_NEAR(thick.theta[2], 0.2, 1e-15);
    EXPECT_DOUBLE_EQ(thick.T[1], -3.0);
}

TEST(SnowLayerRestructuring, LiquidBeyondTheHoldingCapacityDrainsAndSetsTheTemperature) {
    // 100 mm with 30 % liquid: the layer holds 0.1 x 70 mm, 23 mm drain.
    SnowPack pack(1);
    pack.set(1, 100.0, 0.5, 0.3, 0.0);  // d = 0.2 m
    EXPECT_NEAR(pack.restructure(), 23.0, 1e-12);
    EXPECT_NEAR(pack.solid[1], 70.0, 1e-12);
    EXPECT_NEAR(pack.liquid[1], 7.0, 1e-12);
    const double se = 7.0 / 77.0;
    EXPECT_NEAR(pack.se[1], se, 1e-15);
    // The thickness shrinks with the water: 0.2 x 77 / 100; the content stays.
    EXPECT_NEAR(pack.d[1], 0.154, 1e-15);
    EXPECT_NEAR(pack.theta[1], 0.5, 1e-15);
    EXPECT_NEAR(pack.density[1], 0.5, 1e-15);
    // The temperature lies on the retention curve: SE = 1 / (1 + (alpha f |T|)^n).
    EXPECT_LT(pack.T[1], 0.0);
    EXPECT_NEAR(1.0 / (1.0 + std::pow(3.0 * 1.22 * std::fabs(pack.T[1]), 2.5)), se, 1e-12);

    // Without a holding capacity all liquid drains, SE is 0 and the layer
    // cools by 2 degrees.
    SnowPack dry(1);
    dry.set(1, 50.0, 0.25, 0.1, -1.0);
    EXPECT_NEAR(dry.restructure(0.0), 5.0, 1e-12);
    EXPECT_DOUBLE_EQ(dry.liquid[1], 0.0);
    EXPECT_DOUBLE_EQ(dry.se[1], 0.0);
    EXPECT_DOUBLE_EQ(dry.T[1], -3.0);

    // Liquid within the capacity but beyond the pores drains to the pores:
    // theta_sat x d x 1000 - solid = 0.9 x 100 - 85 = 5 mm of pore space.
    SnowPack full(1);
    full.set(1, 95.0, 0.95, 10.0 / 95.0, 0.0);  // d = 0.1 m, solid 85, liquid 10
    full.solid[1] = 85.0;                      // no ice lost in the step
    EXPECT_NEAR(full.restructure(0.2), 5.0, 1e-12);
    EXPECT_NEAR(full.liquid[1], 5.0, 1e-12);
    EXPECT_NEAR(full.theta[1], 0.9, 1e-12);
}

TEST(SnowLayerRestructuring, LooseLayersCompactWithTheirWaterAndThinOnesTakeInTheLayerAbove) {
    // A layer at half the compaction density (0.15 of 0.3) under snow is
    // compacted to 0.3: 60 mm in 0.2 m, the water content follows.
    SnowPack pack(2);
    pack.set(1, 30.0, 0.3, 0.0, -2.0);
    pack.set(2, 60.0, 0.15, 0.0, -1.0);  // d = 0.4 m
    EXPECT_DOUBLE_EQ(pack.restructure(), 0.0);
    EXPECT_NEAR(pack.density[2], 0.3, 1e-15);
    EXPECT_NEAR(pack.d[2], 0.2, 1e-15);
    EXPECT_NEAR(pack.theta[2] * 1000.0 * pack.d[2], 60.0, 1e-12);
    EXPECT_DOUBLE_EQ(pack.water(2), 60.0);
    EXPECT_DOUBLE_EQ(pack.water(1), 30.0);

    // The same loose layer as the only layer (S = 1) stays as it is.
    SnowPack single(1);
    single.set(1, 2.0, 0.1, 0.0, -1.0);  // d = 0.02 m
    EXPECT_DOUBLE_EQ(single.restructure(), 0.0);
    EXPECT_NEAR(single.d[1], 0.02, 1e-15);
    EXPECT_NEAR(single.density[1], 0.1, 1e-15);

    // Under a snow layer it compacts to 2 / 300 m, below a quarter of the
    // standard thickness, and takes in the layer above, whose place stays
    // empty (0.05 m is not beyond the standard 0.1 m).
    SnowPack thin(2);
    thin.set(1, 15.0, 0.3, 0.05, -3.0);  // d = 0.05 m, solid 14.25, liquid 0.75
    thin.set(2, 2.0, 0.1, 0.0, -1.0);
    EXPECT_DOUBLE_EQ(thin.restructure(), 0.0);
    EXPECT_TRUE(thin.empty(1));
    EXPECT_NEAR(thin.solid[2], 16.25, 1e-12);
    EXPECT_NEAR(thin.liquid[2], 0.75, 1e-12);
    EXPECT_NEAR(thin.d[2], 0.05 + 2.0 / 300.0, 1e-15);
    EXPECT_NEAR(thin.theta[2] * 1000.0 * thin.d[2], 17.0, 1e-12);
    // The heat content of ice (at 0 degrees) and water is kept.
    const double ci = 2090.0, cw = 4187.0;
    const double heat = (14.25 * ci + 0.75 * cw) * -3.0 + 2.0 * ci * -1.0;
    EXPECT_NEAR(thin.T[2] * (16.25 * ci + 0.75 * cw), heat, 1e-9);
}

// Random snow packs, each restructured in three calls: every call keeps the
// water of the pack, every layer left with snow has water content x 1000 x
// thickness = solid + liquid and holds at most the holding capacity as
// liquid, and empty layers carry no water.  A layer whose content reaches
// the cap of 1 no longer holds its water in the content: the pack is not
// called again.
TEST(SnowLayerRestructuring, KeepsTheWaterOfRandomPacks) {
    std::mt19937 random(20261212);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int checkedCalls = 0;
    int mergedPacks = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        const int S = 1 + trial % 4;
        SnowPack pack(S);
        const int top = static_cast<int>(unit(random) * (S + 1));  // layers 1..top stay empty
        double before = 0.0;
        for (int k = top + 1; k <= S; ++k) {
            const double w = 0.01 * std::pow(2e4, unit(random));  // 0.01 .. 200 mm
            const double th = 0.03 + 0.92 * unit(random);
            const double se = unit(random) < 0.3 ? 0.0 : unit(random);
            pack.set(k, w, th, se, -10.0 * unit(random));
            // The snow model may have changed the ice since the last call.
            pack.solid[static_cast<std::size_t>(k)] *= unit(random) < 0.5 ? 1.0 : 1.0 / (1.0 - 0.5 * se);
            before += w;
        }
        const int layersWithSnow = S - top;
        const double holding = 0.2 * unit(random);
        for (int call = 0; call < 3; ++call) {
            const double released = pack.restructure(holding);
            ++checkedCalls;
            double after = 0.0;
            bool capped = false;
            int layersLeft = 0;
            for (int k = 1; k <= S; ++k) {
                const auto i = static_cast<std::size_t>(k);
                after += pack.water(k);
                if (pack.theta[i] < 0.0) {
                    EXPECT_TRUE(pack.empty(k)) << "trial " << trial << " layer " << k;
                    continue;
                }
                ++layersLeft;
                EXPECT_GT(pack.solid[i], 0.0) << "trial " << trial << " layer " << k;
                EXPECT_GE(pack.liquid[i], 0.0) << "trial " << trial << " layer " << k;
                EXPECT_LE(pack.liquid[i], holding * pack.solid[i] * (1.0 + 1e-12))
                    << "trial " << trial << " layer " << k;
                if (pack.theta[i] == 1.0) {
                    capped = true;
                    continue;
                }
                EXPECT_NEAR(pack.theta[i] * 1000.0 * pack.d[i], pack.water(k), 1e-12 * pack.water(k))
                    << "trial " << trial << " layer " << k;
            }
            EXPECT_GE(released, 0.0);
            EXPECT_NEAR(before, after + released, 1e-12 * before) << "trial " << trial << " call " << call;
            if (call == 0 && layersLeft < layersWithSnow && after > 0.0) ++mergedPacks;
            before = after;
            if (capped) break;
        }
    }
    // Most packs were called three times; many lost layers and kept snow.
    EXPECT_GT(checkedCalls, 8000);
    EXPECT_GT(mergedPacks, 100);
}

TEST(SnowLayerRestructuring, SingleLayerEnergyBalanceIsCutToWhatMeltsTheLayer) {
    // 50 mm of dry snow at -5 degrees: 50 x 337500 J to melt, 50 x 2100 x 5 J
    // to warm it to 0, over one hour.
    const double cap = (16875000.0 + 525000.0) / 3600.0;
    EXPECT_NEAR(limitSingleSnowLayerEnergy(1e6, 50.0, 0.0, -5.0, 60), cap, 1e-9);
    EXPECT_DOUBLE_EQ(limitSingleSnowLayerEnergy(100.0, 50.0, 0.0, -5.0, 60), 100.0);
    // Half of it liquid at 0 degrees: only the ice melts, over a day.
    EXPECT_NEAR(limitSingleSnowLayerEnergy(1e6, 50.0, 0.5, 0.0, 1440), 25.0 * 337500.0 / 86400.0, 1e-9);
    // A negative balance is never cut.
    EXPECT_DOUBLE_EQ(limitSingleSnowLayerEnergy(-300.0, 50.0, 0.0, -5.0, 60), -300.0);
}


}  // namespace
