// Writing grid files: ASCII ("%g" values, or round-trip digits for a stored
// state, under a six-line header), binary single or double precision with the
// statistics of the domain cells in the header, or a netCDF record.  Every
// write and the close are checked; a grid file takes its name only once it is
// complete.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/file_errors.h"
#include "framework/modelobject.h"
#include "framework/parallel_loops.h"
#include "framework/replaced_file.h"
#include "framework/row_text_batches.h"
#include "shell/log/logger.h"
#include "shell/signals/signals.h"

namespace {

// The work of formatting one value in the units of parallelPays.
constexpr long long formattedValueWork = 8;

template <typename... Parts>
void logEntry(Logger* log, const Parts&... parts) {
    if (!log) return;
    ((*log << parts), ...);
    *log << "[end-entry]";
}

}  // namespace

void modelobject::writeGrid(std::string_view fileName, double* const* grid, bool ascii, bool doublePrecision,
                            bool netcdf, bool roundTripDigits) {
    writeGridFile(fileName, grid, ascii, doublePrecision, netcdf, false, roundTripDigits);
}

void modelobject::writeMaskedGrid(std::string_view fileName, double** grid, bool ascii, bool doublePrecision,
                                  bool netcdf) {
    writeGridFile(fileName, grid, ascii, doublePrecision, netcdf, true, false);
}

void modelobject::writeGridFile(std::string_view fileName, double* const* grid, bool ascii, bool doublePrecision,
                                bool netcdf, bool masked, bool roundTripDigits) {
    SigintIgnoredWhileWriting sigint(SigintIgnoredWhileWriting::Afterwards::reinstallHandler);
    std::string name(fileName);
    prefixRelativePath(outputDirectory, name);
    if (netcdf) {
        writeNetcdfGridRecord(name, grid, doublePrecision);
        return;
    }

    // The domain columns of a row: all of them without a range table; a last
    // column of 0 or less means none.
    auto rangeOf = [&](int r) -> ColumnRange {
        if (!rowColumnRange) return ColumnRange{1, ncols};
        if (r < 0 || static_cast<std::size_t>(r) >= rowColumnRange->size()) return ColumnRange{0, -1};
        return (*rowColumnRange)[static_cast<std::size_t>(r)];
    };
    auto mask = [&](double* row, int r) {
        const ColumnRange range = rangeOf(r);
        if (range.last <= 0) {
            for (int c = 1; c <= ncols; ++c) row[c] = nodata_value;
            return;
        }
        for (int c = 1; c < range.first && c <= ncols; ++c) row[c] = nodata_value;
        for (int c = range.last + 1; c <= ncols; ++c) row[c] = nodata_value;
    };

    // The grid goes to a temporary file that takes the grid's name once it
    // is complete; on any failure it is removed and an earlier file of that
    // name stays as it was.
    ReplacedFile output(name);
    int error = 0;
    if (ascii) {
        FileHandle file = openFileHandle(output.writeName(), "w", error);
        if (!file) {
            logEntry(logger, "FATAL: error creating ", name, " for writing in text mode.",
                     openFailureReason(name, error));
            throw 26;
        }
        std::string header = "ncols\t" + std::to_string(ncols) + "\nnrows\t" + std::to_string(nrows) + "\nxllcorner\t";
        appendHeaderNumber(header, xllcorner);
        header += "\nyllcorner\t";
        appendHeaderNumber(header, yllcorner);
        header += "\ncellsize\t";
        appendHeaderNumber(header, cellsize);
        header += "\nnodata_value\t";
        appendHeaderNumber(header, nodata_value);
        header += '\n';
        if (std::fwrite(header.data(), 1, header.size(), file.get()) != header.size()) writeError(name, 18);

        // The rows are formatted in batches, the rows of a batch in parallel
        // when the grid is large enough to pay, and go out in order.
        char nullValue[generalTextBytes];
        const std::size_t nullLength =
            masked ? static_cast<std::size_t>(formatGeneral(nullValue, nodata_value) - nullValue) : 5;
        if (!masked) std::memcpy(nullValue, "-9999", 5);
        const std::size_t rowTextBytes = static_cast<std::size_t>(std::max(ncols, 0)) * (generalTextBytes + 1) + 1;
        const bool parallel = parallelPays(cellCount(1, nrows, ncols), formattedValueWork);
        writeRowTextsInBatches(
            nrows, rowTextBytes, parallel,
            [&](int r, char* p) {
                double* row = grid[r];
                if (row && masked) mask(row, r);
                for (int c = 1; c <= ncols; ++c) {
                    if (row && roundTripDigits) {
                        p = formatRoundTrip(p, row[c]);
                    } else if (row) {
                        p = formatGeneral(p, row[c]);
                    } else {
                        std::memcpy(p, nullValue, nullLength);
                        p += nullLength;
                    }
                    *p++ = c < ncols ? '\t' : '\n';
                }
                if (ncols < 1) *p++ = '\n';
                return p;
            },
            [&](const char* text, std::size_t length) {
                if (std::fwrite(text, 1, length, file.get()) != length) writeError(name, 18);
            });
        closeAndCommit(logger, file, output);
        return;
    }

    FileHandle file = openFileHandle(output.writeName(), "wb", error);
    if (!file) {
        logEntry(logger, "FATAL: error creating ", name, " for writing in binary mode.",
                 openFailureReason(name, error));
        throw 26;
    }
    // Long rows go straight to the file, short ones through a large buffer.
    const std::size_t rowBytes = static_cast<std::size_t>(std::max(ncols, 0)) * (doublePrecision ? 8 : 4);
    if (rowBytes >= 4096)
        std::setvbuf(file.get(), nullptr, _IONBF, 0);
    else
        std::setvbuf(file.get(), nullptr, _IOFBF, outputChunkBytes);
    gridHeader = {static_cast<double>(ncols), static_cast<double>(nrows), xllcorner, yllcorner, cellsize, nodata_value,
                  0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    const bool single = !doublePrecision;
    std::vector<float> floats;
    auto writeValues = [&](const double* values, std::size_t count) {
        if (!writeBinaryValues(file.get(), values, count, single, floats)) writeError(name, 18);
    };
    writeValues(binaryHeaderValues(gridHeader, single).data(), 12);

    resetStatistics(nodata_value);
    double** weights = relCellArea;
    if (!weights && gridRegistry) {
        const int index = findGrid("RelCellArea", false);
        if (index > 0) weights = (*gridRegistry)[index].grid;
    }
    const std::vector<double> nullRow(static_cast<std::size_t>(ncols) + 1, nodata_value);
    for (int r = 1; r <= nrows; ++r) {
        double* row = grid[r];
        if (row) {
            if (masked) mask(row, r);
            const ColumnRange range = rangeOf(r);
            if (range.last > 0)
                addRowToStatistics(row, weights ? weights[r] : nullptr, std::max(range.first, 1),
                                   std::min(range.last, ncols));
            else
                addRowToStatistics(row, nullptr, 1, ncols);
        }
        writeValues((row ? row : nullRow.data()) + 1, static_cast<std::size_t>(ncols));
    }
    const GridStatistics s = getStatistics();
    const double statistics[6] = {s.count, s.minimum, s.maximum, s.sum, s.mean, s.standardDeviation};
    std::copy(std::begin(statistics), std::end(statistics), gridHeader.begin() + 6);
    if (std::fseek(file.get(), single ? 6 * sizeof(float) : 6 * sizeof(double), SEEK_SET) != 0) writeError(name, 18);
    writeValues(statistics, 6);
    closeAndCommit(logger, file, output);
}
