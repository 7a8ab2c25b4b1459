#include "soil/snow_layers/soil_column_step_snow.h"

namespace {

SnowStackLevels stackLevels(const ColumnSnowGrids& g, int r, int c) {
    SnowStackLevels s;
    s.theta = g.theta[r][c];
    s.hydraulicHeads = g.hydraulicHeads[r][c];
    s.geodeticHeights = g.geodeticHeights[r][c];
    s.flux = g.flux[r][c];
    s.thickness = g.thickness[r][c];
    s.temperature = g.temperature ? g.temperature[r][c] : nullptr;
    return s;
}

}  // namespace

int startColumnSnow(const ColumnSnowSettings& settings, const ColumnSnowGrids& grids, const ColumnSnowArrays& arrays,
                    int r, int c) {
    const int m = settings.layerCount;
    const SnowColumnState& column = arrays.column;
    loadSnowColumn(*settings.restructuring.snowType, m, stackLevels(grids, r, c), column);
    SnowStackRows rows;
    rows.solid = grids.solid[r][c];
    rows.liquid = grids.liquid[r][c];
    rows.density = grids.density[r][c];
    rows.thickness = grids.thickness[r][c];
    rows.temperature = grids.temperature ? grids.temperature[r][c] : nullptr;
    SnowColumnArrays loaded{column.thickness, column.theta, column.temperature};
    grids.upperIndex[r][c] = loadSnowLayers(rows, loaded, m, settings.dryDensity.data());
    if (grids.waterInput)
        grids.waterInput[r][c] = (grids.rainFraction ? grids.rainFraction[r][c] : 0.0) + rows.liquid[0];
    return settings.heat ? snowTopIndex(rows.solid, m) : 0;
}

int updateColumnSnow(const ColumnSnowSettings& settings, const ColumnSnowGrids& grids, const ColumnSnowArrays& arrays,
                     bool first, int r, int c, double& released) {
    const int m = settings.layerCount;
    double* solid = grids.solid[r][c];
    double* liquid = grids.liquid[r][c];
    released = 0.0;
    if (settings.heat) {
        SnowLayerColumn layers;
        layers.solid = solid;
        layers.liquid = liquid;
        layers.theta = arrays.column.theta;
        layers.thetaSat = arrays.column.thetaSat;
        layers.thickness = arrays.column.thickness;
        layers.liquidShare = arrays.liquidShare;
        layers.density = grids.density[r][c];
        layers.temperature = arrays.column.temperature;
        const double water = restructureSnowLayers(settings.restructuring, layers);
        released = first ? fillTopSoilWithMeltwater(water, arrays.column.theta, arrays.column.thetaSat,
                                                    arrays.column.thickness, arrays.soilLayers)
                         : water;
    }
    solid[0] = 0.0;
    liquid[0] = 0.0;
    const int top = snowTopIndex(solid, m);
    grids.upperIndex[r][c] = m + 1 + top;
    return top;
}

void finishColumnSnow(const ColumnSnowSettings& settings, const ColumnSnowGrids& grids,
                      const ColumnSnowArrays& arrays, double rainOutflow, double snowOutflow, int r, int c) {
    const int m = settings.layerCount;
    storeSnowColumn(m, arrays.column, stackLevels(grids, r, c));
    const double previousTotal = grids.storageTotal ? grids.storageTotal[r][c] : 0.0;
    const SnowStorages s = collapseSnowStorages(grids.solid[r][c], grids.liquid[r][c], m,
                                                static_cast<int>(grids.upperIndex[r][c]), previousTotal);
    grids.upperIndex[r][c] = s.upperIndex;
    if (grids.meltFromSnowcover) grids.meltFromSnowcover[r][c] = s.meltFromSnowcover;
    if (grids.storageSolid) grids.storageSolid[r][c] = s.solid;
    if (grids.storageLiquid) grids.storageLiquid[r][c] = s.liquid;
    if (grids.storageTotal) grids.storageTotal[r][c] = s.total;
    if (grids.waterInput)
        grids.waterInput[r][c] =
            rainOutflow + (grids.rainFraction ? grids.rainFraction[r][c] : 0.0) + snowOutflow;
}
