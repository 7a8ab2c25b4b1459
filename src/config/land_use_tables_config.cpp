// The configuration object's reading of the land-use tables (step 3).

#include "config/defaultini.h"
#include "shell/log/logger.h"

// Positions the control file at a table's section and hands the stream to the free reader of the
// same name, whose records replace the member table; a missing multilayer section just leaves that
// table empty.
void defaultini::readMultiLayerLandUseTable(int /*variant*/) {
    multiLayerLandUseTable.clear();
    if (!findSection("[multilayer_landuse]", false)) return;
    multiLayerLandUseTable = ::readMultiLayerLandUseTable(controlFile, *logger, controlFileName);
}

void defaultini::readLandUseTable(int variant) {
    findSection("[landuse_table]", true);
    landUseTable = ::readLandUseTable(controlFile, *logger, variant, controlFileName);
}

bool defaultini::hasMultiLayerLandUseTable() const { return !multiLayerLandUseTable.empty(); }

int defaultini::multiLayerLayerCount() const {
    // The first entry, element 1, supplies the layer count for the table.
    return multiLayerLandUseTable.size() > 1 ? multiLayerLandUseTable[1].getLayerCount() : 0;
}
