// The interception step: the vegetated part of every cell, the statistics
// rows of the cells, the glacierised share of every cell, each a parallel
// loop over the rows, and last the grid output.

#include <algorithm>
#include <cmath>
#include <limits>

#include "config/land_use_table.h"
#include "config/tracer_table.h"
#include "evapotranspiration/interzeptionsmodellklasse.h"
#include "framework/parallel_loops.h"

namespace {
// A cell at least this much glacierised keeps no water on its leaves.
constexpr double fullyGlacierised = 0.99999;
}  // namespace

ColumnRange interzeptionsmodellklasse::columnsOf(int r) const {
    if (rowColumnRange && r < static_cast<int>(rowColumnRange->size()))
        return (*rowColumnRange)[static_cast<std::size_t>(r)];
    return ColumnRange{1, ncols};
}

bool interzeptionsmodellklasse::isComputedCell(int r, int c) const {
    if (domainGrid && domainGrid[r][c] == nodata_value) return false;
    if (!regionReader.contains(r, c)) return false;
    return true;
}

int interzeptionsmodellklasse::zoneOf(int r, int c) const {
    const int code = static_cast<int>(domainGrid[r][c]);
    return zonePositionByCode && code >= 0 && code < static_cast<int>(zonePositionByCode->size())
               ? (*zonePositionByCode)[static_cast<std::size_t>(code)]
               : 0;
}

double interzeptionsmodellklasse::glacierShare(int r, int c) const {
    if (!glacierGrid) return 0.0;
    return std::clamp(glacierGrid[r][c], 0.0, 1.0);
}

void interzeptionsmodellklasse::computeStep(int minute, int hour, int day, int month, int year) {
    if (active == 0) return;
    setMeteoTime(minute, hour, day, month, year, nullptr, nullptr);
    for (int j = 0; j <= layerCount; ++j)
        for (auto* t : {&evaporationTable[j], &storageTable[j], &throughfallTable[j]})
            if (*t) (*t)->resetStep();
    for (int i = 1; i <= tracerCount; ++i)
        if (tracerStorage[static_cast<std::size_t>(i)].statistics)
            tracerStorage[static_cast<std::size_t>(i)].statistics->resetStep();
    if (hasCanopySnow) startCanopyStep(hour, day, month, year);

    // Every cell writes only its own values, and the tables sum the cells
    // row by row in row order: the same numbers for every thread count.
    const int first = firstRow, last = lastRow;
    const bool parallel = parallelPays(cellCount(first, last, ncols));
    // The evaporation and throughfall of the layers go into their tables
    // from the cell loop itself: their grids exist only when written or
    // asked for.  The vegetated values weigh 1 - g, the glacierised share
    // adds 0 with g.
    for (int l = 1; l <= layerCount; ++l) {
        evaporationTable[l]->startRows(first, last);
        throughfallTable[l]->startRows(first, last);
    }
#pragma omp parallel if (countedFork(parallel))
    {
        std::vector<interception::Layer> work(static_cast<std::size_t>(layerCount));
#pragma omp for schedule(dynamic, 1)
        for (int r = first; r <= last; ++r) {
            const ColumnRange range = columnsOf(r);
            for (int c = range.first; c <= range.last; ++c) {
                if (!isComputedCell(r, c)) {
                    for (int j = 0; j <= layerCount; ++j) {
                        if (evaporationGrids[j]) evaporationGrids[j][r][c] = nodata_value;
                        if (throughfallGrids[j]) throughfallGrids[j][r][c] = nodata_value;
                    }
                    continue;
                }
                const double g = glacierShare(r, c);
                // The canopy snow model hands its liquid output to the storage.
                const double input = hasCanopySnow ? computeCanopyCell(r, c, g, inputGrid[r][c]) : inputGrid[r][c];
                if (g < 1.0) computeVegetatedCell(r, c, input, work);
                const int zone = zoneOf(r, c);
                for (int l = 1; l <= layerCount; ++l) {
                    const interception::Layer& layer = work[static_cast<std::size_t>(l - 1)];
                    for (auto [table, value] : {std::pair{evaporationTable[l].get(), layer.evaporation},
                                                std::pair{throughfallTable[l].get(), layer.throughfall}}) {
                        if (!table->isOn()) continue;
                        if (g < 1.0) table->addToRow(r, c, zone, value, 1.0 - g);
                        if (g > 0.0) table->addToRow(r, c, zone, 0.0, g);
                    }
                }
            }
        }
    }
    for (int l = 1; l <= layerCount; ++l) {
        evaporationTable[l]->finishRows();
        throughfallTable[l]->finishRows();
    }
    addLayerStatistics(*evaporationTable[0], evaporationGrids[0], parallel);
    addLayerStatistics(*throughfallTable[0], throughfallGrids[0], parallel);
    for (int j = 0; j <= layerCount; ++j) addLayerStatistics(*storageTable[j], storageGrids[j], parallel);
    addTracerStatistics(parallel);
    if (hasCanopySnow) addCanopyStatistics(parallel);
    if (glacierGrid) {
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallel))
        for (int r = first; r <= last; ++r) {
            const ColumnRange range = columnsOf(r);
            for (int c = range.first; c <= range.last; ++c)
                if (isComputedCell(r, c) && glacierShare(r, c) > 0.0) passGlacierisedShare(r, c);
        }
    }

    if (hasCanopySnow) finishCanopyStep(minute, hour, day, month, year);
    for (int j = 0; j <= layerCount; ++j) {
        for (auto* t : {&evaporationTable[j], &storageTable[j], &throughfallTable[j]})
            if (*t) (*t)->finishStep(year, month, day, hour, minute);
        writeGridByCode(throughfallIndex[j], true, false);
        writeGridByCode(evaporationIndex[j], true, false);
        writeGridByCode(storageIndex[j], true, false);
    }
    for (int i = 1; i <= tracerCount; ++i) {
        TracerStorage& t = tracerStorage[static_cast<std::size_t>(i)];
        if (t.statistics) t.statistics->finishStep(year, month, day, hour, minute);
        writeGridByCode(t.concentrationIndex, true, false);
    }
}

// The water of the cell's vegetated part through its layers.
void interzeptionsmodellklasse::computeVegetatedCell(int r, int c, double input,
                                                     std::vector<interception::Layer>& work) {
    for (int l = 1; l <= layerCount; ++l) {
        const LayerInputs& in = layerInputs[static_cast<std::size_t>(l)];
        interception::Layer& layer = work[static_cast<std::size_t>(l - 1)];
        const double landUse = in.landUse(r, c);
        layer.vegetated = landUse > nodata_value;
        if (layer.vegetated) {
            const int position = static_cast<int>(std::floor(landUse + 0.5));
            const double perLeafArea =
                landUseTable && position >= 1 ? landUseTable[static_cast<std::size_t>(position)].getIntercepCap() : -1.0;
            layer.capacity = interception::capacity(in.leafAreaIndex[r][c], perLeafArea, maxWaterLayerThickness);
            layer.cover = in.cover[r][c];
            double** const limit = potentialInterception[static_cast<std::size_t>(l)];
            layer.potentialInterception = limit ? limit[r][c] : 0.0;
        }
        layer.storage = storageGrids[l][r][c];
        layer.potentialTranspiration = potentialTranspiration[static_cast<std::size_t>(l)][r][c];
    }
    double storageBefore = 0.0;
    for (const interception::Layer& layer : work) storageBefore += layer.storage;

    const interception::Totals totals = interception::passLayers(method % 10, input, work);
    if (tracerCount > 0)
        moveTracers(r, c,
                    interception::CanopyWater{input, interception::directThroughfall(input, work), totals.throughfall,
                                              storageBefore});
    for (int l = 1; l <= layerCount; ++l) {
        const interception::Layer& layer = work[static_cast<std::size_t>(l - 1)];
        storageGrids[l][r][c] = layer.storage;
        if (evaporationGrids[l]) evaporationGrids[l][r][c] = layer.evaporation;
        if (throughfallGrids[l]) throughfallGrids[l][r][c] = layer.throughfall;
        potentialTranspiration[static_cast<std::size_t>(l)][r][c] = layer.potentialTranspiration;
    }
    evaporationGrids[0][r][c] = totals.evaporation;
    storageGrids[0][r][c] = totals.storage;
    throughfallGrids[0][r][c] = totals.throughfall;
    double& total = potentialTranspiration[0][r][c];
    total = layerCount == 1 ? work[0].potentialTranspiration : total - totals.transpirationReduction;
}

// Tracers through the layers of the cell, taken as one mixed store, once
// the water has passed them: the throughfall of the cell carries the load
// that left the store and the direct part of the input.
void interzeptionsmodellklasse::moveTracers(int r, int c, const interception::CanopyWater& water) {
    for (int i = 1; i <= tracerCount; ++i) {
        TracerStorage& t = tracerStorage[static_cast<std::size_t>(i)];
        const bool evaporating = tracerTable && tracerTable[i].evaporating != 0;
        const double maxConcentration = tracerTable ? tracerTable[i].max_conc : std::numeric_limits<double>::max();
        double& stored = t.concentration[r][c];
        // Below snow-holding crowns the storage receives their liquid water.
        const double in = !canopySnowTracers.empty() ? canopySnowTracers[static_cast<std::size_t>(i)].liquid[r][c]
                          : t.inputFlux                ? t.inputFlux[r][c]
                                                       : 0.0;
        // 1 for a tracer that does not decay.
        stored *= t.decayFactorPerStep;
        const interception::CanopyTracer moved =
            interception::passTracer(evaporating, maxConcentration, stored, in, water);
        stored = moved.stored;
        t.flux[r][c] = moved.outflowConcentration;
    }
}

void interzeptionsmodellklasse::addLayerStatistics(zonalstatistic& table, const OwnedGrid& grid, bool parallel) {
    if (!table.isOn()) return;
    table.addRows(firstRow, lastRow, parallel, [&](int r, auto&& add) {
        const ColumnRange range = columnsOf(r);
        for (int c = range.first; c <= range.last; ++c) {
            if (!isComputedCell(r, c)) continue;
            const double g = glacierShare(r, c);
            const int zone = zoneOf(r, c);
            if (g < 1.0) add(c, zone, grid[r][c], 1.0 - g);
            if (g > 0.0) add(c, zone, 0.0, g);
        }
    });
}

// The concentration of the water each cell holds, weighted by that water:
// once for the vegetated part and once more for the glacierised share with
// the cell's storage after that share.  A tracer that does not evaporate is
// held as mass; its concentration is that mass over the stored water.
void interzeptionsmodellklasse::addTracerStatistics(bool parallel) {
    for (int i = 1; i <= tracerCount; ++i) {
        TracerStorage& t = tracerStorage[static_cast<std::size_t>(i)];
        if (!t.statistics || !t.statistics->isOn()) continue;
        const bool evaporating = tracerTable && tracerTable[i].evaporating != 0;
        t.statistics->addRows(firstRow, lastRow, parallel, [&](int r, auto&& add) {
            const ColumnRange range = columnsOf(r);
            for (int c = range.first; c <= range.last; ++c) {
                if (!isComputedCell(r, c)) continue;
                const double g = glacierShare(r, c);
                const int zone = zoneOf(r, c);
                const double held = storageGrids[0][r][c];
                const double stored = t.concentration[r][c];
                const double concentration = evaporating ? stored : held > 0.0 ? stored / held : 0.0;
                if (g < 1.0) add(c, zone, concentration, held);
                const double heldAfter = g >= fullyGlacierised ? 0.0 : held;
                if (g > 0.0) add(c, zone, concentration, heldAfter);
            }
        });
    }
}

// The glacierised share of the cell passes its input straight through.
void interzeptionsmodellklasse::passGlacierisedShare(int r, int c) {
    const double g = glacierShare(r, c);
    // The water still held when the cell turns fully glacierised reaches the
    // ground with the input: the storage is emptied, not lost.
    double released = 0.0;
    if (g >= fullyGlacierised) {
        for (int j = 1; j <= layerCount; ++j) released += storageGrids[j][r][c];
        for (int j = 0; j <= layerCount; ++j) {
            if (evaporationGrids[j]) evaporationGrids[j][r][c] = 0.0;
            storageGrids[j][r][c] = 0.0;
            if (throughfallGrids[j]) throughfallGrids[j][r][c] = 0.0;
        }
    }
    const double vegetated = g < 1.0 ? (1.0 - g) * throughfallGrids[0][r][c] : 0.0;
    const double total = g * inputGrid[r][c] + vegetated + released;
    throughfallGrids[0][r][c] = total;
    // The tracers of the three parts mix in the throughfall of the cell; what
    // the emptied storage held leaves with its water.
    for (int i = 1; i <= tracerCount; ++i) {
        TracerStorage& t = tracerStorage[static_cast<std::size_t>(i)];
        const bool evaporating = tracerTable && tracerTable[i].evaporating != 0;
        const double in = t.inputFlux ? t.inputFlux[r][c] : 0.0;
        double load = g * inputGrid[r][c] * in + vegetated * t.flux[r][c];
        if (g >= fullyGlacierised) {
            load += evaporating ? t.concentration[r][c] * released : t.concentration[r][c];
            t.concentration[r][c] = 0.0;
        }
        t.flux[r][c] = total > 0.0 ? load / total : 0.0;
    }
}
