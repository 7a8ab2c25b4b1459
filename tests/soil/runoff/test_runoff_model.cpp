// The soil model's runoff side built on a small grid: the start of the
// baseflow and of the total runoff, the zone log and the stored state.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config/soil_table.h"
#include "config/tracer_table.h"
#include "meteo/radiation_test_support.h"
#include "shell/log/logger.h"
#include "soil/unsatzone/unsatzonmodellklasse.h"
#include "support/test_support.h"
#include "soil/small_soil_model.h"
#include "soil/unsatzon_test_support.h"

namespace {

namespace fs = std::filesystem;
using soiltest::UnsatzonSection;

using soiltest::SoilModel;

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
        EXPECT_EQ(r.flow, std::vector<double>(10, 0.0));  // the water and nine tracers
        EXPECT_EQ(r.discharge + r.velocity + r.catchmentArea + r.exchange + r.exchangeSum, 0.0);
        EXPECT_EQ(r.routingDescription + r.channel, 0);
    }
    model.finishRun(false);
}

// One tracer of the run's tracer table (position 1; position 0 unused).
std::vector<TracerDescription> oneTracer(const std::string& path, int statcode) {
    std::vector<TracerDescription> table(2);
    TracerDescription& t = table[1];
    t.name = "Chloride";
    t.path = path;
    t.statext = "txt";
    t.gridext = "grd";
    t.statcode = statcode;
    t.soilini = 3.0;
    t.gwini = 4.0;
    t.half_time = -9999.0;
    return table;
}

// The soil model with a tracer and the grid of the water input's
// concentration, set up by the direct call the application makes.
struct TracerSetUp {
    SoilModel m;
    UnsatzonSection soil;
    std::vector<TracerDescription> table = oneTracer("out/", 2001);
    TracerSetUp() {
        soil.time = "60";
        soil.codes = "1";
        soil.values = "3\n2\n0.4\n50\n0.1\n0.5\n";
        soil.statCode = "2001";
        fs::create_directories(m.dir.path() / "out");
        m.add("concflux_tracer_1_input", [](int, int) { return 0.0; });
    }
    int initTracers(unsatzonmodellklasse& model) {
        int status = -1;
        model.initTracers(status, 1, table.data(), m.descriptors, statisticsListSize);
        return status;
    }
};

TEST(UnsatzonTracers, SetUpNamesTheFilesAndTheBaseflowCarriesTheGroundwaterConcentration) {
    struct Case {
        const char* name;
        int evaporating;
        double maxConc;
        double radioactiveHalfLife;  // days, below 0: not radioactive
        int groundwater;
        double expected;  // concentration of the groundwater, so of the initial total runoff
    };
    const Case cases[] = {
        {"groundwater at gwini", 0, 0.0, -1.0, 0, 4.0},
        {"capped by max_conc", 0, 2.5, -1.0, 0, 2.5},
        {"evaporating, stored as a concentration", 1, 0.0, 1.0, 0, 4.0},
        // A half-life of 0 days: nothing is left after a sub-step.
        {"half-life 0", 0, 0.0, 0.0, 0, 4.0},
        // The groundwater model's baseflow grid starts at 0: no weight, no concentration.
        {"groundwater model", 0, 0.0, -1.0, 1, 0.0},
    };
    for (const Case& c : cases) {
        TracerSetUp s;
        s.table[1].evaporating = c.evaporating;
        s.table[1].max_conc = c.maxConc;
        if (c.radioactiveHalfLife >= 0.0) {
            s.table[1].radioactive = 1;
            s.table[1].half_time = c.radioactiveHalfLife;
        }
        s.m.write(s.soil);
        unsatzonmodellklasse model(s.m.settings, nullptr, nullptr, 4);
        model.groundwaterActive = c.groundwater;
        ASSERT_EQ(s.initTracers(model), 0) << c.name << s.m.log.text();
        EXPECT_NEAR((*model.getTotalRunoff())[1][1], c.expected, 1e-12) << c.name;
        // A 60-minute step in 4 sub-steps decays by 2^(-15 min / half-life)
        // (the model's 1 / ln 2 has 10 decimals).
        const double decay = c.radioactiveHalfLife > 0.0    ? std::pow(0.5, 15.0 / 1440.0 / c.radioactiveHalfLife)
                             : c.radioactiveHalfLife == 0.0 ? 0.0
                                                            : 1.0;
        EXPECT_NEAR(model.getTracerDecayPerSubStep(1), decay, 1e-10) << c.name;

        // Levels above the groundwater hold soilini, the others gwini, as
        // mass per area unless the tracer evaporates.
        const GridRegistry& registry = s.m.registry;
        const int stack = registry.find("concstor_tracer_1_unsatzon_model", false);
        ASSERT_GT(stack, 0) << c.name;
        double*** concentration = registry[stack].stack;
        double*** theta = registry[registry.find("theta", true)].stack;
        double** level = registry[registry.find("groundwater_level", false)].grid;
        for (int r = 1; r <= 2; ++r)
            for (int k = 1; k <= 2; ++k) {
                const double initial = k < static_cast<int>(level[r][1]) ? 3.0 : 4.0;
                const double mass = c.evaporating == 1 ? initial : initial * theta[r][1][k] * 1000.0 * 0.5;
                EXPECT_NEAR(concentration[r][1][k], mass, 1e-9) << c.name << " row " << r << " layer " << k;
            }
        for (const char* grid : {"_CONC_QD_1_", "_CONC_QI_1_"}) {
            const int index = registry.find(grid, false);
            ASSERT_GT(index, 0) << c.name << grid;
            EXPECT_EQ(registry[index].grid[2][2], 0.0) << c.name << grid;
        }
        EXPECT_EQ(model.getTracerStorage()[1].statisticsFileName, "out/Chlunsat.txt");
        model.finishRun(false);
        EXPECT_EQ(registry.find("concstor_tracer_1_unsatzon_model", false), 0) << c.name;
        EXPECT_EQ(registry.find("_CONC_QD_1_", false), 0) << c.name;
        // The tables are complete at the end of the run.
        const std::string header = s.m.output("out/Chlunsat.txt");
        EXPECT_NE(header.find("\ntracer concentration for tracer 1 (Chloride) _submodel:unsatzon_model\n"),
                  std::string::npos)
            << c.name << header;
        // The river exchange tables come only with the groundwater model.
        for (const char* table : {"gwin.stat", "gwex.stat"})
            EXPECT_EQ(fs::exists(s.m.dir.path() / table), c.groundwater == 1) << c.name << table;
    }
}

TEST(UnsatzonTracers, SetUpFailuresEndWithTheirCodes) {
    struct Case {
        const char* name;
        std::function<void(TracerSetUp&)> prepare;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"no water-input concentration",
         [](TracerSetUp& s) { s.m.registry[s.m.registry.find("concflux_tracer_1_input", false)].gridName = "x"; },
         33, "concflux_tracer_1_snow_model"},
        {"point file that cannot be created",
         [](TracerSetUp& s) {
             s.soil.controlPoint = "1 1";
             s.table = oneTracer("no_such_dir/", 0);
         },
         65, "error opening tracer concentration file "},
    };
    for (const Case& c : cases) {
        TracerSetUp s;
        c.prepare(s);
        s.m.write(s.soil);
        unsatzonmodellklasse model(s.m.settings, nullptr, nullptr, 1);
        EXPECT_EQ(s.initTracers(model), c.code) << c.name;
        EXPECT_NE(s.m.log.text().find(c.message), std::string::npos) << c.name << s.m.log.text();
        model.finishRun(false);
    }
    // A full registry leaves no entry for the concentration stack.
    TracerSetUp s;
    s.m.write(s.soil);
    unsatzonmodellklasse model(s.m.settings, nullptr, nullptr, 1);
    s.m.fillRegistry();
    EXPECT_EQ(s.initTracers(model), 12);
    EXPECT_NE(s.m.log.text().find("no free grid left. please contact the author to set the number of grids"),
              std::string::npos) << s.m.log.text();
    model.finishRun(false);
}

// With read code 1 the concentration stack is read from its file, which must
// have the soil's layer count.
TEST(UnsatzonTracers, StoredConcentrationStacksMustHaveTheLayerCount) {
    for (int levels : {1, 2}) {
        TracerSetUp s;
        s.m.write(s.soil);
        {
            // The soil state a run with read code 0 starts from, stored in the
            // files the section names.
            unsatzonmodellklasse first(s.m.settings, nullptr, nullptr, 1);
            const GridRegistry& registry = s.m.registry;
            const auto path = [&](int i) { return (s.m.dir.path() / ("grid" + std::to_string(i) + ".asc")).string(); };
            for (auto [i, name] :
                 {std::pair{3, "theta"}, std::pair{4, "hydraulic_heads"}, std::pair{5, "geodetic_heads"}})
                first.writeStack(path(i), registry[registry.find(name, true)].stack, 2, true, false, false);
            for (auto [i, name] : {std::pair{7, "groundwater_distance"}, std::pair{8, "Theta_in_GWLEVEL"},
                                   std::pair{10, "groundwater_level"}, std::pair{16, "baseflow"}})
                first.writeGrid(path(i), registry[registry.find(name, false)].grid, true, false, false);
            // The tracer's stack: 7 mass units in every layer.
            double*** theta = registry[registry.find("theta", true)].stack;
            for (int r = 1; r <= 2; ++r)
                for (int c = 1; c <= 2; ++c)
                    for (int k = 0; k <= 2; ++k) theta[r][c][k] = 7.0;
            first.writeStack((s.m.dir.path() / "out" / "Chlunsat.grd").string(), theta, levels, true, false, false);
            first.finishRun(false);
        }
        s.soil.tail = "1     # read code\nstorage.txt\n";
        s.m.write(s.soil);
        unsatzonmodellklasse model(s.m.settings, nullptr, nullptr, 1);
        const int status = s.initTracers(model);
        if (levels == 1) {
            EXPECT_EQ(status, 13);
            EXPECT_NE(s.m.log.text().find("Chlunsat.grd (there are 1 levels, it must be 2"), std::string::npos)
                << s.m.log.text();
        } else {
            // The stored state section is missing: the stack was read before.
            EXPECT_EQ(status, 64) << s.m.log.text();
            const int index = s.m.registry.find("concstor_tracer_1_unsatzon_model", false);
            ASSERT_GT(index, 0);
            EXPECT_EQ(s.m.registry[index].stack[2][2][2], 7.0);
        }
        model.finishRun(false);
    }
}

TEST(UnsatzonRunoff, WaterInputIsTheGridOfTheModuleThatRanLast) {
    struct Case {
        bool interceptionFirst;
        std::vector<std::string> registered;
        const char* linked;  // null: none of the three, 33
    };
    const Case cases[] = {
        {true, {"precipitation", "throughfall0", "snowcover_outflow"}, "snowcover_outflow"},
        {true, {"precipitation", "throughfall0"}, "throughfall0"},
        {false, {"precipitation", "throughfall0", "snowcover_outflow"}, "throughfall0"},
        {false, {"precipitation", "snowcover_outflow"}, "snowcover_outflow"},
        {false, {"precipitation"}, "precipitation"},
        {true, {}, nullptr},
    };
    for (const Case& c : cases) {
        SoilModel m;
        for (const std::string& name : c.registered) m.add(name, [](int, int) { return 0.0; });
        UnsatzonSection soil;
        soil.time = "60";
        soil.codes = "1";
        soil.values = "3\n2\n0.4\n50\n0.1\n0.5\n";
        m.write(soil);
        unsatzonmodellklasse model(m.settings, nullptr, nullptr, 1);
        if (!c.linked) {
            EXPECT_TRUE(testsupport::throwsCode([&] { model.linkInputGrids(c.interceptionFirst); }, 33));
            EXPECT_NE(m.log.text().find("snowcover_outflow, throughfall0 or precipitation"), std::string::npos)
                << m.log.text();
            continue;
        }
        model.linkInputGrids(c.interceptionFirst);
        EXPECT_EQ(model.getWaterInputGrid(), m.grid(c.linked)) << c.linked;
        // Linked once: a later call keeps the grid.
        model.linkInputGrids(!c.interceptionFirst);
        EXPECT_EQ(model.getWaterInputGrid(), m.grid(c.linked)) << c.linked;
    }
}

TEST(UnsatzonRunoff, EveryStepMakesARowOfTheRunoffTablesAndAFlushWritesThemOut) {
    SoilModel m;
    UnsatzonSection soil;
    soil.time = "60";
    soil.codes = "1";
    soil.values = "3\n2\n0.4\n50\n0.1\n0.5\n";
    soil.statCode = "4001";
    m.write(soil);
    unsatzonmodellklasse model(m.settings, nullptr, nullptr, 1);
    int status = -1;
    model.initTracers(status, 0, static_cast<const TracerDescription*>(nullptr), m.descriptors, statisticsListSize);
    ASSERT_EQ(status, 0);
    for (int hour = 1; hour <= 3; ++hour) {
        model.beginStep(0, hour, 1, 1, 2000);
        model.finishStep(0, hour, 1, 1, 2000);
    }
    model.flushStatistics();
    // The flushed rows wait with the header under the table's temporary
    // name ("<name>.<pid>_<n>.tmp") until the table is complete.
    const auto pending = [&](const std::string& table) {
        for (const auto& entry : std::filesystem::directory_iterator(m.dir.path()))
            if (entry.path().filename().string().starts_with(table + ".") && entry.path().extension() == ".tmp")
                return testsupport::readFile(entry.path());
        return std::string();
    };
    for (const char* table : {"qd.stat", "qi.stat", "qb.stat", "qg.stat"}) {
        const std::string text = pending(table);
        EXPECT_EQ(testsupport::countOf(text, "\n2000\t"), 3u) << table << text;
    }
    EXPECT_NE(pending("qd.stat").find("direct discharge [mm per Zone] (QD)_submodel:unsatzon_model"),
              std::string::npos);
    model.finishRun(false);
}

}  // namespace
