#pragma once
// The allowed range of a value read from a module section, a parameter table
// or a stored state, and the one check every reader makes with it.
//
//     const ValueSource where{controlFile, "[snow_model]", "", line};
//     requireInRange(log, where, "T0R", T0R, ValueRange::finite());
//     requireInRange(log, where, "CWH", CWH, ValueRange::between(0.0, 1.0));
//     requireInRange(log, where, "method", method, ValueRange::oneOf({1, 2, 11, 12}), 153);
//
// NaN and infinity lie in no range.  An out-of-range value is one FATAL entry
// of one shape,
//     FATAL: <file>, line <n>, <section> <block>: <key> = <value> is out of range; allowed: <range>
// (line and block only when known; a line of the working copy of the control
// file also names the user's own line), then the int code (17 unless the section
// has a code of its own).

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

class Logger;

class ValueRange {
public:
    // Any finite value.
    static ValueRange finite();
    // lo < v
    static ValueRange above(double lo);
    // lo <= v
    static ValueRange atLeast(double lo);
    // lo <= v <= hi
    static ValueRange between(double lo, double hi);
    // lo < v <= hi
    static ValueRange aboveUpTo(double lo, double hi);
    // lo <= v < hi
    static ValueRange atLeastBelow(double lo, double hi);
    // lo < v < hi
    static ValueRange strictlyBetween(double lo, double hi);
    // v is one of the listed whole numbers
    static ValueRange oneOf(std::initializer_list<int> values);
    static ValueRange oneOf(std::vector<int> values);
    // A count that sizes memory or a loop: a whole number within 1..ceiling
    // (0..ceiling when zeroAllowed).
    static ValueRange count(long ceiling, bool zeroAllowed = false);
    // An elevation on the earth's surface, of a cell or a station: from the
    // shore of the lowest lake to the highest summit, with a margin, in m.
    static ValueRange surfaceElevation();

    // The same range of whole numbers only (a list stays as it is): the
    // range of a value read into an int.
    ValueRange wholeNumbers() const;

    bool contains(double v) const;
    // True when the range takes whole numbers only (a count, a list).
    bool wholeOnly() const { return whole_ || kind_ == Kind::list; }
    // "(0, inf)", "[0, 1]", "one of 1, 2, 11", "whole number in [1, 1000]"
    std::string text() const;

private:
    enum class Kind { interval, list };
    Kind kind_ = Kind::interval;
    double lo_ = 0.0;
    double hi_ = 0.0;
    bool loOpen_ = true;
    bool hiOpen_ = true;
    bool loBounded_ = false;
    bool hiBounded_ = false;
    bool whole_ = false;
    std::vector<int> list_;
};

// Where a value comes from: the file, the section or table ("[snow_model]",
// "soil table"), a block within it ("soil 12", "reservoir 3", "rule 2"), and
// the line of the file (0 when unknown).
struct ValueSource {
    std::string file;
    std::string section;
    std::string block;
    long line = 0;
};

// The text of the FATAL entry for an out-of-range value (without the entry's
// end token).
std::string outOfRangeText(const ValueSource& where, std::string_view key, double value, const ValueRange& range);

// The same for a value as it was written, when the text is no number of the
// range ("2.5" or "3abc" for a whole number, "0,005", "nan", "1e999").
std::string outOfRangeText(const ValueSource& where, std::string_view key, std::string_view valueText,
                           const ValueRange& range);

// Returns when range contains value; otherwise logs the FATAL entry (when a
// logger is given) and throws code.
void requireInRange(Logger* log, const ValueSource& where, std::string_view key, double value,
                    const ValueRange& range, int code = 17);
// The value written as text (one word, white space around it allowed), read
// as a whole finite number of the C locale (whole numbers only when the range
// takes whole numbers only, "2.0" among them) and checked against the range:
// anything else ("8e3" or "2.5" for a whole number, "0,005", "nan", "12abc", nothing at all) is the
// FATAL entry with the text as written, and code.
double numberInRange(Logger* log, const ValueSource& where, std::string_view key, std::string_view text,
                     const ValueRange& range, int code = 17);
// The same for a value that must be a whole number; a whole number written
// with a fraction of zeros ("2.0") is that number.
long wholeNumberInRange(Logger* log, const ValueSource& where, std::string_view key, std::string_view text,
                        const ValueRange& range, int code = 17);
// Logs the FATAL entry of a value text that is no number of the range and
// throws code.
[[noreturn]] void refuseValueText(Logger* log, const ValueSource& where, std::string_view key,
                                  std::string_view valueText, const ValueRange& range, int code = 17);
