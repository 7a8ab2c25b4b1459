// Feeds arbitrary text to the land-use and multi-layer land-use readers as the
// body of their sections and evaluates every curve of what was read for days
// around the year at several elevations: no input may crash, hang or read
// outside the tables; refusals are int codes.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "config/land_use_table.h"
#include "config/multilayer_land_use.h"
#include "shell/log/logger.h"

namespace {

struct NullBuffer : std::streambuf {
    int overflow(int c) override { return c; }
};

Logger& fuzzLogger() {
    static NullBuffer buffer;
    static std::ostream console(&buffer);
    static Logger log("/dev/null", 0, console);
    return log;
}

void evaluate(const LandUseEntry& e, Logger& log) {
    for (int day = -1; day <= 367; day += 7) {
        for (double elevation : {-500.0, 400.0, 1400.0, 9000.0}) {
            try {
                e.getRscForDay(log, day, elevation, 1, 1, 1);
                e.getRsInterceptionForDay(log, day, elevation, 1, 1, 1);
                e.getLAIForDay(log, day, elevation, 1, 1, 1);
                e.getRootDepthForDay(log, day, elevation, 1, 1, 1);
                e.getStemDiameterForDay(log, day, elevation, 1, 1);
                e.getNFactorForDay(log, day);
                e.getVegetationStartForDay(log, day, elevation, 1, 1, 1);
                e.getVegetationStopForDay(log, day, elevation, 1, 1, 1);
                e.getRsEvaporationForDate(log, day, 1 + (day & 15), 2000, elevation, 1, 1, 1);
            } catch (int) {
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    Logger& log = fuzzLogger();
    try {
        std::istringstream in(input);
        std::vector<LandUseEntry> table = readLandUseTable(in, log, 2);
        for (std::size_t i = 1; i < table.size(); ++i) {
            evaluate(table[i], log);
            table[i].initStartState(1, 7, 2001);
        }
    } catch (int) {
    }
    try {
        std::istringstream in(input);
        const auto layers = readMultiLayerLandUseTable(in, log);
        for (const auto& entry : layers)
            for (int k = 0; k <= entry.getLayerCount() + 1; ++k) entry.getLayerLandUse(k);
    } catch (int) {
    }
    return 0;
}
