/*
 * Turns the rain, soil and tillage of one cell into infiltration and direct runoff, with functions
 * that keep no state between calls. The rain intensity gives the energy per millimetre, this
 * builds up the accumulated energy, and the energy moves the infiltration capacity from the
 * initial towards the final rate. The caller stores the pause and the energy between steps and
 * must update the pause first, because accumulatedEnergy compares it with the minimum.
 */
#include "surface/silting_up_physics.h"

#include <algorithm>
#include <cmath>

std::array<double, 7> grainClassLogSums() {
    auto l = [](double v) { return std::log10(v); };
    const double clay = l(0.04) + l(2.0);
    // Each class value is log10 of the lower plus log10 of the upper bound; silt and sand are
    // averages over subclasses whose weights add up to 1.
    const double silt = 0.3326 * (l(2.0) + l(6.3)) + 0.3348 * (l(6.3) + l(20.0)) + 0.1704 * (l(20.0) + l(36.0)) +
                        0.1622 * (l(36.0) + l(63.0));
    const double sand = 0.1336 * (l(63.0) + l(100.0)) + 0.2005 * (l(100.0) + l(200.0)) +
                        0.3318 * (l(200.0) + l(630.0)) + 0.3341 * (l(630.0) + l(2000.0));
    return {sand,
            silt,
            clay,
            l(2000.0) + l(6300.0),
            l(6300.0) + l(20000.0),
            l(20000.0) + l(63000.0),
            l(63000.0) + l(200000.0)};
}

double meanGrainDiameter(const std::array<double, 7>& fractions, const std::array<double, 7>& logSums) {
    double sum = 0.0;
    for (std::size_t i = 0; i < fractions.size(); ++i) sum += fractions[i] * logSums[i];
    return std::pow(10.0, 0.5 * sum);
}

double timeSinceTillage(int julianDay, std::span<const int> days, int count) {
    if (count < 1 || static_cast<int>(days.size()) <= count) return 0.0;
    const auto at = [&](int m) { return days[static_cast<std::size_t>(m)]; };
    const int last = at(count);
    double tsbb;
    if (julianDay < last) {
        int m = 1;
        while (julianDay >= at(m)) ++m;
        // Before the first tillage day of the year the last one is moved back a year: with days
        // 100 and 280, day 50 counts from 280 - 366 = -86 and gives 136.
        const int previous = m == 1 ? last - 366 : at(m - 1);
        tsbb = julianDay - previous;
    } else {
        tsbb = julianDay - last;
    }
    // accumulatedEnergy and parametricRates treat 0 as no tillage, so the day of tillage itself
    // must give a positive time.
    return tsbb <= 0.0 ? 0.3 : tsbb;
}

double rainIntensity(double water, double stepMinutes) { return water / (stepMinutes / 60.0); }

double nextRainPause(double pause, double intensity, double stepMinutes) {
    return intensity > 0.05 ? 0.0 : pause + stepMinutes / 1440.0;
}

double rainEnergyPerMillimetre(double intensity) {
    if (intensity >= 76.2) return 28.33;
    if (intensity > 0.05) return 8.73 * std::log10(intensity) + 11.89;
    return 0.0;
}

SiltingUpRates parametricRates(const SiltingUpLaw& law, double grainDiameter, double sandFraction, double tsbb) {
    SiltingUpRates r;
    const double sand = 100.0 * sandFraction;
    r.finalRate = law.B * std::pow(grainDiameter, law.C) * std::pow(sand, law.D);
    r.initialRate = law.A;
    r.disposition =
        tsbb > 0.0 ? law.E * std::pow(sand, law.F) * std::pow(grainDiameter, law.G) * std::pow(tsbb, law.H) : 0.0;
    return r;
}

char parameterWithoutValue(const SiltingUpLaw& law, double sandFraction) {
    if (sandFraction != 0.0) return 0;
    if (law.D < 0.0) return 'D';
    if (law.F < 0.0) return 'F';
    return 0;
}

double accumulatedEnergy(double previous, double energyPerMillimetre, double intensity, double cover,
                         double stepMinutes, double tsbb, double pause, double minimumPause) {
    if (!(tsbb > 0.0)) return 0.0;
    double energy = energyPerMillimetre * intensity * (1.0 - cover) * stepMinutes / 60.0;
    // With a minimum pause of 0 the previous energy is dropped at every step, since a pause is not
    // below 0.
    if (minimumPause > pause) energy += previous;
    return energy;
}

double infiltrationCapacity(const SiltingUpRates& rates, double energy, double stepMinutes) {
    return (rates.finalRate + (rates.initialRate - rates.finalRate) * std::exp(-rates.disposition * energy)) *
           stepMinutes / 60.0;
}

SurfaceWaterSplit splitSurfaceWater(double input, double storage, double capacity, bool tilled) {
    SurfaceWaterSplit s;
    s.surfaceWater = input + storage;
    // The minimum keeps the runoff from going negative: 6 mm on the surface with a capacity of 4
    // mm gives 2 mm of runoff, with a capacity of 9 mm none.
    s.runoff = tilled ? s.surfaceWater - std::min(capacity, s.surfaceWater) : 0.0;
    s.infiltration = s.surfaceWater - s.runoff;
    return s;
}
