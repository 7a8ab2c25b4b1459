/*
 * Reads a text as a number only when the number fills all of it apart from surrounding white
 * space. The parsers trim the text, drop one leading plus, let from_chars read, and then require
 * that it stopped at the very end. The output argument is written only on success, so a caller's
 * default survives a failure.
 */
#include "framework/whole_numbers.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view white = " \t\r\n";
    const std::size_t first = text.find_first_not_of(white);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(white);
    return text.substr(first, last - first + 1);
}

// A "+" in front is allowed once, as scanf allows it; "+-5" is no number.
std::string_view withoutPlus(std::string_view text) {
    // from_chars does not accept a plus sign, so it is removed here. A lone "+" stays and fails in
    // the parser.
    if (text.size() > 1 && text[0] == '+' && text[1] != '+' && text[1] != '-') text.remove_prefix(1);
    return text;
}

template <typename T>
bool parseWhole(std::string_view text, T& value) {
    const std::string_view t = withoutPlus(trimmed(text));
    if (t.empty()) return false;
    T v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // "8e3" stops at the "e" and fails the end test; a number too large for T sets ec.
    if (ec != std::errc() || end != t.data() + t.size()) return false;
    value = v;
    return true;
}

// The text without a fraction made only of zeros ("12.00" -> "12"); any
// other text as it is.
std::string_view withoutZeroFraction(std::string_view text) {
    const std::string_view t = trimmed(text);
    const std::size_t point = t.find('.');
    if (point == std::string_view::npos || point == 0 || point + 1 == t.size()) return text;
    if (t.find_first_not_of('0', point + 1) != std::string_view::npos) return text;
    // A digit must stand before the point, so "-.0" is not cut down to "-".
    const char last = t[point - 1];
    if (last < '0' || last > '9') return text;
    return t.substr(0, point);
}

}  // namespace

bool parseLoneWholeInt(std::string_view text, int& value) { return parseWhole(withoutZeroFraction(text), value); }

bool parseLoneWholeLong(std::string_view text, long& value) { return parseWhole(withoutZeroFraction(text), value); }

bool parseWholeInt(std::string_view text, int& value) { return parseWhole(text, value); }

bool parseWholeLong(std::string_view text, long& value) { return parseWhole(text, value); }

bool parseFiniteNumber(std::string_view text, double& value) {
    const std::string_view t = withoutPlus(trimmed(text));
    if (t.empty()) return false;
    double v = 0.0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
    // from_chars also reads "nan" and "inf", hence the finite test; "1e999" already fails through
    // ec.
    if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) return false;
    value = v;
    return true;
}

bool beginsAsNumber(std::string_view word) {
    const std::string text(word);
    char* end = nullptr;
    std::strtod(text.c_str(), &end);
    // strtod leaves end at the start when it converts nothing, as for an empty word.
    return end != text.c_str();
}
