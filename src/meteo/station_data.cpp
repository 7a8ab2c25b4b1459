// Station files, grid lists and regression files of the interpolators.

#include "meteo/station_data.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "framework/calendar.h"
#include "framework/file_errors.h"
#include "framework/modelobject.h"
#include "framework/value_range.h"
#include "framework/whole_numbers.h"
#include "meteo/interpolation_step.h"
#include "shell/log/logger.h"

namespace {

// The header lines below the titles: the elevations (a grid list's pixel
// size), then x, then y of every station.
constexpr long elevationLine = 2;

// Where a header value of station i stands: the file and its line.
ValueSource stationSource(const std::string& file, int i, long line) {
    return {file, "", "station " + std::to_string(i), line};
}

// checkFollows() uses this to recognise a series dated on the last day of the month: 31.1. and
// 28.2.2001 have different days, yet both pass here, so they count as one month apart.
bool endsItsMonth(const StepDate& d) { return d.day == calendar::daysInMonth(d.year, d.month); }

// A fixed set of characters that does not depend on the locale. The carriage return belongs to it,
// so a stray one separates words instead of sticking to a number and making it unreadable.
bool isBlank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\v' || ch == '\f'; }

// The words are views into line, not copies. They are valid as long as that string is neither
// changed nor destroyed, so a caller has to finish with them, or copy what it keeps, before it
// reads the next line into the same string.
std::vector<std::string_view> splitWords(const std::string& line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i])) ++i;
        const std::size_t first = i;
        while (i < line.size() && !isBlank(line[i])) ++i;
        if (i > first) words.emplace_back(line.data() + first, i - first);
    }
    return words;
}

// Reads the next line (any length) without its line end; position advances
// by the bytes consumed.  False at the end of the file.
bool readLine(std::istream& in, std::string& line, std::int64_t& position) {
    if (!std::getline(in, line)) return false;
    // Counted before the carriage return is cut, so "abc" ended by CR and LF advances by 4 + 1 = 5
    // bytes. A last line without a line end sets eof and adds nothing. The sum is a true file
    // offset because the files are opened in binary mode; in text mode a later seek could land
    // inside a line.
    position += static_cast<std::int64_t>(line.size()) + (in.eof() ? 0 : 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

// Opening a directory succeeds, but nothing can be read from it: it is
// named as what it is.
int directoryError(const std::string& fileName) {
    // The error_code overload keeps is_directory from throwing. A file that does not exist gives 0
    // here, and the open that follows then reports the real reason.
    std::error_code ignored;
    return std::filesystem::is_directory(fileName, ignored) ? EISDIR : 0;
}

// An integer date field: optional sign and digits, nothing else.
bool parseInt(std::string_view word, int& value) { return parseWholeInt(word, value); }

// A value word: a whole finite number.
bool parseValue(std::string_view word, double& value) { return parseFiniteNumber(word, value); }


}  // namespace

// Element 0 of the record is unused; 1 to 11 follow the order of the file, in which the two zone
// limits stand between the three pairs of intercept and gradient, and the three trend terms come
// last. The target arrays are filled from index 1 as well.
RegressionCoefficients coefficientsFromRecord(const std::array<double, 12>& v) {
    RegressionCoefficients c;
    c.intercepts[1] = v[1];
    c.gradients[1] = v[2];
    c.lowerZoneLimit = v[3];
    c.intercepts[2] = v[4];
    c.gradients[2] = v[5];
    c.upperZoneLimit = v[6];
    c.intercepts[3] = v[7];
    c.gradients[3] = v[8];
    c.trendConstant = v[9];
    c.trendFactorX = v[10];
    c.trendFactorY = v[11];
    return c;
}

// Serves the comparison with the end of the run. Distances between records are taken from
// calendarMinutes() instead, which counts in 64 bits.
std::int32_t minuteIndexOf(const StepDate& d) { return MinuteIndex(d.year, d.month, d.day, d.hour, d.minute); }

// Gives one running number per minute, so that intervals are plain differences. Hour 24 of a day
// adds 24 * 60 = 1440 and so equals hour 0 of the next day; checkFollows() would refuse two
// successive records dated that way as a repeated date.
std::int64_t calendarMinutes(const StepDate& d) {
    // Months outside 1..12 carry into the year, days beyond the month count on.
    return calendar::dayNumber(d.year, d.month, d.day) * 1440 + static_cast<std::int64_t>(d.hour) * 60 + d.minute;
}

// Builds the date as messages show it, for example "5.3.2001 7:05 h". snprintf cuts the text at
// the buffer's size rather than writing past it.
std::string recordDateText(const StepDate& d) {
    char text[96];
    std::snprintf(text, sizeof text, "%d.%d.%d %d:%02d h", d.day, d.month, d.year, d.hour, d.minute);
    return text;
}

// ---- station files ------------------------------------------------------------------

StationFile::StationFile(Logger& log, std::string fileName, int additionalColumns, double nodataBound,
                         std::string variableName)
    : log_(log),
      fileName_(std::move(fileName)),
      variableName_(std::move(variableName)),
      additionalColumns_(additionalColumns < 0 ? 0 : additionalColumns),
      nodataBound_(nodataBound) {}

// Does not return: callers go on without a check of their own after it. In this class 49 stands
// for a file that cannot be opened or holds a bad line, 50 for a failed close, 51 for a start date
// not found and 52 for records whose dates do not fit.
void StationFile::fail(const std::string& text, int code) const {
    log_ << "FATAL: " << text << "[end-entry]";
    throw code;
}

void StationFile::lineError(long lineNumber, const std::string& what) const {
    fail("station file " + fileName_ + ", line " + std::to_string(lineNumber) + ": " + what, 49);
}

// close() reports its failure through failbit, the same bit a read past the last line sets. A
// caller that has read to the end must clear the stream first, or a good file is reported as a
// failed close; eofbit alone does no harm.
void StationFile::closeChecked(std::ifstream& in) const {
    in.close();
    if (in.fail()) fail("error closing " + fileName_, 50);
}

// Returns 0 or an errno code instead of throwing, because the callers differ: the readers of
// records turn an error into a FATAL entry, while the look-ahead and the spacing check just give
// up. errno is cleared first so that an older error is not reported, and EIO stands in when the
// library sets none.
int StationFile::openAt(std::ifstream& in, std::int64_t offset) const {
    if (const int error = directoryError(fileName_)) return error;
    errno = 0;
    in.open(fileName_, std::ios::binary);
    if (!in) return errno != 0 ? errno : EIO;
    in.seekg(offset);
    if (!in) return errno != 0 ? errno : EIO;
    return 0;
}

int StationFile::openFile(std::ifstream& in) const {
    if (const int error = directoryError(fileName_)) return error;
    errno = 0;
    in.open(fileName_, std::ios::binary);
    if (in) return 0;
    return errno != 0 ? errno : EIO;
}

// Reads the header in two passes. The first looks at the second line to learn whether there is a
// minute column and how many stations follow the titles; the second reopens the file and reads
// elevation, x and y into arrays of that size. It has to run before any record is parsed, since
// parseRecordLine() and readValues() rely on the column layout found here.
void StationFile::analyse() {
    log_ << "analyzing station data for interpolator " << variableName_ << " from " << fileName_ << " ..."
         << "[end-entry]";
    std::string line2;
    {
        std::ifstream in;
        if (const int error = openFile(in))
            fail("\nerror opening " + fileName_ + openFailureReason(fileName_, error), 49);
        std::string line;
        std::int64_t position = 0;
        if (!readLine(in, line, position) || !readLine(in, line2, position))
            lineError(2, "the line of the station elevations is missing");
    }
    // Titles of the date columns: runs of the letters Y, M, D and H.
    std::size_t pos = 0;
    const auto skipBlanks = [&] {
        while (pos < line2.size() && (line2[pos] == ' ' || line2[pos] == '\t')) ++pos;
    };
    // Steps over up to four titles such as "YY MM DD HH" and the blanks after them. The test for
    // '\0' is needed because strchr also finds the terminator of its search string, so a null byte
    // in the line would count as a title letter.
    for (int k = 0; k < 4; ++k) {
        while (pos < line2.size() && std::strchr("YMDH", line2[pos]) && line2[pos] != '\0') ++pos;
        skipBlanks();
    }
    // The lower-case "mm" must be a word of its own: a title such as "mmx" is left to be counted
    // as a station. pos cannot exceed the length of the line here, which compare() requires.
    hasMinuteColumn_ = line2.compare(pos, 2, "mm") == 0 && pos + 2 < line2.size() &&
                       (line2[pos + 2] == ' ' || line2[pos + 2] == '\t');
    if (hasMinuteColumn_)
        while (pos < line2.size() && (line2[pos] == 'm' || line2[pos] == ' ' || line2[pos] == '\t')) ++pos;
    // The additional columns are skipped by word, whatever their titles are, so that they are not
    // counted as stations.
    for (int k = 0; k < additionalColumns_; ++k) {
        while (pos < line2.size() && !isBlank(line2[pos])) ++pos;
        skipBlanks();
    }
    const std::string rest = line2.substr(std::min(pos, line2.size()));
    // Whatever words remain are the stations: "YY MM DD HH 500 620 710" without additional columns
    // gives 3. The other header lines and the records are measured against this number.
    stationCount_ = static_cast<int>(splitWords(rest).size());
    if (stationCount_ < 1) lineError(2, "no station column after the date columns");

    const std::size_t n = static_cast<std::size_t>(stationCount_);
    // The arrays have one element more than there are stations, because stations are numbered from
    // 1 and element 0 is not a station.
    elevation_.assign(n + 1, 0.0);
    x_.assign(n + 1, 0.0);
    y_.assign(n + 1, 0.0);
    // Starts every station as missing: with a bound of 9998 the value is -9999, just below the
    // range -9998..9998 that holds real values.
    values_.assign(n + 1, -nodataBound_ - 1.0);
    values_[0] = 0.0;
    log_ << " (" << stationCount_ << ") Stationen " << "[end-entry]";

    std::ifstream in;
    if (const int error = openFile(in))
        fail("error opening file " + fileName_ + openFailureReason(fileName_, error), 49);
    std::string line;
    std::int64_t position = 0;
    readLine(in, line, position);
    // The number of words before the first station, for example 4 + 1 + 2 = 7 with a minute column
    // and two additional columns. The header lines read below must carry as many title words as
    // this, or their numbers shift against the stations.
    const std::size_t titles = 4 + (hasMinuteColumn_ ? 1 : 0) + static_cast<std::size_t>(additionalColumns_);
    std::vector<double>* targets[] = {&elevation_, &x_, &y_};
    // A grid list's header holds the pixel size and origin of its images.
    const char* const headerKeys[] = {holdsElevations_ ? "elevation" : "pixel size", "x", "y"};
    // k selects the line, the target array and the name used in messages together: 0 is the
    // elevation or pixel size, 1 is x and 2 is y. The three lists must stay in the order of the
    // lines in the file.
    for (int k = 0; k < 3; ++k) {
        const long lineNumber = elevationLine + k;
        if (!readLine(in, line, position)) lineError(lineNumber, "the header line is missing");
        const auto words = splitWords(line);
        if (words.size() < titles + n)
            lineError(lineNumber, "holds " + std::to_string(words.size() < titles ? 0 : words.size() - titles) +
                                      " numbers for " + std::to_string(n) + " stations");
        // Line 2 counts the stations: a line with more numbers names a
        // station that line 2 lacks, which would be dropped without a word.
        if (words.size() > titles + n)
            lineError(lineNumber, "holds " + std::to_string(words.size() - titles) + " numbers, but line 2 holds " +
                                      std::to_string(n) + " elevations: every station needs its elevation on line "
                                      "2, its x on line 3 and its y on line 4");
        for (std::size_t i = 1; i <= n; ++i) {
            const ValueSource where = stationSource(fileName_, static_cast<int>(i), lineNumber);
            const ValueRange range =
                k == 0 && holdsElevations_ && elevationsUsed_ ? ValueRange::surfaceElevation() : ValueRange::finite();
            // A word that does not begin as a number (a station title such
            // as "mmx") gives 0; "1127,5" or "0x400" is refused as written
            // rather than read as 1127 or 1024.
            const double value =
                numberWord(&log_, where, headerKeys[k], words[titles + i - 1], range, 49).value_or(0.0);
            // Checked after the fallback, so a 0 that takes the place of a title word has to lie
            // in the range too.
            requireInRange(&log_, where, headerKeys[k], value, range, 49);
            (*targets[k])[i] = value;
        }
    }
    closeChecked(in);
    setBlockCapacity(blockSizeFor(stationCount_));
}

// For a caller that finds out after analyse() that the elevations matter: the stored ones are then
// checked here. If the flag is already set when analyse() runs, the check is made while reading.
// The flag also keeps a second call from repeating the work; a grid list is left out because its
// second line holds pixel sizes.
void StationFile::requireElevationsOnTheSurface() {
    if (!holdsElevations_ || elevationsUsed_) return;
    elevationsUsed_ = true;
    for (int i = 1; i <= stationCount_; ++i)
        requireInRange(&log_, stationSource(fileName_, i, elevationLine), "elevation", elevation_[static_cast<std::size_t>(i)],
                       ValueRange::surfaceElevation(), 49);
}

// Divides a fixed budget by the size of one record, so that wide files get fewer records per
// block. With 10 stations a record counts 8 * 11 + 20 = 108, and 2097152 / 108 gives 19418
// records. The sum is formed in long long to avoid overflow, and a very wide file still gets one
// record.
int StationFile::blockSizeFor(int stationCount) {
    const long long perRecord = 8LL * (stationCount + 1LL) + 20LL;
    const long long size = 2097152LL / perRecord;
    return size < 1 ? 1 : static_cast<int>(size);
}

// Drops the records waiting in the block, while filePosition_ already stands behind them. Call it
// before stepping starts or follow it with rewind(), or those records are skipped. filled_ = 0
// with cursor_ = 1 is the state that makes nextRecord() read a new block.
void StationFile::setBlockCapacity(int records) {
    // The records are made at the first block read.
    capacity_ = records < 1 ? 1 : records;
    block_.clear();
    blockLines_.clear();
    filled_ = 0;
    cursor_ = 1;
}

// Splits a line and reads its date; the values are left as words for readValues(), so that a
// search for a date need not convert them. The year is kept as written in the file. The words
// point into line, which must outlive the result.
StationFile::ParsedLine StationFile::parseRecordLine(const std::string& line, long lineNumber) const {
    ParsedLine p;
    p.words = splitWords(line);
    if (p.words.empty()) return p;
    p.blank = false;
    const std::size_t dateWords = hasMinuteColumn_ ? 5 : 4;
    int* fields[] = {&p.year, &p.month, &p.day, &p.hour, &p.minute};
    const std::size_t present = std::min(dateWords, p.words.size());
    for (std::size_t k = 0; k < present; ++k)
        if (!parseInt(p.words[k], *fields[k]))
            lineError(lineNumber, "date word \"" + std::string(p.words[k]) + "\" is no whole number");
    // A terminating record needs no more than its year, month and day.
    if (present < dateWords && !(present >= 3 && isTerminatingRecord(p.year, p.month, p.day)))
        lineError(lineNumber, "the date is incomplete");
    if (!hasMinuteColumn_) p.minute = 0;
    // Index of the first word after the date and the additional columns: 4 for a plain file, 7
    // with a minute column and two additional columns. In a short terminating record it can lie
    // beyond the last word, so it must be compared with the number of words before use.
    p.firstValue = dateWords + static_cast<std::size_t>(additionalColumns_);
    return p;
}

// Fills target[1] to target[n] and leaves element 0 alone; target must already have n + 1
// elements. Too few words are an error, while words after the last station are not looked at.
void StationFile::readValues(const ParsedLine& p, const std::string&, long lineNumber,
                             std::vector<double>& target) const {
    const std::size_t n = static_cast<std::size_t>(stationCount_);
    if (p.words.size() < p.firstValue + n)
        lineError(lineNumber, "holds " +
                                  std::to_string(p.words.size() > p.firstValue ? p.words.size() - p.firstValue : 0) +
                                  " values for " + std::to_string(n) + " stations");
    for (std::size_t i = 1; i <= n; ++i) {
        double value = 0.0;
        if (!parseValue(p.words[p.firstValue + i - 1], value))
            lineError(lineNumber, "value \"" + std::string(p.words[p.firstValue + i - 1]) + "\" of station " +
                                      std::to_string(i) + " is no number");
        // A value outside -N..N marks a missing value; any other value must
        // be one the variable can take.
        if (value >= -nodataBound_ && value < lowestValue_) {
            log_ << outOfRangeText({fileName_, "", "station " + std::to_string(i), lineNumber}, variableName_, value,
                                   ValueRange::atLeast(lowestValue_))
                 << " (a missing value is marked by a value outside [" << -nodataBound_ << ", " << nodataBound_
                 << "])" << "[end-entry]";
            throw 49;
        }
        target[i] = storedStationValue(value, nodataBound_);
    }
}

std::string StationFile::startDateText(const StepDate& d, bool withMinute) const {
    char text[80];
    if (withMinute)
        std::snprintf(text, sizeof text, "%2d.%2d.%d %2d:%2d", d.day, d.month, d.year, d.hour, d.minute);
    else
        std::snprintf(text, sizeof text, "%2d.%2d.%d", d.day, d.month, d.year);
    return text;
}

// Adds a dot to the log entry on the first day of a month, at 0:00 or at an hour above 23. An
// hourly file thus gets one dot per month, whether its hours run from 0 to 23 or from 1 to 24.
void StationFile::progressMark(std::string& entry, int day, int hour, int minute) const {
    if (day == 1 && (hour > 23 || (hour == 0 && minute == 0))) entry += ".";
}

// Scans from the top of the file for the record dated exactly start, loads its values and notes
// where it stands, so that nextRecord() continues with the record after it. The dates of all lines
// passed on the way are parsed strictly, so a malformed one stops the search with 49; values are
// converted for the matching line alone.
void StationFile::findStartDate(const StepDate& start) {
    std::string entry = "looking for starting date " + startDateText(start, true) + " for " + variableName_ +
                        " in " + fileName_;
    std::ifstream in;
    if (const int error = openFile(in))
        fail("\nerror opening file " + fileName_ + openFailureReason(fileName_, error), 49);
    std::string line;
    std::int64_t position = 0;
    long lineNumber = 0;
    // A file with fewer than five lines needs no special case: the loop below then finds nothing
    // to read and the search ends with 51.
    for (int k = 0; k < 5; ++k)  // lines 1 to 4 and the station names
        if (readLine(in, line, position)) ++lineNumber;
    for (std::size_t i = 1; i < values_.size(); ++i) values_[i] = -nodataBound_ - 1.0;
    while (true) {
        const std::int64_t lineStart = position;
        if (!readLine(in, line, position)) break;
        ++lineNumber;
        const ParsedLine p = parseRecordLine(line, lineNumber);
        if (p.blank) continue;
        // The year goes through stationYear() before the comparison, since start carries the
        // converted year.
        const StepDate d{stationYear(p.year), p.month, p.day, p.hour, p.minute};
        progressMark(entry, d.day, d.hour, d.minute);
        if (d == start) {
            readValues(p, line, lineNumber, values_);
            allValuesEqual_ = 0;
            log_ << entry << "[end-entry]";
            date_ = d;
            // Two places are kept: the start of this record, to which rewind() returns, and the
            // byte after it, where the first block begins. fileLine_ is the number of the line at
            // filePosition_; the two must be changed together or messages name the wrong line.
            startPosition_ = lineStart;
            filePosition_ = position;
            startLine_ = lineNumber;
            fileLine_ = lineNumber + 1;
            recordLine_ = lineNumber;
            hasCurrent_ = true;
            closeChecked(in);
            filled_ = 0;
            cursor_ = 1;
            ended_ = false;
            return;
        }
    }
    log_ << entry << "[end-entry]";
    fail("\nfile " + fileName_ + " dosnt contain date " + std::to_string(start.day) + "." +
             std::to_string(start.month) + "." + std::to_string(start.year) + ", " + std::to_string(start.hour) +
             ":" + std::to_string(start.minute) + "(feof)!",
         51);
}

// Opens the file, continues at filePosition_ and closes it again, so no handle stays open between
// blocks. Afterwards filled_ holds the number of records, 0 meaning that the file has no more, and
// filePosition_ stands behind the last line consumed.
void StationFile::readBlock() {
    std::ifstream in;
    if (const int error = openAt(in, filePosition_))
        fail("\nerror opening file " + fileName_ + openFailureReason(fileName_, error), 49);
    std::string line;
    std::int64_t position = filePosition_;
    filled_ = 0;
    while (filled_ < capacity_) {
        if (!readLine(in, line, position)) break;
        // Counted before the test for a blank line, because blank lines take part in the numbering
        // too.
        const long lineNumber = fileLine_++;
        const ParsedLine p = parseRecordLine(line, lineNumber);
        if (p.blank) continue;
        // Records are made as the lines come: a file shorter than the
        // block's capacity (the usual case: it holds tens of thousands of
        // records) makes no more records than it has lines.
        if (static_cast<std::size_t>(filled_) == block_.size()) {
            block_.emplace_back();
            block_.back().values.assign(static_cast<std::size_t>(stationCount_) + 1, 0.0);
            blockLines_.push_back(0);
        }
        StationDataRecord& r = block_[static_cast<std::size_t>(filled_)];
        r.year = p.year;
        r.month = p.month;
        r.day = p.day;
        r.hour = p.hour;
        r.minute = p.minute;
        blockLines_[static_cast<std::size_t>(filled_)] = lineNumber;
        // The record counts before the test below, so a terminating record is part of the block;
        // nextRecord() has to meet it there to know that the series ends.
        ++filled_;
        // A terminating record needs no values; nothing after it is read.
        if (isTerminatingRecord(p.year, p.month, p.day)) break;
        readValues(p, line, lineNumber, r.values);
    }
    cursor_ = 1;
    filePosition_ = position;
    // Reading to the end of the file sets failbit, which closeChecked() would take for a failed
    // close.
    in.clear();
    closeChecked(in);
}

// Makes the next record current and returns true, or returns false at the end of the run, at a
// terminating record or at the end of the file. Once false, it stays false until the file is
// rewound or searched again, and the current date and values remain those of the last record.
bool StationFile::nextRecord(std::int32_t endMinuteIndex) {
    if (ended_) return false;
    // Tests the record already current, before another one is taken: when it has reached the end
    // of the run, nothing more is read, so later faults in the file do not matter.
    if (minuteIndexOf(date_) >= endMinuteIndex) {
        ended_ = true;
        return false;
    }
    // cursor_ counts from 1 and names the next record to hand out, so the block is used up when it
    // passes filled_.
    if (cursor_ > filled_) {
        readBlock();
        if (filled_ == 0) {
            ended_ = true;
            return false;
        }
    }
    const StationDataRecord& r = block_[static_cast<std::size_t>(cursor_ - 1)];
    // Tested with the year as it stands in the file, before stationYear() converts it; the other
    // callers of isTerminatingRecord() do the same.
    if (isTerminatingRecord(r.year, r.month, r.day)) {
        ended_ = true;
        return false;
    }
    const long line = blockLines_[static_cast<std::size_t>(cursor_ - 1)];
    const StepDate next{stationYear(r.year), r.month, r.day, r.hour, r.minute};
    // Has to come before date_ and recordLine_ are replaced, since it compares the new date with
    // them. If it throws, the old record is still the current one.
    checkFollows(next, line);
    date_ = next;
    recordLine_ = line;
    hasCurrent_ = true;
    double smallest = 0.0, largest = 0.0;
    bool any = false;
    for (std::size_t i = 1; i < values_.size(); ++i) {
        const double v = r.values[i];
        values_[i] = v;
        // A missing value is passed on to values_ but kept out of the smallest and largest.
        if (v < -nodataBound_) continue;
        if (!any || v < smallest) smallest = v;
        if (!any || v > largest) largest = v;
        any = true;
    }
    // Set when all present values are identical, or none is present: 0, 0 and one missing value
    // give 1, and 0, 0, 0.1 give 0. The comparison is exact, without a tolerance.
    allValuesEqual_ = (!any || smallest == largest) ? 1 : 0;
    ++cursor_;
    return true;
}

// Goes back to the start record, which the next call of nextRecord() or nextGridListRecord() then
// delivers. This differs from the state after the search for the start date, where that record is
// already loaded and the next call gives the one after it. A time step learned from the file is
// kept.
void StationFile::rewind(const StepDate& start) {
    if (list_.is_open()) list_.close();
    ended_ = false;
    filePosition_ = startPosition_;
    fileLine_ = startLine_;
    recordLine_ = startLine_;
    // Without this the start record would be compared with the last record of the previous pass
    // and refused as going back in time.
    hasCurrent_ = false;  // the next record read is the start record again
    filled_ = 0;
    cursor_ = 1;
    date_ = start;
}

// Both step fields at 0 mean that the step is not known yet and checkFollows() is to learn it.
// That is the case for zero, negative values and 40320 minutes or more. givenStepMinutes_
// remembers whether the step came from the caller, because a given step may not shrink later.
void StationFile::setTimeStep(int minutes) {
    // A step of 28 days or more can only mean calendar months, whose length
    // varies: such a step is taken from the records like a step not given.
    constexpr int shortestMonth = 28 * 1440;
    givenStepMinutes_ = minutes > 0 && minutes < shortestMonth ? minutes : 0;
    stepMinutes_ = givenStepMinutes_;
    stepMonths_ = 0;
    stepAtMonthEnd_ = false;
}

StepDate StationFile::oneStepAfter(const StepDate& from) const {
    if (stepMonths_ == 0) return from;  // minute steps are compared as minutes
    StepDate d = from;
    // Counts months from year 0 with January as 0, so that division and remainder carry over the
    // year: December 2001 plus one month is 2001 * 12 + 11 + 1 = 24024, which gives 2002 and month
    // 1.
    const int months = from.year * 12 + (from.month - 1) + stepMonths_;
    d.year = months / 12;
    d.month = months % 12 + 1;
    const int length = calendar::daysInMonth(d.year, d.month);
    // A day the new month lacks is cut to its last day, 31.1. becoming 28.2. in a common year.
    // With a month-end step the day is also moved up: 28.2. is followed by 31.3., not 28.3.
    if (stepAtMonthEnd_ || d.day > length) d.day = length;
    return d;
}

// Compares the date of the next record with the current one. A repeated or earlier date throws 52;
// the first interval sets the step if none was given; a longer interval is a gap and gives a
// warning, unless records are out of order; a shorter one is refused or becomes the new step. At
// most one of stepMinutes_ and stepMonths_ is nonzero.
void StationFile::checkFollows(const StepDate& next, long nextLine) {
    if (!hasCurrent_) return;
    const std::int64_t current = calendarMinutes(date_);
    const std::int64_t later = calendarMinutes(next);
    // The texts are made only when a record does not follow by one step.
    const auto where = [&] { return "station file " + fileName_ + ", line " + std::to_string(nextLine) + ": "; };
    const auto previous = [&] {
        return "the record of line " + std::to_string(recordLine_) + " dated " + recordDateText(date_);
    };
    // Throws 52, so the code after a call of refuse is not reached. It first logs the general text
    // on dates that do not match, then the entry naming this file and line.
    const auto refuse = [&](const std::string& what) {
        log_ << dateMismatchText(variableName_, date_.minute, date_.hour, date_.day, date_.month, date_.year,
                                 next.minute, next.hour, next.day, next.month, next.year)
             << "[end-entry]";
        log_ << "FATAL: " << where() << "the record dated " << recordDateText(next) << " " << what << "[end-entry]";
        throw 52;
    };
    if (later == current) refuse("repeats the date of " + previous());
    if (later < current) refuse("goes back before " + previous());

    const std::int64_t interval = later - current;
    if (stepMinutes_ == 0 && stepMonths_ == 0) {
        // The step of the file is the interval of its first two records:
        // whole months when both share day and time, or both end their month.
        const int months = (next.year * 12 + next.month) - (date_.year * 12 + date_.month);
        const bool sameTime = next.hour == date_.hour && next.minute == date_.minute;
        // 15.1. to 15.2. at the same hour is a step of one month rather than 31 days; taken as
        // minutes, the 28 days to 15.3. would look like a shorter step.
        if (months > 0 && sameTime && next.day == date_.day) {
            stepMonths_ = months;
        } else if (months > 0 && sameTime && endsItsMonth(next) && endsItsMonth(date_)) {
            stepMonths_ = months;
            stepAtMonthEnd_ = true;
        } else {
            stepMinutes_ = interval;
        }
        return;
    }
    const std::int64_t expected = stepMonths_ > 0 ? calendarMinutes(oneStepAfter(date_)) : current + stepMinutes_;
    if (later == expected) return;
    const std::string step = stepMonths_ > 0 ? std::to_string(stepMonths_) + " month(s)"
                                             : std::to_string(stepMinutes_) + " minutes";
    if (later > expected) {
        // A record that belongs in the gap but stands further down (two
        // records that changed places, or one moved down the file) makes
        // the gap: the fault is this file's, named before the inputs of the
        // other variables are compared with its date.
        StepDate following{};
        long followingLine = 0;
        if (recordAheadDatedBefore(later, following, followingLine)) {
            log_ << "FATAL: " << where() << "the records are out of order: the record dated " << recordDateText(next)
                 << " comes before the record of line " << followingLine << " dated " << recordDateText(following)
                 << " (the record before them is " << previous() << ")" << "[end-entry]";
            throw 52;
        }
        std::string entry = "WARNING: " + where() + "gap in the data: the record dated " + recordDateText(next) +
                            " follows " + previous() + "; the time step is " + step;
        // An interval of 180 minutes at a step of 60 means 180 / 60 - 1 = 2 missing records. No
        // number is given for month steps or when the interval is not a multiple of the step.
        if (stepMonths_ == 0 && interval % stepMinutes_ == 0)
            entry += ", " + std::to_string(interval / stepMinutes_ - 1) + " record(s) missing";
        log_ << entry << "[end-entry]";
        return;
    }
    if (givenStepMinutes_ > 0)
        refuse("follows " + previous() + " after " + std::to_string(interval) + " minutes, less than the time step of " +
               step);
    // A step taken from the file shrinks to a shorter interval met later.
    stepMonths_ = 0;
    stepAtMonthEnd_ = false;
    // A monthly step turns into minutes here. After a step of 1440 shrinks to 60, later daily
    // intervals in the same file are reported as gaps.
    stepMinutes_ = interval;
}

// Reads the date like parseRecordLine() but answers false instead of throwing, so that looking
// ahead does not stop the run over a line that stepping may not reach. date is changed only on
// success.
bool StationFile::datedRecord(const std::vector<std::string_view>& words, StepDate& date) const {
    const std::size_t dateWords = hasMinuteColumn_ ? 5 : 4;
    int fields[5] = {0, 0, 0, 0, 0};
    if (words.size() < dateWords) return false;
    for (std::size_t k = 0; k < dateWords; ++k)
        if (!parseInt(words[k], fields[k])) return false;
    if (isTerminatingRecord(fields[0], fields[1], fields[2])) return false;
    date = {stationYear(fields[0]), fields[1], fields[2], fields[3], hasMinuteColumn_ ? fields[4] : 0};
    return true;
}

// Tells whether a record further down is dated before later, which is the checked record's date in
// calendar minutes. date and lineNumber describe that record when the answer is true; otherwise
// they may hold whatever was looked at last. The reading position of the stepping is the same
// afterwards.
bool StationFile::recordAheadDatedBefore(std::int64_t later, StepDate& date, long& lineNumber) {
    // A displaced record stands near the place it was taken from: the
    // records after the checked one are looked at up to this many, so that a
    // file with many gaps is not read again and again to its end.
    constexpr long lookAhead = 1000;
    long looked = 0;
    // The records waiting in the block first.
    if (!list_.is_open()) {
        // The checked record is block_[cursor_ - 1], as cursor_ has not been advanced yet; index
        // cursor_ is therefore the one after it.
        for (int k = cursor_; k < filled_ && looked < lookAhead; ++k, ++looked) {
            const StationDataRecord& r = block_[static_cast<std::size_t>(k)];
            if (isTerminatingRecord(r.year, r.month, r.day)) return false;
            date = {stationYear(r.year), r.month, r.day, r.hour, r.minute};
            lineNumber = blockLines_[static_cast<std::size_t>(k)];
            if (calendarMinutes(date) < later) return true;
        }
        if (looked >= lookAhead) return false;
    }
    // Then the lines of the file after the block, or of the grid list after
    // the line just read; a line that is no dated record ends the search.
    std::ifstream file;
    std::istream* in = &list_;
    std::streampos back = 0;
    if (list_.is_open()) {
        if (!list_.good()) return false;  // the list's last line was read
        back = list_.tellg();
    } else {
        if (openAt(file, filePosition_) != 0) return false;
        in = &file;
    }
    std::string line;
    std::int64_t ignored = 0;
    bool found = false;
    // The count goes on from the records seen in the block, so both together stay within the
    // limit. n advances on blank lines too and keeps step with the file, while looked counts dated
    // records. The bytes read go into a throwaway variable, so filePosition_ is not moved.
    for (long n = fileLine_; !found && looked < lookAhead && readLine(*in, line, ignored); ++n) {
        const auto words = splitWords(line);
        if (words.empty()) continue;
        lineNumber = n;
        if (!datedRecord(words, date)) break;
        found = calendarMinutes(date) < later;
        ++looked;
    }
    if (list_.is_open()) {
        // The search may have run into the end of the list. The error bits must be cleared first,
        // or seekg() fails and the next record could not be read.
        list_.clear();
        list_.seekg(back);
    }
    return found;
}

// Compares the step given for the run with the spacing of the first records after the current one,
// and fails with 52 if they differ. It belongs after the search for the start date and before the
// first block is read: date_ and filePosition_ must belong to neighbouring records. Nothing of the
// stepping state is changed.
void StationFile::checkRecordSpacing() const {
    if (givenStepMinutes_ <= 0 || !hasCurrent_) return;
    std::ifstream in;
    if (openAt(in, filePosition_) != 0) return;  // the block read names the file's fault
    StepDate previous = date_;
    long previousLine = recordLine_;
    // One less than the next line's number, because the loop counts up before it uses the number.
    long lineNumber = fileLine_ - 1;
    std::int64_t position = filePosition_;
    std::int64_t spacing = 0;
    long spacingLine = 0, spacingFrom = 0;
    StepDate spacingDate{}, spacingPrevious{};
    std::string line;
    for (int records = 0; records < spacingRecords && readLine(in, line, position);) {
        ++lineNumber;
        const auto words = splitWords(line);
        if (words.empty()) continue;
        // A line the stepping will refuse, or the terminating record, ends the look.
        StepDate d{};
        if (!datedRecord(words, d)) break;
        const std::int64_t interval = calendarMinutes(d) - calendarMinutes(previous);
        // The smallest interval is taken as the spacing, since gaps only make intervals longer:
        // records at 0, 1 and 3 h give 60 and 120 minutes, so 60. Intervals of zero or less are
        // passed over here and left for checkFollows() to refuse.
        if (interval > 0 && (spacing == 0 || interval < spacing)) {
            spacing = interval;
            spacingLine = lineNumber;
            spacingFrom = previousLine;
            spacingDate = d;
            spacingPrevious = previous;
        }
        previous = d;
        previousLine = lineNumber;
        ++records;
    }
    // A spacing of 0 means that no later record was found to measure against, which is not an
    // error here.
    if (spacing == 0 || spacing == givenStepMinutes_) return;
    fail("station file " + fileName_ + " of " + variableName_ + ": the time step of the run is " +
             std::to_string(givenStepMinutes_) + " minutes, but the records of the file are " +
             std::to_string(spacing) + " minutes apart (line " + std::to_string(spacingLine) + " dated " +
             recordDateText(spacingDate) + " follows line " + std::to_string(spacingFrom) + " dated " +
             recordDateText(spacingPrevious) + "); the time step must equal the spacing of the records",
         52);
}

// ---- grid lists -----------------------------------------------------------------------

void StationFile::findGridListStartDate(const StepDate& start) {
    std::string entry =
        "looking for starting date " + startDateText(start, false) + " for " + variableName_ + " in " + fileName_;
    std::ifstream in;
    if (const int error = openFile(in))
        fail("\nerror opening file " + fileName_ + openFailureReason(fileName_, error), 49);
    std::string line;
    std::int64_t position = 0;
    long lineNumber = 0;
    for (int k = 0; k < 5; ++k)
        if (readLine(in, line, position)) ++lineNumber;
    while (true) {
        const std::int64_t lineStart = position;
        if (!readLine(in, line, position)) break;
        ++lineNumber;
        const ParsedLine p = parseRecordLine(line, lineNumber);
        if (p.blank) continue;
        const StepDate d{stationYear(p.year), p.month, p.day, p.hour, p.minute};
        progressMark(entry, d.day, d.hour, d.minute);
        if (d == start) {
            if (p.words.size() <= p.firstValue) lineError(lineNumber, "the grid file name is missing");
            gridFileName_ = std::string(p.words[p.firstValue]);
            log_ << entry << "[end-entry]";
            date_ = d;
            startPosition_ = lineStart;
            filePosition_ = position;
            startLine_ = lineNumber;
            fileLine_ = lineNumber + 1;
            recordLine_ = lineNumber;
            hasCurrent_ = true;
            closeChecked(in);
            ended_ = false;
            return;
        }
    }
    log_ << entry << "[end-entry]";
    fail("\nfile " + fileName_ + " dosnt contain date " + std::to_string(start.day) + "." +
             std::to_string(start.month) + "." + std::to_string(start.year) + ", hour " +
             std::to_string(start.hour) + "(feof)!",
         51);
}

// Reads one record per call from list_, which stays open between calls, instead of going through
// the block. It is opened on the first call and again after rewind(). filePosition_ is advanced
// with every line, so reopening continues at the right place.
bool StationFile::nextGridListRecord(std::int32_t endMinuteIndex) {
    if (ended_) return false;
    if (minuteIndexOf(date_) >= endMinuteIndex) {
        ended_ = true;
        if (list_.is_open()) list_.close();
        return false;
    }
    if (!list_.is_open()) {
        if (const int error = openAt(list_, filePosition_)) {
            // If only the seek failed, the file is still open; closed here, it is not mistaken for
            // a usable list by a later call.
            list_.close();
            fail("\nerror opening file " + fileName_ + openFailureReason(fileName_, error), 49);
        }
    }
    std::string line;
    while (true) {
        if (!readLine(list_, line, filePosition_)) {
            ended_ = true;
            list_.close();
            return false;
        }
        const long lineNumber = fileLine_++;
        const ParsedLine p = parseRecordLine(line, lineNumber);
        if (p.blank) continue;
        if (p.words.size() <= p.firstValue) lineError(lineNumber, "the grid file name is missing");
        const StepDate next{stationYear(p.year), p.month, p.day, p.hour, p.minute};
        checkFollows(next, lineNumber);
        // Copied into a string of its own, as the word points into the local line. Like the date,
        // it is replaced after checkFollows() has accepted the record.
        gridFileName_ = std::string(p.words[p.firstValue]);
        date_ = next;
        recordLine_ = lineNumber;
        hasCurrent_ = true;
        return true;
    }
}

// ---- regression files -------------------------------------------------------------------

RegressionFile::RegressionFile(Logger& log, std::string fileName, std::string variableName)
    : log_(log), fileName_(std::move(fileName)), variableName_(std::move(variableName)) {
    // Here the records are made at once and block_.size() is the capacity; filled_ tells how many
    // of them hold data.
    block_.assign(defaultBlockSize, RegressionRecord{});
}

void RegressionFile::fail(const std::string& text, int code) const {
    log_ << "FATAL: " << text << "[end-entry]";
    throw code;
}

void RegressionFile::setBlockCapacity(int records) {
    block_.assign(static_cast<std::size_t>(records < 1 ? 1 : records), RegressionRecord{});
    filled_ = 0;
    cursor_ = 1;
}

// Reads one record in either format and returns false when there is none left. lineNumber is the
// number of the last line consumed and is counted up before use; in a binary file it counts
// records.
bool RegressionFile::readRecord(std::ifstream& in, RegressionRecord& r, long& lineNumber) const {
    if (isText_) {
        std::string line;
        std::int64_t ignored = 0;
        std::vector<std::string_view> words;
        while (true) {
            if (!readLine(in, line, ignored)) return false;
            ++lineNumber;
            words = splitWords(line);
            if (!words.empty()) break;
        }
        const auto bad = [&](const std::string& what) {
            fail("regression file " + fileName_ + ", line " + std::to_string(lineNumber) + ": " + what, 49);
        };
        // Four date words and eleven coefficients; further words on the line are not looked at.
        if (words.size() < 15) bad("holds " + std::to_string(words.size()) + " of 15 numbers");
        std::int32_t* fields[] = {&r.year, &r.month, &r.day, &r.hour};
        for (std::size_t k = 0; k < 4; ++k) {
            int v = 0;
            if (!parseInt(words[k], v)) bad("date word \"" + std::string(words[k]) + "\" is no whole number");
            *fields[k] = v;
        }
        for (std::size_t k = 1; k <= 11; ++k)
            if (!parseValue(words[3 + k], r.values[k]))
                bad("value \"" + std::string(words[3 + k]) + "\" is no number");
    } else {
        unsigned char bytes[binaryRecordBytes];
        in.read(reinterpret_cast<char*>(bytes), sizeof bytes);
        // An incomplete record at the end of a binary file is treated like the end of the file.
        if (in.gcount() != static_cast<std::streamsize>(sizeof bytes)) return false;
        ++lineNumber;
        std::int32_t* fields[] = {&r.year, &r.month, &r.day, &r.hour};
        for (std::size_t k = 0; k < 4; ++k) {
            std::uint32_t u = 0;
            // The numbers are stored with the lowest byte first and are put together byte by byte,
            // so the result does not depend on the byte order of the machine: the bytes 209, 7, 0,
            // 0 give 7 * 256 + 209 = 2001.
            for (int b = 3; b >= 0; --b) u = (u << 8) | bytes[4 * k + static_cast<std::size_t>(b)];
            *fields[k] = static_cast<std::int32_t>(u);
        }
        for (std::size_t k = 1; k <= 11; ++k) {
            std::uint64_t u = 0;
            // The coefficients begin at byte 16, after the four date fields, and take 8 bytes
            // each, so the eleventh ends with byte 103. The bits are then copied into a double,
            // since reading them through a cast pointer would be undefined.
            for (int b = 7; b >= 0; --b) u = (u << 8) | bytes[16 + 8 * (k - 1) + static_cast<std::size_t>(b)];
            double v = 0.0;
            std::memcpy(&v, &u, sizeof v);
            r.values[k] = v;
        }
    }
    r.minute = 0;
    return true;
}

// Decides between text and binary, then reads record after record until day, month, year and hour
// match; the minute of start is not compared. The matching record's coefficients are current on
// return. If none matches, it throws 51.
void RegressionFile::findStartDate(const StepDate& start) {
    log_ << "looking for starting date " << start.day << "." << start.month << "." << start.year << " for "
         << variableName_ << " in " << fileName_ << "[end-entry]";
    errno = 0;
    const int directory = directoryError(fileName_);
    std::ifstream in;
    if (directory == 0) in.open(fileName_, std::ios::binary);
    if (directory != 0 || !in) {
        const int error = directory != 0 ? directory : errno != 0 ? errno : EIO;
        fail("\nerror opening file " + fileName_ + openFailureReason(fileName_, error), 49);
    }
    char head[5] = {};
    in.read(head, 5);
    // A text file is known by its first title letters. The third character is not compared, so any
    // separator will do, and a file shorter than five bytes is read as binary.
    isText_ = in.gcount() == 5 && head[0] == 'j' && head[1] == 'r' && head[3] == 'm' && head[4] == 'o';
    // A file shorter than five bytes leaves failbit set, and seekg() does nothing on a failed
    // stream.
    in.clear();
    in.seekg(0);
    long lineNumber = 0;
    if (isText_) {
        std::string header;
        std::int64_t ignored = 0;
        readLine(in, header, ignored);
        lineNumber = 1;
    }
    RegressionRecord r;
    while (true) {
        // Taken before the record is read, because rewind() needs its beginning. It is negative
        // once the last record has ended the file, which ends the search.
        const std::int64_t offset = static_cast<std::int64_t>(in.tellg());
        const long recordLine = lineNumber + 1;
        if (offset < 0 || !readRecord(in, r, lineNumber)) break;
        date_ = {regressionYear(r.year), r.month, r.day, r.hour, 0};
        coefficients_ = coefficientsFromRecord(r.values);
        if (date_.day == start.day && date_.hour == start.hour && date_.month == start.month &&
            date_.year == start.year) {
            startPosition_ = offset;
            in.clear();
            filePosition_ = static_cast<std::int64_t>(in.tellg());
            if (filePosition_ < 0) {  // the record ended the file
                in.clear();
                in.seekg(0, std::ios::end);
                filePosition_ = static_cast<std::int64_t>(in.tellg());
            }
            startLine_ = recordLine;
            // In this class fileLine_ is the line already consumed, not the next one as in
            // StationFile, because readRecord() counts up before it reports.
            fileLine_ = lineNumber;
            in.close();
            if (in.fail()) fail("error closing " + fileName_, 50);
            filled_ = 0;
            cursor_ = 1;
            ended_ = false;
            return;
        }
    }
    fail("\nEOF reached: " + fileName_ + ", date " + std::to_string(start.day) + "." + std::to_string(start.month) +
             "." + std::to_string(start.year) + ", " + std::to_string(start.hour) + ". h not found!",
         51);
}

void RegressionFile::readBlock() {
    errno = 0;
    const int directory = directoryError(fileName_);
    std::ifstream in;
    if (directory == 0) in.open(fileName_, std::ios::binary);
    if (directory != 0 || !in) {
        const std::string reason = openFailureReason(fileName_, directory != 0 ? directory : errno != 0 ? errno : EIO);
        if (isText_) fail("\nerror opening file " + fileName_ + reason, 49);
        fail("error opening regression file " + fileName_ + " in binary mode" + reason, 49);
    }
    in.seekg(filePosition_);
    filled_ = 0;
    std::int64_t reached = filePosition_;
    while (filled_ < static_cast<int>(block_.size())) {
        RegressionRecord& r = block_[static_cast<std::size_t>(filled_)];
        if (!readRecord(in, r, fileLine_)) break;
        ++filled_;
        const std::streamoff at = in.tellg();
        // tellg() gives -1 after a last line without a line end; the old position is then kept
        // until the end of the file is measured below.
        if (at >= 0) reached = static_cast<std::int64_t>(at);
        if (isTerminatingRecord(r.year, r.month, r.day)) break;
    }
    // Moves the position to the true end of the file, so that the next block finds no record and
    // nextRecord() ends the series. An incomplete binary record at the end is passed over in the
    // same way.
    if (in.eof()) {
        in.clear();
        in.seekg(0, std::ios::end);
        reached = static_cast<std::int64_t>(in.tellg());
    }
    filePosition_ = reached;
    cursor_ = 1;
    in.clear();
    in.close();
    if (in.fail()) fail("error closing " + fileName_, 50);
}

// Makes the next record's date and coefficients current. With checkEnd false the end of the run is
// ignored and only the file itself ends the series. Unlike in StationFile, the spacing of the
// records is not checked.
bool RegressionFile::nextRecord(std::int32_t endMinuteIndex, bool checkEnd) {
    if (ended_) return false;
    if (checkEnd && minuteIndexOf(date_) >= endMinuteIndex) {
        ended_ = true;
        return false;
    }
    if (cursor_ > filled_) {
        readBlock();
        if (filled_ == 0) {
            ended_ = true;
            return false;
        }
    }
    const RegressionRecord& r = block_[static_cast<std::size_t>(cursor_ - 1)];
    // Set before the test for the terminating record, so after the end date_ holds that record's
    // date while the coefficients remain those of the last real one. The year is still as written
    // in the file and is converted below.
    date_ = {r.year, r.month, r.day, r.hour, 0};
    if (isTerminatingRecord(r.year, r.month, r.day)) {
        ended_ = true;
        return false;
    }
    coefficients_ = coefficientsFromRecord(r.values);
    date_.year = regressionYear(r.year);
    ++cursor_;
    return true;
}

void RegressionFile::rewind(const StepDate& start) {
    ended_ = false;
    filePosition_ = startPosition_;
    // One less than the line of the start record, since readRecord() adds one before it reads.
    fileLine_ = startLine_ - 1;
    filled_ = 0;
    cursor_ = 1;
    date_ = start;
}
