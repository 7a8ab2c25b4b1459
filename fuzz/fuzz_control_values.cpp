// Feeds arbitrary text to the value readers of the control file: the token
// readers of whole numbers and reals, the positional scan of a section's
// values, the statistics row of an output, the key lines of a section and
// those of the model time and the output interval.  No input may crash or
// hang, and a
// value that is taken must be what its token says: a whole number written
// back reads as the same number, a real is finite, a value in range lies in
// its range.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "config/general_sections.h"
#include "config/model_time.h"
#include "framework/keyed_values.h"
#include "framework/modelobject.h"
#include "framework/module_section.h"
#include "framework/value_range.h"
#include "framework/whole_numbers.h"
#include "text_fuzz_support.h"

namespace {

void checkTokenReaders(const std::string& token) {
    int whole = 0;
    if (parseWholeInt(token, whole)) {
        int again = 0;
        if (!parseWholeInt(std::to_string(whole), again) || again != whole) __builtin_trap();
        double real = 0.0;
        // Every whole number is a real of the same value.
        if (!parseFiniteNumber(token, real) || real != static_cast<double>(whole)) __builtin_trap();
    }
    long wide = 0;
    if (parseWholeLong(token, wide) && parseWholeInt(token, whole) && wide != whole) __builtin_trap();
    double real = 0.0;
    if (parseFiniteNumber(token, real) && !std::isfinite(real)) __builtin_trap();
    // A lone whole number takes every whole token, and beyond them only a
    // fraction of zeros: it is always the real the token says.
    int lone = 0;
    if (parseWholeInt(token, whole) && (!parseLoneWholeInt(token, lone) || lone != whole)) __builtin_trap();
    if (parseLoneWholeInt(token, lone) && (!parseFiniteNumber(token, real) || real != static_cast<double>(lone)))
        __builtin_trap();
    long loneWide = 0;
    if (parseLoneWholeLong(token, loneWide) && parseLoneWholeInt(token, lone) && loneWide != lone) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    // Every word of the text through the token readers.
    std::istringstream words(input);
    for (std::string word; words >> word;) checkTokenReaders(word);

    // The text as a section read by position: the first byte chooses the
    // types of the values in turn.
    {
        modelobject reader(&textfuzz::silentLogger(), "fuzz.ini", false, false, false, "", "");
        std::istringstream section(input);
        const unsigned pattern = size > 0 ? data[0] : 0;
        const ValueRange range = ValueRange::between(-1000.0, 1000.0);
        for (std::size_t k = 0; k <= size; ++k) {
            try {
                switch ((pattern >> (k % 4 * 2)) & 3u) {
                    case 0: {
                        int v = 0;
                        reader.readValue(section, v, "a whole number");
                        break;
                    }
                    case 1: {
                        double v = 0.0;
                        reader.readValue(section, v, "a real");
                        if (!std::isfinite(v)) __builtin_trap();
                        break;
                    }
                    case 2: {
                        long v = 0;
                        reader.readInRange(section, v, "a count", "[fuzz]", "count", range);
                        if (!range.contains(static_cast<double>(v))) __builtin_trap();
                        break;
                    }
                    default: {
                        if (k % 8 == 7) {
                            std::string file;
                            int code = 0;
                            readStatisticsRow(reader, section, file, code, "a statistics file");
                            if (file.empty()) __builtin_trap();
                            break;
                        }
                        std::string v;
                        reader.readValue(section, v, "a word");
                        if (v.empty()) __builtin_trap();
                        break;
                    }
                }
            } catch (int) {
                // A value that is missing or refused ends the section's reading.
                break;
            }
        }
    }

    // The text as key lines of a section.
    {
        std::istringstream section(input);
        try {
            readKeyLines(section, &textfuzz::silentLogger(), "fuzz.ini", "[fuzz]", {"max_error", "max_iterations"},
                         [](std::size_t k, std::string_view value, const ValueSource& where) {
                             if (k == 0) {
                                 const double v = numberInRange(&textfuzz::silentLogger(), where, "max_error", value,
                                                                ValueRange::atLeast(0.0));
                                 if (!(v >= 0.0) || !std::isfinite(v)) __builtin_trap();
                             } else {
                                 const long v = wholeNumberInRange(&textfuzz::silentLogger(), where, "max_iterations", value,
                                                                   ValueRange::count(100000));
                                 if (v < 1 || v > 100000) __builtin_trap();
                             }
                         });
        } catch (int) {
        }
    }
    // Every line as a key line of the model time and of the output interval:
    // a value is taken whole or refused.
    {
        std::istringstream lines(input);
        for (std::string line; std::getline(lines, line);) {
            ModelDate start{}, end{};
            std::array<bool, 10> found{};
            try {
                readModelTimeKeyLine(line, start, end, found, &textfuzz::silentLogger(),
                                     {"fuzz.ini", "[model_time]", "", 1});
            } catch (int) {
            }
            OutputIntervalKeys keys;
            try {
                readOutputIntervalKeyLine(line, keys, &textfuzz::silentLogger(), {"fuzz.ini", "[output_interval]", "", 1});
            } catch (int) {
            }
        }
    }
    return 0;
}
