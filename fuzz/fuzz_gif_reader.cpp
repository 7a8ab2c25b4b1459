// Feeds arbitrary bytes to the GIF input grid reader.  The first byte chooses
// the placement (the image's own pixel size or one shifted across the model
// grid); the rest is the file, whose first four bytes are made "GIF8" so the
// grid reader always takes the image branch.  Every outcome must be a model
// grid or the int code 22: never a crash, a hang, a read outside the code
// table or an allocation beyond what the file can describe.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "framework/modelobject.h"
#include "shell/log/logger.h"

namespace {

constexpr int rows = 6;
constexpr int columns = 7;

struct NullBuffer : std::streambuf {
    int overflow(int c) override { return c; }
};

class FuzzComponent : public modelobject {
public:
    explicit FuzzComponent(Logger* log) : modelobject(log, "", false, false, false, "", "") {
        name = "fuzz";
        nrows = rows;
        ncols = columns;
        firstRow = 1;
        lastRow = rows;
        xllcorner = 0;
        yllcorner = 0;
        cellsize = 10;
    }
};

struct Setup {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("fuzz_gif_reader_" + std::to_string(::getpid()));
    NullBuffer nullBuffer;
    std::ostream console{&nullBuffer};
    std::unique_ptr<Logger> logger;
    std::unique_ptr<FuzzComponent> component;
    std::string file;
    Setup() {
        std::filesystem::create_directories(dir);
        logger = std::make_unique<Logger>("/dev/null", 4, console);
        component = std::make_unique<FuzzComponent>(logger.get());
        file = (dir / "input.gif").string();
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    Setup& s = setup();
    const std::uint8_t choice = data[0];
    std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    if (bytes.size() < 4) bytes.resize(4);
    bytes.replace(0, 4, "GIF8");
    {
        std::FILE* f = std::fopen(s.file.c_str(), "wb");
        if (!f) return 0;
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        if (std::fclose(f) != 0 || !written) return 0;
    }
    FuzzComponent& obj = *s.component;
    // Pixels of 10 (one per model cell) or of 3 + (choice & 15), placed from -20.
    const double pixel = (choice & 128) ? 3.0 + (choice & 15) : 10.0;
    obj.setGifGeoreference((choice & 64) ? -20.0 : 0.0 - pixel / 2, (choice & 64) ? -20.0 : 0.0 - pixel / 2, pixel,
                           nullptr);
    OwnedGrid grid;
    try {
        obj.readGrid(s.file, grid, 0, false, 0.0, false);
        double sum = 0.0;
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= columns; ++c) sum += grid[r][c];
        volatile double keep = sum;
        (void)keep;
    } catch (int code) {
        if (code != 22) std::abort();
    }
    return 0;
}
