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
#include "control_fixture_support.h"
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

class FixtureTest : public configtest::ControlFixtureTest {
protected:
    FixtureTest() : ControlFixtureTest("phenology", "phenology.ini") {}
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
    void run() { runInitSteps(); }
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
};

}  // namespace phenologytest
