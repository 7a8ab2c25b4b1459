// The soil model offers the column numerics as its own operations, which the
// column step calls per cell: an inner step through them must be the inner
// step of the column operations themselves, operation for operation.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "soil/column/soil_column.h"
#include "soil/unsatzone/unsatzonmodellklasse.h"
#include "soil/soil_column_fixture.h"

namespace {

// A column of ten 0.1 m layers, dry above a water table in layer 6, that
// takes an input at its top.
struct WettingColumn {
    static constexpr int n = 10;
    SoilTypeEntry soil = makeSoil(VanGenuchtenSoil{}, n, 0.1);
    OwnedColumn col{soil, 100.0};
    SoilColumnSetup s;

    WettingColumn() {
        s.n = n;
        s.soil = &soil;
        s.gwl = 6;
        s.dt = 600.0;
        s.groundwaterDistance = col.z[5] - col.z[0];
        for (int k = 1; k <= n; ++k)
            col.theta[static_cast<std::size_t>(k)] = k < 6 ? 0.15 : soil.theta_sat[static_cast<std::size_t>(k)];
    }
};

// Ten iterations of heads, fluxes, balance and update, through the soil
// model's operations or through the column operations.
template <bool viaModel>
std::vector<double> innerStep() {
    WettingColumn w;
    SoilColumnSetup& s = w.s;
    SoilColumnArrays& a = w.col.a;
    for (int k = 1; k <= s.n; ++k) a.thetaOld[k] = a.thetaIt[k] = a.thetaWork[k] = a.theta[k];
    double rin = 0.0, rex = 0.0, drainage = 0.0, scratch = 0.0;
    std::vector<double> trace;
    for (int iteration = 0; iteration < 10; ++iteration) {
        double rate = 0.5 * w.soil.ksat[1];
        if constexpr (viaModel) {
            unsatzonmodellklasse::computeHydraulicHeads(s, a, iteration, 1, scratch);
            unsatzonmodellklasse::computeLayerFluxes(s, a, 1, rate, drainage);
            unsatzonmodellklasse::balanceLayersLocal(s, a, 10, 1, rin, rex);
            trace.push_back(unsatzonmodellklasse::updateWaterContents(s, a, iteration + 1, 1));
        } else {
            computeHydraulicHeads(s, a, iteration, 1, scratch);
            computeLayerFluxes(s, a, 1, rate, drainage);
            balanceLayersLocal(s, a, 10, 1, rin, rex);
            trace.push_back(updateWaterContents(s, a, iteration + 1, 1));
        }
    }
    trace.insert(trace.end(), w.col.theta.begin(), w.col.theta.end());
    trace.insert(trace.end(), w.col.K.begin(), w.col.K.end());
    return trace;
}

TEST(UnsatColumnOperations, AnInnerStepThroughTheModelIsTheColumnOperations) {
    const std::vector<double> model = innerStep<true>();
    const std::vector<double> column = innerStep<false>();
    EXPECT_EQ(model, column);
    // The step moved water: the top layer is wetter than it began.
    EXPECT_GT(column[10 + 1], 0.15);
}

}  // namespace
