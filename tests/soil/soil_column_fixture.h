#pragma once
// A homogeneous van Genuchten soil and one column of owned arrays for the
// tests of the column operations, with the driver of one inner step in the
// order the column step runs the operations.

#include <algorithm>
#include <cstddef>
#include <vector>

#include "config/soil_table.h"
#include "soil/column/soil_column.h"

struct VanGenuchtenSoil {
    double thetaSat = 0.368;
    double thetaRes = 0.102;
    double alpha = 3.35;  // 1/m
    double n = 2.0;
    double tau = 0.5;
    double ksat = 9.22e-5;  // m/s
};

// A soil type of `layers` layers, all of the given parameters and thickness.
inline SoilTypeEntry makeSoil(const VanGenuchtenSoil& p, int layers, double thickness, double maxratio = 1000.0) {
    SoilTypeEntry e;
    e.layerCount = layers;
    const auto size = static_cast<std::size_t>(layers) + 1;
    e.ksat.assign(size, p.ksat);
    e.thickness.assign(size, thickness);
    e.theta_sat.assign(size, p.thetaSat);
    e.theta_res.assign(size, p.thetaRes);
    e.alpha.assign(size, p.alpha);
    e.Par_n.assign(size, p.n);
    e.Par_m.assign(size, 1.0 - 1.0 / p.n);
    e.Par_tau.assign(size, p.tau);
    e.maxratio = maxratio;
    e.hydraulics.assign(size, HydraulicLayerTables{});
    for (std::size_t l = 0; l < size; ++l)
        buildHydraulicTables(e.hydraulics[l], e.theta_sat[l], e.theta_res[l], e.alpha[l], e.Par_n[l], e.Par_m[l],
                             e.Par_tau[l]);
    return e;
}

// The column arrays of one cell, layers -S..n: vector element i is layer
// i - S (element k is layer k without snow layers).
struct OwnedColumn {
    std::vector<double> z, d, thetaSat, thetaRes, thetaOld, theta, thetaIt, thetaWork, psiOld, H, K, lat, rin, rex,
        ksat, SE;
    SoilColumnArrays a;

    OwnedColumn(const SoilTypeEntry& soil, double surface, bool withSE = false, int snowLayers = 0) {
        const int n = soil.layerCount;
        const auto S = static_cast<std::size_t>(snowLayers);
        const auto size = static_cast<std::size_t>(n) + 2 + S;
        for (auto* v : {&z, &d, &thetaSat, &thetaRes, &thetaOld, &theta, &thetaIt, &thetaWork, &psiOld, &H, &K,
                        &lat, &rin, &rex, &ksat})
            v->assign(size, 0.0);
        SE.assign(size, 1.0);
        z[S] = surface;
        for (int k = 1; k <= n; ++k) {
            const auto u = static_cast<std::size_t>(k) + S;
            d[u] = soil.thickness[u - S];
            z[u] = z[u - 1] - d[u];
            thetaSat[u] = soil.theta_sat[u - S];
            thetaRes[u] = soil.theta_res[u - S];
        }
        a = SoilColumnArrays{z.data() + S,        d.data() + S,       thetaSat.data() + S, thetaRes.data() + S,
                             thetaOld.data() + S, theta.data() + S,   thetaIt.data() + S,  thetaWork.data() + S,
                             psiOld.data() + S,   H.data() + S,       K.data() + S,        lat.data() + S,
                             rin.data() + S,      rex.data() + S,     ksat.data() + S,
                             withSE ? SE.data() + S : nullptr};
    }
};

struct InnerStepResult {
    int iterations = 0;
    double largestChange = 0.0;
};

// One inner step: iterates heads, fluxes, balance and update until the
// largest change falls below maxError (5 maxError from the 21st iteration)
// or maxIterations ran.  check(iteration) is called after every update.
template <class Check>
InnerStepResult runInnerStep(const SoilColumnSetup& s, SoilColumnArrays& a, double inputRate, int inputLayer,
                             Check&& check, double maxError = 1e-5, int maxIterations = 100) {
    for (int k = s.top + 1; k <= s.n; ++k) {
        a.thetaOld[k] = a.theta[k];
        a.thetaIt[k] = a.theta[k];
        a.thetaWork[k] = a.theta[k];
    }
    InnerStepResult r;
    int iteration = 0;
    double rinTotal = 0.0, rexTotal = 0.0, drainage = 0.0, scratch = 0.0;
    while (true) {
        double rate = inputRate;
        computeHydraulicHeads(s, a, iteration, inputLayer, scratch);
        computeLayerFluxes(s, a, inputLayer, rate, drainage);
        if (s.n - s.top < localBalanceLayers)
            balanceLayersLocal(s, a, 10, inputLayer, rinTotal, rexTotal);
        else
            balanceLayers(s, a, 10, inputLayer, rinTotal, rexTotal);
        ++iteration;
        r.largestChange = updateWaterContents(s, a, iteration, inputLayer);
        check(iteration);
        const double limit = iteration > 20 ? 5.0 * maxError : maxError;
        if (r.largestChange < limit || iteration >= maxIterations) break;
    }
    r.iterations = iteration;
    return r;
}
