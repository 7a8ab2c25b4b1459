// Feeds arbitrary text to the soil table reader (as the body of
// "[soil_table]") and to the reader of the snow types of the layered snow
// (as the body of "[LayeredSnowProperties]"), then looks up every table of
// what was read: no input may crash, hang or allocate without bound;
// refusals are int codes.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "config/soil_table.h"
#include "framework/modelobject.h"
#include "soil/configuration/layered_snow_configuration.h"
#include "text_fuzz_support.h"

namespace {

void lookUp(const SoilTable& table) {
    for (std::size_t i = 1; i < table.size(); ++i) {
        const SoilTypeEntry& e = table[i];
        for (int layer = 1; layer <= e.layerCount && layer <= 64; ++layer) {
            for (double theta : {-1.0, 0.0, 0.1, 0.3, 0.5, 2.0}) {
                e.getSuctionForTheta(layer, theta);
                e.getRelativeConductivity(layer, theta, 0.3);
            }
            for (double suction : {-10.0, 0.0, 0.5, 100.0, 1e9}) e.getThetaForSuction(layer, suction);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    Logger& log = textfuzz::silentLogger();
    modelobject reader(&log, "fuzz.ini", false, false, false, "", "");
    try {
        std::istringstream in(input);
        lookUp(readSoilTableEntries(reader, in, log));
    } catch (int) {
    }
    try {
        std::istringstream in(input);
        lookUp(readSnowTypes(reader, log, in));
    } catch (int) {
    }
    return 0;
}
