#pragma once
// gwflowclass: two-dimensional groundwater flow ("[groundwater_flow]").  The
// section is required.  A section that switches the module on is read whole
// (its errors reported as such); the coupling of the aquifer to the soil
// columns is not yet wired into the run, so a complete section is then refused
// (17) and the module answers every operation at once.

#include "config/irrigation_table.h"
#include "framework/runoff_arrays.h"
#include "framework/teilmodellklasse.h"
#include "soil/gwflowclass_config.h"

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

protected:
    GroundwaterConfiguration configuration;
    GroundwaterLakeSettings lakes;

private:
    // Reads "[groundwater_flow]" on from the open control file, then "[groundwater_tuning]".
    void readConfiguration();
    // The lake settings of `section` when the model has a lake grid.
    void initLakes(const std::string& section);
};
