#pragma once
// Grid and stack memory of the model.
//
// A grid is an array of row pointers: grid[r][c] with rows rl..rh and columns
// 0..ch (column 0 holds no cell by convention).  The rows lie in a few large
// zero-filled chunks, each below 2,147,480,000 bytes; within a chunk row r+1
// starts right after row r, so a row loop runs over consecutive memory and
// access costs the same as a plain 2-D array.
//
// A stack is indexed stack[i][j][k] (row, column, level from 0): per row one
// zero-filled block of (ch + 1) x (kh + 1) doubles, the levels of a cell
// contiguous.
//
// memory_handling is the root of every model object.  Its raw operations keep
// the program's layout and error codes; OwnedGrid and OwnedStack hold what they
// allocate and free it exactly once, so a module that keeps its grids in them
// can neither leak nor free twice.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class Logger;

// Bytes reserved per chunk for the allocator's own bookkeeping.
inline constexpr std::int64_t chunkOverheadBytes = 24;
// Every chunk of a grid stays below this many bytes.
inline constexpr std::int64_t largestChunkBytes = 2147480000;

// One contiguous chunk of grid rows: rows firstRow .. firstRow + rowCount - 1.
struct GridChunk {
    int firstRow;
    int rowCount;
    bool operator==(const GridChunk&) const = default;
};

// True when one row of columns 0..ch fits a chunk (ch up to 268,434,996).
bool gridRowFitsChunk(int ch);

// The chunks in which rows rl..rh of columns 0..ch are laid out: the largest
// power-of-two share (less 24 bytes) below the whole first, then halving
// shares, and a tail of at most a tenth of the whole in one piece.
// Precondition: gridRowFitsChunk(ch), 0 <= rl.  Empty when rh < rl.
std::vector<GridChunk> planGridChunks(int rl, int rh, int ch);

// The number of halvings of x until it is not greater than 1: the smallest k
// with x <= 2^k for x > 1, 0 for x <= 1 (and for NaN); infinity for infinity.
double ceilLog2Value(double x);

// What is being allocated and for which file: while an object of this type
// lives on a thread, an allocation failure of that thread names it after the
// failure's own text (an inner one stands for its lifetime, then the outer
// one again).
class AllocationPurpose {
public:
    explicit AllocationPurpose(std::string what);
    ~AllocationPurpose();
    AllocationPurpose(const AllocationPurpose&) = delete;
    AllocationPurpose& operator=(const AllocationPurpose&) = delete;
    // The text of the innermost purpose of this thread; empty without one.
    static std::string current();
    // " while allocating <purpose> (<bytes> bytes)", or " (<bytes> bytes)"
    // without a purpose: the addition to an allocation failure's message.
    static std::string describe(double bytes);

private:
    std::string text;
    const AllocationPurpose* outer;
};

// The raw grid and stack operations without an owning object; messages go to
// the logger when one is given.
double** allocateGridRows(Logger* log, int rl, int rh, int ch, int extra);
void freeGridRows(double** grid, int rl, int rh, int ch);
double*** allocateStackRows(Logger* log, int l, int h, int c0, int ch, int kh, int extra);
void freeStackRows(double*** stack, int l, int h);

// A grid that frees itself.  grid[r][c] indexes it like the raw grid; rows()
// hands the row-pointer array to code that takes double** (it stays owned).
class OwnedGrid {
public:
    OwnedGrid() = default;
    // Rows rl..rh, columns 0..ch (cl is not used), pointer array as matrix().
    OwnedGrid(Logger* log, int rl, int rh, int /*cl*/, int ch, int extra = 0)
        : rows_(allocateGridRows(log, rl, rh, ch, extra)), firstRow_(rl), lastRow_(rh), lastColumn_(ch) {}
    ~OwnedGrid() { reset(); }
    OwnedGrid(const OwnedGrid&) = delete;
    OwnedGrid& operator=(const OwnedGrid&) = delete;
    OwnedGrid(OwnedGrid&& other) noexcept { swap(other); }
    OwnedGrid& operator=(OwnedGrid&& other) noexcept {
        OwnedGrid(std::move(other)).swap(*this);
        return *this;
    }

    double* operator[](int r) const { return rows_[r]; }
    double** rows() const { return rows_; }
    explicit operator bool() const { return rows_ != nullptr; }
    int firstRow() const { return firstRow_; }
    int lastRow() const { return lastRow_; }
    int lastColumn() const { return lastColumn_; }

    void reset() {
        freeGridRows(rows_, firstRow_, lastRow_, lastColumn_);
        rows_ = nullptr;
    }
    void swap(OwnedGrid& other) noexcept {
        std::swap(rows_, other.rows_);
        std::swap(firstRow_, other.firstRow_);
        std::swap(lastRow_, other.lastRow_);
        std::swap(lastColumn_, other.lastColumn_);
    }

private:
    double** rows_ = nullptr;
    int firstRow_ = 0;
    int lastRow_ = -1;
    int lastColumn_ = -1;
};

// A stack that frees itself; stack[i][j][k] as the raw stack.
class OwnedStack {
public:
    OwnedStack() = default;
    OwnedStack(Logger* log, int l, int h, int c0, int ch, int kh, int extra = 0)
        : top_(allocateStackRows(log, l, h, c0, ch, kh, extra)), first_(l), last_(h), lastLevel_(kh) {}
    ~OwnedStack() { reset(); }
    OwnedStack(const OwnedStack&) = delete;
    OwnedStack& operator=(const OwnedStack&) = delete;
    OwnedStack(OwnedStack&& other) noexcept { swap(other); }
    OwnedStack& operator=(OwnedStack&& other) noexcept {
        OwnedStack(std::move(other)).swap(*this);
        return *this;
    }

    double** operator[](int i) const { return top_[i]; }
    double*** data() const { return top_; }
    explicit operator bool() const { return top_ != nullptr; }
    int lastLevel() const { return lastLevel_; }

    void reset() {
        freeStackRows(top_, first_, last_);
        top_ = nullptr;
    }
    void swap(OwnedStack& other) noexcept {
        std::swap(top_, other.top_);
        std::swap(first_, other.first_);
        std::swap(last_, other.last_);
        std::swap(lastLevel_, other.lastLevel_);
    }

private:
    double*** top_ = nullptr;
    int first_ = 0;
    int last_ = -1;
    int lastLevel_ = -1;
};

class memory_handling {
public:
    memory_handling() = default;
    virtual ~memory_handling() = default;
    memory_handling(const memory_handling&) = delete;
    memory_handling& operator=(const memory_handling&) = delete;

    // A zero-filled stack: top array of extra + 1 entries (h + 1 when extra
    // <= 0; a positive extra must be at least h), entries l..h used.  Per used
    // entry i a column-pointer array of ch + 1 entries and one block of
    // (ch + 1) x (kh + 1) doubles; column pointer 0 is the block start,
    // column pointer j (c0 <= j <= ch) the block start + j x (kh + 1), the
    // pointers between 0 and c0 are null.
    // Fails with "FATAL: memory allocation error (1|2|3) in 3_d_matrix()", int 1.
    double*** three_d_matrix(int l, int h, int c0, int ch, int kh, int extra);
    // Frees a stack of three_d_matrix with the same l and h; a null stack is
    // ignored.  Arrays hung into entry 0 outside l..h (a column-pointer array
    // whose pointer 0 is a block, both from malloc/calloc) are freed too.
    void free_three_d_matrix(double*** stack, int l, int h);

    // A zero-filled grid: row-pointer array of extra + 1 entries (rh + 1 when
    // extra <= 0; a positive extra must be at least rh), entries rl..rh point
    // to rows of ch + 1 doubles, all other entries are null; cl is not used.
    // Fails with "FATAL: too long matrix rows" or "FATAL: memory allocation
    // error 1|2 in matrix()", int 1.
    double** matrix(int rl, int rh, int cl, int ch, int extra);
    // Frees a grid of matrix; the bounds must be those it was allocated with.
    // A null grid is ignored.  Entry 0, when set outside rl..rh, is freed too.
    void free_matrix(double** grid, int rl, int rh, int cl, int ch);

    // A zero-filled block of count bytes; failure (or a negative count) ends
    // the run through memoryError(errorCode).
    std::unique_ptr<std::byte[]> allocateBytes(std::int64_t count, int errorCode);
    // Logs "FATAL: memory allocation error in <name> (<code>" and throws int 81.
    [[noreturn]] void memoryError(int errorCode);
    double ceilLog2(double x) const { return ceilLog2Value(x); }

    // Owning forms of matrix and three_d_matrix, reporting through this
    // object's logger.
    OwnedGrid makeGrid(int rl, int rh, int cl, int ch, int extra = 0) const {
        return OwnedGrid(logger, rl, rh, cl, ch, extra);
    }
    OwnedStack makeStack(int l, int h, int c0, int ch, int kh, int extra = 0) const {
        return OwnedStack(logger, l, h, c0, ch, kh, extra);
    }

    Logger* getLogger() const { return logger; }
    const std::string& getName() const { return name; }

protected:
    // 0 after construction; 1 once the application has built the object.
    int stateWord = 0;
    Logger* logger = nullptr;
    // The component's name, set by the derived constructor.
    std::string name;
};
