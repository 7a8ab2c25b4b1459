/*
 * Checks three helpers that module sections share: reading the output rows, checking the control
 * cell, and guarding an initialisation. The first reads through a TestComponent and fills its
 * targets one after the other, so a failure leaves the earlier ones set. The second throws a code
 * after logging the text. The third runs an action, releases what it had built when it fails, and
 * decides by a set of rules which error the caller sees.
 */
#include "framework/module_section.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "framework_test_support.h"
#include "modelobject_fixture.h"

using testsupport::CapturedLog;
using testsupport::throwsCode;

TEST(ModuleSection, OutputRowsReadNameWriteCodeAndStatisticsInTheirOrder) {
    struct Case {
        const char* text;
        int code;             // 0: read
        const char* message;  // the entry of the row that failed
        const char* file;
        int writeCode;
        const char* statistics;
        int statisticsCode;
    };
    // The four values stand in a fixed order: grid file, write code, statistics file, statistics
    // code. Each file name begins a new row after a code, and the text behind the first name is
    // ignored: in "rain.asc 2 more" the 2 is not the write code, which is the 12 on the next line.
    const Case cases[] = {
        {"rain.asc\n1\nrain.stat 3\n", 0, "", "rain.asc", 1, "rain.stat", 3},
        {"rain.asc 2 more\n12\nrain.stat\n5\n", 0, "", "rain.asc", 12, "rain.stat", 5},
        // The statistics row is not there: the grid rows were read.
        {"rain.asc\n1\n", 17, "error in control file, Name of the rain statistics for ; snownot found!", "rain.asc",
         1, "", -1},
        // A write code that is no number: the rows after it stay unread.
        {"rain.asc\nx\nrain.stat 3\n", 17,
         "--> In .\n  Next line in Brimo control file: \nx\nerror in control file, Writegrid of rain-grid for ; "
         "snownot found!",
         "rain.asc", -1, "", -1},
    };
    for (const auto& k : cases) {
        CapturedLog log;
        TestComponent obj(log.get(), log.dir.write("c", k.text).string());
        std::string file, statistics;
        // A code that is still -1 after the call was not reached. The rows that fail rely on this
        // to show where the reading stopped.
        int writeCode = -1, statisticsCode = -1;
        const auto read = [&] {
            readOutputRows(obj, obj.file(), file, writeCode, statistics, statisticsCode,
                           {"Name of the rain-grid for ", "Writegrid of rain-grid for ",
                            "Name of the rain statistics for "});
        };
        if (k.code == 0) {
            read();
            EXPECT_EQ(log.text(), "") << k.text;
        } else {
            EXPECT_TRUE(throwsCode(read, k.code)) << k.text;
            // This compares the beginning of the log, because the name of the temporary file
            // follows the message.
            EXPECT_EQ(log.text().rfind(k.message, 0), 0u) << log.text();
        }
        // The targets are compared after a failure too. With x as write code the file name is
        // already stored, while both codes remain -1 and the statistics name remains empty.
        EXPECT_EQ(file, k.file) << k.text;
        EXPECT_EQ(writeCode, k.writeCode) << k.text;
        EXPECT_EQ(statistics, k.statistics) << k.text;
        EXPECT_EQ(statisticsCode, k.statisticsCode) << k.text;
    }
}

TEST(ModuleSection, ControlCellRowThenColumnWithinTheGrid) {
    struct Case {
        int row;
        int column;
        int code;  // 0: accepted
        const char* message;
    };
    // The pair 0 0 is accepted although both lie below 1. The last row has both indices wrong and
    // expects code 8, so the row is checked before the column.
    const Case cases[] = {
        {0, 0, 0, ""},
        {2, 3, 0, ""},
        {3, 1, 8, "in modul gw_model:\nrow index (3) for output-cell must be between 1 and 2 (Input as row col) or 0 0 "},
        {1, -1, 9, "in modul gw_model:\ncolumn index (-1) for output-cell must be between 1 and 3 (Input as row col) "},
        {-1, 9, 8, "in modul gw_model:\nrow index (-1) for output-cell must be between 1 and 2 (Input as row col) or 0 0 "},
    };
    for (const auto& k : cases) {
        CapturedLog log;
        const auto check = [&] { checkControlCell(log.get(), "gw_model", k.row, k.column, 2, 3); };
        if (k.code == 0) {
            EXPECT_NO_THROW(check());
            EXPECT_EQ(log.text(), "");
        } else {
            EXPECT_TRUE(throwsCode(check, k.code)) << k.row << " " << k.column;
            EXPECT_EQ(log.text(), std::string(k.message) + "\n");
            EXPECT_NE(log.file().find("<line level=\"0\" description= \"in modul gw_model:"), std::string::npos)
                << log.file();
        }
    }
}

namespace {
struct ForeignFailure {};
}  // namespace

TEST(ModuleSection, FailedInitialisationReleasesAndPassesIntCodesOrCode103) {
    enum class Throws { nothing, code17, runtimeError, memory, foreign };
    enum class Outcome { none, code17, code103, memory, foreign, reported };
    struct Case {
        Throws thrown;
        InitialisationFailureRules rules;
        Outcome outcome;
        bool released;
    };
    int reports = 0;
    // The callback counts its calls by reference to reports. The counter therefore has to exist
    // before the rules and is set back to 0 for each case.
    const InitialisationFailureRules reported{.reportMemoryShortage = [&reports] { ++reports; }};
    const Case cases[] = {
        {Throws::nothing, {}, Outcome::none, false},
        {Throws::code17, {}, Outcome::code17, true},
        {Throws::runtimeError, {}, Outcome::code103, true},
        {Throws::memory, {}, Outcome::code103, true},
        {Throws::memory, {.memoryShortagePasses = true}, Outcome::memory, true},
        {Throws::memory, reported, Outcome::reported, true},
        {Throws::foreign, {}, Outcome::foreign, false},
        {Throws::foreign, {.everyThrowBecomes103 = true}, Outcome::code103, true},
    };
    for (const auto& k : cases) {
        int releases = 0;
        reports = 0;
        Outcome outcome = Outcome::none;
        try {
            guardInitialisation(
                [&] {
                    if (k.thrown == Throws::code17) throw 17;
                    if (k.thrown == Throws::runtimeError) throw std::runtime_error("table");
                    if (k.thrown == Throws::memory) throw std::bad_alloc();
                    if (k.thrown == Throws::foreign) throw ForeignFailure{};
                },
                [&] { ++releases; }, k.rules);
            // This line is reached when guardInitialisation returned normally. After a memory
            // shortage that happens just with the report callback set: the release runs, the
            // shortage is reported once and nothing is thrown.
            if (reports == 1) outcome = Outcome::reported;
        } catch (int code) {
            outcome = code == 17 ? Outcome::code17 : code == 103 ? Outcome::code103 : Outcome::none;
        } catch (const std::bad_alloc&) {
            outcome = Outcome::memory;
        } catch (const ForeignFailure&) {
            outcome = Outcome::foreign;
        }
        EXPECT_EQ(outcome, k.outcome) << static_cast<int>(k.thrown);
        // The count must be exactly 1, which also catches a second release. A foreign exception
        // passes without any release unless everyThrowBecomes103 is set.
        EXPECT_EQ(releases, k.released ? 1 : 0) << static_cast<int>(k.thrown);
    }
}

TEST(ModuleSection, AFailedReleaseReplacesTheErrorUnlessItIsPassedOver) {
    const auto fail = [] { throw 17; };
    const auto failingRelease = [] { throw 11; };
    // The release runs while the first error is being handled. Its own code 11 therefore reaches
    // the caller in place of 17, unless releaseFailureIgnored keeps the first one. The last check
    // leaves the release out altogether.
    EXPECT_TRUE(throwsCode([&] { guardInitialisation(fail, failingRelease); }, 11));
    EXPECT_TRUE(throwsCode([&] { guardInitialisation(fail, failingRelease, {.releaseFailureIgnored = true}); }, 17));
    EXPECT_TRUE(throwsCode([&] { guardInitialisation([] { throw std::runtime_error("x"); }); }, 103));
}
