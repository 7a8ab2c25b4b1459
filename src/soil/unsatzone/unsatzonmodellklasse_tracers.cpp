// The tracers of the unsaturated zone: per tracer the concentration stack of
// the soil column with its statistics table, control-point file and the
// concentration grids of direct runoff and interflow, and the groundwater
// concentration that the initial baseflow carries into the total runoff.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "framework/file_errors.h"
#include "framework/replaced_file.h"
#include "framework/tracer_storage.h"
#include "shell/log/logger.h"
#include "soil/unsatzone/unsat_outputs.h"
#include "soil/unsatzone/unsatzonmodellklasse.h"

namespace {

// The tracer's path, the first 3 characters of its name, the first 5 of the
// middle part, ".", the extension.
std::string soilTracerFileName(const TracerDescription& tracer, const std::string& middle,
                               const std::string& extension) {
    // Clipping keeps the names short: name "Chloride", middle "point" and extension "txt" give the
    // path followed by "Chlpoint.txt". Shorter strings are used whole, since substr stops at their
    // end. Tracers that share a path and an extension must therefore differ in their first three
    // characters.
    return tracer.path + tracer.name.substr(0, 3) + middle.substr(0, 5) + "." + extension;
}

// The number is passed before the text, so a format has to use them in that order; one without
// "%s" ignores the text. "concflux_tracer_%1d_%s" with 2 and "input" gives
// "concflux_tracer_2_input". Results longer than 127 characters are cut off.
std::string numbered(const char* format, int i, const char* text = "") {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, i, text);
    return buffer;
}

}  // namespace

// Tracers count from 1, so index 0 and anything past the storage is no tracer. For those the
// factor 1.0 is returned, which leaves a multiplied amount unchanged.
double unsatzonmodellklasse::getTracerDecayPerSubStep(int i) const {
    if (i < 1 || i >= static_cast<int>(tracerStorage.size())) return 1.0;
    return tracerStorage[static_cast<std::size_t>(i)].decayFactorPerSubStep;
}

// Both tracer lists must already reach past index i, because the references taken here are not
// checked. Failures leave as thrown int codes: 65 for the control-point file, 12 for a full
// registry, 13 for a stack with the wrong level count, or the status of the statistics table.
// startGroundwaterConcentrations needs the stack and the concentration grid made here.
void unsatzonmodellklasse::setUpSoilTracer(int i, const TracerDescription& tracer,
                                           StatisticsDescriptorList& descriptors, int descriptorCount) {
    TracerStorage& storage = tracerStorage[static_cast<std::size_t>(i)];
    SoilTracer& soil = soilTracers[static_cast<std::size_t>(i)];
    const int n = layerCount;

    // The decay over one sub-step of this model and over its step (minutes,
    // half-life in days); a half-life of 0 leaves nothing.
    if (tracer.radioactive == 1) {
        // The lower bound of 1 avoids a division by zero, and the double type keeps fractions of a
        // minute. A step of 60 minutes with 8 sub-steps gives a decay over 7.5 minutes.
        const double subSteps = std::max(subStepCount, 1);
        storage.decayFactorPerSubStep = decayFactor(timeStep / subSteps, tracer.half_time);
        storage.decayFactorPerStep = decayFactor(timeStep, tracer.half_time);
    }

    // Zone sums laid out like the subbasins.
    storage.zoneSums.assign(subbasinRanking.zones.size(), ZoneRecord{});
    // Only the code and the relative area are taken over; the other fields stay at their initial
    // values, so the tracer's sums do not begin with those of the subbasin table.
    for (std::size_t z = 0; z < storage.zoneSums.size(); ++z) {
        storage.zoneSums[z][ZoneRecord::code] = subbasinRanking.zones[z][ZoneRecord::code];
        storage.zoneSums[z][ZoneRecord::relativeArea] = subbasinRanking.zones[z][ZoneRecord::relativeArea];
    }

    // The concentration table.
    const std::string header = "tracer concentration for tracer " + std::to_string(i) + " (" + tracer.name + ") ";
    storage.statisticsFileName = soilTracerFileName(tracer, name, tracer.statext);
    const std::vector<int>* listed = listedZones;
    // Element 0 of the list holds the number of listed zones. The table gets this count as well as
    // the whole list, count included; a missing or empty list becomes 0 and a null pointer.
    const int listedCount = listed && !listed->empty() ? (*listed)[0] : 0;
    int status = 0;
    storage.statistics = std::make_unique<zonalstatistic>(
        status, *logger, relCellArea, nrows, ncols, storage.zoneSums.data(), subbasinRanking.zoneCount,
        tracer.statcode, 99, storage.statisticsFileName, outputDirectory, listedCount,
        listed && !listed->empty() ? listed->data() : nullptr, timeStep < 60.0);
    if (status != 0) throw status;
    storage.statistics->writeHeader(header, name, descriptors, descriptorCount);

    // The concentration of the water that reaches the soil surface: of the
    // module that ran last before the soil, as the water input itself.
    const int input = requireOneOfFourGrids(numbered("concflux_tracer_%1d_%s", i,
                                                     interceptionFirst ? "snow_model" : "interception_model"),
                                            numbered("concflux_tracer_%1d_%s", i,
                                                     interceptionFirst ? "interception_model" : "snow_model"),
                                            numbered("concflux_tracer_%1d_%s", i, "irrigation"),
                                            numbered("concflux_tracer_%1d_%s", i, "input"));
    storage.inputFlux = (*gridRegistry)[input].grid;

    // The control point's file of the tracer's concentration per layer.
    if (isControlCell(config.controlRow, config.controlColumn, regions, processRank)) {
        soil.pointCapacity = controlPointBufferRecords(n + 1);
        soil.pointFile = soilTracerFileName(tracer, "point", tracer.statext);
        prefixRelativePath(outputDirectory, soil.pointFile);
        int error = 0;
        // The file waits under a temporary name until the run ends.
        ReplacedFile output(soil.pointFile);
        FileHandle file = openFileHandle(output.writeName(), "wt", error);
        if (!file) {
            if (logger)
                *logger << "FATAL: error opening tracer concentration file " << soil.pointFile
                        << openFailureReason(soil.pointFile, error) << "[end-entry]";
            throw 65;
        }
        std::string line = "YY\tMM\tDD\tHH\t" + header + "[" + std::to_string(config.controlRow) + "][" +
                           std::to_string(config.controlColumn) + "]";
        // The layer numbers follow the cell directly. Cell 5, 7 with three layers ends the line
        // with "[5][7][1]", "[2]" and "[3]", each followed by a tab.
        for (int k = 1; k <= n; ++k) line += "[" + std::to_string(k) + "]\t";
        line += "\n";
        // Closing counts as part of writing, because buffered text may reach the disk only then
        // and fail there. A short write is caught first, and both cases report errno.
        if (std::fwrite(line.data(), 1, line.size(), file.get()) != line.size() || !closeFile(file))
            writeError(soil.pointFile, errno);
        if (const int renameError = output.holdOrCommit(); renameError != 0) writeError(soil.pointFile, renameError);
    }

    // The concentration stack with its companion grid and the two runoff
    // concentration grids take three registry entries.
    const int free = freeRegistryEntry();
    // The registry is tested before the stack is read or built, so a full registry ends the set-up
    // before that work is done.
    if (free >= GridRegistry::refusedEntry) {
        if (logger)
            *logger << "FATAL: no free grid left. please contact the author to set the number of grids to a larger "
                       "value "
                    << free << "[end-entry]";
        throw 12;
    }
    const std::string gridName = numbered("concstor_tracer_%d_%s", i, name.c_str());
    storage.concentrationFileName = soilTracerFileName(tracer, name, tracer.gridext);
    // With read code 1 the stored stack replaces the initial concentrations. Its level count must
    // equal the layer count, since later loops run over levels 1 to n of each cell.
    if (config.readCode == 1) {
        const int levels = readStack(storage.concentrationFileName, soil.stack);
        if (levels != n) {
            if (logger)
                *logger << "FATAL: wrong number of levels in stack " << storage.concentrationFileName
                        << " (there are " << levels << " levels, it must be " << n << "[end-entry]";
            throw 13;
        }
    } else {
        soil.stack = makeStack(firstRow, lastRow, 0, ncols, n);
        fillTracerStack(soil, tracer);
    }
    storage.concentration = makeGrid(firstRow, lastRow, 0, ncols);
    // Column 0 exists in the grid but is no model cell. Testing c first gives it nodata without
    // asking isValidCell about it.
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 0; c <= ncols; ++c)
            storage.concentration[r][c] = c >= 1 && isValidCell(columnInput(), r, c) ? 0.0 : nodata_value;
    // One entry takes both the companion grid and the stack with its n levels. It carries the same
    // file name that the read code 1 branch above passes to readStack.
    storage.concentrationIndex = registerGridWithCode(storage.concentrationFileName, storage.concentration.rows(),
                                                      soil.stack.data(), n, gridName, tracer.gridcode);
    // Sums and extremes of the companion grid mean nothing.
    (*gridRegistry)[storage.concentrationIndex].stackToGridFlag = 1;
    // The concentrations are read back with read code 1.
    markStoredState(storage.concentrationIndex);

    soil.siltingUp = linkOptional(numbered("concflux_tracer_%d_%s", i, "SiltingUpModel"));

    const std::string directName = numbered("_CONC_QD_%i_", i);
    soil.directRunoff = makeGrid(firstRow, lastRow, 0, ncols);
    const std::string interName = numbered("_CONC_QI_%i_", i);
    soil.interflow = makeGrid(firstRow, lastRow, 0, ncols);
    for (OwnedGrid* grid : {&soil.directRunoff, &soil.interflow})
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = 0; c <= ncols; ++c)
                (*grid)[r][c] = c >= 1 && isValidCell(columnInput(), r, c) ? 0.0 : nodata_value;
    // The name serves as file name and grid name at once, for example "_CONC_QD_1_" for tracer 1.
    // Neither runoff grid has a stack, hence the null pointer and 0 levels.
    soil.directRunoffIndex = registerGridWithCode(directName, soil.directRunoff.rows(), nullptr, 0, directName, 0);
    soil.interflowIndex = registerGridWithCode(interName, soil.interflow.rows(), nullptr, 0, interName, 0);
}

// What a level holds depends on the tracer. An evaporating tracer is stored as a concentration,
// any other as an amount: concentration times the layer's water, which is theta times 1000 times
// the thickness. A concentration of 10 with theta 0.3 and thickness 0.1 is stored as 300. Code
// that reads the stack has to make the same distinction.
void unsatzonmodellklasse::fillTracerStack(SoilTracer& soil, const TracerDescription& tracer) {
    const int n = layerCount;
    const ColumnStateInput in = columnInput();
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 0; c <= ncols; ++c) {
            double* levels = soil.stack[r][c];
            if (c < 1 || !isValidCell(in, r, c)) {
                for (int k = 0; k <= n; ++k) levels[k] = nodata_value;
                continue;
            }
            // Soil water above the groundwater layer g, groundwater from g down.
            const int g = static_cast<int>(groundwaterLevel[r][c]);
            const std::vector<double>& thickness =
                soilTable[static_cast<int>(soilPositions(r, c))].getLayerThickness();
            // Layers count from 1, so level 0 of a valid cell belongs to no layer and is held at
            // zero.
            levels[0] = 0.0;
            for (int k = 1; k <= n; ++k) {
                // With g = 4 and six layers, layers 1 to 3 get the soil value and 4 to 6 the
                // groundwater value. A level of 1 or less makes the whole column groundwater, one
                // beyond n makes it all soil water.
                const double value = k < g ? tracer.soilini : tracer.gwini;
                // A layer that the soil type's thickness list does not reach counts as 0 thick, so
                // a tracer stored as an amount starts there with nothing.
                const double d = static_cast<std::size_t>(k) < thickness.size() ? thickness[static_cast<std::size_t>(k)]
                                                                                 : 0.0;
                levels[k] = tracer.evaporating == 1 ? value : value * theta[r][c][k] * 1000.0 * d;
            }
        }
}

// Reverses the conversion of fillTracerStack for the groundwater layer of each valid cell. It must
// run after the stacks are filled and with the same theta, or the division does not give the
// starting concentration back. Both lists are indexed from 1, and tracers needs an entry for each
// soil tracer.
void unsatzonmodellklasse::startGroundwaterConcentrations(const std::vector<TracerDescription>& tracers) {
    const int n = layerCount;
    const ColumnStateInput in = columnInput();
    for (std::size_t t = 1; t < soilTracers.size(); ++t) {
        const TracerDescription& tracer = tracers[t];
        SoilTracer& soil = soilTracers[t];
        TracerStorage& storage = tracerStorage[t];
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = 1; c <= ncols; ++c) {
                if (!isValidCell(in, r, c)) continue;
                // The clamp keeps the index inside the column: a level of 0 reads layer 1, and a
                // level below the column reads the lowest layer.
                const int g = std::clamp(static_cast<int>(groundwaterLevel[r][c]), 1, n);
                const double stored = soil.stack[r][c][g];
                double concentration = stored;
                if (tracer.evaporating != 1) {
                    const std::vector<double>& thickness =
                        soilTable[static_cast<int>(soilPositions(r, c))].getLayerThickness();
                    const double d = static_cast<std::size_t>(g) < thickness.size()
                                         ? thickness[static_cast<std::size_t>(g)]
                                         : 0.0;
                    const double water = theta[r][c][g] * 1000.0 * d;
                    // An amount of 300 in 30 of water gives 10 again. A layer without water or
                    // thickness gives 0 instead of a division by zero.
                    concentration = water > 0.0 ? stored / water : 0.0;
                    // A maximum of 0 or less means no limit. With a maximum of 8 the 10 above
                    // becomes 8; the amount in the stack is not changed.
                    if (tracer.max_conc > 0.0 && tracer.max_conc < concentration) concentration = tracer.max_conc;
                }
                storage.concentration[r][c] = concentration;
                if (soil.groundwaterLayer) soil.groundwaterLayer[r][c] = concentration;
            }
    }
}
