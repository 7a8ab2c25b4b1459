#pragma once
// Calendar and interpolation helpers of the land-use day curves.
//
// A land use gives each vegetation parameter as a curve over the year: one
// value per Julian-day fix point, element 0 repeating the last fix point one
// year back.  The helpers here are pure functions of their arguments: they
// keep no state, allocate nothing and log nothing, so the cell loops may call
// them from any number of threads at once.  The operations of LandUseEntry
// that evaluate a curve for one cell and day (land_use_table.h) are built on
// them; their definitions live in day_curves.cpp.

#include "framework/calendar.h"

namespace daycurve {

// Length of month 1..12 (0 is December of the year before) in the given kind
// of year; 0 outside 0..12.
constexpr int monthLength(int month, bool leapYear) {
    if (month < 0 || month > 12) return 0;
    if (month == 0) return calendar::daysInCommonYearMonth(12);
    return month == 2 && leapYear ? 29 : calendar::daysInCommonYearMonth(month);
}

// Moves a date on by one day (months 1..12, the Gregorian February).
constexpr void followingDay(int& day, int& month, int& year) {
    if (++day <= monthLength(month, calendar::isLeapYear(year))) return;
    day = 1;
    if (++month <= 12) return;
    month = 1;
    ++year;
}

// Day of the year of a date: the day plus the lengths of months 1..month-1 (at
// most the first eleven; a month above 12 counts as 12, one below 2 adds
// nothing), February after the Gregorian rule.  A result above 366 or below 0
// throws int 150.
int computeJulianDay(int day, int month, int year);

// Turns a day of the year into day and month of a common year: a day above
// 365 is taken modulo 365, the month is the first whose cumulated length
// reaches the day, the day the rest (a rest of 0 becomes 1).  A negative rest
// throws int 153.
void dayOfYearToDate(int dayOfYear, int& day, int& month);

// A monthly curve of 14 elements (0 December of the previous year, 1..12 the
// months, 13 January of the next year), each month's value holding on its
// 15th.  For a day of 15 or more the interval is (month, month + 1) at
// t = day; before the 15th it is (month - 1, month) at t = day - 1 plus the
// length of the previous month.  The weights divide by the length L of the
// given month: curve[k] (L + 15 - t) / L + curve[k + 1] (t - 15) / L.
// A month outside 1..12 throws int 154, an interval index above 12 int 155.
double monthlyValue(const double* curve, int day, int month, bool leapYear);

// Linear interpolation between (a, left) and (b, right) at x,
// left (b - x)/(b - a) + right (x - a)/(b - a), written so that equal values
// give that value exactly; the left value when a equals b.
constexpr double interpolateFixPoints(double left, double right, double a, double b, double x) {
    if (a == b) return left;
    return left + (right - left) * ((x - a) / (b - a));
}

// An int of a day computation, clamped to +-1e9 (far outside every valid day,
// so a clamped value fails the range checks); NaN gives -1e9.
int clampDay(double value);

// Shift of a fix point in whole days for an elevation: (elevation - 400) x
// shift per metre, truncated toward zero.  400 m is the reference elevation.
// Shifts beyond the range of an int are clamped (they fail the range check).
int altitudeShift(double elevation, double daysPerMetre);

}  // namespace daycurve
