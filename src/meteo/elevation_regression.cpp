// Evaluation and fit of the three-zone elevation profile.

#include "meteo/elevation_regression.h"

#include <cmath>

double determinant3(const double r1[], const double r2[], const double r3[]) {
    return r1[1] * r2[2] * r3[3] + r1[2] * r2[3] * r3[1] + r1[3] * r2[1] * r3[2] - r1[3] * r2[2] * r3[1] -
           r1[1] * r2[3] * r3[2] - r1[2] * r2[1] * r3[3];
}

namespace {

int zoneOf(const RegressionCoefficients& c, double z) {
    if (z > c.upperZoneLimit) return 3;
    if (z >= c.lowerZoneLimit) return 2;
    return 1;
}

// The sums of one elevation class of stations.
struct ClassSums {
    int n = 0;
    double sh = 0.0, sv = 0.0, shh = 0.0, svv = 0.0, shv = 0.0;
    double lowest = 0.0, highest = 0.0;
    void add(double h, double v) {
        if (n == 0) {
            lowest = highest = h;
        } else if (h < lowest) {
            lowest = h;
        } else if (h > highest) {
            highest = h;
        }
        ++n;
        sh += h;
        sv += v;
        shh += h * h;
        svv += v * v;
        shv += h * v;
    }
    // All stations become one point at their mean elevation and value.
    void collapse() {
        const double mh = sh / n;
        const double mv = sv / n;
        n = 1;
        sh = mh;
        sv = mv;
        shh = mh * mh;
        shv = mv * mh;
    }
    void merge(const ClassSums& o) {
        n += o.n;
        sh += o.sh;
        sv += o.sv;
        shh += o.shh;
        svv += o.svv;
        shv += o.shv;
    }
};

// Least-squares line of a class; false (both missing) without a spread.
bool fitLine(const ClassSums& k, double missing, double& intercept, double& gradient) {
    intercept = gradient = missing;
    if (k.n <= 1) return false;
    const double sxx = k.shh - k.sh * k.sh / k.n;
    if (sxx == 0.0) return false;
    gradient = (k.shv - k.sv * k.sh / k.n) / sxx;
    intercept = (k.sv - k.sh * gradient) / k.n;
    return true;
}

}  // namespace

double profileValue(const RegressionCoefficients& c, double z) {
    const auto k = static_cast<std::size_t>(zoneOf(c, z));
    return c.intercepts[k] + c.gradients[k] * z;
}

double regressionValue(const RegressionCoefficients& c, double nodataBound, double gridNodata, double x, double y,
                       double z) {
    const double c1 = c.intercepts[1];
    if (c1 < -nodataBound) return -nodataBound - 1.0;
    const auto k = static_cast<std::size_t>(zoneOf(c, z));
    if (c.trendConstant < -nodataBound || x == gridNodata || y == gridNodata)
        return c.intercepts[k] + c.gradients[k] * z;
    const double plane = c.trendConstant + c.trendFactorX * x + c.trendFactorY * y;
    if (k == 1) return plane + c.gradients[1] * z;
    return plane - c1 + c.intercepts[k] + c.gradients[k] * z;
}

RegressionCoefficients computeElevationRegression(const StationPoints& st, const RegressionSettings& s) {
    const double bound = st.nodataBound;
    const double missing = -bound - 1.0;
    const double il = s.lowerInversion;
    const auto takesPart = [&](int i) { return st.values[i] > -bound; };

    // Classes below and above the lower inversion.
    ClassSums a, b;
    for (int i = 1; i <= st.count; ++i)
        if (takesPart(i)) (st.elevation[i] <= il ? a : b).add(st.elevation[i], st.values[i]);

    // The stations next to the lower inversion on either side, of all stations.
    double below = -1e8, above = 1e9;
    for (int i = 1; i <= st.count; ++i) {
        const double h = st.elevation[i];
        if (h < il && h > below) below = h;
        if (h > il && h < above) above = h;
    }
    // They join the other class as well with overlap, or when that class
    // holds a single station.
    for (int i = 1; i <= st.count; ++i) {
        if (!takesPart(i)) continue;
        const double h = st.elevation[i];
        if (h == below && (s.overlap > 0 || b.n == 1)) b.add(h, st.values[i]);
        if (h == above && (s.overlap > 0 || a.n == 1)) a.add(h, st.values[i]);
    }

    // A class narrower than the cluster range is one point.
    double ha = a.lowest, hb = b.highest;
    if (a.n > 1 && a.highest - a.lowest < s.clusterRange) {
        a.collapse();
        ha = a.sh;
    }
    if (b.n > 1 && b.highest - b.lowest < s.clusterRange) {
        b.collapse();
        hb = b.sh;
    }
    if (a.n == 1 && b.n == 1) {
        if (hb - ha < s.clusterRange) {
            b = ClassSums{};
        } else {
            ClassSums both = a;
            both.merge(b);
            a = both;
            b = both;
        }
    }

    RegressionCoefficients c;
    double& c1 = c.intercepts[1];
    double& s1 = c.gradients[1];
    double& c2 = c.intercepts[2];
    double& s2 = c.gradients[2];
    double& c3 = c.intercepts[3];
    double& s3 = c.gradients[3];
    double& zlow = c.lowerZoneLimit;
    double& zup = c.upperZoneLimit;

    if (a.n == 0 && b.n == 0) {
        c1 = s1 = c2 = s2 = zlow = zup = missing;
    } else {
        // A class whose points stand at one elevation has no line and counts as empty.
        const int na = fitLine(a, missing, c1, s1) || a.n == 1 ? a.n : 0;
        const int nb = fitLine(b, missing, c2, s2) || b.n == 1 ? b.n : 0;
        if (na == 0 && nb == 1) {
            c1 = c2 = b.sv;
            s1 = s2 = 0.0;
        } else if (na == 0 && nb > 1) {
            c1 = c2;
            s1 = s2;
        } else if (na == 1 && nb == 0) {
            c1 = c2 = a.sv;
            s1 = s2 = 0.0;
        } else if (na == 1 && nb > 1) {
            // The line through A's point and B's line at the lower inversion;
            // a point at the inversion itself takes B's gradient.
            if (il - a.sh != 0.0) {
                s1 = (il * s2 + c2 - a.sv) / (il - a.sh);
                c1 = (s2 - s1) * il + c2;
            } else {
                s1 = s2;
                c1 = a.sv - s2 * a.sh;
            }
        } else if (na > 1 && nb == 0) {
            c2 = c1;
            s2 = s1;
        } else if (na > 1 && nb == 1) {
            if (il - b.sh != 0.0) {
                s2 = (il * s1 + c1 - b.sv) / (il - b.sh);
                c2 = (s1 - s2) * il + c1;
            } else {
                s2 = s1;
                c2 = b.sv - s1 * b.sh;
            }
        }
        // Crossing of the two lines; outside the inversion band (with its
        // tolerance) the inversion heights bound the middle zone.
        if (c2 <= -bound || s2 - s1 == 0.0)
            zup = il;
        else
            zup = (c2 - c1) / (s1 - s2);
        zlow = 0.0;
        if (zup < il - s.tolerance || zup > s.upperInversion + s.tolerance) {
            zup = s.upperInversion;
            zlow = il;
        }
    }

    // Zones: the upper line above Zup; without an inversion the lower line
    // from elevation 0 up and its value at 0 below; with one a middle line
    // joining the lower line at Zlow to the upper line at Zup.
    c3 = c2;
    s3 = s2;
    if (zlow <= 0.0) {
        c2 = c1;
        s2 = s1;
        s1 = 0.0;
    } else if (zup != zlow) {
        s2 = (zup * s3 + c3 - c1 - zlow * s1) / (zup - zlow);
        c2 = (s1 - s2) * zlow + c1;
    } else {
        s2 = s1;
        c2 = c1;
    }
    if (s.lapseRate > -9998.0) {
        c3 = zup * s3 + c3 - zup * s.lapseRate;
        s3 = s.lapseRate;
    }

    // Plane of the residuals (the profile's lowest intercept added back),
    // fitted by least squares with Cramer's rule.  The sums are taken about
    // the stations' mean position: map coordinates of millions would cancel
    // most digits of the determinants otherwise.
    c.trendConstant = c.trendFactorX = c.trendFactorY = missing;
    if (c1 < -bound) return c;
    double m = 0.0, x0 = 0.0, y0 = 0.0;
    for (int i = 1; i <= st.count; ++i)
        if (takesPart(i)) {
            m += 1.0;
            x0 += st.x[i];
            y0 += st.y[i];
        }
    if (m < 4.0) return c;
    x0 /= m;
    y0 /= m;
    double sx = 0.0, sy = 0.0, sxx = 0.0, syy = 0.0, sxy = 0.0, sr = 0.0, sxr = 0.0, syr = 0.0;
    for (int i = 1; i <= st.count; ++i) {
        if (!takesPart(i)) continue;
        const double r = st.values[i] - profileValue(c, st.elevation[i]) + c1;
        const double x = st.x[i] - x0, y = st.y[i] - y0;
        sx += x;
        sy += y;
        sxx += x * x;
        syy += y * y;
        sxy += x * y;
        sr += r;
        sxr += x * r;
        syr += y * r;
    }
    const double row1[] = {0.0, m, sx, sy};
    const double row2[] = {0.0, sx, sxx, sxy};
    const double row3[] = {0.0, sy, sxy, syy};
    const double rhs[] = {0.0, sr, sxr, syr};
    const double d = determinant3(row1, row2, row3);
    // Stations on one line in x and y (or coinciding) carry no plane: D is
    // then 0 but for rounding, against m Sxx Syy of a spread network.
    if (!(std::fabs(d) > 1e-12 * m * sxx * syy)) return c;
    c.trendFactorX = determinant3(row1, rhs, row3) / d;
    c.trendFactorY = determinant3(row1, row2, rhs) / d;
    c.trendConstant = (sr - sx * c.trendFactorX - sy * c.trendFactorY) / m - c.trendFactorX * x0 -
                      c.trendFactorY * y0;
    return c;
}
