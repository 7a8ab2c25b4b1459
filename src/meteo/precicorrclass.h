#pragma once
// precicorrclass: correction of measured precipitation for gauge undercatch
// ("[precipitation_correction]").  In this build the correction is always
// off: a section that switches it on is refused (17); both corrections
// return at once.

#include <memory>
#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "framework/teilmodellklasse.h"

class meteointerpol;

class precicorrclass : public modelobject {
public:
    // Reads the on/off value ("do_it fuer ") of its section, which is required.
    // interpolators and variableNames are 1-based (element 0 holds none).
    precicorrclass(const SubModelSettings& settings, std::vector<std::unique_ptr<meteointerpol>>* interpolators,
                   const std::vector<std::string>& variableNames, int regionCount);

    void releaseModule() override;
    virtual void correctStationValues();
    virtual void correctPrecipitationGrid();
    virtual void setElevationLimit(double elevation);
    // True when the correction works on the registry grid "precipitation".
    bool isGridMode() const { return gridMode; }
    bool isActive() const { return doIt != 0; }

protected:
    int doIt = 1;
    bool gridMode = false;
    double elevationLimit = 0.0;
};
