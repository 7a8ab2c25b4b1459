// The soil sub-step on small grids: the water of every computed cell is
// conserved in every sub-step, a column at rest stays at rest, ponding,
// snow-melt runoff, transpiration limits, the dynamic inner steps, glaciers,
// hydrologic response units and the thread count.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/irrigation_table.h"
#include "config/land_use_table.h"
#include "config/soil_table.h"
#include "config/spin_up.h"
#include "config/tracer_table.h"
#include "../../../examples/example_catchment_data.h"
#include "framework/parallel_loops.h"
#include "meteo/radiation_test_support.h"
#include "shell/log/logger.h"
#include "soil/unsatzone/unsatzonmodellklasse.h"
#include "support/test_support.h"
#include "soil/unsatzon_test_support.h"

namespace {

namespace fs = std::filesystem;
using soiltest::UnsatzonSection;

constexpr int rows = 2;
constexpr int cols = 3;

// The grid of a model: zones (subbasin codes 1..3 or nodata), elevations,
// soil positions and the soil blocks of the soil table.
struct Layout {
    int rows = 2;
    int cols = 3;
    double cellsize = 100.0;
    std::function<double(int, int)> zone = [](int, int) { return 1.0; };
    std::function<double(int, int)> elevation = [](int, int c) { return 1000.0 + c; };
    std::function<double(int, int)> soil = [](int, int) { return 1.0; };
    std::vector<std::string> soilBlocks;
};

// One soil of six layers of 0.2 m.
Layout smallLayout(const std::string& ksat) {
    Layout layout;
    layout.soilBlocks = {"1 loam method = MultipleHorizons { ksat = " + ksat +
                         "; theta_sat = 0.40; theta_res = 0.05; alpha = 1.5; Par_n = 1.4;"
                         " ksat_topmodel = 1e-5; k_recession = 0.9; layers = 6; thickness = 0.2; }"};
    return layout;
}

// By default two rows of three cells of subbasin 1 on one soil of six layers
// of 0.2 m; grassland of default stress parameters in land-use position 1.
struct ColumnModel : meteotest::SmallModel {
    std::vector<SoilTypeEntry> soils;
    std::vector<LandUseEntry> landUses = std::vector<LandUseEntry>(2);
    std::vector<HRUDefinition> units;
    StatisticsDescriptorList descriptors = StatisticsDescriptorList(statisticsListSize + 1);
    fs::path previousDirectory = fs::current_path();
    std::unique_ptr<unsatzonmodellklasse> model;
    int subSteps = 1;

    explicit ColumnModel(const std::string& ksat = "1e-5") : ColumnModel(smallLayout(ksat)) {}
    explicit ColumnModel(const Layout& layout)
        : SmallModel(layout.rows, layout.cols, layout.cellsize,
                     [&](int r, int c) { return layout.zone(r, c) != -9999.0; }) {
        zoneTable.assign(4, ZoneRecord{});
        settings.zoneCount = 3;
        settings.largestZoneCode = 3;
        add("[elevation_model]", layout.elevation);
        add("zonegrid_soilmodel", layout.zone);
        for (const char* g : {"landuse1", "root_depth1", "vegetation_coverage_degree1", "leaf_area_index1",
                              "SurfaceCanopyResistance1", "SurfaceIntercepResistance1", "RoughnessLength1",
                              "pot_transpiration0", "real_transpiration0", "pot_transpiration1",
                              "real_transpiration1", "SurfaceEvaporationResistance", "albedo",
                              "potential_evaporation", "real_evaporation", "precipitation"})
            add(g, [](int, int) { return 0.0; });
        add("slope_angle", [](int, int) { return 10.0; });
        add("soil_types", layout.soil);
        add("max_ponding_storage", [](int, int) { return 0.005; });  // m
        std::ostringstream console;
        Logger quiet("/dev/null", 4, console);
        soils.resize(layout.soilBlocks.size() + 1);
        for (std::size_t i = 0; i < layout.soilBlocks.size(); ++i) soils[i + 1].readFromBlock(quiet, layout.soilBlocks[i]);
        soils[0].code = static_cast<int>(layout.soilBlocks.size());
        settings.soilTable = soils.data();
        settings.landUseTable = landUses.data();
        settings.statisticsDescriptors = &descriptors;
        settings.statisticsDescriptorCount = statisticsListSize;
        fs::current_path(dir.path());
    }
    ~ColumnModel() {
        if (model) model->finishRun(false);
        fs::current_path(previousDirectory);
    }
    // tracers: the run's tracer table (position 0 unused), empty for none.
    void build(UnsatzonSection soil, const std::string& more = "", int steps = 1,
               const IrrigationTable* irrigation = nullptr, std::vector<TracerDescription> tracers = {}) {
        subSteps = steps;
        soil.time = "60";
        if (soil.codes == UnsatzonSection{}.codes) soil.codes = "1";
        control(soil.text() + more);
        model = std::make_unique<unsatzonmodellklasse>(settings, irrigation, nullptr, subSteps);
        model->setSubStepCount(subSteps);
        model->linkInputGrids(false);  // the precipitation reaches the soil
        int status = 0;
        tracerTable = std::move(tracers);
        if (tracerTable.empty())
            model->initTracerStorage(status, {}, descriptors, statisticsListSize);
        else
            model->initTracers(status, static_cast<int>(tracerTable.size()) - 1, tracerTable.data(), descriptors,
                               statisticsListSize);
        ASSERT_EQ(status, 0);
    }
    std::vector<TracerDescription> tracerTable;
    double*** stack(const std::string& name) const { return registry[registry.find(name, true)].stack; }
    std::string output(const std::string& name) const { return testsupport::readFile(dir.path() / name); }
    void set(const std::string& name, double value) {
        double** g = grid(name);
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) g[r][c] = value;
    }
};

// Subbasin values (one subbasin): kelsqd, kelsqi, drainage density,
// kelsqlat, Q0, snow-melt runoff fraction.
UnsatzonSection section(const std::string& Q0 = "0", const std::string& method = "2") {
    UnsatzonSection soil;
    soil.method = method;
    soil.values = "3\n2\n0\n0.5\n" + Q0 + "\n0.3\n";
    soil.iniGwLevel = "1.6";  // floor(5 / 1.6) + 1 = 4 unsaturated layers
    return soil;
}
const std::string dynamicLines = "60\nsubsteps.stat 0\nsubsteps.asc\n0\n";

// The water of one cell that the balance counts (mm).
struct CellWater {
    double profile = 0.0;
    double pond = 0.0;
    double evapotranspiration = 0.0;
};

CellWater waterOf(const ColumnModel& m, int r, int c) {
    CellWater w;
    double*** theta = m.stack("theta");
    const SoilTypeEntry& soil = m.soils[static_cast<std::size_t>(m.grid("soil_types")[r][c])];
    for (int k = 1; k <= m.model->getLayerCount(); ++k)
        w.profile += theta[r][c][k] * soil.getLayerThickness()[static_cast<std::size_t>(k)] * 1000.0;
    if (double** pond = m.grid("ponding_storage")) w.pond = pond[r][c];
    w.evapotranspiration = m.grid("real_transpiration0")[r][c];
    return w;
}

// One sub-step of every cell, checked against its water balance: input / S
// = change of the profile water + change of the pond + direct runoff +
// interflow + baseflow + the evapotranspiration the soil added; skipped for
// a cell whose water contents were clipped to 0..1.  Returns the cells checked.
int balancedSubStep(ColumnModel& m, const std::string& label, int step) {
    const int rows = m.nrows;
    const int cols = m.ncols;
    std::vector<CellWater> before;
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) before.push_back(waterOf(m, r, c));
    // 1 for a computed cell, 2 for one whose water contents were clipped.
    std::vector<int> computed(static_cast<std::size_t>(rows * cols), 0);
    m.model->columnStepObserver = [&](int r, int c, const ColumnStepReport& report) {
        computed[static_cast<std::size_t>((r - 1) * cols + c - 1)] = report.clipped ? 2 : 1;
    };
    m.model->computeSubStep(0, step % 24, 1 + step / 24, 6, 2001);
    std::size_t i = 0;
    int checked = 0;
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c, ++i) {
            if (computed[i] != 1) continue;
            ++checked;
            const CellWater after = waterOf(m, r, c);
            const double terms[] = {m.grid("precipitation")[r][c] / m.subSteps,
                                    after.profile - before[i].profile,
                                    after.pond - before[i].pond,
                                    m.grid("directflow")[r][c],
                                    m.grid("interflow")[r][c],
                                    m.grid("baseflow")[r][c],
                                    after.evapotranspiration - before[i].evapotranspiration};
            double scale = 0.0;
            for (double t : terms) scale += std::abs(t);
            const double residual = terms[0] - terms[1] - terms[2] - terms[3] - terms[4] - terms[5] - terms[6];
            // The profile water of a few hundred mm is summed to about 1e-13 mm.
            EXPECT_LE(std::abs(residual), 1e-9 * scale + 1e-12)
                << label << ": cell r=" << r << " c=" << c << " step " << step << " residual " << residual;
        }
    return checked;
}

TEST(SoilSubStep, EveryCellKeepsItsWaterBalanceInEverySubStep) {
    struct Case {
        const char* name;
        std::string Q0;
        std::string method;
        std::string pond;
        int subSteps;
        double rain;   // mm in the first step
        double ksat;   // m/s
        double transpiration;  // mm per step
    };
    const Case cases[] = {
        {"rain, then a dry spell", "0", "2", "0", 1, 8.0, 1e-5, 0.0},
        {"rain on a pond over a tight soil", "0", "2", "1", 1, 50.0, 1e-7, 0.0},
        {"baseflow from Q0, dynamic steps", "0.05", "3", "0", 2, 8.0, 1e-4, 0.0},
        {"transpiration and soil evaporation", "0.02", "2", "1", 2, 3.0, 1e-5, 0.3},
    };
    for (const Case& k : cases) {
        std::ostringstream ksat;
        ksat << k.ksat;
        ColumnModel m(ksat.str());
        UnsatzonSection soil = section(k.Q0, k.method);
        soil.pond = k.pond;
        m.build(soil, k.method == "3" ? dynamicLines : "", k.subSteps);
        ASSERT_GT(m.registry.lookup("SB_2_grid", false), 0);  // read below, as a module would
        m.set("landuse1", 1.0);
        m.set("root_depth1", 0.5);
        m.set("vegetation_coverage_degree1", 0.7);
        m.set("pot_transpiration1", k.transpiration);
        m.set("potential_evaporation", k.transpiration / 2.0);
        double input = 0.0, outflow = 0.0;
        int checked = 0;
        const CellWater start = waterOf(m, 1, 2);
        for (int step = 0; step < 12; ++step) {
            m.grid("precipitation")[1][2] = step == 0 ? k.rain : 0.0;
            m.grid("precipitation")[2][3] = step < 3 ? k.rain / 2.0 : 0.0;
            for (int s = 0; s < k.subSteps; ++s) {
                checked += balancedSubStep(m, k.name, step);
                input += m.grid("precipitation")[1][2] / k.subSteps;
                outflow += m.grid("directflow")[1][2] + m.grid("interflow")[1][2] + m.grid("baseflow")[1][2];
            }
        }
        EXPECT_GT(checked, 12 * k.subSteps * rows * cols / 2) << k.name;
        // The whole run of cell (1, 2): profile water from "theta".
        const CellWater end = waterOf(m, 1, 2);
        const double stored = end.profile - start.profile + end.pond - start.pond;
        const double evaporated = end.evapotranspiration - start.evapotranspiration;
        EXPECT_NEAR(input, stored + outflow + evaporated, 1e-9 * (input + std::abs(stored) + outflow + evaporated))
            << k.name;
        // The profile moisture ends 1e-8 m above the bottom of the profile.
        const double bottomLayer = m.stack("theta")[1][2][6];
        EXPECT_NEAR(m.grid("SB_2_grid")[1][2], end.profile - bottomLayer * 1e-8 * 1000.0, 1e-9 * end.profile)
            << k.name;
        if (k.Q0 != "0") {
            EXPECT_GT(outflow, 0.0) << k.name;
        }
        if (k.pond == "1") {
            EXPECT_LE(m.grid("ponding_storage")[1][2], 5.0 + 1e-12) << k.name;
        }
    }
}

// Irrigation from groundwater: the column takes the step's amount out of its
// saturated zone in four equal sub-step parts, and the water balance of every
// sub-step closes with the irrigation water as input (in the precipitation)
// and as withdrawal; a column whose saturated zone cannot give the amount
// counts what it missed.
TEST(SoilSubStep, GroundwaterIrrigationLeavesTheSaturatedZone) {
    ColumnModel m;
    m.add("irrigation_codes", [](int, int) { return 1.0; });
    IrrigationTable table(2);
    table[0].code = 1;
    table[1].method = 1;
    table[1].origin = 1;
    m.build(section("0", "2"), "", 4, &table);
    m.set("landuse1", 1.0);
    m.set("root_depth1", 0.5);
    m.set("vegetation_coverage_degree1", 0.7);
    OwnedGrid share(nullptr, 1, rows, 0, cols), missing(nullptr, 1, rows, 0, cols);
    for (int r = 1; r <= rows; ++r)
        for (int c = 0; c <= cols; ++c) share[r][c] = missing[r][c] = 0.0;
    share[1][2] = 2.0;    // mm per step
    share[2][3] = 500.0;  // more than the saturated zone holds
    m.model->setGroundwaterIrrigation(share.rows(), missing.rows());
    double withdrawn = 0.0;
    for (int step = 0; step < 6; ++step) {
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) m.grid("precipitation")[r][c] = share[r][c] + (step == 0 ? 1.0 : 0.0);
        for (int s = 0; s < 4; ++s) {
            std::vector<CellWater> before;
            for (const auto& [r, c] : {std::pair{1, 2}, std::pair{2, 3}}) before.push_back(waterOf(m, r, c));
            const double missedBefore[] = {missing[1][2], missing[2][3]};
            m.model->computeSubStep(0, step + 1, 1, 6, 2001);
            int i = 0;
            for (const auto& [r, c] : {std::pair{1, 2}, std::pair{2, 3}}) {
                const CellWater after = waterOf(m, r, c);
                const double taken = share[r][c] / 4.0 - (missing[r][c] - missedBefore[i]);
                if (r == 1) withdrawn += taken;
                const double terms[] = {m.grid("precipitation")[r][c] / 4.0,
                                        after.profile - before[static_cast<std::size_t>(i)].profile,
                                        after.pond - before[static_cast<std::size_t>(i)].pond,
                                        m.grid("directflow")[r][c],
                                        m.grid("interflow")[r][c],
                                        m.grid("baseflow")[r][c],
                                        after.evapotranspiration - before[static_cast<std::size_t>(i)].evapotranspiration,
                                        taken};
                double scale = 0.0;
                for (double t : terms) scale += std::abs(t);
                double residual = terms[0];
                for (std::size_t k = 1; k < std::size(terms); ++k) residual -= terms[k];
                EXPECT_LE(std::abs(residual), 1e-9 * scale) << r << " " << c << " step " << step << " " << s;
                EXPECT_EQ(m.grid("irrigation_amounts")[r][c], 0.0);
                ++i;
            }
        }
    }
    // All of the 12 mm of cell (1, 2) came out of its saturated zone; cell
    // (2, 3) missed most of its 3000 mm.
    EXPECT_NEAR(withdrawn, 12.0, 1e-9);
    EXPECT_EQ(missing[1][2], 0.0);
    EXPECT_GT(missing[2][3], 2500.0);
    EXPECT_LT(missing[2][3], 3000.0);
}

// The soil blocks of the example catchment's "[soil_table]".
std::vector<std::string> exampleSoilBlocks() {
    std::istringstream in(testsupport::readFile(fs::path(RUDAZARE_SOURCE_DIR) / "examples" / "example_catchment.ini"));
    std::string line;
    while (std::getline(in, line) && line.rfind("[soil_table]", 0) != 0) {
    }
    std::getline(in, line);  // the number of soils
    std::vector<std::string> blocks;
    std::string block;
    while (std::getline(in, line) && !line.empty()) {
        block += line + "\n";
        if (line.find('}') != std::string::npos) {
            blocks.push_back(block);
            block.clear();
        }
    }
    return blocks;
}

TEST(SoilSubStep, EveryCellOfTheExampleCatchmentKeepsItsWater) {
    // Its grid, subbasins and two soils in eight layers; rain that grows
    // with the elevation for three hours, then transpiration; method 3, two
    // sub-steps, a pond of 5 mm, baseflow from Q0.
    static const example_catchment::CatchmentGrids g = example_catchment::makeGrids();
    const auto at = [](const example_catchment::Grid& grid) {
        return [&grid](int r, int c) { return grid[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)]; };
    };
    Layout layout;
    layout.rows = example_catchment::nrows;
    layout.cols = example_catchment::ncols;
    layout.cellsize = example_catchment::cellsize;
    layout.zone = at(g.zones);
    layout.elevation = at(g.elevation);
    layout.soil = [&](int r, int c) { return at(g.zones)(r, c) == -9999.0 ? 1.0 : at(g.soil)(r, c); };
    layout.soilBlocks = exampleSoilBlocks();
    ASSERT_EQ(layout.soilBlocks.size(), 2u);
    ColumnModel m(layout);
    UnsatzonSection soil;
    soil.method = "3";
    soil.pond = "1";
    soil.codes = "1 2 3";
    soil.values = "6 5 10\n60 50 100\n8 10 5\n0.5 0.4 0.6\n0.05 0.05 0.08\n0.3 0.3 0.2\n";
    soil.iniGwLevel = "1.2";
    m.build(soil, dynamicLines, 2);
    m.set("landuse1", 1.0);
    m.set("root_depth1", 0.4);
    m.set("vegetation_coverage_degree1", 0.8);
    int checked = 0;
    for (int step = 0; step < 6; ++step) {
        for (int r = 1; r <= m.nrows; ++r)
            for (int c = 1; c <= m.ncols; ++c) {
                m.grid("precipitation")[r][c] = step < 3 ? at(g.elevation)(r, c) / 100.0 : 0.0;
                m.grid("pot_transpiration1")[r][c] = step < 3 ? 0.0 : 0.3;
                m.grid("potential_evaporation")[r][c] = step < 3 ? 0.0 : 0.1;
            }
        for (int s = 0; s < 2; ++s) checked += balancedSubStep(m, "example catchment", step);
    }
    EXPECT_GT(checked, 12 * 862 * 9 / 10);  // every cell computed, hardly any clipped
}

TEST(SoilSubStep, AColumnAtRestStaysAtRest) {
    ColumnModel m;
    m.build(section());
    // The bottom fluxes are kept for a module that asked for them.
    ASSERT_GT(m.registry.lookup("q_down", false), 0);
    double*** theta = m.stack("theta");
    const std::vector<double> start(theta[1][1], theta[1][1] + 7);
    for (int step = 0; step < 24; ++step) m.model->computeSubStep(0, step, 1, 6, 2001);
    // The heads of the start are equal to rounding; one inner step of an
    // hour over layers of 0.2 m lets that rounding swing between the layers
    // until the iteration takes hold at its tolerance (max_error 1e-5): no
    // water content moves by more, and no layer bottom passes more water in
    // an hour than that tolerance of the two layers beside it.
    for (int k = 1; k <= 6; ++k) {
        EXPECT_NEAR(theta[1][1][k], start[static_cast<std::size_t>(k)], 1e-5) << "layer " << k;
        EXPECT_NEAR(m.stack("q_down")[1][1][k] * 3600.0, 0.0, 2 * 0.2 * 1e-5) << "layer " << k;
    }
    EXPECT_EQ(m.grid("directflow")[1][1], 0.0);
}

// Water that enters the macropores carries the surface water's tracer into
// the layers it fills.  A tight soil with macropores down to 0.5 m under 50
// mm/h of rain at concentration 5 (a tracer that does not evaporate, none in
// the soil at the start): after the sub-step the layers hold 5 times all the
// water that entered them, through the soil surface and the macropores.
TEST(SoilSubStep, MacroporeWaterCarriesTheSurfaceWatersTracerIntoTheLayers) {
    Layout layout = smallLayout("1e-8");
    std::string& block = layout.soilBlocks[0];
    block.insert(block.rfind('}'), "PMacroThresh = 1; MacroCapacity = 20; MacroDepth = 0.5; ");
    ColumnModel m(layout);
    m.add("concflux_tracer_1_input", [](int, int) { return 5.0; });
    fs::create_directories(m.dir.path() / "out");
    std::vector<TracerDescription> tracers(2);
    tracers[1].name = "Bromide";
    tracers[1].max_conc = 1e6;
    tracers[1].path = "out/";
    tracers[1].statext = "sta";
    tracers[1].gridext = "grd";
    m.build(section(), "", 1, nullptr, tracers);
    m.set("precipitation", 50.0);
    m.model->computeSubStep(0, 1, 1, 6, 2001);
    double*** tracer = m.stack("concstor_tracer_1_unsatzon_model");
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) {
            const double macropores = m.grid("macropore_infiltration")[r][c];
            EXPECT_GT(macropores, 1.0) << r << c;
            double held = 0.0;
            for (int k = 1; k <= 6; ++k) held += tracer[r][c][k];
            EXPECT_NEAR(held, 5.0 * (m.grid("total_infiltration")[r][c] + macropores), 1e-9 * held) << r << c;
        }
}

TEST(SoilSubStep, PondsSnowMeltAndTranspirationLimits) {
    // A tight soil under 50 mm/h: the pond fills to its 5 mm, what neither
    // infiltrated nor entered the macropores runs off.
    {
        ColumnModel m("1e-8");
        UnsatzonSection soil = section();
        soil.pond = "1";
        m.build(soil);
        m.set("precipitation", 50.0);
        m.model->computeSubStep(0, 1, 1, 6, 2001);
        EXPECT_DOUBLE_EQ(m.grid("ponding_storage")[1][1], 5.0);
        const double taken = m.grid("total_infiltration")[1][1] + m.grid("macropore_infiltration")[1][1];
        EXPECT_LT(taken, 45.0);
        EXPECT_NEAR(m.grid("directflow")[1][1], 50.0 - 5.0 - taken, 1e-9);
        EXPECT_GT(m.grid("directflow")[1][1], 0.0);
    }
    // Snow of 10 mm lets all 2 mm infiltrate; above 10 mm the subbasin's
    // fraction 0.3 of the input runs off at the surface.
    {
        ColumnModel m;
        m.add("snowstorage_solid", [](int, int c) { return c == 1 ? 10.0 : 10.1; });
        m.build(section());
        m.set("precipitation", 2.0);
        m.model->computeSubStep(0, 1, 1, 6, 2001);
        EXPECT_EQ(m.grid("directflow")[1][1], 0.0);
        EXPECT_NEAR(m.grid("directflow")[1][2], 0.3 * 2.0, 1e-12);
    }
    // Transpiration far beyond the water of the root layers 1 and 2 even
    // after the water stress (root depth 0.3 m, full cover, no evaporation):
    // layer 1 gives all its water, layer 2 down to theta_res.
    {
        ColumnModel m;
        m.build(section());
        double*** theta = m.stack("theta");
        const double expected = (theta[1][1][1] * 0.2 + (theta[1][1][2] - 0.05) * 0.2) * 1000.0;
        m.set("landuse1", 1.0);
        m.set("root_depth1", 0.3);
        m.set("vegetation_coverage_degree1", 1.0);
        m.set("pot_transpiration1", 1e6);
        m.model->computeSubStep(0, 1, 1, 6, 2001);
        EXPECT_NEAR(m.grid("real_transpiration1")[1][1], expected, 1e-9 * expected);
        EXPECT_NEAR(m.grid("real_transpiration0")[1][1], expected, 1e-9 * expected);
    }
}

TEST(SoilSubStep, DynamicInnerStepsFollowTheFastestLayer) {
    // With water input every layer above the groundwater runs at ksat: a
    // travel time of 0.2 m / ksat, raised to 60 s, divides 3600 s.
    struct Case {
        const char* ksat;
        double expected;
    };
    const Case cases[] = {{"2e-4", 4.0}, {"1e-2", 60.0}, {"1e-6", 1.0}};
    for (const Case& k : cases) {
        ColumnModel m(k.ksat);
        m.build(section("0", "3"), dynamicLines);
        ASSERT_GT(m.registry.lookup("number_of_substeps", false), 0);
        m.set("precipitation", 1.0);
        m.model->computeSubStep(0, 1, 1, 6, 2001);
        EXPECT_EQ(m.grid("number_of_substeps")[1][1], k.expected) << k.ksat;
    }
}

TEST(SoilSubStep, GlaciatedCellsAndResponseUnits) {
    {
        ColumnModel m;
        m.add("ice_firn", [](int, int c) { return c == 1 ? 1.0 : c == 2 ? 0.999 : 0.0; });
        m.build(section());
        m.set("precipitation", 5.0);
        const double before = m.stack("theta")[1][1][1];
        m.model->computeSubStep(0, 1, 1, 6, 2001);
        EXPECT_EQ(m.stack("theta")[1][1][1], before);
        for (const char* g : {"directflow", "interflow", "baseflow", "groundwater_recharge", "total_infiltration"})
            EXPECT_EQ(m.grid(g)[1][1], 0.0) << g;
        EXPECT_GT(m.grid("total_infiltration")[1][2], 0.0);
    }
    // The baseflow of the subbasin is the mean over the cells, each
    // unglaciated share weighted by 1 - g and its glaciated share counted
    // with 0: shares 1 and 0.999 in the first row, none in the second.
    {
        ColumnModel m;
        m.add("ice_firn", [](int r, int c) { return r == 1 && c == 1 ? 1.0 : r == 1 && c == 2 ? 0.999 : 0.0; });
        UnsatzonSection soil = section("0.05");
        soil.statCode = "2001";  // tables that are kept
        m.build(soil);
        m.model->computeSubStep(0, 1, 1, 6, 2001);
        double sum = 0.0;
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) {
                const double g = r == 1 && c == 1 ? 1.0 : r == 1 && c == 2 ? 0.999 : 0.0;
                sum += (1.0 - g) * m.grid("baseflow")[r][c];
            }
        EXPECT_EQ(m.grid("baseflow")[1][1], 0.0);
        EXPECT_GT(m.grid("baseflow")[1][2], 0.0);
        m.model->finishStep(0, 1, 1, 6, 2001);
        EXPECT_NEAR((*m.model->getBaseflow())[0][1], sum / (rows * cols), 1e-12);
    }
    // Unit 1 has its first cell at (1, 1), unit 2 at (2, 3); the cells of
    // the second row except (2, 3) belong to unit 1.
    struct Case {
        double unitOfOthers;
        int code;
    };
    for (const Case k : {Case{1.0, 0}, Case{3.0, 1032}}) {
        ColumnModel m;
        m.units = {HRUDefinition{}, HRUDefinition{1, "a", 1, 1, 0}, HRUDefinition{2, "b", 2, 3, 0}};
        m.settings.spinUp = 1;
        m.settings.responseUnits = &m.units;
        m.add("HydrologicResponseUnits", [&](int r, int c) { return r == 1 ? 1.0 : c == 3 ? 2.0 : k.unitOfOthers; });
        m.add("MasterHydrologicResponseUnits",
              [](int r, int c) { return (r == 1 && c == 1) || (r == 2 && c == 3) ? 1.0 : -9999.0; });
        m.build(section());
        m.grid("precipitation")[1][1] = 6.0;
        int code = 0;
        try {
            m.model->computeSubStep(0, 1, 1, 6, 2001);
        } catch (int thrown) {
            code = thrown;
        }
        EXPECT_EQ(code, k.code);
        if (k.code != 0) {
            EXPECT_NE(m.log.text().find("hydrologic response unit 3"), std::string::npos) << m.log.text();
            continue;
        }
        double*** theta = m.stack("theta");
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) {
                if (r == 2 && c == 3) continue;
                for (int level = 0; level <= 6; ++level) EXPECT_EQ(theta[r][c][level], theta[1][1][level]);
                EXPECT_EQ(m.grid("groundwater_distance")[r][c], m.grid("groundwater_distance")[1][1]);
            }
        EXPECT_NE(theta[2][3][1], theta[1][1][1]);  // its own unit, without rain
    }
}

TEST(SoilSubStep, OneAndManyThreadsGiveTheSameNumbers) {
    ParallelThresholdForTest everyLoop(0);
    const auto run = [](int threads) {
        omp_set_num_threads(threads);
        ColumnModel m;
        m.build(section("0.05", "3"), dynamicLines, 2);
        m.set("landuse1", 1.0);
        m.set("root_depth1", 0.5);
        m.set("vegetation_coverage_degree1", 0.6);
        m.set("pot_transpiration1", 0.2);
        std::vector<double> values;
        for (int step = 0; step < 6; ++step) {
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c) m.grid("precipitation")[r][c] = step < 2 ? r * c : 0.0;
            for (int s = 0; s < 2; ++s) m.model->computeSubStep(0, step, 1, 6, 2001);
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c) {
                    for (const char* g : {"directflow", "interflow", "baseflow", "groundwater_distance"})
                        values.push_back(m.grid(g)[r][c]);
                    for (int k = 0; k <= 6; ++k) values.push_back(m.stack("theta")[r][c][k]);
                }
        }
        return values;
    };
    const int all = omp_get_max_threads();
    const std::vector<double> one = run(1);
    const std::vector<double> many = run(std::max(all, 4));
    omp_set_num_threads(all);
    ASSERT_EQ(one.size(), many.size());
    for (std::size_t i = 0; i < one.size(); ++i) ASSERT_EQ(one[i], many[i]) << "value " << i;
}

// The stack of the geodetic heights is given back before the first column
// step when only the column step and the output read it: the column steps
// take the heights row by row, the output makes the stack while it writes it.
// The numbers and the files are those of a run in which another module reads
// the stack from the start, and a reader that asks for it after the steps
// finds each cell's surface and layer bottoms.
TEST(SoilSubStep, GeodeticHeightsMadeOnlyWhenReadHoldTheLayerBottoms) {
    struct Run {
        std::vector<double> values;
        std::string heightsFile;
    };
    const auto run = [](bool readFromTheStart, const std::function<void(ColumnModel&)>& after) {
        ColumnModel m;
        UnsatzonSection soil = section("0.05", "3");
        soil.gridCode = "1";  // every grid and stack written every step
        m.build(soil, dynamicLines, 2);
        if (readFromTheStart) {
            EXPECT_GT(m.registry.lookup("geodetic_heads", false), 0);
        }
        m.set("landuse1", 1.0);
        m.set("root_depth1", 0.5);
        m.set("vegetation_coverage_degree1", 0.6);
        m.set("pot_transpiration1", 0.2);
        Run result;
        for (int step = 0; step < 3; ++step) {
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c) m.grid("precipitation")[r][c] = step < 2 ? 2.0 * r * c : 0.0;
            m.model->beginStep(0, step, 1, 6, 2001);
            for (int s = 0; s < 2; ++s) m.model->computeSubStep(0, step, 1, 6, 2001);
            m.model->finishStep(0, step, 1, 6, 2001);
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c) {
                    for (const char* g : {"directflow", "interflow", "groundwater_recharge", "groundwater_distance"})
                        result.values.push_back(m.grid(g)[r][c]);
                    for (int k = 0; k <= 6; ++k) result.values.push_back(m.stack("theta")[r][c][k]);
                }
        }
        result.heightsFile = m.output("grid5.asc");
        after(m);
        return result;
    };
    const Run read = run(true, [](ColumnModel& m) { EXPECT_NE(m.stack("geodetic_heads"), nullptr); });
    const Run unread = run(false, [](ColumnModel& m) {
        const int index = m.registry.findWithoutMaking("geodetic_heads");
        ASSERT_GT(index, 0);
        EXPECT_EQ(m.registry[index].stack, nullptr);  // given back
        ASSERT_EQ(m.registry.lookup("geodetic_heads", false), index);
        double*** z = m.registry[index].stack;
        ASSERT_NE(z, nullptr);
        // Surface 1000 + c m, six layers of 0.2 m below it.
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c)
                for (int k = 0; k <= 6; ++k)
                    EXPECT_NEAR(z[r][c][k], 1000.0 + c - 0.2 * k, 1e-9) << r << " " << c << " " << k;
    });
    EXPECT_FALSE(read.heightsFile.empty());
    EXPECT_EQ(read.heightsFile, unread.heightsFile);
    ASSERT_EQ(read.values.size(), unread.values.size());
    for (std::size_t i = 0; i < read.values.size(); ++i) ASSERT_EQ(read.values[i], unread.values[i]) << "value " << i;
}

// The stack of the bottom fluxes is given back before the first column step
// when nothing reads it, and the percolation and capillary rise grids are
// made only for a module that asks for them; the control point keeps its
// cell's values.  The numbers and the files are those of a run in which
// another module asked for them at the start, the top fluxes ("q_downext")
// are those of the kept stack's level 0, the control point's percolation and
// capillary rise add up to its recharge, and a lookup after the first
// sub-step is refused.
TEST(SoilSubStep, ColumnFluxesKeptOnlyWhenRead) {
    const std::vector<std::string> fluxes = {"q_down", "Percolation", "Capillar_Uprise"};
    struct Run {
        std::vector<double> values;
        std::string bottomFluxFile;
        std::string otherFile;
        std::vector<double> controlFluxes;
    };
    const auto run = [&](bool asked) {
        ColumnModel m;
        UnsatzonSection soil = section("0.05", "3");
        soil.controlPoint = "2 2";
        m.build(soil, dynamicLines, 2);
        const int topIndex = m.registry.lookup("q_downext", false);
        EXPECT_GT(topIndex, 0);
        if (asked) {
            for (const std::string& name : fluxes) EXPECT_GT(m.registry.lookup(name, false), 0) << name;
        }
        m.set("landuse1", 1.0);
        m.set("root_depth1", 0.5);
        m.set("vegetation_coverage_degree1", 0.6);
        m.set("pot_transpiration1", 0.2);
        m.registry.beginSteps();  // the set-up of the run is over, as in the program
        Run result;
        for (int step = 0; step < 3; ++step) {
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c) m.grid("precipitation")[r][c] = step < 2 ? 2.0 * r * c : 0.0;
            m.model->beginStep(0, step, 1, 6, 2001);
            for (int s = 0; s < 2; ++s) {
                m.model->computeSubStep(0, step, 1, 6, 2001);
                for (int r = 1; r <= rows; ++r)
                    for (int c = 1; c <= cols; ++c) EXPECT_EQ(m.registry[topIndex].grid[r][c], 0.0);
            }
            m.model->finishStep(0, step, 1, 6, 2001);
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c) {
                    for (const char* g : {"directflow", "interflow", "groundwater_recharge", "groundwater_distance"})
                        result.values.push_back(m.grid(g)[r][c]);
                    for (int k = 0; k <= 6; ++k) result.values.push_back(m.stack("theta")[r][c][k]);
                }
        }
        const int index = m.registry.findWithoutMaking("q_down");
        EXPECT_GT(index, 0);
        double*** q = m.registry[index].stack;
        if (asked) {
            EXPECT_NE(q, nullptr);
            if (q) result.controlFluxes.assign(q[2][2] + 1, q[2][2] + 7);
        } else {
            EXPECT_EQ(q, nullptr);  // given back
            for (const std::string& name : fluxes) {
                EXPECT_EQ(m.registry[m.registry.findWithoutMaking(name)].grid, nullptr) << name;
                // A lookup now is refused: the grid missed the steps.
                EXPECT_THROW(m.registry.lookup(name, false), GridRegistry::LateLookup) << name;
            }
        }
        m.model->finishRun(false);
        m.model.reset();
        result.bottomFluxFile = m.output("qbot.txt");
        result.otherFile = m.output("other.txt");
        return result;
    };
    const Run read = run(true);
    const Run unread = run(false);
    ASSERT_EQ(read.values.size(), unread.values.size());
    for (std::size_t i = 0; i < read.values.size(); ++i) ASSERT_EQ(read.values[i], unread.values[i]) << "value " << i;
    EXPECT_EQ(read.bottomFluxFile, unread.bottomFluxFile);
    EXPECT_EQ(read.otherFile, unread.otherFile);
    const auto rowsOf = [](const std::string& text) {
        std::vector<std::vector<std::string>> table;
        std::istringstream lines(text);
        for (std::string l; std::getline(lines, l);) {
            std::istringstream words(l);
            table.emplace_back();
            for (std::string w; words >> w;) table.back().push_back(w);
        }
        return table;
    };
    // The bottom fluxes' last row holds those the kept stack ends with, and
    // the rain moves water through the column's layer bottoms.
    const auto bottom = rowsOf(read.bottomFluxFile);
    ASSERT_EQ(bottom.size(), 1u + 3u * 2u);
    ASSERT_EQ(bottom.back().size(), 4u + 6u);
    ASSERT_EQ(read.controlFluxes.size(), 6u);
    bool moving = false;
    for (std::size_t k = 0; k < 6; ++k) {
        char text[64];
        std::snprintf(text, sizeof text, "%g", read.controlFluxes[k]);
        EXPECT_EQ(bottom.back()[4 + k], text) << "layer " << k + 1;
        moving = moving || read.controlFluxes[k] != 0.0;
    }
    EXPECT_TRUE(moving);
    // Each sub-step's recharge (column 7 of the values) is its percolation
    // (9) or its capillary rise (8); some sub-steps percolate.
    const auto other = rowsOf(unread.otherFile);
    ASSERT_EQ(other.size(), 1u + 3u * 2u);
    bool percolating = false;
    for (std::size_t i = 1; i < other.size(); ++i) {
        ASSERT_GE(other[i].size(), 4u + 9u);
        const double recharge = std::stod(other[i][4 + 6]);
        const double uprise = std::stod(other[i][4 + 7]);
        const double percolation = std::stod(other[i][4 + 8]);
        EXPECT_EQ(recharge, uprise + percolation) << "row " << i;
        EXPECT_TRUE(uprise == 0.0 || percolation == 0.0) << "row " << i;
        percolating = percolating || percolation > 0.0;
    }
    EXPECT_TRUE(percolating);
}

// The profile's water, the root depth and the inner steps of the sub-step
// without a write code feed the module's own tables and control point from
// the column loop; their grids, and the slope in radians, are made only for
// a module that asks for them.  The tables, the control point and the state
// are those of a run in which another module asked at the start; a late
// lookup of a sub-step result is refused, while the slope (a fixed input) is
// made at any time.
TEST(SoilSubStep, SubStepResultsKeptOnlyWhenRead) {
    const std::vector<std::string> results = {"SB_2_grid", "ROOTgrid", "number_of_substeps"};
    const std::vector<std::string> files = {"sb2.stat", "root.stat", "substeps.stat", "other.txt"};
    const auto run = [&](bool asked) {
        ColumnModel m;
        UnsatzonSection soil = section("0.05", "3");
        soil.controlPoint = "2 2";
        soil.statCode = "2001";
        m.build(soil, "60\nsubsteps.stat 2001\nsubsteps.asc\n0\n", 2);
        if (asked) {
            for (const char* name : {"SB_2_grid", "ROOTgrid", "number_of_substeps", "tangens_beta"})
                EXPECT_GT(m.registry.lookup(name, false), 0) << name;
        }
        m.set("landuse1", 1.0);
        m.set("root_depth1", 0.5);
        m.set("vegetation_coverage_degree1", 0.6);
        m.set("pot_transpiration1", 0.2);
        m.registry.beginSteps();
        std::vector<double> values;
        for (int step = 0; step < 3; ++step) {
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c) m.grid("precipitation")[r][c] = step < 2 ? 3.0 * r * c : 0.0;
            m.model->beginStep(0, step, 1, 6, 2001);
            for (int s = 0; s < 2; ++s) m.model->computeSubStep(0, step, 1, 6, 2001);
            m.model->finishStep(0, step, 1, 6, 2001);
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c)
                    for (int k = 0; k <= 6; ++k) values.push_back(m.stack("theta")[r][c][k]);
        }
        if (!asked) {
            for (const std::string& name : results) {
                EXPECT_EQ(m.registry[m.registry.findWithoutMaking(name)].grid, nullptr) << name;
                EXPECT_THROW(m.registry.lookup(name, false), GridRegistry::LateLookup) << name;
            }
            const int slope = m.registry.findWithoutMaking("tangens_beta");
            EXPECT_EQ(m.registry[slope].grid, nullptr);
            EXPECT_EQ(m.registry.lookup("tangens_beta", false), slope);
            if (double** made = m.registry[slope].grid)
                EXPECT_NEAR(made[2][3], 10.0 * std::acos(-1.0) / 180.0, 1e-15);
            else
                ADD_FAILURE() << "tangens_beta not made on lookup";
        }
        m.model->finishRun(false);
        m.model.reset();
        std::vector<std::string> outputs;
        for (const std::string& file : files) outputs.push_back(m.output(file));
        return std::pair{values, outputs};
    };
    const auto [readValues, read] = run(true);
    const auto [unreadValues, unread] = run(false);
    EXPECT_EQ(readValues, unreadValues);
    for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(read[i], unread[i]) << files[i];
    // The root depth of 0.5 m enters its table as 500 mm; the profile's
    // water and the inner steps are there and differ from 0.
    const auto lastRow = [](const std::string& text) {
        std::istringstream lines(text);
        std::string last;
        for (std::string l; std::getline(lines, l);)
            if (!l.empty()) last = l;
        std::vector<double> numbers;
        std::istringstream words(last);
        for (std::string w; words >> w;) numbers.push_back(std::stod(w));
        return numbers;
    };
    const std::vector<double> root = lastRow(unread[1]);
    ASSERT_GT(root.size(), 4u);
    EXPECT_EQ(root.back(), 500.0) << unread[1];
    for (std::size_t i : {std::size_t{0}, std::size_t{2}}) {
        const std::vector<double> row = lastRow(unread[i]);
        ASSERT_GT(row.size(), 4u) << files[i];
        EXPECT_GT(row.back(), 0.0) << unread[i];
    }
    // The control point's root depth (value 16 of its other data) is 500 mm.
    const std::vector<double> other = lastRow(unread[3]);
    ASSERT_GT(other.size(), 4u + 15u);
    EXPECT_EQ(other[4 + 15], 500.0) << unread[3];
}

// A standard input the soil only reads (here kept as its uniform value, as a
// grid of read code 0 is) goes through the registry's reader: the run leaves
// its grid unmade, and the transpiration, the state and the files are those
// of a run in which another module made the grid at the start.
TEST(SoilSubStep, StandardInputsReadWithoutMakingTheirGrids) {
    struct Run {
        std::vector<double> values;
        std::string evapotranspiration;
        bool made = false;
    };
    const auto run = [&](const std::string& name, double value, bool asked) {
        ColumnModel m;
        const int index = m.registry.findWithoutMaking(name);
        GridRegistryEntry& entry = m.registry[index];
        double** domain = m.grid("zonegrid_soilmodel");
        entry.grid = nullptr;
        entry.uniform = GridRegistryEntry::UniformValue{value, domain, -9999.0};
        OwnedGrid made(nullptr, 1, rows, 1, cols);
        entry.makeOnLookup = [&made, value] {
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c) made[r][c] = value;
            return made.rows();
        };
        if (asked) {
            EXPECT_EQ(m.registry.lookup(name, false), index);
        }
        UnsatzonSection soil = section("0.02");
        soil.controlPoint = "1 2";
        m.build(soil, "", 2);
        m.set("root_depth1", 0.5);
        m.set("vegetation_coverage_degree1", 0.7);
        m.set("pot_transpiration1", 0.3);
        m.set("potential_evaporation", 0.1);
        m.registry.beginSteps();
        Run result;
        for (int step = 0; step < 3; ++step) {
            m.set("precipitation", step == 0 ? 4.0 : 0.0);
            m.model->beginStep(0, step, 1, 6, 2001);
            for (int s = 0; s < 2; ++s) m.model->computeSubStep(0, step, 1, 6, 2001);
            m.model->finishStep(0, step, 1, 6, 2001);
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c) {
                    result.values.push_back(m.grid("real_transpiration1")[r][c]);
                    for (int k = 1; k <= 6; ++k) result.values.push_back(m.stack("theta")[r][c][k]);
                }
        }
        result.made = m.registry[index].grid != nullptr;
        m.model->finishRun(false);
        m.model.reset();
        result.evapotranspiration = m.output("etr.txt");
        return result;
    };
    // The grass of land use 1 on soil 1.
    for (const auto& [name, value] : {std::pair{"landuse1", 1.0}, {"soil_types", 1.0}}) {
        const Run read = run(name, value, true);
        const Run unread = run(name, value, false);
        EXPECT_TRUE(read.made) << name;
        EXPECT_FALSE(unread.made) << name;
        EXPECT_EQ(read.values, unread.values) << name;
        EXPECT_EQ(read.evapotranspiration, unread.evapotranspiration) << name;
        // The grass transpires.
        EXPECT_GT(unread.values[0], 0.0) << name;
    }
}

// The infiltration grids without a write code are read per sub-step alone
// (statistics tables, control point): their step amounts are summed only for
// a module that asked for them.  Either way every sub-step leaves the same
// amounts; the summed grid holds the step's amount, the sum of its sub-steps.
TEST(SoilSubStep, InfiltrationSummedOverTheStepOnlyWhenAskedFor) {
    const std::vector<std::string> names = {"infiltration_excess", "total_infiltration", "macropore_infiltration"};
    struct Run {
        std::vector<double> subSteps;  // every grid and cell after each sub-step
        std::vector<double> stepEnds;  // every grid and cell at the step's end
    };
    const auto run = [&](bool asked) {
        ColumnModel m;
        m.build(section("0.05", "3"), dynamicLines, 2);
        if (asked) {
            for (const std::string& name : names) EXPECT_GT(m.registry.lookup(name, false), 0) << name;
        }
        m.set("landuse1", 1.0);
        m.set("root_depth1", 0.5);
        m.set("vegetation_coverage_degree1", 0.6);
        m.registry.beginSteps();  // the set-up of the run is over, as in the program
        Run result;
        for (int step = 0; step < 3; ++step) {
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c) m.grid("precipitation")[r][c] = step < 2 ? 40.0 * r * c : 0.0;
            m.model->beginStep(0, step, 1, 6, 2001);
            for (int s = 0; s < 2; ++s) {
                m.model->computeSubStep(0, step, 1, 6, 2001);
                for (const std::string& name : names)
                    for (int r = 1; r <= rows; ++r)
                        for (int c = 1; c <= cols; ++c) result.subSteps.push_back(m.grid(name)[r][c]);
            }
            m.model->finishStep(0, step, 1, 6, 2001);
            for (const std::string& name : names)
                for (int r = 1; r <= rows; ++r)
                    for (int c = 1; c <= cols; ++c) result.stepEnds.push_back(m.grid(name)[r][c]);
        }
        if (!asked) {
            int code = 0;
            try {
                m.registry.lookup("total_infiltration", false);
                m.model->computeSubStep(0, 3, 1, 6, 2001);
                m.model->computeSubStep(0, 3, 1, 6, 2001);
            } catch (int thrown) {
                code = thrown;
            }
            EXPECT_EQ(code, 33);
            EXPECT_NE(m.log.text().find("\"total_infiltration\" of unsatzon_model was looked up after the first "
                                        "sub-step; its step amounts are not kept"),
                      std::string::npos);
        }
        return result;
    };
    const Run asked = run(true);
    const Run unasked = run(false);
    ASSERT_EQ(asked.subSteps, unasked.subSteps);
    const std::size_t perStep = names.size() * rows * cols;
    ASSERT_EQ(asked.stepEnds.size(), 3 * perStep);
    bool infiltrating = false;
    for (std::size_t step = 0; step < 3; ++step)
        for (std::size_t i = 0; i < perStep; ++i) {
            const double first = asked.subSteps[(2 * step) * perStep + i];
            const double second = asked.subSteps[(2 * step + 1) * perStep + i];
            EXPECT_EQ(asked.stepEnds[step * perStep + i], second + first) << "step " << step << " value " << i;
            EXPECT_EQ(unasked.stepEnds[step * perStep + i], second) << "step " << step << " value " << i;
            infiltrating = infiltrating || first > 0.0;
        }
    EXPECT_TRUE(infiltrating);
}

TEST(SoilSubStep, ControlPointRowsAndTheEndOfTheRun) {
    ColumnModel m;
    UnsatzonSection soil = section();
    soil.controlPoint = "2 3";
    m.build(soil);
    m.set("precipitation", 1.5);
    m.model->computeSubStep(0, 5, 3, 6, 2001);
    m.model->computeSubStep(0, 6, 3, 6, 2001);
    double*** theta = m.stack("theta");
    double water = 0.0;
    for (int k = 1; k <= 6; ++k) water += theta[2][3][k] * 0.2 * 1000.0;
    char line[128];
    std::snprintf(line, sizeof line, "%g", theta[2][3][4]);
    const std::string fourth = line;
    m.model->finishRun(false);
    m.model.reset();
    // Each file: its header and one row per sub-step with year, month, day, hour.
    const std::vector<std::string> rowsOfTheta = [&] {
        std::vector<std::string> lines;
        std::istringstream in(m.output("theta.txt"));
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }();
    ASSERT_EQ(rowsOfTheta.size(), 3u);
    EXPECT_EQ(rowsOfTheta[1].rfind("2001\t6\t3\t5\t", 0), 0u) << rowsOfTheta[1];
    EXPECT_EQ(rowsOfTheta[2].rfind("2001\t6\t3\t6\t", 0), 0u) << rowsOfTheta[2];
    std::istringstream words(rowsOfTheta[2]);
    std::vector<std::string> values;
    for (std::string w; words >> w;) values.push_back(w);
    ASSERT_EQ(values.size(), 4u + 6u);
    EXPECT_EQ(values[7], fourth);
    EXPECT_EQ(testsupport::countOf(m.output("other.txt"), "\n"), 3u);
    EXPECT_EQ(testsupport::countOf(m.output("etr.txt"), "\n"), 3u);
    // The log names the files as they are written, with their buffer bytes:
    // (6 + 2) x 2 records x 8.
    EXPECT_NE(m.log.text().find("write " + (m.dir.path() / "theta.txt").string()), std::string::npos)
        << m.log.text();
    EXPECT_NE(m.log.text().find("(128 of 2097152 buffer-bytes)"), std::string::npos);
    std::snprintf(line, sizeof line, "(mpi_rank 0) soil water content (control point r=2 c=3) at model-end: %lf mm\n",
                  water);
    const std::string log = m.output("modell_0.log");
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_NE(log.find("mean soil water content for partly or completely glacierized cells at model-end: 0.000000 "
                       "m^3/m^2\n"),
              std::string::npos)
        << log;
}

TEST(SoilSubStep, PointFilesThatCannotBeWrittenEndTheRun) {
    ColumnModel m;
    m.build(section());
    std::vector<DatedRow> buffer(3);
    int count = 0;
    const std::string missing = (m.dir.path() / "no_such_dir" / "points.txt").string();
    m.model->writePointOutput(missing, count, buffer, 1, 0);  // empty: nothing at all
    EXPECT_EQ(m.log.text().find("write "), std::string::npos);
    count = 2;
    int code = 0;
    try {
        m.model->writePointOutput(missing, count, buffer, 1, 0);
    } catch (int thrown) {
        code = thrown;
    }
    EXPECT_EQ(code, 65);
    EXPECT_EQ(count, 2);  // the records stay
    EXPECT_NE(m.log.text().find("\nerror opening file " + missing), std::string::npos) << m.log.text();
}

TEST(SoilSubStep, MaximumPumpingCountsTheSaturatedLayersAboveTheLast) {
    ColumnModel m;
    m.add("irrigation_codes", [](int, int) { return 1.0; });
    IrrigationTable irrigation(2);
    irrigation[0].code = 1;
    irrigation[1].code = 1;
    irrigation[1].method = 3;
    irrigation[1].psi_dry = 3.45;
    irrigation[1].psi_wet = 0.3;
    m.build(section(), "", 1, &irrigation);
    double** level = m.grid("groundwater_level");
    level[1][1] = 0.0;
    level[1][2] = 1.0;
    level[1][3] = 4.0;
    level[2][1] = 6.0;
    m.model->computeMaxPumping();
    const SoilTypeEntry& soil = m.soils[1];
    const auto drainable = [&](int first) {
        double sum = 0.0;
        for (int k = first; k <= 5; ++k) sum += (0.40 - soil.getThetaForSuction(k, 3.45)) * 0.2 * 1000.0;
        return sum;
    };
    double** pumping = m.grid("Max_Pumping");
    EXPECT_NEAR(pumping[1][2], drainable(1), 1e-9);
    EXPECT_EQ(pumping[1][1], pumping[1][2]);  // a level of 0 counts from layer 1
    EXPECT_NEAR(pumping[1][3], drainable(4), 1e-9);
    EXPECT_EQ(pumping[2][1], 0.0);  // the water table in the last layer
}

TEST(SoilSubStep, SlowIterationsAreLoggedAndBounded) {
    struct Case {
        const char* tuning;
        int iterations;
        bool logged;
    };
    const Case cases[] = {{"max_error = 0\nmax_iterations = 40\n", 40, false},
                          {"max_error = 0\nmax_iterations = 103\n", 103, true}};
    for (const Case& k : cases) {
        ColumnModel m;
        m.build(section(), std::string("\n[unsatzon_tuning]\n") + k.tuning);
        m.set("precipitation", 4.0);
        int largest = 0;
        m.model->columnStepObserver = [&](int, int, const ColumnStepReport& report) {
            largest = std::max(largest, report.largestIteration);
        };
        m.model->computeSubStep(0, 7, 3, 6, 2001);
        EXPECT_EQ(largest, k.iterations) << k.tuning;
        const std::string log = m.output("modell_0.log");
        EXPECT_EQ(log.find(" 3. 6.,  7 h r=  1, c=  1 : ziter=103, max_err = ") != std::string::npos, k.logged)
            << log;
    }
    // A model log that cannot be opened for the line ends the run with 5.
    ColumnModel m;
    m.build(section(), "\n[unsatzon_tuning]\nmax_error = 0\nmax_iterations = 101\n");
    fs::remove(m.dir.path() / "modell_0.log");
    fs::create_directory(m.dir.path() / "modell_0.log");
    m.set("precipitation", 4.0);
    int code = 0;
    try {
        m.model->computeSubStep(0, 7, 3, 6, 2001);
    } catch (int thrown) {
        code = thrown;
    }
    EXPECT_EQ(code, 5);
    EXPECT_NE(m.log.text().find("error opening log-file modell_0.log"), std::string::npos) << m.log.text();
}


// The dynamic inner step with water input takes every layer at its saturated
// conductivity: the travel time d / ksat of a fine soil is far longer than a
// sub-step, so the whole sub-step's rain meets the column in one implicit
// inner step.  A loam (ksat 2.9e-6 m/s, layers of 0.1 m) under 30 mm/h for
// one hour, its infiltration with that rule in one and in two sub-steps
// against sub-steps of one minute and of 20 s (the fine-step solution, which
// has converged when both agree): the coarse steps let markedly less water
// in, about 40 % less in one sub-step of an hour and about 13 % less in two
// (the fine steps take nearly all 30 mm).
TEST(SoilSubStep, HeavyRainOnALoamInfiltratesLessInOneInnerStepPerSubStep) {
    Layout layout;
    layout.rows = 1;
    layout.cols = 1;
    layout.soilBlocks = {"1 loam method = MultipleHorizons { ksat = 2.9e-6; theta_sat = 0.43; theta_res = 0.078;"
                         " alpha = 3.6; Par_n = 1.56; ksat_topmodel = 2.9e-6; k_recession = 0.9; layers = 10;"
                         " thickness = 0.1; }"};
    const auto infiltration = [&](int subSteps) {
        ColumnModel m(layout);
        UnsatzonSection soil = section("0", "3");
        soil.iniGwLevel = "1.2";  // floor(9 / 1.2) + 1 = 8 unsaturated layers
        m.build(soil, dynamicLines, subSteps);
        EXPECT_GT(m.registry.lookup("number_of_substeps", false), 0);
        m.set("precipitation", 30.0);
        double sum = 0.0;
        for (int s = 0; s < subSteps; ++s) {
            m.model->computeSubStep(0, 1, 1, 6, 2001);
            EXPECT_EQ(m.grid("number_of_substeps")[1][1], 1.0) << subSteps;
            sum += m.grid("total_infiltration")[1][1];
        }
        return sum;
    };
    const double oneSubStep = infiltration(1);
    const double twoSubSteps = infiltration(2);
    const double fine = infiltration(60);
    const double finer = infiltration(180);
    std::ostringstream figures;
    figures << "infiltration in one sub-step " << oneSubStep << " mm, in two " << twoSubSteps << " mm, in steps of 60 s "
            << fine << " mm, of 20 s " << finer << " mm";
    EXPECT_NEAR(fine, finer, 0.01 * finer) << figures.str();
    EXPECT_GT(finer, 25.0) << figures.str();
    EXPECT_LT(oneSubStep, twoSubSteps) << figures.str();
    EXPECT_GT(oneSubStep, 0.5 * finer) << figures.str();
    EXPECT_LT(oneSubStep, 0.75 * finer) << figures.str();
    EXPECT_GT(twoSubSteps, 0.8 * finer) << figures.str();
    EXPECT_LT(twoSubSteps, 0.95 * finer) << figures.str();
}

}  // namespace

namespace {

// Water that is no number reaching one column (here its precipitation) ends
// the sub-step with 199 and one entry naming the module, that cell and the
// first quantity of its state that is no number, the same on 1 and 4
// threads; the other cells are computed as ever.
TEST(SoilSubStep, AColumnStateThatIsNoNumberEndsTheSubStepNamingItsCell) {
    ParallelThresholdForTest everyLoop(0);
    std::vector<std::string> entries;
    for (int threads : {1, 4}) {
        const int all = omp_get_max_threads();
        omp_set_num_threads(threads);
        ColumnModel m;
        m.build(section());
        m.set("precipitation", 1.0);
        m.grid("precipitation")[2][2] = std::nan("");
        EXPECT_TRUE(testsupport::throwsCode([&] { m.model->computeSubStep(0, 1, 1, 6, 2001); }, 199));
        omp_set_num_threads(all);
        const std::string log = m.log.text();
        const auto at = log.find("in modul unsatzon_model: the ");
        ASSERT_NE(at, std::string::npos) << log;
        const std::string entry = log.substr(at, log.find('\n', at) - at);
        EXPECT_NE(entry.find(" of the cell in row 2, column 2"), std::string::npos) << entry;
        EXPECT_NE(entry.find("(not a finite number) at the end of the step"), std::string::npos) << entry;
        EXPECT_EQ(log.find("in modul unsatzon_model: the ", at + 1), std::string::npos) << log;
        // The columns of the other cells hold numbers.
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) {
                if (r == 2 && c == 2) continue;
                for (int k = 1; k <= 6; ++k) EXPECT_TRUE(std::isfinite(m.stack("theta")[r][c][k])) << r << c << k;
            }
        entries.push_back(entry);
    }
    EXPECT_EQ(entries.front(), entries.back());
}

}  // namespace
