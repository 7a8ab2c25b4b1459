#pragma once
// Geometry of a roughly regular station network and the bilinear kernel.
//
// The stations of a file are taken as the nodes of a mesh, possibly tilted.
// The dominant direction between nearest neighbours becomes the rotation of
// the anisotropy frame, the typical spacing to the east and north neighbours
// sizes the windows in which a neighbour is looked for, and every cell of the
// grid gets the four stations at the corners of its mesh cell.  Each step the
// cell's value is interpolated bilinearly between those four corners, or by
// inverse distance where a corner is missing.
//
// Arrays of stations are indexed 1..count; station index 0 means "none".

#include <array>
#include <vector>

#include "meteo/distance_methods.h"

// The anisotropy that the dominant direction of a network sets: the slope in
// degrees and the ratio b/a (0.995 when the network is tilted, else 1.0).
struct MeshOrientation {
    double slopeDegrees = 0.0;
    double ratio = 1.0;
};
// Works on the unrotated coordinates of the stations.
MeshOrientation detectStationMeshOrientation(int count, const double* x, const double* y);

// Mean distance from a station to its nearest neighbour east of it and north
// of it (rotated frame); -9999 when no station has such a neighbour.
struct StationSpacing {
    double east = -9999.0;
    double north = -9999.0;
};
StationSpacing computeStationSpacing(int count, const double* x, const double* y);

// The first station (in file order) strictly inside the window
// x + dx1 < xs < x + dx2, y + dy1 < ys < y + dy2; 0 when none.
int findStationInWindow(int count, const double* x, const double* y, double px, double py, double dx1, double dx2,
                        double dy1, double dy2);

// The neighbour windows around a station, sized by the mean spacing and the
// tolerance t (a fraction of the spacing).
enum class MeshDirection { east, west, north, south };
struct MeshWindows {
    int count = 0;
    const double* x = nullptr;  // rotated coordinates
    const double* y = nullptr;
    StationSpacing spacing;
    double tolerance = 0.25;
    // The neighbour of station s in the given direction; 0 when s is 0 or
    // the window holds no station.
    int neighbour(int s, MeshDirection d) const;
};

// The corner stations s1 (north-east), s2 (north-west), s3 (south-west) and
// s4 (south-east) of a mesh cell, as elements 0..3; 0 where missing.
using MeshCorners = std::array<int, 4>;
// The corners around the point (x, y) of the rotated frame: the nearest
// station (the first of equally near ones) anchors one corner, the others
// follow from it by the neighbour windows.
MeshCorners cornersAround(const MeshWindows& w, double x, double y);

// Per cell of the process's rows the corners of its mesh cell.  Columns
// 0..ncols; cells never set keep four 0.
class LookupGrid {
public:
    LookupGrid() = default;
    LookupGrid(int firstRow, int lastRow, int ncols);
    bool empty() const { return cells.empty(); }
    // Corners of (row, col); none outside the rows and columns held.
    MeshCorners at(int row, int col) const;
    void set(int row, int col, const MeshCorners& corners);

private:
    int firstRow = 1, lastRow = 0, ncols = 0;
    std::vector<MeshCorners> cells;
};

// The bilinear value at (x, y) (rotated frame) between the corners, over the
// stations of one file (rotated coordinates, the file's values).  A corner
// whose value is below -N counts as missing; a missing corner or a
// degenerate mesh cell gives the anisotropic inverse distance value over the
// file.  work[1..count] is used by the fallback.
double bilinearValue(const MeshCorners& corners, const StationPoints& rotatedStations, const IdwParameters& idw,
                     double ratio, double x, double y, double* work);

// 1 when any of values[1..count] is not 0, else 0.
int anyNonZero(const int* values, int count);
