#include "framework/value_range.h"

#include <cmath>
#include <sstream>
#include <utility>

#include "framework/control_file_lines.h"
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

ValueRange ValueRange::count(long ceiling, bool zeroAllowed) {
    ValueRange r = between(zeroAllowed ? 0.0 : 1.0, static_cast<double>(ceiling));
    r.whole_ = true;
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
    if (whole_) t = "whole number in ";
    if (!loBounded_ && !hiBounded_) return "a finite number";
    t += loBounded_ && !loOpen_ ? "[" : "(";
    t += loBounded_ ? number(lo_) : "-inf";
    t += ", ";
    t += hiBounded_ ? number(hi_) : "inf";
    t += hiBounded_ && !hiOpen_ ? "]" : ")";
    return t;
}

namespace {

std::string outOfRangeEntry(const ValueSource& where, std::string_view key, const std::string& value,
                            const ValueRange& range) {
    std::string t = "FATAL: " + where.file;
    if (where.line > 0) t += ", line " + std::to_string(where.line);
    if (!where.section.empty()) t += ", " + where.section;
    if (!where.block.empty()) t += (where.section.empty() ? ", " : " ") + where.block;
    t += ": ";
    t += key;
    t += " = " + value + " is out of range; allowed: " + range.text();
    t += originalLineNote(where.file, where.line);
    return t;
}

}  // namespace

std::string outOfRangeText(const ValueSource& where, std::string_view key, double value, const ValueRange& range) {
    return outOfRangeEntry(where, key, number(value), range);
}

void refuseValueText(Logger* log, const ValueSource& where, std::string_view key, std::string_view text,
                     const ValueRange& range, int code) {
    if (log) *log << outOfRangeEntry(where, key, std::string(text), range) << "[end-entry]";
    throw code;
}

void requireInRange(Logger* log, const ValueSource& where, std::string_view key, double value,
                    const ValueRange& range, int code) {
    if (range.contains(value)) return;
    if (log) *log << outOfRangeText(where, key, value, range) << "[end-entry]";
    throw code;
}
