#pragma once
// gwflowclass: two-dimensional groundwater flow ("[groundwater_flow]").  In
// this build the module is always off: it refuses a section that switches it
// on (17) and answers every operation at once.

#include "config/irrigation_table.h"
#include "framework/runoff_arrays.h"
#include "framework/teilmodellklasse.h"

class gwflowclass : public teilmodellklasse {
public:
    // Module name "groundwater_flow"; a missing section leaves it off.
    gwflowclass(const SubModelSettings& settings, const IrrigationTable* irrigationTable, int subStepCount);

    virtual void setRiverLinkRecords(RiverLinkTable* records);
    virtual void setTotalRunoff(RunoffArray* totalRunoff);
    virtual void setStepDate(int minute, int hour, int day, int month, int year);
    virtual void computeSubStep(int minute, int hour, int day, int month, int year);
    virtual void finishStep(int minute, int hour, int day, int month, int year);
    virtual void flushStatistics();
    virtual void releaseTracers();
    void releaseModule() override;
};
