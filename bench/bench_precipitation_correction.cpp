// The grid correction of precipitation for gauge undercatch over a
// 1000 x 1000 grid (cells per second), on 1 thread and on all threads.
// Before timing, the grids of 1 thread and of all threads are compared cell
// by cell; a difference ends the benchmark with an error.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "framework/grid_registry.h"
#include "meteo/meteointerpol.h"
#include "meteo/precicorrclass.h"
#include "shell/log/logger.h"

namespace {

// Times the correction step on synthetic grids held in memory, once the result is known not to
// depend on the thread count. A Scene owns everything one correction needs: scratch directory,
// logger with a muted console, registry, grids, control file and the correction built from them.
// Two scenes with equal input are corrected on different thread counts and compared exactly, then
// a third is timed. The OpenMP thread setting outlives the benchmark function, so each way out
// restores it.
constexpr int gridSize = 1000;

struct NullBuffer : std::streambuf {
    // Returning c, not EOF, reports the character as written: the text is dropped and the stream
    // stays good.
    int overflow(int c) override { return c; }
};

// Precipitation, temperature and wind speed as registry grids, the
// correction's section written with the given coefficients.
struct Scene {
    std::filesystem::path dir;
    NullBuffer nullBuffer;
    std::ostream console{&nullBuffer};
    std::unique_ptr<Logger> logger;
    GridRegistry registry;
    std::vector<std::unique_ptr<OwnedGrid>> grids;
    RowColumnRange ranges;
    SubModelSettings settings;
    std::vector<std::unique_ptr<meteointerpol>> interpolators{1};
    std::unique_ptr<precicorrclass> correction;

    Scene(const std::string& prefix, const std::string& coefficients)
        : dir(std::filesystem::temp_directory_path() / (prefix + "_" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(dir);
        logger = std::make_unique<Logger>((dir / "diag.xml").string(), 0, console);
        // Rows count from 1, so entry r serves row r and the vector needs gridSize + 1 entries.
        ranges.assign(gridSize + 1, ColumnRange{1, gridSize});
        add("zonegrid", [](int, int) { return 1.0; });
        // About one cell in 23 is -9999, the rest hold 0 to 9.6: cell (1, 9) gives 31 + 153 = 184
        // = 8 * 23 and so -9999, cell (1, 1) gives 0.1 * 2 = 0.2.
        add("precipitation", [](int r, int c) { return (r * 31 + c * 17) % 23 == 0 ? -9999.0 : 0.1 * ((r + c) % 97); });
        // Runs from -8 to 8, so the grid has cells on both sides of zero.
        add("temperature", [](int r, int c) { return 8.0 * std::sin(r * 0.01) * std::cos(c * 0.02); });
        add("wind_speed", [](int r, int c) { return 3.0 + 2.0 * std::sin((r + c) * 0.005); });
        settings.logger = logger.get();
        settings.controlFileName = (dir / "control.ini").string();
        settings.registry = &registry;
        settings.rowColumnRange = &ranges;
        settings.ncols = settings.nrows = gridSize;
        settings.firstRow = 1;
        settings.lastRow = gridSize;
        settings.cellsize = 100.0;
        // The temporary stream is destroyed at the end of this statement, so the file is complete
        // and closed before the correction is built.
        std::ofstream(settings.controlFileName) << "[precipitation_correction]\n1\n0\n" << coefficients;
        correction = std::make_unique<precicorrclass>(settings, &interpolators, std::vector<std::string>{""}, 1);
    }
    ~Scene() {
        // The correction was built from settings that hold a raw pointer to the logger, so it goes
        // first; the logger, whose file lies in dir, goes before the directory is deleted.
        correction.reset();
        logger.reset();
        std::filesystem::remove_all(dir);
    }
    template <typename F>
    void add(const std::string& name, F value) {
        auto grid = std::make_unique<OwnedGrid>(nullptr, 1, gridSize, 1, gridSize);
        for (int r = 1; r <= gridSize; ++r)
            for (int c = 1; c <= gridSize; ++c) (*grid)[r][c] = value(r, c);
        const int index = registry.freeEntry();
        registry[index].grid = grid->rows();
        registry[index].gridName = name;
        registry[index].fileName = name;
        registry[index].firstRow = 1;
        registry[index].lastRow = gridSize;
        registry.markUsed(index);
        // The registry keeps bare row pointers, so the grid must live as long as the Scene; moving
        // the unique_ptr leaves the grid itself in place.
        grids.push_back(std::move(grid));
    }
    double** precipitation() const { return registry[registry.find("precipitation", false)].grid; }
};

void BM_CorrectPrecipitationGrid(benchmark::State& state) {
    const int threads = state.range(0) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(0));
    const int saved = omp_get_max_threads();
    {
        // Rain 1.05 + 0.02 W, snow 1.2 + 0.1 W on 1 thread and on all.
        Scene one("bench_precicorr_one", "1.05\n0.02\n1.2\n0.1\n");
        // The prefix must differ from that of the first scene: the process id is the same, and
        // both would otherwise share one directory and control file.
        Scene many("bench_precicorr_many", "1.05\n0.02\n1.2\n0.1\n");
        omp_set_num_threads(1);
        one.correction->correctPrecipitationGrid();
        omp_set_num_threads(threads);
        many.correction->correctPrecipitationGrid();
        // Exact comparison without tolerance: a difference in the last bit, or a NaN, counts as a
        // mismatch.
        for (int r = 1; r <= gridSize; ++r)
            for (int c = 1; c <= gridSize; ++c)
                if (one.precipitation()[r][c] != many.precipitation()[r][c]) {
                    omp_set_num_threads(saved);
                    state.SkipWithError("1 thread and many threads give different grids");
                    return;
                }
    }
    // Timed with factors of 1, so that repeated steps keep the grid as it is.
    Scene scene("bench_precicorr", "1.0\n0.0\n1.0\n0.0\n");
    omp_set_num_threads(threads);
    for (auto _ : state) {
        scene.correction->correctPrecipitationGrid();
        benchmark::DoNotOptimize(scene.precipitation()[gridSize / 2][gridSize / 2]);
    }
    omp_set_num_threads(saved);
    state.counters["threads"] = threads;
    state.counters["cells_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * gridSize * gridSize, benchmark::Counter::kIsRate);
}

}  // namespace

// 1 thread and all (0).
BENCHMARK(BM_CorrectPrecipitationGrid)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
