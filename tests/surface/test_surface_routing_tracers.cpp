// Tracers in the surface routing through direct calls, on two subbasins side
// by side (columns 1-3 and 5-7, a column outside the catchment between them)
// that fall east to a river column each: the tracers arrive with the soil's
// direct runoff and interflow, move with the surface water, reach the rivers,
// the flow-time zones, the linear storages and the total runoff; what stands
// on the surface at the end of a sub-step goes back with its water.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/land_use_table.h"
#include "config/tracer_table.h"
#include "meteo/radiation_test_support.h"
#include "surface/siltingupclass.h"
#include "surface/surfaceroutingclass.h"

namespace {

using meteotest::SmallModel;

const char* const landUseText =
    "1\n"
    "1 meadow method = VariableDayCount {\n"
    "  JulDays = 1 366; Albedo = 0.2 0.2; rsc = 80 80; rs_interception = 50 50; rs_evaporation = 200 200;\n"
    "  LAI = 1 1; Z0 = 0.02 0.02; VCF = 0.5 0.5; RootDepth = 0.2 0.2; AltDep = 0 0; RootDist = 1.0;\n"
    "  HReduDry = 3.45; TReduWet = 0.9; LimitReduWet = 0.5; IntercepCap = 0.2;\n"
    "  SR_ResidCovrg = 0 0; SR_cultivation = other; SR_K_ST = 10;\n"
    "}\n";

std::string sectionText(int method, int minutes) {
    return "[SurfaceRoutingModel]\n1\n" + std::to_string(minutes) + "\n" + std::to_string(method) +
           "\nqdsr.stat 0\nqisr.stat 0\nqbsr.stat 0\nqgsr.stat 0\nvelocity.stack\n0\nfluxes.stack\n0\n0.001\n20\n"
           "1e-9\n200\n10\n900\n0.01\n1.0\n0\n";
}

// The three tracers of the run: one that neither decays nor evaporates, one
// that evaporates (its grids hold concentrations), one that decays.
struct TracerInput {
    double concentration;  // of the direct runoff and the interflow
    bool evaporating;
    double halfLife;  // days, 0: not radioactive
};
const TracerInput inputs[] = {{2.0, false, 0.0}, {3.0, true, 0.0}, {5.0, false, 0.5}};
constexpr int tracerCount = 3;

struct TracerCatchment {
    SmallModel m{5, 7, 10.0, [](int, int c) { return c != 4; }};
    std::vector<LandUseEntry> landUses;
    std::vector<TracerDescription> table;
    double** elevation;
    double** directflow;
    double** interflow;
    double** riverDepth;
    double** riverWidth;
    double** directLoad[tracerCount + 1] = {};
    double** interflowLoad[tracerCount + 1] = {};

    TracerCatchment(int method, int minutes, bool flat = false, bool flowTimes = false) {
        double** zones = m.grid("zonegrid");
        for (int r = 1; r <= m.nrows; ++r)
            for (int c = 5; c <= m.ncols; ++c) zones[r][c] = 2.0;
        m.zoneTable.assign(3, ZoneRecord{});
        for (int j = 1; j <= 2; ++j) {
            m.zoneTable[static_cast<std::size_t>(j)][ZoneRecord::code] = j;
            m.zoneTable[static_cast<std::size_t>(j)][ZoneRecord::relativeArea] = 0.5;
        }
        m.zonePositions = {0, 1, 2};
        m.settings.zoneCount = 2;
        m.settings.largestZoneCode = 2;
        elevation = m.add("[elevation_model]",
                          [flat](int r, int c) { return flat ? 100.0 : 100.0 - 2.0 * c - 0.3 * r; });
        m.add("landuse1", [](int, int) { return 1.0; });
        m.add("vegetation_coverage_degree1", [](int, int) { return 0.0; });
        m.add("soil_types", [](int, int) { return 1.0; });
        m.add("SurfStorSiltingUp", [](int, int) { return 0.0; });
        directflow = m.add("directflow", [](int, int) { return 0.0; });
        interflow = m.add("interflow", [](int, int) { return 0.0; });
        auto river = [flat](int, int c) { return !flat && (c == 3 || c == 7) ? 1.0 : -9999.0; };
        riverDepth = m.add("river_depth", river);
        riverWidth = m.add("river_width", river);
        m.add("river_links", [](int, int) { return -9999.0; });
        if (flowTimes) m.add("flow_times", [](int, int c) { return c == 1 || c == 5 ? 2.0 : 1.0; });
        table.resize(tracerCount + 1);
        const char* names[] = {"", "con", "eva", "rad"};
        for (int i = 1; i <= tracerCount; ++i) {
            TracerDescription& d = table[static_cast<std::size_t>(i)];
            const TracerInput& in = inputs[i - 1];
            d.name = names[i];
            d.evaporating = in.evaporating ? 1 : 0;
            d.radioactive = in.halfLife > 0.0 ? 1 : 0;
            d.half_time = in.halfLife > 0.0 ? in.halfLife : -9999.0;
            d.max_conc = 1e6;
            d.path = m.dir.path().string() + "/";
            d.statext = "sta";
            d.gridext = "asc";
            directLoad[i] = m.add("_CONC_QD_" + std::to_string(i) + "_", [](int, int) { return 0.0; });
            interflowLoad[i] = m.add("_CONC_QI_" + std::to_string(i) + "_", [](int, int) { return 0.0; });
        }
        std::istringstream in(landUseText);
        landUses = readLandUseTable(in, *m.log.get(), 1);
        m.settings.landUseTable = landUses.data();
        m.control(sectionText(method, minutes));
    }
    bool inSubbasin(int c, int j) const { return j == 1 ? c <= 3 : c >= 5; }
    // The soil hands over direct runoff and interflow (mm per sub-step) in
    // every cell with the tracers at their input concentrations.
    void handOver(double direct, double inter, double scale = 1.0) {
        for (int r = 1; r <= m.nrows; ++r)
            for (int c = 1; c <= m.ncols; ++c) {
                if (c == 4) continue;
                directflow[r][c] = direct;
                interflow[r][c] = inter;
                for (int i = 1; i <= tracerCount; ++i) {
                    const TracerInput& t = inputs[i - 1];
                    const double c0 = t.concentration * scale;
                    directLoad[i][r][c] = t.evaporating ? c0 : c0 * direct;
                    interflowLoad[i][r][c] = t.evaporating ? c0 : c0 * inter;
                }
            }
    }
};

// Builds the module with its tracers and the lent arrays of the soil model.
struct Routing {
    RunoffArray baseflow;
    SubbasinValues kelsqd{0.0, 60.0, 60.0};
    SubbasinValues kelsqi{0.0, 0.0, 0.0};
    StatisticsDescriptorList list;
    surfaceroutingclass module;
    Routing(TracerCatchment& s, int subSteps)
        : baseflow(tracerCount + 1, std::vector<double>{0.0, 0.5, 0.5}), list(200), module(s.m.settings, subSteps) {
        for (int i = 1; i <= tracerCount; ++i) baseflow[static_cast<std::size_t>(i)] = {0.0, 0.0, 0.0};
        int status = -1;
        module.initTracers(status, tracerCount, s.table.data(), list, 200);
        EXPECT_EQ(status, 0) << s.m.log.text();
        module.setBaseflow(&baseflow);
        module.setDirectRunoffRecession(&kelsqd);
        module.setInterflowRecession(&kelsqi);
    }
};

// Tracer 1 and 2 (neither decays) for every method: per subbasin and step,
// what the soil handed over equals what went back with the standing water,
// what left the linear storages and what they gained; every storage carries
// the input concentration, and so does the total runoff when the baseflow
// carries it too (here it carries none, so the total runoff is diluted).
TEST(SurfaceRoutingTracers, MassBalanceAndConcentrationsOfEveryMethod) {
    for (int method = 1; method <= 6; ++method) {
        SCOPED_TRACE("method " + std::to_string(method));
        TracerCatchment s(method, 60);
        Routing routing(s, 2);
        surfaceroutingclass& module = routing.module;
        const double e = std::exp(-1.0);  // kelsqd 60 min over a 60-min step
        std::vector<std::vector<double>> heldBefore(3, std::vector<double>(3, 0.0));
        double reachedRivers = 0.0;
        for (int step = 1; step <= 3; ++step) {
            std::vector<std::vector<double>> in(3, std::vector<double>(3, 0.0)), back = in;
            module.beginStep(0, step, 1, 6, 2001);
            for (int sub = 0; sub < 2; ++sub) {
                s.handOver(step == 3 ? 0.0 : 4.0, 1.0);
                for (int i = 1; i <= 2; ++i)
                    for (int r = 1; r <= 5; ++r)
                        for (int c = 1; c <= 7; ++c)
                            for (int j = 1; j <= 2; ++j)
                                if (s.inSubbasin(c, j))
                                    in[i][j] += (s.directflow[r][c] + s.interflow[r][c]) * inputs[i - 1].concentration;
                module.computeSubStep(0, step, 1, 6, 2001);
                const SurfaceRoutingGrids& g = module.getGrids();
                for (int i = 1; i <= 2; ++i) {
                    double** standing = module.getStandingTracerGrid(i);
                    for (int r = 1; r <= 5; ++r)
                        for (int c = 1; c <= 7; ++c) {
                            if (c == 4) continue;
                            const double S = g.storage[r][c];
                            const double mass = standing[r][c] * S;
                            back[i][c <= 3 ? 1 : 2] += mass;
                            // The standing grid holds the concentration of
                            // the water, 0 where none stands.
                            EXPECT_NEAR(standing[r][c], S > 0.0 ? inputs[i - 1].concentration : 0.0, 1e-9)
                                << r << " " << c;
                            if (g.isRiverCell(r, c) && g.directflow[r][c] > 0.0) {
                                EXPECT_NEAR(s.directLoad[i][r][c], inputs[i - 1].concentration, 1e-9);
                            }
                        }
                }
            }
            module.finishStep(0, step, 1, 6, 2001);
            const RunoffArray& QDd = module.getDirectRunoffStorage();
            const RunoffArray& QIi = module.getInterflowStorage();
            const RunoffArray& Qg = *module.getTotalRunoff();
            for (int i = 1; i <= 2; ++i)
                for (std::size_t j = 1; j <= 2; ++j) {
                    const double cells = 15.0;
                    const double held = e / (1.0 - e) * QDd[0][j] * QDd[static_cast<std::size_t>(i)][j] * cells;
                    const double out =
                        (QDd[0][j] * QDd[static_cast<std::size_t>(i)][j] + QIi[0][j] * QIi[static_cast<std::size_t>(i)][j]) *
                        cells;
                    const double balance = in[i][j] - back[i][j] - out - (held - heldBefore[i][j]);
                    EXPECT_NEAR(balance, 0.0, 1e-9 * in[i][j]) << "step " << step << " tracer " << i << " subbasin " << j;
                    heldBefore[i][j] = held;
                    const double c0 = inputs[i - 1].concentration;
                    EXPECT_NEAR(QDd[static_cast<std::size_t>(i)][j], c0, 1e-9 * c0);
                    EXPECT_NEAR(QIi[static_cast<std::size_t>(i)][j], c0, 1e-9 * c0);
                    // The baseflow of 0.5 mm carries no tracer.
                    const double water = QDd[0][j] + QIi[0][j] + 0.5;
                    EXPECT_NEAR(Qg[static_cast<std::size_t>(i)][j], c0 * (QDd[0][j] + QIi[0][j]) / water, 1e-9 * c0);
                    reachedRivers = std::max(reachedRivers, QDd[0][j]);
                }
        }
        EXPECT_GT(reachedRivers, 0.05);
        module.finishRun(false);
    }
}

// Water standing on a flat catchment without rivers keeps its tracers for
// the sub-step; the radioactive one decays by its half-life over the
// sub-step's 3600 s, in every method.
TEST(SurfaceRoutingTracers, RadioactiveTracerDecaysInStandingWater) {
    for (int method = 1; method <= 6; ++method) {
        SCOPED_TRACE("method " + std::to_string(method));
        TracerCatchment s(method, 60, true);
        Routing routing(s, 1);
        routing.module.beginStep(0, 1, 1, 6, 2001);
        s.handOver(4.0, 0.0);
        routing.module.computeSubStep(0, 1, 1, 6, 2001);
        const double factor = std::exp(-std::log(2.0) * 3600.0 / (0.5 * 86400.0));
        for (int r = 1; r <= 5; ++r)
            for (int c = 1; c <= 7; ++c) {
                if (c == 4) continue;
                EXPECT_NEAR(routing.module.getGrids().storage[r][c], 4.0, 1e-9);
                EXPECT_NEAR(routing.module.getStandingTracerGrid(3)[r][c], 5.0 * factor, 1e-9);
                EXPECT_NEAR(routing.module.getStandingTracerGrid(1)[r][c], 2.0, 1e-9);
                EXPECT_NEAR(routing.module.getStandingTracerGrid(2)[r][c], 3.0, 1e-9);
            }
        routing.module.finishStep(0, 1, 1, 6, 2001);
        routing.module.finishRun(false);
    }
}

// A radioactive tracer (half-life 6 h) in water left standing on a flat
// catchment without rivers after a first step with water, whichever module
// owns the standing water: the surface routing alone (the soil gives the
// standing water back at every sub-step), or the silting-up model with the
// routing linked to its grids, in one sub-step or two (the routing keeps
// the water between them).  The soil here takes nothing in, so all the
// water and its tracer come back; after one half-life more, the tracer mass
// standing is half of what stood after the first step.
TEST(SurfaceRoutingTracers, StandingWaterDecaysOnceWhoeverOwnsIt) {
    struct Owner {
        const char* name;
        bool siltingUp;
        int subSteps;
    };
    const Owner owners[] = {{"surface routing alone", false, 2},
                            {"silting-up linked", true, 1},
                            {"both, two sub-steps", true, 2}};
    for (const Owner& owner : owners) {
        SCOPED_TRACE(owner.name);
        TracerCatchment s(5, 60, true);
        s.table[3].half_time = 0.25;
        double** input = s.m.add("precipitation", [](int, int) { return 0.0; });
        std::unique_ptr<siltingupclass> silting;
        StatisticsDescriptorList siltingList(200);
        if (owner.siltingUp) {
            for (int i = 1; i <= tracerCount; ++i)
                s.m.add("concflux_tracer_" + std::to_string(i) + "_input", [](int, int) { return 0.0; });
            s.m.control(sectionText(5, 60) +
                        "[SiltingUpModel]\n1\n60\nsdisp.stat 0\nqdsu.stat 0\nsdisp.asc\n0\nrainpause.asc\n0\n"
                        "ekin.asc\n0\ntsbb.asc\n0\nqdsu.asc\n0\n1 2\n2.0\n2.0\n0\n");
            silting = std::make_unique<siltingupclass>(s.m.settings);
            silting->linkInputGrids(false);
            int status = -1;
            silting->initTracers(status, tracerCount, s.table.data(), siltingList, 200);
            ASSERT_EQ(status, 0) << s.m.log.text();
        }
        Routing routing(s, owner.subSteps);
        surfaceroutingclass& module = routing.module;
        EXPECT_EQ(module.standingTracersFromSiltingUp(), owner.siltingUp);
        const SurfaceRoutingGrids& g = module.getGrids();
        auto standingMass = [&](int i) {
            double mass = 0.0;
            for (int r = 1; r <= 5; ++r)
                for (int c = 1; c <= 7; ++c)
                    if (c != 4) mass += module.getStandingTracerGrid(i)[r][c] * g.storage[r][c];
            return mass;
        };
        double start[tracerCount + 1] = {};
        for (int step = 1; step <= 7; ++step) {
            if (silting) silting->computeStep(0, step, 1, 6, 2001);
            module.beginStep(0, step, 1, 6, 2001);
            for (int sub = 1; sub <= owner.subSteps; ++sub) {
                // The soil gives back all the water reaching it: the first
                // step's 4 mm, then the standing water, the silting-up
                // model's share once per step and the routing's own at
                // every sub-step.
                for (int r = 1; r <= 5; ++r)
                    for (int c = 1; c <= 7; ++c) {
                        if (c == 4) continue;
                        double water = 0.0;
                        for (int i = 1; i <= tracerCount; ++i) {
                            double load = 0.0;
                            if (step == 1 && sub == 1) {
                                water = 4.0;
                                load = 4.0 * inputs[i - 1].concentration;
                            } else if (silting && sub == 1) {
                                water = input[r][c] + s.m.grid("DirectRunoffSiltingUp")[r][c];
                                load = water * s.m.grid("concstor_tracer_" + std::to_string(i) + "_SiltingUpModel")[r][c];
                            } else if (!silting) {
                                water = g.storage[r][c];
                                load = water * module.getStandingTracerGrid(i)[r][c];
                            }
                            s.directLoad[i][r][c] = inputs[i - 1].evaporating ? (water > 0.0 ? load / water : 0.0)
                                                                              : load;
                        }
                        s.directflow[r][c] = water;
                        s.interflow[r][c] = 0.0;
                        if (silting && sub == 1) input[r][c] = 0.0;
                    }
                module.computeSubStep(0, step, 1, 6, 2001);
            }
            module.finishStep(0, step, 1, 6, 2001);
            if (step == 1)
                for (int i = 1; i <= tracerCount; ++i) start[i] = standingMass(i);
        }
        for (int i = 1; i <= tracerCount; ++i) {
            ASSERT_GT(start[i], 0.0);
            const double expected = i == 3 ? start[i] / 2.0 : start[i];
            EXPECT_NEAR(standingMass(i), expected, 1e-9 * start[i]) << "tracer " << i;
        }
        module.finishRun(false);
        if (silting) {
            silting->releaseTracers();
            silting->releaseModule();
        }
    }
}

// Ten days in daily steps as one run, and as five days whose state goes to
// the storage content file and five more days of a run that reads it: the
// flow-time zones (two per subbasin) and linear storages of water and
// tracers continue, so the last day's runoff and concentrations agree to
// the six digits the file keeps.
TEST(SurfaceRoutingTracers, RunContinuedFromTheStoredStateGivesTheRunoffOfOneRun) {
    auto day = [](surfaceroutingclass& module, TracerCatchment& s, int d) {
        module.beginStep(0, 24, d, 6, 2001);
        s.handOver(d % 3 == 0 ? 0.0 : 8.0 - 0.5 * d, 1.0 + 0.1 * d, 1.0 + 0.2 * d);
        module.computeSubStep(0, 24, d, 6, 2001);
        module.finishStep(0, 24, d, 6, 2001);
    };
    auto slow = [](Routing& routing) {
        routing.kelsqd = {0.0, 2880.0, 2880.0};
        routing.kelsqi = {0.0, 1440.0, 1440.0};
    };
    TracerCatchment w(5, 1440, false, true);
    Routing whole(w, 1);
    slow(whole);
    for (int d = 1; d <= 10; ++d) day(whole.module, w, d);

    TracerCatchment s(5, 1440, false, true);
    const std::string fileName = "state.txt";
    {
        Routing first(s, 1);
        slow(first);
        first.module.readStorageContent(fileName, 0);
        for (int d = 1; d <= 5; ++d) day(first.module, s, d);
        first.module.finishRun(false);
    }
    const std::string stored = testsupport::readFile(s.m.dir.path() / fileName);
    EXPECT_NE(stored.find("\n3 (number of tracers)\n0 (0=runoff, 1...9 = tracers)\n1 2 (zone 1 and maxzeit)\n"),
              std::string::npos)
        << stored;
    EXPECT_NE(stored.find("(QDd[3][2])\n"), std::string::npos) << stored;
    Routing second(s, 1);
    slow(second);
    second.module.readStorageContent(fileName, 1);
    for (int d = 6; d <= 10; ++d) day(second.module, s, d);

    const RunoffArray& a = *whole.module.getTotalRunoff();
    const RunoffArray& b = *second.module.getTotalRunoff();
    for (std::size_t i = 0; i <= tracerCount; ++i)
        for (std::size_t j = 1; j <= 2; ++j) {
            EXPECT_GT(a[i][j], 0.1) << i << " " << j;
            EXPECT_NEAR(b[i][j], a[i][j], 2e-5 * a[i][j]) << i << " " << j;
            EXPECT_NEAR(second.module.getDirectRunoffStorage()[i][j], whole.module.getDirectRunoffStorage()[i][j],
                        2e-5 * whole.module.getDirectRunoffStorage()[i][j])
                << i << " " << j;
        }
    whole.module.finishRun(false);
    second.module.finishRun(false);
}

// The tracers of the water left standing at the end of a run are stored
// with the run's other grids, in files of their own (written when the
// tracer's grid code says so, here at the end of the run, with the digits
// that read back to the same values), and a run reading its grids (read
// codes 1 and 3) continues from them; read code 0 starts from 0, and so
// does a run whose stored state has no such file.
TEST(SurfaceRoutingTracers, StandingWaterTracersAreStoredAndReadBack) {
    TracerCatchment s(5, 60, true);
    for (int i = 1; i <= tracerCount; ++i) s.table[static_cast<std::size_t>(i)].gridcode = 3;
    std::vector<std::vector<double>> ended(tracerCount + 1);
    {
        Routing first(s, 1);
        first.module.beginStep(0, 24, 31, 12, 2001);
        s.handOver(4.0, 0.0);
        first.module.computeSubStep(0, 24, 31, 12, 2001);
        first.module.finishStep(0, 24, 31, 12, 2001);
        for (int i = 1; i <= tracerCount; ++i)
            ended[static_cast<std::size_t>(i)].push_back(first.module.getStandingTracerGrid(i)[2][2]);
        first.module.finishRun(false);
    }
    const char* names[] = {"", "con", "eva", "rad"};
    for (int i = 1; i <= tracerCount; ++i) {
        const auto file = s.m.dir.path() / (std::string(names[i]) + "Silti.asc");
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
    }
    EXPECT_GT(ended[3][0], 0.0);
    for (const int readCode : {1, 3, 0}) {
        SCOPED_TRACE("read code " + std::to_string(readCode));
        Routing next(s, 1);
        next.module.readStorageContent("state.txt", readCode);
        for (int i = 1; i <= tracerCount; ++i)
            for (int r = 1; r <= 5; ++r)
                for (int c = 1; c <= 7; ++c) {
                    if (c == 4) continue;
                    EXPECT_EQ(next.module.getStandingTracerGrid(i)[r][c], readCode == 0 ? 0.0 : ended[i][0])
                        << i << " " << r << " " << c;
                }
        next.module.finishRun(false);
    }
    for (int i = 1; i <= tracerCount; ++i)
        std::filesystem::remove(s.m.dir.path() / (std::string(names[i]) + "Silti.asc"));
    Routing cold(s, 1);
    cold.module.readStorageContent("state.txt", 1);
    EXPECT_EQ(cold.module.getStandingTracerGrid(1)[2][2], 0.0);
    EXPECT_NE(s.m.log.text().find("surface routing: no stored tracer of the standing water"),
              std::string::npos);
    cold.module.finishRun(false);
}

}  // namespace
