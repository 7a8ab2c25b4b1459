#pragma once
// GifGridReader: a GIF image (GIF87a or GIF89a) as an input grid.  A pixel's
// value is its palette index (the colour tables are read and not used); index
// 255 stands for nodata (-9999).  The image data are decoded with the GIF
// variant of LZW (codes least significant bit first, 3 to 12 bits wide,
// minimum code sizes 2 to 8).
// Interlaced images are put back into their true row order, and every image
// is placed on the logical screen at its descriptor's left and top; screen
// cells that no image covers are nodata.
//
// Decoding failures are thrown as GifDecodeError with a text; the grid reader
// logs "FATAL: error reading GIF <file> (<text>)" and ends with 22.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

class GifDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class GifGridReader {
public:
    explicit GifGridReader(std::string fileName) : name(std::move(fileName)) {}

    // Reads the whole file once and gives its logical screen's width and
    // height.  A file that cannot be read, that ends before the screen
    // descriptor, whose screen is empty, or whose screen holds more pixels
    // than its bytes could ever encode fails.
    void readHeader(int& width, int& height);
    // Fills rows 1..height, columns 1..width of the screen grid with the pixel
    // values of every image of the file (nodata where no image lies).  The
    // bytes decoded are those readHeader read, so the screen is the one the
    // grid was made for even when the file is replaced in between (without a
    // readHeader before, decode reads the file itself first).
    void decode(double** grid);

    // Test seam: when set, called with the file name at the start of decode,
    // after the header has been read.
    static inline std::function<void(const std::string&)> beforeDecode;

    // The largest number of pixels LZW data of fileBytes bytes can describe.
    static std::uint64_t largestPixelCount(std::uint64_t fileBytes);

    // Pixel values to physical values, in place, for rows firstRow..lastRow
    // and columns firstColumn..lastColumn; values at or below -9999 stay:
    //   0 -> 0; v <= threshold -> f1 * e^(x1 * v); v <= 250 -> f2 * e^(x2 * v);
    //   above 250 -> -9999.
    static void mapPixelValues(double** grid, int firstColumn, int lastColumn, int firstRow, int lastRow, double f1,
                               double x1, int threshold, double f2, double x2);

private:
    // The file's bytes and the read position.
    std::uint8_t nextByte(const char* what);
    void skipBytes(std::size_t count, const char* what);
    void skipSubBlocks(const char* what);
    void loadFile();

    void decodeImage(double** grid);
    // LZW code table.
    void resetCodeTable();
    // Appends the pixels of code's string to the image.
    void emitCode(int code);
    std::uint8_t firstByteOfCode(int code) const;
    void addCode(int prefix, std::uint8_t byte);
    void putPixel(std::uint8_t pixel);

    std::string name;
    std::vector<std::uint8_t> bytes;
    std::size_t position = 0;

    bool headerRead = false;
    int screenWidth = 0;
    int screenHeight = 0;

    // Code table: prefix code (-1 for none) and last byte of each entry.
    std::vector<int> prefixes;
    std::vector<std::uint8_t> suffixes;
    std::vector<std::uint8_t> stringBuffer;
    int initialCodeWidth = 0;
    int codeWidth = 0;
    int clearCode = 0;
    int endCode = 0;

    // The image being decoded and where its next pixel goes.
    double** output = nullptr;
    int imageLeft = 0, imageTop = 0, imageWidth = 0, imageHeight = 0;
    bool interlaced = false;
    long long pixelsPlaced = 0;
    int imageRow = 0;     // 0-based row within the image
    int imageColumn = 0;  // 0-based column within the image
    int interlacePass = 0;
};
