// The regional superposition on a small grid of two zones and two regions:
// region-weighted sums of registry grids, blended over the region layers,
// their grid files and zone tables, and the checks of the section.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/parallel_loops.h"
#include "meteo/regional_superposition.h"
#include "radiation_test_support.h"

namespace {

using meteotest::SmallModel;
using testsupport::throwsCode;

// 3 rows x 4 columns of 1 km; cell (1, 1) outside the domain.  Zone 1 in
// columns 1 and 2, zone 2 in columns 3 and 4; region 1 in rows 1 and 2,
// region 2 in row 3.  Row 2 blends its region 1 (0.7) with region 2 (0.3).
struct TwoRegions {
    SmallModel m{3, 4, 1000.0, [](int r, int c) { return !(r == 1 && c == 1); }};
    RegionTable regions;
    // Rows of the two input grids registered in the constructor. The tests compute their expected
    // values from these, so expectation and module start from the same cells.
    double** t = nullptr;
    double** p = nullptr;

    // Any count other than 2 takes the branch with one region and a single layer. The model m must
    // already hold its zone grid here, which is why the grid is looked up before anything is
    // added.
    explicit TwoRegions(int regionCount = 2) {
        double** zone = m.grid("zonegrid");
        // The nodata cell keeps -9999, so that the zones cover 11 of the 12 cells: five in zone 1
        // and six in zone 2.
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c)
                if (zone[r][c] != -9999.0) zone[r][c] = c <= 2 ? 1.0 : 2.0;
        // Records are indexed by zone code, which starts at 1, so two zones need three records and
        // record 0 stays empty.
        m.zoneTable.assign(3, ZoneRecord{});
        for (int z = 1; z <= 2; ++z) {
            m.zoneTable[static_cast<std::size_t>(z)][ZoneRecord::code] = z;
            m.zoneTable[static_cast<std::size_t>(z)][ZoneRecord::relativeArea] = 0.5;
        }
        m.settings.zoneCount = 2;
        m.settings.largestZoneCode = 2;
        regions.count = regionCount;
        regions.largestCode = regionCount;
        // The index is the region code and the value its position, so the vector has largestCode +
        // 1 elements and element 0 is a filler. A code above largestCode has no element here.
        regions.positionByCode = regionCount == 2 ? std::vector<int>{0, 1, 2} : std::vector<int>{0, 1};
        if (regionCount == 2) {
            // Layer 1 names the main region of a cell and layer 2 the one blended in, with region
            // 0 and weight 0 where there is none. The weights of both layers add up to 1 in each
            // row: 1 + 0, 0.7 + 0.3 and 1 + 0.
            m.add("regression_regions", [](int r, int) { return r <= 2 ? 1.0 : 2.0; });
            m.add("regression_weights1", [](int r, int) { return r == 2 ? 0.7 : 1.0; });
            m.add("regression_regions2", [](int r, int) { return r == 2 ? 2.0 : 0.0; });
            m.add("regression_weights2", [](int r, int) { return r == 2 ? 0.3 : 0.0; });
        } else {
            m.add("regression_regions", [](int, int) { return 1.0; });
            // The weight differs from cell to cell, as 0.73 in cell (2, 3), so a mixed-up row or
            // column would show in the result. It is below 1, so the single layer does not pass
            // the values through unchanged.
            m.add("regression_weights1", [](int r, int c) { return 0.5 + 0.1 * r + 0.01 * c; });
        }
        t = m.add("temperature", [](int r, int c) { return 10.0 + r + 0.25 * c; });
        p = m.add("precipitation", [](int r, int c) { return 2.0 * r - 0.5 * c; });
    }
    // The first value under the heading switches the module on. The test of the switched-off
    // module therefore writes its section itself, with 0 in that place.
    void control(const std::string& body) { m.control("[RegionalSuperposition]\n1\n60\n" + body); }
    std::string output(const std::string& name) const {
        return testsupport::readFile(m.dir.path() / name);
    }
};

// The last line of a table, split into its fields.
std::vector<std::string> lastRow(const std::string& table) {
    std::istringstream in(table);
    std::string line, last;
    // Blank lines are passed over, so one at the end of the table does not hide the last row. A
    // table without any text gives an empty list.
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    std::istringstream fields(last);
    std::vector<std::string> out;
    for (std::string f; fields >> f;) out.push_back(f);
    return out;
}

TEST(RegionalSuperposition, DifferenceOfTwoGridsWithItsGridFileAndZoneMeans) {
    TwoRegions w;
    // Layer weights 1 in every cell: region 2 of row 2 moved into layer 1.
    double** w1 = w.m.grid("regression_weights1");
    double** w2 = w.m.grid("regression_weights2");
    // Layer 2 still names region 2 in row 2, but with weight 0 it adds nothing. All 11 cells then
    // get the plain difference, although the fixture blends row 2.
    for (int c = 1; c <= 4; ++c) {
        w1[2][c] = 1.0;
        w2[2][c] = 0.0;
    }
    // The difference comes from the signs of the region weights: 1 for temperature and -1 for
    // precipitation in both regions. Cell (2, 2) gives 12.5 - 3.0 = 9.5.
    w.control("NumberOfEntities = 1;\n"
              "difference {\n"
              "  entityinputgrid = temperature;\n  regions = 1, 2;\n  weights = 1, 1;\n"
              "  entityinputgrid = precipitation;\n  regions = 1, 2;\n  weights = -1, -1;\n"
              "  outputgrid = difference.asc;\n  writecode = 2;\n  outputtable = difference.txt;\n  statcode = 2001;\n"
              "}\n");
    RegionalSuperposition module(w.m.settings, &w.regions);
    ASSERT_EQ(module.getEntities().size(), 1u);
    // The 12 and the 2001 return in the name of the grid file, difference_20010101.1200.
    module.computeStep(0, 12, 1, 1, 2001);
    module.writeOutput();
    // The result is a registry grid under the name of the output file without its extension. It
    // has to be read before releaseModule, which takes it out of the registry again.
    double** out = w.m.grid("difference");
    ASSERT_NE(out, nullptr);
    double zoneSum[3] = {0, 0, 0};
    int zoneCells[3] = {0, 0, 0};
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) {
            if (r == 1 && c == 1) {
                EXPECT_EQ(out[r][c], -9999.0);
                continue;
            }
            EXPECT_NEAR(out[r][c], w.t[r][c] - w.p[r][c], 1e-12) << r << "," << c;
            const int z = c <= 2 ? 1 : 2;
            zoneSum[z] += w.t[r][c] - w.p[r][c];
            ++zoneCells[z];
        }
    // The grid file of the step, dated.
    const std::vector<double> cells = testsupport::asciiGridCells(w.m.dir.path() / "difference_20010101.1200");
    // The file holds all 12 cells, the one outside the domain included. They are listed by row
    // from index 0, so cell (2, 2) is at (2 - 1) * 4 + (2 - 1) = 5. The tolerance is wider than
    // for the grid in memory because the text is rounded.
    ASSERT_EQ(cells.size(), 12u);
    EXPECT_NEAR(cells[5], w.t[2][2] - w.p[2][2], 1e-4);
    module.releaseModule();
    EXPECT_EQ(w.m.grid("difference"), nullptr);
    // The table: its header names the entity and the module; the row holds
    // the zone means and the mean of the whole area.
    const std::string table = w.output("difference.txt");
    EXPECT_NE(table.find("difference_submodel:RegionalSuperposition"), std::string::npos) << table;
    const std::vector<std::string> row = lastRow(table);
    // Four leading fields, one mean for each of the two zones and the mean of the area.
    ASSERT_EQ(row.size(), 7u) << table;
    EXPECT_NEAR(std::stod(row[4]), zoneSum[1] / zoneCells[1], 1e-4);
    EXPECT_NEAR(std::stod(row[5]), zoneSum[2] / zoneCells[2], 1e-4);
    // The area mean counts cells, not zones: (45 + 63.75) / 11 = 9.886. Weighting the zone means
    // 9.0 and 10.625 by the relative areas of 0.5 would give 9.8125, well outside the tolerance.
    EXPECT_NEAR(std::stod(row[6]), (zoneSum[1] + zoneSum[2]) / 11.0, 1e-4);
}

TEST(RegionalSuperposition, RegionWeightsBlendOverTheLayers) {
    // The grid is small: its loops run in parallel only when told to.
    const ParallelThresholdForTest everyLoopInParallel(0);
    // Each run builds its own model and module, so the second result owes nothing to the first.
    // All 12 cells are returned, the nodata cell included.
    auto run = [](int threads) {
        TwoRegions w;
        // The lists are separated by a comma with a blank, a blank alone or a comma alone, and all
        // three forms have to be read as two values.
        w.control("NumberOfEntities = 1;\n"
                  "blend { entityinputgrid = temperature; regions = 1, 2; weights = 2, 3;\n"
                  "  entityinputgrid = precipitation; regions = 1 2; weights = 0.5,-1;\n"
                  "  outputgrid = blend.asc; writecode = 0; outputtable = blend.txt; statcode = 0; }\n");
        RegionalSuperposition module(w.m.settings, &w.regions);
        // The thread count is a setting of the whole process. It is changed for the step alone and
        // put back at once, so that later tests keep theirs.
        const int before = omp_get_max_threads();
        omp_set_num_threads(threads);
        module.computeStep(0, 1, 1, 1, 2001);
        omp_set_num_threads(before);
        double** out = w.m.grid("blend");
        std::vector<double> cells;
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) {
                cells.push_back(out[r][c]);
                if (r == 1 && c == 1) continue;
                const double inRegion1 = 2.0 * w.t[r][c] + 0.5 * w.p[r][c];
                const double inRegion2 = 3.0 * w.t[r][c] - 1.0 * w.p[r][c];
                // In cell (2, 3) temperature is 12.75 and precipitation 2.5. Region 1 gives 25.5 +
                // 1.25 = 26.75, region 2 gives 38.25 - 2.5 = 35.75, and the blend is 0.7 * 26.75 +
                // 0.3 * 35.75 = 29.45. Row 3 takes region 2 from layer 1 with full weight.
                const double expected = r == 1 ? inRegion1 : r == 2 ? 0.7 * inRegion1 + 0.3 * inRegion2 : inRegion2;
                EXPECT_NEAR(out[r][c], expected, 1e-12) << r << "," << c;
            }
        module.releaseModule();
        return cells;
    };
    // The comparison has no tolerance: one thread and four must give equal doubles, so the order
    // of the sums within a cell may not depend on the thread count.
    EXPECT_EQ(run(1), run(4));
}

TEST(RegionalSuperposition, OneRegionWeighsByTheLayerWeightGrid) {
    TwoRegions w(1);
    w.control("NumberOfEntities = 1;\n"
              "e { entityinputgrid = temperature; regions = 1; weights = 2; outputgrid = e.asc; writecode = 2; "
              "outputtable = e.txt; statcode = 1001; }\n");
    RegionalSuperposition module(w.m.settings, &w.regions);
    module.computeStep(0, 3, 1, 1, 2001);
    double** out = w.m.grid("e");
    double** weight = w.m.grid("regression_weights1");
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c)
            if (!(r == 1 && c == 1)) {
                // The layer weight multiplies the sum and is not normalized to 1: cell (2, 3)
                // gives 2 * 12.75 * 0.73 = 18.615.
                EXPECT_NEAR(out[r][c], 2.0 * w.t[r][c] * weight[r][c], 1e-12);
            }
    module.releaseModule();
}

// Region layers kept as one value (as the configuration keeps the region
// and weight grids of a single region) are read as that value and never
// made; once another module makes a layer and writes it, the superposition
// reads what it wrote.
TEST(RegionalSuperposition, LayersOfOneValueAreReadWithoutBeingMade) {
    TwoRegions w(1);
    int made = 0;
    // Owns the grids made on lookup, since the registry gets just their row pointers. It must live
    // until the module has finished reading them.
    std::vector<std::unique_ptr<OwnedGrid>> madeGrids;
    for (const auto& [name, value] : {std::pair<const char*, double>{"regression_regions", 1.0},
                                      std::pair<const char*, double>{"regression_weights1", 0.75}}) {
        GridRegistryEntry& e = w.m.registry[w.m.registry.find(name, false)];
        // Without its grid the entry has nothing but the single value to offer, so a correct
        // result shows that this value was used.
        e.grid = nullptr;
        e.uniform = GridRegistryEntry::UniformValue{value, w.m.grid("zonegrid"), -9999.0};
        // The value is captured by copy because the function runs after the loop has ended, when a
        // reference to the loop variable would dangle. The counter and the owner list outlive the
        // loop and are captured by reference.
        e.makeOnLookup = [&, value] {
            ++made;
            madeGrids.push_back(std::make_unique<OwnedGrid>(nullptr, 1, 3, 1, 4));
            double** g = madeGrids.back()->rows();
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 4; ++c) g[r][c] = r == 1 && c == 1 ? -9999.0 : value;
            return g;
        };
    }
    w.control("NumberOfEntities = 1;\n"
              "e { entityinputgrid = temperature; regions = 1; weights = 2; outputgrid = e.asc; writecode = 0; "
              "outputtable = e.txt; statcode = 0; }\n");
    RegionalSuperposition module(w.m.settings, &w.regions);
    module.computeStep(0, 3, 1, 1, 2001);
    // Checked before any lookup by the test itself: neither the constructor nor the step may have
    // asked for a grid to be made.
    EXPECT_EQ(made, 0);
    double** out = w.m.grid("e");
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c)
            EXPECT_EQ(out[r][c], r == 1 && c == 1 ? -9999.0 : 2.0 * w.t[r][c] * 0.75) << r << "," << c;

    // Unlike the find above, lookup makes the missing grid. It does so for the weights alone, so
    // the region layer is still one value in the next step, which then reads one layer of each
    // kind.
    const int weights = w.m.registry.lookup("regression_weights1", false);
    EXPECT_EQ(made, 1);
    // One changed cell tells the made grid from the old value: the next step must give 2 * 12.75 *
    // 0.5 = 12.75 here, where 0.75 gave 19.125. Cell (3, 4) keeps 0.75 and stays at 21.
    w.m.registry[weights].grid[2][3] = 0.5;
    module.computeStep(0, 4, 1, 1, 2001);
    EXPECT_EQ(out[2][3], 2.0 * w.t[2][3] * 0.5);
    EXPECT_EQ(out[3][4], 2.0 * w.t[3][4] * 0.75);
    EXPECT_EQ(made, 1);
    module.releaseModule();
}

TEST(RegionalSuperposition, CellsOfAnUnknownRegionGetNothingFromTheirFirstLayer) {
    TwoRegions w;
    w.m.grid("regression_regions")[3][2] = 9.0;  // no region of the region grid
    w.control("NumberOfEntities = 1;\n"
              "u { entityinputgrid = temperature; regions = 1, 2; weights = 1, 1; outputgrid = u.asc; writecode = 0; "
              "outputtable = u.txt; statcode = 0; }\n");
    RegionalSuperposition module(w.m.settings, &w.regions);
    module.computeStep(0, 1, 1, 1, 2001);
    // The second step meets the same unknown code again, yet the message may stand in the log just
    // once.
    module.computeStep(0, 2, 1, 1, 2001);
    // Layer 2 has weight 0 in row 3, so nothing is left to add. The cell is inside the domain and
    // becomes 0, not nodata.
    EXPECT_EQ(w.m.grid("u")[3][2], 0.0);
    EXPECT_NEAR(w.m.grid("u")[3][3], w.t[3][3], 1e-12);
    EXPECT_EQ(testsupport::countOf(w.m.log.text(), "is no region of the region grid"), 1u);
    module.releaseModule();
}

TEST(RegionalSuperposition, SwitchedOffOrWithoutEntities) {
    {
        TwoRegions w;
        // The last line would be no valid entry of the section, so this passes only if reading
        // stops at the 0.
        w.m.control("[RegionalSuperposition]\n0\n60\nnot read at all\n");
        RegionalSuperposition module(w.m.settings, &w.regions);
        EXPECT_EQ(module.isActive(), 0);
        module.computeStep(0, 1, 1, 1, 2001);
        module.writeOutput();
        module.releaseModule();
    }
    {
        // Routing-only runs have no meteorological grids: the module is off.
        TwoRegions w;
        // The block asks for a grid that is not registered and names one region of two. Either
        // would end an active module with an error, so the switch has to act before the entities
        // are read.
        w.m.settings.routingOnly = true;
        w.control("NumberOfEntities = 1;\ne { entityinputgrid = humidity; regions = 7; weights = 1; }\n");
        RegionalSuperposition module(w.m.settings, &w.regions);
        EXPECT_EQ(module.isActive(), 0);
        EXPECT_TRUE(module.getEntities().empty());
        module.releaseModule();
    }
    TwoRegions w;
    w.control("NumberOfEntities = 0;\n[next_section]\n");
    RegionalSuperposition module(w.m.settings, &w.regions);
    // An empty list of entities is no error and does not switch the module off.
    EXPECT_EQ(module.isActive(), 1);
    EXPECT_TRUE(module.getEntities().empty());
    module.releaseModule();
}

TEST(RegionalSuperposition, SectionErrorsEndWithTheirCodesAndTexts) {
    const std::string tail = " outputgrid = e.asc; writecode = 0; outputtable = e.txt; statcode = 0; }\n";
    struct Case {
        std::string body;
        int code;
        std::string message;
        // False by default, so that the cases which fail by their text alone can leave it out.
        bool registryFull = false;
    };
    const Case cases[] = {
        {"NumberOfEntities = 1;\ne { entityinputgrid = temperature; regions = 1, 2; weights = 1, 1;" + tail, 12,
         "no free grid anymore, allowed number of grids is 1000!", true},
        {"NumberOfEntities = 1;\ne { entityinputgrid = temperature; regions = 2, 1; weights = 1, 1;" + tail, 134,
         "\nerror reading regions in RegionalSuperposition entity: e, inputgrid temperature\nregion on position 1 in "
         "the region list should have value 1\nbut was read as 2\nAll regions must be listet in ascending order "
         "here\nregardless of their actual weight for this superposition instance\n"},
        // The cut after "regions" swallows its "=": the weights become the
        // codes, and "0.5" is no whole number of a region.
        {"NumberOfEntities = 1;\ne { entityinputgrid = temperature; regions= 1, 2; weights = 0.5, 0.5;" + tail, 134,
         "entity e: regions of inputgrid temperature = \"0.5\" is no whole number"},
        // A code inside the list is written whole ("1.0" only stands for 1 where a number stands alone).
        {"NumberOfEntities = 1;\ne { entityinputgrid = temperature; regions = 1.0, 2; weights = 1, 1;" + tail, 134,
         "entity e: regions of inputgrid temperature = \"1.0\" is no whole number"},
        {"NumberOfEntities = 1;\ne { entityinputgrid = temperature; regions = 1; weights = 1;" + tail, 134,
         "\nThe number of regions here (1) does not equal the number of\nregions in the regiongrid (2)\n"},
        {"NumberOfEntities = 1;\ne { entityinputgrid = temperature; regions = 1, 2; weights = 1, 1, 1;" + tail, 135,
         "\nerror reading weights for regions in RegionalSuperposition entity: e, inputgrid temperature\nThe "
         "number of regions (2) does not equal the number of weights (3)\n"},
        {"entities = 1;\n", 133, "could not read \"NumberOfEntities\" keyword in section [RegionalSuperposition]"},
        {"NumberOfEntities = 2;\ne { entityinputgrid = temperature; regions = 1, 2; weights = 1, 1;" + tail +
             "f { entityinputgrid = temperature;\n[evapotranspiration]\n1\n",
         17, "the section ends before the block of entity 2 of 2"},
        {"NumberOfEntities = 1;\ne { entityinputgrid = temperature;\n", 17, "the section ends before the block"},
        {"NumberOfEntities = 1;\ne { entityinputgrid = temperature; regions = 1, 2; weights = 1, 1; "
         "outputgrid = e.asc; writecode = 0; statcode = 0; }\n",
         17, "entity e: no value \"outputtable = ...;\" found"},
        {"NumberOfEntities = 1;\ne { entityinputgrid = humidity; regions = 1, 2; weights = 1, 1;" + tail, 33,
         "humidity not found in memory"},
    };
    for (const Case& k : cases) {
        // A new model for each case gives an empty log and registry, so neither a message nor a
        // grid of an earlier case can satisfy the checks.
        TwoRegions w;
        // Filled after the model has its own grids: the input grid is still found, and the
        // otherwise valid entity fails for want of a place for its output grid.
        if (k.registryFull) w.m.fillRegistry();
        w.control(k.body);
        // The errors come from the constructor, which reads the whole section, so no step is
        // needed to raise them.
        EXPECT_TRUE(throwsCode([&] { RegionalSuperposition module(w.m.settings, &w.regions); }, k.code)) << k.body;
        EXPECT_NE(w.m.log.text().find(k.message), std::string::npos) << w.m.log.text();
        // Nothing of a failed entity stays registered.
        EXPECT_EQ(w.m.grid("e"), nullptr);
    }
}

}  // namespace
