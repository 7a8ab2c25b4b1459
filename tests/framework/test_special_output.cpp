// Special output: header lines and rows of a small fixture byte for byte,
// placement of points, sums over sub-steps of flux grids, keys read from
// each entity's own block, the buffer and the errors.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "framework/memory_handling.h"
#include "framework/modelobject.h"
#include "framework/special_output.h"
#include "framework/special_output_entities.h"
#include "framework_test_support.h"

using testsupport::CapturedLog;
using testsupport::readFile;
using testsupport::TemporaryDirectory;
using testsupport::throwsCode;

namespace {

// A model grid of 3 columns and 2 rows of 1000 m from (0, 0) with grids
//   soil_moisture         1 2 3 / 4 5 6
//   groundwater_recharge  10*(r*10+c) + sub-step, set by the test
//   soil_temperature      stack of levels 0..2, value r*100 + c*10 + level
// and "MPIRegions" 0 everywhere but row 2, column 3.
struct SpecialFixture {
    // The members are built in this order and destroyed in reverse. owner takes log.get() in its
    // initialiser and setting is filled with the addresses of the members above it, so log and the
    // grids have to stay declared before both.
    CapturedLog log;
    TemporaryDirectory dir;
    GridRegistry registry;
    OwnedGrid moisture{nullptr, 1, 2, 1, 3};
    OwnedGrid recharge{nullptr, 1, 2, 1, 3};
    OwnedGrid regions{nullptr, 1, 2, 1, 3};
    OwnedStack temperature{nullptr, 1, 2, 1, 3, 2};
    modelobject owner{log.get(), "", false, false, false, "", ""};
    SpecialOutputSetting setting;

    // Fills the grids, registers them under indices 1 to 4 and points setting at the members of
    // this object. A copy of the fixture would still refer to the original's log, registry and
    // grids, so tests create it in place and build their output files after it.
    SpecialFixture() {
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c) {
                moisture[r][c] = (r - 1) * 3 + c;
                for (int k = 0; k <= 2; ++k) temperature[r][c][k] = r * 100 + c * 10 + k;
            }
        // -9999 takes this cell out of the process's region. An entity on a summed grid then
        // reports nodata there, which the flux test checks with its point at 2500/500.
        regions[2][3] = -9999;
        put(1, "MPIRegions", regions.rows());
        put(2, "soil_moisture", moisture.rows());
        put(3, "groundwater_recharge", recharge.rows());
        // Entry 4 has a stack and no grid. put() assigns only grid and gridName before marking the
        // entry, so the stack set here survives the call with nullptr. levelCount is the highest
        // level index, 2 for the levels 0..2, not their number.
        registry[4].stack = temperature.data();
        registry[4].levelCount = 2;
        put(4, "soil_temperature", nullptr);
        setting.owner = &owner;
        setting.log = log.get();
        setting.registry = &registry;
        setting.cellsize = 1000.0;
        setting.ncols = 3;
        setting.nrows = 2;
        setting.regions = regions.rows();
        setting.firstRow = 1;
        setting.lastRow = 2;
        // The slash is needed because a relative file name is appended to this string as it
        // stands: "dir/" + "points.txt".
        setting.outputDirectory = dir.path().string() + "/";
    }
    void put(int index, const std::string& name, double** grid) {
        registry[index].grid = grid;
        registry[index].gridName = name;
        registry.markUsed(index);
    }
    // Overwrites the whole grid, so the value of a sub-step is lost unless writeStep() has read it
    // before the next call. In cell (2, 3) sub-step 4 gives 10 * 23 + 4 = 234.
    void setRecharge(int subStep) {
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c) recharge[r][c] = 10 * (r * 10 + c) + subStep;
    }
    // One step of the time loop with its sub-steps.
    void step(SpecialOutputFile& file, int year, int month, int day, int hour) {
        // The calls with true and a sub-step number 1..n let summed grids collect their values and
        // produce no row of their own. The closing call with false and 0 produces the single row
        // of the step, so it has to come last.
        for (int j = 1; j <= setting.subStepCount; ++j) {
            setRecharge(j);
            file.writeStep(0, hour, day, month, year, true, j);
        }
        moisture[1][1] += 0.5;  // changes after the sub-steps: the row shows the end of the step
        file.writeStep(0, hour, day, month, year, false, 0);
    }
    std::string out(const std::string& name) const { return readFile(dir.file(name)); }
};

}  // namespace

// Follows one file from construction to disk: the header is there at once, rows wait in the
// buffer, and flush() appends them. The coordinate lists mix commas, blanks and tabs as
// separators, and each x belongs to the y at the same position in its list.
TEST(SpecialOutput, HeaderLinesAndRowsOfTwoEntities) {
    SpecialFixture f;
    SpecialOutputFile file(
        "{\n filename = points.txt;\n header = wells;\n"
        " entity { ID = soil_moisture; Symbol = SM; Xcoords = 1500, 0.5; Ycoords = 500, 1999.5; }\n"
        " entity {\n  ID = soil_temperature; Symbol = ST;\n  Xcoords = 2500.5 2500.5, 1000;\n"
        "  Ycoords = 1000.5,\t1000.5  0.001;\n  Level = 0, 2, 3;\n }\n}\n",
        f.setting);
    EXPECT_EQ(file.getPointCount(), 5);
    // The first line names each column as Symbol/column/row, the second is the header text and the
    // third repeats the names with the coordinates as given. Points of an entity with levels get
    // the level as a last part. Rows count from the north: 1500/500 is column 2, row 2, and
    // 0.5/1999.5 is column 1, row 1.
    const std::string header =
        "YY\tMM\tDD\tHH\tSM/2/2\tSM/1/1\tST/3/1/0\tST/3/1/2\tST/1/2/3\n"
        "wells\n"
        "YY\tMM\tDD\tHH\tSM/1500/500\tSM/0.5/1999.5\tST/2500.5/1000.5/0\tST/2500.5/1000.5/2\tST/1000/0.001/3\n";
    EXPECT_EQ(f.out("points.txt"), header);

    f.step(file, 2021, 3, 4, 5);
    f.step(file, 2021, 3, 4, 6);
    EXPECT_EQ(f.out("points.txt"), header);  // still buffered
    // Cell (2, 2) of the moisture grid holds 5 in both rows. Cell (1, 1) starts at 1 and gains 0.5
    // in each step, giving 1.5 and 2. The temperature in row 1, column 3 is 100 + 30 + level,
    // hence 130 and 132.
    file.flush();
    // Level 3 lies beyond the stack's levels 0..2.
    const std::string rows = "2021\t3\t4\t5\t5\t1.5\t130\t132\t-9999\n"
                             "2021\t3\t4\t6\t5\t2\t130\t132\t-9999\n";
    EXPECT_EQ(f.out("points.txt"), header + rows);
    // flush() logs how much of the buffer was filled: two rows of five points count as 112 bytes,
    // or 56 a row.
    EXPECT_NE(f.log.text().find("(" + std::to_string(7 * 2 * 8) + " of 2097152 buffer-bytes)"), std::string::npos);
    file.flush();  // nothing buffered: nothing appended
    EXPECT_EQ(f.out("points.txt"), header + rows);
}

// Builds an entity directly from the text between its braces, without a file around it, so that
// only the conversion from coordinates to cells is tested.
TEST(SpecialOutput, PointPlacementOnTheGrid) {
    struct Case {
        double x, y;
        int column, row, code;
    };
    // The expected cells agree with x / 1000 rounded up for the column and 2 minus y / 1000
    // rounded down for the row. With x = 1000 this gives column 1, with y = 1000 row 2 - 1 = 1.
    // With y = -0.5 it gives 2 + 1 = 3, beyond the last row, and x = 3000.1 gives column 4 of 3.
    const Case cases[] = {
        {0.001, 0.0, 1, 2, 0},     // the south-west corner
        {3000.0, 1999.9, 3, 1, 0}, // the east edge belongs to the last column
        {1000.0, 1000.0, 1, 1, 0}, // a cell border: west cell, north cell
        {0.0, 500.0, 0, 0, 1008},  // x on xllcorner gives column 0
        {3000.1, 500.0, 0, 0, 1008},
        {500.0, 2000.0, 0, 0, 1008},  // the north edge gives row 0
        {500.0, -0.5, 0, 0, 1008},
    };
    for (const Case& c : cases) {
        SpecialFixture f;
        std::ostringstream block;
        block << "ID = soil_moisture; Symbol = S; Xcoords = " << c.x << "; Ycoords = " << c.y << ";";
        if (c.code) {
            EXPECT_TRUE(throwsCode([&] { SpecialOutputEntity e(block.str(), f.setting); }, c.code)) << c.x << " " << c.y;
            // A rejected point leaves no entity to look at, and building it again below would
            // throw out of the test.
            continue;
        }
        SpecialOutputEntity e(block.str(), f.setting);
        EXPECT_EQ(e.getColumns(), std::vector<int>{c.column}) << c.x;
        EXPECT_EQ(e.getRows(), std::vector<int>{c.row}) << c.y;
    }
}

// Mixes three kinds of entity in one file: a summed grid, a grid read once at the end of the step,
// and a name the registry does not know. The last is accepted at construction and still keeps its
// columns, so the row's layout does not depend on which grids exist.
TEST(SpecialOutput, FluxGridsAreSummedOverTheSubSteps) {
    SpecialFixture f;
    // Has to be set before the file is built, because the entities take from the settings whether
    // they sum. The fixture's step() loops over the same number.
    f.setting.subStepCount = 4;
    SpecialOutputFile file(
        "{\nfilename = flux.txt;\nheader = h;\n"
        "entity { ID = groundwater_recharge; Symbol = R; Xcoords = 500, 2500; Ycoords = 1500, 500; }\n"
        "entity { ID = soil_moisture; Symbol = M; Xcoords = 500; Ycoords = 1500; }\n"
        "entity { ID = no_such_grid; Symbol = N; Xcoords = 500, 1500; Ycoords = 1500, 1500; }\n}\n",
        f.setting);
    ASSERT_EQ(file.getEntities().size(), 3u);
    EXPECT_TRUE(file.getEntities()[0]->accumulates());
    EXPECT_FALSE(file.getEntities()[1]->accumulates());
    f.step(file, 2000, 1, 2, 3);
    file.flush();
    // Cell (1, 1): 110 + 1 + 110 + 2 + 110 + 3 + 110 + 4 = 450; cell (2, 3) lies
    // outside this process's region; moisture at the end of the step; the
    // unregistered grid gives nodata.
    const std::string text = f.out("flux.txt");
    // The year occurs once in the row and nowhere in the header, so the search from the end finds
    // the start of the last row and the header need not be repeated here.
    EXPECT_EQ(text.substr(text.rfind("2000")), "2000\t1\t2\t3\t450\t-9999\t1.5\t-9999\t-9999\n");
}

// Summing needs both a name that counts as a flux and more than one sub-step: groundwater_recharge
// sums with 4 and not with 1. Names are compared with regard to case, and some are recognised
// although they carry a suffix, such as gw_flow_x_2.
TEST(SpecialOutput, WhichGridsAccumulate) {
    struct Case {
        const char* name;
        int subSteps;
        bool sums;
    };
    const Case cases[] = {
        {"groundwater_recharge", 4, true}, {"groundwater_recharge", 1, false}, {"soil_moisture", 4, false},
        {"gw_flow_x_2", 2, true},          {"SurfaceRoutingQOut", 3, true},     {"q_down_layer", 2, true},
        {"Percolation1", 2, true},         {"percolation", 2, false},
    };
    for (const Case& c : cases) EXPECT_EQ(isAccumulatedGrid(c.name, c.subSteps), c.sums) << c.name << " " << c.subSteps;
}

TEST(SpecialOutput, EntityKeysComeFromTheirOwnBlockOnly) {
    SpecialFixture f;
    // A header "GW_Level", a file name with "ID" and "entity" in it, and an
    // "ID" of the file block: none of them reaches an entity.
    SpecialOutputFile file(
        "{\nfilename = ID_entity.txt;\nheader = GW_Level;\n"
        "entity { ID = soil_moisture; Symbol = GW_Level; Xcoords = 500; Ycoords = 500; }\n}\n",
        f.setting);
    ASSERT_EQ(file.getEntities().size(), 1u);
    // The symbol ends in "Level" but is a value, not a key. Were it taken for the key, this entity
    // with one point would get levels or fail the check of their count.
    EXPECT_TRUE(file.getEntities()[0]->getLevels().empty());
    EXPECT_EQ(file.getEntities()[0]->getSymbol(), "GW_Level");
    EXPECT_EQ(file.getHeader(), "GW_Level");
    EXPECT_EQ(file.getFileName(), f.setting.outputDirectory + "ID_entity.txt");

    EXPECT_TRUE(throwsCode(
        [&] {
            // The file block has an ID and the entity has none. The entity must fail with 104
            // instead of borrowing the key from the block around it.
            SpecialOutputFile bad("{\nfilename = b.txt;\nheader = h;\nID = soil_moisture;\n"
                                  "entity { Symbol = S; Xcoords = 500; Ycoords = 500; }\n}\n",
                                  f.setting);
        },
        104));
    EXPECT_NE(f.log.text().find("Error in section [special_output]: key ID missing in entity {"),
              std::string::npos);
}

// Each block is wrong in one respect, and the constructor must throw the code and log the message
// that belong to it. Code 1007 stands for a wrong level count as well as for a file that cannot be
// created, so the code alone would not tell the cases apart.
TEST(SpecialOutput, ErrorsOfTheSectionWithTheirCodes) {
    struct Case {
        const char* label;
        std::string block;
        int code;
        std::string message;
    };
    const std::string keys = "{\nfilename = e.txt;\nheader = h;\n";
    // Points are numbered from 0 in the messages, so y = 2500, the second one of P3, is point 1.
    // None of P1 to P5 is a registered grid, which shows that these checks do not need the grid.
    // /dev/full opens normally and refuses data with "no space left", so the header written at
    // construction already ends in a write error.
    const Case cases[] = {
        {"coordinate counts", keys + "entity { ID = P1; Symbol = S; Xcoords = 500, 1500; Ycoords = 500; }\n}\n", 1006,
         "Error in section [special_output]: count of X coordinates dos not match the number of Y coordinates "
         "for entity P1"},
        {"level count", keys + "entity { ID = P2; Symbol = S; Xcoords = 500, 1500; Ycoords = 500, 500; Level = 1; }\n}\n",
         1007,
         "Error in section [special_output]: number of levels dos not match the number of X and Y coordinates "
         "for entity P2. EIther each point has a level or none has."},
        {"outside", keys + "entity { ID = P3; Symbol = S; Xcoords = 500, 1500; Ycoords = 500, 2500; }\n}\n", 1008,
         "Error in section [special_output]: y-coordinate 2500, defined as point 1 for entity P3, is located "
         "outside the actual grid."},
        {"outside x", keys + "entity { ID = P4; Symbol = S; Xcoords = 0; Ycoords = 500; }\n}\n", 1008,
         "Error in section [special_output]: x-coordinate 0, defined as point 0 for entity P4, is located "
         "outside the actual grid."},
        {"no symbol", keys + "entity { ID = P5; Xcoords = 500; Ycoords = 500; }\n}\n", 104, "key Symbol missing"},
        {"no header", "{\nfilename = e.txt;\n}\n", 104, "key header not found"},
        {"no file name", "{\nheader = e;\n}\n", 104, "key filename not found"},
        {"file cannot be created", "{\nfilename = no/such/dir/e.txt;\nheader = h;\n}\n", 1007,
         "error opening file for special output of file\n"},
        {"disk full", "{\nfilename = /dev/full;\nheader = h;\n}\n", 18, "write error /dev/full ! ("},
    };
    for (const Case& c : cases) {
        // A fresh fixture for each case keeps the log to the messages of that case, so a text left
        // by an earlier one cannot satisfy the search.
        SpecialFixture f;
        EXPECT_TRUE(throwsCode([&] { SpecialOutputFile file(c.block, f.setting); }, c.code)) << c.label;
        EXPECT_NE(f.log.text().find(c.message), std::string::npos) << c.label << ": " << f.log.text();
    }
}

TEST(SpecialOutput, FlushFailuresEndTheRun) {
    SpecialFixture f;
    // The directory must exist while the file is constructed, since the header is written then. It
    // is removed only after a row has been buffered, so that the failure falls on flush().
    std::filesystem::create_directories(f.dir.path() / "sub");
    SpecialOutputFile file("{ filename = sub/r.txt; header = h;\n entity { ID = soil_moisture; Symbol = S; "
                           "Xcoords = 500; Ycoords = 500; }\n}\n",
                           f.setting);
    f.step(file, 2000, 1, 1, 1);
    std::filesystem::remove_all(f.dir.path() / "sub");
    // step() has passed without an error because its row stayed in memory. The file is opened
    // again for appending here, which fails with 65.
    EXPECT_TRUE(throwsCode([&] { file.flush(); }, 65));
    EXPECT_NE(f.log.text().find("\nerror opening file " + f.setting.outputDirectory + "sub/r.txt"),
              std::string::npos);
}

TEST(SpecialOutput, FileBlocksAreCollectedByTheirBraces) {
    struct Case {
        const char* label;
        const char* text;
        const char* block;  // null: the end of the file comes first (104)
    };
    // The first line counts as the opening one whatever it holds: "numbers" opens a block, and a
    // closing brace on that same line does not end it. From then on braces are counted, so the
    // brace that closes an entity leaves the block open and the next unmatched one ends it.
    const Case cases[] = {
        {"plain", "{\nfilename = a;\n}\nnext\n", "{\nfilename = a;\n}\n"},
        {"entity lines keep the depth", "{\nentity { ID = x; }\nentity {\nID = y;\n}\n}\nnext\n",
         "{\nentity { ID = x; }\nentity {\nID = y;\n}\n}\n"},
        {"one line does not close itself", "{ filename = a; header = b; }\nfilename = c;\n}\nnext\n",
         "{ filename = a; header = b; }\nfilename = c;\n}\n"},
        {"any first line", "numbers\nheader = a;\n}\nnext\n", "numbers\nheader = a;\n}\n"},
        {"end of file", "{\nfilename = a;\n", nullptr},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        CapturedLog log;
        if (!c.block) {
            EXPECT_TRUE(throwsCode([&] { collectFileBlock(in, log.get()); }, 104)) << c.label;
            continue;
        }
        EXPECT_EQ(collectFileBlock(in, log.get()), c.block) << c.label;
        std::string rest;
        // The stream must stand right behind the block, because the next file block or section is
        // read from the same stream.
        std::getline(in, rest);
        EXPECT_EQ(rest, "next") << c.label;
    }
    // A line longer than 2399 characters counts as several.
    std::istringstream longLine("{\n" + std::string(2398, 'x') + "}next\n}\n");
    CapturedLog log;
    // The 2398 letters and the brace make exactly 2399 characters, so the first piece of the line
    // ends with the brace and closes the block. The result has no newline at its end, and the
    // remainder "next" stays in the stream.
    EXPECT_EQ(collectFileBlock(longLine, log.get()), "{\n" + std::string(2398, 'x') + "}");
    std::string rest;
    std::getline(longLine, rest);
    EXPECT_EQ(rest, "next");
}

TEST(SpecialOutput, SectionWithTwoFilesAndAnAbsoluteName) {
    SpecialFixture f;
    // A second directory, so that the absolute name cannot be reached by way of the output
    // directory. It must be used unchanged, while the relative one gets the directory in front.
    TemporaryDirectory other;
    const std::string absolute = other.file("abs.txt").string();
    std::istringstream in("numfiles = 2;\n{\nfilename = rel.txt;\nheader = a;\n"
                          "entity { ID = soil_moisture; Symbol = S; Xcoords = 500; Ycoords = 500; }\n}\n"
                          "{\nfilename = " + absolute + ";\nheader = b;\n}\n[next_section]\n");
    int numfiles = -1;
    auto files = readSpecialOutputFiles(in, f.setting, numfiles);
    EXPECT_EQ(numfiles, 2);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0]->getFileName(), f.setting.outputDirectory + "rel.txt");
    EXPECT_EQ(files[1]->getFileName(), absolute);
    // A file without entities is valid. Its header lines then hold only the four date columns.
    EXPECT_EQ(readFile(absolute), "YY\tMM\tDD\tHH\nb\nYY\tMM\tDD\tHH\n");

    // The key numfiles does not occur in this text, and without the number of blocks to read the
    // section ends with 104.
    std::istringstream none("nufiles = 2;\n");
    EXPECT_TRUE(throwsCode([&] { readSpecialOutputFiles(none, f.setting, numfiles); }, 104));
}

TEST(SpecialOutput, BufferOfTenPointsIsAppendedWhenItsLastRowIsComplete) {
    SpecialFixture f;
    SpecialOutputFile file("{\nfilename = ten.txt;\nheader = h;\nentity { ID = soil_moisture; Symbol = S;\n"
                           "Xcoords = 500 500 500 500 500 500 500 500 500 500;\n"
                           "Ycoords = 500 500 500 500 500 500 500 500 500 500; }\n}\n",
                           f.setting);
    // A row of ten points takes 104 bytes of the buffer, and the integer division drops the 96
    // bytes left over: 20164 * 104 = 2097056.
    ASSERT_EQ(file.getCapacity(), 2097152 / 104);
    ASSERT_EQ(file.getCapacity(), 20164);
    const std::string header = f.out("ten.txt");
    // Stops one row short of the capacity, so the file must still hold nothing but its header. The
    // calls pass false and no sub-steps, which is enough for a grid that is not summed.
    for (int s = 1; s < 20164; ++s) file.writeStep(0, s % 24, 1, 1, 2000, false, 0);
    EXPECT_EQ(f.out("ten.txt"), header);
    EXPECT_EQ(file.getRowsUsed(), 20163);
    // This row fills the buffer, and the file appends all rows by itself and starts again at 0
    // without a call of flush(). Day 2 occurs only here, so the search below finds this row, and
    // the value 4 is that of row 2, column 1.
    file.writeStep(0, 0, 2, 1, 2000, false, 0);
    EXPECT_EQ(file.getRowsUsed(), 0);
    const std::string text = f.out("ten.txt");
    std::size_t lines = 0;
    for (char ch : text) lines += ch == '\n';
    EXPECT_EQ(lines, 3u + 20164u);
    EXPECT_EQ(text.substr(text.rfind("2000\t1\t2\t0")), "2000\t1\t2\t0\t4\t4\t4\t4\t4\t4\t4\t4\t4\t4\n");
}

namespace {

// The module built from a control file on the fixture's grids, as the
// application builds it.
struct ModuleFixture {
    SpecialFixture grids;
    TemporaryDirectory dir;
    OwnedGrid zones{nullptr, 1, 2, 1, 3};
    // Rows count from 1, so entry 0 is an empty range whose end lies before its start. Rows 1 and
    // 2 span the columns 1 to 3.
    RowColumnRange ranges{{0, -1}, {1, 3}, {1, 3}};
    // Holds an entry for each code from 0 to the largest zone code, 1. Both codes lead to position
    // 0.
    std::vector<int> positions = std::vector<int>(2, 0);
    std::vector<ZoneRecord> zoneTable = std::vector<ZoneRecord>(2);
    std::vector<int> listed{0};
    SubModelSettings settings;

    // The settings keep addresses of members, including those of the inner fixture, so this object
    // must outlive the module made from it. Log and output directory are shared with grids, which
    // lets tests read results through grids.log and grids.out().
    ModuleFixture() {
        settings.logger = grids.log.get();
        settings.listedZones = &listed;
        settings.registry = &grids.registry;
        settings.zonePositionByCode = &positions;
        settings.zoneTable = &zoneTable;
        settings.rowColumnRange = &ranges;
        settings.zoneCount = 1;
        settings.largestZoneCode = 1;
        settings.ncols = 3;
        settings.nrows = 2;
        settings.firstRow = 1;
        settings.lastRow = 2;
        settings.cellsize = 1000.0;
        settings.outputDirectory = grids.setting.outputDirectory;
    }
    std::unique_ptr<SpecialOutputClass> make(const std::string& section, int subSteps) {
        // The section is placed between two others, so the module has to find it by name and stop
        // at its end. The text passed in must end with a newline, or "[next]" would be joined to
        // its last line. An empty string gives a control file without the section.
        settings.controlFileName = dir.write("run.intern", "[model_time]\n1\n" + section + "[next]\n").string();
        return std::make_unique<SpecialOutputClass>(settings, subSteps);
    }
};

}  // namespace

TEST(SpecialOutputModule, TwoPointsThroughTheModuleWithFourSubSteps) {
    ModuleFixture f;
    auto m = f.make("[special_output]\n1 on\n60 minutes\nnumfiles = 1;\n{\n  filename = wells.txt;\n  header = W;\n"
                    "  entity { ID = groundwater_recharge; Symbol = R; Xcoords = 500, 1500; Ycoords = 1500, 500; }\n"
                    "  entity { ID = soil_moisture; Symbol = M; Xcoords = 2500; Ycoords = 1500; }\n"
                    "  entity { ID = not_registered; Symbol = X; Xcoords = 500; Ycoords = 500; }\n}\n",
                    4);
    ASSERT_EQ(m->getFileCount(), 1);
    for (int hour = 1; hour <= 2; ++hour) {
        for (int j = 1; j <= 4; ++j) {
            // The factor hour makes the two steps differ. Cell (1, 1) gives 440 + 10 = 450 in the
            // first and 440 + 20 = 460 in the second, so the sum must start again at zero for each
            // row; a sum carried over would show 910.
            f.grids.setRecharge(j * hour);
            m->writeStep(0, hour, 1, 6, 2010, true, j);
        }
        f.grids.moisture[1][3] = hour * 10;
        m->writeStep(0, hour, 1, 6, 2010, false, 0);
    }
    m->flushFiles();
    // Recharge at (1, 1): 4 * 110 + (1 + 2 + 3 + 4) * hour; at (2, 2): 4 * 220 + the same.
    EXPECT_EQ(f.grids.out("wells.txt"),
              "YY\tMM\tDD\tHH\tR/1/1\tR/2/2\tM/3/1\tX/1/2\n"
              "W\n"
              "YY\tMM\tDD\tHH\tR/500/1500\tR/1500/500\tM/2500/1500\tX/500/500\n"
              "2010\t6\t1\t1\t450\t890\t10\t-9999\n"
              "2010\t6\t1\t2\t460\t900\t20\t-9999\n");
    // After the release the module must still accept a flush, with no files to write.
    m->releaseModule();
    m->flushFiles();  // nothing left
}

TEST(SpecialOutputModule, SwitchedOffOrMissingHoldsNoFiles) {
    // The switched-off section breaks off inside its file block, which would end in 104 if it were
    // parsed. Construction succeeding shows that nothing behind the 0 is acted upon. The calls
    // that follow must do nothing in both cases.
    for (const std::string& section : {std::string(""), std::string("[special_output]\n0\n60\nnumfiles = 1;\n{\n")}) {
        ModuleFixture f;
        auto m = f.make(section, 1);
        EXPECT_EQ(m->isActive(), 0);
        EXPECT_EQ(m->getFileCount(), 0);
        m->writeStep(0, 1, 1, 1, 2000, false, 0);
        m->flushFiles();
        m->releaseModule();
    }
}

// Repeats errors of single entities through the whole path from control file to module, to show
// that codes and messages arrive unchanged. An x of 3500 falls in column 4 of 3, and two levels
// for one point break the rule of one level for each point.
TEST(SpecialOutputModule, SectionErrorsAreLoggedWithTheirCodes) {
    struct Case {
        const char* entity;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"ID = a; Symbol = S; Xcoords = 500, 600; Ycoords = 500;", 1006, "count of X coordinates dos not match"},
        {"ID = b; Symbol = S; Xcoords = 500; Ycoords = 500; Level = 1, 2;", 1007, "number of levels dos not match"},
        {"ID = c; Symbol = S; Xcoords = 3500; Ycoords = 500;", 1008,
         "x-coordinate 3500, defined as point 0 for entity c, is located outside the actual grid."},
        {"Symbol = S; Xcoords = 500; Ycoords = 500;", 104, "key ID missing"},
    };
    for (const Case& c : cases) {
        ModuleFixture f;
        EXPECT_TRUE(throwsCode(
            [&] {
                f.make(std::string("[special_output]\n1\n60\nnumfiles = 1;\n{\nfilename = e.txt;\nheader = h;\nentity { ") +
                           c.entity + " }\n}\n",
                       1);
            },
            c.code))
            << c.entity;
        EXPECT_NE(f.grids.log.text().find(c.message), std::string::npos) << f.grids.log.text();
    }
}
