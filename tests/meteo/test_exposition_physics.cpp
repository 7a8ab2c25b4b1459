// The equations of the exposition correction, each against a value worked
// out by hand.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/parallel_loops.h"
#include "meteo/exposition_physics.h"

namespace {

using namespace exposition;

TEST(ExpositionPhysics, DaylightShareOfASubStep) {
    struct Case {
        double a, b, sunrise, sunset;
        double before, after, night;
        bool isNight;
    };
    // Sunrise 6.5, sunset 18.25 (hours of local standard time).
    const Case cases[] = {
        {10.0, 11.0, 6.5, 18.25, 0.0, 0.0, 0.0, false},    // wholly day
        {6.0, 7.0, 6.5, 18.25, 0.5, 0.0, 0.5, false},      // sunrise inside
        {18.0, 19.0, 6.5, 18.25, 0.0, 0.75, 0.75, false},  // sunset inside
        {1.0, 2.0, 6.5, 18.25, 0.0, 1.0, 1.0, true},       // before sunrise
        {22.0, 23.0, 6.5, 18.25, 0.0, 1.0, 1.0, true},     // after sunset
        {18.2, 19.2, 6.5, 18.22, 0.0, 0.98, 1.0, true},    // over 0.95 dark counts as night
        {0.0, 24.0, 6.5, 18.25, 6.5, 5.75, 12.25 / 24.0, false},  // a whole day
        // Sunrise and sunset beyond 24 and below 0 are taken modulo 24.
        {10.0, 11.0, 30.5, -5.75, 0.0, 0.0, 0.0, false},
    };
    for (const Case& k : cases) {
        const SubStepDaylight d = subStepDaylight(k.a, k.b, k.b - k.a, k.sunrise, k.sunset);
        EXPECT_NEAR(d.darkBeforeSunrise, k.before, 1e-12) << k.a;
        EXPECT_NEAR(d.darkAfterSunset, k.after, 1e-12) << k.a;
        EXPECT_NEAR(d.nightFraction, k.night, 1e-12) << k.a;
        EXPECT_NEAR(d.dayFraction, 1.0 - k.night, 1e-12) << k.a;
        EXPECT_EQ(d.isNight, k.isNight) << k.a;
    }
}

TEST(ExpositionPhysics, ClearSkyRadiationNeedsTheSunAboveOneDegree) {
    const double cz = std::cos(3.141592653 / 2.0 - 0.5);
    EXPECT_NEAR(clearSkyRadiation(0.5, cz, 0.5, 2.0), 1367.0 * std::pow(0.86, 0.9 / cz) * 0.5 * 2.0, 1e-9);
    EXPECT_EQ(clearSkyRadiation(0.017, std::cos(3.141592653 / 2.0 - 0.017), 1.0, 1.0), 0.0);
    EXPECT_EQ(clearSkyRadiation(-0.2, 0.2, 1.0, 1.0), 0.0);
}

TEST(ExpositionPhysics, InclinedContributionOfOneSubStep) {
    const double z = 1.0, cz = std::cos(1.0), sz = std::sin(1.0), pi = 3.141592653;
    const double south = pi;  // sun in the south
    // 20 degrees towards the sun: cos of the incidence angle z - 20 degrees.
    const double b = 20.0 * pi / 180.0;
    EXPECT_NEAR(inclinedContribution(false, false, 180.0, 20.0, south, z, cz, 100.0, 0.0, false),
                100.0 * (std::sin(b) * sz + std::cos(b) * cz), 1e-9);
    // Shadow, night and a slope facing away give nothing.
    EXPECT_EQ(inclinedContribution(false, true, 180.0, 20.0, south, z, cz, 100.0, 0.0, false), 0.0);
    EXPECT_EQ(inclinedContribution(true, false, 180.0, 20.0, south, z, cz, 100.0, 0.0, false), 0.0);
    EXPECT_EQ(inclinedContribution(false, false, 0.0, 80.0, south, z, cz, 100.0, 0.0, false), 0.0);
    // Overcast (sunshine below 0.1): the horizontal value.
    EXPECT_NEAR(inclinedContribution(false, false, 180.0, 20.0, south, z, cz, 100.0, 0.05, true), 100.0 * cz, 1e-12);
    EXPECT_NEAR(inclinedContribution(false, false, 180.0, 20.0, south, z, cz, 100.0, 0.1, true),
                100.0 * (std::sin(b) * sz + std::cos(b) * cz), 1e-9);
    // A low sun on a steep face towards it: at most five times the horizontal value.
    const double lowZ = 88.0 * pi / 180.0;
    EXPECT_NEAR(inclinedContribution(false, false, 180.0, 70.0, south, lowZ, std::cos(lowZ), 100.0, 0.0, false),
                500.0 * std::cos(lowZ), 1e-9);
}

TEST(ExpositionPhysics, TemperatureCorrectionBranches) {
    // ln(1.5) * scale * f above 0.2; at 0.2 and below ln(5) rounded.
    EXPECT_NEAR(correctedTemperature(10.0, 1.5, 2.0, 0.5, true), 10.0 + std::log(1.5), 1e-12);
    EXPECT_NEAR(correctedTemperature(10.0, 0.2, 2.0, 0.5, true), 10.0 - 1.6094, 1e-12);
    EXPECT_NEAR(correctedTemperature(10.0, 0.2000001, 2.0, 0.5, true), 10.0 + std::log(0.2000001), 1e-12);
    EXPECT_NEAR(correctedTemperature(10.0, 0.0, 2.0, 0.5, true), 10.0 - 1.6094, 1e-12);
    // Without any sun in the step the temperature stays.
    EXPECT_EQ(correctedTemperature(10.0, 0.0, 2.0, 0.5, false), 10.0);
}

// A grid as rows [1..n][1..m] of one value.
struct Grid {
    std::vector<std::vector<double>> cells;
    std::vector<double*> rows;
    Grid(int n, int m, double value) : cells(static_cast<std::size_t>(n) + 1, std::vector<double>(static_cast<std::size_t>(m) + 1, value)) {
        for (auto& row : cells) rows.push_back(row.data());
    }
    double** get() { return rows.data(); }
};

TEST(ExpositionPhysics, ShadingWalkAwayFromTheSun) {
    // A tower of 30 m at row 3, column 2 of a 5 x 6 plain of 10 m cells.
    // The ray falls by 10 m tan(0.5) = 5.46 m per cell: 30 m reach 5.5 cells.
    struct Case {
        double azimuth;
        std::vector<std::pair<int, int>> shaded;
    };
    const double pi = 3.141592653;
    const Case cases[] = {
        // Sun in the west: shadow to the east up to the grid's edge.
        {1.5 * pi + 1e-9, {{3, 3}, {3, 4}, {3, 5}, {3, 6}}},
        // Sun in the north: shadow to the south, rows 4 and 5 (the grid ends).
        {1e-9, {{4, 2}, {5, 2}}},
        // Sun in the east: column 1 only.
        {0.5 * pi, {{3, 1}}},
    };
    for (const Case& k : cases) {
        Grid elevation(5, 6, 100.0), shadow(5, 6, 0.0), domain(5, 6, 1.0);
        elevation.get()[3][2] = 130.0;
        shadeTerrain(elevation.get(), shadow.get(), domain.get(), -9999.0, 5, 6, 10.0, k.azimuth, 0.5);
        for (int r = 1; r <= 5; ++r)
            for (int c = 1; c <= 6; ++c) {
                bool expected = false;
                for (const auto& [sr, sc] : k.shaded) expected = expected || (sr == r && sc == c);
                EXPECT_EQ(shadow.get()[r][c], expected ? 1.0 : 0.0) << k.azimuth << " at " << r << "," << c;
            }
    }
}

TEST(ExpositionPhysics, ShadingInParallelKeepsTheLastRayOfTheWalk) {
    // Rough terrains with holes in the domain under a low sun: the long
    // shadows make neighbouring rays cross the same cells, where the ray
    // walked last decides.  Walked in parallel on 4 threads, or ray by ray in
    // other orders writing only the cells each ray decides, every cell must
    // get what the serial walk gives, for steep and flat rays in all four
    // quadrants, on grids wider and narrower than high.
    const int threadsBefore = omp_get_max_threads();
    int shadedCells = 0;
    int holes = 0;
    for (const auto& [n, m] : {std::pair{41, 57}, std::pair{60, 23}}) {
        Grid elevation(n, m, 0.0), domain(n, m, 1.0);
        std::uint32_t seed = 12345U;
        auto next = [&seed] {
            seed = seed * 1664525U + 1013904223U;
            return static_cast<double>(seed >> 8) / 16777216.0;
        };
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= m; ++c) {
                elevation.get()[r][c] = 500.0 + 40.0 * std::sin(0.3 * r) * std::cos(0.2 * c) + 25.0 * next();
                if (next() < 0.08) domain.get()[r][c] = -9999.0;
            }
        for (const double azimuth : {0.05, 0.6, 0.785, 1.0, 1.55, 1.7, 2.36, 2.6, 3.1, 3.3, 4.0, 4.6, 4.8, 5.5, 6.2}) {
            Grid serial(n, m, -1.0), parallel(n, m, -1.0), backwards(n, m, -1.0), shuffled(n, m, -1.0);
            shadeTerrain(elevation.get(), serial.get(), domain.get(), -9999.0, n, m, 25.0, azimuth, 0.12);
            {
                const ParallelThresholdForTest everyLoop(0);
                omp_set_num_threads(4);
                shadeTerrain(elevation.get(), parallel.get(), domain.get(), -9999.0, n, m, 25.0, azimuth, 0.12);
                omp_set_num_threads(threadsBefore);
            }
            // The rays writing only what they decide, in orders no thread
            // team is bound to: last ray first, and a scrambled order.
            const ShadingRays rays(elevation.get(), domain.get(), -9999.0, n, m, 25.0, azimuth, 0.12);
            ASSERT_EQ(rays.count(), n - 1 + m);
            for (int i = rays.count() - 1; i >= 0; --i) rays.walkWritingDecided(i, backwards.get());
            for (int k = 0; k < rays.count(); ++k) rays.walkWritingDecided((k * 7 + 3) % rays.count(), shuffled.get());
            for (int r = 1; r <= n; ++r)
                for (int c = 1; c <= m; ++c) {
                    const auto at = [&] {
                        return std::to_string(n) + " x " + std::to_string(m) + ", azimuth " + std::to_string(azimuth) +
                               " at " + std::to_string(r) + "," + std::to_string(c);
                    };
                    ASSERT_EQ(parallel.get()[r][c], serial.get()[r][c]) << at();
                    ASSERT_EQ(backwards.get()[r][c], serial.get()[r][c]) << at();
                    ASSERT_EQ(shuffled.get()[r][c], serial.get()[r][c]) << at();
                    if (serial.get()[r][c] == 1.0) ++shadedCells;
                    // Holes of the domain are never written.
                    if (domain.get()[r][c] == -9999.0) {
                        ++holes;
                        EXPECT_EQ(serial.get()[r][c], -1.0);
                    }
                }
        }
    }
    EXPECT_GT(shadedCells, 1000);
    EXPECT_GT(holes, 0);
}

}  // namespace
