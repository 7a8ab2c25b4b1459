#include "meteo/precicorrclass.h"

#include "framework/switched_off_module.h"
#include "shell/log/logger.h"

precicorrclass::precicorrclass(const SubModelSettings& s, std::vector<std::unique_ptr<meteointerpol>>*,
                               const std::vector<std::string>&, int)
    : modelobject(s.logger, s.controlFileName, s.writeAsciiGrids, s.writeDoubleGrids, s.writeNetcdfGrids,
                  s.inputDirectory, s.outputDirectory) {
    name = "precipitation_correction";
    setGridRegistry(s.registry);
    if (!openControlFile()) {
        if (logger) *logger << "FATAL: error opening " << controlFileName << controlFileOpenFailure() << "[end-entry]";
        throw 28;
    }
    findSection("[precipitation_correction]", true);
    readValue(controlFile, doIt, "do_it fuer [precipitation_correction]");
    controlFile.close();
    // Routing-only mode corrects nothing.
    if (s.routingOnly) doIt = 0;
    if (doIt != 0) refuseSwitchedOnModule(logger, name, "[precipitation_correction]");
}

void precicorrclass::releaseModule() { modelobject::releaseModule(); }

void precicorrclass::correctStationValues() {}

void precicorrclass::correctPrecipitationGrid() {}

void precicorrclass::setElevationLimit(double elevation) { elevationLimit = elevation; }
