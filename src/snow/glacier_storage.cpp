// The "[snow_model]" section of the storage content file: the contents of
// the three linear storages of the glacier runoff of every subbasin,
// written at the end of a run and read at the start of the next.

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "framework/file_errors.h"
#include "framework/grid_files.h"
#include "framework/stored_text.h"
#include "shell/log/logger.h"
#include "snow/schneemodellklasse.h"

namespace {
std::string numberText(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}
}  // namespace

void schneemodellklasse::reportStorageMismatch(const std::string& label, double controlValue, double storedValue) {
    *logger << "FATAL: (snow model) error in storage file content reading " << label
            << ":\nvalue in actual control is:   " << numberText(controlValue)
            << "\nbut value in storage file is: " << numberText(storedValue) << "\nBrimo throws..." << "[end-entry]";
    throw 71;
}

void schneemodellklasse::readAndCheckStorageValue(double expected, const std::string& label) {
    double read = 0.0;
    if (!(storageFile >> read)) storageFile.clear();
    const bool differ = read != 0.0 ? std::fabs((read - expected) / read) > 1e-5 : expected != 0.0;
    if (differ) reportStorageMismatch(label, expected, read);
}

void schneemodellklasse::readStorageContent(const std::string& fileName, int readCode) {
    if (active == 0 || fileName.empty() || readCode == 2 || readCode == 4) return;
    storageContentFileName = fileName;
    if (readCode == 0 || glacierMethod == 0) return;
    std::string name = fileName;
    prefixRelativePath(inputDirectory, name);
    const char* const coldStart = "WARNING: glacier model will be run with cold start initialization values";
    storageFile.open(name);
    if (!storageFile) {
        *logger << "WARNING: in snow/glacier model: error opening storage content file " << name << "[end-entry]";
        *logger << coldStart << "[end-entry]";
        storageFile.clear();
        return;
    }
    std::string line;
    bool found = false;
    while (std::getline(storageFile, line)) {
        if (line.size() > 2399) line.resize(2399);
        if (line.find("snow_model") != std::string::npos) {
            found = true;
            break;
        }
    }
    if (!found) {
        *logger << "WARNING: in snow/glacier model: [snow_model] not found in storage content file " << name
                << "[end-entry]";
        *logger << coldStart << "[end-entry]";
        storageFile.close();
        storageFile.clear();
        return;
    }
    // Values are read into a copy first: a mismatch leaves the contents as
    // they were.
    const int n = zones.zoneCount;
    auto readInt = [&]() {
        int value = -9999;
        if (!(storageFile >> value)) storageFile.clear();
        return value;
    };
    const int stored = readInt();
    std::getline(storageFile, line);
    if (stored != n) {
        storageFile.close();
        reportStorageMismatch("number of subbasins", n, stored);
    }
    std::vector<double>* contents[3] = {&Qice_els, &Qfirn_els, &Qsnow_els};
    for (int i = 1; i <= n; ++i)
        for (std::vector<double>* q : contents) {
            const int code = readInt();
            if (code != i) {
                storageFile.close();
                reportStorageMismatch("subbasin code", i, code);
            }
            double value = 0.0;
            if (!(storageFile >> value)) {
                storageFile.clear();
                value = 0.0;
            }
            (*q)[static_cast<std::size_t>(i)] = value;
            std::getline(storageFile, line);
        }
    storageFile.close();
}

void schneemodellklasse::writeStorageContent(bool append) {
    if (storageContentFileName.empty()) return;
    std::string name = storageContentFileName;
    prefixRelativePath(outputDirectory, name);
    const int n = zones.zoneCount;
    std::string text = "[snow_model]\n";
    char buffer[128];
    auto add = [&](int written) {
        if (written > 0) text.append(buffer, static_cast<std::size_t>(std::min<int>(written, sizeof buffer - 1)));
    };
    add(std::snprintf(buffer, sizeof buffer, "%d (number of subasins)\n", n));
    auto value = [](const std::vector<double>& q, int i) {
        return static_cast<std::size_t>(i) < q.size() ? q[static_cast<std::size_t>(i)] : 0.0;
    };
    for (int i = 1; i <= n; ++i) {
        add(std::snprintf(buffer, sizeof buffer, "%d\t%s(TG code and Qice_slr value)\n", i,
                          storedNumber(value(Qice_els, i)).c_str()));
        add(std::snprintf(buffer, sizeof buffer, "%d\t%s(TG code and Qfirn_slr value)\n", i,
                          storedNumber(value(Qfirn_els, i)).c_str()));
        add(std::snprintf(buffer, sizeof buffer, "%d\t%s(TG code and Qsnow_slr value)\n", i,
                          storedNumber(value(Qsnow_els, i)).c_str()));
    }
    text += "\n";
    int error = 0;
    FileHandle file = openFileHandle(name, append ? "a" : "w", error);
    if (!file) writeError(name + openFailureReason(name, error), error);
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size()) writeError(name, errno);
    errno = 0;
    if (!closeFile(file)) writeError(name, errno);
}
