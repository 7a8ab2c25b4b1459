// The interception module on small grids: its section, the per-layer grids
// and tables, the step cell by cell against hand-computed values, the water
// balance over many steps, glacierised cells, tracers and 1 against N threads.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "config/land_use_table.h"
#include "config/multilayer_land_use.h"
#include "config/tracer_table.h"
#include "evapotranspiration/interzeptionsmodellklasse.h"
#include "framework/parallel_loops.h"
#include "meteo/radiation_test_support.h"

namespace {

namespace fs = std::filesystem;
using meteotest::SmallModel;

struct Section {
    std::string method = "2";
    double thickness = 0.2;
    int readGrid = 0;
    int throughfallWriteCode = 0;
    std::string throughfallStat = "tc.stat 0";
    std::string storageStat = "is.stat 0";
    std::string evaporationStat = "ie.stat 0";
    std::string text() const {
        std::ostringstream s;
        s << "[interception_model]\n1\n60\n" << method << "   method\ntf.asc\n" << throughfallWriteCode
          << "\n" << throughfallStat << "\nie.asc\n0\n" << evaporationStat << "\nis.asc\n0\n" << storageStat << "\n" << thickness
          << "   thickness\n" << readGrid << "   readgrid\n";
        return s.str();
    }
};

// Land use 1 gives no capacity, land use 2 gives 0.4 mm per unit of LAI.
std::vector<LandUseEntry> landUses() {
    std::vector<LandUseEntry> table(3);
    testsupport::CapturedLog log;
    const std::string common =
        "JulDays = 1 366; Albedo = 0.2 0.2; rsc = 80 80; rs_interception = 50 50; rs_evaporation = 200 200; "
        "LAI = 1 1; Z0 = 0.1 0.1; VCF = 1 1; RootDepth = 0.2 0.2; AltDep = 0 0; RootDist = 1.0; "
        "HReduDry = 3.45; TReduWet = 0.9; LimitReduWet = 0.5;";
    table[1].readFromBlock(*log.get(), "1 open method = VariableDayCount { " + common + " }", "VariableDayCount");
    table[2].readFromBlock(*log.get(), "2 leafy method = VariableDayCount { " + common + " IntercepCap = 0.4; }",
                           "VariableDayCount");
    return table;
}

// What a layer of every cell holds; a function of the cell where it varies.
struct LayerInput {
    std::function<double(int, int)> landUse = [](int, int) { return 1.0; };
    std::function<double(int, int)> lai = [](int, int) { return 5.0; };
    std::function<double(int, int)> cover = [](int, int) { return 1.0; };
    // The land use as the configuration keeps a grid of one value: unmade
    // (the value of cell 1, 1 on the domain).
    bool landUseKeptAsValue = false;
};

struct Fixture {
    std::vector<LandUseEntry> table = landUses();
    std::vector<MultiLayerLandUseEntry> layered = std::vector<MultiLayerLandUseEntry>(2);
    SmallModel m;
    int landUseGridsMade = 0;
    Fixture(int rows, int cols, const std::vector<LayerInput>& layers, const std::function<bool(int, int)>& domain = {})
        : m(rows, cols, 100.0, domain) {
        m.settings.landUseTable = table.data();
        if (layers.size() > 1) {
            testsupport::CapturedLog log;
            std::string codes = "2";
            for (std::size_t l = 1; l < layers.size(); ++l) codes += ", 1";
            layered[1].readFromBlock(*log.get(), "1 layered { Landuse_Layers = " + codes + "; k_extinct = 0.4; LAI_scale = 8; }");
            m.settings.multiLayerLandUseTable = layered.data();
        }
        m.add("precipitation", [](int, int) { return 0.0; });
        for (std::size_t l = 0; l <= layers.size(); ++l) {
            const std::string d = std::to_string(l);
            m.add("pot_transpiration" + d, [](int, int) { return 0.0; });
            m.add("potential_InterceptionEvap" + d, [](int, int) { return 0.0; });
            if (l == 0) continue;
            const LayerInput& in = layers[l - 1];
            if (in.landUseKeptAsValue)
                m.addUniform("landuse" + d, in.landUse(1, 1), &landUseGridsMade);
            else
                m.add("landuse" + d, in.landUse);
            m.add("leaf_area_index" + d, in.lai);
            m.add("vegetation_coverage_degree" + d, in.cover);
            m.add("RoughnessLength" + d, [](int, int) { return 0.1; });
        }
    }
    // The grid as a module finds it: a grid made on lookup is made now.
    double** g(const std::string& name) { return m.ask(name); }
    // The evaporation and throughfall of layers 1..n without write code are
    // made only for a module that asks for them before the first step: the
    // tests that read them ask as such a module.
    void askForLayerGrids(int layers) {
        for (int l = 1; l <= layers; ++l)
            for (const char* base : {"interception_evaporation", "throughfall"}) ASSERT_NE(g(base + std::to_string(l)), nullptr);
    }
    void fill(const std::string& name, double value) {
        double** grid = g(name);
        for (int r = 1; r <= m.nrows; ++r)
            for (int c = 1; c <= m.ncols; ++c) grid[r][c] = value;
    }
};

int construct(SmallModel& m, const std::string& text) {
    m.control(text);
    try {
        interzeptionsmodellklasse module(m.settings);
        module.releaseModule();
    } catch (int code) {
        return code;
    }
    return 0;
}

TEST(InterceptionConfig, RefusedSections) {
    struct Case {
        const char* what;
        std::string text;
        bool withEvapotranspiration;
        int code;
        const char* message;
    };
    Section method3, method13, method0, canopy, readMissing;
    method3.method = "3";
    method13.method = "13";
    method0.method = "0";
    canopy.method = "21";
    readMissing.readGrid = 1;
    // The method is checked right after its line: nothing after it is read.
    const Case cases[] = {
        {"method 3", "[interception_model]\n1\n60\n3\n", true, 1161,
         "method 3 is not supported in interception model (use one of 1, 2, 11, 12, 21, 22, 31, 32)"},
        {"method 13", method13.text(), true, 1161, "method 13 is not supported in interception model"},
        {"method 0", method0.text(), true, 1161, "[interception_model]: method = 0 is out of range; allowed: one of 1, 2, 11"},
        {"canopy rows missing", canopy.text(), true, 17, "name sub-canopy temperature grid for"},
        {"no evapotranspiration", Section{}.text(), false, 33, "pot_transpiration0"},
        {"initial storage missing", readMissing.text(), true, 21, "is.asc"},
        {"a value missing", "[interception_model]\n1\n60\n2\ntf.asc\n0\n", true, 17, "name outflow statistics file for"},
    };
    for (const Case& k : cases) {
        Fixture f(2, 2, {LayerInput{}});
        if (!k.withEvapotranspiration)
            for (const char* n : {"pot_transpiration0", "pot_transpiration1"})
                f.m.registry[f.m.registry.find(n, false)].gridName = "renamed";
        EXPECT_EQ(construct(f.m, k.text), k.code) << k.what;
        EXPECT_NE(f.m.log.text().find(k.message), std::string::npos) << k.what << "\n" << f.m.log.text();
    }
    // Full registry.
    Fixture full(2, 2, {LayerInput{}});
    full.m.fillRegistry();
    EXPECT_EQ(construct(full.m, Section{}.text()), 12);
    EXPECT_NE(full.m.log.text().find("no free grid left1000"), std::string::npos) << full.m.log.text();
    // A section that is off, or missing, leaves the module off.
    Fixture off(2, 2, {LayerInput{}});
    off.m.control("[interception_model]\n0\n60\n");
    interzeptionsmodellklasse offModule(off.m.settings);
    EXPECT_EQ(offModule.getMethod(), 0);
    EXPECT_EQ(off.g("throughfall0"), nullptr);
    offModule.releaseModule();
}

TEST(InterceptionConfig, PerLayerGridsFilesAndTables) {
    Fixture f(2, 2, {LayerInput{}, LayerInput{}});
    Section s;
    s.method = "12";
    s.throughfallWriteCode = 1;
    s.throughfallStat = "tc.stat 1001";
    f.m.control(s.text());
    interzeptionsmodellklasse module(f.m.settings);
    EXPECT_EQ(module.getMethod(), 12);
    EXPECT_EQ(module.getLayerCount(), 2);
    EXPECT_DOUBLE_EQ(module.getMaxWaterLayerThickness(), 0.2);
    for (int j = 0; j <= 2; ++j)
        for (const char* base : {"interception_storage", "interception_evaporation", "throughfall"})
            EXPECT_NE(f.g(base + std::to_string(j)), nullptr) << base << j;
    // The grids come in consecutive entries, layer by layer.
    const int first = f.m.registry.find("interception_storage0", false);
    EXPECT_EQ(f.m.registry.find("interception_evaporation0", false), first + 1);
    EXPECT_EQ(f.m.registry.find("throughfall0", false), first + 2);
    EXPECT_EQ(f.m.registry.find("interception_storage1", false), first + 3);
    module.computeStep(0, 1, 1, 6, 2001);
    module.flushStatistics();
    const fs::path out = f.m.dir.path();
    for (const char* file : {"tf.asc", "tf_Layer_1.asc", "tf_Layer_2.asc"})
        EXPECT_TRUE(fs::exists(out / file)) << file;
    module.releaseModule();
    std::istringstream table(testsupport::readFile(out / "tc_Layer_2.stat"));
    std::string line1, line2;
    std::getline(table, line1);
    std::getline(table, line2);
    EXPECT_EQ(line2, "throughfall_in_mm_layer_2__submodel:interception_model");
    EXPECT_FALSE(fs::exists(out / "is.stat"));  // statistics code 0
}

TEST(InterceptionConfig, StoragesReadAtTheStart) {
    Fixture f(2, 2, {LayerInput{}, LayerInput{}});
    const std::string header = "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n";
    testsupport::writeFile(f.m.dir.path() / "is.asc", header + "9 9\n9 9\n");
    testsupport::writeFile(f.m.dir.path() / "is_Layer_1.asc", header + "0.5 0.25\n0 1\n");
    testsupport::writeFile(f.m.dir.path() / "is_Layer_2.asc", header + "0.125 0\n0 0\n");
    Section s;
    s.readGrid = 1;
    f.m.control(s.text());
    interzeptionsmodellklasse module(f.m.settings);
    EXPECT_EQ(f.g("interception_storage1")[1][1], 0.5);
    EXPECT_EQ(f.g("interception_storage1")[1][2], 0.25);
    EXPECT_EQ(f.g("interception_storage2")[1][1], 0.125);
    // A dry step with nothing to evaporate: the storages stay, layer 0 is their sum.
    module.computeStep(0, 1, 1, 6, 2001);
    EXPECT_EQ(f.g("interception_storage1")[2][2], 1.0);
    EXPECT_EQ(f.g("interception_storage0")[1][1], 0.625);
    EXPECT_EQ(f.g("throughfall0")[1][1], 0.0);
    module.releaseModule();

    // A stored storage is an amount: a rounded zero reads as 0, a negative
    // amount is refused naming the file and the cell.
    Fixture rounded(2, 2, {LayerInput{}, LayerInput{}});
    for (const char* file : {"is.asc", "is_Layer_2.asc"})
        testsupport::writeFile(rounded.m.dir.path() / file, header + "0 0\n0 0\n");
    testsupport::writeFile(rounded.m.dir.path() / "is_Layer_1.asc", header + "-1e-12 0.25\n0 1\n");
    EXPECT_EQ(construct(rounded.m, s.text()), 0) << rounded.m.log.text();
    testsupport::writeFile(rounded.m.dir.path() / "is_Layer_1.asc", header + "0.5 0.25\n-0.5 1\n");
    EXPECT_EQ(construct(rounded.m, s.text()), 22);
    EXPECT_NE(rounded.m.log.text().find("is_Layer_1.asc, stored interception_storage1 cell row 2 column 1: "
                                        "interception_storage1 = -0.5 is out of range; allowed: [0, inf)"),
              std::string::npos)
        << rounded.m.log.text();
}

// One cell, one layer, one step, every value by hand.
TEST(InterceptionStep, OneCellByHand) {
    struct Case {
        const char* what;
        std::string method;
        double landUse, lai, cover, input, storage, pt, pie;
        double storageAfter, throughfall, evaporation, ptAfter;
    };
    const Case cases[] = {
        // LAI 5 x 0.2 = 1 mm: 3 mm fill it and pass 2 mm on.
        {"no capacity of the land use", "2", 1, 5.0, 1.0, 3.0, 0.0, 0.0, 0.0, 1.0, 2.0, 0.0, 0.0},
        {"units digit 1", "1", 1, 5.0, 1.0, 0.0, 1.0, 0.3, 0.0, 0.7, 0.0, 0.3, 0.0},
        {"units digit 2", "2", 1, 5.0, 1.0, 0.0, 1.0, 0.3, 0.5, 0.5, 0.0, 0.5, 0.0},
        {"units digit 2 before snow", "12", 1, 5.0, 1.0, 0.0, 1.0, 0.3, 0.5, 0.5, 0.0, 0.5, 0.0},
        // LAI 2 x 0.4 = 0.8 mm; half the cell covered: 1.5 fall through, 1.5 enter, 0.7 spill.
        {"capacity of the land use", "11", 2, 2.0, 0.5, 3.0, 0.0, 0.1, 9.0, 0.7, 2.2, 0.1, 0.0},
        {"no cover", "1", 1, 5.0, 0.0, 3.0, 0.5, 0.2, 0.0, 0.3, 3.0, 0.2, 0.0},
        {"no land use: the input reaches the ground", "1", -9999.0, 5.0, 1.0, 3.0, 0.0, 0.2, 0.0, 0.0, 3.0, 0.0, 0.2},
    };
    // Each case also with the land use kept as a value: read without being made.
    for (const bool kept : {false, true})
    for (const Case& k : cases) {
        LayerInput in;
        in.landUseKeptAsValue = kept;
        in.landUse = [&k](int, int) { return k.landUse; };
        in.lai = [&k](int, int) { return k.lai; };
        in.cover = [&k](int, int) { return k.cover; };
        Fixture f(1, 1, {in});
        Section s;
        s.method = k.method;
        f.m.control(s.text());
        interzeptionsmodellklasse module(f.m.settings);
        f.fill("precipitation", k.input);
        f.fill("interception_storage1", k.storage);
        for (const char* n : {"pot_transpiration0", "pot_transpiration1"}) f.fill(n, k.pt);
        for (const char* n : {"potential_InterceptionEvap0", "potential_InterceptionEvap1"}) f.fill(n, k.pie);
        module.computeStep(0, 1, 1, 6, 2001);
        EXPECT_NEAR(f.g("interception_storage1")[1][1], k.storageAfter, 1e-12) << k.what;
        EXPECT_NEAR(f.g("interception_storage0")[1][1], k.storageAfter, 1e-12) << k.what;
        EXPECT_NEAR(f.g("throughfall0")[1][1], k.throughfall, 1e-12) << k.what;
        EXPECT_NEAR(f.g("interception_evaporation0")[1][1], k.evaporation, 1e-12) << k.what;
        EXPECT_NEAR(f.g("pot_transpiration1")[1][1], k.ptAfter, 1e-12) << k.what;
        EXPECT_NEAR(f.g("pot_transpiration0")[1][1], k.ptAfter, 1e-12) << k.what;
        EXPECT_EQ(f.landUseGridsMade, 0) << k.what;
        EXPECT_EQ(f.m.grid("landuse1") != nullptr, !kept) << k.what;
        module.releaseModule();
    }
}

TEST(InterceptionStep, TwoLayersAndCellsOutsideTheDomain) {
    // Cell (1,1) outside the domain; (1,2) both layers; (2,1) a gap in layer
    // 1; (2,2) only layer 1.
    LayerInput top, low;
    top.landUse = [](int r, int c) { return r == 2 && c == 1 ? -9999.0 : 2.0; };
    top.lai = [](int, int) { return 2.5; };  // 1 mm
    top.cover = [](int, int) { return 0.5; };
    low.landUse = [](int r, int c) { return r == 2 && c == 2 ? -9999.0 : 1.0; };
    low.lai = [](int, int) { return 2.5; };  // 0.5 mm
    Fixture f(2, 2, {top, low}, [](int r, int c) { return !(r == 1 && c == 1); });
    f.m.control(Section{}.text());
    interzeptionsmodellklasse module(f.m.settings);
    f.fill("precipitation", 4.0);
    f.fill("pot_transpiration0", 1.0);
    f.fill("pot_transpiration1", 0.6);
    f.fill("pot_transpiration2", 0.4);
    f.fill("potential_InterceptionEvap1", 0.2);
    f.fill("potential_InterceptionEvap2", 0.1);
    f.g("interception_storage1")[1][1] = 0.25;
    f.askForLayerGrids(2);
    module.computeStep(0, 1, 1, 6, 2001);
    // Layer 1: 2 through, 2 in, 1 spills -> 3; E 0.2, S 0.8.  Layer 2: all 3
    // in, 2.5 spill; E 0.1, S 0.4.  PT reduced by E: 0.4, 0.3, total 0.7.
    EXPECT_NEAR(f.g("throughfall1")[1][2], 3.0, 1e-12);
    EXPECT_NEAR(f.g("throughfall2")[1][2], 2.5, 1e-12);
    EXPECT_EQ(f.g("throughfall0")[1][2], f.g("throughfall2")[1][2]);
    EXPECT_NEAR(f.g("interception_storage0")[1][2], 0.8 + 0.4, 1e-12);
    EXPECT_NEAR(f.g("interception_evaporation0")[1][2], 0.3, 1e-12);
    EXPECT_NEAR(f.g("pot_transpiration1")[1][2], 0.4, 1e-12);
    EXPECT_NEAR(f.g("pot_transpiration2")[1][2], 0.3, 1e-12);
    EXPECT_NEAR(f.g("pot_transpiration0")[1][2], 0.7, 1e-12);
    // The gap passes 4 mm to layer 2: 0.5 kept, 0.1 evaporated, 3.5 reach the ground.
    EXPECT_NEAR(f.g("throughfall1")[2][1], 4.0, 1e-12);
    EXPECT_NEAR(f.g("throughfall0")[2][1], 3.5, 1e-12);
    EXPECT_NEAR(f.g("throughfall0")[2][1] + f.g("interception_storage0")[2][1] +
                    f.g("interception_evaporation0")[2][1], 4.0, 1e-12);
    // Only layer 1: layer 2 passes nothing, the ground gets layer 1's throughfall.
    EXPECT_EQ(f.g("throughfall2")[2][2], 0.0);
    EXPECT_NEAR(f.g("throughfall0")[2][2], 3.0, 1e-12);
    // Outside the domain: nodata in E and T, storage kept.
    for (int j = 0; j <= 2; ++j) {
        EXPECT_EQ(f.g("throughfall" + std::to_string(j))[1][1], -9999.0);
        EXPECT_EQ(f.g("interception_evaporation" + std::to_string(j))[1][1], -9999.0);
    }
    EXPECT_EQ(f.g("interception_storage1")[1][1], 0.25);
    module.releaseModule();
}

// The cells' input, limits and cover vary from step to step; the water of
// every cell is summed here, independently of the module.
struct BalanceRun {
    std::vector<double> grids;  // every output grid after the last step
    std::string tables;         // the rows of the throughfall and storage tables
    double worstImbalance = 0.0;
};

// askForLayers: a module asks for the layers' evaporation and throughfall,
// so that they are made; the tables must not notice.
BalanceRun runManySteps(int layerCount, int threads, int steps, bool askForLayers = true) {
    const int rows = 4, cols = 5;
    std::vector<LayerInput> layers(static_cast<std::size_t>(layerCount));
    for (int l = 0; l < layerCount; ++l) {
        layers[l].landUse = [l](int r, int c) { return (r + c + l) % 3 == 0 ? 1.0 : 2.0; };
        layers[l].lai = [l](int r, int c) { return 0.5 + 0.3 * r + 0.2 * c + l; };
        layers[l].cover = [l](int r, int c) { return 0.2 + 0.15 * ((r * 7 + c * 3 + l) % 5); };
    }
    Fixture f(rows, cols, layers);
    Section section;
    section.throughfallStat = "tc.stat 1001";
    section.storageStat = "is.stat 1001";
    section.evaporationStat = "ie.stat 1001";
    f.m.control(section.text());
    interzeptionsmodellklasse module(f.m.settings);
    std::vector<double> inputSum(rows * cols, 0.0), outSum(rows * cols, 0.0);
    const int saved = omp_get_max_threads();
    omp_set_num_threads(threads);
    // With more than one thread every loop runs in parallel, small as it is.
    ParallelThresholdForTest everyLoop(threads > 1 ? 0 : parallelWorkThreshold);
    std::vector<double**> pt, pie;
    for (int l = 0; l <= layerCount; ++l) {
        pt.push_back(f.g("pot_transpiration" + std::to_string(l)));
        pie.push_back(f.g("potential_InterceptionEvap" + std::to_string(l)));
    }
    if (askForLayers) f.askForLayerGrids(layerCount);
    double** const input = f.g("precipitation");
    double** const throughfall = f.g("throughfall0");
    double** const evaporation = f.g("interception_evaporation0");
    double** const lowest = askForLayers ? f.g("throughfall" + std::to_string(layerCount)) : throughfall;
    std::vector<double**> storage;
    for (int l = 0; l <= layerCount; ++l) storage.push_back(f.g("interception_storage" + std::to_string(l)));
    for (int s = 0; s < steps; ++s) {
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) {
                const double phase = 0.37 * s + 0.11 * r * c;
                input[r][c] = std::max(0.0, 2.0 * std::sin(phase));
                for (int l = 0; l <= layerCount; ++l) {
                    pt[l][r][c] = 0.15 * (1.0 + std::cos(phase));
                    pie[l][r][c] = 0.1 * (1.0 + std::sin(2 * phase));
                }
            }
        module.computeStep(0, s % 24 + 1, 1, 6, 2001);
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) {
                inputSum[(r - 1) * cols + c - 1] += input[r][c];
                outSum[(r - 1) * cols + c - 1] += throughfall[r][c] + evaporation[r][c];
                // Every layer has a land use: the ground gets the lowest layer's
                // water, and the totals are the layers' sums in every step.
                double held = 0.0;
                for (int l = 1; l <= layerCount; ++l) held += storage[l][r][c];
                EXPECT_EQ(throughfall[r][c], lowest[r][c]);
                EXPECT_NEAR(storage[0][r][c], held, 1e-12);
            }
    }
    omp_set_num_threads(saved);
    BalanceRun run;
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) {
            const double in = inputSum[(r - 1) * cols + c - 1];
            const double balance = in - outSum[(r - 1) * cols + c - 1] - f.g("interception_storage0")[r][c];
            run.worstImbalance = std::max(run.worstImbalance, std::abs(balance) / in);
            double sum = 0.0;
            for (int l = 1; l <= layerCount; ++l) sum += f.g("interception_storage" + std::to_string(l))[r][c];
            EXPECT_NEAR(sum, f.g("interception_storage0")[r][c], 1e-12);
            for (int j = 0; j <= layerCount; ++j)
                for (const char* base : {"interception_storage", "interception_evaporation", "throughfall",
                                         "pot_transpiration"}) {
                    const std::string name = base + std::to_string(j);
                    const int index = f.m.registry.findWithoutMaking(name);
                    // Unasked, the layers' evaporation and throughfall stay unmade.
                    if (!f.m.registry[index].grid) {
                        EXPECT_FALSE(askForLayers) << name;
                        EXPECT_TRUE(j >= 1 && std::string(base) != "interception_storage" &&
                                    std::string(base) != "pot_transpiration")
                            << name;
                        continue;
                    }
                    run.grids.push_back(f.m.registry[index].grid[r][c]);
                }
        }
    module.releaseModule();
    for (int j = 0; j <= layerCount; ++j)
        for (const char* base : {"tc", "is", "ie"}) {
            const std::string name = j == 0 ? std::string(base) + ".stat"
                                            : std::string(base) + "_Layer_" + std::to_string(j) + ".stat";
            run.tables += testsupport::readFile(f.m.dir.path() / name);
        }
    return run;
}

TEST(InterceptionStep, WaterBalanceAndThreads) {
    for (int layers : {1, 2, 3}) {
        EXPECT_LT(runManySteps(layers, 1, 500).worstImbalance, 1e-9) << layers << " layers";
        const BalanceRun one = runManySteps(layers, 1, 3), many = runManySteps(layers, 4, 3);
        EXPECT_EQ(one.grids, many.grids) << layers << " layers";
        EXPECT_EQ(one.tables, many.tables) << layers << " layers";
        EXPECT_GT(one.tables.size(), 200u);
        // Without the layers' grids the tables are the same, on any thread count.
        for (int threads : {1, 4}) {
            const BalanceRun unasked = runManySteps(layers, threads, 3, false);
            EXPECT_EQ(unasked.tables, one.tables) << layers << " layers, " << threads << " threads";
            EXPECT_LT(unasked.grids.size(), one.grids.size());
        }
    }
}

TEST(InterceptionStep, GlacierisedCells) {
    // Cells (1,1) g 1 empty, (1,2) g 1 holding 0.8 mm, (1,3) g 0.4, (1,4) g 0.
    LayerInput in;
    in.lai = [](int, int) { return 5.0; };  // 1 mm
    Fixture f(1, 4, {in});
    f.m.add("ice_firn", [](int, int c) { return c <= 2 ? 1.0 : c == 3 ? 0.4 : 0.0; });
    Section s;
    s.throughfallStat = "tc.stat 1001";
    s.storageStat = "is.stat 1001";
    s.evaporationStat = "ie.stat 1001";
    f.m.control(s.text());
    interzeptionsmodellklasse module(f.m.settings);
    f.fill("precipitation", 3.0);
    f.g("interception_storage1")[1][2] = 0.8;
    f.askForLayerGrids(1);
    module.computeStep(0, 1, 1, 6, 2001);
    EXPECT_EQ(f.g("interception_storage1")[1][1], 0.0);
    EXPECT_EQ(f.g("throughfall0")[1][1], 3.0);
    EXPECT_EQ(f.g("throughfall1")[1][1], 0.0);
    EXPECT_NEAR(f.g("throughfall0")[1][2], 3.8, 1e-12);  // the held water is not lost
    EXPECT_EQ(f.g("interception_storage1")[1][2], 0.0);
    EXPECT_EQ(f.g("interception_storage0")[1][2], 0.0);
    // g 0.4: the vegetated part keeps 1 of 3 and passes 2.
    EXPECT_NEAR(f.g("throughfall0")[1][3], 0.4 * 3.0 + 0.6 * 2.0, 1e-12);
    EXPECT_NEAR(f.g("interception_storage1")[1][3], 1.0, 1e-12);
    EXPECT_NEAR(f.g("throughfall0")[1][4], 2.0, 1e-12);
    module.flushStatistics();
    module.releaseModule();
    // The tables weigh the g 0.4 cell by 60 % with its vegetated values and
    // the glacierised cells by 0: means over the four cells.
    auto lastMean = [&](const char* file) {
        std::istringstream t(testsupport::readFile(f.m.dir.path() / file));
        std::string line, last;
        while (std::getline(t, line)) last = line;
        return std::stod(last.substr(last.rfind('\t') + 1));
    };
    EXPECT_NEAR(lastMean("tc.stat"), (0.6 * 2.0 + 2.0) / 4.0, 1e-5);
    EXPECT_NEAR(lastMean("tc_Layer_1.stat"), (0.6 * 2.0 + 2.0) / 4.0, 1e-5);
    EXPECT_NEAR(lastMean("ie_Layer_1.stat"), 0.0, 1e-5);
    EXPECT_NEAR(lastMean("is.stat"), (0.6 * 1.0 + 1.0) / 4.0, 1e-5);
}

TEST(InterceptionStep, TracerThroughOneLayer) {
    std::vector<TracerDescription> tracers(4);
    for (int i = 1; i <= 3; ++i) {
        tracers[i].name = i == 1 ? "mas" : i == 2 ? "con" : "dec";
        tracers[i].evaporating = i == 1 ? 0 : 1;
        tracers[i].max_conc = 1e6;
        tracers[i].half_time = -9999.0;
        tracers[i].path = "";
        tracers[i].statext = "sta";
        tracers[i].gridext = "asc";
    }
    tracers[3].radioactive = 1;
    tracers[3].half_time = 0.5;  // days
    LayerInput in;
    in.lai = [](int, int) { return 4.0; };  // 0.8 mm
    in.cover = [](int, int) { return 0.6; };
    Fixture f(1, 1, {in});
    f.m.add("concflux_tracer_1_input", [](int, int) { return 5.0; });
    f.m.add("concflux_tracer_2_input", [](int, int) { return 5.0; });
    f.m.add("concflux_tracer_3_input", [](int, int) { return 0.0; });
    Section s;
    s.method = "1";
    f.m.control(s.text());
    interzeptionsmodellklasse module(f.m.settings);
    StatisticsDescriptorList list(statisticsListSize + 1);
    int status = -1;
    module.initTracers(status, 3, tracers.data(), list, statisticsListSize);
    ASSERT_EQ(status, 0) << f.m.log.text();
    double** stored1 = f.g("concstor_tracer_1_interception_model");
    double** flux1 = f.g("concflux_tracer_1_interception_model");
    double** stored2 = f.g("concstor_tracer_2_interception_model");
    double** flux2 = f.g("concflux_tracer_2_interception_model");
    ASSERT_NE(stored1, nullptr);
    ASSERT_NE(flux2, nullptr);

    // The evaporating tracer by hand: 0.5 mm at concentration 2 meet 0.6 mm
    // at 5; 0.3 mm of the mixture spill and join the 0.4 mm that fell through.
    f.g("interception_storage1")[1][1] = 0.5;
    stored2[1][1] = 2.0;
    f.fill("precipitation", 1.0);
    f.fill("pot_transpiration1", 0.1);
    module.computeStep(0, 1, 1, 6, 2001);
    const double mixed = (2.0 * 0.5 + 5.0 * 0.6) / 1.1;
    EXPECT_NEAR(stored2[1][1], mixed, 1e-12);
    EXPECT_NEAR(flux2[1][1], (5.0 * 0.4 + mixed * 0.3) / 0.7, 1e-12);
    EXPECT_NEAR(f.g("interception_storage1")[1][1], 0.7, 1e-12);

    // The non-evaporating tracer as mass over many steps: what came in with
    // the water went out with the throughfall or is still stored.
    double massIn = 5.0 * 1.0, massOut = flux1[1][1] * f.g("throughfall0")[1][1];
    for (int step = 0; step < 50; ++step) {
        const double w = step % 3 == 0 ? 0.0 : 0.7 + 0.1 * (step % 5);
        const double c = 1.0 + (step % 4);
        f.fill("precipitation", w);
        f.fill("concflux_tracer_1_input", c);
        f.fill("pot_transpiration1", 0.05 * (step % 7));
        module.computeStep(0, 2, 1, 6, 2001);
        massIn += c * w;
        massOut += flux1[1][1] * f.g("throughfall0")[1][1];
    }
    EXPECT_NEAR(massIn, massOut + stored1[1][1], 1e-9 * massIn);
    EXPECT_GT(stored1[1][1], 0.0);

    // A dry hour: the radioactive tracer's mass decays with its half-life.
    double** stored3 = f.g("concstor_tracer_3_interception_model");
    stored3[1][1] = 2.0;
    f.fill("precipitation", 0.0);
    module.computeStep(0, 3, 1, 6, 2001);
    EXPECT_NEAR(stored3[1][1], 2.0 * std::exp(-std::log(2.0) * (1.0 / 24.0) / 0.5), 1e-9);
    module.flushStatistics();
    module.releaseTracers();
    module.releaseModule();
}

// A tracer that does not evaporate (held as mass) and one that does (held
// as concentration) through one and two layers, on a cell without glacier
// and one glacierised by 40 %: in every cell and step the load of the input
// equals the load of the throughfall plus the change of the stored load
// (for the evaporating tracer plus the evaporation at the stored
// concentration); the stored load counts for the vegetated share only.  The
// evaporating tracer of constant input concentration 5 never shows more than
// 5 in the throughfall or in its table.
TEST(InterceptionStep, TracerLoadsCloseInEveryLayerCount) {
    std::vector<TracerDescription> tracers(3);
    for (int i = 1; i <= 2; ++i) {
        tracers[i].name = i == 1 ? "mas" : "con";
        tracers[i].evaporating = i == 1 ? 0 : 1;
        tracers[i].max_conc = 1e6;
        tracers[i].half_time = -9999.0;
        tracers[i].path = "";
        tracers[i].statext = "sta";
        tracers[i].gridext = "asc";
        tracers[i].statcode = 1001;
    }
    for (int layers : {1, 2}) {
        SCOPED_TRACE(std::to_string(layers) + " layers");
        LayerInput top, low;
        top.landUse = [](int, int) { return 2.0; };
        top.lai = [](int, int) { return 2.5; };
        top.cover = [](int, int) { return 0.7; };
        low.lai = [](int, int) { return 3.0; };
        low.cover = [](int, int) { return 0.5; };
        Fixture f(1, 2, layers == 1 ? std::vector<LayerInput>{top} : std::vector<LayerInput>{top, low});
        f.m.add("ice_firn", [](int, int c) { return c == 2 ? 0.4 : 0.0; });
        f.m.add("concflux_tracer_1_input", [](int, int) { return 0.0; });
        f.m.add("concflux_tracer_2_input", [](int, int) { return 5.0; });
        f.m.control(Section{}.text());
        interzeptionsmodellklasse module(f.m.settings);
        StatisticsDescriptorList list(statisticsListSize + 1);
        int status = -1;
        module.initTracers(status, 2, tracers.data(), list, statisticsListSize);
        ASSERT_EQ(status, 0) << f.m.log.text();
        double** mass = f.g("concstor_tracer_1_interception_model");
        double** massOut = f.g("concflux_tracer_1_interception_model");
        double** conc = f.g("concstor_tracer_2_interception_model");
        double** concOut = f.g("concflux_tracer_2_interception_model");
        double** held = f.g("interception_storage0");
        double** through = f.g("throughfall0");
        double** evaporated = f.g("interception_evaporation0");
        double largest = 0.0;
        for (int step = 0; step < 60; ++step) {
            const double w = step % 4 == 3 ? 0.0 : 0.3 + 0.45 * (step % 5);
            const double c1 = 1.0 + (step % 3);
            f.fill("precipitation", w);
            f.fill("concflux_tracer_1_input", c1);
            for (int l = 1; l <= layers; ++l)
                f.fill("potential_InterceptionEvap" + std::to_string(l), 0.05 * (step % 6));
            std::vector<double> massBefore, loadBefore;
            for (int c = 1; c <= 2; ++c) {
                massBefore.push_back(mass[1][c]);
                loadBefore.push_back(conc[1][c] * held[1][c]);
            }
            module.computeStep(0, step % 24, 1, 6, 2001);
            for (int c = 1; c <= 2; ++c) {
                const double vegetated = c == 2 ? 0.6 : 1.0;
                const auto k = static_cast<std::size_t>(c - 1);
                EXPECT_NEAR(c1 * w, massOut[1][c] * through[1][c] + vegetated * (mass[1][c] - massBefore[k]), 1e-12)
                    << "step " << step << " cell " << c;
                EXPECT_NEAR(5.0 * w,
                            concOut[1][c] * through[1][c] +
                                vegetated * (conc[1][c] * (held[1][c] + evaporated[1][c]) - loadBefore[k]),
                            1e-12)
                    << "step " << step << " cell " << c;
                if (through[1][c] > 0.0) {
                    EXPECT_GT(massOut[1][c], 0.0);
                }
                largest = std::max(largest, concOut[1][c]);
            }
        }
        EXPECT_LE(largest, 5.0 + 1e-12);
        EXPECT_GT(largest, 4.0);
        module.flushStatistics();
        module.releaseTracers();
        module.releaseModule();
        std::istringstream table(testsupport::readFile(f.m.dir.path() / "coninter.sta"));
        int rows = 0;
        std::string line;
        for (int k = 0; std::getline(table, line); ++k) {
            if (k < 3) continue;
            std::istringstream values(line);
            std::vector<double> v;
            for (double x; values >> x;) v.push_back(x);
            ASSERT_FALSE(v.empty());
            EXPECT_LE(v.back(), 5.0 + 1e-6) << line;
            ++rows;
        }
        EXPECT_EQ(rows, 60);
    }
}

}  // namespace
