// The list a run leaves while its stored state takes its names is a file the
// next run did not write itself: it is believed only for the very files of
// its own folder that the stopped run wrote.  A list that is not believed
// (a copy of the folder, names outside it, something other than a list
// under its name) stops a reader with 71 and a start with a warning, and
// changes nothing inside or outside its folder until a later run's whole
// state has taken its names there.  A list's process is told from a later
// one of the same number (a zombie has ended), a set over several folders
// is one run's whole state at every kill, a folder the reader cannot list
// is named, and two sets taking their names at once never interleave.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/replaced_file.h"
#include "support/stopped_state_writer.h"
#include "support/test_support.h"

using testsupport::CapturedLog;
using testsupport::readFile;
using testsupport::throwsCode;
using testsupport::writeFile;
namespace fs = std::filesystem;

namespace {

// Whether the allocator is the address sanitizer's, which keeps what is freed
// for a while: memory then grows by what is allocated, not by what lives.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool addressSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool addressSanitized = true;
#else
constexpr bool addressSanitized = false;
#endif
#else
constexpr bool addressSanitized = false;
#endif

const std::vector<std::string> stateNames = {"pond.asc", "storage.txt_0", "theta.asc"};

std::string absoluteText(const fs::path& p) { return fs::absolute(p).lexically_normal().string(); }

// Everything in folder, byte for byte: files by content, links by target,
// other kinds by kind.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> seen;
    if (!fs::exists(folder)) return seen;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const fs::file_status status = it->symlink_status();
        const std::string name = fs::relative(it->path(), folder).string();
        if (fs::is_symlink(status))
            seen[name] = "link to " + fs::read_symlink(it->path()).string();
        else if (fs::is_regular_file(status))
            seen[name] = "file " + readFile(it->path());
        else
            seen[name] = fs::is_directory(status) ? "folder" : "other";
    }
    return seen;
}

// The temporary files of process pid in folder.
std::vector<fs::path> temporaryFilesOf(const fs::path& folder, long pid) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".tmp") && name.find("." + std::to_string(pid) + "_") != std::string::npos)
            found.push_back(entry.path());
    }
    return found;
}

fs::path listOf(const fs::path& folder, long pid) {
    return folder / ("stored_state." + std::to_string(pid) + ".renaming");
}

// The lines of a list's text.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// The list line of a temporary file as a run writes it: its name, the
// target, its device, inode and size.
std::string listLine(const std::string& temporary, const std::string& target, const fs::path& file) {
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
    return temporary + "\t" + target + "\t" + std::to_string(static_cast<long>(info.st_dev)) + "\t" +
           std::to_string(static_cast<long>(info.st_ino)) + "\t" + std::to_string(static_cast<long>(info.st_size));
}

// Run 1's state in folder; run 2's state for it, as (name, content).
std::vector<std::pair<fs::path, std::string>> runOneThenTwo(const fs::path& folder) {
    fs::create_directories(folder);
    std::vector<std::pair<fs::path, std::string>> second;
    for (const std::string& name : stateNames) {
        writeFile(folder / name, "run 1 " + name + "\n");
        second.emplace_back(folder / name, "run 2 " + name + "\n");
    }
    return second;
}

// What a pipe brings until its other end closes; closes fd.
std::string readAll(int fd) {
    std::string text;
    char block[4096];
    for (ssize_t got; (got = ::read(fd, block, sizeof block)) > 0;) text.append(block, static_cast<std::size_t>(got));
    ::close(fd);
    return text;
}

// Run 1's state over two folders, pond.asc in other and the rest in out;
// run 2's state for it.
std::vector<std::pair<fs::path, std::string>> runOneThenTwoInTwoFolders(const fs::path& out, const fs::path& other) {
    fs::create_directories(other);
    auto second = runOneThenTwo(out);
    writeFile(other / "pond.asc", "run 1 pond.asc\n");
    second.emplace_back(other / "pond.asc", "run 2 pond.asc\n");
    return second;
}

// Run 1's state in folder, then run 2's end stopped after its first file
// took its name; the writer's process id.
pid_t stoppedOverRunOne(const fs::path& folder, std::size_t stopAfter = 1) {
    return testsupport::writeStoredStateStoppedAfter(runOneThenTwo(folder), stopAfter);
}

// A good run's end: its stored state takes its names in the folders given.
RunOutputs::StoredStateKeptApart goodRunInto(const std::vector<fs::path>& files, const std::string& run) {
    RunOutputs::begin();
    for (const fs::path& file : files) {
        const RunOutputs::StoredStateFiles state;
        ReplacedFile written(file.string());
        writeFile(written.writeName(), run + " " + file.filename().string() + "\n");
        EXPECT_EQ(written.holdOrCommit(), 0);
    }
    RunOutputs::StoredStateKeptApart kept;
    EXPECT_TRUE(RunOutputs::commitAll(nullptr, &kept).empty());
    return kept;
}

// The start of process pid in clock ticks after boot, as the kernel gives it.
std::string startTicks(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int number = 3; number <= 22; ++number) fields >> field;
    return field;
}

// The process id of a process that ended.
pid_t endedProcess() {
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    return ended;
}

// A reader from the start reads run's whole state from files (each holding
// "<run> <its name>"), and nothing under a list's name, nor a file put aside
// from under one, is left in folders.
void expectWholeStateRead(CapturedLog& log, const std::vector<fs::path>& files, const std::string& run,
                          const std::vector<fs::path>& folders) {
    RunOutputs::begin();
    for (const fs::path& file : files) {
        EXPECT_NO_THROW(requireWholeStoredState(log.get(), file.string())) << log.text();
        EXPECT_EQ(readFile(file), run + " " + file.filename().string() + "\n");
    }
    EXPECT_NO_THROW(requireStoredStateReadWhole(log.get())) << log.text();
    for (const fs::path& folder : folders)
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_FALSE(entry.path().filename().string().starts_with("stored_state.")) << entry.path();
}

}  // namespace

// Each case stops run 2 after its first file in out/ (run 1's state there)
// and then makes the list one the stopped run did not write, or reads it
// from a copy of the folder.  A start in the folder warns, names the list
// and leaves it and its files as they are (another ended run's temporary
// file goes as ever); a reader stops with 71, naming the folder and the
// list; no file outside the folder (nor the original folder of a copy)
// changes.  A good run into the folder afterwards removes the list, says
// so, and is read back whole (a directory under the list's name stays and
// still stops a reader).
TEST(StoredStateList, AListIsBelievedOnlyForTheVeryFilesOfItsFolder) {
    struct Case {
        const char* what;
        // Makes the list of process writer in out/ untrusted; the folder to
        // run in (out/ or a copy).
        std::function<fs::path(const fs::path& out, const fs::path& outside, pid_t writer)> edit;
        const char* named;  // what the entries say besides the list's name
        bool directory = false;
    };
    // The line of theta.asc (the third file, still waiting; after the head
    // and the folder's line) replaced.
    const auto withThetaLine = [](const fs::path& out, pid_t writer, const std::string& line) {
        std::vector<std::string> lines = linesOf(readFile(listOf(out, writer)));
        EXPECT_EQ(lines.size(), 5u);
        lines.at(4) = line;
        writeFile(listOf(out, writer), joined(lines));
    };
    // A file of the user's outside the folder, and a temporary file of the
    // form a run gives its own beside it.
    const auto outsideFiles = [](const fs::path& outside, pid_t writer) {
        writeFile(outside / "theta.asc", "the user's theta.asc\n");
        const std::string temporary = "theta.asc." + std::to_string(writer) + "_7.tmp";
        writeFile(outside / temporary, "the user's other file\n");
        return temporary;
    };
    const Case cases[] = {
        {"a copy of the folder",
         [](const fs::path& out, const fs::path&, pid_t) {
             const fs::path copy = out.parent_path() / "copy";
             fs::copy(out, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
             return copy;
         },
         "line 3 of its list"},
        {"an absolute name outside",
         [&](const fs::path& out, const fs::path& outside, pid_t writer) {
             const std::string temporary = outsideFiles(outside, writer);
             withThetaLine(out, writer,
                           listLine(absoluteText(outside / temporary), absoluteText(outside / "theta.asc"), outside / temporary));
             return out;
         },
         "which is no file of the folder"},
        {"a name through ../",
         [&](const fs::path& out, const fs::path& outside, pid_t writer) {
             const std::string temporary = outsideFiles(outside, writer);
             withThetaLine(out, writer,
                           listLine("../outside/" + temporary, "../outside/theta.asc", outside / temporary));
             return out;
         },
         "which is no file of the folder"},
        {"a file of the folder to a target outside",
         [&](const fs::path& out, const fs::path& outside, pid_t writer) {
             outsideFiles(outside, writer);
             const std::vector<fs::path> waiting = temporaryFilesOf(out, writer);
             for (const fs::path& t : waiting)
                 if (t.filename().string().starts_with("theta.asc."))
                     withThetaLine(out, writer, listLine(t.filename().string(), "../outside/theta.asc", t));
             return out;
         },
         "which is no file of the folder"},
        {"a waiting file under another process's name",
         [](const fs::path& out, const fs::path&, pid_t writer) {
             for (const fs::path& t : temporaryFilesOf(out, writer))
                 if (t.filename().string().starts_with("theta.asc.")) {
                     const std::string other = "theta.asc." + std::to_string(writer + 1) + "_1.tmp";
                     fs::rename(t, out / other);
                     std::vector<std::string> lines = linesOf(readFile(listOf(out, writer)));
                     lines.at(4) = listLine(other, "theta.asc", out / other);
                     writeFile(listOf(out, writer), joined(lines));
                 }
             return out;
         },
         "which is no temporary file of that run for \"theta.asc\""},
        {"a file of the set replaced since",
         [](const fs::path& out, const fs::path&, pid_t) {
             writeFile(out / "pond.asc", "a later file\n");
             return out;
         },
         "\"pond.asc\" is not the file that run wrote, and its temporary file"},
        {"a list that is no list",
         [](const fs::path& out, const fs::path&, pid_t writer) {
             writeFile(listOf(out, writer), "what was written here\n");
             return out;
         },
         "its line 1 is not the head of such a list"},
        {"a list of more than a megabyte",
         [](const fs::path& out, const fs::path&, pid_t writer) {
             std::string text = readFile(listOf(out, writer));
             const std::string line = linesOf(text).at(4) + "\n";
             while (text.size() <= (1u << 20)) text += line;
             writeFile(listOf(out, writer), text);
             return out;
         },
         "bytes, more than such a list can"},
        {"a FIFO under the list's name",
         [](const fs::path& out, const fs::path&, pid_t writer) {
             fs::remove(listOf(out, writer));
             EXPECT_EQ(::mkfifo(listOf(out, writer).c_str(), 0644), 0);
             return out;
         },
         "it is a FIFO"},
        {"a link under the list's name",
         [](const fs::path& out, const fs::path& outside, pid_t writer) {
             fs::rename(listOf(out, writer), outside / "list");
             fs::create_symlink(outside / "list", listOf(out, writer));
             return out;
         },
         "it is a symbolic link"},
        // The set said to have files in the outside folder too, which holds
        // no list of it: its lists stand in only some folders, while a file
        // took its name.  The outside folder is held by another run all the
        // while, and nobody waits for it.
        {"a folder outside named as one of the set's",
         [](const fs::path& out, const fs::path& outside, pid_t writer) {
             std::vector<std::string> lines = linesOf(readFile(listOf(out, writer)));
             struct stat info {};
             EXPECT_EQ(::stat(outside.c_str(), &info), 0);
             lines.insert(lines.begin() + 2, "folder\t" + std::to_string(static_cast<long>(info.st_dev)) + "\t" +
                                                 std::to_string(static_cast<long>(info.st_ino)) + "\t" +
                                                 fs::canonical(outside).string());
             writeFile(listOf(out, writer), joined(lines));
             return out;
         },
         "its lists stand in only some folders of its set"},
        {"a directory under the list's name",
         [](const fs::path& out, const fs::path&, pid_t writer) {
             fs::remove(listOf(out, writer));
             fs::create_directory(listOf(out, writer));
             return out;
         },
         "it is a directory", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CapturedLog log;
        const fs::path out = log.dir.path() / "out";
        const fs::path outside = log.dir.path() / "outside";
        fs::create_directories(outside);
        // Another run holds the outside folder's lock throughout: a look
        // there that waited for it would take 5 s (30 s for a run's end).
        const int held = ::open(outside.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        const auto started = std::chrono::steady_clock::now();
        const pid_t writer = stoppedOverRunOne(out);
        ASSERT_GT(writer, 0);
        const fs::path folder = c.edit(out, outside, writer);
        const fs::path list = listOf(folder, writer);
        // Outside the folder run in: the outside folder, and out/ for a copy.
        const fs::path original = folder == out ? outside : out;
        const auto outsideBefore = snapshot(outside);
        const auto originalBefore = snapshot(original);
        const std::vector<fs::path> waiting = temporaryFilesOf(folder, writer);
        ASSERT_FALSE(waiting.empty());
        const fs::path stale = folder / ("qg.stat." + std::to_string(endedProcess()) + "_99.tmp");
        writeFile(stale, "rows of another ended run\n");

        removeTemporaryFilesOfEndedRuns(log.get(), folder.string());
        const std::string named = "the stored state in " + absoluteText(folder);
        EXPECT_NE(log.text().find(named), std::string::npos) << log.text();
        EXPECT_NE(log.text().find(absoluteText(list)), std::string::npos) << log.text();
        EXPECT_NE(log.text().find(c.named), std::string::npos) << log.text();
        EXPECT_FALSE(fs::exists(stale));
        EXPECT_TRUE(fs::exists(fs::symlink_status(list)));
        for (const fs::path& t : waiting) EXPECT_TRUE(fs::exists(t)) << t;

        RunOutputs::begin();
        const std::size_t before = log.text().size();
        EXPECT_TRUE(throwsCode([&] { requireWholeStoredState(log.get(), (folder / "theta.asc").string()); }, 71));
        const std::string fatal = log.text().substr(before);
        EXPECT_TRUE(fatal.starts_with(named)) << fatal;
        EXPECT_NE(fatal.find(absoluteText(list)), std::string::npos) << fatal;
        EXPECT_NE(fatal.find(c.named), std::string::npos) << fatal;
        // What to do: a run into the folder, which stores a whole state and
        // removes the list; removing it by hand only where it can be no
        // run's list (no regular file).
        const bool noRegularFile = std::string(c.named).starts_with("it is a ");
        if (!c.directory) {
            EXPECT_NE(fatal.find("run again into the folder"), std::string::npos) << fatal;
        }
        EXPECT_EQ(fatal.find("remove it") != std::string::npos, noRegularFile) << fatal;
        for (const fs::path& t : waiting) EXPECT_TRUE(fs::exists(t)) << t;
        EXPECT_TRUE(fs::exists(fs::symlink_status(list)));
        EXPECT_EQ(snapshot(outside), outsideBefore);
        EXPECT_EQ(snapshot(original), originalBefore);

        // A good run's whole state takes its names there.
        std::vector<fs::path> files;
        for (const std::string& name : stateNames) files.push_back(folder / name);
        const RunOutputs::StoredStateKeptApart kept = goodRunInto(files, "run 3");
        EXPECT_EQ(snapshot(outside), outsideBefore);
        EXPECT_EQ(snapshot(original), originalBefore);
        for (const std::string& name : stateNames) EXPECT_EQ(readFile(folder / name), "run 3 " + name + "\n");
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4)) << "waited on the outside folder";
        ::close(held);
        RunOutputs::begin();
        if (c.directory) {
            EXPECT_TRUE(fs::is_directory(list));
            EXPECT_TRUE(throwsCode([&] { requireWholeStoredState(log.get(), files.front().string()); }, 71));
            continue;
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(list)));
        const std::string removed = "INFO: removed " + fs::canonical(folder).string() + "/" + list.filename().string();
        EXPECT_TRUE(kept.entries.size() == 1 && kept.entries.front().starts_with(removed))
            << testing::PrintToString(kept.entries);
        EXPECT_NO_THROW(requireWholeStoredState(log.get(), files.front().string())) << log.text();
    }
}

// A list whose process number belongs now to another process (a child of
// the test, started later) is a list of an ended run: a start completes it,
// a good run after it leaves no list, and its state is read back whole.
// Only a list with that process's own start is one of a process that runs.
TEST(StoredStateList, AProcessNumberInUseAgainIsAnotherProcess) {
    CapturedLog log;
    const fs::path out = log.dir.path() / "out";
    const pid_t writer = stoppedOverRunOne(out);
    ASSERT_GT(writer, 0);
    // The kernel counts starts in ticks of 10 ms: the other process starts
    // later than that, as a process that takes a number over does.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        ::pause();
        ::_exit(0);
    }
    // The stopped run's list and files under the other process's number.
    const std::string from = std::to_string(writer);
    const std::string to = std::to_string(other);
    std::string text = readFile(listOf(out, writer));
    for (std::size_t at = 0; (at = text.find("." + from + "_", at)) != std::string::npos; at += to.size())
        text.replace(at + 1, from.size(), to);
    const std::string head = "process " + from + " ";
    ASSERT_NE(text.find(head), std::string::npos) << text;
    text.replace(text.find(head), head.size(), "process " + to + " ");
    for (const fs::path& t : temporaryFilesOf(out, writer)) {
        std::string name = t.filename().string();
        name.replace(name.find("." + from + "_") + 1, from.size(), to);
        fs::rename(t, out / name);
    }
    fs::remove(listOf(out, writer));
    // First with the other process's own start: that is the very process,
    // which still runs.  A start leaves its list alone; a reader waits for
    // it and then names the process and the list.
    const std::size_t started = text.find("(started ");
    ASSERT_NE(started, std::string::npos) << text;
    std::string running = text;
    running.replace(started, text.find(')', started) + 1 - started, "(started " + startTicks(other) + ")");
    writeFile(listOf(out, other), running);
    removeTemporaryFilesOfEndedRuns(log.get(), out.string());
    EXPECT_EQ(log.text().find("the stored state in"), std::string::npos) << log.text();
    RunOutputs::begin();
    EXPECT_TRUE(throwsCode([&] { requireWholeStoredState(log.get(), (out / "theta.asc").string()); }, 71));
    // What to do is to wait for that run, whose list is settled then;
    // removing the list by hand would leave its set part way.
    const std::string runs = "the stored state in " + absoluteText(out) + " is taking its names in process " + to +
                             ", which still runs (its list " + absoluteText(listOf(out, other)) +
                             "); wait until that run has ended, then run again or restart: its list is then settled";
    EXPECT_NE(log.text().find(runs), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("remove"), std::string::npos) << log.text();
    for (const std::string& name : stateNames)
        EXPECT_EQ(readFile(out / name), (name == "pond.asc" ? "run 2 " : "run 1 ") + name + "\n");

    // Then with the stopped run's start: another process of that number.
    writeFile(listOf(out, other), text);
    removeTemporaryFilesOfEndedRuns(log.get(), out.string());
    EXPECT_NE(log.text().find("completed the stored state in " + absoluteText(out)), std::string::npos)
        << log.text();
    for (const std::string& name : stateNames) EXPECT_EQ(readFile(out / name), "run 2 " + name + "\n");
    std::vector<fs::path> files;
    for (const std::string& name : stateNames) files.push_back(out / name);
    goodRunInto(files, "run 3");
    EXPECT_FALSE(fs::exists(listOf(out, other)));
    RunOutputs::begin();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(requireWholeStoredState(log.get(), files.front().string())) << log.text();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "waited for the other process";
    for (const std::string& name : stateNames) EXPECT_EQ(readFile(out / name), "run 3 " + name + "\n");
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
}

// A set over two folders, as files named into another folder or as a link
// to a file there, stopped at each call of its commit in turn (each list's
// temporary file and name, each file's name, each list's removal): the next
// reader of either folder reads one run's whole state and leaves no list.
// Before every list stands, that is the earlier state (the set is rolled
// back, its waiting files gone); from then on, the stopped run's.
TEST(StoredStateList, ASetOverTwoFoldersIsOneRunsWholeStateAtEveryKill) {
    for (const bool link : {false, true}) {
        bool ranThrough = false;
        for (std::size_t stopAt = 0; !ranThrough; ++stopAt) {
            SCOPED_TRACE(std::string(link ? "a link into another folder" : "files named into another folder") +
                         ", stopped at call " + std::to_string(stopAt));
            ASSERT_LT(stopAt, 20u) << "the commit never ran through";
            CapturedLog log;
            const fs::path out = log.dir.path() / "out";
            const fs::path other = log.dir.path() / "other";
            fs::create_directories(out);
            fs::create_directories(other);
            // The names a run writes and reads; pond.asc, through a link or by
            // its name, stands in the other folder.
            const std::vector<fs::path> names = {out / "storage.txt_0", out / "theta.asc",
                                                 link ? out / "pond.asc" : other / "pond.asc",
                                                 link ? out / "hh.asc" : other / "hh.asc"};
            if (link) {
                fs::create_symlink("../other/pond.asc", out / "pond.asc");
                fs::create_symlink("../other/hh.asc", out / "hh.asc");
            }
            std::vector<std::pair<fs::path, std::string>> second;
            for (const fs::path& name : names) {
                writeFile(name, "run 1 " + name.filename().string() + "\n");
                second.emplace_back(name, "run 2 " + name.filename().string() + "\n");
            }
            const pid_t writer =
                testsupport::startStoredStateWriter(second, [stopAt](const storedstate::CommitCall& call) {
                    return call.number == stopAt;
                });
            ASSERT_GT(writer, 0);
            int status = 0;
            ASSERT_EQ(::waitpid(writer, &status, 0), writer);
            ASSERT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 9 || WEXITSTATUS(status) == 2)) << status;
            ranThrough = WEXITSTATUS(status) == 2;
            // Two folders: their two lists' temporary files and names come
            // first, then the files.
            const std::string expected = stopAt >= 4 ? "run 2 " : "run 1 ";
            // A waiting file of another run of the same process number (in
            // a pid namespace of its own), which no list of the set names.
            const fs::path another = out / ("theta.asc." + std::to_string(writer) + "_999.tmp");
            writeFile(another, "another run's theta.asc\n");

            // The reader starts in either folder.
            for (int read = 0; read < 2; ++read) {
                RunOutputs::begin();
                const fs::path first = (stopAt + read) % 2 == 0 ? names.front() : names.back();
                EXPECT_NO_THROW(requireWholeStoredState(log.get(), first.string())) << log.text();
                for (const fs::path& name : names) {
                    EXPECT_NO_THROW(requireWholeStoredState(log.get(), name.string())) << log.text();
                    EXPECT_EQ(readFile(name), expected + name.filename().string() + "\n") << name << "\n" << log.text();
                }
                for (const fs::path& folder : {out, other})
                    for (const auto& entry : fs::directory_iterator(folder))
                        EXPECT_EQ(entry.path().filename().string().find(".renaming"), std::string::npos)
                            << entry.path();
                EXPECT_NO_THROW(requireStoredStateReadWhole(log.get())) << log.text();
            }
            // Once a list stood, the set is settled whole: rolled back or
            // completed, no waiting file of it stays in either folder.
            // Only the very files the set left waiting go.
            if (stopAt >= 2) {
                EXPECT_EQ(temporaryFilesOf(out, writer), std::vector<fs::path>{another});
                EXPECT_TRUE(temporaryFilesOf(other, writer).empty()) << testing::PrintToString(temporaryFilesOf(other, writer));
            }
            EXPECT_EQ(readFile(another), "another run's theta.asc\n");
            if (stopAt >= 2 && stopAt < 4) {
                EXPECT_NE(log.text().find("ended before its stored state began taking its names"), std::string::npos)
                    << log.text();
            }
        }
    }
}

// A set over two folders stopped after its first file, whose other folder
// is gone since: the reader of the folder left cannot tell whether the set
// is whole, stops with 71 naming the folder that is gone, and changes
// nothing.
TEST(StoredStateList, ASetWhoseOtherFolderIsGoneIsRefusedNamingIt) {
    CapturedLog log;
    const fs::path out = log.dir.path() / "out";
    const fs::path other = log.dir.path() / "other";
    const auto second = runOneThenTwoInTwoFolders(out, other);
    ASSERT_GT(testsupport::writeStoredStateStoppedAfter(second, 1), 0);
    fs::rename(other, log.dir.path() / "moved");
    const auto before = snapshot(out);
    RunOutputs::begin();
    EXPECT_TRUE(throwsCode([&] { requireWholeStoredState(log.get(), (out / "theta.asc").string()); }, 71));
    EXPECT_NE(log.text().find("its set has files in the folder " + fs::weakly_canonical(other).string() +
                              ", which cannot be opened"),
              std::string::npos)
        << log.text();
    EXPECT_EQ(snapshot(out), before);
}

// A set over two folders stopped after its first file, whose list in one
// folder names the other folder under another name than the list there
// (one of the two lists is not the one that run wrote): the reader of
// either folder stops with 71 naming the lists, and changes nothing.
TEST(StoredStateList, TheListsOfOneSetThatNameOtherFoldersAreRefused) {
    CapturedLog log;
    const fs::path out = log.dir.path() / "out";
    const fs::path other = log.dir.path() / "other";
    const auto second = runOneThenTwoInTwoFolders(out, other);
    const pid_t writer = testsupport::writeStoredStateStoppedAfter(second, 1);
    ASSERT_GT(writer, 0);
    // The other folder as out/../other in out's list.
    std::string text = readFile(listOf(out, writer));
    const std::string named = "\t" + fs::canonical(other).string() + "\n";
    ASSERT_NE(text.find(named), std::string::npos) << text;
    text.replace(text.find(named), named.size(), "\t" + (fs::canonical(out) / ".." / "other").string() + "\n");
    writeFile(listOf(out, writer), text);
    const auto outBefore = snapshot(out);
    const auto otherBefore = snapshot(other);
    for (const fs::path& file : {out / "theta.asc", other / "pond.asc"}) {
        RunOutputs::begin();
        EXPECT_TRUE(throwsCode([&] { requireWholeStoredState(log.get(), file.string()); }, 71));
        EXPECT_NE(log.text().find("names other folders for the set than its list in"), std::string::npos)
            << log.text();
        EXPECT_EQ(snapshot(out), outBefore);
        EXPECT_EQ(snapshot(other), otherBefore);
    }
}

// A killed run not yet waited for by its parent (a zombie) has ended: its
// list is completed at once, not waited for.
TEST(StoredStateList, AListOfAZombieIsCompletedAtOnce) {
    CapturedLog log;
    const fs::path out = log.dir.path() / "out";
    const auto second = runOneThenTwo(out);
    using Kind = storedstate::CommitCall::Kind;
    const pid_t writer = testsupport::startStoredStateWriter(second, [](const storedstate::CommitCall& call) {
        return call.kind == Kind::fileName && call.named == 1;
    });
    ASSERT_GT(writer, 0);
    // Its state in /proc turns to Z once it has ended.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string state;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string stat = readFile("/proc/" + std::to_string(writer) + "/stat");
        state = stat.substr(stat.rfind(')') + 2, 1);
        if (state == "Z") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(state, "Z");
    EXPECT_FALSE(storedstate::processRuns(writer));
    RunOutputs::begin();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(requireWholeStoredState(log.get(), (out / "theta.asc").string())) << log.text();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "waited for the zombie";
    for (const std::string& name : stateNames) EXPECT_EQ(readFile(out / name), "run 2 " + name + "\n");
    EXPECT_FALSE(fs::exists(listOf(out, writer)));
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << status;
}

// Every run started alike in a pid namespace of its own may have the same
// number.  A list of a stopped run under this process's number, with
// another start, and temporary files of lists under the names this process
// takes next, written before it started, are an ended run's: a run's set
// takes its names, it reads back whole, and they go.
TEST(StoredStateList, AListOfThisProcessNumberFromAnotherStartIsAnEndedRuns) {
    CapturedLog log;
    const fs::path out = log.dir.path() / "out";
    const pid_t writer = stoppedOverRunOne(out);
    ASSERT_GT(writer, 0);
    const std::string self = std::to_string(storedstate::thisProcessNumber());
    ASSERT_EQ(storedstate::thisProcessNumber(), static_cast<long>(::getpid()));
    // The stopped run's list and files under this process's number, its
    // start kept.
    const std::string from = std::to_string(writer);
    std::string text = readFile(listOf(out, writer));
    for (std::size_t at = 0; (at = text.find("." + from + "_", at)) != std::string::npos; at += self.size())
        text.replace(at + 1, from.size(), self);
    const std::string head = "process " + from + " ";
    ASSERT_NE(text.find(head), std::string::npos) << text;
    text.replace(text.find(head), head.size(), "process " + self + " ");
    ASSERT_NE(text.find("(started "), std::string::npos) << text;
    ASSERT_EQ(text.find("(started " + startTicks(::getpid()) + ")"), std::string::npos) << text;
    for (const fs::path& t : temporaryFilesOf(out, writer)) {
        std::string name = t.filename().string();
        name.replace(name.find("." + from + "_") + 1, from.size(), self);
        fs::rename(t, out / name);
    }
    fs::remove(listOf(out, writer));
    writeFile(listOf(out, ::getpid()), text);
    // The temporary files of lists under the next names this process takes,
    // written an hour ago.
    const std::string next = storedstate::newTemporaryName((out / "x").string());
    const long counter = std::stol(next.substr(next.rfind('_') + 1));
    std::vector<fs::path> inTheWay;
    for (long n = counter + 1; n <= counter + 20; ++n) {
        inTheWay.push_back(out / ("stored_state." + self + ".renaming." + self + "_" + std::to_string(n) + ".tmp"));
        writeFile(inTheWay.back(), "a list begun by an ended run\n");
        const timespec hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, inTheWay.back().c_str(), hourAgo, 0), 0);
    }

    std::vector<fs::path> files;
    for (const std::string& name : stateNames) files.push_back(out / name);
    const RunOutputs::StoredStateKeptApart kept = goodRunInto(files, "run 3");
    EXPECT_FALSE(kept.happened) << kept.notNamedReason;
    EXPECT_NE(testing::PrintToString(kept.entries).find("completed the stored state in"), std::string::npos)
        << testing::PrintToString(kept.entries);
    for (const fs::path& t : inTheWay) EXPECT_FALSE(fs::exists(t)) << t;
    EXPECT_FALSE(fs::exists(listOf(out, ::getpid())));
    RunOutputs::begin();
    EXPECT_NO_THROW(requireWholeStoredState(log.get(), files.front().string())) << log.text();
    for (const std::string& name : stateNames) EXPECT_EQ(readFile(out / name), "run 3 " + name + "\n");
}

// A run in a pid namespace of its own that keeps the host's /proc: there
// getpid() gives 1, the number of another process in that /proc.  Its list
// records the process as /proc shows it, so the run stopped there is known
// to have ended: a reader completes its state at once.
TEST(StoredStateList, ARunInAPidNamespaceIsKnownByItsNumberInProc) {
    CapturedLog log;
    const fs::path out = log.dir.path() / "out";
    const auto second = runOneThenTwo(out);
    const pid_t outer = ::fork();
    ASSERT_GE(outer, 0);
    if (outer == 0) {
        // The next child is process 1 of a new namespace; /proc stays the
        // host's.  Where no namespace can be made (without the right to),
        // the writer runs as a child like any other, and the same holds.
        const bool namespaced = ::unshare(CLONE_NEWPID) == 0;
        const pid_t writer = testsupport::writeStoredStateStoppedAfter(second, 1);
        ::_exit(writer <= 0 ? 1 : namespaced ? 9 : 10);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(outer, &status, 0), outer);
    ASSERT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 9 || WEXITSTATUS(status) == 10))
        << "the writer did not stop: " << status;
    // Root makes the namespace (the suite runs as root in CI).
    if (::geteuid() == 0) {
        EXPECT_EQ(WEXITSTATUS(status), 9) << "no pid namespace was made";
    }
    std::vector<std::string> lists;
    for (const auto& entry : fs::directory_iterator(out))
        if (entry.path().extension() == ".renaming") lists.push_back(entry.path().filename().string());
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_NE(lists.front(), "stored_state.1.renaming");
    RunOutputs::begin();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(requireWholeStoredState(log.get(), (out / "theta.asc").string())) << log.text();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "waited for another process";
    for (const std::string& name : stateNames) EXPECT_EQ(readFile(out / name), "run 2 " + name + "\n");
    EXPECT_FALSE(fs::exists(out / lists.front()));
}

// A reader that cannot open or list a folder of the stored state (here one
// it may only pass through) says so, naming the folder, and reads on.
TEST(StoredStateList, AFolderTheReaderCannotListIsNamed) {
    CapturedLog log;
    const fs::path out = log.dir.path() / "out";
    ASSERT_GT(stoppedOverRunOne(out), 0);
    const bool root = ::geteuid() == 0;
    // Root may list any folder: the reader is a child of the test that runs
    // as nobody, for whom the folder is one to pass through only.
    fs::permissions(log.dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(out, root ? fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec
                              : fs::perms::owner_write | fs::perms::owner_exec);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t reader = ::fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        ::close(pipeEnds[0]);
        if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        int code = 0;
        RunOutputs::begin();
        try {
            requireWholeStoredState(log.get(), (out / "theta.asc").string());
        } catch (int thrown) {
            code = thrown;
        }
        const std::string text = log.text();
        if (::write(pipeEnds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(4);
        ::_exit(code == 0 ? 0 : 5);
    }
    ::close(pipeEnds[1]);
    const std::string text = readAll(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(reader, &status, 0), reader);
    fs::permissions(out, fs::perms::owner_all);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << text;
    EXPECT_NE(text.find("the folder " + absoluteText(out) + ", from which this run reads, cannot be opened (" +
                        std::strerror(EACCES) + ")"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("cannot be checked"), std::string::npos) << text;
}

// Two runs whose sets take their names in one folder at once: A, after its
// first file took its name, lets B go and waits for B to have given all
// its files their names (at most 2 s).  Without the folder's lock B does,
// and A's other files would follow B's; with it, B waits for A's set to
// end, and the folder holds B's whole set.
TEST(StoredStateList, TwoSetsTakingTheirNamesAtOnceNeverInterleave) {
    testsupport::TemporaryDirectory dir;
    const std::vector<std::string> names = {"a.asc", "b.asc", "c.asc", "d.asc", "e.asc", "f.asc"};
    using Kind = storedstate::CommitCall::Kind;
    int toA[2], toB[2];
    ASSERT_EQ(::pipe(toA), 0);
    ASSERT_EQ(::pipe(toB), 0);
    std::vector<pid_t> writers;
    for (const std::string run : {"A", "B"}) {
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            RunOutputs::begin();
            if (run == "A")
                RunOutputs::setStoredStateRenameSeam([&](const storedstate::CommitCall& call) {
                    if (call.kind != Kind::fileName || call.named != 1) return;
                    if (::write(toB[1], "g", 1) != 1) ::_exit(4);
                    pollfd wait{toA[0], POLLIN, 0};
                    ::poll(&wait, 1, 2000);
                });
            else
                RunOutputs::setStoredStateRenameSeam([&](const storedstate::CommitCall& call) {
                    if (call.kind == Kind::done && ::write(toA[1], "d", 1) != 1) ::_exit(4);
                });
            for (const std::string& name : names) {
                const RunOutputs::StoredStateFiles state;
                ReplacedFile file((dir.path() / name).string());
                writeFile(file.writeName(), run + "\n");
                if (file.holdOrCommit() != 0) ::_exit(1);
            }
            char byte = 0;
            if (run == "B" && ::read(toB[0], &byte, 1) != 1) ::_exit(3);
            ::_exit(RunOutputs::commitAll().empty() ? 0 : 2);
        }
        writers.push_back(writer);
    }
    for (int end : {toA[0], toA[1], toB[0], toB[1]}) ::close(end);
    for (const pid_t writer : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    for (const std::string& name : names) EXPECT_EQ(readFile(dir.path() / name), "B\n") << name;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("stored_state.")) << entry.path();
}

// A list that cannot be written: no file of the set takes its name, the
// earlier state stays whole, and the warning says so and names where this
// run's state went, each file of which exists.  Without an earlier state,
// the warning names none.
TEST(StoredStateList, ASetWhoseListCannotBeWrittenKeepsTheEarlierState) {
    for (const bool earlier : {true, false}) {
        SCOPED_TRACE(earlier ? "an earlier state" : "no earlier state");
        CapturedLog log;
        const fs::path out = log.dir.path() / "out";
        fs::create_directories(out);
        std::vector<fs::path> files;
        for (const std::string& name : stateNames) {
            if (earlier) writeFile(out / name, "run 1 " + name + "\n");
            files.push_back(out / name);
        }
        // Something that is no file under this process's list name.
        fs::create_directories(listOf(out, ::getpid()) / "in the way");
        RunOutputs::begin();
        for (const fs::path& file : files) {
            const RunOutputs::StoredStateFiles state;
            ReplacedFile written(file.string());
            writeFile(written.writeName(), "run 2\n");
            EXPECT_EQ(written.holdOrCommit(), 0);
        }
        RunOutputs::StoredStateKeptApart kept;
        const std::vector<RunOutputs::FailedRename> failed = RunOutputs::commitAll(nullptr, &kept);
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_NE(failed.front().finalName.find("stored_state."), std::string::npos) << failed.front().finalName;
        for (const std::string& name : stateNames) {
            EXPECT_EQ(fs::exists(out / name), earlier);
            if (earlier) {
                EXPECT_EQ(readFile(out / name), "run 1 " + name + "\n");
            }
            EXPECT_EQ(readFile(out / (name + ".incomplete")), "run 2\n");
        }
        const std::string warning = storedStateKeptApartWarning(kept);
        EXPECT_NE(warning.find("could not take its names"), std::string::npos) << warning;
        // What stands in the way is named, with what to do.
        EXPECT_NE(warning.find(listOf(out, ::getpid()).string() + " could not be written: what stands under that "
                                                                  "name cannot be settled (it is a directory); remove it"),
                  std::string::npos)
            << warning;
        EXPECT_EQ(warning.find("the stored state of an earlier run whole") != std::string::npos, earlier) << warning;
        for (const std::string& name : stateNames)
            EXPECT_NE(warning.find("\"" + (out / name).string() + ".incomplete\""), std::string::npos) << warning;
        for (const auto& entry : fs::directory_iterator(out))
            EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
    }
}

// A restart reads the files of a stored state one after the other.  Each
// case lets another run store its state into the folders at one moment of
// those reads, in one folder or with a file in a second one: the reader
// reads one run's whole state, or, where the other run stored its own
// while it read, stops with 71 at the end of its start, naming the folder
// and saying to run again.  The other run ends as it would alone, and the
// next reader reads its whole state.
TEST(StoredStateList, AReaderReadsOneRunsWholeStateWhateverAnotherRunStoresMeanwhile) {
    using Kind = storedstate::CommitCall::Kind;
    enum class When {
        beforeTheFirstRead,
        betweenTwoReads,
        stoppedBetweenTwoReads,
        pausedWhileTheReaderStarts,
        pausedBeforeTheCheck
    };
    // What a refusal says, after "FATAL: ": a file read first was replaced
    // (the set took its names, or was completed when the reader first read
    // its second folder), or the stopped set's list stands in out/; where
    // the set took its names after the last read, the check waits for its
    // running list to go and finds the first file by name replaced.
    const std::string replaced = "<out>/storage.txt_0 was replaced while this run read its start files";
    const std::string pondReplaced = "<pond>/pond.asc was replaced while this run read its start files";
    const std::string listStands = "another run stored its state in <out> while this run read its start files there";
    struct Case {
        const char* what;
        When when;
        bool twoFolders;
        int code;  // what the reader ends with; -1: whole or 71, as the machine's timing gives it
        const std::string* says;
    };
    const Case cases[] = {
        {"a whole set stored before the first read", When::beforeTheFirstRead, false, 0, nullptr},
        {"a whole set stored between two reads", When::betweenTwoReads, false, 71, &replaced},
        {"a whole set over two folders stored between two reads", When::betweenTwoReads, true, 71, &replaced},
        {"a set stopped after its first file, between two reads", When::stoppedBetweenTwoReads, false, 71, &listStands},
        {"a set over two folders stopped after its first file, between two reads", When::stoppedBetweenTwoReads, true,
         71, &replaced},
        {"a set paused in its commit while the reader starts", When::pausedWhileTheReaderStarts, false, -1, nullptr},
        {"a set over two folders paused in its commit while the reader starts", When::pausedWhileTheReaderStarts, true,
         -1, nullptr},
        {"a set paused in its commit after the last read", When::pausedBeforeTheCheck, false, 71, &pondReplaced},
        {"a set over two folders paused in its commit after the last read", When::pausedBeforeTheCheck, true, 71,
         &pondReplaced},
    };
    const auto exitOf = [](pid_t process) {
        int status = 0;
        return ::waitpid(process, &status, 0) == process && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const auto never = [](const storedstate::CommitCall&) { return false; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CapturedLog log;
        const fs::path out = log.dir.path() / "out";
        const fs::path other = log.dir.path() / "other";
        fs::create_directories(out);
        fs::create_directories(other);
        const std::vector<fs::path> names = {out / "storage.txt_0", out / "theta.asc",
                                             (c.twoFolders ? other : out) / "pond.asc"};
        std::vector<std::pair<fs::path, std::string>> second;
        for (const fs::path& name : names) {
            writeFile(name, "run 1 " + name.filename().string() + "\n");
            second.emplace_back(name, "run 2 " + name.filename().string() + "\n");
        }
        // Run 2 in a process of its own; it ends 2 when its commit ran
        // through, 9 where it was stopped.
        pid_t writer = -1;
        int writerEnd = -1;
        std::thread releaser;
        int paused[2] = {-1, -1}, release[2] = {-1, -1};
        if (c.when == When::beforeTheFirstRead) writerEnd = exitOf(testsupport::startStoredStateWriter(second, never));
        // Run 2 paused after its first file took its name, released by a
        // thread after `after`.
        const auto startPaused = [&](std::chrono::milliseconds after) {
            ASSERT_EQ(::pipe(paused), 0);
            ASSERT_EQ(::pipe(release), 0);
            // After its first file took its name, run 2 says so and waits.
            writer = testsupport::startStoredStateWriter(second, [&](const storedstate::CommitCall& call) {
                if (call.kind != Kind::fileName || call.named != 1) return false;
                char byte = 'p';
                if (::write(paused[1], &byte, 1) != 1 || ::read(release[0], &byte, 1) != 1) ::_exit(4);
                return false;
            });
            char byte = 0;
            ASSERT_EQ(::read(paused[0], &byte, 1), 1);
            releaser = std::thread([&, after] {
                std::this_thread::sleep_for(after);
                EXPECT_EQ(::write(release[1], "g", 1), 1);
            });
        };
        if (c.when == When::pausedWhileTheReaderStarts) startPaused(std::chrono::milliseconds(0));
        RunOutputs::begin();
        std::vector<std::string> read;
        int code = 0;
        const std::size_t before = log.text().size();
        try {
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (i == 1 && c.when == When::betweenTwoReads)
                    writerEnd = exitOf(testsupport::startStoredStateWriter(second, never));
                if (i == 1 && c.when == When::stoppedBetweenTwoReads)
                    writerEnd = testsupport::writeStoredStateStoppedAfter(second, 1) > 0 ? 9 : -1;
                requireWholeStoredState(log.get(), names[i].string());
                read.push_back(readFile(names[i]));
            }
            // Released while the check most likely looks at its list, whose
            // run still goes; the outcome is the same if it looks later.
            if (c.when == When::pausedBeforeTheCheck) startPaused(std::chrono::milliseconds(300));
            requireStoredStateReadWhole(log.get());
        } catch (int thrown) {
            code = thrown;
        }
        if (releaser.joinable()) {
            releaser.join();
            writerEnd = exitOf(writer);
            for (const int end : {paused[0], paused[1], release[0], release[1]}) ::close(end);
        }
        EXPECT_EQ(writerEnd, c.when == When::stoppedBetweenTwoReads ? 9 : 2);
        const std::string entries = log.text().substr(before);
        if (c.code >= 0) {
            EXPECT_EQ(code, c.code) << entries;
        }
        if (code == 71) {
            EXPECT_NE(entries.find(absoluteText(c.twoFolders ? log.dir.path() : out)), std::string::npos) << entries;
            EXPECT_NE(entries.find("run again"), std::string::npos) << entries;
            if (c.says) {
                std::string says = *c.says;
                for (const auto& [mark, folder] : {std::pair<std::string, fs::path>{"<out>", out},
                                                   {"<pond>", c.twoFolders ? other : out}})
                    if (const std::size_t at = says.find(mark); at != std::string::npos)
                        says.replace(at, mark.size(), absoluteText(folder));
                EXPECT_NE(entries.find(says),
                          std::string::npos)
                    << entries;
            }
        } else {
            // One run's state, every file of it.
            EXPECT_EQ(code, 0) << entries;
            ASSERT_EQ(read.size(), names.size());
            const std::string run = read.front().substr(0, 6);
            for (std::size_t i = 0; i < names.size(); ++i)
                EXPECT_EQ(read[i], run + names[i].filename().string() + "\n") << testing::PrintToString(read);
        }
        // The next reader reads run 2's whole state, and no list is left.
        expectWholeStateRead(log, names, "run 2", {out, other});
    }
}

// The check at the end of a start refuses only a file that another file
// took the place of.  Each case reads run 1's state in out/ and an input
// grid in in/, then does one thing to the state's theta.asc or to the
// grid before the check: what leaves the name holding the very file read
// (a new time, another mode, a second name, another reader, a lock another
// program holds on its folder) lets the start go on; a file renamed over
// it, or the file removed and written anew (whose inode number the file
// system may give again), is refused, naming the file and saying it was
// replaced, never that another run stored its state where no list stood.
TEST(StoredStateList, TheCheckAtTheEndOfAStartRefusesOnlyAFileThatAnotherTookThePlaceOf) {
    // Holds folder locked from another process (exclusive, or shared as a
    // reader would) until the object goes.
    struct LockedElsewhere {
        pid_t holder = -1;
        int release[2] = {-1, -1};
        LockedElsewhere(const fs::path& folder, int how) {
            int locked[2];
            EXPECT_EQ(::pipe(locked), 0);
            EXPECT_EQ(::pipe(release), 0);
            holder = ::fork();
            if (holder == 0) {
                ::close(release[1]);
                const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                char byte = 'l';
                if (fd < 0 || ::flock(fd, how) != 0 || ::write(locked[1], &byte, 1) != 1) ::_exit(3);
                ::_exit(::read(release[0], &byte, 1) >= 0 ? 0 : 4);
            }
            char byte = 0;
            EXPECT_EQ(::read(locked[0], &byte, 1), 1) << "the other process took no lock";
            ::close(locked[0]);
            ::close(locked[1]);
        }
        ~LockedElsewhere() {
            ::close(release[1]);
            ::close(release[0]);
            int status = 0;
            ::waitpid(holder, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
    };
    using Action = std::function<std::shared_ptr<void>(const fs::path& file)>;
    const auto stamp = [](const fs::path& file, long long seconds) {
        const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    };
    struct Case {
        const char* what;
        Action act;
        bool refused;
    };
    const Case cases[] = {
        {"touched", [&](const fs::path& file) { stamp(file, std::time(nullptr) + 3600); return nullptr; }, false},
        {"its time set back", [&](const fs::path& file) { stamp(file, 1000000000); return nullptr; }, false},
        {"its mode changed",
         [](const fs::path& file) {
             fs::permissions(file, fs::perms::owner_read);
             return nullptr;
         },
         false},
        {"given a second name",
         [](const fs::path& file) {
             fs::create_hard_link(file, file.parent_path().parent_path() / (file.filename().string() + ".backup"));
             return nullptr;
         },
         false},
        {"its folder locked by another program",
         [](const fs::path& file) { return std::make_shared<LockedElsewhere>(file.parent_path(), LOCK_EX); }, false},
        {"its folder read by another reader",
         [](const fs::path& file) { return std::make_shared<LockedElsewhere>(file.parent_path(), LOCK_SH); }, false},
        {"the same bytes renamed over it",
         [](const fs::path& file) {
             const fs::path beside = file.string() + ".new";
             writeFile(beside, readFile(file));
             fs::rename(beside, file);
             return nullptr;
         },
         true},
        {"removed and written anew",
         [](const fs::path& file) {
             const std::string text = readFile(file);
             fs::remove(file);
             writeFile(file, text);
             return nullptr;
         },
         true},
    };
    for (const bool input : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (input ? ", the input grid" : ", a file of the stored state"));
            CapturedLog log;
            const fs::path out = log.dir.path() / "out";
            const fs::path in = log.dir.path() / "in";
            runOneThenTwo(out);
            fs::create_directories(in);
            writeFile(in / "elevation.asc", "the input grid\n");
            RunOutputs::begin();
            std::vector<fs::path> read = {in / "elevation.asc"};
            for (const std::string& name : stateNames) read.push_back(out / name);
            for (const fs::path& file : read) {
                requireWholeStoredState(log.get(), file.string());
                EXPECT_FALSE(readFile(file).empty());
            }
            const fs::path changed = input ? in / "elevation.asc" : out / "theta.asc";
            const std::shared_ptr<void> meanwhile = c.act(changed);
            const std::size_t before = log.text().size();
            int code = 0;
            try {
                requireStoredStateReadWhole(log.get());
            } catch (int thrown) {
                code = thrown;
            }
            const std::string entries = log.text().substr(before);
            EXPECT_EQ(code, c.refused ? 71 : 0) << entries;
            if (c.refused) {
                const std::string folder = fs::canonical(changed.parent_path()).string();
                EXPECT_NE(entries.find(folder + "/" + changed.filename().string() +
                                       " was replaced while this run read its start files (by another run storing its "
                                       "state in " +
                                       folder + ", or by another program), so what this run read may be of two "
                                       "versions; run again"),
                          std::string::npos)
                    << entries;
            }
            EXPECT_EQ(entries.find("another run stored its state"), std::string::npos) << entries;
            fs::permissions(changed, fs::perms::owner_all);
        }
    }
}

// A file read is told from a later file of the same inode number: by when
// it was made where the file system keeps that (a record of the same
// inode with another time of birth stands for a file removed and its inode
// given to a new one), or by being held open, so that no new file can have
// its inode, where it keeps none.  Neither takes a new time of the file
// for another file.
TEST(StoredStateList, AFileReadIsToldFromALaterFileOfItsInodeNumber) {
    CapturedLog log;
    const fs::path folder = log.dir.path() / "in";
    fs::create_directories(folder);
    const fs::path file = folder / "elevation.asc";
    const auto check = [&](storedstate::FileRead&& read) {
        std::vector<storedstate::FileRead> files;
        files.push_back(std::move(read));
        return static_cast<bool>(
            throwsCode([&] { storedstate::requireUnchangedSinceRead(log.get(), {folder.string()}, files); }, 71));
    };
    // As the file system tells it.
    writeFile(file, "the input grid\n");
    storedstate::FileRead asItStands;
    ASSERT_TRUE(storedstate::fileAsItStands(file.string(), asItStands));
    if (asItStands.identity == storedstate::Identity::birth) {
        storedstate::FileRead same;
        ASSERT_TRUE(storedstate::fileAsItStands(file.string(), same));
        EXPECT_FALSE(check(std::move(same))) << log.text();
        storedstate::FileRead bornLater;
        ASSERT_TRUE(storedstate::fileAsItStands(file.string(), bornLater));
        bornLater.born.tv_nsec = (bornLater.born.tv_nsec + 1) % 1000000000;
        EXPECT_TRUE(check(std::move(bornLater))) << "a file of the same inode made at another time";
    }
    // Held open, as where no time of birth is kept.
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "removed and written anew while held" : "touched while held");
        writeFile(file, "the input grid\n");
        storedstate::FileRead held;
        held.name = file.string();
        held.held = storedstate::HeldOpenFile(::open(file.c_str(), O_PATH | O_CLOEXEC));
        struct stat info {};
        ASSERT_EQ(::fstat(held.held.fd(), &info), 0);
        held.device = static_cast<long>(info.st_dev);
        held.inode = static_cast<long>(info.st_ino);
        held.identity = storedstate::Identity::held;
        if (replaced) {
            fs::remove(file);
            writeFile(file, "the input grid\n");
        } else {
            const timespec later[2] = {{std::time(nullptr) + 60, 0}, {std::time(nullptr) + 60, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
        }
        EXPECT_EQ(check(std::move(held)), replaced) << log.text();
    }
}

// A list of 1 MB, the bound of such a list, is settled or refused in about
// the time and memory its size takes, whatever it holds: its folder line
// over and over (some 9,000 lines, the name of the test's folder being
// some 100 bytes long), or one line of tabs.  A reader refuses it, naming
// the list and saying to run again into the folder; a run storing its
// state there takes its names and removes it.  Each is measured in a child
// process, against 10 MiB more at the peak (more under the sanitizers,
// whose allocator keeps what is freed).
TEST(StoredStateList, AListOfAMegabyteCostsWhatItsSizeCosts) {
    constexpr long boundKb = (addressSanitized ? 64L : 10L) * 1024;
    struct Case {
        const char* what;
        std::function<std::vector<std::string>(std::vector<std::string> lines)> fill;
        bool writer;
        const char* says;  // what a reader's refusal says of it
    };
    const auto folderOverAndOver = [](std::vector<std::string> lines) {
        EXPECT_TRUE(lines.at(1).starts_with("folder\t")) << lines.at(1);
        const std::size_t room = (1u << 20) - joined(lines).size();
        lines.insert(lines.begin() + 2, room / (lines.at(1).size() + 1), lines.at(1));
        EXPECT_GT(lines.size(), 8000u);
        return lines;
    };
    const auto oneLineOfTabs = [](std::vector<std::string> lines) {
        return std::vector<std::string>{lines.at(0), std::string((1u << 20) - lines.at(0).size() - 2, '\t')};
    };
    const Case cases[] = {
        {"its folder line over and over, a reader", folderOverAndOver, false, " a second time"},
        {"one line of tabs, a reader", oneLineOfTabs, false, "line 2 of its list"},
        {"one line of tabs, a run storing its state", oneLineOfTabs, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CapturedLog log;
        const fs::path out = log.dir.path() / "out";
        const pid_t writer = stoppedOverRunOne(out);
        ASSERT_GT(writer, 0);
        writeFile(listOf(out, writer), joined(c.fill(linesOf(readFile(listOf(out, writer))))));
        ASSERT_LE(fs::file_size(listOf(out, writer)), 1u << 20);
        ASSERT_GT(fs::file_size(listOf(out, writer)), (1u << 20) - 200);
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ends[0]);
            std::vector<fs::path> files;
            for (const std::string& name : stateNames) files.push_back(out / name);
            rusage usage {};
            ::getrusage(RUSAGE_SELF, &usage);
            const long peakBefore = usage.ru_maxrss;
            const auto start = std::chrono::steady_clock::now();
            int code = 0;
            std::string entries;
            if (c.writer) {
                const RunOutputs::StoredStateKeptApart kept = goodRunInto(files, "run 3");
                code = kept.happened ? 1 : 0;
                for (const std::string& entry : kept.entries) entries += entry + "\n";
            } else {
                RunOutputs::begin();
                try {
                    requireWholeStoredState(log.get(), (out / "theta.asc").string());
                } catch (int thrown) {
                    code = thrown;
                }
            }
            const auto took =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            ::getrusage(RUSAGE_SELF, &usage);
            const std::string text = std::to_string(code) + " " + std::to_string(usage.ru_maxrss - peakBefore) + " " +
                                     std::to_string(took.count()) + "\n" + log.text() + entries;
            ::_exit(::write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 4);
        }
        ::close(ends[1]);
        const std::string text = readAll(ends[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        std::istringstream figures(text);
        int code = 0;
        long grownKb = 0, tookMs = 0;
        figures >> code >> grownKb >> tookMs;
        EXPECT_LT(grownKb, boundKb) << "kB more at the peak";
        EXPECT_LT(tookMs, 5000) << "ms";
        EXPECT_EQ(text.find("grid file"), std::string::npos) << text.substr(0, 2000);
        if (c.writer) {
            // The run's whole state took its names; the list went.
            EXPECT_EQ(code, 0) << text.substr(0, 2000);
            EXPECT_NE(text.find("INFO: removed " + absoluteText(listOf(out, writer))), std::string::npos)
                << text.substr(0, 2000);
            EXPECT_FALSE(fs::exists(listOf(out, writer)));
            for (const std::string& name : stateNames) EXPECT_EQ(readFile(out / name), "run 3 " + name + "\n");
            continue;
        }
        EXPECT_EQ(code, 71) << text.substr(0, 2000);
        const std::string list = absoluteText(listOf(out, writer));
        EXPECT_NE(text.find("(its list " + list + "), and line "), std::string::npos) << text.substr(0, 2000);
        EXPECT_NE(text.find(c.says), std::string::npos) << text.substr(0, 2000);
        EXPECT_NE(text.find("run again into the folder to store a whole state there, which removes it"),
                  std::string::npos)
            << text.substr(0, 2000);
        EXPECT_EQ(text.find("restart from"), std::string::npos) << text.substr(0, 2000);
    }
}

// Every run in a pid namespace of its own may have one number, and with it
// one list name.  What stands under that name and cannot be settled (a
// file some program wrote, a list of an earlier version) stops a reader,
// which says to run again into the folder; a run into it does, as its list
// changes places with that file in one step: its whole state takes its
// names and nothing of the file is left.
TEST(StoredStateList, WhatStandsUnderThisRunsOwnListNameGivesWayToItsWholeState) {
    const std::pair<const char*, std::string> cases[] = {
        {"a file some program wrote", "what was written here\n"},
        {"a list of an earlier version", "pond.asc.77_1.tmp\tpond.asc\ntheta.asc.77_2.tmp\ttheta.asc\n"},
    };
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        CapturedLog log;
        const fs::path out = log.dir.path() / "out";
        runOneThenTwo(out);
        writeFile(listOf(out, ::getpid()), text);
        RunOutputs::begin();
        EXPECT_TRUE(throwsCode([&] { requireWholeStoredState(log.get(), (out / "theta.asc").string()); }, 71));
        EXPECT_NE(log.text().find("run again into the folder to store a whole state there, which removes it"),
                  std::string::npos)
            << log.text();
        std::vector<fs::path> files;
        for (const std::string& name : stateNames) files.push_back(out / name);
        const RunOutputs::StoredStateKeptApart kept = goodRunInto(files, "run 3");
        EXPECT_FALSE(kept.happened) << kept.notNamedReason;
        expectWholeStateRead(log, files, "run 3", {out});
    }
}

// The same over two folders, each with a file under the writer's own list
// name, the writer stopped at each call of its commit in turn: the next
// reader of either folder reads the writer's whole state or stops with 71
// (never the earlier state, which those files say may be no run's whole
// one), and a run into the folders then stores its whole state there and
// leaves no list nor any file put aside.
TEST(StoredStateList, ASetThatTakesThePlaceOfListsNotSettledIsNeverReadAsAMix) {
    bool ranThrough = false;
    for (std::size_t stopAt = 0; !ranThrough; ++stopAt) {
        SCOPED_TRACE("stopped at call " + std::to_string(stopAt));
        ASSERT_LT(stopAt, 30u) << "the commit never ran through";
        CapturedLog log;
        const fs::path out = log.dir.path() / "out";
        const fs::path other = log.dir.path() / "other";
        const auto second = runOneThenTwoInTwoFolders(out, other);
        const pid_t writer = testsupport::startStoredStateWriter(
            second, [stopAt](const storedstate::CommitCall& call) { return call.number == stopAt; },
            [&] {
                for (const fs::path& folder : {out, other}) writeFile(listOf(folder, ::getpid()), "not settled\n");
            });
        ASSERT_GT(writer, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 9 || WEXITSTATUS(status) == 2)) << status;
        ranThrough = WEXITSTATUS(status) == 2;
        for (const fs::path& first : {out / "theta.asc", other / "pond.asc"}) {
            RunOutputs::begin();
            int code = 0;
            std::vector<std::string> read;
            try {
                requireWholeStoredState(log.get(), first.string());
                for (const auto& [name, content] : second) {
                    requireWholeStoredState(log.get(), name.string());
                    read.push_back(readFile(name));
                }
                requireStoredStateReadWhole(log.get());
            } catch (int thrown) {
                code = thrown;
            }
            if (code != 0) {
                EXPECT_EQ(code, 71);
                continue;
            }
            for (std::size_t i = 0; i < second.size(); ++i) EXPECT_EQ(read.at(i), second[i].second) << log.text();
        }
        // A reader of the other folder's file alone: where the writer's
        // list there took the place of one not settled, never run 1's.
        {
            RunOutputs::begin();
            int code = 0;
            std::string pond;
            try {
                requireWholeStoredState(log.get(), (other / "pond.asc").string());
                pond = readFile(other / "pond.asc");
                requireStoredStateReadWhole(log.get());
            } catch (int thrown) {
                code = thrown;
            }
            if (code == 0) {
                EXPECT_EQ(pond, "run 2 pond.asc\n") << log.text();
            } else {
                EXPECT_EQ(code, 71);
            }
        }
        if (ranThrough) {
            for (const fs::path& folder : {out, other}) EXPECT_FALSE(fs::exists(listOf(folder, writer))) << folder;
        }
        // A run into the folders, as the refusal says.
        std::vector<fs::path> files;
        for (const auto& [name, content] : second) files.push_back(name);
        const RunOutputs::StoredStateKeptApart kept = goodRunInto(files, "run 3");
        EXPECT_FALSE(kept.happened) << kept.notNamedReason;
        expectWholeStateRead(log, files, "run 3", {out, other});
    }
}
