#pragma once
// The configuration of the layered snow on the soil column: the section
// [LayeredSnowModel] (switch, settings and the files of the snow stacks) and
// the snow types of [LayeredSnowProperties].  Readers take the reading
// module (for positional reading and its messages) and the stream standing
// right behind the section line; failures log a FATAL entry and throw the
// int code.

#include <array>
#include <istream>
#include <string>

#include "config/soil_table.h"
#include "soil/configuration/unsatzon_configuration.h"

class Logger;
class modelobject;

// The files of the snow stacks and of "upperIndexSnow", in the order of
// their lines.
enum LayeredSnowFile {
    snowFileSolid, snowFileLiquid, snowFileTemperature, snowFileTheta, snowFileHydraulicHeads,
    snowFileGeodeticHeights, snowFileFlux, snowFileThickness, snowFileDensity, snowFileUpperIndex,
    layeredSnowFileCount
};

// The registry names of the stacks and the grid, in the order of the files.
inline constexpr const char* layeredSnowGridNames[layeredSnowFileCount] = {
    "SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid", "Temperature_Stack_Snow", "theta_Snow",
    "hydraulic_heads_Snow",     "geodetic_height_Snow",      "q_down_Snow",            "SnowLayerThickness",
    "SnowDensity",              "upperIndexSnow"};

// The settings of [LayeredSnowModel] with their defaults.
struct LayeredSnowSettings {
    int switchValue = 0;  // above 0: layered snow on
    int method = 0;       // stored, not used
    std::array<double, 2> maxDensity{};  // stored, not used
    double dTOffsetFreshSnow = 0.0;
    double dDrainageDensitiySnow = 0.0;
    double dWaterHoldingCapacity = 0.1;
    double dSEeffectiveness = 0.0;
    double dSEeffectivenessSoil = 1.0;
    std::array<NamedOutput, layeredSnowFileCount> files{};
};

// [LayeredSnowModel] after its header: the switch and, when it is above 0,
// the other values.  Above 0 without heat transfer: 1041.  A switch below 0
// counts as off and is reported by a WARNING.  Returns the switch.
int readLayeredSnowSection(modelobject& reader, Logger* log, std::istream& in, bool heatTransferOn,
                           LayeredSnowSettings& settings);

// [LayeredSnowProperties] after its header: the count (rest of the line
// ignored) and that many snow types in the block syntax, entry i with code
// i; entry 0's code is the count and its layer count the common layer count
// S.  A type not in the block syntax, or with a layer count different from
// the type before it: 30; a section that ends inside a type: 29.
SoilTable readSnowTypes(modelobject& reader, Logger& log, std::istream& in);

// Thermal values that are not given (negative) take the dry-soil values of
// [heat_transfer]; the retention tables of every layer are then built with
// its head factor.
void completeSnowTypes(SoilTable& types, const HeatTransferSettings& heat);

// A stored snow stack read with levels 0..levels must have S levels: else
// "FATAL: wrong number of snow levels in stack " (the first stack read) or
// "FATAL: wrong number of levels in stack " (the others) with the file name
// and both counts, and 13.
void checkSnowStackLevels(Logger* log, const std::string& fileName, int levels, int S, bool firstStack);
