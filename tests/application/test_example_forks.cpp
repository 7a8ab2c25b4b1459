// Threads on the committed examples: their grid of 1200 cells is far below
// the break-even of a parallel region for every cell loop but the soil
// column's, so eight threads fork no more regions than the soil model has
// sub-steps and can be no slower than one thread.  The regions are counted,
// not timed: every parallel region of the program takes its `if` through
// countedFork, which the same test checks in the sources.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../../examples/example_catchment_data.h"
#include "application/modellapplication.h"
#include "framework/parallel_loops.h"
#include "shell/log/logger.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace ec = example_catchment;
using testsupport::readFile;

struct NullBuffer : std::streambuf {
    int overflow(int c) override { return c; }
};

// Working directory for a scope: a run writes some files (channel tables,
// its run log) into the directory it starts from.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const fs::path& dir) : previous_(fs::current_path()) { fs::current_path(dir); }
    ~WorkingDirectory() { fs::current_path(previous_); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    fs::path previous_;
};

int keyValue(const std::string& control, const std::string& key) {
    const std::string line = "\n" + key + " = ";
    const auto at = control.find(line);
    if (at == std::string::npos) throw std::runtime_error("no line " + key);
    return std::stoi(control.substr(at + line.size()));
}

// The folder of "$set $outpath = ./<folder>/", empty when the outputs go elsewhere.
std::string outputFolder(const std::string& control) {
    const std::string line = "$set $outpath = ./";
    const auto at = control.find(line);
    if (at == std::string::npos) return {};
    const auto begin = at + line.size();
    const auto end = control.find_first_of("/\n", begin);
    if (end == std::string::npos || control[end] != '/') return {};
    return control.substr(begin, end - begin);
}

// What one run did.
struct RunCount {
    int code = -1;
    long long regions = 0;
    long long steps = 0;
    int subSteps = 0;
};

// The committed control file `file`, from its start over `hours` hours of
// its first day (its first step when that is the day's end), run in dir
// (inputs in dir/input) on the given number of threads.
RunCount runCounting(const fs::path& dir, const std::string& file, int hours, int threads) {
    std::string control = readFile(fs::path(RUDAZARE_SOURCE_DIR) / "examples" / file);
    const int startDay = keyValue(control, "startday");
    const int startMonth = keyValue(control, "startmonth");
    const int startHour = keyValue(control, "starthour");
    const int endHour = std::min(24, startHour + hours - 1);
    control = testsupport::endingOn(control, startDay, startMonth, endHour);
    const std::string outpath = outputFolder(control);
    if (!outpath.empty()) fs::create_directories(dir / outpath);
    testsupport::writeFile(dir / file, control);
    RunCount count;
    // Hourly steps (a daily example has one step, fewer than counted here).
    count.steps = endHour - startHour + 1;

    const WorkingDirectory inRun(dir);
    const int threadsBefore = omp_get_max_threads();
    omp_set_num_threads(threads);
    NullBuffer nullBuffer;
    std::ostream console(&nullBuffer);
    Logger log((dir / ("diagnostics_" + fs::path(file).stem().string() + ".xml")).string(), 0, console);
    std::string program = "rudazare";
    std::string controlFile = (dir / file).string();
    std::vector<char*> argv{program.data(), controlFile.data(), nullptr};
    const long long before = forkedRegionCount().load();
    try {
        auto application = std::make_unique<ModellApplication>();
        application->init(log, 2, argv.data(), 1);
        count.subSteps = application->getSubStepCount();
        count.code = application->run();
        application->ClearMemory();
    } catch (int code) {
        count.code = code;
    }
    count.regions = forkedRegionCount().load() - before;
    omp_set_num_threads(threadsBefore);
    return count;
}

// The committed control files.
std::vector<std::string> committedExamples() {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(fs::path(RUDAZARE_SOURCE_DIR) / "examples"))
        if (entry.path().extension() == ".ini") files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(ExampleForks, EveryExampleForksAtMostOneRegionPerSoilSubStep) {
    const testsupport::TemporaryDirectory dir;
    ec::writeInputFiles(dir.path() / "input");
    const std::vector<std::string> files = committedExamples();
    ASSERT_GE(files.size(), 10u);
    const int hours = testsupport::underSanitizers ? 2 : 6;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        // The restart continues from the state the example's first run stores.
        if (file == "example_restart.ini") {
            ASSERT_EQ(runCounting(dir.path(), "example_catchment.ini", hours, 8).code, 0);
        }
        const RunCount count = runCounting(dir.path(), file, hours, 8);
        ASSERT_EQ(count.code, 0) << readFile(dir.path() / ("diagnostics_" + fs::path(file).stem().string() + ".xml"));
        // The soil column (thousands of operations per cell) pays on 1200
        // cells once per sub-step; no other loop of the step does.  Daily
        // examples have fewer steps than hours, so the bound is generous there.
        EXPECT_LE(count.regions, count.steps * std::max(1, count.subSteps))
            << count.regions << " regions in " << count.steps << " steps";
    }
}

// The counter sees the loops: with the break-even lowered to nothing, the
// same run forks every cell loop of every step, far more than the bound (on
// two threads: the count does not depend on their number).
TEST(ExampleForks, EveryCellLoopForksWhenTheBreakEvenIsLowered) {
    const testsupport::TemporaryDirectory dir;
    ec::writeInputFiles(dir.path() / "input");
    const ParallelThresholdForTest everyLoop(0);
    const RunCount count = runCounting(dir.path(), "example_catchment.ini", 2, 2);
    ASSERT_EQ(count.code, 0);
    EXPECT_GT(count.regions, 10 * count.steps * std::max(1, count.subSteps));
}

// Every parallel region of the program takes its `if` through countedFork,
// so none escapes the count (and the break-even) above.
TEST(ExampleForks, EveryParallelRegionInTheSourcesIsCounted) {
    int regions = 0;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(RUDAZARE_SOURCE_DIR) / "src")) {
        if (!entry.is_regular_file()) continue;
        const std::string ext = entry.path().extension().string();
        if (ext != ".cpp" && ext != ".h") continue;
        std::istringstream text(readFile(entry.path()));
        std::string line;
        int number = 0;
        while (std::getline(text, line)) {
            ++number;
            const std::size_t at = line.find("#pragma omp parallel");
            if (at == std::string::npos || line.find_first_not_of(" \t") != at) continue;
            std::string pragma = line;
            while (!pragma.empty() && pragma.back() == '\\' && std::getline(text, line)) {
                ++number;
                pragma += line;
            }
            ++regions;
            EXPECT_NE(pragma.find("if (countedFork("), std::string::npos)
                << entry.path().filename().string() << ":" << number << ": " << pragma;
        }
    }
    EXPECT_GT(regions, 20);
}

}  // namespace
