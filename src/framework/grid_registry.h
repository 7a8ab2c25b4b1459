#pragma once
// The grid registry: the one table of named grids that all modules of a run
// share.  A module registers every grid it produces under a grid name, with
// the file name and write code that say whether, when and under which names it
// and its running sums, means, minima and maxima are written; any later module
// finds the grid by that name.
//
// Entries 1..999 hold grids (entry 0 is never used, entry 1000 exists but
// cannot be registered into).  Entry 1 is the zone grid: a cell belongs to the
// model domain when its value there is greater than nodata.
//
// Registration, release and lookups are operations of modelobject (it logs the
// errors); this table keeps the entries and performs the scans.  Every scan
// covers the entries up to the highest used one and skips free entries, so
// releasing one grid never hides grids registered after it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "framework/memory_handling.h"

// A static grid kept as one code per cell and a table of its distinct
// values (to the bit): 1 byte per cell for up to 256 values, 2 bytes for up
// to 65536.  Rows 1..lastRow and columns 0..lastColumn are kept, so that the
// grid made again from the codes equals the coded one in every element.
class CodedGrid {
public:
    static constexpr std::size_t largestTable = 65536;
    // The codes of grid, or none when it holds more than largestTable values.
    static std::shared_ptr<const CodedGrid> encode(const double* const* grid, int lastRow, int lastColumn);
    CodedGrid(const CodedGrid&) = delete;
    CodedGrid& operator=(const CodedGrid&) = delete;

    double operator()(int row, int column) const {
        const std::size_t cell = static_cast<std::size_t>(row) * stride_ + static_cast<std::size_t>(column);
        return table_[wide_ ? wideCodes_[cell] : narrowCodes_[cell]];
    }
    // Writes every kept element into grid (rows 1..lastRow, columns 0..lastColumn).
    void decodeInto(double* const* grid) const;
    std::size_t valueCount() const { return values_.size(); }
    std::size_t bytesPerCell() const { return wide_ ? 2 : 1; }
    int lastRow() const { return lastRow_; }
    int lastColumn() const { return static_cast<int>(stride_) - 1; }

private:
    CodedGrid() = default;
    std::vector<double> values_;
    std::vector<std::uint8_t> narrowStore_;
    std::vector<std::uint16_t> wideStore_;
    // Views of the vectors above for the reads.
    const double* table_ = nullptr;
    const std::uint8_t* narrowCodes_ = nullptr;
    const std::uint16_t* wideCodes_ = nullptr;
    std::size_t stride_ = 0;  // codes per row: columns 0..lastColumn
    int lastRow_ = 0;
    bool wide_ = false;
};

struct GridRegistryEntry {
    // The grid; owned by the registering module.
    double** grid = nullptr;
    // A grid that its module makes only when it is asked for: while grid is
    // null, the first lookup by name calls this, which makes and fills the
    // grid (the module keeps owning it) and gives it back.  A module uses it
    // for a grid with write code 0 that it only copies out of its own arrays,
    // so that a run in which no other module reads the grid never holds it.
    std::function<double**()> makeOnLookup;
    // With makeOnLookup: the values of the grid come only from the steps of
    // its module, so only a lookup before the first step may make it (see
    // GridRegistry::makeOnLookupBeforeSteps).
    bool madeOnlyBeforeSteps = false;
    // Accumulators for the tens and hundreds digits of the write code; owned here.
    OwnedGrid sumGrid;
    OwnedGrid minimumGrid;
    OwnedGrid maximumGrid;
    // A stack instead of (or besides) the grid; owned by the registering module.
    double*** stack = nullptr;
    int levelCount = 0;  // the stack's last level
    std::string fileName;  // absolute or relative to the output directory
    std::string sumFileName;
    std::string minimumFileName;
    std::string maximumFileName;
    std::string gridName;  // the lookup key, at most 100 characters
    // A grid made on lookup whose every domain cell holds one value: while
    // the grid is not made, that value stands for it, and a module that only
    // reads the domain cells reads it through a RegisteredGridReader without
    // making the grid.  makeOnLookup still makes the whole grid, every cell
    // as the module would have held it.
    struct UniformValue {
        double value = 0.0;
        // The domain: the cells where this grid is not nodata.
        const double* const* domain = nullptr;
        double nodata = -9999.0;
    };
    std::optional<UniformValue> uniform;
    // A static grid made on lookup whose cells are kept as codes: while the
    // grid is not made, a RegisteredGridReader reads the codes.  makeOnLookup
    // makes the whole grid from them.
    std::shared_ptr<const CodedGrid> coded;
    int unitsDigit = 0;
    int tensDigit = 0;
    int minimumFlag = 0;
    int maximumFlag = 0;
    int accumulatorsStarted = 0;  // 0 until the first by-code write set minimum and maximum
    // The lookups of the entry by name (GridRegistry::lookup): a module that
    // reads its own grids through its own pointers sees from it whether any
    // other module asked for one.
    int lookups = 0;
    // The grid or stack is state that a later run reads back: its own files
    // carry the digits that read back to the same values (sums, means and
    // extremes keep six).
    bool storedState = false;
    // Used only by the configuration's reading of standard grids.
    int fillMode = 0;
    std::string inputFileName;
    double fillValue = 0.0;
    int stackToGridFlag = 0;
    double stepCounter = 0.0;  // by-code writes since the accumulators were last written
    int thousandsDigit = 0;
    OwnedGrid vegetationGrid;  // accumulator for the thousands digit
    std::string vegetationFileName;
    int vegetationWriteFlag = 0;
    int vegetationResetFlag = 0;
    double** vegetationStart = nullptr;  // looked up once, then kept
    double** vegetationStop = nullptr;
    double** vegetationDuration = nullptr;
    std::optional<std::string> baseFileName;
    bool ownsBaseFileName = false;
    int repeatCounter = 0;
    // Date of the last dated file name written.
    int lastYear = 0, lastMonth = 0, lastDay = 0, lastHour = 0, lastMinute = 0;
    // Rows of this process for which the accumulators are allocated.
    int firstRow = 0;
    int lastRow = 0;
    // Meaningful in entry 1 only: standard grids "latitude" and "longitude" and their positions.
    bool latitudeFlag = false;
    bool longitudeFlag = false;
    int latitudeIndex = 0;
    int longitudeIndex = 0;

    // A used entry holds a registered grid (its names may be empty).
    bool isUsed() const { return used_; }

private:
    friend class GridRegistry;
    bool used_ = false;
};

// Reads the domain cells of a registered grid: the grid's cells once it is
// made, before that its codes or the entry's uniform value (nodata outside
// the domain), so that a module that only reads a static grid never makes it.  The
// entry is asked at every read: when another module makes the grid later
// (and may write it), the reader follows the grid from then on.
class RegisteredGridReader {
public:
    RegisteredGridReader() = default;
    explicit RegisteredGridReader(const GridRegistryEntry* entry) : entry_(entry) {}
    // False for a grid that is not registered.
    explicit operator bool() const { return entry_ != nullptr; }
    // The uniform value while the grid is not made; nothing once it is.
    std::optional<double> uniformValue() const {
        if (!entry_ || entry_->grid || !entry_->uniform) return std::nullopt;
        return entry_->uniform->value;
    }
    double operator()(int row, int column) const {
        if (const double* const* grid = entry_->grid) return grid[row][column];
        if (const CodedGrid* coded = entry_->coded.get()) return (*coded)(row, column);
        const GridRegistryEntry::UniformValue& u = *entry_->uniform;
        return u.domain[row][column] == u.nodata ? u.nodata : u.value;
    }

private:
    const GridRegistryEntry* entry_ = nullptr;
};

class GridRegistry {
public:
    // What lookup throws for a grid made only before the steps that is
    // asked for once they have begun (modelobject::findGrid reports it).
    struct LateLookup : std::runtime_error {
        explicit LateLookup(const std::string& gridName) : std::runtime_error(gridName) {}
    };

    static constexpr int entryCount = 1001;    // entries 0..1000
    static constexpr int lastUsableEntry = 999;
    static constexpr int refusedEntry = 1000;  // what the free-slot search gives when the table is full

    GridRegistry() : entries_(entryCount) {}
    GridRegistry(const GridRegistry&) = delete;
    GridRegistry& operator=(const GridRegistry&) = delete;

    GridRegistryEntry& operator[](int index) { return entries_[static_cast<std::size_t>(index)]; }
    const GridRegistryEntry& operator[](int index) const { return entries_[static_cast<std::size_t>(index)]; }

    // The first free entry in 1..999, or 1000 when all are used.
    int freeEntry() const;
    // The first used entry whose grid name equals name exactly; entries
    // without a grid count only with includeWithoutGrid.  0 when none.
    int find(std::string_view name, bool includeWithoutGrid) const;
    // find for a module that uses the grid: a grid made on lookup counts as
    // there, and the first lookup makes it.
    int lookup(std::string_view name, bool includeWithoutGrid);
    // A reader of the grid lookup(name, false) would give: an entry with a
    // uniform value or codes stays unmade, any other grid is made as by lookup.  An
    // empty reader when there is none.
    RegisteredGridReader reader(std::string_view name);
    // The entry lookup(name, false) would give, without making its grid: an
    // entry made on lookup that no one has asked for yet keeps a null grid.
    int findWithoutMaking(std::string_view name) const;
    // Leaves the grid of the used entry index unmade until a lookup asks for
    // it while the run is set up; make then makes it as registration would
    // have (the module keeps owning it), and from then on the module's steps
    // fill it.  For a result of the module's step that the module itself
    // does not need as a grid: a run in which no other module, no output and
    // no coupling looks it up never holds it.  Modules, data assimilation,
    // special output and external coupling look their grids up while the run
    // is set up; a lookup after the first step would find a grid that missed
    // the steps before it, so lookup refuses it (LateLookup) instead of
    // giving silently wrong values.
    void makeOnLookupBeforeSteps(int index, std::function<double**()> make);
    // The set-up of the run is over: its steps begin.
    void beginSteps() { stepsBegun_ = true; }
    bool stepsBegun() const { return stepsBegun_; }
    // The highest used entry, 0 when none is used.
    int highestUsedEntry() const { return highestUsed_; }

    // Marks the entry used (after modelobject::registerGrid has filled it).
    void markUsed(int index);
    // Frees the entry: names, accumulators and their file names go, units
    // digit, level count, grid, stack and step counter become 0, an owned base
    // file name is dropped.  The grid and stack stay with their module.
    void release(int index);

private:
    std::vector<GridRegistryEntry> entries_;
    int highestUsed_ = 0;
    bool stepsBegun_ = false;
};
