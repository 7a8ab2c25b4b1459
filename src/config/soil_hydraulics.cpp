/*
 * Tabulates soil water curves so that later lookups can interpolate instead of evaluating powers.
 * One group fills water contents and relative conductivities at fixed suctions and derives
 * straight pieces from them for the way back from water content to suction. The other tabulates
 * saturation and capacity over evenly spaced heads, then a head shift read by interpolation; its
 * tables must be allocated with the same step count first.
 */
#include "config/soil_hydraulics.h"

#include <cmath>
#include <cstddef>
#include <limits>

void buildHydraulicTables(HydraulicLayerTables& t, double thetaSat, double thetaRes, double alpha, double n,
                          double m, double tau) {
    constexpr int last = hydraulicTablePoints;
    t.retentionSuctions = retentionSuctionPoints;
    t.retentionThetas[0] = thetaSat;
    t.conductivityThetas[0] = thetaSat;
    t.conductivityThetas[1] = thetaSat;
    t.relativeConductivities[0] = 1.0;
    for (int i = 1; i < last; ++i) {
        // se is the share of the range between residual and saturated content: with 0.05, 0.45 and
        // se 0.5, theta is 0.25.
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
    t.thetasFall = true;
    // Equal neighbours are allowed; the negated test also turns the flag off for NaN. The pieces
    // are built afterwards because they read this flag.
    for (std::size_t i = 1; i < static_cast<std::size_t>(last); ++i)
        if (!(t.retentionThetas[i] >= t.retentionThetas[i + 1] &&
              t.conductivityThetas[i] >= t.conductivityThetas[i + 1]))
            t.thetasFall = false;
    buildSuctionPieces(t);
}

void buildSuctionPieces(HydraulicLayerTables& t) noexcept {
    const auto& th = t.retentionThetas;
    const auto& su = t.retentionSuctions;
    constexpr double infinity = std::numeric_limits<double>::infinity();
    constexpr auto last = static_cast<std::size_t>(hydraulicTablePoints);
    for (std::size_t k = 0; k <= last; ++k) {
        SuctionPiece& piece = t.suctionPieces[k];
        if (k == 0) {
            piece = {th[1], infinity, th[1], 0.0, 0.0};
        } else if (k == last) {
            piece = {-infinity, th[last], th[last], su[last], 0.0};
        } else {
            // Anchored at the drier point: contents 0.30 and 0.20 at suctions 100 and 300 give
            // slope -2000, so 0.25 lies at 300 - 100 = 200.
            piece = {th[k + 1], th[k], th[k + 1], su[k + 1], (su[k] - su[k + 1]) / (th[k] - th[k + 1])};
        }
        // Equal contents make the slope minus infinity or NaN, and the negated comparison catches
        // both. Such a piece gets an empty range and a NaN slope.
        if (!t.thetasFall || !(piece.slope >= -steepestSuctionPiece))
            piece = {0.0, 0.0, piece.anchor, piece.base, std::numeric_limits<double>::quiet_NaN()};
    }
}

void allocateRetentionCurve(HydraulicLayerTables& t, int steps) {
    const auto size = static_cast<std::size_t>(steps) + 1;
    t.saturationTable.assign(size, 0.0);
    t.capacityTable.assign(size, 0.0);
    t.headShiftTable.assign(size, 0.0);
}

void tabulateRetentionCurve(HydraulicLayerTables& t, double alpha, double n, double m, double f, double minimumHead,
                            int steps) noexcept {
    // Returns without writing when the tables are too small, as nothing is allocated here.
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
            // Walks from the last head back to the first capacity reaching the target. The branch
            // above ensures k + 1 is within the table and the divisor is not 0. Capacities 0.8 and
            // 0.4 with target 0.5 give w 0.25, a head of (k + 0.75) * delta.
            int k = N;
            while (k > 0 && target > cap[k]) --k;
            const double w = (target - cap[k + 1]) / (cap[k] - cap[k + 1]);
            l = (1.0 - w) * (k + 1) * delta + w * k * delta;
        }
        double shift;
        // For negative heads with hMax -100, a head of -120 gives -10 and -150 gives -35; the two
        // formulas meet at -130 with -15.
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
    // The earlier returns keep j + 1 within the table and NaN away from the cast.
    const int j = static_cast<int>(p);
    const double q = p - j;
    return std::fabs((1.0 - q) * table[j] + q * table[j + 1]);
}
