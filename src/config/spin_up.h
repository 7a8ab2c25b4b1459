#pragma once
// Spin-up settings and hydrologic response units.
//
// A run can repeat its whole period several times before its results count.
// To make the repetitions cheap, cells are grouped into hydrologic response
// units: every cell of a unit shares one combination of classes of a few
// chosen grids (or one value of a ready unit grid), and the snow, silting-up
// and soil-water models compute only the unit's first cell and copy its state
// to the unit's other cells.
//
// "[SpinUp]":
//     1        SpinUp-switch
//     0        doTemperaturePreSpinUp
//     3        repeatCnt
//     2        numGrids (0: the units come from the standard grid
//              "HydrologicResponseUnits")
//     elevation_model  100  lin     one line per class grid: identifier,
//     slope_angle      1    sqrt    class width, spacing ("sqrt" anywhere in
//                                   the word: square-root classes)

#include <string>
#include <vector>

// One hydrologic response unit.  Position 0 of a unit list holds a
// placeholder (number 0, empty label, row and column 0); unit n is at n.
struct HRUDefinition {
    int number = 0;
    // The class combination, e.g. 0003'0012', or the value of the ready grid.
    std::string label;
    // First cell of the unit in scan order (rows upwards, columns left to right).
    int row = 0;
    int column = 0;
    unsigned char flag = 0;
};

// The class of a cell value for a class width: floor(x / width), where x is
// the value itself or, with square-root spacing, the square root of its
// magnitude.
double hruClassOf(double value, double classWidth, bool squareRootSpacing);

// The part of a label for one class: at least four digits, zero-padded, then "'".
std::string hruClassLabel(double hruClass);

// The label of a ready unit grid's cell value: the value without decimals.
std::string hruValueLabel(double value);
