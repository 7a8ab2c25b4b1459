#include <cmath>

#include "framework/modelobject.h"

void modelobject::resetStatistics(double nodata) { statistics = StatisticsSums{.nodata = nodata}; }

void modelobject::addToStatistics(double value, double weight) {
    StatisticsSums& s = statistics;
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

GridStatistics modelobject::getStatistics() const {
    const StatisticsSums& s = statistics;
    GridStatistics g;
    g.count = s.weightSum;
    g.minimum = s.minimum;
    g.maximum = s.maximum;
    g.sum = s.weightedSum;
    g.mean = g.count > 0.0 ? g.sum / g.count : -9999.0;
    if (g.count > 2.0) {
        const double variance = (s.weightedSquares - g.sum * g.sum / g.count) / (g.count - 1.0);
        g.standardDeviation = variance > 0.0 ? std::sqrt(variance) : variance;
    } else {
        g.standardDeviation = -9999.0;
    }
    return g;
}
