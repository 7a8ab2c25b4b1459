/*
 * Sets the evapotranspiration module up and takes the wiring it gets later. The constructor reads
 * the section first, because the method and the layer count from it decide which grids are looked
 * up next; the output grids are registered last, once inputs and statistics descriptors are in
 * place. The setters and the lake setup come after construction and work on the same object, most
 * of them doing nothing while the module is inactive.
 */
#include "config/spin_up.h"
#include "evapotranspiration/verdunstungsmodellklasse.h"

#include <exception>

#include "framework/module_section.h"
#include "shell/log/logger.h"

verdunstungsmodellklasse::verdunstungsmodellklasse(const SubModelSettings& settings)
    : teilmodellklasse(settings, SubModelSection{"evapotranspiration", 1, true}) {
    // What a failed construction registered goes again; the first error stands.
    guardInitialisation([&] {
        // Routing-only runs compute no evapotranspiration.
        switchOffInRoutingOnlyMode();
        // An inactive module or one without a grid registry stops here without an error: method
        // stays 0, the layer count 1, and the input pointers null.
        if (active == 0 || !gridRegistry) return;
        readSection();
        findOptionalInputs();
        linkRequiredGrids();
        useStatisticsDescriptors(settings.statisticsDescriptors, settings.statisticsDescriptorCount, descriptors, descriptorCount,
                                 ownDescriptors);
        registerGrids();
    }, [this] { releaseOutputs(); }, {.releaseFailureIgnored = true});
}

int verdunstungsmodellklasse::solveQuadratic(double a, double b, double& x1, double& x2) const {
    return evapotranspiration::solveQuadratic(a, b, x1, x2);
}

double verdunstungsmodellklasse::saturationVapourPressure(double temperature) const {
    return evapotranspiration::saturationVapourPressure(temperature);
}

void verdunstungsmodellklasse::setRadiationCorrectionGrid(double** grid) {
    if (active != 0) radiationCorrection = grid;
}
void verdunstungsmodellklasse::setSolidSnowStorageGrid(double** grid) {
    if (active != 0) solidSnowStorage = grid;
}
// Kept even when the module is inactive, unlike the two grids above.
void verdunstungsmodellklasse::setSnowMethod(int value) { snowMethod = value; }

// The rows are read by position: the switch first, and the method and the two open water values
// only when lakes stay on. Without the section, lakeSwitch keeps its 0.
void verdunstungsmodellklasse::initLakes(std::string_view section) {
    if (active == 0) return;
    if (!openLakeSection(section, ".\n")) return;
    readValue(controlFile, lakeSwitch, "flow control parameter for ");
    // A spin-up on response units runs without lakes: the switch just read is overridden, the rest
    // of the section stays unread, and lakeCodes and ponding remain null.
    if (spinUp > 0 && responseUnits && !responseUnits->empty()) {
        lakeSwitch = 0;
    } else if (lakeSwitch != 0) {
        readValue(controlFile, lakeInitialisation, "initialization method for ");
        // A share of the radiation, and a roughness length the wind profile divides by.
        readInRange(controlFile, albedoOpenWater, "Albedo_OpenWater for ", section, "Albedo_OpenWater",
                    ValueRange::between(0.0, 1.0));
        readInRange(controlFile, z0OpenWater, "z0_OpenWater for ", section, "z0_OpenWater", ValueRange::above(0.0));
        lakeCodes = require("lake_codes");
        ponding = optional("ponding_storage");
        // The second name is tried only when the first is absent; lakes cannot run without one of
        // the two.
        if (!ponding) ponding = optional("ponding_storage_top");
        if (!ponding) {
            *logger << "FATAL: \n=======================================\n" << "!!!! ERROR !!!! \n\n"
                    << "\nLAKE-grid was found, but no POND-Grid. For using lakes,"
                    << "\nboth grids as well as the MAXPOND grid must be present."
                    << "\n\n=======================================\n" << "[end-entry]";
            throw 28;
        }
        // Checked after the grids, so a missing pond grid (28) is reported before a wrong method
        // (211).
        if (lakeInitialisation != 1 && lakeInitialisation != 2) {
            *logger << "FATAL: \n=======================================\n" << "!!!! ERROR !!!! \n\n "
                    << "Error in initialization method for " << std::string(section) << ".\n"
                    << "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n"
                    << "In either case, theta_soil will be set to saturated, if the cell is marked as lake and "
                       "POND is > 0."
                    << "\n\n=======================================\n" << "[end-entry]";
            throw 211;
        }
    }
    controlFile.close();
    if (controlFile.fail()) {
        *logger << "FATAL: error closing " << controlFileName << "after reading initialization method for "
                << std::string(section) << "[end-entry]";
        throw 11;
    }
}
