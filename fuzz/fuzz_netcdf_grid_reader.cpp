// Feeds arbitrary bytes to the netCDF branch of the grid reader as a file.
// The first byte chooses the record and whether the slice is taken cell by
// cell or resampled onto the model grid; the rest is the file.  Every outcome
// must be a grid of the model geometry or an int error code: never a crash, a
// leak or an allocation beyond what the file and the model grid allow.
//
// The files are of the classic formats, whose header the reader checks before
// the netCDF library reads it.  A netCDF-4 file is parsed by the HDF5 library
// alone, whose faults on broken files are not the reader's; such inputs are
// passed over.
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
    // Every read opens the file anew: the reader would otherwise serve the
    // previous input from the file it keeps open.
    void closeInputs() { closeNetcdfInputs(); }
};

struct Setup {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("fuzz_netcdf_grid_reader_" + std::to_string(::getpid()));
    NullBuffer nullBuffer;
    std::ostream console{&nullBuffer};
    std::unique_ptr<Logger> logger;
    std::unique_ptr<FuzzComponent> component;
    std::string file;
    Setup() {
        std::filesystem::create_directories(dir);
        logger = std::make_unique<Logger>("/dev/null", 4, console);
        component = std::make_unique<FuzzComponent>(logger.get());
        file = (dir / "input.nc").string();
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
    if (size >= 5 && data[2] == 'H' && data[3] == 'D' && data[4] == 'F') return 0;
    {
        std::FILE* f = std::fopen(s.file.c_str(), "wb");
        if (!f) return 0;
        const bool written = std::fwrite(data + 1, 1, size - 1, f) == size - 1;
        if (std::fclose(f) != 0 || !written) return 0;
    }
    FuzzComponent& obj = *s.component;
    if (choice & 1)
        obj.setGifGeoreference(9999.0, 9999.0, 9999.0, nullptr);  // cell by cell
    else
        obj.setGifGeoreference(5.0, 5.0, 10.0 / (1 + (choice >> 5)), nullptr);
    const std::string input = s.file + "<v>" + std::to_string((choice >> 1) % 4);
    OwnedGrid grid;
    try {
        obj.readGrid(input, grid, 0, false, 0.0, false);
        if (!grid) std::abort();
        double sum = 0.0;
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= columns; ++c) sum += grid[r][c];
        volatile double keep = sum;
        (void)keep;
    } catch (int) {
    }
    obj.closeInputs();
    return 0;
}
