#pragma once
// irrigationclass: irrigation from groundwater or rivers by the irrigation
// table ("[irrigation]").  In this build the module is always off: it
// refuses a section that switches it on (17) and answers every operation at
// once.

#include "config/irrigation_table.h"
#include "framework/runoff_arrays.h"
#include "framework/teilmodellklasse.h"

class irrigationclass : public teilmodellklasse {
public:
    // Module name "irrigation"; a missing section leaves it off.
    irrigationclass(const SubModelSettings& settings, const IrrigationTable* irrigationTable);

    // Wiring during initialisation.
    virtual void setRiverLinkRecords(RiverLinkTable* records);
    virtual void setTotalRunoff(RunoffArray* totalRunoff);
    virtual void linkTracerStorages();
    virtual void setMaxIrrigationArrays(SubbasinValues* maxIrrigation, SubbasinValues* maxFromReservoirs);
    virtual void setRoutingTargets(SubbasinCodes* targets);
    virtual void setReleaseArray(SubbasinValues* release);
    // Demand on surface water per subbasin; none while off.
    virtual SubbasinValues* getSurfaceWaterDemand();
    virtual void computeStep(int minute, int hour, int day, int month, int year);
    virtual void flushStatistics();
    virtual void releaseTracers();
    void releaseModule() override;
};
