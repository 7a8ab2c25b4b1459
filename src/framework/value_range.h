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
// (line and block only when known), then the int code (17 unless the section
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

    bool contains(double v) const;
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

// Returns when range contains value; otherwise logs the FATAL entry (when a
// logger is given) and throws code.
void requireInRange(Logger* log, const ValueSource& where, std::string_view key, double value,
                    const ValueRange& range, int code = 17);

// The same entry for a value as it was written when it is no number of the
// range's kind as a whole ("2.5" for a count, "1,5", "3abc", "nan"): the
// text as written stands where the number would, then the int code is
// thrown.
[[noreturn]] void refuseValueText(Logger* log, const ValueSource& where, std::string_view key,
                                  std::string_view text, const ValueRange& range, int code = 17);
