// Files of the configuration that cannot be opened, created or deleted: the
// message keeps its own text and ends with the system's reason and the full
// path of the file.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/external_coupling.h"
#include "config/preprocessor.h"
#include "phenology_support.h"

namespace {

namespace fs = std::filesystem;

class ControlFileReasons : public configtest::ScratchTest {};

TEST_F(ControlFileReasons, UnusableControlFileOrCopyIs28WithTheReason) {
    struct Case {
        const char* label;
        const char* control;    // the name given to the preprocessor
        const char* directory;  // made a directory before the run, empty for none
        const char* named;      // the file the message names
        const char* reason;
    };
    const Case cases[] = {
        {"missing control file", "gone.ini", "", "gone.ini", "No such file or directory"},
        {"control file is a directory", "run.ini", "run.ini", "run.ini", "Is a directory"},
        {"copy cannot be created", "run.ini", "run.ini.intern", "run.ini.intern", "Is a directory"},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        if (*c.directory) fs::create_directory(dir / c.directory);
        if (!fs::exists(dir / "run.ini")) configtest::writeFile(dir / "run.ini", "[model_time]\n1\n");
        takeConsole();
        int code = 0;
        try {
            preprocessControlFile(path(c.control), *log);
        } catch (int thrown) {
            code = thrown;
        }
        EXPECT_EQ(code, 28) << c.label;
        const std::string expected =
            "error opening " + path(c.named) + " (" + c.reason + ": " + path(c.named) + ")\n";
        EXPECT_NE(takeConsole().find(expected), std::string::npos) << c.label << ": " << expected;
    }
}

using namespace phenologytest;

// A "[ExternalCoupling]" section with the given statistics lines and nothing
// read or written.
std::string couplingSection(const std::string& statistics) {
    return "1     # coupling mode\ncommand.txt   semaphore file\n20   wait in ms\nI   interval letter\n"
           "60   external step\n0\n0\n" +
           statistics + "reply.txt   reply file\nCommand=StepDone;   reply content\n";
}

class CouplingReasons : public FixtureTest {};

TEST_F(CouplingReasons, StatisticsFileAndSemaphoreTellWhy) {
    StatisticsDescriptor& d = descriptors[0];
    d.columns = std::make_shared<StatisticsColumns>();
    d.columns->description = "runoff_submodel:x";
    d.columns->values = {0, 2};
    d.columns->work = {0, 0};
    d.columns->relativeAreas = {0, 1};
    d.columns->zoneCodes = {0, 0};
    d.columnCount = 2;
    const std::string statistics = path("no/such/dir/s.txt");
    replaceSection("[ExternalCoupling]", couplingSection("1\n" + statistics + " runoff Sum\n"));
    run();
    ASSERT_EQ(error, 0) << consoleText;
    ini->resolveCouplingGrids(descriptors, 200);
    takeConsole();
    EXPECT_EQ(thrownBy([&] { ini->writeCouplingStatistics(0, 1, 1, 2001, true, true, true, true); }), 0);
    EXPECT_NE(takeConsole().find("coupling statistics file " + statistics +
                                 " cannot be opened (No such file or directory: " + statistics + ")\n"),
              std::string::npos);

    // The semaphore file is named relative to the working directory.
    ASSERT_FALSE(fs::exists("command.txt"));
    EXPECT_EQ(thrownBy([&] { ini->exchangeExternalGrids(2001, 7, 2, 5); }), 1001);
    EXPECT_NE(takeConsole().find("error deleting semaphore file command.txt (No such file or directory: " +
                                 (fs::current_path() / "command.txt").string() + ")\n"),
              std::string::npos);
}

}  // namespace
