// The interpolator: its control-file section, one step over the cells, and
// its scenario values.

#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"
#include "framework/modelobject_fixture.h"
#include "meteo/interpolation_step.h"
#include "meteo/interpolator_section.h"

using testsupport::CapturedLog;
using testsupport::TemporaryDirectory;
using testsupport::throwsCode;

namespace {

// Reads the section "[temperature]" of a control file holding head + tail.
struct SectionFixture {
    CapturedLog log;
    TemporaryDirectory dir;
    InterpolatorSection read(const std::string& body) {
        const auto path = dir.write("control.intern", "[other]\n1\n[temperature]\n" + body);
        TestComponent reader(log.get(), path.string(), "temperature");
        return readInterpolatorSection(reader, reader.file(), *log.get(), "temperature");
    }
};

// The lines after the method lines, with weight and radius as given.
std::string tail(const std::string& weight = "2", const std::string& radius = "30000", const std::string& szen = "0") {
    return "temp.asc  result grid\n11 write code\n1.5 scaling\ntemp.stat 1001 statistics\n9998 nodata\n" + weight +
           " weight\n0.3 fraction\n" + radius + " radius\n10 slope\n0.5 ratio\n-3 lower\n-2 lower replacement\n40 "
           "upper\n41 upper replacement\n" +
           szen + " szenuse\n";
}

}  // namespace

TEST(InterpolatorSection, PositionalValues) {
    SectionFixture fx;
    const InterpolatorSection s =
        fx.read("1 method\nstations.dat AdditionalColumns=2 free text\nregr.dat never opened\n" + tail());
    EXPECT_EQ(s.method, 1);
    EXPECT_EQ(s.stationFileNames[0], "stations.dat");
    EXPECT_EQ(s.stationFileLines[0], "stations.dat AdditionalColumns=2 free text");
    EXPECT_EQ(s.additionalColumns[0], 2);
    EXPECT_EQ(s.regressionFileName, "regr.dat");
    EXPECT_EQ(s.resultGridName, "temp.asc");
    EXPECT_EQ(s.writeCode, 11);
    EXPECT_EQ(s.scalingFactor, 1.5);
    EXPECT_EQ(s.statisticsFileName, "temp.stat");
    EXPECT_EQ(s.statisticsCode, 1001);
    EXPECT_EQ(s.nodataBound, 9998.0);
    EXPECT_EQ(s.idwFraction, 0.3);
    EXPECT_EQ(s.maxDistance, 30000.0 * 30000.0);
    EXPECT_EQ(s.anisotropySlope, 10.0);
    EXPECT_EQ(s.anisotropyRatio, 0.5);
    // The four limit lines by position, whatever their labels.
    EXPECT_EQ(s.lowerLimit, -3.0);
    EXPECT_EQ(s.lowerReplacement, -2.0);
    EXPECT_EQ(s.upperLimit, 40.0);
    EXPECT_EQ(s.upperReplacement, 41.0);
    EXPECT_EQ(s.szenUse, 0);
    EXPECT_EQ(describeInterpolation(s, "temperature", "zones.asc", "control.intern"),
              "temperature interpolated with idw from stations.dat, zones from zones.asc, weighting =  2.0,  "
              "maxentf =    30000, control file control.intern, additional columns: 2");
}

// A value that begins as a number but is none as a whole is named as
// written, never read by its leading digits nor taken as not given; a whole
// number alone may carry a fraction of zeros.
TEST(InterpolatorSection, ValuesAreReadWhole) {
    struct Case {
        std::string body;
        int code;
        const char* text;
    } cases[] = {
        {"11\nst.dat\n500 1500 0.5 1 2000 -0.0065abc\n" + tail(), 49,
         "[temperature]: lapse rate = -0.0065abc is not a number"},
        {"12\nst.dat\n-0.0065abc\n" + tail(), 49, "[temperature]: lapse rate = -0.0065abc is not a number"},
        {"12\nst.dat\nnan\n" + tail(), 49, "[temperature]: lapse rate = nan is not a finite number"},
        {"12\nst.dat\n-0.0065 1200x\n" + tail(), 49, "[temperature]: inversion height = 1200x is not a number"},
        {"1\nst.dat\nregr\n" + std::string(tail()).replace(tail().find("1001"), 4, "2001.5"), 17,
         "[temperature]: statistics code = 2001.5 is not a whole number"},
    };
    for (const Case& c : cases) {
        SectionFixture fx;
        EXPECT_TRUE(throwsCode([&] { fx.read(c.body); }, c.code)) << c.body;
        EXPECT_NE(fx.log.text().find(c.text), std::string::npos) << fx.log.text();
    }
    SectionFixture fx;
    const InterpolatorSection s =
        fx.read("1.0\nst.dat\nregr\n" + std::string(tail()).replace(tail().find("1001"), 4, "2001.0"));
    EXPECT_EQ(s.method, 1);
    EXPECT_EQ(s.statisticsCode, 2001);
}

TEST(InterpolatorSection, RadiusSquaredOnlyForSquaredDistances) {
    struct Case {
        const char* weight;
        double radius;
    } cases[] = {{"2", 100.0 * 100.0}, {"2.0005", 100.0 * 100.0}, {"2.5", 100.0}, {"1.999", 100.0}, {"1", 100.0}};
    for (const Case& c : cases) {
        SectionFixture fx;
        const InterpolatorSection s = fx.read("1\nst.dat\nregr\n" + tail(c.weight, "100"));
        EXPECT_EQ(s.maxDistance, c.radius) << c.weight;
        // The description shows the radius as read.
        EXPECT_NE(describeInterpolation(s, "t", "z", "c").find("maxentf =      100"), std::string::npos) << c.weight;
    }
}

TEST(InterpolatorSection, MethodLines) {
    struct Case {
        const char* lines;
        int code;  // 0: read
        double lapse, inversion, upper;
        int pType;
    } cases[] = {
        {"12\nst.dat\n-0.0065 free text\n", 0, -0.0065, -9999, -9999, 0},
        {"12\nst.dat\n-0.0065 1200 0.002 is-P-type-value\n", 0, -0.0065, 1200, 0.002, 1},
        {"12\nst.dat\n-0.0065 1200 0.002\n", 0, -0.0065, 1200, 0.002, 0},
        {"12\nst.dat\n-0.0065 1200\n", 49, 0, 0, 0, 0},
        {"12\nst.dat\nnone\n", 49, 0, 0, 0, 0},
        {"10\nst.dat\n500 1500 0.5 1 2000\n", 0, -9999, 1500, 0, 0},
        {"11\nst.dat\n500 1500 0.5 1 2000 0.004\n", 0, 0.004, 1500, 0, 0},
        {"10\nst.dat\n500 1500 0.5 1\n", 49, 0, 0, 0, 0},
        {"9\nlist.txt\n8.9e-5 0.0767 127 6e-6 0.098\n", 0, 0, 0, 0, 0},
        {"9\nlist.txt\n8.9e-5 0.0767 127 6e-6\n", 49, 0, 0, 0, 0},
        {"1\n\nregr\n", 49, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SectionFixture fx;
        if (c.code) {
            EXPECT_TRUE(throwsCode([&] { fx.read(c.lines + tail()); }, c.code)) << c.lines;
            EXPECT_NE(fx.log.text().find("for interpolation of temperature"), std::string::npos) << fx.log.text();
            continue;
        }
        const InterpolatorSection s = fx.read(c.lines + tail());
        EXPECT_EQ(s.resultGridName, "temp.asc") << c.lines;  // nothing shifted
        if (s.method == 9) {
            EXPECT_EQ(s.gifThreshold, 127);
            EXPECT_EQ(s.gifX2, 0.098);
            continue;
        }
        EXPECT_EQ(s.lapseRate, c.lapse) << c.lines;
        EXPECT_EQ(s.upperInversion, c.inversion) << c.lines;
        if (s.method == 12) {
            EXPECT_EQ(s.upperLapseRate, c.upper) << c.lines;
            EXPECT_EQ(s.isPType, c.pType) << c.lines;
        }
    }
}

TEST(InterpolatorSection, Scenarios) {
    {
        SectionFixture fx;
        std::string months;
        for (int m = 1; m <= 12; ++m) months += "scen" + std::to_string(m) + ".asc month\n";
        const InterpolatorSection s = fx.read("1\nst.dat\nregr\n" + tail("2", "1", "1") + "5\n" + months);
        EXPECT_EQ(s.scenarioGridFiles[1], "scen1.asc");
        EXPECT_EQ(s.scenarioGridFiles[12], "scen12.asc");
    }
    {
        SectionFixture fx;
        EXPECT_TRUE(throwsCode([&] { fx.read("1\nst.dat\nregr\n" + tail("2", "1", "1") + "6\na\nb\n"); }, 17));
        EXPECT_NE(fx.log.text().find("scenario grid for month 3 in temperature not found!"), std::string::npos);
    }
    {
        SectionFixture fx;
        const InterpolatorSection s =
            fx.read("1\nst.dat\nregr\n" + tail("2", "1", "1") +
                    "3\n2\n100 200 10 20 30 40 50 60 70 80 90 100 110 120 rest\n300 400\n1 2 3 4 5 6 7 8 9 10 11 -50\n");
        ASSERT_EQ(s.szenNum, 2);
        EXPECT_EQ(s.scenarioTable[1][1], 100.0);
        EXPECT_DOUBLE_EQ(s.scenarioTable[1][3], 1.1);  // 10 percent
        EXPECT_DOUBLE_EQ(s.scenarioTable[1][14], 2.2);
        EXPECT_EQ(s.scenarioTable[2][2], 400.0);       // a row may go on on the next line
        EXPECT_DOUBLE_EQ(s.scenarioTable[2][14], 0.5);
    }
    {
        SectionFixture fx;
        EXPECT_TRUE(throwsCode([&] { fx.read("1\nst.dat\nregr\n" + tail("2", "1", "1") + "1\n1\n100 200 10 x\n"); }, 48));
        EXPECT_NE(fx.log.text().find("scenario-data row 1, column 4 in temperature: read error!"), std::string::npos);
    }
}

TEST(InterpolationStep, ScenarioDayWeights) {
    const std::array<int, 13> lengths{0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    std::array<double, 16> point{};
    for (int m = 1; m <= 12; ++m) point[static_cast<std::size_t>(m) + 2] = 10.0 * m;  // Jan 10 .. Dec 120
    EXPECT_NEAR(scenarioDayValue(point, 16, 3, lengths), 30.0 * 30.0 / 31.0 + 40.0 / 31.0, 1e-12);
    EXPECT_NEAR(scenarioDayValue(point, 15, 3, lengths), 30.0 * 27.0 / 28.0 + 20.0 / 28.0, 1e-12);
    // Around the turn of the year.
    EXPECT_NEAR(scenarioDayValue(point, 1, 1, lengths), 10.0 * 16.0 / 31.0 + 120.0 * 15.0 / 31.0, 1e-12);
    EXPECT_NEAR(scenarioDayValue(point, 31, 12, lengths), 120.0 * 15.0 / 31.0 + 10.0 * 16.0 / 31.0, 1e-12);

    ScenarioTable table(3);
    table[1] = point;
    table[1][1] = 0.0, table[1][2] = 0.0;
    table[2] = point;
    table[2][1] = 10.0, table[2][2] = 0.0;
    for (std::size_t k = 3; k <= 14; ++k) table[2][k] *= 2.0;
    updateScenarioDay(table, 16, 3, lengths);
    EXPECT_DOUBLE_EQ(nearestScenarioValue(table, 1.0, 0.0), table[1][15]);
    EXPECT_DOUBLE_EQ(nearestScenarioValue(table, 5.0, 0.0), table[2][15]);  // the later of equally near points
    EXPECT_EQ(nearestScenarioValue(ScenarioTable(1), 0.0, 0.0), 0.0);
}

TEST(InterpolationStep, LimitsAndProgress) {
    const ResultLimits limits{1.0, 0.0, 0.0, 500.0, 500.0};
    EXPECT_EQ(limits.apply(-3.0), 0.0);
    EXPECT_EQ(limits.apply(600.0), 500.0);
    EXPECT_EQ(limits.apply(0.0), 0.0);
    EXPECT_EQ(limits.apply(500.0), 500.0);
    EXPECT_EQ((ResultLimits{2.0, -1e9, 0, 1e9, 0}.apply(3.0)), 6.0);
    EXPECT_TRUE(progressLineDue(1, 0.0, 0, 0));
    EXPECT_TRUE(progressLineDue(24, 1.0, 0, 23));
    EXPECT_FALSE(progressLineDue(24, 1.0, 0, 22));
    EXPECT_FALSE(progressLineDue(6, 0.0, 0, 0));
    EXPECT_TRUE(progressLineDue(6, 0.0, 0, 12));
}

namespace {

// A grid of rows x cols cells with 1 m cells; cell (r, c) has its centre at
// x = c - 0.5, y = rows - r + 0.5.
struct SmallGrid {
    int rows, cols;
    std::vector<std::vector<double>> zone, x, y, z, result;
    std::vector<double*> zoneRows, xRows, yRows, zRows, resultRows;
    SmallGrid(int nr, int nc) : rows(nr), cols(nc) {
        const auto make = [&](std::vector<std::vector<double>>& g, std::vector<double*>& rowPointers) {
            g.assign(static_cast<std::size_t>(nr) + 1, std::vector<double>(static_cast<std::size_t>(nc) + 1, 0.0));
            rowPointers.clear();
            for (auto& row : g) rowPointers.push_back(row.data());
        };
        make(zone, zoneRows);
        make(x, xRows);
        make(y, yRows);
        make(z, zRows);
        make(result, resultRows);
        for (int r = 1; r <= nr; ++r)
            for (int c = 1; c <= nc; ++c) {
                zone[r][c] = 1.0;
                x[r][c] = c - 0.5;
                y[r][c] = nr - r + 0.5;
                z[r][c] = 100.0 * r;
                result[r][c] = -9999.0;
            }
    }
    CellLoopInputs inputs(const StationPoints& stations, int method) {
        CellLoopInputs in;
        in.method = method;
        in.firstRow = 1;
        in.lastRow = rows;
        in.ncols = cols;
        in.zoneGrid = zoneRows.data();
        in.cells = in.coords = CellPoints(xRows.data(), yRows.data());
        in.elevation = zRows.data();
        in.stations = in.rotatedStations = stations;
        in.idw = {2000, 2.0, 1e12};
        in.limits = {1.0, -1e9, 0.0, 1e9, 0.0};
        return in;
    }
};

struct Net {
    std::vector<double> v{0}, x{0}, y{0}, z{0};
    void add(double value, double xx, double yy, double zz) {
        v.push_back(value), x.push_back(xx), y.push_back(yy), z.push_back(zz);
    }
    StationPoints points() const {
        return {static_cast<int>(v.size()) - 1, v.data(), x.data(), y.data(), z.data(), 9998.0};
    }
};

}  // namespace

TEST(InterpolationStep, CellsByMethod) {
    SmallGrid g(2, 3);  // centres x 0.5..2.5, y 1.5 (row 1) and 0.5 (row 2)
    g.zone[2][3] = -9999.0;  // outside the domain
    Net net;
    net.add(10.0, 0.5, 2.5, 500.0);  // 1 north of cell (1,1)
    net.add(20.0, 0.5, -0.5, 300.0);  // 2 south of cell (1,1)
    CellLoopInputs in = g.inputs(net.points(), 1);
    interpolateCells(in, g.resultRows.data());
    EXPECT_NEAR(g.result[1][1], 12.0, 1e-12);
    EXPECT_NEAR(g.result[2][1], 18.0, 1e-12);  // distances 2 and 1
    EXPECT_EQ(g.result[2][3], -9999.0);
    // Cell (1,2): squared distances 2 and 5.
    EXPECT_NEAR(g.result[1][2], (10.0 / 2.0 + 20.0 / 5.0) / (1.0 / 2.0 + 1.0 / 5.0), 1e-12);

    in.method = 4;
    interpolateCells(in, g.resultRows.data());
    EXPECT_EQ(g.result[1][1], 10.0);
    EXPECT_EQ(g.result[2][2], 20.0);

    in.method = 12;
    in.lapseRate = -0.01;
    interpolateCells(in, g.resultRows.data());
    EXPECT_NEAR(g.result[1][1], 10.0 + (100.0 - 500.0) * -0.01, 1e-12);
    EXPECT_NEAR(g.result[2][1], 20.0 + (200.0 - 300.0) * -0.01, 1e-12);

    // No station in reach: -N - 1 goes through the limits (here turned into 0).
    in.method = 1;
    in.idw.maxDistance = 0.5;
    in.limits = {1.0, -100.0, 0.0, 1e9, 0.0};
    CapturedLog log;
    in.noStationWarning = true;
    in.log = log.get();
    interpolateCells(in, g.resultRows.data());
    EXPECT_EQ(g.result[1][3], 0.0);
    // One warning per cell without a station in reach: all five domain cells.
    std::size_t warnings = 0;
    for (auto at = log.text().find("at x="); at != std::string::npos; at = log.text().find("at x=", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 5u);
    EXPECT_NE(log.text().find("at x=2.5, y=1.5 no station within the specified search radius!"), std::string::npos)
        << log.text();
}

TEST(InterpolationStep, EqualValuesAndKeptCells) {
    SmallGrid g(2, 2);
    Net net;
    net.add(-9999.0, 0.0, 0.0, 0.0);
    net.add(7.0, 5.0, 5.0, 1000.0);
    net.add(7.0, 50.0, 50.0, 0.0);
    CellLoopInputs in = g.inputs(net.points(), 1);
    in.allValuesEqual = 1;
    in.idw.maxDistance = 1.0;  // out of reach, but the common value is taken
    in.limits = {2.0, -1e9, 0.0, 1e9, 0.0};
    interpolateCells(in, g.resultRows.data());
    EXPECT_EQ(g.result[1][1], 14.0);
    in.method = 12;
    in.lapseRate = 0.001;
    interpolateCells(in, g.resultRows.data());
    EXPECT_NEAR(g.result[1][1], 2.0 * (7.0 + (100.0 - 1000.0) * 0.001), 1e-12);
    // No valid station at all: the cells keep their values, untreated.
    Net none;
    none.add(-9999.0, 0.0, 0.0, 0.0);
    CellLoopInputs keep = g.inputs(none.points(), 1);
    keep.allValuesEqual = 1;
    keep.limits = {2.0, 100.0, 100.0, 1e9, 0.0};
    g.result[2][2] = 3.0;
    interpolateCells(keep, g.resultRows.data());
    EXPECT_EQ(g.result[2][2], 3.0);
}

TEST(InterpolationStep, ScenarioAndScalingGrid) {
    SmallGrid g(1, 1);
    Net net;
    net.add(10.0, 0.5, 0.5, 0.0);
    ScenarioTable table(2);
    table[1][15] = 2.0;
    std::vector<double> scale{0.0, 3.0};
    std::vector<double*> scaleRows{nullptr, scale.data()};
    for (int meth : {1, 2}) {
        CellLoopInputs in = g.inputs(net.points(), 1);
        in.szenUse = 1;
        in.szenMeth = meth;
        in.scenarioTable = &table;
        interpolateCells(in, g.resultRows.data());
        EXPECT_EQ(g.result[1][1], meth == 1 ? 12.0 : 20.0);
        in.scalingGrid = scaleRows.data();
        interpolateCells(in, g.resultRows.data());
        EXPECT_EQ(g.result[1][1], meth == 1 ? 36.0 : 60.0);
    }
}

TEST(InterpolationStep, OneAndManyThreadsGiveTheSameGrid) {
    SmallGrid one(60, 70), many(60, 70);
    Net net;
    for (int i = 0; i < 25; ++i) net.add(std::sin(i) * 10.0, (i * 37) % 70, (i * 53) % 60, 100.0 * i);
    for (int method : {1, 4, 12}) {
        CellLoopInputs a = one.inputs(net.points(), method);
        a.idw = {2500, 2.5, 30.0};
        a.lapseRate = -0.0065;
        CellLoopInputs b = a;
        b.zoneGrid = many.zoneRows.data();
        const int threads = omp_get_max_threads();
        omp_set_num_threads(1);
        interpolateCells(a, one.resultRows.data());
        omp_set_num_threads(std::max(4, threads));
        interpolateCells(b, many.resultRows.data());
        omp_set_num_threads(threads);
        EXPECT_EQ(one.result, many.result) << method;
    }
}

// ---- the interpolators in a run of the program ------------------------------------------

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// The minimal catchment (4 x 3 cells of 1 km, one day in hourly steps) with
// its temperature (method 12) and precipitation (method 1) sections; a test
// replaces sections and station files.
struct ProgramRun {
    TemporaryDirectory dir;
    std::string control;
    std::string output;

    ProgramRun() {
        const fs::path fixtures = fs::path(RUDAZARE_SOURCE_DIR) / "tests" / "config" / "fixtures";
        fs::create_directories(dir.path() / "output");
        for (const char* file :
             {"zones.asc", "elevation.asc", "landuse.asc", "soil.asc", "temperature.dat", "precipitation.dat"})
            fs::copy_file(fixtures / file, dir.file(file));
        control = testsupport::readFile(fixtures / "minimal.ini");
    }
    // Replaces the section "[name]" (up to the next blank line) by text.
    void section(const std::string& name, const std::string& text) {
        const std::size_t at = control.find("\n[" + name + "]\n");
        ASSERT_NE(at, std::string::npos) << name;
        const std::size_t end = control.find("\n\n", at + 1);
        control.replace(at + 1, end - at - 1, text);
    }
    int run(int threads = 0) {
        dir.write("run.ini", control);
        const std::string environment = threads > 0 ? "OMP_NUM_THREADS=" + std::to_string(threads) + " " : "";
        return testsupport::runProgramIn(dir.path(), "run.ini", output, environment);
    }
    // Cells [row][col] (1-based) of an ASCII grid of the output directory.
    std::vector<std::vector<double>> grid(const std::string& name) const {
        std::istringstream in(testsupport::readFile(dir.path() / "output" / name));
        std::string key;
        double ignored = 0.0;
        for (int k = 0; k < 6; ++k) in >> key >> ignored;
        std::vector<std::vector<double>> cells(4, std::vector<double>(5, 0.0));
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) in >> cells[r][c];
        return cells;
    }
};

// Precipitation by inverse distance, written every step, with a table of
// every zone per step; the given lines follow the station file line.
std::string precipitationSection(const std::string& methodAndFile, const std::string& ratio = "1",
                                 const std::string& scaling = "1.0") {
    return "[precipitation]\n" + methodAndFile +
           "\nprecipitation.asc\n1\n" + scaling + "\nprecipitation.stat 2001\n998\n2\n0\n100000\n0\n" + ratio +
           "\n0\n0\n1000\n1000\n0";
}

// Two stations 1 km north of row 1 and on the south edge of the grid, in
// line with the cell points of column 2 (the cells' lower left corners, as
// the configuration makes "CoordX" and "CoordY"): 10 and 20 in the last record.
std::string precipitationStations(const std::string& lastRecord = "10 20", int skipHour = 0) {
    std::string text =
        "precipitation\nYY MM DD HH 800 600\nYY MM DD HH 3401000 3401000\nYY MM DD HH 5203000 5200000\nnames\n";
    for (int h = 1; h <= 23; ++h)
        if (h != skipHour) text += "2001 1 1 " + std::to_string(h) + " 1 " + std::to_string(h) + "\n";
    return text + "2001 1 1 24 " + lastRecord + "\n";
}

// Three stations: two 1000 m apart along a column, one east of the
// southern one, so that the columns of a station mesh differ in length.
std::string lShapedStations() {
    std::string text = "precipitation\nYY MM DD HH 500 500 500\nYY MM DD HH 3400000 3401000 3400000\n"
                       "YY MM DD HH 5200000 5200000 5201000\nnames\n";
    for (int h = 1; h <= 24; ++h) text += "2001 1 1 " + std::to_string(h) + " 1 2 3\n";
    return text;
}

}  // namespace

TEST(InterpolatorProgram, InverseDistanceAndLapseRateGridsOfTheLastStep) {
    ASSERT_TRUE(fs::exists(RUDAZARE_BINARY)) << "the program " << RUDAZARE_BINARY << " is not built";
    ProgramRun run;
    run.section("precipitation", precipitationSection("1\n$inpath//precipitation.dat\nnone"));
    run.section("temperature", "[temperature]\n12\n$inpath//temperature.dat\n-0.0065\ntemperature.asc\n1\n1.0\n"
                               "temperature.stat 1001\n998\n2\n0\n100000\n0\n1\n-100\n-100\n100\n100\n0");
    run.dir.write("precipitation.dat", precipitationStations());
    ASSERT_EQ(run.run(1), 0) << run.output;
    const auto p = run.grid("precipitation.asc");
    // The cell points of column 2 lie 1 and 2 km from the stations.
    // (ASCII grids hold six significant digits.)
    EXPECT_NEAR(p[1][2], 12.0, 1e-9);
    EXPECT_NEAR(p[2][2], 18.0, 1e-9);
    // Cell (1,1): squared distances of 2 and 5 km2.
    EXPECT_NEAR(p[1][1], (10.0 / 2.0 + 20.0 / 5.0) / (1.0 / 2.0 + 1.0 / 5.0), 1e-4);
    EXPECT_EQ(p[1][4], -9999.0);  // outside the catchment
    EXPECT_EQ(p[3][1], -9999.0);
    // Temperature from the nearest station moved by -0.0065 K/m: north 4.0
    // at 800 m, south 12.0 at 600 m in the last record.
    const auto t = run.grid("temperature.asc");
    EXPECT_NEAR(t[1][1], 4.0 + (812.5 - 800.0) * -0.0065, 1e-4);
    EXPECT_NEAR(t[2][2], 4.0 + (655.5 - 800.0) * -0.0065, 1e-4);
    EXPECT_NEAR(t[2][4], 12.0 + (610.0 - 600.0) * -0.0065, 1e-4);
    // One statistics row per record up to the inclusive end date.
    std::istringstream table(testsupport::readFile(run.dir.path() / "output" / "precipitation.stat"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(table, line);)
        if (!line.empty()) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u + 24u);
    EXPECT_NE(lines[1].find("precipitation interpolated with idw from ./precipitation.dat"), std::string::npos);
    EXPECT_NE(lines.back().find("24"), std::string::npos);

    // The same run on several threads writes the same grids.
    const std::string oneThread = testsupport::readFile(run.dir.path() / "output" / "precipitation.asc");
    const std::string oneThreadT = testsupport::readFile(run.dir.path() / "output" / "temperature.asc");
    ASSERT_EQ(run.run(4), 0) << run.output;
    EXPECT_EQ(testsupport::readFile(run.dir.path() / "output" / "precipitation.asc"), oneThread);
    EXPECT_EQ(testsupport::readFile(run.dir.path() / "output" / "temperature.asc"), oneThreadT);
}

TEST(InterpolatorProgram, MonthlyScenarioGrids) {
    ASSERT_TRUE(fs::exists(RUDAZARE_BINARY));
    ProgramRun run;
    // Scenario method 5: the cell value times the cell of the month's grid.
    std::string section = precipitationSection("1\n$inpath//precipitation.dat\nnone");
    section.replace(section.size() - 1, 1, "1\n5");
    for (int m = 1; m <= 12; ++m) section += m == 1 ? "\njanuary.asc" : "\nother.asc";
    run.section("precipitation", section);
    run.dir.write("precipitation.dat", precipitationStations());
    const std::string header = "ncols 4\nnrows 3\nxllcorner 3400000\nyllcorner 5200000\ncellsize 1000\n"
                               "NODATA_value -9999\n";
    run.dir.write("january.asc", header + "2 3 2 2\n2 0.5 2 2\n2 2 2 2\n");
    ASSERT_EQ(run.run(), 0) << run.output;
    const auto p = run.grid("precipitation.asc");
    EXPECT_NEAR(p[1][2], 12.0 * 3.0, 1e-9);
    EXPECT_NEAR(p[2][2], 18.0 * 0.5, 1e-9);
    EXPECT_NE(run.output.find("using scenarios!"), std::string::npos);
}

TEST(InterpolatorProgram, ReadyGridsFromAList) {
    ASSERT_TRUE(fs::exists(RUDAZARE_BINARY));
    ProgramRun run;
    run.section("precipitation", precipitationSection("9\n$inpath//grids.txt\n8.9e-5 0.0767 127 6e-6 0.098", "1",
                                                      "2.0"));
    const std::string header = "ncols 4\nnrows 3\nxllcorner 3400000\nyllcorner 5200000\ncellsize 1000\n"
                               "NODATA_value -9999\n";
    run.dir.write("a.asc", header + "1 2 3 4\n5 6 7 8\n9 10 11 12\n");
    run.dir.write("b.asc", header + "0 0 0 0\n0 0 0 0\n0 0 0 0\n");
    std::string list = "grids\nYY MM DD HH 1000\nYY MM DD HH 255000\nYY MM DD HH -160000\nnames\n";
    list += "2001 1 1 1 b.asc\n2001 1 1 2 a.asc\n";
    for (int h = 3; h <= 24; ++h) list += "2001 1 1 " + std::to_string(h) + " -9999\n";
    run.dir.write("grids.txt", list);
    ASSERT_EQ(run.run(), 0) << run.output;
    // The last named grid repeats, scaled by 2; cells outside the domain are nodata.
    const auto p = run.grid("precipitation.asc");
    EXPECT_EQ(p[1][1], 2.0);
    EXPECT_EQ(p[2][4], 16.0);
    EXPECT_EQ(p[3][4], 24.0);
    EXPECT_EQ(p[1][4], -9999.0);
}

TEST(InterpolatorProgram, RefusedInputsEndTheRunWithTheirCodes) {
    ASSERT_TRUE(fs::exists(RUDAZARE_BINARY));
    struct Case {
        const char* what;
        std::string section;
        std::string stations;
        int code;
        const char* message;
    } cases[] = {
        {"a missing regression file", precipitationSection("2\n$inpath//precipitation.dat\n$inpath//nothing.txt"),
         precipitationStations(), 49, "error opening file ./nothing.txt"},
        {"a method out of range", precipitationSection("13\n$inpath//precipitation.dat"),
         precipitationStations(), 53,
         "[precipitation]: method = 13 is out of range; allowed: one of 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12"},
        {"a second station file with other stations",
         precipitationSection("6\n$inpath//precipitation.dat\n$inpath//temperature.dat\nnone"),
         precipitationStations(), 73,
         "Altitude and/or coordinates of station 1 are different in\nmeteorological station files "},
        {"a station mesh with a short column", precipitationSection("7\n$inpath//precipitation.dat\nnone"),
         lShapedStations(), 70, "Error converting the station coordinates into a grid:"},
        {"an anisotropy ratio above 1", precipitationSection("1\n$inpath//precipitation.dat\nnone", "1.2"),
         precipitationStations(), 54, "ratio of anisotropy has to range from +1 to >0 liegen"},
        {"a missing station file", precipitationSection("1\n$inpath//nothing.dat\nnone"), precipitationStations(), 49,
         "error opening ./nothing.dat"},
        {"a station file without the start date", precipitationSection("1\n$inpath//precipitation.dat\nnone"),
         precipitationStations("10 20", 1), 51, "precipitation.dat dosnt contain date 1.1.2001, 1:0(feof)!"},
        {"a record missing in the second file", precipitationSection("1\n$inpath//precipitation.dat\nnone"),
         precipitationStations("10 20", 3), 52, "error in date columns of precipitation"},
        {"a grid list beginning with -9999",
         precipitationSection("9\n$inpath//precipitation.dat\n8.9e-5 0.0767 127 6e-6 0.098"),
         "grids\nYY MM DD HH 1000\nYY MM DD HH 255000\nYY MM DD HH -160000\nnames\n2001 1 1 1 -9999\n", 1050,
         "no valid grid name was found (-9999 as input)"},
    };
    for (const Case& c : cases) {
        ProgramRun run;
        run.section("precipitation", c.section);
        run.dir.write("precipitation.dat", c.stations);
        // The process status keeps the low byte of the code; the log names it whole.
        EXPECT_EQ(run.run(), c.code % 256) << c.what << "\n" << run.output;
        EXPECT_NE(run.output.find("Program aborted with exit code " + std::to_string(c.code)), std::string::npos);
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.what << "\n" << run.output;
    }
}

namespace {

// The hourly records of a station file (lines 6 on, hour h on line h + 5)
// rearranged: the hours in the given order; a hour may repeat or be left out.
std::string reorderedRecords(const std::string& file, const std::vector<int>& order) {
    std::vector<std::string> lines;
    std::istringstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::string text;
    for (std::size_t k = 0; k < 5; ++k) text += lines[k] + "\n";
    for (int h : order) text += lines[static_cast<std::size_t>(h) + 4] + "\n";
    return text;
}

// The hours 1..24 without those left out, one hour twice, and with an
// earlier hour after backAfter.
std::vector<int> hoursOfTheDay(std::initializer_list<int> leftOut = {}, int repeated = 0, int backAfter = 0,
                               int backTo = 0) {
    std::vector<int> order;
    for (int h = 1; h <= 24; ++h) {
        if (std::find(leftOut.begin(), leftOut.end(), h) != leftOut.end()) continue;
        order.push_back(h);
        if (h == repeated) order.push_back(h);
        if (h == backAfter) order.push_back(backTo);
    }
    return order;
}

}  // namespace

TEST(InterpolatorProgram, GapsAreReportedWhereTheyAre) {
    ASSERT_TRUE(fs::exists(RUDAZARE_BINARY));
    ProgramRun run;
    run.section("precipitation", precipitationSection("1\n$inpath//precipitation.dat\nnone"));
    const std::string temperature = testsupport::readFile(run.dir.path() / "temperature.dat");
    const std::string precipitation = precipitationStations();
    // Both files skip 10:00 to 12:00: the run goes on with one warning per file.
    run.dir.write("temperature.dat", reorderedRecords(temperature, hoursOfTheDay({10, 11, 12})));
    run.dir.write("precipitation.dat", reorderedRecords(precipitation, hoursOfTheDay({10, 11, 12})));
    ASSERT_EQ(run.run(), 0) << run.output;
    const std::string gap = ", line 15: gap in the data: the record dated 1.1.2001 13:00 h follows the record of "
                            "line 14 dated 1.1.2001 9:00 h; the time step is 60 minutes, 3 record(s) missing";
    EXPECT_EQ(testsupport::countOf(run.output, "gap in the data"), 2u) << run.output;
    EXPECT_EQ(testsupport::countOf(run.output, "temperature.dat" + gap), 1u) << run.output;
    EXPECT_EQ(testsupport::countOf(run.output, "precipitation.dat" + gap), 1u) << run.output;
    std::istringstream table(testsupport::readFile(run.dir.path() / "output" / "precipitation.stat"));
    int rows = 0;
    for (std::string line; std::getline(table, line);)
        if (!line.empty()) ++rows;
    EXPECT_EQ(rows, 3 + 21);

    // Only the first file skips them: its gap is named, then the second
    // interpolator finds its record behind the step date.
    run.dir.write("precipitation.dat", precipitation);
    EXPECT_EQ(run.run(), 52) << run.output;
    EXPECT_EQ(testsupport::countOf(run.output, "temperature.dat" + gap), 1u) << run.output;
    const std::size_t specified = run.output.find("error in date columns of precipitation\n\nfirst Meteo data set "
                                                  "(this is the set from which data is get:\n1.1.2001 13:0 h\n\n"
                                                  "but in precipitation:\n1.1.2001 10:0 h");
    const std::size_t entry = run.output.find(
        "the step date 1.1.2001 13:00 h is the date of the current record of the first interpolator, but the "
        "current record of precipitation is line 15 of station file ");
    EXPECT_NE(specified, std::string::npos) << run.output;
    EXPECT_NE(entry, std::string::npos) << run.output;
    EXPECT_LT(specified, entry);
}

TEST(InterpolatorProgram, DatesThatRepeatOrGoBackAreBlamedOnTheirFile) {
    ASSERT_TRUE(fs::exists(RUDAZARE_BINARY));
    const std::string precipitation = precipitationStations();
    struct Case {
        const char* what;
        std::vector<int> temperatureHours, precipitationHours;
        std::string entry;
        const char* specifiedOf;
    } cases[] = {
        {"the first file repeats 5:00", hoursOfTheDay({}, 5), hoursOfTheDay(),
         "temperature.dat, line 11: the record dated 1.1.2001 5:00 h repeats the date of the record of line 10 "
         "dated 1.1.2001 5:00 h",
         "temperature"},
        {"both files repeat 5:00", hoursOfTheDay({}, 5), hoursOfTheDay({}, 5),
         "temperature.dat, line 11: the record dated 1.1.2001 5:00 h repeats the date", "temperature"},
        {"the first file goes back from 6:00 to 4:00", hoursOfTheDay({}, 0, 6, 4), hoursOfTheDay(),
         "temperature.dat, line 12: the record dated 1.1.2001 4:00 h goes back before the record of line 11 dated "
         "1.1.2001 6:00 h",
         "temperature"},
        {"the second file repeats 5:00", hoursOfTheDay(), hoursOfTheDay({}, 5),
         "precipitation.dat, line 11: the record dated 1.1.2001 5:00 h repeats the date", "precipitation"},
    };
    for (const Case& c : cases) {
        ProgramRun run;
        run.section("precipitation", precipitationSection("1\n$inpath//precipitation.dat\nnone"));
        const std::string temperature = testsupport::readFile(run.dir.path() / "temperature.dat");
        run.dir.write("temperature.dat", reorderedRecords(temperature, c.temperatureHours));
        run.dir.write("precipitation.dat", reorderedRecords(precipitation, c.precipitationHours));
        EXPECT_EQ(run.run(), 52) << c.what << "\n" << run.output;
        const std::size_t specified = run.output.find(std::string("error in date columns of ") + c.specifiedOf);
        const std::size_t entry = run.output.find(c.entry);
        EXPECT_NE(specified, std::string::npos) << c.what << "\n" << run.output;
        EXPECT_NE(entry, std::string::npos) << c.what << "\n" << run.output;
        EXPECT_LT(specified, entry) << c.what;
        EXPECT_EQ(testsupport::countOf(run.output, "error in date columns of"), 1u) << c.what << "\n" << run.output;
    }
}

TEST(InterpolatorProgram, BilinearAndSplinesOverAStationNetwork) {
    ASSERT_TRUE(fs::exists(RUDAZARE_BINARY));
    ProgramRun run;
    // 4 x 4 stations 1000 m apart from (3399500, 5199500): the cell points
    // of columns 1..3 lie in the middle of mesh cells, column 4 beyond them.
    std::string elevations = "YY MM DD HH", xs = elevations, ys = elevations, values;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            elevations += " 500";
            xs += " " + std::to_string(3399500 + 1000 * i);
            ys += " " + std::to_string(5199500 + 1000 * j);
            values += " " + std::to_string(100.0 + 0.01 * (1000 * i - 500) - 0.02 * (1000 * j - 500));
        }
    std::string file = "network\n" + elevations + "\n" + xs + "\n" + ys + "\nnames\n";
    for (int h = 1; h <= 24; ++h) file += "2001 1 1 " + std::to_string(h) + values + "\n";
    run.dir.write("precipitation.dat", file);
    run.section("precipitation", precipitationSection("5\n$inpath//precipitation.dat\nnone"));
    ASSERT_EQ(run.run(1), 0) << run.output;
    EXPECT_NE(run.output.find("avg. horizontal distance: 1000 m\navg. vertical   distance: 1000 m\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("choosing look-up-stations......\n"), std::string::npos);  // one dot per row
    const auto p = run.grid("precipitation.asc");
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) {
            if (r == 3 && c == 1) continue;  // outside the catchment
            EXPECT_NEAR(p[r][c], 100.0 + 10.0 * (c - 1) - 20.0 * (3 - r), 1e-9) << r << c;
        }
    const std::string oneThread = testsupport::readFile(run.dir.path() / "output" / "precipitation.asc");
    ASSERT_EQ(run.run(4), 0) << run.output;
    EXPECT_EQ(testsupport::readFile(run.dir.path() / "output" / "precipitation.asc"), oneThread);

    // Splines through the same stations: the same plane inside the mesh,
    // taken at the node a cell falls into.  The nodes lie a cell size apart
    // from the south-west station, so each cell point (500 m east and north
    // of a node) takes the plane 500 m west and south of it: +5 - 10.
    run.section("precipitation", precipitationSection("7\n$inpath//precipitation.dat\nnone"));
    ASSERT_EQ(run.run(1), 0) << run.output;
    const auto s = run.grid("precipitation.asc");
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) {
            if (r == 3 && c == 1) continue;
            EXPECT_NEAR(s[r][c], 100.0 + 10.0 * (c - 1) - 20.0 * (3 - r) - 5.0 + 10.0, 1e-9) << r << c;
        }
    const std::string splinesOneThread = testsupport::readFile(run.dir.path() / "output" / "precipitation.asc");
    ASSERT_EQ(run.run(4), 0) << run.output;
    EXPECT_EQ(testsupport::readFile(run.dir.path() / "output" / "precipitation.asc"), splinesOneThread);

    // Inverse distance measures the network too: the two stations of the
    // fixture lie 3000 m apart along a column.
    ProgramRun idw;
    ASSERT_EQ(idw.run(), 0) << idw.output;
    EXPECT_NE(idw.output.find("avg. horizontal distance: -9999 m\navg. vertical   distance: 3000 m\n"),
              std::string::npos)
        << idw.output;
}

// ---- one interpolator built directly on a registry -------------------------------------

#include "meteo/meteointerpol.h"

namespace {

// A 2 x 2 grid of 1 km cells at (0, 0) whose cell points are the lower left
// corners; cell (1, 2) lies outside the domain.  Registry: 1 zones, 2
// elevation, then "RelCellArea", "CoordX" and "CoordY".
struct DirectFixture {
    CapturedLog log;
    TemporaryDirectory dir;
    GridRegistry registry;
    std::unique_ptr<TestComponent> owner;
    OwnedGrid zone, elevation, area, x, y;
    std::vector<ZoneRecord> zones{ZoneRecord{}, ZoneRecord{}};
    std::vector<int> positions{0, 1};
    RowColumnRange ranges{ColumnRange{}, ColumnRange{1, 2}, ColumnRange{1, 2}};

    DirectFixture() {
        owner = std::make_unique<TestComponent>(log.get());
        owner->setGridRegistry(&registry);
        const auto make = [&](OwnedGrid& g, const char* name, double v11, double v12, double v21, double v22,
                              int index) {
            g = OwnedGrid(log.get(), 1, 2, 1, 2);
            g[1][1] = v11, g[1][2] = v12, g[2][1] = v21, g[2][2] = v22;
            owner->registerGrid(index, name, g.rows(), nullptr, 0, name, 0, 1, 2);
        };
        make(zone, "zones", 1, -9999, 1, 1, 1);
        make(elevation, "elevation", 500, 600, 700, 800, 2);
        make(area, "RelCellArea", 1, 1, 1, 1, 3);
        make(x, "CoordX", 0, 1000, 0, 1000, 4);
        make(y, "CoordY", 1000, 1000, 0, 0, 5);
        zones[1][ZoneRecord::code] = 1;
        dir.write("stations.dat",
                  "t\nYY MM DD HH 500 800\nYY MM DD HH 0 1000\nYY MM DD HH 2000 -1000\nnames\n"
                  "2001 1 1 1 10 20\n2001 1 1 2 30 40\n2001 1 1 3 50 60\n");
    }
    InterpolatorSettings settings(const std::string& section) {
        dir.write("control.intern", "[temperature]\n" + section);
        InterpolatorSettings s;
        SubModelSettings& c = s.common;
        c.logger = log.get();
        c.controlFileName = dir.file("control.intern").string();
        c.outputInterval = 1;
        c.registry = &registry;
        c.zonePositionByCode = &positions;
        c.zoneTable = &zones;
        c.rowColumnRange = &ranges;
        c.zoneCount = 1;
        c.largestZoneCode = 1;
        c.ncols = c.nrows = 2;
        c.firstRow = 1;
        c.lastRow = 2;
        c.cellsize = 1000.0;
        c.endYear = 2001, c.endMonth = 1, c.endDay = 1, c.endHour = 2;
        c.outputDirectory = dir.path().string() + "/";
        s.variableName = "temperature";
        s.registryIndex = 6;
        s.timestep = 60;
        s.startYear = 2001, s.startMonth = 1, s.startDay = 1, s.startHour = 1;
        return s;
    }
    std::string idwSection() const {
        return "1\n" + dir.file("stations.dat").string() +
               "\nnone\nt.asc\n0\n1.0\nt.stat 2001\n998\n2\n0\n100000\n0\n1\n-100\n-100\n100\n100\n0\n";
    }
};

}  // namespace

TEST(InterpolatorDirect, StepsRewindAndEnd) {
    DirectFixture fx;
    meteointerpol ip(fx.settings(fx.idwSection()));
    EXPECT_EQ(fx.registry.find("temperature", false), 6);
    double** grid = ip.getResultGrid();
    int mi, h, d, mo, y;
    ip.getRecordDate(mi, h, d, mo, y);
    EXPECT_EQ(h, 1);
    ip.interpolate(0, 1, 1, 1, 2001);
    // Cell (2,2) at (1000, 0): the stations at (0, 2000) and (1000, -1000),
    // squared distances 5 and 1 km2.
    const double expected = (10.0 / 5.0 + 20.0 / 1.0) / (1.0 / 5.0 + 1.0);
    EXPECT_NEAR(grid[2][2], expected, 1e-12);
    EXPECT_EQ(grid[1][2], -9999.0);
    std::vector<double> work(3);
    EXPECT_NEAR(ip.valueAtPoint(1000.0, 0.0, 800.0, work.data()), expected, 1e-12);

    // A step date one minute off the record date.
    EXPECT_TRUE(throwsCode([&] { ip.interpolate(1, 1, 1, 1, 2001); }, 52));
    EXPECT_NE(fx.log.text().find("first Meteo data set (this is the set from which data is get:\n1.1.2001 1:1 h\n\n"
                                 "but in temperature:\n1.1.2001 1:0 h"),
              std::string::npos)
        << fx.log.text();

    // The record of the end date is the last.
    ip.readNextRecord();
    EXPECT_FALSE(ip.isEndOfData());
    ip.interpolate(0, 2, 1, 1, 2001);
    EXPECT_NEAR(grid[2][2], (30.0 / 5.0 + 40.0) / 1.2, 1e-12);
    ip.readNextRecord();
    EXPECT_TRUE(ip.isEndOfData());

    // A rewind makes the first record current again, read anew.
    ip.rewindInput();
    ip.readNextRecord();
    EXPECT_FALSE(ip.isEndOfData());
    ip.getRecordDate(mi, h, d, mo, y);
    EXPECT_EQ(h, 1);
    ip.interpolate(0, 1, 1, 1, 2001);
    EXPECT_NEAR(grid[2][2], expected, 1e-12);
    // Ending with the current record.
    ip.setEndToCurrentRecord();
    ip.readNextRecord();
    EXPECT_TRUE(ip.isEndOfData());

    ip.releaseModule();
    EXPECT_EQ(fx.registry.find("temperature", false), 0);
    EXPECT_NE(fx.log.text().find("deleting interpolator for temperature"), std::string::npos);
}

// Method 2: the profile of each record of the regression file (here one
// value per hour in every zone), stepped, rewound and ended like stations.
TEST(InterpolatorDirect, RegressionFileStepsRewindsAndEnds) {
    DirectFixture fx;
    std::string records = "jr\tmo\tdy\thr\n";
    for (int h = 1; h <= 3; ++h) {
        const std::string v = std::to_string(10 * h);
        records += "2001 1 1 " + std::to_string(h) + " " + v + " 0 0 " + v + " 0 1e9 " + v + " 0 -999 0 0\n";
    }
    fx.dir.write("regression.txt", records);
    std::string section = fx.idwSection();
    section.replace(0, section.find("\nnone\n") + 6, "2\n" + fx.dir.file("stations.dat").string() + "\n" +
                                                          fx.dir.file("regression.txt").string() + "\n");
    meteointerpol ip(fx.settings(section));
    double** grid = ip.getResultGrid();
    std::vector<double> work(3);
    ip.interpolate(0, 1, 1, 1, 2001);
    EXPECT_EQ(grid[2][2], 10.0);
    EXPECT_EQ(grid[1][2], -9999.0);
    double lower = 0.0, upper = 0.0, a[4], b[4];
    ip.getRegressionParameters(1, lower, upper, a, b);
    EXPECT_EQ(a[1], 10.0);
    EXPECT_EQ(upper, 1e9);
    // The precipitation correction writes the profile back.
    a[2] = 25.0;
    ip.setRegressionParameters(1, a, b, upper);
    EXPECT_EQ(ip.valueAtPoint(1000.0, 0.0, 800.0, work.data()), 25.0);

    ip.readNextRecord();
    ip.interpolate(0, 2, 1, 1, 2001);
    EXPECT_EQ(grid[2][1], 20.0);
    ip.readNextRecord();  // the record of the end date was the last
    EXPECT_TRUE(ip.isEndOfData());
    ip.rewindInput();
    ip.readNextRecord();
    EXPECT_FALSE(ip.isEndOfData());
    ip.interpolate(0, 1, 1, 1, 2001);
    EXPECT_EQ(grid[2][2], 10.0);
    ip.releaseModule();
}

TEST(InterpolatorDirect, AnisotropyRotatesTheCellsAndIsRegistered) {
    DirectFixture fx;
    std::string section = fx.idwSection();
    section.replace(section.find("\n0\n1\n-100"), 9, "\n0\n0.5\n-100");  // slope 0, ratio 0.5
    meteointerpol ip(fx.settings(section));
    EXPECT_GT(fx.registry.find("CoordXRot_temperature", false), 0);
    EXPECT_GT(fx.registry.find("CoordYRot_temperature", false), 0);
    ip.interpolate(0, 1, 1, 1, 2001);
    // Cell (2,2) at (1000, 0): x differences 1000 and 0 are halved.
    const double w1 = 1.0 / (0.25e6 + 4e6), w2 = 1.0 / 1e6;
    EXPECT_NEAR(ip.getResultGrid()[2][2], (10.0 * w1 + 20.0 * w2) / (w1 + w2), 1e-12);
    ip.releaseModule();
    EXPECT_EQ(fx.registry.find("CoordXRot_temperature", false), 0);
}

TEST(InterpolatorDirect, AControlFileThatCannotBeOpenedTellsWhy) {
    DirectFixture fx;
    InterpolatorSettings s = fx.settings(fx.idwSection());
    const std::string missing = fx.dir.file("gone.intern").string();
    s.common.controlFileName = missing;
    EXPECT_TRUE(throwsCode([&] { meteointerpol ip(s); }, 28));
    EXPECT_NE(fx.log.text().find("error opening " + missing + " (No such file or directory: " + missing + ")"),
              std::string::npos)
        << fx.log.text();
}

// "CoordX" and "CoordY" left unmade by the configuration (regular cell
// sizes): the interpolator reads the same coordinates from the grid's corner
// and cell size, with and without a rotation, and never makes the grids; once
// another module makes them and moves a cell, the interpolator reads that.
TEST(InterpolatorDirect, RegularCoordinatesAreReadWithoutMakingTheGrids) {
    for (const bool rotated : {false, true}) {
        const auto sectionOf = [&](const DirectFixture& fx) {
            std::string section = fx.idwSection();
            if (rotated) section.replace(section.find("\n0\n1\n-100"), 9, "\n0\n0.5\n-100");
            return section;
        };
        DirectFixture withGrids;
        withGrids.x[1][2] = withGrids.y[1][2] = -9999.0;  // outside the domain
        meteointerpol gridded(withGrids.settings(sectionOf(withGrids)));
        gridded.interpolate(0, 1, 1, 1, 2001);

        DirectFixture fx;
        int made = 0;
        OwnedGrid madeX(nullptr, 1, 2, 1, 2), madeY(nullptr, 1, 2, 1, 2);
        for (const auto& [index, grid] : {std::pair<int, OwnedGrid*>{4, &madeX}, std::pair<int, OwnedGrid*>{5, &madeY}}) {
            fx.registry[index].grid = nullptr;
            fx.registry[index].makeOnLookup = [&, grid = grid, index = index] {
                ++made;
                for (int r = 1; r <= 2; ++r)
                    for (int c = 1; c <= 2; ++c) (*grid)[r][c] = (index == 4 ? withGrids.x : withGrids.y)[r][c];
                return grid->rows();
            };
        }
        meteointerpol ip(fx.settings(sectionOf(fx)));
        ip.interpolate(0, 1, 1, 1, 2001);
        EXPECT_EQ(made, 0) << rotated;
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 2; ++c)
                EXPECT_EQ(ip.getResultGrid()[r][c], gridded.getResultGrid()[r][c]) << rotated << " " << r << "," << c;
        if (rotated) {
            const int mine = fx.registry.find("CoordXRot_temperature", false);
            const int theirs = withGrids.registry.find("CoordXRot_temperature", false);
            ASSERT_GT(mine, 0);
            for (int r = 1; r <= 2; ++r)
                for (int c = 1; c <= 2; ++c)
                    EXPECT_EQ(fx.registry[mine].grid[r][c], withGrids.registry[theirs].grid[r][c]) << r << "," << c;
        } else {
            // Another module makes "CoordX" and moves cell (2,2) to (1500, 0):
            // squared distances 6.25 and 1.25 km2 to the two stations.
            ASSERT_EQ(fx.registry.lookup("CoordX", false), 4);
            EXPECT_EQ(made, 1);
            madeX[2][2] = 1500.0;
            ip.interpolate(0, 1, 1, 1, 2001);
            EXPECT_NEAR(ip.getResultGrid()[2][2], (10.0 / 6.25 + 20.0 / 1.25) / (1.0 / 6.25 + 1.0 / 1.25), 1e-12);
        }
        ip.releaseModule();
        gridded.releaseModule();
    }
}
