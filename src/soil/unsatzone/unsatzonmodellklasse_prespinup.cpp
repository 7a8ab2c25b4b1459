// The soil side of the temperature pre-spin-up: while the temperature
// interpolator alone steps through the whole period, every cell gathers its
// freezing and thawing degree days and its mean air temperature; at the end
// the mean annual ground temperature at about 1 m depth decides between a
// frozen and a thawed initial profile of the soil temperatures.

#include <string>

#include "config/land_use_table.h"
#include "config/soil_table.h"
#include "framework/parallel_loops.h"
#include "shell/log/logger.h"
#include "soil/heat/soil_prespinup.h"
#include "soil/unsatzone/unsat_cell_state.h"
#include "soil/unsatzone/unsatzonmodellklasse.h"

namespace {

// The values index the names below and the three member arrays for grids, storage and registry
// indexes, so the order here and in preSpinUpGridNames must stay the same.
enum PreSpinUpGrid { freezingDays, thawingDays, dailyTemperature, annualTemperature };
const char* const preSpinUpGridNames[4] = {"FreezingDegreeDays", "thawingDegreeDays", "DailyTemperature",
                                           "AnnualTemperature"};

// Minutes of a year of 365.25 days.
constexpr double minutesPerYear = 525960.0;
// Heat flux from below without a heat-flux grid (W/m2).
constexpr double defaultHeatFlux = 0.06;

}  // namespace

// Called once per time step. The first call creates the grids, each call adds the air temperature
// to a daily and a total sum, and the step that ends a day turns the daily sum into degree days.
// The three unnamed arguments are not used.
void unsatzonmodellklasse::accumulatePreSpinUpTemperatures(int minute, int hour, int, int, int) {
    if (active == 0 || heat.heatSwitch <= 0 || !airTemperature) {
        if (logger)
            *logger << "FATAL: heat transfer model not active in unsatzon_model. This is required for pre-SpinUp!"
                    << "[end-entry]";
        throw 1040;
    }
    const ColumnStateInput in = columnInput();
    if (!preSpinUpGrids[freezingDays]) {
        // The first step: the four grids, 0 in the valid cells.  A freezing
        // grid registered by another module is taken as it is.
        const int existing = findGrid(preSpinUpGridNames[freezingDays], false);
        // Only the pointer is taken and the registry index is not recorded, so the clean-up in
        // initSoilTemperaturesFromPreSpinUp does not release a grid that belongs to another
        // module.
        if (existing > 0) preSpinUpGrids[freezingDays] = (*gridRegistry)[existing].grid;
        for (int i = 0; i < 4; ++i) {
            if (preSpinUpGrids[static_cast<std::size_t>(i)]) continue;
            // Tested before the allocation, so a full registry stops the run without a grid that
            // nobody can look up.
            if (freeRegistryEntry() >= GridRegistry::refusedEntry) {
                if (logger) *logger << "FATAL: no more free grids in memory, (max. " << 1000 << ")!" << "[end-entry]";
                throw 12;
            }
            OwnedGrid& grid = preSpinUpStorage[static_cast<std::size_t>(i)];
            grid = makeGrid(firstRow, lastRow, 1, ncols);
            for (int r = firstRow; r <= lastRow; ++r)
                for (int c = 0; c <= ncols; ++c) grid[r][c] = isValidCell(in, r, c) ? 0.0 : nodata_value;
            preSpinUpGrids[static_cast<std::size_t>(i)] = grid.rows();
            preSpinUpIndexes[static_cast<std::size_t>(i)] = registerGridWithCode(
                preSpinUpGridNames[i], grid.rows(), nullptr, 0, preSpinUpGridNames[i], 0);
        }
    }
    // Two counters: the total gives the mean and the length of the period, the other counts the
    // steps summed since the last day end. A run with hourly steps that starts at noon thus closes
    // its first day with 12 steps, not 24.
    ++preSpinUpSteps;
    ++preSpinUpStepsOfDay;
    const bool endOfDay = preSpinUpStepEndsDay(hour, minute, getDataTimeShift());
    if (endOfDay) preSpinUpDayEnded = true;
    double** const freezing = preSpinUpGrids[freezingDays];
    double** const thawing = preSpinUpGrids[thawingDays];
    double** const daily = preSpinUpGrids[dailyTemperature];
    double** const annual = preSpinUpGrids[annualTemperature];
    const int stepsOfDay = preSpinUpStepsOfDay;
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallelPays(cellCount(firstRow, lastRow, ncols), 8)))
    for (int r = firstRow; r <= lastRow; ++r) {
        // Rows may be limited to their used columns; without such ranges the full width is walked.
        // The loop for the final profiles uses the same limits, so both cover the same cells.
        const ColumnRange range = rowColumnRange ? (*rowColumnRange)[static_cast<std::size_t>(r)] : ColumnRange{1, ncols};
        for (int c = range.first; c <= range.last; ++c) {
            if (!isValidCell(in, r, c)) continue;
            daily[r][c] += airTemperature[r][c];
            annual[r][c] += airTemperature[r][c];
            if (endOfDay) closePreSpinUpDay(daily[r][c], stepsOfDay, freezing[r][c], thawing[r][c]);
        }
    }
    if (endOfDay) preSpinUpStepsOfDay = 0;
}

// Turns the gathered sums into starting profiles, writes the results and removes the grids. It
// returns without a message if nothing was gathered, and afterwards the cleared pointers make a
// repeated call do nothing.
void unsatzonmodellklasse::initSoilTemperaturesFromPreSpinUp() {
    if (active == 0 || heat.heatSwitch <= 0 || !preSpinUpGrids[freezingDays]) return;
    holdGeodeticHeads();
    if (!preSpinUpDayEnded && logger)
        *logger << "WARNING: no step of the temperature pre-SpinUp ended a day (data time shift not aligned with the "
                   "time steps): no degree days were gathered."
                << "[end-entry]";
    // Step count times step length in minutes: 8766 hourly steps give 8766 * 60 / 525960 = 1.0
    // year.
    const double years = preSpinUpSteps * timeStep / minutesPerYear;
    const int steps = preSpinUpSteps;
    const int n = layerCount;
    const ColumnStateInput in = columnInput();
    double** const freezing = preSpinUpGrids[freezingDays];
    double** const thawing = preSpinUpGrids[thawingDays];
    double** const annual = preSpinUpGrids[annualTemperature];
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallelPays(cellCount(firstRow, lastRow, ncols), 16 * (n + 1))))
    for (int r = firstRow; r <= lastRow; ++r) {
        const ColumnRange range = rowColumnRange ? (*rowColumnRange)[static_cast<std::size_t>(r)] : ColumnRange{1, ncols};
        for (int c = range.first; c <= range.last; ++c) {
            if (!isValidCell(in, r, c)) continue;
            // The sum becomes the mean in place, so the grid written below holds a temperature.
            // The divisor is at least 1, because the grids exist only after a step was counted.
            annual[r][c] /= steps;
            const SoilTypeEntry& soil = soilTable[static_cast<int>(soilPositions(r, c))];
            PreSpinUpColumn column;
            // A soil type may have fewer layers than the model; the smaller number keeps the
            // profile within the type's thickness, saturation and conductivity arrays, which are
            // passed as bare pointers.
            column.n = std::min(n, soil.getLayerCount());
            column.thickness = soil.getLayerThickness().data();
            column.thetaSat = soil.theta_sat.data();
            column.theta = theta[r][c];
            column.dryConductivity = soil.DryThermalConduct.data();
            column.z = geodeticHeads[r][c];
            PreSpinUpClimate climate;
            climate.meanAirTemperature = annual[r][c];
            climate.freezingDegreeDays = freezing[r][c];
            climate.thawingDegreeDays = thawing[r][c];
            climate.years = years;
            double nf = -99999.0;
            double nt = -99999.0;
            const double landUse = landUse1 ? landUse1(r, c) : nodata_value;
            if (landUseTable && landUse > nodata_value) {
                const LandUseEntry& use = landUseTable[static_cast<int>(landUse)];
                nf = use.getNfFreezing();
                nt = use.getNfThawing();
            }
            // The land use value goes first and the general factor fills the gap. The start value
            // -99999.0 lies below the limit of -9999.0, so a cell without land use also takes the
            // general one, while a given 0.5 is kept.
            climate.nFactorFreezing = nf < -9999.0 ? heat.dTModNFactorFreezing : nf;
            climate.nFactorThawing = nt < -9999.0 ? heat.dTModNFactorThawing : nt;
            climate.heatFlux = lowerBoundaryHeatFlux ? lowerBoundaryHeatFlux[r][c] : defaultHeatFlux;
            climate.lambdaWater = heat.dTModLamWat;
            climate.lambdaIce = heat.dTModLamIce;
            preSpinUpProfile(column, climate, soilTemperature[r][c]);
        }
    }
    // The daily temperature is left out, since it is only a working sum within the day.
    for (int i : {freezingDays, thawingDays, annualTemperature})
        writeGrid(preSpinUpGridNames[i], preSpinUpGrids[static_cast<std::size_t>(i)], writeAsciiGrids,
                  writeDoubleGrids, writeNetcdfGrids);
    writeStack("Soil_Temperature_Stack", soilTemperature, n, writeAsciiGrids, writeDoubleGrids, writeNetcdfGrids);
    // The grids made here go; the profile set here is the one the run starts from.
    for (std::size_t i = 0; i < 4; ++i) {
        // An index above 0 exists only for grids registered here. The registry entry goes before
        // the storage is freed, so that it never points to released memory.
        if (preSpinUpIndexes[i] > 0) releaseGrid(preSpinUpIndexes[i]);
        preSpinUpIndexes[i] = 0;
        preSpinUpStorage[i] = OwnedGrid();
        preSpinUpGrids[i] = nullptr;
    }
    temperatureProfilePending = false;
}
