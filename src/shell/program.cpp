/*
 * Runs one application after another for the control files on the command line and turns the
 * outcome into a process status. runProgram installs the termination handling, reads the options
 * and calls runControlFiles, which creates the process logger and gives each control file its own
 * application. Codes thrown as int and other exceptions end up in abortEntries, which reports them
 * and destroys the logger. The signal handlers reach the running application only through the
 * pointer set by setCurrentApplication, so it is withdrawn before the application goes away.
 */
#include "shell/program.h"

#include <unistd.h>

#include <exception>
#include <iostream>
#include <memory>

#include "application/modellapplication.h"
#include "framework/replaced_file.h"
#include "framework/string_utils.h"
#include "shell/log/logger.h"
#include "shell/signals/signals.h"

namespace {

// Used by parseOptions and by isControlFileArgument; an option added to only one of them would be
// ignored or taken for a control file. The value follows the colon directly.
constexpr std::string_view diagLevelOption = "-diaglevel:";
constexpr std::string_view diagFileOption = "-diagfile:";
constexpr std::string_view modeOption = "-mode:";

const std::string dashes(76, '-');

std::string versionText() {
    std::string text = "Duvezezo 10.05.05, last change: 15 November 2020, 19:26 compiled at Nov 15 2020, 19:33:04";
    std::erase(text, '$');
    return text;
}

void logBanner(Logger& log) {
    // These entries have no prefix and so count as level 4: with a lower maximum they appear on
    // the console only. In the file the 76 dashes shrink to two.
    log << dashes << "[end-entry]";
    log << "Brimo-Kov (OpenMP) " << "[end-entry]";
    log << "64-bit Version on Windows " << "[end-entry]";
    log << "Version: " << versionText() << "[end-entry]";
    log << "rudazare: distributed, physically based hydrological model for river catchments" << "[end-entry]";
    log << "water balance on one raster grid: meteorological interpolation, evapotranspiration," << "[end-entry]";
    log << "snow and glaciers, soil water after Duvezezo' equation, groundwater and channel routing" << "[end-entry]";
    log << dashes << "[end-entry]";
}

void logUsage(Logger& log) {
    // Level 0 passes every maximum that diagnosticsLevel can return, while the explanations below
    // need at least 3. The line breaks become semicolons in the file.
    log << "FATAL: \nusage: brimovz[o]<32|64>|voradira64 <1-st cntrl-file> [<2-nd cntrl-file> ... [n-th cntrl-file]] "
           "[-diagfile:<diagnostics_file> [-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>]] "
           "[-dumpmode [-closeAfterDump|-repairAfterDump]]\n"
        << "[end-entry]";
    log << "INFO: \n-dumpmode: if soil moisture or soil temperatures or hydraulic head (all in Duvezezo approach only) "
           "leave the expected range, a dumpfile is written containing the actual internal registers (can be used "
           "for debugging) "
        << "\n-closeAfterDump: Brimo stops the program execution immediately (usefull to prevent the hard disk from "
           "being filled up with dumpfiles)"
        << "\n-repairAfterDump: let Brimo try to repair the unexpected results, e.g. a soil temperature that is "
           "higher or lower than that of both neighboring soil layers will be set to the maxumum/minimum of the "
           "neighboring layers etc. Although the error is repaired it may well happen that the hard disk is flooded "
           "with other dump files."
        << "[end-entry]";
}

// Logs the two top-level FATAL entries (or prints them when there is no
// logger) and destroys the logger.  Where the failed run left its own rows
// is said last.
void abortEntries(int code, const std::string& detail) {
    std::unique_ptr<Logger>& logger = processLogger();
    const std::string note = RunOutputs::takeClosingNote();
    if (logger) {
        *logger << "FATAL: Exception " << code << " caught at top level!" << "[end-entry]";
        if (!detail.empty()) *logger << "FATAL: " << detail << "[end-entry]";
        *logger << "FATAL: Program aborted with exit code " << code << "[end-entry]";
        if (!note.empty()) *logger << "FATAL: " << note << "[end-entry]";
        // Writes the closing lines, so the file stays complete XML after an abort as well.
        deleteLogger(logger);
    } else {
        // Reached for instance when the Logger constructor threw 320: the assignment to
        // processLogger() never took place.
        std::cout << "Exception " << code << " caught at top level!\n";
        if (!detail.empty()) std::cout << detail << '\n';
        std::cout << "Program aborted with exit code " << code << std::endl;
        if (!note.empty()) std::cout << note << std::endl;
    }
}

// An integer division by zero or overflow cannot go on.
void onFatalSignal(int code) {
    std::unique_ptr<Logger>& logger = processLogger();
    if (logger) {
        *logger << "FATAL: integer division by zero or integer overflow (floating point exception signal)"
                << "[end-entry]";
        *logger << "FATAL: Program aborted with exit code " << code << "[end-entry]";
        deleteLogger(logger);
    }
}

// Withdraws the current application from the handlers when its scope ends,
// before the application itself is destroyed.
struct CurrentApplicationScope {
    // Keeps only the address, so the flags must outlive this object.
    explicit CurrentApplicationScope(const ApplicationSignalFlags& flags) { setCurrentApplication(&flags); }
    ~CurrentApplicationScope() { setCurrentApplication(nullptr); }
    CurrentApplicationScope(const CurrentApplicationScope&) = delete;
    CurrentApplicationScope& operator=(const CurrentApplicationScope&) = delete;
};

int runControlFiles(int argc, char** argv, const ProgramOptions& options) {
    // An empty file name, the case without -diagfile:, makes the Logger use its default name.
    processLogger() = std::make_unique<Logger>(options.diagnosticsFile, options.maximumLevel);
    setCurrentApplication(nullptr);
    Logger& log = *processLogger();
    logBanner(log);
    // argc counts the program name too, so this means no argument at all. The thrown 2 becomes the
    // exit status in runProgram.
    if (argc < 2) {
        logUsage(log);
        throw 2;
    }

    int exitCode = 0;
    for (int j = 1; j < argc; ++j) {
        if (!isControlFileArgument(argv[j])) continue;
        // After a SIGTERM no further control file is started.
        if (terminationRequested()) {
            exitCode = 99;
            break;
        }
        auto application = std::make_unique<ModellApplication>();
        // The application gets the whole argument list and the index of its own control file.
        application->init(log, argc, argv, j);
        // Declared after application and therefore destroyed before it, also when run() throws.
        CurrentApplicationScope current(application->signalFlags());
        // A SIGTERM during the initialisation ends the run after its first step.
        if (terminationRequested()) application->runCommand = 1;
        exitCode = 0;
        // Installed anew for each control file, because onCtrlC sets SIGINT to ignored once it has
        // been used.
        installCtrlCHandler();
        installFloatingPointHandler();
        exitCode = application->run();
        // Withdrawn before the memory is cleared, so that a signal arriving meanwhile finds no
        // application.
        setCurrentApplication(nullptr);
        application->ClearMemory();
    }

    // A run whose diagnostics file could not be written is no success.
    constexpr int diagnosticsFileFailure = 320;
    // Checked before the entry below, so that the logged exit code already includes the failure.
    if (exitCode == 0 && log.fileWriteFailed()) exitCode = diagnosticsFileFailure;
    log << "exitcode " << exitCode << "[end-entry]";
    log << "o.k.\n\nthe end." << "[end-entry]";
    log.close();
    // The closing lines can fail as well, and this must be asked before reset(), after which log
    // refers to a destroyed object.
    if (exitCode == 0 && log.fileWriteFailed()) exitCode = diagnosticsFileFailure;
    processLogger().reset();
    return exitCode;
}

}  // namespace

int diagnosticsLevel(std::string_view value) {
    // Upper and lower case are equal. The numbers match the logger's prefix levels; "DEBUG" and
    // unknown words both give 4.
    const std::string upper = toUpperAscii(value);
    if (upper == "FATAL") return 0;
    if (upper == "ERROR") return 1;
    if (upper == "WARNING") return 2;
    if (upper == "INFO") return 3;
    return 4;
}

ProgramOptions parseOptions(int argc, char** argv) {
    ProgramOptions options;
    // A repeated option overwrites the earlier value, so the last one counts. Other arguments are
    // passed over here.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with(diagLevelOption)) {
            options.maximumLevel = diagnosticsLevel(arg.substr(diagLevelOption.size()));
            options.diagLevelIndex = i;
        } else if (arg.starts_with(diagFileOption)) {
            options.diagnosticsFile = std::string(arg.substr(diagFileOption.size()));
            options.diagFileIndex = i;
        } else if (arg.starts_with(modeOption)) {
            options.mode = std::string(arg.substr(modeOption.size()));
            options.modeIndex = i;
        }
    }
    return options;
}

bool isControlFileArgument(std::string_view argument) {
    if (argument.starts_with(diagLevelOption) || argument.starts_with(diagFileOption) ||
        argument.starts_with(modeOption))
        return false;
    // Dump options are matched anywhere in the argument, the ones above only at its beginning.
    for (std::string_view dumpOption : {"-dumpmode", "-closeAfterDump", "-repairAfterDump"})
        if (argument.find(dumpOption) != std::string_view::npos) return false;
    return true;
}

int processExitStatus(int code, bool failure) {
    // Only the low byte reaches the parent process: 320 becomes 64. 256 would become 0 and look
    // like a success, so it is turned into 255. The unsigned cast gives negative codes a defined
    // low byte, 255 for -1.
    const int status = static_cast<int>(static_cast<unsigned>(code) & 0xFFu);
    return (status == 0 && (failure || code != 0)) ? 255 : status;
}

int runProgram(int argc, char** argv) {
    setFatalSignalHook(onFatalSignal);
    // Installed before anything else runs, so a SIGTERM during the initialisation is remembered
    // and found by terminationRequested().
    installTerminationHandler();
    const ProgramOptions options = parseOptions(argc, argv);
    try {
        const int code = runControlFiles(argc, argv, options);
        return processExitStatus(code, false);
    } catch (int code) {
        setCurrentApplication(nullptr);
        abortEntries(code, "");
        return processExitStatus(code, true);
    } catch (const std::exception& e) {
        setCurrentApplication(nullptr);
        // Exceptions without a number of their own get 103, the code that an integer arithmetic
        // signal ends with too.
        abortEntries(103, e.what());
        return processExitStatus(103, true);
    } catch (...) {
        setCurrentApplication(nullptr);
        abortEntries(103, "");
        return processExitStatus(103, true);
    }
}
