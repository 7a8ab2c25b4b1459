/*
 * Turns the control cell's state into tab-separated text and keeps nothing between calls.
 * recordControlCell collects the six values layer by layer into one record, so with 2 layers a
 * line has 4 date columns and 12 numbers.
 */
#include "soil/groundwater/gwflowclass_control_point.h"

#include <cstdio>

namespace {

// snprintf into a buffer that holds any of this file's lines: a handful of
// integers and numbers of at most 13 characters each.
template <typename... Values>
std::string formatted(const char* format, Values... values) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, values...);
    return buffer;
}

constexpr double kMissingNeighbour = -8888.0;

}  // namespace

std::string groundwaterControlPointHeader(int row, int column, int layerCount) {
    std::string header = formatted("YY\tMM\tDD\tHH\tcontrol_point_fluxes[%d][%d]", row, column);
    for (int l = 1; l <= layerCount; ++l) {
        header += formatted("[lr: %d, 1]\t[lr: %d, 2]\t[lr: %d, 3]\t[lr: %d, 4]\t[lr: %d, up]\t[lr: %d, down]\t", l, l,
                            l, l, l, l);
    }
    return header + "\n";
}

std::vector<double> groundwaterControlPointValues(const GroundwaterDomain& domain, const GroundwaterLayer& layer,
                                                  double baseflow, int row, int column) {
    const int i = row - 1;
    const int j = column - 1;
    // The existence test comes before the index is formed, so a cell on the grid's edge never
    // reads past the array.
    auto head = [&](bool exists, int ni, int nj) { return exists ? layer.h[domain.at(ni, nj)] : kMissingNeighbour; };
    // Order after the cell itself: row above, column to the right, row below, column to the left.
    return {layer.h[domain.at(i, j)],
            head(i > 0, i - 1, j),
            head(j + 1 < domain.columns, i, j + 1),
            head(i + 1 < domain.rows, i + 1, j),
            head(j > 0, i, j - 1),
            baseflow};
}

std::string groundwaterControlPointLine(long year, long month, long day, long hour,
                                        const std::vector<double>& values) {
    std::string line = formatted("%ld\t%ld\t%ld\t%ld", year, month, day, hour);
    // %g keeps six significant digits: 123.4567 is written as 123.457.
    for (double value : values) line += formatted("\t%g", value);
    return line + "\n";
}
