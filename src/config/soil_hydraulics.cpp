#include "config/soil_hydraulics.h"

#include <cmath>
#include <cstddef>

void buildHydraulicTables(HydraulicLayerTables& t, double thetaSat, double thetaRes, double alpha, double n,
                          double m, double tau) {
    constexpr int last = hydraulicTablePoints;
    t.retentionSuctions = retentionSuctionPoints;
    t.retentionThetas[0] = thetaSat;
    t.conductivityThetas[0] = thetaSat;
    t.conductivityThetas[1] = thetaSat;
    t.relativeConductivities[0] = 1.0;
    for (int i = 1; i < last; ++i) {
        const double se = std::pow(1.0 + std::pow(alpha * t.retentionSuctions[i], n), -m);
        const double theta = thetaRes + (thetaSat - thetaRes) * se;
        t.retentionThetas[i] = theta;
        t.conductivityThetas[i] = theta;
        const double inner = 1.0 - std::pow(1.0 - std::pow(se, 1.0 / m), m);
        t.relativeConductivities[i] = std::pow(se, tau) * inner * inner;
    }
    t.retentionThetas[last] = thetaRes;
    t.conductivityThetas[last] = thetaRes;
    t.relativeConductivities[last] = 0.0;
}

namespace {

// The index k with values[k] > x >= values[k + 1] for a table that falls with
// its index, given values[1] > x >= values[30].
inline int fallingTableInterval(const std::array<double, 31>& values, double x) noexcept {
    int lo = 1;
    int hi = hydraulicTablePoints;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        if (x >= values[static_cast<std::size_t>(mid)])
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return hi;
}

}  // namespace

double thetaForSuction(const HydraulicLayerTables& t, double s) noexcept {
    const auto& su = t.retentionSuctions;
    const auto& th = t.retentionThetas;
    if (s >= su[hydraulicTablePoints]) return th[hydraulicTablePoints];
    if (!(s > 0.0)) return th[0];  // at or below 0, and a NaN suction
    int lo = 1;
    int hi = hydraulicTablePoints;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        if (su[static_cast<std::size_t>(mid)] >= s)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    const auto k = static_cast<std::size_t>(hi);
    const double d = su[k + 1] - su[k];
    const double w = d < 0.001 ? 0.0 : (s - su[k]) / d;
    return (1.0 - w) * th[k] + w * th[k + 1];
}

double suctionForTheta(const HydraulicLayerTables& t, double theta) noexcept {
    const auto& su = t.retentionSuctions;
    const auto& th = t.retentionThetas;
    if (theta <= th[hydraulicTablePoints]) return su[hydraulicTablePoints];
    if (!(theta < th[1])) return 0.0;  // at or above saturation, and a NaN water content
    const auto k = static_cast<std::size_t>(fallingTableInterval(th, theta));
    const double w = (theta - th[k + 1]) / (th[k] - th[k + 1]);
    return (1.0 - w) * su[k + 1] + w * su[k];
}

double relativeConductivity(const HydraulicLayerTables& t, double a, double b) noexcept {
    const double x = b < a ? b : a;
    const auto& th = t.conductivityThetas;
    const auto& kr = t.relativeConductivities;
    if (x < th[hydraulicTablePoints]) return kr[hydraulicTablePoints];
    if (!(x < th[1])) return 1.0;
    const auto k = static_cast<std::size_t>(fallingTableInterval(th, x));
    const double w = (x - th[k + 1]) / (th[k] - th[k + 1]);
    return (1.0 - w) * kr[k + 1] + w * kr[k];
}

void allocateRetentionCurve(HydraulicLayerTables& t, int steps) {
    const auto size = static_cast<std::size_t>(steps) + 1;
    t.saturationTable.assign(size, 0.0);
    t.capacityTable.assign(size, 0.0);
    t.headShiftTable.assign(size, 0.0);
}

void tabulateRetentionCurve(HydraulicLayerTables& t, double alpha, double n, double m, double f, double minimumHead,
                            int steps) noexcept {
    if (steps < 1 || t.saturationTable.size() < static_cast<std::size_t>(steps) + 1 ||
        t.capacityTable.size() < static_cast<std::size_t>(steps) + 1 ||
        t.headShiftTable.size() < static_cast<std::size_t>(steps) + 1)
        return;
    const int N = steps;
    const double delta = minimumHead / N;
    double* sat = t.saturationTable.data();
    double* cap = t.capacityTable.data();
    sat[0] = 1.0;
    cap[0] = 0.0;
    double cMax = 0.0;
    double hMax = 0.0;
    for (int i = 1; i <= N; ++i) {
        const double h = i * delta;
        const double u = std::fabs(alpha * h * f);
        const double un = std::pow(u, n);
        sat[i] = std::pow(1.0 + un, -m);
        cap[i] = m * n * alpha * f * std::pow(u, n - 1.0) * std::pow(1.0 + un, -m - 1.0);
        if (cap[i] > cMax) {
            cMax = cap[i];
            hMax = h;
        }
    }
    for (int j = 0; j <= N; ++j) {
        const double target = (static_cast<double>(j) / N) * cMax;
        double l;
        if (cap[N] >= target) {
            l = N * delta;
        } else {
            int k = N;
            while (k > 0 && target > cap[k]) --k;
            const double w = (target - cap[k + 1]) / (cap[k] - cap[k + 1]);
            l = (1.0 - w) * (k + 1) * delta + w * k * delta;
        }
        double shift;
        if (l >= hMax)
            shift = 0.0;
        else if (l < 1.3 * hMax)
            shift = l - 1.15 * hMax;
        else
            shift = l - hMax - (l - hMax) * 0.15 / 0.3;
        t.headShiftTable[static_cast<std::size_t>(j)] = shift;
    }
}

double headShift(const HydraulicLayerTables& t, double s, int steps) noexcept {
    const double* table = t.headShiftTable.data();
    const double p = steps * s;
    if (!(p > -1.0)) return std::fabs(table[0]);  // j below 0, and a NaN saturation
    if (p >= steps) return std::fabs(table[steps]);
    const int j = static_cast<int>(p);
    const double q = p - j;
    return std::fabs((1.0 - q) * table[j] + q * table[j + 1]);
}
