// Undercatch correction of precipitation: the factor, the refit of an
// elevation profile, and the correction of the precipitation grid.

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "meteo/meteointerpol.h"
#include "meteo/precicorrclass.h"
#include "meteo/precipitation_correction.h"
#include "meteo/radiation_test_support.h"

using meteotest::SmallModel;
using testsupport::throwsCode;

namespace {

// Threshold 0, rain 1.05 + 0.02 W, snow 1.2 + 0.1 W.
const UndercatchCoefficients gauge{0.0, 1.05, 0.02, 1.2, 0.1};

// Least-squares line (a, b) through the points, by their deviations from
// the means.
std::pair<double, double> line(const std::vector<std::pair<double, double>>& points) {
    double mz = 0.0, my = 0.0;
    for (const auto& [z, y] : points) mz += z, my += y;
    mz /= static_cast<double>(points.size());
    my /= static_cast<double>(points.size());
    double szz = 0.0, szy = 0.0;
    for (const auto& [z, y] : points) szz += (z - mz) * (z - mz), szy += (z - mz) * (y - my);
    const double b = szy / szz;
    return {my - b * mz, b};
}

}  // namespace

TEST(PrecipitationCorrection, FactorOfRainAndSnow) {
    struct Case {
        double t, w, factor;
    } cases[] = {
        {5.0, 2.0, 1.09}, {0.0, 2.0, 1.4},  // at the threshold: snow
        {0.001, 0.0, 1.05}, {-3.0, 0.0, 1.2}, {10.0, 10.0, 1.25},
    };
    for (const Case& c : cases) EXPECT_NEAR(gauge.factor(c.t, c.w), c.factor, 1e-12) << c.t << " " << c.w;
    EXPECT_NEAR(gauge.rainFactor(2.0), 1.09, 1e-12);
    // Constants 1 and slopes 0 change nothing.
    const UndercatchCoefficients neutral{0.0, 1.0, 0.0, 1.0, 0.0};
    EXPECT_EQ(neutral.factor(-5.0, 7.0) * 3.7, 3.7);
}

TEST(PrecipitationCorrection, RefitOfOneZone) {
    // A constant factor scales the line exactly.
    double a = 2.0, b = 0.004;
    refitZone(a, b, 0.0, 100.0, [](double z) { return z <= 1000.0; }, [](double) { return 1.25; });
    EXPECT_NEAR(a, 2.5, 1e-12);
    EXPECT_NEAR(b, 0.005, 1e-15);
    // Snow (1.4) below 500 m, rain (1.09) above: the line through the eleven samples.
    a = 2.0, b = 0.004;
    const auto factor = [](double z) { return gauge.factor(z <= 500.0 ? -1.0 : 3.0, 2.0); };
    refitZone(a, b, 0.0, 100.0, [](double z) { return z <= 1000.0; }, factor);
    std::vector<std::pair<double, double>> samples;
    for (int j = 0; j <= 10; ++j) {
        const double z = 100.0 * j;
        samples.push_back({z, (2.0 + 0.004 * z) * (z <= 500.0 ? 1.4 : 1.09)});
    }
    const auto [expectedA, expectedB] = line(samples);
    EXPECT_NEAR(a, expectedA, 1e-9);
    EXPECT_NEAR(b, expectedB, 1e-12);
    // A range without width: one sample, the line times its factor.
    a = 2.0, b = 0.004;
    refitZone(a, b, 300.0, 0.0, [](double z) { return z <= 300.0; }, [](double) { return 1.5; });
    EXPECT_NEAR(a, 3.0, 1e-12);
    EXPECT_NEAR(b, 0.006, 1e-15);
    // No sample at all: unchanged.
    refitZone(a, b, 300.0, 10.0, [](double z) { return z <= 200.0; }, [](double) { return 1.5; });
    EXPECT_EQ(a, 3.0);
}

TEST(PrecipitationCorrection, ProfileZonesAndTheirJoin) {
    const auto constant = [](double) { return 1.1; };
    {
        // No inversion (L = 0): zones 2 and 3 scaled, zone 1 below 0 m kept,
        // U where the scaled zones 2 and 3 meet (unchanged).
        PrecipitationProfile p{0.0, 1000.0, {0, 3, 3, 13}, {0, 0, 0.01, 0.0}};
        correctProfile(p, 2000.0, constant);
        EXPECT_EQ(p.a[1], 3.0);
        EXPECT_NEAR(p.a[2], 3.3, 1e-9);
        EXPECT_NEAR(p.b[2], 0.011, 1e-12);
        EXPECT_NEAR(p.a[3], 14.3, 1e-9);
        EXPECT_NEAR(p.b[3], 0.0, 1e-12);
        EXPECT_NEAR(p.upper, 1000.0, 1e-6);
    }
    {
        // The same with U above the highest cell: zone 3 is used nowhere
        // and stays, and so does U.
        PrecipitationProfile p{0.0, 1000.0, {0, 3, -9.2, -9.2}, {0, 0, 0.02, 0.02}};
        correctProfile(p, 800.0, constant);
        EXPECT_NEAR(p.a[2], -10.12, 1e-9);
        EXPECT_NEAR(p.b[2], 0.022, 1e-12);
        EXPECT_EQ(p.a[3], -9.2);
        EXPECT_EQ(p.upper, 1000.0);
    }
    {
        // Inversion (L = 400, U = 900): zones 1 and 3 scaled, zone 2 joins
        // zone 1 at L to zone 3 at U.
        PrecipitationProfile p{400.0, 900.0, {0, 1, 0, 20}, {0, 0.005, 0, -0.01}};
        correctProfile(p, 1500.0, constant);
        EXPECT_NEAR(p.a[1], 1.1, 1e-9);
        EXPECT_NEAR(p.b[1], 0.0055, 1e-12);
        EXPECT_NEAR(p.a[3], 22.0, 1e-9);
        EXPECT_NEAR(p.b[3], -0.011, 1e-12);
        EXPECT_NEAR(p.a[2] + p.b[2] * 400.0, 1.1 * 3.0, 1e-9);
        EXPECT_NEAR(p.a[2] + p.b[2] * 900.0, 1.1 * 11.0, 1e-9);
        EXPECT_EQ(p.upper, 900.0);
    }
    {
        // Equal limits: zone 2 takes zone 1's line; everything finite.
        PrecipitationProfile p{700.0, 700.0, {0, 1, 5, 20}, {0, 0.005, 0.1, -0.01}};
        correctProfile(p, 1500.0, constant);
        for (int k = 1; k <= 3; ++k) EXPECT_TRUE(std::isfinite(p.a[k]) && std::isfinite(p.b[k])) << k;
        EXPECT_EQ(p.a[2], p.a[1]);
        EXPECT_EQ(p.b[2], p.b[1]);
    }
    {
        // A flat profile of one station is corrected above U as below it; U
        // stays, the gradients being equal.
        PrecipitationProfile p{0.0, 700.0, {0, 10, 10, 10}, {0, 0, 0, 0}};
        correctProfile(p, 1500.0, constant);
        EXPECT_NEAR(p.a[2], 11.0, 1e-9);
        EXPECT_NEAR(p.a[3], 11.0, 1e-9);
        EXPECT_EQ(p.upper, 700.0);
    }
    {
        // U not above 0: zone 2 times the factor at 0 m; a zone without
        // data stays 0; zone 3 above the limit is left.
        PrecipitationProfile p{-5.0, 0.0, {0, 0, 4, 0}, {0, 0, 0.002, 0}};
        correctProfile(p, -10.0, [](double z) { return z == 0.0 ? 1.5 : 9.0; });
        EXPECT_NEAR(p.a[2], 6.0, 1e-12);
        EXPECT_NEAR(p.b[2], 0.003, 1e-15);
        EXPECT_EQ(p.a[3], 0.0);
        EXPECT_EQ(p.b[3], 0.0);
    }
}

// ---- the module on a small model ----------------------------------------------------------

namespace {

const char* section = "[precipitation_correction]\n1 on\n0 threshold\n1.05 rain\n0.02 rain slope\n1.2 snow\n"
                      "0.1 snow slope\n";

// A model of n x n cells with precipitation 10, temperature 5 (0 west of
// column 3) and wind speed 2 (-10000 in cell (2, 2)) as registry grids.
struct GridModel {
    SmallModel m;
    std::vector<std::unique_ptr<meteointerpol>> none{1};
    std::vector<std::string> names{""};
    explicit GridModel(int n, const std::function<bool(int, int)>& inDomain = {}) : m(n, n, 100.0, inDomain) {
        m.add("precipitation", [](int r, int c) { return r == 1 && c == 1 ? -9999.0 : 10.0 + (r * 7 + c) % 5; });
        m.add("temperature", [](int, int c) { return c < 3 ? 0.0 : 5.0; });
        m.add("wind_speed", [](int r, int c) { return r == 2 && c == 2 ? -10000.0 : 2.0; });
    }
    std::unique_ptr<precicorrclass> make() { return std::make_unique<precicorrclass>(m.settings, &none, names, 1); }
};

}  // namespace

TEST(PrecipitationCorrectionModule, GridCorrectionOfRegistryGrids) {
    GridModel g(4);
    g.m.control(std::string("[other]\n1\n") + section);
    auto corr = g.make();
    // Without interpolators every input is a grid.
    ASSERT_TRUE(corr->isGridMode());
    corr->correctPrecipitationGrid();
    double** p = g.m.grid("precipitation");
    EXPECT_EQ(p[1][1], -9999.0);  // nodata stays
    EXPECT_NEAR(p[1][2], 1.4 * (10.0 + 9 % 5), 1e-12);  // snow at 0 degrees
    EXPECT_NEAR(p[1][4], 1.09 * (10.0 + 11 % 5), 1e-12);  // rain
    // An invalid wind speed counts as calm: the constant of the phase (snow here).
    EXPECT_NEAR(p[2][2], 1.2 * (10.0 + 16 % 5), 1e-12);
    corr->releaseModule();
}

// The process's cells come from the region grid: a region grid of this
// process's number alone is read without being made, and corrects the same
// cells as the made grid (the domain's, not the cell outside it); a cell of
// another process is left as it was.
TEST(PrecipitationCorrectionModule, ProcessRegionsReadWithoutMakingTheirGrid) {
    const auto inDomain = [](int r, int c) { return !(r == 3 && c == 1); };
    const auto region = [&](int r, int c) { return !inDomain(r, c) ? -9999.0 : r == 4 && c == 4 ? 1.0 : 0.0; };
    GridModel made(4, inDomain), one(4, inDomain), mixed(4, inDomain);
    made.m.add("MPIRegions", [&](int r, int c) { return inDomain(r, c) ? 0.0 : -9999.0; });
    int madeCount = 0;
    const int unmade = one.m.addUniform("MPIRegions", 0.0, &madeCount);
    mixed.m.add("MPIRegions", region);
    for (GridModel* g : {&made, &one, &mixed}) {
        g->m.control(section);
        auto corr = g->make();
        corr->correctPrecipitationGrid();
        corr->releaseModule();
    }
    EXPECT_EQ(madeCount, 0);
    EXPECT_EQ(one.m.registry[unmade].grid, nullptr);
    double** p = made.m.grid("precipitation");
    double** q = one.m.grid("precipitation");
    double** x = mixed.m.grid("precipitation");
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(p[r][c]), std::bit_cast<std::uint64_t>(q[r][c])) << r << "," << c;
            const double expected = region(r, c) != 0.0 ? 10.0 + (r * 7 + c) % 5 : p[r][c];
            EXPECT_EQ(x[r][c], expected) << r << "," << c;
        }
    EXPECT_EQ(p[3][1], 10.0 + 22 % 5);               // outside the domain: as it was
    EXPECT_NEAR(p[3][4], 1.09 * (10.0 + 25 % 5), 1e-12);  // corrected as rain
}

TEST(PrecipitationCorrectionModule, OffInRoutingOnlyModeOrBySwitch) {
    for (const bool routing : {true, false}) {
        GridModel g(3);
        g.m.settings.routingOnly = routing;
        std::string text = section;
        if (!routing) text.replace(text.find("1 on"), 4, "0 off");
        g.m.control(text);
        auto corr = g.make();
        EXPECT_FALSE(corr->isActive());
        EXPECT_FALSE(corr->isGridMode());
        corr->correctPrecipitationGrid();
        corr->correctStationValues();
        EXPECT_EQ(g.m.grid("precipitation")[2][3], 10.0 + 17 % 5) << routing;
    }
}

TEST(PrecipitationCorrectionModule, RefusedSettingsAndInputs) {
    {
        GridModel g(2);  // no control file written
        EXPECT_TRUE(throwsCode([&] { g.make(); }, 28));
        EXPECT_NE(g.m.log.text().find("error opening"), std::string::npos) << g.m.log.text();
    }
    {
        GridModel g(2);
        g.m.control("[precipitation_correction]\n1\n0\n1.05\n0.02\n1.2\n");
        EXPECT_TRUE(throwsCode([&] { g.make(); }, 17));
        EXPECT_NE(g.m.log.text().find("Anstieg Schnee fuer [precipitation_correction]"), std::string::npos)
            << g.m.log.text();
    }
    {
        GridModel g(2);
        g.m.control("[precipitation]\n1\n");
        EXPECT_TRUE(throwsCode([&] { g.make(); }, 17));
    }
    {
        // Switched on without any precipitation.
        SmallModel m(2, 2, 100.0);
        m.control(section);
        std::vector<std::unique_ptr<meteointerpol>> none(1);
        EXPECT_TRUE(throwsCode([&] { precicorrclass(m.settings, &none, {""}, 1); }, 33));
    }
}

TEST(PrecipitationCorrectionModule, OneAndManyThreadsGiveTheSameGrid) {
    GridModel one(300), many(300);
    one.m.control(section);
    many.m.control(section);
    auto a = one.make();
    auto b = many.make();
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    a->correctPrecipitationGrid();
    omp_set_num_threads(std::max(4, threads));
    b->correctPrecipitationGrid();
    omp_set_num_threads(threads);
    double** p = one.m.grid("precipitation");
    double** q = many.m.grid("precipitation");
    for (int r = 1; r <= 300; ++r)
        for (int c = 1; c <= 300; ++c) ASSERT_EQ(p[r][c], q[r][c]) << r << "," << c;
    EXPECT_NEAR(p[300][300], 1.09 * (10.0 + 2400 % 5), 1e-12);
}

// ---- station mode on interpolators built directly ------------------------------------------

#include "framework/modelobject_fixture.h"

namespace {

// A 2 x 2 grid of 1 km cells, temperature and precipitation interpolated
// from two stations each (precipitation 10 and an invalid value, at 500 m
// and 800 m; temperature 5 at both), the correction on without wind.
struct StationModeFixture {
    testsupport::CapturedLog log;
    testsupport::TemporaryDirectory dir;
    GridRegistry registry;
    std::unique_ptr<TestComponent> owner;
    OwnedGrid zone, elevation, area, x, y;
    std::vector<ZoneRecord> zones{ZoneRecord{}, ZoneRecord{}};
    std::vector<int> positions{0, 1};
    RowColumnRange ranges{ColumnRange{}, ColumnRange{1, 2}, ColumnRange{1, 2}};
    std::vector<std::unique_ptr<meteointerpol>> interpolators;
    std::vector<std::string> names{"", "temperature", "precipitation"};

    // The precipitation section's method and its parameter line.
    StationModeFixture(int method, const std::string& parameters) {
        owner = std::make_unique<TestComponent>(log.get());
        owner->setGridRegistry(&registry);
        const auto make = [&](OwnedGrid& g, const char* name, double v11, double v12, double v21, double v22,
                              int index) {
            g = OwnedGrid(log.get(), 1, 2, 1, 2);
            g[1][1] = v11, g[1][2] = v12, g[2][1] = v21, g[2][2] = v22;
            owner->registerGrid(index, name, g.rows(), nullptr, 0, name, 0, 1, 2);
        };
        make(zone, "zones", 1, 1, 1, 1, 1);
        make(elevation, "elevation", 500, 600, 700, 800, 2);
        make(area, "RelCellArea", 1, 1, 1, 1, 3);
        make(x, "CoordX", 0, 1000, 0, 1000, 4);
        make(y, "CoordY", 1000, 1000, 0, 0, 5);
        zones[1][ZoneRecord::code] = 1;
        const std::string header = "YY MM DD HH 500 800\nYY MM DD HH 0 1000\nYY MM DD HH 2000 -1000\nnames\n";
        dir.write("p.dat", "p\n" + header + "2001 1 1 1 10 -9999\n2001 1 1 2 10 -9999\n");
        dir.write("t.dat", "t\n" + header + "2001 1 1 1 5 5\n2001 1 1 2 5 5\n");
        const auto rest = [](const std::string& name) {
            return name + ".asc\n0\n1.0\n" + name + ".stat 0\n998\n2\n0.5\n100000000\n0\n1\n-100\n-100\n100\n100\n0\n";
        };
        dir.write("control.intern", "[temperature]\n1\n" + dir.file("t.dat").string() + "\nnone\n" +
                                        rest("temperature") + "[precipitation]\n" + std::to_string(method) + "\n" +
                                        dir.file("p.dat").string() + "\n" + parameters + "\n" +
                                        rest("precipitation") + section);
        interpolators.resize(3);
        for (int i = 1; i <= 2; ++i) {
            InterpolatorSettings s;
            SubModelSettings& c = s.common;
            c.logger = log.get();
            c.controlFileName = dir.file("control.intern").string();
            c.outputInterval = 1;
            c.registry = &registry;
            c.zonePositionByCode = &positions;
            c.zoneTable = &zones;
            c.rowColumnRange = &ranges;
            c.zoneCount = 1;
            c.largestZoneCode = 1;
            c.ncols = c.nrows = 2;
            c.firstRow = 1;
            c.lastRow = 2;
            c.cellsize = 1000.0;
            c.endYear = 2001, c.endMonth = 1, c.endDay = 1, c.endHour = 2;
            c.outputDirectory = dir.path().string() + "/";
            s.variableName = names[static_cast<std::size_t>(i)];
            s.registryIndex = registry.freeEntry();
            s.timestep = 60;
            s.startYear = 2001, s.startMonth = 1, s.startDay = 1, s.startHour = 1;
            interpolators[static_cast<std::size_t>(i)] = std::make_unique<meteointerpol>(s);
        }
    }
    meteointerpol& precipitation() { return *interpolators[2]; }
    std::unique_ptr<precicorrclass> correction(double elevationLimit) {
        SubModelSettings c;
        c.logger = log.get();
        c.controlFileName = dir.file("control.intern").string();
        c.registry = &registry;
        c.rowColumnRange = &ranges;
        c.ncols = c.nrows = 2;
        c.firstRow = 1;
        c.lastRow = 2;
        c.cellsize = 1000.0;
        auto corr = std::make_unique<precicorrclass>(c, &interpolators, names, 1);
        corr->setElevationLimit(elevationLimit);
        return corr;
    }
    ~StationModeFixture() {
        for (auto& ip : interpolators)
            if (ip) ip->releaseModule();
    }
};

}  // namespace

TEST(PrecipitationCorrectionModule, StationsAndProfilesByMethod) {
    // Method 1: the valid station times the rain constant (5 degrees, no
    // wind), the invalid one untouched; the regression holds nothing.
    {
        StationModeFixture fx(1, "none");
        auto corr = fx.correction(800.0);
        ASSERT_FALSE(corr->isGridMode());
        corr->correctStationValues();
        EXPECT_NEAR(fx.precipitation().getStationValues()[1], 10.5, 1e-12);
        EXPECT_EQ(fx.precipitation().getStationValues()[2], -999.0);
        corr->releaseModule();
    }
    // Method 10: the stations stay, the profile (one station: 10 at every
    // elevation, U = 1000 above the model's 800 m) is scaled in zone 2.
    // Method 11: both.
    for (const int method : {10, 11}) {
        StationModeFixture fx(method, "1000 1500 100 0 0");
        fx.precipitation().computeElevationRegression(0);
        auto corr = fx.correction(800.0);
        corr->correctStationValues();
        EXPECT_NEAR(fx.precipitation().getStationValues()[1], method == 10 ? 10.0 : 10.5, 1e-12) << method;
        double lower = 0.0, upper = 0.0, a[4], b[4];
        fx.precipitation().getRegressionParameters(1, lower, upper, a, b);
        EXPECT_NEAR(a[2], 10.5, 1e-9) << method;
        EXPECT_NEAR(b[2], 0.0, 1e-12) << method;
        EXPECT_EQ(a[3], 10.0) << method;  // above every cell
        EXPECT_EQ(upper, 1000.0) << method;
        std::vector<double> work(3);
        // Method 11: half the corrected profile, half the corrected station.
        EXPECT_NEAR(fx.precipitation().valueAtPoint(1000.0, 0.0, 800.0, work.data()), 10.5, 1e-9) << method;
        corr->releaseModule();
    }
}
