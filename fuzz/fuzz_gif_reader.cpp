// Feeds arbitrary bytes to the GIF input grid reader.  The first byte chooses
// the placement (the image's own pixel size or one shifted across the model
// grid); the rest is the file, whose first four bytes are made "GIF8" so the
// grid reader always takes the image branch.  Every outcome must be a model
// grid or the int code 22: never a crash, a hang, a read outside the code
// table or an allocation beyond what the file can describe.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "grid_fuzz_support.h"

namespace {

constexpr int rows = 6;
constexpr int columns = 7;

gridfuzz::Scene& setup() {
    static gridfuzz::Scene s("fuzz_gif_reader", "input.gif", rows, columns);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    gridfuzz::Scene& s = setup();
    const std::uint8_t choice = data[0];
    std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    if (bytes.size() < 4) bytes.resize(4);
    bytes.replace(0, 4, "GIF8");
    if (!s.writeInput(bytes.data(), bytes.size())) return 0;
    gridfuzz::Component& obj = *s.component;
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
