// The energy balance of the snow surface, one call at a time: the energy of
// a melting pack turned into melt, the warming of a cold pack, the root of
// the surface balance in cold steps, sublimation in dry air, a given surface
// temperature, the scaling of the melt energy and refreezing by the energy
// deficit.  Every expected value is computed here from the balance written
// out term by term.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "snow/snow_energy_balance.h"

namespace {

constexpr double sigma = 5.67e-8;

// The terms of the balance, written out independently of the module.
double iceVapour(double x) { return 6.1071 * std::exp(22.4429 * x / (x + 172.44)); }
double waterVapour(double x) { return 6.1078 * std::exp(17.08085 * x / (x + 234.175)); }
double vapour(double T, double rh) { return rh * (T <= 0.0 ? iceVapour(T) : waterVapour(T)); }
double cloudCoefficient(double c, double P) {
    if (P != 0.0) return 0.24;
    return c <= 0.2 ? 0.08 : (c >= 0.6 ? 0.2 : 0.17);
}
double longWaveIn(const snow::EnergyInput& in) {
    const double Ta = in.temperature + 273.16;
    const double c = in.cloudiness;
    return (0.61 + 0.05 * std::sqrt(vapour(in.temperature, in.relativeHumidity))) * sigma * std::pow(Ta, 4) *
           (1.0 + cloudCoefficient(c, in.precipitation) * c * c);
}
double h(double u) { return 0.18 + 0.098 * u; }

// Q of the melt branch at Ts = 273.16 without the scaling, split into the
// latent part and the rest.
struct MeltEnergy {
    double latent;
    double rest;
};
MeltEnergy meltEnergy(const snow::EnergyInput& in, double dt) {
    const double Ta = in.temperature + 273.16;
    const double latent = h(in.windSpeed) * 32.82 * (vapour(in.temperature, in.relativeHumidity) - 6.1071);
    const double rest = (1.0 - in.albedo) * in.radiation * 60.0 / dt + longWaveIn(in) - sigma * std::pow(273.16, 4) +
                        (Ta - 273.16) * h(in.windSpeed) * 18.85 + (Ta - 273.16) * 2100.0 * in.snowfall / (dt * 60.0) +
                        (Ta - 273.16) * 4180.0 * in.rainfall / (dt * 60.0) + 1.0;
    return {latent, rest};
}

// The residual of the cold branch at Ts.
double coldResidual(const snow::EnergyInput& in, double dt, double Ts) {
    const double T = in.temperature;
    const double Ta = T + 273.16;
    const double e = vapour(T, in.relativeHumidity);
    return -sigma * std::pow(Ts, 4) + (1.0 - in.albedo) * in.radiation * 60.0 / dt + longWaveIn(in) +
           (Ta - Ts) * h(in.windSpeed) * 18.85 + (e - iceVapour(Ts - 273.16)) * h(in.windSpeed) * 32.82 +
           T * 4180.0 * in.rainfall / (dt * 60.0) + T * 2100.0 * in.snowfall / (dt * 60.0) + 1.0;
}

snow::EnergyInput air(double T, double rh, double R, double c, double u) {
    snow::EnergyInput in;
    in.temperature = T;
    in.relativeHumidity = rh;
    in.radiation = R;
    in.cloudiness = c;
    in.windSpeed = u;
    in.albedo = 0.6;
    in.elevation = 500.0;
    return in;
}

TEST(SnowEnergyBalance, MeltTurnsTheEnergyOfTheCallIntoMelt) {
    struct Case {
        double T, rh, R, c, u, w, dt, snowTemp;
    };
    const Case cases[] = {
        {5.0, 0.9, 200.0, 0.3, 2.0, 0.4, 1440.0, 273.16},  // a day call of a daily step
        {3.0, 0.95, 150.0, 0.7, 4.0, 1.0, 60.0, 273.16},
        {8.0, 0.8, 400.0, 0.1, 1.0, 0.6, 1440.0, 272.16},  // a cold pack warms first
        {2.0, 1.0, 80.0, 0.5, 3.0, 1.0, 60.0, 272.96},
    };
    for (const Case& k : cases) {
        snow::EnergyParameters p;
        p.timeStep = k.dt;
        snow::EnergyInput in = air(k.T, k.rh, k.R, k.c, k.u);
        in.weight = k.w;
        double S = 50.0, L = 0.0;
        snow::EnergyState state{k.snowTemp, 270.0};
        const snow::EnergyResult r = snow::energyBalanceCall(p, in, S, L, state);
        const MeltEnergy q = meltEnergy(in, k.dt);
        const double Q = q.rest + q.latent;
        ASSERT_GT(Q, 0.0) << k.T;
        // Energy of the call in J/m2, and the warming of the pack it gives.
        const double energy = Q * 60.0 * k.dt * k.w;
        const double warming = energy / (50.0 * 2100.0);
        const double melt = std::max(0.0, (k.snowTemp + warming - 273.16) * 2100.0 * 50.0 / 337500.0);
        EXPECT_NEAR(r.meltPotential, melt, 1e-12 * (1.0 + melt)) << k.T;
        if (k.snowTemp == 273.16) {
            EXPECT_NEAR(r.meltPotential * 337500.0, energy, 1e-9 * energy) << k.T;
        }
        EXPECT_NEAR(r.energyBalance, Q, 1e-9 * Q) << k.T;
        // Humid air condenses: nothing is added to the pack in the melt branch.
        EXPECT_DOUBLE_EQ(S, 50.0) << k.T;
        EXPECT_DOUBLE_EQ(r.evaporation, 0.0) << k.T;
        EXPECT_DOUBLE_EQ(state.snowTemp, 273.16) << k.T;
        EXPECT_DOUBLE_EQ(state.surfTemp, 273.16) << k.T;
    }
}

TEST(SnowEnergyBalance, ColdStepsFindTheSurfaceTemperatureThatClosesTheBalance) {
    struct Case {
        double T, rh, R, c, u;
    };
    std::vector<Case> cases;
    for (double T : {-25.0, -12.0, -4.0, -0.5})
        for (double rh : {0.3, 0.9})
            for (double R : {0.0, 300.0})
                for (double u : {0.5, 6.0}) cases.push_back({T, rh, R, T < -5.0 ? 0.1 : 0.7, u});
    int closed = 0;
    for (const Case& k : cases) {
        snow::EnergyParameters p;
        p.timeStep = 60.0;
        snow::EnergyInput in = air(k.T, k.rh, k.R, k.c, k.u);
        double S = 40.0, L = 0.0;
        snow::EnergyState state{-9999.0, -9999.0};
        const snow::EnergyResult r = snow::energyBalanceCall(p, in, S, L, state);
        const double Ta = k.T + 273.16;
        const double Ts = state.surfTemp;
        const bool limited = std::abs(Ts - (Ta - 13.0)) < 1e-12 || Ts == 273.16;
        EXPECT_LE(Ts, 273.16);
        EXPECT_GE(Ts, Ta - 13.0 - 1e-12);
        EXPECT_LE(r.residuals, 151);
        if (!limited && r.residuals <= 150) {
            EXPECT_LE(std::abs(coldResidual(in, 60.0, Ts)), 0.25) << k.T << " " << k.rh << " " << k.R << " " << k.u;
            ++closed;
        }
        // Sublimation or condensation at the returned surface temperature.
        const double latent = Ts == 273.16 ? (vapour(k.T, k.rh) - 6.1071) * h(k.u) * 32.82
                                           : (vapour(k.T, k.rh) - iceVapour(Ts - 273.16)) * h(k.u) * 32.82;
        const double s = 3600.0 * latent / 2835500.0;
        EXPECT_NEAR(S, 40.0 + s, 1e-12) << k.T;
        EXPECT_NEAR(r.evaporation, -s, 1e-12) << k.T;
        EXPECT_DOUBLE_EQ(r.meltPotential, 0.0);
        EXPECT_DOUBLE_EQ(r.energyBalance, 0.0);
    }
    EXPECT_GT(closed, static_cast<int>(cases.size()) / 2);
}

TEST(SnowEnergyBalance, HandCases) {
    snow::EnergyParameters p;
    p.timeStep = 60.0;

    // Dry warm air: the wet bulb stays below 0, the energy sublimates snow.
    for (const double rh : {0.2, 0.0}) {
        snow::EnergyInput in = air(3.0, rh, 500.0, 0.8, 3.0);
        const MeltEnergy q = meltEnergy(in, 60.0);
        ASSERT_GT(q.rest, 0.0);
        double S = 30.0, L = 0.0;
        snow::EnergyState state{273.16, 273.16};
        const snow::EnergyResult r = snow::energyBalanceCall(p, in, S, L, state);
        const double loss = 3600.0 / 2835500.0 * q.rest;
        EXPECT_DOUBLE_EQ(r.meltPotential, 0.0) << rh;
        EXPECT_GT(r.evaporation, 0.0);
        EXPECT_NEAR(r.evaporation, loss, 1e-12) << rh;
        EXPECT_NEAR(S, 30.0 - loss, 1e-12);
        EXPECT_DOUBLE_EQ(r.energyBalance, 0.0);
    }
    // A given surface temperature of -5 degrees: no search, no limits.
    {
        snow::EnergyInput in = air(-3.0, 0.7, 0.0, 0.1, 2.0);
        in.hasSurfaceTemperature = true;
        in.surfaceTemperature = -5.0;
        double S = 30.0, L = 0.0;
        snow::EnergyState state{270.0, 271.0};
        const snow::EnergyResult r = snow::energyBalanceCall(p, in, S, L, state);
        EXPECT_NEAR(state.surfTemp, 268.16, 1e-12);
        EXPECT_EQ(r.residuals, 1);
    }
    // The scaling doubles the melt energy (layered snow with heat transfer:
    // no bulk melt) and leaves the cold residual alone.
    {
        snow::EnergyParameters layered = p;
        layered.layeredSnow = true;
        layered.heatTransfer = true;
        double E[2] = {0.0, 0.0}, Ts[2] = {0.0, 0.0};
        for (int k = 0; k < 2; ++k) {
            layered.EnBalScaling = 1.0 + k;
            snow::EnergyInput warm = air(4.0, 0.9, 300.0, 0.4, 2.0);
            double S = 30.0, L = 0.0;
            snow::EnergyState state{273.16, 273.16};
            const snow::EnergyResult r = snow::energyBalanceCall(layered, warm, S, L, state);
            E[k] = r.energyBalance;
            EXPECT_DOUBLE_EQ(r.meltPotential, 0.0);
            snow::EnergyInput cold = air(-8.0, 0.6, 50.0, 0.2, 2.0);
            S = 30.0;
            snow::EnergyState coldState{-9999.0, -9999.0};
            snow::energyBalanceCall(layered, cold, S, L, coldState);
            Ts[k] = coldState.surfTemp;
        }
        EXPECT_GT(E[0], 0.0);
        EXPECT_NEAR(E[1], 2.0 * E[0], 1e-9 * E[0]);
        EXPECT_DOUBLE_EQ(Ts[1], Ts[0]);
    }
    // Liquid water in a cold step refreezes by the energy deficit at 273.16 K;
    // S + L changes only by the sublimation.
    for (const double liquid : {0.5, 20.0}) {
        snow::EnergyInput in = air(-5.0, 0.6, 0.0, 0.1, 2.0);
        const double F = coldResidual(in, 60.0, 273.16);
        ASSERT_LT(F, 0.0);
        const double fr = 3600.0 * F / -337500.0;
        double S = 30.0, L = liquid;
        snow::EnergyState state{273.16, 273.16};
        const snow::EnergyResult r = snow::energyBalanceCall(p, in, S, L, state);
        EXPECT_EQ(r.residuals, 1);
        EXPECT_DOUBLE_EQ(state.surfTemp, 273.16);
        const double s = 3600.0 * (vapour(-5.0, 0.6) - 6.1071) * h(2.0) * 32.82 / 2835500.0;
        EXPECT_NEAR(L, std::max(0.0, liquid - fr), 1e-12) << liquid;
        EXPECT_NEAR(S + L, 30.0 + liquid + s, 1e-12) << liquid;
    }
    // No snow: both temperatures become nodata, nothing moves.
    {
        snow::EnergyInput in = air(4.0, 0.9, 300.0, 0.4, 2.0);
        double S = 0.0, L = 0.0;
        snow::EnergyState state{273.16, 273.16};
        const snow::EnergyResult r = snow::energyBalanceCall(p, in, S, L, state);
        EXPECT_DOUBLE_EQ(state.snowTemp, -9999.0);
        EXPECT_DOUBLE_EQ(state.surfTemp, -9999.0);
        EXPECT_DOUBLE_EQ(r.meltPotential + r.evaporation, 0.0);
    }
}

}  // namespace
