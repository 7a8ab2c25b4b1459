#pragma once
// A model component with a settable grid geometry, domain and directories for
// the grid and stack file tests, and helpers to build small grids.

#include <filesystem>
#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "framework_test_support.h"

class GridFileComponent : public modelobject {
public:
    GridFileComponent(Logger* log, const std::filesystem::path& directory)
        : modelobject(log, "", false, false, false, directory.string() + "/", directory.string() + "/") {
        name = "grids";
    }
    void setGeometry(int rows, int columns, double xll, double yll, double cs, double nodata = -9999.0) {
        nrows = rows;
        ncols = columns;
        firstRow = 1;
        lastRow = rows;
        xllcorner = xll;
        yllcorner = yll;
        cellsize = cs;
        nodata_value = nodata;
    }
    void setRange(const RowColumnRange* range) { rowColumnRange = range; }
    void setRelCellArea(double** grid) { relCellArea = grid; }
    void setMask(double** grid) { gifGrid = grid; }
};

// A grid of rows 1..rows, columns 1..columns filled from a row-major list.
inline OwnedGrid gridOf(int rows, int columns, const std::vector<double>& values) {
    OwnedGrid g(nullptr, 1, rows, 1, columns, rows);
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; ++c)
            g[r][c] = values[static_cast<std::size_t>((r - 1) * columns + (c - 1))];
    return g;
}
