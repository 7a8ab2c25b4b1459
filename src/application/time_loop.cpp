// The time loop of a run: one pass per model time step, the sub-step loop of
// the soil, surface and groundwater models, the end test and the spin-up
// passes.

#include <cstdlib>

#include "application/modellapplication.h"
#include "framework/file_errors.h"
#include "framework/replaced_file.h"
#include "shell/log/logger.h"

int ModellApplication::run() {
    try {
        runSteps();
        return runCommand;
    } catch (int code) {
        *logger << "FATAL: Exception in Modellapplication::run() caught!" << "[end-entry]";
        // What the finished steps computed is kept apart from the earlier results.
        if (completedSteps > 0) flushTablesAfterFailure();
        settleOutputs(code);
        throw;
    }
}

void ModellApplication::runSteps() {
    if (!routingOnly) {
        if (spinUpSwitch > 0 && doTemperaturePreSpinUp > 0) runTemperaturePreSpinUp();
        if (spinUpSwitch > 0 && repeatCnt < 1) endOfRun = 1;
    }
    completedSteps = 0;
    int pass = 1;
    for (;;) {
        // 1. End test.
        if (endOfRun != 0) return;
        // 2. Ctrl-C menu.
        if (runCommand == 1) {
            decidedCommand = askCtrlCMenu();
            runCommand = decidedCommand;
        } else {
            decidedCommand = 0;
            runCommand = 0;
        }
        // 3. Date of the step.
        takeStepDate();
        // 4. External synchronisation at the start of the step.
        synchronizeAtStepStart();
        // 5. Run command.
        actOnRunCommand();
        // 6. - 30.
        computeMeteorologicalInput();
        computeStep();
        finishStep();
        ++completedSteps;
        if (stepObserver) stepObserver(completedSteps);
        // 31. Advance to the next step.
        advanceInput();
        // 32. External synchronisation at the end of the step.
        synchronizeAtStepEnd(pass);
        // 33. Spin-up.
        repeatForSpinUp(pass);
    }
}

void ModellApplication::takeStepDate() {
    if (routingOnly) {
        routingModel->getStoredRunoffDate(stepMinute, stepHour, stepDay, stepMonth, stepYear);
    } else if (variableCount > 0) {
        interpolators[1]->getRecordDate(stepMinute, stepHour, stepDay, stepMonth, stepYear);
    } else {
        stepMinute = stepHour = stepDay = stepMonth = stepYear = -9999;
    }
}

void ModellApplication::actOnRunCommand(bool preSpinUp) {
    const int command = runCommand;
    if (command <= 0) return;
    // A Ctrl-C after this step's menu point: the menu asks at the next step.
    if (command == 1 && decidedCommand != 1 && !terminationRequested()) return;
    if (command == 1) {
        if (preSpinUp)
            endPreSpinUpAfterThisStep();
        else
            endAfterThisStep();
        runCommand = 99;
    } else if (command == 2) {
        stopWithoutSaving();
    } else if (command == 3) {
        flushAllTables(!preSpinUp);
        saveOutputsSoFar();
        runCommand = 0;
    } else {
        runCommand = 0;
    }
    installCtrlCHandler();
}

void ModellApplication::endAfterThisStep() {
    for (int i = 1; i <= variableCount; ++i) interpolators[static_cast<std::size_t>(i)]->setEndToCurrentRecord();
    const int y = stepYear, mo = stepMonth, d = stepDay, h = stepHour, mi = stepMinute;
    modelobject* modules[] = {radiationCorrection.get(), regionalSuperposition.get(), evapotranspirationModel.get(),
                              snowModel.get(),           interceptionModel.get(),     siltingUpModel.get(),
                              irrigationModel.get(),     unsaturatedZoneModel.get(),  surfaceRoutingModel.get(),
                              groundwaterModel.get(),    routingModel.get(),          defaults.get(),
                              specialOutput.get(),       dataAssimilation.get()};
    for (modelobject* module : modules) module->setEndDate(y, mo, d, h, mi);
}

void ModellApplication::stopWithoutSaving() {
    *logger << "WARNING: program manually killed by pressing Ctrl-C and selecting 2!" << "[end-entry]";
    if (processLogger().get() == logger) deleteLogger(processLogger());
    std::exit(98);
}

void ModellApplication::flushAllTables(bool withAssimilation) {
    for (int i = 1; i <= variableCount; ++i) interpolators[static_cast<std::size_t>(i)]->flushStatistics();
    regionalSuperposition->flushStatistics();
    evapotranspirationModel->flushStatistics();
    snowModel->flushStatistics();
    interceptionModel->flushStatistics();
    siltingUpModel->flushStatistics();
    irrigationModel->flushStatistics();
    unsaturatedZoneModel->flushStatistics();
    surfaceRoutingModel->flushStatistics();
    groundwaterModel->flushStatistics();
    routingModel->flushStatistics();
    defaults->flushStandardGridStatistics();
    specialOutput->flushFiles();
    if (withAssimilation) dataAssimilation->flushStatistics();
}

void ModellApplication::saveOutputsSoFar() {
    // Every file of the run gets its rows so far under its final name, as
    // at the end of a run; the run goes on writing behind them.
    for (const RunOutputs::FailedRename& failed : RunOutputs::saveAll())
        *logger << "ERROR: the rows so far of " << failed.finalName << " could not be saved"
                << openFailureReason(failed.finalName, failed.error) << "[end-entry]";
}

void ModellApplication::computeMeteorologicalInput() {
    const int mi = stepMinute, h = stepHour, d = stepDay, mo = stepMonth, y = stepYear;
    for (int i = 1; i <= variableCount; ++i) {
        meteointerpol& interpolator = *interpolators[static_cast<std::size_t>(i)];
        const int method = interpolator.getMethod();
        if (method == 10 || method == 11) interpolator.computeElevationRegression(0);
    }
    if (!regionalSuperposition->isActive()) precipitationCorrection->correctStationValues();
    for (int i = 1; i <= variableCount; ++i) interpolators[static_cast<std::size_t>(i)]->interpolate(mi, h, d, mo, y);
    regionalSuperposition->computeStep(mi, h, d, mo, y);
    if (regionalSuperposition->isActive() || precipitationCorrection->isGridMode())
        precipitationCorrection->correctPrecipitationGrid();
}

void ModellApplication::computeStep() {
    const int mi = stepMinute, h = stepHour, d = stepDay, mo = stepMonth, y = stepYear;
    // 7. The periodic standard grids and the dynamic phenology.
    if (!routingOnly) updateConfigurationGrids();
    // 8. - 20.
    dataAssimilation->assimilate(mi, h, d, mo, y);
    for (int i = 1; i <= variableCount; ++i) interpolators[static_cast<std::size_t>(i)]->writeResultGrid();
    regionalSuperposition->writeOutput();
    radiationCorrection->computeStep(mi, h, d, mo, y);
    evapotranspirationModel->computePotentialEvapotranspiration(mi, h, d, mo, y);
    irrigationModel->computeStep(mi, h, d, mo, y);
    evapotranspirationModel->computeSnowEvaporation(mi, h, d, mo, y);
    if (interceptionFirst) {
        interceptionModel->computeStep(mi, h, d, mo, y);
        snowModel->computeStep(mi, h, d, mo, y);
    } else {
        snowModel->computeStep(mi, h, d, mo, y);
        interceptionModel->computeStep(mi, h, d, mo, y);
    }
    siltingUpModel->computeStep(mi, h, d, mo, y);
    unsaturatedZoneModel->beginStep(mi, h, d, mo, y);
    surfaceRoutingModel->beginStep(mi, h, d, mo, y);
    evapotranspirationModel->beginRealEvapotranspiration(mi, h, d, mo, y);
    groundwaterModel->setStepDate(mi, h, d, mo, y);
    // 21. Sub-steps: the unsaturated zone's count governs them all.
    const int subSteps = unsaturatedZoneModel->getSubStepCount();
    for (int j = 1; j <= subSteps; ++j) {
        unsaturatedZoneModel->computeSubStep(mi, h, d, mo, y);
        surfaceRoutingModel->computeSubStep(mi, h, d, mo, y);
        evapotranspirationModel->computeSubStep(mi, h, d, mo, y);
        groundwaterModel->computeSubStep(mi, h, d, mo, y);
        specialOutput->writeStep(mi, h, d, mo, y, true, j);
    }
}

int ModellApplication::phenologyStepLength() const {
    if (evapotranspirationModel && evapotranspirationModel->isActive()) return evapotranspirationModel->getTimeStep();
    // Without evapotranspiration the day means are built from the run's own
    // step, so hourly steps do not give means 24 times too large.
    if (timestep > 0) return timestep;
    // Without a "timestep" key the model time counts whole hours.
    return 60;
}

void ModellApplication::updateConfigurationGrids() {
    const int mi = stepMinute, h = stepHour, d = stepDay, mo = stepMonth, y = stepYear;
    const int stepLength = phenologyStepLength();
    // The result is the registered grid count + 2, not a status: the grids
    // were re-read in place and failures are thrown.
    static_cast<void>(defaults->updatePeriodicGrids(mi, h, d, mo, y, stepLength));
    defaults->updateDynamicPhenology(mi, h, d, mo, y, stepLength);
}

void ModellApplication::finishStep() {
    const int mi = stepMinute, h = stepHour, d = stepDay, mo = stepMonth, y = stepYear;
    snowModel->finishStep(mi, h, d, mo, y);
    unsaturatedZoneModel->computeMaxPumping();
    unsaturatedZoneModel->finishStep(mi, h, d, mo, y);
    surfaceRoutingModel->finishStep(mi, h, d, mo, y);
    evapotranspirationModel->finishRealEvapotranspiration(mi, h, d, mo, y);
    groundwaterModel->finishStep(mi, h, d, mo, y);
    routingModel->routeTimeStep(mi, h, d, mo, y);
    if (!routingOnly) {
        defaults->writeStandardGrids(mi, h, d, mo, y);
        defaults->writeVariableGrids(mi, h, d, mo, y);
        computeStandardGridStatistics();
    }
    specialOutput->writeStep(mi, h, d, mo, y, false, 0);
}

void ModellApplication::computeStandardGridStatistics() {
    defaults->resetStandardGridStatistics();
    defaults->addStandardGridStatistics();
    defaults->finishStandardGridStatistics(stepMinute, stepHour, stepDay, stepMonth, stepYear);
}

void ModellApplication::advanceInput() {
    if (!routingOnly) {
        for (int i = 1; i <= variableCount; ++i) interpolators[static_cast<std::size_t>(i)]->readNextRecord();
        // The run ends when every interpolator has reached the end of its
        // input, and without any interpolator after the first step.
        endOfRun = 1;
        for (int i = 1; i <= variableCount; ++i)
            if (!interpolators[static_cast<std::size_t>(i)]->isEndOfData()) endOfRun = 0;
        // The inputs share one step, so they end at the same advance unless
        // one of them stops early: that one is at fault, not the input whose
        // next record no longer matches its date.
        if (endOfRun == 0) {
            int goesOn = 0;
            for (int i = 1; i <= variableCount && goesOn == 0; ++i)
                if (!interpolators[static_cast<std::size_t>(i)]->isEndOfData()) goesOn = i;
            for (int i = 1; i <= variableCount; ++i) {
                const meteointerpol& ended = *interpolators[static_cast<std::size_t>(i)];
                if (!ended.isEndOfData()) continue;
                const meteointerpol& other = *interpolators[static_cast<std::size_t>(goesOn)];
                *logger << "FATAL: the input of " << ended.getName() << " ends with its record of "
                        << ended.describeCurrentRecord() << ", before the end of the run on " << end.day << "."
                        << end.month << "." << end.year << " " << end.hour << ":" << (end.minute < 10 ? "0" : "")
                        << end.minute << " h, while the input of " << other.getName() << " goes on ("
                        << other.describeCurrentRecord() << ")" << "[end-entry]";
                throw 52;
            }
        }
    } else {
        endOfRun = routingModel->isStoredRunoffAtEnd() ? 1 : 0;
        routingModel->readNextStoredRunoff();
    }
}

bool ModellApplication::anotherPassFollows(int pass) const {
    // An end requested during the pass (99) is never undone by a repetition.
    return spinUpSwitch == 1 && endOfRun == 1 && !routingOnly && pass < repeatCnt && runCommand != 99;
}

bool ModellApplication::repeatForSpinUp(int& pass) {
    if (!anotherPassFollows(pass)) return false;
    *logger << "INFO: SpinUp reached end of defined time range for run #" << pass
            << ", resetting inputs and starting again now (repetition " << pass + 1 << " of " << repeatCnt << ")"
            << "[end-entry]";
    endOfRun = 0;
    for (int i = 1; i <= variableCount; ++i) {
        meteointerpol& interpolator = *interpolators[static_cast<std::size_t>(i)];
        interpolator.rewindInput();
        interpolator.readNextRecord();
    }
    ++pass;
    return true;
}
