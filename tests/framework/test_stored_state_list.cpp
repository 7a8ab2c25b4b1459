// The list a run leaves while its stored state takes its names is a file the
// next run did not write itself: it is believed only for the very files of
// its own folder that the stopped run wrote.  A list that is not believed
// (a copy of the folder, names outside it, something other than a list
// under its name) stops a reader with 71 and a start with a warning, and
// changes nothing inside or outside its folder until a later run's whole
// state has taken its names there.  A list's process is told from a later
// one of the same number, a set over two folders is completed folder by
// folder, and two sets taking their names at once never interleave.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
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

// Run 1's state in folder, then run 2's end stopped after its first file
// took its name; the writer's process id.
pid_t stoppedOverRunOne(const fs::path& folder, std::size_t stopAfter = 1) {
    fs::create_directories(folder);
    std::vector<std::pair<fs::path, std::string>> second;
    for (const std::string& name : stateNames) {
        writeFile(folder / name, "run 1 " + name + "\n");
        second.emplace_back(folder / name, "run 2 " + name + "\n");
    }
    return testsupport::writeStoredStateStoppedAfter(second, stopAfter);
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
    // The line of theta.asc (the third file, still waiting) replaced.
    const auto withThetaLine = [](const fs::path& out, pid_t writer, const std::string& line) {
        std::vector<std::string> lines = linesOf(readFile(listOf(out, writer)));
        EXPECT_EQ(lines.size(), 4u);
        lines.at(3) = line;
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
         "line 2 of its list"},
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
                     lines.at(3) = listLine(other, "theta.asc", out / other);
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
             const std::string line = linesOf(text).at(3) + "\n";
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
        EXPECT_TRUE(fatal.find("remove it") != std::string::npos ||
                    fatal.find("restart from the folder that run wrote") != std::string::npos)
            << fatal;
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
    EXPECT_NE(log.text().find("the stored state in " + absoluteText(out) + " is taking its names in process " + to +
                              ", which still runs (its list " + absoluteText(listOf(out, other)) +
                              "); the folder can be read once no run of that process writes into it"),
              std::string::npos)
        << log.text();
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

// A set over two folders stopped after its first file: each folder holds
// the list of its own files.  A good run after it (its start in the first
// folder, its set in both) leaves no list in either, and both read back as
// the good run's.
TEST(StoredStateList, ASetOverTwoFoldersIsCompletedFolderByFolder) {
    CapturedLog log;
    const fs::path out = log.dir.path() / "out";
    const fs::path out2 = log.dir.path() / "out2";
    fs::create_directories(out);
    fs::create_directories(out2);
    const std::vector<fs::path> files = {out / "storage.txt_0", out / "theta.asc", out2 / "pond.asc"};
    std::vector<std::pair<fs::path, std::string>> second;
    for (const fs::path& f : files) {
        writeFile(f, "run 1 " + f.filename().string() + "\n");
        second.emplace_back(f, "run 2 " + f.filename().string() + "\n");
    }
    const pid_t writer = testsupport::writeStoredStateStoppedAfter(second, 1);
    ASSERT_GT(writer, 0);
    for (const fs::path& folder : {out, out2}) {
        ASSERT_TRUE(fs::exists(listOf(folder, writer))) << folder;
        for (const std::string& line : linesOf(readFile(listOf(folder, writer))))
            EXPECT_TRUE(line.starts_with("#") || line.find('/') == std::string::npos) << line;
    }

    removeTemporaryFilesOfEndedRuns(log.get(), out.string());
    EXPECT_FALSE(fs::exists(listOf(out, writer)));
    EXPECT_TRUE(fs::exists(listOf(out2, writer))) << "a folder's list is completed on its own";
    const RunOutputs::StoredStateKeptApart kept = goodRunInto(files, "run 3");
    EXPECT_EQ(kept.entries.size(), 1u) << testing::PrintToString(kept.entries);
    for (const fs::path& folder : {out, out2})
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_FALSE(entry.path().filename().string().starts_with("stored_state.")) << entry.path();
    RunOutputs::begin();
    for (const fs::path& f : files) {
        EXPECT_NO_THROW(requireWholeStoredState(log.get(), f.string())) << log.text();
        EXPECT_EQ(readFile(f), "run 3 " + f.filename().string() + "\n");
    }
}

// Two runs whose sets take their names in one folder at once, slowed at
// their renames so that on their own they would cross: the folder holds the
// whole set of one of them.
TEST(StoredStateList, TwoSetsTakingTheirNamesAtOnceNeverInterleave) {
    testsupport::TemporaryDirectory dir;
    const std::vector<std::string> names = {"a.asc", "b.asc", "c.asc", "d.asc", "e.asc", "f.asc"};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        std::vector<pid_t> writers;
        for (const std::string run : {"A", "B"}) {
            const pid_t writer = ::fork();
            ASSERT_GE(writer, 0);
            if (writer == 0) {
                ::close(go[1]);
                RunOutputs::begin();
                // A waits 40 ms before its first rename and 5 ms before each
                // other, B 15 ms before each: on their own, A would name
                // the first files last and B the last ones.
                RunOutputs::setStoredStateRenameSeam([slow = run == "B"](std::size_t taken) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(slow ? 15 : taken == 0 ? 40 : 5));
                });
                for (const std::string& name : names) {
                    const RunOutputs::StoredStateFiles state;
                    ReplacedFile file((dir.path() / name).string());
                    writeFile(file.writeName(), run + "\n");
                    if (file.holdOrCommit() != 0) ::_exit(1);
                }
                char byte = 0;
                if (::read(go[0], &byte, 1) != 1) ::_exit(3);
                ::_exit(RunOutputs::commitAll().empty() ? 0 : 2);
            }
            writers.push_back(writer);
        }
        ::close(go[0]);
        ASSERT_EQ(::write(go[1], "gg", 2), 2);
        ::close(go[1]);
        for (const pid_t writer : writers) {
            int status = 0;
            ASSERT_EQ(::waitpid(writer, &status, 0), writer);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        const std::string first = readFile(dir.path() / names.front());
        for (const std::string& name : names) EXPECT_EQ(readFile(dir.path() / name), first) << name;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            EXPECT_FALSE(entry.path().filename().string().starts_with("stored_state.")) << entry.path();
    }
}

// A list that cannot be written: no file of the set takes its name, the
// earlier state stays whole, and the warning says so and names where this
// run's state went, each file of which exists.
TEST(StoredStateList, ASetWhoseListCannotBeWrittenKeepsTheEarlierState) {
    CapturedLog log;
    const fs::path out = log.dir.path() / "out";
    fs::create_directories(out);
    std::vector<fs::path> files;
    for (const std::string& name : stateNames) {
        writeFile(out / name, "run 1 " + name + "\n");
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
        EXPECT_EQ(readFile(out / name), "run 1 " + name + "\n");
        EXPECT_EQ(readFile(out / (name + ".incomplete")), "run 2\n");
    }
    const std::string warning = storedStateKeptApartWarning(kept);
    EXPECT_NE(warning.find("could not take its names"), std::string::npos) << warning;
    EXPECT_NE(warning.find("the stored state of an earlier run whole"), std::string::npos) << warning;
    for (const std::string& name : stateNames)
        EXPECT_NE(warning.find("\"" + (out / name).string() + ".incomplete\""), std::string::npos) << warning;
    for (const auto& entry : fs::directory_iterator(out))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
}
