// The "[SurfaceRoutingModel]" section: its values in their order, the sub
// time steps fitted to the soil sub-step, the grids and stacks the module
// registers or links, the roughness of the land uses and the statistics
// tables.

#include <algorithm>
#include <cmath>
#include <sstream>

#include "config/grid_readers.h"
#include "config/land_use_table.h"
#include "config/multilayer_land_use.h"
#include "framework/module_section.h"
#include "shell/log/logger.h"
#include "surface/surfaceroutingclass.h"

// Reads the values one after another from controlFile, so the order of the calls is the order of
// the entries in the section, and a read that is moved or added shifts the meaning of those that
// follow. The names and codes end up in members that makeGrids and makeTables use, so those have
// to run afterwards.
void surfaceroutingclass::readSection() {
    readValue(controlFile, method, "method for flowpath-calculation ");
    if (method < 1 || method > 6) {
        *logger << "FATAL: \n-----------------error------------\ninvalid method (" << method << ") read for "
                << "SurfaceRoutingModel" << "\n" << "[end-entry]";
        // The thrown numbers tell the failures of this file apart: 10 for the method, 11 for
        // closing the control file, 12 for a registry without a free entry.
        throw 10;
    }
    readTwoValues(controlFile, QDSRName, QDSRCode,
                  "name of the statistics for direct runoff from surface routing (QDSR) ");
    readTwoValues(controlFile, QISRName, QISRCode, "name of the statistics for interflow from surface routing (QISR) ");
    readTwoValues(controlFile, QBSRName, QBSRCode, "name of the statistics for baseflow from surface routing (QBSR) ");
    readTwoValues(controlFile, QGSRName, QGSRCode,
                  "name of the statistics for total runoff from surface routing (QGSR) ");
    readGridFileRows(*this, controlFile, velocityStackName, velocityStackCode,
                     "name of the surface-routing-velocity-stack, ", "Writegrid for surface-routing-velocity-stack, ");
    readGridFileRows(*this, controlFile, fluxStackName, fluxStackCode, "name of the surface-routing-fluxes-stack, ",
                     "Writegrid for surface-routing-fluxes-stack, ");
    // Tolerances and depths are lengths or speeds not below 0; iteration
    // counts bound loops; the inner steps must be long enough that a soil
    // sub-step holds a bounded number of them.
    const char* const section = "[SurfaceRoutingModel]";
    constexpr long iterationCeiling = 100000;
    constexpr double innerStepsPerSubStep = 1e6;
    // Length of the soil sub-step in seconds, from a time step in minutes. With a time step of 60
    // and 2 sub-steps it is 1800 s, so the smallest inner step accepted below is 1800 / 1e6 =
    // 0.0018 s.
    const double sSub = timeStep / subStepCount * 60.0;
    readInRange(controlFile, maxErrorANL, "maximum iteration error for A_NL [m] in ", section, "maxErrorANL",
                ValueRange::atLeast(0.0));
    readInRange(controlFile, maxIterANL, "maximum iteration steps for A_NL in ", section, "maxIterANL",
                ValueRange::count(iterationCeiling, true));
    readInRange(controlFile, maxErrorVelocity, "maximum iteration error [m/s] for velocity in ", section,
                "maxErrorVelocity", ValueRange::atLeast(0.0));
    readInRange(controlFile, maxIterVelocity, "maximum iteration steps for velocity in ", section, "maxIterVelocity",
                ValueRange::count(iterationCeiling, true));
    readInRange(controlFile, minSubTimeStep, "minimum sub time step [s] in ", section, "minSubTimeStep",
                ValueRange::atLeast(sSub / innerStepsPerSubStep));
    readInRange(controlFile, maxSubTimeStep, "maximum sub time step [s] in ", section, "maxSubTimeStep",
                ValueRange::atLeast(sSub / innerStepsPerSubStep));
    // Needs both limits, so it follows the second of them.
    adjustSubTimeSteps();
    readInRange(controlFile, cropMinimumDepth,
                "minimum flow depth to take into account the roughness of the crops [m] in ", section,
                "cropMinimumDepth", ValueRange::atLeast(0.0));
    readInRange(controlFile, concentrationFactor, "Concentration factor [1/1] in ", section, "concentrationFactor",
                ValueRange::finite());
    readValue(controlFile, storageReadCode, "read control parameter for storage grids for ");
    // Has to be the last read, since it looks for a line that may not be there and may run into
    // the next section or the end of the file.
    readOptionalStorageLine();
    // The check below is meant for close() alone. State flags left over from the reads are
    // therefore dropped first, or an earlier failed read would be reported as a failure to close.
    controlFile.clear();
    controlFile.close();
    if (controlFile.fail()) {
        *logger << "FATAL: error closing control file \"" << controlFileName << "\"" << "[end-entry]";
        throw 11;
    }
}

// Inner routing steps must fit a whole number of times into the soil sub-step.
void surfaceroutingclass::adjustSubTimeSteps() {
    // The same formula as in readSection, so the range check and the fitting refer to the same
    // sub-step length.
    const double sSub = timeStep / subStepCount * 60.0;
    const double longest = integerFractionOfSubStep(sSub, maxSubTimeStep);
    // An exact comparison is enough here, because it just decides whether the value was changed
    // and has to be logged. In a sub-step of 1800 s a limit of 600 s fits three times, while 700 s
    // does not fit a whole number of times.
    if (longest != maxSubTimeStep) {
        *logger << "INFO: longest allowed subtimestep changed from " << maxSubTimeStep << " to " << longest
                << ". Must be integer fraction of time step in seconds." << "[end-entry]";
        maxSubTimeStep = longest;
    }
    const double shortest = integerFractionOfSubStep(sSub, minSubTimeStep);
    if (shortest != minSubTimeStep) {
        *logger << "WARNING: shortest allowed subtimestep changed from " << minSubTimeStep << " to " << shortest
                << ". Must be integer fraction of time step in seconds." << "[end-entry]";
        minSubTimeStep = shortest;
    }
}

// The storage statistics line is taken only when the next line with text is
// no section header and gives a name and a number; otherwise the section
// has no such table and the stream stays where it was.
void surfaceroutingclass::readOptionalStorageLine() {
    // Remembered before the first line is taken, so that a line belonging to something else can be
    // given back.
    const std::streampos start = controlFile.tellg();
    std::string line;
    while (std::getline(controlFile, line)) {
        const std::size_t first = line.find_first_not_of(" \t\r");
        // Blank lines do not decide anything; the first line with text does, whether it is
        // accepted or not.
        if (first == std::string::npos) continue;
        std::istringstream in(line);
        std::string name;
        int code = 0;
        // Both parts must be readable: "stor 3" is accepted, "stor abc" is not. The members are
        // set after the whole test has passed, so a refused line leaves them untouched.
        if (line[first] != '[' && (in >> name >> code)) {
            storageStatName = name;
            storageStatCode = code;
            return;
        }
        break;
    }
    // Running into the end of the file sets the fail flag, and seekg does nothing on a failed
    // stream. The flags must be cleared before the position is restored.
    controlFile.clear();
    controlFile.seekg(start);
}

// Finds an index but does not enter anything under it. makeGrid and makeStack register under the
// index at once, before another one is asked for.
int surfaceroutingclass::nextEntry() const {
    const int index = freeRegistryEntry();
    if (index >= GridRegistry::refusedEntry) {
        *logger << "FATAL: no free grid anymore, allowed number of grids is " << 1000 << "!" << "[end-entry]";
        throw 12;
    }
    return index;
}

// Zone codes are stored as floating point numbers, so they are rounded to the nearest integer
// first: 6.9999 becomes 7. Without a position table, or with a code outside it such as a negative
// one, the result is 0.
int surfaceroutingclass::subbasinOf(int row, int column) const {
    const int code = static_cast<int>(std::floor(domainGrid[row][column] + 0.5));
    if (!zonePositionByCode || code < 0 || code >= static_cast<int>(zonePositionByCode->size())) return 0;
    return (*zonePositionByCode)[static_cast<std::size_t>(code)];
}

// A grid of the module's rows: domainValue in the domain cells, outsideValue
// elsewhere.  With onlyWhenMissing a grid already registered under the name
// is linked instead (and is not the module's to write or release).
double** surfaceroutingclass::makeGrid(OwnedGrid& owned, int& index, const std::string& name, double domainValue,
                                       double outsideValue, bool onlyWhenMissing) {
    if (onlyWhenMissing) {
        // A linked grid is returned as it stands: neither domainValue nor outsideValue is written
        // into it, and its index does not go into ownIndices.
        if (double** linked = optional(name)) {
            index = findGrid(name, false);
            return linked;
        }
    }
    // The caller's OwnedGrid holds the memory, while the registry and the returned pointer merely
    // refer to its rows. It has to outlive both.
    owned = OwnedGrid(logger, firstRow, lastRow, 1, ncols);
    // Column 0 exists in each row but is no cell, so it gets outsideValue without a domain test.
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 0; c <= ncols; ++c)
            owned[r][c] = c >= 1 && grids.isDomainCell(r, c) ? domainValue : outsideValue;
    index = nextEntry();
    registerGrid(index, "", owned.rows(), nullptr, 0, name, 0, firstRow, lastRow);
    ownIndices.push_back(index);
    return owned.rows();
}

// A stack of levels 0..9 on the rows first - 1 .. last + 1 (within the grid),
// 0 in the domain cells and nodata elsewhere, with its level-0 grid of 0.
double*** surfaceroutingclass::makeStack(OwnedStack& owned, OwnedGrid& levelZero, int& index,
                                         const std::string& name, const std::string& fileName, int writeCode,
                                         bool withGrid) {
    // One row more on either side lets the routing read the flows of neighbour cells across the
    // edge of the module's rows. Rows 1 to 50 of an 80-row grid give a stack on rows 1 to 51.
    const int first = std::max(1, firstRow - 1);
    const int last = std::min(nrows, lastRow + 1);
    owned = OwnedStack(logger, first, last, 1, ncols, 9);
    for (int r = first; r <= last; ++r)
        for (int c = 1; c <= ncols; ++c)
            for (int k = 0; k <= 9; ++k) owned[r][c][k] = grids.isDomainCell(r, c) ? 0.0 : nodata_value;
    if (withGrid) {
        // This grid is memory of its own, not a view of level 0 of the stack, so code that changes
        // level 0 has to write the grid as well. It is 0 outside the domain too, where the stack
        // has nodata.
        levelZero = OwnedGrid(logger, first, last, 1, ncols);
        for (int r = first; r <= last; ++r)
            for (int c = 0; c <= ncols; ++c) levelZero[r][c] = 0.0;
    }
    index = nextEntry();
    registerGrid(index, fileName, withGrid ? levelZero.rows() : nullptr, owned.data(), 9, name, writeCode, first,
                 last);
    ownIndices.push_back(index);
    return owned.data();
}

// Creates or links the grids and puts their row pointers into grids, through which the routing
// code reaches them. The index variable is overwritten by each call; just the velocity and flux
// stacks keep theirs in members.
void surfaceroutingclass::makeGrids() {
    int index = 0;
    grids.velocity = makeStack(velocityStack, velocityGrid, velocityIndex, "SurfaceRoutingVelocity",
                               velocityStackName, velocityStackCode, true);
    grids.velocityGrid = velocityGrid.rows();
    grids.fluxes =
        makeStack(fluxStack, fluxGrid, fluxIndex, "SurfaceRoutingFluxes", fluxStackName, fluxStackCode, true);
    grids.fluxGrid = fluxGrid.rows();
    // Stands in for the level-0 grid that the weight stack does without; makeStack leaves it empty
    // because withGrid is false.
    OwnedGrid none;
    grids.weights = makeStack(weightStack, none, index, "SurfaceRoutingWeights", "", 0, false);
    grids.head = makeGrid(headGrid, index, "SurfaceRoutingHead", 0.0, nodata_value, false);
    grids.headOld = makeGrid(headOldGrid, index, "SurfaceRoutingHeadOld", 0.0, nodata_value, false);
    grids.roughnessX = makeGrid(roughnessX, index, "SurfaceRoutingRoughnessX", 10.0, 0.0, false);
    grids.roughnessY = makeGrid(roughnessY, index, "SurfaceRoutingRoughnessY", 10.0, 0.0, false);
    double** manning = makeGrid(manningGrid, index, "SurfaceRoutingManningCoeff", 0.0, 0.0, false);
    grids.manning = manning;
    // Must be asked before makeGrid, which registers the name itself; afterwards the grid would be
    // found in either case.
    const bool curvatureNew = findGrid("Plancurvature", false) == 0;
    grids.planCurvature = makeGrid(curvatureGrid, index, "Plancurvature", 0.0, nodata_value, true);
    // A linked curvature grid already has its values, so it is not computed over.
    if (curvatureNew) computePlanCurvature();
    grids.qIn = makeGrid(qInGrid, index, "SurfaceRoutingQIn", 0.0, nodata_value, true);
    grids.qOut = makeGrid(qOutGrid, index, "SurfaceRoutingQOut", 0.0, nodata_value, true);
    grids.criticalShear = makeGrid(shearGrid, index, "CriticalShearStress", 0.9, nodata_value, true);
    // Fills landUsePosition and settings.landUses, both of which the loop below reads.
    assignLandUses();
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (grids.isDomainCell(r, c))
                manning[r][c] = settings.landUses[static_cast<std::size_t>(landUsePosition[r][c])].K_ST;
}

// The roughness of a cell is that of the land use of its highest layer that
// has one; a cell without any takes the first land use of the table.
void surfaceroutingclass::assignLandUses() {
    landUsePosition = OwnedGrid(logger, firstRow, lastRow, 1, ncols);
    // Starting at 1 guarantees that the roughness table has an entry 1, which cells without land
    // use and entry 0 rely on.
    int largest = 1;
    long withoutLandUse = 0;
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 0; c <= ncols; ++c) {
            landUsePosition[r][c] = 0.0;
            if (c < 1 || !grids.isDomainCell(r, c)) continue;
            int position = 0;
            // Runs from the highest layer number down and stops at the first non-zero position. If
            // layer 3 holds -9999, layer 2 holds 7 and layer 1 holds 4, the cell takes 7.
            for (int layer = layerCount; layer >= 1 && position == 0; --layer) {
                const double value = landUseGrids[static_cast<std::size_t>(layer)](r, c);
                if (value != -9999.0) position = static_cast<int>(value);
            }
            if (position < 1) {
                position = 1;
                ++withoutLandUse;
            }
            landUsePosition[r][c] = position;
            largest = std::max(largest, position);
        }
    if (withoutLandUse > 0)
        *logger << "WARNING: " << withoutLandUse << " cell(s) of the model domain have no land use in any layer of "
                << "the land-use grids; SurfaceRoutingModel gives them the roughness of the first land use of the "
                   "table"
                << "[end-entry]";
    // Entries are addressed by position without an offset, hence one more than the largest:
    // position 12 needs 13 entries. Without a land use table they keep the defaults of
    // SurfaceRoughness.
    settings.landUses.assign(static_cast<std::size_t>(largest) + 1, SurfaceRoughness{});
    for (int p = 1; landUseTable && p <= largest; ++p) {
        const LandUseEntry& u = landUseTable[p];
        SurfaceRoughness& s = settings.landUses[static_cast<std::size_t>(p)];
        s.cultivation = u.getSR_cultivation();
        s.K_ST = u.getSR_K_ST();
        s.C_WR = u.getSR_C_WR();
        s.cropDistX = u.getSR_CropDistX();
        s.cropDistY = u.getSR_CropDistY();
        u.getSR_rough_coeff1(s.roughCoeff1[0], s.roughCoeff1[1], s.roughCoeff1[2]);
        u.getSR_rough_coeff2(s.roughCoeff2[0], s.roughCoeff2[1], s.roughCoeff2[2]);
    }
    // Positions start at 1, while cells outside the domain hold 0. Entry 0 repeats entry 1 so that
    // looking up such a cell yields usable values.
    settings.landUses[0] = settings.landUses[1];
    grids.landUse = landUsePosition.rows();
}

std::unique_ptr<zonalstatistic> surfaceroutingclass::makeTable(const std::string& fileName, int code, int precision,
                                                               const std::string& description) {
    // Each table works on its own copy of the zone records, so the tables do not share them. The
    // copy is kept in tableZones because a pointer into it is handed on.
    std::vector<ZoneRecord>& copy = tableZones.emplace_back(*zoneTable);
    return makeZoneStatistics(copy.data(), zoneCount, fileName, code, precision, description, "SurfaceRoutingModel",
                              *descriptors, descriptorCount);
}

void surfaceroutingclass::makeTables() {
    // Room for the five tables made below, so that adding one does not move the copies of the
    // earlier ones.
    tableZones.reserve(5);
    QDSRTable = makeTable(QDSRName, QDSRCode, 5, "Direct_Discharge_Surface_Routing");
    QISRTable = makeTable(QISRName, QISRCode, 5, "Interflow_Surface_Routing");
    QBSRTable = makeTable(QBSRName, QBSRCode, 5, "Baseflow_Surface_Routing");
    QGSRTable = makeTable(QGSRName, QGSRCode, 6, "Total_Runoff_Surface_Routing");
    // Without the optional storage line the name is empty, and the table is then made with code 0
    // whatever storageStatCode holds.
    storageTable = makeTable(storageStatName, storageStatName.empty() ? 0 : storageStatCode, 6,
                             "Surface_Storage_in_SurfaceRouting_Module");
}

void surfaceroutingclass::linkStepGrids() {
    grids.directflow = require("directflow");
    interflow = require("interflow");
    grids.riverDepth = require("river_depth");
    grids.riverWidth = require("river_width");
    requireGridReader(*this, "river_links");
    flowTimes = gridRegistry->reader("flow_times");
    // The cell size grids are linked just when relative cell areas are registered. Otherwise the
    // pointers stay as they are, and the implicit routing falls back to the uniform length L where
    // they are null.
    if (findGrid("RelCellArea", false) > 0) {
        cellSizeX = require("CellSizeX");
        cellSizeY = require("CellSizeY");
        grids.cellSizeX = cellSizeX;
        grids.cellSizeY = cellSizeY;
    }
}
