/*
 * Provides the formulas from which evaporation per time step is computed: calendar and monthly
 * interpolation, sunshine and radiation, and the Hamon, Wendling, Haude and Penman-Monteith
 * methods. The functions keep no state of their own. Only penmanMonteith passes values between
 * calls, through a carry record, so the layers of a cell must be computed from the top down. Its
 * energy terms are in Wh/m2 and become mm of water when divided by the latent heat in Wh/kg.
 */
#include "evapotranspiration/evapotranspiration_physics.h"

#include <algorithm>
#include <cmath>

#include "framework/calendar.h"

namespace evapotranspiration {

namespace {
constexpr double pi = 3.14159265359;
// The Penman-Monteith form (Delta/gamma energy + Da) / (r / ra + Delta/gamma + 1).
double combination(double deltaOverGamma, double energy, double da, double resistance, double ra) {
    // A resistance of 0 leaves only energy and aerodynamic resistance as limits; a larger one
    // lowers the result. ra must not be 0.
    return (deltaOverGamma * energy + da) / (resistance / ra + deltaOverGamma + 1.0);
}
}  // namespace

// Entry 0 repeats December and entry 13 January, so the interpolations can read month - 1 and
// month + 1 without wrapping around the year.
MonthlyTable monthlyTable(const std::array<double, 12>& januaryToDecember) {
    MonthlyTable t{};
    for (int m = 1; m <= 12; ++m) t[m] = januaryToDecember[m - 1];
    t[0] = januaryToDecember[11];
    t[13] = januaryToDecember[0];
    return t;
}

// The evaporation models run on a common year of 365 days, as their annual
// terms do: February has 28 days in every year.
int monthLength(int month) { return calendar::daysInCommonYearMonth(std::clamp(month, 1, 12)); }

// 1 March gives 1 + 31 + 28 = 60 in every year.
int dayOfYear(int day, int month) {
    int sum = day;
    for (int m = 1; m < month && m <= 12; ++m) sum += calendar::daysInCommonYearMonth(m);
    return sum;
}

double saturationVapourPressure(double temperature) {
    return 6.1078 * std::exp(17.269 * temperature / (temperature + 237.3));
}

// Solves x * x + a * x + b = 0, so callers divide by the leading coefficient first. With two roots
// x1 is the smaller: a = -3, b = 2 gives 1 and 2.
int solveQuadratic(double a, double b, double& x1, double& x2) {
    const double d = a * a / 4.0 - b;
    if (d > 0.0) {
        x1 = -a / 2.0 - std::sqrt(d);
        x2 = -a / 2.0 + std::sqrt(d);
        return 2;
    }
    if (d == 0.0) {
        x1 = x2 = -a / 2.0;
        return 1;
    }
    x1 = x2 = 0.0;
    return 0;
}

SunshineThreshold sunshineThreshold(const std::array<double, 4>& cs) {
    SunshineThreshold t;
    const auto inRange = [](double x) { return x >= 0.0 && x <= 1.0; };
    double x1 = 0.0, x2 = 0.0;
    int roots = 0;
    if (cs[3] != 0.0) {
        // With a cubic term these are the points where the slope of the polynomial is zero, not
        // its roots; the lower degrees below use the roots themselves.
        roots = solveQuadratic(2.0 * cs[2] / (3.0 * cs[3]), cs[1] / (3.0 * cs[3]), x1, x2);
    } else if (cs[2] != 0.0) {
        roots = solveQuadratic(cs[1] / cs[2], cs[0] / cs[2], x1, x2);
    } else if (cs[1] != 0.0) {
        t.x0 = -cs[0] / cs[1];
        if (!inRange(t.x0)) t.result = ThresholdResult::noRootInRange;
        return t;
    } else {
        t.result = ThresholdResult::notAtLeastLinear;
        return t;
    }
    // The larger root is preferred and the smaller one is used only if the larger lies outside
    // 0..1.
    if (roots == 2 && inRange(std::max(x1, x2))) {
        t.x0 = std::max(x1, x2);
    } else if (roots == 2 && inRange(std::min(x1, x2))) {
        t.x0 = std::min(x1, x2);
    } else if (roots == 1 && inRange(x1)) {
        t.x0 = x1;
    } else {
        t.result = ThresholdResult::noRootInRange;
    }
    return t;
}

double cubic(const std::array<double, 4>& c, double x) { return c[0] + c[1] * x + c[2] * x * x + c[3] * x * x * x; }

double relativeSunshine(const std::array<double, 4>& cs, double x0, double u) {
    if (u <= x0) return 0.0;
    return std::clamp(cubic(cs, u), 0.0, 1.0);
}

double cloudiness(double u) {
    if (u > 1.0) return 0.0;
    // The polynomial slightly exceeds 1 for small u, for example 1.03 at u = 0.2, hence the upper
    // limit.
    return std::min(1.0, 0.997 + 0.4473 * u - 1.4059 * u * u);
}

DaylightIntervals daylightIntervals(int stepMinutes, double dayFraction) {
    DaylightIntervals d;
    d.hours = stepMinutes / 60.0 * dayFraction;
    // A daily step with a day fraction of 0.52 has 12.48 h of daylight, giving 13 intervals of
    // 0.96 h. Subtracting 0.001 keeps rounding noise just above a whole hour from adding an
    // interval.
    d.count = static_cast<int>(std::ceil(d.hours - 0.001));
    if (d.count < 0) d.count = 0;
    d.length = d.count > 0 ? d.hours / d.count : 0.0;
    return d;
}

double transmissivity(double mean, double amplitude, int day, int month) {
    // The day of the year is approximated with months of 30.5 days and shifted by 10, so a
    // positive amplitude peaks around 20 December.
    return mean + amplitude * std::cos(2.0 * pi * (30.5 * (month - 1) + 10 + day) / 365.0);
}

double barometricPressure(double elevation, double temperature) {
    return 1013.0 * std::exp(-elevation / (7991.0 + 29.33 * temperature));
}

double clearSkyRadiation(const std::vector<double>& cosZenith, int count, double length, double tau,
                         double pressure) {
    // cosZenith is read from index 1. If the sun in the middle interval, number 7 of 13, stands no
    // higher than about 1 degree, the whole sum is taken as 0.
    if (count < 1 || count / 2 + 1 >= static_cast<int>(cosZenith.size()) || cosZenith[count / 2 + 1] <= 0.017)
        return 0.0;
    double sum = 0.0;
    for (int i = 1; i <= count && i < static_cast<int>(cosZenith.size()); ++i) {
        const double cz = cosZenith[i];
        // The exponent is the relative air mass: a low sun or a higher pressure lengthens the path
        // and weakens the beam. With length in hours the sum is in Wh/m2.
        sum += std::pow(tau, (pressure / 1013.0) / cz) * 1367.0 * length * cz;
    }
    return sum;
}

double hamonMonthlyFactor(const MonthlyTable& pec, int day, int month) {
    // The table value applies at mid-month and the two weights add up to 1. Day 1 takes 14/30 of
    // the previous month and 16/30 of this one; day 15 takes this month alone.
    if (day <= 15) return ((15.0 - day) / 30.0) * pec[month - 1] + ((day + 15.0) / 30.0) * pec[month];
    const double ml = monthLength(month);
    return ((ml + 16.0 - day) / ml) * pec[month] + ((day - 16.0) / ml) * pec[month + 1];
}

double hamonEvaporation(double factor, double dayFraction, double temperature, int stepMinutes) {
    const double etp = 2.0 * 0.1651 * factor * dayFraction * 216.7 * saturationVapourPressure(temperature) /
                       (temperature + 273.3) * stepMinutes / 1440.0;
    return std::max(0.0, etp);
}

double wendlingEvaporation(double radiation, double albedo, double fk, double temperature, int stepMinutes) {
    const double etp = (radiation * 0.36 * (1.1 - albedo) + fk * 93.0) * (temperature + 22.0) /
                       (150.0 * (temperature + 123.0)) * stepMinutes / 1440.0;
    // Below -22 degrees the temperature factor turns negative, which the limit cuts off.
    return std::max(0.0, etp);
}

double haudeSaturationVapourPressure(double temperature) {
    if (temperature >= 0.0) return 6.11 * std::exp(17.62 * temperature / (temperature + 243.12));
    return 6.11 * std::exp(22.46 * temperature / (temperature + 272.46));
}

double haudeEvaporation(double temperature14, double fh, double relativeHumidity, int stepMinutes) {
    const double daily = haudeSaturationVapourPressure(temperature14) * fh * (1.0 - relativeHumidity);
    // relativeHumidity is a fraction here, not a percentage. The cap of 7 mm applies to the daily
    // sum before scaling, so an hourly step yields at most 0.29 mm.
    return std::max(0.0, std::min(7.0, daily) * stepMinutes / 1440.0);
}

double temperatureAmplitude(const MonthlyTable& amplitude, int day, int month) {
    if (day <= 15)
        return ((day + 15.5) / 30.5) * amplitude[month] + ((15.0 - day) / 30.5) * amplitude[month - 1];
    const double ml = monthLength(month);
    // Day 16 gives this month full weight, and 31 January weighs January and February equally at
    // 15/30.
    return ((ml + 15.0 - day) / (ml - 1.0)) * amplitude[month] + ((day - 16.0) / (ml - 1.0)) * amplitude[month + 1];
}

double annualTerm(double annualVariability, int dayOfYear) {
    return annualVariability * std::cos(2.0 * pi * dayOfYear / 365.0);
}

// In Wh/kg; times 3.6 this is the 2500.8 - 2.372 * temperature in kJ/kg used by
// psychrometricConstant.
double latentHeat(double temperature) { return 694.67 - 0.6589 * temperature; }

double saturationSlope(double temperature) {
    const double t = temperature + 237.3;
    return 25029.0 * std::exp(17.26 * temperature / t) / (t * t);
}

double psychrometricConstant(double pressure, double temperature) {
    return 1.6158 * pressure / (2500.8 - 2.372 * temperature);
}

double aerodynamicResistance(double z0, double windSpeed) {
    // Both forms meet at z0 = 2, where 4.72 * ln(10)^2 is about 25. Calm air leaves the divisor at
    // 1, so the resistance stays finite.
    if (z0 > 2.0) return 25.0 / (1.0 + 0.54 * windSpeed);
    const double l = std::log(20.0 / z0);
    return 4.72 * l * l / (1.0 + 0.54 * windSpeed);
}

double surfaceResistance(double lai, double cover, double rsc, bool isDay, bool openWater) {
    if (lai > 0.0 && cover > 0.0 && rsc > 0.0) {
        // With rsc 60, lai 4 and full cover the divisor is 1 - 0.6^4 = 0.87, giving about 69. At
        // night the same canopy gets 1 / 0.0016 = 625, whatever its rsc.
        if (isDay || openWater) return rsc / (1.0 - std::pow(0.6, lai * cover));
        return 1.0 / (0.0004 * lai * cover);
    }
    // Without leaves or cover a positive rsc gives a high fixed resistance; an rsc of 0 or less
    // means no surface resistance.
    return rsc > 0.0 ? 2500.0 : 0.0;
}

double longWaveLoss(double vapourPressure, double diffuseFraction, double sunshine, double temperature, double b,
                    int stepMinutes) {
    const double tk = temperature + 273.15;
    // diffuseFraction is the share of the loss that remains without any sunshine; full sunshine
    // gives the whole loss.
    return (0.48 - 0.065 * std::sqrt(vapourPressure)) * (diffuseFraction + (1.0 - diffuseFraction) * sunshine) * tk *
           tk * tk * tk * b * (stepMinutes / 60.0) * 5.67e-8;
}

// The top layer turns radiation into available energy and sets carry.ra; each lower layer takes
// its share of what the layers above left. Day and night have separate remainders, so both can be
// followed with one carry.
PenmanMonteithResult penmanMonteith(const PenmanMonteithLayer& in, PenmanMonteithCarry& carry) {
    PenmanMonteithResult r;
    const double lh = latentHeat(in.temperature);
    double& remaining = in.isDay ? carry.remainingDay : carry.remainingNight;
    // An extinction of 0.5 with lai 4 and full cover absorbs 1 - exp(-2) = 0.86 of the energy.
    const double share = in.cover * (1.0 - std::exp(-in.extinction * in.lai));
    double absorbed = 0.0;
    if (in.topLayer) {
        double e = 0.0;
        if (in.hasNetRadiation) {
            e = in.b * in.netRadiation / lh;
        } else {
            const double rnl = longWaveLoss(in.vapourPressure, in.diffuseFraction, in.sunshine, in.temperature, in.b,
                                            in.stepMinutes);
            // At night only the long-wave loss counts, so e is normally negative. The remainder is
            // then held at 0 and lower layers receive no energy.
            e = in.isDay ? (in.shortWave - rnl) * 0.9 / lh : -rnl / lh;
        }
        absorbed = e * share;
        remaining = std::max(0.0, e - absorbed);
    } else {
        absorbed = remaining * share;
        remaining = std::max(0.0, remaining - absorbed);
    }
    const double es = saturationVapourPressure(in.temperature);
    const double dg = saturationSlope(in.temperature) / psychrometricConstant(in.pressure, in.temperature);
    const double deficit = std::max(0.0, es - in.vapourPressure);
    if (in.topLayer) carry.ra = aerodynamicResistance(in.z0, in.windSpeed);
    // Lower layers add a resistance that grows with cumulativeLai to the value stored by the top
    // layer.
    const double ra = in.topLayer ? carry.ra : carry.ra + in.laiScale * in.cumulativeLai;
    const double rs = surfaceResistance(in.lai, in.cover, in.rsc, in.isDay, in.openWater);
    // The deficit becomes a vapour density in kg/m3; dividing by ra and multiplying by the seconds
    // of the step gives mm.
    const double da = in.b * in.stepMinutes * 60.0 * 0.216876 * deficit / (in.temperature + 273.15) / ra;
    // Open water also uses the energy that would otherwise pass to the layers or soil below.
    const double energy = in.openWater ? absorbed + remaining : absorbed;
    r.transpiration = combination(dg, energy, da, rs, ra);
    if (!in.openWater) {
        r.interception = combination(dg, energy, da, in.rsi, ra);
        // Soil evaporation draws on the energy left under the last layer, so it is computed once
        // per layer stack.
        if (in.lowestLayer) r.soilEvaporation = combination(dg, remaining, da, in.soilResistance, ra);
    }
    return r;
}

}  // namespace evapotranspiration
