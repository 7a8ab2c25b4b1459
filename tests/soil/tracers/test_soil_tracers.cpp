// Tracers in the soil sub-step of a small model (two rows of three cells,
// six layers of 0.2 m): the mass of a conservative tracer is kept from the
// rain to the runoff, and a radioactive tracer keeps half of its mass after
// its half-life whatever the sub-steps and inner steps; a floating-point
// exception flagged by the signal handler is reported once by the transport.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/land_use_table.h"
#include "config/spin_up.h"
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

struct TracerModel : soiltest::SoilModel {
    std::vector<LandUseEntry> landUses = std::vector<LandUseEntry>(2);
    std::unique_ptr<unsatzonmodellklasse> model;
    std::vector<TracerDescription> table = std::vector<TracerDescription>(2);
    int subSteps = 1;

    TracerModel()
        : SoilModel(2, 3, [](int, int c) { return 1000.0 + c; },
                    "1 loam method = MultipleHorizons { ksat = 5e-4; theta_sat = 0.40; theta_res = 0.05;"
                    " alpha = 1.5; Par_n = 1.4; ksat_topmodel = 1e-5; k_recession = 0.9; layers = 6;"
                    " thickness = 0.2; }") {
        add("precipitation", [](int, int) { return 0.0; });
        add("concflux_tracer_1_input", [](int, int) { return 2.0; });
        settings.landUseTable = landUses.data();
        fs::create_directories(dir.path() / "out");
        TracerDescription& t = table[1];
        t.name = "Tri";
        t.path = "out/";
        t.statext = "txt";
        t.gridext = "grd";
        t.soilini = 3.0;
        t.gwini = 5.0;
        t.max_conc = 1e6;
        t.half_time = -9999.0;
    }
    ~TracerModel() {
        if (model) model->finishRun(false);
    }
    void build(const std::string& method, int steps) {
        subSteps = steps;
        UnsatzonSection soil;
        soil.time = "60";
        soil.codes = "1";
        soil.method = method;
        soil.values = "3\n2\n0\n0.5\n0\n0.3\n";  // no drainage density, no baseflow
        soil.iniGwLevel = "1.6";
        control(soil.text() + (method == "3" ? "60\nsubsteps.stat 0\nsubsteps.asc\n0\n" : ""));
        model = std::make_unique<unsatzonmodellklasse>(settings, nullptr, nullptr, subSteps);
        model->setSubStepCount(subSteps);
        model->linkInputGrids(false);
        int status = -1;
        model->initTracers(status, 1, table.data(), descriptors, statisticsListSize);
        ASSERT_EQ(status, 0) << log.text();
        // The tests read the inner steps: they ask for their grid as a module would.
        if (method == "3") {
            ASSERT_GT(registry.lookup("number_of_substeps", false), 0);
        }
    }
    double*** stack(const std::string& name) const { return registry[registry.find(name, true)].stack; }
    // The tracer in the columns, surface water included.
    double mass() const {
        double*** C = stack("concstor_tracer_1_unsatzon_model");
        double m = 0.0;
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c)
                for (int k = 0; k <= 6; ++k) m += C[r][c][k];
        return m;
    }
    // What left the columns with direct runoff and interflow in the sub-step.
    double runoffLoads() const {
        double m = 0.0;
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c) m += grid("_CONC_QD_1_")[r][c] + grid("_CONC_QI_1_")[r][c];
        return m;
    }
};

// Without and with water standing on the surface (the surface routing's
// storage, 4 mm holding the tracer at concentration 7, taken back by the
// soil in every sub-step): the standing water brings its own tracer, not the
// rain's.
TEST(SoilTracers, AConservativeTracerIsKeptFromTheRainToTheRunoff) {
    struct Case {
        const char* name;
        std::string method;
        int subSteps;
        double standing;  // mm standing on the surface
    };
    const Case cases[] = {{"one inner step", "2", 1, 0.0},
                          {"dynamic inner steps, two sub-steps", "3", 2, 0.0},
                          {"standing water, one inner step", "2", 1, 4.0},
                          {"standing water, dynamic inner steps, two sub-steps", "3", 2, 4.0}};
    for (const Case& k : cases) {
        TracerModel m;
        if (k.standing > 0.0) {
            m.add("SurfStorSiltingUp", [&](int, int) { return k.standing; });
            m.add("concstor_tracer_1_SiltingUpModel", [](int, int) { return 7.0; });
        }
        m.build(k.method, k.subSteps);
        const double start = m.mass();
        ASSERT_GT(start, 0.0);
        double input = 0.0, output = 0.0;
        for (int step = 0; step < 6; ++step) {
            for (int r = 1; r <= 2; ++r)
                for (int c = 1; c <= 3; ++c) m.grid("precipitation")[r][c] = step < 3 ? 20.0 * c : 0.0;
            for (int s = 0; s < k.subSteps; ++s) {
                m.model->computeSubStep(0, step, 1, 6, 2001);
                for (int r = 1; r <= 2; ++r)
                    for (int c = 1; c <= 3; ++c)
                        input += m.grid("precipitation")[r][c] / k.subSteps * 2.0 + 7.0 * k.standing;
                output += m.runoffLoads();
            }
        }
        EXPECT_GT(output, 0.0) << k.name;
        EXPECT_NEAR(start + input, m.mass() + output, 1e-9 * (start + input)) << k.name;
    }
}

// With response units only each unit's first cell is computed; the other
// cells of the unit take its water and with it its tracer: the columns and
// the loads of direct runoff and interflow.  Unit 1 has its first cell at
// (1, 1), unit 2 at (2, 3).
TEST(SoilTracers, TheCellsOfAResponseUnitTakeTheTracerOfItsFirstCell) {
    TracerModel m;
    std::vector<HRUDefinition> units{HRUDefinition{}, HRUDefinition{1, "a", 1, 1, 0}, HRUDefinition{2, "b", 2, 3, 0}};
    m.settings.spinUp = 1;
    m.settings.responseUnits = &units;
    m.add("HydrologicResponseUnits", [](int r, int c) { return r == 2 && c == 3 ? 2.0 : 1.0; });
    m.add("MasterHydrologicResponseUnits",
          [](int r, int c) { return (r == 1 && c == 1) || (r == 2 && c == 3) ? 1.0 : -9999.0; });
    m.build("2", 1);
    double*** C = m.stack("concstor_tracer_1_unsatzon_model");
    const double start = C[1][2][1];
    for (int step = 0; step < 3; ++step) {
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c) m.grid("precipitation")[r][c] = r == 1 && c == 1 ? 40.0 : 5.0 * c;
        m.model->computeSubStep(0, step, 1, 6, 2001);
    }
    ASSERT_NE(C[1][1][1], start);  // the rain brought its tracer
    ASSERT_NE(C[2][3][1], C[1][1][1]);  // its own unit with its own rain
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) {
            if (r == 2 && c == 3) continue;
            for (int k = 0; k <= 6; ++k) EXPECT_EQ(C[r][c][k], C[1][1][k]) << r << " " << c << " " << k;
            EXPECT_EQ(m.grid("_CONC_QD_1_")[r][c], m.grid("_CONC_QD_1_")[1][1]) << r << " " << c;
            EXPECT_EQ(m.grid("_CONC_QI_1_")[r][c], m.grid("_CONC_QI_1_")[1][1]) << r << " " << c;
        }
}

TEST(SoilTracers, HalfOfARadioactiveTracerIsLeftAfterItsHalfLife) {
    // A half-life of one day; a drizzle without tracer keeps the inner steps
    // of the dynamic time step above one.
    struct Case {
        const char* name;
        std::string method;
        int subSteps;
        double drizzle;
    };
    const Case cases[] = {{"one inner step", "2", 1, 0.0},
                          {"four sub-steps", "2", 4, 0.0},
                          {"dynamic inner steps", "3", 2, 1e-6}};
    for (const Case& k : cases) {
        TracerModel m;
        m.table[1].radioactive = 1;
        m.table[1].half_time = 1.0;
        m.build(k.method, k.subSteps);
        const double start = m.mass();
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c) {
                m.grid("concflux_tracer_1_input")[r][c] = 0.0;
                m.grid("precipitation")[r][c] = k.drizzle;
            }
        int largestInnerSteps = 1;
        for (int step = 0; step < 24; ++step)
            for (int s = 0; s < k.subSteps; ++s) {
                m.model->computeSubStep(0, step, 1, 6, 2001);
                if (double** steps = m.grid("number_of_substeps"))
                    largestInnerSteps = std::max(largestInnerSteps, static_cast<int>(steps[1][1]));
            }
        EXPECT_NEAR(m.mass(), 0.5 * start, 1e-9 * start) << k.name;
        if (k.method == "3") {
            EXPECT_GT(largestInnerSteps, 1) << k.name;
        }
    }
}

// An evaporating tracer of concentration 5 in the rain, in the soil and in
// the groundwater, without evapotranspiration: nothing concentrates it, so
// the subbasin's runoff carries 5 whatever the sub-step count.  A downpour
// beyond the soil's conductivity makes direct runoff.
TEST(SoilTracers, RunoffOfAnUnconcentratedTracerKeepsItsConcentrationWithAnySubStepCount) {
    for (int subSteps : {1, 2, 4}) {
        std::vector<double> last;
        {
            TracerModel m;
            m.table[1].evaporating = 1;
            m.table[1].soilini = m.table[1].gwini = 5.0;
            m.table[1].statcode = 2001;
            m.build("2", subSteps);
            for (int r = 1; r <= 2; ++r)
                for (int c = 1; c <= 3; ++c) m.grid("concflux_tracer_1_input")[r][c] = 5.0;
            for (int step = 1; step <= 6; ++step) {
                for (int r = 1; r <= 2; ++r)
                    for (int c = 1; c <= 3; ++c) m.grid("precipitation")[r][c] = step <= 3 ? 4000.0 : 0.0;
                m.model->beginStep(0, step, 1, 6, 2001);
                for (int s = 0; s < subSteps; ++s) m.model->computeSubStep(0, step, 1, 6, 2001);
                m.model->finishStep(0, step, 1, 6, 2001);
            }
            m.model->finishRun(false);
            m.model.reset();
            std::istringstream table(testsupport::readFile(m.dir.path() / "out" / "Triunsat.txt"));
            std::string line;
            int rows = 0;
            while (std::getline(table, line)) {
                std::istringstream fields(line);
                std::vector<double> values;
                for (std::string word; fields >> word;) {
                    char* end = nullptr;
                    const double v = std::strtod(word.c_str(), &end);
                    if (end == word.c_str() || *end != '\0') {
                        values.clear();
                        break;
                    }
                    values.push_back(v);
                }
                if (values.size() < 5) continue;
                ++rows;
                for (std::size_t k = 4; k < values.size(); ++k)
                    EXPECT_LE(values[k], 5.0 + 1e-9) << subSteps << " sub-steps: " << line;
                last = values;
            }
            EXPECT_EQ(rows, 6) << subSteps << " sub-steps";
        }
        ASSERT_GE(last.size(), 5u);
        EXPECT_NEAR(last[4], 5.0, 1e-9) << subSteps << " sub-steps";
    }
}

TEST(SoilTracers, AFlaggedFloatingPointExceptionIsReportedOnceByTheTransport) {
    TracerModel m;
    m.build("2", 1);
    auto reports = [&m] {
        const std::string t = m.log.text();
        int n = 0;
        for (auto p = t.find("fpe in i1: "); p != std::string::npos; p = t.find("fpe in i1: ", p + 1))
            ++n;
        return n;
    };
    *m.model->floatingPointErrorFlag() = 1;
    m.model->computeSubStep(0, 0, 1, 6, 2001);
    // The first transported layer after the flag reports it: layer 1 of
    // tracer 1 in a cell of row 1 or 2 (whichever thread comes first); the
    // next report call clears the state.
    EXPECT_EQ(reports(), 1) << m.log.text();
    const std::string t = m.log.text();
    const auto at = t.find("fpe in i1: ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(t.find(", i3: 1, i4: 1\na1: ", at), std::string::npos) << t.substr(at, 120);
    EXPECT_EQ(m.model->fpeFlag, 0);
    m.model->computeSubStep(0, 1, 1, 6, 2001);
    EXPECT_EQ(reports(), 1);
}

}  // namespace
