#pragma once
// ModellApplication: one complete model run of one control file.
//
// init builds the configuration object first and drives it until the whole
// control file is read, then builds every module in the fixed order
// (interpolators, tracers, regional superposition, precipitation correction,
// radiation correction, evapotranspiration, snow, interception, silting-up,
// unsaturated zone, surface routing, irrigation, groundwater, channel
// routing, special output, data assimilation) and wires them by handing
// values and arrays from a getter of one module to a setter of another.
// run is the time loop with its sub-step loop, spin-up passes and end test;
// ClearMemory writes the buffered tables, lets every module end its run and
// deletes the modules.  Files: modellapplication.cpp (init),
// time_loop.cpp (run), teardown.cpp (ClearMemory).

#include <csignal>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "application/module_factory.h"
#include "framework/grid_registry.h"
#include "framework/runoff_arrays.h"
#include "framework/zonal_statistic.h"
#include "shell/signals/signals.h"

class Logger;

// The command-line options of the dump files of the soil, snow and surface
// models.
struct DumpOptions {
    bool dumpMode = false;
    bool closeAfterDump = false;
    bool repairAfterDump = false;
    int maxDumpFiles = 0;
};

class ModellApplication : public memory_handling {
public:
    ModellApplication();
    // Builds the modules through factory instead of the default one.
    explicit ModellApplication(std::unique_ptr<ModuleFactory> factory);
    ~ModellApplication() override;
    ModellApplication(const ModellApplication&) = delete;
    ModellApplication& operator=(const ModellApplication&) = delete;

    // Builds and wires the run for the control file argv[controlFileIndex];
    // the options "-mode:", "-dumpmode", "-closeAfterDump" and
    // "-repairAfterDump" are read from every argument.  Failures are thrown
    // as int codes after "FATAL: exceptions in ModellApplication::init() caught!".
    void init(Logger& logger, int argc, char** argv, int controlFileIndex);
    // The time loop; returns the run's exit code: 0 at the end of the period,
    // 99 when the run was ended early.
    virtual int run();
    // Ends the run: flushes and releases every module, then deletes them.
    virtual void ClearMemory();

    // Run control: 0 continue, 1 end after this step (set by the SIGINT
    // handler), 2 stop now, 3 flush and continue, 99 end already arranged.
    volatile std::sig_atomic_t runCommand = 0;
    // The command this step acts on, as decided at its menu point or by the
    // coupled program's command; a Ctrl-C that arrives after these is asked
    // at the next step's menu point instead of ending the run unasked.
    int decidedCommand = 0;

    // The flags the signal handlers may write while this application is current.
    const ApplicationSignalFlags& signalFlags() const { return signalFlags_; }

    // Read access for the program and its tests.
    bool isRoutingOnly() const { return routingOnly; }
    bool isInterceptionFirst() const { return interceptionFirst; }
    int getVariableCount() const { return variableCount; }
    int getSubStepCount() const { return subStepCount; }
    int getSpinUpSwitch() const { return spinUpSwitch; }
    int getRepeatCount() const { return repeatCnt; }
    // The hydrologic response units of "[SpinUp]" (position 0 a placeholder);
    // empty without spin-up units and in routing-only mode.
    const std::vector<HRUDefinition>& getResponseUnits() const { return hruList; }
    // The step length in minutes handed to the periodic grids and the
    // dynamic phenology: the evapotranspiration model's step when it is on,
    // otherwise the run's own step ("timestep" of "[output_interval]").
    int phenologyStepLength() const;
    const DumpOptions& getDumpOptions() const { return dumpOptions; }
    const std::string& getInternControlFileName() const { return internControlFileName; }

    // Reads the dump options from arguments 1..argc-1 (1061 for an unreadable
    // number of dump files).  Used by init.
    static DumpOptions readDumpOptions(Logger& log, int argc, char** argv);

    // ---- run commands (run_commands.cpp) ---------------------------------------
    // Waits until fileName can be opened, polling every pollMilliseconds, and
    // takes the command word of its first line into runCommand.  A Ctrl-C
    // during the wait asks whether to stop; the answer 2 fails with 98.
    // Returns false without the file when a SIGTERM or the end of standard
    // input at that question ends the run after this step (runCommand 1).
    bool WaitForFile(const std::string& fileName, int pollMilliseconds);
    // Waits the given milliseconds by polling the clock.
    static void busyWait(int milliseconds);
    // Where the answers to the Ctrl-C menus are read (standard input by default).
    void setCommandInput(std::istream& in) { commandInput = &in; }
    // Called after every completed step of the time loop with the count of
    // steps completed so far, so that a benchmark can time the steps apart
    // from the run's start and end.
    void setStepObserver(std::function<void(int)> observer) { stepObserver = std::move(observer); }
    // The first non-blank character as a digit 0..9; anything else is 0, and
    // no input (its end) is 1.  The rest of its line is dropped.
    static int readMenuAnswer(std::istream& in);

private:
    // ---- init (modellapplication.cpp) ----------------------------------------
    void initSteps(int argc, char** argv, int controlFileIndex);
    void takeConfiguration();
    void buildInterpolators();
    void buildSubModels(int argc, char** argv);
    void wireRunoff();
    // The tracer storage of the sub-models that carry tracers, in their order.
    void setUpTracers();
    void publishSignalFlags();
    // With grids written as netCDF only, the stored state's grids and stacks
    // cannot be read back by a restart: a WARNING names them.
    void warnOfNetcdfStoredState();

    // ---- time loop (time_loop.cpp) -------------------------------------------
    void runSteps();
    void takeStepDate();
    void computeMeteorologicalInput();
    void computeStep();
    void finishStep();
    void computeStandardGridStatistics();
    void advanceInput();
    bool repeatForSpinUp(int& pass);
    // Step 7: the periodic standard grids, then the dynamic phenology.
    void updateConfigurationGrids();
    // True when the run has reached the end of a spin-up pass after which
    // another one follows.
    bool anotherPassFollows(int pass) const;
    // The answer to the Ctrl-C menu.
    int askCtrlCMenu();
    // In the temperature pre-spin-up choice 1 ends the run at the
    // temperature's current record and choice 3 leaves out the data
    // assimilation.
    void actOnRunCommand(bool preSpinUp = false);
    void endAfterThisStep();
    void flushAllTables(bool withAssimilation = true);
    // ---- temperature pre-spin-up (temperature_prespinup.cpp) -------------------
    // Steps the temperature interpolator over the whole period and lets the
    // unsaturated zone set its initial soil temperatures from the air
    // temperature; then rewinds the temperature input.  1035 when the first
    // variable is not "temperature".
    void runTemperaturePreSpinUp();
    void endPreSpinUpAfterThisStep();
    [[noreturn]] void stopWithoutSaving();
    // The external synchronisation at the start of a step (wait for the
    // command file, take over the other program's grids) and at its end
    // (statistics and reply for the other program), when due (run_commands.cpp).
    void synchronizeAtStepStart();
    void synchronizeAtStepEnd(int pass);

    // ---- teardown (teardown.cpp) -----------------------------------------------
    void clearModules();
    void markModulesUninitialised();
    // Runs one end-of-run operation of module; an int it throws is logged as
    // FATAL naming the module and kept in firstEndOfRunError when it is the
    // first, and the teardown goes on.
    void endRunOf(const memory_handling* module, const std::function<void()>& operation);
    // Writes the buffered rows of every statistics table and special output
    // file, module by module in the order of the end of a run.
    void flushTables();
    // The same when an error ends the run while steps are computed: the rows
    // of the steps already computed reach their files before the error is
    // passed on.
    void flushTablesAfterFailure();
    // The one decision over every file the run holds under a temporary name,
    // by the code the run ends with: 0 (a normal end) and 99 (a stop the
    // user asked for) give every file its name; any other code keeps the
    // files of earlier runs, leaves the rows of the complete steps in
    // "<name>.incomplete" (no such file when no step was complete) and
    // leaves a closing note naming them.  Returns 0, or 27 when a file could
    // not take its name (logged).
    int settleOutputs(int code);
    // Logs the ".incomplete" files of an earlier failed run that the
    // decision removed.
    void reportStaleIncomplete(std::size_t removed);
    // After the flush the user or the coupled program asked for: the rows
    // so far of every file of the run under its final name (failures are
    // logged, the run goes on).
    void saveOutputsSoFar();

    std::unique_ptr<ModuleFactory> factory;

    // The last external synchronisation.
    int lastSyncHour = -1, lastSyncDay = -1, lastSyncMonth = -1, lastSyncYear = -1;
    char syncInterval = 'I';
    bool routingOnly = false;
    // 1-based names of the interpolated variables.
    std::vector<std::string> variableNames;
    int outputInterval = 0;
    int noStationWarning = 0;
    double min_to_int_end = 0.0;
    int timestep = 0;
    int outputListCount = 0;
    // Codes of the listed subbasins at 1..outputListCount.
    std::vector<int> outputList;
    int variableCount = 0;
    double latitude = 0.0, longitude = 0.0, referenceMeridian = 0.0;
    int endOfRun = 0;
    // Steps whose every operation has run (counted over all spin-up passes).
    int completedSteps = 0;
    std::function<void(int)> stepObserver;
    // The first error of an end-of-run operation; 0 while there is none.
    int firstEndOfRunError = 0;
    int interceptionMethod = 0;
    bool interceptionFirst = false;
    std::string controlFileName;
    std::string internControlFileName;
    // The run's output folder, for the closing note of a failed run.
    std::string runOutputFolder;
    int stepMinute = 0, stepHour = 0, stepDay = 0, stepMonth = 0, stepYear = 0;
    ModelDate start;
    ModelDate end;
    std::vector<StatisticsDescriptor> statisticsDescriptors;
    int statisticsDescriptorCount = 0;
    // The zone table of the run; the modules' statistics share it.
    std::vector<ZoneRecord> zoneTable;
    int standardGridCount = 0;
    int nextRegistryIndex = 0;
    double timeShiftToLocalTime = 0.0;
    int tracerCount = 0;
    TracerDescription* tracerTable = nullptr;  // 1-based, owned by tracerDefinitions
    int spinUpSwitch = 0;
    int doTemperaturePreSpinUp = 0;
    int repeatCnt = 0;
    // Owned; the sub-models see it through their settings until the end of the run.
    std::vector<HRUDefinition> hruList;
    int subStepCount = 1;
    DumpOptions dumpOptions;
    ReservoirList reservoirList;
    const std::vector<int>* lakeCellsPerMPIRank = nullptr;
    // What every sub-model receives.
    SubModelSettings common;
    DefaultiniSettings configuration;

    // Owned tables and modules; the registry and the configuration outlive
    // every module that refers to them.
    std::unique_ptr<GridRegistry> gridRegistry;
    std::unique_ptr<defaultini> defaults;
    std::vector<std::unique_ptr<meteointerpol>> interpolators;  // 1..variableCount
    std::unique_ptr<tracer_ini_class> tracerDefinitions;
    std::unique_ptr<RegionalSuperposition> regionalSuperposition;
    std::unique_ptr<precicorrclass> precipitationCorrection;
    std::unique_ptr<expokorrklasse> radiationCorrection;
    std::unique_ptr<verdunstungsmodellklasse> evapotranspirationModel;
    std::unique_ptr<schneemodellklasse> snowModel;
    std::unique_ptr<interzeptionsmodellklasse> interceptionModel;
    std::unique_ptr<siltingupclass> siltingUpModel;
    std::unique_ptr<unsatzonmodellklasse> unsaturatedZoneModel;
    std::unique_ptr<surfaceroutingclass> surfaceRoutingModel;
    std::unique_ptr<irrigationclass> irrigationModel;
    std::unique_ptr<gwflowclass> groundwaterModel;
    std::unique_ptr<abflussmodellklasse> routingModel;
    std::unique_ptr<SpecialOutputClass> specialOutput;
    std::unique_ptr<data_assimilation> dataAssimilation;

    ApplicationSignalFlags signalFlags_;
    // The answers to the Ctrl-C menus.
    std::istream* commandInput = &std::cin;
};

// Writes text into "Brimo_Kov_temporary_semaphore.file" in the working
// directory and renames that file to fileName, so that the other program
// never sees a half-written reply.  Returns 0, or the error number of the
// write, close or rename that failed.
int writeSemaphoreFile(const std::string& fileName, std::string_view text);
// The run command of a command-file line: the word after the first
// "Command=" (letters, digits, "_") containing "SaveAndContinue" 3,
// "Continue" 0, "Finish" 1, "StopWithoutSaving" 2, tested in this order;
// otherwise current.
int readCommandWord(const std::string& line, int current);
