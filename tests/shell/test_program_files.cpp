// Program runs whose control file or diagnostics file cannot be used: the
// exit status and the console text that tells the modeller why.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

using testsupport::countOf;
using testsupport::readFile;

struct FileCase {
    const char* label;
    const char* arguments;
    int status;               // process status: the code's low byte (320 gives 64)
    std::string consoleLine;  // "<dir>" stands for the run's directory
    bool diagnosticsFile;     // the text is in Brimo_Diag.xml too
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.label; }

// The configuration fixture's minimal run and a directory "ctl.d".
class ProgramDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        dir = testsupport::scratchDirectoryFor("rudazare_files");
        fs::remove_all(dir);
        fs::create_directories(dir / "output");
        fs::create_directories(dir / "ctl.d");
        const fs::path fixtures = fs::path(RUDAZARE_SOURCE_DIR) / "tests" / "config" / "fixtures";
        for (const char* file : {"minimal.ini", "zones.asc", "elevation.asc", "landuse.asc", "soil.asc",
                                 "temperature.dat", "precipitation.dat"})
            fs::copy_file(fixtures / file, dir / file);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

class UnusableFiles : public ProgramDirectory, public ::testing::WithParamInterface<FileCase> {};

TEST_P(UnusableFiles, EndWithTheirCodeAndTellWhy) {
    const FileCase c = GetParam();
    std::string output;
    EXPECT_EQ(testsupport::runProgramIn(dir, c.arguments, output), c.status) << output;
    std::string line = c.consoleLine;
    if (const auto at = line.find("<dir>"); at != std::string::npos) line.replace(at, 5, dir.string());
    EXPECT_EQ(countOf(output, line), 1u) << output;
    if (c.diagnosticsFile) {
        line.pop_back();  // the file's element ends with its closing quote
        EXPECT_NE(readFile(dir / "Brimo_Diag.xml").find("description= \"" + line + "\"/>"), std::string::npos);
    }
}

const std::string fullDevice =
    "(mpi-rank  0) Error writing diagnostics output file /dev/full (No space left on device: /dev/full)\n";

INSTANTIATE_TEST_SUITE_P(
    Runs, UnusableFiles,
    ::testing::Values(
        FileCase{"missing control file", "missing.ini", 28,
                 "error opening missing.ini (No such file or directory: <dir>/missing.ini)\n", true},
        FileCase{"directory as control file", "ctl.d", 28, "error opening ctl.d (Is a directory: <dir>/ctl.d)\n",
                 true},
        // A run that would end with 0 ends with 320 when its diagnostics
        // file takes no write, also when no control file is given.
        FileCase{"full device, options only", "-diagfile:/dev/full -diaglevel:FATAL", 64, fullDevice, false},
        // A failed run keeps its own code.
        FileCase{"full device, failed run", "missing.ini -diagfile:/dev/full", 28, fullDevice, false}));

// The run itself goes to its end; only its outcome changes, and the console
// says which code it ends with.
TEST_F(ProgramDirectory, FullDiagnosticsDeviceEndsAGoodRunWith320AfterItsLastStep) {
    std::string output;
    EXPECT_EQ(testsupport::runProgramIn(dir, "minimal.ini -diagfile:/dev/full", output), 320 - 256) << output;
    EXPECT_EQ(countOf(output, fullDevice), 1u) << output;
    const auto end = output.find("reached end of simulation sucessfully");
    ASSERT_NE(end, std::string::npos) << output;
    EXPECT_LT(end, output.find("exitcode 320\no.k.\n\nthe end.\n"));
    EXPECT_EQ(output.find("exitcode 0"), std::string::npos);
}

}  // namespace
