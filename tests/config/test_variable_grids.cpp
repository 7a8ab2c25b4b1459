// "[variable_grids]" read in the eighth initialisation step, on the
// phenology fixture (domain: all cells but row 1 column 4 and row 3 column 1).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "phenology_support.h"

namespace {

using namespace phenologytest;
// Short form for the expected grids, marking cells outside the domain.
constexpr double X = nodata;

// The tests edit the control file or add grid files, call run, and then look at error,
// consoleText, ini and registry. Edits must come before run.
class VariableGridsTest : public FixtureTest {};

TEST_F(VariableGridsTest, NoGridsRegistersNothing) {
    run();
    ASSERT_EQ(error, 0) << consoleText;
    EXPECT_EQ(ini->getVariableGridCount(), 0);
    // The count is logged directly behind the text without a blank, hence the "0" attached to
    // "grids".
    EXPECT_NE(consoleText.find("before reading variable grids0"), std::string::npos);
}

TEST_F(VariableGridsTest, ReadAndFilledGridsFollowTheStandardGrids) {
    writeFile(dir / "wetness.asc", gridText("1 2 3 4\n5 6 7 8\n9 10 11 12\n"));
    // Each grid takes three lines. Only wetness has the read code 1, so only its file is written
    // above; depth gets its default.
    replaceSection("[variable_grids]",
                   "2   # number of variable grids\n"
                   "wetness.asc  wetness  0  0.0   # file, identifier, fill code, default\n"
                   "1   # write code\n"
                   "1   # read code: from the file\n"
                   "depth.asc    depth    0  5.0\n"
                   "0   # write code\n"
                   "0   # read code: filled with the default value\n");
    run();
    ASSERT_EQ(error, 0) << consoleText;
    ASSERT_EQ(ini->getVariableGridCount(), 2);
    // The three standard grids take positions 3..5 and the three grids of the
    // process regions 6..8; the variable grids follow.
    const int first = ini->getFirstVariableGridPosition();
    EXPECT_EQ(first, 9);
    EXPECT_EQ(registry.find("wetness", false), first);
    EXPECT_EQ(registry.find("depth", false), first + 1);
    EXPECT_EQ(registry[first].fileName, "wetness.asc");
    EXPECT_EQ(registry[first].unitsDigit, 1);
    EXPECT_EQ(registry[first + 1].unitsDigit, 0);
    // Values from a file are kept even outside the domain: 4 and 9 lie in the two excluded cells.
    EXPECT_EQ(cells(grid("wetness")), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    // A default fills only the domain, so the fourth and ninth cells hold nodata instead of 5.
    EXPECT_EQ(cells(grid("depth")), (std::vector<double>{5, 5, 5, X, 5, 5, 5, 5, X, 5, 5, 5}));
    // Both are this object's: the grids made after them lie beyond them.
    EXPECT_GE(ini->getRegisteredGridCount() + 2, first + 1);
    EXPECT_GT(registry.findWithoutMaking("CellSizeX"), first + 1);
}

TEST_F(VariableGridsTest, RefusedSections) {
    struct Case {
        const char* section;  // nullptr: the section is missing
        int code;
        const char* message;
    } cases[] = {
        {"x", 17, " number of variable grids "},
        {"1\nwetness.asc wetness 0 abc\n1\n1\n", 17,
         "file for vargrid 1 or the identifier or the fillcode or the defaultvalue (which is new in version 7.7) in "},
        {"1\nwetness.asc wetness 0 1.5\nx\n1\n", 17, "Writegrid for a variable grid "},
        {"1\nwetness.asc wetness 0 1.5\n1\nx\n", 17, "Readgrid for a variable grid "},
        {"1\nmissing.asc wetness 0 1.5\n1\n1\n", 21, "missing.asc"},
        {nullptr, 17, "[variable_grids]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section ? c.section : "(no section)");
        if (c.section)
            replaceSection("[variable_grids]", c.section);
        else
            replace("[variable_grids]\n0   # number of variable grids\n", "");
        run();
        EXPECT_EQ(error, c.code);
        EXPECT_NE(consoleText.find(c.message), std::string::npos) << consoleText;
        // Each case needs an untouched fixture, but gtest prepares one only per test, so the loop
        // does it by hand. It ends after a SetUp, which pairs with the TearDown that gtest calls
        // itself.
        TearDown();
        registry.~GridRegistry();
        // Builds the new registry in the storage of the one just destroyed. The member must be
        // alive again before SetUp and before the fixture's own destructor runs.
        new (&registry) GridRegistry();
        SetUp();
    }
}

}  // namespace
