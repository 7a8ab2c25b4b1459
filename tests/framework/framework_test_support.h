#pragma once
// Helpers of the framework tests: the shared scratch directory, file
// reading, captured logger and error code check, and the sub-model settings
// on the small test grid.

#include <filesystem>
#include <string>
#include <vector>

#include "framework/teilmodellklasse.h"
#include "support/test_support.h"

namespace testsupport {

// Points the settings of a sub-model at the framework tests' 2 x 3 model grid
// of three zones (largest code 12): the logger, the zone tables, the domain
// columns of each row and the grid geometry.
inline void useTwoByThreeZoneGrid(SubModelSettings& settings, Logger* log, GridRegistry& registry,
                                  std::vector<int>& listed, std::vector<int>& positions,
                                  std::vector<ZoneRecord>& zoneTable, RowColumnRange& ranges) {
    settings.logger = log;
    settings.listedZones = &listed;
    settings.registry = &registry;
    settings.zonePositionByCode = &positions;
    settings.zoneTable = &zoneTable;
    settings.rowColumnRange = &ranges;
    settings.zoneCount = 3;
    settings.largestZoneCode = 12;
    settings.ncols = 3;
    settings.nrows = 2;
    settings.firstRow = 1;
    settings.lastRow = 2;
    settings.cellsize = 1000.0;
}

// The text of the file that waits under a temporary name
// ("<final name>.<pid>_<n>.tmp") for the final name given; empty when there
// is none.
inline std::string temporaryFileText(const std::filesystem::path& finalName) {
    const std::string prefix = finalName.filename().string() + ".";
    for (const auto& entry : std::filesystem::directory_iterator(finalName.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix) && name.ends_with(".tmp")) return readFile(entry.path());
    }
    return "";
}

}  // namespace testsupport
