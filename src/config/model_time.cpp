#include "config/model_time.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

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
