/*
 * Turns process signals into flags that the rest of the program can query. SIGINT and SIGTERM ask
 * the registered application to stop through its run command, and floating point errors set its
 * error flags, while an integer arithmetic error ends the process with 103. The handlers share
 * three atomics with normal code; without a registered application they change no application
 * flags.
 */
#include "shell/signals/signals.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

std::atomic<const ApplicationSignalFlags*> current{nullptr};
std::atomic<FatalSignalHook> fatalHook{nullptr};
std::atomic<int> terminationFlag{0};

// A handler may interrupt the very thread that is using the atomic, and an internal lock would
// then never be released.
static_assert(std::atomic<const ApplicationSignalFlags*>::is_always_lock_free);
static_assert(std::atomic<FatalSignalHook>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

void writeStdout(const char* text) {
    const std::size_t n = std::strlen(text);
    std::size_t done = 0;
    while (done < n) {
        // Uses write() because stream output is not allowed in a signal handler. It may accept
        // only part of the text, so the loop goes on from there and gives up on an error.
        const ssize_t w = ::write(STDOUT_FILENO, text + done, n - done);
        if (w <= 0) return;
        done += static_cast<std::size_t>(w);
    }
}

}  // namespace

void setCurrentApplication(const ApplicationSignalFlags* flags) { current.store(flags); }
const ApplicationSignalFlags* currentApplication() { return current.load(); }
void setFatalSignalHook(FatalSignalHook hook) { fatalHook.store(hook); }

void onCtrlC(int signalNumber) {
    // Further presses are ignored until installCtrlCHandler runs again.
    std::signal(signalNumber, SIG_IGN);
    const ApplicationSignalFlags* app = current.load();
    if (app == nullptr || app->runCommand == nullptr) return;
    // A command that is already pending is not overwritten.
    if (*app->runCommand != 0) return;
    *app->runCommand = 1;
    writeStdout("\nCntr-C pressed! please wait...\n\n");
}

void onTermination(int /*signalNumber*/) {
    // exchange returns the previous value, so only the first SIGTERM prints the message. The flag
    // is set even without an application, for runControlFiles to find.
    const bool first = terminationFlag.exchange(1) == 0;
    const ApplicationSignalFlags* app = current.load();
    if (app != nullptr && app->runCommand != nullptr) {
        // 1 asks for the menu, which then answers 1 by itself; 2 stops at
        // once and 99 has arranged the end already.  Any other command
        // (continue, flush and go on) gives way to the end of the run.
        const std::sig_atomic_t command = *app->runCommand;
        if (command != 1 && command != 2 && command != 99) *app->runCommand = 1;
    }
    if (first) writeStdout("\nSIGTERM received! the run ends after this step, please wait...\n\n");
}

void onFloatingPointError(int /*signalNumber*/, siginfo_t* info, void* /*context*/) {
    if (info != nullptr && (info->si_code == FPE_INTDIV || info->si_code == FPE_INTOVF)) {
        // Returning would restart the faulting instruction for ever.
        if (FatalSignalHook hook = fatalHook.load()) hook(103);
        else writeStdout("FATAL: integer arithmetic exception\nProgram aborted with exit code 103\n");
        ::_exit(103);
    }
    const ApplicationSignalFlags* app = current.load();
    if (app == nullptr) return;
    volatile std::sig_atomic_t* soil = app->fpeFlags[unsatzonFpeFlagIndex];
    // While this flag is still set, the error has already been reported, so the message is not
    // repeated.
    if (soil != nullptr && *soil != 0) return;
    for (volatile std::sig_atomic_t* flag : app->fpeFlags)
        if (flag != nullptr) *flag = 1;
    writeStdout("floating point error\n");
}

void installCtrlCHandler() { std::signal(SIGINT, onCtrlC); }
void resetCtrlCHandler() { std::signal(SIGINT, SIG_DFL); }
void ignoreCtrlC() { std::signal(SIGINT, SIG_IGN); }

void installFloatingPointHandler() {
    struct sigaction action {};
    action.sa_sigaction = onFloatingPointError;
    sigemptyset(&action.sa_mask);
    // SA_SIGINFO delivers the siginfo_t whose si_code separates integer from floating point
    // errors.
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGFPE, &action, nullptr);
}

void installTerminationHandler() {
    struct sigaction action {};
    action.sa_handler = onTermination;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets interrupted system calls such as reads resume where they can, instead of
    // failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
}

bool terminationRequested() { return terminationFlag.load() != 0; }
void clearTerminationRequest() { terminationFlag.store(0); }

// A Ctrl-C pressed during this object's lifetime is discarded, not delivered later.
SigintIgnoredWhileWriting::SigintIgnoredWhileWriting(Afterwards afterwards) : afterwards_(afterwards) { ignoreCtrlC(); }

SigintIgnoredWhileWriting::~SigintIgnoredWhileWriting() {
    // Sets the state chosen at construction, not the one that was in force before.
    if (afterwards_ == Afterwards::reinstallHandler) installCtrlCHandler();
    else resetCtrlCHandler();
}
