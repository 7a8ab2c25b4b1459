#pragma once
// The scene of the sub-model benchmarks: a square grid of one zone in a grid
// registry, with the settings every sub-model receives, a control file in a
// scratch folder and the thread count of a benchmark argument (0: all
// processors).
#include <benchmark/benchmark.h>
#include <omp.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "framework/grid_registry.h"
#include "framework/teilmodellklasse.h"
#include "shell/log/logger.h"

namespace benchscene {

struct NullBuffer : std::streambuf {
    int overflow(int c) override { return c; }
};

// A registry over the benchmark grid, with the settings every sub-model receives.
struct Scene {
    int gridSize;
    std::filesystem::path dir;
    NullBuffer nullBuffer;
    std::ostream console{&nullBuffer};
    std::unique_ptr<Logger> logger;
    GridRegistry registry;
    std::vector<std::unique_ptr<OwnedGrid>> grids;
    std::vector<int> zonePositions{0, 1};
    RowColumnRange ranges;
    std::vector<int> listed{0};
    std::vector<ZoneRecord> zoneTable = std::vector<ZoneRecord>(2);
    SubModelSettings settings;

    Scene(const std::string& prefix, int size)
        : gridSize(size), dir(std::filesystem::temp_directory_path() / (prefix + "_" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(dir);
        logger = std::make_unique<Logger>((dir / "diag.xml").string(), 0, console);
        ranges.assign(gridSize + 1, ColumnRange{1, gridSize});
        zoneTable[1][ZoneRecord::code] = 1;
        zoneTable[1][ZoneRecord::relativeArea] = 1.0;
        // The zone: a disc of radius 995 about cell (1000, 1000).
        add("zonegrid", [](int r, int c) {
            return (r - 1000) * (r - 1000) + (c - 1000) * (c - 1000) < 990000 ? 1.0 : -9999.0;
        });
        settings.logger = logger.get();
        settings.latitude = 47.5;
        settings.longitude = 15.0;
        settings.referenceMeridian = 15.0;
        settings.controlFileName = (dir / "control.ini").string();
        settings.outputInterval = 24;
        settings.listedZones = &listed;
        settings.registry = &registry;
        settings.zonePositionByCode = &zonePositions;
        settings.zoneTable = &zoneTable;
        settings.rowColumnRange = &ranges;
        settings.zoneCount = 1;
        settings.largestZoneCode = 1;
        settings.ncols = settings.nrows = gridSize;
        settings.firstRow = 1;
        settings.lastRow = gridSize;
        settings.cellsize = 25.0;
        settings.endYear = 2001;
        settings.endMonth = 12;
        settings.endDay = 31;
        settings.outputDirectory = dir.string() + "/";
    }
    ~Scene() {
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
        grids.push_back(std::move(grid));
    }
    double** grid(const std::string& name) const { return registry[registry.find(name, false)].grid; }
    void control(const std::string& text) const { std::ofstream(settings.controlFileName) << text; }
    std::vector<double> cells(const std::vector<std::string>& names) const {
        std::vector<double> out;
        for (const std::string& n : names)
            for (int r = 1; r <= gridSize; ++r) out.insert(out.end(), grid(n)[r] + 1, grid(n)[r] + gridSize + 1);
        return out;
    }
};

inline int threadCount(const benchmark::State& state) {
    return state.range(0) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(0));
}

// Times one module step in cells per second on the thread count of the
// benchmark's first argument.  Before timing, the step runs from the same
// state (`prepare` sets it) on 1 thread and on those threads; the compared
// grids must then agree cell by cell, else the benchmark ends with an error.
template <typename Prepare, typename Step>
void timeModuleStep(benchmark::State& state, const Scene& s, const std::vector<std::string>& compared,
                    Prepare prepare, Step step) {
    const int threads = threadCount(state);
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    prepare();
    step();
    const std::vector<double> one = s.cells(compared);
    omp_set_num_threads(threads);
    prepare();
    step();
    if (s.cells(compared) != one) {
        omp_set_num_threads(saved);
        state.SkipWithError("1 thread and many threads give different grids");
        return;
    }
    for (auto _ : state) {
        step();
        benchmark::ClobberMemory();
    }
    omp_set_num_threads(saved);
    state.counters["threads"] = threads;
    state.counters["cells_per_second"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * s.gridSize * s.gridSize, benchmark::Counter::kIsRate);
}

}  // namespace benchscene
