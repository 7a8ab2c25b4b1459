#pragma once
// Flux record of the groundwater model's control cell: per layer the head of
// the cell, of its four neighbours (-8888 where the grid ends) and the
// storage release "baseflow" at the cell.

#include <string>
#include <vector>

#include "soil/groundwater/groundwater_solver.h"

// Header line for the control cell (row, column) and layerCount layers.
std::string groundwaterControlPointHeader(int row, int column, int layerCount);

// The six values of one layer at the control cell (1-based row and column);
// `baseflow` is the storage release at that cell.
std::vector<double> groundwaterControlPointValues(const GroundwaterDomain& domain, const GroundwaterLayer& layer,
                                                  double baseflow, int row, int column);

// One record line: year, month, day, hour, then the six values of every layer.
std::string groundwaterControlPointLine(long year, long month, long day, long hour,
                                        const std::vector<double>& values);
