// The equations of the snow module against values worked out by hand.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "snow/snow_physics.h"

namespace {

using namespace snow;

MonthlyTable constantTable(double v) {
    MonthlyTable t;
    t.fill(v);
    return t;
}

TEST(SnowPhysics, MonthlyRowsTwelveNumbersOrTheFirstForAll) {
    MonthlyTable t{};
    EXPECT_EQ(readMonthlyRow("1 2 3 4 5 6 7 8 9 10 11 12 13 degree-day factors", t), 12);
    EXPECT_DOUBLE_EQ(t[0], 12.0);  // December of the year before
    for (std::size_t m = 1; m <= 12; ++m) EXPECT_DOUBLE_EQ(t[m], static_cast<double>(m));
    EXPECT_DOUBLE_EQ(t[13], 1.0);  // January of the next year

    struct Case {
        const char* line;
        int count;
        double everywhere;
    };
    const Case cases[] = {
        {"3.5 mm per degree and day", 1, 3.5},
        {"  -2.5e-1\t7 8 9 10", 5, -0.25},
        {"4 5,6 7 8 9 10 11 12 13 14 15", 2, 4.0},  // the comma ends the numbers
        {"no number on this line", 0, 0.0},
        {"", 0, 0.0},
    };
    for (const Case& c : cases) {
        MonthlyTable u;
        u.fill(99.0);
        EXPECT_EQ(readMonthlyRow(c.line, u), c.count) << c.line;
        for (double v : u) EXPECT_DOUBLE_EQ(v, c.everywhere) << c.line;
    }

    // Only the first 2399 characters of the line count.
    MonthlyTable u;
    EXPECT_EQ(readMonthlyRow(std::string(2398, ' ') + "7", u), 1);
    EXPECT_DOUBLE_EQ(u[5], 7.0);
    EXPECT_EQ(readMonthlyRow(std::string(2399, ' ') + "7", u), 0);
    EXPECT_DOUBLE_EQ(u[5], 0.0);
}

TEST(SnowPhysics, MonthlyValuesAroundMidMonthAndSeasonalSine) {
    MonthlyTable t{};
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = 10.0 * static_cast<double>(i);  // March 30, April 40
    EXPECT_DOUBLE_EQ(monthlyValueOfDay(t, 15, 3), 30.0);
    EXPECT_DOUBLE_EQ(monthlyValueOfDay(t, 16, 3), 30.0);
    EXPECT_DOUBLE_EQ(monthlyValueOfDay(t, 1, 3), 20.0 + 10.0 * 16.0 / 30.0);      // 14 days before -15 .. 15
    EXPECT_DOUBLE_EQ(monthlyValueOfDay(t, 31, 3), 30.0 + 10.0 * 15.0 / 31.0);     // 16 .. 47
    EXPECT_DOUBLE_EQ(monthlyValueOfDay(t, 1, 1), 0.0 + 10.0 * 16.0 / 30.0);       // December of the year before
    EXPECT_DOUBLE_EQ(monthlyValueOfDay(t, 20, 12), 120.0 + 10.0 * 4.0 / 31.0);    // January of the next year
    EXPECT_DOUBLE_EQ(monthlyValueOfDay(constantTable(3.0), 7, 2), 3.0);

    EXPECT_EQ(seasonalDayIndex(20, 1), 20);
    EXPECT_EQ(seasonalDayIndex(1, 3), 63);   // the current month's length, not the days before
    EXPECT_EQ(seasonalDayIndex(10, 2), 38);
    // Day index 80 is the phase: the mean; a quarter period later the maximum.
    EXPECT_NEAR(seasonalValue(1.0, 3.0, 18, 3), 2.0, 1e-12);  // 18 + 2 * 31 = 80
    EXPECT_NEAR(seasonalValue(1.0, 3.0, 15, 2), 2.0 + std::sin(-37 * 0.017214206), 1e-12);  // 15 + 28 - 80
    EXPECT_NEAR(saturationVapourPressureIce(0.0), 6.1078, 1e-12);
    EXPECT_NEAR(saturationVapourPressureIce(-10.0), 6.1078 * std::exp(-218.74 / 255.5), 1e-12);
}

TEST(SnowPhysics, RainSnowSplitAcrossTheTransitionZone) {
    struct Case {
        double T;
        double snow;
    };
    // T0R 0, transzone 1, P 4 mm.
    for (const Case& c : {Case{1.0, 0.0}, Case{0.5, 1.0}, Case{0.0, 2.0}, Case{-1.0, 4.0}, Case{3.0, 0.0}}) {
        EXPECT_DOUBLE_EQ(4.0 * snowFraction(c.T, 0.0, 1.0), c.snow) << c.T;
        KernelParameters p;
        p.method = 1;
        p.transzone = 1.0;
        p.T0 = 5.0;  // no melt here
        KernelInput in;
        in.temperature = c.T;
        in.precipitation = 4.0;
        double S = 0.0, L = 0.0;
        const KernelResult r = cellSnowCall(p, in, S, L);
        EXPECT_DOUBLE_EQ(r.snowfall, c.snow);
        EXPECT_DOUBLE_EQ(r.rainfall, 4.0 - c.snow);
        EXPECT_DOUBLE_EQ(S, c.snow);
        EXPECT_DOUBLE_EQ(L, 4.0 - c.snow);
        in.rainOnly = true;  // a lake with ponded water takes it all as rain
        S = L = 0.0;
        EXPECT_DOUBLE_EQ(cellSnowCall(p, in, S, L).rainfall, 4.0);
        EXPECT_DOUBLE_EQ(S, 0.0);
    }
}

TEST(SnowPhysics, DegreeDayMeltAndTheWaterThePackHolds) {
    // Method 1, hourly, DDF 3 (one number or twelve equal ones), T 5, S 100.
    KernelParameters p;
    p.method = 1;
    p.ddf = monthlyValueOfDay(constantTable(3.0), 12, 4);
    p.stepsPerDay = 24.0;
    KernelInput in;
    in.temperature = 5.0;
    double S = 100.0, L = 0.0;
    const KernelResult r = cellSnowCall(p, in, S, L);
    EXPECT_DOUBLE_EQ(r.meltPotential, 0.625);
    const MeltRelease out = applyMelt(S, L, r.meltPotential, 0.0);
    EXPECT_DOUBLE_EQ(out.outflow, 0.625);
    EXPECT_DOUBLE_EQ(out.meltOutflow, 0.625);
    EXPECT_DOUBLE_EQ(S + L, 99.375);

    // CWH 0.1: 20 mm rain on 100 mm at DDF 0 -> 10 leave, 110 stay, no melt outflow.
    p.ddf = 0.0;
    in.precipitation = 20.0;
    S = 100.0;
    L = 0.0;
    const MeltRelease rain = applyMelt(S, L, cellSnowCall(p, in, S, L).meltPotential, 0.1);
    EXPECT_DOUBLE_EQ(rain.outflow, 10.0);
    EXPECT_DOUBLE_EQ(rain.meltOutflow, 0.0);
    EXPECT_DOUBLE_EQ(S + L, 110.0);

    // Rain on a cell without snow leaves in the same step; melt never exceeds S.
    S = 0.0;
    L = 7.0;
    EXPECT_DOUBLE_EQ(applyMelt(S, L, 0.0, 0.1).outflow, 7.0);
    S = 1.0;
    L = 0.0;
    const MeltRelease all = applyMelt(S, L, 5.0, 0.1);
    EXPECT_DOUBLE_EQ(all.outflow, 1.0);
    EXPECT_DOUBLE_EQ(S + L, 0.0);

    // Warm but no snow: nothing to melt.
    p.ddf = 3.0;
    in.precipitation = 0.0;
    S = 0.0;
    L = 0.0;
    EXPECT_DOUBLE_EQ(cellSnowCall(p, in, S, L).meltPotential, 0.0);
}

TEST(SnowPhysics, WindAndCombinationMeltAndRefreezing) {
    KernelParameters p;
    p.T0 = 1.0;
    p.windConst = 2.0;
    p.windSlope = 0.5;
    p.seasonalMeltFactor = 4.0;
    p.CRFR = 0.5;
    p.stepsPerDay = 24.0;
    KernelInput in;
    in.temperature = 3.0;
    in.windSpeed = 4.0;
    in.weight = 0.5;
    double S = 50.0, L = 0.0;
    for (int method : {2, 12, 13, 14}) {
        p.method = method;
        EXPECT_DOUBLE_EQ(cellSnowCall(p, in, S, L).meltPotential, 0.5 * (0.5 * 4.0 + 2.0) * 2.0 / 24.0) << method;
    }
    // Dry: the seasonal factor with the radiation correction (c = (0.6 + 1) / 2).
    p.method = 3;
    in.hasRadiationCorrection = true;
    in.radiationCorrection = 0.6;
    EXPECT_DOUBLE_EQ(cellSnowCall(p, in, S, L).meltPotential, 0.5 * 0.8 * 4.0 * 2.0 / 24.0);
    in.hasRadiationCorrection = false;
    EXPECT_DOUBLE_EQ(cellSnowCall(p, in, S, L).meltPotential, 0.5 * 4.0 * 2.0 / 24.0);
    // Rain on snow: P 1 mm in an hour is above 2.4 / 24.
    in.precipitation = 1.0;
    const double e3 = 6.1078 * std::exp(21.874 * 3.0 / 268.5);
    const double rainMelt = 4.0 * (e3 - 6.11) / (0.662 * 24.0) + 4.0 * 3.0 / 24.0 + 0.6 * 3.0 / 24.0 + 0.006 * 3.0;
    EXPECT_NEAR(cellSnowCall(p, in, S, L).meltPotential, 0.5 * rainMelt, 1e-12);
    p.method = 4;
    in.vapourPressure = 8.0;
    const double rainMelt4 = 4.0 * (8.0 - 6.11) / (0.662 * 24.0) + 4.0 * 3.0 / 24.0 + 0.6 * 3.0 / 24.0 + 0.006 * 3.0;
    EXPECT_NEAR(cellSnowCall(p, in, S, L).meltPotential, 0.5 * rainMelt4, 1e-12);

    // Cold: methods 3 and 4 refreeze |4 * 0.5 * (-5 - 1) / 24| * 0.5 = 0.25 mm.
    in.precipitation = 0.0;
    in.temperature = -5.0;
    for (int method : {3, 4}) {
        p.method = method;
        S = 10.0;
        L = 1.0;
        EXPECT_DOUBLE_EQ(cellSnowCall(p, in, S, L).meltPotential, 0.0);
        EXPECT_DOUBLE_EQ(L, 0.75);
        EXPECT_DOUBLE_EQ(S, 10.25);
        S = 10.0;
        L = 0.1;  // less than the refreezing: all of it freezes
        cellSnowCall(p, in, S, L);
        EXPECT_DOUBLE_EQ(L, 0.0);
        EXPECT_DOUBLE_EQ(S, 10.1);
    }
    for (int method : {1, 2, 8, 9, 10, 12, 13, 14}) {
        p.method = method;
        S = 10.0;
        L = 1.0;
        cellSnowCall(p, in, S, L);
        EXPECT_DOUBLE_EQ(L, 1.0) << method;
    }
}

TEST(SnowPhysics, DepositionIndexAppliesOncePerStep) {
    // Method 10, index 1.5, P 2 all snow: 5 mm of snow, the precipitation grows by 3.
    KernelParameters p;
    p.method = 10;
    p.T0 = 10.0;
    KernelInput in;
    in.temperature = -5.0;
    in.precipitation = 2.0;
    in.depositionIndex = 1.5;
    double S = 0.0, L = 0.0;
    const KernelResult hourly = cellSnowCall(p, in, S, L);
    EXPECT_DOUBLE_EQ(hourly.snowfall, 5.0);
    EXPECT_DOUBLE_EQ(in.precipitation + hourly.depositionGain, 5.0);
    EXPECT_DOUBLE_EQ(S, 5.0);

    // A daily step in two calls (night 0.4, day 0.6) on the same original
    // precipitation gives the same totals.
    S = 0.0;
    double gain = 0.0;
    for (double w : {0.4, 0.6}) {
        in.weight = w;
        gain += w * cellSnowCall(p, in, S, L).depositionGain;
    }
    EXPECT_DOUBLE_EQ(S, 5.0);
    EXPECT_DOUBLE_EQ(in.precipitation + gain, 5.0);

    // Methods without an index ignore it; extra solid input adds to the snowfall.
    p.method = 1;
    in.weight = 1.0;
    in.extraSolid = 0.5;
    S = 0.0;
    EXPECT_DOUBLE_EQ(cellSnowCall(p, in, S, L).snowfall, 2.5);
    EXPECT_DOUBLE_EQ(S, 2.5);
    for (int method = 1; method <= 14; ++method)
        EXPECT_EQ(methodHasDepositionIndex(method),
                  method == 7 || method == 9 || method == 10 || method == 11 || method == 13 || method == 14);
}

TEST(SnowPhysics, CellStepHandCases) {
    KernelParameters p;
    p.method = 1;
    p.ddf = 3.0;
    p.stepsPerDay = 24.0;
    // An hour at 5 degrees on 100 mm melts 5 * 3 / 24; nothing is held back.
    CellSnowState s{100.0, 0.0, 4.0};
    CellStepInput in;
    in.temperature = 5.0;
    CellStepResult r = snowCellStep(p, 0.0, in, s);
    EXPECT_DOUBLE_EQ(r.outflow, 0.625);
    EXPECT_DOUBLE_EQ(r.meltOutflow, 0.625);
    EXPECT_DOUBLE_EQ(r.total, 99.375);
    EXPECT_DOUBLE_EQ(r.snowDays, 1.0 / 24.0);
    EXPECT_DOUBLE_EQ(s.age, 4.0 + 1.0 / 24.0);

    // 20 mm of rain on 100 mm without melt: the pack holds 10, 10 leave, none as melt.
    p.ddf = 0.0;
    s = {100.0, 0.0, 0.0};
    in.precipitation = 20.0;
    r = snowCellStep(p, 0.1, in, s);
    EXPECT_DOUBLE_EQ(r.outflow, 10.0);
    EXPECT_DOUBLE_EQ(r.meltOutflow, 0.0);
    EXPECT_DOUBLE_EQ(r.total, 110.0);
    EXPECT_DOUBLE_EQ(r.rainfall, 20.0);

    // Method 10, index 1.5, 2 mm all snow: 5 mm in the pack and 5 mm of
    // precipitation, in one hourly call and over the two calls of a day;
    // fresh snow above 1 mm on a pack above 5 mm resets the age.
    p.method = 10;
    p.T0 = 10.0;
    in = CellStepInput{};
    in.precipitation = 2.0;
    in.temperature = -5.0;
    in.depositionIndex = 1.5;
    for (const bool daily : {false, true}) {
        p.stepsPerDay = daily ? 1.0 : 24.0;
        in.twoCalls = daily;
        in.nightTemperature = -8.0;
        in.nightFraction = 0.4;
        in.dayFraction = 0.6;
        s = {1.0, 0.0, 7.0};
        r = snowCellStep(p, 0.0, in, s);
        EXPECT_DOUBLE_EQ(s.solid, 6.0) << daily;
        EXPECT_DOUBLE_EQ(r.precipitation, 5.0) << daily;
        EXPECT_DOUBLE_EQ(r.snowfall, 5.0) << daily;
        EXPECT_DOUBLE_EQ(s.age, 0.0) << daily;
        EXPECT_DOUBLE_EQ(r.outflow, 0.0) << daily;
    }
}

// Many steps of changing weather: what fell (rain, snow with its deposition
// gain, canopy snow) is what the pack gained plus what left it.
TEST(SnowPhysics, CellStepsConserveWater) {
    for (const int method : {1, 3, 10, 14}) {
        for (const bool daily : {false, true}) {
            KernelParameters p;
            p.method = method;
            p.T0R = 0.5;
            p.T0 = 0.0;
            p.transzone = 1.5;
            p.CRFR = 0.2;
            p.ddf = 4.0;
            p.windConst = 2.0;
            p.windSlope = 0.5;
            p.seasonalMeltFactor = 3.0;
            p.stepsPerDay = daily ? 1.0 : 24.0;
            CellSnowState s{30.0, 2.0, 0.0};
            const double start = s.solid + s.liquid;
            double input = 0.0;
            double outflow = 0.0;
            for (int step = 0; step < 500; ++step) {
                CellStepInput in;
                in.temperature = 8.0 * std::sin(0.05 * step) + 1.0;
                in.precipitation = step % 3 == 0 ? 0.0 : 0.4 * (step % 7);
                in.depositionIndex = 0.3 * (step % 4) - 0.2;
                in.extraSolid = step % 5 == 0 ? 0.1 : 0.0;
                in.windSpeed = 1.0 + step % 3;
                in.twoCalls = daily;
                in.nightTemperature = in.temperature - 4.0;
                in.nightFraction = 0.45;
                in.dayFraction = 0.55;
                const CellStepResult r = snowCellStep(p, 0.05, in, s);
                auto fallen = [&](double t, double w) {
                    const double f = std::clamp((p.T0R + p.transzone - t) / (2.0 * p.transzone), 0.0, 1.0);
                    const double gain = methodHasDepositionIndex(method) ? f * in.precipitation * in.depositionIndex : 0.0;
                    return w * (in.precipitation + gain + in.extraSolid);
                };
                input += daily ? fallen(in.nightTemperature, 0.45) + fallen(in.temperature, 0.55)
                               : fallen(in.temperature, 1.0);
                outflow += r.outflow;
                EXPECT_GE(s.solid, 0.0);
                EXPECT_LE(s.liquid, 0.05 * s.solid * (1.0 + 1e-12));  // the pack holds no more than CWH S
            }
            const double stored = s.solid + s.liquid - start;
            EXPECT_NEAR(input, stored + outflow, 1e-9 * input) << method << " " << daily;
            EXPECT_GT(outflow, 0.0);
        }
    }
}

TEST(SnowPhysics, AlbedoAgeSnowDaysAndPermafrost) {
    EXPECT_DOUBLE_EQ(snowAlbedo(0.5, 0.9, 0.0, 3.0), 0.9);
    EXPECT_DOUBLE_EQ(snowAlbedo(0.5, 0.9, 10.0, 0.0), 0.5 + 0.4 * std::exp(-1.2));
    EXPECT_DOUBLE_EQ(snowAlbedo(0.5, 0.9, 10.0, 0.1), 0.5 + 0.4 * std::exp(-0.5));
    EXPECT_DOUBLE_EQ(snowDays(5.0, 24.0), 0.0);
    EXPECT_DOUBLE_EQ(snowDays(5.1, 24.0), 1.0 / 24.0);
    EXPECT_DOUBLE_EQ(nextSnowAge(3.0, 0.0, 0.0, 1.0, 1.5, 10.0, 4.0), 0.0);   // fresh snow
    EXPECT_DOUBLE_EQ(nextSnowAge(3.0, 1.5, 0.0, 1.0, 1.5, 10.0, 4.0), 3.25);  // too warm
    EXPECT_DOUBLE_EQ(nextSnowAge(3.0, 0.0, 0.0, 1.0, 1.0, 10.0, 4.0), 3.25);  // not above 1 mm
    EXPECT_DOUBLE_EQ(nextSnowAge(3.0, 0.0, 0.0, 1.0, 1.5, 5.0, 4.0), 3.25);   // thin cover

    // Coefficient 0.1: after 24 snow-free hours the thaw depth is 0.1 m.
    PermafrostState s;
    for (int h = 0; h < 24; ++h) updatePermafrost(s, 0.0, 1.0, 0.45, 0.1, 24.0);
    EXPECT_NEAR(s.snowFreeDays, 1.0, 1e-12);
    EXPECT_NEAR(s.thawDepth, 0.1, 1e-12);
    // Snow below the snow-free limit changes nothing but the counters.
    updatePermafrost(s, 0.9, 1.0, 0.45, 0.1, 24.0);
    EXPECT_NEAR(s.thawDepth, std::sqrt(25.0 / 24.0) * 0.1, 1e-12);
    // Snow cover: the counters keep their values until the cover is 0.45 days old.
    for (int h = 0; h < 10; ++h) updatePermafrost(s, 20.0, 1.0, 0.45, 0.1, 24.0);
    EXPECT_NEAR(s.thawDepth, std::sqrt(25.0 / 24.0) * 0.1, 1e-12);
    updatePermafrost(s, 20.0, 1.0, 0.45, 0.1, 24.0);
    EXPECT_NEAR(s.snowCoverDays, 11.0 / 24.0, 1e-12);
    EXPECT_EQ(s.snowFreeDays, 0.0);
    EXPECT_EQ(s.thawDepth, 0.0);
}

// A grid of the module's shape: rows 1..nrows, columns 1..ncols, row and
// column 0 unused.
struct Grid {
    std::vector<std::vector<double>> cells;
    std::vector<double*> rows;
    Grid(int nrows, int ncols, const std::vector<double>& rowMajor) {
        cells.assign(static_cast<std::size_t>(nrows) + 1, std::vector<double>(static_cast<std::size_t>(ncols) + 1, 0.0));
        for (std::size_t i = 0; i < rowMajor.size(); ++i)
            cells[i / static_cast<std::size_t>(ncols) + 1][i % static_cast<std::size_t>(ncols) + 1] = rowMajor[i];
        for (auto& row : cells) rows.push_back(row.data());
    }
    double** get() { return rows.data(); }
    double& at(int r, int c) { return cells[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]; }
};

TEST(SnowPhysics, ElevationOrderHighestFirstLaterTiesFirst) {
    Grid z(3, 3, {5, 7, 5,
                  7, 99, 1,
                  3, 7, 5});
    Grid zone(3, 3, {1, 1, 1, 1, -9999, 1, 1, 1, 1});  // the centre outside the domain
    const std::vector<std::pair<int, int>> expected{{3, 2}, {2, 1}, {1, 2}, {3, 3}, {1, 3}, {1, 1}, {3, 1}, {2, 3}};
    EXPECT_EQ(elevationOrder(3, 3, z.get(), zone.get(), -9999.0), expected);
}

// The grids of a slide case, kept together.
struct SlideCase {
    int nrows, ncols;
    Grid zone, slope, north, west, east, south, maxDep, solid, liquid, input, mobile, deposition;
    SlideCase(int nr, int nc, const std::vector<double>& zones, const std::vector<double>& slopes,
              double maxDepositionFactor)
        : nrows(nr), ncols(nc), zone(nr, nc, zones), slope(nr, nc, slopes), north(nr, nc, {}), west(nr, nc, {}),
          east(nr, nc, {}), south(nr, nc, {}), maxDep(nr, nc, {}), solid(nr, nc, {}), liquid(nr, nc, {}),
          input(nr, nc, std::vector<double>(zones.size(), 7.0)), mobile(nr, nc, std::vector<double>(zones.size(), 7.0)),
          deposition(nr, nc, std::vector<double>(zones.size(), 7.0)) {
        for (int r = 1; r <= nr; ++r)
            for (int c = 1; c <= nc; ++c) maxDep.at(r, c) = maxDeposition(slope.at(r, c), 50.0, maxDepositionFactor);
    }
    SlideGrids grids() {
        SlideGrids g;
        g.nrows = nrows;
        g.ncols = ncols;
        g.zone = zone.get();
        g.slope = slope.get();
        g.fraction = {north.get(), west.get(), east.get(), south.get()};
        g.maxDeposition = maxDep.get();
        g.solid = solid.get();
        g.liquid = liquid.get();
        g.inputMass = input.get();
        g.mobileMass = mobile.get();
        g.deposition = deposition.get();
        return g;
    }
    double storage() {
        double sum = 0.0;
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) sum += solid.at(r, c) + liquid.at(r, c);
        return sum;
    }
};

SlideCase strip(double zoneOfC) {
    // A 1 x 3 row A, B, C, west to east, elevations falling eastward; every
    // cell sends its snow east.
    SlideCase s(1, 3, {1, 1, zoneOfC}, {40, 10, 60}, 1.0);
    for (int c = 1; c <= 3; ++c) s.east.at(1, c) = 1.0;
    s.solid.at(1, 1) = 100.0;
    return s;
}

TEST(SnowPhysics, SlidesMoveSnowDownhillWithinTheZone) {
    EXPECT_DOUBLE_EQ(maxDeposition(10.0, 50.0, 1.0), 0.8);
    EXPECT_DOUBLE_EQ(maxDeposition(50.0, 50.0, 1.0), 0.0);
    EXPECT_DOUBLE_EQ(maxDeposition(70.0, 50.0, 2.0), 0.0);
    const std::vector<std::pair<int, int>> order{{1, 1}, {1, 2}, {1, 3}};

    SlideCase f = strip(1.0);
    slideAndDeposit(f.grids(), order, 30.0, 0.1);
    EXPECT_DOUBLE_EQ(f.solid.at(1, 1), 90.0);
    EXPECT_DOUBLE_EQ(f.solid.at(1, 2), 0.8);
    EXPECT_NEAR(f.solid.at(1, 3), 9.2, 1e-12);
    EXPECT_DOUBLE_EQ(f.input.at(1, 1), 10.0);
    EXPECT_DOUBLE_EQ(f.deposition.at(1, 2), 0.8);
    EXPECT_NEAR(f.mobile.at(1, 3), 9.2, 1e-12);
    EXPECT_DOUBLE_EQ(f.storage(), 100.0);

    SlideCase g = strip(2.0);  // C in another zone: the snow stays on B
    slideAndDeposit(g.grids(), order, 30.0, 0.1);
    EXPECT_DOUBLE_EQ(g.solid.at(1, 1), 90.0);
    EXPECT_NEAR(g.solid.at(1, 2), 10.0, 1e-12);
    EXPECT_DOUBLE_EQ(g.solid.at(1, 3), 0.0);

    // Released snow keeps the pack's liquid share; a cell with no target
    // keeps what it released.
    SlideCase h = strip(1.0);
    h.solid.at(1, 1) = 80.0;
    h.liquid.at(1, 1) = 20.0;
    h.solid.at(1, 3) = 30.0;
    h.liquid.at(1, 3) = 10.0;
    slideAndDeposit(h.grids(), order, 30.0, 0.1);
    EXPECT_DOUBLE_EQ(h.liquid.at(1, 1) / (h.solid.at(1, 1) + h.liquid.at(1, 1)), 0.2);
    EXPECT_NEAR(h.solid.at(1, 3) + h.liquid.at(1, 3), 40.0 + 9.2, 1e-12);
    EXPECT_NEAR(h.liquid.at(1, 3) / (h.solid.at(1, 3) + h.liquid.at(1, 3)), 0.25, 1e-12);
}


// With glaciers on A and C (share 0.5) each part of a cell releases its own
// snow weighted by its share and receives the deposition alike: the water
// of the strip, (1 - g) S + g Sg per cell, is kept.
TEST(SnowPhysics, SlidesMoveTheSnowOfBothPartsOfAGlacierCell) {
    SlideCase f = strip(1.0);
    Grid share(1, 3, {0.5, 0.0, 0.5}), solidG(1, 3, {40, 0, 0}), liquidG(1, 3, {}), totalG(1, 3, {40, 0, 0});
    SlideGrids g = f.grids();
    g.glacierShare = share.get();
    g.solidOnGlacier = solidG.get();
    g.liquidOnGlacier = liquidG.get();
    g.totalOnGlacier = totalG.get();
    auto water = [&] {
        double sum = 0.0;
        for (int c = 1; c <= 3; ++c)
            sum += (1.0 - share.at(1, c)) * (f.solid.at(1, c) + f.liquid.at(1, c)) +
                   share.at(1, c) * (solidG.at(1, c) + liquidG.at(1, c));
        return sum;
    };
    const double before = water();
    slideAndDeposit(g, {{1, 1}, {1, 2}, {1, 3}}, 30.0, 0.1);
    EXPECT_DOUBLE_EQ(f.input.at(1, 1), 0.5 * 10.0 + 0.5 * 4.0);
    EXPECT_DOUBLE_EQ(f.solid.at(1, 1), 90.0);
    EXPECT_DOUBLE_EQ(solidG.at(1, 1), 36.0);
    EXPECT_DOUBLE_EQ(totalG.at(1, 1), 36.0);
    EXPECT_DOUBLE_EQ(f.solid.at(1, 2), 0.8);
    EXPECT_NEAR(f.solid.at(1, 3), 6.2, 1e-12);
    EXPECT_NEAR(solidG.at(1, 3), 6.2, 1e-12);
    EXPECT_NEAR(water(), before, 1e-12);
}

TEST(SnowPhysics, SlidesConserveTheDomainStorage) {
    // 4 x 4 with mixed slides, two zones and a hole.
    std::vector<double> zones, slopes, z;
    for (int i = 0; i < 16; ++i) {
        zones.push_back(i == 5 ? -9999.0 : (i % 4 < 2 ? 1.0 : 2.0));
        slopes.push_back(20.0 + 3.0 * i);
        z.push_back((i * 7) % 5);
    }
    SlideCase f(4, 4, zones, slopes, 2.0);
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c) {
            const int i = (r - 1) * 4 + (c - 1);
            if (i == 5) continue;
            f.solid.at(r, c) = 10.0 + i;
            f.liquid.at(r, c) = i % 3 == 0 ? 1.0 : 0.0;
            f.north.at(r, c) = i % 3;
            f.west.at(r, c) = (i + 1) % 3;
            f.east.at(r, c) = (i + 2) % 3;
            f.south.at(r, c) = (i + 3) % 3;
        }
    const double before = f.storage();
    Grid elevation(4, 4, z);
    slideAndDeposit(f.grids(), elevationOrder(4, 4, elevation.get(), f.zone.get(), -9999.0), 25.0, 0.3);
    double released = 0.0;
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c)
            if (f.zone.at(r, c) != -9999.0) released += f.input.at(r, c);
    EXPECT_GT(released, 0.0);
    EXPECT_NEAR(f.storage(), before, 1e-9 * before);
    EXPECT_EQ(f.input.at(2, 2), -9999.0);
    EXPECT_EQ(f.solid.at(2, 2), 0.0);
}

// The tracers slide with the snow: a load that stands for one
// concentration in every pack still does after the slides, and the loads of
// the domain are kept; two zones, a hole and cells that keep their mobile
// snow.  With a glacier share the part without glacier keeps the
// concentration of its own pack and of what it received.
TEST(SnowPhysics, SlidesCarryTheTracerOfTheirSnow) {
    std::vector<double> zones, slopes, z;
    for (int i = 0; i < 16; ++i) {
        zones.push_back(i == 5 ? -9999.0 : (i % 4 < 2 ? 1.0 : 2.0));
        slopes.push_back(20.0 + 3.0 * i);
        z.push_back((i * 7) % 5);
    }
    SlideCase f(4, 4, zones, slopes, 2.0);
    Grid uniform(4, 4, {}), varied(4, 4, {});
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c) {
            const int i = (r - 1) * 4 + (c - 1);
            if (i == 5) continue;
            f.solid.at(r, c) = 10.0 + i;
            f.liquid.at(r, c) = i % 3 == 0 ? 1.0 : 0.0;
            f.north.at(r, c) = i % 3;
            f.west.at(r, c) = (i + 1) % 3;
            f.east.at(r, c) = (i + 2) % 3;
            f.south.at(r, c) = (i + 3) % 3;
            uniform.at(r, c) = 5.0 * (f.solid.at(r, c) + f.liquid.at(r, c));
            varied.at(r, c) = (1.0 + i) * (f.solid.at(r, c) + f.liquid.at(r, c));
        }
    auto total = [&](Grid& g) {
        double sum = 0.0;
        for (int r = 1; r <= 4; ++r)
            for (int c = 1; c <= 4; ++c)
                if (f.zone.at(r, c) != -9999.0) sum += g.at(r, c);
        return sum;
    };
    const double variedBefore = total(varied);
    SlideGrids g = f.grids();
    g.tracerLoads = {uniform.get(), varied.get()};
    Grid elevation(4, 4, z);
    slideAndDeposit(g, elevationOrder(4, 4, elevation.get(), f.zone.get(), -9999.0), 25.0, 0.3);
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c) {
            if (f.zone.at(r, c) == -9999.0) continue;
            EXPECT_NEAR(uniform.at(r, c), 5.0 * (f.solid.at(r, c) + f.liquid.at(r, c)), 1e-9) << r << " " << c;
        }
    EXPECT_NEAR(total(varied), variedBefore, 1e-9 * variedBefore);

    // The strip with glaciers on A and C: A's part without glacier holds
    // 100 mm at c 5, the glacier part 40 mm without tracer.  A keeps c 5;
    // B receives 0.8 mm of the 0.5 * 10 + 0.5 * 4 mm released, of which the
    // load 0.5 * 10 * 5 came with A's part without glacier.
    SlideCase s = strip(1.0);
    Grid share(1, 3, {0.5, 0.0, 0.5}), solidG(1, 3, {40, 0, 0}), liquidG(1, 3, {}), totalG(1, 3, {40, 0, 0});
    Grid load(1, 3, {500.0, 0.0, 0.0});
    SlideGrids h = s.grids();
    h.glacierShare = share.get();
    h.solidOnGlacier = solidG.get();
    h.liquidOnGlacier = liquidG.get();
    h.totalOnGlacier = totalG.get();
    h.tracerLoads = {load.get()};
    slideAndDeposit(h, {{1, 1}, {1, 2}, {1, 3}}, 30.0, 0.1);
    EXPECT_NEAR(load.at(1, 1), 450.0, 1e-12);
    const double released = 0.5 * 10.0 + 0.5 * 4.0;
    EXPECT_NEAR(load.at(1, 2), 25.0 * 0.8 / released, 1e-12);
    EXPECT_NEAR(load.at(1, 3), 25.0 * (released - 0.8) / released, 1e-12);
    // No part shows more than the 5 it started with.
    for (int c = 2; c <= 3; ++c) EXPECT_LE(load.at(1, c) / (s.solid.at(1, c) + s.liquid.at(1, c)), 5.0);

    // The same strip with the tracer in the snow of the glacier part too, at
    // c 5 in both parts: every pack keeps c 5, and the cells' load (each
    // part's load per unit of its area times its share) is kept.
    SlideCase t = strip(1.0);
    Grid solidG2(1, 3, {40, 0, 0}), liquidG2(1, 3, {}), totalG2(1, 3, {40, 0, 0});
    Grid loadPart(1, 3, {500.0, 0.0, 0.0}), loadGlacier(1, 3, {200.0, 0.0, 0.0});
    SlideGrids k = t.grids();
    k.glacierShare = share.get();
    k.solidOnGlacier = solidG2.get();
    k.liquidOnGlacier = liquidG2.get();
    k.totalOnGlacier = totalG2.get();
    k.tracerLoads = {loadPart.get()};
    k.glacierTracerLoads = {loadGlacier.get()};
    const auto cellLoads = [&] {
        double sum = 0.0;
        for (int c = 1; c <= 3; ++c)
            sum += (1.0 - share.at(1, c)) * loadPart.at(1, c) + share.at(1, c) * loadGlacier.at(1, c);
        return sum;
    };
    const double loadBefore = cellLoads();
    slideAndDeposit(k, {{1, 1}, {1, 2}, {1, 3}}, 30.0, 0.1);
    EXPECT_NEAR(cellLoads(), loadBefore, 1e-9 * loadBefore);
    for (int c = 1; c <= 3; ++c) {
        SCOPED_TRACE(c);
        EXPECT_NEAR(loadPart.at(1, c), 5.0 * (t.solid.at(1, c) + t.liquid.at(1, c)), 1e-9);
        if (share.at(1, c) > 0.0) {
            EXPECT_NEAR(loadGlacier.at(1, c), 5.0 * (solidG2.at(1, c) + liquidG2.at(1, c)), 1e-9);
        }
    }
    EXPECT_GT(solidG2.at(1, 3), 0.0);
}

}  // namespace
