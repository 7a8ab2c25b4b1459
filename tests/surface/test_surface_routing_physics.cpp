// The flow numerics of the surface routing on single cells: directions,
// slope and aspect, flow weights, roughness, velocities and outflows, the
// inner-step schedule, the plan curvature and the linear storage, each
// against values worked out by hand or in closed form.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "surface/surface_routing_physics.h"

namespace {

// A cell in the middle of the grid whose neighbours have the levels z(dr, dc)
// (dr = 1 is south, dc = 1 east); every neighbour lies in the zone.
CellNeighbourhood neighbourhood(const std::function<double(int, int)>& z) {
    CellNeighbourhood cell;
    cell.level = cell.elevation = z(0, 0);
    for (int d = 1; d <= 8; ++d) {
        const auto i = static_cast<std::size_t>(d);
        cell.neighbourLevel[i] = cell.neighbourElevation[i] = z(directionRowOffset[i], directionColumnOffset[i]);
        cell.exists[i] = cell.inZone[i] = true;
    }
    return cell;
}

const double sqrt2 = std::sqrt(2.0);

TEST(SurfaceDirections, AspectSectorsAndOpposites) {
    struct Case {
        double aspect;
        int direction;
    };
    const Case cases[] = {{350.0, 1}, {22.5, 2}, {337.5, 1}, {0.0, 1},   {22.4, 1},
                          {90.0, 3},  {180.0, 5}, {337.4, 8}, {315.0, 8}, {359.99, 1}};
    for (const Case& k : cases) EXPECT_EQ(directionOfAspect(k.aspect), k.direction) << k.aspect;
    const int opposite[9] = {0, 5, 6, 7, 8, 1, 2, 3, 4};
    for (int d = 1; d <= 8; ++d) {
        EXPECT_EQ(oppositeDirection(d), opposite[d]) << d;
        EXPECT_EQ(directionRowOffset[static_cast<std::size_t>(d)],
                  -directionRowOffset[static_cast<std::size_t>(opposite[d])]);
        EXPECT_EQ(directionColumnOffset[static_cast<std::size_t>(d)],
                  -directionColumnOffset[static_cast<std::size_t>(opposite[d])]);
    }
}

TEST(SurfaceSlope, SteepestDirectionTiesBordersAndRivers) {
    const double L = 10.0;
    // A plane falling east by 0.1: east is steepest (the diagonals fall 1 m over 14.1 m).
    SlopeAspect s = slopeAndAspect(neighbourhood([&](int, int dc) { return 100.0 - 0.1 * L * dc; }), L);
    EXPECT_EQ(s.kind, CellKind::interior);
    EXPECT_DOUBLE_EQ(s.slope, 0.1);
    EXPECT_DOUBLE_EQ(s.aspect, 90.0);

    // North and east 1 m lower, the rest level: a tie, the aspect from the
    // central differences dx = dy = -1 / 2L is north-east.
    auto tie = [](int dr, int dc) { return (dr == -1 && dc == 0) || (dr == 0 && dc == 1) ? 99.0 : 100.0; };
    s = slopeAndAspect(neighbourhood(tie), L);
    EXPECT_NEAR(s.aspect, 45.0, 1e-9);
    EXPECT_DOUBLE_EQ(s.slope, 1.0 / L);
    // On the grid edge the same tie gives the slope in degrees, atan(|(dx, dy)|).
    CellNeighbourhood edge = neighbourhood(tie);
    edge.onGridEdge = true;
    s = slopeAndAspect(edge, L);
    EXPECT_EQ(s.kind, CellKind::border);
    EXPECT_NEAR(s.slope, std::atan(std::sqrt(0.5) / L) * 180.0 / M_PI, 1e-9);

    // A missing west neighbour of a border cell is mirrored over the east one:
    // west = 2 * 100 - 98 = 102, so dx = (98 - 102) / 2L and the aspect is east.
    CellNeighbourhood mirrored = neighbourhood([](int dr, int dc) { return dr == 0 && dc == 1 ? 98.0 : 100.0; });
    mirrored.neighbourLevel[1] = 98.0;  // north ties with east
    mirrored.inZone[7] = mirrored.exists[7] = false;
    s = slopeAndAspect(mirrored, L);
    const double dx = (98.0 - 102.0) / (2.0 * L);
    const double dy = (98.0 - 100.0) / (2.0 * L);
    EXPECT_NEAR(s.aspect, 180.0 - std::atan(dy / dx) * 180.0 / M_PI - 90.0, 1e-9);

    CellNeighbourhood river = neighbourhood(tie);
    river.river = true;
    s = slopeAndAspect(river, L);
    EXPECT_EQ(s.kind, CellKind::river);
    EXPECT_EQ(s.slope, 0.0);
}

TEST(SurfaceWeights, SplitSingleFallbackAndPits) {
    const double L = 10.0;
    const CellNeighbourhood east = neighbourhood([&](int, int dc) { return 100.0 - 0.1 * L * dc; });
    const SlopeAspect s = slopeAndAspect(east, L);

    // One direction for methods 2, 4 and 5.
    for (int method : {2, 4, 5}) {
        const FlowWeights w = flowWeights(method, s, east, 0.0);
        EXPECT_EQ(w.mainDirection, 3) << method;
        EXPECT_DOUBLE_EQ(w.weight[3], 1.0) << method;
    }
    // Methods 1 and 3 on an aspect of exactly 90: the main share P = cos 0 = 1
    // and the neighbours sin 45 and cos 45, normalised by 1 + sqrt 2.
    for (int method : {1, 3}) {
        const FlowWeights w = flowWeights(method, s, east, 0.0);
        EXPECT_NEAR(w.weight[3], 1.0 / (1.0 + sqrt2), 1e-4) << method;
        EXPECT_NEAR(w.weight[2], (sqrt2 / 2.0) / (1.0 + sqrt2), 1e-4) << method;
        EXPECT_NEAR(w.weight[4], (sqrt2 / 2.0) / (1.0 + sqrt2), 1e-4) << method;
        // A convex cell (plan curvature above 0) sends everything the main way.
        EXPECT_DOUBLE_EQ(flowWeights(method, s, east, 0.5).weight[3], 1.0) << method;
    }
    // A neighbour above the cell takes no share: the rest is normalised again.
    CellNeighbourhood blocked = east;
    blocked.neighbourLevel[2] = 101.0;
    FlowWeights w = flowWeights(1, s, blocked, 0.0);
    EXPECT_DOUBLE_EQ(w.weight[2], 0.0);
    EXPECT_NEAR(w.weight[3], 1.0 / (1.0 + sqrt2 / 2.0), 1e-4);

    // Pit: every neighbour higher; nothing leaves.
    const CellNeighbourhood pit = neighbourhood([](int dr, int dc) { return dr == 0 && dc == 0 ? 99.0 : 100.0; });
    w = flowWeights(1, slopeAndAspect(pit, L), pit, 0.0);
    EXPECT_EQ(w.mainDirection, 0);
    for (double x : w.weight) EXPECT_EQ(x, 0.0);
    // Where the fallback decides (here on the grid edge), drops of at most
    // 1e-5 count as flat.
    CellNeighbourhood flat = neighbourhood([](int dr, int dc) { return dr == 1 && dc == 0 ? 99.999995 : 100.0; });
    flat.onGridEdge = true;
    for (int method : {1, 2}) {
        w = flowWeights(method, slopeAndAspect(flat, L), flat, 0.0);
        EXPECT_EQ(w.mainDirection, 0) << method;
        EXPECT_EQ(w.weight[5], 0.0) << method;
    }

    // Border cell: the lower neighbours by their drop, diagonals divided by 1.4142135.
    CellNeighbourhood border = neighbourhood([](int dr, int dc) { return (dr == 0 && dc == 1) || (dr == 1 && dc == 1) ? 98.0 : 100.0; });
    border.onGridEdge = true;
    w = flowWeights(1, slopeAndAspect(border, L), border, 0.0);
    EXPECT_EQ(w.kind, CellKind::border);
    const double diagonal = 2.0 / 1.4142135;
    EXPECT_NEAR(w.weight[3], 2.0 / (2.0 + diagonal), 1e-12);
    EXPECT_NEAR(w.weight[4], diagonal / (2.0 + diagonal), 1e-12);
    w = flowWeights(2, slopeAndAspect(border, L), border, 0.0);
    EXPECT_EQ(w.mainDirection, 3);
    EXPECT_DOUBLE_EQ(w.weight[3], 1.0);
    EXPECT_DOUBLE_EQ(w.weight[4], 0.0);

    DirectionValues a{};
    DirectionValues b{};
    b[1] = 0.01;
    b[2] = 0.5;
    EXPECT_EQ(stableDirectionCount(a, b), 7);
}

TEST(SurfaceRoughness, StricklerCoefficientOfEachCultivation) {
    SurfaceRoughness land;
    land.K_ST = 25.0;
    land.roughCoeff1 = {0.0198, 0.712, 0.142};
    land.roughCoeff2 = {0.05, 0.5, 0.2};
    SurfaceIteration it;
    it.wakeLengthSteps = 50;
    it.wakeLengthTolerance = 1e-6;

    land.cultivation = 3;
    EXPECT_DOUBLE_EQ(stricklerCoefficient(0.3, 0.01, 0.1, land, it), 25.0);
    // Conserving: 1 / (a1 (100 C_r)^a2 / Re^a3), Re = 4e6 v y.
    land.cultivation = 1;
    land.residueCoverage = 0.5;
    EXPECT_NEAR(stricklerCoefficient(0.01, 0.001, 0.1, land, it), 5.26211924502166, 1e-9);  // Re 40
    land.residueCoverage = 0.3;
    EXPECT_NEAR(stricklerCoefficient(0.1, 0.1, 0.1, land, it), 30.400544801152193, 1e-9);  // Re 40000
    // Nonconserving without stems thick enough: the surface alone gives K_ST back.
    land.cultivation = 2;
    land.stemDiameter = 0.0005;
    EXPECT_NEAR(stricklerCoefficient(0.3, 0.05, 0.1, land, it), 25.0, 1e-9);
    // Stems add resistance: the coefficient drops below the surface's, stays positive.
    land.stemDiameter = 0.005;
    land.cropDistX = 0.2;
    land.cropDistY = 0.15;
    land.C_WR = 1.2;
    const double k = stricklerCoefficient(0.3, 0.05, 0.1, land, it);
    EXPECT_GT(k, 0.0);
    EXPECT_LT(k, 25.0);
    // Below the crop minimum depth the stems do not count.
    it.cropMinimumDepth = 0.1;
    EXPECT_NEAR(stricklerCoefficient(0.3, 0.05, 0.1, land, it), 25.0, 1e-9);
}

OutflowInput eastPlane(int method, double L, double slope, double h) {
    OutflowInput in;
    in.method = method;
    in.L = L;
    in.depth = h;
    in.tMin = 10.0;
    in.tMax = 900.0;
    in.cell = neighbourhood([&](int, int dc) { return 100.0 - slope * L * dc; });
    const SlopeAspect s = slopeAndAspect(in.cell, L);
    const FlowWeights w = flowWeights(method, s, in.cell, 0.0);
    in.kind = w.kind;
    in.weight = w.weight;
    in.land.cultivation = 3;
    in.land.K_ST = 20.0;
    in.iteration.velocityTolerance = 1e-12;
    in.iteration.velocitySteps = 500;
    return in;
}

TEST(SurfaceOutflows, UniformFlowManningAndDryCells) {
    // Method 5, L 100 m, t_min 10 s, h 0.1 m, slope 0.1:
    // v = min(100 / 200, 10 * 0.1^(2/3) * sqrt 0.1) = min(0.5, 0.681) = 0.5 and q = 0.5 * 100 * 0.1.
    CellOutflows out = cellOutflows(eastPlane(5, 100.0, 0.1, 0.1), DirectionValues{});
    EXPECT_DOUBLE_EQ(out.velocity[3], 0.5);
    EXPECT_DOUBLE_EQ(out.outflow[3], 5.0);
    EXPECT_DOUBLE_EQ(out.total, 5.0);
    // Shallower water stays below the cap: v = 10 * 0.01^0.66667 * sqrt 0.1.
    out = cellOutflows(eastPlane(5, 100.0, 0.1, 0.01), DirectionValues{});
    EXPECT_NEAR(out.velocity[3], 10.0 * std::pow(0.01, 0.66667) * std::sqrt(0.1), 1e-12);
    EXPECT_NEAR(out.outflow[3], out.velocity[3] * 100.0 * 0.01, 1e-12);

    // Methods 2 and 4 with a fixed K: the iteration settles where
    // v = K (Qmax / (v U))^(2/3) sqrt(S), so v = (K sqrt S)^(3/5) (Qmax / U)^(2/5)
    // and the outflow is the flux cap Qmax = min(2 L^2 D, L^2 h) / t_max.
    for (int method : {2, 4}) {
        const double L = 10.0;
        const double h = 0.002;
        OutflowInput in = eastPlane(method, L, 0.05, h);
        const double D = 0.05 * L;
        const double Qmax = std::min(2.0 * L * L * D, L * L * h) / in.tMax;
        out = cellOutflows(in, DirectionValues{});
        EXPECT_NEAR(out.outflow[3], Qmax, 1e-9 * Qmax) << method;
        EXPECT_NEAR(out.velocity[3], std::pow(20.0 * std::sqrt(0.05), 0.6) * std::pow(Qmax / L, 0.4),
                    1e-3 * out.velocity[3])
            << method;
    }
    // No water, no outflow, whatever the weights.
    out = cellOutflows(eastPlane(2, 10.0, 0.1, 0.0), DirectionValues{0, 1, 1, 1, 1, 1, 1, 1, 1});
    for (std::size_t d = 0; d <= 8; ++d) EXPECT_EQ(out.outflow[d], 0.0);
    EXPECT_EQ(out.total, 0.0);
}

TEST(SurfaceOutflows, NoCellSendsMoreThanItHolds) {
    // L 10 m, storage 100 mm: 10 m3 may leave in 10 s; 4 m3/s would send 40 m3.
    DirectionValues q{};
    q[3] = 3.0;
    q[5] = 1.0;
    EXPECT_DOUBLE_EQ(limitOutflowToStorage(q, 10.0, 100.0, 10.0), 0.25);
    EXPECT_DOUBLE_EQ(q[3], 0.75);
    EXPECT_DOUBLE_EQ(q[5], 0.25);
    // Enough water: nothing changes; an empty cell sends nothing.
    DirectionValues small{};
    small[1] = 0.5;
    EXPECT_EQ(limitOutflowToStorage(small, 10.0, 100.0, 10.0), 1.0);
    EXPECT_EQ(small[1], 0.5);
    EXPECT_EQ(limitOutflowToStorage(small, 10.0, 0.0, 10.0), 0.0);
    EXPECT_EQ(small[1], 0.0);
}

TEST(SurfaceSchedule, InnerStepsAndSubStepFractions) {
    struct Case {
        double sSub, courant, tMin, tMax;
        double length;
        int taken;
    };
    const Case cases[] = {
        {3600, 250, 10, 900, 240, 15},   // 3600 / (1 + 14)
        {3600, 1e36, 10, 900, 900, 4},   // no velocity: the longest step
        {3600, 1, 10, 900, 10, 360},     // raised to the shortest step
        {1800, 600, 10, 900, 450, 4},    // 1800 / (1 + 3)
    };
    for (const Case& k : cases) {
        const InnerStepSchedule s = innerStepSchedule(k.sSub, k.courant, k.tMin, k.tMax);
        EXPECT_DOUBLE_EQ(s.length, k.length) << k.courant;
        EXPECT_EQ(s.stepsTaken, k.taken) << k.courant;
        EXPECT_EQ(s.stepsNeeded, 1 + static_cast<int>(k.sSub / k.length)) << k.courant;
    }
    EXPECT_EQ(fullRecomputationInterval(16, 3600, 900), 4);
    EXPECT_EQ(fullRecomputationInterval(2, 3600, 900), 1);

    struct Fraction {
        double wanted, result;
    };
    const Fraction fractions[] = {{700, 720}, {5000, 3600}, {100, 100}, {7, 3600.0 / 514.0}, {3600, 3600}};
    for (const Fraction& f : fractions) EXPECT_DOUBLE_EQ(integerFractionOfSubStep(3600, f.wanted), f.result) << f.wanted;
}

TEST(SurfaceCurvature, PlaneAndParaboloid) {
    const double L = 5.0;
    std::array<std::array<double, 3>, 3> z{};
    // z = a (x^2 + y^2) around x0, y0 away from the apex: plan curvature 2a.
    for (double a : {0.01, -0.2}) {
        const double x0 = 3 * L;
        const double y0 = -2 * L;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                const double x = x0 + (j - 1) * L;
                const double y = y0 - (i - 1) * L;  // row 0 lies north
                z[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = a * (x * x + y * y);
            }
        EXPECT_NEAR(planCurvature(z, L), 2.0 * a, 1e-12) << a;
    }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            z[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = 50.0 + 0.3 * i * L - 0.7 * j * L;
    EXPECT_NEAR(planCurvature(z, L), 0.0, 1e-12);
    for (auto& row : z) row.fill(7.0);
    EXPECT_EQ(planCurvature(z, L), 0.0);
}

TEST(SurfaceStorage, LinearStorageOutflow) {
    // k 60 min over 60 min: 10 mm into an empty storage gives 10 (1 - e^-1).
    EXPECT_NEAR(linearStorageOutflow(10.0, 0.0, 60.0, 60.0), 6.321205588285577, 1e-12);
    // No input: the storage empties by e^-1 per k.
    EXPECT_NEAR(linearStorageOutflow(0.0, 4.0, 30.0, 60.0), 4.0 * std::exp(-0.5), 1e-12);
    // k 0 passes the input through.
    EXPECT_EQ(linearStorageOutflow(3.5, 9.0, 60.0, 0.0), 3.5);
}

}  // namespace
