/*
 * Splits the domain cells among the processes and groups the river cells into links. The order of
 * the steps matters: river cells are sorted and grouped into links, links go to processes and
 * leave each process a target of regular cells, the targets drive the region grid, and the regions
 * then fill the cells' region fields, the send and receive lists, the runs per row, the halo and
 * the counts. Rows and columns count from 1 throughout.
 */
#include "config/process_regions.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "shell/log/logger.h"

namespace {

// Truncates, so 3.7 becomes link 3. The caller passes values above 0 only, which is why there is
// no lower clamp.
int linkNumberOf(double value) {
    // Values beyond the int range are no usable link numbers; they clamp.
    if (value >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return static_cast<int>(value);
}

}  // namespace

void fillProcessRegionHalo(const double* const* regions, double** halo, int nrows, int ncols, double nodata,
                           int rank) {
    // Clearing the whole grid first drops marks of an earlier division; the second pass then
    // writes border cells only.
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) halo[r][c] = nodata;
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (regions[r][c] != rank) continue;
            // Looks at the up to eight neighbours, diagonals included, with the bounds cut at the
            // grid edge. A halo cell reached from several cells of this region gets the same value
            // each time, because the value is its own region.
            for (int rr = std::max(1, r - 1); rr <= std::min(nrows, r + 1); ++rr)
                for (int cc = std::max(1, c - 1); cc <= std::min(ncols, c + 1); ++cc) {
                    const double v = regions[rr][cc];
                    if (v != regions[r][c] && v != nodata) halo[rr][cc] = v;
                }
        }
}

ProcessRegions divideIntoProcessRegions(Logger& log, const double* const* zone, const double* const* riverLinks,
                                        const double* const* elevation, double** regions, double** helper,
                                        double** halo, int nrows, int ncols, double nodata, int rank,
                                        int processCount) {
    ProcessRegions result;
    result.firstRow = 1;
    result.lastRow = nrows;
    // The helper's rows come zero-filled: only the entries of the runs are
    // written, so the rest of each row is never touched.
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) regions[r][c] = nodata;
    auto isDomain = [&](int r, int c) { return zone[r][c] > nodata; };
    // Without a river grid every domain cell is a regular cell and no links arise.
    auto isRiver = [&](int r, int c) { return riverLinks && riverLinks[r][c] > 0.0; };

    // River cells and regular cells.
    std::vector<RiverCell> riverCells;
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (!isDomain(r, c)) continue;
            if (!isRiver(r, c)) {
                ++result.regularCells;
                continue;
            }
            RiverCell cell;
            cell.row = r;
            cell.column = c;
            cell.link = linkNumberOf(riverLinks[r][c]);
            // Without elevations all cells tie at 0, and the stable sort below leaves each link's
            // cells in row and column order.
            cell.elevation = elevation ? elevation[r][c] : 0.0;
            riverCells.push_back(cell);
        }
    result.riverCells = static_cast<int>(riverCells.size());
    // Sorting by link number first brings the cells of a link together. The grouping loop below
    // relies on this: it compares a cell with the last link only, so an unsorted list would split
    // one link into several.
    std::stable_sort(riverCells.begin(), riverCells.end(), [](const RiverCell& a, const RiverCell& b) {
        if (a.link != b.link) return a.link < b.link;
        return a.elevation > b.elevation;
    });
    for (const RiverCell& cell : riverCells) {
        if (result.links.empty() || result.links.back().linkNumber != cell.link) result.links.emplace_back(cell.link);
        result.links.back().addCell(cell);
    }
    // Stable, so that links of equal cell count stay in ascending order of their numbers.
    std::stable_sort(result.links.begin(), result.links.end(),
                     [](const RiverLink& a, const RiverLink& b) { return a.cellCount > b.cellCount; });
    log << "MPI regular cells: " << result.regularCells << "\nMPI river cells: " << result.riverCells << "[end-entry]";

    // Distribution: every process but the last would take a share of the
    // domain; with one process the last-process rule gives it everything.
    std::vector<int> target(static_cast<std::size_t>(std::max(processCount, 1)), 0);
    std::size_t nextLink = 0;
    int riverAssigned = 0;
    int earlierTargets = 0;
    for (int i = 0; i < processCount; ++i) {
        int t = 0;
        if (i == processCount - 1)
            t = result.regularCells + result.riverCells - riverAssigned - earlierTargets;
        int assignedCells = 0;
        std::vector<std::size_t> assigned;
        // The first link is taken whatever the target is; a further one is taken only while at
        // least 1 would remain. With one process, 10 regular cells and links of 4 and 3 cells, t
        // starts at 17, falls to 13 and then to 10, which is exactly the number of regular cells
        // left to count.
        while (nextLink < result.links.size()) {
            RiverLink& link = result.links[nextLink];
            t = std::max(t - link.cellCount, 1);
            link.process = i;
            for (RiverCell& cell : link.getCells()) cell.process = i;
            riverAssigned += link.cellCount;
            assignedCells += link.cellCount;
            assigned.push_back(nextLink);
            ++nextLink;
            if (nextLink >= result.links.size() || t - result.links[nextLink].cellCount < 1) break;
        }
        target[static_cast<std::size_t>(i)] = t;
        earlierTargets += t;
        log << "MPI num cells: " << t << " for instance: " << i << "[end-entry]";
        for (std::size_t k : assigned)
            log << " + link cells: " << result.links[k].cellCount << " for river link " << result.links[k].linkNumber
                << "[end-entry]";
        if (!assigned.empty()) log << "        total: " << t + assignedCells << " for instance " << i << "[end-entry]";
    }

    // Regions: from the last process down, each regular cell counting
    // against the current process's target.
    int current = processCount - 1;
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (!isDomain(r, c)) continue;
            regions[r][c] = current;
            if (isRiver(r, c)) continue;
            int& t = target[static_cast<std::size_t>(current)];
            --t;
            if (t == 0 && current > 0) --current;
        }
    // Has to follow the region pass, and the position has to follow the sorting, as it is the
    // index in the final cell order.
    for (RiverLink& link : result.links) {
        auto& cells = link.getCells();
        for (std::size_t k = 0; k < cells.size(); ++k) {
            cells[k].region = static_cast<int>(regions[cells[k].row][cells[k].column]);
            cells[k].position = static_cast<int>(k);
        }
    }

    // The river-link cells that go from region to link process, in the walk
    // order of the links and their cells.
    const auto processes = static_cast<std::size_t>(std::max(processCount, 1));
    // A cell is sent by the process owning its region and received by the process owning its link.
    // Both sides walk the links in the same order, so entry k of one process's send list matches
    // entry k of the partner's receive list. With one process each river cell stands in both
    // lists.
    result.sendList.assign(processes, CellList{});
    result.receiveList.assign(processes, CellList{});
    for (RiverLink& link : result.links)
        for (const RiverCell& cell : link.getCells()) {
            const CellPosition position{cell.row, cell.column};
            if (cell.region == rank && link.process >= 0 && link.process < processCount)
                result.sendList[static_cast<std::size_t>(link.process)].push_back(position);
            if (link.process == rank && cell.region >= 0 && cell.region < processCount)
                result.receiveList[static_cast<std::size_t>(cell.region)].push_back(position);
        }

    // Runs of equal region values per row; element 0 counts the cells before
    // the first change.
    for (int r = 1; r <= nrows; ++r) {
        // Odd elements hold the value of a run, the following even element its length. A row of
        // nodata, nodata, 0, 0, nodata gives 2, 0, 2, nodata, 1. Starting from nodata makes
        // leading nodata cells count in element 0.
        double previous = nodata;
        int run = 0;
        for (int c = 1; c <= ncols; ++c) {
            const double v = regions[r][c];
            if (v != previous) {
                ++run;
                helper[r][2 * run - 1] = v;
                previous = v;
            }
            // Adds to what is there, so a helper grid that is used again must be zeroed first.
            helper[r][run == 0 ? 0 : 2 * run] += 1.0;
        }
    }

    if (halo) fillProcessRegionHalo(regions, halo, nrows, ncols, nodata, rank);

    // Counts river and regular cells alike, unlike the targets above.
    result.cellsPerRegion.assign(static_cast<std::size_t>(std::max(processCount, 1)), 0);
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (zone[r][c] > nodata && regions[r][c] > nodata) {
                const int region = static_cast<int>(regions[r][c]);
                if (region >= 0 && region < processCount) ++result.cellsPerRegion[static_cast<std::size_t>(region)];
            }
    return result;
}
