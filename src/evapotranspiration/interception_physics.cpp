/*
 * Moves the water of one cell, and the tracers dissolved in it, through the crowns in one step;
 * all state lives in the arguments. passLayers drives the water: going down, it calls fill and
 * then evaporate on each vegetated layer and hands the throughfall on. The tracer functions work
 * on finished water amounts, so they come after the water: passTracer needs the result of
 * directThroughfall, passCanopySnowTracer the balance of the crown snow. A stored tracer is a mass
 * or a concentration depending on the evaporating flag, and each branch keeps to its own unit.
 */
#include "evapotranspiration/interception_physics.h"

#include <algorithm>

#include "framework/tracer_storage.h"

namespace interception {

double capacity(double leafAreaIndex, double capacityPerLeafArea, double maxWaterLayerThickness) {
    // A leaf area index without a value (nodata) holds nothing rather than a
    // negative amount.
    return std::max(0.0, leafAreaIndex * (capacityPerLeafArea >= 0.0 ? capacityPerLeafArea : maxWaterLayerThickness));
}

// With 10 mm input, cover 0.6, capacity 2 and 0.5 mm held, 4 mm fall through and the storage rises
// to 6.5; the 4.5 mm above capacity spill, which gives 8.5 mm throughfall and a full storage.
double fill(double input, double cover, double capacity, double& storage) {
    double throughfall = (1.0 - cover) * input;
    storage += cover * input;
    if (storage > capacity) {
        throughfall += storage - capacity;
        storage = capacity;
    }
    return throughfall;
}

double evaporate(int limitDigit, double& storage, double& potentialTranspiration, double potentialInterception,
                 double& reduction) {
    double e = 0.0;
    if (limitDigit == 1) {
        e = std::min(storage, potentialTranspiration);
        reduction = e;
    } else {
        // Storage 2, potential interception 1.2 and potential transpiration 0.5 let 1.2 mm
        // evaporate but take only 0.5 mm off the transpiration, which ends at 0.
        e = std::min(storage, potentialInterception);
        reduction = std::min(potentialTranspiration, e);
    }
    potentialTranspiration -= reduction;
    storage = e == storage ? 0.0 : storage - e;
    return e;
}

Totals passLayers(int limitDigit, double input, std::vector<Layer>& layers) {
    Totals totals;
    // Needed before the pass, because a layer without land use is a gap that hands water on above
    // this index and is cleared below it.
    int lowestVegetated = -1;
    for (int l = 0; l < static_cast<int>(layers.size()); ++l)
        if (layers[static_cast<std::size_t>(l)].vegetated) lowestVegetated = l;
    // Stands only when no layer is vegetated; otherwise the pass overwrites it layer by layer, the
    // lowest vegetated one last.
    if (lowestVegetated < 0) totals.throughfall = input;
    double reaching = input;
    for (int l = 0; l < static_cast<int>(layers.size()); ++l) {
        Layer& layer = layers[static_cast<std::size_t>(l)];
        layer.evaporation = 0.0;
        if (l > lowestVegetated) {
            layer.storage = 0.0;
            layer.throughfall = 0.0;
            continue;
        }
        if (!layer.vegetated) {
            layer.throughfall = reaching + layer.storage;
            layer.storage = 0.0;
        } else {
            layer.throughfall = fill(reaching, layer.cover, layer.capacity, layer.storage);
            double reduction = 0.0;
            layer.evaporation = evaporate(limitDigit, layer.storage, layer.potentialTranspiration,
                                          layer.potentialInterception, reduction);
            totals.transpirationReduction += reduction;
        }
        totals.evaporation += layer.evaporation;
        totals.storage += layer.storage;
        totals.throughfall = layer.throughfall;
        reaching = layer.throughfall;
    }
    return totals;
}

double directThroughfall(double input, const std::vector<Layer>& layers) {
    int lowestVegetated = -1;
    for (int l = 0; l < static_cast<int>(layers.size()); ++l)
        if (layers[static_cast<std::size_t>(l)].vegetated) lowestVegetated = l;
    double direct = input;
    // Covers 0.5 and 0.4 under 10 mm leave 10 * 0.5 * 0.6 = 3 mm. At -1 the loop does not run and
    // the input is returned whole.
    for (int l = 0; l <= lowestVegetated; ++l) {
        const Layer& layer = layers[static_cast<std::size_t>(l)];
        if (layer.vegetated) direct *= 1.0 - layer.cover;
    }
    return direct;
}

CanopyTracer passTracer(bool evaporating, double maxConcentration, double stored, double inputConcentration,
                        const CanopyWater& water) {
    CanopyTracer result;
    // The inner maximum keeps the upper bound at 0 or more, as clamp requires ordered bounds.
    const double direct = std::clamp(water.direct, 0.0, std::max(water.throughfall, 0.0));
    const double entering = std::max(water.input - direct, 0.0);
    const double contact = water.storageBefore + entering;
    // The throughfall that passed the storages.
    const double spilled = std::max(water.throughfall - direct, 0.0);
    double load = inputConcentration * direct;
    if (!evaporating) {
        result.stored = stored + inputConcentration * entering;
        // The share refers to the water before evaporation, so the mass in evaporated water stays.
        // With 2 mm held, 10 mm input, 4 mm direct and 8 mm throughfall, contact is 8 and spilled
        // 4: half the mass leaves.
        if (spilled > 0.0 && contact > 0.0) {
            const double share = std::min(spilled / contact, 1.0) * result.stored;
            const double taken = std::min(share, spilled * maxConcentration);
            result.stored -= taken;
            load += taken;
        }
    } else {
        result.stored = contact > 0.0 ? (stored * water.storageBefore + inputConcentration * entering) / contact : 0.0;
        load += result.stored * spilled;
    }
    result.outflowConcentration = water.throughfall > 0.0 ? load / water.throughfall : 0.0;
    return result;
}

CanopySnowTracer passCanopySnowTracer(bool evaporating, double maxConcentration, double stored,
                                      double inputConcentration, const CanopySnowWater& w) {
    const double melt = w.meltLiquid + w.meltUnloaded;
    // Caught snow: the snowfall that did not leave as solid beside the melt;
    // negative when the crowns released held snow.
    const double caught = w.snowfallIn - (w.snowfallOut - w.meltUnloaded);
    // Snowfall 5, solid outflow 3 and unloaded melt 1 mean 3 mm caught and 2 mm passing. If more
    // is released than caught, all the snowfall counts as passing.
    const double passing = w.snowfallIn - std::max(caught, 0.0);
    double released = 0.0;  // load of held snow released without melting
    double meltConcentration = 0.0;
    CanopySnowTracer out;
    if (evaporating) {
        const double c = caught > 0.0 ? mixConcentrations(stored, inputConcentration, w.held, caught) : stored;
        if (caught < 0.0) released = -caught * c;
        meltConcentration = c;
        out.stored = w.heldAfter > 0.0 ? c : 0.0;
    } else {
        double load = stored;
        if (caught >= 0.0) {
            load += caught * inputConcentration;
        } else if (w.held > 0.0) {
            // With 10 mm held, a load of 5 and a catch of -2, the load released is 2 * 5 / 10 = 1.
            released = std::min(load, -caught * load / w.held);
            load -= released;
        }
        // The melt leaves from the snow held after the sublimation, which
        // left the mass behind.
        if (melt > 0.0) {
            const double meltLoad = std::min(load * melt / (w.heldAfter + melt), melt * maxConcentration);
            load -= meltLoad;
            meltConcentration = meltLoad / melt;
        }
        out.stored = load;
    }
    const double liquidLoad = w.rainIn * inputConcentration + w.meltLiquid * meltConcentration;
    const double solidLoad = passing * inputConcentration + released + w.meltUnloaded * meltConcentration;
    out.liquidConcentration = w.rainOut > 0.0 ? liquidLoad / w.rainOut : 0.0;
    out.solidConcentration = w.snowfallOut > 0.0 ? solidLoad / w.snowfallOut : 0.0;
    return out;
}

}  // namespace interception
