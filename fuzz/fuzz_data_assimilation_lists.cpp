// Feeds arbitrary text as the list file of the data assimilation rules: a
// grid list (read up to the model start) and a water-level list of a
// reservoir in both formats, "brimo" and "bafu" with skipped rows, applied
// over a day of hourly steps: no input may crash, hang or allocate without
// bound; refusals are int codes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "application/data_assimilation.h"
#include "framework/grid_registry.h"
#include "routing/reservoir.h"
#include "text_fuzz_support.h"

namespace {

constexpr int columns = 4;

// The routing's reservoir with a level-volume table of descending levels.
class Reservoir : public SP_class {
public:
    double setVolume(double v) override {
        volume.assign(1, v);
        return 0;
    }
};

struct Scene {
    GridRegistry registry;
    std::vector<OwnedGrid> grids;
    RowColumnRange ranges{{0, -1}, {1, columns}};
    std::vector<int> positions = std::vector<int>(2, 0);
    std::vector<ZoneRecord> zoneTable = std::vector<ZoneRecord>(2);
    std::vector<int> listed{0};
    SubModelSettings settings;
    ReservoirList reservoirs;
    Reservoir reservoir;
    std::filesystem::path dir = textfuzz::scratchFolder("fuzz_data_assimilation_lists");

    Scene() {
        settings.logger = &textfuzz::silentLogger();
        settings.listedZones = &listed;
        settings.registry = &registry;
        settings.zonePositionByCode = &positions;
        settings.zoneTable = &zoneTable;
        settings.rowColumnRange = &ranges;
        settings.zoneCount = 1;
        settings.largestZoneCode = 1;
        settings.ncols = columns;
        settings.nrows = 1;
        settings.firstRow = 1;
        settings.lastRow = 1;
        settings.cellsize = 1000.0;
        put("[zone_grid]", {1, 1, 1, -9999});
        put("snow_storage_total", {0, 0, 0, 0});
        put("ponding_storage", {0, 0, 0, 0});
        put("lake_codes", {7, 7, 0, 0});
        reservoir.lakeModelOn = 1;
        reservoir.code = 7;
        reservoir.volume = {5e5};
        reservoir.waterLevel = 401.0;
        reservoir.levelTable = {410.0, 405.0, 400.0};
        reservoir.volumeTable = {3e6, 1e6, 0.0};
        reservoirs.push_back(&reservoir);
    }
    void put(const std::string& name, const std::vector<double>& row) {
        grids.emplace_back(nullptr, 1, 1, 1, columns);
        const int index = static_cast<int>(grids.size());
        for (int c = 1; c <= columns; ++c) grids.back()[1][c] = row[static_cast<std::size_t>(c - 1)];
        registry[index].grid = grids.back().rows();
        registry[index].gridName = name;
        registry.markUsed(index);
    }
    // The module with one rule; the run starts 1 January 2001, 1 h, hourly.
    std::unique_ptr<data_assimilation> make(const std::string& rule) {
        const auto control = dir / "run.intern";
        textfuzz::writeText(control, "[data_assimilation]\n1 on\n60 minutes\n1 rule\n" + rule + "\n[next]\n");
        settings.controlFileName = control.string();
        return std::make_unique<data_assimilation>(settings, 0, 1, 1, 1, 2001, reservoirs, nullptr, 1);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Scene scene;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string list = (scene.dir / "list.txt").string();
    textfuzz::writeText(list, input);
    // The grid rule only reads its list up to the start: applying a record
    // would read the grid file the record names, whatever that is.
    try {
        scene.make("grid { grid-ID = snow_storage_total; listfilename = " + list + "; }");
    } catch (int) {
    }
    const char* const options[] = {"", "options { format = brimo; skiprows = 1; }",
                                   "options { format = bafu; skiprows = 0; }",
                                   "options { format = bafu; skiprows = 2; }"};
    for (const char* option : options) {
        try {
            auto module = scene.make("reservoir { lake-ID = 7; AverageWaterTable = 404; listfilename = " + list +
                                     "; " + option + " }");
            for (int hour = 1; hour <= 24; ++hour) module->assimilate(0, hour, 1, 1, 2001);
            module->releaseModule();
        } catch (int) {
        }
    }
    return 0;
}
