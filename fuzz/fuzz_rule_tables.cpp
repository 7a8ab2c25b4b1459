// Feeds arbitrary text to the rule-table reader that the reservoirs and the
// abstractions share (header line, table rows, key lines), as their sections
// read it, then evaluates the table for days around the year and values
// across and beyond it: no input may crash, hang or allocate without bound;
// refusals are int codes.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "routing/rule_table.h"
#include "text_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const RuleTable::Failure fail = [](long, const std::string&) { throw 17; };
    for (const char* section : {"", "[rule]"}) {
        try {
            std::istringstream in(input);
            RuleTable table;
            if (*section != '\0' && !table.seekSection(in, section)) continue;
            const auto header = table.readHeader(in, fail);
            // Both callers refuse a table without rows before reading it.
            if (table.rowCount < 1) continue;
            table.readTable(in, header, fail);
            for (int month = 1; month <= 12; ++month)
                for (int day : {1, 15, 28}) {
                    int column = 0;
                    double weight = 0.0;
                    table.columnWeights(month, day, column, weight);
                    for (int j = 1; j <= table.rowCount; j += 1 + table.rowCount / 8) {
                        table.weightedValue(table.y, j, column, weight);
                        table.weightedValue(table.slope, j, column, weight);
                    }
                    for (double v : {-1e9, -1.0, 0.0, 0.5, 1e3, 1e12}) table.valueBelowTop(v, column, weight);
                }
        } catch (int) {
        }
    }
    return 0;
}
