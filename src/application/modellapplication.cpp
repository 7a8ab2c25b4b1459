/*
 * Prepares one model run up to its first time step. Control goes from init to initSteps, which
 * resets the run state, drives the configuration object through the control file, copies the
 * settings into the members and into common, and then builds interpolators, tracers and sub-models
 * from them. The modules are joined by handing grids, arrays and flags from one to another, so the
 * order of construction is also an order of dependency. Failures travel upwards as int codes; init
 * logs them, settles the output files of the run and passes the code on to its caller.
 */
#include "application/modellapplication.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <new>

#include "framework/file_errors.h"
#include "framework/netcdf_grid_writer.h"
#include "framework/replaced_file.h"
#include "shell/log/logger.h"

namespace {

// Number of descriptors allocated, giving indices 0 to 200. The count passed to the modules beside
// the list is statisticsListSize, so a change to one of the two needs a look at the other.
constexpr int statisticsListEntries = 201;

void logUsage(Logger& log) {
    log << "FATAL: \nusage: rudazare<32|64> <1.cntrl-file> [<2.cntrl-file> ... [n.cntrl-file]] [-mode:routing] "
           "[-diagfile:<diagnostics_file> [-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>]] "
           "[-dumpmode[:<maxdumpfiles>]] [-closeAfterDump|-repairAfterDump]\n"
        << "[end-entry]";
    log << "INFO: \n-mode:routing: only channel routing is done after reading the given control file\n-dumpmode: "
           "if soil moisture or soil temperatures or hydraulic head (all in Duvezezo approach only) leave the "
           "expected range, a dumpfile is written containing the actual internal registers (can be used for "
           "debugging) "
        << "\n-closeAfterDump: Brimo stops the program execution immediately (usefull to prevent the hard disk from "
           "beeing filled up with dumpfiles)"
        << "\n-repairAfterDump: let Brimo try to repair the unexpected results, e.g. a soil temperature that is "
           "higher or lower than that of both neighboring soil layers will be set to the maxumum/minimum of the "
           "neighboring layers etc. Although the error is repaired it may well happen that the hard disk is flooded "
           "with other dump files."
        << "[end-entry]";
}

// Matches part anywhere in text, not just at its start, so the options tested with it are found in
// the middle of an argument too.
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

ModellApplication::ModellApplication() : ModellApplication(std::make_unique<ModuleFactory>()) {}

// Takes ownership of the factory. The run command is published here so that the flags have a
// target for it before init; the floating-point flags follow in publishSignalFlags, once the
// modules that hold them exist.
ModellApplication::ModellApplication(std::unique_ptr<ModuleFactory> moduleFactory)
    : factory(std::move(moduleFactory)) {
    signalFlags_.runCommand = &runCommand;
}

ModellApplication::~ModellApplication() {
    // A run dropped before its end decided over its files leaves the
    // earlier results as they are.
    if (RunOutputs::holding()) RunOutputs::discardAll();
}

// Keeps the address of log, which must therefore outlive this object's use of it. An int thrown by
// a step keeps its value on the way out, while a standard exception such as std::bad_alloc from a
// module's constructor is logged with its text and becomes 103. Exceptions of other types pass
// through without settling the outputs.
void ModellApplication::init(Logger& log, int argc, char** argv, int controlFileIndex) {
    logger = &log;
    name = "ModellApplication";
    try {
        initSteps(argc, argv, controlFileIndex);
    } catch (int code) {
        log << "FATAL: exceptions in ModellApplication::init() caught!" << "[end-entry]";
        // The result of settling is dropped, so the caller gets the code of the failure itself,
        // not one from the handling of the files.
        settleOutputs(code);
        throw;
    } catch (const std::exception& e) {
        log << "FATAL: " << e.what() << "[end-entry]";
        log << "FATAL: exceptions in ModellApplication::init() caught!" << "[end-entry]";
        settleOutputs(103);
        throw 103;
    }
}

void ModellApplication::initSteps(int argc, char** argv, int controlFileIndex) {
    Logger& log = *logger;
    // 1. Initial values.
    lastSyncHour = lastSyncDay = lastSyncMonth = lastSyncYear = -1;
    syncInterval = 'I';
    routingOnly = false;
    runCommand = 0;
    endOfRun = 0;
    stateWord = 0;
    completedSteps = 0;
    // The files of the run wait under their temporary names until its end.
    RunOutputs::begin();
    log << "file " << "modapuzr" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    // A later run of the same process creates its netCDF files anew.
    NetcdfGridWriter::startNewRun();
    // Only the branch with spin-up settings below fills this list again. Without the reset, a
    // routing-only run on a reused object would still report the units of the run before.
    hruList.clear();

    // 3. A run needs a control file.
    if (argc < 2) {
        logUsage(log);
        throw 2;
    }
    // 4., 5. The control file and routing-only mode.
    controlFileName = argv[controlFileIndex];
    // The text after the colon is not examined: an argument that starts with "-mode:" selects
    // routing only, wherever it stands in the list.
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]).starts_with("-mode:")) routingOnly = true;

    // 6. The grid registry.
    try {
        // Created before the configuration object, which receives its address, as do the later
        // modules through common. Running out of memory here ends with code 1 instead of the
        // general 103.
        gridRegistry = std::make_unique<GridRegistry>();
    } catch (const std::bad_alloc&) {
        log << "FATAL: no free memory for creating grids " << "[end-entry]";
        throw 1;
    }
    // 7. The statistics list.
    statisticsDescriptorCount = statisticsListSize;
    statisticsDescriptors.assign(statisticsListEntries, StatisticsDescriptor{});

    // 8., 9. The configuration, driven until the whole control file is read.
    int status = 0;
    // This constructor reports failure through status, which has to be tested before the object is
    // driven any further.
    defaults = std::make_unique<defaultini>(status, &log, controlFileName, &statisticsDescriptors,
                                            statisticsDescriptorCount, 2, gridRegistry.get());
    if (status != 0) throw status;
    // The loop has no step limit of its own; it ends when runInitStep sets done or throws.
    bool done = false;
    while (!done) defaults->runInitStep(done);

    // 10. The configuration's settings.
    defaults->createStandardGridStatistics();
    // The settings are copied into a member, and takeConfiguration then points common at tables
    // reached through that copy. It has to run before the first module is built, because the
    // factory calls get their settings from common.
    configuration = defaults->getSettings();
    takeConfiguration();
    defaults->setInitialised(1);

    // 11., 12. The interpolators.
    if (!routingOnly) {
        const SpinUpSettings spinUp = factory->readSpinUp(*defaults, hruList);
        spinUpSwitch = spinUp.spinUpSwitch;
        doTemperaturePreSpinUp = spinUp.doTemperaturePreSpinUp;
        repeatCnt = spinUp.repeatCnt;
        // takeConfiguration ran before the spin-up settings were read, so common is completed
        // here, ahead of buildInterpolators, which copies it for each variable. In routing-only
        // mode this branch is skipped and responseUnits stays null.
        common.spinUp = spinUpSwitch;
        common.responseUnits = &hruList;
        buildInterpolators();
    } else {
        // The control file may have named variables, and takeConfiguration has already taken their
        // count. Setting it back to 0 keeps it in step with the empty interpolator list.
        variableCount = 0;
        interpolators.clear();
    }

    // 13. The tracers.
    tracerDefinitions = std::make_unique<tracer_ini_class>(
        status, &log, internControlFileName, configuration.writeAsciiGrids, configuration.writeDoubleGrids,
        configuration.writeNetcdfGrids, configuration.inputDirectory, configuration.outputDirectory, tracerCount,
        tracerTable);
    if (status != 0) throw status;
    tracerDefinitions->setInitialised(1);

    // 14. - 17. The sub-models and their wiring.
    buildSubModels(argc, argv);

    // 18. The end of the initialisation.
    if (unsaturatedZoneModel->isActive()) {
        log << "initializing re-infiltration in-order-processing..." << "[end-entry]";
        unsaturatedZoneModel->prepareMPIReinfiltration();
    }
    defaults->resolveCouplingGrids(statisticsDescriptors, statisticsDescriptorCount);
    // Every module, the special output, the data assimilation and the
    // coupling have looked up their grids: a grid made only before the steps
    // that no one asked for stays unmade.
    gridRegistry->beginSteps();
    warnOfNetcdfStoredState();
    // Every module has read its stored state: it is one run's whole state
    // only where no other run stored its own there meanwhile.
    requireStoredStateReadWhole(&log);
    log << "end of initialization reached..." << "[end-entry]";
    // Has to follow buildSubModels, since it asks eight of the modules for the addresses of their
    // flags. stateWord turns 1 after it as the last step, so a failure anywhere above leaves it at
    // 0.
    publishSignalFlags();
    stateWord = 1;
}

// Collects the file names of the stored-state grids in use and logs them in one warning; the run
// goes on afterwards. Nothing is logged when netCDF output is off or when no entry qualifies.
void ModellApplication::warnOfNetcdfStoredState() {
    if (!configuration.writeNetcdfGrids) return;
    std::string names;
    // Entries count from 1, and refusedEntry itself is not a usable grid, so it is the exclusive
    // upper bound here as in buildInterpolators.
    for (int i = 1; i < GridRegistry::refusedEntry; ++i) {
        const GridRegistryEntry& e = (*gridRegistry)[i];
        // Every units digit but 0 and 9 writes the grid under its own name
        // at the end of the run at the latest.
        if (!e.isUsed() || !e.storedState || e.unitsDigit < 1 || e.unitsDigit > 8 || e.fileName.empty()) continue;
        names += (names.empty() ? "" : ", ") + e.fileName;
    }
    if (names.empty()) return;
    *logger << "WARNING: WriteNetcdfGrids = 1 writes the grids and stacks of the stored state (" << names
            << ") as netCDF only, each under its name with \".nc\" added; a restart reads the state's grids under "
               "their own names (ASCII or binary) and so cannot read these, and where an earlier run's grids stand "
               "under those names, a restart reads them with this run's storage content file"
            << "[end-entry]";
}

// Works in two halves: first the settings go into members, then common is rebuilt from those
// members and the configuration. Several fields of common are addresses of members (outputList,
// zoneTable, statisticsDescriptors), so the sub-models see later changes to these and depend on
// this object staying alive. The registry must exist before the call.
void ModellApplication::takeConfiguration() {
    const DefaultiniSettings& c = configuration;
    internControlFileName = c.controlFileName;
    runOutputFolder = c.outputDirectory;
    outputInterval = c.general.outputInterval;
    noStationWarning = c.general.noStationWarning;
    min_to_int_end = c.general.minToIntEnd;
    timestep = c.general.timeStep;
    variableCount = c.general.meteoCount;
    latitude = c.general.latitude;
    longitude = c.general.longitude;
    referenceMeridian = c.general.referenceMeridian;
    timeShiftToLocalTime = c.general.timeShift;
    variableNames = c.general.meteoNames;
    // Names are 1-based, so a count of 3 needs 4 entries. Missing names become empty strings,
    // surplus ones are cut off, and a negative count still leaves the placeholder at index 0.
    variableNames.resize(static_cast<std::size_t>(std::max(variableCount, 0)) + 1);
    outputListCount = c.general.outputListCount;
    outputList = c.general.outputList;
    // Listed codes start at index 1; the placeholder at 0 keeps the list from being empty when no
    // subbasin is listed.
    if (outputList.empty()) outputList.assign(1, 0);
    standardGridCount = c.registeredGridCount;
    start = c.start;
    end = c.end;
    // Without a table in the configuration the member keeps its content, which is empty on a fresh
    // object.
    if (c.zoneTable) zoneTable = *c.zoneTable;

    // Starting from a default object keeps pointers of an earlier init from surviving in fields
    // that are not assigned below.
    common = SubModelSettings{};
    common.logger = logger;
    common.latitude = latitude;
    common.longitude = longitude;
    common.referenceMeridian = referenceMeridian;
    common.controlFileName = internControlFileName;
    common.outputInterval = outputInterval;
    common.minToIntEnd = min_to_int_end;
    common.listedZones = &outputList;
    common.registry = gridRegistry.get();
    common.zonePositionByCode = c.zonePositionByCode;
    common.zoneTable = &zoneTable;
    common.rowColumnRange = c.rowColumnRange;
    common.zoneCount = c.zoneCount;
    common.largestZoneCode = c.largestZoneCode;
    common.ncols = c.ncols;
    common.nrows = c.nrows;
    common.firstRow = c.firstRow;
    common.lastRow = c.lastRow;
    common.xllcorner = c.xllcorner;
    common.yllcorner = c.yllcorner;
    common.cellsize = c.cellsize;
    common.nodata = c.nodata;
    common.endMinute = end.minute;
    common.endHour = end.hour;
    common.endDay = end.day;
    common.endMonth = end.month;
    common.endYear = end.year;
    common.localTimeShift = timeShiftToLocalTime;
    // The sub-models get the address of the first element, not the vector, so these tables must
    // not be resized while a module uses them. A missing table and an empty one both arrive as
    // null.
    common.landUseTable = c.landUseTable && !c.landUseTable->empty() ? c.landUseTable->data() : nullptr;
    common.soilTable = c.soilTable && !c.soilTable->empty() ? c.soilTable->data() : nullptr;
    common.multiLayerLandUseTable = c.multiLayerLandUseTable && !c.multiLayerLandUseTable->empty()
                                        ? c.multiLayerLandUseTable->data()
                                        : nullptr;
    common.writeAsciiGrids = c.writeAsciiGrids;
    common.writeDoubleGrids = c.writeDoubleGrids;
    common.writeNetcdfGrids = c.writeNetcdfGrids;
    common.inputDirectory = c.inputDirectory;
    common.outputDirectory = c.outputDirectory;
    common.regionCellCounts = c.processRegions ? &c.processRegions->cellsPerRegion : nullptr;
    common.spinUp = spinUpSwitch;
    common.routingOnly = routingOnly;
    common.responseUnits = nullptr;
    common.statisticsDescriptors = &statisticsDescriptors;
    common.statisticsDescriptorCount = statisticsDescriptorCount;
}

// Makes one interpolator per variable at the same index as its name. With variableCount 2 the
// vector has 3 slots and slot 0 stays null, so code that walks the whole vector has to skip it.
void ModellApplication::buildInterpolators() {
    interpolators.clear();
    interpolators.resize(static_cast<std::size_t>(variableCount) + 1);
    for (int i = 1; i <= variableCount; ++i) {
        // The result grid goes into the first entry without a grid name.
        int index = 1;
        while (index < GridRegistry::refusedEntry && !(*gridRegistry)[index].gridName.empty()) ++index;
        if (index >= GridRegistry::refusedEntry) {
            *logger << "FATAL: no more free grids in memeory, (max. " << GridRegistry::refusedEntry << ")!"
                    << "[end-entry]";
            throw 12;
        }
        nextRegistryIndex = index;
        InterpolatorSettings s;
        // Copied by value, so common has to be complete at this point; what is changed in it later
        // does not reach this settings object.
        s.common = common;
        s.variableName = variableNames[static_cast<std::size_t>(i)];
        s.registryIndex = nextRegistryIndex;
        s.timestep = timestep;
        s.startMinute = start.minute;
        s.startHour = start.hour;
        s.startDay = start.day;
        s.startMonth = start.month;
        s.startYear = start.year;
        s.regions = configuration.regionTable;
        s.statisticsList = &statisticsDescriptors;
        auto& interpolator = interpolators[static_cast<std::size_t>(i)];
        interpolator = factory->makeInterpolator(s);
        interpolator->setNoStationWarning(noStationWarning);
        // Converts minutes to hours: 30 minutes become a shift of 0.5.
        interpolator->setDataTimeShift(min_to_int_end / 60.0);
        // Has to come after the general setting above, which it overrides for variables with this
        // text in their name.
        if (contains(s.variableName, "irrigation_amounts")) interpolator->setNoStationWarning(0);
        interpolator->setInitialised(1);
    }
}

// Each argument sets at most one option, since the tests form one chain. "-dumpmode" alone
// switches dumping on and leaves the file limit as it is, "-dumpmode:" does the same but also logs
// the limit, and "-dumpmode:500" sets it to 500. When the option is repeated, the last number
// given counts.
DumpOptions ModellApplication::readDumpOptions(Logger& log, int argc, char** argv) {
    DumpOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (contains(argument, "-dumpmode")) {
            options.dumpMode = true;
            const std::size_t colon = argument.find(':');
            if (colon == std::string_view::npos) continue;
            const std::string text(argument.substr(colon + 1));
            if (!text.empty()) {
                // strtol sets errno on failure but does not clear it on success, so an old value
                // would look like an error of this call.
                errno = 0;
                char* rest = nullptr;
                const long value = std::strtol(text.c_str(), &rest, 10);
                // Saved at once, before the library calls made by the logging can change errno.
                const int error = errno;
                // strtol returns 0 both for "0" and for "abc"; they differ in rest, which stays at
                // the start of the text when no digit was read.
                const bool noDigits = rest == text.c_str();
                // A number beyond the int range is as unusable as an overflow of long.
                const bool outOfRange = value == LONG_MAX || value == LONG_MIN || value > INT_MAX || value < INT_MIN;
                // Where long has 64 bits, 3000000000 is converted without an error and refused for
                // exceeding INT_MAX; where it has 32 bits, strtol returns LONG_MAX and the value
                // is refused for that. "abc" is refused through noDigits.
                if (outOfRange || (error != 0 && value == 0) || noDigits) {
                    log << "FATAL: Error (C-lib errno: " << error
                        << ") in argument list: invalid number of max dumpfiles given in argument "
                        << std::string(argument) << ", stopped at " << std::string(rest ? rest : "")
                        << " LONG_MAX is defined as" << 2147483647 << "[end-entry]";
                    throw 1061;
                }
                options.maxDumpFiles = static_cast<int>(value);
            }
            log << "INFO: max dumpfiles given in argument " << std::string(argument) << " read as "
                << options.maxDumpFiles << " (numbers up to 2147483647 are accepted)" << "[end-entry]";
        } else if (contains(argument, "-closeAfterDump")) {
            options.closeAfterDump = true;
        } else if (contains(argument, "-repairAfterDump")) {
            options.repairAfterDump = true;
        }
    }
    return options;
}

// Each step may use getters of the modules made before it, so a module cannot be moved ahead of
// those it reads from. A module is marked initialised after its inputs are handed over, which for
// several of them happens later, in setUpTracers or wireRunoff.
void ModellApplication::buildSubModels(int argc, char** argv) {
    const IrrigationTable* irrigationTable = configuration.irrigationTable;

    // 1. Regional superposition: throws on failure, never marked initialised.
    regionalSuperposition = factory->makeRegionalSuperposition(common, configuration.regionTable);

    // 2. Precipitation correction.
    precipitationCorrection = factory->makePrecipitationCorrection(common, &interpolators, variableNames,
                                                                    configuration.regionCount);
    precipitationCorrection->setElevationLimit(defaults->getMaximumElevation());
    precipitationCorrection->setInitialised(1);

    // 3. Radiation correction.
    radiationCorrection = factory->makeRadiationCorrection(common);
    radiationCorrection->setInitialised(1);

    // 4. Evapotranspiration.
    evapotranspirationModel = factory->makeEvapotranspiration(common);
    evapotranspirationModel->setRadiationCorrectionGrid(radiationCorrection->getRadiationCorrectionGrid());

    // 5. Snow.
    snowModel = factory->makeSnowModel(common);
    snowModel->setRadiationCorrectionGrid(radiationCorrection->getRadiationCorrectionGrid());
    // The evapotranspiration model exists before the snow model but needs its storage grid and
    // method. They are supplied here, and the evapotranspiration model is marked initialised only
    // after that.
    evapotranspirationModel->setSolidSnowStorageGrid(snowModel->getSolidSnowStorageGrid());
    evapotranspirationModel->setSnowMethod(snowModel->getMethod());
    evapotranspirationModel->setInitialised(1);

    // 6. Interception: methods above 10 run before snow.
    interceptionModel = factory->makeInterceptionModel(common);
    interceptionMethod = interceptionModel->getMethod();
    // Method 11 sets the flag and hands over the two snow values, method 10 does neither. The flag
    // then goes into the linking of the snow, silting-up, unsaturated zone and routing grids, so
    // it has to be settled before those calls.
    if (interceptionMethod > 10) {
        interceptionFirst = true;
        interceptionModel->snowTransitionZone = snowModel->transzone;
        interceptionModel->snowThresholdTemperature = snowModel->T0R;
    } else {
        interceptionFirst = false;
    }
    snowModel->linkInputGrids(interceptionFirst);

    // 7. Silting-up; then the sub-step count of the soil, surface and groundwater models.
    siltingUpModel = factory->makeSiltingUpModel(common);
    siltingUpModel->linkInputGrids(interceptionFirst);
    // Read before the unsaturated zone is made because that is the first module to receive it; the
    // surface routing, groundwater, special output and data assimilation take the same value.
    subStepCount = defaults->readSubstepCount();
    const ProcessRegions* riverLinks = configuration.processRegions;

    // 8. Unsaturated zone, with the dump options.
    unsaturatedZoneModel = factory->makeUnsaturatedZone(common, irrigationTable, riverLinks, subStepCount);
    unsaturatedZoneModel->computeMaxPumping();
    unsaturatedZoneModel->linkInputGrids(interceptionFirst);
    // An unreadable number of dump files throws 1061 from here, when the modules up to the
    // unsaturated zone have already been built; init then settles the outputs.
    dumpOptions = readDumpOptions(*logger, argc, argv);
    const DumpOptions& d = dumpOptions;
    unsaturatedZoneModel->setDumpOptions(d.dumpMode, d.closeAfterDump, d.repairAfterDump, d.maxDumpFiles);
    evapotranspirationModel->initLakes("[lake_model]");
    snowModel->initLakes("[lake_model]");
    // The snow model was made before the unsaturated zone, so what it needs to know about heat
    // transfer and layered snow can reach it only now.
    snowModel->setHeatTransferActive(unsaturatedZoneModel->isHeatTransferActive());
    snowModel->linkLayeredSnowStacks(unsaturatedZoneModel->isLayeredSnowActive(),
                                     unsaturatedZoneModel->getLayeredSnowSettings(),
                                     unsaturatedZoneModel->getLayeredSnowValue());
    snowModel->setDumpOptions(d.dumpMode, d.closeAfterDump, d.repairAfterDump, d.maxDumpFiles);

    // 9. Surface routing.
    surfaceRoutingModel = factory->makeSurfaceRouting(common, subStepCount);
    surfaceRoutingModel->setDumpOptions(d.dumpMode, d.closeAfterDump, d.repairAfterDump, d.maxDumpFiles);

    // 10. Irrigation.
    irrigationModel = factory->makeIrrigation(common, irrigationTable);

    // 11. Groundwater; then the tracers of the sub-models.
    groundwaterModel = factory->makeGroundwater(common, irrigationTable, subStepCount);
    evapotranspirationModel->setSubStepCount(subStepCount);
    // Set from outside because the groundwater model is made after the unsaturated zone; whatever
    // nonzero value isActive returns is reduced to 1.
    unsaturatedZoneModel->groundwaterActive = groundwaterModel->isActive() != 0 ? 1 : 0;
    // All seven modules that setUpTracers touches must exist by this point. The channel routing is
    // not among them: it gets the tracer count and table through its factory call below.
    setUpTracers();

    // 12. Channel routing, then the runoff wiring.
    routingModel =
        factory->makeRouting(common, start, tracerCount, tracerTable, unsaturatedZoneModel->getStorageReadCode());
    wireRunoff();

    // 13. Special output; the reservoirs and lake cells of the channel routing.
    specialOutput = factory->makeSpecialOutput(common, subStepCount);
    // The reservoir list and the lake cell pointer have to be filled before the data assimilation
    // is made, which receives both. The list is left as it is when routing is off. The pointer
    // refers to a member of routingModel and is valid no longer than that object.
    if (routingModel->isActive()) routingModel->collectReservoirs(reservoirList);
    lakeCellsPerMPIRank = routingModel->lakeModelSwitch != 0 ? &routingModel->lakeCellsPerMPIRank : nullptr;

    // 14. Data assimilation.
    dataAssimilation = factory->makeDataAssimilation(common, start, reservoirList, lakeCellsPerMPIRank, subStepCount);
}

// Goes through the modules in a fixed order and throws the first nonzero status, so the modules
// after a failing one are not set up. Interception, silting-up, unsaturated zone and surface
// routing are marked initialised here even when they are off; irrigation, snow and groundwater
// still lack inputs and are marked in wireRunoff.
void ModellApplication::setUpTracers() {
    int status = 0;
    // Only the modules that are on carry tracers; one that is off sets up
    // nothing and writes no tracer table.
    const auto initTracersOf = [&](teilmodellklasse& module) {
        if (module.isActive() == 0) return;
        module.initTracers(status, tracerCount, tracerTable, statisticsDescriptors, statisticsDescriptorCount);
        if (status != 0) throw status;
    };
    initTracersOf(*irrigationModel);
    initTracersOf(*snowModel);
    initTracersOf(*interceptionModel);
    interceptionModel->setInitialised(1);
    initTracersOf(*siltingUpModel);
    siltingUpModel->setInitialised(1);
    initTracersOf(*groundwaterModel);
    initTracersOf(*unsaturatedZoneModel);
    unsaturatedZoneModel->setInitialised(1);
    initTracersOf(*surfaceRoutingModel);
    surfaceRoutingModel->setInitialised(1);
}

// Distributes the soil model's runoff data and closes the loops between soil, irrigation and
// routing. Irrigation takes runoff from the soil and limits from the routing, and gives its water
// demand to the routing and its groundwater irrigation back to the soil. Both partners must
// therefore exist before either is fully linked, which is why this cannot be done during
// construction.
void ModellApplication::wireRunoff() {
    unsatzonmodellklasse& soil = *unsaturatedZoneModel;
    abflussmodellklasse& routing = *routingModel;
    irrigationclass& irrigation = *irrigationModel;
    const bool routingActive = routing.isActive() != 0;
    const bool surfaceActive = surfaceRoutingModel->isActive() != 0;
    // The soil's total runoff and river-link records go to the modules that
    // add to them or read them.
    if (snowModel->isActive()) snowModel->setTotalRunoffArray(soil.getTotalRunoff());
    irrigation.setTotalRunoff(soil.getTotalRunoff());
    groundwaterModel->setTotalRunoff(soil.getTotalRunoff());
    groundwaterModel->setRiverLinkRecords(soil.getRiverLinkRecords());
    irrigation.setRiverLinkRecords(soil.getRiverLinkRecords());
    groundwaterModel->setInitialised(1);
    // The channel routing routes the surface routing's total runoff when that
    // model makes its own, else the soil's; it reads its stored state with
    // the soil's storage content file and read code.
    if (routingActive)
        routing.setTotalRunoff(surfaceActive ? surfaceRoutingModel->getTotalRunoff() : soil.getTotalRunoff());
    routing.linkLakeGrids(interceptionFirst);
    if (routingActive) {
        // The routing is set up first, then linked, then given its stored state, and marked
        // initialised last. With routing off none of this happens, though its lake grids above and
        // the irrigation links below are handled in both cases.
        routing.initializeRouting();
        routing.setSurfaceWaterDemand(irrigation.getSurfaceWaterDemand());
        routing.setRiverLinkRecords(soil.getRiverLinkRecords());
        routing.readStorageContent(soil.getStorageContentFileName(), soil.getStorageReadCode());
        routing.setInitialised(1);
    }
    irrigation.setMaxIrrigationArrays(routing.getMaxIrrig(), routing.getMaxIrrigFromReservoirs());
    irrigation.setRoutingTargets(routing.getRoutingTargets());
    irrigation.setReleaseArray(routing.getAbfrel());
    irrigation.linkTracerStorages();
    soil.setGroundwaterIrrigation(irrigation.getGroundwaterIrrigation(), irrigation.getGroundwaterIrrigationMissing());
    irrigation.setInitialised(1);
    // The surface routing applies the soil's recessions to its own runoff.
    if (surfaceActive) {
        surfaceroutingclass& surface = *surfaceRoutingModel;
        surface.setBaseflow(soil.getBaseflow());
        surface.setDirectRunoffRecession(soil.getDirectRunoffRecession());
        surface.setInterflowRecession(soil.getInterflowRecession());
        surface.readStorageContent(soil.getStorageContentFileName(), soil.getStorageReadCode());
        // Tells the soil model that the surface routing is on, after that model has received the
        // baseflow, the recessions and its stored state.
        soil.setSurfaceRoutingActive(true);
    }
    if (snowModel->isActive()) {
        // The stored state is located through the soil model's file name and read code, so the
        // snow state comes from the same storage content file as the soil's. A snow model that is
        // off reads nothing and is not marked initialised here.
        snowModel->readStorageContent(soil.getStorageContentFileName(), soil.getStorageReadCode());
        snowModel->setInitialised(1);
    }
    // The sunshine mean of the night steps continues from the stored state.
    evapotranspirationModel->readStorageContent(soil.getStorageContentFileName(), soil.getStorageReadCode());
}

// Collects addresses, not values, so that a handler can write straight into the modules' flags.
// All eight modules must exist when this is called, and the addresses must not be used once the
// modules have been deleted.
void ModellApplication::publishSignalFlags() {
    signalFlags_.runCommand = &runCommand;
    signalFlags_.fpeFlags = {radiationCorrection->floatingPointErrorFlag(),
                             evapotranspirationModel->floatingPointErrorFlag(),
                             snowModel->floatingPointErrorFlag(),
                             interceptionModel->floatingPointErrorFlag(),
                             unsaturatedZoneModel->floatingPointErrorFlag(),
                             irrigationModel->floatingPointErrorFlag(),
                             groundwaterModel->floatingPointErrorFlag(),
                             routingModel->floatingPointErrorFlag()};
}

