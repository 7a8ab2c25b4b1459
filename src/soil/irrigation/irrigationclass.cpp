// The irrigation model: its section, grids and tables, the wiring with the
// channel routing and the unsaturated zone, and its end of run.  The step is
// in irrigationclass_step.cpp.

#include "soil/irrigation/irrigationclass.h"

#include <cstdio>
#include <new>

#include "framework/tracer_storage.h"
#include "shell/log/logger.h"

irrigationclass::irrigationclass(const SubModelSettings& settings, const IrrigationTable* irrigationTable)
    : teilmodellklasse(settings, SubModelSection{"irrigation", 1, true}) {
    // A spin-up run leaves before any line or grid is read, so the pointers stay null; the other
    // methods test the same flags before they use them.
    if (spinUp == 1) return;
    switchOffInRoutingOnlyMode();
    if (active == 0) return;
    try {
        // 1.
        *logger << "file "
                << "irrigation"
                << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
        table = irrigationTable;
        // Entry 0 is not an irrigation entry: its code holds the highest usable position, and
        // entryAt in computeStep checks a cell's code against it.
        entryCount = table && !table->empty() ? (*table)[0].code : 0;
        // 2. The two tables.
        readTwoValues(controlFile, groundwaterTableName, groundwaterTableCode, "Name des GWSTANDstatfiles fuer ");
        readTwoValues(controlFile, surfaceTableName, surfaceTableCode, "Name des GWSTANDstatfiles fuer ");
        // Reading can leave error or end-of-file flags set, and close() does not remove them.
        // Clearing first makes the fail() test below speak of the closing alone.
        controlFile.clear();
        controlFile.close();
        if (controlFile.fail()) {
            *logger << "FATAL: error closing " << controlFileName << "[end-entry]";
            throw 11;
        }
        // 3. The grids.
        const auto grid = [&](const std::string& gridName) { return (*gridRegistry)[requireGrid(gridName)].grid; };
        // The grids belong to the registry and only their row pointers are kept here. A missing
        // one ends the construction through the int thrown by requireGrid, which the bad_alloc
        // handler lets pass.
        precipitation = grid("precipitation");
        codes = grid("irrigation_codes");
        maxPumping = grid("Max_Pumping");
        amounts = grid("irrigation_amounts");
        rootZoneMoisture = grid("SB_1_grid");
        lowThreshold = grid("SBLOW_grid");
        highThreshold = grid("SBHIGH_grid");
        etr2etp = grid("ETR2ETP");
        char rootDepthName[64];
        std::snprintf(rootDepthName, sizeof rootDepthName, "%s%d", "root_depth", 1);
        rootDepth = grid(rootDepthName);
        // The groundwater irrigation handed to the soil columns.
        groundwaterShare = std::make_unique<OwnedGrid>(logger, 1, nrows, 0, ncols);
        groundwaterMissing = std::make_unique<OwnedGrid>(logger, 1, nrows, 0, ncols);
        // The getters hand out both grids before the first step, and the first computeStep reads
        // groundwaterMissing before it writes anything, so both must start at 0.
        for (int r = 1; r <= nrows; ++r)
            for (int c = 0; c <= ncols; ++c) (*groundwaterShare)[r][c] = (*groundwaterMissing)[r][c] = 0.0;
        // 4. The tables.
        groundwaterTableZones = zoneTableCopy();
        // Each table sums into its own copy of the zone records. The statistics get a pointer to
        // the vector's data, so the vector must not be resized while its table exists.
        surfaceTableZones = zoneTableCopy();
        // Without descriptors the reference below binds to this empty list, with a length of 0, so
        // both tables can be made by the same call.
        StatisticsDescriptorList none;
        StatisticsDescriptorList& list = settings.statisticsDescriptors ? *settings.statisticsDescriptors : none;
        const int listSize = settings.statisticsDescriptors ? settings.statisticsDescriptorCount : 0;
        groundwaterTable = makeZoneStatistics(groundwaterTableZones.data(), zoneCount, groundwaterTableName,
                                              groundwaterTableCode, 4,
                                              "irrigation water amount from groundwater [mm]", name, list, listSize);
        surfaceTable = makeZoneStatistics(surfaceTableZones.data(), zoneCount, surfaceTableName, surfaceTableCode, 4,
                                          "irrigation water amount from  surface water [mm]", name, list, listSize);
    } catch (const std::bad_alloc&) {
        *logger << "FATAL: memory allocation error in " << name << "[end-entry]";
        throw 81;
    }
}

// Turns a null routing array into error 60 during the wiring, before computeStep would dereference
// it. While the module is off or in spin-up a null passes silently; targets only selects the
// wording of the message.
void irrigationclass::checkArray(const void* array, const char* line, bool targets) const {
    if (active == 0 || spinUp == 1 || array) return;
    *logger << (targets ? "FATAL: if irrigation is modelled, also routing has to be modelled! "
                        : "FATAL: if irrigation is modelled, also routing has to be modelled!")
            << line << "[end-entry]";
    throw 60;
}

// A null table is accepted here without an error: the withdrawal in computeStep then leaves the
// discharges alone.
void irrigationclass::setRiverLinkRecords(RiverLinkTable* records) {
    if (active != 0) riverLinks = records;
}
void irrigationclass::setTotalRunoff(RunoffArray* totalRunoff) {
    if (active != 0) Qg = totalRunoff;
}

void irrigationclass::setMaxIrrigationArrays(RunoffArray* maxIrrigation, RunoffArray* maxFromReservoirs) {
    // Both arrays are checked before either is stored, so an error 60 leaves the earlier pointers
    // unchanged.
    checkArray(maxIrrigation, "\n(Adress of array maxirrig[] is NULL\n", false);
    checkArray(maxFromReservoirs, "\n(Adress of array maxirrigFromReservoirs[] is NULL\n", false);
    if (active == 0) return;
    maxirrig = maxIrrigation;
    maxirrigFromReservoirs = maxFromReservoirs;
}

void irrigationclass::setRoutingTargets(std::vector<SubbasinCodes>* targets) {
    checkArray(targets, "\n(Adress of array routing-target is NULL)\n", true);
    if (active != 0) routingTargets = targets;
}

void irrigationclass::setReleaseArray(std::vector<SubbasinValues>* release) {
    checkArray(release, " \n(Adress of array abfrel is NULL)\n", false);
    if (active != 0) abfrel = release;
}

// Hands out the live records, not a copy: the caller sees the sums of the latest step, and the
// pointer holds only until releaseModule clears the vector.
std::vector<ZoneRecord>* irrigationclass::getSurfaceWaterDemand() {
    return active != 0 && spinUp != 1 && !surfaceTableZones.empty() ? &surfaceTableZones : nullptr;
}

// Errors come back in status and not as exceptions: an int thrown by requireGrid is passed on as
// it is, anything else becomes 103. The base call goes first because it reports its own failure in
// status and the loop needs its tracer storages.
void irrigationclass::initTracerStorage(int& status, const std::vector<TracerStorageSettings>& tracers,
                                        StatisticsDescriptorList& descriptors, int descriptorCount) {
    status = 0;
    if (active == 0 || spinUp == 1) return;
    teilmodellklasse::initTracerStorage(status, tracers, descriptors, descriptorCount);
    if (status != 0) return;
    try {
        // Tracers count from 1 and slot 0 is skipped; tracer 2 looks for
        // "concflux_tracer_2_input".
        for (int t = 1; t < static_cast<int>(tracerStorage.size()); ++t) {
            char gridName[64];
            std::snprintf(gridName, sizeof gridName, "concflux_tracer_%1d_%s", t, "input");
            tracerStorage[static_cast<std::size_t>(t)].inputFlux = (*gridRegistry)[requireGrid(gridName)].grid;
        }
    } catch (int code) {
        status = code;
    } catch (...) {
        status = 103;
    }
}

// Call this once the "concstor_tracer_..." grids are registered. One that is not found leaves its
// slot null, and computeStep then takes a concentration of 0 for the groundwater of that tracer.
void irrigationclass::linkTracerStorages() {
    if (active == 0 || spinUp == 1) return;
    soilConcentration.assign(tracerStorage.empty() ? 1 : tracerStorage.size(), nullptr);
    for (int t = 1; t < static_cast<int>(tracerStorage.size()); ++t) {
        char gridName[64];
        std::snprintf(gridName, sizeof gridName, "concstor_tracer_%d_%s", t, "unsatzon_model");
        const int index = findGrid(gridName, false);
        if (index > 0) soilConcentration[static_cast<std::size_t>(t)] = (*gridRegistry)[index].grid;
    }
}

void irrigationclass::flushStatistics() {
    if (active == 0 || spinUp == 1) return;
    if (groundwaterTable) groundwaterTable->flush();
    if (surfaceTable) surfaceTable->flush();
    for (TracerStorage& s : tracerStorage)
        if (s.statistics) s.statistics->flush();
}

void irrigationclass::releaseTracers() {
    if (spinUp == 1) return;
    // The concentrations are borrowed grid pointers, so clearing the vector below frees no grid.
    teilmodellklasse::releaseTracers();
    soilConcentration.clear();
}

// Adds up and clears what the soil columns could not give. It runs at the start of the next step
// and again in releaseModule, so the last step is reported too. Two cells short of 1.5 and 0.5 mm
// give one warning for 2 cells and 2 mm.
void irrigationclass::reportMissingGroundwater() {
    if (!groundwaterMissing) return;
    double sum = 0.0;
    int cells = 0;
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) {
            double& missing = (*groundwaterMissing)[r][c];
            if (missing > 0.0) {
                sum += missing;
                ++cells;
            }
            // Every cell goes back to 0, or the same shortfall would be reported again a step
            // later.
            missing = 0.0;
        }
    if (cells > 0)
        *logger << "WARNING: the saturated zone of " << cells << " cell(s) could not give " << sum
                << " mm of the groundwater irrigation of the last step, which their precipitation already holds"
                << "[end-entry]";
}

void irrigationclass::releaseModule() {
    if (active != 0 && spinUp != 1) {
        // The order matters: the report needs groundwaterMissing, and the tables point into the
        // zone vectors, so they are released before those are cleared.
        reportMissingGroundwater();
        groundwaterShare.reset();
        groundwaterMissing.reset();
        if (groundwaterTable) groundwaterTable->release();
        if (surfaceTable) surfaceTable->release();
        groundwaterTable.reset();
        surfaceTable.reset();
        groundwaterTableZones.clear();
        surfaceTableZones.clear();
        groundwaterTableName.clear();
        surfaceTableName.clear();
    }
    modelobject::releaseModule();
}
