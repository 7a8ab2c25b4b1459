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
// The lookups only read the tables: no allocation, no logging, no shared
// writes, so parallel cell loops call them concurrently on shared tables.

#include <array>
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

// Water content at suction s (m): theta_sat for s <= 0, theta_res from 150 m
// on; linear in suction between the points, except that intervals narrower
// than 1 mm give the value of their upper point.
double thetaForSuction(const HydraulicLayerTables& t, double suction) noexcept;
// Suction (m) at water content theta: 0 from theta_sat on, 150 from theta_res
// down; linear in water content between the points.
double suctionForTheta(const HydraulicLayerTables& t, double theta) noexcept;
// Relative conductivity (0..1) at the smaller of the two water contents.
double relativeConductivity(const HydraulicLayerTables& t, double thetaA, double thetaB) noexcept;

// Sizes the three 1000-step tables to steps + 1 values (zero).
void allocateRetentionCurve(HydraulicLayerTables& t, int steps);
// Fills the 1000-step tables for heads 0 .. minimumHead scaled by factor.
// The tables must have been allocated with the same step count.
void tabulateRetentionCurve(HydraulicLayerTables& t, double alpha, double n, double m, double factor,
                            double minimumHead, int steps) noexcept;
// Head shift (m, 0 or more) at relative saturation s, interpolated in the
// head-shift table.
double headShift(const HydraulicLayerTables& t, double saturation, int steps) noexcept;
