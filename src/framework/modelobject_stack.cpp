// Stack files: three-dimensional grids of the model geometry, levels 0..n per
// cell, as ASCII (one value a line under a twelve-line header) or binary
// single or double precision (twelve header values, then row by row the
// levels of every cell).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "framework/file_errors.h"
#include "framework/modelobject.h"
#include "framework/replaced_file.h"
#include "framework/row_text_batches.h"
#include "shell/log/logger.h"
#include "shell/signals/signals.h"

namespace {

template <typename... Parts>
void logEntry(Logger* log, const Parts&... parts) {
    // Entries are optional: without a logger the message is dropped, but the callers still throw
    // their code.
    if (!log) return;
    ((*log << parts), ...);
    *log << "[end-entry]";
}

// The last 35 characters of a longer name.
std::string lastCharacters(const std::string& text) {
    constexpr std::size_t keep = 35;
    // A name of 40 characters loses its first 5; one of exactly 35 stays whole.
    return text.size() > keep ? text.substr(text.size() - keep) : text;
}

// The work of formatting one value in the units of parallelPays.
constexpr long long formattedValueWork = 8;

// Guards the conversions to int that follow in readStackRows: a header value beyond the int range
// or a NaN must be refused before it is floored and cast. The corners need only be finite, the
// cell size positive.
bool stackHeaderUsable(const std::array<double, 12>& h) {
    // The upper bound is one above the limit because the callers use the floor: with a limit of
    // 100, 100.7 still counts as 100 while 101.0 is refused. A NaN fails both comparisons.
    auto dimension = [](double v) { return v >= 1.0 && v < largestGridDimension + 1.0; };
    return dimension(h[0]) && dimension(h[1]) && std::isfinite(h[2]) && std::isfinite(h[3]) && std::isfinite(h[4]) &&
           h[4] > 0.0 && h[11] >= 0.0 && h[11] < largestStackLevel + 1.0;
}

}  // namespace

// Gives the caller a raw stack that it has to free. The argument is assigned only once every row
// has been read, so after a throw it still holds what it held before.
int modelobject::readStack(std::string_view fileName, double***& stack, bool readAllRows) {
    double*** fresh = nullptr;
    int first = 0, last = -1;
    try {
        const int n = readStackRows(
            fileName, readAllRows,
            [&](int f, int l, int top) {
                // The row range is kept for the release below, which needs the same bounds as the
                // allocation; readStackRows alone decides whether that is the whole grid or a
                // part.
                first = f;
                last = l;
                fresh = three_d_matrix(f, l, 1, ncols, top, nrows);
                return fresh;
            });
        stack = fresh;
        return n;
    } catch (...) {
        free_three_d_matrix(fresh, first, last);
        throw;
    }
}

// Unlike the raw pointer version, this one replaces the caller's stack as soon as the header and
// the size have passed, before the rows are read. A failure while reading therefore leaves the
// new, partly filled stack in place.
int modelobject::readStack(std::string_view fileName, OwnedStack& stack) {
    return readStackRows(fileName, true, [&](int f, int l, int top) {
        stack = makeStack(f, l, 1, ncols, top, nrows);
        return stack.data();
    });
}

// The reader behind both readStack versions. It finds the format, checks the header against this
// object's grid, and calls allocate once with the first row, last row and top level, only when the
// file is long enough for the values declared. Returns the top level n, so a cell holds n + 1
// values. Failures are logged and thrown as int: 21 for opening, 22 for content, 23 for closing,
// 24 for another grid.
int modelobject::readStackRows(std::string_view fileName, bool readAllRows,
                               const std::function<double***(int, int, int)>& allocate) {
    SigintIgnoredWhileWriting sigint(SigintIgnoredWhileWriting::Afterwards::defaultAction);
    std::string name(fileName);
    prefixRelativePath(inputDirectory, name);
    requireWholeStoredState(logger, name);

    int openError = 0;
    FileHandle file = openFileHandle(name, "rb", openError);
    if (!file) {
        logEntry(logger, "FATAL: error opening ", name, openFailureReason(name, openError));
        throw 21;
    }
    // A directory opens, but reads as nothing: name it for what it is.
    if (std::error_code ec; std::filesystem::is_directory(name, ec)) {
        logEntry(logger, "FATAL: could not read stack ", name, ": it is a directory, not a stack file");
        throw 22;
    }
    logEntry(logger, "reading ", name, " for ", this->name, "...");

    // Format and header.
    std::string head(gridFormatProbeBytes, '\0');
    // Cut to the bytes really read, so that the size tests below protect each memcpy from a short
    // file. The probe has to cover at least 96 bytes, or a double precision header could not be
    // recognised.
    head.resize(std::fread(head.data(), 1, head.size(), file.get()));
    enum class Kind { ascii, binaryDouble, binarySingle } kind;
    std::optional<TextScanner> text;
    std::int64_t headerBytes = 0;
    if (head.starts_with("stack")) {
        kind = Kind::ascii;
        // Opened anew in text mode, which also puts the reading back to the first key after the
        // probe.
        file = openFileHandle(name, "r", openError);
        if (!file) {
            logEntry(logger, "FATAL: error opening ", name, openFailureReason(name, openError));
            throw 21;
        }
        text.emplace(file.get(), textChunkBytes(file.get()));
        // Each header line is a key and a number. The key is skipped unseen, so the order of the
        // lines decides which value goes where.
        for (double& value : gridHeader)
            if (!text->skipWord() || !text->readDouble(value)) {
                logEntry(logger, "FATAL: error reading from ", name);
                throw 22;
            }
    } else {
        // The sixth header value, nodata, tells the precision: it lies at byte 40 in a double
        // header and at byte 20 in a single one. Both start at 0 so that a file too short for a
        // header matches neither.
        double sixthDouble = 0.0;
        float sixthFloat = 0.0f;
        if (head.size() >= 12 * sizeof(double))
            std::memcpy(&sixthDouble, head.data() + 5 * sizeof(double), sizeof sixthDouble);
        if (head.size() >= 12 * sizeof(float))
            std::memcpy(&sixthFloat, head.data() + 5 * sizeof(float), sizeof sixthFloat);
        // Exact comparison works because -9999 has an exact form in both precisions. A binary
        // stack with any other nodata value is not recognised.
        if (sixthDouble == -9999.0) {
            kind = Kind::binaryDouble;
            std::memcpy(gridHeader.data(), head.data(), 12 * sizeof(double));
            headerBytes = 12 * sizeof(double);
        } else if (sixthFloat == -9999.0f) {
            // Recognised even when shorter than a double-precision header.
            kind = Kind::binarySingle;
            float values[12];
            std::memcpy(values, head.data(), sizeof values);
            std::copy(std::begin(values), std::end(values), gridHeader.begin());
            headerBytes = 12 * sizeof(float);
        } else if (head.size() < 12 * sizeof(double)) {
            logEntry(logger, "FATAL: error reading from ", name);
            throw 22;
        } else {
            logEntry(logger, "FATAL: could not recognise file format (ascii, single float or double float) for stack ",
                     name);
            throw 22;
        }
    }
    if (!stackHeaderUsable(gridHeader)) {
        logEntry(logger, "FATAL: unusable stack header in ", name, " (ncols ", gridHeader[0], ", nrows ", gridHeader[1],
                 ", xll ", gridHeader[2], ", yll ", gridHeader[3], ", cs ", gridHeader[4], ", numlevels ",
                 gridHeader[11], ")");
        throw 22;
    }
    // The header holds the index of the highest level, not the number of levels: 2 means levels 0,
    // 1 and 2.
    const int n = static_cast<int>(std::floor(gridHeader[11]));
    const std::array<double, 12>& h = gridHeader;
    // Corners are compared by their whole part, so 100.2 matches 100.9, but 99.9 does not match
    // 100.0. The nodata value must be exactly equal.
    if (std::floor(h[0]) != ncols || std::floor(h[1]) != nrows || std::floor(h[2]) != std::floor(xllcorner) ||
        std::floor(h[3]) != std::floor(yllcorner) || !sameCellsize(h[4], cellsize) || h[5] != nodata_value) {
        const std::string domainFile = gridRegistry ? (*gridRegistry)[1].fileName : std::string();
        logEntry(logger, "FATAL: ", name, " has not the specified grid measures (in ", this->name, ")\n",
                 lastCharacters(domainFile), " ", lastCharacters(name), "\n", ncols, " ", h[0], "\n", nrows, " ", h[1],
                 "\n", xllcorner, " ", h[2], "\n", yllcorner, " ", h[3], "\n", cellsize, " ", h[4], "\n", nodata_value,
                 " ", h[5]);
        // A failed close takes precedence here: the caller then gets 23 instead of 24.
        if (!closeFile(file)) {
            logEntry(logger, "FATAL: error closing stack (1) ", name);
            throw 23;
        }
        throw 24;
    }

    int first = 1, last = nrows;
    // A part of the rows is read only from binary files, where the place of a row can be computed;
    // text has to be read from its start. An unset or inconsistent range falls back to the whole
    // grid.
    if (kind != Kind::ascii && !readAllRows && firstRow >= 1 && lastRow <= nrows && firstRow <= lastRow) {
        first = firstRow;
        last = lastRow;
    }
    // Counted in 64 bits, because the byte counts derived from these can exceed an int. With n = 2
    // and 10 columns a row has 3 * 10 = 30 values.
    const auto levels = static_cast<std::int64_t>(n) + 1;
    const auto rowValues = levels * ncols;
    const std::int64_t rowsWanted = last - first + 1;
    const std::int64_t bytes = fileSize(file.get());

    if (kind == Kind::ascii) {
        // Reads in file order: rows, then columns, then levels. With a null stack the values are
        // parsed and dropped, which serves only to find the place of the first missing one.
        auto readAll = [&](double*** stack) {
            for (int r = first; r <= last; ++r)
                for (int c = 1; c <= ncols; ++c)
                    for (int k = 0; k <= n; ++k) {
                        double v;
                        if (!text->readDouble(v)) {
                            logEntry(logger, "FATAL: error reading ascii stack ", name, "at row ", r, ", column ", c,
                                     ", level ", k);
                            throw 22;
                        }
                        if (stack) stack[r][c][k] = v;
                    }
        };
        // Every value takes at least one byte and a separator: a file too
        // short for the declared levels is read through without a stack, to
        // the value that is missing.
        if (static_cast<double>(rowValues) * static_cast<double>(rowsWanted) > static_cast<double>(bytes) / 2.0 + 1.0) {
            readAll(nullptr);
            // Reached when the walk found all values after all; the file is refused even so.
            logEntry(logger, "FATAL: error reading from ", name);
            throw 22;
        }
        readAll(allocate(first, last, n));
    } else {
        const bool single = kind == Kind::binarySingle;
        const std::int64_t valueBytes = single ? 4 : 8;
        const std::int64_t rowBytes = rowValues * valueBytes;
        // Rows before the first wanted one are stepped over whole. In single precision with 30
        // values a row, row 3 starts at 48 + 2 * 120 = 288.
        const std::int64_t start = headerBytes + (first - 1) * rowBytes;
        const std::int64_t available = std::max<std::int64_t>(bytes - start, 0);
        // Comparing whole rows by division avoids a product that might overflow. With 300 bytes
        // available and 120 a row, 2 rows are complete and row 3 is short; its 60 remaining bytes
        // are 15 values, or 5 columns of 3 levels, so column 6 is named.
        if (available / rowBytes < rowsWanted) {
            const std::int64_t shortRow = first + available / rowBytes;
            if (single)
                logEntry(logger, "FATAL: error reading float stack ", name, "at row ", shortRow, ", column ",
                         (available % rowBytes) / valueBytes / levels + 1);
            else
                logEntry(logger, "FATAL: error reading double stack ", name, "at row ", shortRow);
            throw 22;
        }
        // The probe has moved the file position, possibly past the header, so the start is always
        // set explicitly.
        if (std::fseek(file.get(), static_cast<long>(start), SEEK_SET) != 0) {
            logEntry(logger, "FATAL: error reading from ", name);
            throw 22;
        }
        // Only now is memory taken: the file has been shown to hold every row, so a false header
        // cannot ask for more than the file backs.
        double*** stack = allocate(first, last, n);
        std::vector<float> floats(single ? static_cast<std::size_t>(rowValues) : 0);
        const auto count = static_cast<std::size_t>(rowValues);
        for (int r = first; r <= last; ++r) {
            // A row is read in one piece from column 1, level 0. This relies on the levels of all
            // columns of a row lying one after the other in memory.
            double* block = stack[r][1];
            const std::size_t got = single ? std::fread(floats.data(), sizeof(float), count, file.get())
                                           : std::fread(block, sizeof(double), count, file.get());
            // Still needed after the size check, since a read can fail or the file can shrink
            // meanwhile.
            if (got != count) {
                if (single)
                    logEntry(logger, "FATAL: error reading float stack ", name, "at row ", r, ", column ",
                             static_cast<std::int64_t>(got) / levels + 1);
                else
                    logEntry(logger, "FATAL: error reading double stack ", name, "at row ", r);
                throw 22;
            }
            if (single) std::copy(floats.begin(), floats.end(), block);
        }
    }
    if (!closeFile(file)) {
        logEntry(logger, "FATAL: error closing stack (3) ", name);
        throw 23;
    }
    return n;
}

// Writes a stack held in memory, with rows counted from 1. A row whose pointer is null is written
// as nodata in the ASCII and binary formats.
void modelobject::writeStack(std::string_view fileName, double*** stack, int topLevel, bool ascii, bool doublePrecision,
                             bool netcdf, bool roundTripDigits) {
    SigintIgnoredWhileWriting sigint(SigintIgnoredWhileWriting::Afterwards::reinstallHandler);
    std::string name(fileName);
    prefixRelativePath(outputDirectory, name);
    if (netcdf) {
        writeNetcdfStackRecords(name, stack, topLevel, doublePrecision);
        return;
    }
    writeStackFile(
        name, [&](int r, std::vector<double>&) -> const double* { return stack[r] ? stack[r][1] : nullptr; },
        topLevel, ascii, doublePrecision, roundTripDigits);
}

// Writes a stack that is never held whole: fill produces one row at a time, column by column with
// all levels of each. For ASCII output fill may be called from several threads and in any order,
// so it must not depend on the row before.
void modelobject::writeStackRows(std::string_view fileName, const StackRowFill& fill, int topLevel, bool ascii,
                                 bool doublePrecision, bool netcdf, bool roundTripDigits) {
    SigintIgnoredWhileWriting sigint(SigintIgnoredWhileWriting::Afterwards::reinstallHandler);
    std::string name(fileName);
    prefixRelativePath(outputDirectory, name);
    if (netcdf) {
        writeNetcdfStackRowRecords(name, fill, topLevel, doublePrecision);
        return;
    }
    // Negative sizes are clamped before the conversion, which would turn them into huge numbers.
    // The result must equal the row length in writeStackFile, which reads that many values from
    // the scratch row.
    const std::size_t rowValues =
        (static_cast<std::size_t>(std::max(topLevel, 0)) + 1) * static_cast<std::size_t>(std::max(ncols, 0));
    writeStackFile(
        name,
        [&](int r, std::vector<double>& scratch) -> const double* {
            // In binary output the scratch row is reused and keeps the previous row's values, so
            // fill has to set every value.
            scratch.resize(rowValues);
            fill(r, scratch.data());
            return scratch.data();
        },
        topLevel, ascii, doublePrecision, roundTripDigits);
}

void modelobject::writeStackFile(const std::string& name, const StackRowOf& rowOf, int topLevel, bool ascii,
                                 bool doublePrecision, bool roundTripDigits) {
    // The stack goes to a temporary file that takes the stack's name once it
    // is complete; on any failure it is removed and an earlier file of that
    // name stays as it was.
    ReplacedFile output(name);
    int error = 0;
    FileHandle file = openFileHandle(output.writeName(), ascii ? "w" : "wb", error);
    if (!file) {
        logEntry(logger, "FATAL: error opening ", name, openFailureReason(name, error));
        throw 26;
    }
    // Must come before the first write to the stream, as the C library requires.
    std::setvbuf(file.get(), nullptr, _IOFBF, outputChunkBytes);
    // Replaces the header kept from an earlier read. The five statistics are written as 0.0, not
    // computed.
    gridHeader = {static_cast<double>(ncols), static_cast<double>(nrows), xllcorner, yllcorner, cellsize, nodata_value,
                  0.0, 0.0, 0.0, 0.0, 0.0, static_cast<double>(topLevel)};
    const auto levels = static_cast<std::size_t>(std::max(topLevel, 0)) + 1;
    const std::size_t rowValues = levels * static_cast<std::size_t>(std::max(ncols, 0));
    const std::vector<double> nullRow(rowValues, nodata_value);

    if (ascii) {
        // The first key must begin with "stack", by which readStackRows recognises ASCII, and the
        // order must match gridHeader.
        static constexpr const char* keys[12] = {"stack_ncols", "nrows", "xll", "yll", "cs",      "nodata",
                                                 "cnt",         "min",   "max", "sum", "average", "numlevels"};
        std::string header;
        for (std::size_t i = 0; i < 12; ++i) {
            header += keys[i];
            header += '\t';
            appendHeaderNumber(header, gridHeader[i]);
            header += '\n';
        }
        if (std::fwrite(header.data(), 1, header.size(), file.get()) != header.size()) writeError(name, 18);
        // One value a line; the rows are formatted in parallel batches where
        // the grid is large enough to pay for a grid file's rows (a bound
        // that leaves out the levels, so a small grid's stacks stay serial).
        const std::size_t rowTextBytes = rowValues * (generalTextBytes + 1);
        const bool parallel = parallelPays(cellCount(1, nrows, ncols), formattedValueWork);
        writeRowTextsInBatches(
            rowValues > 0 ? nrows : 0, rowTextBytes, parallel,
            [&](int r, char* p) {
                // One scratch row per call, because rows may be formatted at the same time.
                std::vector<double> scratch;
                const double* values = rowOf(r, scratch);
                if (!values) values = nullRow.data();
                for (std::size_t k = 0; k < rowValues; ++k) {
                    p = roundTripDigits ? formatRoundTrip(p, values[k]) : formatGeneral(p, values[k]);
                    *p++ = '\n';
                }
                return p;
            },
            [&](const char* text, std::size_t length) {
                if (std::fwrite(text, 1, length, file.get()) != length) writeError(name, 18);
            });
    } else {
        const bool single = !doublePrecision;
        std::vector<float> floats;
        auto writeValues = [&](const double* values, std::size_t count) {
            if (!writeBinaryValues(file.get(), values, count, single, floats)) writeError(name, 18);
        };
        // The header takes the precision of the data, which is how the reader tells the two binary
        // formats apart.
        writeValues(binaryHeaderValues(gridHeader, single).data(), 12);
        std::vector<double> scratch;
        for (int r = 1; r <= nrows && rowValues > 0; ++r) {
            const double* values = rowOf(r, scratch);
            writeValues(values ? values : nullRow.data(), rowValues);
        }
    }
    closeAndCommit(logger, file, output);
}
