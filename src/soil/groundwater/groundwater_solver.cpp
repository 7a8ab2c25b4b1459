/*
 * Computes groundwater heads, leakage, flows, water balance and tracer transport for a stack of
 * layers on a cell grid. Each layer carries its own state: transmissivity and leakage are written
 * into it first, the head iterations read them together with the sub-step's start heads, and
 * balance and transport then rebuild each cell's exchange from the same grids. These grids must
 * therefore stay unchanged between solving the heads and evaluating the balance. tx and ty belong
 * to the faces towards the right and the lower neighbour, so the other two faces are read from the
 * cells to the left and above. Leakage is stored in the upper layer of a pair and is positive when
 * water rises into it.
 */
#include "soil/groundwater/groundwater_solver.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "framework/parallel_loops.h"

namespace {

// Anything at or below nodata counts as not set, so nodata must lie below the valid values. With a
// nodata of -9999 a fixed flux of -0.002 is set, and so is one of 0.
bool isSet(double value, double nodata) { return value > nodata; }

// A loop over the layer's cells forks only where they pay for the parallel
// region, by the program's one break-even, with the work of one cell in the
// units of parallelPays (1: a few values read and written).  The numbers
// are the same either way.
bool worthThreads(const GroundwaterDomain& domain, long long workPerCell) {
    // The cast widens the row count first, so the product is formed in long long and not in int.
    return parallelPays(static_cast<long long>(domain.rows) * domain.columns, workPerCell);
}

// Work per cell of the loops below.
constexpr long long leakageWork = 1;
constexpr long long transmissivityWork = 4;  // two faces, each with both sides' values
constexpr long long sweepWork = 4;           // four faces and the update, per cell of one colour
constexpr long long rowSegmentWork = 4;      // the equation and the tridiagonal solve
constexpr long long balanceWork = 3;
constexpr long long transportWork = 4;
constexpr long long cellCopyWork = 1;

// The cells of the rows of one colour (0: even rows, 1: odd rows).
long long colourCells(const GroundwaterDomain& domain, int colour) {
    // Rounds so that the extra row of an odd count goes to colour 0: with 5 rows colour 0 has (5 -
    // 0 + 1) / 2 = 3 rows (0, 2, 4) and colour 1 has (5 - 1 + 1) / 2 = 2 (1, 3).
    return static_cast<long long>((domain.rows - colour + 1) / 2) * domain.columns;
}

// Largest of per-row values, taken in row order.
double largestOf(const std::vector<double>& perRow) {
    // Starting at 0 suits the absolute errors passed in and gives 0 for an empty list.
    double largest = 0.0;
    for (double value : perRow) largest = std::max(largest, value);
    return largest;
}

// Own face value of a cell for the transmissivity (x or y direction).
double ownFaceValue(double k, double h, double top, double ownThickness, double effectiveThickness,
                    double glacier, bool confined) {
    // A glacier share above 0 closes the cell's own side. A confined cell uses its full thickness
    // without the reduction for frozen ground. Otherwise the wetted thickness above the bottom
    // counts: with top 100, effective thickness 20 and h 95 the value is 15 * k. It turns negative
    // when the head lies below the bottom, which faceTransmissivity treats as dry.
    if (glacier > 0.0) return 0.0;
    if (confined) return k * ownThickness;
    return (h - top + effectiveThickness) * k;
}

// Harmonic mean of the two face values of one face, with the rules for dry
// cells next to wet, higher ones.  `neighbour` < 0 means no neighbour.
double faceTransmissivity(const GroundwaterDomain& domain, const GroundwaterLayer& layer, int c, int neighbour,
                          const CellInput& k, double own, double thicknessNeighbour) {
    // Works on w (own side) and b (neighbour's side). b stays 0 when there is no linked,
    // glacier-free neighbour, and the tests below rely on this.
    double w = own;
    double b = 0.0;
    const bool linked = neighbour >= 0 && domain.linked(c, neighbour);
    if (linked && domain.glacierAt(neighbour) <= 0.0) {
        const double hn = layer.h[neighbour];
        const double topN = layer.top[neighbour];
        b = k[neighbour] * (hn >= topN + 0.01 ? layer.thickness[neighbour] : hn - topN + thicknessNeighbour);
    }
    if (w <= 0.0) {
        // A dry cell borrows the value of a wet neighbour with a higher head, so that water can
        // enter it again; without this a cell fallen dry would stay cut off. The test b > 0 comes
        // first because it also proves that neighbour is a valid index.
        w = (b > 0.0 && layer.h[c] < layer.h[neighbour] && k[c] > 0.0 && domain.glacierAt(c) == 0.0) ? b : 0.0;
    }
    if (b <= 0.0 && linked) {
        // The mirrored case: a dry neighbour takes over this cell's value when this cell's head is
        // higher. Without a link b stays 0 and the face is closed.
        b = (w > 0.0 && layer.h[c] > layer.h[neighbour] && k[neighbour] > 0.0 && domain.glacierAt(neighbour) == 0.0)
                ? w
                : 0.0;
    }
    // Both values are at least 0 here, and the test avoids 0 / 0. Values 2 and 6 give 24 / 8 = 3;
    // a dry side that borrowed 6 gives 6; a side left at 0 closes the face.
    return w + b > 0.0 ? 2.0 * w * b / (w + b) : 0.0;
}

}  // namespace

// Builds a rectangular domain with zone 1 and no glacier in all cells; members not set here keep
// their defaults.
GroundwaterDomain GroundwaterDomain::uniform(int rows, int columns, double cellSize) {
    GroundwaterDomain domain;
    domain.rows = rows;
    domain.columns = columns;
    const auto cells = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
    domain.zone.assign(cells, 1.0);
    domain.glacier.assign(cells, 0.0);
    domain.cellSize = cellSize;
    return domain;
}

GroundwaterLayer::GroundwaterLayer(const GroundwaterDomain& domain, double topValue, double thicknessValue,
                                   double k, double storageValue) {
    // The cell count comes from the zone grid, so the domain must have its zones filled before a
    // layer is built on it.
    const std::size_t cells = domain.zone.size();
    top.assign(cells, topValue);
    thickness.assign(cells, thicknessValue);
    kx.assign(cells, k);
    ky.assign(cells, k);
    storage.assign(cells, storageValue);
    // Nodata means "no fixed head" and "no fixed flux" to the solvers. A 0 here would be taken as
    // a real fixed head of 0.
    fixH.assign(cells, domain.nodata);
    fixQ.assign(cells, domain.nodata);
    kolmation.assign(cells, 0.0);
    for (auto* grid : {&h, &hOld, &hPrev, &hIter, &tx, &ty, &leakage}) {
        grid->assign(cells, 0.0);
    }
}

// Writes the flux density between two layers into the upper one, from the head difference and the
// upper layer's kolmation. Both layers need current heads. The result stays constant during the
// following head iterations, since these do not recompute it.
void computeLeakage(const GroundwaterDomain& domain, GroundwaterLayer& upper, const GroundwaterLayer& lower) {
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(worthThreads(domain, leakageWork)))
    for (int i = 0; i < domain.rows; ++i) {
        for (int j = 0; j < domain.columns; ++j) {
            const int c = domain.at(i, j);
            if (!domain.isActive(c)) {
                upper.leakage[c] = 0.0;
                continue;
            }
            const double ha = upper.h[c];
            const double hb = lower.h[c];
            const double t = lower.top[c];
            // A lower layer that is not full is driven against its top.
            const double d = (hb <= ha && hb < t) ? std::min(0.0, t - ha) : hb - ha;
            // The driving difference is limited to 1 either way, so the flux never exceeds the
            // kolmation value in size. With ha 95.4, hb 90 and t 95 the difference is 95 - 95.4 =
            // -0.4, not -5.4; with ha 94 it is min(0, 1) = 0 and nothing leaks down.
            upper.leakage[c] = std::clamp(d, -1.0, 1.0) * upper.kolmation[c];
        }
    }
}

// Fills tx and ty from the current heads. Each cell writes just its own two faces and reads heads
// that nobody changes meanwhile, so the rows can run in any order.
void computeLayerTransmissivities(const GroundwaterDomain& domain, GroundwaterLayer& layer,
                                  const std::vector<double>* frozenDepth, double frozenDepthScaling) {
    const double nodata = domain.nodata;
    // The inputs are only read: a listed input gives no cell to write.
    const GroundwaterLayer& inputs = layer;
    // Thickness left after frozen ground is taken off, never below 0: thickness 10, frozen depth 2
    // and scaling 1.5 leave 7. Without a frozen depth grid, or where its value is not set, the
    // full thickness counts.
    auto effective = [&](int c) {
        const double b = inputs.thickness[c];
        if (frozenDepth == nullptr || !isSet((*frozenDepth)[c], nodata)) return b;
        return std::max(0.0, b - (*frozenDepth)[c] * frozenDepthScaling);
    };
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(worthThreads(domain, transmissivityWork)))
    for (int i = 0; i < domain.rows; ++i) {
        for (int j = 0; j < domain.columns; ++j) {
            const int c = domain.at(i, j);
            // Zeroed before the activity test, so that inactive cells and the faces at the right
            // and lower grid edge hold 0. The head sweeps read these faces without asking whether
            // the cell owning them is active.
            layer.tx[c] = 0.0;
            layer.ty[c] = 0.0;
            if (!domain.isActive(c)) continue;
            const double h = layer.h[c];
            const double top = inputs.top[c];
            const double b = inputs.thickness[c];
            const double bEff = effective(c);
            const double e = domain.glacierAt(c);
            const int right = j + 1 < domain.columns ? domain.at(i, j + 1) : -1;
            const int lower = i + 1 < domain.rows ? domain.at(i + 1, j) : -1;
            const double bRight = (right < 0 || domain.glacierAt(right) >= 1.0) ? 0.0 : effective(right);
            const double bLower = (lower < 0 || domain.glacierAt(lower) >= 1.0) ? 0.0 : effective(lower);
            const double ownX = ownFaceValue(inputs.kx[c], h, top, b, bEff, e, h > top + 0.01);
            const double ownY = ownFaceValue(inputs.ky[c], h, top, b, bEff, e, h >= top + 0.01);
            if (right >= 0) layer.tx[c] = faceTransmissivity(domain, layer, c, right, layer.kx, ownX, bRight);
            if (lower >= 0) layer.ty[c] = faceTransmissivity(domain, layer, c, lower, layer.ky, ownY, bLower);
        }
    }
}

// One relaxation sweep over a layer for the implicit or mixed head equation, updating the heads in
// place. It returns the largest weighted head change before relaxation and puts the sum and count
// of the adaptive factors of this sweep into sums. Leakage, tx and ty must be up to date. alpha
// weighs the new heads against those of the sub-step start: 1 is fully implicit, 0 uses the old
// heads alone.
double iterateHeadsMethod1(const GroundwaterDomain& domain, std::vector<GroundwaterLayer>& layers, int index,
                           const GroundwaterSolverSettings& settings, SorFactorSums& sums) {
    GroundwaterLayer& layer = layers[static_cast<std::size_t>(index)];
    // The inputs are only read: a listed input gives no cell to write.
    const GroundwaterLayer& inputs = layer;
    const GroundwaterLayer& first = layers.front();
    const GroundwaterLayer* above = index > 0 ? &layers[static_cast<std::size_t>(index) - 1] : nullptr;
    const double nodata = domain.nodata;
    const double alpha = settings.alpha;
    const double dt = settings.dt;
    const bool adaptive = settings.sorParameter <= 0.0;
    std::vector<double> rowError(static_cast<std::size_t>(domain.rows), 0.0);
    std::vector<double> rowSorSum(rowError.size(), 0.0);
    std::vector<double> rowSorCount(rowError.size(), 0.0);

    // Each row keeps its sums in locals and stores them once, so that threads
    // do not share the cache lines of the per-row arrays cell by cell.
    auto sweepRow = [&](int i) {
        double rowLargest = 0.0;
        double sorSum = 0.0;
        double sorCount = 0.0;
        for (int j = 0; j < domain.columns; ++j) {
            const int c = domain.at(i, j);
            if (!domain.isActive(c)) continue;
            if (isSet(inputs.fixH[c], nodata)) {
                const double fixedHead = inputs.fixH[c];
                // hOld is set as well, because neighbours mix hOld and h by alpha and would
                // otherwise see a head between the old and the fixed one. The cell adds nothing to
                // the error or the factor sums.
                layer.h[c] = layer.hOld[c] = fixedHead;
                recordStart(layer, static_cast<std::size_t>(c), fixedHead, fixedHead, settings.maxErrorAllowed);
                continue;
            }
            const double dx = domain.dxAt(c);
            const double dy = domain.dyAt(c);
            const double area = dx * dy;
            const double h = layer.h[c];
            const double hOld = layer.hOld[c];
            double weighted = 0.0;
            double total = 0.0;
            // Adds one face to the sum of coefficients and to the weighted heads. At the grid edge
            // n is -1 and the cell's own head stands in, which also keeps -1 from being used as an
            // index; the coefficient there is 0.
            auto face = [&](double coefficient, int n) {
                total += coefficient;
                const double hStar = n < 0 ? h : (1.0 - alpha) * layer.hOld[n] + alpha * layer.h[n];
                weighted += coefficient * hStar;
            };
            // The upper and left faces take ty and tx of the neighbouring cell, the right and
            // lower ones those of the cell itself. Each coefficient is transmissivity times face
            // width over distance.
            face(i > 0 ? dx / dy * layer.ty[domain.at(i - 1, j)] : 0.0, i > 0 ? domain.at(i - 1, j) : -1);
            face(dy / dx * layer.tx[c], j + 1 < domain.columns ? domain.at(i, j + 1) : -1);
            face(dx / dy * layer.ty[c], i + 1 < domain.rows ? domain.at(i + 1, j) : -1);
            face(j > 0 ? dy / dx * layer.tx[domain.at(i, j - 1)] : 0.0, j > 0 ? domain.at(i, j - 1) : -1);
            // While the old head is below the layer's top, the first layer's storage coefficient
            // applies, otherwise the layer's own. The choice rests on hOld, so it does not flip
            // between iterations of a sub-step.
            const double storage = hOld < inputs.top[c] ? first.storage[c] : inputs.storage[c];
            const double q = isSet(inputs.fixQ[c], nodata) ? inputs.fixQ[c] : 0.0;
            // Own leakage is positive into this layer, whereas that of the layer above is positive
            // out of this one and is subtracted.
            double r = storage / dt * hOld + layer.leakageAt(static_cast<std::size_t>(c));
            if (above != nullptr) r -= above->leakage[c];
            // The cell's water balance solved for its new head. With area * storage / dt = 1, one
            // face of coefficient 1, alpha 1, hOld 10, a neighbour at 12 and no other sources: (12
            // + 10) / (1 + 1) = 11.
            const double hNew =
                (weighted - (1.0 - alpha) * hOld * total + (q + r) * area) / (area * storage / dt + alpha * total);
            double error = std::fabs(hNew - h);
            // Cells whose old head reached the top count with a fifth of their change, so an
            // allowed error of 0.001 lets them still move by 0.005.
            if (inputs.top[c] <= hOld) error /= 5.0;
            rowLargest = std::max(rowLargest, error);
            if (adaptive) {
                // The factor grows when successive changes have the same sign and shrinks when
                // they alternate. If h went from 10.0 to 10.4 and hNew is 10.6, it is 1 + 0.2 /
                // 0.4 = 1.5 and h becomes 10.7; for hNew 10.2 it is 0.5 and h becomes 10.3. An
                // unchanged h would divide by 0 and takes 1.
                double factor = h != layer.hIter[c] ? 1.0 + (hNew - h) / (h - layer.hIter[c]) : 1.0;
                // A reversal at least as large as the last change would give a factor of 0 or
                // less, which would stop the cell or move it away from hNew; it takes the plain
                // step instead. The upper limit is 2.
                if (factor <= 0.0) factor = 1.0;
                factor = std::min(factor, 2.0);
                // hIter must receive the head from before this update, as the next sweep measures
                // the last change against it.
                layer.hIter[c] = h;
                layer.h[c] = h + factor * (hNew - h);
                sorSum += factor;
                sorCount += 1.0;
            } else {
                layer.h[c] = h + settings.sorParameter * (hNew - h);
            }
        }
        rowError[static_cast<std::size_t>(i)] = rowLargest;
        rowSorSum[static_cast<std::size_t>(i)] = sorSum;
        rowSorCount[static_cast<std::size_t>(i)] = sorCount;
    };
    // Even rows first, then odd rows: a row reads its neighbouring rows only
    // while no thread is updating them.
    for (int colour = 0; colour < 2; ++colour) {
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallelPays(colourCells(domain, colour), sweepWork)))
        // Within a row the sweep runs from left to right and uses heads already updated on the
        // left, so a row must stay with one thread.
        for (int i = colour; i < domain.rows; i += 2) sweepRow(i);
    }
    // Reset on each call and added up in row order, so the sums cover this sweep alone and do not
    // depend on the number of threads.
    sums = SorFactorSums{};
    for (std::size_t i = 0; i < rowSorSum.size(); ++i) {
        sums.sum += rowSorSum[i];
        sums.count += rowSorCount[i];
    }
    return largestOf(rowError);
}

namespace {

// Solves a tridiagonal system in place (Thomas algorithm); `rhs` becomes the solution.
void solveTridiagonal(std::vector<double>& sub, std::vector<double>& diag, std::vector<double>& super,
                      std::vector<double>& rhs) {
    // Needs at least one equation and non-zero pivots, since rows are not exchanged. diag is
    // overwritten too; sub[0] and super[n - 1] are not read. For diag 2, 2, off-diagonals 1 and
    // rhs 3, 3 the elimination leaves 1.5 and 1.5 in the second row, and both unknowns become 1.
    const std::size_t n = rhs.size();
    for (std::size_t m = 1; m < n; ++m) {
        const double factor = sub[m] / diag[m - 1];
        diag[m] -= factor * super[m - 1];
        rhs[m] -= factor * rhs[m - 1];
    }
    rhs[n - 1] /= diag[n - 1];
    // The decrement sits in the condition because m is unsigned: for n = 3 it visits 1 and 0 and
    // then stops.
    for (std::size_t m = n - 1; m-- > 0;) rhs[m] = (rhs[m] - super[m] * rhs[m + 1]) / diag[m];
}

}  // namespace

// Solves each grid row directly: implicit along the row, explicit across it with the start heads
// hOld. A row is cut into segments that each give one tridiagonal system. Since hOld is not
// written here and rows read no new heads of other rows, they need no colouring. Leakage does not
// enter the equation. Returns the largest head change.
double iterateHeadsMethod2(const GroundwaterDomain& domain, GroundwaterLayer& layer,
                           const GroundwaterSolverSettings& settings) {
    const double nodata = domain.nodata;
    // The inputs are only read: a listed input gives no cell to write.
    const GroundwaterLayer& inputs = layer;
    const double dt = settings.dt;
    std::vector<double> rowError(static_cast<std::size_t>(domain.rows), 0.0);

    // True when at least one of the four faces lets water through; the index tests guard the left
    // and upper grid edge.
    auto anyTransmissivity = [&](int i, int j) {
        const int c = domain.at(i, j);
        return layer.tx[c] > 0.0 || layer.ty[c] > 0.0 || (j > 0 && layer.tx[domain.at(i, j - 1)] > 0.0) ||
               (i > 0 && layer.ty[domain.at(i - 1, j)] > 0.0);
    };
    // A neighbour that takes part in the exchange of cell c.
    auto partner = [&](int c, int i, int j) {
        if (i < 0 || i >= domain.rows || j < 0 || j >= domain.columns) return -1;
        const int n = domain.at(i, j);
        return (domain.linked(c, n) && domain.glacierAt(n) != 1.0) ? n : -1;
    };

    // A fixed-head neighbour is known at its fixed head even before the scan reaches it.
    auto knownHead = [&](int n) { return isSet(inputs.fixH[n], nodata) ? inputs.fixH[n] : layer.h[n]; };

#pragma omp parallel for schedule(dynamic, 1) if (countedFork(worthThreads(domain, rowSegmentWork)))
    for (int i = 0; i < domain.rows; ++i) {
        double largest = 0.0;
        int j = 0;
        while (j < domain.columns) {
            const int c = domain.at(i, j);
            const bool fixed = isSet(inputs.fixH[c], nodata);
            const bool last = j + 1 == domain.columns;
            // A segment starts at an active cell without fixed head that has an open face. With
            // activeFlag 3 the zone value must also be a whole number.
            const bool startable = domain.isActive(c) && !fixed &&
                                   (domain.activeFlag != 3 || domain.zone[c] == std::floor(domain.zone[c])) &&
                                   anyTransmissivity(i, j);
            // The row's last active cell is solved even without transmissivity,
            // unless its head is fixed.
            if (!startable && !(last && domain.isActive(c) && !fixed)) {
                if (domain.inDomain(c)) {
                    if (fixed) {
                        layer.h[c] = inputs.fixH[c];
                    } else if (isSet(inputs.fixQ[c], nodata) && !anyTransmissivity(i, j) && inputs.storage[c] > 0.0) {
                        // No exchange with neighbours, so the fixed flux alone changes the
                        // storage: 1e-6 over 1800 s at a storage of 0.1 raises the head by 0.018.
                        layer.h[c] += inputs.fixQ[c] * dt / inputs.storage[c];
                    }
                }
                ++j;
                continue;
            }
            // Extends the segment to the right until a cell that has a fixed head, lies outside
            // the domain, is fully glaciated, belongs to another zone under activeFlag 3, or has
            // four closed faces.
            int end = j;
            while (end + 1 < domain.columns) {
                const int n = domain.at(i, end + 1);
                if (isSet(inputs.fixH[n], nodata) || !domain.inDomain(n) || domain.glacierAt(n) >= 1.0) break;
                if (domain.activeFlag == 3 && domain.zone[n] != domain.zone[c]) break;
                // The test i > 0 must come first because the last term reads the row above; in row
                // 0 this rule therefore does not end a segment.
                const bool cutOff = i > 0 && layer.tx[n] <= 0.0 && layer.ty[n] <= 0.0 &&
                                    layer.tx[domain.at(i, end)] <= 0.0 && layer.ty[domain.at(i - 1, end + 1)] <= 0.0;
                if (cutOff) break;
                ++end;
            }
            const auto size = static_cast<std::size_t>(end - j + 1);
            std::vector<double> sub(size, 0.0), diag(size, 0.0), super(size, 0.0), rhs(size, 0.0);
            for (int m = j; m <= end; ++m) {
                const int cell = domain.at(i, m);
                const auto k = static_cast<std::size_t>(m - j);
                const double dx = domain.dxAt(cell);
                const double dy = domain.dyAt(cell);
                const double s = inputs.storage[cell];
                const int west = partner(cell, i, m - 1);
                const int east = partner(cell, i, m + 1);
                const int north = partner(cell, i - 1, m);
                const int south = partner(cell, i + 1, m);
                const double u = west >= 0 ? layer.tx[west] / domain.dxAt(west) : 0.0;
                const double w = east >= 0 ? layer.tx[cell] / domain.dxAt(east) : 0.0;
                // Both column terms are positive where the old head rises towards the south. The
                // cell gains outSouth - inNorth, whatever the names suggest.
                const double inNorth = north >= 0 ? layer.ty[north] / dy * (layer.hOld[cell] - layer.hOld[north]) /
                                                        domain.dyAt(north)
                                                  : 0.0;
                const double outSouth = south >= 0 ? layer.ty[cell] / dy * (layer.hOld[south] - layer.hOld[cell]) /
                                                         domain.dyAt(south)
                                                   : 0.0;
                const double q = isSet(inputs.fixQ[cell], nodata) ? inputs.fixQ[cell] : 0.0;
                // The equation is written with a negative diagonal, so a gain lowers rhs. With dx
                // 1, s / dt 1, head 10, q 0.5 and no neighbours, rhs is -10.5, diag is -1 and the
                // new head is 10.5.
                rhs[k] = dx * (inNorth - s * layer.h[cell] / dt - outSouth - q);
                diag[k] = -dx * s / dt - u - w;
                // Neighbours outside the segment are known heads.
                if (m == j) {
                    // The term of a known head moves to the right-hand side: u 0.2 and a head of
                    // 50 lower rhs by 10. Inside the segment the same coefficient goes into the
                    // matrix.
                    if (west >= 0) rhs[k] -= u * knownHead(west);
                } else {
                    sub[k] = u;
                }
                if (m == end) {
                    if (east >= 0) rhs[k] -= w * knownHead(east);
                } else {
                    super[k] = w;
                }
            }
            solveTridiagonal(sub, diag, super, rhs);
            for (int m = j; m <= end; ++m) {
                const int cell = domain.at(i, m);
                const double solved = rhs[static_cast<std::size_t>(m - j)];
                // The change must be taken before the head is overwritten.
                largest = std::max(largest, std::fabs(solved - layer.h[cell]));
                layer.h[cell] = solved;
            }
            j = end + 1;
        }
        rowError[static_cast<std::size_t>(i)] = largest;
    }
    return largestOf(rowError);
}

// Counts cells whose head change in this sub-step runs against that of the previous one, both
// judged against maxErrorAllowed, and collects the sum and maximum of the latest changes. The
// previous change comes from hPrev if that grid is kept, otherwise from the recorded startChange
// flags.
OscillationCount countOscillations(const GroundwaterDomain& domain, const GroundwaterLayer& layer,
                                   double maxErrorAllowed) {
    OscillationCount result;
    for (int c = 0; c < domain.rows * domain.columns; ++c) {
        if (!domain.inDomain(c)) continue;
        const auto k = static_cast<std::size_t>(c);
        const std::uint8_t previous = layer.hPrev.empty()
                                          ? layer.startChange[k]
                                          : startChangeOf(layer.hOld[k] - layer.hPrev[k], maxErrorAllowed);
        const double latest = layer.h[c] - layer.hOld[c];
        // Flag 1 counts with a fall now, flag 2 with a rise now. A change of exactly
        // maxErrorAllowed does not count.
        if (((previous & 1U) != 0 && latest < -maxErrorAllowed) || ((previous & 2U) != 0 && latest > maxErrorAllowed)) {
            ++result.count;
            result.sum += std::fabs(latest);
            result.largest = std::max(result.largest, std::fabs(latest));
        }
    }
    return result;
}

// Sets just the flag: the flows are not stored but derived from the current heads when
// lateralFlowX or lateralFlowY is called. Until then these return 0 within the domain, and
// transportTracer would find no flow directions.
void computeLateralFlows(const GroundwaterDomain&, GroundwaterLayer& layer) { layer.flowsComputed = true; }

namespace {

// Flux density from active cell c towards its neighbour n (-1: none) with
// conductivity k over the distance between the cell centres.
double flowTowards(const GroundwaterDomain& domain, const GroundwaterLayer& layer, int c, int n, double k,
                   double distance) {
    // The index test must precede the domain lookup. A positive result leaves c: heads 10 and 9, k
    // 1e-4 and distance 100 give 1e-6. Nodata marks a neighbour outside the domain, which
    // cellExchange then skips.
    if (n < 0) return 0.0;
    if (!domain.inDomain(n)) return domain.nodata;
    if (domain.glacierAt(n) >= 1.0) return 0.0;
    return (layer.h[c] - layer.h[n]) * k / distance;
}

}  // namespace

// Flux towards the right neighbour; the flow through the left face is this value for the cell at j
// - 1.
double lateralFlowX(const GroundwaterDomain& domain, const GroundwaterLayer& layer, int i, int j) {
    const int c = domain.at(i, j);
    if (!layer.flowsComputed) return domain.inDomain(c) ? 0.0 : domain.nodata;
    if (!domain.isActive(c)) return 0.0;
    return flowTowards(domain, layer, c, j + 1 < domain.columns ? domain.at(i, j + 1) : -1, layer.kx[c],
                       domain.dxAt(c));
}

// Flux towards the lower neighbour, so the flow through the upper face is this value for the cell
// at i - 1.
double lateralFlowY(const GroundwaterDomain& domain, const GroundwaterLayer& layer, int i, int j) {
    const int c = domain.at(i, j);
    if (!layer.flowsComputed) return domain.inDomain(c) ? 0.0 : domain.nodata;
    if (!domain.isActive(c)) return 0.0;
    return flowTowards(domain, layer, c, i + 1 < domain.rows ? domain.at(i + 1, j) : -1, layer.ky[c],
                       domain.dyAt(c));
}

namespace {

// Stored water at the sub-step start and the volumes exchanged by one cell
// during the sub-step (m3, positive into the cell), with the flux densities
// of the four faces that give the directions (north: the north neighbour's
// towards the cell, west: the west neighbour's; 0 where there is none).
struct CellExchange {
    double stored = 0.0;
    double north = 0.0, east = 0.0, south = 0.0, west = 0.0, upper = 0.0, lower = 0.0, fixedFlux = 0.0;
    double flowNorth = 0.0, flowEast = 0.0, flowSouth = 0.0, flowWest = 0.0;
    double total() const { return north + east + south + west + upper + lower + fixedFlux; }
};

// Gathers what one cell holds and exchanges, for both the balance and the tracer, so that the two
// rest on the same volumes.
CellExchange cellExchange(const GroundwaterDomain& domain, const GroundwaterLayer& layer, int i, int j,
                          const CellValues* upperLeakage, bool hasLowerLayer,
                          const CellInput& storageLayer1, double dt) {
    const double nodata = domain.nodata;
    const int c = domain.at(i, j);
    const double dx = domain.dxAt(c);
    const double dy = domain.dyAt(c);
    // The volume comes from heads and transmissivity; flow serves only to detect nodata. A
    // neighbour 1 m higher at 100 m, transmissivity 1e-3, face width 100 m and 3600 s give 3.6 m3
    // into the cell.
    auto faceVolume = [&](int n, double transmissivity, double flow, double across, double along) {
        if (!domain.inDomain(n) || !isSet(flow, nodata)) return 0.0;
        return (layer.h[n] - layer.h[c]) / across * transmissivity * along * dt;
    };
    CellExchange e;
    // The water the cell holds is its head above the layer's bottom times the
    // storage coefficient, confined or not: that is the water the exchange of
    // the sub-step changes, so the tracer load it carries is kept from one
    // sub-step to the next.  (Taking the full thickness under a head above
    // the top would drop the load of the head's rise at every sub-step.)
    const double b = layer.hOld[c] - layer.top[c] + layer.thickness[c];
    // With hOld 95, top 100 and thickness 20 the water column is 15 m; on 10000 m2 at a storage of
    // 0.1 that is 15000 m3. A head below the bottom holds nothing.
    e.stored = dx * dy * storageLayer1[c] * std::max(0.0, b);
    if (i > 0) {
        const int n = domain.at(i - 1, j);
        // flowNorth and flowWest are the neighbours' fluxes and positive into this cell, while
        // flowEast and flowSouth are its own and positive out of it. The volumes are all positive
        // into the cell.
        e.flowNorth = lateralFlowY(domain, layer, i - 1, j);
        e.north = faceVolume(n, layer.ty[n], e.flowNorth, dy, dx);
    }
    if (j + 1 < domain.columns) {
        e.flowEast = lateralFlowX(domain, layer, i, j);
        e.east = faceVolume(domain.at(i, j + 1), layer.tx[c], e.flowEast, dx, dy);
    }
    if (i + 1 < domain.rows) {
        e.flowSouth = lateralFlowY(domain, layer, i, j);
        e.south = faceVolume(domain.at(i + 1, j), layer.ty[c], e.flowSouth, dy, dx);
    }
    if (j > 0) {
        const int n = domain.at(i, j - 1);
        e.flowWest = lateralFlowX(domain, layer, i, j - 1);
        e.west = faceVolume(n, layer.tx[n], e.flowWest, dx, dy);
    }
    // The upper layer's leakage is positive upwards, which is a loss here, hence the minus; the
    // cell's own leakage below is a gain. The head equation uses the same signs.
    if (upperLeakage != nullptr) e.upper = -dx * (*upperLeakage)[c] * dy * dt;
    if (hasLowerLayer) e.lower = dx * layer.leakage[c] * dy * dt;
    // A fixed flux is part of the cell's exchange as in the head equation.
    if (isSet(layer.fixQ[c], nodata)) e.fixedFlux = layer.fixQ[c] * dx * dy * dt;
    return e;
}

}  // namespace

// balance and water point to the first cell of row i and are indexed by column; water may be null.
// Cells outside the domain leave balance untouched, so the caller must have initialised it.
void layerBalanceRow(const GroundwaterDomain& domain, const GroundwaterLayer& layer, int i,
                     const CellValues* upperLeakage, bool hasLowerLayer, const CellInput& storageLayer1, double dt,
                     double* balance, double* water) {
    for (int j = 0; j < domain.columns; ++j) {
        const int c = domain.at(i, j);
        if (water != nullptr) water[j] = 0.0;
        if (!domain.isActive(c)) {
            if (domain.inDomain(c)) balance[j] = 0.0;
            continue;
        }
        const CellExchange e = cellExchange(domain, layer, i, j, upperLeakage, hasLowerLayer, storageLayer1, dt);
        const double area = domain.dxAt(c) * domain.dyAt(c);
        if (water != nullptr) water[j] = e.stored + e.total();
        // Storage change minus exchange, in mm: a rise of 0.1 at storage 0.2 is 0.02 m, an
        // exchange of 190 m3 on 10000 m2 is 0.019 m, which leaves 1 mm. The closer the heads solve
        // the equation, the smaller this residual.
        balance[j] = ((layer.h[c] - layer.hOld[c]) * layer.storage[c] - e.total() / area) * 1000.0;
    }
}

// Returns each cell's water volume after the exchange and fills balance with the residuals. Both
// grids start at 0, which is what cells outside the domain keep.
std::vector<double> computeLayerBalance(const GroundwaterDomain& domain, const GroundwaterLayer& layer,
                                        const CellValues* upperLeakage, bool hasLowerLayer,
                                        const CellInput& storageLayer1, double dt, CellValues& balance) {
    std::vector<double> water(domain.zone.size(), 0.0);
    balance.assign(domain.zone.size(), 0.0);
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(worthThreads(domain, balanceWork)))
    for (int i = 0; i < domain.rows; ++i) {
        // Passing row pointers relies on the cells of a row lying next to each other in the grid.
        const auto first = static_cast<std::size_t>(domain.at(i, 0));
        layerBalanceRow(domain, layer, i, upperLeakage, hasLowerLayer, storageLayer1, dt, balance.data() + first,
                        water.data() + first);
    }
    return water;
}

// Explicit upstream mixing: each new concentration is computed from the old ones alone and written
// to a separate grid, so the order of the cells does not matter. computeLateralFlows must have
// been called. concentration.upper is needed with upperLeakage, concentration.lower with
// hasLowerLayer.
std::vector<double> transportTracer(const GroundwaterDomain& domain, const GroundwaterLayer& layer,
                                    const CellValues* upperLeakage, bool hasLowerLayer,
                                    const CellInput& storageLayer1, double dt,
                                    const TracerLayers& concentration) {
    const std::vector<double>& c = *concentration.own;
    std::vector<double> next(c);
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(worthThreads(domain, transportWork)))
    for (int i = 0; i < domain.rows; ++i) {
        for (int j = 0; j < domain.columns; ++j) {
            const int cell = domain.at(i, j);
            if (!domain.inDomain(cell)) {
                next[cell] = domain.nodata;
                continue;
            }
            // Inactive cells within the domain keep the concentration copied into next.
            if (!domain.isActive(cell)) continue;
            const CellExchange e = cellExchange(domain, layer, i, j, upperLeakage, hasLowerLayer, storageLayer1, dt);
            const double own = c[cell];
            // Inflows carry the upstream cell's concentration, outflows the cell's own.
            double mass = e.stored * own;
            // The tests alternate between the faces because north and west flows are positive into
            // the cell and the other two positive out of it.
            if (i > 0) mass += e.north * (e.flowNorth > 0.0 ? c[domain.at(i - 1, j)] : own);
            if (j + 1 < domain.columns) mass += e.east * (e.flowEast > 0.0 ? own : c[domain.at(i, j + 1)]);
            if (i + 1 < domain.rows) mass += e.south * (e.flowSouth > 0.0 ? own : c[domain.at(i + 1, j)]);
            if (j > 0) mass += e.west * (e.flowWest > 0.0 ? c[domain.at(i, j - 1)] : own);
            if (upperLeakage != nullptr) {
                // Negative leakage runs downwards, so here the upper layer is the source; for the
                // cell's own leakage two lines below it is the cell itself.
                mass += e.upper * ((*upperLeakage)[cell] < 0.0 ? (*concentration.upper)[cell] : own);
            }
            if (hasLowerLayer) mass += e.lower * (layer.leakage[cell] < 0.0 ? own : (*concentration.lower)[cell]);
            // Water pumped in is clean; water taken out leaves at the cell's concentration.
            if (e.fixedFlux < 0.0) mass += e.fixedFlux * own;
            // A positive fixed flux is part of this volume but brought no mass, so it dilutes: 100
            // m3 at 3 plus 50 m3 pumped in give 300 / 150 = 2. A cell left without water gets 0.
            const double water = e.stored + e.total();
            next[cell] = water > 0.0 ? mass / water : 0.0;
        }
    }
    return next;
}

// Prepares the active cells for a new sub-step, passing each the address of its start head or null
// when no grid is given. Inactive cells keep their state.
void beginLayerSubStep(const GroundwaterDomain& domain, GroundwaterLayer& layer,
                       const std::vector<double>* startHead, double maxErrorAllowed) {
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(worthThreads(domain, cellCopyWork)))
    for (int i = 0; i < domain.rows; ++i) {
        for (int j = 0; j < domain.columns; ++j) {
            const int c = domain.at(i, j);
            if (!domain.isActive(c)) continue;
            beginCellSubStep(layer, static_cast<std::size_t>(c),
                             startHead != nullptr ? &(*startHead)[static_cast<std::size_t>(c)] : nullptr,
                             maxErrorAllowed);
        }
    }
}

// Repeats method 1 until the error is within the allowed one or maxiter is reached. At least one
// pass is made, even for a maxiter of 0. Method 2 solves directly and runs once; for another
// method value the heads stay as they are and previousError is returned. sorSums holds the factors
// of the last pass, not of all passes.
HeadSolution solveLayerHeads(const GroundwaterDomain& domain, std::vector<GroundwaterLayer>& layers, int index,
                             int method, int maxiter, const GroundwaterSolverSettings& settings,
                             double previousError) {
    HeadSolution solution;
    solution.error = previousError;
    do {
        ++solution.iterations;
        if (method == 1) {
            solution.error = iterateHeadsMethod1(domain, layers, index, settings, solution.sorSums);
        } else if (method == 2) {
            solution.error = iterateHeadsMethod2(domain, layers[static_cast<std::size_t>(index)], settings);
        }
    } while (solution.iterations < maxiter && solution.error > settings.maxErrorAllowed && method == 1);
    return solution;
}

// baseflow must already have the size of the grid; values outside the domain are left as they
// were.
void computeStorageRelease(const GroundwaterDomain& domain, const GroundwaterLayer& layer1, double dt,
                           std::vector<double>& baseflow) {
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(worthThreads(domain, cellCopyWork)))
    for (int i = 0; i < domain.rows; ++i) {
        for (int j = 0; j < domain.columns; ++j) {
            const int c = domain.at(i, j);
            if (!domain.inDomain(c)) continue;
            baseflow[static_cast<std::size_t>(c)] = storageReleaseAt(domain, layer1, c, dt);
        }
    }
}

std::vector<double> layerOneStartHeads(const GroundwaterDomain& domain, const std::vector<double>& elevation,
                                       const std::vector<double>& distance, const std::vector<double>* pond,
                                       const std::vector<double>* silting) {
    std::vector<double> heads(domain.zone.size(), domain.nodata);
    for (std::size_t c = 0; c < heads.size(); ++c) {
        if (!domain.inDomain(static_cast<int>(c))) continue;
        // distance is negative below the surface: elevation 500 and distance -3 give a head of
        // 497.
        double h = elevation[c] + distance[c];
        // With the water table at the surface, the water standing on it adds to the head,
        // converted from mm to m: a pond of 25 gives 500.025 at elevation 500. Silting counts only
        // when no pond grid is given, even if the pond is 0.
        if (std::fabs(distance[c]) < 0.001) {
            if (pond != nullptr) {
                h += (*pond)[c] / 1000.0;
            } else if (silting != nullptr && (*silting)[c] > 0.0) {
                h += (*silting)[c] / 1000.0;
            }
        }
        heads[c] = h;
    }
    return heads;
}

void setUpperLimits(const GroundwaterDomain& domain, const std::vector<double>& elevation,
                    std::vector<GroundwaterLayer>& layers) {
    // front() needs at least one layer.
    if (layers.empty()) return;
    CellInput& top = layers.front().top;
    top.resize(domain.zone.size());
    for (std::size_t c = 0; c < top.size(); ++c)
        top[c] = domain.inDomain(static_cast<int>(c)) ? elevation[c] : domain.nodata;
    // Must follow the first layer's tops, from which the lower ones are derived.
    setLowerLayerTops(domain, layers);
}

// Stacks the layers without gaps: each top is the bottom of the layer above. The first layer's
// tops must be set, and the top grids of the others must already have their size.
void setLowerLayerTops(const GroundwaterDomain& domain, std::vector<GroundwaterLayer>& layers) {
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(worthThreads(domain, static_cast<long long>(layers.size()))))
    for (int i = 0; i < domain.rows; ++i) {
        for (int j = 0; j < domain.columns; ++j) {
            const int c = domain.at(i, j);
            const bool inside = domain.inDomain(c);
            // Runs downwards because each layer uses the top just written above it: from top 500,
            // thicknesses of 20 and 30 give 480 and 450.
            for (std::size_t l = 1; l < layers.size(); ++l) {
                const GroundwaterLayer& above = layers[l - 1];
                layers[l].top[c] = inside ? above.top[c] - above.thickness[c] : domain.nodata;
            }
        }
    }
}
