// The groundwater model built on a small grid: the grids it registers, the
// thickness of layer 1 from the soil profile, the tracers per layer with
// their start values, their decay over a sub-step and their start from what
// the soil columns wrote into layer 1.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/soil_table.h"
#include "config/tracer_table.h"
#include "framework/parallel_loops.h"
#include "meteo/radiation_test_support.h"
#include "soil/groundwater/gwflowclass.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// One row of three cells at 100 m, the soil's groundwater 2 m deep in a
// profile of 4 m; an aquifer that does not conduct, so every cell keeps its water.
struct AquiferModel : meteotest::SmallModel {
    std::vector<SoilTypeEntry> soils = std::vector<SoilTypeEntry>(2);
    StatisticsDescriptorList descriptors = StatisticsDescriptorList(statisticsListSize + 1);

    // k: the aquifer's conductivity in x (m/s); deepening: how much deeper the
    // soil's groundwater lies in each further column (m); sor: the
    // over-relaxation factor (<= 0: adaptive).
    // columns: the length of the row of cells; rows: the rows of cells, the
    // groundwater a quarter of the deepening deeper in each further row;
    // headsCode: the write code of the heads.
    explicit AquiferModel(double k = 0.0, double deepening = 0.0, const std::string& sor = "1", int columns = 3,
                          int rows = 1, int headsCode = 0)
        : SmallModel(rows, columns, 100.0) {
        add("[elevation_model]", [](int, int) { return 100.0; });
        add("groundwater_recharge", [](int, int) { return 0.0; });
        add("groundwater_distance", [=](int r, int c) { return -2.0 - deepening * (c - 1 + 0.25 * (r - 1)); });
        add("soil_types", [](int, int) { return 1.0; });
        add("groundwater_storage_release", [](int, int) { return 0.0; });
        add("aquifer_thickness_1", [](int, int) { return 30.0; });
        add("gw_k_x_1", [=](int, int) { return k; });
        add("gw_k_y_1", [](int, int) { return 0.0; });
        add("gw_storage_coeff_1", [](int, int) { return 0.2; });
        add("gw_boundary_fix_h_1", [](int, int) { return -9999.0; });
        add("gw_boundary_fix_q_1", [](int, int) { return -9999.0; });
        soils[1].totalDepth = 4.0;
        settings.soilTable = soils.data();
        settings.statisticsDescriptors = &descriptors;
        settings.statisticsDescriptorCount = statisticsListSize;
        control(
            "[groundwater_flow]\n1\n60\n1 method\n10 maxiter\n1e-9 maxerror\n1 alpha\n" + sor +
            " sor\n0 read\n1 layers\n"
            "0 0 control cell\ncp.txt\n0\nheads.asc\n" + std::to_string(headsCode) +
            "\nqx.asc\n0\nqy.asc\n0\nbalance.asc\n0\n");
    }
};

TEST(GroundwaterModule, RegistersItsLayerGridsInOrderAndTakesLayerOneFromTheSoil) {
    AquiferModel m;
    gwflowclass model(m.settings, nullptr, 2);
    ASSERT_NE(model.isActive(), 0);
    const int first = m.registry.find("gw_head_1", true);
    ASSERT_GT(first, 0);
    const char* order[] = {"gw_head_1",         "gw_head_old_1",         "gw_head_old_old_1",
                           "gw_head_old_old_1", "gw_transmissivity_x_1", "gw_transmissivity_y_1",
                           "gw_flow_x_1",       "gw_flow_y_1",           "gw_balance1",
                           "gw_leakage_1",      "aquifer_upper_limit1"};
    for (int k = 0; k < 11; ++k) EXPECT_EQ(m.registry[first + k].gridName, order[k]) << k;
    EXPECT_EQ(m.registry[first + 1].fileName, "heads_old.asc");
    // Layer 1 reaches down through the soil profile.
    for (int c = 1; c <= 3; ++c) {
        EXPECT_EQ(m.grid("aquifer_thickness_1")[1][c], 4.0);
        EXPECT_EQ(m.ask("gw_head_1")[1][c], 98.0);
        EXPECT_EQ(m.ask("aquifer_upper_limit1")[1][c], 100.0);
    }
    model.releaseModule();
    EXPECT_EQ(m.registry.find("gw_head_1", true), 0);
}

// The grids of write code 0 that the model only copies out of its layers
// (the heads among them) are made when another module looks them up, with
// the values the layers hold then, and follow the layers from then on; the
// balance is always there.
TEST(GroundwaterModule, UnwrittenLayerGridsAreMadeWhenLookedUp) {
    AquiferModel m(1e-4, 0.5);
    gwflowclass model(m.settings, nullptr, 2);
    ASSERT_NE(model.isActive(), 0);
    const int first = m.registry.find("gw_head_1", true);
    EXPECT_NE(m.registry[first + 8].grid, nullptr);
    for (int k : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10}) EXPECT_EQ(m.registry[first + k].grid, nullptr) << k;

    model.setStepDate(0, 1, 1, 6, 2001);
    model.computeSubStep(0, 1, 1, 6, 2001);
    const GroundwaterLayer& layer = model.getLayers().front();
    EXPECT_EQ(m.grid("gw_flow_x_1"), nullptr);  // a look that does not use the grid does not make it
    double** tx = m.registry[m.registry.lookup("gw_transmissivity_x_1", false)].grid;
    double** flowX = m.registry[m.registry.lookup("gw_flow_x_1", false)].grid;
    ASSERT_TRUE(tx && flowX);
    EXPECT_EQ(m.registry[first + 6].grid, flowX);
    const auto matches = [&](double** grid, const CellValues& values) {
        for (int c = 1; c <= 3; ++c)
            if (grid[1][c] != values[static_cast<std::size_t>(c - 1)]) return false;
        return true;
    };
    // The flux densities of the heads: (h - h east) K / dx, 0 in the last column.
    const auto flowsOfHeads = [&] {
        CellValues flows(3, 0.0);
        for (std::size_t c = 0; c < 2; ++c) flows[c] = (layer.h[c] - layer.h[c + 1]) * 1e-4 / 100.0;
        return flows;
    };
    EXPECT_TRUE(matches(tx, layer.tx));
    EXPECT_TRUE(matches(flowX, flowsOfHeads()));
    // Water flows east, from the cell with the highest head to the others.
    EXPECT_GT(tx[1][1], 0.0);
    EXPECT_GT(flowX[1][1], 0.0);
    double** heads = m.ask("gw_head_1");
    EXPECT_TRUE(matches(heads, layer.h));
    model.computeSubStep(0, 1, 1, 6, 2001);
    EXPECT_TRUE(matches(flowX, flowsOfHeads()));
    EXPECT_TRUE(matches(heads, layer.h));
    EXPECT_EQ(m.grid("gw_head_old_1"), nullptr);
    EXPECT_EQ(m.registry[first + 7].grid, nullptr);  // never asked for
    model.finishStep(0, 1, 1, 6, 2001);
    model.releaseModule();
    EXPECT_EQ(m.registry.lookup("gw_transmissivity_x_1", true), 0);
}

// Heads whose write code has a units digit alone are not held as grids:
// they are written from the layers, the same bytes as from the grids that a
// lookup made; a code that sums them every step holds them.
TEST(GroundwaterModule, HeadsWrittenOnlyAtTheirMomentsAreWrittenFromTheLayers) {
    auto run = [](bool lookedUp) {
        AquiferModel m(1e-4, 0.5, "1", 4, 3, 1);
        gwflowclass model(m.settings, nullptr, 2);
        const int heads = m.registry.find("gw_head_1", true);
        EXPECT_EQ(m.registry[heads].grid, nullptr);
        if (lookedUp) {
            m.ask("gw_head_1");
            m.ask("gw_head_old_1");
        }
        model.setStepDate(0, 1, 1, 6, 2001);
        for (int k = 0; k < 2; ++k) model.computeSubStep(0, 1, 1, 6, 2001);
        const GroundwaterLayer& layer = model.getLayers().front();
        EXPECT_NE(layer.h[1], layer.h[5]);  // rows differ: a row read from the wrong place shows
        EXPECT_NE(layer.h[5], layer.h[6]);
        model.finishStep(0, 1, 1, 6, 2001);
        EXPECT_EQ(m.registry[heads].grid == nullptr, !lookedUp);
        const std::string files =
            testsupport::readFile(m.dir.path() / "heads.asc") + "|" + testsupport::readFile(m.dir.path() / "heads_old.asc");
        model.releaseModule();
        return files;
    };
    const std::string fromLayers = run(false);
    EXPECT_GT(fromLayers.size(), 40u);
    EXPECT_EQ(fromLayers, run(true));

    AquiferModel summed(0.0, 0.0, "1", 3, 1, 11);
    gwflowclass model(summed.settings, nullptr, 2);
    EXPECT_NE(summed.grid("gw_head_1"), nullptr);
    EXPECT_NE(summed.grid("gw_head_old_1"), nullptr);
    model.releaseModule();
}

// The standard inputs that the model only reads at set-up are read without
// making their grids: kept as one value, they stay unmade, and the heads are
// the same bits as from made grids.
TEST(GroundwaterModule, InputsOfOneValueAreReadWithoutMakingTheirGrids) {
    const std::vector<std::pair<std::string, double>> inputs = {
        {"soil_types", 1.0}, {"gw_k_y_1", 0.0},   {"gw_storage_coeff_1", 0.2},
        {"gw_boundary_fix_q_1", -9999.0}, {"CellSizeX", 50.0}, {"CellSizeY", 100.0}};
    auto run = [&](bool asValues) {
        AquiferModel m(1e-4, 0.5, "1", 4, 3);
        // Made grids in both runs: the model's framework looks them up.
        m.add("RelCellArea", [](int, int) { return 1.0; });
        m.add("MPIRegions", [](int, int) { return 0.0; });
        int made = 0;
        std::vector<std::unique_ptr<OwnedGrid>> madeGrids;
        std::vector<int> entries;
        for (const auto& [name, value] : inputs) {
            if (m.registry.find(name, false) == 0) m.add(name, [value = value](int, int) { return value; });
            entries.push_back(m.registry.find(name, false));
            if (!asValues) continue;
            GridRegistryEntry& e = m.registry[entries.back()];
            e.grid = nullptr;
            e.uniform = GridRegistryEntry::UniformValue{value, m.grid("zonegrid"), -9999.0};
            e.makeOnLookup = [&, value = value] {
                ++made;
                madeGrids.push_back(std::make_unique<OwnedGrid>(nullptr, 1, 3, 1, 4));
                for (int r = 1; r <= 3; ++r)
                    for (int c = 1; c <= 4; ++c) (*madeGrids.back())[r][c] = value;
                return madeGrids.back()->rows();
            };
        }
        gwflowclass model(m.settings, nullptr, 2);
        EXPECT_EQ(model.getDomain().dxAt(5), 50.0);
        model.setStepDate(0, 1, 1, 6, 2001);
        for (int k = 0; k < 2; ++k) model.computeSubStep(0, 1, 1, 6, 2001);
        EXPECT_EQ(made, 0);
        for (int index : entries) {
            if (asValues) {
                EXPECT_EQ(m.registry[index].grid, nullptr) << m.registry[index].gridName;
            }
        }
        const CellValues heads = model.getLayers().front().h;
        model.releaseModule();
        return heads;
    };
    const CellValues fromValues = run(true);
    EXPECT_EQ(fromValues, run(false));
}

// Only the adaptive over-relaxation keeps the heads before each sweep: with
// a fixed factor the layer holds none, and either way the sweeps reach the
// heads of the implicit step, (h - h_start) S dx dy / dt = inflow through
// the faces, in every cell.
TEST(GroundwaterModule, HeadsBeforeASweepAreKeptOnlyForTheAdaptiveOverRelaxation) {
    for (const std::string sor : {"1", "1.3", "0"}) {
        SCOPED_TRACE(sor);
        AquiferModel m(1e-4, 0.5, sor);
        gwflowclass model(m.settings, nullptr, 2);
        ASSERT_NE(model.isActive(), 0);
        const GroundwaterLayer& layer = model.getLayers().front();
        EXPECT_EQ(layer.hIter.empty(), sor != "0");
        model.setStepDate(0, 1, 1, 6, 2001);
        for (int subStep = 0; subStep < 2; ++subStep) {
            model.computeSubStep(0, 1, 1, 6, 2001);
            const double dt = 1800.0;
            for (std::size_t c = 0; c < 3; ++c) {
                double inflow = 0.0;  // m3/s through the faces to the west and east
                if (c > 0) inflow += layer.tx[c - 1] * (layer.h[c - 1] - layer.h[c]);
                if (c < 2) inflow += layer.tx[c] * (layer.h[c + 1] - layer.h[c]);
                const double stored = (layer.h[c] - layer.hOld[c]) * 0.2 * 100.0 * 100.0 / dt;
                EXPECT_NEAR(stored, inflow, 1e-9) << "cell " << c;
            }
            EXPECT_GT(layer.h[2], layer.hOld[2]);  // the lowest head gains the others' water
        }
        model.releaseModule();
    }
}

// Inputs of few values are not kept as arrays: a boundary grid that fixes a
// head in one of 72 cells as nodata and that one cell, conductivities of two
// classes as a code per cell.  The fixed cell keeps its head, and its
// neighbour, higher, gives it water.
TEST(GroundwaterModule, InputsOfFewValuesKeepOnlyThose) {
    AquiferModel m(1e-4, 0.01, "1", 72);
    m.grid("gw_boundary_fix_h_1")[1][72] = 90.0;
    for (int c = 1; c <= 72; ++c) m.grid("gw_k_x_1")[1][c] = c % 5 == 0 ? 3e-5 : 1e-4;
    gwflowclass model(m.settings, nullptr, 2);
    ASSERT_NE(model.isActive(), 0);
    const GroundwaterLayer& layer = model.getLayers().front();
    EXPECT_TRUE(layer.fixH.isListed());
    EXPECT_TRUE(layer.fixQ.isUniform());
    EXPECT_TRUE(layer.kx.isCoded());
    for (std::size_t c = 0; c < 72; ++c) EXPECT_EQ(layer.kx[c], (c + 1) % 5 == 0 ? 3e-5 : 1e-4) << c;
    model.setStepDate(0, 1, 1, 6, 2001);
    model.computeSubStep(0, 1, 1, 6, 2001);
    EXPECT_EQ(layer.h[71], 90.0);
    EXPECT_EQ(m.ask("gw_head_1")[1][72], 90.0);
    EXPECT_LT(layer.h[70], layer.hOld[70]);
    model.releaseModule();
}

// The oscillation test compares each cell's change of start head with its
// latest change.  The model keeps the previous start heads themselves only
// when their grid is asked for at the start of the run; otherwise only how
// they changed, and the log counts the same oscillations either way.  The
// grid shows the start heads of the sub-step before, and cannot be had once
// the sub-steps have begun.
TEST(GroundwaterModule, PreviousStartHeadsAreKeptOnlyForTheirGrid) {
    auto run = [](bool askForGrid) {
        AquiferModel m(1e-4, 0.5);
        gwflowclass model(m.settings, nullptr, 2);
        double** previous = askForGrid ? m.registry[m.registry.lookup("gw_head_old_old_1", false)].grid : nullptr;
        EXPECT_EQ(model.getLayers().front().hPrev.empty(), !askForGrid);
        m.registry.beginSteps();  // the set-up of the run is over, as in the program
        model.setStepDate(0, 1, 1, 6, 2001);
        model.computeSubStep(0, 1, 1, 6, 2001);
        // The soil's groundwater rises 0.1 m: the start heads rise, and the
        // highest cell then gives water to the others, its head falling.
        for (int c = 1; c <= 3; ++c) m.grid("groundwater_distance")[1][c] += 0.1;
        model.computeSubStep(0, 1, 1, 6, 2001);
        if (askForGrid) {
            for (int c = 1; c <= 3; ++c) EXPECT_EQ(previous[1][c], 98.0 - 0.5 * (c - 1)) << c;
        } else {
            EXPECT_THROW(m.registry.lookup("gw_head_old_old_1", false), GridRegistry::LateLookup);
        }
        model.releaseModule();
        const std::string log = m.log.text();
        const std::size_t last = log.rfind("osc. at ");
        return last == std::string::npos ? std::string() : log.substr(last, log.find(')', last) - last);
    };
    const std::string kept = run(true);
    const std::string changes = run(false);
    EXPECT_EQ(kept.rfind("osc. at 1 points", 0), 0u) << kept;
    EXPECT_EQ(kept, changes);
}

// Layer 1's top is the land surface, kept as an input of few values; its
// grid shows it in the domain and nodata outside.
TEST(GroundwaterModule, TheTopOfLayerOneIsTheLandSurface) {
    AquiferModel m;
    m.grid("[elevation_model]")[1][2] = 100.5;
    m.grid("zonegrid")[1][3] = -9999.0;
    gwflowclass model(m.settings, nullptr, 2);
    ASSERT_NE(model.isActive(), 0);
    EXPECT_TRUE(model.getLayers().front().top.isCoded());
    double** top = m.registry[m.registry.lookup("aquifer_upper_limit1", false)].grid;
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top[1][1], 100.0);
    EXPECT_EQ(top[1][2], 100.5);
    EXPECT_EQ(top[1][3], -9999.0);
    model.releaseModule();
}

// Layer 1 reaches down through each cell's soil profile: its transmissivity
// at the start is (profile depth + groundwater depth) x k in every cell,
// whether all cells share one profile depth or not.
TEST(GroundwaterModule, LayerOneThicknessIsEachCellsProfileDepth) {
    for (const double thirdDepth : {4.0, 6.0}) {
        SCOPED_TRACE(thirdDepth);
        AquiferModel m(1e-4, 0.5);
        m.soils.resize(3);
        m.soils[1].totalDepth = 4.0;
        m.soils[2].totalDepth = thirdDepth;
        m.settings.soilTable = m.soils.data();
        m.grid("soil_types")[1][3] = 2.0;
        gwflowclass model(m.settings, nullptr, 2);
        ASSERT_NE(model.isActive(), 0);
        double** tx = m.registry[m.registry.lookup("gw_transmissivity_x_1", false)].grid;
        ASSERT_NE(tx, nullptr);
        // Groundwater 2, 2.5 and 3 m below the surface.
        EXPECT_DOUBLE_EQ(tx[1][1], (4.0 - 2.0) * 1e-4);
        EXPECT_DOUBLE_EQ(tx[1][2], (4.0 - 2.5) * 1e-4);
        EXPECT_DOUBLE_EQ(tx[1][3], (thirdDepth - 3.0) * 1e-4);
        model.releaseModule();
    }
}

// The lowest layer leaks into nothing: the leakage grid another module asks
// for after the layer has moved its water holds 0 in every cell, and keeps it.
TEST(GroundwaterModule, TheLowestLayersLeakageReadsZero) {
    AquiferModel m(1e-4, 0.5);
    gwflowclass model(m.settings, nullptr, 2);
    ASSERT_NE(model.isActive(), 0);
    model.setStepDate(0, 1, 1, 6, 2001);
    model.computeSubStep(0, 1, 1, 6, 2001);
    double** leakage = m.registry[m.registry.lookup("gw_leakage_1", false)].grid;
    ASSERT_NE(leakage, nullptr);
    for (int s = 0; s < 2; ++s) {
        for (int c = 1; c <= 3; ++c) EXPECT_EQ(leakage[1][c], 0.0) << c;
        model.computeSubStep(0, 1, 1, 6, 2001);
    }
    model.finishStep(0, 1, 1, 6, 2001);
    model.releaseModule();
}

TEST(GroundwaterModule, TracersStartFromTheLayersWaterAndDecayPerSubStep) {
    AquiferModel m;
    gwflowclass model(m.settings, nullptr, 2);
    std::vector<TracerDescription> tracers(3);
    for (std::size_t t = 1; t <= 2; ++t) {
        tracers[t].statext = "sta";
        tracers[t].gridext = "grd";
        tracers[t].statcode = 2001;
        tracers[t].gwini = 2.0;
    }
    tracers[1].name = "Tritium";
    tracers[1].radioactive = 1;
    tracers[1].half_time = 4500.0;
    tracers[2].name = "Chloride";
    tracers[2].evaporating = 1;
    int status = -1;
    model.initTracers(status, 2, tracers.data(), m.descriptors, statisticsListSize);
    ASSERT_EQ(status, 0) << m.log.text();
    double** tritium = m.grid("concstor_tracer_1_layer_1_groundwater_flow");
    double** chloride = m.grid("concstor_tracer_2_layer_1_groundwater_flow");
    ASSERT_TRUE(tritium && chloride);
    ASSERT_NE(m.grid("concflux_tracer_1_groundwater_flow"), nullptr);
    // Both hold the concentration gwini of the layer's water, whether the
    // tracer evaporates or not (the aquifer's S b 1000 = 800 mm of water
    // must not enter as a factor).
    EXPECT_DOUBLE_EQ(tritium[1][2], 2.0);
    EXPECT_DOUBLE_EQ(chloride[1][2], 2.0);
    EXPECT_EQ(m.registry[m.registry.find("concstor_tracer_1_layer_1_groundwater_flow", false)].fileName,
              "Tri1grou.grd");

    // One sub-step of 30 minutes without exchange: only the decay.
    model.setStepDate(0, 1, 1, 6, 2001);
    model.computeSubStep(0, 1, 1, 6, 2001);
    const double decay = std::exp(-std::log(2.0) * (30.0 / 1440.0) / 4500.0);
    for (int c = 1; c <= 3; ++c) {
        EXPECT_NEAR(tritium[1][c], 2.0 * decay, 1e-12 * 2.0);
        EXPECT_NEAR(chloride[1][c], 2.0, 1e-15);
        EXPECT_NEAR(m.grid("gw_balance1")[1][c], 0.0, 1e-9);
        EXPECT_NEAR(m.grid("groundwater_storage_release")[1][c], 0.0, 1e-15);
    }
    // The soil columns above write the aquifer's concentration into the
    // layer-1 grids during their sub-step: the next sub-step starts from
    // what they wrote, and that is what decays.
    tritium[1][1] = 7.0;
    tritium[1][3] = 0.0;
    chloride[1][2] = 3.5;
    model.computeSubStep(30, 1, 1, 6, 2001);
    EXPECT_NEAR(tritium[1][1], 7.0 * decay, 1e-12 * 7.0);
    EXPECT_NEAR(tritium[1][2], 2.0 * decay * decay, 1e-12 * 2.0);
    EXPECT_EQ(tritium[1][3], 0.0);
    EXPECT_NEAR(chloride[1][1], 2.0, 1e-15);
    EXPECT_NEAR(chloride[1][2], 3.5, 1e-15);
    model.finishStep(0, 1, 1, 6, 2001);
    model.releaseTracers();
    EXPECT_EQ(m.registry.find("concstor_tracer_1_layer_1_groundwater_flow", false), 0);
    // The statistics table has its row of the step.
    ASSERT_TRUE(fs::exists(m.dir.path() / "Trigrou1.sta"));
    const std::string table = testsupport::readFile(m.dir.path() / "Trigrou1.sta");
    EXPECT_NE(table.find("tracer concentration for tracer 1 in layer 1 (Tritium) "), std::string::npos) << table;
    EXPECT_NE(table.find("2001"), std::string::npos) << table;
    model.releaseModule();
}

// Lakes take the ponded water into the heads of layer 1: with the lake grid
// but without a pond grid the model cannot be built.
TEST(GroundwaterModule, LakesWithoutAPondGridEndTheConstructionWith28) {
    AquiferModel m;
    m.add("lake_codes", [](int, int c) { return c == 2 ? 1.0 : 0.0; });
    m.control(
        "[groundwater_flow]\n1\n60\n1\n10\n1e-9\n1\n1\n0\n1\n0 0\ncp.txt\n1 Use-Pond-Flag\nheads.asc\n0\n"
        "qx.asc\n0\nqy.asc\n0\nbalance.asc\n0\n\n[lake_model]\n1\n1\n");
    const int before = m.registry.freeEntry();
    EXPECT_TRUE(testsupport::throwsCode([&] { gwflowclass model(m.settings, nullptr, 1); }, 28));
    // Its grids leave the registry with it.
    EXPECT_EQ(m.registry.freeEntry(), before);
    EXPECT_EQ(m.registry.find("gw_head_1", true), 0);
    EXPECT_NE(m.log.text().find("LAKE-grid was found, but no POND-Grid. For using lakes,\nboth grids must be present."),
              std::string::npos)
        << m.log.text();
}

// A head that is no longer a number ends the run at the end of the sub-step,
// naming the module, the first such cell in row order and the quantity, the
// same cell on any number of threads: here the soil's groundwater level of
// two cells, which the sweeps may carry to neighbouring heads.
TEST(GroundwaterModule, AHeadThatIsNoNumberEndsTheSubStepNamingItsFirstCell) {
    const ParallelThresholdForTest everyLoopParallel(0);
    std::vector<std::string> named;
    for (int threads : {1, 4}) {
        AquiferModel m(0.0, 0.0, "1", 4, 3);
        gwflowclass model(m.settings, nullptr, 2);
        m.grid("groundwater_distance")[3][1] = std::nan("");
        m.grid("groundwater_distance")[2][3] = std::nan("");
        model.setStepDate(0, 1, 1, 6, 2001);
        const int before = omp_get_max_threads();
        omp_set_num_threads(threads);
        EXPECT_TRUE(testsupport::throwsCode([&] { model.computeSubStep(0, 1, 1, 6, 2001); }, 199)) << threads;
        omp_set_num_threads(before);
        // The first head of the layer that is no number, row by row.
        const CellValues& h = model.getLayers().front().h;
        std::size_t first = 0;
        while (first < 12 && std::isfinite(h[first])) ++first;
        ASSERT_LE(first, 6u) << "the cell of row 2, column 3 is no number";
        const std::string cell =
            "row " + std::to_string(first / 4 + 1) + ", column " + std::to_string(first % 4 + 1);
        const std::string text = "in modul groundwater_flow: the head of layer 1 (gw_head_1) of the cell in " + cell +
                                 " is nan (not a finite number) at the end of the step";
        EXPECT_NE(m.log.text().find(text), std::string::npos) << threads << m.log.text();
        named.push_back(cell);
        model.releaseModule();
    }
    EXPECT_EQ(named.front(), named.back());
}

// Conductivities of the aquifer are never negative and its storage
// coefficient lies in (0, 1]: the first cell that is not ends the set-up
// with the range message naming the grid and the cell.
TEST(GroundwaterModule, AquiferValuesOutOfTheirRangeEndTheSetUp) {
    struct Case {
        const char* grid;
        double value;
        const char* text;
    };
    for (const Case& c : {Case{"gw_k_x_1", -1e-4, "row 1, column 2: gw_k_x_1 = -0.0001 is out of range; allowed: [0, inf)"},
                          Case{"gw_k_y_1", std::nan(""), "row 1, column 2: gw_k_y_1 = nan is not a finite number; allowed: [0, inf)"},
                          Case{"gw_storage_coeff_1", 0.0,
                               "row 1, column 2: gw_storage_coeff_1 = 0 is out of range; allowed: (0, 1]"},
                          Case{"gw_storage_coeff_1", 1.5,
                               "row 1, column 2: gw_storage_coeff_1 = 1.5 is out of range; allowed: (0, 1]"}}) {
        AquiferModel m;
        m.grid(c.grid)[1][2] = c.value;
        m.grid(c.grid)[1][3] = c.value;
        EXPECT_TRUE(testsupport::throwsCode([&] { gwflowclass model(m.settings, nullptr, 2); }, 17)) << c.grid;
        EXPECT_NE(m.log.text().find(c.text), std::string::npos) << m.log.text();
    }
    // At the bounds: no conduction, a storage coefficient of 1.
    AquiferModel m;
    m.grid("gw_storage_coeff_1")[1][2] = 1.0;
    gwflowclass model(m.settings, nullptr, 2);
    EXPECT_NE(model.isActive(), 0);
    model.releaseModule();
}

}  // namespace
