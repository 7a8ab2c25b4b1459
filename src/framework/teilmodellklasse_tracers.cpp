// Tracer storage of the sub-model base: the per-tracer concentration and
// flux grids in the registry, the concentration statistics and the decay
// factors over the module's own step.

#include <algorithm>
#include <exception>
#include <string>

#include "framework/teilmodellklasse.h"
#include "shell/log/logger.h"

// The base module is released even when releasing the tracers throws; the tracer failure is passed
// on afterwards.
void teilmodellklasse::releaseTracersAndModule() {
    try {
        releaseTracers();
    } catch (...) {
        modelobject::releaseModule();
        throw;
    }
    modelobject::releaseModule();
}

// Builds the records for all tracers and reports failure through status instead of throwing: a
// thrown int becomes the status, anything else 103. Records built before a failure stay until
// releaseTracers runs, which a repeated call does first.
void teilmodellklasse::initTracerStorage(int& status, const std::vector<TracerStorageSettings>& tracers,
                                         StatisticsDescriptorList& descriptors, int descriptorCount) {
    status = 0;
    try {
        // Old registry entries must go before their grids are replaced, since the entries hold
        // plain row pointers into them.
        releaseTracers();
        tracerCount = static_cast<int>(tracers.size());
        if (tracerCount <= 0) return;

        // All records at once: each statistics table keeps a pointer to its
        // record's zone sums, which a later reallocation would move.
        tracerStorage.resize(tracers.size() + 1);
        // At least one sub-step, so the division of the time step below never divides by zero.
        const int subSteps = std::max(subStepCount, 1);
        const int listedCount = listedZones && !listedZones->empty() ? (*listedZones)[0] : 0;
        const int* listedCodes = listedZones && !listedZones->empty() ? listedZones->data() : nullptr;
        // Keeps the header from being asked for more descriptors than the list holds.
        const int usableDescriptors = std::min(descriptorCount, static_cast<int>(descriptors.size()));

        for (int i = 1; i <= tracerCount; ++i) {
            // Settings count from 0, records and registry names from 1: tracer 1 uses tracers[0]
            // and tracerStorage[1], and record 0 stays unused.
            const TracerStorageSettings& tracer = tracers[static_cast<std::size_t>(i - 1)];
            TracerStorage& storage = tracerStorage[static_cast<std::size_t>(i)];

            if (tracer.radioactive) {
                storage.decayFactorPerStep = decayFactor(timeStep, tracer.halfLife);
                // With a time step of 60 and 4 sub-steps this factor covers 15, the one above the
                // full 60. Tracers that are not radioactive keep the record's initial factors.
                storage.decayFactorPerSubStep = decayFactor(timeStep / subSteps, tracer.halfLife);
            }

            // Sized before the table is made, because the table receives the address of this
            // array; resizing it later would leave that pointer dangling.
            storage.zoneSums.assign(static_cast<std::size_t>(std::max(zoneCount, 0)) + 1, ZoneRecord{});
            if (zoneTable) {
                // A zone table shorter than the sums fills only the leading records; the rest stay
                // as constructed.
                const std::size_t known = std::min(storage.zoneSums.size(), zoneTable->size());
                for (std::size_t k = 0; k < known; ++k) {
                    storage.zoneSums[k][ZoneRecord::code] = (*zoneTable)[k][ZoneRecord::code];
                    storage.zoneSums[k][ZoneRecord::relativeArea] = (*zoneTable)[k][ZoneRecord::relativeArea];
                }
            }

            storage.statisticsFileName = tracerFileName(tracer, name, tracer.statext);
            int tableStatus = 0;
            storage.statistics = std::make_unique<zonalstatistic>(
                tableStatus, *logger, relCellArea, nrows, ncols, storage.zoneSums.data(), zoneCount, tracer.statcode,
                99, storage.statisticsFileName, outputDirectory, listedCount, listedCodes, timeStep < 60.0);
            if (tableStatus != 0) throw tableStatus;
            storage.statistics->writeHeader("tracer concentration for tracer " + std::to_string(i) + " (" +
                                                tracer.name + ") ",
                                            name, descriptors, usableDescriptors);

            const int index = freeRegistryEntry();
            // An index at or above refusedEntry means the registry is full; the 12 thrown here
            // ends up in status.
            if (index >= GridRegistry::refusedEntry) {
                *logger << "FATAL: no free grid left. Please contact the author to set the number of available "
                           "grids to a larger value "
                        << GridRegistry::refusedEntry << "[end-entry]";
                throw 12;
            }
            storage.concentrationFileName = tracerFileName(tracer, name, tracer.gridext);
            // Code 1 takes the starting concentrations from the file named after the tracer; any
            // other code starts from zero.
            if (readGridCode == 1) {
                readGrid(storage.concentrationFileName, storage.concentration, 1, true, 0.0, true);
            } else {
                storage.concentration = makeGrid(1, nrows, 1, ncols);
                // The grid spans all rows, but only the module's own rows are set, clipped to the
                // grid: firstRow 0 and lastRow 12 with nrows 10 give rows 1 to 10. Cells without
                // data in the domain grid get the no-data value.
                for (int r = std::max(firstRow, 1); r <= std::min(lastRow, nrows); ++r)
                    for (int c = 1; c <= ncols; ++c)
                        storage.concentration[r][c] =
                            domainGrid && domainGrid[r][c] == nodata_value ? nodata_value : 0.0;
            }
            registerGrid(index, storage.concentrationFileName, storage.concentration.rows(), nullptr, 0,
                         concentrationGridName(i, name), tracer.gridcode, 1, nrows);
            // Noted only after registration, so that releaseTracers, which skips index 0, never
            // releases an entry this tracer did not register.
            storage.concentrationIndex = index;

            // The next free entry: right after the concentration grid while
            // the registry fills from the front, and never an entry in use.
            storage.flux = makeGrid(1, nrows, 1, ncols);
            // Asked for only after the concentration grid is registered; before that the same
            // entry could still count as free.
            const int fluxIndex = freeRegistryEntry();
            registerGrid(fluxIndex, storage.concentrationFileName, storage.flux.rows(), nullptr, 0,
                         fluxGridName(i, name), 0, 1, nrows);
            storage.fluxIndex = fluxIndex;
        }
    } catch (int code) {
        status = code;
    } catch (...) {
        status = 103;
    }
}

// Releases every record even if closing a statistics table throws; the first such failure is kept
// and thrown again once the storage is empty. A second call then finds nothing to do.
void teilmodellklasse::releaseTracers() {
    std::exception_ptr firstFailure;
    for (TracerStorage& storage : tracerStorage) {
        // The registry entry goes before the grid it points to, so it never refers to freed rows.
        if (storage.concentrationIndex > 0) releaseGrid(storage.concentrationIndex);
        storage.concentrationIndex = 0;
        storage.concentration.reset();
        if (storage.fluxIndex > 0) releaseGrid(storage.fluxIndex);
        storage.fluxIndex = 0;
        storage.flux.reset();
        storage.inputFlux = nullptr;
        storage.concentrationFileName.clear();
        if (storage.statistics) {
            try {
                storage.statistics->release();
            } catch (...) {
                if (!firstFailure) firstFailure = std::current_exception();
            }
            // The table is destroyed before the zone sums it points into are cleared.
            storage.statistics.reset();
        }
        storage.statisticsFileName.clear();
        storage.zoneSums.clear();
    }
    tracerStorage.clear();
    if (firstFailure) std::rethrow_exception(firstFailure);
}
