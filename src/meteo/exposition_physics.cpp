#include "meteo/exposition_physics.h"

#include <cmath>

#include "framework/solar_geometry.h"

namespace exposition {

SubStepDaylight subStepDaylight(double a, double b, double s, double sunriseHour, double sunsetHour) {
    const double r = std::fmod(sunriseHour + 24.0, 24.0);
    const double t = std::fmod(sunsetHour + 24.0, 24.0);
    SubStepDaylight d;
    d.darkBeforeSunrise = (a <= r && r < b) ? r - a : 0.0;
    double after = 0.0;
    if (t > r) {
        if (r < b && b < t)
            after = 0.0;
        else if (a < t && t < b)
            after = b - t;
        else
            after = s;
    } else {
        if (t > b)
            after = 0.0;
        else if (t > a)
            after = b - t;
        else if (b < r)
            after = s;
        else
            after = 0.0;
    }
    d.darkAfterSunset = after;
    d.nightFraction = (d.darkBeforeSunrise + d.darkAfterSunset) / s;
    if (d.nightFraction > 1.0) d.nightFraction -= 1.0;
    if (d.nightFraction > 0.95) d.nightFraction = 1.0;
    d.dayFraction = 1.0 - d.nightFraction;
    d.isNight = d.dayFraction < 0.05;
    return d;
}

double clearSkyRadiation(double elevation, double cz, double dayFraction, double s) {
    if (!(elevation > lowestSunElevation)) return 0.0;
    return std::pow(clearSkyTransmissivity, 0.9 / cz) * dayFraction * s * solarConstant;
}

double inclinedContribution(bool night, bool shaded, double aspectDeg, double slopeDeg, double azimuth,
                            double zenith, double cz, double radiation, double sunshine, bool hasSunshine) {
    double c = 0.0;
    if (!night && !shaded) {
        const double aspect = modelPi * aspectDeg / 180.0;
        const double slope = modelPi * slopeDeg / 180.0;
        c = solar::cosAngleBetween(aspect, slope, azimuth, zenith);
        if (c <= 0.0)
            c = 0.0;
        else if (hasSunshine && sunshine < overcastSunshine)
            c = cz;
    }
    const double cap = inclinedRadiationCap * cz;
    return c > cap ? cap * radiation : radiation * c;
}

double correctedTemperature(double temperature, double k, double scale, double f, bool sunlit) {
    if (k > lowestLogarithmicFactor) return temperature + std::log(k) * scale * f;
    return sunlit ? temperature - scale * lowFactorTemperatureTerm * f : temperature;
}

void shadeTerrain(const double* const* elevation, double** shadow, const double* const* domain, double nodata,
                  int nrows, int ncols, double cellsize, double azimuth, double sunElevation) {
    int dx = 0;
    int dy = 0;
    if (azimuth <= 1.570796326795) {
        dx = 1;
        dy = 1;
    } else if (azimuth <= 3.14159265359) {
        dx = 1;
        dy = -1;
    } else if (azimuth <= 4.7123889803850005) {
        dx = -1;
        dy = -1;
    } else {
        dx = -1;
        dy = 1;
    }
    const double cosA = std::cos(azimuth);
    const double sinA = std::sin(azimuth);
    const double tanE = std::tan(sunElevation);
    // Mainly north-south rays advance a row per step, the others a column.
    const bool alongRows = std::fabs(cosA) > 0.707106781;
    const double drop = alongRows ? std::fabs(cellsize / cosA) * tanE : std::fabs(cellsize / sinA) * tanE;
    const int span = alongRows ? nrows : ncols;
    const int increment = alongRows ? static_cast<int>(std::fabs(nrows * sinA / cosA))
                                    : static_cast<int>(std::fabs(ncols * cosA / sinA));

    auto walk = [&](int r, int c) {
        double z = elevation[r][c];
        int error = -(span / 2);
        for (;;) {
            if (domain[r][c] != nodata) {
                if (z > elevation[r][c]) {
                    shadow[r][c] = 1.0;
                } else {
                    shadow[r][c] = 0.0;
                    z = elevation[r][c];
                }
            }
            z -= drop;
            error += increment;
            if (alongRows) {
                r += dy;
                if (error >= 0) {
                    c -= dx;
                    error -= span;
                }
            } else {
                c -= dx;
                if (error >= 0) {
                    r += dy;
                    error -= span;
                }
            }
            if (r < 1 || r > nrows || c < 1 || c > ncols) return;
        }
    };

    const int nearRow = dy == 1 ? 1 : nrows;
    const int farRow = dy == 1 ? nrows : 1;
    const int edgeColumn = dx == 1 ? ncols : 1;
    for (int r = farRow; r != nearRow; r -= dy) walk(r, edgeColumn);
    if (dx == 1)
        for (int c = 1; c <= ncols; ++c) walk(nearRow, c);
    else
        for (int c = ncols; c >= 1; --c) walk(nearRow, c);
}

}  // namespace exposition
