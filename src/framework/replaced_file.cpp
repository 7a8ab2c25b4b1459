#include "framework/replaced_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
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
    : finalName_(std::move(other.finalName_)), temporaryName_(std::exchange(other.temporaryName_, std::string())) {}

ReplacedFile& ReplacedFile::operator=(ReplacedFile&& other) noexcept {
    if (this != &other) {
        discard();
        finalName_ = std::move(other.finalName_);
        temporaryName_ = std::exchange(other.temporaryName_, std::string());
    }
    return *this;
}

int ReplacedFile::commit() {
    if (!pending()) return 0;
    if (std::rename(temporaryName_.c_str(), finalName_.c_str()) != 0) {
        const int error = errno != 0 ? errno : EIO;
        discard();
        return error;
    }
    untrack(temporaryName_);
    temporaryName_.clear();
    return 0;
}

void ReplacedFile::discard() {
    if (!pending()) return;
    std::remove(temporaryName_.c_str());
    untrack(temporaryName_);
    temporaryName_.clear();
}

void closeAndCommit(Logger* log, FileHandle& file, ReplacedFile& output) {
    errno = 0;
    int error = closeFile(file) ? 0 : (errno != 0 ? errno : EIO);
    if (error == 0) error = output.commit();
    if (error == 0) return;
    output.discard();
    if (log) *log << "FATAL: error closing " << output.finalName() << openFailureReason(output.finalName(), error)
                  << "[end-entry]";
    throw 27;
}
