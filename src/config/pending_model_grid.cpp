// Placeholders of the model-grid steps: the standard-grid definitions, the
// zone grid and elevation model, the zone table and the derived static grids
// are not read yet.  Each operation does nothing, so the initialisation runs
// through its steps on an empty model grid; the model-grid sources replace
// these one by one.

#include "config/defaultini.h"

void defaultini::readStandardGrids() {}
void defaultini::readStandardGridCells() {}
void defaultini::readRadiationCorrectionSwitch() {}
void defaultini::readZoneGridHeader() {}
void defaultini::readZoneAndElevationGrids() {}
void defaultini::buildMPIRegions() {}
void defaultini::rankZones() {}
void defaultini::makeCellSizeGrids() {}
void defaultini::makeCoordinateGrids() {}
// No elevation model is read yet, so there is no maximum.
double defaultini::findGridMaximum(int /*position*/) { return 0.0; }
void defaultini::check_SOIL_Codes(int /*position*/) {}
void defaultini::make_Slope_and_Aspect() {}
void defaultini::check_ice_firn_grid() {}
void defaultini::MakeRegionWeightGrids() {}
