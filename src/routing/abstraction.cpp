// Abstractions of a routing description: the element's mode and values from
// the description text, the amount of a step by mode, the rule tables over
// the available flow or the reservoir volume, and the table of abstracted
// water of the external modes.

#include "routing/abstraction.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "config/tracer_table.h"
#include "framework/file_errors.h"
#include "framework/modelobject.h"
#include "framework/value_range.h"
#include "framework/whole_numbers.h"
#include "routing/reservoir.h"
#include "routing/routing_descriptions.h"
#include "shell/log/logger.h"
#include "shell/signals/signals.h"

namespace {

// The largest column an abstraction may take from its input table.
constexpr long mostColumns = 100000;

// Works out the water taken from a subbasin's flow in each step, as the description of an
// abstraction prescribes. initialize has to run first; readMode then parses the description and
// opens the files, and readRules loads the rule table for the modes that have one. During the run
// computeAbstraction, or evaluateReservoirRule for the reservoir mode, gives the amount. Flows are
// held in mm per step and turned into m3/s for the rule tables. Rows for the output file collect
// in a buffer that flushOutput appends to it.
constexpr std::size_t rowBufferBytes = 2097152;

// Two-digit years of a table count from 1900.
int fullYear(int year) { return year < 1000 ? year + 1900 : year; }

// A word cut at its first ")".
std::string cutAtBracket(std::string word) {
    // TextCursor::word splits at white space only, so a value that closes a bracket arrives as
    // "intern)" and would match no mode.
    const std::size_t at = word.find(')');
    if (at != std::string::npos) word.erase(at);
    return word;
}

// Reading position in the joined description text.
struct TextCursor {
    // A reference, so the text must outlive the cursor. Reading only moves forward, and pastEquals
    // and pastWord leave the position alone when they find nothing.
    const std::string& text;
    std::size_t at;
    bool pastEquals() {
        const std::size_t eq = text.find('=', at);
        if (eq == std::string::npos) return false;
        at = eq + 1;
        return true;
    }
    bool pastWord(const std::string& word) {
        const std::size_t found = text.find(word, at);
        if (found == std::string::npos) return false;
        at = found + word.size();
        return true;
    }
    bool word(std::string& out) {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
        const std::size_t begin = at;
        while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at]))) ++at;
        out = text.substr(begin, at - begin);
        return at > begin;
    }
    // True when the last thing before the reading position is an "=": the
    // word standing here is the value of the key before that "=".
    bool justPastEquals() const {
        const std::size_t last = at == 0 ? std::string::npos : text.find_last_not_of(" \t\r\n", at - 1);
        return last != std::string::npos && text[last] == '=';
    }
    // The value of a key: right after an "=" the word standing there,
    // whatever it is; elsewhere a number standing here, else the word after
    // the next "=" (a word that does not begin like a number is the key of
    // that "=").  The value as written must be a number as a whole (refused
    // with the range entry of key when it is none).
    bool number(double& v, Logger* log, const ValueSource& where, const std::string& key, const ValueRange& range) {
        std::size_t end = at;
        std::string_view value = descriptionValue(text, end);
        const bool beginsLikeNumber =
            !value.empty() && std::string_view("0123456789+-.").find(value[0]) != std::string_view::npos;
        // At "0.5 0.8" the 0.5 is taken directly; at "fraction = 0.8" the word begins with a
        // letter, and reading jumps past the "=" to 0.8. Right after an "=" a word such as "abc"
        // is not skipped but refused below as no number.
        if (!justPastEquals() && !beginsLikeNumber) {
            if (!pastEquals()) return false;
            end = at;
            value = descriptionValue(text, end);
        }
        if (value.empty()) return false;
        if (!parseFiniteNumber(value, v)) refuseValueText(log, where, key, value, range);
        requireInRange(log, where, key, v, range);
        at = end;
        return true;
    }
};

}  // namespace

// Must run before readMode, which converts flows with area, factor and stepMinutes and creates the
// output file from the directory and the tracer count. Steps under 60 minutes add a minute column
// to that file.
void AL_class::initialize(const AbstractionSettings& s) {
    logger = s.logger;
    tracerTable = s.tracers;
    tracers = std::max(0, s.tracerCount);
    subbasin = s.subbasin;
    area = s.area;
    factor = s.factor;
    stepMinutes = s.stepMinutes;
    inputDirectory = s.inputDirectory;
    outputDirectory = s.outputDirectory;
    dataTimeShift = s.dataTimeShift;
    values.assign(static_cast<std::size_t>(tracers) + 1, 0.0);
    minuteColumn_ = stepMinutes < 60.0;
}

void AL_class::makePath(const std::string& directory, std::string& fileName) const {
    if (fileName.find(":\\") != std::string::npos) return;
    prefixRelativePath(directory, fileName);
}

// 1 m3/s is 60 m3 a minute and 1 mm on 1 km2 is 1000 m3, which gives the 0.06. With 60-minute
// steps and area / factor of 3.6 km2, 1 m3/s becomes 0.06 * 60 / 3.6 = 1 mm per step; mmToM3s goes
// back with 1000 / 60. Neither area, factor nor stepMinutes may be 0.
double AL_class::m3sToMm(double q) const { return q * 0.06 * stepMinutes / (area / factor); }
double AL_class::mmToM3s(double q) const { return q * (area / factor) * 16.6666667 / stepMinutes; }

// Keeps the volumes behind the mm values: going from 10 to 20 km2 turns a residual flow of 2 mm
// into 1 mm. The fraction is a share and stays. A new area of 0 or less is ignored, which also
// avoids dividing by 0.
void AL_class::adjustArea(double newArea) {
    if (newArea <= 0.0) return;
    residualFlow *= area / newArea;
    maximum *= area / newArea;
    area = newArea;
}

// Always ends in the throw, so readMode can use a value right after its check.
void AL_class::missing(const std::string& controlFileName, const char* what) const {
    if (logger)
        *logger << "FATAL: error in routing description of TG " << subbasin << " in " << controlFileName
                << ": abstraction AL " << code << ": " << what << " not found"
                << "[end-entry]";
    throw 17;
}

ValueSource AL_class::where(const std::string& controlFileName) const {
    return {controlFileName, "[routing_model]", "TG " + std::to_string(subbasin) + ", AL " + std::to_string(code),
            sourceLine};
}

// Parses in the fixed order of the description, each read continuing where the last one stopped.
// The rule modes take no amounts here, as readRules supplies their table. A missing item ends in
// code 17, an unknown mode in 44.
void AL_class::readMode(const std::string& controlFileName, int elementCode, const std::string& text,
                        std::size_t position, int startYear, int startMonth, int startDay, int startHour,
                        int startMinute) {
    code = elementCode;
    TextCursor c{text, position};
    // 1. The mode.
    std::string word;
    if (!c.pastEquals() || !c.word(word)) missing(controlFileName, "the mode");
    word = cutAtBracket(word);
    if (word == "intern")
        mode = intern;
    else if (word == "extern")
        mode = extern_;
    else if (word == "from_file")
        mode = fromFile;
    else if (word == "intern_with_rule")
        mode = internWithRule;
    else if (word == "extern_with_rule")
        mode = externWithRule;
    else if (word == "intern_with_rule_from_reservoir")
        mode = internWithRuleFromReservoir;
    else {
        if (logger)
            *logger << "FATAL: the modus \"" << word << "\" is not supported for abstraction " << code << "[end-entry]";
        throw 44;
    }
    // 2. The files.
    if (mode == extern_ || mode == externWithRule) {
        if (!c.word(word)) missing(controlFileName, "the output file");
        outputFileName = cutAtBracket(word);
    } else if (mode == fromFile) {
        if (!c.pastWord("input_file") || !c.pastEquals() || !c.word(word))
            missing(controlFileName, "the input_file of a from_file abstraction");
        inputFileName = cutAtBracket(word);
        // Columns count the four date columns: 5 is the first value column.
        double columnValue = 0.0;
        if (!c.pastEquals() ||
            !c.number(columnValue, logger, where(controlFileName), "column", ValueRange::count(mostColumns)))
            missing(controlFileName, "the column of a from_file abstraction");
        // The second check refuses numbers below 5, which would name a date column. The upper
        // limit is provisional: openInputTable compares the column with the table's real width.
        requireInRange(logger, where(controlFileName), "column", columnValue,
                       ValueRange::between(5.0, static_cast<double>(mostColumns)));
        column = static_cast<int>(columnValue);
        if (!c.pastEquals() || !c.word(word)) missing(controlFileName, "the output file of a from_file abstraction");
        outputFileName = cutAtBracket(word);
    }
    // 3. Residual flow, fraction, maximum and their unit.
    if (mode == intern || mode == extern_) {
        // Flows are amounts; the fraction a share of the flow above the residual flow.
        const ValueSource at = where(controlFileName);
        if (!c.number(residualFlow, logger, at, "residual flow", ValueRange::atLeast(0.0)))
            missing(controlFileName, "the residual flow");
        if (!c.number(fraction, logger, at, "fraction", ValueRange::between(0.0, 1.0)))
            missing(controlFileName, "the fraction");
        if (!c.number(maximum, logger, at, "maximum abstraction", ValueRange::atLeast(0.0)))
            missing(controlFileName, "the maximum abstraction");
        if (!c.word(word)) missing(controlFileName, "the unit of the residual flow and the maximum");
        // Any other unit word leaves both amounts as mm per step, the unit of the flows
        // computeAbstraction compares them with. The fraction has no unit and is not converted.
        if (word.find("m^3/s") != std::string::npos || word.find("m3/s") != std::string::npos ||
            word.find("m3s") != std::string::npos) {
            residualFlow = m3sToMm(residualFlow);
            maximum = m3sToMm(maximum);
        }
    }
    // 4. The input table on the start date.
    if (mode == fromFile) openInputTable(controlFileName, startYear, startMonth, startDay, startHour, startMinute);
    // 5. The output file.
    if (mode == extern_ || mode == fromFile || mode == externWithRule) createOutputFile();
}

// Leaves the table on the row of the start date, so the first tableRate reads that row without a
// move. The match is exact down to the minute; a start date between two rows runs on to the end of
// the table and is refused with 38.
void AL_class::openInputTable(const std::string& controlFileName, int startYear, int startMonth, int startDay,
                              int startHour, int startMinute) {
    input = std::make_unique<TimeSeriesTable>();
    TimeSeriesTable& table = *input;
    table.open(inputFileName, TimeSeriesTable::defaultBlockSize, logger);
    if (table.getState() == TimeSeriesTable::fileMissing) {
        if (logger)
            *logger << "FATAL: error opening " << inputFileName << " for abstraction " << code
                    << table.getOpenFailure() << "[end-entry]";
        throw 37;
    }
    if (table.getState() == TimeSeriesTable::readErrorOrNoData) tableReadError(table);
    // The column names a value column of the table: 5 is its first.
    ValueSource columnSource = where(controlFileName);
    const int columns = table.getColumnCount();
    columnSource.block += " (input table " + inputFileName + " with " + std::to_string(columns) + " value column" +
                          (columns == 1 ? ")" : "s)");
    // With 3 value columns the valid range is 5 to 7, which tableRate turns into the value indices
    // 0 to 2.
    requireInRange(logger, columnSource, "column", column, ValueRange::between(5.0, 4.0 + columns), 38);
    for (;;) {
        if (table.getState() == TimeSeriesTable::readErrorOrNoData) tableReadError(table);
        if (table.getState() == TimeSeriesTable::pastEnd || table.getBufferedRowCount() == 0) {
            if (logger)
                *logger << "FATAL: starting date " << startDay << "." << startMonth << "." << startYear << ", "
                        << startHour << ". h in " << inputFileName << " not found."
                        << "[end-entry]";
            throw 38;
        }
        int y = 0, mo = 0, d = 0, h = 0, mi = 0;
        table.getDate(y, mo, d, h, mi);
        if (fullYear(y) == startYear && mo == startMonth && d == startDay && h == startHour && mi == startMinute)
            return;
        table.next();
    }
}

void AL_class::tableReadError(const TimeSeriesTable& table) const {
    if (logger) {
        *logger << "FATAL: error reading " << inputFileName << " for abstraction " << code;
        if (!table.getReadFault().empty()) *logger << ", " << table.getReadFault();
        *logger << "[end-entry]";
    }
    throw 38;
}

// Reads the current row without moving on; computeAbstraction advances the table. The date
// arguments only serve the message: rows and steps are matched by order, one row per step from the
// start date on.
double AL_class::tableRate(int year, int month, int day, int hour) const {
    TimeSeriesTable& table = *input;
    if (table.getState() == TimeSeriesTable::readErrorOrNoData) tableReadError(table);
    if (table.getState() == TimeSeriesTable::pastEnd || table.getLine() == 0) {
        // A table that ends before the run would abstract nothing unnoticed.
        if (logger)
            *logger << "FATAL: error reading from " << inputFileName << " for abstraction " << code
                    << "\nreached end of file before " << day << "." << month << "." << year << ", " << hour << " h!"
                    << "[end-entry]";
        throw 39;
    }
    const double value = table.getValue(column - 5);
    // A rate is an amount; the table's missing-value marker stays a marker.
    if (value > TimeSeriesTable::missingValue + 1.0)
        requireInRange(logger, {inputFileName, "", "abstraction " + std::to_string(code), table.getLine()},
                       "abstraction rate (column " + std::to_string(column) + ")", value, ValueRange::atLeast(0.0), 38);
    return value;
}

// Writes only the three heading lines; flushOutput appends the data rows later. A failure to open,
// close or commit the file ends in code 37.
void AL_class::createOutputFile() {
    makePath(outputDirectory, outputFileName);
    std::string header = minuteColumn_ && stepMinutes > 0.0 ? "YY\tMM\tDD\tHH\tmm\tm^3/s" : "YY\tMM\tDD\tHH\tm^3/s";
    for (int k = 1; k <= tracers; ++k) header += "\t" + (tracerTable ? tracerTable[k].name : std::string());
    int error = 0;
    outputFile = ReplacedFile(outputFileName);
    FileHandle file = openFileHandle(outputFile.writeName(), "w", error);
    auto fail = [&] {
        if (logger)
            *logger << "FATAL: error opening " << outputFileName << " for abstraction " << code
                    << openFailureReason(outputFileName, error) << "[end-entry]";
        throw 37;
    };
    if (!file) fail();
    std::fprintf(file.get(), "%s\nabstraction_%d\n%s\n", header.c_str(), code, header.c_str());
    // Cleared so that a failed close reports its own cause; EIO stands in when the close sets
    // none.
    errno = 0;
    if (!closeFile(file)) error = errno != 0 ? errno : EIO;
    if (error == 0) error = outputFile.holdOrCommit();
    if (error != 0) fail();
    // An estimate of a row's size: without tracers it is 8 + 20 = 28 bytes, so 2097152 / 28 gives
    // room for 74898 rows. There is room for at least one row however many tracers there are.
    const std::size_t rowBytes = (static_cast<std::size_t>(tracers) + 1) * 8 + 20;
    capacity = std::max<std::size_t>(1, rowBufferBytes / rowBytes);
    rowBuffer.assign(capacity, std::vector<double>(static_cast<std::size_t>(tracers) + 6, 0.0));
    rowsUsed = 0;
}

// Does nothing for modes without an output file. A full buffer is written out before the new row
// is stored, so the index rowsUsed stays below capacity. Rows left at the end reach the file only
// through flushOutput with a flag above 0.
void AL_class::addOutputRow(int year, int month, int day, int hour, int minute, const std::vector<double>& row) {
    if (mode != extern_ && mode != fromFile && mode != externWithRule) return;
    if (rowBuffer.empty()) return;
    if (rowsUsed >= capacity) flushOutput(1);
    std::vector<double>& r = rowBuffer[rowsUsed];
    r[0] = year;
    r[1] = month;
    r[2] = day;
    r[3] = hour;
    r[4] = minuteColumn_ ? minute : 0;
    // A row shorter than tracers + 1 is filled up with 0, and surplus elements are dropped.
    for (std::size_t k = 0; k <= static_cast<std::size_t>(tracers); ++k) r[5 + k] = k < row.size() ? row[k] : 0.0;
    ++rowsUsed;
}

void AL_class::flushOutput(int flag) {
    if (mode != extern_ && mode != fromFile && mode != externWithRule) return;
    if (flag <= 0 || rowsUsed == 0) return;
    // In force until the method returns, so that an interrupt from the keyboard does not cut the
    // block of rows short.
    SigintIgnoredWhileWriting sigint;
    if (logger)
        *logger << "flushing to disk: " << outputFileName << " (" << static_cast<int>(rowBufferBytes)
                << " buffersize)"
                << "[end-entry]";
    int error = 0;
    // Append mode keeps the heading written by createOutputFile. The plain file name serves when
    // writeName is empty.
    FileHandle file =
        openFileHandle(outputFile.writeName().empty() ? outputFileName : outputFile.writeName(), "a+", error);
    if (!file) {
        if (logger)
            *logger << "FATAL: error opening reservoir file " << outputFileName
                    << openFailureReason(outputFileName, error) << "[end-entry]";
        throw 65;
    }
    for (std::size_t i = 0; i < rowsUsed; ++i) {
        const std::vector<double>& r = rowBuffer[i];
        std::fprintf(file.get(), "%2.0lf\t%2.0lf\t%2.0lf\t%2.0lf", r[0], r[1], r[2], r[3]);
        if (minuteColumn_) std::fprintf(file.get(), "\t%2.0lf", r[4]);
        for (std::size_t v = 5; v < r.size(); ++v) std::fprintf(file.get(), "\t%lg", r[v]);
        std::fprintf(file.get(), "\n");
    }
    rowsUsed = 0;
}

void AL_class::storeDate(int year, int month, int day, int hour, int minute) {
    date[0] = year;
    date[1] = month;
    date[2] = day;
    date[3] = hour;
    date[4] = minute;
}

// Returns the amount taken in mm per step and adds it to total. total comes in as what has already
// been taken from the same flow, so when water is short the order of the calls decides which
// abstraction gets it.
double AL_class::computeAbstraction(const RunoffArray* routingInput, double, double& total, double available,
                                    int year, int month, int day, int hour, int minute) {
    storeDate(year, month, day, hour, minute);
    const double S = total;
    const double Qa = available;
    double r = 0.0;
    switch (mode) {
        case intern:
        case extern_: {
            // With Qa 10, S 2, residual flow 3 and fraction 0.5, free is 8 and t is (10 - 3) * 0.5
            // = 3.5, leaving 4.5. The share is taken from Qa and not from free, so earlier
            // abstractions do not shrink it.
            const double free = Qa - S;
            double t = free >= residualFlow ? (Qa - residualFlow) * fraction : 0.0;
            // Protects the residual flow: with fraction 1 in the same example t is 7 and would
            // leave 1, so it is cut to 8 - 3 = 5. When free is already below the residual flow, t
            // turns negative here and the next line makes it 0.
            if (free - t < residualFlow) t = free - residualFlow;
            r = std::min(std::max(t, 0.0), maximum);
            break;
        }
        case fromFile: {
            const double value = input ? tableRate(year, month, day, hour) : TimeSeriesTable::missingValue;
            // A missing value abstracts nothing.
            r = value <= -9998.0 ? 0.0 : std::min(m3sToMm(value), Qa - S);
            // A call with month 0 leaves the row in place for the next call.
            if (month > 0 && input) input->next();
            break;
        }
        case internWithRule:
        case externWithRule:
            // The rule table is entered with a flow in m3/s, while its result comes back in mm and
            // can be compared with Qa - S.
            r = std::min(evaluateRuleTable(routingInput, mmToM3s(Qa), year, month, day, hour, minute), Qa - S);
            break;
        // internWithRuleFromReservoir ends here: its amount comes from evaluateReservoirRule, and
        // total stays as it is.
        default:
            return 0.0;
    }
    total += r;
    return r;
}

// Stores the receiving channel for the cap in both rule evaluations. The cap applies only when
// position and firstTributary are both above 0.
void AL_class::connectToInflow(int position, double receivingAreaKm2, double receivingFactorValue,
                               int firstTributary, double) {
    receivingPosition = position;
    receivingArea = receivingAreaKm2;
    receivingFactor = receivingFactorValue;
    firstTributaryPosition = firstTributary;
}

// ---- rule tables ----------------------------------------------------------------

void AL_class::findSection(std::istream& in, const std::string& section) {
    if (seekSection(in, section)) return;
    if (logger)
        *logger << "FATAL: section " << section << " not found in control file"
                << "[end-entry]";
    throw 34;
}

void AL_class::readRules(std::istream& in, const std::string& controlFileName) {
    if (mode != internWithRule && mode != externWithRule && mode != internWithRuleFromReservoir) return;
    const std::string section = "[abstraction_rule_abstraction_" + std::to_string(code) + "]";
    findSection(in, section);
    const auto fail = [&](long atLine, const std::string& what) {
        refuseRuleSection(logger, controlFileName, section, atLine, what);
    };
    const std::vector<double> header = readHeader(in, fail);
    // Checked before the rows are read, because tableValue takes the top row at index rowCount and
    // needs at least one.
    if (rowCount < 1)
        refuseRuleSection(logger, controlFileName, section, line,
                  "the rule table of an abstraction needs at least 1 row, but the header gives " +
                      std::to_string(rowCount));
    readTable(in, header, fail, {logger, controlFileName, section});
}

// Above the top row the value is held constant and the weight w plays no part; a flowIndexed table
// goes to valueBelowTop even there. Needs rowCount of at least 1, which both callers test first.
double AL_class::tableValue(double v, int I, double w) const {
    // Above the top row, the top row's value of column I.
    if (!flowIndexed && v > x[static_cast<std::size_t>(rowCount)])
        return y[static_cast<std::size_t>(I)][static_cast<std::size_t>(rowCount)];
    return valueBelowTop(v, I, w);
}

double AL_class::evaluateRuleTable(const RunoffArray* routingInput, double v, int year, int month, int day, int hour,
                                   int minute) {
    storeDate(year, month, day, hour, minute);
    if (rowCount < 1) return 0.0;
    int I = 1;
    double w = 1.0;
    columnWeights(month, day, I, w);
    double Q = tableValue(v, I, w);
    if (receivingPosition > 0 && firstTributaryPosition > 0 && routingInput &&
        static_cast<std::size_t>(firstTributaryPosition) < (*routingInput)[0].size()) {
        // The flow already arriving at the target, from mm to m3/s: 0.5 mm on 36 km2 in a
        // 60-minute step is 0.5 * 36 * 16.6666667 / 60 = 5 m3/s.
        const double F = (*routingInput)[0][static_cast<std::size_t>(firstTributaryPosition)] * receivingArea *
                         16.6666667 / stepMinutes;
        const double cap = TargetCap[static_cast<std::size_t>(I)];
        // With F 5, Q 3 and a cap of 7, Q drops to 2; once F reaches the cap, nothing is added.
        if (F + Q > cap) Q = std::max(0.0, cap - F);
    }
    return m3sToMm(Q);
}

// The counterpart for reservoirs, with three differences: weekday and hour can close the rule, the
// flow at the target comes from the translation buffers, and the result stays in m3/s instead of
// mm, which the caller has to allow for. A month below 1 gives 0.
double AL_class::evaluateReservoirRule(const AbstractionFlowBuffers* flowBuffer, double v, int year, int month,
                                       int day, int hour, int minute) {
    storeDate(year, month, day, hour, minute);
    if (rowCount < 1 || month < 1) return 0.0;
    int I = 1;
    double w = 1.0;
    columnWeights(month, day, I, w);
    const auto C = static_cast<std::size_t>(I);
    // The weekday digits and the hour window gate the rule; -1 stands for
    // Monday and admits no hour.
    const int weekday = shiftedWeekday(year, month, day, hour, dataTimeShift);
    // WeekDays of 12345 admits weekday 3 and shuts out weekday 6.
    if (std::to_string(WeekDays[C]).find(static_cast<char>('0' + weekday)) == std::string::npos) return 0.0;
    if (!hourInWindow(hour, start_hour[C], stop_hour[C])) return 0.0;
    double Q = tableValue(v, I, w);
    // Element 1 of the tributary's buffer is read below, hence the test for a size above 1.
    // Without a usable buffer the rule's value goes out uncapped.
    if (receivingPosition > 0 && firstTributaryPosition > 0 && flowBuffer && !flowBuffer->empty() &&
        static_cast<std::size_t>(firstTributaryPosition) < (*flowBuffer)[0].size() &&
        (*flowBuffer)[0][static_cast<std::size_t>(firstTributaryPosition)].size() > 1) {
        const double F =
            (*flowBuffer)[0][static_cast<std::size_t>(firstTributaryPosition)][1] * receivingArea * 16.6666667 /
            stepMinutes;
        const double cap = TargetCap[C];
        if (F + Q > cap) Q = std::max(0.0, cap - F);
    }
    return Q;
}
