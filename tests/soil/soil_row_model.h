#pragma once
// One row of bare-soil cells over one soil type for the heat and snow-layer
// tests: three zones, the grids the soil model links made by other modules
// (air temperature and lower boundary among them), the soil's row-model
// settings.  The working directory is the scratch directory while it lives.

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/land_use_table.h"
#include "config/soil_table.h"
#include "meteo/radiation_test_support.h"
#include "shell/log/logger.h"
#include "soil/unsatzone/unsatzonmodellklasse.h"

namespace soiltest {

struct SoilRowModel : meteotest::SmallModel {
    std::vector<SoilTypeEntry> soils = std::vector<SoilTypeEntry>(2);
    std::vector<LandUseEntry> landUses = std::vector<LandUseEntry>(2);
    StatisticsDescriptorList descriptors = StatisticsDescriptorList(statisticsListSize + 1);
    std::filesystem::path previousDirectory = std::filesystem::current_path();
    std::unique_ptr<unsatzonmodellklasse> model;

    // `cols` cells of 100 m, all of soil 1 given by its block.
    SoilRowModel(int cols, const std::string& soilBlock) : SmallModel(1, cols, 100.0) {
        zoneTable.assign(4, ZoneRecord{});
        settings.zoneCount = 3;
        settings.largestZoneCode = 3;
        add("[elevation_model]", [](int, int c) { return 1000.0 + c; });
        add("zonegrid_soilmodel", [](int, int) { return 1.0; });
        for (const char* g : {"root_depth1", "vegetation_coverage_degree1", "leaf_area_index1",
                              "SurfaceCanopyResistance1", "SurfaceIntercepResistance1", "RoughnessLength1",
                              "pot_transpiration0", "real_transpiration0", "pot_transpiration1",
                              "real_transpiration1", "SurfaceEvaporationResistance", "albedo",
                              "potential_evaporation", "real_evaporation", "precipitation", "temperature",
                              "T_Lower_Boundary_Condition"})
            add(g, [](int, int) { return 0.0; });
        add("landuse1", [](int, int) { return -9999.0; });  // bare soil: the n-factors of [heat_transfer]
        add("slope_angle", [](int, int) { return 0.0; });
        add("soil_types", [](int, int) { return 1.0; });
        std::ostringstream console;
        Logger quiet("/dev/null", 4, console);
        soils[1].readFromBlock(quiet, soilBlock);
        soils[0].code = 1;
        settings.soilTable = soils.data();
        settings.landUseTable = landUses.data();
        settings.statisticsDescriptors = &descriptors;
        settings.statisticsDescriptorCount = statisticsListSize;
        std::filesystem::current_path(dir.path());
    }
    ~SoilRowModel() {
        if (model) model->finishRun(false);
        std::filesystem::current_path(previousDirectory);
    }
};

}  // namespace soiltest
