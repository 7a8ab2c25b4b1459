// The three-zone elevation profile: its evaluation, its fit to the station
// values of a step and the plane of the residuals.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "meteo/elevation_regression.h"
#include "meteo/least_squares_plane.h"

namespace {

constexpr double bound = 998.0;     // N
constexpr double missing = -999.0;  // -N - 1
constexpr double gridNodata = -9999.0;

struct Stations {
    std::vector<double> v{0}, x{0}, y{0}, z{0};
    // Elevation and value; x and y spread so that the stations are not on one line.
    void add(double elevation, double value) {
        const double k = static_cast<double>(v.size());
        add(elevation, value, 1000.0 * k, 700.0 * k * k);
    }
    void add(double elevation, double value, double xx, double yy) {
        v.push_back(value), x.push_back(xx), y.push_back(yy), z.push_back(elevation);
    }
    StationPoints points() const {
        return {static_cast<int>(v.size()) - 1, v.data(), x.data(), y.data(), z.data(), bound};
    }
};

RegressionSettings settings(double il, double iu, double t, int overlap, double r, double lapse = -9999.0) {
    return {il, iu, t, overlap, r, lapse};
}

// The profile without the plane at elevation z.
double at(const RegressionCoefficients& c, double z) {
    return regressionValue(c, bound, gridNodata, gridNodata, 0.0, z);
}

}  // namespace

TEST(ElevationRegression, DeterminantOfThreeRows) {
    const double a[] = {0, 2, -1, 0}, b[] = {0, 1, 3, 2}, c[] = {0, 0, 1, 4};
    EXPECT_DOUBLE_EQ(determinant3(a, b, c), 2.0 * (12.0 - 2.0) + 1.0 * (4.0 - 0.0));
    // Two equal rows, and a row swap that changes the sign.
    EXPECT_DOUBLE_EQ(determinant3(a, a, c), 0.0);
    EXPECT_DOUBLE_EQ(determinant3(b, a, c), -24.0);
}

TEST(ElevationRegression, ZonesAndThePlaneInPlaceOfTheLowestIntercept) {
    RegressionCoefficients c;
    c.intercepts = {0.0, 10.0, 4.0, 20.0};
    c.gradients = {0.0, -0.01, 0.002, -0.005};
    c.lowerZoneLimit = 500.0;
    c.upperZoneLimit = 1000.0;
    c.trendConstant = missing;
    EXPECT_DOUBLE_EQ(at(c, 499.0), 10.0 - 4.99);
    EXPECT_DOUBLE_EQ(at(c, 500.0), 4.0 + 1.0);  // the limits belong to zone 2
    EXPECT_DOUBLE_EQ(at(c, 1000.0), 4.0 + 2.0);
    EXPECT_DOUBLE_EQ(at(c, 1001.0), 20.0 - 5.005);
    // The plane 12 + 0.001 x - 0.002 y replaces C1 = 10: every zone moves by
    // the plane minus 10.
    c.trendConstant = 12.0;
    c.trendFactorX = 0.001;
    c.trendFactorY = -0.002;
    const double shift = 12.0 + 0.001 * 3000.0 - 0.002 * 500.0 - 10.0;
    EXPECT_DOUBLE_EQ(regressionValue(c, bound, gridNodata, 3000.0, 500.0, 200.0), 10.0 - 2.0 + shift);
    EXPECT_DOUBLE_EQ(regressionValue(c, bound, gridNodata, 3000.0, 500.0, 700.0), 4.0 + 1.4 + shift);
    EXPECT_DOUBLE_EQ(regressionValue(c, bound, gridNodata, 3000.0, 500.0, 1200.0), 20.0 - 6.0 + shift);
    // A point without coordinates takes no plane; a missing C1 gives -N - 1.
    EXPECT_DOUBLE_EQ(regressionValue(c, bound, gridNodata, gridNodata, 500.0, 1200.0), 14.0);
    c.intercepts[1] = -998.5;
    EXPECT_EQ(regressionValue(c, bound, gridNodata, 3000.0, 500.0, 200.0), missing);
}

TEST(ElevationRegression, LowerLineOnlyWithoutCrossing) {
    Stations s;
    for (const auto& [h, v] : {std::pair{200.0, 5.0}, {400.0, 4.0}, {600.0, 3.0}, {800.0, 2.0}}) s.add(h, v);
    const RegressionCoefficients c = computeElevationRegression(s.points(), settings(1000, 1500, 100, 0, 50));
    EXPECT_NEAR(c.intercepts[2], 6.0, 1e-12);
    EXPECT_NEAR(c.gradients[2], -0.005, 1e-15);
    EXPECT_EQ(c.lowerZoneLimit, 0.0);
    EXPECT_EQ(c.upperZoneLimit, 1000.0);
    EXPECT_NEAR(at(c, -10.0), 6.0, 1e-12);
    EXPECT_NEAR(at(c, 500.0), 3.5, 1e-12);
    EXPECT_NEAR(at(c, 1200.0), 0.0, 1e-12);
    // The stations lie on the profile: the plane is the constant 6.
    EXPECT_NEAR(c.trendConstant, 6.0, 1e-9);
    EXPECT_NEAR(c.trendFactorX, 0.0, 1e-12);
    EXPECT_NEAR(c.trendFactorY, 0.0, 1e-12);
}

TEST(ElevationRegression, InversionBandAndTheFixedGradientAbove) {
    const std::vector<std::pair<double, double>> profile = {{200, 2}, {400, 3}, {600, 4}, {1200, 8}, {1400, 7},
                                                            {1600, 6}};
    // On one line in x and y: the plane is unusable.
    Stations line;
    for (const auto& [h, v] : profile) line.add(h, v, h * 3.0, h * 2.0);
    RegressionCoefficients c = computeElevationRegression(line.points(), settings(800, 1100, 50, 0, 10));
    EXPECT_EQ(c.lowerZoneLimit, 800.0);
    EXPECT_EQ(c.upperZoneLimit, 1100.0);
    EXPECT_EQ(c.trendConstant, missing);
    const double heights[] = {500, 800, 950, 1100, 1300};
    const double expected[] = {3.5, 5.0, 6.75, 8.5, 7.5};
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(at(c, heights[k]), expected[k], 1e-9) << heights[k];

    c = computeElevationRegression(line.points(), settings(800, 1100, 50, 0, 10, -0.006));
    EXPECT_NEAR(at(c, 1300.0), 7.3, 1e-9);
    EXPECT_NEAR(at(c, 1100.0), 8.5, 1e-9);
    EXPECT_EQ(c.trendConstant, missing);

    // Spread in x and y: the residuals of the three upper stations (0.1, 0.3,
    // 0.5 above the fixed gradient) make a plane.
    Stations spread;
    std::vector<std::array<double, 3>> residuals;
    for (const auto& [h, v] : profile) {
        spread.add(h, v);
        const double x = spread.x.back(), y = spread.y.back();
        const double onProfile = h < 800 ? 1.0 + 0.005 * h : 8.5 - 0.006 * (h - 1100.0);
        residuals.push_back({x, y, v - onProfile + 1.0});
    }
    c = computeElevationRegression(spread.points(), settings(800, 1100, 50, 0, 10, -0.006));
    const auto [a, bx, by] = meteotest::leastSquaresPlane(residuals);
    EXPECT_NEAR(c.trendConstant, a, 1e-6);
    EXPECT_NEAR(c.trendFactorX, bx, 1e-9);
    EXPECT_NEAR(c.trendFactorY, by, 1e-9);
    const double x = 2500.0, y = 9000.0;
    EXPECT_NEAR(regressionValue(c, bound, gridNodata, x, y, 1300.0), 7.3 + a + bx * x + by * y - 1.0, 1e-6);
}

TEST(ElevationRegression, FewStationsAndTheirSpecialCases) {
    struct Case {
        const char* what;
        std::vector<std::pair<double, double>> stations;  // elevation, value
        RegressionSettings s;
        std::vector<std::pair<double, double>> values;  // elevation, expected (missing: no profile)
    } cases[] = {
        {"one station", {{700, 4.0}}, settings(1000, 1500, 100, 0, 0), {{-5, 4.0}, {700, 4.0}, {2000, 4.0}}},
        {"one station in both classes without spread", {{700, 4.0}}, settings(1000, 1500, 100, 1, 0),
         {{700, missing}}},
        {"two stations forming one cluster", {{990, 2.0}, {1020, 6.0}}, settings(1000, 1500, 100, 0, 50),
         {{0, 4.0}, {1005, 4.0}, {3000, 4.0}}},
        {"a station of exactly -N takes no part", {{500, 2.0}, {900, -998.0}}, settings(1000, 1500, 100, 0, 0),
         {{900, 2.0}}},
        // The lowest station above the inversion gives no value, so the one
        // station at the inversion itself stays alone below the upper line.
        {"a single lower station exactly at the inversion",
         {{1000, 5.0}, {1100, -999.0}, {1200, 8.0}, {1400, 7.0}, {1600, 6.0}}, settings(1000, 1500, 100, 0, 0),
         {{-10, 10.0}, {500, 7.5}, {1000, 5.0}, {1200, 8.0}}},
        // Crossing at 1300, far above the inversion band of zero width.
        {"equal inversion heights", {{200, 2}, {400, 3}, {600, 4}, {1200, 8}, {1400, 7}, {1600, 6}},
         settings(800, 800, 50, 0, 10), {{500, 3.5}, {800, 5.0}, {801, 14.0 - 4.005}, {1300, 7.5}}},
        {"no station", {{500, -999.0}}, settings(1000, 1500, 100, 0, 0), {{500, missing}}},
    };
    for (const Case& k : cases) {
        Stations s;
        for (const auto& [h, v] : k.stations) s.add(h, v);
        const RegressionCoefficients c = computeElevationRegression(s.points(), k.s);
        // Fewer than 4 taking part: no plane; else the stations lie on the
        // profile and the plane is the constant C1.
        int takingPart = 0;
        for (const auto& st : k.stations) takingPart += st.second > -bound ? 1 : 0;
        if (takingPart < 4)
            EXPECT_EQ(c.trendConstant, missing) << k.what;
        else
            EXPECT_NEAR(c.trendConstant, c.intercepts[1], 1e-9) << k.what;
        for (const auto& [z, expected] : k.values) {
            const double value = regressionValue(c, bound, gridNodata, 1000.0, 1000.0, z);
            EXPECT_TRUE(std::isfinite(value)) << k.what;
            EXPECT_NEAR(value, expected, 1e-7) << k.what << " at " << z;
        }
    }
}

// ---- the profile in the cell loop -----------------------------------------------------------

#include <omp.h>

#include <algorithm>

#include "meteo/interpolation_step.h"

namespace {

// A grid of n x n cells 100 m apart whose elevation grows eastward and
// southward; every cell in the domain.
struct ProfileGrid {
    int n;
    std::vector<std::vector<double>> zone, x, y, z, result;
    std::vector<double*> zoneRows, xRows, yRows, zRows, resultRows;
    explicit ProfileGrid(int cells) : n(cells) {
        const auto make = [&](std::vector<std::vector<double>>& g, std::vector<double*>& rows, auto&& value) {
            g.assign(static_cast<std::size_t>(n) + 1, std::vector<double>(static_cast<std::size_t>(n) + 1, 0.0));
            for (int r = 1; r <= n; ++r)
                for (int c = 1; c <= n; ++c) g[r][c] = value(r, c);
            for (auto& row : g) rows.push_back(row.data());
        };
        make(zone, zoneRows, [](int, int) { return 1.0; });
        make(x, xRows, [](int, int c) { return 100.0 * c; });
        make(y, yRows, [&](int r, int) { return 100.0 * (n - r); });
        make(z, zRows, [](int r, int c) { return 5.0 * (r + c); });
        make(result, resultRows, [](int, int) { return -9999.0; });
    }
    CellLoopInputs inputs(const StationPoints& stations, int method, const RegressionCoefficients* c) {
        CellLoopInputs in;
        in.method = method;
        in.firstRow = 1;
        in.lastRow = n;
        in.ncols = n;
        in.zoneGrid = zoneRows.data();
        in.cells = in.coords = CellPoints(xRows.data(), yRows.data());
        in.elevation = zRows.data();
        in.stations = in.rotatedStations = stations;
        in.idw = {2000, 2.0, 1e12};
        in.limits = {1.0, -1e9, 0.0, 1e9, 0.0};
        in.regression = c;
        in.idwFraction = 0.3;
        return in;
    }
};

}  // namespace

TEST(ElevationRegressionCells, ProfileOrInverseDistanceWhenMissing) {
    ProfileGrid g(3);
    Stations s;
    s.add(10.0, 4.0, 150.0, 250.0);
    s.add(20.0, 2.0, 250.0, 50.0);
    RegressionCoefficients c;
    c.intercepts = {0.0, 1.0, 1.0, 1.0};
    c.gradients = {0.0, 0.1, 0.1, 0.1};
    c.lowerZoneLimit = 0.0;
    c.upperZoneLimit = 1e9;
    c.trendConstant = missing;
    // Method 11: 0.7 of the profile and 0.3 of inverse distance.
    CellLoopInputs in = g.inputs(s.points(), 11, &c);
    interpolateCells(in, g.resultRows.data());
    // Cell (1,1) at (100, 200), elevation 10: squared distances 5000 and 45000.
    const double d = (4.0 / 5000.0 + 2.0 / 45000.0) / (1.0 / 5000.0 + 1.0 / 45000.0);
    EXPECT_NEAR(g.result[1][1], 0.7 * 2.0 + 0.3 * d, 1e-12);
    in.method = 10;
    interpolateCells(in, g.resultRows.data());
    EXPECT_NEAR(g.result[3][2], 1.0 + 0.1 * 25.0, 1e-12);
    // A missing profile: method 10 keeps the grid, method 11 is inverse distance alone.
    c.intercepts[1] = -1000.0;
    g.result[3][2] = 77.0;
    interpolateCells(in, g.resultRows.data());
    EXPECT_EQ(g.result[3][2], 77.0);
    in.method = 11;
    interpolateCells(in, g.resultRows.data());
    EXPECT_NEAR(g.result[1][1], d, 1e-12);
}

TEST(ElevationRegressionCells, OneAndManyThreadsGiveTheSameGrid) {
    ProfileGrid one(300), many(300);
    Stations s;
    for (int i = 0; i < 12; ++i) s.add(40.0 * i + 5.0 * (i % 3), 10.0 - 0.02 * i + std::sin(i));
    const RegressionCoefficients c = computeElevationRegression(s.points(), settings(200, 350, 20, 0, 10, -0.004));
    ASSERT_GT(c.intercepts[1], -bound);
    for (int method : {2, 3, 10, 11}) {
        CellLoopInputs a = one.inputs(s.points(), method, &c);
        CellLoopInputs b = many.inputs(s.points(), method, &c);
        const int threads = omp_get_max_threads();
        omp_set_num_threads(1);
        interpolateCells(a, one.resultRows.data());
        omp_set_num_threads(std::max(4, threads));
        interpolateCells(b, many.resultRows.data());
        omp_set_num_threads(threads);
        EXPECT_EQ(one.result, many.result) << method;
    }
}
