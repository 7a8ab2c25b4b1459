/*
 * Builds the snow model from its control file section and connects it to the grids and arrays of
 * the other sub-models. The constructor reads the settings before it makes tables and grids, and
 * leaves the module at initialisation state 0; setTotalRunoffArray raises it to 1. The remaining
 * links, such as input grids, layer stacks, dump options and lakes, are set by separate calls, of
 * which most return at once when the module is inactive. Releasing the glacier tracers comes
 * before the release in the base class.
 */
#include "snow/schneemodellklasse.h"

#include <exception>

#include "config/spin_up.h"
#include "framework/module_section.h"
#include "shell/log/logger.h"

schneemodellklasse::schneemodellklasse(const SubModelSettings& settings)
    : teilmodellklasse(settings, SubModelSection{"snow_model", 1, true}) {
    switchOffInRoutingOnlyMode();
    if (active == 0 || !gridRegistry) return;
    // The second function releases the outputs if a step of the initialisation fails.
    guardInitialisation([&] {
        useStatisticsDescriptors(settings.statisticsDescriptors, settings.statisticsDescriptorCount, descriptors, descriptorCount,
                                 ownDescriptors);
        readSection();
        makeTables();
        linkConstructionGrids();
        nextEntry();
        makeGrids();
        makePermafrost();
        // The settings must satisfy T0R >= T0: with T0 = 1 and T0R = 0.5, T0R becomes 1 and the
        // run goes on.
        if (T0 > T0R) {
            *logger << "ERROR: \n-----------------------------------------------------------------------\n"
                    << "   T0R (threshold temperature rain/snow) < T0 (threshold temperature snow melt)  \n"
                    << "   because these thresholds are contradicting each other, T0R was set to T0!                    \n"
                    << "-----------------------------------------------------------------------" << "[end-entry]";
            T0R = T0;
        }
        setInitialised(0);
        // The unit grids are required only when spin-up is on and response units exist; otherwise
        // both pointers stay null.
        if (spinUp > 0 && responseUnits && !responseUnits->empty()) {
            hruGrid = require("HydrologicResponseUnits");
            masterHruGrid = require("MasterHydrologicResponseUnits");
        }
    }, [this] { releaseOutputs(); }, {.releaseFailureIgnored = true});
}

double schneemodellklasse::seasonalMeltFactor(int day, int month) { return snow::seasonalValue(RMFMIN, RMFMAX, day, month); }
double schneemodellklasse::saturationVapourPressureIce(double T) { return snow::saturationVapourPressureIce(T); }

void schneemodellklasse::setRadiationCorrectionGrid(double** grid) {
    if (active != 0) radiationCorrection = grid;
}
double** schneemodellklasse::getSolidSnowStorageGrid() const { return active != 0 ? solid.grid : nullptr; }
// Unlike the grid getter above, this tests for active above 0, so a negative value also reports
// method 0.
int schneemodellklasse::getMethod() const { return active > 0 ? method : 0; }

void schneemodellklasse::setTotalRunoffArray(RunoffArray* totalRunoff) {
    if (active == 0) return;
    Qg = totalRunoff;
    setInitialised(1);
}


void schneemodellklasse::linkInputGrids(bool first) {
    if (active == 0) return;
    interceptionFirst = first;
    // A linked precipitation grid marks the work as done: a second call changes only
    // interceptionFirst, not the grid the snow model reads.
    if (precipitation) return;
    precipitation = first ? (*gridRegistry)[requireOneOfThreeGrids("throughfall0", "precipitation", "ungueltiger_Name")].grid
                          : require("precipitation");
    canopyUnloadSolid = optional("Snow_canopy_unload_solid");
    canopyRadiation = optional("Snow_canopy_IR_radiation");
    // Methods 1, 8, 9 and 10 do not link a wind grid here, so windSpeed must not be read for them
    // without a test.
    if (method != 1 && method != 8 && method != 9 && method != 10)
        windSpeed = (*gridRegistry)[requireOneOfThreeGrids("Snow_canopy_wind", "wind_speed", "wind_speed")].grid;
    if (snow::isEnergyBalanceMethod(method)) linkEnergyBalanceInputs();
    temperature = (*gridRegistry)[requireOneOfFourGrids("Snow_canopy_temperature", "corr_temperature", "temperature",
                                                        "temperature_14")]
                      .grid;
}

void schneemodellklasse::setHeatTransferActive(bool value) { heatTransferActive = value; }
bool schneemodellklasse::isHeatTransferActive() const { return heatTransferActive; }
bool schneemodellklasse::isLayeredSnowActive() const { return layeredSnowActive; }

// The layered snow stacks belong to the soil model; the snow model links them
// for its mass changes and for the check of each cell and its dump.
void schneemodellklasse::linkLayeredSnowStacks(bool layeredSnow, const SoilTypeEntry* snowTypes,
                                               double freshSnowOffset) {
    if (active == 0) return;
    layeredSnowActive = layeredSnow;
    // When layered snow is switched off the stacks are not linked, and the earlier types and
    // offset stay as they are.
    if (!layeredSnowActive) return;
    layeredSnowTypes = snowTypes;
    linkLayerStacks();
    dTOffsetFreshSnow = freshSnowOffset;
}

void schneemodellklasse::setDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump, int maxDumpFiles) {
    dumpOptions = DumpOptions{dumpMode, closeAfterDump, repairAfterDump, maxDumpFiles};
    // Each call makes a new counter, so detections counted before it are lost.
    dumpCounter = std::make_unique<SnowDumpCounter>(closeAfterDump, repairAfterDump, maxDumpFiles);
}

void schneemodellklasse::initLakes(std::string_view section) {
    if (active == 0) return;
    if (!openLakeSection(section, ".")) return;
    readValue(controlFile, lakeSwitch, "flow control parameter for ");
    // The switch is read first and then overridden: with spin-up on response units the lakes are
    // off and their grids are not required.
    if (spinUp > 0 && responseUnits && !responseUnits->empty()) lakeSwitch = 0;
    if (lakeSwitch != 0) {
        lakeCodes = require("lake_codes");
        ponding = optional("ponding_storage");
        // The top ponding storage serves as a substitute when the general one is absent; lakes
        // without either end the run with 28.
        if (!ponding) ponding = optional("ponding_storage_top");
        if (!ponding) {
            *logger << "FATAL: \n\n=======================================\n" << "!!!! ERROR !!!! \n\n"
                    << "\nLAKE-grid was found, but no POND-Grid. For using lakes,"
                    << "\nboth grids as well as the MAXPOND grid must be present."
                    << "\n\n=======================================\n" << "[end-entry]";
            throw 28;
        }
    }
    controlFile.close();
    if (controlFile.fail()) {
        *logger << "FATAL: error closing " << controlFileName << "after reading initialization method for "
                << std::string(section) << "[end-entry]";
        throw 11;
    }
}

void schneemodellklasse::releaseTracers() {
    if (active == 0) return;
    for (GlacierSnowTracer& t : glacierSnowTracers)
        for (int index : {t.index, t.meltIndex})
            if (index > 0) releaseGrid(index);
    glacierSnowTracers.clear();
    teilmodellklasse::releaseTracers();
}
