/*
 * Drives the inner time step of a soil column through its fixture and checks two physical rules: a
 * column at rest stays at rest, and the water a column gains equals what crosses its boundaries.
 * Profiles are built by setting layer water contents, and the step is then run with a callback
 * that inspects fluxes and contents while it iterates. Layers count from 1, layer k lying between
 * z[k - 1] and z[k], and a positive K is an upward flux.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <random>
#include <vector>

#include "shell/log/logger.h"
#include "soil/soil_column_fixture.h"

namespace {

// Homogeneous column of 10 layers of 0.1 m with the water table at the
// bottom of layer gwl - 1: heads equal the water-table elevation everywhere.
struct HydrostaticColumn {
    static constexpr int n = 10;
    static constexpr int gwl = 6;
    SoilTypeEntry soil = makeSoil(VanGenuchtenSoil{}, n, 0.1);
    OwnedColumn col{soil, 100.0};
    SoilColumnSetup s;

    HydrostaticColumn() {
        s.n = n;
        // Only the address of soil is stored, so a copy of this struct would still point at the
        // soil of the original.
        s.soil = &soil;
        s.gwl = gwl;
        s.dt = 600.0;
        // With the surface at 100 m this is z[5] = 99.5 m, which makes the distance -0.5 m:
        // negative means below the surface.
        const double waterTable = col.z[gwl - 1];
        s.groundwaterDistance = waterTable - col.z[0];
        for (int k = 1; k <= n; ++k) {
            const auto u = static_cast<std::size_t>(k);
            const double zc = (col.z[u] + col.z[u - 1]) / 2.0;
            // Suction equals the height above the water table, so centre height minus suction
            // gives 99.5 m in each unsaturated layer; layer 1, centred at 99.95 m, gets 0.45 m.
            col.theta[u] = k < gwl ? soil.getThetaForSuction(k, zc - waterTable) : soil.theta_sat[u];
        }
    }
};

TEST(SoilColumnHydrostatic, NoFluxAndNoChangeInTheFirstIteration) {
    HydrostaticColumn h;
    const double ksat = h.soil.ksat[1];
    const std::vector<double> start = h.col.theta;
    bool first = true;
    runInnerStep(h.s, h.col.a, 0.0, 1, [&](int) {
        if (!first) return;
        first = false;
        for (int k = 0; k < h.n; ++k) EXPECT_LE(std::abs(h.col.K[static_cast<std::size_t>(k)]), 1e-14 * ksat) << k;
        for (int k = 1; k < h.n; ++k) EXPECT_EQ(h.col.lat[static_cast<std::size_t>(k)], 0.0) << k;
    });
    // Heads are computed down to two layers below the water table.
    for (int k = 1; k <= lowestHeadLayer(h.s, h.col.a, 1); ++k)
        EXPECT_NEAR(h.col.H[static_cast<std::size_t>(k)], h.col.z[h.gwl - 1], 1e-12) << k;
    for (int k = 1; k <= h.n; ++k)
        EXPECT_NEAR(h.col.theta[static_cast<std::size_t>(k)], start[static_cast<std::size_t>(k)], 1e-13) << k;
}

TEST(SoilColumnHydrostatic, StaysUnchangedOver24Steps) {
    HydrostaticColumn h;
    const std::vector<double> start = h.col.theta;
    // The column carries over from step to step, so drift would add up: 24 changes of at most
    // 1e-14 stay well below the 1e-12 allowed at the end.
    for (int step = 0; step < 24; ++step) {
        const InnerStepResult r = runInnerStep(h.s, h.col.a, 0.0, 1, [](int) {});
        EXPECT_EQ(r.iterations, 1);
        EXPECT_LE(r.largestChange, 1e-14);
    }
    for (std::size_t k = 1; k <= static_cast<std::size_t>(h.n); ++k)
        EXPECT_NEAR(h.col.theta[k], start[k], 1e-12) << k;
}

// Sum over the updated layers of (theta - thetaOld) d against the fluxes
// through the column's top and bottom and out of its sides, after every
// iteration of random inner steps.  With randomLayers the soil's
// parameters, thicknesses and ksat are drawn as well.
int checkBalanceOverRandomProfiles(const SoilTypeEntry& base, std::mt19937_64& rng, int trials, bool randomLayers) {
    std::uniform_real_distribution<double> u01(0.0, 1.0);
    int checked = 0;
    for (int trial = 0; trial < trials; ++trial) {
        SoilTypeEntry soil = base;
        int n = soil.layerCount;
        if (randomLayers) {
            // Gives 4 to 30 layers, since u01 stays below 1.
            n = 4 + static_cast<int>(u01(rng) * 27);
            VanGenuchtenSoil p;
            p.alpha = 0.5 + 5.0 * u01(rng);
            p.n = 1.2 + 1.5 * u01(rng);
            p.ksat = std::pow(10.0, -7.0 + 3.0 * u01(rng));
            soil = makeSoil(p, n, 0.1, trial % 2 ? 1000.0 : 1e12);
            for (int k = 1; k <= n; ++k) {
                const auto u = static_cast<std::size_t>(k);
                soil.thickness[u] = 0.02 + 0.3 * u01(rng);
                soil.ksat[u] = p.ksat * std::pow(10.0, u01(rng) - 0.5);
            }
        }
        OwnedColumn col{soil, 500.0, trial % 3 == 0};
        SoilColumnSetup s;
        s.n = n;
        s.soil = &soil;
        s.dt = 30.0 + 900.0 * u01(rng);
        // Ranges from 2 to n, so layer 1 always starts unsaturated; the water table itself is put
        // at the middle of layer gwl.
        s.gwl = 2 + static_cast<int>(u01(rng) * (n - 1));
        s.groundwaterDistance =
            col.z[static_cast<std::size_t>(s.gwl)] + 0.5 * col.d[static_cast<std::size_t>(s.gwl)] - col.z[0];
        s.drainageDensity = 0.01 * u01(rng);
        s.tangensBeta = u01(rng);
        s.hasDrainage = trial % 4 == 0;
        s.drainageLevel = 1 + static_cast<int>(u01(rng) * (n - 1));
        s.drainageDistance = 10.0;
        s.cellsize = 100.0;
        for (int k = 1; k <= n; ++k) {
            const auto u = static_cast<std::size_t>(k);
            const double ts = soil.theta_sat[u], tr = soil.theta_res[u];
            col.theta[u] = k >= s.gwl ? ts : tr + (ts - tr) * (0.02 + 0.96 * u01(rng));
            col.SE[u] = trial % 3 == 0 ? 0.5 + 0.5 * u01(rng) : 1.0;
        }
        // Up to twice the top layer's ksat, so some trials offer more water than that layer
        // conducts when saturated.
        const double input = soil.ksat[1] * 2.0 * u01(rng);
        runInnerStep(s, col.a, input, 1, [&](int) {
            const int lowest = lowestUpdateLayer(s, col.a, 1);
            double stored = 0.0, scale = 0.0;
            for (int k = 1; k <= lowest; ++k) {
                const auto u = static_cast<std::size_t>(k);
                // Clipping changes the stored water without a matching flux, so the balance cannot
                // close. The return leaves only this callback: the iteration goes uncounted and
                // the trial runs on.
                if (col.theta[u] == 0.0 || col.theta[u] == 1.0) return;  // the clip acted
                const double change = (col.theta[u] - col.thetaOld[u]) * col.d[u];
                stored += change;
                scale += std::abs(change);
            }
            const auto low = static_cast<std::size_t>(lowest);
            // Fluxes between layers cancel in the sum, leaving the two ends. K[0] = -1e-6 and
            // K[low] = -4e-7 m/s give a gain of 6e-7 m/s, or 3.6e-4 m in 600 s. K[0] is used, not
            // input, because it is the flux that entered the update.
            double fluxes = col.K[low] - col.K[0];
            scale += (std::abs(col.K[low]) + std::abs(col.K[0])) * s.dt;
            for (int k = 1; k <= lowest; ++k) {
                const auto u = static_cast<std::size_t>(k);
                fluxes += -col.lat[u] - col.rex[u] + col.rin[u];
                scale += (std::abs(col.lat[u]) + std::abs(col.rex[u]) + std::abs(col.rin[u])) * s.dt;
            }
            // The tolerance follows the sum of absolute terms, because large gains and losses may
            // cancel to a small net change and leave only rounding error.
            EXPECT_NEAR(stored, fluxes * s.dt, 1e-12 * scale) << "trial " << trial;
            ++checked;
        });
    }
    // Counts iterations, not trials; callers demand more than the number of trials so that the
    // test cannot pass by skipping nearly everything.
    return checked;
}

TEST(SoilColumnBalance, EveryIterationConservesWaterOverRandomProfiles) {
    std::mt19937_64 rng(20261212);
    EXPECT_GT(checkBalanceOverRandomProfiles(SoilTypeEntry{}, rng, 300, true), 300);
}

// The silt loam and the sandy loam of the example catchment, read from its
// control file, with random initial profiles.
TEST(SoilColumnBalance, ExampleSoilsConserveWater) {
    // If the file cannot be opened the text stays empty, and the search for the first heading ends
    // the test.
    std::ifstream in(std::string(RUDAZARE_SOURCE_DIR) + "/examples/example_catchment.ini");
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    std::mt19937_64 rng(33);
    for (const char* head : {"1 silt_loam", "2 sandy_loam"}) {
        const std::size_t from = all.find(head);
        ASSERT_NE(from, std::string::npos) << head;
        // The block runs up to and including the first closing brace after the heading, so it must
        // not contain a nested pair.
        const std::size_t to = all.find('}', from);
        std::ostringstream console;
        Logger log("/dev/null", 4, console);
        SoilTypeEntry soil;
        soil.readFromBlock(log, all.substr(from, to - from + 1), true);
        ASSERT_EQ(soil.layerCount, 8) << head;
        EXPECT_GT(checkBalanceOverRandomProfiles(soil, rng, 100, false), 100) << head;
    }
}

}  // namespace
