// Reading the storage content file back at the start of a run.

#include "framework/stored_text.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include "framework/file_errors.h"
#include "framework/grid_files.h"
#include "shell/log/logger.h"

std::string storedNumber(double value) {
    char text[generalTextBytes];
    return std::string(text, formatRoundTrip(text, value));
}

std::string readStorageContentFile(Logger* log, const std::string& path) {
    errno = 0;
    std::error_code ignored;
    // A directory opens, but reads as nothing: it fails like a file that does not open.
    const bool directory = std::filesystem::is_directory(path, ignored);
    std::ifstream file;
    if (!directory) file.open(path, std::ios::binary);
    if (directory || !file) {
        const int error = directory ? EISDIR : errno;
        if (log)
            *log << "FATAL: error opening storage content file " << path << openFailureReason(path, error)
                 << "[end-entry]";
        throw 64;
    }
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool StoredTextScanner::scanInt(int& value) {
    const char* start = text_.c_str() + position_;
    char* end = nullptr;
    const long read = std::strtol(start, &end, 10);
    if (end == start) return false;
    value = static_cast<int>(read);
    position_ += static_cast<std::size_t>(end - start);
    return true;
}

bool StoredTextScanner::scanDouble(double& value) {
    const char* start = text_.c_str() + position_;
    char* end = nullptr;
    const double read = std::strtod(start, &end);
    if (end == start) return false;
    value = read;
    position_ += static_cast<std::size_t>(end - start);
    return true;
}

void StoredTextScanner::skipLine() {
    const std::size_t end = text_.find('\n', position_);
    position_ = end == std::string::npos ? text_.size() : end + 1;
}

std::string StoredTextScanner::peekLine() const {
    const std::size_t end = text_.find('\n', position_);
    return text_.substr(position_, end == std::string::npos ? std::string::npos : end - position_);
}

bool StoredTextScanner::skipPastLineWith(const std::string& word) {
    while (position_ < text_.size()) {
        const bool found = peekLine().find(word) != std::string::npos;
        skipLine();
        if (found) return true;
    }
    return false;
}
