#pragma once
// The lists that a run leaves in the folders of its stored model state while
// the files of that state take their names, and what later runs make of a
// list left behind.  Only the output files of a run (replaced_file.cpp) use
// it.
//
// The files of a stored state take their names one after another, and they
// may stand in several folders (a stack named into another folder, a link
// to a file elsewhere).  Before the first takes its name, each folder of the
// set gets a list, "stored_state.<process id>.renaming": a head line with
// the process and its start as the kernel counts it (which tells it from a
// later process of the same number) and the set's own mark, a line per
// folder of the set (its device, inode and name), then a line per file of
// that folder with its temporary name, its name, and the device, inode and
// size of the temporary file, which the file keeps when it takes its name,
// and the same for the files of the other folders, each after its folder's
// device and inode ("in"), so that a roll-back removes the very files the
// run left waiting in a folder its lists did not reach.
// The file names are plain names of the list's folder.  Where a regular
// file under this run's list name cannot be settled (a list of an ended run
// of the same process number, as every run of a pid namespace may have),
// the list changes places with it in one step and names, on a line "in
// place of", where it went; such a set is never rolled back, since the
// state that file was left for is not known to be whole.  No file takes its
// name before every list of the set stands, and the lists go only after the
// last file has taken its name.  While a set takes its names, all its
// folders are locked against every other set taking names there and against
// a reader settling a list there, so two runs' sets never interleave.
//
// A list left behind is the trace of a run that ended in between, and it is
// acted on for the whole set, in all its folders.  Where a list stands in
// every folder of the set, the set is completed: its waiting files take
// their names, then the lists go.  Where a folder of the set has no list,
// the run ended before the set began taking its names: the set is rolled
// back (its waiting files go, in every folder of the set, then its lists),
// and the earlier state stays.
// A list is believed only when it is a regular file of at most 1 MB written
// by a process that no longer runs, in the folder it names as its own
// (each folder of the set named once, so that a list costs what its size
// costs), and each of its entries is the very file that process wrote: a waiting
// temporary file "<name>.<process id>_<n>.tmp" of the listed device, inode
// and size, or, where that is gone, the file under its name.  A set with a
// list that is not believed is never acted on: no file, in its folders or
// elsewhere, is opened, renamed or removed because of it, except that a
// later run whose own set has taken its names in that folder removes it.

#include <cstddef>
#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class Logger;

namespace storedstate {

// ---- Shared with the output files ------------------------------------------

// "<beside>.<this process>_<n>.tmp", n counting the temporary files of the
// process; a name under which a file stands already (left by an ended
// process of the same number) is passed over.
std::string newTemporaryName(const std::string& beside);
// A temporary name "<base>.<pid>_<n>.tmp" taken apart; pid 0 when the name
// is not of that form.
struct TemporaryFileName {
    std::string base;
    long pid = 0;
};
TemporaryFileName temporaryFileParts(const std::string& name);
// The number of this process as the /proc the program reads shows it
// (inside a pid namespace that keeps the host's /proc, getpid() gives
// another number); getpid() where there is no /proc.
long thisProcessNumber();
// True while a process of that number (as /proc counts) runs, this process
// included; a zombie, a process that has ended but was not yet waited for,
// does not run.
bool processRuns(long pid);
// True when a file of process pid (by its name) that was last written at
// `written` is a trace of a process that has ended: no process of that
// number runs, or the one that runs started after the file was written (a
// later process of the same number, such as every run started alike in a
// pid namespace of its own).
bool writtenByEndedProcess(long pid, const struct timespec& written);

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
    // why in words; lockNotHad when another run held a folder all the time.
    std::string listFailureName;
    int listFailureError = 0;
    std::string listFailureReason;
    bool lockNotHad = false;
    // Entries with their level: lists of ended runs settled or removed in
    // the folders of the set, a folder that could not be locked.
    std::vector<std::string> entries;
};

// A call of a set's commit that changes a folder, about to be made: where a
// test stops a run as a kill would.
struct CommitCall {
    enum class Kind {
        listTemporary,  // a list is written under its temporary name
        listName,       // the list takes its name
        fileName,       // a file of the set takes its name
        listRemoval,    // a list goes, after every file took its name
        done,           // after the last list went
    };
    Kind kind = Kind::done;
    std::size_t number = 0;  // the calls made before this one
    std::size_t named = 0;   // the files of the set that took their names before it
};
using CommitSeam = std::function<void(const CommitCall&)>;

// Gives the files of a stored state their names behind the lists of their
// folders.  First the lists of ended runs in those folders are settled
// (completed or rolled back with their sets) where they are believed; those
// that are not go after this set has taken its names there.  seam (when
// set) is called before each call of the commit that changes a folder.
SetOutcome takeNames(const std::vector<WaitingFile>& files, const CommitSeam& seam);

// Before a file is read from folder: settles the lists of ended runs there
// with their sets (an INFO entry each).  Where a list is not believed or
// its set cannot be completed, or a list's process still runs after a wait
// of 5 s, logs a FATAL entry that names the folder, the list and what to
// do, and throws 71.  A folder that cannot be opened or listed is named in
// a WARNING (a stopped run's state there cannot be checked) and read as it
// stands.
void requireWholeIn(Logger* log, const std::string& folder);

// A file open for as long as it lives (O_PATH: neither read nor written):
// while it is held, its inode number goes to no other file.
class HeldOpenFile {
public:
    HeldOpenFile() = default;
    explicit HeldOpenFile(int fd) : fd_(fd) {}
    ~HeldOpenFile();
    HeldOpenFile(HeldOpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    HeldOpenFile& operator=(HeldOpenFile&& other) noexcept;
    HeldOpenFile(const HeldOpenFile&) = delete;
    HeldOpenFile& operator=(const HeldOpenFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// How a file read is told from a file that takes its name later and has
// the same inode number (the inode of one removed meanwhile, used again).
enum class Identity {
    birth,  // by when it was made, which the file system keeps
    held,   // it is held open until the check, so its inode is not used again
    times,  // neither can be had: by its size and the time of its last write
};

// A file as a run found it when it read it: the name it opened (links
// followed), its device and inode, and what tells it from a later file of
// that inode.  Its times, mode, owner and links may change: it stays the
// same file as long as its name holds it.
struct FileRead {
    std::string name;
    long device = 0;
    long inode = 0;
    Identity identity = Identity::times;
    struct timespec born {};  // Identity::birth
    HeldOpenFile held;        // Identity::held
    long long size = 0;
    struct timespec modified {};
};
// The file under name now; false where there is none (or no regular file).
// Where its file system keeps no time of birth and mayHold is set, the
// file is held open (read.held).
bool fileAsItStands(const std::string& name, FileRead& read, bool mayHold = false);

// After the last file was read at a run's start, with the folders those
// files were read from: no list stands in them (where one stands whose run
// still goes, once it has gone, waiting as a reader does) and every name
// read still holds the very file that was read.  Where a list stands, a
// FATAL entry says that another run stored its state in its folder while
// this run read its start files; where a file was replaced, one names the
// file and says it was replaced meanwhile; each says to run again, and 71
// is thrown.  Takes no lock: a set that took its names between a read and
// this check either still has its list standing or has replaced a file
// that was read before it.
void requireUnchangedSinceRead(Logger* log, const std::vector<std::string>& folders,
                               const std::vector<FileRead>& files);

// At a run's start, for its output folder: settles the lists of ended runs
// there with their sets; a list that is not believed stays with its files,
// with a WARNING; those of processes that still run are left alone.
void settleAtStart(Logger* log, const std::string& folder);

}  // namespace storedstate
