#pragma once
// The equations of the silting-up of the soil surface, as small functions:
// the mean grain diameter, the time since the last soil tillage, the rain
// pause, the kinetic energy of the rain, the parametric infiltration law and
// the split of the surface water into infiltration and direct runoff.

#include <array>
#include <span>

// The logarithmic class sums (log10 of micrometres) of sand, silt, clay and
// the four stone classes, in the order of a soil's grain-size fractions.
std::array<double, 7> grainClassLogSums();

// Mean grain diameter in micrometres: 10^(0.5 sum f_i L_i).
double meanGrainDiameter(const std::array<double, 7>& fractions, const std::array<double, 7>& logSums);

// Days since the last tillage on Julian day julianDay; days[1..count] are the
// tillage days of the year (days[0] is not used).  0 without tillage days;
// a result of 0 or less becomes 0.3.
double timeSinceTillage(int julianDay, std::span<const int> days, int count);

// Rain intensity in mm/h of water input mm over a step of minutes.
double rainIntensity(double water, double stepMinutes);

// Days of the rain pause after a step of stepMinutes with intensity mm/h.
double nextRainPause(double pause, double intensity, double stepMinutes);

// Specific kinetic energy of rain, J/m2 per mm.
double rainEnergyPerMillimetre(double intensity);

// Parameters A..H of the parametric law.
struct SiltingUpLaw {
    double A = 65.0, B = 12.2, C = 0.52, D = -0.64, E = 0.013, F = -1.03, G = 0.7, H = -0.19;
};

// The law's values for one cell: final and initial infiltration rates (mm/h)
// and the disposition coefficient.
struct SiltingUpRates {
    double finalRate = 0.0;
    double initialRate = 0.0;
    double disposition = 0.0;
};
SiltingUpRates parametricRates(const SiltingUpLaw& law, double grainDiameter, double sandFraction, double tsbb);

// The name of the first parameter whose power has no value for a soil
// without sand ('D' or 'F'), or 0 when the law has a value.
char parameterWithoutValue(const SiltingUpLaw& law, double sandFraction);

// Kinetic energy after the step: the step's energy on uncovered soil, plus
// the previous energy while the rain pause is shorter than its minimum.
// 0 when tsbb is not positive (no tillage).
double accumulatedEnergy(double previous, double energyPerMillimetre, double intensity, double cover,
                         double stepMinutes, double tsbb, double pause, double minimumPause);

// Infiltration capacity of the step in mm.
double infiltrationCapacity(const SiltingUpRates& rates, double energy, double stepMinutes);

// The water on the surface this step (input plus storage) split into what
// may infiltrate and the direct runoff; without tillage nothing runs off.
struct SurfaceWaterSplit {
    double surfaceWater = 0.0;
    double infiltration = 0.0;
    double runoff = 0.0;
};
SurfaceWaterSplit splitSurfaceWater(double input, double storage, double capacity, bool tilled);
