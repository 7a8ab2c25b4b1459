// The snow module through control files and steps: the section's rows and
// checks, accumulation and melt over many steps against the water that fell,
// the slides, and the same grids on one and on several threads.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/spin_up.h"
#include "config/tracer_table.h"
#include "framework/parallel_loops.h"
#include "meteo/radiation_test_support.h"
#include "snow/schneemodellklasse.h"

namespace {

using meteotest::SmallModel;

struct Section {
    int step = 60;
    std::string method = "1";
    std::string transzone = "1";
    std::string T0R = "0";
    std::string T0 = "0";
    std::string CWH = "0";
    std::string ddf = "3";
    std::string windConst = "2";
    std::string windSlope = "0.5";
    std::string readCode = "0";
    // Rows 44 to 65, read for methods above 4.
    std::string extras = "temp.asc\n0\ntemp.stat 0\nsurf.asc\n0\nsurf.stat 0\nin.asc\n0\nin.stat 0\nmob.asc\n0\n"
                         "mob.stat 0\ndep.asc\n0\ndep.stat 0\n50\n1\n30\n0.1\n1\n1\n1.0\n";
    std::string tail;
    std::string text() const {
        std::ostringstream s;
        s << "[snow_model]\n1\n" << step << "\n" << method << "\n" << transzone << "\n" << T0R << "\n" << T0 << "\n"
          << CWH << "\n0.5\n" << ddf << "\n" << windConst << "\n" << windSlope << "\n0.01\n1\n3\n0.4\n0.9\n"
          << "rain.asc\n0\nrain.stat 0\nsnow.asc\n0\nsnow.stat 0\ndays.asc\n0\ndays.stat 0\nage.asc\n0\nage.stat 0\n"
          << "albedo.stat 0\nout.asc\n0\nout.stat 0\nmelt.asc\n0\nmelt.stat 0\nsolid.asc\n0\nliquid.asc\n0\n"
          << "storage.stat 0\ntotal.asc\n0\n" << readCode << "\n";
        const int m = std::atoi(method.c_str());
        if (m > 4) s << extras;
        s << tail;
        return s.str();
    }
};

// A model with every grid the snow step reads; the elevation is entry 2.
struct SnowModel {
    SmallModel m;
    double** elevation;
    double** precipitation;
    double** temperature;
    explicit SnowModel(int rows, int cols) : m(rows, cols, 100.0) {
        elevation = m.add("[elevation_model]", [](int r, int c) { return 1000.0 - 10.0 * r - c; });
        m.add("zonegrid_soilmodel", [](int, int) { return 1.0; });
        m.add("albedo", [](int, int) { return 0.2; });
        m.add("landuse1", [](int, int) { return 1.0; });
        precipitation = m.add("precipitation", [](int, int) { return 0.0; });
        temperature = m.add("temperature", [](int, int) { return 0.0; });
    }
};

// The int the constructor threw, 0 for a module that was built.
int construct(SnowModel& s, const std::string& text) {
    s.m.control(text);
    try {
        schneemodellklasse module(s.m.settings);
        module.releaseModule();
        return 0;
    } catch (int code) {
        return code;
    }
}

TEST(SnowSection, RowsChecksAndTheirCodes) {
    struct Case {
        const char* what;
        Section section;
        int code;
        const char* text;
    };
    std::vector<Case> cases;
    auto add = [&](const char* what, auto change, int code, const char* text) {
        Section s;
        change(s);
        cases.push_back({what, s, code, text});
    };
    // A method outside 1 to 14 is built; it melts no snow.
    add("method 0", [](Section& s) { s.method = "0"; }, 0, "");
    add("method 15", [](Section& s) { s.method = "15"; }, 0, "");
    add("method 1.0", [](Section& s) { s.method = "1.0"; }, 0, "");
    add("method 5 without cloudiness", [](Section& s) { s.method = "5"; }, 33, "cloudiness");
    add("row 44 short", [](Section& s) { s.method = "8"; s.extras = "\n"; }, 404,
        "cannot read additional parameters for snow model methods 5 to 11 from ");
    // A method above 14 reads rows 44 to 65 as well: where they are missing,
    // the entry names the method as written.
    add("method 15 without rows 44 to 65", [](Section& s) { s.method = "15"; s.extras = ""; }, 404,
        "control.ini; snow method 15 reads them "
        "as every method above 4 does");
    add("method 15.0 without rows 44 to 65", [](Section& s) { s.method = "15.0"; s.extras = ""; }, 404,
        "; snow method 15.0 reads them as every method above 4 does");
    add("405", [](Section& s) { s.method = "8"; s.extras.replace(s.extras.find("\n50\n"), 4, "\n91\n"); }, 405,
        "maxDepositionSlope not within");
    add("406", [](Section& s) { s.method = "8"; s.extras.replace(s.extras.find("\n50\n1\n"), 6, "\n50\n0\n"); }, 406,
        "maxDepositionFactor not within");
    add("407", [](Section& s) { s.method = "8"; s.extras.replace(s.extras.find("\n30\n"), 4, "\n0\n"); }, 407,
        "minSlideSlope not within");
    add("408", [](Section& s) { s.method = "8"; s.extras.replace(s.extras.find("\n0.1\n"), 5, "\n1.5\n"); }, 408,
        "slideMassFrac not within");
    // A bound that is there but no number ends with the bound's own code.
    add("405 nan", [](Section& s) { s.method = "8"; s.extras.replace(s.extras.find("\n50\n"), 4, "\nnan\n"); }, 405,
        "[snow_model]: maxDepositionSlope = nan is not a finite number; allowed: [0, 90]");
    add("406 0.5abc",
        [](Section& s) { s.method = "8"; s.extras.replace(s.extras.find("\n50\n1\n"), 6, "\n50\n0.5abc\n"); }, 406,
        "maxDepositionFactor = 0.5abc is not a number; allowed: (0, inf)");
    add("408 nan", [](Section& s) { s.method = "8"; s.extras.replace(s.extras.find("\n0.1\n"), 5, "\nnan\n"); }, 408,
        "slideMassFrac = nan is not a finite number; allowed: (0, 1]");
    add("no DDF for method 1", [](Section& s) { s.ddf = "none"; }, 17, "monthlyDDF");
    add("unreadable T0R", [](Section& s) { s.T0R = "warm"; }, 17,
        "[snow_model]: T0R = warm is not a number");
    for (const Case& c : cases) {
        SnowModel s(2, 2);
        if (std::string(c.what).rfind("40", 0) == 0 || std::string(c.what) == "row 44 short") {
            // Methods with slides read these grids.
            for (const char* n : {"slidefraction1", "slidefraction2", "slidefraction3", "slidefraction4",
                                  "slope_angle"})
                s.m.add(n, [](int, int) { return 0.0; });
        }
        EXPECT_EQ(construct(s, c.section.text()), c.code) << c.what;
        EXPECT_NE(s.m.log.text().find(c.text), std::string::npos) << c.what << "\n" << s.m.log.text();
    }

    // A glacier grid needs the "[ice_firn]" section; a monthly row without a
    // number that the method does not melt with is 0 and a WARNING.
    SnowModel glacier(2, 2);
    glacier.m.add("ice_firn", [](int, int) { return 0.0; });
    EXPECT_EQ(construct(glacier, Section{}.text()), 17);
    SnowModel windless(2, 2);
    Section s;
    s.windConst = "-";
    EXPECT_EQ(construct(windless, s.text()), 0) << windless.m.log.text();
    EXPECT_NE(windless.m.log.text().find("the row of monthlyWindConst"), std::string::npos);
}

TEST(SnowSection, ThresholdsEnergyBalanceScalingAndPermafrost) {
    SnowModel s(2, 2);
    Section section;
    section.T0 = "1.5";
    section.T0R = "0.5";
    section.ddf = "1 2 3 4 5 6 7 8 9 10 11 12";
    s.m.control(section.text());
    try {
        schneemodellklasse module(s.m.settings);
        EXPECT_DOUBLE_EQ(module.T0R, 1.5);
        EXPECT_DOUBLE_EQ(module.getMonthlyDDF()[0], 12.0);
        EXPECT_DOUBLE_EQ(module.getMonthlyDDF()[13], 1.0);
        EXPECT_EQ(module.getMethod(), 1);
        EXPECT_NE(module.getSolidSnowStorageGrid(), nullptr);
        module.releaseModule();
    } catch (int code) {
        ADD_FAILURE() << code << s.m.log.text();
    }
    EXPECT_NE(s.m.log.text().find("because these thresholds are contradicting each other, T0R was set to T0!"),
              std::string::npos);

    // Without the optional last number the scaling stays 1 and a WARNING says so.
    SnowModel slides(2, 2);
    for (const char* n : {"slidefraction1", "slidefraction2", "slidefraction3", "slidefraction4", "slope_angle"})
        slides.m.add(n, [](int, int) { return 0.0; });
    Section eight;
    eight.method = "8";
    eight.extras = eight.extras.substr(0, eight.extras.rfind("1.0\n"));
    slides.m.control(eight.text());
    try {
        schneemodellklasse module(slides.m.settings);
        EXPECT_DOUBLE_EQ(module.getEnBalScaling(), 1.0);
        EXPECT_DOUBLE_EQ(module.getSlideMassFrac(), 0.1);
        module.releaseModule();
    } catch (int code) {
        ADD_FAILURE() << code << slides.m.log.text();
    }
    EXPECT_NE(slides.m.log.text().find("for snow melt methods with energy ba\xF6" "ance"), std::string::npos);

    // Permafrost: method 1 only; the section is required.
    for (const auto& [tail, code] : {std::pair<std::string, int>{"[permafrost]\n2\n", 80},
                                     std::pair<std::string, int>{"", 17},
                                     std::pair<std::string, int>{"[permafrost]\n1\n2\n5\nthaw.stat 0\n1e-6\n", 0}}) {
        SnowModel p(2, 2);
        p.m.add("ThawCoeffPermaFrost", [](int, int) { return 0.1; });
        p.m.add("PermafrostThawDepth", [](int, int) { return 0.0; });
        p.m.add("root_depth1", [](int, int) { return 2.0; });
        Section withTail;
        withTail.tail = tail;
        EXPECT_EQ(construct(p, withTail.text()), code) << tail;
    }
}

// With read code 1 the storage grids come from their files (a gap filled
// from its neighbours); a grid the run already has is used as it stands.
TEST(SnowSection, StorageGridsReadFromTheirFiles) {
    SnowModel s(2, 3);
    const auto writeGrid = [&](const char* name, const char* cells) {
        testsupport::writeFile(s.m.dir.path() / name, std::string("ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\n"
                                                                   "cellsize 100\nNODATA_value -9999\n") + cells);
    };
    writeGrid("solid.asc", "10 20 30\n40 -9999 60\n");
    writeGrid("liquid.asc", "1 2 3\n4 5 6\n");
    writeGrid("total.asc", "11 22 33\n44 55 66\n");
    writeGrid("days.asc", "0 0 0\n0 0 0\n");
    writeGrid("age.asc", "1 1 1\n1 1 1\n");
    s.m.add("snow_age", [](int, int) { return 7.0; });
    Section section;
    section.readCode = "1";
    s.m.control(section.text());
    schneemodellklasse module(s.m.settings);
    double** solid = s.m.grid("snowstorage_solid");
    ASSERT_NE(solid, nullptr);
    EXPECT_DOUBLE_EQ(solid[1][1], 10.0);
    EXPECT_DOUBLE_EQ(solid[2][3], 60.0);
    EXPECT_GT(solid[2][2], 0.0);  // filled, not left as nodata
    EXPECT_DOUBLE_EQ(s.m.grid("snowstorage_liquid")[2][2], 5.0);
    EXPECT_DOUBLE_EQ(s.m.grid("snow_age")[1][2], 7.0);
    module.releaseModule();
    EXPECT_EQ(s.m.grid("snowstorage_solid"), nullptr);  // its entry released
    EXPECT_NE(s.m.grid("snow_age"), nullptr);            // not the module's

    // A stored amount below 0 is refused with the grid reader's code, naming
    // the file, the cell and the value; a value within rounding of 0 is 0.
    writeGrid("liquid.asc", "1 2 3\n4 -1e-12 6\n");
    writeGrid("days.asc", "0 -2 0\n0 0 0\n");
    EXPECT_EQ(construct(s, section.text()), 22);
    EXPECT_NE(s.m.log.text().find("days.asc, stored days_snow cell row 1 column 2: days_snow = -2 is out of range; "
                                  "allowed: [0, inf)"),
              std::string::npos)
        << s.m.log.text();
    EXPECT_EQ(s.m.log.text().find("stored snowstorage_liquid"), std::string::npos) << s.m.log.text();
}

// Runs steps on a built module; weather(step, r, c) sets precipitation and temperature.
struct SnowRun {
    SnowModel& s;
    schneemodellklasse module;
    SnowRun(SnowModel& model, const Section& section) : s(model), module((model.m.control(section.text()), model.m.settings)) {
        module.linkInputGrids(false);
        // The grids of the step's values are made for the modules that look
        // them up while they are built; the test reads them as such a module.
        for (const char* name : {"snow_fraction", "rain_fraction", "melt_from_snowcover"})
            model.m.registry.lookup(name, false);
    }
    ~SnowRun() { module.releaseModule(); }
    double** grid(const char* name) const { return s.m.grid(name); }
};

// Snowfall, rain and melt of a step without write code or table: made only
// for a module that looks them up, and then 0 in valid cells and nodata
// elsewhere as every grid of the module starts.
TEST(SnowStep, StepGridsNoOneAsksForAreNotMade) {
    SnowModel s(1, 2);
    s.m.grid("zonegrid")[1][2] = -9999.0;  // the domain: registry grid 1
    s.m.control(Section{}.text());
    schneemodellklasse module(s.m.settings);
    const int index = s.m.registry.findWithoutMaking("rain_fraction");
    ASSERT_GT(index, 0);
    EXPECT_EQ(s.m.registry[index].grid, nullptr);
    EXPECT_EQ(s.m.registry.find("rain_fraction", false), 0);
    ASSERT_EQ(s.m.registry.lookup("rain_fraction", false), index);
    double** made = s.m.registry[index].grid;
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made[1][1], 0.0);
    EXPECT_EQ(made[1][2], -9999.0);
    module.releaseModule();
    EXPECT_EQ(s.m.registry.findWithoutMaking("snow_fraction"), 0);  // released, made or not
}

TEST(SnowStep, HandCasesOfMeltRainAndPermafrost) {
    // 60 minutes, DDF 3, 5 degrees on 100 mm: 0.625 mm leave.
    SnowModel s(1, 1);
    s.m.add("snowstorage_solid", [](int, int) { return 100.0; });
    s.temperature[1][1] = 5.0;
    {
        SnowRun run(s, Section{});
        run.module.computeStep(0, 1, 10, 1, 2001);
        run.module.finishStep(0, 1, 10, 1, 2001);
        EXPECT_DOUBLE_EQ(run.grid("snowcover_outflow")[1][1], 0.625);
        EXPECT_DOUBLE_EQ(run.grid("snow_storage_total")[1][1], 99.375);
        EXPECT_DOUBLE_EQ(run.grid("melt_from_snowcover")[1][1], 0.625);
        // One kernel call of half the step on storages of its own: 2 mm of
        // snow at -5 degrees, then half the hour's melt at 5 degrees.
        double S = 10.0, L = 0.0, snowfall = 0.0, gain = 0.0;
        EXPECT_DOUBLE_EQ(run.module.computeCellSnow(1, 1, -5.0, 0.5, 2.0, snowfall, S, L, 0.0, gain), 0.0);
        EXPECT_DOUBLE_EQ(snowfall, 2.0);
        EXPECT_DOUBLE_EQ(S, 11.0);
        EXPECT_DOUBLE_EQ(run.module.computeCellSnow(1, 1, 5.0, 0.5, 0.0, snowfall, S, L, 0.0, gain), 0.3125);
    }
    // Rain of 20 mm on 100 mm without melt, CWH 0.1: 10 mm held, 10 leave.
    SnowModel rain(1, 1);
    rain.m.add("snowstorage_solid", [](int, int) { return 100.0; });
    rain.temperature[1][1] = 5.0;
    rain.precipitation[1][1] = 20.0;
    Section wet;
    wet.ddf = "0";
    wet.CWH = "0.1";
    {
        SnowRun run(rain, wet);
        run.module.computeStep(0, 1, 10, 1, 2001);
        run.module.finishStep(0, 1, 10, 1, 2001);
        EXPECT_DOUBLE_EQ(run.grid("snowcover_outflow")[1][1], 10.0);
        EXPECT_DOUBLE_EQ(run.grid("snow_storage_total")[1][1], 110.0);
        EXPECT_DOUBLE_EQ(run.grid("melt_from_snowcover")[1][1], 0.0);
    }
    // Thaw depth 0.1 after 24 snow-free hours with coefficient 0.1, capping the root depth.
    SnowModel frost(1, 1);
    frost.m.add("ThawCoeffPermaFrost", [](int, int) { return 0.1; });
    frost.m.add("PermafrostThawDepth", [](int, int) { return 0.0; });
    frost.m.add("root_depth1", [](int, int) { return 2.0; });
    Section thaw;
    thaw.tail = "[permafrost]\n1\n2\n5\nthaw.stat 0\n1e-6\n";
    frost.temperature[1][1] = 5.0;
    {
        SnowRun run(frost, thaw);
        for (int h = 1; h <= 24; ++h) {
            run.module.computeStep(0, h, 10, 6, 2001);
            run.module.finishStep(0, h, 10, 6, 2001);
        }
        EXPECT_NEAR(run.grid("PermafrostThawDepth")[1][1], 0.1, 1e-12);
        // The root depth follows the thaw depth down to its first, smallest value.
        EXPECT_NEAR(run.grid("root_depth1")[1][1], 0.1 * std::sqrt(1.0 / 24.0), 1e-12);
    }
}

// The weather of a step at a cell.
double stepTemperature(int step, int r, int c) { return 6.0 * std::sin(0.13 * step + r) - 1.0 + 0.3 * c; }
double stepPrecipitation(int step, int r, int c) { return (step + r + c) % 4 == 0 ? 0.0 : 0.2 * ((step + c) % 5); }

TEST(SnowStep, WaterBalanceOverManySteps) {
    for (const bool daily : {false, true}) {
        SnowModel s(4, 5);
        double** index = s.m.add("deposition_index", [](int r, int c) { return 0.1 * ((r + c) % 4) - 0.1; });
        double** night = s.m.add("temperature_night", [](int, int) { return 0.0; });
        Section section;
        section.method = daily ? "10" : "1";
        section.step = daily ? 1440 : 60;
        section.CWH = "0.08";
        section.transzone = "1.5";
        section.T0R = "0.5";
        SnowRun run(s, section);
        double** S = run.grid("snowstorage_solid");
        double** L = run.grid("snowstorage_liquid");
        std::vector<double> input(64, 0.0), out(64, 0.0);
        const int steps = daily ? 120 : 600;
        for (int step = 0; step < steps; ++step) {
            const int day = daily ? step % 28 + 1 : step / 24 % 28 + 1;
            const int month = daily ? step / 28 % 12 + 1 : 2;
            std::vector<double> P(64, 0.0);
            for (int r = 1; r <= 4; ++r)
                for (int c = 1; c <= 5; ++c) {
                    s.temperature[r][c] = stepTemperature(step, r, c);
                    night[r][c] = s.temperature[r][c] - 3.0;
                    s.precipitation[r][c] = P[r * 8 + c] = stepPrecipitation(step, r, c);
                }
            run.module.computeStep(0, daily ? 24 : step % 24 + 1, day, month, 2001);
            // What fell, with the deposition gain of the snowy part of each call.
            const double wNight = run.module.getNightFraction(), wDay = run.module.getDayFraction();
            for (int r = 1; r <= 4; ++r)
                for (int c = 1; c <= 5; ++c) {
                    auto fallen = [&](double t) {
                        const double f = std::clamp((0.5 + 1.5 - t) / 3.0, 0.0, 1.0);
                        return P[r * 8 + c] * (1.0 + (daily ? f * index[r][c] : 0.0));
                    };
                    input[r * 8 + c] += daily ? wNight * fallen(night[r][c]) + wDay * fallen(s.temperature[r][c])
                                              : fallen(s.temperature[r][c]);
                    // The deposition gain raises the precipitation once.
                    if (daily) {
                        EXPECT_NEAR(s.precipitation[r][c],
                                    wNight * fallen(night[r][c]) + wDay * fallen(s.temperature[r][c]), 1e-12);
                    }
                    out[r * 8 + c] += run.grid("snowcover_outflow")[r][c];
                }
            run.module.finishStep(0, 1, day, month, 2001);
        }
        double allIn = 0.0, allStored = 0.0, allOut = 0.0;
        for (int r = 1; r <= 4; ++r)
            for (int c = 1; c <= 5; ++c) {
                const double stored = S[r][c] + L[r][c];
                EXPECT_NEAR(input[r * 8 + c], stored + out[r * 8 + c], 1e-9 * (1.0 + input[r * 8 + c])) << r << c;
                allIn += input[r * 8 + c];
                allStored += stored;
                allOut += out[r * 8 + c];
            }
        EXPECT_NEAR(allIn, allStored + allOut, 1e-9 * allIn);
        EXPECT_GT(allOut, 0.0);
        EXPECT_GT(allStored, 0.0);
    }
}

TEST(SnowStep, SlideStripAlongOneRow) {
    for (const bool split : {false, true}) {
        SnowModel s(1, 3);
        if (split) s.m.grids[0]->operator[](1)[3] = 2.0;  // C in another zone
        s.m.zonePositions = {0, 1, 2, 3};
        const double slope[4] = {0, 40, 10, 60};
        for (int r = 1; r <= 1; ++r)
            for (int c = 1; c <= 3; ++c) s.elevation[r][c] = 1000.0 - 100.0 * c;
        s.m.add("slidefraction1", [](int, int) { return 0.0; });
        s.m.add("slidefraction2", [](int, int) { return 0.0; });
        s.m.add("slidefraction3", [](int, int) { return 1.0; });
        s.m.add("slidefraction4", [](int, int) { return 0.0; });
        s.m.add("slope_angle", [&](int, int c) { return slope[c]; });
        s.m.add("snowstorage_solid", [](int, int c) { return c == 1 ? 100.0 : 0.0; });
        for (int c = 1; c <= 3; ++c) s.temperature[1][c] = -5.0;
        Section section;
        section.method = "8";
        section.extras = "temp.asc\n0\ntemp.stat 0\nsurf.asc\n0\nsurf.stat 0\nin.asc\n0\nin.stat 0\nmob.asc\n0\n"
                         "mob.stat 0\ndep.asc\n0\ndep.stat 0\n50\n1\n30\n0.1\n1\n1\n1.0\n";
        SnowRun run(s, section);
        run.module.computeStep(0, 1, 10, 1, 2001);
        run.module.finishStep(0, 1, 10, 1, 2001);
        double** total = run.grid("snow_storage_total");
        EXPECT_NEAR(total[1][1], 90.0, 1e-12);
        if (split) {
            EXPECT_NEAR(total[1][2], 10.0, 1e-12);
            EXPECT_NEAR(total[1][3], 0.0, 1e-12);
        } else {
            EXPECT_NEAR(total[1][2], 0.8, 1e-12);
            EXPECT_NEAR(total[1][3], 9.2, 1e-12);
        }
    }
}

// With response units only each unit's first cell is computed; the others
// take its state at the end of the step.
TEST(SnowStep, ResponseUnitsShareTheStateOfTheirFirstCell) {
    SnowModel s(1, 3);
    std::vector<HRUDefinition> units(2);
    units[1].number = 1;
    units[1].row = 1;
    units[1].column = 1;
    s.m.settings.responseUnits = &units;
    s.m.settings.spinUp = 1;
    s.m.add("HydrologicResponseUnits", [](int, int c) { return c < 3 ? 1.0 : 2.0; });
    s.m.add("MasterHydrologicResponseUnits", [](int, int c) { return c == 2 ? -9999.0 : 1.0; });
    s.m.add("snowstorage_solid", [](int, int c) { return 10.0 * c; });
    for (int c = 1; c <= 3; ++c) {
        s.temperature[1][c] = -2.0;
        s.precipitation[1][c] = 1.0 + c;
    }
    SnowRun run(s, Section{});
    run.module.computeStep(0, 1, 10, 1, 2001);
    run.module.finishStep(0, 1, 10, 1, 2001);
    double** solid = run.grid("snowstorage_solid");
    EXPECT_DOUBLE_EQ(solid[1][1], 12.0);
    EXPECT_DOUBLE_EQ(solid[1][2], 12.0);  // the unit's first cell, not 20 + 3
    EXPECT_DOUBLE_EQ(solid[1][3], 34.0);  // a unit of its own (no definition): computed, not copied
    EXPECT_DOUBLE_EQ(run.grid("snow_fraction")[1][2], 2.0);
}

// The layered snow of the soil model as the snow model links it: four
// layers (levels 0..4) filled from the bottom, upperIndexSnow at the top.
struct LayeredSnow {
    static constexpr int levels = 4;
    std::vector<std::unique_ptr<OwnedStack>> stacks;
    double*** solid;
    double*** liquid;
    explicit LayeredSnow(SnowModel& s) {
        for (const char* name :
             {"SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid", "SnowLayerThickness", "SnowDensity"}) {
            auto stack = std::make_unique<OwnedStack>(nullptr, 1, s.m.nrows, 1, s.m.ncols, levels);
            for (int r = 1; r <= s.m.nrows; ++r)
                for (int c = 1; c <= s.m.ncols; ++c)
                    for (int k = 0; k <= levels; ++k) (*stack)[r][c][k] = k >= 3 ? 10.0 * k + r + 0.1 * c : 0.0;
            const int index = s.m.registry.freeEntry();
            s.m.registry[index].stack = stack->data();
            s.m.registry[index].levelCount = levels;
            s.m.registry[index].gridName = name;
            s.m.registry.markUsed(index);
            stacks.push_back(std::move(stack));
        }
        s.m.add("upperIndexSnow", [](int, int) { return 3.0; });
        solid = stacks[0]->data();
        liquid = stacks[1]->data();
    }
};

// The dump files in the working directory, by name.
std::vector<std::string> dumpFiles(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".dmp") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs f with the working directory set to dir.
template <typename F>
void inDirectory(const std::filesystem::path& dir, F&& f) {
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    f();
    std::filesystem::current_path(before);
}

TEST(SnowStep, BrokenLayeredStacksAreCountedAndDumped) {
    for (const bool closeAfterDump : {false, true}) {
        SCOPED_TRACE(closeAfterDump);
        SnowModel s(2, 3);
        LayeredSnow layers(s);
        // (1,2): solid water above an empty layer; (1,3): liquid water in a
        // layer without solid water; (2,2): both.  The rest is sound.
        layers.solid[1][2][2] = 4.0;
        layers.solid[1][2][3] = 0.0;
        layers.liquid[1][2][3] = 0.0;
        layers.liquid[1][3][2] = 1.0;
        layers.solid[2][2][1] = 2.0;
        layers.liquid[2][2][2] = 0.5;
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c) {
                s.temperature[r][c] = -3.0 - c;
                s.precipitation[r][c] = 2.0;
            }
        s.m.add("snowstorage_solid", [](int r, int c) { return 20.0 * r + c; });
        SnowRun run(s, Section{});
        run.module.linkLayeredSnowStacks(true, nullptr, 0.0);
        run.module.setDumpOptions(true, closeAfterDump, false, 2);
        int code = 0;
        inDirectory(s.m.dir.path(), [&] {
            try {
                run.module.computeStep(0, 12, 7, 3, 2005);
            } catch (int thrown) {
                code = thrown;
            }
        });
        const std::string log = s.m.log.text();
        const std::vector<std::string> files = dumpFiles(s.m.dir.path());
        if (closeAfterDump) {
            // The first broken cell ends the loop: no further cell is computed
            // and 199 comes from the step, after the loop.
            EXPECT_EQ(code, 199);
            EXPECT_EQ(files, std::vector<std::string>{"MPI_0_swes(2)_dump_row_1_col_2_2005030712.dmp"});
            EXPECT_EQ(testsupport::countOf(log, "-------- Snowm odel: command line option -closeAfterDump active!"), 1u);
            EXPECT_NE(log.find(" a dumpfile has been written and Brimo aborts now.\n"), std::string::npos);
            EXPECT_DOUBLE_EQ(run.grid("snow_fraction")[1][2], 2.0);
            EXPECT_DOUBLE_EQ(run.grid("snow_fraction")[1][3], 0.0);
            EXPECT_DOUBLE_EQ(run.grid("snow_fraction")[2][1], 0.0);
            continue;
        }
        // Three detections, at most two files; the entry about the maximum once.
        EXPECT_EQ(code, 0) << log;
        EXPECT_EQ(files, (std::vector<std::string>{"MPI_0_swel(2)_dump_row_1_col_3_2005030712.dmp",
                                                   "MPI_0_swes(2)_dump_row_1_col_2_2005030712.dmp"}));
        EXPECT_EQ(testsupport::countOf(log, "\n ---- Snow model: command line option -dumpmode:<maxDumpFiles> "
                                            "with maxDumpFiles=2 active! --------\n\n 2 has now be written."),
                  1u)
            << log;

        // The bytes of cell (1,2): the four stacks, upperIndexSnow, snow
        // evaporation (no grid: 0), S, L, S + L, T, albedo, the land use,
        // elevation, precipitation (method 1: no wind), then the date as ints.
        const std::string bytes = testsupport::readFile(s.m.dir.path() / files[1]);
        const std::size_t doubles = 4 * (LayeredSnow::levels + 1) + 1 + 6 + 1 + 1 + 1;
        ASSERT_EQ(bytes.size(), doubles * sizeof(double) + 5 * sizeof(std::int32_t));
        std::vector<double> v(doubles);
        std::memcpy(v.data(), bytes.data(), doubles * sizeof(double));
        std::int32_t date[5];
        std::memcpy(date, bytes.data() + doubles * sizeof(double), sizeof date);
        EXPECT_EQ((std::vector<double>(v.begin(), v.begin() + 5)), (std::vector<double>{0, 0, 4, 0, 41.2}));
        EXPECT_DOUBLE_EQ(v[3 * 5 + 4], 41.2);  // density, level 4
        EXPECT_DOUBLE_EQ(v[20], 3.0);
        EXPECT_DOUBLE_EQ(v[21], 0.0);
        const double S = 22.0 + 2.0;  // the snowfall of a cold step, no melt
        EXPECT_DOUBLE_EQ(v[22], S);
        EXPECT_DOUBLE_EQ(v[23], 0.0);
        EXPECT_DOUBLE_EQ(v[24], S);
        EXPECT_DOUBLE_EQ(v[25], -5.0);
        EXPECT_DOUBLE_EQ(v[26], run.grid("albedo")[1][2]);
        EXPECT_DOUBLE_EQ(v[27], 1.0);
        EXPECT_DOUBLE_EQ(v[28], s.elevation[1][2]);
        EXPECT_DOUBLE_EQ(v[29], 2.0);
        EXPECT_EQ((std::vector<std::int32_t>(date, date + 5)), (std::vector<std::int32_t>{0, 12, 7, 3, 2005}));
    }
}

// Tracers in the pack: 10 mm of cold snow on 100 mm, then an hour of melt.
// Tracer 1 evaporates (a concentration that mixes), tracers 2 and 3 do not
// (a mass that leaves with the outflow, tracer 3 at most at 0.1 and decaying
// with a half-life of one day).
TEST(SnowStep, TracersMixIntoThePackAndLeaveWithItsOutflow) {
    std::vector<TracerDescription> table(4);
    for (int n = 1; n <= 3; ++n) {
        table[static_cast<std::size_t>(n)].name = "tr" + std::to_string(n);
        table[static_cast<std::size_t>(n)].path = "t" + std::to_string(n) + "_";
        table[static_cast<std::size_t>(n)].statext = "stat";
        table[static_cast<std::size_t>(n)].gridext = "asc";
    }
    table[1].evaporating = 1;
    table[2].max_conc = 1.0;
    table[3].max_conc = 0.1;
    table[3].radioactive = 1;
    table[3].half_time = 1.0;
    StatisticsDescriptorList descriptors(201);

    // Without an input concentration for a tracer the set-up ends with 33.
    {
        SnowModel s(1, 1);
        SnowRun run(s, Section{});
        int status = 0;
        run.module.initTracers(status, 1, table.data(), descriptors, 200);
        EXPECT_EQ(status, 33);
    }

    SnowModel s(1, 1);
    s.m.add("concflux_tracer_1_irrigation", [](int, int) { return 2.0; });
    s.m.add("concflux_tracer_2_input", [](int, int) { return 3.0; });
    s.m.add("concflux_tracer_3_input", [](int, int) { return 3.0; });
    s.m.add("snowstorage_solid", [](int, int) { return 100.0; });
    SnowRun run(s, Section{});
    int status = -1;
    run.module.initTracers(status, 3, table.data(), descriptors, 200);
    ASSERT_EQ(status, 0) << s.m.log.text();
    const auto stored = [&](int n) { return run.grid(("concstor_tracer_" + std::to_string(n) + "_snow_model").c_str())[1][1]; };
    const auto flux = [&](int n) { return run.grid(("concflux_tracer_" + std::to_string(n) + "_snow_model").c_str())[1][1]; };

    s.temperature[1][1] = -5.0;
    s.precipitation[1][1] = 10.0;
    run.module.computeStep(0, 1, 10, 1, 2001);
    run.module.finishStep(0, 1, 10, 1, 2001);
    EXPECT_DOUBLE_EQ(stored(1), 2.0 * 10.0 / 110.0);
    EXPECT_DOUBLE_EQ(stored(2), 30.0);
    EXPECT_DOUBLE_EQ(stored(3), 30.0);
    EXPECT_DOUBLE_EQ(flux(2), 0.0);

    // 0.625 mm leave (DDF 3, 5 degrees, one hour); 109.375 mm stay.
    s.temperature[1][1] = 5.0;
    s.precipitation[1][1] = 0.0;
    run.module.computeStep(0, 2, 10, 1, 2001);
    run.module.finishStep(0, 2, 10, 1, 2001);
    const double outflow = run.grid("snowcover_outflow")[1][1];
    ASSERT_DOUBLE_EQ(outflow, 0.625);
    EXPECT_DOUBLE_EQ(stored(1), 20.0 / 110.0);
    EXPECT_DOUBLE_EQ(flux(1), 20.0 / 110.0);
    // Tracer 2 leaves in proportion to the water; its mass is kept.
    EXPECT_DOUBLE_EQ(flux(2), 30.0 / 110.0);
    EXPECT_NEAR(stored(2) + flux(2) * outflow, 30.0, 1e-12);
    // Tracer 3 decays for one hour, then leaves at its highest concentration.
    EXPECT_DOUBLE_EQ(flux(3), 0.1);
    // (the decay of the tracer storage works with a rounded ln 2)
    EXPECT_NEAR(stored(3), 30.0 * std::pow(0.5, 1.0 / 24.0) - 0.0625, 1e-8);
    run.module.releaseTracers();
}

// The tracer tables of the pack: per zone the concentration of its water,
// each cell weighted by its water (a tracer that does not evaporate is held
// as mass: its concentration is that mass over the water).
TEST(SnowStep, TracerTablesWeighTheCellsOfAZone) {
    std::vector<TracerDescription> table(3);
    for (int n = 1; n <= 2; ++n) {
        table[static_cast<std::size_t>(n)].name = "tr" + std::to_string(n);
        table[static_cast<std::size_t>(n)].statext = "stat";
        table[static_cast<std::size_t>(n)].gridext = "asc";
        table[static_cast<std::size_t>(n)].statcode = 2001;
    }
    table[1].evaporating = 1;
    StatisticsDescriptorList descriptors(201);
    SnowModel s(1, 2);
    s.m.add("concflux_tracer_1_input", [](int, int c) { return c == 1 ? 1.0 : 5.0; });
    s.m.add("concflux_tracer_2_input", [](int, int c) { return c == 1 ? 1.0 : 5.0; });
    s.m.add("snowstorage_solid", [](int, int c) { return c == 1 ? 90.0 : 290.0; });
    {
        SnowRun run(s, Section{});
        int status = -1;
        run.module.initTracers(status, 2, table.data(), descriptors, 200);
        ASSERT_EQ(status, 0) << s.m.log.text();
        // 10 mm of cold snow on each cell: 100 mm at 0.1 and 300 mm at 1/6.
        for (int c = 1; c <= 2; ++c) {
            s.temperature[1][c] = -5.0;
            s.precipitation[1][c] = 10.0;
        }
        run.module.computeStep(0, 1, 10, 1, 2001);
        run.module.finishStep(0, 1, 10, 1, 2001);
        run.module.flushStatistics();
        run.module.releaseTracers();
    }
    const auto lastValue = [&](const std::string& file) {
        std::istringstream lines(testsupport::readFile(s.m.dir.path() / file));
        std::string line, last;
        while (std::getline(lines, line))
            if (!line.empty()) last = line;
        std::istringstream words(last);
        std::string w;
        for (int k = 0; k < 5; ++k) words >> w;
        return std::stod(w);
    };
    EXPECT_NEAR(lastValue("tr1snow_.sta"), (0.1 * 100.0 + 50.0 / 300.0 * 300.0) / 400.0, 1e-6);
    EXPECT_NEAR(lastValue("tr2snow_.sta"), (10.0 + 50.0) / 400.0, 1e-6);
}

// Both kinds of tracer over two days of snowfall, rain and melt on a small
// grid, with and without liquid water held in the pack: in every cell and
// step the load that fell equals the load of the outflow plus the change of
// the pack's load (a mass, or a concentration times the pack's water).  The
// evaporating tracer of constant concentration 2 never leaves with more.
TEST(SnowStep, TracerLoadsClosePerCellAndStep) {
    std::vector<TracerDescription> tracers(3);
    for (int n = 1; n <= 2; ++n) {
        tracers[static_cast<std::size_t>(n)].name = "tr" + std::to_string(n);
        tracers[static_cast<std::size_t>(n)].statext = "stat";
        tracers[static_cast<std::size_t>(n)].gridext = "asc";
        tracers[static_cast<std::size_t>(n)].max_conc = 1e6;
    }
    tracers[2].evaporating = 1;
    for (const char* cwh : {"0", "0.1"}) {
        SCOPED_TRACE(std::string("CWH ") + cwh);
        SnowModel s(3, 4);
        s.m.add("concflux_tracer_1_input", [](int r, int c) { return 0.5 * r + c; });
        s.m.add("concflux_tracer_2_input", [](int, int) { return 2.0; });
        Section section;
        section.CWH = cwh;
        SnowRun run(s, section);
        StatisticsDescriptorList descriptors(201);
        int status = -1;
        run.module.initTracers(status, 2, tracers.data(), descriptors, 200);
        ASSERT_EQ(status, 0) << s.m.log.text();
        double** mass = run.grid("concstor_tracer_1_snow_model");
        double** massOut = run.grid("concflux_tracer_1_snow_model");
        double** conc = run.grid("concstor_tracer_2_snow_model");
        double** concOut = run.grid("concflux_tracer_2_snow_model");
        double** solid = run.grid("snowstorage_solid");
        double** liquid = run.grid("snowstorage_liquid");
        double** outflow = run.grid("snowcover_outflow");
        double melted = 0.0;
        for (int step = 0; step < 48; ++step) {
            std::vector<double> before1, before2;
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 4; ++c) {
                    s.temperature[r][c] = stepTemperature(step, r, c);
                    s.precipitation[r][c] = stepPrecipitation(step, r, c) * 5.0;
                    before1.push_back(mass[r][c]);
                    before2.push_back(conc[r][c] * (solid[r][c] + liquid[r][c]));
                }
            run.module.computeStep(0, step % 24 + 1, 12, 3, 2001);
            run.module.finishStep(0, step % 24 + 1, 12, 3, 2001);
            std::size_t k = 0;
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 4; ++c, ++k) {
                    const double P = s.precipitation[r][c];
                    EXPECT_NEAR((0.5 * r + c) * P, massOut[r][c] * outflow[r][c] + mass[r][c] - before1[k], 1e-10)
                        << "step " << step;
                    EXPECT_NEAR(2.0 * P,
                                concOut[r][c] * outflow[r][c] + conc[r][c] * (solid[r][c] + liquid[r][c]) - before2[k],
                                1e-10)
                        << "step " << step;
                    if (outflow[r][c] > 0.0) {
                        EXPECT_LE(concOut[r][c], 2.0 + 1e-12);
                    }
                    melted += outflow[r][c];
                }
        }
        EXPECT_GT(melted, 1.0);
        run.module.releaseTracers();
    }
}

// The tracer of the pack follows its snow where the snow is copied or
// moved: a cell of a response unit takes its first cell's tracer with its
// state, and the slides carry the load of the snow they move (the strip of
// SlideStripAlongOneRow, 100 mm at concentration 5 on A): every cell's pack
// shows 5 and the strip keeps its load.
TEST(SnowStep, TracersFollowTheSnowOfResponseUnitsAndSlides) {
    std::vector<TracerDescription> table(2);
    table[1].name = "tr1";
    table[1].statext = "stat";
    table[1].gridext = "asc";
    table[1].max_conc = 1e6;
    StatisticsDescriptorList descriptors(201);
    {
        SnowModel s(1, 3);
        std::vector<HRUDefinition> units(2);
        units[1].number = 1;
        units[1].row = 1;
        units[1].column = 1;
        s.m.settings.responseUnits = &units;
        s.m.settings.spinUp = 1;
        s.m.add("HydrologicResponseUnits", [](int, int c) { return c < 3 ? 1.0 : 2.0; });
        s.m.add("MasterHydrologicResponseUnits", [](int, int c) { return c == 2 ? -9999.0 : 1.0; });
        s.m.add("snowstorage_solid", [](int, int c) { return 10.0 * c; });
        s.m.add("concflux_tracer_1_input", [](int, int c) { return 1.0 + c; });
        for (int c = 1; c <= 3; ++c) {
            s.temperature[1][c] = -2.0;
            s.precipitation[1][c] = 1.0 + c;
        }
        SnowRun run(s, Section{});
        int status = -1;
        run.module.initTracers(status, 1, table.data(), descriptors, 200);
        ASSERT_EQ(status, 0) << s.m.log.text();
        run.module.computeStep(0, 1, 10, 1, 2001);
        run.module.finishStep(0, 1, 10, 1, 2001);
        double** mass = run.grid("concstor_tracer_1_snow_model");
        EXPECT_DOUBLE_EQ(mass[1][1], 2.0 * 2.0);
        EXPECT_DOUBLE_EQ(mass[1][2], mass[1][1]);  // the unit's first cell, not 3 * 3
        EXPECT_DOUBLE_EQ(mass[1][3], 4.0 * 4.0);
        run.module.releaseTracers();
    }
    for (const bool evaporating : {false, true}) {
        SCOPED_TRACE(evaporating ? "evaporating" : "mass");
        table[1].evaporating = evaporating ? 1 : 0;
        SnowModel s(1, 3);
        s.m.zonePositions = {0, 1, 2, 3};
        const double slope[4] = {0, 40, 10, 60};
        for (int c = 1; c <= 3; ++c) s.elevation[1][c] = 1000.0 - 100.0 * c;
        s.m.add("slidefraction1", [](int, int) { return 0.0; });
        s.m.add("slidefraction2", [](int, int) { return 0.0; });
        s.m.add("slidefraction3", [](int, int) { return 1.0; });
        s.m.add("slidefraction4", [](int, int) { return 0.0; });
        s.m.add("slope_angle", [&](int, int c) { return slope[c]; });
        s.m.add("snowstorage_solid", [](int, int c) { return c == 1 ? 100.0 : 0.0; });
        s.m.add("concflux_tracer_1_input", [](int, int) { return 5.0; });
        for (int c = 1; c <= 3; ++c) s.temperature[1][c] = -5.0;
        Section section;
        section.method = "8";
        SnowRun run(s, section);
        int status = -1;
        run.module.initTracers(status, 1, table.data(), descriptors, 200);
        ASSERT_EQ(status, 0) << s.m.log.text();
        double** stored = run.grid("concstor_tracer_1_snow_model");
        stored[1][1] = evaporating ? 5.0 : 500.0;
        run.module.computeStep(0, 1, 10, 1, 2001);
        run.module.finishStep(0, 1, 10, 1, 2001);
        double** total = run.grid("snow_storage_total");
        ASSERT_NEAR(total[1][3], 9.2, 1e-12);
        double load = 0.0;
        for (int c = 1; c <= 3; ++c) {
            const double c0 = evaporating ? stored[1][c] : stored[1][c] / total[1][c];
            EXPECT_NEAR(c0, 5.0, 1e-12) << c;
            load += evaporating ? stored[1][c] * total[1][c] : stored[1][c];
        }
        EXPECT_NEAR(load, 500.0, 1e-10);
        run.module.releaseTracers();
    }
}

TEST(SnowStep, OneAndManyThreadsGiveTheSameGrids) {
    const ParallelThresholdForTest everyLoopInParallel(0);
    auto runWith = [](int threads) {
        omp_set_num_threads(threads);
        SnowModel s(9, 7);
        Section section;
        section.method = "2";
        section.CWH = "0.05";
        s.m.add("wind_speed", [](int r, int c) { return 1.0 + (r * c) % 4; });
        s.m.add("concflux_tracer_1_input", [](int r, int c) { return 0.1 * r + 0.01 * c; });
        SnowRun run(s, section);
        // A tracer that does not evaporate, so that the pack holds its mass.
        std::vector<TracerDescription> tracers(2);
        tracers[1].name = "tra";
        tracers[1].max_conc = 0.5;
        StatisticsDescriptorList descriptors(201);
        int status = -1;
        run.module.initTracers(status, 1, tracers.data(), descriptors, 200);
        EXPECT_EQ(status, 0);
        for (int step = 0; step < 48; ++step) {
            for (int r = 1; r <= 9; ++r)
                for (int c = 1; c <= 7; ++c) {
                    s.temperature[r][c] = stepTemperature(step, r, c);
                    s.precipitation[r][c] = stepPrecipitation(step, r, c);
                }
            run.module.computeStep(0, step % 24 + 1, 12, 3, 2001);
            run.module.finishStep(0, step % 24 + 1, 12, 3, 2001);
        }
        std::vector<double> values;
        for (const char* n : {"snowstorage_solid", "snowstorage_liquid", "snow_storage_total", "snow_age", "days_snow",
                              "snowcover_outflow", "albedo", "concstor_tracer_1_snow_model",
                              "concflux_tracer_1_snow_model"})
            for (int r = 1; r <= 9; ++r)
                for (int c = 1; c <= 7; ++c) values.push_back(run.grid(n)[r][c]);
        run.module.releaseTracers();
        return values;
    };
    const int maximum = omp_get_max_threads();
    const std::vector<double> one = runWith(1);
    const std::vector<double> many = runWith(std::max(4, maximum));
    omp_set_num_threads(maximum);
    EXPECT_TRUE(one == many);
}

}  // namespace
