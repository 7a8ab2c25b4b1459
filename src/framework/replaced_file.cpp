#include "framework/replaced_file.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/file_errors.h"
#include "framework/stored_state_list.h"
#include "shell/log/logger.h"

namespace {

// The temporary files of the process not yet committed or removed, for the
// clean-up when the process ends through exit() (the Ctrl-C choice to stop at
// once) without unwinding the objects that own them.
// A complete file that waits for the end of the run.
struct HeldFile {
    std::string temporary;
    std::string target;           // the final name, or the file a link there points to
    std::uintmax_t savedBytes = 0;  // the part of it a save put under the final name
    bool keptApart = false;         // goes to "<target>.incomplete" however the run ends
    bool storedState = false;       // a file of the stored model state
};

// The most files read at a run's start that are held open until its end
// (a small part of what a process may have open).
constexpr std::size_t filesHeldMost = 256;

struct PendingFiles {
    std::mutex mutex;
    std::set<std::string> names;
    // The complete files that wait for the end of the run, by final name.
    std::map<std::string, HeldFile> held;
    // The final names whose file of an earlier run stays as it is, since a
    // part of this run's file could not be written.
    std::set<std::string> earlierKept;
    // The folders looked at for a stored state left part way through
    // taking its names, in this run.
    std::set<std::string> checkedFolders;
    // The files read at the start of this run, by name, as they were when
    // first read, until the start ends (filesReadChecked).
    std::map<std::string, storedstate::FileRead> filesRead;
    // Those of them held open until then (on a file system that keeps no
    // time of birth).
    std::size_t filesHeld = 0;
    bool filesReadChecked = false;
    bool holding = false;
    int commitAtOnce = 0;
    int storedStateFiles = 0;
    std::string closingNote;
};

void removePendingFiles();

PendingFiles& pendingFiles() {
    static PendingFiles files;
    static const bool registered = [] { return std::atexit(removePendingFiles) == 0; }();
    (void)registered;
    return files;
}

void removePendingFiles() {
    PendingFiles& files = pendingFiles();
    std::lock_guard lock(files.mutex);
    for (const std::string& name : files.names) std::remove(name.c_str());
    files.names.clear();
}

void track(const std::string& name) {
    PendingFiles& files = pendingFiles();
    std::lock_guard lock(files.mutex);
    files.names.insert(name);
}

void untrack(const std::string& name) {
    PendingFiles& files = pendingFiles();
    std::lock_guard lock(files.mutex);
    files.names.erase(name);
}

using storedstate::newTemporaryName;

// The file a chain of symbolic links under name ends at (name itself when
// it is no link); the last link's target need not exist.
std::string followLinks(const std::string& name) {
    namespace fs = std::filesystem;
    fs::path p(name);
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info {};
        if (::lstat(p.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return p.string();
        std::error_code error;
        const fs::path to = fs::read_symlink(p, error);
        if (error) return p.string();
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    return p.string();
}

std::string absoluteName(const std::string& name) {
    std::error_code error;
    const std::filesystem::path p = std::filesystem::absolute(name.empty() ? "." : name, error);
    return (error ? std::filesystem::path(name) : p).lexically_normal().string();
}

// The folder of a file's name, absolute.
std::string folderOf(const std::string& fileName) {
    const std::filesystem::path parent = std::filesystem::path(fileName).parent_path();
    return absoluteName(parent.empty() ? "." : parent.string());
}

// Renames a temporary file to target; 0 or the errno (the temporary file is
// then removed).
int renameTemporary(const std::string& temporary, const std::string& target) {
    errno = 0;
    if (std::rename(temporary.c_str(), target.c_str()) == 0) return 0;
    const int error = errno != 0 ? errno : EIO;
    std::remove(temporary.c_str());
    return error;
}

}  // namespace

namespace storedstate {

namespace {
std::atomic<unsigned long> temporaryCounter{0};
}  // namespace

std::string newTemporaryName(const std::string& beside) {
    const std::string tag = "." + std::to_string(thisProcessNumber()) + "_";
    for (;;) {
        std::string name = beside + tag + std::to_string(++temporaryCounter) + ".tmp";
        struct stat info {};
        if (::lstat(name.c_str(), &info) != 0) return name;
    }
}

TemporaryFileName temporaryFileParts(const std::string& name) {
    constexpr std::string_view suffix = ".tmp";
    if (name.size() <= suffix.size() || !name.ends_with(suffix)) return {};
    const std::size_t end = name.size() - suffix.size();
    std::size_t p = end;
    while (p > 0 && std::isdigit(static_cast<unsigned char>(name[p - 1]))) --p;
    if (p == end || p == 0 || name[p - 1] != '_') return {};
    const std::size_t pidEnd = p - 1;
    std::size_t q = pidEnd;
    while (q > 0 && std::isdigit(static_cast<unsigned char>(name[q - 1]))) --q;
    if (q == pidEnd || q <= 1 || name[q - 1] != '.' || pidEnd - q > 9) return {};
    return {name.substr(0, q - 1), std::stol(name.substr(q, pidEnd - q))};
}

}  // namespace storedstate

using storedstate::TemporaryFileName;
using storedstate::temporaryFileParts;

ReplacedFile::ReplacedFile(std::string finalName) : finalName_(std::move(finalName)) {
    // A link keeps pointing where it points: the file it points to is the
    // one replaced.
    const std::string target = followLinks(finalName_);
    // A device or pipe standing there is written through as it is:
    // renaming a file over it would replace it.
    struct stat info {};
    if (::lstat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return;
    if (target != finalName_) targetName_ = target;
    temporaryName_ = newTemporaryName(targetName());
    PendingFiles& files = pendingFiles();
    std::lock_guard lock(files.mutex);
    files.names.insert(temporaryName_);
    storedState_ = files.storedStateFiles > 0;
}

ReplacedFile ReplacedFile::keptApartFrom(std::string finalName) {
    ReplacedFile file;
    file.finalName_ = std::move(finalName);
    const std::string target = followLinks(file.finalName_);
    if (target != file.finalName_) file.targetName_ = target;
    file.temporaryName_ = newTemporaryName(file.targetName() + incompleteExtension);
    file.keptApart_ = true;
    track(file.temporaryName_);
    return file;
}

ReplacedFile::~ReplacedFile() { discard(); }

ReplacedFile::ReplacedFile(ReplacedFile&& other) noexcept
    : finalName_(std::move(other.finalName_)),
      targetName_(std::move(other.targetName_)),
      temporaryName_(std::exchange(other.temporaryName_, std::string())),
      held_(std::exchange(other.held_, false)),
      storedState_(std::exchange(other.storedState_, false)),
      keptApart_(std::exchange(other.keptApart_, false)) {}

ReplacedFile& ReplacedFile::operator=(ReplacedFile&& other) noexcept {
    if (this != &other) {
        discard();
        finalName_ = std::move(other.finalName_);
        targetName_ = std::move(other.targetName_);
        temporaryName_ = std::exchange(other.temporaryName_, std::string());
        held_ = std::exchange(other.held_, false);
        storedState_ = std::exchange(other.storedState_, false);
        keptApart_ = std::exchange(other.keptApart_, false);
    }
    return *this;
}

int ReplacedFile::commit() {
    if (!pending()) return 0;
    const int error =
        renameTemporary(temporaryName_, keptApart_ ? targetName() + incompleteExtension : targetName());
    untrack(temporaryName_);
    temporaryName_.clear();
    return error;
}

int ReplacedFile::keepAsIncomplete() {
    if (!pending()) return 0;
    const int error = renameTemporary(temporaryName_, targetName() + incompleteExtension);
    untrack(temporaryName_);
    temporaryName_.clear();
    return error;
}

void ReplacedFile::discard() {
    if (!pending()) return;
    std::remove(temporaryName_.c_str());
    untrack(temporaryName_);
    temporaryName_.clear();
}

bool ReplacedFile::holdUntilRunEnds() {
    if (!pending()) return false;
    PendingFiles& files = pendingFiles();
    std::lock_guard lock(files.mutex);
    if (!files.holding || files.commitAtOnce > 0) return false;
    const HeldFile file{temporaryName_, targetName(), 0, keptApart_, storedState_};
    auto [entry, added] = files.held.try_emplace(finalName_, file);
    if (!added && entry->second.temporary != temporaryName_) {
        // The file of the same name written earlier in this run gives way.
        std::remove(entry->second.temporary.c_str());
        files.names.erase(entry->second.temporary);
        entry->second = file;
    }
    held_ = true;
    return true;
}

namespace RunOutputs {

namespace {

// Takes the waiting files out of the registry and ends the holding.
std::map<std::string, HeldFile> takeHeld() {
    PendingFiles& files = pendingFiles();
    std::lock_guard lock(files.mutex);
    files.holding = false;
    files.earlierKept.clear();
    for (const auto& [finalName, file] : files.held) files.names.erase(file.temporary);
    return std::exchange(files.held, {});
}

// A netCDF file (classic or HDF5 based) is no sequence of rows: its part
// after a save is no file of its own.
bool isNetcdfFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    char magic[4] = {};
    in.read(magic, sizeof magic);
    return in.gcount() >= 3 && ((magic[0] == 'C' && magic[1] == 'D' && magic[2] == 'F') ||
                                (in.gcount() == 4 && magic[0] == '\x89' && magic[1] == 'H' && magic[2] == 'D' &&
                                 magic[3] == 'F'));
}

// Writes the bytes of from beyond its first `skip` into a new file beside
// target and renames it over target; 0 or the errno (nothing is then left
// behind).
int copyOver(const std::string& from, std::uintmax_t skip, const std::string& target) {
    const std::string temporary = newTemporaryName(target);
    errno = 0;
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!in || !out) {
        const int error = errno != 0 ? errno : EIO;
        out.close();
        std::remove(temporary.c_str());
        return error;
    }
    in.seekg(static_cast<std::streamoff>(skip));
    std::vector<char> block(1 << 16);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        if (in.gcount() > 0) out.write(block.data(), in.gcount());
    }
    out.close();
    if (!out || in.bad()) {
        const int error = errno != 0 ? errno : EIO;
        std::remove(temporary.c_str());
        return error;
    }
    return renameTemporary(temporary, target);
}

// Removes the ".incomplete" file of an earlier failed run (a regular file
// only); true when one went.
bool removeStaleIncomplete(const std::string& incomplete) {
    struct stat info {};
    return ::lstat(incomplete.c_str(), &info) == 0 && S_ISREG(info.st_mode) && std::remove(incomplete.c_str()) == 0;
}

}  // namespace

void begin() {
    PendingFiles& files = pendingFiles();
    std::lock_guard lock(files.mutex);
    files.holding = true;
    files.earlierKept.clear();
    files.checkedFolders.clear();
    files.filesRead.clear();
    files.filesHeld = 0;
    files.filesReadChecked = false;
    files.closingNote.clear();
}

bool holding() {
    PendingFiles& files = pendingFiles();
    std::lock_guard lock(files.mutex);
    return files.holding;
}

std::size_t heldCount() {
    PendingFiles& files = pendingFiles();
    std::lock_guard lock(files.mutex);
    return files.held.size();
}

std::string writeNameOf(const std::string& finalName) {
    PendingFiles& files = pendingFiles();
    std::lock_guard lock(files.mutex);
    const auto entry = files.held.find(finalName);
    return entry == files.held.end() ? finalName : entry->second.temporary;
}

namespace {

storedstate::CommitSeam storedStateRenameSeam;

// A file of the stored state, waiting to take its name.
struct WaitingStateFile {
    std::string finalName;
    HeldFile file;
};

// Gives the files of a stored state their names behind the lists of their
// folders (storedstate::takeNames); a file that cannot take its name keeps
// its temporary file and its folder's list, so that the state is completed
// or refused by the next reader.  When the set cannot start taking its
// names, it goes to its ".incomplete" names and the earlier state stays.
void commitStoredState(const std::vector<WaitingStateFile>& set, std::vector<FailedRename>& failed,
                       std::size_t& staleRemoved, StoredStateKeptApart& kept) {
    if (set.empty()) return;
    std::vector<storedstate::WaitingFile> files;
    // Whether an earlier state stands under every name of the set.
    bool earlier = true;
    for (const WaitingStateFile& w : set) {
        files.push_back({w.file.temporary, w.file.target});
        struct stat info {};
        earlier = earlier && ::stat(w.file.target.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    }
    storedstate::SetOutcome outcome = storedstate::takeNames(files, storedStateRenameSeam);
    kept.entries = std::move(outcome.entries);
    std::vector<bool> named(set.size(), outcome.listFailureName.empty());
    for (const auto& [index, error] : outcome.failed) {
        failed.push_back(FailedRename{set[index].finalName, error, {}});
        named[index] = false;
    }
    if (!outcome.listFailureName.empty()) {
        // Without its lists the set cannot take its names as one: the
        // earlier state stays, this run's goes beside it.
        failed.push_back(FailedRename{outcome.listFailureName, outcome.listFailureError,
                                      outcome.lockNotHad
                                          ? "the stored state could not take its names: " + outcome.listFailureReason
                                          : std::string()});
        kept.happened = true;
        kept.notNamedReason = outcome.listFailureReason;
        kept.earlierWhole = earlier;
        for (const WaitingStateFile& w : set) {
            const std::string incomplete = w.file.target + incompleteExtension;
            if (renameTemporary(w.file.temporary, incomplete) == 0) kept.incompleteFiles.push_back(incomplete);
        }
        return;
    }
    for (std::size_t i = 0; i < set.size(); ++i)
        if (named[i] && removeStaleIncomplete(set[i].file.target + incompleteExtension)) ++staleRemoved;
}

}  // namespace

void setStoredStateRenameSeam(storedstate::CommitSeam seam) { storedStateRenameSeam = std::move(seam); }

std::vector<FailedRename> commitAll(std::size_t* staleIncompleteRemoved, StoredStateKeptApart* keptApart) {
    std::set<std::string> earlierKept;
    {
        PendingFiles& files = pendingFiles();
        std::lock_guard lock(files.mutex);
        earlierKept = files.earlierKept;
    }
    StoredStateKeptApart kept;
    kept.happened = !earlierKept.empty();
    if (kept.happened) {
        kept.earlierName = *earlierKept.begin();
        // An earlier state stands under the name: it stays whole, with every
        // file of it.  Without one, only the file whose part failed is kept
        // apart.
        struct stat info {};
        kept.earlierWhole = ::stat(kept.earlierName.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    }
    std::vector<FailedRename> failed;
    std::vector<WaitingStateFile> stateSet;
    std::size_t removed = 0;
    for (const auto& [finalName, file] : takeHeld()) {
        if (file.keptApart || (file.storedState && kept.earlierWhole)) {
            // The earlier file stays; what the run wrote of this one is
            // kept beside it.
            const std::string incomplete = file.target + incompleteExtension;
            if (const int error = renameTemporary(file.temporary, incomplete); error != 0)
                failed.push_back(FailedRename{incomplete, error, {}});
            else if (file.storedState)
                kept.incompleteFiles.push_back(incomplete);
            continue;
        }
        if (file.storedState) {
            stateSet.push_back(WaitingStateFile{finalName, file});
            continue;
        }
        if (const int error = renameTemporary(file.temporary, file.target); error != 0) {
            failed.push_back(FailedRename{finalName, error, {}});
            continue;
        }
        // What a failed run left of this name is older than what it now holds.
        if (removeStaleIncomplete(file.target + incompleteExtension)) ++removed;
    }
    commitStoredState(stateSet, failed, removed, kept);
    if (staleIncompleteRemoved) *staleIncompleteRemoved = removed;
    if (keptApart) *keptApart = std::move(kept);
    return failed;
}

std::vector<FailedRename> saveAll() {
    // The list is copied: the copies take time, and nothing else changes it
    // while the time loop saves.
    std::map<std::string, HeldFile> held;
    {
        PendingFiles& files = pendingFiles();
        std::lock_guard lock(files.mutex);
        if (!files.holding) return {};
        held = files.held;
    }
    std::vector<FailedRename> failed;
    for (const auto& [finalName, file] : held) {
        if (file.keptApart || file.storedState) continue;
        std::error_code sizeError;
        const std::uintmax_t bytes = std::filesystem::file_size(file.temporary, sizeError);
        int error = sizeError ? (sizeError.value() != 0 ? sizeError.value() : EIO) : 0;
        if (error == 0) error = copyOver(file.temporary, 0, file.target);
        if (error != 0) {
            failed.push_back(FailedRename{finalName, error, {}});
            continue;
        }
        PendingFiles& files = pendingFiles();
        std::lock_guard lock(files.mutex);
        const auto entry = files.held.find(finalName);
        if (entry != files.held.end() && entry->second.temporary == file.temporary) entry->second.savedBytes = bytes;
    }
    return failed;
}

std::size_t keepAllAsIncomplete(std::size_t* staleIncompleteRemoved, std::size_t* storedStateKept) {
    std::size_t kept = 0;
    std::size_t removed = 0;
    std::size_t state = 0;
    for (const auto& [finalName, file] : takeHeld()) {
        const std::string incomplete = file.target + incompleteExtension;
        if (file.savedBytes == 0 || isNetcdfFile(file.temporary)) {
            if (renameTemporary(file.temporary, incomplete) == 0) {
                ++kept;
                if (file.storedState) ++state;
            }
            continue;
        }
        // Saved during the run: its final name holds the rows up to the
        // save, the ".incomplete" file the rows after it.
        std::error_code error;
        const std::uintmax_t bytes = std::filesystem::file_size(file.temporary, error);
        if (!error && bytes > file.savedBytes) {
            if (copyOver(file.temporary, file.savedBytes, incomplete) == 0) ++kept;
        } else if (!error && removeStaleIncomplete(incomplete)) {
            // Nothing after the save: what a failed run left of this name
            // is older than the saved rows.
            ++removed;
        }
        std::remove(file.temporary.c_str());
    }
    if (staleIncompleteRemoved) *staleIncompleteRemoved = removed;
    if (storedStateKept) *storedStateKept = state;
    return kept;
}

bool keepEarlierFile(const std::string& finalName) {
    PendingFiles& files = pendingFiles();
    std::lock_guard lock(files.mutex);
    if (!files.holding) return false;
    files.earlierKept.insert(finalName);
    if (const auto entry = files.held.find(finalName); entry != files.held.end()) entry->second.keptApart = true;
    return true;
}

bool keepsEarlierFile(const std::string& finalName) {
    PendingFiles& files = pendingFiles();
    std::lock_guard lock(files.mutex);
    return files.earlierKept.contains(finalName);
}

void discardAll() {
    for (const auto& [finalName, file] : takeHeld()) std::remove(file.temporary.c_str());
}

CommitAtOnce::CommitAtOnce() {
    PendingFiles& files = pendingFiles();
    std::lock_guard lock(files.mutex);
    ++files.commitAtOnce;
}

CommitAtOnce::~CommitAtOnce() {
    PendingFiles& files = pendingFiles();
    std::lock_guard lock(files.mutex);
    --files.commitAtOnce;
}

StoredStateFiles::StoredStateFiles() {
    PendingFiles& files = pendingFiles();
    std::lock_guard lock(files.mutex);
    ++files.storedStateFiles;
}

StoredStateFiles::~StoredStateFiles() {
    PendingFiles& files = pendingFiles();
    std::lock_guard lock(files.mutex);
    --files.storedStateFiles;
}

void setClosingNote(std::string note) {
    PendingFiles& files = pendingFiles();
    std::lock_guard lock(files.mutex);
    files.closingNote = std::move(note);
}

std::string takeClosingNote() {
    PendingFiles& files = pendingFiles();
    std::lock_guard lock(files.mutex);
    return std::exchange(files.closingNote, std::string());
}

}  // namespace RunOutputs

namespace {

// Removes the temporary file at path, made by process pid, when that process
// no longer runs or started after the file was written (a later process of
// the same number, this one included).
bool removeIfOfEndedRun(const std::filesystem::path& path, long pid) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (!storedstate::writtenByEndedProcess(pid, info.st_mtim)) return false;
    std::error_code error;
    return std::filesystem::remove(path, error);
}

std::filesystem::path folderPath(const std::string& folder) {
    return folder.empty() ? std::filesystem::path(".") : std::filesystem::path(folder);
}

// Removes from folder the temporary files of ended runs that were to
// replace one of the files names (with their ".incomplete" files too when
// withIncomplete); those of the processes kept stay.
std::size_t removeStaleTemporaryFilesNamed(const std::filesystem::path& folder, const std::set<std::string>& names,
                                           bool withIncomplete, const std::set<long>& kept) {
    std::error_code error;
    std::filesystem::directory_iterator files(folder, error);
    if (error) return 0;
    std::size_t removed = 0;
    for (const std::filesystem::directory_entry& entry : files) {
        const TemporaryFileName parts = temporaryFileParts(entry.path().filename().string());
        if (parts.pid <= 0 || kept.contains(parts.pid)) continue;
        std::string base = parts.base;
        if (withIncomplete && !names.contains(base) && base.ends_with(incompleteExtension))
            base.resize(base.size() - std::string_view(incompleteExtension).size());
        if (names.contains(base) && removeIfOfEndedRun(entry.path(), parts.pid)) ++removed;
    }
    return removed;
}

}  // namespace

std::size_t removeStaleTemporaryFiles(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::directory_iterator entries(folderPath(folder), error);
    if (error) return 0;
    // The files of a stored state left part way through taking its names
    // are its trace: they stay until it is completed.
    const std::set<long> kept = storedstate::listedProcesses(folderPath(folder).string());
    std::size_t removed = 0;
    for (const fs::directory_entry& entry : entries) {
        const long pid = temporaryFileParts(entry.path().filename().string()).pid;
        if (pid > 0 && !kept.contains(pid) && removeIfOfEndedRun(entry.path(), pid)) ++removed;
    }
    return removed;
}

std::size_t removeStaleTemporaryFilesOfLinks(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path own = fs::canonical(folderPath(folder), error);
    if (error) return 0;
    fs::directory_iterator entries(own, error);
    if (error) return 0;
    // The names of the linked files, by the folder they stand in.
    std::map<fs::path, std::set<std::string>> linked;
    for (const fs::directory_entry& entry : entries) {
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) continue;
        const fs::path target = followLinks(entry.path().string());
        // A folder or a device has no temporary files beside it.
        if (::lstat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) continue;
        std::error_code folderError;
        const fs::path beside = fs::canonical(target.has_parent_path() ? target.parent_path() : fs::path("."),
                                              folderError);
        // The temporary files of the output folder itself are removed with it.
        if (folderError || beside == own) continue;
        linked[beside].insert(target.filename().string());
    }
    const std::set<long> kept = storedstate::listedProcesses(own.string());
    std::size_t removed = 0;
    for (const auto& [beside, names] : linked)
        removed += removeStaleTemporaryFilesNamed(beside, names, true, kept);
    return removed;
}

std::size_t removeStaleTemporaryFilesOf(const std::string& fileName) {
    const std::filesystem::path file(fileName);
    return removeStaleTemporaryFilesNamed(folderPath(file.parent_path().string()), {file.filename().string()}, false, {});
}

void requireWholeStoredState(Logger* log, const std::string& fileName) {
    // The folder of the name, and that of the file a link there points to.
    std::set<std::string> folders = {folderOf(fileName)};
    if (const std::string linked = followLinks(fileName); linked != fileName) folders.insert(folderOf(linked));
    for (const std::string& folder : folders) {
        {
            PendingFiles& files = pendingFiles();
            std::lock_guard lock(files.mutex);
            if (files.checkedFolders.contains(folder)) continue;
        }
        storedstate::requireWholeIn(log, folder);
        PendingFiles& files = pendingFiles();
        std::lock_guard lock(files.mutex);
        files.checkedFolders.insert(folder);
    }
    // The file as it is now, before it is opened: one that takes the name
    // from now on is another file.  Where the file system keeps no time of
    // birth, the first files read are held open until the end of the start,
    // so that none of their inode numbers goes to a later file; a start may
    // read thousands of files, and the others are told by their size and
    // the time of their last write.
    PendingFiles& files = pendingFiles();
    std::lock_guard lock(files.mutex);
    storedstate::FileRead read;
    if (!files.filesReadChecked && !files.filesRead.contains(fileName) &&
        storedstate::fileAsItStands(fileName, read, files.filesHeld < filesHeldMost)) {
        files.filesHeld += read.identity == storedstate::Identity::held;
        files.filesRead.emplace(fileName, std::move(read));
    }
}

void requireStoredStateReadWhole(Logger* log) {
    std::vector<std::string> folders;
    std::vector<storedstate::FileRead> read;
    {
        PendingFiles& files = pendingFiles();
        std::lock_guard lock(files.mutex);
        if (files.filesReadChecked) return;
        files.filesReadChecked = true;
        folders.assign(files.checkedFolders.begin(), files.checkedFolders.end());
        for (auto& [name, file] : files.filesRead) read.push_back(std::move(file));
        files.filesRead.clear();
        files.filesHeld = 0;
    }
    storedstate::requireUnchangedSinceRead(log, folders, read);
}

void removeTemporaryFilesOfEndedRuns(Logger* log, const std::string& folder) {
    // A stored state left part way is completed before anything of the
    // folder is removed; one that cannot be keeps its files.
    storedstate::settleAtStart(log, absoluteName(folderPath(folder).string()));
    const std::size_t removed = removeStaleTemporaryFiles(folder);
    const std::size_t besideLinks = removeStaleTemporaryFilesOfLinks(folder);
    if (!log) return;
    const std::string folderName = fullPath(folder.empty() ? "." : folder);
    if (removed > 0)
        *log << "INFO: removed " << removed << " temporary file" << (removed == 1 ? "" : "s")
             << " of ended runs from the output folder " << folderName << "[end-entry]";
    if (besideLinks > 0)
        *log << "INFO: removed " << besideLinks << " temporary file" << (besideLinks == 1 ? "" : "s")
             << " of ended runs beside the files that links of the output folder " << folderName << " point to"
             << "[end-entry]";
}

std::string danglingLinkFolder(const std::string& name) {
    namespace fs = std::filesystem;
    struct stat info {};
    if (::lstat(name.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return {};
    const fs::path target = followLinks(name);
    std::error_code error;
    if (!target.has_parent_path() || fs::exists(target.parent_path(), error) || error) return {};
    // The target as the link gives it; for a chain of links, the file the
    // chain ends at.
    const fs::path linkedTo = fs::read_symlink(name, error);
    if (error) return {};
    const fs::path link(name);
    const fs::path shown =
        (linkedTo.is_absolute() ? linkedTo : link.parent_path() / linkedTo) == target ? linkedTo : target;
    return link.filename().string() + " is a link to " + shown.string() + ", whose folder " +
           shown.parent_path().string() + " does not exist";
}

SectionWriteFailure writeFileSection(const std::string& finalName, const std::string& text, bool startsFile) {
    const std::string appendTo = RunOutputs::writeNameOf(finalName);
    // A section of the run that failed before keeps the file of an earlier
    // run under its name: the later sections go to a file of their own,
    // which ends as ".incomplete".
    const bool earlierKept = RunOutputs::keepsEarlierFile(finalName);
    // A run that holds its outputs adds only to a file it started itself.
    const bool starts = (startsFile && !earlierKept) || (RunOutputs::holding() && appendTo == finalName);
    ReplacedFile started;
    if (starts) {
        started = earlierKept ? ReplacedFile::keptApartFrom(finalName) : ReplacedFile(finalName);
        started.markStoredState();
    }
    const std::string& name = starts ? started.writeName() : appendTo;
    int error = 0;
    FileHandle file = openFileHandle(name, starts ? "w" : "a", error);
    if (!file) return {error, true};
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size()) return {errno != 0 ? errno : EIO, false};
    errno = 0;
    if (!closeFile(file)) return {errno != 0 ? errno : EIO, false};
    // The temporary file of a failed write goes with `started`.
    if (starts) error = started.holdOrCommit();
    return {error, false};
}

std::string earlierFileKeptNote(const std::string& finalName) {
    if (!RunOutputs::keepEarlierFile(finalName)) return {};
    struct stat info {};
    const bool earlier = ::stat(finalName.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    return std::string("\n") +
           (earlier ? "the stored state of the earlier run stays whole under its names; the files of this run's "
                      "state are kept apart under \".incomplete\" names, listed at the end of the run"
                    : "no stored state of an earlier run stands under this name, and none of this run takes it; "
                      "the sections this run writes are kept apart under an \".incomplete\" name, given at the "
                      "end of the run");
}

std::string storedStateKeptApartWarning(const RunOutputs::StoredStateKeptApart& kept) {
    if (!kept.happened) return {};
    std::string text;
    if (!kept.notNamedReason.empty())
        // Nothing of this run's set took its name: whatever stood under the
        // names, an earlier run's whole state included, stays as it was.
        text = "WARNING: the stored state of this run could not take its names, since " + kept.notNamedReason +
               "; what stood under its names stays as it was" +
               (kept.earlierWhole ? ", the stored state of an earlier run whole" : "");
    else
        text = std::string("WARNING: a part of the stored state of this run could not be written; ") +
               (kept.earlierWhole ? "the stored state of the earlier run stays whole under its names (" + kept.earlierName +
                                    " and the files read back with it)"
                              : "no stored state of an earlier run stood under " + kept.earlierName);
    if (kept.incompleteFiles.empty()) return text + "; nothing of this run's state was kept";
    text += "; this run's state is in ";
    for (std::size_t i = 0; i < kept.incompleteFiles.size(); ++i)
        text += (i == 0 ? "\"" : ", \"") + kept.incompleteFiles[i] + "\"";
    return text;
}

void closeAndCommit(Logger* log, FileHandle& file, ReplacedFile& output) {
    errno = 0;
    int error = closeFile(file) ? 0 : (errno != 0 ? errno : EIO);
    if (error == 0) error = output.holdOrCommit();
    if (error == 0) return;
    output.discard();
    if (log) *log << "FATAL: error closing " << output.finalName() << openFailureReason(output.finalName(), error)
                  << "[end-entry]";
    throw 27;
}
