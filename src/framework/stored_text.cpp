// Reading the storage content file back at the start of a run.

#include "framework/stored_text.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include "framework/file_errors.h"
#include "framework/replaced_file.h"
#include "framework/grid_files.h"
#include "shell/log/logger.h"

std::string storedNumber(double value) {
    char text[generalTextBytes];
    return std::string(text, formatRoundTrip(text, value));
}

std::string readStorageContentFile(Logger* log, const std::string& path) {
    requireWholeStoredState(log, path);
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

std::string StoredTextScanner::nextWord() {
    const std::size_t first = text_.find_first_not_of(" \t\r\n", position_);
    if (first == std::string::npos) {
        position_ = text_.size();
        return {};
    }
    const std::size_t blank = text_.find_first_of(" \t\r\n", first);
    const std::size_t end = blank == std::string::npos ? text_.size() : blank;
    // Line ends are counted on from where the last word stood, so reading a
    // large file word by word stays linear.
    if (first < countedTo_) countedTo_ = 0, newlinesBefore_ = 0;
    newlinesBefore_ += std::count(text_.begin() + static_cast<long>(countedTo_),
                                  text_.begin() + static_cast<long>(first), '\n');
    countedTo_ = first;
    wordLine_ = 1 + newlinesBefore_;
    position_ = end;
    return text_.substr(first, end - first);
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
