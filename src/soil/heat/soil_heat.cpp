/*
 * Computes heat conduction through a column and the layer temperatures that follow, by two routes.
 * The explicit route runs computeHeatFluxes, computeTemperatureChange and applyTemperatureChange
 * in that order, each using what the one before has written. solveHeatEquation instead makes the
 * whole step as one tridiagonal system. Both routes take the upper layer's conductivity at a face
 * between two layers, and half a layer thickness as the distance to the surface and to the lower
 * boundary.
 */
#include "soil/heat/soil_heat.h"

#include <algorithm>
#include <cmath>

void computeThermalConductivity(int top, int n, int snowLayers, double* lambda, const double* dryConductivity,
                                const double* SE, const double* theta, const double* thetaSat, double lambdaWater,
                                double lambdaIce) noexcept {
    for (int k = top; k >= -snowLayers + 1; --k) lambda[k] = heatNoValue;
    for (int k = top + 1; k <= n; ++k) {
        const double solid = 1.0 - thetaSat[k];
        // Share of the volume that is not air. With thetaSat 0.4 and theta 0.2, solid is 0.6 and
        // filled 0.8, so solid and water get exponents 0.75 and 0.25; that mean counts with 0.8
        // and the air adds 0.0262 * 0.2.
        const double filled = std::min(1.0, solid + theta[k]);
        const double dry = dryConductivity[k];
        // Also keeps the divisions by `filled` further down away from zero.
        if (filled < 1e-5) {
            lambda[k] = dry;
            continue;
        }
        const double air = thetaSat[k] - theta[k];
        const double liquid = SE[k];
        if (air < 0.01) {
            // Saturated: geometric mean of water, ice and solid.
            if (liquid < 0.99)
                lambda[k] = std::pow(lambdaWater, liquid * theta[k]) * std::pow(dry, solid) *
                            std::pow(lambdaIce, (1.0 - liquid) * theta[k]);
            else
                lambda[k] = std::pow(lambdaWater, thetaSat[k]) * std::pow(dry, solid);
        } else {
            // Partly filled pores: the filled share conducts as a geometric
            // mean, the air in the pores adds its own conductivity.
            double value = std::pow(dry, solid / filled) * std::pow(lambdaWater, liquid * theta[k] / filled);
            if (liquid < 0.99) value *= std::pow(lambdaIce, (1.0 - liquid) * theta[k] / filled);
            lambda[k] = value * filled + 0.0262 * air;
        }
    }
}

void computeLatentHeatCapacity(int top, int n, const double* theta, const double* thetaRes, double* dSE,
                               double waterDensity, double latentHeat) noexcept {
    for (int k = top + 1; k <= n; ++k) {
        const double mobile = theta[k] - thetaRes[k];
        // The result replaces its own input, so dSE must be filled with fresh derivatives before
        // each call; a second call would apply the factor twice.
        dSE[k] = mobile > 0.0 ? waterDensity * latentHeat * mobile * dSE[k] : 0.0;
    }
}

double heatSurfaceTemperature(double airTemperature, double nFactor, double surfaceTemperature) noexcept {
    return surfaceTemperature > heatNoValue ? surfaceTemperature : nFactor * airTemperature;
}

double computeHeatFluxes(int top, int n, double* q, const double* lambda, const double* d, const double* T,
                         double lowerBoundaryTemperature, double airTemperature, double nFactor,
                         double surfaceTemperature) noexcept {
    const double Ts = heatSurfaceTemperature(airTemperature, nFactor, surfaceTemperature);
    q[top] = -2.0 * lambda[top + 1] / d[top + 1] * (Ts - T[top + 1]);
    // The minus sign makes upward flux positive. With lambda 2, both layers 0.2 thick and
    // temperatures 1 above and 3 below, q is 2 * (-2) / (-0.2) = 20, heat rising.
    for (int k = top + 1; k < n; ++k) q[k] = lambda[k] * (T[k] - T[k + 1]) / (-(d[k] + d[k + 1]) / 2.0);
    q[n] = -2.0 * lambda[n] / d[n] * (T[n] - lowerBoundaryTemperature);
    return T[n] - lowerBoundaryTemperature;
}

void computeTemperatureChange(int top, int n, double* dT, const double* q, const double* d, const double* Cv,
                              long long seconds) noexcept {
    const auto s = static_cast<double>(seconds);
    // Gain through the bottom face minus loss through the top face, so q[top] must be set as well.
    // With 3600 s, Cv 2e6 and d 0.1, a surplus of 10 W/m2 warms the layer by 0.18 degrees.
    for (int k = top + 1; k <= n; ++k) dT[k] = s / (Cv[k] * d[k]) * (q[k] - q[k - 1]);
}

void applyTemperatureChange(int top, int n, double* Tnew, const double* T, const double* dT, const double* q,
                            double lowerBoundaryTemperature, double airTemperature, bool limit,
                            double surfaceTemperature) noexcept {
    for (int k = n; k >= top + 1; --k) {
        double value = Tnew[k] + dT[k];
        if (limit) {
            // The neighbours come from T, not Tnew, so T and Tnew must be separate arrays: the
            // loop runs upward, and layer k + 1 already has its new value in Tnew.
            const double below = k == n ? lowerBoundaryTemperature : T[k + 1];
            const double above =
                k == top + 1 ? (surfaceTemperature > heatNoValue ? surfaceTemperature : airTemperature) : T[k - 1];
            // A flux of exactly zero counts as upward, which settles the case chosen for a layer
            // at rest.
            const bool upThroughTop = q[k - 1] >= 0.0;
            const bool upThroughBottom = q[k] >= 0.0;
            if (upThroughTop && upThroughBottom)
                value = std::min(value, below);  // heat rising from below
            else if (upThroughTop)
                value = std::max(value, std::min(below, above));  // heat leaving on both sides
            else if (!upThroughBottom)
                value = std::min(value, above);  // heat sinking from above
            else
                value = std::min(value, std::max(below, above));  // heat entering on both sides
        }
        Tnew[k] = value;
    }
}

double lowerBoundaryFromHeatFlux(double heatFlux, double thickness, double lambda, double temperature) noexcept {
    // Inverts the q[n] formula of computeHeatFluxes. A flux of 0.08 with thickness 0.5 and lambda
    // 2 puts the boundary 0.01 degrees above the layer, and that difference gives 0.08 again.
    // lambda must not be zero.
    return heatFlux * thickness / (2.0 * lambda) + temperature;
}

void solveHeatEquation(int top, int n, const double* lambda, const double* Cv, const double* d, const double* T,
                       double dt, HeatSystemArrays work, double* solution, double nFactor, double temperature,
                       double lowerBoundaryTemperature, const HeatWaterTerms& water) noexcept {
    const int i0 = top + 1;
    // The factor 2 comes from the distances: half the sum of two thicknesses between layers, half
    // a thickness at the ends.
    const double g = 2.0 * dt;
    const double Ts = nFactor * temperature;
    const double m = water.inputTemperature;
    double* a = work.a;
    double* b = work.b;
    double* c = work.c;
    double* r = work.r;
    for (int k = i0; k <= n; ++k) {
        // Turns a water flux into a weight relative to the layer's own heat. With dt 600, Cv 2e6
        // and d 0.1, X is 12561, so a flux of 1e-6 m/s weighs about 0.0126.
        const double X = waterVolumetricHeatCapacity * dt / (Cv[k] * d[k]);
        const double macropore = water.Mi ? water.Mi[k] : 0.0;
        double diagonal = 1.0;
        double rhs = T[k];
        // Upper face: a neighbour layer, or the surface for the top layer.
        if (k > i0) {
            a[k] = -g * lambda[k - 1] / ((d[k] + d[k - 1]) * d[k] * Cv[k]);
            // Only inflow adds a term. Making a[k] more negative also raises the diagonal by the
            // same amount, so a column at one uniform temperature, with equal boundaries, stays
            // there.
            if (water.K && water.K[k - 1] < 0.0) a[k] += water.K[k - 1] * X;  // water from above
            diagonal -= a[k];
        } else {
            a[k] = 0.0;
            double h = g * lambda[k] / (d[k] * d[k] * Cv[k]);
            if (water.K && water.K[top] < 0.0) h -= water.K[top] * X;  // infiltration at the surface temperature
            diagonal += h;
            rhs += Ts * h;
        }
        // Lower face: a neighbour layer, or the lower boundary for layer n.
        if (k < n) {
            c[k] = -g * lambda[k] / ((d[k] + d[k + 1]) * d[k] * Cv[k]);
            if (water.K && water.K[k] > 0.0) c[k] -= water.K[k] * X;  // water from below
            diagonal -= c[k];
        } else {
            c[k] = 0.0;
            const double F = g * lambda[k] / (d[k] * d[k] * Cv[k]);
            diagonal += F;
            rhs += F * lowerBoundaryTemperature;
        }
        // Macropore water enters at its input temperature; in the lowest
        // layer of a column of several layers it takes the lower boundary's.
        diagonal += macropore * X;
        rhs += macropore * X * (k == n && k > i0 ? lowerBoundaryTemperature : m);
        b[k] = diagonal;
        r[k] = rhs;
    }
    // No pivoting is needed: the diagonal exceeds |a| + |c| by at least 1 as long as Mi is not
    // negative, so the divisors stay at 1 or more. This sweep overwrites b and r, so the system
    // must be assembled anew for each step.
    for (int k = i0 + 1; k <= n; ++k) {
        const double w = a[k] / b[k - 1];
        b[k] -= w * c[k - 1];
        r[k] -= w * r[k - 1];
    }
    // T was last read during assembly, so `solution` may be the same array as T. For a single
    // layer both loops are skipped and this line is the whole solution.
    solution[n] = r[n] / b[n];
    for (int k = n - 1; k >= i0; --k) solution[k] = (r[k] - c[k] * solution[k + 1]) / b[k];
}
