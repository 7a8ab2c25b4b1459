#include "soil/column/soil_column.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstddef>
#include <limits>

#include "config/soil_table.h"

namespace {

// Suction at which the water content counts as field capacity (m).
constexpr double fieldCapacitySuction = 3.45;
// Head difference below which two heads count as equal in the inversion test (m).
constexpr double headTolerance = 0.001;
constexpr int bisectionPasses = 51;
// How far beyond the tolerance (m) heads must stand inverted to count as
// inverted whatever the rounding of the prediction.
constexpr double clearInversion = 1e-6;

// The table entry and its layer index for column layer k.
struct LayerEntry {
    const SoilTypeEntry* entry;
    int layer;
};

inline LayerEntry entryOf(const SoilColumnSetup& s, int k) noexcept {
    if (k >= 1) return {s.soil, k};
    return {s.snow, k + s.snowLayers};
}

inline const HydraulicLayerTables& tablesOf(const SoilColumnSetup& s, int k) noexcept {
    const LayerEntry e = entryOf(s, k);
    return e.entry->hydraulics[static_cast<std::size_t>(e.layer)];
}

// The look-ups of layer k, started at the interval the layer's previous
// look-up found when the column keeps them (same results either way).
inline double suctionAt(const SoilColumnSetup& s, const SoilColumnArrays& a, int k, double theta) noexcept {
    const HydraulicLayerTables& t = tablesOf(s, k);
    return a.lookups ? suctionForTheta(t, theta, a.lookups[k].suctionInterval) : suctionForTheta(t, theta);
}

inline double relativeConductivityAt(const SoilColumnSetup& s, const SoilColumnArrays& a, int k, double theta,
                                     double cap) noexcept {
    const HydraulicLayerTables& t = tablesOf(s, k);
    return a.lookups ? relativeConductivity(t, theta, cap, a.lookups[k].conductivityInterval)
                     : relativeConductivity(t, theta, cap);
}

inline double ksatOf(const SoilColumnSetup& s, int k) noexcept {
    const LayerEntry e = entryOf(s, k);
    return e.entry->ksat[static_cast<std::size_t>(e.layer)];
}

inline double fieldCapacityOf(const SoilColumnSetup& s, int k) noexcept {
    const LayerEntry e = entryOf(s, k);
    return e.entry->getThetaForSuction(e.layer, fieldCapacitySuction);
}

inline double effectiveness(const SoilColumnSetup& s, int k) noexcept {
    return k < 1 ? s.iceEffectivenessSnow : s.iceEffectivenessSoil;
}

inline double liquidShare(const SoilColumnArrays& a, int k) noexcept { return a.SE ? a.SE[k] : 1.0; }

// Starts at `start`, moves down while the next layer exchanges water with
// the river (not past n), then adds the operation's offset and caps.
int lowestLayer(const SoilColumnSetup& s, const SoilColumnArrays& a, int start, int offset, int cap) noexcept {
    int layer = start;
    while (layer < s.n && ((a.rin && a.rin[layer + 1] > 0.0) || (a.rex && a.rex[layer + 1] > 0.0))) ++layer;
    return std::min(layer + offset, cap);
}

}  // namespace

double iceFactor(const SoilColumnSetup& s, const SoilColumnArrays& a, int k) noexcept {
    return 1.0 - (1.0 - liquidShare(a, k)) * effectiveness(s, k);
}

void prepareIceFactors(const SoilColumnSetup& s, const SoilColumnArrays& a, double* factors) noexcept {
    for (int k = s.top + 1; k <= s.n; ++k) factors[k] = iceFactor(s, a, k);
}

namespace {

// The ice factor of layer k, prepared or reckoned.
inline double iceFactorOf(const SoilColumnSetup& s, const SoilColumnArrays& a, int k) noexcept {
    return a.iceFactors ? a.iceFactors[k] : iceFactor(s, a, k);
}

}  // namespace

int lowestHeadLayer(const SoilColumnSetup& s, const SoilColumnArrays& a, int inputLayer) noexcept {
    return lowestLayer(s, a, std::max(inputLayer, s.gwl), 2, s.n - 1);
}
int lowestFluxLayer(const SoilColumnSetup& s, const SoilColumnArrays& a, int inputLayer) noexcept {
    return lowestLayer(s, a, std::max(inputLayer, s.gwl + 1), 0, s.n - 1);
}
int lowestBalanceLayer(const SoilColumnSetup& s, const SoilColumnArrays& a, int inputLayer) noexcept {
    return lowestLayer(s, a, std::max(inputLayer, s.gwl + 3), 2, s.n);
}
int lowestUpdateLayer(const SoilColumnSetup& s, const SoilColumnArrays& a, int inputLayer) noexcept {
    return lowestLayer(s, a, std::max(inputLayer, s.gwl), 2, s.n);
}

void computeHydraulicHeads(const SoilColumnSetup& s, SoilColumnArrays& a, int iteration, int inputLayer,
                           double& scratch) noexcept {
    const int lowest = lowestHeadLayer(s, a, inputLayer);
    const double waterTable = a.z[0] + s.groundwaterDistance;
    for (int k = s.top + 1; k <= lowest; ++k) {
        const double F = iceFactorOf(s, a, k);
        if (iteration == 0) a.psiOld[k] = suctionAt(s, a, k, a.thetaOld[k] * F);
        const double psi = suctionAt(s, a, k, a.thetaIt[k] * F);
        const double meanSuction = (psi + a.psiOld[k]) / 2.0;
        scratch = meanSuction;
        const double zc = (a.z[k] + a.z[k - 1]) / 2.0;
        a.H[k] = zc - meanSuction;
        if (k == s.gwl) {
            if (a.z[k - 1] >= waterTable && waterTable >= a.z[k]) a.H[k] = waterTable;
        } else if (k > s.gwl && s.gwl > s.top && a.H[s.gwl] > zc) {
            // Hydrostatic below the water table.
            a.H[k] = a.H[s.gwl];
        }
    }
}

namespace {

// Conductivity of the boundary below layer j from the two layer conductivities.
// The relative conductivity of layer j at its mean water content is the
// same at the boundary above and below it: `carried` holds that of layer j
// from the boundary above when `haveCarried`, and receives that of layer
// j + 1 for the boundary below.
double interlayerConductivity(const SoilColumnSetup& s, const SoilColumnArrays& a, int j, double& carried,
                              bool& haveCarried) noexcept {
    const double wj = (a.thetaIt[j] + a.thetaOld[j]) / 2.0;
    const double wj1 = (a.thetaIt[j + 1] + a.thetaOld[j + 1]) / 2.0;
    if (j == s.clayLayer || j + 1 == s.clayLayer) {
        const int c = s.clayLayer;
        const double wc = (a.thetaIt[c] + a.thetaOld[c]) / 2.0;
        haveCarried = false;
        return relativeConductivityAt(s, a, j, wc, iceFactorOf(s, a, j)) * s.ksatClay;
    }
    if (s.gwl < j) {
        haveCarried = false;
        return a.ksatWork[j];
    }
    double kj = haveCarried ? carried : relativeConductivityAt(s, a, j, wj, iceFactorOf(s, a, j));
    double kj1 = relativeConductivityAt(s, a, j + 1, wj1, iceFactorOf(s, a, j + 1));
    carried = kj1;
    haveCarried = true;
    double M;
    if (j < 0) {
        M = s.snow->getMaxRatio();
    } else if (j == 0) {
        M = std::max(s.snow->getMaxRatio(), s.soil->getMaxRatio());
    } else {
        M = s.soil->getMaxRatio();
    }
    if (kj > kj1 * M) {
        kj1 = kj / M;
    } else if (kj * M < kj1) {
        kj = kj1 / M;
    }
    if (kj == 0.0) {
        kj = kj1;
    } else if (kj1 == 0.0) {
        kj1 = kj;
    }
    kj *= a.ksatWork[j];
    kj1 *= a.ksatWork[j + 1];
    if (s.gwl - 1 > j) return std::max(kj, kj1);
    if (kj == 0.0 && kj1 == 0.0) return 0.0;
    return (a.d[j] + a.d[j + 1]) * kj * kj1 / (a.d[j] * kj1 + a.d[j + 1] * kj);
}

// Interflow and drainage of layer j, limited to its drainable water.
double lateralOutflow(const SoilColumnSetup& s, const SoilColumnArrays& a, int j, double& drainageRate) noexcept {
    if (!(j < s.gwl && a.z[j] - a.H[j] < fieldCapacitySuction)) return 0.0;
    const bool interflow = a.ksatWork[j] > a.ksatWork[j + 1];
    const bool drainage = s.hasDrainage && j == s.drainageLevel;
    // Neither: no outflow, whatever the drainable water.
    if (!interflow && !drainage) return 0.0;
    const double fieldCapacity = a.fieldCapacity ? a.fieldCapacity[j] : fieldCapacityOf(s, j);
    const double drainable = std::max((a.thetaIt[j] - fieldCapacity) * a.d[j] / s.dt, 0.0);
    const double F = iceFactorOf(s, a, j);
    double lat = 0.0;
    if (interflow) {
        const double kr = relativeConductivityAt(s, a, j, a.thetaIt[j], F);
        if (j >= 1) {
            lat = kr * a.ksatWork[j] * a.d[j] * s.drainageDensity * std::min(1.0, s.tangensBeta);
        } else {
            lat = kr * a.ksatWork[j] * a.d[j] * s.drainageDensitySnow;
        }
    }
    if (drainage) {
        const double Ld = s.drainageDistance;
        const double kr = relativeConductivityAt(s, a, j, a.thetaIt[j], F);
        drainageRate = std::min(drainable, 2.0 * kr * a.ksatWork[j] * a.d[j] / Ld * s.cellsize / Ld);
        lat += drainageRate;
    }
    return std::min(lat, drainable);
}

}  // namespace

void prepareLayerConstants(const SoilColumnSetup& s, SoilColumnArrays& a) noexcept {
    for (int k = s.top + 1; k <= s.n; ++k) a.ksatWork[k] = ksatOf(s, k);
    if (s.hasPermafrost) {
        double depth = 0.0;
        for (int k = 1; k <= s.n; ++k) {
            depth += a.d[k];
            if (depth > s.permafrostThawDepth) a.ksatWork[k] = s.reducedKsat;
        }
    }
    if (a.fieldCapacity)
        for (int k = s.top + 1; k <= s.n; ++k) a.fieldCapacity[k] = fieldCapacityOf(s, k);
    if (a.stepOverThickness)
        for (int k = s.top + 1; k <= s.n; ++k) a.stepOverThickness[k] = s.dt / a.d[k];
}

void computeLayerFluxes(const SoilColumnSetup& s, SoilColumnArrays& a, int inputLayer, double& surfaceInputRate,
                        double& drainageRate) noexcept {
    const int lowest = lowestFluxLayer(s, a, inputLayer);
    if (!s.layerConstantsReady) prepareLayerConstants(s, a);
    // Layer 1 in permafrost takes no more than the reduced conductivity.
    if (s.hasPermafrost && s.n >= 1 && a.d[1] > s.permafrostThawDepth)
        surfaceInputRate = std::min(surfaceInputRate, s.reducedKsat);
    a.K[s.top] = -surfaceInputRate;
    if (s.groundwaterCoupling && s.riverExchange) s.riverExchange(s.riverExchangeContext);
    double carried = 0.0;
    bool haveCarried = false;
    for (int j = s.top + 1; j <= lowest && j < s.n; ++j) {
        const double k = interlayerConductivity(s, a, j, carried, haveCarried);
        a.K[j] = (a.H[j] - a.H[j + 1]) * k / (-(a.d[j] + a.d[j + 1]) / 2.0);
        if (j == 0 && a.K[0] > 0.0) a.K[0] = 0.0;
        a.lat[j] = lateralOutflow(s, a, j, drainageRate);
    }
    for (int j = s.top + 1; j <= lowest && j < s.n; ++j) {
        if (j != 0) a.K[j] = limitLayerFlux(s, a, j);
    }
}

namespace {

// Makes `line` piece k of table t (the pieces are those of the table:
// steepestSuctionPiece keeps the rounding of a water content from moving a
// head read off a line by anything near clearInversion).  A piece too
// steep for the straight-line reading has a NaN slope, so its suctions are
// NaN, which no decision trusts, and holds no water content.
inline void takePiece(const HydraulicLayerTables& t, int k, SuctionLine& line) noexcept {
    const SuctionPiece& piece = t.suctionPieces[static_cast<std::size_t>(k)];
    static_cast<SuctionPiece&>(line) = piece;
    line.tables = &t;
    line.piece = k;
}

// Whether water content x lies on piece k of table t, for k = 1..29.
inline bool onPiece(const HydraulicLayerTables& t, int k, double x) noexcept {
    if (k < 1 || k >= hydraulicTablePoints) return false;
    const SuctionPiece& piece = t.suctionPieces[static_cast<std::size_t>(k)];
    return x >= piece.lower && x < piece.upper && x > t.retentionThetas[hydraulicTablePoints];
}

// The piece of table t that holds x among the few next to `line`'s piece
// in the direction x lies (-1 for none of them).
inline int nearbyPiece(const HydraulicLayerTables& t, double x, const SuctionLine& line) noexcept {
    if (line.tables != &t) return -1;
    const int direction = x < line.lower ? 1 : -1;  // drier: higher index
    int k = line.piece;
    for (int step = 0; step < 4; ++step) {
        k += direction;
        if (onPiece(t, k, x)) return k;
    }
    return -1;
}

// Suction (m) at water content x by the straight piece of table t that
// holds x, kept in `line` (found anew when x has left it: first among the
// pieces next to it).  Differs from the table look-up only by rounding
// (NaN for a piece too steep for that).
inline double suctionOnLine(const HydraulicLayerTables& t, double x, SuctionLine& line) noexcept {
    if (line.tables != &t || !(x >= line.lower && x < line.upper)) {
        const auto& th = t.retentionThetas;
        int k = 0;
        if (std::isnan(x) || !t.thetasFall)
            k = -1;
        else if (const int near = nearbyPiece(t, x, line); near >= 0)
            k = near;
        else if (x <= th[hydraulicTablePoints])
            k = hydraulicTablePoints;
        else if (x < th[1])
            k = hydraulic_tables::fallingInterval(th, x, true);
        if (k < 0) return std::numeric_limits<double>::quiet_NaN();
        takePiece(t, k, line);
    }
    return line.base + (x - line.anchor) * line.slope;
}

// The two layers of boundary j as the flux limit sees them: the water
// contents and heads predicted for a candidate flux Kc and lateral outflow
// lat of layer j, the other fluxes as they stand.
struct BoundaryLayers {
    const SoilColumnArrays& a;
    const double dt;
    const int j;
    const HydraulicLayerTables& tablesJ;
    const HydraulicLayerTables& tablesJ1;
    const double FJ;
    const double FJ1;
    const double zcJ;
    const double zcJ1;
    // The table intervals of the last suction lookups.
    int& intervalJ;
    int& intervalJ1;
    // Which way the heads stood before the step.
    const bool downward;  // H[j+1] < H[j]
    const bool upward;    // H[j+1] > H[j]
    // The straight suction pieces of the two layers.
    SuctionLine& lineJ;
    SuctionLine& lineJ1;
    // The pieces of the water contents without the flux through the boundary.
    SuctionLine& startJ;
    SuctionLine& startJ1;

    BoundaryLayers(const SoilColumnSetup& s, const SoilColumnArrays& arrays, int boundary, LayerLookups& lookups,
                   LayerLookups& lookups1) noexcept
        : a(arrays),
          dt(s.dt),
          j(boundary),
          tablesJ(tablesOf(s, boundary)),
          tablesJ1(tablesOf(s, boundary + 1)),
          FJ(iceFactorOf(s, arrays, boundary)),
          FJ1(iceFactorOf(s, arrays, boundary + 1)),
          zcJ((arrays.z[boundary] + arrays.z[boundary - 1]) / 2.0),
          zcJ1((arrays.z[boundary] + arrays.z[boundary + 1]) / 2.0),
          intervalJ(lookups.suctionInterval),
          intervalJ1(lookups1.suctionInterval),
          downward(arrays.H[boundary + 1] < arrays.H[boundary]),
          upward(arrays.H[boundary + 1] > arrays.H[boundary]),
          lineJ(lookups.lineAbove),
          lineJ1(lookups1.lineBelow),
          startJ(lookups.startAbove),
          startJ1(lookups1.startBelow) {}

    double thetaJ(double Kc, double lat) const noexcept {
        return a.thetaOld[j] + (Kc - lat - a.K[j - 1]) * dt / a.d[j];
    }
    double thetaJ1(double Kc) const noexcept {
        return a.thetaOld[j + 1] + (a.K[j + 1] - a.lat[j + 1] - Kc) * dt / a.d[j + 1];
    }
    // The predicted heads of the two layers for Kc and lat.
    void heads(double Kc, double lat, double& hJ, double& hJ1) noexcept {
        hJ = zcJ - suctionForTheta(tablesJ, thetaJ(Kc, lat) * FJ, intervalJ);
        hJ1 = zcJ1 - suctionForTheta(tablesJ1, thetaJ1(Kc) * FJ1, intervalJ1);
    }
    // By how much heads hJ and hJ1 pass the inversion tolerance (positive:
    // the boundary is inverted).  The sign of a difference is that of the
    // comparison, to the last bit.
    double inversion(double hJ, double hJ1) const noexcept {
        if (downward) return hJ1 - (hJ + headTolerance);
        if (upward) return (hJ - headTolerance) - hJ1;
        return -1.0;
    }
};

// The decisions of one candidate flux: whether the boundary stands
// inverted, and else whether its heads lie within the tolerance.
struct Verdict {
    bool inverted = false;
    bool withinTolerance = false;
};

// The water contents (times the ice factor) of the two layers along the
// scale t of the candidates t K0 and t L0, as straight lines x = at0 + t rise,
// and the heads read off the suction lines.  A verdict taken from these
// heads is trusted only when it stands clear of its threshold by more than
// clearInversion, far beyond the rounding by which these heads differ from
// the looked-up ones; otherwise the heads are looked up.
struct HeadLines {
    BoundaryLayers& b;
    double at0J, riseJ, at0J1, riseJ1;

    HeadLines(BoundaryLayers& layers, double K0, double L0, double dtdJ, double dtdJ1) noexcept : b(layers) {
        const BoundaryLayers& c = layers;
        at0J = (c.a.thetaOld[c.j] - c.a.K[c.j - 1] * dtdJ) * c.FJ;
        riseJ = (K0 - L0) * dtdJ * c.FJ;
        at0J1 = (c.a.thetaOld[c.j + 1] + (c.a.K[c.j + 1] - c.a.lat[c.j + 1]) * dtdJ1) * c.FJ1;
        riseJ1 = -K0 * dtdJ1 * c.FJ1;
    }
    // The inversion and head gap by the lines at t (NaN when a line is unusable).
    void read(double t, double& inversion, double& gap, SuctionLine& lineJ, SuctionLine& lineJ1) noexcept {
        const double hJ = b.zcJ - suctionOnLine(b.tablesJ, at0J + t * riseJ, lineJ);
        const double hJ1 = b.zcJ1 - suctionOnLine(b.tablesJ1, at0J1 + t * riseJ1, lineJ1);
        inversion = b.inversion(hJ, hJ1);
        gap = std::abs(hJ1 - hJ) - headTolerance;
    }
    // Whether the boundary stands inverted, clear of rounding, at every t
    // from 0 to 1.  Between the points where a water content passes from
    // one straight piece of its table to the next, the inversion is a
    // straight line in t: it is read at t = 0, at each such point (on the
    // pieces before it; the suction is continuous there) and at t = 1.
    bool invertedFromZeroToOne() noexcept {
        double inversion = 0.0;
        double gap = 0.0;
        read(0.0, inversion, gap, b.startJ, b.startJ1);
        if (!(inversion > clearInversion)) return false;
        // Both water contents stay on the pieces they start on: the
        // inversion is straight from t = 0 to 1.
        if (holds(b.startJ, at0J + riseJ) && holds(b.startJ1, at0J1 + riseJ1))
            return b.inversion(b.zcJ - onLine(b.startJ, at0J + riseJ),
                               b.zcJ1 - onLine(b.startJ1, at0J1 + riseJ1)) > clearInversion;
        // Else piece by piece, on copies of the lines.
        SuctionLine lineJ = b.startJ;
        SuctionLine lineJ1 = b.startJ1;
        double t = 0.0;
        for (int point = 0; point <= 2 * hydraulicTablePoints + 2; ++point) {
            if (!(inversion > clearInversion)) return false;
            if (t >= 1.0) return true;
            const double endJ = leaves(lineJ, at0J, riseJ);
            const double endJ1 = leaves(lineJ1, at0J1, riseJ1);
            t = std::max(t, std::min({1.0, endJ, endJ1}));
            const double hJ = b.zcJ - onLine(lineJ, at0J + t * riseJ);
            const double hJ1 = b.zcJ1 - onLine(lineJ1, at0J1 + t * riseJ1);
            inversion = b.inversion(hJ, hJ1);
            if (endJ <= t && !nextPiece(b.tablesJ, lineJ, riseJ)) return false;
            if (endJ1 <= t && !nextPiece(b.tablesJ1, lineJ1, riseJ1)) return false;
        }
        return false;
    }
    static double onLine(const SuctionLine& line, double x) noexcept {
        return line.base + (x - line.anchor) * line.slope;
    }
    // Whether x lies on the line's piece, its ends included (the suction is
    // continuous at the table points).
    static bool holds(const SuctionLine& line, double x) noexcept { return x >= line.lower && x <= line.upper; }
    // The t at which the water content at0 + t rise reaches the end of its
    // line (infinite or 2 for never).
    static double leaves(const SuctionLine& line, double at0, double rise) noexcept {
        if (rise > 0.0) return (line.upper - at0) / rise;
        if (rise < 0.0) return (line.lower - at0) / rise;
        return 2.0;
    }
    // The piece after the line's in the direction the water content moves.
    static bool nextPiece(const HydraulicLayerTables& t, SuctionLine& line, double rise) noexcept {
        const int k = line.piece + (rise < 0.0 ? 1 : -1);
        if (k < 0 || k > hydraulicTablePoints) return false;
        takePiece(t, k, line);
        return !std::isnan(line.slope);
    }
    // How many of the first passes, stepping down by halves from t = 1/2,
    // stand inverted clear of rounding, read off the straight lines the
    // water contents at t = 0 lie on when these hold them up to t = 1/2
    // (0 otherwise).
    int clearDescent() noexcept {
        double inversionAt0 = 0.0;
        double gap = 0.0;
        read(0.0, inversionAt0, gap, b.startJ, b.startJ1);
        if (!holds(b.startJ, at0J + 0.5 * riseJ) || !holds(b.startJ1, at0J1 + 0.5 * riseJ1)) return 0;
        const double inversionAtHalf = b.inversion(b.zcJ - onLine(b.startJ, at0J + 0.5 * riseJ),
                                                   b.zcJ1 - onLine(b.startJ1, at0J1 + 0.5 * riseJ1));
        const double rise = 2.0 * (inversionAtHalf - inversionAt0);
        int passes = 0;
        for (double t = 0.5; passes < bisectionPasses && inversionAt0 + t * rise > clearInversion; t /= 2.0)
            ++passes;
        return passes;
    }
    // The verdict at the candidate (Kc, lat) = t (K0, L0).
    Verdict verdict(double t, double Kc, double lat, SuctionLine& lineJ, SuctionLine& lineJ1) noexcept {
        double inversion = 0.0;
        double gap = 0.0;
        read(t, inversion, gap, lineJ, lineJ1);
        if (inversion > clearInversion) return {true, false};
        if (inversion < -clearInversion && std::abs(gap) > clearInversion) return {false, gap < 0.0};
        double hJ = 0.0;
        double hJ1 = 0.0;
        b.heads(Kc, lat, hJ, hJ1);
        const bool inverted = b.inversion(hJ, hJ1) > 0.0;
        return {inverted, !inverted && std::abs(hJ1 - hJ) <= headTolerance};
    }
};

// dt / d of layer j, prepared or divided out.
inline double stepOverThicknessOf(const SoilColumnSetup& s, const SoilColumnArrays& a, int j) noexcept {
    return s.layerConstantsReady && a.stepOverThickness ? a.stepOverThickness[j] : s.dt / a.d[j];
}

// Whether the flux K0 and the lateral outflow fill layer j beyond
// saturation; decided by dt / d where that stands clear of the rounding.
inline bool fillsBeyondSaturation(const BoundaryLayers& b, const SoilColumnArrays& a, double K0, double dtd) noexcept {
    const int j = b.j;
    const double estimate = a.thetaOld[j] + (K0 - a.lat[j] - a.K[j - 1]) * dtd;
    constexpr double margin = 1e-9;
    if (estimate > a.thetaSat[j] + margin) return true;
    if (estimate < a.thetaSat[j] - margin) return false;
    return b.thetaJ(K0, a.lat[j]) > a.thetaSat[j];
}

// Whether halving x 51 times is exact (x stays a normal number).
inline bool halvesExactly(double x) noexcept { return x == 0.0 || std::abs(x) >= 0x1p-960; }

// 2^-n for n = 0..1022, exact.
inline double powerOfHalf(int n) noexcept {
    return std::bit_cast<double>(static_cast<std::uint64_t>(1023 - n) << 52);
}

}  // namespace

namespace {

double limitLayerFlux(const SoilColumnSetup& s, SoilColumnArrays& a, int j, LayerLookups& lookupsJ,
                      LayerLookups& lookupsJ1) noexcept {
    BoundaryLayers b(s, a, j, lookupsJ, lookupsJ1);
    double K0 = a.K[j];
    if (K0 > 0.0 && fillsBeyondSaturation(b, a, K0, stepOverThicknessOf(s, a, j))) {
        // Upward flux that would fill the layer beyond saturation.
        const double ratio = std::abs((a.thetaSat[j] - a.thetaOld[j]) * a.d[j] / s.dt) / K0;
        K0 = ratio < 1.0 ? K0 * ratio : 0.0;
    }
    const double L0 = a.lat[j];
    HeadLines lines(b, K0, L0, stepOverThicknessOf(s, a, j), stepOverThicknessOf(s, a, j + 1));
    if (!lines.verdict(1.0, K0, L0, b.lineJ, b.lineJ1).inverted) return K0;

    // The bisection scales the flux and the lateral outflow of layer j
    // together, by t = 1/2, then 1/4 or 3/4, and so on.  When the boundary
    // stands inverted at every t, every pass steps down.
    const bool invertedThroughout = lines.invertedFromZeroToOne();
    if (invertedThroughout && halvesExactly(K0) && halvesExactly(L0)) {
        // Every pass steps down: 2^-51 of the flux and the outflow are left.
        a.lat[j] = L0 * powerOfHalf(bisectionPasses);
        return K0 * powerOfHalf(bisectionPasses);
    }

    // The first passes that step down from an inversion, halving the flux
    // and the outflow exactly each time, are taken at once.
    const int firstPass =
        !invertedThroughout && halvesExactly(K0) && halvesExactly(L0) ? lines.clearDescent() : 0;
    const double scale = powerOfHalf(firstPass);  // K0 and L0 halve exactly
    double step = 0.5 * scale;
    double sigma = -1.0;
    double Kc = K0 * scale;
    double lat = L0 * scale;
    double t = scale;  // Kc and lat over K0 and L0: a sum of powers of 2, exact
    bool previousInverted = true;
    // The passes read off copies of the lines, which keep the pieces of the full flux.
    SuctionLine passJ = b.lineJ;
    SuctionLine passJ1 = b.lineJ1;
    for (int pass = firstPass; pass < bisectionPasses; ++pass) {
        lat += sigma * step * L0;
        Kc = Kc + sigma * step * K0;
        t += sigma * step;
        if (!invertedThroughout) {
            const Verdict v = lines.verdict(t, Kc, lat, passJ, passJ1);
            if (v.inverted) {
                if (!previousInverted) sigma = -sigma;
                previousInverted = true;
            } else {
                if (v.withinTolerance) break;
                if (previousInverted) sigma = -sigma;
                previousInverted = false;
            }
        }
        step /= 2.0;
    }
    a.lat[j] = lat;
    return Kc;
}

}  // namespace

double limitLayerFlux(const SoilColumnSetup& s, SoilColumnArrays& a, int j) noexcept {
    if (a.lookups) return limitLayerFlux(s, a, j, a.lookups[j], a.lookups[j + 1]);
    LayerLookups ownJ;
    LayerLookups ownJ1;
    return limitLayerFlux(s, a, j, ownJ, ownJ1);
}

namespace {

// The layer balance over arrays indexed by layer (views of the caller's
// arrays or of the local copies).
struct BalanceView {
    double* theta;
    const double* thetaOld;
    const double* thetaSat;
    const double* thetaRes;
    double* K;
    double* lat;
    const double* d;
    double* rin;
    double* rex;
    const double* SE;
};

// Takes a positive amount from a store as far as it goes; returns the rest.
inline double takeFrom(double amount, double& store, double* total) noexcept {
    if (store >= amount) {
        store -= amount;
        if (total) *total -= amount;
        return 0.0;
    }
    const double rest = amount - store;
    if (total) *total -= store;
    store = 0.0;
    return rest;
}

// Returns whether the last sweep changed nothing, so that v.theta holds the
// water contents of the fluxes as they stand from top+1 to `lowest`.
bool balanceSweeps(const SoilColumnSetup& s, const BalanceView& v, int sweeps, int lowest, double& rinTotal,
                   double& rexTotal) noexcept {
    const bool infiltrationOn = s.groundwaterCoupling && s.surfaceWaterInteraction >= 2;
    const bool exfiltrationOn = s.groundwaterCoupling && s.surfaceWaterInteraction >= 1;
    const double dt = s.dt;
    for (int sweep = 0; sweep < sweeps; ++sweep) {
        bool changed = false;
        bool latRaised = false;
        for (int k = lowest; k >= s.top + 1; --k) {
            double Kt = v.K[k - 1];
            double Kb = v.K[k];
            double& lat = v.lat[k];
            double& rin = v.rin[k];
            double& rex = v.rex[k];
            const double theta = v.thetaOld[k] + (Kb - Kt - lat - rex + rin) * dt / v.d[k];
            v.theta[k] = theta;
            // A positive bottom flux that cannot enter the layer goes to the
            // lateral outflow or the river exfiltration, else it is dropped.
            auto takePositiveBottom = [&]() {
                if (Kb <= 0.0) return;
                if (lat > 0.0) {
                    Kb = takeFrom(Kb, lat, nullptr);
                } else if (exfiltrationOn && rex > 0.0) {
                    Kb = takeFrom(Kb, rex, &rexTotal);
                } else {
                    Kb = 0.0;
                }
            };
            if (theta > v.thetaSat[k]) {
                changed = true;
                const double X = (theta - v.thetaSat[k]) * v.d[k] / dt;
                if (Kt <= 0.0 && Kb <= 0.0) {
                    Kt += X;
                    if (Kt > 0.0 && infiltrationOn && rin > 0.0) Kt = takeFrom(Kt, rin, &rinTotal);
                } else if (Kt > 0.0 && Kb < 0.0) {
                    if (infiltrationOn && rin > 0.0) takeFrom(X, rin, &rinTotal);
                } else {
                    double excess = X;
                    if (Kt <= 0.0) {
                        Kt += X;
                        excess = 0.0;
                        if (Kt > 0.0) {
                            excess = Kt;
                            Kt = 0.0;
                        }
                    }
                    if (excess > 0.0) {
                        Kb -= excess;
                        if (Kb < 0.0 && infiltrationOn && rin > 0.0) {
                            rin += Kb;
                            rinTotal += Kb;
                            Kb = 0.0;
                        }
                    }
                }
            } else if (theta < v.thetaRes[k]) {
                changed = true;
                const double SE = v.SE ? v.SE[k] : 1.0;
                const double thetaMin =
                    v.thetaRes[k] + (v.thetaOld[k] - v.thetaRes[k]) * (1.0 - SE) * effectiveness(s, k);
                double D = (thetaMin - theta) * v.d[k] / dt;
                if (v.thetaOld[k] <= thetaMin) {
                    D = (v.thetaOld[k] - theta) * v.d[k] / dt;
                    if (!(D > 0.0)) D = -Kb;
                }
                if (Kt <= 0.0 && Kb <= 0.0) {
                    Kb += D;
                    takePositiveBottom();
                } else if (Kt > 0.0 && Kb <= 0.0) {
                    Kt -= D;
                    if (Kt < 0.0) {
                        Kb -= Kt;
                        Kt = 0.0;
                        takePositiveBottom();
                    }
                } else if (Kt <= 0.0 && Kb > 0.0) {
                    if (lat > 0.0) {
                        lat = std::max(lat - D, 0.0);
                    } else if (exfiltrationOn && rex > 0.0) {
                        takeFrom(D, rex, &rexTotal);
                    }
                } else {
                    Kt -= D;
                    if (Kt < 0.0) {
                        if (lat > 0.0) {
                            Kt = -takeFrom(-Kt, lat, nullptr);
                        } else if (exfiltrationOn && rex > 0.0) {
                            Kt = -takeFrom(-Kt, rex, &rexTotal);
                        }
                    }
                }
            }
            if (lat < 0.0) {
                lat = 0.0;
                latRaised = true;
            }
            v.K[k - 1] = Kt;
            v.K[k] = Kb;
        }
        if (!changed) return !latRaised;
    }
    return false;
}

}  // namespace

bool balanceLayers(const SoilColumnSetup& s, SoilColumnArrays& a, int sweeps, int inputLayer,
                   double& riverInfiltrationTotal, double& riverExfiltrationTotal) noexcept {
    const int lowest = lowestBalanceLayer(s, a, inputLayer);
    const BalanceView v{a.thetaWork, a.thetaOld, a.thetaSat, a.thetaRes, a.K, a.lat, a.d, a.rin, a.rex, a.SE};
    return balanceSweeps(s, v, sweeps, lowest, riverInfiltrationTotal, riverExfiltrationTotal);
}

bool balanceLayersLocal(const SoilColumnSetup& s, SoilColumnArrays& a, int sweeps, int inputLayer,
                        double& riverInfiltrationTotal, double& riverExfiltrationTotal) noexcept {
    // The column arrays of a row are contiguous and small already: the
    // sweeps run on them in place, as on local copies.
    return balanceLayers(s, a, sweeps, inputLayer, riverInfiltrationTotal, riverExfiltrationTotal);
}

double updateWaterContents(const SoilColumnSetup& s, SoilColumnArrays& a, int iteration, int inputLayer,
                           bool balanced) noexcept {
    const int lowest = lowestUpdateLayer(s, a, inputLayer);
    double largest = 0.0;
    for (int k = s.top + 1; k <= lowest; ++k) {
        const double previous = a.theta[k];
        double thetaNew =
            balanced ? a.thetaWork[k]
                     : a.thetaOld[k] + (a.K[k] - a.K[k - 1] - a.lat[k] - a.rex[k] + a.rin[k]) * s.dt / a.d[k];
        thetaNew = std::clamp(thetaNew, 0.0, 1.0);
        a.theta[k] = thetaNew;
        if (iteration <= 3) {
            a.thetaIt[k] = (thetaNew + previous) / 2.0;
        } else {
            const double c = iteration - 3;
            a.thetaIt[k] = (c * a.thetaIt[k] + thetaNew) / (c + 1.0);
        }
        largest = std::max(largest, std::abs(previous - thetaNew));
    }
    return largest;
}
