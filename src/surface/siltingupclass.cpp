#include "surface/siltingupclass.h"

#include "framework/switched_off_module.h"

siltingupclass::siltingupclass(const SubModelSettings& settings)
    : teilmodellklasse(settings, SubModelSection{"SiltingUpModel", 1, false}) {
    switchOffInRoutingOnlyMode();
    if (active != 0) refuseSwitchedOnModule(logger, name, "[SiltingUpModel]");
}

void siltingupclass::linkInputGrids(bool) {}
void siltingupclass::computeStep(int, int, int, int, int) {}
void siltingupclass::flushStatistics() {}
void siltingupclass::releaseTracers() { teilmodellklasse::releaseTracers(); }
void siltingupclass::releaseModule() { modelobject::releaseModule(); }
