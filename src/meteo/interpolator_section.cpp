// Reading of an interpolator's control-file section and its description text.

#include "meteo/interpolator_section.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string_view>
#include <type_traits>

#include "framework/modelobject.h"
#include "framework/module_section.h"
#include "framework/value_range.h"
#include "framework/whole_numbers.h"
#include "meteo/distance_methods.h"
#include "shell/log/logger.h"

namespace {

// Writes the message as one log entry and throws the bare int code, so a caller has to catch int,
// not std::exception. Because it never returns, the checks below call it without a return or else
// after it.
[[noreturn]] void fail(Logger& log, const std::string& text, int code) {
    log << text << "[end-entry]";
    throw code;
}

// Numbers at the start of a text as consecutive "%lf" (or "%d") conversions
// would read them, one blank-separated word each: stops at the first word
// that is not a number as a whole ("2.5" is no int, "5000m" no number).
class NumberScanner {
public:
    // Keeps a reference to the text, not a copy: the string has to outlive the scanner and stay
    // unchanged while it is scanned. The callers build one scanner per line, so the position
    // starts at 0 each time.
    explicit NumberScanner(const std::string& text) : text_(text) {}
    bool nextDouble(double& value) { return next([&](std::string_view w) { return parseFiniteNumber(w, value); }); }
    bool nextInt(int& value) { return next([&](std::string_view w) { return parseWholeInt(w, value); }); }
    // Skips leading blanks, then takes everything up to the next blank. At the end of the text it
    // returns false and leaves word as it was, so a caller can't tell the end from the content of
    // word alone.
    bool nextWord(std::string& word) {
        skip();
        const std::size_t first = pos_;
        while (pos_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        if (pos_ == first) return false;
        word = text_.substr(first, pos_ - first);
        return true;
    }

private:
    // Shared by nextDouble and nextInt: the word is consumed only if the whole of it parses. With
    // "12 abc", nextInt yields 12, the next call fails, and the scanner still stands before "abc".
    template <typename Parse>
    bool next(Parse parse) {
        const std::size_t before = pos_;
        std::string word;
        if (nextWord(word) && parse(word)) return true;
        // Going back to the start of the refused word lets refuseMalformedWord pick up the same
        // word with nextWord and name it in the error.
        pos_ = before;
        return false;
    }
    // The cast to unsigned char is needed because std::isspace is undefined for negative values,
    // which bytes of accented letters can have where char is signed.
    void skip() {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    }
    const std::string& text_;
    std::size_t pos_ = 0;
};

// A positional value whose word must be a number as a whole: "8e3" for a
// write code, "5000m" for a distance or "nan" for a bound are refused with
// the control file's line instead of being read as 8, 5000 or NaN.
template <typename T>
void readWholeValue(modelobject& reader, std::istream& file, Logger& log, const std::string& section, T& value,
                    std::string_view label) {
    // The value's word as written; a word that does not even begin as a
    // number is read again as the value, which names it as missing.
    const std::streampos before = file.tellg();
    std::string word, rest;
    // First pass: the value is taken as a plain word, whatever it holds, so that the checks below
    // see it exactly as written.
    reader.readValue(file, word, label, rest);
    // The label without the " in " or " for " that leads to the section's name.
    std::string what(label);
    while (!what.empty() && what.back() == ' ') what.pop_back();
    // Shortens the label for error texts: "nodata value in " loses its trailing blank above and
    // then " in", which leaves "nodata value". The size test keeps a label that consists of
    // nothing but the tail from becoming empty.
    for (const char* tail : {" in", " for"})
        if (what.size() > std::strlen(tail) && what.ends_with(tail)) what.resize(what.size() - std::strlen(tail));
    // The line number is taken from the stream after the word was read, so it has to be computed
    // here, before the stream is moved back below.
    const ValueSource where{reader.getControlFileName(), section, "", modelobject::lineOfPosition(file)};
    const ValueRange range = std::is_integral_v<T> ? ValueRange::anyInt() : ValueRange::finite();
    if (const std::optional<double> number = numberWord(&log, where, what, word, range)) {
        requireInRange(&log, where, what, *number, range);
        value = static_cast<T>(*number);
        return;
    }
    // Reached when numberWord gave no number. The state is cleared first because a word at the
    // very end of the file may have set the error bits, and seekg does nothing on a failed stream.
    file.clear();
    file.seekg(before);
    reader.readValue(file, value, label, rest);
    // Reached if the second reading as T returned normally after all; the word is then still
    // refused here, so the function never ends normally with a value that numberWord did not
    // accept, provided this call throws.
    refuseValueText(&log, where, what, word, range);
}

// The next whole line of the control file; false at its end.
bool nextLine(std::istream& file, std::string& line) {
    if (!std::getline(file, line)) return false;
    // std::getline removes only the line feed. For a file with Windows line ends the carriage
    // return would otherwise stay at the end of the station file line that is kept as a whole.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

// The next word, across blank lines, with the rest of its line skipped.
bool nextWordSkippingLine(std::istream& file, std::string& word) {
    // Blank lines give no word and are passed over. On a line such as "jan.grd first month" the
    // word is "jan.grd" and the remainder is dropped, since the next call starts with a new line.
    std::string line;
    while (nextLine(file, line)) {
        NumberScanner scan(line);
        if (scan.nextWord(word)) return true;
    }
    return false;
}

// Builds a string with printf conversions in two passes: the first measures, the second writes. As
// with printf itself, the compiler passes the arguments on unchecked, so strings have to be given
// as c_str() and the types must match the conversions.
std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list copy;
    // The measuring pass uses up its argument list, so it works on a copy and leaves args
    // untouched for the writing pass.
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    // One character more than the measured size, because vsnprintf also writes a terminating zero;
    // the resize below removes it again. A negative size, which signals a formatting error, is
    // treated as 0 and gives an empty text.
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), fmt, args);
    va_end(args);
    out.resize(static_cast<std::size_t>(size > 0 ? size : 0));
    return out;
}

}  // namespace

// Reads the section strictly by position, so the order of the calls below is the file format: a
// value that is skipped or read twice shifts all that follow. The method, read first, decides
// which lines come next, and the returned section is complete apart from column 15 of the scenario
// table, which is filled day by day later.
InterpolatorSection readInterpolatorSection(modelobject& reader, std::istream& file, Logger& log,
                                            const std::string& name) {
    InterpolatorSection s;
    reader.findSection("[" + name + "]", true);
    const std::string section = "[" + name + "]";
    const auto whole = [&](auto& value, std::string_view label) {
        readWholeValue(reader, file, log, section, value, label);
    };
    // Where a row of numbers stops at a word that begins as a number but is
    // none as a whole ("-0.0065abc", "nan"), that word is refused as written
    // instead of the value counting as not given.
    const auto refuseMalformedWord = [&](NumberScanner& scan, std::string_view key) {
        // No word left means the optional value was simply not given, and the caller goes on. A
        // word that is left is checked by numberWord, with error code 49 for this kind of line.
        std::string word;
        if (!scan.nextWord(word)) return;
        numberWord(&log, {reader.getControlFileName(), section, "", modelobject::lineOfPosition(file)}, key, word,
                   ValueRange::finite(), 49);
    };
    whole(s.method,
                     "1 [idw], 2 [regress], [3] [idw+regr], 4 [thiessen] 5 [bilinear] 6 [BIGRES] 7 [bicubic "
                     "spline] 8 [SPLINERES] 9 [ReadGrid] 10 [EDR from station data] 11 [IDW + EDR from station "
                     "data] 12 [Thiessen combines with elevation gradient] for ");
    // The method decides which lines follow: an unknown one would read the
    // rest of the section shifted by a line.
    requireInRange(&log, {reader.getControlFileName(), section, "", modelobject::lineOfPosition(file)}, "method",
                   s.method, ValueRange::oneOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), 53);
    // Methods 6 and 8 combine two station files, each with its own line in the section; for the
    // others slot 1 of the file arrays stays empty.
    s.stationFileCount = (s.method == 6 || s.method == 8) ? 2 : 1;

    // Each station file takes one whole line, so a blank line here is an error and is not skipped.
    // The file number in the message counts from 0.
    for (int f = 0; f < s.stationFileCount; ++f) {
        std::string line;
        std::string word;
        if (!nextLine(file, line) || !NumberScanner(line).nextWord(word))
            fail(log,
                 "FATAL: error reading station data file name nr. " + std::to_string(f) + " for interpolation of " +
                     name,
                 49);
        const auto fi = static_cast<std::size_t>(f);
        s.stationFileNames[fi] = word;
        s.stationFileLines[fi] = line;
        // The key may stand anywhere on the line, but its number has to follow the equals sign:
        // "t.dat AdditionalColumns=2" gives 2. Without the key the count keeps its default of 0.
        const std::size_t key = line.find("AdditionalColumns=");
        if (key != std::string::npos) {
            std::string count;
            // The scanner refers to a temporary string here. That works because the temporary
            // lives until the end of the full expression, and nextWord has copied the word into
            // count by then; a named scanner over the same substr would dangle.
            NumberScanner(line.substr(key + std::string("AdditionalColumns=").size())).nextWord(count);
            if (!parseLoneWholeInt(count, s.additionalColumns[fi]) || s.additionalColumns[fi] < 0)
                fail(log,
                     "FATAL: error in control file " + reader.getControlFileName() + ", line " +
                         std::to_string(modelobject::lineOfPosition(file)) + ", section [" + name +
                         "]: AdditionalColumns=" + count + " of station data file nr. " + std::to_string(f) +
                         " is no whole number of columns (0 or more)",
                     49);
        }
    }

    if (s.method == 9) {
        std::string line;
        // The result of nextLine needs no check: at the end of the file line stays empty, the
        // count below stays 0, and the line is refused.
        nextLine(file, line);
        NumberScanner scan(line);
        int count = 0;
        // Each "&& ++count" is nonzero and so keeps the chain going, while the first value that
        // can't be read ends it. The count thus tells how many leading values are valid: "0.1 0.2
        // 127.5 ..." stops at the threshold, which must be an int, with a count of 2.
        if (scan.nextDouble(s.gifF1) && ++count && scan.nextDouble(s.gifX1) && ++count &&
            scan.nextInt(s.gifThreshold) && ++count && scan.nextDouble(s.gifF2) && ++count &&
            scan.nextDouble(s.gifX2))
            ++count;
        if (count < 5)
            fail(log,
                 "FATAL: error reading the required 5 GIF-Mapping parameters f1 (default=8.916787e-5), x1 "
                 "(0.0767528404), threshold (127), f2 (default=6.00e-006), x2 (0.098) for interpolation of " +
                     name,
                 49);
    } else if (s.method == 10 || s.method == 11) {
        std::string line;
        nextLine(file, line);
        NumberScanner scan(line);
        int count = 0;
        if (scan.nextDouble(s.lowerInversion) && ++count && scan.nextDouble(s.upperInversion) && ++count &&
            scan.nextDouble(s.regressionTolerance) && ++count && scan.nextInt(s.inversionOverlap) && ++count &&
            scan.nextDouble(s.clusterRange) && ++count && scan.nextDouble(s.lapseRate))
            ++count;
        if (count < 5)
            fail(log,
                 "FATAL: error reading the required 5 or 6 regression parameters <lower inversion> <upper inversion> "
                 "<tolerance> <overlap> <clusterrange> [<lapse rate above upper inversion>] for interpolation of " +
                     name,
                 49);
        // Five values are enough; the sixth, the lapse rate above the upper inversion, is
        // optional. A sixth word that begins as a number but is malformed is refused first, and
        // only then does -9999 mark the lapse rate as not given.
        if (count == 5) {
            refuseMalformedWord(scan, "lapse rate");
            s.lapseRate = -9999.0;
        }
    } else if (s.method == 12) {
        std::string line;
        nextLine(file, line);
        NumberScanner scan(line);
        int count = 0;
        // Valid lines have one, three or four entries: a lapse rate alone, or with inversion
        // height and upper lapse rate, and then perhaps a text. Two numbers are refused below, as
        // an inversion height needs the lapse rate that applies above it.
        if (scan.nextDouble(s.lapseRate) && ++count && scan.nextDouble(s.upperInversion) && ++count &&
            scan.nextDouble(s.upperLapseRate) && ++count && scan.nextWord(s.pTypeText))
            ++count;
        // These checks run before the general message so that a malformed word is reported as
        // written. The count tells which value the scan stopped at: after one valid number, the
        // next word would have been the inversion height.
        if (count == 0) refuseMalformedWord(scan, "lapse rate");
        if (count == 1) refuseMalformedWord(scan, "inversion height");
        if (count == 2) refuseMalformedWord(scan, "upper lapse rate");
        if (count == 0 || count == 2)
            fail(log,
                 "FATAL: error reading the required parameter \"lapse rate\" and/or optional parameters "
                 "inversion_hight and fix upper lapse rate for interpolation of " +
                     name,
                 49);
        // A constant lapse rate without inversion: both values become -9999, which
        // meteointerpol::cellLoopInputs recognises by an upper lapse rate not above -9998.
        if (count == 1) s.upperInversion = s.upperLapseRate = -9999.0;
        // The marker is looked for in the fourth word only, so it takes effect only if both the
        // inversion height and the upper lapse rate are given before it.
        s.isPType = s.pTypeText.find("P-type") != std::string::npos ? 1 : 0;
    } else if (s.method >= 1 && s.method <= 8) {
        // The name is read for all methods from 1 to 8, although only 2 and 3 open the file.
        // Leaving it out for the others would make the result grid's name take its place.
        reader.readValue(file, s.regressionFileName, "name of the regression file in ");
    }

    reader.readValue(file, s.resultGridName, "name of the result grid in ");
    whole(s.writeCode, "grid write code for result grid in ");
    whole(s.scalingFactor, "scaling factor for ");
    readStatisticsRow(reader, file, s.statisticsFileName, s.statisticsCode, "name of the statistic result file in ",
                      section);
    whole(s.nodataBound, "nodata value in ");
    whole(s.idwWeight, "idw-weight in ");
    whole(s.idwFraction, "fraction of idw on weighted interpolation (method 3)");
    whole(s.maxDistance, "maximum distance in ");
    whole(s.anisotropySlope, "slope of the main axis of the anisotropy ellipse in ");
    whole(s.anisotropyRatio, "anisotropy b/a in ");
    whole(s.lowerLimit, "lower limit of results in ");
    whole(s.lowerReplacement, "upper limit of results in ");
    whole(s.upperLimit, "lower replacement for limit-exceeding results in ");
    whole(s.upperReplacement, "upper replacement for limit-exceeding results in ");
    whole(s.szenUse, "SzenUse in ");
    // The lines after SzenUse exist only if it is 1. For any other value the reading ends here and
    // the scenario table stays empty.
    if (s.szenUse == 1) {
        whole(s.szenMeth, "SzenMeth in ");
        if (s.szenMeth == 5 || s.szenMeth == 6) {
            // Slot 0 of the array is unused so that the month number is the index. The names are
            // taken one per line, across blank lines, in the order January to December.
            for (int m = 1; m <= 12; ++m)
                if (!nextWordSkippingLine(file, s.scenarioGridFiles[static_cast<std::size_t>(m)]))
                    fail(log,
                         "FATAL: error in control file: scenario grid for month " + std::to_string(m) + " in " +
                             name +
                             " not found!\nThere have to be exactly 12 filenames after the sceario application "
                             "mode\nreferring to each of the 12 months if using scenario method 5.\nHowever, if "
                             "methods 0..4 are used, NO FILENAMES are allowed there\n (for backwards compatibility "
                             "reasons)",
                         17);
        } else {
            whole(s.szenNum, "SzenNum in ");
            // Every scenario point takes at least one line of the section.
            reader.checkCountFitsSection(file, "[" + name + "]", "a scenario table of", s.szenNum, 1, false);
            // A negative count is taken as 0, before the conversion to an unsigned size below
            // would turn it into a huge one.
            if (s.szenNum < 0) s.szenNum = 0;
            // One row more than points, because rows count from 1: with 3 points the table has 4
            // rows and row 0 stays zero.
            s.scenarioTable.assign(static_cast<std::size_t>(s.szenNum) + 1, std::array<double, 16>{});
            for (int row = 1; row <= s.szenNum; ++row) {
                auto& point = s.scenarioTable[static_cast<std::size_t>(row)];
                int column = 1;
                std::string line;
                // The 14 numbers of a point may spread over several lines, for instance x and y on
                // one and the months on the next. Each point starts on a new line, however, and
                // what follows the 14th number on its line is dropped.
                while (column <= 14) {
                    // Captures row and column by reference, so the message names the column
                    // reached at the moment of the call. Since fail throws, the code after a call
                    // of missing is not reached.
                    const auto missing = [&] {
                        fail(log,
                             "FATAL: error! scenario-data row " + std::to_string(row) + ", column " +
                                 std::to_string(column) + " in " + name + ": read error!",
                             48);
                    };
                    if (!nextLine(file, line)) missing();
                    NumberScanner scan(line);
                    std::string word;
                    while (column <= 14 && scan.nextWord(word)) {
                        double v = 0.0;
                        if (!parseFiniteNumber(word, v)) missing();
                        point[static_cast<std::size_t>(column)] = v;
                        ++column;
                    }
                }
                // Method 3 gives the monthly changes in percent; they are stored as factors, so 10
                // becomes 1.1 and -20 becomes 0.8. The loop starts at 3 because columns 1 and 2
                // hold the point's coordinates.
                if (s.szenMeth == 3)
                    for (std::size_t k = 3; k <= 14; ++k) point[k] = point[k] / 100.0 + 1.0;
            }
        }
    }
    // In this mode distances are compared as squares, so a radius of 5000 is kept as 25000000. It
    // has to happen exactly once, and whoever shows the radius must take the root again, as
    // describeInterpolation does.
    if (idwModeFor(s.idwWeight) == 2000) s.maxDistance = s.maxDistance * s.maxDistance;
    return s;
}

std::string describeInterpolation(const InterpolatorSection& s, const std::string& name, const std::string& zoneFile,
                                  const std::string& controlFile) {
    // These pointers go into the arguments and the section, which outlive the call; the variadic
    // format can't take std::string objects directly.
    const char* n = name.c_str();
    const char* f0 = s.stationFileNames[0].c_str();
    const char* f1 = s.stationFileNames[1].c_str();
    const char* z = zoneFile.c_str();
    const char* c = controlFile.c_str();
    const int a0 = s.additionalColumns[0];
    const int a1 = s.additionalColumns[1];
    // Undoes the squaring done at the end of readInterpolatorSection, so that the text shows the
    // radius as it stands in the control file: 25000000 appears as 5000.
    const double distance = idwModeFor(s.idwWeight) == 2000 ? std::sqrt(s.maxDistance) : s.maxDistance;
    switch (s.method) {
        case 1:
            return format("%s interpolated with idw from %s, zones from %s, weighting = %4.1f,  maxentf = %8.0f, "
                          "control file %s, additional columns: %d",
                          n, f0, z, s.idwWeight, distance, c, a0);
        // Built in steps, with the text so far passed as an argument of "%s" and not as the format
        // itself, so a percent sign in a variable or file name is not taken for a conversion.
        case 2: {
            std::string text = format("%s interpolated with regression from ", n);
            text = format("%s %s,", text.c_str(), s.regressionFileName.c_str());
            return format("%s zones from %s, control file: %s", text.c_str(), z, c);
        }
        case 3:
            return format("%s interpolated with idw+regression from %s, zones from %s,weighting = %4.1f, fraction "
                          "distance: = %4.1f max distance = %8.0f, control file %s, additional columns: %d",
                          n, f0, z, s.idwWeight, s.idwFraction, distance, c, a0);
        case 4:
            return format("%s interpolated with Thiessen from %s, zones from %s, control file %s, additional "
                          "columns: %d",
                          n, f0, z, c, a0);
        case 5:
            return format("%s interpolated with bilinear interpolation from %s, zones from %s, control file %s, "
                          "additional columns: %d",
                          n, f0, z, c, a0);
        case 6:
            return format("%s interpolated with bilinear interpolation of gradients (%s, add. col.: %d) and "
                          "residuals (%s, add. col.: %d), linearly combined, zones from %s, control file %s",
                          n, f0, a0, f1, a1, z, c);
        case 7:
            return format("%s interpolated with bicubic spline interpolation (%s, add. col.: %d), zones from %s, "
                          "control file %s",
                          n, f0, a0, z, c);
        case 8:
            return format("%s interpolated with bicubic spline interpolation of gradients (%s, add. col.: %d) and "
                          "residuals (%s, add. col.: %d), linearly combined, zones from %s, control file %s",
                          n, f0, a0, f1, a1, z, c);
        case 9:
            return format("%s read in from grids containing already interpolated data (%s, add. col.: %d) zones "
                          "from %s, control file %s",
                          n, f0, a0, z, c);
        case 10:
            return format("%s interpolated with elevation dependent regression for values taken from %s, control "
                          "file %s",
                          n, f0, c);
        case 11:
            return format("%s interpolated with elevation dependent regression + idw, all values taken from %s, "
                          "control file %s",
                          n, f0, c);
        case 12:
            return format("%s interpolated with Thiessen plus elevation lapserate, all values taken from %s, "
                          "control file %s",
                          n, f0, c);
        default:
            return "";
    }
}
