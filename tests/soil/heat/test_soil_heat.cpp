#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "soil/heat/soil_heat.h"
#include "soil/unsatzone/unsatzonmodellklasse.h"

namespace {

// Arrays of one column with room for snow slots above layer 0: at(v)[k] is
// layer k for k = -snowSlots .. n.
constexpr int snowSlots = 3;
struct HeatColumn {
    int n;
    std::vector<double> d, T, lambda, Cv, q, dT, Tnew, a, b, c, r, x;
    explicit HeatColumn(int layers) : n(layers) {
        for (std::vector<double>* v : {&d, &T, &lambda, &Cv, &q, &dT, &Tnew, &a, &b, &c, &r, &x})
            v->assign(static_cast<std::size_t>(n + snowSlots + 1), 0.0);
    }
    static double* at(std::vector<double>& v) { return v.data() + snowSlots; }
    double& operator()(std::vector<double>& v, int k) { return at(v)[k]; }
    HeatSystemArrays work() { return {at(a), at(b), at(c), at(r)}; }
};

// Explicit step (conduction, limiter on) into T.
void explicitStep(HeatColumn& col, int top, double Ta, double Tlb, long long seconds) {
    computeHeatFluxes(top, col.n, HeatColumn::at(col.q), HeatColumn::at(col.lambda), HeatColumn::at(col.d),
                      HeatColumn::at(col.T), Tlb, Ta, 1.0, heatNoValue);
    computeTemperatureChange(top, col.n, HeatColumn::at(col.dT), HeatColumn::at(col.q), HeatColumn::at(col.d),
                             HeatColumn::at(col.Cv), seconds);
    col.Tnew = col.T;
    applyTemperatureChange(top, col.n, HeatColumn::at(col.Tnew), HeatColumn::at(col.T), HeatColumn::at(col.dT),
                           HeatColumn::at(col.q), Tlb, Ta, true, heatNoValue);
    col.T = col.Tnew;
}

void implicitStep(HeatColumn& col, int top, double Ta, double Tlb, double dt, const HeatWaterTerms& water = {}) {
    solveHeatEquation(top, col.n, HeatColumn::at(col.lambda), HeatColumn::at(col.Cv), HeatColumn::at(col.d),
                      HeatColumn::at(col.T), dt, col.work(), HeatColumn::at(col.x), 1.0, Ta, Tlb, water);
    for (int k = top + 1; k <= col.n; ++k) col(col.T, k) = col(col.x, k);
}

// Layer thicknesses that vary down the column, with matching centres.
HeatColumn unevenColumn(int top, int n, double lambda, double Cv) {
    HeatColumn col(n);
    for (int k = top + 1; k <= n; ++k) {
        col(col.d, k) = 0.05 + 0.03 * ((k + 7) % 4);
        col(col.lambda, k) = lambda;
        col(col.Cv, k) = Cv;
    }
    return col;
}

}  // namespace

TEST(SoilHeat, ConductivityOfWaterIceAndSolid) {
    const double lw = 0.5562, li = 2.33, ls = 2.9;
    struct Case {
        const char* what;
        double theta, thetaSat, SE, dry, expected;
    };
    const Case cases[] = {
        {"saturated unfrozen", 0.4, 0.4, 1.0, ls, std::pow(lw, 0.4) * std::pow(ls, 0.6)},
        {"saturated, half frozen", 0.4, 0.4, 0.5, ls, std::pow(lw, 0.2) * std::pow(ls, 0.6) * std::pow(li, 0.2)},
        {"saturated frozen", 0.4, 0.4, 0.0, ls, std::pow(ls, 0.6) * std::pow(li, 0.4)},
        // filled share A = 0.6 + 0.2, air 0.2
        {"half-filled unfrozen", 0.2, 0.4, 1.0, ls, std::pow(ls, 0.75) * std::pow(lw, 0.25) * 0.8 + 0.0262 * 0.2},
        {"half-filled frozen", 0.2, 0.4, 0.0, ls, std::pow(ls, 0.75) * std::pow(li, 0.25) * 0.8 + 0.0262 * 0.2},
        {"dry pores only", 0.0, 1.0, 1.0, 0.25, 0.25},
    };
    for (const Case& k : cases) {
        // Two snow slots above a column that starts at layer 0.
        const int top = -1, n = 1;
        HeatColumn col(n);
        std::vector<double> dry(col.d.size(), k.dry), SE(col.d.size(), k.SE), theta(col.d.size(), k.theta),
            sat(col.d.size(), k.thetaSat);
        computeThermalConductivity(top, n, snowSlots, HeatColumn::at(col.lambda), HeatColumn::at(dry),
                                   HeatColumn::at(SE), HeatColumn::at(theta), HeatColumn::at(sat), lw, li);
        EXPECT_NEAR(col(col.lambda, 0), k.expected, 1e-12) << k.what;
        EXPECT_NEAR(col(col.lambda, 1), k.expected, 1e-12) << k.what;
        for (int s = top; s >= -snowSlots + 1; --s) EXPECT_EQ(col(col.lambda, s), heatNoValue) << k.what;
    }
}

TEST(SoilHeat, LatentHeatSlowsTheTemperatureChange) {
    // Mobile water 0.25, dSE/dT 0.1 per K: 1000 kg/m3 * 334000 J/kg * 0.25 * 0.1.
    const double theta[] = {0.3, 0.05};
    const double thetaRes[] = {0.05, 0.05};
    double dSE[] = {0.1, 0.1};
    computeLatentHeatCapacity(-1, 1, theta, thetaRes, dSE, 1000.0, 334000.0);
    EXPECT_DOUBLE_EQ(dSE[0], 8.35e6);
    EXPECT_EQ(dSE[1], 0.0);

    // One layer of 0.1 m gaining 10 W/m2 net for an hour, with and without
    // the latent part on top of 2e6 J/(m3 K).
    const double d[] = {0.1}, q[] = {-4.0, 6.0};
    for (double latent : {0.0, dSE[0]}) {
        const double Cv[] = {2e6 + latent};
        double dT[1] = {};
        computeTemperatureChange(-1, 0, dT + 0, q + 1, d + 0, Cv + 0, 3600);
        EXPECT_NEAR(dT[0], 3600.0 * 10.0 / ((2e6 + latent) * 0.1), 1e-12);
    }
}

TEST(SoilHeat, UniformColumnAtTheBoundaryTemperaturesStays) {
    for (int top : {0, -2}) {
        HeatColumn ex = unevenColumn(top, 6, 1.3, 2.4e6);
        for (int k = top + 1; k <= ex.n; ++k) ex(ex.T, k) = -3.5;
        HeatColumn im = ex;
        for (int step = 0; step < 48; ++step) {
            explicitStep(ex, top, -3.5, -3.5, 900);
            implicitStep(im, top, -3.5, -3.5, 3600.0);
        }
        for (int k = top + 1; k <= ex.n; ++k) {
            EXPECT_NEAR(ex(ex.T, k), -3.5, 1e-12) << "explicit top " << top << " layer " << k;
            EXPECT_NEAR(im(im.T, k), -3.5, 1e-12) << "implicit top " << top << " layer " << k;
        }
    }
}

TEST(SoilHeat, LinearProfileStaysLinearAndLongRunsReachIt) {
    // T(z) = Ts + (Tlb - Ts) z / depth, z from the top of the column down;
    // uneven layers, one conductivity: every flux equals lambda times the
    // gradient, so both schemes keep the profile.  A column started at 0
    // degC relaxes to the same line.
    const double Ts = 8.0, Tlb = -2.0, lambda = 1.1, Cv = 2.2e6;
    for (int top : {0, -2}) {
        HeatColumn start = unevenColumn(top, 8, lambda, Cv);
        std::vector<double> centre(start.d.size());
        double depth = 0.0;
        for (int k = top + 1; k <= start.n; ++k) {
            start(centre, k) = depth + start(start.d, k) / 2.0;
            depth += start(start.d, k);
        }
        const auto line = [&](int k) { return Ts + (Tlb - Ts) * start(centre, k) / depth; };
        HeatColumn ex = start, im = start;
        for (int k = top + 1; k <= start.n; ++k) ex(ex.T, k) = im(im.T, k) = line(k);
        explicitStep(ex, top, Ts, Tlb, 600);
        implicitStep(im, top, Ts, Tlb, 86400.0);
        for (int k = top + 1; k <= start.n; ++k) {
            EXPECT_NEAR(ex(ex.T, k), line(k), 1e-12) << "explicit layer " << k;
            EXPECT_NEAR(im(im.T, k), line(k), 1e-12) << "implicit layer " << k;
        }
        // Relaxation from 0 degC: the slowest mode decays at pi^2 lambda / (Cv depth^2) ~ 8e-6 per s.
        HeatColumn exr = start, imr = start;
        for (int step = 0; step < 20000; ++step) explicitStep(exr, top, Ts, Tlb, 300);
        for (int step = 0; step < 2000; ++step) implicitStep(imr, top, Ts, Tlb, 3600.0);
        for (int k = top + 1; k <= start.n; ++k) {
            EXPECT_NEAR(exr(exr.T, k), line(k), 1e-9) << "explicit relaxation layer " << k;
            EXPECT_NEAR(imr(imr.T, k), line(k), 1e-9) << "implicit relaxation layer " << k;
        }
    }
}

TEST(SoilHeat, HeatIsConservedByBothSchemes) {
    // Layers of different thickness, conductivity and capacity: the change of
    // the heat content equals what passed the surface and the lower boundary.
    const int n = 7;
    const double Ts = 12.0, Tlb = 1.0;
    HeatColumn col(n);
    for (int k = 1; k <= n; ++k) {
        col(col.d, k) = 0.04 * k;
        col(col.lambda, k) = 0.4 + 0.3 * (k % 3);
        col(col.Cv, k) = 1.5e6 + 4e5 * (k % 2);
        col(col.T, k) = 5.0 * std::sin(1.3 * k);
    }
    const auto content = [&](HeatColumn& c) {
        double e = 0.0;
        for (int k = 1; k <= n; ++k) e += c(c.Cv, k) * c(c.d, k) * c(c.T, k);
        return e;
    };
    // Explicit: the fluxes before the step pass for the whole step.
    HeatColumn ex = col;
    const double before = content(ex);
    computeHeatFluxes(0, n, HeatColumn::at(ex.q), HeatColumn::at(ex.lambda), HeatColumn::at(ex.d),
                      HeatColumn::at(ex.T), Tlb, Ts, 1.0, heatNoValue);
    const double inflow = 120.0 * (ex(ex.q, n) - ex(ex.q, 0));
    explicitStep(ex, 0, Ts, Tlb, 120);
    EXPECT_NEAR(content(ex) - before, inflow, 1e-9 * std::abs(before));

    // Implicit: the boundary fluxes of the new temperatures pass.
    HeatColumn im = col;
    const double dt = 7200.0;
    implicitStep(im, 0, Ts, Tlb, dt);
    const double boundary = dt * (2.0 * im(im.lambda, 1) / im(im.d, 1) * (Ts - im(im.T, 1)) +
                                  2.0 * im(im.lambda, n) / im(im.d, n) * (Tlb - im(im.T, n)));
    EXPECT_NEAR(content(im) - before, boundary, 1e-9 * std::abs(before));
}

TEST(SoilHeat, ImplicitSystemMatchesAHandSolve) {
    // Three layers, d = 1, Cv = 1, lambda = 0.5, dt = 1: rows
    //   2.5 x - 0.5 y = 10, -0.5 x + 2 y - 0.5 z = 0, -0.5 y + 2.5 z = 0
    // for Ts = 10, Tlb = 0 and T = 0, so z = y / 5, x = 3.8 y, 9 y = 10.
    // Solved directly and through the soil model's own operation.
    for (bool viaModel : {false, true}) {
        HeatColumn col(3);
        for (int k = 1; k <= 3; ++k) col(col.d, k) = 1.0, col(col.Cv, k) = 1.0, col(col.lambda, k) = 0.5;
        double* x = HeatColumn::at(col.x);
        if (viaModel)
            unsatzonmodellklasse::solveHeatEquation(0, 3, HeatColumn::at(col.lambda), HeatColumn::at(col.Cv),
                                                    HeatColumn::at(col.d), HeatColumn::at(col.T), 1.0, col.work(), x,
                                                    1.0, 10.0, 0.0, HeatWaterTerms{});
        else
            solveHeatEquation(0, 3, HeatColumn::at(col.lambda), HeatColumn::at(col.Cv), HeatColumn::at(col.d),
                              HeatColumn::at(col.T), 1.0, col.work(), x, 1.0, 10.0, 0.0);
        EXPECT_NEAR(x[1], 38.0 / 9.0, 1e-14) << viaModel;
        EXPECT_NEAR(x[2], 10.0 / 9.0, 1e-14) << viaModel;
        EXPECT_NEAR(x[3], 2.0 / 9.0, 1e-14) << viaModel;
    }
    // The heat flux lower boundary: Qlb d / (2 lambda) + T.
    EXPECT_DOUBLE_EQ(lowerBoundaryFromHeatFlux(0.06, 0.5, 1.5, 4.0), 4.01);
}

TEST(SoilHeat, LimiterKeepsNewTemperaturesBetweenTheOldNeighbours) {
    // Layer 1 of two, neighbours: surface (air) 4 above, layer 2 at 1 below;
    // a change of +-50 is cut at the bound of each flux direction.
    struct Case {
        const char* what;
        double qTop, qBottom, change, expected;
    };
    const Case cases[] = {
        {"heat rising: not above the layer below", 1.0, 1.0, 50.0, 1.0},
        {"heat leaving both sides: not below the colder neighbour", 1.0, -1.0, -50.0, 1.0},
        {"heat sinking: not above the layer above", -1.0, -1.0, 50.0, 4.0},
        {"heat entering both sides: not above the warmer neighbour", -1.0, 1.0, 50.0, 4.0},
        {"a change inside the bounds passes", -1.0, 1.0, 0.5, 2.5},
    };
    for (const Case& k : cases) {
        const double T[] = {0.0, 2.0, 1.0};
        double Tnew[] = {0.0, 2.0, 1.0};
        const double dT[] = {0.0, k.change, 0.0};
        const double q[] = {k.qTop, k.qBottom, k.qBottom};
        applyTemperatureChange(0, 2, Tnew, T, dT, q, 1.0, 4.0, true, heatNoValue);
        EXPECT_DOUBLE_EQ(Tnew[1], k.expected) << k.what;
        // Without the limiter the change passes whole.
        double free[] = {0.0, 2.0, 1.0};
        applyTemperatureChange(0, 2, free, T, dT, q, 1.0, 4.0, false, heatNoValue);
        EXPECT_DOUBLE_EQ(free[1], 2.0 + k.change) << k.what;
    }
    // A given surface temperature replaces the air temperature as the bound.
    const double T[] = {0.0, 2.0, 1.0}, dT[] = {0.0, 50.0, 0.0}, q[] = {-1.0, -1.0, -1.0};
    double Tnew[] = {0.0, 2.0, 1.0};
    applyTemperatureChange(0, 2, Tnew, T, dT, q, 1.0, 4.0, true, 3.0);
    EXPECT_DOUBLE_EQ(Tnew[1], 3.0);
}

TEST(SoilHeat, DailyWaveDampsWithDepth) {
    // Saturated unfrozen soil; amplitude ratio between two depths
    // exp(-(z2 - z1) / D), D = sqrt(2 kappa / omega).
    const double lambda = 1.5, Cv = 2.5e6, omega = 2.0 * M_PI / 86400.0;
    const double D = std::sqrt(2.0 * lambda / Cv / omega);
    const int n = 60;
    const double dz = 0.02;
    for (bool implicit : {false, true}) {
        HeatColumn col(n);
        for (int k = 1; k <= n; ++k) col(col.d, k) = dz, col(col.lambda, k) = lambda, col(col.Cv, k) = Cv;
        const int step = 60;
        std::vector<double> high(n + 1, -1e9), low(n + 1, 1e9);
        const int days = 12;
        for (int i = 0; i < days * 86400 / step; ++i) {
            const double Ta = 10.0 * std::sin(omega * (i + 1) * step);
            if (implicit)
                implicitStep(col, 0, Ta, 0.0, step);
            else
                explicitStep(col, 0, Ta, 0.0, step);
            if (i >= (days - 1) * 86400 / step)
                for (int k = 1; k <= n; ++k) {
                    high[k] = std::max(high[k], col(col.T, k));
                    low[k] = std::min(low[k], col(col.T, k));
                }
        }
        for (int k : {8, 13}) {
            const int k2 = k + 5;  // 0.1 m deeper
            const double ratio = (high[k2] - low[k2]) / (high[k] - low[k]);
            EXPECT_NEAR(ratio, std::exp(-5 * dz / D), 0.03 * std::exp(-5 * dz / D))
                << (implicit ? "implicit" : "explicit") << " from layer " << k;
        }
    }
}

TEST(SoilHeat, WaterCarriesItsTemperatureIntoTheColumn) {
    // Water at 10 degC infiltrates a column at 2 degC (Tlb 2, surface 10).
    const int n = 6;
    // |K| X and Mi X from 0.01 to 100, by the matrix flow alone, the
    // macropores alone and both.
    struct Flow {
        double matrix, macropore;
    };
    std::vector<Flow> flows;
    for (double s : {0.01, 1.0, 100.0}) flows.insert(flows.end(), {{s, 0.0}, {0.0, s}, {s, s}});
    for (const Flow& flow : flows) {
        const std::string strength = std::to_string(flow.matrix) + "/" + std::to_string(flow.macropore);
        HeatColumn base(n);
        for (int k = 1; k <= n; ++k)
            base(base.d, k) = 0.1, base(base.lambda, k) = 1.0, base(base.Cv, k) = 2.5e6, base(base.T, k) = 2.0;
        const double dt = 3600.0;
        const double X = waterVolumetricHeatCapacity * dt / (2.5e6 * 0.1);
        std::vector<double> K(base.d.size(), -flow.matrix / X), Mi(base.d.size(), flow.macropore / X);
        HeatColumn wet = base, dry = base;
        const HeatWaterTerms water{HeatColumn::at(K), HeatColumn::at(Mi), 10.0};
        for (int i = 0; i < 24; ++i) {
            implicitStep(wet, 0, 10.0, 2.0, dt, water);
            implicitStep(dry, 0, 10.0, 2.0, dt);
            for (int k = 1; k <= n; ++k) {
                ASSERT_TRUE(std::isfinite(wet(wet.T, k))) << strength;
                EXPECT_GE(wet(wet.T, k), 2.0) << strength << " layer " << k;
                EXPECT_LE(wet(wet.T, k), 10.0) << strength << " layer " << k;
            }
        }
        double wetSum = 0.0, drySum = 0.0;
        for (int k = 1; k <= n; ++k) wetSum += wet(wet.T, k), drySum += dry(dry.T, k);
        EXPECT_GT(wetSum, drySum) << strength;
    }
    // Upward water carries the warmth of the lower boundary up the column.
    HeatColumn col(3);
    for (int k = 1; k <= 3; ++k) col(col.d, k) = 0.1, col(col.lambda, k) = 0.5, col(col.Cv, k) = 2.5e6;
    HeatColumn still = col;
    std::vector<double> up(col.d.size(), 1e-5);
    for (int i = 0; i < 24; ++i) {
        implicitStep(col, 0, 0.0, 5.0, 3600.0, {HeatColumn::at(up), nullptr, 0.0});
        implicitStep(still, 0, 0.0, 5.0, 3600.0);
    }
    for (int k = 1; k <= 2; ++k) {
        EXPECT_GT(col(col.T, k), still(still.T, k)) << "layer " << k;
        EXPECT_LE(col(col.T, k), 5.0) << "layer " << k;
    }
    // No water flow gives the conduction result bit for bit.
    HeatColumn a = unevenColumn(0, 5, 0.9, 2e6), b = a;
    for (int k = 1; k <= 5; ++k) a(a.T, k) = b(b.T, k) = 3.0 * k;
    std::vector<double> zero(a.d.size(), 0.0);
    implicitStep(a, 0, -4.0, 7.0, 1800.0, {HeatColumn::at(zero), HeatColumn::at(zero), 25.0});
    implicitStep(b, 0, -4.0, 7.0, 1800.0);
    for (int k = 1; k <= 5; ++k) EXPECT_EQ(a(a.T, k), b(b.T, k)) << "layer " << k;

    // Water mixes into the layers it enters.  Without conduction (lambda = 0,
    // as a new HeatColumn has it) no heat crosses the top or the bottom of the
    // column except with the water, and over one backward Euler step of dt:
    //   macropores: water of Mi_k dt m3/m2 at Tw_k mixes with layer k and
    //     leaves at the new layer temperature, so
    //     Cv_k d_k (T'_k - T_k) = Mi_k Cw dt (Tw_k - T'_k)
    //     and T'_k = (T_k + a_k Tw_k) / (1 + a_k), a_k = Mi_k Cw dt / (Cv_k d_k);
    //     Tw_k is the input temperature, for the lowest of several layers the
    //     lower boundary temperature;
    //   matrix flow of q m/s downward through every face, upwind: water
    //     enters the top at the surface temperature Ts and leaves the bottom
    //     at T'_n, so the column gains q Cw dt (Ts - T'_n).
    // Cw is the heat capacity of water, 1000 kg/m3 times 4187 J/(kg K).
    struct Mixing {
        const char* what;
        int n;
        double T0, input, Tlb;  // column, macropore water and surface (input), lower boundary (degC)
        double q;               // downward matrix flow (m/s)
        double macropores;      // factor on the macropore pattern below
    };
    const Mixing rows[] = {
        {"macropores: cold water into a warm column", 4, 12.0, 1.0, 1.0, 0.0, 1.0},
        {"macropores: warm water into a cold column", 4, -3.0, 9.0, 9.0, 0.0, 1.0},
        {"macropores: the lowest layer takes the lower boundary's water", 4, 4.0, 10.0, -2.0, 0.0, 1.0},
        {"macropores: a single layer takes the input water", 1, 20.0, 5.0, -10.0, 0.0, 100.0},
        {"matrix flow: cold water into a warm column", 4, 12.0, 1.0, 1.0, 5e-7, 0.0},
        {"matrix flow: warm water into a cold column", 4, -3.0, 9.0, 9.0, 2e-5, 0.0},
        {"matrix flow and macropores: warm water into a cold column", 4, -6.0, 8.0, 8.0, 1e-6, 1.0},
    };
    const double Cw = 1000.0 * 4187.0, dt = 86400.0;
    const double thickness[] = {0.05, 0.1, 0.2, 0.35}, capacity[] = {1.8e6, 2.4e6, 3.0e6, 2.1e6};
    const double pattern[] = {1e-8, 3e-7, 2e-6, 5e-5};  // a_k from about 0.04 to 25
    for (const Mixing& row : rows) {
        HeatColumn col(row.n);
        std::vector<double> K(col.d.size(), -row.q), Mi(col.d.size(), 0.0);
        for (int k = 1; k <= row.n; ++k) {
            col(col.d, k) = thickness[k - 1], col(col.Cv, k) = capacity[k - 1], col(col.T, k) = row.T0;
            col(Mi, k) = row.macropores * pattern[k - 1];
        }
        const auto waterTemperature = [&](int k) { return k == row.n && row.n > 1 ? row.Tlb : row.input; };
        implicitStep(col, 0, row.input, row.Tlb, dt, {HeatColumn::at(K), HeatColumn::at(Mi), row.input});

        double before = 0.0, after = 0.0, carried = 0.0, scale = 0.0;
        for (int k = 1; k <= row.n; ++k) {
            const double T = col(col.T, k), heat = col(col.Cv, k) * col(col.d, k);
            const double Tw = row.q > 0.0 ? row.input : waterTemperature(k);
            const double a = col(Mi, k) * Cw * dt / heat;
            before += heat * row.T0;
            after += heat * T;
            carried += col(Mi, k) * Cw * dt * (waterTemperature(k) - T);
            // Size of the terms of the balance: rounding stays near 1e-16 of it.
            scale += heat * (1.0 + a + row.q * Cw * dt / heat) * std::max({std::abs(row.T0), std::abs(Tw), 1.0});
            ASSERT_TRUE(std::isfinite(T)) << row.what << " layer " << k;
            // Every layer moves toward the water's temperature, not past it.
            EXPECT_GT((T - row.T0) * (Tw - row.T0), 0.0) << row.what << " layer " << k << ": " << T;
            EXPECT_GE(T, std::min(row.T0, Tw)) << row.what << " layer " << k;
            EXPECT_LE(T, std::max(row.T0, Tw)) << row.what << " layer " << k;
            if (row.q == 0.0) {
                EXPECT_NEAR(T, (row.T0 + a * Tw) / (1.0 + a), 1e-12 * std::max(std::abs(row.T0), std::abs(Tw)))
                    << row.what << " layer " << k;
            }
        }
        carried += row.q * Cw * dt * (row.input - col(col.T, row.n));
        EXPECT_NEAR(after, before + carried, 1e-12 * scale) << row.what;
    }
}
