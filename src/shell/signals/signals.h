#pragma once
// Signal handling of the process.
//
// The handlers reach the running application only through the flags it
// publishes with setCurrentApplication(); with no application current they
// do nothing beyond their own one line.  Handlers write only these flags and
// print with write(2): never through the logger or stdio.

#include <array>
#include <csignal>
#include <string>

// Flags of the running application that the handlers may set.
struct ApplicationSignalFlags {
    volatile std::sig_atomic_t* runCommand = nullptr;
    // Floating-point-error flags in this order: expokorrklasse,
    // verdunstungsmodellklasse, schneemodellklasse, interzeptionsmodellklasse,
    // unsatzonmodellklasse, irrigationclass, gwflowclass, abflussmodellklasse.
    // A sub-model that does not exist has a null entry.
    std::array<volatile std::sig_atomic_t*, 8> fpeFlags{};
};
inline constexpr int unsatzonFpeFlagIndex = 4;

// Publishes the flags of the current application; null when none is current.
// The pointed-to object must outlive its publication.
void setCurrentApplication(const ApplicationSignalFlags* flags);
const ApplicationSignalFlags* currentApplication();

// Called from the SIGFPE handler on an integer division by zero or overflow,
// which cannot go on: it logs and closes the diagnostics file.  The handler
// then ends the process with _exit(103).
using FatalSignalHook = void (*)(int code);
void setFatalSignalHook(FatalSignalHook hook);

void onCtrlC(int signalNumber);
void onFloatingPointError(int signalNumber, siginfo_t* info, void* context);
// SIGTERM, what batch schedulers send at the end of a job's time: the run
// ends after the current step as with the Ctrl-C menu's choice 1, without a
// menu.  The request is kept for the whole process (terminationRequested),
// and the current application's run command becomes 1 unless the run is
// already ending or stopping.
void onTermination(int signalNumber);

void installCtrlCHandler();
void resetCtrlCHandler();
void ignoreCtrlC();
void installFloatingPointHandler();
// Installs onTermination for SIGTERM; it stays installed.  System calls that
// it interrupts are restarted.
void installTerminationHandler();
// True once a SIGTERM has arrived in this process.
bool terminationRequested();
// Forgets a SIGTERM that has arrived (for tests).
void clearTerminationRequest();

// Ignores SIGINT while a file is written; afterwards either installs onCtrlC
// again or sets SIGINT back to its default action.
class SigintIgnoredWhileWriting {
public:
    enum class Afterwards { reinstallHandler, defaultAction };
    explicit SigintIgnoredWhileWriting(Afterwards afterwards = Afterwards::reinstallHandler);
    ~SigintIgnoredWhileWriting();
    SigintIgnoredWhileWriting(const SigintIgnoredWhileWriting&) = delete;
    SigintIgnoredWhileWriting& operator=(const SigintIgnoredWhileWriting&) = delete;

private:
    Afterwards afterwards_;
};
