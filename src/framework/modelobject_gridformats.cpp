// The netCDF and image branches of the grid and stack files: netCDF input
// slices placed on the model grid by the georeference (1:1, or resampled
// about the centre of their lower-left cell), GIF images decoded, resampled
// and mapped to values, and grids and stacks written as netCDF records.

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/gif_grid_reader.h"
#include "framework/modelobject.h"
#include "framework/netcdf_grid_reader.h"
#include "framework/netcdf_grid_writer.h"
#include "shell/log/logger.h"

namespace {

template <typename... Parts>
void logEntry(Logger* log, const Parts&... parts) {
    if (!log) return;
    ((*log << parts), ...);
    *log << "[end-entry]";
}

// Default placement of an image without georeference.
constexpr double defaultImageXOrigin = 255000.0;
constexpr double defaultImageYOrigin = -160000.0;
constexpr double defaultImagePixelSize = 1000.0;
// The georeference that asks for a netCDF grid of the model's own geometry.
constexpr double cellByCellGeoreference = 9999.0;

// Clears the writer's latitudes and longitudes when the write is over.
struct CoordinatesInUse {
    NetcdfGridWriter& writer;
    ~CoordinatesInUse() { writer.clearCoordinates(); }
};

}  // namespace

void modelobject::closeNetcdfInputs() {
    if (netcdfReader) netcdfReader->closeAll();
}

void modelobject::readNetcdfGridInto(const std::string& fileName, const std::string& variablePart, double** grid) {
    if (!netcdfReader) netcdfReader = std::make_shared<NetcdfGridReader>(logger);
    std::string text = fileName + variablePart;
    const bool cellByCell = gifXOrigin == cellByCellGeoreference && gifYOrigin == cellByCellGeoreference &&
                            gifPixelSize == cellByCellGeoreference;
    // Without a cell size there is nothing to resample with: such a grid can
    // only be taken cell by cell.
    const bool withoutGeoreference = !(gifPixelSize > 0.0);
    // The slice's size is checked against the model grid before it is read:
    // cell by cell it must be the model's; resampled it may hold only as many
    // cells as an input grid may.
    const auto checkSize = [&](int ny, int nx) {
        if ((cellByCell || withoutGeoreference) && (ny != nrows || nx != ncols)) {
            logEntry(logger, "FATAL: error assigning cell values from a netCDF file to Brimo grids from file ", text,
                     ". number of columns (", nx, ") and/or rows (", ny, ") in nc-file not matching those in Brimo (",
                     ncols, " and ", nrows, " resp.).\n",
                     " If the error occurs in interpolation method 9, please define xllcorner, yllcorner and cellsize "
                     "in the x-, y- and z header rows of the input file for interpolation");
            throw 22;
        }
        const std::int64_t limit = largestInputGridCells(nrows, ncols);
        if (static_cast<std::int64_t>(ny) * nx > limit) {
            logEntry(logger, "FATAL: the netCDF grid ", fileName + variablePart, " of ", ny, " rows and ", nx,
                     " columns holds more than the ", limit, " cells an input grid may hold for a model grid of ",
                     nrows, " rows and ", ncols, " columns");
            throw 26;
        }
    };
    int ny = 0, nx = 0;
    AllocationPurpose purpose("the netCDF grid " + fileName + variablePart);
    const std::vector<double> values = netcdfReader->readGrid(text, ny, nx, nodata_value, checkSize);
    const auto at = [&](int i, int j) {
        return values[static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(ny) + static_cast<std::size_t>(i - 1)];
    };
    // Missing values (and those not a number) are nodata already; an
    // infinite one is no value of a cell.
    for (int j = 1; j <= nx; ++j)
        for (int i = 1; i <= ny; ++i) {
            if (!std::isinf(at(i, j))) continue;
            logEntry(logger, "FATAL: error reading netCDF grid ", fileName + variablePart, " (the value ", at(i, j),
                     " in row ", i, ", column ", j, " is not a finite number)");
            throw 22;
        }

    if (cellByCell || withoutGeoreference) {
        for (int r = 1; r <= nrows; ++r) {
            if (!grid[r]) continue;
            for (int c = 1; c <= ncols; ++c) {
                const bool outside = gifGrid && gifGrid[r] && gifGrid[r][c] == nodata_value;
                grid[r][c] = outside ? nodata_value : at(r, c);
            }
        }
        return;
    }
    // The georeference gives the centre of the lower-left cell.
    resampleToModelGrid(at, nx, ny, gifXOrigin - gifPixelSize / 2, gifYOrigin - gifPixelSize / 2, gifPixelSize, grid,
                        ncols, nrows, xllcorner, yllcorner, cellsize, gifGrid);
}

void modelobject::readGifGridInto(const std::string& fileName, double** grid) {
    GifGridReader reader(fileName);
    int width = 0, height = 0;
    OwnedGrid image;
    try {
        reader.readHeader(width, height);
        // The screen is decoded whole before it is placed: it may hold only
        // as many pixels as an input grid may for this model grid.
        const std::int64_t limit = largestInputGridCells(nrows, ncols);
        if (static_cast<std::int64_t>(width) * height > limit)
            throw GifDecodeError("a logical screen of " + std::to_string(width) + " x " + std::to_string(height) +
                                 " pixels is more than the " + std::to_string(limit) +
                                 " pixels an input grid may hold for a model grid of " + std::to_string(nrows) +
                                 " rows and " + std::to_string(ncols) + " columns");
        AllocationPurpose purpose("the pixels of the GIF image " + fileName);
        image = makeGrid(1, height, 1, width, height);
        reader.decode(image.rows());
    } catch (const GifDecodeError& e) {
        logEntry(logger, "FATAL: error reading GIF ", fileName, " (", std::string(e.what()), ")");
        throw 22;
    }
    if (gifXOrigin == 0.0) gifXOrigin = defaultImageXOrigin;
    if (gifYOrigin == 0.0) gifYOrigin = defaultImageYOrigin;
    if (gifPixelSize == 0.0) gifPixelSize = defaultImagePixelSize;
    double** pixels = image.rows();
    const auto at = [pixels](int i, int j) { return pixels[i][j]; };
    resampleToModelGrid(at, width, height, gifXOrigin, gifYOrigin, gifPixelSize, grid, ncols, nrows, xllcorner,
                        yllcorner, cellsize, gifGrid);
    GifGridReader::mapPixelValues(grid, 1, ncols, 1, nrows, gifFactorBelow, gifExponentBelow, gifThreshold,
                                  gifFactorAbove, gifExponentAbove);
}

namespace {

// A grid's values column by column, rows from north to south.
template <typename T, typename Cell>
std::vector<T> columnsOf(int nrows, int ncols, Cell&& cell) {
    std::vector<T> values(static_cast<std::size_t>(nrows) * static_cast<std::size_t>(ncols));
    std::size_t k = 0;
    for (int c = 1; c <= ncols; ++c)
        for (int r = 1; r <= nrows; ++r) values[k++] = static_cast<T>(cell(r, c));
    return values;
}

// Hands the writer the latitudes and longitudes of the standard grids
// "latitude" and "longitude" when the registry's entry 1 marks them; the
// vectors keep the values for the write.
void setCoordinates(NetcdfGridWriter& writer, const GridRegistry* registry, int nrows, int ncols, double nodata,
                    std::vector<double>& latitudes, std::vector<double>& longitudes) {
    if (!registry || !(*registry)[1].isUsed()) return;
    const GridRegistryEntry& zone = (*registry)[1];
    auto coordinateGrid = [&](bool flag, int index, std::vector<double>& values) {
        if (!flag || index < 1 || index > GridRegistry::lastUsableEntry) return false;
        double** g = (*registry)[index].grid;
        if (!g) return false;
        values = columnsOf<double>(nrows, ncols, [&](int r, int c) { return g[r] ? g[r][c] : nodata; });
        return true;
    };
    if (coordinateGrid(zone.latitudeFlag, zone.latitudeIndex, latitudes)) writer.setLatitudes(latitudes);
    if (coordinateGrid(zone.longitudeFlag, zone.longitudeIndex, longitudes)) writer.setLongitudes(longitudes);
}

// Writes one record of the cells' values in the precision asked for.
template <typename Cell>
void writeRecord(NetcdfGridWriter& writer, bool doublePrecision, const std::string& ncName,
                 const std::string& variable, int nrows, int ncols, double nodata, Cell&& cell) {
    if (doublePrecision) {
        const auto values = columnsOf<double>(nrows, ncols, cell);
        writer.writeGrid(true, values.data(), nullptr, ncName, variable, nrows, ncols, nodata);
    } else {
        const auto values = columnsOf<float>(nrows, ncols, cell);
        writer.writeGrid(false, nullptr, values.data(), ncName, variable, nrows, ncols, nodata);
    }
}

}  // namespace

void modelobject::writeNetcdfGridRecord(const std::string& fileName, double* const* grid, bool doublePrecision) {
    if (!netcdfWriter) netcdfWriter = std::make_shared<NetcdfGridWriter>(logger);
    NetcdfGridWriter& writer = *netcdfWriter;
    writer.setOrigin(xllcorner, yllcorner, cellsize);
    std::vector<double> latitudes, longitudes;
    CoordinatesInUse inUse{writer};
    setCoordinates(writer, gridRegistry, nrows, ncols, nodata_value, latitudes, longitudes);
    writeRecord(writer, doublePrecision, appendNcExtension(fileName), netcdfVariableName(fileName), nrows, ncols,
                nodata_value, [&](int r, int c) { return grid && grid[r] ? grid[r][c] : nodata_value; });
}

void modelobject::writeNetcdfStackRecords(const std::string& fileName, double*** stack, int topLevel,
                                          bool doublePrecision) {
    // The stack's rows as the row writer takes them, the levels of a cell together.
    const auto levels = static_cast<std::size_t>(std::max(topLevel, 0)) + 1;
    writeNetcdfStackRowRecords(
        fileName,
        [&](int r, double* values) {
            for (int c = 1; c <= ncols; ++c)
                for (std::size_t k = 0; k < levels; ++k)
                    values[static_cast<std::size_t>(c - 1) * levels + k] =
                        stack && stack[r] ? stack[r][c][k] : nodata_value;
        },
        topLevel, doublePrecision);
}

void modelobject::writeNetcdfStackRowRecords(const std::string& fileName, const StackRowFill& fill, int topLevel,
                                             bool doublePrecision) {
    if (!netcdfWriter) netcdfWriter = std::make_shared<NetcdfGridWriter>(logger);
    NetcdfGridWriter& writer = *netcdfWriter;
    writer.setOrigin(xllcorner, yllcorner, cellsize);
    std::vector<double> latitudes, longitudes;
    CoordinatesInUse inUse{writer};
    setCoordinates(writer, gridRegistry, nrows, ncols, nodata_value, latitudes, longitudes);
    const std::string ncName = appendNcExtension(fileName);
    const std::string variable = netcdfVariableName(fileName);
    const auto levels = static_cast<std::size_t>(std::max(topLevel, 0)) + 1;
    std::vector<double> row(levels * static_cast<std::size_t>(std::max(ncols, 0)));
    int filledRow = 0;
    // One record per level, levels in ascending order; each row made anew
    // for every level.
    for (int k = 0; k <= topLevel; ++k) {
        filledRow = 0;
        writeRecord(writer, doublePrecision, ncName, variable, nrows, ncols, nodata_value, [&](int r, int c) {
            if (r != filledRow) {
                fill(r, row.data());
                filledRow = r;
            }
            return row[static_cast<std::size_t>(c - 1) * levels + static_cast<std::size_t>(k)];
        });
    }
}
