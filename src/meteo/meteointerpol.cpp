#include "meteo/meteointerpol.h"

#include "shell/log/logger.h"

meteointerpol::meteointerpol(const InterpolatorSettings& s)
    : modelobject(s.common.logger, s.common.controlFileName, s.common.writeAsciiGrids, s.common.writeDoubleGrids,
                  s.common.writeNetcdfGrids, s.common.inputDirectory, s.common.outputDirectory) {
    name = s.variableName;
    setGridRegistry(s.common.registry);
    setOutputInterval(s.common.outputInterval);
    if (logger)
        *logger << "WARNING: no interpolation of the meteorological variable " << name
                << " in this build: the grid \"" << name << "\" is not made" << "[end-entry]";
}

void meteointerpol::releaseModule() { modelobject::releaseModule(); }

void meteointerpol::setNoStationWarning(int warn) { noStationWarning = warn; }

void meteointerpol::setDataTimeShift(double hours) {
    dataTimeShiftHours = hours;
    dataTimeShiftMinutes = hours * 60.0;
}

void meteointerpol::getRecordDate(int& minute, int& hour, int& day, int& month, int& year) const {
    minute = hour = day = month = year = -9999;
}

void meteointerpol::interpolate(int, int, int, int, int) {}

void meteointerpol::readNextRecord() {}

bool meteointerpol::isEndOfData() const { return true; }

void meteointerpol::setEndToCurrentRecord() {}

void meteointerpol::flushStatistics() {}

void meteointerpol::rewindInput() {}

void meteointerpol::computeElevationRegression(int) {}

void meteointerpol::writeResultGrid() {}
