// The heat transfer of the unsaturated zone: the soil types' thermal
// defaults and freezing tables, the temperature and liquid-fraction stacks
// with the lower boundary and the frozen-ground outputs, the initial
// temperature profile of the first step, and what the column step needs of
// them in every sub-step.

#include <algorithm>
#include <cstdio>
#include <string>

#include "config/land_use_table.h"
#include "config/soil_table.h"
#include "framework/parallel_loops.h"
#include "shell/log/logger.h"
#include "soil/heat/soil_column_heat.h"
#include "soil/unsatzone/unsat_outputs.h"
#include "soil/unsatzone/unsat_cell_state.h"
#include "soil/unsatzone/unsatzonmodellklasse.h"

// Replaces soilTable with a private copy when the heat transfer is on, so that the thermal
// defaults and the freezing tables do not change the table handed in. Entry 0 carries the number
// of soil types in its code, which is why count + 1 entries are copied and the types run from 1.
// Without heat transfer, or without a table, the pointer stays as it was.
void unsatzonmodellklasse::prepareHeatSoilTable() {
    if (heat.heatSwitch <= 0 || !soilTable) return;
    // The module's own copy: dry values not given take the [heat_transfer]
    // defaults, and the freezing tables are made with dTModFactor.
    const int count = soilTable[0].code;
    heatSoilTable.assign(soilTable, soilTable + count + 1);
    for (int i = 1; i <= count; ++i) {
        SoilTypeEntry& soil = heatSoilTable[static_cast<std::size_t>(i)];
        // A negative number is the mark for a value that was not given; it is tested element by
        // element, so a soil type may give the dry density of some layers and take the default for
        // the rest. A given 0 is kept.
        for (auto [values, fallback] : {std::pair{&soil.DryDensity, heat.dTModRhoDrySoil},
                                        std::pair{&soil.DryHeatCapacity, heat.dTModCDrySoil},
                                        std::pair{&soil.DryThermalConduct, heat.dTModLamDrySoil}})
            for (double& v : *values)
                if (v < 0.0) v = fallback;
        if (soil.getKMinFrozenSoil() < 0.0) soil.setKMinFrozenSoil(heat.dTModKmin);
        for (int k = 0; k <= soil.getLayerCount(); ++k) soil.tabulateRetentionCurve(k, heat.dTModFactor);
    }
    // From here on every lookup through soilTable reaches the completed entries. The pointer goes
    // into the vector's storage, so heatSoilTable must not grow or be cleared while soilTable is
    // in use.
    soilTable = heatSoilTable.data();
}

// The two lower boundary grids may stay null, and each has its own fallback:
// registerHeatTemperatures builds the temperature grid from the elevation, and the pre-spin-up
// takes a constant flux. This must therefore run before registerHeatTemperatures, which decides by
// the null pointer.
void unsatzonmodellklasse::linkHeatGrids() {
    if (heat.heatSwitch <= 0) return;
    airTemperature = linkRequired("temperature");
    lowerBoundaryTemperature = linkOptional("T_Lower_Boundary_Condition");
    lowerBoundaryHeatFlux = linkOptional("HeatFlux_Lower_Boundary_Condition");
}

// Allocates the two stacks that registerHeatTemperatures and registerLiquidShare later register,
// so it must come before both. The pending flag is set first and cleared only after a complete
// read, so a cold start leaves it set.
void unsatzonmodellklasse::makeHeatState() {
    if (heat.heatSwitch <= 0) return;
    const int n = layerCount;
    soilTemperature = ownStack(n);
    liquidShare = ownStack(n);
    temperatureProfilePending = true;
    if (config.readCode != 1 && config.readCode != 3) return;
    // The stored profile.
    OwnedStack read;
    const int levels = readStack(heat.temperatureStack.name, read);
    // The level count of the stored stack must equal the layer count of this run, since the copy
    // below takes levels 0 to n by index and would otherwise mix up depths or read past the end.
    if (levels != n) {
        if (logger)
            *logger << "FATAL: wrong number of levels in stack " << heat.temperatureStack.name << " (there are "
                    << levels << " level, it must be " << n << "[end-entry]";
        throw 13;
    }
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols; ++c)
            for (int k = 0; k <= n; ++k) soilTemperature[r][c][k] = read[r][c][k];
    temperatureProfilePending = false;
}

void unsatzonmodellklasse::registerHeatTemperatures() {
    if (heat.heatSwitch <= 0) return;
    if (!lowerBoundaryTemperature) {
        // The lower boundary from the elevation, written at once.
        lowerBoundaryTemperature = ownGrid();
        fillLowerBoundaryTemperature(columnInput(), lowerBoundaryTemperature, heat.dTModLowBoundBase,
                                     heat.dTModLapseRate);
        // Registered under the same name that linkHeatGrids asks for, so the generated grid can be
        // looked up like a supplied one.
        registerOwn("T_Lower_Boundary_Condition", lowerBoundaryTemperature, nullptr, "T_Lower_Boundary_Condition", 0);
        char fileName[64];
        // The process number is padded to at least three digits, for example
        // T_Lower_Boundary_Condition_002 for process 2, so that parallel processes do not write to
        // the same file.
        std::snprintf(fileName, sizeof fileName, "%s_%.03d", "T_Lower_Boundary_Condition", processRank);
        writeGrid(fileName, lowerBoundaryTemperature, writeAsciiGrids, writeDoubleGrids, writeNetcdfGrids);
    }
    // The soil temperatures are read back with the columns (read codes 1 and 3).
    markStoredState(registerOwn(heat.temperatureStack.name, ownGrid(), soilTemperature, "Soil_Temperature_Stack",
                                heat.temperatureStack.code));
}

void unsatzonmodellklasse::registerLiquidShare() {
    if (heat.heatSwitch <= 0) return;
    registerOwn(heat.liquidShareStack.name, ownGrid(), liquidShare, "Soil_SE_Stack", heat.liquidShareStack.code);
}

void unsatzonmodellklasse::registerFrozenGroundOutputs() {
    if (heat.heatSwitch <= 0) return;
    holdGeodeticHeads();
    // The frozen depth is only kept when something reads both conductivity grids. Without this
    // entry columnHeatGrids finds no frozenSoilInGroundwater and leaves out the colmation grids as
    // well.
    if (gridRegistry->reader("gw_k_x_1") && gridRegistry->reader("gw_k_y_1")) {
        // Starts at the profile depth: the whole column may lie frozen below the water table.
        double** frozen = ownGrid();
        // Level 0 is the surface and level layerCount the profile's lower end, so a column from
        // 105.0 down to 95.0 starts with 10.0. Cells holding nodata are left alone.
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = 1; c <= ncols; ++c)
                if (frozen[r][c] != nodata_value)
                    frozen[r][c] = geodeticHeads[r][c][0] - geodeticHeads[r][c][layerCount];
        registerOwn("frozenSoilInGroundwater", frozen, nullptr, "frozenSoilInGroundwater", 0);
    }
    registerOwn(heat.thawDepthGrid.name, ownGrid(), nullptr, "ThawDepthTMod", heat.thawDepthGrid.code);
}

// Needs the air temperature and a lower boundary temperature in place, so linkHeatGrids and
// registerHeatTemperatures come first. Each iteration writes only the profile of its own cell,
// which lets the rows run in parallel.
void unsatzonmodellklasse::makeInitialTemperatureProfile() {
    holdGeodeticHeads();
    const int n = layerCount;
    const ColumnStateInput in = columnInput();
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallelPays(cellCount(firstRow, lastRow, ncols), n + 1)))
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (!isValidCell(in, r, c)) {
                for (int k = 1; k <= n; ++k) soilTemperature[r][c][k] = nodata_value;
                continue;
            }
            ::initialTemperatureProfile(n, geodeticHeads[r][c], airTemperature[r][c], lowerBoundaryTemperature[r][c],
                                      soilTemperature[r][c]);
        }
}

// Gathers the settings a column step needs for one date. With the heat transfer off, the default
// object with on = false is returned and nothing else is filled.
ColumnHeatSettings unsatzonmodellklasse::columnHeatSettings(const ColumnStepDate& date) const {
    ColumnHeatSettings s;
    s.on = heat.heatSwitch > 0;
    if (!s.on) return s;
    ColumnHeatParameters& p = s.parameters;
    p.method = heat.method;
    p.lambdaWater = heat.dTModLamWat;
    p.lambdaIce = heat.dTModLamIce;
    p.waterHeatCapacity = heat.dTModCWater;
    p.iceHeatCapacity0 = heat.dTModCIce0;
    p.iceHeatCapacity20 = heat.dTModCIce20;
    p.latentHeat = heat.dTModLatHeat;
    p.waterDensity = heat.dTModRhoWater;
    s.shortestStep = heat.dTModShortestStep;
    s.longestStep = heat.dTModLongestStep;
    s.liquidShareForFreezing = heat.dTModSEForStat;
    s.nFactorFreezing = heat.dTModNFactorFreezing;
    s.nFactorThawing = heat.dTModNFactorThawing;
    // Without a land use table or grid the three vectors stay empty and only the general n-factors
    // above are set, so a user of the result must check the size before indexing.
    if (!landUseTable || !landUse1) return s;
    // The n-factors of the day of every land use that a cell of the model
    // has in its first vegetation layer.
    int largest = 0;
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (subbasinGrid[r][c] != nodata_value) {
                // The largest code sizes vectors that are indexed directly by land use: codes 2
                // and 7 give largest = 7 and vectors of 8 elements. If no cell has a land use, one
                // unused element remains.
                const double use = landUse1(r, c);
                if (use > nodata_value) largest = std::max(largest, static_cast<int>(use));
            }
    const auto size = static_cast<std::size_t>(largest) + 1;
    // -99999.0 marks a factor that is not set. Element 0 keeps it, and so does the day curve of an
    // entry without Julian days.
    s.curveOfDay.assign(size, -99999.0);
    s.landUseThawing.assign(size, -99999.0);
    s.landUseFreezing.assign(size, -99999.0);
    const int julianDay = LandUseEntry::computeJulianDay(date.day, date.month, date.year);
    for (int u = 1; u <= largest; ++u) {
        const LandUseEntry& use = landUseTable[u];
        const auto i = static_cast<std::size_t>(u);
        // An entry that was not read has no day curves at all.
        if (logger && !use.getJulDays().empty()) s.curveOfDay[i] = use.getNFactorForDay(*logger, julianDay);
        s.landUseThawing[i] = use.getNfThawing();
        s.landUseFreezing[i] = use.getNfFreezing();
    }
    return s;
}

// Hands out pointers to the live grids, not copies, so the column step writes straight into the
// state. The grids found by name are null until registerFrozenGroundOutputs has run or if it left
// them out.
ColumnHeatGrids unsatzonmodellklasse::columnHeatGrids() const {
    ColumnHeatGrids g;
    if (heat.heatSwitch <= 0) return g;
    g.airTemperature = airTemperature;
    g.lowerBoundary = lowerBoundaryTemperature;
    g.lowerHeatFlux = lowerBoundaryHeatFlux;
    g.landUse = landUse1;
    g.snowSolid = snowSolid;
    g.temperature = soilTemperature;
    g.liquidShare = liquidShare;
    g.thawDepth = gridOrNull("ThawDepthTMod");
    g.frozenInGroundwater = gridOrNull("frozenSoilInGroundwater");
    if (g.frozenInGroundwater) {
        g.colmationFrozen = gridOrNull("gw_1_colmation_frozen");
        g.colmationUnfrozen = gridOrNull("gw_1_colmation_unfrozen");
        // A non-null colmation grid thus guarantees that the frozen and the unfrozen values it is
        // mixed from are there too.
        if (g.colmationFrozen && g.colmationUnfrozen) g.colmation = gridOrNull("gw_kolmation_1");
    }
    return g;
}

void unsatzonmodellklasse::recordTemperaturePoint(const ColumnStepDate& date) {
    if (!soilTemperature) return;
    const int r = config.controlRow;
    const int c = config.controlColumn;
    const int n = layerCount;
    PointBuffer& b = temperaturePoints;
    // Allocated at the first record. Records count from 1, hence one row more than the capacity;
    // element 0 of each row's values stays 0 because the temperatures start at layer 1.
    if (b.records.empty()) {
        b.capacity = controlPointBufferRecords(n + 1);
        b.records.resize(static_cast<std::size_t>(b.capacity) + 1);
    }
    if (b.count < b.capacity) {
        DatedRow& row = b.records[static_cast<std::size_t>(++b.count)];
        row.year = date.year;
        row.month = date.month;
        row.day = date.day;
        row.hour = date.hour;
        row.minute = date.minute;
        row.values.assign(static_cast<std::size_t>(n) + 1, 0.0);
        for (int k = 1; k <= n; ++k) row.values[static_cast<std::size_t>(k)] = soilTemperature[r][c][k];
    }
    if (b.count >= b.capacity) writePointOutput(heat.controlPointFile, b.count, b.records, 1, n);
}

// Writes the rows left over from a block that never filled up. The fresh buffer afterwards makes a
// second call return at once.
void unsatzonmodellklasse::writePendingTemperaturePoints() {
    if (!soilTemperature || temperaturePoints.count == 0) return;
    writePointOutput(heat.controlPointFile, temperaturePoints.count, temperaturePoints.records, 1, layerCount);
    temperaturePoints = PointBuffer{};
}

void unsatzonmodellklasse::copyGlaciatedTemperatures() {
    if (!glacierShare) return;
    holdGeodeticHeads();
    const bool hruOn = responseUnitsOn();
    double** masters = hruOn ? gridOrNull("MasterHydrologicResponseUnits") : nullptr;
    // A cell can give or take a profile only if it belongs to a subbasin and to this process's own
    // region and, with response units on, is a master cell whenever the master grid exists.
    const auto candidate = [&](int r, int c) {
        return subbasinGrid[r][c] != nodata_value && inOwnRegion(r, c) && (!hruOn || !masters || masters[r][c] != nodata_value);
    };
    const int n = layerCount;
    // Runs after the column steps: the profiles it reads are those of
    // unglaciated cells, which it never writes, so any order gives the same.
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallelPays(cellCount(firstRow, lastRow, ncols), 4)))
    for (int i = firstRow; i <= lastRow; ++i)
        for (int j = 1; j <= ncols; ++j) {
            if (!candidate(i, j) || glacierShareAt(i, j) < 1.0) continue;
            // Square rings around the cell, each clockwise from its top centre.
            bool seen = false;
            int foundRow = 0;
            int foundColumn = 0;
            for (int ring = 1; foundRow == 0; ++ring) {
                bool inside = false;
                const auto visit = [&](int r, int c) {
                    // Once a donor is found, the remaining visits of the ring do nothing, so the
                    // first hit in walking order wins. Positions outside the grid do not count as
                    // inside.
                    if (foundRow != 0 || r < firstRow || r > lastRow || c < 1 || c > ncols) return;
                    inside = true;
                    if (!candidate(r, c)) return;
                    seen = true;
                    if (glacierShareAt(r, c) < 1.0) {
                        foundRow = r;
                        foundColumn = c;
                    }
                };
                // For ring 1 around (5,5) the order is (4,5), (4,6), (5,6), (6,6), (6,5), (6,4),
                // (5,4), (4,4). The last loop only has cells from ring 2 on. Changing the order
                // changes which of several equally near donors is taken.
                for (int c = j; c <= j + ring; ++c) visit(i - ring, c);
                for (int r = i - ring + 1; r <= i + ring; ++r) visit(r, j + ring);
                for (int c = j + ring - 1; c >= j - ring; --c) visit(i + ring, c);
                for (int r = i + ring - 1; r >= i - ring; --r) visit(r, j - ring);
                for (int c = j - ring + 1; c <= j - 1; ++c) visit(i - ring, c);
                // seen is never reset, so a lack of candidates can end the search only at ring 1;
                // later it ends with a donor or when a whole ring lies outside the grid. The
                // latter keeps the loop finite.
                if (foundRow != 0 || !seen || !inside) break;
            }
            if (foundRow == 0) continue;
            // A lapse of 0.7 degrees per 100 m of height: a donor at 500 m and a glacier cell at
            // 800 m give -300 * 0.7 / 100 = -2.1, so the whole profile is copied 2.1 degrees
            // colder.
            const double shift = (geodeticHeads[foundRow][foundColumn][1] - geodeticHeads[i][j][1]) * 0.7 / 100.0;
            for (int k = 0; k <= n; ++k) soilTemperature[i][j][k] = soilTemperature[foundRow][foundColumn][k] + shift;
        }
}
