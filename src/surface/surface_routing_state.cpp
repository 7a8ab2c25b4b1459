// The section "[SurfaceRoutingModel]" of the storage content file: the
// flow-time zone records and the linear storages of every subbasin, written
// at the end of a run and read at the start of the next.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>

#include "framework/file_errors.h"
#include "framework/replaced_file.h"
#include "framework/grid_files.h"
#include "framework/stored_text.h"
#include "framework/value_range.h"
#include "shell/log/logger.h"
#include "surface/surfaceroutingclass.h"

namespace {

// Ends both warnings after which readSurfaceStorageSection returns false, so a missing file or
// section does not stop the run.
const char* const missingStateSentence =
    ". This means that the actual model run will not initialize the flow travel time zones for direct runoff and "
    "interflow, as it was before version 9.08.06.";

// Reads one value and drops the rest of its line; false when there is none.
template <typename T>
bool readLineValue(std::istream& in, T& value) {
    // A failed extraction leaves 0 in value when the text is no number, and leaves value untouched
    // when the stream has already ended. Callers preset -9999, so a mismatch message can show
    // either.
    if (!(in >> value)) return false;
    std::string rest;
    std::getline(in, rest);
    return true;
}

// Reads one number as a C scan reads it ("nan" and "inf" too, so that a
// range check names them) and drops the rest of its line; false when the
// line starts with no number.
bool readLineNumber(std::istream& in, double& value) {
    std::string line;
    // std::ws skips blank lines as well as leading blanks, so the number may stand on a later line
    // than the current one. Only the end of the file makes this fail.
    if (!std::getline(in >> std::ws, line)) return false;
    char* end = nullptr;
    // strtod stops at the first character that is not part of the number, so the label the writer
    // puts behind a value, such as "(QDd[0][1])", is ignored. If nothing was converted, end still
    // points at the start of the line.
    value = std::strtod(line.c_str(), &end);
    return end != line.c_str();
}

std::string numberText(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

}  // namespace

// Does not return, so callers may go on as if the compared values were equal. The throw of 71 does
// not depend on log: a null log just loses the message.
[[noreturn]] void reportSurfaceStorageMismatch(Logger* log, const std::string& label, double control,
                                               double stored) {
    if (log)
        *log << "FATAL: error in storage file content reading " << label << ":\nvalue in actual control is:   "
             << numberText(control) << "\nbut value in storage file is: " << numberText(stored)
             << "\nBrimo throws..." << "[end-entry]";
    throw 71;
}

// Two outcomes are kept apart: false means there is nothing to restore and the caller goes on with
// the zones it has, while a section that is present but does not fit the run throws 71. The state
// must arrive with maxzeit filled and its arrays sized for this run, because they are indexed here
// without being resized.
bool readSurfaceStorageSection(Logger* log, const std::string& path, int subbasins, int tracerCount,
                               SurfaceStoredState& state) {
    requireWholeStoredState(log, path);
    std::ifstream in(path);
    if (!in) {
        if (log) *log << "WARNING: error opening storage content file " << path << missingStateSentence << "[end-entry]";
        return false;
    }
    std::string line;
    bool found = false;
    // The first line containing the name anywhere counts as the header. The search consumes that
    // line, so the next read meets the number of subbasins.
    while (std::getline(in, line))
        if (line.find("SurfaceRoutingModel") != std::string::npos) {
            found = true;
            break;
        }
    if (!found) {
        if (log)
            *log << "WARNING: error locking for the section [" << "SurfaceRoutingModel" << "] in " << path
                 << missingStateSentence << "[end-entry]";
        return false;
    }
    // Every count and index in the file is compared with what the run expects at that place. A
    // file from a model with 12 subbasins read into one with 10 therefore stops here, before any
    // record is assigned to the wrong subbasin.
    auto readInt = [&](int expected, const char* label) {
        int stored = -9999;
        if (!readLineValue(in, stored) || stored != expected) reportSurfaceStorageMismatch(log, label, expected, stored);
        return stored;
    };
    readInt(subbasins, "number of subbasins");
    readInt(tracerCount, "number of tracers");
    // Read into a copy: a refused section leaves the state as it was.
    SurfaceStoredState read = state;
    for (int i = 0; i <= tracerCount; ++i) {
        const auto iu = static_cast<std::size_t>(i);
        readInt(i, "actual tracers(0=runoff)");
        for (int j = 1; j <= subbasins; ++j) {
            const auto ju = static_cast<std::size_t>(j);
            int zone = -9999;
            int stored = -9999;
            in >> zone >> stored;
            if (!in) reportSurfaceStorageMismatch(log, "actual zone", j, zone);
            // The two numbers were taken with >>, which leaves the rest of the line "(zone 1 and
            // maxzeit)" unread. Without dropping it, the first getline below would return that
            // remainder instead of a zone record.
            std::getline(in, line);
            if (zone != j) reportSurfaceStorageMismatch(log, "actual zone", j, zone);
            // The number of record lines that follow depends on maxzeit, and so does the size of
            // the zone vectors. Equality keeps the reading in step with the file and the index mu
            // within the vectors.
            if (stored != read.maxzeit[ju])
                reportSurfaceStorageMismatch(log, "maxzeit of actual subbasin", read.maxzeit[ju], stored);
            for (int m = 1; m <= read.maxzeit[ju]; ++m) {
                const auto mu = static_cast<std::size_t>(m);
                // QD comes before QI for each zone, the order in which writeStorageContent puts
                // them out. Both lines have the same five fields, so a swapped order would go
                // unnoticed.
                for (SurfaceFlowTimeZones* zones : {&read.QD, &read.QI}) {
                    std::getline(in, line);
                    SurfaceFlowTimeZone z;
                    const int fields =
                        std::sscanf(line.c_str(), "%lf %lf %lf %lf %lf", &z.n, &z.sx, &z.zonenwert, &z.rel,
                                    &z.RelCellSum);
                    // sscanf counts the fields it converted and gives a negative EOF for an empty
                    // line, so this one test covers short and empty lines. "12 3.5 2 0.4" yields 4
                    // and is refused.
                    if (fields < 5)
                        reportSurfaceStorageMismatch(log,
                                                     zones == &read.QD ? "number of fields for zonal statistics QD"
                                                                       : "number of fields for zonal statistics QI",
                                                     5, fields);
                    // Cell counts, runoff sums and shares are amounts; the zone's value any number.
                    const ValueSource where{path, "[SurfaceRoutingModel]",
                                            "tracer " + std::to_string(i) + ", subbasin " + std::to_string(j) +
                                                ", zone " + std::to_string(m),
                                            0};
                    const std::pair<const char*, double> fieldValues[] = {
                        {"n", z.n}, {"sx", z.sx}, {"rel", z.rel}, {"RelCellSum", z.RelCellSum}};
                    for (const auto& [key, value] : fieldValues)
                        requireInRange(log, where, key, value, ValueRange::atLeast(0.0), 71);
                    requireInRange(log, where, "zonenwert", z.zonenwert, ValueRange::finite(), 71);
                    (*zones)[iu][ju][mu] = z;
                }
            }
            const ValueSource where{path, "[SurfaceRoutingModel]",
                                    "tracer " + std::to_string(i) + ", subbasin " + std::to_string(j), 0};
            for (const auto& [storage, key] : {std::pair<double*, const char*>{&read.QDd[iu][ju], "QDd"},
                                               std::pair<double*, const char*>{&read.QIi[iu][ju], "QIi"}}) {
                double value = 0.0;
                // A line without a number is refused separately, as value would otherwise stay 0
                // and pass the range check below as a valid empty storage.
                if (!readLineNumber(in, value)) {
                    if (log)
                        *log << "FATAL: " << path << ", [SurfaceRoutingModel] " << where.block << ": the value of "
                             << key << " cannot be read" << "[end-entry]";
                    throw 71;
                }
                requireInRange(log, where, key, value, ValueRange::atLeast(0.0), 71);
                *storage = value;
            }
        }
    }
    // Reached only when every record has passed its checks, so the caller sees either the whole
    // section or none of it.
    state = std::move(read);
    return true;
}

void surfaceroutingclass::reportStorageMismatch(const std::string& label, double control, double stored) {
    reportSurfaceStorageMismatch(logger, label, control, stored);
}

// Must run after computeFlowTimeZones, which sets maxzeit and sizes the arrays checked here, and
// which would reset restored storages to zero if it came later. When the section is not found, the
// zones and storages keep the values built there.
void surfaceroutingclass::readStorageContent(const std::string& fileName, int readCode) {
    if (active == 0 || fileName.empty()) return;
    // Kept before the read code is looked at, because writeStorageContent needs the name even in a
    // run that reads nothing. It is stored without a directory: reading puts inputDirectory in
    // front of it, writing outputDirectory.
    storageFileName = fileName;
    if (readCode == 0 || readCode == 2 || readCode == 4) return;
    // Read codes 1 and 3 restore the grids of the stored state.
    if (readCode == 1 || readCode == 3) readStandingTracers();
    std::string name = fileName;
    prefixRelativePath(inputDirectory, name);
    SurfaceStoredState state{maxzeit, zoneFZT_QD, zoneFZT_QI, QDd, QIi};
    if (!readSurfaceStorageSection(logger, name, subbasins, tracerCount, state)) return;
    zoneFZT_QD = std::move(state.QD);
    zoneFZT_QI = std::move(state.QI);
    QDd = std::move(state.QDd);
    QIi = std::move(state.QIi);
}

// The layout is a contract with readSurfaceStorageSection: the order of the lines and the leading
// numbers must agree, while the text in brackets is skipped on reading. The section is built up in
// memory first and handed over in one call.
void surfaceroutingclass::writeStorageContent(bool append) {
    if (active == 0 || storageFileName.empty() || zoneFZT_QD.empty()) return;
    std::string name = storageFileName;
    prefixRelativePath(outputDirectory, name);
    std::string text = "[SurfaceRoutingModel]\n";
    char buffer[512];
    // snprintf returns the length it wanted to write, which may exceed the buffer. The limit of
    // sizeof buffer - 1, here 511, keeps append within the characters really stored, and a
    // negative return adds nothing.
    auto add = [&](int written) {
        if (written > 0) text.append(buffer, static_cast<std::size_t>(std::min<int>(written, sizeof buffer - 1)));
    };
    // Each value with the digits that read back to it, followed by one blank.
    auto addValues = [&](std::initializer_list<double> values) {
        for (const double v : values) text += storedNumber(v) + ' ';
    };
    add(std::snprintf(buffer, sizeof buffer, "%d (number of subasins)\n", subbasins));
    add(std::snprintf(buffer, sizeof buffer, "%d (number of tracers)\n", tracerCount));
    for (int i = 0; i <= tracerCount; ++i) {
        const auto iu = static_cast<std::size_t>(i);
        add(std::snprintf(buffer, sizeof buffer, "%d (0=runoff, 1...9 = tracers)\n", i));
        for (int j = 1; j <= subbasins; ++j) {
            const auto ju = static_cast<std::size_t>(j);
            add(std::snprintf(buffer, sizeof buffer, "%d %d (zone %d and maxzeit)\n", j, maxzeit[ju], j));
            // Two lines per zone: with maxzeit 3 a subbasin takes six zone lines, QD and QI in
            // turn, followed by its two storage lines. This is repeated for the water and for each
            // tracer.
            for (int m = 1; m <= maxzeit[ju]; ++m) {
                const SurfaceFlowTimeZone& d = zoneFZT_QD[iu][ju][static_cast<std::size_t>(m)];
                addValues({d.n, d.sx, d.zonenwert, d.rel, d.RelCellSum});
                text += "(zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n";
                const SurfaceFlowTimeZone& q = zoneFZT_QI[iu][ju][static_cast<std::size_t>(m)];
                addValues({q.n, q.sx, q.zonenwert, q.rel, q.RelCellSum});
                text += "(zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n";
            }
            addValues({QDd[iu][ju]});
            add(std::snprintf(buffer, sizeof buffer, "(QDd[%d][%d])\n", i, j));
            addValues({QIi[iu][ju]});
            add(std::snprintf(buffer, sizeof buffer, "(QIi[%d][%d])\n", i, j));
        }
    }
    text += "\n";
    // Appended to the file the run holds until its end, or starting it.
    if (const SectionWriteFailure failed = writeFileSection(name, text, !append); failed.error != 0)
        writeError(name, failed.error);
}
