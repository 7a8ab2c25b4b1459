// Periodic standard grids: the dated re-read, the revert to the first values
// and the table positions of the code grids after either.

#include "config/periodic_grids.h"

#include <cmath>
#include <cstdio>

#include "config/defaultini.h"
#include "shell/log/logger.h"

// Walks the grid registry for one model step and keeps grids with a period up to date in place.
// The step's date gives a watched value, advancePeriod turns it into counters stored in the grid's
// definition, and a due grid is read from the file named after that date. A grid that is not
// persistent is later put back from its stored first values. Either change leaves codes in a code
// grid, so both paths end in restoreTablePositions, which for land use also refreshes the layer
// and parameter grids.
bool periodWatchedValue(const std::string& letter, int hour, int day, int month, int year, int& value) {
    if (letter.find('H') != std::string::npos)
        value = hour;
    else if (letter.find('D') != std::string::npos)
        value = day;
    else if (letter.find('M') != std::string::npos)
        value = month;
    else if (letter.find('Y') != std::string::npos)
        value = year;
    else
        return false;
    return true;
}

// The phase counts rises of the value, not its size. With count 1, phase 15 and watched days, the
// change from 31 to 1 sets cycle 1 and phase 1, and day 15 brings phase 15, so the grid is due.
bool advancePeriod(std::array<int, 4>& counters, int periodCount, int phase, bool watched, int value) {
    if (watched) {
        int& last = counters[periodLastValue];
        if (last < value) {
            ++counters[periodPhaseCounter];
        } else if (value < last) {
            // The watched value wrapped: a new day, month or year began.
            ++counters[periodCycleCounter];
            counters[periodPhaseCounter] = 1;
        }
        last = value;
    }
    if (counters[periodCycleCounter] != periodCount || counters[periodPhaseCounter] != phase) return false;
    // Clearing both counters keeps the grid from being due again while the watched value stands
    // still, for example in the later hours of the same day.
    counters[periodCycleCounter] = 0;
    counters[periodPhaseCounter] = 0;
    return true;
}

std::string periodicGridFileName(const std::string& fileName, int year, int month, int day, int hour) {
    char date[64];
    // The stamp goes behind the whole name, extension included: "lai.grd" at hour 6 on 5 March
    // 2024 gives "lai.grd_2024030506".
    std::snprintf(date, sizeof date, "_%04ld%02ld%02ld%02ld", static_cast<long>(year), static_cast<long>(month),
                  static_cast<long>(day), static_cast<long>(hour));
    return fileName + date;
}

int defaultini::updatePeriodicGrids(int /*minute*/, int hour, int day, int month, int year, int /*stepLength*/) {
    // The first step is the first moment every module has registered its grids.
    makeNeededVegetationPeriodGrids();
    const int last = std::min(registeredGridCount + 2, static_cast<int>(standardGridDefinitions.size()) - 1);
    if (periodicGrids.revertStepCounters.size() < standardGridDefinitions.size())
        periodicGrids.revertStepCounters.resize(standardGridDefinitions.size(), 0);
    for (int p = 3; p <= last; ++p) {
        StandardGridDefinition& d = standardGridDefinitions[static_cast<std::size_t>(p)];
        if (d.periodCount <= 0) continue;
        GridRegistryEntry& e = (*gridRegistry)[p];
        // A position without a grid is passed over before its counters move, so its period stands
        // still too.
        if (!e.grid) continue;
        int& revertSteps = periodicGrids.revertStepCounters[static_cast<std::size_t>(p)];
        int value = 0;
        const bool watched = periodWatchedValue(d.periodLetter.value_or(""), hour, day, month, year, value);
        if (advancePeriod(d.periodBookkeeping, d.periodCount, d.periodPhase, watched, value)) {
            // The stamp is added to the undated base name, so stamps do not pile up over several
            // re-reads.
            d.periodicFileName = periodicGridFileName(d.fileName, year, month, day, hour);
            readGrid(*d.periodicFileName, e.grid, e.fillMode, false, true, d.defaultValue, true, true, true);
            if (d.persistent == 0) {
                revertSteps = 0;
                d.rereadFlag = 1;
            }
            restoreTablePositions(p, day, month, year);
        } else if (d.rereadFlag == 1) {
            ++revertSteps;
            // With a revert count of 2 the first values return two steps after the re-read. A
            // count of 0 or none never matches, because the counter is already 1 at the first
            // test. A new re-read in between starts the count again.
            if (revertSteps == d.revertCount.value_or(0)) {
                if (d.firstValues)
                    for (int r = firstRow; r <= lastRow; ++r) {
                        const ColumnRange range = columnRanges[static_cast<std::size_t>(r)];
                        for (int c = range.first; c <= range.last; ++c) e.grid[r][c] = d.firstValues[r][c];
                    }
                d.rereadFlag = 0;
                restoreTablePositions(p, day, month, year);
            }
        }
    }
    return registeredGridCount + 2;
}

void defaultini::restoreTablePositions(int position, int day, int month, int year) {
    const std::string& gridName = standardGridDefinitions[static_cast<std::size_t>(position)].gridName;
    if (gridName == "landuse") {
        if (!landUseGridFound) return;
        // The codes as read become table positions; the layer grids keep
        // their registry entries and are filled anew.
        std::vector<double**> layers = landUseLayerGrids;
        // The layers of the multi-layer land uses hold table positions since
        // the first replacement; they are checked and replaced again from
        // their codes as read.
        for (std::size_t j = 1; j < multiLayerLandUseTable.size(); ++j) {
            MultiLayerLandUseEntry& m = multiLayerLandUseTable[j];
            for (int k = 1; k <= m.getLayerCount(); ++k) m.setLayerLandUse(k, m.getLayerLandUseAsRead(k));
        }
        replaceLandUseCodes(position);
        layers[0] = (*gridRegistry)[position].grid;
        // Puts back the list saved before the replacement, so the refill below writes into the
        // same layer grids as before.
        landUseLayerGrids = std::move(layers);
        if (hasMultiLayerLandUseTable()) refillLandUseLayerGrids();
        refreshLandUseParameterGrids(day, month, year, false);
    } else if (gridName == "soil_types") {
        check_SOIL_Codes(position);
    } else if (gridName == "irrigation_codes") {
        if (irrigationSwitch != 0) check_irrig_Codes(position);
    }
}

void defaultini::refillLandUseLayerGrids() {
    double** landUse = landUseLayerGrids.empty() ? nullptr : landUseLayerGrids[0];
    if (!landUse) return;
    const int tableSize = static_cast<int>(multiLayerLandUseTable.size());
    for (int l = 1; l < static_cast<int>(landUseLayerGrids.size()); ++l) {
        double** layer = landUseLayerGrids[static_cast<std::size_t>(l)];
        // A layer that is the land-use grid itself must be skipped, since writing to it would
        // destroy the positions still being read.
        if (!layer || layer == landUse) continue;
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) {
                const bool domain = zoneGrid[r][c] > nodata_value && (!mpiRegions || mpiRegions[r][c] == processRank);
                // Rounds to the nearest whole position, so a stored 2.9999 gives 3 and not 2.
                const int u = static_cast<int>(std::floor(landUse[r][c] + 0.5));
                // Position 0 is excluded because element 0 of the table only holds the count.
                layer[r][c] = domain && u >= 1 && u < tableSize
                                  ? multiLayerLandUseTable[static_cast<std::size_t>(u)].getLayerLandUse(l)
                                  : nodata_value;
            }
    }
}
