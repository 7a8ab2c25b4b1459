#pragma once
// The civil calendar of the model's dates: the proleptic Gregorian calendar
// of <chrono>, for dates given as separate ints.
//
// The Gregorian rules repeat every 400 years (146097 days), and the calendar
// types of <chrono> hold the years -32767..32767 only, so every function
// here hands <chrono> the year modulo 400 and counts whole 400-year eras
// itself: any int year gives the calendar's answer.  Everything is constexpr
// and keeps no state.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace calendar {

// Days of 400 Gregorian years.
inline constexpr std::int64_t daysPer400Years = 146097;

namespace detail {

// Floor division by a positive divisor.
constexpr std::int64_t floorDiv(std::int64_t value, std::int64_t divisor) {
    return value >= 0 ? value / divisor : -((divisor - 1 - value) / divisor);
}

// The year of the same 400-year cycle position, as a <chrono> year (0..399).
constexpr std::chrono::year cycleYear(std::int64_t year) {
    return std::chrono::year{static_cast<int>(year - floorDiv(year, 400) * 400)};
}

}  // namespace detail

// Gregorian leap year: every fourth year, except centuries not divisible by 400.
constexpr bool isLeapYear(std::int64_t year) { return detail::cycleYear(year).is_leap(); }

// Days of month 1..12 of the year (February 29 in leap years); 0 for a month
// outside 1..12.
constexpr int daysInMonth(std::int64_t year, int month) {
    if (month < 1 || month > 12) return 0;
    const std::chrono::year_month_day_last last{detail::cycleYear(year),
                                                std::chrono::month_day_last{std::chrono::month{
                                                    static_cast<unsigned>(month)}}};
    return static_cast<int>(static_cast<unsigned>(last.day()));
}

// Days of month 1..12 of a common year (February 28); 0 outside 1..12.  For
// the tables of the sub-models that count every year as 365 days.
constexpr int daysInCommonYearMonth(int month) { return daysInMonth(1, month); }

// The month lengths of a common year by month number: element m is month m
// (1..12), element 0 holds 0.
constexpr std::array<int, 13> commonYearMonthLengths() {
    std::array<int, 13> lengths{};
    for (int m = 1; m <= 12; ++m) lengths[static_cast<std::size_t>(m)] = daysInCommonYearMonth(m);
    return lengths;
}

// Day number of a date: days from 1970-01-01 (day 0), negative before it.
// A month outside 1..12 carries into the year (month 0 is December of the
// year before, month 13 January of the next) and the day counts on from the
// first of its month (day 0 is the last day of the month before), so every
// int date has a number and differences are true numbers of days.
constexpr std::int64_t dayNumber(std::int64_t year, std::int64_t month, std::int64_t day) {
    const std::int64_t monthsFromJanuary = month - 1;
    const std::int64_t carriedYears = detail::floorDiv(monthsFromJanuary, 12);
    const auto monthOfYear = static_cast<unsigned>(monthsFromJanuary - carriedYears * 12 + 1);
    const std::int64_t y = year + carriedYears;
    const std::chrono::sys_days first{detail::cycleYear(y) / std::chrono::month{monthOfYear} / 1};
    return detail::floorDiv(y, 400) * daysPer400Years + first.time_since_epoch().count() + (day - 1);
}

// Day of the year: 1 January is day 1, 31 December day 365 or 366.  Month and
// day carry as in dayNumber.
constexpr std::int64_t dayOfYear(std::int64_t year, std::int64_t month, std::int64_t day) {
    return dayNumber(year, month, day) - dayNumber(year, 1, 1) + 1;
}

// Day of the week of a date, Monday 1 .. Sunday 7.  Month and day carry as
// in dayNumber.
constexpr int dayOfWeek(std::int64_t year, std::int64_t month, std::int64_t day) {
    const std::chrono::sys_days date{std::chrono::days{dayNumber(year, month, day)}};
    return static_cast<int>(std::chrono::weekday{date}.iso_encoding());
}

}  // namespace calendar
