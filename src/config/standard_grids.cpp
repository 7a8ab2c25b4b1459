/*
 * Turns the grid sections of the control file into definitions, registry entries and cells, and
 * feeds zonal tables from those cells. A definition and its registry entry share one position: 1
 * for the zone grid, 2 for the elevation model, and o + 2 for grid o of the section.
 * readStandardGrids takes the positions without cells, readZoneAndElevationGrids then loads the
 * grids the others depend on, and readStandardGridCells loads the rest. Grids that nothing here
 * needs cell by cell may be held as one value or in coded form and are rebuilt on lookup. The
 * statistics methods work on the definitions that own a table.
 */
#include "config/standard_grids.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "config/defaultini.h"
#include "framework/keyed_values.h"
#include "framework/whole_numbers.h"
#include "framework/parallel_loops.h"
#include "framework/value_range.h"
#include "framework/string_utils.h"
#include "shell/log/logger.h"

namespace {

// The cast keeps a negative char away from isalnum, which is undefined for it. With "_" and "-"
// counted as key characters, "old_fillcode" is not taken for "fillcode".
bool isKeyCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-'; }

// The value text of key among the keys of a standard-grid line: what follows
// the "=" right after the key (blanks between them allowed) up to the next
// ";" or the end of the line; an empty text when the key stands without its
// "="; nothing when the key does not occur as a word.  A value is never
// taken from a later key or from text after another word.
std::optional<std::string> keyText(const std::string& keys, const std::string& key) {
    // A hit inside a longer word does not end the search: in "oldfillcode = 2; fillcode = 1" the
    // first hit is passed over and the second gives " 1".
    for (std::size_t p = keys.find(key); p != std::string::npos; p = keys.find(key, p + 1)) {
        const std::size_t after = p + key.size();
        if ((p > 0 && isKeyCharacter(keys[p - 1])) || (after < keys.size() && isKeyCharacter(keys[after]))) continue;
        std::size_t e = after;
        while (e < keys.size() && (keys[e] == ' ' || keys[e] == '\t')) ++e;
        if (e == keys.size() || keys[e] != '=') return std::string();
        // Keys need no ";" between them when one word is wanted: for "fillcode = 1 readcode = 1"
        // the text of fillcode is " 1 readcode = 1", and firstWord cuts it to "1".
        const std::size_t end = keys.find(';', e + 1);
        return keys.substr(e + 1, end == std::string::npos ? std::string::npos : end - e - 1);
    }
    return std::nullopt;
}

// The non-negative ints.
ValueRange nonNegativeInt() { return ValueRange::between(0.0, std::numeric_limits<int>::max()); }

// The value of a numeric key: its first word, read whole and checked (a
// missing value, "8e3" for a whole number or "0,005" end the run, 17).
class KeyReader {
public:
    KeyReader(const std::string& keys, Logger* log, const ValueSource& where) : keys_(keys), log_(log), where_(where) {}

    // An absent key leaves value untouched, which is how the defaults of the definition survive.
    // The range has to lie within int, because the checked number is cast to it.
    void whole(const std::string& key, int& value, const ValueRange& range) const {
        if (const auto text = keyText(keys_, key))
            value = static_cast<int>(wholeNumberInRange(log_, where_, key, firstWord(*text), range));
    }
    void number(const std::string& key, double& value, const ValueRange& range) const {
        if (const auto text = keyText(keys_, key)) value = numberInRange(log_, where_, key, firstWord(*text), range);
    }
    // The i-th word of the key's value (from 0), whole and checked.
    int wholeWord(const std::string& key, const std::vector<std::string>& words, std::size_t i,
                  const ValueRange& range) const {
        // A word past the end is passed on as an empty text and so fails like an unreadable
        // number: "periodicity = 5 d" has words 0 and 1 but no word 2.
        return static_cast<int>(wholeNumberInRange(log_, where_, key, i < words.size() ? words[i] : "", range));
    }

private:
    static std::string firstWord(const std::string& text) {
        const auto words = wordsOf(text);
        return words.empty() ? std::string() : words.front();
    }
    // The reader keeps references to the line and its source, so both must outlive it.
    const std::string& keys_;
    Logger* log_;
    const ValueSource& where_;
};

}  // namespace

// Each key is searched from the start of the text, so their order on the line is free. Values go
// straight into d, which must hold its defaults beforehand and may be partly changed when a later
// key ends the reading.
bool readStandardGridKeys(const std::string& keys, StandardGridDefinition& d, Logger* log, const ValueSource& where) {
    const KeyReader read(keys, log, where);
    // Asked separately, because whole() does not tell whether the key was there, and the caller
    // needs that to recognise a line without a fill code.
    const bool fillCodeFound = keyText(keys, "fillcode").has_value();
    read.whole("fillcode", d.fillCode, ValueRange::oneOf({0, 1, 2}));
    read.whole("readcode", d.readCode, ValueRange::anyInt());
    read.number("defaultValue", d.defaultValue, ValueRange::finite());
    read.whole("writecode", d.writeCode, nonNegativeInt());
    if (const auto text = keyText(keys, "outname")) {
        const auto words = wordsOf(*text);
        // An outname without a value is no error: the name stays as it was, and readStandardGrids
        // then falls back to the file name.
        if (!words.empty()) d.outputName = words.front();
    }
    if (const auto text = keyText(keys, "statfile")) {
        const auto words = wordsOf(*text);
        if (!words.empty()) d.statisticsFile = words.front();
    }
    read.whole("statcode", d.statisticsCode, ValueRange::anyInt());
    // All three words are needed: "periodicity = 3 d 1" gives count 3, letter "d" and phase 1.
    // Words after the third are ignored, so another key may follow without a ";".
    if (const auto text = keyText(keys, "periodicity")) {
        const auto words = wordsOf(*text);
        d.periodCount = read.wholeWord("periodicity", words, 0, ValueRange::anyInt());
        d.periodLetter = words.size() > 1 ? words[1] : std::string();
        d.periodPhase = read.wholeWord("periodicity", words, 2, ValueRange::anyInt());
        d.periodicFileName = std::string();
        if (const auto persistent = keyText(keys, "persistent")) {
            const auto flags = wordsOf(*persistent);
            d.persistent = read.wholeWord("persistent", flags, 0, ValueRange::oneOf({0, 1}));
            // Any second word is read as the revert count. A lone flag therefore has to be
            // followed by ";" or the line end: in "persistent = 0 statcode = 1" the word
            // "statcode" would be taken as the count and refused. With the flag alone, revertCount
            // stays unset.
            if (flags.size() > 1) d.revertCount = read.wholeWord("persistent", flags, 1, nonNegativeInt());
        }
    }
    return fillCodeFound;
}

void defaultini::readStandardGrids() {
    standardGridDefinitions.clear();
    // Entry 0 is a placeholder that keeps index and registry position equal; 1 and 2 are filled
    // from their own sections below.
    standardGridDefinitions.resize(3);
    findSection("[zone_grid]", true);
    readValue(controlFile, standardGridDefinitions[1].fileName, " Name for ");
    standardGridDefinitions[1].gridName = "[zone_grid]";
    findSection("[elevation_model]", true);
    readValue(controlFile, standardGridDefinitions[2].fileName, " Name for ");
    standardGridDefinitions[2].gridName = "[elevation_model]";

    findSection("[standard_grids]", true);
    int count = 0;
    readValue(controlFile, count, "counter/number of grids ");
    // Two registry positions already belong to the zone grid and the elevation model. The check
    // comes before the resize, where a negative count would turn into a huge size.
    if (count < 0 || count > GridRegistry::lastUsableEntry - 2) {
        *logger << "FATAL: " << count << " standard grids in [standard_grids] (at most "
                << GridRegistry::lastUsableEntry - 2 << ")" << "[end-entry]";
        throw 17;
    }
    registeredGridCount = count;
    // For 4 grids this makes 7 entries, 0 to 6, and the last grid lands at 4 + 2 = 6.
    standardGridDefinitions.resize(static_cast<std::size_t>(count) + 3);
    for (int o = 1; o <= count; ++o) {
        StandardGridDefinition& d = standardGridDefinitions[static_cast<std::size_t>(o) + 2];
        char label[200];
        std::snprintf(label, sizeof label, "\nerror reading a grid name or identifier %d in\n", o);
        std::string rest;
        readTwoValues(controlFile, d.fileName, d.gridName, label, rest);
        // The position is taken right after the line was read, so that messages about its keys
        // name this line.
        const ValueSource where{controlFileName, "[standard_grids]", "grid " + std::to_string(o),
                                lineOfPosition(controlFile)};
        // The old form has the fill code as third word, a whole number.
        std::istringstream words(rest);
        // In "landuse.asc landuse 0" the third word parses as a whole number and marks the old
        // form; in "soil.asc soil_types fillcode = 1" it is "fillcode", which does not parse.
        std::string third;
        int oldFillCode = 0;
        const bool oldForm = (words >> third) && parseWholeInt(third, oldFillCode);
        if (oldForm) {
            // The old fill code does not pass through the key reader, so its range is checked
            // here.
            requireInRange(logger, where, "fill code", oldFillCode, ValueRange::oneOf({0, 1, 2}));
            d.fillCode = oldFillCode;
            // Cutting the text behind the fill code leaves " readcode = 1" of " 0 readcode = 1",
            // so keys may follow in the old form too. A fillcode key among them replaces the old
            // value, since the keys are read afterwards.
            rest.erase(0, rest.find(third) + third.size());
        }
        const bool fillCodeFound = readStandardGridKeys(rest, d, logger, where);
        if (!oldForm && !fillCodeFound) {
            std::snprintf(label, sizeof label,
                          "\nerror reading the fillcode for standard grid %d (found neither in old nor in new style "
                          "standard grid definition) in\n",
                          o);
            controlFileError(label, name);
        }
        // From here on each grid of the section has an output name. Positions 1 and 2 get none,
        // which is why later uses still fall back to the file name.
        if (d.outputName.empty()) d.outputName = d.fileName;
        if (d.gridName == "latitude" || d.gridName == "longitude") {
            const bool latitude = d.gridName == "latitude";
            *logger << (latitude ? "found latitude grid on position: " : "found longitude grid on position: ") << o
                    << "[end-entry]";
            // The coordinate positions are kept in entry 1 as registry positions, where
            // isStaticStandardGrid looks them up. A second grid of the same name replaces the
            // first.
            GridRegistryEntry& first = (*gridRegistry)[1];
            (latitude ? first.latitudeFlag : first.longitudeFlag) = true;
            (latitude ? first.latitudeIndex : first.longitudeIndex) = o + 2;
        }
    }
    // The entries are taken now, so that grids made later find the positions
    // after them; their cells are read in the later steps.
    for (int p = 1; p <= count + 2; ++p) {
        const StandardGridDefinition& d = standardGridDefinitions[static_cast<std::size_t>(p)];
        // The position is registered with a null grid and write code 0. The null grid tells
        // readStandardGridCells what is still to be loaded; readStandardGridAt registers the
        // position again with the real write code.
        GridRegistryEntry& e = (*gridRegistry)[p];
        e.baseFileName = d.outputName.empty() ? d.fileName : d.outputName;
        e.ownsBaseFileName = true;
        // The outputs by write code are named after the output name.
        registerGrid(p, d.outputName.empty() ? d.fileName : d.outputName, nullptr, nullptr, 0, d.gridName, 0, 1, 0);
        e.fillMode = d.fillCode;
        e.inputFileName = d.fileName;
        e.fillValue = d.defaultValue;
    }
}

// A negative lastColumn stands for ncols. ownedGrids keeps the memory, so the returned rows are
// valid only while their owner stays in that list.
double** defaultini::makeOwnedGrid(int lastColumn) {
    ownedGrids.push_back(makeGrid(1, nrows, 1, lastColumn < 0 ? ncols : lastColumn, nrows));
    return ownedGrids.back().rows();
}

bool defaultini::isStaticStandardGrid(int p) const {
    // Positions 1 and 2 never count as static, and the upper bound also guards the index below.
    if (p < 3 || p >= static_cast<int>(standardGridDefinitions.size())) return false;
    const StandardGridDefinition& d = standardGridDefinitions[static_cast<std::size_t>(p)];
    // Only a grid that nothing of this object writes, sums, tabulates,
    // re-reads or reverts; the latitude and longitude go to the grid files.
    const GridRegistryEntry& first = (*gridRegistry)[1];
    // Each index is compared only when its flag is set, since otherwise it names no grid.
    const bool coordinate = (first.latitudeFlag && first.latitudeIndex == p) ||
                            (first.longitudeFlag && first.longitudeIndex == p);
    // The persistent test is not covered by the one before it: periodicity accepts any int, so a
    // count of -1 can stand beside a persistent flag of 0.
    return d.writeCode == 0 && !d.statisticsFile && d.periodCount == -1 && d.persistent != 0 && !coordinate;
}

// p must be a valid index of the definitions, because readCode is read before isStaticStandardGrid
// checks the range.
bool defaultini::keptAsUniformValue(int p) const {
    return standardGridDefinitions[static_cast<std::size_t>(p)].readCode < 1 && isStaticStandardGrid(p);
}

int defaultini::findGridForSetUp(std::string_view gridName, bool includeWithoutGrid) {
    const int p = findGrid(gridName, includeWithoutGrid);
    // The lookup counted by findGrid is taken back, so that a query during set-up does not keep
    // the grid from being coded. Without a hit there is no entry to correct.
    if (p > 0) --(*gridRegistry)[p].lookups;
    return p;
}

// Works in three passes: candidates are collected, encoded side by side, and then swapped in the
// registry one after the other. A lookup after this call gets its rows through makeOnLookup.
void defaultini::keepStandardGridsCoded() {
    // The smaller bound keeps p inside the definitions even if more grids have been registered
    // since they were read.
    const int last = std::min(registeredGridCount + 2, static_cast<int>(standardGridDefinitions.size()) - 1);
    std::vector<int> positions;
    for (int p = 3; p <= last; ++p) {
        const GridRegistryEntry& e = (*gridRegistry)[p];
        double** grid = e.grid;
        if (!e.isUsed() || !grid || e.stack || !isStaticStandardGrid(p)) continue;
        // A grid looked up by name may be linked (and written) by whoever
        // asked for it: only grids no lookup but those of findGridForSetUp
        // has asked for are coded.  The grids this object itself reads
        // through its own links during the steps stay grids.
        if (e.lookups > 0 || grid == zoneGrid || grid == elevationModel || grid == relCellArea ||
            std::find(landUseLayerGrids.begin(), landUseLayerGrids.end(), grid) != landUseLayerGrids.end())
            continue;
        positions.push_back(p);
    }
    // Each grid is coded on its own, the grids side by side.
    const auto count = static_cast<long long>(positions.size());
    // One slot for each candidate: a thread writes only its own slot, so the loop needs no lock.
    std::vector<std::shared_ptr<const CodedGrid>> codes(positions.size());
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(count > 1 && parallelPays(cellCount(1, nrows, ncols) * count)))
    for (long long k = 0; k < count; ++k) {
        const auto i = static_cast<std::size_t>(k);
        codes[i] = CodedGrid::encode((*gridRegistry)[positions[i]].grid, nrows, ncols);
    }
    for (std::size_t i = 0; i < positions.size(); ++i) {
        std::shared_ptr<const CodedGrid> coded = std::move(codes[i]);
        // Without a coded form the grid simply stays as it is, with its entry and owner unchanged.
        if (!coded) continue;
        GridRegistryEntry& e = (*gridRegistry)[positions[i]];
        // The pointer is copied first because it identifies the owner. Erasing the owner gives up
        // the rows, so the entry must not keep pointing to them.
        double** grid = e.grid;
        std::erase_if(ownedGrids, [grid](const OwnedGrid& owned) { return owned.rows() == grid; });
        e.grid = nullptr;
        e.coded = coded;
        // The closure holds its own share of the coded cells. It also holds this object, which
        // therefore has to outlive any lookup that calls it.
        e.makeOnLookup = [this, coded] {
            double** rows = makeOwnedGrid();
            coded->decodeInto(rows);
            return rows;
        };
    }
}

// Chooses the source of the cells: a model grid comes from its file with fill code 0, a read code
// below 1 means the default value, and anything else is read from the file with the grid's own
// fill code.
void defaultini::readStandardGridAt(int p, bool asModelGrid) {
    StandardGridDefinition& d = standardGridDefinitions[static_cast<std::size_t>(p)];
    OwnedGrid grid;
    // Cells outside the domain get nodata, the others the default, so zoneGrid must be loaded
    // before this runs. The closure keeps the position rather than a reference to d, because it
    // may be called long after this method has returned.
    const auto fillDefault = [this, p](double** rows) {
        const double value = standardGridDefinitions[static_cast<std::size_t>(p)].defaultValue;
        fillGridRows(rows, 1, nrows, 1, ncols,
                     [&](int r, int c) { return zoneGrid[r][c] == nodata_value ? nodata_value : value; });
    };
    if (!asModelGrid && d.readCode < 1 && keptAsUniformValue(p)) {
        // One value in every domain cell: the grid is made when a module asks
        // for it, filled as it is here.
        registerGrid(p, d.outputName.empty() ? d.fileName : d.outputName, nullptr, nullptr, 0, d.gridName,
                     d.writeCode, 1, nrows);
        // The entry has no rows, so output and statistics would skip it. That is why only grids
        // passing isStaticStandardGrid come here; one with write code 1, for example, gets real
        // cells below.
        GridRegistryEntry& e = (*gridRegistry)[p];
        e.uniform = GridRegistryEntry::UniformValue{d.defaultValue, zoneGrid, nodata_value};
        e.makeOnLookup = [this, fillDefault] {
            double** rows = makeOwnedGrid();
            fillDefault(rows);
            return rows;
        };
        return;
    }
    if (!asModelGrid && d.readCode < 1) {
        grid = makeGrid(1, nrows, 1, ncols, nrows);
        fillDefault(grid.rows());
    } else {
        readGrid(d.fileName, grid, asModelGrid ? 0 : d.fillCode, true, d.defaultValue, !asModelGrid);
    }
    registerGrid(p, d.outputName.empty() ? d.fileName : d.outputName, grid.rows(), nullptr, 0, d.gridName,
                 d.writeCode, 1, nrows);
    if (!asModelGrid && d.persistent == 0) {
        // The copy is taken from the cells as first read, before grid is moved away at the end.
        d.firstValues = makeGrid(1, nrows, 1, ncols, nrows);
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) d.firstValues[r][c] = grid[r][c];
    }
    // The registry already holds the row pointer, so moving the owner into the list must leave the
    // rows where they are.
    ownedGrids.push_back(std::move(grid));
}

// The zone grid comes first, because the elevation check and the default filling of later grids
// ask it which cells belong to the domain.
void defaultini::readZoneAndElevationGrids() {
    readStandardGridAt(1, true);
    zoneGrid = (*gridRegistry)[1].grid;
    readStandardGridAt(2, true);
    elevationModel = (*gridRegistry)[2].grid;
    // A cell of the domain lies on the earth's surface.
    const std::string& elevationFile = (*gridRegistry)[2].fileName;
    // Only domain cells are checked; outside them the elevation file may hold any value. The first
    // cell out of range is reported with its row and column.
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (zoneGrid[r][c] != nodata_value)
                requireInRange(logger,
                               {elevationFile, "[elevation_model]",
                                "cell row " + std::to_string(r) + " column " + std::to_string(c), 0},
                               "elevation", elevationModel[r][c], ValueRange::surfaceElevation());
    // river_links is loaded ahead of the other grids. Its entry has no cells yet, so the search
    // must include entries without a grid; p > 2 and the upper bound make sure that a definition
    // belongs to it.
    if (const int p = findGridForSetUp("river_links", true); p > 2 && p < static_cast<int>(standardGridDefinitions.size()))
        readStandardGridAt(p, false);
}

void defaultini::readStandardGridCells() {
    const int riverLinks = findGridForSetUp("river_links", false);
    const int last = std::min(registeredGridCount + 2, static_cast<int>(standardGridDefinitions.size()) - 1);
    for (int p = 3; p <= last; ++p) {
        // Grids already loaded are passed over, so that river_links is not read and registered
        // twice.
        if ((*gridRegistry)[p].grid || p == riverLinks) continue;
        readStandardGridAt(p, false);
    }
}

// ---- statistics -------------------------------------------------------------------

void defaultini::createStandardGridStatistics() {
    const int last = std::min(registeredGridCount + 2, static_cast<int>(standardGridDefinitions.size()) - 1);
    StatisticsDescriptorList ownList;
    StatisticsDescriptorList* list = statisticsDescriptors;
    int listSize = statisticsDescriptorCount;
    if (!list) {
        // Without the application's list the tables enter a list of their own.
        ownList.resize(statisticsListSize + 1);
        list = &ownList;
        listSize = statisticsListSize;
    }
    // A time step of 30 gives the table a minute column, one of 60 or more does not.
    const bool minuteColumn = general.timeStep >= 1 && general.timeStep <= 59;
    for (int p = 2; p <= last; ++p) {
        StandardGridDefinition& d = standardGridDefinitions[static_cast<std::size_t>(p)];
        if (!d.statisticsFile) continue;
        // Each grid gets a zone table of its own, so the values of one grid do not mix with those
        // of another. Only the code, relative area and weight sum are copied. The table is handed
        // over by pointer below, so it must not be resized while the statistics use it.
        d.zones.assign(zoneTable.size(), ZoneRecord{});
        for (std::size_t z = 0; z < zoneTable.size(); ++z) {
            d.zones[z][ZoneRecord::code] = zoneTable[z][ZoneRecord::code];
            d.zones[z][ZoneRecord::relativeArea] = zoneTable[z][ZoneRecord::relativeArea];
            d.zones[z][ZoneRecord::weightSum] = zoneTable[z][ZoneRecord::weightSum];
        }
        int status = 0;
        // The relative cell areas weigh the cells; kept as a value, the grid
        // is made now.
        if (!relCellArea)
            if (const int area = findGrid("RelCellArea", false); area > 0) relCellArea = (*gridRegistry)[area].grid;
        d.statistics = std::make_unique<zonalstatistic>(status, *logger, relCellArea, nrows, ncols, d.zones.data(),
                                                         zoneCount, d.statisticsCode, 5, *d.statisticsFile,
                                                         outputDirectory, 0, nullptr, minuteColumn);
        // The constructor reports failure through status, which is passed on as the exception
        // before a header is written.
        if (status != 0) throw status;
        d.statistics->writeHeader(d.gridName, "(default)", *list, listSize);
    }
}

template <typename F>
void defaultini::forEachStandardGridStatistics(F&& f) {
    // Visits the definitions in position order and passes over those without a table.
    for (StandardGridDefinition& d : standardGridDefinitions)
        if (d.statistics) f(*d.statistics, d);
}

void defaultini::resetStandardGridStatistics() {
    forEachStandardGridStatistics([](zonalstatistic& s, StandardGridDefinition&) { s.resetStep(); });
}

void defaultini::addStandardGridStatistics() {
    // The loop runs by index, because the position is needed to find the cells in the registry.
    for (std::size_t p = 0; p < standardGridDefinitions.size(); ++p) {
        StandardGridDefinition& d = standardGridDefinitions[p];
        if (!d.statistics) continue;
        double** grid = (*gridRegistry)[static_cast<int>(p)].grid;
        // A grid without rows adds nothing in this step.
        if (!grid) continue;
        const bool parallel = parallelPays(cellCount(1, nrows, ncols));
        // Rows may run in parallel, so the body only reads shared data and hands its values over
        // through add.
        d.statistics->addRows(1, nrows, parallel, [&](int r, auto&& add) {
            const ColumnRange range = columnRanges[static_cast<std::size_t>(r)];
            for (int c = range.first; c <= range.last; ++c) {
                if (zoneGrid[r][c] == nodata_value) continue;
                // A cell without a value adds nothing to its zone.
                if (grid[r][c] == nodata_value) continue;
                // Zone codes are stored as doubles and rounded to the nearest whole number: 6.9999
                // + 0.5 = 7.4999 gives 7, where a plain cast would give 6. Nodata was skipped
                // above and so never becomes an index.
                const auto code = static_cast<std::size_t>(std::floor(zoneGrid[r][c] + 0.5));
                add(c, zonePositionByCode[code], grid[r][c], 1.0);
            }
        });
    }
}

// The arguments arrive with the minute first but go on with the year first. All are ints, so the
// compiler does not notice a mix-up.
void defaultini::finishStandardGridStatistics(int minute, int hour, int day, int month, int year) {
    forEachStandardGridStatistics(
        [&](zonalstatistic& s, StandardGridDefinition&) { s.finishStep(year, month, day, hour, minute); });
}

// A table that cannot be written keeps none of the others from being flushed
// or released: the first failure is passed on after all of them.
void defaultini::flushStandardGridStatistics() {
    int firstFailure = 0;
    forEachStandardGridStatistics([&](zonalstatistic& s, StandardGridDefinition&) {
        try {
            s.flush();
        } catch (int code) {
            // Zero means "no failure" in firstFailure, so a thrown 0 is stored as 103 to keep it
            // from being lost. Only int exceptions are held back; any other type leaves the loop
            // at once.
            if (firstFailure == 0) firstFailure = code != 0 ? code : 103;
        }
    });
    if (firstFailure != 0) throw firstFailure;
}

// The released objects stay in their definitions, so later loops over the statistics still visit
// them.
void defaultini::releaseStandardGridStatistics() {
    int firstFailure = 0;
    forEachStandardGridStatistics([&](zonalstatistic& s, StandardGridDefinition&) {
        try {
            s.release();
        } catch (int code) {
            if (firstFailure == 0) firstFailure = code != 0 ? code : 103;
        }
    });
    if (firstFailure != 0) throw firstFailure;
}
