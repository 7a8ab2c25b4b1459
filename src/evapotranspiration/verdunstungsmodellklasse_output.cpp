// The grids the module registers, its statistics tables, their flushing and
// release, and the cell helpers shared by the step operations.

#include "config/spin_up.h"
#include "evapotranspiration/verdunstungsmodellklasse.h"
#include "framework/parallel_loops.h"
#include "shell/log/logger.h"

namespace {
// Enters the module's result grids in the shared grid registry, either with their memory at once
// or with a function that makes them on lookup, and builds a statistics table beside most of them.
// registerGrids sizes the per-layer vectors and sets outputsMade; flushStatistics and
// releaseOutputs do nothing while that flag is off. The registry indices, the owned grids and the
// zone lists are kept as members, because release has to undo them in a fixed order: tables,
// registry entries, grids, zone lists. The small const helpers tell a cell loop which columns to
// visit, which cells to compute and which to copy from their unit's first cell. At the end of a
// run finishRun writes the stored state, and it needs the file name that releaseModule clears.
const char* const methodTag[5] = {"", "(Penman/Monteith)_", "(HAMON)_", "(WENDLING)_", "(HAUDE)_"};
}  // namespace

// Without a range list, or for a row past its end, the whole row 1..ncols is returned. Only the
// upper end is tested, so r must not be negative.
ColumnRange verdunstungsmodellklasse::columnsOf(int r) const {
    if (rowColumnRange && r < static_cast<int>(rowColumnRange->size()))
        return (*rowColumnRange)[static_cast<std::size_t>(r)];
    return ColumnRange{1, ncols};
}

// Either test can exclude a cell; without a domain grid only the region decides.
bool verdunstungsmodellklasse::isComputedCell(int r, int c) const {
    if (domainGrid && domainGrid[r][c] == nodata_value) return false;
    if (!regionReader.contains(r, c)) return false;
    return true;
}

// Nodata in masterHruGrid marks a cell as a copy. Without that grid no cell is a copy and each one
// is computed itself.
bool verdunstungsmodellklasse::isResponseUnitCopy(int r, int c) const {
    return masterHruGrid && masterHruGrid[r][c] == nodata_value;
}

// A cell that stands for its unit's first cell takes that cell's value.
void verdunstungsmodellklasse::copyFromUnit(int r, int c, double** grid) const {
    // The unit's first cell must already hold its value for this step, as it is read here. If unit
    // 7 has its first cell at row 12, column 4, the cell gets grid[12][4]. A missing grid, a unit
    // number outside the list or a first cell outside this module's rows and columns leaves the
    // cell as it was.
    if (!grid || !hruGrid || !responseUnits) return;
    const int unit = static_cast<int>(hruGrid[r][c]);
    if (unit < 1 || unit >= static_cast<int>(responseUnits->size())) return;
    const HRUDefinition& u = (*responseUnits)[static_cast<std::size_t>(unit)];
    // The grids are allocated for firstRow..lastRow only, so a first cell in another row has no
    // memory here to read from.
    if (u.row < firstRow || u.row > lastRow || u.column < 1 || u.column > ncols) return;
    grid[r][c] = grid[u.row][u.column];
}

// Translates the cell's domain code into a zone position through the lookup list. A code outside
// the list, such as a negative nodata value, gives 0, as does a missing list. The domain grid
// itself must be present.
int verdunstungsmodellklasse::zoneOf(int r, int c) const {
    const int code = static_cast<int>(domainGrid[r][c]);
    return zonePositionByCode && code >= 0 && code < static_cast<int>(zonePositionByCode->size())
               ? (*zonePositionByCode)[static_cast<std::size_t>(code)]
               : 0;
}

int verdunstungsmodellklasse::registerOwn(OwnedGrid& grid, const std::string& fileName, const std::string& gridName,
                                          int writeCode, const char* fullMessage, const char* afterIndex,
                                          bool onLookup) {
    // Without a message of its own a full registry stops in registerGrid.
    const int index = freeRegistryEntry();
    if (fullMessage && index >= GridRegistry::refusedEntry) {
        *logger << fullMessage << index << afterIndex << "[end-entry]";
        throw 12;
    }
    // With onLookup this runs after registerOwn has returned. It holds a reference to the caller's
    // OwnedGrid, so that object must stay at its address: the layer vectors may not be resized
    // once their grids are registered.
    const auto make = [this, &grid] {
        grid = OwnedGrid(logger, firstRow, lastRow, 1, ncols);
        // Cells outside the domain start as nodata, the others as 0. Column 0 is filled too, but
        // always with 0, since the domain is looked at from column 1 on.
        fillGridRows(grid.rows(), firstRow, lastRow, 0, ncols, [&](int r, int c) {
            return domainGrid && c >= 1 && domainGrid[r][c] == nodata_value ? nodata_value : 0.0;
        });
        return grid.rows();
    };
    if (!onLookup) {
        registerGrid(index, fileName, make(), nullptr, 0, gridName, writeCode, firstRow, lastRow);
        return index;
    }
    // The entry is registered without memory, and the OwnedGrid stays empty until make runs. Code
    // that uses such a grid has to allow for it being absent.
    registerGrid(index, fileName, nullptr, nullptr, 0, gridName, writeCode, firstRow, lastRow);
    gridRegistry->makeOnLookupBeforeSteps(index, make);
    return index;
}

bool verdunstungsmodellklasse::onlyWhenAskedFor(const std::string& gridName, int writeCode,
                                                const zonalstatistic& table) const {
    // All three must hold: no file output, a table that is off and a lookup of the name that gives
    // 0. One user is enough to have the grid made at once.
    return writeCode == 0 && !table.isOn() && gridRegistry->findWithoutMaking(gridName) == 0;
}

std::unique_ptr<zonalstatistic> verdunstungsmodellklasse::makeTable(const std::string& fileName, int code,
                                                                    int precision, const std::string& description,
                                                                    const std::string& moduleName) {
    // Each table gets its own copy of the zone list, owned by tableZones, which therefore has to
    // outlive the table.
    std::vector<ZoneRecord>& zones = tableZones.emplace_back(zoneTableCopy());
    return makeZoneStatistics(zones.data(), zoneCount, fileName, code, precision, description, moduleName,
                              *descriptors, descriptorCount);
}

void verdunstungsmodellklasse::registerGrids() {
    // The tables keep pointers into their zone lists: reserve them all.
    tableZones.reserve(static_cast<std::size_t>(3 * (layerCount + 1) + 5));
    // Entry 0 comes in addition to the layers 1..layerCount: three layers give n = 4 and room for
    // 3 * 4 + 5 = 17 zone lists, one for each table made below.
    const int n = layerCount + 1;
    potentialTranspiration.resize(n);
    realTranspiration.resize(n);
    potentialInterception.resize(n);
    potentialIndex.assign(n, 0);
    realIndex.assign(n, 0);
    interceptionIndex.assign(n, 0);
    potentialTable.resize(n);
    realTable.resize(n);
    interceptionTable.resize(n);
    // Set before the first registration, so that releaseOutputs also clears up after a
    // registration that threw halfway. Indices still 0 and tables still null are skipped there.
    outputsMade = true;
    const std::string ev = "evapotranspiration";
    for (int l = 0; l <= layerCount; ++l) {
        const std::string digits = std::to_string(l);
        potentialIndex[l] = registerOwn(potentialTranspiration[l], etpFile[l], "pot_transpiration" + digits,
                                        etpWriteCode, "FATAL: no free grid left", "");
        realIndex[l] = registerOwn(realTranspiration[l], etrFile[l], "real_transpiration" + digits, etrWriteCode,
                                   "FATAL: no free grid left of ", "!\n");
        potentialTable[l] = makeTable(etpStatFile[l], etpStatCode, 5, "pot_transpiration" + digits + methodTag[method], ev);
        // Entry 0 is labelled as the total over the layers, the others with their layer number.
        realTable[l] = makeTable(etrStatFile[l], etrStatCode, 5,
                                 l == 0 ? "total_Evapotranspiration_as_sum_of_ETR1..n_EI1..n_EVAR_and_EVRS_"
                                        : "real_transpiration" + digits,
                                 ev);
        // Must come before the grid's registration, which asks this table whether it is on.
        interceptionTable[l] = makeTable(eipStatFile[l], eipStatCode, 5, "potential_InterceptionEvap" + digits, ev);
        // The potential interception evaporation is a result for the
        // interception model (which asks for the layers it limits), the file
        // and the table; the step needs no grid of it.
        const std::string eipName = "potential_InterceptionEvap" + digits;
        interceptionIndex[l] = registerOwn(potentialInterception[l], eipFile[l], eipName, eipWriteCode,
                                           "FATAL: no free ghrid left of ", "!\n",
                                           onlyWhenAskedFor(eipName, eipWriteCode, *interceptionTable[l]));
    }
    potentialEvaporationIndex = registerOwn(potentialEvaporation, evaporationGrid, "potential_evaporation",
                                            evaporationWriteCode, nullptr, "");
    realEvaporationIndex = registerOwn(realEvaporation, realEvaporationGrid, "real_evaporation",
                                       realEvaporationWriteCode, nullptr, "");
    snowEvaporationIndex = registerOwn(snowEvaporation, snowEvaporationGrid, "snow_evaporation",
                                       snowEvaporationWriteCode, nullptr, "");
    // The corrected radiation and the cloudiness are never written and their
    // tables take them from the cell loop: they are made only for a module
    // that asks for them, unless the cells of response units copy them from
    // their units' first cells.
    radiationTablesFromCells = !masterHruGrid;
    const auto fromCellsOnly = [&](const char* gridName) {
        return radiationTablesFromCells && gridRegistry->findWithoutMaking(gridName) == 0;
    };
    correctedRadiationIndex = registerOwn(correctedRadiation, "correctedradiation", "AspectCorrectedGlobalRadiation",
                                          0, nullptr, "", fromCellsOnly("AspectCorrectedGlobalRadiation"));
    cloudinessIndex = registerOwn(cloudinessGrid, "cloudiness", "cloudiness", 0, nullptr, "", fromCellsOnly("cloudiness"));
    // The loop below writes into this grid directly, so it has to exist as soon as registerOwn
    // returns.
    sunshineMeanIndex = registerOwn(sunshineMean, "SSDTemp", "SSDTemp", 0, nullptr, "");
    // Domain cells start with a mean of 0.5, which stays in force when readStorageContent finds no
    // stored section. Nodata cells are left alone, because reading and writing the state recognise
    // outside cells by them.
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (sunshineMean[r][c] != nodata_value) sunshineMean[r][c] = 0.5;
    potentialEvaporationTable = makeTable(evaporationStat, evaporationStatCode, 5, "potential_evaporation", "");
    realEvaporationTable = makeTable(realEvaporationStat, realEvaporationStatCode, 5, "real_evaporation", "");
    snowEvaporationTable = makeTable(snowEvaporationStat, snowEvaporationStatCode, 5, "snow_evaporation", "");
    radiationTable = makeTable(radiationStat, radiationStatCode, 2, "Global_Radiation_corrected_by_Exposition_", ev);
    cloudinessTable = makeTable(cloudinessStatFile, cloudinessStatCode, 2, "cloudiness", ev);
}

void verdunstungsmodellklasse::flushStatistics() {
    // The layer vectors have their size only after registerGrids, so indexing them before that
    // would run past their end.
    if (active == 0 || !outputsMade) return;
    for (int l = 0; l <= layerCount; ++l)
        for (auto* t : {&potentialTable[l], &interceptionTable[l], &realTable[l]})
            if (*t) (*t)->flush();
    for (auto* t : {&radiationTable, &cloudinessTable, &realEvaporationTable, &potentialEvaporationTable,
                    &snowEvaporationTable})
        if (*t) (*t)->flush();
}

void verdunstungsmodellklasse::releaseOutputs() {
    if (!outputsMade) return;
    // Cleared first, so a second call returns at once even if this one ends by throwing.
    outputsMade = false;
    std::vector<std::unique_ptr<zonalstatistic>*> tables;
    for (int l = 0; l < static_cast<int>(potentialTable.size()); ++l)
        for (auto* t : {&potentialTable[l], &realTable[l], &interceptionTable[l]}) tables.push_back(t);
    for (auto* t : {&potentialEvaporationTable, &realEvaporationTable, &snowEvaporationTable, &radiationTable,
                    &cloudinessTable})
        tables.push_back(t);
    int failure = 0;
    for (auto* t : tables) {
        if (!*t) continue;
        // Taken out of its member, the table is destroyed at the end of this pass whether or not
        // release throws.
        std::unique_ptr<zonalstatistic> table = std::move(*t);
        try {
            table->release();
        } catch (int code) {
            // Only the first code is kept; the remaining tables, entries and grids are still
            // released before it is thrown at the end.
            if (failure == 0) failure = code;
        }
    }
    std::vector<int*> indices;
    for (std::size_t l = 0; l < potentialIndex.size(); ++l)
        for (auto* i : {&potentialIndex[l], &realIndex[l], &interceptionIndex[l]}) indices.push_back(i);
    for (auto* i : {&potentialEvaporationIndex, &realEvaporationIndex, &snowEvaporationIndex, &correctedRadiationIndex,
                    &cloudinessIndex, &sunshineMeanIndex})
        indices.push_back(i);
    for (int* i : indices) {
        // The registry entry goes before the grid memory it refers to is freed below. An index of
        // 0 means nothing was registered.
        if (*i > 0) releaseGrid(*i);
        *i = 0;
    }
    potentialTranspiration.clear();
    realTranspiration.clear();
    potentialInterception.clear();
    for (OwnedGrid* g : {&potentialEvaporation, &realEvaporation, &snowEvaporation, &correctedRadiation,
                         &cloudinessGrid, &sunshineMean})
        g->reset();
    // Last, since the tables pointed into these lists.
    tableZones.clear();
    if (failure != 0) throw failure;
}

// The section is written once; a failed write ends with its code.
void verdunstungsmodellklasse::finishRun() {
    const std::string name = std::move(storageContentFileName);
    // The member is emptied before the checks, so that each early return leaves no name behind for
    // a later call.
    storageContentFileName.clear();
    if (active == 0 || getInitialised() == 0 || name.empty()) return;
    // writeStorageContent reads the name from the member, so it is put back for the length of the
    // call.
    storageContentFileName = name;
    try {
        writeStorageContent();
    } catch (int) {
        storageContentFileName.clear();
        throw;
    }
    storageContentFileName.clear();
}

void verdunstungsmodellklasse::releaseModule() {
    // Dropping the name means that a finishRun after this writes nothing.
    storageContentFileName.clear();
    if (active != 0) {
        try {
            releaseOutputs();
        } catch (int) {
            // The base class must release its part even when a table failed; the code is passed on
            // afterwards.
            modelobject::releaseModule();
            throw;
        }
    }
    modelobject::releaseModule();
}
