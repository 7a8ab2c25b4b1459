// The per-step operations: potential evapotranspiration with the radiation
// balance of the step, snow evaporation, and the bracket around the soil
// model's sub-steps that forms the real evapotranspiration.

#include <algorithm>
#include <cmath>

#include "config/land_use_table.h"
#include "config/multilayer_land_use.h"
#include "evapotranspiration/verdunstungsmodellklasse.h"
#include "framework/parallel_loops.h"

using namespace evapotranspiration;

namespace {
// Steps longer than this split the daily temperature into day and night.
constexpr double longestSubDailyStep = 720.0;
// Fractions of the step below this get no day or night evaluation.
constexpr double smallestPart = 0.01;
}  // namespace

// Gives false when either grid is absent or the cell carries no lake code (0 or less, or nodata),
// so callers need no checks of their own. The comparison is strict: a ponding equal to the limit
// does not count.
bool verdunstungsmodellklasse::lakeHasPonding(int r, int c, double above) const {
    return lakeCodes && ponding && lakeCodes[r][c] > 0.0 && lakeCodes[r][c] != nodata_value && ponding[r][c] > above;
}

// Within a lake, water is open only while some ponding stands on it; a lake cell that has run dry
// is treated as land again in that step.
bool verdunstungsmodellklasse::isOpenWater(int r, int c) const { return lakeSwitch != 0 && lakeHasPonding(r, c, 0.0); }

// Sets up what is the same for all cells of a step: the daylight fraction, the flag for steps
// without radiation, the sun's height per daylight interval and the transmissivity. computeCell
// reads these from several threads, so they must be complete before its loop starts.
void verdunstungsmodellklasse::prepareRadiation(int hour, int day, int month) {
    computeDaylightFraction();
    // With this flag set, computeCell skips the whole radiation balance and takes the sunshine
    // from sunshineMean instead. Hamon and Haude set it in every step, the other methods at night.
    noRadiation = method == hamon || method == haude || isNightStep != 0;
    daylight = DaylightIntervals{};
    // Clear-sky radiation is needed only to derive whichever of radiation and sunshine is not
    // supplied. computeCell tests the same pair before it calls clearSkyRadiation; the two
    // conditions must stay alike, or it would work with zero intervals and an old tau.
    if (noRadiation || (radiationInput && sunshine)) return;
    daylight = daylightIntervals(getTimeStep(), dayFraction);
    // The intervals count from 1, hence the extra element. The vector grows but does not shrink,
    // so daylight.count and not its size tells how many entries belong to this step.
    if (static_cast<int>(cosZenith.size()) < daylight.count + 1) cosZenith.assign(daylight.count + 1, 0.0);
    for (int i = 1; i <= daylight.count; ++i) {
        // The hour marks the end of the step, so its length is taken off first, and the sun is
        // placed at the middle of each interval. With hour 12, no shift, a 60-minute step, no dark
        // time before sunrise and one interval of 1 h, t is 12 - 1 + 0 + 0.5 = 11.5.
        const double t = (hour + dataTimeShiftHours - timeStep / 60.0) + darkBeforeSunrise + (i - 0.5) * daylight.length;
        double azimuth = 0.0, elevation = 0.0;
        sunPosition(day, month, latitude, longitude, t, azimuth, elevation);
        // The zenith angle is 90 degrees less the elevation, which is in radians here; a sun 30
        // degrees high gives 0.5. The local elevation hides the grid of the same name inside this
        // loop.
        cosZenith[i] = std::cos(3.141592653 / 2.0 - elevation);
    }
    tau = transmissivity(transmissivityMean, transmissivityAmplitude, day, month);
}

// Sub-daily steps average the relative sunshine of the day's steps for the
// night that follows.
void verdunstungsmodellklasse::keepSunshineBookkeeping() {
    // Longer steps need no sum: computeCell stores their sunshine directly.
    if (!(timeStep < longestSubDailyStep)) return;
    // A step with 5 % daylight or less counts as night here, although Penman-Monteith may still
    // evaluate a day part for it.
    const bool dayStep = dayFraction > 0.05;
    // Further steps of the same day only raise the count; computeCell adds their sunshine to
    // sunshineMean.
    if (dayStep && inDay) {
        ++dayStepCount;
        return;
    }
    if (!dayStep && !inDay) return;
    // The first day step after a night starts the sum; the first night step
    // after a day turns it into the day's mean.
    const int count = dayStepCount;
    for (int r = firstRow; r <= lastRow; ++r) {
        const ColumnRange range = columnsOf(r);
        for (int c = range.first; c <= range.last; ++c) {
            if (!isComputedCell(r, c)) continue;
            if (dayStep) sunshineMean[r][c] = 0.0;
            else sunshineMean[r][c] = count < 1 ? 0.5 : sunshineMean[r][c] / count;
        }
    }
    inDay = dayStep;
    if (dayStep) dayStepCount = 1;
}

// Runs the potential part of a step: reset the tables, prepare the values common to all cells,
// compute the cells in parallel, copy results within response units, then fill and write tables
// and grids. It has to come before computeSnowEvaporation, which uses up the potential values as
// its demand.
void verdunstungsmodellklasse::computePotentialEvapotranspiration(int minute, int hour, int day, int month, int year) {
    if (active == 0) return;
    stepMinute = minute;
    stepHour = hour;
    stepDay = day;
    stepMonth = month;
    stepYear = year;
    setMeteoTime(minute, hour, day, month, year, "pot. evaptranspir.", nullptr);
    const int yearDay = dayOfYear(day, month);
    // Index 0 holds the total over the layers, 1 to layerCount the single layers, top layer first.
    for (int l = 0; l <= layerCount; ++l) {
        potentialTable[l]->resetStep();
        interceptionTable[l]->resetStep();
    }
    potentialEvaporationTable->resetStep();
    radiationTable->resetStep();
    cloudinessTable->resetStep();
    // The order matters: prepareRadiation fixes the daylight fraction that the bookkeeping tests,
    // and the bookkeeping must zero sunshineMean on the first day step before computeCell adds to
    // it.
    prepareRadiation(hour, day, month);
    keepSunshineBookkeeping();
    // These two depend on the date alone, so they are found once per step;
    // computePenmanMonteithCell scales them for each cell under the same limit on the step length.
    if (timeStep > longestSubDailyStep && method == penmanMonteith) {
        amplitudeOfDay = temperatureAmplitude(temperatureAmplitudes, day, month);
        annualTermOfDay = annualTerm(annualVariability, yearDay);
    }

    const int first = firstRow, last = lastRow;
    // A Penman-Monteith layer costs about ten work units (station distances):
    // the example's 1200 cells of two layers ran slower on eight threads than
    // on one beside busy processes when counted as forty.
    const bool fromCells = radiationTablesFromCells;
    if (fromCells) {
        radiationTable->startRows(first, last);
        cloudinessTable->startRows(first, last);
    }
    double** const radiationGrid = correctedRadiation.rows();
    double** const cloudinessOfCells = cloudinessGrid.rows();
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallelPays(cellCount(first, last, ncols), 10 * layerCount)))
    for (int r = first; r <= last; ++r) {
        const ColumnRange range = columnsOf(r);
        for (int c = range.first; c <= range.last; ++c) {
            const CellRadiation cell = computeCell(r, c, day, month);
            // Cells outside the area and copies within a response unit have no radiation of their
            // own, so they leave the grids and row sums untouched.
            if (!cell.computed) continue;
            if (radiationGrid) radiationGrid[r][c] = cell.radiation;
            if (cloudinessOfCells) cloudinessOfCells[r][c] = cell.cloudiness;
            // When the tables are fed from here, addPotentialStatistics leaves them out; otherwise
            // each cell would be counted twice.
            if (!fromCells) continue;
            const int zone = zoneOf(r, c);
            radiationTable->addToRow(r, c, zone, cell.radiation, 1.0);
            cloudinessTable->addToRow(r, c, zone, cell.cloudiness, 1.0);
        }
    }
    if (fromCells) {
        radiationTable->finishRows();
        cloudinessTable->finishRows();
    }

    // The copying waits for the end of the parallel loop because a unit's source cell may lie in a
    // row another thread is still computing. Until then computeCell has left nodata in the copies.
    if (masterHruGrid) {
        for (int r = firstRow; r <= lastRow; ++r) {
            const ColumnRange range = columnsOf(r);
            for (int c = range.first; c <= range.last; ++c) {
                if (!isComputedCell(r, c) || !isResponseUnitCopy(r, c)) continue;
                for (int l = 0; l <= layerCount; ++l) {
                    copyFromUnit(r, c, potentialTranspiration[l].rows());
                    copyFromUnit(r, c, potentialInterception[l].rows());
                }
                for (double** g : {potentialEvaporation.rows(), correctedRadiation.rows(), cloudinessGrid.rows()})
                    copyFromUnit(r, c, g);
            }
        }
    }
    // Comes after the copying, so that every cell of a response unit enters the zone sums, and
    // before finishStep closes the rows.
    addPotentialStatistics();
    for (int l = 0; l <= layerCount; ++l) {
        potentialTable[l]->finishStep(year, month, day, hour, minute);
        writeGridByCode(potentialIndex[l], true, false);
        interceptionTable[l]->finishStep(year, month, day, hour, minute);
        writeGridByCode(interceptionIndex[l], true, false);
    }
    potentialEvaporationTable->finishStep(year, month, day, hour, minute);
    writeGridByCode(potentialEvaporationIndex, true, false);
    radiationTable->finishStep(year, month, day, hour, minute);
    cloudinessTable->finishStep(year, month, day, hour, minute);
}

void verdunstungsmodellklasse::addPotentialStatistics() {
    // Each table that is on takes its rows in parallel (row sums merged in
    // row order, the same for every thread count).
    const bool parallel = parallelPays(cellCount(firstRow, lastRow, ncols));
    // The value function is called only for a table that is on. A grid that was not allocated may
    // therefore be passed as null as long as its table is off.
    const auto add = [&](zonalstatistic& table, auto value) {
        if (!table.isOn()) return;
        table.addRows(firstRow, lastRow, parallel, [&](int r, auto&& addCell) {
            const ColumnRange range = columnsOf(r);
            for (int c = range.first; c <= range.last; ++c)
                if (isComputedCell(r, c)) addCell(c, zoneOf(r, c), value(r, c), 1.0);
        });
    };
    // Only Penman-Monteith feeds the tables of the single layers; the other methods give one value
    // for the whole cell, which goes into the tables of index 0 below.
    if (method == penmanMonteith) {
        for (int l = 1; l <= layerCount; ++l) {
            const LayerGrids& g = layers[l];
            double** pot = potentialTranspiration[l].rows();
            double** eip = potentialInterception[l].rows();
            // A layer without land use enters as 0 rather than being left out, so the mean refers
            // to the whole zone and not just to the part where the layer exists.
            add(*potentialTable[l], [&](int r, int c) { return g.landUse(r, c) != nodata_value ? pot[r][c] : 0.0; });
            add(*interceptionTable[l], [&](int r, int c) { return g.landUse(r, c) != nodata_value ? eip[r][c] : 0.0; });
        }
    }
    for (auto [table, grid] : {std::pair{potentialTable[0].get(), potentialTranspiration[0].rows()},
                               std::pair{interceptionTable[0].get(), potentialInterception[0].rows()},
                               std::pair{potentialEvaporationTable.get(), potentialEvaporation.rows()}})
        add(*table, [values = grid](int r, int c) { return values[r][c]; });
    if (radiationTablesFromCells) return;
    for (auto [table, grid] : {std::pair{radiationTable.get(), correctedRadiation.rows()},
                               std::pair{cloudinessTable.get(), cloudinessGrid.rows()}})
        add(*table, [values = grid](int r, int c) { return values[r][c]; });
}

// Computes radiation and potential values of one cell and returns radiation and cloudiness for the
// caller to store. It writes grid values at its own r and c only, which lets the rows run in
// parallel. The result's computed flag tells the caller whether there is anything to store.
verdunstungsmodellklasse::CellRadiation verdunstungsmodellklasse::computeCell(int r, int c, int day, int month) {
    CellRadiation cell;
    if (!isComputedCell(r, c) || isResponseUnitCopy(r, c)) {
        for (int l = 0; l <= layerCount; ++l) {
            potentialTranspiration[l][r][c] = nodata_value;
            if (potentialInterception[l]) potentialInterception[l][r][c] = nodata_value;
        }
        potentialEvaporation[r][c] = nodata_value;
        return cell;
    }
    cell.computed = true;
    const double t = temperature[r][c];
    const int stepMinutes = getTimeStep();
    double u = 0.0, s = 0.0, sw = 0.0, radiation = 0.0, cellAlbedo = 0.0;
    if (!noRadiation) {
        double clearSky = 0.0;
        if (!(radiationInput && sunshine)) {
            const double p = airPressure ? airPressure[r][c] : barometricPressure(elevation[r][c], t);
            // Only reached without the complete pair of inputs, the case for which
            // prepareRadiation has filled cosZenith and tau.
            clearSky = clearSkyRadiation(cosZenith, daylight.count, daylight.length, tau, p);
        }
        if (sunshine) {
            s = sunshine[r][c];
            // u is the share of clear-sky radiation that reaches the ground, s the relative
            // sunshine. Given sunshine leads to u through the polynomial cg; otherwise u comes
            // from measured over clear-sky radiation and s is derived from it. With neither, or
            // with no clear-sky radiation, both stay 0.
            u = cubic(cg, s);
        } else if (clearSky > 0.0 && radiationInput) {
            // The clamp catches measurements above the clear-sky value: 550 against 500 gives 1.0,
            // not 1.1.
            u = std::clamp(radiationInput[r][c] / clearSky, 0.0, 1.0);
            s = relativeSunshine(cs, x0, u);
        }
        if (!radiationInput) {
            // The correction acts only on the part of u above cg[0], the share that remains
            // without sunshine and is later passed on as the diffuse fraction. With cg[0] 0.2, u
            // 0.7 and a correction of 1.2 the factor is 0.2 + 0.5 * 1.2 = 0.8.
            radiation = radiationCorrection ? clearSky * (cg[0] + (u - cg[0]) * radiationCorrection[r][c]) : clearSky * u;
        } else if (radiationCorrection) {
            // For measured radiation the correction is weighted with the sunshine: cg[0] 0.2, s
            // 0.5 and a correction of 1.2 give 0.8 * 0.5 * 0.2 + 1 = 1.08. Without sunshine the
            // measured value stays as it is.
            radiation = ((1.0 - cg[0]) * s * (radiationCorrection[r][c] - 1.0) + 1.0) * radiationInput[r][c];
            // The input grid itself is changed, and computePenmanMonteith reads it again when it
            // holds net radiation. The grid needs fresh values in every step, since a second pass
            // over the same ones would apply the factor twice.
            radiationInput[r][c] = radiation;
        } else {
            radiation = radiationInput[r][c];
        }
        // Sub-daily steps sum the day's sunshine; longer steps keep the last
        // day step's value for the steps without radiation.
        if (timeStep < longestSubDailyStep) sunshineMean[r][c] += s;
        else sunshineMean[r][c] = s;
        // The limit grows with the daylight hours of the step: 60 minutes of full day allow 1260,
        // a 1440-minute step with half of it day allows 1260 * 24 * 0.5 = 15120. It applies after
        // the write-back, so the input grid keeps the uncapped value.
        radiation = std::min(radiation, 1260.0 * (timeStep / 60.0) * dayFraction);
        cellAlbedo = isOpenWater(r, c) ? albedoOpenWater : albedo[r][c];
        sw = (1.0 - cellAlbedo) * radiation;
        cell.cloudiness = cloudiness(u);
    } else {
        // Carries the sunshine of the past day into steps without radiation; u, sw and the albedo
        // stay 0.
        s = sunshineMean[r][c];
        cell.cloudiness = 0.5;
    }
    cell.radiation = radiation;
    // Penman-Monteith adds its layers onto this zero, and the two real grids start the step empty
    // before the snow and soil parts work on them.
    potentialEvaporation[r][c] = 0.0;
    realEvaporation[r][c] = 0.0;
    snowEvaporation[r][c] = 0.0;

    if (method == penmanMonteith) {
        computePenmanMonteithCell(r, c, u, s, sw);
        return cell;
    }
    double etp = 0.0;
    if (method == hamon) {
        etp = hamonEvaporation(hamonMonthlyFactor(pec, day, month), dayFraction, t, stepMinutes);
        // The land use code serves directly as index into the table; codes of 0 or less keep the
        // factor 1.
        const int position = static_cast<int>(layers[1].landUse(r, c));
        const double factor = landUseTable && position > 0 ? landUseTable[position].getETPHamonFactor() : 1.0;
        // A land use factor other than 1 takes precedence; the open-water correction applies only
        // where the table leaves the value unchanged, so the two are never multiplied.
        if (factor != 1.0) etp *= factor;
        else if (lakeSwitch != 0 && ponding && lakeCodes && ponding[r][c] > 5.0 && lakeCodes[r][c] != nodata_value)
            etp *= hamonCorrectionOpenWater;
    } else if (method == wendling) {
        // Steps without radiation take no albedo into account: R is 0.
        etp = wendlingEvaporation(radiation, cellAlbedo, fk, t, stepMinutes);
    } else if (method == haude) {
        const double es = haudeSaturationVapourPressure(t);
        // Without a humidity grid the relative humidity is vapour pressure over saturation
        // pressure, held to 0..1 because the two can disagree. One of the two grids must therefore
        // be present for this method.
        const double rh = humidity ? humidity[r][c] : std::clamp(vapourPressure[r][c] / es, 0.0, 1.0);
        etp = haudeEvaporation(t, fh[month], rh, stepMinutes);
    }
    etp = std::max(0.0, etp);
    // The soil gets the share not covered by plants: etp 4 with cover 0.75 gives 1. The
    // transpiration below still receives the full 4.
    potentialEvaporation[r][c] = (1.0 - layers[1].cover[r][c]) * etp;
    potentialTranspiration[0][r][c] = etp;
    if (potentialInterception[0]) potentialInterception[0][r][c] = etp;
    realTranspiration[0][r][c] = 0.0;
    realTranspiration[1][r][c] = 0.0;
    potentialTranspiration[1][r][c] = etp;
    if (potentialInterception[1]) potentialInterception[1][r][c] = etp;
    return cell;
}

// Gathers the inputs of one layer for either the night or the day part of a step, b being that
// part's fraction, and hands them to the free penmanMonteith function. It returns the
// transpiration. ra and the two remaining radiations are both input and output, so the caller must
// pass the same variables on from layer to layer.
double verdunstungsmodellklasse::computePenmanMonteith(int layer, int r, int c, double t, double b, int isDay,
                                                      double& soilEvaporation, double& interceptionEvaporation,
                                                      double& ra, double& remainingNight, double& remainingDay,
                                                      double s, double sw, double cumulativeLai) {
    const LayerGrids& g = layers[layer];
    PenmanMonteithLayer in;
    in.temperature = t;
    in.b = b;
    in.isDay = isDay != 0;
    in.stepMinutes = getTimeStep();
    in.pressure = airPressure ? airPressure[r][c] : barometricPressure(elevation[r][c], t);
    // Derived from humidity, the vapour pressure follows the temperature handed in, so the day and
    // night parts of one step get different values.
    in.vapourPressure = vapourPressure ? vapourPressure[r][c] : saturationVapourPressure(t) * humidity[r][c];
    in.windSpeed = windSpeed[r][c];
    in.topLayer = layer == 1;
    // A layer is also the lowest when the next one has no leaf area in this cell. The comparison
    // with layerCount comes first and keeps layer + 1 within the layers.
    in.lowestLayer =
        layerCount == 1 || layer == layerCount || layers[layer + 1].leafAreaIndex[r][c] == nodata_value;
    // Water can replace the lowest layer only; plant layers above it keep their own leaf area,
    // cover and roughness.
    in.openWater = in.lowestLayer && isOpenWater(r, c);
    in.lai = in.openWater ? 0.0 : g.leafAreaIndex[r][c];
    in.cover = in.openWater ? 0.0 : g.cover[r][c];
    in.rsc = in.openWater ? 0.0 : g.canopyResistance[r][c];
    in.rsi = g.interceptionResistance[r][c];
    in.z0 = in.openWater ? z0OpenWater : g.roughness[r][c];
    if (layerCount >= 2) {
        const int position = static_cast<int>(multiLayerLandUse(r, c));
        // Outside the table's range, or with a single layer, extinction and laiScale keep the
        // defaults of the input struct.
        if (position >= 1 && multiLayerLandUseTable) {
            in.extinction = multiLayerLandUseTable[position].getK_extinct();
            in.laiScale = multiLayerLandUseTable[position].getLAI_scale();
        }
    }
    in.cumulativeLai = cumulativeLai;
    in.soilResistance = soilResistance[r][c];
    in.hasNetRadiation = netRadiationInput;
    in.netRadiation = netRadiationInput ? radiationInput[r][c] : 0.0;
    in.shortWave = sw;
    in.sunshine = s;
    in.diffuseFraction = cg[0];
    PenmanMonteithCarry carry{ra, remainingNight, remainingDay};
    const PenmanMonteithResult result = evapotranspiration::penmanMonteith(in, carry);
    ra = carry.ra;
    remainingNight = carry.remainingNight;
    remainingDay = carry.remainingDay;
    soilEvaporation = result.soilEvaporation;
    interceptionEvaporation = result.interception;
    return result.transpiration;
}

// Evaluates the layers of one cell from top to bottom, each for night and day, and sums them. The
// order is binding, because each layer works with the radiation and the aerodynamic resistance
// that the layers above have left.
void verdunstungsmodellklasse::computePenmanMonteithCell(int r, int c, double u, double s, double sw) {
    if (timeStep > longestSubDailyStep && u != 0.0) {
        // A scale of 0 or less leaves no amplitude (rather than 0 / 0 at sea level).
        const double decay = amplitudeElevationScale > 0.0 ? std::exp(-elevation[r][c] / amplitudeElevationScale) : 0.0;
        const double w = decay * u * amplitudeOfDay;
        // Long steps warm the day and cool the night around the given temperature, more so the
        // clearer the sky. With w 4, both fractions 0.5 and an annual term of 0.1 the day gains
        // 0.6 * 4 = 2.4 and the night loses 0.4 * 4 = 1.6. Both grids are changed in place and
        // need new values in each step.
        temperature[r][c] += (amplitudeFractionDay + annualTermOfDay) * w;
        temperatureNight[r][c] -= (amplitudeFractionNight - annualTermOfDay) * w;
    }
    potentialTranspiration[0][r][c] = 0.0;
    realTranspiration[0][r][c] = 0.0;
    // The cell's potential interception evaporation, also without its grid.
    double interceptionTotal = 0.0;
    // Carried from layer to layer: the top layer's aerodynamic resistance and
    // the radiation left for the layers below, by night and by day.
    double ra = 0.0, remainingNight = 0.0, remainingDay = 0.0, cumulativeLai = 0.0;
    for (int l = 1; l <= layerCount; ++l) {
        realTranspiration[l][r][c] = 0.0;
        // A layer that is absent here gets 0, not nodata, so sums over the layers need no test.
        // The carried radiation passes on to the next layer unchanged.
        if (layers[l].landUse(r, c) == nodata_value) {
            potentialTranspiration[l][r][c] = 0.0;
            if (potentialInterception[l]) potentialInterception[l][r][c] = 0.0;
            continue;
        }
        // Sums the leaf area above the current layer, excluding its own: layers of 3, 2 and 1 see
        // 0, 3 and 5.
        if (l >= 2 && layers[l - 1].leafAreaIndex[r][c] != nodata_value) cumulativeLai += layers[l - 1].leafAreaIndex[r][c];
        double nightT = 0.0, nightI = 0.0, nightE = 0.0, dayT = 0.0, dayI = 0.0, dayE = 0.0;
        // A part shorter than 1 % of the step is skipped and adds 0; for a step entirely in
        // daylight only the day call runs.
        if (nightFraction >= smallestPart)
            nightT = computePenmanMonteith(l, r, c, temperatureNight[r][c], nightFraction, 0, nightE, nightI, ra,
                                           remainingNight, remainingDay, s, sw, cumulativeLai);
        if (dayFraction >= smallestPart)
            dayT = computePenmanMonteith(l, r, c, temperature[r][c], dayFraction, 1, dayE, dayI, ra, remainingNight,
                                         remainingDay, s, sw, cumulativeLai);
        // The limit applies to the sum, so condensation at night offsets the day: 3.0 by day and
        // -0.5 by night give 2.5.
        potentialTranspiration[l][r][c] = std::max(0.0, dayT + nightT);
        const double interception = std::max(0.0, dayI + nightI);
        if (potentialInterception[l]) potentialInterception[l][r][c] = interception;
        potentialEvaporation[r][c] = std::max(0.0, potentialEvaporation[r][c] + dayE + nightE);
        potentialTranspiration[0][r][c] += potentialTranspiration[l][r][c];
        interceptionTotal += interception;
        potentialTranspiration[0][r][c] += potentialEvaporation[r][c];
    }
    if (potentialInterception[0]) potentialInterception[0][r][c] = interceptionTotal;
}

// Looks for the glacier grids once, at the first snow step; if they are not registered by then,
// the link stays off for the rest of the run.
void verdunstungsmodellklasse::linkGlacierSnow() {
    if (glacierSnowLooked) return;
    glacierSnowLooked = true;
    if (findGrid("SnowEvaporation_onGlacier", false) > 0 && findGrid("TotalSnowStorage_onGlacier", false) > 0) {
        glacierSnowEvaporation = optional("SnowEvaporation_onGlacier");
        glacierSolidSnow = optional("SolidSnowStorage_onGlacier");
        // Both grids are needed, the store to take from and the grid to record the loss, so every
        // later access can rely on this one flag.
        glacierSnowLinked = glacierSnowEvaporation && glacierSolidSnow;
    }
}

// Lets the snow meet the evaporation demand first and lowers the potential values of the layers
// and the soil by what it gave, so later steps see only the rest. The potential tables and grids
// have been written before this and show the full demand, as does the total at index 0.
void verdunstungsmodellklasse::computeSnowEvaporation(int minute, int hour, int day, int month, int year) {
    if (active == 0 || !solidSnowStorage) return;
    stepMinute = minute;
    stepHour = hour;
    stepDay = day;
    stepMonth = month;
    stepYear = year;
    setMeteoTime(minute, hour, day, month, year, "snow_evaporation", nullptr);
    linkGlacierSnow();
    snowEvaporationTable->resetStep();
    const bool coverOnly = snowMethod == 5 || snowMethod == 6 || snowMethod == 7 || snowMethod == 11;
    // Every cell takes from its own snow: the rows in parallel where that pays.
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallelPays(cellCount(firstRow, lastRow, ncols))))
    for (int r = firstRow; r <= lastRow; ++r) {
        const ColumnRange range = columnsOf(r);
        for (int c = range.first; c <= range.last; ++c) {
            if (!isComputedCell(r, c) || isResponseUnitCopy(r, c)) continue;
            const double g = glacierFraction ? std::clamp(glacierFraction[r][c], 0.0, 1.0) : 0.0;
            double& storage = solidSnowStorage[r][c];
            if (coverOnly) {
                // With these methods any snow on the cell blocks evaporation from plants and soil
                // entirely; nothing is taken from the store here.
                if (storage > 0.0) {
                    for (int l = 1; l <= layerCount; ++l)
                        if (layers[l].landUse(r, c) != nodata_value) potentialTranspiration[l][r][c] = 0.0;
                    potentialEvaporation[r][c] = 0.0;
                }
                continue;
            }
            snowEvaporation[r][c] = 0.0;
            if (glacierSnowLinked) glacierSnowEvaporation[r][c] = 0.0;
            // Moves the smaller of demand and store, so neither goes below zero and the amounts
            // balance: demand 2.0 with snow 1.5 evaporates 1.5, empties the store and leaves a
            // demand of 0.5.
            const auto takeFrom = [](double& demand, double& snow, double& evaporated) {
                const double x = std::min(demand, snow);
                evaporated += x;
                snow -= x;
                demand -= x;
            };
            if (g < 1.0 && storage > 0.0) {
                // The top layer draws first and the soil last, so a thin snow store may be used up
                // before the lower demands are reached.
                for (int l = 1; l <= layerCount; ++l)
                    if (layers[l].landUse(r, c) != nodata_value)
                        takeFrom(potentialTranspiration[l][r][c], storage, snowEvaporation[r][c]);
                takeFrom(potentialEvaporation[r][c], storage, snowEvaporation[r][c]);
            }
            if (g > 0.0 && glacierSnowLinked) {
                for (int l = 1; l <= layerCount; ++l) {
                    if (layers[l].landUse(r, c) == nodata_value) continue;
                    // The glacier's snow draws on a copy of the demand, so its loss does not
                    // reduce what the ice-free part of the cell can still evaporate.
                    double copy = potentialTranspiration[l][r][c];
                    takeFrom(copy, glacierSolidSnow[r][c], glacierSnowEvaporation[r][c]);
                }
                double copy = potentialEvaporation[r][c];
                takeFrom(copy, glacierSolidSnow[r][c], glacierSnowEvaporation[r][c]);
            }
        }
    }
    // Only response units have cells that copy their unit's values.
    for (int r = firstRow; r <= lastRow && masterHruGrid; ++r) {
        const ColumnRange range = columnsOf(r);
        for (int c = range.first; c <= range.last; ++c) {
            if (!isComputedCell(r, c)) continue;
            if (isResponseUnitCopy(r, c)) {
                for (int l = 0; l <= layerCount; ++l) {
                    copyFromUnit(r, c, potentialTranspiration[l].rows());
                    copyFromUnit(r, c, potentialInterception[l].rows());
                }
                // The snow store is copied along with the loss, otherwise the copies would keep
                // snow that has evaporated in their unit's source cell.
                for (double** g : {potentialEvaporation.rows(), snowEvaporation.rows(), solidSnowStorage})
                    copyFromUnit(r, c, g);
                if (glacierSnowLinked) {
                    copyFromUnit(r, c, glacierSnowEvaporation);
                    copyFromUnit(r, c, glacierSolidSnow);
                }
            }
        }
    }
    // With the energy-balance methods the snow model sets the loss of the
    // step in its own step, which comes later: the row and the grid follow
    // it (at the start of the real evapotranspiration).
    snowEvaporationPending = coverOnly;
    if (!coverOnly) writeSnowEvaporation(minute, hour, day, month, year);
}

// Fills the table and writes the grid of the snow loss, either at the end of
// computeSnowEvaporation or, for the methods where the snow model sets the loss, from
// beginRealEvapotranspiration. Clearing the flag first keeps the row from being written twice.
void verdunstungsmodellklasse::writeSnowEvaporation(int minute, int hour, int day, int month, int year) {
    snowEvaporationPending = false;
    // This list of methods must match the one in computeSnowEvaporation, which decides whether the
    // writing is put off.
    const bool coverOnly = snowMethod == 5 || snowMethod == 6 || snowMethod == 7 || snowMethod == 11;
    for (int r = firstRow; r <= lastRow; ++r) {
        const ColumnRange range = columnsOf(r);
        for (int c = range.first; c <= range.last; ++c) {
            if (!isComputedCell(r, c)) continue;
            // The snow model computed the first cell of each unit only.
            if (coverOnly && isResponseUnitCopy(r, c)) {
                copyFromUnit(r, c, snowEvaporation.rows());
                if (glacierSnowLinked) copyFromUnit(r, c, glacierSnowEvaporation);
            }
            snowEvaporationTable->addValue(r, c, zoneOf(r, c), snowEvaporation[r][c], 1.0);
        }
    }
    snowEvaporationTable->finishStep(year, month, day, hour, minute);
    writeGridByCode(snowEvaporationIndex, true, false);
}

// Opens the real evapotranspiration of the step and has to run before the soil model's sub-steps
// and finishRealEvapotranspiration.
void verdunstungsmodellklasse::beginRealEvapotranspiration(int minute, int hour, int day, int month, int year) {
    if (active == 0) return;
    stepMinute = minute;
    stepHour = hour;
    stepDay = day;
    stepMonth = month;
    stepYear = year;
    // By now the snow model has set its loss for this step, so the delayed row can be written with
    // this step's date.
    if (snowEvaporationPending) writeSnowEvaporation(minute, hour, day, month, year);
    setMeteoTime(minute, hour, day, month, year, "real evapotranspir.", nullptr);
    // Unlike the glacier link, this search is repeated in each step until the grid turns up.
    if (!interceptionLinked) {
        interceptionEvaporation = optional("interception_evaporation0");
        interceptionLinked = interceptionEvaporation != nullptr;
    }
    for (int l = 0; l <= layerCount; ++l) realTable[l]->resetStep();
    realEvaporationTable->resetStep();
}

// Sub-steps need no work here: finishRealEvapotranspiration reads the step's amounts from the real
// grids at the end.
void verdunstungsmodellklasse::computeSubStep(int, int, int, int, int) {}

// Closes the bracket: forms each cell's total from its parts, then fills and writes the tables and
// grids. It must run once per step, since without the interception grid the snow loss is added
// onto the existing total.
void verdunstungsmodellklasse::finishRealEvapotranspiration(int minute, int hour, int day, int month, int year) {
    if (active == 0) return;
    stepMinute = minute;
    stepHour = hour;
    stepDay = day;
    stepMonth = month;
    stepYear = year;
    const auto glacierAt = [&](int r, int c) {
        return glacierFraction ? std::clamp(glacierFraction[r][c], 0.0, 1.0) : 0.0;
    };
    // The cells' totals, then each table that is on takes its rows in
    // parallel (row sums merged in row order, the same for every thread count).
    const bool parallel = parallelPays(cellCount(firstRow, lastRow, ncols), layerCount + 1);
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallel))
    for (int r = firstRow; r <= lastRow; ++r) {
        const ColumnRange range = columnsOf(r);
        for (int c = range.first; c <= range.last; ++c) {
            if (!isComputedCell(r, c)) continue;
            double layerSum = 0.0;
            for (int l = 1; l <= layerCount; ++l) layerSum += realTranspiration[l][r][c];
            double& total = realTranspiration[0][r][c];
            // With the interception grid the total is built anew from its parts, for example 0.3 +
            // 0.1 + 0.5 + 2.0 = 2.9. Without it, index 0 is taken as already summed, and only the
            // snow loss is added.
            if (interceptionLinked)
                total = interceptionEvaporation[r][c] + snowEvaporation[r][c] + realEvaporation[r][c] + layerSum;
            else
                total += snowEvaporation[r][c];
        }
    }
    // A table of values shared between the free part of a cell and its glacier.
    const auto addShared = [&](zonalstatistic& table, auto free, auto onGlacier, bool split) {
        if (!table.isOn()) return;
        table.addRows(firstRow, lastRow, parallel, [&](int r, auto&& addCell) {
            const ColumnRange range = columnsOf(r);
            for (int c = range.first; c <= range.last; ++c) {
                if (!isComputedCell(r, c)) continue;
                const double g = glacierAt(r, c);
                const int z = zoneOf(r, c);
                // Splitting enters the cell as two shares, the glacier's with 0; otherwise it
                // enters once with the blended value. For a glacier share of 0.25 and a free value
                // of 2.0 the split gives 2.0 at 0.75 and 0 at 0.25, while blending with 0.4 on the
                // ice gives 1.5 + 0.1 = 1.6.
                if (split) {
                    addCell(c, z, free(r, c), 1.0 - g);
                    addCell(c, z, 0.0, g);
                } else {
                    addCell(c, z, (1.0 - g) * free(r, c) + g * onGlacier(r, c), 1.0);
                }
            }
        });
    };
    const auto none = [](int, int) { return 0.0; };
    for (int l = 1; l <= layerCount; ++l) {
        const RegisteredGridReader& landUse = layers[l].landUse;
        double** const transpiration = realTranspiration[l].rows();
        addShared(
            *realTable[l],
            [&](int r, int c) { return landUse(r, c) != nodata_value ? transpiration[r][c] : 0.0; }, none, true);
    }
    double** const total = realTranspiration[0].rows();
    // Without linked glacier grids the ice-covered share is given the cell's ordinary snow
    // evaporation.
    double** const onGlacier = glacierSnowLinked ? glacierSnowEvaporation : snowEvaporation.rows();
    addShared(
        *realTable[0], [&](int r, int c) { return total[r][c]; }, [&](int r, int c) { return onGlacier[r][c]; },
        false);
    double** const evaporation = realEvaporation.rows();
    addShared(
        *realEvaporationTable, [&](int r, int c) { return evaporation[r][c]; }, none, true);
    for (int l = 0; l <= layerCount; ++l) {
        realTable[l]->finishStep(year, month, day, hour, minute);
        writeGridByCode(realIndex[l], true, false);
    }
    realEvaporationTable->finishStep(year, month, day, hour, minute);
    writeGridByCode(realEvaporationIndex, true, false);
}
