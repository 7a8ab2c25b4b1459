#pragma once
// The scene of the grid reader fuzz targets: a model object of a small model
// grid (cell size 10, lower left corner at 0, 0) with a silent logger, and
// the one input file each input is written to, in a scratch folder of the
// process.
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "framework/modelobject.h"
#include "shell/log/logger.h"

namespace gridfuzz {

struct NullBuffer : std::streambuf {
    int overflow(int c) override { return c; }
};

class Component : public modelobject {
public:
    Component(Logger* log, int rows, int columns) : modelobject(log, "", false, false, false, "", "") {
        name = "fuzz";
        nrows = rows;
        ncols = columns;
        firstRow = 1;
        lastRow = rows;
        xllcorner = 0;
        yllcorner = 0;
        cellsize = 10;
    }
    // Every read opens the file anew: the reader would otherwise serve the
    // previous input from a netCDF file it keeps open.
    void closeInputs() { closeNetcdfInputs(); }
};

struct Scene {
    std::filesystem::path dir;
    NullBuffer nullBuffer;
    std::ostream console{&nullBuffer};
    std::unique_ptr<Logger> logger;
    std::unique_ptr<Component> component;
    std::string file;

    // target names the scratch folder, fileName the input file in it.
    Scene(const std::string& target, const std::string& fileName, int rows, int columns)
        : dir(std::filesystem::temp_directory_path() / (target + "_" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(dir);
        logger = std::make_unique<Logger>("/dev/null", 4, console);
        component = std::make_unique<Component>(logger.get(), rows, columns);
        file = (dir / fileName).string();
    }

    // Writes the input file; false when it cannot be written whole.
    bool writeInput(const void* bytes, std::size_t size) const {
        std::FILE* f = std::fopen(file.c_str(), "wb");
        if (!f) return false;
        const bool written = std::fwrite(bytes, 1, size, f) == size;
        return std::fclose(f) == 0 && written;
    }
};

}  // namespace gridfuzz
