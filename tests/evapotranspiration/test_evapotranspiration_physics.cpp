// The equations of the evapotranspiration module, each against values worked
// out by hand or written out independently here.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "evapotranspiration/evapotranspiration_physics.h"

namespace {

using namespace evapotranspiration;

// Compares the functions of the physics with numbers worked out on paper or with formulas written
// again here, from single terms such as thresholds, pressure and resistances up to the whole
// Penman-Monteith step. For that step a second implementation in this file takes the same inputs,
// so a deliberate change of an equation has to be made in both places. What one vegetation layer
// hands to the next travels in a carry object supplied by the caller, so the tests start from a
// new or reset one.
TEST(EvapotranspirationPhysics, SolveQuadraticAndSunshineThreshold) {
    // Starting at 7 makes an output that was never written visible. The arguments are p and q of
    // x^2 + p x + q. The result counts the distinct real roots; a double root fills both outputs,
    // and no root sets both to 0.
    double x1 = 7.0, x2 = 7.0;
    EXPECT_EQ(solveQuadratic(-3.0, 2.0, x1, x2), 2);  // (x - 1)(x - 2)
    EXPECT_DOUBLE_EQ(x1, 1.0);
    EXPECT_DOUBLE_EQ(x2, 2.0);
    EXPECT_EQ(solveQuadratic(-2.0, 1.0, x1, x2), 1);  // (x - 1)^2
    EXPECT_DOUBLE_EQ(x1, 1.0);
    EXPECT_DOUBLE_EQ(x2, 1.0);
    EXPECT_EQ(solveQuadratic(0.0, 1.0, x1, x2), 0);  // x^2 + 1
    EXPECT_EQ(x1, 0.0);
    EXPECT_EQ(x2, 0.0);

    struct Case {
        std::array<double, 4> cs;
        ThresholdResult result;
        double x0;
    };
    // Cubic: stationary points of 0.072 - 0.808 u + 1.749 u^2 - 0.239 u^3 are
    // the roots of 3 (-0.239) u^2 + 2 (1.749) u - 0.808 = 0.
    const double a = -0.717, b = 3.498, c = -0.808;
    // Since a is negative, the plus sign gives the smaller root: (-3.498 + 3.1494) / -1.434 =
    // 0.2431. The other root, near 4.64, is outside 0 to 1.
    const double low = (-b + std::sqrt(b * b - 4 * a * c)) / (2 * a);
    // A cubic is judged by its stationary points, a lower degree by its roots. The last row shows
    // the difference: u^2 - u^3 has the roots 0 and 1, but 2/3 is expected. Of two candidates
    // within 0 to 1 the larger is taken, and both ends belong to the range, as the results 0 and 1
    // show.
    const Case cases[] = {
        {{0.072, -0.808, 1.749, -0.239}, ThresholdResult::found, low},
        {{0.0, 1.0, 0.0, 0.0}, ThresholdResult::found, 0.0},
        {{-0.25, 1.0, 0.0, 0.0}, ThresholdResult::found, 0.25},
        {{0.5, -1.0, 0.0, 0.0}, ThresholdResult::found, 0.5},
        {{0.5, 1.0, 0.0, 0.0}, ThresholdResult::noRootInRange, 0.0},  // root -0.5
        {{0.5, 0.0, 0.0, 0.0}, ThresholdResult::notAtLeastLinear, 0.0},
        {{0.06, -0.5, 1.0, 0.0}, ThresholdResult::found, 0.3},   // roots 0.2 and 0.3: the larger
        {{0.24, -1.4, 1.0, 0.0}, ThresholdResult::found, 0.2},   // roots 0.2 and 1.2: the smaller
        {{0.25, -1.0, 1.0, 0.0}, ThresholdResult::found, 0.5},   // double root 0.5
        {{1.0, 0.0, 1.0, 0.0}, ThresholdResult::noRootInRange, 0.0},  // no real root
        {{3.0, -4.0, 1.0, 0.0}, ThresholdResult::found, 1.0},    // roots 1 and 3: 1 lies in range
        {{0.0, 0.0, 1.0, -1.0}, ThresholdResult::found, 2.0 / 3.0},  // stationary points 0 and 2/3
    };
    for (const Case& k : cases) {
        const SunshineThreshold t = sunshineThreshold(k.cs);
        EXPECT_EQ(t.result, k.result) << k.cs[0] << " " << k.cs[1];
        if (k.result == ThresholdResult::found) {
            EXPECT_NEAR(t.x0, k.x0, 1e-12) << k.cs[0];
        }
    }
    EXPECT_NEAR(sunshineThreshold({0.072, -0.808, 1.749, -0.239}).x0, 0.243, 0.0005);
}

TEST(EvapotranspirationPhysics, SunshineCloudinessAndDaylight) {
    const std::array<double, 4> cs = {0.072, -0.808, 1.749, -0.239};
    const double x0 = sunshineThreshold(cs).x0;
    EXPECT_EQ(relativeSunshine(cs, x0, x0), 0.0);
    // The cut at the threshold is more than a limit at 0: at u = 0.1 the polynomial gives about
    // +0.008, yet the result has to be 0 because u is below x0.
    EXPECT_EQ(relativeSunshine(cs, x0, 0.1), 0.0);
    const double u = 0.6;
    EXPECT_NEAR(relativeSunshine(cs, x0, u), 0.072 - 0.808 * u + 1.749 * u * u - 0.239 * u * u * u, 1e-12);
    EXPECT_EQ(relativeSunshine({2.0, 0.0, 0.0, 0.0}, -1.0, 0.5), 1.0);  // limited to 1

    EXPECT_NEAR(cloudiness(0.625), 0.727, 0.0005);
    EXPECT_EQ(cloudiness(0.0), 0.997);
    EXPECT_EQ(cloudiness(0.15), 1.0);  // 0.997 + 0.067 - 0.0316 is above 1
    EXPECT_EQ(cloudiness(1.01), 0.0);

    // 0.4 of 1440 minutes is 9.6 hours, split into 10 intervals of 0.96 hours. The number follows
    // the step: the two-day step below has 28.8 daylight hours and 29 intervals, so storage cannot
    // be sized for one day.
    const DaylightIntervals daily = daylightIntervals(1440, 0.4);
    EXPECT_EQ(daily.count, 10);
    EXPECT_NEAR(daily.length, 0.96, 1e-12);
    const DaylightIntervals exact = daylightIntervals(60, 1.0);  // 1 h, not 2 by rounding
    EXPECT_EQ(exact.count, 1);
    EXPECT_NEAR(exact.length, 1.0, 1e-12);
    EXPECT_EQ(daylightIntervals(2880, 0.6).count, 29);  // more than 24 daylight hours

    EXPECT_EQ(dayOfYear(1, 1), 1);
    EXPECT_EQ(dayOfYear(1, 3), 60);
    EXPECT_EQ(dayOfYear(31, 12), 365);
}

TEST(EvapotranspirationPhysics, ClearSkyRadiationAndPressure) {
    // Two sub-intervals of 2 h, cosines 0.5 and 0.8, tau 0.7, pressure 900 hPa.
    const std::vector<double> cz = {0.0, 0.5, 0.8};
    const double p = 900.0;
    // The cosines count from index 1, and entry 0 only fills the place. The exponent divides the
    // relative pressure by the cosine, so a low sun loses more: at 0.5 it is twice what it would
    // be at 1.
    const double expected =
        std::pow(0.7, p / 1013.0 / 0.5) * 1367.0 * 2.0 * 0.5 + std::pow(0.7, p / 1013.0 / 0.8) * 1367.0 * 2.0 * 0.8;
    EXPECT_NEAR(clearSkyRadiation(cz, 2, 2.0, 0.7, p), expected, 1e-9);
    // The middle entry (N/2 + 1 = 2) at or below 0.017: no clear-sky radiation.
    EXPECT_EQ(clearSkyRadiation({0.0, 0.5, 0.017}, 2, 2.0, 0.7, p), 0.0);
    // With no interval the middle index would be 0/2 + 1 = 1, past the end of this one-entry
    // vector, so the function has to return before it looks there.
    EXPECT_EQ(clearSkyRadiation({0.0}, 0, 0.0, 0.7, p), 0.0);

    EXPECT_NEAR(barometricPressure(0.0, 10.0), 1013.0, 1e-12);
    EXPECT_NEAR(barometricPressure(1000.0, 0.0), 1013.0 * std::exp(-1000.0 / 7991.0), 1e-9);
    // Day 10 of January: cos(2 pi 20 / 365).
    EXPECT_NEAR(transmissivity(0.7, 0.1, 10, 1), 0.7 + 0.1 * std::cos(2 * 3.14159265359 * 20 / 365), 1e-12);
}

TEST(EvapotranspirationPhysics, SingleLayerFormulas) {
    // HAMON at 20 degrees, factor 1, a whole day of daylight.
    const double es20 = 6.1078 * std::exp(17.269 * 20 / 257.3);
    EXPECT_NEAR(saturationVapourPressure(20.0), es20, 1e-12);
    EXPECT_NEAR(hamonEvaporation(1.0, 1.0, 20.0, 1440), 5.704, 0.0005);
    EXPECT_NEAR(hamonEvaporation(1.0, 0.6, 20.0, 1440), 0.6 * 0.3302 * 216.7 * es20 / 293.3, 1e-12);
    EXPECT_NEAR(hamonEvaporation(1.0, 1.0, 20.0, 60), 0.3302 * 216.7 * es20 / 293.3 / 24, 1e-12);

    // The monthly factor: December 0, January 1, February 0.5.
    std::array<double, 12> months{};
    // The array has January at 0, the table has it at 1. Entries 0 and 13 repeat December and
    // January, so interpolation across the turn of the year needs no special case.
    months[0] = 1.0;
    months[1] = 0.5;
    const MonthlyTable pec = monthlyTable(months);
    EXPECT_EQ(pec[0], 0.0);
    EXPECT_EQ(pec[13], 1.0);
    // The factor runs linearly between mid-month values. On 20 January 27/31 of January's 1 and
    // 4/31 of February's 0.5 give about 0.935; on 1 and 31 December's side of the year the 0 of
    // December adds nothing.
    EXPECT_NEAR(hamonMonthlyFactor(pec, 1, 1), 16.0 / 30.0, 1e-12);
    EXPECT_NEAR(hamonMonthlyFactor(pec, 15, 1), 1.0, 1e-12);
    EXPECT_NEAR(hamonMonthlyFactor(pec, 31, 12), 15.0 / 31.0, 1e-12);
    EXPECT_NEAR(hamonMonthlyFactor(pec, 20, 1), 27.0 / 31.0 + 0.5 * 4.0 / 31.0, 1e-12);

    // HAUDE at 30 degrees, fh 0.5, dry air: 21.2 mm capped at 7 mm per day.
    EXPECT_NEAR(haudeSaturationVapourPressure(30.0), 42.3, 0.05);
    EXPECT_NEAR(haudeEvaporation(30.0, 0.5, 0.0, 1440), 7.0, 1e-12);
    EXPECT_NEAR(haudeEvaporation(30.0, 0.5, 0.0, 60), 0.291667, 1e-6);
    EXPECT_NEAR(haudeEvaporation(10.0, 0.5, 0.5, 1440), 6.11 * std::exp(176.2 / 253.12) * 0.25, 1e-12);
    EXPECT_NEAR(haudeSaturationVapourPressure(-10.0), 6.11 * std::exp(-224.6 / 262.46), 1e-12);
    EXPECT_EQ(haudeEvaporation(10.0, 0.5, 1.0, 1440), 0.0);

    // WENDLING: (2000 0.36 0.9 + 93) 32 / (150 133).
    EXPECT_NEAR(wendlingEvaporation(2000.0, 0.2, 1.0, 10.0, 1440), 741.0 * 32.0 / 19950.0, 1e-12);
    EXPECT_NEAR(wendlingEvaporation(2000.0, 0.2, 1.0, 10.0, 1440), 1.1886, 0.00005);
    // The formula has the factor T + 22, which is 32 at 10 degrees. At -22.5 it is -0.5, and the
    // negative evaporation that would follow is set to 0.
    EXPECT_EQ(wendlingEvaporation(2000.0, 0.2, 1.0, -22.5, 1440), 0.0);
}

TEST(EvapotranspirationPhysics, TemperatureAmplitudeOfTheDay) {
    std::array<double, 12> months{};
    for (int m = 0; m < 12; ++m) months[m] = m + 1.0;  // January 1 .. December 12
    const MonthlyTable amp = monthlyTable(months);
    // On 1 January December still weighs 14/30.5, which gives about 6.05; on 31 December equal
    // halves of 12 and 1 give 6.5. The divisors 30.5, 27 and 30 change with the date, so these
    // weights are not those of the HAMON factor.
    EXPECT_NEAR(temperatureAmplitude(amp, 1, 1), (16.5 / 30.5) * 1 + (14.0 / 30.5) * 12, 1e-12);
    EXPECT_NEAR(temperatureAmplitude(amp, 15, 3), 3.0 * 30.5 / 30.5, 1e-12);
    EXPECT_NEAR(temperatureAmplitude(amp, 16, 2), (27.0 / 27.0) * 2, 1e-12);
    EXPECT_NEAR(temperatureAmplitude(amp, 31, 12), (15.0 / 30.0) * 12 + (15.0 / 30.0) * 1, 1e-12);
    EXPECT_NEAR(annualTerm(2.0, 365), 2.0, 1e-9);
}

TEST(EvapotranspirationPhysics, Resistances) {
    // Day: 100 / (1 - 0.6^2); night: 1 / (0.0004 * 2).
    EXPECT_NEAR(surfaceResistance(2.0, 1.0, 100.0, true, false), 156.25, 1e-9);
    EXPECT_NEAR(surfaceResistance(2.0, 1.0, 100.0, false, false), 1250.0, 1e-9);
    EXPECT_NEAR(surfaceResistance(2.0, 1.0, 100.0, false, true), 156.25, 1e-9);
    // Without leaves or cover both the day and the night formula would divide by 0, so a fixed
    // 2500 takes their place. An rsc of 0 comes first and gives 0 even with leaves present.
    EXPECT_EQ(surfaceResistance(0.0, 1.0, 100.0, true, false), 2500.0);
    EXPECT_EQ(surfaceResistance(3.0, 1.0, 0.0, true, false), 0.0);
    EXPECT_EQ(surfaceResistance(3.0, 0.0, 100.0, false, false), 2500.0);

    // The roughness enters as ln(20 / z0), the wind as the divisor 1 + 0.54 u, which is 2.08 at u
    // = 2. At z0 = 3 a fixed 25 replaces the logarithm term; at z0 = 2 the term still applies and
    // is 25.03, so the two nearly meet.
    EXPECT_NEAR(aerodynamicResistance(0.1, 0.0), 132.5, 0.05);
    EXPECT_NEAR(aerodynamicResistance(0.1, 2.0), 4.72 * std::log(200.0) * std::log(200.0) / 2.08, 1e-9);
    EXPECT_NEAR(aerodynamicResistance(3.0, 2.0), 25.0 / 2.08, 1e-12);
    EXPECT_NEAR(aerodynamicResistance(2.0, 0.0), 4.72 * std::log(10.0) * std::log(10.0), 1e-12);
}

// The Penman-Monteith result of one layer, written out independently.
struct Independent {
    // Filled by position, inputs first and the four results last, so the order of the fields is
    // tied to the initializers in the tests. The top layer uses energyIn in Wh/m2; a lower layer
    // uses remainingIn, which is already in mm. ra comes in ready, which keeps the aerodynamic
    // formula out of this comparison.
    double t, b, p, e, u, lai, cover, rsc, rsi, z0, k, energyIn, remainingIn, ra, rsoil;
    bool day, top, lowest;
    int step;
    double transpiration, interception, soil, remainingOut;
    void compute() {
        const double L = 694.67 - 0.6589 * t;
        const double es = 6.1078 * std::exp(17.269 * t / (t + 237.3));
        const double delta = 25029.0 * std::exp(17.26 * t / (t + 237.3)) / std::pow(t + 237.3, 2);
        const double gamma = 1.6158 * p / (2500.8 - 2.372 * t);
        const double frac = cover * (1 - std::exp(-k * lai));
        double absorbed;
        if (top) {
            absorbed = energyIn / L * frac;
            // At night the energy is negative. The limit to 0 keeps that loss from being passed on
            // to the soil or to a lower layer.
            remainingOut = std::max(0.0, energyIn / L - absorbed);
        } else {
            absorbed = remainingIn * frac;
            remainingOut = std::max(0.0, remainingIn - absorbed);
        }
        double rs;
        if (lai > 0 && cover > 0 && rsc > 0)
            rs = day ? rsc / (1 - std::pow(0.6, lai * cover)) : 1 / (0.0004 * lai * cover);
        else
            rs = rsc > 0 ? 2500 : 0;
        const double da = b * step * 60 * 0.216876 * std::max(0.0, es - e) / (t + 273.15) / ra;
        // Both results share the absorbed energy and the drying term and differ only in their
        // resistance. The soil gets the energy that the canopy let through instead.
        transpiration = (delta / gamma * absorbed + da) / (rs / ra + delta / gamma + 1);
        interception = (delta / gamma * absorbed + da) / (rsi / ra + delta / gamma + 1);
        soil = lowest ? (delta / gamma * remainingOut + da) / (rsoil / ra + delta / gamma + 1) : 0.0;
    }
};

TEST(EvapotranspirationPhysics, PenmanMonteithOneLayerDailyStep) {
    // Daily step, day fraction 0.5, T 15, e 8 hPa, no wind, SW 3000 Wh/m2,
    // sunshine 0.6, CG[0] 0.25.
    PenmanMonteithLayer in;
    // Extinction and the two layer flags are not set here, so the 0.3 and the two true values
    // given to Independent have to agree with the defaults of PenmanMonteithLayer.
    in.stepMinutes = 1440;
    in.temperature = 15.0;
    in.pressure = 1000.0;
    in.vapourPressure = 8.0;
    in.windSpeed = 0.0;
    in.lai = 2.0;
    in.cover = 1.0;
    in.rsc = 100.0;
    in.rsi = 50.0;
    in.z0 = 0.1;
    in.soilResistance = 200.0;
    in.shortWave = 3000.0;
    in.sunshine = 0.6;
    in.diffuseFraction = 0.25;
    // The long-wave loss over 12 hours: the cloud term is 0.25 + 0.75 x 0.6 = 0.7 and the loss
    // about 972 Wh/m2. By day (3000 - 972) x 0.9, about 1825, is left; at night the loss stands
    // alone as negative energy.
    const double rnlDay = (0.48 - 0.065 * std::sqrt(8.0)) * (0.25 + 0.75 * 0.6) * std::pow(288.15, 4) * 0.5 * 24 *
                          5.67e-8;
    const double ra = 4.72 * std::log(200.0) * std::log(200.0);
    for (const bool day : {false, true}) {
        PenmanMonteithCarry carry;
        in.isDay = day;
        in.b = 0.5;
        const PenmanMonteithResult r = penmanMonteith(in, carry);
        Independent x{15, 0.5, 1000, 8, 0, 2, 1, 100, 50, 0.1, 0.3, day ? (3000 - rnlDay) * 0.9 : -rnlDay, 0, ra,
                      200, day, true, true, 1440, 0, 0, 0, 0};
        x.compute();
        EXPECT_NEAR(r.transpiration, x.transpiration, 1e-9 * std::abs(x.transpiration)) << day;
        EXPECT_NEAR(r.interception, x.interception, 1e-9 * std::abs(x.interception)) << day;
        EXPECT_NEAR(r.soilEvaporation, x.soil, 1e-9 * std::abs(x.soil) + 1e-15) << day;
        EXPECT_NEAR(carry.ra, ra, 1e-9);
        // Day and night have separate remainders, so computing one does not overwrite what the
        // other leaves for the layer below.
        EXPECT_NEAR(day ? carry.remainingDay : carry.remainingNight, x.remainingOut, 1e-12);
        EXPECT_GT(r.transpiration, 0.0);
    }
    // A net-radiation input is shared by the fraction b and takes no 0.9.
    PenmanMonteithCarry carry;
    in.isDay = true;
    in.b = 0.7;
    in.hasNetRadiation = true;
    in.netRadiation = 2000.0;
    // The short-wave value of 3000 is still set and has to be ignored: 0.7 x 2000 = 1400 is the
    // whole energy.
    const PenmanMonteithResult r = penmanMonteith(in, carry);
    Independent x{15, 0.7, 1000, 8, 0, 2, 1, 100, 50, 0.1, 0.3, 1400, 0, ra, 200, true, true, true, 1440, 0, 0, 0, 0};
    x.compute();
    EXPECT_NEAR(r.transpiration, x.transpiration, 1e-9 * x.transpiration);
}

TEST(EvapotranspirationPhysics, PenmanMonteithLowerLayerAndOpenWater) {
    PenmanMonteithLayer in;
    in.temperature = 10.0;
    in.pressure = 950.0;
    in.vapourPressure = 6.0;
    in.windSpeed = 2.0;
    in.isDay = true;
    in.b = 0.5;
    in.lai = 1.5;
    in.cover = 0.8;
    in.rsc = 80.0;
    in.rsi = 40.0;
    in.extinction = 0.5;
    in.laiScale = 12.0;
    in.cumulativeLai = 3.0;
    // A lower layer lives on the remainder and the ra that the top layer left in the carry, so
    // layers have to be computed from the top down.
    in.topLayer = false;
    in.lowestLayer = true;
    in.soilResistance = 150.0;
    PenmanMonteithCarry carry{100.0, 0.0, 2.0};
    const PenmanMonteithResult r = penmanMonteith(in, carry);
    // ra of the layer: 100 + 12 * 3; it takes its share of the 2 mm left.
    Independent x{10, 0.5, 950, 6, 2, 1.5, 0.8, 80, 40, 0.1, 0.5, 0, 2.0, 136.0, 150, true, false, true, 1440,
                  0, 0, 0, 0};
    x.compute();
    EXPECT_NEAR(r.transpiration, x.transpiration, 1e-9 * x.transpiration);
    EXPECT_NEAR(r.interception, x.interception, 1e-9 * x.interception);
    EXPECT_NEAR(r.soilEvaporation, x.soil, 1e-9 * x.soil);
    // The layer absorbs 0.8 x (1 - exp(-0.75)) = 0.422 of the 2 mm, which leaves about 1.156 mm
    // for the soil.
    EXPECT_NEAR(carry.remainingDay, 2.0 * (1 - 0.8 * (1 - std::exp(-0.75))), 1e-12);
    EXPECT_EQ(carry.ra, 100.0);  // a lower layer keeps the top layer's ra

    // An upper layer gets no soil evaporation.
    in.lowestLayer = false;
    // Reset because the call before used up part of the day remainder.
    carry = {100.0, 0.0, 2.0};
    EXPECT_EQ(penmanMonteith(in, carry).soilEvaporation, 0.0);

    // Open water as the only layer: no interception, no soil evaporation; all
    // the radiation feeds the transpiration with rs 0.
    PenmanMonteithLayer w = in;
    // The copied layer has both flags false, so they are set again. It also brings rsi = 40 with
    // it, so the zero interception expected below is not due to a missing resistance.
    w.topLayer = w.lowestLayer = true;
    w.openWater = true;
    w.lai = w.cover = w.rsc = 0.0;
    w.z0 = 0.001;
    w.hasNetRadiation = true;
    w.netRadiation = 4000.0;
    carry = {};
    const PenmanMonteithResult o = penmanMonteith(w, carry);
    const double raw = 4.72 * std::pow(std::log(20000.0), 2) / 2.08;
    // With cover 0 nothing is absorbed: the energy is the 0.5 * 4000 Wh/m2 left.
    const double L = 694.67 - 0.6589 * 10;
    const double dg = 25029.0 * std::exp(172.6 / 247.3) / std::pow(247.3, 2) / (1.6158 * 950 / (2500.8 - 23.72));
    const double da = 0.5 * 1440 * 60 * 0.216876 * (6.1078 * std::exp(172.69 / 247.3) - 6) / 283.15 / raw;
    // With rs = 0 the term rs / ra drops out and the denominator is dg + 1.
    EXPECT_NEAR(o.transpiration, (dg * 2000 / L + da) / (dg + 1), 1e-9 * o.transpiration);
    EXPECT_EQ(o.interception, 0.0);
    EXPECT_EQ(o.soilEvaporation, 0.0);
    EXPECT_NEAR(carry.ra, raw, 1e-9);
}

}  // namespace
