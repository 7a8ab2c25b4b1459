/*
 * Gathers weighted values per zone and turns them into dated rows of a text table. writeHeader
 * starts the file; then each step runs resetStep, the adding of values and finishStep, in that
 * order. When a row spans several steps, the sums are carried between them, and a row is made once
 * the step count is reached. Rows wait in a buffer until flush appends them to the file, and
 * complete or release brings out the rest. Zones, rows and columns are counted from 1; position 0
 * holds no output. Failures while writing are logged and thrown as integers.
 */
#include "framework/zonal_statistic.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <new>
#include <string>

#include "framework/file_errors.h"
#include "framework/modelobject.h"
#include "framework/statistics_text.h"
#include "shell/log/logger.h"
#include "shell/signals/signals.h"

// The zone records, weight grid and listed codes are kept as pointers, not copied, so the caller
// must keep them alive as long as the table is used. Errors during setup come back through status;
// the exceptions thrown inside are caught here.
zonalstatistic::zonalstatistic(int& status, Logger& log, const double* const* weightGrid, int weightRows,
                               int weightColumns, ZoneRecord* zones, int zoneCount, int statcode, int precision,
                               const std::string& fileName, const std::string& outputDirectory, int listedCount,
                               const int* listedCodes, bool minuteColumn, std::size_t bufferBytes)
    : minuteColumn_(minuteColumn),
      log_(&log),
      zones_(zones),
      bufferBytes_(bufferBytes),
      weightGrid_(weightGrid),
      weightRows_(weightRows),
      weightColumns_(weightColumns),
      zoneCount_(std::max(zoneCount, 0)),
      precision_(precision),
      fileName_(fileName),
      outputDirectory_(outputDirectory) {
    status = 0;
    // Codes up to 1000 ask for no table: the object counts as constructed, status stays 0 and kind
    // -1 marks it as idle.
    if (statcode <= 1000) {
        kind_ = -1;
        constructed_ = 1;
        return;
    }
    try {
        // The thousands give the kind and the rest the steps per row: 3024 means kind 3 with one
        // row every 24 steps.
        kind_ = statcode / 1000;
        stepsPerRow_ = statcode % 1000;
        // More listed codes than zones cannot be used, and without an array the count falls to 0,
        // so later loops never read through a null pointer.
        listedCount_ = std::clamp(listedCount, 0, zoneCount_);
        if (!listedCodes) listedCount_ = 0;
        listedCodes_ = listedCodes;
        stepCounter_ = 0;

        prefixRelativePath(outputDirectory_, fileName_);

        // Each listed code must belong to a zone, and the codes must rise, so
        // that the listed columns follow the zones' order.
        if (listedCount_ > 0) {
            listedMap_.assign(static_cast<std::size_t>(listedCount_) + 1, 0);
            for (int j = 1; j <= listedCount_; ++j) {
                const int code = listedCodes_[j];
                // Equal codes are refused as well, so no zone can be listed twice.
                if (j > 1 && code <= listedCodes_[j - 1]) {
                    *log_ << "\n\n ------ error ------\n\n the codes of the output list are not in ascending order ("
                          << code << ")[end-entry]";
                    kind_ = -1;
                    status = 1;
                    return;
                }
                int found = 0;
                // The search may start at j because zones and listed codes both rise: the third
                // listed code has at least two smaller ones before it and cannot stand before
                // position 3.
                for (int k = j; k <= zoneCount_; ++k) {
                    if (static_cast<int>(zones_[k][ZoneRecord::code]) == code) {
                        found = k;
                        break;
                    }
                }
                if (found == 0) {
                    *log_ << "\n\n ------ error ------\n\n there is a code in the output list which no zone exists for ("
                          << code << ")[end-entry]";
                    kind_ = -1;
                    status = 1;
                    return;
                }
                listedMap_[static_cast<std::size_t>(j)] = found;
            }
        }

        // Estimates the memory of one row as 8 bytes per column plus 16 for the date. With 10
        // zones and the total that is 11 * 8 + 16 = 104 bytes, so a buffer of 10400 bytes holds
        // 100 rows.
        std::size_t rowBytes = 0;
        if (kind_ == 1 || kind_ == 3)
            rowBytes = 32;
        else if (hasZoneColumnsOfAllZones())
            rowBytes = (static_cast<std::size_t>(zoneCount_) + 1) * 8 + 16;
        else
            rowBytes = (static_cast<std::size_t>(listedCount_) + 1) * 8 + 16;
        // At least one row always fits; with a capacity of 1 each finished row goes straight to
        // the file.
        capacity_ = std::max<std::size_t>(1, bufferBytes_ / rowBytes);
        // The reservation is capped, so a large buffer setting does not claim its memory before
        // rows exist. appendRow adds more as needed.
        rows_.reserve(std::min<std::size_t>(capacity_ + 1, 1024));
        rows_.emplace_back();  // position 0 holds no row

        // The columns are shared: the copy of the descriptor that writeHeader puts into the list
        // points to the same arrays and so sees the values of later rows.
        auto columns = std::make_shared<StatisticsColumns>();
        const std::size_t size = valueArraySize();
        columns->values.assign(size, 0.0);
        columns->work.assign(size, 0.0);
        columns->relativeAreas.assign(size, 0.0);
        columns->zoneCodes.assign(size, 0);
        descriptor_.columns = std::move(columns);
        // Position 0 is not a column, hence the size less one: 10 zones give size 12 and 11
        // columns, the last one the total.
        descriptor_.columnCount = (kind_ == 1 || kind_ == 3) ? 2 : static_cast<int>(size) - 1;

        for (int z = 0; z <= zoneCount_; ++z) {
            zones_[z][ZoneRecord::weightCount] = 0.0;
            zones_[z][ZoneRecord::valueSum] = 0.0;
            zones_[z][ZoneRecord::weightSum] = 0.0;
        }

        // With one step per row nothing is carried, and the three arrays stay empty.
        if (stepsPerRow_ >= 2) {
            try {
                const std::size_t n = static_cast<std::size_t>(zoneCount_) + 1;
                carriedValueSums_.assign(n, 0.0);
                carriedWeightCounts_.assign(n, 0.0);
                carriedWeightSums_.assign(n, 0.0);
            } catch (const std::bad_alloc&) {
                *log_ << "FATAL: no free memory in zonalstatistik::zonalstatistik " << "[end-entry]";
                throw;
            }
        }
        // Set only after everything is allocated, because release completes the file only for a
        // table that got this far.
        constructed_ = 1;
    } catch (...) {
        kind_ = -1;
        constructed_ = 0;
        status = 1;
    }
}

// Does not flush. Rows still buffered reach the file through flush, complete or release, which
// must run before.
zonalstatistic::~zonalstatistic() = default;

// Two more than the zone columns: the unused position 0 and the total. Kinds 1 and 3 have the
// total alone.
std::size_t zonalstatistic::valueArraySize() const {
    if (kind_ == 1 || kind_ == 3) return 2;
    if (hasZoneColumnsOfAllZones()) return static_cast<std::size_t>(zoneCount_) + 2;
    return static_cast<std::size_t>(listedCount_) + 2;
}

// Builds the first header line and, along the way, enters the codes into the given tables and
// clears their values. Columns are numbered by their place in positions, not by zone: listed zones
// 3 and 7 become columns 1 and 2.
std::string zonalstatistic::zoneCodeHeader(const std::vector<int>& positions,
                                           std::initializer_list<StatisticsColumns*> tables) const {
    std::string text = minuteColumn_ ? "YY\tMM\tDD\tHH\tmm" : "YY\tMM\tDD\tHH";
    std::size_t column = 0;
    for (const int z : positions) {
        ++column;
        const double code = zones_[z][ZoneRecord::code];
        text += "\t\"";
        appendFixed(text, code, 0);
        text += '"';
        for (StatisticsColumns* c : tables) {
            c->zoneCodes[column] = static_cast<int>(code);
            c->values[column] = 0.0;
        }
    }
    return text;
}

// The dashes fill the date columns, so that the areas stand under their codes. The area comes from
// a callback, which leaves the choice of its source to the caller.
std::string zonalstatistic::zoneAreaHeader(const std::vector<int>& positions, const std::function<double(int)>& areaOf,
                                           std::initializer_list<StatisticsColumns*> tables) const {
    std::string text = minuteColumn_ ? "--\t--\t--\t--\t--" : "--\t--\t--\t--";
    std::size_t column = 0;
    for (const int z : positions) {
        ++column;
        const double area = areaOf(z);
        text += '\t';
        appendFixed(text, area, 7);
        for (StatisticsColumns* c : tables) c->relativeAreas[column] = area;
    }
    return text;
}

// Header lines take their columns from this order, and finishStep writes values in the same one.
// Kinds without zone columns get an empty list, which leaves just the total.
std::vector<int> zonalstatistic::zoneColumnPositions() const {
    std::vector<int> positions;
    if (hasZoneColumnsOfAllZones()) {
        for (int z = 1; z <= zoneCount_; ++z) positions.push_back(z);
    } else if (hasListedZoneColumns()) {
        for (int j = 1; j <= listedCount_; ++j) positions.push_back(listedMap_[static_cast<std::size_t>(j)]);
    }
    return positions;
}

void zonalstatistic::openFile(const char* mode) {
    // While a replacement has a write name, the text goes there; messages still name the table's
    // own file.
    const std::string& target = replacement_.writeName().empty() ? fileName_ : replacement_.writeName();
    int error = 0;
    FileHandle opened = openFileHandle(target, mode, error);
    if (!opened) {
        *log_ << "FATAL: error opening \n" << fileName_ << openFailureReason(fileName_, error) << "[end-entry]";
        throw 15;
    }
    file_.reset(opened.release());
    openedPath_ = target;
    // The length before any new text is the point writeChecked cuts back to. An unknown length
    // counts as 0.
    const std::int64_t length = fileSize(file_.get());
    openedLength_ = length > 0 ? length : 0;
}

void zonalstatistic::closeFile() {
    if (!file_) return;
    // The handle is given up before closing, so a failed close is not followed by a second one
    // from the owner.
    std::FILE* f = file_.release();
    errno = 0;
    if (std::fclose(f) != 0) {
        const int error = errno;
        *log_ << "FATAL: cannot close " << fileName_ << openFailureReason(fileName_, error) << "[end-entry]";
        throw 16;
    }
}

// openedLength_ is not moved on after a good write. If a later chunk of one flush fails, the
// chunks before it are cut off too, and the file is back at its state before that flush.
void zonalstatistic::writeChecked(const std::string& text) {
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), file_.get()) == text.size();
    // Flushing at once brings a full disk to light here, where the file can still be cut back, and
    // not at closing.
    if (!written || std::fflush(file_.get()) != 0) {
        const int error = errno;
        // Closing comes before cutting, because text still in the stream's buffer could otherwise
        // be written after the cut.
        file_.reset();
        // Whatever part of the text reached the file (also while it was
        // closed) is cut off again, so that the table ends with the last
        // whole row written before.  A file that cannot be cut (a device)
        // is left as it is; the write error below is what counts.
        struct stat info {};
        if (::stat(openedPath_.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            info.st_size > static_cast<off_t>(openedLength_))
            static_cast<void>(::truncate(openedPath_.c_str(), static_cast<off_t>(openedLength_)));
        *log_ << "FATAL: error writing " << fileName_ << ": "
              << (error != 0 ? std::strerror(error) : "incomplete write") << "[end-entry]";
        throw 18;
    }
}

void zonalstatistic::startReplacement() {
    replacement_ = ReplacedFile(fileName_);
}

void zonalstatistic::commitReplacement() {
    if (!replacement_.pending()) return;
    if (const int error = replacement_.commit(); error != 0) {
        *log_ << "FATAL: cannot close " << fileName_ << openFailureReason(fileName_, error) << "[end-entry]";
        throw 16;
    }
}

// The flush must come first, so that the buffered rows are in the file before it takes its final
// place.
void zonalstatistic::complete() {
    if (!isReady()) return;
    flush();
    commitReplacement();
}

void zonalstatistic::appendValue(std::string& out, double value) const {
    out += '\t';
    // A precision of 99 or more is no number of decimals but selects the general format with 6
    // digits.
    if (precision_ >= 99)
        appendGeneral(out, value, 6);
    else
        appendFixed(out, value, precision_);
}

void zonalstatistic::flush() {
    if (!isReady() || bufferedRows_ == 0) return;
    // Holds off an interrupt while the file is open, so that it does not stop the program within a
    // row.
    SigintIgnoredWhileWriting guard(SigintIgnoredWhileWriting::Afterwards::reinstallHandler);
    openFile("a+");
    std::string text;
    constexpr std::size_t chunk = 1 << 20;
    // The extra room lets the row that crosses the limit fit without a new allocation, as long as
    // it is short enough.
    text.reserve(chunk + 4096);
    for (std::size_t r = 1; r <= bufferedRows_; ++r) {
        const DatedRow& row = rows_[r];
        appendDate(text, row.year, row.month, row.day, row.hour, row.minute, minuteColumn_);
        // One column count serves all buffered rows, as each has the same columns. A flush must
        // therefore not fall between appendRow and the last putColumn of a row.
        for (std::size_t c = 1; c <= filledColumns_; ++c) appendValue(text, row.values[c]);
        text += '\n';
        if (text.size() >= chunk) {
            writeChecked(text);
            text.clear();
        }
    }
    writeChecked(text);
    closeFile();
    *log_ << "write " << fileName_ << "(" << static_cast<unsigned long long>((filledColumns_ + 2) * bufferedRows_ * 8)
          << " of " << static_cast<unsigned long long>(bufferBytes_) << " buffer-bytes)" << "[end-entry]";
    // Cleared only after writing and closing succeeded; when either throws, the rows are still in
    // the buffer. The row objects stay for reuse.
    bufferedRows_ = 0;
    filledColumns_ = 0;
}

// Zone 0 is accepted, but finishStep starts at zone 1, so its values reach neither a column nor
// the total.
void zonalstatistic::addValue(int row, int column, int zone, double value, double weight) {
    if (!collects() || zone < 0 || zone > zoneCount_) return;
    ZoneRecord& z = zones_[zone];
    // The bare weight is summed apart from the grid weight, so that finishStep can tell a zone
    // without cells from one whose weights cancel out.
    z[ZoneRecord::weightCount] += weight;
    if (weightGrid_ && row >= 1 && row <= weightRows_ && column >= 1 && column <= weightColumns_) {
        const double g = weightGrid_[row][column];
        // A cell with value 4, weight 2 and grid weight 0.5 adds 1 to the weight sum and 4 to the
        // value sum, so the mean stays 4. Where the grid has no valid weight, the cell counts with
        // its plain weight below.
        if (g > weightNodata) {
            z[ZoneRecord::weightSum] += g * weight;
            z[ZoneRecord::valueSum] += value * g * weight;
            return;
        }
    }
    z[ZoneRecord::weightSum] += weight;
    z[ZoneRecord::valueSum] += value * weight;
}

// Starts from the zone's present sums, not from zero, so the additions continue exactly where the
// table stands. An idle table or a zone out of range leaves the adder without a table.
zonalstatistic::ZoneAdder::ZoneAdder(zonalstatistic* table, int zone) {
    if (!table || !table->collects() || zone < 0 || zone > table->zoneCount_) return;
    table_ = table;
    const ZoneRecord& z = table->zones_[zone];
    sums_ = ZoneRowSums{zone, z[ZoneRecord::weightCount], z[ZoneRecord::valueSum], z[ZoneRecord::weightSum]};
}

void zonalstatistic::ZoneAdder::putBack() {
    if (!table_) return;
    ZoneRecord& z = table_->zones_[sums_.zone];
    // The sums are assigned, not added. Anything added to the same zone by another way since the
    // adder was made would be lost.
    z[ZoneRecord::weightCount] = sums_.weightCount;
    z[ZoneRecord::valueSum] = sums_.valueSum;
    z[ZoneRecord::weightSum] = sums_.weightSum;
    // Makes a second call do nothing, so older sums cannot overwrite newer ones.
    table_ = nullptr;
}

// Prepares one list of zone sums per row. Clearing the lists instead of rebuilding them keeps
// their memory for the next step.
void zonalstatistic::startRows(int firstRow, int lastRow) {
    startedFirstRow_ = firstRow;
    startedRowsCollect_ = collects() && lastRow >= firstRow;
    if (!startedRowsCollect_) return;
    rowSums_.resize(static_cast<std::size_t>(lastRow - firstRow) + 1);
    for (std::vector<ZoneRowSums>& row : rowSums_) row.clear();
}

// Calls for different rows touch different lists. The row must lie in the range given to
// startRows, as it is used directly as an index: with first row 5, row 7 uses list 2.
void zonalstatistic::addToRow(int row, int column, int zone, double value, double weight) {
    if (!startedRowsCollect_ || zone < 0 || zone > zoneCount_) return;
    // The zones of a row stand in the order their first cells come, as in addRows.
    std::vector<ZoneRowSums>& sums = rowSums_[static_cast<std::size_t>(row - startedFirstRow_)];
    auto at = std::find_if(sums.begin(), sums.end(), [zone](const ZoneRowSums& z) { return z.zone == zone; });
    if (at == sums.end()) at = sums.insert(sums.end(), ZoneRowSums{zone});
    addToRowSums(*at, row, column, value, weight);
}

void zonalstatistic::finishRows() {
    if (startedRowsCollect_) mergeRowSums();
    // Another call adds nothing a second time, and addToRow ignores values until the next
    // startRows.
    startedRowsCollect_ = false;
}

// Adds in row order, so the rounding of the sums does not depend on the order in which the rows
// were filled.
void zonalstatistic::mergeRowSums() {
    for (const std::vector<ZoneRowSums>& row : rowSums_)
        for (const ZoneRowSums& sums : row) {
            ZoneRecord& z = zones_[sums.zone];
            z[ZoneRecord::weightCount] += sums.weightCount;
            z[ZoneRecord::weightSum] += sums.weightSum;
            z[ZoneRecord::valueSum] += sums.valueSum;
        }
}

// Opens a step: it must run before the values are added, as it clears them, and it counts the step
// that finishStep then checks.
void zonalstatistic::resetStep() {
    if (!collects()) return;
    ++stepCounter_;
    for (int z = 0; z <= zoneCount_; ++z) {
        zones_[z][ZoneRecord::weightCount] = 0.0;
        zones_[z][ZoneRecord::valueSum] = 0.0;
        zones_[z][ZoneRecord::weightSum] = 0.0;
    }
}

void zonalstatistic::addCarriedSums(int firstZone) {
    if (stepsPerRow_ < 2) return;
    // Only means carry the weights. Two steps with value sums 10 and 20 and weight sum 5 each give
    // 30 / 10 = 3 for a mean kind; otherwise the weights of the last step alone divide, giving 30
    // / 5 = 6.
    const bool carryWeights = isMeanKind();
    for (int z = firstZone; z <= zoneCount_; ++z) {
        const auto i = static_cast<std::size_t>(z);
        zones_[z][ZoneRecord::valueSum] += carriedValueSums_[i];
        if (carryWeights) {
            zones_[z][ZoneRecord::weightCount] += carriedWeightCounts_[i];
            zones_[z][ZoneRecord::weightSum] += carriedWeightSums_[i];
        }
    }
}

// Stores instead of adding, because addCarriedSums has already put the earlier steps into the zone
// records.
void zonalstatistic::keepCarriedSums() {
    if (stepsPerRow_ < 2) return;
    for (int z = 0; z <= zoneCount_; ++z) {
        const auto i = static_cast<std::size_t>(z);
        carriedValueSums_[i] = zones_[z][ZoneRecord::valueSum];
        carriedWeightCounts_[i] = zones_[z][ZoneRecord::weightCount];
        carriedWeightSums_[i] = zones_[z][ZoneRecord::weightSum];
    }
}

void zonalstatistic::clearCarriedSums() {
    std::fill(carriedValueSums_.begin(), carriedValueSums_.end(), 0.0);
    std::fill(carriedWeightCounts_.begin(), carriedWeightCounts_.end(), 0.0);
    std::fill(carriedWeightSums_.begin(), carriedWeightSums_.end(), 0.0);
}

DatedRow& zonalstatistic::appendRow(int year, int month, int day, int hour, int minute) {
    ++bufferedRows_;
    // The buffer grows by at most one row per call; after a flush the old row objects are used
    // again, with their old values until putColumn overwrites them.
    if (bufferedRows_ >= rows_.size()) {
        rows_.emplace_back();
        rows_.back().values.assign(valueArraySize(), 0.0);
    }
    DatedRow& row = rows_[bufferedRows_];
    row.year = year;
    row.month = month;
    row.day = day;
    row.hour = hour;
    row.minute = minute;
    // Columns are counted afresh for each row, so putColumn begins again at column 1.
    filledColumns_ = 0;
    descriptor_.year = year;
    descriptor_.month = month;
    descriptor_.day = day;
    descriptor_.hour = hour;
    descriptor_.minute = minute;
    return row;
}

// Columns are filled strictly from left to right after appendRow. The descriptor's shared columns
// get the same value, so they show the newest row.
void zonalstatistic::putColumn(DatedRow& row, double value) {
    ++filledColumns_;
    row.values[filledColumns_] = value;
    descriptor_.columns->values[filledColumns_] = value;
}

void zonalstatistic::finishStep(int year, int month, int day, int hour, int minute) {
    if (!isReady()) return;
    addCarriedSums(0);
    // Without a due row the means are still computed, but nothing is appended and the sums wait
    // for the next step.
    const bool due = stepCounter_ == stepsPerRow_;
    DatedRow* row = due ? &appendRow(year, month, day, hour, minute) : nullptr;

    double valueSum = 0.0;
    double weightSum = 0.0;
    for (int z = 1; z <= zoneCount_; ++z) {
        const ZoneRecord& zone = zones_[z];
        // A zone without any weight in this row, or with weights that sum to
        // zero, has no mean: it writes 0.
        lastZoneMean_ = (zone[ZoneRecord::weightCount] > 0.0 && zone[ZoneRecord::weightSum] != 0.0)
                            ? zone[ZoneRecord::valueSum] / zone[ZoneRecord::weightSum]
                            : 0.0;
        valueSum += zone[ZoneRecord::valueSum];
        weightSum += zone[ZoneRecord::weightSum];
        if (!row) continue;
        if (hasZoneColumnsOfAllZones()) {
            // One mean per zone, in zone order, as in the header.
            putColumn(*row, lastZoneMean_);
        } else if (hasListedZoneColumns() && filledColumns_ < static_cast<std::size_t>(listedCount_) &&
                   static_cast<int>(zone[ZoneRecord::code]) == listedCodes_[filledColumns_ + 1]) {
            // Compares with the next listed code only, which works because both sequences rise:
            // for the list 3, 7 and zones 1, 3, 5, 7 the second and fourth zone are written. The
            // count is tested first, so the list is not read past its end.
            putColumn(*row, lastZoneMean_);
        }
    }
    // The total divides the sums of all zones, listed or not. It is thus a weighted mean of the
    // cells and not a mean of the zone means.
    const double total = (weightSum > 0.0 && zoneCount_ > 0) ? valueSum / weightSum : 0.0;

    // Must come before the early return, or a step without a row would lose its sums. After a full
    // row they are cleared again below.
    keepCarriedSums();
    if (!row) return;
    putColumn(*row, total);
    clearCarriedSums();
    stepCounter_ = 0;
    // The row is complete with its total by now, so it may be written.
    if (bufferedRows_ >= capacity_) flush();
}

int zonalstatistic::firstFreeEntry(const StatisticsDescriptorList& list, int size) {
    // The smaller of the given size and the real length bounds the search; -1 means that no place
    // is free.
    const int limit = std::min(size, static_cast<int>(list.size()));
    for (int i = 0; i < limit; ++i)
        if (!list[static_cast<std::size_t>(i)].isUsed()) return i;
    return -1;
}

int zonalstatistic::writeHeader(const std::string& description, const std::string& moduleName,
                                StatisticsDescriptorList& list, int size) {
    if (!isReady()) return -1;
    SigintIgnoredWhileWriting guard(SigintIgnoredWhileWriting::Afterwards::defaultAction);
    // Comes before opening, so that the emptying mode "w" acts on the replacement's write name
    // when there is one.
    startReplacement();
    openFile("w");

    const int entry = firstFreeEntry(list, size);
    // The list entry shares the columns with this table, so the codes and areas filled in below
    // appear there as well. With a full list the header is still written and -1 returned.
    if (entry >= 0) list[static_cast<std::size_t>(entry)] = descriptor_;

    StatisticsColumns& columns = *descriptor_.columns;
    std::fill(columns.work.begin(), columns.work.end(), 0.0);
    const std::vector<int> positions = zoneColumnPositions();

    std::string text = zoneCodeHeader(positions, {&columns});
    text += "\ttot_average\n";

    columns.description = description + "_submodel:" + moduleName;
    text += columns.description + "\n";

    text += zoneAreaHeader(
        positions, [&](int z) { return zones_[z][ZoneRecord::relativeArea]; }, {&columns});
    const std::size_t column = positions.size();
    text += "\t1.0000\n";
    // The total stands right after the zone columns; without zone columns it is column 1. Its
    // relative area is 1 because it covers all zones.
    const std::size_t totalColumn = column + 1;
    columns.values[totalColumn] = 0.0;
    columns.work[totalColumn] = 0.0;
    columns.zoneCodes[totalColumn] = 0;
    columns.relativeAreas[totalColumn] = 1.0;

    writeChecked(text);
    closeFile();
    holdReplacement();
    return entry;
}

void zonalstatistic::release() {
    if (released_) return;
    // Writing may throw. The released mark is set only afterwards, so a failed call does not leave
    // the table marked as released.
    if (constructed_ == 1) complete();
    released_ = true;
    rows_.clear();
    rows_.shrink_to_fit();
    bufferedRows_ = 0;
    // Gives up this table's share only; a descriptor copied into a list keeps the columns alive.
    descriptor_.columns.reset();
    listedMap_.clear();
    carriedValueSums_.clear();
    carriedWeightCounts_.clear();
    carriedWeightSums_.clear();
}
