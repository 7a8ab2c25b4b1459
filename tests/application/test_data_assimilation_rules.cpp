// The rules of the data assimilation on a model grid of one row of four
// cells (cell 4 outside the domain), built from a control-file section as
// the application builds the module: the split of a new total snow storage
// into liquid and solid with the glacier weighting, and the reservoir rule
// on a reservoir double with a level-volume table in descending level order.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "application/data_assimilation.h"
#include "application/data_assimilation_rules.h"
#include "framework/grid_registry.h"
#include "framework/parallel_loops.h"
#include "routing/reservoir.h"
#include "support/test_support.h"

using testsupport::CapturedLog;
using testsupport::TemporaryDirectory;
using testsupport::throwsCode;

namespace {

// The routing's reservoir as the rule sees it: it notes every volume it is
// given and keeps the base's level-volume conversion.
class ReservoirDouble : public SP_class {
public:
    double setVolume(double v) override {
        volumesSet.push_back(v);
        return 0;
    }
    std::vector<double> volumesSet;
};

constexpr int columns = 4;

struct RuleFixture {
    CapturedLog log;
    TemporaryDirectory dir;
    GridRegistry registry;
    std::vector<OwnedGrid> grids;
    RowColumnRange ranges{{0, -1}, {1, columns}};
    std::vector<int> positions = std::vector<int>(2, 0);
    std::vector<ZoneRecord> zoneTable = std::vector<ZoneRecord>(2);
    std::vector<int> listed{0};
    SubModelSettings settings;
    ReservoirList reservoirs;
    ReservoirDouble reservoir;

    RuleFixture() {
        settings.logger = log.get();
        settings.listedZones = &listed;
        settings.registry = &registry;
        settings.zonePositionByCode = &positions;
        settings.zoneTable = &zoneTable;
        settings.rowColumnRange = &ranges;
        settings.zoneCount = 1;
        settings.largestZoneCode = 1;
        settings.ncols = columns;
        settings.nrows = 1;
        settings.firstRow = 1;
        settings.lastRow = 1;
        settings.cellsize = 1000.0;
        put("[zone_grid]", {1, 1, 1, -9999});
        // Descending levels: 410 m 3e6 m3, 405 m 1e6 m3, 400 m empty.
        reservoir.lakeModelOn = 1;
        reservoir.code = 7;
        reservoir.volume = {5e5};
        reservoir.waterLevel = 401.0;
        reservoir.levelTable = {410.0, 405.0, 400.0};
        reservoir.volumeTable = {3e6, 1e6, 0.0};
        reservoirs.push_back(&reservoir);
    }
    // Registers a grid of one row in the next entry.
    double* put(const std::string& name, const std::vector<double>& row) {
        grids.emplace_back(nullptr, 1, 1, 1, columns);
        const int index = static_cast<int>(grids.size());
        for (int c = 1; c <= columns; ++c) grids.back()[1][c] = row[static_cast<std::size_t>(c - 1)];
        registry[index].grid = grids.back().rows();
        registry[index].gridName = name;
        registry.markUsed(index);
        return grids.back()[1];
    }
    // The module with the rules; the run starts 1 January 2001, 1 h, hourly.
    std::unique_ptr<data_assimilation> make(const std::string& rules, int count) {
        settings.controlFileName =
            dir.write("run.intern", "[model_time]\n1\n[data_assimilation]\n1 on\n60 minutes\n" +
                                        std::to_string(count) + " rules\n" + rules + "[next]\n")
                .string();
        return std::make_unique<data_assimilation>(settings, 0, 1, 1, 1, 2001, reservoirs, nullptr, 1);
    }
    std::string path(const std::string& name) const { return dir.file(name).string(); }
};

const std::string gridListHeader = "list\nYY MM DD HH 1\nYY MM DD HH 2\nYY MM DD HH 3\nYY MM DD HH file\n";

}  // namespace

TEST(DataAssimilationRules, CalendarSecondsCarryHoursAndKeepTheOrderOfDates) {
    EXPECT_EQ(assimilationSeconds(1970, 1, 1, 0), 0);
    // 2000 is a leap year: 31 + 29 days to 1 March.
    EXPECT_EQ(assimilationSeconds(2000, 3, 1, 0) - assimilationSeconds(2000, 1, 1, 0), 60LL * 86400);
    EXPECT_EQ(assimilationSeconds(2001, 1, 1, 24), assimilationSeconds(2001, 1, 2, 0));
    EXPECT_EQ(assimilationSeconds(2001, 1, 1, -1), assimilationSeconds(2000, 12, 31, 23));
    EXPECT_EQ(assimilationSeconds(2001, 12, 31, 24), assimilationSeconds(2002, 1, 1, 0));
}

TEST(DataAssimilationRules, LevelToVolumeIsLinearBetweenNeighboursOfTheTable) {
    ReservoirDouble r;
    r.levelTable = {410.0, 405.0, 400.0};
    r.volumeTable = {3e6, 1e6, 0.0};
    struct Case {
        double level, volume;
    };
    // 4e5 m3 per m above 405 m, 2e5 m3 per m below; beyond the table the
    // outermost pair goes on.
    const Case cases[] = {{410, 3e6}, {407, 1.8e6}, {405, 1e6}, {402, 4e5}, {400, 0}, {412, 3.8e6}, {398, -4e5}};
    r.lakeModelOn = 1;
    for (const Case& c : cases) EXPECT_NEAR(r.levelToVolume(c.level), c.volume, 1e-6) << c.level;
    r.lakeModelOn = 0;
    for (const Case& c : cases) EXPECT_EQ(r.levelToVolume(c.level), 0.0) << c.level;
}

TEST(DataAssimilationRules, NewSnowTotalIsSplitByTheOldRatioOrTheDefaultShare) {
    struct Case {
        const char* name;
        double percentage;
        bool weigh;
        std::vector<double> liquid, solid, glacierized;
        // Expected after a new total of 10 in every cell.
        std::vector<double> liquidAfter, solidAfter, glacierLiquidAfter, glacierSolidAfter, glacierTotalAfter;
    };
    // Glacier storages before: liquid 1, solid 3 (ratio 1/4) in every cell.
    const Case cases[] = {
        // Cell 1: no solid, the default 30 % liquid; cell 2: r = 2 / 8;
        // cell 3: solid only; cell 4 outside the domain keeps its values.
        {"split", 30.0, false, {2, 2, 0, 5}, {0, 6, 4, 5}, {0, 0, 0, 0},
         {3, 2.5, 0, 5}, {7, 7.5, 10, 5}, {1, 1, 1, 1}, {3, 3, 3, 3}, {0, 0, 0, 0}},
        {"all liquid", 100.0, false, {2, 0, 0, 5}, {0, 0, 0, 5}, {0, 0, 0, 0},
         {10, 10, 10, 5}, {0, 0, 0, 5}, {1, 1, 1, 1}, {3, 3, 3, 3}, {0, 0, 0, 0}},
        // G 0.5 keeps both full sets, G 1 empties the set off the glacier,
        // G 0 the set on the glacier.
        {"weighted", 30.0, true, {2, 2, 2, 5}, {0, 6, 6, 5}, {0.5, 1, 0, 0},
         {3, 0, 2.5, 5}, {7, 0, 7.5, 5}, {2.5, 2.5, 0, 1}, {7.5, 7.5, 0, 3}, {10, 10, 0, 0}},
    };
    // The serial loop and the parallel one (every cell loop forks) alike.
    for (int run = 0; run < 2 * static_cast<int>(std::size(cases)); ++run) {
        const Case& c = cases[run / 2];
        std::optional<ParallelThresholdForTest> forked;
        if (run % 2 == 1) forked.emplace(0);
        RuleFixture f;
        double* total = f.put("snow_storage_total", {0, 0, 0, 0});
        double* liquid = f.put("snowstorage_liquid", c.liquid);
        double* solid = f.put("snowstorage_solid", c.solid);
        double* glacierTotal = f.put("TotalSnowStorage_onGlacier", {0, 0, 0, 0});
        double* glacierSolid = f.put("SolidSnowStorage_onGlacier", {3, 3, 3, 3});
        double* glacierLiquid = f.put("LiquidSnowStorage_onGlacier", {1, 1, 1, 1});
        f.put("GlacierizedCells", c.glacierized);
        f.dir.write("ten.asc", "ncols 4\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1000\nNODATA_value -9999\n"
                               "10 10 10 10\n");
        f.dir.write("da.txt", gridListHeader + "2001 1 1 2 " + f.path("ten.asc") + "\n");
        char options[200];
        std::snprintf(options, sizeof options,
                      "options = 1; split-into-liquid-and-solid = true; weighing-by-glacierized-fraction = %s; "
                      "default-liquid-percentage = %g;",
                      c.weigh ? "true" : "false", c.percentage);
        auto module = f.make("grid {\n grid-ID = snow_storage_total; listfilename = " + f.path("da.txt") + "; " +
                                 options + "\n}\n",
                             1);
        module->assimilate(0, 1, 1, 1, 2001);
        EXPECT_EQ(liquid[1], c.liquid[0]) << c.name << ": nothing before the record's step";
        module->assimilate(0, 2, 1, 1, 2001);
        for (int k = 0; k < columns; ++k) {
            const auto at = static_cast<std::size_t>(k);
            EXPECT_DOUBLE_EQ(total[k + 1], 10.0) << c.name << " cell " << k + 1;
            EXPECT_DOUBLE_EQ(liquid[k + 1], c.liquidAfter[at]) << c.name << " cell " << k + 1;
            EXPECT_DOUBLE_EQ(solid[k + 1], c.solidAfter[at]) << c.name << " cell " << k + 1;
            EXPECT_DOUBLE_EQ(glacierLiquid[k + 1], c.glacierLiquidAfter[at]) << c.name << " cell " << k + 1;
            EXPECT_DOUBLE_EQ(glacierSolid[k + 1], c.glacierSolidAfter[at]) << c.name << " cell " << k + 1;
            EXPECT_DOUBLE_EQ(glacierTotal[k + 1], c.glacierTotalAfter[at]) << c.name << " cell " << k + 1;
        }
        module->releaseModule();
    }
}

TEST(DataAssimilationRules, MissingSnowOrGlacierGridsEndTheConstruction) {
    struct Case {
        const char* missing;
        bool weigh;
        int code;
    };
    const Case cases[] = {{"snowstorage_liquid", false, 1211},         {"snowstorage_solid", false, 1212},
                          {"TotalSnowStorage_onGlacier", true, 1214},  {"SolidSnowStorage_onGlacier", true, 1215},
                          {"LiquidSnowStorage_onGlacier", true, 1216}, {"GlacierizedCells", true, 1214}};
    for (const Case& c : cases) {
        RuleFixture f;
        for (const char* name : {"snow_storage_total", "snowstorage_liquid", "snowstorage_solid",
                                 "TotalSnowStorage_onGlacier", "SolidSnowStorage_onGlacier",
                                 "LiquidSnowStorage_onGlacier", "GlacierizedCells"})
            if (std::string(name) != c.missing) f.put(name, {0, 0, 0, 0});
        f.dir.write("da.txt", gridListHeader);
        const std::string rule = "grid {\n grid-ID = snow_storage_total; listfilename = " + f.path("da.txt") +
                                 "; options = 1; split-into-liquid-and-solid = true; "
                                 "weighing-by-glacierized-fraction = " +
                                 (c.weigh ? "true" : "false") + "; default-liquid-percentage = 30;\n}\n";
        EXPECT_TRUE(throwsCode([&] { f.make(rule, 1); }, c.code)) << c.missing;
        const std::string expected = std::string("entity ") + c.missing +
                                     " not available as grid in the actual model configuration\n" +
                                     (c.weigh ? "set \"weighing-by-glacierized-fraction\" to false" : "----");
        EXPECT_NE(f.log.text().find(expected), std::string::npos) << c.missing << "\n" << f.log.text();
    }
}

namespace {

// A fixed-column line: the date in columns 22-25, 27-28, 30-31, 33-34 and
// the level in 39-48.
std::string bafuLine(int year, int month, int day, int hour, double level) {
    char line[80];
    std::snprintf(line, sizeof line, "%-22s%04d.%02d.%02d %02d:00 %10.3f\n", "2135 Station Seeufer", year, month,
                  day, hour, level);
    return line;
}

const std::string brimoHeader = "levels\nYY MM DD HH 1\nYY MM DD HH 2\nYY MM DD HH 3\nYY MM DD HH level\n";
const std::string bafuHeader = "Station 2135\nDatum Zeit Wert\n-----\n";

std::string reservoirRule(const std::string& list, const std::string& options) {
    return "reservoir {\n  lake-ID = 7; AverageWaterTable = 404; listfilename = " + list + "; " + options +
           "\n}\n";
}

}  // namespace

TEST(DataAssimilationRules, ObservedLevelsSetTheReservoirsVolumeAndLevel) {
    struct Case {
        const char* name;
        std::string list;
        std::string options;
        // The steps (hours 1..6) at which a level is applied, and the levels.
        std::vector<int> hours;
        std::vector<double> levels;
        // Dots shown for the months of the records passed over at the start.
        std::size_t dots = 0;
    };
    // Hour 3 holds nodata (or, with skipped rows, a level that must not be
    // used): the reservoir keeps what it has and the list moves on.
    const Case cases[] = {
        {"brimo", brimoHeader + "2001 1 1 2 407\n2001 1 1 3 -9999\n2001 1 1 4 402\n", "", {2, 4}, {407, 402}},
        {"bafu", bafuHeader + bafuLine(2001, 1, 1, 2, 407) + bafuLine(2001, 1, 1, 3, -9999) +
                     bafuLine(2001, 1, 1, 4, 402),
         "options { format = bafu; skiprows = 0; }", {2, 4}, {407, 402}},
        // In a dated table the first skipped line is the rest of the record's own.
        {"brimo every second line", brimoHeader + "2001 1 1 2 407\n2001 1 1 3 300\n2001 1 1 4 402\n2001 1 1 5 300\n",
         "options { format = brimo; skiprows = 2; }", {2, 4}, {407, 402}},
        {"bafu two lines skipped", bafuHeader + bafuLine(2001, 1, 1, 2, 407) + bafuLine(2001, 1, 1, 3, 300) +
                                       bafuLine(2001, 1, 1, 4, 300) + bafuLine(2001, 1, 1, 5, 402),
         "options { format = bafu; skiprows = 2; }", {2, 5}, {407, 402}},
        // Records before the start are passed over, one dot per month.
        {"before the start",
         brimoHeader + "2000 11 29 2 300\n2000 11 30 2 300\n2000 12 31 2 300\n2001 1 1 4 402\n", "", {4}, {402}, 2},
    };
    for (const Case& c : cases) {
        RuleFixture f;
        f.put("ponding_storage", {0, 0, 0, 0});
        f.put("lake_codes", {7, 7, 0, 0});
        f.dir.write("levels.txt", c.list);
        auto module = f.make(reservoirRule(f.path("levels.txt"), c.options), 1);
        const std::string dots(c.dots, '.');
        EXPECT_EQ(f.log.text().find("\n" + dots + "\n") != std::string::npos, c.dots > 0) << c.name << f.log.text();
        EXPECT_EQ(f.log.text().find("\n" + dots + ".\n"), std::string::npos) << c.name << f.log.text();
        std::vector<double> expectedVolumes;
        double volume = 5e5, level = 401.0;
        for (int hour = 1; hour <= 6; ++hour) {
            module->assimilate(0, hour, 1, 1, 2001);
            for (std::size_t k = 0; k < c.hours.size(); ++k) {
                if (c.hours[k] != hour) continue;
                level = c.levels[k];
                // Linear between the table's neighbours of the level.
                volume = level >= 405.0 ? 1e6 + (level - 405.0) / 5.0 * 2e6 : (level - 400.0) / 5.0 * 1e6;
                expectedVolumes.push_back(volume);
            }
            EXPECT_DOUBLE_EQ(f.reservoir.volume[0], volume) << c.name << " hour " << hour;
            EXPECT_DOUBLE_EQ(f.reservoir.waterLevel, level) << c.name << " hour " << hour;
        }
        ASSERT_EQ(f.reservoir.volumesSet.size(), expectedVolumes.size()) << c.name;
        for (std::size_t k = 0; k < expectedVolumes.size(); ++k)
            EXPECT_DOUBLE_EQ(f.reservoir.volumesSet[k], expectedVolumes[k]) << c.name;
        module->releaseModule();
    }
}

TEST(DataAssimilationRules, ReservoirRuleFaultsAndAReservoirWithoutLakeModel) {
    struct Case {
        const char* name;
        std::string rule;
        std::string list;
        int code;
        const char* message;
    };
    const std::string levels = brimoHeader + "2001 1 1 2 407\n";
    const Case cases[] = {
        {"unknown reservoir", "reservoir {\n  lake-ID = 99; AverageWaterTable = 404; listfilename = LIST;\n}\n", levels,
         1220, "reservoir 99 as defined for data assimilation not found in the actual model configuration\n"},
        {"unknown format", reservoirRule("LIST", "options { format = csv; skiprows = 0; }"), levels, 1220,
         "for reservoir 7: format csvnot defined \n"},
        {"no skiprows", reservoirRule("LIST", "options { format = bafu; }"), levels, 1299, "skiprows"},
        {"short bafu line", reservoirRule("LIST", "options { format = bafu; skiprows = 0; }"),
         bafuHeader + bafuLine(2001, 1, 1, 2, 407).substr(0, 32) + "\n", 1299, "shorter than 33 characters"},
        {"list missing", reservoirRule("missing.txt", ""), levels, 1200,
         "error opening input list file missing.txt for reservoir-type data assimilation for reservoir 7\n"},
        {"no record", reservoirRule("LIST", ""), brimoHeader, 1205, "error reading datetime format in"},
        // Numbers are read as a whole: "8e3" is no lake code 8, "2.5" no hour 2.
        {"lake code 8e3", "reservoir {\n  lake-ID = 8e3; AverageWaterTable = 404; listfilename = LIST;\n}\n", levels,
         1299, "lake-ID = \"8e3\" is no whole number"},
        {"skiprows -1", reservoirRule("LIST", "options { format = brimo; skiprows = -1; }"), levels, 1299,
         "skiprows = -1 is out of range; allowed: [0, inf)"},
        {"brimo hour 2.5", reservoirRule("LIST", ""), brimoHeader + "2001 1 1 2.5 407\n", 1205,
         "levels.txt, line 6: the hour \"2.5\" is no whole number"},
        {"brimo level 4o7", reservoirRule("LIST", ""), brimoHeader + "2001 1 1 2 4o7\n", 1299,
         "levels.txt, line 6: the water level \"4o7\" is no finite number"},
        {"bafu month 1x", reservoirRule("LIST", "options { format = bafu; skiprows = 0; }"),
         bafuHeader + bafuLine(2001, 1, 1, 2, 407).replace(27, 2, "1x"), 1205,
         "levels.txt, line 4: the month field (characters 28 to 29) \"1x\" is no whole number"},
        {"bafu level nan", reservoirRule("LIST", "options { format = bafu; skiprows = 0; }"),
         bafuHeader + bafuLine(2001, 1, 1, 2, 407).replace(39, 10, "       nan"), 1299,
         "levels.txt, line 4: the water level (characters 40 to 49) \"       nan\" is no finite number"},
    };
    for (const Case& c : cases) {
        RuleFixture f;
        f.put("ponding_storage", {0, 0, 0, 0});
        f.put("lake_codes", {7, 7, 0, 0});
        f.dir.write("levels.txt", c.list);
        std::string rule = c.rule;
        if (const auto at = rule.find("LIST"); at != std::string::npos) rule.replace(at, 4, f.path("levels.txt"));
        EXPECT_TRUE(throwsCode([&] { f.make(rule, 1); }, c.code)) << c.name;
        EXPECT_NE(f.log.text().find(c.message), std::string::npos) << c.name << "\n" << f.log.text();
    }
    // Without the lake model a level carries no volume: the reservoir keeps
    // its state, with a warning when the rule is built.
    RuleFixture f;
    f.put("ponding_storage", {0, 0, 0, 0});
    f.put("lake_codes", {7, 7, 0, 0});
    f.reservoir.lakeModelOn = 0;
    f.dir.write("levels.txt", levels);
    auto module = f.make(reservoirRule(f.path("levels.txt"), ""), 1);
    EXPECT_NE(f.log.text().find("the lake model of reservoir 7 is off"), std::string::npos) << f.log.text();
    module->assimilate(0, 2, 1, 1, 2001);
    EXPECT_DOUBLE_EQ(f.reservoir.volume[0], 5e5);
    EXPECT_DOUBLE_EQ(f.reservoir.waterLevel, 401.0);
    EXPECT_TRUE(f.reservoir.volumesSet.empty());
}
