#include "routing/abflussmodellklasse.h"

#include "framework/switched_off_module.h"

abflussmodellklasse::abflussmodellklasse(const SubModelSettings& settings, int, int, int, int, int, int,
                                         const TracerDescription*, int)
    : teilmodellklasse(settings, SubModelSection{"routing_model", 1, true}) {
    if (active != 0) refuseSwitchedOnModule(logger, name, "[routing_model]");
}

void abflussmodellklasse::setTotalRunoff(RunoffArray*) {}
void abflussmodellklasse::linkLakeGrids(bool) {}
void abflussmodellklasse::initializeRouting() {}
void abflussmodellklasse::setSurfaceWaterDemand(SubbasinValues*) {}
void abflussmodellklasse::setRiverLinkRecords(RiverLinkTable*) {}
void abflussmodellklasse::readStorageContent(const std::string&, int) {}
SubbasinValues* abflussmodellklasse::getMaxIrrig() { return nullptr; }
SubbasinValues* abflussmodellklasse::getMaxIrrigFromReservoirs() { return nullptr; }
SubbasinCodes* abflussmodellklasse::getRoutingTargets() { return nullptr; }
SubbasinValues* abflussmodellklasse::getAbfrel() { return nullptr; }
void abflussmodellklasse::collectReservoirs(ReservoirList&) {}
void abflussmodellklasse::routeTimeStep(int, int, int, int, int) {}
void abflussmodellklasse::getStoredRunoffDate(int& minute, int& hour, int& day, int& month, int& year) const {
    minute = hour = day = month = year = -9999;
}
bool abflussmodellklasse::isStoredRunoffAtEnd() const { return true; }
void abflussmodellklasse::readNextStoredRunoff() {}
void abflussmodellklasse::flushStatistics() {}
void abflussmodellklasse::releaseModule() { modelobject::releaseModule(); }
