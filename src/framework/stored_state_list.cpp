#include "framework/stored_state_list.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string_view>
#include <thread>

#include "framework/whole_numbers.h"
#include "shell/log/logger.h"

namespace storedstate {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view listPrefix = "stored_state.";
constexpr std::string_view listSuffix = ".renaming";
constexpr std::string_view listHead = "# the stored model state of process ";
// A set has a few hundred files at most; a larger list is none a run wrote.
constexpr long long listSizeLimit = 1 << 20;
// How long a reader waits for a set that takes its names in another run.
constexpr auto readerWait = std::chrono::seconds(5);
// How long a run waits for its turn to give its set its names.
constexpr auto writerWait = std::chrono::seconds(30);
constexpr auto lockPoll = std::chrono::milliseconds(20);

// The process id of a list's name "stored_state.<pid>.renaming"; 0 when the
// name is none.
long listProcess(std::string_view fileName) {
    if (fileName.size() <= listPrefix.size() + listSuffix.size() || !fileName.starts_with(listPrefix) ||
        !fileName.ends_with(listSuffix))
        return 0;
    const std::string_view digits =
        fileName.substr(listPrefix.size(), fileName.size() - listPrefix.size() - listSuffix.size());
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
        return 0;
    return std::stol(std::string(digits));
}

std::string listName(long pid) {
    return std::string(listPrefix) + std::to_string(pid) + std::string(listSuffix);
}

// The start of process pid in clock ticks after the host's boot, as the
// kernel gives it (field 22 of /proc/<pid>/stat); 0 when unknown.
long long processStart(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return 0;
    // The command name (field 2) is in parentheses and may hold blanks.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    for (int number = 3; fields >> field; ++number)
        if (number == 22) {
            long value = 0;
            return parseWholeLong(field, value) && value > 0 ? value : 0;
        }
    return 0;
}

// A process as a list names it: its number and its start.
struct Writer {
    long pid = 0;
    long long started = 0;  // 0: unknown
};

Writer thisProcess() {
    const long pid = static_cast<long>(::getpid());
    return {pid, processStart(pid)};
}

bool isThisProcess(const Writer& w) {
    const Writer self = thisProcess();
    return w.pid == self.pid && (w.started == 0 || self.started == 0 || w.started == self.started);
}

// True while the very process that wrote a list runs: a later process of
// the same number (the number wrapped, or the list's run was in another pid
// namespace) is another one.
bool stillRuns(const Writer& w) {
    if (!processRuns(w.pid)) return false;
    if (w.started == 0) return true;
    const long long now = processStart(w.pid);
    return now == 0 || now == w.started;
}

// A plain name of a file in the list's folder.
bool isPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "no regular file";
}

// An open folder, the names of whose files a list holds; the lock of the
// folder for the renames of a set goes with it.
class Folder {
public:
    explicit Folder(std::string path)
        : path_(std::move(path)), fd_(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~Folder() {
        if (fd_ >= 0) ::close(fd_);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    bool opened() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    std::string nameOf(const std::string& entry) const { return (fs::path(path_) / entry).string(); }

    // Takes the folder's lock, waiting until `until`; false when another run
    // held it all that time.  Where the file system has no locks, a set
    // takes its names without one.
    bool lock(Clock::time_point until) {
        for (;;) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return locked_ = true;
            if (errno != EWOULDBLOCK && errno != EINTR) return true;
            if (Clock::now() >= until) return false;
            std::this_thread::sleep_for(lockPoll);
        }
    }
    void unlock() {
        if (locked_) ::flock(fd_, LOCK_UN);
        locked_ = false;
    }

    // The list names in the folder, in order.  The temporary files of lists
    // that ended runs left go on the way.
    std::vector<std::string> lists() const {
        std::vector<std::string> names;
        std::error_code error;
        fs::directory_iterator entries(path_, error);
        if (error) return names;
        for (const fs::directory_entry& entry : entries) {
            const std::string name = entry.path().filename().string();
            if (listProcess(name) > 0) {
                names.push_back(name);
                continue;
            }
            if (!name.starts_with(listPrefix)) continue;
            const TemporaryFileName parts = temporaryFileParts(name);
            struct stat info {};
            if (parts.pid > 0 && listProcess(parts.base) == parts.pid && !processRuns(parts.pid) &&
                ::fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
                ::unlinkat(fd_, name.c_str(), 0);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool locked_ = false;
};

// A line of a list.
struct ListedFile {
    std::string temporary;
    std::string target;
    long device = 0;
    long inode = 0;
    long size = 0;
    bool waiting = false;  // its temporary file stands (found when examined)
};

bool isListedFile(const Folder& folder, const std::string& name, const ListedFile& f) {
    struct stat info {};
    return ::fstatat(folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
           static_cast<long>(info.st_dev) == f.device && static_cast<long>(info.st_ino) == f.inode &&
           static_cast<long>(info.st_size) == f.size;
}

bool exists(const Folder& folder, const std::string& name) {
    struct stat info {};
    return ::fstatat(folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// What a list found in a folder is.
struct ExaminedList {
    enum class Verdict { gone, running, believed, notBelieved } verdict = Verdict::gone;
    Writer writer;
    std::vector<ListedFile> files;
    // Why it is not believed; listFault: the thing under the list's name is
    // no list a run wrote (as opposed to a list whose files are others).
    std::string why;
    bool listFault = false;
    bool directory = false;
};

// Reads the list `name` of folder without trusting it: only a regular file
// of a bounded size is opened, and each entry is checked against the files
// of the folder before anything is done with it.
ExaminedList examine(const Folder& folder, const std::string& name) {
    ExaminedList e;
    e.writer.pid = listProcess(name);
    const std::string shown = folder.nameOf(name);
    const auto notBelieved = [&](std::string why, bool listFault) {
        e.verdict = ExaminedList::Verdict::notBelieved;
        e.why = std::move(why);
        e.listFault = listFault;
        return e;
    };
    struct stat info {};
    if (::fstatat(folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return e;
    if (!S_ISREG(info.st_mode)) {
        e.directory = S_ISDIR(info.st_mode);
        return notBelieved(std::string("it is ") + kindOf(info.st_mode), true);
    }
    if (info.st_size > listSizeLimit)
        return notBelieved("it holds " + std::to_string(info.st_size) + " bytes, more than such a list can", true);
    std::string text;
    {
        const int fd = ::openat(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) return e;
            return notBelieved(std::string("it cannot be opened: ") + std::strerror(errno), true);
        }
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_size > listSizeLimit) {
            ::close(fd);
            return notBelieved("it changed while it was read", true);
        }
        text.resize(static_cast<std::size_t>(listSizeLimit) + 1);
        std::size_t length = 0;
        for (ssize_t got; length < text.size() && (got = ::read(fd, text.data() + length, text.size() - length)) != 0;) {
            if (got < 0) {
                if (errno == EINTR) continue;
                const int error = errno;
                ::close(fd);
                return notBelieved(std::string("it cannot be read: ") + std::strerror(error), true);
            }
            length += static_cast<std::size_t>(got);
        }
        ::close(fd);
        if (length > static_cast<std::size_t>(listSizeLimit))
            return notBelieved("it grew beyond the size such a list can have", true);
        text.resize(length);
    }
    std::istringstream lines(text);
    std::string line;
    // The head: "# the stored model state of process <pid> (started <ticks>) taking its names; ..."
    {
        std::getline(lines, line);
        const auto headFault = [&] { return notBelieved("its line 1 is not the head of such a list", true); };
        if (!line.starts_with(listHead)) return headFault();
        std::istringstream head(line.substr(listHead.size()));
        std::string pidWord, startedWord, ticksWord;
        head >> pidWord >> startedWord >> ticksWord;
        long pid = 0, ticks = 0;
        if (!parseWholeLong(pidWord, pid) || pid != e.writer.pid || startedWord != "(started" ||
            !ticksWord.ends_with(')') || !parseWholeLong(ticksWord.substr(0, ticksWord.size() - 1), ticks) ||
            ticks < 0)
            return headFault();
        e.writer.started = ticks;
    }
    if (!isThisProcess(e.writer) && stillRuns(e.writer)) {
        e.verdict = ExaminedList::Verdict::running;
        return e;
    }
    for (int number = 2; std::getline(lines, line); ++number) {
        if (line.empty()) continue;
        const std::string where = "line " + std::to_string(number) + " of its list " + shown;
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        fields.push_back(line.substr(start));
        ListedFile f;
        if (fields.size() != 5 || !parseWholeLong(fields[2], f.device) || !parseWholeLong(fields[3], f.inode) ||
            !parseWholeLong(fields[4], f.size))
            return notBelieved(where + " is no line of such a list", false);
        f.temporary = fields[0];
        f.target = fields[1];
        for (const std::string* n : {&f.temporary, &f.target})
            if (!isPlainName(*n)) return notBelieved(where + " names \"" + *n + "\", which is no file of the folder", false);
        const TemporaryFileName parts = temporaryFileParts(f.temporary);
        if (parts.base != f.target || parts.pid != e.writer.pid)
            return notBelieved(where + " names \"" + f.temporary + "\", which is no temporary file of that run for \"" +
                                   f.target + "\"",
                               false);
        if (exists(folder, f.temporary)) {
            if (!isListedFile(folder, f.temporary, f))
                return notBelieved(where + ": \"" + f.temporary + "\" is not the file that run wrote", false);
            f.waiting = true;
        } else if (!isListedFile(folder, f.target, f)) {
            return notBelieved(where + ": \"" + f.target + "\" is not the file that run wrote, and its temporary file \"" +
                                   f.temporary + "\" is gone",
                               false);
        }
        e.files.push_back(std::move(f));
    }
    if (e.files.empty()) return notBelieved("it lists no file", true);
    e.verdict = ExaminedList::Verdict::believed;
    return e;
}

// The start of the entries on a list of a run that ended.
std::string endedRunText(const Folder& folder, const ExaminedList& e) {
    return "the stored state in " + folder.path() + " is not one run's: a run (process " + std::to_string(e.writer.pid) +
           ") ended while its files took their names";
}

// What an entry on a list that is not believed says.
std::string notBelievedText(const Folder& folder, const ExaminedList& e, const std::string& list) {
    if (e.listFault)
        return "the stored state in " + folder.path() + " cannot be read as one run's: " + folder.nameOf(list) +
               " stands under the name of the list that a run leaves while its stored state takes its names, but "
               "is no list a run wrote: " +
               e.why + "; " +
               (e.directory ? "remove it" : "remove it, or run again into the folder to store a whole state there");
    return endedRunText(folder, e) + ", and " + e.why +
           "; its files are not the ones that run wrote (a copy of the folder holds other files): restart from the "
           "folder that run wrote, or run again into the folder to store a whole state there";
}

std::string runningText(const Folder& folder, const ExaminedList& e, const std::string& list) {
    return "the stored state in " + folder.path() + " is taking its names in process " + std::to_string(e.writer.pid) +
           ", which still runs (its list " + folder.nameOf(list) +
           "); the folder can be read once no run of that process writes into it (remove the list then)";
}

// Gives the waiting files of a believed list their names, then removes the
// list; an empty text, or why a file could not take its name (the list then
// stays for the rest).
std::string complete(const Folder& folder, const std::string& list, const ExaminedList& e, std::size_t& renamed) {
    renamed = 0;
    for (const ListedFile& f : e.files) {
        if (!f.waiting) continue;
        if (::renameat(folder.fd(), f.temporary.c_str(), folder.fd(), f.target.c_str()) != 0)
            return "\"" + f.target + "\" cannot take its name from \"" + f.temporary + "\": " + std::strerror(errno);
        ++renamed;
    }
    ::unlinkat(folder.fd(), list.c_str(), 0);
    return {};
}

std::string completedEntry(const Folder& folder, const ExaminedList& e, std::size_t renamed) {
    return "INFO: completed the stored state in " + folder.path() + ": a run (process " + std::to_string(e.writer.pid) +
           ") ended while its files took their names; " + std::to_string(renamed) + " of them took theirs now";
}

// Who looks at the lists of a folder.
enum class Reading { reader, start, writer };

// A list of an ended run that was not completed: it goes once a later set
// has taken its names in the folder.
struct StaleList {
    std::string name;
    ExaminedList examined;
    std::string why;
};

struct Settled {
    std::vector<std::string> entries;   // INFO entries
    std::string refusal;                // reader: why the folder cannot be read
    std::string running;                // reader: a list of a process that still runs
    std::vector<std::string> warnings;  // start: lists left as they are
    std::vector<StaleList> stale;       // writer
};

// Completes the believed lists of ended runs in folder, which is locked.
Settled settle(const Folder& folder, Reading reading) {
    Settled s;
    for (const std::string& list : folder.lists()) {
        const ExaminedList e = examine(folder, list);
        std::string why;
        switch (e.verdict) {
            case ExaminedList::Verdict::gone:
                continue;
            case ExaminedList::Verdict::running:
                if (reading == Reading::reader) {
                    s.running = runningText(folder, e, list);
                    return s;
                }
                continue;
            case ExaminedList::Verdict::believed: {
                std::size_t renamed = 0;
                const std::string failure = complete(folder, list, e, renamed);
                if (failure.empty()) {
                    s.entries.push_back(completedEntry(folder, e, renamed));
                    continue;
                }
                why = endedRunText(folder, e) + ", and " + failure;
                break;
            }
            case ExaminedList::Verdict::notBelieved:
                why = notBelievedText(folder, e, list);
                break;
        }
        if (reading == Reading::reader) {
            s.refusal = why;
            return s;
        }
        if (reading == Reading::start)
            s.warnings.push_back(why);
        else
            s.stale.push_back(StaleList{list, e, why});
    }
    return s;
}

// Removes a list of an ended run that a later set has made old, and those
// of the temporary files it names that are that run's (of its form, of a
// process that no longer runs); a directory stays.
bool removeStale(const Folder& folder, const StaleList& stale) {
    if (stale.examined.directory) return false;
    if (::unlinkat(folder.fd(), stale.name.c_str(), 0) != 0) return false;
    if (processRuns(stale.examined.writer.pid)) return true;
    for (const ListedFile& f : stale.examined.files) {
        const TemporaryFileName parts = temporaryFileParts(f.temporary);
        struct stat info {};
        if (isPlainName(f.temporary) && parts.pid == stale.examined.writer.pid &&
            ::fstatat(folder.fd(), f.temporary.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            ::unlinkat(folder.fd(), f.temporary.c_str(), 0);
    }
    return true;
}

// Writes a list under a temporary name, then under its own; 0 or the errno
// (nothing is then left behind).
int writeList(const Folder& folder, const std::string& list, const std::string& text) {
    const std::string temporary = newTemporaryName(list);
    const int fd =
        ::openat(folder.fd(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return errno != 0 ? errno : EIO;
    int error = 0;
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t put = ::write(fd, text.data() + written, text.size() - written);
        if (put < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        written += static_cast<std::size_t>(put);
    }
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::renameat(folder.fd(), temporary.c_str(), folder.fd(), list.c_str()) != 0) error = errno;
    if (error != 0) ::unlinkat(folder.fd(), temporary.c_str(), 0);
    return error;
}

std::string folderKey(const std::string& target) {
    const fs::path parent = fs::path(target).parent_path();
    std::error_code error;
    fs::path folder = fs::canonical(parent.empty() ? fs::path(".") : parent, error);
    if (error) folder = fs::absolute(parent.empty() ? fs::path(".") : parent, error).lexically_normal();
    return folder.string();
}

// The part of a set in one folder.
struct FolderPart {
    std::unique_ptr<Folder> folder;
    std::vector<std::size_t> indices;
    std::string listText;
    bool listWritten = false;
    bool whole = true;
    std::vector<StaleList> stale;
};

void logAll(Logger* log, const std::vector<std::string>& entries, const char* level = "") {
    if (!log) return;
    for (const std::string& entry : entries) *log << level << entry << "[end-entry]";
}

}  // namespace

std::set<long> listedProcesses(const std::string& folder) {
    std::set<long> processes;
    std::error_code error;
    fs::directory_iterator entries(folder.empty() ? "." : folder, error);
    if (error) return processes;
    for (const fs::directory_entry& entry : entries)
        if (const long pid = listProcess(entry.path().filename().string()); pid > 0) processes.insert(pid);
    return processes;
}

SetOutcome takeNames(const std::vector<WaitingFile>& files, const std::function<void(std::size_t)>& seam) {
    SetOutcome outcome;
    const Writer self = thisProcess();
    const std::string list = listName(self.pid);
    std::map<std::string, FolderPart> parts;
    for (std::size_t i = 0; i < files.size(); ++i) {
        struct stat info {};
        if (::stat(files[i].temporary.c_str(), &info) != 0) {
            outcome.failed.emplace_back(i, errno != 0 ? errno : EIO);
            continue;
        }
        FolderPart& part = parts[folderKey(files[i].target)];
        if (part.listText.empty())
            part.listText = std::string(listHead) + std::to_string(self.pid) + " (started " +
                            std::to_string(self.started) +
                            ") taking its names; a line per file: temporary file, file, device, inode, size\n";
        part.listText += fs::path(files[i].temporary).filename().string() + '\t' +
                         fs::path(files[i].target).filename().string() + '\t' +
                         std::to_string(static_cast<long>(info.st_dev)) + '\t' +
                         std::to_string(static_cast<long>(info.st_ino)) + '\t' +
                         std::to_string(static_cast<long>(info.st_size)) + '\n';
        part.indices.push_back(i);
    }
    if (parts.empty()) return outcome;

    // Every folder is locked (in the order of their names, so that two sets
    // over the same folders never wait for each other) and has its list
    // before the first file takes its name: a run ended at any point leaves
    // each folder either untouched or with the list of its files.
    const auto fail = [&](const std::string& name, int error, std::string reason) {
        outcome.listFailureName = name;
        outcome.listFailureError = error != 0 ? error : EIO;
        outcome.listFailureReason = std::move(reason);
        for (auto& [key, part] : parts)
            if (part.listWritten) ::unlinkat(part.folder->fd(), list.c_str(), 0);
        return outcome;
    };
    const Clock::time_point until = Clock::now() + writerWait;
    for (auto& [key, part] : parts) {
        part.folder = std::make_unique<Folder>(key);
        if (!part.folder->opened()) return fail(key, errno, "its folder " + key + " cannot be opened");
        if (!part.folder->lock(until))
            return fail(key, EWOULDBLOCK,
                        "another run held its folder " + key + " for " +
                            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(writerWait).count()) + " s");
    }
    for (auto& [key, part] : parts) {
        Settled settled = settle(*part.folder, Reading::writer);
        outcome.entries.insert(outcome.entries.end(), settled.entries.begin(), settled.entries.end());
        part.stale = std::move(settled.stale);
    }
    for (auto& [key, part] : parts) {
        if (const int error = writeList(*part.folder, list, part.listText); error != 0)
            return fail(part.folder->nameOf(list), error, "its list " + part.folder->nameOf(list) + " could not be written");
        part.listWritten = true;
    }
    std::size_t taken = 0;
    for (auto& [key, part] : parts)
        for (const std::size_t i : part.indices) {
            if (seam) seam(taken++);
            errno = 0;
            if (std::rename(files[i].temporary.c_str(), files[i].target.c_str()) != 0) {
                outcome.failed.emplace_back(i, errno != 0 ? errno : EIO);
                part.whole = false;
            }
        }
    if (seam) seam(taken);
    for (auto& [key, part] : parts) {
        if (!part.whole) continue;
        ::unlinkat(part.folder->fd(), list.c_str(), 0);
        for (const StaleList& stale : part.stale)
            if (removeStale(*part.folder, stale))
                outcome.entries.push_back("INFO: removed " + part.folder->nameOf(stale.name) +
                                          ", older than the stored state that this run has given its names there: " +
                                          stale.why);
    }
    return outcome;
}

void requireWholeIn(Logger* log, const std::string& folderName) {
    Folder folder(folderName);
    if (!folder.opened() || folder.lists().empty()) return;
    const Clock::time_point until = Clock::now() + readerWait;
    for (;;) {
        if (!folder.lock(until)) {
            if (log)
                *log << "FATAL: the stored state in " << folder.path()
                     << " is taking its names in another run, which has held the folder for "
                     << std::chrono::duration_cast<std::chrono::seconds>(readerWait).count()
                     << " s; it can be read once that run has ended" << "[end-entry]";
            throw 71;
        }
        const Settled s = settle(folder, Reading::reader);
        logAll(log, s.entries);
        if (!s.refusal.empty()) {
            if (log) *log << "FATAL: " << s.refusal << "[end-entry]";
            throw 71;
        }
        if (s.running.empty()) return;
        folder.unlock();
        if (Clock::now() >= until) {
            if (log) *log << "FATAL: " << s.running << "[end-entry]";
            throw 71;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

void settleAtStart(Logger* log, const std::string& folderName) {
    Folder folder(folderName);
    // A set that takes its names there now is its run's own business.
    if (!folder.opened() || folder.lists().empty() || !folder.lock(Clock::now() + readerWait)) return;
    const Settled s = settle(folder, Reading::start);
    logAll(log, s.entries);
    if (!log) return;
    for (const std::string& why : s.warnings)
        *log << "WARNING: " << why << "; its files stay as they are, and a run reading the folder stops with 71"
             << "[end-entry]";
}

}  // namespace storedstate
