#include "soil/snow_layers/snow_layer_restructuring.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

// A layer whose solid water equivalent falls to this (mm) has melted away.
constexpr double meltedAwaySolid = 0.05;
// A layer is compacted below this share of its compaction density.
constexpr double compactionThreshold = 0.8;
// A compacted layer thinner than this share of its standard thickness takes
// in the layer above.
constexpr double mergeThreshold = 0.25;

// The snow layers of one cell, addressed by layer number k = 1..S.
class SnowLayers {
public:
    SnowLayers(const SnowLayerParameters& p, const SnowLayerColumn& c) : parameters(p), column(c) {}

    int count() const { return parameters.layerCount; }
    double& solid(int k) const { return column.solid[k]; }
    double& liquid(int k) const { return column.liquid[k]; }
    double& density(int k) const { return column.density[k]; }
    double& theta(int k) const { return column.theta[k - count()]; }
    double& thetaSat(int k) const { return column.thetaSat[k - count()]; }
    double& thickness(int k) const { return column.thickness[k - count()]; }
    double& liquidShare(int k) const { return column.liquidShare[k - count()]; }
    double& temperature(int k) const { return column.temperature[k - count()]; }
    double typeValue(const std::vector<double>& values, int k) const { return values[static_cast<std::size_t>(k)]; }
    double standardThickness(int k) const { return typeValue(parameters.snowType->thickness, k); }

    void makeEmpty(int k) const {
        density(k) = snowLayerNoValue;
        thickness(k) = snowLayerNoValue;
        temperature(k) = snowLayerNoValue;
        theta(k) = snowLayerNoValue;
        solid(k) = 0.0;
        liquid(k) = 0.0;
    }

    void copyLayer(int from, int to) const {
        solid(to) = solid(from);
        liquid(to) = liquid(from);
        theta(to) = theta(from);
        thetaSat(to) = thetaSat(from);
        thickness(to) = thickness(from);
        liquidShare(to) = liquidShare(from);
        density(to) = density(from);
        temperature(to) = temperature(from);
    }

    // Layers 1..last move down one position; position 1 keeps its values
    // until the top is rebuilt.
    void moveDown(int last) const {
        for (int k = last; k >= 1; --k) copyLayer(k, k + 1);
    }

    // After layers moved down, position 1 either takes the upper part of
    // layer 2 beyond the standard thickness of layer 1, or becomes empty.
    // Position 1 starts as a copy of layer 2: after a move it is one
    // already; after layer 1 merged into layer 2 it still holds the merged
    // layer, whose thickness must not be split off again.
    void rebuildTop() const {
        if (count() < 2) return;
        copyLayer(2, 1);
        const double ts = standardThickness(1);
        if (ts < thickness(2)) {
            thickness(1) = thickness(1) - ts;
            const double r = thickness(1) / (thickness(1) + thickness(2));
            solid(1) = r * solid(2);
            solid(2) -= solid(1);
            liquid(1) = r * liquid(2);
            liquid(2) -= liquid(1);
            theta(1) = (solid(1) + liquid(1)) / (thickness(1) * 1000.0);
            theta(2) = (solid(2) + liquid(2)) / (thickness(2) * 1000.0);
        } else {
            makeEmpty(1);
        }
    }

    // The temperature of a partly frozen layer with liquid fraction se, from
    // the inverse of the snow type's retention curve.
    double temperatureForLiquidShare(int k, double se) const {
        const SoilTypeEntry& type = *parameters.snowType;
        const double n = typeValue(type.Par_n, k);
        const double m = typeValue(type.Par_m, k);
        const double a = typeValue(type.alpha, k);
        return -std::pow(std::pow(1.0 - se, 1.0 / m), 1.0 / n) /
               (std::pow(se, 1.0 / (n * m)) * a * parameters.retentionFactor);
    }

    const SnowLayerParameters& parameters;
    const SnowLayerColumn& column;
};

// Pass 1 for layer k: the water equivalents from the water content, drainage
// beyond the holding capacity and the pore space; returns the released water.
double retainWater(const SnowLayers& s, int k) {
    if (s.theta(k) < 0.0) {
        // No water in this layer: it holds no snow.
        s.makeEmpty(k);
        return 0.0;
    }
    const double previousSolid = s.solid(k);
    const double water = s.theta(k) * 1000.0 * s.thickness(k);
    s.liquid(k) = water * s.liquidShare(k);
    s.solid(k) = (1.0 - s.liquidShare(k)) * water;

    if (s.solid(k) <= meltedAwaySolid) {
        // The layer melted away: all its water leaves the pack.
        const double released = s.solid(k) + s.liquid(k);
        s.makeEmpty(k);
        if (k > 1) {
            s.moveDown(k - 1);
            s.rebuildTop();
        }
        return released;
    }

    double released = 0.0;
    if (s.solid(k) < previousSolid && s.theta(k) >= s.thetaSat(k))
        s.thickness(k) = s.thickness(k) * s.solid(k) / previousSolid;

    const double capacity = s.solid(k) * s.parameters.waterHoldingCapacity;
    if (s.liquid(k) > capacity) {
        const double oldLiquid = s.liquid(k);
        released += oldLiquid - capacity;
        s.liquid(k) = capacity;
        const double sum = capacity + s.solid(k);
        const double se = sum > 0.0 ? capacity / sum : 1.0;
        s.liquidShare(k) = se;
        if (se > 0.0 && se < 1.0)
            s.temperature(k) = s.temperatureForLiquidShare(k, se);
        else
            s.temperature(k) = s.temperature(k) - 2.0;
        s.thickness(k) *= (s.solid(k) + capacity) / (s.solid(k) + oldLiquid);
    }

    const double pores = std::max(0.0, s.thetaSat(k) * s.thickness(k) * 1000.0 - s.solid(k));
    if (s.liquid(k) > pores) {
        released += s.liquid(k) - pores;
        s.liquid(k) = pores;
    }
    const double total = s.solid(k) + s.liquid(k);
    s.theta(k) = std::min(1.0, total / (s.thickness(k) * 1000.0));
    s.density(k) = std::min(1.0, total / s.thickness(k) / 1000.0);
    return released;
}

// Pass 2 for layer k >= 2: compaction of a loose layer under snow and, when
// it then is too thin, the merge of the layer above into it.
void compactAndMerge(const SnowLayers& s, int k) {
    const double compacted = s.typeValue(s.parameters.snowType->DryDensity, k) / 1000.0;
    if (!(s.density(k) < compactionThreshold * compacted && s.theta(k - 1) > 0.0)) return;
    // Compaction keeps the water: the water content follows the new thickness.
    s.density(k) = compacted;
    s.thickness(k) = (s.solid(k) + s.liquid(k)) / compacted / 1000.0;
    s.theta(k) = (s.solid(k) + s.liquid(k)) / (s.thickness(k) * 1000.0);
    if (!(s.thickness(k) < mergeThreshold * s.standardThickness(k))) return;

    const double cw = s.parameters.waterHeatCapacity;
    const double ci = s.parameters.iceHeatCapacity;
    const int u = k - 1;
    s.temperature(k) = ((s.solid(u) * ci + s.liquid(u) * cw) * s.temperature(u) +
                        (s.liquid(k) * cw + s.solid(k) * ci) * s.temperature(k)) /
                       ((s.liquid(k) + s.liquid(u)) * cw + (s.solid(k) + s.solid(u)) * ci);
    s.thickness(k) += s.thickness(u);
    s.solid(k) += s.solid(u);
    s.liquid(k) += s.liquid(u);
    const double total = s.solid(k) + s.liquid(k);
    s.density(k) = total / s.thickness(k) / 1000.0;
    s.theta(k) = total / (s.thickness(k) * 1000.0);
    s.moveDown(k - 2);
    s.rebuildTop();
}

}  // namespace

double restructureSnowLayers(const SnowLayerParameters& parameters, const SnowLayerColumn& column) {
    const SnowLayers s(parameters, column);
    double released = 0.0;
    for (int k = 1; k <= s.count(); ++k) released += retainWater(s, k);
    for (int k = s.count(); k >= 2; --k) {
        if (s.theta(k) < 0.0) break;
        compactAndMerge(s, k);
    }
    return released;
}

double limitSingleSnowLayerEnergy(double energyBalance, double water, double liquidShare, double temperature,
                                  int timeStepMinutes) {
    const double ice = (1.0 - liquidShare) * water;
    const double liquid = liquidShare * water;
    const double limit =
        (ice * 337500.0 - (ice * 2100.0 + liquid * 4187.0) * temperature) / (timeStepMinutes * 60.0);
    return std::min(energyBalance, limit);
}
