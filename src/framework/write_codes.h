#pragma once
// Write codes: what becomes of a registered grid or stack at the end of each
// step.  The write code registered with an entry (GridRegistry) is a decimal
// number whose four lowest digits say
//   units      when the grid itself is written: 0 and 9 never, 1 every step,
//              2 every step under a dated name, 3 at the end of the run, 4 at
//              the end of each day, 5 the same under a dated name, 6 at the
//              end of each month and 7 at the end of each year (dated), 8 at
//              registration and every step as "<name>.filled"; 2, 5, 6, 7 and
//              8 also write the plain name once more at the end of the run;
//   tens       sums (1 run, 2 year, 3 month, 4 day) and means (5 run, 6 year,
//              7 month, 8 day) written at the end of their period, 9 kept
//              but never written;
//   hundreds   minimum (1), maximum (2) or both (3) over the run;
//   thousands  vegetation-period sum (any digit but 2) or mean (2).
//
// The by-code writers are shared by every component that registers grids
// (the sub-models and the configuration object): a component describes
// itself in a WriteCodeScope and hands over a GridOutput through which the
// files are written.

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/grid_registry.h"
#include "framework/modelobject.h"

struct StepDate {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    bool operator==(const StepDate&) const = default;
};

// The moments a step closes.  A step ends a day when hour * 60 + the whole
// minutes of (minute + data time shift in minutes) make 1440; a month when it
// ends a day on the month's last day (the real February of the step's year);
// a year when it ends 31 December; the run when its MinuteIndex has reached
// the end MinuteIndex.
struct StepMoments {
    bool dayEnd = false;
    bool monthEnd = false;
    bool yearEnd = false;
    bool runEnd = false;
};
StepMoments stepMoments(const StepDate& date, double dataTimeShiftMinutes, std::int32_t endMinuteIndex);

// ---- output file names ------------------------------------------------------
// A registered name splits into its directory (up to and including the last
// "\" or "/") and its stem (the rest up to its first ".").  Every derived name
// is the directory, the stem and an ending.
struct OutputName {
    std::string directory;
    std::string stem;
};
OutputName splitOutputName(std::string_view fileName);

// "<stem>_YYYYMMDD.HHMM", with "_NNN" for the repeat-th write of one date (repeat > 0).
std::string datedGridName(std::string_view fileName, const StepDate& date, int repeat);
// "<stem cut to 4>_YYYYMMDD.HHH", with "_NNN" as above.
std::string datedStackName(std::string_view fileName, const StepDate& date, int repeat);
// The sum or mean file of tens digit 1..8 for the period that ends at date.
std::string sumFileNameFor(std::string_view fileName, int tensDigit, const StepDate& date);
// "<stem>.min" or "<stem>.max".
std::string extremeFileName(std::string_view fileName, bool maximum);
// "<stem>_00YY_vegper.sum" or ".mit" (the year modulo 100 in four digits).
std::string vegetationPeriodFileName(std::string_view fileName, bool mean, int year);
// "<whole name>.filled".
std::string filledFileName(std::string_view fileName);

// ---- writing ------------------------------------------------------------------
// Where the by-code writers put their files.
class GridOutput {
public:
    virtual ~GridOutput() = default;
    // The grid as it is; with roundTripDigits (a stored state) in text with
    // the digits that read back to the same values.
    virtual void writeGrid(const std::string& fileName, double** grid, bool roundTripDigits) = 0;
    // An accumulator: cells outside the model domain are set to nodata first.
    virtual void writeMaskedGrid(const std::string& fileName, double** grid) = 0;
    // Levels 0..topLevel of a stack; roundTripDigits as for writeGrid.
    virtual void writeStack(const std::string& fileName, double*** stack, int topLevel, bool roundTripDigits) = 0;
};

// GridOutput through the grid and stack writers of a component, in the
// formats its output flags choose.
class ComponentGridOutput : public GridOutput {
public:
    ComponentGridOutput(modelobject& component, bool ascii, bool doublePrecision, bool netcdf)
        : component_(component), ascii_(ascii), double_(doublePrecision), netcdf_(netcdf) {}
    void writeGrid(const std::string& fileName, double** grid, bool roundTripDigits) override;
    void writeMaskedGrid(const std::string& fileName, double** grid) override;
    void writeStack(const std::string& fileName, double*** stack, int topLevel, bool roundTripDigits) override;

private:
    modelobject& component_;
    bool ascii_;
    bool double_;
    bool netcdf_;
};

// What the by-code writers need to know of the component that calls them.
struct WriteCodeScope {
    // The component: its registry lookups and their fatal reports.
    const modelobject* component = nullptr;
    GridRegistry* registry = nullptr;
    // Rows of this process, grid width and nodata value.
    int firstRow = 0;
    int lastRow = 0;
    int ncols = 0;
    double nodata = -9999.0;
    // Domain columns per row; null: every column 1..ncols.
    const RowColumnRange* ranges = nullptr;
    StepDate date;
    double dataTimeShiftMinutes = 0.0;
    std::int32_t endMinuteIndex = 0;
    int processRank = 0;
    // The grid "MPIRegions" when registered (for restricted writes).
    double** regions = nullptr;
};

// The per-step accumulation and output of registry entry index (1..1000).
// restrictToRegion limits the domain to the cells of this process's region;
// suppressAccumulatorFiles keeps sums, means, minima and maxima accumulating
// without writing or resetting them in this call.
// A thousands digit needs the grids "VegetationStart<L>", "VegetationStop<L>"
// and "VegetationDuration<L>" (33 when one is missing).
void writeGridByCode(const WriteCodeScope& scope, GridOutput& output, int index, bool restrictToRegion,
                     bool suppressAccumulatorFiles);
// The output of the stack of registry entry index by its units digit (only
// 1 to 5 write).
void writeStackByCode(const WriteCodeScope& scope, GridOutput& output, int index);
// The write at registration that units digit 8 asks for.
void writeGridAtRegistration(const WriteCodeScope& scope, GridOutput& output, int index);
