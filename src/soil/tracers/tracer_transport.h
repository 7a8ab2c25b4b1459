#pragma once
// Solutes moved with the water of one inner step through a soil column:
// from the surface water into layer 1, between the layers, out with
// interflow, baseflow and river exfiltration, in with river infiltration and
// the capillary supply from the groundwater; then the saturated zone is
// mixed (with the aquifer below when the groundwater model is coupled) and
// radioactive tracers decay.
//
// The column of an evaporating tracer holds concentrations (water leaving by
// evapotranspiration leaves its tracer behind); the column of any other
// tracer holds masses per area (mm times concentration), and every load that
// leaves a layer is limited by the tracer's max_conc.  The bottom of the
// column is closed for tracer loads: nothing leaves layer n downwards.  When
// the transport stops above layer n, the load through the bottom of its last
// layer arrives in the layer below, so no tracer is lost.
//
// The operation runs inside the parallel cell loop: it allocates nothing and
// writes only the arrays handed in.

#include <cstddef>

class teilmodellklasse;

// One tracer of the model, as the transport sees it.
struct TracerColumnSettings {
    bool evaporating = false;
    double maxConc = 0.0;      // concentration limit of a leaving load
    double decayFactor = 1.0;  // per inner step; 1 for a tracer that does not decay
};

// The water of the inner step (arrays indexed by layer 0..n; rates in m/s,
// K positive upward, K[0] the flux through the surface).
struct TracerWater {
    int n = 0;
    int g = 1;  // the groundwater-level layer
    const double* K = nullptr;
    const double* theta = nullptr;     // after the inner step
    const double* thetaOld = nullptr;  // before it
    const double* thetaSat = nullptr;
    const double* d = nullptr;  // m
    const double* z = nullptr;  // m, z[0] the surface, z[k] the bottom of layer k
    const double* U = nullptr;  // capillary supply into the layer
    const double* rin = nullptr;
    const double* rex = nullptr;
    const double* lat = nullptr;
    const double* B = nullptr;  // baseflow out of the layer
    double directRunoff = 0.0;  // r_D (m/s)
    double interflow = 0.0;     // Q_I (m/s)
    double dt = 0.0;            // s
    double dtms = 0.0;          // ms
    // With the groundwater coupling the aquifer below the column joins the
    // mixture of the saturated zone ("aquifer_thickness_1" of the cell, m).
    bool groundwaterCoupling = false;
    double aquiferThickness = 0.0;
    // The module that reports a floating-point exception flagged by the
    // program's signal handler: after every transported layer and after the
    // mixing, with the cell (row, column), the layer, the tracer and the
    // loads Q, O, S, R, P (none when null).
    teilmodellklasse* faultReport = nullptr;
    int row = 0;
    int column = 0;
};

// Per-layer work arrays (n + 1 elements each) and a copy per tracer.
struct TracerWork {
    double* available = nullptr;  // a
    double* scale = nullptr;      // m
    double* lat = nullptr;        // scaled rates
    double* B = nullptr;
    double* rex = nullptr;
    double* K = nullptr;
};

// Moves tracers 1..count: C[t][0..n] the columns (element 0 the surface
// water), C0[t] their work copies; interflowLoad[t] receives the cell's
// interflow concentration (evaporating tracer) or load (mm times
// concentration); riverConcentration[t] is that of infiltrating river
// water; groundwaterConcentration[t] (read and written, only with the
// coupling) that of the aquifer below.  Arrays are indexed 1..count.
void transportTracers(const TracerWater& w, const TracerColumnSettings* tracers, int count, double* const* C,
                      double* const* C0, double* interflowLoad, const double* riverConcentration,
                      double* groundwaterConcentration, const TracerWork& work) noexcept;

// The decay factor of one of N inner steps from that of the sub-step.
double innerStepDecay(double subStepFactor, int innerSteps) noexcept;
