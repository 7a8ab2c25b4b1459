// Decoding GIF images into grids of palette indices, and the mapping of the
// indices to physical values.

#include "framework/gif_grid_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

constexpr int largestCodeWidth = 12;
// 12 bits can name the codes 0 to 4095, so a table of 4096 entries is full and addCode stops
// there.
constexpr std::size_t largestTableSize = std::size_t{1} << largestCodeWidth;
constexpr double nodata = -9999.0;
// Rows of the four passes of an interlaced image: first row and step.
constexpr int passStart[4] = {0, 4, 2, 1};
// An image of 10 rows arrives in the order 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
constexpr int passStep[4] = {8, 8, 4, 2};

std::string invalidIdentifier(unsigned value) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%X", value);
    return std::string("invalid extension type ID \"0x") + hex + "\" found";
}

// Low byte first: 0x40 0x01 gives 64 + 256 = 320. The index is not checked here, so the caller
// must first make sure that at + 1 lies within the bytes.
int word(const std::vector<std::uint8_t>& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }

}  // namespace

std::uint64_t GifGridReader::largestPixelCount(std::uint64_t fileBytes) {
    // The most pixels come from the narrowest codes (minimum code size 2)
    // without clears: the k-th code stands for at most k pixels, and the
    // code width grows with the table as the decoder's does.  Once the table
    // is full every further 12-bit code stands for at most 4096 pixels.
    std::uint64_t bits = fileBytes * 8;
    std::uint64_t pixels = 0;
    std::uint64_t size = 6;  // clear code 4 + 2
    int width = 3;
    // Two bytes, 16 bits, pay for three codes of 3 bits and one of 4; the 3 bits left are too few
    // for a fifth, so the result is 1 + 2 + 3 + 4 = 10 pixels.
    for (std::uint64_t k = 1;; ++k) {
        if (bits < static_cast<std::uint64_t>(width)) return pixels;
        bits -= static_cast<std::uint64_t>(width);
        pixels += std::min<std::uint64_t>(k, largestTableSize);
        // The first code adds no entry to the table, as in decodeImage, so the growth starts with
        // the second.
        if (k >= 2 && size < largestTableSize) {
            ++size;
            if (size == (std::uint64_t{1} << width) && width < largestCodeWidth) ++width;
        }
        // With the table full, neither the width nor the pixels per code change, so a division
        // replaces the loop, which therefore ends after some four thousand turns however large the
        // file is.
        if (size >= largestTableSize) return pixels + bits / largestCodeWidth * largestTableSize;
    }
}

void GifGridReader::loadFile() {
    std::ifstream in(name, std::ios::binary);
    if (!in) throw GifDecodeError("cannot open the file");
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    position = 0;
}

// The argument completes the message "file ends ...", so callers pass a phrase such as "in an
// extension".
std::uint8_t GifGridReader::nextByte(const char* what) {
    if (position >= bytes.size()) throw GifDecodeError(std::string("file ends ") + what);
    return bytes[position++];
}

void GifGridReader::skipBytes(std::size_t count, const char* what) {
    // Compares with the bytes that are left instead of forming position + count; position never
    // passes the size, so the subtraction cannot wrap.
    if (bytes.size() - position < count) throw GifDecodeError(std::string("file ends ") + what);
    position += count;
}

void GifGridReader::skipSubBlocks(const char* what) {
    // Each sub-block is a length byte and that many data bytes; a length of 0 ends the chain and
    // is consumed too, which leaves position on the next introducer.
    for (std::uint8_t size = nextByte(what); size != 0; size = nextByte(what)) skipBytes(size, what);
}

void GifGridReader::readHeader(int& width, int& height) {
    // Cleared first, so that after a failed read decode loads the file again instead of using the
    // screen size of an earlier one.
    headerRead = false;
    loadFile();
    // Six bytes of signature and seven of screen descriptor; this check also covers the unchecked
    // reads below and of byte 10 in decode.
    if (bytes.size() < 13) throw GifDecodeError("file ends before the logical screen descriptor");
    width = word(bytes, 6);
    height = word(bytes, 8);
    if (width == 0 || height == 0) throw GifDecodeError("the logical screen has no pixels");
    // Widened before multiplying: 65535 x 65535 does not fit a 32-bit int.
    const auto pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    if (pixels > largestPixelCount(bytes.size()))
        throw GifDecodeError("a logical screen of " + std::to_string(width) + " x " + std::to_string(height) +
                             " pixels is more than the " + std::to_string(bytes.size()) +
                             " bytes of the file can hold");
    screenWidth = width;
    screenHeight = height;
    headerRead = true;
}

void GifGridReader::decode(double** grid) {
    if (beforeDecode) beforeDecode(name);
    if (!headerRead) {
        int width = 0, height = 0;
        readHeader(width, height);
    }
    const std::uint8_t screenPacked = bytes[10];
    // Set back to just behind the screen descriptor, so the same bytes can be decoded again.
    position = 13;
    output = grid;
    // Filled before the first image is placed, since putPixel writes only the cells an image
    // covers. The grid is 1-based and must have screenHeight rows of screenWidth columns.
    for (int r = 1; r <= screenHeight; ++r)
        for (int c = 1; c <= screenWidth; ++c) grid[r][c] = nodata;
    // The top bit tells that a table follows, the low three bits its size: 7 gives 2 << 7 = 256
    // colours of three bytes, 768 bytes to skip.
    if (screenPacked & 0x80) skipBytes(3 * (std::size_t{2} << (screenPacked & 7)), "in the global colour table");

    // Leaves only at the trailer or by an exception, so a file without a trailer fails even when
    // its images were complete. Where images overlap, the later one wins, also with its nodata
    // pixels.
    for (;;) {
        const std::uint8_t introducer = nextByte("before the trailer");
        if (introducer == 0x3B) return;
        if (introducer == 0x21) {
            const std::uint8_t label = nextByte("in an extension");
            switch (label) {
                case 0x01: {  // plain text: one block, then data sub-blocks
                    skipBytes(nextByte("in an extension"), "in an extension");
                    skipSubBlocks("in an extension");
                    break;
                }
                case 0xF9: {  // graphic control: one block and its terminator
                    const std::uint8_t size = nextByte("in an extension");
                    skipBytes(size, "in an extension");
                    if (nextByte("in an extension") != 0)
                        throw GifDecodeError(
                            "Graphics COntrol extension found, but block end not found as 0x00 after " +
                            std::to_string(size) + " bytes\n");
                    break;
                }
                case 0xFE:  // comment
                case 0xFF:  // application
                    skipSubBlocks("in an extension");
                    break;
                default:
                    throw GifDecodeError(invalidIdentifier(label));
            }
        } else if (introducer == 0x2C) {
            decodeImage(grid);
        } else {
            throw GifDecodeError(invalidIdentifier(introducer));
        }
    }
}

void GifGridReader::decodeImage(double** grid) {
    output = grid;
    // Skipping the nine bytes first proves that they exist; the fields are then read back from d
    // without further checks.
    skipBytes(9, "in an image descriptor");
    const std::size_t d = position - 9;
    imageLeft = word(bytes, d);
    imageTop = word(bytes, d + 2);
    imageWidth = word(bytes, d + 4);
    imageHeight = word(bytes, d + 6);
    const std::uint8_t packed = bytes[d + 8];
    interlaced = (packed & 0x40) != 0;
    if (packed & 0x80) skipBytes(3 * (std::size_t{2} << (packed & 7)), "in a local colour table");
    imageRow = 0;
    imageColumn = 0;
    interlacePass = 0;
    pixelsPlaced = 0;

    const int minimumCodeSize = nextByte("before the image data");
    // The upper limit of 8 keeps every literal code within one byte, the type of a pixel.
    if (minimumCodeSize < 2 || minimumCodeSize > 8)
        throw GifDecodeError("invalid LZW minimum code size " + std::to_string(minimumCodeSize));
    initialCodeWidth = minimumCodeSize + 1;
    clearCode = 1 << minimumCodeSize;
    // With a minimum code size of 2, the literals are 0 to 3, clear is 4, end is 5, the first free
    // code is 6 and codes start 3 bits wide.
    endCode = clearCode + 1;
    resetCodeTable();

    // Bits left over from one sub-block carry on into the next, as codes may straddle the border.
    // At most 11 bits are held when a byte is added, so 32 bits are ample.
    std::uint32_t bitBuffer = 0;
    int bitsHeld = 0;
    int previous = -1;  // -1: the next code is the first after a clear
    bool ended = false;
    const char* incomplete = "before the image data is complete";
    for (std::uint8_t size = nextByte(incomplete); size != 0; size = nextByte(incomplete)) {
        skipBytes(size, incomplete);
        if (ended) continue;  // data after the end code are passed over
        for (std::size_t i = position - size; i < position && !ended; ++i) {
            bitBuffer |= static_cast<std::uint32_t>(bytes[i]) << bitsHeld;
            bitsHeld += 8;
            // The width is tested anew for each code, because addCode and resetCodeTable may
            // change it between two codes of the same byte.
            while (bitsHeld >= codeWidth) {
                const int code = static_cast<int>(bitBuffer & ((1u << codeWidth) - 1));
                bitBuffer >>= codeWidth;
                bitsHeld -= codeWidth;
                if (code == clearCode) {
                    resetCodeTable();
                    previous = -1;
                    continue;
                }
                if (code == endCode) {
                    ended = true;
                    break;
                }
                const int tableSize = static_cast<int>(prefixes.size());
                // After a clear there is no previous string to extend, so this code must be a
                // literal and adds no entry.
                if (previous < 0) {
                    if (code >= clearCode)
                        throw GifDecodeError("LZW code " + std::to_string(code) + " without a preceding code");
                    emitCode(code);
                } else if (code < tableSize) {
                    // Each new entry is the previous string plus the first byte of the current
                    // one.
                    addCode(previous, firstByteOfCode(code));
                    emitCode(code);
                } else if (code == tableSize) {
                    // The code names the entry about to be made, whose last byte must equal its
                    // first. After literal 1, code 6 in a table of 6 entries becomes (1, 1) and
                    // gives the pixels 1 1. The entry must be added before emitCode looks it up; a
                    // 12-bit code cannot equal 4096, so the table has room here.
                    addCode(previous, firstByteOfCode(previous));
                    emitCode(code);
                } else {
                    throw GifDecodeError("LZW code " + std::to_string(code) + " above the next free code " +
                                         std::to_string(tableSize));
                }
                previous = code;
            }
        }
    }
    // Surplus pixels are dropped uncounted by putPixel, so only a shortage can show here.
    const long long wanted = static_cast<long long>(imageWidth) * imageHeight;
    if (pixelsPlaced < wanted)
        throw GifDecodeError("image data end after " + std::to_string(pixelsPlaced) + " of " +
                             std::to_string(wanted) + " pixels");
}

// Also drops the entries learnt so far. The clear and end codes get entries merely to hold their
// places, so that the next free code is clearCode + 2; decodeImage acts on both before any lookup.
void GifGridReader::resetCodeTable() {
    const auto size = static_cast<std::size_t>(clearCode) + 2;
    prefixes.assign(size, -1);
    suffixes.resize(size);
    for (std::size_t i = 0; i < size; ++i) suffixes[i] = static_cast<std::uint8_t>(i);
    codeWidth = initialCodeWidth;
}

void GifGridReader::addCode(int prefix, std::uint8_t byte) {
    if (prefixes.size() >= largestTableSize) return;  // a full table stays as it is until the next clear
    prefixes.push_back(prefix);
    suffixes.push_back(byte);
    // Widens as soon as the next free code no longer fits: at 8 entries the next code is 8, which
    // needs 4 bits.
    if (prefixes.size() == (std::size_t{1} << codeWidth) && codeWidth < largestCodeWidth) ++codeWidth;
}

// Follows the prefixes back to the literal that begins the string; code must already be in the
// table.
std::uint8_t GifGridReader::firstByteOfCode(int code) const {
    while (prefixes[static_cast<std::size_t>(code)] >= 0) code = prefixes[static_cast<std::size_t>(code)];
    return suffixes[static_cast<std::size_t>(code)];
}

void GifGridReader::emitCode(int code) {
    // Every prefix is an earlier entry, so the chain ends within the table.
    stringBuffer.clear();
    for (int c = code; c >= 0; c = prefixes[static_cast<std::size_t>(c)])
        stringBuffer.push_back(suffixes[static_cast<std::size_t>(c)]);
    // The chain gives the last byte first, hence the reverse order: with 6 = (1, 1) and 7 = (6,
    // 2), code 7 collects 2, 1, 1 and places 1, 1, 2.
    for (auto it = stringBuffer.rbegin(); it != stringBuffer.rend(); ++it) putPixel(*it);
}

void GifGridReader::putPixel(std::uint8_t pixel) {
    if (imageWidth == 0 || imageRow >= imageHeight) return;  // beyond the image: dropped
    const int row = imageTop + imageRow;
    const int column = imageLeft + imageColumn;
    if (row < screenHeight && column < screenWidth) output[row + 1][column + 1] = pixel == 255 ? nodata : pixel;
    // Pixels clipped by the screen's edge count as well, otherwise an image reaching over it would
    // be reported as incomplete.
    ++pixelsPlaced;
    if (++imageColumn < imageWidth) return;
    imageColumn = 0;
    if (!interlaced) {
        ++imageRow;
        return;
    }
    imageRow += passStep[interlacePass];
    // A loop, because a low image can have passes without rows: at height 3, pass 0 ends after row
    // 0, pass 1 would start at row 4 and is skipped, and pass 2 starts at row 2. After the last
    // pass imageRow stays at or above the height, which makes putPixel drop the rest.
    while (imageRow >= imageHeight && interlacePass < 3) {
        ++interlacePass;
        imageRow = passStart[interlacePass];
    }
}

// Works in place on palette indices, so it must run once per grid: a second call would take the
// physical values for indices.
void GifGridReader::mapPixelValues(double** grid, int firstColumn, int lastColumn, int firstRow, int lastRow,
                                   double f1, double x1, int threshold, double f2, double x2) {
    for (int r = firstRow; r <= lastRow; ++r) {
        double* row = grid[r];
        if (!row) continue;
        for (int c = firstColumn; c <= lastColumn; ++c) {
            const double v = row[c];
            // Written as a negation so that a NaN is passed over like nodata.
            if (!(v > nodata)) continue;
            // Zero needs its own case, since the exponential would turn it into f1. The threshold
            // is tested before the limit of 250, so a larger threshold extends the first formula
            // beyond 250.
            if (v == 0.0)
                row[c] = 0.0;
            else if (v <= static_cast<double>(threshold))
                row[c] = f1 * std::exp(x1 * v);
            else if (v <= 250.0)
                row[c] = f2 * std::exp(x2 * v);
            else
                row[c] = nodata;
        }
    }
}
