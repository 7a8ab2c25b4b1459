// How a batch run ends when it cannot go on: a run that fails leaves the
// outputs of an earlier good run in the output folder byte for byte and its
// own rows in ".incomplete" files, a full disk leaves no half file, a run
// clears the temporary files of ended runs, and SIGTERM or a Ctrl-C whose menu finds
// standard input at its end end the run after the step with exit code 99,
// complete tables and a well-formed diagnostics file.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../../examples/example_catchment_data.h"
#include "application_test_support.h"

namespace apptest {
namespace {

using namespace std::chrono_literals;

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 60000ms) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Every file of a folder with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) files[entry.path().filename().string()] = readFile(entry);
    return files;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Whether xmllint finds the file well formed; without xmllint, whether the
// file ends with its closing element.
::testing::AssertionResult wellFormed(const fs::path& file) {
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0) {
        if (readFile(file).ends_with("</Diag>\n")) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << file << " does not end with </Diag>";
    }
    const std::string command = "xmllint --noout '" + file.string() + "' 2>&1";
    if (std::system(command.c_str()) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "xmllint finds " << file << " malformed";
}

// ---- the example catchment ------------------------------------------------------

class ExampleRuns : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(RUDAZARE_BINARY)) << "the program " << RUDAZARE_BINARY << " is not built";
        example_catchment::writeInputFiles(dir.path() / "input");
        fs::create_directories(dir.path() / "output");
        fs::copy_file(fs::path(RUDAZARE_SOURCE_DIR) / "examples" / "example_catchment.ini",
                      dir.path() / "example_catchment.ini");
    }
    int run() {
        return testsupport::runProgramIn(dir.path(), "example_catchment.ini", console, "OMP_NUM_THREADS=1 ");
    }
    fs::path output() const { return dir.path() / "output"; }
    testsupport::TemporaryDirectory dir;
    std::string console;
};

// The description of the last FATAL entry in the diagnostics file.
std::string lastFatalEntry(const fs::path& diagnostics) {
    const std::string text = readFile(diagnostics);
    const std::size_t at = text.rfind("<line level=\"0\"");
    if (at == std::string::npos) return "";
    return text.substr(at, text.find('\n', at) - at);
}

// The example with its data assimilation on: one grid rule for the
// temperature whose list names a grid for 1 June, 5:00 that is not there.
void assimilateMissingGridAtHour5(const fs::path& dir) {
    writeFile(dir / "da.txt",
              "observed temperature grids\nYY MM DD HH 1\nYY MM DD HH 2\nYY MM DD HH 3\nYY MM DD HH file\n"
              "2001 6 1 5 missing.asc\n");
    replaceIn(dir / "example_catchment.ini", "[data_assimilation]\n0     # off\n$time\n",
              "[data_assimilation]\n1     # on\n$time\n1   # rules\n"
              "grid {\n  grid-ID = temperature; listfilename = da.txt;\n}\n");
}

TEST_F(ExampleRuns, FailedRunKeepsTheGoodRunsOutputsAndItsOwnRowsApart) {
    // The failed runs end at set-up or before hour 5 of the first day: under
    // the sanitizers the good run ends after two days instead of the month.
    if (testsupport::underSanitizers) {
        const fs::path file = dir.path() / "example_catchment.ini";
        writeFile(file, testsupport::endingOn(readFile(file), 2, 6));
    }
    ASSERT_EQ(run(), 0) << console;
    const auto good = snapshot(output());
    ASSERT_TRUE(good.count("temperature.stat") && good.count("temperature.asc") && good.count("reservoir_1.stat"))
        << console;
    const fs::path input = dir.path() / "input";
    const fs::path control = dir.path() / "example_catchment.ini";
    const std::string controlText = readFile(control);
    struct Case {
        const char* what;
        std::function<void()> breakIt;
        std::function<void()> repair;
        bool stepsComputed;
    };
    const std::string temperature = readFile(input / "temperature.dat");
    const Case cases[] = {
        {"station file with a broken record at hour 5",
         [&] {
             std::string text = temperature;
             const std::size_t at = text.find("\n2001 6 1 5 ");
             ASSERT_NE(at, std::string::npos);
             text.replace(at + 1, text.find('\n', at + 1) - at - 1, "2001 6 1 5 broken record");
             writeFile(input / "temperature.dat", text);
         },
         [&] { writeFile(input / "temperature.dat", temperature); }, true},
        {"data-assimilation grid missing at hour 5", [&] { assimilateMissingGridAtHour5(dir.path()); },
         [&] { writeFile(control, controlText); }, true},
        {"broken reservoir rule read at set-up",
         [&] { replaceIn(control, "[abstraction_rule_reservoir_1]\n2\n0        0\n2000000  4",
                         "[abstraction_rule_reservoir_1]\n2\n0        0\nbroken   4"); },
         [&] { writeFile(control, controlText); }, false},
        {"soil value out of range", [&] { replaceIn(control, "alpha = 2.0 1.5;", "alpha = -2.0 1.5;"); },
         [&] { writeFile(control, controlText); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.breakIt();
        EXPECT_NE(run(), 0) << console;
        c.repair();
        const auto after = snapshot(output());
        // Every output of the good run is there byte for byte.
        for (const auto& [name, bytes] : good) {
            const auto found = after.find(name);
            ASSERT_NE(found, after.end()) << name;
            EXPECT_TRUE(found->second == bytes) << name << " changed: " << found->second.size() << " bytes instead of "
                                                << bytes.size();
        }
        // Beside them only the failed run's own rows, when it computed steps.
        std::size_t incomplete = 0;
        for (const auto& [name, bytes] : after) {
            if (good.count(name)) continue;
            ASSERT_TRUE(name.ends_with(".incomplete")) << name;
            EXPECT_TRUE(good.count(name.substr(0, name.size() - std::string(".incomplete").size()))) << name;
            ++incomplete;
        }
        const std::string fatal = lastFatalEntry(dir.path() / "Brimo_Diag.xml");
        if (c.stepsComputed) {
            EXPECT_GT(incomplete, 10u);
            // The entry gives the complete steps (the station file is read
            // ahead, so the run may end before hour 5), the number of files
            // and the folder.
            const std::string text = "the results of earlier runs were kept; the rows of the ";
            const std::size_t at = fatal.find(text);
            ASSERT_NE(at, std::string::npos) << fatal;
            const int steps = std::atoi(fatal.c_str() + at + text.size());
            EXPECT_GE(steps, 1);
            EXPECT_LE(steps, 4);
            EXPECT_NE(fatal.find(" complete step" + std::string(steps == 1 ? "" : "s") + " of this run are in the " +
                                 std::to_string(incomplete) + " &quot;.incomplete&quot; files of the output folder "),
                      std::string::npos)
                << fatal;
            // A table holds a row per complete step, and one of the failed
            // step when its part of that step ran before the failure.
            ASSERT_TRUE(after.count("temperature.stat.incomplete"));
            const std::size_t rows = linesOf(after.at("temperature.stat.incomplete")).size() - 3;
            EXPECT_GE(rows, static_cast<std::size_t>(steps));
            EXPECT_LE(rows, static_cast<std::size_t>(steps) + 1);
            EXPECT_NE(fatal.find(fs::absolute(output()).lexically_normal().string()), std::string::npos) << fatal;
        } else {
            EXPECT_EQ(incomplete, 0u);
            EXPECT_EQ(fatal.find("incomplete"), std::string::npos) << fatal;
        }
        for (const auto& [name, bytes] : after)
            if (name.ends_with(".incomplete")) fs::remove(output() / name);
    }
}

// A small file system for the output folder, mounted in a mount namespace of
// this test process (and so of the program it starts) only.  It fills up
// while the daily grids of the month are written; the files of the run are
// then kept as ".incomplete" files, each whole.
TEST_F(ExampleRuns, FullDiskLeavesNoHalfFile) {
    // Mounting needs root; another user becomes root of a user namespace of
    // its own, mapped to itself, so that the files it writes stay its own.
    if (::geteuid() != 0) {
        const auto uid = ::geteuid();
        const auto gid = ::getegid();
        ASSERT_EQ(::unshare(CLONE_NEWUSER | CLONE_NEWNS), 0) << "no user namespace: " << std::strerror(errno);
        writeFile("/proc/self/setgroups", "deny");
        writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n");
        writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n");
    } else {
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << "no mount namespace: " << std::strerror(errno);
    }
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0)
        << "mounts cannot be made private: " << std::strerror(errno);
    ASSERT_EQ(::mount("tmpfs", output().c_str(), "tmpfs", 0, "size=320k"), 0)
        << "no tmpfs can be mounted: " << std::strerror(errno);
    EXPECT_NE(run(), 0) << console;
    std::size_t grids = 0;
    for (const auto& entry : fs::directory_iterator(output())) {
        std::string name = entry.path().filename().string();
        // The run failed after steps: its files are kept apart, none is half.
        ASSERT_TRUE(name.ends_with(".incomplete")) << name;
        name.resize(name.size() - std::string(".incomplete").size());
        const std::string text = readFile(entry.path());
        EXPECT_FALSE(text.empty()) << name;
        if (name.ends_with(".stat")) {
            // Three header lines, then whole rows of as many columns.
            const std::vector<std::string> lines = linesOf(text);
            ASSERT_GE(lines.size(), 3u) << name;
            EXPECT_TRUE(text.ends_with("\n")) << name;
            for (std::size_t k = 3; k < lines.size(); ++k)
                EXPECT_EQ(countOf(lines[k], "\t"), countOf(lines[0], "\t")) << name << " row " << k;
        } else if (name.ends_with(".txt")) {
            // A file of the soil's control point: its dated header line first.
            EXPECT_TRUE(text.starts_with("YY\tMM\tDD\tHH\t")) << name;
            EXPECT_TRUE(text.ends_with("\n")) << name;
        } else {
            // A whole grid of 30 x 40 cells.
            EXPECT_TRUE(text.starts_with("ncols\t30\nnrows\t40\n")) << name;
            EXPECT_EQ(testsupport::asciiGridCells(entry.path()).size(), 1200u) << name;
            ++grids;
        }
    }
    // The disk filled after some grids had been written.
    EXPECT_GT(grids, 10u);
    ::umount(output().c_str());
}

// ---- signals ------------------------------------------------------------------------

// Month and day of hour h counted from 1 January 2001, 0:00.
std::pair<int, int> monthAndDayOfHour(int h) {
    static constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int day = h / 24, month = 1;
    for (int length : lengths) {
        if (day < length) break;
        day -= length;
        ++month;
    }
    return {month, day + 1};
}

// The fixture catchment over a number of hours with a coupled program that
// is asked once a year (so at the first step only): its first command file
// lets the test know when the steps run.
class SignalledProgram : public ApplicationTest {
protected:
    void prepare(int hours) {
        ASSERT_TRUE(fs::exists(RUDAZARE_BINARY)) << "the program " << RUDAZARE_BINARY << " is not built";
        std::string records;
        for (int h = 0; h < hours; ++h) {
            const auto [month, day] = monthAndDayOfHour(h);
            records += "2001 " + std::to_string(month) + " " + std::to_string(day) + " " + std::to_string(h % 24) +
                       " " + std::to_string(h % 7) + " " + std::to_string(h % 5) + "\n";
        }
        const std::string stations = "YY MM DD HH 800 600\nYY MM DD HH 3400500 3403500\nYY MM DD HH 5202500 "
                                     "5200500\nYY MM DD HH north south\n";
        writeFile(dir / "temperature.dat", "temperature\n" + stations + records);
        writeFile(dir / "precipitation.dat", "precipitation\n" + stations + records);
        const int last = hours - 1;
        const auto [lastMonth, lastDay] = monthAndDayOfHour(last);
        replaceIn(dir / "minimal.ini", "starthour = 1", "starthour = 0");
        replaceIn(dir / "minimal.ini", "endhour = 24\nendday = 1\nendmonth = 1",
                  "endhour = " + std::to_string(last % 24) + "\nendday = " + std::to_string(lastDay) +
                      "\nendmonth = " + std::to_string(lastMonth));
        replaceIn(dir / "minimal.ini", "[ExternalCoupling]\n0     # coupling mode: off",
                  "[ExternalCoupling]\n1  mode\ncmd.txt  command file\n5  poll ms\nY  interval\n60  external step\n"
                  "0  grids to read\n0  grids to write\n0  statistics\nreply.txt  reply file\n"
                  "Command=StepDone;  reply text\n");
    }

    // Starts the program with standard input at its end.
    void start() {
        const std::string consoleFile = (dir / "console.txt").string();
        pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int in = ::open("/dev/null", O_RDONLY);
            ::dup2(in, STDIN_FILENO);
            const int out = ::open(consoleFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
            ::setenv("OMP_NUM_THREADS", "1", 1);
            ::execl(RUDAZARE_BINARY, "rudazare", "minimal.ini", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }

    // The exit code; -1 when the program did not end in time (it is killed).
    int finish() {
        int status = 0;
        if (!waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 120000ms)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            pid = -1;
            return -1;
        }
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    }

    void TearDown() override {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ApplicationTest::TearDown();
    }

    pid_t pid = -1;
};

TEST_F(SignalledProgram, SigtermAndSigintWithoutInputEndTheRunAfterTheStep) {
    struct Case {
        const char* what;
        int signal;
        bool whileWaiting;  // else while the steps run
        const char* entry;  // in the diagnostics file
    } cases[] = {
        {"SIGTERM while the steps run", SIGTERM, false, "SIGTERM received: the run ends after this step"},
        {"SIGINT while the steps run, no answer on standard input", SIGINT, false,
         "no answer to the Ctrl-C menu: standard input has ended"},
        {"SIGTERM while the coupled program is awaited", SIGTERM, true,
         "SIGTERM received: the run ends after this step"},
        {"SIGINT while the coupled program is awaited, no answer on standard input", SIGINT, true,
         "no answer to the Ctrl-C menu: standard input has ended"},
    };
    // Long enough that the signal always arrives while the steps run.
    const int hours = 24 * 240;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The program ignores SIGINT while it writes a file, and a loaded
        // machine may hold a signal back until the last step: a run that
        // went to its end untouched is run again.
        int code = 0;
        std::string consoleText;
        for (int attempt = 1; attempt <= 5; ++attempt) {
            TearDown();
            SetUp();
            prepare(hours);
            start();
            if (c.whileWaiting) {
                // The wait follows the end of the initialisation at once.
                ASSERT_TRUE(waitFor([&] {
                    return readFile(dir / "console.txt").find("end of initialization reached...") !=
                           std::string::npos;
                }));
                std::this_thread::sleep_for(300ms);
            } else {
                writeFile(dir / "cmd.tmp", "Command=Continue;");
                fs::rename(dir / "cmd.tmp", dir / "cmd.txt");
                // The command file is gone once the program has passed the wait.
                ASSERT_TRUE(waitFor([&] { return !fs::exists(dir / "cmd.txt"); }));
            }
            ASSERT_EQ(::kill(pid, c.signal), 0);
            code = finish();
            consoleText = readFile(dir / "console.txt");
            if (code != 0) break;
        }
        EXPECT_EQ(code, 99) << consoleText;


        // The table is complete: its header, then one whole row for every
        // step that ran, hour after hour from the start.
        const std::vector<std::string> lines = linesOf(readFile(dir / "output" / "landuse.stat"));
        ASSERT_GE(lines.size(), 4u) << consoleText;
        const std::size_t columns = countOf(lines[0], "\t") + 1;
        const std::size_t rows = lines.size() - 3;
        // The diagnostics file is closed and well formed and tells why.
        EXPECT_TRUE(wellFormed(dir / "Brimo_Diag.xml"));
        if (rows > 1 || c.whileWaiting) {
            EXPECT_NE(readFile(dir / "Brimo_Diag.xml").find(c.entry), std::string::npos) << rows;
        }
        if (c.whileWaiting)
            EXPECT_EQ(rows, 1u);
        else
            EXPECT_LT(rows, static_cast<std::size_t>(hours));
        for (std::size_t k = 0; k < rows; ++k) {
            const std::string& line = lines[k + 3];
            EXPECT_EQ(countOf(line, "\t") + 1, columns) << line;
            std::istringstream row(line);
            int year = 0, month = 0, day = 0, hour = 0;
            row >> year >> month >> day >> hour;
            const auto [expectedMonth, expectedDay] = monthAndDayOfHour(static_cast<int>(k));
            EXPECT_EQ((std::vector<int>{year, month, day, hour}),
                      (std::vector<int>{2001, expectedMonth, expectedDay, static_cast<int>(k % 24)}))
                << "row " << k;
            if (::testing::Test::HasFailure()) break;
        }
        // The coupled program is told that the run has ended.
        EXPECT_EQ(readFile(dir / "reply.txt"), "Command=Finish;");
        EXPECT_EQ(readFile(dir / "reply.txt_Done"), "Command=Finish;");
        for (const auto& entry : fs::directory_iterator(dir / "output"))
            EXPECT_FALSE(entry.path().extension() == ".tmp") << entry.path();
    }
}

// ---- temporary files of ended runs ------------------------------------------------

// A killed run leaves its temporary files; the next run in the folder removes
// those whose process no longer runs and keeps those of a running one.
TEST_F(ApplicationTest, RunRemovesTemporaryFilesOfEndedRunsOnly) {
    ASSERT_TRUE(fs::exists(RUDAZARE_BINARY)) << "the program " << RUDAZARE_BINARY << " is not built";
    // A process that has ended (and been waited for) and one that still runs.
    const pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    if (ended == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const pid_t running = ::fork();
    ASSERT_GE(running, 0);
    if (running == 0) {
        ::pause();
        ::_exit(0);
    }
    const std::string ofEnded = "landuse.stat." + std::to_string(ended) + "_3.tmp";
    const std::string ofRunning = "landuse.stat." + std::to_string(running) + "_3.tmp";
    writeFile(dir / "output" / ofEnded, "rows of a killed run");
    writeFile(dir / "output" / ofRunning, "rows of a running run");
    // Names of another form are no temporary files of a run.
    writeFile(dir / "output" / "notes.1_2_tmp", "kept");
    writeFile(dir / "output" / "notes.x_2.tmp", "kept");
    std::string output;
    const int code = testsupport::runProgramIn(dir, "minimal.ini", output);
    ::kill(running, SIGKILL);
    ::waitpid(running, nullptr, 0);
    EXPECT_EQ(code, 0) << output;
    EXPECT_FALSE(fs::exists(dir / "output" / ofEnded));
    EXPECT_EQ(readFile(dir / "output" / ofRunning), "rows of a running run");
    EXPECT_TRUE(fs::exists(dir / "output" / "notes.1_2_tmp"));
    EXPECT_TRUE(fs::exists(dir / "output" / "notes.x_2.tmp"));
    EXPECT_EQ(countOf(output, "removed 1 temporary file of ended runs from the output folder"), 1u) << output;
    // The run's own files took their names; none of its temporary files is left.
    EXPECT_TRUE(fs::exists(dir / "output" / "landuse.stat"));
    std::size_t temporary = 0;
    for (const auto& entry : fs::directory_iterator(dir / "output"))
        if (entry.path().extension() == ".tmp") ++temporary;
    EXPECT_EQ(temporary, 2u);
}

}  // namespace
}  // namespace apptest
