#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "catchment_support.h"
#include "config/standard_grids.h"
#include "support/test_support.h"

namespace {

using configtest::CatchmentTest;
using configtest::inCatchment;
using configtest::readFile;
using configtest::writeFile;
namespace fs = std::filesystem;

TEST(StandardGridKeys, KeysOfOneLine) {
    struct Case {
        const char* keys;
        bool fillCodeFound;
        int fill, read, write;
        double defaultValue;
        const char* outname;
        const char* statfile;  // "" for none
        int statcode;
        int periodCount;
        const char* letter;  // "" for none
        int phase, persistent, revert;  // revert -1 for none
    };
    const Case cases[] = {
        {" fillcode = 1 readcode = 1 writecode = 0", true, 1, 1, 0, 0.0, "", "", 0, -1, "", -1, 1, -1},
        {" readcode = 0 defaultValue = 0.5", false, 0, 0, 0, 0.5, "", "", 0, -1, "", -1, 1, -1},
        {" fillcode=2 outname = out.asc statfile = lu.stat statcode = 2001", true, 2, 1, 0, 0.0, "out.asc", "lu.stat",
         2001, -1, "", -1, 1, -1},
        // writecode and statcode are told apart although both end in "code".
        {" statcode = 3 fillcode = 1 writecode = 2001", true, 1, 1, 2001, 0.0, "", "", 3, -1, "", -1, 1, -1},
        {" fillcode = 0 periodicity = 24 H 3", true, 0, 1, 0, 0.0, "", "", 0, 24, "H", 3, 1, -1},
        {" fillcode = 0 periodicity = 2 D 0 persistent = 0 24", true, 0, 1, 0, 0.0, "", "", 0, 2, "D", 0, 0, 24},
        // Without periodicity a persistent key is ignored.
        {" fillcode = 0 persistent = 0 24", true, 0, 1, 0, 0.0, "", "", 0, -1, "", -1, 1, -1},
    };
    for (const Case& c : cases) {
        StandardGridDefinition d;
        EXPECT_EQ(readStandardGridKeys(c.keys, d), c.fillCodeFound) << c.keys;
        EXPECT_EQ(d.fillCode, c.fill) << c.keys;
        EXPECT_EQ(d.readCode, c.read) << c.keys;
        EXPECT_EQ(d.writeCode, c.write) << c.keys;
        EXPECT_EQ(d.defaultValue, c.defaultValue) << c.keys;
        EXPECT_EQ(d.outputName, c.outname) << c.keys;
        EXPECT_EQ(d.statisticsFile.value_or(""), c.statfile) << c.keys;
        EXPECT_EQ(d.statisticsCode, c.statcode) << c.keys;
        EXPECT_EQ(d.periodCount, c.periodCount) << c.keys;
        EXPECT_EQ(d.periodLetter.value_or(""), c.letter) << c.keys;
        EXPECT_EQ(d.periodPhase, c.phase) << c.keys;
        EXPECT_EQ(d.persistent, c.persistent) << c.keys;
        EXPECT_EQ(d.revertCount.value_or(-1), c.revert) << c.keys;
    }
}

TEST(StandardGridKeys, NumbersAreReadWholeAndInTheirRange) {
    struct Case {
        const char* keys;
        const char* message;
    };
    const Case cases[] = {
        {" fillcode = 0 writecode = 8e3", "writecode = 8e3 is not a whole number; allowed: whole number in [0, 2147483647]"},
        {" fillcode = 0 writecode = -1", "writecode = -1 is out of range"},
        {" fillcode = 0 defaultValue = 0,005", "defaultValue = 0,005 is not a number"},
        {" fillcode = 0 defaultValue = nan", "defaultValue = nan is not a finite number"},
        {" fillcode = 0 readcode = 1.5", "readcode = 1.5 is not a whole number"},
        {" fillcode = 3", "fillcode = 3 is out of range; allowed: one of 0, 1, 2"},
        // A value is never taken from a later key or from the words after another one.
        {" fillcode = 0 writecode ; note = 5", "writecode = (nothing) is missing"},
        {" fillcode = 0 writecode statcode = 5", "writecode = (nothing) is missing"},
        {" fillcode = 0 writecode = every 5 steps", "writecode = every is not a number"},
        {" fillcode = 0 periodicity = 24 H 3x", "periodicity = 3x is not a number"},
        {" fillcode = 0 periodicity = 24 H", "periodicity = (nothing) is missing"},
        {" fillcode = 0 periodicity = 2 D 0 persistent = 2", "persistent = 2 is out of range; allowed: one of 0, 1"},
    };
    for (const Case& c : cases) {
        testsupport::CapturedLog log;
        StandardGridDefinition d;
        EXPECT_TRUE(testsupport::throwsCode(
            [&] { readStandardGridKeys(c.keys, d, log.get(), {"c.intern", "[standard_grids]", "grid 3", 12}); }, 17))
            << c.keys;
        EXPECT_NE(log.text().find(std::string("c.intern, line 12, [standard_grids] grid 3: ") + c.message),
                  std::string::npos)
            << log.text();
    }
}

TEST_F(CatchmentTest, StandardGridsAreReadAndRegisteredInTheirOrder) {
    replace("offset.asc   offset ",
            "none.asc half readcode = 0 defaultValue = 0.5 fillcode = 0\n"
            "offset.asc   offset ");
    replace("[standard_grids]\n4", "[standard_grids]\n5");
    run();
    ASSERT_EQ(error, 0) << console;

    const char* names[] = {"[zone_grid]", "[elevation_model]", "soil_types", "river_links",
                           "regression_regions", "half", "offset"};
    for (int p = 1; p <= 7; ++p) {
        EXPECT_EQ(registry[p].gridName, names[p - 1]);
        // The grid of one value is made when a module asks for it; the
        // static grids read from files are kept as codes.
        if (p != 6) {
            EXPECT_TRUE(registry[p].grid || registry[p].coded) << names[p - 1];
        }
    }
    EXPECT_EQ(registry[6].grid, nullptr);
    EXPECT_EQ(registry.findWithoutMaking("half"), 6);
    ASSERT_TRUE(registry[6].uniform);
    EXPECT_EQ(registry[6].uniform->value, 0.5);
    EXPECT_EQ(registry.lookup("half", false), 6);
    // Old form: the third word is the fill code.
    EXPECT_EQ(ini->getStandardGridDefinition(3)->fillCode, 1);
    EXPECT_EQ(registry[7].unitsDigit, 1);
    EXPECT_EQ(*registry[7].baseFileName, "offset_out.asc");
    // readcode 0: the default value in the domain, nodata elsewhere, no file read.
    double** half = registry[6].grid;
    for (int r = 1; r <= 5; ++r)
        for (int c = 1; c <= 6; ++c) EXPECT_EQ(half[r][c], inCatchment(r, c) ? 0.5 : nodata) << r << "," << c;
    EXPECT_EQ(console.find("none.asc"), std::string::npos);
    // The soil codes 7 and 3 stand at table positions 1 and 2.
    double** soil = grid("soil_types");
    ASSERT_NE(soil, nullptr);
    for (int r = 1; r <= 5; ++r)
        for (int c = 1; c <= 6; ++c)
            if (inCatchment(r, c)) {
                EXPECT_EQ(soil[r][c], c <= 3 ? 1.0 : 2.0) << r << "," << c;
            }
    EXPECT_NE(console.find("7 replaced by 1 ...\n3 replaced by 2 ..."), std::string::npos) << console;
    // Every position from 3 on that the configuration filled is counted.
    const int count = ini->getRegisteredGridCount();
    EXPECT_EQ(registry.highestUsedEntry(), count + 2);
    for (int p = 1; p <= count + 2; ++p) EXPECT_TRUE(registry[p].isUsed()) << p;
}

// A readcode-0 grid is kept as its value only while nothing of the
// configuration writes, sums, tabulates, re-reads or reverts it; made late,
// it holds what the grid read at the start holds: the value in every cell
// whose zone is not nodata, nodata in the others.
TEST_F(CatchmentTest, AGridOfOneValueIsMadeWhenAskedForAsItWouldHaveBeenRead) {
    struct Case {
        const char* keys;
        bool keptAsValue;
    };
    const Case cases[] = {
        {"readcode = 0 defaultValue = 0.5 fillcode = 0", true},
        {"readcode = 0 defaultValue = -9999 fillcode = 0", true},
        {"readcode = 0 defaultValue = 0.5 fillcode = 0 writecode = 1", false},
        {"readcode = 0 defaultValue = 0.5 fillcode = 0 statfile = half.stat statcode = 2001", false},
        {"readcode = 0 defaultValue = 0.5 fillcode = 0 periodicity = 1 D 0", false},
    };
    for (const Case& k : cases) {
        SetUp();
        replace("offset.asc   offset ", std::string("half.asc half ") + k.keys + "\noffset.asc   offset ");
        replace("[standard_grids]\n4", "[standard_grids]\n5");
        run();
        ASSERT_EQ(error, 0) << k.keys << console;
        const int p = registry.findWithoutMaking("half");
        ASSERT_EQ(p, 6) << k.keys;
        EXPECT_EQ(registry[p].grid == nullptr, k.keptAsValue) << k.keys;
        EXPECT_EQ(registry[p].uniform.has_value(), k.keptAsValue) << k.keys;
        double** half = grid("half");
        ASSERT_NE(half, nullptr) << k.keys;
        EXPECT_FALSE(registry[p].uniform) << k.keys;
        const double value = ini->getStandardGridDefinition(p)->defaultValue;
        for (int r = 1; r <= 5; ++r)
            for (int c = 1; c <= 6; ++c)
                EXPECT_EQ(half[r][c], inCatchment(r, c) ? value : nodata) << k.keys << " " << r << "," << c;
        // Asked for again: the same grid.
        EXPECT_EQ(grid("half"), half) << k.keys;
    }
}

// A static grid read from a file (nothing writes, sums, tabulates or
// re-reads it) is kept as codes once the configuration is done with it: a
// reader gives, and a lookup makes, the bits of a run in which the grid is
// written and so kept whole (the soil codes already replaced by table
// positions).  A grid the configuration writes per step stays a grid.
TEST_F(CatchmentTest, StaticStandardGridsAreKeptAsCodesOfTheirValues) {
    const char* names[] = {"soil_types", "river_links", "regression_regions"};
    const auto bitsOf = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    // Every element of the three grids, rows 1..5 and columns 0..6.
    const auto elements = [&](auto&& cell) {
        std::vector<std::uint64_t> bits;
        for (const char* name : names)
            for (int r = 1; r <= 5; ++r)
                for (int c = 0; c <= 6; ++c) bits.push_back(bitsOf(cell(name, r, c)));
        return bits;
    };

    replace("soil.asc     soil_types          1", "soil.asc     soil_types          1 writecode = 1");
    replace("river_links         fillcode = 0 readcode = 1 writecode = 0",
            "river_links         fillcode = 0 readcode = 1 writecode = 1");
    replace("regression_regions  fillcode = 0", "regression_regions  fillcode = 0 writecode = 1");
    run();
    ASSERT_EQ(error, 0) << console;
    for (const char* name : names) {
        ASSERT_NE(registry[registry.findWithoutMaking(name)].grid, nullptr) << name;
    }
    const std::vector<std::uint64_t> whole =
        elements([&](const char* name, int r, int c) { return registry[registry.find(name, false)].grid[r][c]; });

    SetUp();
    run();
    ASSERT_EQ(error, 0) << console;
    for (const char* name : names) {
        const GridRegistryEntry& e = registry[registry.findWithoutMaking(name)];
        EXPECT_EQ(e.grid, nullptr) << name;
        ASSERT_TRUE(e.coded) << name;
        EXPECT_EQ(e.coded->bytesPerCell(), 1u) << name;
    }
    EXPECT_NE(registry[registry.findWithoutMaking("offset")].grid, nullptr);
    EXPECT_EQ(elements([&](const char* name, int r, int c) { return registry.reader(name)(r, c); }), whole);
    for (const char* name : names) EXPECT_EQ(registry[registry.findWithoutMaking(name)].grid, nullptr) << name;
    EXPECT_EQ(elements([&](const char* name, int r, int c) { return grid(name)[r][c]; }), whole);

    // Whoever looked a grid up may hold and write it: it stays a grid.
    SetUp();
    run(defaultini::initStepCount - 1);
    ASSERT_EQ(error, 0) << console;
    double** links = grid("river_links");
    bool done = false;
    ini->runInitStep(done);
    ASSERT_TRUE(done);
    EXPECT_EQ(registry[registry.find("river_links", false)].grid, links);
    EXPECT_TRUE(registry[registry.findWithoutMaking("soil_types")].coded);
}

TEST_F(CatchmentTest, StatisticsAndOutputOfAStandardGridPerStep) {
    run();
    ASSERT_EQ(error, 0) << console;
    ini->createStandardGridStatistics();
    for (int hour = 1; hour <= 2; ++hour) {
        ini->writeStandardGrids(0, hour, 1, 1, 2001);
        ini->writeVariableGrids(0, hour, 1, 1, 2001);
        ini->resetStandardGridStatistics();
        ini->addStandardGridStatistics();
        ini->finishStandardGridStatistics(0, hour, 1, 1, 2001);
    }
    ini->flushStandardGridStatistics();
    ini->releaseStandardGridStatistics();

    const std::string table = readFile(dir / "output" / "offset.stat");
    std::istringstream lines(table);
    std::string line;
    std::vector<std::string> rows;
    while (std::getline(lines, line)) rows.push_back(line);
    ASSERT_EQ(rows.size(), 5u) << table;
    EXPECT_NE(rows[1].find("offset_submodel:(default)"), std::string::npos) << table;
    // Zone means by hand; the domain cell without a value adds nothing.
    const double expected[] = {44.0 / 7.0, 122.0 / 10.0, 149.0 / 7.0, 315.0 / 24.0};
    for (int k = 3; k <= 4; ++k) {
        std::istringstream row(rows[static_cast<std::size_t>(k)]);
        int y, m, d, h;
        row >> y >> m >> d >> h;
        EXPECT_EQ(h, k - 2);
        for (double e : expected) {
            double v = 0.0;
            row >> v;
            EXPECT_NEAR(v, e, 5e-6) << rows[static_cast<std::size_t>(k)];
        }
    }
    // Write code 1: the grid under its output name, the derived grids not.
    const std::string out = readFile(dir / "output" / "offset_out.asc");
    EXPECT_NE(out.find("ncols"), std::string::npos);
    EXPECT_NE(out.find("24\t25\t26"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(dir / "output" / "offset.asc"));
}

TEST_F(CatchmentTest, LatitudeGridAndFirstValuesOfANonPersistentGrid) {
    replace("rivers.asc   river_links         fillcode = 0 readcode = 1 writecode = 0",
            "rivers.asc   latitude  fillcode = 0 periodicity = 1 D 0 persistent = 0 24");
    run();
    ASSERT_EQ(error, 0) << console;
    EXPECT_NE(console.find("found latitude grid on position: 2\n"), std::string::npos) << console;
    EXPECT_TRUE(registry[1].latitudeFlag);
    EXPECT_EQ(registry[1].latitudeIndex, 4);
    const StandardGridDefinition* d = ini->getStandardGridDefinition(4);
    ASSERT_TRUE(d->firstValues);
    EXPECT_EQ(d->revertCount.value_or(-1), 24);
    for (int r = 1; r <= 5; ++r)
        for (int c = 1; c <= 6; ++c) EXPECT_EQ(d->firstValues[r][c], registry[4].grid[r][c]);
}

// Every refusal of the model grid, each through a control file.
TEST_F(CatchmentTest, ErrorsOfTheModelGrid) {
    struct Case {
        const char* what;
        std::string from, to;  // replaced in the control text
        std::vector<std::vector<double>> zones;  // written as zones.asc when not empty
        int error;
        const char* message;
    };
    const std::vector<std::vector<double>> zonesWith = {
        {-9999, 1, 1, 2, 2, -9999}, {1, 1, 1, 2, 2, 2}, {1, 1, -9999, 2, 2, 2}, {3, 3, 3, 3, 2, 2}, {-9999, 3, 3, 3, 3, -9999}};
    auto zonesWithCell = [&](double v) {
        auto z = zonesWith;
        z[1][1] = v;
        return z;
    };
    const std::vector<std::vector<double>> allNodata(5, std::vector<double>(6, -9999.0));
    const Case cases[] = {
        {"new form without fillcode", "regions.asc  regression_regions  fillcode = 0", "regions.asc  regression_regions  readcode = 1",
         {}, 17, "error reading the fillcode for standard grid 3 (found neither in old nor in new style"},
        {"no [zone_grid]", "[zone_grid]", "[zone_grids]", {}, 17, "[zone_grid]"},
        {"no [region_transition_distance]", "[region_transition_distance]", "[region_transition]", {}, 17,
         "[region_transition_distance]"},
        {"no [radiation_correction]", "[radiation_correction]", "[radiation]", {}, 17, "[radiation_correction]"},
        {"zone grid missing", "zones.asc ", "nozones.asc ", {}, 21, "error opening "},
        {"zone code -2", "", "", zonesWithCell(-2.0), 3, "invalid zone code in zones.asc!\n (codes has to be between 0 and 32767)!"},
        {"zone code 32768", "", "", zonesWithCell(32768.0), 3, "(value 32768 at row 2, column 2)"},
        {"only nodata", "", "", allNodata, 7, "all cells in the zone grid zones.asc are NODATA!"},
        {"soil code 5 not in the table", "", "", {}, 32, "soil type 5 in grid soil.asc (soil_types)\nis not present"},
    };
    for (const Case& c : cases) {
        SetUp();
        if (!c.from.empty()) replace(c.from, c.to);
        if (!c.zones.empty()) writeGrid("zones.asc", c.zones);
        if (c.error == 32) {
            std::string soil = readFile(dir / "soil.asc");
            const std::size_t last7 = soil.rfind('7');
            ASSERT_NE(last7, std::string::npos) << soil;
            soil[last7] = '5';
            writeFile(dir / "soil.asc", soil);
        }
        run();
        EXPECT_EQ(error, c.error) << c.what << "\n" << console;
        EXPECT_NE(console.find(c.message), std::string::npos) << c.what << "\n" << console;
        TearDown();
    }
    SetUp();
}

TEST_F(CatchmentTest, ZoneGridHeaderFormats) {
    // Binary headers: twelve doubles or twelve floats whose sixth is -9999;
    // "NCOL" in capitals is no text header here.
    auto header = [&](bool doubles, double sixth) {
        std::string bytes;
        const double values[12] = {6, 5, 3400000, 5200000, 100, sixth, 0, 0, 0, 0, 0, 0};
        for (double v : values) {
            if (doubles) {
                bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
            } else {
                const float f = static_cast<float>(v);
                bytes.append(reinterpret_cast<const char*>(&f), sizeof f);
            }
        }
        return bytes;
    };
    struct Case {
        const char* what;
        std::string bytes;
        int error;
        const char* message;
    };
    const Case cases[] = {
        {"capital NCOL", "NCOLS 6\nNROWS 5\n", 22, "could not recognise file format (ascii, float or double) for "},
        {"text value missing", "ncols 6\nnrows\n", 22, "error reading "},
        {"double header", header(true, -9999.0), 0, ""},
        {"float header", header(false, -9999.0), 0, ""},
        {"float header without -9999", header(false, -1.0), 22, "could not recognise file format"},
    };
    for (const Case& c : cases) {
        SetUp();
        writeFile(dir / "zones.asc", c.bytes);
        run(7);  // the header is read in step 6
        EXPECT_EQ(error, c.error == 0 ? error : c.error) << c.what << "\n" << console;
        if (c.error != 0) {
            EXPECT_EQ(error, c.error) << c.what;
            EXPECT_NE(console.find(c.message), std::string::npos) << c.what << "\n" << console;
        }
        TearDown();
    }
    SetUp();
}

TEST_F(CatchmentTest, FullRegistryAndLostControlFile) {
    // All positions taken: the process regions find no room (12).
    for (int p = 1; p <= GridRegistry::lastUsableEntry; ++p) registry.markUsed(p);
    run();
    EXPECT_EQ(error, 12);
    EXPECT_NE(console.find("when trying to create MPI-Regions: no free grid found in memory (at position 1000)"),
              std::string::npos)
        << console;

    // The working copy on disk gone, or overwritten by another run of the
    // same control file, before the region weights read their section: the
    // run reads the text it preprocessed itself and goes on.
    for (const bool overwritten : {false, true}) {
        SCOPED_TRACE(overwritten ? "overwritten" : "gone");
        TearDown();
        SetUp();
        run(20);
        ASSERT_EQ(error, 0) << console;
        fs::remove(path("catchment.ini") + ".intern");
        if (overwritten) writeFile(path("catchment.ini") + ".intern", "[routing_model]\n");
        bool done = false;
        try {
            ini->runInitStep(done);
        } catch (int code) {
            error = code;
        }
        EXPECT_EQ(error, 0) << takeConsole();
    }
}

}  // namespace

namespace {

using configtest::CatchmentTest;

TEST_F(CatchmentTest, MoreThan16000ZonesAreRefused) {
    // 161 x 100 cells of distinct codes 0 .. 16099.
    std::string text = "ncols 161\nnrows 100\nxllcorner 3400000\nyllcorner 5200000\ncellsize 100\nNODATA_value -9999\n";
    for (int r = 0; r < 100; ++r) {
        for (int c = 0; c < 161; ++c) text += std::to_string(r * 161 + c) + " ";
        text += "\n";
    }
    configtest::writeFile(dir / "zones.asc", text);
    run(8);
    EXPECT_EQ(error, 4);
    EXPECT_NE(console.find("too much zones in zones.asc, (max. 16000)!"), std::string::npos) << console.substr(0, 2000);
}

}  // namespace
