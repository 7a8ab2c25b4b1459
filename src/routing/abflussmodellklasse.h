#pragma once
// abflussmodellklasse: channel routing of the subbasin runoff through
// channels, lakes and reservoirs ("[routing_model]").  It reads the section
// and builds one routing description (routingclass) per "TG" block, owns the
// flow arrays all descriptions share, writes the water-level and discharge
// table of every channel and the routed-discharge table, and hands the
// irrigation model the arrays that tell how much river water each subbasin
// may take.
//
// Flow positions: 1..n are the subbasins in the order of the module's zone
// table (the zones of "zonegrid_soilmodel"), n + c the link position of
// inflow or abstraction code c.

#include <memory>
#include <string>
#include <vector>

#include "framework/rout_statistic.h"
#include "framework/runoff_arrays.h"
#include "framework/teilmodellklasse.h"
#include "routing/routingclass.h"

struct TracerDescription;

class abflussmodellklasse : public teilmodellklasse {
public:
    // Module name "routing_model"; the section is required.  The tracer
    // table is 1-based; readGrids is the soil model's read code for stored
    // states (0 in routing-only mode).  Reads the whole section and builds
    // the descriptions; a failure logs its FATAL entry and throws its int
    // code (any other exception becomes 103).
    abflussmodellklasse(const SubModelSettings& settings, int startMinute, int startHour, int startDay, int startMonth,
                        int startYear, int tracerCount, const TracerDescription* tracers, int readGrids);

    // Occurrences of pattern in text, overlapping ones included.
    virtual int countSubstring(const std::string& text, const std::string& pattern) const;
    // The section "[routing_model]" of the storage content file.  Reading
    // (read codes other than 0, 2 and 4; the name under the initial-state
    // directory) replaces the state initializeRouting built: 64 when the file
    // cannot be opened, 71 for a missing section or a stored network that
    // differs.  Writing creates the file anew in the output directory
    // ("storage.ftz" without a name); a file that cannot be created is only
    // a WARNING.
    virtual void readStorageContent(const std::string& fileName, int readCode);
    virtual void writeStorageContent();
    // Before the first step: the routing input from the runoff, translation
    // buffers and storages filled with it, the check of internal links, and,
    // unless stored states are read (read-grids switch not 0), the warm-up
    // runs that fill the channels.
    virtual void initializeRouting();
    // Keeps the total runoff to route and allocates the routing input; no
    // runoff at all is error 43.
    virtual void setTotalRunoff(RunoffArray* totalRunoff);
    virtual void setRiverLinkRecords(RiverLinkTable* records);
    // Arrays for the irrigation model; none while off.  The targets are three
    // arrays (tributary list, downstream TG, description by TG), abfrel two
    // (relative areas, factors), the maximum takes one array per flow index.
    virtual std::vector<SubbasinCodes>* getRoutingTargets();
    virtual std::vector<SubbasinValues>* getAbfrel();
    virtual void setOutputMeasure(int measure);
    // The irrigation model's demand on river water: its zone records per
    // subbasin position ([1] the demand sum, [3] the relative area, [4] the
    // weight sum); each step turns [1] into the demand still to be covered
    // in mm per step.
    virtual void setSurfaceWaterDemand(std::vector<ZoneRecord>* demand);
    // [flow index][subbasin position].
    virtual RunoffArray* getMaxIrrig();
    virtual RunoffArray* getMaxIrrigFromReservoirs();
    // Appends the buffered rows of the routed-discharge and tracer tables.
    virtual void flushStatistics();
    // One step: the runoff and inflows of the step through every description
    // in its order, the comparison with observations, a row of the
    // routed-discharge table and of every tracer table.
    virtual void routeTimeStep(int minute, int hour, int day, int month, int year);
    // "[lake_model]" when the grid "lake_codes" is registered: the lake
    // switch and the read-grids switch.
    virtual void readLakeModelSection(const std::string& section);
    virtual void linkLakeGrids(bool interceptionFirst);
    // Appends every reservoir of the routing descriptions.
    virtual void collectReservoirs(ReservoirList& reservoirs);
    // Routing-only mode: the stored total-runoff table of an earlier run,
    // positioned at the start date (errors 28, 11, 1400, 1410, 1420).
    virtual void initRoutingOnlyMode();
    // The date of the table's current row: the date of the step.
    virtual void getStoredRunoffDate(int& minute, int& hour, int& day, int& month, int& year) const;
    virtual bool isStoredRunoffAtEnd() const;
    // The next row into the runoff to route.
    virtual void readNextStoredRunoff();
    virtual void freeStoredRunoffName();
    // Per tracer of the run's table: the decay factors over a step and a
    // sub-interval and the table of routed concentrations.  status: 0 or the
    // int code of the failure (103 for any other exception).
    virtual void initTracers(int& status, int count, const TracerDescription* table,
                             StatisticsDescriptorList& descriptors, int size);
    // Releases (flushes and frees) every tracer table.
    virtual void releaseTracers();
    // Writes its section of the storage content file, then releases
    // everything it holds.
    void releaseModule() override;

    // The lake model switch and the lake cells per process (taken by the
    // application only when the switch is on).
    int lakeModelSwitch = 0;
    std::vector<int> lakeCellsPerMPIRank;

    // Read access for the wiring and its checks.
    const ElementCounts& getTotals() const { return totals; }
    int getDescriptionCount() const { return static_cast<int>(descriptions.size()) - 1; }
    routingclass& getDescription(int i) { return *descriptions[static_cast<std::size_t>(i)]; }
    int getReadGrids() const { return readGridsSwitch; }
    int getOutputMeasure() const { return outputMeasure; }
    const std::string& getRoutedTableName() const { return routedTableName; }
    const RunoffArray& getRoutingInput() const { return routingInput; }
    // The translation buffers [flow index][position].
    const FlowBuffers& getFlowBuffers() const { return flowBuffer; }
    // The observed-table column of the subbasin at position (0 = none).
    int getObservationColumn(int position) const { return observationColumn.at(static_cast<std::size_t>(position)); }
    // Decay factors of tracer i over a step and over a sub-interval.
    double getTracerDecayPerStep(int i) const { return tracerDecayPerStep.at(static_cast<std::size_t>(i)); }
    double getTracerDecayPerSubInterval(int i) const {
        return tracerDecayPerSubInterval.at(static_cast<std::size_t>(i));
    }
    // The descriptions as the check of internal links sees them.
    std::vector<DescriptionLinks> describeLinks() const;

private:
    // Construction steps (routing_section.cpp).
    void readSection(int startMinute, int startHour, int startDay, int startMonth, int startYear);
    void readLeadingValues();
    void countDescriptions();
    void buildDescriptions(int startMinute, int startHour, int startDay, int startMonth, int startYear);
    void buildDescription(int number, const std::string& text, std::vector<DescriptionLine> lines, int startMinute,
                          int startHour, int startDay,
                          int startMonth, int startYear);
    void refuseCycles() const;
    void registerLakePrecipitation();
    // "FATAL: error analysing or reading" the observed table, with the line
    // and the reason of the row that could not be read; 203.
    [[noreturn]] void observedReadError(const TimeSeriesTable& table) const;
    // A row of the stored runoff table that could not be read: its line and
    // what is wrong there; 1400.
    [[noreturn]] void storedRunoffReadError() const;
    void openRoutedTable();
    int subbasinPosition(int code) const;
    // Steps of the step (routing_step.cpp).
    void prepareDemand();
    void passRiverWaterDownstream();
    void writeRoutedRow(int minute, int hour, int day, int month, int year);
    // The routed value of subbasin p in the table's measure (mm per step, or m3/s for measure 1).
    double routedValue(int p) const;
    // The observed-discharge comparison (routing_observed.cpp).
    void openObservedTable();
    void takeObservedRow(std::vector<double>& row) const;
    void compareWithObserved(int hour, int day, int month, int year);
    void splitRoutingInput();
    [[noreturn]] void noSubbasin(int code, const char* text, const std::string& place) const;
    // "(routing description <number> of [routing_model] in <file>, line <line>)"
    // and the user's line beside it.
    std::string descriptionPlace(int number, long line) const;

    // Configuration.
    double qmin = 0.0;
    double qmax = 0.0;
    double intervals = 0.0;
    int splitting = 0;
    std::string routedTableName;
    int routedTableCode = 0;
    std::string observedTableName;
    std::vector<int> observationColumn;  // per subbasin position 1..n
    int rSquareOffset = 0;
    int outputMeasure = 0;
    int readGridsSwitch = 0;
    int observedSubstitution = 0;
    std::string storageFileName;
    std::streampos descriptionStart;

    // The routing's zones (of "zonegrid_soilmodel").
    ZoneRanking routingZones;
    double** routingZoneGrid = nullptr;
    int n = 0;

    ElementCounts totals;
    std::vector<std::unique_ptr<routingclass>> descriptions;  // 1..count

    // Shared flow arrays.
    RunoffArray* Qg = nullptr;
    RunoffArray routingInput;             // [flow index][1..n + ZL + AL + 2]
    std::vector<RunoffArray> splitInput;  // [flow index][sub-interval][position]
    FlowBuffers flowBuffer;               // [flow index][position] translation buffers

    // Irrigation coupling.
    std::vector<SubbasinValues> abfrel;             // [0] relative areas ([0][0] total km2), [1] factors
    std::vector<SubbasinCodes> RoutingTargetTable;  // tributary list, downstream TG, description by TG
    RunoffArray maxirrig;
    RunoffArray maxirrigFromReservoirs;
    std::vector<ZoneRecord>* surfaceWaterDemand = nullptr;
    RiverLinkTable* riverLinks = nullptr;

    // The observed-discharge table: the window of 21 rows (10 is now), the
    // steps after which observations ended, the sums per shift and subbasin.
    std::unique_ptr<TimeSeriesTable> observedTable;
    std::vector<std::vector<double>> observationWindow;
    int observedEnd = 0;
    int observedSteps = 0;
    int observedYear = 0, observedMonth = 0, observedDay = 0, observedHour = 0;
    GoodnessOfFitSums observedSums;
    GoodnessOfFitSums observedLogSums;

    // Routing-only mode: the runoff table of an earlier run and the runoff
    // it gives (water only, tracers 0).
    void takeStoredRunoffRow();
    std::string storedRunoffName;
    std::unique_ptr<TimeSeriesTable> storedRunoffTable;
    RunoffArray storedRunoff;
    int storedRunoffEnds = 0;

    // The day last shown in the progress label of routing-only mode.
    int labelDay = -1;
    std::string progressLabel;

    // Lakes: precipitation on lake cells, and the registry entries of the lake grids.
    std::unique_ptr<OwnedGrid> PrecOnLakes;
    int precOnLakesIndex = 0;
    int lakeCodesIndex = 0;
    int precipitationSourceIndex = 0;

    // Outputs.
    StatisticsDescriptorList* descriptorList = nullptr;
    int descriptorCount = 0;
    std::vector<ZoneRecord> routedZones;
    std::unique_ptr<routstatistic> routedTable;
    int routedDescriptor = -1;
    std::vector<std::vector<ZoneRecord>> tracerZones;           // per tracer 1..count
    std::vector<std::unique_ptr<zonalstatistic>> tracerTables;  // per tracer 1..count
    std::vector<std::string> tracerTableNames;
    std::vector<double> tracerDecayPerStep;
    std::vector<double> tracerDecayPerSubInterval;

    ReservoirCodeMap reservoirCodeMap;
    ReservoirSwitchMap reservoirSwitchMap;
};
