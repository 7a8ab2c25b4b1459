#include "evapotranspiration/verdunstungsmodellklasse.h"

#include "framework/switched_off_module.h"

verdunstungsmodellklasse::verdunstungsmodellklasse(const SubModelSettings& settings)
    : teilmodellklasse(settings, SubModelSection{"evapotranspiration", 1, true}) {
    switchOffInRoutingOnlyMode();
    if (active != 0) refuseSwitchedOnModule(logger, name, "[evapotranspiration]");
}

void verdunstungsmodellklasse::computePotentialEvapotranspiration(int, int, int, int, int) {}
void verdunstungsmodellklasse::computeSnowEvaporation(int, int, int, int, int) {}
void verdunstungsmodellklasse::beginRealEvapotranspiration(int, int, int, int, int) {}
void verdunstungsmodellklasse::computeSubStep(int, int, int, int, int) {}
void verdunstungsmodellklasse::finishRealEvapotranspiration(int, int, int, int, int) {}
void verdunstungsmodellklasse::setRadiationCorrectionGrid(double**) {}
void verdunstungsmodellklasse::setSolidSnowStorageGrid(double**) {}
void verdunstungsmodellklasse::setSnowMethod(int) {}
void verdunstungsmodellklasse::initLakes(std::string_view) {}
void verdunstungsmodellklasse::flushStatistics() {}
void verdunstungsmodellklasse::releaseModule() { modelobject::releaseModule(); }
