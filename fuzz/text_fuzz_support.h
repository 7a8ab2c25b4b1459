#pragma once
// What the text-reader fuzz targets share: a logger that swallows every
// entry, and a scratch folder of the process for readers that take a file
// name rather than a stream.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "shell/log/logger.h"

namespace textfuzz {

struct NullBuffer : std::streambuf {
    int overflow(int c) override { return c; }
};

inline Logger& silentLogger() {
    static NullBuffer buffer;
    static std::ostream console(&buffer);
    static Logger log("/dev/null", 0, console);
    return log;
}

// A folder of this process for the target, made once.
inline const std::filesystem::path& scratchFolder(const std::string& target) {
    static const std::filesystem::path dir = [&] {
        const auto d = std::filesystem::temp_directory_path() / (target + "_" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

inline void writeText(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace textfuzz
