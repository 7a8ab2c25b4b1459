#pragma once
// RegionalSuperposition: combination of meteorological grids by regions
// ("[RegionalSuperposition]").  In this build the module is always off: it
// refuses a section that switches it on (17) and answers every operation at
// once.

#include "config/region_weights.h"
#include "framework/teilmodellklasse.h"

class RegionalSuperposition : public teilmodellklasse {
public:
    // Module name "RegionalSuperposition"; a missing section leaves it off.
    // Failures are thrown as int codes.
    RegionalSuperposition(const SubModelSettings& settings, const RegionTable* regions);

    virtual void writeOutput();
    virtual void flushStatistics();
    virtual void computeStep(int minute, int hour, int day, int month, int year);
    virtual void releaseTracers();
    void releaseModule() override;
};
