// Feeds arbitrary bytes to the dated-table reader as a table file and walks
// every row; the reader must end in an orderly state and never read outside
// its rows.  The first byte chooses the block size, so block refills happen.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "framework/time_series_table.h"

namespace {

const std::string& scratchFile() {
    static const std::string name = "/tmp/fuzz_time_series_table_" + std::to_string(::getpid()) + ".txt";
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int blockSize = 16 + 8 * data[0];
    {
        std::FILE* f = std::fopen(scratchFile().c_str(), "wb");
        if (!f) return 0;
        const bool written = std::fwrite(data + 1, 1, size - 1, f) == size - 1;
        if (std::fclose(f) != 0 || !written) return 0;
    }
    TimeSeriesTable table;
    try {
        table.open(scratchFile(), blockSize);
    } catch (int) {
        return 0;
    }
    const int state = table.getState();
    if (state != TimeSeriesTable::moreBlocks && state != TimeSeriesTable::lastBlock &&
        state != TimeSeriesTable::fileMissing && state != TimeSeriesTable::readErrorOrNoData)
        std::abort();
    table.setRow(-1);
    // Every row holds at least one byte of the input, so this many steps end the walk.
    for (std::size_t step = 0; step <= size + 1; ++step) {
        table.next();
        const int s = table.getState();
        if (s != TimeSeriesTable::moreBlocks && s != TimeSeriesTable::lastBlock) return 0;
        int y, m, d, h, mi;
        table.getDate(y, m, d, h, mi);
        double sum = 0.0;
        for (int c = -1; c <= table.getColumnCount(); ++c) sum += table.getValue(c);
        if (sum != sum) std::abort();  // values are finite numbers
    }
    std::abort();  // the walk did not end
}
