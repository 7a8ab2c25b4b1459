#pragma once
// SP_class: a reservoir at the outlet of a routing description.  It keeps the
// water volume and the tracer concentrations between the inflow the
// description delivers and the outflow it releases downstream, once per
// routing step, and writes a table of its water balance per step.  With the
// lake model on, the reservoir is also a lake: the cells that carry its code
// in "lake_codes" hold its water as ponding storage, and a water-level/volume
// table converts between level and volume.
//
// The outflow comes from operation rules (a table of discharge over volume or
// of volume over discharge, per day-of-year column, gated by weekday and
// hour, capped, optionally on a running average of the volume) or from a
// hydraulic connection to another reservoir (reservoir_rules.cpp).
//
// Arrays of the reservoir are 1-based like those of the routing: volume[0]
// is the water in m3, volume[k] the concentration of tracer k.

#include <cstdio>
#include <array>
#include <deque>
#include <istream>
#include <map>
#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "framework/replaced_file.h"
#include "framework/runoff_arrays.h"
#include "routing/rule_table.h"

class Logger;
struct TracerDescription;
class SP_class;
class AL_class;

// Reservoir code to the reservoir registered first under it; the hydraulic
// connection reads its water level, net volume change rate and area.
using ReservoirCodeMap = std::map<int, const SP_class*>;
// Channel position to "a reservoir with a hydraulic connection passes this
// position's input to its outlet".
using ReservoirSwitchMap = std::map<int, bool>;

// What a reservoir is built with.
struct ReservoirSettings {
    Logger* logger = nullptr;
    const TracerDescription* tracers = nullptr;  // 1-based
    int tracerCount = 0;                         // at most 9
    int subbasin = 0;                            // TG code of the description
    const std::vector<int>* codeToPosition = nullptr;
    const RowColumnRange* columnRanges = nullptr;  // rows 1..rows
    int columns = 0;
    int rows = 0;
    double cellSize = 0.0;
    double nodata = -9999.0;
    int lakeModelOn = 0;
    std::string outputDirectory;
    double dataTimeShift = 0.0;  // hours
    int stepMinutes = 60;
};

// The grids of the lake cells (rows 1..rows, columns 1..columns; not owned).
struct LakeGrids {
    double** lakeCodes = nullptr;
    double** maxPonding = nullptr;  // mm
    double** ponding = nullptr;     // mm
    double** zone = nullptr;
    double** elevation = nullptr;      // m a.s.l.
    double** transpiration = nullptr;  // mm per step
    double** qDownExt = nullptr;       // optional
    double** baseflow = nullptr;       // optional
    double** precipitation = nullptr;  // mm per step
    std::vector<double***> concentration;  // 1..n; level 0 holds the cell's concentration
};

// The nine balance quantities, each in m3, mm and m3/s.
enum BalanceQuantity { balanceQin, balanceQout, balanceIrrig, balanceQGW, balanceETR, balancePREC, balancedV,
                       balanceAbstr, balanceErr, balanceQuantities };
struct BalanceTriple {
    double m3 = 0.0;
    double mm = 0.0;
    double m3s = 0.0;
};

// (a |wa| + b |wb|) / (|wa| + |wb|), 0 when both weights are 0.
double reservoirWeightedMean(double a, double b, double wa, double wb);
// Linear interpolation in a table of falling x (entries 0..m-1): inside the
// table, and along the first (above) or last (below) segment outside it.
double interpolateFallingTable(const std::vector<double>& x, const std::vector<double>& y, double v);
// Levels of a lake between top T and bottom B: every 0.01 m over the first
// 4 m, every 0.02 m over the next 10 m, every 0.05 m below, then B.
std::vector<double> lakeTableLevels(double top, double bottom);
// Day of the week of a date, Monday 1 .. Sunday 7 (calendar with leap years).
int weekdayOf(int year, int month, int day);
// The date's weekday after moving the hour back by the whole hours of shift
// (a negative hour falls on the previous day).
int shiftedWeekday(int year, int month, int day, int hour, double shift);
// Whether the hour lies in start..stop; stop < start wraps over midnight.
bool hourInWindow(int hour, int start, int stop);
// Day of the year with February of 28 days.
int dayOfYear28(int month, int day);
// Discharge of the flow Q through a rectangular channel of width W at depth d
// with slope s and coefficient c; negative for a negative slope.
double connectionFlow(double c, double W, double d, double s);

// The operations are virtual so that a stand-in can take a reservoir's place
// where only its volume and level matter.
class SP_class : public RuleTable {
public:
    SP_class();
    virtual ~SP_class();
    SP_class(const SP_class&) = delete;
    SP_class& operator=(const SP_class&) = delete;

    // ---- set-up (reservoir.cpp, reservoir_section.cpp) -------------------------
    virtual void initialize(const ReservoirSettings& settings);
    void setLakeGrids(const LakeGrids& grids) { lake = grids; }
    // The abstractions that draw from the reservoir within its sub-steps
    // (rule over the reservoir volume) and the routing's translation buffers
    // their target capacity reads; not owned.
    void setReservoirAbstractions(std::vector<AL_class*> elements,
                                  const std::vector<std::vector<std::vector<double>>>* buffers) {
        reservoirAbstractions = std::move(elements);
        flowBuffers = buffers;
    }
    // Reads "file", "V0", "C0" and the optional "dTmin" and "UseRunningAvg"
    // of the element that starts at position of text (errors 35).
    virtual void readParameters(const std::string& controlFileName, int code, const std::string& text, std::size_t position);
    // The control-file line of the element, named by the messages of its values.
    void setSourceLine(long line) { sourceLine = line; }
    // The level/volume table and its file "W_V_Table_%02d.dat" (lake model
    // only; errors 213, 224, 225, 226).
    virtual void initLake();
    virtual void openOutputFile();
    virtual void makePath(const std::string& directory, std::string& fileName) const;

    // ---- lake ------------------------------------------------------------------
    virtual double volumeToLevel(double v) const;
    virtual double levelToVolume(double level) const;
    // Spreads the volume over the lake cells; the count of flooded cells.
    virtual double setVolume(double v);
    virtual double sumLakeStorage(std::vector<double>& out) const;
    virtual void computeVolumeFromCells();

    // ---- the step ----------------------------------------------------------------
    // One routing step: stepMinutes, the irrigation withdrawal and the other
    // abstractions of the step (m3), the routing input (its concentrations of
    // the subbasin), the inflow in m3/s and the date (year 0: warm-up).
    virtual void computeBalance(double stepMinutes, double irrigation, double abstraction, const RunoffArray* routingInput,
                        double inflow, int year, int month, int day, int hour, int minute);
    virtual void addOutputRow(int year, int month, int day, int hour, int minute);
    virtual void flushOutput(int flag);
    virtual double weightedMean(double a, double b, double wa, double wb) const {
        return reservoirWeightedMean(a, b, wa, wb);
    }

    // ---- operation rules (reservoir_rules.cpp) -----------------------------------
    // Positions in after the line of section (rewound first); error 34.
    virtual void findSection(std::istream& in, const std::string& controlFileName, const std::string& section);
    virtual void readRules(std::istream& in, const std::string& controlFileName);
    virtual void registerInCodeMap(ReservoirCodeMap* map);
    // position: the channel position of the reservoir's subbasin.
    virtual void registerInSwitchMap(ReservoirSwitchMap* map, int position);
    // The mean outflow of a step in m3/s; changes no volume.
    virtual double computeOutflow(double inflow, double stepMinutes, double shift, int year, int month, int day, int hour,
                          int minute);
    // Whether the rule of column I is active at the date (shift in hours).
    bool ruleActive(int column, double shift, int year, int month, int day, int hour) const;
    // The table's discharge at running volume F and rule volume M.
    double ruleOutflow(double F, double M, double inflow, int column, double w, bool active) const;

    // ---- state the routing, the assimilation and the tests read ------------------
    int code = 0;
    std::vector<double> volume;  // [0] m3, [k] concentrations
    double waterLevel = 0.0;
    double outflow = 0.0;
    double dTmin = 60.0;
    int UseRunningAvg = 0;
    std::deque<double> volumeHistory;
    int lakeModelOn = 0;
    std::vector<double> levelTable;
    std::vector<double> volumeTable;
    double area = 0.0;  // A, m2
    std::array<BalanceTriple, balanceQuantities> balance{};
    std::vector<double> previousVolume;
    std::vector<double> cellStorage;
    const std::string& outputFileName() const { return fileName; }
    bool hasHydraulicConnection() const { return hydraulicConnection; }
    int subbasinCode() const { return subbasin; }

    // The hydraulic connection of a rule section without table rows.
    bool hydraulicConnection = false;
    int TargetReservoir = 0;
    double ChannelWidth = 0.0;
    double ChannelBottom = 0.0;
    double ChannelLength = 0.0;
    double RoughnessCoeff = 0.0;
    double targetLevel = 0.0;

private:
    long sourceLine = 0;  // the control-file line of the element, 0 when unknown
    double lakeOverflowThreshold() const;

    Logger* logger = nullptr;
    const TracerDescription* tracerTable = nullptr;
    int tracers = 0;
    int subbasin = 0;
    const std::vector<int>* codeToPosition = nullptr;
    const RowColumnRange* columnRanges = nullptr;
    int columns = 0;
    int rows = 0;
    double cellSize = 0.0;
    double nodata = -9999.0;
    std::string outputDirectory;
    double dataTimeShift = 0.0;
    int stepMinutes = 60;
    bool minuteColumn = false;
    int date[5] = {0, 0, 0, 0, 0};
    LakeGrids lake;
    int firstRow = 0, lastRow = -1, firstColumn = 0, lastColumn = -1;
    std::string fileName;
    // The balance table under its temporary name until the run ends.
    ReplacedFile outputFile;
    std::vector<std::vector<double>> rowBuffer;
    std::size_t rowCapacity = 1;
    std::size_t rowsUsed = 0;
    std::size_t valuesPerRow = 0;
    ReservoirCodeMap* codeMap = nullptr;
    ReservoirSwitchMap* switchMap = nullptr;
    std::vector<AL_class*> reservoirAbstractions;
    const std::vector<std::vector<std::vector<double>>>* flowBuffers = nullptr;
    // The abstractions' sums of one step (m3).
    std::vector<double> abstractionSums;
    // One sub-step of the abstractions from the reservoir out of the running
    // volume V; ruleVolume: the volume the rule reads (null: V itself);
    // keepTenth: the rules regime, which leaves a tenth of the rule volume.
    void drawAbstractions(double& V, const double* ruleVolume, bool keepTenth, int year, int month, int day, int hour,
                          int minute);
    void finishAbstractions(double minutes);
};
