// Day-curve values per second: the leaf area index of one land use for every
// day of the year at a spread of elevations, through the standard path (fix
// points corrected for altitude on every call) with 4 and 12 fix points, the
// monthly path of a one-line land use, and the per-cell path of a
// DynamicPhenology_4 land use.  One item is one curve value.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "config/land_use_table.h"
#include "shell/log/logger.h"

namespace {

// Writes a one-entry land use table as text, parses it with readLandUseTable and times curve
// lookups on the entry. Each benchmark makes a Scratch, then a Logger writing into its directory,
// then the entry, and runDays adds up 366 values per iteration. The Scratch has to come first: its
// directory must exist before the logger and is deleted only after the logger is destroyed.
struct NullBuffer : std::streambuf {
    // Returning the character instead of EOF reports success, so the stream stays good while its
    // output is dropped.
    int overflow(int c) override { return c; }
};

struct Scratch {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("bench_day_curves_" + std::to_string(::getpid()));
    NullBuffer nullBuffer;
    // Must stay below nullBuffer, whose address it takes: members are built in this order and
    // destroyed in reverse.
    std::ostream console{&nullBuffer};
    Scratch() { std::filesystem::create_directories(dir); }
    ~Scratch() { std::filesystem::remove_all(dir); }
};

// A space precedes each number, so the text can directly follow an equals sign or another number:
// series(4, 20, 75) gives " 20 95 170 245".
std::string series(int n, int first, int step) {
    std::string text;
    for (int i = 0; i < n; ++i) {
        text += ' ';
        text += std::to_string(first + i * step);
    }
    return text;
}

// The lists built here have n numbers, and the callers pass n days in julDays to match.
std::string block(const std::string& method, const std::string& julDays, int n, const std::string& extra) {
    const std::string values = series(n, 1, 1);
    std::string altDep;
    for (int i = 0; i < n; ++i) altDep += " 0.01";
    std::string text = "3 plot method = ";
    for (const std::string& piece : {method, std::string(" {\nRootDist = 1; TReduWet = 0.9; HReduDry = 3;\nJulDays ="),
                                     julDays, std::string(";\nAlbedo ="), values, std::string("; rsc ="), values,
                                     std::string("; LAI ="), values, std::string("; Z0 ="), values,
                                     std::string("; VCF ="), values, std::string("; RootDepth ="), values,
                                     std::string("; AltDep ="), altDep, std::string(";\n"), extra, std::string("}\n")})
        text += piece;
    return text;
}

LandUseEntry readEntry(Logger& log, const std::string& text) {
    std::string section = "1\n";
    section += text;
    std::istringstream in(section);
    // Index 1 is the position in the table, not the land use code, which is 3 or 12 here.
    return readLandUseTable(in, log, 2)[1];
}

void runDays(benchmark::State& state, const LandUseEntry& e, Logger& log, bool monthly) {
    for (auto _ : state) {
        double sum = 0.0;
        for (int day = 1; day <= 366; ++day) {
            // Climbs from 203 on day 1 to 1298 on day 366, so the elevation differs in each call
            // of a pass.
            const double elevation = 200.0 + 3.0 * day;
            sum += monthly ? e.getRscForDay(log, day, elevation, 1, 1, 1) : e.getLAIForDay(log, day, elevation, 1, 1, 1);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 366);
}

void BM_StandardPath(benchmark::State& state) {
    Scratch scratch;
    Logger log((scratch.dir / "diag.xml").string(), 0, scratch.console);
    const int n = static_cast<int>(state.range(0));
    const LandUseEntry e = readEntry(log, block("VariableDayCount", series(n, 20, 300 / n), n, ""));
    runDays(state, e, log, false);
}
BENCHMARK(BM_StandardPath)->Arg(4)->Arg(12);

void BM_MonthlyPath(benchmark::State& state) {
    Scratch scratch;
    Logger log((scratch.dir / "diag.xml").string(), 0, scratch.console);
    std::string line = "12 grass 0.2";
    line += series(12, 10, 10);
    line += " 110 150 250 280";
    line += series(16, 1, 1);
    line += " 1 2\n";
    const LandUseEntry e = readEntry(log, line);
    runDays(state, e, log, true);
}
BENCHMARK(BM_MonthlyPath);

void BM_PerCellPath(benchmark::State& state) {
    Scratch scratch;
    Logger log((scratch.dir / "diag.xml").string(), 0, scratch.console);
    LandUseEntry e = readEntry(
        log, block("DynamicPhenology_4", " 1 -1 30 300 366", 5,
                   "F* = 200; DP1_t1_dorm = 30; DP1_T_Bf = 5.5; JDReset_TStart = 300; maxStartJDforDP1 = 150;\n"
                   "DP4_t0_dorm = 1; DP4_t1_dorm = 2; DP4_T0 = 3; DP4_T1 = 4; DP4_Par_a = 5; DP4_Par_b = 6; "
                   "DP4_T_xylstop = 7; DP4_t_xs1 = 8; DP4_SPSLF = 9;\n"));
    // Entry 0 is a filler; the five values after it match the count of 5 given to
    // setCellFixPoints. The pointer arrays below are null at index 0 too, so only stacks[1][1][1]
    // leads here, in line with the 1, 1, 1 that runDays passes.
    std::vector<double> levels{0, 1, 120, 150, 300, 366};
    double* cells[2] = {nullptr, levels.data()};
    double** rows[2] = {nullptr, cells};
    const std::vector<double***> stacks{nullptr, rows};
    e.setCellFixPoints(&stacks, 5);
    runDays(state, e, log, false);
}
BENCHMARK(BM_PerCellPath);

}  // namespace
