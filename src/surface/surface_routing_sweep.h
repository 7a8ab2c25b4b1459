#pragma once
// One soil sub-step of surface water routing over the grids, for the flow-path
// methods on eight directions: the water standing on the cells ("directflow"
// of the soil model) becomes surface storage, moves between the cells in
// inner routing steps whose length the Courant criterion chooses, and what
// reaches a river cell returns to "directflow" of that cell.
//
// Every cell loop runs over rows, in parallel when it pays; each pass writes
// only values of its own cell and reads the neighbours' values of the pass
// before, so one and several threads give the same numbers.

#include <functional>
#include <vector>

#include "config/process_regions.h"
#include "framework/modelobject.h"
#include "surface/surface_routing_physics.h"

class Logger;

// One tracer carried by the surface water, over the same rows and columns:
// its concentration in the surface storage, the load (mm x concentration)
// handed to the river cells and the tracer inflow of the last inner step.
struct SurfaceTracerGrids {
    double** concentration = nullptr;
    double** riverLoad = nullptr;
    double** inflow = nullptr;  // optional
    double halfLife = -1.0;     // days; negative: the tracer does not decay
};

// The grids one sub-step reads and writes, rows firstRow..lastRow and columns
// 1..ncols; stacks are [row][column][level 0..9].  Optional grids may be null.
struct SurfaceRoutingGrids {
    int nrows = 0;
    int ncols = 0;
    int firstRow = 1;
    int lastRow = 0;
    double L = 0.0;  // cell size (m)
    double nodata = -9999.0;
    const RowColumnRange* ranges = nullptr;  // null: every column of every row

    double** zone = nullptr;        // subbasin codes, nodata outside the domain
    ProcessRegionReader regions;  // the process's cells; empty: every cell
    double** elevation = nullptr;
    double** storage = nullptr;     // surface storage S (mm)
    double** head = nullptr;        // water depth (m)
    double** riverDepth = nullptr;  // optional
    double** riverWidth = nullptr;  // optional
    double** directflow = nullptr;  // mm per sub-step
    double** planCurvature = nullptr;
    double** criticalShear = nullptr;
    double** landUse = nullptr;     // optional: position in the land-use list, 0 for none
    double*** weights = nullptr;    // level 0 the stability count, 1..8 the weights
    double*** velocity = nullptr;   // level 0 main direction, 1..8 m/s, 9 water surface
    double*** fluxes = nullptr;     // level 0 main outflow, 1..8 m3/s
    double** velocityGrid = nullptr;
    double** fluxGrid = nullptr;
    double** qIn = nullptr;         // inflow of the last inner step (mm)
    double** qOut = nullptr;        // outflow of the last inner step (mm)
    // Implicit water levels only: the level at the start of the inner step,
    // the face conductances to the east and south, the roughness, the cell
    // sizes (null: L by L) and the subbasin position of each zone code.
    double** headOld = nullptr;
    double** roughnessX = nullptr;
    double** roughnessY = nullptr;
    double** manning = nullptr;
    double** cellSizeX = nullptr;
    double** cellSizeY = nullptr;
    const std::vector<int>* zonePositions = nullptr;
    int subbasinCount = 0;
    // Tracers 1..n at positions 0..n-1; empty without tracers.
    std::vector<SurfaceTracerGrids> tracers;

    bool isDomainCell(int r, int c) const {
        return zone[r][c] != nodata && regions.contains(r, c);
    }
    bool isRiverCell(int r, int c) const {
        return riverDepth && riverWidth && riverDepth[r][c] > 0.0 && riverWidth[r][c] > 0.0;
    }
    int firstColumn(int r) const { return ranges ? (*ranges)[static_cast<std::size_t>(r)].first : 1; }
    int lastColumn(int r) const { return ranges ? (*ranges)[static_cast<std::size_t>(r)].last : ncols; }
};

struct SurfaceRoutingSettings {
    int method = 2;  // 1..6
    int onOff = 1;   // the module's flag: 3 keeps water in its own subbasin (implicit water levels)
    double tMin = 10.0;
    double tMax = 900.0;
    double concentrationFactor = 1.0;
    // The water left standing by the sub-step before stays on the ground and
    // the soil's direct runoff joins it; otherwise the soil has taken it (or
    // the silting-up model has, at the step's start) and the direct runoff
    // is all the water there is.
    bool keepStandingWater = false;
    SurfaceIteration iteration;
    // Roughness per land-use position (element 0: a cell without land use).
    std::vector<SurfaceRoughness> landUses{SurfaceRoughness{}};
    // Fills the day values (residue coverage, stem diameter) of a cell whose
    // land use needs them; may be empty.  Called inside the parallel loops:
    // it must not change shared state and logs only into the logger given.
    std::function<void(Logger&, int, int, SurfaceRoughness&)> dayValues;
};

// The neighbourhood of cell (r, c) as the method sees it.
CellNeighbourhood gatherNeighbourhood(const SurfaceRoutingGrids& g, int method, int r, int c);

// What a sub-step did, for its caller and for tests.
struct SubStepReport {
    InnerStepSchedule schedule;
    int innerSteps = 0;
    double courantLength = 0.0;
    int headIterations = 0;  // implicit water levels: passes of the point iteration
};

// Routes the "directflow" of every domain cell for sSub seconds.  Afterwards
// "directflow" holds what reached the river cells (mm), the other cells
// keep their water as surface storage.
SubStepReport routeSubStep(const SurfaceRoutingGrids& g, const SurfaceRoutingSettings& s, double sSub, Logger& log);

// The passes of one inner step, also called alone by tests.
// Slope, weights and outflows of every domain cell.
void computeOutflowPass(const SurfaceRoutingGrids& g, const SurfaceRoutingSettings& s, int innerStep,
                        int nextFullStep, Logger& log);
// The smallest cell size / velocity over the weighted directions of the domain, 1e36 without any.
double courantLength(const SurfaceRoutingGrids& g);
// Scales the outflows of every cell down to what it holds for an update of length seconds.
void limitOutflowPass(const SurfaceRoutingGrids& g, double length, Logger& log);
// Inflow, outflow and the new storage of every domain cell, with the
// tracers moving at the concentrations of the start of the pass; tracers
// decay over decaySeconds (negative: over length).
void storageUpdatePass(const SurfaceRoutingGrids& g, double length, Logger& log, double decaySeconds = -1.0);

// The concentrations of every tracer at the start of a pass, after decay
// over seconds, rows 1..nrows (the neighbours of the own rows included).
using TracerSnapshot = std::vector<std::vector<double>>;
TracerSnapshot tracerSnapshot(const SurfaceRoutingGrids& g, double seconds);
inline double snapshotValue(const SurfaceRoutingGrids& g, const TracerSnapshot& s, std::size_t t, int r, int c) {
    return s[t][static_cast<std::size_t>(r) * static_cast<std::size_t>(g.ncols + 1) + static_cast<std::size_t>(c)];
}
