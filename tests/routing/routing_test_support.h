#pragma once
// A small model for the channel routing: a zone grid "zonegrid_soilmodel" of
// given subbasin codes in a registry, the settings a sub-model is built with,
// and a control file written from a "[routing_model]" section.  The water-level
// and discharge tables go to the working directory, so the scene makes its
// scratch directory the working directory while it lives.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/tracer_table.h"
#include "framework/grid_registry.h"
#include "framework/memory_handling.h"
#include "routing/abflussmodellklasse.h"
#include "support/test_support.h"

namespace routingtest {

namespace fs = std::filesystem;

// The section's values and descriptions; text() writes the control file.
struct RoutingSection {
    int flag = 1;
    int step = 60;
    std::string leading = "1 1000 3 1";  // qmin qmax intervals splitting
    std::string table = "routed.stat 2001";
    std::string observed = "none";
    std::string columns = "0";  // the count and its pairs
    std::string offset = "0";
    std::string descriptions;
    std::string after = "end of the routing descriptions\n";
    std::string text() const {
        std::ostringstream s;
        s << "[output_interval]\n24\n1\n0\n0\n\n[routing_model]\n"
          << flag << "\n"
          << step << "\n"
          << leading << "\n"
          << table << "\n"
          << observed << "\n"
          << columns << "\n"
          << offset << "\n"
          << descriptions << after;
        return s.str();
    }
};

// Ten channel values, all named, in their order.
inline std::string channelValues(double km, double kf, double bm, double bf, double dm, double mm, double mf,
                                 double slope, double length, double area) {
    std::ostringstream s;
    s << "(kh=" << km << ", kv=" << kf << ", Bh=" << bm << ", Bv=" << bf << ", Th=" << dm << ", Mh=" << mm
      << ", Mv=" << mf << ", I=" << slope << ", L=" << length << ", AE=" << area << ")";
    return s.str();
}
inline std::string someChannel() { return channelValues(1, 5, 5, 50, 2, 30, 20, 0.001, 2000, 4); }

struct RoutingScene {
    testsupport::CapturedLog log;
    testsupport::TemporaryDirectory dir;
    GridRegistry registry;
    std::unique_ptr<OwnedGrid> zoneGrid;
    std::vector<int> zonePositions;
    RowColumnRange ranges;
    std::vector<int> listed{0};
    std::vector<ZoneRecord> zoneTable;
    StatisticsDescriptorList descriptors = StatisticsDescriptorList(201);
    SubModelSettings settings;
    fs::path previousDirectory = fs::current_path();

    // codes: one row of subbasin codes per grid row (-9999 outside).
    explicit RoutingScene(const std::vector<std::vector<double>>& codes, double cellsize = 1000.0) {
        const int nrows = static_cast<int>(codes.size());
        const int ncols = static_cast<int>(codes.front().size());
        zoneGrid = std::make_unique<OwnedGrid>(nullptr, 1, nrows, 1, ncols);
        int largest = 0;
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) {
                const double v = codes[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)];
                (*zoneGrid)[r][c] = v;
                if (v > largest) largest = static_cast<int>(v);
            }
        for (const char* name : {"zonegrid", "zonegrid_soilmodel"}) {
            const int index = registry.freeEntry();
            registry[index].grid = zoneGrid->rows();
            registry[index].gridName = name;
            registry[index].fileName = name;
            registry[index].firstRow = 1;
            registry[index].lastRow = nrows;
            registry.markUsed(index);
        }
        ranges.assign(static_cast<std::size_t>(nrows) + 1, ColumnRange{1, ncols});
        ranges[0] = ColumnRange{};
        zonePositions.assign(static_cast<std::size_t>(largest) + 1, 0);
        zoneTable.assign(2, ZoneRecord{});
        settings.logger = log.get();
        settings.controlFileName = (dir.path() / "control.ini").string();
        settings.listedZones = &listed;
        settings.registry = &registry;
        settings.zonePositionByCode = &zonePositions;
        settings.zoneTable = &zoneTable;
        settings.rowColumnRange = &ranges;
        settings.zoneCount = 1;
        settings.largestZoneCode = largest;
        settings.ncols = ncols;
        settings.nrows = nrows;
        settings.firstRow = 1;
        settings.lastRow = nrows;
        settings.cellsize = cellsize;
        settings.endYear = 2001;
        settings.endMonth = 6;
        settings.endDay = 30;
        settings.endHour = 24;
        settings.outputDirectory = dir.path().string() + "/";
        settings.inputDirectory = dir.path().string() + "/";
        settings.statisticsDescriptors = &descriptors;
        settings.statisticsDescriptorCount = 200;
        fs::current_path(dir.path());
    }
    ~RoutingScene() { fs::current_path(previousDirectory); }

    // The module of the section (start 1 June 2001 at startHour:00), or the int
    // it threw.  tracers: the run's 1-based tracer table with tracerCount entries.
    std::unique_ptr<abflussmodellklasse> build(const RoutingSection& section, int& code, int tracerCount = 0,
                                               const TracerDescription* tracers = nullptr, int readGrids = 0,
                                               int startHour = 0) {
        testsupport::writeFile(settings.controlFileName, section.text());
        code = 0;
        try {
            return std::make_unique<abflussmodellklasse>(settings, 0, startHour, 1, 6, 2001, tracerCount, tracers, readGrids);
        } catch (int thrown) {
            code = thrown;
        }
        return nullptr;
    }
    std::string file(const std::string& name) const { return testsupport::readFile(dir.file(name)); }
    // Registers a grid of the zone grid's size with value(r, c).
    void add(const std::string& name, double (*value)(int, int)) {
        auto grid = std::make_unique<OwnedGrid>(nullptr, 1, settings.nrows, 1, settings.ncols);
        for (int r = 1; r <= settings.nrows; ++r)
            for (int c = 1; c <= settings.ncols; ++c) (*grid)[r][c] = value(r, c);
        const int index = registry.freeEntry();
        registry[index].grid = grid->rows();
        registry[index].gridName = name;
        registry[index].fileName = name;
        registry[index].firstRow = 1;
        registry[index].lastRow = settings.nrows;
        registry.markUsed(index);
        grids.push_back(std::move(grid));
    }
    std::vector<std::unique_ptr<OwnedGrid>> grids;
};

// Three subbasins 1, 2, 3 of 1, 1 and 2 cells of 1 km2.
inline std::vector<std::vector<double>> threeSubbasins() { return {{1, 2}, {3, 3}}; }

}  // namespace routingtest
