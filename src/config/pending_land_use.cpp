// Placeholders of the land-use steps: the land-use and multi-layer land-use
// tables are not read yet and no land-use grid is processed.  The land-use
// sources replace these.

#include "config/defaultini.h"

void defaultini::readMultiLayerLandUseTable(int /*variant*/) {}
void defaultini::readLandUseTable(int /*variant*/) {}
bool defaultini::hasMultiLayerLandUseTable() const { return false; }
int defaultini::multiLayerLayerCount() const { return 0; }
void defaultini::replaceLandUseCodes(int /*position*/) {}
void defaultini::buildLandUseLayerGrids() {}
void defaultini::generateMultiLayerParameterGrids(int /*layerCount*/) {}
