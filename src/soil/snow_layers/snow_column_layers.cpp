/*
 * Moves the snow layers of a cell between the stacks, indexed by level 0..m, and the soil column,
 * where level j sits at j - m. loadSnowColumn fills thickness and water content for all levels,
 * and loadSnowLayers replaces both for levels 1..m, so its values last only when it runs second.
 * storeSnowColumn returns the column results to the stacks, and collapseSnowStorages sums the
 * water equivalents into level 0.
 */
#include "soil/snow_layers/snow_column_layers.h"

#include <algorithm>
#include <cstddef>

int loadSnowLayers(const SnowStackRows& rows, const SnowColumnArrays& column, int m, const double* dryDensity) {
    int upperIndex = m + 1;
    // Runs from the soil upwards, so that a layer lacking a temperature finds the one below
    // already set; level m reads column index 1, the first soil layer, which must be filled
    // beforehand.
    for (int j = m; j >= 1; --j) {
        const int i = j - m;
        if (rows.solid[j] <= 0.0) {
            rows.density[j] = snowLayerNoValue;
            rows.thickness[j] = snowLayerNoValue;
            if (rows.temperature && column.temperature) {
                rows.temperature[j] = snowLayerNoValue;
                column.temperature[i] = snowLayerNoValue;
            }
            column.thickness[i] = snowLayerNoValue;
            column.theta[i] = snowLayerNoValue;
            continue;
        }
        upperIndex = j;
        const double water = rows.liquid[j] + rows.solid[j];
        // Density must be completed first because thickness divides by it: 20 mm of water at 200
        // kg/m3 gives density 0.2, thickness 0.1 m and water content 0.2.
        if (rows.density[j] <= snowLayerNoValue) rows.density[j] = dryDensity[j] / 1000.0;
        if (rows.thickness[j] <= snowLayerNoValue) rows.thickness[j] = water / rows.density[j] / 1000.0;
        column.thickness[i] = rows.thickness[j];
        column.theta[i] = water / (rows.thickness[j] * 1000.0);
        if (rows.temperature && column.temperature && rows.temperature[j] <= snowLayerNoValue) {
            const double below = std::min(column.temperature[i + 1], 0.0);
            rows.temperature[j] = below;
            column.temperature[i] = below;
        }
    }
    return upperIndex;
}

int snowTopIndex(const double* solid, int m) {
    int top = 0;
    // Stops at the first layer without solid water, so snow above a gap is not counted; with m = 3
    // and snow in levels 3 and 2 only, the result is -2.
    for (int j = m; j >= 1 && solid[j] > 0.0; --j) --top;
    return top;
}

double fillTopSoilWithMeltwater(double meltwater, double* theta, const double* thetaSat, const double* thickness,
                                int layerCount) {
    double rest = meltwater;
    for (int k = 1; k <= std::min(2, layerCount) && rest > 0.0; ++k) {
        // An oversaturated layer offers no space instead of a negative one. With saturation 0.4,
        // content 0.3 and 0.1 m thickness, 10 mm fit, and 15 mm of meltwater pass 5 mm on.
        const double space = std::max(0.0, (thetaSat[k] - theta[k]) * thickness[k] * 1000.0);
        const double taken = std::min(rest, space);
        theta[k] += taken / (thickness[k] * 1000.0);
        rest -= taken;
    }
    return rest;
}

SnowStorages collapseSnowStorages(double* solid, double* liquid, int m, int upperIndex, double previousTotal) {
    SnowStorages s;
    s.upperIndex = upperIndex;
    for (int j = m; j >= 1; --j) {
        // Adds to what level 0 already holds, so a second call without a reset would count the
        // layers twice.
        solid[0] += solid[j];
        liquid[0] += liquid[j];
        if (solid[j] > 0.0) s.upperIndex = j;
    }
    s.solid = solid[0];
    s.liquid = liquid[0];
    s.total = s.solid + s.liquid;
    s.meltFromSnowcover = std::max(0.0, previousTotal - s.solid - s.liquid);
    return s;
}

void loadSnowColumn(const SoilTypeEntry& snowType, int m, const SnowStackLevels& stacks,
                    const SnowColumnState& column) {
    for (int j = 0; j <= m; ++j) {
        const int i = j - m;
        const auto layer = static_cast<std::size_t>(j);
        column.thickness[i] = snowType.thickness[layer];
        column.thetaSat[i] = snowType.theta_sat[layer];
        column.thetaRes[i] = snowType.theta_res[layer];
        column.theta[i] = stacks.theta[j];
        column.hydraulicHeads[i] = stacks.hydraulicHeads[j];
        column.heights[i] = stacks.geodeticHeights[j];
        column.flux[i] = stacks.flux[j];
        if (stacks.temperature && column.temperature) column.temperature[i] = stacks.temperature[j];
    }
}

void storeSnowColumn(int m, const SnowColumnState& column, const SnowStackLevels& stacks) {
    for (int j = 1; j <= m; ++j) {
        const int i = j - m;
        stacks.theta[j] = column.theta[i];
        stacks.hydraulicHeads[j] = column.hydraulicHeads[i];
        stacks.geodeticHeights[j] = column.heights[i];
        stacks.flux[j] = column.flux[i];
        stacks.thickness[j] = column.thickness[i];
        if (stacks.temperature && column.temperature) stacks.temperature[j] = column.temperature[i];
    }
}
