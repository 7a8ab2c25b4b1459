/*
 * Sets up what a grid benchmark needs in one object and clears it away again. GridScratch makes
 * the folder first, then the logger that writes into it, then the component that is handed the
 * logger's raw pointer, and last the grid. The component only fills in the geometry of its base
 * class, with rows counted from 1.
 */
#pragma once
// A model object on a square benchmark grid in a scratch directory, with a
// silent logger; the grid benchmarks fill `grid` with their own field.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "framework/memory_handling.h"
#include "framework/modelobject.h"
#include "shell/log/logger.h"

namespace benchsupport {

struct NullBuffer : std::streambuf {
    int overflow(int c) override { return c; }
};

class BenchComponent : public modelobject {
public:
    BenchComponent(Logger* log, const std::string& directory, int side, double cellSize)
        : modelobject(log, "", false, false, false, directory, directory) {
        name = "bench";
        nrows = ncols = side;
        firstRow = 1;
        lastRow = side;
        xllcorner = 3500000;
        yllcorner = 5200000;
        cellsize = cellSize;
    }
};

struct GridScratch {
    std::filesystem::path dir;
    NullBuffer nullBuffer;
    std::ostream console{&nullBuffer};
    std::unique_ptr<Logger> logger;
    std::unique_ptr<BenchComponent> component;
    OwnedGrid grid;

    GridScratch(const std::string& prefix, int side, double cellSize)
        : dir(std::filesystem::temp_directory_path() / (prefix + "_" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(dir);
        logger = std::make_unique<Logger>((dir / "diag.xml").string(), 4, console);
        component = std::make_unique<BenchComponent>(logger.get(), dir.string() + "/", side, cellSize);
        grid = OwnedGrid(nullptr, 1, side, 1, side, side);
    }
    // Takes things down in reverse: the component goes while its logger still exists, and the
    // logger before its folder is deleted.
    ~GridScratch() {
        component.reset();
        logger.reset();
        std::filesystem::remove_all(dir);
    }
    // A copy would delete the same folder a second time.
    GridScratch(const GridScratch&) = delete;
    GridScratch& operator=(const GridScratch&) = delete;
};

}  // namespace benchsupport
