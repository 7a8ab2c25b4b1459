#include "framework/statistics_text.h"

#include <array>
#include <charconv>
#include <cmath>

namespace {

// Wide enough for the largest double in "%.98f" and for any "%.*g".
constexpr std::size_t textCapacity = 512;

void appendFormatted(std::string& out, double value, std::chars_format format, int precision) {
    std::array<char, textCapacity> text;
    const auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), value, format, precision);
    if (ec == std::errc()) {
        out.append(text.data(), end);
        return;
    }
    // Only for decimal counts far beyond any table's: fall back to the
    // shortest exact text.
    const auto [end2, ec2] = std::to_chars(text.data(), text.data() + text.size(), value);
    if (ec2 == std::errc()) out.append(text.data(), end2);
}

void appendWidth2(std::string& out, int value) {
    if (value >= 0 && value <= 9) out += ' ';
    out += std::to_string(value);
}

}  // namespace

void appendFixed(std::string& out, double value, int decimals) {
    appendFormatted(out, value, std::chars_format::fixed, decimals < 0 ? 6 : decimals);
}

void appendGeneral(std::string& out, double value, int digits) {
    appendFormatted(out, value, std::chars_format::general, digits < 0 ? 6 : digits);
}

void appendDate(std::string& out, int year, int month, int day, int hour, int minute, bool minuteColumn) {
    appendWidth2(out, year);
    out += '\t';
    appendWidth2(out, month);
    out += '\t';
    appendWidth2(out, day);
    out += '\t';
    appendWidth2(out, hour);
    if (minuteColumn) {
        out += '\t';
        appendWidth2(out, minute);
    }
}
