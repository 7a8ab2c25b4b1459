#pragma once
// One run of one control file.

#include <csignal>
#include <string>

#include "shell/signals/signals.h"

class Logger;

class ModellApplication {
public:
    ModellApplication() = default;
    ModellApplication(const ModellApplication&) = delete;
    ModellApplication& operator=(const ModellApplication&) = delete;

    // Builds and wires the run for the control file argv[controlFileIndex].
    void init(Logger& logger, int argc, char** argv, int controlFileIndex);
    // Runs the time loop; returns the run's exit code.
    int run();
    // Ends the run: flushes and releases every module.
    void ClearMemory();

    // Run control: 0 continue, 1 end after this step, 2 stop now,
    // 3 flush and continue, 99 end already arranged.  Set by the SIGINT handler.
    volatile std::sig_atomic_t RunCommand = 0;

    // The flags the signal handlers may write while this application is current.
    const ApplicationSignalFlags& signalFlags() const { return signalFlags_; }

private:
    Logger* logger_ = nullptr;
    std::string controlFile_;
    ApplicationSignalFlags signalFlags_;
};
