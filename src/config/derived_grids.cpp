/*
 * Works out what follows from the zone, elevation and soil grids: the header that sizes the model
 * grid, the domain columns of each row, cell sizes, coordinates, slope, aspect and soil table
 * positions. The header supplies the dimensions and the nodata value for the other functions, the
 * zone grid marks the domain through nodata, and the column ranges made from it steer the
 * coordinate sums and the search for a maximum. Cell sizes have to be complete before coordinates
 * are summed from them. Grids are indexed from 1 with row 1 in the north and row nrows at the
 * bottom. Input that cannot be used is logged and thrown as an int code.
 */
#include "config/derived_grids.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <vector>

#include "framework/file_errors.h"
#include "framework/parallel_loops.h"
#include "framework/whole_numbers.h"
#include "shell/log/logger.h"
#include "shell/signals/signals.h"

namespace {

constexpr double degreesPerRadian = 57.29577951307855;

// A double as an int by truncation, false when it does not fit.
bool truncatedInt(double v, int& out) {
    // The bounds lie one beyond the int range because truncation drops the fraction: 2147483647.9
    // still becomes 2147483647. Casting a double that does not fit is undefined, so the test comes
    // first, and its negated form also turns NaN away. out is untouched when the result is false.
    if (!(v > static_cast<double>(std::numeric_limits<int>::min()) - 1.0 &&
          v < static_cast<double>(std::numeric_limits<int>::max()) + 1.0))
        return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

// Recognises three formats from the content, not from the file name: text if the first four bytes
// are "ncol", else twelve doubles, else twelve floats. For the binary formats the sixth value must
// be -9999. The values are checked against the grid limits and the file size before they become a
// header, because later allocations follow from them.
GridHeader readZoneGridFileHeader(Logger& log, const std::string& fileName) {
    SigintIgnoredWhileWriting sigint(SigintIgnoredWhileWriting::Afterwards::defaultAction);
    int openError = 0;
    FileHandle file = openFileHandle(fileName, "rb", openError);
    if (!file) {
        log << "FATAL: error opening " << fileName << openFailureReason(fileName, openError) << "[end-entry]";
        throw 21;
    }
    // On some platforms a directory can be opened for reading and fails only at the first read, so
    // it is ruled out here with a message of its own. The error_code form keeps the query from
    // throwing.
    if (std::error_code ec; std::filesystem::is_directory(fileName, ec)) {
        log << "FATAL: error reading " << fileName << ": it is a directory, not a grid file" << "[end-entry]";
        throw 22;
    }
    const std::int64_t bytes = fileSize(file.get());
    // Where the header ends and how many bytes a value takes at least: a
    // digit and a separator in a text grid (the last value needs no
    // separator), four or eight in a binary one.
    std::int64_t headerEnd = 0;
    // The value 2 doubles as the mark of a text grid in the size check below; the binary branches
    // replace it by 4 or 8.
    std::int64_t leastValueBytes = 2;
    std::array<double, 12> values{};
    char head[4] = {0, 0, 0, 0};
    const std::size_t headBytes = std::fread(head, 1, 4, file.get());
    // The four test bytes belong to the header, so each branch has to read from the start again.
    std::rewind(file.get());
    if (headBytes == 4 && head[0] == 'n' && head[1] == 'c' && head[2] == 'o' && head[3] == 'l') {
        // Six lines of a key and its value, each value a whole finite number.
        static constexpr const char* keys[6] = {"ncols", "nrows", "xllcorner", "yllcorner", "cellsize",
                                                "NODATA_value"};
        // A value is assigned by the position of its line: the first is the column count, the
        // sixth nodata. The names in keys serve the error message only. The width of 63 leaves
        // room for the terminating zero in the 64-byte buffers.
        for (int k = 0; k < 6; ++k) {
            char key[64] = {0};
            char value[64] = {0};
            const int words = std::fscanf(file.get(), "%63s%63s", key, value);
            if (words != 2 || !parseFiniteNumber(value, values[static_cast<std::size_t>(k)])) {
                log << "FATAL: error reading " << fileName << ": line " << k + 1 << " of its header holds ";
                // fscanf gives a negative number at the end of the file, so "below 1" covers that
                // as well as no match. With 1 only the key was read, and with 2 the value failed
                // to parse.
                if (words < 1)
                    log << "nothing";
                else if (words < 2)
                    log << "no value after " << key;
                else
                    log << key << " " << value << ", whose value is no finite number";
                log << " (expected: " << keys[k] << " and a number)" << "[end-entry]";
                throw 22;
            }
        }
        // ftell gives -1 on failure; the size check then counts the header as 0 bytes, which only
        // makes the check more lenient.
        headerEnd = std::ftell(file.get());
    } else {
        const std::size_t doubles = std::fread(values.data(), sizeof(double), 12, file.get());
        // At least six doubles must have been read before values[5] means anything, as the array
        // starts out as zeros. A file that passes this test but holds fewer than twelve is a
        // double grid with a cut header and is refused below.
        if (!(doubles >= 6 && values[5] == -9999.0)) {
            std::rewind(file.get());
            std::array<float, 12> floats{};
            const std::size_t six = std::fread(floats.data(), sizeof(float), 6, file.get());
            if (six < 6 || floats[5] != -9999.0f) {
                log << "FATAL: could not recognise file format (ascii, float or double) for " << fileName
                    << "[end-entry]";
                throw 22;
            }
            std::rewind(file.get());
            // Reads all twelve values again as floats and widens them, which overwrites whatever
            // the attempt with doubles left in values.
            for (int k = 0; k < 12; ++k) {
                if (std::fread(&floats[static_cast<std::size_t>(k)], sizeof(float), 1, file.get()) != 1) {
                    log << "FATAL: error reading double value #" << k << " from the header of " << fileName
                        << "[end-entry]";
                    throw 22;
                }
                values[static_cast<std::size_t>(k)] = floats[static_cast<std::size_t>(k)];
            }
            headerEnd = 12 * static_cast<std::int64_t>(sizeof(float));
            leastValueBytes = sizeof(float);
        } else if (doubles < 12) {
            log << "FATAL: error reading double value from the header of " << fileName << "[end-entry]";
            throw 22;
        } else {
            headerEnd = 12 * static_cast<std::int64_t>(sizeof(double));
            leastValueBytes = sizeof(double);
        }
    }
    if (!closeFile(file)) {
        log << "FATAL: error closing grid " << fileName << "[end-entry]";
        throw 23;
    }
    // A grid needs at least one row and column of a size that fits an int.
    if (!(values[0] >= 1.0 && values[0] <= largestGridDimension && values[1] >= 1.0 &&
          values[1] <= largestGridDimension && values[4] > 0.0 && std::isfinite(values[4]))) {
        log << "FATAL: error reading " << fileName << ": its header declares " << values[0] << " columns, "
            << values[1] << " rows and a cell size of " << values[4] << "; a grid has 1 to " << largestGridDimension
            << " columns and rows and a cell size above 0" << "[end-entry]";
        throw 22;
    }
    // The header sizes the model grid and every grid of the run: it may not
    // declare more cells than the file can hold values.
    const double cells = std::floor(values[0]) * std::floor(values[1]);
    // A negative size stands for an unknown one, and the check is then skipped.
    if (bytes >= 0) {
        const double room = static_cast<double>(bytes - std::max<std::int64_t>(headerEnd, 0));
        // In text, n values need n digits and n - 1 separators, so 5 bytes hold at most (5 + 1) /
        // 2 = 3 values, as in "1 2 3". In a float grid a 72-byte file leaves 72 - 48 = 24 bytes
        // after the header, room for 6 cells: 3 columns by 2 rows pass, 4 by 2 do not.
        const double fit = leastValueBytes == 2 ? std::floor((room + 1.0) / 2.0)
                                                : std::floor(room / static_cast<double>(leastValueBytes));
        if (cells > fit) {
            log << "FATAL: error reading " << fileName << " (its header declares " << std::floor(values[0])
                << " columns and " << std::floor(values[1]) << " rows, more cells than the " << bytes
                << " bytes of the file hold)" << "[end-entry]";
            throw 22;
        }
    }
    GridHeader h;
    // The dimensions were checked to be at least 1 and within the limit, so rounding down gives a
    // valid count: 10.7 columns are read as 10.
    h.ncols = static_cast<int>(std::floor(values[0]));
    h.nrows = static_cast<int>(std::floor(values[1]));
    h.xllcorner = values[2];
    h.yllcorner = values[3];
    h.cellsize = values[4];
    h.nodata_value = values[5];
    return h;
}

// Entry r belongs to row r, so entry 0 is unused. The range spans the outermost domain columns and
// may enclose gaps: cells in columns 3, 4 and 7 give first 3 and last 7. Whoever loops over a
// range must still expect nodata cells. A row without domain keeps the initial first of 0.
RowColumnRange domainColumnRanges(const double* const* zone, int nrows, int ncols, double nodata) {
    RowColumnRange ranges(static_cast<std::size_t>(nrows) + 1);
    for (int r = 1; r <= nrows; ++r) {
        ColumnRange& range = ranges[static_cast<std::size_t>(r)];
        for (int c = 1; c <= ncols; ++c) {
            if (zone[r][c] == nodata) continue;
            if (range.first == 0) range.first = c;
            range.last = c;
        }
    }
    return ranges;
}

// Exchanges the extension, or appends the ending when the file name has none. Only a dot after the
// last separator counts: with the ending ".slp", "in/zone.grd" becomes "in/zone.slp", while
// "run.v2/zone" has its dot in the directory and becomes "run.v2/zone.slp". The appended form uses
// endingWithoutDot unless that is empty.
std::string internalGridFileName(std::string_view base, std::string_view ending, std::string_view endingWithoutDot) {
    const std::size_t separator = base.find_last_of("/\\");
    const std::size_t dot = base.find_last_of('.');
    if (dot != std::string_view::npos && (separator == std::string_view::npos || dot > separator))
        return std::string(base.substr(0, dot)) + std::string(ending);
    return std::string(base) + std::string(endingWithoutDot.empty() ? ending : endingWithoutDot);
}

// Completes the three grids so that rel = x * y / cellsize² holds in each domain cell. The flags
// tell which grids were read; the rest are computed and overwritten in place, so all three must be
// allocated. With a cell size of 100, rel 1.5 and x 120, y becomes 10000 * 1.5 / 120 = 125.
void computeCellSizes(Logger& log, CellSizeGrids& g, const double* const* zone, int nrows, int ncols,
                      double cellsize, double nodata) {
    const double c2 = cellsize * cellsize;
    if (!g.relGiven && g.xGiven != g.yGiven) {
        // One cell size alone leaves the other undetermined.
        log << "FATAL: only the cell size in " << (g.xGiven ? "x" : "y") << " direction is given (\"CellSize"
            << (g.xGiven ? "X" : "Y") << "\", read from file " << (g.xGiven ? g.xFile : g.yFile)
            << "),\nthe other cell size needs the relative cell area \"RelCellArea\" or its own grid" << "[end-entry]";
        throw 66;
    }
    for (int i = 1; i <= nrows; ++i) {
        for (int j = 1; j <= ncols; ++j) {
            double& x = g.cellSizeX[i][j];
            double& y = g.cellSizeY[i][j];
            double& rel = g.relCellArea[i][j];
            // Cells outside the domain become nodata in all three grids, even in a grid that was
            // given.
            if (zone[i][j] == nodata) {
                x = y = rel = nodata;
                continue;
            }
            // With nothing given, a relative area of 1 makes the square root below return the
            // plain cell size for x and y.
            if (!g.relGiven && !g.xGiven && !g.yGiven) rel = 1.0;
            // rel is known to be given here, since y without x and rel was refused at the top.
            if (!g.xGiven && g.yGiven) {
                if (y == 0.0) {
                    log << "FATAL: cell size in y direction is zero at row " << i << ", column " << j
                        << ",\nread from file " << g.yFile << "[end-entry]";
                    throw 66;
                }
                x = cellsize * rel * cellsize / y;
            } else if (!g.xGiven && !g.yGiven) {
                // The area alone does not tell the shape, so the cell is taken as square: rel 1.44
                // at a cell size of 100 gives 120 by 120.
                x = y = std::sqrt(c2 * rel);
            } else {
                // From here on x is given, and only y or rel can still be missing.
                if (x == 0.0) {
                    log << "FATAL: cell size in x direction is zero at row " << i << ", column " << j
                        << ",\nread from file " << g.xFile << "\n" << "[end-entry]";
                    throw 66;
                }
                if (!g.yGiven) {
                    y = cellsize * rel * cellsize / x;
                } else if (!g.relGiven) {
                    rel = x * y / c2;
                } else {
                    // All three were given and may contradict each other. The tolerance is
                    // absolute on the ratio: x 120 and y 125 at a cell size of 100 give 1.5, so a
                    // rel of 1.50002 is refused and 1.500005 is accepted.
                    const double product = x * y / c2;
                    if (rel - product > 1e-5 || product - rel > 1e-5) {
                        log << "FATAL: Cell size Y (" << y << ", from " << g.yFile << ") times\ncell size X (" << x
                            << ", from " << g.xFile << ") \ndivided by the mean cell area is " << product
                            << " and differs from \nthe relative grid cell size " << rel << " (from " << g.relFile
                            << ") by more than 0.001%%\n" << "[end-entry]";
                        throw 66;
                    }
                }
            }
        }
    }
}

// Fills the plain coordinates first, then replaces them by sums of the cell sizes if both size
// grids are given. With 3 rows, yllcorner 1000 and a cell size of 100, row 3 has y 1000 and row 1
// has 1200. Cells outside the domain are set to nodata last, because the sums run across them and
// need their coordinates on the way.
void computeCoordinates(double** coordX, double** coordY, const double* const* zone, const double* const* cellSizeX,
                        const double* const* cellSizeY, const RowColumnRange& ranges, int nrows, int ncols,
                        double xllcorner, double yllcorner, double cellsize, double nodata) {
    const bool parallel = parallelPays(cellCount(1, nrows, ncols));
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallel))
    for (int i = 1; i <= nrows; ++i)
        for (int j = 1; j <= ncols; ++j) {
            coordX[i][j] = xllcorner + (j - 1) * cellsize;
            coordY[i][j] = yllcorner + (nrows - i) * cellsize;
        }
    if (cellSizeX && cellSizeY) {
        // A cell without a size of its own counts with the plain cell size, so a gap in the domain
        // does not break the sum. The comparison relies on nodata lying below any real size.
        auto sizeX = [&](int i, int j) { return cellSizeX[i][j] > nodata ? cellSizeX[i][j] : cellsize; };
        auto sizeY = [&](int i, int j) { return cellSizeY[i][j] > nodata ? cellSizeY[i][j] : cellsize; };
        // The bottom row from its first domain column on; a row without
        // domain keeps the plain coordinates from column 1.
        const int first = std::max(ranges[static_cast<std::size_t>(nrows)].first, 1);
        for (int j = first + 1; j <= ncols; ++j) coordX[nrows][j] = coordX[nrows][j - 1] + sizeX(nrows, j - 1);
        // Runs upwards and in sequence, since each y is built on the row below and each x on the
        // cell to the left. The y values of column 1 and of the bottom row are not summed and stay
        // plain.
        for (int i = nrows - 1; i >= 1; --i) {
            coordX[i][1] = xllcorner;
            for (int j = 2; j <= ncols; ++j) {
                coordX[i][j] = coordX[i][j - 1] + sizeX(i, j - 1);
                coordY[i][j] = coordY[i + 1][j] + sizeY(i + 1, j);
            }
        }
    }
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallel))
    for (int i = 1; i <= nrows; ++i)
        for (int j = 1; j <= ncols; ++j)
            if (zone[i][j] == nodata) coordX[i][j] = coordY[i][j] = nodata;
}

namespace {

// regularCoordinates once the given cell sizes (sized) are known to equal
// cellsize wherever they are not nodata.
RegularCoordinates regularCoordinatesOf(const double* const* zone, bool sized, const RowColumnRange& ranges, int nrows,
                                        int ncols, double xllcorner, double yllcorner, double cellsize,
                                        double nodata) {
    // When the sizes are uniform, x depends on the column and y on the row, so two vectors can
    // replace two full grids. Two exceptions in computeCoordinates need vectors of their own: the
    // bottom row starts its x sum at its first domain column, and column 1 keeps plain y values.
    RegularCoordinates g;
    g.zone = zone;
    g.nodata = nodata;
    g.nrows = nrows;
    const auto columns = static_cast<std::size_t>(ncols) + 1;
    const auto rows = static_cast<std::size_t>(nrows) + 1;
    g.x.assign(columns, 0.0);
    g.xLastRow.assign(columns, 0.0);
    g.y.assign(rows, 0.0);
    g.yFirstColumn.assign(rows, 0.0);
    // The same sums in the same order as computeCoordinates.
    for (int j = 1; j <= ncols; ++j) g.x[static_cast<std::size_t>(j)] = xllcorner + (j - 1) * cellsize;
    for (int i = 1; i <= nrows; ++i) g.y[static_cast<std::size_t>(i)] = yllcorner + (nrows - i) * cellsize;
    g.xLastRow = g.x;
    g.yFirstColumn = g.y;
    // Adds step by step instead of multiplying, because rounding differs: ten additions of 0.1 to
    // 0 give 0.9999999999999999, while 10 * 0.1 gives 1. A product here would no longer match the
    // full grids bit for bit.
    if (sized) {
        const int first = std::max(ranges[static_cast<std::size_t>(nrows)].first, 1);
        for (int j = first + 1; j <= ncols; ++j)
            g.xLastRow[static_cast<std::size_t>(j)] = g.xLastRow[static_cast<std::size_t>(j) - 1] + cellsize;
        // With a single row there is only the bottom row, so x keeps its plain values and xLastRow
        // is the one that counts.
        if (nrows > 1) {
            g.x[1] = xllcorner;
            for (int j = 2; j <= ncols; ++j)
                g.x[static_cast<std::size_t>(j)] = g.x[static_cast<std::size_t>(j) - 1] + cellsize;
        }
        // Starts from the plain y of the bottom row. yFirstColumn was copied before this loop and
        // so keeps the plain values.
        for (int i = nrows - 1; i >= 1; --i)
            g.y[static_cast<std::size_t>(i)] = g.y[static_cast<std::size_t>(i) + 1] + cellsize;
    }
    return g;
}

// Whether every cell size that sizeAt(row, column) gives and that is not
// nodata equals cellsize.
template <typename SizeAt>
bool cellSizesAre(double cellsize, SizeAt sizeAt, int nrows, int ncols, double nodata) {
    // Compares exactly, without a tolerance, because a size that differs even slightly would lead
    // to other sums than those made from cellsize.
    for (int i = 1; i <= nrows; ++i)
        for (int j = 1; j <= ncols; ++j)
            for (const double size : sizeAt(i, j))
                if (size > nodata && size != cellsize) return false;
    return true;
}

}  // namespace

// Gives the compact coordinates, or nullopt when a cell size differs from cellsize and the full
// grids are needed. If either size grid is null, the plain coordinates are used, as in
// computeCoordinates. The result holds the zone pointer, so that grid must remain allocated while
// the result is in use.
std::optional<RegularCoordinates> regularCoordinates(const double* const* zone, const double* const* cellSizeX,
                                                     const double* const* cellSizeY, const RowColumnRange& ranges,
                                                     int nrows, int ncols, double xllcorner, double yllcorner,
                                                     double cellsize, double nodata) {
    const bool sized = cellSizeX && cellSizeY;
    const auto sizeAt = [&](int i, int j) { return std::array{cellSizeX[i][j], cellSizeY[i][j]}; };
    // sized is tested first, so sizeAt does not touch the size grids when one of them is null.
    if (sized && !cellSizesAre(cellsize, sizeAt, nrows, ncols, nodata)) return std::nullopt;
    return regularCoordinatesOf(zone, sized, ranges, nrows, ncols, xllcorner, yllcorner, cellsize, nodata);
}

std::optional<RegularCoordinates> regularCoordinates(const double* const* zone, const RegisteredGridReader& cellSizeX,
                                                     const RegisteredGridReader& cellSizeY,
                                                     const RowColumnRange& ranges, int nrows, int ncols,
                                                     double xllcorner, double yllcorner, double cellsize,
                                                     double nodata) {
    const bool sized = cellSizeX && cellSizeY;
    // A reader gives nodata outside the domain, as the made grid holds it.
    const auto sizeAt = [&](int i, int j) { return std::array{cellSizeX(i, j), cellSizeY(i, j)}; };
    if (sized && !cellSizesAre(cellsize, sizeAt, nrows, ncols, nodata)) return std::nullopt;
    return regularCoordinatesOf(zone, sized, ranges, nrows, ncols, xllcorner, yllcorner, cellsize, nodata);
}

// Averages the up to eight neighbours that hold a value, clipped at the grid edge, and writes the
// mean into the cell itself: 2, 4 and 6 give 4. Without such a neighbour the cell is left as it
// was and 0 is returned, which a caller cannot tell from a true mean of 0.
double neighbourMean(double** grid, int row, int column, int nrows, int ncols, double nodata) {
    double sum = 0.0;
    int count = 0;
    for (int r = std::max(1, row - 1); r <= std::min(nrows, row + 1); ++r)
        for (int c = std::max(1, column - 1); c <= std::min(ncols, column + 1); ++c) {
            if ((r == row && c == column) || grid[r][c] == nodata) continue;
            sum += grid[r][c];
            ++count;
        }
    if (count == 0) return 0.0;
    grid[row][column] = sum / count;
    return grid[row][column];
}

// Averages directions as unit vectors, since plain numbers fail across north: 350 and 10 degrees
// would give 180, while their vectors give 0. Writes the cell and treats missing neighbours as
// neighbourMean does.
double neighbourDirectionMean(double** grid, int row, int column, int nrows, int ncols, double nodata) {
    double east = 0.0, north = 0.0, first = 0.0;
    int count = 0;
    for (int r = std::max(1, row - 1); r <= std::min(nrows, row + 1); ++r)
        for (int c = std::max(1, column - 1); c <= std::min(ncols, column + 1); ++c) {
            if ((r == row && c == column) || grid[r][c] == nodata) continue;
            // Angles run clockwise from north, so the sine is the east part and the cosine the
            // north part; atan2 below takes them in that order for the same reason.
            const double a = grid[r][c] / degreesPerRadian;
            east += std::sin(a);
            north += std::cos(a);
            if (count == 0) first = grid[r][c];
            ++count;
        }
    if (count == 0) return 0.0;
    double mean = first;
    // Unit vectors that cancel leave no direction; the first neighbour's stands.
    if (std::hypot(east, north) > 1e-9 * count) {
        // atan2 returns -180 to 180 degrees, so a westerly mean of -90 is turned into 270 to stay
        // within 0 to 360.
        mean = std::atan2(east, north) * degreesPerRadian;
        if (mean < 0.0) mean += 360.0;
        if (mean >= 360.0) mean -= 360.0;
        // A mean within rounding of north reads as 0, not as 360 - epsilon.
        if (std::fabs(mean - 360.0) < 1e-9 || std::fabs(mean) < 1e-9) mean = 0.0;
    }
    grid[row][column] = mean;
    return mean;
}

// Derives both grids from the four direct neighbours of a cell. The outer rows and columns lack a
// neighbour and begin as nodata, as do cells beside a gap; the passes at the end fill them from
// the cells around. Either output may be null and is then left out.
void computeSlopeAndAspect(const double* const* z, double** slope, double** aspect, int nrows, int ncols,
                           double cellsize, double nodata) {
    auto set = [&](int i, int j, double s, double a) {
        if (slope) slope[i][j] = s;
        if (aspect) aspect[i][j] = a;
    };
    // Every row's own slopes and aspects in parallel; the neighbour means
    // that fill the gaps afterwards run in row order, as each reads what the
    // cells before it were given.
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallelPays(cellCount(1, nrows, ncols))))
    for (int i = 1; i <= nrows; ++i) {
        if (i == 1 || i == nrows) {
            for (int j = 1; j <= ncols; ++j) set(i, j, nodata, nodata);
            continue;
        }
        set(i, 1, nodata, nodata);
        set(i, ncols, nodata, nodata);
        for (int j = 2; j <= ncols - 1; ++j) {
            const double n = z[i - 1][j], w = z[i][j - 1], e = z[i][j + 1], s = z[i + 1][j];
            if (n == nodata || w == nodata || e == nodata || s == nodata) {
                set(i, j, nodata, nodata);
                continue;
            }
            // The neighbours lie two cells apart, hence the factor 2. With 500 in the west, 520 in
            // the east and a cell size of 100, gx is 0.1 and the slope about 5.7 degrees.
            const double gx = (e - w) / (2.0 * cellsize);
            const double gy = (n - s) / (2.0 * cellsize);
            const double angle = (gx == 0.0 && gy == 0.0) ? 0.0 : std::atan(std::sqrt(gx * gx + gy * gy)) * degreesPerRadian;
            double direction;
            // The direction points downhill. Ground rising to the east has gx > 0 and gy = 0,
            // giving 180 - 0 + 90 = 270, west; ground rising equally to the east and north gives
            // 180 - 45 + 90 = 225. The case gx = 0 is kept apart to avoid dividing by zero, and
            // flat ground gets 0.
            if (gx != 0.0)
                direction = 180.0 - std::atan(gy / gx) * degreesPerRadian + (gx / std::fabs(gx)) * 90.0;
            else
                direction = gy > 0.0 ? 180.0 : 0.0;
            set(i, j, angle, direction);
        }
    }
    // The first pass can reach a gap before the cells to its right or below have been filled; the
    // second gives such a cell another chance. Only cells with an elevation are filled, and one
    // that still has no neighbour with a value keeps nodata.
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 1; i <= nrows; ++i)
            for (int j = 1; j <= ncols; ++j) {
                if (z[i][j] == nodata) continue;
                if (aspect && aspect[i][j] == nodata) neighbourDirectionMean(aspect, i, j, nrows, ncols, nodata);
                if (slope && slope[i][j] == nodata) neighbourMean(slope, i, j, nrows, ncols, nodata);
            }
}

double gridMaximum(const double* const* grid, const RowColumnRange& ranges, int nrows, double nodata) {
    // Starting from nodata means that a domain without values returns nodata, and that nodata
    // cells inside a range do not raise the result as long as real values lie above it.
    double maximum = nodata;
    for (int r = 1; r <= nrows && r < static_cast<int>(ranges.size()); ++r) {
        const ColumnRange range = ranges[static_cast<std::size_t>(r)];
        for (int c = range.first; c <= range.last; ++c) maximum = std::max(maximum, grid[r][c]);
    }
    return maximum;
}

// Turns each soil code into its position in tableCodes, counted from 1, so that the grid can index
// the table. The codes of the whole domain are checked before the first one is replaced, so throw
// 32 leaves the grid unchanged.
void replaceSoilCodes(Logger& log, double** soil, const double* const* zone, int nrows, int ncols, double nodata,
                      std::span<const int> tableCodes, const std::string& fileName, const std::string& gridName) {
    // Replacement compares against this copy because new positions can equal codes still to come.
    // With table codes 2 and 1, cells of code 2 become 1; searching the changed grid for code 1
    // would then turn them back into 2.
    std::vector<std::vector<double>> copy(static_cast<std::size_t>(nrows) + 1);
    for (int r = 1; r <= nrows; ++r) copy[static_cast<std::size_t>(r)].assign(soil[r], soil[r] + ncols + 1);
    log << "1.: checking soil type codes" << "[end-entry]";
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) {
            // Only domain cells must have a known code. The replacement below covers the whole
            // grid, so a cell outside the domain that happens to hold a table code is changed too.
            if (!(zone[r][c] > nodata)) continue;
            int code = 0;
            // The fraction is dropped before the lookup, here and in the replacement, so 3.7
            // counts as code 3. A value that does not fit an int counts as unknown.
            const bool whole = truncatedInt(soil[r][c], code);
            if (!whole || std::find(tableCodes.begin(), tableCodes.end(), code) == tableCodes.end()) {
                log << "FATAL: \n-----------------------------------------------------------------------\n"
                    << "soil type " << soil[r][c] << " in grid " << fileName << " (" << gridName << ")\n"
                    << "is not present in the control file \n"
                    << "-----------------------------------------------------------------------\n\n" << "[end-entry]";
                throw 32;
            }
        }
    log << "2.:replacing soil type codes " << fileName << "[end-entry]";
    for (std::size_t k = 0; k < tableCodes.size(); ++k) {
        const int position = static_cast<int>(k) + 1;
        const int code = tableCodes[k];
        // A code that already equals its position needs no change, so the pass over the grid and
        // its log line are saved.
        if (code == position) continue;
        log << code << " replaced by " << position << " ..." << "[end-entry]";
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) {
                int old = 0;
                if (truncatedInt(copy[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)], old) && old == code)
                    soil[r][c] = position;
            }
    }
}
