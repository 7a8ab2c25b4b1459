#include "config/general_sections.h"

#include <cctype>
#include <sstream>

#include "config/model_time.h"

void readOutputIntervalKeyLine(const std::string& line, OutputIntervalKeys& keys) {
    enum Key { ascii, doubles, netcdf, inputDir, outputDir, timestep, none };
    static constexpr const char* names[] = {"WriteAsciiGrids",       "WriteDoubleGrids",      "WriteNetcdfGrids",
                                            "InitialStateDirectory", "DefaultOutputDirectory", "timestep"};
    Key key = none;
    for (int k = ascii; k < none; ++k)
        if (line.find(names[k]) != std::string::npos) {
            key = static_cast<Key>(k);
            break;
        }
    if (key == none) return;

    const auto equals = line.find('=');
    const std::string valueText = equals == std::string::npos ? std::string() : line.substr(equals + 1);
    int number = 0;
    const bool numberRead = scanInt(valueText.c_str(), number);
    std::string word;
    std::istringstream(valueText) >> word;
    switch (key) {
        case ascii: keys.writeAsciiGrids = numberRead && number == 1; break;
        case doubles: keys.writeDoubleGrids = numberRead && number == 1; break;
        case netcdf: keys.writeNetcdfGrids = numberRead && number == 1; break;
        case inputDir: keys.inputDirectory = word; break;
        case outputDir: keys.outputDirectory = word; break;
        case timestep: keys.timeStep = numberRead ? number : 0; break;
        case none: break;
    }
}
