// The unsaturated zone built on a small grid: its registered state, its
// statistics tables, control-point files, start reports and lakes.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/irrigation_table.h"
#include "config/soil_table.h"
#include "meteo/radiation_test_support.h"
#include "shell/log/logger.h"
#include "soil/unsatzone/unsatzonmodellklasse.h"
#include "support/test_support.h"
#include "soil/small_soil_model.h"
#include "soil/unsatzon_test_support.h"

namespace {

namespace fs = std::filesystem;
using soiltest::UnsatzonSection;

using soiltest::SoilModel;
using soiltest::soilSection;

// The grids beside the stacks, "q_downext" and the root zone's suction are
// made only when another module looks them up, each as the module starts it
// (0 in valid cells); the stacks are there from the start.
TEST(UnsatzonModel, GridsNoOtherModuleReadsAreMadeOnLookup) {
    SoilModel m;
    m.write(soilSection());
    unsatzonmodellklasse model(m.settings, nullptr, nullptr, 1);
    for (const char* name : {"theta", "q_down", "q_downext", "MeanThetaInRootZone"}) {
        // An index of 0 means that the name is unknown. This call must come before lookup(), which
        // makes the grid; only then can the entry be seen with its name registered and its grid
        // still null.
        const int index = m.registry.findWithoutMaking(name);
        ASSERT_GT(index, 0) << name;
        EXPECT_EQ(m.registry[index].grid, nullptr) << name;
        // lookup() fills the entry that is already there and does not add a second one, so indices
        // taken earlier stay valid.
        ASSERT_EQ(m.registry.lookup(name, false), index) << name;
        ASSERT_NE(m.registry[index].grid, nullptr) << name;
        EXPECT_EQ(m.registry[index].grid[1][2], 0.0) << name;
    }
    // The same entry holds both the grid made on lookup and the stack, and making the one leaves
    // the other in place.
    EXPECT_NE(m.registry[m.registry.find("q_down", false)].stack, nullptr);
    model.finishRun(false);
    // finishRun() gives the entries back, also those whose grid was made later by a lookup.
    EXPECT_EQ(m.registry.findWithoutMaking("q_downext"), 0);
}

// Read code 2 derives the soil water from a stored groundwater distance. With the water table at
// the surface both layers are filled to theta_sat, which gives round numbers for the reports.
TEST(UnsatzonModel, ReadCodeTwoAtTheSurfaceSaturatesTheColumnAndReportsItsWater) {
    SoilModel m;
    m.grid("groundwater_distance");  // not registered before
    // A distance of 0 in all four cells puts the water table at the surface.
    testsupport::writeFile(m.dir.path() / "grid7.asc",
                           "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n0 0\n0 0\n");
    UnsatzonSection soil = soilSection();
    soil.tail = "2\nstorage.txt\n";
    soil.controlPoint = "1 2";
    soil.statCode = "1001";
    m.write(soil);
    unsatzonmodellklasse model(m.settings, nullptr, nullptr, 1);
    ASSERT_EQ(model.getLayerCount(), 2);
    double*** theta = m.registry[m.registry.find("theta", true)].stack;
    ASSERT_NE(theta, nullptr);
    EXPECT_DOUBLE_EQ(theta[1][2][1], 0.40);
    EXPECT_DOUBLE_EQ(theta[1][2][2], 0.40);
    EXPECT_EQ(m.grid("groundwater_level")[2][1], 1.0);
    // The grid holds the slope as an angle in radians, whatever its name suggests: pi / 18 is 10
    // degrees, about 0.1745, while the tangent would be about 0.1763.
    EXPECT_DOUBLE_EQ(m.registry[m.registry.lookup("tangens_beta", false)].grid[1][1], 3.141592653589793 / 18.0);
    // Level 2 is the bottom of the second layer: the surface at 1000 m less two layers of 0.5 m.
    EXPECT_DOUBLE_EQ(m.registry[m.registry.find("geodetic_heads", true)].stack[2][2][2], 999.0);
    // 1 m of theta_sat 0.40 at the control point; the mean of all cells in m.
    const std::string log = m.output("modell_0.log");
    // 0.40 times 1 m of soil is 0.4 m of water, printed as 400 mm for the control point. The mean
    // for all cells below is given in m^3/m^2, so the same water reads 0.4 there.
    EXPECT_NE(log.find("soil water content (for control point r=1 c=2) at model-start: 400.000000 mm\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("mean soil water content for all cells at model-start: 0.400000 m^3/m^2\n"), std::string::npos);
    EXPECT_EQ(m.output("hhyd.txt"), "YY\tMM\tDD\tHH\thhyd[1][2][1]\t[2]\t\n");
    EXPECT_EQ(model.getStorageContentFileName(), "storage.txt_0");
    // The run is finished before the statistics table is read, and the stacks are released with
    // it. The pointer theta must not be used after this line.
    model.finishRun(false);
    const std::string table = m.output("qd.stat");
    EXPECT_NE(table.find("direct discharge [mm per Zone] (QD)"), std::string::npos) << table;
    EXPECT_EQ(m.registry.find("theta", false), 0);  // released
}

// The start water of a cell is divided by its glacier share, so a half covered cell counts with
// one half in each of the two means.
TEST(UnsatzonModel, GlacierSharesSplitTheStartWater) {
    SoilModel m;
    // Shares 1 and 0.5 in the first row, none in the second.
    m.add("ice_firn", [](int r, int c) { return r == 1 ? (c == 1 ? 1.0 : 0.5) : 0.0; });
    testsupport::writeFile(m.dir.path() / "grid7.asc",
                           "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n0 0\n0 0\n");
    UnsatzonSection soil = soilSection();
    soil.tail = "2\nstorage.txt\n";  // saturated columns: 0.4 m of water in each
    m.write(soil);
    unsatzonmodellklasse model(m.settings, nullptr, nullptr, 1);
    EXPECT_TRUE(model.hasGlacier(1));
    // Unglacierized 0.4 * (0 + 0.5 + 1 + 1) / 4 = 0.25, glacierized 0.4 * 1.5 / 4 = 0.15.
    const std::string log = m.output("modell_0.log");
    EXPECT_NE(log.find("mean soil water content for all cells at model-start: 0.400000 m^3/m^2\n"), std::string::npos)
        << log;
    // Both parts are divided by all four cells and not by the area they stand for. They therefore
    // add up to the overall mean: 0.25 + 0.15 = 0.40.
    EXPECT_NE(log.find("only partly unglacierized cells at model-start: 0.250000 m^3/m^2\n"), std::string::npos);
    EXPECT_NE(log.find("partly or completely glacierized cells at model-start: 0.150000 m^3/m^2\n"), std::string::npos);
    model.finishRun(false);
}

TEST(UnsatzonModel, IrrigatedCellsGetTheirThresholdsAndRootZoneMoisture) {
    SoilModel m;
    // Row 1 carries the value 1 and row 2 the nodata value, so only the first row is irrigated.
    m.add("irrigation_codes", [](int r, int) { return r == 1 ? 1.0 : -9999.0; });
    m.grid("root_depth1")[1][1] = 0.75;
    IrrigationTable irrigationTable(2);
    // The grid value 1 is used as an index into the table and not compared with the codes. It
    // selects entry 1 with code 5, although entry 0 has the code 1. The two codes are set this way
    // to tell the cases apart.
    irrigationTable[0].code = 1;
    irrigationTable[1].code = 5;
    irrigationTable[1].method = 3;
    irrigationTable[1].psi_dry = 3.45;
    irrigationTable[1].psi_wet = 0.3;
    m.write(soilSection());
    unsatzonmodellklasse model(m.settings, &irrigationTable, nullptr, 1);
    const SoilTypeEntry& soil = m.soils[1];
    // The lower threshold comes from psi_dry, the larger suction, because drier soil holds its
    // water more strongly. psi_wet gives the upper one. Both are converted with the parameters of
    // layer 2.
    EXPECT_DOUBLE_EQ(m.grid("SBLOW_grid")[1][2], soil.getThetaForSuction(2, 3.45));
    EXPECT_DOUBLE_EQ(m.grid("SBHIGH_grid")[1][2], soil.getThetaForSuction(2, 0.3));
    EXPECT_EQ(m.grid("SBLOW_grid")[2][2], -9999.0);  // no irrigation code
    EXPECT_EQ(m.grid("ETR2ETP")[2][1], 1.0);
    // Two layers, divisor 2: the middle of layer 1 stands 0.25 m above the
    // water table on the saturated layer 2.  Root zone 0.75 m: 0.5 m of
    // layer 1, 0.25 m of layer 2.
    const double theta1 = soil.getThetaForSuction(1, 0.25);
    // The mean is weighted by the rooted thickness: 0.5 m at theta1 and 0.25 m at saturation,
    // divided by the 0.75 m of the root zone.
    const double mean = (0.5 * theta1 + 0.25 * 0.40) / 0.75;
    EXPECT_DOUBLE_EQ(m.grid("SB_1_grid")[1][1], mean);
    // Despite its name this grid holds a suction: the mean water content is turned back through
    // the retention curve of layer 1.
    EXPECT_DOUBLE_EQ(m.grid("MeanThetaInRootZone")[1][1], soil.getSuctionForTheta(1, mean));
    // No roots: the water content of layer 1.
    EXPECT_DOUBLE_EQ(m.grid("SB_1_grid")[2][2], theta1);
    EXPECT_EQ(model.getConfigurationTag(), "+ir,");
    model.finishRun(false);
}

TEST(UnsatzonModel, WithoutControlPointNoFileAndNoReportLine) {
    SoilModel m;
    m.write(soilSection());
    {
        unsatzonmodellklasse model(m.settings, nullptr, nullptr, 1);
        model.finishRun(false);
    }
    EXPECT_FALSE(fs::exists(m.dir.path() / "hhyd.txt"));
    EXPECT_FALSE(fs::exists(m.dir.path() / "other.txt"));
    const std::string log = m.output("modell_0.log");
    // Shows that the start report was written at all. Without it, the missing control-point line
    // below could simply mean an empty log.
    EXPECT_NE(log.find("mean soil water content for all cells at model-start"), std::string::npos) << log;
    EXPECT_EQ(log.find("for control point"), std::string::npos) << log;
}

TEST(UnsatzonModel, MethodTwoLakesAreLoweredByTheirMaximumPonding) {
    SoilModel m;
    // Code 0 still marks a lake; only the nodata value means that there is none. Column 1 is lake
    // and column 2 is land.
    m.add("lake_codes", [](int, int c) { return c == 1 ? 0.0 : -9999.0; });
    m.add("max_ponding_storage", [](int, int) { return 2.0; });  // m, taken as mm from here
    UnsatzonSection soil = soilSection();
    soil.pond = "1";
    // The second value of the section is the method. Method 2 changes the grids in lake cells,
    // while method 1 leaves them as they are.
    m.write(soil, "\n[lake_model]\n1\n2\n");
    unsatzonmodellklasse model(m.settings, nullptr, nullptr, 1);
    // 1000 m less the 2 m of ponding. The cell beside it has the same ponding value but no lake,
    // and keeps its 1000 m.
    EXPECT_DOUBLE_EQ(m.grid("[elevation_model]")[1][1], 998.0);
    EXPECT_DOUBLE_EQ(m.grid("[elevation_model]")[1][2], 1000.0);
    // In a lake cell the groundwater stands at the new, lowered surface, and the surface is level.
    EXPECT_EQ(m.grid("groundwater_distance")[1][1], 0.0);
    EXPECT_EQ(m.grid("slope_angle")[2][1], 0.0);
    EXPECT_EQ(model.getConfigurationTag(), "+po,");
    model.finishRun(false);
}

TEST(UnsatzonModel, LakesNeedPondingAndAKnownMethod) {
    struct Case {
        const char* pond;
        const char* lakes;
        const char* message;
    };
    // The first case has a valid method but no ponding, the second has ponding but an unknown
    // method. Both end with 215, so the message tells them apart.
    const Case cases[] = {{"0", "1\n1\n", "pond_use must be set in unsatzon_model"},
                          {"1", "1\n3\n", "Allowed values are 1 (no change of grids) or 2"}};
    for (const Case& c : cases) {
        SoilModel m;
        m.add("lake_codes", [](int, int) { return 0.0; });
        m.add("max_ponding_storage", [](int, int) { return 0.1; });
        UnsatzonSection soil = soilSection();
        soil.pond = c.pond;
        m.write(soil, std::string("\n[lake_model]\n") + c.lakes);
        // Taken after the test has added its own grids, so the comparison at the end covers only
        // what the constructor registered.
        const int before = m.registry.freeEntry();
        EXPECT_TRUE(testsupport::throwsCode([&] { unsatzonmodellklasse model(m.settings, nullptr, nullptr, 1); },
                                            215))
            << c.lakes;
        EXPECT_NE(m.log.text().find(c.message), std::string::npos) << m.log.text();
        EXPECT_EQ(m.registry.freeEntry(), before);
    }
}

// The three permafrost grids in the registry are enough to make the section [permafrost]
// compulsory. Without it the construction ends with 17; with it, its last value becomes the
// reduced conductivity.
TEST(UnsatzonModel, PermafrostGridsAskForTheReducedConductivity) {
    for (bool withSection : {false, true}) {
        SoilModel m;
        for (const char* g : {"PermafrostThawDepth", "SnowFreeDaysGrid", "ThawCoeffPermaFrost"})
            m.add(g, [](int, int) { return 0.0; });
        m.write(soilSection(), withSection ? "\n[permafrost]\n1\n0.5\n0.7\nthaw.stat 0\n3e-9\n" : "");
        if (!withSection) {
            EXPECT_TRUE(testsupport::throwsCode(
                [&] { unsatzonmodellklasse model(m.settings, nullptr, nullptr, 1); }, 17));
            EXPECT_NE(m.log.text().find("[permafrost]"), std::string::npos) << m.log.text();
            // No model exists in this case, so there is nothing to ask or to finish.
            continue;
        }
        unsatzonmodellklasse model(m.settings, nullptr, nullptr, 1);
        EXPECT_DOUBLE_EQ(model.getReducedKsat(), 3e-9);
        model.finishRun(false);
    }
}

TEST(UnsatzonModel, MissingInputGridsEndTheConstructionRiverLinksDoNot) {
    {
        SoilModel m;
        // Renaming the entry hides the grid from the search by name, while the memory stays with
        // the registry.
        m.registry[m.registry.find("slope_angle", false)].gridName = "slope_renamed";
        m.write(soilSection());
        EXPECT_TRUE(testsupport::throwsCode([&] { unsatzonmodellklasse model(m.settings, nullptr, nullptr, 1); }, 33));
        EXPECT_NE(m.log.text().find("slope_angle"), std::string::npos) << m.log.text();
    }
    // Exfiltration only, and re-infiltration in the order of the river links.
    for (const char* parameter : {"1", "2"}) {
        SoilModel m;
        // River links are registered here because surface water is switched on below. The grid
        // holds 0 in all cells, and the construction still has to succeed with both parameters.
        m.add("river_links", [](int, int) { return 0.0; });
        UnsatzonSection soil = soilSection();
        soil.surfaceWater = parameter;
        m.write(soil);
        unsatzonmodellklasse model(m.settings, nullptr, nullptr, 1);
        EXPECT_EQ(model.getConfigurationTag(), std::string(parameter) == "1" ? "+srf1" : "+srf2,");
        model.finishRun(false);
    }
}

// C++ does not run the destructor of an object whose constructor throws. The entries made up to
// that point must therefore be given back during the construction itself, or they would stay in
// the registry.
TEST(UnsatzonModel, AFailedConstructionReleasesItsRegistryEntries) {
    SoilModel m;
    UnsatzonSection soil = soilSection();
    // Read code 1 loads stored stacks, and this new directory has none, so the constructor throws
    // after its configuration has been read.
    soil.tail = "1\nstorage.txt\n";  // stored stacks that do not exist
    m.write(soil);
    const int before = m.registry.freeEntry();
    EXPECT_THROW(unsatzonmodellklasse(m.settings, nullptr, nullptr, 1), int);
    EXPECT_EQ(m.registry.freeEntry(), before);
}

TEST(UnsatzonModel, CellDumpsAreAccepted) {
    SoilModel m;
    m.write(soilSection());
    unsatzonmodellklasse model(m.settings, nullptr, nullptr, 1);
    EXPECT_NO_THROW(model.setDumpOptions(true, false, false, 0));
    EXPECT_EQ(m.log.text().find("FATAL"), std::string::npos) << m.log.text();
    // Switched off again before the run is finished, so finishRun() works with the same dump
    // settings as in the other tests.
    model.setDumpOptions(false, false, false, 0);
    model.finishRun(false);
}

// The first model stores a stack of two layers, then the soil is changed to three layers and a
// second model tries to read it. The mismatch must be found from the level count of the file
// before the values are used.
TEST(UnsatzonModel, StoredStacksOfAnotherLayerCountEndWith13NamingTheStack) {
    SoilModel m;
    // A first run of two layers writes its water contents.
    UnsatzonSection soil = soilSection();
    m.write(soil);
    {
        unsatzonmodellklasse first(m.settings, nullptr, nullptr, 1);
        // Has to come before finishRun(), which releases the stack that is written here.
        first.writeStack("grid3.asc", m.registry[m.registry.find("theta", true)].stack, 2, true, true, false);
        first.finishRun(false);
    }
    // Without the file the second construction would fail for another reason, and the test would
    // say nothing about the layer count.
    ASSERT_TRUE(fs::exists(m.dir.path() / "grid3.asc")) << m.log.text();
    // Three layers read them.
    std::ostringstream console;
    // A logger of its own keeps the messages from reading the soil type out of m.log, which is
    // searched below.
    Logger quiet("/dev/null", 4, console);
    // Reset first, so that nothing of the two-layer soil is left in the entry when the new block
    // is read.
    m.soils[1] = SoilTypeEntry{};
    m.soils[1].readFromBlock(quiet, "1 loam method = MultipleHorizons { ksat = 1e-5; theta_sat = 0.40;"
                                    " theta_res = 0.05; alpha = 1.5; Par_n = 1.4; ksat_topmodel = 1e-5;"
                                    " k_recession = 0.9; layers = 3; thickness = 0.5; }");
    soil.tail = "1\nstorage.txt\n";
    // Writes the control file again, now with read code 1. The directory is the same, so the stack
    // of the first run is found.
    m.write(soil);
    EXPECT_TRUE(testsupport::throwsCode([&] { unsatzonmodellklasse second(m.settings, nullptr, nullptr, 1); }, 13));
    EXPECT_NE(m.log.text().find("wrong number of levels in stack grid3.asc (there are 2 level, it must be 3"),
              std::string::npos)
        << m.log.text();
}

// The snow types and the empty snow pack of a cold start, set up on a module
// whose layered snow is off (the switch is read as 0).
TEST(UnsatzonModel, LayeredSnowColdStartGivesEveryCellAnEmptyPack) {
    SoilModel m;
    const std::string types =
        "\n[LayeredSnowModel]\n0\n\n[LayeredSnowProperties]\n1\n"
        "1 snow { MultipleHorizons; layers = 3; thickness = 0.05; ksat = 1e-4; theta_sat = 0.9;\n"
        " theta_res = 0.02; alpha = 3; Par_n = 2.5; DryDensity = -1; }\n";
    // The switch is 0, so the constructor makes no snow grids although the snow types are given.
    // The test then calls the two set-up steps itself.
    m.write(soilSection(), types);
    unsatzonmodellklasse model(m.settings, nullptr, nullptr, 1);
    EXPECT_FALSE(model.isLayeredSnowActive());
    EXPECT_EQ(model.getLayeredSnowSettings(), nullptr);
    EXPECT_EQ(m.registry.find("upperIndexSnow", false), 0);
    // Must come before createLayeredSnowGrids(), because the number of snow layers read here sets
    // the size of the stacks.
    model.readLayeredSnowProperties();
    ASSERT_EQ(model.getSnowLayerCount(), 3);
    // The dry density not given takes the dry soil's of [heat_transfer].
    EXPECT_DOUBLE_EQ(model.snowLayerParameters().snowType->getDryDensity(2), 1500.0);
    model.createLayeredSnowGrids();
    // Looks a stack up by name and checks its level count. Only EXPECT can be used, since an
    // ASSERT cannot return from a lambda that returns a value.
    const auto stack = [&](const char* name) {
        const int index = m.registry.find(name, false);
        EXPECT_GT(index, 0) << name;
        EXPECT_EQ(m.registry[index].levelCount, 3) << name;
        return m.registry[index].stack;
    };
    double*** z = stack("geodetic_height_Snow");
    double*** theta = stack("theta_Snow");
    double*** h = stack("hydraulic_heads_Snow");
    double*** solid = stack("SnowWaterEquivalentSolid");
    double*** liquid = stack("SnowWaterEquivalentLiquid");
    double*** thickness = stack("SnowLayerThickness");
    double*** density = stack("SnowDensity");
    double*** flux = stack("q_down_Snow");
    double*** soilLevels = m.registry[m.registry.find("geodetic_heads", true)].stack;
    EXPECT_EQ(m.registry.find("Temperature_Stack_Snow", false), 0);  // only with heat transfer
    for (int r = 1; r <= 2; ++r) {
        for (int c = 1; c <= 2; ++c) {
            // Level 3 is the soil surface; the levels above it lie 0.05 m apart.
            EXPECT_DOUBLE_EQ(z[r][c][3], soilLevels[r][c][0]);
            // Three layers have four boundaries, 0 to 3, counted from the top. Boundary 0 lies
            // 0.05 * 3 = 0.15 m above the soil. The comparison allows 1e-9 because 0.05 has no
            // exact binary form.
            for (int k = 0; k <= 2; ++k) EXPECT_NEAR(z[r][c][k], soilLevels[r][c][0] + 0.05 * (3 - k), 1e-9);
            EXPECT_EQ(theta[r][c][0], 0.0);
            for (int k = 1; k <= 3; ++k) {
                // An empty pack starts at theta_res of the snow type and not at 0; index 0 is no
                // layer and holds 0.
                EXPECT_DOUBLE_EQ(theta[r][c][k], 0.02);
                // Below the layer's centre by its (positive) suction.
                EXPECT_LT(h[r][c][k], (z[r][c][k - 1] + z[r][c][k]) / 2.0);
                EXPECT_EQ(flux[r][c][k], 0.0);
            }
            // Index 0 stands for the upper edge of the pack. It has the same suction as layer 1
            // and lies half a layer higher, 0.05 / 2 = 0.025 m.
            EXPECT_NEAR(h[r][c][0] - h[r][c][1], 0.025, 1e-9);
            for (int k = 0; k <= 3; ++k) {
                // No snow is written in two ways: the water equivalents are amounts and start at
                // 0, while thickness and density have no value without snow and hold the nodata
                // value.
                EXPECT_EQ(solid[r][c][k], 0.0);
                EXPECT_EQ(liquid[r][c][k], 0.0);
                EXPECT_EQ(thickness[r][c][k], -9999.0);
                EXPECT_EQ(density[r][c][k], -9999.0);
            }
            // With no snow the uppermost index is 3, the level of the soil surface.
            EXPECT_EQ(m.grid("upperIndexSnow")[r][c], 3.0);
        }
    }
    model.finishRun(false);
    EXPECT_EQ(m.registry.find("SnowWaterEquivalentSolid", false), 0);  // released
}

TEST(UnsatzonModel, MissingSnowTypesEndTheRunWith17) {
    SoilModel m;
    // -1 is off: no snow types are read and no snow stacks made.
    m.write(soilSection(), "\n[LayeredSnowModel]\n-1\n");
    // The section with the snow types is missing here too, but with the switch off it is not asked
    // for and the construction succeeds.
    unsatzonmodellklasse model(m.settings, nullptr, nullptr, 1);
    EXPECT_FALSE(model.isLayeredSnowActive());
    EXPECT_EQ(model.getSnowLayerCount(), 0);
    for (const char* name : {"SnowWaterEquivalentSolid", "q_down_Snow", "upperIndexSnow"})
        EXPECT_EQ(m.registry.find(name, false), 0) << name;
    EXPECT_EQ(testsupport::countOf(m.log.text(), "the switch of [LayeredSnowModel] is -1"), 1u) << m.log.text();
    // Called directly, the reading does need the section and ends with 17, whatever the switch
    // says.
    EXPECT_TRUE(testsupport::throwsCode([&] { model.readLayeredSnowProperties(); }, 17));
    EXPECT_NE(m.log.text().find("[LayeredSnowProperties]"), std::string::npos) << m.log.text();
    model.finishRun(false);
}

}  // namespace

