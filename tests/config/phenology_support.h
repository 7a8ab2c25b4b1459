#pragma once
// The fixture of the spin-up, periodic-grid, variable-grid and phenology
// tests: tests/config/fixtures/phenology, a 4 x 3 grid of two subbasins under
// grass (code 10) and forest (code 20), started on 1 July 2001 at hourly
// steps.  Domain cells: all but row 1 column 4 and row 3 column 1.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "config/defaultini.h"
#include "config_test_support.h"
#include "framework/grid_registry.h"
#include "framework/zonal_statistic.h"

namespace phenologytest {

namespace fs = std::filesystem;
using configtest::readFile;
using configtest::writeFile;

inline constexpr double nodata = -9999.0;

// A 4 x 3 grid of the fixture's geometry with the given cell rows.
inline std::string gridText(const std::string& rows) {
    return "ncols 4\nnrows 3\nxllcorner 3400000\nyllcorner 5200000\ncellsize 1000\nNODATA_value -9999\n" + rows;
}

class FixtureTest : public configtest::ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        const fs::path fixtures = fs::path(RUDAZARE_SOURCE_DIR) / "tests" / "config" / "fixtures" / "phenology";
        for (const auto& entry : fs::directory_iterator(fixtures))
            fs::copy_file(entry.path(), dir / entry.path().filename());
        fs::create_directories(dir / "output");
        control = readFile(dir / "phenology.ini");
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
    // Replaces the text from the header of section up to the next section.
    void replaceSection(const std::string& section, const std::string& text) {
        const auto begin = control.find(section + "\n");
        ASSERT_NE(begin, std::string::npos) << section;
        auto end = control.find("\n[", begin + section.size());
        end = end == std::string::npos ? control.size() : end + 1;
        control.replace(begin, end - begin, section + "\n" + text + "\n");
    }
    // Adds lines to "[standard_grids]" (the count grows by their number).
    void addStandardGrids(const std::vector<std::string>& lines) {
        const std::string header = "[standard_grids]\n3\n";
        std::string text = "[standard_grids]\n" + std::to_string(3 + lines.size()) + "\n";
        for (const std::string& line : lines) text += line + "\n";
        replace(header, text);
    }
    // Runs every initialisation step; a thrown int is kept in error.
    void run() {
        writeFile(dir / "phenology.ini", control);
        int code = -1;
        ini = std::make_unique<defaultini>(code, log.get(), path("phenology.ini"), &descriptors, 200, 2, &registry);
        ASSERT_EQ(code, 0);
        error = 0;
        bool done = false;
        try {
            for (int k = 0; k < defaultini::initStepCount && !done; ++k) ini->runInitStep(done);
        } catch (int thrown) {
            error = thrown;
        }
        consoleText = takeConsole();
    }
    // The int an operation throws, 0 when it returns.
    template <typename F>
    int thrownBy(F&& f) {
        try {
            f();
        } catch (int code) {
            return code;
        }
        return 0;
    }
    double** grid(const std::string& name) {
        const int p = registry.find(name, false);
        EXPECT_GT(p, 0) << name << " is not registered";
        return p > 0 ? registry[p].grid : nullptr;
    }
    // The 12 cells of a grid, row by row.
    std::vector<double> cells(double** g) const {
        std::vector<double> v;
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) v.push_back(g[r][c]);
        return v;
    }
    // The cells of an ASCII grid file written by the model.
    std::vector<double> cellsOf(const fs::path& file) {
        return testsupport::asciiGridCells(file);
    }

    std::string control;
    std::unique_ptr<defaultini> ini;
    StatisticsDescriptorList descriptors = StatisticsDescriptorList(201);
    GridRegistry registry;
    int error = 0;
    std::string consoleText;
};

}  // namespace phenologytest
