#include "meteo/exposition_physics.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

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

namespace {

// The integer line of one shading ray: rays start at the grid edges nearest
// the sun and walk away from it, the mainly north-south ones a row per step,
// the others a column per step.
struct RayGeometry {
    int dx = 0;
    int dy = 0;
    bool alongRows = false;
    double drop = 0.0;
    int span = 0;
    int increment = 0;
    int nearRow = 0;
    int farRow = 0;
    int edgeColumn = 0;
    int edgeRays = 0;
    int rays = 0;

    RayGeometry(int nrows, int ncols, double cellsize, double azimuth, double sunElevation) {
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
        alongRows = std::fabs(cosA) > 0.707106781;
        drop = alongRows ? std::fabs(cellsize / cosA) * tanE : std::fabs(cellsize / sinA) * tanE;
        span = alongRows ? nrows : ncols;
        increment = alongRows ? static_cast<int>(std::fabs(nrows * sinA / cosA))
                              : static_cast<int>(std::fabs(ncols * cosA / sinA));
        nearRow = dy == 1 ? 1 : nrows;
        farRow = dy == 1 ? nrows : 1;
        edgeColumn = dx == 1 ? ncols : 1;
        // First the rays from the edge column (far row up to the row before
        // the near one), then those from the near row, away from the edge.
        edgeRays = nrows > 1 ? nrows - 1 : 0;
        rays = edgeRays + ncols;
    }

    // The start cell of ray i (0 <= i < rays) in the order of the walk.
    void start(int i, int ncols, int& r, int& c) const {
        if (i < edgeRays) {
            r = farRow - dy * i;
            c = edgeColumn;
        } else {
            r = nearRow;
            c = dx == 1 ? i - edgeRays + 1 : ncols - (i - edgeRays);
        }
    }
};

// Walks one ray from (r, c); found(r, c, shaded) for every domain cell it
// reaches, in the order of the walk.
template <typename Found>
inline void walkRay(const RayGeometry& g, const double* const* elevation, const double* const* domain, double nodata,
                    int nrows, int ncols, int r, int c, Found&& found) {
    double z = elevation[r][c];
    int error = -(g.span / 2);
    for (;;) {
        if (domain[r][c] != nodata) {
            if (z > elevation[r][c]) {
                found(r, c, true);
            } else {
                found(r, c, false);
                z = elevation[r][c];
            }
        }
        z -= g.drop;
        error += g.increment;
        if (g.alongRows) {
            r += g.dy;
            if (error >= 0) {
                c -= g.dx;
                error -= g.span;
            }
        } else {
            c -= g.dx;
            if (error >= 0) {
                r += g.dy;
                error -= g.span;
            }
        }
        if (r < 1 || r > nrows || c < 1 || c > ncols) return;
    }
}

}  // namespace

void shadeTerrain(const double* const* elevation, double** shadow, const double* const* domain, double nodata,
                  int nrows, int ncols, double cellsize, double azimuth, double sunElevation) {
    std::vector<std::uint32_t> lastRays;
    shadeTerrain(elevation, shadow, domain, nodata, nrows, ncols, cellsize, azimuth, sunElevation, lastRays);
}

void shadeTerrain(const double* const* elevation, double** shadow, const double* const* domain, double nodata,
                  int nrows, int ncols, double cellsize, double azimuth, double sunElevation,
                  std::vector<std::uint32_t>& lastRays) {
    if (nrows < 1 || ncols < 1) return;
    const RayGeometry g(nrows, ncols, cellsize, azimuth, sunElevation);
    const long long cells = cellCount(1, nrows, ncols);
    if (!parallelPays(cells)) {
        for (int i = 0; i < g.rays; ++i) {
            int r = 0;
            int c = 0;
            g.start(i, ncols, r, c);
            walkRay(g, elevation, domain, nodata, nrows, ncols, r, c,
                    [&](int rr, int cc, bool shaded) { shadow[rr][cc] = shaded ? 1.0 : 0.0; });
        }
        return;
    }
    // Rays cross each other's cells, and the last ray of the walk order
    // decides a cell.  In parallel every ray marks the cells it reaches with
    // (its position in the order + 1) * 2 + shaded, keeping the larger mark:
    // what is left in a cell is the mark of the last ray, as in the walk.
    const std::size_t width = static_cast<std::size_t>(ncols) + 1;
    // The marks are cleared where they are read, so they start at 0 from
    // the second call on without a pass of their own.
    const std::size_t size = static_cast<std::size_t>(nrows + 1) * width;
    if (lastRays.size() != size) lastRays.assign(size, 0U);
    std::uint32_t* marks = lastRays.data();
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(true))
    for (int i = 0; i < g.rays; ++i) {
        int r = 0;
        int c = 0;
        g.start(i, ncols, r, c);
        const std::uint32_t ray = (static_cast<std::uint32_t>(i) + 1U) * 2U;
        walkRay(g, elevation, domain, nodata, nrows, ncols, r, c, [&](int rr, int cc, bool shaded) {
            const std::uint32_t mark = ray + (shaded ? 1U : 0U);
            std::atomic_ref<std::uint32_t> cell(marks[static_cast<std::size_t>(rr) * width + static_cast<std::size_t>(cc)]);
            std::uint32_t seen = cell.load(std::memory_order_relaxed);
            while (seen < mark && !cell.compare_exchange_weak(seen, mark, std::memory_order_relaxed)) {
            }
        });
    }
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(true))
    for (int r = 1; r <= nrows; ++r) {
        std::uint32_t* row = marks + static_cast<std::size_t>(r) * width;
        for (int c = 1; c <= ncols; ++c) {
            if (row[c] == 0U) continue;
            shadow[r][c] = (row[c] & 1U) != 0U ? 1.0 : 0.0;
            row[c] = 0U;
        }
    }
}

}  // namespace exposition
