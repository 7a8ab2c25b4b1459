/*
 * Implements an unsaturated zone that is switched off. The constructor refuses a section that is
 * switched on; after that the step methods do nothing and the getters answer with null, zero,
 * false or an empty string. Other modules can thus keep their usual order of calls, but have to
 * test the pointers they get.
 */
#include "soil/unsatzonmodellklasse.h"

#include "framework/switched_off_module.h"
#include "soil/unsat_initial_state.h"

unsatzonmodellklasse::unsatzonmodellklasse(const SubModelSettings& settings, const IrrigationTable*,
                                           const ProcessRegions*, int subStepCount)
    : teilmodellklasse(settings, SubModelSection{"unsatzon_model", subStepCount, true}) {
    // Must come before the test below, so that a run in routing-only mode is not refused because
    // of a module that this call switches off.
    switchOffInRoutingOnlyMode();
    if (active != 0) refuseSwitchedOnModule(logger, name, "[unsatzon_model]");
}

// Uses no member of the object, so the flux is computed normally even though the module is off.
double unsatzonmodellklasse::computeLayerFlux(double k, double h1, double h2, double d1, double d2) const {
    return layerFlux(k, h1, h2, d1, d2);
}
void unsatzonmodellklasse::computeMaxPumping() {}
void unsatzonmodellklasse::linkInputGrids(bool) {}
void unsatzonmodellklasse::setDumpOptions(bool, bool, bool, int) {}
bool unsatzonmodellklasse::isHeatTransferActive() const { return false; }
bool unsatzonmodellklasse::isLayeredSnowActive() const { return false; }
const SoilTypeEntry* unsatzonmodellklasse::getLayeredSnowSettings() const { return nullptr; }
double unsatzonmodellklasse::getLayeredSnowValue() const { return 0.0; }
RunoffArray* unsatzonmodellklasse::getTotalRunoff() { return nullptr; }
RunoffArray* unsatzonmodellklasse::getBaseflow() { return nullptr; }
const SubbasinValues* unsatzonmodellklasse::getDirectRunoffRecession() const { return nullptr; }
const SubbasinValues* unsatzonmodellklasse::getInterflowRecession() const { return nullptr; }
RiverLinkTable* unsatzonmodellklasse::getRiverLinkRecords() { return nullptr; }
std::string unsatzonmodellklasse::getStorageContentFileName() const { return {}; }
int unsatzonmodellklasse::getStorageReadCode() const { return 0; }
void unsatzonmodellklasse::setSurfaceRoutingActive(bool) {}
void unsatzonmodellklasse::prepareMPIReinfiltration() {}
void unsatzonmodellklasse::beginStep(int, int, int, int, int) {}
void unsatzonmodellklasse::computeSubStep(int, int, int, int, int) {}
void unsatzonmodellklasse::finishStep(int, int, int, int, int) {}
void unsatzonmodellklasse::flushStatistics() {}
// Cleaning up is still needed, because the constructor sets up the base class for a switched-off
// module too. The flag makes no difference.
void unsatzonmodellklasse::finishRun(bool) { releaseTracersAndModule(); }
