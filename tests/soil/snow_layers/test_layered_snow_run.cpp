// The snow layers on the soil column through the soil model's sub-steps: a
// cold start keeps an empty pack, a melting pack keeps its water with the
// soil's, 1 and 8 threads give the same stacks, and river-link cells
// computed in the pseudo-row compute their snow as in their own rows.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/land_use_table.h"
#include "config/process_regions.h"
#include "config/soil_table.h"
#include "framework/parallel_loops.h"
#include "meteo/radiation_test_support.h"
#include "shell/log/logger.h"
#include "soil/unsatzone/unsatzonmodellklasse.h"
#include "support/test_support.h"
#include "soil/soil_row_model.h"
#include "soil/unsatzon_test_support.h"

namespace {

namespace fs = std::filesystem;
using soiltest::UnsatzonSection;

constexpr int soilLayers = 4;
constexpr double soilThickness = 0.25;
constexpr int snowLayers = 3;

std::string heatSection() {
    return "\n[heat_transfer]\n1\n11\n0\n0\n12\n-0.007\n800\n1500\n2\n1e-10\n0.5562\n2.33\n4187\n1940\n2090\n"
           "334000\n1000\n1.22\n0.5\n60\n1800\n1\n1\n"
           "temper.txt\nthaw.stat 0\ntemper_stack.asc\n0\nthaw.asc\n0\nse_stack.asc\n0\n";
}

std::string layeredSnowSections() {
    std::string text = "\n[LayeredSnowModel]\n1\n2\n450\n550\n0\n0\n0.1\n0\n1\n";
    for (const char* n : {"swes", "swel", "tsnow", "thsnow", "hhyd", "hgeo", "qu", "thick", "dens", "upper"})
        text += std::string(n) + ".asc\n0\n";
    text += "\n[LayeredSnowProperties]\n1\n"
            "1 snow { MultipleHorizons; layers = 3; thickness = 0.1; ksat = 1e-4; theta_sat = 0.9;"
            " theta_res = 0.02; alpha = 3; Par_n = 2.5; DryDensity = 250; }\n";
    return text;
}

// A row of cells over a soil of four layers with the snow layers on it.
struct SnowColumns : soiltest::SoilRowModel {
    static std::string soilBlock() {
        std::ostringstream block;
        block << "1 loam method = MultipleHorizons { ksat = 1e-6; theta_sat = 0.4; theta_res = 0.05; alpha = 1.5;"
              << " Par_n = 1.4; ksat_topmodel = 1e-5; k_recession = 1; layers = " << soilLayers
              << "; thickness = " << soilThickness << "; }";
        return block.str();
    }
    explicit SnowColumns(int cols) : SoilRowModel(cols, soilBlock()) {
        add("rain_fraction", [](int, int) { return 0.0; });
    }
    OwnedGrid regions, helper, halo;
    ProcessRegions processRegions;
    // Method 2, or 3 with the dynamic inner steps; with the surface water
    // interaction parameter 2 or more the cells where `linked` says so are
    // river-link cells of subbasin 1, computed in the pseudo-row.
    void build(const std::string& method = "2", const std::string& interaction = "0",
               const std::function<bool(int)>& linked = {}) {
        UnsatzonSection soil;
        soil.method = method;
        soil.surfaceWater = interaction;
        soil.time = "60";
        soil.codes = "1";
        soil.values = "3\n2\n0\n0.5\n0\n0.3\n";  // no baseflow
        soil.iniGwLevel = std::to_string(-soilLayers);  // a saturated profile
        const std::string dynamicLines = method == "3" ? "60\nsubsteps.stat 0\nsubsteps.asc\n0\n" : "";
        control(soil.text() + dynamicLines + heatSection() + layeredSnowSections());
        const ProcessRegions* links = nullptr;
        if (linked) {
            double** riverLinks = add("river_links", [&](int, int c) { return linked(c) ? 1.0 : -9999.0; });
            regions = OwnedGrid(nullptr, 1, nrows, 1, ncols);
            halo = OwnedGrid(nullptr, 1, nrows, 1, ncols);
            helper = OwnedGrid(nullptr, 1, nrows, 0, 2 * ncols);
            processRegions = divideIntoProcessRegions(*log.get(), grid("zonegrid_soilmodel"), riverLinks,
                                                      grid("[elevation_model]"), regions.rows(), helper.rows(),
                                                      halo.rows(), nrows, ncols, -9999.0);
            links = &processRegions;
        }
        model = std::make_unique<unsatzonmodellklasse>(settings, nullptr, links, 1);
        model->setSubStepCount(1);
        model->linkInputGrids(false);
        int status = 0;
        model->initTracerStorage(status, {}, descriptors, statisticsListSize);
        ASSERT_EQ(status, 0) << log.text();
        if (linked) model->prepareMPIReinfiltration();
    }
    void set(const std::string& name, double value) {
        double** g = grid(name);
        for (int c = 1; c <= ncols; ++c) g[1][c] = value;
    }
    double*** stack(const std::string& name) const { return registry[registry.find(name, true)].stack; }
    void step(int hour) {
        model->beginStep(0, hour % 24, 1 + hour / 24, 3, 2001);
        model->computeSubStep(0, hour % 24, 1 + hour / 24, 3, 2001);
    }
    // The water of the snow layers (their water content over their
    // thickness, mm) and of the soil column (mm) of cell c.
    double snowWater(int c) const {
        double sum = 0.0;
        for (int j = 1; j <= snowLayers; ++j) {
            const double d = stack("SnowLayerThickness")[1][c][j];
            if (d > 0.0) sum += stack("theta_Snow")[1][c][j] * d * 1000.0;
        }
        return sum;
    }
    double soilWater(int c) const {
        double sum = 0.0;
        for (int k = 1; k <= soilLayers; ++k) sum += stack("theta")[1][c][k] * soilThickness * 1000.0;
        return sum;
    }
};

TEST(LayeredSnowRun, ColdStartWithoutSnowKeepsAnEmptyPack) {
    SnowColumns m(2);
    m.build();
    m.set("temperature", -2.0);
    m.step(0);
    for (int c = 1; c <= 2; ++c) {
        EXPECT_EQ(m.grid("upperIndexSnow")[1][c], snowLayers + 1.0) << c;
        for (int j = 0; j <= snowLayers; ++j) EXPECT_EQ(m.stack("SnowWaterEquivalentSolid")[1][c][j], 0.0) << j;
    }
}

// The pack of every cell: solid water equivalent of snow levels 1..3 (mm)
// at -1 degC, thickness and density left to the compaction density.
void placePack(SnowColumns& m) {
    const double solid[] = {0.0, 30.0, 20.0, 10.0};
    for (int c = 1; c <= m.ncols; ++c)
        for (int j = 0; j <= snowLayers; ++j) {
            m.stack("SnowWaterEquivalentSolid")[1][c][j] = solid[j];
            m.stack("SnowWaterEquivalentLiquid")[1][c][j] = 0.0;
            m.stack("SnowLayerThickness")[1][c][j] = -9999.0;
            m.stack("SnowDensity")[1][c][j] = -9999.0;
            m.stack("Temperature_Stack_Snow")[1][c][j] = -1.0;
        }
}

// The water of the pack (mm): levels 1..3 of both water equivalents.
double packWater(const SnowColumns& m, int c) {
    double sum = 0.0;
    for (int j = 1; j <= snowLayers; ++j)
        sum += m.stack("SnowWaterEquivalentSolid")[1][c][j] + m.stack("SnowWaterEquivalentLiquid")[1][c][j];
    return sum;
}

// Warm air melts the pack; every hour the water of pack and soil before
// equals their water after plus what left the cell, and the snow model's
// storages hold the collapsed pack.
TEST(LayeredSnowRun, AMeltingPackKeepsItsWaterWithTheSoilsInEveryStep) {
    for (const char* method : {"2", "3"}) {
        SCOPED_TRACE(std::string("method ") + method);
        SnowColumns m(3);
        m.build(method);
        placePack(m);
        m.set("T_Lower_Boundary_Condition", 2.0);
        double*** solid = m.stack("SnowWaterEquivalentSolid");
        double*** liquid = m.stack("SnowWaterEquivalentLiquid");
        const double start = packWater(m, 2);
        for (int hour = 0; hour < 24; ++hour) {
            for (int c = 1; c <= 3; ++c) m.grid("temperature")[1][c] = 4.0 + c;
            std::vector<double> before;
            for (int c = 1; c <= 3; ++c) before.push_back(packWater(m, c) + m.soilWater(c));
            m.step(hour);
            for (int c = 1; c <= 3; ++c) {
                const double after = solid[1][c][0] + liquid[1][c][0] + m.soilWater(c);
                const double out = m.grid("directflow")[1][c] + m.grid("interflow")[1][c] + m.grid("baseflow")[1][c];
                EXPECT_NEAR(before[static_cast<std::size_t>(c - 1)], after + out, 1e-9 * before[0])
                    << "hour " << hour << " cell " << c;
                EXPECT_NEAR(solid[1][c][0] + liquid[1][c][0], packWater(m, c), 1e-9 * start) << hour;
                // The snow model takes its inflow from level 0 between the steps.
                solid[1][c][0] = liquid[1][c][0] = 0.0;
            }
        }
        EXPECT_LT(packWater(m, 2), start - 1.0);
    }
}

TEST(LayeredSnowRun, OneAndEightThreadsGiveTheSameSnowAndSoil) {
    const ParallelThresholdForTest everyLoop(0);
    std::vector<std::vector<double>> results;
    for (int threads : {1, 8}) {
        omp_set_num_threads(threads);
        SnowColumns m(6);
        m.build();
        placePack(m);
        m.set("T_Lower_Boundary_Condition", 1.0);
        std::vector<double> values;
        for (int hour = 0; hour < 12; ++hour) {
            for (int c = 1; c <= 6; ++c) {
                m.grid("temperature")[1][c] = 5.0 * std::sin(0.4 * hour + c);
                m.grid("rain_fraction")[1][c] = hour % 3 == c % 3 ? 1.5 : 0.0;
            }
            m.step(hour);
            for (int c = 1; c <= 6; ++c) {
                for (const char* name : {"SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid", "theta_Snow",
                                         "SnowLayerThickness", "Temperature_Stack_Snow"})
                    for (int j = 0; j <= snowLayers; ++j) values.push_back(m.stack(name)[1][c][j]);
                for (const char* name : {"theta", "Soil_Temperature_Stack"})
                    for (int k = 0; k <= soilLayers; ++k) values.push_back(m.stack(name)[1][c][k]);
                for (const char* name : {"upperIndexSnow", "directflow", "infiltration_excess"})
                    values.push_back(m.grid(name)[1][c]);
            }
        }
        results.push_back(values);
    }
    omp_set_num_threads(omp_get_num_procs());
    ASSERT_EQ(results[0].size(), results[1].size());
    for (std::size_t i = 0; i < results[0].size(); ++i) EXPECT_EQ(results[0][i], results[1][i]) << i;
}

// River-link cells with snow on them, computed in the pseudo-row (surface
// water interaction 2 and 3), against the same cells in their own rows
// (parameter 0 and 1): without the groundwater model there is no exchange,
// so every snow and soil value must be the same, and the water of pack and
// soil of every cell closes in every step.
TEST(LayeredSnowRun, RiverLinkCellsInThePseudoRowComputeTheirSnowAsInTheirOwnRows) {
    struct Case {
        const char* interaction;
        int pseudoRow;
    };
    const Case cases[] = {{"0", 0}, {"1", 0}, {"2", 3}, {"3", 3}};
    std::vector<std::vector<double>> results;
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string("surface water interaction ") + k.interaction);
        SnowColumns m(5);
        // Cells 2 to 4 lie on the river.
        m.build("2", k.interaction, [](int c) { return c >= 2 && c <= 4; });
        ASSERT_EQ(m.model->getPseudoRowLength(), k.pseudoRow);
        placePack(m);
        m.set("T_Lower_Boundary_Condition", 1.0);
        double*** solid = m.stack("SnowWaterEquivalentSolid");
        double*** liquid = m.stack("SnowWaterEquivalentLiquid");
        std::vector<double> values;
        for (int hour = 0; hour < 12; ++hour) {
            std::vector<double> before;
            for (int c = 1; c <= 5; ++c) {
                m.grid("temperature")[1][c] = 3.0 + 4.0 * std::sin(0.5 * hour + c);
                m.grid("rain_fraction")[1][c] = hour % 4 == c % 4 ? 2.0 : 0.0;
                before.push_back(packWater(m, c) + m.soilWater(c));
            }
            m.step(hour);
            for (int c = 1; c <= 5; ++c) {
                const double rain = hour % 4 == c % 4 ? 2.0 : 0.0;
                const double after = packWater(m, c) + m.soilWater(c);
                const double out = m.grid("directflow")[1][c] + m.grid("interflow")[1][c] + m.grid("baseflow")[1][c];
                EXPECT_NEAR(before[static_cast<std::size_t>(c - 1)] + rain, after + out,
                            1e-9 * before[static_cast<std::size_t>(c - 1)])
                    << "hour " << hour << " cell " << c;
                for (const char* name : {"SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid", "theta_Snow",
                                         "hydraulic_heads_Snow", "geodetic_height_Snow", "q_down_Snow",
                                         "SnowLayerThickness", "SnowDensity", "Temperature_Stack_Snow"})
                    for (int j = 0; j <= snowLayers; ++j) values.push_back(m.stack(name)[1][c][j]);
                for (const char* name : {"theta", "hydraulic_heads", "Soil_Temperature_Stack"})
                    for (int k2 = 0; k2 <= soilLayers; ++k2) values.push_back(m.stack(name)[1][c][k2]);
                for (const char* name : {"upperIndexSnow", "snowstorage_solid", "directflow", "infiltration_excess"})
                    if (m.grid(name)) values.push_back(m.grid(name)[1][c]);
                // The snow model takes its inflow from level 0 between the steps.
                solid[1][c][0] = liquid[1][c][0] = 0.0;
            }
        }
        results.push_back(values);
    }
    for (std::size_t i = 1; i < results.size(); ++i) {
        ASSERT_EQ(results[i].size(), results[0].size()) << cases[i].interaction;
        for (std::size_t v = 0; v < results[0].size(); ++v)
            ASSERT_EQ(results[i][v], results[0][v]) << cases[i].interaction << " value " << v;
    }
}

// Dump mode over two cells with three snow layers at -1 degC; in cell 1 the
// middle layer is planted empty (no solid water) below a layer that holds
// snow.  After the first inner step the snow check finds the empty layer
// (column index -1, snow level 2) below water, and cell 1 alone writes a
// dump (one at most): the binary record over the column indices -3..4 with the snow rows
// as the stacks held them at the start of the step, and the text companion
// with the snow lines.
TEST(LayeredSnowRun, ACellDumpShowsTheSnowOfTheColumn) {
    SnowColumns m(2);
    m.add("snowstorage_solid", [](int, int) { return 60.0; });
    m.add("snowstorage_liquid", [](int, int) { return 1.5; });
    m.add("snow_storage_total", [](int, int) { return 61.5; });
    m.build();
    placePack(m);
    m.stack("SnowWaterEquivalentSolid")[1][1][2] = 0.0;  // the planted gap
    m.set("T_Lower_Boundary_Condition", -1.0);
    m.set("temperature", -1.0);
    m.model->setDumpOptions(true, false, false, 1);  // the first failed inner step alone
    m.step(5);
    std::vector<fs::path> dumps;
    for (const auto& entry : fs::directory_iterator(m.dir.path()))
        if (entry.path().extension() == ".dmp") dumps.push_back(entry.path());
    ASSERT_EQ(dumps.size(), 1u) << (dumps.empty() ? fs::path() : dumps[0]);
    // The snow check names the file (after the heat check, which the
    // cooling of the lowest snow layer may fail as well).
    const std::string name = dumps[0].stem().string();
    const std::string tail = "thetasnow(-1)_dump_row_1_col_1_substep_1_2001030105";
    EXPECT_EQ(name.rfind("MPI_0_", 0), 0u) << name;
    ASSERT_GE(name.size(), tail.size());
    EXPECT_EQ(name.substr(name.size() - tail.size()), tail) << name;
    ASSERT_TRUE(fs::exists(m.dir.path() / (name + ".dmp_asc")));

    // The binary record: m = 3 snow layers, n = 4 soil layers, V = 1.
    const std::string bytes = testsupport::readFile(dumps[0]);
    const std::size_t M = snowLayers, n = soilLayers, V = 1, column = M + n + 1;
    const std::size_t heatAt = 4 + 3 * 8 + 8 * (V + 1) + 14 * 8 * column;
    const std::size_t snowAt = heatAt + 7 * 8 * column + 8;
    const std::size_t soilIndexAt = snowAt + 4 * 8 * (M + 1) + 4 * 8;
    ASSERT_EQ(bytes.size(), soilIndexAt + 4 + 8 * V + 4 * 4 + 8 + 8 + 4 + 8 + 4 + 8 + 8);
    const auto doubleAt = [&](std::size_t at) {
        double v = 0.0;
        std::memcpy(&v, bytes.data() + at, sizeof v);
        return v;
    };
    const auto intAt = [&](std::size_t at) {
        int v = 0;
        std::memcpy(&v, bytes.data() + at, sizeof v);
        return v;
    };
    // Levels 0..3 of the solid and liquid water, density and thickness: the
    // placed pack of cell 1, the compaction density 250 kg/m3 as a share of
    // water and the thickness of its water at that density.
    const double solid[] = {0.0, 30.0, 0.0, 10.0};
    const double density[] = {-9999.0, 0.25, -9999.0, 0.25};
    const double thickness[] = {-9999.0, 0.12, -9999.0, 0.04};
    for (std::size_t j = 0; j <= M; ++j) {
        EXPECT_EQ(doubleAt(snowAt + 8 * j), solid[j]) << j;
        EXPECT_EQ(doubleAt(snowAt + 8 * (M + 1 + j)), 0.0) << j;
        EXPECT_NEAR(doubleAt(snowAt + 8 * (2 * (M + 1) + j)), density[j], 1e-12) << j;
        EXPECT_NEAR(doubleAt(snowAt + 8 * (3 * (M + 1) + j)), thickness[j], 1e-12) << j;
    }
    // "upperIndexSnow" (the upper layer holds snow: 1) and the three snow
    // storages as the snow model left them.
    const double grids[] = {1.0, 60.0, 1.5, 61.5};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(doubleAt(snowAt + 8 * (4 * (M + 1) + i)), grids[i]) << i;
    EXPECT_EQ(intAt(soilIndexAt), 1);
    const std::size_t dateAt = soilIndexAt + 4 + 8 * V;
    EXPECT_EQ(intAt(dateAt), 5);
    EXPECT_EQ(intAt(dateAt + 4), 1);
    EXPECT_EQ(intAt(dateAt + 8), 3);
    EXPECT_EQ(intAt(dateAt + 12), 2001);
    // The water contents of the column at the start (array 14 over -3..4):
    // the snow layers' water over their thickness, the gap empty.
    const std::size_t thetaAt = 4 + 3 * 8 + 8 * (V + 1) + 13 * 8 * column;
    EXPECT_NEAR(doubleAt(thetaAt + 8 * 1), 0.25, 1e-12);
    EXPECT_EQ(doubleAt(thetaAt + 8 * 2), -9999.0);
    EXPECT_NEAR(doubleAt(thetaAt + 8 * 3), 0.25, 1e-12);

    // The text companion: the snow lines of levels 1..3, then the heat lines
    // of the column indices -2..4.
    const std::string text = testsupport::readFile(m.dir.path() / (name + ".dmp_asc"));
    std::istringstream lines(text);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) all.push_back(line);
    ASSERT_GE(all.size(), 1u + 8u + 12u + 2u) << text;
    EXPECT_EQ(all[0], "this file contains some values in human readabel format for layered snow model and heat "
                      "transfer model");
    EXPECT_EQ(all[2], "dump.swes 30\t0\t10\t");
    EXPECT_EQ(all[4], "dump.swel 0\t0\t0\t");
    EXPECT_EQ(all[6], "dump.thickSnow 0.12\t-9999\t0.04\t");
    EXPECT_EQ(all[8], "dump.densSnow 0.25\t-9999\t0.25\t");
    for (const char* label : {"     swes ", "     swel ", "     thickSnow ", "     densSnow "})
        EXPECT_NE(text.find(label), std::string::npos) << label;
    // The kept water contents of -2..4: seven values.
    std::istringstream theta(all[10]);
    std::string word;
    theta >> word;
    EXPECT_EQ(word, "dump.theta_sl");
    int values = 0;
    for (double v = 0.0; theta >> v;) ++values;
    EXPECT_EQ(values, static_cast<int>(M + n));
}

}  // namespace
