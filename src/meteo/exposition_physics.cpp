#include "meteo/exposition_physics.h"

#include <algorithm>
#include <cmath>

#include "framework/parallel_loops.h"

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

ShadingRays::ShadingRays(const double* const* elevation, const double* const* domain, double nodata, int nrows,
                         int ncols, double cellsize, double azimuth, double sunElevation)
    : elevation_(elevation), domain_(domain), nodata_(nodata), nrows_(nrows), ncols_(ncols) {
    if (azimuth <= 1.570796326795) {
        dx_ = 1;
        dy_ = 1;
    } else if (azimuth <= 3.14159265359) {
        dx_ = 1;
        dy_ = -1;
    } else if (azimuth <= 4.7123889803850005) {
        dx_ = -1;
        dy_ = -1;
    } else {
        dx_ = -1;
        dy_ = 1;
    }
    const double cosA = std::cos(azimuth);
    const double sinA = std::sin(azimuth);
    const double tanE = std::tan(sunElevation);
    // Mainly north-south rays advance a row per step, the others a column.
    alongRows_ = std::fabs(cosA) > 0.707106781;
    drop_ = alongRows_ ? std::fabs(cellsize / cosA) * tanE : std::fabs(cellsize / sinA) * tanE;
    span_ = alongRows_ ? nrows : ncols;
    increment_ = alongRows_ ? static_cast<int>(std::fabs(nrows * sinA / cosA))
                            : static_cast<int>(std::fabs(ncols * cosA / sinA));
    nearRow_ = dy_ == 1 ? 1 : nrows;
    farRow_ = dy_ == 1 ? nrows : 1;
    edgeColumn_ = dx_ == 1 ? ncols : 1;
    // First the rays from the edge column (far row up to the row before the
    // near one), then those from the near row, away from the edge column.
    edgeRays_ = nrows > 1 ? nrows - 1 : 0;
    count_ = nrows < 1 || ncols < 1 ? 0 : edgeRays_ + ncols;
}

template <typename Found>
void ShadingRays::walk(int i, Found&& found) const {
    int r = 0;
    int c = 0;
    if (i < edgeRays_) {
        r = farRow_ - dy_ * i;
        c = edgeColumn_;
    } else {
        r = nearRow_;
        c = dx_ == 1 ? i - edgeRays_ + 1 : ncols_ - (i - edgeRays_);
    }
    double z = elevation_[r][c];
    int error = -(span_ / 2);
    for (;;) {
        if (domain_[r][c] != nodata_) {
            // Whether the next step also moves the ray sideways.
            const bool turnsNext = error + increment_ >= 0;
            if (z > elevation_[r][c]) {
                found(r, c, true, turnsNext);
            } else {
                found(r, c, false, turnsNext);
                z = elevation_[r][c];
            }
        }
        z -= drop_;
        error += increment_;
        if (alongRows_) {
            r += dy_;
            if (error >= 0) {
                c -= dx_;
                error -= span_;
            }
        } else {
            c -= dx_;
            if (error >= 0) {
                r += dy_;
                error -= span_;
            }
        }
        if (r < 1 || r > nrows_ || c < 1 || c > ncols_) return;
    }
}

template <typename Shadow>
void ShadingRays::walkWritingAll(int i, Shadow shadow) const {
    walk(i, [shadow](int r, int c, bool shaded, bool) { shadow[r][c] = shaded ? 1 : 0; });
}

template <typename Shadow>
void ShadingRays::walkWritingDecided(int i, Shadow shadow) const {
    // Rays cross each other's cells, and in the serial walk the last ray to
    // reach a cell decides it.  Every ray turns sideways at the same steps
    // (all start with the same error term), so whether a later ray reaches
    // a cell follows from the ray's own walk:
    // - rays along the rows: the rays from the near row never meet each
    //   other (at a row they all stand the same number of columns from their
    //   start) nor the edge rays, but for the last ray of all, the one from
    //   the near row's edge column.  An edge ray that goes on in its column
    //   at the next step is followed in its cell by the next edge ray, or by
    //   that last ray; so an edge ray decides exactly the cells after which
    //   it turns.
    // - the other rays: the rays from the edge column never meet each other
    //   nor the rays from the near row; a ray from the near row that stays in
    //   its row at the next step is followed in its cell by the next ray of
    //   the near row, unless it is the last ray of all.
    const bool fromEdge = i < edgeRays_;
    const bool decidesAll = alongRows_ ? !fromEdge : fromEdge || i == count_ - 1;
    walk(i, [shadow, decidesAll](int r, int c, bool shaded, bool turnsNext) {
        if (decidesAll || turnsNext) shadow[r][c] = shaded ? 1 : 0;
    });
}

template void ShadingRays::walkWritingAll(int, double**) const;
template void ShadingRays::walkWritingAll(int, unsigned char**) const;
template void ShadingRays::walkWritingDecided(int, double**) const;
template void ShadingRays::walkWritingDecided(int, unsigned char**) const;

namespace {

template <typename Shadow>
void shadeTerrainInto(const double* const* elevation, Shadow shadow, const double* const* domain, double nodata,
                      int nrows, int ncols, double cellsize, double azimuth, double sunElevation) {
    const ShadingRays rays(elevation, domain, nodata, nrows, ncols, cellsize, azimuth, sunElevation);
    const int count = rays.count();
    if (!parallelPays(cellCount(1, nrows, ncols))) {
        for (int i = 0; i < count; ++i) rays.walkWritingAll(i, shadow);
        return;
    }
    // Each cell is written by the one ray that decides it, so the rays may
    // go to the threads in any order.  Neighbouring rays write neighbouring
    // cells at the same time: they go to the threads in blocks, so that
    // threads share cache lines only at the ends of the blocks.
    constexpr int raysPerBlock = 32;
    const int blocks = (count + raysPerBlock - 1) / raysPerBlock;
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(true))
    for (int b = 0; b < blocks; ++b) {
        const int last = std::min(count, (b + 1) * raysPerBlock);
        for (int i = b * raysPerBlock; i < last; ++i) rays.walkWritingDecided(i, shadow);
    }
}

}  // namespace

void shadeTerrain(const double* const* elevation, double** shadow, const double* const* domain, double nodata,
                  int nrows, int ncols, double cellsize, double azimuth, double sunElevation) {
    shadeTerrainInto(elevation, shadow, domain, nodata, nrows, ncols, cellsize, azimuth, sunElevation);
}

void shadeTerrain(const double* const* elevation, unsigned char** shadow, const double* const* domain, double nodata,
                  int nrows, int ncols, double cellsize, double azimuth, double sunElevation) {
    shadeTerrainInto(elevation, shadow, domain, nodata, nrows, ncols, cellsize, azimuth, sunElevation);
}

}  // namespace exposition
