#pragma once
// The tracers of the column step of one cell: their columns are loaded from
// the concentration stacks at the start of the cell, take up the tracer of
// the water input at the surface in every inner step, move with the water
// (tracer_transport.h), leave with direct runoff and the pond's overflow,
// and are written back at the end of the cell.

#include <vector>

#include "soil/tracers/tracer_transport.h"

// One tracer of the model as the column step sees it (grids of the model's
// rows; a null grid is absent).
struct ColumnTracer {
    double*** stack = nullptr;               // levels 0..n, level 0 the surface water
    const double* const* input = nullptr;    // concentration of the water input
    double** directRunoff = nullptr;         // load (concentration when evaporating) of direct runoff
    double** interflow = nullptr;            // the same of interflow
    double** groundwater = nullptr;          // the groundwater's concentration (with the coupling)
    const double* const* siltingUp = nullptr;  // concentration of the silting-up model's water
    TracerColumnSettings settings;           // decayFactor: per sub-step
    // The module that reports floating-point exceptions of the transport
    // (the same for every tracer; read from tracer 1).
    teilmodellklasse* faultReport = nullptr;
    // The concentration of the water standing on the surface that the soil
    // takes back in every sub-step.
    const double* const* standing = nullptr;
};

// The tracer storage of one row: columns, copies and work arrays.
class TracerCellWork {
public:
    // Makes room for count tracers of n layers (once per row).
    void prepare(int layerCount, int tracerCount);
    int count = 0;
    std::vector<double*> C;   // 1..count, elements 0..n
    std::vector<double*> C0;  // work copies
    std::vector<double> interflowLoad, river, groundwater;  // 1..count
    std::vector<TracerColumnSettings> settings;           // 1..count, decay per inner step
    TracerWork work;

private:
    std::vector<double> storage_;
};

// The columns of cell (r, c) from the stacks; the decay of an inner step of N.
void loadTracerColumns(const std::vector<ColumnTracer>& tracers, TracerCellWork& w, int r, int c, int n,
                       int innerSteps);
// Layers below the groundwater level g take the groundwater's concentration.
void takeGroundwaterTracers(const std::vector<ColumnTracer>& tracers, TracerCellWork& w, int r, int c, int n, int g,
                            const double* theta, const double* d);
// The surface water decays and takes up the tracer of the input qIn (mm)
// and of the standing water taken back in this inner step, standing mm of
// it at its own concentration; with a pond an evaporating tracer mixes
// with the ponding storage (mm).
void addSurfaceTracers(const std::vector<ColumnTracer>& tracers, TracerCellWork& w, int r, int c, double qIn,
                       bool pond, double ponding, double standing = 0.0);
// Water that the macropores take from the surface water (surfaceWater mm
// before they took it) past the upper layers takes the surface water's
// concentration along: rate[k] * dtms mm into layer k (whose water content
// theta already holds it), k = 1..n.
void macroporeTracers(TracerCellWork& w, double surfaceWater, const double* rate, double dtms, const double* theta,
                      const double* d, int n);
// The transport of the inner step; the interflow loads add up over the
// inner steps (an evaporating tracer keeps the last concentration).
void moveTracers(const std::vector<ColumnTracer>& tracers, TracerCellWork& w, int r, int c, const TracerWater& water);
// Direct runoff of the inner step (rate rD, m/s) takes its tracer from the
// surface water; the loads are summed over the inner steps.  The silting-up
// model's direct runoff D (mm, 0 without) brings its own tracer.
void runoffTracers(const std::vector<ColumnTracer>& tracers, TracerCellWork& w, int r, int c, double rD,
                   double dtms, double siltingUpRunoff = 0.0);
// The pond's overflow P - Pmax of a pond P takes its share of the surface tracer.
void pondOverflowTracers(const std::vector<ColumnTracer>& tracers, TracerCellWork& w, int r, int c, double rD,
                         double dtms, double P, double Pmax);
// Levels 0..n back into the stacks.
void storeTracerColumns(const std::vector<ColumnTracer>& tracers, const TracerCellWork& w, int r, int c, int n);
