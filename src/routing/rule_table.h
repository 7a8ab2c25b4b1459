#pragma once
// RuleTable: the operation-rule table that reservoirs and abstractions read
// from their rule sections of the control file.
//
//   header line   n d1 .. dK        rows, then the days of the K columns
//   n table rows  x y1 .. yK        volume (or flow) and the column values
//   key lines     TargetCap = .., WeekDays = .., start_hour = ..,
//                 stop_hour = .., TableIndex = Flow
//
// The value of a day lies between the columns of the days around it.

#include <functional>
#include <istream>
#include <string>
#include <vector>

class Logger;

// Logs a fault of a rule section at a line of the control file (0 when none)
// with the section, the file and the user's own line, then throws 34.
[[noreturn]] void refuseRuleSection(Logger* log, const std::string& controlFileName, const std::string& section,
                                    long atLine, const std::string& what);

// Where a rule table's warnings go: the log (none without one), the control
// file and the section.
struct RuleTableNotes {
    Logger* log = nullptr;
    std::string file;
    std::string section;
};

struct RuleTable {
    // Reports a fault of the table at a line of the control file with its
    // text; does not return.
    using Failure = std::function<void(long line, const std::string&)>;
    using Notes = RuleTableNotes;

    // Rewinds in and positions it after the line that begins with section
    // (line is then that line); false (in cleared) when no line does.
    bool seekSection(std::istream& in, const std::string& section);
    // Reads the header line standing at in: its numbers (rowCount, then the
    // column days) are returned, rowCount is set from the first.
    std::vector<double> readHeader(std::istream& in, const Failure& fail);
    // Reads the rowCount (> 0) rows after the header, the key lines up to a
    // blank or a section line, and computes the slopes of each column.  What
    // the table passes over (a value after the last one a row or key line
    // takes, a row beyond the count, a line of no key) is a WARNING at its
    // line in notes.
    void readTable(std::istream& in, const std::vector<double>& header, const Failure& fail,
                   const Notes& notes = {});
    // Column I of the day and the weight w of that column (1 - w on I - 1).
    void columnWeights(int month, int day, int& I, double& w) const;
    // Row j of the table t, interpolated between columns I - 1 and I.
    double weightedValue(const std::vector<std::vector<double>>& t, int j, int I, double w) const;
    // The table's value at v below its top row, interpolated between columns
    // I - 1 and I (0 below the first row).
    double valueBelowTop(double v, int I, double w) const;

    int rowCount = 0;
    int columnCount = 0;
    std::vector<int> columnDays;             // 1..K
    std::vector<double> x;                   // 1..n
    std::vector<std::vector<double>> y;      // [1..K][1..n]
    std::vector<std::vector<double>> slope;  // [1..K][1..n]
    bool flowIndexed = false;
    std::vector<double> TargetCap;  // 1..K
    std::vector<int> WeekDays;
    std::vector<int> start_hour;
    std::vector<int> stop_hour;

    // The line of the control file read last (1 for its first line), so that
    // every fault of a table names the line it stands at.
    long line = 0;
    // The line of each table row, 1..n.
    std::vector<long> rowLines;
};
