#include "framework/statistics_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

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

// The common case of "%.*f" without the general conversion: up to 9
// decimals and values whose scaled magnitude is an exact integer range.  The
// scaled value carries at most half an ulp of error, which can only matter
// next to a tie; such values (and all others) take the exact conversion.
bool appendFixedQuick(std::string& out, double value, int decimals) {
    static constexpr double powersOf10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    if (decimals > 9 || !std::isfinite(value)) return false;
    const double scaled = std::fabs(value) * powersOf10[decimals];
    if (!(scaled < 0x1p52)) return false;
    const double whole = std::floor(scaled);
    const double fraction = scaled - whole;  // exact below 2^52
    if (std::fabs(fraction - 0.5) <= scaled * 0x1p-50 + 0x1p-1000) return false;
    const auto digitsValue = static_cast<std::uint64_t>(whole) + (fraction > 0.5 ? 1u : 0u);

    std::array<char, 24> digits;
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), digitsValue).ptr;
    const auto count = static_cast<std::size_t>(end - digits.data());
    const auto dec = static_cast<std::size_t>(decimals);
    if (std::signbit(value)) out += '-';
    if (count <= dec) {
        out += "0.";
        out.append(dec - count, '0');
        out.append(digits.data(), count);
    } else {
        out.append(digits.data(), count - dec);
        if (dec > 0) {
            out += '.';
            out.append(digits.data() + (count - dec), dec);
        }
    }
    return true;
}

void appendWidth2(std::string& out, int value) {
    if (value >= 0 && value <= 9) out += ' ';
    out += std::to_string(value);
}

}  // namespace

void appendFixed(std::string& out, double value, int decimals) {
    if (appendFixedQuick(out, value, decimals < 0 ? 6 : decimals)) return;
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
