// The snow step: the parallel cell loop of accumulation and melt, and the
// end of the step with the copy onto the response units, the slides, the
// statistics rows and the grid output.

#include <algorithm>
#include <cmath>

#include "config/land_use_table.h"
#include "config/spin_up.h"
#include "config/tracer_table.h"
#include "framework/parallel_loops.h"
#include "shell/log/logger.h"
#include "snow/glacier_physics.h"
#include "snow/schneemodellklasse.h"

// Gives the span of columns that a loop over row r visits, both ends included. Without a range
// table, or for a row beyond its end, the whole row from 1 to ncols is taken. The index is cast to
// an unsigned type, so r must not be negative.
ColumnRange schneemodellklasse::columnsOf(int r) const {
    if (rowColumnRange && r < static_cast<int>(rowColumnRange->size()))
        return (*rowColumnRange)[static_cast<std::size_t>(r)];
    return ColumnRange{1, ncols};
}

// The domain grid is asked first, then the region reader; without a domain grid the region reader
// alone decides. The cell loop, the copy onto the response units and the statistics share this
// test, so a cell left out of the computation adds no row to a table either.
bool schneemodellklasse::isComputedCell(int r, int c) const {
    if (domainGrid && domainGrid[r][c] == nodata_value) return false;
    if (!regionReader.contains(r, c)) return false;
    return true;
}

// Statistics zones: the ranking of the soil model's zone grid.
int schneemodellklasse::zoneOf(int r, int c) const {
    // Adding 0.5 before floor rounds to the nearest code, so a stored 6.9999 becomes 7 and not 6.
    // Nodata and codes outside the ranking both end as 0, which callers such as glacierYear treat
    // as no zone.
    const double v = zoneGrid[r][c];
    if (v == nodata_value) return 0;
    const int code = static_cast<int>(std::floor(v + 0.5));
    return code >= 0 && code < static_cast<int>(zones.codeToIndex.size())
               ? zones.codeToIndex[static_cast<std::size_t>(code)]
               : 0;
}

// Runs the snow kernel once for the weight w of the step, with S and L passed by reference. The
// return value is a potential that may exceed the snow present, and it is not taken from S here.
// The caller has to limit it, as computeGlacierCell does with min(e, Sg).
double schneemodellklasse::computeCellSnow(int row, int col, double T, double w, double P, double& snowFraction,
                                           double& S, double& L, double extraSolid, double& depositionGain) {
    snow::KernelInput in;
    in.temperature = T;
    in.weight = w;
    in.precipitation = P;
    in.extraSolid = extraSolid;
    snow::EnergyCell energy;
    // The energy cell lives on the stack and the kernel input only points to it, so it is filled
    // before the call and stored back after it. Without a snow temperature grid the pointer stays
    // unset and the kernel gets no energy balance.
    if (snowTemp.grid) {
        prepareEnergyCell(row, col, energy, false);
        energy.input.albedo = albedo[row][col];
        in.energy = &energy;
    }
    const snow::KernelResult r = snow::cellSnowCall(kernel, in, S, L);
    if (snowTemp.grid) storeEnergyCell(row, col, energy);
    snowFraction = r.snowfall;
    depositionGain = r.depositionGain;
    return r.meltPotential;
}

// The land-use grid holds a position in the land-use table, counted from 1. Where there is no
// table, no position or a position below 1, the albedo already in the cell is returned, so the
// cell keeps its last value.
double schneemodellklasse::landUseAlbedo(int r, int c, int julianDay) const {
    const double position = landUse[1](r, c);
    if (!landUseTable || position == nodata_value) return albedo[r][c];
    // Rounds to the nearest whole position: 2.9999 gives 3, while 0.4 gives 0 and falls back to
    // the cell's albedo.
    const int p = static_cast<int>(std::floor(position + 0.5));
    if (p < 1) return albedo[r][c];
    return landUseTable[static_cast<std::size_t>(p)].getAlbedoForDay(*logger, julianDay, elevation[r][c], 1, r, c);
}

// Sets the parameters that hold for the whole step, empties the tables and then computes the cells
// row by row. The tables get their rows later, in finishStep, because copies and slides still
// change the snow before it is counted.
void schneemodellklasse::computeStep(int minute, int hour, int day, int month, int year) {
    if (active == 0) return;
    setMeteoTime(minute, hour, day, month, year, nullptr, nullptr);
    stepMinute = minute;
    stepHour = hour;
    stepDay = day;
    stepMonth = month;
    stepYear = year;
    // The kernel parameters are filled once, before the threads start; the cells then share them.
    // A parameter that varies by cell belongs in the kernel input instead.
    kernel.method = method;
    kernel.T0R = T0R;
    kernel.T0 = T0;
    kernel.transzone = transzone;
    kernel.CRFR = CRFR;
    kernel.ddf = snow::monthlyValueOfDay(monthlyDDF, day, month);
    kernel.windConst = snow::monthlyValueOfDay(monthlyWindConst, day, month);
    kernel.windSlope = snow::monthlyValueOfDay(monthlyWindSlope, day, month);
    kernel.seasonalMeltFactor = seasonalMeltFactor(day, month);
    kernel.stepsPerDay = stepsPerDay;
    if (snowTemp.grid) beginEnergyStep();
    computeDaylightFraction();
    for (auto* t : {&outflowTable, &meltTable, &storageTable, &daysTable, &ageTable, &snowTable, &rainTable,
                    &albedoTable, &snowTempTable, &surfTempTable, &inputMassTable, &mobileMassTable, &depositionTable,
                    &thawTable})
        if (*t) (*t)->resetStep();
    // Sets Aice and Asnow for the date. This has to come before the cell loop, since
    // computeGlacierCell copies both into its melt parameters.
    if (glacierMethod != 0) {
        beginGlacierStep(day, month);
        for (auto* t : glacierTables())
            if (*t) (*t)->resetStep();
    }
    for (int n = 1; n <= heldTracers(); ++n) tracerStorage[static_cast<std::size_t>(n)].statistics->resetStep();
    for (GlacierSnowTracer& t : glacierSnowTracers) {
        std::fill(t.firnInput.begin(), t.firnInput.end(), 0.0);
        std::fill(t.snowInput.begin(), t.snowInput.end(), 0.0);
    }
    if (interceptionFirst) linkInterceptionTracers();
    const int julianDay = LandUseEntry::computeJulianDay(day, month, year);

    // The land-use albedo may end the run, and so may a dump with close after
    // dump; the first error is raised after the loop, never from inside it.
    // After a request to stop the loop takes no further rows.
    int failure = 0;
    // The flag is a member and keeps its value between steps, so without this reset a stop in an
    // earlier step would make the loop skip all rows.
    stopCellLoop = false;
    const int first = firstRow, last = lastRow;
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallelPays(cellCount(first, last, ncols))))
    // Rows are handed out one at a time because their work differs with the column range and the
    // number of cells passed over.
    for (int r = first; r <= last; ++r) {
        // An OpenMP loop cannot be left with break, so after a stop the remaining rows are passed
        // over. The break further down leaves only the column loop of its own row.
        if (stopCellLoop) continue;
        const ColumnRange range = columnsOf(r);
        for (int c = range.first; c <= range.last; ++c) {
            // A cell without a value in the master grid is not computed; finishStep gives it the
            // state of its unit's first cell through copyFromUnit.
            if (!isComputedCell(r, c) || (masterHruGrid && masterHruGrid[r][c] == nodata_value)) continue;
            int code = 0;
            // An exception must not leave a parallel region, so a thrown int is turned into a code
            // here. The dump check reports through the same code, and zero means the cell went
            // through.
            try {
                computeCell(r, c, julianDay);
                code = SnowDumpCheck(r, c, temperature[r][c]);
            } catch (int thrown) {
                code = thrown;
            }
            if (code != 0) {
#pragma omp critical(snowCellFailure)
                // The critical section keeps the code that arrives first. With several threads
                // this need not be the code of the lowest row.
                if (failure == 0) failure = code;
                stopCellLoop = true;
                break;
            }
        }
    }
    // Thrown after the threads have joined. Cells finished before the stop already hold their new
    // state, while others still hold the old one.
    if (failure != 0) throw failure;
}

// Works on a local copy of the cell's snow state, which one of two branches advances, and writes
// it back at the end. The tracer calls frame the water calls: tracersIn needs the pack's water
// before the step, tracersOut the outflow and what is left after it.
void schneemodellklasse::computeCell(int r, int c, int julianDay) {
    const double T = temperature[r][c];
    snow::EnergyCell energy;
    if (snowTemp.grid) prepareEnergyCell(r, c, energy, true);
    startLayeredCell(r, c, T);
    // Cleared ahead of the albedo lookup, which may throw, so a cell that fails there is left with
    // no outflow rather than that of the step before.
    outflow.grid[r][c] = 0.0;
    if (meltOutflow.grid) meltOutflow.grid[r][c] = 0.0;
    snow::CellSnowState state{solid.grid[r][c], liquid.grid[r][c], snowAge.grid[r][c]};
    // This albedo uses the snow age before the step and feeds the energy balance below. The one
    // set after the melt uses the new age and a limit of 5.0: a pack that stays at 4.0 melts with
    // the snow albedo but is stored with the land-use albedo.
    albedo[r][c] = state.solid + state.liquid <= 2.5 ? landUseAlbedo(r, c, julianDay)
                                                     : snow::snowAlbedo(ALBsnow_min, ALBsnow_max, state.age, T);
    double g = 0.0;
    if (glacierGrid) {
        // computeGlacierCell sets the snow melt only when the liquid exceeds what the snow can
        // hold, and it adds to the firn melt. Without these zeros the last step's melt would be
        // counted again.
        snowMeltOnGlacier.grid[r][c] = 0.0;
        meltFirn.grid[r][c] = 0.0;
        meltIce.grid[r][c] = 0.0;
        glacierOld.grid[r][c] = glacierGrid[r][c];
        // Negative values count as no glacier. The kind codes of the methods without a moving firn
        // column, 1 for ice and 2 for firn, both become a full share of 1.
        g = std::clamp(glacierGrid[r][c], 0.0, 1.0);
    }

    // This input serves cells without glacier in full. The glacier branch takes only the
    // precipitation and the layers from it and builds its own input, so a new field set here does
    // not reach computeGlacierCell by itself.
    snow::CellStepInput in;
    in.precipitation = precipitation[r][c];
    in.temperature = T;
    // The time step is in minutes. A daily step of 1440 is split into a night and a day call; a
    // step of exactly 720 is still computed in one.
    if (timeStep > 720.0) {
        in.twoCalls = true;
        in.nightTemperature = temperatureNight[r][c];
        in.nightFraction = nightFraction;
        in.dayFraction = dayFraction;
    }
    if (depositionIndex) in.depositionIndex = depositionIndex[r][c];
    if (canopyUnloadSolid) in.extraSolid = canopyUnloadSolid[r][c];
    // The flag needs a lake code and standing water in the cell together, so a lake cell that has
    // fallen dry is treated like land. The pointers are tested before they are indexed.
    in.rainOnly = lakeSwitch != 0 && lakeCodes && ponding && lakeCodes[r][c] > 0.0 && ponding[r][c] > 0.0;
    if (windSpeed) in.windSpeed = windSpeed[r][c];
    if (vapourPressure) in.vapourPressure = vapourPressure[r][c];
    if (radiationCorrection) {
        in.hasRadiationCorrection = true;
        in.radiationCorrection = radiationCorrection[r][c];
    }
    CellLayers layers(*this, r, c);
    if (layerSolid) in.layers = &layers;
    if (snowTemp.grid) {
        energy.input.albedo = albedo[r][c];
        in.energy = &energy;
    }
    snow::CellStepResult result;
    if (g > 0.0) {
        // Glacier method 13 runs the energy balance on the ordinary snow of
        // the cell as well; the other glacier methods melt it by degree days.
        const bool kernelOnGlacier = glacierMethod == 13 && snowTemp.grid;
        // The tracers follow the snow of the part without glacier as in a
        // cell without one: the water that reaches the soil carries them.
        if (heldTracers() > 0)
            tracersIn(r, c, state.solid + state.liquid, in.precipitation,
                      g < 1.0 && canopyUnloadSolid ? canopyUnloadSolid[r][c] : 0.0);
        // The snow on the glacier part takes the tracer of the same
        // precipitation and hands it to the glacier runoff with its melt.
        if (!glacierSnowTracers.empty())
            glacierTracersIn(r, c, solidOnGlacier.grid[r][c] + liquidOnGlacier.grid[r][c], in.precipitation);
        // Changes the local state by reference and the storages of the glacier part directly in
        // their grids. That is why the glacier tracer calls read those grids once before and once
        // after this line.
        result = computeGlacierCell(r, c, g, T, state, in.layers, kernelOnGlacier ? &energy : nullptr);
        if (heldTracers() > 0) tracersOut(r, c, result.outflow, state.solid, state.liquid);
        if (!glacierSnowTracers.empty())
            glacierTracersOut(r, c, snowMeltOnGlacier.grid[r][c], solidOnGlacier.grid[r][c],
                              liquidOnGlacier.grid[r][c]);
        if (kernelOnGlacier) storeEnergyCell(r, c, energy);
    } else {
        if (heldTracers() > 0) tracersIn(r, c, state.solid + state.liquid, in.precipitation, in.extraSolid);
        result = snow::snowCellStep(kernel, CWH, in, state);
        if (snowTemp.grid) storeEnergyCell(r, c, energy);
        if (heldTracers() > 0) tracersOut(r, c, result.outflow, state.solid, state.liquid);
        // Keeps the storages of the glacier part at zero while the cell has no glacier, so their
        // sum below is zero as well.
        if (glacierGrid) solidOnGlacier.grid[r][c] = liquidOnGlacier.grid[r][c] = 0.0;
        // Tracers are counted from 1 and entry 0 is left alone. With no glacier tracers the vector
        // is empty and the loop does not run.
        for (std::size_t n = 1; n < glacierSnowTracers.size(); ++n)
            glacierSnowTracers[n].stored[r][c] = glacierSnowTracers[n].melt[r][c] = 0.0;
    }

    // The grids of the step's values that no one asked for are not made.
    if (snowFractionGrid.grid) snowFractionGrid.grid[r][c] = result.snowfall;
    if (rainFractionGrid.grid) rainFractionGrid.grid[r][c] = result.rainfall;
    // With a deposition index the precipitation grid itself is overwritten by the value the step
    // returns, so later readers of the grid see that value. In a glacier cell the returned value
    // equals the input and nothing changes.
    if (depositionIndex) precipitation[r][c] = result.precipitation;
    outflow.grid[r][c] = result.outflow;
    if (meltOutflow.grid) meltOutflow.grid[r][c] = result.meltOutflow;
    solid.grid[r][c] = state.solid;
    liquid.grid[r][c] = state.liquid;
    daysSnow.grid[r][c] = result.snowDays;
    snowAge.grid[r][c] = state.age;
    albedo[r][c] = result.total <= 5.0 ? landUseAlbedo(r, c, julianDay)
                                       : snow::snowAlbedo(ALBsnow_min, ALBsnow_max, state.age, T);
    total.grid[r][c] = result.total;
    if (glacierGrid) totalOnGlacier.grid[r][c] = solidOnGlacier.grid[r][c] + liquidOnGlacier.grid[r][c];

    // The three values are copied into a local state, updated with the snow total after melt, and
    // written back.
    if (snowFreeDays) {
        snow::PermafrostState p{snowCoverDays[r][c], snowFreeDays[r][c], thawDepth[r][c]};
        snow::updatePermafrost(p, result.total, Max_SWE_SnowFree, Min_Snow_Age_Refreeze, thawCoefficient[r][c],
                               stepsPerDay);
        snowCoverDays[r][c] = p.snowCoverDays;
        snowFreeDays[r][c] = p.snowFreeDays;
        thawDepth[r][c] = p.thawDepth;
        // This line can only lower the root depth: with roots at 0.8 and thaw at 0.5 it becomes
        // 0.5, and a later thaw depth of 0.9 leaves it at 0.5.
        rootDepth[r][c] = std::min(rootDepth[r][c], p.thawDepth);
    }
}

// A cell that stands for its unit's first cell takes that cell's state.
void schneemodellklasse::copyFromUnit(int r, int c) {
    // A unit number outside 1 to the last entry leaves the cell as it is, and so does a unit whose
    // first cell lies outside the rows and columns handled here.
    const int unit = static_cast<int>(hruGrid[r][c]);
    if (unit < 1 || unit >= static_cast<int>(responseUnits->size())) return;
    const HRUDefinition& u = (*responseUnits)[static_cast<std::size_t>(unit)];
    if (u.row < firstRow || u.row > lastRow || u.column < 1 || u.column > ncols) return;
    // Grids that were not made are null and are passed over. A new grid that holds state per cell
    // has to join this list, or copied cells would keep their own old values in it.
    for (double** g : {total.grid, solid.grid, liquid.grid, daysSnow.grid, snowAge.grid, snowFractionGrid.grid,
                       rainFractionGrid.grid, albedo, outflow.grid, meltOutflow.grid, inputMass.grid, mobileMass.grid,
                       deposition.grid, snowTemp.grid, surfTemp.grid, meltFirn.grid, meltIce.grid, massBalance.grid,
                       oldMassBalance.grid, solidOnGlacier.grid, liquidOnGlacier.grid, totalOnGlacier.grid,
                       snowMeltOnGlacier.grid, surfTempOnGlacier.grid, snowTempOnGlacier.grid,
                       snowEvapOnGlacier.grid, firnTotal.grid})
        if (g) g[r][c] = g[u.row][u.column];
    // The firn levels and their total (level 0) go with the glacier state.
    if (firnStack)
        for (int k = 0; k <= firn_levels; ++k) firnStack[r][c][k] = firnStack[u.row][u.column][k];
    // The tracers of the pack and of its outflow go with their water.
    for (int n = 1; n <= heldTracers(); ++n) {
        TracerStorage& t = tracerStorage[static_cast<std::size_t>(n)];
        for (double** g : {t.concentration.rows(), t.flux.rows()})
            if (g) g[r][c] = g[u.row][u.column];
    }
    for (std::size_t n = 1; n < glacierSnowTracers.size(); ++n)
        for (double** g : {glacierSnowTracers[n].stored.rows(), glacierSnowTracers[n].melt.rows()})
            g[r][c] = g[u.row][u.column];
}

// Hands the module's own grids to the slide routine by pointer, so the snow is moved in place. The
// loops cover the whole grid rather than a band of rows, since snow passes from cell to cell.
void schneemodellklasse::slides() {
    snow::SlideGrids g;
    g.nrows = nrows;
    g.ncols = ncols;
    g.nodata = nodata_value;
    g.zone = domainGrid;
    g.slope = slopeAngle;
    for (std::size_t k = 0; k < 4; ++k) g.fraction[k] = slideFraction[k];
    g.maxDeposition = maxDepositionGrid.grid;
    g.solid = solid.grid;
    g.liquid = liquid.grid;
    g.inputMass = inputMass.grid;
    g.mobileMass = mobileMass.grid;
    g.deposition = deposition.grid;
    if (glacierGrid && totalOnGlacier.grid) {
        g.glacierShare = glacierGrid;
        g.solidOnGlacier = solidOnGlacier.grid;
        g.liquidOnGlacier = liquidOnGlacier.grid;
        g.totalOnGlacier = totalOnGlacier.grid;
    }
    // The tracers slide with the snow: as loads of the pack (an evaporating
    // tracer's concentration times the pack's water), back to concentrations
    // after the slides.
    const auto evaporating = [&](int n) { return tracerTable && tracerTable[n].evaporating == 1; };
    const auto inDomain = [&](int r, int c) { return domainGrid[r][c] != nodata_value; };
    // Both lists are indexed by the same tracer number, so the glacier tracers take part only when
    // the lists have equal length.
    const bool glacierTracers = g.glacierShare && glacierSnowTracers.size() == tracerStorage.size();
    // A concentration of 2.0 in a pack with 50 of water becomes a load of 100. Loads can be added
    // when snow moves from cell to cell, which concentrations cannot.
    const auto toLoads = [&](double** stored, double** S, double** L) {
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c)
                if (inDomain(r, c)) stored[r][c] *= S[r][c] + L[r][c];
    };
    const auto toConcentrations = [&](double** stored, double** S, double** L) {
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) {
                if (!inDomain(r, c)) continue;
                const double water = S[r][c] + L[r][c];
                // If the slides leave the cell with a load of 120 in 80 of water, the
                // concentration is 1.5. A pack emptied by the slides gets 0 instead of a division
                // by zero.
                stored[r][c] = water > 0.0 ? stored[r][c] / water : 0.0;
            }
    };
    // The loads are appended from tracer 1 on, so entry 0 of the slide lists is tracer 1. The
    // conversion has to use the water before the slides, and the one after them the water they
    // leave.
    for (int n = 1; n <= heldTracers(); ++n) {
        double** stored = tracerStorage[static_cast<std::size_t>(n)].concentration.rows();
        g.tracerLoads.push_back(stored);
        if (evaporating(n)) toLoads(stored, solid.grid, liquid.grid);
        if (!glacierTracers) continue;
        double** onGlacier = glacierSnowTracers[static_cast<std::size_t>(n)].stored.rows();
        g.glacierTracerLoads.push_back(onGlacier);
        if (evaporating(n)) toLoads(onGlacier, solidOnGlacier.grid, liquidOnGlacier.grid);
    }
    snow::slideAndDeposit(g, elevationOrder, minSlideSlope, slideMassFrac);
    for (int n = 1; n <= heldTracers(); ++n) {
        if (!evaporating(n)) continue;
        toConcentrations(tracerStorage[static_cast<std::size_t>(n)].concentration.rows(), solid.grid, liquid.grid);
        if (glacierTracers)
            toConcentrations(glacierSnowTracers[static_cast<std::size_t>(n)].stored.rows(), solidOnGlacier.grid,
                             liquidOnGlacier.grid);
    }
    // The slides change solid and liquid, so the total set by computeCell no longer fits and is
    // formed again.
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (inDomain(r, c)) total.grid[r][c] = solid.grid[r][c] + liquid.grid[r][c];
}

void schneemodellklasse::addStatistics() {
    // Each table that is on takes its rows in parallel (row sums merged in
    // row order, the same for every thread count).
    const bool parallel = parallelPays(cellCount(firstRow, lastRow, ncols));
    // Tables that are missing or switched off are passed over here, so the calls below need no
    // tests of their own. Each computed cell enters with weight 1.0.
    const auto add = [&](zonalstatistic* table, auto value) {
        if (!table || !table->isOn()) return;
        table->addRows(firstRow, lastRow, parallel, [&](int r, auto&& addCell) {
            const ColumnRange range = columnsOf(r);
            for (int c = range.first; c <= range.last; ++c)
                if (isComputedCell(r, c)) addCell(c, zoneOf(r, c), value(r, c), 1.0);
        });
    };
    // The inner function captures the grid pointer by value because it is used after this one has
    // returned.
    const auto of = [](double** grid) { return [grid](int r, int c) { return grid[r][c]; }; };
    double** const solidGrid = solid.grid;
    double** const liquidGrid = liquid.grid;
    add(storageTable.get(), [&](int r, int c) { return solidGrid[r][c] + liquidGrid[r][c]; });
    add(outflowTable.get(), of(outflow.grid));
    add(meltTable.get(), of(meltOutflow.grid));
    add(daysTable.get(), of(daysSnow.grid));
    add(ageTable.get(), of(snowAge.grid));
    add(snowTable.get(), of(snowFractionGrid.grid));
    add(rainTable.get(), of(rainFractionGrid.grid));
    add(albedoTable.get(), of(albedo));
    if (inputMassTable) {
        add(inputMassTable.get(), of(inputMass.grid));
        add(mobileMassTable.get(), of(mobileMass.grid));
        add(depositionTable.get(), of(deposition.grid));
    }
    if (thawTable) add(thawTable.get(), of(thawDepth));
    // The glacier and tracer tables cell by cell in grid order.
    if (!glacierGrid && heldTracers() <= 0) return;
    // These rows go through addValue on shared tables and carry several weights per cell, g and 1
    // - g, so they are added by one thread.
    for (int r = firstRow; r <= lastRow; ++r) {
        const ColumnRange range = columnsOf(r);
        for (int c = range.first; c <= range.last; ++c) {
            if (!isComputedCell(r, c)) continue;
            const int z = zoneOf(r, c);
            if (glacierGrid) addGlacierStatistics(r, c, z);
            if (heldTracers() > 0) addTracerStatistics(r, c, z, solid.grid[r][c], liquid.grid[r][c]);
        }
    }
}

// The order matters: copies or slides settle the snow, then the statistics read it, then the
// tables close the step. The yearly glacier turn follows the tables, so their rows show the state
// before it, while the grids written last show the state after it.
void schneemodellklasse::finishStep(int minute, int hour, int day, int month, int year) {
    if (active == 0) return;
    setMeteoTime(minute, hour, day, month, year, nullptr, nullptr);
    // With response units the uncomputed cells take over their unit's state and no slides are run;
    // the slides belong to runs without units.
    if (masterHruGrid && hruGrid && responseUnits) {
        const int first = firstRow, last = lastRow;
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallelPays(cellCount(first, last, ncols))))
        for (int r = first; r <= last; ++r) {
            const ColumnRange range = columnsOf(r);
            for (int c = range.first; c <= range.last; ++c)
                if (isComputedCell(r, c) && masterHruGrid[r][c] == nodata_value) copyFromUnit(r, c);
        }
    } else if (snow::methodHasSlides(method)) {
        slides();
    }
    // Copies and slides change the snow masses in the grids, so the layers are matched to them
    // before anything is counted.
    if (layeredSnowActive) resynchroniseLayers();
    addStatistics();
    addEnergyStatistics();
    for (auto* t : {&outflowTable, &meltTable, &storageTable, &daysTable, &ageTable, &snowTable, &rainTable,
                    &albedoTable, &snowTempTable, &surfTempTable, &inputMassTable, &mobileMassTable, &depositionTable,
                    &thawTable})
        if (*t) (*t)->finishStep(year, month, day, hour, minute);
    if (glacierMethod != 0) {
        // The total table is held back because glacierRunoff fills its zone records from those of
        // the ice, firn and snow tables; it is closed right after that.
        for (auto* t : glacierTables())
            if (*t && t != &glacierTotalTable) (*t)->finishStep(year, month, day, hour, minute);
        glacierRunoff();
        glacierTotalTable->finishStep(year, month, day, hour, minute);
        if (isGlacierEvaluationStep(minute, hour, day, month)) glacierYear();
    }
    for (SnowGrid* g : {&total, &solid, &liquid, &daysSnow, &snowAge, &snowFractionGrid, &rainFractionGrid, &outflow,
                        &meltOutflow})
        writeGridByCode(g->index, true, false);
    if (snow::methodHasSlides(method))
        for (SnowGrid* g : {&inputMass, &mobileMass, &deposition}) writeGridByCode(g->index, true, false);
    if (snowTemp.grid)
        for (SnowGrid* g : {&snowTemp, &surfTemp}) writeGridByCode(g->index, true, false);
    if (glacierMethod != 0) {
        for (SnowGrid* g : {&meltFirn, &meltIce}) writeGridByCode(g->index, true, false);
        if (snow::isDynamicGlacierMethod(glacierMethod)) {
            writeStackByCode(firnTotal.index);
            // Several of these grids may not have been made; an index of 0 marks such a grid and
            // it is not written.
            for (SnowGrid* g : {&massBalance, &oldMassBalance, &solidOnGlacier, &liquidOnGlacier, &totalOnGlacier,
                                &snowMeltOnGlacier, &surfTempOnGlacier, &snowTempOnGlacier, &snowEvapOnGlacier})
                if (g->index > 0) writeGridByCode(g->index, true, false);
        }
    }
    for (int n = 1; n <= heldTracers(); ++n) {
        TracerStorage& t = tracerStorage[static_cast<std::size_t>(n)];
        t.statistics->finishStep(year, month, day, hour, minute);
        writeGridByCode(t.concentrationIndex, true, false);
    }
    for (std::size_t n = 1; n < glacierSnowTracers.size(); ++n) writeGridByCode(glacierSnowTracers[n].index, true, false);
}

// Does nothing before the outputs are made or after releaseOutputs has dropped them. The tracer
// tables are used without a null test, so they rely on this guard.
void schneemodellklasse::flushStatistics() {
    if (active == 0 || !outputsMade) return;
    for (auto* t : {&outflowTable, &meltTable, &storageTable, &daysTable, &ageTable, &snowTable, &rainTable,
                    &albedoTable, &snowTempTable, &surfTempTable, &inputMassTable, &mobileMassTable, &depositionTable,
                    &thawTable})
        if (*t) (*t)->flush();
    for (auto* t : glacierTables())
        if (*t) (*t)->flush();
    for (int n = 1; n <= heldTracers(); ++n) tracerStorage[static_cast<std::size_t>(n)].statistics->flush();
}

// Releases everything even when one table fails, and raises the first error code only at the end.
// The members are left null or zero, so a second call finds no tables or grids to release.
void schneemodellklasse::releaseOutputs() {
    int failure = 0;
    for (auto* t : {&outflowTable, &meltTable, &storageTable, &daysTable, &ageTable, &snowTable, &rainTable,
                    &albedoTable, &snowTempTable, &surfTempTable, &inputMassTable, &mobileMassTable, &depositionTable,
                    &thawTable}) {
        if (!*t) continue;
        // The table is moved out of its member first, so the member is already empty if release
        // throws, and the table is destroyed at the end of the pass.
        std::unique_ptr<zonalstatistic> table = std::move(*t);
        try {
            table->release();
        } catch (int code) {
            if (failure == 0) failure = code;
        }
    }
    for (auto* t : glacierTables()) {
        if (!*t) continue;
        std::unique_ptr<zonalstatistic> table = std::move(*t);
        try {
            table->release();
        } catch (int code) {
            if (failure == 0) failure = code;
        }
    }
    // A grid that the module neither owns nor has registered for making on lookup is only
    // forgotten.
    for (SnowGrid* g : glacierGrids()) {
        // Its own grids, made or still to be made on lookup.
        if (g->index > 0 && (g->owned || (*gridRegistry)[g->index].makeOnLookup)) releaseGrid(g->index);
        if (g == &firnTotal && g->index > 0) releaseGrid(g->index);
        g->index = 0;
        g->grid = nullptr;
        g->owned.reset();
    }
    firnStack.reset();
    glacierList = GlacierList{};
    outputsMade = false;
    for (SnowGrid* g : {&solid, &liquid, &total, &daysSnow, &snowAge, &maxDepositionGrid, &elevOrderRow,
                        &elevOrderCol, &inputMass, &mobileMass, &deposition, &snowFractionGrid, &rainFractionGrid,
                        &outflow, &meltOutflow, &snowFreeDaysGrid, &snowCoverDaysGrid, &snowTemp, &surfTemp,
                        &energyBalance}) {
        // Its own grids, made or still to be made on lookup.
        if (g->index > 0 && (g->owned || (*gridRegistry)[g->index].makeOnLookup)) releaseGrid(g->index);
        g->index = 0;
        g->grid = nullptr;
        g->owned.reset();
    }
    // The tables share these zone records, so the records may go only after the tables have been
    // released.
    tableZones.clear();
    if (failure != 0) throw failure;
}

// The stored state is written first; a write that fails ends the run with
// its code once the module has released everything else.
void schneemodellklasse::releaseModule() {
    // The state has to be written before releaseOutputs, which drops the grids it comes from. A
    // failed write does not stop the release, and its code takes precedence: if the write throws 3
    // and a table then throws 5, the caller gets 3.
    int failure = 0;
    if (active != 0) {
        if (getInitialised() != 0) {
            try {
                writeStorageContent(true);
            } catch (int code) {
                failure = code;
            }
            storageContentFileName.clear();
        }
        try {
            releaseOutputs();
        } catch (int code) {
            if (failure == 0) failure = code;
        }
    }
    // The base class is released in every case, also for an inactive module, and before any stored
    // code is thrown.
    modelobject::releaseModule();
    if (failure != 0) throw failure;
}
