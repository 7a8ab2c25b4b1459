/*
 * Turns the soil table of the control file into one record per soil type, with parameters, layer
 * geometry and hydraulic tables for each layer. The section reader collects the text of an entry,
 * keeps count of the lines and passes the text to the reader for the brace form or to the one for
 * the one-line form. Both spread the values over layers counted from 1, check them and build the
 * tables; a value that cannot be read ends in a logged entry and an int thrown to the caller. The
 * 1000-step tables are only sized while reading, so they have to be tabulated before saturation
 * and capacity are looked up in them.
 */
#include "config/soil_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <cstdlib>
#include <new>
#include <sstream>
#include <stdexcept>

#include "config/defaultini.h"
#include "framework/control_file_lines.h"
#include "framework/keyed_values.h"
#include "framework/modelobject.h"
#include "framework/string_utils.h"
#include "shell/log/logger.h"

namespace {

// Raised inside the readers; their one handler reports the entry.  key names
// the value that cannot be read or is missing; logged is set when the entry's
// own messages have already said what is wrong.
struct EntryUnreadable {
    std::string key;
    // The value text as it was read, quoted in the message after trimming; empty where there is no
    // text to show.
    std::string text;
    // Selects the message about an absent key instead of the one that quotes an unreadable value.
    bool missing = false;
    bool logged = false;
};

// The most computational layers a soil type may have.
constexpr long long maximumLayerCount = 100000;

// The thinnest computational layer (m): the column step divides its water
// and heat by the thicknesses, and far thinner layers leave the numbers.
constexpr double minimumLayerThickness = 0.001;

// A case-sensitive substring search over the whole block, not a match of whole words. The name of
// a new optional key must therefore not be contained in another key or value, or the key would
// seem to be given.
bool hasKey(const std::string& block, const std::string& key) { return block.find(key) != std::string::npos; }

// Reads a whole int token ("3"), nothing else.
bool parseLayerCount(const std::string& token, long long& value) {
    std::istringstream in(token);
    long long v = 0;
    // Extraction also fails for a number beyond long long, so such a count is refused and not
    // wrapped; value stays untouched on every failure.
    if (!(in >> v)) return false;
    in >> std::ws;
    // After trailing white space nothing may be left: "3 " passes, while "3.5" stops at the point
    // and is refused.
    if (!in.eof()) return false;
    value = v;
    return true;
}

// A whole number token of the C locale: "1e-5", "nan" and "inf" are numbers
// (the range checks refuse the last two with their value), and so is a
// number beyond the doubles ("1e400" is read as inf, "1e-400" as 0, each
// then refused or taken by its range); "12abc", "0,5", "0x10" and "" are not.
bool parseWholeDouble(const std::string& token, double& value) {
    // Text without any visible character is refused here; otherwise substr would be called with
    // npos and throw.
    const auto first = token.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return false;
    const std::string t = token.substr(first, token.find_last_not_of(" \t\r\n") - first + 1);
    // from_chars takes no leading plus sign, so one is stepped over. "+-5" and "++5" keep theirs
    // and fail, as does a lone "+".
    const char* begin = t.c_str() + (t.size() > 1 && t[0] == '+' && t[1] != '-' && t[1] != '+' ? 1 : 0);
    const char* end = t.c_str() + t.size();
    double v = 0.0;
    const auto [stop, error] = std::from_chars(begin, end, v, std::chars_format::general);
    // Comes before the test of the error code: a number beyond the doubles is still consumed to
    // its end and goes on to strtod, while "12abc" stops early and is refused here.
    if (stop != end) return false;
    // Beyond the doubles: the value the C library gives it (inf or 0 with the sign).
    if (error == std::errc::result_out_of_range)
        v = std::strtod(begin, nullptr);
    else if (error != std::errc())
        return false;
    // Written only on success, so a caller's variable keeps its former value when the token is
    // refused.
    value = v;
    return true;
}

// The value text of a key of a block; a key that does not occur makes the
// entry unreadable, naming the key.
std::string valueTextOf(Logger& log, const std::string& block, const std::string& key) {
    try {
        return keyedValueText(block, key, &log);
    } catch (const std::out_of_range&) {
        throw EntryUnreadable{key, "", true, false};
    }
}

// The first number of a key's value text.
double readScalar(Logger& log, const std::string& block, const std::string& key) {
    const std::string text = valueTextOf(log, block, key);
    const std::vector<std::string> words = wordsOf(text);
    double v = 0.0;
    // Words after the first are ignored, but the exception carries the whole text, so the message
    // shows the value as it stands in the block.
    if (words.empty() || !parseWholeDouble(words[0], v)) throw EntryUnreadable{key, text, false, false};
    return v;
}

// Strips blanks, tabs and line ends from both ends and keeps those in between; text of white space
// alone gives an empty string.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The entry of a soil type that cannot be read: the key and the soil code.
void logUnreadable(Logger& log, const ValueSource& where, const std::string& soil, const EntryUnreadable& e) {
    // The place is put together from what is known: a line of 0 and an empty section are left out.
    // The argument soil already holds the word and the code, such as "soil 7".
    log << "FATAL: " << where.file;
    if (where.line > 0) log << ", line " << where.line;
    if (!where.section.empty()) log << ", " << where.section;
    log << " " << soil << ": ";
    if (e.missing)
        log << "the key \"" << e.key << "\" is missing";
    else
        log << "the value of \"" << e.key << "\" cannot be read (\"" << trimmed(e.text) << "\")";
    log << originalLineNote(where.file, where.line) << "[end-entry]";
}

// One piece of a line as a buffer of 2400 characters takes it: up to the line
// end (included) or 2399 characters.  False at the end of the input.
bool readLinePiece(std::istream& in, std::string& piece) {
    // A longer line is not cut off: the next call goes on where this one stopped, and a caller
    // that joins the pieces gets the line back whole.
    constexpr std::size_t pieceLength = 2399;
    piece.clear();
    while (piece.size() < pieceLength) {
        // Kept as an int, so that the end of the input stays distinct from every byte value.
        const int c = in.get();
        if (c == std::char_traits<char>::eof()) break;
        piece.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    // A last line without a line end still counts as a piece; only input that was already at its
    // end gives false.
    return !piece.empty();
}

// Counts the line ends among the first end characters, which turns a position in a text into a
// line offset: in "a\nb{" the brace is at position 3 and the result is 1. An end beyond the text
// is cut to its length.
long newlinesIn(const std::string& text, std::size_t end) {
    const auto last = text.begin() + static_cast<std::ptrdiff_t>(std::min(end, text.size()));
    return static_cast<long>(std::count(text.begin(), last, '\n'));
}

}  // namespace

// ---- block form ---------------------------------------------------------------

void SoilTypeEntry::allocateLayerArrays() {
    // Layers count from 1, so 20 layers need 21 elements; element 0 is an extra slot that the
    // readers mostly fill with the values of layer 1. assign also clears what an earlier read left
    // behind.
    const auto size = static_cast<std::size_t>(layerCount) + 1;
    for (auto* v : {&thickness, &ksat, &theta_sat, &theta_res, &Par_m, &Par_n, &alpha, &Par_tau, &k_recession,
                    &DryHeatCapacity, &DryDensity, &DryThermalConduct})
        v->assign(size, 0.0);
}

// Works in two modes. Without values it reads the layer counts: "4 6" sets horizonCount to 2 and
// layersPerHorizon to {10, 4, 6}, element 0 being the total. With values it spreads one number per
// horizon over the layers, so "1e-5 2e-6" then fills layers 1 to 4 and 5 to 10. The counts must
// therefore be read first and the arrays sized before the second mode is used. Either way the
// number of layers is returned.
int SoilTypeEntry::readHorizonValues(Logger& log, const std::string& block, const std::string& key,
                                     std::vector<double>* values) {
    const std::string text = valueTextOf(log, block, key);
    if (values == nullptr) {
        std::vector<std::string> tokens;
        splitQuoted(text, "\t ;,", tokens);
        // The leading 0 keeps the place of the total, which is known only after the loop; the
        // horizons thus start at index 1.
        std::vector<int> counts{0};
        long long sum = 0;
        for (const std::string& token : tokens) {
            if (token.empty()) continue;
            long long n = 0;
            if (!parseLayerCount(token, n) || n < 1 || n > maximumLayerCount) throw EntryUnreadable{key, text};
            sum += n;
            // Tested after every count, so the total stays within the limit and fits the int it is
            // cast to below. As each count is at least 1, this also bounds the number of horizons.
            if (sum > maximumLayerCount) throw EntryUnreadable{key, text};
            counts.push_back(static_cast<int>(n));
        }
        // Only the placeholder is there: the value text held no count at all.
        if (counts.size() < 2) throw EntryUnreadable{key, text};
        counts[0] = static_cast<int>(sum);
        horizonCount = static_cast<int>(counts.size()) - 1;
        layersPerHorizon = std::move(counts);
        return layersPerHorizon[0];
    }
    // One number per horizon; the last one read serves the horizons left,
    // surplus numbers are ignored.
    const std::vector<std::string> words = wordsOf(text);
    if (words.empty()) throw EntryUnreadable{key, text};
    double last = 0.0;
    int layer = 1;
    for (int h = 1; h <= horizonCount; ++h) {
        const auto w = static_cast<std::size_t>(h - 1);
        // parseWholeDouble leaves last alone unless it succeeds, and without a word it is not
        // called. With three horizons and "0.4 0.3" the third horizon thus gets 0.3 again.
        if (w < words.size() && !parseWholeDouble(words[w], last)) throw EntryUnreadable{key, text};
        for (int l = 0; l < layersPerHorizon[static_cast<std::size_t>(h)]; ++l, ++layer)
            (*values)[static_cast<std::size_t>(layer)] = last;
    }
    (*values)[0] = (*values)[1];
    // The counter has run one past the last layer filled.
    return layer - 1;
}

// Computes the 30-point tables of one layer from the parameter arrays, which must be filled and
// checked by then. The 1000-step tables only get their size here.
void SoilTypeEntry::buildHydraulicTables(int layer) {
    const auto l = static_cast<std::size_t>(layer);
    ::buildHydraulicTables(hydraulics[l], theta_sat[l], theta_res[l], alpha[l], Par_n[l], Par_m[l], Par_tau[l]);
    // Allocating now lets the later tabulation, which is noexcept, write into memory that already
    // exists.
    allocateRetentionCurve(hydraulics[l], tableStepCount);
}

// Replaces all tables of the soil type. Layer 0 gets tables as well, so element 0 of theta_sat,
// theta_res, alpha, Par_n, Par_m and Par_tau has to hold usable values too; the readers see to
// that before they call this.
void SoilTypeEntry::buildAllHydraulicTables() {
    conductivityTableSize = hydraulicTablePoints;
    retentionTableSize = hydraulicTablePoints;
    hydraulics.assign(static_cast<std::size_t>(layerCount) + 1, HydraulicLayerTables{});
    for (int l = 0; l <= layerCount; ++l) buildHydraulicTables(l);
}

// Refuses parameters for which the hydraulic tables would divide by zero or
// leave the range of water contents: 0 <= theta_res < theta_sat <= 1, alpha,
// Par_n and Par_m > 0, a finite Par_tau.
void SoilTypeEntry::checkHydraulicParameters(Logger& log, const ValueSource& where, int failureCode) const {
    // Starts at 1: in both readers element 0 carries the same hydraulic values as layer 1 and
    // would only repeat its message.
    for (int l = 1; l <= layerCount; ++l) {
        const auto i = static_cast<std::size_t>(l);
        // A fresh copy for each layer; appending to a shared one would pile up the layer numbers.
        ValueSource layer = where;
        layer.block += ", layer " + std::to_string(l);
        requireInRange(&log, layer, "theta_res", theta_res[i], ValueRange::atLeastBelow(0.0, 1.0), failureCode);
        // theta_res comes first because its checked value is the lower bound here: with theta_res
        // 0.05, theta_sat must lie above 0.05 and may reach 1.
        requireInRange(&log, layer, "theta_sat", theta_sat[i], ValueRange::aboveUpTo(theta_res[i], 1.0),
                       failureCode);
        requireInRange(&log, layer, "alpha", alpha[i], ValueRange::above(0.0), failureCode);
        requireInRange(&log, layer, "Par_n", Par_n[i], ValueRange::above(0.0), failureCode);
        // Where Par_m is derived as 1 - 1 / Par_n, this in effect demands Par_n above 1: a Par_n
        // of 0.8 passes its own check but gives -0.25 and is refused here.
        requireInRange(&log, layer, "Par_m", Par_m[i], ValueRange::above(0.0), failureCode);
        requireInRange(&log, layer, "Par_tau", Par_tau[i], ValueRange::finite(), failureCode);
    }
}

void SoilTypeEntry::readFromBlock(Logger& log, const std::string& blockText, bool refuseDegenerateLayers) {
    readFromBlock(log, blockText, refuseDegenerateLayers, ValueSource{"control file", "", "", 0});
}

// Reads one soil type in brace form. The order matters: code and name stand before the brace, the
// layer counts size all arrays, the scaling changes the thicknesses before they are summed, Par_m
// may derive from Par_n, and the hydraulic checks precede the tables. The recession of ksat comes
// last, since it needs the scaled thicknesses and MaxInterflowDepth. Failures inside the try leave
// as an int after a log entry, and the record may then be partly filled.
void SoilTypeEntry::readFromBlock(Logger& log, const std::string& blockText, bool refuseDegenerateLayers,
                                  const ValueSource& where) {
    if (blockText.find("MultipleHorizons") == std::string::npos) {
        log << "FATAL: soil table definition method unknown " << blockText << "[end-entry]";
        throw 29;
    }
    // A working copy, because the part before the brace is cut off below.
    std::string block = blockText;
    // The line on which the text in block begins: at first that of the entry, after the cut that
    // of the brace.
    long braceLine = where.line;
    // The line of a key: that of its first occurrence in the block.
    const auto lineOf = [&](const std::string& key) -> long {
        if (where.line <= 0) return 0;
        const auto p = block.find(key);
        // A key that does not occur is reported at the line where the block begins. With braceLine
        // 40 and two line ends before the key the result is 42.
        return p == std::string::npos ? braceLine : braceLine + newlinesIn(block, p);
    };
    // Reads code at the time of the call, so it gives the right soil only once the code has been
    // read.
    const auto sourceOf = [&](const std::string& key, int layer) {
        ValueSource s = where;
        s.block = "soil " + std::to_string(code) + (layer > 0 ? ", layer " + std::to_string(layer) : "");
        s.line = lineOf(key);
        return s;
    };
    // NaN and infinity are refused in every block; the physical range only
    // in the soil table.
    const auto check = [&](const std::string& key, double value, const ValueRange& range, int layer = 0) {
        requireInRange(&log, sourceOf(key, layer), key, value, refuseDegenerateLayers ? range : ValueRange::finite(),
                       29);
    };
    const auto checkLayers = [&](const std::string& key, const std::vector<double>& values, const ValueRange& range) {
        for (int l = 1; l <= layerCount; ++l) check(key, values[static_cast<std::size_t>(l)], range, l);
    };
    try {
        std::istringstream head(block);
        int readCode = 0;
        if (!(head >> readCode)) throw EntryUnreadable{"code", block.substr(0, block.find('{'))};
        // Set only after a successful read; until then messages carry the number the caller put
        // into code.
        code = readCode;
        std::string word;
        if (!(head >> word)) throw EntryUnreadable{"name", block.substr(0, block.find('{'))};
        name = word.substr(0, 199);
        const auto brace = block.find('{');
        if (brace == std::string::npos) {
            log << "FATAL: " << where.file << (where.line > 0 ? ", line " + std::to_string(where.line) : "")
                << (where.section.empty() ? "" : ", " + where.section) << " soil " << code
                << ": the block has no \"{\"" << "[end-entry]";
            throw EntryUnreadable{"{", "", false, true};
        }
        // Has to precede the erase, which removes the line ends counted here; without it every
        // later line number would be too small when the brace stands on a line of its own.
        if (where.line > 0) braceLine = where.line + newlinesIn(block, brace);
        // From here on key searches cannot hit the soil's name or other words before the brace.
        block.erase(0, brace);

        method = 0;
        horizonCount = -1;
        // First of all values: it sets horizonCount and layersPerHorizon, by which the other reads
        // spread their numbers, and gives the size for the arrays.
        layerCount = readHorizonValues(log, block, "layers", nullptr);
        allocateLayerArrays();

        readHorizonValues(log, block, "ksat", &ksat);
        readHorizonValues(log, block, "theta_sat", &theta_sat);
        readHorizonValues(log, block, "theta_res", &theta_res);
        readHorizonValues(log, block, "alpha", &alpha);
        readHorizonValues(log, block, "Par_n", &Par_n);
        readHorizonValues(log, block, "thickness", &thickness);
        checkLayers("ksat", ksat, ValueRange::above(0.0));
        checkLayers("thickness", thickness, ValueRange::atLeast(minimumLayerThickness));

        // The default is the top layer's thickness as given, before ThicknessScaling is applied.
        EvapMaxDepth = thickness[1];
        if (hasKey(block, "EvapMaxDepth")) {
            EvapMaxDepth = readScalar(log, block, "EvapMaxDepth");
            check("EvapMaxDepth", EvapMaxDepth, ValueRange::atLeast(0.0));
        }

        ThicknessScaling = 1.0;
        if (hasKey(block, "ThicknessScaling")) {
            ThicknessScaling = readScalar(log, block, "ThicknessScaling");
            check("ThicknessScaling", ThicknessScaling, ValueRange::above(0.0));
        }
        if (ThicknessScaling != 1.0)
            log << "INFO: Soil layers for soil type " << code << " will be scaled by a factor of " << ThicknessScaling
                << "[end-entry]";
        totalDepth = 0.0;
        // Element 0 is scaled along so that it stays equal to layer 1, but it is no layer and does
        // not count towards the depth. Ten layers of 0.1 with a scaling of 1.5 give a totalDepth
        // of 1.5.
        for (int l = 0; l <= layerCount; ++l) {
            thickness[static_cast<std::size_t>(l)] *= ThicknessScaling;
            if (l >= 1) totalDepth += thickness[static_cast<std::size_t>(l)];
        }
        // A scaling that drives a thickness below the thinnest layer or to infinity.
        checkLayers("thickness", thickness, ValueRange::atLeast(minimumLayerThickness));

        if (hasKey(block, "GrainSizeDist")) {
            const std::string text = valueTextOf(log, block, "GrainSizeDist");
            const std::vector<std::string> words = wordsOf(text);
            // Words beyond the last fraction are ignored. A fraction without a word keeps the
            // value the entry already holds, and that value takes part in the sum below.
            for (std::size_t f = 0; f < GrainSizeDist.size() && f < words.size(); ++f)
                if (!parseWholeDouble(words[f], GrainSizeDist[f])) throw EntryUnreadable{"GrainSizeDist", text};
            // Written as a negated comparison so that a NaN, for which every comparison is false,
            // is refused as well; the two tests below do the same.
            if (!(GrainSizeDist[0] > 0.0)) {
                log << "FATAL: Grainsize distribution: fraction of sand must be > 0 \nsoil type: " << code << "\n"
                    << block << "[end-entry]";
                throw EntryUnreadable{"GrainSizeDist", text, false, true};
            }
            double sum = 0.0;
            for (std::size_t f = 0; f < GrainSizeDist.size(); ++f) {
                if (f > 0 && !(GrainSizeDist[f] >= 0.0)) {
                    log << "FATAL: Grainsize distribution: all grain size fractions must be >= 0 (sand must be >0)"
                        << "\nsoil type: " << code << "\n" << block << "[end-entry]";
                    throw EntryUnreadable{"GrainSizeDist", text, false, true};
                }
                sum += GrainSizeDist[f];
            }
            // The tolerance admits rounded fractions: three times 0.33333 gives 0.99999 and
            // passes, three times 0.333 gives 0.999 and is refused.
            if (!(std::fabs(sum - 1.0) <= 1e-4)) {
                log << "FATAL: Grainsize distribution: sum of all fractions (sand, silt, clay, stones1..4) must be 1.0"
                    << "\n soil type: " << code << "\n" << block << "[end-entry]";
                throw EntryUnreadable{"GrainSizeDist", text, false, true};
            }
        } else {
            GrainSizeDist = {0.3333, 0.3333, 0.3334, 0.0, 0.0, 0.0, 0.0};
        }

        for (int k = 0; k <= 10; ++k) {
            // The number always has two digits, SU_PAR00 to SU_PAR10, so no key is contained in
            // another and the substring search stays unambiguous.
            const std::string key = std::string("SU_PAR") + (k < 10 ? "0" : "") + std::to_string(k);
            SU_PAR[static_cast<std::size_t>(k)] = 0.0;
            if (hasKey(block, key)) {
                SU_PAR[static_cast<std::size_t>(k)] = readScalar(log, block, key);
                check(key, SU_PAR[static_cast<std::size_t>(k)], ValueRange::finite());
            }
        }

        // firstLayer tells where the fallback starts. Par_tau needs 0 because tables are built for
        // layer 0 too; k_recession starts at 1, as only real layers use it.
        auto perHorizonOr = [&](const char* key, std::vector<double>& values, double fallback, int firstLayer) {
            if (hasKey(block, key)) {
                readHorizonValues(log, block, key, &values);
            } else {
                for (int l = firstLayer; l <= layerCount; ++l) values[static_cast<std::size_t>(l)] = fallback;
            }
        };
        // The fallback is stored without a check; only a value from the block is tested against
        // the range.
        auto scalarOr = [&](const char* key, double& value, double fallback, const ValueRange& range) {
            value = fallback;
            if (hasKey(block, key)) {
                value = readScalar(log, block, key);
                check(key, value, range);
            }
        };
        // A dry thermal value below 0 stands for "not given"; a given heat
        // capacity or density of 0 would leave a dry layer without any.
        auto checkThermal = [&](const char* key, const std::vector<double>& values, bool zeroAllowed) {
            for (int l = 1; l <= layerCount; ++l) {
                const double v = values[static_cast<std::size_t>(l)];
                check(key, v, v < 0.0 ? ValueRange::finite() : zeroAllowed ? ValueRange::atLeast(0.0)
                                                                            : ValueRange::above(0.0),
                      l);
            }
        };
        perHorizonOr("Par_tau", Par_tau, 0.5, 0);
        perHorizonOr("k_recession", k_recession, 1.0, 1);
        checkLayers("k_recession", k_recession, ValueRange::above(0.0));
        scalarOr("PMacroThresh", PMacroThresh, 1000.0, ValueRange::atLeast(0.0));
        scalarOr("MacroCapacity", MacroCapacity, 0.0, ValueRange::atLeast(0.0));
        scalarOr("CapacityRedu", CapacityRedu, 1.0, ValueRange::atLeast(0.0));
        scalarOr("MacroDepth", MacroDepth, 1.0, ValueRange::atLeast(0.0));
        perHorizonOr("DryHeatCapacity", DryHeatCapacity, -1.0, 0);
        perHorizonOr("DryDensity", DryDensity, -1.0, 0);
        perHorizonOr("DryThermalConduct", DryThermalConduct, -1.0, 0);
        checkThermal("DryHeatCapacity", DryHeatCapacity, false);
        checkThermal("DryDensity", DryDensity, false);
        checkThermal("DryThermalConduct", DryThermalConduct, true);
        if (hasKey(block, "KMinFrozenSoil")) {
            KMinFrozenSoil = readScalar(log, block, "KMinFrozenSoil");
            check("KMinFrozenSoil", KMinFrozenSoil, ValueRange::finite());
            // The logarithm exists only for values above 0, so 0 and below get a fixed substitute.
            // Without the key both fields stay as they were.
            logKMinFrozenSoil = KMinFrozenSoil > 0.0 ? std::log(KMinFrozenSoil) : -27.631;
        }
        // Converted only after the checks, so the ranges and messages work with the numbers as
        // written in the control file. The default of 1000 becomes about 2.78e-4.
        PMacroThresh /= 3600000.0;
        MacroCapacity /= 3600000.0;

        scalarOr("maxratio", maxratio, 1000.0, ValueRange::above(0.0));
        scalarOr("FCap", FCap, 25.0, ValueRange::atLeast(0.0));
        scalarOr("mSB", mSB, 35.0, ValueRange::atLeast(0.0));
        scalarOr("ksat_topmodel", ksat_topmodel, 1e-5, ValueRange::above(0.0));
        scalarOr("suction", suction, 300.0, ValueRange::atLeast(0.0));
        // Taken after both values are final; the defaults 35 and 25 give 0.1.
        mSBMinusFCap = (mSB - FCap) * 0.01;

        if (hasKey(block, "Par_m")) {
            readHorizonValues(log, block, "Par_m", &Par_m);
        } else {
            for (int l = 0; l <= layerCount; ++l) {
                const auto i = static_cast<std::size_t>(l);
                // The usual Mualem constraint m = 1 - 1/n, so an n of 2 gives 0.5. An n of 0 is
                // caught to avoid the division; its m of 0 is then refused where the physical
                // ranges apply. Layer 0 is included because its tables are built too.
                Par_m[i] = Par_n[i] == 0.0 ? 0.0 : 1.0 - 1.0 / Par_n[i];
            }
        }
        scalarOr("MaxInterflowDepth", MaxInterflowDepth, 2.0, ValueRange::atLeast(0.0));

        if (refuseDegenerateLayers) {
            // One source serves all six parameters, so every message of this check points to the
            // line of theta_sat, whichever value is refused.
            checkHydraulicParameters(log, sourceOf("theta_sat", 0), 29);
        } else {
            using Layers = std::pair<const char*, const std::vector<double>*>;
            for (const auto& [key, values] : {Layers{"theta_sat", &theta_sat}, Layers{"theta_res", &theta_res},
                                              Layers{"alpha", &alpha}, Layers{"Par_n", &Par_n},
                                              Layers{"Par_m", &Par_m}, Layers{"Par_tau", &Par_tau}})
                checkLayers(key, *values, ValueRange::finite());
        }
        buildAllHydraulicTables();

        // Saturated conductivity falls with the depth below the top of each
        // horizon, down to the layer whose midpoint lies below MaxInterflowDepth.
        double depthBelowSurface = 0.0;
        // Measured to the layer's midpoint and restarted at each horizon, unlike
        // depthBelowSurface, which runs through all horizons.
        double depthBelowHorizonTop = 0.0;
        int layer = 1;
        // The break below leaves only the inner loop; this flag ends the outer one, so that deeper
        // horizons are not reduced either.
        bool reachedLimit = false;
        for (int h = 1; h <= horizonCount && !reachedLimit; ++h) {
            for (int n = 0; n < layersPerHorizon[static_cast<std::size_t>(h)]; ++n, ++layer) {
                const auto i = static_cast<std::size_t>(layer);
                const double half = thickness[i] * 0.5;
                // From midpoint to midpoint it is half of the layer above plus half of this one.
                // Layers of 0.1 have their midpoints at 0.05, 0.15, 0.25 and so on.
                depthBelowSurface = layer == 1 ? half : depthBelowSurface + thickness[i - 1] * 0.5 + half;
                depthBelowHorizonTop = n == 0 ? half : depthBelowHorizonTop + thickness[i - 1] * 0.5 + half;
                // This layer and all below it keep the ksat they were given. With layers of 0.5
                // and a limit of 2.0, the fourth midpoint at 1.75 is still reduced and the fifth
                // at 2.25 ends the loop.
                if (depthBelowSurface > MaxInterflowDepth) {
                    reachedLimit = true;
                    break;
                }
                // For k_recession 0.5 and layers of 0.1, the first layer of a horizon keeps about
                // 0.966 of its ksat (0.5 to the power 0.05) and the second about 0.901. The
                // default of 1 changes nothing.
                ksat[i] *= std::pow(k_recession[i], depthBelowHorizonTop);
            }
        }
        // A recession that takes a conductivity to 0 or beyond the numbers.
        checkLayers("ksat", ksat, ValueRange::above(0.0));
    } catch (int) {
        // An int is already a failure code. Passing it on keeps the catch-all below from replacing
        // it and adding a second message.
        throw;
    } catch (const EntryUnreadable& e) {
        if (e.logged) {
            log << "FATAL: Soil table code " << code << ": some values could not be read\n" << block << "[end-entry]";
        } else {
            ValueSource at = where;
            // For a missing key lineOf falls back to the line of the brace, so the message still
            // leads to the block.
            at.line = lineOf(e.key);
            logUnreadable(log, at, "soil " + std::to_string(code), e);
        }
        throw 29;
    } catch (const std::bad_alloc&) {
        log << "FATAL: " << where.file << (where.section.empty() ? "" : ", " + where.section) << " soil " << code
            << ": no memory for the tables of " << layerCount << " layers" << "[end-entry]";
        throw 29;
    } catch (...) {
        // Any other exception, such as one from the standard library, also becomes a log entry and
        // the code 29.
        log << "FATAL: Soil table code " << code << ": some values could not be read\n" << block << "[end-entry]";
        throw 29;
    }
}

// ---- one-line form ---------------------------------------------------------------

void SoilTypeEntry::readOldFormat(Logger& log, const std::string& line, int variant) {
    readOldFormat(log, line, variant, ValueSource{"control file", "", "", 0});
}

// Reads one soil type from a single line whose words have a fixed order, so the sequence of the
// reading calls is the format; words after the k reduction are ignored. The line describes one
// horizon whose layers share all hydraulic parameters, while thickness and ksat are derived layer
// by layer. It fails with the int 30, where the brace form uses 29.
void SoilTypeEntry::readOldFormat(Logger& log, const std::string& line, int /*variant*/, const ValueSource& where) {
    const auto sourceOf = [&]() {
        ValueSource s = where;
        s.block = "soil " + std::to_string(code);
        return s;
    };
    const auto check = [&](const char* key, double value, const ValueRange& range) {
        requireInRange(&log, sourceOf(), key, value, range, 30);
    };
    try {
        const std::vector<std::string> words = wordsOf(line);
        // The position of the next word, shared by the reading lambdas. Moving, adding or dropping
        // one call shifts the meaning of every word after it.
        std::size_t next = 0;
        const auto word = [&](const char* key) -> const std::string& {
            if (next >= words.size()) throw EntryUnreadable{key, "", true, false};
            return words[next++];
        };
        const auto wholeNumber = [&](const char* key) {
            const std::string& w = word(key);
            long long v = 0;
            // Parsed as long long and compared before the cast, so a number beyond int is refused
            // instead of being changed by the narrowing.
            if (!parseLayerCount(w, v) || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
                throw EntryUnreadable{key, w, false, false};
            return static_cast<int>(v);
        };
        const auto number = [&](const char* key) {
            const std::string& w = word(key);
            double v = 0.0;
            if (!parseWholeDouble(w, v)) throw EntryUnreadable{key, w, false, false};
            return v;
        };
        code = wholeNumber("code");
        name = word("name");
        if (name.size() > 199) name.resize(199);
        FCap = number("FCap");
        mSB = number("mSB");
        ksat_topmodel = number("ksat_topmodel");
        suction = number("suction");
        method = wholeNumber("method");
        const double thetaSat = number("theta_sat");
        const double thetaRes = number("theta_res");
        const double a = number("alpha");
        const double n = number("Par_n");
        const int layers = wholeNumber("layers");
        double d = 0.0;
        // For the last three words, which log an entry of their own; logged is therefore set, and
        // the handler adds the line's text instead of naming the key again. The position moves on
        // only after success.
        const auto numberWithEntry = [&](double& value, const char* key, const std::string& entry) {
            if (next >= words.size() || !parseWholeDouble(words[next], value)) {
                log << entry << "[end-entry]";
                throw EntryUnreadable{key, "", false, true};
            }
            ++next;
        };
        numberWithEntry(d, "thickness", "FATAL: error reading layer thickness for soiltype " + std::to_string(code));
        numberWithEntry(maxratio, "maxratio", "FATAL: error reading maxratio for soil type " + std::to_string(code));
        numberWithEntry(kReduction, "k reduction",
                        "FATAL: error reading k reduction for soil type " + std::to_string(code));
        mSBMinusFCap = (mSB - FCap) * 0.01;
        // Tested only once all words are read, so a line that is too short is reported for its
        // missing word first.
        if (method != 1) {
            log << "FATAL: error reading soil parameters for soil type " << code
                << ": only old method 1 (van-Genuchten Parameter) is supported in Brimo newer than 6.4.\n"
                << "Use the new soil type table format instead." << "[end-entry]";
            throw EntryUnreadable{"method", "", false, true};
        }
        if (layers < 1 || layers > maximumLayerCount) {
            log << "FATAL: soil type " << code << ": the number of layers must be at least 1 (here " << layers << ")"
                << "[end-entry]";
            throw EntryUnreadable{"layers", "", false, true};
        }
        check("FCap", FCap, ValueRange::atLeast(0.0));
        check("mSB", mSB, ValueRange::atLeast(0.0));
        check("ksat_topmodel", ksat_topmodel, ValueRange::above(0.0));
        check("suction", suction, ValueRange::atLeast(0.0));
        check("maxratio", maxratio, ValueRange::above(0.0));
        check("k reduction", kReduction, ValueRange::above(0.0));
        layerCount = layers;
        horizonCount = 1;
        // Same layout as in the brace form: element 0 holds the total, element 1 the only horizon.
        layersPerHorizon = {layers, layers};
        allocateLayerArrays();
        // Includes element 0, since the tables are built for it as well.
        for (int l = 0; l <= layerCount; ++l) {
            const auto i = static_cast<std::size_t>(l);
            theta_sat[i] = thetaSat;
            theta_res[i] = thetaRes;
            alpha[i] = a;
            Par_n[i] = n;
            Par_m[i] = n == 0.0 ? 0.0 : 1.0 - 1.0 / n;
            Par_tau[i] = 0.5;
            k_recession[i] = 1.0;
            DryHeatCapacity[i] = -1.0;
            DryDensity[i] = -1.0;
            DryThermalConduct[i] = -1.0;
        }
        checkHydraulicParameters(log, sourceOf(), 30);
        buildAllHydraulicTables();

        // The negated comparison refuses a NaN too. From 0.1 on, the second layer, d - 0.05, is at
        // least as thick as the top layer of 0.05.
        if (!(d >= 0.1)) {
            log << "FATAL: \nerror soil type " << code << ":\nthickness of single layers (here " << d
                << " m)\nhas to be at minimum twice as thick as the\nthickness of the top layer (here " << 0.05
                << " m)" << "[end-entry]";
            throw EntryUnreadable{"thickness", "", false, true};
        }
        // Infinity passes the comparison above and is left to this range check.
        check("thickness", d, ValueRange::atLeast(0.1));
        thickness[0] = d;
        // The first two layers share one thickness d: with d 0.3 they are 0.05 and 0.25, and each
        // further layer is 0.3. With two or more layers the total depth is thus (layerCount - 1) *
        // d.
        thickness[1] = 0.05;
        if (layerCount >= 2) thickness[2] = d - 0.05;
        for (int l = 3; l <= layerCount; ++l) thickness[static_cast<std::size_t>(l)] = d;

        const double K = ksat_topmodel;
        const double r = kReduction;
        // The exponent 0.025 is the depth of the midpoint of the 0.05 top layer.
        ksat[1] = std::pow(r, 0.025) * K;
        if (layerCount >= 2) ksat[2] = std::pow(r, (thickness[2] - 0.05) * 0.5 + 0.05) * K;
        for (int j = 3; j <= layerCount; ++j) {
            // Layer j reaches from (j - 2) * d to (j - 1) * d because the first two together fill
            // one d; this is its midpoint, 1.5 * d for layer 3.
            const double z = (j - 1.5) * d;
            const auto i = static_cast<std::size_t>(j);
            // Below 2.0 the value of the layer above is carried down, so ksat stays level there.
            // With d 0.5, layer 5 at 1.75 is the last one reduced and layer 6 at 2.25 repeats it.
            // The brace form differs: its layers below the limit keep the ksat given.
            ksat[i] = z <= 2.0 ? std::pow(r, z) * K : ksat[i - 1];
        }
        ksat[0] = ksat[1];
        // Checked after the powers, which can take a valid ksat_topmodel to 0 or to infinity.
        for (int l = 1; l <= layerCount; ++l) check("ksat", ksat[static_cast<std::size_t>(l)], ValueRange::above(0.0));

        totalDepth = 0.0;
        for (int l = 1; l <= layerCount; ++l) totalDepth += thickness[static_cast<std::size_t>(l)];
        ThicknessScaling = 1.0;
        // The one-line form has no word for this; the value matches the depth at which the
        // recession above stops.
        MaxInterflowDepth = 2.0;
        SU_PAR.fill(0.0);
    } catch (int) {
        // Lets a failure code from the range checks through unchanged, without a second message
        // from the handlers below.
        throw;
    } catch (const EntryUnreadable& e) {
        if (e.logged)
            log << "FATAL: soil table code " << code << ": some values could not be read\n" << line << "[end-entry]";
        else
            logUnreadable(log, where, "soil " + std::to_string(code), e);
        throw 30;
    } catch (...) {
        log << "FATAL: soil table code " << code << ": some values could not be read\n" << line << "[end-entry]";
        throw 30;
    }
}

// ---- 1000-step tables and their use ------------------------------------------------

void SoilTypeEntry::tabulateRetentionCurve(int layer, double factor) noexcept {
    // Fills the 1000-step tables of one layer, using the same minimumHead and tableStepCount as
    // the lookup in computeSaturationAndCapacity. Neither may change between the two, and the
    // tables must have been sized by buildHydraulicTables, as nothing is allocated here.
    const auto l = static_cast<std::size_t>(layer);
    ::tabulateRetentionCurve(hydraulics[l], alpha[l], Par_n[l], Par_m[l], factor, minimumHead, tableStepCount);
}

// Gives saturation and capacity of each layer from its head; layer i is found at index i + offset
// in all four arrays. Heads above 0 count as saturated and heads at or below minimumHead as dry,
// both with capacity 0. In between, the head is shifted according to the relative saturation and
// the tables are interpolated. Until tabulateRetentionCurve has run for the layer, the tables hold
// only zeros.
void SoilTypeEntry::computeSaturationAndCapacity(int offset, double* saturation, double* capacity,
                                                 const double* heads, const double* thetas) const noexcept {
    // Without heads both output arrays stay as they are.
    if (heads == nullptr) return;
    const int N = tableStepCount;
    for (int i = 1; i <= layerCount; ++i) {
        const int a = i + offset;
        const auto li = static_cast<std::size_t>(i);
        if (heads[a] > 0.0) {
            saturation[a] = 1.0;
            capacity[a] = 0.0;
            continue;
        }
        if (heads[a] <= minimumHead) {
            saturation[a] = 0.0;
            capacity[a] = 0.0;
            continue;
        }
        const double s = (thetas[a] - theta_res[li]) / (theta_sat[li] - theta_res[li]);
        // The shift is 0 or more and moves the head towards 0, so a slightly negative head can
        // turn out saturated in the test below.
        const double h = heads[a] + getHeadShift(i, s);
        if (h >= 0.0) {
            saturation[a] = 1.0;
            capacity[a] = 0.0;
            continue;
        }
        // Both h and minimumHead are negative here, so p is positive. With N 1000 and minimumHead
        // -10, an h of -2.505 gives p 250.5, halfway between entries 250 and 251.
        double p = N * h / minimumHead;
        // p lies in (0, N) for every head above minimumHead; a NaN takes index 0.
        if (!(p >= 0.0)) p = 0.0;
        if (p > N) p = N;
        int j = static_cast<int>(p);
        const double q = p - j;
        // Keeps ju + 1 inside the tables, whose last index is N.
        if (j > N - 1) j = N - 1;
        const auto& t = hydraulics[li];
        const auto ju = static_cast<std::size_t>(j);
        saturation[a] = (1.0 - q) * t.saturationTable[ju] + q * t.saturationTable[ju + 1];
        capacity[a] = (1.0 - q) * t.capacityTable[ju] + q * t.capacityTable[ju + 1];
    }
}

// Adds up the heat capacity of each layer: its water, split by liquidShare into a liquid and a
// frozen part, the dry soil as density times specific heat, and the caller's addend. It uses no
// hydraulic table, only the two dry arrays of the soil type.
void SoilTypeEntry::computeLayerHeatCapacity(int offset, const double* temperatures, double* heatCapacity,
                                             const double* liquidShare, const double* addend, const double* thetas,
                                             double waterDensity, double waterHeatCapacity, double iceHeatCapacity0,
                                             double iceHeatCapacity20) const noexcept {
    for (int i = 1; i <= layerCount; ++i) {
        const int a = i + offset;
        const auto li = static_cast<std::size_t>(i);
        const double T = temperatures[a];
        // The heat capacity of ice runs linearly between its values at 0 and -20 and stays
        // constant outside. At T -5 it is 0.75 * iceHeatCapacity0 + 0.25 * iceHeatCapacity20; the
        // minus sign in the formula makes up for the negative T.
        double ice;
        if (T < -20.0)
            ice = iceHeatCapacity20;
        else if (T >= 0.0)
            ice = iceHeatCapacity0;
        else
            ice = (1.0 + T / 20.0) * iceHeatCapacity0 - (T / 20.0) * iceHeatCapacity20;
        // thetas counts liquid and frozen water together, and waterDensity applies to both parts.
        heatCapacity[a] = waterDensity * thetas[a] * ((1.0 - liquidShare[a]) * ice + liquidShare[a] * waterHeatCapacity) +
                          DryDensity[li] * DryHeatCapacity[li] + addend[a];
    }
}

// ---- the section -------------------------------------------------------------------

SoilTable readSoilTableEntries(modelobject& reader, std::istream& in, Logger& log) {
    // Reads the count, then that many entries, and returns a table in which soil type i stands at
    // index i. The form of each entry is decided by its first piece of text. The first failure
    // ends the reading with an int, so a partly read table is never returned.
    int count = 0;
    std::string rest;
    reader.readValue(in, count, "number of soil types in [soil_table]", rest);
    if (count < 0) {
        log << "FATAL: the number of soil types in [soil_table] must not be negative (here " << count << ")"
            << "[end-entry]";
        throw 29;
    }
    const std::string& file = reader.getControlFileName();
    // The line of the next entry; the count's line has been read whole.
    long line = modelobject::lineOfPosition(in) + 1;
    SoilTable table;
    // The reservation is capped, so a mistyped huge count does not claim memory before any entry
    // is read. The extra place is for element 0.
    table.reserve(static_cast<std::size_t>(std::min(count, 1000)) + 1);
    table.emplace_back();
    // Element 0 is no soil type; its code carries the number of soil types.
    table[0].code = count;
    std::string text;
    std::string piece;
    for (int i = 1; i <= count; ++i) {
        SoilTypeEntry& entry = table.emplace_back();
        // A provisional code for messages, until the reader has found the one in the text.
        entry.code = i;
        // Kept apart from line, which moves past the entry before the reader runs, while messages
        // need the line where the entry starts.
        const long entryLine = line;
        const ValueSource where{file, "[soil_table]", "", entryLine};
        bool complete = readLinePiece(in, text);
        // Any of these marks in the first piece selects the brace form; everything else is taken
        // as a one-line entry.
        if (complete && (text.find("MultipleHorizons") != std::string::npos ||
                         text.find("method") != std::string::npos || text.find('{') != std::string::npos)) {
            // The code this block gives itself, for the messages about its end.
            long long ownCode = i;
            {
                std::istringstream head(text);
                long long c = 0;
                if (head >> c) ownCode = c;
            }
            // Collects pieces until a closing brace has arrived; a block that fits on one line
            // skips the loop. Text after the brace on its last line stays with this entry.
            while (text.find('}') == std::string::npos) {
                if (!readLinePiece(in, piece)) {
                    log << "FATAL: " << file << ", line " << entryLine << ", [soil_table] soil " << ownCode
                        << ": the block has no closing \"}\" (the section ends first)" << "[end-entry]";
                    throw 29;
                }
                // A second "{" opens the next soil type: this one lacks its "}".
                if (piece.find('{') != std::string::npos && text.find('{') != std::string::npos) {
                    log << "FATAL: " << file << ", line " << entryLine << ", [soil_table] soil " << ownCode
                        << ": the block has no closing \"}\" before the next block (line "
                        << entryLine + newlinesIn(text, text.size()) << ")" << "[end-entry]";
                    throw 29;
                }
                text += piece;
            }
            // Advanced by the line ends really taken, so the next entry starts at the right number
            // however many lines the block had.
            line += newlinesIn(text, text.size());
            // true asks for the physical ranges, not only for finite numbers.
            entry.readFromBlock(log, text, true, where);
        } else if (complete) {
            line += newlinesIn(text, text.size());
            entry.readOldFormat(log, text, 2, where);
        }
        if (!complete) {
            log << "FATAL: [soil_table] ends before soil type " << i << " of " << count
                << " is complete (a soil type missing, or a block without \"}\")" << "[end-entry]";
            throw 29;
        }
        // Comparing each entry with the one before is enough to make all layer counts equal.
        if (i >= 2 && entry.layerCount != table[static_cast<std::size_t>(i) - 1].layerCount) {
            const SoilTypeEntry& previous = table[static_cast<std::size_t>(i) - 1];
            log << "FATAL: the numbers of soil layers has to be equal for all soil types\n(here: soil type "
                << entry.code << ": " << entry.layerCount << " layers, but soil type " << previous.code << ": "
                << previous.layerCount << " layers)\n\n" << "[end-entry]";
            throw 30;
        }
    }
    return table;
}

// ---- the configuration's step ------------------------------------------------------

void defaultini::readSoilTable(int /*variant*/) {
    // Must come first, since the entries are read from where it leaves the control file. The
    // member soilTable is assigned only after all entries have been read; a failure leaves the
    // former table in place.
    findSection("[soil_table]", true);
    soilTable = readSoilTableEntries(*this, controlFile, *logger);
}
