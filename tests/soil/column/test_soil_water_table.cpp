// The water table of a soil column: a profile whose lowest layer alone is
// saturated holds its groundwater in that layer, a profile without a
// saturated zone holds it below its bottom, and neither closes the column
// to the rain.  Columns over a water table 5 cm deeper or shallower take the
// same rain.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config/soil_table.h"
#include "soil/column/unsat_initial_state.h"
#include "soil/unsatzone/unsatzonmodellklasse.h"
#include "soil/soil_row_model.h"
#include "soil/unsatzon_test_support.h"

namespace {

using soiltest::UnsatzonSection;

constexpr int layers = 22;
constexpr double thickness = 0.0505;  // the tops of layers 21 and 22 lie at 1.01 m and 1.0605 m

struct SoilParameters {
    const char* name;
    double ksat, thetaSat, thetaRes, alpha, n;
};
const SoilParameters loam{"loam", 2.9e-6, 0.43, 0.078, 3.6, 1.56};
const SoilParameters sand{"sand", 8.25e-5, 0.43, 0.045, 14.5, 2.68};
const SoilParameters siltLoam{"silt loam", 1.25e-6, 0.45, 0.067, 2.0, 1.41};

std::string soilBlock(const SoilParameters& p, int layerCount = layers, double layerThickness = thickness) {
    std::ostringstream block;
    block << "1 soil method = MultipleHorizons { ksat = " << p.ksat << "; theta_sat = " << p.thetaSat
          << "; theta_res = " << p.thetaRes << "; alpha = " << p.alpha << "; Par_n = " << p.n
          << "; ksat_topmodel = 1e-5; k_recession = 1; layers = " << layerCount << "; thickness = " << layerThickness
          << "; }";
    return block.str();
}

// One bare column started from the computed hydrostatic profile over the
// water table that the divisor ini_gw_level gives.
struct TableColumn : soiltest::SoilRowModel {
    TableColumn(const SoilParameters& p, const std::string& divisor, bool pond, int layerCount = layers,
                double layerThickness = thickness, bool groundwaterModel = false)
        : SoilRowModel(1, soilBlock(p, layerCount, layerThickness)) {
        add("max_ponding_storage", [](int, int) { return 0.005; });
        UnsatzonSection soil;
        soil.time = "60";
        soil.codes = "1";
        soil.values = "3\n2\n0\n0.5\n0\n0.3\n";  // no baseflow
        soil.iniGwLevel = divisor;
        soil.pond = pond ? "1" : "0";
        control(soil.text());
        model = std::make_unique<unsatzonmodellklasse>(settings, nullptr, nullptr, 1);
        model->groundwaterActive = groundwaterModel ? 1 : 0;
        model->setSubStepCount(1);
        model->linkInputGrids(false);
        int status = 0;
        model->initTracerStorage(status, {}, descriptors, statisticsListSize);
        EXPECT_EQ(status, 0) << log.text();
    }
    double*** stack(const std::string& name) const { return registry[registry.find(name, true)].stack; }
    double profileWater() const {
        double sum = 0.0;
        for (int k = 1; k <= layers; ++k) sum += stack("theta")[1][1][k] * thickness * 1000.0;
        return sum;
    }
};

// 21 unsaturated layers over layer 22 (the water table at 1.0605 m), or 20
// over layers 21 and 22 (at 1.01 m).
const char* const lowestAlone = "1.04";
const char* const lowestTwo = "1.1";

struct Intake {
    double infiltration = 0.0;  // mm
    double storageChange = 0.0;  // mm of the profile
};

struct Case {
    const char* name;
    SoilParameters soil;
    std::vector<double> rain;  // mm per hour, one value per step
    double drySuction;         // > 0: layers 1..10 start at the water content of this suction (m)
    bool pond;
};

Intake run(const Case& k, const char* divisor, bool forgetLevel) {
    TableColumn m(k.soil, divisor, k.pond);
    if (k.drySuction > 0.0)
        for (int j = 1; j <= 10; ++j) m.stack("theta")[1][1][j] = m.soils[1].getThetaForSuction(j, k.drySuction);
    // A state that kept no groundwater level for the column.
    if (forgetLevel) m.grid("groundwater_level")[1][1] = 0.0;
    const double before = m.profileWater();
    Intake result;
    for (std::size_t i = 0; i < k.rain.size(); ++i) {
        const int hour = static_cast<int>(i % 24);
        const int day = 1 + static_cast<int>(i / 24);
        m.grid("precipitation")[1][1] = k.rain[i];
        m.model->beginStep(0, hour, day, 6, 2001);
        m.model->computeSubStep(0, hour, day, 6, 2001);
        result.infiltration += m.grid("total_infiltration")[1][1] + m.grid("macropore_infiltration")[1][1];
    }
    result.storageChange = m.profileWater() - before;
    return result;
}

std::vector<double> hours(std::initializer_list<std::pair<int, double>> parts) {
    std::vector<double> v;
    for (const auto& [count, rate] : parts) v.insert(v.end(), static_cast<std::size_t>(count), rate);
    return v;
}

TEST(SoilWaterTable, AProfileWithoutASaturatedZoneAboveItsLowestLayerHoldsItsGroundwaterThere) {
    const SoilTypeEntry soil = soiltest::SoilRowModel(1, soilBlock(loam)).soils[1];
    const std::vector<double> z = layerBottoms(100.0, soil.getLayerThickness(), layers);
    const double ts = soil.getThetaSat(1);
    std::vector<double> theta(layers + 1, 0.2);
    theta[0] = ts;
    // Layer n alone saturated: the water table is its top.
    theta[layers] = ts;
    GroundwaterPosition g = locateGroundwater(soil, z, theta, layers, false, 0.0);
    EXPECT_EQ(g.level, layers);
    EXPECT_NEAR(g.distance, -21 * thickness, 1e-12);
    EXPECT_EQ(g.thetaAbove, 0.2);
    // No saturated layer: the groundwater lies below the profile.
    theta[layers] = 0.3;
    g = locateGroundwater(soil, z, theta, layers, false, 0.0);
    EXPECT_EQ(g.level, layers);
    EXPECT_NEAR(g.distance, -layers * thickness, 1e-12);
    EXPECT_EQ(g.thetaAbove, 0.3);
    // Two saturated layers: the scan finds layer n - 1.
    theta[layers] = theta[layers - 1] = ts;
    g = locateGroundwater(soil, z, theta, layers, false, 0.0);
    EXPECT_EQ(g.level, layers - 1);
    EXPECT_NEAR(g.distance, -20 * thickness, 1e-12);
    // The layer that holds the water table in the column step.
    std::vector<double> sat(layers + 1, ts);
    EXPECT_EQ(lowestUnsaturatedLayer(sat.data(), sat.data(), layers), 1);
    sat[5] = 0.2;
    EXPECT_EQ(lowestUnsaturatedLayer(sat.data(), std::vector<double>(layers + 1, ts).data(), layers), 5);
    EXPECT_EQ(lowestUnsaturatedLayer(theta.data(), std::vector<double>(layers + 1, ts).data(), layers), 20);
}

TEST(SoilWaterTable, ColumnsOverAWaterTable5CentimetresApartTakeTheSameRain) {
    const Case cases[] = {
        {"dry loam under light rain", loam, hours({{8, 2.0}}), 5.0, false},
        {"heavy rain with ponding", loam, hours({{2, 40.0}, {4, 0.0}}), 0.0, true},
        {"drainage after rain", loam, hours({{3, 8.0}, {12, 0.0}}), 0.0, false},
        {"sand", sand, hours({{4, 20.0}}), 0.0, false},
        {"silt loam", siltLoam, hours({{6, 3.0}}), 0.0, false},
    };
    for (const Case& k : cases) {
        double rain = 0.0;
        for (double r : k.rain) rain += r;
        const Intake two = run(k, lowestTwo, false);
        const Intake alone = run(k, lowestAlone, false);
        const Intake forgotten = run(k, lowestAlone, true);
        // Rain slower than the saturated conductivity enters the soil whole;
        // the downpour fills the pond and enters at least 20 mm of it.
        if (!k.pond) {
            EXPECT_NEAR(two.infiltration, rain, 0.02 * rain) << k.name;
        } else {
            EXPECT_GT(two.infiltration, 20.0) << k.name;
        }
        EXPECT_NEAR(alone.infiltration, two.infiltration, 0.02 * two.infiltration) << k.name;
        EXPECT_NEAR(forgotten.infiltration, alone.infiltration, 0.02 * alone.infiltration) << k.name;
        // Without baseflow and evaporation the column keeps what entered it.
        EXPECT_NEAR(alone.storageChange, alone.infiltration, 1e-6 * rain + 1e-9) << k.name;
    }
}

// A column without rain, evaporation, interflow and baseflow, started over
// its water table, stays as it starts: its water contents, its table and a
// recharge of 0, with the groundwater model coupled or not.  The start is
// checked against the hydrostatic profile computed here: each unsaturated
// layer holds the water content of the height of its middle above the table
// at the top of the saturated zone.
TEST(SoilWaterTable, AColumnInEquilibriumWithItsWaterTableStaysAsItStarts) {
    struct RestCase {
        const char* name;
        SoilParameters soil;
        int layers;
        double thickness;
        const char* divisor;  // gives the unsaturated layers u
        int unsaturated;
    };
    const RestCase cases[] = {
        {"silt loam, 6 layers of 0.3 m, table at 1.2 m", siltLoam, 6, 0.3, "1.5", 4},
        {"loam, 6 layers of 0.3 m, table at 0.6 m", loam, 6, 0.3, "3", 2},
        {"sand, 8 layers of 0.25 m, table at 1.5 m", sand, 8, 0.25, "1.2", 6},
        {"loam, lowest of 22 thin layers alone saturated", loam, layers, thickness, lowestAlone, 21},
    };
    for (const RestCase& k : cases) {
        for (const bool coupled : {false, true}) {
            SCOPED_TRACE(std::string(k.name) + (coupled ? ", groundwater model on" : ", groundwater model off"));
            TableColumn m(k.soil, k.divisor, false, k.layers, k.thickness, coupled);
            const SoilTypeEntry& soil = m.soils[1];
            const double table = k.unsaturated * k.thickness;
            std::vector<double> start(static_cast<std::size_t>(k.layers) + 1);
            for (int j = 1; j <= k.layers; ++j) {
                const double middle = (j - 0.5) * k.thickness;
                start[static_cast<std::size_t>(j)] =
                    j <= k.unsaturated ? soil.getThetaForSuction(j, table - middle) : k.soil.thetaSat;
                ASSERT_NEAR(m.stack("theta")[1][1][j], start[static_cast<std::size_t>(j)], 1e-12) << "layer " << j;
            }
            ASSERT_NEAR(m.grid("groundwater_distance")[1][1], -table, 1e-9);
            // The lowest unsaturated layer lies well above field capacity:
            // the table must not be read as standing inside it.
            ASSERT_GT(start[static_cast<std::size_t>(k.unsaturated)],
                      soil.getThetaForSuction(k.unsaturated, 3.45) + 0.01);
            for (int hour = 1; hour <= 3; ++hour) {
                m.model->beginStep(0, hour, 1, 6, 2001);
                m.model->computeSubStep(0, hour, 1, 6, 2001);
                EXPECT_NEAR(m.grid("groundwater_recharge")[1][1], 0.0, 1e-9) << "hour " << hour;
                EXPECT_NEAR(m.grid("groundwater_distance")[1][1], -table, 1e-9) << "hour " << hour;
            }
            for (int j = 1; j <= k.layers; ++j)
                EXPECT_NEAR(m.stack("theta")[1][1][j], start[static_cast<std::size_t>(j)], 1e-9) << "layer " << j;
        }
    }
}

}  // namespace
