#include "application/data_assimilation.h"

#include "framework/switched_off_module.h"

data_assimilation::data_assimilation(const SubModelSettings& settings, int, int, int, int, int,
                                     ReservoirList& reservoirList, const std::vector<int>*, int subStepCount)
    : teilmodellklasse(settings, SubModelSection{"data_assimilation", subStepCount, false}),
      reservoirs(reservoirList) {
    switchOffInRoutingOnlyMode();
    if (active != 0) refuseSwitchedOnModule(logger, name, "[data_assimilation]");
}

void data_assimilation::assimilate(int, int, int, int, int) {}
void data_assimilation::flushStatistics() {}
void data_assimilation::releaseTracers() { teilmodellklasse::releaseTracers(); }
void data_assimilation::releaseModule() { modelobject::releaseModule(); }
