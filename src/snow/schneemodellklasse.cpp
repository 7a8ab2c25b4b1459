#include "snow/schneemodellklasse.h"

#include "framework/switched_off_module.h"

schneemodellklasse::schneemodellklasse(const SubModelSettings& settings)
    : teilmodellklasse(settings, SubModelSection{"snow_model", 1, true}) {
    switchOffInRoutingOnlyMode();
    if (active != 0) refuseSwitchedOnModule(logger, name, "[snow_model]");
}

void schneemodellklasse::computeStep(int, int, int, int, int) {}
void schneemodellklasse::finishStep(int, int, int, int, int) {}
void schneemodellklasse::setRadiationCorrectionGrid(double**) {}
double** schneemodellklasse::getSolidSnowStorageGrid() const { return nullptr; }
int schneemodellklasse::getMethod() const { return 0; }
void schneemodellklasse::linkInputGrids(bool) {}
void schneemodellklasse::initLakes(std::string_view) {}
void schneemodellklasse::setHeatTransferActive(bool) {}
void schneemodellklasse::linkLayeredSnowStacks(bool, const SoilTypeEntry*, double) {}
void schneemodellklasse::setDumpOptions(bool, bool, bool, int) {}
void schneemodellklasse::setTotalRunoffArray(RunoffArray*) {}
void schneemodellklasse::readStorageContent(const std::string&, int) {}
void schneemodellklasse::flushStatistics() {}
void schneemodellklasse::releaseTracers() { teilmodellklasse::releaseTracers(); }
void schneemodellklasse::releaseModule() { modelobject::releaseModule(); }
