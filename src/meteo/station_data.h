#pragma once
// Input files of the interpolators: station files (time series of values at
// stations), grid lists (dated names of ready grids) and regression files
// (prepared elevation regressions per step, text or binary).
//
// Station file (text, words separated by blanks or tabs):
//   line 1      free text
//   line 2      four date titles of the letters Y, M, D, H; optionally "mm"
//               announcing a minute column; one title per additional column;
//               then the elevation of every station
//   lines 3, 4  the same titles, then the x and the y of every station
//   line 5      station names (skipped)
//   line 6 on   year, month, day, hour, [minute], [additional words], one
//               value per station; anything after the last value is ignored
// A grid list has the same header with one column (pixel size, x and y
// origin of GIF images) and a grid file name in place of the value.
//
// Years below 100 of station files and grid lists mean 1900 + year; a record
// whose year, month and day are all 0 ends the data.  A value outside -N..N
// (N the interpolator's nodata bound) is stored as -N - 1.
//
// The readers keep one block of records in memory and reopen their file for
// every block at the byte offset reached, so no station file stays open
// between steps.  A block's capacity and its filled count are kept apart: a
// block that met the end of its file holds fewer records, and a rewind reads
// full blocks again.

#include <array>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "framework/write_codes.h"

class Logger;

// One buffered record of a station file: the date as read (year rules not
// yet applied) and the values of stations 1..n in elements 1..n.
struct StationDataRecord {
    std::int32_t year = 0;
    std::int32_t month = 0;
    std::int32_t day = 0;
    std::int32_t hour = 0;
    std::int32_t minute = 0;
    std::vector<double> values;
};

// One buffered record of a regression file: the eleven values in elements 1..11.
struct RegressionRecord {
    std::int32_t year = 0;
    std::int32_t month = 0;
    std::int32_t day = 0;
    std::int32_t hour = 0;
    std::int32_t minute = 0;
    std::array<double, 12> values{};
};

// The regression coefficients of one record; intercepts and gradients hold
// the three elevation zones in elements 1..3.
struct RegressionCoefficients {
    std::array<double, 4> intercepts{};
    std::array<double, 4> gradients{};
    double lowerZoneLimit = 0.0;
    double upperZoneLimit = 0.0;
    double trendConstant = 0.0;
    double trendFactorX = 0.0;
    double trendFactorY = 0.0;
};
// The eleven values of a record in their order in the file.
RegressionCoefficients coefficientsFromRecord(const std::array<double, 12>& values);

// Year of a station file or grid list record: below 100 it is 1900 + year.
constexpr int stationYear(int year) { return year < 100 ? 1900 + year : year; }
// Year of a regression record: below 1000 it is 1900 + year.
constexpr int regressionYear(int year) { return year < 1000 ? 1900 + year : year; }
// A record with year, month and day 0 ends the data.
constexpr bool isTerminatingRecord(int year, int month, int day) { return year == 0 && month == 0 && day == 0; }
// The stored form of a station value: -N - 1 when outside -N..N.
constexpr double storedStationValue(double value, double nodataBound) {
    return (value < -nodataBound || value > nodataBound) ? -nodataBound - 1.0 : value;
}
// MinuteIndex of a date.
std::int32_t minuteIndexOf(const StepDate& date);
// Minutes of a date on the Gregorian calendar (leap years counted) from a
// fixed origin; hour 24 is the next day's 0:00, so differences are true
// elapsed minutes.
std::int64_t calendarMinutes(const StepDate& date);
// "day.month.year hour:minute h" of a date.
std::string recordDateText(const StepDate& date);

// A station file or grid list of one interpolator.
class StationFile {
public:
    // fileName is used as given (the caller prefixes the input directory).
    StationFile(Logger& log, std::string fileName, int additionalColumns, double nodataBound,
                std::string variableName);

    // Reads the header (lines 1 to 4) and sizes the station arrays; every
    // value starts as -N - 1.  Errors: 49 the file cannot be opened (a
    // directory is named as one), no station column, a line 3 or 4 with
    // fewer or more numbers than line 2 has stations, an elevation off the
    // earth's surface or a coordinate that is not finite; 50 close.
    void analyse();

    // Finds the record of the start date (with the exact minute) and makes it
    // current.  51 when the file does not hold it; 49 for an unreadable line.
    void findStartDate(const StepDate& start);
    // Makes the next record current.  Returns false when the data have
    // ended: the current record was at or after the end date, the file
    // ended, or a terminating record came.
    bool nextRecord(std::int32_t endMinuteIndex);

    // Grid lists (method 9): the start-date search and stepping, which take
    // the grid file name of the line instead of values.  The list stays open
    // from its first step until its data end.
    void findGridListStartDate(const StepDate& start);
    bool nextGridListRecord(std::int32_t endMinuteIndex);
    const std::string& gridFileName() const { return gridFileName_; }

    // Back to the record of the start date: the next nextRecord (or
    // nextGridListRecord) reads it again from the file.
    void rewind(const StepDate& start);

    // The step by which every record must follow the one before, in
    // minutes; 0 (or a step of 28 days or more) takes it from the first two
    // records of the period (whole months when they share day, hour and
    // minute or both end their month).
    // A record that repeats or goes back is int 52 naming the file, the line
    // and both dates; a record later than one step gives one WARNING per gap.
    void setTimeStep(int minutes);
    // A value of the variable below `lowest` (and not below -N, which marks
    // a missing value) is int 49 naming the file, the line and the station:
    // precipitation is never negative.
    void setLowestValue(double lowest) { lowestValue_ = lowest; }
    // The file is a grid list: its header holds the pixel size, x and y
    // origin of its images, not the elevations of stations.
    void setGridList() { holdsElevations_ = false; }
    // The method that reads this file never uses the stations' elevations:
    // any finite number stands there (-9999 for an elevation not known).
    void setElevationsUnused() { elevationsUsed_ = false; }
    // After analyse: a reader that turns out to use the elevations after all
    // holds them to the earth's surface, as analyse does for a method that
    // uses them (49 naming the file, line 2 and the station).
    void requireElevationsOnTheSurface();

    // Line number of the current record (0 before the start-date search).
    long recordLine() const { return recordLine_; }

    // After the start-date search: the spacing of the records is the
    // shortest interval among the start record and the records that follow
    // it (up to spacingRecords of them).  A spacing that differs from the
    // time step given by setTimeStep ends the set-up with one FATAL entry
    // naming the file, the step and the spacing, and int 52; a real gap
    // later in the file stays a WARNING when it is met.  Nothing is checked
    // without a given step or with fewer than two records.
    static constexpr int spacingRecords = 12;
    void checkRecordSpacing() const;

    // Records per block: 2097152 / (8 (n + 1) + 20), at least 1.
    static int blockSizeFor(int stationCount);
    // Tests use small blocks; must be called after analyse.
    void setBlockCapacity(int records);
    int blockCapacity() const { return capacity_; }
    int blockFilled() const { return filled_; }

    const std::string& fileName() const { return fileName_; }
    int additionalColumns() const { return additionalColumns_; }
    bool hasMinuteColumn() const { return hasMinuteColumn_; }
    int stationCount() const { return stationCount_; }
    // Station arrays, elements 1..n.
    const std::vector<double>& elevation() const { return elevation_; }
    const std::vector<double>& x() const { return x_; }
    const std::vector<double>& y() const { return y_; }
    const std::vector<double>& values() const { return values_; }
    std::vector<double>& values() { return values_; }
    // 1 when all valid values of the current record are equal or none is valid.
    int allValuesEqual() const { return allValuesEqual_; }
    // Date of the current record (year rules applied).
    const StepDate& date() const { return date_; }
    // Byte offsets of the start record's line and of the next unread line.
    std::int64_t startPosition() const { return startPosition_; }
    std::int64_t filePosition() const { return filePosition_; }

private:
    struct ParsedLine {
        bool blank = true;
        int year = 0, month = 0, day = 0, hour = 0, minute = 0;
        std::vector<std::string_view> words;  // all words of the line
        std::size_t firstValue = 0;           // index of the first station word
    };
    // Splits a record line and reads its date; 49 for a date that is no number.
    ParsedLine parseRecordLine(const std::string& line, long lineNumber) const;
    // Reads the n values of a parsed line into target[1..n] with the validity rule.
    void readValues(const ParsedLine& parsed, const std::string& line, long lineNumber,
                    std::vector<double>& target) const;
    void readBlock();
    // Open the file (at a byte offset); 0, or the system's error number.
    int openAt(std::ifstream& in, std::int64_t offset) const;
    int openFile(std::ifstream& in) const;
    void closeChecked(std::ifstream& in) const;
    [[noreturn]] void fail(const std::string& text, int code) const;
    [[noreturn]] void lineError(long lineNumber, const std::string& what) const;
    std::string startDateText(const StepDate& d, bool withMinute) const;
    // The date of a new record against the current one (see setTimeStep).
    void checkFollows(const StepDate& next, long nextLine);
    // The date and line of the first record after the one checkFollows
    // checks that is dated before `later` (minutes of the calendar), among
    // the next records up to a limit; false when there is none before the
    // end of the data or a line that is no dated record.
    bool recordAheadDatedBefore(std::int64_t later, StepDate& date, long& lineNumber);
    // The date of a record's words (year, month, day, hour, [minute]); false
    // when a date word is no whole number or the record ends the data.
    bool datedRecord(const std::vector<std::string_view>& words, StepDate& date) const;
    // The date one step after `from`.
    StepDate oneStepAfter(const StepDate& from) const;
    void progressMark(std::string& entry, int day, int hour, int minute) const;

    Logger& log_;
    std::string fileName_;
    std::string variableName_;
    int additionalColumns_ = 0;
    double nodataBound_ = 0.0;
    bool hasMinuteColumn_ = false;
    int stationCount_ = 0;
    double lowestValue_ = -1.0e300;
    bool holdsElevations_ = true;
    bool elevationsUsed_ = true;
    std::vector<double> elevation_, x_, y_, values_;
    int allValuesEqual_ = 0;
    StepDate date_{};
    std::int64_t startPosition_ = 0;
    std::int64_t filePosition_ = 0;
    long startLine_ = 0;  // line number of the start record
    long fileLine_ = 0;   // line number of the next unread line
    long recordLine_ = 0; // line number of the current record
    // Time step of the records: fixed from the run's step, or taken from the
    // file (minutes, or whole months) once its second record is read.
    int givenStepMinutes_ = 0;
    std::int64_t stepMinutes_ = 0;
    int stepMonths_ = 0;
    bool stepAtMonthEnd_ = false;
    // False until a record of the period is current; a rewind starts anew.
    bool hasCurrent_ = false;
    std::vector<StationDataRecord> block_;
    std::vector<long> blockLines_;  // line number of each record, for messages
    int capacity_ = 1;
    int filled_ = 0;
    int cursor_ = 1;  // 1-based; past filled_ means the block is used up
    bool ended_ = false;
    // Grid lists.
    std::string gridFileName_;
    std::ifstream list_;
};

// The regression file of an interpolator (methods 2 and 3).
class RegressionFile {
public:
    static constexpr int defaultBlockSize = 18078;
    static constexpr std::size_t binaryRecordBytes = 104;

    RegressionFile(Logger& log, std::string fileName, std::string variableName);

    // Finds the record of the start date (day, hour, month and year; the
    // minute is not compared) and takes its coefficients.  Errors: 49 open,
    // 50 close, 51 not found.
    void findStartDate(const StepDate& start);
    // Makes the next record current.  checkEnd: the data end when the
    // current date is at or after the end date (not for method 3, where the
    // station file decides).  Returns false when the data have ended.
    bool nextRecord(std::int32_t endMinuteIndex, bool checkEnd);
    void rewind(const StepDate& start);
    void setBlockCapacity(int records);

    bool isText() const { return isText_; }
    const StepDate& date() const { return date_; }
    const RegressionCoefficients& coefficients() const { return coefficients_; }
    const std::string& fileName() const { return fileName_; }

private:
    // Reads one record at the stream's position; false at the end of the file.
    bool readRecord(std::ifstream& in, RegressionRecord& record, long& lineNumber) const;
    void readBlock();
    [[noreturn]] void fail(const std::string& text, int code) const;

    Logger& log_;
    std::string fileName_;
    std::string variableName_;
    bool isText_ = false;
    StepDate date_{};
    RegressionCoefficients coefficients_;
    std::int64_t startPosition_ = 0;
    std::int64_t filePosition_ = 0;
    long startLine_ = 0;
    long fileLine_ = 0;
    std::vector<RegressionRecord> block_;
    int filled_ = 0;
    int cursor_ = 1;
    bool ended_ = false;
};
