// Feeds arbitrary bytes to the station file reader as a station file: header
// analysis, the start-date search for the date of the first record line and
// stepping to the end.  Bad input must end in an int error code, never in a
// crash, a hang or a read outside the station arrays.  The first byte
// chooses the number of additional columns and the block size.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "meteo/station_data.h"
#include "shell/log/logger.h"

namespace {

const std::string& scratchFile() {
    static const std::string name = "/tmp/fuzz_station_file_" + std::to_string(::getpid()) + ".txt";
    return name;
}

Logger& quietLogger() {
    static std::ostringstream console;
    static Logger log("/dev/null", 0, console);
    console.str("");
    return log;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int additional = data[0] & 3;
    const int blockRecords = 1 + (data[0] >> 2);
    {
        std::FILE* f = std::fopen(scratchFile().c_str(), "wb");
        if (!f) return 0;
        const bool written = std::fwrite(data + 1, 1, size - 1, f) == size - 1;
        if (std::fclose(f) != 0 || !written) return 0;
    }
    Logger& log = quietLogger();
    StationFile file(log, scratchFile(), additional, 9998.0, "fuzz");
    try {
        file.analyse();
        file.setBlockCapacity(blockRecords);
        // The start date: the date of line 6 when it has one.
        const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
        std::istringstream lines(text);
        std::string line;
        for (int k = 0; k < 6 && std::getline(lines, line); ++k) {
        }
        std::istringstream words(line);
        StepDate start{};
        words >> start.year >> start.month >> start.day >> start.hour;
        if (file.hasMinuteColumn()) words >> start.minute;
        start.year = stationYear(start.year);
        file.findStartDate(start);
        int steps = 0;
        while (file.nextRecord(MinuteIndex(2200, 1, 1, 0, 0)) && ++steps < 100000) {
            const auto& values = file.values();
            if (static_cast<int>(values.size()) != file.stationCount() + 1) __builtin_trap();
            for (std::size_t i = 1; i < values.size(); ++i)
                if (values[i] < -9999.0 || values[i] > 9998.0) __builtin_trap();
        }
        file.rewind(start);
        file.nextRecord(MinuteIndex(2200, 1, 1, 0, 0));
    } catch (int) {
    }
    return 0;
}
