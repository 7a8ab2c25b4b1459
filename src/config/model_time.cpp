#include "config/model_time.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "config/defaultini.h"
#include "config/preprocessor.h"
#include "shell/log/logger.h"

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int februaryLength(int year) { return isLeapYear(year) ? 29 : 28; }

namespace {

int clamp(int value, int low, int high) { return value < low ? low : (value > high ? high : value); }

}  // namespace

void normaliseModelTime(ModelDate& start, ModelDate& end, std::span<int> monthLengths) {
    if (start.year < 1000) start.year += 1900;
    if (end.year < 1000) end.year += 1900;
    start.month = clamp(start.month, 1, 12);
    end.month = clamp(end.month, 1, 12);
    monthLengths[2] = februaryLength(end.year);
    end.day = clamp(end.day, 1, monthLengths[end.month]);
    const int startMonthLength = start.month == 2 ? februaryLength(start.year) : monthLengths[start.month];
    start.day = clamp(start.day, 1, startMonthLength);
}

bool scanInt(const char* text, int& value) {
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    const char* digits = text + ((*text == '+' || *text == '-') ? 1 : 0);
    if (!std::isdigit(static_cast<unsigned char>(*digits))) return false;
    errno = 0;
    const long v = std::strtol(text, nullptr, 10);
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    value = static_cast<int>(v);
    return true;
}

void readModelTimeKeyLine(const std::string& line, ModelDate& start, ModelDate& end, std::array<bool, 10>& found) {
    int* const fields[10] = {&start.minute, &start.hour, &start.day, &start.month, &start.year,
                             &end.minute,   &end.hour,   &end.day,   &end.month,   &end.year};
    const auto equals = line.find('=');
    for (std::size_t k = 0; k < modelTimeKeys.size(); ++k) {
        if (line.find(modelTimeKeys[k]) == std::string::npos) continue;
        if (equals != std::string::npos && scanInt(line.c_str() + equals + 1, *fields[k])) found[k] = true;
    }
}

// ---- reading [model_time] ---------------------------------------------------

void defaultini::readModelTime() {
    findSection("[model_time]", true);
    ModelDate start, end;
    if (general.timeStep == 0) {
        struct Positional {
            int* field;
            const char* label;
        };
        const Positional values[] = {
            {&start.hour, "starting hour in "}, {&start.day, "starting day in "}, {&start.month, "starting month in "},
            {&start.year, "starting year in "}, {&end.hour, "end hour in "},      {&end.day, "and day in "},
            {&end.month, "end month in "},      {&end.year, "end year in "},
        };
        for (const auto& v : values) {
            long value = 0;
            readValue(controlFile, value, v.label);
            *v.field = static_cast<int>(value);
        }
    } else {
        std::array<bool, 10> found{};
        std::string piece;
        while (controlfile::readLinePiece(controlFile, piece)) {
            // A last line without line end is not used.
            if (piece.back() != '\n' && controlFile.rdbuf()->sgetc() == std::char_traits<char>::eof()) break;
            std::size_t begin = 0;
            while (begin < piece.size() && (piece[begin] == ' ' || piece[begin] == '\t')) ++begin;
            if (piece.find_first_not_of(" \t\r\n", begin) == std::string::npos) break;
            readModelTimeKeyLine(piece.substr(begin), start, end, found);
        }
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
    normaliseModelTime(start, end, monthLength);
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
