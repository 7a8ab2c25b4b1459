// Natural cubic splines over a station mesh, evaluated on the node grid.

#include "meteo/tsplines.h"

#include <algorithm>
#include <iostream>

// Interpolates station values, arranged in mesh rows and columns, onto a grid of nodes by cubic
// splines and hands the results to the grid cells. The TSplines constructor lays out the nodes and
// marks those that cells read. For each new set of values prepareColumnSplines has to run before
// evaluateOnGrid, which takes its second derivatives. evaluateOnGrid follows the mesh columns to
// every node row, splines these results from west to east and copies them to the cells. The work
// arrays and the interval indices klo and khi are shared members, so one object cannot run two
// evaluations at once.
void splineSecondDerivatives(const double* x, const double* y, int first, int last, double slopeFirst,
                             double slopeLast, double* y2) {
    if (last <= first) {
        if (last == first) y2[first] = 0.0;
        return;
    }
    std::vector<double> u(static_cast<std::size_t>(last) + 1, 0.0);
    const auto uAt = [&](int i) -> double& { return u[static_cast<std::size_t>(i)]; };
    // A slope above 9.9e29 asks for a natural end, where the second derivative is 0; runSplines
    // passes 1e30 for both ends.
    if (slopeFirst > 9.9e29) {
        y2[first] = 0.0;
        uAt(first) = 0.0;
    } else {
        y2[first] = -0.5;
        const double dx = x[first + 1] - x[first];
        uAt(first) = (3.0 / dx) * ((y[first + 1] - y[first]) / dx - slopeFirst);
    }
    // Forward sweep of a tridiagonal system: y2 holds elimination factors for now, u the
    // right-hand side. Neighbouring x must differ, as their distances are divisors. For x = 0, 1,
    // 2 and y = 0, 1, 0 with natural ends, sig is 0.5, p is 2, y2 is -0.25 and u is -3.
    for (int i = first + 1; i < last; ++i) {
        const double sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
        const double p = sig * y2[i - 1] + 2.0;
        y2[i] = (sig - 1.0) / p;
        const double d = (y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
        uAt(i) = (6.0 * d / (x[i + 1] - x[i - 1]) - sig * uAt(i - 1)) / p;
    }
    double qn = 0.0, un = 0.0;
    if (!(slopeLast > 9.9e29)) {
        qn = 0.5;
        un = (3.0 / (x[last] - x[last - 1])) * (slopeLast - (y[last] - y[last - 1]) / (x[last] - x[last - 1]));
    }
    y2[last] = (un - qn * uAt(last - 1)) / (qn * y2[last - 1] + 1.0);
    // Has to run downwards, since each step needs the final y2[k + 1]. The middle point of the
    // example ends as -0.25 * 0 - 3 = -3.
    for (int k = last - 1; k >= first; --k) y2[k] = y2[k] * y2[k + 1] + uAt(k);
}

void splineValue(const double* xa, const double* ya, int& klo, int& khi, const double* y2a, int n, double x,
                 double& value, double invalidBound, double nodata) {
    // The search starts from the interval of the previous call, which is short when queries move
    // steadily. The clamp is needed because column and row splines share klo but may differ in
    // length. xa must ascend.
    klo = std::clamp(klo, 0, n);
    while (klo > 0 && x < xa[klo]) --klo;
    while (klo < n && x >= xa[klo + 1]) ++klo;
    // At or beyond the last coordinate klo is n and khi is n + 1, so the arrays need a readable
    // element after the last point.
    khi = klo + 1;
    while (khi <= n && x > xa[khi]) ++khi;
    const double bad = invalidBound + 0.01;
    if (klo < 1 || klo > n || khi < 2 || khi > n + 1 || ya[klo] < bad || ya[khi] < bad || y2a[klo] < bad ||
        y2a[khi] < bad) {
        value = nodata;
        return;
    }
    const double hh = xa[khi] - xa[klo];
    if (hh == 0.0) {
        std::cout << "The two input coordinates " << xa[klo] << " (index " << klo << ") \n"
                  << "and " << xa[khi] << " (index " << khi << ") for the 1-D-Splineevaluation are the same!"
                  << std::endl;
        throw 82;
    }
    const double a = (xa[khi] - x) / hh;
    const double b = (x - xa[klo]) / hh;
    // At a station one weight is 1 and the other 0, so the cubic terms vanish and its value is
    // met. With ya 0 and 1, y2a 0 and -3 and hh 1, the halfway point gives 0.5 + 0.375 * 3 / 6 =
    // 0.6875.
    value = a * ya[klo] + b * ya[khi] + ((a * a * a - a) * y2a[klo] + (b * b * b - b) * y2a[khi]) * (hh * hh) / 6.0;
}

TSplines::TSplines(const SplineMatrix& mx, const SplineMatrix& my, CellPoints cellPoints, double* const* m,
                   const SplineGeometry& geometry)
    : meshX(mx), meshY(my), cells(std::move(cellPoints)), mask(m), g(geometry), meshRows(mx.rows()),
      meshColumns(mx.columns()) {
    // The south-west station belongs to every bound.
    const double x0 = meshX(meshRows, 1), y0 = meshY(meshRows, 1);
    west_ = x0, east_ = x0, south_ = y0, north_ = y0;
    for (int r = 1; r <= meshRows; ++r) {
        west_ = std::min(west_, meshX(r, 1));
        east_ = std::max(east_, meshX(r, meshColumns));
    }
    for (int c = 1; c <= meshColumns; ++c) {
        south_ = std::min(south_, meshY(meshRows, c));
        north_ = std::max(north_, meshY(1, c));
    }
    nodeSpacing = g.cellsize / g.refinement;
    // The extent is rounded to whole spacings, and one more node closes it: 1000 at a spacing of
    // 300 gives 3 and so 4 rows.
    nodeRows_ = static_cast<int>((north_ - south_) / nodeSpacing + 0.49999) + 1;
    nodeColumns_ = static_cast<int>((east_ - west_) / nodeSpacing + 0.49999) + 1;
    // Needs the bounds, spacing and node counts from above; markNeededNodes in turn needs this
    // window and the allocated flags.
    computeNodeWindow();
    nodeValues = SplineMatrix(nodeRows_, nodeColumns_, g.nodata);
    nodeNeeded.assign(static_cast<std::size_t>(nodeRows_ + 2) * static_cast<std::size_t>(nodeColumns_ + 2), 0);
    markNeededNodes();
    columnX = SplineMatrix(nodeRows_, meshColumns + 1, 0.0);
    columnValue = SplineMatrix(nodeRows_, meshColumns + 1, g.nodata);
    nodeY.assign(static_cast<std::size_t>(nodeRows_) + 2, 0.0);
    // Index 0 is unused and index n + 1 takes the closing nodata, hence two extra elements.
    const auto work = static_cast<std::size_t>(std::max(meshRows, meshColumns)) + 2;
    workX.assign(work, 0.0);
    workY.assign(work, g.nodata);
    workY2.assign(work, g.nodata);
}

bool TSplines::validCell(int r, int c) const {
    const double bound = g.nodata + 0.01;
    return mask[r][c] > bound && cells.x(r, c) > bound && cells.y(r, c) > bound;
}

bool TSplines::nodeOf(int r, int c, int& k, int& i) const {
    const double x = cells.x(r, c), y = cells.y(r, c);
    // Tested before the cast, which cuts towards zero: a cell half a spacing west of the bound
    // would otherwise land in column 1.
    if (x < west_) return false;
    // Rows count from the north. With 11 rows, spacing 100 and the south bound at 0, y = 260 gives
    // row 11 - 3 = 8, the node at y = 300.
    k = nodeRows_ - static_cast<int>((y - south_) / nodeSpacing + 0.4999);
    i = static_cast<int>((x - west_) / nodeSpacing) + 1;
    return k >= 1 && k <= nodeRows_ && i >= 1 && i <= nodeColumns_;
}

void TSplines::computeNodeWindow() {
    // The limits start inverted, so that the first cell found sets all four.
    firstNodeRow = nodeRows_, lastNodeRow = 1, firstNodeColumn = nodeColumns_, lastNodeColumn = 1;
    bool any = false;
    for (int r = g.firstRow; r <= g.lastRow; ++r)
        for (int c = 1; c <= g.ncols; ++c) {
            int k = 0, i = 0;
            if (!validCell(r, c) || !nodeOf(r, c, k, i)) continue;
            any = true;
            firstNodeRow = std::min(firstNodeRow, k);
            lastNodeRow = std::max(lastNodeRow, k);
            firstNodeColumn = std::min(firstNodeColumn, i);
            lastNodeColumn = std::max(lastNodeColumn, i);
        }
    if (!any) {  // no cell reaches the nodes
        firstNodeRow = firstNodeColumn = 1;
        lastNodeRow = lastNodeColumn = 0;
        return;
    }
    firstNodeRow = std::max(1, firstNodeRow - 1);
    lastNodeRow = std::min(nodeRows_, lastNodeRow + 1);
    firstNodeColumn = std::max(1, firstNodeColumn - 1);
    lastNodeColumn = std::min(nodeColumns_, lastNodeColumn + 1);
}

void TSplines::markNeededNodes() {
    for (int r = g.firstRow; r <= g.lastRow; ++r)
        for (int c = 1; c <= g.ncols; ++c) {
            int k = 0, i = 0;
            if (!validCell(r, c) || !nodeOf(r, c, k, i) || !inWindow(k, i)) continue;
            // Cells that share a node set the same flag, so the node is evaluated once.
            nodeNeeded[static_cast<std::size_t>(k) * static_cast<std::size_t>(nodeColumns_ + 2) +
                       static_cast<std::size_t>(i)] = 1;
        }
}

void TSplines::runSplines(const double* x, const double* y, int n, double* y2) const {
    int i = 1;
    while (i <= n) {
        if (!isValid(y[i])) {
            y2[i] = g.nodata;
            ++i;
            continue;
        }
        // Each unbroken run of valid values gets its own natural spline, so a gap is not bridged.
        // Values 5, 7, nodata, 3 give the runs 1 to 2, a straight line, and 4 alone, with second
        // derivatives of 0 in both.
        int last = i;
        while (last < n && isValid(y[last + 1])) ++last;
        splineSecondDerivatives(x, y, i, last, 1e30, 1e30, y2);
        i = last + 1;
    }
}

void TSplines::prepareColumnSplines(const SplineMatrix& values, SplineMatrix& secondDerivatives) {
    std::vector<double> x(static_cast<std::size_t>(meshRows) + 2), y(x.size()), y2(x.size());
    for (int c = 1; c <= meshColumns; ++c) {
        for (int r = 1; r <= meshRows; ++r) {
            // Goes from north to south, so these coordinates descend. With natural ends the second
            // derivatives are the same in either order, and evaluateOnGrid can reverse them.
            x[static_cast<std::size_t>(r)] = meshY(r, c);
            y[static_cast<std::size_t>(r)] = values(r, c);
        }
        runSplines(x.data(), y.data(), meshRows, y2.data());
        for (int r = 1; r <= meshRows; ++r) secondDerivatives(r, c) = y2[static_cast<std::size_t>(r)];
    }
}

void TSplines::evaluateOnGrid(const SplineMatrix& values, const SplineMatrix& secondDerivatives, double** grid) {
    const double h = nodeSpacing;
    for (int k = 1; k <= nodeRows_; ++k) nodeY[static_cast<std::size_t>(k)] = south_ + (nodeRows_ - k) * h;

    // Every column spline once per node row.
    for (int c = 1; c <= meshColumns; ++c) {
        for (int j = 1; j <= meshRows; ++j) {  // south to north: y ascends
            const int r = meshRows + 1 - j;
            workX[static_cast<std::size_t>(j)] = meshY(r, c);
            workY[static_cast<std::size_t>(j)] = values(r, c);
            workY2[static_cast<std::size_t>(j)] = secondDerivatives(r, c);
        }
        workX[static_cast<std::size_t>(meshRows) + 1] = g.nodata;
        workY[static_cast<std::size_t>(meshRows) + 1] = g.nodata;
        workY2[static_cast<std::size_t>(meshRows) + 1] = g.nodata;
        int row = 2;
        for (int k = 1; k <= nodeRows_; ++k) {
            const double y = nodeY[static_cast<std::size_t>(k)];
            double x = meshX(1, c);
            if (meshRows > 1) {
                if (row < meshRows && meshY(row, c) > y) ++row;
                const double ya = meshY(row - 1, c), yb = meshY(row, c);
                const double xa = meshX(row - 1, c), xb = meshX(row, c);
                // A mesh column may lean, so its x at this height is taken on the line between two
                // stations: from (100, 1000) to (140, 0), y = 250 gives x = 130.
                x = yb != ya ? xa + (y - ya) * (xb - xa) / (yb - ya) : xa;
            }
            columnX(k, c) = x;
            double v = g.nodata;
            splineValue(workX.data(), workY.data(), klo, khi, workY2.data(), meshRows, y, v, g.invalidBound, g.nodata);
            columnValue(k, c) = v;
        }
    }

    // Row splines through the column values, at the needed nodes only.
    for (int k = firstNodeRow; k <= lastNodeRow; ++k) {
        for (int c = 1; c <= meshColumns; ++c) {
            workX[static_cast<std::size_t>(c)] = columnX(k, c);
            workY[static_cast<std::size_t>(c)] = columnValue(k, c);
        }
        // The runs are found anew for each node row, because a column may have no value at this
        // height.
        runSplines(workX.data(), workY.data(), meshColumns, workY2.data());
        workX[static_cast<std::size_t>(meshColumns) + 1] = g.nodata;
        workY[static_cast<std::size_t>(meshColumns) + 1] = g.nodata;
        workY2[static_cast<std::size_t>(meshColumns) + 1] = g.nodata;
        for (int i = firstNodeColumn; i <= lastNodeColumn; ++i) {
            if (!nodeNeeded[static_cast<std::size_t>(k) * static_cast<std::size_t>(nodeColumns_ + 2) +
                            static_cast<std::size_t>(i)])
                continue;
            double v = g.nodata;
            splineValue(workX.data(), workY.data(), klo, khi, workY2.data(), meshColumns, west_ + (i - 1) * h, v,
                        g.invalidBound, g.nodata);
            nodeValues(k, i) = v;
        }
    }
    copyToCells(grid);
}

void TSplines::copyToCells(double** grid) const {
    for (int r = g.firstRow; r <= g.lastRow; ++r)
        for (int c = 1; c <= g.ncols; ++c) {
            int k = 0, i = 0;
            // These are the tests of markNeededNodes, so only nodes evaluated for these values are
            // read. nodeOf has to precede inWindow, as it sets k and i.
            grid[r][c] = validCell(r, c) && nodeOf(r, c, k, i) && inWindow(k, i) ? nodeValues(k, i) : g.nodata;
        }
}
