// SIGTERM asks the current run to end after its step: the run command
// becomes 1 unless the run is already stopping or ending, and the request
// is kept for the rest of the process.

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "shell/signals/signals.h"

namespace {

struct CurrentRun {
    volatile std::sig_atomic_t runCommand = 0;
    ApplicationSignalFlags flags;
    CurrentRun() {
        flags.runCommand = &runCommand;
        setCurrentApplication(&flags);
    }
    ~CurrentRun() { setCurrentApplication(nullptr); }
};

}  // namespace

TEST(TerminationSignal, RunCommandBecomesOneUnlessTheRunStopsOrEndsAlready) {
    installTerminationHandler();
    struct Case {
        int before;
        int after;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 1}, {7, 1}, {99, 99}};
    for (const Case& c : cases) {
        clearTerminationRequest();
        CurrentRun run;
        run.runCommand = c.before;
        // Delivered to this thread before raise() returns.
        std::fflush(stdout);
        ASSERT_EQ(std::raise(SIGTERM), 0);
        EXPECT_EQ(run.runCommand, c.after) << c.before;
        EXPECT_TRUE(terminationRequested());
    }
    // With no run current the request is only kept, and the handler stays.
    clearTerminationRequest();
    ASSERT_EQ(std::raise(SIGTERM), 0);
    ASSERT_EQ(std::raise(SIGTERM), 0);
    EXPECT_TRUE(terminationRequested());
    clearTerminationRequest();
    EXPECT_FALSE(terminationRequested());
    std::signal(SIGTERM, SIG_DFL);
}
