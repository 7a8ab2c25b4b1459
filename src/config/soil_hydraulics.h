#pragma once
// Hydraulic tables of one soil layer and their lookups.
//
// Every layer of a soil type carries precomputed van Genuchten / Mualem
// tables, so the soil-water solver never evaluates the closed forms inside
// its cell loops:
//   - the 30-point tables: water content and relative conductivity at 30
//     fixed suctions (index 1..30, index 0 holding saturation), searched by
//     thetaForSuction, suctionForTheta and relativeConductivity;
//   - the 1000-step tables over heads 0 .. minimumHead: effective saturation,
//     its derivative (the capacity) and a saturation-dependent head shift,
//     filled on request when the soil heat transfer is on.
//
// The 30-point lookups are inline: they sit in the innermost loops of the
// soil-water solver.  The lookups only read the tables: no allocation, no logging, no shared
// writes, so parallel cell loops call them concurrently on shared tables.

#include <array>
#include <cstddef>
#include <initializer_list>
#include <vector>

// Suctions of the 30-point tables in m, index 1..30 (index 0 holds 0).
inline constexpr std::array<double, 31> retentionSuctionPoints{
    0.0,  0.0,  0.0005, 0.001, 0.002, 0.005, 0.007, 0.01, 0.02, 0.03, 0.05, 0.07, 0.1, 0.15, 0.2, 0.3,
    0.4,  0.6,  0.8,    1.2,   1.6,   2.6,   3.45,  6.9,  20.0, 35.0, 50.0, 75.0, 100.0, 125.0, 150.0};
// Index of the last point of both 30-point tables.
inline constexpr int hydraulicTablePoints = 30;
// Steps N and lower head of the 1000-step tables.
inline constexpr int retentionCurveSteps = 1000;
inline constexpr double retentionCurveMinimumHead = -10.0;
// Suctions of a straight piece of the suction table may rise by at most
// this much (m) per unit of water content for the piece to serve a reading
// off its straight line.
inline constexpr double steepestSuctionPiece = 1e6;

// One straight piece of a suction table: suction = base + (x - anchor) *
// slope for water contents lower <= x < upper.  A piece that cannot serve
// (too steep, or a table that does not fall) holds no water content
// (lower = upper = 0) and has a NaN slope.
struct SuctionPiece {
    double lower = 0.0;
    double upper = 0.0;
    double anchor = 0.0;
    double base = 0.0;
    double slope = 0.0;
};

struct HydraulicLayerTables {
    // Index 1..30 the suctions above; index 0 holds 0.
    std::array<double, 31> retentionSuctions{};
    // Index 0 theta_sat, 1..29 the water content at the suction of the same
    // index, 30 theta_res.
    std::array<double, 31> retentionThetas{};
    // The same water contents as retentionThetas.
    std::array<double, 31> conductivityThetas{};
    // Index 1..29 the Mualem relative conductivity at those water contents,
    // index 30 the value 0; index 0 is never read.
    std::array<double, 31> relativeConductivities{};
    // Whether retentionThetas and conductivityThetas fall (or stay level)
    // from index 1 to 30, so a lookup may search them without branches.
    bool thetasFall = false;
    // The straight pieces of the suction table: 0 the water contents at or
    // above the wettest point (suction 0), 1..29 the interval k with
    // theta_k > x >= theta_k+1, 30 those at or below the driest point.
    std::array<SuctionPiece, 31> suctionPieces{};
    // N + 1 values each: index i stands for the head i * minimumHead / N
    // (saturation and capacity) and for the relative saturation i / N (head shift).
    std::vector<double> saturationTable;
    std::vector<double> capacityTable;
    std::vector<double> headShiftTable;
};

// Fills the 30-point tables from the layer's van Genuchten parameters and the
// Mualem tortuosity tau.  The caller guarantees thetaSat > thetaRes, n > 0,
// m > 0 and alpha > 0 (the soil readers refuse anything else).
void buildHydraulicTables(HydraulicLayerTables& t, double thetaSat, double thetaRes, double alpha, double n,
                          double m, double tau);
// Fills suctionPieces from the suction table (buildHydraulicTables does).
void buildSuctionPieces(HydraulicLayerTables& t) noexcept;

namespace hydraulic_tables {

// The index k with values[k] > x >= values[k + 1] of a table whose values
// fall with the index, given values[1] > x >= values[30].  A table known to
// fall (or stay level) from index 1 to 30 is searched without branches; any
// other table by halving the index range, as the points were meant to be.
inline int fallingInterval(const std::array<double, 31>& values, double x, bool falls) noexcept {
    if (falls) {
        // The points above x form the indices 1..k: find k by steps of 16, 8, 4, 2, 1.
        int k = 1;
        for (const int step : {16, 8, 4, 2, 1}) {
            const int probe = k + step < hydraulicTablePoints ? k + step : hydraulicTablePoints;
            k += step * static_cast<int>(values[static_cast<std::size_t>(probe)] > x);
        }
        return k;
    }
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

// The same, first trying the interval of the caller's previous lookup
// (`interval`, 0 for none), which then holds the interval found.
inline int fallingInterval(const std::array<double, 31>& values, double x, bool falls, int& interval) noexcept {
    const int k = interval;
    if (falls && k >= 1 && k < hydraulicTablePoints && values[static_cast<std::size_t>(k)] > x &&
        x >= values[static_cast<std::size_t>(k) + 1])
        return k;
    interval = fallingInterval(values, x, falls);
    return interval;
}

inline double suctionInInterval(const HydraulicLayerTables& t, double theta, int interval) noexcept {
    const auto& su = t.retentionSuctions;
    const auto& th = t.retentionThetas;
    const auto k = static_cast<std::size_t>(interval);
    const double w = (theta - th[k + 1]) / (th[k] - th[k + 1]);
    return (1.0 - w) * su[k + 1] + w * su[k];
}

inline double conductivityInInterval(const HydraulicLayerTables& t, double x, int interval) noexcept {
    const auto& th = t.conductivityThetas;
    const auto& kr = t.relativeConductivities;
    const auto k = static_cast<std::size_t>(interval);
    const double w = (x - th[k + 1]) / (th[k] - th[k + 1]);
    return (1.0 - w) * kr[k + 1] + w * kr[k];
}

}  // namespace hydraulic_tables

// Water content at suction s (m): theta_sat for s <= 0, theta_res from 150 m
// on; linear in suction between the points, except that intervals narrower
// than 1 mm give the value of their upper point.
inline double thetaForSuction(const HydraulicLayerTables& t, double s) noexcept {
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

// Suction (m) at water content theta: 0 from theta_sat on, 150 from theta_res
// down; linear in water content between the points.
inline double suctionForTheta(const HydraulicLayerTables& t, double theta) noexcept {
    const auto& th = t.retentionThetas;
    if (theta <= th[hydraulicTablePoints]) return t.retentionSuctions[hydraulicTablePoints];
    if (!(theta < th[1])) return 0.0;  // at or above saturation, and a NaN water content
    return hydraulic_tables::suctionInInterval(t, theta,
                                               hydraulic_tables::fallingInterval(th, theta, t.thetasFall));
}

// The same, starting the search at the interval of the previous lookup of
// the caller (0 before the first), which then holds the interval found.
// Same result as without; quicker when the water content moves little.
inline double suctionForTheta(const HydraulicLayerTables& t, double theta, int& interval) noexcept {
    const auto& th = t.retentionThetas;
    if (theta <= th[hydraulicTablePoints]) return t.retentionSuctions[hydraulicTablePoints];
    if (!(theta < th[1])) return 0.0;
    return hydraulic_tables::suctionInInterval(t, theta,
                                               hydraulic_tables::fallingInterval(th, theta, t.thetasFall, interval));
}

// Relative conductivity (0..1) at the smaller of the two water contents.
inline double relativeConductivity(const HydraulicLayerTables& t, double a, double b) noexcept {
    const double x = b < a ? b : a;
    const auto& th = t.conductivityThetas;
    if (x < th[hydraulicTablePoints]) return t.relativeConductivities[hydraulicTablePoints];
    if (!(x < th[1])) return 1.0;
    return hydraulic_tables::conductivityInInterval(t, x, hydraulic_tables::fallingInterval(th, x, t.thetasFall));
}

// The same with the interval of the caller's previous lookup as the start.
inline double relativeConductivity(const HydraulicLayerTables& t, double a, double b, int& interval) noexcept {
    const double x = b < a ? b : a;
    const auto& th = t.conductivityThetas;
    if (x < th[hydraulicTablePoints]) return t.relativeConductivities[hydraulicTablePoints];
    if (!(x < th[1])) return 1.0;
    return hydraulic_tables::conductivityInInterval(t, x,
                                                    hydraulic_tables::fallingInterval(th, x, t.thetasFall, interval));
}

// Sizes the three 1000-step tables to steps + 1 values (zero).
void allocateRetentionCurve(HydraulicLayerTables& t, int steps);
// Fills the 1000-step tables for heads 0 .. minimumHead scaled by factor.
// The tables must have been allocated with the same step count.
void tabulateRetentionCurve(HydraulicLayerTables& t, double alpha, double n, double m, double factor,
                            double minimumHead, int steps) noexcept;
// Head shift (m, 0 or more) at relative saturation s, interpolated in the
// head-shift table.
double headShift(const HydraulicLayerTables& t, double saturation, int steps) noexcept;
