// Reading of the land-use table "[landuse_table]": block and one-line forms.

#include "config/land_use_table.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <type_traits>

#include "framework/keyed_values.h"
#include "framework/modelobject.h"
#include "framework/value_range.h"
#include "shell/log/logger.h"

namespace {

constexpr int tableError = 29;
constexpr const char* listDelimiters = "\t ;,";

const char* const methodKeywords[] = {"VariableDayCount", "DynamicPhenology_1", "DynamicPhenology_2",
                                      "DynamicPhenology_3", "DynamicPhenology_4"};

// The value text of key, or nothing when the key does not occur.
std::optional<std::string> valueOf(const std::string& text, const std::string& key, Logger& log) {
    try {
        return keyedValueText(text, key, &log);
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
}

// Days of the year of a fix point or a tillage: a negative day marks a
// dynamic fix point, the day after one counts the days from the season's start.
const ValueRange dayOfFixPoint = ValueRange::between(-366.0, 366.0).wholeNumbers();
const ValueRange dayOfYear = ValueRange::between(1.0, 366.0).wholeNumbers();
const ValueRange anyWholeNumber = ValueRange::finite().wholeNumbers();
const ValueRange share = ValueRange::between(0.0, 1.0);
const ValueRange noneOrMore = ValueRange::atLeast(0.0);

// The non-empty pieces of a list value.
std::vector<std::string> listPieces(const std::string& value) {
    std::vector<std::string> pieces;
    splitQuoted(value, listDelimiters, pieces);
    std::erase_if(pieces, [](const std::string& piece) { return piece.empty(); });
    return pieces;
}

// A whole word that is an integer, e.g. the code at the start of a block.
bool wholeInteger(const std::string& word, int& value) {
    const char* first = word.data();
    const char* last = word.data() + word.size();
    if (first != last && *first == '+') ++first;
    int number = 0;
    const auto result = std::from_chars(first, last, number);
    if (result.ec != std::errc() || result.ptr != last) return false;
    value = number;
    return true;
}

bool containsText(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

// The method keyword of a block's first line, or nullptr for the one-line form.
const char* blockKeyword(const std::string& line) {
    if (!containsText(line, "method") || !containsText(line, "{")) return nullptr;
    for (const char* keyword : methodKeywords)
        if (containsText(line, keyword)) return keyword;
    return nullptr;
}

bool blankLine(const std::string& line) { return line.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

void LandUseEntry::failEntry(Logger& log, const std::string& text) const {
    log << "FATAL: landuse table code " << code << ": some values could not be read\n" << text << "[end-entry]";
    throw tableError;
}

double LandUseEntry::valueInRange(Logger& log, const std::string& text, const std::string& key, std::string_view value,
                                  const ValueRange& range, std::size_t fixPoint) const {
    ValueSource where{sourceFile, "[landuse_table]", "land use " + std::to_string(code), 0};
    if (fixPoint > 0) where.block += ", fix point " + std::to_string(fixPoint);
    if (sourceLine > 0) {
        // The key's line: the entry's first line and the line ends before the key.
        const std::size_t at = std::min(text.find(key), text.size());
        where.line = sourceLine + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n');
    }
    try {
        return numberInRange(&log, where, key, value, range, tableError);
    } catch (int) {
        failEntry(log, text);
    }
}

// ---- block form -------------------------------------------------------------------

void LandUseEntry::readFromBlock(Logger& log, const std::string& block, const std::string& methodKeyword) {
    int newMethod = 0;
    for (int k = 0; k < 5; ++k)
        if (methodKeyword == methodKeywords[k]) newMethod = methodVariableDayCount + k;
    if (newMethod == 0) {
        log << "FATAL: landuse table method unknown " << block << "[end-entry]";
        throw tableError;
    }
    method = newMethod;
    UseDP1Start = 0;
    TStart = -1;

    std::istringstream head(block);
    std::string codeWord;
    std::string nameWord;
    int newCode = 0;
    if (!(head >> codeWord >> nameWord) || !wholeInteger(codeWord, newCode)) failEntry(log, block);
    code = newCode;
    if (nameWord.size() > maximumNameLength) {
        log << "FATAL: landuse table code " << code << ": the name is longer than " << static_cast<int>(maximumNameLength)
            << " characters" << "[end-entry]";
        failEntry(log, block);
    }
    name = nameWord;
    const std::size_t brace = block.find('{');
    if (brace == std::string::npos) failEntry(log, block);
    const std::string text = block.substr(brace);

    readGeneralKeys(log, text);
    readJulDays(log, text);
    readPhenologyKeys(log, text);
    readCurvesAndRemainingKeys(log, text);
}

void LandUseEntry::readGeneralKeys(Logger& log, const std::string& text) {
    // A number of its range, written whole.
    auto number = [&](const char* key, double& field, std::optional<double> defaultValue, const ValueRange& range) {
        const auto value = valueOf(text, key, log);
        if (!value) {
            if (!defaultValue) failEntry(log, text);
            field = *defaultValue;
            return;
        }
        field = valueInRange(log, text, key, *value, range);
    };
    auto integer = [&](const char* key, int& field, int defaultValue, const ValueRange& range) {
        const auto value = valueOf(text, key, log);
        field = value ? static_cast<int>(valueInRange(log, text, key, *value, range.wholeNumbers())) : defaultValue;
    };

    // The root distribution and the reduction under dry conditions (a
    // suction head) are no less than none; the wet reduction's threshold
    // and limit are shares of the saturation.
    number("RootDist", RootDist, std::nullopt, noneOrMore);
    number("TReduWet", TReduWet, std::nullopt, share);
    if (const auto mask = valueOf(text, "useInternalParameters", log)) {
        const std::size_t first = mask->find_first_of("01");
        if (first == std::string::npos) failEntry(log, text);
        useInternalParametersText = mask->substr(first);
        const std::size_t end = useInternalParametersText.find_last_not_of(" \t\r\n");
        useInternalParametersText.resize(end + 1);
        useInternalParameters = 0;
        for (std::size_t i = 0; i < 8 && i < useInternalParametersText.size(); ++i)
            if (useInternalParametersText[i] == '1') useInternalParameters += 128 >> i;
    } else {
        useInternalParametersText = "11111111";
        useInternalParameters = 255;
    }
    number("LimitReduWet", LimitReduWet, 0.0, share);
    number("ETPHamonFactor", ETPHamonFactor, 1.0, noneOrMore);
    number("HReduDry", HReduDry, std::nullopt, noneOrMore);
    // Fix points opening and closing the vegetation period (0: none), and
    // the days of the year its balance is reset and written (-1: not given).
    const ValueRange fixPointOrNone = ValueRange::between(0.0, std::numeric_limits<int>::max());
    const ValueRange dayOrNone = ValueRange::between(-1.0, 366.0);
    integer("StartVegetationPeriodForBalance", StartVegetationPeriodForBalance, 0, fixPointOrNone);
    integer("StopVegetationPeriodForBalance", StopVegetationPeriodForBalance, 0, fixPointOrNone);
    integer("JDVegetationResetForBalance", JDVegetationResetForBalance, -1, dayOrNone);
    integer("JDVegetationWriteForBalance", JDVegetationWriteForBalance, -1, dayOrNone);
    // The interception capacity per unit of leaf area: a negative value (the
    // default -1) says the land use gives none.
    number("IntercepCap", IntercepCap, -1.0, ValueRange::finite());
    number("StressFactorDynPhen", StressFactorDynPhen, 0.0, ValueRange::finite());
}

void LandUseEntry::readJulDays(Logger& log, const std::string& text) {
    const auto value = valueOf(text, "JulDays", log);
    if (!value) failEntry(log, text);
    const std::vector<std::string> pieces = listPieces(*value);
    if (pieces.empty()) {
        log << "FATAL: landuse table code " << code << ": key \"JulDays\" holds no fix point" << "[end-entry]";
        failEntry(log, text);
    }
    count = static_cast<int>(pieces.size());
    JulDays.assign(pieces.size() + 1, 0);
    for (std::size_t i = 0; i < pieces.size(); ++i)
        JulDays[i + 1] = static_cast<int>(valueInRange(log, text, "JulDays", pieces[i], dayOfFixPoint, i + 1));
    JulDays[0] = daycurve::clampDay(static_cast<double>(JulDays[static_cast<std::size_t>(count)]) - 366.0);
    JulDaysCorrected = JulDays;
    if (method == methodDynamicPhenology3) {
        if (JulDays[1] != 1) {
            log << "FATAL: Error in Landuse Table (Code: " << code
                << "): for Method DynamicPhenology_3 the first sample day (JulDay) must be 1 and not " << JulDays[1]
                << "[end-entry]";
            failEntry(log, text);
        }
        if (JulDays[static_cast<std::size_t>(count)] != 366) {
            log << "FATAL: Error in Landuse Table (Code: " << code
                << "): for Method DynamicPhenology_3 the last sample day (JulDay) must be 366 and not "
                << JulDays[static_cast<std::size_t>(count)] << "[end-entry]";
            failEntry(log, text);
        }
    }
}

void LandUseEntry::readPhenologyKeys(Logger& log, const std::string& text) {
    // A required key written whole: a day of the year, a whole number of
    // days or steps, or a real (temperatures, forcing sums, parameters).
    auto required = [&]<typename T>(const char* key, T& field, const ValueRange& range = ValueRange::finite()) {
        const auto value = valueOf(text, key, log);
        if (!value) {
            log << "FATAL: parameter \"" << key << "\" not found for land use " << code << "[end-entry]";
            failEntry(log, text);
        }
        if constexpr (std::is_same_v<T, int>)
            field = static_cast<int>(valueInRange(log, text, key, *value, range.wholeNumbers()));
        else
            field = valueInRange(log, text, key, *value, range);
    };
    auto optional = [&](const char* key, double& field, double defaultValue) {
        field = defaultValue;
        const auto value = valueOf(text, key, log);
        if (!value) {
            log << "INFO: parameter \"" << key << "\" not found for land use " << code << "; Using default of "
                << defaultValue << "[end-entry]";
            return;
        }
        field = valueInRange(log, text, key, *value, ValueRange::finite());
    };

    if (method == methodDynamicPhenology1 || method == methodDynamicPhenology2 || method == methodDynamicPhenology4) {
        TStart = -1;
        DynamicFixPoint = -1;
        required("F*", FStar);
        required("DP1_t1_dorm", DP1_t1_dorm);
        required("DP1_T_Bf", DP1_T_Bf);
        required("JDReset_TStart", JDReset_TStart, dayOfYear);
        required("maxStartJDforDP1", maxStartJDforDP1, dayOfYear);
        for (int i = 1; i < count; ++i) {
            if (JulDays[static_cast<std::size_t>(i)] < 0) {
                DynamicFixPoint = i;
                break;
            }
        }
    }
    if (method == methodDynamicPhenology2) {
        required("DP2_t0_dorm", DP2_t0_dorm);
        required("DP2_t1_dorm", DP2_t1_dorm);
        required("DP2_T_Bf", DP2_T_Bf);
        required("DP2_T_Bc", DP2_T_Bc);
        required("DP2_Par_a", DP2_Par_a);
        required("DP2_Par_b", DP2_Par_b);
        optional("DP2_Offset_1", DP2_Offset_1, -3.4);
        optional("DP2_Offset_2", DP2_Offset_2, 12.0);
    }
    if (method == methodDynamicPhenology3) {
        required("DP1_t1_dorm", DP1_t1_dorm);
        required("DP1_T_Bf", DP1_T_Bf);
        required("JDReset_TStart", JDReset_TStart, dayOfYear);
        required("maxStartJDforDP1", maxStartJDforDP1, dayOfYear);
    }
    if (method == methodDynamicPhenology4) {
        required("DP4_t0_dorm", DP4_t0_dorm);
        required("DP4_t1_dorm", DP4_t1_dorm);
        required("DP4_T0", DP4_T0);
        required("DP4_T1", DP4_T1);
        required("DP4_Par_a", DP4_Par_a);
        required("DP4_Par_b", DP4_Par_b);
        required("DP4_T_xylstop", DP4_T_xylstop);
        required("DP4_t_xs1", DP4_t_xs1);
        required("DP4_SPSLF", DP4_SPSLF);
    }
}

bool LandUseEntry::readCurve(Logger& log, const std::string& block, const std::string& key, std::vector<double>& values,
                             int n, const ValueRange& range) {
    const auto value = valueOf(block, key, log);
    if (!value) return false;
    const std::vector<std::string> pieces = listPieces(*value);
    // One value per fix point: a value beyond them is refused too, as a
    // decimal comma splits one value into two.
    if (static_cast<int>(pieces.size()) != n) {
        log << "FATAL: landuse table code " << code << ": key \"" << key << "\" gives " << static_cast<int>(pieces.size())
            << " values for " << n << " fix points" << "[end-entry]";
        failEntry(log, block);
    }
    values.assign(static_cast<std::size_t>(n) + 1, 0.0);
    for (std::size_t i = 1; i <= static_cast<std::size_t>(n); ++i)
        values[i] = valueInRange(log, block, key, pieces[i - 1], range, i);
    values[0] = values[static_cast<std::size_t>(n)];
    return true;
}

void LandUseEntry::readSoilTillage(Logger& log, const std::string& block) {
    SoilTillageCount = 0;
    SoilTillage.assign(1, -9999);
    const auto value = valueOf(block, "SoilTillage", log);
    if (!value) return;
    const std::vector<std::string> pieces = listPieces(*value);
    if (pieces.empty()) return;
    std::vector<int> days(pieces.size() + 1, 0);
    for (std::size_t i = 0; i < pieces.size(); ++i)
        days[i + 1] = static_cast<int>(valueInRange(log, block, "SoilTillage", pieces[i], dayOfYear, i + 1));
    days[0] = daycurve::clampDay(static_cast<double>(days.back()) - 366.0);
    SoilTillage = std::move(days);
    SoilTillageCount = static_cast<int>(pieces.size());
}

void LandUseEntry::readCurvesAndRemainingKeys(Logger& log, const std::string& text) {
    const std::size_t size = static_cast<std::size_t>(count) + 1;
    auto requiredCurve = [&](const char* key, std::vector<double>& curve, const ValueRange& range) {
        if (!readCurve(log, text, key, curve, count, range)) failEntry(log, text);
    };
    auto optionalCurve = [&](const char* key, std::vector<double>& curve, double defaultValue, const ValueRange& range) {
        if (!readCurve(log, text, key, curve, count, range)) curve.assign(size, defaultValue);
    };
    auto scalar = [&](const char* key, double& field, double defaultValue, const ValueRange& range) {
        const auto value = valueOf(text, key, log);
        field = value ? valueInRange(log, text, key, *value, range) : defaultValue;
    };
    auto roughness = [&](const char* key, std::vector<double>& coefficients) {
        if (!readCurve(log, text, key, coefficients, 3, ValueRange::finite()))
            coefficients = {0.0, 0.0198, 0.712, 0.142};
    };

    // The albedo is a share, the soil-evaporation resistance no less than
    // none (the daily parameter grids do not bound it).  The canopy
    // resistance takes any value: the start grids hold it to at least 0, and
    // the surface resistance, the only place it is used, is 0 whenever the
    // canopy resistance is 0 or less, so a negative one acts as 0 on every
    // day.  The vegetation cover, leaf area, interception resistance,
    // roughness length and root depth take any value: the parameter grids
    // hold them to their bounds day by day (a cover to 0..1, a root depth to
    // at least 0.01, a roughness length of 0 or less to 0.01, the others to
    // at least 0).  The forcing sums (<= 0: no threshold) and the days per
    // metre of the altitude shift take any sign.
    const ValueRange finite = ValueRange::finite();
    if (method == methodDynamicPhenology3) requiredCurve("ForcingThreshold", ForcingThreshold, finite);
    requiredCurve("Albedo", Albedo, share);
    requiredCurve("rsc", rsc, finite);
    requiredCurve("LAI", LAI, finite);
    requiredCurve("Z0", Z0, finite);
    requiredCurve("VCF", VCF, finite);
    requiredCurve("RootDepth", RootDepth, finite);
    requiredCurve("AltDep", AltDep, finite);
    optionalCurve("rs_interception", rs_interception, 20.0, finite);
    optionalCurve("rs_evaporation", rs_evaporation, 200.0, noneOrMore);
    readSoilTillage(log, text);
    SR_cultivation = 3;
    if (const auto cultivation = valueOf(text, "SR_cultivation", log)) {
        if (containsText(*cultivation, "other"))
            SR_cultivation = 3;
        else if (containsText(*cultivation, "nonconserving"))
            SR_cultivation = 2;
        else if (containsText(*cultivation, "conserving"))
            SR_cultivation = 1;
        else {
            log << "FATAL: no valid value for parameter \"SR_cultivation\" for land use " << code << "[end-entry]";
            failEntry(log, text);
        }
    }
    // The crops' distances are lengths above none, the silting-up's
    // coefficients no less than none, stems no thinner than none and the
    // residue a share of the surface; the n-factors keep -9999.9 as "none".
    scalar("SR_CropDistX", SR_CropDistX, 0.3, ValueRange::above(0.0));
    scalar("SR_CropDistY", SR_CropDistY, 0.3, ValueRange::above(0.0));
    scalar("SR_K_ST", SR_K_ST, 10.0, noneOrMore);
    scalar("SR_C_WR", SR_C_WR, 1.5, noneOrMore);
    roughness("SR_rough_coeff1", SR_rough_coeff1);
    roughness("SR_rough_coeff2", SR_rough_coeff2);
    optionalCurve("SR_StemDiameter", SR_StemDiameter, 0.01, noneOrMore);
    optionalCurve("SR_ResidCovrg", SR_ResidCovrg, 0.01, share);
    optionalCurve("n-factor", n_factor, -9999.9, finite);
    scalar("nf_freezing", nf_freezing, -9999.9, finite);
    scalar("nf_thawing", nf_thawing, -9999.9, finite);
}

// ---- ranges ---------------------------------------------------------------------------

void LandUseEntry::checkRanges(Logger& log, const std::string& fileName) const {
    // Every value was held in its range as it was read.
    checkFixPointsAscend(log, ValueSource{fileName, "[landuse_table]", "land use " + std::to_string(code), 0});
}

void LandUseEntry::checkFixPointsAscend(Logger& log, const ValueSource& where) const {
    // The days of the fix points ascend; two on the same day give the left
    // one's value.  A dynamic fix point (a negative day) and the entry after
    // it (days after the cell's start of the season) are no days of the year
    // and are not compared.
    const auto dynamic = [&](std::size_t i) {
        return JulDays[i] < 0 || (i > 1 && JulDays[i - 1] < 0);
    };
    for (std::size_t i = 2; i < JulDays.size(); ++i) {
        if (dynamic(i) || dynamic(i - 1)) continue;
        if (JulDays[i] >= JulDays[i - 1]) continue;
        log << "FATAL: " << where.file << ", " << where.section << " " << where.block << ": JulDays " << JulDays[i]
            << " (fix point " << i << ") follows " << JulDays[i - 1] << " (fix point " << i - 1
            << "); the days of the fix points must ascend" << "[end-entry]";
        throw tableError;
    }
}

// ---- one-line form ------------------------------------------------------------------

void LandUseEntry::setOneLineDefaults() {
    TReduWet = 0.95;
    LimitReduWet = 0.0;
    AltDep = {-0.025, 0.025, 0.025, -0.025, -0.025};
    // What the sub-models read gets the block form's defaults.
    ETPHamonFactor = 1.0;
    rs_interception.assign(14, 20.0);
    rs_evaporation.assign(14, 200.0);
    SoilTillageCount = 0;
    SoilTillage.assign(1, -9999);
    SR_cultivation = 3;
    SR_CropDistX = 0.3;
    SR_CropDistY = 0.3;
    SR_K_ST = 10.0;
    SR_C_WR = 1.5;
    SR_rough_coeff1 = {0.0, 0.0198, 0.712, 0.142};
    SR_rough_coeff2 = {0.0, 0.0198, 0.712, 0.142};
    SR_StemDiameter.assign(5, 0.01);
    SR_ResidCovrg.assign(5, 0.01);
    n_factor.assign(5, -9999.9);
    nf_freezing = -9999.9;
    nf_thawing = -9999.9;
}

void LandUseEntry::readFromLine(Logger& log, const std::string& line, int /*variant*/) {
    method = methodMonthly;
    count = 4;
    JulDays.assign(5, 0);
    rsc.assign(14, 0.0);
    Albedo.assign(5, 0.0);
    LAI.assign(5, 0.0);
    Z0.assign(5, 0.0);
    VCF.assign(5, 0.0);
    RootDepth.assign(5, 0.0);

    // The line's words, each value one whole word.
    std::istringstream in(line);
    std::string word;
    int newCode = 0;
    std::string newName;
    if (!(in >> word) || !wholeInteger(word, newCode)) failEntry(log, line);
    code = newCode;
    if (!(in >> newName >> word)) failEntry(log, line);
    const double albedo = valueInRange(log, line, "Albedo", word, share);
    if (newName.size() > maximumNameLength) {
        log << "FATAL: landuse table code " << code << ": the name is longer than " << static_cast<int>(maximumNameLength)
            << " characters" << "[end-entry]";
        failEntry(log, line);
    }
    name = newName;
    Albedo.assign(5, albedo);

    // Every further value must be there: a missing one would leave a fix point
    // or a month without a value.
    // Values are named by their key in the block form.
    auto values = [&](const char* what, const char* key, auto* first, int n, const ValueRange& range) {
        for (int i = 0; i < n; ++i) {
            if (!(in >> word)) {
                log << "FATAL: landuse table code " << code << ": " << what
                    << " missing or not a number in the one-line entry" << "[end-entry]";
                failEntry(log, line);
            }
            const std::size_t point = n > 1 ? static_cast<std::size_t>(i) + 1 : 0;
            first[i] = static_cast<std::remove_reference_t<decltype(first[i])>>(
                valueInRange(log, line, key, word, range, point));
        }
    };
    values("monthly surface resistance", "rsc", rsc.data() + 1, 12, ValueRange::finite());
    rsc[0] = rsc[12];
    rsc[13] = rsc[1];
    values("Julian day", "JulDays", JulDays.data() + 1, 4, dayOfFixPoint);
    JulDays[0] = daycurve::clampDay(static_cast<double>(JulDays[4]) - 366.0);
    JulDaysCorrected = JulDays;
    values("leaf area index", "LAI", LAI.data() + 1, 4, ValueRange::finite());
    values("roughness length", "Z0", Z0.data() + 1, 4, ValueRange::finite());
    values("vegetation cover fraction", "VCF", VCF.data() + 1, 4, ValueRange::finite());
    values("root depth", "RootDepth", RootDepth.data() + 1, 4, ValueRange::finite());
    for (std::vector<double>* curve : {&LAI, &Z0, &VCF, &RootDepth}) (*curve)[0] = (*curve)[4];
    values("RootDist", "RootDist", &RootDist, 1, noneOrMore);
    values("HReduDry", "HReduDry", &HReduDry, 1, noneOrMore);
    setOneLineDefaults();
}

// ---- the section ----------------------------------------------------------------------

std::vector<LandUseEntry> readLandUseTable(std::istream& in, Logger& log, int variant, const std::string& fileName) {
    std::string line;
    int count = 0;
    {
        std::istringstream number(line);
        std::string word;
        if (std::getline(in, line)) number.str(line);
        if (!(number >> word)) {
            log << "FATAL: landuse table: no number of land uses after [landuse_table]" << "[end-entry]";
            throw tableError;
        }
        // The count is written whole; what follows it on its line is a comment.
        const ValueSource where{fileName, "[landuse_table]", "", modelobject::lineOfPosition(in)};
        count = static_cast<int>(wholeNumberInRange(&log, where, "number of land uses", word,
                                                    ValueRange::between(std::numeric_limits<int>::min(),
                                                                        std::numeric_limits<int>::max()),
                                                    tableError));
    }
    if (count < 0) {
        log << "FATAL: landuse table: the number of land uses must not be negative (" << count << ")" << "[end-entry]";
        throw tableError;
    }
    // Entries are added as they are read, so a count far beyond the section's
    // entries fails at the section's end rather than by its allocation.
    std::vector<LandUseEntry> table(1);
    table[0].setCode(count);
    for (int i = 1; i <= count; ++i) {
        LandUseEntry& entry = table.emplace_back(i);
        bool haveLine = false;
        while ((haveLine = static_cast<bool>(std::getline(in, line))) && blankLine(line)) {
        }
        if (!haveLine) {
            log << "FATAL: landuse table: the section ends after " << i - 1 << " of " << count << " land uses"
                << "[end-entry]";
            throw tableError;
        }
        entry.setSource(fileName, modelobject::lineOfPosition(in));
        const char* keyword = blockKeyword(line);
        if (!keyword) {
            entry.readFromLine(log, line, variant);
            entry.checkRanges(log, fileName);
            continue;
        }
        std::string block = line + "\n";
        while (block.find('}') == std::string::npos) {
            if (!std::getline(in, line)) {
                log << "FATAL: landuse table: the block of land use " << i << " ends without \"}\"\n" << block
                    << "[end-entry]";
                throw tableError;
            }
            block += line + "\n";
        }
        entry.readFromBlock(log, block, keyword);
        entry.checkRanges(log, fileName);
    }
    int reset = 1;
    int write = 365;
    for (int i = 1; i <= count; ++i) {
        if (table[static_cast<std::size_t>(i)].getJDVegetationResetForBalance() >= 1) {
            reset = table[static_cast<std::size_t>(i)].getJDVegetationResetForBalance();
            break;
        }
    }
    for (int i = 1; i <= count; ++i) {
        if (table[static_cast<std::size_t>(i)].getJDVegetationWriteForBalance() >= 1) {
            write = table[static_cast<std::size_t>(i)].getJDVegetationWriteForBalance();
            break;
        }
    }
    table[0].setJDVegetationResetForBalance(reset);
    table[0].setJDVegetationWriteForBalance(write);
    return table;
}
