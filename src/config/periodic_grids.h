#pragma once
// Periodic standard grids and the variable grids of the configuration.
//
// A standard grid with a periodicity (count N, letter, phase P) is read again
// during the run from a dated file "<file>_YYYYMMDDHH" each time its period
// has passed; a grid that is not persistent falls back to its first values a
// number of steps after each re-read.  The letter chooses the watched part of
// the step's date: the first of "H", "D", "M", "Y" it contains.  Each step
// the watched value is compared with the last one seen: a larger value moves
// the phase on, a smaller one (a new day, month or year) starts a new cycle at
// phase 1.  The grid is due when the cycle counter equals N and the phase
// counter equals P.
//
// "[variable_grids]": the count, then per grid three lines: file name,
// identifier, fill code and default value; the write code; the read code (1:
// read from the file, otherwise filled with the default value in the domain).

#include <array>
#include <string>
#include <vector>

// Indices into the bookkeeping ints of a periodic grid.
inline constexpr int periodCycleCounter = 0;
inline constexpr int periodPhaseCounter = 1;
inline constexpr int periodLastValue = 2;

// The watched part of the date for a period letter text: hour, day, month or
// year, the first of "H", "D", "M", "Y" that the text contains; false when it
// contains none.
bool periodWatchedValue(const std::string& letter, int hour, int day, int month, int year, int& value);

// Moves the counters of one periodic grid on for the step's watched value and
// tells whether the grid is due now (then the cycle and phase counters are 0
// again).  Without a watched value the counters stay and only the due test is made.
bool advancePeriod(std::array<int, 4>& bookkeeping, int periodCount, int phase, bool watched, int value);

// "<file>_YYYYMMDDHH", the dated file of a periodic grid.
std::string periodicGridFileName(const std::string& fileName, int year, int month, int day, int hour);

// Per registry position: steps since the re-read of a grid that is not persistent.
struct PeriodicGridState {
    std::vector<int> revertStepCounters;
};
