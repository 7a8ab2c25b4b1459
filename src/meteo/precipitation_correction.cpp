// Undercatch factor and the refit of a precipitation profile.

#include "meteo/precipitation_correction.h"

#include <cmath>

void refitZone(double& a, double& b, double start, double step, const std::function<bool(double)>& within,
               const std::function<double(double)>& factorAt) {
    double n = 0.0, sz = 0.0, szz = 0.0, sy = 0.0, szy = 0.0;
    for (double z = start; within(z); z += step) {
        const double y = (b * z + a) * factorAt(z);
        n += 1.0;
        sz += z;
        szz += z * z;
        sy += y;
        szy += z * y;
        if (!(step > 0.0)) break;  // one sample of a range without width
    }
    if (n == 0.0) return;
    const double spread = n * szz - sz * sz;
    if (spread == 0.0) {
        const double f = factorAt(start);
        a *= f;
        b *= f;
        return;
    }
    b = (n * szy - sy * sz) / spread;
    a = (sy - sz * b) / n;
}

void correctProfile(PrecipitationProfile& p, double elevationLimit, const std::function<double(double)>& factorAt) {
    const double lower = p.lower;
    const double upper = p.upper;
    if (lower <= 0.0) {
        if (upper > 0.0) {
            refitZone(p.a[2], p.b[2], 0.0, upper / 10.0, [&](double z) { return z <= upper; }, factorAt);
        } else {
            const double f = factorAt(0.0);
            p.a[2] *= f;
            p.b[2] *= f;
        }
    } else {
        refitZone(p.a[1], p.b[1], 0.0, lower / 10.0, [&](double z) { return z <= lower; }, factorAt);
    }
    if (upper < elevationLimit)
        refitZone(p.a[3], p.b[3], upper, (elevationLimit - upper) / 10.0,
                  [&](double z) { return z <= 2.0 * upper || z <= elevationLimit; }, factorAt);
    if (lower <= 0.0) {
        // Zone 3 above the highest cell is used nowhere and stays uncorrected:
        // moving U down to where it meets the corrected zone 2 would bring its
        // uncorrected values into use.
        if (upper < elevationLimit && std::fabs(p.b[3] - p.b[2]) > 0.0001)
            p.upper = (p.a[2] - p.a[3]) / (p.b[3] - p.b[2]);
    } else if (upper != lower) {
        p.b[2] = ((p.b[3] * upper + p.a[3]) - (lower * p.b[1] + p.a[1])) / (upper - lower);
        p.a[2] = (p.b[1] - p.b[2]) * lower + p.a[1];
    } else {
        p.b[2] = p.b[1];
        p.a[2] = p.a[1];
    }
}
