// Reading and evaluating the operation-rule tables of reservoirs and
// abstractions.

#include "routing/rule_table.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "framework/control_file_lines.h"
#include "framework/keyed_values.h"
#include "framework/value_range.h"
#include "framework/whole_numbers.h"
#include "routing/reservoir.h"
#include "shell/log/logger.h"

namespace {

std::string withoutLineEnd(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
}

bool isBlank(const std::string& line) { return line.find_first_not_of(" \t\r\n") == std::string::npos; }

// The most rows a rule table may give: a table that large is no rule any
// more, and the count sizes the table before its rows are read.
constexpr long mostRows = 100000;

// A value outside its range is a fault of the table, in the one shape of
// range faults.
void requireValue(const RuleTable::Failure& fail, long line, const std::string& key, double value,
                  const ValueRange& range) {
    if (range.contains(value)) return;
    std::ostringstream text;
    text.precision(10);
    text << key << " = ";
    if (std::isnan(value))
        text << "nan";
    else
        text << value;
    text << " is out of range; allowed: " << range.text();
    fail(line, text.str());
}

// A key line's value that is no number of its key, in the one shape of range
// faults with the value as written and what is wrong with it against range.
// The values of a key line stand in a row, whole numbers in digits only:
// "6.0" is no whole number there.
void refuseKeyValue(const RuleTable::Failure& fail, long line, const std::string& key, const std::string& word,
                    const ValueRange& range, const std::string& allowed) {
    fail(line, key + " = " + word + valueFaultText(word, range, WholeWord::inRow) + "; allowed: " + allowed);
}

// A weekday rule: -1 for every day, else a positive number whose decimal
// digits name the weekdays, 1 Monday to 7 Sunday (a 0, 8 or 9 names none).
bool weekdayDigits(int value) {
    if (value == -1) return true;
    if (value <= 0) return false;
    for (; value > 0; value /= 10)
        if (value % 10 < 1 || value % 10 > 7) return false;
    return true;
}

// The hours of a rule's window: the hours a step is stamped with, 0 to 24,
// or -1, the default (a window from -1 to -1 takes no step).
template <typename ColumnName>
void readHours(const RuleTable::Failure& fail, long line, const std::vector<std::string>& words,
               const std::string& key, const ColumnName& column, std::vector<int>& hours) {
    const ValueRange range = ValueRange::between(-1.0, 24.0).wholeNumbers();
    for (std::size_t i = 1; i < words.size(); ++i)
        if (!parseWholeInt(words[i], hours[i]) || !range.contains(hours[i]))
            refuseKeyValue(fail, line, column(key, i), words[i], range, range.text());
}

// The key lines a table reads, in the order a line is taken by them.
const std::vector<std::string> keyNames = {"TargetCap", "WeekDays", "start_hour", "stop_hour", "TableIndex"};

// A line of the table passed over, at the user's line.
void warnPassedOver(const RuleTable::Notes& notes, long line, const std::string& what) {
    if (!notes.log) return;
    *notes.log << "WARNING: section " << notes.section << " in " << notes.file << ", line " << line << ": " << what
               << originalLineNote(notes.file, line) << "[end-entry]";
}

// The words after the ones a row or key line takes.
std::string restOfLine(std::istream& words) {
    std::string rest;
    for (std::string word; words >> word;) rest += (rest.empty() ? "" : " ") + word;
    return rest;
}

}  // namespace

void refuseRuleSection(Logger* log, const std::string& controlFileName, const std::string& section, long atLine,
                       const std::string& what) {
    if (log) {
        *log << "FATAL: section " << section << " in " << controlFileName;
        if (atLine > 0) *log << ", line " << atLine;
        *log << ": " << what << originalLineNote(controlFileName, atLine) << "[end-entry]";
    }
    throw 34;
}

bool RuleTable::seekSection(std::istream& in, const std::string& section) {
    in.clear();
    in.seekg(0);
    line = 0;
    std::string text;
    while (std::getline(in, text)) {
        ++line;
        std::istringstream words(text);
        std::string word;
        if (words >> word && word == section) return true;
    }
    in.clear();
    line = 0;
    return false;
}

std::vector<double> RuleTable::readHeader(std::istream& in, const Failure& fail) {
    std::string text;
    if (std::getline(in, text)) ++line;
    text = withoutLineEnd(text);
    std::vector<double> header;
    std::istringstream words(text);
    std::string word;
    // Above 0 the count of table rows; 0 or below a hydraulic connection.
    const auto rowCountRange = [](double count) {
        return count > 0.0 ? ValueRange::count(mostRows) : ValueRange::between(-2147483647.0, 0.0);
    };
    // Each a number as written: "0x2" or "2abc" is none.
    while (words >> word) {
        double v = 0.0;
        if (!parseFiniteNumber(word, v)) {
            if (header.empty())
                refuseKeyValue(fail, line, "the row count", word, ValueRange::count(mostRows),
                               ValueRange::count(mostRows).text() + " (0 or below: a hydraulic connection)");
            fail(line, "the header line holds \"" + word + "\", but only numbers may stand there");
        }
        header.push_back(v);
    }
    if (header.empty()) fail(line, "the header line holds no row count");
    requireValue(fail, line, "the row count", header[0], rowCountRange(header[0]));
    // The days of two or more columns (one column's day is 1 whatever stands there).
    for (std::size_t i = 1; header.size() > 2 && i < header.size() && header[0] > 0.0; ++i)
        requireValue(fail, line, "the day of column " + std::to_string(i), header[i], ValueRange::count(365));
    rowCount = static_cast<int>(header[0]);
    return header;
}

void RuleTable::readTable(std::istream& in, const std::vector<double>& header, const Failure& fail,
                          const Notes& notes) {
    columnCount = header.size() > 1 ? static_cast<int>(header.size()) - 1 : 1;
    const auto K = static_cast<std::size_t>(columnCount);
    const auto n = static_cast<std::size_t>(rowCount);
    const long headerLine = line;
    columnDays.assign(K + 1, 0);
    if (columnCount == 1) {
        columnDays[1] = 1;
    } else {
        for (std::size_t i = 1; i <= K; ++i) columnDays[i] = static_cast<int>(header[i]);
        for (std::size_t i = 2; i <= K; ++i)
            if (columnDays[i] <= columnDays[i - 1])
                fail(headerLine, "the column days must ascend strictly, but day " + std::to_string(columnDays[i]) +
                                     " follows day " + std::to_string(columnDays[i - 1]));
    }
    // The table rows, each read before the table grows by it: a count
    // beyond the rows that stand there ends at a blank line, the next
    // section or the end of the file (the fault then stands at the line
    // that ends the table, or at the file's last line).
    std::string text;
    x.assign(1, 0.0);
    y.assign(K + 1, std::vector<double>(1, 0.0));
    rowLines.assign(1, 0);
    for (std::size_t j = 1; j <= n; ++j) {
        const bool read = static_cast<bool>(std::getline(in, text));
        if (read) ++line;
        if (!read || isBlank(text) || text.find('[') != std::string::npos)
            fail(line, "the header gives " + std::to_string(rowCount) + " table rows, but the table ends after row " +
                           std::to_string(j - 1));
        rowLines.push_back(line);
        // Each of the row's numbers is a number as written: "4abc" or "1,5"
        // is none.
        std::istringstream values(text);
        std::string word;
        double v = 0.0;
        const auto nextNumber = [&](const std::string& what) {
            if (!(values >> word)) return false;
            if (!parseFiniteNumber(word, v))
                fail(line, "table row " + std::to_string(j) + ": " + what + " = \"" + word + "\" is no number");
            return true;
        };
        bool complete = nextNumber("the first value");
        x.push_back(v);
        for (std::size_t i = 1; i <= K && complete; ++i) {
            complete = nextNumber("the value of column " + std::to_string(i));
            y[i].push_back(v);
        }
        if (!complete)
            fail(line, "table row " + std::to_string(j) + " needs " + std::to_string(columnCount + 1) +
                           " numbers: " + withoutLineEnd(text));
        if (const std::string rest = restOfLine(values); !rest.empty())
            warnPassedOver(notes, line,
                           "table row " + std::to_string(j) + " takes " + std::to_string(columnCount + 1) +
                               " numbers; \"" + rest + "\" after them is not used");
        const std::string row = "table row " + std::to_string(j);
        requireValue(fail, line, row + ": the first value", x[j], ValueRange::finite());
        for (std::size_t i = 1; i <= K; ++i)
            requireValue(fail, line, row + ": the value of column " + std::to_string(i), y[i][j],
                         ValueRange::finite());
    }
    y[0].assign(n + 1, 0.0);
    slope = y;
    // The key lines.
    TargetCap.assign(K + 1, -1.0);
    WeekDays.assign(K + 1, -1);
    start_hour.assign(K + 1, -1);
    stop_hour.assign(K + 1, -1);
    flowIndexed = false;
    KeyLineSection keyLines(notes.log, notes.file, notes.section, keyNames);
    bool beyondCount = false;
    while (std::getline(in, text)) {
        ++line;
        if (text.find('[') != std::string::npos || isBlank(text)) break;
        // A line is taken by the first key it holds.
        std::size_t key = 0;
        while (key < keyNames.size() && text.find(keyNames[key]) == std::string::npos) ++key;
        if (key == keyNames.size()) {
            // Numbers right after the rows: a row the count leaves out.
            std::istringstream words(text);
            std::string first;
            double number = 0.0;
            words >> first;
            if ((beyondCount || line == rowLines.back() + 1) && parseFiniteNumber(first, number)) {
                beyondCount = true;
                warnPassedOver(notes, line,
                               "the header gives " + std::to_string(rowCount) +
                                   " table rows; this row after them is not used: " + withoutLineEnd(text));
            } else {
                beyondCount = false;
                keyLines.unknownKeyLine(withoutLineEnd(text), line);
            }
            continue;
        }
        beyondCount = false;
        keyLines.keyGiven(key, line);
        // The key's values follow its own "=", wherever the key stands on the
        // line; what stands before the key is not read.
        const std::size_t keyAt = text.find(keyNames[key]);
        const std::size_t equals = text.find('=', keyAt + keyNames[key].size());
        std::istringstream values(equals == std::string::npos ? std::string() : text.substr(equals + 1));
        std::istringstream before(text.substr(0, keyAt));
        if (const std::string passed = restOfLine(before); !passed.empty())
            warnPassedOver(notes, line,
                           keyNames[key] + " takes the values after its \"=\"; \"" + passed + "\" before it is not used");
        // The K words after "=", one per column, each a number as written.
        const auto columnWords = [&](const std::string& key) {
            std::vector<std::string> words(K + 1);
            for (std::size_t i = 1; i <= K; ++i)
                if (!(values >> words[i]))
                    fail(line, key + " needs " + std::to_string(columnCount) +
                                   (columnCount == 1 ? " value" : " values") + " after \"=\", one per column, but gives " +
                                   std::to_string(i - 1) + ": " + withoutLineEnd(text));
            return words;
        };
        const auto column = [&](const std::string& key, std::size_t i) {
            return K > 1 ? key + " of column " + std::to_string(i) : key;
        };
        // Values after the K of a key line.
        const auto surplus = [&](const std::string& key) {
            if (const std::string rest = restOfLine(values); !rest.empty())
                warnPassedOver(notes, line,
                               key + " takes " + std::to_string(columnCount) +
                                   (columnCount == 1 ? " value" : " values") + ", one per column; \"" + rest +
                                   "\" after them is not used");
        };
        if (key == 0) {
            // A cap of 0 or less caps no release of a reservoir.
            const auto words = columnWords("TargetCap");
            for (std::size_t i = 1; i <= K; ++i)
                if (!parseFiniteNumber(words[i], TargetCap[i]))
                    refuseKeyValue(fail, line, column("TargetCap", i), words[i], ValueRange::finite(),
                                   ValueRange::finite().text());
            surplus("TargetCap");
        } else if (key == 1) {
            const auto words = columnWords("WeekDays");
            for (std::size_t i = 1; i <= K; ++i)
                if (!parseWholeInt(words[i], WeekDays[i]) || !weekdayDigits(WeekDays[i]))
                    refuseKeyValue(fail, line, column("WeekDays", i), words[i], ValueRange::finite().wholeNumbers(),
                                   "-1 (every day) or the digits of the weekdays, 1 (Monday) to 7 (Sunday)");
            surplus("WeekDays");
        } else if (key == 2) {
            readHours(fail, line, columnWords("start_hour"), "start_hour", column, start_hour);
            surplus("start_hour");
        } else if (key == 3) {
            readHours(fail, line, columnWords("stop_hour"), "stop_hour", column, stop_hour);
            surplus("stop_hour");
        } else {
            std::string word;
            values >> word;
            flowIndexed = word == "Flow";
        }
    }
    in.clear();
    // The index of the table does not descend from row to row, as its search
    // from the top row down needs: the volumes (first values) of a table
    // indexed by volume, the volumes of every column of one indexed by flow.
    // Two equal neighbouring values give the segment between them a slope
    // of 0.  The released or abstracted flows are amounts: 0 or more.  Each
    // fault stands at its row's line.
    const auto ascending = [&](const std::vector<double>& volumes, const std::string& what) {
        for (std::size_t j = 2; j <= n; ++j)
            if (volumes[j] < volumes[j - 1]) {
                std::ostringstream message;
                message.precision(10);
                message << what << " must not descend, but table row " << j << " holds " << volumes[j]
                        << " after " << volumes[j - 1] << " in row " << j - 1;
                fail(rowLines[j], message.str());
            }
    };
    if (!flowIndexed) {
        ascending(x, "the volumes (first values)");
        for (std::size_t j = 1; j <= n; ++j)
            for (std::size_t i = 1; i <= K; ++i)
                requireValue(fail, rowLines[j], "table row " + std::to_string(j) + ": the flow of column " +
                             std::to_string(i), y[i][j], ValueRange::atLeast(0.0));
    } else {
        for (std::size_t i = 1; i <= K; ++i) ascending(y[i], "the volumes of column " + std::to_string(i));
        for (std::size_t j = 1; j <= n; ++j)
            requireValue(fail, rowLines[j], "table row " + std::to_string(j) + ": the flow (first value)", x[j],
                         ValueRange::atLeast(0.0));
    }
    // Slopes per column: values over volume, or volume over values when the
    // table is indexed by flow.
    for (std::size_t i = 1; i <= K; ++i)
        for (std::size_t j = 1; j + 1 <= n; ++j) {
            const double dx = x[j + 1] - x[j];
            const double dy = y[i][j + 1] - y[i][j];
            if (flowIndexed)
                slope[i][j] = dy == 0.0 ? 0.0 : dx / dy;
            else
                slope[i][j] = dx == 0.0 ? 0.0 : dy / dx;
        }
}

void RuleTable::columnWeights(int month, int day, int& I, double& w) const {
    const int d = dayOfYear28(month, day);
    I = columnCount;
    for (int i = 1; i <= columnCount; ++i)
        if (columnDays[static_cast<std::size_t>(i)] >= d) {
            I = i;
            break;
        }
    if (I <= 1) {
        I = 1;
        w = 1.0;
        return;
    }
    const double d0 = columnDays[static_cast<std::size_t>(I - 1)];
    const double d1 = columnDays[static_cast<std::size_t>(I)];
    w = (d - d0) / (d1 - d0);
}

double RuleTable::weightedValue(const std::vector<std::vector<double>>& t, int j, int I, double w) const {
    const auto J = static_cast<std::size_t>(j);
    const auto C = static_cast<std::size_t>(I);
    return I > 1 ? (1.0 - w) * t[C - 1][J] + w * t[C][J] : t[C][J];
}

double RuleTable::valueBelowTop(double v, int I, double w) const {
    const int n = rowCount;
    if (!flowIndexed) {
        for (int j = n - 1; j >= 1; --j)
            if (v > x[static_cast<std::size_t>(j)])
                return (v - x[static_cast<std::size_t>(j)]) * weightedValue(slope, j, I, w) + weightedValue(y, j, I, w);
        return 0.0;
    }
    for (int j = n - 1; j >= 1; --j)
        if (v > weightedValue(y, j, I, w))
            return (v - weightedValue(y, j, I, w)) * weightedValue(slope, j, I, w) + x[static_cast<std::size_t>(j)];
    return 0.0;
}
