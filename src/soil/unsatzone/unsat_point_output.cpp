// The unsaturated zone outside its sub-steps: the rows of the control-point
// files, the largest groundwater withdrawal per cell and the end of the run.

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "config/soil_table.h"
#include "framework/file_errors.h"
#include "shell/log/logger.h"
#include "shell/signals/signals.h"
#include "soil/column/unsat_initial_state.h"
#include "soil/unsatzone/unsatzonmodellklasse.h"

namespace {

// Bytes of one control-point buffer.
constexpr long long pointBufferBytes = 2097152;

// Appends a line to the process's model log; a log that cannot be opened
// costs only the line.
void appendLine(const std::string& file, const std::string& line) {
    int error = 0;
    // Opened for appending and closed again when the handle leaves scope, so earlier lines of the
    // log are kept and no handle stays open between reports.
    FileHandle log = openFileHandle(file, "a", error);
    if (log) std::fputs(line.c_str(), log.get());
}

__attribute__((format(printf, 1, 2))) std::string formatted(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list copy;
    // The measuring pass uses up the argument list it is given, so it gets a copy and the original
    // remains for the pass that writes the text.
    va_copy(copy, arguments);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::vector<char> text(static_cast<std::size_t>(std::max(size, 0)) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, arguments);
    va_end(arguments);
    return std::string(text.data(), static_cast<std::size_t>(std::max(size, 0)));
}

}  // namespace

// Element 0 of the buffer is never written, as records start at 1. The records stay in the vector;
// resetting count is what marks them as done, so the caller's own counter must be passed.
void unsatzonmodellklasse::writePointOutput(const std::string& fileName, int& count, std::vector<DatedRow>& buffer,
                                            int firstValue, int lastValue) {
    if (count <= 0) return;
    // Lives until the function returns or throws, so it spans the opening, the writing and the
    // closing of the file.
    SigintIgnoredWhileWriting quiet;
    if (logger) *logger << "write " << fileName << "[end-entry]";
    int error = 0;
    // The file started at set-up waits under its temporary name.
    FileHandle file = openFileHandle(RunOutputs::writeNameOf(fileName), "a+", error);
    if (!file) {
        if (logger) *logger << "FATAL: \nerror opening file " << fileName << "[end-entry]";
        throw 65;
    }
    const int last = lastValue == 0 ? layerCount : lastValue;
    std::string text;
    // The second condition keeps the loop inside the vector if count runs ahead of it: with count
    // 5 and four elements, records 1 to 3 are written.
    for (int i = 1; i <= count && i < static_cast<int>(buffer.size()); ++i) {
        const DatedRow& row = buffer[static_cast<std::size_t>(i)];
        text += formatted("%ld\t%ld\t%ld\t%ld", static_cast<long>(row.year), static_cast<long>(row.month),
                          static_cast<long>(row.day), static_cast<long>(row.hour));
        for (int k = firstValue; k <= last; ++k) {
            const auto u = static_cast<std::size_t>(k);
            // A record with too few values is filled up with 0, so every row has as many columns
            // as the header announces.
            text += formatted("\t%g", u < row.values.size() ? row.values[u] : 0.0);
        }
        text += "\n";
    }
    std::fputs(text.c_str(), file.get());
    file.reset();
    // A figure for the log alone, reckoned from the layer count: 20 layers and 100 rows give 22 *
    // 100 * 8 = 17600. The cast comes first, so the product is formed in long long.
    if (logger)
        *logger << "(" << static_cast<long long>(layerCount + 2) * count * 8 << " of " << pointBufferBytes
                << " buffer-bytes)" << "[end-entry]";
    // Comes last, so after a failed opening the rows still count as waiting.
    count = 0;
}

// Fills "Max_Pumping" if such a grid is registered, and does nothing without irrigation. Cells
// outside the subbasins or this process's region get nodata before their soil type is looked up,
// so their soil position is never used as an index. The groundwater level is cut to a whole layer
// number, 7.8 becoming 7.
void unsatzonmodellklasse::computeMaxPumping() {
    if (active == 0 || !irrigation) return;
    double** maxPumping = gridOrNull("Max_Pumping");
    if (!maxPumping) return;
    for (int r = firstRow; r <= lastRow; ++r) {
        const ColumnRange range =
            rowColumnRange ? (*rowColumnRange)[static_cast<std::size_t>(r)] : ColumnRange{1, ncols};
        for (int c = range.first; c <= range.last; ++c) {
            if (subbasinGrid[r][c] == nodata_value || !inOwnRegion(r, c)) {
                maxPumping[r][c] = nodata_value;
                continue;
            }
            const SoilTypeEntry& soil = soilTable[static_cast<int>(soilPositions(r, c))];
            maxPumping[r][c] = maximumPumping(soil, static_cast<int>(groundwaterLevel[r][c]), layerCount);
        }
    }
}

// Must run while the water contents and soil types are still held, which is why finishRun calls it
// before releaseState. The control cell is reported by the process that owns it, in that process's
// log; the means go to the log of rank 0.
void unsatzonmodellklasse::reportEndWater() {
    const int n = layerCount;
    if (controlPointHere()) {
        const int r = config.controlRow;
        const int c = config.controlColumn;
        const SoilTypeEntry& soil = soilTable[static_cast<int>(soilPositions(r, c))];
        // Copies elements 0 to n, so the layers keep their numbering from 1.
        const std::vector<double> column(theta[r][c], theta[r][c] + n + 1);
        const double sum = columnWaterMillimetres(column, soil.getLayerThickness(), n);
        appendLine("modell_" + std::to_string(processRank) + ".log",
                   formatted("(mpi_rank %d) soil water content (control point r=%d c=%d) at model-end: %lf mm\n",
                             processRank, r, c, sum));
    }
    double Sv = 0.0, Sg = 0.0, Wv = 0.0, Wg = 0.0;
    for (int r = firstRow; r <= lastRow; ++r) {
        const ColumnRange range =
            rowColumnRange ? (*rowColumnRange)[static_cast<std::size_t>(r)] : ColumnRange{1, ncols};
        for (int c = range.first; c <= range.last; ++c) {
            // Written as a negated comparison so that a NaN is skipped along with zero and
            // negative codes.
            if (!(subbasinGrid[r][c] > 0.0) || !inOwnRegion(r, c)) continue;
            const SoilTypeEntry& soil = soilTable[static_cast<int>(soilPositions(r, c))];
            const double u = glacierShareAt(r, c);
            const double v = 1.0 - u;
            const double w = relCellArea ? relCellArea[r][c] : 1.0;
            const std::vector<double>& d = soil.getLayerThickness();
            for (int k = 1; k <= n; ++k) {
                // The cell is split by its glacier share u: the free part v counts with its actual
                // water content, the glacier part as saturated soil. A layer of 0.5 m with content
                // 0.2, saturation 0.4 and u = 0.25 adds 0.075 to Sv and 0.05 to Sg.
                Sv += d[static_cast<std::size_t>(k)] * theta[r][c][k] * v;
                Sg += d[static_cast<std::size_t>(k)] * soil.getThetaSat(k) * u;
            }
            // With a relative area of 1 a cell adds 1 to both weights, for example 0.75 + 0.25 and
            // 0.25 + 0.75. Both means then refer to the same number of cells, which is what lets
            // them be added to the overall mean below.
            Wv += v * w + u;
            Wg += u * w + v;
        }
    }
    if (processRank != 0) return;
    // Without any counted cell the weight is 0, and the mean is set to 0 instead of dividing by
    // it.
    const double unglacierized = Wv > 0.0 ? Sv / Wv : 0.0;
    const double glacierized = Wg > 0.0 ? Sg / Wg : 0.0;
    appendLine("modell_0.log",
               formatted("mean soil water content for all cells at model-end: %lf m^3/m^2\n",
                         unglacierized + glacierized) +
                   formatted("mean soil water content for unglacierized or only partly unglacierized cells at "
                             "model-end: %lf m^3/m^2\n",
                             unglacierized) +
                   formatted("mean soil water content for partly or completely glacierized cells at model-end: %lf "
                             "m^3/m^2\n",
                             glacierized));
}

void unsatzonmodellklasse::writePendingPointOutput() {
    const int n = layerCount;
    // The number of columns that controlPointHeader names for this file: 18 fixed ones and six per
    // vegetation layer.
    const int others = 18 + 6 * vegetationLayers;
    for (const auto& [file, first, last] :
         {std::tuple{pointBottomFlux, 1, n}, std::tuple{pointTheta, 1, n}, std::tuple{pointHydraulicHead, 1, n},
          std::tuple{pointOtherData, 1, others}, std::tuple{pointEvapotranspiration, 0, n},
          std::tuple{pointInterflow, 1, n}}) {
        PointBuffer& b = pointBuffers[static_cast<std::size_t>(file)];
        writePointOutput(config.controlPointFiles[static_cast<std::size_t>(file)], b.count, b.records, first, last);
        // Replaces the buffer by an empty one, which gives its records back and sets the capacity
        // to 0. A buffer without rows passes through the call above unharmed, as a count of 0
        // returns at once.
        b = PointBuffer{};
    }
    writePendingTemperaturePoints();
    for (std::size_t t = 1; t < soilTracers.size(); ++t) {
        SoilTracer& tracer = soilTracers[t];
        // Tracer records have no counter of their own; the unused element 0 is subtracted from the
        // size, so five elements mean four rows. An empty vector gives -1 and is skipped.
        int count = static_cast<int>(tracer.pointRecords.size()) - 1;
        if (tracer.pointFile.empty() || count <= 0) continue;
        writePointOutput(tracer.pointFile, count, tracer.pointRecords, 1, n);
        // Needed because the call above resets just the local count. Element 0 stays, so records
        // appended later start at 1 again.
        tracer.pointRecords.resize(1);
    }
}

void unsatzonmodellklasse::finishRun(bool append) {
    if (active == 0) {
        releaseTracersAndModule();
        return;
    }
    // A failure is passed on after the release, so lost state or output
    // never ends the run quietly and nothing stays allocated.
    int failure = 0;
    const bool initialised = runoff.isSetUp();
    if (initialised) {
        try {
            // Stored first, while the complete state still exists.
            writeStorageContent(append);
        } catch (int code) {
            failure = code;
        }
    }
    // From here on hasGlacier answers false for every zone.
    glacierRecords.clear();
    if (initialised && layerCount > 0) reportEndWater();
    // The control-point rows still buffered, the tracers' among them, are
    // written before the tracers are released with their buffers.
    if (controlPointHere() && initialised) {
        try {
            writePendingPointOutput();
        } catch (int code) {
            // The first failure wins; later ones do not replace its code, and the release below
            // goes on in either case.
            if (failure == 0) failure = code;
        }
    }
    try {
        releaseTracers();
    } catch (int code) {
        if (failure == 0) failure = code;
    }
    configurationTag.clear();
    releaseState();
    releaseTracersAndModule();
    if (failure != 0) throw failure;
}
