#pragma once
// The allowed range of a value read from a module section, a parameter table
// or a stored state, and the one check every reader makes with it.
//
//     const ValueSource where{controlFile, "[snow_model]", "", line};
//     requireInRange(log, where, "T0R", T0R, ValueRange::finite());
//     requireInRange(log, where, "CWH", CWH, ValueRange::between(0.0, 1.0));
//     requireInRange(log, where, "method", method, ValueRange::oneOf({1, 2, 11, 12}), 153);
//
// NaN and infinity lie in no range.  A value the range refuses is one FATAL
// entry of one shape,
//     FATAL: <file>, line <n>, <section> <block>: <key> = <value> <fault>; allowed: <range>
// (line and block only when known; a line of the working copy of the control
// file also names the user's own line and the "$set" lines of the symbols in
// it), then the int code (17 unless the section has a code of its own).  The
// fault names what is wrong with the value as written: "is out of range" for
// a number of the right kind, "is not a number" ("1127,5", "12abc"), "is not
// a finite number" ("nan", "inf"), "is not a whole number" ("1.9" where a
// whole number belongs) and "is missing" (nothing at all, written
// "(nothing)").  For a word of the wrong kind the "allowed" part is left out
// when the range asks no more than that kind.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Logger;

// How a whole number may be written: standing alone as a setting it may carry
// a fraction of zeros ("2.0" is 2); inside a row of numbers, or wherever a
// reader takes digits only, it is written in digits alone ("2.0" is no whole
// number there).
enum class WholeWord { alone, inRow };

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
    // Any whole number an int holds: a code or a setting whose meaning the
    // reader decides.
    static ValueRange anyInt();
    // An elevation on the earth's surface, of a cell or a station: from the
    // shore of the lowest lake to the highest summit, with a margin, in m.
    static ValueRange surfaceElevation();

    // The same range of whole numbers only (a list stays as it is): the
    // range of a value read into an int.
    ValueRange wholeNumbers() const;

    bool contains(double v) const;
    // True when the range takes whole numbers only (a count, a list).
    bool wholeOnly() const { return whole_ || kind_ == Kind::list; }
    // True when the range asks more than a finite number, or a whole number
    // (one that fits an int): a bound or a list.
    bool saysMoreThanItsKind() const;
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

// The text of the FATAL entry for a refused value (without the entry's end
// token).
std::string outOfRangeText(const ValueSource& where, std::string_view key, double value, const ValueRange& range);

// The same for a value as it was written, when the text is no number of the
// range ("2.5" or "3abc" for a whole number, "0,005", "nan", "1e999").
std::string outOfRangeText(const ValueSource& where, std::string_view key, std::string_view valueText,
                           const ValueRange& range);

// What is wrong with a value text the range refuses, as the FATAL entry
// says it: " is out of range", " is not a number", " is not a finite
// number", " is not a whole number" or " is missing"; for a reader whose
// entries have a shape of their own.  form tells how the reader takes a whole
// number, so that "6.0" refused by a reader of digits is named no whole number.
std::string valueFaultText(std::string_view valueText, const ValueRange& range,
                           WholeWord form = WholeWord::alone);

// Returns when range contains value; otherwise logs the FATAL entry (when a
// logger is given) and throws code.
void requireInRange(Logger* log, const ValueSource& where, std::string_view key, double value,
                    const ValueRange& range, int code = 17);
// The value written as text (one word, white space around it allowed), read
// as a whole finite number of the C locale (whole numbers only when the range
// takes whole numbers only, "2.0" among them) and checked against the range:
// anything else ("8e3" or "2.5" for a whole number, "0,005", "nan", "12abc", nothing at all) is the
// FATAL entry with the text as written, and code.  With WholeWord::inRow a
// whole number is taken in digits only ("2.0" is then no whole number).
double numberInRange(Logger* log, const ValueSource& where, std::string_view key, std::string_view text,
                     const ValueRange& range, int code = 17, WholeWord form = WholeWord::alone);
// The same for a value that must be a whole number; a whole number written
// with a fraction of zeros ("2.0") is that number unless form is WholeWord::inRow.
long wholeNumberInRange(Logger* log, const ValueSource& where, std::string_view key, std::string_view text,
                        const ValueRange& range, int code = 17, WholeWord form = WholeWord::alone);
// Logs the FATAL entry of a value text that is no number of the range and
// throws code.
[[noreturn]] void refuseValueText(Logger* log, const ValueSource& where, std::string_view key,
                                  std::string_view valueText, const ValueRange& range, int code = 17);

// A value word read as a number: the one reading of a word that may hold a
// number.  A word that is a number as a whole (a whole number, "2.0" among
// them, when the range takes whole numbers only) gives it; a word that does
// not even begin as a number (a name, a comment, the next section's header,
// nothing) gives none, and the reader says what a value that is not there
// means; a word that begins as a number but is none as a whole ("1127,5",
// "0x400", "5abc", "nan", "2.5" where a whole number belongs) is refused as
// written: the FATAL entry of the range, then code.  The range is not
// checked here: a reader that gathers a row checks it after the row.
// A whole number that stands alone may be written with a fraction of zeros
// ("2.0"); one inside a row of numbers (WholeWord::inRow) only in digits.
std::optional<double> numberWord(Logger* log, const ValueSource& where, std::string_view key, std::string_view word,
                                 const ValueRange& range, int code = 17, WholeWord form = WholeWord::alone);
