// Water balance of an aquifer layer over many sub-steps, cell by cell: the
// storage change of every free cell equals the water its four faces and its
// well moved, summed here from the transmissivities and the solved heads.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "soil/groundwater/groundwater_solver.h"
#include "soil/test_aquifer_layer.h"

namespace {

TEST(GroundwaterBalance, EveryCellStoresWhatItsFacesAndItsWellMovedOverManySubSteps) {
    // Heads about the layer's top: some cells confined, some not.
    TestAquiferLayer aquifer([](int i, int j) { return 9.0 + 0.3 * i + 0.1 * j; }, 9.5);
    auto [rows, columns, size, domain, settings, fixedCell, well, l] = aquifer.names();

    const std::size_t cells = domain.zone.size();
    std::vector<double> stored(cells, 0.0);
    std::vector<double> moved(cells, 0.0);
    std::vector<double> exchanged(cells, 0.0);
    for (int step = 0; step < 40; ++step) {
        const std::vector<double> water = aquifer.subStep();
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < columns; ++j) {
                const int c = domain.at(i, j);
                const auto k = static_cast<std::size_t>(c);
                if (!domain.isActive(c) || c == fixedCell) continue;
                // Volume through each face with the sub-step's end heads.
                double in = 0.0;
                auto face = [&](int n, double t, double across, double along) {
                    if (n < 0 || !domain.linked(c, n)) return;
                    in += t * (l.h[static_cast<std::size_t>(n)] - l.h[k]) / across * along * settings.dt;
                };
                face(i > 0 ? domain.at(i - 1, j) : -1,
                     i > 0 ? l.ty[static_cast<std::size_t>(domain.at(i - 1, j))] : 0.0, size, size);
                face(j + 1 < columns ? domain.at(i, j + 1) : -1, l.tx[k], size, size);
                face(i + 1 < rows ? domain.at(i + 1, j) : -1, l.ty[k], size, size);
                face(j > 0 ? domain.at(i, j - 1) : -1,
                     j > 0 ? l.tx[static_cast<std::size_t>(domain.at(i, j - 1))] : 0.0, size, size);
                if (c == well) in += aquifer.wellRate * size * size * settings.dt;
                stored[k] += aquifer.S * size * size * (l.h[k] - l.hOld[k]);
                moved[k] += in;
                // What the balance counted as the cell's exchange.
                const double b = l.hOld[k] - l.top[k] + l.thickness[k];  // start head above the bottom
                exchanged[k] += water[k] - size * size * aquifer.S * std::max(0.0, b);
                EXPECT_NEAR(aquifer.balance[k], 0.0, 1e-6) << "step " << step << " cell " << i << " " << j;
            }
    }
    double largest = 0.0;
    for (std::size_t k = 0; k < cells; ++k) largest = std::max(largest, std::fabs(moved[k]));
    ASSERT_GT(largest, 1.0);  // m3: the layer did move water
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j) {
            const int c = domain.at(i, j);
            if (!domain.isActive(c) || c == fixedCell) continue;
            const auto k = static_cast<std::size_t>(c);
            EXPECT_NEAR(stored[k], moved[k], 1e-7 * largest) << i << " " << j;
            EXPECT_NEAR(exchanged[k], moved[k], 1e-7 * largest) << i << " " << j;
        }
    // The zone-2 cell exchanges with nothing but its own zone: no other
    // zone 2 cell exists, so it keeps its water.
    EXPECT_NEAR(moved[static_cast<std::size_t>(domain.at(4, 6))], 0.0, 0.0);
}

}  // namespace
