// The interpolator: its control-file section, one step over the cells, and
// its scenario values.

#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <string>
#include <vector>

#include "framework/framework_test_support.h"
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
        in.cellX = in.coordX = xRows.data();
        in.cellY = in.coordY = yRows.data();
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
    interpolateCells(in, g.resultRows.data());
    EXPECT_EQ(g.result[1][3], 0.0);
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
