#include "config/general_sections.h"

#include <cctype>
#include <cerrno>
#include <limits>
#include <sstream>

#include "config/defaultini.h"
#include "config/model_time.h"
#include "config/preprocessor.h"
#include "framework/file_errors.h"
#include "framework/keyed_values.h"
#include "framework/replaced_file.h"
#include "framework/string_utils.h"
#include "shell/log/logger.h"

int readOutputIntervalKeyLine(const std::string& line, OutputIntervalKeys& keys, Logger* log,
                              const ValueSource& where) {
    enum Key { ascii, doubles, netcdf, inputDir, outputDir, timestep, none };
    Key key = none;
    for (int k = ascii; k < none; ++k)
        if (line.find(outputIntervalKeys[static_cast<std::size_t>(k)]) != std::string::npos) {
            key = static_cast<Key>(k);
            break;
        }
    if (key == none) return -1;

    const auto equals = line.find('=');
    const std::string valueText = equals == std::string::npos ? std::string() : line.substr(equals + 1);
    std::string word;
    std::istringstream(valueText) >> word;
    // A flag or the time step: nothing at all is 0, a word is a whole number.
    // As in "[model_time]", a word that is no number at all is refused as
    // well, not only one that begins as a number.
    const auto number = [&]() -> int {
        if (word.empty()) return 0;
        return static_cast<int>(wholeNumberInRange(
            log, where, outputIntervalKeys[static_cast<std::size_t>(key)], word,
            ValueRange::anyInt()));
    };
    switch (key) {
        case ascii: keys.writeAsciiGrids = number() == 1; break;
        case doubles: keys.writeDoubleGrids = number() == 1; break;
        case netcdf: keys.writeNetcdfGrids = number() == 1; break;
        case inputDir: keys.inputDirectory = word; break;
        case outputDir: keys.outputDirectory = word; break;
        case timestep: keys.timeStep = number(); break;
        case none: break;
    }
    return key;
}

// ---- reading the sections -------------------------------------------------

namespace {

bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }

std::string withoutLeadingBlanks(const std::string& line) {
    std::size_t begin = 0;
    while (begin < line.size() && isBlankOrTab(line[begin])) ++begin;
    return line.substr(begin);
}

bool holdsOnlyWhiteSpace(const std::string& line) {
    for (char c : line)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    return true;
}

}  // namespace

void defaultini::readGeneralSections(const std::string& file, GeneralSettings& s) {
    controlFile.close();
    controlFile.clear();
    errno = 0;
    controlFile.open(file, std::ios::in | std::ios::binary);
    if (!controlFile.is_open()) {
        const int reason = errno;
        *logger << "FATAL: Error opening " << file << openFailureReason(file, reason) << "[end-entry]";
        throw 28;
    }

    // [output_interval]: the output interval, then up to three optional
    // values; a value that is not there leaves its default and its line to
    // the key lines that follow.
    findSection("[output_interval]", true);
    if (!valueFollows<int>(controlFile)) controlFileError("output control", "");
    readValue(controlFile, s.outputInterval, "output control");
    // Progress lines are logged at multiples of the interval.
    if (s.outputInterval <= 0) {
        *logger << "FATAL: error in control file, [output_interval]: output interval " << s.outputInterval
                << " is not a positive number of hours" << "[end-entry]";
        throw 17;
    }
    if (int v = 0; valueFollows<int>(controlFile)) {
        readValue(controlFile, v, "warning switch for missing stations");
        s.noStationWarning = v == 0 ? 0 : 1;
    }
    if (int v = 0; valueFollows<int>(controlFile)) {
        readValue(controlFile, v, "second switch");
        s.secondSwitch = v == 1 ? 1 : 0;
    }
    if (double v = 0.0; valueFollows<double>(controlFile)) {
        readValue(controlFile, v, "min_to_int_end");
        s.minToIntEnd = v < 0.0 ? 0.0 : v;
    }

    OutputIntervalKeys keys;
    KeyLineSection keyLines(logger, file, "[output_interval]", outputIntervalKeys);
    // The key lines follow the line of the last value read.
    long lineNumber = lineOfPosition(controlFile);
    bool wholeLine = true;
    std::string piece;
    while (controlfile::readLinePiece(controlFile, piece)) {
        if (wholeLine) ++lineNumber;
        wholeLine = piece.back() == '\n';
        if (piece.back() != '\n') {
            // The last line of the file without a line end is not used.
            if (controlFile.rdbuf()->sgetc() == std::char_traits<char>::eof()) break;
            *logger << "FATAL: error in control file, [output_interval]: a key line is longer than "
                    << static_cast<int>(controlfile::linePieceLength) << " characters" << "[end-entry]";
            throw 17;
        }
        const std::string line = withoutLeadingBlanks(piece);
        if (holdsOnlyWhiteSpace(line)) break;
        const int key = readOutputIntervalKeyLine(line, keys, logger, {file, "[output_interval]", "", lineNumber});
        if (key < 0) {
            keyLines.unknownKeyLine(line, lineNumber);
            continue;
        }
        keyLines.keyGiven(static_cast<std::size_t>(key), lineNumber);
        if (outputIntervalKeys[static_cast<std::size_t>(key)] == "timestep") s.timeStepLine = lineNumber;
    }
    if (keys.writeAsciiGrids) writeAsciiGrids = *keys.writeAsciiGrids;
    if (keys.writeDoubleGrids) writeDoubleGrids = *keys.writeDoubleGrids;
    if (keys.writeNetcdfGrids) writeNetcdfGrids = *keys.writeNetcdfGrids;
    if (keys.inputDirectory) inputDirectory = *keys.inputDirectory;
    if (keys.outputDirectory) outputDirectory = *keys.outputDirectory;
    // The output folder is known: what runs that ended (killed, or failed
    // before they could clean up) left there under temporary names goes now,
    // before anything of this run can fail.
    removeTemporaryFilesOfEndedRuns(logger, outputDirectory);
    if (keys.timeStep) s.timeStep = *keys.timeStep;
    if (s.timeStep < 0) {
        *logger << "FATAL: error in control file " << file << ", line " << s.timeStepLine
                << ": [output_interval] timestep = " << s.timeStep
                << " is below 0; the time step is a positive number of minutes" << "[end-entry]";
        throw 17;
    }
    timeStepMinutes = s.timeStep;

    // A count of a general section: only its own word, since what follows it
    // on the line may be the first entry.  It is a whole number as written
    // ("3.5", "2e1" or "3abc" is none); the lines of the section bound it
    // further.
    const auto readCountWord = [&](std::string_view section, std::string_view key) {
        std::string word;
        controlFile >> word;
        const ValueSource where{file, std::string(section), "", lineOfPosition(controlFile)};
        const ValueRange range = ValueRange::count(std::numeric_limits<int>::max(), true);
        return static_cast<int>(wholeNumberInRange(logger, where, key, word, range));
    };

    // [output_list]: the count may share its line with the first code.
    findSection("[output_list]", true);
    const char* countLabel = "number of subbasins in output list";
    if (!valueFollows<int>(controlFile)) readValue(controlFile, s.outputListCount, countLabel);
    s.outputListCount = readCountWord("[output_list]", countLabel);
    s.outputList.clear();
    // Each code stands first on a line of its own (the first may share the
    // count's line): a count beyond those lines is refused before the list
    // is made.
    {
        const auto afterCount = controlFile.tellg();
        std::string countLineRest;
        std::getline(controlFile, countLineRest);
        int firstCode = 0;
        const bool codeOnCountLine = scanInt(countLineRest.c_str(), firstCode);
        checkCountFitsSection(controlFile, "[output_list]", "a count of subbasin codes of", s.outputListCount, 1,
                              codeOnCountLine);
        controlFile.clear();
        controlFile.seekg(afterCount);
    }
    if (s.outputListCount > 0) {
        s.outputList.assign(static_cast<std::size_t>(s.outputListCount) + 1, 0);
        for (int i = 1; i <= s.outputListCount; ++i) readValue(controlFile, s.outputList[i], "codes in output-list");
        for (int i = 1; i < s.outputListCount; ++i)
            if (s.outputList[i] >= s.outputList[i + 1]) {
                *logger << "FATAL: \nError in control file: order of subbasin codes in output_list!\n"
                           "if output should be written for a specified set of subbasins,\n"
                           "(specified by a statcode of 5 for averaging in time or 6 for summing in time)\n"
                           "than the codes has to be arranged in ascendend order\n.look in [output_list]\n"
                        << "[end-entry]";
                throw 97;
            }
    }

    // [coordinates]: degrees north and east, the meridian of the local
    // standard time in degrees east, and the shift of the data time to the
    // local time in hours (at most a day either way).
    findSection("[coordinates]", true);
    readInRange(controlFile, s.latitude, "geographic latitude", "[coordinates]", "latitude",
                ValueRange::between(-90.0, 90.0));
    // A longitude may be counted from 0 to 360 degrees east as well; only
    // its difference to the reference meridian enters the sun's position.
    readInRange(controlFile, s.longitude, "geographic longitude", "[coordinates]", "longitude",
                ValueRange::finite());
    readInRange(controlFile, s.referenceMeridian, "reference meridian", "[coordinates]", "reference meridian",
                ValueRange::between(-180.0, 180.0));
    readInRange(controlFile, s.timeShift, "time shift of data time to lokal time", "[coordinates]", "time shift",
                ValueRange::between(-24.0, 24.0));

    findSection("[meteo_data_count]", true);
    const char* meteoCountLabel = "number of meteorological variables";
    if (!valueFollows<int>(controlFile)) readValue(controlFile, s.meteoCount, meteoCountLabel);
    s.meteoCount = readCountWord("[meteo_data_count]", meteoCountLabel);
    const long meteoCountLine = lineOfPosition(controlFile);

    findSection("[meteo_names]", true);
    if (s.meteoCount > linesLeftInSection(controlFile)) {
        *logger << "FATAL: error in control file " << file << ", line " << meteoCountLine
                << ": section [meteo_data_count] gives " << s.meteoCount
                << " meteorological variables, but [meteo_names] holds only " << linesLeftInSection(controlFile)
                << " name line(s)" << "[end-entry]";
        throw 17;
    }
    s.meteoNames.assign(1, std::string());
    for (int i = 1; i <= s.meteoCount; ++i) {
        std::string meteoName;
        readValue(controlFile, meteoName, "name of a meteorological variable");
        if (meteoName.size() > maxMeteoNameLength) {
            *logger << "FATAL: error in control file, [meteo_names]: name of meteorological variable " << i
                    << " is longer than " << static_cast<int>(maxMeteoNameLength) << " characters: " << meteoName
                    << "[end-entry]";
            throw 17;
        }
        s.meteoNames.push_back(std::move(meteoName));
    }

    controlFile.close();
    if (controlFile.fail()) {
        *logger << "FATAL: error closing " << file << "[end-entry]";
        throw 11;
    }
}
