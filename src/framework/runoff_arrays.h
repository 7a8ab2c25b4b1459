#pragma once
// Arrays the soil, snow, surface, groundwater, irrigation and channel-routing
// models share by pointer: the application hands them from the module that
// makes them to the modules that read or add to them.

#include <vector>

// Runoff per tracer (0 = water) and subbasin 1..count (element 0 holds no
// subbasin), in mm per step: the total runoff Qg and its parts.
using RunoffArray = std::vector<std::vector<double>>;
// One value per subbasin 1..count (element 0 holds no subbasin).
using SubbasinValues = std::vector<double>;
using SubbasinCodes = std::vector<int>;

// The exchange of one subbasin with its river (riverflow_table), in the
// order of its fields: the routed flow of the channel that drains the
// subbasin, the water it exchanges with the soil columns of its river-link
// cells, and which channel of which routing description that is.
struct RiverLinkRecord {
    std::vector<double> flow;    // [0] water in mm per step, [1..9] tracer concentrations
    double discharge = 0.0;      // the same flow in m3/s
    double velocity = 0.0;       // m/s at that flow
    double catchmentArea = 0.0;  // km2 of the channel
    double exchange = 0.0;       // m3/s exchanged with the soil in this step
    double exchangeSum = 0.0;    // m3/s, the step's exchange averaged over the sub-steps
    int routingDescription = 0;  // routing description of the draining channel, 0 = none
    int channel = 0;             // that channel's index in its routing description
};
// Subbasins 1..count (element 0 holds no subbasin).
using RiverLinkTable = std::vector<RiverLinkRecord>;

// The reservoirs of the channel routing; the entries belong to the routing.
class SP_class;
using ReservoirList = std::vector<SP_class*>;
