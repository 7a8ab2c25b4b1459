// Feeds arbitrary bytes to the reader of the zone grid's header as a file.
// Every outcome must be a header or an int error code; a header that is
// accepted declares no more cells than the file can hold values for, so the
// model grid made from it stays within what the input can fill.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include "config/derived_grids.h"
#include "shell/log/logger.h"

namespace {

struct NullBuffer : std::streambuf {
    int overflow(int c) override { return c; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("fuzz_zone_grid_header_" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    static NullBuffer nullBuffer;
    static std::ostream console(&nullBuffer);
    static Logger log("/dev/null", 4, console);
    const std::string file = (dir / "zones.grd").string();
    {
        std::FILE* f = std::fopen(file.c_str(), "wb");
        if (!f) return 0;
        const bool written = std::fwrite(data, 1, size, f) == size;
        if (std::fclose(f) != 0 || !written) return 0;
    }
    try {
        const GridHeader h = readZoneGridFileHeader(log, file);
        if (h.ncols < 1 || h.nrows < 1) std::abort();
        // A value takes at least one byte (four or eight in a binary file).
        if (static_cast<double>(h.ncols) * static_cast<double>(h.nrows) > static_cast<double>(size)) std::abort();
    } catch (int) {
    }
    return 0;
}
