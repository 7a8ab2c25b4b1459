// Feeds arbitrary text as the storage content file to the reader of each of
// its sections: "[routing_model]" (a network of a tributary channel, a
// summed channel, an inflow and a reservoir, with a tracer),
// "[unsatzon_model]" and "[SurfaceRoutingModel]" (two subbasins, with and
// without a tracer) and "[snow_model]" (the glacier runoff storages of two subbasins): no input may
// crash, hang or allocate without bound; refusals are int codes.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "config/tracer_table.h"
#include "framework/grid_registry.h"
#include "framework/memory_handling.h"
#include "routing/abflussmodellklasse.h"
#include "snow/glacier_storage.h"
#include "soil/runoff/storage_content.h"
#include "surface/surfaceroutingclass.h"
#include "text_fuzz_support.h"

namespace {

namespace fs = std::filesystem;

SubbasinParameters twoSubbasins() {
    SubbasinParameters p;
    p.code = {0, 1, 2};
    p.kelsqd = {0, 60, 120};
    p.kelsqi = {0, 300, 600};
    p.drainageDensity = {0, 0.5, 0.5};
    p.kelsqlatInverse = {0, std::numeric_limits<double>::infinity(), 0.01};
    p.Q0 = {0, 0.1, 0.2};
    p.snowRunoffFraction = {0, 0.25, 0.25};
    return p;
}

RunoffConcentrationState twoZoneState(int tracers) {
    RunoffConcentrationState s;
    s.maxzeit = {0, 1, 2};
    const auto flows = static_cast<std::size_t>(tracers) + 1;
    s.QD.assign(flows, {ZoneRecords{}, ZoneRecords(2), ZoneRecords(3)});
    s.QI = s.QD;
    s.QDd.assign(flows, {0.0, 0.0, 0.0});
    s.QIi = s.QDd;
    return s;
}

SurfaceStoredState twoZoneSurfaceState(int tracers) {
    SurfaceStoredState s;
    s.maxzeit = {0, 1, 2};
    const auto flows = static_cast<std::size_t>(tracers) + 1;
    using Zones = std::vector<SurfaceFlowTimeZone>;
    s.QD.assign(flows, {Zones{}, Zones(2), Zones(3)});
    s.QI = s.QD;
    s.QDd.assign(flows, {0.0, 0.0, 0.0});
    s.QIi = s.QDd;
    return s;
}

// The channel routing of subbasins 1 to 4 (a row of four 1 km2 cells):
// subbasin 4 reaches the outlet 1 through its own channel, subbasins 2 and 3
// through one summed channel, a constant inflow through its own, and a
// reservoir at the outlet releases by its rule.  Built once, its files in the
// scratch folder.
struct RoutingScene {
    GridRegistry registry;
    OwnedGrid zoneGrid{nullptr, 1, 1, 1, 4};
    std::vector<int> zonePositions{0, 0, 0, 0, 0};
    RowColumnRange ranges;
    std::vector<int> listed{0};
    std::vector<ZoneRecord> zoneTable = std::vector<ZoneRecord>(2);
    StatisticsDescriptorList descriptors = StatisticsDescriptorList(201);
    SubModelSettings settings;
    TracerDescription tracers[2];
    RunoffArray totalRunoff = RunoffArray(2, std::vector<double>(5, 0.0));
    std::unique_ptr<abflussmodellklasse> routing;

    explicit RoutingScene(const fs::path& dir) {
        for (int c = 1; c <= 4; ++c) zoneGrid[1][c] = c;
        for (const char* name : {"zonegrid", "zonegrid_soilmodel"}) {
            const int index = registry.freeEntry();
            registry[index].grid = zoneGrid.rows();
            registry[index].gridName = name;
            registry[index].fileName = name;
            registry[index].firstRow = 1;
            registry[index].lastRow = 1;
            registry.markUsed(index);
        }
        ranges.assign(2, ColumnRange{1, 4});
        ranges[0] = ColumnRange{};
        settings.logger = &textfuzz::silentLogger();
        settings.controlFileName = (dir / "control.ini").string();
        settings.listedZones = &listed;
        settings.registry = &registry;
        settings.zonePositionByCode = &zonePositions;
        settings.zoneTable = &zoneTable;
        settings.rowColumnRange = &ranges;
        settings.zoneCount = 1;
        settings.largestZoneCode = 4;
        settings.ncols = 4;
        settings.nrows = 1;
        settings.firstRow = 1;
        settings.lastRow = 1;
        settings.cellsize = 1000.0;
        settings.endYear = 2001;
        settings.endMonth = 6;
        settings.endDay = 30;
        settings.endHour = 24;
        settings.outputDirectory = dir.string() + "/";
        settings.inputDirectory = dir.string() + "/";
        settings.statisticsDescriptors = &descriptors;
        settings.statisticsDescriptorCount = 200;
        // The routing writes its channel tables into the working directory
        // while it is built: there, the scratch folder.
        const fs::path previous = fs::current_path();
        fs::current_path(dir);
        const std::string channel = "(kh=2, kv=6, Bh=4, Bv=40, Th=1, Mh=30, Mv=15, I=0.002, L=3000, AE=2)";
        const std::string ownChannel = "(kh=3, kv=8, Bh=5, Bv=60, Th=1, Mh=28, Mv=12, I=0.01, L=4000, AE=1)";
        const std::string inflowChannel = "(kh=1, kv=3, Bh=4, Bv=40, Th=1, Mh=30, Mv=15, I=0.002, L=2000, AE=5)";
        textfuzz::writeText(settings.controlFileName,
                            "[output_interval]\n24\n1\n0\n0\n\n[routing_model]\n1\n60\n1 1000 10 2\n"
                            "routed.stat 2001\nnone\n0\n0\nTG 1 (AE=4, AF=1)\nOL 4 " + ownChannel +
                                "\nSUMTRIB 2 &3 " +
                                channel + "\nZL 1 (mode = constant 0.2 " + inflowChannel +
                                ")\nSP 1 file = reservoir_1.stat V0 = 5000 C0 = 1 0 0 0 0 0 0 0 0\n"
                                "end of the routing descriptions\n\n[abstraction_rule_reservoir_1]\n2\n0 0\n"
                                "100000 3\n");
        tracers[1].name = "cl_";
        tracers[1].half_time = -9999.0;
        try {
            routing = std::make_unique<abflussmodellklasse>(settings, 0, 0, 1, 6, 2001, 1, tracers, 0);
            routing->setTotalRunoff(&totalRunoff);
            routing->initializeRouting();
        } catch (int) {
            routing.reset();
        }
        fs::current_path(previous);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    Logger& log = textfuzz::silentLogger();
    const fs::path& dir = textfuzz::scratchFolder("fuzz_storage_content");
    static RoutingScene scene(dir);
    const auto file = dir / "storage_0";
    textfuzz::writeText(file, input);
    if (scene.routing) {
        try {
            scene.routing->readStorageContent("storage_0", 1);
        } catch (int) {
        }
    }
    const SubbasinParameters parameters = twoSubbasins();
    for (int tracers = 0; tracers <= 1; ++tracers) {
        RunoffConcentrationState state = twoZoneState(tracers);
        try {
            readStorageSection(&log, file.string(), parameters, 2, tracers, state);
        } catch (int) {
        }
        SurfaceStoredState surface = twoZoneSurfaceState(tracers);
        try {
            readSurfaceStorageSection(&log, file.string(), 2, tracers, surface);
        } catch (int) {
        }
    }
    GlacierRunoffStorages glacier{{0, 1, 2}, {0, 1, 2}, {0, 1, 2}};
    try {
        readGlacierStorageSection(&log, file.string(), 2, glacier);
    } catch (int) {
    }
    return 0;
}
