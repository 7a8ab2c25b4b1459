// The groundwater model's construction: its section, the input grids, the
// layers with their initial heads, the grids it registers, the control-point
// file and the lake settings; and its release at the end of the run.

#include "soil/groundwater/gwflowclass.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <unordered_map>
#include <utility>

#include "config/grid_readers.h"
#include "config/soil_table.h"
#include "framework/file_errors.h"
#include "framework/module_section.h"
#include "framework/replaced_file.h"
#include "shell/log/logger.h"
#include "soil/groundwater/gwflowclass_control_point.h"
#include "soil/column/soil_column_step.h"

namespace {

std::string layerName(const char* prefix, int layer) { return prefix + std::to_string(layer); }

}  // namespace

gwflowclass::gwflowclass(const SubModelSettings& settings, const IrrigationTable*, int subStepCount)
    : teilmodellklasse(settings, SubModelSection{"groundwater_flow", subStepCount, true}) {
    switchOffInRoutingOnlyMode();
    if (active != 0 && settings.spinUp != 0) {
        active = 0;
        controlFile.close();
    }
    if (active == 0) return;
    guardInitialisation([&] {
        regions = gridRegistry->reader("MPIRegions");
        if (logger)
            *logger << "file "
                    << "gwflowclass"
                    << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
        readConfiguration();
        linkInputs();
        buildLayers();
        setInitialValues();
        registerLayerGrids();
        openControlPointFile();
        initLakes("[lake_model]");
    }, [this] { releaseLayerGrids(); }, {.memoryShortagePasses = true, .everyThrowBecomes103 = true});
}

void gwflowclass::releaseLayerGrids() {
    for (LayerGrids& grids : layerGrids) {
        for (int k = 0; k < layerGridCount; ++k) {
            if (grids.index[k] > 0) releaseGrid(grids.index[k]);
            grids.index[k] = 0;
            grids.grids[k].reset();
        }
    }
    layerGrids.clear();
}

void gwflowclass::readConfiguration() {
    const GroundwaterReadContext context{name, outputDirectory, nrows, ncols, findGrid("ponding_storage", false) > 0};
    readGroundwaterSection(*this, logger, controlFile, context, configuration);
    controlFile.clear();
    controlFile.close();
    if (controlFile.fail()) {
        if (logger) *logger << "FATAL: error closing " << controlFileName << "[end-entry]";
        throw 11;
    }
    if (!openControlFile()) {
        if (logger) *logger << "FATAL: error opening " << controlFileName << controlFileOpenFailure() << "[end-entry]";
        throw 28;
    }
    if (findSection("[groundwater_tuning]", false))
        readGroundwaterTuning(controlFile, configuration, logger, controlFileName);
    controlFile.clear();
    controlFile.close();
    if (controlFile.fail()) {
        if (logger)
            *logger << "FATAL: control file \"" << controlFileName << "\" cannot be closed"
                    << "[end-entry]";
        throw 11;
    }
    solver.dt = timeStep * 60.0 / std::max(subStepCount, 1);
    solver.alpha = configuration.alpha;
    solver.sorParameter = configuration.sorParameter;
    solver.maxErrorAllowed = configuration.maxErrorAllowed;
    solver.frozenDepthScaling = configuration.frozenDepthScaling;
}

void gwflowclass::linkInputs() {
    auto required = [&](const std::string& gridName) { return (*gridRegistry)[requireGrid(gridName)].grid; };
    auto optional = [&](const std::string& gridName) -> double** {
        const int index = findGrid(gridName, false);
        return index > 0 ? (*gridRegistry)[index].grid : nullptr;
    };
    // A required grid that is only read: missing, it ends the run as a
    // required lookup does; found, it is read without being made.
    auto requiredReader = [&](const std::string& gridName) { return requireGridReader(*this, gridName); };
    elevation = required("[elevation_model]");
    recharge = required("groundwater_recharge");
    distance = required("groundwater_distance");
    soilTypes = requiredReader("soil_types");
    releaseRates = required(groundwaterReleaseGridName);
    if (gridRegistry->findWithoutMaking("RelCellArea") > 0) {
        cellSizeX = requiredReader("CellSizeX");
        cellSizeY = requiredReader("CellSizeY");
    }
    glacierGrid = optional("GlacierizedCells");
    if (glacierGrid == nullptr) glacierGrid = optional("ice_firn");
    const int n = configuration.layerCount;
    inputs.assign(static_cast<std::size_t>(std::max(n, 0)), LayerInputs{});
    for (int layer = 1; layer <= n; ++layer) {
        LayerInputs& in = inputs[static_cast<std::size_t>(layer - 1)];
        if (layer == 1) {
            in.thicknessOfLayerOne = required(layerName("aquifer_thickness_", layer));
        } else {
            in.thickness = requiredReader(layerName("aquifer_thickness_", layer));
        }
        in.kx = requiredReader(layerName("gw_k_x_", layer));
        in.ky = requiredReader(layerName("gw_k_y_", layer));
        in.storage = requiredReader(layerName("gw_storage_coeff_", layer));
        in.fixH = requiredReader(layerName("gw_boundary_fix_h_", layer));
        in.fixQ = requiredReader(layerName("gw_boundary_fix_q_", layer));
        if (layer < n) in.kolmation = requiredReader(layerName("gw_kolmation_", layer));
    }
    if (optional("PermafrostThawDepth") && optional("SnowFreeDaysGrid") && optional("ThawCoeffPermaFrost")) {
        frozenDepthGrid = optional("PermafrostThawDepth");
    } else if (optional("ThawDepthTMod")) {
        frozenDepthGrid = optional("ThawDepthTMod");
        frozenSoil = required("frozenSoilInGroundwater");
    }
    if (optional("SurfStorSiltingUp") && !optional("DirectRunoffSiltingUp"))
        siltingStorage = optional("SurfStorSiltingUp");
    if (configuration.pondGridUsed != 0) pondGrid = optional("ponding_storage");
    lakeCodes = optional("lake_codes");

    // The domain: cells of this process's rows and column ranges with a zone.
    domain.rows = nrows;
    domain.columns = ncols;
    domain.nodata = nodata_value;
    domain.activeFlag = active;
    const auto cells = static_cast<std::size_t>(nrows) * static_cast<std::size_t>(ncols);
    std::vector<double> zones(cells, nodata_value);
    // Glacier fractions and cell sizes per cell only where the model has them.
    if (glacierGrid) domain.glacier.assign(cells, 0.0);
    domain.cellSize = cellsize;
    if (cellSizeX) domain.dx.assign(cells, cellsize);
    if (cellSizeY) domain.dy.assign(cells, cellsize);
    const int domainFirst = std::max(firstRow, 1);
    const int domainLast = std::min(lastRow, nrows);
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallelPays(cellCount(domainFirst, domainLast, ncols))))
    for (int r = domainFirst; r <= domainLast; ++r) {
        const ColumnRange range = rowColumnRange && r < static_cast<int>(rowColumnRange->size())
                                      ? (*rowColumnRange)[r]
                                      : ColumnRange{1, ncols};
        for (int c = std::max(range.first, 1); c <= std::min(range.last, ncols); ++c) {
            const int cell = cellOf(r, c);
            if (!(domainGrid[r][c] > nodata_value)) continue;
            if (regions && regions(r, c) != processRank) continue;
            zones[static_cast<std::size_t>(cell)] = domainGrid[r][c];
            if (cellSizeX) domain.dx[cell] = cellSizeX(r, c);
            if (cellSizeY) domain.dy[cell] = cellSizeY(r, c);
        }
    }
    domain.zone.assign(zones, nodata_value);
    std::vector<double>().swap(zones);
    // Cell sizes that equal the grid's cell size in every domain cell (to the
    // bit) are read as that one size: the arrays go.
    const auto sameEverywhere = [&](const std::vector<double>& sizes) {
        return std::all_of(sizes.begin(), sizes.end(),
                           [&](double size) { return std::memcmp(&size, &cellsize, sizeof size) == 0; });
    };
    if (sameEverywhere(domain.dx)) std::vector<double>().swap(domain.dx);
    if (sameEverywhere(domain.dy)) std::vector<double>().swap(domain.dy);
    refreshGlacier();
}

void gwflowclass::refreshGlacier() {
    if (glacierGrid == nullptr) return;
    forEachRow([&](int r) {
        for (int c = 1; c <= ncols; ++c) domain.glacier[cellOf(r, c)] = std::clamp(glacierGrid[r][c], 0.0, 1.0);
    });
}

std::vector<double> gwflowclass::gridValues(double* const* grid, double outside) const {
    std::vector<double> values;
    gridValuesInto(grid, outside, values);
    return values;
}

template <typename Grid>
void gwflowclass::readLayerInput(const Grid& grid, double outside, CellInput& values,
                                 const CellInput* same) const {
    // The solver reads an input only at the cells of the domain, so only
    // those have to agree.  Equal means the same bits: a shared or single
    // value then gives every such cell exactly what its own copy would.
    const std::size_t cells = domain.zone.size();
    auto identical = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    std::size_t firstCell = 0;
    while (firstCell < cells && !domain.inDomain(static_cast<int>(firstCell))) ++firstCell;
    if (firstCell == cells) {
        gridValuesInto(grid, outside, values);
        return;
    }
    const int firstRowOfDomain = static_cast<int>(firstCell) / ncols + 1;
    const double first = gridValueAt(grid, firstRowOfDomain, static_cast<int>(firstCell) % ncols + 1, outside);
    std::vector<char> rowUniform(static_cast<std::size_t>(nrows) + 1, 1);
    std::vector<char> rowSame(rowUniform.size(), same != nullptr && same->size() == cells ? 1 : 0);
    forEachRow([&](int r) {
        for (int c = 1; c <= ncols; ++c) {
            const int cell = cellOf(r, c);
            if (!domain.inDomain(cell)) continue;
            const double value = gridValueAt(grid, r, c, outside);
            if (!identical(value, first)) rowUniform[static_cast<std::size_t>(r)] = 0;
            if (rowSame[static_cast<std::size_t>(r)] && !identical(value, (*same)[static_cast<std::size_t>(cell)]))
                rowSame[static_cast<std::size_t>(r)] = 0;
        }
    });
    const auto all = [](const std::vector<char>& flags) {
        return std::all_of(flags.begin() + 1, flags.end(), [](char flag) { return flag != 0; });
    };
    if (all(rowUniform)) {
        values.setUniform(cells, first);
    } else if (all(rowSame)) {
        values.share(*same);
    } else if (!readListedInput(grid, outside, values, first) && !readCodedInput(grid, outside, values)) {
        gridValuesInto(grid, outside, values);
    }
}

template <typename Grid>
bool gwflowclass::readCodedInput(const Grid& grid, double outside, CellInput& values) const {
    // Values told apart by their bits, so that the table gives every domain
    // cell exactly what an array would; cells outside the domain read the
    // first entry.
    const std::size_t cells = domain.zone.size();
    std::vector<std::uint16_t> codes(cells, 0);
    std::vector<double> table;
    std::unordered_map<std::uint64_t, std::uint16_t> codeOf;
    std::uint64_t lastBits = 0;
    std::uint16_t lastCode = 0;
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) {
            const int cell = cellOf(r, c);
            if (!domain.inDomain(cell)) continue;
            const double value = gridValueAt(grid, r, c, outside);
            std::uint64_t bits = 0;
            std::memcpy(&bits, &value, sizeof bits);
            if (table.empty() || bits != lastBits) {
                const auto [at, added] = codeOf.try_emplace(bits, static_cast<std::uint16_t>(table.size()));
                if (added) {
                    if (table.size() == 65536) return false;
                    table.push_back(value);
                }
                lastBits = bits;
                lastCode = at->second;
            }
            codes[static_cast<std::size_t>(cell)] = lastCode;
        }
    values.setCoded(std::move(codes), std::move(table));
    return true;
}

template <typename Grid>
bool gwflowclass::readListedInput(const Grid& grid, double outside, CellInput& values, double first) const {
    // A grid of one value but at a few domain cells (a boundary grid fixing
    // a handful of cells) keeps that value and the few: worth it while they
    // are at most one in 64 domain cells.  The common value is the first
    // domain cell's or, when that cell is one of the few, the first other.
    auto identical = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    const std::size_t cells = domain.zone.size();
    std::size_t domainCells = 0;
    for (std::size_t c = 0; c < cells; ++c)
        if (domain.inDomain(static_cast<int>(c))) ++domainCells;
    const std::size_t most = domainCells / 64;
    std::vector<std::size_t> rowCount(static_cast<std::size_t>(nrows) + 1, 0);
    auto others = [&](double common) {
        forEachRow([&](int r) {
            std::size_t count = 0;
            for (int c = 1; c <= ncols; ++c)
                if (domain.inDomain(cellOf(r, c)) && !identical(gridValueAt(grid, r, c, outside), common)) ++count;
            rowCount[static_cast<std::size_t>(r)] = count;
        });
        std::size_t total = 0;
        for (std::size_t count : rowCount) total += count;
        return total;
    };
    double common = first;
    if (others(common) > most) {
        bool found = false;
        for (int r = 1; r <= nrows && !found; ++r)
            for (int c = 1; c <= ncols && !found; ++c)
                if (domain.inDomain(cellOf(r, c)) && !identical(gridValueAt(grid, r, c, outside), first)) {
                    common = gridValueAt(grid, r, c, outside);
                    found = true;
                }
        if (!found || others(common) > most) return false;
    }
    std::vector<std::size_t> listedCells;
    std::vector<double> listedValues;
    for (int r = 1; r <= nrows; ++r) {
        if (rowCount[static_cast<std::size_t>(r)] == 0) continue;
        for (int c = 1; c <= ncols; ++c) {
            const double value = gridValueAt(grid, r, c, outside);
            if (!domain.inDomain(cellOf(r, c)) || identical(value, common)) continue;
            listedCells.push_back(static_cast<std::size_t>(cellOf(r, c)));
            listedValues.push_back(value);
        }
    }
    values.setListed(cells, common, std::move(listedCells), std::move(listedValues));
    return true;
}

void gwflowclass::requireAquiferValues(int layer, const GroundwaterLayer& l) const {
    // Conductivities are 0 where the aquifer does not conduct that way, never
    // below; the storage coefficient is the share of the aquifer's volume the
    // water fills or leaves per metre of head: above 0 (the heads divide by
    // it) and at most 1.
    const struct {
        const char* prefix;
        const CellInput& values;
        ValueRange range;
    } checks[] = {{"gw_k_x_", l.kx, ValueRange::atLeast(0.0)},
                  {"gw_k_y_", l.ky, ValueRange::atLeast(0.0)},
                  {"gw_storage_coeff_", l.storage, ValueRange::aboveUpTo(0.0, 1.0)}};
    for (const auto& check : checks) {
        const std::string gridName = layerName(check.prefix, layer);
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) {
                const int cell = cellOf(r, c);
                if (!domain.inDomain(cell)) continue;
                const double value = check.values[static_cast<std::size_t>(cell)];
                if (check.range.contains(value)) continue;
                const int index = gridRegistry->findWithoutMaking(gridName);
                const std::string file = index > 0 ? (*gridRegistry)[index].fileName : gridName;
                requireInRange(logger,
                               {file, "", "row " + std::to_string(r) + ", column " + std::to_string(c), 0},
                               gridName, value, check.range);
            }
    }
}

void gwflowclass::buildLayers() {
    const int n = configuration.layerCount;
    layers.clear();
    layers.reserve(static_cast<std::size_t>(std::max(n, 0)));
    // Each grid is sized once and each of its cells written once, by rows in
    // parallel: the inputs here, the tops in setUpperLimits, heads,
    // transmissivities and results in setInitialValues.
    const std::size_t cells = domain.zone.size();
    for (int layer = 1; layer <= n; ++layer) {
        const LayerInputs& in = inputs[static_cast<std::size_t>(layer - 1)];
        GroundwaterLayer l;
        // Layer 1's thickness is read below, once the soil depths replace the grid's values.
        if (layer != 1) readLayerInput(in.thickness, nodata_value, l.thickness, nullptr);
        readLayerInput(in.kx, 0.0, l.kx, nullptr);
        readLayerInput(in.ky, 0.0, l.ky, &l.kx);
        readLayerInput(in.storage, 0.0, l.storage, nullptr);
        requireAquiferValues(layer, l);
        readLayerInput(in.fixH, nodata_value, l.fixH, nullptr);
        readLayerInput(in.fixQ, nodata_value, l.fixQ, nullptr);
        // The lowest layer leaks into nothing: it has no leakage coefficients.
        if (in.kolmation) gridValuesInto(in.kolmation, 0.0, l.kolmation);
        // Layer 1's top is the land surface, read below as an input.
        if (layer != 1) l.top.resize(cells);
        for (auto* grid : {&l.h, &l.hOld, &l.tx, &l.ty}) grid->resize(cells);
        // The previous start heads only as the change against them, until a
        // module asks for their grid (publishedGrid).
        l.startChange.resize(cells);
        // Only the adaptive over-relaxation reads the heads before a sweep.
        if (configuration.adaptiveSor != 0) l.hIter.resize(cells);
        if (in.kolmation) l.leakage.resize(cells);
        layers.push_back(std::move(l));
    }
    // Layer 1 reaches down through the soil columns: its thickness is the
    // total thickness of the cell's soil type, in the registered grid too.
    if (n >= 1) {
        double** thickness = inputs.front().thicknessOfLayerOne;
        const int thicknessFirst = std::max(firstRow, 1);
        const int thicknessLast = std::min(lastRow, nrows);
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallelPays(cellCount(thicknessFirst, thicknessLast, ncols))))
        for (int r = thicknessFirst; r <= thicknessLast; ++r)
            for (int c = 1; c <= ncols; ++c) {
                const int cell = cellOf(r, c);
                if (!domain.inDomain(cell)) continue;
                const double code = soilTypes(r, c);
                double value = nodata_value;
                if (thickness[r][c] > nodata_value && code > nodata_value && soilTable != nullptr && code >= 1.0)
                    value = soilTable[static_cast<int>(code)].totalDepth;
                thickness[r][c] = value;
            }
        // The grid now holds the soil depths at the domain's cells, which is
        // all the solver reads: one depth, a few or many are kept as any input.
        readLayerInput(thickness, nodata_value, layers.front().thickness, nullptr);
    }
    if (n >= 1) readLayerInput(elevation, nodata_value, layers.front().top, nullptr);
    setLowerLayerTops(domain, layers);
}

double gwflowclass::layerOneHeadAt(int r, int c) const {
    const double depth = gridValueAt(distance, r, c, 0.0);
    double h = gridValueAt(elevation, r, c, nodata_value) + depth;
    if (std::fabs(depth) < 0.001) {
        if (pondGrid != nullptr) {
            h += gridValueAt(pondGrid, r, c, 0.0) / 1000.0;
        } else if (siltingStorage != nullptr && gridValueAt(siltingStorage, r, c, 0.0) > 0.0) {
            h += gridValueAt(siltingStorage, r, c, 0.0) / 1000.0;
        }
    }
    return h;
}

void gwflowclass::beginLayerOneSubStep() {
    GroundwaterLayer& first = layers.front();
    forEachRow([&](int r) {
        for (int c = 1; c <= ncols; ++c) {
            const int cell = cellOf(r, c);
            if (!domain.isActive(cell)) continue;
            const double start = layerOneHeadAt(r, c);
            beginCellSubStep(first, static_cast<std::size_t>(cell), &start, solver.maxErrorAllowed);
        }
    });
}

void gwflowclass::writeStorageRelease() {
    const GroundwaterLayer& first = layers.front();
    forEachRow([&](int r) {
        if (r < std::max(firstRow, 1) || r > std::min(lastRow, nrows)) return;
        for (int c = 1; c <= ncols; ++c) {
            const int cell = cellOf(r, c);
            if (domain.inDomain(cell)) releaseRates[r][c] = storageReleaseAt(domain, first, cell, solver.dt);
        }
    });
}

void gwflowclass::setInitialValues() {
    const double nd = nodata_value;
    for (std::size_t l = 0; l < layers.size(); ++l) {
        GroundwaterLayer& layer = layers[l];
        const GroundwaterLayer& inputs = layer;  // read only: a listed input gives no cell to write
        // Heads read from a stopped run, else every layer starts at the soil's
        // groundwater level.
        std::vector<double> readHeads;
        std::vector<double> readPrevious;
        const bool read = configuration.gridReadParameter == 1;
        if (read) {
            const GroundwaterLayerFiles& files = configuration.layers[l + 1];
            OwnedGrid readNow;
            readGrid(files.heads, readNow, 1, true, 0.0, true);
            gridValuesInto(readNow.rows(), nd, readHeads);
            OwnedGrid readOld;
            readGrid(files.headsOld, readOld, 1, true, 0.0, true);
            gridValuesInto(readOld.rows(), nd, readPrevious);
        }
        forEachRow([&](int r) {
            for (int column = 1; column <= ncols; ++column) {
                const int cell = cellOf(r, column);
                const auto c = static_cast<std::size_t>(cell);
                const bool inside = domain.inDomain(cell);
                const double start = inside && !read ? layerOneHeadAt(r, column) : nd;
                const double depth = gridValueAt(distance, r, column, 0.0);
                layer.h[c] = inside ? (read ? readHeads[c] : start) : nd;
                layer.hOld[c] = inside ? (read ? readPrevious[c] : start) : nd;
                // The previous start heads are the heads themselves.
                recordStart(layer, c, layer.h[c], layer.hOld[c], solver.maxErrorAllowed);
                if (!layer.hIter.empty()) layer.hIter[c] = layer.h[c];
                layer.tx[c] = inside ? (inputs.thickness[c] + depth) * inputs.kx[c] : nd;
                layer.ty[c] = inside ? (inputs.thickness[c] + depth) * inputs.ky[c] : nd;
                if (!layer.leakage.empty()) layer.leakage[c] = inside ? 0.0 : nd;
            }
        });
    }
    // The fixed-head cells of every layer, which carry their balance over.
    boundaryPending.assign(layers.size(), FixedHeadCells{});
    for (std::size_t l = 0; l < layers.size(); ++l) {
        FixedHeadCells& fixed = boundaryPending[l];
        for (std::size_t c = 0; c < layers[l].fixH.size(); ++c)
            if (domain.inDomain(static_cast<int>(c)) && std::as_const(layers[l].fixH)[c] > nodata_value)
                fixed.cells.push_back(c);
        fixed.pending.assign(fixed.cells.size(), 0.0);
    }
    // The storage release the soil columns start with: none, or for heads
    // read from a stopped run the release of its last sub-step (the fixed
    // heads take its water in the first sub-step: setStartBalances).
    if (configuration.gridReadParameter == 1 && !layers.empty()) {
        writeStorageRelease();
    } else {
        forEachRow([&](int r) {
            if (r < std::max(firstRow, 1) || r > std::min(lastRow, nrows)) return;
            for (int c = 1; c <= ncols; ++c)
                if (domain.inDomain(cellOf(r, c))) releaseRates[r][c] = 0.0;
        });
    }
}

void gwflowclass::registerLayerGrids() {
    const int n = configuration.layerCount;
    layerGrids.clear();
    layerGrids.resize(static_cast<std::size_t>(std::max(n, 0)));
    // The balance is always held.  The heads are held where their write
    // code sums or tracks them every step (or writes them at registration);
    // heads written by a units digit alone are written from the layers
    // themselves (finishStep).  A grid that is not held is made only when
    // another module looks it up, and then follows the layers.
    for (int layer = 1; layer <= n; ++layer) {
        const GroundwaterLayerFiles& f = configuration.layers[static_cast<std::size_t>(layer)];
        LayerGrids& grids = layerGrids[static_cast<std::size_t>(layer - 1)];
        grids.grids[gridBalance] = makeGrid(1, nrows, 1, ncols);
        if (headsHeldForCode(f.headsCode))
            for (LayerGrid which : {gridHead, gridHeadOld}) grids.grids[which] = makeGrid(1, nrows, 1, ncols);
        for (auto [which, code] : {std::pair{gridFlowX, f.flowXCode}, std::pair{gridFlowY, f.flowYCode}})
            if (code != 0) grids.grids[which] = makeGrid(1, nrows, 1, ncols);
    }
    publishLayers();
    setStartBalances();
    auto enter = [&](int layer, LayerGrid which, const std::string& fileName, const std::string& gridName, int code) {
        if (freeRegistryEntry() >= GridRegistry::refusedEntry) {
            if (logger) {
                *logger << "FATAL: no free grid (gridmaxanzahl must be larger than " << GridRegistry::refusedEntry
                        << ")!\n"
                        << "[end-entry]";
            }
            throw 12;
        }
        LayerGrids& grids = layerGrids[static_cast<std::size_t>(layer - 1)];
        grids.index[which] = registerGridWithCode(fileName, grids.grids[which].rows(), nullptr, 0, gridName, code);
        // The heads before a sweep exist only under adaptive over-relaxation;
        // their entry, the second of its name, is never the one a lookup finds.
        const bool shown = which != gridHeadIter || !layers[static_cast<std::size_t>(layer - 1)].hIter.empty();
        auto make = [this, layer, which] { return publishedGrid(static_cast<std::size_t>(layer - 1), which); };
        // The previous start heads are kept only for a module that asks for
        // them while the run is set up (see keepPreviousStartHeads).
        if (!grids.grids[which] && shown && which == gridHeadPrev)
            gridRegistry->makeOnLookupBeforeSteps(grids.index[which], make);
        else if (!grids.grids[which] && shown)
            (*gridRegistry)[grids.index[which]].makeOnLookup = make;
    };
    for (int layer = 1; layer <= n; ++layer) {
        const GroundwaterLayerFiles& f = configuration.layers[static_cast<std::size_t>(layer)];
        enter(layer, gridHead, f.heads, layerName("gw_head_", layer), f.headsCode);
        enter(layer, gridHeadOld, f.headsOld, layerName("gw_head_old_", layer), f.headsCode);
        // The heads of the step and of the step before are what a later run
        // reading the grids (grid read parameter 1) starts from.
        const LayerGrids& grids = layerGrids[static_cast<std::size_t>(layer - 1)];
        markStoredState(grids.index[gridHead]);
        markStoredState(grids.index[gridHeadOld]);
    }
    for (int layer = 1; layer <= n; ++layer) {
        const GroundwaterLayerFiles& f = configuration.layers[static_cast<std::size_t>(layer)];
        const std::string previous = layerName("gw_head_old_old_", layer);
        enter(layer, gridHeadPrev, previous, previous, 0);
        enter(layer, gridHeadIter, previous, previous, 0);
        for (auto [which, prefix] :
             {std::pair{gridTx, "gw_transmissivity_x_"}, std::pair{gridTy, "gw_transmissivity_y_"}}) {
            const std::string gridName = layerName(prefix, layer);
            enter(layer, which, gridName, gridName, 0);
        }
        enter(layer, gridFlowX, f.flowX, layerName("gw_flow_x_", layer), f.flowXCode);
        enter(layer, gridFlowY, f.flowY, layerName("gw_flow_y_", layer), f.flowYCode);
        enter(layer, gridBalance, f.balance, layerName("gw_balance", layer), f.balanceCode);
        for (auto [which, prefix] :
             {std::pair{gridLeakage, "gw_leakage_"}, std::pair{gridTop, "aquifer_upper_limit"}}) {
            const std::string gridName = layerName(prefix, layer);
            enter(layer, which, gridName, gridName, 0);
        }
    }
}

bool gwflowclass::headsHeldForCode(int code) {
    // Units digits 1 to 7 read the grid only when it is written; 8 writes it
    // at registration, the higher digits sum or track it every step.
    return code < 0 || code >= 10 || code == 8;
}

gwflowclass::LayerArrayGrid gwflowclass::layerArrayGrid(CellValues& source) const {
    // Rows 2.. start one value before their first cell (the last cell of
    // the row above stands in column 0, which holds no cell); row 1 has no
    // value before it in the array, so it is a copy.
    LayerArrayGrid view;
    view.rows.assign(static_cast<std::size_t>(nrows) + 1, nullptr);
    view.firstRow.assign(static_cast<std::size_t>(ncols) + 1, 0.0);
    if (nrows < 1 || source.size() < static_cast<std::size_t>(nrows) * static_cast<std::size_t>(ncols)) return view;
    std::copy_n(source.data(), ncols, view.firstRow.data() + 1);
    view.rows[1] = view.firstRow.data();
    for (int r = 2; r <= nrows; ++r) view.rows[static_cast<std::size_t>(r)] = source.data() + cellOf(r, 1) - 1;
    return view;
}

void gwflowclass::layerGridRow(std::size_t l, LayerGrid which, int r, double* row) const {
    const GroundwaterLayer& layer = layers[l];
    const CellValues* source = nullptr;
    switch (which) {
        case gridHead: source = &layer.h; break;
        case gridHeadOld: source = &layer.hOld; break;
        case gridHeadPrev: source = &layer.hPrev; break;
        case gridHeadIter: source = &layer.hIter; break;
        case gridTx: source = &layer.tx; break;
        case gridTy: source = &layer.ty; break;
        case gridLeakage: source = &layer.leakage; break;
        case gridTop:
            // Layer 1's top is an input: nodata outside the domain, as below.
            for (int c = 1; c <= ncols; ++c) {
                const int cell = cellOf(r, c);
                row[c] = domain.inDomain(cell) ? layer.top[static_cast<std::size_t>(cell)] : nodata_value;
            }
            return;
        case gridFlowX:
            for (int c = 1; c <= ncols; ++c) row[c] = lateralFlowX(domain, layer, r - 1, c - 1);
            return;
        case gridFlowY:
            for (int c = 1; c <= ncols; ++c) row[c] = lateralFlowY(domain, layer, r - 1, c - 1);
            return;
        case gridBalance:
        case layerGridCount: return;
    }
    copyLayerRow(*source, r, row);
}

void gwflowclass::publishLayers() {
    for (std::size_t l = 0; l < layers.size() && l < layerGrids.size(); ++l) {
        forEachRow([&](int r) {
            for (int k = 0; k < layerGridCount; ++k) {
                const OwnedGrid& grid = layerGrids[l].grids[k];
                if (grid && k != gridBalance) layerGridRow(l, static_cast<LayerGrid>(k), r, grid[r]);
            }
        });
    }
}

double** gwflowclass::publishedGrid(std::size_t l, LayerGrid which) {
    if (which == gridHeadPrev && layers[l].hPrev.empty()) keepPreviousStartHeads(l);
    // The arrays hold what the last publication copied, and the heads the
    // flux densities follow: nothing changes them between two sub-steps.
    OwnedGrid& grid = layerGrids[l].grids[which];
    grid = makeGrid(1, nrows, 1, ncols);
    forEachRow([&](int r) { layerGridRow(l, which, r, grid[r]); });
    return grid.rows();
}

void gwflowclass::keepPreviousStartHeads(std::size_t l) {
    // Before the first sub-step the previous start heads are the heads (see
    // setInitialValues); after it only their changes are known, so the
    // registry refuses the grid once the steps have begun.
    GroundwaterLayer& layer = layers[l];
    layer.hPrev = layer.h;
    std::vector<std::uint8_t>().swap(layer.startChange);
}

void gwflowclass::setStartBalances() {
    for (LayerGrids& grids : layerGrids) {
        double** balance = grids.grids[gridBalance].rows();
        forEachRow([&](int r) {
            for (int c = 1; c <= ncols; ++c) balance[r][c] = domain.inDomain(cellOf(r, c)) ? 0.0 : nodata_value;
        });
    }
    if (configuration.gridReadParameter != 1 || layers.empty()) return;
    const GroundwaterLayer& first = layers.front();
    double** balance = layerGrids.front().grids[gridBalance].rows();
    forEachRow([&](int r) {
        layerBalanceRow(domain, first, r - 1, nullptr, layers.size() > 1, first.storage, solver.dt, balance[r] + 1,
                        nullptr);
    });
    FixedHeadCells& fixed = boundaryPending.front();
    for (std::size_t k = 0; k < fixed.cells.size(); ++k) {
        const auto cell = static_cast<int>(fixed.cells[k]);
        fixed.pending[k] = balance[cell / ncols + 1][cell % ncols + 1];
    }
}

void gwflowclass::addLayerBalance(std::size_t l) {
    const GroundwaterLayer& layer = layers[l];
    const CellValues* upperLeakage = l >= 1 ? &layers[l - 1].leakage : nullptr;
    const bool hasLower = l + 1 < layers.size();
    double** sum = layerGrids[l].grids[gridBalance].rows();
    const bool started = stepBalanceStarted;
    const bool begins = stepBalanceBegins;
    FixedHeadCells& fixed = boundaryPending[l];
    forEachRow([&](int r) {
        std::vector<double> balance(static_cast<std::size_t>(ncols));
        layerBalanceRow(domain, layer, r - 1, upperLeakage, hasLower, layers.front().storage, solver.dt,
                        balance.data(), nullptr);
        for (int c = 1; c <= ncols; ++c) {
            const int at = cellOf(r, c);
            const double value = balance[static_cast<std::size_t>(c - 1)];
            if (!started) {
                if (domain.inDomain(at)) sum[r][c] = value;
                continue;
            }
            if (!domain.inDomain(at)) {
                if (begins) sum[r][c] = nodata_value;
                continue;
            }
            if (begins) sum[r][c] = 0.0;
            if (!(layer.fixH[static_cast<std::size_t>(at)] > nodata_value)) sum[r][c] += value;
        }
        if (!started) return;
        // The fixed-head cells of the row add the balance of the sub-step
        // before and keep their own for the next.
        const auto rowFirst = static_cast<std::size_t>(cellOf(r, 1));
        for (auto k = static_cast<std::size_t>(std::lower_bound(fixed.cells.begin(), fixed.cells.end(), rowFirst) -
                                               fixed.cells.begin());
             k < fixed.cells.size() && fixed.cells[k] < rowFirst + static_cast<std::size_t>(ncols); ++k) {
            const auto c = static_cast<int>(fixed.cells[k] - rowFirst) + 1;
            sum[r][c] += fixed.pending[k];
            fixed.pending[k] = balance[static_cast<std::size_t>(c - 1)];
        }
    });
}

void gwflowclass::copyLayerRow(const CellValues& source, int r, double* row) const {
    if (!source.empty()) {
        std::copy_n(source.data() + cellOf(r, 1), ncols, row + 1);
        return;
    }
    // The lowest layer's leakage, which it does not keep: 0 in the domain.
    for (int c = 1; c <= ncols; ++c) row[c] = domain.inDomain(cellOf(r, c)) ? 0.0 : nodata_value;
}

bool gwflowclass::hasControlCell() const {
    return configuration.controlRow > 0 && configuration.controlColumn > 0 && controlCellHere;
}

void gwflowclass::openControlPointFile() {
    const int row = configuration.controlRow;
    const int column = configuration.controlColumn;
    if (row <= 0 || column <= 0) return;
    controlCellHere = !regions || regions(row, column) == processRank;
    if (!controlCellHere) return;
    const int n = configuration.layerCount;
    controlCapacity = std::max<std::size_t>(1, 2097152 / static_cast<std::size_t>(48 * n + 24));
    controlRecords.reserve(controlCapacity);
    int error = 0;
    // The file waits under a temporary name until the run ends; the rows
    // are appended there.
    ReplacedFile output(configuration.controlPointFileName);
    FileHandle file = openFileHandle(output.writeName(), "wt", error);
    auto fail = [&] {
        if (logger) {
            *logger << "FATAL: error opening file for gw-fluxes (single point) \n-> check disk space or user rights\n"
                    << openFailureReason(configuration.controlPointFileName, error) << "[end-entry]";
        }
        throw 62;
    };
    if (!file) fail();
    const std::string header = groundwaterControlPointHeader(row, column, n);
    std::fwrite(header.data(), 1, header.size(), file.get());
    errno = 0;
    if (!closeFile(file)) error = errno != 0 ? errno : EIO;
    if (error == 0) error = output.holdOrCommit();
    if (error != 0) fail();
}

void gwflowclass::initLakes(const std::string& section) {
    if (!openLakeSection(section, ".\n")) return;
    lakes = readGroundwaterLakeSettings(*this, logger, controlFile, section, name, configuration.usePondFlag,
                                        findGrid("ponding_storage", false) > 0, spinUp != 0);
    controlFile.clear();
    controlFile.close();
    if (controlFile.fail()) {
        if (logger) {
            *logger << "FATAL: error closing " << controlFileName << "after reading initialization method for "
                    << section << "[end-entry]";
        }
        throw 11;
    }
}

void gwflowclass::releaseModule() {
    if (active != 0) {
        if (getInitialised() != 0) writeControlPointFluxes(configuration.controlPointFileName, controlRecords);
        controlRecords.clear();
        releaseLayerGrids();
        layers.clear();
    }
    modelobject::releaseModule();
}
