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
#include "config_test_support.h"
#include "framework/grid_registry.h"

namespace configtest {

class CatchmentTest : public ScratchTest {
protected:
    void SetUp() override {
        // A case may run SetUp again: the grids of an earlier run go with
        // their configuration, and the registry starts empty.
        ini.reset();
        registry.~GridRegistry();
        new (&registry) GridRegistry();
        ScratchTest::SetUp();
        const fs::path fixtures = fs::path(RUDAZARE_SOURCE_DIR) / "tests" / "config" / "fixtures" / "catchment";
        for (const auto& entry : fs::directory_iterator(fixtures))
            fs::copy_file(entry.path(), dir / entry.path().filename());
        fs::create_directories(dir / "output");
        control = readFile(dir / "catchment.ini");
        replace("$set $inpath = ./", "$set $inpath = " + dir.string() + "/");
        replace("$set $outpath = ./output/", "$set $outpath = " + (dir / "output").string() + "/");
    }
    void TearDown() override {
        ini.reset();
        ScratchTest::TearDown();
    }
    // Replaces the first occurrence of what in the control text (it must occur).
    void replace(const std::string& what, const std::string& with) {
        const auto at = control.find(what);
        ASSERT_NE(at, std::string::npos) << what;
        control.replace(at, what.size(), with);
    }
    // Writes a grid file of the catchment's geometry into the scratch directory.
    void writeGrid(const std::string& file, const std::vector<std::vector<double>>& rows) {
        std::string text = "ncols 6\nnrows 5\nxllcorner 3400000\nyllcorner 5200000\ncellsize 100\nNODATA_value -9999\n";
        for (const auto& row : rows) {
            for (double v : row) text += std::to_string(v) + " ";
            text += "\n";
        }
        writeFile(dir / file, text);
    }
    // Runs the steps up to and including the call that reports done (or the
    // given number of calls).  A thrown int is kept in error, the console in log text.
    void run(int calls = defaultini::initStepCount) {
        writeFile(dir / "catchment.ini", control);
        int code = -1;
        ini = std::make_unique<defaultini>(code, log.get(), path("catchment.ini"), &descriptors, 200, 2, &registry);
        ASSERT_EQ(code, 0);
        error = 0;
        bool done = false;
        try {
            for (int k = 0; k < calls && !done; ++k) ini->runInitStep(done);
        } catch (int thrown) {
            error = thrown;
        }
        console = takeConsole();
    }
    // The grid registered under name (fails the test when there is none).
    double** grid(const std::string& name) {
        const int p = registry.find(name, false);
        EXPECT_GT(p, 0) << name << " is not registered";
        return p > 0 ? registry[p].grid : nullptr;
    }

    static constexpr double nodata = -9999.0;
    std::string control;
    std::unique_ptr<defaultini> ini;
    StatisticsDescriptorList descriptors = StatisticsDescriptorList(201);
    GridRegistry registry;
    int error = 0;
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
