// Per-step output of the standard and variable grids by their write codes.

#include "config/defaultini.h"
#include "framework/write_codes.h"

void defaultini::writeStandardGrids(int minute, int hour, int day, int month, int year) {
    stepMinute = minute;
    stepHour = hour;
    stepDay = day;
    stepMonth = month;
    stepYear = year;
    WriteCodeScope scope{this, gridRegistry, firstRow, lastRow, ncols, nodata_value, &columnRanges,
                         StepDate{year, month, day, hour, minute}, dataTimeShiftMinutes, endMinuteIndex, processRank,
                         mpiRegions};
    ComponentGridOutput output(*this, writeAsciiGrids, writeDoubleGrids, writeNetcdfGrids);
    // With variable grids present, the loop ends just before their first position, so that no grid
    // is written by both methods: a first variable position of 12 gives a last position of 11.
    const int last = variableGridCount > 0 ? firstVariableGridPosition - 1 : registeredGridCount;
    // Entry 1 is left out. An entry with a null grid pointer, such as one kept coded or as a
    // uniform value, has no cells to write and is skipped.
    for (int p = 2; p <= last && p <= GridRegistry::lastUsableEntry; ++p)
        if ((*gridRegistry)[p].isUsed() && (*gridRegistry)[p].grid) writeGridByCode(scope, output, p, true, false);
}

// The minute argument is not used: the date takes stepMinute, which writeStandardGrids stores, so
// that method has to run first in a step.
void defaultini::writeVariableGrids(int /*minute*/, int hour, int day, int month, int year) {
    stepHour = hour;
    stepDay = day;
    stepMonth = month;
    stepYear = year;
    if (variableGridCount <= 0) return;
    WriteCodeScope scope{this, gridRegistry, firstRow, lastRow, ncols, nodata_value, &columnRanges,
                         StepDate{year, month, day, hour, stepMinute}, dataTimeShiftMinutes, endMinuteIndex,
                         processRank, mpiRegions};
    ComponentGridOutput output(*this, writeAsciiGrids, writeDoubleGrids, writeNetcdfGrids);
    for (int p = firstVariableGridPosition;
         p < firstVariableGridPosition + variableGridCount && p <= GridRegistry::lastUsableEntry; ++p)
        if ((*gridRegistry)[p].isUsed() && (*gridRegistry)[p].grid) writeGridByCode(scope, output, p, true, false);
}
