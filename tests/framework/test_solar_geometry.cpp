// Solar geometry of the sub-model base.  First the model's own formulas with
// their constants and month table, worked by hand; then the sun's position,
// sunrise and sunset against the NOAA solar-position formulas, written out
// below, within the error the model's simpler formulas allow; then polar day
// and polar night.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include "framework/solar_geometry.h"
#include "framework/teilmodellklasse.h"
#include "framework_test_support.h"

using testsupport::CapturedLog;
using testsupport::TemporaryDirectory;

namespace {

constexpr double modelPi = 3.141592653;
constexpr std::array<int, 13> monthLength{0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Equation of time (minutes) on the first of each month, December to January.
constexpr std::array<double, 14> firstOfMonthEoT{11.3, -3.2, -13.6, -12.6, -4.2, 2.8, 2.5,
                                                 -3.5, -6.3, -0.3, 10.0, 16.4, 11.3, -3.2};

int dayOfYear(int day, int month) {
    int n = day;
    for (int m = 1; m < month; ++m) n += monthLength[m];
    return n;
}

// A sub-model at a given place: only the base.
class SolarModel : public teilmodellklasse {
public:
    using teilmodellklasse::teilmodellklasse;
    void setStep(int hour, int day, int month) {
        stepHour = hour;
        stepDay = day;
        stepMonth = month;
    }
};

struct Place {
    CapturedLog log;
    TemporaryDirectory dir;
    GridRegistry registry;
    std::vector<int> positions{0};
    SubModelSettings settings;
    Place(double lat, double lon, double meridian, int stepMinutes, double minToIntEnd = 0.0) {
        settings.logger = log.get();
        settings.latitude = lat;
        settings.longitude = lon;
        settings.referenceMeridian = meridian;
        settings.minToIntEnd = minToIntEnd;
        settings.registry = &registry;
        settings.zonePositionByCode = &positions;
        settings.controlFileName =
            dir.write("run.intern", "[evapotranspiration]\n1\n" + std::to_string(stepMinutes) + "\n").string();
    }
    SolarModel model() { return SolarModel(settings, SubModelSection{"evapotranspiration", 1, true}); }
};

// ---- the NOAA solar-position formulas (general solar position calculations) ----
struct Noaa {
    double declination;     // radians
    double equationOfTime;  // minutes
};
// gamma is the fractional year in radians at the given local standard hour.
Noaa noaaSun(int doy, double hour, double timeZone) {
    const double utcHour = hour - timeZone;
    const double g = 2.0 * std::numbers::pi / 365.0 * (doy - 1 + (utcHour - 12.0) / 24.0);
    Noaa n;
    n.equationOfTime = 229.18 * (0.000075 + 0.001868 * std::cos(g) - 0.032077 * std::sin(g) -
                                 0.014615 * std::cos(2 * g) - 0.040849 * std::sin(2 * g));
    n.declination = 0.006918 - 0.399912 * std::cos(g) + 0.070257 * std::sin(g) - 0.006758 * std::cos(2 * g) +
                    0.000907 * std::sin(2 * g) - 0.002697 * std::cos(3 * g) + 0.00148 * std::sin(3 * g);
    return n;
}
double deg(double r) { return r * 180.0 / std::numbers::pi; }
double radians(double d) { return d * std::numbers::pi / 180.0; }

// Zenith and azimuth (from north, clockwise) in radians at a local standard hour.
struct NoaaPosition {
    double zenith;
    double azimuth;
};
NoaaPosition noaaPosition(int doy, double hour, double lat, double lon, double timeZone) {
    const Noaa n = noaaSun(doy, hour, timeZone);
    const double timeOffset = n.equationOfTime + 4.0 * lon - 60.0 * timeZone;
    const double trueSolarMinutes = hour * 60.0 + timeOffset;
    const double hourAngle = radians(trueSolarMinutes / 4.0 - 180.0);
    const double phi = radians(lat);
    const double cz = std::sin(phi) * std::sin(n.declination) + std::cos(phi) * std::cos(n.declination) * std::cos(hourAngle);
    const double zenith = std::acos(cz);
    // cos(azimuth) = (sin(decl) - sin(lat) cos(zenith)) / (cos(lat) sin(zenith)),
    // the morning half from north over east, the afternoon half mirrored.
    double c = (std::sin(n.declination) - std::sin(phi) * cz) / (std::cos(phi) * std::sin(zenith));
    c = std::clamp(c, -1.0, 1.0);
    double azimuth = std::acos(c);
    if (hourAngle > 0) azimuth = 2.0 * std::numbers::pi - azimuth;
    return {zenith, azimuth};
}
// Geometric sunrise and sunset (zenith 90 degrees), local standard hours;
// false in polar day or night.
bool noaaSunriseSunset(int doy, double lat, double lon, double timeZone, double& rise, double& set) {
    const Noaa n = noaaSun(doy, 12.0, timeZone);
    const double phi = radians(lat);
    const double c = std::cos(radians(90.0)) / (std::cos(phi) * std::cos(n.declination)) -
                     std::tan(phi) * std::tan(n.declination);
    if (std::fabs(c) > 1.0) return false;
    const double ha = deg(std::acos(c));
    rise = (720.0 - 4.0 * (lon + ha) - n.equationOfTime + 60.0 * timeZone) / 60.0;
    set = (720.0 - 4.0 * (lon - ha) - n.equationOfTime + 60.0 * timeZone) / 60.0;
    return true;
}

// How far the model's formulas may stray from NOAA's over a year: the
// cosine declination by up to 1.3 degrees, the month-table equation of time
// by up to 1.6 minutes (largest differences over all days of a year).
constexpr double declinationTolerance = 1.3;     // degrees
constexpr double equationOfTimeTolerance = 1.6;  // minutes

double angleBetween(double z1, double a1, double z2, double a2) {
    const double c = std::sin(z1) * std::sin(z2) * std::cos(a1 - a2) + std::cos(z1) * std::cos(z2);
    return deg(std::acos(std::clamp(c, -1.0, 1.0)));
}

}  // namespace

// ---- the model's own formulas ---------------------------------------------------

TEST(SolarFormulas, DeclinationWithTheModelsMonthTable) {
    Place p(47.5, 11.0, 15.0, 60);
    auto m = p.model();
    // -23.4 cos((1 + 0 + 10) / 58.09155423): cos(0.1893567) = 0.9821258.
    EXPECT_NEAR(m.solarDeclination(1, 1), -22.98174, 1e-4);
    // 21 June: 151 days before June; cos(182 / 58.09155423) = -0.9999630.
    EXPECT_NEAR(m.solarDeclination(21, 6), 23.39913, 1e-4);
    // February has 28 days in every year: 1 March is day 60.
    EXPECT_DOUBLE_EQ(m.solarDeclination(1, 3), -23.4 * std::cos(70 / 58.09155423));
    EXPECT_DOUBLE_EQ(solar::declination(1, 59), m.solarDeclination(1, 3));
}

TEST(SolarFormulas, EquationOfTimeInterpolatesTheMonthTable) {
    Place p(47.5, 11.0, 15.0, 60);
    auto m = p.model();
    for (int month = 1; month <= 12; ++month)
        EXPECT_DOUBLE_EQ(m.equationOfTime(1, month), firstOfMonthEoT[month] / 60.0) << month;
    EXPECT_DOUBLE_EQ(m.equationOfTime(16, 2), (13.0 / 28.0) * -13.6 / 60.0 + (15.0 / 28.0) * -12.6 / 60.0);
    // 31 December leans on 1 January of the wrap-around entry.
    EXPECT_DOUBLE_EQ(m.equationOfTime(31, 12), (1.0 / 31.0) * 11.3 / 60.0 + (30.0 / 31.0) * -3.2 / 60.0);
}

TEST(SolarFormulas, ElevationAtSolarNoonAndMidnight) {
    Place p(0.0, 0.0, 0.0, 60);
    auto m = p.model();
    // 22 March: day 81, declination -23.4 cos(91 / 58.09155423) = -0.100703 degrees.
    const double delta = -23.4 * std::cos(91 / 58.09155423);
    EXPECT_NEAR(m.solarDeclination(22, 3), -0.100703, 1e-6);
    const double eot = (10.0 / 31.0) * -12.6 / 60.0 + (21.0 / 31.0) * -4.2 / 60.0;  // hours
    EXPECT_NEAR(m.sunElevation(22, 3, 0.0, 0.0, 12.0 - eot), 90.0 - std::fabs(delta), 1e-6);
    // Solar midnight: the depression below the horizon, as a positive angle.
    EXPECT_NEAR(m.sunElevation(22, 3, 0.0, 0.0, 24.0 - eot), 90.0 - std::fabs(delta), 1e-6);
    // Solar 6 o'clock at the equator: on the horizon up to the declination.
    EXPECT_NEAR(m.sunElevation(22, 3, 0.0, 0.0, 6.0 - eot), 0.0, 1e-6);
    // A meridian one hour east of the place moves solar noon one hour later.
    Place east(0.0, 0.0, 15.0, 60);
    auto e = east.model();
    EXPECT_NEAR(e.sunElevation(22, 3, 0.0, 0.0, 13.0 - eot), 90.0 - std::fabs(delta), 1e-6);
}

TEST(SolarFormulas, SunInTheZenithAndTheCourseOfTheAzimuth) {
    Place p(0.0, 0.0, 0.0, 60);
    auto m = p.model();
    const double delta = m.solarDeclination(22, 3);
    const double noon = 12.0 - m.equationOfTime(22, 3);
    double azimuth = 0.0, elevation = 0.0;
    // At the latitude of the declination the sun stands in the zenith at noon.
    m.sunPosition(22, 3, delta, 0.0, noon, azimuth, elevation);
    EXPECT_NEAR(elevation, modelPi / 2.0, 1e-6);
    EXPECT_DOUBLE_EQ(azimuth, 3.14159265359);
    // Morning sun in the east, evening sun in the west (azimuth from north).
    m.sunPosition(22, 3, 0.0, 0.0, noon - 6.0 + 0.5, azimuth, elevation);
    EXPECT_NEAR(azimuth, modelPi / 2.0, 0.01);
    EXPECT_NEAR(elevation, radians(7.5), 0.01);
    m.sunPosition(22, 3, 0.0, 0.0, noon + 6.0 - 0.5, azimuth, elevation);
    EXPECT_NEAR(azimuth, 3.0 * modelPi / 2.0, 0.01);
    // At 47.5 degrees north the noon sun stands due south.
    m.sunPosition(22, 3, 47.5, 0.0, noon - 1e-6, azimuth, elevation);
    EXPECT_NEAR(azimuth, modelPi, 1e-4);
    EXPECT_NEAR(elevation, radians(90.0 - 47.5 + delta), 1e-6);
}

TEST(SolarFormulas, CosineOfTheAngleBetweenTwoDirections) {
    Place p(0.0, 0.0, 0.0, 60);
    auto m = p.model();
    const double q = std::numbers::pi / 4;
    struct Case {
        double a1, z1, a2, z2, expected;
    } cases[] = {
        {1.0, 0.7, 1.0, 0.7, 1.0},      // the same direction
        {0.0, 0.0, 2.0, std::numbers::pi / 2, 0.0},  // zenith against the horizon
        {0.0, q, std::numbers::pi, q, 0.0},          // 45 degrees each, opposite sides
        {0.5, q, 0.5, 0.0, std::cos(q)},             // a slope of 45 degrees under a zenith sun
    };
    for (const Case& k : cases)
        EXPECT_NEAR(m.cosAngleBetweenDirections(k.a1, k.z1, k.a2, k.z2), k.expected, 1e-12);
}

TEST(SolarFormulas, SunriseAndSunset) {
    Place p(0.0, 0.0, 15.0, 60);
    auto m = p.model();
    double rise = 0.0, set = 0.0;
    // The equator: twelve hours of day, shifted by meridian and equation of time.
    m.sunriseSunset(16, 2, 0.0, 0.0, rise, set);
    const double eot = (13.0 / 28.0) * -13.6 / 60.0 + (15.0 / 28.0) * -12.6 / 60.0;
    EXPECT_NEAR(rise, 6.0 + 1.0 - eot, 1e-9);
    EXPECT_NEAR(set, 18.0 + 1.0 - eot, 1e-9);
    // 80 degrees north in June and December: no sunrise or sunset either way.
    for (int month : {6, 12}) {
        m.sunriseSunset(21, month, 80.0, 0.0, rise, set);
        EXPECT_EQ(rise, 24.0) << month;
        EXPECT_EQ(set, 0.0) << month;
    }
    // Half the night: acos(tan(phi) tan(delta)) * 12 / pi with the model's pi.
    const double delta = m.solarDeclination(21, 6);
    const double x = std::tan(radians(47.5)) * std::tan(radians(delta));
    m.sunriseSunset(21, 6, 47.5, 15.0, rise, set);
    const double eotJune = (10.0 / 30.0) * 2.5 / 60.0 + (20.0 / 30.0) * -3.5 / 60.0;
    EXPECT_NEAR(rise, std::acos(x) * 12.0 / modelPi - eotJune, 1e-6);
    EXPECT_NEAR(set, 24.0 - std::acos(x) * 12.0 / modelPi - eotJune, 1e-6);
}

TEST(SolarFormulas, DaylightShareOfAStep) {
    struct Case {
        const char* what;
        double sunrise, sunset, stepEnd, stepMinutes;
        double darkBefore, darkAfter, nightFraction;
        int night;
    } cases[] = {
        {"midday hour", 6, 18, 12, 60, 0, 0, 0, 0},
        {"hour ending at midnight", 6, 18, 0, 60, 0, 1, 1, 1},
        {"sunrise within the step", 5.5, 18, 6, 60, 0.5, 0, 0.5, 0},
        {"sunset within the step", 6, 18.25, 19, 60, 0, 0.75, 0.75, 0},
        {"whole day", 6, 18, 24, 1440, 6, 6, 0.5, 0},
        {"almost all dark", 6, 18.02, 19, 60, 0, 0.98, 1, 1},
        {"sunset after midnight, dark step", 3, 25, 2, 60, 0, 1, 1, 1},
        {"sunset after midnight, light step", 3, 25, 0.5, 60, 0, 0, 0, 0},
        {"no sunrise or sunset", 24, 0, 12, 60, 0, 0, 0, 0},
        {"sunrise given before midnight", -0.5, 11, 1, 60, 0, 0, 0, 0},
    };
    for (const Case& k : cases) {
        const solar::Daylight d = solar::daylight(k.sunrise, k.sunset, k.stepEnd, k.stepMinutes, false);
        EXPECT_DOUBLE_EQ(d.darkBeforeSunrise, k.darkBefore) << k.what;
        EXPECT_NEAR(d.darkAfterSunset, k.darkAfter, 1e-12) << k.what;
        EXPECT_NEAR(d.nightFraction, k.nightFraction, 1e-12) << k.what;
        EXPECT_NEAR(d.dayFraction, 1.0 - k.nightFraction, 1e-12) << k.what;
        EXPECT_EQ(d.isNightStep, k.night) << k.what;
    }
    const solar::Daylight polar = solar::daylight(24, 0, 12, 60, true);
    EXPECT_EQ(polar.nightFraction, 1.0);
    EXPECT_EQ(polar.dayFraction, 0.0);
    EXPECT_EQ(polar.isNightStep, 1);
    EXPECT_EQ(polar.darkAfterSunset, 1.0);
}

TEST(SolarFormulas, OperationsGoThroughTheVirtualSlots) {
    // A sub-model with a sun always over the equator.
    class EquinoxModel : public SolarModel {
    public:
        using SolarModel::SolarModel;
        double solarDeclination(int, int) override { return 0.0; }
        double equationOfTime(int, int) override { return 0.0; }
    };
    Place p(60.0, 15.0, 15.0, 60);
    EquinoxModel m(p.settings, SubModelSection{"evapotranspiration", 1, true});
    double rise = 0.0, set = 0.0;
    m.sunriseSunset(21, 6, 60.0, 15.0, rise, set);
    EXPECT_DOUBLE_EQ(rise, 6.0);
    EXPECT_DOUBLE_EQ(set, 18.0);
    EXPECT_NEAR(m.sunElevation(21, 6, 60.0, 15.0, 12.0), 30.0, 1e-6);
}

// ---- against the NOAA formulas ------------------------------------------------

TEST(SolarReference, SunDirectionAgreesWithNoaa) {
    struct PlaceCase {
        double lat, lon, meridian;
    } places[] = {{0.0, 10.0, 15.0}, {47.5, 11.0, 15.0}, {-33.9, 18.4, 30.0}, {60.0, 25.0, 30.0}};
    const int dates[][2] = {{1, 1}, {15, 2}, {21, 3}, {5, 5}, {21, 6}, {1, 8}, {23, 9}, {15, 11}, {21, 12}};
    for (const auto& pl : places) {
        Place p(pl.lat, pl.lon, pl.meridian, 60);
        auto m = p.model();
        for (const auto& dm : dates) {
            const int doy = dayOfYear(dm[0], dm[1]);
            // The declination and the equation of time themselves.
            const Noaa n = noaaSun(doy, 12.0, pl.meridian / 15.0);
            EXPECT_NEAR(m.solarDeclination(dm[0], dm[1]), deg(n.declination), declinationTolerance);
            EXPECT_NEAR(m.equationOfTime(dm[0], dm[1]) * 60.0, n.equationOfTime, equationOfTimeTolerance);
            for (double hour = 1.5; hour < 24.0; hour += 2.5) {
                const NoaaPosition ref = noaaPosition(doy, hour, pl.lat, pl.lon, pl.meridian / 15.0);
                double azimuth = 0.0, elevation = 0.0;
                m.sunPosition(dm[0], dm[1], pl.lat, pl.lon, hour, azimuth, elevation);
                // The declination moves the sun by at most its own error, the
                // equation of time along the day by 0.25 degrees a minute.
                const double tolerance = declinationTolerance + 0.25 * equationOfTimeTolerance + 0.1;
                EXPECT_LT(angleBetween(modelPi / 2 - elevation, azimuth, ref.zenith, ref.azimuth), tolerance)
                    << pl.lat << " " << dm[0] << "." << dm[1] << " " << hour;
                const double refElevation = 90.0 - deg(ref.zenith);
                EXPECT_NEAR(m.sunElevation(dm[0], dm[1], pl.lat, pl.lon, hour), std::fabs(refElevation), tolerance)
                    << pl.lat << " " << dm[0] << "." << dm[1] << " " << hour;
            }
        }
    }
}

TEST(SolarReference, SunriseAndSunsetAgreeWithNoaa) {
    struct PlaceCase {
        double lat, lon, meridian;
    } places[] = {{0.0, 10.0, 15.0}, {47.5, 11.0, 15.0}, {-33.9, 18.4, 30.0}, {60.0, 25.0, 30.0}};
    const int dates[][2] = {{1, 1}, {15, 2}, {21, 3}, {5, 5}, {21, 6}, {1, 8}, {23, 9}, {15, 11}, {21, 12}};
    for (const auto& pl : places) {
        Place p(pl.lat, pl.lon, pl.meridian, 60);
        auto m = p.model();
        for (const auto& dm : dates) {
            const int doy = dayOfYear(dm[0], dm[1]);
            double refRise = 0.0, refSet = 0.0;
            ASSERT_TRUE(noaaSunriseSunset(doy, pl.lat, pl.lon, pl.meridian / 15.0, refRise, refSet));
            // A declination error d shifts sunrise by d times dH/d(delta):
            // H = acos(-tan(phi) tan(delta)) / 15 degrees per hour.
            const Noaa n = noaaSun(doy, 12.0, pl.meridian / 15.0);
            auto halfDay = [&](double delta) {
                return deg(std::acos(-std::tan(radians(pl.lat)) * std::tan(delta))) / 15.0;
            };
            const double slope = std::fabs(halfDay(n.declination + 1e-4) - halfDay(n.declination - 1e-4)) / 2e-4;
            const double tolerance =
                slope * radians(declinationTolerance) + equationOfTimeTolerance / 60.0 + 1.0 / 60.0;
            double rise = 0.0, set = 0.0;
            m.sunriseSunset(dm[0], dm[1], pl.lat, pl.lon, rise, set);
            EXPECT_NEAR(rise, refRise, tolerance) << pl.lat << " " << dm[0] << "." << dm[1];
            EXPECT_NEAR(set, refSet, tolerance) << pl.lat << " " << dm[0] << "." << dm[1];
        }
    }
}

TEST(SolarReference, PolarDayAndPolarNight) {
    // 75 degrees north: NOAA keeps the sun above the horizon all day on 21
    // June and below it all day on 21 December.
    Place p(75.0, 15.0, 15.0, 60);
    auto m = p.model();
    for (int hour = 1; hour <= 24; ++hour) {
        const double h = hour - 0.5;
        EXPECT_GT(90.0 - deg(noaaPosition(dayOfYear(21, 6), h, 75.0, 15.0, 1.0).zenith), 0.0);
        EXPECT_LT(90.0 - deg(noaaPosition(dayOfYear(21, 12), h, 75.0, 15.0, 1.0).zenith), 0.0);

        m.setStep(hour, 21, 6);
        EXPECT_EQ(m.computeDaylightFraction(), 0) << "June " << hour;
        EXPECT_EQ(m.getDayFraction(), 1.0) << "June " << hour;
        m.setStep(hour, 21, 12);
        EXPECT_EQ(m.computeDaylightFraction(), 1) << "December " << hour;
        EXPECT_EQ(m.getNightFraction(), 1.0) << "December " << hour;
        EXPECT_EQ(m.getDayFraction(), 0.0) << "December " << hour;
        // Sunrise and sunset themselves stay 24 and 0, folded into the day.
        EXPECT_EQ(m.getSunrise(), 0.0);
        EXPECT_EQ(m.getSunset(), 0.0);
    }
    double rise = 0.0, set = 0.0;
    m.sunriseSunset(21, 12, 75.0, 15.0, rise, set);
    EXPECT_EQ(rise, 24.0);
    EXPECT_EQ(set, 0.0);
}

TEST(SolarReference, DaylightOfTheModulesStepFollowsTheSun) {
    // 47.5 degrees north, hourly steps whose data hour marks the step start
    // (min_to_int_end 60): count the daylight hours of 21 June and compare
    // with the NOAA day length.
    Place p(47.5, 15.0, 15.0, 60, 60.0);
    auto m = p.model();
    double dayHours = 0.0;
    for (int hour = 0; hour < 24; ++hour) {
        m.setStep(hour, 21, 6);
        m.computeDaylightFraction();
        dayHours += m.getDayFraction();
        // Midday steps are day, midnight steps are night.
        if (hour >= 9 && hour <= 15) {
            EXPECT_EQ(m.getNightStep(), 0) << hour;
        }
        if (hour <= 2 || hour >= 22) {
            EXPECT_EQ(m.getNightStep(), 1) << hour;
        }
    }
    double refRise = 0.0, refSet = 0.0;
    ASSERT_TRUE(noaaSunriseSunset(dayOfYear(21, 6), 47.5, 15.0, 1.0, refRise, refSet));
    // A step with under 3 minutes of light counts as night, so each end of
    // the day may lose up to 0.05 h; the declination error adds a few minutes.
    EXPECT_NEAR(dayHours, refSet - refRise, 2 * 0.05 + 0.2);
}
