// Reservoir rules of the data assimilation: an observed water-level series
// sets the water level and the volume of a reservoir of the channel routing
// at the records' steps.  Two list formats: the model's own dated table
// ("brimo", read as whitespace-separated items) and a fixed-column format
// ("bafu", one record per line).

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <string>

#include "application/data_assimilation.h"
#include "application/data_assimilation_rules.h"
#include "framework/file_errors.h"
#include "framework/keyed_values.h"
#include "framework/modelobject.h"
#include "framework/value_range.h"
#include "framework/whole_numbers.h"
#include "routing/reservoir.h"
#include "shell/log/logger.h"

namespace {

// Sets a reservoir's water level and volume from a dated series of observed levels. The
// constructor finds the reservoir by its code, opens the list, passes the header of its format and
// reads on to the first record at or after the model start. During the run update waits for the
// step of the record held in advance, converts its level to a volume, stores both in the reservoir
// and fetches the next record. readRecord hides the difference between the two formats: both fill
// the same date fields and observedLevel.
const char* const frameTop = "FATAL: \n---------------------- error in data assimilation model ------------------- \n";
const char* const frameBottom = "-----------------------------------------------------------------------\n";

// The characters first..last of line (fewer at its end); empty beyond it.
std::string field(const std::string& line, std::size_t first, std::size_t last) {
    // substr throws when its start lies beyond the end of the string; short lines must give an
    // empty field instead.
    if (first >= line.size()) return {};
    return line.substr(first, last - first + 1);
}

// An empty text counts as blank too.
bool blankText(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

// The shortest fixed-column data line: its hour field begins at 33.
constexpr std::size_t shortestBafuLine = 33;
// Counted from 0, so the level occupies characters 40 to 49 of a line.
constexpr std::size_t bafuLevelStart = 39;
constexpr std::size_t bafuLevelLength = 10;

}  // namespace

data_assimilation_reservoir_entity::data_assimilation_reservoir_entity(data_assimilation& o, Logger* log,
                                                                       std::string text, const ModelDate& s,
                                                                       double minToIntEndMinutes, int step,
                                                                       ReservoirList& reservoirs)
    : data_assimilation_entity(o, log, std::move(text), "reservoir", s, minToIntEndMinutes, step) {
    try {
        // From here on ruleText is only the content of the block, which is also what the message
        // for a missing key prints.
        ruleText = extractBracedBlock(ruleText);
        lakeId = wholeKeyInt(ruleText, "lake-ID");
        // The list may hold null entries. If two reservoirs share a code, the first one is taken.
        for (SP_class* candidate : reservoirs) {
            if (candidate != nullptr && candidate->code == lakeId) {
                reservoir = candidate;
                break;
            }
        }
        if (reservoir == nullptr) {
            *logger << frameTop << "reservoir " << lakeId
                    << " as defined for data assimilation not found in the actual model configuration\n"
                    << frameBottom << "[end-entry]";
            throw 1220;
        }
        averageWaterTable = finiteKeyNumber(ruleText, "AverageWaterTable");
        readKeyString(ruleText, "listfilename", listFileName);
        // Without an options block listFormat stays empty; isBafu is then false and the list is
        // read as "brimo", with no rows skipped.
        if (const std::size_t at = ruleText.find("options"); at != std::string::npos) {
            std::string options = ruleText.substr(at);
            options = extractBracedBlock(options);
            listFormat = "brimo";
            readKeyString(options, "format", listFormat);
            // Either name may be part of a longer text. If both occur, isBafu decides and the list
            // is read as "bafu".
            if (listFormat.find("brimo") == std::string::npos && listFormat.find("bafu") == std::string::npos) {
                *logger << frameTop << "for reservoir " << lakeId << ": format " << listFormat << "not defined \n"
                        << frameBottom << "[end-entry]";
                throw 1220;
            }
            // Once there is an options block this key is required: leaving it out ends in 1299.
            skipRows = wholeKeyInt(options, "skiprows");
            const ValueSource where{owner.getControlFileName(), "[data_assimilation]",
                                    "reservoir " + std::to_string(lakeId), ruleLine};
            requireInRange(logger, where, "skiprows", skipRows, ValueRange::atLeast(0.0), 1299);
        }
        list.open(listFileName);
        if (!list.is_open()) {
            *logger << frameTop << "error opening input list file " << listFileName
                    << " for reservoir-type data assimilation for reservoir " << lakeId << "\n"
                    << frameBottom << openFailureReason(listFileName, errno) << "[end-entry]";
            throw 1200;
        }
        startTime = timeOf(start.year, start.month, start.day, start.hour);
        std::string line;
        std::string word;
        if (isBafu()) {
            // Three header lines precede the data; the first is kept in headerText. Counting them
            // in listLine makes later messages name the true line of the file.
            for (int k = 0; k < 3; ++k)
                if (std::getline(list, k == 0 ? headerText : line)) ++listLine;
        } else {
            // The header has no check of its own. If it cannot be read the stream stays failed,
            // the first record fails as well, and the rule ends with 1205.
            std::getline(list, line);
            for (int group = 0; group < 3; ++group) {
                for (int k = 0; k < 4; ++k) list >> word;
                list >> headerNumbers[group];
            }
            for (int k = 0; k < 5; ++k) list >> headerText;
        }
        // Every data line read while the rule is built must hold a date.
        const auto readChecked = [&] {
            // readRecord returns false both at the end of the list and for a short line. The
            // stream tells them apart: after a short line it is still usable, at the end it has
            // failed. An empty line counts as short, so it stops the construction here, while in
            // update a short line simply ends the series.
            const bool read = readRecord();
            if (!read && isBafu() && list && currentLine.size() < shortestBafuLine) {
                *logger << "FATAL: data assimilation: the line \"" << currentLine << "\" of the water-level list "
                        << listFileName << " of reservoir " << lakeId << " is shorter than "
                        << shortestBafuLine << " characters and holds no date" << "[end-entry]";
                throw 1299;
            }
            return read;
        };
        // At least one record must be readable, even if it lies before the model start.
        if (!readChecked()) {
            *logger << frameTop << "error reading datetime format in " << listFileName
                    << " for reservoir-type data assimilation for reservoir " << lakeId << "\n"
                    << frameBottom << "[end-entry]";
            throw 1205;
        }
        recordWaiting = true;
        bool dotsShown = false;
        // Reads past the records before the start. skipRows is not applied here, so successive
        // records are looked at.
        while (recordWaiting && recordTime() < startTime) {
            // Prints one dot for each change of month, as a sign of progress in long lists:
            // records from January to March give three. The initial 0 is no month, so the first
            // record passed always gives a dot.
            if (recordMonth != lastMonthShown) {
                *logger << ".";
                dotsShown = true;
                lastMonthShown = recordMonth;
            }
            recordWaiting = readChecked();
        }
        // Closes the log entry begun by the dots, and only if there were some.
        if (dotsShown) *logger << "[end-entry]";
        // If every record lies before the start, recordWaiting is false and the reservoir is never
        // changed by this rule.
        if (recordWaiting) nextRecordTime = recordTime();
        if (reservoir->lakeModelOn == 0) {
            *logger << "WARNING: data assimilation: the lake model of reservoir " << lakeId
                    << " is off, so its observed water levels (list " << listFileName
                    << ") carry no volume; the reservoir is left as the channel routing computes it"
                    << "[end-entry]";
        }
    } catch (int) {
        // Int codes keep their value; only standard exceptions are turned into 1299 below.
        throw;
    } catch (const std::exception& e) {
        *logger << "FATAL: data assimilation: reservoir rule of " << owner.getControlFileName()
                << " cannot be read (missing key: " << e.what() << "):\n" << ruleText << "[end-entry]";
        throw 1299;
    }
}

// Cuts the fields by position; the characters between them are not looked at. Fields are given as
// first and last index from 0, so the year at 22 to 25 is characters 23 to 26, as the messages
// count them.
bool data_assimilation_reservoir_entity::parseBafuLine(const std::string& line) {
    if (line.size() < shortestBafuLine) return false;
    struct DateField {
        const char* name;
        std::size_t first, last;
        int* target;
    };
    const DateField dates[] = {{"year", 22, 25, &recordYear},
                               {"month", 27, 28, &recordMonth},
                               {"day", 30, 31, &recordDay},
                               {"hour", 33, 34, &recordHour}};
    for (const DateField& f : dates) {
        const std::string text = field(line, f.first, f.last);
        // A line of exactly 33 characters has an empty hour field: hour 0.
        if (text.empty() && f.target == &recordHour) {
            recordHour = 0;
            continue;
        }
        if (!parseWholeInt(text, *f.target))
            listRecordError(listLine,
                            std::string("the ") + f.name + " field (characters " + std::to_string(f.first + 1) +
                                " to " + std::to_string(f.last + 1) + ") \"" + text + "\" is no whole number",
                            1205);
    }
    requireRecordDate(listLine, 1205);
    // A line that ends before the level column, or blank there, holds no level.
    const std::string level = field(line, bafuLevelStart, bafuLevelStart + bafuLevelLength - 1);
    // Set before parsing so that a blank level leaves nodata instead of the previous record's
    // level. update then changes nothing but still moves on to the next record.
    observedLevel = owner.getNodata();
    if (!blankText(level) && !parseFiniteNumber(level, observedLevel))
        listRecordError(listLine,
                        "the water level (characters " + std::to_string(bafuLevelStart + 1) + " to " +
                            std::to_string(bafuLevelStart + bafuLevelLength) + ") \"" + level +
                            "\" is no finite number",
                        1299);
    return true;
}

bool data_assimilation_reservoir_entity::readRecord() {
    if (isBafu()) {
        // On a stream that has already failed getline leaves its string untouched, so the old line
        // would remain.
        currentLine.clear();
        if (!std::getline(list, currentLine)) return false;
        ++listLine;
        // A list with Windows line ends leaves this character at the end; it would count towards
        // the 33 required, so that 32 real characters would pass.
        if (!currentLine.empty() && currentLine.back() == '\r') currentLine.pop_back();
        return parseBafuLine(currentLine);
    }
    // Five words: year, month, day, hour and the water level, each a number
    // as a whole ("12.5" is no hour, "8e3" no year).
    std::string words[5];
    // A last record with missing words is treated as the end of the list.
    for (std::string& w : words)
        if (!(list >> w)) return false;
    int* const dates[4] = {&recordYear, &recordMonth, &recordDay, &recordHour};
    const char* const names[4] = {"year", "month", "day", "hour"};
    for (int k = 0; k < 4; ++k)
        if (!parseWholeInt(words[k], *dates[k]))
            listRecordError(modelobject::lineOfPosition(list),
                            std::string("the ") + names[k] + " \"" + words[k] + "\" is no whole number", 1205);
    requireRecordDate(modelobject::lineOfPosition(list), 1205);
    if (!parseFiniteNumber(words[4], observedLevel))
        listRecordError(modelobject::lineOfPosition(list), "the water level \"" + words[4] + "\" is no finite number",
                        1299);
    return true;
}

void data_assimilation_reservoir_entity::skipLines(int count) {
    std::string line;
    // Stops early at the end of the list; the readRecord that follows then returns false.
    for (int k = 0; k < count && std::getline(list, line); ++k) ++listLine;
}

void data_assimilation_reservoir_entity::update(int, int hour, int day, int month, int year) {
    const auto next = [this] {
        skipLines(skipRows);
        return readRecord();
    };
    if (!stepMatches(hour, day, month, year, next)) return;
    // Without the lake model a level carries no volume: the reservoir keeps
    // what the routing gave it.
    if (observedLevel > owner.getNodata() && reservoir->lakeModelOn != 0) {
        const double volume = reservoir->levelToVolume(observedLevel);
        reservoir->setVolume(volume);
        // Element 0 is written next and must exist.
        if (reservoir->volume.empty()) reservoir->volume.resize(1);
        reservoir->volume[0] = volume;
        // Level and volume are set together so that they describe the same state; changing one
        // alone would leave them contradicting each other.
        reservoir->waterLevel = observedLevel;
    }
    // Runs whether or not the level was used; otherwise a nodata record would stay waiting until a
    // later step skipped it with a warning.
    recordWaiting = next();
    if (recordWaiting) nextRecordTime = recordTime();
}
