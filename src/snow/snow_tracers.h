#pragma once
// A dissolved tracer in one snow pack of one cell: what the falling water
// brings in and what the outflow takes away.  An evaporating tracer is held
// as the concentration of the pack's water, any other as its mass (mm times
// concentration), which leaves with the outflow at most at the tracer's
// highest concentration.

namespace snow {

struct TracerKind {
    bool evaporating = false;
    double maxConcentration = 0.0;
    // Remaining fraction after one step; 1 for a tracer that does not decay.
    double decay = 1.0;
};

// The pack's stored value after decay and the inputs: `water` mm of pack
// before the step, P mm falling at concentration cP and u mm unloaded at
// concentration cU.
double tracerAfterInput(const TracerKind& kind, double stored, double water, double P, double cP, double u,
                        double cU);

struct TracerRelease {
    double stored = 0.0;         // the pack's value after the outflow left
    double concentration = 0.0;  // concentration of the outflow
};

// The outflow of the step leaves the pack, whose solid and liquid water S
// and L are those after the outflow left.
TracerRelease tracerRelease(const TracerKind& kind, double stored, double outflow, double S, double L);

// The tracer mass held by a pack of S + L mm.
inline double tracerLoad(const TracerKind& kind, double stored, double S, double L) {
    return kind.evaporating ? stored * (S + L) : stored;
}

}  // namespace snow
