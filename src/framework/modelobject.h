#pragma once
// modelobject: the base of every model component (sub-models through
// teilmodellklasse, the configuration object, interpolators, routing
// descriptions).  It gives each component its common equipment:
//   - positional reading of its control-file section (findSection, readValue,
//     readTwoValues) and the fatal reports of control-file, read and write
//     errors (int 17, 19, 18);
//   - access to the shared GridRegistry (register, release, look up: 12, 33);
//   - a running weighted statistics accumulator;
//   - the model's date key MinuteIndex and the end date of the run;
//   - the per-process log file "modell_0.log";
//   - releaseModule, the teardown the application calls before deleting it.
// Grid and stack files (readGrid, writeGrid, readStack, writeStack, the
// by-code writers) are further members declared in their own section below
// and defined in their own source files.

#include <array>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <istream>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "framework/calendar.h"
#include "framework/control_file_stream.h"
#include "framework/grid_files.h"
#include "framework/grid_registry.h"
#include "framework/memory_handling.h"
#include "framework/value_range.h"

class Logger;
class NetcdfGridReader;
class NetcdfGridWriter;

// The date key year*535680 + month*44640 + day*1440 + hour*60 + minute: every
// month counts as 31 days, so keys order dates correctly but their differences
// are no durations.  Dates up to the end of year 4007 fit a signed 32-bit int.
inline constexpr std::int32_t minutesPerYearKey = 535680;
inline constexpr std::int32_t minutesPerMonthKey = 44640;
inline constexpr std::int32_t minutesPerDayKey = 1440;
inline constexpr std::int32_t minutesPerHourKey = 60;
constexpr std::int32_t MinuteIndex(int year, int month, int day, int hour, int minute) {
    return static_cast<std::int32_t>(static_cast<std::int64_t>(year) * minutesPerYearKey +
                                     static_cast<std::int64_t>(month) * minutesPerMonthKey +
                                     static_cast<std::int64_t>(day) * minutesPerDayKey +
                                     static_cast<std::int64_t>(hour) * minutesPerHourKey + minute);
}

// First and last column of the model domain in one grid row (0 and -1 for a
// row without a domain cell).
struct ColumnRange {
    int first = 0;
    int last = -1;
};
// Indexed by row 1..nrows (entry 0 unused); built by the configuration.
using RowColumnRange = std::vector<ColumnRange>;

// What the statistics accumulator reports.
struct GridStatistics {
    double count = 0.0;  // the weight sum
    double minimum = 0.0;
    double maximum = 0.0;
    double sum = 0.0;                 // weighted sum
    double mean = -9999.0;            // sum / count, -9999 without weight
    double standardDeviation = -9999.0;  // -9999 for a count of 2 or less
};

// True when path is absolute: a drive letter followed by ":\" or ":/", or a
// beginning with "/" (which covers "//") or with two backslashes.
bool isAbsolutePath(std::string_view path);
// When directory is not empty and path is relative, path becomes directory +
// path (no separator inserted: the directory carries its own).  Every reader
// and writer prefixes its input or output directory through this one rule.
void prefixRelativePath(std::string_view directory, std::string& path);

// Appends "<24-character local date>\n: <text>\n" to file, opening and
// closing it for this one entry; a file that cannot be opened is skipped.
void appendToModelLog(const std::filesystem::path& file, std::string_view text);

// The types positional reading can scan: "%d", "%ld", "%lf", "%f", "%s".
template <typename T>
concept PositionalValue = std::same_as<T, int> || std::same_as<T, long> || std::same_as<T, double> ||
                          std::same_as<T, float> || std::same_as<T, std::string>;

class modelobject : public memory_handling {
public:
    // Sets only the state word; for objects that need no control file.
    modelobject();
    // Stores the logger, flags and directories, copies the control-file name
    // and sets the month lengths and GIF defaults.  Geometry, registry, dates
    // and the control file itself are filled by the derived constructor.
    modelobject(Logger* logger, std::string controlFileName, bool writeAsciiGrids, bool writeDoubleGrids,
                bool writeNetcdfGrids, std::string inputDirectory, std::string outputDirectory);
    ~modelobject() override;

    // ---- control file, positional reading -----------------------------------
    // Rewinds the control file and looks for a line whose first word equals
    // section exactly (case-sensitive); blank and indented lines are fine.  On
    // a match the file stands at the start of the next line and the result is
    // true.  A header on the last line of the file leaves nothing to read and
    // counts as missing.  Missing: with fatal, controlFileError(section,
    // "(EOF)") (int 17), else false.  An empty section matches at once.
    bool findSection(std::string_view section, bool fatal);

    // Scans one value at the current position (leading white space and blank
    // lines skipped, as "%d", "%lf" or "%s" would; a number is the whole
    // token up to the next white space) and takes the rest of its
    // line, newline included and cut to 2399 characters, into restOfLine (the
    // rest of a longer line is dropped).  Returns 1.  When no value of the
    // type is there (a letter for a number, "2.5" or "3abc" for an int,
    // "0,005" or "nan" for a double, a number out of range, the end of the
    // file) it logs "--> In .\n  Next line in Brimo control file: ", then
    // the next word as an entry of its own, and raises
    // controlFileError(label, name) (int 17).
    template <PositionalValue T>
    int readValue(std::istream& file, T& destination, std::string_view label, std::string& restOfLine) {
        ValueTarget targets[] = {&destination};
        return scanValues(file, targets, label, restOfLine, true);
    }
    template <PositionalValue T>
    int readValue(std::istream& file, T& destination, std::string_view label) {
        return readValue(file, destination, label, restOfLine);
    }
    // readValue, then the value's range: out of range is the FATAL entry of
    // requireInRange naming the control file, the line of the value, the
    // section and the key, and the int code (17 unless the section has its
    // own).  A value that is there but no number of the type ("2.5" or
    // "3abc" for an int, "0,005" or "nan" for a double) is the same entry
    // with the value as written; a value read into an int or long allows
    // whole numbers only.
    template <PositionalValue T>
        requires std::is_arithmetic_v<T>
    void readInRange(std::istream& file, T& destination, std::string_view label, std::string_view section,
                     std::string_view key, const ValueRange& range, int code = 17) {
        scanInRange(file, &destination, label, section, key, range, code);
    }
    // The same with exactly two values (on one line, or the second on a
    // following line) and without the hint entries.  Returns 2.
    template <PositionalValue T1, PositionalValue T2>
    int readTwoValues(std::istream& file, T1& first, T2& second, std::string_view label, std::string& restOfLine) {
        ValueTarget targets[] = {&first, &second};
        return scanValues(file, targets, label, restOfLine, false);
    }
    template <PositionalValue T1, PositionalValue T2>
    int readTwoValues(std::istream& file, T1& first, T2& second, std::string_view label) {
        return readTwoValues(file, first, second, label, restOfLine);
    }

    // Log "FATAL: error in control file, <label>; <key>not found!" followed by
    // " (control file <name>, line <n>)", the line on which reading stands in
    // the control file, and throw 17.
    [[noreturn]] void controlFileError(std::string_view label, std::string_view key) const;

    // The control file's name as the component reads it (the working copy).
    const std::string& getControlFileName() const { return controlFileName; }
    // The line (from 1) of the character before the stream's current
    // position: after a value and the rest of its line were read, the line of
    // that value; where a scan failed, the line it stopped on; at the end of
    // the file its last line.  Position and state of the stream are kept.
    static long lineOfPosition(std::istream& in);
    // The lines from the current position up to the next section header (a
    // line whose first word begins with "[") or the end of the file that hold
    // more than white space.  Position and state of the stream are kept.
    static long linesLeftInSection(std::istream& in);
    // Refuses a count that the lines of its section cannot hold (each entry
    // takes at least linesPerEntry lines, the count's own line included when
    // countLineHolds is set), before anything is allocated for it: "FATAL:
    // error in control file <file>, line <n>: section <section> gives <what>
    // <count>, but holds only <k> line(s) for them" and int 17.
    void checkCountFitsSection(std::istream& in, std::string_view section, std::string_view what, long count,
                               long linesPerEntry, bool countLineHolds) const;
    // Log "FATAL: write error <file> ! (<code>)" and throw 18.
    [[noreturn]] void writeError(std::string_view file, int code) const;
    // Log "FATAL: read error <file> ! (<code>)" and throw 19.
    [[noreturn]] void readError(std::string_view file, int code) const;

    // ---- grid registry ----------------------------------------------------------
    // Fills entry index (1..999) and marks it used; the grid and stack stay
    // owned by the caller, the accumulators the write code asks for (rows
    // firstRow..lastRow, columns 1..ncols) belong to the entry.  The grid name
    // is cut to 100 characters.  Index 1000 (or any index outside 1..999)
    // logs "FATAL: no free grid in memory,(max. 1000)!" and throws 12.
    void registerGrid(int index, std::string_view fileName, double** grid, double*** stack, int levelCount,
                      std::string_view gridName, int writeCode, int firstRow, int lastRow);
    // registerGrid into the first free entry; returns its index.
    int registerGridInFreeEntry(std::string_view fileName, double** grid, double*** stack, int levelCount,
                                std::string_view gridName, int writeCode, int firstRow, int lastRow);
    // Entry index holds state that a later run reads back (indices outside
    // 1..999 are ignored): its own grid or stack files are written with the
    // digits that read back to the same values.
    void markStoredState(int index);
    // Frees the entry (indices outside 0..1000 are ignored); the grid and the
    // stack stay with their module.
    void releaseGrid(int index);
    // The first free entry, 1000 when the registry is full.
    int freeRegistryEntry() const;
    // Index of the grid registered under name, 0 when there is none (entries
    // without a grid only with includeWithoutGrid).  Never fails.
    int findGrid(std::string_view name, bool includeWithoutGrid) const;
    // Index of the entry registered under name; none: the FATAL message that
    // asks for an interpolator or a standard grid, int 33.
    int requireGrid(std::string_view name) const;
    // Index of the first of the names that is registered, tried in order;
    // none: the FATAL message listing them, int 33.
    int requireOneOfThreeGrids(std::string_view name1, std::string_view name2, std::string_view name3) const;
    int requireOneOfFourGrids(std::string_view name1, std::string_view name2, std::string_view name3,
                              std::string_view name4) const;
    // For every domain column of every row: target = source where mask > nodata.
    // The indices must hold grids (else FATAL, int 33).
    void copyGridWhereDefined(int sourceIndex, int maskIndex, double** target) const;

    GridRegistry* getGridRegistry() const { return gridRegistry; }
    void setGridRegistry(GridRegistry* registry) { gridRegistry = registry; }

    // ---- statistics accumulator -------------------------------------------------
    // Stores nodata and clears the sums.
    void resetStatistics(double nodata);
    // Values not greater than nodata + 1 are ignored; others add with weight.
    void addToStatistics(double value, double weight);
    // Count (weight sum), minimum, maximum, sum, mean and standard deviation
    // (square root of (sum of squares - sum^2 / count) / (count - 1) for a
    // count above 2; a variance that is not positive is given unchanged).
    GridStatistics getStatistics() const;

    // ---- dates and small services -----------------------------------------------
    void setEndDate(int year, int month, int day, int hour, int minute);
    std::int32_t getEndMinuteIndex() const { return endMinuteIndex; }
    void setOutputInterval(int hours) { outputInterval = hours; }
    int getOutputInterval() const { return outputInterval; }
    // The data time shift in hours.
    double getDataTimeShift() const { return dataTimeShiftHours; }
    // ((x - x1) / (x2 - x1)) * y2 + ((x2 - x) / (x2 - x1)) * y1; y1 when x1 equals x2.
    static double interpolateLinear(double x1, double y1, double x2, double y2, double x);
    void setInitialised(int state) { stateWord = state; }
    int getInitialised() const { return stateWord; }
    void setGifGeoreference(double xOrigin, double yOrigin, double pixelSize, double** grid);
    // Appends the text to "modell_<rank>.log" in the working directory (process 0 only).
    void appendModelLog(std::string_view text) const;

    // Logs "DEBUG: deleting module <name>" and releases the base's resources.
    // Derived classes override it to release their own grids and tables; the
    // application calls it once before deleting the component.
    virtual void releaseModule();

    // ---- grid and stack files ---------------------------------------------------
    // Reads a grid file (ASCII, binary double or single, netCDF, GIF: told by
    // the first bytes) from the input directory.  Six opening attempts 200 ms
    // apart (21).  A file whose geometry differs from the model grid is
    // resampled bilinearly; fill mode 1 fills holes inside the domain from
    // the nearest values (fillFromNeighbours) or with fillValue, mode 2 with
    // fillValue.  With allocate a new grid (rows as chosen, freed with
    // free_matrix(grid, first, last, 1, ncols)) is returned through grid,
    // else the caller's grid of rows 1..nrows is overwritten.  Unreadable
    // files end with 22, a failed close with 23, a hole too big with 25.
    void readGrid(std::string_view fileName, double**& grid, int fillMode, bool allocate, bool verbose,
                  double fillValue, bool fillFromNeighbours, bool readAllRows, bool haloRows);
    // The same into an owning grid: an empty one is allocated (rows 1..nrows).
    void readGrid(std::string_view fileName, OwnedGrid& grid, int fillMode, bool verbose, double fillValue,
                  bool fillFromNeighbours);
    // Writes a grid of the model geometry into the output directory: netCDF
    // record when netcdf is set, else ASCII when ascii is set, else binary
    // double or single.  A null row is written as nodata.  Errors: 26 create,
    // 18 write, 27 close.  ASCII values are "%g" (six significant digits);
    // with roundTripDigits (a stored state that a later run reads) they have
    // the fewest digits that read back as the same double.
    void writeGrid(std::string_view fileName, double* const* grid, bool ascii, bool doublePrecision, bool netcdf,
                   bool roundTripDigits = false);
    // As writeGrid, but first sets the caller's cells outside the domain of
    // every row to nodata (ASCII and binary), and writes null rows with the
    // model's nodata value.
    void writeMaskedGrid(std::string_view fileName, double** grid, bool ascii, bool doublePrecision, bool netcdf);
    // Reads an ASCII or binary stack of the model geometry (24 when it
    // differs) and returns its top level n; the stack of levels 0..n is
    // allocated with three_d_matrix(first, last, 1, ncols, n, nrows).
    int readStack(std::string_view fileName, double***& stack, bool readAllRows);
    // The same into an owning stack (rows 1..nrows).
    int readStack(std::string_view fileName, OwnedStack& stack);
    // Writes a stack of levels 0..topLevel (all rows allocated) as netCDF
    // records, ASCII or binary double or single.  Errors: 26, 18, 27.  ASCII
    // values as in writeGrid.
    void writeStack(std::string_view fileName, double*** stack, int topLevel, bool ascii, bool doublePrecision,
                    bool netcdf, bool roundTripDigits = false);
    // fill(r, values) puts levels 0..topLevel of the cells 1..ncols of row r
    // (1..nrows), cell after cell, into values: a stack that is never held
    // whole, each row made when it is written.  The rows of ASCII files may
    // be filled in parallel.  The file is that of writeStack of the stack
    // whose rows fill gives.
    using StackRowFill = std::function<void(int r, double* values)>;
    void writeStackRows(std::string_view fileName, const StackRowFill& fill, int topLevel, bool ascii,
                        bool doublePrecision, bool netcdf, bool roundTripDigits = false);
    // The model's geometry as a grid header.
    GridHeader modelGridHeader() const;
    // The header of the last grid or stack file read or written.
    const std::array<double, 12>& getGridHeader() const { return gridHeader; }

protected:
    // Opens the control file named at construction; false when it cannot be opened.
    bool openControlFile();
    // After a failed openControlFile: why, and the control file's full path,
    // to follow the message of the failure.
    std::string controlFileOpenFailure() const;

    // The control file (the preprocessed working copy) and its name.
    // Mutable: the fatal reports look up the line on which reading stands.
    mutable ControlFileStream controlFile;
    int controlFileOpenError = 0;
    std::string controlFileName;
    // What followed the last value read on its line.
    std::string restOfLine;
    std::string workBuffer;

    // Minutes (and hours) from the hour stamp of the meteorological data to the
    // end of the time step.
    double dataTimeShiftMinutes = 0.0;
    double dataTimeShiftHours = 0.0;
    // Days per month, indexed 1..12.
    std::array<int, 13> monthLength = calendar::commonYearMonthLengths();

    // Grid geometry of the model and the rows of this process.
    int ncols = 0;
    int nrows = 0;
    int firstRow = 0;
    int lastRow = 0;
    double xllcorner = 0.0;
    double yllcorner = 0.0;
    double cellsize = 0.0;
    double nodata_value = -9999.0;
    // Relative cell area ("RelCellArea") when the configuration has it.
    double** relCellArea = nullptr;
    const RowColumnRange* rowColumnRange = nullptr;
    // Header of the last grid or stack file read.
    std::array<double, 12> gridHeader{};

    // GIF georeference and value mapping.
    double gifXOrigin = 0.0;
    double gifYOrigin = 0.0;
    double gifPixelSize = 0.0;
    double** gifGrid = nullptr;
    double gifExponentBelow = 0.0767528404;
    double gifFactorBelow = 8.916787e-05;
    double gifExponentAbove = 0.0767528404;
    double gifFactorAbove = 8.916787e-05;
    int gifThreshold = 127;

    // Date of the current step and first date of the run.
    int stepMinute = 0, stepHour = 0, stepDay = 0, stepMonth = 0, stepYear = 0;
    int startMinute = 0, startHour = 0, startDay = 0, startMonth = 0, startYear = 0;
    int timeStepMinutes = 0;
    // End date of the run and its MinuteIndex.
    int endMinute = 0, endHour = 0, endDay = 0, endMonth = 0, endYear = 0;
    std::int32_t endMinuteIndex = 0;

    // File formats of the grids this component writes.
    bool writeAsciiGrids = false;
    bool writeDoubleGrids = false;
    bool writeNetcdfGrids = false;
    // Prefixes of relative file names for writing and for reading.
    std::string outputDirectory;
    std::string inputDirectory;

    GridRegistry* gridRegistry = nullptr;
    // Process regions; one process here.
    double** mpiRegions = nullptr;
    double** mpiHelper = nullptr;
    int processRank = 0;
    int processCount = 1;

    int outputInterval = 0;  // hours

    // ---- grid and stack file state ----------------------------------------------
    // The netCDF and image branches of the grid and stack files.  fileName is
    // directory-prefixed; variablePart is the text from "<" on.  The readers
    // fill rows 1..nrows of the model grid.
    void readNetcdfGridInto(const std::string& fileName, const std::string& variablePart, double** grid);
    void readGifGridInto(const std::string& fileName, double** grid);
    void writeNetcdfGridRecord(const std::string& fileName, double* const* grid, bool doublePrecision);
    void writeNetcdfStackRecords(const std::string& fileName, double*** stack, int topLevel, bool doublePrecision);
    void writeNetcdfStackRowRecords(const std::string& fileName, const StackRowFill& fill, int topLevel,
                                    bool doublePrecision);
    // The ASCII and binary stack files: rowOf(r, scratch) gives row r's
    // values (levels of every cell), in scratch or elsewhere; null: nodata.
    using StackRowOf = std::function<const double*(int r, std::vector<double>& scratch)>;
    void writeStackFile(const std::string& name, const StackRowOf& rowOf, int topLevel, bool ascii,
                        bool doublePrecision, bool roundTripDigits);
    // Closes the netCDF input files this component keeps open.
    void closeNetcdfInputs();
    // The component's netCDF reader (its files stay open from step to step)
    // and writer, made at their first use.
    std::shared_ptr<NetcdfGridReader> netcdfReader;
    std::shared_ptr<NetcdfGridWriter> netcdfWriter;

private:
    using ValueTarget = std::variant<int*, long*, double*, float*, std::string*>;
    int scanValues(std::istream& file, std::span<const ValueTarget> targets, std::string_view label,
                   std::string& rest, bool withHints);
    void scanInRange(std::istream& file, ValueTarget target, std::string_view label, std::string_view section,
                     std::string_view key, const ValueRange& range, int code);
    [[noreturn]] void missingGrids(std::span<const std::string_view> names) const;
    // The entry of controlFileError with the line given, without throwing.
    void logControlFileError(std::string_view label, std::string_view key, long line) const;
    // After a section that is not found: one entry naming the control file
    // and the section header in it that comes closest to section.
    void logClosestSection(std::string_view section) const;

    // Grid and stack file internals.
    double** readGridRows(std::string_view fileName, double** grid, bool allocate, int fillMode, bool verbose,
                          double fillValue, bool fillFromNeighbours, bool readAllRows, bool haloRows, int& firstRead,
                          int& lastRead);
    void fillGridHoles(double** grid, const std::string& name, int fillMode, double fillValue,
                       bool fillFromNeighbours, double fileNodata, bool verbose);
    void writeGridFile(std::string_view fileName, double* const* grid, bool ascii, bool doublePrecision, bool netcdf,
                       bool masked, bool roundTripDigits);
    // addToStatistics for row[first..last] in column order, with weights[c]
    // (weight 1 without weights): the same sums, without a call per cell.
    void addRowToStatistics(const double* row, const double* weights, int first, int last);
    // Reads a stack file; allocate(first, last, topLevel) gives the stack to fill.
    int readStackRows(std::string_view fileName, bool readAllRows,
                      const std::function<double***(int, int, int)>& allocate);

    struct StatisticsSums {
        double weightSum = 0.0;
        double minimum = 0.0;
        double maximum = 0.0;
        double weightedSum = 0.0;
        double weightedSquares = 0.0;
        double nodata = -9999.0;
        bool started = false;
    } statistics;
};
