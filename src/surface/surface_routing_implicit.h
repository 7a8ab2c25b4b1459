#pragma once
// Surface routing by implicit water levels: all land cells exchange water
// with their four edge neighbours through faces whose conductance grows with
// the water depth and the roughness coefficient; the levels of one inner
// routing step are found by a point iteration, river cells are sinks at
// their ground level, and the water lost to them becomes their direct runoff.
//
// The iteration updates the odd rows first and then the even rows: a row
// reads only rows of the other colour and its own cells, so every read sees
// the old or the new level in an order fixed by the grid, and one and several
// threads give the same numbers.

#include <atomic>
#include <string>

#include "surface/surface_routing_sweep.h"

// What a level that is not finite asks for, and the run-wide count of such
// levels, shared by the threads of the iteration.
struct HeadDumpSettings {
    bool dumpMode = false;
    bool closeAfterDump = false;
    int maxDumpFiles = 0;  // 0: no limit
    int rank = 0;
    // Date of the step, for the file name.
    int year = 0, month = 0, day = 0, hour = 0;
    std::atomic<int> detections{0};
};

// "surfrout_dump_row_<r>_col_<c>_iteration_<j>_<yyyy><mm><dd><hh>.dmp".
std::string headDumpFileName(int row, int col, int iteration, int year, int month, int day, int hour);

// Both face-conductance grids of the domain cells (0 elsewhere).
void computeFaceConductances(const SurfaceRoutingGrids& g, const SurfaceRoutingSettings& s, Logger& log);
// One point iteration of all land-cell levels over an inner step of seconds;
// returns the largest level change.  A level that is not finite is dumped
// when dump mode is on; with close-after-dump the run ends with 199.
double iterateHeads(const SurfaceRoutingGrids& g, double seconds, int iteration, HeadDumpSettings* dump,
                    Logger& log);
// Face flows and velocities of the land cells, then of the cells with river grids.
void computeFaceFluxes(const SurfaceRoutingGrids& g, const SurfaceRoutingSettings& s, Logger& log);
// The shortest cell size / |velocity| over the faces of the domain, 1e36 without any.
double implicitCourantLength(const SurfaceRoutingGrids& g);

// Routes the "directflow" of every domain cell for sSub seconds by implicit
// water levels; afterwards "directflow" holds what reached the river cells.
SubStepReport routeImplicitSubStep(const SurfaceRoutingGrids& g, const SurfaceRoutingSettings& s, double sSub,
                                   HeadDumpSettings* dump, Logger& log);
