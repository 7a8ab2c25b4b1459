// Lookups per second of the soil hydraulic tables, single thread: water
// content for a suction, suction for a water content, relative conductivity
// of two water contents, and the frozen-soil saturation of a 20-layer column.
// Inputs are drawn once from a fixed-seed generator over the whole range of
// the table (4096 values cycled), so the binary search takes varying paths.
//
// What bounds it: each 30-point lookup is a binary search of 5 dependent
// compares over one 248-byte array (in L1) and one interpolation with a
// division; the dependent chain of loads and the unpredictable branches of
// the search set the pace, not memory.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <vector>

#include "config/soil_hydraulics.h"
#include "config/soil_table.h"

namespace {

constexpr double thetaSat = 0.43, thetaRes = 0.05, alpha = 3.6, n = 1.56, m = 1.0 - 1.0 / 1.56;

const HydraulicLayerTables& tables() {
    static const HydraulicLayerTables t = [] {
        HydraulicLayerTables built;
        buildHydraulicTables(built, thetaSat, thetaRes, alpha, n, m, 0.5);
        return built;
    }();
    return t;
}

std::vector<double> uniform(double low, double high) {
    std::mt19937 generator(12345);
    std::uniform_real_distribution<double> distribution(low, high);
    std::vector<double> values(4096);
    for (double& v : values) v = distribution(generator);
    return values;
}

void BM_ThetaForSuction(benchmark::State& state) {
    const HydraulicLayerTables& t = tables();
    std::vector<double> suctions = uniform(0.0, 160.0);
    // Half of the draws in the wet end, where the soil model spends its time.
    for (std::size_t i = 0; i < suctions.size(); i += 2) suctions[i] *= 0.02;
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(thetaForSuction(t, suctions[i]));
        i = (i + 1) & 4095;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ThetaForSuction);

void BM_SuctionForTheta(benchmark::State& state) {
    const HydraulicLayerTables& t = tables();
    const std::vector<double> thetas = uniform(thetaRes - 0.01, thetaSat + 0.01);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(suctionForTheta(t, thetas[i]));
        i = (i + 1) & 4095;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SuctionForTheta);

void BM_RelativeConductivity(benchmark::State& state) {
    const HydraulicLayerTables& t = tables();
    const std::vector<double> a = uniform(thetaRes - 0.01, thetaSat + 0.01);
    const std::vector<double> b = uniform(thetaRes, thetaSat);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(relativeConductivity(t, a[i], b[(i * 7) & 4095]));
        i = (i + 1) & 4095;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RelativeConductivity);

// One call fills saturation and capacity of all 20 layers of a column.
void BM_SaturationAndCapacityOfAColumn(benchmark::State& state) {
    constexpr int layers = 20;
    SoilTypeEntry soil;
    soil.layerCount = layers;
    soil.theta_sat.assign(layers + 1, thetaSat);
    soil.theta_res.assign(layers + 1, thetaRes);
    soil.alpha.assign(layers + 1, alpha);
    soil.Par_n.assign(layers + 1, n);
    soil.Par_m.assign(layers + 1, m);
    soil.Par_tau.assign(layers + 1, 0.5);
    soil.hydraulics.resize(layers + 1);
    for (int l = 0; l <= layers; ++l) soil.buildHydraulicTables(l);
    for (int l = 1; l <= layers; ++l) soil.tabulateRetentionCurve(l, 1.0);
    const std::vector<double> heads = uniform(-11.0, 0.2);
    const std::vector<double> thetas = uniform(thetaRes, thetaSat);
    std::vector<double> saturation(layers + 1), capacity(layers + 1);
    std::size_t i = 0;
    for (auto _ : state) {
        soil.computeSaturationAndCapacity(0, saturation.data(), capacity.data(), heads.data() + i,
                                          thetas.data() + i);
        benchmark::DoNotOptimize(saturation.data());
        benchmark::ClobberMemory();
        i = (i + layers) & 2047;
    }
    state.SetItemsProcessed(state.iterations() * layers);
}
BENCHMARK(BM_SaturationAndCapacityOfAColumn);

}  // namespace
