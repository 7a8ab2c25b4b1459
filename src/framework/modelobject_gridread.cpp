// Reading grid files: opening with retries, format recognition, header check
// against the model grid, values straight into the rows or resampled, and the
// filling of holes inside the model domain.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/file_errors.h"
#include "framework/modelobject.h"
#include "framework/parallel_loops.h"
#include "framework/replaced_file.h"
#include "shell/log/logger.h"
#include "shell/signals/signals.h"

namespace {

// Brings a grid file onto the model grid and fails with a logged message and an integer code when
// it can't. Control runs in a fixed order: open with retries, recognise the format from the first
// bytes, take the header into the shared gridHeader, compare it with the model's geometry, then
// place the values. Matching files go straight into the rows, others through a temporary array
// that is resampled, and netCDF and GIF files go to their own readers once this handle is closed.
// Hole filling comes last, because it needs finished values and the zone grid in registry entry 1.
constexpr int openingAttempts = 6;
// Six attempts have five pauses between them, so a file that stays unavailable delays the caller
// by about one second before code 21 is thrown.
constexpr int openingPauseMs = 200;
// Bounds the search for a replacement value: ring 10 reaches ten rows up and down and, in its
// lowest row, twenty columns to either side. A hole with no value within that reach ends the read
// with code 25.
constexpr int holeSearchRings = 10;

// Without a logger the message is dropped, but the callers' throw statements stand outside this
// function, so errors still take effect.
template <typename... Parts>
void logEntry(Logger* log, const Parts&... parts) {
    if (!log) return;
    ((*log << parts), ...);
    *log << "[end-entry]";
}

// Frees a freshly allocated grid unless the read succeeded.
struct FreshGridGuard {
    // Held by reference because the matrix is released through the same model object that
    // allocated it.
    modelobject& owner;
    // Null means there is nothing to release. It is set when the read allocates its own matrix and
    // reset once the result is ready to hand over; a matrix supplied by the caller is never put
    // here.
    double** grid = nullptr;
    // The bounds must equal those given to matrix(), since a partial read allocates rows that need
    // not start at 1.
    int first = 0, last = -1, columns = 0;
    // Also runs while an exception unwinds the stack, which is how the throw statements in
    // readGridRows avoid leaking the matrix.
    ~FreshGridGuard() {
        if (grid) owner.free_matrix(grid, first, last, 1, columns);
    }
};

// Must pass before the dimensions are cast to int and before the cell size is used as a divisor or
// step. The nodata value in element 5 is not examined here.
bool headerUsable(const std::array<double, 12>& h) {
    // NaN fails both comparisons and is thus refused. Fractions are accepted because the later
    // cast truncates them: 100.7 columns become 100, and the upper bound leaves room for a
    // fraction on the largest dimension.
    auto dimension = [](double v) { return v >= 1.0 && v < largestGridDimension + 1.0; };
    return dimension(h[0]) && dimension(h[1]) && std::isfinite(h[2]) && std::isfinite(h[3]) && std::isfinite(h[4]) &&
           h[4] > 0.0;
}

// Returns a finite number or throws 22; row and column serve the message alone.
double readAsciiValue(Logger* logger, TextScanner& text, const std::string& fileName, int row, int column) {
    double v = 0.0;
    const bool read = text.readDouble(v);
    if (read && std::isfinite(v)) return v;
    if (logger) {
        *logger << "FATAL: error reading ascii grid " << fileName << " in ASCII-Format in row " << row << ", col "
                << column;
        // "nan" and "inf" are numbers to the scanner, but no value of a cell.
        std::string word;
        // The order of these tests matters: a number that was read but is not finite comes first,
        // then the word on which number parsing stopped, and only when no word is left is a read
        // failure told apart from the end of the text.
        if (read)
            *logger << " (the value " << v << " is not a finite number)";
        else if (text.readWord(word))
            *logger << " (\"" << word << "\" is no number)";
        else if (text.failed())
            *logger << " (the file could not be read on)";
        else
            *logger << " (the file ends before this cell)";
        *logger << "[end-entry]";
    }
    // Stands outside the logger test so that a bad value stops the read even when nothing can be
    // logged.
    throw 22;
}

void warnFurtherValues(Logger* logger, TextScanner& text, const std::string& fileName, int rows, int columns) {
    // The grid holds the cells its header declares, read in order; a further
    // number is passed over, and said once, since the header may declare
    // fewer rows or columns than the file was meant to hold.
    double extra = 0.0;
    // Valid only after the last declared cell has been read. One probe is enough, and trailing
    // text that does not parse as a number brings no warning.
    if (!text.readDouble(extra)) return;
    logEntry(logger, "WARNING: ascii grid ", fileName, " holds more values than its header declares (", rows,
             " rows of ", columns, " columns); only the values of these cells are read");
}

// Checks one row as it came from the file, before nodata mapping. The pointer must address column
// 1, so callers with one-based rows pass row + 1; the message adds 1 to the zero-based index to
// name the column. The first bad value throws 22.
template <typename T>
void refuseNonFinite(Logger* logger, const T* values, std::size_t count, const char* message,
                     const std::string& fileName, int row) {
    for (std::size_t k = 0; k < count; ++k) {
        if (std::isfinite(values[k])) continue;
        logEntry(logger, message, fileName, " (the value ", static_cast<double>(values[k]), " in row ", row,
                 ", column ", k + 1, " is not a finite number)");
        throw 22;
    }
}

// One WARNING for a grid file of another geometry than the model grid: its
// header (xllcorner and yllcorner floored, as they are used), the model
// grid's, and how many domain cells got no value from the resampling or lie
// outside the file and take the value of its nearest edge.
void warnResampled(Logger* logger, const std::string& fileName, double* const* grid,
                   const std::array<double, 12>& gridHeader, const GridHeader& model, double* const* domain) {
    // The counting below serves the message alone, so it is skipped when there is no logger.
    if (!logger) return;
    const int nrows = model.nrows, ncols = model.ncols;
    const double xllcorner = model.xllcorner, yllcorner = model.yllcorner, cellsize = model.cellsize;
    const double nodata_value = model.nodata_value;
    // The cells of the model domain (every cell while there is no zone grid
    // yet), and of them those whose sampling point lies outside the file and
    // those that take no value.
    if (domain == grid) domain = nullptr;
    // The file's extent runs from its lower-left corner to corner plus count times cell size: x0 =
    // 1000 with 10 columns of 50 gives x1 = 1500.
    const double x0 = gridHeader[2], y0 = gridHeader[3], s = gridHeader[4];
    const double x1 = x0 + gridHeader[0] * s, y1 = y0 + gridHeader[1] * s;
    long cells = 0, outside = 0, withoutValue = 0;
    for (int r = 1; r <= nrows; ++r) {
        if (!grid[r]) continue;
        // Row 1 is the northernmost, so y falls as r rises. With 3 rows, yllcorner 100 and
        // cellsize 50, row 1 is tested at 200 and row 3 at 100, the lower edge of the cell.
        const double y = yllcorner + (nrows - r) * cellsize;
        for (int c = 1; c <= ncols; ++c) {
            // Cells outside the model domain are left out of all three counts, as their values do
            // not matter to the run's domain.
            if (domain && (!domain[r] || domain[r][c] == nodata_value)) continue;
            ++cells;
            const double x = xllcorner + (c - 1) * cellsize;
            // The upper and right edges are exclusive: a point exactly on x1 or y1 already counts
            // as outside. This count is independent of the next one, so a cell can appear in both.
            if (x < x0 || x >= x1 || y < y0 || y >= y1) ++outside;
            if (grid[r][c] <= -9999.0) ++withoutValue;
        }
    }
    // Fifteen significant digits without trailing zeros keep large coordinates readable: 255000.0
    // is printed as 255000, where default stream formatting could round longer values.
    const auto number = [](double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%.15g", v);
        return std::string(text);
    };
    const auto header = [&](double cols, double rows, double x, double y, double size) {
        return "(ncols " + number(cols) + ", nrows " + number(rows) + ", xllcorner " + number(x) + ", yllcorner " +
               number(y) + ", cellsize " + number(size) + ")";
    };
    *logger << "WARNING: the grid " << fileName << " "
            << header(gridHeader[0], gridHeader[1], gridHeader[2], gridHeader[3], gridHeader[4])
            << " differs from the model grid " << header(ncols, nrows, xllcorner, yllcorner, cellsize)
            << " and is resampled onto it by its coordinates: of the " << cells
            << (domain ? " domain cells " : " cells ") << withoutValue << " get no value from it and " << outside
            << " lie outside it (they take the value of its nearest edge)" << "[end-entry]";
}

}  // namespace

// The corners are passed as stored, whereas those in gridHeader are floored during a read.
GridHeader modelobject::modelGridHeader() const {
    return GridHeader{ncols, nrows, xllcorner, yllcorner, cellsize, nodata_value};
}

void modelobject::readGrid(std::string_view fileName, double**& grid, int fillMode, bool allocate, bool verbose,
                           double fillValue, bool fillFromNeighbours, bool readAllRows, bool haloRows) {
    // The range of rows read is not passed on by this overload. With allocate set, a partial read
    // yields a matrix holding just those rows, so a caller must not assume rows 1 to nrows exist
    // unless readAllRows is set. If the read throws, the caller's pointer keeps its old value.
    int first = 0, last = 0;
    grid = readGridRows(fileName, grid, allocate, fillMode, verbose, fillValue, fillFromNeighbours, readAllRows,
                        haloRows, first, last);
}

void modelobject::readGrid(std::string_view fileName, OwnedGrid& grid, int fillMode, bool verbose, double fillValue,
                           bool fillFromNeighbours) {
    // An existing grid is reused and must cover the whole model grid. A new one starts as nodata,
    // so it has defined contents even if the read fails before placing a value.
    if (!grid) {
        grid = makeGrid(1, nrows, 1, ncols, nrows);
        fillGridRows(grid.rows(), 1, nrows, 1, ncols, [nodata = nodata_value](int, int) { return nodata; });
    }
    // Allocation is off because the OwnedGrid keeps ownership, and readAllRows is on, so the range
    // is always the full 1 to nrows. A failed read can leave the grid partly overwritten.
    int first = 0, last = 0;
    readGridRows(fileName, grid.rows(), false, fillMode, verbose, fillValue, fillFromNeighbours, true, false, first,
                 last);
}

// The try block spans the whole body, so an allocation failure at any step becomes code 81.
// Integer codes thrown inside pass through, as the handler catches std::bad_alloc alone. On
// success the caller owns a matrix allocated here, and firstRead and lastRead tell which rows it
// has.
double** modelobject::readGridRows(std::string_view fileName, double** grid, bool allocate, int fillMode, bool verbose,
                                   double fillValue, bool fillFromNeighbours, bool readAllRows, bool haloRows,
                                   int& firstRead, int& lastRead) try {
    SigintIgnoredWhileWriting sigint(SigintIgnoredWhileWriting::Afterwards::reinstallHandler);

    // A netCDF name carries its variable and step after "<".
    std::string name(fileName);
    std::string variablePart;
    // Splitting comes before the directory prefix and the opening, which need the bare file name:
    // "a.nc<v" gives "a.nc" and "<v". The "<" stays with the second part so that joining both
    // restores the full name. A "<" in first position is left in the name.
    if (const auto lt = name.find('<'); lt != std::string::npos && lt != 0) {
        variablePart = name.substr(lt);
        name.resize(lt);
    }
    prefixRelativePath(inputDirectory, name);
    // A stored state left part way through taking its names in that folder
    // is completed (or refused) before anything of it is read.
    requireWholeStoredState(logger, name);

    FileHandle file;
    // The loop has no condition of its own: it ends with an open file or with the throw when no
    // retries are left.
    for (int attempt = 1;; ++attempt) {
        int openError = 0;
        file = openFileHandle(name, "rb", openError);
        if (file) break;
        const int retriesLeft = openingAttempts - attempt;
        if (retriesLeft == 0) {
            logEntry(logger, "FATAL: still error opening ", name, " - no retry.", openFailureReason(name, openError));
            throw 21;
        }
        logEntry(logger, "WARNING: error opening ", name, ". Will try again in ", openingPauseMs,
                 " ms... (retriesleft = ", retriesLeft, ")");
        std::this_thread::sleep_for(std::chrono::milliseconds(openingPauseMs));
    }

    // On some platforms opening a directory for reading succeeds, so a successful open does not
    // prove that this is a file. The error_code form does not throw; if the query fails, the read
    // simply goes on.
    if (std::error_code ec; std::filesystem::is_directory(name, ec)) {
        logEntry(logger, "FATAL: could not read grid ", name, ": it is a directory, not a grid file");
        throw 22;
    }
    // The buffer shrinks to the bytes actually read, so a file shorter than the probe is judged by
    // its real contents and not by padding zeros.
    std::string head(gridFormatProbeBytes, '\0');
    head.resize(std::fread(head.data(), 1, head.size(), file.get()));
    const GridFileFormat format = recogniseGridFormat(head);
    // The probe moved the file position, and the header must be read from byte 0, so a failed
    // rewind is as fatal as an unknown format.
    if (format == GridFileFormat::unknown || std::fseek(file.get(), 0, SEEK_SET) != 0) {
        logEntry(logger, "FATAL: could not recognise file format (neither ascii, nor single, double, or GIF) for ",
                 name);
        throw 22;
    }
    if (verbose) logEntry(logger, "reading ", name, " for ", this->name, "...");

    // Header.
    const bool binary = format == GridFileFormat::binaryDouble || format == GridFileFormat::binarySingle;
    // For these two formats the header holds the model's own geometry, which keeps them out of the
    // header check, the comparison and the value branches below.
    const bool external = format == GridFileFormat::netcdf || format == GridFileFormat::gif;
    std::optional<TextScanner> text;
    std::int64_t headerBytes = 0;
    if (format == GridFileFormat::ascii) {
        text.emplace(file.get(), textChunkBytes(file.get()));
        for (int i = 1; i <= 6; ++i) {
            // The keyword before each number is skipped without being checked, so the six header
            // values must come in the order ncols, nrows, xllcorner, yllcorner, cellsize, nodata.
            if (!text->skipWord() || !text->readDouble(gridHeader[static_cast<std::size_t>(i - 1)])) {
                logEntry(logger, "FATAL: error reading ascii value #", i, " from ", name);
                throw 22;
            }
        }
    } else if (format == GridFileFormat::binaryDouble) {
        if (std::fread(gridHeader.data(), sizeof(double), 12, file.get()) != 12) {
            logEntry(logger, "FATAL: error reading double value from the header of ", name);
            throw 22;
        }
        headerBytes = 12 * sizeof(double);
    } else if (format == GridFileFormat::binarySingle) {
        for (int i = 1; i <= 12; ++i) {
            float v = 0.0f;
            if (std::fread(&v, sizeof v, 1, file.get()) != 1) {
                logEntry(logger, "FATAL: error reading double value #", i, " from the header of ", name);
                throw 22;
            }
            // Nodata and cell values of a single precision file are both widened from float, so a
            // later exact comparison between them still matches.
            gridHeader[static_cast<std::size_t>(i - 1)] = v;
        }
        headerBytes = 12 * sizeof(float);
    } else {
        gridHeader[0] = ncols;
        gridHeader[1] = nrows;
        gridHeader[2] = xllcorner;
        gridHeader[3] = yllcorner;
        gridHeader[4] = cellsize;
        gridHeader[5] = nodata_value;
    }
    if (!external && !headerUsable(gridHeader)) {
        logEntry(logger, "FATAL: unusable grid header in ", name, " (ncols ", gridHeader[0], ", nrows ", gridHeader[1],
                 ", xllcorner ", gridHeader[2], ", yllcorner ", gridHeader[3], ", cellsize ", gridHeader[4], ")");
        throw 22;
    }
    // Corners are compared and used in whole units: 1000.2 and 1000.9 both count as 1000. The
    // floored values stay in the member after the read.
    gridHeader[2] = std::floor(gridHeader[2]);
    gridHeader[3] = std::floor(gridHeader[3]);
    const int fileCols = static_cast<int>(gridHeader[0]);
    const int fileRows = static_cast<int>(gridHeader[1]);
    const double fileNodata = gridHeader[5];
    // A file nodata value above the model's also counts as a difference, which sends a file of
    // equal geometry through the temporary array. A lower one is handled by the mapping below and
    // does not count.
    const bool differs = !external && (fileCols != ncols || fileRows != nrows ||
                                       std::floor(xllcorner) != gridHeader[2] ||
                                       std::floor(yllcorner) != gridHeader[3] ||
                                       !sameCellsize(gridHeader[4], cellsize) || fileNodata > nodata_value);

    // Rows to read.
    int first = 1, last = nrows;
    // Reading part of the rows needs a fixed row size to seek by, an identical geometry, and no
    // hole filling, which looks at the whole grid. With 100 rows, firstRow 26 and lastRow 50, the
    // halo widens the range to 25 to 51; at the model's edges it is not widened.
    if (binary && fillMode == 0 && !readAllRows && !differs && firstRow >= 1 && lastRow <= nrows &&
        firstRow <= lastRow) {
        first = firstRow;
        last = lastRow;
        if (haloRows) {
            if (first > 1) --first;
            if (last < nrows) ++last;
        }
    }
    const std::string fullName = name + variablePart;
    FreshGridGuard fresh{*this};
    double** target = grid;
    AllocationPurpose purpose("the grid read from " + fullName);
    if (allocate) {
        // Just the rows to be read are allocated, but they keep their model row numbers as
        // indices.
        target = matrix(first, last, 1, ncols, nrows);
        fresh.grid = target;
        fresh.first = first;
        fresh.last = last;
        fresh.columns = ncols;
        fillGridRows(target, first, last, 1, ncols, [nodata = nodata_value](int, int) { return nodata; });
    } else if (!target) {
        logEntry(logger, "FATAL: error reading grid ", fullName,
                 " no memory allocated (pointer given to function is NULL)");
        throw 22;
    }

    // Values.
    // A file nodata value below the model's becomes the model's value.
    const bool mapNodata = fileNodata < nodata_value;
    const double modelNodata = nodata_value;
    // Exact comparison is enough because both numbers come from the same file. With file nodata
    // -99999 and model nodata -9999, a cell of -99999 becomes -9999 and other values pass
    // unchanged.
    auto mapped = [&](double v) { return (mapNodata && v == fileNodata) ? modelNodata : v; };
    if (format == GridFileFormat::ascii && !differs) {
        // A file of plain numbers is parsed by parts of its text in parallel;
        // any other is read number by number, whose messages name the row and
        // column of the fault.
        std::string values = text->takeRest();
        const auto cells = static_cast<std::int64_t>(last - first + 1) * ncols;
        // k counts cells from zero, row by row: with 4 columns, k = 6 lands in the second row,
        // column 3. Each k writes its own cell, so parts parsed in parallel do not collide, and
        // cells already written when the parse is refused are overwritten by the loop below.
        const bool read = !text->failed() && readPlainNumbers(values, cells, [&](std::int64_t k, double v) {
            target[first + static_cast<int>(k / ncols)][1 + static_cast<int>(k % ncols)] = mapped(v);
        });
        if (!read) {
            // The scanner has already given up the rest of the file, so the second attempt must
            // work on the text held in memory.
            text.emplace(std::move(values));
            for (int r = first; r <= last; ++r) {
                double* row = target[r];
                for (int c = 1; c <= ncols; ++c) {
                    row[c] = mapped(readAsciiValue(logger, *text, fullName, r, c));
                }
            }
            warnFurtherValues(logger, *text, fullName, fileRows, fileCols);
        }
    } else if (binary && !differs) {
        const bool single = format == GridFileFormat::binarySingle;
        const std::int64_t valueBytes = single ? 4 : 8;
        // After the header the file already stands at row 1, so a seek is needed only for a later
        // start. For singles with 100 columns and first = 26 the target is 48 + 25 * 4 * 100 =
        // byte 10048.
        if (first > 1 &&
            std::fseek(file.get(), static_cast<long>(headerBytes + (first - 1) * valueBytes * ncols), SEEK_SET) != 0) {
            logEntry(logger, "FATAL: error reading double grid ", fullName);
            throw 22;
        }
        // Element 0 stays unused so that the buffer has the same one-based columns as the grid
        // row. Doubles need no buffer and are read directly into the row.
        std::vector<float> floats(single ? static_cast<std::size_t>(ncols) + 1 : 0);
        const auto count = static_cast<std::size_t>(ncols);
        for (int r = first; r <= last; ++r) {
            double* row = target[r];
            const std::size_t got = single ? std::fread(floats.data() + 1, sizeof(float), count, file.get())
                                           : std::fread(row + 1, sizeof(double), count, file.get());
            if (got != count) {
                logEntry(logger, "FATAL: error reading double grid ", fullName);
                throw 22;
            }
            if (single)
                refuseNonFinite(logger, floats.data() + 1, count, "FATAL: error reading double grid ", fullName, r);
            else
                refuseNonFinite(logger, row + 1, count, "FATAL: error reading double grid ", fullName, r);
            if (single && mapNodata)
                for (int c = 1; c <= ncols; ++c) row[c] = mapped(floats[static_cast<std::size_t>(c)]);
            else if (single)
                std::copy(floats.begin() + 1, floats.end(), row + 1);
            else if (mapNodata)
                for (int c = 1; c <= ncols; ++c) row[c] = mapped(row[c]);
        }
    } else if (!external) {
        // The whole file goes into a temporary grid, grown only as far as the
        // file really holds values, then onto the model grid.
        const std::int64_t bytes = fileSize(file.get());
        // Multiplied in 64 bits, since 50000 by 50000 cells would overflow an int.
        const auto cells = static_cast<std::int64_t>(fileCols) * fileRows;
        std::vector<double> values;
        if (format == GridFileFormat::ascii) {
            // A value takes at least one character plus a separator, so half the file size bounds
            // how many there can be: 1000 bytes reserve at most 501 values, whatever the header
            // declares. A negative size is treated as 0.
            values.reserve(static_cast<std::size_t>(std::min<std::int64_t>(cells, std::max<std::int64_t>(bytes, 0) / 2 + 1)));
            for (int r = 1; r <= fileRows; ++r)
                for (int c = 1; c <= fileCols; ++c) values.push_back(readAsciiValue(logger, *text, fullName, r, c));
            warnFurtherValues(logger, *text, fullName, fileRows, fileCols);
        } else {
            const bool single = format == GridFileFormat::binarySingle;
            const std::int64_t valueBytes = single ? 4 : 8;
            const std::int64_t rowBytes = valueBytes * fileCols;
            const char* const irregularMessage = "FATAL: error reading (irregular) float  grid ";
            // The declared rows must fit in the file before memory is sized from the header.
            // Dividing avoids a large product, and rowBytes is at least 4 as the header check
            // demands a column. Surplus bytes at the end are accepted.
            if (bytes < headerBytes || (bytes - headerBytes) / rowBytes < fileRows) {
                logEntry(logger, "FATAL: error reading (irregular) float  grid ", fullName);
                throw 22;
            }
            values.resize(static_cast<std::size_t>(cells));
            std::vector<float> floats(single ? static_cast<std::size_t>(fileCols) : 0);
            const auto count = static_cast<std::size_t>(fileCols);
            for (int r = 1; r <= fileRows; ++r) {
                double* row = values.data() + static_cast<std::size_t>(r - 1) * count;
                const std::size_t got = single ? std::fread(floats.data(), sizeof(float), count, file.get())
                                               : std::fread(row, sizeof(double), count, file.get());
                if (got != count) {
                    logEntry(logger, "FATAL: error reading (irregular) float  grid ", fullName);
                    throw 22;
                }
                if (single)
                    refuseNonFinite(logger, floats.data(), count, irregularMessage, fullName, r);
                else
                    refuseNonFinite(logger, row, count, irregularMessage, fullName, r);
                if (single) std::copy(floats.begin(), floats.end(), row);
            }
        }
        // Gives the resampler one-based access to the row-by-row array: with 10 columns, row 2,
        // column 3 is element 12.
        const auto at = [&](int i, int j) {
            return values[static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(fileCols) +
                          static_cast<std::size_t>(j - 1)];
        };
        resampleToModelGrid(at, fileCols, fileRows, gridHeader[2], gridHeader[3], gridHeader[4], target, ncols, nrows,
                            xllcorner, yllcorner, cellsize, gifGrid);
        // Repeats the geometry part of the earlier comparison, so a file that came here merely for
        // its nodata value brings no warning.
        if (fileCols != ncols || fileRows != nrows || std::floor(xllcorner) != gridHeader[2] ||
            std::floor(yllcorner) != gridHeader[3] || !sameCellsize(gridHeader[4], cellsize))
            warnResampled(logger, fullName, target, gridHeader, modelGridHeader(),
                          (gridRegistry && (*gridRegistry)[1].isUsed()) ? (*gridRegistry)[1].grid : nullptr);
    }

    // The netCDF and GIF readers are given the file name, not this handle, so it is closed before
    // they start.
    if (!closeFile(file)) {
        logEntry(logger, "FATAL: error closing grid ", fullName);
        throw 23;
    }
    if (format == GridFileFormat::netcdf) readNetcdfGridInto(name, variablePart, target);
    if (format == GridFileFormat::gif) readGifGridInto(name, target);

    // Runs after the values of every format are in place. For netCDF and GIF the file nodata
    // passed here equals the model's.
    if (fillMode == 1 || fillMode == 2)
        fillGridHoles(target, fullName, fillMode, fillValue, fillFromNeighbours, fileNodata, verbose);

    // Ownership passes to the caller from here. This must stay after hole filling, which can still
    // throw and then relies on the guard to free a new matrix.
    fresh.grid = nullptr;
    firstRead = first;
    lastRead = last;
    return target;
} catch (const std::bad_alloc&) {
    // What the reader holds is bounded by the file and the model grid; this
    // is a machine short of memory.
    std::string name(fileName);
    // The body's local variables are already destroyed, including the guard with any new matrix,
    // so the name has to be rebuilt from the parameter.
    prefixRelativePath(inputDirectory, name);
    logEntry(logger, "FATAL: memory allocation error while reading the grid file ", name);
    throw 81;
}

void modelobject::fillGridHoles(double** grid, const std::string& gridName, int fillMode, double fillValue,
                                bool fillFromNeighbours, double fileNodata, bool verbose) {
    // Ranks other than 0 return with the grid unfilled and without needing the zone grid or the
    // log file.
    if (processRank != 0) return;
    if (verbose) logEntry(logger, "... ", gridName, " checking nodata values and replace");
    const std::string logName = "modell_" + std::to_string(processRank) + ".log";
    FileHandle logFile(std::fopen(logName.c_str(), "a"));
    if (!logFile) {
        logEntry(logger, "FATAL: error opening log file ", logName);
        throw 5;
    }
    // The zone grid decides which nodata cells are holes, so filling cannot work before it is
    // registered.
    double** domain = (gridRegistry && (*gridRegistry)[1].isUsed()) ? (*gridRegistry)[1].grid : nullptr;
    if (!domain) {
        logEntry(logger, "FATAL: the holes of ", gridName, " cannot be filled without the zone grid");
        throw 33;
    }

    // First pass: the file's nodata becomes the model's; the copy takes every value.
    const auto width = static_cast<std::size_t>(ncols) + 1;
    // Row 0 and column 0 are unused padding that lets the copy share the grid's one-based indices.
    std::vector<double> copy(width * (static_cast<std::size_t>(nrows) + 1), nodata_value);
    auto copied = [&](int r, int c) -> double& {
        return copy[static_cast<std::size_t>(r) * width + static_cast<std::size_t>(c)];
    };
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (grid[r][c] == fileNodata) grid[r][c] = nodata_value;
            // Replacements go into the copy while the search reads the grid, so a filled hole
            // never becomes the source for its neighbour and the result does not depend on the
            // scan order.
            copied(r, c) = grid[r][c];
        }

    // Second pass: holes are the domain cells left at the model's nodata value.
    long holes = 0;
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) {
            // Values outside the domain are cleared in the copy but remain in the grid during the
            // search, so they can still fill a hole near the border.
            if (domain[r][c] == nodata_value) {
                copied(r, c) = nodata_value;
                continue;
            }
            if (grid[r][c] != nodata_value) continue;
            ++holes;
            // Mode 2 takes the fixed value regardless of fillFromNeighbours; mode 1 searches only
            // when that flag is set.
            if (fillMode == 2 || !fillFromNeighbours) {
                copied(r, c) = fillValue;
                continue;
            }
            // Ring k: rows r-k..r+k, the i-th of them columns c-i..c+i.
            bool found = false;
            double value = 0.0;
            for (int k = 1; k <= holeSearchRings && !found; ++k)
                for (int i = 0; i <= 2 * k && !found; ++i) {
                    // For k = 1 the rows are r-1 with column c, r with c-1 to c+1, and r+1 with
                    // c-2 to c+2. The first value met wins, north before south and west before
                    // east; nothing is averaged.
                    const int rr = r - k + i;
                    if (rr < 1 || rr > nrows) continue;
                    for (int cc = c - i; cc <= c + i; ++cc) {
                        if (cc < 1 || cc > ncols || grid[rr][cc] == nodata_value) continue;
                        value = grid[rr][cc];
                        found = true;
                        break;
                    }
                }
            // Throwing here leaves the grid without any replacements, since the copy has not been
            // written back; just the nodata conversion of the first pass remains.
            if (!found) {
                logEntry(logger, "FATAL: In ", gridName, " is a too big hole at x/y = ", r, "/", c, "!");
                std::fprintf(logFile.get(), "In %s is a too big hole at x/y = %d/%d\n!\n", gridName.c_str(), c, r);
                throw 25;
            }
            logEntry(logger, "DEBUG: ", "y: ", r, " x: ", c, "in ", gridName, ": ", grid[r][c], " replaced by ", value);
            std::fprintf(logFile.get(), "y: %d x: %d  in %s %lf replaced by %lf!\n", r, c, gridName.c_str(), grid[r][c],
                         value);
            copied(r, c) = value;
        }
    // With no holes the copy is discarded, so values outside the domain then stay as they were
    // read; with at least one hole they are replaced by nodata along with the filling.
    if (holes > 0) {
        logEntry(logger, "DEBUG: In ", gridName, ": ", holes, " nodata values replaced!");
        std::fprintf(logFile.get(), "in %s: %ld nodata values replaced!\n\n", gridName.c_str(), holes);
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) grid[r][c] = copied(r, c);
    }
}
