#pragma once
// The state of a module after its step must hold finite numbers only: a NaN
// or an infinity in a storage would spread through the following steps into
// every output while the run ends as if all were well.  A module names the
// storages of its state and asks once at the end of its step:
//
//     const StateCells cells{firstRow, lastRow, ncols, zoneGrid, nodata};
//     requireFiniteState(logger, "unsatzon_model",
//                        {{"water content", nullptr, theta, 1, n}, {"groundwater distance", distance}}, cells, 199);
//
// The rows are scanned in parallel; the cell reported is the first one in
// row order, then in the order of the storages, then of the columns and the
// layers, so every number of threads reports the same cell.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Logger;

// One storage of the state: a grid (grid[r][c]), a stack of layers
// (stack[r][c][k], k = firstLevel..lastLevel) or an array of whole rows
// (rows[(r - 1) * ncols + c - 1]).  Absent storages (all null) are passed
// over.
struct StateStorage {
    std::string quantity;
    const double* const* grid = nullptr;
    const double* const* const* stack = nullptr;
    int firstLevel = 0;
    int lastLevel = -1;
    const double* rows = nullptr;
};

// The cells of the state: rows firstRow..lastRow, columns 1..ncols; when a
// zone grid is given, only its cells that are not nodata.
struct StateCells {
    int firstRow = 1;
    int lastRow = 0;
    int ncols = 0;
    const double* const* zones = nullptr;
    double nodata = -9999.0;
};

// The first non-finite value of a state: the storage's quantity, the cell,
// the layer (-1 for a grid) and the value.
struct NonFiniteValue {
    std::string quantity;
    int row = 0;
    int column = 0;
    int level = -1;
    double value = 0.0;
};

std::optional<NonFiniteValue> firstNonFiniteValue(const std::vector<StateStorage>& storages,
                                                  const StateCells& cells);

// Returns when every value of the storages in the cells is finite; otherwise
// logs one entry
//     FATAL: in modul <module>: the <quantity> of the cell in row <r>, column <c>[, layer <k>] is <value>
//     (not a finite number) at the end of the step
// and throws code.
void requireFiniteState(Logger* log, std::string_view module, const std::vector<StateStorage>& storages,
                        const StateCells& cells, int code);
