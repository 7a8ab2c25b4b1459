#pragma once
// Process regions and river links.
//
// The model grid is divided into one region per process so that every cell
// loop knows its cells.  The model runs as one process (rank 0 of 1), so
// every domain cell lies in region 0, but the division is built in full:
// the grids "MPIRegions" (region of each domain cell), "MPIHelper" (per row
// the runs of equal "MPIRegions" values) and "MPIHalo" (cells of other
// regions bordering this one), the cell count of each region and the river
// links of the optional grid "river_links", each with its cells from the
// highest to the lowest.

#include <string>
#include <vector>

#include "framework/grid_registry.h"

class Logger;

// The cells of one process by the grid "MPIRegions", read through the
// registry's reader: a module that only asks whether a domain cell is its
// process's never makes the region grid.  Without the grid every cell is.
class ProcessRegionReader {
public:
    ProcessRegionReader() = default;
    ProcessRegionReader(GridRegistry* registry, int rank) : rank_(rank) {
        if (registry) regions_ = registry->reader("MPIRegions");
    }
    explicit operator bool() const { return static_cast<bool>(regions_); }
    // For domain cells (an unmade grid reads nodata outside the domain).
    bool contains(int row, int column) const { return !regions_ || regions_(row, column) == rank_; }
    // Whether every domain cell is this process's without the grid being
    // made: code that takes the region grid itself can do without it.
    bool wholeDomain() const {
        if (!regions_) return true;
        const std::optional<double> value = regions_.uniformValue();
        return value && *value == rank_;
    }
    // The region grid for code that takes the grid itself: null when every
    // domain cell is this process's (code that visits domain cells only then
    // visits the same cells), else the grid, made when it is not yet.
    double** gridUnlessWholeDomain(GridRegistry* registry) const {
        if (wholeDomain() || !registry) return nullptr;
        const int index = registry->lookup("MPIRegions", false);
        return index > 0 ? (*registry)[index].grid : nullptr;
    }

private:
    RegisteredGridReader regions_;
    int rank_ = 0;
};

// One cell of a river link.
struct RiverCell {
    int row = 0;
    int column = 0;
    int link = 0;     // the river-link number
    int region = 0;   // the cell's "MPIRegions" value
    int process = 0;  // the process of its link
    double elevation = 0.0;
    int position = 0;  // index within its link's cell list
};

class RiverLink {
public:
    explicit RiverLink(int number) : linkNumber(number) {}
    virtual ~RiverLink() = default;
    RiverLink(const RiverLink&) = default;
    RiverLink& operator=(const RiverLink&) = default;

    // Replaces the cell list.
    virtual void setCells(std::vector<RiverCell> newCells) {
        cells = std::move(newCells);
        cellCount = static_cast<int>(cells.size());
    }
    virtual std::vector<RiverCell>& getCells() { return cells; }
    virtual const std::vector<RiverCell>& getCells() const { return cells; }
    // Precondition: at least one cell.
    virtual RiverCell& getLastCell() { return cells.back(); }
    virtual void addCell(const RiverCell& cell) {
        cells.push_back(cell);
        ++cellCount;
    }

    int linkNumber = 0;
    int process = 0;
    int cellCount = 0;

private:
    std::vector<RiverCell> cells;
};

// A cell of the grid by row and column.
struct CellPosition {
    int row = 0;
    int column = 0;
    bool operator==(const CellPosition&) const = default;
};
using CellList = std::vector<CellPosition>;

// What the division gives besides the grids.
struct ProcessRegions {
    int firstRow = 1;
    int lastRow = 0;
    // Domain cells per region, indexed by region (one region here).
    std::vector<int> cellsPerRegion;
    // Per process: the river-link cells of this process's region whose
    // state goes to that process (send), and the river-link cells of this
    // process's links whose state comes from that process (receive), each
    // in the walk order of the links and their cells below.
    std::vector<CellList> sendList;
    std::vector<CellList> receiveList;
    // By cell count, descending (links of equal count by number); within a
    // link the cells from the highest to the lowest.
    std::vector<RiverLink> links;
    int regularCells = 0;
    int riverCells = 0;
};

// Divides the domain (zone value above nodata) of rows 1..nrows, columns
// 1..ncols among processCount processes (this process: rank).  regions and
// halo must be grids of the model geometry; helper rows must hold 2 * ncols + 1
// elements (index 0..2 * ncols), enough for alternating runs, and come
// zero-filled (as every grid is allocated).  riverLinks and halo may be null
// (without halo it is not filled: fillProcessRegionHalo makes it later from
// the regions).  The log gets the cell counts and the links of each process.
// The halo of the regions: nodata except the cells of other regions that
// border a cell of region rank, which get their own region.
void fillProcessRegionHalo(const double* const* regions, double** halo, int nrows, int ncols, double nodata,
                           int rank);

ProcessRegions divideIntoProcessRegions(Logger& log, const double* const* zone, const double* const* riverLinks,
                                        const double* const* elevation, double** regions, double** helper,
                                        double** halo, int nrows, int ncols, double nodata, int rank = 0,
                                        int processCount = 1);
