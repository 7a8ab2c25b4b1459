// Stack files: exact ASCII and binary layouts, round trips, the header check
// (24), the level count and every read and write error.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/parallel_loops.h"
#include "framework_test_support.h"
#include "grid_file_fixture.h"
#include "shell/signals/signals.h"

using testsupport::CapturedLog;
using testsupport::readFile;
using testsupport::throwsCode;

namespace {

// A stack of rows 1..rows, columns 1..columns, levels 0..top with value
// row * 100 + column * 10 + level + 0.25.
OwnedStack numberedStack(int rows, int columns, int top) {
    // top is the highest level, so each cell has top + 1 values. The fraction .25 is exact in
    // float and double, and with at most three digits before it "%g" prints it in full, so small
    // stacks survive each format unchanged.
    OwnedStack s(nullptr, 1, rows, 1, columns, top, rows);
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; ++c)
            for (int k = 0; k <= top; ++k) s[r][c][k] = r * 100 + c * 10 + k + 0.25;
    return s;
}

template <typename T>
std::string bytesOf(const std::vector<T>& values) {
    // Gives the memory image of the values in the machine's own byte order, which is what a binary
    // stack file is compared with.
    return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

// Returns the handler in force for SIGINT. sigaction() with a null new action only reports the
// current one, so asking does not change it.
void (*sigintHandler())(int) {
    struct sigaction current {};
    sigaction(SIGINT, nullptr, &current);
    return current.sa_handler;
}

}  // namespace

// Checks the text byte for byte, then the way back, then the difference between plain and stored
// values. It also checks SIGINT: onCtrlC is in place after the write, and the default action after
// the read.
TEST(StackFiles, AsciiLayoutAndRoundTrip) {
    CapturedLog log;
    GridFileComponent obj(log.get(), log.dir.path());
    obj.setGeometry(2, 3, 500.5, 0, 25);
    OwnedStack s = numberedStack(2, 3, 4);
    obj.writeStack("s.stk", s.data(), 4, true, false, false);
    EXPECT_EQ(sigintHandler(), onCtrlC);
    // The header numbers have six decimals, and numlevels holds the highest level, 4, although
    // five values follow for each cell. The values have one line each, with the level running
    // fastest, then the column, then the row.
    std::string expected =
        "stack_ncols\t3.000000\nnrows\t2.000000\nxll\t500.500000\nyll\t0.000000\ncs\t25.000000\nnodata\t-9999.000000\n"
        "cnt\t0.000000\nmin\t0.000000\nmax\t0.000000\nsum\t0.000000\naverage\t0.000000\nnumlevels\t4.000000\n";
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c)
            for (int k = 0; k <= 4; ++k) expected += std::to_string(r * 100 + c * 10 + k) + ".25\n";
    EXPECT_EQ(readFile(log.dir.file("s.stk")), expected);

    // Read under a model whose xllcorner floors to the same 500.
    obj.setGeometry(2, 3, 500.2, 0, 25);
    OwnedStack back;
    // The corner differs by 0.3, but both floor to 500, so the header is accepted. The return
    // value is the highest level.
    EXPECT_EQ(obj.readStack("s.stk", back), 4);
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c)
            for (int k = 0; k <= 4; ++k) EXPECT_EQ(back[r][c][k], s[r][c][k]);
    EXPECT_EQ(sigintHandler(), SIG_DFL);
    installCtrlCHandler();
    resetCtrlCHandler();

    // Values that six digits cannot hold: "%g" rounds them, a stored state
    // keeps every digit they need and reads back exactly.
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c)
            for (int k = 0; k <= 4; ++k) s[r][c][k] = (r * 100 + c * 10 + k) / 3.0;
    // Restores the corner the stack is written with, as the read above has changed the model's.
    obj.setGeometry(2, 3, 500.5, 0, 25);
    for (const bool stored : {false, true}) {
        obj.writeStack("s.stk", s.data(), 4, true, false, false, stored);
        const std::string text = readFile(log.dir.file("s.stk"));
        // Row 1, column 1, level 2 holds 112 / 3. Six digits give 37.3333, while 17 digits are
        // needed to read back the same double.
        EXPECT_NE(text.find(stored ? "\n37.333333333333336\n" : "\n37.3333\n"), std::string::npos) << stored;
        OwnedStack read;
        ASSERT_EQ(obj.readStack("s.stk", read), 4);
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c)
                for (int k = 0; k <= 4; ++k) {
                    // The values lie between 110 / 3 and 234 / 3, so "%g" leaves four decimals and
                    // an error of at most 0.00005, well inside the tolerance. Stored values have
                    // to be identical.
                    if (stored)
                        EXPECT_EQ(read[r][c][k], s[r][c][k]);
                    else
                        EXPECT_NEAR(read[r][c][k], s[r][c][k], 1e-3);
                }
        installCtrlCHandler();
        resetCtrlCHandler();
    }
}

TEST(StackFiles, LargeAsciiStacksFormattedInParallelRows) {
    // 150 rows of 40 cells with 3 levels, row 70 never allocated: the rows
    // are formatted in batches, in parallel where that pays; the file must
    // hold one value a line in row, column and level order (the null row as
    // the nodata value), "%g" text or round-trip digits that read back to
    // every value, whatever the number of threads.
    const int rows = 150, columns = 40, top = 2;
    OwnedStack s(nullptr, 1, rows, 1, columns, top, rows);
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; ++c)
            for (int k = 0; k <= top; ++k) s[r][c][k] = (r * 1000 + c * 10 + k) / 7.0;
    // Entry 0 is unused because rows count from 1. The table shares its rows with s and leaves out
    // row 70, so the stack itself stays complete for the second write below.
    std::vector<double**> rowPointers(static_cast<std::size_t>(rows) + 1, nullptr);
    for (int r = 1; r <= rows; ++r) rowPointers[static_cast<std::size_t>(r)] = r == 70 ? nullptr : s[r];
    std::string expectedValues;
    char text[64];
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; ++c)
            for (int k = 0; k <= top; ++k) {
                // The expected text is formatted one value after another with the same "%g",
                // giving a plain serial reference for whatever order the rows are formatted in.
                std::snprintf(text, sizeof text, "%g\n", r == 70 ? -9999.0 : s[r][c][k]);
                expectedValues += text;
            }
    // Runs the same writes with a threshold of 0 and with the usual one. The threshold object
    // belongs to one round of the loop, so it must be created before the writes of that round.
    for (const long long threshold : {0LL, parallelWorkThreshold}) {
        const ParallelThresholdForTest pays(threshold);
        CapturedLog log;
        GridFileComponent obj(log.get(), log.dir.path());
        obj.setGeometry(rows, columns, 0, 0, 1);
        obj.writeStack("plain.stk", rowPointers.data(), top, true, false, false);
        const std::string plain = readFile(log.dir.file("plain.stk"));
        // Guards the subtraction in the next line: on a shorter file the unsigned difference would
        // wrap and substr() would throw.
        ASSERT_GE(plain.size(), expectedValues.size());
        EXPECT_EQ(plain.substr(plain.size() - expectedValues.size()), expectedValues) << "threshold " << threshold;
        // The line "numlevels", tab, "2.000000" and newline has 19 characters. Finding it exactly
        // that far before the values shows that nothing stands between header and data.
        EXPECT_EQ(plain.find("numlevels\t2.000000\n"), plain.size() - expectedValues.size() - 19);
        // Uses the complete stack instead of the table with the gap, so each value read back, row
        // 70 included, has a counterpart in s.
        obj.writeStack("stored.stk", s.data(), top, true, false, false, true);
        OwnedStack back;
        ASSERT_EQ(obj.readStack("stored.stk", back), top);
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= columns; ++c)
                for (int k = 0; k <= top; ++k)
                    ASSERT_EQ(back[r][c][k], s[r][c][k]) << "threshold " << threshold << " at " << r << "," << c;
        installCtrlCHandler();
        resetCtrlCHandler();
        EXPECT_EQ(log.text().find("FATAL"), std::string::npos) << log.text();
    }
}

TEST(StackFiles, StackGivenRowByRowWritesTheFileOfTheStack) {
    // The stack of the test above with row 70 missing, given row by row: in
    // every format and on one or many threads the file is byte for byte
    // that of the stack, each row asked for once.
    const int rows = 150, columns = 40, top = 2;
    OwnedStack s(nullptr, 1, rows, 1, columns, top, rows);
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; ++c)
            for (int k = 0; k <= top; ++k) s[r][c][k] = (r * 1000 + c * 10 + k) / 7.0;
    std::vector<double**> rowPointers(static_cast<std::size_t>(rows) + 1, nullptr);
    for (int r = 1; r <= rows; ++r) rowPointers[static_cast<std::size_t>(r)] = r == 70 ? nullptr : s[r];
    std::vector<int> asked(static_cast<std::size_t>(rows) + 1, 0);
    // Supplies one row in the order of the file, columns outside and levels inside: 40 * 3 = 120
    // values. For row 70 it has to give nodata itself, since here no null row tells the writer
    // that the row is missing.
    const modelobject::StackRowFill fill = [&](int r, double* values) {
#pragma omp atomic
        // Rows may be asked for by several threads at once. Different rows touch different
        // counters, but a row asked for twice could lose a count without the atomic update, and
        // that is the very case the counters are to reveal.
        ++asked[static_cast<std::size_t>(r)];
        for (int c = 1; c <= columns; ++c)
            for (int k = 0; k <= top; ++k)
                *values++ = r == 70 ? -9999.0 : s[r][c][k];
    };
    // The four combinations used below cover "%g" text, round-trip text, double and single
    // precision; stored is set only together with ascii.
    struct Case {
        bool ascii, doublePrecision, stored;
    };
    for (const long long threshold : {0LL, parallelWorkThreshold})
        for (const Case k : {Case{true, false, false}, Case{true, false, true}, Case{false, true, false},
                             Case{false, false, false}}) {
            const ParallelThresholdForTest pays(threshold);
            CapturedLog log;
            GridFileComponent obj(log.get(), log.dir.path());
            obj.setGeometry(rows, columns, 0, 0, 1);
            obj.writeStack("whole.stk", rowPointers.data(), top, k.ascii, k.doublePrecision, false, k.stored);
            // The counters have to start at 0 for each combination, as fill and asked are shared
            // by all of them.
            std::fill(asked.begin(), asked.end(), 0);
            obj.writeStackRows("rows.stk", fill, top, k.ascii, k.doublePrecision, false, k.stored);
            const std::string whole = readFile(log.dir.file("whole.stk"));
            // Two empty or truncated files would also be equal. The 18000 values need at least 4
            // bytes each, and the header comes on top, so a complete file exceeds 72000 bytes in
            // each format.
            EXPECT_GT(whole.size(), static_cast<std::size_t>(rows * columns * (top + 1) * 4));
            EXPECT_EQ(readFile(log.dir.file("rows.stk")), whole)
                << "threshold " << threshold << " ascii " << k.ascii << " double " << k.doublePrecision;
            for (int r = 1; r <= rows; ++r) EXPECT_EQ(asked[static_cast<std::size_t>(r)], 1) << "row " << r;
            installCtrlCHandler();
            resetCtrlCHandler();
            EXPECT_EQ(log.text().find("FATAL"), std::string::npos) << log.text();
        }
}

// A binary stack has no marker for its precision: it is twelve header numbers and the values, all
// of one type. The reader has to tell the types apart from the content, so each layout is written,
// compared and read back.
TEST(StackFiles, BinaryLayoutsAndRoundTrips) {
    struct Case {
        const char* label;
        bool doublePrecision;
        int rows, columns, top;
    };
    // The single-precision 1 x 1 file has 13 floats, 52 bytes, while a double header alone takes
    // 96. The reader must not reject it as too short before it has considered single precision.
    const Case cases[] = {
        {"double", true, 2, 3, 2},
        {"single", false, 2, 3, 2},
        {"single 1 x 1, shorter than a double header", false, 1, 1, 0},
        {"double 1 x 1", true, 1, 1, 0},
    };
    for (const auto& k : cases) {
        CapturedLog log;
        GridFileComponent obj(log.get(), log.dir.path());
        obj.setGeometry(k.rows, k.columns, 10, 20, 30);
        OwnedStack s = numberedStack(k.rows, k.columns, k.top);
        obj.writeStack("s.bin", s.data(), k.top, false, k.doublePrecision, false);
        // The header order is columns, rows, the two corner coordinates, cell size, nodata, five
        // statistics written as 0, and the highest level. It is the order of the ASCII header.
        std::vector<double> values = {static_cast<double>(k.columns), static_cast<double>(k.rows), 10, 20, 30, -9999,
                                      0, 0, 0, 0, 0, static_cast<double>(k.top)};
        for (int r = 1; r <= k.rows; ++r)
            for (int c = 1; c <= k.columns; ++c)
                for (int l = 0; l <= k.top; ++l) values.push_back(s[r][c][l]);
        const std::string expected =
            k.doublePrecision ? bytesOf(values) : bytesOf(std::vector<float>(values.begin(), values.end()));
        EXPECT_EQ(readFile(log.dir.file("s.bin")), expected) << k.label;

        // This overload makes the stack and hands it over through the pointer. The caller then has
        // to free it with the same row bounds, 1 to k.rows, as done at the end of the loop.
        double*** back = nullptr;
        EXPECT_EQ(obj.readStack("s.bin", back, false), k.top) << k.label;
        ASSERT_NE(back, nullptr);
        for (int r = 1; r <= k.rows; ++r)
            for (int c = 1; c <= k.columns; ++c)
                for (int l = 0; l <= k.top; ++l) EXPECT_EQ(back[r][c][l], s[r][c][l]) << k.label;  // x.25 fits a float
        obj.free_three_d_matrix(back, 1, k.rows);
    }
}

TEST(StackFiles, SinglePrecisionCornerKeepsItsFloor) {
    CapturedLog log;
    GridFileComponent obj(log.get(), log.dir.path());
    obj.setGeometry(1, 2, 5200000.9, 16777215.7, 30);  // both round up past a whole number as floats
    OwnedStack s = numberedStack(1, 2, 0);
    // As a float the x corner becomes 5200001, whose floor is one more than the model's 5200000,
    // and a read would be refused with 24. Likewise 16777215.7 becomes 16777216. The writer has to
    // store a corner that still has the model's floor, which the successful read shows.
    obj.writeStack("s.flt", s.data(), 0, false, false, false);
    OwnedStack back;
    EXPECT_EQ(obj.readStack("s.flt", back), 0);
    EXPECT_EQ(back[1][2][0], s[1][2][0]);
    resetCtrlCHandler();
}

// A stack is not adapted to another geometry: a mismatch ends in 24 and leaves the caller's
// pointer null. The registered zone grid gives the message the file name it sets beside that of
// the stack.
TEST(StackFiles, HeaderMustMatchTheModel) {
    CapturedLog log;
    GridRegistry registry;
    GridFileComponent obj(log.get(), log.dir.path());
    obj.setGeometry(2, 3, 0, 0, 30);
    obj.setGridRegistry(&registry);
    OwnedGrid zones = gridOf(2, 3, {1, 1, 1, 1, 1, 1});
    obj.registerGrid(1, "a_rather_long_directory_name/and_the_zone_grid.asc", zones.rows(), nullptr, 0, "zones", 0, 1,
                     2);
    OwnedStack s = numberedStack(2, 3, 1);
    obj.writeStack("s.bin", s.data(), 1, false, true, false);
    obj.setGeometry(2, 3, 0, 0, 30.001);  // a grid would be resampled, a stack is refused
    double*** back = nullptr;
    EXPECT_TRUE(throwsCode([&] { obj.readStack("s.bin", back, true); }, 24));
    EXPECT_EQ(back, nullptr);
    const std::string name = (log.dir.path() / "s.bin").string();
    // The line that names both files shows only the last 35 characters of each. The zone grid's
    // name is cut to "irectory_name/..." in the same way, while a shorter name stays whole.
    const std::string shortName = name.size() > 35 ? name.substr(name.size() - 35) : name;
    // Each pair of numbers has the model's value first and the file's second, so 30.001 30 means
    // that the model asks for 30.001 and the file holds 30.
    EXPECT_NE(log.text().find(name + " has not the specified grid measures (in grids)\n" +
                              "irectory_name/and_the_zone_grid.asc " + shortName + "\n3 3\n2 2\n0 0\n0 0\n30.001 30\n" +
                              "-9999 -9999"),
              std::string::npos)
        << log.text();

    // The nodata value must be equal exactly.
    obj.setGeometry(2, 3, 0, 0, 30, -9998);
    EXPECT_TRUE(throwsCode([&] { obj.readStack("s.bin", back, true); }, 24));
    obj.setGeometry(2, 3, 0, 0, 30, -9999);
    // With the original geometry the same file is accepted, so both refusals came from the
    // comparison and left the file intact.
    EXPECT_EQ(obj.readStack("s.bin", back, true), 1);
    obj.free_three_d_matrix(back, 1, 2);
}

TEST(StackFiles, ReadErrors) {
    // Ends before numlevels. The cases add that line when they need it, and the one that does not
    // is the file whose header breaks off.
    const std::string asciiHeader =
        "stack_ncols 3\nnrows 2\nxll 0\nyll 0\ncs 30\nnodata -9999\ncnt 0\nmin 0\nmax 0\nsum 0\naverage 0\n";
    // Makes a file for 3 columns and 2 rows with any number of values behind the header, whether
    // or not it fits the level count. resize() keeps the twelve header numbers and fills the rest
    // with 1.5.
    auto doubleStack = [](double levels, std::size_t values) {
        std::vector<double> v = {3, 2, 0, 0, 30, -9999, 0, 0, 0, 0, 0, levels};
        v.resize(12 + values, 1.5);
        return bytesOf(v);
    };
    auto singleStack = [](double levels, std::size_t values) {
        std::vector<float> v = {3, 2, 0, 0, 30, -9999, 0, 0, 0, 0, 0, static_cast<float>(levels)};
        v.resize(12 + values, 1.5f);
        return bytesOf(v);
    };
    struct Case {
        const char* label;
        std::string content;  // empty: no file
        int code;
        std::string message;  // " ..." follows the file name
        bool directory = false;  // s.stk is a directory
    };
    // Highest level 1 needs 6 values a row. Seven ASCII values fill row 1 and level 0 of row 2,
    // column 1, so level 1 is missing there. Nine floats leave three for row 2: column 1 is
    // complete and column 2 is not. Double files report only the row, single ones also the column,
    // and ASCII ones the level too.
    const Case cases[] = {
        {"missing", "", 21, "error opening "},
        {"short", "0123456789", 22, "error reading from "},
        {"unknown", std::string(120, 'x'), 22,
         "could not recognise file format (ascii, single float or double float) for stack "},
        {"netCDF", std::string("CDF\x01", 4) + std::string(120, '\0'), 22,
         "could not recognise file format (ascii, single float or double float) for stack "},
        {"ascii value missing", asciiHeader + "numlevels 1\n1 2 3 4 5 6 7\n", 22, "at row 2, column 1, level 1"},
        {"ascii header short", asciiHeader, 22, "error reading from "},
        {"double row short", doubleStack(1, 7), 22, "at row 2"},
        {"single row short", singleStack(1, 9), 22, "at row 2, column 2"},
        {"negative level count", doubleStack(-1, 6), 22, "unusable stack header"},
        {"ncols 0", bytesOf(std::vector<double>{0, 2, 0, 0, 30, -9999, 0, 0, 0, 0, 0, 0}), 22,
         "unusable stack header"},
        // Far more levels than the file holds: refused before any stack is made.
        {"double levels beyond the file", doubleStack(1e7, 6), 22, "at row 1"},
        {"single levels beyond the file", singleStack(1e7, 6), 22, "at row 1, column 1"},
        {"ascii levels beyond the file", asciiHeader + "numlevels 10000000\n1 2 3", 22, "at row 1, column 1, level 3"},
        {"a directory", "", 22, "could not read stack ", true},
    };
    for (const auto& k : cases) {
        CapturedLog log;
        GridFileComponent obj(log.get(), log.dir.path());
        obj.setGeometry(2, 3, 0, 0, 30);
        if (!k.content.empty()) log.dir.write("s.stk", k.content);
        // A directory has empty content like the missing file, but it must give 22 and its own
        // message, not the 21 of a file that cannot be opened.
        if (k.directory) std::filesystem::create_directories(log.dir.path() / "s.stk");
        double*** s = nullptr;
        EXPECT_TRUE(throwsCode([&] { obj.readStack("s.stk", s, true); }, k.code)) << k.label;
        // A failed read must not hand over a stack, as the caller would have no way to know
        // whether there is something to free.
        EXPECT_EQ(s, nullptr) << k.label;
        EXPECT_NE(log.text().find(k.message), std::string::npos) << k.label << ": " << log.text();
        EXPECT_NE(log.text().find((log.dir.path() / "s.stk").string()), std::string::npos) << k.label;
        if (k.directory) {
            EXPECT_NE(log.text().find("s.stk: it is a directory, not a stack file"), std::string::npos) << log.text();
        }
    }
    resetCtrlCHandler();
}

TEST(StackFiles, WriteErrors) {
    CapturedLog log;
    GridFileComponent obj(log.get(), log.dir.path());
    obj.setGeometry(2, 3, 0, 0, 30);
    OwnedStack small = numberedStack(2, 3, 1);
    // The name is absolute and its directory does not exist, so opening for writing fails with 26
    // and the message holds the name as it was given.
    const std::string missing = (log.dir.path() / "no_dir" / "s").string();
    EXPECT_TRUE(throwsCode([&] { obj.writeStack(missing, small.data(), 1, true, false, false); }, 26));
    EXPECT_NE(log.text().find("error opening " + missing), std::string::npos);
    // Twelve header numbers and twelve values fit into the stream's buffer, so the writes seem to
    // succeed and the full device shows only when the file is closed. That is why the close has
    // its own check and code, 27.
    EXPECT_TRUE(throwsCode([&] { obj.writeStack("/dev/full", small.data(), 1, true, false, false); }, 27));
    EXPECT_TRUE(throwsCode([&] { obj.writeStack("/dev/full", small.data(), 1, false, true, false); }, 27));
    EXPECT_NE(log.text().find("error closing /dev/full"), std::string::npos);
    // 600 * 600 * 2 = 720000 values overflow the buffer many times, so the error appears during
    // the writes and gives 18. The geometry has to be changed along with the stack, because
    // writeStack() gets only the highest level and takes rows and columns from the model.
    obj.setGeometry(600, 600, 0, 0, 30);
    OwnedStack large(nullptr, 1, 600, 1, 600, 1, 600);
    EXPECT_TRUE(throwsCode([&] { obj.writeStack("/dev/full", large.data(), 1, true, false, false); }, 18));
    EXPECT_TRUE(throwsCode([&] { obj.writeStack("/dev/full", large.data(), 1, false, false, false); }, 18));
    EXPECT_NE(log.text().find("write error /dev/full ! (18)"), std::string::npos);
}
