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

}  // namespace interception
