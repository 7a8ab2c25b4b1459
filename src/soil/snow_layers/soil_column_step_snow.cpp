/*
 * Couples one cell's snow stacks to the snow part of its soil column, working through pointers
 * into the model's grids. startColumnSnow has to run first, because it takes the liquid water of
 * level 0 as water input before updateColumnSnow sets that level to zero. The upper index that
 * updateColumnSnow leaves in its grid is the one finishColumnSnow passes to the collapse into
 * level 0.
 */
#include "soil/snow_layers/soil_column_step_snow.h"

namespace {

// Bundles the cell's level pointers without copying values, so the same view serves loading at the
// start and writing back at the end.
SnowStackLevels stackLevels(const ColumnSnowGrids& grids, int row, int col) {
    SnowStackLevels s;
    s.theta = grids.theta[row][col];
    s.hydraulicHeads = grids.hydraulicHeads[row][col];
    s.geodeticHeights = grids.geodeticHeights[row][col];
    s.flux = grids.flux[row][col];
    s.thickness = grids.thickness[row][col];
    s.temperature = grids.temperature ? grids.temperature[row][col] : nullptr;
    return s;
}

}  // namespace

int startColumnSnow(const ColumnSnowSettings& settings, const ColumnSnowGrids& grids, const ColumnSnowArrays& arrays,
                    int row, int col) {
    const int m = settings.layerCount;
    const SnowColumnState& column = arrays.column;
    loadSnowColumn(*settings.restructuring.snowType, m, stackLevels(grids, row, col), column);
    SnowStackRows rows;
    rows.solid = grids.solid[row][col];
    rows.liquid = grids.liquid[row][col];
    rows.density = grids.density[row][col];
    rows.thickness = grids.thickness[row][col];
    rows.temperature = grids.temperature ? grids.temperature[row][col] : nullptr;
    // These are the column arrays loadSnowColumn has just filled, so loadSnowLayers works on the
    // loaded values and must come second.
    SnowColumnArrays loaded{column.thickness, column.theta, column.temperature};
    grids.upperIndex[row][col] = loadSnowLayers(rows, loaded, m, settings.dryDensity.data());
    if (grids.waterInput)
        grids.waterInput[row][col] = (grids.rainFraction ? grids.rainFraction[row][col] : 0.0) + rows.liquid[0];
    return settings.heat ? snowTopIndex(rows.solid, m) : 0;
}

int updateColumnSnow(const ColumnSnowSettings& settings, const ColumnSnowGrids& grids, const ColumnSnowArrays& arrays,
                     bool first, int row, int col, double& released) {
    const int m = settings.layerCount;
    double* solid = grids.solid[row][col];
    double* liquid = grids.liquid[row][col];
    // Assigned anew in each call, not summed: a caller that needs the total has to add it up.
    // Without heat transfer it stays 0.
    released = 0.0;
    if (settings.heat) {
        SnowLayerColumn layers;
        layers.solid = solid;
        layers.liquid = liquid;
        layers.theta = arrays.column.theta;
        layers.thetaSat = arrays.column.thetaSat;
        layers.thickness = arrays.column.thickness;
        layers.liquidShare = arrays.liquidShare;
        layers.density = grids.density[row][col];
        layers.temperature = arrays.column.temperature;
        const double water = restructureSnowLayers(settings.restructuring, layers);
        released = first ? fillTopSoilWithMeltwater(water, arrays.column.theta, arrays.column.thetaSat,
                                                    arrays.column.thickness, arrays.soilLayers)
                         : water;
    }
    solid[0] = 0.0;
    liquid[0] = 0.0;
    // Counted only after the restructuring, which works on the same solid array.
    const int top = snowTopIndex(solid, m);
    // Turns the column index into a stack level: with m = 3 and two snow layers top is -2 and the
    // level is 2. Without snow it is m + 1, one past the lowest layer.
    grids.upperIndex[row][col] = m + 1 + top;
    return top;
}

void finishColumnSnow(const ColumnSnowSettings& settings, const ColumnSnowGrids& grids,
                      const ColumnSnowArrays& arrays, double rainOutflow, double snowOutflow, int row, int col) {
    const int m = settings.layerCount;
    storeSnowColumn(m, arrays.column, stackLevels(grids, row, col));
    // Has to be read before the new total overwrites the same grid value further down.
    const double previousTotal = grids.storageTotal ? grids.storageTotal[row][col] : 0.0;
    const SnowStorages s = collapseSnowStorages(grids.solid[row][col], grids.liquid[row][col], m,
                                                static_cast<int>(grids.upperIndex[row][col]), previousTotal);
    grids.upperIndex[row][col] = s.upperIndex;
    if (grids.meltFromSnowcover) grids.meltFromSnowcover[row][col] = s.meltFromSnowcover;
    if (grids.storageSolid) grids.storageSolid[row][col] = s.solid;
    if (grids.storageLiquid) grids.storageLiquid[row][col] = s.liquid;
    if (grids.storageTotal) grids.storageTotal[row][col] = s.total;
    // Replaces the value startColumnSnow set.
    if (grids.waterInput)
        grids.waterInput[row][col] =
            rainOutflow + (grids.rainFraction ? grids.rainFraction[row][col] : 0.0) + snowOutflow;
}
