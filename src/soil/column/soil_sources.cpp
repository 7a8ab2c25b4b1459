/*
 * Works out the sources and sinks of a single soil column from its layer arrays and keeps nothing
 * between calls. Transpiration is settled first, from the top root layer down, and the part the
 * stressed roots cannot take joins the demand for soil evaporation. The extraction array is added
 * to, never cleared here, so the caller sets its starting values before the first vegetation
 * layer. Macropore infiltration changes theta and the input rate in place, and the
 * infiltration-excess estimate overwrites the rain rate, while the recharge and the moisture
 * integrals just read the column.
 */
#include "soil/column/soil_sources.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "config/soil_table.h"
#include "framework/modelobject.h"

namespace {

constexpr double depthTolerance = 1e-8;

}  // namespace

int extractEvapotranspiration(const SoilColumnSetup& s, const SoilColumnArrays& a, const RootWaterUptake& v,
                              RootWaterUptakeArrays& out) noexcept {
    // At least the thickness of layer 1 is taken as root depth, which keeps the divisions by rd
    // away from zero.
    const int n = s.n;
    // Root layers and their normalised weights.
    const double rd = std::max(v.rootDepth, a.d[1]);
    // The extra 1e-5 m makes a layer whose bottom coincides with the root depth count as fully
    // rooted despite rounding; the partly rooted layer below takes it off again.
    const double rootBottom = a.z[0] - rd - 1e-5;
    int rootLayers = n;
    double weightSum = 0.0;
    for (int k = 1; k <= n; ++k) {
        double e, g;
        if (a.z[k] > rootBottom) {
            e = a.d[k];
            g = a.z[0] - a.z[k];
        } else {
            e = a.z[k - 1] - rootBottom - 1e-5;
            g = rd;
        }
        out.rootFraction[k] = e / rd;
        // x is the depth of the middle of the rooted part. The weight falls to zero at the root
        // depth, and rootDist bends the decline. With layers of 0.1 m, rd 0.25 and rootDist 0 the
        // weights are 0.32, 0.16 and 0.02, normalised to 0.64, 0.32 and 0.04.
        const double x = g - e / 2.0;
        out.weight[k] = (1.0 - x / rd) * (x * v.rootDist / rd + 1.0) * e / rd;
        weightSum += out.weight[k];
        // Roots reaching below the profile never meet this test, so rootLayers keeps its starting
        // value n.
        if (a.z[k] <= rootBottom) {
            rootLayers = k;
            break;
        }
    }
    if (weightSum > 0.0)
        for (int k = 1; k <= rootLayers; ++k) out.weight[k] /= weightSum;

    // Dry and wet stress; lost weight moves one layer down.
    double unsatisfied = 0.0;
    // The order from top to bottom matters: weight handed to layer k + 1 is judged by that layer's
    // own stress in the next pass.
    for (int k = 1; k <= rootLayers; ++k) {
        const double ts = a.thetaSat[k];
        const double tr = a.thetaRes[k];
        const double SE = a.SE ? a.SE[k] : 1.0;
        const double available = SE < 1.0 ? a.theta[k] * SE + tr : a.theta[k];
        double dry = s.soil->getThetaForSuction(k, v.hReduDry);
        // When the suction gives no limit above the residual content, the limit is set a third of
        // the way from tr to ts, so that dry - tr stays positive. For tr 0.06 and ts 0.42 this is
        // 0.18.
        if (!(dry > tr)) dry = (2.0 * tr + ts) / 3.0;
        const double wet = ts * v.tReduWet;
        double f = 1.0;
        if (available > wet) {
            // The factor runs from 1 at the wet limit to limitReduWet at saturation. The minimum
            // is needed because theta * SE + tr can exceed ts.
            f = modelobject::interpolateLinear(wet, 1.0, ts, v.limitReduWet, std::min(ts, available));
        } else if (available < dry) {
            f = available > tr ? (available - tr) / (dry - tr) : 0.0;
        }
        if (f < 1.0) {
            const double lost = (1.0 - f) * out.weight[k];
            // Weight moves down only within the root layers and above layer gwl; elsewhere it
            // counts as unsatisfied.
            if (k < rootLayers && k < s.gwl) {
                const double next = out.weight[k + 1];
                // A layer can at most triple its weight. If 0.3 is lost and the next layer holds
                // 0.1, that layer rises to 0.3 and 0.1 stays unsatisfied.
                if (lost > 2.0 * next) {
                    out.weight[k + 1] = 3.0 * next;
                    unsatisfied += lost - 2.0 * next;
                } else {
                    out.weight[k + 1] = next + lost;
                }
            } else {
                unsatisfied += lost;
            }
            out.weight[k] -= lost;
        }
        out.transpiration[k] = out.weight[k] * v.cover * v.potentialTranspiration;
        out.extraction[k] += out.transpiration[k];
    }
    // The evaporation loop may go deeper than the roots and reads transpiration there, so old
    // values must not remain.
    for (int k = rootLayers + 1; k <= n; ++k) out.transpiration[k] = 0.0;

    // Soil evaporation from the layers whose top lies above EvapMaxDepth.
    double demand = unsatisfied * v.potentialTranspiration * v.cover + v.potentialEvaporation;
    for (int k = 1; k <= n; ++k) out.evaporation[k] = 0.0;
    double topDepth = 0.0;
    // Layer 1 is always visited, also with an evaporation depth of 0.
    for (int k = 1; k <= n && (k == 1 || topDepth < v.evapMaxDepth); ++k) {
        const double theta = a.theta[k];
        const double ts = a.thetaSat[k];
        const double tr = a.thetaRes[k];
        const double d = a.d[k];
        const double withdrawn = v.cover * out.transpiration[k];
        double ev;
        if (a.SE) {
            // With no evaporation depth layer 1 takes the whole demand.
            const double depthFactor =
                v.evapMaxDepth > 0.0 ? std::max(v.evapMaxDepth - topDepth, 0.0) / v.evapMaxDepth : (k == 1 ? 1.0 : 0.0);
            double sat = (theta - tr) / (ts - tr);
            if (a.SE[k] < 1.0) sat *= a.SE[k];
            ev = depthFactor * demand * sat;
            // If the withdrawals of the step would bring theta down to the residual content,
            // evaporation is instead the uncovered share of the water above it, spread over the
            // step. The branch without SE does the same with zero as its floor.
            if (tr >= theta - (withdrawn + ev) * s.dt / d) ev = (1.0 - v.cover) * (theta - tr) * d / s.dt;
        } else {
            // The reduction is a parabola: a layer at half its saturated content still evaporates
            // 0.75 of the demand.
            const double sat = (ts - theta) / ts;
            ev = (1.0 - sat * sat) * demand;
            if (theta <= (withdrawn + ev) * s.dt / d) ev = (1.0 - v.cover) * theta * d / s.dt;
        }
        // Each layer takes its part from what the layers above left over, so the sum cannot exceed
        // the initial demand.
        ev = std::min(ev, demand);
        out.evaporation[k] = ev;
        out.extraction[0] += ev;
        demand -= ev;
        topDepth += d;
    }
    return rootLayers;
}

// The part of the input above the threshold, at most the macropore capacity, is distributed upward
// from the deepest layer reached. Entries of capacity and rate for layers not visited keep their
// old values, and an input at or below the threshold leaves everything unchanged.
double computeMacroporeInfiltration(const SoilColumnSetup& s, SoilColumnArrays& a, double& inputRate, double dtms,
                                    double* capacity, double* rate) noexcept {
    const double threshold = s.soil->getPMacroThresh();
    if (inputRate <= threshold) return 0.0;
    const double macroCapacity = s.soil->getMacroCapacity();
    const double macroDepth = s.soil->getMacroDepth();
    const double reduction = s.soil->getCapacityRedu();
    int deepest = 0;
    double topDepth = 0.0;
    for (int k = 1; k <= s.n; ++k) {
        // A layer takes part when its centre lies above the macropore depth; its capacity is
        // scaled by the reduction raised to the depth of that centre.
        const double centre = topDepth + a.d[k] / 2.0;
        if (!(centre < macroDepth)) break;
        capacity[k] = macroCapacity * std::pow(reduction, centre);
        deepest = k;
        topDepth += a.d[k];
    }
    double r = std::min(macroCapacity, inputRate - threshold);
    double total = 0.0;
    for (int k = deepest; k >= 1 && r > 0.0; --k) {
        const double space = (a.thetaSat[k] - a.theta[k]) * a.d[k] * 1000.0;
        if (!(space > 0.0)) continue;
        double taken;
        // The three cases are: the layer fills up, its capacity limits the intake, or it takes all
        // that is left. In each one the amount stays within the free space, so theta does not pass
        // saturation.
        if (r * dtms > space && capacity[k] * dtms > space) {
            taken = space;
            r -= space / dtms;
        } else if (r > capacity[k]) {
            taken = capacity[k] * dtms;
            r -= capacity[k];
        } else {
            taken = r * dtms;
            r = 0.0;
        }
        a.theta[k] += taken / (a.d[k] * 1000.0);
        rate[k] = taken / dtms;
        total += taken;
    }
    // The total never exceeds the share above the threshold, so at least the threshold rate
    // remains for the surface.
    inputRate -= total / dtms;
    return total;
}

double integrateLayerMoisture(const double* d, const double* thetaSat, const double* water, int n, double top,
                              double bottom, int mode, double nodata) noexcept {
    if (bottom <= 0.0 || top < -1e-4) return nodata;
    double profile = 0.0;
    for (int k = 1; k <= n; ++k) profile += d[k];
    profile -= depthTolerance;
    if (bottom > profile || bottom == 9999.0) bottom = profile;
    // An empty range gives 1 in both modes, also when top lies below the profile and bottom was
    // cut back to it.
    if (bottom - top <= depthTolerance) return 1.0;
    double sum = 0.0;
    double layerTop = 0.0;
    for (int k = 1; k <= n; ++k) {
        const double layerBottom = layerTop + d[k];
        // Overlap of the layer with the range, negative for a layer outside. Layers of 0.1 and 0.2
        // m with a range from 0.05 to 0.2 give 0.05 and 0.1; relative saturations of 0.4 and 1
        // then average 0.8.
        const double part = std::min(layerBottom, bottom) - std::max(layerTop, top);
        if (part > 0.0) sum += part * (mode == 1 ? water[k] : water[k] / thetaSat[k]);
        layerTop = layerBottom;
    }
    return mode == 1 ? sum : sum / (bottom - top);
}

double integrateSoilMoisture(const SoilColumnSetup& s, const SoilColumnArrays& a, const double* water, double top,
                             double bottom, int mode) noexcept {
    return integrateLayerMoisture(a.d, a.thetaSat, water, s.n, top, bottom, mode, soilMoistureNodata);
}

double computeGroundwaterRecharge(const SoilColumnSetup& s, const SoilColumnArrays& a,
                                  const GroundwaterRechargeInput& in) noexcept {
    const int go = in.oldLevel;
    const int gn = in.newLevel;
    // With an imposed table no storage change is computed: the conductivity of the layer above the
    // table sets the amount, and a table in layer 1 has no such layer.
    if (in.externalTableApplied) return gn < 2 ? 0.0 : -in.dtms * a.K[gn - 1];
    const double x = in.newTable;
    const double xo = in.oldTable;
    double storage = 0.0;
    if (go == gn) {
        const int g = go;
        const bool falling = x <= xo;
        // o is the height above the lower of the two tables, and c the layer's content when the
        // table stood there. Taking the saturated part off leaves the content of the unsaturated
        // part. With d 1, ts 0.4, theta 0.3 and a fall from 0.6 to 0.5 m above the layer bottom,
        // that content is 0.2 and the storage change -20 mm.
        const double o = a.z[g - 1] - (falling ? x : xo);
        const double t = falling ? x : xo;
        const double c = falling ? a.theta[g] : a.thetaOld[g];
        if (o != 0.0)
            storage = (a.thetaSat[g] - (a.d[g] * c - (t - a.z[g]) * a.thetaSat[g]) / o) * (x - xo) * 1000.0;
    } else if (go < gn) {
        storage = (a.thetaSat[go] - a.theta[go]) * (a.z[go] - xo) * 1000.0;
        for (int k = go + 1; k <= gn; ++k) storage -= (a.thetaOld[k] - a.theta[k]) * a.d[k] * 1000.0;
    } else {
        for (int k = gn + 1; k <= go; ++k) storage += (a.theta[k] - a.thetaOld[k]) * a.d[k] * 1000.0;
        // The capillary supply of this step is taken out of the new table layer's content before
        // its remaining pore space is multiplied by the height of the table in the layer.
        storage += (a.thetaSat[gn] - (a.theta[gn] - s.dt * in.U[gn] / a.d[gn])) * (x - a.z[gn]) * 1000.0;
    }
    double rate = in.baseflow + in.U[0];
    if (s.groundwaterCoupling) rate += in.riverExfiltrationTotal - in.riverInfiltrationTotal;
    return rate * in.dtms + storage;
}

double computeInfiltrationExcess(const SoilColumnSetup& s, const SoilColumnArrays& a, bool hasClayDepth,
                                 double factor, double& rainRate, double& infiltrationSaturation) noexcept {
    // The groundwater distance is negative below the surface, hence the sign. A clay layer
    // replaces this depth by its own top, at least 1 cm past layer 1, and 1 m is the upper limit
    // for both.
    double wetting = -s.groundwaterDistance;
    if (hasClayDepth && s.clayLayer > 1 && s.clayLayer <= s.n) {
        double clayTop = 0.0;
        for (int k = 1; k < s.clayLayer; ++k) clayTop += a.d[k];
        wetting = std::max(clayTop, a.d[1] + 0.01);
    }
    wetting = std::min(wetting, 1.0);
    const double saturation = integrateSoilMoisture(s, a, a.theta, 0.0, wetting, 0);
    const int second = std::min(2, s.n);
    const double deficit = std::max(0.0, (1.0 - saturation) * s.soil->theta_sat[static_cast<std::size_t>(second)]);
    const double cap = deficit * 1000.0;
    const double f = rainRate;
    const double g = factor * s.soil->ksat[1];
    double infiltration;
    if (f > g && g > 0.0 && deficit > 0.0) {
        const double e = s.soil->getSuction() * deficit;
        double tp = 0.0;
        // A flag below 0.5 means the surface was not yet saturated, so the time to ponding is
        // computed; otherwise ponding holds from the start with tp 0. The formulas treat the step
        // as 1, so a tp above 1 lets all rain infiltrate.
        if (infiltrationSaturation < 0.5) {
            tp = e / f / (f / g - 1.0);
            if (tp > 1.0) {
                infiltrationSaturation = 0.0;
                return 0.0;
            }
        }
        const double m = (1.0 - tp) * g;
        const double I = std::sqrt(m * m / 4.0 + (2.0 * e + f * tp) * m + (f * tp) * (f * tp)) + m / 2.0;
        infiltration = std::min(cap, std::min(f, std::max(I, 0.0)));
    } else if (f > cap) {
        infiltration = cap;
    } else {
        infiltrationSaturation = 0.0;
        return 0.0;
    }
    rainRate = infiltration;
    infiltrationSaturation = 1.0;
    return f - infiltration;
}
