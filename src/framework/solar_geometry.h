#pragma once
// The equations of the solar geometry as plain functions.  teilmodellklasse
// offers them to the sub-models with the module's position, month table and
// equation-of-time table filled in (solar_geometry.cpp).
//
// Angles in degrees unless a name says radians; times in hours of local
// standard time.  Every conversion between degrees and radians and the hour
// angle use the model's value of pi, 3.141592653, passed in as piValue.

namespace solar {

inline constexpr double modelPi = 3.141592653;

// -23.4 * cos((day + daysBeforeMonth + 10) / 58.09155423), degrees.
double declination(int day, int daysBeforeMonth);

// Linear interpolation from the value on the first of the month to the value
// on the first of the next month (both minutes), in hours.
double equationOfTime(int day, int monthLength, double firstOfMonthMinutes, double firstOfNextMonthMinutes);

// Cosine of the zenith angle for hour angle h (radians), latitude and declination (degrees).
double cosZenith(double hourAngle, double latitudeDeg, double declinationDeg, double piValue);

// Elevation in degrees; below the horizon the depression as a positive angle.
double elevation(double declinationDeg, double equationOfTimeHours, double latitudeDeg, double longitudeDeg,
                 double meridianDeg, double hour, double piValue);

struct Position {
    double azimuth = 0.0;    // radians from north, clockwise
    double elevation = 0.0;  // radians
};
Position position(double declinationDeg, double equationOfTimeHours, double latitudeDeg, double longitudeDeg,
                  double meridianDeg, double hour, double piValue);

// sin(z1) * sin(z2) * cos(a2 - a1) + cos(z1) * cos(z2).
double cosAngleBetween(double azimuth1, double zenith1, double azimuth2, double zenith2);

// tan(latitude) * tan(declination): beyond 1 the sun never sets, below -1 it
// never rises.
double sunsetParameter(double latitudeDeg, double declinationDeg, double piValue);

struct SunTimes {
    double sunrise = 24.0;  // 24 and 0 when the sun neither rises nor sets
    double sunset = 0.0;
};
SunTimes sunriseSunset(double declinationDeg, double equationOfTimeHours, double latitudeDeg, double longitudeDeg,
                       double meridianDeg, double piValue);

struct Daylight {
    double sunrise = 0.0;  // within 0..24
    double sunset = 0.0;
    double darkBeforeSunrise = 0.0;  // hours
    double darkAfterSunset = 0.0;    // hours
    double nightFraction = 0.0;
    double dayFraction = 0.0;
    int isNightStep = 0;
};
// The daylight share of the step that ends at stepEnd (hours) and lasts
// timeStepMinutes (a step longer than a day counts as one day), given the
// day's sunrise and sunset.  polarNight: the sun does not rise at all that day.
Daylight daylight(double sunriseHour, double sunsetHour, double stepEnd, double timeStepMinutes, bool polarNight);

}  // namespace solar
