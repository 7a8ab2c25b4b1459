// Grid writers and the number texts they use: "%g" / "%lf" bytes, the exact
// ASCII layout, binary headers with their statistics, masking, null rows and
// the write errors.

#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "framework/grid_files.h"
#include "framework/parallel_loops.h"
#include "framework_test_support.h"
#include "grid_file_fixture.h"
#include "shell/signals/signals.h"

using testsupport::CapturedLog;
using testsupport::readFile;
using testsupport::throwsCode;

namespace {

// Reference text from the C library that the writers' own number formatting is compared with. The
// longest text asked for is "%lf" of the largest double, a sign, 309 digits, a point and 6
// decimals, which fits the 512 bytes.
std::string printfText(const char* format, double v) {
    char text[512];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// Hand-picked edge cases come first, followed by 600000 generated values. For "%g" they cover the
// switch between notations (0.0001 stays as it is, 1e-5 becomes 1e-05), rounding up into the next
// power of ten (999999.5 gives 1e+06, 999999.4 gives 999999) and exact ties (1234565 gives
// 1.23456e+06, 1234575 gives 1.23458e+06).
std::vector<double> sampleValues() {
    std::vector<double> values = {0.0,
                                  -0.0,
                                  1.0,
                                  -1.5,
                                  123456.789,
                                  0.000012345,
                                  999999.5,
                                  999999.4,
                                  9999995.0,
                                  0.0001,
                                  0.00009999995,
                                  1e-5,
                                  1e20,
                                  -1e-300,
                                  5e-324,
                                  std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::min(),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN(),
                                  -std::numeric_limits<double>::quiet_NaN(),
                                  0.5,
                                  2.5e-5,
                                  1.25,
                                  -9999.0,
                                  123.456,
                                  1234565.0,  // exact ties round to even
                                  1234575.0,
                                  0.1234565,
                                  100000.5,
                                  0.000123456789};
    // The seed is fixed, so each call returns the same sequence and a failing value turns up again
    // in the next run.
    std::mt19937_64 random(20261212);
    for (int i = 0; i < 200000; ++i) {
        // Raw bits used as a double reach subnormals, infinities and NaNs as well, so callers that
        // compare values with == must pass over or replace the NaNs.
        std::uint64_t bits = random();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        values.push_back(v);
        // Values of the kind grids hold: few decimals, every magnitude.
        const double scale = std::pow(10.0, static_cast<int>(random() % 24) - 12);
        // The remainder is cast to a signed type before 1000000 is subtracted, otherwise small
        // remainders would wrap to huge unsigned numbers. The result is a whole number from
        // -1000000 to 1000000 times a power of ten from -12 to 11.
        values.push_back(static_cast<double>(static_cast<std::int64_t>(random() % 2000001) - 1000000) * scale);
        // Thousandths from 0 to 99.999.
        values.push_back(static_cast<double>(random() % 100000) / 1000.0);
    }
    return values;
}

// Passing a null new action makes sigaction report the installed handler without changing it.
bool sigintHandlerIs(void (*handler)(int)) {
    struct sigaction current {};
    sigaction(SIGINT, nullptr, &current);
    return current.sa_handler == handler;
}

}  // namespace

// Compares bytes, not values, so the sign of zero, the exponent form and the spelling of
// infinities and NaNs must match printf too. The first difference ends the test and shows the
// value in hexadecimal, which identifies the double exactly.
TEST(GridNumberText, GeneralAndFixedMatchPrintfBytes) {
    char out[generalTextBytes];
    for (const double v : sampleValues()) {
        // formatGeneral fills the buffer and returns the length, which bounds the string, so no
        // terminating zero is needed.
        ASSERT_EQ(std::string(out, formatGeneral(out, v)), printfText("%g", v)) << std::hexfloat << v;
        std::string fixed;
        // appendFixed6 adds to the end of its string, hence a new empty string for each value.
        appendFixed6(fixed, v);
        ASSERT_EQ(fixed, printfText("%lf", v)) << std::hexfloat << v;
    }
}

// The stored-state text of a value reads back (as the grid reader and
// strtod read it) to the same double, with no more digits than needed.
TEST(GridNumberText, RoundTripTextReadsBackToTheSameDouble) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0.1 + 0.2, "0.30000000000000004"},
        {1.0 / 3.0, "0.3333333333333333"},
        {846.51, "846.51"},
        {-9999.0, "-9999"},
        {1e20, "1e+20"},
        {5e-324, "5e-324"},
        {-1.7976931348623157e308, "-1.7976931348623157e+308"},
    };
    char out[generalTextBytes];
    for (const auto& k : cases) {
        const std::string text(out, formatRoundTrip(out, k.value));
        EXPECT_EQ(text, k.text);
        double back = 0.0;
        // The returned count must equal the text length: a parser that stopped early, for example
        // before the exponent of "1e+20", would otherwise leave a plausible but wrong value.
        ASSERT_EQ(parseScanfDouble(text, back), text.size()) << text;
        EXPECT_EQ(back, k.value) << text;
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), k.value) << text;
    }
    for (const double v : sampleValues()) {
        // A NaN is unequal even to itself, so the comparison below could not succeed for it.
        // Infinities stay in and must read back.
        if (std::isnan(v)) continue;
        const std::string text(out, formatRoundTrip(out, v));
        ASSERT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
    }
}

// Header numbers keep the six decimals of "%lf" while that text is close enough to the value, and
// otherwise get the digits that read back to it. With "%lf" the cell size 1e-9 would become
// 0.000000, and 499.99999999 would become 500.000000.
TEST(GridNumberText, HeaderNumbersReadBackWithinTolerance) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {25.0, "25.000000"},
        {500.5, "500.500000"},
        {-9999.0, "-9999.000000"},
        {0.008333333333333333, "0.008333333333333333"},  // geographic cell size
        {1e-9, "1e-09"},
        {499.99999999, "499.99999999"},  // "%lf" would round up past the floor
    };
    for (const auto& k : cases) {
        std::string text;
        appendHeaderNumber(text, k.value);
        EXPECT_EQ(text, k.text);
        double back = 0.0;
        ASSERT_EQ(parseScanfDouble(text, back), text.size());
        // Closeness is judged by sameCellsize rather than by equality, because the six-decimal
        // form may drop digits.
        EXPECT_TRUE(sameCellsize(back, k.value));
    }
}

TEST(GridWriters, AsciiLayoutAndNullRows) {
    CapturedLog log;
    GridFileComponent obj(log.get(), log.dir.path());
    obj.setGeometry(3, 3, 500.5, 100.0, 25.0, -99.0);
    OwnedGrid g = gridOf(3, 3, {123456.789, 0.000012345, -1.5, 0, 0, 0, 1e20, 2, 0.1});
    // Rows are addressed from 1, so element 0 is only a placeholder.
    double* rows[4] = {nullptr, g[1], nullptr, g[3]};  // row 2 was never allocated
    const std::string header =
        "ncols\t3\nnrows\t3\nxllcorner\t500.500000\nyllcorner\t100.000000\ncellsize\t25.000000\nnodata_value\t-99.000000\n";
    // The nodata value is set to -99 to tell the two writers apart: for a missing row the plain
    // writer puts -9999 whatever the header says, while the masked writer puts the header's nodata
    // value.
    obj.writeGrid("plain.asc", rows, true, false, false);
    EXPECT_EQ(readFile(log.dir.file("plain.asc")),
              header + "123457\t1.2345e-05\t-1.5\n-9999\t-9999\t-9999\n1e+20\t2\t0.1\n");
    obj.writeMaskedGrid("masked.asc", rows, true, false, false);
    EXPECT_EQ(readFile(log.dir.file("masked.asc")), header + "123457\t1.2345e-05\t-1.5\n-99\t-99\t-99\n1e+20\t2\t0.1\n");
    // A stored state: the same layout, each value with the digits that read
    // back to it.
    obj.writeGrid("stored.asc", rows, true, false, false, true);
    EXPECT_EQ(readFile(log.dir.file("stored.asc")),
              header + "123456.789\t1.2345e-05\t-1.5\n-9999\t-9999\t-9999\n1e+20\t2\t0.1\n");
    // The writers leave onCtrlC installed as the SIGINT handler once they are done.
    EXPECT_TRUE(sigintHandlerIs(onCtrlC));
    EXPECT_EQ(log.text(), "");
}

TEST(GridWriters, LargeAsciiGridsFormattedInParallelRows) {
    // 150 rows of 90 values, rows 40 and 130 never allocated: the rows are
    // formatted in batches, in parallel; the file must hold printf's "%g"
    // text row after row, and a stored state must read back to every value,
    // whatever the number of threads.
    const int rows = 150, columns = 90;
    const std::vector<double> samples = sampleValues();
    std::vector<double> values;
    for (int i = 0; i < rows * columns; ++i) {
        // A step of 7 mixes the edge cases with all three kinds of generated values. The highest
        // index, 13499 * 7 = 94493, is below the number of samples, so no sample is taken twice.
        const double v = samples[static_cast<std::size_t>(i) * 7 % samples.size()];
        // Non-finite samples are replaced because the file is later compared by value after
        // reading, where a NaN would fail.
        values.push_back(std::isfinite(v) ? v : 1.5);
    }
    const std::string header = "ncols\t90\nnrows\t150\nxllcorner\t0.000000\nyllcorner\t0.000000\ncellsize\t1.000000\n"
                               "nodata_value\t-9999.000000\n";
    std::string expected = header;
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; ++c) {
            const bool missing = r == 40 || r == 130;
            // Values are stored row after row: row 2, column 1 is element 90.
            expected += missing ? "-9999" : printfText("%g", values[static_cast<std::size_t>((r - 1) * columns + c - 1)]);
            expected += c < columns ? '\t' : '\n';
        }
    // The same expected text is used with a work threshold of 0 and with the regular one, so the
    // choice between parallel and serial formatting must not show in the file.
    for (const long long threshold : {0LL, parallelWorkThreshold}) {
        const ParallelThresholdForTest pays(threshold);
        CapturedLog log;
        GridFileComponent obj(log.get(), log.dir.path());
        obj.setGeometry(rows, columns, 0, 0, 1);
        OwnedGrid g = gridOf(rows, columns, values);
        std::vector<double*> rowPointers(static_cast<std::size_t>(rows) + 1, nullptr);
        for (int r = 1; r <= rows; ++r) rowPointers[static_cast<std::size_t>(r)] = r == 40 || r == 130 ? nullptr : g[r];
        obj.writeGrid("plain.asc", rowPointers.data(), true, false, false);
        EXPECT_EQ(readFile(log.dir.file("plain.asc")), expected) << "threshold " << threshold;
        // The stored state is written from the full grid, not from the pointers with gaps, so rows
        // 40 and 130 are compared after reading as well.
        obj.writeGrid("stored.asc", g.rows(), true, false, false, true);
        double** back = nullptr;
        obj.readGrid("stored.asc", back, 0, true, false, 0.0, false, true, false);
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= columns; ++c)
                ASSERT_EQ(back[r][c], g[r][c]) << "threshold " << threshold << ", row " << r << ", column " << c;
        // readGrid allocated this matrix through the reference, so it is released here with the
        // same bounds it is indexed by.
        obj.free_matrix(back, 1, rows, 1, columns);
        EXPECT_EQ(log.text(), "");
    }
}

// The plain writer ignores the domain range and leaves the grid alone, while the masked writer
// puts nodata into the caller's grid itself. The plain write therefore has to come first, as the
// masked one destroys the values outside the domain.
TEST(GridWriters, MaskingChangesOnlyTheMaskedWritersGrid) {
    CapturedLog log;
    GridFileComponent obj(log.get(), log.dir.path());
    obj.setGeometry(2, 3, 0, 0, 1);
    // One pair of first and last column per row, with element 0 unused. In row 1 only column 2
    // belongs to the domain, and {0, -1} marks a row without any.
    const RowColumnRange range{{0, -1}, {2, 2}, {0, -1}};  // row 2 has no domain cell
    obj.setRange(&range);
    OwnedGrid g = gridOf(2, 3, {1, 2, 3, 4, 5, 6});
    obj.writeGrid("a.asc", g.rows(), true, false, false);
    EXPECT_EQ(g[1][1], 1.0);
    EXPECT_EQ(g[2][3], 6.0);
    const std::string header =
        "ncols\t3\nnrows\t2\nxllcorner\t0.000000\nyllcorner\t0.000000\ncellsize\t1.000000\nnodata_value\t-9999.000000\n";
    EXPECT_EQ(readFile(log.dir.file("a.asc")), header + "1\t2\t3\n4\t5\t6\n");
    obj.writeMaskedGrid("m.asc", g.rows(), true, false, false);
    EXPECT_EQ(readFile(log.dir.file("m.asc")), header + "-9999\t2\t-9999\n-9999\t-9999\t-9999\n");
    EXPECT_EQ(g[1][1], -9999.0);
    EXPECT_EQ(g[1][2], 2.0);
    EXPECT_EQ(g[2][2], -9999.0);
}

namespace {

// Copying avoids reading doubles through a char pointer of unknown alignment. Bytes beyond the
// last full value are dropped, so callers check the size when it matters.
std::vector<double> doublesOf(const std::string& bytes) {
    std::vector<double> v(bytes.size() / 8);
    std::memcpy(v.data(), bytes.data(), v.size() * 8);
    return v;
}
std::vector<float> floatsOf(const std::string& bytes) {
    std::vector<float> v(bytes.size() / 4);
    std::memcpy(v.data(), bytes.data(), v.size() * 4);
    return v;
}

}  // namespace

// A binary file is 12 header numbers, six for the geometry and six for the statistics, followed by
// the cells row by row. All of them have the same width, 8 or 4 bytes, so a 2 x 2 grid gives 16
// numbers.
TEST(GridWriters, BinaryHeaderStatistics) {
    struct Case {
        const char* label;
        std::vector<double> values;  // 2 x 2, row-major
        double weight;               // RelCellArea of every cell (0: no such grid)
        std::vector<double> statistics;  // count, minimum, maximum, sum, mean, standard deviation
    };
    const Case cases[] = {
        {"weighted by RelCellArea", {2, 2, 2, 2}, 0.5, {2, 2, 2, 4, 2, -9999}},
        // sum of squares 30, sum 10, count 4: sqrt((30 - 100 / 4) / 3)
        {"four values", {1, 2, 3, 4}, 0, {4, 1, 4, 10, 2.5, std::sqrt(5.0 / 3.0)}},
        {"only nodata", {-9999, -9999, -9999, -9999}, 0, {0, 0, 0, 0, -9999, -9999}},
        {"nodata passed over", {-9999, 3, 5, -9999}, 0, {2, 3, 5, 8, 4, -9999}},
    };
    for (const auto& k : cases) {
        CapturedLog log;
        GridFileComponent obj(log.get(), log.dir.path());
        obj.setGeometry(2, 2, 10.5, 20, 100);
        // The domain covers every cell, so the masked write further down changes nothing and both
        // files share one list of expected numbers.
        const RowColumnRange range{{0, -1}, {1, 2}, {1, 2}};
        obj.setRange(&range);
        OwnedGrid weights = gridOf(2, 2, {k.weight, k.weight, k.weight, k.weight});
        // Without such a grid each cell weighs 1, which is why four values give a count of 4.
        if (k.weight > 0) obj.setRelCellArea(weights.rows());
        OwnedGrid g = gridOf(2, 2, k.values);
        std::vector<double> expected = {2, 2, 10.5, 20, 100, -9999};
        expected.insert(expected.end(), k.statistics.begin(), k.statistics.end());
        expected.insert(expected.end(), k.values.begin(), k.values.end());

        obj.writeGrid("d.bin", g.rows(), false, true, false);
        const std::string d = readFile(log.dir.file("d.bin"));
        ASSERT_EQ(d.size(), 16u * 8) << k.label;
        const auto dv = doublesOf(d);
        for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_DOUBLE_EQ(dv[i], expected[i]) << k.label << " " << i;

        obj.writeMaskedGrid("s.bin", g.rows(), false, false, false);
        const std::string s = readFile(log.dir.file("s.bin"));
        ASSERT_EQ(s.size(), 16u * 4) << k.label;
        const auto sv = floatsOf(s);
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(sv[i], static_cast<float>(expected[i])) << k.label << " " << i;
    }
}

// Feeds the component's accumulator one cell at a time and expects the statistics in the file's
// header to be identical, over uneven column ranges, nodata cells and rows outside the domain.
TEST(GridWriters, BinaryStatisticsEqualTheAccumulatorsCellByCell) {
    CapturedLog log;
    GridFileComponent obj(log.get(), log.dir.path());
    const int rows = 20, columns = 30;
    obj.setGeometry(rows, columns, 0, 0, 1);
    RowColumnRange range(rows + 1);
    std::mt19937 random(7);
    OwnedGrid g(nullptr, 1, rows, 1, columns, rows), w(nullptr, 1, rows, 1, columns, rows);
    for (int r = 1; r <= rows; ++r) {
        // Rows 7 and 14 have no domain cell, the others start and end at varying columns: row 8
        // runs from 1 + 3 = 4 to 30 - 2 = 28.
        range[static_cast<std::size_t>(r)] = r % 7 == 0 ? ColumnRange{0, -1} : ColumnRange{1 + r % 5, columns - r % 3};
        for (int c = 1; c <= columns; ++c) {
            // Values are multiples of 1/128 and weights multiples of 1/1024, so their products and
            // sums are exact in a double. The order of adding then cannot change the result, and
            // the comparison can be exact.
            g[r][c] = random() % 10 == 0 ? -9999.0 : std::ldexp(static_cast<double>(random() % 100000), -7);
            w[r][c] = std::ldexp(static_cast<double>(random() % 1000 + 1), -10);
        }
    }
    obj.setRange(&range);
    obj.setRelCellArea(w.rows());
    obj.resetStatistics(-9999.0);
    for (int r = 1; r <= rows; ++r) {
        const ColumnRange k = range[static_cast<std::size_t>(r)];
        // Row without domain cells still enters the statistics, with all its columns and weight 1
        // instead of its cell areas. The header matches only if this branch is kept.
        if (k.last > 0)
            for (int c = k.first; c <= k.last; ++c) obj.addToStatistics(g[r][c], w[r][c]);
        else
            for (int c = 1; c <= columns; ++c) obj.addToStatistics(g[r][c], 1.0);
    }
    // Copied before the write, so the expected numbers do not depend on what writeGrid does with
    // the component's statistics.
    const GridStatistics s = obj.getStatistics();
    obj.writeGrid("d.bin", g.rows(), false, true, false);
    const auto v = doublesOf(readFile(log.dir.file("d.bin")));
    EXPECT_EQ(std::vector<double>(v.begin() + 6, v.begin() + 12),
              (std::vector<double>{s.count, s.minimum, s.maximum, s.sum, s.mean, s.standardDeviation}));
}

TEST(GridWriters, BinaryNullRowIsNodataAndOutsideTheStatistics) {
    CapturedLog log;
    GridFileComponent obj(log.get(), log.dir.path());
    obj.setGeometry(3, 2, 0, 0, 1);
    OwnedGrid g = gridOf(3, 2, {1, 2, 0, 0, 3, 4});
    double* rows[4] = {nullptr, g[1], nullptr, g[3]};
    // Row 2 appears in the file as -9999 but adds nothing to the count or the sum: 1 + 2 + 3 + 4 =
    // 10 from 4 cells. The size is 12 header numbers plus 6 cells.
    obj.writeGrid("n.bin", rows, false, true, false);
    const auto v = doublesOf(readFile(log.dir.file("n.bin")));
    ASSERT_EQ(v.size(), 18u);
    EXPECT_EQ(v[6], 4.0);   // count
    EXPECT_EQ(v[9], 10.0);  // sum
    const std::vector<double> cells(v.begin() + 12, v.end());
    EXPECT_EQ(cells, (std::vector<double>{1, 2, -9999, -9999, 3, 4}));
}

TEST(GridWriters, FailuresEndWithTheirCodes) {
    CapturedLog log;
    GridFileComponent obj(log.get(), log.dir.path());
    obj.setGeometry(2, 2, 0, 0, 1);
    OwnedGrid small = gridOf(2, 2, {1, 2, 3, 4});
    // The parent directory does not exist, so the file cannot be created in either mode. Both
    // attempts end with code 26 and differ only in the message.
    const std::string missing = (log.dir.path() / "no_such_dir" / "g").string();
    EXPECT_TRUE(throwsCode([&] { obj.writeGrid(missing, small.rows(), true, false, false); }, 26));
    EXPECT_NE(log.text().find("error creating " + missing + " for writing in text mode."), std::string::npos);
    EXPECT_TRUE(throwsCode([&] { obj.writeGrid(missing, small.rows(), false, false, false); }, 26));
    EXPECT_NE(log.text().find("error creating " + missing + " for writing in binary mode."), std::string::npos);

    // A device that takes no data: a small text file fails when closed, a
    // small binary one when its statistics are put back into the header, large
    // ones while their rows are written; none is reported as success.
    EXPECT_TRUE(throwsCode([&] { obj.writeGrid("/dev/full", small.rows(), true, false, false); }, 27));
    EXPECT_TRUE(throwsCode([&] { obj.writeGrid("/dev/full", small.rows(), false, true, false); }, 18));
    EXPECT_NE(log.text().find("error closing /dev/full"), std::string::npos);
    obj.setGeometry(600, 600, 0, 0, 1);
    // 360000 cells, or 2.88 million bytes as doubles, are too many to wait in a file buffer until
    // closing, so the text writer now fails with 18 while writing instead of 27 on closing.
    OwnedGrid large(nullptr, 1, 600, 1, 600, 600);
    EXPECT_TRUE(throwsCode([&] { obj.writeGrid("/dev/full", large.rows(), false, true, false); }, 18));
    EXPECT_TRUE(throwsCode([&] { obj.writeGrid("/dev/full", large.rows(), true, false, false); }, 18));
    EXPECT_TRUE(throwsCode([&] { obj.writeMaskedGrid("/dev/full", large.rows(), false, false, false); }, 18));
    EXPECT_NE(log.text().find("write error /dev/full ! (18)"), std::string::npos);
}
