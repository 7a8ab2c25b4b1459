/*
 * Converts a water level to a stored volume by linear interpolation in the level-volume table.
 */
#include "framework/reservoir.h"

#include <algorithm>

double SP_class::levelToVolume(double level) const {
    if (lakeModel == 0) return 0.0;
    // The shorter table sets the length, so tables of unequal size are never read past their end.
    const int length = static_cast<int>(std::min(tableLevel.size(), tableVolume.size()));
    if (length < 2) return length == 1 ? tableVolume[0] : 0.0;
    int i = 0;
    while (level < tableLevel[static_cast<std::size_t>(i + 1)] && i < length - 2) ++i;
    const auto k = static_cast<std::size_t>(i);
    const double upper = tableLevel[k], lower = tableLevel[k + 1];
    // Equal levels would divide by zero below.
    if (upper == lower) return tableVolume[k];
    return ((upper - level) * tableVolume[k + 1] + (level - lower) * tableVolume[k]) / (upper - lower);
}
