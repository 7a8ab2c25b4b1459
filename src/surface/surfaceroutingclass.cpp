#include "surface/surfaceroutingclass.h"

#include "framework/switched_off_module.h"

surfaceroutingclass::surfaceroutingclass(const SubModelSettings& settings, int subStepCount)
    : teilmodellklasse(settings, SubModelSection{"SurfaceRoutingModel", subStepCount, false}) {
    switchOffInRoutingOnlyMode();
    if (active != 0) refuseSwitchedOnModule(logger, name, "[SurfaceRoutingModel]");
}

void surfaceroutingclass::setDumpOptions(bool, bool, bool, int) {}
void surfaceroutingclass::setBaseflow(RunoffArray*) {}
void surfaceroutingclass::setDirectRunoffRecession(const SubbasinValues*) {}
void surfaceroutingclass::setInterflowRecession(const SubbasinValues*) {}
void surfaceroutingclass::readStorageContent(const std::string&, int) {}
RunoffArray* surfaceroutingclass::getTotalRunoff() { return nullptr; }
void surfaceroutingclass::beginStep(int, int, int, int, int) {}
void surfaceroutingclass::computeSubStep(int, int, int, int, int) {}
void surfaceroutingclass::finishStep(int, int, int, int, int) {}
void surfaceroutingclass::flushStatistics() {}
void surfaceroutingclass::finishRun(bool) { releaseTracersAndModule(); }
