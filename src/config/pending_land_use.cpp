// Placeholders of the land-use grid steps: no land-use grid is processed yet.
// The land-use grid sources replace these.

#include "config/defaultini.h"

void defaultini::replaceLandUseCodes(int /*position*/) {}
void defaultini::buildLandUseLayerGrids() {}
void defaultini::generateMultiLayerParameterGrids(int /*layerCount*/) {}
