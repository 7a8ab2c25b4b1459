#pragma once
// Number and date texts of the statistics and discharge tables, exactly as
// the C formats "%.*f", "%.*g" and "%2ld" print them (C locale).

#include <string>

// Appends value as "%.*f" with the given number of decimals (a negative
// count prints 6, as printf does).
void appendFixed(std::string& out, double value, int decimals);
// Appends value as "%.*g" with the given number of significant digits.
void appendGeneral(std::string& out, double value, int digits);
// Appends "%2ld\t%2ld\t%2ld\t%2ld" with year, month, day and hour and, with
// the minute column, "\t%2ld" with the minute.
void appendDate(std::string& out, int year, int month, int day, int hour, int minute, bool minuteColumn);
