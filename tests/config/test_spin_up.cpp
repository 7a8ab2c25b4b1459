// "[SpinUp]" and the hydrologic response units, on the phenology fixture
// (elevation 400 m everywhere but 600 m at row 1 column 2 and row 3 column 3).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/spin_up.h"
#include "phenology_support.h"

namespace {

using namespace phenologytest;
// Checks how the spin-up section of a control file becomes hydrologic response units: the class
// arithmetic and labels first, then the reader run on a whole fixture. Each fixture test puts a
// section text in place, runs the initialisation steps, and only then calls the reader, which
// fills the switches, the unit list and two registered grids. One grid holds the unit number of
// every domain cell, the other only the first cell of each unit. The tests that loop over several
// texts rebuild fixture and registry after each pass, because both keep state.
constexpr double X = nodata;

class SpinUpTest : public FixtureTest {
protected:
    // Runs the steps with "[SpinUp]" holding text, then the spin-up reader.
    int readSpinUp(const std::string& text) {
        replaceSection("[SpinUp]", text);
        run();
        // The reader needs the fixture's grids, so the steps before it have to end without error.
        // The check does not stop the helper, and the reader is called in either case.
        EXPECT_EQ(error, 0) << consoleText;
        const int code = thrownBy([&] { ini->readSpinUpAndCreateHRUs(spinUp, preSpinUp, repeats, units); });
        spinUpConsole = takeConsole();
        return code;
    }
    std::vector<std::string> labels() const {
        std::vector<std::string> v;
        for (const HRUDefinition& u : units) v.push_back(u.label);
        return v;
    }

    int spinUp = -1, preSpinUp = -1, repeats = -1;
    std::vector<HRUDefinition> units;
    std::string spinUpConsole;
};

TEST(HruClasses, ClassesAndLabels) {
    // The class is the value divided by the width, rounded down: 199.9 / 100 gives 1 and -150 /
    // 100 gives -2, not -1. With squareRoot the sign is dropped first, so 4 and -4 both give 2.
    // Labels are padded with zeros to four characters, a minus sign included, and longer numbers
    // are not cut.
    struct Case {
        double value, width;
        bool squareRoot;
        double hruClass;
        const char* label;
    } cases[] = {
        {0.0, 100.0, false, 0.0, "0000'"},     {99.9, 100.0, false, 0.0, "0000'"},
        {100.0, 100.0, false, 1.0, "0001'"},   {199.9, 100.0, false, 1.0, "0001'"},
        {4.0, 1.0, true, 2.0, "0002'"},        {-4.0, 1.0, true, 2.0, "0002'"},
        {0.0, 1.0, true, 0.0, "0000'"},        {999999.0, 100.0, false, 9999.0, "9999'"},
        {1234567.0, 100.0, false, 12345.0, "12345'"}, {-150.0, 100.0, false, -2.0, "-002'"},
    };
    for (const Case& c : cases) {
        const double k = hruClassOf(c.value, c.width, c.squareRoot);
        EXPECT_EQ(k, c.hruClass) << c.value;
        EXPECT_EQ(hruClassLabel(k), c.label) << c.value;
    }
    // Labels of values taken straight from a ready grid have no padding and no apostrophe; 2.6 is
    // rounded to 3.
    EXPECT_EQ(hruValueLabel(7.0), "7");
    EXPECT_EQ(hruValueLabel(-9999.0), "-9999");
    EXPECT_EQ(hruValueLabel(2.6), "3");
}

TEST_F(SpinUpTest, WithoutSectionOrSwitchedOffNothingIsMade) {
    for (const char* text : {"", "0     # spin-up off"}) {
        SCOPED_TRACE(text);
        // The empty text stands for a control file without the section, so heading and switch are
        // both removed here instead of going through readSpinUp.
        if (*text == 0) {
            replace("[SpinUp]\n0     # spin-up off\n", "");
            run();
            ASSERT_EQ(error, 0);
            EXPECT_EQ(thrownBy([&] { ini->readSpinUpAndCreateHRUs(spinUp, preSpinUp, repeats, units); }), 0);
        } else {
            EXPECT_EQ(readSpinUp(text), 0);
        }
        EXPECT_EQ(spinUp, 0);
        EXPECT_EQ(preSpinUp, 0);
        EXPECT_EQ(repeats, 0);
        // Entry 0 is a placeholder with number 0 that exists even without spin-up, so real units
        // start at index 1.
        ASSERT_EQ(units.size(), 1u);
        EXPECT_EQ(units[0].number, 0);
        EXPECT_EQ(registry.find("HydrologicResponseUnits", false), 0);
        EXPECT_EQ(registry.find("MasterHydrologicResponseUnits", false), 0);
        TearDown();
        // The registry is destroyed and built again at the same address, between TearDown and
        // SetUp, so the next pass starts with no registered grids.
        registry.~GridRegistry();
        new (&registry) GridRegistry();
        SetUp();
        units.clear();
    }
}

TEST_F(SpinUpTest, ElevationClassesMakeUnitsInScanOrder) {
    // The values are, in order, the spin-up switch, the pre-spin-up switch, the repeat count and
    // the number of grids, then one line per grid with name, class width and spacing. 400 / 100
    // gives class 4 and 600 / 100 class 6.
    ASSERT_EQ(readSpinUp("1\n1\n3\n1\nelevation_model 100 lin"), 0) << spinUpConsole;
    EXPECT_NE(spinUpConsole.find("Creating HRUs"), std::string::npos);
    EXPECT_EQ(spinUp, 1);
    EXPECT_EQ(preSpinUp, 1);
    EXPECT_EQ(repeats, 3);
    ASSERT_EQ(labels(), (std::vector<std::string>{"", "0004'", "0006'"}));
    EXPECT_EQ(units[1].row, 1);
    EXPECT_EQ(units[1].column, 1);
    EXPECT_EQ(units[2].row, 1);
    EXPECT_EQ(units[2].column, 2);
    EXPECT_EQ(cells(grid("HydrologicResponseUnits")),
              (std::vector<double>{1, 2, 1, X, 1, 1, 1, 1, X, 1, 2, 1}));
    // Only the cell where a unit was first met carries its number; the later cells of units 1 and
    // 2 are nodata here.
    EXPECT_EQ(cells(grid("MasterHydrologicResponseUnits")),
              (std::vector<double>{1, 2, X, X, X, X, X, X, X, X, X, X}));
    // Both unit grids are written to the output directory and counted as this object's.
    EXPECT_EQ(cellsOf(dir / "output" / "All_HydrologicResponseUnits"),
              (std::vector<double>{1, 2, 1, X, 1, 1, 1, 1, X, 1, 2, 1}));
    EXPECT_TRUE(fs::exists(dir / "output" / "Master_HydrologicResponseUnits"));
    // The registered count leaves out the first two registry positions, hence the 2.
    EXPECT_LE(registry.find("MasterHydrologicResponseUnits", false), ini->getRegisteredGridCount() + 2);
}

TEST_F(SpinUpTest, SecondGridOfSquareRootClassesAndItsNodataCells) {
    // The second label part is the square root class: 9 gives 0003', 16 gives 0004' and 0.99 gives
    // 0000'. Row 1 column 2 and row 3 column 3 share unit 2, since both are 600 m high and -4 and
    // 4 fall in the same class.
    writeFile(dir / "hruval.asc", gridText("4 -4 9 0\n-9999 4 16 0.99\n7 -9999 4 -4\n"));
    addStandardGrids({"hruval.asc  hruval  fillcode = 0 readcode = 1 writecode = 0"});
    ASSERT_EQ(readSpinUp("1\n0\n2\n2\nelevation_model 100 lin\nhruval 1 sqrt_spacing"), 0) << spinUpConsole;
    // A cell where the second grid is nodata has the unit of its first class alone.
    EXPECT_EQ(labels(), (std::vector<std::string>{"", "0004'0002'", "0006'0002'", "0004'0003'", "0004'",
                                                  "0004'0004'", "0004'0000'"}));
    EXPECT_EQ(cells(grid("HydrologicResponseUnits")),
              (std::vector<double>{1, 2, 3, X, 4, 1, 5, 6, X, 4, 2, 1}));
    EXPECT_EQ(cells(grid("MasterHydrologicResponseUnits")),
              (std::vector<double>{1, 2, 3, X, 4, X, 5, 6, X, X, X, X}));
}

TEST_F(SpinUpTest, NegativeGridCountRegistersEmptyUnitGrids) {
    ASSERT_EQ(readSpinUp("1\n0\n2\n-1"), 0) << spinUpConsole;
    EXPECT_EQ(units.size(), 1u);
    for (double v : cells(grid("HydrologicResponseUnits"))) EXPECT_EQ(v, X);
    for (double v : cells(grid("MasterHydrologicResponseUnits"))) EXPECT_EQ(v, X);
}

TEST_F(SpinUpTest, ReadyGridIsNumberedAndWrittenToTheOutputDirectory) {
    const std::string input = gridText("7 7 3 5\n3 -9999 7 7\n1 3 3 3\n");
    writeFile(dir / "hru.asc", input);
    addStandardGrids({"hru.asc  HydrologicResponseUnits  fillcode = 0 readcode = 1 writecode = 0"});
    // A grid count of 0 makes the reader take the units from the registered
    // HydrologicResponseUnits grid instead of forming classes.
    ASSERT_EQ(readSpinUp("1\n0\n5\n0"), 0) << spinUpConsole;
    EXPECT_EQ(repeats, 5);
    // A nodata domain cell forms a unit of its own; cells outside the domain keep their values.
    EXPECT_EQ(labels(), (std::vector<std::string>{"", "7", "3", "-9999"}));
    // Codes are renumbered in the order they are met: 7 becomes 1, 3 becomes 2 and -9999 becomes
    // 3. The 5 in row 1 and the 1 in row 3 lie outside the domain and belong to no unit.
    const std::vector<double> numbered{1, 1, 2, 5, 2, 3, 1, 1, 1, 2, 2, 2};
    EXPECT_EQ(cells(grid("HydrologicResponseUnits")), numbered);
    EXPECT_EQ(cells(grid("MasterHydrologicResponseUnits")),
              (std::vector<double>{1, X, 2, X, X, 3, X, X, X, X, X, X}));
    EXPECT_EQ(readFile(dir / "hru.asc"), input);
    EXPECT_EQ(cellsOf(dir / "output" / "hru.asc"), numbered);
    EXPECT_TRUE(fs::exists(dir / "output" / "MasterHydrologicResponseUnits"));
}

TEST_F(SpinUpTest, ReadyGridInTheInputDirectoryIsNotOverwritten) {
    const std::string input = gridText("7 7 3 5\n3 -9999 7 7\n1 3 3 3\n");
    writeFile(dir / "hru.asc", input);
    addStandardGrids({"hru.asc  HydrologicResponseUnits  fillcode = 0 readcode = 1 writecode = 0"});
    // With the output directory equal to the input directory, the numbered grid would land on
    // hru.asc itself, so it is expected under the All_ name.
    replace("$set $outpath = " + (dir / "output").string() + "/", "$set $outpath = " + dir.string() + "/");
    ASSERT_EQ(readSpinUp("1\n0\n5\n0"), 0) << spinUpConsole;
    EXPECT_EQ(readFile(dir / "hru.asc"), input);
    EXPECT_EQ(cellsOf(dir / "All_HydrologicResponseUnits"), (std::vector<double>{1, 1, 2, 5, 2, 3, 1, 1, 1, 2, 2, 2}));
}

TEST_F(SpinUpTest, RefusedSections) {
    // The first cases break off at one value after the other, so each message names the value
    // being read. Width 0.01 turns 400 m into class 40000, above the limit, and the last case asks
    // for a ready grid that the fixture does not have.
    struct Case {
        const char* text;
        int code;
        const char* message;
    } cases[] = {
        {"x", 17, "SpinUp-switch not found; not found!"},
        {"1\nx", 17, "doTemperaturePreSpinUp not found"},
        {"1\n0\nx", 17, "repeatCnt not found"},
        {"1\n0\n3\nx", 17, "numGrids not found"},
        {"1\n0\n3\n1\nelevation_model abc lin", 17, " error reading HRU defintions "},
        {"1\n0\n3\n1\nelevation_model 0 lin", 17, "class width 0 of grid elevation_model"},
        {"1\n0\n3\n1\nno_such_grid 100 lin", 33, "no_such_grid"},
        {"1\n0\n3\n1\nelevation_model 0.01 lin", 1031,
         "Creating HRUs resulted in a re-classify result of 40000 for grid elevation_model at row=1 and col=1. "
         "Only 10'000 Classes are allowed for each grid."},
        {"1\n0\n3\n0", 1030,
         "standard grid with identifier HydrologicResponseUnits not found (Hydrologic Respond Units, HRU; used for "
         "SpinUp mode)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(readSpinUp(c.text), c.code);
        EXPECT_NE(spinUpConsole.find(c.message), std::string::npos) << spinUpConsole;
        TearDown();
        registry.~GridRegistry();
        new (&registry) GridRegistry();
        SetUp();
        units.clear();
    }
}

}  // namespace
