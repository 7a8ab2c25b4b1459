/*
 * Supplies services that model components share: opening the control file, prefixing paths,
 * keeping the end date, logging and masked grid copying. The main constructor only stores
 * settings; openControlFile has to run later, and controlFileOpenFailure words the error code it
 * recorded. Grid copying looks up both grids in the shared registry and writes into an array the
 * caller owns.
 */
#include "framework/modelobject.h"

#include <cerrno>
#include <ctime>
#include <fstream>

#include "framework/file_errors.h"
#include "shell/log/logger.h"

modelobject::modelobject() = default;

modelobject::modelobject(Logger* log, std::string controlFile_, bool writeAscii, bool writeDouble, bool writeNetcdf,
                         std::string inputDir, std::string outputDir)
    : controlFileName(std::move(controlFile_)),
      writeAsciiGrids(writeAscii),
      writeDoubleGrids(writeDouble),
      writeNetcdfGrids(writeNetcdf),
      outputDirectory(std::move(outputDir)),
      inputDirectory(std::move(inputDir)) {
    // Assigned in the body because the member is inherited, and an initialiser list cannot name a
    // base class's member.
    logger = log;
}

modelobject::~modelobject() = default;

bool modelobject::openControlFile() {
    controlFile.close();
    controlFile.clear();
    errno = 0;
    controlFile.open(controlFileName, std::ios::in | std::ios::binary);
    // Zero means success here, so a failed open that left errno at 0 is stored as EIO. Clearing
    // errno beforehand keeps an older error from being reported.
    controlFileOpenError = controlFile.is_open() ? 0 : (errno != 0 ? errno : EIO);
    return controlFile.is_open();
}

std::string modelobject::controlFileOpenFailure() const {
    return openFailureReason(controlFileName, controlFileOpenError);
}

void modelobject::setEndDate(int year, int month, int day, int hour, int minute) {
    endYear = year;
    endMonth = month;
    endDay = day;
    endHour = hour;
    endMinute = minute;
    // The key must change together with the five fields: 2 January 2000, 03:04 gives 1071407704.
    endMinuteIndex = MinuteIndex(year, month, day, hour, minute);
}

double modelobject::interpolateLinear(double x1, double y1, double x2, double y2, double x) {
    // Equal abscissas would divide by zero below. Otherwise (0, 10) and (4, 30) at x = 1 give 0.25
    // * 30 + 0.75 * 10 = 15; an x outside the interval extrapolates.
    if (x1 == x2) return y1;
    return ((x - x1) / (x2 - x1)) * y2 + ((x2 - x) / (x2 - x1)) * y1;
}

void modelobject::setGifGeoreference(double xOrigin, double yOrigin, double pixelSize, double** grid) {
    gifXOrigin = xOrigin;
    gifYOrigin = yOrigin;
    gifPixelSize = pixelSize;
    gifGrid = grid;
}

bool isAbsolutePath(std::string_view path) {
    // Position 1 demands exactly one character before the colon, so "C:/a" is absolute but "C:a"
    // counts as relative.
    return path.find(":\\") == 1 || path.find(":/") == 1 || path.starts_with("/") || path.starts_with("\\\\");
}

void prefixRelativePath(std::string_view directory, std::string& path) {
    if (directory.empty() || isAbsolutePath(path)) return;
    path.insert(0, directory);
}

void appendToModelLog(const std::filesystem::path& file, std::string_view text) {
    std::ofstream out(file, std::ios::app | std::ios::binary);
    if (!out) return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The runtime's standard date text: "Www Mmm dd hh:mm:ss yyyy".
    char date[64];
    std::strftime(date, sizeof date, "%a %b %e %H:%M:%S %Y", &local);
    out << date << "\n: " << text << '\n';
}

void modelobject::appendModelLog(std::string_view text) const {
    if (processRank != 0) return;
    appendToModelLog("modell_" + std::to_string(processRank) + ".log", text);
}

void modelobject::copyGridWhereDefined(int sourceIndex, int maskIndex, double** target) const {
    auto gridAt = [&](int index) -> double** {
        // Index 0, findGrid's answer for an unknown name, is rejected here and ends in the throw.
        double** g = (gridRegistry && index >= 1 && index < GridRegistry::entryCount) ? (*gridRegistry)[index].grid
                                                                                       : nullptr;
        if (!g) {
            if (logger)
                *logger << "FATAL: registry entry " << index << " holds no grid to copy within " << name
                        << "[end-entry]";
            throw 33;
        }
        return g;
    };
    double** source = gridAt(sourceIndex);
    double** mask = gridAt(maskIndex);
    for (int r = 1; r <= nrows; ++r) {
        int first = 1;
        int last = ncols;
        if (rowColumnRange) {
            // Entry 0 is unused, so a table of size 11 covers rows 1 to 10 and later rows stay
            // uncopied.
            if (r >= static_cast<int>(rowColumnRange->size())) break;
            first = (*rowColumnRange)[static_cast<std::size_t>(r)].first;
            last = (*rowColumnRange)[static_cast<std::size_t>(r)].last;
        }
        // An empty row (0 to -1) runs no iteration. Where the mask is nodata or lower, target
        // keeps its old value.
        for (int c = first; c <= last; ++c)
            if (mask[r][c] > nodata_value) target[r][c] = source[r][c];
    }
}

void modelobject::releaseModule() {
    if (logger) *logger << "DEBUG: deleting module " << name << "[end-entry]";
    controlFile.close();
    closeNetcdfInputs();
    workBuffer.clear();
    // clear alone may keep the capacity; this asks for the memory back.
    workBuffer.shrink_to_fit();
    restOfLine.clear();
    restOfLine.shrink_to_fit();
}
