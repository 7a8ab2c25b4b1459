/*
 * Works out where the sun stands, when it rises and sets and how much of a time step is dark. The
 * functions in namespace solar take plain numbers and keep no state; the teilmodellklasse methods
 * at the end feed them the module's meridian, month lengths and equation-of-time table.
 * Declination and equation of time come first, since elevation, position and sunrise start from
 * them. computeDaylightFraction chains these results for the current step and stores them in
 * members, so the step's date and hour must be set before it runs.
 */
#include "framework/solar_geometry.h"

#include <algorithm>
#include <cmath>

#include "framework/teilmodellklasse.h"

namespace solar {

namespace {
double rad(double degrees, double piValue) { return degrees * piValue / 180.0; }
// Rounding can carry a cosine a hair beyond +-1 (a sun in the zenith); acos
// and the square root of 1 - cos^2 must not turn that into NaN.
double clampUnit(double x) { return std::clamp(x, -1.0, 1.0); }
}  // namespace

double declination(int day, int daysBeforeMonth) {
    // The divisor is 365 / (2 pi), which turns days into radians of a yearly circle. Day 21 with
    // 334 days before the month gives 365, a cosine of 1 and the yearly minimum of -23.4 degrees.
    return -23.4 * std::cos((day + daysBeforeMonth + 10) / 58.09155423);
}

double equationOfTime(int day, int monthLength, double firstOfMonthMinutes, double firstOfNextMonthMinutes) {
    // Held as double so that the divisions by n are not cut to whole numbers. On day 1 the weights
    // are 1 and 0, on day 16 of 30 they are one half each.
    const double n = monthLength;
    return ((n - day + 1) / n) * firstOfMonthMinutes / 60.0 + ((day - 1) / n) * firstOfNextMonthMinutes / 60.0;
}

double cosZenith(double hourAngle, double latitudeDeg, double declinationDeg, double piValue) {
    const double phi = rad(latitudeDeg, piValue);
    const double delta = rad(declinationDeg, piValue);
    return clampUnit(std::cos(hourAngle) * std::cos(phi) * std::cos(delta) + std::sin(phi) * std::sin(delta));
}

double elevation(double declinationDeg, double equationOfTimeHours, double latitudeDeg, double longitudeDeg,
                 double meridianDeg, double hour, double piValue) {
    // East counts positive, and 15 degrees make one hour. With meridian 15, longitude 10 and no
    // equation of time, clock hour 12 is solar time 11.67 and the hour angle below is 5 degrees.
    const double solarTime = hour - (meridianDeg - longitudeDeg) / 15.0 + equationOfTimeHours;
    const double hourAngle = rad((12.0 - solarTime) * 15.0, piValue);
    const double cz = cosZenith(hourAngle, latitudeDeg, declinationDeg, piValue);
    const double zenith = std::acos(cz) * 180.0 / piValue;
    // Zenith angles of 80 and 100 degrees both return 10, so the sign does not tell day from night
    // here; position returns a negative elevation for the second.
    return cz < 0.0 ? zenith - 90.0 : 90.0 - zenith;
}

Position position(double declinationDeg, double equationOfTimeHours, double latitudeDeg, double longitudeDeg,
                  double meridianDeg, double hour, double piValue) {
    const double phi = std::fmod(latitudeDeg, 360.0);
    const double lambda = std::fmod(longitudeDeg, 360.0);
    // fmod keeps the sign of its first argument, so 24 is added before it: a solar time of -0.3
    // becomes 23.7. The comparison with 12 below relies on this range.
    const double solarTime = std::fmod(hour - (meridianDeg - lambda) / 15.0 + equationOfTimeHours + 24.0, 24.0);
    const double hourAngle = (12.0 - solarTime) / 12.0 * piValue;
    const double cz = cosZenith(hourAngle, phi, declinationDeg, piValue);
    const double sz = std::sqrt(1.0 - cz * cz);
    Position p;
    p.elevation = piValue / 2.0 - std::acos(cz);
    const double delta = rad(declinationDeg, piValue);
    // Cosine of the azimuth from north. With the sun in the zenith sz is 0 and c is NaN or
    // infinite, which fails the range test below and takes the fixed value there.
    const double c =
        (std::sin(delta) * std::cos(rad(phi, piValue)) - std::sin(rad(phi, piValue)) * std::cos(delta) * std::cos(hourAngle)) /
        sz;
    p.azimuth = (c > -1.0 && c < 1.0) ? std::acos(c) : 3.14159265359;
    // acos covers 0 to pi, the eastern half, so after solar noon the angle is mirrored: 1.5
    // becomes about 4.78.
    if (solarTime > 12.0) p.azimuth = 6.28318530718 - p.azimuth;
    return p;
}

double cosAngleBetween(double azimuth1, double zenith1, double azimuth2, double zenith2) {
    return std::sin(zenith1) * std::sin(zenith2) * std::cos(azimuth2 - azimuth1) + std::cos(zenith1) * std::cos(zenith2);
}

double sunsetParameter(double latitudeDeg, double declinationDeg, double piValue) {
    const double phi = rad(latitudeDeg, piValue);
    const double delta = rad(declinationDeg, piValue);
    return (std::sin(phi) / std::cos(phi)) * (std::sin(delta) / std::cos(delta));
}

SunTimes sunriseSunset(double declinationDeg, double equationOfTimeHours, double latitudeDeg, double longitudeDeg,
                       double meridianDeg, double piValue) {
    const double phi = std::fmod(latitudeDeg, 360.0);
    const double lambda = std::fmod(longitudeDeg, 360.0);
    const double x = sunsetParameter(phi, declinationDeg, piValue);
    SunTimes times;  // 24 and 0: polar day or polar night
    if (std::fabs(x) <= 1.0) {
        // acos(x) is the angle from midnight to sunrise: x = 0.75 gives about 41.4 degrees, or
        // 2.76 hours. Zero is handled apart because the shortened piValue would move the result
        // slightly off 6.
        const double halfNight = x == 0.0 ? 6.0 : std::acos(x) * 12.0 / piValue;
        // Reverses the clock-to-solar conversion, so the results are clock hours. They can leave
        // 0..24; daylight wraps them.
        const double shift = (meridianDeg - lambda) / 15.0 - equationOfTimeHours;
        times.sunrise = halfNight + shift;
        times.sunset = 24.0 - halfNight + shift;
    }
    return times;
}

Daylight daylight(double sunriseHour, double sunsetHour, double stepEnd, double timeStepMinutes, bool polarNight) {
    const double te = stepEnd;
    const double ts = timeStepMinutes <= 1440.0 ? te - timeStepMinutes / 60.0 : te - 24.0;
    const double stepHours = std::min(timeStepMinutes, 1440.0) / 60.0;
    Daylight d;
    d.sunrise = std::fmod(sunriseHour + 24.0, 24.0);
    d.sunset = std::fmod(sunsetHour + 24.0, 24.0);
    // The hours alone cannot show this case: sunriseSunset returns 24 and 0 for polar day and
    // polar night alike, and the wrapping above turns both into 0.
    if (polarNight) {
        // The sun stays below the horizon all day: the whole step is dark.
        d.darkAfterSunset = stepHours;
        d.nightFraction = 1.0;
        d.dayFraction = 0.0;
        d.isNightStep = 1;
        return d;
    }
    d.darkBeforeSunrise = (ts <= d.sunrise && d.sunrise < te) ? d.sunrise - ts : 0.0;
    double after = 0.0;
    // Sunset can come before sunrise once the hours are wrapped, when the lit period runs over
    // midnight; the second branch orders its tests for that.
    if (d.sunset > d.sunrise) {
        if (d.sunrise < te && te < d.sunset)
            after = 0.0;
        else if (ts < d.sunset && d.sunset < te)
            after = te - d.sunset;
        else
            after = timeStepMinutes / 60.0;
    } else {
        if (d.sunset > te)
            after = 0.0;
        else if (ts < d.sunset)
            after = te - d.sunset;
        else if (d.sunrise > te)
            after = timeStepMinutes / 60.0;
        else
            after = 0.0;
    }
    d.darkAfterSunset = after;
    d.nightFraction = (after + d.darkBeforeSunrise) / stepHours;
    // With sunset before sunrise inside one step, both dark parts overlap. For a step from 0 to
    // 24, sunset 0.5 and sunrise 4 give 4 + 23.5 = 27.5 hours; taking off one whole step leaves
    // the true 3.5 hours of darkness.
    if (d.nightFraction > 1.0) d.nightFraction -= 1.0;
    if (d.nightFraction > 0.95) d.nightFraction = 1.0;
    d.dayFraction = 1.0 - d.nightFraction;
    d.isNightStep = d.dayFraction < 0.05 ? 1 : 0;
    return d;
}

}  // namespace solar

namespace {
int validMonth(int month) { return std::clamp(month, 1, 12); }
}  // namespace

double teilmodellklasse::solarDeclination(int day, int month) {
    int daysBefore = 0;
    for (int m = 1; m < validMonth(month); ++m) daysBefore += monthLength[static_cast<std::size_t>(m)];
    return solar::declination(day, daysBefore);
}

double teilmodellklasse::equationOfTime(int day, int month) {
    const auto m = static_cast<std::size_t>(validMonth(month));
    // December reads entry 13 of the equation-of-time table, so the table must reach one entry
    // past the months.
    return solar::equationOfTime(day, monthLength[m], equationOfTimeTable[m], equationOfTimeTable[m + 1]);
}

double teilmodellklasse::sunElevation(int day, int month, double latitudeDeg, double longitudeDeg, double hour) {
    return solar::elevation(solarDeclination(day, month), equationOfTime(day, month), latitudeDeg, longitudeDeg,
                            timeZoneMeridian, hour, pi);
}

void teilmodellklasse::sunPosition(int day, int month, double latitudeDeg, double longitudeDeg, double hour,
                                   double& azimuth, double& elevation) {
    const solar::Position p = solar::position(solarDeclination(day, month), equationOfTime(day, month), latitudeDeg,
                                              longitudeDeg, timeZoneMeridian, hour, pi);
    azimuth = p.azimuth;
    elevation = p.elevation;
}

double teilmodellklasse::cosAngleBetweenDirections(double azimuth1, double zenith1, double azimuth2, double zenith2) {
    return solar::cosAngleBetween(azimuth1, zenith1, azimuth2, zenith2);
}

void teilmodellklasse::sunriseSunset(int day, int month, double latitudeDeg, double longitudeDeg, double& sunriseHour,
                                     double& sunsetHour) {
    const solar::SunTimes t = solar::sunriseSunset(solarDeclination(day, month), equationOfTime(day, month),
                                                   latitudeDeg, longitudeDeg, timeZoneMeridian, pi);
    sunriseHour = t.sunrise;
    sunsetHour = t.sunset;
}

int teilmodellklasse::computeDaylightFraction() {
    sunriseSunset(stepDay, stepMonth, latitude, longitude, sunrise, sunset);
    // Uses the same wrapped latitude as sunriseSunset, so both agree on whether the sun rises. The
    // sign separates polar night from polar day.
    const bool polarNight =
        solar::sunsetParameter(std::fmod(latitude, 360.0), solarDeclination(stepDay, stepMonth), pi) < -1.0;
    const solar::Daylight d = solar::daylight(sunrise, sunset, stepHour + dataTimeShiftHours, timeStep, polarNight);
    // Replaces the raw hours stored by the first call with the wrapped ones.
    sunrise = d.sunrise;
    sunset = d.sunset;
    darkBeforeSunrise = d.darkBeforeSunrise;
    darkAfterSunset = d.darkAfterSunset;
    nightFraction = d.nightFraction;
    dayFraction = d.dayFraction;
    isNightStep = d.isNightStep;
    return isNightStep;
}
