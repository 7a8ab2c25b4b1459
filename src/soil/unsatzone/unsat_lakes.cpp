/*
 * Reads the lake settings of a section and prepares the lake cells by them. readLakeSection yields
 * the switch and a method of 1 or 2, or throws; initialiseLakeColumns takes such a method, which
 * sets both the ponding threshold and whether the terrain grids change.
 */
#include "soil/unsatzone/unsat_lakes.h"

#include "config/soil_table.h"
#include "framework/parallel_loops.h"

void initialiseLakeColumns(const ColumnStateInput& in, const ColumnStateGrids& state, const LakeGrids& lakes,
                           int method) {
    const int n = in.layerCount;
    const double threshold = lakePondingThreshold(method);
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallelPays(cellCount(in.firstRow, in.lastRow, in.ncols))))
    for (int r = in.firstRow; r <= in.lastRow; ++r) {
        for (int c = 1; c <= in.ncols; ++c) {
            // Written as a negated >= so that a NaN lake code is skipped as well.
            if (!isValidCell(in, r, c) || !(lakes.lakeCodes[r][c] >= 0.0)) continue;
            // For a read code above 0, a stored ponding of 0.8 mm saturates the column under
            // method 2 (limit 0.3) but not under method 1 (limit 1.0). Without a ponding grid no
            // column is saturated then.
            const bool saturate =
                in.readCode == 0 || (in.readCode > 0 && lakes.ponding && lakes.ponding[r][c] > threshold);
            if (saturate) {
                const SoilTypeEntry& soil = in.soilTable[static_cast<int>(in.soilPositions(r, c))];
                state.groundwaterDistance[r][c] = 0.0;
                state.groundwaterLevel[r][c] = 1.0;
                for (int k = 1; k <= n - 1; ++k) state.theta[r][c][k] = soil.getThetaSat(k);
                // Drainage and irrigation grids may be null here, but method 2 needs the slope,
                // elevation and maximum ponding grids.
                if (method == 2) {
                    if (lakes.drainageLevel) lakes.drainageLevel[r][c] = -1.0;
                    lakes.slopeAngle[r][c] = 0.0;
                    if (lakes.irrigationAmounts) lakes.irrigationAmounts[r][c] = 0.0;
                }
            }
            if (method == 2) lakes.elevation[r][c] -= lakes.maxPonding[r][c] / 1000.0;
        }
    }
}

#include "framework/modelobject.h"
#include "shell/log/logger.h"

std::string noLakeGridInfo(const std::string& moduleName) {
    return "INFO: no LAKE-grid was found in " + moduleName + "\nLake modelling is switched off for " + moduleName +
           ".";
}

LakeSettings readLakeSection(modelobject& reader, Logger* log, std::istream& in, const std::string& section,
                             const std::string& moduleName, int pondParameter, bool responseUnitsInUse) {
    LakeSettings lakes;
    reader.readValue(in, lakes.lakeSwitch, "flow control parameter for ");
    // The switch is read before it is overruled, so the stream has moved past it either way.
    if (responseUnitsInUse) lakes.lakeSwitch = 0;
    // With lakes off the method is not read: it stays 0 and the stream stands right after the
    // switch.
    if (lakes.lakeSwitch == 0) return lakes;
    // Lake columns stand in their ponding water: only pond parameter 1 links
    // the maximum ponding that lakes use.
    if (pondParameter != 1) {
        // The log is optional; the exception below is thrown with or without it, as a plain int
        // that the caller has to catch as such.
        if (log)
            *log << "ERROR:\n\n=======================================\n" << "!!!! ERROR !!!! \n\n"
                 << "Error in initialization method for " << section << ".\n" << "pond_use must be set in "
                 << moduleName << "\n" << "for using the " << section << "\n\n=======================================\n"
                 << "[end-entry]";
        throw 215;
    }
    // Read only after the pond check, so a section wrong in both respects reports the pond
    // parameter.
    reader.readValue(in, lakes.method, "initialization method for ");
    if (lakes.method != 1 && lakes.method != 2) {
        if (log)
            *log << "FATAL: \n\n=======================================\n" << "!!!! ERROR !!!! \n\n "
                 << "Error in initialization method for " << section << ".\n"
                 << "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n"
                 << "In either case, theta_soil will be set to saturation,\n"
                 << "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n"
                 << "will be set to 0." << "\n\n=======================================\n" << "[end-entry]";
        throw 215;
    }
    return lakes;
}
