// Writing and reading the section [unsatzon_model] of the storage content file.

#include "soil/runoff/storage_content.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string_view>

#include "framework/file_errors.h"
#include "framework/modelobject.h"
#include "framework/replaced_file.h"
#include "framework/stored_text.h"
#include "framework/value_range.h"
#include "shell/log/logger.h"

namespace {

// Every piece is at most five numbers with a short comment, far below the buffer.
void append(std::string& text, const char* format, auto... values) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, values...);
    text += buffer;
}

// Each value with the digits that read back to it, followed by one blank.
void appendValues(std::string& text, std::initializer_list<double> values) {
    for (const double v : values) text += storedNumber(v) + ' ';
}

void appendValueLine(std::string& text, const std::vector<double>& values, int count, const char* comment) {
    for (int j = 1; j <= count; ++j) appendValues(text, {values[static_cast<std::size_t>(j)]});
    text += comment;
}

void appendRecord(std::string& text, const FlowTimeZone& r, const char* comment) {
    appendValues(text, {r.n, r.sx, r.zonenwert, r.rel, r.RelCellSum});
    text += comment;
}

constexpr double unreadable = std::numeric_limits<double>::quiet_NaN();

// The stored file, its section and what is read there; the line is the one of
// the word just read.
struct StoredPlace {
    const std::string& file;
    std::string block;
    ValueSource at(const StoredTextScanner& in) const { return {file, "[unsatzon_model]", block, in.wordLine()}; }
};

// The recession constants may be stored as "inf" (a constant of 0) and a
// value that was lost as "nan": unlike the one reading of a number word,
// which refuses both, such a word is read here.
bool storedInfinityOrLost(const std::string& word, double& value) {
    std::string lower = word;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const bool negative = !lower.empty() && lower[0] == '-';
    const std::string_view bare = std::string_view(lower).substr(!lower.empty() && (lower[0] == '-' || lower[0] == '+'));
    if (bare == "inf" || bare == "infinity") value = negative ? -HUGE_VAL : HUGE_VAL;
    else if (bare == "nan") value = unreadable;
    else return false;
    return true;
}

// A stored number: a word that begins as a number but is none as a whole
// ("5.0abc", "5,0", "0x5") names itself, the file and its line; it is never
// taken by its leading digits.  A word that does not begin as one (a comment
// where a value belongs, the end of the section) gives none.
std::optional<double> storedNumberWord(Logger* log, const std::string& word, const ValueSource& where,
                                       const char* key, const ValueRange& range) {
    double value = unreadable;
    if (storedInfinityOrLost(word, value)) return value;
    return numberWord(log, where, key, word, range, 71);
}

// A stored value; a word that does not begin as a number reads as no value.
double storedNumber(Logger* log, StoredTextScanner& in, const StoredPlace& place, const char* key,
                    const ValueRange& range) {
    const std::string word = in.nextWord();
    return storedNumberWord(log, word, place.at(in), key, range).value_or(unreadable);
}

void checkInt(Logger* log, StoredTextScanner& in, const StoredPlace& place, int control, const char* label) {
    const std::string word = in.nextWord();
    const std::optional<double> stored = numberWord(
        log, place.at(in), label, word,
        ValueRange::anyInt(), 71,
        WholeWord::inRow);
    if (!stored) reportStorageMismatch(log, label, control, unreadable);
    if (*stored != control) reportStorageMismatch(log, label, control, *stored);
}

void checkValue(Logger* log, StoredTextScanner& in, const StoredPlace& place, double control, const char* label) {
    const double stored = storedNumber(log, in, place, label, ValueRange::finite());
    if (std::isnan(stored) || storageValueDiffers(stored, control)) reportStorageMismatch(log, label, control, stored);
}

// One flow-time-zone record: five numbers, the cell count, the runoff sum,
// the share and the cell-weight sum amounts (finite, >= 0), the zone's
// number any finite value.
void readRecord(Logger* log, StoredTextScanner& in, FlowTimeZone& record, const char* label,
                const StoredPlace& place) {
    double* fields[5] = {&record.n, &record.sx, &record.zonenwert, &record.rel, &record.RelCellSum};
    constexpr const char* keys[5] = {"n", "sx", "zonenwert", "rel", "RelCellSum"};
    const ValueRange ranges[5] = {ValueRange::atLeast(0.0), ValueRange::atLeast(0.0), ValueRange::finite(),
                                  ValueRange::atLeast(0.0), ValueRange::atLeast(0.0)};
    // The five numbers stand on one line; the comment after them is passed over.
    const std::size_t lineEnd = in.position() + in.peekLine().size();
    int read = 0;
    for (; read < 5; ++read) {
        const std::size_t before = in.position();
        const std::string word = in.nextWord();
        if (word.empty() || in.position() > lineEnd) {
            in.setPosition(before);
            break;
        }
        const std::optional<double> value = storedNumberWord(log, word, place.at(in), keys[read], ranges[read]);
        if (!value) {
            // A comment where a number belongs: the record is short.
            in.setPosition(before);
            break;
        }
        *fields[read] = *value;
    }
    if (read < 5) reportStorageMismatch(log, label, 5, read);
    const ValueSource where = place.at(in);
    in.skipLine();
    for (int f = 0; f < 5; ++f) requireInRange(log, where, keys[f], *fields[f], ranges[f], 71);
}

}  // namespace

bool storageValueDiffers(double stored, double control) {
    if (std::isinf(stored) || std::isinf(control)) return stored != control;
    if (stored == 0.0) return control != 0.0;
    return std::fabs((stored - control) / stored) > 1e-5;
}

void reportStorageMismatch(Logger* log, const std::string& label, double control, double stored) {
    if (log)
        *log << "FATAL: error in storage file content reading " << label
             << ":\nvalue in actual control is:   " << control << "\nbut value in storage file is: " << stored
             << "\nBrimo throws..."
             << "[end-entry]";
    throw 71;
}

std::string formatStorageSection(const SubbasinParameters& p, int count, int tracerCount,
                                 const RunoffConcentrationState& state) {
    std::string text = "[unsatzon_model]\n";
    append(text, "%d (number of subasins)\n", count);
    for (int j = 1; j <= count; ++j) append(text, "%.0f\t", p.code[static_cast<std::size_t>(j)]);
    text += "(code)\n";
    appendValueLine(text, p.kelsqd, count, "(kelsqd in min)\n");
    appendValueLine(text, p.kelsqi, count, "(kelsqi in min)\n");
    appendValueLine(text, p.drainageDensity, count, "(drainage density)\n");
    appendValueLine(text, p.kelsqlatInverse, count,
                    "(inverse recession constant for baseflow [needed when using no groundwater model])\n");
    appendValueLine(text, p.Q0, count, "(max. baseflow [needed when using no groundwater model])\n");
    appendValueLine(text, p.snowRunoffFraction, count, "(surface runoff fraction of snowmelt)\n");
    append(text, "%d (number of tracers)\n", tracerCount);
    for (int t = 0; t <= tracerCount; ++t) {
        const auto u = static_cast<std::size_t>(t);
        append(text, "%d (0=runoff, 1...9 = tracers)\n", t);
        for (int j = 1; j <= count; ++j) {
            const auto s = static_cast<std::size_t>(j);
            const int maxzeit = state.maxzeit[s];
            append(text, "%d %d (zone %d and maxzeit)\n", j, maxzeit, j);
            for (int m = 1; m <= maxzeit; ++m) {
                const auto z = static_cast<std::size_t>(m);
                appendRecord(text, state.QD[u][s][z], "(zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n");
                appendRecord(text, state.QI[u][s][z], "(zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n");
            }
            appendValues(text, {state.QDd[u][s]});
            append(text, "(QDd[%d][%d])\n", t, j);
            appendValues(text, {state.QIi[u][s]});
            append(text, "(QIi[%d][%d])\n", t, j);
        }
    }
    text += "\n";
    return text;
}

void writeStorageSection(const modelobject& owner, const std::string& fileName, bool append,
                         const SubbasinParameters& parameters, int subbasinCount, int tracerCount,
                         const RunoffConcentrationState& state) {
    const std::string text = formatStorageSection(parameters, subbasinCount, tracerCount, state);
    // Appended to the file the run started, or starting it; it takes its
    // name whole at the end of the run.
    if (const SectionWriteFailure failed = writeFileSection(fileName, text, !append); failed.error != 0)
        owner.writeError(fileName, failed.error);
}

void readStorageSection(Logger* log, const std::string& fileName, const SubbasinParameters& p, int count,
                        int tracerCount, RunoffConcentrationState& state) {
    StoredTextScanner in{readStorageContentFile(log, fileName)};
    if (!in.skipPastLineWith("unsatzon_model")) {
        if (log) *log << "FATAL: error locking for the section [unsatzon_model] in " << fileName << "[end-entry]";
        throw 71;
    }
    const StoredPlace section{fileName, ""};
    checkInt(log, in, section, count, "number of subbasins");
    in.skipLine();
    for (int j = 1; j <= count; ++j)
        checkInt(log, in, section, static_cast<int>(p.code[static_cast<std::size_t>(j)]), "subbasin code");
    in.skipLine();
    const std::pair<const std::vector<double>*, const char*> lines[] = {{&p.kelsqd, "m"},
                                                                        {&p.kelsqi, "kelsqi"},
                                                                        {&p.drainageDensity, "flussdichte"},
                                                                        {&p.kelsqlatInverse, "kelsqlat"},
                                                                        {&p.Q0, "Q0"},
                                                                        {&p.snowRunoffFraction, "SR_Anteil"}};
    for (const auto& [values, label] : lines) {
        for (int j = 1; j <= count; ++j)
            checkValue(log, in, {fileName, "subbasin " + std::to_string(j)}, (*values)[static_cast<std::size_t>(j)],
                       label);
        in.skipLine();
    }
    checkInt(log, in, section, tracerCount, "number of tracers");
    in.skipLine();
    for (int t = 0; t <= tracerCount; ++t) {
        const auto u = static_cast<std::size_t>(t);
        checkInt(log, in, section, t, "actual tracers(0=runoff)");
        in.skipLine();
        for (int j = 1; j <= count; ++j) {
            const auto s = static_cast<std::size_t>(j);
            const std::string block = "tracer " + std::to_string(t) + ", subbasin " + std::to_string(j);
            checkInt(log, in, {fileName, block}, j, "actual zone");
            checkInt(log, in, {fileName, block}, state.maxzeit[s], "maxzeit of actual subbasin");
            in.skipLine();
            for (int m = 1; m <= state.maxzeit[s]; ++m) {
                const StoredPlace zone{fileName, block + ", zone " + std::to_string(m)};
                readRecord(log, in, state.QD[u][s][static_cast<std::size_t>(m)],
                           "number of fields for zonal statistics QD", zone);
                readRecord(log, in, state.QI[u][s][static_cast<std::size_t>(m)],
                           "number of fields for zonal statistics QI", zone);
            }
            // The contents of the two linear storages: amounts, so finite and
            // >= 0; a line that holds no number is refused as well.
            for (const auto& [storage, key] : {std::pair<RunoffArray*, const char*>{&state.QDd, "QDd"},
                                               {&state.QIi, "QIi"}}) {
                const StoredPlace place{fileName, block};
                const double value = storedNumber(log, in, place, key, ValueRange::atLeast(0.0));
                requireInRange(log, place.at(in), key, value, ValueRange::atLeast(0.0), 71);
                (*storage)[u][s] = value;
                in.skipLine();
            }
        }
    }
}
