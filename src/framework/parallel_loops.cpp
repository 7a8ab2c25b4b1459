#include "framework/parallel_loops.h"

#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <streambuf>

#include "shell/log/logger.h"

void waitPassivelyBetweenRegions(char** argv) {
    // The OpenMP runtime reads its environment once, while the library is
    // loaded and before main runs; a setting made later changes nothing, and
    // no call sets the waiting at run time.  By default idle threads spin for
    // a while after each region: on a machine shared with busy processes they
    // hold cores the working threads need, and a run with thousands of small
    // regions took a hundred times as long on eight threads as on one.  So
    // the program sets the passive policy and replaces itself (same process,
    // same arguments) with a fresh image of its own file, whose runtime then
    // reads that setting; the runtime's own display of its settings
    // (OMP_DISPLAY_ENV=verbose) shows the spin count drop from 300000 to 0.
    // The second start finds the variable set and goes on.  A user's own
    // OMP_WAIT_POLICY or OMP_DYNAMIC is left as it is.
    //
    // The teams keep the full thread count.  Teams cut to the cores other
    // processes leave free (sampled from the runnable threads of the machine)
    // were measured too: beside busy processes they gave a whole run no gain
    // over one thread, while full teams of passively waiting threads still ran
    // one and a half times as fast.
    if (!argv || std::getenv("OMP_WAIT_POLICY") || std::getenv("OMP_DYNAMIC")) return;
    if (::setenv("OMP_WAIT_POLICY", "PASSIVE", 1) != 0) return;
    ::execv("/proc/self/exe", argv);
    // Not replaced: the run goes on with the runtime's default waiting.
}

namespace {

struct NullBuffer : std::streambuf {
    int overflow(int c) override { return c; }
};

}  // namespace

struct QuietLogger::Parts {
    NullBuffer buffer;
    std::ostream console{&buffer};
    Logger logger{"/dev/null", 0, console};
};

QuietLogger::QuietLogger() : parts_(std::make_unique<Parts>()) {}
QuietLogger::~QuietLogger() = default;
Logger& QuietLogger::logger() { return parts_->logger; }
