// Distance-based station kernels and the anisotropy frame.

#include "meteo/distance_methods.h"

#include <cmath>

#include "shell/log/logger.h"

namespace {

// Rounded slightly above pi/2, so a slope of exactly pi/2 still passes checkAnisotropy.
constexpr double halfPi = 1.570796326795;

// Shared by both inverse-distance kernels; xScale is 1 or the anisotropy ratio.
double weightedMean(const StationPoints& s, const IdwParameters& p, double xScale, double x, double y,
                    double* work) {
    const double bound = -s.nodataBound;
    double weightSum = 0.0;
    double valueSum = 0.0;
    for (int i = 1; i <= s.count; ++i) {
        double weight = 0.0;
        const double v = s.values[i];
        if (!(v < bound)) {
            const double dx = (s.x[i] - x) * xScale;
            const double dy = s.y[i] - y;
            double d2 = dx * dx + dy * dy;
            if (p.mode == 2000) {
                // A station on the point itself counts as one unit away, which avoids division by
                // zero: with a second station at distance 2, the weights are 1 and 0.25. The limit
                // below is compared with the squared distance, in the other modes with the plain
                // distance.
                if (d2 == 0.0) d2 = 1.0;
                weight = d2 > p.maxDistance ? 0.0 : 1.0 / d2;
            } else if (p.mode == 1000) {
                if (d2 == 0.0) d2 = 1.0;
                const double d = std::sqrt(d2);
                weight = d > p.maxDistance ? 0.0 : 1.0 / d;
            } else {
                if (d2 <= 0.0) d2 = 1.0;
                const double d = std::sqrt(d2);
                weight = d > p.maxDistance ? 0.0 : std::pow(d, -p.weight);
            }
        }
        // Skipped and out-of-range stations get 0, so entries 1..count are all rewritten on each
        // call.
        work[i] = weight;
        if (weight > 0.0) {
            weightSum += weight;
            valueSum += weight * v;
        }
    }
    if (weightSum == 0.0) return s.noValue();
    return valueSum / weightSum;
}

}  // namespace

// An exponent of 2.0 gives 2000 and 1.0 gives 1000, the modes that avoid std::pow; 1.5 gives 1500
// and takes the general branch.
int idwModeFor(double idwWeight) { return static_cast<int>(std::floor(idwWeight * 1000.0)); }

// Turns the point by -slope (radians) about the origin, keeping its distance. With slope pi/2, a
// point 2 above the origin lands 2 to its right.
std::pair<double, double> rotatePoint(const AnisotropyFrame& f, double x, double y) {
    const double dx = x - f.xOrigin;
    const double dy = y - f.yOrigin;
    const double r = std::sqrt(dx * dx + dy * dy);
    double angle = 0.0;
    if (dx == 0.0)
        angle = dy > 0.0 ? halfPi : -halfPi;
    else
        angle = std::atan2(dy, dx);
    return {f.xOrigin + r * std::cos(angle - f.slope), f.yOrigin + r * std::sin(angle - f.slope)};
}

void checkAnisotropy(Logger& log, double slope, double ratio) {
    // The negated comparison rejects NaN as well.
    if (!(slope >= -halfPi && slope <= halfPi)) {
        log << "FATAL: anisotropy slope has to range from -90 to +90 degree \n" << "[end-entry]";
        throw 54;
    }
    if (!(ratio > 0.0 && ratio <= 1.0)) {
        log << "FATAL: ratio of anisotropy has to range from +1 to >0 liegen" << "[end-entry]";
        throw 54;
    }
}

double idwValue(const StationPoints& s, const IdwParameters& p, double x, double y, double* work) {
    return weightedMean(s, p, 1.0, x, y, work);
}

// Only the x difference is scaled and nothing is rotated here, so stations and point must already
// share the frame whose x axis the ratio applies to. With ratio 0.5, an x distance of 4 counts as
// 2.
double idwValueAnisotropic(const StationPoints& s, const IdwParameters& p, double ratio, double x, double y,
                           double* work) {
    return weightedMean(s, p, ratio, x, y, work);
}

double nearestStationValue(const StationPoints& s, double x, double y, double* work) {
    double best = 1e20;
    double result = s.noValue();
    for (int i = 1; i <= s.count; ++i) {
        if (s.values[i] < -s.nodataBound) continue;
        const double dx = s.x[i] - x;
        const double dy = s.y[i] - y;
        const double d2 = dx * dx + dy * dy;
        // Holds squared distances, not weights; entries of skipped stations keep their old
        // content.
        work[i] = d2;
        // On equal distances the last station wins, whereas nearestStationWithLapseRate keeps the
        // first.
        if (d2 <= best) {
            best = d2;
            result = s.values[i];
        }
    }
    return result;
}

double nearestStationWithLapseRate(const StationPoints& s, double x, double y, double z, double lapseRate,
                                   double inversionHeight, double upperLapseRate, bool pType) {
    double best = 1e20;
    double result = s.noValue();
    for (int i = 1; i <= s.count; ++i) {
        const double v = s.values[i];
        if (v < -s.nodataBound) continue;
        const double dx = s.x[i] - x;
        const double dy = s.y[i] - y;
        const double d2 = dx * dx + dy * dy;
        if (!(d2 < best)) continue;
        best = d2;
        const double h = s.elevation[i];
        // An inversion height of -9998 or less means one lapse rate throughout. Otherwise the path
        // from h to z is split at the inversion: v 5, h 1000, z 500, inversion 800, upper rate
        // 0.01 and lower rate -0.01 give 5 - 2 + 3 = 6.
        if (inversionHeight <= -9998.0)
            result = v + (z - h) * lapseRate;
        else if (h > inversionHeight && z > inversionHeight)
            result = v + (z - h) * upperLapseRate;
        else if (h > inversionHeight)
            result = v + (inversionHeight - h) * upperLapseRate + (z - inversionHeight) * lapseRate;
        else if (z <= inversionHeight)
            result = v + (z - h) * lapseRate;
        else
            result = v + (inversionHeight - h) * lapseRate + (z - inversionHeight) * upperLapseRate;
        // With pType a station value of zero stays zero, whatever the height difference.
        if (pType && v == 0.0) result = 0.0;
    }
    return result;
}
