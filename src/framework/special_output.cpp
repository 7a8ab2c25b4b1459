/*
 * Connects the special output files to the model run. The constructor copies the grid geometry,
 * process rows and registry into one shared setting, then reads the files from the control file;
 * later calls are passed on to each file in turn. releaseModule writes what is still buffered
 * before the files are destroyed.
 */
#include "framework/special_output.h"

#include <exception>

#include "shell/log/logger.h"

SpecialOutputClass::SpecialOutputClass(const SubModelSettings& settings, int runSubSteps)
    : teilmodellklasse(settings, SubModelSection{"special_output", 1, false}), runSubStepCount(runSubSteps) {
    if (active == 0) return;
    try {
        const int regionsIndex = findGrid("MPIRegions", false);
        // Stays null when no such grid is found, and the entities then skip the comparison with
        // the process rank.
        mpiRegions = regionsIndex > 0 ? (*gridRegistry)[regionsIndex].grid : nullptr;
        const int helperIndex = findGrid("MPIHelper", false);
        mpiHelper = helperIndex > 0 ? (*gridRegistry)[helperIndex].grid : nullptr;
        if (logger) *logger << "file teilmod, compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";

        // The setting must be complete before the files are read: entities place their points and
        // choose summing while they are constructed, and keep a pointer to it.
        setting.owner = this;
        setting.log = logger;
        setting.registry = gridRegistry;
        setting.xllcorner = xllcorner;
        setting.yllcorner = yllcorner;
        setting.cellsize = cellsize;
        setting.ncols = ncols;
        setting.nrows = nrows;
        setting.regions = mpiRegions;
        setting.rank = processRank;
        setting.firstRow = firstRow;
        setting.lastRow = lastRow;
        setting.outputDirectory = outputDirectory;
        setting.subStepCount = runSubStepCount;
        files = readSpecialOutputFiles(controlFile, setting, numfiles);
        controlFile.close();
    } catch (int) {
        // Codes thrown as int have their own meaning and pass unchanged; other exceptions become
        // 104 below.
        throw;
    } catch (const std::exception& e) {
        if (logger) *logger << "FATAL: Error in section [special_output] of " << controlFileName << ": " << e.what()
                            << "[end-entry]";
        throw 104;
    } catch (...) {
        if (logger) *logger << "FATAL: Error in section [special_output] of " << controlFileName << "[end-entry]";
        throw 104;
    }
}

void SpecialOutputClass::writeStep(int minute, int hour, int day, int month, int year, bool accumulate, int subStep) {
    if (active == 0) return;
    for (const auto& file : files) file->writeStep(minute, hour, day, month, year, accumulate, subStep);
}

void SpecialOutputClass::flushFiles() {
    if (active == 0) return;
    for (const auto& file : files) file->flush();
}

void SpecialOutputClass::releaseModule() {
    // Every file gets its chance to write; the first failure ends the run afterwards.
    std::exception_ptr firstFailure;
    for (const auto& file : files) {
        try {
            file->flush();
        } catch (...) {
            if (!firstFailure) firstFailure = std::current_exception();
        }
    }
    files.clear();
    modelobject::releaseModule();
    // Rethrown last, so that a failed flush does not keep the files and the base from being
    // released.
    if (firstFailure) std::rethrow_exception(firstFailure);
}
