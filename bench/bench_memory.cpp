// Grid memory: allocation of chunked grids and the cost of a row sweep through
// the row-pointer array compared with one flat array of the same cells.
#include <benchmark/benchmark.h>

#include <vector>

#include "framework/memory_handling.h"

namespace {

// Times allocating and freeing a grid, summing a grid by rows, summing a flat array by rows, and
// summing a stack with 20 levels per cell. The two row sweeps use the same cell values and loop
// order, so their difference comes from the memory layout and the row lookup. Each sum goes to
// DoNotOptimize, without which the compiler could drop the loops.
void BM_AllocateAndFreeGrid(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    memory_handling m;
    for (auto _ : state) {
        double** g = m.matrix(1, n, 1, n, 0);
        benchmark::DoNotOptimize(g);
        m.free_matrix(g, 1, n, 1, n);
    }
    // Counts n rows of n + 1 doubles, column 0 included: 80,800 bytes per pass for n = 100.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(n) * (n + 1) * 8);
}
BENCHMARK(BM_AllocateAndFreeGrid)->Arg(100)->Arg(1000)->Arg(4000);

void BM_RowSweepGrid(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    OwnedGrid g(nullptr, 1, n, 1, n);
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c) g[r][c] = r + 0.5 * c;
    for (auto _ : state) {
        double sum = 0.0;
        for (int r = 1; r <= n; ++r) {
            // The row pointer is fetched once per row, so the inner loop runs over adjacent
            // doubles just as in the flat array.
            const double* row = g[r];
            for (int c = 1; c <= n; ++c) sum += row[c];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(n) * n * 8);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n) * n);
}
BENCHMARK(BM_RowSweepGrid)->Arg(1000)->Arg(4000);

void BM_RowSweepFlatArray(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    // One extra row and column keep the indices 1-based: for n = 1000, cell (1, 1) is at 1002 and
    // cell (1000, 1000) at 1,002,000, the last element.
    const std::size_t stride = static_cast<std::size_t>(n) + 1;
    std::vector<double> flat(stride * stride);
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c) flat[r * stride + c] = r + 0.5 * c;
    for (auto _ : state) {
        double sum = 0.0;
        for (int r = 1; r <= n; ++r) {
            const double* row = flat.data() + r * stride;
            for (int c = 1; c <= n; ++c) sum += row[c];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(n) * n * 8);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n) * n);
}
BENCHMARK(BM_RowSweepFlatArray)->Arg(1000)->Arg(4000);

void BM_StackLevelSweep(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int levels = 20;
    // The last argument is the highest level index, 19, which gives the levels 0 to 19 read below.
    OwnedStack s(nullptr, 1, n, 1, n, levels - 1);
    for (auto _ : state) {
        double sum = 0.0;
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c) {
                const double* cell = s[r][c];
                for (int k = 0; k < levels; ++k) sum += cell[k];
            }
        benchmark::DoNotOptimize(sum);
    }
    // For n = 500 this is 40,000,000 bytes per pass.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(n) * n * levels * 8);
}
BENCHMARK(BM_StackLevelSweep)->Arg(500);

}  // namespace
