#include "meteo/regional_superposition.h"

#include "framework/switched_off_module.h"

RegionalSuperposition::RegionalSuperposition(const SubModelSettings& settings, const RegionTable*)
    : teilmodellklasse(settings, SubModelSection{"RegionalSuperposition", 1, false}) {
    if (active != 0) refuseSwitchedOnModule(logger, name, "[RegionalSuperposition]");
}

void RegionalSuperposition::writeOutput() {}

void RegionalSuperposition::flushStatistics() {}

void RegionalSuperposition::computeStep(int, int, int, int, int) {}

void RegionalSuperposition::releaseTracers() { teilmodellklasse::releaseTracers(); }

void RegionalSuperposition::releaseModule() { modelobject::releaseModule(); }
