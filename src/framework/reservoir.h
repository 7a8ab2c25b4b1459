#pragma once
// SP_class: one reservoir or lake of the channel routing.  The routing owns
// its reservoirs and lists them in the application's ReservoirList; the data
// assimilation reaches them only through this interface.

#include <vector>

class SP_class {
public:
    virtual ~SP_class() = default;

    // The stored volume for a water level, m3: 0 when the lake model is off;
    // otherwise linear between two neighbouring entries of the level-volume
    // table.  The table is searched from its first entry on while the level
    // lies below the next entry's level, so a table in descending level
    // order is searched downward and a level beyond either end is
    // extrapolated from the outermost pair.
    virtual double levelToVolume(double level) const;
    // Takes the volume: derives the water level from it and floods the
    // reservoir's lake cells; returns the number of flooded cells.  Nothing
    // happens (0) when the lake model is off.
    virtual int setVolume(double volume) = 0;

    int lakeModel = 0;            // 1: the lake model computes this reservoir
    int code = 0;                 // the reservoir's code (its lake cells' value in "lake_codes")
    std::vector<double> volume{0.0};  // [0] the current volume, m3
    double waterLevel = 0.0;      // m
    // The level-volume table: levels (m) and volumes (m3), entries 0..length - 1.
    std::vector<double> tableLevel;
    std::vector<double> tableVolume;
};
