// The control cell's flux record and the start state of the aquifer layers.

#include <gtest/gtest.h>

#include <utility>

#include "soil/groundwater/gwflowclass_control_point.h"
#include "soil/groundwater/groundwater_solver.h"

namespace {

// Checks on small grids what is recorded for one control cell and how the aquifer layers get their
// starting heads and upper limits. The record combines the cell's own head, its four neighbours'
// heads and the baseflow, which are then written as a tab-separated line after the date and hour.
// The start state adds the signed water table distance to the ground elevation, and stacks the
// layers downward from that elevation.
TEST(GroundwaterControlPoint, HeaderAndRecordOfTheCornerCell) {
    EXPECT_EQ(groundwaterControlPointHeader(1, 1, 2),
              "YY\tMM\tDD\tHH\tcontrol_point_fluxes[1][1]"
              "[lr: 1, 1]\t[lr: 1, 2]\t[lr: 1, 3]\t[lr: 1, 4]\t[lr: 1, up]\t[lr: 1, down]\t"
              "[lr: 2, 1]\t[lr: 2, 2]\t[lr: 2, 3]\t[lr: 2, 4]\t[lr: 2, up]\t[lr: 2, down]\t\n");

    GroundwaterDomain domain = GroundwaterDomain::uniform(2, 3, 100.0);
    GroundwaterLayer layer(domain, 0.0, 10.0, 1e-4, 0.1);
    // Heads run row by row through 2 rows of 3 cells, so the cell south of another lies three
    // entries later: cell 1 1 holds 1 and its southern neighbour 4.
    layer.h = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
    const std::vector<double> baseflow{0.5, 0.25, 0, 0, 0, 0};
    struct Case {
        int row, column;
        std::vector<double> expected;  // own, north, east, south, west, baseflow at the cell
    };
    // A neighbour beyond the grid edge is recorded as -8888, which keeps the number of columns the
    // same for every cell.
    const Case cases[] = {
        {1, 1, {1.0, -8888.0, 2.0, 4.0, -8888.0, 0.5}},
        {1, 2, {2.0, -8888.0, 3.0, 5.0, 1.0, 0.25}},
        {2, 3, {6.0, 3.0, -8888.0, -8888.0, 5.0, 0.0}},
    };
    for (const Case& c : cases) {
        // Control cells count from 1, but the domain index counts from 0.
        const double release = baseflow[static_cast<std::size_t>(domain.at(c.row - 1, c.column - 1))];
        EXPECT_EQ(groundwaterControlPointValues(domain, layer, release, c.row, c.column), c.expected)
            << c.row << " " << c.column;
    }
    EXPECT_EQ(groundwaterControlPointLine(2020, 3, 4, 5, {1.5, -8888.0, 2e-7, 0, 0, 0.25}),
              "2020\t3\t4\t5\t1.5\t-8888\t2e-07\t0\t0\t0.25\n");
}

TEST(GroundwaterStartState, LayerOneFollowsTheWaterTableAndTheSurfaceWater) {
    GroundwaterDomain domain = GroundwaterDomain::uniform(1, 4, 100.0);
    // The last cell lies outside the model, so it must come out as nodata although its elevation
    // and distance would give 199.
    domain.zone.set(3, domain.nodata);
    const std::vector<double> elevation{500.0, 400.0, 300.0, 200.0};
    const std::vector<double> distance{-2.0, 0.0, 0.0005, -1.0};
    const std::vector<double> pond{30.0, 40.0, 50.0, 0.0};
    const std::vector<double> silting{10.0, 20.0, -5.0, 0.0};
    const double nodata = domain.nodata;
    EXPECT_EQ(layerOneStartHeads(domain, elevation, distance, nullptr, nullptr),
              (std::vector<double>{498.0, 400.0, 300.0005, nodata}));
    // Ponded water (mm) counts only where the water table reaches the surface.
    const std::vector<double> withPond = layerOneStartHeads(domain, elevation, distance, &pond, &silting);
    EXPECT_DOUBLE_EQ(withPond[0], 498.0);
    // 40 mm of ponded water add 0.04 to the head of 400. The silting storage of 20 mm is passed as
    // well but must not be added on top.
    EXPECT_DOUBLE_EQ(withPond[1], 400.04);
    EXPECT_DOUBLE_EQ(withPond[2], 300.0005 + 0.05);
    // Without ponds the silting-up storage counts when positive.
    const std::vector<double> withSilting = layerOneStartHeads(domain, elevation, distance, nullptr, &silting);
    EXPECT_DOUBLE_EQ(withSilting[1], 400.02);
    EXPECT_DOUBLE_EQ(withSilting[2], 300.0005);

    std::vector<GroundwaterLayer> layers{GroundwaterLayer(domain, 0.0, 3.0, 1e-4, 0.1),
                                         GroundwaterLayer(domain, 0.0, 20.0, 1e-4, 0.1),
                                         GroundwaterLayer(domain, 0.0, 5.0, 1e-4, 0.1)};
    // Thickness applies cell by cell: the second layer's top here is 400 - 2.5 = 397.5, and the
    // third's is 397.5 - 20 = 377.5.
    layers[0].thickness[1] = 2.5;
    setUpperLimits(domain, elevation, layers);
    const auto tops = [&](std::size_t l) {
        CellValues values;
        for (std::size_t c = 0; c < 4; ++c) values.push_back(std::as_const(layers[l].top)[c]);
        return values;
    };
    EXPECT_EQ(tops(0), (CellValues{500.0, 400.0, 300.0, nodata}));
    EXPECT_EQ(tops(1), (CellValues{497.0, 397.5, 297.0, nodata}));
    EXPECT_EQ(tops(2), (CellValues{477.0, 377.5, 277.0, nodata}));
}

}  // namespace
