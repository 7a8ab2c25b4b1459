#include "framework/memory_handling.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <utility>

#include <sys/mman.h>

#include "shell/log/logger.h"

namespace {

thread_local const AllocationPurpose* innermostPurpose = nullptr;

// The failure's own text, then what was being allocated when a purpose is
// set.
[[noreturn]] void fatal(Logger* log, const char* text, int code, double bytes = -1.0) {
    const bool named = bytes >= 0.0 && !AllocationPurpose::current().empty();
    if (log) *log << text << (named ? AllocationPurpose::describe(bytes) : std::string()) << "[end-entry]";
    throw code;
}

std::int64_t rowBytes(int ch) { return (static_cast<std::int64_t>(ch) + 1) * static_cast<std::int64_t>(sizeof(double)); }

// Zero-filled array of n elements from the runtime's zero-filling allocator,
// released with std::free; null on failure.
template <typename T>
T* zeroFilled(std::int64_t n) {
    if (n <= 0) return nullptr;
    return static_cast<T*>(std::calloc(static_cast<std::size_t>(n), sizeof(T)));
}

// Grid chunks of at least this many bytes are mapped as fresh pages of their
// own: the system hands them out zero-filled, so they need no clearing pass,
// and their pages are first touched by whoever fills the grid (the rows of a
// large grid by all threads).  A smaller chunk, and every chunk under the
// address sanitizer (which watches the runtime allocator's blocks only), comes
// from the runtime's zero-filling allocator.  The choice depends on the size
// alone, so the release finds it again from the bounds.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::int64_t mappedChunkBytes = INT64_MAX;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::int64_t mappedChunkBytes = INT64_MAX;
#else
constexpr std::int64_t mappedChunkBytes = 256 * 1024;
#endif
#else
constexpr std::int64_t mappedChunkBytes = 256 * 1024;
#endif

// A zero-filled grid chunk of the given bytes; null on failure.
double* allocateChunk(std::int64_t bytes) {
    if (bytes < mappedChunkBytes) return zeroFilled<double>(bytes / static_cast<std::int64_t>(sizeof(double)));
    void* block = mmap(nullptr, static_cast<std::size_t>(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
    return block == MAP_FAILED ? nullptr : static_cast<double*>(block);
}

// Releases a chunk of allocateChunk(bytes).
void releaseChunk(double* chunk, std::int64_t bytes) {
    if (!chunk) return;
    if (bytes < mappedChunkBytes)
        std::free(chunk);
    else
        munmap(chunk, static_cast<std::size_t>(bytes));
}

// The blocks of all entries of a stack lie in one zero-filled region, entry
// after entry, obtained like a grid chunk.  A header in front of the first
// block records the bytes mapped (0 when the runtime allocator gave it), so
// the release needs nothing but the first block.
struct RegionHeader {
    std::int64_t mappedBytes;
    std::int64_t unused[7];  // keeps the blocks 64-byte aligned in a mapping
};

double* allocateRegion(std::int64_t dataBytes) {
    const std::int64_t bytes = dataBytes + static_cast<std::int64_t>(sizeof(RegionHeader));
    void* start = nullptr;
    if (bytes < mappedChunkBytes) {
        start = std::calloc(static_cast<std::size_t>(bytes), 1);
        if (!start) return nullptr;
        static_cast<RegionHeader*>(start)->mappedBytes = 0;
    } else {
        start = mmap(nullptr, static_cast<std::size_t>(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1,
                     0);
        if (start == MAP_FAILED) return nullptr;
        static_cast<RegionHeader*>(start)->mappedBytes = bytes;
    }
    return reinterpret_cast<double*>(static_cast<RegionHeader*>(start) + 1);
}

// Releases the region whose first block is data.
void releaseRegion(double* data) {
    if (!data) return;
    RegionHeader* header = reinterpret_cast<RegionHeader*>(data) - 1;
    if (header->mappedBytes == 0)
        std::free(header);
    else
        munmap(header, static_cast<std::size_t>(header->mappedBytes));
}

}  // namespace

AllocationPurpose::AllocationPurpose(std::string what) : text(std::move(what)), outer(innermostPurpose) {
    innermostPurpose = this;
}

AllocationPurpose::~AllocationPurpose() { innermostPurpose = outer; }

std::string AllocationPurpose::current() { return innermostPurpose ? innermostPurpose->text : std::string(); }

std::string AllocationPurpose::describe(double bytes) {
    char amount[32];
    std::snprintf(amount, sizeof amount, "%.0f", bytes);
    const std::string purpose = current();
    return (purpose.empty() ? std::string() : " while allocating " + purpose) + " (" + amount + " bytes)";
}

double ceilLog2Value(double x) {
    if (!(x > 1.0)) return 0.0;
    if (std::isinf(x)) return HUGE_VAL;
    int exponent = 0;
    const double mantissa = std::frexp(x, &exponent);  // x = mantissa * 2^exponent, mantissa in [0.5, 1)
    return mantissa == 0.5 ? exponent - 1 : exponent;
}

bool gridRowFitsChunk(int ch) { return ch >= 0 && rowBytes(ch) + chunkOverheadBytes <= largestChunkBytes; }

std::vector<GridChunk> planGridChunks(int rl, int rh, int ch) {
    std::vector<GridChunk> chunks;
    if (rh < rl) return chunks;
    const std::int64_t rb = rowBytes(ch);
    const std::int64_t total = rb * (static_cast<std::int64_t>(rh) - rl + 2);
    const auto threshold = static_cast<std::int64_t>(0.1 * static_cast<double>(total));
    std::int64_t n = rl;
    std::int64_t remaining = total;
    while (true) {
        const double L = ceilLog2Value(static_cast<double>(remaining + chunkOverheadBytes));
        const double power = std::ldexp(1.0, static_cast<int>(L));
        const double half = std::ldexp(1.0, static_cast<int>(L) - 1);
        if (remaining <= threshold && power < static_cast<double>(largestChunkBytes)) break;
        if (half < static_cast<double>(rb + chunkOverheadBytes)) break;
        const double share = std::min(half - static_cast<double>(chunkOverheadBytes), static_cast<double>(largestChunkBytes));
        // Never more rows than are left (the shares stay below the rest for
        // every valid bound, so this only guards the arithmetic).
        const auto rows = std::min(static_cast<std::int64_t>(share) / rb, static_cast<std::int64_t>(rh) + 1 - n);
        chunks.push_back({static_cast<int>(n), static_cast<int>(rows)});
        n += rows;
        remaining = (static_cast<std::int64_t>(rh) + 1 - n) * rb;
        if (remaining <= 0) return chunks;
    }
    chunks.push_back({static_cast<int>(n), static_cast<int>(rh + 1 - n)});
    return chunks;
}

double** allocateGridRows(Logger* log, int rl, int rh, int ch, int extra) {
    const double gridBytes =
        (static_cast<double>(rh) - rl + 1) * (static_cast<double>(ch) + 1) * static_cast<double>(sizeof(double));
    if (ch >= 0 && !gridRowFitsChunk(ch)) fatal(log, "FATAL: too long matrix rows", 1, gridBytes);
    // Bounds that cannot describe a grid are refused like a failed allocation.
    if (rl < 0 || rh < 0 || ch < 0 || (extra > 0 && extra < rh))
        fatal(log, "FATAL: memory allocation error 1 in matrix()", 1);
    const std::int64_t entries = extra > 0 ? static_cast<std::int64_t>(extra) + 1 : static_cast<std::int64_t>(rh) + 1;
    auto** grid = zeroFilled<double*>(entries);
    if (!grid)
        fatal(log, "FATAL: memory allocation error 1 in matrix()", 1, static_cast<double>(entries) * sizeof(double*));
    const std::int64_t rowLength = static_cast<std::int64_t>(ch) + 1;
    for (const GridChunk& chunk : planGridChunks(rl, rh, ch)) {
        double* block = allocateChunk(rowBytes(ch) * chunk.rowCount);
        if (!block) {
            freeGridRows(grid, rl, rh, ch);
            fatal(log, "FATAL: memory allocation error 2 in matrix()", 1, gridBytes);
        }
        for (int k = 0; k < chunk.rowCount; ++k) grid[chunk.firstRow + k] = block + rowLength * k;
    }
    return grid;
}

void freeGridRows(double** grid, int rl, int rh, int ch) {
    if (!grid) return;
    if (gridRowFitsChunk(ch)) {
        for (const GridChunk& chunk : planGridChunks(rl, rh, ch)) {
            releaseChunk(grid[chunk.firstRow], rowBytes(ch) * chunk.rowCount);
            grid[chunk.firstRow] = nullptr;
        }
    }
    if (rl > 0) std::free(grid[0]);
    std::free(grid);
}

double*** allocateStackRows(Logger* log, int l, int h, int c0, int ch, int kh, int extra) {
    if (l < 0 || h < 0 || c0 < 0 || ch < 0 || kh < 0 || (extra > 0 && extra < h))
        fatal(log, "FATAL: memory allocation error (1) in 3_d_matrix()", 1);
    const std::int64_t entries = extra > 0 ? static_cast<std::int64_t>(extra) + 1 : static_cast<std::int64_t>(h) + 1;
    auto*** stack = zeroFilled<double**>(entries);
    const std::int64_t levels = static_cast<std::int64_t>(kh) + 1;
    const std::int64_t columns = static_cast<std::int64_t>(ch) + 1;
    const double stackBytes = (static_cast<double>(h) - l + 1) * static_cast<double>(columns) *
                              static_cast<double>(levels) * sizeof(double);
    if (!stack) fatal(log, "FATAL: memory allocation error (1) in 3_d_matrix()", 1, stackBytes);
    if (h < l) return stack;
    const std::int64_t blockLength = columns * levels;
    double* blocks = allocateRegion(blockLength * (static_cast<std::int64_t>(h) - l + 1) *
                                    static_cast<std::int64_t>(sizeof(double)));
    if (!blocks) {
        std::free(stack);
        fatal(log, "FATAL: memory allocation error (3) in 3_d_matrix()", 1, stackBytes);
    }
    for (int i = l; i <= h; ++i) {
        auto** columnPointers = zeroFilled<double*>(columns);
        if (!columnPointers) {
            freeStackRows(stack, l, i - 1);
            if (i == l) releaseRegion(blocks);
            fatal(log, "FATAL: memory allocation error (2) in 3_d_matrix()", 1, stackBytes);
        }
        double* block = blocks + blockLength * (static_cast<std::int64_t>(i) - l);
        columnPointers[0] = block;
        for (int j = std::max(c0, 1); j <= ch; ++j) columnPointers[j] = block + j * levels;
        stack[i] = columnPointers;
    }
    return stack;
}

void freeStackRows(double*** stack, int l, int h) {
    if (!stack) return;
    // The first entry's block starts the region of all blocks.
    if (l <= h && stack[l]) releaseRegion(stack[l][0]);
    for (int i = l; i <= h; ++i) {
        if (!stack[i]) continue;
        std::free(stack[i]);
        stack[i] = nullptr;
    }
    if (l > 0 && stack[0]) {
        std::free(stack[0][0]);
        std::free(stack[0]);
    }
    std::free(stack);
}

double*** memory_handling::three_d_matrix(int l, int h, int c0, int ch, int kh, int extra) {
    return allocateStackRows(logger, l, h, c0, ch, kh, extra);
}

void memory_handling::free_three_d_matrix(double*** stack, int l, int h) { freeStackRows(stack, l, h); }

double** memory_handling::matrix(int rl, int rh, int /*cl*/, int ch, int extra) {
    return allocateGridRows(logger, rl, rh, ch, extra);
}

void memory_handling::free_matrix(double** grid, int rl, int rh, int /*cl*/, int ch) { freeGridRows(grid, rl, rh, ch); }

std::unique_ptr<std::byte[]> memory_handling::allocateBytes(std::int64_t count, int errorCode) {
    if (count < 0) memoryError(errorCode);
    std::unique_ptr<std::byte[]> block(new (std::nothrow) std::byte[static_cast<std::size_t>(count)]());
    if (!block) memoryError(errorCode);
    return block;
}

void memory_handling::memoryError(int errorCode) {
    if (logger)
        *logger << "FATAL: memory allocation error in " << name << " (" << errorCode
                << (AllocationPurpose::current().empty() ? std::string()
                                                         : " while allocating " + AllocationPurpose::current())
                << "[end-entry]";
    throw 81;
}
