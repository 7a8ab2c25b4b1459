/*
 * Degree days of air temperature become a start profile of soil temperature. closePreSpinUpDay
 * sums them day by day, and preSpinUpProfile then weighs thawing against freezing to get a mean
 * ground temperature whose sign picks the frozen or the thawed profile. The functions keep no
 * state, so the caller holds the sums between calls.
 */
#include "soil/heat/soil_prespinup.h"

#include <algorithm>
#include <cmath>

bool preSpinUpStepEndsDay(int hour, int minute, double timeShiftHours) noexcept {
    // The test is for equality, so a step must land exactly on 1440: 23:30 with a shift of 0.5 h
    // gives 1380 + 60.
    return hour * 60 + static_cast<int>(timeShiftHours * 60.0 + minute) == 1440;
}

void closePreSpinUpDay(double& dailySum, int stepsOfDay, double& freezingDegreeDays,
                       double& thawingDegreeDays) noexcept {
    const double mean = dailySum / stepsOfDay;
    if (mean >= 0.0)
        thawingDegreeDays += mean;
    else
        freezingDegreeDays -= mean;
    dailySum = 0.0;
}

double preSpinUpConductivity(double porosity, double theta, double lambdaDry, double lambdaFluid) noexcept {
    // The two exponents add up to 1, a weighted geometric mean: porosity 0.4 and theta 0.2 give D
    // = 0.8 and exponents 0.75 and 0.25.
    const double D = 1.0 - porosity + theta;
    return D * std::pow(lambdaDry, (1.0 - porosity) / D) * std::pow(lambdaFluid, theta / D) +
           (porosity - theta) * 0.0262;
}

int preSpinUpReferenceLayer(const PreSpinUpColumn& column) noexcept {
    double depth = 0.0;
    for (int k = 1; k <= column.n; ++k) {
        depth += column.thickness[k];
        if (depth >= 1.0) return k;
    }
    return column.n;
}

double preSpinUpProfile(const PreSpinUpColumn& column, const PreSpinUpClimate& climate, double* T) noexcept {
    const PreSpinUpColumn& c = column;
    const auto conductivity = [&c](int layer, double fluid) {
        return preSpinUpConductivity(c.thetaSat[layer], c.theta[layer], c.dryConductivity[layer], fluid);
    };
    const int k = preSpinUpReferenceLayer(c);
    // Layer k / 3 supplies the conductivities, at least layer 1: k = 7 gives 2, k = 2 gives 1. The
    // column needs one layer or more.
    const int r = std::max(1, k / 3);
    const double frozen = conductivity(r, climate.lambdaIce);
    const double thawed = conductivity(r, climate.lambdaWater);
    const double Ta = climate.meanAirTemperature;
    const double Tstar = (thawed * climate.nFactorThawing * climate.thawingDegreeDays -
                          frozen * climate.nFactorFreezing * climate.freezingDegreeDays) /
                         (frozen * climate.years * 365.0);
    const double q = climate.heatFlux;
    if (Tstar < 0.0) {
        T[k] = Tstar;
        // Each layer picks ice or water by the temperature above it, so the fluid changes once the
        // profile passes 0.
        for (int m = k + 1; m <= c.n; ++m)
            T[m] = T[m - 1] + q * c.thickness[m] / conductivity(m, T[m - 1] > 0.0 ? climate.lambdaWater
                                                                                  : climate.lambdaIce);
        const double surface = c.z[0];
        const double bottom = c.z[k];
        for (int j = k - 1; j >= 0; --j) {
            const double h = c.z[j];
            T[j] = surface == bottom ? Tstar : ((surface - h) * Tstar + (h - bottom) * Ta) / (surface - bottom);
        }
    } else {
        T[1] = Ta;
        for (int m = 2; m <= c.n; ++m) T[m] = T[m - 1] + q * c.thickness[m] / conductivity(m, climate.lambdaWater);
    }
    return Tstar;
}
