// The silting-up model on a small model through direct calls: a step worked
// out by hand (grain diameter, kinetic energy, infiltration capacity, the
// water left for the soil and the direct runoff), the water balance of every
// cell, user expressions, the faults of its section and of its cells, and
// the same grids for one and several threads.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "config/land_use_table.h"
#include "config/soil_table.h"
#include "config/tracer_table.h"
#include "framework/parallel_loops.h"
#include "meteo/radiation_test_support.h"
#include "surface/silting_up_physics.h"
#include "surface/siltingupclass.h"

namespace {

using meteotest::SmallModel;

// Land use 1 is tilled on day 130 and has no residues; land use 2 (a meadow)
// is never tilled.
const char* const landUseText =
    "2\n"
    "1 field method = VariableDayCount {\n"
    "  JulDays = 1 366; Albedo = 0.2 0.2; rsc = 80 80; rs_interception = 50 50; rs_evaporation = 200 200;\n"
    "  LAI = 1 1; Z0 = 0.02 0.02; VCF = 0.5 0.5; RootDepth = 0.2 0.2; AltDep = 0 0; RootDist = 1.0;\n"
    "  HReduDry = 3.45; TReduWet = 0.9; LimitReduWet = 0.5; IntercepCap = 0.2;\n"
    "  SR_ResidCovrg = 0 0; SoilTillage = 130;\n"
    "}\n"
    "2 meadow method = VariableDayCount {\n"
    "  JulDays = 1 366; Albedo = 0.2 0.2; rsc = 80 80; rs_interception = 50 50; rs_evaporation = 200 200;\n"
    "  LAI = 1 1; Z0 = 0.02 0.02; VCF = 0.5 0.5; RootDepth = 0.2 0.2; AltDep = 0 0; RootDist = 1.0;\n"
    "  HReduDry = 3.45; TReduWet = 0.9; LimitReduWet = 0.5; IntercepCap = 0.2;\n"
    "  SR_ResidCovrg = 0 0;\n"
    "}\n";

std::string section(const std::string& methodAndAfterCodes, const std::string& methodLine = "") {
    return "[SiltingUpModel]\n1\n60\n" + methodLine +
           "sdisp.stat 0\nqdsu.stat 0\nsdisp.asc\n0\nrainpause.asc\n0\nekin.asc\n0\ntsbb.asc\n0\nqdsu.asc\n0\n"
           "1\n2.0\n0\n" +
           methodAndAfterCodes;
}

// A rows x cols model of one subbasin: land use 1 except column 3 (land
// use 2), no vegetation cover, the loam of three equal fractions.
struct SiltingModel {
    SmallModel m;
    std::vector<LandUseEntry> landUses;
    SoilTable soils;
    double** landUse;
    double** rain;
    double** storage;
    SiltingModel(const std::string& text, int rows = 2, int cols = 3) : m(rows, cols, 100.0) {
        m.add("[elevation_model]", [](int, int) { return 400.0; });
        landUse = m.add("landuse1", [](int, int c) { return c == 3 ? 2.0 : 1.0; });
        m.add("vegetation_coverage_degree1", [](int, int) { return 0.0; });
        m.add("soil_types", [](int, int) { return 1.0; });
        storage = m.add("SurfStorSiltingUp", [](int, int) { return 0.0; });
        rain = m.add("precipitation", [](int, int) { return 0.0; });
        std::istringstream in(landUseText);
        landUses = readLandUseTable(in, *m.log.get(), 2);
        soils.resize(2);
        soils[0].code = 1;
        soils[1].code = 7;
        m.settings.landUseTable = landUses.data();
        m.settings.soilTable = soils.data();
        m.control(text);
    }
    double value(const char* name, int r, int c) const { return m.grid(name)[r][c]; }
};

// The parametric law written out for one cell of a tilled loam (TSBB days,
// rain mm in one hour, no cover, no earlier energy).
struct HandLaw {
    double grain, energy, capacity;
    HandLaw(double rain, double tsbb) {
        const double l = 0.3333 * (0.1336 * std::log10(63.0 * 100.0) + 0.2005 * std::log10(100.0 * 200.0) +
                                   0.3318 * std::log10(200.0 * 630.0) + 0.3341 * std::log10(630.0 * 2000.0)) +
                         0.3333 * (0.3326 * std::log10(2.0 * 6.3) + 0.3348 * std::log10(6.3 * 20.0) +
                                   0.1704 * std::log10(20.0 * 36.0) + 0.1622 * std::log10(36.0 * 63.0)) +
                         0.3334 * std::log10(0.04 * 2.0);
        grain = std::pow(10.0, l / 2.0);
        energy = (8.73 * std::log10(rain) + 11.89) * rain;
        const double finalRate = 12.2 * std::pow(grain, 0.52) * std::pow(33.33, -0.64);
        const double disposition = 0.013 * std::pow(33.33, -1.03) * std::pow(grain, 0.7) * std::pow(tsbb, -0.19);
        capacity = finalRate + (65.0 - finalRate) * std::exp(-disposition * energy);
    }
};

TEST(SiltingUpModel, StepWorkedOutByHandKeepsTheWaterOfEveryCell) {
    SiltingModel s(section(""));
    siltingupclass module(s.m.settings);
    ASSERT_EQ(module.isActive(), 1);
    EXPECT_EQ(module.getMethod(), 1);
    module.linkInputGrids(false);
    const double rain[2][4] = {{0, 60.0, 10.0, 60.0}, {0, 0.0, 0.04, 30.0}};
    const double stored[2][4] = {{0, 0.0, 0.0, 0.0}, {0, 0.0, 0.0, 5.0}};
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) {
            s.rain[r][c] = rain[r - 1][c];
            s.storage[r][c] = stored[r - 1][c];
        }
    // 20 May 2001 is day 140, ten days after the tillage.
    module.computeStep(0, 12, 20, 5, 2001);

    const HandLaw heavy(60.0, 10.0);
    EXPECT_NEAR(heavy.grain, 10.4028, 1e-4);
    EXPECT_NEAR(heavy.energy, 1644.80, 1e-2);
    EXPECT_NEAR(heavy.capacity, 13.251, 1e-3);
    EXPECT_NEAR(s.value("KineticEnergy", 1, 1), heavy.energy, 1e-9);
    EXPECT_NEAR(s.value("DirectRunoffSiltingUp", 1, 1), 60.0 - heavy.capacity, 1e-9);
    EXPECT_NEAR(s.rain[1][1], heavy.capacity, 1e-9);
    EXPECT_NEAR(s.value("DirectRunoffSiltingUp", 1, 1), 46.749, 1e-3);
    EXPECT_EQ(s.value("TimeSinceLastSoilTillage", 1, 1), 10.0);
    EXPECT_EQ(s.value("RainPause", 1, 1), 0.0);

    // 10 mm stay below a capacity of 52.02 mm: nothing runs off.
    EXPECT_NEAR(HandLaw(10.0, 10.0).capacity, 52.02, 1e-2);
    EXPECT_EQ(s.value("DirectRunoffSiltingUp", 1, 2), 0.0);
    EXPECT_EQ(s.rain[1][2], 10.0);
    // The meadow is never tilled: no energy, no runoff, its input unchanged.
    EXPECT_EQ(s.value("TimeSinceLastSoilTillage", 1, 3), 0.0);
    EXPECT_EQ(s.value("KineticEnergy", 1, 3), 0.0);
    EXPECT_EQ(s.rain[1][3], 60.0);
    // 0.04 mm/h is no rain: the pause grows by an hour.
    EXPECT_NEAR(s.value("RainPause", 2, 2), 1.0 / 24.0, 1e-15);
    EXPECT_EQ(s.value("KineticEnergy", 2, 2), 0.0);

    // Without the surface routing the storage starts at 0; afterwards it
    // holds the water on the surface, and water in = water left + runoff.
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) {
            const double in = rain[r - 1][c];
            EXPECT_NEAR(s.rain[r][c] + s.value("DirectRunoffSiltingUp", r, c), in, 1e-12) << r << " " << c;
            EXPECT_EQ(s.storage[r][c], in) << r << " " << c;
        }

    // A second step without rain keeps the energy while the pause is shorter
    // than the minimum pause of 2 days, so the capacity stays sealed.
    for (int c = 1; c <= 3; ++c) s.rain[1][c] = 0.0;
    module.computeStep(0, 13, 20, 5, 2001);
    EXPECT_NEAR(s.value("KineticEnergy", 1, 1), heavy.energy, 1e-9);
    module.releaseTracers();
    module.releaseModule();
    EXPECT_EQ(s.m.registry.find("KineticEnergy", true), 0);
}

TEST(SiltingUpModel, UserExpressionsGiveTheCapacity) {
    // Energy W = 10 J/m2 per mm: 600 J/m2 for 60 mm; capacity V = Q / 100 = 6 mm.
    SiltingModel s(section("SiltingUpExpressions {\n  X = 65; Y = 5;\n  Z = K * 0;\n W = 10;\n V = Q / 100; }\n",
                           "3\n"));
    siltingupclass module(s.m.settings);
    ASSERT_EQ(module.getMethod(), 3);
    const std::vector<std::string> expected{"X=65", "Y=5", "Z=K*0", "W=10", "V=Q/100"};
    EXPECT_EQ(module.getExpressions(), expected);
    module.linkInputGrids(false);
    s.rain[1][1] = 60.0;
    module.computeStep(0, 12, 20, 5, 2001);
    EXPECT_NEAR(s.value("KineticEnergy", 1, 1), 600.0, 1e-9);
    EXPECT_NEAR(s.rain[1][1], 6.0, 1e-12);
    EXPECT_NEAR(s.value("DirectRunoffSiltingUp", 1, 1), 54.0, 1e-12);
    module.releaseModule();
}

TEST(SiltingUpModel, TracersLeaveWithTheDirectRunoff) {
    SiltingModel s(section(""), 1, 1);
    s.m.add("concflux_tracer_1_input", [](int, int) { return 2.0; });
    s.m.add("concflux_tracer_2_input", [](int, int) { return 2.0; });
    siltingupclass module(s.m.settings);
    module.linkInputGrids(false);
    std::vector<TracerDescription> tracers(3);
    for (int i = 1; i <= 2; ++i) {
        tracers[static_cast<std::size_t>(i)].name = i == 1 ? "chl" : "oxy";
        tracers[static_cast<std::size_t>(i)].evaporating = i == 2 ? 1 : 0;
        tracers[static_cast<std::size_t>(i)].max_conc = 1e6;
        tracers[static_cast<std::size_t>(i)].half_time = -9999.0;
        tracers[static_cast<std::size_t>(i)].statext = "sta";
        tracers[static_cast<std::size_t>(i)].gridext = "asc";
    }
    StatisticsDescriptorList list(statisticsListSize + 1);
    int status = -1;
    module.initTracers(status, 2, tracers.data(), list, statisticsListSize);
    ASSERT_EQ(status, 0) << s.m.log.text();
    s.rain[1][1] = 60.0;
    module.computeStep(0, 12, 20, 5, 2001);
    const double runoff = 60.0 - HandLaw(60.0, 10.0).capacity;
    ASSERT_NEAR(s.value("DirectRunoffSiltingUp", 1, 1), runoff, 1e-9);
    // Both tracers: the runoff and the water on the surface keep the
    // concentration of the rain.
    EXPECT_NEAR(s.value("concflux_tracer_1_SiltingUpModel", 1, 1), 2.0, 1e-12);
    EXPECT_NEAR(s.value("concstor_tracer_1_SiltingUpModel", 1, 1), 2.0, 1e-12);
    // The evaporating tracer keeps the concentration of the water.
    EXPECT_NEAR(s.value("concflux_tracer_2_SiltingUpModel", 1, 1), 2.0, 1e-12);
    EXPECT_NEAR(s.value("concstor_tracer_2_SiltingUpModel", 1, 1), 2.0, 1e-12);
    module.releaseTracers();
    module.releaseModule();
}

TEST(SiltingUpModel, SectionFaults) {
    struct Case {
        std::string text;
        int code;
        std::string message;
    };
    const std::string seven = "65\n12.2\n0.52\n-0.64\n0.013\n-1.03\n0.7\n";
    const Case cases[] = {
        {section(seven, "2\n"), 17, "parameter H for method 2 (C_v) "},
        {section(seven + "-0.2\n", "2\n"), 0, ""},
        {section("65\n12.2\nnan\n-0.64\n0.013\n-1.03\n0.7\n-0.2\n", "2\n"), 17,
         "[SiltingUpModel]: C = nan is not a finite number"},
        {"[SiltingUpModel]\n1\n60\nsdisp.stat 0\nqdsu.stat 0\nsdisp.asc\n0\nrp.asc\n0\nek.asc\n0\nts.asc\n0\nq.asc\n"
         "0\n9\n",
         10, "error! there is no code 9 (from "},
        {"[SiltingUpModel]\n1\n60\nsdisp.stat 0\nqdsu.stat 0\nsdisp.asc\n0\nrp.asc\n0\nek.asc\n0\nts.asc\n0\nq.asc\n"
         "0\n1\nx\n",
         10, "error reading RainPause[1] for SiltingUpModel (minimum rainpause)\npossible error by using"},
        {section("SiltingUpExpressions\n\n X=1; }\n", "3\n"), 400,
         "error looking for opening bracket \"{\" after \"SiltingUpExpressions\" in control file \""},
        {section("SiltingUpExpressions {\n X=1;\n", "3\n"), 401,
         "error looking for closing bracket \"}\" after \"SiltingUpExpressions\" in control file \""},
        {section("SiltingUpExpressions { }\n", "3\n"), 402,
         "no SiltingUpExpressios found (at least X, Y and Z must be initialized) in control file \""},
    };
    for (const Case& k : cases) {
        SiltingModel s(k.text);
        if (k.code == 0) {
            siltingupclass module(s.m.settings);
            EXPECT_EQ(module.getMethod(), 2);
            EXPECT_EQ(module.getLaw().H, -0.2);
            EXPECT_EQ(module.getLaw().A, 65.0);
            EXPECT_EQ(module.getMinimumRainPause(1), 2.0);
            continue;
        }
        EXPECT_TRUE(testsupport::throwsCode([&] { siltingupclass module(s.m.settings); }, k.code)) << k.text;
        EXPECT_NE(s.m.log.text().find(k.message), std::string::npos) << s.m.log.text();
    }
}

TEST(SiltingUpModel, CellFaultsEndTheStep) {
    // An expression the parser refuses.
    SiltingModel bad(section("SiltingUpExpressions {\n X=2#;\n}\n", "3\n"));
    siltingupclass parsed(bad.m.settings);
    parsed.linkInputGrids(false);
    EXPECT_TRUE(testsupport::throwsCode([&] { parsed.computeStep(0, 12, 20, 5, 2001); }, 403));
    EXPECT_NE(bad.m.log.text().find("in instance SiltingUpModel\nexpression X=2# could not be parsed correctly. "
                                    "Parser message: Error: Syntax error in part: # (col 4)"),
              std::string::npos)
        << bad.m.log.text();

    // A soil without sand has no law under a tilled land use; under the
    // meadow it runs and leaves its water input as it was.
    SiltingModel sandFree(section(""));
    sandFree.soils[1].GrainSizeDist = {0.0, 0.4, 0.6, 0.0, 0.0, 0.0, 0.0};
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) sandFree.rain[r][c] = 20.0;
    {
        siltingupclass module(sandFree.m.settings);
        module.linkInputGrids(false);
        EXPECT_TRUE(testsupport::throwsCode([&] { module.computeStep(0, 12, 20, 5, 2001); }, 10));
        EXPECT_NE(sandFree.m.log.text().find("soil type 7 has no sand and parameter D (-0.64) is negative, while "
                                             "land use 1 has soil tillage days"),
                  std::string::npos)
            << sandFree.m.log.text();
        module.releaseModule();
    }
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) sandFree.landUse[r][c] = 2.0;
    siltingupclass meadow(sandFree.m.settings);
    meadow.linkInputGrids(false);
    meadow.computeStep(0, 13, 20, 5, 2001);
    for (int c = 1; c <= 3; ++c) {
        EXPECT_EQ(sandFree.rain[2][c], 20.0);
        EXPECT_EQ(sandFree.value("DirectRunoffSiltingUp", 2, c), 0.0);
    }
}

TEST(SiltingUpModel, OneAndManyThreadsGiveTheSameGrids) {
    const char* const names[] = {"SiltingUpDisposition", "RainPause", "KineticEnergy", "TimeSinceLastSoilTillage",
                                 "DirectRunoffSiltingUp", "precipitation", "SurfStorSiltingUp"};
    const std::vector<std::string> sections{
        section(""), section("SiltingUpExpressions {\n W = 8.73 * log10(P) + 11.89; Z = 0.001 * O; V = 20 - Q / 100; }\n",
                             "3\n")};
    ParallelThresholdForTest always(0);
    for (const std::string& text : sections) {
        std::vector<std::vector<double>> results;
        for (int threads : {1, 4}) {
            omp_set_num_threads(threads);
            SiltingModel s(text, 12, 9);
            siltingupclass module(s.m.settings);
            module.linkInputGrids(false);
            std::vector<double> values;
            for (int hour = 1; hour <= 3; ++hour) {
                for (int r = 1; r <= 12; ++r)
                    for (int c = 1; c <= 9; ++c) s.rain[r][c] = std::fmod(r * 7.3 + c * 3.1 + hour, 40.0);
                module.computeStep(0, hour, 20, 5, 2001);
                for (const char* name : names)
                    for (int r = 1; r <= 12; ++r)
                        for (int c = 1; c <= 9; ++c) values.push_back(s.value(name, r, c));
            }
            results.push_back(values);
            module.releaseModule();
        }
        omp_set_num_threads(omp_get_num_procs());
        ASSERT_EQ(results[0].size(), results[1].size());
        for (std::size_t i = 0; i < results[0].size(); ++i)
            ASSERT_EQ(std::memcmp(&results[0][i], &results[1][i], sizeof(double)), 0) << i;
    }
}

}  // namespace
