// The netCDF and image branches of the grid and stack files.  This build
// reads and writes ASCII and binary grids only: a netCDF or GIF input grid is
// refused as an unknown format (22), and netCDF output cannot be created (26).

#include "framework/modelobject.h"
#include "shell/log/logger.h"

namespace {

[[noreturn]] void unknownInputFormat(Logger* log, const std::string& fileName) {
    if (log)
        *log << "FATAL: could not recognise file format (neither ascii, nor single, double, or GIF) for " << fileName
             << "[end-entry]";
    throw 22;
}

[[noreturn]] void noNetcdfOutput(Logger* log, const std::string& fileName) {
    if (log) *log << "FATAL: error creating " << fileName << ".nc (no netCDF output in this build)" << "[end-entry]";
    throw 26;
}

}  // namespace

void modelobject::readNetcdfGridInto(const std::string& fileName, const std::string& /*variablePart*/,
                                     double** /*grid*/) {
    unknownInputFormat(logger, fileName);
}

void modelobject::readGifGridInto(const std::string& fileName, double** /*grid*/) {
    unknownInputFormat(logger, fileName);
}

void modelobject::writeNetcdfGridRecord(const std::string& fileName, double* const* /*grid*/,
                                        bool /*doublePrecision*/) {
    noNetcdfOutput(logger, fileName);
}

void modelobject::writeNetcdfStackRecords(const std::string& fileName, double*** /*stack*/, int /*topLevel*/,
                                          bool /*doublePrecision*/) {
    noNetcdfOutput(logger, fileName);
}
