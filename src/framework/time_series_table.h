#pragma once
// Dated time-series tables: observed discharge, inflows, abstraction series,
// the runoff table of an earlier run and other dated inputs.
//
// A table file is text.  Every line before the first line that begins with a
// digit is a header line; a header line holding "YY", "MM", "DD" and "HH" is
// the column line, and declares a minute column when the token after its four
// date tokens is exactly "mm" followed by a blank or tab.  Data lines hold
// year, month, day, hour, [minute], then the values, separated by white space;
// the number of values on the first data line is the column count.  Every
// value is a number as a whole, every row holds the column count of values,
// and the dates ascend strictly from row to row: a row that breaks one of
// these ends the reading (state 5) with the line and the reason kept.
//
// The reader keeps one block of rows in memory and reopens the file for every
// block, so a table of any length costs at most one block of memory.

#include <cstdint>
#include <string>
#include <vector>

class Logger;

// One row of dated values.  In a TimeSeriesTable the values are counted from
// 0 (one per value column); in the buffered output tables from 1.  The minute
// is 0 when a table has no minute column.
struct DatedRow {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    std::vector<double> values;
};

class TimeSeriesTable {
public:
    // Reader states.
    enum State : int {
        notOpened = 0,
        moreBlocks = 1,      // a further block may follow
        lastBlock = 2,       // the buffer holds the last block
        fileMissing = 3,     // the file failed to open
        pastEnd = 4,         // the cursor has passed the last row
        readErrorOrNoData = 5,
    };

    static constexpr int defaultBlockSize = 1000000;
    // Header lines must be shorter than this many characters.
    static constexpr std::size_t lineBufferSize = 4096;
    static constexpr double missingValue = -9999.0;

    // A table opened later with open().
    TimeSeriesTable() = default;
    // Opens the file with the default block size; getState() tells how the
    // opening went.  Throws as open() does.
    explicit TimeSeriesTable(const std::string& fileName, Logger* log = nullptr);

    TimeSeriesTable(const TimeSeriesTable&) = delete;
    TimeSeriesTable& operator=(const TimeSeriesTable&) = delete;

    // Opens a table in state 0 and reads its first block.  Returns the number
    // of header lines read, or 3 (file missing) or 5 (no data); a table whose
    // state is not 0 is left unchanged (and the current state is returned).
    // Callers tell the outcome from getState(), since a table may well have
    // three or five header lines.  Throws 201 when the first data line cannot
    // be taken apart and 202 when its byte position cannot be taken; with a
    // logger given, a FATAL entry naming the file comes first.
    int open(const std::string& fileName, int blockSize, Logger* log = nullptr);

    // Reads the next block when the state is 1.
    void readBlock();
    // Advances the cursor; past the buffer's last row it reads the next block
    // (state 1) or sets state 4.
    void next();

    // Date of the current row; a zero date when the cursor is outside the rows.
    void getDate(int& year, int& month, int& day, int& hour, int& minute) const;
    // Value of a column (from 0) in the current row; -9999 for a column
    // outside 0..columns-1 or a cursor outside the rows.
    double getValue(int column) const;
    // Sets the cursor when row is not greater than the rows in the buffer; -1
    // makes the next next() land on row 0.
    void setRow(int row);
    // Moves the cursor back by one when it is 0 or more; returns the cursor as
    // it was.
    int stepBack();

    int getRow() const { return cursor_; }
    int getBufferedRowCount() const { return rowsInBuffer_; }
    int getColumnCount() const { return columnCount_; }
    std::string getFileName() const { return fileName_; }
    int getState() const { return state_; }
    // Why the file could not be opened, " (<system reason>: <full path>)",
    // for the caller's message after state 3 or a failed reopening of a
    // later block; empty while every opening succeeded.
    std::string getOpenFailure() const;
    bool hasMinuteColumn() const { return minuteColumn_; }
    // Rows a full block holds (at least 1).
    int getRowsPerBlock() const { return rowsPerBlock_; }
    // The line of the file (from 1) of the current row; 0 when the cursor is
    // outside the rows.
    long getLine() const;
    // Why the table went to state 5 while rows were read: "line <n>: " and
    // what the line holds wrongly (a value that is no number as a whole, too
    // few or too many values, a date not after the row before); empty when
    // no row was refused.
    const std::string& getReadFault() const { return readFault_; }

    // Frees the row buffer; the table keeps its state and name.
    void releaseRows();

private:
    bool cursorOnRow() const { return cursor_ >= 0 && cursor_ < rowsInBuffer_; }

    std::string fileName_;
    int blockSize_ = 0;
    std::vector<DatedRow> rows_;
    int rowsPerBlock_ = 0;
    int cursor_ = 0;
    int rowsInBuffer_ = 0;
    int columnCount_ = 0;
    bool minuteColumn_ = false;
    std::int64_t fileLength_ = 0;
    std::int64_t nextReadPosition_ = 0;
    long nextReadLine_ = 0;       // the line of the file at the next read position
    std::vector<long> rowLines_;  // the line of every row of the buffer
    std::string readFault_;
    // The date of the last row read, to which the next row's must be later.
    bool haveLastDate_ = false;
    std::int64_t lastDate_ = 0;
    int openError_ = 0;  // the system's error of the last failed opening, 0 when none failed
    int state_ = notOpened;
};
