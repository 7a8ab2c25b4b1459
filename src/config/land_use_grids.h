#pragma once
// The land-use layer grids and the land-use parameter grids of the
// configuration (initialisation steps 13 and 14).
//
// Step 13 checks the codes of the grid "landuse" against the tables, turns
// them into 1-based table positions and makes one land-use grid per
// vegetation layer (landuse1 .. landuseN).  Step 14 makes, per layer, the
// grids of the vegetation parameters (root depth, vegetation cover, leaf area
// index, resistances, roughness, vegetation period) and of the dynamic
// phenology, and fills them from the land-use day curves for the start date.
// A grid the control file already provides under the same name is taken
// instead of a new one; each land use's useInternalParameters mask says
// which of its cells are computed from the table.
//
// The grids are found by the sub-models in the registry by name; the lists
// here keep them per layer for the dynamic phenology.

#include <array>
#include <string>
#include <vector>

#include "framework/memory_handling.h"

// The per-layer kinds of land-use parameter grids, each a base name followed
// by the layer number (root_depth1, root_depth2, ...).
enum class LandUseLayerGrid {
    RoughnessLength,
    RootDepth,
    VegetationCover,
    LeafAreaIndex,
    InterceptionResistance,
    CanopyResistance,
    VegetationStart,
    VegetationStop,
    VegetationDuration,
    // Dynamic phenology only.
    SumOfForcingUnits,
    PhenoStart,
    SumOfChillingUnits,
    FStarForcingThreshold,
};
inline constexpr int landUseLayerGridKinds = 13;
inline constexpr int landUseParameterGridKinds = 9;  // the kinds before the phenology ones

// Base name of a per-layer kind ("root_depth", "Pheno_start", ...).
const char* landUseLayerGridBaseName(LandUseLayerGrid kind);
// "<base><layer>", as every per-layer grid is named.
std::string layerGridName(const std::string& base, int layer);

struct LandUseParameterGrids {
    // Per kind: n + 1 grid links (element l the grid of layer l, element 0
    // unused) and their registry positions.  The phenology kinds are empty
    // while the dynamic phenology is off.
    std::array<std::vector<double**>, landUseLayerGridKinds> layerGrids;
    std::array<std::vector<int>, landUseLayerGridKinds> layerPositions;
    std::vector<double**>& operator[](LandUseLayerGrid kind) { return layerGrids[static_cast<std::size_t>(kind)]; }
    const std::vector<double**>& operator[](LandUseLayerGrid kind) const {
        return layerGrids[static_cast<std::size_t>(kind)];
    }

    // "MultipleStartTimes" of every layer (per-cell fix points: levels
    // 0 .. cellFixPointCount + 1 per cell); empty while they are off.
    std::vector<double***> multipleStartTimes;
    std::vector<int> multipleStartTimesPositions;
    // Position of "MultipleStartTimes" of layer 1, 0 when there is none.
    int multipleStartTimesPosition = 0;

    // Single grids: layer 1's soil evaporation resistance and albedo, and the
    // dynamic phenology's temperature grids.
    double** evaporationResistance = nullptr;
    int evaporationResistancePosition = 0;
    double** albedo = nullptr;
    int albedoPosition = 0;
    double** temperatureMean = nullptr;          // "TemperatureAVG"
    int temperatureMeanPosition = 0;
    double** leafFallStart = nullptr;            // "StartDayOfLeaveFall"
    int leafFallStartPosition = 0;
    double** temperatureMovingMean = nullptr;    // "TemperatureMOVAVG7"
    double*** temperatureMovingMeanStack = nullptr;  // levels 0..8 per cell
    int temperatureMovingMeanPosition = 0;

    // Some land use has a dynamic phenology (methods 3..6) / per-cell fix
    // points (methods 5, 6); the largest fix-point count of all land uses.
    bool dynamicPhenology = false;
    bool cellFixPoints = false;
    int cellFixPointCount = 0;

    // The stacks made here; the grids go with the configuration's own grids.
    std::vector<OwnedStack> ownedStacks;

    // Vegetation-period grids that no one has asked for yet are not made.
    // While some are not, every day and step that would have changed them is
    // kept here in order, so that grids made later replay them to the values
    // they would hold.
    struct VegetationPeriodEvent {
        bool day = false;  // the day's update for the date; else a step counted
        int dayOfMonth = 0, month = 0, year = 0;
    };
    bool vegetationPeriodsPending = false;
    std::vector<VegetationPeriodEvent> vegetationPeriodEvents;
};

class LandUseEntry;
class Logger;
// A cell's vegetation period for the balances on the day of the given date
// (vegetationJd its Julian day): its land use's reset day starts it anew,
// then a start not yet found and a stop not yet found are taken from the day
// curves at the cell's elevation.
void advanceVegetationPeriodDay(const LandUseEntry& u, Logger& log, int vegetationJd, int day, int month, int year,
                                double elevation, int layer, int row, int column, double& start, double& stop,
                                double& duration);
// A step inside the cell's vegetation period (started, not stopped) counts.
inline void countVegetationPeriodStep(double start, double stop, double& duration) {
    if (start >= 0.0 && stop <= 0.0) duration += 1.0;
}
