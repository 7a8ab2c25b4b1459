/*
 * Builds the starting state of a soil column and holds the small conversions that go with it. The
 * number of unsaturated layers, from a divisor or a depth, feeds the hydrostatic water contents;
 * these and the layer bottoms give the heads and the position of the groundwater. The results
 * depend on the arguments alone, so the order of calls follows just from what each function needs.
 * Thickness vectors are read from element 1 to layerCount and must be that long.
 */
#include "soil/column/unsat_initial_state.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "config/soil_table.h"
#include "soil/column/soil_sources.h"

std::optional<int> unsaturatedLayersFromDivisor(int layerCount, double divisor) {
    if (divisor == 0.0 || !std::isfinite(divisor)) return std::nullopt;
    // With 10 layers a divisor of 2 gives floor(4.5) + 1.4999 = 5.4999, so 5 layers; a divisor of
    // 1 gives 10, which is rejected. A floor of -2 gives -0.5001, which truncates to zero and
    // still passes.
    const double whole = std::trunc(std::floor((layerCount - 1) / divisor) + 1.4999);
    // The range is tested on the double, before the cast, because a tiny divisor can give a value
    // too large for an int.
    if (whole < 0.0 || whole > layerCount - 1) return std::nullopt;
    // A divisor in (0, 1] always lands at n or beyond; the test above covers it.
    return static_cast<int>(whole);
}

int unsaturatedLayersAboveDepth(const std::vector<double>& thickness, int layerCount, double depth) {
    int u = 0;
    double bottomDepth = 0.0;
    while (u < layerCount - 1) {
        bottomDepth += thickness[static_cast<std::size_t>(u + 1)];
        // A depth equal to a layer bottom leaves the table in that layer: with bottoms at 0.1, 0.3
        // and 0.6 m, a depth of 0.3 gives 1 and 0.5 gives 2.
        if (!(depth > bottomDepth)) break;
        ++u;
    }
    return u;
}

std::vector<double> hydrostaticWaterContents(const SoilTypeEntry& soil, const std::vector<double>& thickness,
                                             int layerCount, int unsaturatedLayers, std::optional<double> tableDepth) {
    std::vector<double> theta(static_cast<std::size_t>(layerCount) + 1, 0.0);
    theta[0] = soil.getThetaSat(1);
    // Depth of the middle of every layer below the surface, and of the point
    // whose head the column step gives the saturated zone: the water table
    // (the top of the saturated layer u + 1 unless a depth is given), or the
    // middle of the saturated lowest layer when the table lies below the
    // profile.
    std::vector<double> middle(static_cast<std::size_t>(layerCount) + 2, 0.0);
    double top = 0.0;
    double table = 0.0;
    const int u = unsaturatedLayers;
    for (int k = 1; k <= layerCount; ++k) {
        const double d = thickness[static_cast<std::size_t>(k)];
        middle[static_cast<std::size_t>(k)] = top + d / 2.0;
        top += d;
        // With u = 0 the table stays at the surface, and no layer reads it.
        if (k == u) table = top;
    }
    // After the loop top is the depth of the whole profile. The test on u keeps the lookup from
    // reading the unused last element of middle.
    if (tableDepth) table = *tableDepth > top && u < layerCount ? middle[static_cast<std::size_t>(u + 1)] : *tableDepth;
    for (int k = 1; k <= layerCount; ++k) {
        if (k <= u) {
            // Three layers of 0.2 m with u = 2 put the table at 0.4 m, so the suctions are 0.3 and
            // 0.1 m. A given depth of 0.9 m lies below the profile, moves the table to the middle
            // of layer 3 at 0.5 m, and gives 0.4 and 0.2 m.
            const double height = table - middle[static_cast<std::size_t>(k)];
            theta[static_cast<std::size_t>(k)] = soil.getThetaForSuction(k, height);
        } else {
            theta[static_cast<std::size_t>(k)] = soil.getThetaSat(k);
        }
    }
    return theta;
}

// Elevations fall with the level, and z must have room for layerCount + 1 values.
void layerBottomsInto(double surfaceElevation, const std::vector<double>& thickness, int layerCount, double* z) {
    z[0] = surfaceElevation;
    for (int k = 1; k <= layerCount; ++k) z[k] = z[k - 1] - thickness[static_cast<std::size_t>(k)];
}

std::vector<double> layerBottoms(double surfaceElevation, const std::vector<double>& thickness, int layerCount) {
    std::vector<double> z(static_cast<std::size_t>(layerCount) + 1);
    layerBottomsInto(surfaceElevation, thickness, layerCount, z.data());
    return z;
}

std::vector<double> hydraulicHeads(const SoilTypeEntry& soil, const std::vector<double>& bottoms,
                                   const std::vector<double>& theta, int layerCount) {
    std::vector<double> h(static_cast<std::size_t>(layerCount) + 1, bottoms[0]);
    for (int k = 1; k <= layerCount; ++k) {
        const auto i = static_cast<std::size_t>(k);
        // A layer with its middle at 99.7 m and a suction of 0.1 m has the head 99.6 m. In
        // hydrostatic equilibrium this is the table elevation for every layer above the table.
        h[i] = (bottoms[i - 1] + bottoms[i]) / 2.0 - soil.getSuctionForTheta(k, theta[i]);
    }
    return h;
}

GroundwaterPosition locateGroundwater(const SoilTypeEntry& soil, const std::vector<double>& bottoms,
                                      const std::vector<double>& theta, int layerCount, bool keepDistance,
                                      double givenDistance) {
    GroundwaterPosition p;
    p.thetaAbove = theta[1];
    p.distance = keepDistance ? givenDistance : bottoms[static_cast<std::size_t>(layerCount)] - bottoms[0];
    bool inside = false;
    for (int k = layerCount - 1; k >= 1; --k) {
        const auto i = static_cast<std::size_t>(k);
        // Each further saturated layer overwrites the position, so the top of the connected zone
        // remains. With layers 3 and 4 of 4 saturated, level becomes 3 and layer 2 ends the scan.
        // For k = 1 the content above is that of level 0.
        if (theta[i] > 0.9995 * soil.getThetaSat(k)) {
            p.level = k;
            p.thetaAbove = theta[i - 1];
            if (!keepDistance) p.distance = bottoms[i - 1] - bottoms[0];
            // The exact comparison can hold because hydrostaticWaterContents copies theta_sat
            // unchanged into saturated layers. While it holds, the scan passes over dry layers and
            // may find a saturated one higher up.
            inside = true;
        } else if (inside || theta[static_cast<std::size_t>(layerCount)] != soil.getThetaSat(k)) {
            break;
        }
    }
    // Found levels are at least 1, so 0 means that the scan set nothing.
    if (p.level == 0.0) {
        // No saturated zone above the lowest layer: the groundwater stands in
        // the lowest layer when that one is saturated, else below the
        // profile; in both cases layer n holds it (never layer 1, which
        // would close the column to the water from above).
        const auto n = static_cast<std::size_t>(layerCount);
        const bool lowestSaturated = theta[n] > 0.9995 * soil.getThetaSat(layerCount);
        p.level = layerCount;
        p.thetaAbove = lowestSaturated ? theta[n - 1] : theta[n];
        if (!keepDistance) p.distance = bottoms[lowestSaturated ? n - 1 : n] - bottoms[0];
    }
    return p;
}

// Returns the unsaturated layer itself, unlike locateGroundwater: with layers 3 and 4 of 4
// saturated the result here is 2, not 3.
int lowestUnsaturatedLayer(const double* theta, const double* thetaSat, int layerCount) {
    for (int k = layerCount; k >= 1; --k)
        if (theta[k] <= 0.9995 * thetaSat[k]) return k;
    return 1;
}

std::optional<int> drainageLayer(const std::vector<double>& thickness, int layerCount, double drainageDepth) {
    // The 1 cm allowance keeps a drain just past a layer boundary in the upper layer: with bottoms
    // at 0.1 and 0.3 m, a drain at 0.305 m belongs to layer 2.
    const double d = drainageDepth - 0.01;
    if (!(d > 0.0)) return 0;
    double bottomDepth = 0.0;
    for (int k = 1; k <= layerCount; ++k) {
        bottomDepth += thickness[static_cast<std::size_t>(k)];
        if (bottomDepth >= d) {
            // A drain at the very bottom of the profile has no layer below it.
            if (k == layerCount && d >= bottomDepth) return std::nullopt;
            return k;
        }
    }
    return std::nullopt;
}

double columnWaterMillimetres(const std::vector<double>& theta, const std::vector<double>& thickness,
                              int layerCount) {
    double sum = 0.0;
    for (int k = 1; k <= layerCount; ++k)
        sum += theta[static_cast<std::size_t>(k)] * thickness[static_cast<std::size_t>(k)] * 1000.0;
    return sum;
}

double layerFlux(double conductivity, double upperHead, double lowerHead, double upperThickness,
                 double lowerThickness) {
    // The divisor is the distance between the layer middles, with its sign turned. Heads of 99.8
    // and 99.6 m, layers of 0.2 m and a conductivity of 1e-6 give -1e-6, a downward flux. The two
    // thicknesses must not both be 0.
    return (upperHead - lowerHead) * conductivity / (-(upperThickness + lowerThickness) / 2.0);
}

// The floor of 0.06 minutes equals 0.001 h, so the constant never becomes zero or negative.
double recessionMinutes(double hours) { return hours >= 0.001 ? hours * 60.0 : 0.06; }

double inverseRecession(double value) {
    if (value < 0.0) return 0.0;
    // Infinity is a regular result here; multiply it through distanceTimesInverseRecession.
    if (value == 0.0) return std::numeric_limits<double>::infinity();
    return 1.0 / value;
}

double distanceTimesInverseRecession(double distance, double inverse) {
    // Zero times infinity would be NaN and spread through later sums, so a zero distance is
    // handled first.
    return distance == 0.0 ? 0.0 : distance * inverse;
}

double lowerBoundaryTemperature(double baseTemperature, double lapseRate, double elevation) {
    // The rate is added, so a temperature that falls with height needs a negative one: 8 degrees,
    // -0.005 per metre and 1000 m give 3.
    return baseTemperature + lapseRate * elevation;
}

double integrateSoilMoisture(const SoilTypeEntry& soil, const double* theta, int layerCount, double top,
                             double bottom, int mode, double nodata) {
    // The soil's arrays are passed from their first element, so element 0 must be a filler and
    // element k must belong to layer k, as in theta.
    return integrateLayerMoisture(soil.getLayerThickness().data(), soil.getThetaSatArray().data(), theta, layerCount,
                                  top, bottom, mode, nodata);
}
