#pragma once
// Model time: the start and end of the simulation period from "[model_time]"
// and their normalisation.  Reading refuses (int 17, with the control file's
// line) a month outside 1..12, a day its month does not have, an end before
// the start and a time step longer than the run, before normalising.

#include <array>
#include <span>
#include <string>

#include "framework/value_range.h"

class Logger;

// One date of the run as separate ints.
struct ModelDate {
    int minute = 0;
    int hour = 0;
    int day = 0;
    int month = 0;
    int year = 0;

    bool operator==(const ModelDate&) const = default;
};

// Minutes from one date to the other by the calendar (negative when to lies
// before from); hour 24 of a day is hour 0 of the next.
long minutesBetween(const ModelDate& from, const ModelDate& to);
// 29 in leap years, else 28.
int februaryLength(int year);

// Normalises the start and end date of the run in place:
//  - a year below 1000 gets 1900 added;
//  - months are limited to 1..12;
//  - February of the month-length table (positions 1..12) takes its length
//    from the end year;
//  - the end day is limited to 1..length of the end month (table);
//  - the start day is limited to 1..length of the start month, February
//    taken from the start year itself, so 29 February of a leap start year
//    stays valid whatever the end year.
// Hours and minutes are left as they are.
void normaliseModelTime(ModelDate& start, ModelDate& end, std::span<int> monthLengths);

// The keys of the key form of "[model_time]", in the order they are searched.
inline constexpr std::array<const char*, 10> modelTimeKeys = {
    "startminute", "starthour", "startday", "startmonth", "startyear",
    "endminute",   "endhour",   "endday",   "endmonth",   "endyear"};

// Reads the keys of one line of the key form: every key that occurs in the
// line takes the first word after the first "=" of the line as a whole
// number and is marked found.  A line without "=" or without a word after it
// marks nothing, so the date counts as incomplete; a word that is no whole
// number ("1.9", "0x2", "nan") is the FATAL range entry naming where, the key
// and the word as written, and int 17.
void readModelTimeKeyLine(const std::string& line, ModelDate& start, ModelDate& end, std::array<bool, 10>& found,
                          Logger* log, const ValueSource& where);

// True when the text after leading white space starts with an int as "%d"
// reads it (optional sign, digits, within the int range).
bool scanInt(const char* text, int& value);
