#pragma once
// surfaceroutingclass: two-dimensional routing of surface water between
// cells within the sub-steps ("[SurfaceRoutingModel]").  In this build the
// module is always off: it refuses a section that switches it on (17) and
// answers every operation at once.

#include <string>

#include "framework/runoff_arrays.h"
#include "framework/teilmodellklasse.h"

class surfaceroutingclass : public teilmodellklasse {
public:
    // Module name "SurfaceRoutingModel"; a missing section leaves it off.
    surfaceroutingclass(const SubModelSettings& settings, int subStepCount);

    virtual void setDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump, int maxDumpFiles);
    virtual void setBaseflow(RunoffArray* baseflow);
    virtual void setDirectRunoffRecession(const SubbasinValues* recession);
    virtual void setInterflowRecession(const SubbasinValues* recession);
    virtual void readStorageContent(const std::string& fileName, int readCode);
    // Its own total runoff; none while the module is off.
    virtual RunoffArray* getTotalRunoff();
    virtual void beginStep(int minute, int hour, int day, int month, int year);
    virtual void computeSubStep(int minute, int hour, int day, int month, int year);
    virtual void finishStep(int minute, int hour, int day, int month, int year);
    virtual void flushStatistics();
    // End of the run: its section of the storage content file ("a" with
    // append, "w" without), then the release of everything it holds.
    virtual void finishRun(bool append);
};
