#pragma once
// The section [unsatzon_model] of the storage content file: the runoff
// concentration state per subbasin (flow-time zone records and the linear
// storages) together with the parameters it was computed with, so that a
// later run can go on from it and refuses state of another parameter set.

#include <string>

#include "framework/runoff_arrays.h"
#include "soil/runoff/runoff_concentration.h"
#include "soil/configuration/unsatzon_configuration.h"

class Logger;
class modelobject;

// The stored state: zone layout and records, storage outflows.
struct RunoffConcentrationState {
    std::vector<int> maxzeit;  // per subbasin 1..count
    FlowTimeZoneArray QD;
    FlowTimeZoneArray QI;
    RunoffArray QDd;
    RunoffArray QIi;
};

// The section text, from its head "[unsatzon_model]" to its closing empty line.
std::string formatStorageSection(const SubbasinParameters& parameters, int subbasinCount, int tracerCount,
                                 const RunoffConcentrationState& state);

// Writes the section into the file, appending when another model already
// created it.  A file that cannot be opened or written is the owner's write
// error (18): state that is lost must not end the run quietly.
void writeStorageSection(const modelobject& owner, const std::string& fileName, bool append,
                         const SubbasinParameters& parameters, int subbasinCount, int tracerCount,
                         const RunoffConcentrationState& state);

// Reads the section back into the zone records and storages of state, whose
// maxzeit comes from the flow-time grid of this run.  Every parameter is
// checked against the control file.  Errors: 64 when the file cannot be
// opened, 71 when the section is missing or a value differs.
void readStorageSection(Logger* log, const std::string& fileName, const SubbasinParameters& parameters,
                        int subbasinCount, int tracerCount, RunoffConcentrationState& state);

// Whether a stored value differs from the control value: relative 1e-5,
// exact against a stored 0; equal infinities match, an infinity against a
// finite value does not.
bool storageValueDiffers(double stored, double control);

// Logs the mismatch of one stored value and throws 71.
[[noreturn]] void reportStorageMismatch(Logger* log, const std::string& label, double control, double stored);
