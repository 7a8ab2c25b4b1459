// Rows per second of a zonal statistics table (kind 2: every zone and the
// total, one step a row) for 10 and 1000 zones.  One row is resetStep, one
// addValue per zone and finishStep; the full 2 MiB buffer is appended to a
// scratch file whenever it fills, so the figure includes the file writes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "framework/rout_statistic.h"
#include "framework/zonal_statistic.h"
#include "shell/log/logger.h"

namespace {

struct NullBuffer : std::streambuf {
    // Without a put area every character ends up here and is dropped; handing c back tells the
    // stream that the write succeeded, so it does not go into a failed state.
    int overflow(int c) override { return c; }
};

// The folder name carries the process id, so two programs running at once do not share files.
// nullBuffer stands before console because members are built in that order. A benchmark must
// declare its Scratch before the logger and the table: locals are destroyed in reverse, so the
// folder is removed last.
struct Scratch {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("bench_statistics_" + std::to_string(::getpid()));
    NullBuffer nullBuffer;
    std::ostream console{&nullBuffer};
    Scratch() { std::filesystem::create_directories(dir); }
    ~Scratch() { std::filesystem::remove_all(dir); }
};

// Zones count from 1, so the table has n + 1 records and record 0 stays at its defaults. The
// shares 1/n add up to 1: with n = 10 each zone has 0.1.
std::vector<ZoneRecord> makeZones(int n) {
    std::vector<ZoneRecord> zones(static_cast<std::size_t>(n) + 1);
    for (int z = 1; z <= n; ++z) zones[z].field = {0, 0, static_cast<double>(z), 1.0 / n, 0};
    return zones;
}

void BM_ZonalStatisticRows(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Scratch scratch;
    Logger log((scratch.dir / "diag.xml").string(), 0, scratch.console);
    std::vector<ZoneRecord> zones = makeZones(n);
    int status = 0;
    zonalstatistic table(status, log, nullptr, 0, 0, zones.data(), n, 2001, 3, "zonal.txt",
                         scratch.dir.string() + "/", 0, nullptr, false);
    StatisticsDescriptorList list(statisticsListSize + 1);
    table.writeHeader("bench", "bench_model", list, statisticsListSize);
    int hour = 0;
    for (auto _ : state) {
        table.resetStep();
        for (int z = 1; z <= n; ++z) table.addValue(1, 1, z, 0.5 * z + hour, 1.0);
        // The date stays valid for any number of rows: hour 700 gives 700 / 24 = 29, 29 % 28 = 1,
        // so day 2, hour 4. After 28 * 24 = 672 rows the dates start again at day 1.
        table.finishStep(2001, 1, 1 + hour / 24 % 28, hour % 24, 0);
        ++hour;
    }
    // The timed loop is over here, so what release does is not part of the rate.
    table.release();
    state.SetItemsProcessed(state.iterations());
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ZonalStatisticRows)->Arg(10)->Arg(1000);

void BM_RoutStatisticRows(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Scratch scratch;
    Logger log((scratch.dir / "diag.xml").string(), 0, scratch.console);
    std::vector<ZoneRecord> zones = makeZones(n);
    std::vector<double> areas(static_cast<std::size_t>(n) + 1, 1.0);
    int status = 0;
    routstatistic table(status, log, zones.data(), n, areas.data(), 2001, "Q.txt", scratch.dir.string() + "/", 0,
                        nullptr, false);
    StatisticsDescriptorList list(statisticsListSize + 1);
    table.writeHeader("bench", "routing", list, statisticsListSize);
    int hour = 0;
    for (auto _ : state) {
        table.resetStep();
        for (int z = 1; z <= n; ++z) {
            // There is no addValue in this benchmark: the sums go straight into the records whose
            // address the table got at construction. They must be complete before
            // finishRoutingStep, and zones must not be resized while the table is in use.
            zones[z][ZoneRecord::weightCount] += 1.0;
            zones[z][ZoneRecord::weightSum] += 1.0;
            zones[z][ZoneRecord::valueSum] += 0.25 * z + hour;
        }
        table.finishRoutingStep(2001, 1, 1 + hour / 24 % 28, hour % 24, 0);
        ++hour;
    }
    table.release();
    state.SetItemsProcessed(state.iterations());
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RoutStatisticRows)->Arg(10)->Arg(1000);

}  // namespace
