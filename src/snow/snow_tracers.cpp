/*
 * Carries a tracer through one step of a snow pack: tracerAfterInput applies decay and adds the
 * incoming load, then tracerRelease takes out the outflow's share.
 */
#include "snow/snow_tracers.h"

#include <algorithm>

#include "framework/tracer_storage.h"

namespace snow {

double tracerAfterInput(const TracerKind& kind, double stored, double water, double P, double cP, double u,
                        double cU) {
    double value = stored * kind.decay;
    const double p = std::max(P, 0.0), v = std::max(u, 0.0);
    if (p + v <= 0.0) return value;
    // The concentration of a dry input is not read, so a NaN there cannot spoil the load.
    const double load = (p > 0.0 ? cP * p : 0.0) + (v > 0.0 ? cU * v : 0.0);
    if (kind.evaporating) return mixConcentrations(value, load / (p + v), water, p + v);
    return value + load;
}

TracerRelease tracerRelease(const TracerKind& kind, double stored, double outflow, double S, double L) {
    if (kind.evaporating) return {stored, stored};
    const double water = L + outflow + S;
    // With 10 stored, outflow 2 and S + L = 8, 10 * 2 / 10 = 2 leaves unless the cap is lower.
    const double leaving = water > 0.0 && outflow > 0.0
                               ? std::min(outflow * kind.maxConcentration, stored * outflow / water)
                               : 0.0;
    return {stored - leaving, outflow > 0.0 ? leaving / outflow : 0.0};
}

}  // namespace snow
