// Feeds arbitrary bytes to the grid and stack readers as a file.  The first
// byte chooses grid or stack, the fill mode, the neighbour search and whether
// the reader allocates; the rest is the file.  Every outcome must be a grid
// (or stack) of the model geometry or an int error code: never a crash, a
// hang, a leak or an allocation beyond what the file can fill.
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

constexpr int rows = 4;
constexpr int columns = 5;

struct NullBuffer : std::streambuf {
    int overflow(int c) override { return c; }
};

class FuzzComponent : public modelobject {
public:
    FuzzComponent(Logger* log, GridRegistry* registry) : modelobject(log, "", false, false, false, "", "") {
        name = "fuzz";
        nrows = rows;
        ncols = columns;
        firstRow = 1;
        lastRow = rows;
        xllcorner = 0;
        yllcorner = 0;
        cellsize = 10;
        setGridRegistry(registry);
    }
};

struct Setup {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("fuzz_grid_reader_" + std::to_string(::getpid()));
    NullBuffer nullBuffer;
    std::ostream console{&nullBuffer};
    std::unique_ptr<Logger> logger;
    GridRegistry registry;
    std::unique_ptr<FuzzComponent> component;
    OwnedGrid zones;
    std::string file;
    Setup() {
        std::filesystem::create_directories(dir);
        // The hole filling appends to "modell_0.log" in the working directory.
        std::filesystem::current_path(dir);
        logger = std::make_unique<Logger>("/dev/null", 4, console);
        component = std::make_unique<FuzzComponent>(logger.get(), &registry);
        zones = OwnedGrid(nullptr, 1, rows, 1, columns, rows);
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= columns; ++c) zones[r][c] = (r + c) % 4 == 0 ? -9999.0 : 1.0;
        component->registerGrid(1, "zones", zones.rows(), nullptr, 0, "zones", 0, 1, rows);
        file = (dir / "input.grd").string();
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Setup& s = setup();
    const std::uint8_t choice = data[0];
    {
        std::FILE* f = std::fopen(s.file.c_str(), "wb");
        if (!f) return 0;
        const bool written = std::fwrite(data + 1, 1, size - 1, f) == size - 1;
        if (std::fclose(f) != 0 || !written) return 0;
    }
    std::remove("modell_0.log");
    FuzzComponent& obj = *s.component;
    if (choice & 1) {
        OwnedStack stack;
        try {
            const int top = obj.readStack(s.file, stack);
            if (top < 0 || !stack) std::abort();
            double sum = 0.0;
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= columns; ++c)
                    for (int k = 0; k <= top; ++k) sum += stack[r][c][k];
            volatile double keep = sum;
            (void)keep;
        } catch (int) {
        }
        return 0;
    }
    const int fillMode = (choice >> 1) % 3;
    const bool fromNeighbours = (choice & 8) != 0;
    const bool allocate = (choice & 16) != 0;
    OwnedGrid own = allocate ? OwnedGrid() : OwnedGrid(nullptr, 1, rows, 1, columns, rows);
    double** grid = own ? own.rows() : nullptr;
    int first = 1, last = rows;
    try {
        obj.readGrid(s.file, grid, fillMode, allocate, false, -1.0, fromNeighbours, (choice & 32) != 0,
                     (choice & 64) != 0);
        if (!grid) std::abort();
        double sum = 0.0;
        for (int r = first; r <= last; ++r)
            for (int c = 1; c <= columns; ++c) sum += grid[r][c];
        volatile double keep = sum;
        (void)keep;
    } catch (int) {
        if (allocate && grid) std::abort();  // a failed read hands out no grid
    }
    if (allocate && grid) obj.free_matrix(grid, first, last, 1, columns);
    return 0;
}
