#pragma once
// The model's fixed geometry and the static grids derived from the zone grid
// and the elevation model: the zone grid's header, the domain columns of each
// row, cell sizes and the relative cell area, cell coordinates, slope and
// aspect, the largest elevation and the soil codes turned into soil-table
// positions.
//
// Each computation is a free function on grids of rows 1..nrows and columns
// 1..ncols (row 1 in the north), so it runs on any grid in memory; the
// configuration object (defaultini) calls them in its initialisation steps
// and registers the results.  Failures log their FATAL entry and throw the
// int code.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/grid_files.h"
#include "framework/grid_registry.h"
#include "framework/modelobject.h"

class Logger;

// Reads the geometry from the header of a zone grid file: a text header when
// the file begins with "ncol" (lower case only), else twelve doubles whose
// sixth is -9999, else six floats whose sixth is -9999.  ncols and nrows are
// rounded down.  Errors: 21 (cannot be opened), 22 (format or a value not
// readable), 23 (cannot be closed).  SIGINT is ignored while the file is read.
GridHeader readZoneGridFileHeader(Logger& log, const std::string& fileName);

// The first and last column of each row whose zone value is not nodata (0
// and -1 for a row without such a cell); entries 1..nrows.
RowColumnRange domainColumnRanges(const double* const* zone, int nrows, int ncols, double nodata);

// The name of a grid made at initialisation: the base grid's file name up to
// its last "." (the "." of the file's own name, not of a directory) and the
// ending; without such a "." the whole name and endingWithoutDot (the ending
// itself when that is empty).
std::string internalGridFileName(std::string_view base, std::string_view ending,
                                 std::string_view endingWithoutDot = {});

// The three cell-size grids: each either given (read from a file) or made
// here.  A grid made here comes in allocated; the relative cell area made
// here is filled by computeCellSizes.
struct CellSizeGrids {
    double** cellSizeX = nullptr;
    double** cellSizeY = nullptr;
    double** relCellArea = nullptr;
    bool xGiven = false;
    bool yGiven = false;
    bool relGiven = false;
    std::string xFile;
    std::string yFile;
    std::string relFile;
};
// Completes whichever of the three grids are made here so that in every
// domain cell CellSizeX x CellSizeY = cellsize^2 x RelCellArea; cells outside
// the domain get nodata in all three.  Errors, all 66: a given cell size of 0
// that a made one is divided by, exactly one cell size given without a given
// relative area, three given grids that differ by more than 1e-5.
void computeCellSizes(Logger& log, CellSizeGrids& grids, const double* const* zone, int nrows, int ncols,
                      double cellsize, double nodata);

// The coordinates computeCoordinates gives, kept by row and column for a
// grid whose every given cell size is the grid's cell size: x depends on the
// column only (one sequence for the last row, one for the others), y on the
// row only (one sequence for column 1, one for the others).  Cells outside
// the domain (zone nodata) are nodata.
struct RegularCoordinates {
    std::vector<double> x;             // by column: rows 1 .. nrows - 1
    std::vector<double> xLastRow;      // by column: row nrows
    std::vector<double> y;             // by row: columns 2 .. ncols
    std::vector<double> yFirstColumn;  // by row: column 1
    const double* const* zone = nullptr;
    double nodata = -9999.0;
    int nrows = 0;
    double xAt(int r, int c) const {
        return zone[r][c] == nodata ? nodata : (r == nrows ? xLastRow : x)[static_cast<std::size_t>(c)];
    }
    double yAt(int r, int c) const {
        return zone[r][c] == nodata ? nodata : (c == 1 ? yFirstColumn : y)[static_cast<std::size_t>(r)];
    }
};
// The arguments as for computeCoordinates; nothing when a given cell size
// (greater than nodata) differs from cellsize, as the coordinates then are
// no sequences of one row and one column.
std::optional<RegularCoordinates> regularCoordinates(const double* const* zone, const double* const* cellSizeX,
                                                     const double* const* cellSizeY, const RowColumnRange& ranges,
                                                     int nrows, int ncols, double xllcorner, double yllcorner,
                                                     double cellsize, double nodata);
// The same with the cell sizes read through readers (empty: none given), so
// that cell sizes kept as one value are not made for it.
std::optional<RegularCoordinates> regularCoordinates(const double* const* zone, const RegisteredGridReader& cellSizeX,
                                                     const RegisteredGridReader& cellSizeY,
                                                     const RowColumnRange& ranges, int nrows, int ncols,
                                                     double xllcorner, double yllcorner, double cellsize,
                                                     double nodata);

// Lower-left corner of every cell.  Where cell sizes are given (both grids
// non-null) the coordinates add up the cell sizes to the west and to the
// south, starting from xllcorner and the bottom row; cells outside the domain
// get nodata.
void computeCoordinates(double** coordX, double** coordY, const double* const* zone, const double* const* cellSizeX,
                        const double* const* cellSizeY, const RowColumnRange& ranges, int nrows, int ncols,
                        double xllcorner, double yllcorner, double cellsize, double nodata);

// Arithmetic mean of the values other than nodata among the up to eight
// neighbours of (row, column) inside the grid; the cell becomes that mean.
// Without any such neighbour the cell stays as it is and 0 is returned.
double neighbourMean(double** grid, int row, int column, int nrows, int ncols, double nodata);
// The same for directions in degrees: the circular mean (350 and 10 give 0);
// when the neighbours' unit vectors cancel, the first valid neighbour's
// direction.  The result lies in [0, 360).
double neighbourDirectionMean(double** grid, int row, int column, int nrows, int ncols, double nodata);

// Slope (degrees) and aspect (degrees clockwise from north of the downslope
// direction) of the elevation model by central differences of the four
// direct neighbours; border rows and columns and cells with a nodata
// neighbour are filled afterwards from their neighbours in two passes
// (aspect by the circular mean).  Either output may be null: only the
// non-null ones are computed.
void computeSlopeAndAspect(const double* const* elevation, double** slope, double** aspect, int nrows, int ncols,
                           double cellsize, double nodata);

// Largest value of the grid over the domain columns of each row, starting
// from nodata.
double gridMaximum(const double* const* grid, const RowColumnRange& ranges, int nrows, double nodata);

// Replaces the soil codes of every cell by their 1-based positions in the
// soil table (tableCodes[p - 1] is the code at position p).  Every domain
// cell (zone value above nodata) must hold a listed code (truncated), else
// error 32 naming the value, fileName and gridName.
void replaceSoilCodes(Logger& log, double** soil, const double* const* zone, int nrows, int ncols, double nodata,
                      std::span<const int> tableCodes, const std::string& fileName, const std::string& gridName);
