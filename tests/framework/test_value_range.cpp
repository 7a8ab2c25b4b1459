#include "framework/value_range.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "framework_test_support.h"

using testsupport::CapturedLog;
using testsupport::throwsCode;

TEST(ValueRange, BoundsOpenClosedAndNonFinite) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        ValueRange range;
        double value;
        bool inside;
    };
    const Case cases[] = {
        {ValueRange::above(0.0), 0.0, false},        {ValueRange::above(0.0), 1e-300, true},
        {ValueRange::atLeast(0.0), 0.0, true},       {ValueRange::atLeast(0.0), -1e-300, false},
        {ValueRange::between(0.0, 1.0), 1.0, true},  {ValueRange::between(0.0, 1.0), 1.0000001, false},
        {ValueRange::aboveUpTo(0.0, 1.0), 0.0, false}, {ValueRange::aboveUpTo(0.0, 1.0), 1.0, true},
        {ValueRange::atLeastBelow(0.0, 1.0), 1.0, false}, {ValueRange::strictlyBetween(0.0, 1.0), 0.5, true},
        {ValueRange::finite(), -1e308, true},        {ValueRange::finite(), nan, false},
        {ValueRange::finite(), inf, false},          {ValueRange::atLeast(0.0), inf, false},
        {ValueRange::between(0.0, 1.0), nan, false}, {ValueRange::oneOf({1, 2, 11}), 11.0, true},
        {ValueRange::oneOf({1, 2, 11}), 3.0, false}, {ValueRange::oneOf({1, 2, 11}), 1.5, false},
        {ValueRange::count(1000), 0.0, false},       {ValueRange::count(1000), 1000.0, true},
        {ValueRange::count(1000), 1001.0, false},    {ValueRange::count(1000), 2.5, false},
        {ValueRange::count(10, true), 0.0, true},    {ValueRange::count(1000), 2e9, false},
    };
    for (const auto& k : cases)
        EXPECT_EQ(k.range.contains(k.value), k.inside) << k.range.text() << " with " << k.value;
}

TEST(ValueRange, OutOfRangeNamesFileLineSectionBlockKeyValueAndRange) {
    CapturedLog log;
    const ValueSource where{"catchment.ini", "soil table", "soil 12", 40};
    EXPECT_TRUE(throwsCode(
        [&] { requireInRange(log.get(), where, "thickness", 0.0, ValueRange::above(0.0)); }, 17));
    EXPECT_NE(log.text().find("catchment.ini, line 40, soil table soil 12: thickness = 0 is out of range; "
                              "allowed: (0, inf)"),
              std::string::npos)
        << log.file();
    EXPECT_TRUE(throwsCode(
        [&] {
            requireInRange(log.get(), {"a.ini", "[snow_model]", "", 0}, "T0R",
                           std::numeric_limits<double>::quiet_NaN(), ValueRange::finite(), 405);
        },
        405));
    EXPECT_NE(log.text().find("a.ini, [snow_model]: T0R = nan is out of range; allowed: a finite number"),
              std::string::npos)
        << log.text();
    EXPECT_NO_THROW(requireInRange(log.get(), where, "theta_s", 0.4, ValueRange::aboveUpTo(0.0, 1.0)));
}
