/*
 * Holds an allowed range as an interval or a list of ints, tests values against it, and answers a
 * refused value with one log entry and a thrown int code. Text passes through numberWord, which
 * returns a number, returns nothing for a word that does not begin as one, or refuses it;
 * numberInRange and wholeNumberInRange then check the range and refuse what is left. The fault
 * named in the entry is worked out only after the refusal, so the fault functions expect input
 * that has already failed. The logger may be null, and the code is thrown all the same.
 */
#include "framework/value_range.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <utility>

#include "framework/control_file_lines.h"
#include "framework/whole_numbers.h"
#include "shell/log/logger.h"

namespace {

std::string number(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    std::ostringstream s;
    // Ten significant digits keep a value such as 1234567.5 readable; the stream's default of six
    // would print 1.23457e+06.
    s.precision(10);
    s << v;
    return s.str();
}

// The result is a view into the caller's text, so it is valid only as long as that text is.
std::string_view trimmedText(std::string_view text) {
    constexpr std::string_view white = " \t\r\n";
    const std::size_t first = text.find_first_not_of(white);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(white) - first + 1);
}

}  // namespace

ValueRange ValueRange::finite() { return ValueRange{}; }

// The lower end stays open because loOpen_ starts as true; atLeast builds on this and closes it.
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

// Closes both ends; the half-open and open factories start from here and reopen the end they need.
// The order of lo and hi is not checked, and with lo greater than hi no value is contained.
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

// Both limits of an int are exact as doubles, so the conversion does not move the bounds.
ValueRange ValueRange::anyInt() {
    return between(std::numeric_limits<int>::min(), std::numeric_limits<int>::max()).wholeNumbers();
}

ValueRange ValueRange::wholeNumbers() const {
    ValueRange r = *this;
    // A list is left alone because its entries are ints already and wholeOnly() reports true for
    // it.
    if (r.kind_ == Kind::interval) r.whole_ = true;
    return r;
}

bool ValueRange::contains(double v) const {
    // Comes first so that a range without bounds also refuses NaN and infinity.
    if (!std::isfinite(v)) return false;
    if (kind_ == Kind::list) {
        for (int k : list_)
            if (v == static_cast<double>(k)) return true;
        // An empty list therefore contains nothing.
        return false;
    }
    if (whole_ && v != std::floor(v)) return false;
    // An open end refuses the bound itself, a closed one takes it: for aboveUpTo(0, 1) the value 0
    // fails here, while 1 passes the next test.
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
    // Without this case an unbounded range would be written as "(-inf, inf)".
    if (!loBounded_ && !hiBounded_) return whole_ ? "a whole number" : "a finite number";
    if (whole_) t = "whole number in ";
    // An end without a bound gets a round bracket, whatever its open flag says: atLeast(0) gives
    // "[0, inf)" and aboveUpTo(0, 1) gives "(0, 1]".
    t += loBounded_ && !loOpen_ ? "[" : "(";
    t += loBounded_ ? number(lo_) : "-inf";
    t += ", ";
    t += hiBounded_ ? number(hi_) : "inf";
    t += hiBounded_ && !hiOpen_ ? "]" : ")";
    return t;
}

bool ValueRange::saysMoreThanItsKind() const {
    if (kind_ == Kind::list) return true;
    // A whole number kept by the bounds of an int only is any whole number.
    const bool loSays = loBounded_ && !(whole_ && lo_ <= std::numeric_limits<int>::min());
    // One telling bound is enough: anyInt() has none and gives false, while count(1000) says
    // something at both ends and gives true.
    const bool hiSays = hiBounded_ && !(whole_ && hi_ >= std::numeric_limits<int>::max());
    return loSays || hiSays;
}

namespace {

// What is wrong with a value, in the words of its FATAL entry.
enum class Fault { outOfRange, missing, noNumber, notFinite, notWhole };

// The texts begin with a blank because they are appended directly to the value.
const char* faultText(Fault fault) {
    switch (fault) {
        case Fault::missing: return " is missing";
        case Fault::noNumber: return " is not a number";
        case Fault::notFinite: return " is not a finite number";
        case Fault::notWhole: return " is not a whole number";
        case Fault::outOfRange: break;
    }
    return " is out of range";
}

// A value text as written: nothing, no number ("1127,5", "12abc", "warm"),
// a number that is not finite ("nan", "-inf", "1e999"), a number that is no
// whole number where the range takes whole numbers only ("1.9", "8e3", and
// "2.0" where a whole number is written in digits only), or a number of the
// right kind that lies outside the range.
Fault faultOfText(std::string_view written, const ValueRange& range, WholeWord form) {
    // The text must come in trimmed; a text of blanks only would otherwise not count as missing.
    if (written.empty()) return Fault::missing;
    double value = 0.0;
    if (parseFiniteNumber(written, value)) {
        long whole = 0;
        const bool inDigits = written.find_first_of(".eE") == std::string_view::npos;
        // For a range of whole numbers "8e3" is not whole in either form, and "2.0" only in a row.
        // A run of digits too long for a long still parses as a double, so it is named out of
        // range.
        if (range.wholeOnly() && !inDigits && (form == WholeWord::inRow || !parseLoneWholeLong(written, whole)))
            return Fault::notWhole;
        return Fault::outOfRange;
    }
    // strtod needs a terminated string, which a view does not promise.
    const std::string text(written);
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // strtod reads "nan" and "inf" and turns "1e999" into infinity, so a text used up to its end
    // with such a result is a number, only not a finite one. "12abc" stops early and falls
    // through.
    if (end != text.c_str() && *end == '\0' && !std::isfinite(v)) return Fault::notFinite;
    return Fault::noNumber;
}

Fault faultOfValue(double value, const ValueRange& range) {
    // Must precede the whole-number test, since infinity equals its own floor and NaN differs from
    // it.
    if (!std::isfinite(value)) return Fault::notFinite;
    if (range.wholeOnly() && value != std::floor(value)) return Fault::notWhole;
    return Fault::outOfRange;
}

std::string fatalText(const ValueSource& where, std::string_view key, std::string_view valueText, Fault fault,
                      const ValueRange& range) {
    std::string t = "FATAL: " + where.file;
    if (where.line > 0) t += ", line " + std::to_string(where.line);
    if (!where.section.empty()) t += ", " + where.section;
    // A block follows its section after a blank; without a section it takes the comma itself.
    if (!where.block.empty()) t += (where.section.empty() ? ", " : " ") + where.block;
    t += ": ";
    t += key;
    t += " = ";
    t += valueText.empty() ? std::string_view("(nothing)") : valueText;
    t += faultText(fault);
    // A word of the wrong kind against a range that asks for nothing but that
    // kind ("a finite number", any int) says all there is to say.
    const bool kindOnly = fault == Fault::noNumber || fault == Fault::notFinite || fault == Fault::notWhole;
    // "abc" against [0, 1] still lists the range, because its bounds say more than the kind; "abc"
    // against finite() does not. A missing value lists the range in both cases.
    if (!kindOnly || range.saysMoreThanItsKind()) t += "; allowed: " + range.text();
    t += originalLineNote(where.file, where.line);
    return t;
}

}  // namespace

std::string valueFaultText(std::string_view valueText, const ValueRange& range, WholeWord form) {
    return faultText(faultOfText(trimmedText(valueText), range, form));
}

std::string outOfRangeText(const ValueSource& where, std::string_view key, double value, const ValueRange& range) {
    return fatalText(where, key, number(value), faultOfValue(value, range), range);
}

std::string outOfRangeText(const ValueSource& where, std::string_view key, std::string_view valueText,
                           const ValueRange& range) {
    const std::string_view written = trimmedText(valueText);
    // The form is fixed to alone, so "2.0" outside a range of whole numbers is named out of range.
    return fatalText(where, key, written, faultOfText(written, range, WholeWord::alone), range);
}

void requireInRange(Logger* log, const ValueSource& where, std::string_view key, double value,
                    const ValueRange& range, int code) {
    if (range.contains(value)) return;
    // Without a logger the entry is skipped, but the caller still gets the code.
    if (log) *log << outOfRangeText(where, key, value, range) << "[end-entry]";
    throw code;
}

void refuseValueText(Logger* log, const ValueSource& where, std::string_view key, std::string_view valueText,
                     const ValueRange& range, int code) {
    if (log) *log << outOfRangeText(where, key, valueText, range) << "[end-entry]";
    throw code;
}

std::optional<double> numberWord(Logger* log, const ValueSource& where, std::string_view key, std::string_view word,
                                 const ValueRange& range, int code, WholeWord form) {
    const std::string_view written = trimmedText(word);
    // A list counts as whole numbers only, so its words are read as a long too.
    if (range.wholeOnly()) {
        long value = 0;
        if (form == WholeWord::alone ? parseLoneWholeLong(written, value) : parseWholeLong(written, value))
            return static_cast<double>(value);
    } else {
        double value = 0.0;
        if (parseFiniteNumber(written, value)) return value;
    }
    // Nothing is logged or thrown here, which lets the caller decide what an absent value means.
    // Words that begin as a number go on to the refusal below.
    if (written.empty() || !beginsAsNumber(written)) return std::nullopt;
    if (log) *log << fatalText(where, key, written, faultOfText(written, range, form), range) << "[end-entry]";
    throw code;
}

double numberInRange(Logger* log, const ValueSource& where, std::string_view key, std::string_view text,
                     const ValueRange& range, int code, WholeWord form) {
    // Handed on with form, which matters only for whole numbers; the reading below leaves it at
    // its default.
    if (range.wholeOnly()) return static_cast<double>(wholeNumberInRange(log, where, key, text, range, code, form));
    // A word that is no number at all is refused here too; a value out of
    // range is named as written.
    const std::optional<double> value = numberWord(log, where, key, text, range, code);
    // value is tested first because it may be empty, and reading it then would be undefined.
    if (!value || !range.contains(*value)) refuseValueText(log, where, key, trimmedText(text), range, code);
    return *value;
}

long wholeNumberInRange(Logger* log, const ValueSource& where, std::string_view key, std::string_view text,
                        const ValueRange& range, int code, WholeWord form) {
    // Makes a plain interval refuse fractions: between(0, 10) would take 2.5, but here it is
    // refused as not whole.
    const ValueRange whole = range.wholeNumbers();
    // A word that is no number at all is refused here too; a value out of
    // range is named as written.
    const std::optional<double> value = numberWord(log, where, key, text, whole, code, form);
    // refuseValueText takes no form, and none is needed: "2.0" in a row has already been refused
    // by numberWord. What arrives here is out of range, missing or no number in either form.
    if (!value || !whole.contains(*value)) refuseValueText(log, where, key, trimmedText(text), whole, code);
    // The range has just confirmed a whole value, so the cast drops no fraction.
    return static_cast<long>(*value);
}
