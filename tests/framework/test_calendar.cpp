// The civil calendar against dates whose day numbers, weekdays and days of
// the year are known from the Gregorian calendar itself.

#include "framework/calendar.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>

namespace {

// Year 0 counts as a leap year and negative years follow the same divisibility rule, so -400 is
// leap while -100 is not: a remainder of a negative year may only be compared with zero. The last
// rows sit at the limits of a 32-bit integer, which is why the year is held in 64 bits.
TEST(Calendar, LeapYearsFollowTheGregorianRule) {
    struct Case {
        std::int64_t year;
        bool leap;
    } const cases[] = {
        {2000, true},  {2400, true},   {1600, true},  {2024, true},    {1996, true},   {0, true},
        {-4, true},    {-400, true},   {1900, false}, {2100, false},   {1800, false},  {2023, false},
        {2001, false}, {1, false},     {-1, false},   {-100, false},
        // Beyond the years the <chrono> types hold.
        {100000, true}, {100100, false}, {100004, true}, {2000000000, true}, {1000000100, false},
        {2147483647, false}, {-2147483648LL, true},
    };
    for (const Case& c : cases) EXPECT_EQ(calendar::isLeapYear(c.year), c.leap) << c.year;
}

// A month outside 1..12 yields 0 days rather than an error, so a caller has to check the month
// itself if it must tell a bad one apart.
TEST(Calendar, MonthLengthsWithTheFebruaryOfTheYear) {
    struct Case {
        std::int64_t year;
        int month;
        int days;
    } const cases[] = {
        {2000, 2, 29}, {1900, 2, 28}, {2100, 2, 28}, {2024, 2, 29}, {2023, 2, 28}, {2400, 2, 29},
        {2023, 1, 31}, {2023, 3, 31}, {2023, 4, 30}, {2023, 6, 30}, {2023, 7, 31}, {2023, 8, 31},
        {2023, 9, 30}, {2023, 11, 30}, {2023, 12, 31}, {100000, 2, 29}, {100100, 2, 28},
        // No month outside 1..12.
        {2023, 0, 0}, {2023, 13, 0}, {2023, -1, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(calendar::daysInMonth(c.year, c.month), c.days) << c.year << "-" << c.month;

    // The array is indexed by the month number, with an unused entry 0. That entry has to stay 0,
    // because the sum over the whole array must give 365.
    const auto common = calendar::commonYearMonthLengths();
    EXPECT_EQ(common[0], 0);
    EXPECT_EQ(common[2], 28);
    EXPECT_EQ(std::accumulate(common.begin(), common.end(), 0), 365);
    // 2023 is a common year, so the lookup without a year and the one with it must agree in every
    // month, February included.
    for (int m = 1; m <= 12; ++m) EXPECT_EQ(calendar::daysInCommonYearMonth(m), calendar::daysInMonth(2023, m)) << m;
    EXPECT_EQ(calendar::daysInCommonYearMonth(0), 0);
    EXPECT_EQ(calendar::daysInCommonYearMonth(13), 0);
}

// Day number (days from 1970-01-01), weekday (Monday 1 .. Sunday 7) and day
// of the year of dates across the epoch, the centuries and the year and
// month boundaries.
TEST(Calendar, DayNumberWeekdayAndDayOfTheYear) {
    // The columns can be checked against each other: 31 December 2000 less 1 January 2000 is 11322
    // - 10957 = 365, hence day 366 of the year. For 1900 the step to 1 March is 59 days, as that
    // February has no 29th.
    struct Case {
        std::int64_t year, month, day;
        std::int64_t dayNumber;
        int weekday;
        std::int64_t dayOfYear;
    } const cases[] = {
        {1970, 1, 1, 0, 4, 1},          {1969, 12, 31, -1, 3, 365},     {2000, 1, 1, 10957, 6, 1},
        {2000, 2, 29, 11016, 2, 60},    {2000, 3, 1, 11017, 3, 61},     {2000, 12, 31, 11322, 7, 366},
        {2001, 1, 1, 11323, 1, 1},      {2001, 3, 1, 11382, 4, 60},     {2001, 6, 1, 11474, 5, 152},
        {2023, 12, 31, 19722, 7, 365},  {2024, 2, 29, 19782, 4, 60},    {1900, 1, 1, -25567, 1, 1},
        {1900, 3, 1, -25508, 4, 60},    {2038, 1, 19, 24855, 2, 19},    {1, 1, 1, -719162, 1, 1},
        {9999, 12, 31, 2932896, 5, 365}, {10000, 1, 1, 2932897, 6, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(calendar::dayNumber(c.year, c.month, c.day), c.dayNumber) << c.year << "-" << c.month << "-" << c.day;
        EXPECT_EQ(calendar::dayOfWeek(c.year, c.month, c.day), c.weekday) << c.year << "-" << c.month << "-" << c.day;
        EXPECT_EQ(calendar::dayOfYear(c.year, c.month, c.day), c.dayOfYear) << c.year << "-" << c.month << "-" << c.day;
    }
    // Compiles only while dayNumber can be evaluated at compile time, so it guards the constexpr
    // use as well as the epoch.
    static_assert(calendar::dayNumber(1970, 1, 1) == 0);
}

// Month 0 is December of the year before, so month -11 of 2000 is January 1999. Day 0 is the last
// day of the month before, and day 367 of January 2000 passes the 366 days of that year to reach 1
// January 2001.
TEST(Calendar, MonthsAndDaysOutsideTheirRangesCarry) {
    struct Case {
        std::int64_t year, month, day;
        std::int64_t sameYear, sameMonth, sameDay;
    } const cases[] = {
        {2000, 13, 1, 2001, 1, 1},  {2000, 0, 1, 1999, 12, 1},   {2000, -11, 1, 1999, 1, 1},
        {2000, -12, 1, 1998, 12, 1}, {2000, 25, 1, 2002, 1, 1},   {2000, 1, 32, 2000, 2, 1},
        {2000, 3, 0, 2000, 2, 29},  {2001, 3, 0, 2001, 2, 28},   {2000, 1, 0, 1999, 12, 31},
        {2000, 1, 367, 2001, 1, 1}, {2000, 1, -30, 1999, 12, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(calendar::dayNumber(c.year, c.month, c.day), calendar::dayNumber(c.sameYear, c.sameMonth, c.sameDay))
            << c.year << "-" << c.month << "-" << c.day;
}

// 400 Gregorian years hold 146097 days, a whole number of weeks, for years
// far beyond the range of the <chrono> year.
TEST(Calendar, FourHundredYearsAreAWholeCycleForAnyYear) {
    // The cycle is 400 * 365 + 97 leap days = 146097 = 7 * 20871 days. The years -32768 and 32767
    // lie at the edge of the <chrono> range, so the steps from them cross it.
    for (const std::int64_t year : {-2000000000LL, -100000LL, -32768LL, 2000LL, 32767LL, 100000LL, 1999999600LL}) {
        EXPECT_EQ(calendar::dayNumber(year + 400, 3, 1) - calendar::dayNumber(year, 3, 1), 146097) << year;
        EXPECT_EQ(calendar::dayNumber(year + 1, 1, 1) - calendar::dayNumber(year, 1, 1),
                  calendar::isLeapYear(year) ? 366 : 365)
            << year;
    }
    // 2000000000 - 2000 is 4999995 whole cycles of 400 years, so weekday and leap day repeat those
    // of 2000.
    EXPECT_EQ(calendar::dayOfWeek(2000000000, 1, 1), 6);  // as 1 January 2000, a Saturday
    EXPECT_EQ(calendar::dayOfYear(2000000000, 12, 31), 366);
}

}  // namespace
