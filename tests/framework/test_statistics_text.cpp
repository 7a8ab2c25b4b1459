/*
 * Checks the text helpers that append numbers and dates to a string. Fixed-decimal output is
 * compared with hand-written texts and then with snprintf on 200,000 seeded values; general and
 * date output is compared with literal texts only.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "framework/statistics_text.h"

namespace {

std::string fixed(double v, int decimals) {
    std::string s;
    appendFixed(s, v, decimals);
    return s;
}

// The C library's own "%.*f" is the reference.
std::string printfFixed(double v, int decimals) {
    // The largest double has 309 integer digits, so 512 bytes leave room for the sign, the point
    // and 200 decimals.
    char text[512];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

TEST(StatisticsText, FixedMatchesTheCFormatExactly) {
    struct Case {
        double value;
        int decimals;
        const char* text;
    };
    // A negative count of decimals acts as in printf, where it means the default of six: 0.5 with
    // -1 gives 0.500000.
    const Case cases[] = {
        {2.0, 3, "2.000"},        {-1.0, 1, "-1.0"},      {0.125, 2, "0.12"},  // tie: round half to even
        {0.375, 2, "0.38"},       {2.5, 0, "2"},          {3.5, 0, "4"},
        {-0.0001, 3, "-0.000"},   {-0.0, 2, "-0.00"},     {0.0, 0, "0"},
        {1e20, 2, "100000000000000000000.00"},           {0.1, 7, "0.1000000"},
        {12.5, 7, "12.5000000"},  {-9999.0, 4, "-9999.0000"}, {1.0 / 3.0, 5, "0.33333"},
        {2.675, 2, "2.67"},  // 2.675 lies just below the tie in binary
        {0.5, -1, "0.500000"},
    };
    for (const auto& k : cases) EXPECT_EQ(fixed(k.value, k.decimals), k.text) << k.value << " " << k.decimals;

    // Random values of every magnitude, and exact ties, against the C library.
    std::mt19937_64 random(12345);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-12, 18);
    std::uniform_int_distribution<int> decimals(0, 12);
    for (int i = 0; i < 200000; ++i) {
        const int d = decimals(random);
        double v = std::ldexp(mantissa(random), exponent(random) * 2);
        // Multiples of 1/64 end within six decimals, so a tie needs fewer than six: 0.125 at two
        // decimals.
        if (i % 4 == 0) v = std::round(v * 64.0) / 64.0;  // many exact binary ties
        ASSERT_EQ(fixed(v, d), printfFixed(v, d)) << v << " " << d;
    }
}

TEST(StatisticsText, GeneralAndDates) {
    struct Case {
        double value;
        const char* text;
    };
    // Six significant digits: 1234567 needs seven, so it is rounded and takes an exponent, while
    // 100000 stays plain.
    const Case cases[] = {{3.5, "3.5"}, {0.0, "0"}, {-1.0, "-1"}, {1234567.0, "1.23457e+06"}, {0.0001, "0.0001"},
                          {0.00001234, "1.234e-05"}, {100000.0, "100000"}};
    for (const auto& k : cases) {
        std::string s;
        appendGeneral(s, k.value, 6);
        EXPECT_EQ(s, k.text);
    }
    std::string d;
    appendDate(d, 2001, 1, 9, 0, 5, true);
    EXPECT_EQ(d, "2001\t 1\t 9\t 0\t 5");
    d.clear();
    // With false the minute is left out, so 59 must not appear.
    appendDate(d, 1999, 12, 31, 23, 59, false);
    EXPECT_EQ(d, "1999\t12\t31\t23");
}

}  // namespace
