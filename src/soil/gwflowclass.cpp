/*
 * Reads and checks the groundwater settings while the module is constructed; the step operations
 * have empty bodies. The constructor first settles whether the module is active, then reads the
 * main section, then the lake settings, which depend on a flag from the main section. Both readers
 * share one control file, and each closes it when done. Errors leave as thrown int codes.
 */
#include "soil/gwflowclass.h"

#include "framework/switched_off_module.h"

gwflowclass::gwflowclass(const SubModelSettings& settings, const IrrigationTable*, int subStepCount)
    : teilmodellklasse(settings, SubModelSection{"groundwater_flow", subStepCount, true}) {
    switchOffInRoutingOnlyMode();
    // A run with spin-up switches the module off before anything is read, so errors in its section
    // do not show up in such a run.
    if (active != 0 && settings.spinUp != 0) active = 0;
    if (active == 0) return;
    readConfiguration();
    // readConfiguration has closed the control file by now, so initLakes opens it again.
    initLakes("[lake_model]");
    refuseSwitchedOnModule(logger, name, "[groundwater_flow]");
}

void gwflowclass::readConfiguration() {
    const GroundwaterReadContext context{name, outputDirectory, nrows, ncols, findGrid("ponding_storage", false) > 0};
    readGroundwaterSection(*this, logger, controlFile, context, configuration);
    if (findSection("[groundwater_tuning]", false)) readGroundwaterTuning(controlFile, configuration);
    // Reading may have left the end-of-file or fail flag set. Clearing it first makes the check
    // after close() report a failed close only.
    controlFile.clear();
    controlFile.close();
    if (controlFile.fail()) {
        if (logger) *logger << "FATAL: control file \"" << controlFileName << "\" cannot be closed" << "[end-entry]";
        throw 11;
    }
}

void gwflowclass::setRiverLinkRecords(RiverLinkTable*) {}
void gwflowclass::setTotalRunoff(RunoffArray*) {}
void gwflowclass::setStepDate(int, int, int, int, int) {}
void gwflowclass::computeSubStep(int, int, int, int, int) {}
void gwflowclass::finishStep(int, int, int, int, int) {}
void gwflowclass::flushStatistics() {}
void gwflowclass::releaseTracers() { teilmodellklasse::releaseTracers(); }
void gwflowclass::releaseModule() { modelobject::releaseModule(); }

void gwflowclass::initLakes(const std::string& section) {
    // Without a lake grid the control file is not opened again and lakes keeps its default values.
    if (findGrid("lake_codes", false) == 0) {
        if (logger) {
            *logger << "INFO: no LAKE-grid was found in " << name << "\n"
                    << "Lake modelling is switched off for " << name << ".\n" << "[end-entry]";
        }
        return;
    }
    if (!openControlFile()) {
        if (logger) *logger << "FATAL: error opening " << controlFileName << controlFileOpenFailure() << "[end-entry]";
        throw 28;
    }
    findSection(section, true);
    lakes = readGroundwaterLakeSettings(*this, logger, controlFile, section, name, configuration.usePondFlag,
                                        findGrid("ponding_storage", false) > 0, spinUp != 0);
    controlFile.clear();
    controlFile.close();
    if (controlFile.fail()) {
        if (logger) {
            *logger << "FATAL: error closing " << controlFileName << "after reading initialization method for "
                    << section << "[end-entry]";
        }
        throw 11;
    }
}
