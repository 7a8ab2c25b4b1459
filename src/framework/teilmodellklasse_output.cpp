// Output of a sub-model's registered grids and stacks by their write codes.

#include "framework/teilmodellklasse.h"
#include "framework/write_codes.h"

WriteCodeScope teilmodellklasse::writeCodeScope() {
    // The process-region grids are looked up once per module and kept.
    if (gridRegistry && !mpiRegions) {
        const int regions = findGrid("MPIRegions", false);
        if (regions > 0) mpiRegions = (*gridRegistry)[regions].grid;
        const int helper = findGrid("MPIHelper", false);
        if (helper > 0) mpiHelper = (*gridRegistry)[helper].grid;
    }
    WriteCodeScope scope;
    scope.component = this;
    scope.registry = gridRegistry;
    scope.firstRow = firstRow;
    scope.lastRow = lastRow;
    scope.ncols = ncols;
    scope.nodata = nodata_value;
    scope.ranges = rowColumnRange;
    scope.date = {stepYear, stepMonth, stepDay, stepHour, stepMinute};
    scope.dataTimeShiftMinutes = dataTimeShiftMinutes;
    scope.endMinuteIndex = endMinuteIndex;
    scope.processRank = processRank;
    scope.regions = mpiRegions;
    return scope;
}

void teilmodellklasse::writeGridByCode(int index, bool restrictToRegion, bool suppressAccumulatorFiles) {
    ComponentGridOutput output(*this, writeAsciiGrids, writeDoubleGrids, writeNetcdfGrids);
    ::writeGridByCode(writeCodeScope(), output, index, restrictToRegion, suppressAccumulatorFiles);
}

void teilmodellklasse::writeStackByCode(int index) {
    ComponentGridOutput output(*this, writeAsciiGrids, writeDoubleGrids, writeNetcdfGrids);
    ::writeStackByCode(writeCodeScope(), output, index);
}

int teilmodellklasse::registerGridWithCode(std::string_view fileName, double** grid, double*** stack, int levelCount,
                                           std::string_view gridName, int writeCode) {
    const int index = registerGridInFreeEntry(fileName, grid, stack, levelCount, gridName, writeCode, firstRow, lastRow);
    ComponentGridOutput output(*this, writeAsciiGrids, writeDoubleGrids, writeNetcdfGrids);
    writeGridAtRegistration(writeCodeScope(), output, index);
    return index;
}
