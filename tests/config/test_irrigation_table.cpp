// Reading "[irrigation_table]", the schedule rules and the replacement of
// irrigation codes by table positions.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "config/irrigation_table.h"
#include "config_test_support.h"
#include "framework/grid_registry.h"
#include "framework/memory_handling.h"
#include "framework/modelobject.h"

namespace {

// Days per month with a zero at index 0, so that month numbers 1 to 12 index it directly. February
// has 28 days, so the expected dates below follow a year of 365 days.
const std::array<int, 13> months{0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// A plain copy of one irrigation event. The defaulted comparison is exact, also for the amount, so
// the expected amounts must be values that the interpolation hits exactly.
struct Event {
    int month;
    int day;
    double amount;
    bool operator==(const Event&) const = default;
};

// Lets a failed comparison print its events as, for example, "(4/8: 15)".
std::ostream& operator<<(std::ostream& out, const Event& e) {
    return out << "(" << e.month << "/" << e.day << ": " << e.amount << ")";
}

// The entry's arrays are read from index 1 to tabcnt inclusive; index 0 holds no event. With
// tabcnt 0 the loop does not touch the arrays, which may then be empty.
std::vector<Event> eventsOf(const IrrigationTableEntry& e) {
    std::vector<Event> events;
    for (int l = 1; l <= e.tabcnt; ++l) events.push_back({e.month[l], e.day[l], e.amount[l]});
    return events;
}

// Shared helpers that reduce the reader and the schedule parser to comparable values: tables,
// event lists, thrown codes and console text.
class IrrigationTest : public configtest::ScratchTest {
protected:
    // Feeds the section text to the reader as a stream. The text starts with the number of codes,
    // without the section's heading. A refusal leaves here as a thrown int, which failure() turns
    // into a value.
    IrrigationTable read(const std::string& section) {
        modelobject reader(log.get(), "control.ini", false, false, false, "", "");
        std::istringstream in(section);
        return readIrrigationTableEntries(reader, in, *log, months);
    }
    // Parses into a fresh entry, so no events of an earlier case remain. The 1 is the number that
    // the refusal message gives as "irrigation type 1".
    std::vector<Event> schedule(const std::string& rules) {
        IrrigationTableEntry e;
        parseIrrigationSchedule(*log, rules, 1, months, e);
        return eventsOf(e);
    }
    // Returns the thrown int, or 0 when f ends normally. Exceptions of other types pass through
    // and fail the test.
    int failure(const std::function<void()>& f) {
        try {
            f();
        } catch (int code) {
            return code;
        }
        return 0;
    }
    // Whether the console holds text (level prefixes are not shown there).
    bool logged(const std::string& console, const std::string& text) {
        // Searching from position 0 makes this a test for a leading "FATAL: ", whose 7 characters
        // are cut. The expected texts can thus keep the prefix although the console lacks it.
        const std::string shown = text.rfind("FATAL: ", 0) == 0 ? text.substr(7) : text;
        return console.find(shown) != std::string::npos;
    }
};

// The amounts of form 1 run linearly over the events, not over the days: 4/1, 4/8 and 4/15 get 10,
// 15 and 20, so the last event takes the closing amount although it lies before 4/20. A lone event
// also takes the closing amount: 1/10 plus 40 days is 2/19, past 2/5, which leaves 1/10 with 8.
TEST_F(IrrigationTest, ScheduleRules) {
    // Dates wrap at the year's end: 12/30 plus 10 days is 1/9. An interval of 730 days is two
    // years of 365 days and therefore lands on the same date again.
    const std::vector<std::tuple<const char*, std::string, std::vector<Event>>> cases = {
        {"form 1 within a month", "starting from 4 1 with 10 mm to 4 20 with 20 mm every 7 day",
         {{4, 1, 10}, {4, 8, 15}, {4, 15, 20}}},
        {"form 1 across a month end", "starting from 4 25 with 10 mm to 5 3 with 20 mm every 7 day",
         {{4, 25, 10}, {5, 2, 20}}},
        {"form 2 across the year end", "starting from 12 20 with 5 mm 3 times every 10 days",
         {{12, 20, 5}, {12, 30, 5}, {1, 9, 5}}},
        {"two rules on one line", "starting from 4 1 with 10 mm 2 times every 5 days; starting from 6 1 with 3 mm 1 times every 1 days",
         {{4, 1, 10}, {4, 6, 10}, {6, 1, 3}}},
        {"day beyond the month held to its last day", "starting from 2 31 with 1 mm 1 times every 1 days", {{2, 28, 1}}},
        {"day 0 and month 13 held", "starting from 13 0 with 1 mm 2 times every 1 days", {{12, 1, 1}, {12, 2, 1}}},
        // 31 January + 100 days: 28 February days, 31 March days and 30 April days later lies 11 May.
        {"intervals longer than a month land on calendar dates", "starting from 1 31 with 2 mm 3 times every 100 days",
         {{1, 31, 2}, {5, 11, 2}, {8, 19, 2}}},
        {"an interval of several years", "starting from 3 1 with 2 mm 2 times every 730 days", {{3, 1, 2}, {3, 1, 2}}},
        {"form 1 over a jump past the end month", "starting from 1 10 with 4 mm to 2 5 with 8 mm every 40 day",
         {{1, 10, 8}}},
        {"form 1 with its start after its end keeps the start", "starting from 4 25 with 10 mm to 4 20 with 20 mm every 7 day",
         {{4, 25, 20}}},
        {"text around the rule", "irrigate: starting from 7 1 with 6 mm to 7 3 with 2 mm every 1 day; end",
         {{7, 1, 6}, {7, 2, 4}, {7, 3, 2}}},
    };
    for (const auto& [what, rules, expected] : cases) {
        SCOPED_TRACE(what);
        EXPECT_EQ(schedule(rules), expected);
    }
}

// A rule that cannot be read, or whose interval or repeat count is not positive, ends with code
// 29. A text without any rule is refused too, not taken as an empty schedule.
TEST_F(IrrigationTest, MalformedRulesAreRefused) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"neither to nor times", "starting from 4 1 with 10 mm every 7 days"},
        {"start date unreadable", "starting from April 1 with 10 mm to 4 20 with 20 mm every 7 day"},
        {"first amount unreadable", "starting from 4 1 with ten mm to 4 20 with 20 mm every 7 day"},
        {"end date unreadable", "starting from 4 1 with 10 mm to end with 20 mm every 7 day"},
        {"second with missing", "starting from 4 1 with 10 mm to 4 20 every 7 day"},
        {"last amount unreadable", "starting from 4 1 with 10 mm to 4 20 with x mm every 7 day"},
        {"every missing", "starting from 4 1 with 10 mm to 4 20 with 20 mm"},
        {"interval unreadable", "starting from 4 1 with 10 mm to 4 20 with 20 mm every week"},
        {"interval 0", "starting from 4 1 with 10 mm to 4 20 with 20 mm every 0 day"},
        {"repeat count 0", "starting from 4 1 with 10 mm 0 times every 7 days"},
        {"repeat count unreadable", "starting from 4 1 with 10 mm many times every 7 days"},
        {"negative interval", "starting from 4 1 with 10 mm 2 times every -3 days"},
        {"no rule at all", "irrigate when dry"},
    };
    for (const auto& [what, rules] : cases) {
        SCOPED_TRACE(what);
        // Empties the console, so that a message of the previous case cannot satisfy the checks of
        // this one.
        takeConsole();
        EXPECT_EQ(failure([&] { schedule(rules); }), 29);
        const std::string console = takeConsole();
        EXPECT_TRUE(logged(console, "FATAL: irrigation description for irrigation type 1 is wrong there are 4 "
                                    "possible ways to define irrigation rules:\ntwo schedule variants:\n1.: "
                                    "\"starting from MM DD with XX mm to MM DD with YY mm every ZZ day\"\n"))
            << console;
        // The first check covers the start of the help text and this one its fourth way, so a
        // message cut short would be noticed.
        EXPECT_TRUE(logged(console, " 4.: irrigation control by demand (2): ratio between ETR and ETP for irrigation "
                                    "start must be provided\n"));
    }
}

// One entry for each method. The values of method 1 may be spread freely over lines: tabcnt 3
// shares its line with the first event, and the third event is indented. The rule of method 2
// stands on the line of its two psi values.
TEST_F(IrrigationTest, TableWithAllFourMethods) {
    const IrrigationTable t = read(
        "4 irrigation codes\n"
        "10 maize 1 1\n"
        "30 80\n"
        "3 5 1 12.5\n6 15 4\n"
        "    7 1 0\n"
        "20 vine 2 2\n"
        "25 75 starting from 4 1 with 10 mm to 4 20 with 20 mm every 7 day\n"
        "30 potato 3 1 40 70\n"
        "40 grass 4 2\n"
        "0.7\n");
    // Four codes give five entries, because entry 0 holds the number of codes and the irrigation
    // codes start at position 1.
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[0].code, 4);
    const IrrigationTableEntry& maize = t[1];
    EXPECT_EQ(maize.code, 10);
    EXPECT_EQ(maize.name, "maize");
    EXPECT_EQ(maize.method, 1);
    EXPECT_EQ(maize.origin, 1);
    EXPECT_EQ(maize.psi_dry, 30);
    EXPECT_EQ(maize.psi_wet, 80);
    EXPECT_EQ(eventsOf(maize), (std::vector<Event>{{5, 1, 12.5}, {6, 15, 4}, {7, 1, 0}}));
    EXPECT_EQ(t[2].method, 2);
    EXPECT_EQ(t[2].psi_wet, 75);
    EXPECT_EQ(eventsOf(t[2]), (std::vector<Event>{{4, 1, 10}, {4, 8, 15}, {4, 15, 20}}));
    EXPECT_EQ(t[3].psi_dry, 40);
    EXPECT_EQ(t[3].tabcnt, 0);
    // Method 3 has no event table, so its arrays stay unallocated; code that walks them has to go
    // by tabcnt.
    EXPECT_TRUE(t[3].month.empty());
    EXPECT_EQ(t[4].minETRtoETP, 0.7);
    // The section gives method 4 just the ratio 0.7; both psi values here are the defaults of the
    // entry.
    EXPECT_EQ(t[4].psi_dry, 20.0);
    EXPECT_EQ(t[4].psi_wet, 3.45);
    EXPECT_EQ(t[4].origin, 2);
    // A count of 0 is valid and leaves entry 0 alone in the table.
    EXPECT_EQ(read("0\n").size(), 1u);
}

// An unreadable count ends with 17, the faults within an entry with 29. The number in the messages
// is the entry's position, not its code: the faulty second entry with code 20 is reported as
// "irrigation code 2". With tabcnt 2 and one event given, the message names month[2], the first
// event that is missing.
TEST_F(IrrigationTest, TableRefusals) {
    const std::vector<std::tuple<const char*, std::string, int, std::string>> cases = {
        {"count unreadable", "many\n", 17, "FATAL: error in control file, number of irrigation codes in [irrigation_table]"},
        {"code unreadable", "1\nten maize 1 1\n30 80\n", 29,
         "FATAL: for irrigation code 1: code, name, method, or origin could not be read correctly\n"},
        {"method unknown", "2\n1 a 3 1 1 2\n20 maize 5 1\n30 80\n", 29,
         "FATAL: for irrigation code 2: code, name, method, or origin could not be read correctly\n"},
        {"origin unknown", "1\n20 maize 3 0\n30 80\n", 29,
         "FATAL: for irrigation code 1: code, name, method, or origin could not be read correctly\n"},
        {"name too long", "1\n20 " + std::string(51, 'n') + " 3 1\n30 80\n", 29,
         "FATAL: for irrigation code 1: code, name, method, or origin could not be read correctly\n"},
        {"ratio unreadable", "1\n20 grass 4 1\nhigh\n", 29, "FATAL: for irrigation code 1: min(ETR/ETP) could not be read correctly\n"},
        {"psi unreadable", "1\n20 potato 3 1\n40 wet\n", 29,
         "FATAL: for irrigation code 1: psi_dry or psi_wet could not be read correctly\n"},
        {"tabcnt unreadable", "1\n20 maize 1 1\n30 80\nthree\n", 29, "FATAL: for irrigation code 1: tabcnt could not be read correctly\n"},
        {"tabcnt negative", "1\n20 maize 1 1\n30 80\n-1\n", 29, "FATAL: for irrigation code 1: tabcnt could not be read correctly\n"},
        {"event missing", "1\n20 maize 1 1\n30 80\n2\n5 1 10\n", 29,
         "FATAL: for irrigation code 1 month[2] or day[2] or amount[2] could not be read\n"},
        {"event month 13", "1\n20 maize 1 1\n30 80\n1\n13 1 10\n", 29,
         "FATAL: for irrigation code 1 month[1] or day[1] or amount[1] could not be read\n"},
        {"schedule malformed", "1\n20 vine 2 1\n30 80 starting from 4 1 with 10 mm\n", 29,
         "FATAL: irrigation description for irrigation type 1 is wrong there are 4 possible ways"},
        {"schedule on the next line", "1\n20 vine 2 1\n30 80\nstarting from 4 1 with 10 mm 2 times every 3 days\n", 29,
         "FATAL: irrigation description for irrigation type 1 is wrong"},
    };
    for (const auto& [what, section, code, text] : cases) {
        SCOPED_TRACE(what);
        takeConsole();
        EXPECT_EQ(failure([&] { read(section); }), code);
        const std::string console = takeConsole();
        EXPECT_TRUE(logged(console, text)) << console;
    }
}

// ---- code check on a registered grid --------------------------------------------

class IrrigationCodes : public IrrigationTest {
protected:
    // The registry is attached before the grids are registered, so that both can be found in it.
    // Registering hands over the row pointers, not a copy: values set later by setCodes are seen
    // by the check, and its replacements show up in codes. The two grids must therefore not be
    // reassigned after this point.
    void SetUp() override {
        IrrigationTest::SetUp();
        reader = std::make_unique<modelobject>(log.get(), "control.ini", false, false, false, "", "");
        reader->setGridRegistry(&registry);
        zones = OwnedGrid(log.get(), 1, 2, 0, 3);
        codes = OwnedGrid(log.get(), 1, 2, 0, 3);
        // Row 1 inside the domain, row 2 outside but for its first cell.
        const double zoneValues[2][3] = {{1, 1, 1}, {1, -9999, -9999}};
        // The grids count rows and columns from 1, the array from 0, hence the shift by one.
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c) zones[r][c] = zoneValues[r - 1][c - 1];
        reader->registerGrid(1, "zones.asc", zones.rows(), nullptr, 0, "zonegrid", 0, 1, 2);
        reader->registerGrid(7, "irrig.asc", codes.rows(), nullptr, 0, "irrigation_codes", 0, 1, 2);
    }
    // Builds a table as the reader lays it out: the count in entry 0, then the codes from position
    // 1. For {2, 1, 40}, code 40 lands at position 3.
    IrrigationTable table(std::vector<int> entryCodes) {
        IrrigationTable t(1);
        t[0].code = static_cast<int>(entryCodes.size());
        for (int c : entryCodes) t.emplace_back().code = c;
        return t;
    }
    // Takes six values row by row; row 2, column 2 is values[4]. A shorter list would be read past
    // its end.
    void setCodes(const std::vector<double>& values) {
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c) codes[r][c] = values[static_cast<std::size_t>((r - 1) * 3 + c - 1)];
    }
    // Returns the cells in the order setCodes takes them, so both lists compare directly.
    std::vector<double> currentCodes() const {
        std::vector<double> v;
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c) v.push_back(codes[r][c]);
        return v;
    }
    // Declared before reader and so destroyed after it, since reader is given its address.
    GridRegistry registry;
    std::unique_ptr<modelobject> reader;
    OwnedGrid zones, codes;
};

TEST_F(IrrigationCodes, CodesBecomeTablePositionsWithoutCascading) {
    // Positions 1, 2, 3 hold codes 2, 1, 40: 2 and 1 swap, 40 becomes 3.
    setCodes({2, 1, 40.7, 0, 40, 55});
    // Replacing one code after the other over the whole grid would turn 2 into 1 and then both
    // cells into 2. The 0 passes inside the domain without a table entry and stays. The 40 in row
    // 2, column 2 lies outside the domain and still becomes 3: the domain limits the check, not
    // the replacement.
    checkIrrigationCodes(*log, registry, 7, table({2, 1, 40}), 2, 3, -9999);
    // 40.7 passes the check as code 40 but is not equal to it; 55 lies
    // outside the domain and is not checked.
    EXPECT_EQ(currentCodes(), (std::vector<double>{1, 2, 40.7, 0, 3, 55}));
    const std::string console = takeConsole();
    EXPECT_TRUE(logged(console, "1.: checking codes in irrigation grid"));
    EXPECT_TRUE(logged(console, "2.:replacing codes in irrigation grid irrig.asc"));
    EXPECT_TRUE(logged(console, "2 replaced by 1 ..."));
    EXPECT_TRUE(logged(console, "40 replaced by 3 ..."));
}

TEST_F(IrrigationCodes, UnknownCodeInsideTheDomainAndAbsentGrid) {
    setCodes({1, 9, 1, 1, 1, 1});
    // The 9 lies in row 1, column 2, inside the domain, and the table holds just code 1, so the
    // check throws 31.
    EXPECT_EQ(failure([&] { checkIrrigationCodes(*log, registry, 7, table({1}), 2, 3, -9999); }), 31);
    EXPECT_TRUE(logged(takeConsole(),
                       "FATAL: \n-----------------------------------------------------------------------\nirrigation "
                       "type 9 in grid irrig.asc (irrigation_codes)\nis not present in the irrigation table in the "
                       "control file \n-----------------------------------------------------------------------\n\n"));
    EXPECT_EQ(currentCodes(), (std::vector<double>{1, 9, 1, 1, 1, 1}));
    // Without an "irrigation_codes" grid (position 0) nothing happens.
    setCodes({5, 5, 5, 5, 5, 5});
    // Code 5 is not in the table, so a check that ran here would throw 31 and end the test.
    checkIrrigationCodes(*log, registry, 0, table({1}), 2, 3, -9999);
    EXPECT_EQ(currentCodes(), (std::vector<double>{5, 5, 5, 5, 5, 5}));
    EXPECT_EQ(takeConsole(), "");
}

}  // namespace
