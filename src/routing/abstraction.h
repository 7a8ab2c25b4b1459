#pragma once
// AL_class: an abstraction of a routing description ("AL" and its code), a
// withdrawal of water from the description's outlet or from its reservoir.
//
//   mode 3 "intern"                            fraction of the flow above a residual flow, capped;
//                                              the water feeds an internal inflow of another description
//   mode 4 "extern"                            as intern; the water leaves the model (output file)
//   mode 5 "from_file"                         one value (m3/s) per step from a dated table; leaves the model
//   mode 6 "intern_with_rule"                  rule table over the available flow; internal inflow
//   mode 7 "extern_with_rule"                  rule table over the available flow; leaves the model
//   mode 8 "intern_with_rule_from_reservoir"   rule table over the reservoir volume within the
//                                              reservoir's sub-steps; internal inflow
//
// Amounts are mm per step over the description's area A divided by its
// factor f; rates m3/s.  The rule tables have the layout of the reservoirs'
// operation rules (section "[abstraction_rule_abstraction_<code>]").
//
// A mode-5 table value of -9998 or less (a missing value, also the -9999 of
// a column outside the table) abstracts nothing in that step.

#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "framework/replaced_file.h"
#include "framework/runoff_arrays.h"
#include "framework/time_series_table.h"
#include "framework/value_range.h"
#include "routing/rule_table.h"

class Logger;
struct TracerDescription;

// The translation buffers of the routing [flow index][position][element].
using AbstractionFlowBuffers = std::vector<std::vector<std::vector<double>>>;

struct AbstractionSettings {
    Logger* logger = nullptr;
    const TracerDescription* tracers = nullptr;  // 1-based
    int tracerCount = 0;
    int subbasin = 0;        // TG code of the description
    double area = 0.0;       // km2
    double factor = 1.0;     // relative factor of the description
    double stepMinutes = 60.0;
    std::string inputDirectory;
    std::string outputDirectory;
    double dataTimeShift = 0.0;  // hours
};

// The rule table (modes 6, 7, 8) is the element's own part.
class AL_class : public RuleTable {
public:
    // Abstraction modes.
    static constexpr int intern = 3;
    static constexpr int extern_ = 4;
    static constexpr int fromFile = 5;
    static constexpr int internWithRule = 6;
    static constexpr int externWithRule = 7;
    static constexpr int internWithRuleFromReservoir = 8;

    AL_class() = default;
    virtual ~AL_class() = default;
    AL_class(const AL_class&) = delete;
    AL_class& operator=(const AL_class&) = delete;

    // The directory in front of a relative file name.
    virtual void makePath(const std::string& directory, std::string& fileName) const;
    // Appends the buffered rows to the output file (flag > 0; modes 4, 5, 7);
    // a file that cannot be opened is error 65.
    virtual void flushOutput(int flag);
    // Buffers one row: the date and values[0] (m3/s) .. values[n]
    // (concentrations); modes 4, 5 and 7 only.
    virtual void addOutputRow(int year, int month, int day, int hour, int minute, const std::vector<double>& values);
    // Reads the element from the description text, position standing after
    // "AL" and the code: mode (44), output file (37), the values of modes 3
    // and 4, the input table of mode 5 positioned on the start date (37, 38).
    // A value missing from the text is error 17.
    virtual void readMode(const std::string& controlFileName, int code, const std::string& text, std::size_t position,
                          int startYear, int startMonth, int startDay, int startHour, int startMinute);
    // The control-file line of the element, named by the messages of its values.
    void setSourceLine(long line) { sourceLine = line; }
    // Modes 6, 7, 8: the rule section "[abstraction_rule_abstraction_<code>]"
    // (34: missing section, a row count below 1, a bad table).
    virtual void readRules(std::istream& in, const std::string& controlFileName);
    // Positions in after the line that begins with section (34 when missing).
    virtual void findSection(std::istream& in, const std::string& section);
    virtual void initialize(const AbstractionSettings& settings);
    // The abstraction of the step in mm (modes 3 to 7), also added to total.
    virtual double computeAbstraction(const RunoffArray* routingInput, double water, double& total, double available,
                                      int year, int month, int day, int hour, int minute);
    virtual double m3sToMm(double q) const;
    virtual double mmToM3s(double q) const;
    // Links an internal abstraction (modes 3, 6, 8) to the internal inflow of
    // the description whose TG stands at receivingPosition.
    virtual void connectToInflow(int receivingPosition, double receivingArea, double receivingFactor,
                                 int firstTributaryPosition, double receivingTgArea);
    // The rule's abstraction in mm at the available flow v (m3/s).
    virtual double evaluateRuleTable(const RunoffArray* routingInput, double v, int year, int month, int day, int hour,
                                     int minute);
    // The rule's abstraction rate in m3/s at the reservoir volume v (m3).
    virtual double evaluateReservoirRule(const AbstractionFlowBuffers* flowBuffer, double v, int year, int month,
                                         int day, int hour, int minute);

    // The description's area was adjusted to its zone-grid area: residual
    // flow and maximum (mm over the old area) follow.
    void adjustArea(double newArea);

    int code = 0;
    int mode = 0;
    double area = 0.0;
    double factor = 1.0;
    double residualFlow = 0.0;  // mm per step
    double fraction = 0.0;
    double maximum = 0.0;  // mm per step
    std::string inputFileName;
    int column = 0;
    std::string outputFileName;
    // The output file under its temporary name until the run ends.
    ReplacedFile outputFile;
    std::vector<double> values;  // [0] the rate (m3/s) a reservoir left (mode 8)
    int receivingPosition = -1;
    double receivingArea = -1.0;
    double receivingFactor = 1.0;
    int firstTributaryPosition = 0;


    bool minuteColumn() const { return minuteColumn_; }
    std::size_t bufferedRows() const { return rowsUsed; }
    std::size_t rowCapacity() const { return capacity; }

private:
    long sourceLine = 0;  // the control-file line of the element, 0 when unknown
    [[noreturn]] void missing(const std::string& controlFileName, const char* what) const;
    // The place of this element's values for a range check.
    ValueSource where(const std::string& controlFileName) const;
    void openInputTable(const std::string& controlFileName, int startYear, int startMonth, int startDay,
                        int startHour, int startMinute);
    // A row of the input table that could not be read: the file, its line
    // and what is wrong there; 38.
    [[noreturn]] void tableReadError(const TimeSeriesTable& table) const;
    // The rate of the input table's current row (m3/s, the missing-value
    // marker as it stands): a read fault 38, a negative rate 38, a table
    // that ended before the step's date 39.
    double tableRate(int year, int month, int day, int hour) const;
    void createOutputFile();
    // The table's value at v, interpolated between columns I - 1 and I.
    double tableValue(double v, int I, double w) const;
    void storeDate(int year, int month, int day, int hour, int minute);

    Logger* logger = nullptr;
    const TracerDescription* tracerTable = nullptr;
    int tracers = 0;
    int subbasin = 0;
    double stepMinutes = 60.0;
    double dataTimeShift = 0.0;
    bool minuteColumn_ = false;
    std::string inputDirectory;
    std::string outputDirectory;
    int date[5] = {0, 0, 0, 0, 0};
    std::unique_ptr<TimeSeriesTable> input;
    std::vector<std::vector<double>> rowBuffer;
    std::size_t capacity = 1;
    std::size_t rowsUsed = 0;
};
