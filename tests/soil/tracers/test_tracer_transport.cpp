// Solutes moved with the water of an inner step through a column of four
// layers of 0.25 m: mass conservation, decay over one day whatever the
// number of inner steps, the concentration limit and evaporating tracers;
// the surface water's tracer into the layers the macropores fill; the
// saturated zone mixed with the aquifer below.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "framework/memory_handling.h"
#include "soil/tracers/tracer_column_step.h"
#include "soil/tracers/tracer_transport.h"

namespace {

// One column, its water and one tracer column (mass per area unless the
// tracer evaporates).
struct Column {
    static constexpr int n = 4;
    std::vector<double> K, theta, thetaOld, thetaSat, d, z, U, rin, rex, lat, B;
    std::vector<double> C, C0, work;
    std::vector<double> interflow = std::vector<double>(2, 0.0);
    TracerWater w;
    Column()
        : K(n + 1, 0.0), theta(n + 1, 0.3), thetaOld(n + 1, 0.3), thetaSat(n + 1, 0.45), d(n + 1, 0.25), z(n + 1),
          U(n + 1, 0.0), rin(n + 1, 0.0), rex(n + 1, 0.0), lat(n + 1, 0.0), B(n + 1, 0.0), C(n + 1, 0.0),
          C0(n + 1, 0.0), work(6 * (n + 1), 0.0) {
        for (int k = 0; k <= n; ++k) z[static_cast<std::size_t>(k)] = 500.0 - 0.25 * k;
        w.n = n;
        w.g = n;
        w.dt = 900.0;
        w.dtms = 900000.0;
    }
    // The water contents after the step from the fluxes (closed bottom).
    void balanceWater() {
        for (int k = 1; k <= n; ++k) {
            const auto u = static_cast<std::size_t>(k);
            theta[u] = thetaOld[u] + (K[u] - K[u - 1] - lat[u] - B[u] - rex[u] + rin[u] + U[u]) * w.dt / d[u];
        }
    }
    // groundwater: the aquifer's concentration per tracer 1.. (with the coupling).
    double step(const TracerColumnSettings& tracer, double* groundwater = nullptr) {
        w.K = K.data();
        w.theta = theta.data();
        w.thetaOld = thetaOld.data();
        w.thetaSat = thetaSat.data();
        w.d = d.data();
        w.z = z.data();
        w.U = U.data();
        w.rin = rin.data();
        w.rex = rex.data();
        w.lat = lat.data();
        w.B = B.data();
        TracerWork tw;
        const std::size_t size = n + 1;
        tw.available = work.data();
        tw.scale = work.data() + size;
        tw.lat = work.data() + 2 * size;
        tw.B = work.data() + 3 * size;
        tw.rex = work.data() + 4 * size;
        tw.K = work.data() + 5 * size;
        const TracerColumnSettings tracers[2] = {TracerColumnSettings{}, tracer};
        double* columns[2] = {nullptr, C.data()};
        double* copies[2] = {nullptr, C0.data()};
        transportTracers(w, tracers, 1, columns, copies, interflow.data(), nullptr, groundwater, tw);
        return interflow[1];
    }
    double mass(int first = 0) const {
        double m = 0.0;
        for (int k = first; k <= n; ++k) m += C[static_cast<std::size_t>(k)];
        return m;
    }
};

TEST(TracerTransport, AConservativeTracerKeepsItsMassInAClosedColumn) {
    // Infiltration from the surface, downward fluxes, an upward one into
    // layer 3, interflow from layers 1 and 2, the water table in layer 3 (so
    // the transport reaches the closed bottom); in the second case layer 2
    // (nearly dry) gives more interflow than it holds, so part of it passes
    // through with the water of layer 1.
    struct Case {
        const char* name;
        double thetaOld2;
        double lateral2;
        bool scaled;
    };
    const Case cases[] = {
        {"outflows within the stored water", 0.3, 1e-7, false},
        {"outflows beyond the stored water", 0.05, 2e-5, true},
    };
    for (const Case& k : cases) {
        Column col;
        col.w.g = 3;
        col.w.directRunoff = 1e-6;
        col.thetaOld = {0.3, 0.3, k.thetaOld2, 0.35, 0.42};
        col.K = {-2e-5, -1.5e-5, -1e-6, 2e-7, 0.0};
        col.lat[1] = 3e-7;
        col.lat[2] = k.lateral2;
        col.balanceWater();
        for (int j = 1; j <= Column::n; ++j) ASSERT_GT(col.theta[static_cast<std::size_t>(j)], 0.0) << k.name << j;
        col.C = {5.0, 600.0, 0.1 * 1000.0 * 0.25 * k.thetaOld2, 350.0, 420.0};
        const double before = col.mass();
        const double load = col.step(TracerColumnSettings{false, 1e9, 1.0});
        EXPECT_GT(load, 0.0) << k.name;
        EXPECT_NEAR(before, col.mass() + load, 1e-9 * before) << k.name;
        EXPECT_EQ(col.work[Column::n + 1 + 2] < 0.99999, k.scaled) << k.name;
        // The saturated zone (layers 3 and 4) holds one concentration.
        EXPECT_NEAR(col.C[3] / (col.theta[3] * 0.25), col.C[4] / (col.theta[4] * 0.25), 1e-9) << k.name;
    }
}

TEST(TracerTransport, NoTracerIsLostWhenTheTransportStopsAboveTheBottom) {
    // The water table in layer 1, so the transport reaches layer 2 only;
    // what crosses the bottom of layer 2 (down, or up from layer 3) is
    // balanced against layer 3 and then mixed into the saturated zone.
    // Layer 3 passes no water on, so the amount of an evaporating tracer
    // (concentration times water) is kept as well.
    struct Case {
        const char* name;
        double K2;
        double lateral2;
        bool evaporating;
    };
    const Case cases[] = {
        {"downward into layer 3", -4e-6, 1e-7, false},
        {"upward out of layer 3", 3e-6, 1e-7, false},
        {"downward beyond the water of layer 2", -4e-6, 2.8e-5, false},
        {"downward, evaporating", -4e-6, 1e-7, true},
        {"upward, evaporating", 3e-6, 1e-7, true},
    };
    for (const Case& k : cases) {
        Column col;
        col.w.g = 1;
        col.w.directRunoff = 1e-6;
        col.thetaOld = {0.3, 0.3, 0.1, 0.4, 0.42};
        col.K = {-2e-5, -1e-5, k.K2, 0.0, 0.0};
        col.lat[1] = 2e-7;
        col.lat[2] = k.lateral2;
        col.w.interflow = col.lat[1] + col.lat[2];
        col.balanceWater();
        for (int j = 1; j <= Column::n; ++j) ASSERT_GT(col.theta[static_cast<std::size_t>(j)], 0.0) << k.name << j;
        if (!k.evaporating) {
            col.C = {5.0, 600.0, 90.0, 900.0, 420.0};
            const double before = col.mass();
            const double load = col.step(TracerColumnSettings{false, 1e9, 1.0});
            EXPECT_GT(load, 0.0) << k.name;
            EXPECT_NEAR(before, col.mass() + load, 1e-9 * before) << k.name;
            continue;
        }
        // Concentrations: the amount in a layer is c x theta x d (mm x
        // concentration: 1000 d); the surface water (concentration 5) gives
        // what infiltrates and stays as it is.
        col.C = {5.0, 2.0, 3.0, 8.0, 4.0};
        auto amount = [&col](const std::vector<double>& theta) {
            double a = 0.0;
            for (std::size_t j = 1; j <= Column::n; ++j) a += col.C[j] * theta[j] * 1000.0 * col.d[j];
            return a;
        };
        const double before = amount(col.thetaOld) + 2e-5 * 5.0 * col.w.dtms;
        const double concentration = col.step(TracerColumnSettings{true, 0.0, 1.0});
        EXPECT_GT(concentration, 0.0) << k.name;
        EXPECT_NEAR(before, amount(col.theta) + concentration * col.w.interflow * col.w.dtms, 1e-9 * before)
            << k.name;
        EXPECT_EQ(col.C[0], 5.0) << k.name;
    }
    // A saturated zone without water (layer 4, the water table in it) has
    // nothing to share its tracer with: the mass left in it stays.
    {
        Column col;
        col.thetaOld[4] = 0.0;
        col.theta[4] = 0.0;
        col.C = {1.0, 30.0, 40.0, 50.0, 60.0};
        col.step(TracerColumnSettings{false, 1e9, 1.0});
        EXPECT_NEAR(col.mass(), 181.0, 1e-9);
        EXPECT_EQ(col.C[4], 60.0);
    }
}

TEST(TracerTransport, TheSaturatedZoneMixesWithTheAquiferBelowItOnlyWhereThereIsOne) {
    // The column of 1 m, its water table in layer 3, no water moving; the
    // aquifer below at concentration 10 (the layers at 4 and 1) joins the
    // mixture with theta_s x (its thickness - 1 m) of water.  A column
    // reaching below the aquifer, or a thickness that is nodata, mixes the
    // layers alone: the aquifer has no water to give, and no tracer may
    // appear or vanish with water that is not there.
    struct Case {
        const char* name;
        double thickness;
        bool evaporating;
    };
    const Case cases[] = {
        {"aquifer 1 m below the column", 2.0, false},
        {"aquifer 1 m below the column, evaporating", 2.0, true},
        {"column 0.2 m deeper than the aquifer", 0.8, false},
        {"column 0.2 m deeper than the aquifer, evaporating", 0.8, true},
        {"nodata thickness", -9999.0, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Column col;
        col.w.g = 3;
        col.w.groundwaterCoupling = true;
        col.w.aquiferThickness = k.thickness;
        const std::vector<double> c = {0.0, 3.0, 3.0, 4.0, 1.0};
        for (std::size_t j = 1; j <= Column::n; ++j)
            col.C[j] = k.evaporating ? c[j] : c[j] * col.theta[j] * col.d[j] * 1000.0;
        const double aquiferWater = 0.45 * std::max(0.0, k.thickness - 1.0);  // m
        std::vector<double> cG = {0.0, 10.0};  // the groundwater's, per tracer 1..
        // Tracer in the saturated zone and the aquifer (mm x concentration).
        const double before = 4.0 * 75.0 + 1.0 * 75.0 + 10.0 * aquiferWater * 1000.0;
        col.step(TracerColumnSettings{k.evaporating, 1e9, 1.0}, cG.data());
        // One concentration in layers 3, 4 and the aquifer, by the water.
        const double mixed = before / (0.15 * 1000.0 + aquiferWater * 1000.0);
        EXPECT_NEAR(cG[1], mixed, 1e-12);
        for (std::size_t j = 3; j <= Column::n; ++j) {
            const double concentration = k.evaporating ? col.C[j] : col.C[j] / (col.theta[j] * col.d[j] * 1000.0);
            EXPECT_NEAR(concentration, mixed, 1e-12) << j;
            EXPECT_GE(concentration, 0.0) << j;
        }
        double after = cG[1] * aquiferWater * 1000.0;
        for (std::size_t j = 3; j <= Column::n; ++j)
            after += k.evaporating ? col.C[j] * col.theta[j] * col.d[j] * 1000.0 : col.C[j];
        EXPECT_NEAR(after, before, 1e-12 * before);
        EXPECT_DOUBLE_EQ(k.evaporating ? col.C[1] : col.C[1] / 75.0, 3.0);
    }
}

TEST(TracerTransport, HalfOfARadioactiveTracerIsLeftAfterItsHalfLife) {
    // A half-life of one day in 24 hourly sub-steps of N inner steps each.
    const double subStep = std::pow(0.5, 1.0 / 24.0);
    const std::vector<int> dynamic = {1, 3, 5, 2, 4, 1, 1, 2, 6, 3, 1, 2, 1, 4, 5, 1, 2, 3, 1, 1, 2, 7, 1, 2};
    for (const int fixed : {1, 4, 0}) {
        Column col;
        col.C = {2.0, 30.0, 40.0, 50.0, 60.0};
        const double before = col.mass(1);
        for (int s = 0; s < 24; ++s) {
            const int N = fixed > 0 ? fixed : dynamic[static_cast<std::size_t>(s)];
            for (int i = 0; i < N; ++i) col.step(TracerColumnSettings{false, 1e9, innerStepDecay(subStep, N)});
        }
        EXPECT_NEAR(col.mass(1), 0.5 * before, 1e-9 * before) << "N " << fixed;
        EXPECT_EQ(col.C[0], 2.0) << "the surface water decays where the inner step takes it up";
        // A tracer that does not decay keeps its mass.
        for (int i = 0; i < 5; ++i) col.step(TracerColumnSettings{false, 1e9, 1.0});
        EXPECT_NEAR(col.mass(1), 0.5 * before, 1e-9 * before);
    }
}

TEST(TracerTransport, MaxConcZeroAndEvaporatingTracers) {
    // max_conc 0: nothing enters layer 1 from the surface and nothing leaves it.
    {
        Column col;
        col.w.directRunoff = 1e-6;
        col.K = {-2e-6, -1e-6, -5e-7, 0.0, 0.0};
        col.lat[1] = 2e-7;
        col.balanceWater();
        col.C = {5.0, 75.0, 80.0, 90.0, 100.0};
        EXPECT_EQ(col.step(TracerColumnSettings{false, 0.0, 1.0}), 0.0);
        EXPECT_EQ(col.C[0], 5.0);
        EXPECT_EQ(col.C[1], 75.0);
    }
    // Evaporation only: the concentration of an evaporating tracer rises by
    // the old over the new water content, its amount stays.
    {
        Column col;
        col.theta = {0.3, 0.25, 0.28, 0.3, 0.3};
        col.C = {1.0, 2.0, 3.0, 4.0, 5.0};
        col.step(TracerColumnSettings{true, 0.0, 1.0});
        EXPECT_NEAR(col.C[1], 2.0 * 0.3 / 0.25, 1e-12);
        EXPECT_NEAR(col.C[2], 3.0 * 0.3 / 0.28, 1e-12);
        EXPECT_NEAR(col.C[1] * 0.25 + col.C[2] * 0.28, 2.0 * 0.3 + 3.0 * 0.3, 1e-12);
        EXPECT_EQ(col.C[3], 4.0);
        EXPECT_EQ(col.C[0], 1.0);
    }
}

TEST(TracerTransport, TheSurfaceWaterTakesUpTheInputAndGivesTheRunoffItsShare) {
    // One cell (1, 1), a mass tracer (max_conc 4) decaying by 0.9 per inner
    // step and an evaporating one; input 2 mm at concentration 3, the
    // silting-up model's runoff 1 mm at concentration 5.
    OwnedStack levels1(nullptr, 1, 1, 0, 1, 2), levels2(nullptr, 1, 1, 0, 1, 2);
    OwnedGrid input(nullptr, 1, 1, 1, 1), silting(nullptr, 1, 1, 1, 1);
    OwnedGrid direct1(nullptr, 1, 1, 1, 1), direct2(nullptr, 1, 1, 1, 1);
    input[1][1] = 3.0;
    silting[1][1] = 5.0;
    std::vector<ColumnTracer> tracers(3);
    tracers[1] = ColumnTracer{levels1.data(), input.rows(), direct1.rows(), nullptr, nullptr, silting.rows(),
                              TracerColumnSettings{false, 4.0, 0.9}};
    tracers[2] = ColumnTracer{levels2.data(), input.rows(), direct2.rows(), nullptr, nullptr, silting.rows(),
                              TracerColumnSettings{true, 0.0, 1.0}};
    levels1[1][1][0] = 10.0;  // mm times concentration on the surface
    levels2[1][1][0] = 7.0;   // concentration
    TracerCellWork w;
    w.prepare(2, 2);
    loadTracerColumns(tracers, w, 1, 1, 2, 1);
    addSurfaceTracers(tracers, w, 1, 1, 2.0, false, 0.0);
    EXPECT_NEAR(w.C[1][0], 10.0 * 0.9 + 2.0 * 3.0, 1e-12);
    EXPECT_EQ(w.C[2][0], 3.0);
    // Direct runoff of 1e-6 m/s over 1e6 ms (1 mm): at most 1 mm x 4 leaves.
    runoffTracers(tracers, w, 1, 1, 1e-6, 1e6, 1.0);
    EXPECT_NEAR(direct1[1][1], 4.0 + 1.0 * 5.0, 1e-12);
    EXPECT_NEAR(w.C[1][0], 15.0 - 4.0, 1e-12);
    EXPECT_NEAR(direct2[1][1], (3.0 * 1.0 + 5.0 * 1.0) / 2.0, 1e-12);
    // A pond of 8 mm with room for 6: the overflow's quarter of the surface
    // tracer, within max_conc.
    pondOverflowTracers(tracers, w, 1, 1, 1e-6 * 10.0, 1e6, 8.0, 6.0);
    EXPECT_NEAR(direct1[1][1], 9.0 + 11.0 / 4.0, 1e-12);
    EXPECT_NEAR(w.C[1][0], 11.0 * 0.75, 1e-12);
    // With a pond an evaporating tracer mixes with the standing water.
    addSurfaceTracers(tracers, w, 1, 1, 2.0, true, 6.0);
    EXPECT_NEAR(w.C[2][0], (3.0 * 2.0 + 3.0 * 6.0) / 8.0, 1e-12);
    storeTracerColumns(tracers, w, 1, 1, 2);
    EXPECT_EQ(levels1[1][1][0], w.C[1][0]);
}

TEST(TracerTransport, MacroporeWaterTakesTheSurfaceWatersConcentrationIntoItsLayers) {
    // 10 mm of surface water at concentration 5; the macropores take 2 mm
    // into layer 2 and 1 mm into layer 3 in an inner step of 1e6 ms.  Layer
    // 2 holds 40 mm afterwards (38 before), layer 3 20 mm (19 before), both
    // at concentration 1 before.  Rows: a mass tracer without limit, one
    // whose max_conc 3 limits the loads, an evaporating tracer.
    struct Case {
        const char* name;
        TracerColumnSettings settings;
        double surface, layer2, layer3;  // after
    };
    const Case cases[] = {
        {"mass", {false, 100.0, 1.0}, 50.0 - 15.0, 38.0 + 2.0 * 5.0, 19.0 + 1.0 * 5.0},
        {"mass within max_conc 3", {false, 3.0, 1.0}, 50.0 - 9.0, 38.0 + 2.0 * 3.0, 19.0 + 1.0 * 3.0},
        {"concentration", {true, 0.0, 1.0}, 5.0, (38.0 + 2.0 * 5.0) / 40.0, (19.0 + 1.0 * 5.0) / 20.0},
    };
    const std::vector<double> rate = {0.0, 0.0, 2e-6, 1e-6, 0.0};
    const std::vector<double> theta = {0.0, 0.3, 0.4, 0.2, 0.3};
    const std::vector<double> d = {0.0, 0.1, 0.1, 0.1, 0.1};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TracerCellWork w;
        w.prepare(4, 1);
        w.settings[1] = k.settings;
        double* C = w.C[1];
        C[0] = k.settings.evaporating ? 5.0 : 50.0;
        // Concentration 1 in the water the layers held before.
        for (int j = 1; j <= 4; ++j)
            C[j] = k.settings.evaporating ? 1.0 : theta[j] * d[j] * 1000.0 - rate[j] * 1e6;
        const double layer1 = C[1], layer4 = C[4];
        macroporeTracers(w, 10.0, rate.data(), 1e6, theta.data(), d.data(), 4);
        EXPECT_NEAR(C[0], k.surface, 1e-12);
        EXPECT_NEAR(C[2], k.layer2, 1e-12);
        EXPECT_NEAR(C[3], k.layer3, 1e-12);
        EXPECT_EQ(C[1], layer1);
        EXPECT_EQ(C[4], layer4);
    }
    // Without surface water nothing moves.
    TracerCellWork w;
    w.prepare(4, 1);
    w.C[1][0] = 3.0;
    macroporeTracers(w, 0.0, rate.data(), 1e6, theta.data(), d.data(), 4);
    EXPECT_EQ(w.C[1][0], 3.0);
    EXPECT_EQ(w.C[1][2], 0.0);
}

}  // namespace
