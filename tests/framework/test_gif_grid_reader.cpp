// GIF input grids: images assembled byte by byte here, their LZW data coded
// by a small encoder of this file (checked against a hand-assembled stream),
// decode to their source pixels (8-bit and 4-bit, interlaced, placed at their
// left and top, behind extensions, across clear codes and a full code table,
// with the "KwKwK" case); the value mapping against values computed by hand;
// every refusal with its text and code 22.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "framework/gif_grid_reader.h"
#include "framework_test_support.h"
#include "grid_file_fixture.h"

using testsupport::CapturedLog;
using testsupport::throwsCode;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The GIF flavour of LZW: codes least significant bit first; the code width
// grows when the decoder's table (one entry behind the encoder's) reaches
// the width's limit.  clearAfter > 0 puts a clear code after that many codes.
Bytes lzwEncode(const Bytes& pixels, int minCodeSize, int clearAfter = 0) {
    const int clear = 1 << minCodeSize, end = clear + 1;
    Bytes out;
    std::uint32_t bits = 0;
    int held = 0;
    int width = minCodeSize + 1;
    int decoderSize = clear + 2;
    bool firstAfterClear = true;
    std::map<std::pair<int, int>, int> table;
    int next = clear + 2;
    int codesSinceClear = 0;
    auto put = [&](int code) {
        bits |= static_cast<std::uint32_t>(code) << held;
        held += width;
        while (held >= 8) {
            out.push_back(static_cast<std::uint8_t>(bits & 0xFF));
            bits >>= 8;
            held -= 8;
        }
    };
    auto emit = [&](int code) {
        put(code);
        if (!firstAfterClear && decoderSize < 4096) {
            ++decoderSize;
            if (decoderSize == (1 << width) && width < 12) ++width;
        }
        firstAfterClear = false;
        ++codesSinceClear;
    };
    auto emitClear = [&] {
        put(clear);
        table.clear();
        next = clear + 2;
        width = minCodeSize + 1;
        decoderSize = clear + 2;
        firstAfterClear = true;
        codesSinceClear = 0;
    };
    emitClear();
    int current = -1;
    for (const std::uint8_t p : pixels) {
        if (current < 0) {
            current = p;
            continue;
        }
        const auto found = table.find({current, p});
        if (found != table.end()) {
            current = found->second;
            continue;
        }
        emit(current);
        if (next < 4096) table[{current, p}] = next++;
        current = p;
        if (clearAfter > 0 && codesSinceClear >= clearAfter) emitClear();
    }
    if (current >= 0) emit(current);
    put(end);
    if (held > 0) out.push_back(static_cast<std::uint8_t>(bits & 0xFF));
    return out;
}

void word(Bytes& b, int v) {
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Signature, logical screen descriptor and a global colour table of
// 2^tableBits entries (none for 0).
Bytes screen(int width, int height, int tableBits, const char* signature = "GIF89a") {
    Bytes b(signature, signature + 6);
    word(b, width);
    word(b, height);
    b.push_back(tableBits ? static_cast<std::uint8_t>(0x80 | (tableBits - 1)) : 0);
    b.push_back(0);
    b.push_back(0);
    if (tableBits) b.resize(b.size() + 3 * (std::size_t{1} << tableBits), 0x7F);
    return b;
}

// An image: descriptor, local colour table, code size and the LZW data in
// sub-blocks of at most 255 bytes.
Bytes image(int left, int top, int width, int height, bool interlaced, int minCodeSize, const Bytes& data,
            int localTableBits = 0) {
    Bytes b{0x2C};
    word(b, left);
    word(b, top);
    word(b, width);
    word(b, height);
    b.push_back(static_cast<std::uint8_t>((interlaced ? 0x40 : 0) | (localTableBits ? 0x80 | (localTableBits - 1) : 0)));
    if (localTableBits) b.resize(b.size() + 3 * (std::size_t{1} << localTableBits), 0x11);
    b.push_back(static_cast<std::uint8_t>(minCodeSize));
    for (std::size_t at = 0; at < data.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, data.size() - at);
        b.push_back(static_cast<std::uint8_t>(n));
        b.insert(b.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                 data.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    b.push_back(0);
    return b;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

const Bytes trailer{0x3B};
const Bytes graphicControl{0x21, 0xF9, 0x04, 0x01, 0x0A, 0x00, 0x05, 0x00};
const Bytes comment{0x21, 0xFE, 0x05, 'h', 'e', 'l', 'l', 'o', 0x00};
const Bytes application{0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0',
                        0x03, 0x01, 0x00, 0x00, 0x00};
const Bytes plainText{0x21, 0x01, 0x0C, 0, 0, 0, 0, 8, 0, 8, 0, 1, 1, 0, 1, 0x02, 'a', 'b', 0x00};

// Decodes a file into a screen grid; cell (r, c) of the result is row r,
// column c counted from 1.
struct Decoded {
    int width = 0, height = 0;
    OwnedGrid grid;
};
Decoded decodeBytes(const testsupport::TemporaryDirectory& dir, const Bytes& bytes) {
    const auto path = dir.write("image.gif", std::string(bytes.begin(), bytes.end()));
    GifGridReader reader(path.string());
    Decoded d;
    reader.readHeader(d.width, d.height);
    d.grid = OwnedGrid(nullptr, 1, d.height, 1, d.width, d.height);
    reader.decode(d.grid.rows());
    return d;
}

// Pixels with runs (for the "KwKwK" case) and a spread of values.
Bytes pattern(int count, int modulus) {
    Bytes p;
    for (int i = 0; i < count; ++i)
        p.push_back(static_cast<std::uint8_t>(modulus == 1 ? 9 : i % 7 < 4 ? 3 : (i * 37 / 5) % modulus));
    return p;
}

void expectPixels(const Decoded& d, const Bytes& rowMajor, int width, int height, int left = 0, int top = 0) {
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            const std::uint8_t p = rowMajor[static_cast<std::size_t>(r * width + c)];
            EXPECT_EQ(d.grid[top + r + 1][left + c + 1], p == 255 ? -9999.0 : p) << r << " " << c;
        }
}

}  // namespace

TEST(GifLzw, HandAssembledStreamWithKwKwKAndWidthGrowth) {
    // Four pixels of index 1, code size 2: clear 4, 1, 6 (the string "1 1"
    // before its entry exists), 1, end 5; the width goes from 3 to 4 bits
    // after the table reaches 8 entries.
    const Bytes hand{0x8C, 0x53};
    EXPECT_EQ(lzwEncode({1, 1, 1, 1}, 2), hand);
    testsupport::TemporaryDirectory dir;
    const Decoded d = decodeBytes(dir, join({screen(2, 2, 2), image(0, 0, 2, 2, false, 2, hand), trailer}));
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 2; ++c) EXPECT_EQ(d.grid[r][c], 1.0);
}

TEST(GifLzw, ImagesDecodeToTheirSourcePixels) {
    struct Case {
        const char* label;
        int width, height, codeSize, modulus, clearAfter;
        Bytes before;
        const char* signature;
        int localTable;
    } cases[] = {
        {"8-bit behind every extension, with 255", 16, 12, 8, 256, 0,
         join({graphicControl, comment, application, plainText}), "GIF89a", 0},
        {"8-bit with clear codes in the stream", 16, 12, 8, 256, 40, {}, "GIF89a", 0},
        {"4-bit, local colour table", 10, 7, 4, 16, 0, {}, "GIF87a", 4},
        {"8-bit, table full without a clear", 120, 110, 8, 256, 0, {}, "GIF89a", 0},
        {"8-bit, table full with clears", 120, 110, 8, 256, 3000, {}, "GIF89a", 0},
        {"2-bit", 9, 4, 2, 4, 0, {}, "GIF89a", 0},
        {"uniform 8-bit image, as short as LZW gets it", 300, 200, 8, 1, 0, {}, "GIF89a", 0},
    };
    testsupport::TemporaryDirectory dir;
    for (const auto& k : cases) {
        Bytes pixels = pattern(k.width * k.height, k.modulus);
        if (k.modulus == 256) {
            for (std::size_t i = 0; i < pixels.size(); i += 13) pixels[i] = static_cast<std::uint8_t>(i * 7 % 256);
            pixels[5] = 255;
        }
        const Bytes data = lzwEncode(pixels, k.codeSize, k.clearAfter);
        const Decoded d = decodeBytes(
            dir, join({screen(k.width, k.height, k.localTable ? 0 : k.codeSize, k.signature), k.before,
                       image(0, 0, k.width, k.height, false, k.codeSize, data, k.localTable), trailer}));
        ASSERT_EQ(d.width, k.width) << k.label;
        ASSERT_EQ(d.height, k.height) << k.label;
        SCOPED_TRACE(k.label);
        expectPixels(d, pixels, k.width, k.height);
    }
}

TEST(GifLzw, InterlacedRowsGoToTheirTruePlaces) {
    // Rows in the file: pass 1 rows 0 and 8, pass 2 row 4, pass 3 rows 2
    // and 6, pass 4 rows 1, 3, 5, 7 and 9.  Each row holds its own number.
    const int width = 3, height = 10;
    const int fileOrder[height] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
    Bytes inFile, trueOrder;
    for (int row : fileOrder)
        for (int c = 0; c < width; ++c) inFile.push_back(static_cast<std::uint8_t>(10 * row + c));
    for (int row = 0; row < height; ++row)
        for (int c = 0; c < width; ++c) trueOrder.push_back(static_cast<std::uint8_t>(10 * row + c));
    testsupport::TemporaryDirectory dir;
    const Decoded d = decodeBytes(
        dir, join({screen(width, height, 8), image(0, 0, width, height, true, 8, lzwEncode(inFile, 8)), trailer}));
    expectPixels(d, trueOrder, width, height);

    // Three rows: passes 2 and 3 begin beyond the image.
    const Bytes three{1, 2, 3};  // rows 0, 2, 1 of one column
    const Decoded small = decodeBytes(
        dir, join({screen(1, 3, 8), image(0, 0, 1, 3, true, 8, lzwEncode(three, 8)), trailer}));
    EXPECT_EQ(small.grid[1][1], 1.0);
    EXPECT_EQ(small.grid[2][1], 3.0);
    EXPECT_EQ(small.grid[3][1], 2.0);
}

TEST(GifLzw, ImagesArePlacedAtTheirLeftAndTop) {
    // A 6 x 5 screen with a 3 x 2 image at column 2, row 1 (counted from 0)
    // and a 2 x 1 image at the lower right corner, partly off the screen.
    const Bytes first{1, 2, 3, 4, 5, 6}, second{7, 8};
    testsupport::TemporaryDirectory dir;
    const Decoded d = decodeBytes(dir, join({screen(6, 5, 8), image(2, 1, 3, 2, false, 8, lzwEncode(first, 8)),
                                             image(5, 4, 2, 1, false, 8, lzwEncode(second, 8)), trailer}));
    for (int r = 1; r <= 5; ++r)
        for (int c = 1; c <= 6; ++c) {
            double want = -9999.0;
            if (r >= 2 && r <= 3 && c >= 3 && c <= 5) want = first[static_cast<std::size_t>((r - 2) * 3 + (c - 3))];
            if (r == 5 && c == 6) want = 7.0;
            EXPECT_EQ(d.grid[r][c], want) << r << " " << c;
        }
}

TEST(GifMapping, ExponentialLawsWithThresholdAndNodata) {
    struct Case {
        double pixel, f1, x1;
        int threshold;
        double f2, x2, want;
    } cases[] = {
        // Defaults: f = 8.916787e-05, x = 0.0767528404 on both sides of 127.
        {0, 8.916787e-05, 0.0767528404, 127, 8.916787e-05, 0.0767528404, 0.0},
        {1, 8.916787e-05, 0.0767528404, 127, 8.916787e-05, 0.0767528404, 9.628125168560085e-05},
        {127, 8.916787e-05, 0.0767528404, 127, 8.916787e-05, 0.0767528404, 1.5259557662921017},
        {128, 8.916787e-05, 0.0767528404, 127, 8.916787e-05, 0.0767528404, 1.647689141789118},
        {250, 8.916787e-05, 0.0767528404, 127, 8.916787e-05, 0.0767528404, 19210.654287934587},
        {100.5, 8.916787e-05, 0.0767528404, 127, 8.916787e-05, 0.0767528404, 0.19962207503341986},
        {251, 8.916787e-05, 0.0767528404, 127, 8.916787e-05, 0.0767528404, -9999.0},
        {-9999, 8.916787e-05, 0.0767528404, 127, 8.916787e-05, 0.0767528404, -9999.0},
        {-10000, 8.916787e-05, 0.0767528404, 127, 8.916787e-05, 0.0767528404, -10000.0},
        // Own laws: 0.5 e^(0.1 v) up to 15, 2 e^(0.01 v) above.
        {10, 0.5, 0.1, 15, 2.0, 0.01, 1.3591409142295225},
        {20, 0.5, 0.1, 15, 2.0, 0.01, 2.4428055163203397},
    };
    for (const auto& k : cases) {
        OwnedGrid g(nullptr, 1, 1, 1, 2, 1);
        g[1][1] = k.pixel;
        g[1][2] = 7.0;
        GifGridReader::mapPixelValues(g.rows(), 1, 1, 1, 1, k.f1, k.x1, k.threshold, k.f2, k.x2);
        EXPECT_NEAR(g[1][1], k.want, 1e-12 * std::max(1.0, std::abs(k.want))) << k.pixel;
        EXPECT_EQ(g[1][2], 7.0);  // outside the columns given
    }
}

namespace {

class ImageComponent : public GridFileComponent {
public:
    using GridFileComponent::GridFileComponent;
    double xOrigin() const { return gifXOrigin; }
    double yOrigin() const { return gifYOrigin; }
    double pixelSize() const { return gifPixelSize; }
};

}  // namespace

TEST(GifGridFiles, ReadAsInputGridWithDefaultPlacementAndMapping) {
    CapturedLog log;
    ImageComponent component(log.get(), log.dir.path());
    // Model cells of 1000 whose lower-left corners are the pixel centres of
    // an image placed at the default corner (255000, -160000): every model
    // cell takes its own pixel.
    component.setGeometry(2, 3, 255500.0, -159500.0, 1000.0);
    auto writeImage = [&](const Bytes& pixels) {
        const Bytes b = join({screen(3, 2, 8), image(0, 0, 3, 2, false, 8, lzwEncode(pixels, 8)), trailer});
        log.dir.write("radar.gif", std::string(b.begin(), b.end()));
    };
    writeImage({0, 1, 127, 128, 250, 251});
    OwnedGrid g;
    component.readGrid("radar.gif", g, 0, false, 0.0, false);
    const double want[2][3] = {{0.0, 9.628125168560085e-05, 1.5259557662921017},
                               {1.647689141789118, 19210.654287934587, -9999.0}};
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c)
            EXPECT_NEAR(g[r][c], want[r - 1][c - 1], 1e-9 * std::max(1.0, want[r - 1][c - 1])) << r << " " << c;
    EXPECT_EQ(component.xOrigin(), 255000.0);
    EXPECT_EQ(component.yOrigin(), -160000.0);
    EXPECT_EQ(component.pixelSize(), 1000.0);

    // Pixel 255 is nodata, and so is every model cell whose four sampled
    // pixels include it: cell (r, c) samples pixels of rows r - 1 and r
    // (clamped) and columns c and c + 1 (clamped).
    writeImage({0, 1, 127, 128, 250, 255});
    component.readGrid("radar.gif", g, 0, false, 0.0, false);
    EXPECT_EQ(g[2][3], -9999.0);
    EXPECT_EQ(g[2][2], -9999.0);
    EXPECT_NEAR(g[1][3], 1.5259557662921017, 1e-12);
    EXPECT_NEAR(g[2][1], 1.647689141789118, 1e-12);
}

TEST(GifGridFiles, AnImageReplacedBetweenHeaderAndDecodeIsReadAsFirstSeen) {
    // A partner renames a larger image over the input after the screen size
    // has been read: the pixels decoded are those of the image whose size
    // the grid was made for, never the larger one's.
    CapturedLog log;
    ImageComponent component(log.get(), log.dir.path());
    component.setGeometry(2, 3, 255500.0, -159500.0, 1000.0);
    const Bytes small = join({screen(3, 2, 8), image(0, 0, 3, 2, false, 8, lzwEncode({0, 1, 127, 128, 250, 251}, 8)),
                              trailer});
    const Bytes larger = join({screen(40, 30, 8), image(0, 0, 40, 30, false, 8, lzwEncode(pattern(1200, 200), 8)),
                               trailer});
    const auto path = log.dir.write("radar.gif", std::string(small.begin(), small.end()));
    int replaced = 0;
    GifGridReader::beforeDecode = [&](const std::string& name) {
        EXPECT_EQ(name, path.string());
        log.dir.write("radar.gif.new", std::string(larger.begin(), larger.end()));
        std::filesystem::rename(log.dir.file("radar.gif.new"), path);
        ++replaced;
    };
    OwnedGrid g;
    try {
        component.readGrid("radar.gif", g, 0, false, 0.0, false);
    } catch (...) {
        GifGridReader::beforeDecode = nullptr;
        throw;
    }
    GifGridReader::beforeDecode = nullptr;
    ASSERT_EQ(replaced, 1);
    // f1 e^(x1 v) and f2 e^(x2 v) with the default laws; 251 is nodata.
    const double want[2][3] = {{0.0, 9.628125168560085e-05, 1.5259557662921017},
                               {1.647689141789118, 19210.654287934587, -9999.0}};
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c)
            EXPECT_NEAR(g[r][c], want[r - 1][c - 1], 1e-9 * std::max(1.0, want[r - 1][c - 1])) << r << " " << c;

    // The next read sees the larger image.
    component.readGrid("radar.gif", g, 0, false, 0.0, false);
    EXPECT_EQ(replaced, 1);
}

TEST(GifGridFiles, RefusalsWithTheirTextsEndWith22) {
    const Bytes head = screen(2, 2, 2);
    const Bytes good = image(0, 0, 2, 2, false, 2, Bytes{0x8C, 0x53});
    const Bytes complete = join({head, good, trailer});
    struct Case {
        const char* label;
        Bytes bytes;
        std::string text;
    } cases[] = {
        {"graphic control without its end", join({head, {0x21, 0xF9, 0x04, 1, 2, 3, 4, 0x07}, good, trailer}),
         "Graphics COntrol extension found, but block end not found as 0x00 after 4 bytes\n"},
        {"extension label 0x2A", join({head, {0x21, 0x2A, 0x00}, good, trailer}),
         "invalid extension type ID \"0x2A\" found"},
        {"introducer 0x05", join({head, {0x05}, good, trailer}), "invalid extension type ID \"0x5\" found"},
        {"code above the next free code", join({head, image(0, 0, 2, 2, false, 2, {0xCC, 0x01}), trailer}),
         "LZW code 7 above the next free code 6"},
        {"first code after a clear not a pixel", join({head, image(0, 0, 2, 2, false, 2, {0x34}), trailer}),
         "LZW code 6 without a preceding code"},
        {"end code before the last pixel", join({head, image(0, 0, 2, 2, false, 2, {0x4C, 0x01}), trailer}),
         "image data end after 1 of 4 pixels"},
        {"file ends before the trailer", join({head, good}), "file ends before the trailer"},
        {"file ends inside the image data", Bytes(complete.begin(), complete.end() - 4),
         "file ends before the image data is complete"},
        {"file ends in an extension", join({head, {0x21, 0xFE, 0x05, 'a'}}), "file ends in an extension"},
        {"minimum code size 1", join({head, image(0, 0, 2, 2, false, 1, {0x00}), trailer}),
         "invalid LZW minimum code size 1"},
        {"minimum code size 9", join({head, image(0, 0, 2, 2, false, 9, {0x00}), trailer}),
         "invalid LZW minimum code size 9"},
        {"empty screen", join({screen(0, 2, 0), trailer}), "the logical screen has no pixels"},
        {"screen descriptor cut", Bytes(head.begin(), head.begin() + 11),
         "file ends before the logical screen descriptor"},
        {"screen beyond what the file can hold", join({screen(65535, 65535, 0), trailer}),
         "a logical screen of 65535 x 65535 pixels is more than the 14 bytes of the file can hold"},
    };
    for (const auto& k : cases) {
        CapturedLog log;
        GridFileComponent component(log.get(), log.dir.path());
        component.setGeometry(2, 2, 0.0, 0.0, 1.0);
        const auto path = log.dir.write("bad.gif", std::string(k.bytes.begin(), k.bytes.end()));
        OwnedGrid g;
        EXPECT_TRUE(throwsCode([&] { component.readGrid("bad.gif", g, 0, false, 0.0, false); }, 22)) << k.label;
        EXPECT_NE(log.text().find("error reading GIF " + path.string() + " (" + k.text + ")"), std::string::npos)
            << k.label << ": " << log.text();
    }
}
