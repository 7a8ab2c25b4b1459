#pragma once
// A run of the program on the minimal catchment (4 x 3 cells of 1 km, one
// day in hourly steps, temperature and precipitation interpolated): a test
// replaces sections, station files and the elevation grid, runs it and reads
// the grids of the last step.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace meteotest {

struct ProgramRun {
    testsupport::TemporaryDirectory dir;
    std::string control;
    std::string output;

    ProgramRun() {
        namespace fs = std::filesystem;
        const fs::path fixtures = fs::path(RUDAZARE_SOURCE_DIR) / "tests" / "config" / "fixtures";
        fs::create_directories(dir.path() / "output");
        for (const char* file :
             {"zones.asc", "elevation.asc", "landuse.asc", "soil.asc", "temperature.dat", "precipitation.dat"})
            fs::copy_file(fixtures / file, dir.file(file));
        control = testsupport::readFile(fixtures / "minimal.ini");
    }
    // Replaces the section "[name]" (up to the next blank line) by text.
    void section(const std::string& name, const std::string& text) {
        const std::size_t at = control.find("\n[" + name + "]\n");
        ASSERT_NE(at, std::string::npos) << name;
        const std::size_t end = control.find("\n\n", at + 1);
        control.replace(at + 1, end - at - 1, text);
    }
    // Replaces the first occurrence of what in the control file.
    void replace(const std::string& what, const std::string& by) {
        const std::size_t at = control.find(what);
        ASSERT_NE(at, std::string::npos) << what;
        control.replace(at, what.size(), by);
    }
    // The elevation model: rows north to south, "-9999" outside the domain
    // (the domain is that of the zone grid).
    void elevation(const std::string& rows) {
        dir.write("elevation.asc", "ncols 4\nnrows 3\nxllcorner 3400000\nyllcorner 5200000\ncellsize 1000\n"
                                   "NODATA_value -9999\n" + rows);
    }
    int run(int threads = 0) {
        dir.write("run.ini", control);
        const std::string environment = threads > 0 ? "OMP_NUM_THREADS=" + std::to_string(threads) + " " : "";
        return testsupport::runProgramIn(dir.path(), "run.ini", output, environment);
    }
    // Cells [row][col] (1-based) of an ASCII grid of the output directory.
    std::vector<std::vector<double>> grid(const std::string& name) const {
        std::istringstream in(testsupport::readFile(dir.path() / "output" / name));
        std::string key;
        double ignored = 0.0;
        for (int k = 0; k < 6; ++k) in >> key >> ignored;
        std::vector<std::vector<double>> cells(4, std::vector<double>(5, 0.0));
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) in >> cells[r][c];
        return cells;
    }
    std::string file(const std::string& name) const { return testsupport::readFile(dir.path() / "output" / name); }
};

// The point of cell (r, c) that the interpolators use: its lower left corner.
inline double cellX(int c) { return 3400000.0 + (c - 1) * 1000.0; }
inline double cellY(int r) { return 5200000.0 + (3 - r) * 1000.0; }

// A station file of the stations (elevation, x, y), every hour of the day
// holding values.
struct StationEntry {
    double elevation, x, y, value;
};
inline std::string stationFile(const std::vector<StationEntry>& stations) {
    std::string e = "YY MM DD HH", x = e, y = e, names = e, values;
    for (const StationEntry& s : stations) {
        e += " " + std::to_string(s.elevation);
        x += " " + std::to_string(s.x);
        y += " " + std::to_string(s.y);
        names += " s";
        values += " " + std::to_string(s.value);
    }
    std::string text = "stations\n" + e + "\n" + x + "\n" + y + "\n" + names + "\n";
    for (int h = 1; h <= 24; ++h) text += "2001 1 1 " + std::to_string(h) + values + "\n";
    return text;
}

// An interpolator section with the method line, the station file line and
// the method's parameter line; the result grid is written every step, the
// limits are -100 and 100 with the idw fraction and weight 2.
inline std::string interpolatorSection(const std::string& name, const std::string& methodLines,
                                       const std::string& fraction = "0") {
    return "[" + name + "]\n" + methodLines + "\n" + name + ".asc\n1\n1.0\n" + name + ".stat 0\n998\n2\n" + fraction +
           "\n100000\n0\n1\n-100\n-100\n100\n100\n0";
}

}  // namespace meteotest
