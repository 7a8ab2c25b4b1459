#pragma once
// A small model grid for the meteorological sub-models: a registry with the
// zone grid in entry 1 and the grids a test adds, the settings every
// sub-model receives and a control file in a scratch directory.  Also the
// sun position of the model's solar geometry, computed from its published
// equations for a date and an hour of local standard time.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/grid_registry.h"
#include "framework/memory_handling.h"
#include "framework/solar_geometry.h"
#include "framework/teilmodellklasse.h"
#include "support/test_support.h"

namespace meteotest {

struct SmallModel {
    testsupport::CapturedLog log;
    testsupport::TemporaryDirectory dir;
    GridRegistry registry;
    std::vector<std::unique_ptr<OwnedGrid>> grids;
    std::vector<int> zonePositions{0, 1, 2, 3};
    RowColumnRange ranges;
    std::vector<int> listed{0};
    std::vector<ZoneRecord> zoneTable;
    SubModelSettings settings;
    int nrows;
    int ncols;

    // inDomain(r, c) tells the domain cells (zone code 1 there).
    SmallModel(int rows, int cols, double cellsize, const std::function<bool(int, int)>& inDomain = {})
        : nrows(rows), ncols(cols) {
        ranges.assign(static_cast<std::size_t>(rows) + 1, ColumnRange{1, cols});
        ranges[0] = ColumnRange{};
        zoneTable.assign(2, ZoneRecord{});
        zoneTable[1][ZoneRecord::code] = 1;
        zoneTable[1][ZoneRecord::relativeArea] = 1.0;
        add("zonegrid", [&](int r, int c) { return !inDomain || inDomain(r, c) ? 1.0 : -9999.0; });
        settings.logger = log.get();
        settings.latitude = 47.5;
        settings.longitude = 15.0;
        settings.referenceMeridian = 15.0;
        settings.controlFileName = (dir.path() / "control.ini").string();
        settings.outputInterval = 1;
        settings.listedZones = &listed;
        settings.registry = &registry;
        settings.zonePositionByCode = &zonePositions;
        settings.zoneTable = &zoneTable;
        settings.rowColumnRange = &ranges;
        settings.zoneCount = 1;
        settings.largestZoneCode = 1;
        settings.ncols = cols;
        settings.nrows = rows;
        settings.firstRow = 1;
        settings.lastRow = rows;
        settings.xllcorner = 0.0;
        settings.yllcorner = 0.0;
        settings.cellsize = cellsize;
        settings.endYear = 2001;
        settings.endMonth = 12;
        settings.endDay = 31;
        settings.endHour = 24;
        settings.writeAsciiGrids = true;
        settings.outputDirectory = dir.path().string() + "/";
        settings.inputDirectory = dir.path().string() + "/";
    }

    // Registers a grid of value(r, c) in the first free entry; returns its rows.
    double** add(const std::string& name, const std::function<double(int, int)>& value) {
        auto grid = std::make_unique<OwnedGrid>(nullptr, 1, nrows, 1, ncols);
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) (*grid)[r][c] = value(r, c);
        const int index = registry.freeEntry();
        registry[index].grid = grid->rows();
        registry[index].gridName = name;
        registry[index].fileName = name;
        registry[index].firstRow = 1;
        registry[index].lastRow = nrows;
        registry.markUsed(index);
        grids.push_back(std::move(grid));
        return grids.back()->rows();
    }
    // Registers a grid of one value on the domain (nodata elsewhere) as the
    // configuration keeps it: unmade, read through a reader, made only by a
    // lookup by name.  madeCount counts the grids made.
    int addUniform(const std::string& name, double value, int* madeCount = nullptr) {
        const int index = registry.freeEntry();
        double** zone = registry[1].grid;
        registry[index].gridName = name;
        registry[index].fileName = name;
        registry[index].firstRow = 1;
        registry[index].lastRow = nrows;
        registry[index].uniform = GridRegistryEntry::UniformValue{value, zone, -9999.0};
        registry[index].makeOnLookup = [this, zone, value, madeCount] {
            auto grid = std::make_unique<OwnedGrid>(nullptr, 1, nrows, 1, ncols);
            for (int r = 1; r <= nrows; ++r)
                for (int c = 1; c <= ncols; ++c) (*grid)[r][c] = zone[r][c] == -9999.0 ? -9999.0 : value;
            if (madeCount) ++*madeCount;
            grids.push_back(std::move(grid));
            return grids.back()->rows();
        };
        registry.markUsed(index);
        return index;
    }
    // The grid as a module asks for it: a grid made on lookup is made now.
    double** ask(const std::string& name) {
        const int index = registry.lookup(name, false);
        return index > 0 ? registry[index].grid : nullptr;
    }
    // The grid as it stands; a grid made on lookup that no one asked for is none.
    double** grid(const std::string& name) const {
        const int index = registry.find(name, false);
        return index > 0 ? registry[index].grid : nullptr;
    }
    void control(const std::string& text) const { testsupport::writeFile(settings.controlFileName, text); }
    // Takes every free registry entry, so that nothing more can be registered.
    void fillRegistry() {
        for (int index = registry.freeEntry(); index < GridRegistry::refusedEntry; index = registry.freeEntry()) {
            registry[index].gridName = "taken" + std::to_string(index);
            registry.markUsed(index);
        }
    }
};

// The sun of the model's solar geometry at hour (local standard time) of the
// day, at latitude and longitude, with local time on the meridian 15 degrees.
struct Sun {
    double azimuth;
    double elevation;
    double zenith() const { return solar::modelPi / 2.0 - elevation; }
};
inline Sun sunAt(int day, int month, double hour, double latitude = 47.5, double longitude = 15.0) {
    static const int monthLength[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Equation of time in minutes on the first of each month.
    static const double firstOfMonth[14] = {11.3, -3.2, -13.6, -12.6, -4.2, 2.8, 2.5,
                                            -3.5, -6.3, -0.3, 10.0, 16.4, 11.3, -3.2};
    int before = 0;
    for (int m = 1; m < month; ++m) before += monthLength[m];
    const double declination = -23.4 * std::cos((day + before + 10) / 58.09155423);
    const double n = monthLength[month];
    const double eot = ((n - day + 1) / n) * firstOfMonth[month] / 60.0 + ((day - 1) / n) * firstOfMonth[month + 1] / 60.0;
    const solar::Position p = solar::position(declination, eot, latitude, longitude, 15.0, hour, solar::modelPi);
    return Sun{p.azimuth, p.elevation};
}

}  // namespace meteotest
