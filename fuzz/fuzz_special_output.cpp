// Feeds arbitrary control-file text to the special-output block reader and
// the entity parser (no file is created): no input may crash, hang or read
// outside the grids; every failure is an int code.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "framework/memory_handling.h"
#include "framework/special_output_entities.h"

namespace {

// The registry holds raw pointers into the grids beside it and the setting points back to the
// registry, so an instance must stay at one address; the target keeps a single static one. The
// grid bounds 1 to 3 and 1 to 4 must agree with nrows and ncols of the setting.
struct Grids {
    GridRegistry registry;
    OwnedGrid grid{nullptr, 1, 3, 1, 4};
    OwnedStack stack{nullptr, 1, 3, 1, 4, 2};
    OwnedGrid regions{nullptr, 1, 3, 1, 4};
    SpecialOutputSetting setting;
    Grids() {
        registry[1].grid = regions.rows();
        registry[1].gridName = "MPIRegions";
        registry.markUsed(1);
        registry[2].grid = grid.rows();
        registry[2].gridName = "groundwater_recharge";
        registry.markUsed(2);
        registry[3].stack = stack.data();
        registry[3].levelCount = 2;
        registry[3].gridName = "soil_moisture";
        registry.markUsed(3);
        setting.registry = &registry;
        setting.xllcorner = 100.0;
        setting.yllcorner = -50.0;
        setting.cellsize = 25.0;
        setting.ncols = 4;
        setting.nrows = 3;
        setting.regions = regions.rows();
        setting.firstRow = 1;
        setting.lastRow = 3;
        setting.subStepCount = 3;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Grids grids;
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::istringstream in(input);
    std::string block;
    try {
        block = collectFileBlock(in, nullptr);
    } catch (int) {
        // When the block collector refuses the input, the raw text goes on in its place, so the
        // entity parser is reached either way.
        block = input;
    }
    std::string fileKeys;
    const std::vector<std::string> entities = splitEntityBlocks(block, fileKeys);
    if (fileKeys.size() > block.size()) __builtin_trap();
    for (const std::string& text : entities) {
        try {
            SpecialOutputEntity entity(text, grids.setting);
            DatedRow row;
            // One element more than there are points, because collecting starts at position 1. The
            // call must return the next free position: for three points the row has four elements
            // and 4 is returned.
            row.values.assign(static_cast<std::size_t>(entity.getPointCount()) + 1, 0.0);
            for (int j = 1; j <= 3; ++j)
                if (entity.collectValues(row, 1, true, j) != entity.getPointCount() + 1) __builtin_trap();
            entity.collectValues(row, 1, false, 0);
        } catch (int) {
        }
    }
    return 0;
}
