#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "catchment_support.h"
#include "config/process_regions.h"
#include "framework/memory_handling.h"
#include "shell/log/logger.h"

namespace {

using configtest::CatchmentTest;
using configtest::inCatchment;
constexpr double N = -9999.0;

// One division of an in-memory grid.
struct Division {
    explicit Division(const std::vector<std::vector<double>>& zones, const std::vector<std::vector<double>>& rivers = {},
                      const std::vector<std::vector<double>>& elevation = {})
        : n(static_cast<int>(zones.size())), m(static_cast<int>(zones[0].size())), log("/dev/null", 4, console) {
        zone = fill(zones);
        if (!rivers.empty()) river = fill(rivers);
        if (!elevation.empty()) height = fill(elevation);
        regions = OwnedGrid(nullptr, 1, n, 1, m);
        halo = OwnedGrid(nullptr, 1, n, 1, m);
        helper = OwnedGrid(nullptr, 1, n, 0, 2 * m);
        result = divideIntoProcessRegions(log, zone.rows(), river ? river.rows() : nullptr,
                                          height ? height.rows() : nullptr, regions.rows(), helper.rows(), halo.rows(),
                                          n, m, N);
    }
    OwnedGrid fill(const std::vector<std::vector<double>>& v) const {
        OwnedGrid g(nullptr, 1, n, 1, m);
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= m; ++c) g[r][c] = v[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)];
        return g;
    }
    std::vector<double> helperRow(int r, int elements) const {
        return std::vector<double>(helper[r], helper[r] + elements);
    }
    int n, m;
    std::ostringstream console;
    Logger log;
    OwnedGrid zone, river, height, regions, halo, helper;
    ProcessRegions result;
};

TEST(ProcessRegions, RegionsAndRunsOfEachRow) {
    struct Case {
        const char* what;
        std::vector<double> row;
        std::vector<double> helper;  // elements 0 .. 2 * ncols
    };
    const Case cases[] = {
        {"leading nodata", {N, 1, 1, 1}, {1, 0, 3, 0, 0, 0, 0, 0, 0}},
        {"one hole", {1, 1, N, 1}, {0, 0, 2, N, 1, 0, 1, 0, 0}},
        // Alternating cells need every element of the row.
        {"alternating", {1, N, 1, N}, {0, 0, 1, N, 1, 0, 1, N, 1}},
        {"no domain", {N, N, N, N}, {4, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& k : cases) {
        Division d({k.row, k.row});
        EXPECT_EQ(d.helperRow(1, 9), k.helper) << k.what;
        int domain = 0;
        for (int c = 1; c <= 4; ++c) {
            EXPECT_EQ(d.regions[1][c], k.row[static_cast<std::size_t>(c - 1)] == N ? N : 0.0) << k.what;
            EXPECT_EQ(d.halo[1][c], N) << k.what;
            domain += k.row[static_cast<std::size_t>(c - 1)] != N;
        }
        ASSERT_EQ(d.result.cellsPerRegion.size(), 1u);
        EXPECT_EQ(d.result.cellsPerRegion[0], 2 * domain) << k.what;
        EXPECT_EQ(d.result.firstRow, 1);
        EXPECT_EQ(d.result.lastRow, 2);
    }
}

// The process's cells through the region grid's reader, for process 1 in a
// 2 x 3 grid whose cell (1, 2) lies outside the domain: no grid (every cell),
// a grid of one value kept unmade (the domain cells when the value is the
// process's, none otherwise; the grid is made only for code that needs the
// grid itself and the value is another process's), and a made grid of two
// regions.
TEST(ProcessRegions, ReaderOfTheProcessCells) {
    enum Kind { none, uniform, made };
    struct Case {
        const char* what;
        Kind kind;
        double value;  // uniform: the value; made: region of row 2 (row 1 is 1)
        std::vector<bool> contains;  // cells row by row, domain and outside
        bool wholeDomain;
        bool gridMade;  // after gridUnlessWholeDomain
    };
    const Case cases[] = {
        {"no grid", none, 0, {true, true, true, true, true, true}, true, false},
        {"one value, this process", uniform, 1, {true, false, true, true, true, true}, true, false},
        {"one value, another process", uniform, 0, {false, false, false, false, false, false}, false, true},
        {"two regions", made, 0, {true, false, true, false, false, false}, false, true},
    };
    for (const Case& k : cases) {
        GridRegistry registry;
        OwnedGrid zone(nullptr, 1, 2, 1, 3), grid(nullptr, 1, 2, 1, 3);
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c) {
                zone[r][c] = r == 1 && c == 2 ? N : 1.0;
                grid[r][c] = zone[r][c] == N ? N : r == 1 ? 1.0 : k.value;
            }
        registry[1].grid = zone.rows();
        registry.markUsed(1);
        int madeCount = 0;
        if (k.kind != none) {
            registry[2].gridName = "MPIRegions";
            registry.markUsed(2);
            if (k.kind == made) registry[2].grid = grid.rows();
            if (k.kind == uniform) {
                registry[2].uniform = GridRegistryEntry::UniformValue{k.value, zone.rows(), N};
                registry[2].makeOnLookup = [&] {
                    ++madeCount;
                    return grid.rows();
                };
            }
        }
        const ProcessRegionReader cells(&registry, 1);
        EXPECT_EQ(static_cast<bool>(cells), k.kind != none) << k.what;
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c)
                EXPECT_EQ(cells.contains(r, c), k.contains[static_cast<std::size_t>(3 * (r - 1) + c - 1)])
                    << k.what << " " << r << "," << c;
        EXPECT_EQ(cells.wholeDomain(), k.wholeDomain) << k.what;
        EXPECT_EQ(madeCount, 0) << k.what;
        double** forCode = cells.gridUnlessWholeDomain(&registry);
        EXPECT_EQ(forCode != nullptr, k.gridMade) << k.what;
        if (forCode) {
            EXPECT_EQ(forCode, grid.rows()) << k.what;
        }
        EXPECT_EQ(madeCount, k.kind == uniform && k.gridMade ? 1 : 0) << k.what;
    }
}

// The halo of region 0 in a grid of two regions: the region-1 cells among
// the eight neighbours of a region-0 cell, by hand; nodata everywhere else.
TEST(ProcessRegions, HaloHoldsTheNeighbouringCellsOfOtherRegions) {
    const std::vector<std::vector<double>> regionRows = {{0, 0, 1, 1}, {0, N, 1, 1}, {1, 1, 1, N}};
    const std::vector<std::vector<double>> haloRows = {{N, N, 1, N}, {N, N, 1, N}, {1, 1, N, N}};
    const auto at = [](const std::vector<std::vector<double>>& rows, int r, int c) {
        return rows[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)];
    };
    OwnedGrid regions(nullptr, 1, 3, 1, 4), halo(nullptr, 1, 3, 1, 4);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) regions[r][c] = at(regionRows, r, c);
    fillProcessRegionHalo(regions.rows(), halo.rows(), 3, 4, N, 0);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) EXPECT_EQ(halo[r][c], at(haloRows, r, c)) << r << "," << c;
}

TEST(ProcessRegions, RiverLinksByCountWithTheirCellsFromTheTop) {
    // Link 5 with 3 cells, link 2 with 7 cells; one nodata cell outside the domain.
    const std::vector<std::vector<double>> zones = {{1, 1, 1, 1, N}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}};
    const std::vector<std::vector<double>> rivers = {{5, 2, 2, 0, 9}, {5, 2, 2, 0, 0}, {5, 2, 2, 2, N}};
    const std::vector<std::vector<double>> heights = {{30, 17, 16, 0, 0}, {20, 15, 14, 0, 0}, {10, 13, 12, 11, 0}};
    Division d(zones, rivers, heights);
    EXPECT_EQ(d.result.regularCells, 4);
    EXPECT_EQ(d.result.riverCells, 10);
    ASSERT_EQ(d.result.links.size(), 2u);
    EXPECT_EQ(d.result.links[0].linkNumber, 2);
    EXPECT_EQ(d.result.links[1].linkNumber, 5);
    const std::vector<double> expectedHeights[] = {{17, 16, 15, 14, 13, 12, 11}, {30, 20, 10}};
    for (std::size_t k = 0; k < 2; ++k) {
        RiverLink& link = d.result.links[k];
        EXPECT_EQ(link.process, 0);
        EXPECT_EQ(link.cellCount, static_cast<int>(expectedHeights[k].size()));
        const auto& cells = link.getCells();
        ASSERT_EQ(cells.size(), expectedHeights[k].size());
        for (std::size_t i = 0; i < cells.size(); ++i) {
            EXPECT_EQ(cells[i].elevation, expectedHeights[k][i]) << link.linkNumber;
            EXPECT_EQ(cells[i].position, static_cast<int>(i));
            EXPECT_EQ(cells[i].link, link.linkNumber);
            EXPECT_EQ(cells[i].region, 0);
        }
        EXPECT_EQ(link.getLastCell().elevation, expectedHeights[k].back());
    }
    const std::string log = d.console.str();
    EXPECT_NE(log.find("MPI regular cells: 4\nMPI river cells: 10\n"), std::string::npos) << log;
    EXPECT_NE(log.find("MPI num cells: 4 for instance: 0\n + link cells: 7 for river link 2\n"
                       " + link cells: 3 for river link 5\n        total: 14 for instance 0\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(d.result.cellsPerRegion[0], 14);
    // The one process sends its river-link cells to itself and receives
    // them, link after link from the top; cells at 0 are no river cells.
    const CellList walk = {{1, 2}, {1, 3}, {2, 2}, {2, 3}, {3, 2}, {3, 3}, {3, 4}, {1, 1}, {2, 1}, {3, 1}};
    EXPECT_EQ(d.result.sendList, std::vector<CellList>{walk});
    EXPECT_EQ(d.result.receiveList, std::vector<CellList>{walk});
}

TEST(ProcessRegions, RiverLinkCellList) {
    RiverLink link(4);
    link.addCell(RiverCell{1, 2, 4, 0, 0, 100.0, 0});
    link.addCell(RiverCell{2, 2, 4, 0, 0, 90.0, 1});
    EXPECT_EQ(link.cellCount, 2);
    EXPECT_EQ(link.getLastCell().elevation, 90.0);
    link.setCells({RiverCell{3, 3, 4, 0, 0, 5.0, 0}});
    EXPECT_EQ(link.cellCount, 1);
    EXPECT_EQ(link.getCells().front().row, 3);
}

TEST_F(CatchmentTest, ProcessRegionsOfTheCatchment) {
    run();
    ASSERT_EQ(error, 0) << console;
    // The three grids follow the standard grids, without file names.
    const int p = registry.find("MPIRegions", false);
    EXPECT_EQ(p, 7);
    EXPECT_EQ(registry[p + 1].gridName, "MPIHelper");
    EXPECT_EQ(registry[p + 2].gridName, "MPIHalo");
    EXPECT_EQ(registry[p].fileName, "");
    for (int r = 1; r <= 5; ++r)
        for (int c = 1; c <= 6; ++c) EXPECT_EQ(grid("MPIRegions")[r][c], inCatchment(r, c) ? 0.0 : N);
    const std::vector<double> row3 = {0, 0, 2, N, 1, 0, 3};
    EXPECT_EQ(std::vector<double>(grid("MPIHelper")[3], grid("MPIHelper")[3] + 7), row3);

    const ProcessRegions& regions = ini->getProcessRegions();
    EXPECT_EQ(regions.cellsPerRegion, std::vector<int>{25});
    ASSERT_EQ(regions.links.size(), 2u);
    // Link 2 along row 4 (4 cells, rising to the east), link 5 down column 5.
    RiverLink link2 = regions.links[0], link5 = regions.links[1];
    EXPECT_EQ(link2.linkNumber, 2);
    EXPECT_EQ(link5.linkNumber, 5);
    std::vector<int> columns, rows;
    for (const RiverCell& cell : link2.getCells()) columns.push_back(cell.column);
    for (const RiverCell& cell : link5.getCells()) rows.push_back(cell.row);
    EXPECT_EQ(columns, (std::vector<int>{4, 3, 2, 1}));
    EXPECT_EQ(rows, (std::vector<int>{1, 2, 3}));
    EXPECT_NE(console.find("MPI regular cells: 18\nMPI river cells: 7\nMPI num cells: 18 for instance: 0\n"),
              std::string::npos)
        << console;
}

// No module reads the halo: it is made from the regions when asked for; with
// one process no other region borders the domain.
TEST_F(CatchmentTest, HaloIsMadeWhenAskedFor) {
    run();
    ASSERT_EQ(error, 0) << console;
    const int p = registry.findWithoutMaking("MPIHalo");
    ASSERT_GT(p, 0);
    EXPECT_EQ(registry[p].grid, nullptr);
    double** halo = grid("MPIHalo");
    ASSERT_NE(halo, nullptr);
    for (int r = 1; r <= 5; ++r)
        for (int c = 1; c <= 6; ++c) EXPECT_EQ(halo[r][c], N) << r << "," << c;
}

}  // namespace
