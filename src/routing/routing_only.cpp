// Routing-only mode: the channel routing alone, on the total runoff per
// subbasin that the unsaturated zone wrote in an earlier run.  The table is
// the one named in the 21st line of "[unsatzon_model]"; its rows give the
// dates of the steps.

#include <cstdio>
#include <string>

#include "routing/abflussmodellklasse.h"
#include "shell/log/logger.h"

namespace {

// Two-digit years of a table count from 1900.
int fullYear(int year) { return year < 1000 ? year + 1900 : year; }

// The text is cut to the buffer and ends in a zero byte whatever the numbers are; 1995, 1, 3, 7, 0
// gives "1995-01-03 07:00".
std::string formatDate(int year, int month, int day, int hour, int minute) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", year, month, day, hour, minute);
    return text;
}

}  // namespace

// Sets up the stored runoff in place of a computed one: buffers, table name, table, start row. It
// needs n and tracerCount to be known, and it reports a failure by throwing an int after logging
// it.
void abflussmodellklasse::initRoutingOnlyMode() {
    storedRunoff.assign(static_cast<std::size_t>(tracerCount) + 1,
                        std::vector<double>(static_cast<std::size_t>(n) + 1, 0.0));
    // Qg points at the member itself, so a row written later by takeStoredRunoffRow shows through
    // it without a new assignment.
    Qg = &storedRunoff;

    // The table's name, from the soil model's section of the control file.
    if (!openControlFile()) {
        *logger << "FATAL: error opening " << controlFileName << " (in initialize routingmode)"
                << controlFileOpenFailure() << "[end-entry]";
        throw 28;
    }
    findSection("[unsatzon_model]", true);
    std::string skipped;
    // The name is found by counting lines, so a line added to or removed from the first 20 of the
    // section would make another line be read as the name.
    for (int i = 0; i < 20; ++i) std::getline(controlFile, skipped);
    int writeCode = 0;
    readTwoValues(controlFile, storedRunoffName, writeCode, "name of the Qgstatfiles in ");
    // A relative name is looked up in the output directory, where the earlier run put its results.
    prefixRelativePath(outputDirectory, storedRunoffName);
    // close() does not reset the state flags. Without the clear, an end of file met while reading
    // would look like a failed close.
    controlFile.clear();
    controlFile.close();
    if (controlFile.fail()) {
        *logger << "FATAL: control file \"" << controlFileName << "\" cannot be closed (in initialize routingmode)"
                << "[end-entry]";
        throw 11;
    }

    storedRunoffTable = std::make_unique<TimeSeriesTable>();
    TimeSeriesTable& table = *storedRunoffTable;
    table.open(storedRunoffName, TimeSeriesTable::defaultBlockSize, logger);
    if (table.getState() == TimeSeriesTable::fileMissing || table.getState() == TimeSeriesTable::readErrorOrNoData ||
        table.getBufferedRowCount() == 0) {
        *logger << "ERROR: error opening " << storedRunoffName
                << "\nseparate routing with -mode:routing can only be done with valid input data as result of a "
                   "former model run (total runoff for each subbasin)!"
                << table.getOpenFailure();
        if (!table.getReadFault().empty()) *logger << "\n" << storedRunoffName << ", " << table.getReadFault();
        *logger << "[end-entry]";
        throw 1400;
    }
    *logger << "INFO: looking for starting date in " << storedRunoffName << "[end-entry]";
    // The table carries one value column more than there are subbasins: for 5 subbasins it must
    // have 6, of which takeStoredRunoffRow reads the first 5.
    if (table.getColumnCount() != n + 1) {
        *logger << "ERROR: error: number of expected columns in " << storedRunoffName
                << " doesn't match the number of subbasins defined in the control file!"
                << "[end-entry]";
        throw 1410;
    }

    // The row of the start date; a dot for every new month on the way.
    table.setRow(-1);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0;
    int previousDay = 0;
    bool found = false;
    std::string dots;
    for (;;) {
        table.next();
        if (table.getState() == TimeSeriesTable::readErrorOrNoData) storedRunoffReadError();
        if (table.getState() == TimeSeriesTable::pastEnd) {
            ++storedRunoffEnds;
            break;
        }
        table.getDate(y, mo, d, h, mi);
        // Completed at once, so that both the comparison and the message about a start date not
        // found work with four-digit years.
        y = fullYear(y);
        if (d < previousDay) dots += '.';
        previousDay = d;
        // The minute counts here as well, so the start of the run must match a row exactly.
        if (y == startYear && mo == startMonth && d == startDay && h == startHour && mi == startMinute) {
            found = true;
            break;
        }
    }
    if (!dots.empty()) *logger << dots << "[end-entry]";
    // Reached without a find when the table has ended; y to mi then still hold the last date read,
    // which the message shows as the actual position.
    if (!found) {
        *logger << "ERROR: error looking for start date "
                << formatDate(startYear, startMonth, startDay, startHour, startMinute)
                << " (run into error at actual position: " << formatDate(y, mo, d, h, mi) << ") in " << storedRunoffName
                << "[end-entry]";
        throw 1420;
    }
    // The table stays on the start row and its values are loaded, so the first step can be routed
    // before readNextStoredRunoff is called.
    takeStoredRunoffRow();
}

// Positions count from 1 and table columns from 0. Row 0 of storedRunoff alone is filled; the rows
// for tracers keep the zeros of the set-up. The table must be open, which both callers have seen
// to.
void abflussmodellklasse::takeStoredRunoffRow() {
    for (int p = 1; p <= n; ++p) storedRunoff[0][static_cast<std::size_t>(p)] = storedRunoffTable->getValue(p - 1);
}

// Without a table the five values are set to -9999, a date that cannot match a real one. Note the
// order: minute first here, year first in getDate.
void abflussmodellklasse::getStoredRunoffDate(int& minute, int& hour, int& day, int& month, int& year) const {
    if (!storedRunoffTable) {
        minute = hour = day = month = year = -9999;
        return;
    }
    storedRunoffTable->getDate(year, month, day, hour, minute);
    year = fullYear(year);
}

// Tells whether the current row is the last to route, by the end of the table or by the end date
// of the run, whichever comes first. No table counts as the end, so a loop on it stops.
bool abflussmodellklasse::isStoredRunoffAtEnd() const {
    if (!storedRunoffTable) return true;
    const TimeSeriesTable& table = *storedRunoffTable;
    if (table.getState() == TimeSeriesTable::pastEnd) return true;
    // While more blocks follow, the last buffered row is not the last of the table. With 24 rows
    // buffered and no further block, row 23 is.
    if (table.getState() != TimeSeriesTable::moreBlocks && table.getRow() >= table.getBufferedRowCount() - 1)
        return true;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0;
    table.getDate(y, mo, d, h, mi);
    return fullYear(y) == endYear && mo == endMonth && d == endDay && h == endHour && mi == endMinute;
}

// Steps and loads together, so storedRunoff and getStoredRunoffDate keep to the same row. Without
// a table it does nothing.
void abflussmodellklasse::readNextStoredRunoff() {
    if (!storedRunoffTable) return;
    storedRunoffTable->next();
    if (storedRunoffTable->getState() == TimeSeriesTable::readErrorOrNoData) storedRunoffReadError();
    takeStoredRunoffRow();
}

// Does not return: it throws the same code 1400 as a table that cannot be opened. It reads the
// fault from the table, so the table must exist.
void abflussmodellklasse::storedRunoffReadError() const {
    *logger << "ERROR: error reading " << storedRunoffName << ", " << storedRunoffTable->getReadFault()
            << "[end-entry]";
    throw 1400;
}

// The name alone is dropped; the open table and its position remain.
void abflussmodellklasse::freeStoredRunoffName() { storedRunoffName.clear(); }
