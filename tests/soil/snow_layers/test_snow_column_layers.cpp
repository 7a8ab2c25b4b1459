// The snow layers of one cell in its soil column: loading, top index,
// meltwater into the soil and the storages for the snow model.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "shell/log/logger.h"
#include "soil/snow_layers/snow_column_layers.h"

namespace {

constexpr double none = snowLayerNoValue;

// Three snow levels over soil layers 1..2: column index j - 3 for level j.
struct Cell {
    std::vector<double> solid, liquid, density, thickness, temperature;
    std::vector<double> d = std::vector<double>(6, 0.0), theta = std::vector<double>(6, 0.0),
                        T = std::vector<double>(6, 0.0);
    const std::vector<double> dryDensity{0.0, 200.0, 220.0, 250.0};
    SnowStackRows rows() {
        return {solid.data(), liquid.data(), density.data(), thickness.data(), temperature.data()};
    }
    // Column indexes -2..2 at vector positions 0..4 (index 0 at position 2).
    SnowColumnArrays column() { return {d.data() + 2, theta.data() + 2, T.data() + 2}; }
    double& at(std::vector<double>& v, int index) { return v[static_cast<std::size_t>(index + 2)]; }
};

TEST(SnowColumnLayers, LoadingCompletesSnowLayersAndMarksEmptyOnes) {
    Cell cell;
    cell.solid = {0.0, 0.0, 10.0, 20.0};
    cell.liquid = {0.0, 0.0, 0.0, 2.0};
    cell.density = {0.0, 0.3, 0.2, none};
    cell.thickness = {0.0, 0.1, 0.05, none};
    cell.temperature = {0.0, -1.0, -3.0, none};
    cell.at(cell.T, 1) = 2.5;  // soil layer 1
    EXPECT_EQ(loadSnowLayers(cell.rows(), cell.column(), 3, cell.dryDensity.data()), 2);
    // Level 3: density from the snow type, thickness 22 mm / 0.25 / 1000,
    // temperature of the (warm) soil below, at most 0.
    EXPECT_DOUBLE_EQ(cell.density[3], 0.25);
    EXPECT_DOUBLE_EQ(cell.thickness[3], 0.088);
    EXPECT_DOUBLE_EQ(cell.at(cell.d, 0), 0.088);
    EXPECT_NEAR(cell.at(cell.theta, 0), 0.25, 1e-15);
    EXPECT_EQ(cell.temperature[3], 0.0);
    EXPECT_EQ(cell.at(cell.T, 0), 0.0);
    // Level 2 as stored.
    EXPECT_DOUBLE_EQ(cell.at(cell.d, -1), 0.05);
    EXPECT_NEAR(cell.at(cell.theta, -1), 0.2, 1e-15);
    EXPECT_EQ(cell.temperature[2], -3.0);
    // Level 1 holds no ice: empty everywhere.
    for (double v : {cell.density[1], cell.thickness[1], cell.temperature[1], cell.at(cell.d, -2),
                     cell.at(cell.theta, -2), cell.at(cell.T, -2)})
        EXPECT_EQ(v, none);

    // A cold soil below gives its temperature; no snow at all gives m + 1.
    Cell cold;
    cold.solid = {0.0, 0.0, 0.0, 5.0};
    cold.liquid = {0.0, 0.0, 0.0, 0.0};
    cold.density = {0.0, none, none, 0.25};
    cold.thickness = {0.0, none, none, 0.02};
    cold.temperature = {0.0, none, none, none};
    cold.at(cold.T, 1) = -1.5;
    EXPECT_EQ(loadSnowLayers(cold.rows(), cold.column(), 3, cold.dryDensity.data()), 3);
    EXPECT_EQ(cold.at(cold.T, 0), -1.5);
    cold.solid[3] = 0.0;
    EXPECT_EQ(loadSnowLayers(cold.rows(), cold.column(), 3, cold.dryDensity.data()), 4);
}

TEST(SnowColumnLayers, TopIndexCountsTheIceLayersFromTheSoilUp) {
    const double two[] = {0.0, 0.0, 5.0, 3.0};
    const double gap[] = {0.0, 1.0, 0.0, 3.0};
    const double none3[] = {0.0, 0.0, 0.0, 0.0};
    EXPECT_EQ(snowTopIndex(two, 3), -2);
    EXPECT_EQ(snowTopIndex(gap, 3), -1);
    EXPECT_EQ(snowTopIndex(none3, 3), 0);
}

TEST(SnowColumnLayers, MeltwaterFillsTheTopSoilLayersToSaturation) {
    // Index 1: 0.1 m at 0.30 of 0.40 (10 mm of room), index 2: 0.2 m at 0.35
    // of 0.40 (10 mm).
    std::vector<double> theta{0.0, 0.30, 0.35}, thetaSat{0.0, 0.40, 0.40}, d{0.0, 0.1, 0.2};
    EXPECT_NEAR(fillTopSoilWithMeltwater(30.0, theta.data(), thetaSat.data(), d.data(), 2), 10.0, 1e-12);
    EXPECT_NEAR(theta[1], 0.40, 1e-15);
    EXPECT_NEAR(theta[2], 0.40, 1e-15);
    theta = {0.0, 0.30, 0.35};
    EXPECT_DOUBLE_EQ(fillTopSoilWithMeltwater(4.0, theta.data(), thetaSat.data(), d.data(), 2), 0.0);
    EXPECT_NEAR(theta[1], 0.34, 1e-15);
    EXPECT_DOUBLE_EQ(theta[2], 0.35);
    // A column of one layer keeps the rest beyond its first layer.
    theta = {0.0, 0.30, 0.35};
    EXPECT_NEAR(fillTopSoilWithMeltwater(30.0, theta.data(), thetaSat.data(), d.data(), 1), 20.0, 1e-12);
}

TEST(SnowColumnLayers, StoragesCollapseIntoLevelZeroWithTheMelt) {
    std::vector<double> solid{0.0, 0.0, 5.0, 3.0}, liquid{0.0, 0.0, 1.0, 0.5};
    SnowStorages s = collapseSnowStorages(solid.data(), liquid.data(), 3, 4, 12.0);
    EXPECT_DOUBLE_EQ(s.solid, 8.0);
    EXPECT_DOUBLE_EQ(s.liquid, 1.5);
    EXPECT_DOUBLE_EQ(s.total, 9.5);
    EXPECT_DOUBLE_EQ(s.meltFromSnowcover, 2.5);
    EXPECT_EQ(s.upperIndex, 2);
    EXPECT_DOUBLE_EQ(solid[0], 8.0);
    EXPECT_DOUBLE_EQ(liquid[0], 1.5);
    // A pack that grew melted nothing; without ice the index stays.
    std::vector<double> noIce{0.0, 0.0, 0.0, 0.0}, water{0.0, 0.0, 0.0, 2.0};
    s = collapseSnowStorages(noIce.data(), water.data(), 3, 4, 1.0);
    EXPECT_DOUBLE_EQ(s.meltFromSnowcover, 0.0);
    EXPECT_EQ(s.upperIndex, 4);
    EXPECT_DOUBLE_EQ(s.total, 2.0);
}

// A melt season of one cell without the soil numerics: each step the heat
// turns a part of every layer's ice into liquid, the layers are restructured,
// the released water fills the top soil layers (the rest runs off) and the
// storages are collapsed for the snow model.  Snow water equivalent, soil
// water gained and runoff always add up to the pack of the start, the melt
// the snow model sees is the pack's loss, and the pack is gone in the end.
TEST(SnowColumnLayers, AMeltSeasonKeepsTheWaterOfPackAndSoil) {
    std::ostringstream console;
    Logger log("/dev/null", 4, console);
    SoilTypeEntry type;
    type.readFromBlock(log, "1 snow { MultipleHorizons; layers = 3; thickness = 0.1; ksat = 1e-4;"
                            " theta_sat = 0.9; theta_res = 0.02; alpha = 3; Par_n = 2.5; DryDensity = 300; }");
    const int m = 3;
    std::vector<double> solid{0.0, 15.0, 40.0, 60.0}, liquid{0.0, 0.0, 2.0, 5.0};
    std::vector<double> density(4, none), thickness(4, none), temperature{0.0, -6.0, -4.0, -2.0};
    // Column indexes -2..2 (snow levels 1..3 at -2..0, soil layers 1 and 2).
    std::vector<double> d{0, 0, 0, 0.1, 0.2}, theta{0, 0, 0, 0.20, 0.25}, thetaSat{0.9, 0.9, 0.9, 0.45, 0.45},
        se(5, 0.0), T{0, 0, 0, 1.0, 2.0};
    const auto at = [](std::vector<double>& v) { return v.data() + 2; };
    SnowLayerParameters parameters;
    parameters.snowType = &type;
    parameters.layerCount = m;
    const double start = 122.0;
    const double soilStart = (0.20 * 0.1 + 0.25 * 0.2) * 1000.0;
    double runoff = 0.0;
    double previousTotal = start;
    int upper = 0;
    for (int step = 0; step < 40; ++step) {
        upper = loadSnowLayers({solid.data(), liquid.data(), density.data(), thickness.data(), temperature.data()},
                               {at(d), at(theta), at(T)}, m, type.DryDensity.data());
        for (int j = 1; j <= m; ++j) {
            double& share = at(se)[j - m];
            share = solid[j] > 0.0 ? std::min(1.0, (liquid[j] + 0.2 * solid[j]) / (solid[j] + liquid[j])) : 0.0;
        }
        const double released = restructureSnowLayers(
            parameters, {solid.data(), liquid.data(), at(theta), at(thetaSat), at(d), at(se), density.data(), at(T)});
        ASSERT_GE(released, 0.0);
        runoff += fillTopSoilWithMeltwater(released, at(theta), at(thetaSat), at(d), 2);
        solid[0] = liquid[0] = 0.0;
        const int upperBefore = m + 1 + snowTopIndex(solid.data(), m);
        const SnowStorages s = collapseSnowStorages(solid.data(), liquid.data(), m, upperBefore, previousTotal);
        for (int j = 1; j <= m; ++j) thickness[static_cast<std::size_t>(j)] = at(d)[j - m];
        const double soilGain = (at(theta)[1] * 0.1 + at(theta)[2] * 0.2) * 1000.0 - soilStart;
        EXPECT_NEAR(s.total + soilGain + runoff, start, 1e-9 * start) << "step " << step;
        EXPECT_NEAR(s.meltFromSnowcover, previousTotal - s.total, 1e-9) << "step " << step;
        EXPECT_GE(s.meltFromSnowcover, 0.0);
        previousTotal = s.total;
        upper = s.upperIndex;
    }
    EXPECT_EQ(previousTotal, 0.0);
    EXPECT_EQ(upper, m + 1);
    // The soil took what it had room for: 0.25 x 0.1 + 0.2 x 0.2 m.
    EXPECT_NEAR(at(theta)[1], 0.45, 1e-12);
    EXPECT_NEAR(runoff, start - 65.0, 1e-9);
}

// The snow part of the column is loaded from the stacks and the snow type
// and written back into levels 1..m; level 0 of the stacks is never written.
TEST(SnowColumnLayers, TheSnowPartOfTheColumnComesFromTheStacksAndGoesBack) {
    std::ostringstream console;
    Logger log("/dev/null", 4, console);
    SoilTypeEntry type;
    type.readFromBlock(log, "1 snow { MultipleHorizons; layers = 1 1; thickness = 0.05 0.08; ksat = 1e-4 1e-4;"
                            " theta_sat = 0.9 0.8; theta_res = 0.02 0.03; alpha = 3 3; Par_n = 2.5 2.5; }");
    const int m = 2;
    // Stack levels 0..2 and column indexes -2..0.
    std::vector<double> theta{0.0, 0.3, 0.4}, h{1002.0, 1001.0, 1000.5}, z{1000.2, 1000.1, 1000.0},
        q{0.0, -1e-7, -2e-7}, thick{none, 0.1, 0.12}, temp{none, -3.0, -1.0};
    std::vector<double> d(3), ts(3), tr(3), th(3), H(3), Z(3), K(3), T(3);
    const SnowStackLevels stacks{theta.data(), h.data(), z.data(), q.data(), thick.data(), temp.data()};
    const SnowColumnState column{d.data() + 2, ts.data() + 2, tr.data() + 2, th.data() + 2,
                                 H.data() + 2, Z.data() + 2, K.data() + 2, T.data() + 2};
    loadSnowColumn(type, m, stacks, column);
    // Level 2, the lowest snow layer, at index 0; level 0 at index -2.
    EXPECT_EQ(th[2], 0.4);
    EXPECT_EQ(Z[2], 1000.0);
    EXPECT_EQ(H[0], 1002.0);
    EXPECT_EQ(K[1], -1e-7);
    EXPECT_EQ(T[1], -3.0);
    EXPECT_DOUBLE_EQ(d[2], 0.08);
    EXPECT_DOUBLE_EQ(ts[1], 0.9);
    EXPECT_DOUBLE_EQ(tr[2], 0.03);
    EXPECT_DOUBLE_EQ(d[0], 0.05);  // index 0 of the snow type's arrays repeats layer 1

    // The column step changed the layers; only levels 1..2 go back.
    for (auto* v : {&th, &H, &Z, &K, &d, &T})
        for (double& x : *v) x += 1.0;
    storeSnowColumn(m, column, stacks);
    EXPECT_EQ(theta, (std::vector<double>{0.0, 1.3, 1.4}));
    EXPECT_EQ(temp, (std::vector<double>{none, -2.0, 0.0}));
    EXPECT_DOUBLE_EQ(thick[2], 1.08);
    EXPECT_EQ(thick[0], none);
    EXPECT_EQ(h[0], 1002.0);
    EXPECT_EQ(q[0], 0.0);
}

}  // namespace

