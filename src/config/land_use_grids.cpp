// Land-use codes, the land-use layer grids (step 13) and the land-use
// parameter grids (step 14) of the configuration.

#include "config/land_use_grids.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "config/day_curves.h"
#include "config/defaultini.h"
#include "framework/parallel_loops.h"
#include "shell/log/logger.h"

namespace {

// Turns the codes of the land-use grid into table positions, spreads them over one grid per layer
// and fills each layer's parameter grids with the values of the start date. The order of calls
// matters: replaceLandUseCodes comes first because buildLandUseLayerGrids uses a cell's value as a
// table index, and generateMultiLayerParameterGrids then reads the layer grids. The steps share
// landUseLayerGrids, landUseParameterGrids and the grid registry; index 0 of the per-layer lists
// is no layer. Vegetation-period grids may be registered without memory; a later lookup then calls
// makeVegetationPeriodGrids, which replays the recorded days and steps.
constexpr int fullRegistry = GridRegistry::refusedEntry;
constexpr const char* ruler = "-----------------------------------------------------------------------";

// Indexed by the number of the LandUseLayerGrid value, so the order must follow that enumeration.
// The layer number is appended to give the registry name: "root_depth" becomes "root_depth2" for
// layer 2.
constexpr const char* layerGridBaseNames[landUseLayerGridKinds] = {
    "RoughnessLength",  "root_depth",        "vegetation_coverage_degree", "leaf_area_index",
    "SurfaceIntercepResistance", "SurfaceCanopyResistance", "VegetationStart", "VegetationStop",
    "VegetationDuration", "SumOfForcingUnits", "Pheno_start",     "SumOfChillingUnits",
    "FStar_ForcingThreshold"};

// The order in which the grids of one layer are found or made.
constexpr LandUseLayerGrid creationOrder[] = {
    LandUseLayerGrid::RootDepth,         LandUseLayerGrid::VegetationCover,   LandUseLayerGrid::LeafAreaIndex,
    LandUseLayerGrid::CanopyResistance,  LandUseLayerGrid::InterceptionResistance,
    LandUseLayerGrid::RoughnessLength,   LandUseLayerGrid::VegetationStart,   LandUseLayerGrid::VegetationStop,
    LandUseLayerGrid::VegetationDuration, LandUseLayerGrid::SumOfForcingUnits, LandUseLayerGrid::PhenoStart,
    LandUseLayerGrid::SumOfChillingUnits, LandUseLayerGrid::FStarForcingThreshold};

// Kinds numbered below landUseParameterGridKinds get grids or registry entries in every run; those
// from that number on only with a dynamic phenology, and their lists stay empty otherwise.
bool isPhenologyKind(LandUseLayerGrid kind) { return static_cast<int>(kind) >= landUseParameterGridKinds; }

// These three are deferred and later made as a group. A kind added here must also get its grid in
// makeVegetationPeriodGrids, or its registry entry would lose its lookup hook and be left with a
// null grid.
constexpr LandUseLayerGrid vegetationPeriodKinds[] = {
    LandUseLayerGrid::VegetationStart, LandUseLayerGrid::VegetationStop, LandUseLayerGrid::VegetationDuration};
bool isVegetationPeriodKind(LandUseLayerGrid kind) {
    return std::find(std::begin(vegetationPeriodKinds), std::end(vegetationPeriodKinds), kind) !=
           std::end(vegetationPeriodKinds);
}

// Converts an int position to a vector index. A negative i would wrap round to a huge index, so i
// must be 0 or more.
std::size_t at(int i) { return static_cast<std::size_t>(i); }

// A code of the land-use grid as a whole number: values between whole
// numbers are taken as the nearest one.
double wholeCode(double value) { return std::floor(value + 0.5); }

// A range test, so it holds only as long as the constants from methodDynamicPhenology1 to
// methodDynamicPhenology4 are consecutive and no other method lies between them.
bool hasDynamicPhenology(int method) {
    return method >= LandUseEntry::methodDynamicPhenology1 && method <= LandUseEntry::methodDynamicPhenology4;
}
// Methods whose cells get start values for the forcing sum, start day, chilling sum and F*
// threshold. Method 3 is left out: of these it gets just the forcing sum, in a branch of its own.
bool hasPhenologyStart(int method) {
    return method == LandUseEntry::methodDynamicPhenology1 || method == LandUseEntry::methodDynamicPhenology2 ||
           method == LandUseEntry::methodDynamicPhenology4;
}
// Methods that keep their fix points per cell. One such land use in the table is enough for every
// layer to get a "MultipleStartTimes" stack.
bool hasCellFixPoints(int method) {
    return method == LandUseEntry::methodDynamicPhenology3 || method == LandUseEntry::methodDynamicPhenology4;
}

// The first free registry position; a full registry ends the run.
int checkedFreeEntry(Logger& log, int position) {
    // fullRegistry stands for "no free position", so a position equal to it is refused as well.
    if (position >= fullRegistry) {
        log << "FATAL: no free grid found in memory (at position " << fullRegistry << ")\n" << "[end-entry]";
        throw 12;
    }
    return position;
}

}  // namespace

const char* landUseLayerGridBaseName(LandUseLayerGrid kind) { return layerGridBaseNames[static_cast<int>(kind)]; }

// No separator is put in between: "landuse" and layer 1 give "landuse1". Making and looking up a
// layer grid both build the name here, so the two cannot drift apart.
std::string layerGridName(const std::string& base, int layer) { return base + std::to_string(layer); }

// ---- step 13: codes and layer grids -------------------------------------------------


void defaultini::replaceLandUseCodes(int position) {
    // Position 0 means there is no land-use grid. Ranks other than 0 leave their grid and tables
    // untouched here.
    if (position == 0 || processRank != 0) return;
    const GridRegistryEntry& entry = (*gridRegistry)[position];
    double** grid = entry.grid;
    // Index 0 holds the land-use grid itself; buildLandUseLayerGrids later widens the list to hold
    // layers 1..n behind it.
    landUseLayerGrids.assign(1, grid);

    // Codes between whole numbers count as the nearest code everywhere.
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (grid[r][c] != nodata_value) grid[r][c] = wholeCode(grid[r][c]);
    // The replacement compares against this copy and writes to the grid. With codes 2 and 1 at
    // positions 1 and 2, working in the grid alone would turn 2 into 1 and then, at the second
    // entry, that 1 back into 2.
    OwnedGrid copy = makeGrid(1, nrows, 1, ncols, nrows);
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) copy[r][c] = grid[r][c];

    // With a multi-layer table the grid holds multi-layer codes, and the codes of the land-use
    // table appear only inside its entries. Element 0 of either table is skipped, so codes[i]
    // belongs to table position i + 1.
    const bool multiLayer = hasMultiLayerLandUseTable();
    std::vector<int> codes;
    if (multiLayer) {
        for (std::size_t i = 1; i < multiLayerLandUseTable.size(); ++i)
            codes.push_back(multiLayerLandUseTable[i].getCode());
    } else {
        for (std::size_t i = 1; i < landUseTable.size(); ++i) codes.push_back(landUseTable[i].getCode());
    }

    *logger << "1.: checking codes in land use grid" << "[end-entry]";
    // The check has to be finished before the first replacement, since it compares with codes and
    // not with positions. Cells outside the zones may hold unknown codes, but a nodata land use
    // inside the domain is looked up like any other value and ends the run unless the table lists
    // it.
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (!(zoneGrid[r][c] > nodata_value)) continue;
            const double value = grid[r][c];
            const double code = std::trunc(value);
            if (std::find(codes.begin(), codes.end(), code) != codes.end()) continue;
            *logger << "FATAL: \n" << ruler << "\nland use " << value << " in grid " << entry.fileName << " ("
                    << entry.gridName << ")\nis not present in the "
                    << (multiLayer ? "multilayer-landuse-table" : "land use table") << " in the control file \n"
                    << ruler << "\n\n" << "[end-entry]";
            throw multiLayer ? 311 : 31;
        }

    *logger << "2.:replacing codes in land use grid " << entry.fileName << "[end-entry]";
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const int w = codes[i];
        const int p = static_cast<int>(i) + 1;
        // A code equal to its own position needs no pass: no other code's pass touches these
        // cells, because the match is made on the copy.
        if (w == p) continue;
        *logger << w << " replaced by " << p << " ..." << "[end-entry]";
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c)
                if (copy[r][c] == w) grid[r][c] = p;
    }
    copy.reset();

    // With the plain table the grid now holds land-use positions directly, and there are no layer
    // codes to translate.
    if (!multiLayer) return;
    // Every layer of a multi-layer land use names a land use of the table;
    // only layers after the first may be empty.
    for (std::size_t j = 1; j < multiLayerLandUseTable.size(); ++j) {
        const MultiLayerLandUseEntry& m = multiLayerLandUseTable[j];
        for (int k = 1; k <= m.getLayerCount(); ++k) {
            const int layerCode = m.getLayerLandUse(k);
            // A layer code at or below nodata marks an empty layer. It passes for layer 2 and up
            // but is refused below for the first one.
            if (layerCode > nodata_value) {
                // The search starts at the second element because element 0 is no land use; the
                // table must therefore hold at least that element.
                const bool known = std::any_of(landUseTable.begin() + 1, landUseTable.end(),
                                               [&](const LandUseEntry& u) { return u.getCode() == layerCode; });
                if (known) continue;
                *logger << "FATAL: \n" << ruler << "\nError: not all layer codes from landuse " << m.getCode()
                        << " from MultiLayer_Landuse-Table\nare present in the landuse-table in the control file: "
                           "Here, code "
                        << layerCode << " is missing.\n" << ruler << "\n\n" << "[end-entry]";
                throw 312;
            }
            if (k == 1) {
                *logger << "FATAL: \n\n" << ruler
                        << "\nError: the first Layer code of each MultiLayer-Landuse Entry \nmust be a valid entry "
                           "(not 9999 or larger):\nHere, line "
                        << static_cast<int>(j) << " contains " << layerCode << " as first layer code.\n" << ruler
                        << "\n\n" << "[end-entry]";
                throw 312;
            }
        }
    }
    // The layers' land-use codes become table positions; matching the codes
    // as read keeps a layer from being replaced twice.
    for (std::size_t j = 1; j < landUseTable.size(); ++j) {
        const int from = landUseTable[j].getCode();
        const int to = static_cast<int>(j);
        if (from == to) continue;
        for (std::size_t k = 1; k < multiLayerLandUseTable.size(); ++k) {
            MultiLayerLandUseEntry& m = multiLayerLandUseTable[k];
            for (int layer = 1; layer <= m.getLayerCount(); ++layer) {
                // Example: land use 5 stands at position 2, so a layer read as 5 becomes 2. When a
                // later entry with code 2 is handled, that layer still counts as 5 here and is not
                // changed again.
                if (m.getLayerLandUseAsRead(layer) != from) continue;
                m.setLayerLandUse(layer, to);
                *logger << "Code replacement in MultiLayer-Landuse " << static_cast<int>(k)
                        << ": changed Layer-Code #" << layer << " from " << from << " to " << to << "[end-entry]";
            }
        }
    }
}

// Registers one grid "landuse1", "landuse2" and so on per layer, holding for each cell the layer's
// position in the land-use table. The cell's own value is used as the position in the multi-layer
// table, so the codes must have been replaced before.
void defaultini::buildLandUseLayerGrids() {
    const int n = multiLayerLayerCount();
    const int landUsePosition = findGrid("landuse", false);
    // All n + 1 pointers are set to null first, so that the early returns below leave a list of
    // the right length with no stale grids.
    landUseLayerGrids.assign(at(n + 1), nullptr);
    if (landUsePosition == 0) return;
    double** landUse = (*gridRegistry)[landUsePosition].grid;
    landUseLayerGrids[0] = landUse;
    if (!landUse) return;
    // q is the next position to try. registerMadeGrid returns the position actually used, and the
    // search goes on behind it.
    int q = checkedFreeEntry(*logger, freeRegistryEntry());
    const int tableSize = static_cast<int>(multiLayerLandUseTable.size());
    for (int l = 1; l <= n; ++l) {
        const std::string layerName = layerGridName("landuse", l);
        double** layer = makeOwnedGrid();
        q = registerMadeGrid(q, layerName, layer, layerName.c_str()) + 1;
        landUseLayerGrids[at(l)] = layer;
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) {
                // When the domain is split among processes, a cell belongs to the one whose rank
                // mpiRegions names; without regions every cell inside the zones counts.
                const bool domain =
                    zoneGrid[r][c] > nodata_value && (!mpiRegions || mpiRegions[r][c] == processRank);
                // tableSize counts element 0 too, so valid positions are 1..tableSize - 1. With
                // three entries tableSize is 4, and a cell holding 4 gets nodata instead of an
                // index past the end.
                const int u = static_cast<int>(wholeCode(landUse[r][c]));
                if (domain && u >= 1 && u < tableSize)
                    layer[r][c] = multiLayerLandUseTable[at(u)].getLayerLandUse(l);
                else
                    layer[r][c] = nodata_value;
            }
    }
}

// ---- step 14: parameter grids ------------------------------------------------------

void defaultini::generateMultiLayerParameterGrids(int n) {
    *logger << "1" << "[end-entry]";
    // Without layer grids there is nothing to read land uses from, so the call leaves
    // landUseParameterGrids as it was.
    if (landUseLayerGrids.empty() || n < 1) return;
    LandUseParameterGrids& g = landUseParameterGrids;
    // The maximum and the flags gathered below build on their previous values, so they must start
    // from an empty record and not from those of an earlier call.
    g = LandUseParameterGrids{};
    // Layers are numbered from 1, so each list has n + 1 places and place 0 stays null.
    const std::size_t lists = at(n + 1);
    for (int k = 0; k < landUseParameterGridKinds; ++k) {
        g.layerGrids[at(k)].assign(lists, nullptr);
        g.layerPositions[at(k)].assign(lists, 0);
    }

    const int landUseCount = static_cast<int>(landUseTable.size()) - 1;
    // One pass over the table decides which optional grids the run needs. The number of fix points
    // is the largest of all land uses: 3, 5 and 4 points give 5, so that one stack size serves
    // every cell.
    for (int i = 1; i <= landUseCount; ++i) {
        const LandUseEntry& u = landUseTable[at(i)];
        g.cellFixPointCount = std::max(g.cellFixPointCount, u.getFixPointCount());
        g.dynamicPhenology = g.dynamicPhenology || hasDynamicPhenology(u.getMethod());
        g.cellFixPoints = g.cellFixPoints || hasCellFixPoints(u.getMethod());
    }
    for (int i = 1; i <= landUseCount; ++i) landUseTable[at(i)].initStartState(startDay, startMonth, startYear);
    // Without a dynamic phenology these lists stay empty. Code that indexes a phenology kind by
    // layer must therefore test dynamicPhenology first.
    if (g.dynamicPhenology)
        for (int k = landUseParameterGridKinds; k < landUseLayerGridKinds; ++k) {
            g.layerGrids[at(k)].assign(lists, nullptr);
            g.layerPositions[at(k)].assign(lists, 0);
        }
    if (g.cellFixPoints) {
        g.multipleStartTimes.assign(lists, nullptr);
        g.multipleStartTimesPositions.assign(lists, 0);
    }

    // Unlike the other parameter grids, albedo is not made here when it is missing. The first
    // layer writes its values into the grid found.
    g.albedoPosition = findGrid("albedo", false);
    if (g.albedoPosition < 1) {
        *logger << "FATAL: Albedo Grid not found for use within Landuse-Table.\n This grid must be read in as "
                   "standard or variable grid (there, it can be created automatically)"
                << "[end-entry]";
        throw 12;
    }
    g.albedo = (*gridRegistry)[g.albedoPosition].grid;
    int q = checkedFreeEntry(*logger, freeRegistryEntry());

    // A grid of the registry under that name, or a new zero-filled one
    // (filled with initial when made here) registered at the next free position.
    const auto findOrMake = [&](const std::string& gridName, double initial, bool& made) -> int {
        // A grid already registered keeps its values, and initial reaches only grids made here.
        // The fill loop relies on this: a phenology value below 0 means a fresh grid, one of 0 or
        // more a state carried over.
        if (findGrid(gridName, false) > 0) {
            made = false;
            return requireGrid(gridName);
        }
        made = true;
        double** grid = makeOwnedGrid();
        if (initial != 0.0) fillGridRows(grid, 1, nrows, 1, ncols, [&](int, int) { return initial; });
        const int p = registerMadeGrid(q, gridName, grid, gridName.c_str());
        q = p + 1;
        return p;
    };
    // Registers a grid with its stack at the next free position.
    const auto registerWithStack = [&](const std::string& gridName, double** grid, double*** stack, int levels,
                                       int writeCode) -> int {
        // The position q may have been taken or lie past the last usable entry by now; then the
        // registry is asked again, and a full one ends the run with 12.
        int p = q;
        if (p < 1 || p > GridRegistry::lastUsableEntry || (*gridRegistry)[p].isUsed())
            p = checkedFreeEntry(*logger, freeRegistryEntry());
        registerGrid(p, gridName, grid, stack, levels, gridName, writeCode, 1, nrows);
        ++registeredGridCount;
        q = p + 1;
        return p;
    };

    bool made = false;
    g.evaporationResistancePosition = findOrMake("SurfaceEvaporationResistance", 0.0, made);
    g.evaporationResistance = (*gridRegistry)[g.evaporationResistancePosition].grid;
    if (g.dynamicPhenology) {
        g.temperatureMeanPosition = findOrMake("TemperatureAVG", 0.0, made);
        g.temperatureMean = (*gridRegistry)[g.temperatureMeanPosition].grid;
        g.leafFallStartPosition = findOrMake("StartDayOfLeaveFall", 0.0, made);
        g.leafFallStart = (*gridRegistry)[g.leafFallStartPosition].grid;
        // A moving-average grid already present is taken over together with its stack and is not
        // initialised again.
        if (const int p = findGrid("TemperatureMOVAVG7", false); p > 0) {
            g.temperatureMovingMeanPosition = requireGrid("TemperatureMOVAVG7");
            g.temperatureMovingMean = (*gridRegistry)[p].grid;
            g.temperatureMovingMeanStack = (*gridRegistry)[p].stack;
        } else {
            // Levels 1..7 keep the last seven daily means, level 0 a count of cold days.
            double** grid = makeOwnedGrid();
            // The stack covers rows firstRow..lastRow while the grid covers 1..nrows, which is why
            // the loop below tests the row before it touches the stack. The memory belongs to
            // ownedStacks; the raw pointer is kept in the record and the registry, so the owner
            // must live as long as they do.
            g.ownedStacks.push_back(makeStack(firstRow, lastRow, 1, ncols, 8, nrows));
            double*** stack = g.ownedStacks.back().data();
            for (int r = 1; r <= nrows; ++r)
                for (int c = 1; c <= ncols; ++c) {
                    const double v = zoneGrid[r][c] != nodata_value ? 0.0 : nodata_value;
                    grid[r][c] = v;
                    if (r >= firstRow && r <= lastRow)
                        for (int k = 0; k <= 7; ++k) stack[r][c][k] = v;
                }
            // The new grid takes over the write digit of "TemperatureAVG".
            const int writeDigit = (*gridRegistry)[g.temperatureMeanPosition].unitsDigit;
            g.temperatureMovingMeanPosition = registerWithStack("TemperatureMOVAVG7", grid, stack, 8, writeDigit);
            g.temperatureMovingMean = grid;
            g.temperatureMovingMeanStack = stack;
        }
    }

    // Marks the layers whose fix-point stack is made in this call. Those get their start values
    // further down; a stack that was given keeps what it holds.
    std::vector<bool> fixPointsMadeHere(lists, false);
    // New grids call for a new decision, so makeNeededVegetationPeriodGrids may run once more.
    vegetationPeriodGridsDecided = false;
    // A land-use grid re-read during the run would change the land uses the
    // days are replayed with: then the grids are made at once.
    const int landUsePosition = findGrid("landuse", false);
    // For standard grids the registry position is also the index into standardGridDefinitions. A
    // position behind that list has no definition to ask, hence the bounds test first.
    const bool landUseReRead = landUsePosition > 0 &&
                               landUsePosition < static_cast<int>(standardGridDefinitions.size()) &&
                               standardGridDefinitions[at(landUsePosition)].periodCount > 0;
    const bool vegetationOnDemand = !g.dynamicPhenology && !landUseReRead;
    for (int l = 1; l <= n; ++l) {
        for (LandUseLayerGrid kind : creationOrder) {
            if (isPhenologyKind(kind) && !g.dynamicPhenology) continue;
            // Without a dynamic phenology the vegetation-period grids hold
            // the start date's values until an output's vegetation-period
            // sums ask for them; only then are they made.  They keep their
            // registry positions.
            const std::string gridName = layerGridName(landUseLayerGridBaseName(kind), l);
            // A vegetation-period grid already registered under this name is used as it is;
            // deferral is just for names not yet in the registry.
            if (isVegetationPeriodKind(kind) && vegetationOnDemand && findGrid(gridName, false) == 0) {
                g.vegetationPeriodsPending = true;
                // The entry gets its name and position now but a null grid. The hook set next runs
                // after this loop has ended, so it captures l, kind and p by value; it also holds
                // this, so the object must stay in place while hooks are set.
                const int p = registerMadeGrid(q, gridName, nullptr, gridName.c_str());
                q = p + 1;
                (*gridRegistry)[p].makeOnLookup = [this, l, kind, p] {
                    makeVegetationPeriodGrids(l, p);
                    return landUseParameterGrids[kind][at(l)];
                };
                g.layerPositions[static_cast<std::size_t>(kind)][at(l)] = p;
                continue;
            }
            // Fresh phenology grids start at -1: nothing has started yet.
            const int p = findOrMake(layerGridName(landUseLayerGridBaseName(kind), l),
                                     isPhenologyKind(kind) ? -1.0 : 0.0, made);
            // The list keeps the raw pointer for direct access by layer, and the position list
            // next to it leads back to the registry entry.
            g[kind][at(l)] = (*gridRegistry)[p].grid;
            g.layerPositions[static_cast<std::size_t>(kind)][at(l)] = p;
        }
        if (!g.cellFixPoints) continue;
        const std::string fixPointName = layerGridName("MultipleStartTimes", l);
        // Level 0 holds the forcing threshold reached last, and levels 1..cellFixPointCount hold
        // the days of the fix points: 5 points need 6 levels.
        const int levels = g.cellFixPointCount + 1;
        if (const int p = findGrid(fixPointName, false); p > 0) {
            // A stack given under that name is taken as it is, if it holds the levels.
            const GridRegistryEntry& e = (*gridRegistry)[requireGrid(fixPointName)];
            // The loops index up to cellFixPointCount, so a stack with fewer levels would be
            // accessed past its end.
            if (!e.stack || e.levelCount < levels) {
                *logger << "FATAL: the grid " << fixPointName << " has no stack of " << levels
                        << " levels for the fix points of the land uses" << "[end-entry]";
                throw 12;
            }
            g.multipleStartTimes[at(l)] = e.stack;
            g.multipleStartTimesPositions[at(l)] = p;
        } else {
            // A registry entry takes a plain grid along with the stack, so one is made although
            // the fix points themselves are kept in the stack.
            double** grid = makeOwnedGrid();
            g.ownedStacks.push_back(makeStack(1, nrows, 1, ncols, levels, nrows));
            g.multipleStartTimes[at(l)] = g.ownedStacks.back().data();
            g.multipleStartTimesPositions[at(l)] =
                registerWithStack(fixPointName, grid, g.multipleStartTimes[at(l)], levels, 3);
            fixPointsMadeHere[at(l)] = true;
        }
        if (l == 1) g.multipleStartTimesPosition = g.multipleStartTimesPositions[1];
    }

    // Land uses with a dynamic phenology reach every layer's grids through
    // the lists themselves.
    for (int i = 1; i <= landUseCount; ++i) {
        LandUseEntry& u = landUseTable[at(i)];
        // The setters get addresses of lists inside landUseParameterGrids, so these lists must
        // stay where they are while the land uses refer to them. The fix-point list is null when
        // no land use has method 3 or 4.
        if (!hasDynamicPhenology(u.getMethod())) continue;
        u.setCellFixPoints(g.cellFixPoints ? &g.multipleStartTimes : nullptr, g.cellFixPointCount);
        u.setPhenoStartGrids(&g[LandUseLayerGrid::PhenoStart]);
        u.setFStarGrids(&g[LandUseLayerGrid::FStarForcingThreshold]);
        u.setForcingSumGrids(&g[LandUseLayerGrid::SumOfForcingUnits]);
    }

    const int startDayOfYear = daycurve::computeJulianDay(startDay, startMonth, startYear);
    // A second pass over the layers, begun once each layer has its grids and the land uses know
    // the lists, because the getters called below are given layer, row and column.
    for (int l = 1; l <= n; ++l) {
        double** layerLandUse = landUseLayerGrids[at(l)];
        const auto inDomain = [&](int r, int c) {
            return zoneGrid[r][c] > nodata_value && (!mpiRegions || mpiRegions[r][c] == processRank);
        };
        // The land use of a cell in layer l, none for an empty layer.
        const auto landUseAt = [&](int r, int c, Logger& log) -> LandUseEntry* {
            // A position outside 1..landUseCount ends the run with 31, while nodata just means no
            // land use. The message goes to the log passed in, since rows may run in parallel with
            // a log of their own.
            const double v = layerLandUse[r][c];
            if (!(v > nodata_value)) return nullptr;
            const int u = static_cast<int>(wholeCode(v));
            if (u < 1 || u > landUseCount) {
                log << "FATAL: land use position " << v << " of layer " << l << " at row " << r << ", column "
                        << c << " is not present in the land use table in the control file" << "[end-entry]";
                throw 31;
            }
            return &landUseTable[at(u)];
        };

        // A level gets the fix point's day, shifted by altitude, if the threshold is negative or
        // the day has come; otherwise -1 for still open. Example: days 100, 150 and 250,
        // thresholds -1, 200 and 500, start on day 180. Levels 1 and 2 get 100 and 150 plus their
        // shifts, level 3 gets -1, and level 0 gets 200.
        if (g.cellFixPoints && fixPointsMadeHere[at(l)]) {
            double*** stack = g.multipleStartTimes[at(l)];
            for (int r = 1; r <= nrows; ++r)
                for (int c = 1; c <= ncols; ++c) {
                    double* levels = stack[r][c];
                    if (!inDomain(r, c) || !(layerLandUse[r][c] > nodata_value)) {
                        for (int P = 1; P <= g.cellFixPointCount; ++P) levels[P] = nodata_value;
                        continue;
                    }
                    // The pointer cannot be null here, because cells with an empty layer were
                    // passed over just above.
                    const LandUseEntry& u = *landUseAt(r, c, *logger);
                    const double elevation = elevationModel[r][c];
                    levels[0] = 0.0;
                    for (int P = 1; P <= g.cellFixPointCount; ++P) {
                        // The stack is sized for the land use with the most points. One with 3 of
                        // 5 points gets nodata in levels 4 and 5.
                        if (P > u.getFixPointCount()) {
                            levels[P] = nodata_value;
                            continue;
                        }
                        const double threshold = u.getForcingThreshold(P);
                        const bool reached = startDayOfYear >= u.getJulDay(P);
                        levels[P] = threshold < 0.0 || reached
                                        ? u.getJulDay(P) + daycurve::altitudeShift(elevation, u.getAltDep(P))
                                        : -1.0;
                        // Points are visited in ascending order, so the last positive threshold
                        // reached remains in level 0. Points with a negative threshold do not
                        // change it.
                        if (reached && threshold > 0.0) levels[0] = threshold;
                    }
                }
        }

        const auto grid = [&](LandUseLayerGrid kind) { return g[kind][at(l)]; };
        double** rootDepth = grid(LandUseLayerGrid::RootDepth);
        double** cover = grid(LandUseLayerGrid::VegetationCover);
        double** lai = grid(LandUseLayerGrid::LeafAreaIndex);
        double** canopy = grid(LandUseLayerGrid::CanopyResistance);
        double** interception = grid(LandUseLayerGrid::InterceptionResistance);
        double** roughness = grid(LandUseLayerGrid::RoughnessLength);
        // The vegetation-period pointers are null for grids left to be made on demand, so the row
        // loop tests them before writing.
        double** vegStart = grid(LandUseLayerGrid::VegetationStart);
        double** vegStop = grid(LandUseLayerGrid::VegetationStop);
        double** vegDuration = grid(LandUseLayerGrid::VegetationDuration);
        // The phenology lists have no elements without a dynamic phenology; indexing them then
        // would go out of range, so null is used instead.
        double** forcingSum = g.dynamicPhenology ? grid(LandUseLayerGrid::SumOfForcingUnits) : nullptr;
        double** phenoStart = g.dynamicPhenology ? grid(LandUseLayerGrid::PhenoStart) : nullptr;
        double** chillingSum = g.dynamicPhenology ? grid(LandUseLayerGrid::SumOfChillingUnits) : nullptr;
        double** fStar = g.dynamicPhenology ? grid(LandUseLayerGrid::FStarForcingThreshold) : nullptr;
        const bool firstLayer = l == 1;

        // Rows in parallel where that pays; a land use whose chilling sum a
        // cell already holds leaves its first-season rule once the layer is done.
        std::vector<std::atomic<bool>> leavesFirstSeasonRule(static_cast<std::size_t>(landUseCount) + 1);
        const bool parallel = parallelPays(cellCount(1, nrows, ncols));
        forEachRowReportingFirstFailure(1, nrows, parallel, *logger, [&](int r, Logger& log) {
            for (int c = 1; c <= ncols; ++c) {
                const bool domain = inDomain(r, c);
                LandUseEntry* u = domain ? landUseAt(r, c, log) : nullptr;
                // Cells outside the domain and cells with an empty layer get nodata in each
                // parameter grid of the layer. Albedo is the exception: outside the domain it
                // keeps the value it has.
                if (!u) {
                    for (double** target : {rootDepth, lai, cover, canopy, interception, roughness, vegStart, vegStop,
                                            vegDuration})
                        if (target) target[r][c] = nodata_value;
                    if (firstLayer) {
                        g.evaporationResistance[r][c] = nodata_value;
                        if (domain) g.albedo[r][c] = nodata_value;
                    }
                    if (g.dynamicPhenology)
                        for (double** target : {forcingSum, phenoStart, chillingSum, fStar})
                            target[r][c] = nodata_value;
                    continue;
                }
                // Values below 0 come from fresh grids and are replaced by start values; values of
                // 0 or more are a carried-over state and stay.
                if (hasPhenologyStart(u->getMethod())) {
                    if (forcingSum[r][c] < 0.0) forcingSum[r][c] = 0.0;
                    if (phenoStart[r][c] < 0.0) phenoStart[r][c] = u->getTStart();
                    // A fresh chilling sum of -1 becomes 0. A carried-over sum such as 35 stays
                    // and marks the land use instead; the pointer difference to the table's first
                    // element gives its position.
                    if (chillingSum[r][c] < 0.0)
                        chillingSum[r][c] = 0.0;
                    else
                        leavesFirstSeasonRule[static_cast<std::size_t>(u - &landUseTable[0])].store(
                            true, std::memory_order_relaxed);
                    if (fStar[r][c] < 0.0) fStar[r][c] = u->getFStar();
                } else if (u->getMethod() == LandUseEntry::methodDynamicPhenology3 && forcingSum[r][c] < 0.0) {
                    // A fresh forcing sum of -1 would carry the curves below
                    // the fix point the forcing is heading for.
                    forcingSum[r][c] = 0.0;
                }
                const double e = elevationModel[r][c];
                const int d = startDay, m = startMonth, y = startYear;
                // Each parameter has its own bit. Where the test fails, the getter is not called
                // and the cell keeps what its grid held, which is 0 in a grid made here; the
                // limits below still apply to it.
                if (u->testUseInternalParameters(64)) rootDepth[r][c] = u->getRootDepthForDate(log, d, m, y, e, l, r, c);
                if (u->testUseInternalParameters(16)) lai[r][c] = u->getLAIForDate(log, d, m, y, e, l, r, c);
                if (u->testUseInternalParameters(32)) cover[r][c] = u->getVCFForDate(log, d, m, y, e, l, r, c);
                if (u->testUseInternalParameters(4)) canopy[r][c] = u->getRscForDate(log, d, m, y, e, l, r, c);
                if (u->testUseInternalParameters(8))
                    interception[r][c] = u->getRsInterceptionForDate(log, d, m, y, e, l, r, c);
                if (u->testUseInternalParameters(128)) roughness[r][c] = u->getZ0ForDate(log, d, m, y, e, l, r, c);
                // Evaporation resistance and albedo exist once per cell and not per layer, so the
                // first layer alone supplies them.
                if (firstLayer) {
                    if (u->testUseInternalParameters(2))
                        g.evaporationResistance[r][c] = u->getRsEvaporationForDate(log, d, m, y, e, 1, r, c);
                    if (u->testUseInternalParameters(1)) g.albedo[r][c] = u->getAlbedoForDate(log, d, m, y, e, 1, r, c);
                }
                // A positive start day found in the grid is kept. Duration and stop are reset in
                // any case: 0 steps counted, and -1 for no stop yet.
                if (vegStart) {
                    if (vegStart[r][c] <= 0.0)
                        vegStart[r][c] = u->getVegetationStartForDate(log, d, m, y, e, l, r, c);
                    vegDuration[r][c] = 0.0;
                    vegStop[r][c] = -1.0;
                } else {
                    // Grids left to be made on demand: the start date's
                    // vegetation curve is still read, so that fix points the
                    // cell's altitude moves out of the year are refused at
                    // the start whether or not the grids are ever made.
                    u->getVegetationStartForDate(log, d, m, y, e, l, r, c);
                }

                // The limits apply to computed values and to those found in a grid alike. A root
                // depth left at 0 becomes 0.01 and a cover of 1.2 becomes 1, so root depth and
                // roughness stay above zero.
                rootDepth[r][c] = std::max(rootDepth[r][c], 0.01);
                cover[r][c] = std::clamp(cover[r][c], 0.0, 1.0);
                lai[r][c] = std::max(lai[r][c], 0.0);
                canopy[r][c] = std::max(canopy[r][c], 0.0);
                interception[r][c] = std::max(interception[r][c], 0.0);
                if (firstLayer) g.evaporationResistance[r][c] = std::max(g.evaporationResistance[r][c], 0.0);
                roughness[r][c] = std::max(roughness[r][c], 0.01);
            }
        });
        // Runs after all rows of the layer are done, so each cell of this layer was computed under
        // the same rule; the next layer already sees the change.
        for (int i = 1; i <= landUseCount; ++i)
            if (leavesFirstSeasonRule[static_cast<std::size_t>(i)].load(std::memory_order_relaxed))
                landUseTable[at(i)].setUseDP1Start(0);
    }
}

// ---- vegetation-period grids made on demand ----------------------------------------

void defaultini::makeVegetationPeriodGrids(int l, int askingPosition) {
    LandUseParameterGrids& g = landUseParameterGrids;
    const std::size_t layer = at(l);
    // The three grids of a layer are made together, so a start grid already present means there is
    // nothing left to do.
    if (g[LandUseLayerGrid::VegetationStart][layer]) return;
    double** start = makeOwnedGrid();
    double** stop = makeOwnedGrid();
    double** duration = makeOwnedGrid();
    // The lists must be filled before returning, because the hook that called this takes its
    // result from them.
    g[LandUseLayerGrid::VegetationStart][layer] = start;
    g[LandUseLayerGrid::VegetationStop][layer] = stop;
    g[LandUseLayerGrid::VegetationDuration][layer] = duration;
    // The values the start date gives, as the parameter grids got them.
    double** layerLandUse = landUseLayerGrids[layer];
    const int landUseCount = static_cast<int>(landUseTable.size()) - 1;
    const bool parallel = parallelPays(cellCount(1, nrows, ncols));
    forEachRowReportingFirstFailure(1, nrows, parallel, *logger, [&](int r, Logger& log) {
        for (int c = 1; c <= ncols; ++c) {
            const bool domain = zoneGrid[r][c] > nodata_value && (!mpiRegions || mpiRegions[r][c] == processRank);
            const double v = layerLandUse[r][c];
            // An empty layer gives 0, which falls under the same nodata branch as a position
            // outside the table. No error is raised here, unlike in the start-up pass.
            const int u = v > nodata_value ? static_cast<int>(wholeCode(v)) : 0;
            if (!domain || u < 1 || u > landUseCount) {
                start[r][c] = stop[r][c] = duration[r][c] = nodata_value;
                continue;
            }
            // Stop and duration get the same start values as in generateMultiLayerParameterGrids.
            // The start day is computed without a look at an earlier value, since these grids are
            // new.
            start[r][c] = landUseTable[at(u)].getVegetationStartForDate(log, startDay, startMonth, startYear,
                                                                        elevationModel[r][c], l, r, c);
            stop[r][c] = -1.0;
            duration[r][c] = 0.0;
        }
    });
    // The days and steps since the start, row by row.
    if (!g.vegetationPeriodEvents.empty()) {
        // Each row runs through the whole event list in recorded order. That order matters: a step
        // has to be counted with the start and stop that the days before it left. The number of
        // events is part of the estimate of whether parallel rows pay.
        const auto& events = g.vegetationPeriodEvents;
        const bool parallelReplay =
            parallelPays(cellCount(firstRow, lastRow, ncols), static_cast<long long>(events.size()));
        forEachRowReportingFirstFailure(firstRow, lastRow, parallelReplay, *logger, [&](int r, Logger& log) {
            const ColumnRange range = columnRanges[at(r)];
            for (const LandUseParameterGrids::VegetationPeriodEvent& e : events) {
                // Day events need the day of the year; step events carry no use for it and get 0.
                const int jd = e.day ? daycurve::computeJulianDay(e.dayOfMonth, e.month, e.year) : 0;
                for (int c = range.first; c <= range.last; ++c) {
                    if (mpiRegions && mpiRegions[r][c] != processRank) continue;
                    const bool domain = zoneGrid[r][c] > nodata_value;
                    // A step event just updates the duration and looks at no land use. Cells
                    // outside the domain get nodata instead of a count.
                    if (!e.day) {
                        if (!domain)
                            duration[r][c] = nodata_value;
                        else
                            countVegetationPeriodStep(start[r][c], stop[r][c], duration[r][c]);
                        continue;
                    }
                    if (!domain) continue;
                    const double v = layerLandUse[r][c];
                    // On a day event an empty layer clears start and stop but leaves the duration
                    // to the step events.
                    if (!(v > nodata_value)) {
                        start[r][c] = stop[r][c] = nodata_value;
                        continue;
                    }
                    const int u = static_cast<int>(wholeCode(v));
                    if (u < 1 || u > landUseCount) continue;
                    advanceVegetationPeriodDay(landUseTable[at(u)], log, jd, e.dayOfMonth, e.month, e.year,
                                               elevationModel[r][c], l, r, c, start[r][c], stop[r][c],
                                               duration[r][c]);
                }
            }
        });
    }
    // The other two entries of the layer get their grids now; the asking one
    // gets its grid from the lookup that called this.
    for (LandUseLayerGrid kind : vegetationPeriodKinds) {
        // The entry being looked up is passed over because its hook is still running: clearing it
        // here could destroy the callable whose captured kind and l are needed for its return
        // value.
        const int p = g.layerPositions[static_cast<std::size_t>(kind)][layer];
        if (p < 1 || p == askingPosition) continue;
        GridRegistryEntry& e = (*gridRegistry)[p];
        // With the grid in place the hook is removed, so later lookups of this entry find the grid
        // directly.
        e.grid = g[kind][layer];
        e.makeOnLookup = nullptr;
    }
    // Once every layer has its grids, the days need no keeping.
    bool pending = false;
    // The start grid stands for all three of its layer. With layers 1 and 2 deferred and just
    // layer 1 made, the start grid of layer 2 is still null and the events must be kept for its
    // replay.
    for (std::size_t k = 1; k < g[LandUseLayerGrid::VegetationStart].size(); ++k)
        pending = pending || !g[LandUseLayerGrid::VegetationStart][k];
    if (!pending) {
        g.vegetationPeriodsPending = false;
        g.vegetationPeriodEvents.clear();
        // Clearing alone keeps the vector's capacity; this asks for the memory of the recorded
        // days to be given back.
        g.vegetationPeriodEvents.shrink_to_fit();
    }
}

void defaultini::makeNeededVegetationPeriodGrids() {
    // The registry is searched once; further calls return at once until
    // generateMultiLayerParameterGrids resets the flag.
    if (vegetationPeriodGridsDecided) return;
    vegetationPeriodGridsDecided = true;
    bool needed = false;
    for (int p = 1; p <= gridRegistry->highestUsedEntry(); ++p) {
        const GridRegistryEntry& e = (*gridRegistry)[p];
        // A used entry with a thousands digit other than 0 asks for vegetation-period sums, and
        // one such entry is enough to have the grids of every layer made.
        if (e.isUsed() && e.thousandsDigit != 0) needed = true;
    }
    if (!needed) return;
    const LandUseParameterGrids& g = landUseParameterGrids;
    // The lookup is made for its side effect, so its result is dropped: it runs the hook, which
    // makes start, stop and duration of the layer together. Place 0 is null in every case and is
    // not a layer, so the loop starts at 1.
    for (std::size_t l = 1; l < g[LandUseLayerGrid::VegetationStart].size(); ++l)
        if (!g[LandUseLayerGrid::VegetationStart][l])
            findGrid(layerGridName("VegetationStart", static_cast<int>(l)), false);
}
