// The soil model's runoff side built on a small grid: the start of the
// baseflow and of the total runoff, the zone log and the stored state.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "config/soil_table.h"
#include "config/tracer_table.h"
#include "meteo/radiation_test_support.h"
#include "shell/log/logger.h"
#include "soil/unsatzonmodellklasse.h"
#include "support/test_support.h"
#include "unsatzon_test_support.h"

namespace {

namespace fs = std::filesystem;
using soiltest::UnsatzonSection;

// Two rows of two cells, all of subbasin 1; one soil of two layers of 0.5 m
// (theta_sat 0.40); the grids the soil links, made by other modules.
struct SoilModel : meteotest::SmallModel {
    std::vector<SoilTypeEntry> soils = std::vector<SoilTypeEntry>(2);
    StatisticsDescriptorList descriptors = StatisticsDescriptorList(statisticsListSize + 1);
    fs::path previousDirectory = fs::current_path();

    SoilModel() : SmallModel(2, 2, 100.0) {
        add("[elevation_model]", [](int, int) { return 1000.0; });
        add("zonegrid_soilmodel", [](int, int) { return 1.0; });
        for (const char* g : {"landuse1", "root_depth1", "vegetation_coverage_degree1", "leaf_area_index1",
                              "SurfaceCanopyResistance1", "SurfaceIntercepResistance1", "RoughnessLength1",
                              "pot_transpiration0", "real_transpiration0", "pot_transpiration1", "real_transpiration1",
                              "SurfaceEvaporationResistance", "albedo", "potential_evaporation", "real_evaporation"})
            add(g, [](int, int) { return 0.0; });
        add("slope_angle", [](int, int) { return 10.0; });
        add("soil_types", [](int, int) { return 1.0; });
        std::ostringstream console;
        Logger quiet("/dev/null", 4, console);
        soils[1].readFromBlock(quiet,
                               "1 loam method = MultipleHorizons { ksat = 1e-5; theta_sat = 0.40;"
                               " theta_res = 0.05; alpha = 1.5; Par_n = 1.4; ksat_topmodel = 1e-5;"
                               " k_recession = 0.9; layers = 2; thickness = 0.5; }");
        soils[0].code = 1;
        settings.soilTable = soils.data();
        settings.statisticsDescriptors = &descriptors;
        settings.statisticsDescriptorCount = statisticsListSize;
        // The start reports go to the process log of the working directory.
        fs::current_path(dir.path());
    }
    ~SoilModel() { fs::current_path(previousDirectory); }
    void write(const UnsatzonSection& soil, const std::string& more = "") { control(soil.text() + more); }
    std::string output(const std::string& name) const { return testsupport::readFile(dir.path() / name); }
};

TEST(UnsatzonRunoff, BaseflowAndTotalRunoffStartFromTheGroundwaterDistance) {
    SoilModel m;
    // Groundwater 0.25 m below the surface in the first row, 0.75 m in the second.
    testsupport::writeFile(m.dir.path() / "grid7.asc",
                           "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\n"
                           "NODATA_value -9999\n0.25 0.25\n0.75 0.75\n");
    UnsatzonSection soil;
    soil.time = "60";
    soil.codes = "1";
    soil.values = "3\n2\n0.4\n50\n0.1\n0.5\n";  // kelsqlat 50 h, Q0 0.1 mm
    soil.tail = "2\nstorage.txt\n";
    m.write(soil);
    unsatzonmodellklasse model(m.settings, nullptr, nullptr, 1);
    int status = -1;
    model.initTracers(status, 0, static_cast<const TracerDescription*>(nullptr), m.descriptors, statisticsListSize);
    ASSERT_EQ(status, 0);
    const double expected = 0.1 * (std::exp(0.25 / 50.0) + std::exp(0.75 / 50.0)) / 2.0;
    RunoffArray& Qg = *model.getTotalRunoff();
    EXPECT_NEAR(Qg[0][1], expected, 1e-12);
    EXPECT_NE(m.output("modell_0.log")
                  .find("flow time distribution will not be calculated since no flow time grid was provided\n"),
              std::string::npos);
    // Nothing enters the zones yet: the storages stay empty.
    model.beginStep(0, 1, 1, 1, 2000);
    model.finishStep(0, 1, 1, 1, 2000);
    EXPECT_DOUBLE_EQ((*model.getDirectRunoff())[0][1], 0.0);
    EXPECT_DOUBLE_EQ((*model.getInterflow())[0][1], 0.0);
    EXPECT_EQ(model.getDirectRunoffRecession(), &model.getSubbasinParameters().kelsqd);
    EXPECT_EQ(model.getRiverLinkRecords(), nullptr);  // no groundwater model
    model.finishRun(false);
}

TEST(UnsatzonRunoff, WithTheGroundwaterModelEverySubbasinHasAZeroedRiverLink) {
    SoilModel m;
    UnsatzonSection soil;
    soil.time = "60";
    soil.codes = "1";
    soil.values = "3\n2\n0.4\n50\n0.1\n0.5\n";
    m.write(soil);
    unsatzonmodellklasse model(m.settings, nullptr, nullptr, 1);
    model.groundwaterActive = 1;
    int status = -1;
    model.initTracers(status, 0, static_cast<const TracerDescription*>(nullptr), m.descriptors, statisticsListSize);
    ASSERT_EQ(status, 0);
    const RiverLinkTable* links = model.getRiverLinkRecords();
    ASSERT_NE(links, nullptr);
    ASSERT_EQ(links->size(), 2u);
    for (const RiverLinkRecord& r : *links) {
        EXPECT_EQ(r.flow, std::vector<double>{0.0});
        EXPECT_EQ(r.discharge + r.velocity + r.catchmentArea + r.exchange, 0.0);
    }
    model.finishRun(false);
}

}  // namespace
