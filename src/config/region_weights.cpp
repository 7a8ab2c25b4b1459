/*
 * Turns a grid of region codes into a ranked table with region centres, and blends regions across
 * their borders by weights. The ranking checks every domain cell's code before it builds the
 * table, so its second pass can index by code. The weight computation searches a circle around
 * each domain cell for the nearest other regions and converts the distances to weights; it works
 * in cell units and writes the second and third grids only when the region count calls for them,
 * so that count must agree with the grids supplied.
 */
#include "config/region_weights.h"

#include <algorithm>
#include <cmath>

#include "shell/log/logger.h"

RegionTable rankRegionGrid(Logger& log, const double* const* regions, const double* const* zone, int nrows, int ncols,
                           double nodata, const std::string& fileName) {
    std::vector<int> codes;  // in the order first seen
    std::vector<int> seen(static_cast<std::size_t>(maxRegionCode) + 1, 0);
    int largest = 0;
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (zone[r][c] == nodata) continue;
            // Halves round up, so 2.5 becomes code 3. The negated range test also rejects NaN,
            // which would otherwise reach the integer cast and the index.
            const double code = std::floor(regions[r][c] + 0.5);
            if (!(code >= 1.0 && code <= maxRegionCode)) {
                log << "FATAL: invalid region code in " << fileName << "!\n (codes has to be between 1 and "
                    << maxRegionCode << ")!\n" << " (row " << r << ", column " << c << ")" << "[end-entry]";
                throw 3;
            }
            const int k = static_cast<int>(code);
            if (seen[static_cast<std::size_t>(k)]) continue;
            // Tested before the code is added, so 30 distinct codes pass and the 31st throws.
            if (static_cast<int>(codes.size()) >= maxRegionCount) {
                log << "FATAL: too much zones in " << fileName << ", (max. " << maxRegionCount << ")!\n"
                    << "[end-entry]";
                throw 4;
            }
            seen[static_cast<std::size_t>(k)] = 1;
            codes.push_back(k);
            largest = std::max(largest, k);
        }
    std::sort(codes.begin(), codes.end());
    RegionTable table;
    table.count = static_cast<int>(codes.size());
    table.largestCode = largest;
    // Positions follow ascending code, not the order of discovery: codes seen as 7, 2, 5 get
    // positions 3, 1, 2, and the other entries up to 7 stay 0. With no domain cells the table
    // keeps just entry 0.
    table.positionByCode.assign(static_cast<std::size_t>(largest) + 1, 0);
    for (std::size_t k = 0; k < codes.size(); ++k)
        table.positionByCode[static_cast<std::size_t>(codes[k])] = static_cast<int>(k) + 1;

    table.centres.assign(static_cast<std::size_t>(table.count) + 1, RegionCentre{});
    // Whole-number sums give the truncated centre by integer division, next to the exact means:
    // rows 2, 3, 3 give row 2 and meanRow 2.67.
    std::vector<long long> rowSums(table.centres.size(), 0), columnSums(table.centres.size(), 0);
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (zone[r][c] == nodata || regions[r][c] == nodata) continue;
            const auto k = static_cast<std::size_t>(
                table.positionByCode[static_cast<std::size_t>(std::floor(regions[r][c] + 0.5))]);
            rowSums[k] += r;
            columnSums[k] += c;
            table.centres[k].meanRow += r;
            table.centres[k].meanColumn += c;
            table.centres[k].cellCount += 1.0;
        }
    for (std::size_t k = 1; k < table.centres.size(); ++k) {
        RegionCentre& centre = table.centres[k];
        if (centre.cellCount <= 0.0) continue;
        const auto n = static_cast<long long>(centre.cellCount);
        centre.row = static_cast<int>(rowSums[k] / n);
        centre.column = static_cast<int>(columnSums[k] / n);
        centre.meanRow /= centre.cellCount;
        centre.meanColumn /= centre.cellCount;
    }
    return table;
}

void computeRegionWeightGrids(Logger& log, RegionWeightGrids& g, const double* const* zone,
                              const RowColumnRange& ranges, int n, int nrows, int ncols, double cellsize,
                              double nodata, double transitionDistance) {
    log << "generating region weight grids" << "[end-entry]";
    // The floor keeps d above 0, as d is a divisor below. When d is under 1 the search covers the
    // cell alone, and its own region gets weight 1.
    const double D = transitionDistance <= 0.0 ? 0.01 : transitionDistance;
    const double d = D / cellsize;
    double** R1 = g.regions;
    // Must finish for the whole grid before the search starts, because the search also reads rows
    // not yet visited and tells foreign regions from outside cells by nodata.
    for (int i = 1; i <= nrows; ++i)
        for (int j = 1; j <= ncols; ++j)
            if (zone[i][j] <= nodata) R1[i][j] = nodata;

    for (int i = 1; i <= nrows; ++i) {
        const ColumnRange range =
            i < static_cast<int>(ranges.size()) ? ranges[static_cast<std::size_t>(i)] : ColumnRange{};
        for (int j = range.first; j <= range.last; ++j) {
            if (zone[i][j] <= nodata) {
                R1[i][j] = g.weights1[i][j] = nodata;
                if (n >= 2) g.regions2[i][j] = g.weights2[i][j] = nodata;
                if (n >= 3) g.regions3[i][j] = g.weights3[i][j] = nodata;
                continue;
            }
            // Distances start at the full radius and regions at 0, meaning none found; codes of 1
            // and above keep 0 free for this.
            double w1 = d, w2 = d, w3 = d;
            double r2 = 0.0, r3 = 0.0;
            int p2r = i, p2c = j, p3r = i, p3c = j;
            if (n >= 2) {
                const int k = static_cast<int>(d);
                for (int r = std::max(1, i - k); r <= std::min(nrows, i + k); ++r) {
                    // Half width of the circle in this row. The root is of a non-negative number,
                    // since the row offset is at most d: with d 2.5 and offset 2 it is 1.5, so h
                    // is 1.
                    const int h = static_cast<int>(std::sqrt(d * d - static_cast<double>(i - r) * (i - r)));
                    for (int c = std::max(1, j - h); c <= std::min(ncols, j + h); ++c) {
                        const double v = R1[r][c];
                        if (v == R1[i][j] || !(v > nodata)) continue;
                        // Whole cells only, so a diagonal neighbour at 1.41 counts as 1. At equal
                        // distance the cell visited later replaces the stored position.
                        const double dist = std::trunc(
                            std::sqrt(static_cast<double>(j - c) * (j - c) + static_cast<double>(i - r) * (i - r)));
                        if (r2 == 0.0) r2 = v;
                        if (v == r2) {
                            if (dist <= w1) {
                                w1 = w2 = dist;
                                p2r = r;
                                p2c = c;
                            }
                        } else if (n >= 3) {
                            if (r3 == 0.0) r3 = v;
                            if (v == r3) {
                                if (dist <= w3) {
                                    w3 = dist;
                                    p3r = r;
                                    p3c = c;
                                }
                            } else if (w3 > w2 && dist < w3) {
                                // A region beyond the two already held displaces the farther of
                                // them, provided it is nearer than that one.
                                r3 = v;
                                w3 = dist;
                                p3r = r;
                                p3c = c;
                            } else if (w3 <= w2 && dist < w2) {
                                r2 = v;
                                w2 = dist;
                                p2r = r;
                                p2c = c;
                            }
                        }
                    }
                }
            }
            double W1 = 1.0, W2 = 0.0, W3 = 0.0;
            if (n >= 2) {
                // Falls to one half towards a border: with d 10, a distance of 1 gives 0.55, 5
                // gives 0.75, and 10 or nothing found gives 1.
                W1 = std::clamp(w1 / (2.0 * d) + 0.5, 0.5, 1.0);
                W2 = 1.0 - W1;
            }
            if (n >= 3) {
                if (r3 > 0.0) {
                    const double e2 = std::hypot(static_cast<double>(i - p2r), static_cast<double>(j - p2c));
                    const double e3 = std::hypot(static_cast<double>(i - p3r), static_cast<double>(j - p3c));
                    auto positive = [](double a) { return a <= 0.0 ? 1.0 : a; };
                    // Smaller lengths give larger weights, and the helper avoids a division by 0.
                    // With d 10, e2 2 and e3 5 the lengths are 8, 12 and 15, q is about 0.037, and
                    // the weights come to about 0.54, 0.28 and 0.18. The sum stays above 0,
                    // because q is at most about 0.45 / d while 1 / a1 is at least 1 / d.
                    const double a1 = positive(d - std::min(e2, e3));
                    const double a2 = positive(d + e2);
                    const double a3 = positive(d + e3);
                    const double q = (0.9 - 0.5 * std::cos(std::min({a1, a2, a3}) / d * 1.5707963)) / (2.0 * d);
                    const double v1 = std::max(0.0, 1.0 / a1 - q);
                    const double v2 = std::max(0.0, 1.0 / a2 - q);
                    const double v3 = std::max(0.0, 1.0 / a3 - q);
                    const double sum = v1 + v2 + v3;
                    W1 = v1 / sum;
                    W2 = v2 / sum;
                    // Guards against rounding, so that the remainder taken as W3 cannot turn
                    // negative.
                    if (W1 + W2 > 1.0) W2 = 1.0 - W1;
                    W3 = 1.0 - (W1 + W2);
                } else {
                    // With at most one neighbouring region in reach the two-region weights stand.
                    W3 = 0.0;
                    W2 = r2 > 0.0 ? 1.0 - W1 : 0.0;
                }
            }
            g.weights1[i][j] = W1;
            if (n >= 2) {
                g.regions2[i][j] = r2;
                g.weights2[i][j] = W2;
            }
            if (n >= 3) {
                g.regions3[i][j] = r3;
                g.weights3[i][j] = W3;
            }
        }
        log << ".";
    }
    log << "[end-entry]";
}
