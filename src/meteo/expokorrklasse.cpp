/*
 * Sets the radiation correction up and takes it down again: the constructor looks up the input
 * grids, reads the section and registers the module's own grids, and releaseModule gives back the
 * entries and the memory. readSection has to run before registerGrids, which relies on the file
 * names, write codes, method and shadow rows set there. Some own grids are made at once, others
 * only when a module looks them up. The night temperature stands outside the on/off switch, so its
 * copy can exist, and is released, while the module is off.
 */
#include "meteo/expokorrklasse.h"

#include <algorithm>
#include <exception>

#include "framework/module_section.h"
#include "framework/parallel_loops.h"
#include "shell/log/logger.h"

namespace {
// Steps longer than this keep a copy of the temperature as "temperature_night".
constexpr double longestSubDailyStep = 720.0;
}  // namespace

expokorrklasse::expokorrklasse(const SubModelSettings& s)
    : teilmodellklasse(s, SubModelSection{"radiation_correction", 1, true}) {
    guardInitialisation([&] {
        // Routing-only runs have no meteorological grids to correct.
        switchOffInRoutingOnlyMode();
        if (!gridRegistry) return;
        if (active != 0) readSection();

        // The temperature, when the run has one.
        int t = findGrid("temperature", false);
        // Second choice, tried only when there is no grid "temperature". With neither, the pointer
        // stays null and both the night copy and the corrected temperature are left out.
        if (t == 0) t = findGrid("temperature_14", false);
        temperature = t > 0 ? (*gridRegistry)[t].grid : nullptr;
        regionReader = ProcessRegionReader(gridRegistry, processRank);

        // Must follow the temperature lookup: "corr_temperature" is registered only when that
        // pointer is set.
        if (active != 0) registerGrids();

        if (timeStep > longestSubDailyStep && temperature) {
            temperatureNightIndex = registerOwnGrid(temperatureNightCopy, firstRow, lastRow, "$$temperature_night$$",
                                                    "temperature_night", 0);
            temperatureNight = temperatureNightCopy.rows();
        } else {
            // Up to and including 720 minutes this is an alias of the input grid (or null), not a
            // grid of the module, so it must not be written or freed through this pointer.
            temperatureNight = temperature;
        }
    });
}

void expokorrklasse::readSection() {
    *logger << "file " << "expokorr" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    // The values are taken from the control file one after another, so the order of these calls is
    // the order of the values in the section.
    readValue(controlFile, correctionMethod, "methode of correction for ");
    readGridFileRows(*this, controlFile, temperatureGridFile, temperatureWriteCode, "name of the TKORR-Grid for",
                     "Writegrid EXKORR for ");
    readValue(controlFile, temperatureScaling, "scaling factor for Tkorr for ");
    readGridFileRows(*this, controlFile, radiationGridFile, radiationWriteCode, "name of the EXKORR-Grids for",
                     "Writegrid EXKORR for ");
    readGridFileRows(*this, controlFile, shadowGridFile, shadowWriteCode, "name of the SHAPE-Grid for",
                     "Writegrid SHAPE for ");
    readValue(controlFile, recomputeInterval, "number if timesteps for ");
    readValue(controlFile, splittingCount, "number of splittings for ");
    // An unknown method does not stop the run: 0 or 5, for example, becomes 2, which both shades
    // the terrain and corrects the temperature.
    if (correctionMethod < 1 || correctionMethod > 4) correctionMethod = 2;
    // Each step is cut into splittingCount sub-steps: fewer than one would
    // make the sub-step length infinite or negative.
    if (splittingCount < 1) {
        *logger << "FATAL: error in control file " << controlFileName << ", [radiation_correction]: the number of "
                << "splittings " << splittingCount << " must be at least 1" << "[end-entry]";
        throw 17;
    }
    const bool shading = correctionMethod == 1 || correctionMethod == 2;
    // Process 0 shades the whole terrain in one pass, since a shadow can fall across region
    // borders, and so needs rows 1..nrows. Other processes, and methods 3 and 4, hold only their
    // own rows.
    shadowFirstRow = shading && processRank == 0 ? 1 : firstRow;
    shadowLastRow = shading && processRank == 0 ? nrows : lastRow;

    controlFile.close();
    if (controlFile.fail()) {
        *logger << "FATAL: error closing control file " << controlFileName << "[end-entry]";
        throw 11;
    }
    elevation = (*gridRegistry)[requireGrid("[elevation_model]")].grid;
    slopeAspect = (*gridRegistry)[requireGrid("slope_aspect")].grid;
    slopeAngle = (*gridRegistry)[requireGrid("slope_angle")].grid;
    // Only a run with a spin-up and a filled list of response units restricts the cells to master
    // cells; both grids are then required.
    if (spinUp > 0 && responseUnits && !responseUnits->empty()) {
        responseUnitMode = true;
        hruGrid = (*gridRegistry)[requireGrid("HydrologicResponseUnits")].grid;
        masterHruGrid = (*gridRegistry)[requireGrid("MasterHydrologicResponseUnits")].grid;
    }
    // Sunshine is optional: a null pointer makes the temperature correction work with 0.5 instead.
    const int sunshineIndex = findGrid("sunshine_duration", false);
    sunshine = sunshineIndex > 0 ? (*gridRegistry)[sunshineIndex].grid : nullptr;
}

int expokorrklasse::freeEntryOrFail() const {
    const int index = freeRegistryEntry();
    // Indices from refusedEntry upwards mean that the registry gave no entry; they must not reach
    // registerGrid.
    if (index >= GridRegistry::refusedEntry) {
        *logger << "FATAL: no free grid left" << index << "[end-entry]";
        throw 12;
    }
    return index;
}

void expokorrklasse::makeOwnGrid(OwnedGrid& grid, int first, int last) {
    grid = makeGrid(first, last, 1, ncols);
    const double* const* domain = domainGrid;
    const double missing = nodata_value;
    // Without a domain grid every cell counts as inside and starts at 0.
    fillGridRows(grid.rows(), first, last, 1, ncols,
                 [domain, missing](int r, int c) { return domain && domain[r][c] == missing ? missing : 0.0; });
}

int expokorrklasse::registerOwnGrid(OwnedGrid& grid, int first, int last, const std::string& fileName,
                                    const std::string& gridName, int writeCode) {
    // The entry is claimed before the grid is made, so a full registry throws before any memory is
    // taken.
    const int index = freeEntryOrFail();
    makeOwnGrid(grid, first, last);
    registerGrid(index, fileName, grid.rows(), nullptr, 0, gridName, writeCode, first, last);
    return index;
}

int expokorrklasse::registerOwnGridOnLookup(OwnedGrid& grid, int first, int last, const std::string& fileName,
                                            const std::string& gridName) {
    const int index = freeEntryOrFail();
    registerGrid(index, fileName, nullptr, nullptr, 0, gridName, 0, first, last);
    // The callback keeps this and a reference to the member grid, so the module must stay at its
    // address and alive for as long as the registry may call it.
    gridRegistry->makeOnLookupBeforeSteps(index, [this, &grid, first, last] {
        makeOwnGrid(grid, first, last);
        return grid.rows();
    });
    return index;
}

void expokorrklasse::registerGrids() {
    radiationIndex = registerOwnGrid(radiationCorrection, firstRow, lastRow, radiationGridFile,
                                     "radiation_correction", radiationWriteCode);
    // The shading of a sub-step only serves the step: without a write code
    // a mask of one byte per cell holds it, and the grid is made only for a
    // module that asks for it.
    if (shadowWriteCode == 0 && gridRegistry->findWithoutMaking("Shadow") == 0) {
        // Taken only when no "Shadow" entry exists yet; otherwise, or with a write code, the real
        // grid is made below.
        shadowIndex = registerOwnGridOnLookup(shadow, shadowFirstRow, shadowLastRow, shadowGridFile, "Shadow");
        const auto columns = static_cast<std::size_t>(ncols) + 1;
        const int rows = shadowLastRow - shadowFirstRow + 1;
        // One spare column keeps the column index 1-based. Rows 5..8 with 10 columns take 4 * 11 =
        // 44 bytes; row pointer 5 starts at byte 0, row 6 at byte 11, and pointers 0..4 stay null.
        // An empty row range gives no cells.
        shadowMaskCells.assign(static_cast<std::size_t>(std::max(rows, 0)) * columns, 0);
        shadowMaskRows.assign(static_cast<std::size_t>(std::max(shadowLastRow, 0)) + 1, nullptr);
        for (int r = shadowFirstRow; r <= shadowLastRow; ++r)
            shadowMaskRows[static_cast<std::size_t>(r)] =
                shadowMaskCells.data() + static_cast<std::size_t>(r - shadowFirstRow) * columns;
    } else {
        shadowIndex =
            registerOwnGrid(shadow, shadowFirstRow, shadowLastRow, shadowGridFile, "Shadow", shadowWriteCode);
    }
    // The inclined radiation of the step is never written and is a result
    // only for a module that asks for it.
    inclinedIndex = registerOwnGridOnLookup(inclinedRadiation, firstRow, lastRow, "Ieff_max", "Ieff_max");
    // A full counter makes the very first step compute. With an interval of 3, steps 1, 4 and 7
    // compute and the steps between reuse the factors.
    stepCounter = recomputeInterval;
    if ((correctionMethod == 2 || correctionMethod == 4) && temperature)
        correctedTemperatureIndex = registerOwnGrid(correctedTemperature, firstRow, lastRow, temperatureGridFile,
                                                    "corr_temperature", temperatureWriteCode);
}

double** expokorrklasse::getRadiationCorrectionGrid() const {
    return active != 0 ? radiationCorrection.rows() : nullptr;
}

void expokorrklasse::releaseModule() {
    // Handled before the test of active, because the night copy is registered for long steps even
    // when the module is off.
    if (temperatureNightIndex > 0) {
        releaseGrid(temperatureNightIndex);
        temperatureNightIndex = 0;
    }
    temperatureNightCopy.reset();
    temperatureNight = nullptr;
    if (active != 0) {
        // The entries go before the grids, as the registry holds their row pointers; a zeroed
        // index keeps a second call from releasing an entry twice.
        for (int* index : {&correctedTemperatureIndex, &shadowIndex, &radiationIndex, &inclinedIndex}) {
            if (*index > 0) releaseGrid(*index);
            *index = 0;
        }
        correctedTemperature.reset();
        shadow.reset();
        shadowMaskCells.clear();
        shadowMaskRows.clear();
        radiationCorrection.reset();
        inclinedRadiation.reset();
    }
    modelobject::releaseModule();
}
