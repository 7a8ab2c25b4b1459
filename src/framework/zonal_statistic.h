#pragma once
// Zonal statistics tables.
//
// A zonalstatistic is one tab-separated table in which every row gives, for
// one aggregation interval, the weighted spatial mean of one output variable
// in every zone (subbasin or other zone) and over the whole area.  An owner
// drives it once per time step: resetStep(), addValue() for every cell with
// the cell's zone position and weight, finishStep() with the date.  Finished
// rows wait in a memory buffer of 2,097,152 bytes and are appended to the file
// block by block.  writeHeader() starts the file and enters the table's
// StatisticsDescriptor into the run's list of statistics tables, through which
// the external coupling reads each table's latest row by name.
//
// The table of an earlier run is replaced only by the complete table of this
// run: writeHeader() writes the header under a temporary name in the table's
// folder and every block of rows is appended there.  During a run the
// temporary file is handed to the run (RunOutputs), whose end renames it over
// the table's name, or to the name plus ".incomplete" when the run fails;
// outside a run complete() renames it.  A table dropped without complete()
// leaves the earlier table as it was.  A block that cannot be written whole
// is cut off again, so the table ends with whole rows.
//
// statcode: 1000 or less switches a table off.  Otherwise statcode / 1000 is
// the kind and statcode % 1000 the number of time steps per row:
//   1 total only, mean in time            2 every zone + total, mean in time
//   3 total only, sum in time             4 every zone + total, sum in time
//   5 listed zones + total, mean in time  6 listed zones + total, sum in time
//   7 and above: total only, sum in time (buffer and descriptor sized as 5, 6)
// Steps per row 0 gives a table with its header and never a row.

#include <array>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "framework/parallel_loops.h"
#include "framework/replaced_file.h"
#include "framework/time_series_table.h"

class Logger;

// One zone of a zone table: five doubles.  A zone table has zone count + 1
// records; record 0 stands for the whole area, records 1..n hold the zones in
// ascending order of their codes.
//   [0] while the table is built: the zone's weight sum (cells, or the sum of
//       the "RelCellArea" values); in the statistics: the weight count
//   [1] while the table is built: the cell count; in the statistics: the
//       value sum
//   [2] zone code
//   [3] relative area of the zone (record 0: the total area in km2)
//   [4] weight sum (weights multiplied by the weight grid)
struct ZoneRecord {
    static constexpr std::size_t weightCount = 0;
    static constexpr std::size_t valueSum = 1;
    static constexpr std::size_t code = 2;
    static constexpr std::size_t relativeArea = 3;
    static constexpr std::size_t weightSum = 4;

    std::array<double, 5> field{};

    double& operator[](std::size_t i) { return field[i]; }
    const double& operator[](std::size_t i) const { return field[i]; }
};

// The columns of one statistics table as the run's list sees them.  All
// arrays are 1-based (entry 0 unused).  They belong to the table and are
// shared with its entry in the list, so the list sees every new row without
// copying; they stay valid in the list after the table is released.
struct StatisticsColumns {
    std::vector<double> values;         // the last finished row, zone columns then the total
    std::vector<double> work;           // sums of the external coupling between synchronisation points
    std::vector<double> relativeAreas;  // per column; the total column 1.0
    std::vector<int> zoneCodes;         // per column; the total column 0
    std::string description;            // "<description>_submodel:<module name>"
};

// One entry of the run's list of statistics tables.
struct StatisticsDescriptor {
    // Date of the table's last finished row; an entry in the list keeps the
    // date of the moment it was entered and is not read.
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    // Readers use value positions 1 .. columnCount - 1.
    int columnCount = 0;
    // Null marks a free entry.
    std::shared_ptr<StatisticsColumns> columns;

    bool isUsed() const { return columns != nullptr; }
};

using StatisticsDescriptorList = std::vector<StatisticsDescriptor>;
// Usable entries of the run's list; the list has one more, which always stays
// free.
inline constexpr int statisticsListSize = 200;

class zonalstatistic {
protected:
    // The sums of one zone over the cells of one row (or of a ZoneAdder).
    struct ZoneRowSums {
        int zone = 0;
        double weightCount = 0.0;
        double valueSum = 0.0;
        double weightSum = 0.0;
    };

public:
    // Bytes of row values a full buffer holds.
    static constexpr std::size_t defaultBufferBytes = 2097152;
    // Weight grid cells at or below this count their cell with its plain weight.
    static constexpr double weightNodata = -9999.0;

    // status: 0 on success, 1 on failure (a listed code without a zone,
    // listed codes not ascending, no memory).  weightGrid (rows 1..weightRows,
    // columns 1..weightColumns) may be null; zones is the owner's zone table
    // 0..zoneCount, shared with the table.  A relative file name gets the
    // output directory in front.  listedCodes holds listedCount ascending zone
    // codes at positions 1..listedCount (the owner's array, kept by pointer).
    // bufferBytes sizes the row buffer (tests use small buffers).
    zonalstatistic(int& status, Logger& log, const double* const* weightGrid, int weightRows, int weightColumns,
                   ZoneRecord* zones, int zoneCount, int statcode, int precision, const std::string& fileName,
                   const std::string& outputDirectory, int listedCount, const int* listedCodes, bool minuteColumn,
                   std::size_t bufferBytes = defaultBufferBytes);
    virtual ~zonalstatistic();

    zonalstatistic(const zonalstatistic&) = delete;
    zonalstatistic& operator=(const zonalstatistic&) = delete;

    // Opens the file with the given stdio mode; error 15 when it cannot.
    virtual void openFile(const char* mode);
    // Closes it; error 16 when it cannot.
    virtual void closeFile();
    // Appends the buffered rows to the file and empties the buffer.
    virtual void flush();
    // Adds one cell (grid row and column for the weight grid) to zone position zone.
    virtual void addValue(int row, int column, int zone, double value, double weight);
    // One zone's sums, taken from a table while one thread adds a run of
    // cells to them and put back at the end (putBack): threads that fill
    // neighbouring zones of one table side by side then write the table's
    // zone records once instead of at every cell, where their cache lines
    // would pass from core to core.  add weights a cell as addValue does and
    // the sums take the same values in the same order.  While it lives
    // nothing else may add to its zone.  An adder of no table, of a table
    // that does not collect or of a zone outside it adds nothing.
    class ZoneAdder {
    public:
        ZoneAdder(zonalstatistic* table, int zone);
        void add(int row, int column, double value, double weight) {
            if (table_) table_->addToRowSums(sums_, row, column, value, weight);
        }
        void putBack();

    private:
        zonalstatistic* table_ = nullptr;
        ZoneRowSums sums_;
    };
    // Adds the cells of rows firstRow..lastRow as addValue does, the rows
    // going to the threads when parallel is true: visitRow(r, add) calls
    // add(column, zone, value, weight) for the cells of row r in column
    // order (every row is visited, also when the table is off).  Each row sums its own cells; the rows' sums go into the zones in
    // row order, so the table is the same for every thread count.
    template <typename VisitRow>
    void addRows(int firstRow, int lastRow, bool parallel, VisitRow&& visitRow);
    // The same sums from a cell loop of the caller's own that feeds several
    // tables at once: startRows, then addToRow for the cells of every row
    // firstRow..lastRow in column order (each row on one thread, the rows on
    // any threads), then finishRows, which adds the rows' sums to the zones
    // in row order as addRows does.
    void startRows(int firstRow, int lastRow);
    void addToRow(int row, int column, int zone, double value, double weight);
    void finishRows();
    // Starts a step.
    virtual void resetStep();
    // Keeps summing the zones step by step also when the table writes no
    // file (a code of 1000 or less): for a module whose computation reads
    // the zone sums, not only its output.
    void collectWithoutFile() { collectsWithoutFile_ = true; }
    // Ends a step; makes a row when the row's steps are complete.
    virtual void finishStep(int year, int month, int day, int hour, int minute);
    // Creates the file with its three header lines and enters the descriptor
    // into the first free entry of list[0 .. size-1]; returns that position,
    // or -1 when the table is off or the list is full.
    virtual int writeHeader(const std::string& description, const std::string& moduleName,
                            StatisticsDescriptorList& list, int size);
    // Writes what is buffered and frees the table's memory; afterwards every
    // operation does nothing.  Completes the file (complete()).
    virtual void release();
    // Writes what is buffered and gives the table its name when it stands
    // under a temporary name of its own (not handed to a run).  A rename that
    // fails is error 16.
    void complete();

    bool isConstructed() const { return constructed_ == 1; }
    bool isOn() const { return kind_ > 0; }
    int getKind() const { return kind_; }
    int getStepsPerRow() const { return stepsPerRow_; }
    std::size_t getCapacity() const { return capacity_; }
    std::size_t getBufferedRowCount() const { return bufferedRows_; }
    // The file name, with the output directory in front where it was relative.
    const std::string& getFileName() const { return fileName_; }
    const StatisticsDescriptor& getDescriptor() const { return descriptor_; }

protected:
    // Adds one cell to a row's sums, weighted as addValue weights it.
    void addToRowSums(ZoneRowSums& sums, int row, int column, double value, double weight) const {
        sums.weightCount += weight;
        if (weightGrid_ && row >= 1 && row <= weightRows_ && column >= 1 && column <= weightColumns_) {
            const double g = weightGrid_[row][column];
            if (g > weightNodata) {
                sums.weightSum += g * weight;
                sums.valueSum += value * g * weight;
                return;
            }
        }
        sums.weightSum += weight;
        sums.valueSum += value * weight;
    }
    // Adds the sums of every row, row by row, to the zones.
    void mergeRowSums();

    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };

    bool hasZoneColumnsOfAllZones() const { return kind_ == 2 || kind_ == 4; }
    bool hasListedZoneColumns() const { return kind_ == 5 || kind_ == 6; }
    bool isMeanKind() const { return kind_ == 1 || kind_ == 2 || kind_ == 5; }
    // Size of the row and descriptor value arrays (entries 0..size-1).
    std::size_t valueArraySize() const;
    // Zone positions of the zone columns in column order.
    std::vector<int> zoneColumnPositions() const;
    // The first two header lines up to their ends: the date columns, then per
    // zone column its code in quotes, or its area (seven decimals).  Each
    // column's code (with value 0) or area also goes to the given tables.
    std::string zoneCodeHeader(const std::vector<int>& positions,
                               std::initializer_list<StatisticsColumns*> tables) const;
    std::string zoneAreaHeader(const std::vector<int>& positions, const std::function<double(int)>& areaOf,
                               std::initializer_list<StatisticsColumns*> tables) const;
    // Appends a new row with the date to the buffer and returns it.
    DatedRow& appendRow(int year, int month, int day, int hour, int minute);
    // Puts a value into the next column of the current row and the descriptor.
    void putColumn(DatedRow& row, double value);
    // Adds the carried sums of the earlier steps of the row to the zones
    // firstZone..n.
    void addCarriedSums(int firstZone);
    void keepCarriedSums();
    void clearCarriedSums();
    // Writes text to the open file; error 18 with the write error's text.
    // What the failed write left of it is cut off again: the file keeps the
    // length it had when it was opened.
    void writeChecked(const std::string& text);
    // Starts the file under its temporary name (see the class comment).
    void startReplacement();
    // Hands the temporary file, header written, to the run when one holds
    // its outputs.
    void holdReplacement() { replacement_.holdUntilRunEnds(); }
    // Renames the temporary file over the table's name; error 16 when the
    // rename fails.
    void commitReplacement();
    // "\t%.*f" of the table's precision, or "\t%.6g" from precision 99.
    void appendValue(std::string& out, double value) const;
    // Finds the first free entry of list[0 .. size-1]; -1 when there is none.
    static int firstFreeEntry(const StatisticsDescriptorList& list, int size);
    bool isReady() const { return kind_ > 0 && !released_; }
    // Whether addValue, addRows and resetStep work on the zones.
    bool collects() const { return (kind_ > 0 || collectsWithoutFile_) && !released_; }

    int constructed_ = 0;
    bool minuteColumn_ = false;
    Logger* log_;
    ZoneRecord* zones_;
    std::vector<DatedRow> rows_;  // positions 1..capacity; position 0 unused
    StatisticsDescriptor descriptor_;
    std::size_t capacity_ = 0;
    std::size_t bufferedRows_ = 0;
    std::size_t filledColumns_ = 0;
    std::size_t bufferBytes_ = defaultBufferBytes;
    const double* const* weightGrid_;
    int weightRows_;
    int weightColumns_;
    int zoneCount_;
    int precision_;
    int kind_ = -1;
    int stepsPerRow_ = 0;
    int listedCount_ = 0;
    const int* listedCodes_ = nullptr;
    std::string fileName_;
    std::string outputDirectory_;
    std::unique_ptr<std::FILE, FileCloser> file_;
    // The length of the file when it was opened, to which a failed write is
    // cut back.
    long long openedLength_ = 0;
    std::string openedPath_;
    // The table's temporary file, until it is complete.
    ReplacedFile replacement_;
    double lastZoneMean_ = 0.0;
    int stepCounter_ = 0;
    // Sums of the earlier steps of the current row, zones 0..n (only with two
    // or more steps per row).
    std::vector<double> carriedValueSums_;
    std::vector<double> carriedWeightCounts_;
    std::vector<double> carriedWeightSums_;
    // Zone position of each listed code, positions 1..listed.
    std::vector<int> listedMap_;
    bool released_ = false;
    bool collectsWithoutFile_ = false;
    // Per row of the last addRows: the sums of the zones the row's cells
    // belong to, in the order the zones first appear in the row.
    std::vector<std::vector<ZoneRowSums>> rowSums_;
    // The first row of the rows started by startRows, and whether they collect.
    int startedFirstRow_ = 0;
    bool startedRowsCollect_ = false;
};

template <typename VisitRow>
void zonalstatistic::addRows(int firstRow, int lastRow, bool parallel, VisitRow&& visitRow) {
    if (lastRow < firstRow) return;
    // A table that is off still visits the rows: the visits may do more than add.
    const bool ready = collects();
    if (ready) rowSums_.resize(static_cast<std::size_t>(lastRow - firstRow) + 1);
#pragma omp parallel if (countedFork(parallel))
    {
        // Where a zone's sums stand in the current row's list, -1 when absent.
        std::vector<int> slots(static_cast<std::size_t>(zoneCount_) + 1, -1);
#pragma omp for schedule(dynamic, 1)
        for (int r = firstRow; r <= lastRow; ++r) {
            std::vector<ZoneRowSums> unused;
            std::vector<ZoneRowSums>& sums = ready ? rowSums_[static_cast<std::size_t>(r - firstRow)] : unused;
            sums.clear();
            visitRow(r, [&](int column, int zone, double value, double weight) {
                if (!ready || zone < 0 || zone > zoneCount_) return;
                int& slot = slots[static_cast<std::size_t>(zone)];
                if (slot < 0) {
                    slot = static_cast<int>(sums.size());
                    sums.push_back(ZoneRowSums{zone});
                }
                addToRowSums(sums[static_cast<std::size_t>(slot)], r, column, value, weight);
            });
            for (const ZoneRowSums& z : sums) slots[static_cast<std::size_t>(z.zone)] = -1;
        }
    }
    if (ready) mergeRowSums();
}
