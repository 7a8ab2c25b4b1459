#pragma once
// The list that a run leaves in each folder of its stored model state while
// the files of that state take their names, and what later runs make of a
// list left behind.  Only the output files of a run (replaced_file.cpp) use
// it.
//
// The files of a stored state take their names one after another.  Before
// the first does, each folder of the set gets the list of its own files,
// "stored_state.<process id>.renaming": a head line with the process and its
// start as the kernel counts it (which tells it from a later process of the
// same number), then a line per file with its temporary name, its name, and
// the device, inode and size of the temporary file, which the file keeps
// when it takes its name.  Both names are plain names of the list's folder.
// After the last file, the lists go.  While a set takes its names, each of
// its folders is locked against every other set taking names there and
// against a reader completing a list there, so two runs' sets never
// interleave.
//
// A list left behind is the trace of a run that ended in between.  It is
// believed only when it is a regular file of at most 1 MB written by a
// process that no longer runs, and each of its entries is the very file that
// process wrote: a waiting temporary file "<name>.<process id>_<n>.tmp" of
// the listed device, inode and size, or, where that is gone, the file under
// its name.  A believed list is completed: its waiting files take their
// names, and it goes.  A list that is not believed is never acted on: no
// file, in its folder or elsewhere, is opened, renamed or removed because of
// it, except that a later run whose own set has taken its names in that
// folder removes it.

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class Logger;

namespace storedstate {

// ---- Shared with the output files ------------------------------------------

// "<beside>.<this process>_<n>.tmp", n counting the temporary files of the
// process.
std::string newTemporaryName(const std::string& beside);
// A temporary name "<base>.<pid>_<n>.tmp" taken apart; pid 0 when the name
// is not of that form.
struct TemporaryFileName {
    std::string base;
    long pid = 0;
};
TemporaryFileName temporaryFileParts(const std::string& name);
// True while a process of that number runs (this process included).
bool processRuns(long pid);

// ---- The lists ---------------------------------------------------------------

// The processes whose lists (or anything under a list's name) stand in
// folder: their temporary files there are the trace of a stored state left
// part way, never removed as stale.
std::set<long> listedProcesses(const std::string& folder);

// A file of a stored state waiting to take its name; the temporary file
// stands beside the target.
struct WaitingFile {
    std::string temporary;
    std::string target;
};

struct SetOutcome {
    // The files of the set (by their index) that could not take their
    // names, with the errno; each keeps its temporary file, and its folder
    // its list.
    std::vector<std::pair<std::size_t, int>> failed;
    // Set when the set could not start taking its names (a list could not
    // be written, a folder could not be locked): then no file took its name
    // and no list of this run stands.  The name that failed, its errno, and
    // why in words.
    std::string listFailureName;
    int listFailureError = 0;
    std::string listFailureReason;
    // INFO entries: lists of ended runs completed or removed in the folders
    // of the set.
    std::vector<std::string> entries;
};

// Gives the files of a stored state their names behind the lists of their
// folders.  In each folder, first the lists of ended runs are completed
// where they are believed; those that are not go after this set has taken
// its names there.  seam (when set) is called before each file takes its
// name and once after the last, with the number of files named so far.
SetOutcome takeNames(const std::vector<WaitingFile>& files, const std::function<void(std::size_t)>& seam);

// Before a file is read from folder: completes the lists of ended runs
// there (an INFO entry each).  Where a list is not believed or cannot be
// completed, or a list's process still runs after a wait of 5 s, logs a
// FATAL entry that names the folder, the list and what to do, and throws 71.
void requireWholeIn(Logger* log, const std::string& folder);

// At a run's start, for its output folder: completes the lists of ended
// runs there; a list that is not believed stays with its files, with a
// WARNING; those of processes that still run are left alone.
void settleAtStart(Logger* log, const std::string& folder);

}  // namespace storedstate
