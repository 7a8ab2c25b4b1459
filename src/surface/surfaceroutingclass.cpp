/*
 * Sets up the surface routing module, links it to its neighbours and takes it down again. The
 * constructor collects registered grids and section values into the two structures, grids and
 * settings, that the routing passes work from. The setters then attach runoff arrays and recession
 * values owned elsewhere, and initTracerStorage adds the tracer grids. Plan curvature is derived
 * here from elevation, with gaps filled from neighbouring cells. The flag active governs the whole
 * life cycle: when it is 0 the constructor stops early, the input setters ignore their argument
 * and getTotalRunoff returns null. finishRun writes the storage content before it releases tables
 * and grids.
 */
#include "surface/surfaceroutingclass.h"

#include <algorithm>
#include <exception>

#include "config/grid_readers.h"
#include "config/multilayer_land_use.h"
#include "framework/module_section.h"
#include "shell/log/logger.h"

surfaceroutingclass::surfaceroutingclass(const SubModelSettings& s, int count)
    : teilmodellklasse(s, SubModelSection{"SurfaceRoutingModel", count, false}) {
    regionReader = ProcessRegionReader(gridRegistry, processRank);
    switchOffInRoutingOnlyMode();
    if (active == 0 || !gridRegistry) return;
    *logger << "file " << "surfrout" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    // A spin-up run turns the module off completely: with active at 0, every later call takes its
    // inactive branch, and no grid or table has been made yet.
    if (spinUp != 0) {
        active = 0;
        controlFile.close();
        return;
    }
    // The second lambda is the cleanup belonging to this block, whose steps report failure by
    // throwing integer codes such as the 2 below.
    guardInitialisation([&] {
        useStatisticsDescriptors(s.statisticsDescriptors, s.statisticsDescriptorCount, descriptors, descriptorCount,
                                 ownDescriptors);
        if (findGrid("GlacierizedCells", false) > 0 || findGrid("GlacierCodes", false) > 0) {
            *logger << "FATAL: error: Surface routing module cannot be used when glacier model is active. Remove "
                       "grids for glacier codes and glaciated cell fractions from the grid list"
                    << "[end-entry]";
            throw 2;
        }
        elevation = (*gridRegistry)[2].grid;
        // Layers count from 1, so both vectors get one element more and position 0 stays empty.
        // Three layers give size 4 and the grids landuse1 to landuse3; without a multi-layer table
        // there is one layer.
        layerCount = multiLayerLandUseTable ? std::max(1, multiLayerLandUseTable[1].getLayerCount()) : 1;
        landUseGrids.assign(static_cast<std::size_t>(layerCount) + 1, RegisteredGridReader());
        vegetationGrids.assign(static_cast<std::size_t>(layerCount) + 1, nullptr);
        for (int j = 1; j <= layerCount; ++j) {
            landUseGrids[static_cast<std::size_t>(j)] = requireGridReader(*this, "landuse" + std::to_string(j));
            vegetationGrids[static_cast<std::size_t>(j)] = require("vegetation_coverage_degree" + std::to_string(j));
        }
        soilTypes = requireGridReader(*this, "soil_types");
        grids.storage = require("SurfStorSiltingUp");
        readSection();

        grids.nrows = nrows;
        grids.ncols = ncols;
        grids.firstRow = firstRow;
        grids.lastRow = lastRow;
        grids.L = cellsize;
        grids.nodata = nodata_value;
        grids.ranges = rowColumnRange;
        grids.zone = domainGrid;
        grids.regions = regionReader;
        grids.elevation = elevation;
        makeGrids();
        makeTables();
        linkStepGrids();

        settings.method = method;
        settings.onOff = active;
        grids.zonePositions = zonePositionByCode;
        grids.subbasinCount = zoneCount;
        settings.tMin = minSubTimeStep;
        settings.tMax = maxSubTimeStep;
        settings.concentrationFactor = concentrationFactor;
        settings.iteration = SurfaceIteration{maxErrorANL, maxIterANL, maxErrorVelocity, maxIterVelocity,
                                              cropMinimumDepth};
        subbasins = zoneCount;
        setInitialised(1);
    }, [this] { releaseOutputs(); });
}

surfaceroutingclass::~surfaceroutingclass() = default;

void surfaceroutingclass::setDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump, int maxDumpFiles) {
    dumpOptions = DumpOptions{dumpMode, closeAfterDump, repairAfterDump, maxDumpFiles};
    headDump.dumpMode = dumpMode;
    headDump.closeAfterDump = closeAfterDump;
    headDump.maxDumpFiles = maxDumpFiles;
}

// Only the pointer is kept, so the array must outlive its use here. finishTracerStep takes a null
// pointer as zero base flow.
void surfaceroutingclass::setBaseflow(RunoffArray* baseflow) {
    if (active != 0) QBb = baseflow;
}
void surfaceroutingclass::setInterflowInput(RunoffArray* input) {
    if (active != 0) interflowInputInUse = input;
}
void surfaceroutingclass::setDirectRunoffInput(RunoffArray* input) {
    if (active != 0) directInputInUse = input;
}
void surfaceroutingclass::setDirectRunoffRecession(const SubbasinValues* recession) {
    if (active != 0) kelsqd = recession;
}
void surfaceroutingclass::setInterflowRecession(const SubbasinValues* recession) {
    if (active != 0) kelsqi = recession;
}

// Element 0 holds the water and element i the concentration of tracer i. The caller gets a pointer
// to the member itself, not a copy, and must expect null from an inactive module.
RunoffArray* surfaceroutingclass::getTotalRunoff() {
    if (active == 0) return nullptr;
    if (Qg.empty() || Qg[0].empty()) {
        *logger << "FATAL: " << (Qg.empty() ? "Qg" : "Qg[0]")
                << " (surface routing) not initialized (may be, tracer module not linked? -> programmers error!)"
                << "[end-entry]";
        throw 57;
    }
    return &Qg;
}

// The base tracer storage, the flow-time zones with a record per tracer, and
// the links of every tracer's grids.
void surfaceroutingclass::initTracerStorage(int& status, const std::vector<TracerStorageSettings>& tracers,
                                            StatisticsDescriptorList& list, int count) {
    status = 0;
    if (active == 0) return;
    try {
        // Links of an earlier call go first, so that a repeated call does not register the
        // standing water grids twice.
        releaseSurfaceTracers();
        // The base class comes before linkTracerGrids, which stores pointers into the rows of
        // tracerStorage. If it reports a failure, no tracer is linked.
        teilmodellklasse::initTracerStorage(status, tracers, list, count);
        if (status != 0) return;
        computeFlowTimeZones();
        linkTracerGrids(tracers);
    } catch (int code) {
        // Errors leave as a status, not as an exception: integer codes unchanged, standard
        // exceptions as 103. The caller has to check it.
        status = code;
    } catch (const std::exception&) {
        status = 103;
    }
}

// Overwrites the cell with the mean of its valid neighbours and returns that mean; neighbours of
// 0.2 and 0.4 with six nodata cells give 0.3. Without a valid neighbour it returns 0 but leaves
// the cell as it was, so the return value alone does not show whether the cell was filled.
double surfaceroutingclass::neighbourMean(int row, int column, double** grid) {
    double sum = 0.0;
    int count = 0;
    // North-east, east, south-east, south, south-west, west, north-west, north.
    for (int d : {2, 3, 4, 5, 6, 7, 8, 1}) {
        const int r = row + directionRowOffset[static_cast<std::size_t>(d)];
        const int c = column + directionColumnOffset[static_cast<std::size_t>(d)];
        // Rows outside firstRow to lastRow do not count, even where the whole grid has them.
        if (r < firstRow || r > lastRow || c < 1 || c > ncols) continue;
        if (grid[r][c] == nodata_value) continue;
        sum += grid[r][c];
        ++count;
    }
    if (count == 0) return 0.0;
    grid[row][column] = sum / count;
    return grid[row][column];
}

void surfaceroutingclass::computePlanCurvature() {
    double** k = grids.planCurvature;
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 0; c <= ncols; ++c) k[r][c] = nodata_value;
    const double L = cellsize;
    // The 3 by 3 window must fit into the grid: with 10 rows, at most rows 2 to 9 qualify.
    // Elevation is read one row beyond the own rows, so a block starting at row 5 needs row 4 as
    // well.
    for (int r = std::max(2, firstRow); r <= std::min(lastRow, nrows - 1); ++r)
        for (int c = 2; c <= ncols - 1; ++c) {
            std::array<std::array<double, 3>, 3> z{};
            bool valid = true;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    const double v = elevation[r - 1 + i][c - 1 + j];
                    valid = valid && v != nodata_value;
                    z[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = v;
                }
            // A single nodata elevation among the nine leaves the cell to the filling pass below.
            if (valid) k[r][c] = planCurvature(z, L);
        }
    // Filling works in place, row by row, so a cell filled earlier counts as a neighbour for the
    // next ones. Changing the loop order changes the values along edges and gaps.
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (elevation[r][c] != nodata_value && regionReader.contains(r, c) &&
                k[r][c] == nodata_value)
                neighbourMean(r, c, k);
}

void surfaceroutingclass::releaseOutputs() {
    for (std::unique_ptr<zonalstatistic>* t : {&QDSRTable, &QISRTable, &QBSRTable, &QGSRTable, &storageTable})
        if (*t) {
            // An error from one table is dropped here so that the remaining tables and grids are
            // still released.
            try {
                (*t)->release();
            } catch (...) {
            }
            t->reset();
        }
    if (gridRegistry)
        for (int index : ownIndices) releaseGrid(index);
    ownIndices.clear();
}

void surfaceroutingclass::finishRun(bool append) {
    if (active != 0 && !released) {
        released = true;
        // Holds the first error code until everything is released. If writing the storage content
        // throws 5 and a table then throws 7, the caller receives 5.
        int failure = 0;
        try {
            if (getInitialised() != 0) writeStorageContent(append);
        } catch (int code) {
            failure = code;
        }
        for (std::unique_ptr<zonalstatistic>* t : {&QDSRTable, &QISRTable, &QBSRTable, &QGSRTable, &storageTable})
            if (*t) {
                try {
                    (*t)->release();
                } catch (int code) {
                    if (failure == 0) failure = code;
                }
                t->reset();
            }
        // Registry entries go before the grids are reset, the order releaseSurfaceTracers follows
        // too, so that no entry refers to freed rows.
        for (int index : ownIndices) releaseGrid(index);
        ownIndices.clear();
        velocityStack.reset();
        fluxStack.reset();
        weightStack.reset();
        for (OwnedGrid* g : {&velocityGrid, &fluxGrid, &headGrid, &headOldGrid, &roughnessX, &roughnessY, &manningGrid,
                             &curvatureGrid, &qInGrid, &qOutGrid, &shearGrid, &landUsePosition})
            g->reset();
        zoneFZT_QD.clear();
        zoneFZT_QI.clear();
        releaseSurfaceTracers();
        releaseTracersAndModule();
        if (failure != 0) throw failure;
        return;
    }
    // Reached by an inactive module and by a second call, for which released skips the block
    // above.
    releaseTracersAndModule();
}
