// Whole runs of the example catchment on a refined grid: every cell of the
// example split into k x k cells (the generator's "--refine k"), the full
// chain of the example's control file over its first hours.  Each thread
// count runs in a process of its own, so its peak memory is its own; the
// start (reading the control file and the grids, setting up every module up
// to the first step) and the steps are timed apart.
//
//   build/bench/bench_whole_run                       (k = 32, 6 hours, 1 and 8 threads)
//   build/bench/bench_whole_run --refine 8 --hours 24 --threads 1,2,4,8
//
// It prints, per thread count, the start time, the time of a step,
// cell-steps per second, the peak resident memory per grid cell and the
// parallel regions a step forks (the same for every thread count), then the
// ratio of one thread's step time to that of the most threads.  A run's first
// and last steps carry work of the whole run (the outputs made on the first
// step, the sums of the output periods written at the end of the run on the
// last), so a step's time is the median of the steps between them (of all
// steps in runs of fewer than 3); the run's whole time per step, with that
// work, stands beside it ("run/step"), and so does the end of the run ("end":
// the buffered tables, the stored state and every output taking its name).
// Figures from a busy machine are only comparable within one run of this
// program.
#include <omp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "application/modellapplication.h"
#include "example_catchment_data.h"
#include "framework/parallel_loops.h"
#include "shell/log/logger.h"

namespace {

namespace ec = example_catchment;
namespace fs = std::filesystem;

struct Options {
    int refine = 32;
    int hours = 6;
    std::vector<int> threads{1, 8};
};

// A whole number 1..largest, else 0.
int wholeNumber(std::string_view text, int largest) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= 1 && value <= largest ? value : 0;
}

bool readOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view key = argv[i];
        const std::string_view value = argv[i + 1];
        if (key == "--refine") {
            options.refine = wholeNumber(value, 64);
            if (options.refine == 0) return false;
        } else if (key == "--hours") {
            options.hours = wholeNumber(value, 336);
            if (options.hours == 0) return false;
        } else if (key == "--threads") {
            options.threads.clear();
            std::stringstream list{std::string(value)};
            for (std::string item; std::getline(list, item, ',');) {
                const int n = wholeNumber(item, 1024);
                if (n == 0) return false;
                options.threads.push_back(n);
            }
            if (options.threads.empty()) return false;
        } else {
            return false;
        }
    }
    return argc % 2 == 1;
}

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(const fs::path& file, const std::string& text) { ec::writeText(file, text); }

// text with the value of the line "key = ..." set to value.
std::string withValue(std::string text, const std::string& key, int value) {
    const std::string line = "\n" + key + " = ";
    const std::size_t at = text.find(line);
    if (at == std::string::npos) throw std::runtime_error("no line " + key + " in the example's control file");
    const std::size_t start = at + line.size();
    text.replace(start, text.find('\n', start) - start, std::to_string(value));
    return text;
}

// text with every what replaced by with.
std::string replaceAll(std::string text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// The cells of the refined grid, inside and outside the catchment.
long long gridCells(int refine) { return static_cast<long long>(ec::ncols) * ec::nrows * refine * refine; }

// The grid cells of the refined catchment.
long long catchmentCells(int refine) {
    long long cells = 0;
    for (const auto& row : ec::makeGrids().zones)
        for (double zone : row)
            if (zone != ec::nodata) ++cells;
    return cells * refine * refine;
}

// What one run reports back to the benchmark.
struct RunFigures {
    int code = -1;
    double startSeconds = 0.0;
    double stepSeconds = 0.0;        // the whole time loop
    double steadyStepSeconds = 0.0;  // a step between the first and the last
    double steadyRegions = 0.0;      // the parallel regions such a step forks
    double endSeconds = 0.0;         // the end of the run: tables, stored state, outputs taking their names
    long peakKilobytes = 0;
};

// The median of the steps between the first and the last (of all steps when
// there are fewer than 3) from the times and region counts at the start and
// after every step.
void takeSteadySteps(const std::vector<double>& seconds, const std::vector<long long>& regions, RunFigures& f) {
    const std::size_t steps = seconds.size() - 1;
    if (steps == 0) return;
    const std::size_t first = steps >= 3 ? 1 : 0, last = steps >= 3 ? steps - 1 : steps;
    std::vector<double> lengths;
    for (std::size_t k = first; k < last; ++k) lengths.push_back(seconds[k + 1] - seconds[k]);
    std::sort(lengths.begin(), lengths.end());
    const std::size_t n = lengths.size();
    f.steadyStepSeconds = n % 2 == 1 ? lengths[n / 2] : (lengths[n / 2 - 1] + lengths[n / 2]) / 2.0;
    f.steadyRegions = static_cast<double>(regions[last] - regions[first]) / static_cast<double>(n);
}

struct NullBuffer : std::streambuf {
    int overflow(int c) override { return c; }
};

// One run in this process on the given number of threads.
RunFigures runHere(const fs::path& dir, int threads) {
    // The run writes some files (the channel tables, the run log) into the
    // directory it starts from: the scratch directory, not the caller's.
    fs::current_path(dir);
    omp_set_num_threads(threads);
    NullBuffer nullBuffer;
    std::ostream console(&nullBuffer);
    Logger log((dir / "output" / ("diagnostics_" + std::to_string(threads) + ".xml")).string(), 0, console);
    std::string program = "rudazare";
    std::string control = (dir / "control.ini").string();
    std::vector<char*> argv{program.data(), control.data(), nullptr};
    RunFigures figures;
    using clock = std::chrono::steady_clock;
    const auto begin = clock::now();
    auto application = std::make_unique<ModellApplication>();
    application->init(log, 2, argv.data(), 1);
    const auto started = clock::now();
    std::vector<double> seconds{0.0};
    std::vector<long long> regions{forkedRegionCount().load()};
    application->setStepObserver([&](int) {
        seconds.push_back(std::chrono::duration<double>(clock::now() - started).count());
        regions.push_back(forkedRegionCount().load());
    });
    figures.code = application->run();
    const auto ended = clock::now();
    takeSteadySteps(seconds, regions, figures);
    const auto ending = clock::now();
    application->ClearMemory();
    application.reset();
    figures.endSeconds = std::chrono::duration<double>(clock::now() - ending).count();
    figures.startSeconds = std::chrono::duration<double>(started - begin).count();
    figures.stepSeconds = std::chrono::duration<double>(ended - started).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    figures.peakKilobytes = usage.ru_maxrss;
    return figures;
}

// Runs work in a child process and hands back what it wrote into the pipe.
template <typename Work>
RunFigures inChild(Work work) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) throw std::runtime_error("no pipe");
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("no child process");
    if (child == 0) {
        close(pipeEnds[0]);
        RunFigures figures;
        try {
            figures = work();
        } catch (...) {
            figures.code = -2;
        }
        const ssize_t written = write(pipeEnds[1], &figures, sizeof figures);
        _exit(written == static_cast<ssize_t>(sizeof figures) ? 0 : 1);
    }
    close(pipeEnds[1]);
    RunFigures figures;
    const ssize_t got = read(pipeEnds[0], &figures, sizeof figures);
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (got != static_cast<ssize_t>(sizeof figures)) figures.code = -3;
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    waitPassivelyBetweenRegions(argv);
    Options options;
    if (!readOptions(argc, argv, options)) {
        std::cerr << "usage: " << argv[0] << " [--refine k (1..64)] [--hours h (1..336)] [--threads n,m,...]\n";
        return 2;
    }
    const fs::path dir = fs::temp_directory_path() / ("bench_whole_run_" + std::to_string(::getpid()));
    try {
        fs::create_directories(dir / "output");
        // The input is written by a child, so this process stays small and
        // every run's peak memory is that of the run.
        const RunFigures written = inChild([&] {
            ec::writeInputFiles(dir / "input", options.refine);
            RunFigures done;
            done.code = 0;
            return done;
        });
        if (written.code != 0) throw std::runtime_error("the input could not be written");
        std::string control = readText(RUDAZARE_EXAMPLE_CONTROL_FILE);
        control = replaceAll(control, "./input/", (dir / "input").string() + "/");
        control = replaceAll(control, "./output/", (dir / "output").string() + "/");
        control = withValue(withValue(withValue(control, "endmonth", ec::month), "endday", 1 + options.hours / 24),
                            "endhour", options.hours % 24);
        writeText(dir / "control.ini", control);

        // Figures per cell are per cell of the grid, the measure of its size.
        const long long cells = gridCells(options.refine);
        std::printf("example catchment refined %d x: %lld grid cells, %lld of them in the catchment, %d hourly steps\n",
                    options.refine, cells, catchmentCells(options.refine), options.hours);
        std::printf("%8s %10s %10s %14s %14s %10s %18s %14s\n", "threads", "start [s]", "step [s]", "cell-steps/s",
                    "run/step [s]", "end [s]", "peak RSS [B/cell]", "regions/step");
        std::vector<double> steps;
        for (const int threads : options.threads) {
            const RunFigures f = inChild([&] { return runHere(dir, threads); });
            if (f.code != 0) throw std::runtime_error("the run on " + std::to_string(threads) + " threads failed");
            const double step = f.steadyStepSeconds;
            std::printf("%8d %10.2f %10.3f %14.0f %14.3f %10.3f %18.0f %14.1f\n", threads, f.startSeconds, step,
                        static_cast<double>(cells) / step, f.stepSeconds / options.hours, f.endSeconds,
                        1024.0 * static_cast<double>(f.peakKilobytes) / cells, f.steadyRegions);
            std::fflush(stdout);
            steps.push_back(step);
        }
        // The fewest threads' step time against that of the most, in
        // whatever order the counts were given.
        if (steps.size() > 1) {
            std::size_t fewest = 0, most = 0;
            for (std::size_t i = 1; i < steps.size(); ++i) {
                if (options.threads[i] < options.threads[fewest]) fewest = i;
                if (options.threads[i] > options.threads[most]) most = i;
            }
            std::printf("step time of %d threads against %d: x%.2f\n", options.threads[fewest], options.threads[most],
                        steps[fewest] / steps[most]);
        }
    } catch (const std::exception& e) {
        std::cerr << "bench_whole_run: " << e.what() << '\n';
        fs::remove_all(dir);
        return 1;
    }
    fs::remove_all(dir);
    return 0;
}
