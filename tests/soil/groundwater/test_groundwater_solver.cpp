// Head solver of the aquifer layers against closed forms and conservation.
#include "soil/groundwater/groundwater_solver.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "framework/parallel_loops.h"

namespace {

constexpr double kCell = 100.0;

// Runs one sub-step of a single layer: start, transmissivities, heads, flows, balance.
HeadSolution runSubStep(const GroundwaterDomain& domain, std::vector<GroundwaterLayer>& layers, int method,
                        int maxiter, const GroundwaterSolverSettings& settings) {
    for (auto& layer : layers) beginLayerSubStep(domain, layer, nullptr, settings.maxErrorAllowed);
    for (std::size_t l = 0; l + 1 < layers.size(); ++l) computeLeakage(domain, layers[l], layers[l + 1]);
    for (auto& layer : layers) computeLayerTransmissivities(domain, layer, nullptr, 1.0);
    HeadSolution last;
    for (std::size_t l = 0; l < layers.size(); ++l) {
        last = solveLayerHeads(domain, layers, static_cast<int>(l), method, maxiter, settings, 0.0);
    }
    for (auto& layer : layers) computeLateralFlows(domain, layer);
    return last;
}

struct StripCase {
    int method;
    bool fixedHeadInLastColumn;  // otherwise the last column lies outside the domain
};

class SteadyStrip : public ::testing::TestWithParam<StripCase> {};

// Fixed heads 10 m and 0 m at the ends of a confined strip of uniform K b give
// a linear head between them once storage no longer matters.
TEST_P(SteadyStrip, HeadIsLinearBetweenFixedHeads) {
    const StripCase param = GetParam();
    const int columns = 12;
    GroundwaterDomain domain = GroundwaterDomain::uniform(3, columns, kCell);
    const int right = param.fixedHeadInLastColumn ? columns - 1 : columns - 2;
    std::vector<GroundwaterLayer> layers{GroundwaterLayer(domain, -1.0, 10.0, 1e-4, 1e-4)};
    GroundwaterLayer& layer = layers[0];
    for (int i = 0; i < domain.rows; ++i) {
        if (!param.fixedHeadInLastColumn) domain.zone.set(domain.at(i, columns - 1), domain.nodata);
        layer.fixH[domain.at(i, 0)] = 10.0;
        layer.fixH[domain.at(i, right)] = 0.0;
    }
    for (double& h : layer.h) h = 5.0;
    GroundwaterSolverSettings settings;
    settings.dt = 1e14;
    settings.maxErrorAllowed = 1e-11;
    runSubStep(domain, layers, param.method, 100000, settings);
    for (int i = 0; i < domain.rows; ++i) {
        for (int j = 0; j <= right; ++j) {
            const double expected = 10.0 * (1.0 - static_cast<double>(j) / right);
            EXPECT_NEAR(layer.h[domain.at(i, j)], expected, 1e-8) << "row " << i << " column " << j;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothMethods, SteadyStrip,
                         ::testing::Values(StripCase{1, false}, StripCase{1, true}, StripCase{2, false},
                                           StripCase{2, true}));

// A boundary head raised by 1 m at time 0 spreads into a long confined strip
// as erfc(x / (2 sqrt(D t))) with D = T / S.
TEST(GroundwaterDiffusion, StepChangeOfABoundaryHeadFollowsErfc) {
    const double cell = 5.0, k = 1e-4, b = 10.0, s = 0.1, dt = 250.0;
    const double diffusivity = k * b / s;
    for (int method : {1, 2}) {
        GroundwaterDomain domain = GroundwaterDomain::uniform(1, 200, cell);
        std::vector<GroundwaterLayer> layers{GroundwaterLayer(domain, -1.0, b, k, s)};
        layers[0].fixH[0] = 1.0;
        GroundwaterSolverSettings settings;
        settings.dt = dt;
        settings.maxErrorAllowed = 1e-13;
        int step = 0;
        for (double time : {5e4, 1e5, 2e5}) {
            for (; step * dt < time; ++step) runSubStep(domain, layers, method, 10000, settings);
            for (int j : {2, 4, 8}) {  // within the front, erfc above 0.2
                const double expected = std::erfc(j * cell / (2.0 * std::sqrt(diffusivity * time)));
                EXPECT_NEAR(layers[0].h[static_cast<std::size_t>(j)], expected, 0.03 * expected)
                    << "method " << method << " t " << time << " column " << j;
            }
        }
    }
}

// One free cell drains to a river cell of fixed head 0: each sub-step of the
// time-weighted scheme multiplies the head by (1 - (1 - alpha) r) / (1 + alpha r)
// with r = C dt / (S A); the storage release is the fall of head times S / dt.
TEST(GroundwaterRecession, FollowsTheTimeWeightedDecayPerSubStep) {
    for (double alpha : {1.0, 0.5, 0.0}) {
        GroundwaterDomain domain = GroundwaterDomain::uniform(1, 3, kCell);
        domain.zone.set(2, domain.nodata);
        const double k = 1e-4, b = 10.0, s = 0.1, dt = 2e5;
        std::vector<GroundwaterLayer> layers{GroundwaterLayer(domain, -1.0, b, k, s)};
        GroundwaterLayer& layer = layers[0];
        layer.fixH[1] = 0.0;
        layer.h = {2.0, 0.0, 0.0};
        layer.hOld = layer.h;
        GroundwaterSolverSettings settings;
        settings.dt = dt;
        settings.alpha = alpha;
        settings.maxErrorAllowed = 1e-14;
        const double r = k * b * dt / (s * kCell * kCell);  // face coefficient C = K b on square cells
        const double ratio = (1.0 - (1.0 - alpha) * r) / (1.0 + alpha * r);
        double expected = 2.0;
        std::vector<double> baseflow(3, 0.0);
        for (int step = 1; step <= 10; ++step) {
            runSubStep(domain, layers, 1, 50, settings);
            computeStorageRelease(domain, layer, dt, baseflow);
            const double before = expected;
            expected *= ratio;
            EXPECT_NEAR(layer.h[0], expected, 1e-12) << "alpha " << alpha << " step " << step;
            EXPECT_NEAR(baseflow[0], (before - expected) * s / dt, 1e-15) << "alpha " << alpha;
            EXPECT_EQ(layer.h[1], 0.0);
            if (alpha == 1.0) {
                CellValues balance;
                computeLayerBalance(domain, layer, nullptr, false, layer.storage, dt, balance);
                EXPECT_NEAR(balance[0], 0.0, 1e-9);
            }
        }
    }
}

// A closed confined layer with one well: the stored change of every sub-step
// equals the pumped volume, the face volumes cancel pairwise, every cell's
// balance residual is at round-off, and a conservative tracer keeps its mass
// apart from what the well takes out at its cell's concentration.
TEST(GroundwaterMassBalance, ClosedLayerStoresExactlyTheWellVolume) {
    GroundwaterDomain domain = GroundwaterDomain::uniform(5, 6, kCell);
    std::vector<GroundwaterLayer> layers{GroundwaterLayer(domain, 0.0, 10.0, 1e-4, 1e-3)};
    GroundwaterLayer& layer = layers[0];
    for (int c = 0; c < 30; ++c) {
        layer.kx[c] = 1e-4 * (1.0 + 0.3 * (c % 4));
        layer.ky[c] = 2e-4 * (1.0 + 0.2 * (c % 3));
        layer.h[c] = 5.0 + 0.01 * c;
    }
    const int well = domain.at(2, 3);
    layer.fixQ[well] = -1e-6;
    GroundwaterSolverSettings settings;
    settings.dt = 3600.0;
    settings.maxErrorAllowed = 0.0;
    const double area = kCell * kCell;
    const double pumped = layer.fixQ[well] * area * settings.dt;
    std::vector<double> tracer(30);
    for (int c = 0; c < 30; ++c) tracer[c] = 1.0 + 0.5 * std::sin(0.9 * c);
    for (int step = 0; step < 8; ++step) {
        runSubStep(domain, layers, 1, 3000, settings);
        double storedChange = 0.0;
        for (int c = 0; c < 30; ++c) storedChange += layer.storage[c] * area * (layer.h[c] - layer.hOld[c]);
        EXPECT_NEAR(storedChange, pumped, 1e-10 * std::fabs(pumped)) << "sub-step " << step;
        CellValues balance;
        const std::vector<double> w =
            computeLayerBalance(domain, layer, nullptr, false, layer.storage, settings.dt, balance);
        double exchange = 0.0;
        for (int c = 0; c < 30; ++c) {
            const double v = area * layer.storage[c] * (layer.hOld[c] + 10.0);  // start head above the bottom
            exchange += w[c] - v;
            EXPECT_NEAR(balance[c], 0.0, 1e-9) << "cell " << c;
        }
        EXPECT_NEAR(exchange - pumped, 0.0, 1e-10 * std::fabs(pumped));

        double massBefore = pumped * tracer[well];
        for (int c = 0; c < 30; ++c) massBefore += area * layer.storage[c] * (layer.hOld[c] + 10.0) * tracer[c];
        tracer = transportTracer(domain, layer, nullptr, false, layer.storage, settings.dt, TracerLayers{&tracer});
        double massAfter = 0.0;
        for (int c = 0; c < 30; ++c) massAfter += tracer[c] * w[c];
        EXPECT_NEAR(massAfter, massBefore, 1e-12 * massBefore) << "sub-step " << step;
    }
}

// Water moving between cells and layers carries the concentration of the cell
// it leaves; a cell without exchange keeps its own.
TEST(GroundwaterTracer, InflowsCarryTheUpstreamConcentration) {
    GroundwaterDomain domain = GroundwaterDomain::uniform(2, 1, kCell);
    std::vector<GroundwaterLayer> layers{GroundwaterLayer(domain, 0.0, 10.0, 1e-4, 1e-2),
                                         GroundwaterLayer(domain, -10.0, 10.0, 1e-4, 1e-3)};
    GroundwaterLayer& top = layers[0];
    GroundwaterLayer& bottom = layers[1];
    top.h = {6.0, 5.0};  // north cell higher: flow to the south cell
    bottom.h = {5.0, 3.0};  // below the south cell 2 m lower: leaks down
    top.kolmation = {0.0, 1e-6};  // the south cell leaks down
    GroundwaterSolverSettings settings;
    settings.dt = 3600.0;
    settings.maxErrorAllowed = 1e-14;
    runSubStep(domain, layers, 1, 200, settings);
    CellValues balance;
    const std::vector<double> w1 = computeLayerBalance(domain, top, nullptr, true, top.storage, settings.dt, balance);
    const std::vector<double> w2 =
        computeLayerBalance(domain, bottom, &top.leakage, false, top.storage, settings.dt, balance);
    const std::vector<double> c1{2.0, 1.0}, c2{0.0, 0.0};
    const std::vector<double> n1 = transportTracer(domain, top, nullptr, true, top.storage, settings.dt, {&c1, nullptr, &c2});
    const std::vector<double> n2 = transportTracer(domain, bottom, &top.leakage, false, top.storage, settings.dt,
                                                   {&c2, &c1, nullptr});
    const double area = kCell * kCell;
    // North cell: loses water at its own concentration, so it keeps it.
    EXPECT_NEAR(n1[0], 2.0, 1e-12);
    // South cell: gains the north cell's water at 2 and loses water downward at 1.
    const double fromNorth = (top.h[0] - top.h[1]) / kCell * top.ty[0] * kCell * settings.dt;
    const double down = top.leakage[1] * area * settings.dt;  // negative: out of layer 1
    ASSERT_GT(fromNorth, 0.0);
    ASSERT_LT(down, 0.0);
    // The cell's water: its start head above the layer's bottom (-10 m),
    // confined or not, times the storage coefficient.
    const double v = area * top.storage[1] * (top.hOld[1] + 10.0);
    EXPECT_NEAR(n1[1], (v * 1.0 + fromNorth * 2.0 + down * 1.0) / (v + fromNorth + down), 1e-12);
    EXPECT_NEAR(n1[1] * w1[1], v * 1.0 + fromNorth * 2.0 + down * 1.0, 1e-9);
    // Layer 2 below the south cell receives layer 1's water at layer 1's concentration.
    EXPECT_NEAR(n2[1] * w2[1], -down * 1.0, 1e-9);
    EXPECT_NEAR(n2[0], 0.0, 1e-15);
}

// Transmissivity of the face between two cells of a 1 x 2 strip.
struct FaceCase {
    const char* what;
    double hLeft, hRight, topLeft, glacierLeft, zoneRight;
    int activeFlag;
    double expected;
};

TEST(GroundwaterTransmissivity, FaceValuesFollowTheCellStates) {
    const double k = 1e-4, b = 10.0;
    // Unconfined left cell with head 2 m above its bottom (top 0, thickness 10).
    const double wet = 2.0 * k;
    const FaceCase cases[] = {
        {"both confined: K b", 5.0, 5.0, 0.0, 0.0, 1.0, 1, k * b},
        {"harmonic mean of unconfined and confined", -8.0, 5.0, 0.0, 0.0, 1.0, 1, 2.0 * wet * k * b / (wet + k * b)},
        {"dry left cell below a wet right cell takes its value", -10.0, 5.0, 0.0, 0.0, 1.0, 1, k * b},
        {"dry left cell above the right cell stays dry", -10.0, -12.0, 0.0, 0.0, 1.0, 1, 0.0},
        {"partly glaciated cell has no transmissivity", 5.0, 5.0, 0.0, 0.5, 1.0, 1, 0.0},
        {"other zone under flag 3", 5.0, 5.0, 0.0, 0.0, 2.0, 3, 0.0},
        {"other zone without flag 3", 5.0, 5.0, 0.0, 0.0, 2.0, 1, k * b},
    };
    for (const FaceCase& face : cases) {
        GroundwaterDomain domain = GroundwaterDomain::uniform(1, 2, kCell);
        domain.activeFlag = face.activeFlag;
        domain.glacier[0] = face.glacierLeft;
        domain.zone.set(1, face.zoneRight);
        GroundwaterLayer layer(domain, 0.0, b, k, 0.1);
        layer.top[0] = face.topLeft;
        layer.h = {face.hLeft, face.hRight};
        computeLayerTransmissivities(domain, layer, nullptr, 1.0);
        EXPECT_NEAR(layer.tx[0], face.expected, 1e-18) << face.what;
        EXPECT_EQ(layer.tx[1], 0.0) << face.what;
    }
}

TEST(GroundwaterTransmissivity, FrozenDepthThinsTheSaturatedThickness) {
    GroundwaterDomain domain = GroundwaterDomain::uniform(1, 2, kCell);
    GroundwaterLayer layer(domain, 0.0, 10.0, 1e-4, 0.1);
    layer.h = {-4.0, -4.0};  // 6 m saturated
    const std::vector<double> frozen{1.0, 1.0};
    computeLayerTransmissivities(domain, layer, &frozen, 2.0);  // 2 m less on both sides
    EXPECT_NEAR(layer.tx[0], 4.0 * 1e-4, 1e-18);
}

// Leakage to the lower layer: the head difference counts at most 1 m and a
// lower layer that is not full is driven against its top.
TEST(GroundwaterLeakage, ClampsTheDrivingDifference) {
    struct Case {
        double upper, lower, lowerTop, expected;
    };
    const Case cases[] = {
        {5.0, 8.0, 0.0, 1.0},     // lower head 3 m higher: 1 m counts
        {5.0, 4.5, 4.0, -0.5},    // lower layer full: plain difference
        {5.0, 2.5, 4.7, -0.3},    // not full: upper head against the top
        {5.0, 2.0, 3.0, -1.0},    // 2 m against the top, clamped
        {2.0, 1.0, 3.0, 0.0},     // upper head below the lower top: no drive
    };
    const double kolmation = 1e-6;
    for (const Case& c : cases) {
        GroundwaterDomain domain = GroundwaterDomain::uniform(1, 1, kCell);
        GroundwaterLayer upper(domain, 10.0, 10.0, 1e-4, 0.1);
        GroundwaterLayer lower(domain, c.lowerTop, 10.0, 1e-4, 0.1);
        upper.kolmation[0] = kolmation;
        upper.h[0] = c.upper;
        lower.h[0] = c.lower;
        computeLeakage(domain, upper, lower);
        EXPECT_DOUBLE_EQ(upper.leakage[0], c.expected * kolmation) << c.upper << " " << c.lower << " " << c.lowerTop;
    }
}

TEST(GroundwaterSolver, OscillationsAndSweepLimits) {
    GroundwaterDomain domain = GroundwaterDomain::uniform(1, 2, kCell);
    GroundwaterLayer layer(domain, 0.0, 10.0, 1e-4, 0.1);
    layer.hPrev = {1.0, 1.0};
    layer.hOld = {1.02, 1.02};
    layer.h = {1.0, 1.04};  // -0.02 after +0.02 oscillates, +0.02 after +0.02 does not
    const OscillationCount osc = countOscillations(domain, layer, 0.01);
    EXPECT_EQ(osc.count, 1);
    EXPECT_NEAR(osc.largest, 0.02, 1e-12);

    // maxiter 1 makes one sweep whatever the error; method 2 always one pass.
    std::vector<GroundwaterLayer> layers{GroundwaterLayer(domain, 0.0, 10.0, 1e-4, 1e-4)};
    layers[0].fixH[0] = 10.0;
    GroundwaterSolverSettings settings;
    settings.dt = 1e6;
    EXPECT_EQ(runSubStep(domain, layers, 1, 1, settings).iterations, 1);
    EXPECT_EQ(runSubStep(domain, layers, 2, 50, settings).iterations, 1);
    EXPECT_EQ(layers[0].h[0], 10.0);
}

// Cells of different zones under flag 3 exchange no water: a well in zone 1
// leaves zone 2 untouched while zone 1 stores the pumped volume.
TEST(GroundwaterSolver, ZonesStaySeparateUnderFlagThree) {
    for (int method : {1, 2}) {
        GroundwaterDomain domain = GroundwaterDomain::uniform(2, 4, kCell);
        domain.activeFlag = 3;
        for (int i = 0; i < 2; ++i) {
            domain.zone.set(domain.at(i, 2), 2.0);
            domain.zone.set(domain.at(i, 3), 2.0);
        }
        std::vector<GroundwaterLayer> layers{GroundwaterLayer(domain, 0.0, 10.0, 1e-4, 1e-3)};
        for (double& h : layers[0].h) h = 5.0;
        layers[0].fixQ[domain.at(0, 0)] = -1e-6;
        GroundwaterSolverSettings settings;
        settings.dt = 3600.0;
        settings.maxErrorAllowed = 1e-14;
        runSubStep(domain, layers, method, 1000, settings);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(layers[0].h[domain.at(i, 2)], 5.0) << "method " << method;
            EXPECT_EQ(layers[0].h[domain.at(i, 3)], 5.0) << "method " << method;
        }
        EXPECT_LT(layers[0].h[domain.at(0, 0)], 5.0);
    }
}

// Heterogeneous layer pair with wells, fixed heads, a glacier and zones:
// every result is bit-identical at one and at eight threads (every sweep
// forks, whatever the size of the layer).
TEST(GroundwaterSolver, ThreadCountDoesNotChangeAnyNumber) {
    const ParallelThresholdForTest forkAlways(0);
    struct Result {
        CellValues h1, h2, balance, flowX;
        std::vector<double> tracer;
        double sorSum;
    };
    auto run = [](int method, int threads) {
        omp_set_num_threads(threads);
        GroundwaterDomain domain = GroundwaterDomain::uniform(48, 32, kCell);
        domain.glacier[domain.at(5, 5)] = 1.0;
        domain.glacier[domain.at(6, 5)] = 0.4;
        domain.zone.set(domain.at(0, 31), domain.nodata);
        std::vector<GroundwaterLayer> layers{GroundwaterLayer(domain, 8.0, 10.0, 1e-4, 0.05),
                                             GroundwaterLayer(domain, -2.0, 20.0, 5e-5, 1e-3)};
        for (int c = 0; c < 48 * 32; ++c) {
            layers[0].kx[c] = 1e-4 * (1.0 + 0.5 * std::sin(0.37 * c));
            layers[0].h[c] = 6.0 + std::cos(0.11 * c);
            layers[0].kolmation[c] = 1e-7;
            layers[1].h[c] = 5.0 + 0.5 * std::sin(0.05 * c);
        }
        layers[0].fixH[domain.at(20, 0)] = 3.0;
        layers[0].fixQ[domain.at(10, 10)] = -2e-6;
        layers[1].fixQ[domain.at(30, 20)] = 1e-6;
        GroundwaterSolverSettings settings;
        settings.dt = 3600.0;
        settings.sorParameter = 0.0;
        settings.alpha = 0.7;
        settings.maxErrorAllowed = 1e-9;
        Result result{};
        for (int step = 0; step < 2; ++step) {
            result.sorSum += runSubStep(domain, layers, method, 8, settings).sorSums.sum;
        }
        computeLayerBalance(domain, layers[1], &layers[0].leakage, false, layers[0].storage, settings.dt,
                            result.balance);
        result.h1 = layers[0].h;
        result.h2 = layers[1].h;
        for (int i = 0; i < domain.rows; ++i)
            for (int j = 0; j < domain.columns; ++j) result.flowX.push_back(lateralFlowX(domain, layers[0], i, j));
        std::vector<double> c1(layers[0].h.size()), c2(c1.size(), 0.5);
        for (std::size_t c = 0; c < c1.size(); ++c) c1[c] = std::cos(0.2 * static_cast<double>(c));
        result.tracer = transportTracer(domain, layers[1], &layers[0].leakage, false, layers[0].storage, settings.dt,
                                        {&c2, &c1, nullptr});
        return result;
    };
    const int saved = omp_get_max_threads();
    for (int method : {1, 2}) {
        const Result one = run(method, 1);
        const Result many = run(method, 8);
        EXPECT_EQ(one.h1, many.h1) << "method " << method;
        EXPECT_EQ(one.h2, many.h2) << "method " << method;
        EXPECT_EQ(one.balance, many.balance) << "method " << method;
        EXPECT_EQ(one.flowX, many.flowX) << "method " << method;
        EXPECT_EQ(one.tracer, many.tracer) << "method " << method;
        EXPECT_EQ(one.sorSum, many.sorSum) << "method " << method;
    }
    omp_set_num_threads(saved);
}

}  // namespace

namespace {

// The zone of every cell reads back exactly, from two bytes a cell and from
// four once there are more than 65535 zones; cells not above nodata read
// nodata; 0 and -0 are one zone.
TEST(GroundwaterInputs, ZoneValuesReadBackExactly) {
    for (const std::size_t zoneCount : {std::size_t{40}, std::size_t{90000}}) {
        std::vector<double> values(2 * zoneCount);
        for (std::size_t c = 0; c < values.size(); ++c)
            values[c] = c % 4 == 3 ? -9999.0 - static_cast<double>(c % 3) : 0.25 + static_cast<double>(c / 2) * 1e-3;
        ZoneCells zones;
        zones.assign(values, -9999.0);
        ASSERT_EQ(zones.size(), values.size());
        std::size_t wrong = 0;
        for (std::size_t c = 0; c < values.size(); ++c) {
            const bool inside = values[c] > -9999.0;
            if (zones.inside(c) != inside || zones[c] != (inside ? values[c] : -9999.0)) ++wrong;
        }
        EXPECT_EQ(wrong, 0u) << zoneCount << " zones";
        zones.set(0, 0.0);
        zones.set(1, -0.0);
        zones.set(2, std::nan(""));
        EXPECT_EQ(zones[0], zones[1]);
        EXPECT_TRUE(zones.inside(1));
        EXPECT_FALSE(zones.inside(2));
        EXPECT_EQ(zones[5], values[5]);
    }
}

// A layer whose y conductivities share the array of the x ones, whose
// storage coefficient is one value for every cell, whose fixed heads and
// fluxes are nodata but at a few listed cells and whose thickness is a code
// per cell into a table of two solves to the same bits, and balances the
// same, as a layer with arrays of its own; a copy of it shares no array, and
// a listed or coded input refuses to have a cell written.
TEST(GroundwaterInputs, SharedSingleAndListedValuesSolveLikeArraysOfTheirOwn) {
    const GroundwaterDomain domain = GroundwaterDomain::uniform(12, 9, kCell);
    const std::size_t cells = domain.zone.size();
    auto layerWith = [&](bool shared) {
        GroundwaterLayer layer(domain, 10.0, 8.0, 1e-4, 0.1);
        std::vector<std::uint16_t> thicknessCodes(cells);
        for (std::size_t c = 0; c < cells; ++c) {
            layer.kx[c] = 1e-4 * (1.0 + 0.5 * std::sin(0.3 * static_cast<double>(c)));
            layer.h[c] = 7.0 + std::cos(0.17 * static_cast<double>(c));
            thicknessCodes[c] = c % 3 == 0 ? 1 : 0;
            if (!shared) layer.thickness[c] = c % 3 == 0 ? 6.5 : 8.0;
        }
        if (shared) layer.thickness.setCoded(thicknessCodes, {8.0, 6.5});
        const std::vector<std::size_t> fixedCells{static_cast<std::size_t>(domain.at(6, 0)),
                                                  static_cast<std::size_t>(domain.at(9, 8))};
        const std::vector<double> fixedHeads{6.0, 7.5};
        const auto well = static_cast<std::size_t>(domain.at(4, 4));
        if (shared) {
            layer.ky.share(layer.kx);
            layer.storage.setUniform(cells, 0.1);
            layer.fixH.setListed(cells, domain.nodata, fixedCells, fixedHeads);
            layer.fixQ.setListed(cells, domain.nodata, {well}, {-2e-6});
        } else {
            layer.ky = layer.kx;
            for (std::size_t k = 0; k < fixedCells.size(); ++k) layer.fixH[fixedCells[k]] = fixedHeads[k];
            layer.fixQ[well] = -2e-6;
        }
        return layer;
    };
    GroundwaterSolverSettings settings;
    settings.dt = 3600.0;
    settings.sorParameter = 1.2;
    settings.maxErrorAllowed = 1e-10;
    for (int method : {1, 2}) {
        std::vector<GroundwaterLayer> own;
        std::vector<GroundwaterLayer> shared;
        own.push_back(layerWith(false));
        shared.push_back(layerWith(true));
        ASSERT_TRUE(shared[0].ky.sharesWith(shared[0].kx));
        ASSERT_TRUE(shared[0].storage.isUniform());
        ASSERT_TRUE(shared[0].fixH.isListed() && shared[0].fixQ.isListed() && shared[0].thickness.isCoded());
        for (int step = 0; step < 3; ++step) {
            runSubStep(domain, own, method, 50, settings);
            runSubStep(domain, shared, method, 50, settings);
        }
        EXPECT_EQ(own[0].h, shared[0].h) << "method " << method;
        EXPECT_EQ(own[0].ty, shared[0].ty) << "method " << method;
        EXPECT_EQ(shared[0].h[domain.at(9, 8)], 7.5) << "method " << method;
        CellValues ownBalance, sharedBalance;
        computeLayerBalance(domain, own[0], nullptr, false, own[0].storage, settings.dt, ownBalance);
        computeLayerBalance(domain, shared[0], nullptr, false, shared[0].storage, settings.dt, sharedBalance);
        EXPECT_EQ(ownBalance, sharedBalance) << "method " << method;
        EXPECT_NE(own[0].h[domain.at(3, 3)], 7.0 + std::cos(0.17 * domain.at(3, 3)));  // the heads did move
    }
    GroundwaterLayer copy = layerWith(true);
    GroundwaterLayer other = copy;
    other.ky[0] = 1.0;
    EXPECT_FALSE(other.ky.sharesWith(other.kx));
    EXPECT_NE(other.kx[0], 1.0);
    EXPECT_NE(copy.ky[0], 1.0);
    EXPECT_TRUE(other.fixQ.isListed());
    EXPECT_EQ(std::as_const(other.fixQ)[static_cast<std::size_t>(domain.at(4, 4))], -2e-6);
    EXPECT_EQ(std::as_const(other.fixQ)[0], domain.nodata);
    EXPECT_THROW(other.fixQ[0] = 1.0, std::logic_error);
    EXPECT_THROW(other.thickness[0] = 1.0, std::logic_error);
    EXPECT_EQ(std::as_const(other.thickness)[3], 6.5);
}

}  // namespace
