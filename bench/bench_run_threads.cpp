// Time steps of whole runs on 1, 2, 4 and 8 threads: the example catchment's
// control file and station data on its own grid (30 x 40 cells, 720 hourly
// steps) and on the same area in cells 29 times finer (870 x 1160 cells, about
// a million, 48 steps: two day ends with their day curves and daily sums).
// The input is written into a scratch directory first; reading it and the end
// of the run are not timed, only ModellApplication::run.
//
//   build/bench/bench_run_threads --benchmark_filter=Example
//
// Beside busy processes, compare the rows of one grid: eight threads should
// not be slower than one on the example, and on the large grid they should be
// several times faster.  Each row also gives the grid cells times steps per
// second and the parallel regions forked per step.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "application/modellapplication.h"
#include "example_catchment_data.h"
#include "framework/parallel_loops.h"
#include "shell/log/logger.h"

namespace {

namespace ec = example_catchment;

struct NullBuffer : std::streambuf {
    int overflow(int c) override { return c; }
};

std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The example's input and control file in a scratch directory: the grids
// refined by scale, the period cut to days, the paths made absolute.
class RunDirectory {
public:
    RunDirectory(int scale, int days)
        : cells_(static_cast<long long>(ec::ncols) * ec::nrows * scale * scale),
          steps_(24LL * days),
          dir_(std::filesystem::temp_directory_path() /
               ("bench_run_threads_" + std::to_string(::getpid()) + "_" + std::to_string(scale))) {
        std::filesystem::create_directories(dir_ / "output");
        ec::writeInputFiles(dir_ / "input", scale);
        std::string control = readText(RUDAZARE_EXAMPLE_CONTROL_FILE);
        control = std::regex_replace(control, std::regex(R"(\./input/)"), (dir_ / "input").string() + "/");
        control = std::regex_replace(control, std::regex(R"(\./output/)"), (dir_ / "output").string() + "/");
        control = std::regex_replace(control, std::regex(R"(endday = \d+)"), "endday = " + std::to_string(days));
        controlFile_ = (dir_ / "example_catchment.ini").string();
        ec::writeText(controlFile_, control);
    }
    ~RunDirectory() { std::filesystem::remove_all(dir_); }
    RunDirectory(const RunDirectory&) = delete;
    RunDirectory& operator=(const RunDirectory&) = delete;

    const std::string& controlFile() const { return controlFile_; }
    const std::filesystem::path& directory() const { return dir_; }
    // Grid cells and hourly steps of one run.
    long long cells() const { return cells_; }
    long long steps() const { return steps_; }
    std::string diagnosticsFile() const { return (dir_ / "output" / "diagnostics.xml").string(); }

private:
    long long cells_;
    long long steps_;
    std::filesystem::path dir_;
    std::string controlFile_;
};

// Working directory for a scope: the run writes some files (the channel
// tables, the run log) into the directory it starts from.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~WorkingDirectory() { std::filesystem::current_path(previous_); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::filesystem::path previous_;
};

void runSteps(benchmark::State& state, const RunDirectory& run) {
    const WorkingDirectory inRun(run.directory());
    const int threads = static_cast<int>(state.range(0));
    omp_set_num_threads(threads);
    NullBuffer nullBuffer;
    std::ostream console(&nullBuffer);
    Logger log(run.diagnosticsFile(), 0, console);
    std::string program = "rudazare";
    std::string control = run.controlFile();
    std::vector<char*> argv{program.data(), control.data(), nullptr};
    long long regions = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto application = std::make_unique<ModellApplication>();
        application->init(log, 2, argv.data(), 1);
        const long long regionsBefore = forkedRegionCount().load();
        state.ResumeTiming();
        const int code = application->run();
        state.PauseTiming();
        regions += forkedRegionCount().load() - regionsBefore;
        application->ClearMemory();
        application.reset();
        state.ResumeTiming();
        if (code != 0) state.SkipWithError("the run failed");
    }
    state.counters["threads"] = threads;
    // Grid cells times steps per second of the steps, and the parallel
    // regions a step forks (the same for every thread count).
    const auto runs = static_cast<double>(state.iterations());
    state.counters["cell_steps/s"] =
        benchmark::Counter(static_cast<double>(run.cells() * run.steps()) * runs, benchmark::Counter::kIsRate);
    state.counters["regions/step"] = runs > 0.0 ? static_cast<double>(regions) / (runs * run.steps()) : 0.0;
}

void BM_ExampleGrid(benchmark::State& state) {
    static const RunDirectory run(1, ec::days);
    runSteps(state, run);
}
BENCHMARK(BM_ExampleGrid)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MillionCells(benchmark::State& state) {
    static const RunDirectory run(29, 2);
    runSteps(state, run);
}
BENCHMARK(BM_MillionCells)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
