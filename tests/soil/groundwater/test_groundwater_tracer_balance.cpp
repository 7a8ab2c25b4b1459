// Tracer mass of an aquifer layer over many sub-steps, cell by cell: the
// load a cell holds at the end of a sub-step (its concentration times the
// water its head stands for) is the load it held at the start plus the loads
// its four faces and its well moved, each face's load summed here once from
// the transmissivities, the solved heads and the concentration of the cell
// the water comes from.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <vector>

#include "soil/groundwater/groundwater_solver.h"
#include "soil/test_aquifer_layer.h"

namespace {

// The start heads of a case: all below the layer's top, or about it, so that
// some cells are confined and others not.
struct StartHeads {
    const char* name;
    double base;     // head of the first cell (m)
    double fixed;    // the fixed head of the corner cell (m)
};

std::ostream& operator<<(std::ostream& out, const StartHeads& heads) { return out << heads.name; }

class GroundwaterTracerBalance : public ::testing::TestWithParam<StartHeads> {};

TEST_P(GroundwaterTracerBalance, EveryCellHoldsTheLoadItsFacesAndItsWellMovedOverManySubSteps) {
    const StartHeads heads = GetParam();
    TestAquiferLayer aquifer([&](int i, int j) { return heads.base + 0.3 * i + 0.2 * j; }, heads.fixed);
    auto [rows, columns, size, domain, settings, fixedCell, well, l] = aquifer.names();
    std::vector<double> concentration(domain.zone.size(), 0.0);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j) concentration[static_cast<std::size_t>(domain.at(i, j))] = 1.0 + i + 3.0 * (j % 3);
    concentration[static_cast<std::size_t>(aquifer.outside)] = domain.nodata;

    const std::size_t cells = domain.zone.size();
    auto water = [&](double h) { return size * size * aquifer.S * std::max(0.0, h - aquifer.bottom); };
    double largest = 0.0;
    for (int step = 0; step < 60; ++step) {
        aquifer.subStep();
        const std::vector<double> next =
            transportTracer(domain, l, nullptr, false, l.storage, settings.dt, TracerLayers{&concentration});

        // Every face once: the load it moves goes out of one cell into the other.
        std::vector<double> moved(cells, 0.0);
        auto face = [&](int c, int n, double transmissivity) {
            if (!domain.inDomain(c) || !domain.linked(c, n)) return;
            const auto a = static_cast<std::size_t>(c);
            const auto b = static_cast<std::size_t>(n);
            const double intoA = transmissivity * (l.h[b] - l.h[a]) / size * size * settings.dt;
            const double load = intoA * (intoA > 0.0 ? concentration[b] : concentration[a]);
            moved[a] += load;
            moved[b] -= load;
        };
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < columns; ++j) {
                const int c = domain.at(i, j);
                if (j + 1 < columns) face(c, domain.at(i, j + 1), l.tx[static_cast<std::size_t>(c)]);
                if (i + 1 < rows) face(c, domain.at(i + 1, j), l.ty[static_cast<std::size_t>(c)]);
            }
        moved[static_cast<std::size_t>(well)] += aquifer.wellRate * size * size * settings.dt * concentration[well];

        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < columns; ++j) {
                const int c = domain.at(i, j);
                const auto k = static_cast<std::size_t>(c);
                if (!domain.isActive(c) || c == fixedCell) continue;
                const double before = concentration[k] * water(l.hOld[k]);
                const double after = next[k] * water(l.h[k]);
                largest = std::max(largest, std::fabs(moved[k]));
                EXPECT_NEAR(after - before, moved[k], 1e-9 * before) << "step " << step << " cell " << i << " " << j;
            }
        concentration = next;
    }
    ASSERT_GT(largest, 1.0);  // the faces did move tracer
    // Where nothing concentrates it, no cell shows more than the largest
    // concentration it started with.
    for (std::size_t k = 0; k < cells; ++k) {
        if (domain.isActive(static_cast<int>(k))) {
            EXPECT_LE(concentration[k], 1.0 + 5.0 + 6.0 + 1e-12);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Heads, GroundwaterTracerBalance,
                         ::testing::Values(StartHeads{"below_the_top", 5.0, 4.5}, StartHeads{"about_the_top", 8.8, 9.5}),
                         [](const ::testing::TestParamInfo<StartHeads>& info) { return info.param.name; });

}  // namespace
