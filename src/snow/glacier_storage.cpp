// The "[snow_model]" section of the storage content file: the contents of
// the three linear storages of the glacier runoff of every subbasin,
// written at the end of a run and read at the start of the next.

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include "framework/file_errors.h"
#include "framework/replaced_file.h"
#include "framework/grid_files.h"
#include "framework/stored_text.h"
#include "framework/value_range.h"
#include "shell/log/logger.h"
#include "snow/glacier_storage.h"
#include "snow/schneemodellklasse.h"

namespace {
// Default stream formatting keeps six significant digits, so two values that differ only beyond
// them look equal in the message.
std::string numberText(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}
}  // namespace

[[noreturn]] void reportGlacierStorageMismatch(Logger* log, const std::string& label, double controlValue,
                                               double storedValue) {
    // Without a logger the entry is left out, but the throw still happens.
    if (log)
        *log << "FATAL: (snow model) error in storage file content reading " << label
             << ":\nvalue in actual control is:   " << numberText(controlValue)
             << "\nbut value in storage file is: " << numberText(storedValue) << "\nBrimo throws..." << "[end-entry]";
    throw 71;
}

bool readGlacierStorageSection(Logger* log, const std::string& path, int n, GlacierRunoffStorages& storages) {
    const char* const coldStart = "WARNING: glacier model will be run with cold start initialization values";
    requireWholeStoredState(log, path);
    std::ifstream file(path);
    if (!file) {
        if (log) {
            *log << "WARNING: in snow/glacier model: error opening storage content file " << path << "[end-entry]";
            *log << coldStart << "[end-entry]";
        }
        return false;
    }
    std::string line;
    bool found = false;
    while (std::getline(file, line)) {
        // Only the first 2399 characters of a line are searched, and the name counts wherever it
        // stands in them, with or without brackets.
        if (line.size() > 2399) line.resize(2399);
        if (line.find("snow_model") != std::string::npos) {
            found = true;
            break;
        }
    }
    if (!found) {
        if (log) {
            *log << "WARNING: in snow/glacier model: [snow_model] not found in storage content file " << path
                 << "[end-entry]";
            *log << coldStart << "[end-entry]";
        }
        return false;
    }
    // An unreadable number becomes -9999 and the stream is cleared, so the caller's comparison
    // reports it as a mismatch instead of the stream staying failed.
    auto readInt = [&]() {
        int value = -9999;
        if (!(file >> value)) file.clear();
        return value;
    };
    const int stored = readInt();
    // Drops the rest of the count line, the text in parentheses, so that the next number read is
    // the first subbasin code.
    std::getline(file, line);
    if (stored != n) reportGlacierStorageMismatch(log, "number of subbasins", n, stored);
    // Read into a copy: a refused section leaves the storages as they were.
    GlacierRunoffStorages read = storages;
    // The order must match writeStorageContent: ice, firn, snow for each subbasin. The keys only
    // name the value in messages, since the labels in the file are not compared.
    const std::pair<std::vector<double>*, const char*> contents[3] = {
        {&read.ice, "Qice_slr"}, {&read.firn, "Qfirn_slr"}, {&read.snow, "Qsnow_slr"}};
    for (int i = 1; i <= n; ++i)
        for (const auto& [q, key] : contents) {
            // Each value has its own line that repeats the subbasin number, so a lost or extra
            // line shows up here as a wrong code.
            const int code = readInt();
            if (code != i) reportGlacierStorageMismatch(log, "subbasin code", i, code);
            const ValueSource where{path, "[snow_model]", "subbasin " + std::to_string(i), 0};
            // The value follows on the line of the number (as a C scan
            // reads it: "nan" and "inf" too, so that they are named below).
            std::getline(file, line);
            char* end = nullptr;
            // Parsing stops at the label behind the number: the line "1", tab, "0.5(TG code...)"
            // gives code 1 and value 0.5. If no number is found, end stays at the start of the
            // line.
            const double value = std::strtod(line.c_str(), &end);
            if (end == line.c_str()) {
                if (log)
                    *log << "FATAL: " << where.file << ", " << where.section << " " << where.block
                         << ": the value of " << key << " cannot be read" << "[end-entry]";
                throw 71;
            }
            // A storage content: an amount, finite and not below 0.
            requireInRange(log, where, key, value, ValueRange::atLeast(0.0), 71);
            // A position beyond the vector's size is still read and checked, but not stored.
            if (static_cast<std::size_t>(i) < q->size()) (*q)[static_cast<std::size_t>(i)] = value;
        }
    storages = std::move(read);
    return true;
}

void schneemodellklasse::reportStorageMismatch(const std::string& label, double controlValue, double storedValue) {
    reportGlacierStorageMismatch(logger, label, controlValue, storedValue);
}

void schneemodellklasse::readAndCheckStorageValue(double expected, const std::string& label) {
    double read = 0.0;
    if (!(storageFile >> read)) storageFile.clear();
    // The difference is taken relative to the value read: 100 expected against 100.0005 read
    // passes, 100.01 does not. A read value of 0 cannot be a divisor, so it matches only an
    // expected 0; text that is no number also counts as 0.
    const bool differ = read != 0.0 ? std::fabs((read - expected) / read) > 1e-5 : expected != 0.0;
    if (differ) reportStorageMismatch(label, expected, read);
}

// Keeps the file name for writeStorageContent and, if asked to, restores the three storages from
// the file. Read codes 2 and 4 leave even the name untouched.
void schneemodellklasse::readStorageContent(const std::string& fileName, int readCode) {
    if (active == 0 || fileName.empty() || readCode == 2 || readCode == 4) return;
    // Stored before the input directory is put in front, because the same name is later combined
    // with the output directory. It is also kept when nothing is read, so that a cold start can
    // still write its contents at the end.
    storageContentFileName = fileName;
    if (readCode == 0 || glacierMethod == 0) return;
    std::string name = fileName;
    prefixRelativePath(inputDirectory, name);
    // The reader works on copies that already have the right sizes; the members are replaced only
    // after it returns true, so a cold start keeps their present contents.
    GlacierRunoffStorages storages{Qice_els, Qfirn_els, Qsnow_els};
    if (!readGlacierStorageSection(logger, name, zones.zoneCount, storages)) return;
    Qice_els = std::move(storages.ice);
    Qfirn_els = std::move(storages.firn);
    Qsnow_els = std::move(storages.snow);
}

void schneemodellklasse::writeStorageContent(bool append) {
    if (storageContentFileName.empty()) return;
    std::string name = storageContentFileName;
    prefixRelativePath(outputDirectory, name);
    const int n = zones.zoneCount;
    std::string text = "[snow_model]\n";
    char buffer[128];
    // snprintf returns the length the full text would have had, so the count is held to the 127
    // characters that fit into the buffer. A negative result adds nothing.
    auto add = [&](int written) {
        if (written > 0) text.append(buffer, static_cast<std::size_t>(std::min<int>(written, sizeof buffer - 1)));
    };
    add(std::snprintf(buffer, sizeof buffer, "%d (number of subasins)\n", n));
    // A position outside the vector is written as 0, so the section has three lines for every
    // subbasin even when a vector is short or empty.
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
    // Appended to the file the run holds until its end, or starting it.
    const SectionWriteFailure failed = writeFileSection(name, text, !append);
    if (failed.error != 0)
        writeError(failed.opening ? name + openFailureReason(name, failed.error) : name, failed.error);
}
