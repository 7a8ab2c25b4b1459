// Writing model grids as records of netCDF-4 files through the netCDF object
// interface.

#include "framework/netcdf_grid_writer.h"

#include <netcdf>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <map>
#include <set>
#include <stdexcept>

#include "framework/file_errors.h"
#include "framework/replaced_file.h"
#include "shell/log/logger.h"

namespace {

// Each write opens its netCDF file, puts one record and closes it again, so no file handle
// outlives a call. A process-wide map, keyed by normalised path and guarded by a mutex, decides
// between creating and appending and holds the name under which the file can currently be opened.
// Creation lays out dimensions, coordinates and the chunked data variable before record 0;
// appending takes the length of "t" as the next index. Origin and coordinate spans must be set
// before the creating call, since appending ignores them. Failures of either path meet in one
// handler, which logs them and throws 26.
constexpr int deflateLevel = 9;
// Largest chunk of the data variable; a record larger than this is split
// along x into chunks of whole columns.
constexpr std::size_t largestChunkBytes = std::size_t{4} << 20;

// The files created by any writer in this run, each with the name its
// records go to: its temporary name while the run holds it.
std::mutex createdMutex;
// Hands out a reference to shared state, so a caller holds createdMutex for as long as it uses the
// map or an entry of it.
std::map<std::string, std::string>& createdInRun() {
    static std::map<std::string, std::string> files;
    return files;
}

// Different spellings of one path must give one key, or a second writer would replace the file
// instead of appending: "out/../a.nc" and "a.nc" meet here. The normalisation is purely textual,
// so symbolic links are not followed.
std::string fileKey(const std::string& fileName) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(fileName, ec);
    if (ec) return fileName;
    return absolute.lexically_normal().string();
}

void addUnits(const netCDF::NcVar& var, const std::string& units) { var.putAtt("units", units); }

}  // namespace

std::string netcdfVariableName(std::string_view fileName) {
    const auto slash = fileName.find_last_of("/\\");
    std::string_view base = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
    // The directory is already gone, so dots in it do no harm: "run.1/a_b.c.nc" gives "a_b" here
    // and "ab" at the end. Without a dot, find returns npos and the whole base stays.
    base = base.substr(0, base.find('.'));
    std::string name;
    for (char ch : base)
        if (ch != '_' && ch != '-') name += ch;
    return name;
}

std::string appendNcExtension(std::string_view fileName) { return std::string(fileName) + ".nc"; }

void NetcdfGridWriter::setOrigin(double xllcorner, double yllcorner, double cellsize) {
    xOrigin = xllcorner;
    yOrigin = yllcorner;
    cellSize = cellsize;
}

void NetcdfGridWriter::setLatitudes(std::span<const double> values) { latitudes = values; }
void NetcdfGridWriter::setLongitudes(std::span<const double> values) { longitudes = values; }
void NetcdfGridWriter::clearCoordinates() {
    latitudes = {};
    longitudes = {};
}

void NetcdfGridWriter::startNewRun() {
    std::lock_guard lock(createdMutex);
    createdInRun().clear();
}

void NetcdfGridWriter::writeGrid(bool doublePrecision, const double* doubleValues, const float* floatValues,
                                 const std::string& fileName, const std::string& variableName, int nrows, int ncols,
                                 double nodata) {
    const void* values = doublePrecision ? static_cast<const void*>(doubleValues) : static_cast<const void*>(floatValues);
    const std::string key = fileKey(fileName);
    bool create = false;
    bool another = false;
    std::string recordFile;
    {
        std::lock_guard lock(createdMutex);
        // Inserts only when the key is absent, so the test and the claim are one step under the
        // lock. The plain file name is a placeholder until createFile returns the name for later
        // records.
        const auto [entry, added] = createdInRun().try_emplace(key, fileName);
        create = added;
        recordFile = entry->second;
        // True only on this writer's first append to a file another writer created; the key then
        // joins ownFiles, so the warning comes once per writer and file.
        another = !create && std::find(ownFiles.begin(), ownFiles.end(), key) == ownFiles.end();
    }
    if (another && logger)
        *logger << "WARNING: " << fileName
                << " was created in this run by another model object; its records are appended to it"
                << "[end-entry]";
    if (create || another) ownFiles.push_back(key);
    openFailure = -1;
    try {
        // Checked inside the try, so that bad input also withdraws the claim made above and ends
        // as 26.
        if (!values || nrows < 1 || ncols < 1)
            throw std::runtime_error("no values for a grid of " + std::to_string(nrows) + " x " +
                                                      std::to_string(ncols) + " cells");
        if (create) {
            const std::string written = createFile(doublePrecision, values, fileName, variableName, nrows, ncols, nodata);
            std::lock_guard lock(createdMutex);
            createdInRun()[key] = written;
        } else {
            appendRecord(doublePrecision, values, recordFile, variableName, nrows, ncols);
        }
    } catch (const std::exception& e) {
        if (create) {
            // Not created after all: a later call may try again.
            std::lock_guard lock(createdMutex);
            createdInRun().erase(key);
            // The key removed is the one this call pushed last. A failed append withdraws nothing,
            // because the file still exists.
            ownFiles.pop_back();
        }
        // A file that could not be opened or created also names the
        // system's reason and the full path.
        if (logger)
            *logger << "FATAL: error creating " << fileName << " for writing in netCDF: "
                    << std::string(e.what()).substr(0, std::string(e.what()).find('\n'))
                    << (openFailure >= 0 ? openFailureReason(fileName, openFailure) : std::string())
                    << "[end-entry]";
        throw 26;
    }
}

std::string NetcdfGridWriter::createFile(bool doublePrecision, const void* values, const std::string& fileName,
                                  const std::string& variableName, int nrows, int ncols, double nodata) {
    using namespace netCDF;
    const auto nx = static_cast<std::size_t>(ncols);
    const auto ny = static_cast<std::size_t>(nrows);
    // The file is built under a temporary name and takes its name once it
    // is complete: a failed or killed run leaves an earlier file of that
    // name as it was.  While the run holds its outputs, the file waits under
    // its temporary name, to which the later records of the run go, until
    // the end of the run.
    ReplacedFile output(fileName);
    // The optional lets the constructor run inside the try while the file lives on after it.
    // Declared after output, it is also destroyed first, so an exception closes the file before
    // output is cleaned up.
    std::optional<NcFile> opened;
    // Clears any stale value, so that a nonzero errno in the handler stems from this opening.
    errno = 0;
    try {
        opened.emplace(output.writeName(), NcFile::replace, NcFile::nc4);
    } catch (const exceptions::NcException&) {
        openFailure = errno;
        throw;
    }
    NcFile& file = *opened;
    const NcDim xDim = file.addDim("x", nx);
    const NcDim yDim = file.addDim("y", ny);
    // A dimension added without a size is unlimited, which lets appendRecord lengthen it.
    const NcDim tDim = file.addDim("t");

    std::vector<double> axis(nx);
    for (std::size_t i = 0; i < nx; ++i) axis[i] = xOrigin + static_cast<double>(i) * cellSize;
    const NcVar xVar = file.addVar("x", ncDouble, xDim);
    xVar.setCompression(false, true, deflateLevel);
    xVar.putVar(axis.data());
    addUnits(xVar, "m East of reference point");

    axis.resize(ny);
    // Runs from north to south: 3 rows, origin 0 and cell size 50 give 100, 50, 0.
    for (std::size_t j = 0; j < ny; ++j) axis[j] = yOrigin + static_cast<double>(ny - 1 - j) * cellSize;
    const NcVar yVar = file.addVar("y", ncDouble, yDim);
    yVar.setCompression(false, true, deflateLevel);
    yVar.putVar(axis.data());
    addUnits(yVar, "m North of reference point");

    const NcVar tVar = file.addVar("t", ncDouble, tDim);
    const double first = 0.0;
    tVar.putVar({0}, {1}, &first);

    const std::vector<NcDim> plane{xDim, yDim};
    auto coordinate = [&](const char* name, std::span<const double> v, const char* units) {
        if (v.empty()) return;
        // putVar reads nx * ny values through a bare pointer, so a shorter span would be read past
        // its end. An empty span just omits the variable.
        if (v.size() < nx * ny)
            throw std::runtime_error(std::string("too few values for \"") + name + "\"");
        const NcVar var = file.addVar(name, ncDouble, plane);
        var.setCompression(false, true, deflateLevel);
        var.putVar(v.data());
        addUnits(var, units);
    };
    coordinate("lat", latitudes, "degrees north");
    coordinate("lon", longitudes, "degrees east");

    const NcVar data = file.addVar(variableName, doublePrecision ? NcType(ncDouble) : NcType(ncFloat), {tDim, xDim, yDim});
    const std::size_t valueBytes = doublePrecision ? sizeof(double) : sizeof(float);
    // Whole columns are kept together while they fit. For doubles, 2000 rows by 3000 columns give
    // columnValues 2000 and 4194304 / 16000 = 262 columns, hence 12 chunks per record; a 100 x 100
    // grid is clamped to a single chunk.
    const std::size_t columnValues = std::max<std::size_t>(1, std::min(ny, largestChunkBytes / valueBytes));
    const std::size_t columns =
        std::clamp<std::size_t>(largestChunkBytes / (columnValues * valueBytes), std::size_t{1}, nx);
    std::vector<std::size_t> chunk{1, columns, columnValues};
    // Chunking and compression must be fixed before the first values are written.
    data.setChunking(NcVar::nc_CHUNKED, chunk);
    data.setCompression(false, true, deflateLevel);
    data.putAtt("missing_value", ncDouble, nodata);
    const std::vector<std::size_t> start{0, 0, 0}, count{1, nx, ny};
    if (doublePrecision)
        data.putVar(start, count, static_cast<const double*>(values));
    else
        data.putVar(start, count, static_cast<const float*>(values));
    // Closed explicitly so that the data is complete on disk before the file is renamed, and a
    // failing close still throws.
    file.close();
    if (output.holdUntilRunEnds()) return output.writeName();
    if (const int error = output.commit(); error != 0)
        throw std::runtime_error(std::string("cannot give the file its name: ") + std::strerror(error));
    return fileName;
}

void NetcdfGridWriter::appendRecord(bool doublePrecision, const void* values, const std::string& fileName,
                                    const std::string& variableName, int nrows, int ncols) {
    using namespace netCDF;
    std::optional<NcFile> opened;
    errno = 0;
    try {
        opened.emplace(fileName, NcFile::write);
    } catch (const exceptions::NcException&) {
        openFailure = errno;
        throw;
    }
    NcFile& file = *opened;
    const NcDim tDim = file.getDim("t");
    if (tDim.isNull()) throw std::runtime_error("no dimension \"t\"");
    // With records 0 to 2 present the size is 3, the index of the new record.
    const std::size_t k = tDim.getSize();
    const NcVar tVar = file.getVar("t");
    const NcVar data = file.getVar(variableName);
    if (tVar.isNull() || data.isNull())
        throw std::runtime_error("no variable \"t\" or \"" + variableName + "\"");
    // A record of another geometry does not fit the file.
    const auto dims = data.getDims();
    // The order is t, x, y, so columns are compared first; a 10 x 12 grid is refused by a 12 x 10
    // file despite equal cell counts. This precedes both writes, so a refused grid adds no record.
    if (dims.size() != 3 || dims[1].getSize() != static_cast<std::size_t>(ncols) ||
        dims[2].getSize() != static_cast<std::size_t>(nrows))
        throw std::runtime_error("the grid of " + std::to_string(nrows) + " rows and " + std::to_string(ncols) +
                                          " columns does not fit the variable \"" + variableName + "\"");
    const double index = static_cast<double>(k);
    // Writing at index k extends "t" by one; the data then fills the same record.
    tVar.putVar({k}, {1}, &index);
    const std::vector<std::size_t> start{k, 0, 0},
        count{1, static_cast<std::size_t>(ncols), static_cast<std::size_t>(nrows)};
    // The variable keeps the type it was created with; netCDF converts values of the other
    // precision.
    if (doublePrecision)
        data.putVar(start, count, static_cast<const double*>(values));
    else
        data.putVar(start, count, static_cast<const float*>(values));
    file.close();
}
