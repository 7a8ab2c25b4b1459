/*
 * Checks the grids derived from the elevation, zone, cell-size and soil grids: slope and aspect,
 * filled holes, cell sizes, relative area, coordinates and soil table positions. The plain tests
 * call the grid functions on small hand-built grids, whose rows and columns count from 1 with row
 * 1 in the north, and compare with values worked out independently. A cell lies outside the domain
 * where the zone grid holds nodata, and failures reach these tests as thrown int codes. The
 * fixture tests run a small catchment through its input files instead, then look at the zone
 * table, the registry entries and the files written to the output directory. There the order of
 * the checks matters, because asking for a grid by name can make it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "catchment_support.h"
#include "config/derived_grids.h"
#include "framework/grid_registry.h"
#include "framework/memory_handling.h"

namespace {

using configtest::CatchmentTest;
using configtest::inCatchment;
using configtest::readFile;
namespace fs = std::filesystem;

constexpr double nodata = -9999.0;
constexpr double degrees = 180.0 / std::numbers::pi;

// A grid of rows 1..n, columns 1..m filled with value.
OwnedGrid filled(int n, int m, double value) {
    // The bounds are inclusive, so g[1][1] is the north-west cell and g[n][m] the south-east one.
    OwnedGrid g(nullptr, 1, n, 1, m);
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= m; ++c) g[r][c] = value;
    return g;
}

// The cells of an ASCII grid file, rows 1..n from the north.
std::vector<std::vector<double>> cellsOf(const fs::path& file) {
    std::istringstream in(readFile(file));
    std::string word;
    double n = 0, m = 0, v = 0;
    in >> word >> m >> word >> n;
    // The column and row counts come first; the other four header pairs are read and dropped so
    // that the next number in the stream is cell (1, 1). A header of another length would shift
    // the cells.
    for (int k = 0; k < 4; ++k) in >> word >> v;
    // One extra row and column let the result be indexed from 1 like the grids; index 0 stays 0.0
    // and is no cell.
    std::vector<std::vector<double>> rows(static_cast<std::size_t>(n) + 1,
                                          std::vector<double>(static_cast<std::size_t>(m) + 1, 0.0));
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= m; ++c) in >> rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
    return rows;
}

TEST(DerivedGrids, SlopeAndAspectOfTiltedPlanes) {
    // z = b_east * column + b_north * (rows - row): gradient (b_east, b_north) / cellsize.
    struct Case {
        double east, north;
    };
    // The pair (3, 4) rises 5 m per 100 m cell, so its slope is atan(0.05), about 2.86 degrees. It
    // falls to the south-west, where atan2(-3, -4) gives -143.13 degrees, which becomes 216.87.
    // The signs vary so that the aspect falls in different quadrants, and (0, 0) is the flat case.
    const Case cases[] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {3, 4}, {-2, 5}, {0, 0}};
    const int n = 6, m = 7;
    const double cellsize = 100.0;
    for (const Case& k : cases) {
        OwnedGrid z(nullptr, 1, n, 1, m);
        // Rows count southwards, so n - r grows to the north and a positive north value means
        // rising northwards.
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= m; ++c) z[r][c] = 500.0 + k.east * c + k.north * (n - r);
        OwnedGrid slope = filled(n, m, 0.0), aspect = filled(n, m, 0.0);
        computeSlopeAndAspect(z.rows(), slope.rows(), aspect.rows(), n, m, cellsize, nodata);
        const double expectedSlope = std::atan(std::hypot(k.east, k.north) / cellsize) * degrees;
        // The downslope direction, clockwise from north.
        double expectedAspect = std::atan2(-k.east, -k.north) * degrees;
        // atan2 answers between -180 and 180 degrees, while aspects run from 0 to 360: a plane
        // rising to the east gives -90, which becomes 270, west.
        if (expectedAspect < 0) expectedAspect += 360.0;
        // A flat plane has no downslope direction and its aspect is set to 0 by convention.
        // Without this line the expectation would be 180, because atan2 of two negative zeros is
        // -pi.
        if (k.east == 0 && k.north == 0) expectedAspect = 0.0;
        // Every cell, the border ones filled from their neighbours, has the plane's values.
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= m; ++c) {
                EXPECT_NEAR(slope[r][c], expectedSlope, 1e-9) << k.east << "," << k.north << " at " << r << "," << c;
                EXPECT_NEAR(aspect[r][c], expectedAspect, 1e-9) << k.east << "," << k.north << " at " << r << "," << c;
            }
    }
    // The exact degrees of one cell size per cell to the east and north.
    OwnedGrid z(nullptr, 1, 3, 1, 3);
    // The plane rises 1 m per 100 m column, a gradient of 0.01, and falls to the west, hence the
    // aspect of 270.
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) z[r][c] = 1.0 * c;
    OwnedGrid slope = filled(3, 3, 0.0), aspect = filled(3, 3, 0.0);
    computeSlopeAndAspect(z.rows(), slope.rows(), aspect.rows(), 3, 3, 100.0, nodata);
    // This literal differs from 180 / pi in the thirteenth significant digit. EXPECT_DOUBLE_EQ
    // accepts a difference of four units in the last place at most, so the check fixes the
    // conversion factor itself; the 1e-9 tolerance above is too wide to tell the two factors
    // apart.
    EXPECT_DOUBLE_EQ(slope[2][2], std::atan(0.01) * 57.29577951307855);
    EXPECT_EQ(aspect[2][2], 270.0);
}

TEST(DerivedGrids, HolesTakeTheMeanOfTheirNeighbours) {
    struct Case {
        const char* what;
        std::vector<double> neighbours;  // around the centre, nodata left out of the mean
        double mean;                     // arithmetic
        double direction;                // circular
    };
    // Directions need a circular mean: 350 and 10 lie on both sides of north and average to 0,
    // where the arithmetic mean says 180, due south. Opposite directions such as 90 and 270 cancel
    // as vectors and leave no mean direction, so the first valid neighbour, 90, is taken.
    const Case cases[] = {
        {"across north", {350, 10}, 180.0, 0.0},
        {"east and south", {90, 180}, 135.0, 135.0},
        {"cancelling: the first valid neighbour", {90, 270}, 180.0, 90.0},
        {"with a hole among them", {nodata, 30, 60, nodata, 90}, 60.0, 60.0},
    };
    for (const Case& k : cases) {
        // Two copies are needed because neighbourMean writes its result into the centre cell,
        // which would otherwise already be filled when the direction mean runs.
        OwnedGrid a = filled(3, 3, nodata), b = filled(3, 3, nodata);
        int i = 0;
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 3; ++c) {
                // The neighbours are laid out row by row around the centre, and cells beyond the
                // end of the list keep nodata. In the last case the first row becomes nodata, 30,
                // 60 and the second starts with nodata, then 90 to the right of the centre.
                if ((r == 2 && c == 2) || i >= static_cast<int>(k.neighbours.size())) continue;
                a[r][c] = b[r][c] = k.neighbours[static_cast<std::size_t>(i++)];
            }
        EXPECT_NEAR(neighbourMean(a.rows(), 2, 2, 3, 3, nodata), k.mean, 1e-9) << k.what;
        EXPECT_NEAR(a[2][2], k.mean, 1e-9) << k.what;
        EXPECT_NEAR(neighbourDirectionMean(b.rows(), 2, 2, 3, 3, nodata), k.direction, 1e-9) << k.what;
    }
    // No valid neighbour: the cell stays and 0 is returned.
    OwnedGrid g = filled(3, 3, nodata);
    // A corner cell also checks that the search stops at the grid's edge. The returned 0 alone
    // could be a real mean; the cell still holding nodata shows that nothing was found.
    EXPECT_EQ(neighbourMean(g.rows(), 1, 1, 3, 3, nodata), 0.0);
    EXPECT_EQ(g[1][1], nodata);

    // An elevation hole: the cells next to it take their slope and aspect
    // from their neighbours; the hole itself, whose four neighbours are
    // valid, has its own.
    OwnedGrid z(nullptr, 1, 5, 1, 5);
    // Rising 2 m per 10 m column gives a gradient of 0.2 and a fall to the west. As the plane is
    // even, a cell filled from its neighbours must have the same slope and aspect as one computed
    // directly.
    for (int r = 1; r <= 5; ++r)
        for (int c = 1; c <= 5; ++c) z[r][c] = 2.0 * c;
    z[3][3] = nodata;
    OwnedGrid slope = filled(5, 5, 0.0), aspect = filled(5, 5, 0.0);
    computeSlopeAndAspect(z.rows(), slope.rows(), aspect.rows(), 5, 5, 10.0, nodata);
    for (int r = 1; r <= 5; ++r)
        for (int c = 1; c <= 5; ++c) {
            EXPECT_NEAR(slope[r][c], std::atan(0.2) * degrees, 1e-9) << r << "," << c;
            EXPECT_NEAR(aspect[r][c], 270.0, 1e-9) << r << "," << c;
        }
}

TEST(DerivedGrids, CellSizesAndRelativeArea) {
    std::ostringstream console;
    Logger log("/dev/null", 0, console);
    struct Case {
        const char* what;
        double x, y, rel;  // given values (nodata: made here)
        double ex, ey, erel;
        int error;
    };
    // The grid's cell size is 100, and the relative area is x * y / 100². A relative area alone
    // gives square cells: 4 makes both sides 100 * sqrt(4) = 200. With one side and the area the
    // other side follows: x = 50 and area 2 give y = 2 * 10000 / 50 = 400. One side alone, a zero
    // side, or an area that is 2e-5 off the product of the given sides ends in 66.
    const Case cases[] = {
        {"none given", nodata, nodata, nodata, 100, 100, 1, 0},
        {"relative area given", nodata, nodata, 4, 200, 200, 4, 0},
        {"both sizes given", 50, 200, nodata, 50, 200, 1, 0},
        {"x and area given", 50, nodata, 2, 50, 400, 2, 0},
        {"y and area given", nodata, 25, 0.5, 200, 25, 0.5, 0},
        {"all three agree", 50, 100, 0.5, 50, 100, 0.5, 0},
        {"area 2e-5 above", 50, 100, 0.5 + 2e-5, 0, 0, 0, 66},
        {"area 2e-5 below", 50, 100, 0.5 - 2e-5, 0, 0, 0, 66},
        {"only x given", 50, nodata, nodata, 0, 0, 0, 66},
        {"only y given", nodata, 50, nodata, 0, 0, 0, 66},
        {"x zero", 0, nodata, 1, 0, 0, 0, 66},
        {"y zero", nodata, 0, 1, 0, 0, 0, 66},
    };
    for (const Case& k : cases) {
        OwnedGrid zone = filled(2, 2, 1.0);
        // One cell outside the domain shows that cell sizes are set to nodata there, even where
        // the grid was given with a value.
        zone[1][1] = nodata;
        // A grid that is not given starts at 0.0, so an expected value found in it later must have
        // been computed.
        OwnedGrid x = filled(2, 2, k.x == nodata ? 0.0 : k.x), y = filled(2, 2, k.y == nodata ? 0.0 : k.y),
                  rel = filled(2, 2, k.rel == nodata ? 0.0 : k.rel);
        // The three flags tell which grids were given; the grid values themselves do not, as a
        // given 0 must be reported as an error.
        CellSizeGrids g{x.rows(), y.rows(), rel.rows(), k.x != nodata, k.y != nodata, k.rel != nodata, "x.asc", "y.asc",
                        "rel.asc"};
        int error = 0;
        try {
            computeCellSizes(log, g, zone.rows(), 2, 2, 100.0, nodata);
        } catch (int code) {
            error = code;
        }
        EXPECT_EQ(error, k.error) << k.what;
        // After an error the grids hold no result to compare; the zeros in the expected columns
        // are only fillers.
        if (k.error) continue;
        EXPECT_EQ(x[1][1], nodata) << k.what;
        EXPECT_EQ(rel[1][1], nodata) << k.what;
        EXPECT_NEAR(x[2][2], k.ex, 1e-9) << k.what;
        EXPECT_NEAR(y[2][2], k.ey, 1e-9) << k.what;
        EXPECT_NEAR(rel[2][2], k.erel, 1e-9) << k.what;
    }
}

TEST(DerivedGrids, CoordinatesFollowTheCellSizes) {
    const int n = 3, m = 4;
    OwnedGrid zone = filled(n, m, 1.0);
    zone[1][1] = nodata;
    // A row's range runs from its first to its last domain column. The hole at (1, 1) makes row 1
    // start at column 2.
    RowColumnRange ranges = domainColumnRanges(zone.rows(), n, m, nodata);
    EXPECT_EQ(ranges[1].first, 2);
    EXPECT_EQ(ranges[1].last, 4);
    // Uniform: lower-left corners.
    OwnedGrid x = filled(n, m, 0.0), y = filled(n, m, 0.0);
    // Null size grids mean that the one cell size applies throughout. Coordinates start at the
    // lower-left corner of the bottom row: cell (1, 4) is three columns and two rows away, at 1000
    // + 3 * 10 and 2000 + 2 * 10.
    computeCoordinates(x.rows(), y.rows(), zone.rows(), nullptr, nullptr, ranges, n, m, 1000.0, 2000.0, 10.0, nodata);
    EXPECT_EQ(x[1][1], nodata);
    EXPECT_EQ(x[3][1], 1000.0);
    EXPECT_EQ(y[3][1], 2000.0);
    EXPECT_EQ(x[1][4], 1030.0);
    EXPECT_EQ(y[1][4], 2020.0);
    // Columns 5 m wide in column 1 and rows 20 m high in row 3.
    OwnedGrid sx = filled(n, m, 10.0), sy = filled(n, m, 10.0);
    // x adds up the widths to the west of a cell: column 2 starts at 1000 + 5 and column 4 at 1000
    // + 5 + 10 + 10 = 1025. y adds up the heights below it: row 2 starts at 2000 + 20 and row 1 at
    // 2030.
    for (int r = 1; r <= n; ++r) sx[r][1] = 5.0;
    for (int c = 1; c <= m; ++c) sy[3][c] = 20.0;
    computeCoordinates(x.rows(), y.rows(), zone.rows(), sx.rows(), sy.rows(), ranges, n, m, 1000.0, 2000.0, 10.0,
                       nodata);
    for (int r = 1; r <= n; ++r) {
        EXPECT_EQ(x[r][2], 1005.0) << r;
        EXPECT_EQ(x[r][4], 1025.0) << r;
    }
    EXPECT_EQ(y[2][3], 2020.0);
    EXPECT_EQ(y[1][3], 2030.0);
    // A bottom row without domain still starts at xllcorner.
    OwnedGrid z2 = filled(2, 3, 1.0);
    // The bottom row has no domain cell, yet its height of 10 still counts for the row above,
    // which therefore has y = 10.
    for (int c = 1; c <= 3; ++c) z2[2][c] = nodata;
    OwnedGrid x2 = filled(2, 3, 0.0), y2 = filled(2, 3, 0.0), s2 = filled(2, 3, 10.0);
    computeCoordinates(x2.rows(), y2.rows(), z2.rows(), s2.rows(), s2.rows(), domainColumnRanges(z2.rows(), 2, 3, nodata),
                       2, 3, 0.0, 0.0, 10.0, nodata);
    EXPECT_EQ(x2[1][3], 20.0);
    EXPECT_EQ(y2[1][3], 10.0);
}

// The row and column sequences give computeCoordinates' grids to the bit,
// with and without cell-size grids, on corners and cell sizes whose sums are
// not exact, with a bottom row that starts with a hole and on one row or one
// column; a cell size other than the grid's leaves no sequences.
TEST(DerivedGrids, RegularCoordinatesAreTheCoordinateGrids) {
    struct Case {
        int n, m;
        double xll, yll, cellsize;
        bool sizes;
    };
    // Steps of 0.1 and 0.3 have no exact binary form, so adding them in another order or
    // multiplying instead could change the last bits. The corners of -0.0 check that the sign of
    // zero is kept too.
    const Case cases[] = {{5, 7, 3400000.3, 5200000.7, 0.1, true}, {5, 7, 3400000.3, 5200000.7, 0.1, false},
                          {4, 3, 0.0, 0.0, 15.625, true},           {1, 6, 12.1, 7.3, 0.3, true},
                          {6, 1, 12.1, 7.3, 0.3, true},             {3, 4, -0.0, -0.0, 1.0, true}};
    // The bits are compared because == would accept 0.0 for -0.0.
    const auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    for (const Case& k : cases) {
        OwnedGrid zone = filled(k.n, k.m, 1.0);
        // A hole at the start of the bottom row and one inside.
        zone[k.n][1] = nodata;
        // Smaller grids have no inner cell to spare. With one column, the hole above already
        // leaves the bottom row without any domain cell.
        if (k.n > 2 && k.m > 2) zone[2][2] = nodata;
        const RowColumnRange ranges = domainColumnRanges(zone.rows(), k.n, k.m, nodata);
        OwnedGrid sx = filled(k.n, k.m, k.cellsize), sy = filled(k.n, k.m, k.cellsize);
        sx[1][1] = sy[k.n][k.m] = nodata;  // a cell without a size counts as the grid's
        const double* const* sizeX = k.sizes ? sx.rows() : nullptr;
        const double* const* sizeY = k.sizes ? sy.rows() : nullptr;
        OwnedGrid x = filled(k.n, k.m, 0.0), y = filled(k.n, k.m, 0.0);
        computeCoordinates(x.rows(), y.rows(), zone.rows(), sizeX, sizeY, ranges, k.n, k.m, k.xll, k.yll, k.cellsize,
                           nodata);
        const auto regular =
            regularCoordinates(zone.rows(), sizeX, sizeY, ranges, k.n, k.m, k.xll, k.yll, k.cellsize, nodata);
        // The loops below dereference the result, so a missing one has to end the test here.
        ASSERT_TRUE(regular) << k.n << "x" << k.m;
        for (int r = 1; r <= k.n; ++r)
            for (int c = 1; c <= k.m; ++c) {
                EXPECT_TRUE(same(regular->xAt(r, c), x[r][c])) << k.n << "x" << k.m << " " << r << "," << c;
                EXPECT_TRUE(same(regular->yAt(r, c), y[r][c])) << k.n << "x" << k.m << " " << r << "," << c;
            }
        if (!k.sizes) continue;
        // The cell sizes read through readers: kept as one value, the
        // entries stay unmade and give the same sequences; a made grid is
        // read as it is.
        GridRegistry registry;
        for (int p : {1, 2}) {
            registry[p].gridName = p == 1 ? "CellSizeX" : "CellSizeY";
            // The entry describes its grid by one value, the domain and the value outside it, and
            // has no cells yet.
            registry[p].uniform = GridRegistryEntry::UniformValue{k.cellsize, zone.rows(), nodata};
            // Making the grid hands out sx or sy themselves, so a later change to sy shows up in
            // the made entry. They are captured by reference and outlive the registry, which is
            // declared after them.
            registry[p].makeOnLookup = [&sx, &sy, p] { return p == 1 ? sx.rows() : sy.rows(); };
            registry.markUsed(p);
        }
        const auto viaReaders =
            regularCoordinates(zone.rows(), registry.reader("CellSizeX"), registry.reader("CellSizeY"), ranges, k.n,
                               k.m, k.xll, k.yll, k.cellsize, nodata);
        ASSERT_TRUE(viaReaders) << k.n << "x" << k.m;
        // Reading through a reader must not make the grid, or keeping one value would save no
        // memory.
        EXPECT_EQ(registry[1].grid, nullptr);
        EXPECT_EQ(registry[2].grid, nullptr);
        for (int r = 1; r <= k.n; ++r)
            for (int c = 1; c <= k.m; ++c) {
                EXPECT_TRUE(same(viaReaders->xAt(r, c), x[r][c])) << k.n << "x" << k.m << " " << r << "," << c;
                EXPECT_TRUE(same(viaReaders->yAt(r, c), y[r][c])) << k.n << "x" << k.m << " " << r << "," << c;
            }
        // A single cell of double height in the top row is enough to rule out the sequences. sizeY
        // points into sy and sees the change at once.
        sy[1][k.m] = k.cellsize * 2.0;
        EXPECT_FALSE(regularCoordinates(zone.rows(), sizeX, sizeY, ranges, k.n, k.m, k.xll, k.yll, k.cellsize, nodata));
        // The lookup makes the entry, which now holds sy with its odd cell. The same call that
        // succeeded with the uniform value must therefore fail, while CellSizeX is still unmade.
        registry.lookup("CellSizeY", false);
        EXPECT_FALSE(regularCoordinates(zone.rows(), registry.reader("CellSizeX"), registry.reader("CellSizeY"), ranges,
                                        k.n, k.m, k.xll, k.yll, k.cellsize, nodata));
    }
}

TEST(DerivedGrids, InternalFileNames) {
    // The ending from the last "." of the file name is replaced by the given one, so "a.b.asc"
    // keeps its "a.b". A name without an ending has the new one appended.
    EXPECT_EQ(internalGridFileName("zones.asc", ".intern.csx"), "zones.intern.csx");
    EXPECT_EQ(internalGridFileName("a.b.asc", ".intern.cy"), "a.b.intern.cy");
    EXPECT_EQ(internalGridFileName("zones", ".intern.w1", ".intern.rw1"), "zones.intern.rw1");
    // A "." of a directory is not the file's ending.
    EXPECT_EQ(internalGridFileName("../data.v2/zones", ".intern.sl"), "../data.v2/zones.intern.sl");
    EXPECT_EQ(internalGridFileName("./zones.asc", ".intern.ex"), "./zones.intern.ex");
}

TEST(DerivedGrids, SoilCodesBecomeTablePositions) {
    std::ostringstream console;
    Logger log("/dev/null", 0, console);
    OwnedGrid zone = filled(2, 3, 1.0);
    // Cell (2, 3), the last in the row-by-row lists below, lies outside the domain; codes there
    // may be unknown without causing an error.
    zone[2][3] = nodata;
    struct Case {
        const char* what;
        std::vector<double> soil;  // row by row
        std::vector<int> codes;
        std::vector<double> result;
        int error;
    };
    // A code becomes its position in the table, counted from 1. With the table {2, 1}, code 2
    // turns into 1 and code 1 into 2; a value already replaced must not be looked up again, or the
    // swap would undo itself. An unknown code such as the 7 outside the domain stays as it is,
    // whereas inside the domain it ends in 32. 9.7 is cut to 9, not rounded to 10.
    const Case cases[] = {
        {"codes 2 and 1 listed 2 before 1 swap", {1, 2, 2, 1, 1, 2}, {2, 1}, {2, 1, 1, 2, 2, 1}, 0},
        {"codes equal to positions stay", {1, 2, 1, 2, 1, 7}, {1, 2}, {1, 2, 1, 2, 1, 7}, 0},
        {"outside the domain replaced too", {9, 9, 9, 9, 9, 4}, {4, 9}, {2, 2, 2, 2, 2, 1}, 0},
        {"fractions are truncated", {9.7, 9, 9, 9, 9, nodata}, {9}, {1, 1, 1, 1, 1, nodata}, 0},
        {"code not in the table", {1, 2, 3, 1, 1, 1}, {1, 2}, {}, 32},
        {"nodata in the domain", {1, nodata, 1, 1, 1, 1}, {1}, {}, 32},
        {"empty table", {1, 1, 1, 1, 1, 1}, {}, {}, 32},
    };
    for (const Case& k : cases) {
        OwnedGrid soil(nullptr, 1, 2, 1, 3);
        for (int i = 0; i < 6; ++i) soil[1 + i / 3][1 + i % 3] = k.soil[static_cast<std::size_t>(i)];
        int error = 0;
        try {
            replaceSoilCodes(log, soil.rows(), zone.rows(), 2, 3, nodata, k.codes, "soil.asc", "soil_types");
        } catch (int code) {
            error = code;
        }
        EXPECT_EQ(error, k.error) << k.what;
        // The error cases have an empty result list, so no cells are compared for them.
        for (std::size_t i = 0; i < k.result.size(); ++i)
            EXPECT_EQ(soil[1 + static_cast<int>(i) / 3][1 + static_cast<int>(i) % 3], k.result[i]) << k.what << " " << i;
    }
}

TEST_F(CatchmentTest, DerivedGridsOfTheCatchment) {
    run();
    ASSERT_EQ(error, 0) << console;
    // Zone table: 7, 10 and 8 cells of 25; 25 cells of 100 m are 0.25 km2.
    const auto& zones = ini->getZoneTable();
    // Row 0 of the table holds the whole catchment and the zones follow from row 1. Column 1 is
    // the cell count and column 2 the zone code. Column 3 is an area in km2 in row 0 but the share
    // of the catchment in the zone rows: 7 of 25 cells give 0.28, not 0.07.
    ASSERT_EQ(ini->getZoneCount(), 3);
    EXPECT_DOUBLE_EQ(zones[0][3], 0.25);
    const double cells[] = {7, 10, 8};
    for (int z = 1; z <= 3; ++z) {
        EXPECT_EQ(zones[static_cast<std::size_t>(z)][2], z);
        EXPECT_EQ(zones[static_cast<std::size_t>(z)][1], cells[z - 1]);
        EXPECT_DOUBLE_EQ(zones[static_cast<std::size_t>(z)][3], cells[z - 1] / 25.0);
        EXPECT_EQ(ini->getZonePositionByCode()[static_cast<std::size_t>(z)], z);
    }
    EXPECT_EQ(ini->getRowColumnRange()[5].first, 2);
    EXPECT_EQ(ini->getRowColumnRange()[5].last, 5);
    // Highest domain cell: row 1, column 5 of the plane.
    EXPECT_EQ(ini->getMaximumElevation(), 1031.0);
    // The glacier check scans the registry before the three region weight
    // grids of two regions are added.
    EXPECT_NE(console.find("ice-grid not found in memory (at position " + std::to_string(registry.highestUsedEntry() - 3 + 1) + ")"),
              std::string::npos);

    // The internal files, written once into the output directory.
    const fs::path out = dir / "output";
    const auto rca = cellsOf(out / "zones.intern.rca");
    const auto csx = cellsOf(out / "zones.intern.csx");
    const auto cx = cellsOf(out / "zones.intern.cx");
    const auto cy = cellsOf(out / "zones.intern.cy");
    const auto sl = cellsOf(out / "elevation.intern.sl");
    const auto ex = cellsOf(out / "elevation.intern.ex");
    // The gradient's length is sqrt(0.03² + 0.04²) = 0.05.
    const double slope = std::atan(0.05) * degrees;           // gradient (0.03, 0.04)
    const double aspect = std::atan2(-3.0, -4.0) * degrees + 360.0;  // 216.87 degrees
    for (int r = 1; r <= 5; ++r)
        for (int c = 1; c <= 6; ++c) {
            const auto i = static_cast<std::size_t>(r), j = static_cast<std::size_t>(c);
            const bool in = inCatchment(r, c);
            EXPECT_EQ(rca[i][j], in ? 1.0 : nodata) << r << "," << c;
            EXPECT_EQ(csx[i][j], in ? 100.0 : nodata) << r << "," << c;
            // Exact comparison works although the files are rounded: a value such as 3400500 needs
            // five significant digits and survives being written with six.
            EXPECT_EQ(cx[i][j], in ? 3400000.0 + (c - 1) * 100.0 : nodata) << r << "," << c;
            EXPECT_EQ(cy[i][j], in ? 5200000.0 + (5 - r) * 100.0 : nodata) << r << "," << c;
            // The files hold six significant digits.
            EXPECT_NEAR(sl[i][j], slope, 1e-4) << r << "," << c;
            // Slope and aspect are expected in every cell, outside the catchment too. An aspect of
            // 216.87 has three digits before the point, so six significant digits leave an error
            // of up to 0.0005 and need a wider tolerance than the slope.
            EXPECT_NEAR(ex[i][j], aspect, 1e-3) << r << "," << c;
        }
    // Cell sizes and relative areas made here hold one value in the domain:
    // kept as that value, they are made as computed when a module asks.
    const struct {
        const char* name;
        double value;
    } kept[] = {{"CellSizeX", 100.0}, {"CellSizeY", 100.0}, {"RelCellArea", 1.0}};
    for (const auto& k : kept) {
        // The position is found without making the grid; grid() further down makes it, so the
        // check for a null grid has to come first.
        const int p = registry.findWithoutMaking(k.name);
        ASSERT_GT(p, 0) << k.name;
        EXPECT_EQ(registry[p].grid, nullptr) << k.name;
        EXPECT_EQ(registry.reader(k.name).uniformValue(), k.value) << k.name;
        double** made = grid(k.name);
        ASSERT_NE(made, nullptr) << k.name;
        // Column 0 is part of a made grid but no cell: it must stay 0.0 and not receive nodata.
        for (int r = 1; r <= 5; ++r)
            for (int c = 0; c <= 6; ++c)
                EXPECT_EQ(made[r][c], c == 0 ? 0.0 : inCatchment(r, c) ? k.value : nodata) << k.name << r << "," << c;
    }
    EXPECT_NEAR(grid("slope_aspect")[1][1], aspect, 1e-9);
    // Row 5 of the catchment ends at column 5, so this cell lies outside it and still has its
    // slope.
    EXPECT_NEAR(grid("slope_angle")[5][6], slope, 1e-9);

    // Regular coordinates: the grids go once written and are made again, to
    // the bit, when a module asks for them.
    const int xAt = registry.findWithoutMaking("CoordX"), yAt = registry.findWithoutMaking("CoordY");
    ASSERT_GT(xAt, 0);
    ASSERT_GT(yAt, 0);
    // These checks have to stand before grid("CoordX") and grid("CoordY"), which make the grids
    // again.
    EXPECT_EQ(registry[xAt].grid, nullptr);
    EXPECT_EQ(registry[yAt].grid, nullptr);
    OwnedGrid x = filled(5, 6, 0.0), y = filled(5, 6, 0.0);
    // The reference is computed afresh from the zone grid in entry 1 and the made cell-size grids,
    // independently of the regular sequences.
    computeCoordinates(x.rows(), y.rows(), registry[1].grid, grid("CellSizeX"), grid("CellSizeY"),
                       ini->getRowColumnRange(), 5, 6, 3400000.0, 5200000.0, 100.0, nodata);
    double** madeX = grid("CoordX");
    double** madeY = grid("CoordY");
    for (int r = 1; r <= 5; ++r)
        for (int c = 1; c <= 6; ++c) {
            EXPECT_EQ(std::memcmp(&madeX[r][c], &x[r][c], sizeof(double)), 0) << r << "," << c;
            EXPECT_EQ(std::memcmp(&madeY[r][c], &y[r][c], sizeof(double)), 0) << r << "," << c;
        }
}

TEST_F(CatchmentTest, ZoneValuesAreRoundedToTheNearestCode) {
    writeGrid("zones.asc", {{-9999, 1, 1, 2.9999998, 2.5, -9999},
                            {1, 1, 1, 2, 2, 2},
                            {-0.5, 1, -9999, 2, 2, 2},
                            {3, 3, 3, 3, 2, 2},
                            {-9999, 3, 3, 3, 3, -9999}});
    run(8);
    ASSERT_EQ(error, 0) << console;
    // Halves round upwards: 2.5 becomes 3 and -0.5 becomes 0. Zone 3 thus has its eight plain
    // cells plus 2.9999998 and 2.5, ten in all, and the single -0.5 forms zone 0. Codes then no
    // longer equal their table positions: code 0 is in row 1.
    const auto& zones = ini->getZoneTable();
    ASSERT_EQ(ini->getZoneCount(), 4);
    const double codes[] = {0, 1, 2, 3}, cells[] = {1, 6, 8, 10};
    for (int z = 1; z <= 4; ++z) {
        EXPECT_EQ(zones[static_cast<std::size_t>(z)][2], codes[z - 1]) << z;
        EXPECT_EQ(zones[static_cast<std::size_t>(z)][1], cells[z - 1]) << z;
    }
}

TEST_F(CatchmentTest, GivenCellSizeGrids) {
    // "RelCellArea" as a standard grid: the cell sizes follow its square root.
    writeGrid("rel.asc", std::vector<std::vector<double>>(5, std::vector<double>(6, 4.0)));
    replace("offset.asc   offset ", "rel.asc RelCellArea fillcode = 0\noffset.asc   offset ");
    // The section states its number of grids, which has to grow along with the added line.
    replace("[standard_grids]\n4", "[standard_grids]\n5");
    run();
    ASSERT_EQ(error, 0) << console;
    EXPECT_NE(registry[registry.findWithoutMaking("CellSizeX")].grid, nullptr);
    // The relative area of 4 doubles both sides: 100 * sqrt(4) = 200. Column 3 then starts two
    // cells of 200 m east of the corner, hence the 400 below.
    EXPECT_EQ(grid("CellSizeX")[2][2], 200.0);
    EXPECT_EQ(grid("CellSizeY")[2][2], 200.0);
    // Cells of another size than the grid's: the coordinates stay grids.
    EXPECT_NE(registry[registry.findWithoutMaking("CoordX")].grid, nullptr);
    EXPECT_EQ(grid("CoordX")[2][3], 3400000.0 + 400.0);
    // A relative area that was given is not written out again, while the cell sizes derived from
    // it are.
    EXPECT_FALSE(fs::exists(dir / "output" / "zones.intern.rca"));
    EXPECT_TRUE(fs::exists(dir / "output" / "zones.intern.csy"));

    // Only "CellSizeX": 66 with a message that names it.
    TearDown();
    // Setting the fixture up anew lets the second run start from the unedited settings, in which
    // the replacements below again find the count of 4. Calling TearDown first keeps the pairs
    // balanced, as the framework calls it once more after the test.
    SetUp();
    writeGrid("csx.asc", std::vector<std::vector<double>>(5, std::vector<double>(6, 50.0)));
    replace("offset.asc   offset ", "csx.asc CellSizeX fillcode = 0\noffset.asc   offset ");
    replace("[standard_grids]\n4", "[standard_grids]\n5");
    run();
    EXPECT_EQ(error, 66);
    EXPECT_NE(console.find("only the cell size in x direction is given"), std::string::npos) << console;
}

}  // namespace
