#pragma once
// The fixture catchment of the model-grid tests: a 6 x 5 grid of three
// subbasins with holes in its domain (tests/config/fixtures/catchment), run
// through the configuration's initialisation steps in a scratch directory.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "config/defaultini.h"
#include "control_fixture_support.h"
#include "framework/grid_registry.h"

namespace configtest {

class CatchmentTest : public ControlFixtureTest {
protected:
    CatchmentTest() : ControlFixtureTest("catchment", "catchment.ini") {}
    // Writes a grid file of the catchment's geometry into the scratch directory.
    void writeGrid(const std::string& file, const std::vector<std::vector<double>>& rows) {
        std::string text = "ncols 6\nnrows 5\nxllcorner 3400000\nyllcorner 5200000\ncellsize 100\nNODATA_value -9999\n";
        for (const auto& row : rows) {
            for (double v : row) text += std::to_string(v) + " ";
            text += "\n";
        }
        writeFile(dir / file, text);
    }
    // The steps as runInitSteps, the console text in console.
    void run(int calls = defaultini::initStepCount) {
        runInitSteps(calls);
        console = consoleText;
    }

    static constexpr double nodata = -9999.0;
    std::string console;
};

// The catchment's zone grid (row 1 in the north).
inline const std::vector<std::vector<int>>& catchmentZones() {
    static const std::vector<std::vector<int>> zones = {{-9999, 1, 1, 2, 2, -9999},
                                                        {1, 1, 1, 2, 2, 2},
                                                        {1, 1, -9999, 2, 2, 2},
                                                        {3, 3, 3, 3, 2, 2},
                                                        {-9999, 3, 3, 3, 3, -9999}};
    return zones;
}
inline bool inCatchment(int row, int column) {
    return catchmentZones()[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)] != -9999;
}

}  // namespace configtest
