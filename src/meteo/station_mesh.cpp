// Station network geometry and the bilinear kernel.

#include "meteo/station_mesh.h"

#include <cmath>

namespace {

// Measures how a station network lies and interpolates on it as a mesh. The mean spacing sizes the
// windows through which one station finds the next, and cornersAround chains such searches to name
// the four corners around a point. LookupGrid keeps these corners per grid cell, so bilinearValue
// can be run for changing values without a new search. A station index of 0 is handed on through
// all of this until bilinearValue turns to inverse distance.
constexpr double pi = 3.14159265359;
constexpr double halfPi = 1.570796326795;

// The direction bin (10 degrees wide, centred on multiples of 10 modulo 180).
int directionBin(double degrees) {
    // Adding 365 shifts by half a bin and keeps the sum positive; modulo 18 makes opposite
    // directions equal. So 90 gives 95 and bin 9, while -90 gives 275, then 27 and again bin 9.
    return static_cast<int>(std::fmod(static_cast<int>(std::fmod(degrees + 365.0, 360.0) / 10.0), 18.0));
}

}  // namespace

MeshOrientation detectStationMeshOrientation(int count, const double* x, const double* y) {
    const auto n = static_cast<std::size_t>(count > 0 ? count : 0);
    // Nearest neighbour of every station; a station whose own neighbour is
    // already i is only taken when it is clearly (1 %) closer than the rest.
    std::vector<int> neighbour(n + 1, 0);
    for (int i = 1; i <= count; ++i) {
        int nearest = 0;
        double nearestD2 = 0.0;
        int candidate = 0;
        double candidateD2 = 0.0;
        for (int l = 1; l <= count; ++l) {
            if (l == i) continue;
            const double dx = x[l] - x[i];
            const double dy = y[l] - y[i];
            const double d2 = dx * dx + dy * dy;
            if (nearest == 0 || d2 < nearestD2) {
                candidate = l;
                candidateD2 = d2;
                // If l has already chosen i, the direction of this pair is counted, and the way
                // back would fold to the same angle. So l is then only a candidate.
                if (neighbour[static_cast<std::size_t>(l)] != i) {
                    nearest = l;
                    nearestD2 = d2;
                }
            }
        }
        // The factor acts on squared distances. If every other station chose i, nearest is still 0
        // and i adds no direction, as happens to the second of two stations.
        if (nearest != 0 && candidate != 0 && candidateD2 * 1.01 < nearestD2) nearest = candidate;
        neighbour[static_cast<std::size_t>(i)] = nearest;
    }

    // Directions to the neighbours in degrees, folded into -90 .. 90.
    std::vector<double> degrees(n + 1, 0.0);
    std::array<int, 18> histogram{};
    for (int i = 1; i <= count; ++i) {
        const int l = neighbour[static_cast<std::size_t>(i)];
        if (l == 0) continue;
        double angle = std::atan2(y[l] - y[i], x[l] - x[i]);
        if (angle > halfPi) angle -= pi;
        if (angle < -halfPi) angle += pi;
        degrees[static_cast<std::size_t>(i)] = angle * 180.0 / pi;
        ++histogram[static_cast<std::size_t>(directionBin(degrees[static_cast<std::size_t>(i)]))];
    }
    int dominant = 0;
    for (int b = 1; b < 18; ++b)
        if (histogram[static_cast<std::size_t>(b)] > histogram[static_cast<std::size_t>(dominant)]) dominant = b;

    // Mean direction within the dominant bin.
    double sum = 0.0;
    int members = 0;
    for (int i = 1; i <= count; ++i) {
        if (neighbour[static_cast<std::size_t>(i)] == 0) continue;
        const double d = degrees[static_cast<std::size_t>(i)];
        if (directionBin(d) != dominant) continue;
        double a = std::fmod(d + 360.0, 180.0);
        // Bin 0 lies across both ends of 0 .. 180: -3 became 177 above. Taking off 180 restores
        // -3, so that it averages with 3 to 0 and not to 90.
        if (dominant == 0 && a > 5.0) a -= 180.0;
        if (a >= dominant * 10.0 - 5.0 && a <= dominant * 10.0 + 5.0) {
            sum += a;
            ++members;
        }
    }
    const double mean = members > 0 ? sum / members : 0.0;

    MeshOrientation o;
    // The axes of a mesh stand at right angles, so a dominant direction of 88 degrees means a
    // slope of -2. Without any neighbours the mean is 0 and the mesh counts as upright.
    o.slopeDegrees = mean > 45.0 ? mean - 90.0 : mean;
    if (std::fabs(o.slopeDegrees) > 0.001) {
        o.ratio = 0.995;
    } else {
        o.slopeDegrees = 0.0;
        o.ratio = 1.0;
    }
    return o;
}

StationSpacing computeStationSpacing(int count, const double* x, const double* y) {
    double eastSum = 0.0, northSum = 0.0;
    int eastCount = 0, northCount = 0;
    for (int i = 1; i <= count; ++i) {
        double east = -9999.0, north = -9999.0;
        for (int j = 1; j <= count; ++j) {
            if (j == i) continue;
            const double dx = x[j] - x[i];
            const double dy = y[j] - y[i];
            const double d = std::sqrt(dx * dx + dy * dy);
            // The larger offset decides the sector: (3, 4) counts as north at distance 5, while
            // the tie (4, 4) goes to east. Stations at the same place match neither branch.
            if (std::fabs(dy) > std::fabs(dx) && dy > 0.0) {
                if (north < 0.0 || d < north) north = d;
            } else if (std::fabs(dy) <= std::fabs(dx) && dx > 0.0) {
                if (east < 0.0 || d < east) east = d;
            }
        }
        if (east >= 0.0) {
            eastSum += east;
            ++eastCount;
        }
        if (north >= 0.0) {
            northSum += north;
            ++northCount;
        }
    }
    StationSpacing s;
    if (eastCount > 0) s.east = eastSum / eastCount;
    if (northCount > 0) s.north = northSum / northCount;
    return s;
}

int findStationInWindow(int count, const double* x, const double* y, double px, double py, double dx1, double dx2,
                        double dy1, double dy2) {
    for (int s = 1; s <= count; ++s)
        if (px + dx1 < x[s] && x[s] < px + dx2 && py + dy1 < y[s] && y[s] < py + dy2) return s;
    return 0;
}

int MeshWindows::neighbour(int s, MeshDirection d) const {
    if (s <= 0) return 0;
    // With t = 0.25, e = 1000 and v = 800 the east window spans 750 to 1250 in x and -200 to 200
    // in y. A t above 1 would let s find itself. If either spacing is still -9999, a lower bound
    // exceeds its upper one and the result is 0.
    const double t = tolerance;
    const double e = spacing.east;
    const double v = spacing.north;
    const double px = x[s], py = y[s];
    switch (d) {
        case MeshDirection::east:
            return findStationInWindow(count, x, y, px, py, (1 - t) * e, (1 + t) * e, -t * v, t * v);
        case MeshDirection::west:
            return findStationInWindow(count, x, y, px, py, -(1 + t) * e, (t - 1) * e, -t * v, t * v);
        case MeshDirection::north:
            return findStationInWindow(count, x, y, px, py, -t * e, t * e, (1 - t) * v, (1 + t) * v);
        case MeshDirection::south:
            return findStationInWindow(count, x, y, px, py, -t * e, t * e, -(1 + t) * v, (t - 1) * v);
    }
    return 0;
}

MeshCorners cornersAround(const MeshWindows& w, double px, double py) {
    int nearest = 0;
    double best = 1e30;
    for (int s = 1; s <= w.count; ++s) {
        const double dx = w.x[s] - px;
        const double dy = w.y[s] - py;
        const double d = std::sqrt(dx * dx + dy * dy);
        if (d < best) {
            best = d;
            nearest = s;
        }
    }
    MeshCorners c{0, 0, 0, 0};
    if (nearest == 0) return c;
    int& s1 = c[0];
    int& s2 = c[1];
    int& s3 = c[2];
    int& s4 = c[3];
    const double dx = w.x[nearest] - px;
    const double dy = w.y[nearest] - py;
    using D = MeshDirection;
    // The corner diagonal to the nearest station is reached through one of the two beside it; when
    // that one is 0, neighbour() passes the 0 on. A point exactly on a station takes the
    // south-west branch.
    if (dx <= 0.0 && dy > 0.0) {  // north-west
        s2 = nearest;
        s3 = w.neighbour(s2, D::south);
        s4 = w.neighbour(s3, D::east);
        s1 = w.neighbour(s2, D::east);
    } else if (dx <= 0.0) {  // south-west
        s3 = nearest;
        s2 = w.neighbour(s3, D::north);
        s1 = w.neighbour(s2, D::east);
        s4 = w.neighbour(s3, D::east);
    } else if (dy > 0.0) {  // north-east
        s1 = nearest;
        s2 = w.neighbour(s1, D::west);
        s3 = w.neighbour(s2, D::south);
        s4 = w.neighbour(s1, D::south);
    } else {  // south-east
        s4 = nearest;
        s3 = w.neighbour(s4, D::west);
        s2 = w.neighbour(s3, D::north);
        s1 = w.neighbour(s4, D::north);
    }
    return c;
}

// Column 0 is held too, hence columns + 1 entries per row. With last below first nothing is
// allocated and empty() is true.
LookupGrid::LookupGrid(int first, int last, int columns)
    : firstRow(first), lastRow(last), ncols(columns),
      cells(static_cast<std::size_t>(last >= first ? last - first + 1 : 0) * static_cast<std::size_t>(columns + 1),
            MeshCorners{0, 0, 0, 0}) {}

MeshCorners LookupGrid::at(int row, int col) const {
    if (row < firstRow || row > lastRow || col < 0 || col > ncols) return {0, 0, 0, 0};
    // Rows lie one after the other: with firstRow 3 and ncols 10, row 5 and column 4 give 2 * 11 +
    // 4 = 26.
    return cells[static_cast<std::size_t>(row - firstRow) * static_cast<std::size_t>(ncols + 1) +
                 static_cast<std::size_t>(col)];
}

void LookupGrid::set(int row, int col, const MeshCorners& corners) {
    if (row < firstRow || row > lastRow || col < 0 || col > ncols) return;
    cells[static_cast<std::size_t>(row - firstRow) * static_cast<std::size_t>(ncols + 1) +
          static_cast<std::size_t>(col)] = corners;
}

double bilinearValue(const MeshCorners& corners, const StationPoints& s, const IdwParameters& idw, double ratio,
                     double x, double y, double* work) {
    // Works on a copy, since the corners zeroed below are missing only for the present values.
    MeshCorners c = corners;
    const double bound = -s.nodataBound;
    int missing = 0;
    for (int& k : c)
        if (k > 0 && s.values[k] < bound) k = 0;
    for (int k : c)
        if (k == 0) ++missing;
    if (missing == 0) {
        // Four equal corners mean a single station, whose value is taken as it is. Without this
        // test they would count as a degenerate cell.
        if (c[0] == c[1] && c[1] == c[2] && c[2] == c[3]) return s.values[c[0]];
        const double x1 = s.x[c[0]], x2 = s.x[c[1]];
        const double y2 = s.y[c[1]], y3 = s.y[c[2]];
        if (x1 != x2 && y3 != y2) {
            // tx grows from west to east and ty from north to south, both from the positions of
            // s1, s2 and s3 alone. For tx = 0.25 and ty = 0.4 the weights of s1 to s4 are 0.15,
            // 0.45, 0.3 and 0.1, which add up to 1.
            const double tx = (x - x2) / (x1 - x2);
            const double ty = (y - y2) / (y3 - y2);
            return (1 - ty) * tx * s.values[c[0]] + (1 - tx) * (1 - ty) * s.values[c[1]] +
                   (1 - tx) * ty * s.values[c[2]] + tx * ty * s.values[c[3]];
        }
    }
    return idwValueAnisotropic(s, idw, ratio, x, y, work);
}

int anyNonZero(const int* values, int count) {
    for (int i = 1; i <= count; ++i)
        if (values[i] != 0) return 1;
    return 0;
}
