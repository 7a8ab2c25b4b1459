#pragma once
// The general sections every run reads before any grid or table:
// "[output_interval]", "[output_list]", "[coordinates]",
// "[meteo_data_count]" and "[meteo_names]".

#include <optional>
#include <string>
#include <vector>

#include "framework/value_range.h"

class Logger;

// What the general sections give the run.  Lists are 1-based: element 0
// holds no entry.
struct GeneralSettings {
    int outputInterval = 0;            // hours
    int noStationWarning = 0;          // 0 or 1
    int secondSwitch = 0;              // 0 or 1
    double minToIntEnd = 0.0;          // minutes from the data's hour stamp to the end of the step
    int timeStep = 0;                  // minutes; 0 when not given
    long timeStepLine = 0;             // control-file line of the timestep key; 0 when not given
    int meteoCount = 0;
    double latitude = 0.0;
    double longitude = 0.0;
    double referenceMeridian = 0.0;
    double timeShift = 0.0;            // data time to local time
    std::vector<std::string> meteoNames;  // 1..meteoCount
    int outputListCount = 0;
    std::vector<int> outputList;          // codes 1..outputListCount
};

// The key lines of "[output_interval]" that were given.
struct OutputIntervalKeys {
    std::optional<bool> writeAsciiGrids;
    std::optional<bool> writeDoubleGrids;
    std::optional<bool> writeNetcdfGrids;
    std::optional<std::string> inputDirectory;
    std::optional<std::string> outputDirectory;
    std::optional<int> timeStep;
};

// Longest meteorological variable name.
inline constexpr std::size_t maxMeteoNameLength = 200;

// Reads one key line of "[output_interval]" (leading blanks already removed):
// the first key found in the line, in the order WriteAsciiGrids,
// WriteDoubleGrids, WriteNetcdfGrids, InitialStateDirectory,
// DefaultOutputDirectory, timestep, takes its value from the text after the
// line's first "=".  A flag or time step is the first word there read as a
// whole number: a flag other than 1 is false, nothing at all 0; a word that
// is no whole number ("0x1", "60.9", "inf") is the FATAL range entry naming
// where, the key and the word as written, and int 17.  A missing directory
// word is the empty text.  A line without a key changes nothing.  Returns
// the position of the key found in that order (0 for WriteAsciiGrids), -1
// when the line holds none.
int readOutputIntervalKeyLine(const std::string& line, OutputIntervalKeys& keys, Logger* log,
                              const ValueSource& where);

// The keys of "[output_interval]" in the order they are searched.
inline const std::vector<std::string> outputIntervalKeys = {"WriteAsciiGrids",       "WriteDoubleGrids",
                                                            "WriteNetcdfGrids",      "InitialStateDirectory",
                                                            "DefaultOutputDirectory", "timestep"};
