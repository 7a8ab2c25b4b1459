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

void installCtrlCHandler();
void resetCtrlCHandler();
void ignoreCtrlC();
void installFloatingPointHandler();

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
