#pragma once
// The x and y of the model grid's cells as the interpolators read them: two
// grids of their own (the rotated frame of an anisotropic method, or grids a
// test gives), or the registry grids "CoordX" and "CoordY".  Coordinates that
// are sequences of one row and one column are read from those sequences while
// no module has made the registry grids; once one has (and may write them),
// the grids are read.

#include <memory>
#include <utility>

#include "config/derived_grids.h"
#include "framework/grid_registry.h"

class CellPoints {
public:
    CellPoints() = default;
    CellPoints(const double* const* x, const double* const* y) : x_(x), y_(y) {}
    CellPoints(const GridRegistryEntry* xEntry, const GridRegistryEntry* yEntry,
               std::shared_ptr<const RegularCoordinates> regular)
        : xEntry_(xEntry), yEntry_(yEntry), regular_(std::move(regular)) {}

    double x(int r, int c) const {
        if (x_) return x_[r][c];
        if (const double* const* grid = xEntry_->grid) return grid[r][c];
        return regular_->xAt(r, c);
    }
    double y(int r, int c) const {
        if (y_) return y_[r][c];
        if (const double* const* grid = yEntry_->grid) return grid[r][c];
        return regular_->yAt(r, c);
    }

private:
    const double* const* x_ = nullptr;
    const double* const* y_ = nullptr;
    const GridRegistryEntry* xEntry_ = nullptr;
    const GridRegistryEntry* yEntry_ = nullptr;
    std::shared_ptr<const RegularCoordinates> regular_;
};
