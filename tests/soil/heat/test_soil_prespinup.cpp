#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "soil/heat/soil_prespinup.h"

namespace {

// Five layers of 0.3 m (the 1 m reference is layer 4, conductivities of
// layer 1), porosity 0.4, water 0.25, dry conductivity 2.5.
struct Profile {
    static constexpr int n = 5;
    std::vector<double> d = std::vector<double>(n + 1, 0.3), sat = std::vector<double>(n + 1, 0.4),
                        theta = std::vector<double>(n + 1, 0.25), dry = std::vector<double>(n + 1, 2.5),
                        z = std::vector<double>(n + 1), T = std::vector<double>(n + 1, -99.0);
    PreSpinUpColumn column;
    Profile() {
        for (int k = 0; k <= n; ++k) z[k] = 100.0 - 0.3 * k;
        column = {n, d.data(), sat.data(), theta.data(), dry.data(), z.data()};
    }
};

// D = 1 - 0.4 + 0.25 = 0.85.
const double thawedLambda = 0.85 * std::pow(2.5, 0.6 / 0.85) * std::pow(0.5562, 0.25 / 0.85) + 0.15 * 0.0262;
const double frozenLambda = 0.85 * std::pow(2.5, 0.6 / 0.85) * std::pow(2.33, 0.25 / 0.85) + 0.15 * 0.0262;

// A year of hourly steps at a constant temperature through the day logic.
PreSpinUpClimate constantYear(double temperature) {
    PreSpinUpClimate climate;
    double daily = 0.0, annual = 0.0;
    int steps = 0, stepsOfDay = 0;
    for (int day = 0; day < 365; ++day)
        for (int hour = 1; hour <= 24; ++hour) {
            daily += temperature;
            annual += temperature;
            ++steps;
            ++stepsOfDay;
            if (preSpinUpStepEndsDay(hour, 0, 0.0)) {
                closePreSpinUpDay(daily, stepsOfDay, climate.freezingDegreeDays, climate.thawingDegreeDays);
                stepsOfDay = 0;
            }
        }
    climate.meanAirTemperature = annual / steps;
    climate.years = steps * 60.0 / 525960.0;
    return climate;
}

}  // namespace

TEST(SoilPreSpinUp, DayEndsAndDegreeDays) {
    struct Case {
        int hour, minute;
        double shift;
        bool ends;
    };
    const Case cases[] = {{24, 0, 0.0, true}, {23, 0, 1.0, true}, {0, 0, 24.0, true}, {12, 0, 0.0, false},
                          {23, 59, 0.0167, true}, {23, 59, 0.0, false}};
    for (const Case& k : cases)
        EXPECT_EQ(preSpinUpStepEndsDay(k.hour, k.minute, k.shift), k.ends) << k.hour << ":" << k.minute << " " << k.shift;
    // A day of mean 0 is a thawing day of 0 degree days; -3 adds 3 freezing.
    double freezing = 1.0, thawing = 2.0, daily = 0.0;
    closePreSpinUpDay(daily, 4, freezing, thawing);
    EXPECT_EQ(freezing, 1.0);
    EXPECT_EQ(thawing, 2.0);
    daily = -12.0;
    closePreSpinUpDay(daily, 4, freezing, thawing);
    EXPECT_EQ(freezing, 4.0);
    EXPECT_EQ(daily, 0.0);
}

TEST(SoilPreSpinUp, WarmYearGivesTheThawedProfile) {
    PreSpinUpClimate climate = constantYear(5.0);
    EXPECT_EQ(climate.freezingDegreeDays, 0.0);
    EXPECT_NEAR(climate.thawingDegreeDays, 365 * 5.0, 1e-9);
    EXPECT_NEAR(climate.meanAirTemperature, 5.0, 1e-12);
    Profile p;
    const double Tstar = preSpinUpProfile(p.column, climate, p.T.data());
    EXPECT_NEAR(Tstar, thawedLambda * 1825.0 / (frozenLambda * climate.years * 365.0), 1e-9);
    EXPECT_EQ(p.T[0], -99.0);  // level 0 keeps its value
    for (int k = 1; k <= Profile::n; ++k) EXPECT_NEAR(p.T[k], 5.0 + (k - 1) * 0.06 * 0.3 / thawedLambda, 1e-12) << k;
}

TEST(SoilPreSpinUp, ColdYearGivesTheFrozenProfile) {
    PreSpinUpClimate climate = constantYear(-5.0);
    climate.heatFlux = 0.1;
    Profile p;
    const double Tstar = preSpinUpProfile(p.column, climate, p.T.data());
    // 8760 hours are 0.99932 years of 525960 minutes.
    EXPECT_NEAR(Tstar, -1825.0 / (365.0 * 8760.0 * 60.0 / 525960.0), 1e-9);
    EXPECT_LT(Tstar, 0.0);
    EXPECT_NEAR(p.T[4], Tstar, 1e-12);
    EXPECT_NEAR(p.T[5], Tstar + 0.1 * 0.3 / frozenLambda, 1e-12);
    // Above the reference layer: the line from -5 at the surface to T* at
    // 1.2 m, taken at the bottom of each layer.
    for (int j = 0; j <= 3; ++j) EXPECT_NEAR(p.T[j], -5.0 + (Tstar + 5.0) * 0.3 * j / 1.2, 1e-12) << j;

    // A profile thinner than 1 m uses its deepest layer as the reference.
    Profile thin;
    thin.column.n = 3;
    preSpinUpProfile(thin.column, climate, thin.T.data());
    EXPECT_NEAR(thin.T[3], Tstar, 1e-12);
    EXPECT_EQ(preSpinUpReferenceLayer(thin.column), 3);
}
