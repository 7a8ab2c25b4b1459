#include "meteo/expokorrklasse.h"

#include "framework/switched_off_module.h"

expokorrklasse::expokorrklasse(const SubModelSettings& settings)
    : teilmodellklasse(settings, SubModelSection{"radiation_correction", 1, true}) {
    switchOffInRoutingOnlyMode();
    if (active != 0) refuseSwitchedOnModule(logger, name, "[radiation_correction]");
}

void expokorrklasse::computeStep(int, int, int, int, int) {}

double** expokorrklasse::getRadiationCorrectionGrid() const { return nullptr; }

void expokorrklasse::releaseModule() { modelobject::releaseModule(); }
