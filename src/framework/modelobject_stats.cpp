/*
 * Gathers weighted count, sum, squares, minimum and maximum of grid values in one running set of
 * sums, from which the figures are derived on request. A reset comes first, as it sets the nodata
 * value that decides which values count.
 */
#include <cmath>

#include "framework/modelobject.h"

void modelobject::resetStatistics(double nodata) { statistics = StatisticsSums{.nodata = nodata}; }

namespace {

// One weighted value into the sums; values at or below nodata + 1 are left out.
template <typename Sums>
inline void accumulate(Sums& s, double value, double weight) {
    // Written as a negation so that a NaN is left out too. With nodata -9999, -9998 is skipped and
    // -9997.5 counts.
    if (!(value > s.nodata + 1.0)) return;
    s.weightSum += weight;
    s.weightedSum += value * weight;
    s.weightedSquares += value * value * weight;
    if (!s.started) {
        s.minimum = s.maximum = value;
        s.started = true;
    } else if (value < s.minimum) {
        s.minimum = value;
    } else if (value > s.maximum) {
        s.maximum = value;
    }
}

}  // namespace

void modelobject::addToStatistics(double value, double weight) { accumulate(statistics, value, weight); }

void modelobject::addRowToStatistics(const double* row, const double* weights, int first, int last) {
    // The sums are kept in a local copy across the row.
    StatisticsSums s = statistics;
    for (int c = first; c <= last; ++c) accumulate(s, row[c], weights ? weights[c] : 1.0);
    statistics = s;
}

GridStatistics modelobject::getStatistics() const {
    const StatisticsSums& s = statistics;
    GridStatistics g;
    g.count = s.weightSum;
    g.minimum = s.minimum;
    g.maximum = s.maximum;
    g.sum = s.weightedSum;
    g.mean = g.count > 0.0 ? g.sum / g.count : -9999.0;
    if (g.count > 2.0) {
        // Values 1, 2, 3 of weight 1 give (14 - 36 / 3) / 2 = 1.
        const double variance = (s.weightedSquares - g.sum * g.sum / g.count) / (g.count - 1.0);
        g.standardDeviation = variance > 0.0 ? std::sqrt(variance) : variance;
    } else {
        g.standardDeviation = -9999.0;
    }
    return g;
}
