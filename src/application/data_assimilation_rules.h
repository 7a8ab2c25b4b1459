#pragma once
// The rules of the data assimilation: a grid rule ("grid-ID", a dated list
// of grid files) and a reservoir rule ("lake-ID", a dated series of observed
// water levels).  Every rule reads its list forward only: at construction up
// to the first record at or after the model start, then one record after
// each one applied.  A record is applied at the step whose date (year,
// month, day, hour) equals its own.
//
// Record times: both the records and the steps are turned into calendar
// seconds of their date at hour - L, L = (int)((time step - min_to_int_end)
// / 60) whole hours, without daylight saving; equal dates give equal times
// and later dates later times.
//
// A record that no step matches (12 h in a list of a daily model, say) would
// hold back every later record of its list.  Such records are skipped when a
// later step has come, with one WARNING naming the list and the first record
// skipped; the next record at or after the step's time is then the one the
// list waits for.

#include <fstream>
#include <string>

#include "config/model_time.h"
#include "framework/runoff_arrays.h"

class data_assimilation;
class Logger;
class SP_class;

// Calendar seconds of year-month-day at hour (hours outside 0..23 carried
// into the neighbouring days) in a calendar without daylight saving.
long long assimilationSeconds(int year, int month, int day, int hour);

class data_assimilation_entity {
public:
    data_assimilation_entity(data_assimilation& owner, Logger* logger, std::string ruleText, std::string ruleType,
                             const ModelDate& start, double minToIntEnd, int timeStep);
    virtual ~data_assimilation_entity() = default;
    data_assimilation_entity(const data_assimilation_entity&) = delete;
    data_assimilation_entity& operator=(const data_assimilation_entity&) = delete;

    // Applies the next record when the step's date has come.
    virtual void update(int minute, int hour, int day, int month, int year) = 0;

    const std::string& getRuleType() const { return ruleType; }
    const std::string& getListFileName() const { return listFileName; }

protected:
    // T of a date: its calendar seconds at hour - L.
    long long timeOf(int year, int month, int day, int hour) const;
    long long recordTime() const { return timeOf(recordYear, recordMonth, recordDay, recordHour); }
    // The step's time; skips records that lie before it (readRecord gives the
    // next one, false at the end of the list) with one WARNING.  True when
    // the record waiting is the step's own.
    template <typename ReadRecord>
    bool stepMatches(int hour, int day, int month, int year, ReadRecord readRecord);
    void warnSkipped(int year, int month, int day, int hour, int stepYear, int stepMonth, int stepDay,
                     int stepHour) const;
    // The value of key in text as a whole int (a finite number): a missing
    // key throws std::out_of_range (1299 in the constructors), a value that
    // is not a number as a whole ("8e3", "12abc", "nan") logs a FATAL entry
    // naming the control file, the rule's line and the key, and throws 1299.
    int wholeKeyInt(const std::string& text, const std::string& key) const;
    double finiteKeyNumber(const std::string& text, const std::string& key) const;
    // A record of the list that is not what its format says: a FATAL entry
    // naming the list and its line, then code.
    [[noreturn]] void listRecordError(long line, const std::string& what, int code) const;
    // The date of the record just read is a date: month 1..12, day 1..31 and
    // hour 0..24 (hour stamps 1..24 mark the end of an hour); otherwise the
    // range message naming the list and its line, then code.
    void requireRecordDate(long line, int code) const;

    data_assimilation& owner;
    Logger* logger = nullptr;
    std::string ruleType;
    std::string ruleText;
    ModelDate start;
    // The control-file line on which the rule's block begins (0 when unknown).
    long ruleLine = 0;
    double minToIntEnd = 0.0;
    int timeStep = 0;
    int shiftHours = 0;  // L
    std::ifstream list;
    std::string listFileName;
    int recordYear = 0, recordMonth = 0, recordDay = 0, recordHour = 0;
    long long startTime = 0;
    long long stepTime = 0;
    long long nextRecordTime = 0;
    // True while the record in recordYear.. has not been applied yet (false
    // after the last record was applied, or when every record lies before
    // the start).
    bool recordWaiting = false;
    int lastMonthShown = 0;
};

template <typename ReadRecord>
bool data_assimilation_entity::stepMatches(int hour, int day, int month, int year, ReadRecord readRecord) {
    stepTime = timeOf(year, month, day, hour);
    if (!recordWaiting) return false;
    if (nextRecordTime < stepTime) {
        const int y = recordYear, mo = recordMonth, d = recordDay, h = recordHour;
        while (recordWaiting && nextRecordTime < stepTime) {
            if (readRecord())
                nextRecordTime = recordTime();
            else
                recordWaiting = false;
        }
        warnSkipped(y, mo, d, h, year, month, day, hour);
    }
    return recordWaiting && stepTime == nextRecordTime;
}

class data_assimilation_grid_entity : public data_assimilation_entity {
public:
    // Errors (FATAL entry, int): 1210 target grid not registered, 1211 / 1212
    // snow storage grids missing with the split, 1214 / 1215 / 1216 glacier
    // storage grids missing with the weighting, 1200 list cannot be opened,
    // 1299 a required key missing or the list header unreadable.
    data_assimilation_grid_entity(data_assimilation& owner, Logger* logger, std::string ruleText,
                                  const ModelDate& start, double minToIntEnd, int timeStep);
    void update(int minute, int hour, int day, int month, int year) override;

    bool splitsLiquidSolid() const { return splitLiquidSolid; }
    bool weighsGlacierFraction() const { return weighGlacierFraction; }

private:
    int requireSnowGrid(const std::string& name, int code, bool glacier, double**& grid);
    bool readRecord();
    // Splits the new total of every cell of the region (see the .cpp).
    void splitNewTotal();
    // The grid just read for an albedo or a snow storage: a value it cannot
    // hold in a domain cell is the range message naming the file and cell,
    // int 1299.
    void refuseImpossibleValues(const std::string& fileName) const;

    std::string targetName;
    int targetIndex = 0;
    double** target = nullptr;
    std::string recordFile;
    double headerNumbers[3] = {0.0, 0.0, 0.0};
    std::string headerName;
    bool splitLiquidSolid = false;
    bool weighGlacierFraction = false;
    double defaultLiquidPercentage = 0.0;
    double** liquid = nullptr;
    double** solid = nullptr;
    double** glacierTotal = nullptr;
    double** glacierSolid = nullptr;
    double** glacierLiquid = nullptr;
    double** glacierized = nullptr;
};

// The split of a new total snow storage N of one cell into its liquid and
// solid parts: with solid storage S > 0 by the old ratio r = Q / (Q + S) of
// liquid Q, otherwise by the default liquid percentage p.
struct SnowSplit {
    double liquid = 0.0;
    double solid = 0.0;
};
SnowSplit splitSnowStorage(double newTotal, double liquid, double solid, double defaultLiquidPercentage);

class data_assimilation_reservoir_entity : public data_assimilation_entity {
public:
    // Errors (FATAL entry, int): 1220 no reservoir of the code or an unknown
    // format, 1200 list cannot be opened, 1205 first record's date
    // unreadable, 1299 a required key missing or a "bafu" data line shorter
    // than 33 characters.
    data_assimilation_reservoir_entity(data_assimilation& owner, Logger* logger, std::string ruleText,
                                       const ModelDate& start, double minToIntEnd, int timeStep,
                                       ReservoirList& reservoirs);
    void update(int minute, int hour, int day, int month, int year) override;

    int getLakeId() const { return lakeId; }
    const std::string& getListFormat() const { return listFormat; }
    int getSkipRows() const { return skipRows; }

private:
    bool isBafu() const { return listFormat.find("bafu") != std::string::npos; }
    // The next record (date and observed level); false at the end of the list.
    bool readRecord();
    // The date and level of a "bafu" line; false when it is too short.
    bool parseBafuLine(const std::string& line);
    void skipLines(int count);

    int lakeId = 0;
    SP_class* reservoir = nullptr;
    double averageWaterTable = 0.0;
    std::string listFormat;
    int skipRows = 0;
    double observedLevel = 0.0;
    double headerNumbers[3] = {0.0, 0.0, 0.0};
    std::string headerText;
    std::string currentLine;
    // Lines of a "bafu" list read so far (the line of currentLine).
    long listLine = 0;
};
