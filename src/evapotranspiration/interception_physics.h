#pragma once
// The interception storage of a cell as small functions: plain values in,
// plain values out.  All amounts are mm of water; fluxes mm per step.

#include <vector>

namespace interception {

// Storage capacity of a layer: its leaf area index times the capacity per
// unit of leaf area of its land use, or times maxWaterLayerThickness when
// the land use gives none (a negative capacity); never below 0.
double capacity(double leafAreaIndex, double capacityPerLeafArea, double maxWaterLayerThickness);

// Water reaching a layer: the share cover of input enters the storage, the
// rest falls through, and what the storage cannot hold above capacity
// spills over.  Returns the throughfall.
double fill(double input, double cover, double capacity, double& storage);

// Evaporation from the storage within the limit of the method's units
// digit: 1 the potential transpiration, 2 the potential interception
// evaporation.  The potential transpiration is reduced by what evaporated
// (never below 0 with digit 2).  Returns the evaporation; reduction receives
// the amount taken off the potential transpiration.
double evaporate(int limitDigit, double& storage, double& potentialTranspiration, double potentialInterception,
                 double& reduction);

// One vegetation layer of a cell during the step.
struct Layer {
    bool vegetated = true;  // the layer has a land use in this cell
    double capacity = 0.0;
    double cover = 0.0;
    double potentialInterception = 0.0;
    double storage = 0.0;                 // carried from step to step
    double potentialTranspiration = 0.0;  // reduced in place
    double evaporation = 0.0;
    double throughfall = 0.0;
};

// The cell totals of the layers.
struct Totals {
    double evaporation = 0.0;
    double storage = 0.0;
    double throughfall = 0.0;
    double transpirationReduction = 0.0;
};

// Moves input through layers[0..] from the top down: each layer takes the
// throughfall of the one above.  Layers below the lowest vegetated one keep
// nothing and pass nothing; a layer without land use above a vegetated one
// passes its input (and whatever it still held) on, so a gap loses no water.
// Without any vegetated layer the input reaches the ground unchanged.
Totals passLayers(int limitDigit, double input, std::vector<Layer>& layers);

// The part of input that reaches the ground without touching any storage:
// input times (1 - cover) of every vegetated layer down to the lowest one.
double directThroughfall(double input, const std::vector<Layer>& layers);

// The water of one cell and step around the dissolved tracers of its canopy
// (mm): the input, its direct part (directThroughfall), the throughfall that
// reached the ground and the storage of all layers before the step.
struct CanopyWater {
    double input = 0.0;
    double direct = 0.0;
    double throughfall = 0.0;
    double storageBefore = 0.0;
};

// The tracer of a cell's canopy, all layers taken as one mixed store.
struct CanopyTracer {
    double stored = 0.0;               // after the step
    double outflowConcentration = 0.0;  // of the throughfall; 0 without throughfall
};

// One tracer through the canopy in one step (after its decay).  The direct
// throughfall keeps the input concentration; the input that enters the
// storages mixes with what they held, and the rest of the throughfall
// leaves with that mixture.  A tracer that does not evaporate is held as
// mass (concentration times mm) and stays behind when water evaporates;
// its load leaving the store is at most maxConcentration times the water.
// An evaporating tracer is held as the concentration of the stored water
// and leaves with the evaporation at that concentration.  The load of the
// input equals the load of the throughfall plus the change of the stored
// load (plus, when evaporating, the load of the evaporation).
CanopyTracer passTracer(bool evaporating, double maxConcentration, double stored, double inputConcentration,
                        const CanopyWater& water);

// The water of one cell and step around the snow held in its crowns (mm):
// the load held before, the rain and snowfall that reached the crowns, the
// liquid and solid water leaving them (rainOut, snowfallOut: what passed
// through, what was released and what melted) and the melt among them.
struct CanopySnowWater {
    double held = 0.0;
    double rainIn = 0.0;
    double snowfallIn = 0.0;
    double rainOut = 0.0;
    double snowfallOut = 0.0;
    double meltLiquid = 0.0;
    double meltUnloaded = 0.0;
    double heldAfter = 0.0;  // the load held at the end of the step
};

// The tracer of the snow held in a cell's crowns.
struct CanopySnowTracer {
    double stored = 0.0;               // after the step
    double liquidConcentration = 0.0;  // of rainOut; 0 without it
    double solidConcentration = 0.0;   // of snowfallOut; 0 without it
};

// One tracer through the snow held in the crowns in one step.  The rain and
// the snowfall passing the crowns keep the input concentration; the snow
// caught joins the held load (the load is released at its concentration
// when the crowns hold less than before the catch); the melt leaves with
// the held snow's concentration.  A tracer that does not evaporate is held
// as mass and stays when snow sublimates; its melt load is at most
// maxConcentration times the melt.  An evaporating tracer is held as the
// concentration of the held snow (0 when nothing is held).  The input's load plus the load held
// before equals the loads leaving with rainOut and snowfallOut plus the
// load held after (plus, when evaporating, the load of the sublimation).
CanopySnowTracer passCanopySnowTracer(bool evaporating, double maxConcentration, double stored,
                                      double inputConcentration, const CanopySnowWater& water);

}  // namespace interception
