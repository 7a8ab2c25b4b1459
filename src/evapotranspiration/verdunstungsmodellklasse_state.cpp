// The evapotranspiration's part of the stored model state: the sunshine
// bookkeeping that the night steps of a sub-daily run take their relative
// sunshine from.  A run continued from its stored state resumes the day's
// sum (or the last day's mean) where the earlier run left it.
//
// Section of the storage content file, after the surface routing's and
// before the snow model's, which stays the last:
//   "[evapotranspiration]"
//   "<in-day flag> <day steps> (in-day flag and day steps of the sunshine mean)"
//   "<first row> <last row> <columns> (rows and columns of SSDTemp)"
//   per row: the values of columns 1..columns, then "(SSDTemp row <r>)"
//   an empty line

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>

#include "evapotranspiration/verdunstungsmodellklasse.h"
#include "framework/file_errors.h"
#include "framework/stored_text.h"
#include "shell/log/logger.h"

namespace {
const char* const sectionHead = "[evapotranspiration]";
}  // namespace

void verdunstungsmodellklasse::reportStorageMismatch(const std::string& label, double control, double stored) const {
    if (logger)
        *logger << "FATAL: (evapotranspiration) error in storage file content reading " << label
                << ":\nvalue in actual control is:   " << control << "\nbut value in storage file is: " << stored
                << "[end-entry]";
    throw 71;
}

// Read codes 2 and 4 neither read nor write the section; 0 writes it only.
// A file or section that is missing (a state stored before the section
// existed) leaves the start values with a warning.
void verdunstungsmodellklasse::readStorageContent(const std::string& fileName, int readCode) {
    if (active == 0 || fileName.empty() || readCode == 2 || readCode == 4) return;
    storageContentFileName = fileName;
    if (readCode == 0 || !sunshineMean) return;
    std::string name = fileName;
    prefixRelativePath(inputDirectory, name);
    std::ifstream probe(name);
    if (!probe) {
        if (logger)
            *logger << "WARNING: in evapotranspiration: error opening storage content file " << name
                    << "; the sunshine mean starts anew" << "[end-entry]";
        return;
    }
    probe.close();
    StoredTextScanner in(readStorageContentFile(logger, name));
    if (!in.skipPastLineWith(sectionHead)) {
        if (logger)
            *logger << "WARNING: in evapotranspiration: " << sectionHead << " not found in storage content file "
                    << name << "; the sunshine mean starts anew" << "[end-entry]";
        return;
    }
    int flag = -1, steps = -1;
    if (!in.scanInt(flag) || !in.scanInt(steps) || flag < 0 || flag > 1 || steps < 0)
        reportStorageMismatch("in-day flag and day steps", 1, flag);
    in.skipLine();
    int first = 0, last = 0, columns = 0;
    if (!in.scanInt(first) || first != firstRow) reportStorageMismatch("first row", firstRow, first);
    if (!in.scanInt(last) || last != lastRow) reportStorageMismatch("last row", lastRow, last);
    if (!in.scanInt(columns) || columns != ncols) reportStorageMismatch("number of columns", ncols, columns);
    in.skipLine();
    // Read into a copy: a refused section leaves the start values.
    std::vector<double> values(static_cast<std::size_t>(std::max(lastRow - firstRow + 1, 0)) *
                               static_cast<std::size_t>(std::max(ncols, 0)));
    std::size_t k = 0;
    for (int r = firstRow; r <= lastRow; ++r) {
        for (int c = 1; c <= ncols; ++c, ++k) {
            if (!in.scanDouble(values[k]))
                reportStorageMismatch("values of SSDTemp row " + std::to_string(r), ncols, c - 1);
        }
        in.skipLine();
    }
    k = 0;
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols; ++c, ++k)
            if (sunshineMean[r][c] != nodata_value) sunshineMean[r][c] = values[k];
    inDay = flag == 1;
    dayStepCount = steps;
}

void verdunstungsmodellklasse::writeStorageContent() {
    if (storageContentFileName.empty() || !sunshineMean) return;
    std::string name = storageContentFileName;
    prefixRelativePath(outputDirectory, name);
    std::string text = sectionHead;
    text += '\n';
    text += std::to_string(inDay ? 1 : 0) + ' ' + std::to_string(dayStepCount) +
            " (in-day flag and day steps of the sunshine mean)\n";
    text += std::to_string(firstRow) + ' ' + std::to_string(lastRow) + ' ' + std::to_string(ncols) +
            " (rows and columns of SSDTemp)\n";
    for (int r = firstRow; r <= lastRow; ++r) {
        for (int c = 1; c <= ncols; ++c) text += storedNumber(sunshineMean[r][c]) + ' ';
        text += "(SSDTemp row " + std::to_string(r) + ")\n";
    }
    text += "\n";
    // The other modules wrote their sections before; this one is appended.
    int error = 0;
    FileHandle file = openFileHandle(name, "a", error);
    if (!file) writeError(name + openFailureReason(name, error), error);
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size()) writeError(name, errno);
    errno = 0;
    if (!closeFile(file)) writeError(name, errno);
}
