// Grid reader: numbers read as "%lf" reads them, round trips through the
// writers, recognition and header errors, the header comparison, bilinear
// resampling, nodata mapping and the filling of holes.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <utility>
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

// Builds a binary grid as bytes in the machine's own number layout. The header is padded with
// zeros to its fixed 12 values, so a caller gives only the leading ones. Six header values and
// four cells as doubles make 16 x 8 = 128 bytes, as floats 64.
std::string binaryHeader(bool single, std::vector<double> header, const std::vector<double>& values) {
    header.resize(12, 0.0);
    header.insert(header.end(), values.begin(), values.end());
    std::string bytes;
    for (const double v : header) {
        if (single) {
            // The narrowing applies to header and cells alike, so a single precision file also
            // carries its corner and cell size rounded to the nearest float.
            const float f = static_cast<float>(v);
            bytes.append(reinterpret_cast<const char*>(&f), sizeof f);
        } else {
            bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
        }
    }
    return bytes;
}

std::string asciiGrid(const std::string& header, const std::string& values) { return header + values; }

// The file names columns before rows, while setGeometry takes rows first: this header belongs to
// setGeometry(2, 3, 0, 0, 10).
const char* const header3x2 =
    "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 10\nnodata_value -9999\n";

// Reads into a fresh grid; the component frees it.
struct ReadResult {
    OwnedGrid grid;
};

// Flattens a grid row by row for comparison with a plain vector. Grid indices start at 1, vector
// indices at 0, so cell (r, c) lands at (r - 1) * columns + c - 1; in a grid of 3 columns, cell
// (2, 1) is element 3.
std::vector<double> cellsOf(double** g, int rows, int columns) {
    std::vector<double> v;
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; ++c) v.push_back(g[r][c]);
    return v;
}

// Runs in the test's directory, so that "modell_0.log" lands there.
struct WorkingDirectory {
    // The initialiser runs before the constructor's body, so the old directory is saved before the
    // change. Were it assigned after the change, the destructor would return to the wrong place.
    std::filesystem::path before = std::filesystem::current_path();
    explicit WorkingDirectory(const std::filesystem::path& p) { std::filesystem::current_path(p); }
    ~WorkingDirectory() { std::filesystem::current_path(before); }
};

}  // namespace

TEST(GridNumberScan, ParsesWhatScanfParses) {
    // The list mixes plain numbers with signs in odd places, hexadecimal, infinities, nan, values
    // beyond the range of a double at both ends, and words that only begin like a number.
    const char* const texts[] = {"1.5",      "+1.5",   "-2",   "1e5",     "1E-3",  "+2.5e+2", ".5",      "5.",
                                 "inf",      "-inf",   "+INF", "INFINITY", "nan",  "+nan",    "-nan",    "0x1p3",
                                 "-0x1.8p1", "1e400",  "-1e400", "1e-400", "4.9e-324", "12abc", "00012",  "0",
                                 "+-1",      "-+1",    "abc",  "-",       "+",     "e5",      "++1",     "1e5.5"};
    for (const char* t : texts) {
        double expected = 0.0;
        int consumed = 0;
        // The %n conversion stores the characters used but is not counted in the result, so 1
        // means that a number was read. For "12abc" that is 12 with 3 characters used, for "1e5.5"
        // it is 100000, also with 3.
        const bool scanned = std::sscanf(t, "%lf%n", &expected, &consumed) == 1;
        double value = 0.0;
        const std::size_t taken = parseScanfDouble(t, value);
        // A word that sscanf rejects must give 0 characters taken. The value is compared only when
        // both sides read a number, since otherwise expected still holds its initial 0.
        EXPECT_EQ(taken, scanned ? static_cast<std::size_t>(consumed) : 0u) << t;
        if (scanned && taken > 0) {
            // A nan compares unequal to everything, itself included, so EXPECT_EQ would fail even
            // where both parsers agree.
            if (std::isnan(expected))
                EXPECT_TRUE(std::isnan(value)) << t;
            else
                EXPECT_EQ(value, expected) << t;
        }
    }
}

TEST(GridNumberScan, ScannerAcrossChunkBoundaries) {
    // Long and short tokens, so that numbers and words are cut by every chunk end.
    std::string text;
    std::vector<double> expected;
    for (int i = 0; i < 400; ++i) {
        // Every seventh token is a fraction with up to 89 zeros after the point. For i = 84 it is
        // "0.", 84 zeros and "125", 89 characters in all and so longer than the smallest chunk of
        // 64 bytes. The others are short, such as "-497.1" for i = 1.
        std::string token = (i % 7 == 0) ? "0." + std::string(static_cast<std::size_t>(i % 90), '0') + "125"
                                         : std::to_string(i * 3 - 500) + "." + std::to_string(i % 13);
        if (i % 11 == 0) token += "e-2";
        // The plus goes only before tokens without a minus, because "+-5" would not be read as a
        // number and the expected list would no longer match the text.
        if (i % 17 == 0 && token[0] != '-') token = "+" + token;
        text += token + (i % 5 == 0 ? "\r\n" : " \t");
        expected.push_back(std::strtod(token.c_str(), nullptr));
    }
    // No white space follows the word, so the scanner has to end it at the end of the file.
    text += "word";
    CapturedLog log;
    const auto path = log.dir.write("numbers.txt", text);
    for (const std::size_t chunk : {64u, 100u, 4096u}) {
        // Handle and scanner are new for each chunk size, so each pass reads the text from its
        // first byte with an empty buffer.
        FileHandle f(std::fopen(path.c_str(), "rb"));
        TextScanner scanner(f.get(), chunk);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            double v = 0.0;
            ASSERT_TRUE(scanner.readDouble(v)) << chunk << " " << i;
            ASSERT_EQ(v, expected[i]) << chunk << " " << i;
        }
        double v = 0.0;
        // The failed read must leave the word in place: skipWord still finds it afterwards, and
        // only the second skipWord meets the end of the file.
        EXPECT_FALSE(scanner.readDouble(v));  // "word" is no number
        EXPECT_TRUE(scanner.skipWord());
        EXPECT_FALSE(scanner.skipWord());
        EXPECT_FALSE(scanner.readDouble(v));
    }
}

TEST(GridReader, LargeAsciiGridReadByPartsOfItsText) {
    // 300 x 400 values of every length, so that words and lines are cut by
    // the ends of the parts the text is parsed in; the reader must give what
    // "%lf" gives for every number, however the text is laid out and however
    // many threads parse it.
    const int rows = 300, columns = 400;
    std::vector<std::string> words;
    for (int i = 0; i < rows * columns; ++i) {
        // The product stays within an int: the largest is 119999 * 7919 = 950272081. Multiplying
        // by 7919 scatters the values, so neighbouring words differ in sign and length; i = 1
        // gives -92081.
        std::string w = std::to_string((i * 7919) % 200001 - 100000);
        if (i % 3 == 0) w += "." + std::to_string(i % 1000);
        if (i % 29 == 0) w += "e-3";
        if (i % 31 == 0 && w[0] != '-') w = "+" + w;
        // This comes last because it replaces the whole word, including a fraction or exponent
        // added above. The cells must come back as -9999, which is the nodata value of both the
        // file and the model.
        if (i % 37 == 0) w = "-9999";
        words.push_back(w);
    }
    const std::string header = "ncols 400\nnrows 300\nxllcorner 0\nyllcorner 0\ncellsize 10\nnodata_value -9999\n";
    // Captures words by reference, so each call writes the list as it stands at that moment; the
    // cases below rely on this when they change words and restore it. A line ends after every
    // wrap-th value, and a wrap larger than the number of values puts them all on one line.
    const auto text = [&](const std::string& separator, int wrap) {
        std::string t = header;
        for (std::size_t i = 0; i < words.size(); ++i) t += words[i] + ((i + 1) % wrap == 0 ? "\n" : separator);
        return t;
    };
    std::vector<double> expected;
    for (const std::string& w : words) expected.push_back(std::strtod(w.c_str(), nullptr));
    struct Case {
        const char* label;
        std::string content;
        std::vector<double> values;
    };
    // Two numbers in one word ("5-3") and a word after the last value are
    // read as "%lf" reads them, number by number.
    std::vector<double> twoInOneWord = expected;
    // One word fewer still gives the full number of values: the last remaining word "5-3" supplies
    // 5 for the last cell but one and -3 for the last.
    twoInOneWord.back() = -3.0;
    twoInOneWord[twoInOneWord.size() - 2] = 5.0;
    std::vector<std::string> saved = words;
    words.pop_back();
    words.back() = "5-3";
    const std::string joined = text(" ", columns) + "end\n";
    // The full list must be back before the cases are built, since their texts are made from
    // words; saved is also what the fault loop below restores from.
    words = saved;
    const Case cases[] = {{"one row a line", text(" ", columns), expected},
                          {"tabs, lines of 7 values", text("\t", 7), expected},
                          {"all on one line, CR LF at its end", text("  ", rows * columns + 1) + "\r\n", expected},
                          {"two numbers in one word, a word after the values", joined, twoInOneWord}};
    // Threshold and layout must not influence the result, so every text is read under both
    // thresholds against the same expected cells.
    for (const long long threshold : {0LL, parallelWorkThreshold}) {
        const ParallelThresholdForTest pays(threshold);
        for (const auto& k : cases) {
            CapturedLog log;
            GridFileComponent obj(log.get(), log.dir.path());
            // The geometry equals the file's header, so the reader hands over the file's cells
            // themselves. A difference here would bring in resampling, and the exact comparison
            // would fail.
            obj.setGeometry(rows, columns, 0, 0, 10);
            log.dir.write("in.asc", k.content);
            double** g = nullptr;
            try {
                // This overload returns a bare row pointer that the caller owns. It has to go back
                // through free_matrix with the bounds 1..rows and 1..columns, after the cells have
                // been copied out.
                obj.readGrid("in.asc", g, 0, true, false, 0.0, false, true, false);
            } catch (int code) {
                FAIL() << k.label << ", threshold " << threshold << ": error " << code << ", " << log.text();
            }
            const auto cells = cellsOf(g, rows, columns);
            obj.free_matrix(g, 1, rows, 1, columns);
            ASSERT_EQ(cells.size(), k.values.size());
            // ASSERT stops at the first differing cell; EXPECT could print up to 120000 failures
            // for a single shift in the numbers.
            for (std::size_t i = 0; i < cells.size(); ++i)
                ASSERT_EQ(cells[i], k.values[i]) << k.label << ", threshold " << threshold << ", value " << i;
            EXPECT_EQ(log.text(), "") << k.label;
        }
        // A faulty value deep in the file is named by its row and column.
        // ("1.5x" is 1.5 in column 7 and no number in column 8.)
        const std::pair<const char*, int> faults[] = {{"nan", 7}, {"1.5x", 8}, {"--2", 7}};
        for (const auto& [bad, column] : faults) {
            // Index 250 * 400 + 6 is row 251, column 7 when counted from 1. A number cut or lost
            // at the end of a part earlier in the text would show up as a wrong row or column in
            // the message.
            words[250 * columns + 6] = bad;
            CapturedLog log;
            GridFileComponent obj(log.get(), log.dir.path());
            obj.setGeometry(rows, columns, 0, 0, 10);
            const auto path = log.dir.write("in.asc", text(" ", columns));
            double** g = nullptr;
            EXPECT_TRUE(throwsCode([&] { obj.readGrid("in.asc", g, 0, true, false, 0.0, false, true, false); }, 22))
                << bad;
            EXPECT_NE(log.text().find(path.string() + " in ASCII-Format in row 251, col " + std::to_string(column)),
                      std::string::npos)
                << bad << ": " << log.text();
            // Without this the fault would stay in words and be carried into the second
            // threshold's texts.
            words = saved;
        }
    }
}

TEST(GridReader, RoundTripsThroughTheWriters) {
    struct Case {
        const char* label;
        bool ascii, doublePrecision;
        double xll;
    };
    // At 5200000.9 neighbouring floats are 0.5 apart, so a single precision header can hold only
    // 5200001. Its floor is 5200001 while the model's is 5200000, yet the file must still be
    // accepted as the model's own geometry.
    const Case cases[] = {{"ascii", true, false, 1000},
                          {"double", false, true, 1000},
                          {"single", false, false, 1000},
                          // The nearest float, 5200001, would floor elsewhere.
                          {"single, corner just below a whole number", false, false, 5200000.9}};
    for (const auto& k : cases) {
        CapturedLog log;
        GridFileComponent obj(log.get(), log.dir.path());
        // The cell size is 1/120 of a unit, which neither a float nor a double holds exactly. The
        // reader must still take the written header as equal to the model's.
        obj.setGeometry(2, 3, k.xll, 2000, 0.008333333333333333);
        const std::vector<double> values = {1.5, -2.25, 100, -9999, 0.1, 123456};
        OwnedGrid g = gridOf(2, 3, values);
        obj.writeGrid("g.out", g.rows(), k.ascii, k.doublePrecision, false);
        double** back = nullptr;
        obj.readGrid("g.out", back, 0, true, false, 0.0, false, true, false);
        const auto cells = cellsOf(back, 2, 3);
        obj.free_matrix(back, 1, 2, 1, 3);
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Single precision files return the nearest float: 0.1 comes back as about
            // 0.10000000149. ASCII must return the same double, so the writer has to print enough
            // digits.
            const double want = k.doublePrecision || k.ascii ? values[i] : static_cast<float>(values[i]);
            EXPECT_EQ(cells[i], want) << k.label << " " << i;
        }
        EXPECT_EQ(log.text(), "") << k.label;  // not resampled, nothing reported
    }
}

TEST(GridReader, RecognitionAndHeaderErrors) {
    struct Case {
        const char* label;
        std::string content;
        int code;
        std::string message;  // follows the file name when it starts with " "
    };
    const std::string unknown = "could not recognise file format (neither ascii, nor single, double, or GIF) for ";
    // The lengths decide which error is met. The short single header is 48 bytes cut to 26: six
    // floats take 24, so value 7 is missing. The short double grids hold four cells; with 3
    // columns the header matches the model and the plain reader fails, with 4 columns the reader
    // for differing grids does.
    const Case cases[] = {
        {"text", "hello world, no grid", 22, unknown},
        {"binary nodata not -9999", binaryHeader(false, {3, 2, 0, 0, 10, -9998}, {1, 2, 3, 4, 5, 6}), 22, unknown},
        {"netCDF name without <var>step", std::string("CDF\x01", 4) + std::string(100, 'x'), 50,
         "Give netcdf input files as filename<varname>timestep."},
        {"ascii header pair", "ncols 3\nnrows x\n", 22, "error reading ascii value #2 from "},
        {"ascii value missing", asciiGrid(header3x2, "1 2 3\n4"), 22,
         " in ASCII-Format in row 2, col 2 (the file ends before this cell)"},
        {"ascii value unreadable", asciiGrid(header3x2, "1 2 abc\n4 5 6"), 22,
         " in ASCII-Format in row 1, col 3 (\"abc\" is no number)"},
        {"single header short", binaryHeader(true, {3, 2, 0, 0, 10, -9999}, {}).substr(0, 26), 22,
         "error reading double value #7 from the header of "},
        {"double rows short", binaryHeader(false, {3, 2, 0, 0, 10, -9999}, {1, 2, 3, 4}), 22,
         "error reading double grid "},
        {"differing rows short", binaryHeader(false, {4, 2, 0, 0, 10, -9999}, {1, 2, 3, 4}), 22,
         "error reading (irregular) float  grid "},
        {"ncols 0", asciiGrid("ncols 0\nnrows 2\nxll 0\nyll 0\ncs 10\nnodata -9999\n", ""), 22, "unusable grid header"},
        {"ncols huge", binaryHeader(false, {1e300, 2, 0, 0, 10, -9999}, {}), 22, "unusable grid header"},
        {"cellsize 0", asciiGrid("ncols 3\nnrows 2\nxll 0\nyll 0\ncs 0\nnodata -9999\n", "1 2 3 4 5 6"), 22,
         "unusable grid header"},
        {"cellsize nan", asciiGrid("ncols 3\nnrows 2\nxll 0\nyll 0\ncs nan\nnodata -9999\n", "1 2 3 4 5 6"), 22,
         "unusable grid header"},
        {"xllcorner inf", asciiGrid("ncols 3\nnrows 2\nxll -inf\nyll 0\ncs 1\nnodata -9999\n", "1 2 3 4 5 6"), 22,
         "unusable grid header"},
    };
    for (const auto& k : cases) {
        CapturedLog log;
        GridFileComponent obj(log.get(), log.dir.path());
        obj.setGeometry(2, 3, 0, 0, 10);
        const auto path = log.dir.write("in.grd", k.content);
        double** g = nullptr;
        EXPECT_TRUE(throwsCode([&] { obj.readGrid("in.grd", g, 0, true, false, 0.0, false, true, false); }, k.code))
            << k.label;
        // After a refusal the caller's pointer is still null, so there is nothing to free and the
        // same variable may be used for another read.
        EXPECT_EQ(g, nullptr) << k.label;
        // A message that starts with a space is expected directly after the path. The others stand
        // before it or apart from it, so the path is looked for separately below.
        const std::string expected = k.message.starts_with(" ") ? path.string() + k.message : k.message;
        EXPECT_NE(log.text().find(expected), std::string::npos) << k.label << ": " << log.text();
        EXPECT_NE(log.text().find(path.string()), std::string::npos) << k.label;
        EXPECT_NE(log.file().find("level=\"0\""), std::string::npos) << k.label;
    }
}

TEST(GridReader, MissingFileAndMissingGrid) {
    CapturedLog log;
    GridFileComponent obj(log.get(), log.dir.path());
    obj.setGeometry(2, 3, 0, 0, 10);
    double** g = nullptr;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(throwsCode([&] { obj.readGrid("absent.asc", g, 0, true, false, 0.0, false, true, false); }, 21));
    // Five retries with 200 ms before each make at least 1000 ms. The steady clock is used because
    // changes to the system time do not affect it.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    const std::string name = (log.dir.path() / "absent.asc").string();
    const std::string text = log.text();
    for (int left = 5; left >= 1; --left)
        EXPECT_NE(text.find("error opening " + name + ". Will try again in 200 ms... (retriesleft = " +
                            std::to_string(left) + ")"),
                  std::string::npos);
    EXPECT_NE(text.find("still error opening " + name + " - no retry."), std::string::npos);
    // Only the last attempt is fatal.
    const std::string diag = log.file();
    std::size_t fatal = 0;
    for (std::size_t at = diag.find("level=\"0\""); at != std::string::npos; at = diag.find("level=\"0\"", at + 1)) ++fatal;
    EXPECT_EQ(fatal, 1u);

    log.dir.write("g.asc", asciiGrid(header3x2, "1 2 3 4 5 6"));
    // The fourth argument is now false and g is still null after the failed read above. The file
    // itself is good, so the error comes from the missing memory alone.
    EXPECT_TRUE(throwsCode([&] { obj.readGrid("g.asc", g, 0, false, false, 0.0, false, true, false); }, 22));
    EXPECT_NE(log.text().find(" no memory allocated (pointer given to function is NULL)"), std::string::npos);
}

TEST(GridReader, HeaderComparison) {
    struct Case {
        const char* label;
        std::string header;
        bool resampled;  // the values are no longer the file's cells
        std::vector<double> expected;
    };
    // Cell (2, 1) holds -99999. It is an ordinary value when the header's nodata is -9999, and
    // becomes -9999 only when the header declares -99999 itself.
    const std::string values = "1 2 3\n-99999 5 6\n";
    const Case cases[] = {
        // The third header line is taken by position, whatever its keyword.
        {"xllcenter keyword, corner 500.7 floors like 500.2",
         "ncols 3\nnrows 2\nxllcenter 500.7\nyllcorner 0\ncellsize 10\nnodata_value -9999\n", false,
         {1, 2, 3, -99999, 5, 6}},
        {"file nodata below the model's is mapped",
         "ncols 3\nnrows 2\nxllcorner 500\nyllcorner 0\ncellsize 10\nnodata_value -99999\n", false,
         {1, 2, 3, -9999, 5, 6}},
        {"cell size within the tolerance",
         "ncols 3\nnrows 2\nxllcorner 500\nyllcorner 0\ncellsize 10.000001\nnodata_value -9999\n", false,
         {1, 2, 3, -99999, 5, 6}},
        {"cell size 0.001 away", "ncols 3\nnrows 2\nxllcorner 500\nyllcorner 0\ncellsize 10.001\nnodata_value -9999\n",
         true, {}},
        {"nodata 0 differs", "ncols 3\nnrows 2\nxllcorner 500\nyllcorner 0\ncellsize 10\nnodata_value 0\n", true, {}},
        {"yllcorner floors elsewhere", "ncols 3\nnrows 2\nxllcorner 500\nyllcorner -0.5\ncellsize 10\nnodata -9999\n", true,
         {}},
    };
    for (const auto& k : cases) {
        CapturedLog log;
        GridFileComponent obj(log.get(), log.dir.path());
        // The corner 500.2 is compared by its floor, 500. File corners of 500 and 500.7 therefore
        // agree with it, while a y corner of -0.5 floors to -1 and differs from the model's 0.
        obj.setGeometry(2, 3, 500.2, 0, 10);
        log.dir.write("in.asc", k.header + values);
        OwnedGrid g;
        obj.readGrid("in.asc", g, 0, false, 0.0, false);
        const auto cells = cellsOf(g.rows(), 2, 3);
        // For resampled grids only a departure from the file's cells is checked; the resampled
        // values themselves are covered by the two resampling tests below.
        if (!k.resampled)
            EXPECT_EQ(cells, k.expected) << k.label;
        else
            EXPECT_NE(cells, (std::vector<double>{1, 2, 3, -99999, 5, 6})) << k.label;
    }
}

TEST(GridReader, ResamplingSamplesTheLowerLeftCorner) {
    CapturedLog log;
    GridFileComponent obj(log.get(), log.dir.path());
    // A linear field 2x + 3y given at the centres of 5 x 5 cells of 10 m from (0, 0).
    std::string text = "ncols 5\nnrows 5\nxllcorner 0\nyllcorner 0\ncellsize 10\nnodata_value -9999\n";
    for (int r = 1; r <= 5; ++r)
        for (int c = 1; c <= 5; ++c) {
            // Row 1 is the northernmost, so y falls as r grows. Cell (5, 1) has its centre at (5,
            // 5) and holds 2 * 5 + 3 * 5 = 25. All these values are whole numbers, so the six
            // decimals of to_string lose nothing.
            const double x = (c - 0.5) * 10, y = (5 - r + 0.5) * 10;
            text += std::to_string(2 * x + 3 * y) + (c < 5 ? " " : "\n");
        }
    log.dir.write("linear.asc", text);
    struct Case {
        const char* label;
        double x0, y0, t;
        int rows, columns;
    };
    const Case cases[] = {{"inside", 10, 10, 10, 3, 3}, {"finer cells", 7, 12, 5, 4, 6}};
    for (const auto& k : cases) {
        obj.setGeometry(k.rows, k.columns, k.x0, k.y0, k.t);
        OwnedGrid g;
        obj.readGrid("linear.asc", g, 0, false, 0.0, false);
        for (int r = 1; r <= k.rows; ++r)
            for (int c = 1; c <= k.columns; ++c) {
                // The expected point is the target cell's lower left corner, not its centre. In
                // the first case cell (3, 1) is sampled at (10, 10) and gives 50; its centre (15,
                // 15) would give 75.
                const double x = k.x0 + (c - 1) * k.t, y = k.y0 + (k.rows - r) * k.t;
                // Bilinear interpolation reproduces a linear field exactly between the source
                // centres, here from 5 to 45 in both directions. Both cases stay inside that
                // range, so the tolerance only has to cover rounding.
                EXPECT_NEAR(g[r][c], 2 * x + 3 * y, 1e-9) << k.label << " " << r << "/" << c;
            }
    }
    // Beyond the source's edge the edge values continue: west of column 1
    // the row's first value, north of row 1 the first row.
    obj.setGeometry(1, 1, -40, 200, 10);
    OwnedGrid edge;
    obj.readGrid("linear.asc", edge, 0, false, 0.0, false);
    // The point (-40, 200) is held at the nearest centre, (5, 45) in row 1, column 1, which gives
    // 10 + 135 = 145.
    EXPECT_NEAR(edge[1][1], 2 * 5 + 3 * 45, 1e-9);
}

TEST(GridReader, ResamplingOfTheModelsOwnGeometry) {
    // nodata_value 0 makes the file differ: it is resampled, its zeros are data.
    CapturedLog log;
    GridFileComponent obj(log.get(), log.dir.path());
    // With equal geometry each lower left corner lies midway between four source centres, so all
    // four weights are 1/4.
    obj.setGeometry(3, 3, 0, 0, 10);
    log.dir.write("g.asc", "ncols 3\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 10\nnodata_value 0\n"
                           "1 2 4\n8 0 32\n64 -9999 256\n");
    OwnedGrid g;
    obj.readGrid("g.asc", g, 0, false, 0.0, false);
    // Cell (r, c) is the mean of (r, c-1), (r, c), (r+1, c-1), (r+1, c), clamped at the edges.
    EXPECT_DOUBLE_EQ(g[1][1], (1 + 1 + 8 + 8) / 4.0);
    // The file's nodata value 0 takes part as a number: (1 + 2 + 8 + 0) / 4 = 2.75. If it counted
    // as missing, this cell would be nodata.
    EXPECT_DOUBLE_EQ(g[1][2], (1 + 2 + 8 + 0) / 4.0);
    EXPECT_DOUBLE_EQ(g[1][3], (2 + 4 + 0 + 32) / 4.0);
    EXPECT_DOUBLE_EQ(g[2][1], (8 + 8 + 64 + 64) / 4.0);
    // The -9999 at (3, 2) counts as missing although the header declares 0. It spoils each target
    // cell that draws on it, which here are (2, 2), (2, 3), (3, 2) and (3, 3).
    EXPECT_EQ(g[2][2], -9999.0);  // one of the four is -9999
    EXPECT_EQ(g[2][3], -9999.0);
    EXPECT_DOUBLE_EQ(g[3][1], 64.0);  // the last row continues downward
    EXPECT_EQ(g[3][2], -9999.0);

    // A mask cell at -9999 or below passes its value through.
    OwnedGrid mask = gridOf(3, 3, {0, 0, 0, 0, 0, 0, 0, 0, -12345});
    obj.setMask(mask.rows());
    obj.readGrid("g.asc", g, 0, false, 0.0, false);
    EXPECT_EQ(g[3][3], -12345.0);
    // A mask value of 0 leaves the sampled value alone, here (1 + 1 + 8 + 8) / 4 = 4.5 as in the
    // read without a mask.
    EXPECT_DOUBLE_EQ(g[1][1], 4.5);
}

namespace {

// A component with a zone grid in registry entry 1.
struct HoleFixture {
    // The order of the members matters. The log comes first because the component and the working
    // directory are built from it; on destruction, which runs in reverse, the old directory is
    // restored before the log goes.
    CapturedLog log;
    GridRegistry registry;
    GridFileComponent obj{log.get(), log.dir.path()};
    OwnedGrid zones;
    WorkingDirectory cwd{log.dir.path()};
    HoleFixture(int rows, int columns, const std::vector<double>& zoneValues) {
        obj.setGeometry(rows, columns, 0, 0, 1);
        obj.setGridRegistry(&registry);
        // The zones are kept in a member because registerGrid gets only their row pointer, and the
        // reads come after this constructor has ended.
        zones = gridOf(rows, columns, zoneValues);
        obj.registerGrid(1, "zones.asc", zones.rows(), nullptr, 0, "zones", 0, 1, rows);
    }
    std::string header(int rows, int columns, double nodata = -9999) const {
        return "ncols " + std::to_string(columns) + "\nnrows " + std::to_string(rows) +
               "\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value " + std::to_string(nodata) + "\n";
    }
};

std::string rowsText(int rows, int columns, const std::vector<double>& v) {
    std::string t;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) t += std::to_string(v[static_cast<std::size_t>(r * columns + c)]) + " ";
    return t;
}

}  // namespace

TEST(GridHoleFilling, WideningTriangleOrder) {
    // The hole at (4, 4) is surrounded by holes on its row and the rows
    // around; ring 1 reaches (5, 2) before the diagonal neighbour (3, 3).
    const int n = 7;
    std::vector<double> values(n * n);
    for (int i = 0; i < n * n; ++i) values[static_cast<std::size_t>(i)] = 100 + i;
    // Maps 1-based grid coordinates to the flat list and returns a reference, so holes can be
    // written through it. Cell (5, 2) is index 4 * 7 + 1 = 29 with the value 129.
    auto at = [&](int r, int c) -> double& { return values[static_cast<std::size_t>((r - 1) * n + (c - 1))]; };
    // Both values are copied before the holes are written: 129 at (5, 2) and 116 at (3, 3).
    // Neither cell becomes a hole, so the result shows which one the search meets first.
    const double below = at(5, 2), diagonal = at(3, 3);
    for (auto [r, c] : {std::pair{3, 4}, {4, 3}, {4, 4}, {4, 5}, {5, 3}, {5, 4}, {5, 5}, {5, 6}}) at(r, c) = -9999;
    HoleFixture f(n, n, std::vector<double>(n * n, 1.0));
    f.log.dir.write("h.asc", f.header(n, n) + rowsText(n, n, values));
    OwnedGrid g;
    f.obj.readGrid("h.asc", g, 1, true, 0.0, true);
    EXPECT_EQ(g[4][4], below);
    EXPECT_NE(g[4][4], diagonal);
    // Cell (3, 4) is filled with 110 from (2, 4). Cell (4, 4) does not take over that 110 from the
    // hole above it but gets 129 from the file's own values.
    EXPECT_EQ(g[3][4], at(2, 4));  // the tip of ring 1 lies one row above
    const std::string name = (f.log.dir.path() / "h.asc").string();
    const std::string text = f.log.text();
    EXPECT_NE(text.find("... " + name + " checking nodata values and replace"), std::string::npos);
    EXPECT_NE(text.find("y: 4 x: 4in " + name + ": -9999 replaced by " + std::to_string(static_cast<int>(below))),
              std::string::npos);
    EXPECT_NE(text.find("In " + name + ": 8 nodata values replaced!"), std::string::npos);
    const std::string modelLog = readFile(f.log.dir.file("modell_0.log"));
    EXPECT_NE(modelLog.find("y: 4 x: 4  in " + name + " -9999.000000 replaced by " +
                            std::to_string(static_cast<int>(below)) + ".000000!\n"),
              std::string::npos);
    EXPECT_NE(modelLog.find("in " + name + ": 8 nodata values replaced!\n\n"), std::string::npos);
}

TEST(GridHoleFilling, TooBigHole) {
    // Rows 1..11 are holes, row 12 holds values: eleven rows away from row 1.
    const int rows = 12, columns = 3;
    std::vector<double> values(rows * columns, -9999.0);
    for (int c = 0; c < columns; ++c) values[static_cast<std::size_t>(11 * columns + c)] = 7;
    std::vector<double> zones(rows * columns, 1.0);
    zones[0] = -9999.0;  // (1, 1) lies outside the domain: the first hole is (1, 2)
    HoleFixture f(rows, columns, zones);
    f.log.dir.write("h.asc", f.header(rows, columns) + rowsText(rows, columns, values));
    OwnedGrid g;
    EXPECT_TRUE(throwsCode([&] { f.obj.readGrid("h.asc", g, 1, false, 0.0, true); }, 25));
    const std::string name = (f.log.dir.path() / "h.asc").string();
    // The two logs write the position in opposite order: row 1, column 2 appears as 1/2 here and
    // as 2/1 in modell_0.log.
    EXPECT_NE(f.log.text().find("In " + name + " is a too big hole at x/y = 1/2!"), std::string::npos);
    EXPECT_NE(readFile(f.log.dir.file("modell_0.log")).find("In " + name + " is a too big hole at x/y = 2/1\n!\n"),
              std::string::npos);
    // Without the neighbour search, every hole takes the fill value.
    f.obj.readGrid("h.asc", g, 1, false, 3.5, false);
    EXPECT_EQ(g[1][2], 3.5);
    EXPECT_EQ(g[11][3], 3.5);
    // The zone grid is -9999 at this cell, so it is not treated as a hole and does not receive
    // 3.5.
    EXPECT_EQ(g[1][1], -9999.0);
}

TEST(GridHoleFilling, FillValueDomainAndNodataMapping) {
    const std::vector<double> zones = {-9999, 1, 1, 1, 1, 1};
    struct Case {
        const char* label;
        double fileNodata;
        std::vector<double> values;
        int fillMode;
        std::vector<double> expected;
    };
    // Cell (1, 1) lies outside the domain. In mode 2 its 5 is overwritten with nodata only if the
    // grid has a hole inside the domain; mode 0 leaves it alone. A file nodata of -99999 is turned
    // into -9999, and the holes are found all the same.
    const Case cases[] = {
        {"mode 2, holes become 0, outside becomes nodata", -9999, {5, -9999, 2, 3, -9999, 4}, 2,
         {-9999, 0, 2, 3, 0, 4}},
        {"no hole: outside keeps its value", -9999, {5, 1, 2, 3, 6, 4}, 2, {5, 1, 2, 3, 6, 4}},
        {"file nodata -99999 still finds its holes", -99999, {5, -99999, 2, 3, -99999, 4}, 2,
         {-9999, 0, 2, 3, 0, 4}},
        {"mode 0 maps the file nodata only", -99999, {5, -99999, 2, 3, -99999, 4}, 0,
         {5, -9999, 2, 3, -9999, 4}},
    };
    for (const auto& k : cases) {
        // Each case has its own fixture, so log, registry and directory start fresh, and the
        // previous working directory is back before the next one begins.
        HoleFixture f(2, 3, zones);
        f.log.dir.write("h.asc", f.header(2, 3, k.fileNodata) + rowsText(2, 3, k.values));
        OwnedGrid g;
        f.obj.readGrid("h.asc", g, k.fillMode, false, 0.0, true);
        EXPECT_EQ(cellsOf(g.rows(), 2, 3), k.expected) << k.label;
    }
}

TEST(GridHoleFilling, NeedsTheZoneGrid) {
    CapturedLog log;
    WorkingDirectory cwd(log.dir.path());
    GridFileComponent obj(log.get(), log.dir.path());
    obj.setGeometry(2, 3, 0, 0, 10);
    log.dir.write("g.asc", asciiGrid(header3x2, "1 2 3 4 5 6"));
    OwnedGrid g;
    // No registry is set here, while the file is readable and matches the geometry. Error 33
    // therefore comes from asking for fill mode 2 without a zone grid.
    EXPECT_TRUE(throwsCode([&] { obj.readGrid("g.asc", g, 2, false, 0.0, false); }, 33));
}

TEST(GridReader, SigintHandlerAfterwards) {
    CapturedLog log;
    GridFileComponent obj(log.get(), log.dir.path());
    obj.setGeometry(2, 3, 0, 0, 10);
    log.dir.write("g.asc", asciiGrid(header3x2, "1 2 3 4 5 6"));
    // Called before the read, so that the handler found afterwards is the one the read left and
    // not a remnant of an earlier test in the same process.
    resetCtrlCHandler();
    OwnedGrid g;
    obj.readGrid("g.asc", g, 0, false, 0.0, false);
    struct sigaction current {};
    // With a null new action sigaction only reports the current handler and changes nothing.
    sigaction(SIGINT, nullptr, &current);
    EXPECT_EQ(current.sa_handler, onCtrlC);
    resetCtrlCHandler();
}
