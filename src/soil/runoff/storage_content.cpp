// Writing and reading the section [unsatzon_model] of the storage content file.

#include "soil/runoff/storage_content.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <limits>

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

void checkInt(Logger* log, StoredTextScanner& in, int control, const char* label) {
    int stored = 0;
    if (!in.scanInt(stored)) reportStorageMismatch(log, label, control, unreadable);
    if (stored != control) reportStorageMismatch(log, label, control, stored);
}

void checkValue(Logger* log, StoredTextScanner& in, double control, const char* label) {
    double stored = 0.0;
    if (!in.scanDouble(stored) || storageValueDiffers(stored, control))
        reportStorageMismatch(log, label, control, stored);
}

// One flow-time-zone record: five numbers, the cell count, the runoff sum,
// the share and the cell-weight sum amounts (finite, >= 0), the zone's
// number any finite value.  where names the file, section and record.
void readRecord(Logger* log, StoredTextScanner& in, FlowTimeZone& record, const char* label,
                const ValueSource& where) {
    double* fields[5] = {&record.n, &record.sx, &record.zonenwert, &record.rel, &record.RelCellSum};
    int read = 0;
    while (read < 5 && in.scanDouble(*fields[read])) ++read;
    if (read < 5) reportStorageMismatch(log, label, 5, read);
    in.skipLine();
    constexpr const char* keys[5] = {"n", "sx", "zonenwert", "rel", "RelCellSum"};
    for (int f = 0; f < 5; ++f)
        requireInRange(log, where, keys[f], *fields[f], f == 2 ? ValueRange::finite() : ValueRange::atLeast(0.0),
                       71);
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
    checkInt(log, in, count, "number of subbasins");
    in.skipLine();
    for (int j = 1; j <= count; ++j)
        checkInt(log, in, static_cast<int>(p.code[static_cast<std::size_t>(j)]), "subbasin code");
    in.skipLine();
    const std::pair<const std::vector<double>*, const char*> lines[] = {{&p.kelsqd, "m"},
                                                                        {&p.kelsqi, "kelsqi"},
                                                                        {&p.drainageDensity, "flussdichte"},
                                                                        {&p.kelsqlatInverse, "kelsqlat"},
                                                                        {&p.Q0, "Q0"},
                                                                        {&p.snowRunoffFraction, "SR_Anteil"}};
    for (const auto& [values, label] : lines) {
        for (int j = 1; j <= count; ++j) checkValue(log, in, (*values)[static_cast<std::size_t>(j)], label);
        in.skipLine();
    }
    checkInt(log, in, tracerCount, "number of tracers");
    in.skipLine();
    for (int t = 0; t <= tracerCount; ++t) {
        const auto u = static_cast<std::size_t>(t);
        checkInt(log, in, t, "actual tracers(0=runoff)");
        in.skipLine();
        for (int j = 1; j <= count; ++j) {
            const auto s = static_cast<std::size_t>(j);
            checkInt(log, in, j, "actual zone");
            checkInt(log, in, state.maxzeit[s], "maxzeit of actual subbasin");
            in.skipLine();
            const std::string block = "tracer " + std::to_string(t) + ", subbasin " + std::to_string(j);
            for (int m = 1; m <= state.maxzeit[s]; ++m) {
                const ValueSource zone{fileName, "[unsatzon_model]", block + ", zone " + std::to_string(m), 0};
                readRecord(log, in, state.QD[u][s][static_cast<std::size_t>(m)],
                           "number of fields for zonal statistics QD", zone);
                readRecord(log, in, state.QI[u][s][static_cast<std::size_t>(m)],
                           "number of fields for zonal statistics QI", zone);
            }
            // The contents of the two linear storages: amounts, so finite and
            // >= 0; a line that holds no number is refused as well.
            for (const auto& [storage, key] : {std::pair<RunoffArray*, const char*>{&state.QDd, "QDd"},
                                               {&state.QIi, "QIi"}}) {
                double value = unreadable;
                if (!in.scanDouble(value)) value = unreadable;
                requireInRange(log, {fileName, "[unsatzon_model]", block, 0}, key, value, ValueRange::atLeast(0.0),
                               71);
                (*storage)[u][s] = value;
                in.skipLine();
            }
        }
    }
}
