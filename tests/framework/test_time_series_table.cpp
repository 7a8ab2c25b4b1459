/*
 * Writes small text files into a temporary directory, opens them as TimeSeriesTable objects and
 * compares state, cursor, dates, values and fault texts with known results. Opening loads a first
 * block of rows and, when all goes well, leaves the cursor on row 0; next() steps through the
 * buffered rows and loads the following block once they are used up. The state tells whether
 * further blocks remain, the last one is loaded, the end has been passed or reading failed. Most
 * block sizes are chosen in bytes so that a handful of rows already forces refills or just fits.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/time_series_table.h"

namespace fs = std::filesystem;

namespace {

// The defaulted comparison covers all five fields, so one EXPECT_EQ checks a whole date.
struct Date {
    int year, month, day, hour, minute;
    bool operator==(const Date&) const = default;
};

// Has to stay in the namespace of Date: googletest finds it by argument-dependent lookup and
// otherwise prints a failed date as raw bytes.
std::ostream& operator<<(std::ostream& os, const Date& d) {
    return os << d.year << '-' << d.month << '-' << d.day << ' ' << d.hour << ':' << d.minute;
}

// Turns the five output references of getDate into one comparable value. Since d starts as zeros,
// a zero date from here does not prove that getDate wrote anything; the test without data
// therefore starts from -1.
Date dateOf(const TimeSeriesTable& t) {
    Date d{};
    t.getDate(d.year, d.month, d.day, d.hour, d.minute);
    return d;
}

class TimeSeriesTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep tests that run in parallel processes, or one
        // after another in the same process, out of each other's directory.
        dir_ = fs::temp_directory_path() / ("tst_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    // googletest calls this after a failed ASSERT too, so the files also go when a test stops
    // early.
    void TearDown() override { fs::remove_all(dir_); }

    // Calls with the same name overwrite the same file, so a loop over cases leaves just the last
    // text on disk. The stream is flushed and closed by its destructor on return, before the
    // caller can open the path.
    std::string write(const std::string& content, const std::string& name = "table.txt") {
        const fs::path p = dir_ / name;
        // Binary mode keeps the bytes as given, which the cases with "\r\n" line ends depend on.
        std::ofstream out(p, std::ios::binary);
        out << content;
        return p.string();
    }

    fs::path dir_;
};

// Reads every row of an open table through next(), starting before row 0.
struct Walked {
    // dates[i] and values[i] belong to the same row; walkAll appends to both in each pass.
    std::vector<Date> dates;
    std::vector<std::vector<double>> values;
};
// Call it while the first block is still buffered: setRow(-1) goes back only within the current
// buffer, so rows of earlier blocks would be left out. The caller checks getState() afterwards to
// tell an orderly end from a read error, as both end the loop.
Walked walkAll(TimeSeriesTable& t) {
    Walked w;
    t.setRow(-1);
    // The bound ends the walk with a failed comparison instead of a hanging test should next()
    // never reach an end state.
    for (int guard = 0; guard < 1000000; ++guard) {
        t.next();
        if (t.getState() != TimeSeriesTable::moreBlocks && t.getState() != TimeSeriesTable::lastBlock) break;
        w.dates.push_back(dateOf(t));
        std::vector<double> row;
        for (int c = 0; c < t.getColumnCount(); ++c) row.push_back(t.getValue(c));
        w.values.push_back(row);
    }
    return w;
}

TEST_F(TimeSeriesTableTest, HeaderVariantsDecideMinuteColumnAndColumnCount) {
    struct Case {
        const char* name;
        std::string text;
        // Expected return value of open(): the number of lines skipped before the first data row.
        int headerLines;
        bool minute;
        int columns;
        Date first;
        std::vector<double> firstValues;
    };
    // The minute column depends on the token mm with a further name after it. In "YY MM DD HH mm"
    // nothing follows, so the row 2001 1 1 0 30 1.5 gives minute 0 and the values 30 and 1.5. The
    // number of value columns comes from the first data row, not from the names: the header with
    // the single name Q1 still yields two columns.
    const Case cases[] = {
        {"tab separated with minute", "YY\tMM\tDD\tHH\tmm\tQ1\tQ2\n2001\t1\t1\t0\t30\t1.5\t2.5\n", 1, true, 2,
         {2001, 1, 1, 0, 30}, {1.5, 2.5}},
        {"blank separated with minute", "YY MM DD HH mm Q1\n1999 12 31 23 45 -3.25\n", 1, true, 1,
         {1999, 12, 31, 23, 45}, {-3.25}},
        {"no minute: fifth token is a value name", "YY MM DD HH Q1\n2001 1 1 0 30 1.5\n", 1, false, 2,
         {2001, 1, 1, 0, 0}, {30.0, 1.5}},
        {"no minute: mm ends the line", "YY MM DD HH mm\n2001 1 1 0 30 1.5\n", 1, false, 2, {2001, 1, 1, 0, 0},
         {30.0, 1.5}},
        {"no minute: mmx is another token", "YY MM DD HH mmx\n2001 1 1 0 30\n", 1, false, 1, {2001, 1, 1, 0, 0},
         {30.0}},
        {"no column line at all", "observed discharge\n2001 1 1 0 7\n", 1, false, 1, {2001, 1, 1, 0, 0}, {7.0}},
        {"no header", "2001 2 3 4 5 6 7\n", 0, false, 3, {2001, 2, 3, 4, 0}, {5, 6, 7}},
        {"line beginning with a blank is a header line", "YY MM DD HH Q\n 1990 1 1 0 1\n2001 1 1 0 8\n", 2, false,
         1, {2001, 1, 1, 0, 0}, {8}},
        {"three header lines, minute on the third",
         "station x\nunit m3/s\nYY  MM  DD  HH  mm  a  b  c\n2010 6 7 8 15 1 2 3\n", 3, true, 3,
         {2010, 6, 7, 8, 15}, {1, 2, 3}},
        {"line ends with carriage returns", "YY\tMM\tDD\tHH\tmm\tQ\r\n2001\t1\t1\t0\t30\t4\r\n", 1, true, 1,
         {2001, 1, 1, 0, 30}, {4}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string name = write(k.text);
        TimeSeriesTable t;
        const int r = t.open(name, TimeSeriesTable::defaultBlockSize);
        EXPECT_EQ(r, k.headerLines);
        EXPECT_EQ(t.getState(), TimeSeriesTable::lastBlock);
        EXPECT_EQ(t.hasMinuteColumn(), k.minute);
        EXPECT_EQ(t.getColumnCount(), k.columns);
        EXPECT_EQ(t.getRow(), 0);
        EXPECT_EQ(dateOf(t), k.first);
        // firstValues must hold at least k.columns entries, as the index is not checked here.
        for (int c = 0; c < k.columns; ++c) EXPECT_DOUBLE_EQ(t.getValue(c), k.firstValues[c]) << c;
        // The indices just outside both ends, -1 and the column count, give the nodata value
        // instead of reading beyond the row.
        EXPECT_EQ(t.getValue(-1), -9999.0);
        EXPECT_EQ(t.getValue(k.columns), -9999.0);
    }
}

TEST_F(TimeSeriesTableTest, MissingFileNoDataAndUnreadableFirstLine) {
    TimeSeriesTable missing((dir_ / "nowhere.txt").string());
    EXPECT_EQ(missing.getState(), TimeSeriesTable::fileMissing);
    EXPECT_EQ(missing.getBufferedRowCount(), 0);
    EXPECT_EQ(missing.getValue(0), -9999.0);

    struct Case {
        const char* name;
        std::string text;
    };
    // None of these texts yields a first row. The 5000 characters exceed the longest accepted
    // header line, so the good row after them is not reached; the row with x fails as a whole
    // although two numbers precede the x.
    const Case noData[] = {
        {"empty file", ""},
        {"header only", "YY MM DD HH Q\n"},
        {"header only without line end", "YY MM DD HH Q"},
        {"date fields are not integers", "YY MM DD HH Q\n2001.5 1 1 0 3\n"},
        {"date cut short", "YY MM DD HH Q\n2001 1\n"},
        {"over-long header line", std::string(5000, 'x') + "\n2001 1 1 0 1\n"},
        {"text after the values of the first row", "2001 1 1 0 1 2 x 3\n"},
        {"no value column", "YY MM DD HH\n2001 1 1 0\n2001 1 1 1\n"},
    };
    for (const auto& k : noData) {
        SCOPED_TRACE(k.name);
        TimeSeriesTable t;
        EXPECT_EQ(t.open(write(k.text), 1000), TimeSeriesTable::readErrorOrNoData);
        EXPECT_EQ(t.getState(), TimeSeriesTable::readErrorOrNoData);
        // Starting from -1 shows that getDate writes its outputs even when there is no row.
        int y = -1, m = -1, d = -1, h = -1, mi = -1;
        t.getDate(y, m, d, h, mi);
        EXPECT_EQ(y, 0);
        EXPECT_EQ(t.getValue(0), -9999.0);
        // A table that is not in state 0 is left unchanged by a second opening.
        EXPECT_EQ(t.open(write("2001 1 1 0 1\n", "other.txt"), 1000), TimeSeriesTable::readErrorOrNoData);
        EXPECT_EQ(t.getState(), TimeSeriesTable::readErrorOrNoData);
    }
    // A header line of 4095 characters is still a header line.
    TimeSeriesTable longest(write(std::string(4095, 'x') + "\n2001 1 1 0 1\n"));
    EXPECT_EQ(longest.getState(), TimeSeriesTable::lastBlock);
}

// Three columns take 8*3+16 = 40 bytes a row, so the default block of 1000000 bytes holds 25000
// rows.
TEST_F(TimeSeriesTableTest, DefaultBlockOfThreeColumnsHolds25000RowsAndRefills) {
    std::string text = "YY MM DD HH a b c\n";
    // Three rows more than one block holds, so the second block is a short one and also the last.
    const int rows = 25003;
    for (int i = 0; i < rows; ++i)
        // Hour by hour of 1 January in year after year: the dates ascend.
        text += std::to_string(2001 + i / 24) + " 1 1 " + std::to_string(i % 24) + " " + std::to_string(i) + " " +
                std::to_string(2 * i) + " 0.5\n";
    TimeSeriesTable t(write(text));
    ASSERT_EQ(t.getState(), TimeSeriesTable::moreBlocks);
    EXPECT_EQ(t.getRowsPerBlock(), 1000000 / 40);
    EXPECT_EQ(t.getBufferedRowCount(), 25000);
    // Jumps to the last buffered row, so that a single next() has to load the second block. The
    // cursor then restarts at 0: row numbers count within the block, not within the file.
    t.setRow(24999);
    EXPECT_EQ(t.getValue(0), 24999.0);
    t.next();
    EXPECT_EQ(t.getState(), TimeSeriesTable::lastBlock);
    EXPECT_EQ(t.getRow(), 0);
    EXPECT_EQ(t.getBufferedRowCount(), 3);
    EXPECT_EQ(t.getValue(0), 25000.0);
    EXPECT_EQ(t.getValue(1), 50000.0);
    // Two steps lead from row 0 to row 2, the last of the three; the third step leaves the table.
    t.next();
    t.next();
    EXPECT_EQ(t.getValue(0), 25002.0);
    t.next();
    EXPECT_EQ(t.getState(), TimeSeriesTable::pastEnd);
}

TEST_F(TimeSeriesTableTest, SmallBlocksLoseNoRow) {
    // Two columns: a row takes 8*2+16 = 32 bytes, so 100 bytes hold 3 rows.
    std::string text = "YY\tMM\tDD\tHH\tmm\tQ1\tQ2\n";
    // Ten rows at three per block make blocks of 3, 3, 3 and 1, so the walk crosses three block
    // boundaries and ends on a partly filled block.
    const int rows = 10;
    for (int i = 0; i < rows; ++i)
        text += "2002\t3\t4\t5\t" + std::to_string(i) + "\t" + std::to_string(i) + ".25\t" + std::to_string(-i) + "\n";
    TimeSeriesTable t;
    EXPECT_EQ(t.open(write(text), 100), 1);
    EXPECT_EQ(t.getRowsPerBlock(), 3);
    const Walked w = walkAll(t);
    EXPECT_EQ(t.getState(), TimeSeriesTable::pastEnd);
    // Must be an ASSERT: the loop below indexes w by the expected row count and would run past the
    // end after a short walk.
    ASSERT_EQ(w.dates.size(), static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        EXPECT_EQ(w.dates[i], (Date{2002, 3, 4, 5, i}));
        EXPECT_DOUBLE_EQ(w.values[i][0], i + 0.25);
        EXPECT_DOUBLE_EQ(w.values[i][1], -i);
    }
}

TEST_F(TimeSeriesTableTest, EndOfLastBlockVariants) {
    struct Case {
        const char* name;
        std::string tail;  // what follows the last row's last value
        int blockSize;
    };
    // At 24 bytes a row, 1000 bytes take all four rows at once, whereas 64 bytes split them into
    // two full blocks. In that case the file ends exactly where the second block is full, and
    // still no fifth row or error may appear.
    const Case cases[] = {
        {"line end", "\n", 1000},
        {"line end and a few blanks", "\n   \t ", 1000},
        {"no line end", "", 1000},
        {"no line end, block boundary right before the last row", "", 64},
        {"many blank lines", "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n   \n", 1000},
        {"carriage return line ends", "\r\n", 1000},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // One column: 24 bytes a row, a block of 64 bytes holds 2 rows.
        const std::string text = "YY MM DD HH Q\n2003 1 1 0 11\n2003 1 1 1 12\n2003 1 1 2 13\n2003 1 1 3 14" + k.tail;
        TimeSeriesTable t;
        t.open(write(text), k.blockSize);
        const Walked w = walkAll(t);
        EXPECT_EQ(t.getState(), TimeSeriesTable::pastEnd);
        ASSERT_EQ(w.values.size(), 4u);
        // The minute is 0 because the header has no minute column.
        EXPECT_EQ(w.dates.back(), (Date{2003, 1, 1, 3, 0}));
        EXPECT_EQ(w.values.back()[0], 14.0);
    }
}

// 100 / 1616 is 0 in whole numbers; the row count has to be raised to 1, or no block could ever
// take a row.
TEST_F(TimeSeriesTableTest, WideRowStillFillsOneRowPerBlock) {
    // 200 columns need 1616 bytes a row; a block of 100 bytes still holds one.
    std::string text;
    for (int r = 0; r < 3; ++r) {
        text.append("2004 1 1 ").append(std::to_string(r));
        // Each value encodes its place as row * 1000 + column, so a shifted row or column shows
        // up: row 2, column 199 must read 2199.
        for (int c = 0; c < 200; ++c) text.append(" ").append(std::to_string(r * 1000 + c));
        text += "\n";
    }
    TimeSeriesTable t;
    t.open(write(text), 100);
    EXPECT_EQ(t.getRowsPerBlock(), 1);
    const Walked w = walkAll(t);
    ASSERT_EQ(w.values.size(), 3u);
    EXPECT_EQ(w.values[2][199], 2199.0);
    EXPECT_EQ(t.getState(), TimeSeriesTable::pastEnd);
}

TEST_F(TimeSeriesTableTest, UnreadableRowStopsWithReadErrorAndKeepsEarlierRows) {
    // Blocks of 2 rows (one column): the bad row is the second row of block 2.
    const std::string text = "2005 1 1 0 1\n2005 1 1 1 2\n2005 1 1 2 3\n2005 1 1 3 x\n2005 1 1 4 5\n";
    TimeSeriesTable t;
    t.open(write(text), 48);
    ASSERT_EQ(t.getRowsPerBlock(), 2);
    t.setRow(1);
    t.next();
    EXPECT_EQ(t.getState(), TimeSeriesTable::readErrorOrNoData);
    EXPECT_EQ(t.getBufferedRowCount(), 1);
    EXPECT_EQ(t.getRow(), 1);  // the row that could not be read
    EXPECT_EQ(t.getValue(0), -9999.0);
    t.setRow(0);
    EXPECT_EQ(t.getValue(0), 3.0);
    // Walking on does not turn the error into an orderly end.
    t.next();
    t.next();
    EXPECT_EQ(t.getState(), TimeSeriesTable::readErrorOrNoData);

    EXPECT_EQ(t.getReadFault(), "line 4: value 1 = \"x\" is not a number");

    // A row never borrows values from the next line, nor leaves one over;
    // the dates ascend strictly.  The fault names the line and the reason.
    struct Case {
        const char* name;
        std::string text;
        // Rows buffered before the fault, which is also the index where the cursor must stand.
        int goodRows;
        std::string fault = {};
    };
    const Case cases[] = {
        {"too few values", "2005 1 1 0 1 2\n2005 1 1 1 3\n2005 1 1 2 4 5\n", 1,
         "line 2: the row holds 1 values, but the table has 2 value columns"},
        {"too many values", "2005 1 1 0 1 2\n2005 1 1 1 3 4\n2005 1 1 2 4 5 6\n", 2,
         "line 3: the row holds 3 values, but the table has 2 value columns"},
        {"value not a number", "2005 1 1 0 1 2\n2005 1 1 1 3 nan\n", 1, "line 2: value 2 = \"nan\" is not a finite number"},
        {"value with trailing text", "2005 1 1 0 1 2\n2005 1 1 1 3 4.5e\n", 1,
         "line 2: value 2 = \"4.5e\" is not a number"},
        {"value with a decimal comma", "YY MM DD HH Q R\n2005 1 1 0 1 2\n2005 1 1 1 3,5 4\n", 1,
         "line 3: value 1 = \"3,5\" is not a number"},
        {"the first row's only value not a number", "YY MM DD HH Q\n2005 1 1 0 0.015OOO\n2005 1 1 1 3\n", 0,
         "line 2: value 1 = \"0.015OOO\" is not a number"},
        {"date not an integer", "2005 1 1 0 1 2\n2005 1 1.5 1 3 4\n", 1,
         "line 2: the date field \"1.5\" is no whole number"},
        {"last line cut short", "2005 1 1 0 1 2\n2005 1 1", 1, "line 2: the date is incomplete"},
        {"rows out of date order", "2005 1 1 0 1 2\n2005 1 1 2 3 4\n2005 1 1 1 5 6\n", 2,
         "line 3: the date 2005 1 1 1 does not follow the date of the row before: the rows are out of date order"},
        {"a date twice", "2005 1 1 0 1 2\n\n2005 1 1 0 3 4\n", 1,
         "line 3: the date 2005 1 1 0 does not follow the date of the row before: the rows are out of date order"},
        {"a later month before an earlier", "2005 2 1 0 1 2\n2005 1 31 23 3 4\n", 1,
         "line 2: the date 2005 1 31 23 does not follow the date of the row before: the rows are out of date order"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        TimeSeriesTable u;
        // 1000 bytes hold every row of these texts, so each fault already arises in open() and not
        // in a later refill.
        u.open(write(k.text, "rows.txt"), 1000);
        EXPECT_EQ(u.getState(), TimeSeriesTable::readErrorOrNoData);
        EXPECT_EQ(u.getBufferedRowCount(), k.goodRows);
        // After a failed load the cursor stands on the unreadable row, not on row 0 as after a
        // successful opening.
        EXPECT_EQ(u.getRow(), k.goodRows);
        EXPECT_EQ(u.getReadFault(), k.fault);
    }
}

TEST_F(TimeSeriesTableTest, RowsKnowTheirLinesAcrossHeaderBlankLinesAndBlocks) {
    // Two header lines, a blank line between rows; blocks of 2 rows.
    TimeSeriesTable t;
    t.open(write("title\nYY MM DD HH Q\n2005 1 1 0 1\n\n2005 1 1 1 2\n2005 1 1 2 3\n2005 1 1 3 4\n"), 48);
    ASSERT_EQ(t.getRowsPerBlock(), 2);
    std::vector<long> lines;
    t.setRow(-1);
    // Before the first row there is no line to name, and 0 cannot be mistaken for one because
    // lines count from 1.
    EXPECT_EQ(t.getLine(), 0);
    for (t.next(); t.getState() != TimeSeriesTable::pastEnd; t.next()) lines.push_back(t.getLine());
    EXPECT_EQ(lines, (std::vector<long>{3, 5, 6, 7}));
    EXPECT_EQ(t.getReadFault(), "");
}

TEST_F(TimeSeriesTableTest, CursorMovesAndBounds) {
    TimeSeriesTable t(write("2006 1 1 0 10\n2006 1 1 1 11\n2006 1 1 2 12\n"));
    ASSERT_EQ(t.getBufferedRowCount(), 3);
    t.setRow(2);
    EXPECT_EQ(t.getValue(0), 12.0);
    // stepBack returns the row it started from, not the one it reaches: 2 here, with the cursor
    // then on 1.
    EXPECT_EQ(t.stepBack(), 2);
    EXPECT_EQ(t.getRow(), 1);
    t.setRow(0);
    EXPECT_EQ(t.stepBack(), 0);
    EXPECT_EQ(t.getRow(), -1);
    EXPECT_EQ(t.stepBack(), -1);  // stays at -1
    EXPECT_EQ(t.getRow(), -1);
    EXPECT_EQ(t.getValue(0), -9999.0);
    EXPECT_EQ(dateOf(t), (Date{0, 0, 0, 0, 0}));
    t.setRow(5);  // beyond the buffer: ignored
    EXPECT_EQ(t.getRow(), -1);
    t.setRow(3);  // one past the last row is allowed but reads nothing
    EXPECT_EQ(t.getValue(0), -9999.0);
    t.next();
    EXPECT_EQ(t.getState(), TimeSeriesTable::pastEnd);
    EXPECT_EQ(t.getFileName(), (dir_ / "table.txt").string());
    // Once the rows are released, asking for row 0 again gives nodata and not the old value 10.
    t.releaseRows();
    t.setRow(0);
    EXPECT_EQ(t.getValue(0), -9999.0);
}

}  // namespace
