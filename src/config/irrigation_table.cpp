/*
 * Turns the irrigation part of the control file into a table of irrigation rows and renumbers the
 * irrigation grid to match it. readIrrigationTable comes first: it reads the switch and then, if
 * irrigation is on, one row per code, handing free-text rules to parseIrrigationSchedule, which
 * expands them into dated amounts. check_irrig_Codes works on that stored table, so it has to run
 * afterwards; it overwrites the codes in the grid with table positions. Tables and date lists are
 * 1-based, with element 0 as a placeholder. Bad input is logged as FATAL and ends in a thrown int.
 */
#include "config/irrigation_table.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <sstream>
#include <utility>

#include "config/defaultini.h"
#include "framework/grid_registry.h"
#include "framework/modelobject.h"
#include "framework/value_range.h"
#include "shell/log/logger.h"

namespace {

// The most events one form-2 rule may generate.
constexpr long long maximumRepeatCount = 100000;
// The most dated amounts of a form-1 schedule.
constexpr long maximumScheduleDates = 100000;
// Schedule lines are cut to this many characters.
constexpr std::size_t scheduleLineLength = 2400;

// A stream over the text behind a key word and one further character (the
// blank after the key word).
std::istringstream behindKeyWord(const std::string& text, std::size_t keyLength) {
    // The start is held to the text's length because substr throws beyond it. "with 5 mm" with key
    // length 4 gives "5 mm"; a text that ends with its key word gives an empty stream, so the
    // caller's extraction fails and the rule is refused.
    const std::size_t start = std::min(text.size(), keyLength + 1);
    return std::istringstream(text.substr(start));
}

// December wraps to January: 12 % 12 + 1 = 1, while 4 gives 5.
int nextMonth(int month) { return month % 12 + 1; }

// A day of the year without a year, so a schedule may run past December into January.
struct ScheduleDate {
    int month;
    int day;
};

}  // namespace

int readIrrigationSwitch(modelobject& reader, std::istream& in) {
    int value = 0;
    reader.readValue(in, value, "irrigation switch in [irrigation]");
    return value;
}

// Does not return: after the entry is logged, int 29 is thrown. The parser relies on this, as the
// code after each failed test goes on as if the value were good.
void reportIrrigationRuleError(Logger& log, int position) {
    log << "FATAL: irrigation description for irrigation type " << position << " is wrong "
        << "there are 4 possible ways to define irrigation rules:\n"
           "two schedule variants:\n"
           "1.: \"starting from MM DD with XX mm to MM DD with YY mm every ZZ day\"\n"
           "2.: \"starting from MM DD with XX mm AA times every ZZ days\"\n"
           " where MM and DD are Month and day, XX is the first irrigation amount \n"
           " per irrigation event in mm/day, ZZ is the time step (e.g. every 4 days..),\n"
           " YY is the last irrigation amount in mm/day (it is linearly interpolated)\n"
           " and AA is a repeat counter (only in the secound format).\n"
           " The model recognises both formats by the different formats by analysing the\n"
           " key-words \"starting from\", \"to\" and \"times\"\n"
           " note: there may be defined multiple irrigation schemes in one row,\n"
           " but they have to be of the same type (1. or 2.) \n"
           " and they have to be seperated by a semicolon (;)\n"
           " 3.: irrigation control by demand (1): suction (psi) for start and end of irrigation must be provided\n"
           " 4.: irrigation control by demand (2): ratio between ETR and ETP for irrigation start must be provided\n"
        << "[end-entry]";
    throw 29;
}

// Works through the line from the front: each key word is searched in what is left and everything
// before it is erased, so the parts of a rule must come in the order the messages show. The dates
// of all rules in the line are appended to entry one after another, in the order written and not
// sorted by date.
void parseIrrigationSchedule(Logger& log, const std::string& line, int position,
                             const std::array<int, 13>& monthLength, IrrigationTableEntry& entry) {
    const auto fail = [&]() { reportIrrigationRuleError(log, position); };
    // Moves a date that is out of range to the nearest valid one instead of refusing it. The month
    // goes first because it then indexes monthLength: with 28 days in month 2, "2 31" becomes 2
    // 28.
    const auto holdDate = [&](int& month, int& day) {
        month = std::clamp(month, 1, 12);
        day = std::clamp(day, 1, monthLength[static_cast<std::size_t>(month)]);
    };
    // The first call also adds the placeholder at element 0, so that the dates start at 1 and
    // tabcnt is the size less one. The three lists grow together and must stay equally long.
    const auto append = [&](ScheduleDate d, double amount) {
        if (entry.month.empty()) {
            entry.month.push_back(0);
            entry.day.push_back(0);
            entry.amount.push_back(0.0);
        }
        entry.month.push_back(d.month);
        entry.day.push_back(d.day);
        entry.amount.push_back(amount);
        entry.tabcnt = static_cast<int>(entry.month.size()) - 1;
    };
    // Steps interval days on from (month, day), month by month; when
    // endMonth is given the walk stops (false) as soon as it would lie in the
    // end month after the end day.
    const auto step = [&](ScheduleDate& d, long long interval, int endMonth, int endDay) {
        int month = d.month;
        long long day = d.day + interval;
        for (;;) {
            // Tested before the month's length, so the walk cannot pass through the end month
            // unnoticed. From 5 31 with interval 10 and end 6 5, day 41 of May becomes day 10 of
            // June, which is after the 5th, and the walk stops.
            if (month == endMonth && day > endDay) return false;
            if (day <= monthLength[static_cast<std::size_t>(month)]) break;
            if (endMonth == 0) {
                // Whole years of months bring the walk back to the same month.
                long long year = 0;
                for (int m = 1; m <= 12; ++m) year += monthLength[static_cast<std::size_t>(m)];
                // Spares a walk through many years when the interval is huge. The result lies in
                // 1..year: with 365 days, 400 becomes 35 and 730 becomes 365, not 0.
                if (day > year) day -= ((day - 1) / year) * year;
                if (day <= monthLength[static_cast<std::size_t>(month)]) break;
            }
            day -= monthLength[static_cast<std::size_t>(month)];
            month = nextMonth(month);
        }
        // Written only when the step succeeds; a stopped walk leaves d at the last valid date.
        d = {month, static_cast<int>(day)};
        return true;
    };

    std::string text = line.substr(0, std::min(line.size(), scheduleLineLength));
    bool anyRule = false;
    // Each pass erases this rule's "starting from" along with the text before its later key words,
    // so the next search finds the following rule, or nothing.
    for (std::size_t p = text.find("starting from"); p != std::string::npos; p = text.find("starting from")) {
        anyRule = true;
        text.erase(0, p);
        if (text.find("to") == std::string::npos && text.find("times") == std::string::npos) fail();
        ScheduleDate start{};
        {
            auto in = behindKeyWord(text, 13);
            if (!(in >> start.month >> start.day)) fail();
        }
        holdDate(start.month, start.day);

        std::size_t w = text.find("with");
        if (w == std::string::npos) fail();
        text.erase(0, w);
        double first = 0.0;
        {
            auto in = behindKeyWord(text, 4);
            if (!(in >> first)) fail();
        }

        // The search covers all the remaining text, not just the part up to the next semicolon. A
        // "to" in a later rule therefore decides the form of this one too, which is why the rules
        // of one line must share a form.
        if (const std::size_t t = text.find("to"); t != std::string::npos) {
            text.erase(0, t);
            ScheduleDate end{};
            {
                auto in = behindKeyWord(text, 2);
                if (!(in >> end.month >> end.day)) fail();
            }
            holdDate(end.month, end.day);
            w = text.find("with");
            if (w == std::string::npos) fail();
            text.erase(0, w);
            double last = 0.0;
            {
                auto in = behindKeyWord(text, 4);
                if (!(in >> last)) fail();
            }
            const std::size_t e = text.find("every");
            if (e == std::string::npos) fail();
            text.erase(0, e);
            long long interval = 0;
            {
                auto in = behindKeyWord(text, 5);
                if (!(in >> interval) || interval < 1) fail();
            }
            // The start date is in the list whatever the end date is, so there is at least one
            // date.
            std::vector<ScheduleDate> dates{start};
            for (ScheduleDate d = start; step(d, interval, end.month, end.day);) dates.push_back(d);
            const std::size_t n = dates.size();
            for (std::size_t k = 0; k < n; ++k) {
                // Interpolates over the position in the list, not over days: 10 to 20 mm on three
                // dates gives 10, 15, 20. The last date takes the last amount as written, which
                // also keeps a single date from dividing by n - 1 = 0.
                const double amount =
                    k + 1 == n ? last : first + (last - first) * static_cast<double>(k) / static_cast<double>(n - 1);
                append(dates[k], amount);
            }
        } else if (text.find("times") != std::string::npos) {
            // The repeat count stands before its key word "times", so the unit "mm" of the amount
            // marks where it begins.
            const std::size_t m = text.find("mm");
            if (m == std::string::npos) fail();
            text.erase(0, m);
            long long repeats = 0;
            {
                auto in = behindKeyWord(text, 2);
                if (!(in >> repeats) || repeats < 1 || repeats > maximumRepeatCount) fail();
            }
            const std::size_t e = text.find("every");
            if (e == std::string::npos) fail();
            text.erase(0, e);
            long long interval = 0;
            {
                auto in = behindKeyWord(text, 5);
                if (!(in >> interval) || interval < 1) fail();
            }
            ScheduleDate d = start;
            append(d, first);
            for (long long k = 2; k <= repeats; ++k) {
                // An end month of 0 matches no month, so the step cannot stop early and its result
                // needs no test. From 12 20, three times every 10 days gives 12 20, 12 30 and 1 9.
                step(d, interval, 0, 0);
                append(d, first);
            }
        } else {
            // Reached when the only "to" or "times" stood before "with": the test at the top of
            // the loop saw it, but it has been erased since.
            log << "FATAL: none of the keywords \"to\" or \"times\" could be found!\n" << "[end-entry]";
            fail();
        }
    }
    if (!anyRule) fail();
}

// Each row holds code, name, method and origin, then the thresholds, then whatever its method
// needs: method 1 a count with dated amounts, method 2 rules in words, methods 3 and 4 nothing
// more.
IrrigationTable readIrrigationTableEntries(modelobject& reader, std::istream& in, Logger& log,
                                           const std::array<int, 13>& monthLength) {
    int count = 0;
    std::string rest;
    reader.readValue(in, count, "number of irrigation codes in [irrigation_table]", rest);
    if (count < 0) {
        log << "FATAL: the number of irrigation codes in [irrigation_table] must not be negative (here " << count
            << ")" << "[end-entry]";
        throw 29;
    }
    IrrigationTable table(1);
    // The placeholder row carries the number of codes.
    table[0].code = count;
    for (int i = 1; i <= count; ++i) {
        IrrigationTableEntry e;
        e.code = i;
        const auto refuse = [&](const std::string& what) {
            log << "FATAL: for irrigation code " << i << what << "[end-entry]";
            throw 29;
        };
        // The fields are split at white space, so a name cannot contain blanks.
        if (!(in >> e.code >> e.name >> e.method >> e.origin) || e.name.size() > 50 || e.method < 1 || e.method > 4 ||
            (e.origin != 1 && e.origin != 2))
            refuse(": code, name, method, or origin could not be read correctly\n");
        // Method 4 rows give the ratio in place of the two suctions, which get fixed values here
        // that pass the range checks below.
        if (e.method == 4) {
            if (!(in >> e.minETRtoETP)) refuse(": min(ETR/ETP) could not be read correctly\n");
            e.psi_dry = 20.0;
            e.psi_wet = 3.45;
        } else if (!(in >> e.psi_dry >> e.psi_wet)) {
            refuse(": psi_dry or psi_wet could not be read correctly\n");
        }
        // Suctions in m, the share of the potential evapotranspiration.
        const ValueSource where{reader.getControlFileName(), "[irrigation_table]",
                                "irrigation code " + std::to_string(e.code), 0};
        if (e.method == 4)
            requireInRange(&log, where, "min(ETR/ETP)", e.minETRtoETP, ValueRange::between(0.0, 1.0), 29);
        requireInRange(&log, where, "psi_dry", e.psi_dry, ValueRange::atLeast(0.0), 29);
        requireInRange(&log, where, "psi_wet", e.psi_wet, ValueRange::atLeast(0.0), 29);
        if (e.method == 1) {
            if (!(in >> e.tabcnt) || e.tabcnt < 0) refuse(": tabcnt could not be read correctly\n");
            // Dates of a year: a count far beyond any schedule is refused
            // before the dates are read.
            requireInRange(&log, where, "tabcnt", e.tabcnt, ValueRange::count(maximumScheduleDates, true), 29);
            e.month.assign(1, 0);
            e.day.assign(1, 0);
            e.amount.assign(1, 0.0);
            for (int l = 1; l <= e.tabcnt; ++l) {
                long m = 0, d = 0;
                double a = 0.0;
                // A date out of range is refused here, whereas parseIrrigationSchedule moves it
                // into range.
                if (!(in >> m >> d >> a) || m < 1 || m > 12 || d < 1 || d > 31) {
                    log << "FATAL: for irrigation code " << i << " month[" << l << "] or day[" << l << "] or amount["
                        << l << "] could not be read\n" << "[end-entry]";
                    throw 29;
                }
                e.month.push_back(static_cast<int>(m));
                e.day.push_back(static_cast<int>(d));
                e.amount.push_back(a);
            }
        } else if (e.method == 2) {
            std::string rules;
            // Takes the rest of the row's line, from just behind psi_wet, so the rules must stand
            // on the same line.
            std::getline(in, rules);
            parseIrrigationSchedule(log, rules, i, monthLength, e);
        }
        // Irrigated amounts in mm, dated or from the rules.
        for (std::size_t k = 1; k < e.amount.size(); ++k)
            requireInRange(&log, where, "amount[" + std::to_string(k) + "]", e.amount[k], ValueRange::atLeast(0.0),
                           29);
        // Row i lands at table[i], the position that checkIrrigationCodes writes into the grid.
        table.push_back(std::move(e));
    }
    return table;
}

// All cells are checked before the first one is changed, so an unknown code throws with the grid
// still as it was read.
void checkIrrigationCodes(Logger& log, GridRegistry& registry, int position, const IrrigationTable& table, int nrows,
                          int ncols, double nodata) {
    if (position <= 0) return;
    GridRegistryEntry& entry = registry[position];
    double** grid = entry.grid;
    double** zones = registry[1].grid;
    if (grid == nullptr || zones == nullptr) {
        log << "FATAL: the irrigation grid " << entry.fileName << " (" << entry.gridName
            << ") or the zone grid holds no data" << "[end-entry]";
        throw 33;
    }
    log << "1.: checking codes in irrigation grid" << "[end-entry]";
    const int count = static_cast<int>(table.size()) - 1;
    const auto width = static_cast<std::size_t>(ncols) + 1;
    // The renumbering compares with this copy while it writes to the grid. With codes 2 and 1 in
    // rows 1 and 2, a cell of 2 becomes 1; compared in the grid itself, it would be turned back to
    // 2 by the second row.
    std::vector<double> copy(static_cast<std::size_t>(nrows + 1) * width, 0.0);
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) copy[static_cast<std::size_t>(r) * width + static_cast<std::size_t>(c)] = grid[r][c];

    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            const double value = grid[r][c];
            // Written as negated comparisons so that a NaN in either grid is skipped as well.
            if (!(zones[r][c] > nodata) || !(value > 0.0)) continue;
            bool found = false;
            // Converting a double beyond the range of int is undefined, so such a value counts as
            // not found without being cast.
            if (value < static_cast<double>(std::numeric_limits<int>::max()) + 1.0) {
                const int code = static_cast<int>(value);
                for (int k = 1; k <= count && !found; ++k) found = table[static_cast<std::size_t>(k)].code == code;
            }
            if (!found) {
                log << "FATAL: \n-----------------------------------------------------------------------\n"
                    << "irrigation type " << value << " in grid " << entry.fileName << " (" << entry.gridName
                    << ")\nis not present in the irrigation table in the control file \n"
                    << "-----------------------------------------------------------------------\n\n" << "[end-entry]";
                throw 31;
            }
        }
    }
    log << "2.:replacing codes in irrigation grid " << entry.fileName << "[end-entry]";
    for (int k = 1; k <= count; ++k) {
        const int code = table[static_cast<std::size_t>(k)].code;
        // Cells with this code already hold their table position.
        if (code == k) continue;
        log << code << " replaced by " << k << " ..." << "[end-entry]";
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c)
                if (copy[static_cast<std::size_t>(r) * width + static_cast<std::size_t>(c)] == code) grid[r][c] = k;
    }
}

// ---- the configuration's steps -------------------------------------------------------

void defaultini::readIrrigationTable(int variant) {
    // Below variant 2 neither section is looked for, and with a switch of 0 "[irrigation_table]"
    // is not; irrigationTable then stays as it was.
    if (variant < 2) return;
    findSection("[irrigation]", true);
    irrigationSwitch = readIrrigationSwitch(*this, controlFile);
    if (irrigationSwitch == 0) return;
    findSection("[irrigation_table]", true);
    irrigationTable = readIrrigationTableEntries(*this, controlFile, *logger, monthLength);
}

// The leading :: picks the free function; the plain name would find this member instead.
void defaultini::reportIrrigationRuleError(int position) { ::reportIrrigationRuleError(*logger, position); }

void defaultini::check_irrig_Codes(int position) {
    if (gridRegistry == nullptr) return;
    checkIrrigationCodes(*logger, *gridRegistry, position, irrigationTable, nrows, ncols, nodata_value);
}
