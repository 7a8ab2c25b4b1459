#include "framework/value_range.h"

#include <cmath>
#include <sstream>
#include <utility>

#include "framework/control_file_lines.h"
#include "framework/whole_numbers.h"
#include "shell/log/logger.h"

namespace {

std::string number(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    std::ostringstream s;
    s.precision(10);
    s << v;
    return s.str();
}

std::string_view trimmedText(std::string_view text) {
    constexpr std::string_view white = " \t\r\n";
    const std::size_t first = text.find_first_not_of(white);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(white) - first + 1);
}

}  // namespace

ValueRange ValueRange::finite() { return ValueRange{}; }

ValueRange ValueRange::above(double lo) {
    ValueRange r;
    r.lo_ = lo;
    r.loBounded_ = true;
    return r;
}

ValueRange ValueRange::atLeast(double lo) {
    ValueRange r = above(lo);
    r.loOpen_ = false;
    return r;
}

ValueRange ValueRange::between(double lo, double hi) {
    ValueRange r = atLeast(lo);
    r.hi_ = hi;
    r.hiBounded_ = true;
    r.hiOpen_ = false;
    return r;
}

ValueRange ValueRange::aboveUpTo(double lo, double hi) {
    ValueRange r = between(lo, hi);
    r.loOpen_ = true;
    return r;
}

ValueRange ValueRange::atLeastBelow(double lo, double hi) {
    ValueRange r = between(lo, hi);
    r.hiOpen_ = true;
    return r;
}

ValueRange ValueRange::strictlyBetween(double lo, double hi) {
    ValueRange r = between(lo, hi);
    r.loOpen_ = true;
    r.hiOpen_ = true;
    return r;
}

ValueRange ValueRange::oneOf(std::initializer_list<int> values) { return oneOf(std::vector<int>(values)); }

ValueRange ValueRange::oneOf(std::vector<int> values) {
    ValueRange r;
    r.kind_ = Kind::list;
    r.list_ = std::move(values);
    return r;
}

ValueRange ValueRange::surfaceElevation() { return between(-1000.0, 9000.0); }

ValueRange ValueRange::count(long ceiling, bool zeroAllowed) {
    ValueRange r = between(zeroAllowed ? 0.0 : 1.0, static_cast<double>(ceiling));
    r.whole_ = true;
    return r;
}

ValueRange ValueRange::wholeNumbers() const {
    ValueRange r = *this;
    if (r.kind_ == Kind::interval) r.whole_ = true;
    return r;
}

bool ValueRange::contains(double v) const {
    if (!std::isfinite(v)) return false;
    if (kind_ == Kind::list) {
        for (int k : list_)
            if (v == static_cast<double>(k)) return true;
        return false;
    }
    if (whole_ && v != std::floor(v)) return false;
    if (loBounded_ && (loOpen_ ? !(v > lo_) : !(v >= lo_))) return false;
    if (hiBounded_ && (hiOpen_ ? !(v < hi_) : !(v <= hi_))) return false;
    return true;
}

std::string ValueRange::text() const {
    std::string t;
    if (kind_ == Kind::list) {
        t = "one of ";
        for (std::size_t k = 0; k < list_.size(); ++k) t += (k ? ", " : "") + std::to_string(list_[k]);
        return t;
    }
    if (!loBounded_ && !hiBounded_) return whole_ ? "a whole number" : "a finite number";
    if (whole_) t = "whole number in ";
    t += loBounded_ && !loOpen_ ? "[" : "(";
    t += loBounded_ ? number(lo_) : "-inf";
    t += ", ";
    t += hiBounded_ ? number(hi_) : "inf";
    t += hiBounded_ && !hiOpen_ ? "]" : ")";
    return t;
}

std::string outOfRangeText(const ValueSource& where, std::string_view key, double value, const ValueRange& range) {
    return outOfRangeText(where, key, number(value), range);
}

std::string outOfRangeText(const ValueSource& where, std::string_view key, std::string_view valueText,
                           const ValueRange& range) {
    std::string t = "FATAL: " + where.file;
    if (where.line > 0) t += ", line " + std::to_string(where.line);
    if (!where.section.empty()) t += ", " + where.section;
    if (!where.block.empty()) t += (where.section.empty() ? ", " : " ") + where.block;
    t += ": ";
    t += key;
    t += " = ";
    t += valueText.empty() ? std::string_view("(nothing)") : valueText;
    t += " is out of range; allowed: " + range.text();
    t += originalLineNote(where.file, where.line);
    return t;
}

void requireInRange(Logger* log, const ValueSource& where, std::string_view key, double value,
                    const ValueRange& range, int code) {
    if (range.contains(value)) return;
    if (log) *log << outOfRangeText(where, key, value, range) << "[end-entry]";
    throw code;
}

void refuseValueText(Logger* log, const ValueSource& where, std::string_view key, std::string_view valueText,
                     const ValueRange& range, int code) {
    if (log) *log << outOfRangeText(where, key, valueText, range) << "[end-entry]";
    throw code;
}

double numberInRange(Logger* log, const ValueSource& where, std::string_view key, std::string_view text,
                     const ValueRange& range, int code) {
    if (range.wholeOnly()) return static_cast<double>(wholeNumberInRange(log, where, key, text, range, code));
    double value = 0.0;
    if (!parseFiniteNumber(text, value)) refuseValueText(log, where, key, trimmedText(text), range, code);
    requireInRange(log, where, key, value, range, code);
    return value;
}

long wholeNumberInRange(Logger* log, const ValueSource& where, std::string_view key, std::string_view text,
                        const ValueRange& range, int code) {
    const ValueRange whole = range.wholeNumbers();
    long value = 0;
    if (!parseLoneWholeLong(text, value)) refuseValueText(log, where, key, trimmedText(text), whole, code);
    requireInRange(log, where, key, static_cast<double>(value), whole, code);
    return value;
}
