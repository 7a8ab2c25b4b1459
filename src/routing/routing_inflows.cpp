// Inflows of a routing description (constant, intern, extern), the river-link
// records of its channels, and the check that connects internal inflows with
// internal abstractions.

#include <cerrno>

#include "framework/value_range.h"
#include "routing/routingclass.h"
#include "shell/log/logger.h"

namespace {

// Two-digit years of a table count from 1900.
int fullYear(int year) { return year < 1000 ? year + 1900 : year; }

}  // namespace

// Ends the run with the caller's code whether or not a logger is set: 38 while setInflow positions
// a table, 39 while readInflows reads it. The callers rely on the throw and do not return a
// failure of their own afterwards.
void routingclass::inflowReadError(const TimeSeriesTable& table, const std::string& file, int inflow,
                                   int code) const {
    if (logger) {
        *logger << "FATAL: error reading " << file << " for inflow " << inflow;
        if (!table.getReadFault().empty()) *logger << ", " << table.getReadFault();
        *logger << "[end-entry]";
    }
    throw code;
}

// Sets up one inflow, with element as its 1-based index in inflows. An extern inflow leaves with
// its table standing on the row of the start date, not past it, so the first readInflows call must
// ask for that same date.
void routingclass::setInflow(int element, const ParsedInflow& z, int startMinute, int startHour, int startDay,
                             int startMonth, int startYear) {
    RoutingInflow& inflow = inflows[static_cast<std::size_t>(element)];
    inflow.code = z.code;
    if (z.mode == "constant") {
        inflow.mode = inflowConstant;
        // Row 0 of initialInflow holds the discharge and rows 1 to tracers the concentrations; a
        // constant inflow sets only row 0.
        initialInflow[0][static_cast<std::size_t>(element)] = z.constant;
        return;
    }
    // An intern inflow gets no reader, so readInflows passes over it.
    if (z.mode == "intern") {
        inflow.mode = inflowIntern;
        return;
    }
    // Whatever is neither constant nor intern is treated as extern here; parseDescription has
    // already refused other modes with 42.
    inflow.mode = inflowExtern;
    inflow.fileName = z.fileName;
    prefixRelativePath(inputDirectory, inflow.fileName);
    inflow.startRow = z.startRow;
    inflow.column = z.column;
    // The inflow owns its table, and the reference below stays valid only until reader is
    // replaced. The table stays open between time steps because readInflows goes on from the row
    // reached here.
    inflow.reader = std::make_unique<TimeSeriesTable>();
    TimeSeriesTable& table = *inflow.reader;
    const std::string& file = inflow.fileName;
    table.open(file, TimeSeriesTable::defaultBlockSize, logger);
    if (table.getState() == TimeSeriesTable::fileMissing) {
        if (logger)
            *logger << "FATAL: error opening " << file << " for inflow " << element << table.getOpenFailure()
                    << "[end-entry]";
        throw 37;
    }
    // The search for the start date begins at the given row.
    int row = 1;
    // Tells whether no row can be read. A recorded read fault throws at once, so a damaged file is
    // reported with its cause and not as a missing row or date.
    const auto pastEnd = [&] {
        if (table.getState() == TimeSeriesTable::readErrorOrNoData && !table.getReadFault().empty())
            inflowReadError(table, file, element, 38);
        return table.getState() == TimeSeriesTable::pastEnd || table.getState() == TimeSeriesTable::readErrorOrNoData ||
               table.getBufferedRowCount() == 0;
    };
    // Row counts only rows that were reached. With startRow 3 the loop steps twice; if the table
    // ends after row 2, row stays 2 and the message below names it. A startRow of 1 or less takes
    // no step.
    while (!pastEnd() && row < inflow.startRow) {
        table.next();
        if (!pastEnd()) ++row;
    }
    if (pastEnd()) {
        if (logger)
            *logger << "FATAL: error searching in " << file << " for row " << inflow.startRow
                    << "\nactual reached row: " << row << "[end-entry]";
        throw 38;
    }
    // Searches forward only, so a start date standing before startRow is not found. The current
    // row is compared before stepping, which lets startRow itself match. A table year 95 matches
    // startYear 1995; startYear is compared as given and must be the full year.
    for (;;) {
        int y = 0, mo = 0, d = 0, h = 0, mi = 0;
        table.getDate(y, mo, d, h, mi);
        if (fullYear(y) == startYear && mo == startMonth && d == startDay && h == startHour && mi == startMinute) break;
        table.next();
        if (pastEnd()) {
            if (logger)
                *logger << "FATAL: starting date " << startDay << "." << startMonth << "." << startYear << ", "
                        << startHour << ":" << startMinute << " h in " << file << " not found ("
                        << "search started at row " << inflow.startRow << ")"
                        << "[end-entry]";
            throw 38;
        }
    }
    // Columns in the control file count the four date columns, the table's own count does not.
    // With column 6 and 2 tracers the values stand in columns 6 to 8, so the table needs 6 + 2 - 4
    // = 4 value columns.
    if (inflow.column < 5 || table.getColumnCount() < inflow.column + tracers - 4) {
        if (logger)
            *logger << "FATAL: there is not the required number of columns in " << file << " for reading ZL[" << element
                    << "] and the follwoing " << tracers << " tracer values starting from column " << inflow.column
                    << "[end-entry]";
        throw 38;
    }
    // Column 5 is value index 0: the discharge comes first and the tracers follow in order.
    for (int t = 0; t <= tracers; ++t)
        initialInflow[static_cast<std::size_t>(t)][static_cast<std::size_t>(element)] =
            table.getValue(inflow.column - 5 + t);
}

// Takes one row from each extern inflow and writes it to input, discharge as row 0 and
// concentrations as the rows after it. Each call uses up a row, so calls must follow the table's
// dates without gaps or repeats.
void routingclass::readInflows(RunoffArray& input, int year, int month, int day, int hour, int minute) {
    // Inflow channels stand behind the OL and SUMTRIB channels, all counted from 1. With 2 OL and
    // 1 SUMTRIB, inflow 1 uses channel 4.
    const int firstInflowChannel = counts.ol + counts.sumtrib;
    for (std::size_t i = 1; i < inflows.size(); ++i) {
        RoutingInflow& inflow = inflows[i];
        if (inflow.mode != inflowExtern || !inflow.reader) continue;
        TimeSeriesTable& table = *inflow.reader;
        // Checked before the end-of-table test so that the message can carry the table's read
        // fault.
        if (table.getState() == TimeSeriesTable::readErrorOrNoData)
            inflowReadError(table, inflow.fileName, inflow.code, 39);
        // The step at the end of the previous call may have left the table without a row. That
        // becomes an error only here, when a further time step asks for data.
        if (table.getState() == TimeSeriesTable::pastEnd || table.getRow() < 0 ||
            table.getRow() >= table.getBufferedRowCount()) {
            if (logger)
                *logger << "FATAL: error reading from " << inflow.fileName << " (or from its buffer) for inflow "
                        << inflow.code << "\nreached end of file!"
                        << "[end-entry]";
            throw 39;
        }
        int y = 0, mo = 0, d = 0, h = 0, mi = 0;
        table.getDate(y, mo, d, h, mi);
        y = fullYear(y);
        // There is no search for the right row: a date missing from the table, or one that stands
        // twice, ends the run with 36.
        if (y != year || mo != month || d != day || h != hour || mi != minute) {
            if (logger)
                *logger << "FATAL: error comparing dates in " << inflow.fileName << ":\n     read: " << y << "." << mo
                        << "." << d << ", " << h << ":" << mi << " h,\nshould be: " << year << "." << month << "."
                        << day << ", " << hour << ":" << minute << " h.\n"
                        << "[end-entry]";
            throw 36;
        }
        const int first = inflow.column - 5;
        // Guards getValue against columns the table does not have; an absent discharge column
        // counts as 0.
        const auto present = [&](int column) { return column >= 0 && column < table.getColumnCount(); };
        const double raw = present(first) ? table.getValue(first) : 0.0;
        // A discharge is an amount; the table's missing-value marker stays a marker.
        if (raw > -9998.0)
            requireInRange(logger, {inflow.fileName, "", "inflow " + std::to_string(inflow.code), table.getLine()},
                           "discharge (column " + std::to_string(inflow.column) + ")", raw, ValueRange::atLeast(0.0),
                           39);
        // Values of -9998 or less mean no discharge and become 0, while something like -0.5 has
        // already been refused by the range check.
        const double q = raw <= -9998.0 ? 0.0 : raw;
        const auto position = static_cast<std::size_t>(n + inflow.code);
        const double area = channels[static_cast<std::size_t>(firstInflowChannel) + i].geometry.area;
        // The discharge is spread over the area of the inflow's own channel for one time step,
        // since input holds runoff as a height.
        input[0][position] = m3sToMm(q, area, range.timeStep);
        for (int t = 1; t <= tracers && static_cast<std::size_t>(t) < input.size(); ++t) {
            // An absent tracer column leaves -9999 in input, whereas a missing-value marker in a
            // present column becomes 0.
            double c = -9999.0;
            if (present(first + t)) {
                c = table.getValue(first + t);
                if (c <= -9998.0) c = 0.0;
            }
            input[static_cast<std::size_t>(t)][position] = c;
        }
        // Moves on only after all values are taken, so the next call finds the row of the next
        // time step.
        table.next();
    }
}

// Keeps the pointer without owning it, so the records must outlive their use here. Passing null
// detaches them, and later updates then do nothing. The number is stored first because the update
// writes it into the records.
void routingclass::attachRiverLinkRecords(RiverLinkTable* records, int number) {
    riverLinks = records;
    descriptionNumber = number;
    if (!records) return;
    updateRiverLinkRecords();
}

// Copies the current state of the OL and SUMTRIB channels into the river-link records; inflow
// channels are left out. Does nothing until both the records and the routing input are set.
void routingclass::updateRiverLinkRecords() {
    if (!riverLinks || !routingInput) return;
    const int tributaryChannels = counts.ol + counts.sumtrib;
    for (int j = 1; j <= tributaryChannels; ++j) {
        const RoutingChannel& c = channels[static_cast<std::size_t>(j)];
        // A channel serves its tributaries, stored from index 1, and its own code; each of them
        // gets a record with the same channel data but its own flow.
        std::vector<int> codes;
        for (std::size_t k = 1; k < c.tributaries.size(); ++k) codes.push_back(c.tributaries[k]);
        codes.push_back(c.code);
        for (const int code : codes) {
            const auto q = static_cast<std::size_t>(subbasinPosition(code));
            // Position 0 and positions beyond the records have no entry to fill and are skipped.
            if (q == 0 || q >= riverLinks->size()) continue;
            RiverLinkRecord& r = (*riverLinks)[q];
            const RunoffArray& in = *routingInput;
            r.flow.resize(static_cast<std::size_t>(tracers) + 1);
            for (std::size_t t = 0; t < r.flow.size() && t < in.size(); ++t) r.flow[t] = in[t][q];
            // Turns the height back into a discharge with the area of the whole channel, also for
            // the single codes of a summed one.
            r.discharge = mmToM3s(in[0][q], c.geometry.area, range.timeStep);
            r.velocity = c.table.v[static_cast<std::size_t>(getIntervalIndex(j, in[0][q]))];
            r.exchange = 0.0;
            r.exchangeSum = 0.0;
            r.catchmentArea = c.geometry.area;
            r.routingDescription = descriptionNumber;
            r.channel = j;
        }
    }
}

// Pairs each internal inflow with the one internal abstraction of the same code in another
// description, then looks for abstractions left over. The connected flags are set but not cleared
// here, so they must be false on entry. The first violation throws, 300 to 303.
std::vector<InflowConnection> checkInternalLinks(Logger* log, std::vector<DescriptionLinks>& descriptions) {
    if (log)
        *log << "checking connection of internal inflows and abstractions"
             << "[end-entry]";
    const char* const head = "FATAL: \n ---> Error in connecting internal abstractions with internal inflows:\n";
    const auto internal = [](int mode) { return mode == 3 || mode == 6 || mode == 8; };
    std::vector<InflowConnection> connections;
    for (std::size_t j = 0; j < descriptions.size(); ++j) {
        for (const int code : descriptions[j].internInflows) {
            int matches = 0;
            for (std::size_t d = 0; d < descriptions.size(); ++d) {
                for (std::size_t a = 0; a < descriptions[d].abstractions.size(); ++a) {
                    AbstractionLink& link = descriptions[d].abstractions[a];
                    if (!internal(link.mode) || link.code != code) continue;
                    // Compares TG codes and not indexes, so two separate descriptions of the same
                    // TG are refused as well. This comes before the duplicate test, so 301 takes
                    // precedence over 300 for the same link.
                    if (descriptions[d].tg == descriptions[j].tg) {
                        if (log)
                            *log << head << "Abstraction AL " << code << " from routing description "
                                 << static_cast<int>(d) + 1 << " and inflow ZL " << code
                                 << " are both defined for the same routing-subbasin TG " << descriptions[j].tg << ".\n"
                                 << "this is not allowed\n"
                                 << "[end-entry]";
                        throw 301;
                    }
                    if (matches > 0) {
                        if (log)
                            *log << head << "in routing description " << static_cast<int>(d) + 1 << " for TG "
                                 << descriptions[d].tg << ":\n"
                                 << "Inflow " << code << " is already connected to an internal abstraction.\n"
                                 << "Each abstaction (AL-element) must be conencted to exactly one internal "
                                    "inflow(ZL-element)\n"
                                 << "[end-entry]";
                        throw 300;
                    }
                    link.connected = true;
                    // The stored indexes count from 0, while the messages count descriptions from
                    // 1. An inflow in the first description fed from the third one's first
                    // abstraction gives 2, 0, 0.
                    connections.push_back(
                        InflowConnection{static_cast<int>(d), static_cast<int>(a), static_cast<int>(j)});
                    ++matches;
                }
            }
            if (matches == 0) {
                if (log)
                    *log << head << "in routing description " << static_cast<int>(j) + 1 << " for TG "
                         << descriptions[j].tg << ":\n"
                         << "Internal Inflow ZL " << code << " has no conenction to an internal abstraction.\n"
                         << "this is not allowed\n"
                         << "[end-entry]";
                throw 302;
            }
        }
    }
    // The reverse check can run only after every inflow has been matched, because the flags are
    // complete only then.
    for (std::size_t d = 0; d < descriptions.size(); ++d)
        for (const AbstractionLink& link : descriptions[d].abstractions)
            if (internal(link.mode) && !link.connected) {
                if (log)
                    *log << head << "in routing description " << static_cast<int>(d) + 1 << " for TG "
                         << descriptions[d].tg << ":\n"
                         << "Internal abstraction AL " << link.code << " is not connected to any internal inflow.\n"
                         << "[end-entry]";
                throw 303;
            }
    return connections;
}
