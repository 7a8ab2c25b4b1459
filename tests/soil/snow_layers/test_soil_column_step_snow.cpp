// The snow side of a cell's column step: the snow layers loaded above the
// soil, their update around the inner iteration, and the write-back with the
// storages the snow model reads.

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "shell/log/logger.h"
#include "soil/snow_layers/soil_column_step_snow.h"

namespace {

constexpr double none = snowLayerNoValue;
constexpr int m = 3;  // snow layers
constexpr int n = 2;  // soil layers

SoilTypeEntry snowType() {
    std::ostringstream console;
    Logger log("/dev/null", 4, console);
    SoilTypeEntry type;
    type.readFromBlock(log, "1 snow { MultipleHorizons; layers = 3; thickness = 0.1; ksat = 1e-4; theta_sat = 0.9;"
                            " theta_res = 0.02; alpha = 3; Par_n = 2.5; Par_m = 1; DryDensity = 250; }");
    return type;
}

// One cell (row 0, column 0): snow stacks of levels 0..3, its grids, and
// column arrays of indexes -3..2 (index 0 at vector position 3).
struct SnowCell {
    SoilTypeEntry type = snowType();
    std::array<std::vector<double>, 9> stackLevels;
    std::array<double*, 9> stackRows{};
    std::array<double**, 9> stackCells{};
    std::array<double***, 9> stacks{};
    std::array<double, 7> values{};  // upper index, rain, storages solid/liquid/total, melt, water input
    std::array<double*, 7> valueRows{};
    std::vector<double> d, thetaSat, thetaRes, theta, H, z, K, T, SE;
    ColumnSnowSettings settings;
    ColumnSnowGrids grids;
    ColumnSnowArrays arrays;

    explicit SnowCell(bool heat) {
        for (std::size_t i = 0; i < stackLevels.size(); ++i) {
            stackLevels[i].assign(m + 1, 0.0);
            stackRows[i] = stackLevels[i].data();
            stackCells[i] = &stackRows[i];
            stacks[i] = &stackCells[i];
        }
        for (std::size_t i = 0; i < values.size(); ++i) valueRows[i] = &values[i];
        for (auto* v : {&d, &thetaSat, &thetaRes, &theta, &H, &z, &K, &T, &SE}) v->assign(m + n + 2, 0.0);
        grids.solid = stacks[0];
        grids.liquid = stacks[1];
        grids.theta = stacks[2];
        grids.hydraulicHeads = stacks[3];
        grids.geodeticHeights = stacks[4];
        grids.flux = stacks[5];
        grids.thickness = stacks[6];
        grids.density = stacks[7];
        grids.temperature = heat ? stacks[8] : nullptr;
        grids.upperIndex = &valueRows[0];
        grids.rainFraction = &valueRows[1];
        grids.storageSolid = &valueRows[2];
        grids.storageLiquid = &valueRows[3];
        grids.storageTotal = &valueRows[4];
        grids.meltFromSnowcover = &valueRows[5];
        grids.waterInput = &valueRows[6];
        settings.on = true;
        settings.layerCount = m;
        settings.heat = heat;
        settings.restructuring.snowType = &type;
        settings.restructuring.layerCount = m;
        settings.dryDensity = {250.0, 250.0, 250.0, 250.0};
        const auto at = [](std::vector<double>& v) { return v.data() + m; };
        arrays.column = {at(d), at(thetaSat), at(thetaRes), at(theta), at(H), at(z), at(K), heat ? at(T) : nullptr};
        arrays.liquidShare = at(SE);
        arrays.soilLayers = n;
        // Soil layers 1 and 2: 0.1 m at theta 0.3 of 0.4.
        for (int k = 1; k <= n; ++k) {
            col(d, k) = 0.1;
            col(thetaSat, k) = 0.4;
            col(theta, k) = 0.3;
        }
    }
    double& level(int stack, int j) { return stackLevels[static_cast<std::size_t>(stack)][static_cast<std::size_t>(j)]; }
    static double& col(std::vector<double>& v, int index) { return v[static_cast<std::size_t>(index + m)]; }
    // Snow level j with solid and liquid water equivalents (mm) and density.
    void snow(int j, double solid, double liquid, double density) {
        level(0, j) = solid;
        level(1, j) = liquid;
        level(7, j) = density;
        level(6, j) = none;
        level(8, j) = none;
    }
    double snowWater() { return level(0, 0) + level(1, 0) + level(0, 1) + level(1, 1) + level(0, 2) + level(1, 2) +
                                level(0, 3) + level(1, 3); }
    double soilWater() { return (col(theta, 1) * col(d, 1) + col(theta, 2) * col(d, 2)) * 1000.0; }
    double columnSnowWater() {
        double sum = 0.0;
        for (int i = -m + 1; i <= 0; ++i)
            if (col(d, i) > 0.0) sum += col(theta, i) * col(d, i) * 1000.0;
        return sum;
    }
};

TEST(ColumnStepSnow, LoadsTheLayersAndCollapsesTheStoragesAfterTheStep) {
    SnowCell cell(false);
    cell.snow(0, 5.0, 1.5, none);  // what the snow model left in level 0
    cell.snow(1, 0.0, 0.0, none);
    cell.snow(2, 10.0, 0.0, 0.2);
    cell.snow(3, 20.0, 2.0, none);
    cell.values[1] = 3.0;   // rain
    cell.values[4] = 40.0;  // the previous total
    EXPECT_EQ(startColumnSnow(cell.settings, cell.grids, cell.arrays, 0, 0), 0);
    EXPECT_EQ(cell.values[0], 2.0);
    EXPECT_DOUBLE_EQ(cell.values[6], 4.5);
    // Level 3 at index 0: 22 mm at 250 kg/m3 are 0.088 m; level 2: 10 mm at 0.2.
    EXPECT_DOUBLE_EQ(SnowCell::col(cell.d, 0), 0.088);
    EXPECT_NEAR(SnowCell::col(cell.theta, 0), 0.25, 1e-15);
    EXPECT_DOUBLE_EQ(SnowCell::col(cell.d, -1), 0.05);
    EXPECT_EQ(SnowCell::col(cell.d, -2), none);
    EXPECT_EQ(SnowCell::col(cell.thetaSat, -1), 0.9);

    // Without heat transfer the update only empties level 0 and finds the top.
    double released = -1.0;
    EXPECT_EQ(updateColumnSnow(cell.settings, cell.grids, cell.arrays, true, 0, 0, released), -2);
    EXPECT_EQ(released, 0.0);
    EXPECT_EQ(cell.values[0], 2.0);
    EXPECT_EQ(cell.level(0, 0), 0.0);
    EXPECT_EQ(cell.level(1, 0), 0.0);

    SnowCell::col(cell.theta, 0) = 0.24;  // the iteration moved water
    finishColumnSnow(cell.settings, cell.grids, cell.arrays, 0.4, 0.6, 0, 0);
    EXPECT_EQ(cell.level(2, 3), 0.24);
    EXPECT_DOUBLE_EQ(cell.level(6, 3), 0.088);
    EXPECT_EQ(cell.level(0, 0), 30.0);
    EXPECT_EQ(cell.level(1, 0), 2.0);
    EXPECT_EQ(cell.values[2], 30.0);
    EXPECT_EQ(cell.values[3], 2.0);
    EXPECT_EQ(cell.values[4], 32.0);
    EXPECT_EQ(cell.values[5], 8.0);
    EXPECT_DOUBLE_EQ(cell.values[6], 0.4 + 3.0 + 0.6);
    EXPECT_EQ(cell.values[0], 2.0);
}

TEST(ColumnStepSnow, RestructuringKeepsTheWaterOfSnowAndSoil) {
    // Heat transfer on: a melting pack (liquid beyond the holding capacity,
    // a top layer of 0.05 mm) around the iteration; snow + soil + released
    // water stays what the column held, and the soil fills up first.
    for (const double soilTheta : {0.3, 0.3999}) {
        SCOPED_TRACE(soilTheta);
        SnowCell cell(true);
        cell.snow(0, 0.0, 0.0, none);
        cell.snow(1, 0.04, 0.01, 0.3);
        cell.snow(2, 10.0, 4.0, 0.35);
        cell.snow(3, 30.0, 6.0, 0.4);
        for (int k = 1; k <= n; ++k) SnowCell::col(cell.theta, k) = soilTheta;
        EXPECT_EQ(startColumnSnow(cell.settings, cell.grids, cell.arrays, 0, 0), -3);
        for (int i = -2; i <= 0; ++i) {
            SnowCell::col(cell.T, i) = 0.0;
            SnowCell::col(cell.SE, i) = 0.3;
        }
        const double before = cell.columnSnowWater() + cell.soilWater();
        EXPECT_DOUBLE_EQ(before - cell.soilWater(), 50.05);
        double released = 0.0;
        const int top = updateColumnSnow(cell.settings, cell.grids, cell.arrays, true, 0, 0, released);
        const double after = cell.snowWater() + cell.soilWater() + released;
        EXPECT_NEAR(after, before, 1e-9 * before);
        EXPECT_EQ(top, -2);  // the top layer melted away
        EXPECT_EQ(cell.values[0], 2.0);
        EXPECT_GT(released + cell.soilWater(), 2.0 * 0.1 * 1000.0 * soilTheta);
        if (soilTheta < 0.35) EXPECT_EQ(released, 0.0);  // the soil took it all
        else EXPECT_GT(released, 0.0);

        // After the iteration all released water counts.
        const double snowBefore = cell.columnSnowWater();
        const int again = updateColumnSnow(cell.settings, cell.grids, cell.arrays, false, 0, 0, released);
        EXPECT_EQ(again, -2);
        EXPECT_NEAR(cell.snowWater() + released, snowBefore, 1e-9 * snowBefore);
    }
}

}  // namespace
