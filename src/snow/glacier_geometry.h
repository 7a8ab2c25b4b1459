#pragma once
// The glaciers of the dynamic glacier methods as records: area and volume
// tied by the volume-area relation V = c A^gamma (area in km2, volume in
// 10^6 m3), the elevation range and its bands, and the list that finds a
// glacier by its code.

#include <map>
#include <utility>
#include <vector>

// A band of a glacier's elevation range with the cells that may change in
// it: (row, column) and a flag (0 may still change, 1 frozen until the lists
// are rebuilt).
struct ElevationBand {
    double lower = 0.0;
    double upper = 0.0;
    double width = 0.0;
    int candidateCount = 0;
    std::vector<std::pair<int, int>> cells;
    std::vector<int> flags;
};

struct GlacierRecord {
    int code = 0;
    double cellSize = 100.0;
    int cellCount = 0;
    double area = 0.0;
    double volume = 0.0;
    double oldArea = 0.0;
    double oldVolume = 0.0;
    double vaFactor = 28.5;
    double vaExponent = 1.36;
    double lowestElevation = 10000.0;
    double highestElevation = -10000.0;
    int bandCount = 1;
    double cellsToChange = 0.0;
    double residual = 0.0;
    int candidateCount = 0;
    int extraWeightBand0 = 0;
    int subbasin = 0;
    double lostBalance = 0.0;
    double oldShareSum = 0.0;
    double newShareSum = 0.0;
    double lostBalancePerShare = 0.0;
    std::vector<ElevationBand> bands;  // lowest first
    // Rows and columns that hold the glacier's cells (empty: first > last);
    // the work on one glacier looks only there and one cell around.
    int firstRow = 1, lastRow = 0, firstColumn = 1, lastColumn = 0;
    void clearBox() {
        firstRow = firstColumn = 1;
        lastRow = lastColumn = 0;
    }
    void addToBox(int r, int c) {
        if (firstRow > lastRow) {
            firstRow = lastRow = r;
            firstColumn = lastColumn = c;
            return;
        }
        firstRow = r < firstRow ? r : firstRow;
        lastRow = r > lastRow ? r : lastRow;
        firstColumn = c < firstColumn ? c : firstColumn;
        lastColumn = c > lastColumn ? c : lastColumn;
    }

    // Volume of an area by the volume-area relation.
    double volumeOf(double areaKm2) const;
    // The smallest glacier the relation keeps: 0.0543 km2.
    static constexpr double minimumArea = 0.0543;
    // Areas at or below this start as it (km2).
    static constexpr double smallestStartArea = 0.01;
    // The starting geometry from the counted area: the area floor of a
    // start, the volume of the area, and the old state at least the volume
    // of the smallest glacier.
    void setInitialGeometry();
    // bandCount equal intervals from the lowest to the highest elevation.
    void buildBands();
};

struct GlacierList {
    std::vector<GlacierRecord> records;  // in order of creation
    std::map<int, int> positionOfCode;
};
