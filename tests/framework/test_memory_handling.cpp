/*
 * Checks how grids and stacks are laid out, zeroed, freed and refused, through the free functions,
 * the methods of memory_handling and the owning wrappers. Rows are planned in chunks, and cells
 * are then reached through pointer tables indexed with the caller's own row and column numbers.
 * The tests take a grid or stack, compare pointers and read the cells before writing them, then
 * free it with the bounds it was made with. Failure cases catch a numeric code and mostly compare
 * the logged text too.
 */
#include "framework/memory_handling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "framework_test_support.h"

using testsupport::CapturedLog;
using testsupport::throwsCode;

namespace {

// A model object with a name, for the error texts.
class NamedObject : public memory_handling {
public:
    // The inherited members are assigned in the body because a constructor's initializer list
    // cannot name members of a base class.
    NamedObject(Logger* log, const std::string& n) {
        logger = log;
        name = n;
    }
};

// Returns the row count of each planned chunk and checks on the way that every chunk starts where
// the previous one ended. It uses EXPECT because the ASSERT macros only compile in functions that
// return void.
std::vector<int> chunkRows(int rl, int rh, int ch) {
    std::vector<int> rows;
    int next = rl;
    for (const GridChunk& c : planGridChunks(rl, rh, ch)) {
        EXPECT_EQ(c.firstRow, next) << "chunks must follow each other";
        next = c.firstRow + c.rowCount;
        rows.push_back(c.rowCount);
    }
    // An empty range (rh < rl) has no last row to reach, so the coverage check is skipped.
    if (rh >= rl) {
        EXPECT_EQ(next, rh + 1) << "chunks must cover every row";
    }
    return rows;
}

}  // namespace

// Each expected list adds up to the row count, for example 5 + 2 + 2 + 1 = 10, and chunk sizes
// never grow along a list.
TEST(GridMemory, ChunkSequencesOfSquareGrids) {
    struct Case {
        int rows;
        std::vector<int> chunks;
    };
    const Case cases[] = {
        {1, {1}},
        {10, {5, 2, 2, 1}},
        {100, {81, 10, 9}},
        {1000, {523, 261, 130, 86}},
        {5000, {3354, 838, 419, 389}},
    };
    for (const auto& k : cases) EXPECT_EQ(chunkRows(1, k.rows, k.rows), k.chunks) << k.rows << " rows";
    // A 1 x 5 grid is one chunk of one row.
    EXPECT_EQ(chunkRows(1, 1, 5), std::vector<int>{1});
}

TEST(GridMemory, LongestAcceptedRow) {
    // (268434996 + 1) * 8 + 24 is exactly 2,147,480,000 bytes.
    EXPECT_TRUE(gridRowFitsChunk(268434996));
    // One more column adds 8 bytes, giving 2,147,480,008, which is over the limit.
    EXPECT_FALSE(gridRowFitsChunk(268434997));
    CapturedLog log;
    EXPECT_TRUE(throwsCode([&] { allocateGridRows(log.get(), 1, 2, 268434997, 0); }, 1));
    EXPECT_EQ(log.text(), "too long matrix rows\n");
    EXPECT_NE(log.file().find("<line level=\"0\" description= \"too long matrix rows\"/>"), std::string::npos);
}

TEST(GridMemory, RowsOfOneChunkAreContiguousAndZero) {
    memory_handling m;
    double** g = m.matrix(1, 1000, 1, 1000, 0);
    ASSERT_NE(g, nullptr);
    // Row 0 lies below the first row, so its entry in the pointer table stays null.
    EXPECT_EQ(g[0], nullptr);
    // Chunk starts: 1, 524, 785, 915.
    const int starts[] = {1, 524, 785, 915, 1001};
    // Neighbouring rows are 1001 doubles apart because column 0 is stored too. The inner loop
    // stops before a chunk's last row, so rows 523 and 524, which lie in different chunks, are not
    // compared. The final 1001 is one past the last row.
    for (int s = 0; s + 1 < 5; ++s)
        for (int r = starts[s]; r + 1 < starts[s + 1]; ++r) ASSERT_EQ(g[r + 1], g[r] + 1001) << "row " << r;
    double sum = 0.0;
    for (int r = 1; r <= 1000; ++r)
        for (int c = 0; c <= 1000; ++c) {
            // Each cell is read before it is written, and the written r + c is at least 1, so a
            // row overlapping an earlier one would also make the sum non-zero. fabs keeps opposite
            // signs from cancelling.
            sum += std::fabs(g[r][c]);
            g[r][c] = r + c;  // every cell is writable
        }
    EXPECT_EQ(sum, 0.0);
    m.free_matrix(g, 1, 1000, 1, 1000);
}

TEST(GridMemory, EveryFreshGridIsZeroAfterOthersWereFreed) {
    // Small grids come from the runtime's allocator, large chunks are mapped
    // as whole pages; either way a grid made where a written one was freed is
    // zero again.
    struct Shape {
        int rows, columns;
    };
    const Shape shapes[] = {{40, 40}, {700, 700}, {3, 100000}, {300, 1}};
    memory_handling m;
    // Later rounds can be handed memory that earlier ones filled with 7.0, which is what puts the
    // zeroing to the test.
    for (int round = 0; round < 3; ++round)
        for (const Shape& s : shapes) {
            double** g = m.matrix(1, s.rows, 1, s.columns, 0);
            ASSERT_NE(g, nullptr);
            for (int r = 1; r <= s.rows; ++r)
                for (int c = 0; c <= s.columns; ++c) {
                    ASSERT_EQ(g[r][c], 0.0) << "round " << round << ", row " << r << ", column " << c;
                    g[r][c] = 7.0;
                }
            m.free_matrix(g, 1, s.rows, 1, s.columns);
        }
}

TEST(GridMemory, EveryFreshStackIsZeroAfterOthersWereFreed) {
    // The blocks of a small stack come from the runtime's allocator, those of
    // a large one are mapped as whole pages; either way every level of every
    // cell of a stack made where a written one was freed is zero, and the
    // entries' blocks keep their layout.
    struct Shape {
        int first, last, columns, top;
    };
    const Shape shapes[] = {{1, 4, 5, 2}, {1, 200, 300, 10}, {0, 50, 2000, 3}, {3, 3, 1, 0}};
    memory_handling m;
    for (int round = 0; round < 3; ++round)
        for (const Shape& s : shapes) {
            double*** t = m.three_d_matrix(s.first, s.last, 1, s.columns, s.top, 0);
            ASSERT_NE(t, nullptr);
            for (int i = s.first; i <= s.last; ++i) {
                ASSERT_NE(t[i], nullptr);
                for (int j = 1; j <= s.columns; ++j) {
                    // Column j starts j * (top + 1) doubles into its entry's block. With top = 2,
                    // column 5 starts at double 15.
                    ASSERT_EQ(t[i][j], t[i][0] + j * (s.top + 1)) << "entry " << i << ", column " << j;
                    for (int k = 0; k <= s.top; ++k) {
                        ASSERT_EQ(t[i][j][k], 0.0) << "round " << round << ", entry " << i << ", column " << j;
                        t[i][j][k] = 7.0;
                    }
                }
            }
            m.free_three_d_matrix(t, s.first, s.last);
        }
}

TEST(GridMemory, BandOfRowsInAWiderPointerArray) {
    memory_handling m;
    // The last argument is the highest index of the pointer array, so rows 0 to 100 can be looked
    // up although only 5 to 10 have cells.
    double** g = m.matrix(5, 10, 1, 20, 100);
    for (int r = 0; r <= 100; ++r) {
        if (r >= 5 && r <= 10)
            EXPECT_NE(g[r], nullptr) << r;
        else
            EXPECT_EQ(g[r], nullptr) << r;
    }
    g[10][20] = 1.0;
    m.free_matrix(g, 5, 10, 1, 20);
    m.free_matrix(nullptr, 5, 10, 1, 20);  // ignored
}

TEST(GridMemory, BoundsThatDescribeNoGridAreFatal) {
    struct Case {
        int rl, rh, ch, extra;
    };
    // In turn: a negative first row, a negative last column, and a pointer array ending at 10
    // although the rows run to 50.
    const Case cases[] = {{-1, 5, 5, 0}, {1, 5, -1, 0}, {1, 50, 5, 10}};
    for (const auto& k : cases) {
        CapturedLog log;
        EXPECT_TRUE(throwsCode([&] { allocateGridRows(log.get(), k.rl, k.rh, k.ch, k.extra); }, 1));
        EXPECT_EQ(log.text(), "memory allocation error 1 in matrix()\n");
    }
}

TEST(GridMemory, StackLayout) {
    memory_handling m;
    const int kh = 3, ch = 4;
    double*** s = m.three_d_matrix(1, 2, 1, ch, kh, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s[0], nullptr);
    for (int i = 1; i <= 2; ++i) {
        double* block = s[i][0];
        EXPECT_EQ(s[i][1], block + (kh + 1));
        for (int j = 1; j <= ch; ++j)
            for (int k = 0; k <= kh; ++k) {
                // Levels of one column are adjacent. With kh = 3, column 4 level 3 is double 4 * 4
                // + 3 = 19, the last of the block's 20.
                EXPECT_EQ(&s[i][j][k], block + j * (kh + 1) + k);
                EXPECT_EQ(s[i][j][k], 0.0);
                s[i][j][k] = 1.0;
            }
    }
    m.free_three_d_matrix(s, 1, 2);

    // Columns below the first used one have no pointer.
    double*** t = m.three_d_matrix(0, 3, 3, 5, 0, 10);
    EXPECT_EQ(t[1][1], nullptr);
    EXPECT_EQ(t[1][2], nullptr);
    // The block still reserves room for columns 0 to 2, so column 3 keeps offset 3 * 1, with one
    // level per column.
    EXPECT_EQ(t[1][3], t[1][0] + 3);
    EXPECT_EQ(t[10], nullptr);
    m.free_three_d_matrix(t, 0, 3);
}

TEST(GridMemory, ByteBlocksAndTheMemoryError) {
    CapturedLog log;
    NamedObject obj(log.get(), "snow_model");
    auto block = obj.allocateBytes(64, 5);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(block[i], std::byte{0});
    // A negative size throws code 81. The second argument does not affect the size; it appears in
    // the message after the object's name.
    EXPECT_TRUE(throwsCode([&] { obj.allocateBytes(-1, 7); }, 81));
    EXPECT_EQ(log.text(), "memory allocation error in snow_model (7\n");
}

TEST(GridMemory, CeilLog2) {
    struct Case {
        double x, expected;
    };
    // The result is the smallest whole n, not below 0, with 2^n >= x: 1024 gives 10, but 1025
    // already needs 11.
    const Case cases[] = {{-3, 0}, {0.5, 0}, {1, 0}, {1.0000001, 1}, {2, 1}, {3, 2},
                          {4, 2}, {1024, 10}, {1025, 11}, {2147480000.0, 31}};
    memory_handling m;
    for (const auto& k : cases) EXPECT_EQ(m.ceilLog2(k.x), k.expected) << k.x;
    EXPECT_TRUE(std::isinf(m.ceilLog2(HUGE_VAL)));
    EXPECT_EQ(m.ceilLog2(std::nan("")), 0.0);
}

TEST(GridMemory, OwnedGridsFreeThemselvesOnce) {
    OwnedGrid a(nullptr, 1, 30, 1, 40);
    a[30][40] = 2.5;
    OwnedGrid b(std::move(a));
    // A moved-from owner tests false, so only the last holder has a grid left to free.
    EXPECT_FALSE(a);
    EXPECT_EQ(b[30][40], 2.5);
    OwnedGrid c(nullptr, 1, 2, 1, 2);
    c = std::move(b);  // c's old grid is freed, b's moves over
    // Index [30][40] is valid only because c now holds the moved 30 by 40 grid; its own had 2 rows
    // and 2 columns.
    EXPECT_EQ(c[30][40], 2.5);
    EXPECT_EQ(c.rows()[30][40], 2.5);
    OwnedStack s(nullptr, 1, 3, 1, 3, 2);
    s[3][3][2] = 1.0;
    OwnedStack t = std::move(s);
    EXPECT_FALSE(s);
    EXPECT_EQ(t[3][3][2], 1.0);
}
