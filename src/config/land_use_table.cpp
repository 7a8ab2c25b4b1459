// Reading of the land-use table "[landuse_table]": block and one-line forms.

#include "config/land_use_table.h"

#include <charconv>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "framework/keyed_values.h"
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

// One number by stream extraction; false when the text does not begin with one.
template <typename T>
bool streamNumber(const std::string& text, T& value) {
    std::istringstream in(text);
    T number{};
    if (!(in >> number)) return false;
    value = number;
    return true;
}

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
    // A number converted from the whole value text (0 when it holds none).
    auto number = [&](const char* key, double& field, std::optional<double> defaultValue) {
        if (!valueOf(text, key, log)) {
            if (!defaultValue) failEntry(log, text);
            field = *defaultValue;
            return;
        }
        field = 0.0;
        readKeyDouble(text, key, field, &log);
    };
    auto integer = [&](const char* key, int& field, int defaultValue) {
        if (!valueOf(text, key, log)) {
            field = defaultValue;
            return;
        }
        field = 0;
        readKeyInt(text, key, field, &log);
    };

    number("RootDist", RootDist, std::nullopt);
    number("TReduWet", TReduWet, std::nullopt);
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
    number("LimitReduWet", LimitReduWet, 0.0);
    number("ETPHamonFactor", ETPHamonFactor, 1.0);
    number("HReduDry", HReduDry, std::nullopt);
    integer("StartVegetationPeriodForBalance", StartVegetationPeriodForBalance, 0);
    integer("StopVegetationPeriodForBalance", StopVegetationPeriodForBalance, 0);
    integer("JDVegetationResetForBalance", JDVegetationResetForBalance, -1);
    integer("JDVegetationWriteForBalance", JDVegetationWriteForBalance, -1);
    number("IntercepCap", IntercepCap, -1.0);
    number("StressFactorDynPhen", StressFactorDynPhen, 0.0);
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
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (!streamNumber(pieces[i], JulDays[i + 1])) {
            log << "FATAL: landuse table code " << code << ": value " << pieces[i] << " of key \"JulDays\" is no number"
                << "[end-entry]";
            failEntry(log, text);
        }
    }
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
    // A required key read by stream extraction; a value that is no number
    // keeps the field's value with a WARNING.
    auto required = [&](const char* key, auto& field) {
        const auto value = valueOf(text, key, log);
        if (!value) {
            log << "FATAL: parameter \"" << key << "\" not found for land use " << code << "[end-entry]";
            failEntry(log, text);
        }
        if (!streamNumber(*value, field))
            log << "WARNING: landuse table code " << code << ": the value of \"" << key << "\" is no number; using "
                << field << "[end-entry]";
    };
    auto optional = [&](const char* key, double& field, double defaultValue) {
        field = defaultValue;
        const auto value = valueOf(text, key, log);
        if (!value) {
            log << "INFO: parameter \"" << key << "\" not found for land use " << code << "; Using default of "
                << defaultValue << "[end-entry]";
            return;
        }
        if (!streamNumber(*value, field))
            log << "WARNING: landuse table code " << code << ": the value of \"" << key << "\" is no number; using "
                << defaultValue << "[end-entry]";
    };

    if (method == methodDynamicPhenology1 || method == methodDynamicPhenology2 || method == methodDynamicPhenology4) {
        TStart = -1;
        DynamicFixPoint = -1;
        required("F*", FStar);
        required("DP1_t1_dorm", DP1_t1_dorm);
        required("DP1_T_Bf", DP1_T_Bf);
        required("JDReset_TStart", JDReset_TStart);
        required("maxStartJDforDP1", maxStartJDforDP1);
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
        required("JDReset_TStart", JDReset_TStart);
        required("maxStartJDforDP1", maxStartJDforDP1);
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
                             int n, std::span<const double> defaults) {
    const auto value = valueOf(block, key, log);
    if (!value) return false;
    const std::vector<std::string> pieces = listPieces(*value);
    if (static_cast<int>(pieces.size()) < n) {
        log << "FATAL: landuse table code " << code << ": key \"" << key << "\" gives " << static_cast<int>(pieces.size())
            << " values for " << n << " fix points" << "[end-entry]";
        failEntry(log, block);
    }
    values.assign(static_cast<std::size_t>(n) + 1, 0.0);
    for (std::size_t i = 1; i <= static_cast<std::size_t>(n); ++i) {
        if (streamNumber(pieces[i - 1], values[i])) continue;
        if (defaults.size() <= i) {
            log << "FATAL: landuse table code " << code << ": value " << pieces[i - 1] << " of key \"" << key
                << "\" is no number" << "[end-entry]";
            failEntry(log, block);
        }
        values[i] = defaults[i];
        log << "WARNING: landuse table code " << code << ": value " << pieces[i - 1] << " of key \"" << key
            << "\" is no number; using " << values[i] << "[end-entry]";
    }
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
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (!streamNumber(pieces[i], days[i + 1])) {
            log << "WARNING: landuse table code " << code << ": value " << pieces[i]
                << " of key \"SoilTillage\" is no number; no soil tillage is used" << "[end-entry]";
            return;
        }
    }
    days[0] = daycurve::clampDay(static_cast<double>(days.back()) - 366.0);
    SoilTillage = std::move(days);
    SoilTillageCount = static_cast<int>(pieces.size());
}

void LandUseEntry::readCurvesAndRemainingKeys(Logger& log, const std::string& text) {
    const std::size_t size = static_cast<std::size_t>(count) + 1;
    auto requiredCurve = [&](const char* key, std::vector<double>& curve) {
        if (!readCurve(log, text, key, curve, count)) failEntry(log, text);
    };
    auto optionalCurve = [&](const char* key, std::vector<double>& curve, double defaultValue) {
        const std::vector<double> defaults(size, defaultValue);
        if (!readCurve(log, text, key, curve, count, defaults)) curve = defaults;
    };
    auto streamKey = [&](const char* key, double& field, double defaultValue) {
        field = defaultValue;
        const auto value = valueOf(text, key, log);
        if (value && !streamNumber(*value, field))
            log << "WARNING: landuse table code " << code << ": the value of \"" << key << "\" is no number; using "
                << defaultValue << "[end-entry]";
    };
    auto roughness = [&](const char* key, std::vector<double>& coefficients) {
        const std::vector<double> defaults{0.0, 0.0198, 0.712, 0.142};
        if (!readCurve(log, text, key, coefficients, 3, defaults)) coefficients = defaults;
    };

    if (method == methodDynamicPhenology3) requiredCurve("ForcingThreshold", ForcingThreshold);
    requiredCurve("Albedo", Albedo);
    requiredCurve("rsc", rsc);
    requiredCurve("LAI", LAI);
    requiredCurve("Z0", Z0);
    requiredCurve("VCF", VCF);
    requiredCurve("RootDepth", RootDepth);
    requiredCurve("AltDep", AltDep);
    optionalCurve("rs_interception", rs_interception, 20.0);
    optionalCurve("rs_evaporation", rs_evaporation, 200.0);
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
    streamKey("SR_CropDistX", SR_CropDistX, 0.3);
    streamKey("SR_CropDistY", SR_CropDistY, 0.3);
    streamKey("SR_K_ST", SR_K_ST, 10.0);
    streamKey("SR_C_WR", SR_C_WR, 1.5);
    roughness("SR_rough_coeff1", SR_rough_coeff1);
    roughness("SR_rough_coeff2", SR_rough_coeff2);
    optionalCurve("SR_StemDiameter", SR_StemDiameter, 0.01);
    optionalCurve("SR_ResidCovrg", SR_ResidCovrg, 0.01);
    optionalCurve("n-factor", n_factor, -9999.9);
    streamKey("nf_freezing", nf_freezing, -9999.9);
    streamKey("nf_thawing", nf_thawing, -9999.9);
}

// ---- ranges ---------------------------------------------------------------------------

void LandUseEntry::checkRanges(Logger& log, const std::string& fileName) const {
    const ValueSource where{fileName, "[landuse_table]", "land use " + std::to_string(code), 0};
    const auto curve = [&](const char* key, const std::vector<double>& values, const ValueRange& range) {
        for (std::size_t i = 1; i < values.size(); ++i) {
            ValueSource point = where;
            point.block += ", fix point " + std::to_string(i);
            requireInRange(&log, point, key, values[i], range, tableError);
        }
    };
    const ValueRange share = ValueRange::between(0.0, 1.0);
    const ValueRange finite = ValueRange::finite();
    curve("Albedo", Albedo, share);
    // Resistances, leaf area, roughness, cover and root depth are held in
    // their ranges where the parameter grids are made from them: here they
    // need only be numbers.
    curve("rsc", rsc, finite);
    curve("rs_interception", rs_interception, finite);
    curve("rs_evaporation", rs_evaporation, finite);
    // A leaf area is no less than none.
    curve("LAI", LAI, ValueRange::atLeast(0.0));
    curve("Z0", Z0, finite);
    curve("VCF", VCF, finite);
    curve("RootDepth", RootDepth, finite);
    curve("AltDep", AltDep, finite);
    curve("ForcingThreshold", ForcingThreshold, finite);
    curve("SR_StemDiameter", SR_StemDiameter, finite);
    curve("SR_ResidCovrg", SR_ResidCovrg, finite);
    curve("n-factor", n_factor, finite);
    for (const auto& [key, value] : {std::pair<const char*, double>{"RootDist", RootDist},
                                     {"TReduWet", TReduWet},
                                     {"LimitReduWet", LimitReduWet},
                                     {"HReduDry", HReduDry},
                                     {"StressFactorDynPhen", StressFactorDynPhen},
                                     {"SR_CropDistX", SR_CropDistX},
                                     {"SR_CropDistY", SR_CropDistY},
                                     {"SR_K_ST", SR_K_ST},
                                     {"SR_C_WR", SR_C_WR},
                                     {"nf_freezing", nf_freezing},
                                     {"nf_thawing", nf_thawing}})
        requireInRange(&log, where, key, value, finite, tableError);
    requireInRange(&log, where, "ETPHamonFactor", ETPHamonFactor, ValueRange::atLeast(0.0), tableError);
    // The interception capacity per unit of leaf area: -1 (the default) says
    // the land use gives none, any other value is a capacity >= 0.
    if (IntercepCap != -1.0) requireInRange(&log, where, "IntercepCap", IntercepCap, ValueRange::atLeast(0.0), tableError);
    checkFixPointsAscend(log, where);
}

void LandUseEntry::checkFixPointsAscend(Logger& log, const ValueSource& where) const {
    // The days of the fix points strictly ascend; a dynamic fix point (a
    // negative day) and the entry after it (days after the cell's start of
    // the season) are no days of the year and are not compared.
    const auto dynamic = [&](std::size_t i) {
        return JulDays[i] < 0 || (i > 1 && JulDays[i - 1] < 0);
    };
    for (std::size_t i = 2; i < JulDays.size(); ++i) {
        if (dynamic(i) || dynamic(i - 1)) continue;
        if (JulDays[i] > JulDays[i - 1]) continue;
        log << "FATAL: " << where.file << ", " << where.section << " " << where.block << ": JulDays " << JulDays[i]
            << " (fix point " << i << ") follows " << JulDays[i - 1] << " (fix point " << i - 1
            << "); the days of the fix points must strictly ascend" << "[end-entry]";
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

    std::istringstream in(line);
    int newCode = 0;
    std::string newName;
    double albedo = 0.0;
    if (!(in >> newCode)) failEntry(log, line);
    code = newCode;
    if (!(in >> newName >> albedo)) failEntry(log, line);
    if (newName.size() > maximumNameLength) {
        log << "FATAL: landuse table code " << code << ": the name is longer than " << static_cast<int>(maximumNameLength)
            << " characters" << "[end-entry]";
        failEntry(log, line);
    }
    name = newName;
    Albedo.assign(5, albedo);

    // Every further value must be there: a missing one would leave a fix point
    // or a month without a value.
    auto values = [&](const char* what, auto* first, int n) {
        for (int i = 0; i < n; ++i) {
            if (in >> first[i]) continue;
            log << "FATAL: landuse table code " << code << ": " << what << " missing or not a number in the one-line entry"
                << "[end-entry]";
            failEntry(log, line);
        }
    };
    values("monthly surface resistance", rsc.data() + 1, 12);
    rsc[0] = rsc[12];
    rsc[13] = rsc[1];
    values("Julian day", JulDays.data() + 1, 4);
    JulDays[0] = daycurve::clampDay(static_cast<double>(JulDays[4]) - 366.0);
    JulDaysCorrected = JulDays;
    values("leaf area index", LAI.data() + 1, 4);
    values("roughness length", Z0.data() + 1, 4);
    values("vegetation cover fraction", VCF.data() + 1, 4);
    values("root depth", RootDepth.data() + 1, 4);
    for (std::vector<double>* curve : {&LAI, &Z0, &VCF, &RootDepth}) (*curve)[0] = (*curve)[4];
    values("RootDist", &RootDist, 1);
    values("HReduDry", &HReduDry, 1);
    setOneLineDefaults();
}

// ---- the section ----------------------------------------------------------------------

std::vector<LandUseEntry> readLandUseTable(std::istream& in, Logger& log, int variant, const std::string& fileName) {
    std::string line;
    int count = 0;
    if (!std::getline(in, line) || !streamNumber(line, count)) {
        log << "FATAL: landuse table: no number of land uses after [landuse_table]" << "[end-entry]";
        throw tableError;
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
