// The step of the radiation correction: the sun's course in sub-steps, the
// terrain shading, the inclined radiation per cell and the normalisation
// with the temperature correction.

#include <cmath>

#include "framework/parallel_loops.h"
#include "meteo/expokorrklasse.h"
#include "meteo/exposition_physics.h"

// Narrows the column loop of a row. Rows past the end of the list get all columns, so the range
// only saves time and callers still test each cell with isComputedCell.
ColumnRange expokorrklasse::columnsOf(int r) const {
    if (rowColumnRange && r < static_cast<int>(rowColumnRange->size()))
        return (*rowColumnRange)[static_cast<std::size_t>(r)];
    return ColumnRange{1, ncols};
}

// A missing domain or master grid excludes nothing; the region of this process is always tested.
bool expokorrklasse::isComputedCell(int r, int c) const {
    if (domainGrid && domainGrid[r][c] == nodata_value) return false;
    if (!regionReader.contains(r, c)) return false;
    if (responseUnitMode && masterHruGrid && masterHruGrid[r][c] == nodata_value) return false;
    return true;
}

// Tests the grids as well as the method, since "corr_temperature" is not made when the run has no
// temperature.
bool expokorrklasse::correctsTemperature() const {
    return (correctionMethod == 2 || correctionMethod == 4) && correctedTemperature && temperature;
}

void expokorrklasse::copyTemperatureNight() {
    // The test of the copy matters: without it temperatureNight is the temperature grid itself.
    // The limit has to agree with longestSubDailyStep in the constructor's file, which decides
    // whether the copy is made.
    if (!temperature || !(timeStep > 720.0) || !temperatureNightCopy) return;
    for (int r = firstRow; r <= lastRow; ++r) {
        const ColumnRange range = columnsOf(r);
        for (int c = range.first; c <= range.last; ++c)
            if (isComputedCell(r, c)) temperatureNight[r][c] = temperature[r][c];
    }
}

// The callable must be generic: it receives double rows from the grid or unsigned char rows from
// the mask, and is compiled for both.
template <typename Use>
void expokorrklasse::withShadow(Use&& use) {
    if (shadow) {
        use(shadow.rows());
        return;
    }
    use(shadowMaskRows.data());
}

void expokorrklasse::resetShadow() {
    // When the rows span the whole grid, the region test is dropped and all domain columns are
    // cleared, because the terrain shading works on the full area and would otherwise leave old
    // shadows in other regions.
    const bool allColumns = shadowFirstRow == 1 && shadowLastRow == nrows;
    withShadow([&](auto shading) {
#pragma omp parallel for schedule(dynamic, 1) \
    if (countedFork(parallelPays(cellCount(shadowFirstRow, shadowLastRow, ncols))))
        for (int r = shadowFirstRow; r <= shadowLastRow; ++r) {
            const ColumnRange range = allColumns ? ColumnRange{1, ncols} : columnsOf(r);
            for (int c = range.first; c <= range.last; ++c) {
                if (domainGrid && domainGrid[r][c] == nodata_value) continue;
                if (!allColumns && !regionReader.contains(r, c)) continue;
                if (responseUnitMode && masterHruGrid && masterHruGrid[r][c] == nodata_value) continue;
                shading[r][c] = 0;
            }
        }
    });
}

void expokorrklasse::computeStep(int minute, int hour, int day, int month, int year) {
    // Comes before the test of active so that the night copy follows the temperature while the
    // module is off.
    copyTemperatureNight();
    if (active == 0) return;
    // With an interval of 3, the counter goes 1, 2, 3 after a computing step; at 3 this test fails
    // and the next computation is due.
    if (stepCounter < recomputeInterval) {
        // Between computing steps the factors stay; the temperature they
        // correct is the current one.
        ++stepCounter;
        refreshCorrectedTemperature();
        return;
    }
    stepCounter = 1;
    computeCorrection(minute, hour, day, month, year);
}

void expokorrklasse::computeCorrection(int minute, int hour, int day, int month, int year) {
    setMeteoTime(minute, hour, day, month, year, nullptr, nullptr);
    // A module asked for "Shadow": the grid holds the shading from now on.
    if (shadow && !shadowMaskCells.empty()) {
        // Assigning empty vectors gives up the mask, which withShadow no longer uses once the grid
        // exists.
        shadowMaskCells = {};
        shadowMaskRows = {};
    }
    horizontalRadiationSum = 0.0;
    double sunriseHour = 0.0;
    double sunsetHour = 0.0;
    sunriseSunset(day, month, latitude, longitude, sunriseHour, sunsetHour);

    // Every cell starts the step on its own: the rows in parallel where that pays.
    const bool withTemperature = correctsTemperature();
    // Null unless a module looked the grid up, hence the tests before each write.
    double** const inclined = inclinedRadiation.rows();
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallelPays(cellCount(firstRow, lastRow, ncols))))
    for (int r = firstRow; r <= lastRow; ++r) {
        if (withTemperature)
            for (int c = 1; c <= ncols; ++c) correctedTemperature[r][c] = nodata_value;
        const ColumnRange range = columnsOf(r);
        for (int c = range.first; c <= range.last; ++c) {
            if (!isComputedCell(r, c)) continue;
            // The corrected grid is first set to nodata over the full row, then computed cells
            // start from the uncorrected temperature, so cells outside the computation stay
            // nodata.
            if (withTemperature) correctedTemperature[r][c] = temperature[r][c];
            radiationCorrection[r][c] = 0.0;
            if (inclined) inclined[r][c] = 0.0;
        }
    }

    // The step in hours of local standard time.
    const double h = hour + getDataTimeShift() + minute / 60.0;
    const double stepHours = timeStep / 60.0;
    // The given time is the end of the step, and 0.01 hours of slack keeps rounding from dropping
    // the last sub-step.
    stepEnd = h + 0.01 + localTimeShift;
    subStepHours = stepHours / splittingCount;
    // Middle of the first sub-step. For h = 12, a 60-minute step, 4 splittings and no shift: 12 -
    // 0.875 = 11.125, followed by 11.375, 11.625 and 11.875; 12.125 is past the end at 12.01 and
    // stops the loop.
    subStepMiddle = h - (1.0 - 0.5 / splittingCount) * stepHours + localTimeShift;
    const double s = subStepHours;
    // Only process 0 holds the shading rows of the whole terrain; with response units no terrain
    // shading is computed and the cells stay unshaded.
    const bool shading = (correctionMethod == 1 || correctionMethod == 2) && !responseUnitMode && processRank == 0;

    while (subStepMiddle < stepEnd) {
        const double m = subStepMiddle;
        const exposition::SubStepDaylight light = exposition::subStepDaylight(m - s / 2.0, m + s / 2.0, s,
                                                                              sunriseHour, sunsetHour);
        darkBeforeSunrise = light.darkBeforeSunrise;
        darkAfterSunset = light.darkAfterSunset;
        nightFraction = light.nightFraction;
        dayFraction = light.dayFraction;
        isNightStep = light.isNight ? 1 : 0;

        SubStepSun sun;
        sun.night = light.isNight;
        if (!light.isNight) {
            double azimuth = 0.0;
            double sunElevationRad = 0.0;
            // The sun is taken at the middle of the lit part, not of the sub-step. For 6.0 to 7.0
            // with sunrise at 6.4: 6.5 + 0.4 + (0.6 - 1) / 2 = 6.7, halfway between 6.4 and 7.0.
            sunPosition(day, month, latitude, longitude, m + light.darkBeforeSunrise + (light.dayFraction - 1.0) * s / 2.0,
                        azimuth, sunElevationRad);
            sun.azimuth = azimuth;
            sun.elevation = sunElevationRad;
            sun.zenith = pi / 2.0 - sunElevationRad;
            sun.cz = std::cos(sun.zenith);
            sun.radiation = exposition::clearSkyRadiation(sunElevationRad, sun.cz, light.dayFraction, s);
        }
        clearSkyRadiation = sun.radiation;
        // Radiation on a horizontal surface, the denominator of the later ratio. A night sub-step
        // keeps radiation 0 and adds nothing.
        horizontalRadiationSum += sun.radiation * sun.cz;
        // Has to precede the shading, or shadows of the previous sun position would remain; the
        // cell loop then reads the result before the next reset.
        resetShadow();
        if (shading && !sun.night)
            withShadow([&](auto rows) {
                exposition::shadeTerrain(elevation, rows, domainGrid, nodata_value, nrows, ncols, cellsize,
                                         sun.azimuth, sun.elevation);
            });

        accumulateInclinedRadiation(sun);
        // The last argument is true while another sub-step follows and false for the final one.
        writeGridByCode(shadowIndex, true, m + s < stepEnd);
        subStepMiddle = m + s;
    }

    normaliseAndCorrectTemperature();
    writeGridByCode(radiationIndex, true, false);
    if (correctedTemperatureIndex > 0) writeGridByCode(correctedTemperatureIndex, true, false);
}

// Until the normalisation, radiationCorrection holds a running sum of inclined radiation, not a
// factor. Threads share no cell, as each works on its own rows.
void expokorrklasse::accumulateInclinedRadiation(const SubStepSun& sun) {
    const double* const* aspect = slopeAspect;
    const double* const* slope = slopeAngle;
    const double* const* sunshineGrid = sunshine;
    withShadow([&](auto shading) {
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallelPays(cellCount(firstRow, lastRow, ncols))))
        for (int r = firstRow; r <= lastRow; ++r) {
            const ColumnRange range = columnsOf(r);
            for (int c = range.first; c <= range.last; ++c) {
                if (!isComputedCell(r, c)) continue;
                // Written as a negated comparison so that it serves both doubles and bytes, and a
                // NaN counts as shaded.
                const bool shaded = !(shading[r][c] < 0.5);
                radiationCorrection[r][c] += exposition::inclinedContribution(
                    sun.night, shaded, aspect[r][c], slope[r][c], sun.azimuth, sun.zenith, sun.cz, sun.radiation,
                    sunshineGrid ? sunshineGrid[r][c] : 0.0, sunshineGrid != nullptr);
            }
        }
    });
}

// Runs once after all sub-steps; a second call would divide the factors again.
void expokorrklasse::normaliseAndCorrectTemperature() {
    const double sum = horizontalRadiationSum;
    const bool withTemperature = correctsTemperature();
    double** const inclined = inclinedRadiation.rows();
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallelPays(cellCount(firstRow, lastRow, ncols))))
    for (int r = firstRow; r <= lastRow; ++r) {
        const ColumnRange range = columnsOf(r);
        for (int c = range.first; c <= range.last; ++c) {
            if (!isComputedCell(r, c)) continue;
            // The sum must be copied before the next line overwrites it with the ratio.
            if (inclined) inclined[r][c] = radiationCorrection[r][c];
            // An inclined sum of 300 against a horizontal sum of 400 gives 0.75. A step wholly at
            // night has sum 0 and gets factor 0 instead of a division by zero.
            radiationCorrection[r][c] = sum > 0.0 ? radiationCorrection[r][c] / sum : 0.0;
            if (withTemperature) {
                const double f = sunshine ? sunshine[r][c] : 0.5;
                correctedTemperature[r][c] = exposition::correctedTemperature(
                    temperature[r][c], radiationCorrection[r][c], temperatureScaling, f, sum > 0.0);
            }
        }
    }
}

// Relies on radiationCorrection and horizontalRadiationSum still holding the results of the last
// computing step; that is why the sum is a member and is cleared only when a new computation
// starts.
void expokorrklasse::refreshCorrectedTemperature() {
    if (!correctsTemperature()) return;
    const double sum = horizontalRadiationSum;
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallelPays(cellCount(firstRow, lastRow, ncols))))
    for (int r = firstRow; r <= lastRow; ++r) {
        const ColumnRange range = columnsOf(r);
        for (int c = range.first; c <= range.last; ++c) {
            if (!isComputedCell(r, c)) continue;
            // Sunshine, like the temperature, is read afresh in each step, so the correction can
            // change while the factor stays.
            const double f = sunshine ? sunshine[r][c] : 0.5;
            correctedTemperature[r][c] = exposition::correctedTemperature(
                temperature[r][c], radiationCorrection[r][c], temperatureScaling, f, sum > 0.0);
        }
    }
}
