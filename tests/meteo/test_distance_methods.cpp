// Distance kernels against hand-computed values.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/test_support.h"
#include "meteo/distance_methods.h"

namespace {

// Each test fills one-based station arrays, hands the kernels a raw view of them with a query
// point, and compares the result with arithmetic written out beside it. The kernels also write
// distances or weights into a caller-owned work array, which some tests read back after the call.
// When nothing usable is in reach, the expected result is the negated bound minus one, so -9999
// for the default bound of 9998.
constexpr double pi = 3.14159265358979;

// Stations 1..n from lists.
struct Stations {
    // Slot 0 is a placeholder in every list, so the first station added gets index 1 and the
    // station count is the list size minus one.
    std::vector<double> values{0.0}, x{0.0}, y{0.0}, z{0.0};
    std::vector<double> work;
    void add(double v, double xx, double yy, double zz = 0.0) {
        values.push_back(v);
        x.push_back(xx);
        y.push_back(yy);
        z.push_back(zz);
        // Growing the work array with each station keeps a slot for every index, including the
        // unused slot 0.
        work.assign(values.size(), -1.0);
    }
    // The view points into the vectors, and a later add may reallocate them. Take a new view after
    // adding stations, as the tests do by calling this in each kernel call.
    StationPoints points(double bound = 9998.0) const {
        return {static_cast<int>(values.size()) - 1, values.data(), x.data(), y.data(), z.data(), bound};
    }
};

IdwParameters idw(double weight, double maxDistance) {
    const int mode = idwModeFor(weight);
    // Mode 2000 compares squared distances, so its radius must be squared as well: 100 becomes
    // 10000. Other modes take the radius as it is.
    return {mode, weight, mode == 2000 ? maxDistance * maxDistance : maxDistance};
}

}  // namespace

TEST(DistanceMethods, InverseDistanceByWeight) {
    // Stations at distances 1 and 2 with values 10 and 20.
    Stations s;
    s.add(10.0, 101.0, 50.0);
    s.add(20.0, 100.0, 52.0);
    struct Case {
        double weight;
        double expected;
    } cases[] = {
        {2.0, (10.0 * 1.0 + 20.0 * 0.25) / 1.25},         // 12
        {1.0, (10.0 * 1.0 + 20.0 * 0.5) / 1.5},           // 13.33
        {3.0, (10.0 * 1.0 + 20.0 / 8.0) / (1.0 + 0.125)},  // the general power
        {2.0005, (10.0 * 1.0 + 20.0 * 0.25) / 1.25},      // compares squared distances too
    };
    for (const Case& c : cases) {
        std::vector<double> work(3);
        EXPECT_NEAR(idwValue(s.points(), idw(c.weight, 100.0), 100.0, 50.0, work.data()), c.expected, 1e-9)
            << "weight " << c.weight;
        // The exact 0.25 shows that weight 2.0005 is handled as a plain square. The true power,
        // 2^-2.0005, is about 0.24991 and would fail here.
        if (c.weight != 2.0005) continue;
        EXPECT_DOUBLE_EQ(work[1], 1.0);
        EXPECT_DOUBLE_EQ(work[2], 0.25);
    }
    EXPECT_NEAR(idwValue(s.points(), idw(2.0, 100.0), 100.0, 50.0, s.work.data()), 12.0, 1e-12);
    EXPECT_NEAR(idwValue(s.points(), idw(1.0, 100.0), 100.0, 50.0, s.work.data()), 40.0 / 3.0, 1e-12);
}

TEST(DistanceMethods, StationOnThePointWeighsAsDistanceOne) {
    Stations s;
    s.add(10.0, 0.0, 0.0);
    s.add(20.0, 2.0, 0.0);
    for (double weight : {1.0, 2.0, 2.5}) {
        // A distance of zero has no finite inverse, so the station on the point gets weight 1 and
        // does not win outright. For weight 2 the other station has 0.25, giving (10 + 5) / 1.25 =
        // 12.
        const double w2 = std::pow(2.0, -weight);
        EXPECT_NEAR(idwValue(s.points(), idw(weight, 50.0), 0.0, 0.0, s.work.data()), (10.0 + 20.0 * w2) / (1.0 + w2),
                    1e-12)
            << weight;
    }
}

TEST(DistanceMethods, NoStationInReachOrUsable) {
    Stations s;
    s.add(10.0, 0.0, 0.0);
    s.add(20.0, 0.0, 30.0);
    for (double weight : {1.0, 2.0, 2.5}) {
        EXPECT_EQ(idwValue(s.points(), idw(weight, 5.0), 100.0, 100.0, s.work.data()), -9999.0) << weight;
        EXPECT_EQ(idwValueAnisotropic(s.points(), idw(weight, 5.0), 0.5, 100.0, 100.0, s.work.data()), -9999.0);
    }
    // The radius itself is still in reach.
    EXPECT_DOUBLE_EQ(idwValue(s.points(), idw(2.0, 10.0), 10.0, 0.0, s.work.data()), 10.0);
    // The second station is about 31.6 away and drops out, so the result is the first value alone.
    EXPECT_DOUBLE_EQ(idwValue(s.points(), idw(1.0, 10.0), 10.0, 0.0, s.work.data()), 10.0);
    // -N is usable, below it not.
    Stations t;
    t.add(-9998.0, 1.0, 0.0);
    // This station lies on the query point and would be the nearest if it counted. Getting -9998
    // therefore proves that it was skipped.
    t.add(-9998.5, 0.0, 0.0);
    EXPECT_DOUBLE_EQ(idwValue(t.points(), idw(2.0, 10.0), 0.0, 0.0, t.work.data()), -9998.0);
    EXPECT_DOUBLE_EQ(nearestStationValue(t.points(), 0.0, 0.0, t.work.data()), -9998.0);
    Stations none;
    none.add(-9999.0, 0.0, 0.0);
    EXPECT_EQ(nearestStationValue(none.points(), 0.0, 0.0, none.work.data()), -9999.0);
    EXPECT_EQ(nearestStationWithLapseRate(none.points(), 0, 0, 0, -0.0065, -9999, -9999, false), -9999.0);
    // The no-result value follows the bound passed in: a bound of 100 gives -101.
    EXPECT_EQ(idwValue(none.points(100.0), idw(2.0, 10.0), 0.0, 0.0, none.work.data()), -101.0);
}

TEST(DistanceMethods, NearestStationTies) {
    Stations s;
    s.add(1.0, -5.0, 0.0, 100.0);
    s.add(2.0, 5.0, 0.0, 200.0);
    s.add(3.0, 50.0, 0.0, 300.0);
    // Thiessen takes the later of two equally distant stations, the lapse-rate method the first.
    EXPECT_EQ(nearestStationValue(s.points(), 0.0, 0.0, s.work.data()), 2.0);
    // The work array holds squared distances after a nearest-station search: 5 gives 25 and 50
    // gives 2500.
    EXPECT_DOUBLE_EQ(s.work[1], 25.0);
    EXPECT_DOUBLE_EQ(s.work[3], 2500.0);
    EXPECT_DOUBLE_EQ(nearestStationWithLapseRate(s.points(), 0.0, 0.0, 100.0, 0.01, -9999, -9999, false), 1.0);
    EXPECT_EQ(nearestStationValue(s.points(), 40.0, 0.0, s.work.data()), 3.0);
}

TEST(DistanceMethods, LapseRateAndInversions) {
    struct Case {
        const char* what;
        // An inversion of -9999 means one lapse rate throughout. Otherwise the height difference
        // is split at the inversion: from 500 to 1500 with the inversion at 1000, the value goes
        // 10 - 3.25 + 2 = 8.75.
        double stationElevation, cellElevation, inversion, expected;
    } cases[] = {
        // value 10, lapse rate -0.0065 below the inversion, +0.004 above it
        {"no inversion", 500.0, 1500.0, -9999.0, 10.0 + 1000.0 * -0.0065},                     // 3.5
        {"both above", 1200.0, 1500.0, 1000.0, 10.0 + 300.0 * 0.004},
        {"station above, cell below", 1200.0, 800.0, 1000.0, 10.0 - 200.0 * 0.004 + (-200.0) * -0.0065},
        {"both below", 500.0, 800.0, 1000.0, 10.0 + 300.0 * -0.0065},
        {"station below, cell above", 500.0, 1500.0, 1000.0, 10.0 + 500.0 * -0.0065 + 500.0 * 0.004},
        {"both at the inversion", 1000.0, 1000.0, 1000.0, 10.0},
    };
    for (const Case& c : cases) {
        Stations s;
        s.add(10.0, 0.0, 0.0, c.stationElevation);
        // With a single station, the horizontal offset of 5 cannot affect the result, which
        // depends on the elevations alone.
        EXPECT_NEAR(nearestStationWithLapseRate(s.points(), 3.0, 4.0, c.cellElevation, -0.0065, c.inversion, 0.004,
                                                false),
                    c.expected, 1e-12)
            << c.what;
    }
    Stations dry;
    dry.add(0.0, 0.0, 0.0, 500.0);
    // The farther station has a nonzero value, so a result of 0 also shows that a zero at the
    // nearest station is kept and not passed over. With the last argument false, the same zero is
    // shifted with height, to 2.5 at 3000.
    dry.add(5.0, 100.0, 0.0, 500.0);
    for (double z : {0.0, 500.0, 3000.0}) {
        EXPECT_EQ(nearestStationWithLapseRate(dry.points(), 1.0, 0.0, z, 0.001, -9999, -9999, true), 0.0);
        EXPECT_NEAR(nearestStationWithLapseRate(dry.points(), 1.0, 0.0, z, 0.001, -9999, -9999, false),
                    (z - 500.0) * 0.001, 1e-12);
    }
}

TEST(DistanceMethods, AnisotropyScalesTheMainAxis) {
    // Ratio 0.5, slope 0: a station 10 east counts as 5 away, one 10 north as 10.
    Stations s;
    s.add(10.0, 10.0, 0.0);
    s.add(20.0, 0.0, 10.0);
    // Weights are inverse squares of the scaled distances, 5 and 10. The result is (0.4 + 0.2) /
    // 0.05 = 12, against 15 when both stations count as equally far.
    const double we = 1.0 / 25.0, wn = 1.0 / 100.0;
    EXPECT_NEAR(idwValueAnisotropic(s.points(), idw(2.0, 100.0), 0.5, 0.0, 0.0, s.work.data()),
                (10.0 * we + 20.0 * wn) / (we + wn), 1e-12);
    EXPECT_DOUBLE_EQ(s.work[1], we);
    // Ratio 1 is the isotropic kernel.
    EXPECT_NEAR(idwValueAnisotropic(s.points(), idw(2.0, 100.0), 1.0, 0.0, 0.0, s.work.data()), 15.0, 1e-12);
}

TEST(DistanceMethods, RotationAboutTheGridOrigin) {
    // Positive angles turn clockwise about the frame's origin, and the result is in grid
    // coordinates with the origin added back.
    const AnisotropyFrame frame{1000.0, 2000.0, pi / 2.0};
    // Due north of the origin turns to due east; due east turns to due south.
    auto [x1, y1] = rotatePoint(frame, 1000.0, 2010.0);
    // The cosine of a rounded pi / 2 is not exactly zero, hence a tolerance and not equality.
    EXPECT_NEAR(x1, 1010.0, 1e-9);
    EXPECT_NEAR(y1, 2000.0, 1e-9);
    auto [x2, y2] = rotatePoint(frame, 1010.0, 2000.0);
    EXPECT_NEAR(x2, 1000.0, 1e-9);
    EXPECT_NEAR(y2, 1990.0, 1e-9);
    // Due south (dx exactly 0, dy negative) by 45 degrees.
    auto [x3, y3] = rotatePoint({0.0, 0.0, pi / 4.0}, 0.0, -10.0);
    EXPECT_NEAR(x3, -10.0 / std::sqrt(2.0), 1e-9);
    EXPECT_NEAR(y3, -10.0 / std::sqrt(2.0), 1e-9);
    auto [x4, y4] = rotatePoint({0.0, 0.0, 0.0}, 3.0, 4.0);
    EXPECT_NEAR(x4, 3.0, 1e-12);
    EXPECT_NEAR(y4, 4.0, 1e-12);
}

TEST(DistanceMethods, AnisotropySettingsAreChecked) {
    testsupport::CapturedLog log;
    struct Case {
        double slopeDegrees, ratio;
        // Slopes of exactly 90 degrees either way and a ratio of 1 are accepted, a ratio of 0 is
        // not. Each rejected case breaks just one of the two rules.
        bool accepted;
    } cases[] = {{0, 1.0, true},  {90, 0.5, true},   {-90, 0.01, true}, {0, 1.2, false},
                 {0, 0.0, false}, {91, 0.5, false}, {-91, 1.0, false}};
    for (const Case& c : cases) {
        // The check takes radians. This factor turns 90 degrees into a value a hair above pi / 2,
        // which must still be accepted.
        const double slope = c.slopeDegrees * 0.017453292519944444;
        if (c.accepted)
            EXPECT_NO_THROW(checkAnisotropy(*log.get(), slope, c.ratio)) << c.slopeDegrees << " " << c.ratio;
        else
            EXPECT_TRUE(testsupport::throwsCode([&] { checkAnisotropy(*log.get(), slope, c.ratio); }, 54))
                << c.slopeDegrees << " " << c.ratio;
    }
    // The log gathers the messages of all rejected cases, so one search per rule after the loop is
    // enough. The text is matched literally, including its last word.
    EXPECT_NE(log.text().find("ratio of anisotropy has to range from +1 to >0 liegen"), std::string::npos);
    EXPECT_NE(log.text().find("anisotropy slope has to range from -90 to +90 degree"), std::string::npos);
}
