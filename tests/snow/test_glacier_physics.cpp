// The glacier equations against hand values: melt of ice and firn after the
// snow on the glacier part, the depletion of the firn levels, the cold-start
// firn, the linear storages against their closed form and the derived name
// of the table of the snow melt on glaciers.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "snow/glacier_geometry.h"
#include "snow/glacier_physics.h"

namespace {

snow::GlacierMeltParameters dailyMethod11() {
    snow::GlacierMeltParameters p;
    p.glacierMethod = 11;
    p.T0 = 0.0;
    p.DDFice = 6.0;
    p.DDFfirn = 4.0;
    p.DDFsnow = 3.0;
    p.stepsPerDay = 1.0;
    return p;
}

TEST(GlacierMelt, IceAndFirnRatesShareTheTemperatureExcessWithTheSnow) {
    const snow::GlacierMeltParameters p = dailyMethod11();
    struct Case {
        double T, snowMelt, debris, ice, firn;
    };
    // 5 degrees above T0, one step a day: ice 6 * 5 = 30 times the debris,
    // firn 4 * 5 = 20, less the snow melt of the step; never negative.
    const std::vector<Case> cases = {
        {5.0, 0.0, 1.0, 30.0, 20.0},  {5.0, 7.0, 1.0, 23.0, 13.0}, {5.0, 0.0, 0.5, 15.0, 20.0},
        {5.0, 25.0, 1.0, 5.0, 0.0},   {5.0, 40.0, 1.0, 0.0, 0.0},  {-2.0, 0.0, 1.0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(snow::iceMeltRate(p, c.T, 0.0, c.snowMelt, c.debris), c.ice) << c.T << " " << c.snowMelt;
        EXPECT_DOUBLE_EQ(snow::firnMeltRate(p, c.T, 0.0, c.snowMelt), c.firn) << c.T << " " << c.snowMelt;
    }
    // Hourly steps divide by 24; no melt without snow or at T0.
    snow::GlacierMeltParameters hourly = p;
    hourly.stepsPerDay = 24.0;
    EXPECT_DOUBLE_EQ(snow::glacierSnowMelt(hourly, 4.0, 0.0, 10.0), 0.5);
    EXPECT_DOUBLE_EQ(snow::glacierSnowMelt(hourly, 4.0, 0.0, 0.0), 0.0);
    EXPECT_DOUBLE_EQ(snow::glacierSnowMelt(hourly, 0.0, 0.0, 10.0), 0.0);
    // Radiation methods: (rad A + MF / spd) dT with the coefficient of ice or snow.
    snow::GlacierMeltParameters radiation = hourly;
    radiation.glacierMethod = 12;
    radiation.MF = 2.4;
    radiation.Aice = 0.01;
    radiation.Asnow = 0.005;
    EXPECT_DOUBLE_EQ(snow::iceMeltRate(radiation, 2.0, 100.0, 0.0, 1.0), (1.0 + 0.1) * 2.0);
    EXPECT_DOUBLE_EQ(snow::firnMeltRate(radiation, 2.0, 100.0, 0.2), (0.5 + 0.1) * 2.0 - 0.2);
    EXPECT_DOUBLE_EQ(snow::glacierSnowMelt(radiation, 2.0, 100.0, 1.0), (0.5 + 0.1) * 2.0);
}

TEST(GlacierMelt, FirnLevelsEmptyFromTheYoungestAndPassTheDeficitToIce) {
    struct Case {
        std::vector<double> levels;  // 1..n
        double melt;
        std::vector<double> after;
        double deficit;
    };
    const double nodata = -9999.0;
    const std::vector<Case> cases = {
        {{5, 5, 5}, 12.0, {0, 0, 3}, 0.0},      {{5, 5, 5}, 20.0, {0, 0, 0}, 5.0},
        {{5, 5, 5}, 0.0, {5, 5, 5}, 0.0},       {{5, 5, 5}, 5.0, {0, 5, 5}, 0.0},
        {{nodata, 4, 5}, 6.0, {0, 0, 3}, 0.0},  {{0, 0, 0}, 2.5, {0, 0, 0}, 2.5},
    };
    for (const Case& c : cases) {
        std::vector<double> levels = {0.0};
        levels.insert(levels.end(), c.levels.begin(), c.levels.end());
        const double deficit = snow::depleteFirn(levels.data(), 3, c.melt, nodata);
        EXPECT_DOUBLE_EQ(deficit, c.deficit) << c.melt;
        double total = 0.0;
        for (int k = 1; k <= 3; ++k) {
            EXPECT_DOUBLE_EQ(levels[static_cast<std::size_t>(k)], c.after[static_cast<std::size_t>(k - 1)]) << k;
            total += c.after[static_cast<std::size_t>(k - 1)];
        }
        EXPECT_DOUBLE_EQ(levels[0], total);
    }
    // 150 m above the base with 2 mm per metre: 300 mm per level; below: none.
    EXPECT_DOUBLE_EQ(snow::coldStartFirnLevel(2150.0, 2000.0, 2.0), 300.0);
    EXPECT_DOUBLE_EQ(snow::coldStartFirnLevel(1900.0, 2000.0, 2.0), 0.0);
}

TEST(GlacierRunoff, LinearStorageFollowsItsClosedForm) {
    // Constant input I into an empty storage, share 1, hourly steps, k 24 h:
    // content after n steps I (1 - c^n), c = exp(-1 / 24).
    const double I = 3.0;
    const double c = std::exp(-1.0 / 24.0);
    double q = 0.0;
    for (int n = 1; n <= 100; ++n) {
        q = snow::linearStorageStep(q, I, 1.0, 1.0, 24.0);
        EXPECT_NEAR(q, I * (1.0 - std::pow(c, n)), 1e-12 * I) << n;
    }
    // The input is per glacier area: a share of 0.25 fills four times as deep.
    EXPECT_NEAR(snow::linearStorageStep(0.0, I, 0.25, 1.0, 1e-9), 4.0 * I, 1e-12);
    // Without glacier the storage empties.
    EXPECT_DOUBLE_EQ(snow::linearStorageStep(50.0, I, 0.0, 1.0, 24.0), 0.0);
    // A storage constant far above the step: the content hardly moves.
    EXPECT_NEAR(snow::linearStorageStep(20.0, I, 1.0, 1.0, 1e9), 20.0, 1e-7);
}

TEST(GlacierTables, SnowOnGlacierTableNameComesFromTheTotalTable) {
    EXPECT_EQ(snow::snowOnGlacierTableName("qglac.txt"), "qglac_qsgl_.txt");
    EXPECT_EQ(snow::snowOnGlacierTableName("out.d/qglac.a.txt"), "out.d/qglac.a_qsgl_.txt");
    EXPECT_EQ(snow::snowOnGlacierTableName("qglac"), "qglac_qsgl_");
    EXPECT_DOUBLE_EQ(snow::glacierShare(-9999.0), 0.0);
    EXPECT_DOUBLE_EQ(snow::glacierShare(0.4), 0.4);
    EXPECT_DOUBLE_EQ(snow::glacierShare(2.0), 1.0);
}

TEST(GlacierGeometry, StartingGeometryFollowsTheVolumeAreaRelationWithItsFloors) {
    struct Case {
        double area;
        double startArea, volumeArea, oldArea;  // the volume is c volumeArea^gamma
    };
    const std::vector<Case> cases = {
        {2.0, 2.0, 2.0, 2.0},            // a large glacier: V = c A^gamma, the old state the same
        {0.03, 0.03, 0.03, 0.0543},      // below the smallest glacier: the old state at its floor
        {0.005, 0.01, 0.01, 0.0543},     // a tiny start counts as 0.01 km2
    };
    for (const Case& c : cases) {
        GlacierRecord g;
        g.vaFactor = 0.0285;
        g.vaExponent = 1.357;
        g.area = c.area;
        g.lowestElevation = 1000.0;
        g.highestElevation = 1500.0;
        g.bandCount = 5;
        g.setInitialGeometry();
        EXPECT_DOUBLE_EQ(g.area, c.startArea) << c.area;
        EXPECT_NEAR(g.volume, 0.0285 * std::pow(c.volumeArea, 1.357), 1e-15) << c.area;
        EXPECT_NEAR(g.oldArea, c.oldArea, 1e-12) << c.area;
        EXPECT_NEAR(g.oldVolume, 0.0285 * std::pow(c.oldArea, 1.357), 1e-15) << c.area;
        ASSERT_EQ(g.bands.size(), 5u);
        EXPECT_DOUBLE_EQ(g.bands[0].lower, 1000.0);
        EXPECT_DOUBLE_EQ(g.bands[2].lower, 1200.0);
        EXPECT_DOUBLE_EQ(g.bands[4].upper, 1500.0);
    }
}

}  // namespace
