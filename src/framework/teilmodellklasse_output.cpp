// Output of a sub-model's registered grids and stacks by their write codes.

#include "framework/teilmodellklasse.h"

#include <algorithm>

#include "framework/write_codes.h"

// Gathers the module's current rows, date, ranges and registry into one value for the free writing
// functions. Each write builds a new scope, so it sees the date and row range of that moment.
WriteCodeScope teilmodellklasse::writeCodeScope() {
    // The process-region grids are looked up once per module and kept.
    if (gridRegistry && !mpiRegions) {
        const int regions = findGrid("MPIRegions", false);
        // Only an index above 0 counts as found. While no regions grid is found mpiRegions stays
        // unset, so the next call searches again.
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
    // The output is built per call from the current format switches. The leading :: below picks
    // the free function instead of this member of the same name.
    ComponentGridOutput output(*this, writeAsciiGrids, writeDoubleGrids, writeNetcdfGrids);
    ::writeGridByCode(writeCodeScope(), output, index, restrictToRegion, suppressAccumulatorFiles);
}

void teilmodellklasse::writeStackByCode(int index) {
    ComponentGridOutput output(*this, writeAsciiGrids, writeDoubleGrids, writeNetcdfGrids);
    ::writeStackByCode(writeCodeScope(), output, index);
}

int teilmodellklasse::registerGridWithCode(std::string_view fileName, double** grid, double*** stack, int levelCount,
                                           std::string_view gridName, int writeCode) {
    // The entry must exist before the write below, which finds the grid only through its index.
    const int index = registerGridInFreeEntry(fileName, grid, stack, levelCount, gridName, writeCode, firstRow, lastRow);
    ComponentGridOutput output(*this, writeAsciiGrids, writeDoubleGrids, writeNetcdfGrids);
    writeGridAtRegistration(writeCodeScope(), output, index);
    return index;
}

// The caller owns the returned table and must keep the zones array alive as long as the table,
// which holds a pointer into it. A failed construction is thrown as its int status.
std::unique_ptr<zonalstatistic> teilmodellklasse::makeZoneStatistics(ZoneRecord* zones, int count,
                                                                     const std::string& fileName, int code,
                                                                     int precision, const std::string& description,
                                                                     const std::string& moduleName,
                                                                     StatisticsDescriptorList& descriptors,
                                                                     int descriptorCount) {
    // Element 0 of listedZones is the number of codes after it: {3, 11, 12, 15} gives 3. The table
    // gets the whole array including that element, or null when the count is not positive.
    const int listedCount = listedZones && !listedZones->empty() ? (*listedZones)[0] : 0;
    int status = 0;
    auto table = std::make_unique<zonalstatistic>(status, *logger, relCellArea, nrows, ncols, zones, count, code,
                                                  precision, fileName, outputDirectory, listedCount,
                                                  listedCount > 0 ? listedZones->data() : nullptr, timeStep < 60.0);
    if (status != 0) throw status;
    table->writeHeader(description, moduleName, descriptors, descriptorCount);
    return table;
}

std::vector<ZoneRecord> teilmodellklasse::zoneTableCopy() const {
    // One record more than zoneCount: 5 zones give records 0 to 5, and a negative count still
    // gives record 0. Only code and relative area are copied, so sums start fresh.
    std::vector<ZoneRecord> zones(static_cast<std::size_t>(std::max(zoneCount, 0)) + 1);
    if (zoneTable)
        for (std::size_t z = 0; z < zones.size() && z < zoneTable->size(); ++z) {
            zones[z][ZoneRecord::code] = (*zoneTable)[z][ZoneRecord::code];
            zones[z][ZoneRecord::relativeArea] = (*zoneTable)[z][ZoneRecord::relativeArea];
        }
    return zones;
}
