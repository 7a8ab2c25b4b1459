// The energy-balance methods in the snow module: their grids and inputs, the
// cell's temperatures and inputs gathered for the kernel and stored after
// it, the statistics of the pack and surface temperatures; and the layered
// snow stacks of the soil model: their links, the mass changes of a cell and
// the end-of-step re-synchronisation with the bulk storage.

#include <algorithm>

#include "shell/log/logger.h"
#include "snow/schneemodellklasse.h"

namespace {
constexpr double meltingPoint = 273.16;  // K, the gap value of read temperature grids
}

// "snowtemp" and "surftemp" (own rows; read with gaps at the melting point,
// else nodata in every cell) and "EnergyBalance" (0 in every cell), after
// "cloudiness" and the optional "surfacetemperature" are linked.
void schneemodellklasse::makeEnergyBalanceGrids(bool read) {
    cloudiness = require("cloudiness");
    surfaceTemperature = optional("surfacetemperature");
    auto temperatureGrid = [&](SnowGrid& g, const char* name, const std::string& file, int code) {
        if (double** linked = optional(name)) {
            g.index = findGrid(name, false);
            g.grid = linked;
            return;
        }
        g.index = nextEntry();
        if (read) {
            readGrid(file, g.owned, 1, false, meltingPoint, false);
        } else {
            g.owned = OwnedGrid(logger, firstRow, lastRow, 1, ncols);
            for (int r = firstRow; r <= lastRow; ++r)
                for (int c = 0; c <= ncols; ++c) g.owned[r][c] = nodata_value;
        }
        g.grid = g.owned.rows();
        registerGrid(g.index, file, g.grid, nullptr, 0, name, code, g.owned.firstRow(), g.owned.lastRow());
        markStoredState(g.index);
    };
    temperatureGrid(snowTemp, "snowtemp", snowTempFile, snowTempCode);
    temperatureGrid(surfTemp, "surftemp", surfTempFile, surfTempCode);
    energyBalance.grid = makeGrid(energyBalance.owned, energyBalance.index, "EnergyBalance", "EnergyBalance", 0, false);
    if (energyBalance.owned)
        for (int r = energyBalance.owned.firstRow(); r <= energyBalance.owned.lastRow(); ++r)
            for (int c = 0; c <= ncols; ++c) energyBalance.grid[r][c] = 0.0;
}

// Air humidity and radiation: the canopy's grids when the canopy snow model
// provides them.
void schneemodellklasse::linkEnergyBalanceInputs() {
    airHumidity = (*gridRegistry)[requireOneOfThreeGrids("Snow_canopy_rh", "air_humidity", "air_humidity")].grid;
    radiation = (*gridRegistry)[requireOneOfThreeGrids("Snow_canopy_rad", "AspectCorrectedGlobalRadiation",
                                                       "AspectCorrectedGlobalRadiation")]
                    .grid;
}

void schneemodellklasse::linkLayerStacks() {
    auto stack = [&](const char* name) { return (*gridRegistry)[requireGrid(name)].stack; };
    layerSolid = stack("SnowWaterEquivalentSolid");
    layeredLevels = (*gridRegistry)[requireGrid("SnowWaterEquivalentSolid")].levelCount;
    layerLiquid = stack("SnowWaterEquivalentLiquid");
    layerThickness = stack("SnowLayerThickness");
    layerDensity = stack("SnowDensity");
    upperIndexSnow = require("upperIndexSnow");
    if (heatTransferActive) layerTemperature = stack("Temperature_Stack_Snow");
}

snow::SnowLayerColumn schneemodellklasse::layerColumn(int r, int c) const {
    return {layerSolid[r][c], layerLiquid[r][c], layerThickness[r][c], layerDensity[r][c],
            layerTemperature ? layerTemperature[r][c] : nullptr, &upperIndexSnow[r][c]};
}

void schneemodellklasse::changeLayeredSnowMass(int row, int col, double weight, double mass, bool skip,
                                               double temperature) {
    if (skip || !layerSolid || !layeredSnowTypes) return;
    const SoilTypeEntry& type = layeredSnowTypes[1];
    snow::changeLayerMass(layerColumn(row, col), {type.layerCount, type.thickness.data(), type.DryDensity.data()},
                          weight, mass, temperature, dTOffsetFreshSnow);
}

// Start of a cell's step with layered snow: level 0 of the liquid stack
// collects the water leaving the layers in this step; an evaporation loss
// the evapotranspiration model set leaves the stacks.
void schneemodellklasse::startLayeredCell(int r, int c, double T) {
    if (!layerLiquid) return;
    layerLiquid[r][c][0] = 0.0;
    if (snowEvaporation && snowEvaporation[r][c] > 0.0)
        changeLayeredSnowMass(r, c, 1.0, -snowEvaporation[r][c], false, T);
}

void schneemodellklasse::resynchroniseLayers() {
    if (!layerSolid || !layeredSnowTypes) return;
    const SoilTypeEntry& type = layeredSnowTypes[1];
    const snow::SnowLayerType layers{type.layerCount, type.thickness.data(), type.DryDensity.data()};
    for (int r = firstRow; r <= lastRow; ++r) {
        const ColumnRange range = columnsOf(r);
        for (int c = range.first; c <= range.last; ++c)
            if (isComputedCell(r, c))
                snow::resynchroniseLayers(layerColumn(r, c), layers, solid.grid[r][c], temperature[r][c],
                                          dTOffsetFreshSnow);
    }
}

long long schneemodellklasse::getSurfaceResidualCount() const {
    long long sum = 0;
    for (const long long n : rowResiduals) sum += n;
    return sum;
}

snow::EnergyParameters schneemodellklasse::energyParameters() const {
    snow::EnergyParameters p;
    p.LWINcorr = LWINcorr;
    p.LWOUTcorr = LWOUTcorr;
    p.EnBalScaling = EnBalScaling;
    p.T0 = T0;
    p.timeStep = timeStep;
    p.layeredSnow = layeredSnowActive && layerSolid != nullptr;
    p.heatTransfer = heatTransferActive;
    p.nodata = nodata_value;
    return p;
}

void schneemodellklasse::beginEnergyStep() { rowResiduals.resize(static_cast<std::size_t>(lastRow) + 1, 0); }

// The cell's inputs and temperatures.  At the start of the cell's step its
// snow evaporation (and that of its glacier part) becomes 0: it holds the
// losses of this step's calls only.
void schneemodellklasse::prepareEnergyCell(int r, int c, snow::EnergyCell& cell, bool stepStart) {
    if (snowEvaporation && stepStart) snowEvaporation[r][c] = 0.0;
    if (snowEvapOnGlacier.grid && stepStart) snowEvapOnGlacier.grid[r][c] = 0.0;
    cell.parameters = energyParameters();
    snow::EnergyInput& in = cell.input;
    in.relativeHumidity = airHumidity[r][c];
    in.cloudiness = cloudiness[r][c];
    in.windSpeed = windSpeed ? windSpeed[r][c] : 0.0;
    in.radiation = radiation[r][c];
    in.elevation = elevation[r][c];
    in.precipitation = precipitation[r][c];
    in.hasSurfaceTemperature = surfaceTemperature != nullptr;
    if (surfaceTemperature) in.surfaceTemperature = surfaceTemperature[r][c];
    in.hasCanopyLongWave = canopyRadiation != nullptr;
    if (canopyRadiation) in.canopyLongWave = canopyRadiation[r][c];
    cell.state = {snowTemp.grid[r][c], surfTemp.grid[r][c]};
}

void schneemodellklasse::storeEnergyCell(int r, int c, const snow::EnergyCell& cell) {
    snowTemp.grid[r][c] = cell.state.snowTemp;
    surfTemp.grid[r][c] = cell.state.surfTemp;
    if (snowEvaporation) snowEvaporation[r][c] += cell.evaporation;
    if (heatTransferActive) energyBalance.grid[r][c] = cell.energyBalance;
    if (static_cast<std::size_t>(r) < rowResiduals.size()) rowResiduals[static_cast<std::size_t>(r)] += cell.residuals;
}

// Cells without snow (nodata temperatures) stay out of the temperature tables.
void schneemodellklasse::addEnergyStatistics() {
    if (!snowTempTable) return;
    for (int r = firstRow; r <= lastRow; ++r) {
        const ColumnRange range = columnsOf(r);
        for (int c = range.first; c <= range.last; ++c) {
            if (!isComputedCell(r, c)) continue;
            const int z = zoneOf(r, c);
            if (snowTemp.grid[r][c] > nodata_value + 1.0) snowTempTable->addValue(r, c, z, snowTemp.grid[r][c], 1.0);
            if (surfTemp.grid[r][c] > nodata_value + 1.0) surfTempTable->addValue(r, c, z, surfTemp.grid[r][c], 1.0);
        }
    }
}
