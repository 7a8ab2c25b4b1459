// What every rule of the data assimilation shares: the record times and the
// waiting for the step of the next record.

#include "application/data_assimilation_rules.h"

#include <cmath>

#include "application/data_assimilation.h"
#include "framework/calendar.h"
#include "framework/keyed_values.h"
#include "framework/value_range.h"
#include "framework/whole_numbers.h"
#include "shell/log/logger.h"

// Turns dates into seconds that can be compared and supplies the helpers with which rules read
// keys and reject bad records. Hour 24 of one day equals hour 0 of the next, since the hour is
// simply added to the day count times 24. Rules compare record, step and start times made this
// way, while the helpers log what is wrong and throw an int code.
long long assimilationSeconds(int year, int month, int day, int hour) {
    // Month and day may lie outside their ranges: they carry.
    return (static_cast<long long>(calendar::dayNumber(year, month, day)) * 24 + hour) * 3600;
}

// The rule's line is copied from the owner, which must have set it before building the rule. The
// cast drops part hours: a step of 1440 minutes with 0 to the interval end gives a shift of 24, a
// step of 30 gives 0.
data_assimilation_entity::data_assimilation_entity(data_assimilation& o, Logger* log, std::string text,
                                                   std::string type, const ModelDate& s, double minToIntEndMinutes,
                                                   int step)
    : owner(o),
      logger(log),
      ruleType(std::move(type)),
      ruleText(std::move(text)),
      start(s),
      ruleLine(o.getBlockLine()),
      minToIntEnd(minToIntEndMinutes),
      timeStep(step),
      shiftHours(static_cast<int>((step - minToIntEndMinutes) / 60.0)) {}

// Records, steps and the start all get the same shift, so it does not change which of them are
// equal or earlier.
long long data_assimilation_entity::timeOf(int year, int month, int day, int hour) const {
    return assimilationSeconds(year, month, day, hour - shiftHours);
}

void data_assimilation_entity::warnSkipped(int year, int month, int day, int hour, int stepYear, int stepMonth,
                                           int stepDay, int stepHour) const {
    // Without a logger the records are still skipped, only silently.
    if (logger == nullptr) return;
    *logger << "WARNING: data assimilation list " << listFileName << ": the record of " << day << "." << month
            << "." << year << " " << hour << " h matches no time step; it is skipped with every later record before "
            << "the step of " << stepDay << "." << stepMonth << "." << stepYear << " " << stepHour << " h"
            << "[end-entry]";
}

namespace {

[[noreturn]] void refuseKeyValue(Logger* log, const std::string& controlFile, long line, const std::string& key,
                                 const std::string& value, const char* what) {
    if (log) {
        *log << "FATAL: data assimilation: control file " << controlFile;
        if (line > 0) *log << ", rule beginning in line " << line;
        // Trims the value for the message; one made up of blanks gives no position and is shown as
        // empty.
        const std::size_t first = value.find_first_not_of(" \t\r\n");
        const std::size_t last = value.find_last_not_of(" \t\r\n");
        *log << ": " << key << " = \""
             << (first == std::string::npos ? std::string() : value.substr(first, last - first + 1)) << "\" is no "
             << what << "[end-entry]";
    }
    // Thrown with or without a logger, so callers never go on with an unparsed value.
    throw 1299;
}

}  // namespace

int data_assimilation_entity::wholeKeyInt(const std::string& text, const std::string& key) const {
    const std::string value = keyedValueText(text, key);
    int number = 0;
    if (!parseWholeInt(value, number))
        refuseKeyValue(logger, owner.getControlFileName(), ruleLine, key, value, "whole number");
    return number;
}

double data_assimilation_entity::finiteKeyNumber(const std::string& text, const std::string& key) const {
    const std::string value = keyedValueText(text, key);
    double number = 0.0;
    if (!parseFiniteNumber(value, number))
        refuseKeyValue(logger, owner.getControlFileName(), ruleLine, key, value, "finite number");
    return number;
}

void data_assimilation_entity::listRecordError(long line, const std::string& what, int code) const {
    if (logger)
        *logger << "FATAL: data assimilation: list " << listFileName << ", line " << line << ": " << what
                << "[end-entry]";
    throw code;
}

// The year has no limits here.
void data_assimilation_entity::requireRecordDate(long line, int code) const {
    const ValueSource where{listFileName, "data assimilation list", "", line};
    requireInRange(logger, where, "month", recordMonth, ValueRange::count(12), code);
    // The length of the month is not considered: day 31 in April passes and carries over to 1 May
    // in the record's time.
    requireInRange(logger, where, "day", recordDay, ValueRange::count(31), code);
    requireInRange(logger, where, "hour", recordHour, ValueRange::count(24, true), code);
}
