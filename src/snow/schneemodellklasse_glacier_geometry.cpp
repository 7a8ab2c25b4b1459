// The yearly change of the glacier geometry (process 0): the year's mass
// balance changes each glacier's volume, the volume-area relation gives its
// new area, and the change of area is placed on the cells along its edge,
// most of it in its lowest elevation band.  The balance of lost glacier area
// goes to the cells that stay glacier.

#include <algorithm>
#include <cmath>
#include <iostream>
#include <set>

#include "shell/log/logger.h"
#include "snow/glacier_physics.h"
#include "snow/schneemodellklasse.h"

namespace {
// Both arrays are read with the same index, so k = 4 means one row up and one column right. The
// order matters: loops that stop at k < 4 see only the cells sharing a side, loops to 8 also see
// the diagonals.
constexpr int neighbourRow[8] = {-1, 0, 1, 0, -1, 1, 1, -1};  // north, east, south, west, NE, SE, SW, NW
constexpr int neighbourCol[8] = {0, 1, 0, -1, 1, 1, -1, -1};
}  // namespace

// Rows and columns count from 1. The row test has to come first, because columnsOf and zoneOf are
// then called with an r inside the grid.
bool schneemodellklasse::isGlacierZoneCell(int r, int c) const {
    if (r < 1 || r > nrows || c < 1 || c > ncols) return false;
    const ColumnRange range = columnsOf(r);
    return c >= range.first && c <= range.last && zoneOf(r, c) > 0;
}

// The cell itself must already be inside the grid. The neighbour is tested before zoneGrid is read
// at its position, so a cell on the border simply gets false for directions leading outside.
bool schneemodellklasse::isNeighbourInZone(int r, int c, int k) const {
    const int nr = r + neighbourRow[k], nc = c + neighbourCol[k];
    return isGlacierZoneCell(nr, nc) && zoneGrid[nr][nc] == zoneGrid[r][c];
}

// The rows and columns to look at for glacier a: its box and one cell
// around it, or the whole grid (a < 0, or a glacier without cells).
schneemodellklasse::ScanBox schneemodellklasse::scanBoxOf(int a) {
    ScanBox box{1, nrows, 1, ncols};
    if (a < 0) return box;
    const GlacierRecord* g = glacierOfCode(a);
    if (!g || g->firstRow > g->lastRow) return box;
    // The extra cell on each side lets collectGrowthCandidates reach ground next to the glacier.
    // The limits are clamped to the grid: a glacier in rows 1 to 4 is scanned in rows 1 to 5, if
    // the grid has that many.
    return ScanBox{std::max(1, g->firstRow - 1), std::min(nrows, g->lastRow + 1), std::max(1, g->firstColumn - 1),
                   std::min(ncols, g->lastColumn + 1)};
}

// The negated test also turns away NaN. The result points into the records vector, so it must not
// be kept across a call that can append a record, such as recountGlaciers.
GlacierRecord* schneemodellklasse::glacierOfCode(double code) {
    if (!(code > 0.0)) return nullptr;
    const auto found = glacierList.positionOfCode.find(static_cast<int>(code));
    return found == glacierList.positionOfCode.end() ? nullptr
                                                     : &glacierList.records[static_cast<std::size_t>(found->second)];
}

GlacierRecord schneemodellklasse::newGlacierRecord(int code, int subbasin) const {
    GlacierRecord g;
    g.code = code;
    g.cellSize = cellsize;
    g.vaFactor = VAscaling;
    g.vaExponent = VAexponent;
    g.bandCount = numElevBands;
    g.extraWeightBand0 = extraWeightFactorBand0;
    g.subbasin = subbasin;
    return g;
}

// The cells of glacier a (all for a < 0) counted again; cells made glacier
// on the evaluation day take a neighbour's code or a new one.
void schneemodellklasse::recountGlaciers(int a, bool widen) {
    std::set<int> added;
    // The box is read before clearBox runs, because it is derived from the glacier's old extent,
    // which the recount then builds anew through addToBox.
    const ScanBox box = scanBoxOf(a);
    for (GlacierRecord& g : glacierList.records)
        if (a < 0 || g.code == a) g.clearBox();
    for (int r = box.firstRow; r <= box.lastRow; ++r) {
        const ColumnRange range = columnsOf(r);
        for (int c = std::max(range.first, box.firstColumn); c <= std::min(range.last, box.lastColumn); ++c) {
            if (!isGlacierZoneCell(r, c)) continue;
            double& code = glacierCodes[r][c];
            if (code < -1.0 || code == nodata_value || code == 0.0) continue;
            if (code == -1.0) {
                double taken = 0.0;
                // The first neighbour with a positive code wins, in the order of the direction
                // arrays. Codes are written to the grid at once, so of two new cells side by side
                // in one zone, with no other glacier near, the first may get code 8 and the second
                // then takes 8 from its western neighbour.
                for (int k = 0; k < 8 && taken <= 0.0; ++k)
                    if (isNeighbourInZone(r, c, k) && glacierCodes[r + neighbourRow[k]][c + neighbourCol[k]] > 0.0)
                        taken = glacierCodes[r + neighbourRow[k]][c + neighbourCol[k]];
                if (taken <= 0.0) {
                    int largest = 0;
                    for (const GlacierRecord& g : glacierList.records) largest = std::max(largest, g.code);
                    taken = largest + 1;
                }
                code = taken;
            }
            bool joined = false;
            GlacierRecord* g = glacierOfCode(code);
            if (!g) {
                // The old code is set to the new one so that distributeLostBalance compares shares
                // for this cell instead of treating it as having changed glacier.
                codesOld.grid[r][c] = code;
                glacierGrid[r][c] = relSizeNewGlacier;
                // The position is the list size before the append: with five records the new one
                // gets index 5. Swapping this statement with push_back would make the index one
                // too high.
                glacierList.positionOfCode.emplace(static_cast<int>(code),
                                                   static_cast<int>(glacierList.records.size()));
                glacierList.records.push_back(newGlacierRecord(static_cast<int>(code), static_cast<int>(zoneGrid[r][c])));
                // The append can move all records in memory, so the pointer is taken again from
                // the end of the list.
                g = &glacierList.records.back();
                added.insert(g->code);
                joined = true;
            } else if (glacierGrid[r][c] == nodata_value) {
                codesOld.grid[r][c] = code;
                glacierGrid[r][c] = relSizeNewGlacier;
                joined = true;
            }
            if (a >= 0 && g->code != a) continue;
            const double share = glacierGrid[r][c];
            const double z = elevation[r][c];
            if (g->cellCount == 0) {
                g->lowestElevation = g->highestElevation = z;
            } else if ((added.count(g->code) > 0 && firnTotal.grid[r][c] == 0.0) ||
                       (added.count(g->code) == 0 && widen)) {
                g->lowestElevation = std::min(g->lowestElevation, z);
                g->highestElevation = std::max(g->highestElevation, z);
            }
            g->cellCount += 1;
            g->area += cellsize * cellsize * share / 1000000.0;
            g->addToBox(r, c);
            // Area that joins an existing glacier must not look like growth caused by the year's
            // balance. It goes into the old area, and volume and old volume rise by the same
            // amount, which keeps their difference. With volume 9, old volume 10 and V = 10.2 they
            // become 9.2 and 10.2.
            if (joined && g->volume > 0.0) {
                g->oldArea += cellsize * cellsize / 1000000.0 * share;
                const double V = g->volumeOf(std::max(g->oldArea, 0.0));
                g->volume += V - g->oldVolume;
                g->oldVolume = V;
            }
        }
    }
}

// Cells at or below the lowest elevation go to band 0, those at or above the highest to the last
// band. Between them a band includes its lower limit but not its upper one: with bands 2000 to
// 2100 and 2100 to 2200, a cell at 2100 falls in the second. Cells and flags are parallel lists
// and must grow together.
void schneemodellklasse::registerCandidate(GlacierRecord& g, int r, int c) {
    if (g.bands.empty()) g.buildBands();
    const double z = elevation[r][c];
    std::size_t band = g.bands.size() - 1;
    if (z <= g.lowestElevation) {
        band = 0;
    } else if (z < g.highestElevation) {
        for (std::size_t i = 0; i < g.bands.size(); ++i)
            if (g.bands[i].lower <= z && z < g.bands[i].upper) {
                band = i;
                break;
            }
    }
    g.bands[band].cells.emplace_back(r, c);
    g.bands[band].flags.push_back(0);
    g.bands[band].candidateCount += 1;
    g.candidateCount += 1;
}

// Any different code on a side counts as an edge, be it another glacier or bare ground. The border
// of the grid does not count.
bool schneemodellklasse::isGlacierEdge(int r, int c, double code) const {
    for (int k = 0; k < 4; ++k) {
        const int nr = r + neighbourRow[k], nc = c + neighbourCol[k];
        if (nr < 1 || nr > nrows || nc < 1 || nc > ncols) continue;
        if (glacierCodes[nr][nc] != code) return true;
    }
    return false;
}

// The list serves growth as well as shrinkage, since partly covered cells can also take more area;
// setChangeableFlags later sorts them by the sign of the change. The bands should be built
// beforehand from the current elevations.
void schneemodellklasse::collectShrinkCandidates(int a) {
    for (GlacierRecord& g : glacierList.records)
        if (a < 0 || g.code == a) {
            for (ElevationBand& b : g.bands) {
                b.cells.clear();
                b.flags.clear();
                b.candidateCount = 0;
            }
            g.candidateCount = 0;
        }
    // Pass 1: firn-free glacier cells at the edge or partly glacierized;
    // pass 2, for the glaciers that got none: the same without the firn.
    std::set<int> secondPass;
    const ScanBox box = scanBoxOf(a);
    for (int pass = 1; pass <= 2; ++pass) {
        if (pass == 2) {
            // The glaciers without candidates are noted before the second pass registers any cell,
            // because registering raises candidateCount and would drop a glacier after its first
            // find.
            for (const GlacierRecord& g : glacierList.records)
                if ((a < 0 || g.code == a) && g.candidateCount == 0) secondPass.insert(g.code);
            if (secondPass.empty()) break;
        }
        for (int r = box.firstRow; r <= box.lastRow; ++r) {
            const ColumnRange range = columnsOf(r);
            for (int c = std::max(range.first, box.firstColumn); c <= std::min(range.last, box.lastColumn); ++c) {
                if (!isGlacierZoneCell(r, c)) continue;
                const double code = glacierCodes[r][c];
                GlacierRecord* g = glacierOfCode(code);
                if (!g || (a >= 0 && g->code != a)) continue;
                const double share = glacierGrid[r][c];
                // Pass 1 asks for a share above 0. Cells with a share of 0, such as those claimed
                // by collectGrowthCandidates, can therefore enter only in pass 2.
                const bool candidate =
                    pass == 1 ? share > 0.0 && firnTotal.grid[r][c] <= 0.0 && (isGlacierEdge(r, c, code) || share < 1.0)
                              : secondPass.count(g->code) > 0 &&
                                    (isGlacierEdge(r, c, code) || (share >= 0.0 && share < 1.0));
                if (candidate) registerCandidate(*g, r, c);
            }
        }
    }
}

void schneemodellklasse::collectGrowthCandidates(GlacierRecord& o) {
    for (ElevationBand& b : o.bands) {
        b.cells.clear();
        b.flags.clear();
        b.candidateCount = 0;
    }
    o.candidateCount = 0;
    // The conditions loosen from pass to pass, and the search ends with the first pass that finds
    // a cell. A source cell needs a share of exactly 1 while a claimed cell starts at 0, so one
    // pass cannot spread further than one cell from the full ones.
    for (int pass = 1; pass <= 4 && o.candidateCount == 0; ++pass) {
        const bool withoutFirn = pass == 1 || pass == 3;
        const bool strict = pass <= 2;  // share exactly 0, else at most 0
        const ScanBox box = scanBoxOf(o.code);
        for (int r = box.firstRow; r <= box.lastRow; ++r) {
            const ColumnRange range = columnsOf(r);
            for (int c = std::max(range.first, box.firstColumn); c <= std::min(range.last, box.lastColumn); ++c) {
                if (!isGlacierZoneCell(r, c)) continue;
                const double share = glacierGrid[r][c];
                if (strict ? share != 0.0 : share > 0.0) continue;
                if (withoutFirn && !(glacierCodes[r][c] < 0.0)) continue;
                int from = -1;
                for (int k = 0; k < 4 && from < 0; ++k) {
                    if (!isNeighbourInZone(r, c, k)) continue;
                    const int nr = r + neighbourRow[k], nc = c + neighbourCol[k];
                    if (glacierCodes[nr][nc] != o.code || glacierGrid[nr][nc] != 1.0) continue;
                    if (withoutFirn && !(firnTotal.grid[nr][nc] < 1e-4)) continue;
                    from = k;
                }
                if (from < 0) continue;
                // The new cell copies the firn of the neighbour it grows from. Level 0 holds the
                // total and the other levels equal parts of it: with F = 500 and four levels, 500
                // is stored at index 0 and 125 at indices 1 to 4.
                const double F = withoutFirn ? 0.0 : firnTotal.grid[r + neighbourRow[from]][c + neighbourCol[from]];
                glacierCodes[r][c] = o.code;
                glacierGrid[r][c] = 0.0;
                firnTotal.grid[r][c] = F;
                firnStack[r][c][0] = F;
                for (int k = 1; k <= firn_levels; ++k) firnStack[r][c][k] = withoutFirn ? 0.0 : F / firn_levels;
                // The lasting effect is in the grids. The registration ends the search, and
                // collectShrinkCandidates, which the caller runs afterwards, empties the lists and
                // fills them again.
                registerCandidate(o, r, c);
            }
        }
    }
}

// A flag of 0 means changeable, 1 means locked. A share of 0.4 can change both ways, a share of 1
// can only shrink and a share of 0 can only grow. With x = 0 all cells are locked.
int schneemodellklasse::setChangeableFlags(GlacierRecord& g, double x, std::vector<int>& perBand) {
    perBand.assign(g.bands.size(), 0);
    int total = 0;
    for (std::size_t i = 0; i < g.bands.size(); ++i) {
        ElevationBand& b = g.bands[i];
        for (std::size_t k = 0; k < b.cells.size(); ++k) {
            const double share = glacierGrid[b.cells[k].first][b.cells[k].second];
            const bool changeable = x != 0.0 && ((share > 0.0 && x < 0.0) || (share < 1.0 && x > 0.0));
            b.flags[k] = changeable ? 0 : 1;
            if (changeable) perBand[i] += 1;
        }
        total += perBand[i];
    }
    return total;
}

// One pass over a band: every changeable candidate changes by F; what a
// cell cannot take (its share leaves 0..1) goes round again, up to five
// sweeps.  Returns what could not be placed.
double schneemodellklasse::placeOnBand(ElevationBand& band, double F) {
    double b = 0.0;
    for (int flag : band.flags)
        if (flag == 0) b += 1.0;
    double c = b * F;
    double e = c;
    // Example with F = -0.5 and shares 0.2, 0.8 and 1.0: the target is -1.5. The first cell gives
    // 0.2 and drops out, the others give 0.5 each, which leaves -0.3. The next sweep takes 0.15
    // from each of the two remaining cells, and the rest is 0.
    for (int sweep = 1; sweep <= 5; ++sweep) {
        const double f = b < 1.0 ? 0.0 : c / b;
        b = 0.0;
        e = c;
        for (std::size_t k = 0; k < band.cells.size(); ++k) {
            if (band.flags[k] != 0) continue;
            const auto [r, col] = band.cells[k];
            if (glacierCodes[r][col] < 0.0) continue;
            double& share = glacierGrid[r][col];
            const double u = share + f;
            if (u < 0.0) {
                share = 0.0;
                // An emptied cell loses its code, so later recounts pass over it and its
                // neighbours become edge cells. A share that lands exactly on 0 keeps the code.
                glacierCodes[r][col] = nodata_value;
                e -= f - u;
            } else if (u > 1.0) {
                share = 1.0;
                e -= f - (u - 1.0);
            } else {
                share = u;
                b += 1.0;
                e -= f;
            }
        }
        // The sweeps end when almost nothing is left or when a sweep placed almost nothing, as
        // happens once all cells are full or empty.
        if (std::fabs(e) <= 1e-5 || std::fabs(c - e) <= 1e-5) break;
        if (sweep == 5) {
            std::cout << "error: could not remove or add the required number of cells for the glacier" << std::endl;
            break;
        }
        c = e;
    }
    return e;
}

void schneemodellklasse::updateGlacierGeometry() {
    for (GlacierRecord& g : glacierList.records) {
        g.cellCount = 0;
        g.area = 0.0;
        // These start values lie outside the expected elevations. A lowest elevation still at
        // 10000 after the recount shows that no cell was counted.
        g.lowestElevation = 10000.0;
        g.highestElevation = -10000.0;
        g.volume = g.oldVolume;
    }
    recountGlaciers(-1, false);
    for (std::size_t i = 0; i < glacierList.records.size(); ++i)
        if (glacierList.records[i].lowestElevation == 10000.0) recountGlaciers(glacierList.records[i].code, true);
    // The order is fixed: the recount supplies the elevations, the bands are cut from them, and
    // the candidates are then sorted into the bands.
    for (GlacierRecord& g : glacierList.records) g.buildBands();
    collectShrinkCandidates(-1);

    for (int r = 1; r <= nrows; ++r) {
        const ColumnRange range = columnsOf(r);
        for (int c = range.first; c <= range.last; ++c) {
            if (!isGlacierZoneCell(r, c) || !(glacierGrid[r][c] >= 0.0)) continue;
            GlacierRecord* g = glacierOfCode(glacierCodes[r][c]);
            if (!g) continue;
            // The balance grids are running sums, so their difference is the change since the old
            // state. It is weighted with the share before this year's area change. A difference of
            // -850 on a full cell with cellsize 100 lowers the volume by 0.01.
            g->volume += (massBalance.grid[r][c] - oldMassBalance.grid[r][c]) / 0.85 * glacierGrid[r][c] / 1000.0 *
                         cellsize * cellsize / 1000000.0;
        }
    }
    *logger << "DEBUG: Glacierbalance\n" << "[end-entry]";

    for (std::size_t i = 0; i < glacierList.records.size(); ++i) {
        // The list may grow while a glacier grows: its record is found by
        // position every time.
        auto G = [&]() -> GlacierRecord& { return glacierList.records[i]; };
        const double minimumVolume = G().volumeOf(GlacierRecord::minimumArea);
        // A glacier without a volume starts from its counted area. Its old area is set to the same
        // value, so the area derived below nearly equals it and no cells have to change, unless
        // the minimum applies.
        if (G().volume == 0.0) {
            const double A = G().area;
            G().volume = G().oldVolume = G().volumeOf(A > 0.0 ? A : GlacierRecord::minimumArea);
            G().oldArea = A;
        }
        if (G().volume <= minimumVolume) {
            G().volume = minimumVolume;
            G().area = GlacierRecord::minimumArea;
        } else {
            // This inverts the volume-area relation: with factor 2 and exponent 1.5, a volume of
            // 16 gives 8 to the power 2/3, an area of 4.
            G().area = std::pow(std::max(G().volume, 0.0) / G().vaFactor, 1.0 / G().vaExponent);
        }
        G().residual = 0.0;
        // The change is counted in whole-cell units and may be fractional: 0.015 more area with
        // cellsize 100 gives h = 1.5. A negative h means shrinking.
        double h = (G().area - G().oldArea) * 1000000.0 / (cellsize * cellsize);
        G().cellsToChange = h;
        std::vector<int> perBand;
        setChangeableFlags(G(), h, perBand);
        *logger << "DEBUG: " << "Glacier:\t" << static_cast<int>(i) << "\n" << "Old Volume:\t" << G().oldVolume
                << "\n" << "New Volume:\t" << G().volume << "\n" << "Old Area:\t" << G().oldArea << "\n"
                << "New Area:\t" << G().area << "\n" << "[end-entry]";
        for (int iteration = 0; std::fabs(h) > 1e-5; ++iteration) {
            if (iteration > 30) {
                *logger << "WARNING: \n----------- WARNING: ----------\nThere were too many iterations when trying "
                           "to remove or add glacier areas for glacier"
                        << static_cast<int>(i) << "\n-----------------------------\n" << "[end-entry]";
                break;
            }
            const int Nc = setChangeableFlags(G(), h, perBand);
            if (Nc > 0) {
                const int n = static_cast<int>(G().bands.size());
                // Band b is visited n - b times, band 0 also extraWeightBand0 times in each of the
                // n rounds. With n = 3, extra weight 2 and 4, 3 and 2 changeable cells, the
                // denominator is 24 + 12 + 6 + 2 = 44, so h = -11 gives F = -0.25. These weights
                // must match the loops below, or the placed sum would differ from h.
                double denominator = perBand[0] * static_cast<double>(G().extraWeightBand0) * n;
                for (int b = 0; b < n; ++b) denominator += perBand[static_cast<std::size_t>(b)] * (n - b);
                const double F = h / denominator;
                *logger << "DEBUG: " << "number of cells to add: \t" << h << "\n" << "number of changeable cells: \t"
                        << Nc << "\n" << "fraction of cells to add per iteration: \t" << F << "[end-entry]";
                double left = 0.0;
                for (int k = 0; k < n; ++k)
                    for (int b = 0; b <= k; ++b) {
                        left += placeOnBand(G().bands[static_cast<std::size_t>(b)], F);
                        if (b == 0)
                            for (int extra = 0; extra < G().extraWeightBand0; ++extra)
                                left += placeOnBand(G().bands[0], F);
                    }
                h = left;
                G().residual = h;
            }
            // What could not be placed needs fresh candidates. The sums are zeroed because
            // recountGlaciers adds to them. Growth first claims new cells with share 0; shrinking
            // needs no such step, since emptied cells expose the next ones as edge.
            if (std::fabs(h) > 1e-5) {
                G().cellCount = 0;
                G().area = 0.0;
                G().lowestElevation = 10000.0;
                G().highestElevation = -10000.0;
                if (h > 0.0) {
                    *logger << "DEBUG: " << "growing the glacier..." << "[end-entry]";
                    collectGrowthCandidates(G());
                } else {
                    *logger << "DEBUG: " << "shrinking the glacier..." << "[end-entry]";
                }
                recountGlaciers(G().code, false);
                if (G().lowestElevation == 10000.0) recountGlaciers(G().code, true);
                G().buildBands();
                collectShrinkCandidates(G().code);
            }
        }
        *logger << "DEBUG: " << "---------------------------------\n\n" << "[end-entry]";
        // These values are the starting point of the next yearly run, which resets the volume to
        // the old volume and measures the area change against the old area.
        G().oldArea = G().area;
        G().oldVolume = G().volume;
    }
}

void schneemodellklasse::distributeLostBalance() {
    for (GlacierRecord& g : glacierList.records) g.lostBalance = g.oldShareSum = g.newShareSum = 0.0;
    for (int r = 1; r <= nrows; ++r) {
        const ColumnRange range = columnsOf(r);
        for (int c = range.first; c <= range.last; ++c) {
            if (!isGlacierZoneCell(r, c)) continue;
            if (GlacierRecord* old = glacierOfCode(codesOld.grid[r][c])) {
                const double oldShare = glacierOld.grid[r][c];
                // A cell that left its glacier loses its whole old share, otherwise the decrease
                // in share counts, which is negative where the cell grew. From share 1 to 0.4 with
                // a balance of -500, the glacier's lost balance changes by 0.6 times -500, or
                // -300.
                const double w = codesOld.grid[r][c] != glacierCodes[r][c] ? oldShare : oldShare - glacierGrid[r][c];
                old->lostBalance += w * massBalance.grid[r][c];
                old->oldShareSum += oldShare;
            }
            if (GlacierRecord* now = glacierOfCode(glacierCodes[r][c])) now->newShareSum += glacierGrid[r][c];
        }
    }
    // A glacier with no share left gets 0 here, which avoids a division by zero. A lost balance of
    // -300 over a share sum of 10 gives -30.
    for (GlacierRecord& g : glacierList.records)
        g.lostBalancePerShare = g.newShareSum > 0.0 ? g.lostBalance / g.newShareSum : 0.0;
    // The balances are changed in a second sweep, after all sums are complete. The same amount
    // goes to each cell whatever its share; weighted by the shares, these additions sum to the
    // lost balance again.
    for (int r = 1; r <= nrows; ++r) {
        const ColumnRange range = columnsOf(r);
        for (int c = range.first; c <= range.last; ++c)
            if (isGlacierZoneCell(r, c))
                if (GlacierRecord* g = glacierOfCode(glacierCodes[r][c])) massBalance.grid[r][c] += g->lostBalancePerShare;
    }
}
