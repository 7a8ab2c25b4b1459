// What every rule of the data assimilation shares: the record times and the
// waiting for the step of the next record.

#include "application/data_assimilation_rules.h"

#include <cmath>

#include "application/data_assimilation.h"
#include "shell/log/logger.h"

namespace {

// Days from 1970-01-01 to year-month-day in the proleptic Gregorian
// calendar (month and day may lie outside their ranges: they carry).
long long daysFromCivil(long long year, long long month, long long day) {
    // Months outside 1..12 carry into the years.
    year += (month - 1) >= 0 ? (month - 1) / 12 : -((12 - month) / 12);
    month = ((month - 1) % 12 + 12) % 12 + 1;
    year -= month <= 2 ? 1 : 0;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const long long yearOfEra = year - era * 400;
    const long long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

}  // namespace

long long assimilationSeconds(int year, int month, int day, int hour) {
    return (daysFromCivil(year, month, day) * 24 + hour) * 3600;
}

data_assimilation_entity::data_assimilation_entity(data_assimilation& o, Logger* log, std::string text,
                                                   std::string type, const ModelDate& s, double minToIntEndMinutes,
                                                   int step)
    : owner(o),
      logger(log),
      ruleType(std::move(type)),
      ruleText(std::move(text)),
      start(s),
      minToIntEnd(minToIntEndMinutes),
      timeStep(step),
      shiftHours(static_cast<int>((step - minToIntEndMinutes) / 60.0)) {}

long long data_assimilation_entity::timeOf(int year, int month, int day, int hour) const {
    return assimilationSeconds(year, month, day, hour - shiftHours);
}

void data_assimilation_entity::warnSkipped(int year, int month, int day, int hour, int stepYear, int stepMonth,
                                           int stepDay, int stepHour) const {
    if (logger == nullptr) return;
    *logger << "WARNING: data assimilation list " << listFileName << ": the record of " << day << "." << month
            << "." << year << " " << hour << " h matches no time step; it is skipped with every later record before "
            << "the step of " << stepDay << "." << stepMonth << "." << stepYear << " " << stepHour << " h"
            << "[end-entry]";
}
