#pragma once
// Shared pieces of the grid and stack files: the header type, the format
// recognition by the first bytes, the number scanner and formatters that give
// the runtime's "%lf" / "%g" behaviour at memory speed, and the bilinear
// resampling onto the model grid.
//
// Numbers are read as "%lf" reads them (leading white space, an optional sign
// including "+", decimals, exponents, "inf", "infinity", "nan", hexadecimal
// floats, out-of-range values as infinity or zero) and written byte for byte
// as "%g" and "%lf" write them.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Geometry of a grid file or of the model grid.
struct GridHeader {
    int ncols = 0;
    int nrows = 0;
    double xllcorner = 0.0;
    double yllcorner = 0.0;
    double cellsize = 0.0;
    double nodata_value = -9999.0;
};

// Relative tolerance within which two cell sizes count as equal: below the
// 0.001 a differing grid is made of, above the precision of a single-precision
// header value.
inline constexpr double cellsizeTolerance = 1e-6;
bool sameCellsize(double a, double b);

// Largest ncols or nrows a header may declare.
inline constexpr double largestGridDimension = 100000000.0;
// Largest top level a stack header may declare.
inline constexpr double largestStackLevel = 100000000.0;

// The most cells an input grid that is placed on the model grid by
// resampling (a GIF image, a netCDF slice) may hold: 64 cells per model
// cell, and never fewer than 4096 x 4096, so a fine image of a wide area
// still reads for a small model.  A header asking for more is refused before
// anything is allocated.
inline constexpr std::int64_t inputCellsPerModelCell = 64;
inline constexpr std::int64_t leastInputGridCellLimit = std::int64_t{4096} * 4096;
inline std::int64_t largestInputGridCells(int modelRows, int modelColumns) {
    const std::int64_t model = static_cast<std::int64_t>(modelRows > 0 ? modelRows : 0) *
                               static_cast<std::int64_t>(modelColumns > 0 ? modelColumns : 0);
    return model * inputCellsPerModelCell > leastInputGridCellLimit ? model * inputCellsPerModelCell
                                                                     : leastInputGridCellLimit;
}

// ---- formats ---------------------------------------------------------------------

enum class GridFileFormat { netcdf, ascii, binaryDouble, binarySingle, gif, unknown };

// Recognises a grid file by its first bytes, in this order: "HDF" at byte 1 or
// "CDF" at byte 0 (of at least three bytes before a zero byte), "ncol" or
// "NCOL", twelve doubles whose sixth is exactly -9999, six floats whose sixth is
// exactly -9999, "GIF8".  A file too short for the twelve doubles is still
// tested as single precision.
GridFileFormat recogniseGridFormat(std::string_view head);
// How many bytes recogniseGridFormat needs at most.
inline constexpr std::size_t gridFormatProbeBytes = 96;

// ---- files -----------------------------------------------------------------------

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;
// Closes the handle's file; false when the close failed.
bool closeFile(FileHandle& file);
// The size of an open file in bytes, -1 when unknown.
std::int64_t fileSize(std::FILE* file);

// ---- reading numbers -------------------------------------------------------------

// Parses one number as "%lf" does from text that begins at its first byte (no
// white space skipped).  Returns the number of bytes taken, 0 when no number
// stands there.  Text must hold the whole token (up to white space or its end).
std::size_t parseScanfDouble(std::string_view text, double& value);

// Reads a text file token by token through a large buffer, like " %lf" and
// " %s" on a stream.
class TextScanner {
public:
    explicit TextScanner(std::FILE* file, std::size_t chunkBytes = std::size_t{1} << 20);
    // Scans text held in memory, as it would scan a file of that text.
    explicit TextScanner(std::string text);
    // Hands over everything not yet scanned, the rest of the file included,
    // and leaves the scanner at the end (failed() tells a read error).
    std::string takeRest();
    // Skips white space and reads one number ("%lf").  False at the end of
    // the file or when no number stands there (nothing taken then, as scanf).
    bool readDouble(double& value);
    // Skips white space and one word ("%s").  False at the end of the file.
    bool skipWord();
    // The same, keeping the word's first 64 characters in word (for a message
    // that quotes what stands where a number belongs).
    bool readWord(std::string& word);
    // True when a read error (not the end) stopped the file.
    bool failed() const { return readFailed_; }

private:
    // Makes sure at least want bytes lie beyond pos_ unless the file ends.
    void fill(std::size_t want);
    bool skipSpace();
    std::FILE* file_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool atEnd_ = false;
    bool readFailed_ = false;
};

// Reads text that is a plain list of numbers: exactly count white-space
// separated words, each of them one finite number as readDouble reads it
// (no word holding two numbers or other characters).  value(k, v) receives
// the k-th number (from 0) and must write only what belongs to k.  The words
// are parsed by byte ranges in parallel when the count pays for it.  False
// when the text is not such a list; value may then have received some of
// the numbers, and the caller reads the text number by number instead (for
// the messages that name the place of the fault).
bool readPlainNumbers(std::string_view text, std::int64_t count, const std::function<void(std::int64_t, double)>& value);

// The float nearest to a corner coordinate whose floor is the coordinate's
// floor (the next one towards it when rounding crossed a whole number), so a
// single-precision header is read back with the same corner.
double singlePrecisionCorner(double v);

// The buffer a TextScanner needs for this file: its size up to 1 MiB.
std::size_t textChunkBytes(std::FILE* file);

// ---- writing numbers -------------------------------------------------------------

// Enough room for any "%g" text of a double.
inline constexpr std::size_t generalTextBytes = 32;
// Writes value as "%g" (six significant digits) from out; returns the end.
char* formatGeneral(char* out, double value);
// Writes value with the fewest digits that read back as the same double (the
// stored state a later run continues from); returns the end.
char* formatRoundTrip(char* out, double value);
// Appends value as "%lf" (six decimals).
void appendFixed6(std::string& text, double value);
// Appends value as "%lf" when that text reads back as the same header value
// (within the cell size tolerance, and with the same integer floor), else with
// the shortest digits that read back exactly.
void appendHeaderNumber(std::string& text, double value);

// The chunk size of buffered grid output.
inline constexpr std::size_t outputChunkBytes = std::size_t{1} << 20;

// Text of a grid file collected in one large chunk that goes out whenever it
// fills.  After each value and its separator the caller calls flushIfFull;
// the chunk keeps room for one value and two separators past its limit.
class ChunkedTextWriter {
public:
    explicit ChunkedTextWriter(std::FILE* file)
        : file_(file), chunk_(outputChunkBytes + generalTextBytes + 2), p_(chunk_.data()) {}
    void putNumber(double value) { p_ = formatGeneral(p_, value); }
    void putRoundTripNumber(double value) { p_ = formatRoundTrip(p_, value); }
    void putText(const char* text, std::size_t length) {
        std::memcpy(p_, text, length);
        p_ += length;
    }
    void put(char c) { *p_++ = c; }
    // False when the file took fewer bytes than the chunk held.
    bool flushIfFull() { return p_ < chunk_.data() + outputChunkBytes || flush(); }
    bool flush();

private:
    std::FILE* file_;
    std::vector<char> chunk_;
    char* p_;
};

// Writes count values as float (single) or double, converting through floats;
// false when the file took fewer.
bool writeBinaryValues(std::FILE* file, const double* values, std::size_t count, bool single,
                       std::vector<float>& floats);
// The twelve header values of a binary grid or stack as they go to the file: a
// single-precision file gets its corners from singlePrecisionCorner.
std::array<double, 12> binaryHeaderValues(const std::array<double, 12>& header, bool single);

// ---- resampling ------------------------------------------------------------------

// A whole-numbered v as an index clamped to lo..hi; safe for any double
// (NaN gives lo).
inline int clampedIndex(double v, int lo, int hi) {
    if (!(v >= lo)) return lo;
    if (v >= hi) return hi;
    return static_cast<int>(v);
}

// Bilinear resampling of a source grid of ns rows and ms columns (value(i, j)
// for row i 1..ns from north, column j 1..ms; lower-left corner X0, Y0, cell
// size s) onto target rows 1..n, columns 1..m (lower-left corner x0, y0, cell
// size t).  Each target cell samples its lower-left corner.  A mask of the
// target's shape holding -9999 or less there passes its value through.  Any of
// the four source values at -9999 or less gives -9999; beyond the source's
// edges the edge values continue.
template <typename SourceValue>
void resampleToModelGrid(SourceValue&& value, int ms, int ns, double X0, double Y0, double s, double** target, int m,
                         int n, double x0, double y0, double t, double* const* mask) {
    for (int r = 1; r <= n; ++r) {
        double* row = target[r];
        if (!row) continue;
        const double y = y0 + (n - r) * t;
        // Both indices of a pair are clamped after they are formed, so at the
        // edges they fall together and the edge values continue outward.
        const double rowBelow = ns - std::floor((y - Y0 - s / 2) / s);
        const int i = clampedIndex(rowBelow, 1, ns);
        const int i2 = clampedIndex(rowBelow - 1.0, 1, ns);
        const double yc = Y0 + (ns - i + 0.5) * s;
        const double H = (y - yc) / s;
        for (int c = 1; c <= m; ++c) {
            if (mask && mask[r] && mask[r][c] <= -9999.0) {
                row[c] = mask[r][c];
                continue;
            }
            const double x = x0 + (c - 1) * t;
            const double columnWest = std::floor((x - X0 - s / 2) / s) + 1.0;
            const int j = clampedIndex(columnWest, 1, ms);
            const int j2 = clampedIndex(columnWest + 1.0, 1, ms);
            const double a = value(i, j), b = value(i, j2), cc = value(i2, j), d = value(i2, j2);
            if (a <= -9999.0 || b <= -9999.0 || cc <= -9999.0 || d <= -9999.0) {
                row[c] = -9999.0;
                continue;
            }
            const double xc = X0 + (j - 0.5) * s;
            const double G = (x - xc) / s;
            row[c] = (1 - G) * (1 - H) * a + G * (1 - H) * b + (1 - G) * H * cc + G * H * d;
        }
    }
}
