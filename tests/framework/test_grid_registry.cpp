#include "framework/grid_registry.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "framework_test_support.h"
#include "modelobject_fixture.h"

using testsupport::CapturedLog;
using testsupport::throwsCode;

namespace {

struct RegistryFixture {
    CapturedLog log;
    GridRegistry registry;
    TestComponent obj{log.get()};
    OwnedGrid grid{nullptr, 1, 4, 1, 5};
    RegistryFixture() {
        obj.setGeometry(4, 5);
        obj.setGridRegistry(&registry);
    }
    int add(const std::string& gridName, int writeCode = 0, const std::string& file = "out.asc") {
        return obj.registerGridInFreeEntry(file, grid.rows(), nullptr, 0, gridName, writeCode, 1, 4);
    }
};

}  // namespace

TEST(GridRegistry, RegisterAndFind) {
    RegistryFixture f;
    EXPECT_EQ(f.add("zones"), 1);
    EXPECT_EQ(f.add("elevation"), 2);
    EXPECT_EQ(f.add("temperature"), 3);
    EXPECT_EQ(f.obj.findGrid("elevation", false), 2);
    EXPECT_EQ(f.obj.requireGrid("temperature"), 3);
    EXPECT_EQ(f.obj.findGrid("Temperature", false), 0);  // exact names only
    EXPECT_EQ(f.obj.findGrid("temp", true), 0);
    EXPECT_EQ(f.registry[2].grid, f.grid.rows());
    EXPECT_EQ(f.registry[2].fileName, "out.asc");
    EXPECT_EQ(f.log.text(), "");
}

TEST(GridRegistry, MissingGridIsFatal33) {
    RegistryFixture f;
    f.add("zones");
    EXPECT_EQ(f.obj.findGrid("precipitation", true), 0);
    EXPECT_TRUE(throwsCode([&] { f.obj.requireGrid("precipitation"); }, 33));
    EXPECT_EQ(f.log.text(),
              "\n---------------- !!! ERROR !!!  --------------------------\n"
              "precipitation not found in memory,\nThese data are needed within snow \n"
              "if they are interpolated data, please specify an interpolator for\n"
              "precipitation in the control file or read it in as a standardfile,\n"
              "-----------------------------------------------------------\n\n");
    EXPECT_NE(f.log.file().find("<line level=\"0\""), std::string::npos);
}

TEST(GridRegistry, OneOfSeveralGrids) {
    RegistryFixture f;
    f.add("a");
    const int b = f.add("b");
    const int c = f.add("c");
    EXPECT_EQ(f.obj.requireOneOfThreeGrids("x", "c", "b"), c);  // the order of the names counts
    EXPECT_EQ(f.obj.requireOneOfFourGrids("x", "y", "b", "c"), b);
    EXPECT_TRUE(throwsCode([&] { f.obj.requireOneOfThreeGrids("x", "y", "z"); }, 33));
    EXPECT_EQ(f.log.text(),
              "\n---------------- !!! ERROR !!!  ------------------------------------\n"
              "Wether x, y or z \nwhere found in memory,\n"
              "One of these data sets has to be present within snow \n"
              "If the data are to be interpolated, please specify an interpolatior for\n"
              "x, y or z in the control file,\nor read it as a standard grid \n"
              "-----------------------------------------------------------------------\n\n");
    CapturedLog four;
    TestComponent g(four.get());
    g.setGridRegistry(&f.registry);
    EXPECT_TRUE(throwsCode([&] { g.requireOneOfFourGrids("p", "q", "r", "s"); }, 33));
    EXPECT_NE(four.text().find("Wether p, q, r or s \n"), std::string::npos);
}

TEST(GridRegistry, FullRegistryIsFatal12) {
    RegistryFixture f;
    for (int i = 1; i <= 999; ++i) ASSERT_EQ(f.add(std::string("g").append(std::to_string(i))), i);
    EXPECT_EQ(f.obj.freeRegistryEntry(), 1000);
    EXPECT_TRUE(throwsCode([&] { f.add("one too many"); }, 12));
    EXPECT_EQ(f.log.text(), "no free grid in memory,(max. 1000)!\n");
    EXPECT_EQ(f.obj.findGrid("g999", false), 999);
    // Entry 1000 and entries outside the table are refused the same way.
    for (int index : {1000, 0, -3, 5000})
        EXPECT_TRUE(throwsCode([&] { f.obj.registerGrid(index, "f", nullptr, nullptr, 0, "x", 0, 1, 4); }, 12));
}

TEST(GridRegistry, ReleaseKeepsLaterGridsVisible) {
    RegistryFixture f;
    for (const char* n : {"a", "b", "c", "d", "e", "f", "g"}) f.add(n);
    f.obj.releaseGrid(5);
    EXPECT_FALSE(f.registry[5].isUsed());
    EXPECT_EQ(f.obj.findGrid("e", true), 0);
    EXPECT_EQ(f.obj.findGrid("f", false), 6);
    EXPECT_EQ(f.obj.requireGrid("g"), 7);
    EXPECT_EQ(f.obj.requireOneOfThreeGrids("e", "x", "g"), 7);
    // Registration takes the first free entry again.
    EXPECT_EQ(f.add("h"), 5);
    // Teardown one by one from the front.
    for (int i = 1; i <= 4; ++i) f.obj.releaseGrid(i);
    EXPECT_EQ(f.obj.requireGrid("g"), 7);
    EXPECT_EQ(f.registry.highestUsedEntry(), 7);
    f.obj.releaseGrid(7);
    EXPECT_EQ(f.registry.highestUsedEntry(), 6);
    f.obj.releaseGrid(1001);  // ignored
    f.obj.releaseGrid(-1);
}

TEST(GridRegistry, EntriesWithEmptyNamesAreUsed) {
    RegistryFixture f;
    EXPECT_EQ(f.add("nameless file", 0, ""), 1);
    EXPECT_EQ(f.add("", 0, ""), 2);
    EXPECT_EQ(f.add("after"), 3);
    EXPECT_EQ(f.obj.freeRegistryEntry(), 4);
    EXPECT_EQ(f.obj.findGrid("nameless file", false), 1);
    EXPECT_EQ(f.obj.findGrid("after", false), 3);
    EXPECT_EQ(f.obj.requireGrid("after"), 3);
}

TEST(GridRegistry, EntriesWithoutGrid) {
    RegistryFixture f;
    OwnedStack stack(nullptr, 1, 4, 1, 5, 2);
    const int s = f.obj.registerGridInFreeEntry("s.stk", nullptr, stack.data(), 2, "fluxes", 0, 1, 4);
    f.add("later");
    EXPECT_EQ(f.obj.findGrid("fluxes", false), 0);
    EXPECT_EQ(f.obj.findGrid("fluxes", true), s);
    EXPECT_EQ(f.obj.requireGrid("fluxes"), s);
    EXPECT_EQ(f.obj.findGrid("later", false), 2);
    EXPECT_EQ(f.registry[s].levelCount, 2);
    EXPECT_EQ(f.registry[s].stack, stack.data());
}

// A grid made on lookup: absent until a lookup by name asks for it, made
// once, then an ordinary entry; a release forgets the maker.
TEST(GridRegistry, GridMadeOnFirstLookup) {
    RegistryFixture f;
    int made = 0;
    const int lazy = f.obj.registerGridInFreeEntry("lazy.asc", nullptr, nullptr, 0, "lazy", 0, 1, 4);
    f.registry[lazy].makeOnLookup = [&] {
        ++made;
        return f.grid.rows();
    };
    f.add("later");
    EXPECT_EQ(f.registry[lazy].grid, nullptr);
    EXPECT_EQ(f.obj.findGrid("later", false), 2);
    EXPECT_EQ(made, 0);  // other lookups pass it by without making it
    EXPECT_EQ(f.obj.findGrid("lazy", false), lazy);  // counts as there
    EXPECT_EQ(made, 1);
    EXPECT_EQ(f.registry[lazy].grid, f.grid.rows());
    EXPECT_EQ(f.obj.requireGrid("lazy"), lazy);
    EXPECT_EQ(f.obj.findGrid("lazy", true), lazy);
    EXPECT_EQ(made, 1);

    const int second = f.obj.registerGridInFreeEntry("", nullptr, nullptr, 0, "second", 0, 1, 4);
    f.registry[second].makeOnLookup = [&] {
        ++made;
        return f.grid.rows();
    };
    f.obj.releaseGrid(second);
    EXPECT_FALSE(f.registry[second].makeOnLookup);
    EXPECT_EQ(f.obj.findGrid("second", true), 0);
    EXPECT_EQ(made, 1);
}

// A grid made on lookup only before the steps: a set-up lookup makes it as
// any grid made on lookup; once the steps have begun, a lookup of one still
// unmade is a fatal error (code 33) naming the grid, not an empty grid, while
// grids already made and ordinary makers stay as they were.
TEST(GridRegistry, GridMadeOnlyBeforeTheStepsRefusesALateLookup) {
    RegistryFixture f;
    int made = 0;
    const auto maker = [&] {
        ++made;
        return f.grid.rows();
    };
    const int early = f.obj.registerGridInFreeEntry("", nullptr, nullptr, 0, "early", 0, 1, 4);
    const int late = f.obj.registerGridInFreeEntry("", nullptr, nullptr, 0, "late", 0, 1, 4);
    const int ordinary = f.obj.registerGridInFreeEntry("", nullptr, nullptr, 0, "ordinary", 0, 1, 4);
    f.registry.makeOnLookupBeforeSteps(early, maker);
    f.registry.makeOnLookupBeforeSteps(late, maker);
    f.registry[ordinary].makeOnLookup = maker;
    EXPECT_EQ(f.obj.findGrid("early", false), early);
    EXPECT_EQ(made, 1);
    EXPECT_FALSE(f.registry.stepsBegun());
    f.registry.beginSteps();
    EXPECT_TRUE(f.registry.stepsBegun());
    EXPECT_EQ(f.obj.findGrid("early", false), early);  // made before: an ordinary grid
    EXPECT_EQ(f.obj.findGrid("ordinary", false), ordinary);
    EXPECT_EQ(made, 2);
    EXPECT_EQ(f.log.text(), "");
    EXPECT_TRUE(throwsCode([&] { f.obj.findGrid("late", false); }, 33));
    EXPECT_EQ(made, 2);
    EXPECT_EQ(f.registry[late].grid, nullptr);
    EXPECT_NE(f.log.text().find("grid late after the first step"), std::string::npos);
    EXPECT_THROW(f.registry.lookup("late", true), GridRegistry::LateLookup);
    // A released entry forgets the rule with its maker.
    f.obj.releaseGrid(late);
    const int again = f.obj.registerGridInFreeEntry("", nullptr, nullptr, 0, "again", 0, 1, 4);
    EXPECT_EQ(again, late);
    EXPECT_FALSE(f.registry[again].madeOnlyBeforeSteps);
}

// The owner of a grid made on lookup finds its entry without making it; the
// entry is the one a lookup would give (a stack entry without grid and maker
// is passed by as there).
TEST(GridRegistry, FindWithoutMakingLeavesTheGridUnmade) {
    RegistryFixture f;
    OwnedStack stack(nullptr, 1, 4, 1, 5, 2);
    f.obj.registerGridInFreeEntry("s.stk", nullptr, stack.data(), 2, "twice", 0, 1, 4);
    int made = 0;
    const int lazy = f.obj.registerGridInFreeEntry("lazy.asc", nullptr, stack.data(), 2, "twice", 0, 1, 4);
    f.registry[lazy].makeOnLookup = [&] {
        ++made;
        return f.grid.rows();
    };
    EXPECT_EQ(f.registry.findWithoutMaking("twice"), lazy);
    EXPECT_EQ(f.registry.findWithoutMaking("none"), 0);
    EXPECT_EQ(made, 0);
    EXPECT_EQ(f.registry[lazy].grid, nullptr);
    EXPECT_EQ(f.registry[lazy].lookups, 0);  // finding without making is no lookup
    EXPECT_EQ(f.obj.findGrid("twice", false), lazy);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(f.registry.findWithoutMaking("twice"), lazy);
    // Every lookup by name counts on the entry it finds, a release forgets them.
    EXPECT_EQ(f.obj.findGrid("twice", false), lazy);
    EXPECT_EQ(f.registry[lazy].lookups, 2);
    EXPECT_EQ(f.registry[1].lookups, 0);
    EXPECT_EQ(f.obj.requireGrid("twice"), 1);  // entries without grid count here
    EXPECT_EQ(f.registry[1].lookups, 1);
    EXPECT_EQ(f.registry[lazy].lookups, 2);
    f.obj.releaseGrid(lazy);
    EXPECT_EQ(f.registry[lazy].lookups, 0);
}

// A grid of one value: a reader gives the value at the domain's cells and
// nodata elsewhere without making the grid; a grid without a value is made
// by the reader as by a lookup; once any module makes the grid, every reader
// follows the grid and its later writes.  Registering or releasing the entry
// forgets the value.
TEST(GridRegistry, ReaderOfAGridOfOneValue) {
    RegistryFixture f;
    OwnedGrid zone(nullptr, 1, 4, 1, 5);
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 5; ++c) zone[r][c] = (r + c) % 3 == 0 ? -9999.0 : 1.0;
    int made = 0;
    const int one = f.obj.registerGridInFreeEntry("one.asc", nullptr, nullptr, 0, "one", 0, 1, 4);
    f.registry[one].uniform = GridRegistryEntry::UniformValue{0.25, zone.rows(), -9999.0};
    f.registry[one].makeOnLookup = [&] {
        ++made;
        for (int r = 1; r <= 4; ++r)
            for (int c = 1; c <= 5; ++c) f.grid[r][c] = zone[r][c] == -9999.0 ? -9999.0 : 0.25;
        return f.grid.rows();
    };
    const RegisteredGridReader reader = f.registry.reader("one");
    ASSERT_TRUE(reader);
    EXPECT_FALSE(f.registry.reader("none"));
    EXPECT_EQ(reader.uniformValue(), 0.25);
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 5; ++c) EXPECT_EQ(reader(r, c), (r + c) % 3 == 0 ? -9999.0 : 0.25) << r << "," << c;
    EXPECT_EQ(made, 0);
    EXPECT_EQ(f.registry[one].grid, nullptr);

    // Another module makes the grid and writes a cell: the reader follows.
    EXPECT_EQ(f.obj.findGrid("one", false), one);
    EXPECT_EQ(made, 1);
    f.grid[2][2] = 7.0;
    EXPECT_FALSE(reader.uniformValue());
    EXPECT_EQ(reader(2, 2), 7.0);
    EXPECT_EQ(reader(1, 2), -9999.0);

    // A grid made on lookup without a value is made by its reader.
    OwnedGrid other(nullptr, 1, 4, 1, 5);
    const int lazy = f.obj.registerGridInFreeEntry("lazy.asc", nullptr, nullptr, 0, "lazy", 0, 1, 4);
    f.registry[lazy].makeOnLookup = [&] {
        other[3][4] = 5.0;
        return other.rows();
    };
    EXPECT_EQ(f.registry.reader("lazy")(3, 4), 5.0);
    EXPECT_EQ(f.registry[lazy].grid, other.rows());

    // A new registration at the entry, or its release, drops the value.
    const int again = f.obj.registerGridInFreeEntry("", nullptr, nullptr, 0, "again", 0, 1, 4);
    f.registry[again].uniform = GridRegistryEntry::UniformValue{1.0, zone.rows(), -9999.0};
    f.obj.registerGrid(again, "", f.grid.rows(), nullptr, 0, "again", 0, 1, 4);
    EXPECT_FALSE(f.registry[again].uniform);
    f.registry[again].uniform = GridRegistryEntry::UniformValue{1.0, zone.rows(), -9999.0};
    f.obj.releaseGrid(again);
    EXPECT_FALSE(f.registry[again].uniform);
}

TEST(GridRegistry, WriteCodeDigitsAndAccumulators) {
    struct Case {
        int code;
        int units, tens, minimum, maximum, thousands;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0},    {5, 5, 0, 0, 0, 0},    {21, 1, 2, 0, 0, 0},  {131, 1, 3, 1, 0, 0},
        {231, 1, 3, 0, 1, 0},  {4321, 1, 2, 1, 1, 4}, {1401, 1, 0, 0, 0, 1}, {14321, 1, 2, 1, 1, 4},
    };
    for (const auto& k : cases) {
        RegistryFixture f;
        const int i = f.add("g", k.code, "results/g.asc");
        const GridRegistryEntry& e = f.registry[i];
        EXPECT_EQ(e.unitsDigit, k.units) << k.code;
        EXPECT_EQ(e.tensDigit, k.tens) << k.code;
        EXPECT_EQ(e.minimumFlag, k.minimum) << k.code;
        EXPECT_EQ(e.maximumFlag, k.maximum) << k.code;
        EXPECT_EQ(e.thousandsDigit, k.thousands) << k.code;
        const std::pair<const OwnedGrid*, const std::string*> accumulators[] = {
            {&e.sumGrid, &e.sumFileName}, {&e.minimumGrid, &e.minimumFileName},
            {&e.maximumGrid, &e.maximumFileName}, {&e.vegetationGrid, &e.vegetationFileName}};
        const bool wanted[] = {k.tens != 0, k.minimum != 0, k.maximum != 0, k.thousands != 0};
        for (int a = 0; a < 4; ++a) {
            EXPECT_EQ(static_cast<bool>(*accumulators[a].first), wanted[a]) << k.code << " accumulator " << a;
            if (wanted[a]) {
                EXPECT_EQ(*accumulators[a].second, "results/g.asc");
                const OwnedGrid& g = *accumulators[a].first;
                EXPECT_EQ(g[4][5], 0.0);  // rows 1..4, columns up to ncols
                g[1][1] = 1.0;
            }
        }
        EXPECT_EQ(e.baseFileName.value_or(""), "results/g.asc");
        f.obj.releaseGrid(i);
        EXPECT_FALSE(e.sumGrid || e.minimumGrid || e.maximumGrid || e.vegetationGrid);
        EXPECT_EQ(e.fileName, "");
        EXPECT_EQ(e.unitsDigit, 0);
        EXPECT_FALSE(e.baseFileName.has_value());
    }
}

TEST(GridRegistry, GridNamesAreCutTo100Characters) {
    RegistryFixture f;
    const std::string longName(150, 'n');
    const int i = f.add(longName);
    EXPECT_EQ(f.registry[i].gridName.size(), 100u);
    EXPECT_EQ(f.obj.findGrid(longName.substr(0, 100), false), i);
    EXPECT_EQ(f.obj.findGrid(longName, false), 0);
}

// A static grid kept as codes: a reader gives the bits of every cell without
// making the grid, and a lookup makes it again element for element, column 0
// included.  Up to 256 values take 1 byte per cell, up to 65536 two; a grid
// of more values is not coded.
TEST(GridRegistry, CodedGridGivesBackTheBitsItWasMadeFrom) {
    struct Case {
        int distinct;
        std::size_t bytesPerCell;  // 0: not coded
    };
    const Case cases[] = {{3, 1}, {256, 1}, {257, 2}, {65536, 2}, {65537, 0}};
    const int rows = 257, columns = 256;
    const auto bitsOf = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    for (const Case& k : cases) {
        OwnedGrid source(nullptr, 1, rows, 1, columns);
        // Values that == would not tell apart: -0.0 and 0.0, and a NaN.
        const double special[] = {-0.0, 0.0, std::bit_cast<double>(0x7ff8000000000123ull)};
        for (int r = 1; r <= rows; ++r)
            for (int c = 0; c <= columns; ++c) {
                const int n = ((r - 1) * (columns + 1) + c) % k.distinct;
                source[r][c] = n < 3 ? special[n] : 0.1 * n - 9999.0;
            }
        const std::shared_ptr<const CodedGrid> coded = CodedGrid::encode(source.rows(), rows, columns);
        if (k.bytesPerCell == 0) {
            EXPECT_EQ(coded, nullptr) << k.distinct;
            continue;
        }
        ASSERT_NE(coded, nullptr) << k.distinct;
        EXPECT_EQ(coded->valueCount(), static_cast<std::size_t>(k.distinct));
        EXPECT_EQ(coded->bytesPerCell(), k.bytesPerCell) << k.distinct;

        RegistryFixture f;
        OwnedGrid made(nullptr, 1, rows, 1, columns);
        const int p = f.obj.registerGridInFreeEntry("coded.asc", nullptr, nullptr, 0, "coded", 0, 1, rows);
        f.registry[p].coded = coded;
        f.registry[p].makeOnLookup = [&] {
            coded->decodeInto(made.rows());
            return made.rows();
        };
        const RegisteredGridReader reader = f.registry.reader("coded");
        ASSERT_TRUE(reader);
        EXPECT_FALSE(reader.uniformValue());
        int wrong = 0;
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= columns; ++c) wrong += bitsOf(reader(r, c)) != bitsOf(source[r][c]);
        EXPECT_EQ(wrong, 0) << k.distinct;
        EXPECT_EQ(f.registry[p].grid, nullptr);

        ASSERT_EQ(f.registry.lookup("coded", false), p);
        ASSERT_EQ(f.registry[p].grid, made.rows());
        EXPECT_FALSE(f.registry[p].coded);
        for (int r = 1; r <= rows; ++r)
            for (int c = 0; c <= columns; ++c) wrong += bitsOf(made[r][c]) != bitsOf(source[r][c]);
        EXPECT_EQ(wrong, 0) << k.distinct;
        // The reader follows the grid once it is made.
        made[2][3] = 42.0;
        EXPECT_EQ(reader(2, 3), 42.0);
    }
}
