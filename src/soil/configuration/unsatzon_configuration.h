#pragma once
// The configuration of the unsaturated zone: the section [unsatzon_model]
// read by position (after its on/off flag and time step), its subbasin block,
// and the optional sections [heat_transfer] and [unsatzon_tuning].  Readers
// take the reading module (for positional reading and its messages) and the
// stream standing at the first value to read; failures log a FATAL entry and
// throw the int code.

#include <array>
#include <istream>
#include <string>
#include <vector>

#include "framework/zonal_statistic.h"

class Logger;
class modelobject;

// A file name with its statistics or write code.
struct NamedOutput {
    std::string name;
    int code = 0;
};

// Statistics files of [unsatzon_model] in the order of their lines.
enum UnsatStatisticsFile {
    statDrainage, statGroundwaterLevel, statRecharge, statRootZoneMoisture, statProfileMoisture, statRootDepth,
    statInfiltrationExcess, statPonding, statDirectRunoff, statInterflow, statBaseflow, statTotalRunoff,
    statRiverInfiltration, statRiverExfiltration, statMacropores, statInfiltration, statisticsFileCount
};

// Grid and stack files of [unsatzon_model] (name line, then write-code line).
enum UnsatGridFile {
    fileRootZoneMoisture, fileProfileMoisture, fileRootDepth, fileTheta, fileHydraulicHeads, fileGeodeticHeads,
    fileQDown, fileGroundwaterDistance, fileThetaInGroundwater, fileRecharge, fileGroundwaterLevel, fileDrainage,
    fileSaturation, fileInfiltrationExcess, fileDirectRunoff, fileInterflow, fileBaseflow, fileRiverInfiltration,
    fileRiverExfiltration, filePonding, fileCapillaryUprise, filePercolation, fileMacropores, fileIrrigation,
    gridFileCount
};

// Control-point files in the order of their lines.
enum UnsatControlPointFile {
    pointBottomFlux, pointTheta, pointHydraulicHead, pointOtherData, pointEvapotranspiration, pointInterflow,
    controlPointFileCount
};

// Per-subbasin parameters at the zone positions 1..zone count (0 unused).
struct SubbasinParameters {
    std::vector<double> code;
    std::vector<double> kelsqd;           // minutes
    std::vector<double> kelsqi;           // minutes
    std::vector<double> drainageDensity;
    std::vector<double> kelsqlatInverse;  // 1 / kelsqlat; infinity for 0, 0 for a negative value
    std::vector<double> Q0;
    std::vector<double> snowRunoffFraction;
};

// What the zones of the model look like to the subbasin block.
struct SubbasinZones {
    // Codes of the zones 1..count in ascending order (element 0 unused).
    std::vector<int> codes;
    int largestCode = 0;
};

struct UnsatzonConfiguration {
    int method = 0;
    int surfaceWaterInteraction = 0;
    int pond = 0;
    int drainage = 0;
    int clay = 0;
    double clayKsat = 0.0;
    double iniGwLevel = 0.0;
    std::array<NamedOutput, statisticsFileCount> statistics{};
    std::array<NamedOutput, gridFileCount> gridFiles{};
    int controlRow = 0;
    int controlColumn = 0;
    std::array<std::string, controlPointFileCount> controlPointFiles{};
    SubbasinParameters subbasins;
    int readCode = 0;
    std::string storageFile;  // with "_" and the process number
    // Method 3 only.
    double minimumStep = 0.0;
    NamedOutput subStepStatistics;
    NamedOutput subStepGrid;
};

// The settings of [heat_transfer] with their defaults.
struct HeatTransferSettings {
    int heatSwitch = 0;
    int method = 0;
    double dTModLowBoundBase = 12.0;
    double dTModLapseRate = -0.007;
    double dTModCDrySoil = 800.0;
    double dTModRhoDrySoil = 1500.0;
    double dTModLamDrySoil = 0.58;
    double dTModKmin = 1e-10;
    double dTModLamWat = 0.5562;
    double dTModLamIce = 2.33;
    double dTModCWater = 4187.0;
    double dTModCIce20 = 1940.0;
    double dTModCIce0 = 2090.0;
    double dTModLatHeat = 334000.0;
    double dTModRhoWater = 1000.0;
    double dTModFactor = 1.22;
    double dTModSEForStat = 0.5;
    double dTModShortestStep = 60.0;
    double dTModLongestStep = 1800.0;
    double dTModNFactorFreezing = 1.0;
    double dTModNFactorThawing = 1.0;
    std::string controlPointFile;
    NamedOutput thawDepthStatistics;
    NamedOutput temperatureStack;
    NamedOutput thawDepthGrid;
    NamedOutput liquidShareStack;
};

// The numerics settings of [unsatzon_tuning].
struct TuningSettings {
    double maxError = 1e-5;
    double maxIterations = 100.0;
};

// The geometry the checks of [unsatzon_model] need.
struct UnsatzonReadContext {
    std::string moduleName;
    std::string controlFileName;
    std::string outputDirectory;
    int nrows = 0;
    int ncols = 0;
    int processRank = 0;
};

// [unsatzon_model] from line 3 on (lines 1 and 2 were read by the base).
// Errors: 8, 9, 91 after the control point lines; 10 for the subbasin block,
// read code, storage file name and minimum step; 17 for other missing values.
void readUnsatzonSection(modelobject& reader, Logger* log, std::istream& in, const UnsatzonReadContext& context,
                         const SubbasinZones& zones, UnsatzonConfiguration& config);

// The subbasin block: a line of codes ending with the largest zone code, then
// six lines of one value per listed code.  Errors: 10 with the help text.
SubbasinParameters readSubbasinBlock(Logger* log, std::istream& in, const std::string& moduleName,
                                     const std::string& controlFileName, const SubbasinZones& zones);

// [heat_transfer] after its header: the switch and, when it is 1 or more,
// the method and its values.
void readHeatTransferSection(modelobject& reader, std::istream& in, const std::string& outputDirectory,
                             HeatTransferSettings& heat);

// [unsatzon_tuning] after its header, up to the end of the file, the first
// empty line or the next section header: key lines "max_error = <v>" and
// "max_iterations = <n>" (readKeyLines: other keys are warned about).
// max_error must be a finite number >= 0, max_iterations a whole number in
// 1..maximumInnerIterations (17 otherwise).
inline constexpr long maximumInnerIterations = 100000;
void readTuningSection(std::istream& in, TuningSettings& tuning, Logger* log = nullptr,
                       const std::string& controlFileName = "");
