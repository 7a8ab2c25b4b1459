// The bilinear methods of the interpolator on station networks: the
// orientation it finds, the corners of every cell and the value of a step,
// with a second station file of gradients.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iomanip>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "framework/modelobject_fixture.h"
#include "meteo/meteointerpol.h"
#include "support/test_support.h"

using testsupport::CapturedLog;
using testsupport::TemporaryDirectory;
using testsupport::throwsCode;

namespace {

// Writes station files and a control section to a temporary directory, builds an interpolator from
// them and compares its grid, point values and log with results known in closed form. MeshFixture
// owns the files, log, registry and grids; settings() hands out their addresses, so the fixture
// has to outlive the interpolator built from it. Station lists and value lists run in parallel, in
// file order. Where a method reaches a cell, the expectation is the field the values were sampled
// from or a hand-written natural spline; elsewhere it is inverseDistance. The first half covers
// methods 5 and 6, the second half methods 7 and 8.
constexpr double pi = 3.14159265358979323846;

// Full precision, so that the stations lie where the test computes them.
std::string formatted(double v) {
    // Seventeen significant digits are enough to read back the same double; std::to_string would
    // keep six decimals and lose the low digits of the gradients and of the turned coordinates.
    std::ostringstream out;
    out << std::setprecision(17) << v;
    return out.str();
}

// The lists are filled by position, {x, y, elevation}, so the order of the members matters.
// Element i of a list is station i + 1 in the messages of the interpolator.
struct Station {
    double x, y, elevation;
};

// A size x size grid of 1 km cells whose lower left corner lies at
// (0, yll) and whose cell points are the cell centres; elevation
// 100 r + 10 c.  Registry: 1 zones, 2 elevation, then "RelCellArea",
// "CoordX" and "CoordY".
struct MeshFixture {
    int size;
    double yll;
    CapturedLog log;
    TemporaryDirectory dir;
    // Declared before owner, which holds a pointer to it, so that owner is destroyed first.
    GridRegistry registry;
    std::unique_ptr<TestComponent> owner;
    OwnedGrid zone, elevation, area, x, y;
    // Element 0 is a placeholder, since zones count from 1; the constructor gives record 1 the
    // code 1, and positions maps that code to position 1.
    std::vector<ZoneRecord> zones{ZoneRecord{}, ZoneRecord{}};
    std::vector<int> positions{0, 1};
    RowColumnRange ranges;

    explicit MeshFixture(int n = 4, double yLower = 0.0) : size(n), yll(yLower) {
        // One range per row, indexed from 1, each spanning all columns, so that every cell of the
        // square belongs to the catchment. Entry 0 is reset to an empty default.
        ranges.assign(static_cast<std::size_t>(size) + 1, ColumnRange{1, size});
        ranges[0] = ColumnRange{};
        owner = std::make_unique<TestComponent>(log.get());
        owner->setGridRegistry(&registry);
        // Fills a grid from value(row, column) and registers it under the given index. The grids
        // are members because the registry gets their row pointers, which must stay valid while an
        // interpolator uses them.
        const auto make = [&](OwnedGrid& g, const char* name, const std::function<double(int, int)>& value,
                              int index) {
            g = OwnedGrid(log.get(), 1, size, 1, size);
            for (int r = 1; r <= size; ++r)
                for (int c = 1; c <= size; ++c) g[r][c] = value(r, c);
            owner->registerGrid(index, name, g.rows(), nullptr, 0, name, 0, 1, size);
        };
        make(zone, "zones", [](int, int) { return 1.0; }, 1);
        make(elevation, "elevation", [](int r, int c) { return 100.0 * r + 10.0 * c; }, 2);
        make(area, "RelCellArea", [](int, int) { return 1.0; }, 3);
        // cellX and cellY need size and yll, which are already set by the initialiser list at this
        // point.
        make(x, "CoordX", [&](int, int c) { return cellX(c); }, 4);
        make(y, "CoordY", [&](int r, int) { return cellY(r); }, 5);
        zones[1][ZoneRecord::code] = 1;
    }
    // Column 1 lies at x = 500 and column 4 at x = 3500.
    double cellX(int c) const { return (c - 0.5) * 1000.0; }
    // Rows count from the north: with size 4 and yll 0, row 1 lies at y = 3500 and row 4 at y =
    // 500.
    double cellY(int r) const { return yll + (size - r + 0.5) * 1000.0; }

    // A station file with the records of hours 1 and 2 (values by station).
    void writeStations(const std::string& file, const std::vector<Station>& stations,
                       const std::vector<std::vector<double>>& records, int firstHour = 1) {
        // The three header lines for elevation, x and y start with the same four date words, so
        // that their station columns line up with those of the records.
        std::string h = "YY MM DD HH", xs = h, ys = h, names = "names";
        for (const Station& s : stations) {
            h += " " + formatted(s.elevation);
            xs += " " + formatted(s.x);
            ys += " " + formatted(s.y);
        }
        std::string text = "t\n" + h + "\n" + xs + "\n" + ys + "\n" + names + "\n";
        // Record k is dated hour firstHour + k of 1 January 2001. Each record needs one value per
        // station, in the order of the station list; nothing here checks that.
        for (std::size_t k = 0; k < records.size(); ++k) {
            text += "2001 1 1 " + std::to_string(firstHour + static_cast<int>(k));
            for (double v : records[k]) text += " " + formatted(v);
            text += "\n";
        }
        dir.write(file, text);
    }
    // The section of a method with the given station files and anisotropy.
    std::string section(int method, const std::string& files, const std::string& slope = "0",
                        const std::string& ratio = "1", const std::string& bound = "998") const {
        // files is pasted in unchanged, so it must end with a newline, or the "none" after it
        // would join the last file name. Methods 6 and 8 get two names here, the others one.
        return std::to_string(method) + "\n" + files + "none\nt.asc\n0\n1.0\nt.stat 2001\n" + bound +
               "\n2\n0\n100000\n" +
               slope + "\n" + ratio + "\n-100\n-100\n100\n100\n0\n";
    }
    // The closing newline lets two results be joined with + to form the file list of a section.
    std::string file(const std::string& name) const { return dir.file(name).string() + "\n"; }
    // Writes the control file and returns settings that point at it. Each call overwrites the same
    // control.intern, and the section heading has to agree with variableName below.
    InterpolatorSettings settings(const std::string& body) {
        dir.write("control.intern", "[temperature]\n" + body);
        InterpolatorSettings s;
        SubModelSettings& c = s.common;
        // From here on the settings receive raw pointers to members of the fixture; nothing is
        // owned by the settings.
        c.logger = log.get();
        c.controlFileName = dir.file("control.intern").string();
        c.outputInterval = 1;
        c.registry = &registry;
        c.zonePositionByCode = &positions;
        c.zoneTable = &zones;
        c.rowColumnRange = &ranges;
        c.zoneCount = 1;
        c.largestZoneCode = 1;
        c.ncols = c.nrows = size;
        c.firstRow = 1;
        c.lastRow = size;
        c.cellsize = 1000.0;
        c.yllcorner = yll;
        c.nodata = -9999.0;
        c.endYear = 2001, c.endMonth = 1, c.endDay = 1, c.endHour = 2;
        c.outputDirectory = dir.path().string() + "/";
        s.variableName = "temperature";
        // The next index after the five grids that the constructor registered.
        s.registryIndex = 6;
        s.timestep = 60;
        s.startYear = 2001, s.startMonth = 1, s.startDay = 1, s.startHour = 1;
        return s;
    }
};

// A network of columns x rows stations 1000 m apart, turned by angle
// degrees about (ox, oy), listed row by row from the south.
std::vector<Station> network(int columns, int rows, double ox, double oy, double angleDegrees = 0.0) {
    std::vector<Station> out;
    // Station (i, j) lands at index j * columns + i: in a 4 x 4 network, index 5 is i = 1, j = 1.
    // A positive angle turns the network anticlockwise.
    const double a = angleDegrees * pi / 180.0;
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i) {
            const double u = i * 1000.0, w = j * 1000.0;
            out.push_back({ox + u * std::cos(a) - w * std::sin(a), oy + u * std::sin(a) + w * std::cos(a), 500.0});
        }
    return out;
}

// Samples f at the stations, so that result i belongs to station i. Sampling a known field is what
// lets the tests predict the values between stations.
std::vector<double> valuesOf(const std::vector<Station>& stations, const std::function<double(double, double)>& f) {
    std::vector<double> v;
    for (const Station& s : stations) v.push_back(f(s.x, s.y));
    return v;
}

// Inverse squared distance over the stations with usable values.
double inverseDistance(const std::vector<Station>& stations, const std::vector<double>& values, double x, double y) {
    // Reference for the cells a method cannot reach. It has no anisotropy, so it fits networks
    // whose ratio is 1, and it needs at least one usable value, since otherwise both sums stay 0
    // and the result is not a number.
    double ws = 0.0, vs = 0.0;
    for (std::size_t i = 0; i < stations.size(); ++i) {
        if (values[i] < -998.0) continue;
        double d2 = (stations[i].x - x) * (stations[i].x - x) + (stations[i].y - y) * (stations[i].y - y);
        // A station 1000 m away weighs 1e-6 against this 1, so the result on a station is close to
        // its value but not equal to it.
        if (d2 == 0.0) d2 = 1.0;  // a station on the point weighs as one 1 m away
        ws += 1.0 / d2;
        vs += values[i] / d2;
    }
    return vs / ws;
}

// Bilinear interpolation reproduces a field linear in x and y exactly, whichever way the mesh is
// turned, so the tolerances below only have to cover rounding.
double linearField(double x, double y) { return 2.0 + 0.01 * x - 0.02 * y; }

}  // namespace

TEST(BilinearInterpolator, AxisAlignedNetworkReproducesALinearField) {
    MeshFixture fx;
    // Stations from (250, 250) to (3250, 3250): the cells of columns 1..3
    // and rows 2..4 lie inside the network, the others beyond it.
    const auto stations = network(4, 4, 250.0, 250.0);
    const auto values = valuesOf(stations, linearField);
    fx.writeStations("s.dat", stations, {values, values});
    // The control file's anisotropy gives way to the network's.
    meteointerpol ip(fx.settings(fx.section(5, fx.file("s.dat"), "10", "1.2")));
    // The log is read before any step: the spacing and the corner stations are worked out during
    // construction.
    const std::string text = fx.log.text();
    EXPECT_NE(text.find("calculating average horizontal and vertical distance to the next station..."),
              std::string::npos);
    EXPECT_NE(text.find("avg. horizontal distance: 1000 m"), std::string::npos) << text;
    EXPECT_NE(text.find("avg. vertical   distance: 1000 m"), std::string::npos) << text;
    EXPECT_NE(text.find("choosing look-up-stations....."), std::string::npos) << text;  // one dot per row
    // No turned coordinates are registered, because the network's own slope of 0 has replaced the
    // 10 from the control file. The turned network in the next test does register them.
    EXPECT_EQ(fx.registry.find("CoordXRot_temperature", false), 0);

    // The arguments are minute, hour, day, month and year, the order getRecordDate uses as well.
    ip.interpolate(0, 1, 1, 1, 2001);
    double** grid = ip.getResultGrid();
    // Stations are numbered from 1, so the work array needs one element more than there are
    // stations.
    std::vector<double> work(stations.size() + 1);
    for (int r = 1; r <= fx.size; ++r)
        for (int c = 1; c <= fx.size; ++c) {
            const double x = fx.cellX(c), y = fx.cellY(r);
            // Column 3 lies at x = 2500, inside the last station at 3250, and column 4 at 3500 is
            // beyond it. In the same way row 2 lies at y = 2500 and row 1 at 3500.
            const bool inside = c <= 3 && r >= 2;
            const double expected = inside ? linearField(x, y) : inverseDistance(stations, values, x, y);
            EXPECT_NEAR(grid[r][c], expected, 1e-9) << r << " " << c;
            // The value at the cell's point is the cell's value.
            EXPECT_NEAR(ip.valueAtPoint(x, y, 0.0, work.data()), grid[r][c], 1e-9) << r << " " << c;
        }
    ip.releaseModule();
}

TEST(BilinearInterpolator, TurnedNetworkIsInterpolatedInItsOwnFrame) {
    MeshFixture fx;
    // 6 x 6 stations turned by 30 degrees about (1800, -1200).
    const double ox = 1800.0, oy = -1200.0, a = 30.0 * pi / 180.0;
    const auto stations = network(6, 6, ox, oy, 30.0);
    const auto values = valuesOf(stations, linearField);
    fx.writeStations("s.dat", stations, {values, values});
    meteointerpol ip(fx.settings(fx.section(5, fx.file("s.dat"), "0", "1.2")));
    EXPECT_GT(fx.registry.find("CoordXRot_temperature", false), 0);
    // The detected ratio for a turned network, which replaces the 1.2 of the control file.
    EXPECT_EQ(ip.getSection().anisotropyRatio, 0.995);
    // The section holds the slope in radians, whereas detectStationMeshOrientation returns
    // degrees.
    EXPECT_NEAR(ip.getSection().anisotropySlope, a, 1e-9);
    ip.interpolate(0, 1, 1, 1, 2001);
    int inside = 0;
    for (int r = 1; r <= fx.size; ++r)
        for (int c = 1; c <= fx.size; ++c) {
            // The cell point in the network's own axes.
            const double dx = fx.cellX(c) - ox, dy = fx.cellY(r) - oy;
            // The inverse of the rotation in network(): the station at (ox, oy) maps to (0, 0) and
            // the opposite corner to (5000, 5000).
            const double u = dx * std::cos(a) + dy * std::sin(a), w = -dx * std::sin(a) + dy * std::cos(a);
            // Cells on or beyond the edge are left out, because their fallback would use the ratio
            // 0.995, which inverseDistance does not model.
            if (u <= 0.0 || u >= 5000.0 || w <= 0.0 || w >= 5000.0) continue;
            ++inside;
            EXPECT_NEAR(ip.getResultGrid()[r][c], linearField(fx.cellX(c), fx.cellY(r)), 1e-9)
                << r << " " << c;
        }
    // Keeps the loop from passing without having compared anything. Fifteen of the sixteen cells
    // qualify; cell (4, 1) has u of about -276 and is skipped.
    EXPECT_GE(inside, 8);
    ip.releaseModule();
}

TEST(BilinearInterpolator, AnInvalidCornerGivesItsCellsInverseDistance) {
    MeshFixture fx;
    const auto stations = network(4, 4, 250.0, 250.0);
    auto values = valuesOf(stations, linearField);
    values[5] = -9999.0;  // the station at (1250, 1250), a corner of the cells (3..4, 1..2)
    fx.writeStations("s.dat", stations, {values, values});
    meteointerpol ip(fx.settings(fx.section(5, fx.file("s.dat"))));
    ip.interpolate(0, 1, 1, 1, 2001);
    for (int r = 2; r <= 4; ++r)
        for (int c = 1; c <= 3; ++c) {
            const double x = fx.cellX(c), y = fx.cellY(r);
            // Column 1 at x = 500 lies between stations at 250 and 1250, and column 2 at 1500
            // between 1250 and 2250, so both use the missing station. Column 3 starts at 2250 and
            // does not. The rows follow the same pattern from the south.
            const bool nearInvalid = r >= 3 && c <= 2;
            // The missing station drops out of the weights, and the other fifteen still count, not
            // just the three remaining corners.
            const double expected = nearInvalid ? inverseDistance(stations, values, x, y) : linearField(x, y);
            EXPECT_NEAR(ip.getResultGrid()[r][c], expected, 1e-9) << r << " " << c;
        }
    ip.releaseModule();
}

TEST(BilinearInterpolator, SecondFileAddsItsGradientTimesTheElevation) {
    MeshFixture fx;
    const auto stations = network(4, 4, 250.0, 250.0);
    const auto base = valuesOf(stations, linearField);
    // Linear as well, so that the gradient between stations is reproduced exactly, just like the
    // base values.
    const auto gradient = valuesOf(stations, [](double x, double y) { return 0.001 + 1e-5 * x + 2e-6 * y; });
    fx.writeStations("base.dat", stations, {base, base});
    fx.writeStations("gradient.dat", stations, {gradient, gradient});
    meteointerpol ip(fx.settings(fx.section(6, fx.file("base.dat") + fx.file("gradient.dat"))));
    // The corner stations are chosen once for each of the two files.
    EXPECT_EQ(testsupport::countOf(fx.log.text(), "choosing look-up-stations...."), 2u);
    ip.interpolate(0, 1, 1, 1, 2001);
    std::vector<double> work(stations.size() + 1);
    for (int r = 2; r <= 4; ++r)
        for (int c = 1; c <= 3; ++c) {
            const double x = fx.cellX(c), y = fx.cellY(r);
            // In cell (4, 1) at (500, 500) the base is 2 + 5 - 10 = -3, the gradient 0.001 + 0.005
            // + 0.001 = 0.007 and the elevation 410, which gives -3 + 2.87 = -0.13.
            const double expected = linearField(x, y) + (0.001 + 1e-5 * x + 2e-6 * y) * (100.0 * r + 10.0 * c);
            EXPECT_NEAR(ip.getResultGrid()[r][c], expected, 1e-9) << r << " " << c;
            // The point value carries the gradient term too, with the elevation of the cell the
            // point lies in.
            EXPECT_NEAR(ip.valueAtPoint(x, y, 0.0, work.data()), expected, 1e-9) << r << " " << c;
        }
    // Both files step and rewind together.
    ip.readNextRecord();
    ip.interpolate(0, 2, 1, 1, 2001);
    // Construction has already loaded the record of hour 1, so the read above moved on to hour 2.
    // After a rewind, another read is needed before hour 1 is current again.
    ip.rewindInput();
    ip.readNextRecord();
    int mi, h, d, mo, y;
    ip.getRecordDate(mi, h, d, mo, y);
    EXPECT_EQ(h, 1);
    ip.releaseModule();
}

TEST(BilinearInterpolator, SecondFileMustMatchTheFirst) {
    const auto stations = network(3, 3, 250.0, 250.0);
    const auto values = valuesOf(stations, linearField);
    auto moved = stations;
    // Index 4 is station 5 in the message. A shift of 1 m is enough to be refused.
    moved[4].y += 1.0;
    struct Case {
        const char* what;
        std::vector<Station> second;
        int firstHour;
        const char* message;
    } cases[] = {
        {"another station count", network(3, 2, 250.0, 250.0), 1,
         "contain a different number of stations \n(6 and 9, resp.)\nthese data has to be identical in both files "
         "for interpolation method 6\n"},
        {"a station moved", moved, 1,
         "Altitude and/or coordinates of station 5 are different in\nmeteorological station files "},
    };
    for (const Case& c : cases) {
        // A new fixture for each case, so that the log searched below holds the messages of that
        // case alone.
        MeshFixture fx;
        fx.writeStations("a.dat", stations, {values, values});
        fx.writeStations("b.dat", c.second, {valuesOf(c.second, linearField), valuesOf(c.second, linearField)});
        const std::string section = fx.section(6, fx.file("a.dat") + fx.file("b.dat"));
        // The files are compared during construction, so the exception leaves no interpolator to
        // release.
        EXPECT_TRUE(throwsCode([&] { meteointerpol ip(fx.settings(section)); }, 73)) << c.what;
        EXPECT_NE(fx.log.text().find(c.message), std::string::npos) << c.what << "\n" << fx.log.text();
    }
    // A second file whose second record is dated an hour later.
    MeshFixture fx;
    fx.writeStations("a.dat", stations, {values, values, values});
    std::vector<std::vector<double>> records{values, values, values};
    fx.writeStations("b.dat", stations, records);
    std::string b = testsupport::readFile(fx.dir.file("b.dat"));
    // Both dates are 11 characters long, counting the closing space, so the length of the text
    // stays the same.
    b.replace(b.find("2001 1 1 2 "), 11, "2001 1 1 3 ");
    // After the first replacement two records carry hour 3; rfind picks the later one. The second
    // file then runs through hours 1, 3 and 4 against 1, 2 and 3 in the first.
    b.replace(b.rfind("2001 1 1 3 "), 11, "2001 1 1 4 ");
    fx.dir.write("b.dat", b);
    meteointerpol ip(fx.settings(fx.section(6, fx.file("a.dat") + fx.file("b.dat"))));
    // Construction succeeds because both first records are dated hour 1; the mismatch of hour 2
    // against hour 3 appears at this read.
    EXPECT_TRUE(throwsCode([&] { ip.readNextRecord(); }, 73));
    EXPECT_NE(fx.log.text().find("error reading date from stationfiles:\nfile "), std::string::npos) << fx.log.text();
    EXPECT_NE(fx.log.text().find("b.dat: YYYY=2001, MM=1, DD=1, HH=3 mm=0\n"), std::string::npos) << fx.log.text();
    ip.releaseModule();
}

// ---- splines over a station mesh ------------------------------------------------------

namespace {

// A natural spline through points on a straight line is that line, so a plane comes back unchanged
// wherever the splines reach.
double plane(double x, double y) { return 1.0 + 0.001 * x + 0.002 * y; }

// A station network columns x rows, spacing apart, from (x0, y0).
std::vector<Station> spacedNetwork(int columns, int rows, double x0, double y0, double spacing) {
    // Rows are listed from the south: of 3 x 3 stations, index 1 is the middle of the south row
    // and index 8 the north-east corner.
    std::vector<Station> out;
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i) out.push_back({x0 + i * spacing, y0 + j * spacing, 500.0});
    return out;
}

// The natural spline through (0, y1), (h, y2), (2h, y3) at x in [0, 2h).
double naturalThreeKnots(double y1, double y2, double y3, double h, double x) {
    // The second derivative at the middle knot; a natural spline has 0 at both ends, which leaves
    // this one unknown. For the values 0, 1, 4 and h = 2000 it is 3 * 2 / (2 * 4e6) = 7.5e-7.
    const double m2 = 3.0 * (y1 - 2.0 * y2 + y3) / (2.0 * h * h);
    // At x = h the right piece is used; both pieces give y2 there.
    const bool left = x < h;
    const double xl = left ? 0.0 : h;
    const double a = (xl + h - x) / h, b = (x - xl) / h;
    const double yl = left ? y1 : y2, yr = left ? y2 : y3;
    const double ml = left ? 0.0 : m2, mr = left ? m2 : 0.0;
    // The linear part plus the cubic correction. With the numbers above and x = 1000, a = b = 0.5,
    // so the result is 0.5 - 0.375 * 7.5e-7 * 4e6 / 6 = 0.5 - 0.1875 = 0.3125.
    return a * yl + b * yr + ((a * a * a - a) * ml + (b * b * b - b) * mr) * h * h / 6.0;
}

// Runs one step of method 7 (or 8) and compares every cell: the spline
// value where reach(x, y) says the splines reach, else inverse distance
// over file 0.
void expectCells(MeshFixture& fx, meteointerpol& ip, const std::vector<Station>& stations,
                 const std::vector<double>& values, const std::function<bool(double, double)>& reach,
                 const std::function<double(double, double, int, int)>& spline) {
    ip.interpolate(0, 1, 1, 1, 2001);
    for (int r = 1; r <= fx.size; ++r)
        for (int c = 1; c <= fx.size; ++c) {
            const double x = fx.cellX(c), y = fx.cellY(r);
            // The row and column are passed on so that a caller can add a term from the cell's
            // elevation.
            const double expected = reach(x, y) ? spline(x, y, r, c) : inverseDistance(stations, values, x, y);
            EXPECT_NEAR(ip.getResultGrid()[r][c], expected, 1e-9) << r << " " << c;
        }
}

}  // namespace

TEST(SplineInterpolator, LinearFieldInsideTheMeshInverseDistanceOnAndBeyondItsEdges) {
    MeshFixture fx;
    const auto stations = spacedNetwork(3, 3, 500.0, 500.0, 1000.0);  // on cell centres
    const auto values = valuesOf(stations, plane);
    fx.writeStations("s.dat", stations, {values, values});
    meteointerpol ip(fx.settings(fx.section(7, fx.file("s.dat"), "0", "1", "9998")));
    // The south and west edges belong to the splines, the north and east edges do not: the cell at
    // (500, 500) takes the plane, while those at x = 2500 or y = 2500 take inverse distance even
    // though stations lie on some of them.
    expectCells(
        fx, ip, stations, values, [](double x, double y) { return x < 2500.0 && y < 2500.0; },
        [](double x, double y, int, int) { return plane(x, y); });
    // A point takes the value of its nearest station.
    std::vector<double> work(stations.size() + 1);
    // The nearest station is (2500, 2500), index 8; for the point (1400, 600) below it is (1500,
    // 500), index 1. The station's value is returned unchanged, hence the exact comparison. With
    // the bilinear methods the point value agrees with the cell instead.
    EXPECT_EQ(ip.valueAtPoint(3500.0, 3500.0, 0.0, work.data()), values[8]);
    EXPECT_EQ(ip.valueAtPoint(1400.0, 600.0, 0.0, work.data()), values[1]);
    ip.releaseModule();
}

TEST(SplineInterpolator, ColumnsFollowTheirNaturalSpline) {
    // 3 x 3 stations 2000 m apart on a 5 x 5 grid of 1000 m: the nodes
    // between the stations take the column spline of ((y - 500) / 2000)^2.
    MeshFixture fx(5);
    const auto stations = spacedNetwork(3, 3, 500.0, 500.0, 2000.0);
    // Gives 0, 1 and 4 at the three station rows. A curved field is needed here, since a plane
    // could not tell a spline from straight lines between stations.
    const auto square = [](double, double y) { return ((y - 500.0) / 2000.0) * ((y - 500.0) / 2000.0); };
    const auto values = valuesOf(stations, square);
    fx.writeStations("s.dat", stations, {values, values});
    meteointerpol ip(fx.settings(fx.section(7, fx.file("s.dat"), "0", "1", "9998")));
    // All columns carry the same values, so the nodes between two columns must equal the column
    // spline as well.
    expectCells(
        fx, ip, stations, values, [](double x, double y) { return x < 4500.0 && y < 4500.0; },
        [](double, double y, int, int) { return naturalThreeKnots(0.0, 1.0, 4.0, 2000.0, y - 500.0); });
    // Separates the spline from the sampled square, which would be 0.25 at this height.
    EXPECT_NEAR(ip.getResultGrid()[4][1], 0.3125, 1e-12);  // y = 1500 by hand
    ip.releaseModule();
}

TEST(SplineInterpolator, AnInvalidStationSplitsItsColumn) {
    // 4 x 4 stations on the cell centres of a 5 x 5 grid; the station at
    // (500, 2500) is missing, so column 1 has a run of one station north of
    // it and one of two south of it: the nodes of that column between y =
    // 1500 and the north edge get inverse distance.
    // With a nodata bound of 998 the file's -9999 is read as -999, which
    // counts as missing all the same.
    for (const char* bound : {"9998", "998"}) {
        MeshFixture fx(5);
        const auto stations = spacedNetwork(4, 4, 500.0, 500.0, 1000.0);
        auto values = valuesOf(stations, plane);
        // Index 8 is the first station of the third row, at (500, 2500).
        values[8] = -9999.0;
        fx.writeStations("s.dat", stations, {values, values});
        meteointerpol ip(fx.settings(fx.section(7, fx.file("s.dat"), "0", "1", bound)));
        // In column 1 only the cell at y = 500 is left to the splines. The run of stations at 500
        // and 1500 ends at 1500, and its upper end is excluded just as the north edge of the mesh
        // is.
        expectCells(
            fx, ip, stations, values,
            [](double x, double y) { return x < 3500.0 && y < 3500.0 && !(x < 1500.0 && y >= 1500.0); },
            [](double x, double y, int, int) { return plane(x, y); });
        ip.releaseModule();
    }
}

TEST(SplineInterpolator, ASingleRowMeshGivesInverseDistanceEverywhere) {
    MeshFixture fx;
    const auto stations = spacedNetwork(4, 1, 500.0, 1500.0, 1000.0);
    const auto values = valuesOf(stations, plane);
    fx.writeStations("s.dat", stations, {values, values});
    meteointerpol ip(fx.settings(fx.section(7, fx.file("s.dat"), "0", "1", "9998")));
    // With one station per column there is no interval to put a spline through. reach is false for
    // every cell, so the 0.0 of the second function is not used.
    expectCells(
        fx, ip, stations, values, [](double, double) { return false; }, [](double, double, int, int) { return 0.0; });
    ip.releaseModule();
}

TEST(SplineInterpolator, SecondFileAddsItsGradientTimesTheElevation) {
    MeshFixture fx;
    const auto stations = spacedNetwork(3, 3, 500.0, 500.0, 1000.0);
    const auto base = valuesOf(stations, plane);
    // Used both to fill the gradient file and to form the expectation, so the two cannot drift
    // apart.
    const auto gradientOf = [](double x, double y) { return 0.001 + 1e-5 * x + 2e-6 * y; };
    const auto gradient = valuesOf(stations, gradientOf);
    fx.writeStations("base.dat", stations, {base, base});
    fx.writeStations("gradient.dat", stations, {gradient, gradient});
    meteointerpol ip(fx.settings(fx.section(8, fx.file("base.dat") + fx.file("gradient.dat"), "0", "1", "9998")));
    // Cells outside the reach are compared with inverse distance over the base values alone, so no
    // gradient term is expected there.
    expectCells(
        fx, ip, stations, base, [](double x, double y) { return x < 2500.0 && y < 2500.0; },
        [&](double x, double y, int r, int c) { return plane(x, y) + gradientOf(x, y) * (100.0 * r + 10.0 * c); });
    ip.releaseModule();
}

TEST(SplineInterpolator, MeshesTheSplinesCannotTakeEndWith70) {
    const auto full = spacedNetwork(3, 3, 500.0, 500.0, 1000.0);
    auto gap = full;
    // Leaves the third column with two stations against three in the others.
    gap.erase(gap.begin() + 8);  // the north-east station
    struct Case {
        const char* what;
        std::vector<Station> stations;
        double yll;
        const char* message;
    } cases[] = {
        {"a column short of a station", gap, 0.0,
         "Error converting the station coordinates into a grid:\nThe actual version of Brimo-Kov accepts only "
         "station meshs\nwith an equal number of more or less equally spaced stations\nin each column, whereas the "
         "total number of both, rows \nand columns, are each virtually unlimited\n"},
        {"stations south of -9999", spacedNetwork(3, 3, 500.0, -19500.0, 1000.0), -20000.0,
         "lies at y = -17500 in the frame of the station mesh of temperature; the spline interpolation needs every "
         "station above y = -9999"},
        {"cells south of -9999", full, -20000.0, "cell (1, 1) of the catchment lies at x = 500, y = -16500"},
    };
    for (const Case& c : cases) {
        // yll moves the cells independently of the stations. With yll = -20000, cell (1, 1) lies
        // at y = -20000 + 3500 = -16500, the position named in the third message.
        MeshFixture fx(4, c.yll);
        // The values play no part: these cases depend on the positions of stations and cells.
        const auto values = valuesOf(c.stations, [](double, double) { return 5.0; });
        fx.writeStations("s.dat", c.stations, {values, values});
        // The mesh is refused during construction, before any step is interpolated.
        EXPECT_TRUE(throwsCode(
            [&] { meteointerpol ip(fx.settings(fx.section(7, fx.file("s.dat"), "0", "1", "9998"))); }, 70))
            << c.what;
        EXPECT_NE(fx.log.text().find(c.message), std::string::npos) << c.what << "\n" << fx.log.text();
    }
    // The bilinear method takes the same grid.
    MeshFixture fx(4, -20000.0);
    const auto stations = spacedNetwork(3, 3, 500.0, -19500.0, 1000.0);
    // Shifting y by 20000 gives the values the plane has for a network starting at (500, 500),
    // which keeps the expected numbers small.
    const auto values = valuesOf(stations, [](double x, double y) { return plane(x, y + 20000.0); });
    fx.writeStations("s.dat", stations, {values, values});
    meteointerpol ip(fx.settings(fx.section(5, fx.file("s.dat"), "0", "1", "9998")));
    ip.interpolate(0, 1, 1, 1, 2001);
    // Cell (4, 1) lies at (500, -19500), on the first station: 1 + 0.5 + 1 = 2.5. Cell (3, 2)
    // below lies on the middle station, with 1 + 1.5 + 3 = 5.5.
    EXPECT_NEAR(ip.getResultGrid()[4][1], plane(500.0, 500.0), 1e-9);
    EXPECT_NEAR(ip.getResultGrid()[3][2], plane(1500.0, 1500.0), 1e-9);
    ip.releaseModule();
}
