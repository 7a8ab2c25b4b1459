// Natural cubic splines against their closed forms.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "meteo/tsplines.h"
#include "support/test_support.h"

namespace {

// The natural spline through (0, y1), (h, y2), (2h, y3): the second
// derivative is 0 at the ends and 3 (y1 - 2 y2 + y3) / (2 h^2) in the middle.
double naturalThreeKnots(double y1, double y2, double y3, double h, double x) {
    const double m2 = 3.0 * (y1 - 2.0 * y2 + y3) / (2.0 * h * h);
    const bool left = x < h;
    const double xl = left ? 0.0 : h;
    const double a = (xl + h - x) / h, b = (x - xl) / h;
    const double yl = left ? y1 : y2, yr = left ? y2 : y3;
    const double ml = left ? 0.0 : m2, mr = left ? m2 : 0.0;
    return a * yl + b * yr + ((a * a * a - a) * ml + (b * b * b - b) * mr) * h * h / 6.0;
}

}  // namespace

TEST(TSplines, NaturalSplineOfThreeKnots) {
    const double h = 2000.0;
    const std::vector<double> x{0, 0, h, 2 * h, -9999}, y{0, 0, 1, 4, -9999};
    std::vector<double> y2(5, -9999.0);
    splineSecondDerivatives(x.data(), y.data(), 1, 3, 1e30, 1e30, y2.data());
    EXPECT_NEAR(y2[1], 0.0, 1e-18);
    EXPECT_NEAR(y2[2], 3.0 * 2.0 / (2.0 * h * h), 1e-15);
    EXPECT_NEAR(y2[3], 0.0, 1e-18);
    // The same knots listed north to south give the same derivatives.
    const std::vector<double> xd{0, 2 * h, h, 0}, yd{0, 4, 1, 0};
    std::vector<double> y2d(4);
    splineSecondDerivatives(xd.data(), yd.data(), 1, 3, 1e30, 1e30, y2d.data());
    EXPECT_NEAR(y2d[2], y2[2], 1e-15);
    EXPECT_NEAR(y2d[1], 0.0, 1e-18);

    // Ascending evaluations carry the bracket along; each value is the
    // closed form, the last knot and beyond give nodata.
    int klo = 1, khi = 2;
    for (double at : {0.0, 500.0, 1000.0, 2000.0, 2500.0, 3999.0, 4000.0, 5000.0, -1.0, 1500.0}) {
        double v = 0.0;
        splineValue(x.data(), y.data(), klo, khi, y2.data(), 3, at, v, -9999.0, -9999.0);
        const double expected = at >= 0.0 && at < 2 * h ? naturalThreeKnots(0, 1, 4, h, at) : -9999.0;
        EXPECT_NEAR(v, expected, 1e-12) << at;
    }
    EXPECT_NEAR(naturalThreeKnots(0, 1, 4, h, 1000.0), 0.3125, 1e-15);  // the closed form itself
}

TEST(TSplines, LinearDataAndInvalidNeighbours) {
    // Straight lines stay straight; runs end at invalid values.
    const std::vector<double> x{0, 0, 10, 20, 35, 50, -9999}, y{0, -1, 1, 3, 6, 9, -9999};
    std::vector<double> y2(7);
    splineSecondDerivatives(x.data(), y.data(), 1, 5, 1e30, 1e30, y2.data());
    int klo = 3, khi = 4;
    for (double at : {10.0, 12.5, 27.0, 49.0}) {
        double v = 0.0;
        splineValue(x.data(), y.data(), klo, khi, y2.data(), 5, at, v, -9999.0, -9999.0);
        EXPECT_NEAR(v, 1.0 + 0.2 * (at - 10.0), 1e-12) << at;
    }
    std::vector<double> broken = y;
    broken[3] = -9999.0;  // at x = 20: the brackets on either side give nodata
    double v = 0.0;
    splineValue(x.data(), broken.data(), klo, khi, y2.data(), 5, 15.0, v, -9999.0, -1.0);
    EXPECT_EQ(v, -1.0);
    splineValue(x.data(), broken.data(), klo, khi, y2.data(), 5, 25.0, v, -9999.0, -1.0);
    EXPECT_EQ(v, -1.0);
    splineValue(x.data(), broken.data(), klo, khi, y2.data(), 5, 40.0, v, -9999.0, -1.0);
    EXPECT_NEAR(v, 1.0 + 0.2 * 30.0, 1e-12);
}

TEST(TSplines, EqualAbscissaeEndWith82) {
    // Ordered comparisons never leave a bracket of two equal abscissae; a
    // point that compares with nothing (NaN) keeps the bracket it is given.
    const std::vector<double> x{0, 0, 10, 10, 20, -9999}, y{0, 0, 1, 2, 3, -9999}, y2{0, 0, 0, 0, 0, -9999};
    int klo = 2, khi = 3;
    double v = 0.0;
    testing::internal::CaptureStdout();
    const bool threw = testsupport::throwsCode(
        [&] {
            splineValue(x.data(), y.data(), klo, khi, y2.data(), 4, std::numeric_limits<double>::quiet_NaN(), v,
                        -9999, -9999);
        },
        82);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(threw);
    EXPECT_EQ(out, "The two input coordinates 10 (index 2) \nand 10 (index 3) for the 1-D-Splineevaluation are the "
                   "same!\n");
}
