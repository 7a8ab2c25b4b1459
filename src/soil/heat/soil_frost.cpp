/*
 * Derives frost results from a column's temperature profile and chooses the surface factor and the
 * heat step count. The functions work on their arguments alone, but thawDepth and
 * frozenLengthBelowWaterTable need the freezing temperatures of the layers beforehand. Both rely
 * on elevations that fall with the layer index, and both count a temperature equal to the freezing
 * temperature as frozen.
 */
#include "soil/heat/soil_frost.h"

#include <algorithm>
#include <cmath>

double selectNFactor(double curveValue, double airTemperature, double landUseThawing, double landUseFreezing,
                     double defaultThawing, double defaultFreezing) noexcept {
    if (curveValue >= -9999.0) return curveValue;
    if (airTemperature >= 0.0) return landUseThawing < -9999.0 ? defaultThawing : landUseThawing;
    return landUseFreezing < -9999.0 ? defaultFreezing : landUseFreezing;
}

int heatStepCount(int top, int n, const double* T, const double* dT, double airTemperature, double stepSeconds,
                  double shortest, double longest) noexcept {
    // h is shared by all layers and only grows, so the most demanding layer decides. For 3600 s
    // with limits 60 and 1800, a difference of 2 and a change of 3 stop at h = 6, where 2 * 0.25 *
    // 6 reaches 3. A zero difference runs on to h = 60, so both limits must be positive for the
    // loop to end.
    int h = 1;
    const auto grow = [&](double difference, double change) {
        for (;;) {
            const double length = stepSeconds / h;
            if ((std::abs(difference) * 0.25 * h < std::abs(change) && length > shortest) || length > longest)
                ++h;
            else
                return;
        }
    };
    grow(airTemperature - T[top + 1], dT[top + 1]);
    for (int k = top + 2; k <= n - 1; ++k) grow(T[k - 1] - T[k], dT[k]);
    return h;
}

double freezingTemperature(const std::vector<double>& liquidFractionTable, int steps, double liquidShare) noexcept {
    const int last = std::min(steps, static_cast<int>(liquidFractionTable.size()) - 1);
    // Starting at 1 keeps the result below zero even if the first entries are already low enough.
    // With 100 steps, stopping at j = 25 gives -25 / 10 = -2.5 degC.
    int j = 1;
    while (j < last && liquidFractionTable[static_cast<std::size_t>(j)] > liquidShare) ++j;
    return -j / (steps / 10.0);
}

double thawDepth(int n, const double* z, const double* T, const double* Tf, double lowerBoundaryTemperature) noexcept {
    double depth = 0.0;
    for (int k = 1; k <= n - 1; ++k) {
        if (!(T[k] > Tf[k] && T[k + 1] <= Tf[k])) continue;
        const double upper = (z[k - 1] + z[k]) / 2.0;
        const double lower = (z[k] + z[k + 1]) / 2.0;
        // The test above makes T[k] strictly greater than T[k + 1], so the slope is never zero.
        // With z = 10, 9, 8, temperatures 2 and -2 and Tf = 0, the slope is 4, the crossing lies
        // at 9 and the depth is -1.
        const double slope = (T[k + 1] - T[k]) / (lower - upper);
        depth = (Tf[k] - (T[k] - slope * upper)) / slope - z[0];
    }
    if (T[n] > Tf[n] && lowerBoundaryTemperature <= Tf[n]) depth = z[n] - z[0];
    return depth;
}

namespace {

// Frozen length of [low, high] (elevations) below `limit`, with the excess
// over freezing u = T - Tf linear from uLow at low to uHigh at high.
double frozenPart(double low, double high, double uLow, double uHigh, double limit) noexcept {
    const double top = std::min(high, limit);
    if (top <= low) return 0.0;
    double from = low;
    double to = high;
    if (uLow <= 0.0 && uHigh <= 0.0) {
        // frozen throughout
    } else if (uLow > 0.0 && uHigh > 0.0) {
        return 0.0;
    } else {
        // The ends lie on different sides of freezing here, so the divisor cannot be zero. From 8
        // to 9 with uLow = -1 and uHigh = 3 the crossing is 8.25; a limit of 8.1 then leaves 0.1
        // frozen.
        const double crossing = low + (high - low) * uLow / (uLow - uHigh);
        if (uLow <= 0.0)
            to = crossing;
        else
            from = crossing;
    }
    return std::max(0.0, std::min(to, top) - from);
}

}  // namespace

double frozenLengthBelowWaterTable(int n, const double* z, const double* T, const double* Tf,
                                   double lowerBoundaryTemperature, double surfaceTemperature,
                                   double waterTable) noexcept {
    const auto centre = [z](int k) { return (z[k - 1] + z[k]) / 2.0; };
    // The pieces meet at the layer centres and cover z[n] to z[0] once, so no length is counted
    // twice.
    double length = frozenPart(z[n], centre(n), lowerBoundaryTemperature - Tf[n], T[n] - Tf[n], waterTable);
    for (int k = 1; k <= n - 1; ++k)
        length += frozenPart(centre(k + 1), centre(k), T[k + 1] - Tf[k + 1], T[k] - Tf[k], waterTable);
    length += frozenPart(centre(1), z[0], T[1] - Tf[1], surfaceTemperature - Tf[1], waterTable);
    return length;
}
