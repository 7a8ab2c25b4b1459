// The step of the silting-up model: the per-cell computation over the rows
// (in parallel, one expression parser per row for method 3), the copy onto
// the cells of response units, the tables and the grids.

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include "config/land_use_table.h"
#include "config/soil_table.h"
#include "config/spin_up.h"
#include "config/tracer_table.h"
#include "framework/parallel_loops.h"
#include "shell/log/logger.h"
#include "surface/siltingupclass.h"

// Rounds the domain value to the nearest code and looks up its position. The result 0 means no
// subbasin; callers must test for it, as positions start at 1.
int siltingupclass::subbasinOf(int r, int c) const {
    const int code = static_cast<int>(std::floor(domainGrid[r][c] + 0.5));
    if (!zonePositionByCode || code < 0 || code >= static_cast<int>(zonePositionByCode->size())) return 0;
    return (*zonePositionByCode)[static_cast<std::size_t>(code)];
}

// The results are not returned: the expressions assign to the variable list behind the parser,
// where computeCell reads them. A failure is recognised only by the text "Error" in the parser's
// answer.
void siltingupclass::evaluateExpressions(ExpressionParser& parser, std::size_t first, std::size_t last,
                                         Logger& log) const {
    for (std::size_t i = first; i < last; ++i) {
        const std::string& answer = parser.evaluate(expressions[i]);
        if (answer.find("Error") != std::string::npos) {
            log << "FATAL: \n-----------------error------------\nin instance " << name << "\nexpression "
                << expressions[i] << " could not be parsed correctly. " << "Parser message: " << answer
                << "[end-entry]";
            throw 403;
        }
    }
}

// Mixes the tracers, gathers cover, soil and tillage time, updates pause and energy, and then
// splits the water. Method 3 takes the rates from user expressions and returns early; the other
// methods use the parametric law. The cell's grids are both input and result, so the order of
// reads and writes matters.
void siltingupclass::computeCell(int r, int c, int julianDay, ExpressionParser* parser,
                                 ParserVariableList* variables, Logger& log) {
    const double dt = timeStep;
    // input and storage are references into the grids, so the assignments at the end of each
    // branch change what later models and the next step read.
    double& input = waterInput[r][c];
    double& storage = surfaceStorage[r][c];
    // The previous step left its whole surface water in the storage, including the part passed on
    // as infiltration; without a routing that handles it, it would be counted again.
    if (!surfaceRoutingActive) storage = 0.0;
    // The mixing needs the amounts as they arrive, so it comes before input and storage are
    // overwritten by the split.
    mixTracers(r, c, input, storage);

    // Tillage days and residues of the land use of layer 1; the vegetation
    // cover of the highest layer that has a land use.
    const double firstUse = landUseGrids[1](r, c);
    // A cell without a valid land use keeps land null and a tillage count of 0, so it is treated
    // as untilled and has no direct runoff.
    const LandUseEntry* land =
        landUseTable && firstUse != nodata_value && firstUse >= 1.0 ? &landUseTable[static_cast<int>(firstUse)] : nullptr;
    int tillageCount = 0;
    std::span<const int> tillageDays;
    double residue = 0.0;
    if (land) {
        land->getSoilTillage(tillageCount, tillageDays);
        residue = land->getResidueCoverageForDay(log, julianDay, elevation[r][c], 1, r, c);
    }
    // The search goes from the top layer down and stops at the first one with a land use. If that
    // layer has no vegetation value the cover is 0; lower layers are not tried.
    double vegetation = 0.0;
    for (int layer = layerCount; layer >= 1; --layer) {
        if (landUseGrids[static_cast<std::size_t>(layer)](r, c) == nodata_value) continue;
        const double v = vegetationGrids[static_cast<std::size_t>(layer)][r][c];
        vegetation = v == nodata_value ? 0.0 : v;
        break;
    }
    // Residue and vegetation can add up to more than 1, for example 0.6 + 0.7; the limit keeps the
    // uncovered share 1 - cover from turning negative.
    const double cover = std::min(1.0, residue + vegetation);

    const double soilPosition = soilTypes(r, c);
    // The code of entry 0 serves as the highest valid soil position, so the index is checked
    // against it before use.
    const SoilTypeEntry* soil = soilTable && soilPosition != nodata_value && soilPosition >= 1.0 &&
                                        static_cast<int>(soilPosition) <= soilTable[0].code
                                    ? &soilTable[static_cast<int>(soilPosition)]
                                    : nullptr;
    // Without a soil the cell counts as equal parts of sand, silt and clay without stones. The
    // first three parts add up to 1, as the mean diameter expects.
    const std::array<double, 7> fractions =
        soil ? soil->GrainSizeDist : std::array<double, 7>{0.3333, 0.3333, 0.3334, 0.0, 0.0, 0.0, 0.0};
    const double grain = meanGrainDiameter(fractions, logSums);
    const bool tilled = tillageCount > 0;
    const double tsbb = timeSinceTillage(julianDay, tillageDays, tillageCount);
    tillageGrid[r][c] = tsbb;
    const double intensity = rainIntensity(input, dt);
    // The pause must be updated before the energy is computed: rain in this step sets it to 0, so
    // energy goes on accumulating if the minimum pause is above 0.
    rainPauseGrid[r][c] = nextRainPause(rainPauseGrid[r][c], intensity, dt);
    const int j = subbasinOf(r, c);
    const double minimumPause =
        j >= 1 && j < static_cast<int>(minimumRainPause.size()) ? minimumRainPause[static_cast<std::size_t>(j)] : 0.0;

    SiltingUpRates rates;
    double energyPerMillimetre = 0.0;
    // Taken before the grid is overwritten, because the expressions and the accumulation both need
    // the energy of the previous step.
    const double previousEnergy = energyGrid[r][c];
    if (method == 3) {
        // k = 1..10 fills the variables A to J from SU_PAR[1..10]; a cell without a soil gets
        // zeros.
        for (int k = 1; k <= 10; ++k)
            variables->setVariable(std::string(1, static_cast<char>('A' + k - 1)),
                                   soil ? soil->SU_PAR[static_cast<std::size_t>(k)] : 0.0);
        variables->setVariable("K", grain);
        // The fractions are stored as sand, silt, clay, but the variables L, M, N are sand, clay,
        // silt, hence the indices 0, 2, 1.
        variables->setVariable("L", fractions[0]);
        variables->setVariable("M", fractions[2]);
        variables->setVariable("N", fractions[1]);
        variables->setVariable("O", tsbb);
        variables->setVariable("P", intensity);
        variables->setVariable("Q", previousEnergy);
        variables->setVariable("R", dt);
        // The expressions run in two passes divided at the first one containing "V=". The first
        // pass must supply W, from which the new energy is computed; the capacity V may then
        // depend on that energy. Expressions that need the new energy therefore belong at or after
        // the division.
        std::size_t capacityStart = 0;
        while (capacityStart < expressions.size() && expressions[capacityStart].find("V=") == std::string::npos)
            ++capacityStart;
        evaluateExpressions(*parser, 0, capacityStart, log);
        auto valueOf = [&](const char* variable) {
            double value = 0.0;
            return variables->getVariableByIndex(variables->findVariable(variable), value) ? value : 0.0;
        };
        rates.disposition = valueOf("Z");
        rates.finalRate = valueOf("Y");
        rates.initialRate = valueOf("X");
        energyPerMillimetre = valueOf("W");
        const double energy = tilled ? accumulatedEnergy(previousEnergy, energyPerMillimetre, intensity, cover, dt,
                                                         tsbb, rainPauseGrid[r][c], minimumPause)
                                     : 0.0;
        energyGrid[r][c] = energy;
        // Q changes its meaning between the passes: the previous energy in the first, the energy
        // including this step in the second.
        variables->setVariable("Q", energy);
        evaluateExpressions(*parser, capacityStart, expressions.size(), log);
        const double capacity = valueOf("V");
        // The list is shared by all cells of the row, so it is emptied to keep one cell's results
        // from being read in the next. V must be read before this.
        variables->clear();
        dispositionGrid[r][c] = rates.disposition;
        const SurfaceWaterSplit split = splitSurfaceWater(input, storage, capacity, tilled);
        storage = split.surfaceWater;
        runoffGrid[r][c] = split.runoff;
        input = split.infiltration;
        releaseRunoffTracers(r, c, split.runoff);
        return;
    }

    // The parametric law has no value on a soil without sand where a power
    // of the sand fraction is negative; only tilled cells use it.
    if (tilled) {
        // A power of 0 with a negative exponent is infinite and would spoil the rates. A tillage
        // count above 0 implies a land use, so land can be used in the message.
        if (const char parameter = parameterWithoutValue(law, fractions[0])) {
            log << "FATAL: \n-----------------error------------\nthe silting-up law of " << name
                << " has no value in the cell of row " << r << ", column " << c << ": soil type "
                << (soil ? soil->code : 0) << " has no sand and parameter " << parameter << " ("
                << (parameter == 'D' ? law.D : law.F) << ") is negative, while land use "
                << land->getCode() << " has soil tillage days" << "[end-entry]";
            throw 10;
        }
    }
    // An untilled cell also passes here: its time since tillage is 0, which gives a disposition of
    // 0 for the grid, and its final rate is not used.
    rates = parametricRates(law, grain, fractions[0], tsbb);
    energyPerMillimetre = rainEnergyPerMillimetre(intensity);
    const double energy = tilled ? accumulatedEnergy(previousEnergy, energyPerMillimetre, intensity, cover, dt, tsbb,
                                                     rainPauseGrid[r][c], minimumPause)
                                 : 0.0;
    energyGrid[r][c] = energy;
    dispositionGrid[r][c] = rates.disposition;
    // The capacity 0 of an untilled cell does not cause runoff, because splitSurfaceWater ignores
    // the capacity when tilled is false.
    const double capacity = tilled ? infiltrationCapacity(rates, energy, dt) : 0.0;
    const SurfaceWaterSplit split = splitSurfaceWater(input, storage, capacity, tilled);
    storage = split.surfaceWater;
    runoffGrid[r][c] = split.runoff;
    input = split.infiltration;
    releaseRunoffTracers(r, c, split.runoff);
}

// The concentration of the water standing on the surface decays over the
// step (this model owns the standing water's decay while the surface
// routing leaves it to it) and mixes with the water reaching the surface.
void siltingupclass::mixTracers(int r, int c, double input, double storage) {
    for (int i = 1; i <= tracerCount; ++i) {
        TracerStorage& t = tracerStorage[static_cast<std::size_t>(i)];
        double& stored = t.concentration[r][c];
        // The decay comes before the mixing so that it affects only the standing water, not what
        // arrives now. With no standing water the old concentration is cleared and cannot enter
        // the mixture.
        stored = storage > 0.0 ? stored * t.decayFactorPerStep : 0.0;
        if (!(input > 0.0)) continue;
        const double in = t.inputFlux ? t.inputFlux[r][c] : 0.0;
        stored = mixConcentrations(stored, in, storage, input);
    }
}

// The direct runoff leaves with the concentration of the surface water, a
// tracer that does not evaporate at most at its largest concentration.
void siltingupclass::releaseRunoffTracers(int r, int c, double runoff) {
    if (!(runoff > 0.0)) return;
    for (int i = 1; i <= tracerCount; ++i) {
        TracerStorage& t = tracerStorage[static_cast<std::size_t>(i)];
        const double stored = t.concentration[r][c];
        const bool evaporating = tracerTable && tracerTable[i].evaporating != 0;
        // Without a tracer table, or for an evaporating tracer, the limit equals the stored value
        // and has no effect. Otherwise a stored 12 with a largest concentration of 10 leaves as
        // 10.
        const double largest = tracerTable && !evaporating ? tracerTable[i].max_conc : stored;
        t.flux[r][c] = std::min(stored, largest);
    }
}

// Computes the cells row by row, copies results to the other cells of the response units, and only
// then fills the tables and writes the grids, so that these include the copied cells.
void siltingupclass::computeStep(int minute, int hour, int day, int month, int year) {
    setMeteoTime(minute, hour, day, month, year, nullptr, nullptr);
    if (active == 0) return;
    if (!surfaceRoutingLooked) {
        // The surface routing registers its weights as a stack without a
        // grid of its own; the look-up counts such entries, else the water
        // the routing leaves standing on the ground would be dropped here
        // at every step.
        surfaceRoutingActive = findGrid("SurfaceRoutingWeights", true) > 0;
        surfaceRoutingLooked = true;
    }
    // Set before the rows start, because the parallel rows only read it.
    logSums = grainClassLogSums();
    for (zonalstatistic* t : {dispositionTable.get(), runoffTable.get()})
        if (t) t->resetStep();
    for (TracerStorage& t : tracerStorage)
        if (t.statistics) t.statistics->resetStep();

    const int julianDay = LandUseEntry::computeJulianDay(day, month, year);
    // A rough cost per cell for deciding on parallel rows; evaluating expressions counts ten times
    // as much as the parametric law.
    const long long work = method == 3 ? 40 : 4;
    const bool parallel = parallelPays(cellCount(firstRow, lastRow, ncols), work);
    forEachRowReportingFirstFailure(firstRow, lastRow, parallel, *logger, [&](int r, Logger& rowLog) {
        // Each row has its own variables and parser, since rows running at the same time would
        // overwrite each other's values. The parser holds a pointer to the list and is declared
        // after it, so it is destroyed first.
        std::unique_ptr<ParserVariableList> variables;
        std::unique_ptr<ExpressionParser> parser;
        if (method == 3) {
            variables = std::make_unique<ParserVariableList>();
            parser = std::make_unique<ExpressionParser>(variables.get());
        }
        const int first = std::max(1, rowColumnRange ? (*rowColumnRange)[static_cast<std::size_t>(r)].first : 1);
        const int last =
            std::min(ncols, rowColumnRange ? (*rowColumnRange)[static_cast<std::size_t>(r)].last : ncols);
        for (int c = first; c <= last; ++c) {
            if (!isDomainCell(r, c)) continue;
            // In this mode only the first cell of each response unit is computed; copyToUnitCells
            // fills the rest after the loop.
            if (spinUp != 0 && masterOfUnit[r][c] == nodata_value) continue;
            computeCell(r, c, julianDay, parser.get(), variables.get(), rowLog);
        }
    });
    if (spinUp != 0) copyToUnitCells();

    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (!isDomainCell(r, c)) continue;
            const int j = subbasinOf(r, c);
            // Cells outside the zones 1..zoneCount keep their grid values but do not enter the
            // tables.
            if (j < 1 || j > zoneCount) continue;
            if (dispositionTable) dispositionTable->addValue(r, c, j, dispositionGrid[r][c], 1.0);
            if (runoffTable) runoffTable->addValue(r, c, j, runoffGrid[r][c], 1.0);
            for (int i = 1; i <= tracerCount; ++i) {
                TracerStorage& t = tracerStorage[static_cast<std::size_t>(i)];
                // The runoff goes along with the concentration, where the other tables pass a
                // constant 1.0.
                if (t.statistics) t.statistics->addValue(r, c, j, t.flux[r][c], runoffGrid[r][c]);
            }
        }
    for (zonalstatistic* t : {dispositionTable.get(), runoffTable.get()})
        if (t) t->finishStep(year, month, day, hour, minute);
    for (int index : ownIndices) writeGridByCode(index, false, false);
    for (int i = 1; i <= tracerCount; ++i) {
        TracerStorage& t = tracerStorage[static_cast<std::size_t>(i)];
        if (t.statistics) t.statistics->finishStep(year, month, day, hour, minute);
        writeGridByCode(t.fluxIndex, false, false);
    }
}

// Cells of a response unit that are not its first cell take the first
// cell's values.
void siltingupclass::copyToUnitCells() {
    if (!responseUnits) return;
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            // First cells have a value in masterOfUnit and are skipped, so the source values are
            // not overwritten during the copy.
            if (!isDomainCell(r, c) || masterOfUnit[r][c] != nodata_value) continue;
            const double unit = unitOfCell[r][c];
            // The unit number is used directly as an index from 0, so missing, negative and too
            // large values are left out.
            if (unit == nodata_value || unit < 0.0 || unit >= static_cast<double>(responseUnits->size())) continue;
            const HRUDefinition& u = (*responseUnits)[static_cast<std::size_t>(unit)];
            // waterInput is in the list because computeCell has replaced it by the infiltration in
            // the first cell; without the copy the other cells would still hold the full input.
            for (double** g : {surfaceStorage, tillageGrid.rows(), rainPauseGrid.rows(), energyGrid.rows(),
                               dispositionGrid.rows(), waterInput, runoffGrid.rows()})
                g[r][c] = g[u.row][u.column];
            // The tracers of the surface water and of the runoff go with it.
            for (int i = 1; i <= tracerCount; ++i) {
                TracerStorage& t = tracerStorage[static_cast<std::size_t>(i)];
                for (double** g : {t.concentration.rows(), t.flux.rows()})
                    if (g) g[r][c] = g[u.row][u.column];
            }
        }
}
