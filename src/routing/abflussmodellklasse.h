#pragma once
// abflussmodellklasse: channel routing of the subbasin runoff through
// channels, lakes and reservoirs ("[routing_model]").  In this build the
// module is always off: it refuses a section that switches it on (17) and
// answers every operation at once.

#include <string>
#include <vector>

#include "framework/runoff_arrays.h"
#include "framework/teilmodellklasse.h"

struct TracerDescription;

class abflussmodellklasse : public teilmodellklasse {
public:
    // Module name "routing_model"; the section is required.  The tracer
    // table is 1-based; readGrids is the initial lake "readgrids" switch.
    abflussmodellklasse(const SubModelSettings& settings, int startMinute, int startHour, int startDay,
                        int startMonth, int startYear, int tracerCount, const TracerDescription* tracers,
                        int readGrids);

    // Wiring during initialisation.
    virtual void setTotalRunoff(RunoffArray* totalRunoff);
    virtual void linkLakeGrids(bool interceptionFirst);
    virtual void initializeRouting();
    virtual void setSurfaceWaterDemand(SubbasinValues* demand);
    virtual void setRiverLinkRecords(RiverLinkTable* records);
    virtual void readStorageContent(const std::string& fileName, int readCode);
    // Arrays for the irrigation model; none while off.
    virtual SubbasinValues* getMaxIrrig();
    virtual SubbasinValues* getMaxIrrigFromReservoirs();
    virtual SubbasinCodes* getRoutingTargets();
    virtual SubbasinValues* getAbfrel();
    // Appends every reservoir of the routing descriptions.
    virtual void collectReservoirs(ReservoirList& reservoirs);
    virtual void routeTimeStep(int minute, int hour, int day, int month, int year);
    // Routing-only mode: the stored total-runoff table of an earlier run.
    virtual void getStoredRunoffDate(int& minute, int& hour, int& day, int& month, int& year) const;
    virtual bool isStoredRunoffAtEnd() const;
    virtual void readNextStoredRunoff();
    virtual void flushStatistics();
    // Writes its section of the storage content file (the file's first), then
    // releases everything it holds.
    void releaseModule() override;

    // The lake model switch and the lake cells per process (taken by the
    // application only when the switch is on).
    int lakeModelSwitch = 0;
    std::vector<int> lakeCellsPerMPIRank;
};
