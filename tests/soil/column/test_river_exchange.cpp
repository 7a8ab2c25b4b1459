// Water exchange between rivers and the soil columns they cross: the
// exchange of one column against hand-computed rates, and sub-steps of a
// small model whose first row is a river, with the water balance of every
// cell, the river's offer as the limit of the infiltration, and an invalid
// river link.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/land_use_table.h"
#include "config/soil_table.h"
#include "meteo/radiation_test_support.h"
#include "shell/log/logger.h"
#include "soil/column/river_exchange.h"
#include "soil/unsatzone/unsatzonmodellklasse.h"
#include "support/test_support.h"
#include "soil/small_soil_model.h"
#include "soil/unsatzon_test_support.h"

namespace {

namespace fs = std::filesystem;
using soiltest::UnsatzonSection;

// Six layers of 0.2 m, theta_sat 0.40.
std::string soilBlock(const std::string& ksat) {
    return "1 loam method = MultipleHorizons { ksat = " + ksat +
           "; theta_sat = 0.40; theta_res = 0.05; alpha = 1.5; Par_n = 1.4;"
           " ksat_topmodel = 1e-5; k_recession = 0.9; layers = 6; thickness = 0.2; }";
}

SoilTypeEntry readSoil(const std::string& ksat) {
    std::ostringstream console;
    Logger quiet("/dev/null", 4, console);
    SoilTypeEntry soil;
    soil.readFromBlock(quiet, soilBlock(ksat));
    return soil;
}

// One column of six layers under a surface at 1000 m, every layer at
// water content 0.30 (before and after), heads at the layer centres.
struct Column {
    static constexpr int n = 6;
    SoilTypeEntry soil = readSoil("1e-5");
    std::vector<double> z, d, thetaSat, thetaOld, theta, H, rin, rex, tracers;
    double infiltration = 0.0;
    double exfiltration = 0.0;
    double dt = 600.0;
    Column()
        : z(n + 1), d(n + 1, 0.2), thetaSat(n + 1, 0.4), thetaOld(n + 1, 0.3), theta(n + 1, 0.3), H(n + 1),
          rin(n + 1, 0.0), rex(n + 1, 0.0), tracers(3, 0.0) {
        for (int k = 0; k <= n; ++k) z[static_cast<std::size_t>(k)] = 1000.0 - 0.2 * k;
        for (int k = 1; k <= n; ++k) H[static_cast<std::size_t>(k)] = 1000.0 - 0.2 * k + 0.1;
    }
    double fieldCapacity(int k) const { return soil.getThetaForSuction(k, 3.45); }
    void exchange(const RiverExchangeInput& in, int gwl) {
        computeRiverExchange(in, soil, n, gwl, thetaSat.data(), thetaOld.data(), theta.data(), z.data(), H.data(),
                             d.data(), dt, rin.data(), rex.data(), tracers.data(), infiltration, exfiltration);
    }
    double sum(const std::vector<double>& v) const {
        double s = 0.0;
        for (int k = 1; k <= n; ++k) s += v[static_cast<std::size_t>(k)];
        return s;
    }
};

// A river 0.5 m deep and 20 m wide on a cell of 100 m whose water table
// lies 1.1 m below the surface (layer 6); 10 m3/s at 1 m/s make a wetted
// section of 10 m2 and a water depth of 0.5 m, so the river stands at the
// surface.
struct RiverCase {
    RiverLinkRecord river;
    RiverExchangeInput in;
    RiverCase() {
        river.flow = {0.0, 7.0, 3.0};
        river.discharge = 10.0;
        river.velocity = 1.0;
        in.interaction = 2;
        in.riverDepth = 0.5;
        in.riverWidth = 20.0;
        in.kolmation = 1e-6;
        in.riverLink = 1.0;
        in.groundwaterDistance = -1.1;
        in.cellsize = 100.0;
        in.subSteps = 1;
        in.innerSteps = 1;
        in.record = &river;
        in.tracerCount = 2;
    }
};

TEST(RiverExchange, GroundwaterAboveTheBedDrainsItsDrainableWaterIntoTheRiver) {
    // Water table 0.3 m deep (layer 2), bed 0.9 m deep (layer 5): the water
    // above field capacity between them leaves in one inner step, unless the
    // bed's leakage (zw - zb) kc wd / cellsize allows less.
    for (const double kolmation : {1.0, 3e-4}) {
        Column col;
        RiverCase k;
        k.in.interaction = 1;
        k.in.riverDepth = 0.9;
        k.in.kolmation = kolmation;
        k.in.groundwaterDistance = -0.3;
        col.infiltration = 5.0;  // the exfiltration branch sets it to 0
        col.exchange(k.in, 2);
        const double B = 0.3 - col.fieldCapacity(2);
        ASSERT_GT(B, 0.0);
        const double drainable = 0.6 * B / col.dt;
        const double leakage = 0.6 * kolmation * 20.0 / 100.0;
        EXPECT_EQ(col.infiltration, 0.0);
        EXPECT_NEAR(col.exfiltration, std::min(drainable, leakage), 1e-15) << kolmation;
        EXPECT_NEAR(col.sum(col.rex), col.exfiltration, 1e-15) << kolmation;
        EXPECT_EQ(col.sum(col.rin), 0.0);
        if (leakage > drainable) {
            // Per layer: 0.1 m of layer 2, layers 3 and 4 whole, 0.1 m of layer 5.
            const double expected[] = {0.0, 0.0, 0.1, 0.2, 0.2, 0.1, 0.0};
            for (int j = 1; j <= Column::n; ++j)
                EXPECT_NEAR(col.rex[static_cast<std::size_t>(j)], expected[j] * B / col.dt, 1e-15) << j;
        } else {
            // The leakage is used up from the water table down.
            EXPECT_NEAR(col.rex[2], 0.1 * B / col.dt, 1e-15);
            EXPECT_LT(col.rex[4], 0.2 * B / col.dt);
            EXPECT_EQ(col.rex[6], 0.0);
        }
    }
}

TEST(RiverExchange, InfiltrationFollowsTheRiverLevelAndTheRiversOffer) {
    // Q = (river level - H[bed layer]) kc wd cellsize with the bed in layer 3
    // (H 999.5 m at its centre): 0.5 m x 1e-6 x 20 x 100 = 1e-3 m3/s, as a
    // rate over the cell 1e-7 m/s; the cap is N (flowm3s / S - exchange).
    struct Case {
        const char* name;
        double discharge;
        double exchange;
        int subSteps;
        int innerSteps;
        double expectedQ;  // m3/s
    };
    const Case cases[] = {
        {"ample river", 10.0, 0.0, 1, 1, 1e-3},
        {"rest of the sub-step's flow", 10.0, 10.0 / 4.0 - 1e-4, 4, 1, 1e-4},
        {"rest times four inner steps", 10.0, 10.0 / 4.0 - 1e-4, 4, 4, 4e-4},
        {"offer used up", 10.0, 2.5, 4, 4, 0.0},
        {"offer exceeded: nothing, never negative", 10.0, 3.0, 4, 4, 0.0},
        {"dry river", 0.0, 0.0, 1, 1, 0.0},
    };
    for (const Case& c : cases) {
        Column col;
        RiverCase k;
        k.river.discharge = c.discharge;
        k.river.exchange = c.exchange;
        k.in.subSteps = c.subSteps;
        k.in.innerSteps = c.innerSteps;
        col.exchange(k.in, 6);
        const double expected = c.discharge > 0.0 ? c.expectedQ / 1e4 : 0.0;
        EXPECT_NEAR(col.infiltration, expected, 1e-18) << c.name;
        EXPECT_EQ(col.exfiltration, 0.0) << c.name;
        // All of it fits into the bed layer.
        EXPECT_NEAR(col.rin[3], expected, 1e-18) << c.name;
        EXPECT_NEAR(col.sum(col.rin), col.infiltration, 1e-18) << c.name;
        if (expected > 0.0) {
            EXPECT_EQ(col.tracers[1], 7.0) << c.name;
            EXPECT_EQ(col.tracers[2], 3.0) << c.name;
        }
    }
}

TEST(RiverExchange, FillingOrderAndCellsThatExchangeNothing) {
    // Layers 3..6 saturated: the water goes up into layer 2 (the river's
    // water surface lies at the ground, so only layers below layer 1 fill);
    // what layer 2 cannot hold stays in the river.
    {
        Column col;
        RiverCase k;
        k.in.kolmation = 1e-3;  // Q = 1 m3/s, 1e-4 m/s over the cell
        for (int j = 3; j <= 6; ++j) col.theta[static_cast<std::size_t>(j)] = col.thetaOld[static_cast<std::size_t>(j)] = 0.4;
        col.exchange(k.in, 6);
        const double space = 0.1 * 0.2 / col.dt;
        EXPECT_NEAR(col.rin[2], space, 1e-18);
        EXPECT_EQ(col.rin[1], 0.0);
        EXPECT_NEAR(col.infiltration, space, 1e-18);
    }
    // A water table exactly at the bed infiltrates (the bed 1.1 m deep in
    // layer 6; U = H[6] = 998.9 m, Q = (1000 - 1.1 + 0.5 - 998.9) kc wd cellsize).
    {
        Column col;
        RiverCase k;
        k.in.riverDepth = 1.1;
        col.exchange(k.in, 6);
        EXPECT_EQ(col.exfiltration, 0.0);
        EXPECT_NEAR(col.infiltration, (1000.0 - 1.1 + 0.5 - 998.9) * 1e-6 * 20.0 * 100.0 / 1e4, 1e-15);
    }
    struct Case {
        const char* name;
        int interaction;
        int lakeSwitch;
        bool lake;
        double ponding;
        double depth;
        double width;
        double distance;
        double link;
    };
    const Case cases[] = {
        {"river_depth 0", 2, 0, false, 0.0, 0.0, 20.0, -0.3, 1.0},
        {"river_width 0", 2, 0, false, 0.0, 0.9, 0.0, -0.3, 1.0},
        {"flooded lake cell", 2, 1, true, 1.0, 0.9, 20.0, -0.3, 1.0},
        {"another lake flow control", 2, 2, false, 0.0, 0.9, 20.0, -0.3, 1.0},
        {"parameter 1 below the bed", 1, 0, false, 0.0, 0.5, 20.0, -1.1, 1.0},
        {"no river link below the bed", 2, 0, false, 0.0, 0.5, 20.0, -1.1, 0.0},
    };
    for (const Case& c : cases) {
        Column col;
        RiverCase k;
        k.in.interaction = c.interaction;
        k.in.lakeSwitch = c.lakeSwitch;
        k.in.lakeCell = c.lake;
        k.in.ponding = c.ponding;
        k.in.riverDepth = c.depth;
        k.in.riverWidth = c.width;
        k.in.groundwaterDistance = c.distance;
        k.in.riverLink = c.link;
        col.rin.assign(col.rin.size(), 1.0);
        col.rex.assign(col.rex.size(), 1.0);
        col.exchange(k.in, c.distance < -1.0 ? 6 : 2);
        EXPECT_EQ(col.sum(col.rin) + col.sum(col.rex), 0.0) << c.name;
        EXPECT_EQ(col.infiltration, 0.0) << c.name;
        EXPECT_EQ(col.exfiltration, 0.0) << c.name;
    }
    // Tiny drainable water: no layer gives anything and the total ends at 0.
    Column col;
    RiverCase k;
    k.in.riverDepth = 0.9;
    k.in.groundwaterDistance = -0.3;
    col.theta[2] = col.thetaOld[2] = col.fieldCapacity(2) - 0.01;
    col.exchange(k.in, 2);
    EXPECT_EQ(col.sum(col.rex), 0.0);
    EXPECT_NEAR(col.exfiltration, 0.0, 1e-20);
}

// Two rows of three cells of subbasin 1 on the six-layer soil (ksat
// 5e-4 m/s), the water table 0.8 m deep; the first row is crossed by the
// river of subbasin 1 (0.3 m deep, 5 m wide, kolmation 1e-5 1/s).  The
// groundwater coupling is on and the groundwater model takes no baseflow.
struct RiverModel : soiltest::SoilModel {
    std::vector<LandUseEntry> landUses = std::vector<LandUseEntry>(2);
    std::unique_ptr<unsatzonmodellklasse> model;
    int subSteps = 1;
    OwnedGrid regions, helper, halo;
    ProcessRegions processRegions;

    RiverModel() : SoilModel(2, 3, [](int, int c) { return 1000.0 + c; }, soilBlock("5e-4")) {
        add("precipitation", [](int, int) { return 0.0; });
        settings.landUseTable = landUses.data();
    }
    ~RiverModel() {
        if (model) model->finishRun(false);
    }
    // The river runs down from column 3 to column 1 (the elevation rises
    // with the column), so the pseudo-row holds the river cells in the
    // reverse of their column order.
    void build(const std::string& interaction, const std::string& method, int steps, double riverDepth,
               double link = 1.0, const std::vector<TracerStorageSettings>& tracers = {}) {
        subSteps = steps;
        UnsatzonSection soil;
        soil.time = "60";
        soil.codes = "1";
        soil.method = method;
        soil.surfaceWater = interaction;
        soil.values = "3\n2\n0\n0.5\n0\n0.3\n";
        soil.iniGwLevel = "1.6";  // four unsaturated layers
        control(soil.text() + (method == "3" ? "60\nsubsteps.stat 0\nsubsteps.asc\n0\n" : ""));
        add("river_depth", [=](int r, int) { return r == 1 ? riverDepth : 0.0; });
        add("river_width", [](int r, int) { return r == 1 ? 5.0 : 0.0; });
        double** links = add("river_links", [=](int r, int) { return r == 1 ? link : -9999.0; });
        add("kolmation", [](int r, int) { return r == 1 ? 1e-5 : 0.0; });
        regions = OwnedGrid(nullptr, 1, nrows, 1, ncols);
        halo = OwnedGrid(nullptr, 1, nrows, 1, ncols);
        helper = OwnedGrid(nullptr, 1, nrows, 0, 2 * ncols);
        processRegions = divideIntoProcessRegions(*log.get(), grid("zonegrid_soilmodel"), links,
                                                  grid("[elevation_model]"), regions.rows(), helper.rows(),
                                                  halo.rows(), nrows, ncols, -9999.0);
        model = std::make_unique<unsatzonmodellklasse>(settings, nullptr, &processRegions, subSteps);
        model->setSubStepCount(subSteps);
        model->linkInputGrids(false);
        model->groundwaterActive = 1;
        int status = 0;
        model->initTracerStorage(status, tracers, descriptors, statisticsListSize);
        setUpStatus = status;
        if (refusalExpected) return;
        ASSERT_EQ(status, 0);
        model->prepareMPIReinfiltration();
        // The tests read the inner steps: they ask for their grid as a module would.
        if (method == "3") {
            ASSERT_GT(registry.lookup("number_of_substeps", false), 0);
        }
    }
    // With refusalExpected the set-up may end with a code, kept in setUpStatus.
    bool refusalExpected = false;
    int setUpStatus = 0;
    RiverLinkRecord& river() { return (*model->getRiverLinkRecords())[1]; }
    double*** stack(const std::string& name) const { return registry[registry.find(name, true)].stack; }
    double profileWater(int r, int c) const {
        double w = 0.0;
        for (int k = 1; k <= 6; ++k) w += stack("theta")[r][c][k] * 0.2 * 1000.0;
        return w;
    }
};

// One sub-step, checked cell by cell: input / S + river infiltration =
// change of the profile water + direct runoff + interflow + river
// exfiltration + evapotranspiration (mm).  With the groundwater coupling the
// baseflow is the exfiltration into the rivers, and the aquifer (absent here)
// takes no storage release.  Returns the largest inner step
// count of the river cells.
int balancedRiverSubStep(RiverModel& m, const std::string& label, int step) {
    std::vector<double> before;
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) before.push_back(m.profileWater(r, c) + m.grid("real_transpiration0")[r][c]);
    m.model->computeSubStep(0, step % 24, 1 + step / 24, 6, 2001);
    std::size_t i = 0;
    int innerSteps = 1;
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c, ++i) {
            const double terms[] = {m.grid("precipitation")[r][c] / m.subSteps,
                                    m.grid("river_infiltration")[r][c],
                                    m.profileWater(r, c) + m.grid("real_transpiration0")[r][c] - before[i],
                                    m.grid("directflow")[r][c],
                                    m.grid("interflow")[r][c],
                                    m.grid("river_exfiltration")[r][c]};
            double scale = 0.0;
            for (double t : terms) scale += std::abs(t);
            const double residual = terms[0] + terms[1] - terms[2] - terms[3] - terms[4] - terms[5];
            EXPECT_EQ(m.grid("baseflow")[r][c], m.grid("river_exfiltration")[r][c]);
            EXPECT_LE(std::abs(residual), 1e-9 * scale + 1e-12)
                << label << ": cell r=" << r << " c=" << c << " step " << step << " residual " << residual;
            if (r == 1 && m.grid("number_of_substeps"))
                innerSteps = std::max(innerSteps, static_cast<int>(m.grid("number_of_substeps")[r][c]));
        }
    return innerSteps;
}

TEST(RiverExchangeSubStep, RiverCellsKeepTheirWaterAndTakeNoMoreThanTheRiverOffers) {
    struct Case {
        const char* name;
        std::string interaction;
        std::string method;
        int subSteps;
        double discharge;  // m3/s at 0.5 m/s
        double depth;      // river depth, m
        bool infiltrates;
        int exfiltrates;  // 1 yes, 0 no, -1 either (the river may lift the water table above the bed)
    };
    const Case cases[] = {
        {"ample river, dynamic inner steps", "2", "3", 1, 10.0, 0.3, true, -1},
        {"tight river, two sub-steps", "2", "3", 2, 0.004, 0.3, true, -1},
        {"parameter 1", "1", "3", 1, 10.0, 0.3, false, 0},
        {"bed below the water table", "2", "2", 1, 10.0, 1.1, false, 1},
        {"river_depth 0", "2", "2", 1, 10.0, 0.0, false, 0},
        {"bed above the surface", "2", "2", 1, 10.0, -0.5, false, 0},
        {"river_depth nodata", "2", "3", 1, 10.0, -9999.0, false, 0},
        {"dry river", "2", "3", 1, 0.0, 0.3, false, 0},
    };
    for (const Case& k : cases) {
        RiverModel m;
        m.build(k.interaction, k.method, k.subSteps, k.depth);
        EXPECT_EQ(m.model->getPseudoRowLength(), k.interaction == "2" ? 3 : 0) << k.name;
        double infiltrated = 0.0;
        double exfiltrated = 0.0;
        int innerSteps = 1;
        for (int step = 0; step < 6; ++step) {
            for (int c = 1; c <= 3; ++c) m.grid("precipitation")[1][c] = m.grid("precipitation")[2][c] = step < 2 ? 6.0 : 0.0;
            for (int s = 0; s < k.subSteps; ++s) {
                // The river as the channel routing leaves it; what the cells
                // took in earlier sub-steps has been booked.
                m.river().discharge = k.discharge;
                m.river().velocity = 0.5;
                m.river().exchange = 0.0;
                m.river().exchangeSum = 0.0;
                innerSteps = std::max(innerSteps, balancedRiverSubStep(m, k.name, step));
                // After the sub-step its exchange is booked as a share of the step.
                EXPECT_EQ(m.river().exchange, 0.0) << k.name;
                const double exchange = m.river().exchangeSum * k.subSteps;
                // The river cells' infiltration (m3 over the sub-step) is the
                // exchange (m3/s) over the sub-step's seconds.
                double volume = 0.0;
                for (int c = 1; c <= 3; ++c) {
                    volume += m.grid("river_infiltration")[1][c] * 100.0 * 100.0 / 1000.0;
                    infiltrated += m.grid("river_infiltration")[1][c];
                    exfiltrated += m.grid("river_exfiltration")[1][c];
                    EXPECT_EQ(m.grid("river_infiltration")[2][c] + m.grid("river_exfiltration")[2][c], 0.0)
                        << k.name;
                }
                const double seconds = 3600.0 / k.subSteps;
                EXPECT_NEAR(volume, exchange * seconds, 1e-9 * volume + 1e-15) << k.name;
                EXPECT_LE(exchange, k.discharge / k.subSteps * (1.0 + 1e-12)) << k.name;
            }
        }
        EXPECT_EQ(infiltrated > 0.0, k.infiltrates) << k.name << " " << infiltrated;
        if (k.exfiltrates >= 0) {
            EXPECT_EQ(exfiltrated > 0.0, k.exfiltrates == 1) << k.name << " " << exfiltrated;
        }
        if (k.method == "3" && k.infiltrates) {
            EXPECT_GT(innerSteps, 1) << k.name;
        }
    }
}

TEST(RiverExchangeSubStep, ARiverLinkWithoutSubbasinEndsTheRun) {
    // Refused when the river grids are linked, before any step: the cell,
    // the link and that no subbasin has its code.
    RiverModel m;
    m.refusalExpected = true;
    m.build("2", "2", 1, 0.3, 99.0);
    EXPECT_EQ(m.setUpStatus, 199) << m.log.text();
    EXPECT_NE(m.log.text().find(", cell row 1 column 1: river link 99 names no subbasin: there is no subbasin with "
                                "code 99"),
              std::string::npos)
        << m.log.text();
}

TEST(RiverExchangeSubStep, RiverLinkCellsWithoutABedBelowTheSurfaceRunAndADepthThatIsNoNumberIsRefused) {
    struct Case {
        const char* name;
        double depth;
        int code;
        const char* text;
    };
    // The fixture's river cells are 5 m wide; depth 0 is a river at the
    // surface, a negative depth or nodata a cell that exchanges nothing.
    for (const Case& c : {Case{"bed at the surface", 0.0, 0, ""}, Case{"bed above the surface", -0.5, 0, ""},
                          Case{"depth nodata", -9999.0, 0, ""},
                          Case{"depth nan", std::numeric_limits<double>::quiet_NaN(), 17,
                               "river_depth cell row 1 column 1: depth of the river bed of river link 1 = nan is not a "
                               "finite number\n"}}) {
        RiverModel m;
        m.refusalExpected = true;
        m.build("2", "2", 1, c.depth);
        EXPECT_EQ(m.setUpStatus, c.code) << c.name << "\n" << m.log.text();
        if (c.code != 0) {
            EXPECT_NE(m.log.text().find(c.text), std::string::npos) << m.log.text();
        }
    }
}

TEST(RiverExchangeSubStep, TheUpstreamCellTakesFirstFromATightRiver) {
    // 0.001 m3/s is less than one cell's leakage: the highest river cell
    // (column 3) takes all of it in the hour, 0.001 x 3600 / 100^2 m.
    RiverModel m;
    m.build("2", "2", 1, 0.3);
    m.river().discharge = 0.001;
    m.river().velocity = 0.5;
    balancedRiverSubStep(m, "tight river", 0);
    EXPECT_NEAR(m.grid("river_infiltration")[1][3], 0.001 * 3600.0 / 1e4 * 1000.0, 1e-12);
    EXPECT_EQ(m.grid("river_infiltration")[1][2], 0.0);
    EXPECT_EQ(m.grid("river_infiltration")[1][1], 0.0);
    EXPECT_NEAR(m.river().exchangeSum, 0.001, 1e-15);
}

TEST(RiverExchangeSubStep, RiverWaterNeverLowersTheWaterTable) {
    // The same cells with and without river water (river_depth 0), dynamic
    // inner steps, a dry spell after rain: the river cells' water table
    // stands at least as high with the river (to within what the iteration's
    // tolerance of 1e-5 in the water content moves it, well below 1e-6 m),
    // and the river lifts it in the end.
    RiverModel wet, dry;
    wet.build("2", "3", 1, 0.3);
    dry.build("2", "3", 1, 0.0);
    double infiltrated = 0.0;
    for (int step = 0; step < 8; ++step)
        for (RiverModel* m : {&wet, &dry}) {
            m->river().discharge = 10.0;
            m->river().velocity = 0.5;
            for (int c = 1; c <= 3; ++c) m->grid("precipitation")[1][c] = step < 2 ? 3.0 : 0.0;
            balancedRiverSubStep(*m, m == &wet ? "with river" : "without river", step);
            if (m == &dry) continue;
            for (int c = 1; c <= 3; ++c) {
                infiltrated += wet.grid("river_infiltration")[1][c];
                EXPECT_GE(wet.grid("groundwater_distance")[1][c], dry.grid("groundwater_distance")[1][c] - 1e-6)
                    << "step " << step << " column " << c;
            }
        }
    EXPECT_GT(infiltrated, 0.0);
    for (int c = 1; c <= 3; ++c)
        EXPECT_GT(wet.grid("groundwater_distance")[1][c], dry.grid("groundwater_distance")[1][c] + 0.01) << c;
}

TEST(RiverExchangeSubStep, InOrderProcessingChangesNothingWithoutRiverWater) {
    // river_depth 0: parameter 2 computes every river cell once, in the
    // pseudo-row, and gives the numbers of parameter 1 bit for bit.
    RiverModel one, two;
    one.build("1", "3", 2, 0.0);
    two.build("2", "3", 2, 0.0);
    ASSERT_EQ(two.model->getPseudoRowLength(), 3);
    // The bottom fluxes are kept for a module that asks for them.
    for (RiverModel* m : {&one, &two})
        for (const char* name : {"q_down", "SB_2_grid"}) ASSERT_GT(m->registry.lookup(name, false), 0) << name;
    for (RiverModel* m : {&one, &two})
        for (int step = 0; step < 4; ++step) {
            for (int c = 1; c <= 3; ++c) m->grid("precipitation")[1][c] = m->grid("precipitation")[2][c] = 4.0 * c;
            for (int s = 0; s < 2; ++s) balancedRiverSubStep(*m, "in order", step);
        }
    for (const char* name : {"directflow", "interflow", "groundwater_distance", "groundwater_level",
                             "Theta_in_GWLEVEL", "groundwater_recharge", "total_infiltration", "SB_2_grid",
                             "number_of_substeps", "real_transpiration0"})
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c)
                EXPECT_EQ(one.grid(name)[r][c], two.grid(name)[r][c]) << name << " r=" << r << " c=" << c;
    for (const char* name : {"theta", "hydraulic_heads", "q_down"})
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c)
                for (int k = 0; k <= 6; ++k)
                    EXPECT_EQ(one.stack(name)[r][c][k], two.stack(name)[r][c][k]) << name << " r=" << r << " c=" << c;
    // The river cells were computed: their profile moved with the rain.
    EXPECT_GT(two.grid("total_infiltration")[1][1], 0.0);
}

TEST(RiverExchangeSubStep, TheExchangeOfTheSubStepsBecomesTheStepsMean) {
    struct Case {
        const char* name;
        int subSteps;
        std::vector<double> exchanges;  // m3/s of each sub-step
        double mean;
    };
    const Case cases[] = {
        {"four sub-steps of 2 m3/s", 4, {2.0, 2.0, 2.0, 2.0}, 2.0},
        {"two unequal sub-steps", 2, {1.0, 4.0}, 2.5},
    };
    for (const Case& k : cases) {
        RiverModel m;
        m.build("2", "2", k.subSteps, 0.3);
        m.model->beginStep(0, 1, 1, 6, 2001);
        double sum = 0.0;
        for (double e : k.exchanges) {
            m.river().exchange = e;
            m.model->accumulateExchange();
            sum += e / k.subSteps;
            EXPECT_EQ(m.river().exchange, 0.0) << k.name;
            EXPECT_NEAR(m.river().exchangeSum, sum, 1e-15) << k.name;
        }
        EXPECT_NEAR(m.river().exchangeSum, k.mean, 1e-15) << k.name;
        m.model->finishStep(0, 1, 1, 6, 2001);
        EXPECT_NEAR(m.river().exchange, k.mean, 1e-15) << k.name;
        EXPECT_EQ(m.river().exchangeSum, 0.0) << k.name;
    }
}

TEST(RiverExchangeSubStep, TracersAreRefusedWithRiverLinkCellsInOrder) {
    const TracerStorageSettings chloride{"Chloride", false, -9999.0, "out/", "txt", "grd", 0, 0};
    for (const double depth : {0.3, -1.0}) {
        RiverModel m;
        fs::create_directories(m.dir.path() / "out");
        m.add("concflux_tracer_1_input", [](int, int) { return 0.0; });
        if (depth > 0.0) {
            EXPECT_TRUE(testsupport::throwsCode([&] { m.build("2", "2", 1, depth, 1.0, {chloride}); }, 1150));
            EXPECT_NE(m.log.text().find("prepareMPIReinfiltration() doesn't allow tracers yet"), std::string::npos)
                << m.log.text();
        } else {
            // No river-link cell: no pseudo-row, tracers are allowed.
            m.build("2", "2", 1, 0.3, -9999.0, {chloride});
            EXPECT_EQ(m.model->getPseudoRowLength(), 0);
        }
    }
}

}  // namespace
