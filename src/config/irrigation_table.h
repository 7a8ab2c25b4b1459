#pragma once
// The irrigation table: for every code the grid "irrigation_codes" may hold,
// how and when a cell of that code is irrigated and from which water source.
//
// "[irrigation_table]" holds the count, then per entry
//     code name method origin
//     psi_dry psi_wet                 (method 4: the ratio min(ETR/ETP))
//     method 1: tabcnt, then tabcnt triples month day amount
//     method 2: the rest of the psi line holds schedule rules such as
//       starting from 4 1 with 10 mm to 4 20 with 20 mm every 7 day
//       starting from 12 20 with 5 mm 3 times every 10 days
//     (several rules of one form separated by ";")
// Methods: 1 dates and amounts, 2 schedule rules, 3 control by soil suction,
// 4 control by the ratio of real to potential evapotranspiration.

#include <array>
#include <istream>
#include <string>
#include <vector>

class Logger;
class modelobject;
class GridRegistry;

struct IrrigationTableEntry {
    int code = 0;  // the code in the grid; before reading, the entry's position
    std::string name;
    int method = 0;
    int origin = 0;  // 1 groundwater, 2 surface water
    double psi_dry = 0.0;
    double psi_wet = 0.0;
    double minETRtoETP = 0.0;  // method 4 only
    int tabcnt = 0;            // events of methods 1 and 2
    // Index 1..tabcnt; element 0 holds no event.  Empty for methods 3 and 4.
    std::vector<int> month;
    std::vector<int> day;
    std::vector<double> amount;  // mm per day
};

// Entries 0..count; entry 0's code is the count.
using IrrigationTable = std::vector<IrrigationTableEntry>;

// The irrigation switch, the first value of "[irrigation]" (in stands right
// behind the section line); 17 through reader when it cannot be read.
int readIrrigationSwitch(modelobject& reader, std::istream& in);

// The entries of "[irrigation_table]" (in stands right behind the section
// line).  monthLength (1..12) holds the month lengths of the run, by which
// schedule dates are held to the calendar.  Failures log a FATAL entry naming
// the entry's position and throw 29.
IrrigationTable readIrrigationTableEntries(modelobject& reader, std::istream& in, Logger& log,
                                           const std::array<int, 13>& monthLength);

// Appends the events of the schedule rules in text to the entry's lists.
// Refusals go through reportIrrigationRuleError (29).
void parseIrrigationSchedule(Logger& log, const std::string& text, int position,
                             const std::array<int, 13>& monthLength, IrrigationTableEntry& entry);

// Logs the help on the four ways of describing irrigation and throws 29.
[[noreturn]] void reportIrrigationRuleError(Logger& log, int position);

// Checks the grid at registry position against the table and replaces every
// code by its table position (cells of every row 1..nrows and column
// 1..ncols).  Cells inside the domain (zone grid above nodata) with a code
// above 0 must be in the table, else 31.  Position 0 does nothing.
void checkIrrigationCodes(Logger& log, GridRegistry& registry, int position, const IrrigationTable& table, int nrows,
                          int ncols, double nodata);
