#include "soil/gwflowclass.h"

#include "framework/switched_off_module.h"

gwflowclass::gwflowclass(const SubModelSettings& settings, const IrrigationTable*, int subStepCount)
    : teilmodellklasse(settings, SubModelSection{"groundwater_flow", subStepCount, false}) {
    switchOffInRoutingOnlyMode();
    if (active != 0) refuseSwitchedOnModule(logger, name, "[groundwater_flow]");
}

void gwflowclass::setRiverLinkRecords(RiverLinkTable*) {}
void gwflowclass::setTotalRunoff(RunoffArray*) {}
void gwflowclass::setStepDate(int, int, int, int, int) {}
void gwflowclass::computeSubStep(int, int, int, int, int) {}
void gwflowclass::finishStep(int, int, int, int, int) {}
void gwflowclass::flushStatistics() {}
void gwflowclass::releaseTracers() { teilmodellklasse::releaseTracers(); }
void gwflowclass::releaseModule() { modelobject::releaseModule(); }
