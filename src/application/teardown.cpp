// The end of a run: the buffered tables, the end-of-run operations of every
// module in their fixed order (which decides who creates the storage content
// file and who appends to it), then the deletion of the modules.
//
// A module whose end-of-run operation fails has released what it holds
// before it passes its error on; the teardown notes the error and goes on
// with every later module, so that their tables, state sections and final
// grids are not lost with it.  The run then ends with the first error.
//
// Every file the run created anew waits under its temporary name until the
// run ends; settleOutputs decides once, here, whether the files take their
// names or are kept apart as "<name>.incomplete".

#include <string>

#include "application/modellapplication.h"
#include "framework/file_errors.h"
#include "framework/replaced_file.h"
#include "shell/log/logger.h"

void ModellApplication::ClearMemory() {
    firstEndOfRunError = 0;
    try {
        clearModules();
        if (firstEndOfRunError != 0) throw firstEndOfRunError;
        // A normal end or a stop the user asked for: the run's files are complete.
        if (const int error = settleOutputs(0); error != 0) throw error;
    } catch (int code) {
        *logger << "FATAL: Exception in Modellapplication::ClearMemory() caught!" << "[end-entry]";
        if (RunOutputs::holding()) settleOutputs(code);
        throw;
    }
}

// The rows an earlier failed run kept apart are older than the results
// that have just taken their names.
void ModellApplication::reportStaleIncomplete(std::size_t removed) {
    if (removed > 0)
        *logger << "INFO: removed " << removed << " \".incomplete\" file" << (removed == 1 ? "" : "s")
                << " of an earlier failed run beside the results of this run" << "[end-entry]";
}

int ModellApplication::settleOutputs(int code) {
    if (!RunOutputs::holding()) return 0;
    if (code == 0 || code == 99) {
        int result = 0;
        std::size_t staleIncomplete = 0;
        RunOutputs::StoredStateKeptApart keptApart;
        for (const RunOutputs::FailedRename& failed : RunOutputs::commitAll(&staleIncomplete, &keptApart)) {
            if (!failed.entry.empty())
                *logger << "FATAL: " << failed.entry << "[end-entry]";
            else
                *logger << "FATAL: error closing " << failed.finalName
                        << openFailureReason(failed.finalName, failed.error) << "[end-entry]";
            result = 27;
        }
        for (const std::string& entry : keptApart.entries) *logger << entry << "[end-entry]";
        if (const std::string warning = storedStateKeptApartWarning(keptApart); !warning.empty())
            *logger << warning << "[end-entry]";
        reportStaleIncomplete(staleIncomplete);
        return result;
    }
    if (completedSteps <= 0) {
        // Nothing of this run is worth keeping beside the earlier results.
        RunOutputs::discardAll();
        return 0;
    }
    // A table saved with no rows after the save keeps no ".incomplete" file
    // and removes the one an earlier failed run left of its name.
    std::size_t staleIncomplete = 0;
    std::size_t stateKept = 0;
    const std::size_t kept = RunOutputs::keepAllAsIncomplete(&staleIncomplete, &stateKept);
    reportStaleIncomplete(staleIncomplete);
    if (kept > 0) {
        const std::string folder = fullPath(runOutputFolder.empty() ? std::string(".") : runOutputFolder);
        RunOutputs::setClosingNote(
            "the results of earlier runs were kept; the rows of the " + std::to_string(completedSteps) +
            " complete step" + (completedSteps == 1 ? "" : "s") + " of this run are in the " + std::to_string(kept) +
            " \".incomplete\" files of the output folder " + folder +
            (stateKept > 0 ? "; the stored state of the earlier run stays whole under its names, and " +
                                 std::to_string(stateKept) + " of those files hold this run's"
                           : std::string()));
    }
    return 0;
}

void ModellApplication::endRunOf(const memory_handling* module, const std::function<void()>& operation) {
    if (!module) return;
    // The name is taken before the operation, which may release it.
    const std::string moduleName = module->getName();
    try {
        operation();
    } catch (int code) {
        *logger << "FATAL: error " << code << " at the end of the run of module " << moduleName
                << "; the other modules end their runs" << "[end-entry]";
        // A failure never lets the run end as a success.
        if (firstEndOfRunError == 0) firstEndOfRunError = code != 0 ? code : 103;
    }
}

void ModellApplication::markModulesUninitialised() {
    for (std::size_t i = 1; i < interpolators.size(); ++i)
        if (interpolators[i]) interpolators[i]->setInitialised(0);
    modelobject* modules[] = {regionalSuperposition.get(), evapotranspirationModel.get(), snowModel.get(),
                                  interceptionModel.get(),     irrigationModel.get(),         surfaceRoutingModel.get(),
                                  unsaturatedZoneModel.get(),  siltingUpModel.get(),          groundwaterModel.get(),
                                  routingModel.get(),          radiationCorrection.get(),     precipitationCorrection.get(),
                                  tracerDefinitions.get(),     specialOutput.get(),           dataAssimilation.get(),
                                  defaults.get()};
    for (modelobject* module : modules)
        if (module) module->setInitialised(0);
}

void ModellApplication::clearModules() {
    Logger& log = *logger;
    // 1.
    log << "reached end of simulation sucessfully" << "[end-entry]";

    // 2. The buffered tables; a run whose initialisation did not complete
    // writes none and no section of the stored model state.
    if (stateWord != 0) {
        flushTables();
    } else {
        markModulesUninitialised();
        if (!dataAssimilation) {
            // The initialisation stopped part way: nothing was run, so the
            // modules that exist are only deleted.
            interpolators.clear();
            variableCount = 0;
            dataAssimilation.reset();
            specialOutput.reset();
            routingModel.reset();
            groundwaterModel.reset();
            irrigationModel.reset();
            surfaceRoutingModel.reset();
            unsaturatedZoneModel.reset();
            siltingUpModel.reset();
            interceptionModel.reset();
            snowModel.reset();
            evapotranspirationModel.reset();
            radiationCorrection.reset();
            precipitationCorrection.reset();
            regionalSuperposition.reset();
            tracerDefinitions.reset();
            defaults.reset();
            gridRegistry.reset();
            signalFlags_.fpeFlags = {};
            hruList.clear();
            return;
        }
    }

    // 3. The interpolators, last to first.
    for (int i = variableCount; i >= 1; --i) {
        meteointerpol* interpolator = interpolators[static_cast<std::size_t>(i)].get();
        endRunOf(interpolator, [&] { interpolator->releaseModule(); });
        variableNames[static_cast<std::size_t>(i)].clear();
    }
    variableNames.clear();

    // 4. Tracer storage.
    endRunOf(snowModel.get(), [&] { snowModel->releaseTracers(); });
    endRunOf(interceptionModel.get(), [&] { interceptionModel->releaseTracers(); });
    endRunOf(siltingUpModel.get(), [&] { siltingUpModel->releaseTracers(); });
    endRunOf(irrigationModel.get(), [&] { irrigationModel->releaseTracers(); });
    endRunOf(groundwaterModel.get(), [&] { groundwaterModel->releaseTracers(); });
    endRunOf(regionalSuperposition.get(), [&] { regionalSuperposition->releaseTracers(); });
    endRunOf(dataAssimilation.get(), [&] { dataAssimilation->releaseTracers(); });

    // 5. End-of-run operations.  The channel routing writes the first section
    // of the storage content file; the unsaturated zone and the surface
    // routing append when a module before them has written.
    bool append = routingModel->isActive() != 0;
    endRunOf(routingModel.get(), [&] { routingModel->releaseModule(); });
    endRunOf(unsaturatedZoneModel.get(), [&] { unsaturatedZoneModel->finishRun(append); });
    append = append || unsaturatedZoneModel->isActive() != 0;
    endRunOf(siltingUpModel.get(), [&] { siltingUpModel->releaseModule(); });
    endRunOf(surfaceRoutingModel.get(), [&] { surfaceRoutingModel->finishRun(append); });
    // The evapotranspiration appends its section before the snow model's.
    endRunOf(evapotranspirationModel.get(), [&] { evapotranspirationModel->finishRun(); });
    endRunOf(interceptionModel.get(), [&] { interceptionModel->releaseModule(); });
    endRunOf(irrigationModel.get(), [&] { irrigationModel->releaseModule(); });
    endRunOf(snowModel.get(), [&] { snowModel->releaseModule(); });
    endRunOf(evapotranspirationModel.get(), [&] { evapotranspirationModel->releaseModule(); });
    endRunOf(radiationCorrection.get(), [&] { radiationCorrection->releaseModule(); });
    endRunOf(regionalSuperposition.get(), [&] { regionalSuperposition->releaseModule(); });
    endRunOf(precipitationCorrection.get(), [&] { precipitationCorrection->releaseModule(); });
    endRunOf(groundwaterModel.get(), [&] { groundwaterModel->releaseModule(); });
    endRunOf(tracerDefinitions.get(), [&] { tracerDefinitions->releaseModule(); });
    endRunOf(specialOutput.get(), [&] { specialOutput->releaseModule(); });
    endRunOf(dataAssimilation.get(), [&] { dataAssimilation->releaseModule(); });
    endRunOf(defaults.get(), [&] { defaults->releaseModule(); });

    // 6. The run's own blocks.  The registry's entries go; every grid in it
    // has gone with its module.
    gridRegistry.reset();
    common.registry = nullptr;
    controlFileName.clear();
    internControlFileName.clear();
    outputList.clear();
    outputListCount = 0;

    // 7.
    log << "o.k.\n" << "[end-entry]";
    log << "deleting modules..." << "[end-entry]";

    // 8. The interpolators, last to first.
    for (int i = variableCount; i >= 1; --i) interpolators[static_cast<std::size_t>(i)].reset();
    interpolators.clear();
    variableCount = 0;

    // 9. The modules.
    tracerDefinitions.reset();
    tracerTable = nullptr;
    routingModel.reset();
    groundwaterModel.reset();
    irrigationModel.reset();
    siltingUpModel.reset();
    surfaceRoutingModel.reset();
    unsaturatedZoneModel.reset();
    interceptionModel.reset();
    snowModel.reset();
    evapotranspirationModel.reset();
    radiationCorrection.reset();
    regionalSuperposition.reset();
    precipitationCorrection.reset();
    specialOutput.reset();
    dataAssimilation.reset();
    defaults.reset();
    signalFlags_.fpeFlags = {};

    // 10. The statistics list and the tables taken from the configuration.
    statisticsDescriptors.clear();
    zoneTable.clear();
    configuration = DefaultiniSettings{};
    common = SubModelSettings{};
    lakeCellsPerMPIRank = nullptr;
    // The hydrologic response units, read by the modules until they were deleted.
    hruList.clear();
    hruList.shrink_to_fit();
}

void ModellApplication::flushTables() {
    for (int i = 1; i <= variableCount; ++i) {
        meteointerpol* interpolator = interpolators[static_cast<std::size_t>(i)].get();
        endRunOf(interpolator, [&] { interpolator->flushStatistics(); });
    }
    endRunOf(regionalSuperposition.get(), [&] { regionalSuperposition->flushStatistics(); });
    endRunOf(evapotranspirationModel.get(), [&] { evapotranspirationModel->flushStatistics(); });
    endRunOf(snowModel.get(), [&] { snowModel->flushStatistics(); });
    endRunOf(interceptionModel.get(), [&] { interceptionModel->flushStatistics(); });
    endRunOf(irrigationModel.get(), [&] { irrigationModel->flushStatistics(); });
    endRunOf(siltingUpModel.get(), [&] { siltingUpModel->flushStatistics(); });
    endRunOf(unsaturatedZoneModel.get(), [&] { unsaturatedZoneModel->flushStatistics(); });
    endRunOf(surfaceRoutingModel.get(), [&] { surfaceRoutingModel->flushStatistics(); });
    endRunOf(groundwaterModel.get(), [&] { groundwaterModel->flushStatistics(); });
    endRunOf(routingModel.get(), [&] { routingModel->flushStatistics(); });
    endRunOf(specialOutput.get(), [&] { specialOutput->flushFiles(); });
    endRunOf(dataAssimilation.get(), [&] { dataAssimilation->flushStatistics(); });
    endRunOf(defaults.get(), [&] { defaults->flushStandardGridStatistics(); });
}

void ModellApplication::flushTablesAfterFailure() {
    // The error that ends the run stays its code; a table that cannot be
    // written now is reported and does not stop the others.
    const int kept = firstEndOfRunError;
    firstEndOfRunError = 0;
    flushTables();
    firstEndOfRunError = kept;
}
