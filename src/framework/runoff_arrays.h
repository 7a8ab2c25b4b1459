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

// The exchange of one subbasin with its river (riverflow_table).
struct RiverLinkRecord {
    std::vector<double> flow;  // per tracer, mm
    double discharge = 0.0;    // m3/s
    double velocity = 0.0;     // m/s
    double catchmentArea = 0.0;
    double exchange = 0.0;
    double exchangeSum = 0.0;     // m3/s
    int routingDescription = 0;  // the routing description whose channel drains the subbasin
    int channel = 0;             // that channel
};
// Subbasins 1..count (element 0 holds no subbasin).
using RiverLinkTable = std::vector<RiverLinkRecord>;

// The reservoirs of the channel routing; the entries belong to the routing.
class SP_class;
using ReservoirList = std::vector<SP_class*>;
