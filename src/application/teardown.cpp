// The end of a run: the buffered tables, the end-of-run operations of every
// module in their fixed order (which decides who creates the storage content
// file and who appends to it), then the deletion of the modules.

#include "application/modellapplication.h"
#include "shell/log/logger.h"

void ModellApplication::ClearMemory() {
    try {
        clearModules();
    } catch (int) {
        *logger << "FATAL: Exception in Modellapplication::ClearMemory() caught!" << "[end-entry]";
        throw;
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
        for (int i = 1; i <= variableCount; ++i) interpolators[static_cast<std::size_t>(i)]->flushStatistics();
        regionalSuperposition->flushStatistics();
        evapotranspirationModel->flushStatistics();
        snowModel->flushStatistics();
        interceptionModel->flushStatistics();
        irrigationModel->flushStatistics();
        siltingUpModel->flushStatistics();
        unsaturatedZoneModel->flushStatistics();
        surfaceRoutingModel->flushStatistics();
        groundwaterModel->flushStatistics();
        routingModel->flushStatistics();
        specialOutput->flushFiles();
        dataAssimilation->flushStatistics();
        defaults->flushStandardGridStatistics();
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
        interpolators[static_cast<std::size_t>(i)]->releaseModule();
        variableNames[static_cast<std::size_t>(i)].clear();
    }
    variableNames.clear();

    // 4. Tracer storage.
    snowModel->releaseTracers();
    interceptionModel->releaseTracers();
    siltingUpModel->releaseTracers();
    irrigationModel->releaseTracers();
    groundwaterModel->releaseTracers();
    regionalSuperposition->releaseTracers();
    dataAssimilation->releaseTracers();

    // 5. End-of-run operations.  The channel routing writes the first section
    // of the storage content file; the unsaturated zone and the surface
    // routing append when a module before them has written.
    bool append = routingModel->isActive() != 0;
    routingModel->releaseModule();
    unsaturatedZoneModel->finishRun(append);
    append = append || unsaturatedZoneModel->isActive() != 0;
    siltingUpModel->releaseModule();
    surfaceRoutingModel->finishRun(append);
    interceptionModel->releaseModule();
    irrigationModel->releaseModule();
    snowModel->releaseModule();
    evapotranspirationModel->releaseModule();
    radiationCorrection->releaseModule();
    regionalSuperposition->releaseModule();
    precipitationCorrection->releaseModule();
    groundwaterModel->releaseModule();
    tracerDefinitions->releaseModule();
    specialOutput->releaseModule();
    dataAssimilation->releaseModule();
    defaults->releaseModule();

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
