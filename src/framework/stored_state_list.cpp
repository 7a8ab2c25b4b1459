#include "framework/stored_state_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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
#include <random>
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
constexpr std::string_view setWord = "taking its names as set ";
constexpr std::string_view folderWord = "folder";
// The line of a list that took the place of an ended run's list of the same
// name that could not be settled (every run of a pid namespace may have one
// number): "in place of", tab, the name that one stands under now.
constexpr std::string_view inPlaceWord = "in place of";
// The line of a file of the set in another folder, so that a roll-back can
// remove the very files the run left waiting there: "in", the folder's
// device and inode, then the file's line as in that folder's list.
constexpr std::string_view elsewhereWord = "in";
// A set has a few hundred files at most; a larger list is none a run wrote.
constexpr long long listSizeLimit = 1 << 20;
// A run's head line is a few hundred bytes, and no line of a list has more
// fields than a file of another folder.
constexpr std::size_t headLineMost = 4096;
constexpr std::size_t fieldsMost = 8;
// How long a reader waits for a set that takes its names in another run.
constexpr auto readerWait = std::chrono::seconds(5);
// How often a reader looks again for a set whose run still goes.
constexpr auto readerPoll = std::chrono::milliseconds(200);
// How long a run waits for its turn to give its set its names.
constexpr auto writerWait = std::chrono::seconds(30);
constexpr auto lockPoll = std::chrono::milliseconds(20);
// A process's start is known to a tick of 10 ms after the boot, and the
// boot to the realtime clock only as well as that clock was kept: a file
// counts as older than a process only when it is older by this much.
constexpr double startMargin = 1.0;

// ---- Processes ---------------------------------------------------------------

// A process as /proc/<pid>/stat shows it.
struct ProcessSeen {
    bool present = false;
    bool zombie = false;
    long long started = 0;  // clock ticks after the boot; 0: unknown
};

ProcessSeen seeProcess(long pid) {
    ProcessSeen seen;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return seen;
    seen.present = true;
    // The command name (field 2) is in parentheses and may hold blanks.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return seen;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    for (int number = 3; fields >> field; ++number) {
        if (number == 3) seen.zombie = field == "Z" || field == "X";
        if (number == 22) {
            long value = 0;
            if (parseWholeLong(field, value) && value > 0) seen.started = value;
            break;
        }
    }
    return seen;
}

// The start of a process in seconds of the realtime clock; 0 when unknown.
double startTime(long long startedTicks) {
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    timespec now {}, sinceBoot {};
    if (startedTicks <= 0 || ticksPerSecond <= 0 || ::clock_gettime(CLOCK_REALTIME, &now) != 0 ||
        ::clock_gettime(CLOCK_BOOTTIME, &sinceBoot) != 0)
        return 0.0;
    const double boot = static_cast<double>(now.tv_sec - sinceBoot.tv_sec) +
                        static_cast<double>(now.tv_nsec - sinceBoot.tv_nsec) * 1e-9;
    return boot + static_cast<double>(startedTicks) / static_cast<double>(ticksPerSecond);
}

// Whether a process of that number (as /proc counts) runs, and its start;
// one look at /proc.  A zombie has ended.
struct Running {
    bool runs = false;
    long long started = 0;  // 0: unknown
};

Running runningProcess(long pid) {
    if (pid <= 0) return {};
    const long self = thisProcessNumber();
    const ProcessSeen seen = seeProcess(pid);
    if (pid == self) return {true, seen.started};
    if (seen.present) return {!seen.zombie, seen.started};
    // Not in /proc.  Where /proc counts as getpid() does (or there is none),
    // the kernel is asked: a process of another user may be hidden there.
    if (self != static_cast<long>(::getpid())) return {};
    return {::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM, 0};
}

// A process as a list names it: its number and its start.
struct Writer {
    long pid = 0;
    long long started = 0;  // 0: unknown
};

Writer thisProcess() {
    const long pid = thisProcessNumber();
    return {pid, seeProcess(pid).started};
}

bool isThisProcess(const Writer& w) {
    const Writer self = thisProcess();
    return w.pid == self.pid && (w.started == 0 || self.started == 0 || w.started == self.started);
}

// True while the very process that wrote a list runs: a later process of
// the same number (the number wrapped, or the list's run was in another pid
// namespace) is another one.
bool stillRuns(const Writer& w) {
    const Running running = runningProcess(w.pid);
    if (!running.runs) return false;
    return w.started == 0 || running.started == 0 || running.started == w.started;
}

// ---- Lists and folders -------------------------------------------------------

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

// The tab-separated fields of a line, as views of it; none where it has
// more than `most`, so that a long line of tabs costs no field per tab.
std::vector<std::string_view> tabFields(std::string_view line, std::size_t most) {
    if (static_cast<std::size_t>(std::count(line.begin(), line.end(), '\t')) >= most) return {};
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string_view::npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    return fields;
}

// The next line of text from `at` on, without its line end; false after
// the last.
bool nextLine(std::string_view text, std::size_t& at, std::string_view& line) {
    if (at >= text.size()) return false;
    const std::size_t end = text.find('\n', at);
    line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? text.size() : end + 1;
    return true;
}

enum class LockResult { had, notHad, unsupported };

// An open folder, the names of whose files a list holds; the lock of the
// folder for the renames of a set goes with it.
class Folder {
public:
    explicit Folder(std::string path)
        : path_(std::move(path)), fd_(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        openError_ = fd_ < 0 ? (errno != 0 ? errno : EIO) : 0;
        struct stat info {};
        if (fd_ >= 0 && ::fstat(fd_, &info) == 0) {
            device_ = static_cast<long>(info.st_dev);
            inode_ = static_cast<long>(info.st_ino);
        }
    }
    ~Folder() {
        if (fd_ >= 0) ::close(fd_);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    bool opened() const { return fd_ >= 0; }
    int openError() const { return openError_; }
    int fd() const { return fd_; }
    long device() const { return device_; }
    long inode() const { return inode_; }
    bool locked() const { return locked_; }
    const std::string& path() const { return path_; }
    std::string nameOf(const std::string& entry) const { return (fs::path(path_) / entry).string(); }

    // Takes the folder's lock, waiting until `until`.  Where the file
    // system has no locks, the caller goes on without one.
    LockResult lock(Clock::time_point until) {
        if (locked_) return LockResult::had;
        for (;;) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                locked_ = true;
                return LockResult::had;
            }
            if (errno != EWOULDBLOCK && errno != EINTR) {
                lockError_ = errno;
                return LockResult::unsupported;
            }
            if (Clock::now() >= until) return LockResult::notHad;
            std::this_thread::sleep_for(lockPoll);
        }
    }
    int lockError() const { return lockError_; }
    void unlock() {
        if (locked_) ::flock(fd_, LOCK_UN);
        locked_ = false;
    }

    // The list names in the folder, in order; listError (when given) gets
    // the errno of a folder that cannot be listed.  The temporary files of
    // lists that ended runs left go on the way.
    std::vector<std::string> lists(int* listError = nullptr) const {
        std::vector<std::string> names;
        if (listError) *listError = 0;
        const int own = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* entries = own >= 0 ? ::fdopendir(own) : nullptr;
        if (!entries) {
            if (listError) *listError = errno != 0 ? errno : EIO;
            if (own >= 0) ::close(own);
            return names;
        }
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(entries);
            if (!entry) {
                if (errno != 0 && listError) *listError = errno;
                break;
            }
            const std::string name = entry->d_name;
            if (listProcess(name) > 0) {
                names.push_back(name);
                continue;
            }
            if (!name.starts_with(listPrefix)) continue;
            const TemporaryFileName parts = temporaryFileParts(name);
            struct stat info {};
            if (parts.pid > 0 && listProcess(parts.base) == parts.pid &&
                ::fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
                writtenByEndedProcess(parts.pid, info.st_mtim))
                ::unlinkat(fd_, name.c_str(), 0);
        }
        ::closedir(entries);
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string path_;
    int fd_ = -1;
    int openError_ = 0;
    int lockError_ = 0;
    long device_ = 0;
    long inode_ = 0;
    bool locked_ = false;
};

std::string canonicalFolder(const std::string& path) {
    std::error_code error;
    fs::path folder = fs::canonical(path.empty() ? fs::path(".") : fs::path(path), error);
    if (error) folder = fs::absolute(path.empty() ? fs::path(".") : fs::path(path), error).lexically_normal();
    return folder.string();
}

// The folders a run has open while it settles or commits sets, each once
// (a second lock of one folder from the same process would wait for the
// first), by canonical name.
class Folders {
public:
    // The folder of that name, opened now or before; shown under the name
    // given the first time.
    Folder& open(const std::string& path) {
        const std::string key = canonicalFolder(path);
        auto& slot = byName_[key];
        if (!slot) slot = std::make_unique<Folder>(path);
        return *slot;
    }
    // Locks every folder named (with those locked already) in the order of
    // their names: where one is added that sorts before one held, all are
    // released and taken again in order, so that two runs that want the
    // same folders never hold one each while waiting for the other.
    // *retaken tells that locks were released on the way (what was seen
    // under them is to be seen again).  notHad names the folder that
    // another run held until `until`; a folder that cannot be opened is
    // named in notOpened.
    struct Locked {
        bool had = true;
        bool retaken = false;
        std::string notHad;
        std::string notOpened;
        int error = 0;
    };
    Locked lockAll(const std::vector<std::string>& paths, Clock::time_point until) {
        Locked result;
        std::vector<std::string> wanted;
        for (const std::string& path : paths) {
            Folder& folder = open(path);
            if (!folder.opened()) {
                result.had = false;
                result.notOpened = path;
                result.error = folder.openError();
                return result;
            }
            const std::string key = canonicalFolder(path);
            if (!folder.locked()) wanted.push_back(key);
        }
        if (wanted.empty()) return result;
        std::sort(wanted.begin(), wanted.end());
        const bool inOrder = std::none_of(byName_.begin(), byName_.end(), [&](const auto& entry) {
            return entry.second->locked() && entry.first > wanted.front();
        });
        if (!inOrder) {
            result.retaken = true;
            for (auto& [key, folder] : byName_)
                if (folder->locked()) {
                    folder->unlock();
                    wanted.push_back(key);
                }
            std::sort(wanted.begin(), wanted.end());
        }
        for (const std::string& key : wanted) {
            Folder& folder = *byName_.at(key);
            switch (folder.lock(until)) {
                case LockResult::had:
                    break;
                case LockResult::unsupported:
                    if (unlockable_.empty()) {
                        unlockable_ = folder.path();
                        unlockableError_ = folder.lockError();
                    }
                    break;
                case LockResult::notHad:
                    result.had = false;
                    result.notHad = folder.path();
                    return result;
            }
        }
        return result;
    }
    void unlockAll() {
        for (auto& [key, folder] : byName_) folder->unlock();
    }
    // The first folder whose lock call failed for another reason than a
    // lock held by another run, and the errno; empty when there is none.
    const std::string& unlockable() const { return unlockable_; }
    int unlockableError() const { return unlockableError_; }

private:
    std::map<std::string, std::unique_ptr<Folder>> byName_;
    std::string unlockable_;
    int unlockableError_ = 0;
};

// A folder of a set as its lists name it.
struct ListedFolder {
    long device = 0;
    long inode = 0;
    std::string path;
};

// A line of a list.
struct ListedFile {
    std::string temporary;
    std::string target;
    long device = 0;
    long inode = 0;
    long size = 0;
    // What was found: the temporary file waiting, the file under its name,
    // or neither of them (what a roll-back leaves, or a file gone since).
    enum class Found { waiting, named, neither } found = Found::neither;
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
    enum class Verdict { gone, running, read, notBelieved } verdict = Verdict::gone;
    Writer writer;
    std::string head;  // its first line, the same in every list of its set
    std::vector<ListedFolder> folders;
    std::vector<ListedFile> files;
    // Why it is not believed, and what is at fault: the thing under the
    // list's name is no list a run wrote, a line of it is none a run
    // writes, or its files are not those its run wrote (a copy of the
    // folder); regular: that thing is a regular file (which may be a run's).
    enum class Fault { none, notAList, line, otherFiles } fault = Fault::none;
    std::string why;
    bool regular = true;
    bool directory = false;
    // The first entry that is neither waiting nor under its name.
    std::string firstNeither;
    // Where the list took the place of one that could not be settled: the
    // name that one was put under.
    std::string inPlaceOf;
    // The files of the set in its other folders, by folder (device, inode).
    std::vector<std::pair<std::pair<long, long>, ListedFile>> elsewhere;
};

// Whether two lists are of one set: the same head and the same folders.
bool sameSet(const ExaminedList& a, const ExaminedList& b) {
    if (a.head != b.head || a.folders.size() != b.folders.size()) return false;
    for (std::size_t i = 0; i < a.folders.size(); ++i)
        if (a.folders[i].device != b.folders[i].device || a.folders[i].inode != b.folders[i].inode ||
            a.folders[i].path != b.folders[i].path)
            return false;
    return true;
}

// Reads the list `name` of folder without trusting it: only a regular file
// of a bounded size is opened, and each entry is checked against the files
// of the folder before anything is done with it.
ExaminedList examine(const Folder& folder, const std::string& name) {
    ExaminedList e;
    e.writer.pid = listProcess(name);
    const std::string shown = folder.nameOf(name);
    using Fault = ExaminedList::Fault;
    const auto notBelieved = [&](std::string why, Fault fault) {
        e.verdict = ExaminedList::Verdict::notBelieved;
        e.why = std::move(why);
        e.fault = fault;
        return e;
    };
    struct stat info {};
    if (::fstatat(folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return e;
    if (!S_ISREG(info.st_mode)) {
        e.directory = S_ISDIR(info.st_mode);
        e.regular = false;
        return notBelieved(std::string("it is ") + kindOf(info.st_mode), Fault::notAList);
    }
    if (info.st_size > listSizeLimit)
        return notBelieved("it holds " + std::to_string(info.st_size) + " bytes, more than such a list can",
                           Fault::notAList);
    std::string text;
    {
        const int fd = ::openat(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) return e;
            return notBelieved(std::string("it cannot be opened: ") + std::strerror(errno), Fault::notAList);
        }
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_size > listSizeLimit) {
            ::close(fd);
            return notBelieved("it changed while it was read", Fault::notAList);
        }
        text.resize(static_cast<std::size_t>(listSizeLimit) + 1);
        std::size_t length = 0;
        for (ssize_t got; length < text.size() && (got = ::read(fd, text.data() + length, text.size() - length)) != 0;) {
            if (got < 0) {
                if (errno == EINTR) continue;
                const int error = errno;
                ::close(fd);
                return notBelieved(std::string("it cannot be read: ") + std::strerror(error), Fault::notAList);
            }
            length += static_cast<std::size_t>(got);
        }
        ::close(fd);
        if (length > static_cast<std::size_t>(listSizeLimit))
            return notBelieved("it grew beyond the size such a list can have", Fault::notAList);
        text.resize(length);
    }
    std::size_t at = 0;
    std::string_view line;
    // The head: "# the stored model state of process <pid> (started <ticks>)
    // taking its names as set <mark>; ..."
    {
        nextLine(text, at, line);
        const auto headFault = [&] {
            return notBelieved("its line 1 is not the head of such a list", Fault::notAList);
        };
        if (line.size() > headLineMost || !line.starts_with(listHead)) return headFault();
        e.head = line;
        std::istringstream head(std::string(line.substr(listHead.size())));
        std::string pidWord, startedWord, ticksWord;
        head >> pidWord >> startedWord >> ticksWord;
        long pid = 0, ticks = 0;
        if (!parseWholeLong(pidWord, pid) || pid != e.writer.pid || startedWord != "(started" ||
            !ticksWord.ends_with(')') || !parseWholeLong(ticksWord.substr(0, ticksWord.size() - 1), ticks) ||
            ticks < 0)
            return headFault();
        std::string rest;
        std::getline(head, rest);
        if (!rest.starts_with(" " + std::string(setWord)) || rest.size() <= setWord.size() + 1) return headFault();
        e.writer.started = ticks;
    }
    if (!isThisProcess(e.writer) && stillRuns(e.writer)) {
        e.verdict = ExaminedList::Verdict::running;
        return e;
    }
    bool ownFolder = false;
    bool otherFile = false;
    std::set<std::pair<long, long>> listedFolders;
    std::set<std::string> listedPaths;
    std::string firstFault;  // the first line whose file is not as listed
    for (int number = 2; nextLine(text, at, line); ++number) {
        if (line.empty()) continue;
        // Made only for an entry: a list has thousands of lines at most.
        const auto where = [&] { return "line " + std::to_string(number) + " of its list " + shown; };
        const std::vector<std::string_view> fields = tabFields(line, fieldsMost);
        if (fields.size() == 4 && fields[0] == folderWord) {
            ListedFolder f;
            f.path = fields[3];
            if (!parseWholeLong(fields[1], f.device) || !parseWholeLong(fields[2], f.inode) ||
                !fs::path(f.path).is_absolute() || f.path.find('\0') != std::string::npos)
                return notBelieved(where() + " is no line of such a list", Fault::line);
            // A run names each folder of its set once.
            if (!listedFolders.insert({f.device, f.inode}).second || !listedPaths.insert(f.path).second)
                return notBelieved(where() + " names the folder " + f.path + " a second time", Fault::line);
            ownFolder = ownFolder || (f.device == folder.device() && f.inode == folder.inode());
            e.folders.push_back(std::move(f));
            continue;
        }
        if (fields.size() == 8 && fields[0] == elsewhereWord) {
            std::pair<long, long> in;
            ListedFile f;
            if (!parseWholeLong(fields[1], in.first) || !parseWholeLong(fields[2], in.second) ||
                !listedFolders.contains(in) || (in.first == folder.device() && in.second == folder.inode()) ||
                !parseWholeLong(fields[5], f.device) || !parseWholeLong(fields[6], f.inode) ||
                !parseWholeLong(fields[7], f.size))
                return notBelieved(where() + " is no line of such a list", Fault::line);
            f.temporary = fields[3];
            f.target = fields[4];
            const TemporaryFileName parts = temporaryFileParts(f.temporary);
            if (!isPlainName(f.temporary) || !isPlainName(f.target) || parts.base != f.target ||
                parts.pid != e.writer.pid)
                return notBelieved(where() + " is no line of such a list", Fault::line);
            e.elsewhere.emplace_back(in, std::move(f));
            continue;
        }
        if (fields.size() == 2 && fields[0] == inPlaceWord) {
            const TemporaryFileName parts = temporaryFileParts(std::string(fields[1]));
            if (!e.inPlaceOf.empty() || !isPlainName(fields[1]) || parts.base != name || parts.pid != e.writer.pid)
                return notBelieved(where() + " is no line of such a list", Fault::line);
            e.inPlaceOf = fields[1];
            continue;
        }
        ListedFile f;
        if (fields.size() != 5 || !parseWholeLong(fields[2], f.device) || !parseWholeLong(fields[3], f.inode) ||
            !parseWholeLong(fields[4], f.size))
            return notBelieved(where() + " is no line of such a list", Fault::line);
        f.temporary = fields[0];
        f.target = fields[1];
        for (const std::string* n : {&f.temporary, &f.target})
            if (!isPlainName(*n))
                return notBelieved(where() + " names \"" + *n + "\", which is no file of the folder", Fault::line);
        const TemporaryFileName parts = temporaryFileParts(f.temporary);
        if (parts.base != f.target || parts.pid != e.writer.pid)
            return notBelieved(where() + " names \"" + f.temporary +
                                   "\", which is no temporary file of that run for \"" + f.target + "\"",
                               Fault::line);
        if (exists(folder, f.temporary)) {
            // A temporary file of that run's name that is not the file it
            // wrote: the list is not believed.
            if (!isListedFile(folder, f.temporary, f)) {
                if (firstFault.empty())
                    firstFault = where() + ": \"" + f.temporary + "\" is not the file that run wrote";
                otherFile = true;
            }
            f.found = ListedFile::Found::waiting;
        } else if (isListedFile(folder, f.target, f)) {
            f.found = ListedFile::Found::named;
        } else {
            // Gone since, or removed by a roll-back that ended part way.
            const std::string gone = where() + ": \"" + f.target +
                                     "\" is not the file that run wrote, and its temporary file \"" + f.temporary +
                                     "\" is gone";
            if (firstFault.empty()) firstFault = gone;
            if (e.firstNeither.empty()) e.firstNeither = gone;
        }
        e.files.push_back(std::move(f));
    }
    if (e.files.empty() || e.folders.empty()) return notBelieved("it lists no file", Fault::notAList);
    // A copy of the folder holds other files, and is another folder.
    if (!ownFolder)
        return notBelieved(firstFault.empty() ? "it names other folders than " + folder.path() : firstFault,
                           Fault::otherFiles);
    if (otherFile) return notBelieved(firstFault, Fault::otherFiles);
    e.verdict = ExaminedList::Verdict::read;
    return e;
}

// The start of the entries on a list of a run that ended.
std::string endedRunText(const Folder& folder, const ExaminedList& e, const std::string& list) {
    return "the stored state in " + folder.path() + " is not one run's: a run (process " + std::to_string(e.writer.pid) +
           ") ended while its files took their names (its list " + folder.nameOf(list) + ")";
}

// What an entry on a list that is not believed says.  Only what can be no
// run's list is to be removed by hand; a list that may be a run's goes when
// a run stores a whole state in the folder.
std::string notBelievedText(const Folder& folder, const ExaminedList& e, const std::string& list) {
    using Fault = ExaminedList::Fault;
    if (e.fault == Fault::notAList)
        return "the stored state in " + folder.path() + " cannot be read as one run's: " + folder.nameOf(list) +
               " stands under the name of the list that a run leaves while its stored state takes its names, but "
               "is no list a run wrote: " +
               e.why + "; " +
               (e.directory  ? "remove it"
                : e.regular ? "run again into the folder to store a whole state there, which removes it"
                            : "remove it, or run again into the folder to store a whole state there");
    // A line no run writes: the list is no whole list of its run, and
    // where its copy was made from tells nothing more.
    if (e.fault == Fault::line)
        return endedRunText(folder, e, list) + ", and " + e.why +
               ": the list is not as a run writes it; run again into the folder to store a whole state there, which "
               "removes it";
    return endedRunText(folder, e, list) + ", and " + e.why +
           "; its files are not the ones that run wrote (a copy of the folder holds other files): restart from the "
           "folder that run wrote, or run again into the folder to store a whole state there";
}

// The list stays: once its process has ended, the next run settles it.
std::string runningText(const Folder& folder, const ExaminedList& e, const std::string& list) {
    return "the stored state in " + folder.path() + " is taking its names in process " + std::to_string(e.writer.pid) +
           ", which still runs (its list " + folder.nameOf(list) +
           "); wait until that run has ended, then run again or restart: its list is then settled";
}

// Who looks at the lists of a folder.
enum class Reading { reader, start, writer };

// A list of an ended run that was not settled: it goes once a later set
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
    bool retaken = false;               // locks were released: look again
    std::string notHad;                 // a folder of a set that another run held
};

// The part of an ended run's set in one of its folders; the list of the
// folder first examined is not copied again.
struct SetPart {
    Folder* folder = nullptr;
    ExaminedList examinedHere;
    const ExaminedList* examined = nullptr;
    bool present = false;  // its list stands there
};

std::string waitingNote(std::size_t count) {
    return std::to_string(count) + " waiting file" + (count == 1 ? "" : "s");
}

// Removes from a folder of an ended run's set that its lists did not reach
// the files that run left waiting there, as the lists of its other folders
// name them: only the very files it wrote.  The number removed.
std::size_t removeWaitingElsewhere(const Folder& folder, const ExaminedList& e) {
    std::size_t removed = 0;
    for (const auto& [in, f] : e.elsewhere)
        if (in.first == folder.device() && in.second == folder.inode() && isListedFile(folder, f.temporary, f) &&
            ::unlinkat(folder.fd(), f.temporary.c_str(), 0) == 0)
            ++removed;
    return removed;
}

// Removes what an ended run's list took the place of (a list of the same
// name that could not be settled, put under a temporary name of that
// list): the state it was left for is settled now.
void removeInPlaceOf(const Folder& folder, const ExaminedList& e) {
    struct stat info {};
    if (!e.inPlaceOf.empty() && ::fstatat(folder.fd(), e.inPlaceOf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode))
        ::unlinkat(folder.fd(), e.inPlaceOf.c_str(), 0);
}

// Settles the set of the believed list `list` of folder, in all its
// folders: completed where every folder has its list, rolled back where
// one has none and no file has taken its name yet.  Empty, or why it
// cannot be settled.
std::string settleSet(Folders& folders, Folder& folder, const std::string& list, const ExaminedList& first,
                      Clock::time_point until, Settled& s) {
    std::vector<SetPart> parts;
    // The other folders of the set are named by the list, which no run of
    // this process wrote: one is locked only where it holds this very
    // set's list, so that a list naming folders elsewhere never makes a run
    // wait on them.  One without it stays so: the ended run writes no list.
    // Each folder is named once (examine), so the parts are as many as the
    // folders the list names.
    std::vector<std::string> holdingTheSet;
    for (const ListedFolder& listed : first.folders) {
        if (listed.device == folder.device() && listed.inode == folder.inode()) {
            parts.push_back({&folder, {}, &first, true});
            continue;
        }
        Folder& other = folders.open(listed.path);
        const std::string cannot = endedRunText(folder, first, list) + ", and its set has files in the folder " + listed.path;
        if (!other.opened())
            return cannot + ", which cannot be opened (" + std::strerror(other.openError()) +
                   "): that folder's part of the set cannot be checked; restore the folder, or run again into the "
                   "folders to store a whole state there";
        if (other.device() != listed.device || other.inode() != listed.inode)
            return cannot + ", which is another folder now: that folder's part of the set cannot be checked; restart "
                            "from the folders that run wrote, or run again into the folders to store a whole state "
                            "there";
        if (examine(other, list).head == first.head) holdingTheSet.push_back(listed.path);
        parts.push_back({&other, {}, nullptr, false});
    }
    const Folders::Locked locked = folders.lockAll(holdingTheSet, until);
    s.retaken = locked.retaken;
    if (!locked.notHad.empty()) s.notHad = locked.notHad;
    if (locked.retaken || !locked.notHad.empty()) return {};
    // Under the locks.  A list of that name of another set (another run of
    // the same process number) is none of this set's; one of this set is
    // the same as the first, head and folders, line for line.
    for (SetPart& part : parts) {
        if (part.folder == &folder) continue;
        part.examinedHere = examine(*part.folder, list);
        part.examined = &part.examinedHere;
        using Verdict = ExaminedList::Verdict;
        if (part.examinedHere.head != first.head) continue;
        if (part.examinedHere.verdict == Verdict::notBelieved)
            return notBelievedText(*part.folder, part.examinedHere, list);
        if (part.examinedHere.verdict == Verdict::read && !sameSet(part.examinedHere, first))
            return endedRunText(folder, first, list) + ", and its list " + part.folder->nameOf(list) +
                   " names other folders for the set than its list in " + folder.path() +
                   ": the set cannot be settled; run again into the folders to store a whole state there";
        part.present = part.examinedHere.verdict == Verdict::read;
    }
    std::size_t waiting = 0, named = 0, neither = 0;
    std::string firstNeither;
    std::string inPlace;  // a folder where the list took the place of one not settled
    bool everyList = true;
    for (const SetPart& part : parts) {
        if (!part.present) {
            everyList = false;
            continue;
        }
        if (firstNeither.empty()) firstNeither = part.examined->firstNeither;
        if (inPlace.empty() && !part.examined->inPlaceOf.empty()) inPlace = part.folder->path();
        for (const ListedFile& f : part.examined->files) {
            waiting += f.found == ListedFile::Found::waiting;
            named += f.found == ListedFile::Found::named;
            neither += f.found == ListedFile::Found::neither;
        }
    }
    const std::string pidText = std::to_string(first.writer.pid);
    if (!everyList && named == 0) {
        // Where the list took the place of one that could not be settled,
        // the earlier state there is not known to be whole: it is not
        // rolled back to.
        if (!inPlace.empty())
            return endedRunText(folder, first, list) + ", before every folder of its set had its list; in " + inPlace +
                   " its list took the place of one that could not be settled, so the state there is not known to "
                   "be one run's: run again into the folders to store a whole state there";
        // The run ended before its set began taking its names: the earlier
        // state stays, and this set's files go as an ended run's, also in
        // the folders its lists did not reach.
        for (const SetPart& part : parts) {
            std::size_t removed = 0;
            if (!part.present) {
                for (const SetPart& listed : parts)
                    if (listed.present) removed += removeWaitingElsewhere(*part.folder, *listed.examined);
                if (removed == 0) continue;
            } else {
                for (const ListedFile& f : part.examined->files)
                    if (f.found == ListedFile::Found::waiting &&
                        ::unlinkat(part.folder->fd(), f.temporary.c_str(), 0) == 0)
                        ++removed;
                ::unlinkat(part.folder->fd(), list.c_str(), 0);
            }
            s.entries.push_back("INFO: the stored state in " + part.folder->path() +
                                " stays as it was: a run (process " + pidText +
                                ") ended before its stored state began taking its names, its list standing in only "
                                "some folders of its set; its " +
                                waitingNote(removed) + " there were removed");
        }
        return {};
    }
    if (neither > 0)
        return endedRunText(folder, first, list) + ", and " + firstNeither +
               "; the state cannot be completed: restart from the folders that run wrote, or run again into the "
               "folders to store a whole state there";
    if (!everyList && waiting > 0)
        return endedRunText(folder, first, list) +
               ", and its lists stand in only some folders of its set while some of its files took their names and "
               "others wait: the state cannot be completed; run again into the folders to store a whole state there";
    // Every file takes its name before any list goes.
    std::vector<std::size_t> renamed(parts.size(), 0);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (!parts[i].present) continue;
        const Folder& f = *parts[i].folder;
        for (const ListedFile& file : parts[i].examined->files) {
            if (file.found != ListedFile::Found::waiting) continue;
            if (::renameat(f.fd(), file.temporary.c_str(), f.fd(), file.target.c_str()) != 0)
                return endedRunText(folder, first, list) + ", and \"" + file.target + "\" in " + f.path() +
                       " cannot take its name from \"" + file.temporary + "\": " + std::strerror(errno);
            ++renamed[i];
        }
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (!parts[i].present) continue;
        removeInPlaceOf(*parts[i].folder, *parts[i].examined);
        ::unlinkat(parts[i].folder->fd(), list.c_str(), 0);
        s.entries.push_back("INFO: completed the stored state in " + parts[i].folder->path() + ": a run (process " +
                            pidText + ") ended while its files took their names; " + std::to_string(renamed[i]) +
                            " of them took theirs now");
    }
    return {};
}

// Settles the lists of ended runs in folder (locked) with their sets.
Settled settle(Folders& folders, Folder& folder, Reading reading, Clock::time_point until) {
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
            case ExaminedList::Verdict::read:
                why = settleSet(folders, folder, list, e, until, s);
                if (s.retaken || !s.notHad.empty()) return s;
                if (why.empty()) continue;
                break;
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

// Settles folder until a pass needs no lock taken again; retaken then
// tells whether any pass did (what was seen before may have changed).
Settled settleLocked(Folders& folders, Folder& folder, Reading reading, Clock::time_point until) {
    std::vector<std::string> entries;
    for (bool retaken = false;;) {
        Settled s = settle(folders, folder, reading, until);
        entries.insert(entries.end(), s.entries.begin(), s.entries.end());
        retaken = retaken || s.retaken;
        if (!s.retaken || !s.notHad.empty()) {
            s.entries = std::move(entries);
            s.retaken = retaken;
            return s;
        }
    }
}

// Removes a list of an ended run that a later set has made old, and those
// of the temporary files it names that are that run's (of its form, of a
// process that no longer runs); a directory stays.  standsAt: where the
// list stands now (its own name, or where this run's list put it).
bool removeStale(const Folder& folder, const StaleList& stale, const std::string& standsAt) {
    if (stale.examined.directory) return false;
    if (::unlinkat(folder.fd(), standsAt.c_str(), 0) != 0 && errno != ENOENT) return false;
    for (const ListedFile& f : stale.examined.files) {
        const TemporaryFileName parts = temporaryFileParts(f.temporary);
        struct stat info {};
        if (isPlainName(f.temporary) && parts.pid == stale.examined.writer.pid &&
            ::fstatat(folder.fd(), f.temporary.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
            writtenByEndedProcess(parts.pid, info.st_mtim))
            ::unlinkat(folder.fd(), f.temporary.c_str(), 0);
    }
    return true;
}

// Writes a list under a temporary name, then under its own, which it never
// takes from a file standing there; 0 or the errno (nothing is then left
// behind).  With inPlaceOf, what stands under the name (a list of an ended
// run of the same process number that could not be settled) and the new
// list change places in one step, so that the folder never lacks a list
// there; the new list says where the other went, and *inPlaceOf gets that
// name.
int writeList(const Folder& folder, const std::string& list, std::string text, const std::function<void()>& seamName,
              std::string* inPlaceOf = nullptr) {
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = newTemporaryName(list);
        fd = ::openat(folder.fd(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return errno != 0 ? errno : EIO;
    if (inPlaceOf) text += std::string(inPlaceWord) + '\t' + temporary + '\n';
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
    if (error == 0 && inPlaceOf) {
        seamName();
        if (::renameat2(folder.fd(), temporary.c_str(), folder.fd(), list.c_str(), RENAME_EXCHANGE) == 0) {
            // Dated now, the file put aside is this running process's: no
            // other run takes it for an ended run's temporary file while it
            // may still be given its name back.
            ::utimensat(folder.fd(), temporary.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
            *inPlaceOf = temporary;
            return 0;
        }
        // A file system without that rename: the name stays taken.
        error = errno == EINVAL || errno == ENOSYS ? EEXIST : errno;
    } else if (error == 0) {
        seamName();
        if (::renameat2(folder.fd(), temporary.c_str(), folder.fd(), list.c_str(), RENAME_NOREPLACE) != 0) {
            error = errno;
            // A file system without that rename: the name is looked at first.
            if (error == EINVAL)
                error = exists(folder, list)                                                           ? EEXIST
                        : ::renameat(folder.fd(), temporary.c_str(), folder.fd(), list.c_str()) == 0 ? 0
                                                                                                     : errno;
        }
    }
    if (error != 0) ::unlinkat(folder.fd(), temporary.c_str(), 0);
    return error;
}

// The part of a set in one folder.
struct FolderPart {
    Folder* folder = nullptr;
    std::vector<std::size_t> indices;
    std::string fileLines;
    bool listWritten = false;
    // Where the list that this set's list took the place of stands now.
    std::string inPlaceOf;
    std::vector<StaleList> stale;
};

void logAll(Logger* log, const std::vector<std::string>& entries, const char* level = "") {
    if (!log) return;
    for (const std::string& entry : entries) *log << level << entry << "[end-entry]";
}

// The mark that tells this set's lists from those of any other set.
std::string newSetMark() {
    std::random_device random;
    std::ostringstream mark;
    mark << std::hex << random() << random() << random() << random();
    return mark.str();
}

}  // namespace

long thisProcessNumber() {
    char text[32];
    const ssize_t length = ::readlink("/proc/self", text, sizeof text - 1);
    long pid = 0;
    if (length > 0 && parseWholeLong(std::string_view(text, static_cast<std::size_t>(length)), pid) && pid > 0)
        return pid;
    return static_cast<long>(::getpid());
}

bool processRuns(long pid) { return runningProcess(pid).runs; }

bool writtenByEndedProcess(long pid, const timespec& written) {
    const Running running = runningProcess(pid);
    if (!running.runs) return true;
    const double started = startTime(running.started);
    const double at = static_cast<double>(written.tv_sec) + static_cast<double>(written.tv_nsec) * 1e-9;
    return started > 0.0 && at < started - startMargin;
}

std::set<long> listedProcesses(const std::string& folder) {
    std::set<long> processes;
    std::error_code error;
    fs::directory_iterator entries(folder.empty() ? "." : folder, error);
    if (error) return processes;
    for (const fs::directory_entry& entry : entries)
        if (const long pid = listProcess(entry.path().filename().string()); pid > 0) processes.insert(pid);
    return processes;
}

SetOutcome takeNames(const std::vector<WaitingFile>& files, const CommitSeam& seam) {
    SetOutcome outcome;
    const Writer self = thisProcess();
    const std::string list = listName(self.pid);
    Folders folders;
    std::map<std::string, FolderPart> parts;  // by canonical folder name
    for (std::size_t i = 0; i < files.size(); ++i) {
        struct stat info {};
        if (::stat(files[i].temporary.c_str(), &info) != 0) {
            outcome.failed.emplace_back(i, errno != 0 ? errno : EIO);
            continue;
        }
        const fs::path parent = fs::path(files[i].target).parent_path();
        FolderPart& part = parts[canonicalFolder(parent.empty() ? "." : parent.string())];
        part.fileLines += fs::path(files[i].temporary).filename().string() + '\t' +
                          fs::path(files[i].target).filename().string() + '\t' +
                          std::to_string(static_cast<long>(info.st_dev)) + '\t' +
                          std::to_string(static_cast<long>(info.st_ino)) + '\t' +
                          std::to_string(static_cast<long>(info.st_size)) + '\n';
        part.indices.push_back(i);
    }
    if (parts.empty()) return outcome;

    std::size_t calls = 0;
    std::size_t taken = 0;
    const auto call = [&](CommitCall::Kind kind) {
        if (seam) seam(CommitCall{kind, calls, taken});
        ++calls;
    };
    const auto fail = [&](const std::string& name, int error, std::string reason) {
        outcome.listFailureName = name;
        outcome.listFailureError = error != 0 ? error : EIO;
        outcome.listFailureReason = std::move(reason);
        for (auto& [key, part] : parts) {
            if (!part.listWritten) continue;
            const int fd = part.folder->fd();
            if (part.inPlaceOf.empty())
                ::unlinkat(fd, list.c_str(), 0);
            // A list that took the place of another gives it back its name.
            else if (::renameat2(fd, part.inPlaceOf.c_str(), fd, list.c_str(), RENAME_EXCHANGE) == 0)
                ::unlinkat(fd, part.inPlaceOf.c_str(), 0);
        }
        return outcome;
    };
    // Every folder is locked (in the order of their names) and settled: the
    // sets of ended runs there are completed or rolled back first, in all
    // their folders.
    const Clock::time_point until = Clock::now() + writerWait;
    std::vector<std::string> keys;
    for (auto& [key, part] : parts) {
        keys.push_back(key);
        part.folder = &folders.open(key);
    }
    const std::string waited =
        " (this run waited " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(writerWait).count()) +
        " s)";
    const auto notHad = [&](const std::string& folder) {
        outcome.lockNotHad = true;
        return fail(folder, EWOULDBLOCK,
                    "another run holds the folder " + folder + " for the names of its own stored state" + waited);
    };
    const Folders::Locked locked = folders.lockAll(keys, until);
    if (!locked.notOpened.empty())
        return fail(locked.notOpened, locked.error, "its folder " + locked.notOpened + " cannot be opened");
    if (!locked.notHad.empty()) return notHad(locked.notHad);
    // Where a set settled on the way needed a folder that sorts before one
    // of these, their locks were released and taken again: they are all
    // settled again under the locks as they stand.
    for (bool retaken = true; retaken;) {
        retaken = false;
        for (auto& [key, part] : parts) {
            Settled s = settleLocked(folders, *part.folder, Reading::writer, until);
            outcome.entries.insert(outcome.entries.end(), s.entries.begin(), s.entries.end());
            if (!s.notHad.empty()) return notHad(s.notHad);
            part.stale = std::move(s.stale);
            retaken = retaken || s.retaken;
        }
    }
    if (!folders.unlockable().empty())
        outcome.entries.push_back("WARNING: the folder " + folders.unlockable() + " cannot be locked (" +
                                  std::strerror(folders.unlockableError()) +
                                  "): the stored state takes its names there without the lock, so two runs that "
                                  "store their states there at once could mix their sets");

    // Every folder gets its list, naming all the folders of the set, before
    // the first file takes its name: a run ended before the last list stood
    // leaves a set that the next reader rolls back.
    std::string head = std::string(listHead) + std::to_string(self.pid) + " (started " + std::to_string(self.started) +
                       ") " + std::string(setWord) + newSetMark() +
                       "; a line per folder of the set: folder, device, inode, name; a line per file: temporary file, "
                       "file, device, inode, size; a line per file of another folder: in, that folder's device and "
                       "inode, then the same\n";
    const auto folderId = [](const Folder& f) {
        return std::to_string(f.device()) + '\t' + std::to_string(f.inode());
    };
    for (auto& [key, part] : parts) head += std::string(folderWord) + '\t' + folderId(*part.folder) + '\t' + key + '\n';
    // A list: the head, this folder's files, then those of the other
    // folders, each after its folder's device and inode.
    const auto listText = [&](const FolderPart& here) {
        std::string text = head + here.fileLines;
        for (const auto& [key, part] : parts) {
            if (&part == &here) continue;
            std::istringstream lines(part.fileLines);
            for (std::string line; std::getline(lines, line);)
                text += std::string(elsewhereWord) + '\t' + folderId(*part.folder) + '\t' + line + '\n';
        }
        return text;
    };
    const auto writeOwnList = [&](FolderPart& part, std::string* inPlaceOf) {
        call(CommitCall::Kind::listTemporary);
        return writeList(*part.folder, list, listText(part), [&] { call(CommitCall::Kind::listName); }, inPlaceOf);
    };
    for (auto& [key, part] : parts) {
        int error = writeOwnList(part, nullptr);
        if (error == EEXIST) {
            // Left by an ended run of the same process number (in a pid
            // namespace every run may have it), and not settled above: a
            // regular file, which may be a run's list, changes places with
            // this set's list, which readers settle from now on; it goes
            // once the set has taken its names.  Gone meanwhile: the name
            // is free.
            const ExaminedList there = examine(*part.folder, list);
            const bool gone = there.verdict == ExaminedList::Verdict::gone;
            if (gone || there.regular) error = writeOwnList(part, gone ? nullptr : &part.inPlaceOf);
            if (error == EEXIST)
                return fail(part.folder->nameOf(list), error,
                            "its list " + part.folder->nameOf(list) +
                                " could not be written: what stands under that name cannot be settled" +
                                (there.why.empty() ? std::string() : " (" + there.why + ")") +
                                (!there.regular ? "; remove it"
                                                : std::string(there.fault == ExaminedList::Fault::notAList
                                                                  ? "; it is a file that is no list a run wrote"
                                                                  : "; it is a list of an ended run of the same "
                                                                    "process number") +
                                                      ", and the file system cannot exchange two names in one step: "
                                                      "run again under another process number into the folder, "
                                                      "which stores a whole state there and removes it"));
        }
        if (error != 0)
            return fail(part.folder->nameOf(list), error, "its list " + part.folder->nameOf(list) + " could not be written");
        part.listWritten = true;
    }
    bool whole = true;
    for (auto& [key, part] : parts)
        for (const std::size_t i : part.indices) {
            call(CommitCall::Kind::fileName);
            errno = 0;
            if (std::rename(files[i].temporary.c_str(), files[i].target.c_str()) != 0) {
                outcome.failed.emplace_back(i, errno != 0 ? errno : EIO);
                whole = false;
            } else {
                ++taken;
            }
        }
    // A file that could not take its name keeps every list of the set: the
    // next reader completes the set or refuses it.
    if (!whole) return outcome;
    // The lists of ended runs that this set has made old go while its own
    // lists still stand: a run ended in between leaves its own set for the
    // next reader to complete, never an old list that refuses it.
    for (auto& [key, part] : parts)
        for (const StaleList& stale : part.stale)
            if (removeStale(*part.folder, stale,
                            stale.name == list && !part.inPlaceOf.empty() ? part.inPlaceOf : stale.name))
                outcome.entries.push_back("INFO: removed " + part.folder->nameOf(stale.name) +
                                          ", older than the stored state that this run has given its names there: " +
                                          stale.why);
    for (auto& [key, part] : parts) {
        call(CommitCall::Kind::listRemoval);
        ::unlinkat(part.folder->fd(), list.c_str(), 0);
    }
    call(CommitCall::Kind::done);
    return outcome;
}

void requireWholeIn(Logger* log, const std::string& folderName) {
    Folders folders;
    Folder& folder = folders.open(folderName);
    int listError = 0;
    const bool noLists = folder.opened() ? folder.lists(&listError).empty() : true;
    const int error = folder.opened() ? listError : folder.openError();
    if (error != 0 && error != ENOENT && error != ENOTDIR) {
        if (log)
            *log << "WARNING: the folder " << folder.path() << ", from which this run reads, cannot be "
                 << (folder.opened() ? "listed" : "opened") << " (" << std::strerror(error)
                 << "): whether a run stopped there while its stored state took its names cannot be checked; its "
                    "files are read as they stand"
                 << "[end-entry]";
        return;
    }
    if (noLists) return;
    const Clock::time_point until = Clock::now() + readerWait;
    for (;;) {
        const Folders::Locked locked = folders.lockAll({folderName}, until);
        Settled s;
        if (locked.notHad.empty()) s = settleLocked(folders, folder, Reading::reader, until);
        const std::string notHad = !locked.notHad.empty() ? locked.notHad : s.notHad;
        logAll(log, s.entries);
        if (!notHad.empty()) {
            if (log)
                *log << "FATAL: the stored state in " << folder.path()
                     << " is taking its names in another run, which has held the folder " << notHad << " for "
                     << std::chrono::duration_cast<std::chrono::seconds>(readerWait).count()
                     << " s; it can be read once that run has ended" << "[end-entry]";
            throw 71;
        }
        if (!s.refusal.empty()) {
            if (log) *log << "FATAL: " << s.refusal << "[end-entry]";
            throw 71;
        }
        if (s.running.empty()) return;
        folders.unlockAll();
        if (Clock::now() >= until) {
            if (log) *log << "FATAL: " << s.running << "[end-entry]";
            throw 71;
        }
        std::this_thread::sleep_for(readerPoll);
    }
}

HeldOpenFile::~HeldOpenFile() {
    if (fd_ >= 0) ::close(fd_);
}

HeldOpenFile& HeldOpenFile::operator=(HeldOpenFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

bool fileAsItStands(const std::string& name, FileRead& read, bool mayHold) {
    struct statx info {};
    if (::statx(AT_FDCWD, name.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0 || !S_ISREG(info.stx_mode))
        return false;
    read.name = name;
    read.device = static_cast<long>(makedev(info.stx_dev_major, info.stx_dev_minor));
    read.inode = static_cast<long>(info.stx_ino);
    read.size = static_cast<long long>(info.stx_size);
    read.modified = {static_cast<time_t>(info.stx_mtime.tv_sec), static_cast<long>(info.stx_mtime.tv_nsec)};
    // A time of birth of 0 is one the file system does not keep.
    if ((info.stx_mask & STATX_BTIME) != 0 && (info.stx_btime.tv_sec != 0 || info.stx_btime.tv_nsec != 0)) {
        read.identity = Identity::birth;
        read.born = {static_cast<time_t>(info.stx_btime.tv_sec), static_cast<long>(info.stx_btime.tv_nsec)};
        return true;
    }
    read.identity = Identity::times;
    if (!mayHold) return true;
    // The file held is the one recorded: what the name holds the moment it
    // is opened.
    HeldOpenFile held(::open(name.c_str(), O_PATH | O_CLOEXEC));
    struct stat opened {};
    if (held.fd() < 0 || ::fstat(held.fd(), &opened) != 0 || !S_ISREG(opened.st_mode)) return true;
    read.device = static_cast<long>(opened.st_dev);
    read.inode = static_cast<long>(opened.st_ino);
    read.size = static_cast<long long>(opened.st_size);
    read.modified = opened.st_mtim;
    read.identity = Identity::held;
    read.held = std::move(held);
    return true;
}

namespace {

// Whether the name of a file read still holds that very file.
bool stillTheFileRead(const FileRead& was) {
    FileRead now;
    if (!fileAsItStands(was.name, now) || now.device != was.device || now.inode != was.inode) return false;
    const auto same = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    switch (was.identity) {
        case Identity::birth:
            return now.identity == Identity::birth && same(now.born, was.born);
        case Identity::held:
            return true;
        case Identity::times:
            return now.size == was.size && same(now.modified, was.modified);
    }
    return false;
}

}  // namespace

void requireUnchangedSinceRead(Logger* log, const std::vector<std::string>& folderNames,
                               const std::vector<FileRead>& files) {
    if (files.empty()) return;
    // First the lists: a set taking its names now, or one whose run ended
    // part way, stands there with its list.
    Folders folders;
    const Clock::time_point until = Clock::now() + readerWait;
    for (;;) {
        std::string running;
        for (const std::string& name : folderNames) {
            const Folder& folder = folders.open(name);
            if (!folder.opened()) continue;
            for (const std::string& list : folder.lists()) {
                const ExaminedList e = examine(folder, list);
                if (e.verdict == ExaminedList::Verdict::gone) continue;
                if (e.verdict == ExaminedList::Verdict::running) {
                    if (running.empty()) running = runningText(folder, e, list);
                    continue;
                }
                if (log)
                    *log << "FATAL: another run stored its state in " << folder.path()
                         << " while this run read its start files there (its list " << folder.nameOf(list)
                         << " stands there), so what this run read may be of two runs; run again" << "[end-entry]";
                throw 71;
            }
        }
        if (running.empty()) break;
        if (Clock::now() >= until) {
            if (log) *log << "FATAL: " << running << "[end-entry]";
            throw 71;
        }
        std::this_thread::sleep_for(readerPoll);
    }
    // Then the files: a set that has taken its names since a file was read
    // has replaced it.
    for (const FileRead& was : files) {
        if (stillTheFileRead(was)) continue;
        const fs::path name(was.name);
        const std::string folder = canonicalFolder(name.parent_path().string());
        if (log)
            *log << "FATAL: " << (fs::path(folder) / name.filename()).string()
                 << " was replaced while this run read its start files (by another run storing its state in " << folder
                 << ", or by another program), so what this run read may be of two versions; run again"
                 << "[end-entry]";
        throw 71;
    }
}

void settleAtStart(Logger* log, const std::string& folderName) {
    Folders folders;
    Folder& folder = folders.open(folderName);
    // A set that takes its names there now is its run's own business.
    const Clock::time_point until = Clock::now() + readerWait;
    if (!folder.opened() || folder.lists().empty() || !folders.lockAll({folderName}, until).notHad.empty()) return;
    const Settled s = settleLocked(folders, folder, Reading::start, until);
    logAll(log, s.entries);
    if (!log) return;
    for (const std::string& why : s.warnings)
        *log << "WARNING: " << why << "; its files stay as they are, and a run reading the folder stops with 71"
             << "[end-entry]";
}

}  // namespace storedstate
