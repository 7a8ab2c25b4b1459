#pragma once
// The soil model on a small grid for tests: two rows of two cells, all of
// subbasin 1; one soil of two layers of 0.5 m (theta_sat 0.40); the grids the
// soil links, made by other modules.  The working directory is the scratch
// directory while the fixture lives (the start reports go to the process log
// of the working directory).

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "config/soil_table.h"
#include "meteo/radiation_test_support.h"
#include "shell/log/logger.h"
#include "support/test_support.h"
#include "soil/unsatzon_test_support.h"

namespace soiltest {

// The loam of the small soil model: two layers of 0.5 m, theta_sat 0.40.
inline const char* const twoLayerLoam =
    "1 loam method = MultipleHorizons { ksat = 1e-5; theta_sat = 0.40;"
    " theta_res = 0.05; alpha = 1.5; Par_n = 1.4; ksat_topmodel = 1e-5;"
    " k_recession = 0.9; layers = 2; thickness = 0.5; }";

struct SoilModel : meteotest::SmallModel {
    std::vector<SoilTypeEntry> soils = std::vector<SoilTypeEntry>(2);
    StatisticsDescriptorList descriptors = StatisticsDescriptorList(statisticsListSize + 1);
    std::filesystem::path previousDirectory = std::filesystem::current_path();

    SoilModel() : SoilModel(2, 2, [](int, int) { return 1000.0; }, twoLayerLoam) {}
    // rows x cols cells of 100 m at the given elevation, all of soil 1 (its
    // block as the soil table reads it).
    SoilModel(int rows, int cols, const std::function<double(int, int)>& elevation, const std::string& soilBlock)
        : SmallModel(rows, cols, 100.0) {
        add("[elevation_model]", elevation);
        add("zonegrid_soilmodel", [](int, int) { return 1.0; });
        for (const char* g : {"landuse1", "root_depth1", "vegetation_coverage_degree1", "leaf_area_index1",
                              "SurfaceCanopyResistance1", "SurfaceIntercepResistance1", "RoughnessLength1",
                              "pot_transpiration0", "real_transpiration0", "pot_transpiration1",
                              "real_transpiration1", "SurfaceEvaporationResistance", "albedo",
                              "potential_evaporation", "real_evaporation"})
            add(g, [](int, int) { return 0.0; });
        add("slope_angle", [](int, int) { return 10.0; });
        add("soil_types", [](int, int) { return 1.0; });
        std::ostringstream console;
        Logger quiet("/dev/null", 4, console);
        soils[1].readFromBlock(quiet, soilBlock);
        soils[0].code = 1;
        settings.soilTable = soils.data();
        settings.statisticsDescriptors = &descriptors;
        settings.statisticsDescriptorCount = statisticsListSize;
        std::filesystem::current_path(dir.path());
    }
    ~SoilModel() { std::filesystem::current_path(previousDirectory); }
    void write(const UnsatzonSection& soil, const std::string& more = "") { control(soil.text() + more); }
    std::string output(const std::string& name) const { return testsupport::readFile(dir.path() / name); }
};

// Hourly steps, one soil code with its six values.
inline UnsatzonSection soilSection() {
    UnsatzonSection soil;
    soil.time = "60";
    soil.codes = "1";
    soil.values = "3\n2\n0.4\n50\n0.1\n0.5\n";
    return soil;
}

}  // namespace soiltest
