#pragma once
// irrigationclass: irrigation of cells by their entry in the irrigation
// table ("[irrigation]", required).  Once per step it decides every cell's
// amount (mm per step) by the entry's method (1, 2 dated amounts; 3 root-zone
// moisture below its lower threshold; 4 ratio of real to potential
// evapotranspiration below the entry's threshold), takes the water from the
// groundwater (origin 1, at most the cell's "Max_Pumping") or from the rivers
// and reservoirs of the subbasin (origin 2, at most what the channel routing
// reported as available), lowers the river-link discharges of the subbasins
// that give river water, adds the amount to "precipitation" and keeps two
// tables of the amounts per subbasin.
//
// Decisions where the text of the model left a choice:
// - river water is withdrawn once per step from each downstream subbasin
//   that any subbasin drains to, in the order of the first subbasin that
//   drains to it;
// - under a shortage of river water only surface-water cells (origin 2) are
//   scaled and booked again; groundwater cells keep their amount.

#include <memory>
#include <string>
#include <vector>

#include "config/irrigation_table.h"
#include "framework/runoff_arrays.h"
#include "framework/teilmodellklasse.h"

class irrigationclass : public teilmodellklasse {
public:
    // Module name "irrigation"; the section is required (17).  When on:
    // the two table lines ("Name des GWSTANDstatfiles fuer ", 17), the
    // grids (33) and the two tables.  Throws its int code.
    irrigationclass(const SubModelSettings& settings, const IrrigationTable* irrigationTable);

    // Wiring during initialisation; the setters keep their array only when
    // the module is on.  A routing array that is null while on is error 60.
    virtual void setRiverLinkRecords(RiverLinkTable* records);
    virtual void setTotalRunoff(RunoffArray* totalRunoff);
    virtual void linkTracerStorages();
    virtual void setMaxIrrigationArrays(RunoffArray* maxIrrigation, RunoffArray* maxFromReservoirs);
    virtual void setRoutingTargets(std::vector<SubbasinCodes>* targets);
    virtual void setReleaseArray(std::vector<SubbasinValues>* release);
    // Demand on surface water per subbasin (the surface-water table's zone
    // records); none while off.
    virtual std::vector<ZoneRecord>* getSurfaceWaterDemand();
    // The step: the amount of every cell into "irrigation_amounts" and onto
    // "precipitation", the withdrawals and the tables.
    virtual void computeStep(int minute, int hour, int day, int month, int year);
    virtual void flushStatistics();
    // Links the tracers' concentration in precipitation after the base set-up.
    void initTracerStorage(int& status, const std::vector<TracerStorageSettings>& tracers,
                           StatisticsDescriptorList& descriptors, int descriptorCount) override;
    virtual void releaseTracers();
    void releaseModule() override;

    // Groundwater irrigation for the soil columns: the step's amount of every
    // cell irrigated from groundwater (mm per step, 0 elsewhere), and the
    // cells' sums of what their saturated zone could not give, which the next
    // step reports in one WARNING; null while off.
    double** getGroundwaterIrrigation() { return groundwaterShare ? groundwaterShare->rows() : nullptr; }
    double** getGroundwaterIrrigationMissing() { return groundwaterMissing ? groundwaterMissing->rows() : nullptr; }

    // Read access for the checks.
    const std::vector<ZoneRecord>& groundwaterZones() const { return groundwaterTableZones; }
    const std::vector<ZoneRecord>& surfaceWaterZones() const { return surfaceTableZones; }

private:
    // The amount of a cell by its entry before the origin's limits.
    double demandOf(const IrrigationTableEntry& entry, int r, int c, double previous, int month, int day) const;
    int zoneOf(int r, int c) const;
    void checkArray(const void* array, const char* line, bool targets) const;
    // The WARNING on the groundwater irrigation the soil columns could not give.
    void reportMissingGroundwater();

    const IrrigationTable* table = nullptr;
    int entryCount = 0;
    std::string groundwaterTableName;
    int groundwaterTableCode = 0;
    std::string surfaceTableName;
    int surfaceTableCode = 0;

    double** precipitation = nullptr;
    double** codes = nullptr;
    double** maxPumping = nullptr;
    double** amounts = nullptr;
    double** rootZoneMoisture = nullptr;
    double** lowThreshold = nullptr;
    double** highThreshold = nullptr;
    double** etr2etp = nullptr;
    double** rootDepth = nullptr;

    RunoffArray* maxirrig = nullptr;
    RunoffArray* maxirrigFromReservoirs = nullptr;
    std::vector<SubbasinCodes>* routingTargets = nullptr;
    std::vector<SubbasinValues>* abfrel = nullptr;
    RiverLinkTable* riverLinks = nullptr;
    RunoffArray* Qg = nullptr;

    std::vector<ZoneRecord> groundwaterTableZones;
    std::vector<ZoneRecord> surfaceTableZones;
    std::unique_ptr<zonalstatistic> groundwaterTable;
    std::unique_ptr<zonalstatistic> surfaceTable;
    // The unsaturated zone's soil-water concentration per tracer (1-based).
    std::vector<double**> soilConcentration;
    std::unique_ptr<OwnedGrid> groundwaterShare;
    std::unique_ptr<OwnedGrid> groundwaterMissing;
};
