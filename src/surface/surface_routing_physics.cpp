/*
 * Turns the levels around one cell into velocities, outflows and the schedule of the inner steps,
 * with pure functions that keep nothing between calls. For one cell the path runs from
 * slopeAndAspect through flowWeights, which reads its slope, aspect and kind, to cellOutflows,
 * which takes weights and a kind as input. There stricklerCoefficient and the velocity iteration
 * feed each other, because roughness depends on velocity and depth while both depend on roughness.
 * The velocities returned by one call are meant to start the next one, so the caller has to carry
 * them along. The functions after that limit outflow by storage, set step lengths, and give plan
 * curvature and subbasin storage.
 */
#include "surface/surface_routing_physics.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double diagonalFactor = 1.4142135;
// Lies below realistic gradients, so a neighbour outside the zone cannot win the search for the
// steepest direction unless no neighbour is in the zone.
constexpr double missingGradient = -9999.0;
constexpr double degreeToRadian = 0.017453;

// Serves both as the distance between cell centres and as the width the flow crosses; for L = 10
// it is 10 towards an edge neighbour and about 14.14 towards a diagonal one.
double widthOf(int d, double L) { return isDiagonalDirection(d) ? diagonalFactor * L : L; }

// The level a central difference takes for the neighbour in direction d of a
// border cell: the neighbour's own level, else the cell's level mirrored over
// the opposite neighbour, else the cell's level.
double mirroredLevel(const CellNeighbourhood& cell, int d) {
    if (cell.inZone[static_cast<std::size_t>(d)]) return cell.neighbourLevel[static_cast<std::size_t>(d)];
    const auto o = static_cast<std::size_t>(oppositeDirection(d));
    if (cell.inZone[o]) return 2.0 * cell.level - cell.neighbourElevation[o];
    return cell.level;
}

double signOf(double x) { return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0); }

}  // namespace

// Takes the steepest of eight downhill gradients and its direction; when several directions share
// that gradient exactly, a plane through the edge neighbours decides the aspect instead. A cell
// with no neighbour in the zone ties eight times at the missing value, gets only its own level
// from mirroredLevel and ends with slope 0.
SlopeAspect slopeAndAspect(const CellNeighbourhood& cell, double L) {
    SlopeAspect out;
    if (cell.river) {
        out.kind = CellKind::river;
        return out;
    }
    bool border = cell.onGridEdge;
    for (int d = 1; d <= 8; ++d) border = border || !cell.inZone[static_cast<std::size_t>(d)];
    out.kind = border ? CellKind::border : CellKind::interior;

    DirectionValues gradient{};
    for (int d = 1; d <= 8; ++d) {
        const auto i = static_cast<std::size_t>(d);
        gradient[i] = cell.inZone[i] ? (cell.level - cell.neighbourLevel[i]) / widthOf(d, L) : missingGradient;
    }
    int main = 1;
    for (int d = 2; d <= 8; ++d)
        if (gradient[static_cast<std::size_t>(d)] > gradient[static_cast<std::size_t>(main)]) main = d;
    const double steepest = gradient[static_cast<std::size_t>(main)];
    int reaching = 0;
    // Exact equality is intended to count ties here: the main direction itself counts once, so 2
    // or more means a real tie.
    for (int d = 1; d <= 8; ++d) reaching += gradient[static_cast<std::size_t>(d)] == steepest ? 1 : 0;
    out.slope = steepest;
    out.aspect = (main - 1) * 45.0;
    if (reaching < 2) return out;

    // A tie: the aspect of the plane through the four edge neighbours.
    const double dx = (mirroredLevel(cell, 3) - mirroredLevel(cell, 7)) / (2.0 * L);
    const double dy = (mirroredLevel(cell, 1) - mirroredLevel(cell, 5)) / (2.0 * L);
    if (dx == 0.0)
        out.aspect = dy > 0.0 ? 180.0 : 0.0;
    else
        out.aspect = 180.0 - std::atan(dy / dx) * degreesPerRadian + 90.0 * signOf(dx);
    // An interior cell keeps its steepest gradient, so a flat one stays at 0 and flowWeights sends
    // it to the fallback. A border cell may hold the missing value at this point, which the slope
    // of the plane replaces.
    if (out.kind == CellKind::border)
        out.slope = dx == 0.0 && dy == 0.0 ? 0.0 : std::atan(std::sqrt(dx * dx + dy * dy)) * degreesPerRadian;
    return out;
}

int directionOfAspect(double aspect) {
    if (aspect >= 337.5) aspect -= 360.0;
    // Shifting by half a sector centres each direction in its 45 degrees: 100 gives floor(122.5 /
    // 45) = 2 and so direction 3, while 350 was first turned to -10, giving 0 and direction 1.
    const int m = static_cast<int>(std::floor((aspect + 22.5) / 45.0));
    return std::clamp(m, 0, 7) + 1;
}

// Tries the weights from the aspect first and drops to the fallback when the cell is flat, not
// interior, or left without a weight that leads downhill or level.
FlowWeights flowWeights(int method, const SlopeAspect& slope, const CellNeighbourhood& cell, double planCurvature) {
    FlowWeights out;
    out.kind = slope.kind;
    if (slope.kind == CellKind::river) return out;
    const bool split = method == 1 || method == 3;

    if (slope.slope != 0.0 && slope.kind == CellKind::interior) {
        const int main = directionOfAspect(slope.aspect);
        out.mainDirection = main;
        out.weight[static_cast<std::size_t>(main)] = 1.0;
        if (split) {
            // The aspect must be wrapped just as in directionOfAspect, or 350 degrees would lie
            // 350 instead of -10 degrees from direction 1. The offset e then stays within 22.5
            // degrees either way.
            const double aspect = slope.aspect >= 337.5 ? slope.aspect - 360.0 : slope.aspect;
            const double e = aspect - 45.0 * (main - 1);
            const double W = e * degreeToRadian;
            const double O = (e >= 0.0 ? 45.0 - e : e + 45.0) * degreeToRadian;
            const double P = std::cos(W);
            double Q = W > 0.0 ? std::fabs(std::cos(O) * P) : std::fabs(std::sin(O) * P);
            double R = W > 0.0 ? std::fabs(std::sin(O) * P) : std::fabs(std::cos(O) * P);
            double M = P < 1e-4 ? 0.0 : P;
            if (Q < 1e-4) Q = 0.0;
            if (R < 1e-4) R = 0.0;
            const double sum = M + Q + R;
            M /= sum;
            Q /= sum;
            R /= sum;
            out.weight[static_cast<std::size_t>(main)] = M;
            // With a positive curvature the side shares are left out, and the division by the sum
            // further down lifts the main weight back to 1.
            if (planCurvature <= 0.0) {
                out.weight[static_cast<std::size_t>(main == 1 ? 8 : main - 1)] = Q;
                out.weight[static_cast<std::size_t>(main == 8 ? 1 : main + 1)] = R;
            }
        }
        double sum = 0.0;
        for (int d = 1; d <= 8; ++d) {
            const auto i = static_cast<std::size_t>(d);
            // Water does not run uphill, so higher neighbours lose their share and the rest is
            // scaled up to 1; a neighbour at the same level keeps its weight.
            if (cell.neighbourLevel[i] > cell.level) out.weight[i] = 0.0;
            sum += out.weight[i];
        }
        if (sum != 0.0) {
            for (int d = 1; d <= 8; ++d) out.weight[static_cast<std::size_t>(d)] /= sum;
            return out;
        }
        // Every weight led uphill. The changed kind reports this to the caller, and in
        // cellOutflows a border kind uses the plain drop to the neighbour instead of the central
        // difference.
        out.kind = CellKind::border;
    }

    // Fallback: the lower neighbours by their drop.
    out.weight.fill(0.0);
    out.mainDirection = 0;
    double largest = 0.0;
    double sum = 0.0;
    for (int d = 1; d <= 8; ++d) {
        const auto i = static_cast<std::size_t>(d);
        // Tests exists, not inZone, so a neighbour whose zone value is 0 or less but not nodata
        // can still receive water here.
        if (!cell.exists[i]) continue;
        const double drop = cell.level - cell.neighbourLevel[i];
        if (drop <= 1e-5) continue;
        // Dividing by the longer distance makes drops comparable: 0.1 to an edge neighbour and 0.2
        // to a diagonal one count as 0.1 and 0.141, giving shares of about 0.41 and 0.59.
        out.weight[i] = isDiagonalDirection(d) ? drop / diagonalFactor : drop;
        sum += out.weight[i];
        // The strict comparison gives equal drops to the lowest direction code. If no neighbour is
        // lower by more than 1e-5, the main direction stays 0 and all weights stay 0.
        if (out.weight[i] > largest) {
            largest = out.weight[i];
            out.mainDirection = d;
        }
    }
    if (split) {
        if (sum > 0.0)
            for (double& w : out.weight) w /= sum;
    } else {
        out.weight.fill(0.0);
        if (out.mainDirection > 0) out.weight[static_cast<std::size_t>(out.mainDirection)] = 1.0;
    }
    return out;
}

int stableDirectionCount(const DirectionValues& before, const DirectionValues& after) {
    int count = 0;
    // Directions that are 0 both times count as stable too, so unchanged weights give 8.
    for (std::size_t d = 1; d <= 8; ++d) count += std::fabs(after[d] - before[d]) <= 0.01 ? 1 : 0;
    return count;
}

// Expects positive v and y, since both enter divisions or negative powers in the branches that
// compute a coefficient.
double stricklerCoefficient(double v, double y, double r, const SurfaceRoughness& land, const SurfaceIteration& it) {
    if (land.cultivation == 1) {
        const double Re = 4000000.0 * v * y;
        const std::array<double, 3>& a = Re < 20000.0 ? land.roughCoeff1 : land.roughCoeff2;
        // The coverage enters in percent, and the coefficient is the inverse of this friction
        // value. The two parameter sets change over where v * y reaches 0.005.
        const double f = a[0] * std::pow(100.0 * land.residueCoverage, a[1]) / std::pow(Re, a[2]);
        return 1.0 / f;
    }
    if (land.cultivation != 2) return land.K_ST;

    const double dp = land.stemDiameter;
    double lambda = 0.0;
    // Stems thinner than 1 mm or water shallower than the crop minimum add no drag: lambda stays 0
    // and the closing formula reduces to K_ST.
    if (dp >= 0.001 && y >= it.cropMinimumDepth) {
        const double Red = dp * v * 1000000.0;
        // A stem of 0.01 m at 0.5 m/s gives Red = 5000 and a drag coefficient of 1.0; at 0.05 m/s
        // Red is 500 and the power law gives about 1.08.
        const double cw = Red < 800.0 ? 3.07 * std::pow(Red, -0.168)
                          : Red < 8000.0 ? 1.0
                          : Red < 10000.0 ? 1.2
                                          : land.C_WR;
        double aNL = 50.0 * dp;
        if (aNL > it.wakeLengthTolerance) {
            // Equals the smaller of r and v * v / (25 * cw); for v = 0.5 and cw = 1 the limit is
            // 0.01.
            const double I = cw * r / (v * v) > 0.04 ? v * v / cw / 25.0 : r;
            double previous = 0.0;
            // Fixed-point iteration: each length is computed from the one before until two in a
            // row differ by no more than the tolerance. When the steps run out, the last value is
            // used.
            for (int k = 0; k < it.wakeLengthSteps; ++k) {
                aNL = 128.9 * cw * dp * std::pow(aNL * surfaceGravity * I / (0.5 * v * v) + 1.0, -2.14);
                const bool settled = std::fabs(aNL - previous) <= it.wakeLengthTolerance;
                previous = aNL;
                if (settled) break;
            }
        }
        const double aNB = 0.24 * std::pow(aNL, 0.59) * std::pow(cw * dp, 0.41);
        const double ratio = 0.5 * std::pow(aNB / land.cropDistY, 1.1) + 1.15 * std::pow(aNL / land.cropDistX, -0.48);
        double Fr = v / std::sqrt(surfaceGravity * y);
        // Keeping a at 5 stem diameters or more keeps a - dp positive and B between 1 and 1.25.
        const double a = std::max(5.0 * dp, land.cropDistY);
        const double B = a / (a - dp);
        // Limits B cubed times Fr to two thirds; for B = 1.25 that caps Fr at about 0.34. The
        // lower bound of 0.05 that follows keeps the later division by Fr1 squared bounded.
        if (B * B * B * Fr > 0.666) Fr = 2.0 / (3.0 * B * B * B);
        const double Fr1 = std::max(0.05, Fr);
        double t = 0.6;
        for (int k = 0; k < it.wakeLengthSteps; ++k) {
            // Another fixed-point iteration, under the same step limit as the wake length. With B
            // = 1.25 and Fr1 = 0.1 it goes from 0.6 to about 0.203 and then 0.218.
            const double next = 2.0 * Fr1 * (t - B) / (t * t - 1.0);
            const bool settled = std::fabs(next - t) <= 1e-4;
            t = next;
            if (settled) break;
        }
        lambda = (2.0 / (Fr1 * Fr1) * (1.0 - t) + 1.31 * cw * ratio) * 4.0 * y * dp / (a * land.cropDistX);
    }
    constexpr double eightG = 8.0 * surfaceGravity;
    const double y3 = std::pow(y, 0.3333);
    const double radicand = eightG / ((eightG / (y3 * land.K_ST * land.K_ST) + lambda) * y3);
    // A negative, zero or NaN radicand falls back to a small positive coefficient, so no root of a
    // negative number reaches the velocity.
    return radicand > 0.0 ? std::sqrt(radicand) : 0.001;
}

double cappedUniformVelocity(double h, double r, double U, double tMin) {
    // With U = 50 m and tMin = 10 s the cap is 0.25 m/s.
    return std::min(U / (20.0 * tMin), 10.0 * std::pow(h, 0.66667) * r);
}

namespace {

// The velocity iteration of methods 1 to 4 with the depth that the flux cap
// gives at the mean of the last two velocities, times the factor f.
struct VelocityState {
    double v = 0.0;
    double vMean = 0.0;
    double y = 0.0;
    double k = 0.0;
};

// Finds a velocity and depth that fit together. Averaging the last two velocities damps swings
// between passes. On return v is the newest velocity, while vMean, y and k belong to the pass that
// produced it; with a step limit of 0, v is the start value and y and k are 0. The start velocity
// must not be 0, because the first mean divides Qmax.
VelocityState iterateVelocity(double vStart, double Qmax, double U, double f, double r, const SurfaceRoughness& land,
                              const SurfaceIteration& it) {
    VelocityState s;
    double previous = vStart;
    double next = vStart;
    int passes = 0;
    s.vMean = vStart;
    // Both velocities start equal, so the difference alone would end the loop at once; the test on
    // passes forces the first one.
    while ((std::fabs(next - previous) > it.velocityTolerance || passes == 0) && passes < it.velocitySteps) {
        s.vMean = 0.5 * (previous + next);
        // The depth at which the mean velocity carries exactly Qmax over the width, times f. For
        // Qmax = 0.01, U = 10, a mean of 0.1 and f = 1 it is 0.01 m; with k = 20 and r = 0.1 the
        // next velocity is then about 0.093.
        s.y = Qmax / s.vMean / U * f;
        s.k = stricklerCoefficient(s.vMean, s.y, r, land, it);
        previous = next;
        next = s.k * std::pow(s.y, 0.66667) * r;
        ++passes;
    }
    s.v = next;
    return s;
}

}  // namespace

CellOutflows cellOutflows(const OutflowInput& in, const DirectionValues& velocity) {
    CellOutflows out;
    out.velocity = velocity;
    const double L = in.L;
    const double h = in.depth;
    const CellNeighbourhood& cell = in.cell;
    double lastCap = 0.0;
    bool anyFlow = false;
    for (int d = 1; d <= 8; ++d) {
        const auto i = static_cast<std::size_t>(d);
        const double w = in.weight[i];
        // Written as a negation so that a NaN weight or depth also ends up without flow.
        if (!(w > 0.0 && h > 0.0)) {
            out.velocity[i] = 0.0;
            out.outflow[i] = 0.0;
            continue;
        }
        // Directions that carried no flow are stored with velocity 0, so they restart from 0.1 to
        // avoid dividing by zero in the iteration.
        double v = out.velocity[i] <= 0.0 ? 0.1 : out.velocity[i];
        const double U = widthOf(d, L);
        const double D = cell.level - cell.neighbourLevel[i];
        double G = D / U;
        // When the neighbour's level reaches the ground of this cell, the gradient is taken across
        // the cell, from the opposite neighbour over two widths: levels 10.2 and 10.0 with U = 10
        // give 0.01.
        if (in.kind == CellKind::interior && !(cell.elevation > cell.neighbourLevel[i]))
            G = (cell.neighbourLevel[static_cast<std::size_t>(oppositeDirection(d))] - cell.neighbourLevel[i]) /
                (2.0 * U);
        const double r = G > 0.0 ? std::sqrt(G) : 0.0;
        const double capByDrop = 2.0 * L * L * w * D / in.tMax;
        // The flux is bounded by the level drop and by this direction's share of the stored water
        // over the longest step. With L = 10, w = 0.5, D = 0.001, h = 0.004 and tMax = 100 the
        // bounds are 0.001 and 0.002 m3/s, so the drop decides.
        const double Qmax = std::min(capByDrop, L * L * w * h / in.tMax);
        lastCap = capByDrop;
        anyFlow = true;

        if (in.method == 5) {
            v = cappedUniformVelocity(h, r, U, in.tMin);
            out.velocity[i] = v;
            out.outflow[i] = v * U * h;
            out.total += out.outflow[i];
            continue;
        }
        VelocityState s = iterateVelocity(v, Qmax, U, 1.0, r, in.land, in.iteration);
        double f = in.concentrationFactor;
        const double shear = in.land.K_ST > 0.0
                                 ? std::pow(s.k / in.land.K_ST, 1.5) * 9815.0 * s.y * r * r
                                 : 0.0;
        // Once the shear reaches the critical value the flow concentrates: the iteration is
        // repeated from the velocity just found with the depth raised by f. Otherwise f becomes 1,
        // so that the divisions by f below change nothing.
        if (in.criticalShear <= shear && f > 1.0)
            s = iterateVelocity(s.v, Qmax, U, f, r, in.land, in.iteration);
        else
            f = 1.0;
        v = s.v;
        double y = s.y;
        // y / f is the depth spread over the full width and cannot exceed the water present. The
        // depth is then fixed at h * f and only velocity and roughness are iterated.
        if (h < y / f) {
            y = h * f;
            double k = stricklerCoefficient(v, y, r, in.land, in.iteration);
            for (int pass = 0; pass < in.iteration.velocitySteps; ++pass) {
                const double next = std::pow(y, 0.66667) * k * r;
                const bool settled = std::fabs(next - v) <= in.iteration.velocityTolerance;
                v = next;
                if (settled) break;
                k = stricklerCoefficient(v, y, r, in.land, in.iteration);
            }
        }
        if (y >= smallestFlowDepth) {
            out.velocity[i] = v;
            // Concentrated flow is f times deeper on a width f times smaller, hence the division.
            out.outflow[i] = v * U * y / f;
        } else {
            out.velocity[i] = 0.0;
            out.outflow[i] = 0.0;
        }
        out.total += out.outflow[i];
    }
    if (in.method != 5 && anyFlow && out.total > 0.0) {
        const double ratio = std::min(lastCap, L * L * h / in.tMax) / out.total;
        if (ratio < 1.0) {
            out.total = 0.0;
            for (std::size_t d = 1; d <= 8; ++d) {
                if (out.outflow[d] > 0.0) out.outflow[d] *= ratio;
                out.total += out.outflow[d];
            }
        }
    }
    return out;
}

// Only positive outflows count and shrink, and element 0 is left alone. For L = 10 and S = 2 mm
// the cell holds 0.2 m3; 0.004 m3/s over 100 s would take 0.4 m3, so the factor is 0.5. An empty
// cell gets factor 0.
double limitOutflowToStorage(DirectionValues& outflow, double s, double S, double L) {
    double total = 0.0;
    for (std::size_t d = 1; d <= 8; ++d)
        if (outflow[d] > 0.0) total += outflow[d];
    const double volume = S * L * L / 1000.0;
    if (!(s * total > volume)) return 1.0;
    const double factor = volume > 0.0 ? volume / (s * total) : 0.0;
    for (std::size_t d = 1; d <= 8; ++d)
        if (outflow[d] > 0.0) outflow[d] *= factor;
    return factor;
}

InnerStepSchedule innerStepSchedule(double sSub, double courantLength, double tMin, double tMax) {
    InnerStepSchedule out;
    // Divides the sub-step evenly into steps shorter than the Courant length: 600 s with a Courant
    // length of 130 s gives 600 / 5 = 120 s. The limits applied next can break the even division,
    // and tMax is applied last.
    double length = sSub / (1.0 + std::floor(sSub / courantLength));
    if (length < tMin) length = tMin;
    if (length > tMax) length = tMax;
    out.length = length;
    out.stepsNeeded = 1 + static_cast<int>(std::floor(sSub / length));
    // The first step advances by the chosen length like every other.
    double elapsed = 0.0;
    // The loop ends only if the length is positive. Half of tMin is the tolerance that keeps a
    // tiny remainder from rounding from costing another step: 600 s in steps of 120 s takes 5
    // steps, while stepsNeeded is 6.
    while (elapsed < sSub - tMin / 2.0) {
        elapsed += length;
        ++out.stepsTaken;
    }
    return out;
}

int fullRecomputationInterval(int stepsNeeded, double sSub, double tMax) {
    // For 600 s and tMax = 60, 61 steps give floor(61 / 10) = 6, and 11 steps give 1.
    const int interval = static_cast<int>(std::floor(stepsNeeded / (sSub / tMax)));
    return std::max(1, interval);
}

double integerFractionOfSubStep(double sSub, double wanted) {
    const int n = static_cast<int>(sSub / wanted);
    return n > 0 ? sSub / n : sSub;
}

double planCurvature(const std::array<std::array<double, 3>, 3>& z, double L) {
    const double G = (z[1][2] - z[1][0]) / (2.0 * L);
    const double H = (z[0][1] - z[2][1]) / (2.0 * L);
    const double D = ((z[1][2] + z[1][0]) / 2.0 - z[1][1]) / (L * L);
    const double E = ((z[0][1] + z[2][1]) / 2.0 - z[1][1]) / (L * L);
    const double F = (z[2][0] - z[0][0] + z[0][2] - z[2][2]) / (4.0 * L * L);
    // On level ground there is no flow direction to measure across, and the quotient below would
    // be 0 / 0.
    if (G == 0.0 && H == 0.0) return 0.0;
    // Positive where the ground rises to both sides of the slope line. With L = 10, a centre of
    // 10, west 11, east 9 and both north and south 11, G = -0.1, H = 0 and E = 0.01 give 0.02, for
    // which flowWeights keeps a single direction.
    return 2.0 * (D * H * H + E * G * G - F * G * H) / (G * G + H * H);
}

double linearStorageOutflow(double input, double previousOutflow, double stepMinutes, double kMinutes) {
    const double e = kMinutes > 0.0 ? std::exp(-stepMinutes / kMinutes) : 0.0;
    // The result lies between the old outflow and the input. A step of 30 with k = 60 gives e of
    // about 0.607, so input 2 and previous outflow 1 yield about 1.39.
    return (1.0 - e) * input + e * previousOutflow;
}
