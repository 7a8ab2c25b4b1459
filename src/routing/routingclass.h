#pragma once
// routingclass: one routing description, the outlet of one subbasin (its TG)
// with everything that drains into that outlet within one step: tributary
// channels ("OL", one subbasin each), summed tributary channels ("SUMTRIB",
// several subbasins), inflow channels ("ZL"), abstractions ("AL") and
// reservoirs ("SP").  Channels are numbered 1..OL (OL channels),
// OL+1..OL+SUMTRIB (SUMTRIB channels), then the inflow channels.
//
// Flow positions: 1..n are the subbasins in the order of the routing's zone
// table, n + c the link position of inflow or abstraction code c.

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "framework/runoff_arrays.h"
#include "framework/time_series_table.h"
#include "framework/zonal_statistic.h"
#include "routing/abstraction.h"
#include "routing/reservoir.h"
#include "routing/routing_descriptions.h"
#include "routing/wq_table.h"

struct TracerDescription;
class StoredTextScanner;
class ValueRange;

// Translation buffers [flow index][position], elements 1..length.
using FlowBuffers = std::vector<std::vector<std::vector<double>>>;

struct RoutingChannel {
    int code = 0;                    // subbasin code (OL, SUMTRIB) or inflow code (ZL)
    std::vector<int> tributaries;    // SUMTRIB: [0] the count k of "&" codes, 1..k the codes; else empty
    double storageFactorMain = 0.0;  // exp(-1/k) of the storage constant k [h]
    double storageFactorFlood = 0.0;
    ChannelGeometry geometry;
    wqtab table;
};

// Inflow modes.
inline constexpr int inflowConstant = 1;
inline constexpr int inflowIntern = 3;
inline constexpr int inflowExtern = 4;

struct RoutingInflow {
    int code = 0;
    int mode = 0;
    std::string fileName;
    int startRow = 0;
    int column = 0;  // counted with the four date columns: 5 is the first value column
    std::unique_ptr<TimeSeriesTable> reader;
};

// What the module hands every description it builds.
struct RoutingDescriptionSettings {
    Logger* logger = nullptr;
    std::string controlFileName;
    std::string inputDirectory;
    TableRange range;  // qmin, qmax, intervals, splitting and the step of the routing
    int subbasinCount = 0;
    ElementCounts counts;
    int tg = 0;
    double tgArea = 0.0;
    double factor = 1.0;
    // The module's arrays, borrowed.
    std::vector<SubbasinValues>* abfrel = nullptr;     // [0] relative areas ([0][0] total km2), [1] factors
    const std::vector<int>* codeToPosition = nullptr;  // subbasin position by code
    int tracerCount = 0;
    const TracerDescription* tracers = nullptr;
    int lakeSwitch = 0;
    int readGrids = 0;
    // The module's grid geometry and registry, for its reservoirs and lakes.
    GridRegistry* registry = nullptr;
    const RowColumnRange* rowColumnRange = nullptr;
    int ncols = 0;
    int nrows = 0;
    double cellsize = 0.0;
    double nodata = -9999.0;
    std::string outputDirectory;
    double dataTimeShift = 0.0;  // hours
    int startMinute = 0, startHour = 0, startDay = 0, startMonth = 0, startYear = 0;
};

class routingclass : public modelobject {
public:
    // Allocates what the description holds; "FATAL: routing: memory
    // allocation error <n>" and 1 when memory runs out.
    explicit routingclass(const RoutingDescriptionSettings& s);

    // Keeps the irrigation model's surface-water demand table.
    virtual void setSurfaceWaterDemand(std::vector<ZoneRecord>* demand);
    // Fills the records of the subbasins of every OL and SUMTRIB channel
    // (its "&" subbasins, then its own) from the routing input, and marks
    // them with this description's number and the channel.  A null table is
    // only kept.
    virtual void attachRiverLinkRecords(RiverLinkTable* records, int descriptionNumber);
    virtual void updateRiverLinkRecords();
    // The larger of start and every channel's buffer length.
    virtual int getMaxElementCount(int start) const;
    // Row of channel j's table for the flow q [mm per step].
    virtual int getIntervalIndex(int j, double q) const;
    virtual double tracerMass(double a, double b) const { return a * b; }
    // (a |wa| + b |wb|) / (|wa| + |wb|); 0 when both weights are 0.
    virtual double weightedMean(double a, double b, double wa, double wb) const;
    // c v / (v - loss); 0 when v equals loss.
    virtual double concentrateByLoss(double c, double v, double loss) const;
    // The step's values of every extern inflow into routingInput at n + code
    // (errors 39, 36), then the readers move on.
    virtual void readInflows(RunoffArray& routingInput, int year, int month, int day, int hour, int minute);
    virtual void flushOutputs();
    // Reservoir number element with its code; position: the read position
    // after "SP" and the code in the description text.
    // line: the control-file line of the element (0 when unknown).
    virtual void SetSpeicherParams(int element, int code, const std::string& text, std::size_t position,
                                   long line = 0);
    virtual void readReservoirRules();
    virtual void registerReservoirs(ReservoirCodeMap* codeMap);
    virtual void registerReservoirSwitches(ReservoirSwitchMap* switchMap);
    virtual void computeReservoirOutflows();
    // The rule sections of the abstractions with rule modes.
    virtual void readAbstractionRules();
    // Abstraction number element with its code; position: the read position
    // after "AL" and the code in the description text.
    virtual void SetAblaufModus(int element, int code, const std::string& text, std::size_t position,
                                int startMinute, int startHour, int startDay, int startMonth, int startYear,
                                long line = 0);
    // Inflow channel number element: code, mode ("constant", "intern" or
    // "extern" with its file, start row and column) and initial values.
    virtual void setInflow(int element, const ParsedInflow& inflow, int startMinute, int startHour, int startDay,
                           int startMonth, int startYear);
    // "FATAL: error reading <file> for inflow <n>, line <k>: <what is wrong>"; throws code.
    [[noreturn]] void inflowReadError(const TimeSeriesTable& table, const std::string& file, int inflow,
                                      int code) const;
    // Channel j with its ten values (defaults for values <= 0) and its table;
    // tributary: OL and SUMTRIB channels (discharges divided by the factor).
    virtual void setChannel(int j, int code, const std::vector<int>& tributaries, const ChannelValues& values,
                            double qmin, double qmax, double intervals, int splitting, int observedSubstitution,
                            bool tributary);
    // The area shares of the channels and the TG, and the TG area from the zone grid.
    virtual void checkBasinArea();
    // "wq_table.%.3d" per tributary channel (by subbasin position) and
    // "wq_tabZL.%.3d" per inflow channel, in the working directory.
    virtual void writeWqTables();
    virtual int iterateManning(double Q, double width, double& depth, double& radius, double& v, double k,
                               double rootSlope, int maxIterations, double tolerance);
    virtual void setMaxIrrigArrays(RunoffArray* maxIrrig, RunoffArray* maxIrrigFromReservoirs);
    // m3/s into mm per step over area km2 (step in minutes), and back.
    virtual double m3sToMm(double q, double area, double step) const { return q * 0.06 * step / area; }
    virtual double mmToM3s(double q, double area, double step) const { return q * area * 16.6666667 / step; }
    virtual void collectReservoirs(ReservoirList& reservoirs);
    void releaseModule() override;

    // ---- the stored state (routing_state.cpp) -----------------------------------
    // This description's block of the storage content file.
    virtual void writeState(std::FILE* file) const;
    // Reads the block back; a stored network that differs is error 71.
    virtual void readState(StoredTextScanner& in, const std::string& fileName);

    // ---- the routing of a step (routing_step.cpp) ------------------------------
    // Keeps the module's flow arrays, sets the inflows' initial water into the
    // routing input and fills the translation buffers of every channel's
    // positions with their routing input.
    // window: the observed rows (row 10 now), null without observations;
    // columns: the observed column of every subbasin position.
    virtual void allocateFlowArrays(RunoffArray* input, std::vector<RunoffArray>* split, FlowBuffers* buffers,
                                    const std::vector<std::vector<double>>* window, const std::vector<int>* columns);
    // The storages of every sub-channel hold the channel's input; the
    // translation starts at the delay of that flow.
    virtual void initStorages();
    // Routes every channel into the outlet of the TG for one step; a month of
    // 0 or less marks a warm-up run (no irrigation take, no river exchange).
    virtual void route(int year, int month, int day, int hour, int minute);
    // The largest of values[1..S].
    virtual double maxOverSubIntervals(const std::vector<double>& values) const;
    // The longest travel time of a channel's table at its smallest flow,
    // whole hours.
    int longestTravelHours() const;
    // Flow position of channel j: its subbasin's, or n + code for an inflow channel.
    int channelPosition(int j) const;
    int getTgPosition() const { return subbasinPosition(tg); }

    // Read access for the module and its checks.
    int getTg() const { return tg; }
    double getTgArea() const { return tgArea; }
    double getFactor() const { return factor; }
    const ElementCounts& getCounts() const { return counts; }
    int getChannelCount() const { return static_cast<int>(channels.size()) - 1; }
    const RoutingChannel& getChannel(int j) const { return channels[static_cast<std::size_t>(j)]; }
    const std::vector<double>& getAreaShares() const { return areaShare; }
    const std::vector<RoutingInflow>& getInflows() const { return inflows; }
    // Initial values [flow index][inflow 1..ZL].
    const std::vector<std::vector<double>>& getInitialInflows() const { return initialInflow; }
    const TableRange& getTableRange() const { return range; }
    void setRoutingInput(RunoffArray* input) { routingInput = input; }
    // Abstractions 1..AL (element 0 holds none).
    int getAbstractionCount() const { return static_cast<int>(abstractions.size()) - 1; }
    AL_class& getAbstraction(int i) { return *abstractions[static_cast<std::size_t>(i)]; }
    const AL_class& getAbstraction(int i) const { return *abstractions[static_cast<std::size_t>(i)]; }
    // The abstraction total of the last step (mm per step).
    double getStepAbstraction() const { return stepAbstraction; }
    // The position of the subbasin of the first OL channel, 0 without one.
    int firstTributaryPosition() const;

private:
    int subbasinPosition(int code) const;
    void writeSubChannelLines(std::FILE* file, int j, int label) const;
    void readSubChannelLines(StoredTextScanner& in, int j, const std::string& fileName, int& N);
    void readFlowHeader(StoredTextScanner& in, int t, int position, const std::string& fileName, int& N);
    void readValues(StoredTextScanner& in, std::vector<double>& values, int first, int count,
                    const std::string& fileName, int position, const std::string& what) const;
    // The next word of the stored text read as a whole number: a word that
    // is none ("0x54C00", "347115,13", "5abc", "nan") is the range entry of
    // key with the word as written, 71; no word left is error reading stored
    // values.  range names what the value may be.
    double readStoredNumber(StoredTextScanner& in, const std::string& fileName, int position, const std::string& key,
                            const ValueRange& range) const;
    // The same for a code or count: no word left logs mismatch and throws 71.
    int readStoredCode(StoredTextScanner& in, const std::string& fileName, int position, const std::string& key,
                       const char* mismatch) const;
    double storedAmount(double v, const std::string& fileName, int position, const std::string& key) const;
    double storedShare(double v, const std::string& fileName, int position, const std::string& key) const;
    [[noreturn]] void stateMismatch(const char* text, const std::string& fileName, int position) const;
    void routeSubChannels(int j, int p);
    void emptyGapOfLongerTranslation(std::size_t P, int L, int e);
    void enterStepInput(std::size_t P, int L, int e, int d);
    // Where each sub-channel's translation ends, after a stored state is read.
    void restoreTranslationEnds();
    // The outlet flows through the reservoirs, one after the other.
    void routeReservoirs(int year, int month, int day, int hour, int minute);
    // The abstractions of modes 3 to 7 act on the outlet (or the reservoir).
    void routeAbstractions(int year, int month, int day, int hour, int minute);
    // An internal abstraction's rate (m3/s) into its link position.
    void passToLinkPosition(const AL_class& a, double rate);
    // The observation that stands for the input of position p with module
    // flag 2, -9999 when none does.
    double observedInput(std::size_t p) const;
    // Remaining surface-water demand D1 and relative area D3 of subbasin p.
    double demandRemaining(int p) const;
    double demandArea(int p) const;

    int tg = 0;
    double tgArea = 0.0;
    double factor = 1.0;
    int n = 0;
    int tracers = 0;
    const TracerDescription* tracerTable = nullptr;
    int observedSubstitution = 0;
    ElementCounts counts;
    TableRange range;
    std::vector<RoutingChannel> channels;  // 1..N; element 0 carries the TG code
    std::vector<double> areaShare;         // 0..OL+SUMTRIB; 0 the TG's own share
    std::vector<RoutingInflow> inflows;    // 1..ZL
    std::vector<std::vector<double>> initialInflow;
    std::vector<int> abstractionCodes;  // 1..AL
    std::vector<std::unique_ptr<AL_class>> abstractions;  // 1..AL; element 0 holds none
    double stepAbstraction = 0.0;
    std::vector<int> reservoirCodes;    // 1..SP
    std::vector<std::unique_ptr<SP_class>> reservoirs;  // 1..SP; element 0 holds no reservoir
    RunoffArray outletSum;              // [flow index][0..S]
    RunoffArray channelFlow;
    int descriptionNumber = 0;
    int lakeSwitch = 0;
    int readGrids = 0;

    // Borrowed from the module.
    std::vector<SubbasinValues>* abfrel = nullptr;
    const std::vector<int>* codeToPosition = nullptr;
    RunoffArray* routingInput = nullptr;
    std::vector<RunoffArray>* splitInput = nullptr;
    FlowBuffers* flowBuffer = nullptr;
    const std::vector<std::vector<double>>* observationWindow = nullptr;
    const std::vector<int>* observationColumns = nullptr;
    RiverLinkTable* riverLinks = nullptr;
    std::vector<ZoneRecord>* surfaceWaterDemand = nullptr;
    RunoffArray* maxIrrig = nullptr;
    RunoffArray* maxIrrigFromReservoirs = nullptr;
    ReservoirCodeMap* reservoirCodeMap = nullptr;
    ReservoirSwitchMap* reservoirSwitchMap = nullptr;
};

// ---- the connections of internal inflows and abstractions -----------------
// An abstraction as the connection check sees it.
struct AbstractionLink {
    int code = 0;
    int mode = 0;  // 3 intern, 6 intern_with_rule, 8 intern_with_rule_from_reservoir connect to inflows
    bool connected = false;
};
// A description as the connection check sees it.
struct DescriptionLinks {
    int tg = 0;
    std::vector<int> internInflows;  // codes of its "intern" inflows
    std::vector<AbstractionLink> abstractions;
};
// One connection made: abstraction a of description d feeds the intern
// inflow of description inflowDescription (all 0-based).
struct InflowConnection {
    int description = 0;
    int abstraction = 0;
    int inflowDescription = 0;
};
// Connects every "intern" inflow with the one internal abstraction of the
// same code in a description with another TG.  Logs "checking connection of
// internal inflows and abstractions" first.  Errors (FATAL entry): 301 an
// abstraction with the inflow's code under the same TG, 300 a second
// abstraction for one inflow, 302 an inflow without abstraction, 303 an
// internal abstraction without inflow.
std::vector<InflowConnection> checkInternalLinks(Logger* log, std::vector<DescriptionLinks>& descriptions);
