// Run commands: the Ctrl-C menu, the wait for the command file and the
// synchronisation with a coupled program, with the test doubles and through
// the program itself (a real SIGINT answered on standard input, and a
// partner model played through the command and reply files).

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "application_test_support.h"

namespace apptest {
namespace {

using namespace std::chrono_literals;

constexpr const char* couplingOff = "[ExternalCoupling]\n0     # coupling mode: off";

// "[ExternalCoupling]" with the command file "cmd.txt", the reply file
// "reply.txt" and its text "Command=StepDone;"; gridsToWrite is the count
// line and the grid lines of the grids written for the partner.
std::string couplingSection(char letter, const std::string& reply = "reply.txt",
                            const std::string& gridsToWrite = "0  grids to write\n") {
    return std::string("[ExternalCoupling]\n1  mode\ncmd.txt  command file\n5  poll ms\n") + letter +
           "  interval\n60  external step\n0  grids to read\n" + gridsToWrite + "0  statistics\n" + reply +
           "  reply file\nCommand=StepDone;  reply text\n";
}

// Writes a file the way a careful partner does: whole, then renamed.
void writeWhole(const fs::path& file, const std::string& text) {
    const fs::path temporary = file.string() + ".partner";
    writeFile(temporary, text);
    fs::rename(temporary, file);
}

// Waits until condition holds; false after the time limit.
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

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 60000ms) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The other model: before each synchronisation point it writes a command,
// then reads and removes this model's reply.  It stops after the reply
// "Command=Finish;" (when the "_Done" file must follow) or when the run ended.
struct Partner {
    fs::path dir;
    // The command of each synchronisation point; the last one repeats.
    std::vector<std::string> commands{"Command=Continue;"};
    // Called with the number of replies read so far.
    std::function<void(std::size_t)> afterReply;
    std::vector<std::string> replies;
    // Whether the "_Done" file was there when each reply had been read.
    std::vector<bool> doneSeen;
    bool doneAtTheEnd = false;

    void play(const std::function<bool()>& running) {
        for (std::size_t k = 0;; ++k) {
            writeWhole(dir / "cmd.txt", commands[std::min(k, commands.size() - 1)]);
            const bool replied = waitFor([&] { return fs::exists(dir / "reply.txt") || !running(); });
            if (!replied || !fs::exists(dir / "reply.txt")) break;
            replies.push_back(readFile(dir / "reply.txt"));
            fs::remove(dir / "reply.txt");
            doneSeen.push_back(fs::exists(dir / "reply.txt_Done"));
            if (afterReply) afterReply(replies.size());
            if (replies.back() == "Command=Finish;") {
                doneAtTheEnd = waitFor([&] { return fs::exists(dir / "reply.txt_Done"); }, 10000ms);
                break;
            }
        }
    }
};

// ---- menu answers and command words ------------------------------------------

TEST(RunCommands, MenuAnswerIsTheFirstNonBlankCharacterAsADigit) {
    struct Case {
        const char* input;
        int answer;
    } cases[] = {{"1\n", 1}, {"  \n\t3\n", 3}, {"9", 9}, {"x\n", 0}, {"-1\n", 0}, {"", 1}, {" \n\t", 1}};
    for (const Case& c : cases) {
        std::istringstream in(c.input);
        EXPECT_EQ(ModellApplication::readMenuAnswer(in), c.answer) << c.input;
    }
    // What follows the answer on its line does not answer the next menu.
    std::istringstream in("12\n3\n");
    EXPECT_EQ(ModellApplication::readMenuAnswer(in), 1);
    EXPECT_EQ(ModellApplication::readMenuAnswer(in), 3);
}

TEST(RunCommands, CommandWordsOfTheFirstLine) {
    struct Case {
        const char* line;
        int command;
    } cases[] = {
        {"Command=SaveAndContinue;", 3}, {"Command=Continue", 0},          {"Command=Finish;", 1},
        {"Command=StopWithoutSaving;", 2}, {"Command=FinishNow;", 1},     {"Command Finish;", 7},
        {"Command=Nothing;", 7},         {"x Command=Continue;Finish", 0}, {"Command=;Finish", 7},
    };
    for (const Case& c : cases) EXPECT_EQ(readCommandWord(c.line, 7), c.command) << c.line;
}

// ---- the reply file ---------------------------------------------------------------

class RunCommandFiles : public ApplicationTest {};

TEST_F(RunCommandFiles, ReplyIsWrittenWholeThroughTheTemporaryFile) {
    writeFile(dir / "reply.txt", "old reply that is longer");
    EXPECT_EQ(writeSemaphoreFile("reply.txt", "Command=StepDone;"), 0);
    EXPECT_EQ(readFile(dir / "reply.txt"), "Command=StepDone;");
    EXPECT_FALSE(fs::exists(dir / "Brimo_Kov_temporary_semaphore.file"));
    // A reply that cannot reach its name is reported, not lost in silence.
    EXPECT_NE(writeSemaphoreFile("no/such/dir/reply.txt", "Command=Finish;"), 0);
}

// ---- the wait for the command file ------------------------------------------------

TEST_F(RunCommandFiles, WaitTakesTheCommandOfAFileThatAppearsLater) {
    initWith(Behaviour{});
    std::thread partner([&] {
        std::this_thread::sleep_for(50ms);
        writeWhole(dir / "cmd.txt", "Command=SaveAndContinue;\nCommand=Finish;\n");
    });
    EXPECT_TRUE(application->WaitForFile("cmd.txt", 5));
    partner.join();
    EXPECT_EQ(application->runCommand, 3);
    // The reader leaves the file to the exchange, which deletes it.
    EXPECT_TRUE(fs::exists(dir / "cmd.txt"));
    EXPECT_NE(console.str().find("waiting for external synchronisation file cmd.txt...found it! \n"),
              std::string::npos);
}

TEST_F(RunCommandFiles, CtrlCDuringTheWaitAsksAndGoesOnOrStops) {
    initWith(Behaviour{});
    // Answer 0: the wait goes on until the file is there.
    std::istringstream goOn("0\n");
    application->setCommandInput(goOn);
    application->runCommand = 1;  // what the SIGINT handler does
    std::thread partner([&] {
        std::this_thread::sleep_for(50ms);
        writeWhole(dir / "cmd.txt", "Command=Continue;");
    });
    EXPECT_TRUE(application->WaitForFile("cmd.txt", 5));
    partner.join();
    EXPECT_EQ(application->runCommand, 0);
    EXPECT_NE(console.str().find("Ctrl-C pressed while waiting for cmd.txt\nCancel the model?"), std::string::npos);

    // Answer 2: the wait fails with 98.
    fs::remove(dir / "cmd.txt");
    std::istringstream stop("2\n");
    application->setCommandInput(stop);
    application->runCommand = 1;
    try {
        application->WaitForFile("cmd.txt", 5);
        FAIL() << "the wait did not fail";
    } catch (int code) {
        EXPECT_EQ(code, 98);
    }
    EXPECT_NE(console.str().find("Exception in Modellapplication::WaitForFile() caught!"), std::string::npos);
}

// ---- the Ctrl-C menu in the time loop ---------------------------------------------

TEST_F(RunCommandFiles, MenuAnswersFlushOrContinue) {
    struct Case {
        const char* answer;
        std::size_t flushes;
    } cases[] = {{"3\n", 1}, {"x\n", 0}, {"0\n", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        journal.clear();
        Behaviour b;
        b.records = 3;
        initWith(b);
        journal.clear();
        std::istringstream answer(c.answer);
        application->setCommandInput(answer);
        application->runCommand = 1;
        EXPECT_EQ(application->run(), 0);
        EXPECT_EQ(only(journal, "interpolator.temperature.interpolate").size(), 3u);
        EXPECT_EQ(only(journal, "interpolator.temperature.flushStatistics").size(), c.flushes);
        EXPECT_EQ(only(journal, "special.flushFiles").size(), c.flushes);
        EXPECT_NE(console.str().find("Ctrl-C: cancel the model? \n0 = no (continue)"), std::string::npos);
        application.reset();
    }
}

// ---- synchronisation in the time loop (test doubles: record k is hour k of 1.1.2001)

class Coupled : public ApplicationTest {
protected:
    // Runs the doubles over records steps with the partner; returns run's result.
    int runCoupled(char letter, Behaviour b, Partner& partner, const std::string& reply = "reply.txt") {
        replaceIn(dir / "minimal.ini", couplingOff, couplingSection(letter, reply));
        initWith(b);
        journal.clear();
        partner.dir = dir;
        std::atomic<bool> running{true};
        std::thread other([&] { partner.play([&] { return running.load(); }); });
        int result = -1;
        try {
            result = application->run();
        } catch (int code) {
            result = code;
        }
        running = false;
        other.join();
        return result;
    }
};

TEST_F(Coupled, WaitsAndRepliesByIntervalLetter) {
    struct Case {
        char letter;
        std::size_t waits;
    } cases[] = {{'I', 5}, {'H', 5}, {'D', 1}, {'M', 1}, {'Y', 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.letter);
        TearDown();
        SetUp();
        console.str("");
        Behaviour b;
        b.records = 5;
        Partner partner;
        EXPECT_EQ(runCoupled(c.letter, b, partner), 0);
        EXPECT_EQ(countOf(console.str(), "found it! "), c.waits);
        std::vector<std::string> expected(c.waits - 1, "Command=StepDone;");
        expected.push_back("Command=Finish;");
        EXPECT_EQ(partner.replies, expected);
        EXPECT_TRUE(partner.doneAtTheEnd);
        EXPECT_EQ(readFile(dir / "reply.txt_Done"), "Command=Finish;");
        // The exchange deleted every command file it took.
        EXPECT_FALSE(fs::exists(dir / "cmd.txt"));
    }
}

TEST_F(Coupled, FinishAtTheThirdStepEndsTheRunAfterIt) {
    Behaviour b;
    b.records = 5;
    Partner partner;
    partner.commands = {"Command=Continue;", "Command=Continue;", "Command=Finish;"};
    EXPECT_EQ(runCoupled('I', b, partner), 99);
    EXPECT_EQ(only(journal, "interpolator.temperature.interpolate").size(), 3u);
    EXPECT_EQ(partner.replies,
              (std::vector<std::string>{"Command=StepDone;", "Command=StepDone;", "Command=Finish;"}));
    EXPECT_TRUE(partner.doneAtTheEnd);
}

TEST_F(Coupled, SaveAndContinueFlushesEveryTableAndGoesOn) {
    Behaviour b;
    b.records = 5;
    Partner partner;
    partner.commands = {"Command=Continue;", "Command=Continue;", "Command=SaveAndContinue;", "Command=Continue;"};
    EXPECT_EQ(runCoupled('I', b, partner), 0);
    EXPECT_EQ(only(journal, "interpolator.temperature.interpolate").size(), 5u);
    // The flush comes in step 3, before its meteorological input.
    std::size_t stepsBeforeFlush = 0;
    bool flushed = false;
    for (const std::string& e : journal) {
        if (e == "interpolator.temperature.flushStatistics") flushed = true;
        if (!flushed && e.starts_with("interpolator.temperature.interpolate")) ++stepsBeforeFlush;
    }
    EXPECT_TRUE(flushed);
    EXPECT_EQ(stepsBeforeFlush, 2u);
    EXPECT_EQ(partner.replies.size(), 5u);
}

TEST_F(Coupled, OnlyTheLastSpinUpPassTellsThePartnerToFinish) {
    Behaviour b;
    b.records = 2;
    b.spinUp = {1, 0, 2};
    Partner partner;
    EXPECT_EQ(runCoupled('I', b, partner), 0);
    EXPECT_EQ(countOf(console.str(), "found it! "), 4u);
    // The end of pass 1 gets the usual reply, and no "_Done" file yet.
    EXPECT_EQ(partner.replies, (std::vector<std::string>{"Command=StepDone;", "Command=StepDone;",
                                                         "Command=StepDone;", "Command=Finish;"}));
    EXPECT_EQ(partner.doneSeen, (std::vector<bool>{false, false, false, partner.doneSeen.back()}));
    EXPECT_TRUE(partner.doneAtTheEnd);
}

TEST_F(Coupled, ReplyThatCannotBeWrittenEndsTheRunWithAWriteError) {
    Behaviour b;
    b.records = 3;
    Partner partner;
    EXPECT_EQ(runCoupled('I', b, partner, "no_such_dir/reply.txt"), 18);
    EXPECT_NE(console.str().find("write error no_such_dir/reply.txt"), std::string::npos) << console.str();
    EXPECT_EQ(only(journal, "interpolator.temperature.interpolate").size(), 1u);
}

// ---- the program ----------------------------------------------------------------

// The program on the fixture with hourly station data from 1.1.2001 00:00
// over a number of hours, run in the scratch directory with one thread.
class CoupledProgram : public ApplicationTest {
protected:
    void prepare(int hours, char letter, const std::string& gridsToWrite = "0  grids to write\n") {
        ASSERT_TRUE(fs::exists(RUDAZARE_BINARY)) << "the program " << RUDAZARE_BINARY << " is not built";
        std::string records;
        for (int h = 0; h < hours; ++h) {
            const auto [month, day] = monthAndDayOfHour(h);
            records.append("2001 ").append(std::to_string(month)).append(" ").append(std::to_string(day));
            records.append(" ").append(std::to_string(h % 24)).append(" ").append(std::to_string(h % 7));
            records.append(" ").append(std::to_string(h % 5)).append("\n");
        }
        const std::string stations = "YY MM DD HH 800 600\nYY MM DD HH 3400500 3403500\nYY MM DD HH 5202500 "
                                     "5200500\nYY MM DD HH north south\n";
        writeFile(dir / "temperature.dat", "temperature\n" + stations + records);
        writeFile(dir / "precipitation.dat", "precipitation\n" + stations + records);
        const int last = hours - 1;
        replaceIn(dir / "minimal.ini", "starthour = 1", "starthour = 0");
        const auto [lastMonth, lastDay] = monthAndDayOfHour(last);
        replaceIn(dir / "minimal.ini", "endhour = 24\nendday = 1\nendmonth = 1",
                  "endhour = " + std::to_string(last % 24) + "\nendday = " + std::to_string(lastDay) +
                      "\nendmonth = " + std::to_string(lastMonth));
        replaceIn(dir / "minimal.ini", couplingOff, couplingSection(letter, "reply.txt", gridsToWrite));
    }

    // Starts the program with the answers on its standard input.
    void start(const std::string& input) {
        int in[2];
        ASSERT_EQ(::pipe(in), 0);
        const std::string consoleFile = (dir / "console.txt").string();
        pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::close(in[0]);
            ::close(in[1]);
            const int out = ::open(consoleFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
            ::setenv("OMP_NUM_THREADS", "1", 1);
            ::execl(RUDAZARE_BINARY, "rudazare", "minimal.ini", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        if (!input.empty()) {
            EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        }
        ::close(in[1]);
    }

    // The exit code; -1 when it did not end in time (it is then killed).
    int finish(std::chrono::milliseconds limit = 120000ms) {
        int status = 0;
        const bool ended = waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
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

    // The rows of the landuse statistics table after its three header lines.
    std::vector<std::string> tableRows() {
        std::istringstream in(readFile(dir / "output" / "landuse.stat"));
        std::vector<std::string> rows;
        std::string line;
        for (int k = 0; std::getline(in, line); ++k)
            if (k >= 3) rows.push_back(line);
        return rows;
    }

    // Plays the partner until the program ends.
    int runWithPartner(Partner& partner) {
        start("");
        partner.dir = dir;
        // Looks at the program without reaping it.
        partner.play([&] {
            siginfo_t info{};
            return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
        });
        return finish();
    }

    pid_t pid = -1;
};

TEST_F(CoupledProgram, PartnerDrivesFiveStepsAndIsToldToFinish) {
    prepare(5, 'I');
    Partner partner;
    EXPECT_EQ(runWithPartner(partner), 0) << readFile(dir / "console.txt");
    EXPECT_EQ(countOf(readFile(dir / "console.txt"), "found it!"), 5u);
    EXPECT_EQ(partner.replies, (std::vector<std::string>{"Command=StepDone;", "Command=StepDone;", "Command=StepDone;",
                                                         "Command=StepDone;", "Command=Finish;"}));
    EXPECT_EQ(readFile(dir / "reply.txt_Done"), "Command=Finish;");
    EXPECT_EQ(tableRows().size(), 5u);
}

TEST_F(CoupledProgram, CommandsAtTheThirdStep) {
    struct Case {
        const char* command;
        int exitCode;
        std::size_t replies;  // the last one "Command=Finish;" when done
        bool done;
        std::size_t rowsAfterThirdReply;  // checked when the run goes on after the third reply
        std::size_t rowsAtTheEnd;
    } cases[] = {
        {"Command=Finish;", 99, 3, true, 0, 3},
        {"Command=StopWithoutSaving;", 98, 2, false, 0, 0},
        // Saved at the start of step 3: the rows of steps 1 and 2 under the
        // table's own name, while the run goes on writing behind them.
        {"Command=SaveAndContinue;", 0, 5, true, 2, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        TearDown();
        SetUp();
        prepare(5, 'I');
        Partner partner;
        partner.commands = {"Command=Continue;", "Command=Continue;", c.command, "Command=Continue;"};
        std::size_t rowsAfterThird = 0;
        partner.afterReply = [&](std::size_t n) {
            // Only a run that goes on waits for the next command here: after
            // a third reply that finishes, the run may end and name its
            // tables before this looks.
            if (n == 3 && c.replies > 3) rowsAfterThird = tableRows().size();
        };
        EXPECT_EQ(runWithPartner(partner), c.exitCode) << readFile(dir / "console.txt");
        EXPECT_EQ(partner.replies.size(), c.replies);
        EXPECT_EQ(!partner.replies.empty() && partner.replies.back() == "Command=Finish;", c.done);
        EXPECT_EQ(fs::exists(dir / "reply.txt_Done"), c.done);
        if (c.replies > 3) {
            EXPECT_EQ(rowsAfterThird, c.rowsAfterThirdReply);
        }
        EXPECT_EQ(tableRows().size(), c.rowsAtTheEnd);
    }
}

// The grid written for the partner is whole under its own name at every
// reply, with the temperature of the step just finished, whatever the
// command; a save shows the tables so far under their own names.
TEST_F(CoupledProgram, PartnerReadsTheExchangedGridAtEveryReply) {
    struct Case {
        const char* command;  // the second command
        int exitCode;
        std::size_t replies;
        std::size_t rowsAfterSecondReply;  // of the table under its own name
    } cases[] = {
        {"Command=Continue;", 0, 3, 0},
        // Saved at the start of step 2: the row of step 1.
        {"Command=SaveAndContinue;", 0, 3, 1},
        {"Command=Finish;", 99, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        TearDown();
        SetUp();
        prepare(3, 'I', "1  grids to write\next_temp.asc temperature Current\n");
        // One temperature for both stations and no lapse rate: every cell of
        // the catchment holds it, 10 + the hour.
        replaceIn(dir / "minimal.ini", "-0.0065             lapse rate", "0             lapse rate");
        std::string records = "temperature\nYY MM DD HH 800 600\nYY MM DD HH 3400500 3403500\n"
                              "YY MM DD HH 5202500 5200500\nYY MM DD HH north south\n";
        for (int h = 0; h < 3; ++h)
            records += "2001 1 1 " + std::to_string(h) + " " + std::to_string(10 + h) + " " + std::to_string(10 + h) + "\n";
        writeFile(dir / "temperature.dat", records);
        Partner partner;
        partner.commands = {"Command=Continue;", c.command, "Command=Continue;"};
        std::vector<std::vector<double>> grids;
        std::size_t rowsAfterSecond = 0;
        partner.afterReply = [&](std::size_t n) {
            const fs::path grid = dir / "output" / "ext_temp.asc";
            std::vector<double> values;
            std::istringstream in(readFile(grid));
            std::string word;
            for (int k = 0; k < 12 && in >> word;) ++k;  // the six header lines
            for (double v = 0.0; in >> v;) values.push_back(v);
            grids.push_back(values);
            EXPECT_EQ(values.size(), 12u) << "reply " << n << ": " << readFile(grid);
            const double expected = 10.0 + static_cast<double>(n - 1);
            EXPECT_GT(std::count(values.begin(), values.end(), expected), 0) << "reply " << n;
            for (double v : values) EXPECT_TRUE(v == expected || v == -9999.0) << "reply " << n << ": " << v;
            if (n == 2) rowsAfterSecond = tableRows().size();
        };
        EXPECT_EQ(runWithPartner(partner), c.exitCode) << readFile(dir / "console.txt");
        EXPECT_EQ(partner.replies.size(), c.replies);
        EXPECT_EQ(grids.size(), c.replies);
        if (c.replies > 2) {
            EXPECT_EQ(rowsAfterSecond, c.rowsAfterSecondReply);
        }
        EXPECT_EQ(tableRows().size(), c.replies);
        for (const auto& entry : fs::directory_iterator(dir / "output"))
            EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
}

TEST_F(CoupledProgram, DailyIntervalOverThreeDaysWaitsThreeTimes) {
    prepare(72, 'D');
    Partner partner;
    EXPECT_EQ(runWithPartner(partner), 0) << readFile(dir / "console.txt");
    EXPECT_EQ(countOf(readFile(dir / "console.txt"), "found it!"), 3u);
    EXPECT_EQ(partner.replies,
              (std::vector<std::string>{"Command=StepDone;", "Command=StepDone;", "Command=Finish;"}));
    EXPECT_EQ(tableRows().size(), 72u);
}

// A SIGINT while the program runs a month of hourly steps between two
// synchronisation points (interval 'Y'), answered on standard input.
TEST_F(CoupledProgram, SigintMenuAnswers) {
    struct Case {
        const char* answer;
        int exitCode;
    } cases[] = {{"1\n", 99}, {"2\n", 98}, {"x\n", 0}};
    // Long enough that the signal always arrives while the steps run.
    const std::size_t hours = 24 * 240;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // The program ignores SIGINT while it writes a file, and a loaded
        // machine may hold the signal back until the last step: a run that
        // never showed the menu is run again.
        int code = 0;
        std::string consoleText;
        for (int attempt = 1; attempt <= 5; ++attempt) {
            TearDown();
            SetUp();
            prepare(static_cast<int>(hours), 'Y');
            start(c.answer);
            writeWhole(dir / "cmd.txt", "Command=Continue;");
            // The command file is gone once the program has passed the wait.
            ASSERT_TRUE(waitFor([&] { return !fs::exists(dir / "cmd.txt"); }));
            ASSERT_EQ(::kill(pid, SIGINT), 0);
            code = finish();
            consoleText = readFile(dir / "console.txt");
            if (consoleText.find("Ctrl-C: cancel the model?") != std::string::npos) break;
        }
        EXPECT_EQ(code, c.exitCode) << consoleText;
        EXPECT_NE(consoleText.find("Ctrl-C: cancel the model?"), std::string::npos) << consoleText;
        const std::vector<std::string> rows = tableRows();
        const std::string diag = readFile(dir / "Brimo_Diag.xml");
        EXPECT_TRUE(diag.ends_with("</Diag>\n")) << diag.substr(diag.size() > 200 ? diag.size() - 200 : 0);
        if (c.exitCode == 98) {
            // Stopped at once: the tables keep only their headers.
            EXPECT_TRUE(rows.empty());
            EXPECT_NE(diag.find("program manually killed by pressing Ctrl-C and selecting 2!"), std::string::npos);
            EXPECT_FALSE(fs::exists(dir / "reply.txt_Done"));
            continue;
        }
        // Every step that ran has its row, hour after hour from the start.
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.size() < hours, c.exitCode == 99) << rows.size();
        for (std::size_t k = 0; k < rows.size(); ++k) {
            std::istringstream row(rows[k]);
            int year = 0, month = 0, day = 0, hour = 0;
            row >> year >> month >> day >> hour;
            const auto [expectedMonth, expectedDay] = monthAndDayOfHour(static_cast<int>(k));
            EXPECT_EQ((std::vector<int>{year, month, day, hour}),
                      (std::vector<int>{2001, expectedMonth, expectedDay, static_cast<int>(k % 24)}))
                << "row " << k;
            if (::testing::Test::HasFailure()) break;
        }
        EXPECT_EQ(readFile(dir / "reply.txt"), "Command=Finish;");
        EXPECT_EQ(readFile(dir / "reply.txt_Done"), "Command=Finish;");
    }
}

// A SIGINT while the program waits for the command file, answered with 2.
TEST_F(CoupledProgram, SigintDuringTheWaitStopsWith98) {
    prepare(5, 'I');
    start("2\n");
    // The wait follows the end of the initialisation at once.
    ASSERT_TRUE(waitFor([&] {
        return readFile(dir / "console.txt").find("end of initialization reached...") != std::string::npos;
    }));
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    EXPECT_EQ(finish(), 98) << readFile(dir / "console.txt");
    const std::string consoleText = readFile(dir / "console.txt");
    EXPECT_NE(consoleText.find("Ctrl-C pressed while waiting for cmd.txt"), std::string::npos) << consoleText;
    EXPECT_NE(consoleText.find("Program aborted with exit code 98"), std::string::npos);
    EXPECT_TRUE(readFile(dir / "Brimo_Diag.xml").ends_with("</Diag>\n"));
}

}  // namespace
}  // namespace apptest
