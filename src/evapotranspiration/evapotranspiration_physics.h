#pragma once
// The equations of the evapotranspiration module as plain functions: the
// radiation balance of a step (clear-sky radiation, relative global radiation
// and sunshine, cloudiness), the single-layer formulas HAMON, WENDLING and
// HAUDE, the daily temperature split and Penman-Monteith for one vegetation
// layer and one part (day or night) of a step.
//
// Temperatures in degrees Celsius, pressures in hPa, radiation in Wh/m2 per
// step, evaporation in mm per step, resistances in s/m, lengths in m.

#include <array>
#include <vector>

namespace evapotranspiration {

// Monthly tables hold 14 entries: index 0 December, 1..12 January..December,
// 13 January again.
using MonthlyTable = std::array<double, 14>;
MonthlyTable monthlyTable(const std::array<double, 12>& januaryToDecember);

// Length of a month (February always 28 days) and the day of the year.
int monthLength(int month);
int dayOfYear(int day, int month);

// 6.1078 exp(17.269 T / (T + 237.3)), hPa.
double saturationVapourPressure(double temperature);

// Solves x^2 + a x + b = 0: 2 roots (x1 < x2), 1 double root or 0 (both 0).
int solveQuadratic(double a, double b, double& x1, double& x2);

// The relative global radiation below which the relative sunshine duration
// is 0, from the coefficients of the sunshine cubic.
enum class ThresholdResult { found, noRootInRange, notAtLeastLinear };
struct SunshineThreshold {
    ThresholdResult result = ThresholdResult::found;
    double x0 = 0.0;
};
SunshineThreshold sunshineThreshold(const std::array<double, 4>& cs);

// Cubic c0 + c1 x + c2 x^2 + c3 x^3.
double cubic(const std::array<double, 4>& c, double x);
// Relative sunshine from the relative global radiation u: 0 at or below x0,
// else the sunshine cubic limited to 0..1.
double relativeSunshine(const std::array<double, 4>& cs, double x0, double u);

// 0.997 + 0.4473 u - 1.4059 u^2, at most 1, for u <= 1; 0 for u > 1.
double cloudiness(double u);

// Daylight sub-intervals of a step: h = step hours * day fraction,
// N = ceil(h - 0.001), each dh = h / N hours long.
struct DaylightIntervals {
    int count = 0;
    double hours = 0.0;
    double length = 0.0;
};
DaylightIntervals daylightIntervals(int stepMinutes, double dayFraction);

// Transmissivity of the clear sky on a day of a month.
double transmissivity(double mean, double amplitude, int day, int month);

// 1013 exp(-z / (7991 + 29.33 T)).
double barometricPressure(double elevation, double temperature);

// Clear-sky radiation of the daylight hours: the sum over the sub-intervals
// of tau^((p / 1013) / cz_i) 1367 dh cz_i. cosZenith[0] is unused; entries
// 1..N hold the cosines at the midpoints. 0 when the middle entry N/2 + 1 is
// not above 0.017 or there are no sub-intervals.
double clearSkyRadiation(const std::vector<double>& cosZenith, int count, double length, double tau,
                         double pressure);

// HAMON's monthly factor on a day, interpolated between the middles of the
// months.
double hamonMonthlyFactor(const MonthlyTable& pec, int day, int month);
// 2 * 0.1651 P dayFraction 216.7 es(T) / (T + 273.3) step / 1440, at least 0.
double hamonEvaporation(double factor, double dayFraction, double temperature, int stepMinutes);
// (R 0.36 (1.1 - albedo) + fk 93) (T + 22) / (150 (T + 123)) step / 1440,
// at least 0.
double wendlingEvaporation(double radiation, double albedo, double fk, double temperature, int stepMinutes);
// Saturation vapour pressure of the HAUDE formula (different coefficients
// above and below freezing).
double haudeSaturationVapourPressure(double temperature);
// es fh (1 - r), at least 0 and at most 7 mm per day, scaled to the step.
double haudeEvaporation(double temperature14, double fh, double relativeHumidity, int stepMinutes);

// The daily temperature amplitude of a day from the monthly table.
double temperatureAmplitude(const MonthlyTable& amplitude, int day, int month);
// The annual term annualVariability cos(2 pi dayOfYear / 365).
double annualTerm(double annualVariability, int dayOfYear);

// Penman-Monteith constants.
double latentHeat(double temperature);           // Wh/m2 per mm
double saturationSlope(double temperature);      // hPa/K
double psychrometricConstant(double pressure, double temperature);
// 4.72 (ln(20 / z0))^2 / (1 + 0.54 u) for z0 <= 2 m, else 25 / (1 + 0.54 u).
double aerodynamicResistance(double z0, double windSpeed);
// rsc / (1 - 0.6^(LAI cover)) by day and for open water, 1 / (0.0004 LAI
// cover) by night; with no leaves, cover or rsc: 2500 when rsc > 0, else 0.
double surfaceResistance(double lai, double cover, double rsc, bool isDay, bool openWater);
// Net long-wave loss of the part b of the step, Wh/m2.
double longWaveLoss(double vapourPressure, double diffuseFraction, double sunshine, double temperature, double b,
                    int stepMinutes);

// One layer of one cell for one part of the step.
struct PenmanMonteithLayer {
    double temperature = 0.0;
    double b = 0.0;  // day or night fraction of the step
    bool isDay = false;
    int stepMinutes = 1440;
    double pressure = 1013.0;
    double vapourPressure = 0.0;
    double windSpeed = 0.0;
    double lai = 0.0, cover = 0.0, rsc = 0.0, rsi = 0.0, z0 = 0.1;
    double extinction = 0.3, laiScale = 10.0;
    double cumulativeLai = 0.0;  // summed over the layers above
    bool topLayer = true, lowestLayer = true, openWater = false;
    double soilResistance = 0.0;
    // Top layer: either the net radiation of the whole step (hasNetRadiation)
    // or the computed balance from SW, the sunshine s and CG[0].
    bool hasNetRadiation = false;
    double netRadiation = 0.0;
    double shortWave = 0.0, sunshine = 0.0, diffuseFraction = 0.2;
};
// Carried from layer to layer and from the night to the day call.
struct PenmanMonteithCarry {
    double ra = 0.0;
    double remainingNight = 0.0;
    double remainingDay = 0.0;
};
struct PenmanMonteithResult {
    double transpiration = 0.0;
    double interception = 0.0;
    double soilEvaporation = 0.0;
};
PenmanMonteithResult penmanMonteith(const PenmanMonteithLayer& in, PenmanMonteithCarry& carry);

}  // namespace evapotranspiration
