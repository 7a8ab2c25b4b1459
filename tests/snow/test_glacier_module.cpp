// The glacier part of the snow module through control files and steps: the
// "[ice_firn]" section with its checks, the firn of a cold start, the
// glacier share of the subbasins, the melt of snow, firn and ice on glacier
// cells against hand values and the cell's water balance, the linear
// storages of the glacier runoff against their closed form, and the
// "[snow_model]" section of the storage content file.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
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

// "[snow_model]" with method 1, no rain-snow transition width, T0 and T0R 0.
std::string snowSection(int step, const std::string& CWH = "0") {
    std::ostringstream s;
    s << "[snow_model]\n1\n" << step << "\n1\n0.0001\n0\n0\n" << CWH << "\n0.5\n3\n2\n0.5\n0.01\n1\n3\n0.4\n0.9\n"
      << "rain.asc\n0\nrain.stat 0\nsnow.asc\n0\nsnow.stat 0\ndays.asc\n0\ndays.stat 0\nage.asc\n0\nage.stat 0\n"
      << "albedo.stat 0\nout.asc\n0\nout.stat 0\nmelt.asc\n0\nmelt.stat 0\nsolid.asc\n0\nliquid.asc\n0\n"
      << "storage.stat 0\ntotal.asc\n0\n0\n";
    return s.str();
}

// "[ice_firn]" by rows; rows 23 to 53 only for the dynamic methods.
struct IceFirn {
    std::string method = "11";
    std::string DDFice = "6", DDFfirn = "4", DDFsnow = "3", MF = "0";
    std::string kice = "24", kfirn = "24", ksnow = "24";
    std::string Qice = "0", Qfirn = "0", Qsnow = "0";
    std::string Aice_min = "0.001", Asnow_min = "0.0005";
    std::string qglac = "qglac.txt 2001";
    std::string firnRow = "3 2000 2 firn levels, base, per metre";
    std::string evalRow = "9 30 month and day";
    std::string vaRow = "0.0285 1.357 5 1";
    std::string debris = "1";
    std::string row53 = "1000 0.25";
    std::string text() const {
        std::ostringstream s;
        s << "[ice_firn]\n" << method << "\n" << DDFice << "\n" << DDFfirn << "\n" << DDFsnow << "\n" << MF
          << "\n" << Aice_min << "\n0.002\n" << Asnow_min << "\n0.001\n" << kice << "\n" << kfirn << "\n" << ksnow << "\n" << Qice << "\n"
          << Qfirn << "\n" << Qsnow << "\nfirnmelt.asc\n0\nqfirn.txt 2001\nicemelt.asc\n0\nqice.txt 2001\n"
          << qglac << "\n";
        const int m = std::atoi(method.c_str());
        if (m < 11) return s.str();
        s << "qsnowglac.txt 2001\n0\n" << firnRow << "\n" << evalRow << "\n" << vaRow << "\nfirn.stk\n0\n"
          << "firn.txt 0\ngmb.asc\n0\ngmbold.asc\n0\ngmb1.txt 0\ngmb2.txt 0\n" << debris << "\nsnowglac.txt 0\n"
          << "sg.asc\n0\nlg.asc\n0\ntg.asc\n0\nsmg.asc\n0\nstg.asc\n0\nsntg.asc\n0\nseg.asc\n0\n" << row53 << "\n";
        return s.str();
    }
};

// One row of cells (zone 1) with a glacier share and glacier codes.
struct GlacierModel {
    SmallModel m;
    double** precipitation;
    double** temperature;
    double** night;
    double** share;
    double** codes;
    GlacierModel(int cols, const std::function<double(int, int)>& glacier, const char* grid = "GlacierizedCells",
                 double elevation = 2150.0)
        : m(1, cols, 100.0) {
        m.add("[elevation_model]", [=](int, int) { return elevation; });
        m.add("zonegrid_soilmodel", [](int, int) { return 1.0; });
        m.add("albedo", [](int, int) { return 0.2; });
        m.add("landuse1", [](int, int) { return 1.0; });
        precipitation = m.add("precipitation", [](int, int) { return 0.0; });
        temperature = m.add("temperature", [](int, int) { return 5.0; });
        night = m.add("temperature_night", [](int, int) { return 5.0; });
        share = m.add(grid, glacier);
        codes = m.add("GlacierCodes", [=](int r, int c) { return glacier(r, c) > 0.0 ? 7.0 : -9999.0; });
    }
};

int construct(GlacierModel& g, const std::string& text) {
    g.m.control(text);
    try {
        schneemodellklasse module(g.m.settings);
        module.releaseModule();
        return 0;
    } catch (int code) {
        return code;
    }
}

TEST(GlacierSection, RowsChecksAndTheirCodes) {
    struct Case {
        const char* what;
        std::function<void(IceFirn&, GlacierModel&)> change;
        int code;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"method 3", [](IceFirn& s, GlacierModel&) { s.method = "3"; }, 80, "Method for glacier melt must be 1"},
        {"glacier cell without code", [](IceFirn&, GlacierModel& g) { g.codes[1][3] = -9999.0; }, 80,
         "GlacierCodes (must be an integer ID for each separate glacier) at row 1 and col 3"},
        {"no glacier cell",
         [](IceFirn&, GlacierModel& g) {
             for (int c = 1; c <= 3; ++c) g.share[1][c] = 0.0;
         },
         80, "There are no glacierized cells in GlacierizedCells-grid"},
        {"codes only outside the zones",
         [](IceFirn&, GlacierModel& g) {
             for (int c = 1; c <= 3; ++c) g.codes[1][c] = c == 3 ? -9999.0 : 0.0;
             g.share[1][3] = 0.0;
         },
         80, "grid (GlacierCodes)contains nodata values only"},
        {"row 25 short", [](IceFirn& s, GlacierModel&) { s.firnRow = "3 2000"; }, 80,
         "Could not read the three parameters firn_levels"},
        {"row 26 short", [](IceFirn& s, GlacierModel&) { s.evalRow = "9"; }, 80,
         "Could not read the two parameters GMBEvalDay"},
        {"row 27 short", [](IceFirn& s, GlacierModel&) { s.vaRow = "0.0285 1.357 5"; }, 80,
         "Could not read the four parameters VAscaling"},
        {"new glacier share 0", [](IceFirn& s, GlacierModel&) { s.row53 = "1000 0"; }, 80, "relSizeNewGlacier"},
        {"new glacier share 1.5", [](IceFirn& s, GlacierModel&) { s.row53 = "1000 1.5"; }, 80, "is 1.5"},
        {"method 1 with GlacierizedCells only", [](IceFirn& s, GlacierModel&) { s.method = "1"; }, 33, "ice_firn"},
        {"unreadable DDFice", [](IceFirn& s, GlacierModel&) { s.DDFice = "x"; }, 80,
         "[ice_firn]: DDFice = x is not a number; allowed: [0, inf)"},
        {"a glacier in two subbasins", [](IceFirn&, GlacierModel& g) { g.m.grid("zonegrid_soilmodel")[1][3] = 2.0; },
         84,
         "glacier 7 is located in more than one subbasin:\nFirst cell was found in subbasin 1,\nwhereas the cell in "
         "row 1 and col 3 belongs to subbasin 2.\nPlease make sure"},
        // The glacierized share of a cell and the seasonal coefficients.
        {"glacier share nan", [](IceFirn&, GlacierModel& g) { g.share[1][3] = std::nan(""); }, 80,
         "GlacierizedCells, GlacierizedCells cell row 1 column 3: glacier share = nan is not a finite "
         "number\n"},
        {"ice coefficient minimum above its maximum", [](IceFirn& s, GlacierModel&) { s.Aice_min = "0.003"; }, 80,
         "[ice_firn]: Aice_min = 0.003 is out of range; allowed: [0, 0.002]"},
        {"snow coefficient minimum above its maximum", [](IceFirn& s, GlacierModel&) { s.Asnow_min = "0.002"; }, 80,
         "[ice_firn]: Asnow_min = 0.002 is out of range; allowed: [0, 0.001]"},
    };
    for (const Case& c : cases) {
        GlacierModel g(3, [](int, int col) { return col == 2 ? 0.0 : 0.5; });
        IceFirn s;
        c.change(s, g);
        EXPECT_EQ(construct(g, snowSection(1440) + s.text()), c.code) << c.what << "\n" << g.m.log.text();
        EXPECT_NE(g.m.log.text().find(c.text), std::string::npos) << c.what << "\n" << g.m.log.text();
    }
    // A glacier grid without the section cannot run.
    GlacierModel bare(2, [](int, int) { return 1.0; });
    EXPECT_EQ(construct(bare, snowSection(1440)), 17);
}

TEST(GlacierSection, SettingsColdStartFirnAndSubbasinShares) {
    // Shares 1, 0.5, 0 and nodata outside the subbasin: 1.5 glacierized, 1.5 not.
    GlacierModel g(4, [](int, int c) { return c == 1 ? 1.0 : c == 2 ? 0.5 : 0.0; });
    g.m.grid("zonegrid_soilmodel")[1][4] = -9999.0;
    g.m.grid("[elevation_model]")[1][2] = 1900.0;
    IceFirn s;
    s.evalRow = "7 15";
    s.row53 = "800";  // one number: it replaces the threshold, the share keeps 0.25
    g.m.control(snowSection(1440) + s.text());
    schneemodellklasse module(g.m.settings);
    EXPECT_EQ(module.getGlacierMethod(), 11);
    EXPECT_EQ(module.getGMBEvalMonth(), 7);
    EXPECT_EQ(module.getGMBEvalDay(), 15);
    EXPECT_DOUBLE_EQ(module.getMaxSnowPackToCreateGlacier(), 800.0);
    EXPECT_DOUBLE_EQ(module.getRelSizeNewGlacier(), 0.25);
    EXPECT_NE(g.m.log.text().find("Could not read the two optional parameters maxSnowPackToCreateGlacier"),
              std::string::npos);
    const auto& shares = module.getSubbasinGlacierShares();
    ASSERT_EQ(shares.size(), 2u);
    EXPECT_EQ(shares[1].glacierPresent, 1);
    EXPECT_DOUBLE_EQ(shares[1].glacierizedSum, 1.5);
    EXPECT_DOUBLE_EQ(shares[1].unglacierizedSum, 1.5);
    // 150 m above the base, 2 mm per metre, three levels: 300 each, 900 in
    // level 0 and the grid; below the base none; no glacier: nodata.
    const int entry = g.m.registry.find("firn_WE_stack", false);
    ASSERT_GT(entry, 0);
    double*** stack = g.m.registry[entry].stack;
    ASSERT_NE(stack, nullptr);
    for (int k = 1; k <= 3; ++k) EXPECT_DOUBLE_EQ(stack[1][1][k], 300.0) << k;
    EXPECT_DOUBLE_EQ(stack[1][1][0], 900.0);
    EXPECT_DOUBLE_EQ(g.m.registry[entry].grid[1][1], 900.0);
    EXPECT_DOUBLE_EQ(stack[1][2][0], 0.0);
    EXPECT_DOUBLE_EQ(stack[1][3][1], -9999.0);
    // The grids of the glacier part are there, in their order.
    int last = 0;
    for (const char* name : {"melt_from_firn", "melt_from_ice", "firn_WE_stack", "GlacierMassBalance",
                             "OldGlacierMassBalance", "SolidSnowStorage_onGlacier", "LiquidSnowStorage_onGlacier",
                             "TotalSnowStorage_onGlacier", "GlacierizedCellsOld", "GlacierCodesOld",
                             "SnowMelt_onGlacier", "SnowEvaporation_onGlacier"}) {
        const int index = g.m.registry.find(name, false);
        EXPECT_GT(index, last) << name;
        last = index;
    }
    // One glacier (code 7) of 1 + 0.5 cells of 100 m: 0.015 km2, its range
    // set by the first cell, widened only by cells without firn.
    const GlacierList& list = module.getGlacierList();
    ASSERT_EQ(list.records.size(), 1u);
    const GlacierRecord& glacier = list.records[0];
    EXPECT_EQ(glacier.code, 7);
    EXPECT_EQ(glacier.subbasin, 1);
    EXPECT_EQ(glacier.cellCount, 2);
    EXPECT_NEAR(glacier.area, 0.015, 1e-15);
    EXPECT_NEAR(glacier.volume, 0.0285 * std::pow(0.015, 1.357), 1e-15);
    EXPECT_DOUBLE_EQ(glacier.oldArea, 0.0543);
    EXPECT_DOUBLE_EQ(glacier.lowestElevation, 1900.0);
    EXPECT_DOUBLE_EQ(glacier.highestElevation, 2150.0);
    module.releaseModule();
    EXPECT_EQ(g.m.registry.find("firn_WE_stack", false), 0);

    // Static method 1: the snow-on-glacier table takes its name from row 22.
    GlacierModel fixed(2, [](int, int c) { return c / 2.0; }, "ice_firn");
    IceFirn staticSection;
    staticSection.method = "1";
    staticSection.qglac = "qglac.txt 1001";
    EXPECT_EQ(construct(fixed, snowSection(1440) + staticSection.text()), 0) << fixed.m.log.text();
    EXPECT_TRUE(std::filesystem::exists(fixed.m.dir.path() / "qglac_qsgl_.txt"));
}

// A glacier share outside 0..1 is held to it: the run is that of the held
// value.  The static methods' value 2 marks a firn cell, glacierized whole.
TEST(GlacierSection, SharesAreHeldToZeroToOne) {
    const auto sums = [](const std::function<double(int, int)>& values, const char* grid, const char* method) {
        GlacierModel g(3, values, grid);
        IceFirn section;
        section.method = method;
        g.m.control(snowSection(1440) + section.text());
        schneemodellklasse module(g.m.settings);
        const auto share = module.getSubbasinGlacierShares().at(1);
        std::vector<double> held{g.share[1][1], g.share[1][2], g.share[1][3]};
        module.releaseModule();
        return std::make_pair(std::make_pair(share.glacierizedSum, share.unglacierizedSum), held);
    };
    // Dynamic: 5 and -0.5 become 1 and 0 in the grid.
    const auto written = sums([](int, int c) { return c == 1 ? -0.5 : c == 2 ? 0.5 : 5.0; }, "GlacierizedCells", "11");
    const auto heldByHand = sums([](int, int c) { return c == 1 ? 0.0 : c == 2 ? 0.5 : 1.0; }, "GlacierizedCells", "11");
    EXPECT_EQ(written.first, heldByHand.first);
    EXPECT_EQ(written.second, (std::vector<double>{0.0, 0.5, 1.0}));
    EXPECT_DOUBLE_EQ(written.first.first, 1.5);
    // Static: ice (1) and firn (2) cells count whole, the value stays.
    const auto firn = sums([](int, int c) { return c == 1 ? 1.0 : c == 2 ? 2.0 : 0.0; }, "ice_firn", "1");
    EXPECT_DOUBLE_EQ(firn.first.first, 2.0);
    EXPECT_DOUBLE_EQ(firn.first.second, 1.0);
    EXPECT_EQ(firn.second, (std::vector<double>{1.0, 2.0, 0.0}));
}

// One daily step at 5 degrees (T0 0, DDFice 6, DDFsnow 3) on cells that
// each show one rule, for the methods without (11) and with (13) the snow
// method's kernel on the glacier part.
TEST(GlacierStep, SnowFirnAndIceMeltAndTheWaterBalanceOfEachCell) {
    struct Cell {
        const char* what;
        double share, T, P, snowOnGlacier, elevation, debris, unload;
        // Expected after the step (per method 11 / 13 where they differ).
        double ice11, ice13, firn11, firn13, snowMelt, snowLeft;
        std::vector<double> firnLevels11, firnLevels13;
    };
    const double nd = -9999.0;
    // Ice cells lie below the firn base (no firn), firn cells 2.5 m above it
    // (5 mm in each of three levels).  Method 11 melts firn with DDFfirn 4,
    // method 13 with MF 6 (radiation 0); ice with DDFice 6 and MF 6 alike,
    // times the global debris scaling 1.5 and the cell's debris value.
    const std::vector<Cell> cells = {
        {"bare ice, debris 0.5 scaled by 1.5", 1, 5, 0, 0, 1900, 0.5, 0, 22.5, 22.5, 0, 0, 0, 0, {}, {}},
        {"snow melts first, ice takes the rest", 1, 5, 0, 10, 1900, nd, 0, 35, 35, 0, 0, 10, 0, {}, {}},
        {"snow left: no ice melt; rain runs off", 1, 5, 4, 100, 1900, nd, 0, 0, 0, 0, 0, 19, 85, {}, {}},
        {"firn 12 of 15 (method 13: 18)", 1, 3, 0, 0, 2002.5, nd, 0, 0, 3, 12, 15, 0, 0, {0, 0, 3}, {0, 0, 0}},
        {"firn 20 of 15: 5 to ice (13: 30, 15)", 1, 5, 0, 0, 2002.5, nd, 0, 5, 15, 15, 15, 0, 0, {0, 0, 0}, {0, 0, 0}},
        {"half glacier, canopy snow stays off it", 0.5, -5, 2, 0, 1900, nd, 3, 0, 0, 0, 0, 0, 2, {}, {}},
    };
    const int n = static_cast<int>(cells.size());
    for (const char* method : {"11", "13"}) {
        const bool m13 = std::string(method) == "13";
        GlacierModel g(n, [&](int, int c) { return cells[static_cast<std::size_t>(c - 1)].share; });
        double** solidG = g.m.add("SolidSnowStorage_onGlacier", [&](int, int c) {
            return cells[static_cast<std::size_t>(c - 1)].snowOnGlacier;
        });
        g.m.add("LiquidSnowStorage_onGlacier", [](int, int) { return 0.0; });
        g.m.add("TotalSnowStorage_onGlacier", [&](int, int c) {
            return cells[static_cast<std::size_t>(c - 1)].snowOnGlacier;
        });
        g.m.add("debris_on_glaciers", [&](int, int c) { return cells[static_cast<std::size_t>(c - 1)].debris; });
        g.m.add("Snow_canopy_unload_solid", [&](int, int c) { return cells[static_cast<std::size_t>(c - 1)].unload; });
        g.m.add("global_radiation", [](int, int) { return 0.0; });
        for (int c = 1; c <= n; ++c) {
            const Cell& cell = cells[static_cast<std::size_t>(c - 1)];
            g.m.grid("[elevation_model]")[1][c] = cell.elevation;
            g.temperature[1][c] = g.night[1][c] = cell.T;
            g.precipitation[1][c] = cell.P;
        }
        IceFirn section;
        section.method = method;
        section.MF = "6";
        section.debris = "1.5";
        section.firnRow = "3 2000 2";
        g.m.control(snowSection(1440) + section.text());
        schneemodellklasse module(g.m.settings);
        module.linkInputGrids(false);
        double** firn = g.m.grid("firn_WE_stack");
        std::vector<double> before(static_cast<std::size_t>(n) + 1);
        for (int c = 1; c <= n; ++c)
            before[static_cast<std::size_t>(c)] = solidG[1][c] + (firn[1][c] > 0.0 ? firn[1][c] : 0.0);
        module.computeStep(0, 24, 10, 7, 2001);
        module.finishStep(0, 24, 10, 7, 2001);
        const int stackEntry = g.m.registry.find("firn_WE_stack", false);
        double*** stack = g.m.registry[stackEntry].stack;
        for (int c = 1; c <= n; ++c) {
            const Cell& cell = cells[static_cast<std::size_t>(c - 1)];
            SCOPED_TRACE(std::string(method) + ": " + cell.what);
            const double ice = g.m.grid("melt_from_ice")[1][c];
            const double firnMelt = g.m.grid("melt_from_firn")[1][c];
            const double snowMelt = g.m.grid("SnowMelt_onGlacier")[1][c];
            EXPECT_NEAR(ice, m13 ? cell.ice13 : cell.ice11, 1e-12);
            EXPECT_NEAR(firnMelt, m13 ? cell.firn13 : cell.firn11, 1e-12);
            EXPECT_NEAR(snowMelt, cell.snowMelt, 1e-12);
            const double Sg = solidG[1][c];
            const double Lg = g.m.grid("LiquidSnowStorage_onGlacier")[1][c];
            EXPECT_NEAR(Sg + Lg, cell.snowLeft, 1e-12);
            const std::vector<double>& levels = m13 ? cell.firnLevels13 : cell.firnLevels11;
            for (std::size_t k = 0; k < levels.size(); ++k) EXPECT_NEAR(stack[1][c][k + 1], levels[k], 1e-12) << k;
            // The glacier part gains the precipitation and loses its melt:
            // the mass balance is the change of its snow and firn less the ice.
            const double F = firn[1][c] > 0.0 ? firn[1][c] : 0.0;
            const double balance = g.m.grid("GlacierMassBalance")[1][c];
            EXPECT_NEAR(balance, cell.P - snowMelt - firnMelt - ice, 1e-12);
            EXPECT_NEAR(balance, Sg + Lg + F - before[static_cast<std::size_t>(c)] - ice, 1e-12);
            // The ordinary snow takes the canopy snow besides the snowfall;
            // "snow_fraction" holds the snowfall only.
            const double S = g.m.grid("snowstorage_solid")[1][c] + g.m.grid("snowstorage_liquid")[1][c];
            const double outflow = g.m.grid("snowcover_outflow")[1][c];
            EXPECT_NEAR(S + outflow, cell.P + cell.unload, 1e-12);
            EXPECT_NEAR(g.m.grid("snow_fraction")[1][c] + g.m.grid("rain_fraction")[1][c], cell.P, 1e-12);
        }
        module.releaseModule();
    }
}

// A tracer of constant concentration 5 in the precipitation of cells with
// glacier shares 0, 0.5 and 1, through days of snow, rain and melt of the
// snow and then of the ice below it.  Both snow packs of a cell (the part
// without glacier, and the snow on the glacier part) hold the tracer of what
// fell on them and let it go with their outflow, so per pack, cell and step
// the load that fell equals the outflow's load plus the change of the
// pack's load; the ice melt carries none.  With runoff storages far faster
// than the step the glacier runoff of the subbasin carries, in every step,
// the load that the melt of the snow on the glaciers brought, over the
// subbasin's area; no outflow shows more than 5, and the ice melt dilutes
// the glacier runoff below it.
TEST(GlacierStep, TheTracerFollowsBothSnowPacksOfACellIntoTheGlacierRunoff) {
    std::vector<TracerDescription> table(3);
    for (int n = 1; n <= 2; ++n) {
        table[static_cast<std::size_t>(n)].name = "tr" + std::to_string(n);
        table[static_cast<std::size_t>(n)].statext = "stat";
        table[static_cast<std::size_t>(n)].gridext = "asc";
        table[static_cast<std::size_t>(n)].max_conc = 1e6;
    }
    table[2].evaporating = 1;
    const double shares[] = {0.0, 0.5, 1.0};
    GlacierModel g(3, [&](int, int c) { return shares[c - 1]; }, "GlacierizedCells", 1900.0);
    g.m.add("SolidSnowStorage_onGlacier", [](int, int) { return 20.0; });
    g.m.add("LiquidSnowStorage_onGlacier", [](int, int) { return 0.0; });
    g.m.add("TotalSnowStorage_onGlacier", [](int, int) { return 20.0; });
    g.m.add("debris_on_glaciers", [](int, int) { return 1.0; });
    g.m.add("global_radiation", [](int, int) { return 0.0; });
    g.m.add("concflux_tracer_1_input", [](int, int) { return 5.0; });
    g.m.add("concflux_tracer_2_input", [](int, int) { return 5.0; });
    IceFirn section;
    section.kice = section.kfirn = section.ksnow = "0.001";
    g.m.control(snowSection(1440, "0.1") + section.text());
    schneemodellklasse module(g.m.settings);
    module.linkInputGrids(false);
    RunoffArray runoff(3, std::vector<double>(2, 0.0));
    module.setTotalRunoffArray(&runoff);
    StatisticsDescriptorList descriptors(201);
    int status = -1;
    module.initTracers(status, 2, table.data(), descriptors, 200);
    ASSERT_EQ(status, 0) << g.m.log.text();
    // Per tracer: the pack's value and the outflow's concentration, of the
    // part without glacier and of the snow on the glacier part.
    double** stored[] = {nullptr, g.m.grid("concstor_tracer_1_snow_model"), g.m.grid("concstor_tracer_2_snow_model")};
    double** out[] = {nullptr, g.m.grid("concflux_tracer_1_snow_model"), g.m.grid("concflux_tracer_2_snow_model")};
    double** storedG[] = {nullptr, g.m.grid("concstor_tracer_1_glacier_snow"),
                          g.m.grid("concstor_tracer_2_glacier_snow")};
    double** outG[] = {nullptr, g.m.grid("concflux_tracer_1_glacier_snow"), g.m.grid("concflux_tracer_2_glacier_snow")};
    double** solid = g.m.grid("snowstorage_solid");
    double** liquid = g.m.grid("snowstorage_liquid");
    double** outflow = g.m.grid("snowcover_outflow");
    double** solidG = g.m.grid("SolidSnowStorage_onGlacier");
    double** liquidG = g.m.grid("LiquidSnowStorage_onGlacier");
    double** meltG = g.m.grid("SnowMelt_onGlacier");
    double** ice = g.m.grid("melt_from_ice");
    // The pack's tracer mass: the stored mass, or the concentration times the water.
    const auto load = [&](int n, double** v, double S, double L, int c) { return n == 2 ? v[1][c] * (S + L) : v[1][c]; };
    double released = 0.0, iceMelt = 0.0, snowMelt = 0.0;
    for (int day = 1; day <= 10; ++day) {
        double before[3][4], beforeG[3][4];
        for (int c = 1; c <= 3; ++c) {
            g.temperature[1][c] = g.night[1][c] = day <= 3 ? -4.0 : 3.0 + day % 3;
            g.precipitation[1][c] = day % 2 == 1 ? 6.0 + c : 0.0;
            for (int n = 1; n <= 2; ++n) {
                before[n][c] = load(n, stored[n], solid[1][c], liquid[1][c], c);
                beforeG[n][c] = load(n, storedG[n], solidG[1][c], liquidG[1][c], c);
            }
        }
        module.computeStep(0, 24, day, 7, 2001);
        module.finishStep(0, 24, day, 7, 2001);
        double glacierLoad[3] = {0.0, 0.0, 0.0};
        for (int c = 1; c <= 3; ++c) {
            SCOPED_TRACE("day " + std::to_string(day) + " share " + std::to_string(shares[c - 1]));
            const double P = g.precipitation[1][c];
            const double Q = outflow[1][c];
            const double Qs = meltG[1][c];
            for (int n = 1; n <= 2; ++n) {
                SCOPED_TRACE("tracer " + std::to_string(n));
                EXPECT_NEAR(5.0 * P, out[n][1][c] * Q + load(n, stored[n], solid[1][c], liquid[1][c], c) - before[n][c],
                            1e-10);
                if (Q > 0.0) {
                    EXPECT_LE(out[n][1][c], 5.0 + 1e-12);
                }
                if (shares[c - 1] <= 0.0) continue;
                EXPECT_NEAR(5.0 * P,
                            outG[n][1][c] * Qs + load(n, storedG[n], solidG[1][c], liquidG[1][c], c) - beforeG[n][c],
                            1e-10);
                if (Qs > 0.0) {
                    EXPECT_LE(outG[n][1][c], 5.0 + 1e-12);
                }
                glacierLoad[n] += shares[c - 1] * outG[n][1][c] * Qs;
            }
            if (shares[c - 1] > 0.0) {
                released += Q;
                iceMelt += ice[1][c];
                snowMelt += Qs;
            }
        }
        // Zone 1 holds the three cells; the glacier runoff is per subbasin area.
        for (int n = 1; n <= 2; ++n) {
            EXPECT_NEAR(runoff[0][1] * runoff[static_cast<std::size_t>(n)][1], glacierLoad[n] / 3.0, 1e-10)
                << "day " << day << " tracer " << n;
            EXPECT_LE(runoff[static_cast<std::size_t>(n)][1], 5.0 + 1e-12);
        }
    }
    EXPECT_GT(released, 1.0);
    EXPECT_GT(snowMelt, 10.0);
    EXPECT_GT(iceMelt, 1.0);
    // Ice melt in the last step's runoff: below the concentration that fell.
    EXPECT_GT(runoff[0][1], 0.0);
    EXPECT_LT(runoff[1][1], 5.0 - 1e-3);
    module.releaseTracers();
    module.releaseModule();
}

// A daily step of two calls: snow at night, rain by day.  Glacier method 13
// runs the snow method's kernel on the glacier part with the split of the
// cell's last (day) call: all 10 mm arrive there as rain and leave as snow
// melt (CWH 0), and the glacier part without snow melts ice by MF 6 * 5
// with no snow melt to subtract.  The ordinary snow takes the night's snow
// and the day's rain by their step fractions.
TEST(GlacierStep, Method13GlacierPartTakesTheSplitOfTheCellsDayCall) {
    GlacierModel g(1, [](int, int) { return 1.0; }, "GlacierizedCells", 1900.0);
    g.m.add("global_radiation", [](int, int) { return 0.0; });
    g.night[1][1] = -5.0;
    g.temperature[1][1] = 5.0;
    g.precipitation[1][1] = 10.0;
    IceFirn section;
    section.method = "13";
    section.MF = "6";
    g.m.control(snowSection(1440) + section.text());
    schneemodellklasse module(g.m.settings);
    module.linkInputGrids(false);
    module.computeStep(0, 24, 10, 7, 2001);
    module.finishStep(0, 24, 10, 7, 2001);
    const double night = module.getNightFraction();
    ASSERT_GT(night, 0.1);
    EXPECT_DOUBLE_EQ(g.m.grid("snow_fraction")[1][1], 0.0);
    EXPECT_DOUBLE_EQ(g.m.grid("rain_fraction")[1][1], 10.0);
    EXPECT_DOUBLE_EQ(g.m.grid("SolidSnowStorage_onGlacier")[1][1], 0.0);
    EXPECT_NEAR(g.m.grid("SnowMelt_onGlacier")[1][1], 10.0, 1e-12);
    EXPECT_NEAR(g.m.grid("melt_from_ice")[1][1], 30.0, 1e-12);
    EXPECT_NEAR(g.m.grid("GlacierMassBalance")[1][1], -30.0, 1e-12);
    const double ordinary = g.m.grid("snowstorage_solid")[1][1] + g.m.grid("snowstorage_liquid")[1][1] +
                            g.m.grid("snowcover_outflow")[1][1];
    EXPECT_NEAR(ordinary, 10.0, 1e-12);
    module.releaseModule();
}

// The values of the first zone column of a statistics table, row by row.
std::vector<double> firstZoneColumn(const std::filesystem::path& file, int dateColumns) {
    std::istringstream in(testsupport::readFile(file));
    std::string line;
    std::vector<double> values;
    for (int header = 0; header < 3 && std::getline(in, line); ++header) {
    }
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string field;
        for (int k = 0; k < dateColumns && row >> field; ++k) {
        }
        double v = 0.0;
        if (row >> v) values.push_back(v);
    }
    return values;
}

// Hourly steps on a subbasin covered by bare ice at 2 degrees: the ice melts
// I = 6 * 2 / 24 mm per step, and the runoff of the ice storage after n
// steps is I (1 - c^n), c = exp(-1 / 24) with the storage constant 24 h.
// With response units the cell that stands for its unit's first cell takes
// that cell's firn, level by level, with the glacier's other state.  Firn of
// a cold start (base 2000 m, 2 mm per metre, three levels): 300, 50 and 20
// per level; one day at 5 degrees melts 20 (DDFfirn 4) from the first level.
TEST(GlacierStep, ResponseUnitsTakeTheFirnLevelsOfTheirFirstCell) {
    GlacierModel g(3, [](int, int) { return 1.0; });
    std::vector<HRUDefinition> units(2);
    units[1].number = 1;
    units[1].row = 1;
    units[1].column = 1;
    g.m.settings.responseUnits = &units;
    g.m.settings.spinUp = 1;
    g.m.add("HydrologicResponseUnits", [](int, int c) { return c < 3 ? 1.0 : 2.0; });
    g.m.add("MasterHydrologicResponseUnits", [](int, int c) { return c == 2 ? -9999.0 : 1.0; });
    const double elevation[] = {0.0, 2150.0, 2025.0, 2010.0};
    for (int c = 1; c <= 3; ++c) g.m.grid("[elevation_model]")[1][c] = elevation[c];
    IceFirn section;
    section.firnRow = "3 2000 2";
    g.m.control(snowSection(1440) + section.text());
    schneemodellklasse module(g.m.settings);
    module.linkInputGrids(false);
    module.computeStep(0, 24, 10, 7, 2001);
    module.finishStep(0, 24, 10, 7, 2001);
    const int entry = g.m.registry.find("firn_WE_stack", false);
    ASSERT_GT(entry, 0);
    double*** stack = g.m.registry[entry].stack;
    double** total = g.m.registry[entry].grid;
    struct Expected {
        int column;
        std::vector<double> levels;  // 0 (the total) .. 3
    };
    for (const Expected& e : {Expected{1, {880, 280, 300, 300}}, Expected{2, {880, 280, 300, 300}},
                              Expected{3, {40, 0, 20, 20}}}) {
        SCOPED_TRACE(e.column);
        for (std::size_t k = 0; k < e.levels.size(); ++k)
            EXPECT_NEAR(stack[1][e.column][k], e.levels[k], 1e-12) << "level " << k;
        EXPECT_NEAR(total[1][e.column], e.levels[0], 1e-12);
    }
    module.releaseModule();
}

TEST(GlacierRunoff, StorageResponseFollowsTheClosedFormAndReachesTheRunoff) {
    struct Case {
        const char* k;
        std::function<double(int)> expected;
    };
    const double I = 6.0 * 2.0 / 24.0;
    const double c = std::exp(-1.0 / 24.0);
    const std::vector<Case> cases = {
        {"24", [&](int n) { return I * (1.0 - std::pow(c, n)); }},
        {"0.001", [&](int) { return I; }},  // a storage far faster than the step passes the input on
    };
    for (const Case& kase : cases) {
        GlacierModel g(2, [](int, int) { return 1.0; }, "GlacierizedCells", 1900.0);
        for (int col = 1; col <= 2; ++col) g.temperature[1][col] = 2.0;
        IceFirn section;
        section.kice = section.kfirn = section.ksnow = kase.k;
        section.qglac = "qglac.txt 2001";
        g.m.control(snowSection(60) + section.text());
        schneemodellklasse module(g.m.settings);
        module.linkInputGrids(false);
        RunoffArray runoff(1, std::vector<double>(2, 0.0));
        module.setTotalRunoffArray(&runoff);
        std::vector<double> expected;
        for (int n = 1; n <= 48; ++n) {
            const int hour = (n - 1) % 24 + 1;
            const int day = 10 + (n - 1) / 24;
            module.computeStep(0, hour, day, 7, 2001);
            module.finishStep(0, hour, day, 7, 2001);
            expected.push_back(kase.expected(n));
            EXPECT_NEAR(runoff[0][1], expected.back(), 1e-9 * expected.back()) << kase.k << " step " << n;
            EXPECT_NEAR(module.getQiceEls()[1], expected.back(), 1e-9 * expected.back());
        }
        module.flushStatistics();
        // The table takes its name when it is complete.
        module.releaseModule();
        const std::vector<double> rows = firstZoneColumn(g.m.dir.path() / "qglac.txt", 4);
        ASSERT_EQ(rows.size(), expected.size()) << testsupport::readFile(g.m.dir.path() / "qglac.txt");
        for (std::size_t n = 0; n < rows.size(); ++n) EXPECT_NEAR(rows[n], expected[n], 1e-5) << n;
    }
}

// Two subbasins (zone codes 1 and 2); glacier on the first one's cell only
// when glacier is set, else a plain snow module.
struct StoredStateModel {
    GlacierModel g;
    explicit StoredStateModel(bool glacier, const std::string& kice = "24")
        : g(2, [=](int, int c) { return glacier && c == 1 ? 1.0 : 0.0; },
            glacier ? "GlacierizedCells" : "no_glacier_grid", 1900.0) {
        g.m.grid("zonegrid_soilmodel")[1][2] = 2.0;
        IceFirn section;
        section.kice = kice;
        section.Qice = "3";
        g.m.control(snowSection(60) + (glacier ? section.text() : std::string()));
    }
    std::filesystem::path file() const { return g.m.dir.path() / "state.txt"; }
};

TEST(GlacierStoredState, SectionWrittenReadAndRefused) {
    // Without glaciers: zeros for both subbasins, appended after what is there.
    {
        StoredStateModel s(false);
        testsupport::writeFile(s.file(), "[other]\n");
        schneemodellklasse module(s.g.m.settings);
        RunoffArray runoff(1, std::vector<double>(3, 0.0));
        module.setTotalRunoffArray(&runoff);
        module.readStorageContent("state.txt", 0);
        module.releaseModule();
        std::string expected = "[other]\n[snow_model]\n2 (number of subasins)\n";
        for (const char* i : {"1", "2"})
            for (const char* kind : {"Qice", "Qfirn", "Qsnow"})
                expected += std::string(i) + "\t0(TG code and " + kind + "_slr value)\n";
        EXPECT_EQ(testsupport::readFile(s.file()), expected + "\n");
    }
    // Read codes 2 and 4: nothing is read and nothing written.
    for (int code : {2, 4}) {
        StoredStateModel s(true);
        schneemodellklasse module(s.g.m.settings);
        RunoffArray runoff(1, std::vector<double>(3, 0.0));
        module.setTotalRunoffArray(&runoff);
        module.readStorageContent("state.txt", code);
        module.releaseModule();
        EXPECT_FALSE(std::filesystem::exists(s.file())) << code;
    }
    // Read code 1 takes the stored contents; a missing file or section is a
    // cold start with two WARNINGs; a stored count that differs ends with 71.
    struct Case {
        const char* what;
        const char* text;  // null: no file
        int code;
        double ice1, firn2;
        const char* log;
    };
    const std::vector<Case> cases = {
        {"stored", "[x]\n[snow_model]\n2 (number of subasins)\n1\t1.5(a)\n1\t2.5(b)\n1\t3.5(c)\n2\t4.5(a)\n"
                   "2\t5.5(b)\n2\t6.5(c)\n\n",
         0, 1.5, 5.5, ""},
        {"no file", nullptr, 0, 3.0, 0.0, "error opening storage content file "},
        {"no section", "[other]\n1\n", 0, 3.0, 0.0, "[snow_model] not found in storage content file "},
        {"one subbasin", "[snow_model]\n1 (number of subasins)\n1\t1.0(a)\n1\t1.0(b)\n1\t1.0(c)\n", 71, 0, 0,
         "(snow model) error in storage file content reading number of subbasins:\nvalue in actual control is:   2"
         "\nbut value in storage file is: 1\nBrimo throws..."},
        {"subbasin number", "[snow_model]\n2 (n)\n1\t1(a)\n1\t1(b)\n3\t1(c)\n", 71, 0, 0,
         "reading subbasin code:\nvalue in actual control is:   1\nbut value in storage file is: 3"},
        // A stored content is an amount: finite, not below 0, and readable.
        {"negative content", "[snow_model]\n2 (n)\n1\t-1.5(a)\n1\t1(b)\n1\t1(c)\n", 71, 0, 0,
         "state.txt, [snow_model] subbasin 1: Qice_slr = -1.5 is out of range; allowed: [0, inf)"},
        {"nan content", "[snow_model]\n2 (n)\n1\t1(a)\n1\t1(b)\n1\t1(c)\n2\t1(a)\n2\tnan(b)\n", 71, 0, 0,
         "[snow_model] subbasin 2: Qfirn_slr = nan is not a finite number"},
        {"unreadable content", "[snow_model]\n2 (n)\n1\t1(a)\n1\t1(b)\n1\tdeep(c)\n", 71, 0, 0,
         "state.txt, [snow_model] subbasin 1: the value of Qsnow_slr cannot be read"},
    };
    for (const Case& c : cases) {
        StoredStateModel s(true);
        if (c.text) testsupport::writeFile(s.file(), c.text);
        schneemodellklasse module(s.g.m.settings);
        int code = 0;
        try {
            module.readStorageContent("state.txt", 1);
        } catch (int thrown) {
            code = thrown;
        }
        EXPECT_EQ(code, c.code) << c.what;
        EXPECT_NE(s.g.m.log.text().find(c.log), std::string::npos) << c.what << "\n" << s.g.m.log.text();
        if (c.code == 0) {
            EXPECT_DOUBLE_EQ(module.getQiceEls()[1], c.ice1) << c.what;
            EXPECT_DOUBLE_EQ(module.getQfirnEls()[2], c.firn2) << c.what;
            if (!c.text) {
                EXPECT_NE(s.g.m.log.text().find("glacier model will be run with cold start initialization values"),
                          std::string::npos);
            }
        }
        module.releaseModule();
    }
}

TEST(GlacierStoredState, TwoRunsFromTheStoredSectionEqualOneRun) {
    auto run = [](StoredStateModel& s, int firstStep, int steps, int readCode, double& ice) {
        schneemodellklasse module(s.g.m.settings);
        module.linkInputGrids(false);
        RunoffArray runoff(1, std::vector<double>(3, 0.0));
        module.setTotalRunoffArray(&runoff);
        module.readStorageContent("state.txt", readCode);
        for (int n = firstStep; n < firstStep + steps; ++n) {
            s.g.temperature[1][1] = n % 5 == 0 ? -1.0 : 1.0 + 0.3 * (n % 7);
            module.computeStep(0, n % 24 + 1, 10 + n / 24, 7, 2001);
            module.finishStep(0, n % 24 + 1, 10 + n / 24, 7, 2001);
        }
        ice = module.getQiceEls()[1];
        module.releaseModule();
    };
    StoredStateModel whole(true);
    double once = 0.0;
    run(whole, 0, 30, 0, once);
    StoredStateModel parts(true);
    double first = 0.0, second = 0.0;
    run(parts, 0, 12, 0, first);
    // The second run reads what the first appended: from the output
    // directory into the input directory (the same folder here).
    run(parts, 12, 18, 1, second);
    EXPECT_NE(first, second);
    // The section holds every digit of the storages: the same number.
    EXPECT_EQ(second, once);
}

TEST(GlacierStoredState, AFailedWriteEndsWithItsCodeAfterTheRelease) {
    StoredStateModel s(true);
    schneemodellklasse module(s.g.m.settings);
    RunoffArray runoff(1, std::vector<double>(3, 0.0));
    module.setTotalRunoffArray(&runoff);
    module.readStorageContent("missing_folder/state.txt", 0);
    int code = 0;
    try {
        module.releaseModule();
    } catch (int thrown) {
        code = thrown;
    }
    EXPECT_EQ(code, 18);
    EXPECT_NE(s.g.m.log.text().find("write error "), std::string::npos);
    EXPECT_EQ(s.g.m.registry.find("melt_from_ice", false), 0);  // released all the same
}

// The yearly turn on the evaluation day (30 September, the daily step that
// ends it), cold and dry: snow above 1000 mm on a glacier cell goes into the glacier, the firn
// moves down one level, and every cell keeps its water, (1 - g) times the
// ordinary snow plus g times snow and firn of the glacier part, the deepest
// firn level leaving as ice.
TEST(GlacierYear, DeepSnowGoesIntoTheGlacierAndTheFirnMovesDown) {
    struct Cell {
        const char* what;
        double share, snow, snowOnGlacier, elevation;
        double shareAfter, snowAfter, firnAfter[4], code, ice;
    };
    const std::vector<Cell> cells = {
        {"shallow snow stays", 0.0, 900, 0, 1900, 0.0, 900, {-9999, -9999, -9999, -9999}, -9999, 0},
        // Half glacier: 200 mm excess (200 per glacier area) join the 200 of
        // the glacier part; the firn (5, 5, 5) moves down under them.
        {"excess on a glacier cell", 0.5, 1200, 200, 2002.5, 0.5, 1000, {410, 400, 5, 5}, 7, 5},
        {"whole glacier cell", 1.0, 300, 0, 2002.5, 1.0, 0, {10, 0, 5, 5}, 7, 5},
    };
    const int n = static_cast<int>(cells.size());
    auto at = [&](int c) { return cells[static_cast<std::size_t>(c - 1)]; };
    GlacierModel g(n, [&](int, int c) { return at(c).share; });
    g.m.add("snowstorage_solid", [&](int, int c) { return at(c).snow; });
    g.m.add("snow_storage_total", [&](int, int c) { return at(c).snow; });
    g.m.add("SolidSnowStorage_onGlacier", [&](int, int c) { return at(c).snowOnGlacier; });
    g.m.add("TotalSnowStorage_onGlacier", [&](int, int c) { return at(c).snowOnGlacier; });
    for (int c = 1; c <= n; ++c) {
        g.m.grid("[elevation_model]")[1][c] = at(c).elevation;
        g.temperature[1][c] = g.night[1][c] = -5.0;
    }
    IceFirn section;
    section.firnRow = "3 2000 2";
    // A volume-area factor so large that the year's balance moves the area
    // by far less than a cell: the geometry stays.
    section.vaRow = "1e6 1.357 5 1";
    g.m.control(snowSection(1440) + section.text());
    schneemodellklasse module(g.m.settings);
    module.linkInputGrids(false);
    // A tracer held as mass at concentration 5 in both snow packs.
    std::vector<TracerDescription> table(2);
    table[1].name = "tr";
    table[1].statext = "stat";
    table[1].gridext = "asc";
    table[1].max_conc = 1e6;
    g.m.add("concflux_tracer_1_input", [](int, int) { return 5.0; });
    StatisticsDescriptorList descriptors(201);
    int status = -1;
    module.initTracers(status, 1, table.data(), descriptors, 200);
    ASSERT_EQ(status, 0) << g.m.log.text();
    double** mass = g.m.grid("concstor_tracer_1_snow_model");
    double** massOnGlacier = g.m.grid("concstor_tracer_1_glacier_snow");
    for (int c = 1; c <= n; ++c) {
        mass[1][c] = 5.0 * at(c).snow;
        massOnGlacier[1][c] = 5.0 * at(c).snowOnGlacier;
    }
    const int entry = g.m.registry.find("firn_WE_stack", false);
    double*** firn = g.m.registry[entry].stack;
    auto water = [&](int c) {
        const double share = g.share[1][c] > 0.0 ? g.share[1][c] : 0.0;
        const double F = firn[1][c][0] > 0.0 ? firn[1][c][0] : 0.0;
        return (1.0 - share) * g.m.grid("snow_storage_total")[1][c] +
               share * (g.m.grid("TotalSnowStorage_onGlacier")[1][c] + F);
    };
    // The day before nothing turns.
    module.computeStep(0, 24, 29, 9, 2001);
    module.finishStep(0, 24, 29, 9, 2001);
    std::vector<double> before(static_cast<std::size_t>(n) + 1);
    for (int c = 1; c <= n; ++c) {
        EXPECT_DOUBLE_EQ(g.share[1][c], at(c).share) << at(c).what;
        before[static_cast<std::size_t>(c)] = water(c);
    }
    module.computeStep(0, 24, 30, 9, 2001);
    module.finishStep(0, 24, 30, 9, 2001);
    for (int c = 1; c <= n; ++c) {
        const Cell& cell = at(c);
        SCOPED_TRACE(cell.what);
        EXPECT_DOUBLE_EQ(g.share[1][c], cell.shareAfter);
        EXPECT_DOUBLE_EQ(g.m.grid("snow_storage_total")[1][c], cell.snowAfter);
        for (int k = 0; k <= 3; ++k) EXPECT_DOUBLE_EQ(firn[1][c][k], cell.firnAfter[k]) << k;
        EXPECT_DOUBLE_EQ(g.codes[1][c], cell.code);
        EXPECT_DOUBLE_EQ(g.m.grid("TotalSnowStorage_onGlacier")[1][c], 0.0);
        const double share = cell.shareAfter;
        EXPECT_NEAR(water(c) + share * cell.ice, before[static_cast<std::size_t>(c)], 1e-9);
        // The new year's balance starts where the old one ended.
        EXPECT_DOUBLE_EQ(g.m.grid("OldGlacierMassBalance")[1][c], g.m.grid("GlacierMassBalance")[1][c]);
        // The snow left keeps its concentration; the snow gone into the
        // glacier took its tracer with it.
        EXPECT_NEAR(mass[1][c], 5.0 * cell.snowAfter, 1e-9);
        EXPECT_DOUBLE_EQ(massOnGlacier[1][c], 0.0);
    }
    EXPECT_DOUBLE_EQ(g.m.grid("GlacierMassBalance")[1][2], 200.0);
    EXPECT_DOUBLE_EQ(module.getSubbasinGlacierShares()[1].glacierizedSum, 0.5 + 1.0);
    module.releaseTracers();
    module.releaseModule();
}

// The geometry of one glacier on the evaluation day: a row of cells of
// 100 m (0.01 km2), elevation rising eastward, no firn, cold and dry, the
// year's balance preset on every glacier cell.
struct GeometryCase {
    GlacierModel g;
    schneemodellklasse* module = nullptr;
    GeometryCase(int cols, const std::function<double(int, int)>& share, double balance)
        : g(cols, share, "GlacierizedCells", 1000.0) {
        for (int c = 1; c <= cols; ++c) {
            g.m.grid("[elevation_model]")[1][c] = 1000.0 + 10.0 * c;
            g.temperature[1][c] = g.night[1][c] = -5.0;
        }
        g.m.add("GlacierMassBalance", [=](int, int c) { return share(1, c) > 0.0 ? balance : 0.0; });
        g.m.add("OldGlacierMassBalance", [](int, int) { return 0.0; });
    }
    double area() const {
        double sum = 0.0;
        for (int c = 1; c <= g.m.ncols; ++c) sum += std::max(g.share[1][c], 0.0) * 0.01;
        return sum;
    }
    void evaluate() {
        IceFirn section;
        section.vaRow = "0.0285 1.357 3 1";
        g.m.control(snowSection(1440) + section.text());
        schneemodellklasse m(g.m.settings);
        m.linkInputGrids(false);
        m.computeStep(0, 24, 30, 9, 2001);
        m.finishStep(0, 24, 30, 9, 2001);
        m.releaseModule();
    }
};

TEST(GlacierGeometry, YearlyBalanceChangesTheAreaMostInTheLowestBand) {
    // Twelve ice cells between two cells without glacier, a strongly
    // negative balance: the glacier ends at the smallest area, 0.0543 km2,
    // having lost more of its lower half than of its upper half.
    GeometryCase shrink(14, [](int, int c) { return c == 1 || c == 14 ? 0.0 : 1.0; }, -100000.0);
    shrink.evaluate();
    EXPECT_NEAR(shrink.area(), 0.0543, 1e-6);
    double lowerHalf = 0.0, upperHalf = 0.0;
    for (int c = 2; c <= 7; ++c) lowerHalf += std::max(shrink.g.share[1][c], 0.0);
    for (int c = 8; c <= 13; ++c) upperHalf += std::max(shrink.g.share[1][c], 0.0);
    EXPECT_LT(lowerHalf, upperHalf);
    EXPECT_NE(shrink.g.m.log.text().find("shrinking the glacier"), std::string::npos);

    // Nine cells of share 0.7 (0.063 km2) and the balance that raises the
    // volume c A^gamma to that of 0.075 km2: the glacier takes that area,
    // the lowest band most of the gain.
    const double c = 0.0285, gamma = 1.357;
    const double dV = c * std::pow(0.075, gamma) - c * std::pow(0.063, gamma);
    const double balance = dV * 0.85 * 1000.0 / (0.7 * 0.01 * 9);
    GeometryCase grow(11, [](int, int col) { return col == 1 || col == 11 ? 0.0 : 0.7; }, balance);
    grow.evaluate();
    EXPECT_NEAR(grow.area(), 0.075, 1e-6);
    EXPECT_GT(grow.g.share[1][2], grow.g.share[1][10]);
    EXPECT_GT(grow.g.share[1][10], 0.7);
}

TEST(GlacierGeometry, DeepSnowMakesANewGlacierWithANeighboursCodeOrANewOne) {
    // Cells 2 and 5 hold 1500 mm without glacier; cell 2 lies next to
    // glacier 7, cell 5 has no glacier neighbour.
    GlacierModel g(6, [](int, int c) { return c == 1 ? 1.0 : 0.0; }, "GlacierizedCells", 1900.0);
    g.m.add("snowstorage_solid", [](int, int c) { return c == 2 || c == 5 ? 1500.0 : 0.0; });
    g.m.add("snow_storage_total", [](int, int c) { return c == 2 || c == 5 ? 1500.0 : 0.0; });
    for (int c = 1; c <= 6; ++c) g.temperature[1][c] = g.night[1][c] = -5.0;
    IceFirn section;
    section.vaRow = "1e6 1.357 3 1";
    g.m.control(snowSection(1440) + section.text());
    {
        schneemodellklasse module(g.m.settings);
        module.linkInputGrids(false);
        // Not on the day before.
        module.computeStep(0, 24, 29, 9, 2001);
        module.finishStep(0, 24, 29, 9, 2001);
        EXPECT_DOUBLE_EQ(g.share[1][2], 0.0);
        module.computeStep(0, 24, 30, 9, 2001);
        module.finishStep(0, 24, 30, 9, 2001);
        EXPECT_EQ(g.codes[1][2], 7.0);
        EXPECT_EQ(g.codes[1][5], 8.0);
        EXPECT_GT(g.share[1][2], 0.0);
        EXPECT_GT(g.share[1][5], 0.0);
        ASSERT_EQ(module.getGlacierList().records.size(), 2u);
        EXPECT_EQ(module.getGlacierList().records[1].code, 8);
        module.releaseModule();
    }
}

// "[snow_model]" with the energy-balance method 5 (T0 and T0R 0), then the
// rows of its temperature grids, slides and energy settings (LWINcorr,
// LWOUTcorr and EnBalScaling 1).
std::string energySnowSection(int step, const std::string& CWH) {
    std::string text = snowSection(step, CWH);
    text.replace(text.find("\n1\n0.0001\n"), 3, "\n5\n");
    return text +
           "temp.asc\n0\ntemp.stat 0\nsurf.asc\n0\nsurf.stat 0\nin.asc\n0\nin.stat 0\nmob.asc\n0\nmob.stat 0\n"
           "dep.asc\n0\ndep.stat 0\n50\n1\n30\n0.1\n1\n1\n1\n";
}

// Cells of several rows, all in subbasin 1 and one glacier, with every grid
// the energy balance reads.
struct EnergyGlacierModel {
    SmallModel m;
    double** precipitation;
    double** temperature;
    double** night;
    double** humidity;
    double** cloudiness;
    double** radiation;
    double** wind;
    double** evaporation;
    EnergyGlacierModel(int rows, int cols, const std::function<double(int, int)>& share,
                       const std::function<double(int, int)>& elevation, double snowOnGlacier)
        : m(rows, cols, 100.0) {
        m.add("[elevation_model]", elevation);
        m.add("zonegrid_soilmodel", [](int, int) { return 1.0; });
        m.add("albedo", [](int, int) { return 0.2; });
        m.add("landuse1", [](int, int) { return 1.0; });
        precipitation = m.add("precipitation", [](int, int) { return 0.0; });
        temperature = m.add("temperature", [](int, int) { return 0.0; });
        night = m.add("temperature_night", [](int, int) { return 0.0; });
        humidity = m.add("air_humidity", [](int, int) { return 0.8; });
        cloudiness = m.add("cloudiness", [](int, int) { return 0.0; });
        radiation = m.add("AspectCorrectedGlobalRadiation", [](int, int) { return 0.0; });
        wind = m.add("wind_speed", [](int, int) { return 2.0; });
        evaporation = m.add("snow_evaporation", [](int, int) { return 0.0; });
        m.add("global_radiation", [](int, int) { return 0.0; });
        m.add("GlacierizedCells", share);
        m.add("GlacierCodes", [=](int r, int c) { return share(r, c) > 0.0 ? 7.0 : -9999.0; });
        m.add("SolidSnowStorage_onGlacier", [=](int, int) { return snowOnGlacier; });
        m.add("LiquidSnowStorage_onGlacier", [](int, int) { return 0.0; });
        m.add("TotalSnowStorage_onGlacier", [=](int, int) { return snowOnGlacier; });
    }
    double** grid(const char* name) { return m.grid(name); }
};

// Glacier method 13 with MF 12 (ice melt MF / 24 * (T - T0) per hour, the
// glacier radiation 0), three firn levels from 2000 m at 2 mm per metre.
std::string energyGlacierControl(int step, const std::string& CWH) {
    IceFirn section;
    section.method = "13";
    section.MF = "12";
    section.firnRow = "3 2000 2";
    return energySnowSection(step, CWH) + section.text();
}

// The energy of a melt-branch step on a pack at the melting point (W/m2),
// with no precipitation, from the surface energy balance: absorbed short
// wave, long wave in (clear sky: cloud coefficient 0.08) and out at
// 273.16 K, sensible and latent heat with the transfer 0.18 + 0.098 u, and
// 1 W/m2 from the ground.
struct MeltAir {
    double T, rh, R, u, cloudiness, albedo;
    double vapourPressure() const { return rh * 6.1078 * std::exp(17.08085 * T / (T + 234.175)); }
    double latent() const { return (0.18 + 0.098 * u) * 32.82 * (vapourPressure() - 6.1071); }
    double energy(double dt) const {
        const double sigma = 5.67e-8, Ta = T + 273.16;
        const double K = cloudiness <= 0.2 ? 0.08 : (cloudiness >= 0.6 ? 0.2 : 0.17);
        const double longWaveIn = (0.61 + 0.05 * std::sqrt(vapourPressure())) * sigma * std::pow(Ta, 4.0) *
                                  (1.0 + K * cloudiness * cloudiness);
        return (1.0 - albedo) * R * 60.0 / dt + longWaveIn - sigma * std::pow(273.16, 4.0) +
               T * (0.18 + 0.098 * u) * 18.85 + latent() + 1.0;
    }
};

TEST(GlacierEnergy, TheEnergyBalanceMeltsAndSublimatesTheSnowOnTheGlacierPart) {
    // One hour, bare of ordinary snow; on the glacier part Sg mm at the
    // melting point.  Humid air at 4 degrees melts Q * 3600 / 337500 (the
    // condensation of the melt branch stays out of the pack); dry air at 3
    // degrees (wet bulb below 0) sublimates (Q - Lat) * 3600 / 2835500
    // instead.  CWH 0.1 holds a tenth of what is left; a glacier part that
    // runs out of snow melts ice, MF / 24 * 4 = 2 mm less the snow melt.
    struct Case {
        const char* what;
        MeltAir air;
        double Sg;
        bool dry;
    };
    const std::vector<Case> cases = {
        {"humid, snow left", {4.0, 0.9, 300.0, 2.0, 0.0, 0.2}, 20.0, false},
        {"humid, all snow melts, ice melts", {4.0, 0.9, 300.0, 2.0, 0.0, 0.2}, 1.0, false},
        {"humid and cloudy, little sun", {4.0, 0.95, 80.0, 1.0, 0.5, 0.2}, 20.0, false},
        {"dry air sublimates", {3.0, 0.2, 300.0, 2.0, 0.0, 0.2}, 20.0, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EnergyGlacierModel s(1, 1, [](int, int) { return 1.0; }, [](int, int) { return 1900.0; }, k.Sg);
        s.temperature[1][1] = s.night[1][1] = k.air.T;
        s.humidity[1][1] = k.air.rh;
        s.radiation[1][1] = k.air.R;
        s.wind[1][1] = k.air.u;
        s.cloudiness[1][1] = k.air.cloudiness;
        s.evaporation[1][1] = 0.4;  // left from an earlier step
        s.m.control(energyGlacierControl(60, "0.1"));
        schneemodellklasse module(s.m.settings);
        module.linkInputGrids(false);
        module.computeStep(0, 12, 10, 7, 2001);
        module.finishStep(0, 12, 10, 7, 2001);
        const double Q = k.air.energy(60.0);
        ASSERT_GT(Q, 0.0);
        const double Sg = s.grid("SolidSnowStorage_onGlacier")[1][1];
        const double Lg = s.grid("LiquidSnowStorage_onGlacier")[1][1];
        const double snowMelt = s.grid("SnowMelt_onGlacier")[1][1];
        const double evaporation = s.grid("SnowEvaporation_onGlacier")[1][1];
        const double ice = s.grid("melt_from_ice")[1][1];
        if (k.dry) {
            const double sublimated = -(k.air.latent() - Q) * 3600.0 / 2835500.0;
            ASSERT_GT(sublimated, 0.0);
            EXPECT_NEAR(evaporation, sublimated, 1e-12);
            EXPECT_NEAR(Sg, k.Sg - sublimated, 1e-12);
            EXPECT_DOUBLE_EQ(snowMelt, 0.0);
            EXPECT_DOUBLE_EQ(ice, 0.0);
        } else {
            const double melt = Q * 3600.0 / 337500.0;
            ASSERT_GT(k.air.latent(), 0.0);
            EXPECT_DOUBLE_EQ(evaporation, 0.0);
            if (melt < k.Sg) {
                const double held = std::min(melt, 0.1 * (k.Sg - melt));
                EXPECT_NEAR(snowMelt, melt - held, 1e-12);
                EXPECT_NEAR(Sg, k.Sg - melt, 1e-12);
                EXPECT_NEAR(Lg, held, 1e-12);
                EXPECT_DOUBLE_EQ(ice, 0.0);
            } else {
                EXPECT_NEAR(snowMelt, k.Sg, 1e-12);
                EXPECT_DOUBLE_EQ(Sg + Lg, 0.0);
                EXPECT_NEAR(ice, 12.0 / 24.0 * 4.0 - k.Sg, 1e-12);
            }
        }
        // The snow temperature of the glacier part is reset to the melting
        // point, the ordinary part has no snow and no loss.
        EXPECT_EQ(s.grid("snowtemp_onGlacier")[1][1], 273.16);
        EXPECT_EQ(s.grid("snowtemp")[1][1], -9999.0);
        EXPECT_DOUBLE_EQ(s.evaporation[1][1], 0.0);
        EXPECT_NEAR(s.grid("GlacierMassBalance")[1][1], -snowMelt - ice - evaporation, 1e-12);
        module.releaseModule();
    }
}

// The weather of a step at a cell: cold and warm spells, dry and humid air,
// sun by day, snow and rain.
void glacierWeather(EnergyGlacierModel& s, int step, int rows, int cols, bool daily) {
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) {
            const double phase = daily ? 0.21 * step : 0.013 * step;
            s.temperature[r][c] = 7.0 * std::sin(phase + 0.4 * r) - 1.0 + 0.5 * c;
            s.night[r][c] = s.temperature[r][c] - 4.0;
            s.precipitation[r][c] = (step + r + 2 * c) % 5 < 2 ? (daily ? 6.0 : 0.4) * ((step + c) % 3) : 0.0;
            s.humidity[r][c] = 0.25 + 0.7 * (((step * 7 + r * 3 + c) % 10) / 9.0);
            s.cloudiness[r][c] = ((step + r) % 4) / 3.0;
            const int hour = step % 24;
            s.radiation[r][c] = daily ? 3000.0 + 500.0 * c : (hour > 7 && hour < 17 ? 300.0 + 30.0 * r : 0.0);
            s.wind[r][c] = 0.5 + (step + c) % 6;
        }
}

// Shares 1, 0.5 and 0.3 over ice and firn cells (firn above 2000 m).
double energyShare(int r, int c) { return (r + c) % 3 == 0 ? 1.0 : ((r + c) % 3 == 1 ? 0.5 : 0.3); }
double energyElevation(int r, int c) { return 1950.0 + 10.0 * r + 5.0 * c; }

TEST(GlacierEnergy, WaterOfBothPartsBalancesOverHourlyAndDailySteps) {
    for (const bool daily : {false, true}) {
        SCOPED_TRACE(daily ? "daily" : "hourly");
        const int rows = 3, cols = 4;
        EnergyGlacierModel s(rows, cols, energyShare, energyElevation, 60.0);
        s.m.add("snowstorage_solid", [](int, int) { return 30.0; });
        s.m.control(energyGlacierControl(daily ? 1440 : 60, "0.08"));
        schneemodellklasse module(s.m.settings);
        module.linkInputGrids(false);
        double** S = s.grid("snowstorage_solid");
        double** L = s.grid("snowstorage_liquid");
        double** Sg = s.grid("SolidSnowStorage_onGlacier");
        double** Lg = s.grid("LiquidSnowStorage_onGlacier");
        double** firn = s.grid("firn_WE_stack");
        struct Sums {
            double input = 0, out = 0, evaporation = 0, snowMelt = 0, evaporationOnGlacier = 0, ice = 0;
            double firnBefore = 0;
        };
        std::vector<Sums> sums(static_cast<std::size_t>(rows * cols + cols + 1));
        auto at = [&](int r, int c) -> Sums& { return sums[static_cast<std::size_t>(r * cols + c)]; };
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) at(r, c).firnBefore = firn[r][c];
        double melted = 0.0, sublimated = 0.0, iceMelt = 0.0;
        const int steps = daily ? 150 : 1200;
        for (int step = 0; step < steps; ++step) {
            glacierWeather(s, step, rows, cols, daily);
            const int day = daily ? step % 28 + 1 : step / 24 % 28 + 1;
            const int month = daily ? step / 28 % 5 + 4 : 6 + step / 672;
            const int hour = daily ? 24 : step % 24 + 1;
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c) at(r, c).input += s.precipitation[r][c];
            module.computeStep(0, hour, day, month, 2001);
            module.finishStep(0, hour, day, month, 2001);
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c) {
                    Sums& k = at(r, c);
                    k.out += s.grid("snowcover_outflow")[r][c];
                    k.evaporation += s.evaporation[r][c];
                    k.snowMelt += s.grid("SnowMelt_onGlacier")[r][c];
                    k.evaporationOnGlacier += s.grid("SnowEvaporation_onGlacier")[r][c];
                    k.ice += s.grid("melt_from_ice")[r][c];
                    melted += s.grid("SnowMelt_onGlacier")[r][c];
                    sublimated += std::max(0.0, s.grid("SnowEvaporation_onGlacier")[r][c]);
                    iceMelt += s.grid("melt_from_ice")[r][c];
                }
        }
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) {
                SCOPED_TRACE(std::to_string(r) + " " + std::to_string(c));
                const Sums& k = at(r, c);
                // The ordinary snow of the cell and the snow of its glacier
                // part each keep their water.
                EXPECT_NEAR(k.input + 30.0, S[r][c] + L[r][c] + k.out + k.evaporation, 1e-9 * (k.input + 30.0));
                EXPECT_NEAR(k.input + 60.0, Sg[r][c] + Lg[r][c] + k.snowMelt + k.evaporationOnGlacier,
                            1e-9 * (k.input + 60.0));
                // The mass balance of the glacier part is the change of its
                // snow and firn less the ice that melted.
                const double balance = s.grid("GlacierMassBalance")[r][c];
                EXPECT_NEAR(balance, Sg[r][c] + Lg[r][c] - 60.0 + firn[r][c] - k.firnBefore - k.ice, 1e-9 * k.input);
            }
        // The weather melts and sublimates the snow on the glaciers, and
        // melts their ice.
        EXPECT_GT(melted, 0.0);
        EXPECT_GT(sublimated, 0.0);
        EXPECT_GT(iceMelt, 0.0);
        module.releaseModule();
    }
}

TEST(GlacierEnergy, OneAndEightThreadsGiveTheSameGrids) {
    const ParallelThresholdForTest everyLoopInParallel(0);
    auto runWith = [](int threads) {
        omp_set_num_threads(threads);
        EnergyGlacierModel s(9, 7, energyShare, energyElevation, 40.0);
        s.m.control(energyGlacierControl(60, "0.08"));
        schneemodellklasse module(s.m.settings);
        module.linkInputGrids(false);
        for (int step = 0; step < 72; ++step) {
            glacierWeather(s, step, 9, 7, false);
            module.computeStep(0, step % 24 + 1, 12, 6, 2001);
            module.finishStep(0, step % 24 + 1, 12, 6, 2001);
        }
        std::vector<double> values;
        for (const char* n : {"snowstorage_solid", "snowstorage_liquid", "snowcover_outflow", "snowtemp", "surftemp",
                              "snow_evaporation", "SolidSnowStorage_onGlacier", "LiquidSnowStorage_onGlacier",
                              "SnowMelt_onGlacier", "SnowEvaporation_onGlacier", "snowtemp_onGlacier",
                              "surftemp_onGlacier", "melt_from_ice", "melt_from_firn", "GlacierMassBalance"})
            for (int r = 1; r <= 9; ++r)
                for (int c = 1; c <= 7; ++c) values.push_back(s.grid(n)[r][c]);
        values.push_back(static_cast<double>(module.getSurfaceResidualCount()));
        module.releaseModule();
        return values;
    };
    const int maximum = omp_get_max_threads();
    const std::vector<double> one = runWith(1);
    const std::vector<double> eight = runWith(8);
    omp_set_num_threads(maximum);
    EXPECT_TRUE(one == eight);
    EXPECT_GT(one.back(), 0.0);
}


}  // namespace
