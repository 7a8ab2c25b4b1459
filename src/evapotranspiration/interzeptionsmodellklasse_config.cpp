// The "[interception_model]" section: its rows in their order, the grids the
// module links and registers, and its statistics tables.

#include "config/grid_readers.h"
#include "config/multilayer_land_use.h"
#include "evapotranspiration/interzeptionsmodellklasse.h"
#include "evapotranspiration/verdunstungsmodellklasse.h"
#include "framework/module_section.h"
#include "framework/parallel_loops.h"
#include "framework/value_range.h"
#include "shell/log/logger.h"

namespace {
// The digits are read separately further on: the units digit 2 makes the potential interception
// evaporation a limit, values above 20 add canopy snow and values above 30 its energy balance. A
// new method number therefore has to fit these tests as well as this list. The range is built
// once, on the first call.
const ValueRange& knownMethods() {
    static const ValueRange methods = ValueRange::oneOf({1, 2, 11, 12, 21, 22, 31, 32});
    return methods;
}
}  // namespace

// The rows are taken from controlFile strictly one after another, so the order of the reads is the
// order of the section's rows. It has to run before linkInputs and makeOutputs, which use
// layerCount, method, the file names and the codes set here.
void interzeptionsmodellklasse::readSection() {
    *logger << "file " << "intercept" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    layerCount = multiLayerLandUseTable ? multiLayerLandUseTable[1].getLayerCount() : 1;
    // Later loops run from 1 to layerCount and expect at least one layer, so a table that reports
    // 0 layers is treated like a missing one.
    if (layerCount < 1) layerCount = 1;
    regionReader = ProcessRegionReader(gridRegistry, processRank);

    readValue(controlFile, method, " method for ");
    // The shell's exit status keeps only the low byte of the code: 1161 - 4 * 256 = 137.
    if (!knownMethods().contains(method)) {
        *logger << "FATAL: method " << method
                << " is not supported in interception model (use one of 1, 2, 11, 12, 21, 22, 31, 32)"
                << "[end-entry]";
        // The full code is in the diagnostics file; the shell sees 1161 & 0xFF.
        requireInRange(logger, {controlFileName, "[interception_model]", "", lineOfPosition(controlFile)}, "method",
                       method, knownMethods(), 1161);
    }
    // Method 22 has canopy snow without the energy balance, 31 and 32 have both, and 1 to 12 have
    // neither.
    hasCanopySnow = method > 20;
    hasCanopyEnergyBalance = method > 30;
    readOutputRows(*this, controlFile, throughfallGrid, throughfallWriteCode, throughfallStat, throughfallStatCode,
                   {"name outflow grid for ", "write code outflow grid for ", "name outflow statistics file for "});
    readOutputRows(
        *this, controlFile, evaporationGrid, evaporationWriteCode, evaporationStat, evaporationStatCode,
        {"name potential interception evaporation grid for ", "write code potential interception evaporation grid for ",
         "name potential interception statistics file for "});
    readOutputRows(*this, controlFile, storageGrid, storageWriteCode, storageStat, storageStatCode,
                   {"name interception storage grid for ", "write code interception storage grid for ",
                    "name interception storage statistics file for "});
    readInRange(controlFile, maxWaterLayerThickness,
                "parameter interception storage maximum water layer thickness for ", "[interception_model]",
                "maximum water layer thickness", ValueRange::atLeast(0.0));
    // Only the value 1 makes makeOutputs read the stored interception storage; with any other
    // value it starts at 0.
    readValue(controlFile, readInitialGrids, "readgrid parameter for ");
    // The canopy rows stand at the end of the section and are read only for methods above 20.
    if (hasCanopySnow) readCanopySection();

    // A last row read up to the end of the file leaves the stream at its end.
    controlFile.clear();
    // close() does not reset old error bits, so it is the clear() before it that lets fail()
    // report a failure of the closing alone.
    controlFile.close();
    if (controlFile.fail()) {
        *logger << "FATAL: error closing " << controlFileName << "[end-entry]";
        throw 11;
    }

    // Entry 0 of each list belongs to the whole cell and entries 1 to layerCount to the layers.
    // The names are appended, so the lists must be empty here for the index to match the layer.
    for (int l = 0; l <= layerCount; ++l) {
        throughfallFile.push_back(verdunstungsmodellklasse::layerFileName(throughfallGrid, l));
        evaporationFile.push_back(verdunstungsmodellklasse::layerFileName(evaporationGrid, l));
        storageFile.push_back(verdunstungsmodellklasse::layerFileName(storageGrid, l));
        throughfallStatFile.push_back(verdunstungsmodellklasse::layerFileName(throughfallStat, l));
        evaporationStatFile.push_back(verdunstungsmodellklasse::layerFileName(evaporationStat, l));
        storageStatFile.push_back(verdunstungsmodellklasse::layerFileName(storageStat, l));
    }
}

// Needs layerCount and method from readSection. The inputs are looked up by name with the layer
// number appended, such as "leaf_area_index2" for layer 2.
void interzeptionsmodellklasse::linkInputs() {
    // One entry more than there are layers, so that the layer number is the index; entry 0 keeps
    // its default values.
    layerInputs.assign(static_cast<std::size_t>(layerCount) + 1, LayerInputs{});
    for (int l = 1; l <= layerCount; ++l) {
        const std::string digits = std::to_string(l);
        LayerInputs& in = layerInputs[static_cast<std::size_t>(l)];
        in.landUse = requireGridReader(*this, "landuse" + digits);
        in.leafAreaIndex = require("leaf_area_index" + digits);
        in.cover = require("vegetation_coverage_degree" + digits);
        in.roughness = require("RoughnessLength" + digits);
    }
    potentialTranspiration.assign(static_cast<std::size_t>(layerCount) + 1, nullptr);
    // Entries stay null unless they act as a limit. With two layers, method 22 fills entries 1 and
    // 2 and leaves 0 null, while method 21 leaves all three null.
    potentialInterception.assign(static_cast<std::size_t>(layerCount) + 1, nullptr);
    // The potential interception evaporation limits the storages' loss only
    // with units digit 2, and only that of the layers; the total must be
    // there all the same, but is not asked for (which would make it).
    for (int l = 0; l <= layerCount; ++l) {
        const std::string digits = std::to_string(l);
        potentialTranspiration[static_cast<std::size_t>(l)] = require("pot_transpiration" + digits);
        const std::string limit = "potential_InterceptionEvap" + digits;
        if (method % 10 == 2 && l >= 1)
            potentialInterception[static_cast<std::size_t>(l)] = require(limit);
        else if (gridRegistry->findWithoutMaking(limit) == 0)
            require(limit);
    }
    // Methods 1 and 2 accept one of several grids; the lookup returns a registry index, through
    // which the grid is fetched. The other methods take the precipitation directly.
    inputGrid = method < 10 ? (*gridRegistry)[requireOneOfThreeGrids("snowcover_outflow", "precipitation",
                                                                      "ungueltiger_Name")]
                                  .grid
                            : require("precipitation");
    if (hasCanopySnow) linkCanopyInputs();
}

// Checks a grid just read from a file and corrects it in place: although the method is const, it
// writes to the cells through the pointer.
void interzeptionsmodellklasse::refuseNegativeStored(double** grid, const std::string& fileName,
                                                     const std::string& gridName) const {
    // Water held on the leaves is an amount; a stored -1e-12 is a rounded 0.
    constexpr double roundingOfZero = 1e-9;
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            double& v = grid[r][c];
            // Cells outside the domain and cells without data hold the nodata value or something
            // meaningless, so they must not reach the range check.
            if ((domainGrid && domainGrid[r][c] == nodata_value) || v == nodata_value) continue;
            // Both comparisons are strict: -5e-10 becomes 0, while -1e-9 itself stays as it is and
            // goes to the range check below.
            if (v < 0.0 && v > -roundingOfZero) v = 0.0;
            requireInRange(logger,
                           {fileName, "stored " + gridName,
                            "cell row " + std::to_string(r) + " column " + std::to_string(c), 0},
                           gridName, v, ValueRange::atLeast(0.0), 22);
        }
}

// Each table gets its own copy of the zone list and works on it through a raw pointer. The copy in
// tableZones must therefore outlive the table, which releaseOutputs respects by clearing the lists
// last.
std::unique_ptr<zonalstatistic> interzeptionsmodellklasse::makeTable(const std::string& fileName, int code,
                                                                    const std::string& description) {
    std::vector<ZoneRecord>& zones = tableZones.emplace_back(zoneTableCopy());
    return makeZoneStatistics(zones.data(), zoneCount, fileName, code, 5, description, name, *descriptors,
                              descriptorCount);
}

void interzeptionsmodellklasse::makeOutputs() {
    // The layers plus the whole cell: with 3 layers n is 4, which gives 12 tables besides those of
    // the canopy.
    const std::size_t n = static_cast<std::size_t>(layerCount) + 1;
    // The tables keep pointers into their zone lists: reserve them all.
    tableZones.reserve(3 * n + static_cast<std::size_t>(canopyGridCount));
    // The vectors get their final size before anything is registered, because the registry
    // receives row pointers and the makers set up below hold references to the elements. Resizing
    // them later would leave those references dangling.
    evaporationGrids.resize(n);
    storageGrids.resize(n);
    throughfallGrids.resize(n);
    evaporationIndex.assign(n, 0);
    storageIndex.assign(n, 0);
    throughfallIndex.assign(n, 0);
    evaporationTable.resize(n);
    storageTable.resize(n);
    throughfallTable.resize(n);
    // Set before the first step that can throw, so that releaseOutputs also clears up after a
    // setup that stopped halfway.
    outputsMade = true;

    // Stops before any grid is read or allocated when the registry is already full; registerOwn
    // repeats the test for each grid, as entries are used up along the way.
    if (freeRegistryEntry() >= GridRegistry::refusedEntry) {
        *logger << "FATAL: no free grid left" << GridRegistry::refusedEntry << "[end-entry]";
        throw 12;
    }
    const auto makeEmpty = [this](OwnedGrid& grid) {
        grid = OwnedGrid(logger, firstRow, lastRow, 1, ncols);
        // Cells outside the domain get nodata and the others 0. Column 0 is filled too, but always
        // with 0, and the test on c keeps the domain grid from being read there.
        fillGridRows(grid.rows(), firstRow, lastRow, 0, ncols, [&](int r, int c) {
            return c >= 1 && domainGrid && domainGrid[r][c] == nodata_value ? nodata_value : 0.0;
        });
        return grid.rows();
    };
    // onLookup: made only when a module asks for it while the run is set up.
    const auto registerOwn = [&](OwnedGrid& grid, int& index, const std::string& fileName, const std::string& gridName,
                                 int writeCode, bool read, bool onLookup) {
        index = freeRegistryEntry();
        if (index >= GridRegistry::refusedEntry) {
            *logger << "FATAL: no free grid left" << GridRegistry::refusedEntry << "[end-entry]";
            throw 12;
        }
        if (onLookup) {
            // The entry is registered without data, so its name can be found while no memory is
            // spent. The row range comes from the module, since the grid does not exist yet.
            registerGrid(index, fileName, nullptr, nullptr, 0, gridName, writeCode, firstRow, lastRow);
            // The maker runs after makeOutputs may have returned: makeEmpty is a local and must be
            // captured by copy, while grid is a member's element and can be held by reference.
            gridRegistry->makeOnLookupBeforeSteps(index, [&grid, makeEmpty] { return makeEmpty(grid); });
            return;
        }
        if (read) {
            readGrid(fileName, grid, 1, false, 0.0, true);
            refuseNegativeStored(grid.rows(), fileName, gridName);
        } else
            makeEmpty(grid);
        registerGrid(index, fileName, grid.rows(), nullptr, 0, gridName, writeCode, grid.firstRow(), grid.lastRow());
    };
    // The evaporation and throughfall of the layers are results of the step
    // (their tables take them from the cell loop): without a write code they
    // are made only for a module that asks for them.  Those of the cell go
    // to the snow, soil and evapotranspiration models.
    const auto onlyWhenAskedFor = [&](std::size_t layer, const std::string& gridName, int writeCode) {
        // With write code 0 and no entry of that name yet, the grids of layers 1 and up wait for a
        // lookup; the one of the cell, layer 0, is made at once.
        return layer >= 1 && writeCode == 0 && gridRegistry->findWithoutMaking(gridName) == 0;
    };
    for (std::size_t j = 0; j < n; ++j) {
        const std::string digits = std::to_string(j);
        // The storage is never left to a lookup, since it is the state carried from step to step.
        registerOwn(storageGrids[j], storageIndex[j], storageFile[j], "interception_storage" + digits,
                    storageWriteCode, readInitialGrids == 1, false);
        // The interception storage is what a later run reading its grids starts from.
        markStoredState(storageIndex[j]);
        const std::string evaporationName = "interception_evaporation" + digits;
        registerOwn(evaporationGrids[j], evaporationIndex[j], evaporationFile[j], evaporationName,
                    evaporationWriteCode, false, onlyWhenAskedFor(j, evaporationName, evaporationWriteCode));
        const std::string throughfallName = "throughfall" + digits;
        registerOwn(throughfallGrids[j], throughfallIndex[j], throughfallFile[j], throughfallName,
                    throughfallWriteCode, false, onlyWhenAskedFor(j, throughfallName, throughfallWriteCode));
        // The three tables are made for each index, even where the grid itself is waiting for a
        // lookup.
        evaporationTable[j] = makeTable(evaporationStatFile[j], evaporationStatCode,
                                        "interception_evaporation_in_mm_layer_" + digits + "_");
        storageTable[j] = makeTable(storageStatFile[j], storageStatCode, "interception_storage_in_mm_layer_" + digits + "_");
        throughfallTable[j] = makeTable(throughfallStatFile[j], throughfallStatCode, "throughfall_in_mm_layer_" + digits + "_");
    }
    if (hasCanopySnow) makeCanopyOutputs();
    glacierGrid = optional("GlacierizedCells");
    // The second name is tried only when the first gave no grid.
    if (!glacierGrid) glacierGrid = optional("ice_firn");
}

// Can be called repeatedly: the flag turns later calls into no-ops. A failing table does not stop
// the release of the rest; the first error code is kept and thrown at the end, so callers must
// expect an int.
void interzeptionsmodellklasse::releaseOutputs() {
    if (!outputsMade) return;
    outputsMade = false;
    int failure = 0;
    releaseCanopyOutputs(failure);
    for (std::size_t j = 0; j < evaporationTable.size(); ++j)
        for (auto* t : {&evaporationTable[j], &storageTable[j], &throughfallTable[j]}) {
            // Tables are missing here when makeOutputs was left by an exception before reaching
            // them.
            if (!*t) continue;
            // Moving the table into a local destroys it at the end of this pass, also when
            // release() throws, and so before its zone list is cleared.
            std::unique_ptr<zonalstatistic> table = std::move(*t);
            try {
                table->release();
            } catch (int code) {
                if (failure == 0) failure = code;
            }
        }
    tableZones.clear();
    for (std::size_t j = 0; j < storageIndex.size(); ++j)
        for (int* i : {&storageIndex[j], &evaporationIndex[j], &throughfallIndex[j]}) {
            // Index 0 means that nothing was registered. The entries are released before the grids
            // below are freed, so that the registry does not keep pointers to freed rows.
            if (*i > 0) releaseGrid(*i);
            *i = 0;
        }
    evaporationGrids.clear();
    storageGrids.clear();
    throughfallGrids.clear();
    if (failure != 0) throw failure;
}
