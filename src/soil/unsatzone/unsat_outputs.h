#pragma once
// The outputs the unsaturated zone sets up at its start: the statistics
// tables (header texts and decimals), the control-point files with their
// header lines, and the start reports of the soil water.

#include <optional>
#include <string>
#include <vector>

#include "framework/grid_registry.h"
#include "soil/configuration/unsatzon_configuration.h"

class Logger;

// When a statistics table is made.
enum class SoilTableCondition { always, dynamicStep, heatTransfer, drainage, ponding, glaciers };

struct SoilStatisticsTable {
    NamedOutput file;        // name and statistics code
    std::string header;      // the header text of the table
    int decimals = 5;
    SoilTableCondition condition = SoilTableCondition::always;
};

// The seventeen tables in the order they are made: the profile moisture's
// glacier immobilisation table last, its name with "_immo" before the last
// "." of the profile-moisture file.  A profile-moisture name without "."
// cannot name it: 103 (thrown only when glaciers ask for the table).
std::vector<SoilStatisticsTable> soilStatisticsTables(const UnsatzonConfiguration& config,
                                                      const HeatTransferSettings& heat);
// The file name with "_immo" before its last "."; empty without a ".".
std::optional<std::string> immobilisationFileName(const std::string& profileMoistureFile);

// Header line of a control-point file for the control cell (row, column),
// n layers and v vegetation layers.
std::string controlPointHeader(UnsatControlPointFile file, int row, int column, int layerCount,
                               int vegetationLayers);
std::string temperatureControlPointHeader(int row, int column, int layerCount);

// Rows a control-point buffer holds: the 2 MiB buffer over records of the
// given number of values (and a 16-byte date), at least 1.
int controlPointBufferRecords(int valuesPerRecord);

// The one test of the control point: a control row of at least 1 and the
// cell in the process's region (regions may be null: one process).
bool isControlCell(int controlRow, int controlColumn, const RegisteredGridReader& regions, int processRank);

// Creates the control-point files (mode "wt") with their header lines and
// closes them; a file that cannot be created ends with 62 and its message.
void createControlPointFiles(Logger* log, const std::array<std::string, controlPointFileCount>& files, int row,
                             int column, int layerCount, int vegetationLayers,
                             const std::string* temperatureFile);

// The start reports, "%lf" as the C library prints it.
std::string controlPointWaterReport(int row, int column, double millimetres);
std::string meanWaterReport(double all, double unglacierized, double glacierized);
