/*
 * Reads the rows that describe a module's outputs, checks control cells against the grid, and
 * sorts the exceptions of a failed initialisation. Values are read through the modelobject passed
 * in, in the order of the control file, so each call moves the stream on to the next row.
 */
#include "framework/module_section.h"

#include <exception>
#include <new>

#include "framework/modelobject.h"
#include "framework/value_range.h"
#include "shell/log/logger.h"

void readGridFileRows(modelobject& reader, std::istream& in, std::string& file, int& writeCode,
                      std::string_view fileLabel, std::string_view writeCodeLabel) {
    reader.readValue(in, file, fileLabel);
    reader.readValue(in, writeCode, writeCodeLabel);
}

void readOutputRows(modelobject& reader, std::istream& in, std::string& file, int& writeCode, std::string& statistics,
                    int& statisticsCode, const OutputRowLabels& labels) {
    readGridFileRows(reader, in, file, writeCode, labels.file, labels.writeCode);
    readStatisticsRow(reader, in, statistics, statisticsCode, labels.statistics);
}

void readStatisticsRow(modelobject& reader, std::istream& in, std::string& statistics, int& statisticsCode,
                       std::string_view label, std::string_view section) {
    // Read as text first, so that a section header or a malformed number can be told apart and
    // shown as written.
    std::string code;
    reader.readTwoValues(in, statistics, code, label);
    // The next section's header in the code's place: the code is missing.
    // Any other word that is no whole number is refused as written.
    if (code.front() == '[') reader.controlFileError(label, reader.getName());
    // The range is that of int, so the cast loses nothing.
    statisticsCode = static_cast<int>(
        wholeNumberInRange(reader.getLogger(),
                           {reader.getControlFileName(), std::string(section), "", modelobject::lineOfPosition(in)},
                           "statistics code", code, ValueRange::anyInt()));
}

namespace {
// Throws even without a logger, so a bad cell never passes silently.
[[noreturn]] void refuseCell(Logger* log, const std::string& text, int code) {
    if (log) *log << text << "[end-entry]";
    throw code;
}
}  // namespace

// The row is tested first, so a cell wrong in both gives code 8. Zero is accepted for each index
// by itself: row 0 with column 5 passes too.
void checkControlCell(Logger* log, const std::string& moduleName, int row, int column, int nrows, int ncols) {
    const std::string head = "FATAL: in modul " + moduleName + ":\n";
    if (row < 0 || row > nrows) {
        refuseCell(log,
                   head + "row index (" + std::to_string(row) + ") for output-cell must be between 1 and " +
                       std::to_string(nrows) + " (Input as row col) or 0 0 ",
                   8);
    }
    if (column < 0 || column > ncols) {
        refuseCell(log,
                   head + "column index (" + std::to_string(column) + ") for output-cell must be between 1 and " +
                       std::to_string(ncols) + " (Input as row col) ",
                   9);
    }
}

namespace module_section_detail {
// Throws the current exception again to sort it by type. The handler for bad_alloc must stand
// before that for std::exception, its base, or memory shortages would be taken for ordinary
// errors.
FailureOutcome outcomeOfCurrentFailure(const InitialisationFailureRules& rules) {
    try {
        throw;
    } catch (int) {
        return FailureOutcome::passes;
    } catch (const std::bad_alloc&) {
        // A report function takes precedence over memoryShortagePasses when both are set.
        if (rules.reportMemoryShortage) return FailureOutcome::reportedAsMemoryShortage;
        return rules.memoryShortagePasses ? FailureOutcome::passes : FailureOutcome::becomes103;
    } catch (const std::exception&) {
        return FailureOutcome::becomes103;
    } catch (...) {
        return rules.everyThrowBecomes103 ? FailureOutcome::becomes103 : FailureOutcome::untouched;
    }
}
}  // namespace module_section_detail
