/*
 * Derives a glacier's starting volume and old state from its counted area, then splits its
 * elevation range into equal bands.
 */
#include "snow/glacier_geometry.h"

#include <algorithm>
#include <cmath>

double GlacierRecord::volumeOf(double areaKm2) const { return vaFactor * std::pow(areaKm2, vaExponent); }

void GlacierRecord::setInitialGeometry() {
    if (area <= smallestStartArea) area = smallestStartArea;
    volume = volumeOf(area);
    oldVolume = volume;
    const double minimumVolume = volumeOf(minimumArea);
    // With the default factors an area of 0.01 km2 keeps its own volume, while the old state rises
    // to 0.0543 km2.
    if (oldVolume <= minimumVolume) {
        oldVolume = minimumVolume;
        oldArea = minimumArea;
    } else {
        oldArea = std::pow(oldVolume / vaFactor, 1.0 / vaExponent);
    }
    buildBands();
}

void GlacierRecord::buildBands() {
    // A band count below 1 still gives one band, which keeps the width division defined.
    const int n = std::max(bandCount, 1);
    const double width = (highestElevation - lowestElevation) / n;
    bands.assign(static_cast<std::size_t>(n), ElevationBand{});
    for (int b = 0; b < n; ++b) {
        ElevationBand& band = bands[static_cast<std::size_t>(b)];
        band.lower = lowestElevation + b * width;
        band.upper = lowestElevation + (b + 1) * width;
        band.width = width;
    }
    candidateCount = 0;
}
