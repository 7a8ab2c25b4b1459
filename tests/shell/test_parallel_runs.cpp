// Program runs and threads: the example catchment on a grid fine enough for
// every cell loop to run in parallel gives the same files on one and on eight
// threads, and the program's idle threads wait passively unless the user
// chose otherwise through the environment.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../../examples/example_catchment_data.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace ec = example_catchment;
using testsupport::countOf;
using testsupport::readFile;
using testsupport::runProgramIn;
using testsupport::TemporaryDirectory;

// text with every what replaced by with.
std::string replaceAll(std::string text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// text with the first what on the first line that contains key replaced by with.
std::string replaceOnLine(std::string text, const std::string& key, const std::string& what, const std::string& with) {
    const std::size_t line = text.find(key);
    const std::size_t at = line == std::string::npos ? line : text.find(what, line);
    if (at != std::string::npos && text.find('\n', line) > at) text.replace(at, what.size(), with);
    return text;
}

// Every file of a directory by name, with its bytes.
std::map<std::string, std::string> filesOf(const fs::path& directory) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(directory))
        if (entry.is_regular_file()) files[entry.path().filename().string()] = readFile(entry.path());
    return files;
}

// The example's area in cells 9 times finer (270 x 360 cells, 97 200 of them,
// about 57 000 in the catchment, the smallest refinement on which every cell
// loop forks), the second half of its first day up to the day's end, with the
// albedo of the land-use day curves written at the end of each day.  Under
// the sanitizers its first three hours: the same loops, forked the same way,
// without the daily outputs.
class FineExampleCatchment : public ::testing::Test {
protected:
    void SetUp() override {
        ec::writeInputFiles(dir.path() / "input", 9);
        control = readFile(fs::path(RUDAZARE_SOURCE_DIR) / "examples" / "example_catchment.ini");
        control = testsupport::endingOn(control, 1, 6, testsupport::underSanitizers ? 3 : 24);
        if (!testsupport::underSanitizers) {
            const std::string start = "\nstarthour = 1\n";
            const std::size_t at = control.find(start);
            ASSERT_NE(at, std::string::npos);
            control.replace(at, start.size(), "\nstarthour = 13\n");
        }
        control = replaceOnLine(control, "albedo.asc", "writecode = 0", "writecode = 5");
        ASSERT_NE(control.find("writecode = 5"), std::string::npos);
    }

    // The files a run on the given number of threads writes.
    std::map<std::string, std::string> runOn(int threads) {
        // Each run in a directory of its own, under the same names.
        const fs::path run = dir.path() / ("threads" + std::to_string(threads));
        fs::create_directories(run / "output");
        dir.write(run.filename().string() + "/control.ini",
                  replaceAll(control, "./input/", "../input/"));
        std::string console;
        EXPECT_EQ(runProgramIn(run, "control.ini -diagfile:diag.xml", console,
                               "OMP_NUM_THREADS=" + std::to_string(threads) + " "),
                  0)
            << console;
        return filesOf(run / "output");
    }

    TemporaryDirectory dir;
    std::string control;
};

TEST_F(FineExampleCatchment, OneAndEightThreadsWriteTheSameBytes) {
    const std::map<std::string, std::string> one = runOn(1);
    const std::map<std::string, std::string> eight = runOn(8);
    // Interpolated grids and their daily sums, zone tables, day-curve grids,
    // the aquifer's heads.
    std::vector<std::string> names = {"precipitation.stat", "temperature.stat", "gw_head.asc"};
    if (!testsupport::underSanitizers) names.push_back("precipitation_0106.01s");
    for (const std::string& name : names) {
        ASSERT_TRUE(one.contains(name)) << name;
        EXPECT_GT(countOf(one.at(name), "\n"), 2u) << name;
    }
    const auto albedo = std::count_if(one.begin(), one.end(), [](const auto& f) { return f.first.starts_with("albedo"); });
    if (!testsupport::underSanitizers) {
        EXPECT_GE(albedo, 1);
    }
    ASSERT_EQ(one.size(), eight.size());
    for (const auto& [name, bytes] : one) {
        ASSERT_TRUE(eight.contains(name)) << name;
        EXPECT_TRUE(eight.at(name) == bytes) << name << " differs between one and eight threads";
    }
}

// The runtime shows its settings when it loads; the program starts once more
// with passive waiting unless the user set the waiting or the team sizing.
TEST(ThreadWaiting, IdleThreadsWaitPassivelyUnlessTheUserChose) {
    struct Case {
        std::string environment;
        std::size_t loads;
        std::string lastSpinCount;
    };
    const Case cases[] = {
        {"", 2, "GOMP_SPINCOUNT = '0'"},
        {"OMP_WAIT_POLICY=ACTIVE ", 1, "GOMP_SPINCOUNT = '30000000000'"},
        {"OMP_DYNAMIC=true ", 1, "GOMP_SPINCOUNT = '300000'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environment);
        TemporaryDirectory dir;
        std::string output;
        // The tests' runs start with the waiting set (tests/CMakeLists.txt):
        // here the program starts as a user starts it, without it.
        runProgramIn(dir.path(), "", output, "unset OMP_WAIT_POLICY; " + c.environment + "OMP_DISPLAY_ENV=verbose ");
        EXPECT_EQ(countOf(output, "OPENMP DISPLAY ENVIRONMENT BEGIN"), c.loads) << output;
        const std::size_t last = output.rfind("GOMP_SPINCOUNT");
        ASSERT_NE(last, std::string::npos) << output;
        EXPECT_EQ(output.compare(last, c.lastSpinCount.size(), c.lastSpinCount), 0) << output.substr(last, 40);
        // The second start is the same program with the same arguments.
        EXPECT_EQ(countOf(output, "usage:"), 1u);
    }
}

}  // namespace
