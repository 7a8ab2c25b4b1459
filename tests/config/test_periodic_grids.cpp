// Periodic standard grids: the watched part of the date, the period counters,
// the dated re-read with its revert, and the code grids brought back to
// table positions afterwards (phenology fixture: grass code 10 is land use 2,
// forest code 20 land use 1; soil code 5 is soil 1).

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "config/periodic_grids.h"
#include "phenology_support.h"

namespace {

using namespace phenologytest;
constexpr double X = nodata;

TEST(PeriodicGrids, WatchedPartOfTheDate) {
    struct Case {
        const char* letter;
        bool watched;
        int value;
    } cases[] = {
        {"H", true, 13},     {"Hours", true, 13}, {"D", true, 24}, {"Days", true, 24},
        {"MD", true, 24},    {"M", true, 6},      {"Y", true, 2005}, {"Months", true, 6},
        {"x", false, 0},     {"", false, 0},
    };
    for (const Case& c : cases) {
        int value = 0;
        EXPECT_EQ(periodWatchedValue(c.letter, 13, 24, 6, 2005, value), c.watched) << c.letter;
        if (c.watched) {
            EXPECT_EQ(value, c.value) << c.letter;
        }
    }
    EXPECT_EQ(periodicGridFileName("lai.asc", 2005, 6, 1, 0), "lai.asc_2005060100");
    EXPECT_EQ(periodicGridFileName("x", 812, 12, 31, 23), "x_0812123123");
}

// Days of hourly steps through whole months: which steps find the grid due.
std::vector<std::string> dueSteps(int periodCount, int phase, const char* letter, int months) {
    std::array<int, 4> counters{0, 0, 9999, 9999};
    std::vector<std::string> due;
    for (int month = 1; month <= months; ++month)
        for (int day = 1; day <= 30; ++day)
            for (int hour = 1; hour <= 24; ++hour) {
                int value = 0;
                const bool watched = periodWatchedValue(letter, hour, day, month, 2001, value);
                if (advancePeriod(counters, periodCount, phase, watched, value))
                    due.push_back(std::to_string(month) + "." + std::to_string(day) + " " + std::to_string(hour));
            }
    return due;
}

TEST(PeriodicGrids, PeriodCounters) {
    // The first step counts as the wrap into the first cycle.
    EXPECT_EQ(dueSteps(1, 1, "D", 3), (std::vector<std::string>{"1.1 1", "2.1 1", "3.1 1"}));
    EXPECT_EQ(dueSteps(1, 15, "D", 2), (std::vector<std::string>{"1.15 1", "2.15 1"}));
    EXPECT_EQ(dueSteps(2, 15, "D", 4), (std::vector<std::string>{"2.15 1", "4.15 1"}));
    // Hours wrap every day: phase 3 is the third hour of the day.
    EXPECT_EQ(dueSteps(1, 3, "H", 1).size(), 30u);
    EXPECT_EQ(dueSteps(1, 3, "H", 1).front(), "1.1 3");
    // Months within a year: the third month once.
    EXPECT_EQ(dueSteps(1, 3, "M", 4), (std::vector<std::string>{"3.1 1"}));
    // Without a watched letter the counters never move.
    EXPECT_TRUE(dueSteps(1, 1, "x", 2).empty());
}

class PeriodicGridsTest : public FixtureTest {
protected:
    double cell(const std::string& name, int r, int c) { return grid(name)[r][c]; }
    void step(int day, int month, int hour) { ini->updatePeriodicGrids(0, hour, day, month, 2001, 60); }
};

TEST_F(PeriodicGridsTest, DatedRereadAndRevert) {
    writeFile(dir / "snow.asc", gridText("1 1 1 1\n1 1 1 1\n1 1 1 1\n"));
    writeFile(dir / "snow.asc_2001070101", gridText("10 10 10 10\n10 10 10 10\n10 10 10 10\n"));
    writeFile(dir / "snow.asc_2001080101", gridText("20 20 20 20\n20 20 20 20\n20 20 20 20\n"));
    writeFile(dir / "steady.asc", gridText("1 1 1 1\n1 1 1 1\n1 1 1 1\n"));
    writeFile(dir / "steady.asc_2001070101", gridText("10 10 10 10\n10 10 10 10\n10 10 10 10\n"));
    writeFile(dir / "steady.asc_2001080101", gridText("30 30 30 30\n30 30 30 30\n30 30 30 30\n"));
    addStandardGrids({"snow.asc    snowgrid  fillcode = 0 readcode = 1 writecode = 0 periodicity = 1 D 1 persistent = 0 2",
                      "steady.asc  steady    fillcode = 0 readcode = 1 writecode = 0 periodicity = 1 D 1",
                      "soil.asc    plain     fillcode = 0 readcode = 1 writecode = 0"});
    run();
    ASSERT_EQ(error, 0) << consoleText;
    struct Step {
        int day, month, hour;
        double snow, steady;
    } steps[] = {
        {1, 7, 1, 10, 10},  {1, 7, 2, 10, 10},
        // Two calls after the re-read the grid that is not persistent has its first values again.
        {1, 7, 3, 1, 10},   {2, 7, 1, 1, 10},  {31, 7, 24, 1, 10},
        // A persistent grid keeps what it read until the next re-read.
        {1, 8, 1, 20, 30},  {1, 8, 2, 20, 30}, {1, 8, 3, 1, 30},
    };
    for (const Step& s : steps) {
        step(s.day, s.month, s.hour);
        SCOPED_TRACE(std::to_string(s.day) + "." + std::to_string(s.month) + " " + std::to_string(s.hour));
        EXPECT_EQ(cell("snowgrid", 2, 2), s.snow);
        EXPECT_EQ(cell("steady", 2, 2), s.steady);
        // A grid without periodicity is never touched.
        EXPECT_EQ(cell("plain", 2, 2), 5.0);
    }
    EXPECT_EQ(ini->updatePeriodicGrids(0, 4, 1, 8, 2001, 60), ini->getRegisteredGridCount() + 2);
}

TEST_F(PeriodicGridsTest, MissingDatedFileEndsTheRun) {
    addStandardGrids({"soil.asc  snowgrid  fillcode = 0 readcode = 1 writecode = 0 periodicity = 1 D 1"});
    run();
    ASSERT_EQ(error, 0) << consoleText;
    EXPECT_EQ(thrownBy([&] { step(1, 7, 1); }), 21);
    EXPECT_NE(takeConsole().find("soil.asc_2001070101"), std::string::npos);
}

TEST_F(PeriodicGridsTest, RereadCodeGridsBecomeTablePositionsAgain) {
    // From 1 July on the first row turns from grass to forest and back.
    writeFile(dir / "landuse.asc_2001070101", gridText("20 10 20 20\n10 10 20 10\n10 10 20 10\n"));
    writeFile(dir / "soil.asc_2001070101", gridText("5 5 5 5\n5 5 5 5\n5 5 5 5\n"));
    replace("landuse.asc   landuse      fillcode = 0 readcode = 1 writecode = 0",
            "landuse.asc   landuse      fillcode = 0 readcode = 1 writecode = 0 periodicity = 1 D 1 persistent = 0 1");
    replace("soil.asc      soil_types   fillcode = 1 readcode = 1 writecode = 0",
            "soil.asc      soil_types   fillcode = 1 readcode = 1 writecode = 0 periodicity = 1 D 1");
    run();
    ASSERT_EQ(error, 0) << consoleText;
    const std::vector<double> positionsAsRead{2, 1, 2, X, 2, 2, 1, 2, X, 2, 1, 2};
    double** landUse = grid("landuse1");
    auto domainCells = [&](double** g) {
        std::vector<double> v = cells(g);
        v[3] = v[8] = X;
        return v;
    };
    ASSERT_EQ(domainCells(landUse), positionsAsRead);
    // Grass on 1 July (day 182 between its fix points 100 and 300): 1 + 2 x 82/200; forest 5.
    const double grassLai = 1.82, forestLai = 5.0;
    EXPECT_NEAR(cell("leaf_area_index1", 1, 1), grassLai, 1e-12);
    EXPECT_NEAR(cell("leaf_area_index1", 1, 2), forestLai, 1e-12);
    // The vegetation-period grids are not reset by a re-read.
    grid("VegetationDuration1")[1][1] = 17.0;

    step(1, 7, 1);
    EXPECT_EQ(domainCells(landUse), (std::vector<double>{1, 2, 1, X, 2, 2, 1, 2, X, 2, 1, 2}));
    EXPECT_EQ(cells(grid("soil_types")), std::vector<double>(12, 1.0));
    EXPECT_NEAR(cell("leaf_area_index1", 1, 1), forestLai, 1e-12);
    EXPECT_NEAR(cell("leaf_area_index1", 1, 2), grassLai, 1e-12);
    EXPECT_NEAR(cell("RoughnessLength1", 1, 1), 1.5, 1e-12);
    EXPECT_NEAR(cell("albedo", 1, 1), 0.15, 1e-12);
    EXPECT_EQ(cell("VegetationDuration1", 1, 1), 17.0);

    // One call later the land use has its first codes again, as positions.
    step(1, 7, 2);
    EXPECT_EQ(domainCells(landUse), positionsAsRead);
    EXPECT_NEAR(cell("leaf_area_index1", 1, 1), grassLai, 1e-12);
    EXPECT_NEAR(cell("leaf_area_index1", 1, 2), forestLai, 1e-12);
    EXPECT_EQ(cell("VegetationDuration1", 1, 1), 17.0);
}

TEST_F(PeriodicGridsTest, RereadMultiLayerLandUseRebuildsItsLayers) {
    // A meadow (grass alone) and a forest over grass; cell (1, 1) turns from meadow to forest.
    replace("[landuse_table]\n",
            "[multilayer_landuse]\n2\n10 meadow { Landuse_Layers = 10, -9999; }\n"
            "20 forest_meadow { Landuse_Layers = 20, 10; }\n\n[landuse_table]\n");
    writeFile(dir / "landuse.asc_2001070101", gridText("20 20 10 10\n10 10 20 10\n10 10 20 10\n"));
    replace("landuse.asc   landuse      fillcode = 0 readcode = 1 writecode = 0",
            "landuse.asc   landuse      fillcode = 0 readcode = 1 writecode = 0 periodicity = 1 D 1");
    run();
    ASSERT_EQ(error, 0) << consoleText;
    EXPECT_EQ(cell("landuse1", 1, 1), 2.0);
    EXPECT_EQ(cell("landuse2", 1, 1), X);
    EXPECT_EQ(cell("leaf_area_index2", 1, 1), X);
    ASSERT_EQ(thrownBy([&] { step(1, 7, 1); }), 0) << takeConsole();
    // Multi-layer position 2; layer 1 forest (land use 1), layer 2 grass (land use 2).
    EXPECT_EQ(cell("landuse", 1, 1), 2.0);
    EXPECT_EQ(cell("landuse1", 1, 1), 1.0);
    EXPECT_EQ(cell("landuse2", 1, 1), 2.0);
    EXPECT_NEAR(cell("leaf_area_index1", 1, 1), 5.0, 1e-12);
    EXPECT_NEAR(cell("leaf_area_index2", 1, 1), 1.82, 1e-12);
    // Cell (1, 3) turns from forest to meadow: no second layer any more.
    EXPECT_EQ(cell("landuse1", 1, 3), 2.0);
    EXPECT_EQ(cell("landuse2", 1, 3), X);
    EXPECT_EQ(cell("leaf_area_index2", 1, 3), X);
}

TEST_F(PeriodicGridsTest, RereadLandUseWithUnknownCodeIsRefused) {
    writeFile(dir / "landuse.asc_2001070101", gridText("30 10 20 20\n10 10 20 10\n10 10 20 10\n"));
    replace("landuse.asc   landuse      fillcode = 0 readcode = 1 writecode = 0",
            "landuse.asc   landuse      fillcode = 0 readcode = 1 writecode = 0 periodicity = 1 D 1");
    run();
    ASSERT_EQ(error, 0) << consoleText;
    EXPECT_EQ(thrownBy([&] { step(1, 7, 1); }), 31);
    EXPECT_NE(takeConsole().find("land use 30 in grid"), std::string::npos);
}

}  // namespace
