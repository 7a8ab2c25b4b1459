#pragma once
// Cubic splines over a mesh of stations: natural splines along each mesh
// column (in y), evaluated at the rows of a regular node grid, then natural
// splines along each node row (in x) through the column values, evaluated
// at the nodes that cells fall into.  Every cell takes the value of its
// node; a node outside the data of its column or row, or next to an invalid
// value, gives the grid nodata G, and the caller falls back to inverse
// distance there.
//
// Everything works in the rotated frame of the station mesh.  Mesh rows run
// from north (row 1) to south, columns from west to east; arrays are 1-based.

#include <cstdint>
#include <vector>

#include "meteo/cell_points.h"

// A 1-based matrix with a margin of one row and one column on every side.
class SplineMatrix {
public:
    SplineMatrix() = default;
    SplineMatrix(int rows, int columns, double fill = 0.0)
        : rows_(rows), columns_(columns),
          values_(static_cast<std::size_t>(rows + 2) * static_cast<std::size_t>(columns + 2), fill) {}
    double& operator()(int r, int c) { return values_[index(r, c)]; }
    double operator()(int r, int c) const { return values_[index(r, c)]; }
    int rows() const { return rows_; }
    int columns() const { return columns_; }

private:
    std::size_t index(int r, int c) const {
        return static_cast<std::size_t>(r) * static_cast<std::size_t>(columns_ + 2) + static_cast<std::size_t>(c);
    }
    int rows_ = 0, columns_ = 0;
    std::vector<double> values_;
};

// Second derivatives of the cubic spline through (x[i], y[i]), i in
// first..last, into y2[first..last].  A slope above 9.9e29 makes that end
// natural (second derivative 0).  The abscissae may decrease.
void splineSecondDerivatives(const double* x, const double* y, int first, int last, double slopeFirst,
                             double slopeLast, double* y2);

// The spline value at x over xa[1..n] (ascending) with the values ya and
// second derivatives y2a; element n + 1 of ya holds nodata, so x at or
// beyond xa[n] gives nodata, and so does x below xa[1] or a bracket next to
// a value or second derivative below invalidBound + 0.01.  The bracket
// klo/khi starts from its previous place.  Two equal abscissae in the
// bracket are written to standard output and end with int 82.
void splineValue(const double* xa, const double* ya, int& klo, int& khi, const double* y2a, int n, double x,
                 double& value, double invalidBound, double nodata);

struct SplineGeometry {
    int nrows = 0, ncols = 0;
    int firstRow = 1, lastRow = 0;  // rows of the cell grids
    double cellsize = 1.0;
    double nodata = -9999.0;  // G
    double averageEastDistance = -9999.0;
    double averageNorthDistance = -9999.0;
    double invalidBound = -9999.0;
    double refinement = 1.0;
};

class TSplines {
public:
    // meshX, meshY: rotated coordinates of the mesh's stations; cellX,
    // cellY: rotated cell points; mask: the zone grid.  The references must
    // outlive the object.
    TSplines(const SplineMatrix& meshX, const SplineMatrix& meshY, CellPoints cells, double* const* mask,
             const SplineGeometry& geometry);

    // Second derivatives along every mesh column, per run of valid values;
    // an invalid node gets G.
    void prepareColumnSplines(const SplineMatrix& values, SplineMatrix& secondDerivatives);
    // Column splines at every node row, row splines at the needed nodes,
    // then the nodes' values into the cells of grid.
    void evaluateOnGrid(const SplineMatrix& values, const SplineMatrix& secondDerivatives, double** grid);

    double west() const { return west_; }
    double east() const { return east_; }
    double south() const { return south_; }
    double north() const { return north_; }
    int nodeRows() const { return nodeRows_; }
    int nodeColumns() const { return nodeColumns_; }

private:
    bool validCell(int r, int c) const;
    // Node row and column of a valid cell; false when it lies outside the nodes.
    bool nodeOf(int r, int c, int& k, int& i) const;
    bool inWindow(int k, int i) const {
        return k >= firstNodeRow && k <= lastNodeRow && i >= firstNodeColumn && i <= lastNodeColumn;
    }
    void computeNodeWindow();
    void markNeededNodes();
    void copyToCells(double** grid) const;
    bool isValid(double v) const { return v > g.invalidBound + 0.01; }
    // Natural splines over the runs of valid values of y[1..n] into y2.
    void runSplines(const double* x, const double* y, int n, double* y2) const;

    const SplineMatrix& meshX;
    const SplineMatrix& meshY;
    CellPoints cells;
    double* const* mask;
    SplineGeometry g;
    int meshRows, meshColumns;
    double west_ = 0, east_ = 0, south_ = 0, north_ = 0;
    double nodeSpacing = 1.0;
    int nodeRows_ = 0, nodeColumns_ = 0;
    int firstNodeRow = 1, lastNodeRow = 0, firstNodeColumn = 1, lastNodeColumn = 0;
    SplineMatrix nodeValues;
    std::vector<std::int16_t> nodeNeeded;
    // Per node row and mesh column: the column's x at the row and its value.
    SplineMatrix columnX, columnValue;
    std::vector<double> nodeY;
    std::vector<double> workX, workY, workY2;
    int klo = 1, khi = 2;
};
