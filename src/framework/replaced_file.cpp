#include "framework/replaced_file.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "framework/file_errors.h"
#include "shell/log/logger.h"

namespace {

// The temporary files of the process not yet committed or removed, for the
// clean-up when the process ends through exit() (the Ctrl-C choice to stop at
// once) without unwinding the objects that own them.
struct PendingFiles {
    std::mutex mutex;
    std::set<std::string> names;
    // The complete files that wait for the end of the run: final name ->
    // temporary name.
    std::map<std::string, std::string> held;
    bool holding = false;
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

std::atomic<unsigned long> temporaryCounter{0};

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

ReplacedFile::ReplacedFile(std::string finalName) : finalName_(std::move(finalName)) {
    // A device, pipe or symbolic link standing under the name is written
    // through as it is: renaming a file over it would replace it.
    struct stat info {};
    if (::lstat(finalName_.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return;
    temporaryName_ = finalName_ + "." + std::to_string(static_cast<long>(::getpid())) + "_" +
                     std::to_string(++temporaryCounter) + ".tmp";
    track(temporaryName_);
}

ReplacedFile::~ReplacedFile() { discard(); }

ReplacedFile::ReplacedFile(ReplacedFile&& other) noexcept
    : finalName_(std::move(other.finalName_)),
      temporaryName_(std::exchange(other.temporaryName_, std::string())),
      held_(std::exchange(other.held_, false)) {}

ReplacedFile& ReplacedFile::operator=(ReplacedFile&& other) noexcept {
    if (this != &other) {
        discard();
        finalName_ = std::move(other.finalName_);
        temporaryName_ = std::exchange(other.temporaryName_, std::string());
        held_ = std::exchange(other.held_, false);
    }
    return *this;
}

int ReplacedFile::commit() {
    if (!pending()) return 0;
    const int error = renameTemporary(temporaryName_, finalName_);
    untrack(temporaryName_);
    temporaryName_.clear();
    return error;
}

int ReplacedFile::keepAsIncomplete() {
    if (!pending()) return 0;
    const int error = renameTemporary(temporaryName_, finalName_ + incompleteExtension);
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
    if (!files.holding) return false;
    auto [entry, added] = files.held.try_emplace(finalName_, temporaryName_);
    if (!added && entry->second != temporaryName_) {
        // The file of the same name written earlier in this run gives way.
        std::remove(entry->second.c_str());
        files.names.erase(entry->second);
        entry->second = temporaryName_;
    }
    held_ = true;
    return true;
}

namespace RunOutputs {

namespace {

// Takes the waiting files out of the registry and ends the holding.
std::map<std::string, std::string> takeHeld() {
    PendingFiles& files = pendingFiles();
    std::lock_guard lock(files.mutex);
    files.holding = false;
    for (const auto& [finalName, temporary] : files.held) files.names.erase(temporary);
    return std::exchange(files.held, {});
}

}  // namespace

void begin() {
    PendingFiles& files = pendingFiles();
    std::lock_guard lock(files.mutex);
    files.holding = true;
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
    return entry == files.held.end() ? finalName : entry->second;
}

std::vector<FailedRename> commitAll() {
    std::vector<FailedRename> failed;
    for (const auto& [finalName, temporary] : takeHeld())
        if (const int error = renameTemporary(temporary, finalName); error != 0)
            failed.push_back(FailedRename{finalName, error});
    return failed;
}

std::size_t keepAllAsIncomplete() {
    std::size_t kept = 0;
    for (const auto& [finalName, temporary] : takeHeld())
        if (renameTemporary(temporary, finalName + incompleteExtension) == 0) ++kept;
    return kept;
}

void discardAll() {
    for (const auto& [finalName, temporary] : takeHeld()) std::remove(temporary.c_str());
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

// The process id in a temporary name "<name>.<pid>_<n>.tmp", or 0 when the
// name is not of that form.
long temporaryFileProcess(const std::string& name) {
    constexpr std::string_view suffix = ".tmp";
    if (name.size() <= suffix.size() || !name.ends_with(suffix)) return 0;
    const std::size_t end = name.size() - suffix.size();
    std::size_t p = end;
    while (p > 0 && std::isdigit(static_cast<unsigned char>(name[p - 1]))) --p;
    if (p == end || p == 0 || name[p - 1] != '_') return 0;
    const std::size_t pidEnd = p - 1;
    std::size_t q = pidEnd;
    while (q > 0 && std::isdigit(static_cast<unsigned char>(name[q - 1]))) --q;
    if (q == pidEnd || q <= 1 || name[q - 1] != '.' || pidEnd - q > 9) return 0;
    return std::stol(name.substr(q, pidEnd - q));
}

// The boot time of the host in seconds since the epoch; 0 when unknown.
long long bootTime() {
    std::ifstream in("/proc/stat");
    std::string word;
    while (in >> word)
        if (word == "btime") {
            long long seconds = 0;
            in >> seconds;
            return seconds;
        }
    return 0;
}

bool processRuns(long pid) {
    if (pid == static_cast<long>(::getpid())) return true;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

std::size_t removeStaleTemporaryFiles(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::directory_iterator entries(folder.empty() ? fs::path(".") : fs::path(folder), error);
    if (error) return 0;
    const long long boot = bootTime();
    std::size_t removed = 0;
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        const long pid = temporaryFileProcess(name);
        if (pid <= 0) continue;
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        const bool beforeBoot = boot > 0 && static_cast<long long>(info.st_mtime) < boot;
        // A file of this process is its own, whatever its age.
        if (pid == static_cast<long>(::getpid())) continue;
        if (!beforeBoot && processRuns(pid)) continue;
        if (fs::remove(entry.path(), error)) ++removed;
    }
    return removed;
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
