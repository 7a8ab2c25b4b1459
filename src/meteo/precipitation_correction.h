#pragma once
// Gauge undercatch of precipitation: the correction factor grows linearly
// with the wind speed, with one pair of coefficients for rain and another
// for snow, the phase chosen by the air temperature.  Also the correction of
// an elevation profile of precipitation: each zone's line is refitted to the
// corrected values of its elevation range.

#include <array>
#include <functional>

struct UndercatchCoefficients {
    // At or below this air temperature (degrees Celsius) precipitation is snow.
    double thresholdTemperature = 0.0;
    double rainConstant = 1.0;
    double rainSlope = 0.0;
    double snowConstant = 1.0;
    double snowSlope = 0.0;

    double rainFactor(double windSpeed) const { return rainSlope * windSpeed + rainConstant; }
    double factor(double temperature, double windSpeed) const {
        return temperature <= thresholdTemperature ? snowSlope * windSpeed + snowConstant : rainFactor(windSpeed);
    }
};

// An elevation profile of precipitation in three zones: intercepts a[1..3]
// and gradients b[1..3] (element 0 holds no zone), zone 1 below the lower
// limit L, zone 3 above the upper limit U.
struct PrecipitationProfile {
    double lower = 0.0;
    double upper = 0.0;
    std::array<double, 4> a{};
    std::array<double, 4> b{};
};

// Replaces a and b of one zone by the least-squares line through the samples
// (z, (b z + a) factorAt(z)) at z = start, start + step, ... while
// within(z).  Without a spread of the samples the line is multiplied by the
// factor at start; without samples it stays.
void refitZone(double& a, double& b, double start, double step, const std::function<bool(double)>& within,
               const std::function<double(double)>& factorAt);

// Corrects the zones of the profile that are in use: with L > 0 zone 1 (up
// to L), else zone 2 (from 0 up to U; multiplied by the factor at 0 when U
// is not above 0); zone 3 when U lies below elevationLimit (sampled from U to
// 2 U or elevationLimit, whichever is higher).  Then the zones are joined
// again: with L > 0 zone 2 runs from zone 1 at L to zone 3 at U (zone 1's
// line when U equals L), else, when zone 3 was refitted, U moves to where
// zones 2 and 3 meet if their gradients differ by more than 0.0001.
void correctProfile(PrecipitationProfile& p, double elevationLimit, const std::function<double(double)>& factorAt);
