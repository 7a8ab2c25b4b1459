#include "framework/time_series_table.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <string_view>

#include "framework/file_errors.h"
#include "framework/value_range.h"
#include "shell/log/logger.h"

namespace {

// Strips the four leading date tokens ("YY", "MM", "DD", "HH" in any spelling
// of those letters) with their separators and tells whether the next token is
// exactly "mm" followed by a blank or tab.
bool declaresMinuteColumn(std::string_view line) {
    if (line.find("YY") == std::string_view::npos || line.find("MM") == std::string_view::npos ||
        line.find("DD") == std::string_view::npos || line.find("HH") == std::string_view::npos)
        return false;
    for (int token = 0; token < 4; ++token) {
        const std::size_t dateEnd = line.find_first_not_of("YMDH");
        line.remove_prefix(dateEnd == std::string_view::npos ? line.size() : dateEnd);
        const std::size_t blankEnd = line.find_first_not_of(" \t");
        line.remove_prefix(blankEnd == std::string_view::npos ? line.size() : blankEnd);
    }
    return line.starts_with("mm") && line.find_first_of(" \t") == 2;
}

bool isDigit(int ch) { return ch >= '0' && ch <= '9'; }

constexpr std::string_view whiteSpace = " \t\r\n\v\f";

// The white-space separated tokens of one line, one after the other.
class Tokens {
public:
    explicit Tokens(std::string_view line) : rest_(line) {}
    bool next(std::string_view& token) {
        const std::size_t begin = rest_.find_first_not_of(whiteSpace);
        if (begin == std::string_view::npos) {
            rest_ = {};
            return false;
        }
        rest_.remove_prefix(begin);
        const std::size_t end = std::min(rest_.find_first_of(whiteSpace), rest_.size());
        token = rest_.substr(0, end);
        rest_.remove_prefix(end);
        return true;
    }
    bool onlyWhiteSpaceLeft() const { return rest_.find_first_not_of(whiteSpace) == std::string_view::npos; }

private:
    std::string_view rest_;
};

std::string_view withoutPlus(std::string_view token) {
    if (token.size() > 1 && token[0] == '+' && token[1] != '-' && token[1] != '+') token.remove_prefix(1);
    return token;
}

// A token that is an int as a whole.
bool readInt(Tokens& tokens, int& out) {
    std::string_view token;
    if (!tokens.next(token)) return false;
    token = withoutPlus(token);
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), out);
    return ec == std::errc() && end == token.data() + token.size();
}

// A token that is a finite number as a whole.
bool parseDouble(std::string_view token, double& out) {
    token = withoutPlus(token);
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), out);
    return ec == std::errc() && end == token.data() + token.size() && std::isfinite(out);
}

bool readDouble(Tokens& tokens, double& out) {
    std::string_view token;
    return tokens.next(token) && parseDouble(token, out);
}

// Reads the date fields of a data line into row.
bool readDate(Tokens& tokens, bool minuteColumn, DatedRow& row) {
    row.minute = 0;
    return readInt(tokens, row.year) && readInt(tokens, row.month) && readInt(tokens, row.day) &&
           readInt(tokens, row.hour) && (!minuteColumn || readInt(tokens, row.minute));
}

bool isBlank(std::string_view line) { return line.find_first_not_of(whiteSpace) == std::string_view::npos; }

// A date as one number that orders dates (months, days, hours and minutes
// within their fields' widths).
std::int64_t dateKey(const DatedRow& row) {
    // Two-digit years count from 1900, as the tables' users read them.
    const int year = row.year < 1000 ? row.year + 1900 : row.year;
    return ((((static_cast<std::int64_t>(year) * 100 + row.month) * 100 + row.day) * 100 + row.hour) * 100) +
           row.minute;
}

std::string dateText(const DatedRow& row, bool minuteColumn) {
    std::string t = std::to_string(row.year) + " " + std::to_string(row.month) + " " + std::to_string(row.day) + " " +
                    std::to_string(row.hour);
    if (minuteColumn) t += " " + std::to_string(row.minute);
    return t;
}

// What is wrong with a data line that could not be read as a row of
// columns values.
std::string rowFault(std::string_view line, bool minuteColumn, int columns) {
    Tokens tokens(line);
    std::string_view token;
    const int dateFields = minuteColumn ? 5 : 4;
    for (int k = 0; k < dateFields; ++k) {
        int v = 0;
        if (!tokens.next(token)) return "the date is incomplete";
        Tokens one(token);
        if (!readInt(one, v)) return "the date field \"" + std::string(token) + "\" is no whole number";
    }
    int values = 0;
    while (tokens.next(token)) {
        double v = 0.0;
        // Named as the other readers name a value: not a number, or not a
        // finite one ("nan").
        if (!parseDouble(token, v))
            return "value " + std::to_string(values + 1) + " = \"" + std::string(token) + "\"" +
                   valueFaultText(token, ValueRange::finite());
        ++values;
    }
    return "the row holds " + std::to_string(values) + " values, but the table has " + std::to_string(columns) +
           " value columns";
}

}  // namespace

TimeSeriesTable::TimeSeriesTable(const std::string& fileName, Logger* log) { open(fileName, defaultBlockSize, log); }

int TimeSeriesTable::open(const std::string& fileName, int blockSize, Logger* log) {
    if (state_ != notOpened) return state_;
    fileName_ = fileName;
    blockSize_ = blockSize;

    errno = 0;
    std::ifstream in(fileName_, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        openError_ = errno != 0 ? errno : ENOENT;
        state_ = fileMissing;
        return state_;
    }

    // Header lines: everything before the first line that begins with a digit.
    int headerLines = 0;
    std::string line;
    while (in.good() && !isDigit(in.peek())) {
        if (!std::getline(in, line) || line.size() >= lineBufferSize) {
            in.setstate(std::ios::failbit);
            break;
        }
        ++headerLines;
        if (declaresMinuteColumn(line)) minuteColumn_ = true;
    }
    if (!in.good()) {
        state_ = readErrorOrNoData;
        return state_;
    }

    const std::streamoff firstDataLine = in.tellg();
    if (firstDataLine < 0) {
        if (log)
            *log << "FATAL: cannot take the position of the first data line in " << fileName_ << "[end-entry]";
        throw 202;
    }
    nextReadPosition_ = firstDataLine;
    nextReadLine_ = headerLines + 1;

    // The first data line: its date fields, then as many numbers as can be
    // read one after the other make the column count.
    std::string first;
    std::getline(in, first);
    if (in.bad()) {
        if (log)
            *log << "FATAL: cannot take apart the first data line of " << fileName_ << " (line "
                 << headerLines + 1 << ")[end-entry]";
        throw 201;
    }
    Tokens tokens(first);
    DatedRow date;
    if (!readDate(tokens, minuteColumn_, date)) {
        readFault_ = "line " + std::to_string(nextReadLine_) + ": " + rowFault(first, minuteColumn_, 0);
        state_ = readErrorOrNoData;
        return state_;
    }
    columnCount_ = 0;
    std::string_view token;
    double value = 0.0;
    // Nothing at all after the date is a row without values; a word there
    // that is no number is named as written.
    const bool nothingAfterDate = tokens.onlyWhiteSpaceLeft();
    while (tokens.next(token) && parseDouble(token, value)) ++columnCount_;
    if (!tokens.onlyWhiteSpaceLeft() || columnCount_ == 0) {
        // The first data line makes the column count: a value that is no
        // number there would cut the table's columns.
        readFault_ = "line " + std::to_string(nextReadLine_) + ": " +
                     (nothingAfterDate ? std::string("the row holds no value after its date")
                                       : rowFault(first, minuteColumn_, columnCount_));
        state_ = readErrorOrNoData;
        return state_;
    }

    in.clear();
    in.seekg(0, std::ios::end);
    fileLength_ = in.tellg();
    in.close();

    rowsPerBlock_ = std::max(1, std::max(blockSize_, 0) / (8 * columnCount_ + 16));
    rowsInBuffer_ = rowsPerBlock_;
    rows_.clear();
    cursor_ = rowsPerBlock_ + 1;
    state_ = moreBlocks;
    readBlock();
    if (state_ == lastBlock && rowsInBuffer_ == 0) state_ = readErrorOrNoData;
    if (state_ == readErrorOrNoData) return state_;
    return headerLines;
}

std::string TimeSeriesTable::getOpenFailure() const {
    return openError_ != 0 ? openFailureReason(fileName_, openError_) : std::string();
}

void TimeSeriesTable::readBlock() {
    if (state_ != moreBlocks) return;
    cursor_ = 0;
    errno = 0;
    std::ifstream in(fileName_, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        openError_ = errno != 0 ? errno : EIO;
        state_ = readErrorOrNoData;
        return;
    }
    in.seekg(nextReadPosition_);

    // A row is one line: the date fields, exactly the column count of values,
    // nothing else.  Lines of white space only are passed over, so a tail of
    // line ends and blanks ends the table.
    std::int64_t position = nextReadPosition_;
    long lineNumber = nextReadLine_;
    std::string line;
    bool endOfFile = false;
    while (cursor_ < rowsPerBlock_) {
        if (!std::getline(in, line)) {
            endOfFile = true;
            break;
        }
        position += static_cast<std::int64_t>(line.size()) + (in.eof() ? 0 : 1);
        const long thisLine = lineNumber++;
        if (!isBlank(line)) {
            if (static_cast<std::size_t>(cursor_) >= rows_.size()) {
                rows_.emplace_back();
                rows_.back().values.resize(static_cast<std::size_t>(columnCount_));
                rowLines_.push_back(0);
            }
            DatedRow& row = rows_[static_cast<std::size_t>(cursor_)];
            rowLines_[static_cast<std::size_t>(cursor_)] = thisLine;
            Tokens tokens(line);
            bool ok = readDate(tokens, minuteColumn_, row);
            for (std::size_t c = 0; ok && c < row.values.size(); ++c) ok = readDouble(tokens, row.values[c]);
            std::string fault;
            if (!ok || !tokens.onlyWhiteSpaceLeft())
                fault = rowFault(line, minuteColumn_, columnCount_);
            else if (haveLastDate_ && dateKey(row) <= lastDate_)
                fault = "the date " + dateText(row, minuteColumn_) +
                        " does not follow the date of the row before: the rows are out of date order";
            if (!fault.empty()) {
                // The rows read completely stay readable; the cursor names
                // the row that could not be read.
                readFault_ = "line " + std::to_string(thisLine) + ": " + fault;
                rowsInBuffer_ = cursor_;
                state_ = readErrorOrNoData;
                return;
            }
            haveLastDate_ = true;
            lastDate_ = dateKey(row);
            ++cursor_;
        }
        // A last line without a line end is a row like any other.
        if (in.eof() || position >= fileLength_) {
            endOfFile = true;
            break;
        }
    }
    if (!endOfFile && in.peek() == std::char_traits<char>::eof()) endOfFile = true;

    rowsInBuffer_ = cursor_;
    cursor_ = 0;
    nextReadPosition_ = position;
    nextReadLine_ = lineNumber;
    state_ = endOfFile ? lastBlock : moreBlocks;
}

void TimeSeriesTable::next() {
    if (cursor_ < rowsInBuffer_ - 1) {
        ++cursor_;
        return;
    }
    switch (state_) {
        case moreBlocks:
            readBlock();
            if (state_ == lastBlock && rowsInBuffer_ == 0) state_ = pastEnd;
            break;
        case lastBlock:
        case pastEnd:
            state_ = pastEnd;
            break;
        default:  // not opened, missing or a read error: the state keeps telling so
            break;
    }
}

void TimeSeriesTable::getDate(int& year, int& month, int& day, int& hour, int& minute) const {
    if (!cursorOnRow()) {
        year = month = day = hour = minute = 0;
        return;
    }
    const DatedRow& row = rows_[static_cast<std::size_t>(cursor_)];
    year = row.year;
    month = row.month;
    day = row.day;
    hour = row.hour;
    minute = row.minute;
}

double TimeSeriesTable::getValue(int column) const {
    if (column < 0 || column >= columnCount_ || !cursorOnRow()) return missingValue;
    return rows_[static_cast<std::size_t>(cursor_)].values[static_cast<std::size_t>(column)];
}

long TimeSeriesTable::getLine() const {
    return cursorOnRow() ? rowLines_[static_cast<std::size_t>(cursor_)] : 0;
}

void TimeSeriesTable::setRow(int row) {
    if (row <= rowsInBuffer_) cursor_ = row;
}

int TimeSeriesTable::stepBack() {
    const int was = cursor_;
    if (cursor_ >= 0) --cursor_;
    return was;
}

void TimeSeriesTable::releaseRows() {
    rows_.clear();
    rows_.shrink_to_fit();
    rowLines_.clear();
    rowsInBuffer_ = 0;
}
