#pragma once
// Dumps of cells whose layered snow stack is inconsistent: which layer
// breaks the stack, the dump file's name, and the run-wide count of
// detections that decides whether a file is written and what is logged.

#include <functional>
#include <mutex>
#include <string>

// The first layer k in 1..n-1 whose solid water sits on a layer without
// solid water (solid[k] > 0, solid[k + 1] <= 0); 0 when there is none.
int solidLayerBreak(const double* solid, int layers);
// The first layer k in 1..n-1 holding liquid water without solid water
// (liquid[k] > 0, solid[k] <= 0); 0 when there is none.
int liquidLayerBreak(const double* solid, const double* liquid, int layers);

// "MPI_<process>_[swes(k)_][swel(k)_]dump_row_<row>_col_<col>_<yyyy><mm><dd><hh>.dmp",
// the parts in brackets only for a break found (k > 0).
std::string snowDumpFileName(int process, int solidBreak, int liquidBreak, int row, int col, int year, int month,
                             int day, int hour);

// What one detection asks for.
struct SnowDumpDecision {
    bool writeFile = false;
    bool closeAfterDump = false;   // end the run with 199 after the cell loop
    bool repairEntry = false;      // the repair-after-dump DEBUG entry
    bool maximumEntry = false;     // the DEBUG entry that the maximum has just been reached
};

// The detection count of the whole run, shared by the threads of the cell
// loop: compared and incremented under one lock so that the maximum holds.
class SnowDumpCounter {
public:
    SnowDumpCounter(bool closeAfterDump, bool repairAfterDump, int maxDumpFiles);
    SnowDumpDecision detect();
    // The same, with whileLocked run on the decision before the lock is
    // given back (the log entries of a detection: the logger has no lock).
    SnowDumpDecision detect(const std::function<void(const SnowDumpDecision&)>& whileLocked);
    int detections() const;

private:
    bool closeAfterDump;
    bool repairAfterDump;
    int maxDumpFiles;
    int count = 0;
    mutable std::mutex lock;
};
