#pragma once
// The shapes a module's control-file section repeats, read or checked in one
// place beside the single-value readers of modelobject:
//   - an output's rows: the grid's file name and write code, then the name of
//     its statistics file with the statistics code;
//   - the row and the column of a control cell;
//   - the guard of a module's initialisation that releases what was made and
//     passes the error on (an int code as it is, others as code 103).
// Every message is that of the reader or check it stands for.

#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <utility>

class Logger;
class modelobject;

// The labels of an output's rows, as the FATAL entry of a row that holds no
// value names them.
struct OutputRowLabels {
    std::string_view file;
    std::string_view writeCode;
    std::string_view statistics;
};

// The row of a grid's file name, then the row of its write code, each read
// by reader.readValue (a row without its value: FATAL entry, int 17).
void readGridFileRows(modelobject& reader, std::istream& in, std::string& file, int& writeCode,
                      std::string_view fileLabel, std::string_view writeCodeLabel);

// The row of a statistics file's name and its code (the code may stand on
// the next line).  A code that is there but no whole number ("2001.5",
// "5abc") is the FATAL range entry naming the control file, its line, the
// key "statistics code" and the word as written, int 17; "2001.0" is 2001.
void readStatisticsRow(modelobject& reader, std::istream& in, std::string& statistics, int& statisticsCode,
                       std::string_view label, std::string_view section = {});

// readGridFileRows, then readStatisticsRow.
void readOutputRows(modelobject& reader, std::istream& in, std::string& file, int& writeCode, std::string& statistics,
                    int& statisticsCode, const OutputRowLabels& labels);

// The control cell of a module's control point files: a row outside 0..nrows
// is "FATAL: in modul <module>:\nrow index (<row>) for output-cell must be
// between 1 and <nrows> (Input as row col) or 0 0 " and int 8; then a column
// outside 0..ncols the like message of the column and int 9.  0 0 asks for
// no control cell.
void checkControlCell(Logger* log, const std::string& moduleName, int row, int column, int nrows, int ncols);

// What a failed initialisation throws.  An int code always goes on as it is,
// and a std::exception becomes code 103; the rules say how the rest fares.
struct InitialisationFailureRules {
    // A failed allocation goes on as it is (else it becomes 103).
    bool memoryShortagePasses = false;
    // When set, a failed allocation is reported through it after the release.
    std::function<void()> reportMemoryShortage{};
    // A throw of any other type becomes 103 too (else it goes on untouched,
    // and nothing is released for it).
    bool everyThrowBecomes103 = false;
    // A failure of the release itself is passed over: the first error stands.
    bool releaseFailureIgnored = false;
};

namespace module_section_detail {
enum class FailureOutcome { passes, becomes103, reportedAsMemoryShortage, untouched };
// What the rules make of the exception being handled; only inside a handler.
FailureOutcome outcomeOfCurrentFailure(const InitialisationFailureRules& rules);
}  // namespace module_section_detail

// Runs initialise; when it throws, release runs first (for the failures the
// rules take up) and the failure then goes on as the rules say.
template <typename Initialise, typename Release>
void guardInitialisation(Initialise&& initialise, Release&& release, const InitialisationFailureRules& rules = {}) {
    using module_section_detail::FailureOutcome;
    try {
        std::forward<Initialise>(initialise)();
    } catch (...) {
        const FailureOutcome outcome = module_section_detail::outcomeOfCurrentFailure(rules);
        if (outcome == FailureOutcome::untouched) throw;
        if (rules.releaseFailureIgnored) {
            try {
                release();
            } catch (...) {
            }
        } else {
            release();
        }
        if (outcome == FailureOutcome::passes) throw;
        if (outcome == FailureOutcome::reportedAsMemoryShortage) {
            rules.reportMemoryShortage();
            return;
        }
        throw 103;
    }
}

// The same for an initialisation that has nothing to release.
template <typename Initialise>
void guardInitialisation(Initialise&& initialise, const InitialisationFailureRules& rules = {}) {
    guardInitialisation(std::forward<Initialise>(initialise), [] {}, rules);
}
