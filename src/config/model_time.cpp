/*
 * Reads the start and end of the run from [model_time], checks them and stores them as separate
 * ints in defaultini. general.timeStep picks the form: 0 reads bare numbers in a fixed order,
 * another value reads key lines through readModelTimeKeyLine, so the time step has to be set
 * before readModelTime runs. Both forms fill two ModelDate values plus the control-file line of
 * each field, which the later refusals quote. After the checks of month, day, period and time
 * step, normaliseModelTime sets the February length and the members are assigned last. Failures
 * leave as thrown ints after a log entry.
 */
#include "config/model_time.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "config/defaultini.h"
#include "config/preprocessor.h"
#include "framework/calendar.h"
#include "framework/control_file_lines.h"
#include "framework/keyed_values.h"
#include "framework/value_range.h"
#include "shell/log/logger.h"

int februaryLength(int year) { return calendar::daysInMonth(year, 2); }

namespace {

// Used to test whether steps meet at midnight: 60 divides the day and 2880 is two whole days, so
// neither brings the warning, while 7 leaves a remainder of 5 and does.
constexpr int minutesPerDay = 1440;

int clamp(int value, int low, int high) { return value < low ? low : (value > high ? high : value); }

}  // namespace

// The order matters: years are completed before a February length is asked for, and months are
// limited before they index the table. The table needs at least 13 elements, because December is
// read at index 12.
void normaliseModelTime(ModelDate& start, ModelDate& end, std::span<int> monthLengths) {
    if (start.year < 1000) start.year += 1900;
    if (end.year < 1000) end.year += 1900;
    start.month = clamp(start.month, 1, 12);
    end.month = clamp(end.month, 1, 12);
    // This change stays in the caller's table after the return, so February there belongs to the
    // end year.
    monthLengths[2] = februaryLength(end.year);
    end.day = clamp(end.day, 1, monthLengths[end.month]);
    // The table's February now belongs to the end year and can't serve the start. For a run from
    // 29.2.2000 to 1.3.2001 the table says 28, but the start year gives 29 and the day is kept.
    const int startMonthLength = start.month == 2 ? februaryLength(start.year) : monthLengths[start.month];
    start.day = clamp(start.day, 1, startMonthLength);
}

// On false, value is left untouched. Text after the digits is ignored, so "12abc" gives 12, while
// "+ 5" fails because a digit must follow the sign directly.
bool scanInt(const char* text, int& value) {
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    const char* digits = text + ((*text == '+' || *text == '-') ? 1 : 0);
    // strtol returns 0 without a range error when it finds no digits, so this test is what tells
    // "abc" from a real 0.
    if (!std::isdigit(static_cast<unsigned char>(*digits))) return false;
    // strtol sets errno on overflow but doesn't reset it on success, so an old ERANGE would
    // otherwise refuse a good number.
    errno = 0;
    const long v = std::strtol(text, nullptr, 10);
    // Where long is wider than int, the two comparisons catch values that fit long only; where
    // both have the same size, ERANGE does the work.
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    value = static_cast<int>(v);
    return true;
}

void readModelTimeKeyLine(const std::string& line, ModelDate& start, ModelDate& end, std::array<bool, 10>& found,
                          Logger* log, const ValueSource& where) {
    // Must stay in the order of modelTimeKeys, since the index k of a matched key picks the field
    // here.
    int* const fields[10] = {&start.minute, &start.hour, &start.day, &start.month, &start.year,
                             &end.minute,   &end.hour,   &end.day,   &end.month,   &end.year};
    const auto equals = line.find('=');
    if (equals == std::string::npos) return;
    // The value is the first word after the "="; what follows it is a remark.
    std::string word;
    std::istringstream(line.substr(equals + 1)) >> word;
    if (word.empty()) return;
    for (std::size_t k = 0; k < modelTimeKeys.size(); ++k) {
        if (line.find(modelTimeKeys[k]) == std::string::npos) continue;
        // Unlike a row of numbers, a key line holds nothing but its value: a
        // word that is no number at all is refused as well, not only one that
        // begins as a number.
        *fields[k] = static_cast<int>(wholeNumberInRange(
            log, where, modelTimeKeys[k], word,
            ValueRange::anyInt()));
        // Reached only if the number was accepted, as a refusal throws first. A key met again on a
        // later line overwrites the earlier value.
        found[k] = true;
    }
}

// ---- reading [model_time] ---------------------------------------------------

namespace {

std::string dateText(const ModelDate& d) {
    // Five ints of at most 11 characters, four separators and the final zero make 60, so the text
    // fits without being cut.
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d %d:%02d", d.day, d.month, d.year, d.hour, d.minute);
    return text;
}

}  // namespace

// Whole days are counted first, then corrected by the clock difference, which may be negative.
// From 31.12.2000 23:30 to 1.1.2001 0:15 that is 1440 - 1380 - 15 = 45 minutes.
long minutesBetween(const ModelDate& from, const ModelDate& to) {
    const long days = static_cast<long>(calendar::dayNumber(to.year, to.month, to.day) -
                                        calendar::dayNumber(from.year, from.month, from.day));
    return days * 1440 + (to.hour - from.hour) * 60L + (to.minute - from.minute);
}

void defaultini::readModelTime() {
    findSection("[model_time]", true);
    ModelDate start, end;
    // The control-file line of each date field, in the order of modelTimeKeys.
    std::array<long, 10> lines{};
    // Never returns, so the code after a failed check can rely on the condition that was tested.
    const auto refuse = [&](long line, const std::string& text) {
        *logger << "FATAL: error in control file " << controlFileName << ", line " << line << ": " << text
                << originalLineNote(controlFileName, line) << "[end-entry]";
        throw 17;
    };
    if (general.timeStep == 0) {
        // An explicit "timestep = 0" before a [model_time] of key lines is a
        // time step of 0, not a request for the positional form.
        if (general.timeStepLine > 0) {
            // Looks ahead to the first line that isn't blank and then goes back, so that the
            // positional reads below still start at the same place.
            const auto position = controlFile.tellg();
            std::string line;
            while (std::getline(controlFile, line) && line.find_first_not_of(" \t\r") == std::string::npos) {}
            // Reaching the end of the file sets the fail state, in which seekg would not move the
            // stream.
            controlFile.clear();
            controlFile.seekg(position);
            for (const char* key : modelTimeKeys)
                if (line.find(key) != std::string::npos && line.find('=') != std::string::npos)
                    refuse(general.timeStepLine,
                           "[output_interval] timestep = 0: the time step must be a positive number of minutes");
        }
        struct Positional {
            int* field;
            const char* label;
            std::size_t key;
        };
        // The row order is the order of the numbers in the file; key is the index into
        // modelTimeKeys and lines. This form has no minutes, so both stay 0 and so do entries 0
        // and 5 of lines.
        const Positional values[] = {
            {&start.hour, "starting hour in ", 1}, {&start.day, "starting day in ", 2},
            {&start.month, "starting month in ", 3}, {&start.year, "starting year in ", 4},
            {&end.hour, "end hour in ", 6},        {&end.day, "and day in ", 7},
            {&end.month, "end month in ", 8},      {&end.year, "end year in ", 9},
        };
        for (const auto& v : values) {
            long value = 0;
            readValue(controlFile, value, v.label);
            *v.field = static_cast<int>(value);
            lines[v.key] = lineOfPosition(controlFile);
        }
    } else {
        std::array<bool, 10> found{};
        KeyLineSection keyLines(logger, controlFileName, "[model_time]",
                                std::vector<std::string>(modelTimeKeys.begin(), modelTimeKeys.end()));
        long lineNumber = lineOfPosition(controlFile);
        bool wholeLine = true;
        std::string piece;
        while (controlfile::readLinePiece(controlFile, piece)) {
            // A long line may arrive in several pieces; the number moves on only when the piece
            // before ended its line.
            if (wholeLine) ++lineNumber;
            wholeLine = piece.back() == '\n';
            // A last line without line end is not used.
            if (piece.back() != '\n' && controlFile.rdbuf()->sgetc() == std::char_traits<char>::eof()) break;
            std::size_t begin = 0;
            while (begin < piece.size() && (piece[begin] == ' ' || piece[begin] == '\t')) ++begin;
            // A blank line ends the key lines, so keys below it are not read.
            if (piece.find_first_not_of(" \t\r\n", begin) == std::string::npos) break;
            const std::string line = piece.substr(begin);
            readModelTimeKeyLine(line, start, end, found, logger,
                                 {controlFileName, "[model_time]", "", lineNumber});
            bool anyKey = false;
            for (std::size_t k = 0; k < modelTimeKeys.size(); ++k)
                if (line.find(modelTimeKeys[k]) != std::string::npos) {
                    anyKey = true;
                    keyLines.keyGiven(k, lineNumber);
                    // Kept for the range messages further down; if a key is repeated, its last
                    // line is the one quoted.
                    lines[k] = lineNumber;
                }
            if (!anyKey) keyLines.unknownKeyLine(line, lineNumber);
        }
        // All ten keys are required, minutes included. A key line without "=" or without a value
        // was noted in lines but not in found, so it ends here as well.
        for (bool f : found)
            if (!f) {
                *logger << "ERROR: one or more values of start and end time couldn't be read in section "
                        << "[model_time]" << "\n"
                        << "when using the optional parameter timestep in section [output_interval], the start and "
                           "end date/time must be provided in the new format of key = value pairs like this:\n"
                        << "[model_time]" << "\n"
                        << "startminute = $startminute\n" << "starthour = $starthour\n" << "startday = $startday\n"
                        << "startmonth = $startmonth\n" << "startyear = $startyear\n" << "endminute = $endminute\n"
                        << "endhour = $endhour\n" << "endday = $endday\n" << "endmonth = $endmonth\n"
                        << "endyear = $endyear\n" << "\n(or, of course, by using the actual values without using variables)"
                        << "[end-entry]";
                throw 1301;
            }
    }

    // Dates that do not exist or a period that runs backwards are refused
    // rather than bent into a run nobody asked for.
    if (start.year < 1000) start.year += 1900;
    // Has to come before daysInMonth, because leap years depend on the full year. 96 becomes 1996,
    // which the same step in normaliseModelTime then leaves alone; 3 becomes 1903.
    if (end.year < 1000) end.year += 1900;
    for (ModelDate* date : {&start, &end}) {
        // Offset of the date's block in modelTimeKeys: +2 is its day and +3 its month, so the end
        // month is entry 8.
        const std::size_t k = date == &start ? 0 : 5;
        if (date->month < 1 || date->month > 12)
            refuse(lines[k + 3], "[model_time] " + std::string(modelTimeKeys[k + 3]) + " " +
                                     std::to_string(date->month) + " lies outside 1 to 12");
        // The month is known to lie in 1 to 12 here. For 29.2.2001 the length is 28 and the day is
        // refused.
        const int length = calendar::daysInMonth(date->year, date->month);
        if (date->day < 1 || date->day > length)
            refuse(lines[k + 2], "[model_time] " + std::string(modelTimeKeys[k + 2]) + " " +
                                     std::to_string(date->day) + " lies outside 1 to " + std::to_string(length) +
                                     " of month " + std::to_string(date->month) + " of " +
                                     std::to_string(date->year));
    }
    const long runMinutes = minutesBetween(start, end);
    // A start equal to the end gives 0 and is accepted.
    if (runMinutes < 0) {
        long endLine = 0;
        // Finds the topmost line that gave an end value, since keys may come in any order. Entries
        // of 0 have no line and are passed over.
        for (std::size_t k = 5; k < 10; ++k)
            if (lines[k] > 0 && (endLine == 0 || lines[k] < endLine)) endLine = lines[k];
        refuse(endLine, "[model_time] the end of the run, " + dateText(end) + ", lies before its start, " +
                            dateText(start));
    }
    // A run of 0 minutes is exempt. A step as long as the run is allowed: 60 passes for 60 minutes
    // and is refused for 45.
    if (general.timeStep > 0 && runMinutes > 0 && general.timeStep > runMinutes)
        refuse(general.timeStepLine, "[output_interval] timestep = " + std::to_string(general.timeStep) +
                                         " is longer than the run of " + std::to_string(runMinutes) +
                                         " minutes from " + dateText(start) + " to " + dateText(end));
    // Daily outputs, daily curves and the date of each step assume steps that
    // meet at midnight; a step that neither divides the day nor is a whole
    // number of days runs, but its days end at shifting hours.
    if (general.timeStep > 0 && minutesPerDay % general.timeStep != 0 && general.timeStep % minutesPerDay != 0)
        *logger << "WARNING: control file " << controlFileName << ", line " << general.timeStepLine
                << ": [output_interval] timestep = " << general.timeStep
                << " minutes does not divide the day of 1440 minutes, so the steps do not end at midnight"
                << originalLineNote(controlFileName, general.timeStepLine) << "[end-entry]";

    // The months have passed the checks above and stay as they are; what later users of
    // monthLength need from this call is February's length in the end year.
    normaliseModelTime(start, end, monthLength);
    // The members are assigned only after the last check, so a refused section doesn't leave them
    // half changed.
    startMinute = start.minute;
    startHour = start.hour;
    startDay = start.day;
    startMonth = start.month;
    startYear = start.year;
    endMinute = end.minute;
    endHour = end.hour;
    endDay = end.day;
    endMonth = end.month;
    endYear = end.year;
}
