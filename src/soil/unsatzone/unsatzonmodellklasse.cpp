/*
 * Sets the unsaturated zone up and answers simple questions about it. The constructor reads the
 * control file, then links grids, builds the column state and creates the outputs, each step
 * relying on members filled by the ones before. The control file is shared by the section readers,
 * which close and reopen it to start again from its top. Configuration errors are logged and
 * thrown as integer codes, and a module that is off skips the set-up.
 */
#include "soil/unsatzone/unsatzonmodellklasse.h"

#include <algorithm>
#include <exception>
#include <string>

#include "config/soil_table.h"
#include "framework/module_section.h"
#include "shell/log/logger.h"
#include "soil/column/unsat_initial_state.h"

unsatzonmodellklasse::unsatzonmodellklasse(const SubModelSettings& settings, const IrrigationTable* table,
                                           const ProcessRegions* riverLinks, int subStepCount)
    : teilmodellklasse(settings, SubModelSection{"unsatzon_model", subStepCount, true}) {
    // Kept even for a module that is switched off, as are the descriptors below; everything after
    // the test of active needs a registry and a running module.
    processRegions = riverLinks;
    switchOffInRoutingOnlyMode();
    statisticsDescriptors = settings.statisticsDescriptors;
    statisticsDescriptorCount = settings.statisticsDescriptorCount;
    if (active == 0 || !gridRegistry) return;
    // An exception that leaves a constructor skips the destructor of this class, so the release of
    // the state is handed over as a second function.
    guardInitialisation([&] {
        readConfiguration(table);
        prepareHeatSoilTable();
        // A table of one element does not switch irrigation on. computeMaxPumping depends on this
        // flag.
        irrigation = table && table->size() > 1;
        irrigationTable = table;
        linkModelGrids();
        linkHeatGrids();
        // Set after prepareHeatSoilTable, which may exchange the soil table, and before the
        // tables, the columns and the control-point files that are sized by it.
        layerCount = largestLayerCount();
        makeStatisticsTables();
        buildColumnState();
        makeHeatState();
        registerStateGrids();
        initLakes("[lake_model]");
        makeControlPointFiles();
        // Each active option appends its mark in this fixed order: flow times, a surface water
        // interaction of 2 and drainage add "+ft,+srf2,+dr,". The flow-time mark depends on a
        // linked grid, so it cannot be added before the grids are linked.
        if (flowTimes) configurationTag += "+ft,";
        if (irrigation) configurationTag += "+ir,";
        if (config.surfaceWaterInteraction == 1) configurationTag += "+srf1";
        if (config.surfaceWaterInteraction >= 2) configurationTag += "+srf2,";
        if (config.drainage == 1) configurationTag += "+dr,";
        if (config.clay == 1) configurationTag += "+cl,";
        if (config.pond == 1) configurationTag += "+po,";
        linkGlaciers();
        reportStartWater();
        // A spin-up with response units needs both grids, so they are demanded during set-up and
        // not first missed in a later step.
        if (spinUp > 0 && responseUnits && !responseUnits->empty()) {
            linkRequired("HydrologicResponseUnits");
            linkRequired("MasterHydrologicResponseUnits");
        }
        // Last, the snow layers on the soil column.
        if (readLayeredSnowModel() > 0) {
            readLayeredSnowProperties();
            createLayeredSnowGrids();
        }
    }, [this] { releaseState(); });
}

// Expects an open file: closing a stream that is not open also sets its fail state and would end
// in code 11.
void unsatzonmodellklasse::closeControlFile() {
    // Reading up to the end of the file is no failure of the close.
    controlFile.clear();
    controlFile.close();
    if (controlFile.fail()) {
        if (logger) *logger << "FATAL: control file \"" << controlFileName << "\" cannot be closed" << "[end-entry]";
        throw 11;
    }
}

// Puts reading back to the beginning of the file and drops the state left by the last search. The
// file must have been closed before, since opening an open stream fails.
void unsatzonmodellklasse::reopenControlFile() {
    controlFile.clear();
    controlFile.open(controlFileName);
    if (!controlFile.is_open()) {
        if (logger) *logger << "FATAL: error opening " << controlFileName << controlFileOpenFailure() << "[end-entry]";
        throw 28;
    }
}

// Element 0 of the soil table holds the number of types in its code; the types themselves start at
// 1. Comparing each type with its predecessor is enough to prove all equal: 20, 20 and 15 layers
// stop at the third type. Without a table or types the result is 0.
int unsatzonmodellklasse::largestLayerCount() const {
    if (!soilTable) return 0;
    // Every column holds n layers of its soil type: the initial profile, the
    // freezing curves and the heat capacities are taken layer by layer from
    // the type, so a type of fewer layers would leave the deeper levels of its
    // cells without values of their own.  The soil table's reader refuses
    // such a table; a table handed over otherwise is refused alike.
    int n = 0;
    for (int i = 1; i <= soilTable[0].code; ++i) {
        const SoilTypeEntry& entry = soilTable[i];
        // Starts at the second type because the element before the first is the count and not a
        // soil type.
        if (i >= 2 && entry.getLayerCount() != soilTable[i - 1].getLayerCount()) {
            const SoilTypeEntry& previous = soilTable[i - 1];
            if (logger)
                *logger << "FATAL: the numbers of soil layers has to be equal for all soil types\n(here: soil type "
                        << entry.code << ": " << entry.getLayerCount() << " layers, but soil type " << previous.code
                        << ": " << previous.getLayerCount() << " layers)\n\n" << "[end-entry]";
            throw 30;
        }
        n = std::max(n, entry.getLayerCount());
    }
    return n;
}

void unsatzonmodellklasse::readConfiguration(const IrrigationTable*) {
    if (logger) *logger << "DEBUG: file " << "unsatzon" << ", compiled at " << __DATE__ << ", " << __TIME__
                        << "[end-entry]";

    // [unsatzon_model] from its third value on.
    UnsatzonReadContext context{name, controlFileName, outputDirectory, nrows, ncols, processRank};
    // The subbasins are the zones of the soil model's zone grid.
    subbasinRanking = rankZones(subbasinGrid);
    SubbasinZones zones;
    // One element more than there are zones, because zone positions start at 1; element 0 stays 0.
    zones.codes.assign(static_cast<std::size_t>(subbasinRanking.zoneCount) + 1, 0);
    for (int z = 1; z <= subbasinRanking.zoneCount; ++z)
        zones.codes[static_cast<std::size_t>(z)] =
            static_cast<int>(subbasinRanking.zones[static_cast<std::size_t>(z)][ZoneRecord::code]);
    zones.largestCode = subbasinRanking.largestCode;
    readUnsatzonSection(*this, logger, controlFile, context, zones, config);

    // The initial groundwater must stand inside the profile.
    const int n = largestLayerCount();
    // For read codes 1, 2 and 3 the initial level is not tested. Otherwise it must give a number
    // of unsaturated layers for this profile; with 20 layers the upper limit named for a saturated
    // profile is -19 / 2.0 = -9.5.
    if (config.readCode != 1 && config.readCode != 2 && config.readCode != 3 &&
        !unsaturatedLayersFromDivisor(n, config.iniGwLevel)) {
        if (logger)
            *logger << "FATAL: \n-----------------error------------\nini_gw_level " << config.iniGwLevel << " for "
                    << name << " places the initial groundwater outside the " << n << " layers of the soil profile"
                    << "\nallowed are values above 1 (groundwater inside the profile) or at most " << -(n - 1) / 2.0
                    << " (saturated profile)" << "[end-entry]";
        throw 10;
    }
    closeControlFile();
    reopenControlFile();

    // [heat_transfer], optional.
    if (findSection("[heat_transfer]", false)) readHeatTransferSection(*this, controlFile, outputDirectory, heat);
    closeControlFile();
    reopenControlFile();

    // [unsatzon_tuning], optional.
    if (findSection("[unsatzon_tuning]", false)) readTuningSection(controlFile, tuning, logger, controlFileName);
    // The file is left closed, which is the state readPermafrostSection expects for its own
    // reopening.
    closeControlFile();

    // Has to follow the heat section, which supplies the switch. With heat transfer on, the
    // permafrost section is not read here.
    if (heat.heatSwitch == 0) readPermafrostSection();
}

// Reads the reduced conductivity only if all three permafrost grids are registered; otherwise
// reducedKsat keeps its default of 1e-9 and permafrostThawDepth stays null.
void unsatzonmodellklasse::readPermafrostSection() {
    const int thaw = findGrid("PermafrostThawDepth", false);
    if (thaw <= 0 || findGrid("SnowFreeDaysGrid", false) <= 0 || findGrid("ThawCoeffPermaFrost", false) <= 0) return;
    permafrostThawDepth = (*gridRegistry)[thaw].grid;
    reopenControlFile();
    findSection("[permafrost]", true);
    // The first four lines belong to the snow model's permafrost.
    int method = 0;
    double value = 0.0;
    std::string file;
    int code = 0;
    // Values are taken strictly in file order, so the leading ones must be read to reach the
    // conductivity. They go into local variables and are dropped.
    readValue(controlFile, method, "permafrost method ");
    readValue(controlFile, value, "permafrost parameter ");
    readValue(controlFile, value, "permafrost parameter ");
    readTwoValues(controlFile, file, code, "permafrost statistics file ");
    readValue(controlFile, reducedKsat, "reduced k_sat (in m/s)");
    closeControlFile();
}

// Virtual front of the free function layerFlux, so a derived class can replace the flux formula.
double unsatzonmodellklasse::computeLayerFlux(double k, double h1, double h2, double d1, double d2) const {
    return layerFlux(k, h1, h2, d1, d2);
}
void unsatzonmodellklasse::setDumpOptions(bool dump, bool closeAfter, bool repairAfter, int maxFiles) {
    dumpMode = dump;
    closeAfterDump = closeAfter;
    repairAfterDump = repairAfter;
    // A negative number of files is taken as 0.
    maxDumpFiles = std::max(0, maxFiles);
}
bool unsatzonmodellklasse::isHeatTransferActive() const { return active != 0 && heat.heatSwitch > 0; }
// Guarded by active, so a switched-off module reports an empty name, and read code 0 below,
// whatever its configuration holds.
std::string unsatzonmodellklasse::getStorageContentFileName() const {
    return active != 0 ? config.storageFile : std::string();
}
int unsatzonmodellklasse::getStorageReadCode() const { return active != 0 ? config.readCode : 0; }
