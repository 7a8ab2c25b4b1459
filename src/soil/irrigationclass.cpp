/*
 * Irrigation that can only be switched off: the constructor refuses an active section, the wiring
 * and step calls do nothing, and the release calls go on to the base classes.
 */
#include "soil/irrigationclass.h"

#include "framework/switched_off_module.h"

irrigationclass::irrigationclass(const SubModelSettings& settings, const IrrigationTable*)
    : teilmodellklasse(settings, SubModelSection{"irrigation", 1, false}) {
    switchOffInRoutingOnlyMode();
    // The routing-only switch comes first, so a section it turns off is not refused.
    if (active != 0) refuseSwitchedOnModule(logger, name, "[irrigation]");
}

void irrigationclass::setRiverLinkRecords(RiverLinkTable*) {}
void irrigationclass::setTotalRunoff(RunoffArray*) {}
void irrigationclass::linkTracerStorages() {}
void irrigationclass::setMaxIrrigationArrays(SubbasinValues*, SubbasinValues*) {}
void irrigationclass::setRoutingTargets(SubbasinCodes*) {}
void irrigationclass::setReleaseArray(SubbasinValues*) {}
// Null tells the caller that there is no demand.
SubbasinValues* irrigationclass::getSurfaceWaterDemand() { return nullptr; }
void irrigationclass::computeStep(int, int, int, int, int) {}
void irrigationclass::flushStatistics() {}
void irrigationclass::releaseTracers() { teilmodellklasse::releaseTracers(); }
void irrigationclass::releaseModule() { modelobject::releaseModule(); }
