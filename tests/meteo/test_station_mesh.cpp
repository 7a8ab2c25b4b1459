// Station network geometry and the bilinear kernel, on small hand-made
// networks whose results follow from plane geometry.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "meteo/station_mesh.h"

namespace {

// Stations 1..n with their coordinates and values (element 0 unused).
struct Network {
    std::vector<double> x{0.0}, y{0.0}, v{0.0};
    void add(double xs, double ys, double value = 0.0) {
        x.push_back(xs);
        y.push_back(ys);
        v.push_back(value);
    }
    int count() const { return static_cast<int>(x.size()) - 1; }
    StationPoints points(double bound = 998.0) const { return {count(), v.data(), x.data(), y.data(), nullptr, bound}; }
};

constexpr double pi = 3.14159265358979323846;

// columns x rows stations, dx apart along the network's first axis and dy
// along the second, the network turned by angle degrees about (0, 0).
Network turnedNetwork(int columns, int rows, double dx, double dy, double angleDegrees) {
    Network n;
    const double a = angleDegrees * pi / 180.0;
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i) {
            const double u = i * dx, w = j * dy;
            n.add(u * std::cos(a) - w * std::sin(a), u * std::sin(a) + w * std::cos(a));
        }
    return n;
}

}  // namespace

TEST(StationMesh, OrientationOfTurnedNetworks) {
    // The neighbours lie along the first axis (1000 m against 1500 m): its
    // direction, folded into -90..90 and taken modulo 90 above 45 degrees.
    struct Case {
        double angle, slope, ratio;
    } cases[] = {{0.0, 0.0, 1.0}, {30.0, 30.0, 0.995}, {-20.0, 70.0, 0.995}, {60.0, -30.0, 0.995},
                 {10.0, 10.0, 0.995}, {0.0005, 0.0, 1.0}};
    for (const Case& c : cases) {
        const Network n = turnedNetwork(4, 3, 1000.0, 1500.0, c.angle);
        const MeshOrientation o = detectStationMeshOrientation(n.count(), n.x.data(), n.y.data());
        EXPECT_NEAR(o.slopeDegrees, c.slope, 1e-6) << c.angle;
        EXPECT_EQ(o.ratio, c.ratio) << c.angle;
    }
    // A square network along the axes and turned by 30 degrees.
    const Network square = turnedNetwork(4, 4, 1000.0, 1000.0, 0.0);
    MeshOrientation o = detectStationMeshOrientation(square.count(), square.x.data(), square.y.data());
    EXPECT_EQ(o.slopeDegrees, 0.0);
    EXPECT_EQ(o.ratio, 1.0);
    const Network turned = turnedNetwork(4, 4, 1000.0, 1000.0, 30.0);
    o = detectStationMeshOrientation(turned.count(), turned.x.data(), turned.y.data());
    EXPECT_NEAR(o.slopeDegrees, 30.0, 1e-6);
    EXPECT_EQ(o.ratio, 0.995);
    // One station or none: no direction at all.
    Network one;
    one.add(5.0, 5.0);
    o = detectStationMeshOrientation(one.count(), one.x.data(), one.y.data());
    EXPECT_EQ(o.slopeDegrees, 0.0);
    EXPECT_EQ(o.ratio, 1.0);
}

TEST(StationMesh, SpacingToTheEastAndNorthNeighbours) {
    // A (0,0), B (1000,0), C (0,2000), D (1000,1500): A's east neighbour is B
    // (1000), its north one D (more north than east); B has D north (1500);
    // C has D east (more east than south, 1118.03); D has neither.
    Network n;
    n.add(0, 0), n.add(1000, 0), n.add(0, 2000), n.add(1000, 1500);
    const StationSpacing s = computeStationSpacing(n.count(), n.x.data(), n.y.data());
    EXPECT_NEAR(s.east, (1000.0 + std::sqrt(1000.0 * 1000.0 + 500.0 * 500.0)) / 2.0, 1e-9);
    EXPECT_NEAR(s.north, (std::sqrt(1000.0 * 1000.0 + 1500.0 * 1500.0) + 1500.0) / 2.0, 1e-9);
    Network one;
    one.add(3, 4);
    const StationSpacing none = computeStationSpacing(one.count(), one.x.data(), one.y.data());
    EXPECT_EQ(none.east, -9999.0);
    EXPECT_EQ(none.north, -9999.0);
    const Network grid = turnedNetwork(4, 4, 1000.0, 1000.0, 0.0);
    const StationSpacing g = computeStationSpacing(grid.count(), grid.x.data(), grid.y.data());
    EXPECT_EQ(g.east, 1000.0);
    EXPECT_EQ(g.north, 1000.0);
}

TEST(StationMesh, WindowsAreStrictAndTakeTheFirstStation) {
    Network n;
    n.add(0, 0), n.add(1000, 0), n.add(1100, 100), n.add(1250, 0);
    EXPECT_EQ(findStationInWindow(n.count(), n.x.data(), n.y.data(), 0, 0, 750, 1250, -250, 250), 2);
    // The edge of the window is outside it.
    EXPECT_EQ(findStationInWindow(n.count(), n.x.data(), n.y.data(), 0, 0, 1000, 1250, -250, 250), 3);
    EXPECT_EQ(findStationInWindow(n.count(), n.x.data(), n.y.data(), 0, 0, 1100, 1250, -250, 250), 0);
    const MeshWindows w{n.count(), n.x.data(), n.y.data(), {1000.0, 1000.0}, 0.25};
    EXPECT_EQ(w.neighbour(1, MeshDirection::east), 2);
    EXPECT_EQ(w.neighbour(2, MeshDirection::west), 1);
    EXPECT_EQ(w.neighbour(1, MeshDirection::north), 0);
    EXPECT_EQ(w.neighbour(0, MeshDirection::east), 0);  // from a missing station
    const int values[] = {7, 0, 0, 3};
    EXPECT_EQ(anyNonZero(values, 2), 0);  // element 0 is not looked at
    EXPECT_EQ(anyNonZero(values, 3), 1);
}

TEST(StationMesh, BilinearReproducesABilinearSurface) {
    // A 3 x 3 network 1000 m apart along the axes in file order row by row
    // from the south; values f = 3 + 0.002 x - 0.001 y + 1e-6 x y.
    const auto f = [](double x, double y) { return 3.0 + 0.002 * x - 0.001 * y + 1e-6 * x * y; };
    Network n = turnedNetwork(3, 3, 1000.0, 1000.0, 0.0);
    for (int i = 1; i <= n.count(); ++i) n.v[static_cast<std::size_t>(i)] = f(n.x[i], n.y[i]);
    const MeshWindows w{n.count(), n.x.data(), n.y.data(), computeStationSpacing(n.count(), n.x.data(), n.y.data()),
                        0.25};
    const IdwParameters idw{2000, 2.0, 1e12};
    std::vector<double> work(10);
    // Points near each of the four corners of a mesh cell and on a station.
    const double points[][2] = {{1200, 1300}, {1800, 1300}, {1200, 1900}, {1800, 1900}, {250, 700},
                                {1000, 1000}, {1999, 1001}, {500, 1500}};
    for (const auto& p : points) {
        const MeshCorners c = cornersAround(w, p[0], p[1]);
        for (int k : c) EXPECT_GT(k, 0) << p[0] << " " << p[1];
        EXPECT_NEAR(bilinearValue(c, n.points(), idw, 1.0, p[0], p[1], work.data()), f(p[0], p[1]), 1e-12)
            << p[0] << " " << p[1];
    }
    // Corners of the cell (1000..2000, 1000..2000): s1 NE, s2 NW, s3 SW, s4 SE.
    EXPECT_EQ(cornersAround(w, 1200, 1300), (MeshCorners{9, 8, 5, 6}));
    // Beyond the network the corners are missing.
    const MeshCorners outside = cornersAround(w, 2500, 1500);
    EXPECT_EQ(outside[0], 0);
    EXPECT_EQ(outside[3], 0);
}

TEST(StationMesh, MissingCornersAndDegenerateCellsFallBackToInverseDistance) {
    Network n = turnedNetwork(3, 3, 1000.0, 1000.0, 0.0);
    for (int i = 1; i <= n.count(); ++i) n.v[static_cast<std::size_t>(i)] = 10.0 * i;
    n.v[9] = -999.0;  // the north-east station is invalid (bound 998)
    const IdwParameters idw{2000, 2.0, 1e12};
    std::vector<double> work(10);
    const double px = 1200, py = 1300;
    // Inverse squared distance over the eight valid stations.
    double ws = 0.0, vs = 0.0;
    for (int i = 1; i <= 8; ++i) {
        const double d2 = (n.x[i] - px) * (n.x[i] - px) + (n.y[i] - py) * (n.y[i] - py);
        ws += 1.0 / d2;
        vs += n.v[i] / d2;
    }
    struct Case {
        const char* what;
        MeshCorners corners;
        double expected;
    } cases[] = {
        {"an invalid corner", {9, 8, 5, 6}, vs / ws},
        {"a corner without station", {0, 8, 5, 6}, vs / ws},
        {"no corners", {0, 0, 0, 0}, vs / ws},
        {"west and east corners on one x", {8, 8, 5, 5}, vs / ws},
        {"north and south corners on one y", {6, 5, 5, 6}, vs / ws},
        {"one station at all four corners", {5, 5, 5, 5}, 50.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(bilinearValue(c.corners, n.points(), idw, 1.0, px, py, work.data()), c.expected, 1e-12) << c.what;
    // The anisotropic fallback scales the x differences by the ratio.
    double wa = 0.0, va = 0.0;
    for (int i = 1; i <= 8; ++i) {
        const double dx = (n.x[i] - px) * 0.5, dy = n.y[i] - py;
        wa += 1.0 / (dx * dx + dy * dy);
        va += n.v[i] / (dx * dx + dy * dy);
    }
    EXPECT_NEAR(bilinearValue({9, 8, 5, 6}, n.points(), idw, 0.5, px, py, work.data()), va / wa, 1e-12);
}

TEST(StationMesh, EquallyNearStationsLeaveTheAnchorToTheFirstInFileOrder) {
    // A (0,0) and B (1000,0) are equally near the point (500, 0); the north-
    // west station is missing, only B has a north neighbour.  Anchored at A
    // (south-west) the north-east corner is sought east of the missing
    // north-west one; anchored at B (south-east), north of B.
    const auto corners = [](bool aFirst) {
        Network n;
        if (aFirst)
            n.add(0, 0), n.add(1000, 0);
        else
            n.add(1000, 0), n.add(0, 0);
        n.add(1000, 1000);
        n.add(2000, 0), n.add(2000, 1000);  // give the spacings their size
        const MeshWindows w{n.count(), n.x.data(), n.y.data(), {1000.0, 1000.0}, 0.25};
        return cornersAround(w, 500, 0);
    };
    EXPECT_EQ(corners(true), (MeshCorners{0, 0, 1, 2}));
    EXPECT_EQ(corners(false), (MeshCorners{3, 0, 2, 1}));
}
