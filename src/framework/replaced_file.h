#pragma once
// Files that a run creates anew (grids, stacks, tables) are written under a
// temporary name in their own folder and renamed over their final name once
// they are complete.  A run that fails on the way leaves the file of an
// earlier run as it was, and a killed run leaves no half file under the final
// name.
//
// While a run is going (RunOutputs::begin() until its end decides), a
// complete file is not renamed at once: it is handed to the run and waits
// under its temporary name, across all the flushes of a table, until the end
// of the run.  A normal end (or a stop the user asked for) renames every
// waiting file over its final name; a run that fails after computing steps
// renames each to its final name plus ".incomplete" and leaves the earlier
// file as it was; a run that fails before its first step removes them.
//
// A save the user or the coupled program asks for while the run goes on
// (RunOutputs::saveAll) puts a complete copy of every waiting file under its
// final name; the run goes on writing to the temporary files, and a later
// failure keeps the saved rows under the final name and only the rows after
// them in ".incomplete".
//
// Files that another program reads while the run goes on (the exchange
// files of the coupling) are written inside a RunOutputs::CommitAtOnce
// scope: they take their final name at each write, whole, and never wait.
//
// The temporary name is the final name followed by ".<process id>_<n>.tmp",
// n counting the temporary files of the process, so tables and runs writing
// into one folder never share one.  A temporary file that is never committed
// is removed when its ReplacedFile goes, and at the latest when the process
// ends through exit().
//
// A final name that is a symbolic link stays a link: the temporary file is
// made beside the file the link points to, and that file is replaced (or
// "<that file>.incomplete" made) when the run decides.
//
// The stored model state (the storage content file) is one file that the
// modules fill section by section at the end of the run: the first section
// starts it under a temporary name (writeFileSection), the later ones are
// appended to that temporary file, and the whole file waits for the end of
// the run like every other result.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "framework/grid_files.h"
#include "framework/stored_state_list.h"

class Logger;

class ReplacedFile {
public:
    // No file: pending() is false.
    ReplacedFile() = default;
    // Chooses the temporary name for finalName; nothing is created yet.  A
    // symbolic link is followed to the file it points to (which need not
    // exist yet): the temporary file goes beside that file.  When something
    // other than a regular file (a device such as /dev/null, a pipe) stands
    // there, nothing is pending and writeName() is finalName itself.
    explicit ReplacedFile(std::string finalName);
    // A file of the stored model state whose earlier file stays under
    // finalName (RunOutputs::keepEarlierFile): made beside
    // "<finalName>.incomplete" (beside the file a link points to), which it
    // becomes however the run ends.  Also where something other than a
    // regular file stands under finalName.
    static ReplacedFile keptApartFrom(std::string finalName);
    // Removes the temporary file when it was not committed.
    ~ReplacedFile();

    ReplacedFile(ReplacedFile&& other) noexcept;
    ReplacedFile& operator=(ReplacedFile&& other) noexcept;
    ReplacedFile(const ReplacedFile&) = delete;
    ReplacedFile& operator=(const ReplacedFile&) = delete;

    // True from construction until commit(), discard(), keepAsIncomplete()
    // or holdUntilRunEnds().
    bool pending() const { return !temporaryName_.empty() && !held_; }
    // True once the temporary file was handed to the run.
    bool held() const { return held_; }
    const std::string& finalName() const { return finalName_; }
    // The file that commit() replaces: the final name, or the file a link
    // under the final name points to.
    const std::string& targetName() const { return targetName_.empty() ? finalName_ : targetName_; }
    // The name to write to: the temporary name while pending or held, else
    // the final name.
    const std::string& writeName() const { return temporaryName_.empty() ? finalName_ : temporaryName_; }

    // Renames the temporary file over the final name (over a link's target).
    // Returns 0, or the errno of a failed rename (the temporary file is then
    // removed).
    int commit();
    // Removes the temporary file; the final name is left as it is.
    void discard();
    // Renames the temporary file to the final name plus ".incomplete"
    // (replacing such a file); the final name is left as it is.  Returns 0,
    // or the errno of a failed rename (the temporary file is then removed).
    int keepAsIncomplete();
    // While a run holds its outputs, hands the temporary file to the run,
    // which decides at its end; writeName() stays the temporary name, to
    // which a table goes on appending.  Returns false and changes nothing
    // when no run holds outputs or nothing is pending.
    bool holdUntilRunEnds();
    // A file that is complete, or started and appended to later (a table
    // created at set-up): handed to the run while one holds its outputs,
    // otherwise given its name at once, so that later writes go to the final
    // name.  Returns 0 or the errno of a failed rename.
    int holdOrCommit() { return holdUntilRunEnds() ? 0 : commit(); }
    // The file is part of the stored model state, which a later run reads
    // back as one set: while a run holds its outputs, the files of the set
    // take their names together at its end (or none of them does).
    void markStoredState() { storedState_ = true; }

private:
    std::string finalName_;
    std::string targetName_;  // empty when it is the final name
    std::string temporaryName_;
    bool held_ = false;
    bool storedState_ = false;
    bool keptApart_ = false;
};

// The files a run holds until its end: one entry per final name (a file
// written again under the same name replaces the earlier one of the run).
namespace RunOutputs {

// From now on complete files wait for the end of the run.
void begin();
bool holding();
// The number of files waiting.
std::size_t heldCount();
// Where to append to a file started earlier in the run: its temporary name
// while it waits, else finalName itself.
std::string writeNameOf(const std::string& finalName);

struct FailedRename {
    std::string finalName;
    int error = 0;
    // What the FATAL entry says instead of the file that could not be
    // closed (another run held a folder of the stored state); usually empty.
    std::string entry;
};
// What became of the stored model state at the end of a run: whether a
// part of it could not be written (keepEarlierFile), or the set could not
// take its names at all.
struct StoredStateKeptApart {
    bool happened = false;    // a part of the state could not be written, or the set took no name
    bool earlierWhole = false;  // the earlier state stays whole under its names
    std::string earlierName;  // the file whose earlier state stays
    std::vector<std::string> incompleteFiles;  // this run's state files, as made
    // Why the set took no name (its list could not be written); empty when
    // it did or when a part of it could not be written.
    std::string notNamedReason;
    // INFO entries on the lists of ended runs that were completed or
    // removed in the folders of the set.
    std::vector<std::string> entries;
};
// Renames every waiting file over its final name; the renames that failed
// (their temporary files are removed).  Ends the holding.  The ".incomplete"
// file an earlier failed run left beside a name now committed is removed;
// staleIncompleteRemoved (when given) counts them.
//
// The files of the stored model state are one set.  When a part of it
// could not be written and an earlier state stands under its name, the
// whole set of this run goes to ".incomplete" names and the earlier state
// stays whole (keptApart, when given, says so).  Otherwise the set takes
// its names behind the lists of its files ("stored_state.<process id>.renaming",
// one per folder of the set, naming that folder's files and every folder of
// the set), all written before the first file takes its name and removed
// after the last, with the folders locked against other sets; a run killed
// in between leaves the trace from which the next reader completes the set,
// or rolls it back where not every list stood (requireWholeStoredState).
// The lists of ended runs in those folders are settled before or removed
// after (keptApart->entries).  A file of the set that cannot take its name
// keeps its temporary file and every list; a list that cannot be written
// keeps the whole set apart under ".incomplete" names
// (keptApart->notNamedReason).
std::vector<FailedRename> commitAll(std::size_t* staleIncompleteRemoved = nullptr,
                                    StoredStateKeptApart* keptApart = nullptr);
// Called before each call of commitAll that changes a folder while the
// stored state takes its names (each list's temporary file, each list's
// name, each file's name, each list's removal) and once after the last: the
// place where a test stops a run as a kill would.  An empty function: none.
void setStoredStateRenameSeam(storedstate::CommitSeam seam);
// Puts a complete copy of every waiting file under its final name (written
// beside it, then renamed over it); the files go on waiting, and writing to
// them goes on.  The copies that failed (the final name is then as before).
// The files of the stored model state are left waiting: a state is saved
// as a whole at the end of the run only.
std::vector<FailedRename> saveAll();
// Keeps the run's rows of every waiting file apart: renamed to its final
// name plus ".incomplete", or, for a table saved during the run, only its
// rows after the save (none after it: no file, and the ".incomplete" file
// an earlier failed run left of that name is removed, as it is older than
// the saved rows; staleIncompleteRemoved, when given, counts them).  The
// number of ".incomplete" files made; storedStateKept, when given, counts
// those of the stored state among them.  Ends the holding.
std::size_t keepAllAsIncomplete(std::size_t* staleIncompleteRemoved = nullptr,
                                std::size_t* storedStateKept = nullptr);
// Removes every waiting file.  Ends the holding.
void discardAll();

// A file that several modules fill one after the other (the stored model
// state) and of which a part could not be written: the file of an earlier
// run stays under finalName, and what the run writes of it (the file
// waiting now, the sections written later) goes to "<finalName>.incomplete"
// however the run ends; where an earlier state stands under finalName, the
// other files of this run's state go to their ".incomplete" names too.
// Returns false and changes nothing when no run holds its outputs.
bool keepEarlierFile(const std::string& finalName);
bool keepsEarlierFile(const std::string& finalName);

// While one lives, files take their final name at once when they are
// complete instead of waiting for the end of the run: the files another
// program reads during the run.
class CommitAtOnce {
public:
    CommitAtOnce();
    ~CommitAtOnce();
    CommitAtOnce(const CommitAtOnce&) = delete;
    CommitAtOnce& operator=(const CommitAtOnce&) = delete;
};

// While one lives, the files made are files of the stored model state (as
// with ReplacedFile::markStoredState): the grids and stacks a later run
// reads back with the storage content file.
class StoredStateFiles {
public:
    StoredStateFiles();
    ~StoredStateFiles();
    StoredStateFiles(const StoredStateFiles&) = delete;
    StoredStateFiles& operator=(const StoredStateFiles&) = delete;
};

// A closing remark of a failed run, to be logged as its last entry; empty
// when there is none.  take() returns it and clears it.
void setClosingNote(std::string note);
std::string takeClosingNote();

}  // namespace RunOutputs

// The extension that a run's own rows get when it fails.
inline constexpr const char* incompleteExtension = ".incomplete";

// Removes from folder the temporary files "<name>.<pid>_<n>.tmp" of
// processes that no longer run: the process id is not running, or the file
// is older than the host's boot.  A file of a running process is never
// touched.  Returns the number of files removed.
std::size_t removeStaleTemporaryFiles(const std::string& folder);
// The same for the temporary files that runs made beside the files the
// symbolic links of folder point to (in another folder): only those of the
// linked file's own name ("<file>.<pid>_<n>.tmp" and
// "<file>.incomplete.<pid>_<n>.tmp").  Returns the number of files removed.
std::size_t removeStaleTemporaryFilesOfLinks(const std::string& folder);
// The same for the temporary files that runs made to replace the one file
// fileName ("<fileName>.<pid>_<n>.tmp" beside it), such as the working copy
// of a control file.  Returns the number of files removed.
std::size_t removeStaleTemporaryFilesOf(const std::string& fileName);
// Both, logging "INFO: removed <n> temporary file(s) of ended runs from the
// output folder <folder>" and "INFO: removed <n> temporary file(s) of ended
// runs beside the files that links of the output folder <folder> point to"
// when they removed any.  Called as soon as a run knows its output folder.
// Before that, a stored state that a run which no longer runs left part way
// through taking its names is completed; one whose list is not believed or
// cannot be completed is left as it is with a warning, and so are the
// temporary files of its process, so that a run reading it stops.
void removeTemporaryFilesOfEndedRuns(Logger* log, const std::string& folder);

// Called before a file of a stored model state (or any input) is read from
// the folder of fileName (and from that of the file a link there points
// to): where a run was stopped while its stored state took its names there
// (a "stored_state.<process id>.renaming" list stands in the folder),
// completes that state from the files it lists, which were whole before the
// first took its name, and logs "INFO: completed ...", but only where the
// list is believed (see stored_state_list.h).  Where that cannot be done,
// logs a FATAL entry that names the folder, the list and what to do, and
// throws 71.  A folder is looked at once per run.
void requireWholeStoredState(Logger* log, const std::string& fileName);

// At the end of a run's start, once every module has read its stored
// state: no list stands in the folders of the files read until then
// (through requireWholeStoredState), and each of their names still holds
// the very file read; its times, mode, owner or links may have changed.
// Where a list stands, or a file was replaced meanwhile, logs a FATAL
// entry that says which, and to run again, and throws 71.  Takes no lock.
// Files read later are not checked.
void requireStoredStateReadWhole(Logger* log);

// When name is a symbolic link whose target lies in a folder that does not
// exist: "<name> is a link to <target>, whose folder <folder> does not
// exist" (the target and its folder as the link gives them); else empty.
// Why such a name can be neither written nor read.
std::string danglingLinkFolder(const std::string& name);

// Writes text as one section of a file that several modules fill one after
// the other at the end of a run (the stored model state).  With startsFile
// the file is made anew under a temporary name and, while a run holds its
// outputs, waits for the end of the run (otherwise it takes its name at
// once).  Without it, the text goes after the sections written before;
// while a run holds its outputs and has written none under that name, the
// text starts the file, so that the file of an earlier run is never added
// to.  After a section that failed (RunOutputs::keepEarlierFile), the text
// goes to the file that ends as ".incomplete", started by the first section
// written after the failure.
struct SectionWriteFailure {
    int error = 0;         // 0: written
    bool opening = false;  // the file could not be opened
};
SectionWriteFailure writeFileSection(const std::string& finalName, const std::string& text, bool startsFile);
// For a section of such a file that could not be written: keeps the earlier
// file of finalName (RunOutputs::keepEarlierFile) and returns the remark
// for the warning, beginning with a line end: the earlier state that stays
// whole, and that the files of this run's state are named at the end of the
// run.  Empty when no run holds its outputs.
std::string earlierFileKeptNote(const std::string& finalName);
// The warning at the end of a run whose stored state was kept apart: where
// the earlier state stays and the names of this run's state files.
std::string storedStateKeptApartWarning(const RunOutputs::StoredStateKeptApart& kept);

// Closes a grid or stack file written under output's temporary name and
// renames it over its final name (or, while a run holds its outputs, hands
// it to the run); when either fails, logs "FATAL: error
// closing " with the final name and the reason, and throws 27 (the temporary
// file is removed).
void closeAndCommit(Logger* log, FileHandle& file, ReplacedFile& output);
