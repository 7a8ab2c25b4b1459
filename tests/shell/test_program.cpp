/*
 * Checks option parsing and the mapping of exit codes by direct calls, then runs the whole program
 * in a scratch directory. Those runs compare the exit status, the console output and the
 * diagnostics file, where the same messages appear without prefixes on the console and as
 * levelled, escaped XML in the file. The run must come first in each such test, because diag and
 * wellFormed only look at what it left behind.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/program.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

TEST(Options, DiagnosticsLevelTable) {
    struct Case {
        const char* value;
        int level;
    };
    // Case does not matter, but the whole word must match: "WARNINGS", unknown words and an empty
    // value all give level 4, the most detailed.
    const Case cases[] = {{"FATAL", 0}, {"error", 1}, {"warning", 2}, {"Warning", 2}, {"WARNING", 2},
                          {"Info", 3},  {"DEBUG", 4}, {"verbose", 4}, {"", 4},        {"WARNINGS", 4}};
    for (const auto& c : cases) EXPECT_EQ(diagnosticsLevel(c.value), c.level) << c.value;
}

TEST(Options, LastOccurrenceWinsAndOptionsAreNoControlFiles) {
    // Positions count from the program name at 0. The level is given at 1 and 4, so warning (2)
    // wins with index 4; the empty file name at 6 replaces a.xml from 3.
    std::vector<std::string> args = {"rudazare",          "-diaglevel:error", "run.ctl", "-diagfile:a.xml",
                                     "-diaglevel:warning", "-mode:routing",   "-diagfile:"};
    // The pointers refer to the strings in args, which must not change size afterwards. There is
    // no terminating null pointer as in main, so the count is the only bound.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    const ProgramOptions o = parseOptions(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(o.maximumLevel, 2);
    EXPECT_EQ(o.diagLevelIndex, 4);
    EXPECT_EQ(o.diagnosticsFile, "");
    EXPECT_EQ(o.diagFileIndex, 6);
    EXPECT_EQ(o.mode, "routing");
    EXPECT_EQ(o.modeIndex, 5);

    struct Case {
        const char* arg;
        bool controlFile;
    };
    // "-diaglevel" counts as an option only with its colon, "-dumpmode" with or without one.
    // "-closeAfterDump" is recognised even inside a longer name, so my-closeAfterDump.ctl is not
    // taken as a control file.
    const Case cases[] = {
        {"run.ctl", true},           {"-diaglevel:error", false},      {"-diagfile:x.xml", false},
        {"-mode:routing", false},    {"-dumpmode", false},             {"-dumpmode:3", false},
        {"-closeAfterDump", false},  {"my-closeAfterDump.ctl", false}, {"-repairAfterDump", false},
        {"-diaglevel", true},        {"dumpmode.ctl", true},
    };
    for (const auto& c : cases) EXPECT_EQ(isControlFileArgument(c.arg), c.controlFile) << c.arg;
}

TEST(ExitStatus, LowByteAnd255ForFailuresThatWouldBeZero) {
    struct Case {
        int code;
        bool failure;
        int status;
    };
    // The status is the low byte: 320 = 256 + 64 gives 64, 1031 = 4 * 256 + 7 gives 7, and -2
    // gives 254. Where that byte is 0, as for 256 or 512, the result is 255, so only code 0
    // without failure reports success.
    const Case cases[] = {
        {0, false, 0},     {2, true, 2},       {99, false, 99},  {103, true, 103}, {320, true, 64},
        {256, true, 255},  {512, false, 255},  {0, true, 255},   {-1, true, 255},  {-256, true, 255},
        {-2, true, 254},   {1031, true, 7},    {1100, true, 76},
    };
    for (const auto& c : cases)
        EXPECT_EQ(processExitStatus(c.code, c.failure), c.status) << c.code << " failure=" << c.failure;
}

// Runs the program in a scratch directory and keeps its console output and status.
class ProgramRun : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("rudazare_program_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    int run(const std::string& arguments) {
        return testsupport::runProgramIn(dir, arguments, output);
    }
    // A missing file reads as empty text, which would satisfy a check that something is absent; a
    // check for text that must be present belongs beside it.
    std::string diag(const std::string& name = "Brimo_Diag.xml") {
        std::ifstream in(dir / name);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Needs xmllint on the search path; if the tool is missing, the shell's nonzero status reads
    // as not well formed.
    bool wellFormed(const std::string& name = "Brimo_Diag.xml") {
        const std::string command = "xmllint --noout '" + (dir / name).string() + "' 2>/dev/null";
        return std::system(command.c_str()) == 0;
    }
    fs::path dir;
    std::string output;
};

TEST_F(ProgramRun, NoArgumentPrintsUsageAndExits2) {
    EXPECT_EQ(run(""), 2);
    EXPECT_NE(output.find(std::string(76, '-') + "\nBrimo-Kov (OpenMP) \n"), std::string::npos) << output;
    EXPECT_NE(output.find("\nusage: brimovz[o]<32|64>|voradira64 <1-st cntrl-file>"), std::string::npos);
    EXPECT_NE(output.find("\n-closeAfterDump: Brimo stops"), std::string::npos);
    EXPECT_NE(output.find("\nException 2 caught at top level!\nProgram aborted with exit code 2\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("FATAL: "), std::string::npos);  // no prefixes on the console
    const std::string d = diag();
    // The line feed before "usage" appears as a semicolon and the angle brackets as entities. The
    // usage text is split over levels: this part is level 0, the option descriptions below are
    // level 3.
    EXPECT_NE(d.find("<line level=\"0\" description= \";usage: brimovz[o]&lt;32|64&gt;"), std::string::npos);
    EXPECT_NE(d.find("<line level=\"3\" description= \";-dumpmode: if soil moisture"), std::string::npos);
    EXPECT_NE(d.find("<line level=\"0\" description= \"Exception 2 caught at top level!\"/>"), std::string::npos);
    EXPECT_NE(d.find("<line level=\"0\" description= \"Program aborted with exit code 2\"/>"), std::string::npos);
    EXPECT_TRUE(wellFormed());
}

TEST_F(ProgramRun, OnlyOptionsEndsWithExitcode0) {
    // Options without a control file are a valid call, unlike no argument at all, which ends with
    // 2.
    EXPECT_EQ(run("-diaglevel:warning -diagfile:run.xml"), 0);
    EXPECT_NE(output.find("exitcode 0\no.k.\n\nthe end.\n"), std::string::npos) << output;
    const std::string d = diag("run.xml");
    // At WARNING level the level-4 banner and closing entries stay out of the file.
    EXPECT_EQ(d.find("Brimo-Kov"), std::string::npos);
    EXPECT_EQ(d.find("exitcode"), std::string::npos);
    // The end line has level 3 but is written even at maximum 2, so the level filter does not
    // apply to it.
    EXPECT_NE(d.find("Brimo finished at"), std::string::npos);
    EXPECT_TRUE(wellFormed("run.xml"));

    // An empty level value means level 4, so the closing entry now reaches the file, here under
    // the default name.
    EXPECT_EQ(run("-diaglevel:"), 0);
    EXPECT_NE(diag().find("<line level=\"4\" description= \"exitcode 0\"/>"), std::string::npos);
}

TEST_F(ProgramRun, UnwritableDiagnosticsFileFallsBackToDefault) {
    // An unusable diagnostics name costs only a message; the run still succeeds.
    EXPECT_EQ(run("-diagfile:no/such/folder/d.xml"), 0);
    EXPECT_NE(output.find("error opening diagnostics output file no/such/folder/d.xml"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "Brimo_Diag.xml"));
    EXPECT_TRUE(wellFormed());
}

TEST_F(ProgramRun, NeitherNameWritableEndsWith320) {
    fs::create_directory(dir / "Brimo_Diag.xml");
    // An exit status holds 8 bits, so 320 arrives as 64. The console still names the full code.
    EXPECT_EQ(run("-diagfile:no/such/folder/d.xml"), 320 & 0xFF);
    EXPECT_NE(output.find("Error opening diagnostics output file Brimo_Diag.xml"), std::string::npos) << output;
    EXPECT_NE(output.find("Program aborted with exit code 320"), std::string::npos) << output;
}

TEST_F(ProgramRun, OptionsAreNoControlFilesAndAFailingRunStopsTheRest) {
    // Neither control file exists. The first fails to open and ends the run with 28, so the second
    // is never named; an option mistaken for a control file would show up in the output the same
    // way.
    EXPECT_EQ(run("-diaglevel:error -dumpmode:2 first.ctl -diaglevel:info second.ctl"), 28);
    EXPECT_NE(output.find("error opening first.ctl"), std::string::npos) << output;
    EXPECT_EQ(output.find("second.ctl"), std::string::npos) << output;
    EXPECT_EQ(output.find("-diaglevel"), std::string::npos) << output;
    EXPECT_EQ(output.find("-dumpmode"), std::string::npos) << output;
    EXPECT_NE(output.find("Exception 28 caught at top level!\nProgram aborted with exit code 28\n"),
              std::string::npos);
    // The abort must still close the open elements and the root tag.
    EXPECT_TRUE(wellFormed());
}

}  // namespace
