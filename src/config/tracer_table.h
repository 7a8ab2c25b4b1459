#pragma once
// The tracer table: the dissolved substances that travel with the water, at
// most 9, read from "[substance_transport]":
//     [substance_transport]
//     2 number of tracers
//     Chloride non_radioactive non_evaporating min_conc = 0 max_conc = 100 mg/l soilini = 0 gwini = 0 statcode = 2001 gridcode = 23 path = out/ statext = sta gridext = grd
//     Tritium radioactive half_time = 4500 d evaporating min_conc = 0 soilini = 1 gwini = 2 statcode = 2001 gridcode = 0 path = out/ statext = sta gridext = grd max_conc = 30
// Key words may stand in any order on a tracer's line.  The application
// builds one tracer_ini_class after the meteorological interpolators and
// hands its count and table to every sub-model.

#include <istream>
#include <string>
#include <vector>

#include "framework/modelobject.h"

class Logger;

struct TracerDescription {
    // The first 3 characters of the line's first word, lower case, padded with "_".
    std::string name;
    int radioactive = 0;
    int evaporating = 0;
    double min_conc = 0.0;
    double max_conc = 0.0;
    double half_time = 0.0;  // days; -9999 for a tracer that is not radioactive
    double gwini = 0.0;
    double soilini = 0.0;
    // Written by the sub-models' tracer initialisation.
    double decayFactorPerStep = 0.0;
    double decayFactorPerSubStep = 0.0;
    std::string path;     // prefix of the tracer's output files
    std::string statext;  // extension of its statistics files
    std::string gridext;  // extension of its concentration grids
    int statcode = 0;
    int gridcode = 0;
};

// The most tracers a run may carry.
inline constexpr int maximumTracerCount = 9;

// Parses the line of tracer i (1-based) of count; earlier holds tracers
// 1..i-1 (index 0 unused) for the check of unique short names.  Failures log
// a FATAL entry and throw 56 (59 for a repeated short name).
TracerDescription parseTracerLine(Logger& log, const std::string& line, int i, int count,
                                  const std::vector<TracerDescription>& earlier);

// Reads the count (positionally through reader, label " number of tracers
// in ", 17 when unreadable; above 9: 58) and one line per tracer from in,
// which stands right behind the section line.  Returns tracers 0..count
// (entry 0 empty); a count of 0 or less gives an empty table.
std::vector<TracerDescription> readTracerSection(modelobject& reader, std::istream& in, Logger& log);

class tracer_ini_class : public modelobject {
public:
    // Reads "[substance_transport]" of the control file.  errorCode is 0 on
    // success, otherwise the int code of the failure (103 for any other
    // exception); a failed construction leaves count and table unset.
    // On success table points to tracers 1..count (index 0 unused), or is
    // null for no tracers; the object keeps owning them.
    tracer_ini_class(int& errorCode, Logger* logger, const std::string& controlFileName, bool writeAsciiGrids,
                     bool writeDoubleGrids, bool writeNetcdfGrids, const std::string& inputDirectory,
                     const std::string& outputDirectory, int& tracerCount, TracerDescription*& table);

    void releaseModule() override;

    int getTracerCount() const { return tracerCount_; }

private:
    int tracerCount_ = 0;
    std::vector<TracerDescription> tracers_;
};
