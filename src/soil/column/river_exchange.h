#pragma once
// Water exchange between a river and the soil column of a cell it crosses.
//
// Groundwater standing above the river bed drains into the river
// (exfiltration, out of the layers between the water table and the bed);
// river water infiltrates into the column when the water table lies at or
// below the bed, limited by what the river of the subbasin still offers in
// the sub-step, and fills the layers from the bed down to the water table,
// then upwards.  Rates are in m/s over the cell area.

#include "framework/runoff_arrays.h"

struct SoilTypeEntry;

// What the exchange of one cell reads besides the column arrays.
struct RiverExchangeInput {
    int interaction = 0;   // surface water interaction parameter: 1 exfiltration, 2 and more also infiltration
    int lakeSwitch = 0;    // lake flow control
    bool lakeCell = false;  // the cell has a lake code
    double ponding = 0.0;   // ponding storage of the cell (mm)
    double riverDepth = 0.0;  // depth of the river bed below the surface (m)
    double riverWidth = 0.0;  // m
    double kolmation = 0.0;   // leakage coefficient of the river bed (1/s)
    double riverLink = 0.0;   // the cell's "river_links" value
    double groundwaterDistance = 0.0;  // water table minus surface (m, negative below)
    double cellsize = 1.0;             // m
    int subSteps = 1;                  // sub-steps of the time step
    int innerSteps = 1;                // inner steps of the cell's sub-step
    // The river of the cell's subbasin; null: no river water to infiltrate.
    // Its exchange is read inside the program's one unnamed critical section.
    const RiverLinkRecord* record = nullptr;
    int tracerCount = 0;
};

// The exchange of one cell and one inner iteration.  n layers, gwl the
// water-table layer; thetaSat, thetaOld, theta, z, H, d the column arrays
// (element k layer k, z[0] the surface); dt the inner step (s).  Writes rin
// and rex of layers 1..n, the concentrations of the infiltrating river water
// into riverTracers[1..tracer count] (may be null) and the cell's two totals.
// The infiltration taken in one inner step is capped at innerSteps times
// the rest of the sub-step's river flow over the sub-step count (never below
// 0), so that the inner steps' mean stays within the river's offer.
void computeRiverExchange(const RiverExchangeInput& in, const SoilTypeEntry& soil, int n, int gwl,
                          const double* thetaSat, const double* thetaOld, const double* theta, const double* z,
                          const double* H, const double* d, double dt, double* rin, double* rex,
                          double* riverTracers, double& infiltrationTotal, double& exfiltrationTotal) noexcept;

// The column step's side of the exchange (soil_column_step.h).
struct ColumnStepSettings;
struct ColumnStepGrids;
struct ColumnStepFailure;

// The river of a cell as its standard input grids give it (0 where a grid
// is absent), read once per cell and sub-step.
struct RiverCellInputs {
    double depth = 0.0;
    double width = 0.0;
    double kolmation = 0.0;
    double link = 0.0;  // "river_links"; above 0 for a river-link cell
};
RiverCellInputs riverInputsOf(const ColumnStepGrids& g, int r, int c);

// The inputs of the exchange of cell (r, c) with its river in an inner step of N.
RiverExchangeInput riverExchangeInputOf(const ColumnStepSettings& p, const ColumnStepGrids& g, int r, int c,
                                        const RiverCellInputs& river, int innerSteps) noexcept;

// Adds the cell's share of the inner step (cell size squared times the
// infiltration total over the inner step count, m3/s) to the exchange of its
// subbasin's river, inside the program's one unnamed critical section, when
// the groundwater model is on, the interaction parameter is 2 or more and the
// cell has a river link.  A river link without a subbasin fails (199; the
// FATAL entry text in failure, to be logged after the section is left).
// riverLink: the cell's value in "river_links" (0 without the grid).
bool addRiverExchange(const ColumnStepSettings& p, double riverLink, double infiltrationTotal, int innerSteps,
                      ColumnStepFailure& failure);
