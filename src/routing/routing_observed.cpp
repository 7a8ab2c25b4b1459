// The comparison of the routed discharge with an observed-discharge table:
// a window of 21 observed rows around the current step (row 10 is now), the
// sums of the goodness of fit per time shift and subbasin, and with module
// flag 2 the observations standing for the simulated inflows.

#include <algorithm>
#include <cmath>
#include <string>

#include "routing/abflussmodellklasse.h"
#include "shell/log/logger.h"

namespace {

// Years below 1000 are taken as counted from 1900: 95 becomes 1995, while 1995 stays as it is.
int fullYear(int year) { return year < 1000 ? year + 1900 : year; }

constexpr int windowRows = 21;
constexpr int windowNow = 10;

}  // namespace

// Ends in a throw and does not return, so the callers go on without testing a result. The row it
// names is one past the rows already buffered, hence the "or before" in the text.
void abflussmodellklasse::observedReadError(const TimeSeriesTable& table) const {
    *logger << "FATAL: error analysing or reading " << observedTableName << " at row "
            << table.getBufferedRowCount() + 1
            << " or before \n(e.g. due to wrong formatting or wrong number of columns or start date not found)";
    if (!table.getReadFault().empty())
        *logger << "\n" << observedTableName << ", " << table.getReadFault()
                << " (a table of observed discharge holds a date and one value per observed column in each row)";
    *logger << "[end-entry]";
    throw 203;
}

// Needs n and the observation columns, so it runs after readLeadingValues. It sizes the sums,
// opens the table, walks to the start date and fills the window that compareWithObserved then
// moves on.
void abflussmodellklasse::openObservedTable() {
    const auto size = static_cast<std::size_t>(n) + 1;
    // Six sums per subbasin lie side by side, slot k of position p at 6 * p + k. With n = 3 a row
    // holds 24 values and subbasin 3 owns 18 to 23; the first six stay unused because positions
    // count from 1.
    observedSums.assign(windowRows, std::vector<double>(6 * size, 0.0));
    observedLogSums = observedSums;
    auto table = std::make_unique<TimeSeriesTable>();
    try {
        table->open(observedTableName, TimeSeriesTable::defaultBlockSize, nullptr);
    } catch (int) {
        *logger << "FATAL: error analysing or reading " << observedTableName << " at row 1"
                << " or before \n(e.g. due to wrong formatting or wrong number of columns or start date not found)"
                << "[end-entry]";
        throw 203;
    }
    // A table that does not exist is no error. observedTable stays null, which makes
    // compareWithObserved return at once, and observedEnd gets the value at which the comparison
    // counts as over.
    if (table->getState() == TimeSeriesTable::fileMissing) {
        *logger << "INFO: error opening " << observedTableName
                << "\nRouting will be done without comparison to observed discharge data!"
                << "[end-entry]";
        observedEnd = 10;
        observedSubstitution = 0;
        return;
    }
    if (table->getState() == TimeSeriesTable::readErrorOrNoData) observedReadError(*table);
    observedTable = std::move(table);
    TimeSeriesTable& t = *observedTable;
    *logger << "INFO: looking for starting date in " << observedTableName << "[end-entry]";
    const int columns = t.getColumnCount();
    for (int& c : observationColumn)
        if (c > columns || c < 0) c = 0;
    // Column 0 is an extra one that takeObservedRow leaves alone, so an unobserved subbasin reads
    // 0.0 there.
    observationWindow.assign(windowRows, std::vector<double>(static_cast<std::size_t>(columns) + 1, 0.0));

    // The row of the start date (the minute is not compared).
    t.setRow(-1);
    int previousDay = 0;
    std::string dots;
    for (;;) {
        t.next();
        if (t.getState() == TimeSeriesTable::readErrorOrNoData) observedReadError(t);
        // A start date that is not found does not stop the run: the window is then filled with
        // missing values and observedEnd goes up.
        if (t.getState() == TimeSeriesTable::pastEnd) {
            ++observedEnd;
            break;
        }
        int y = 0, mo = 0, d = 0, h = 0, mi = 0;
        t.getDate(y, mo, d, h, mi);
        // A day number smaller than the one before, such as 1 after 31, means a new month and adds
        // one dot of progress.
        if (d < previousDay) dots += '.';
        previousDay = d;
        if (fullYear(y) == startYear && mo == startMonth && d == startDay && h == startHour) break;
    }
    if (!dots.empty()) *logger << dots << "[end-entry]";
    // Now and the ten steps ahead; the ten steps before are taken as now.
    for (int k = windowNow; k < windowRows; ++k) {
        // The row is taken first and the table steps afterwards, which leaves the table one row
        // beyond the newest window row. compareWithObserved relies on that position.
        takeObservedRow(observationWindow[static_cast<std::size_t>(k)]);
        t.next();
        if (t.getState() == TimeSeriesTable::readErrorOrNoData) observedReadError(t);
        if (t.getState() == TimeSeriesTable::pastEnd) ++observedEnd;
    }
    for (int k = 0; k < windowNow; ++k) observationWindow[static_cast<std::size_t>(k)] = observationWindow[windowNow];
}

// Window column c gets table value c - 1, as the table counts from 0. Past the end the columns
// from 1 on get the missing value instead of a read.
void abflussmodellklasse::takeObservedRow(std::vector<double>& row) const {
    const TimeSeriesTable& t = *observedTable;
    const bool onRow = t.getState() != TimeSeriesTable::pastEnd;
    for (std::size_t c = 1; c < row.size(); ++c)
        row[c] = onRow ? t.getValue(static_cast<int>(c) - 1) : TimeSeriesTable::missingValue;
}

// To be called once per time step: it enters the observations into the output table, adds to the
// sums and finally moves the window, so a second call in the same step would shift the
// observations against the simulation.
void abflussmodellklasse::compareWithObserved(int hour, int day, int month, int year) {
    if (!observedTable) return;
    if (observedEnd < 10) {
        ++observedSteps;
        const int kind = routedTableCode / 1000;
        if (routedTable && routedTable->getObservedDescriptor().columns) {
            StatisticsColumns& observed = *routedTable->getObservedDescriptor().columns;
            // Element 0 of listedZones is the number of listed zones, so the first code stands at
            // 1.
            const int firstListed = listedZones && listedZones->size() > 1 ? (*listedZones)[1] : 0;
            for (int p = 1; p <= n; ++p) {
                const auto column = static_cast<std::size_t>(observationColumn[static_cast<std::size_t>(p)]);
                const double value = observationWindow[windowNow + 1][column];
                if (kind == 2 || kind == 4) {
                    if (static_cast<std::size_t>(p) < observed.values.size())
                        observed.values[static_cast<std::size_t>(p)] = value;
                } else if ((kind == 5 || kind == 6) && observed.values.size() > 1 &&
                           static_cast<int>(routingZones.zones[static_cast<std::size_t>(p)][ZoneRecord::code]) ==
                               firstListed) {
                    observed.values[1] = value;
                }
            }
        }
        for (int p = 1; p <= n; ++p) {
            const int column = observationColumn[static_cast<std::size_t>(p)];
            // With an offset of 5 the sums begin once observedSteps reaches 6, which keeps the
            // first steps of the run out of the fit.
            if (column <= 0 || observedSteps <= rSquareOffset) continue;
            const double s = routedValue(p);
            // The same simulated value is set against the whole window; row j stands for a shift
            // of j - 10 steps, so row 12 compares it with the observation two steps later.
            for (int j = 0; j < windowRows; ++j) {
                const double o = observationWindow[static_cast<std::size_t>(j)][static_cast<std::size_t>(column)];
                // Written as a negation so that NaN is skipped too. It also keeps zero and
                // negative values away from the logarithm.
                if (!(o > 0.0)) continue;
                // Slots 0 to 2 hold count, sum and sum of squares of the differences, slots 3 to 5
                // the same of the observations. For s = 3 and o = 2 the differences add 1, 1 and
                // 1, the observations 1, 2 and 4.
                double* lin = &observedSums[static_cast<std::size_t>(j)][6 * static_cast<std::size_t>(p)];
                lin[3] += 1.0;
                lin[4] += o;
                lin[5] += o * o;
                lin[0] += 1.0;
                lin[1] += s - o;
                lin[2] += (s - o) * (s - o);
                // A simulated value of 0 counts in the linear sums but has no logarithm, so the
                // log sums keep counts of their own.
                if (s > 0.0) {
                    const double lo = std::log(o);
                    const double ls = std::log(s);
                    double* lg = &observedLogSums[static_cast<std::size_t>(j)][6 * static_cast<std::size_t>(p)];
                    lg[3] += 1.0;
                    lg[4] += lo;
                    lg[5] += lo * lo;
                    lg[0] += 1.0;
                    lg[1] += ls - lo;
                    lg[2] += (ls - lo) * (ls - lo);
                }
            }
        }
    }
    if (observedEnd > 9) {
        *logger << "INFO: observed runoff: actual date " << day << "." << month << "." << year << " " << hour
                << "h not found (end of discharge file at " << observedDay << "." << observedMonth << "."
                << observedYear << ", " << observedHour << "h)"
                << "[end-entry]";
    }
    // The window moves on by one step.
    std::rotate(observationWindow.begin(), observationWindow.begin() + 1, observationWindow.end());
    std::vector<double>& last = observationWindow[windowRows - 1];
    if (observedEnd < 10) {
        takeObservedRow(last);
        observedTable->next();
        if (observedTable->getState() == TimeSeriesTable::readErrorOrNoData) observedReadError(*observedTable);
        if (observedTable->getState() == TimeSeriesTable::pastEnd) {
            *logger << "INFO: end of discharge file reached!"
                    << "[end-entry]";
            ++observedEnd;
        } else {
            int mi = 0;
            observedTable->getDate(observedYear, observedMonth, observedDay, observedHour, mi);
            observedYear = fullYear(observedYear);
        }
    } else {
        // Zeros are not above 0, so such a row would add nothing to the sums.
        std::fill(last.begin(), last.end(), 0.0);
    }
}
