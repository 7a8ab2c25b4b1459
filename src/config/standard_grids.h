#pragma once
// Standard grids: the static input grids of a run named in "[zone_grid]",
// "[elevation_model]" and "[standard_grids]".  Each line of
// "[standard_grids]" names a file and an identifier, followed either by the
// fill code (the old form) or by keys on the same line (the new form):
//     landuse.asc  landuse     0
//     soil.asc     soil_types  fillcode = 1 readcode = 1 writecode = 0
// The keys: fillcode, readcode, defaultValue, writecode, outname, statfile,
// statcode, periodicity (count, letter, phase) and persistent (flag, revert
// count; only with periodicity).

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/memory_handling.h"
#include "framework/value_range.h"
#include "framework/zonal_statistic.h"

struct StandardGridDefinition {
    std::string fileName;
    std::string gridName;
    int fillCode = 0;
    int readCode = 1;
    double defaultValue = 0.0;
    int writeCode = 0;
    std::string outputName;  // the file name unless outname is given
    std::optional<std::string> statisticsFile;
    int statisticsCode = 0;
    // Periodic re-reading: count -1 when the grid is not periodic.
    int periodCount = -1;
    std::optional<std::string> periodLetter;
    int periodPhase = -1;
    std::optional<std::string> periodicFileName;
    int persistent = 1;
    std::optional<int> revertCount;
    int rereadFlag = 0;
    std::array<int, 4> periodBookkeeping{0, 0, 9999, 9999};
    // The values first read, kept for a grid that is not persistent.
    OwnedGrid firstValues;
    // Zonal statistics of the grid (with a statistics file) and its own zone table.
    std::unique_ptr<zonalstatistic> statistics;
    std::vector<ZoneRecord> zones;
};

// Reads the keys of a standard-grid line from the text that follows its
// file name and identifier (and, in the old form, its fill code).  Keys that
// are absent keep the definition's values.  Returns whether fillcode was found.
// A key's value follows its "=" (the first word; periodicity and persistent
// take three and two); a number must be written whole and lie in its range
// (fillcode 0, 1 or 2, writecode >= 0, defaultValue finite, the codes and
// counts whole numbers, the persistent flag 0 or 1): otherwise, and for a key
// without "=", the range message naming where (file, line, section, grid) and
// 17.
bool readStandardGridKeys(const std::string& keys, StandardGridDefinition& definition, Logger* log = nullptr,
                          const ValueSource& where = {});
