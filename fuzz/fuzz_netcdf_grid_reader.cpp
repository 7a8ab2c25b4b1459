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

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "grid_fuzz_support.h"

namespace {

constexpr int rows = 4;
constexpr int columns = 5;

gridfuzz::Scene& setup() {
    static gridfuzz::Scene s("fuzz_netcdf_grid_reader", "input.nc", rows, columns);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    gridfuzz::Scene& s = setup();
    const std::uint8_t choice = data[0];
    if (size >= 5 && data[2] == 'H' && data[3] == 'D' && data[4] == 'F') return 0;
    if (!s.writeInput(data + 1, size - 1)) return 0;
    gridfuzz::Component& obj = *s.component;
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
