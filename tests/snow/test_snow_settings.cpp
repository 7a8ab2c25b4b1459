// The checks that end the construction of the snow module on a setting.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "snow/snow_settings.h"

namespace {

// Two table-driven tests pin the refusal codes and texts of checkSnowBound and the rows that
// snowMethodUsesMonthlyRow grants each melt method. Both functions are called with plain values
// and no snow model is built, so the cases share no state and their order does not matter. A new
// bound or method needs its own entry in these tables to be covered.
TEST(SnowSettings, BoundsOfTheSlideDepositionAndLongWaveSettings) {
    struct Case {
        SnowBound which;
        double value;
        // Code 0 means accepted. Code 408 is shared by slideMassFrac, LWINcorr and LWOUTcorr, so
        // only the text tells which of them was refused.
        int code;
        const char* text;  // the start of the message; empty when accepted
    };
    // Values on or just past a limit show which ends are open: slideMassFrac takes 1.0 but refuses
    // 0.0, while maxDepositionSlope takes both 0.0 and 90.0.
    const Case cases[] = {
        {SnowBound::maxDepositionSlope, 0.0, 0, ""},
        {SnowBound::maxDepositionSlope, 90.0, 0, ""},
        {SnowBound::maxDepositionSlope, -0.5, 405, "FATAL: maxDepositionSlope not within parameter bounds of [0...90] Here: -0.5"},
        {SnowBound::maxDepositionSlope, 91.0, 405, "FATAL: maxDepositionSlope not within parameter bounds of [0...90] Here: 91"},
        {SnowBound::maxDepositionFactor, 1e-6, 0, ""},
        {SnowBound::maxDepositionFactor, 0.0, 406, "FATAL: maxDepositionFactor not within parameter bounds of (0...inf). Here: 0"},
        {SnowBound::minSlideSlope, 90.0, 0, ""},
        {SnowBound::minSlideSlope, 0.0, 407, "FATAL: minSlideSlope not within parameter bounds of [0...90]. Here: 0"},
        {SnowBound::minSlideSlope, 90.5, 407, "FATAL: minSlideSlope not within parameter bounds of [0...90]. Here: 90.5"},
        {SnowBound::slideMassFrac, 1.0, 0, ""},
        {SnowBound::slideMassFrac, 0.0, 408, "FATAL: slideMassFrac not within parameter bounds of (0...1.0]. Here: 0"},
        {SnowBound::slideMassFrac, 1.25, 408, "FATAL: slideMassFrac not within parameter bounds of (0...1.0]. Here: 1.25"},
        {SnowBound::LWINcorr, 3.0, 0, ""},
        {SnowBound::LWINcorr, 3.5, 408,
         "FATAL: incoming long wave radiation correction factor LWINcorr not within parameter bounds of (0...3.0]. Here: 3.5"},
        {SnowBound::LWOUTcorr, 0.0, 408,
         "FATAL: outgoing long wave radiation correction factor LWOUTcorr not within parameter bounds of (0...3.0]. Here: 0"},
        {SnowBound::LWOUTcorr, 0.7, 0, ""},
        // NaN and infinity lie in no bounds.
        {SnowBound::maxDepositionSlope, std::nan(""), 405,
         "FATAL: maxDepositionSlope not within parameter bounds of [0...90] Here: nan"},
        {SnowBound::maxDepositionFactor, HUGE_VAL, 406,
         "FATAL: maxDepositionFactor not within parameter bounds of (0...inf). Here: inf"},
        {SnowBound::slideMassFrac, std::nan(""), 408,
         "FATAL: slideMassFrac not within parameter bounds of (0...1.0]. Here: nan"},
    };
    for (const Case& c : cases) {
        const SnowSettingRefusal r = checkSnowBound(c.which, c.value);
        // An accepted case has an empty text, so the value is streamed too and still identifies it
        // when the check fails.
        EXPECT_EQ(r.code, c.code) << c.text << " " << c.value;
        // The comparison is for equality, so the number format counts as well: 91.0 must appear as
        // 91.
        EXPECT_EQ(r.text, c.text);
    }
}

TEST(SnowSettings, MethodsAndTheMonthlyRowsTheyMeltWith) {
    // A method outside 1 to 14 melts with no monthly row.
    for (int method : {-1, 0, 15, 16})
        for (int row = 1; row <= 3; ++row) EXPECT_FALSE(snowMethodUsesMonthlyRow(method, row)) << method;

    // Methods 5, 6, 7 and 11 stand in neither list, so this test leaves their rows open.
    const int degreeDay[] = {1, 8, 9, 10};
    const int wind[] = {2, 3, 4, 12, 13, 14};
    for (int m : degreeDay) {
        EXPECT_TRUE(snowMethodUsesMonthlyRow(m, 1));
        // Either row being used fails the check: these methods read row 1 alone.
        EXPECT_FALSE(snowMethodUsesMonthlyRow(m, 2) || snowMethodUsesMonthlyRow(m, 3));
    }
    for (int m : wind) {
        EXPECT_FALSE(snowMethodUsesMonthlyRow(m, 1));
        // Both rows are required together; one of them is not enough.
        EXPECT_TRUE(snowMethodUsesMonthlyRow(m, 2) && snowMethodUsesMonthlyRow(m, 3));
    }
}

}  // namespace
