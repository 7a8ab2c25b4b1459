#include "framework/parallel_loops.h"

#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <streambuf>

#include "shell/log/logger.h"

namespace {

// Set in the environment of the second start (and taken out again there).
constexpr const char* ownSettingsMarker = "RUDAZARE_OWN_THREAD_SETTINGS";
std::atomic<bool> teamsFollowFreeCores{false};

}  // namespace

void waitPassivelyBetweenRegions(char** argv) {
    // The OpenMP runtime reads its environment once, while the library is
    // loaded and before main runs; a setting made later changes nothing, and
    // no call sets the waiting at run time.  By default idle threads spin for
    // a while after each region: on a machine shared with busy processes they
    // hold cores the working threads need, and a run with thousands of small
    // regions took a hundred times as long on eight threads as on one.  So
    // the program sets the passive policy and replaces itself (same process,
    // same arguments) with a fresh image of its own file, whose runtime then
    // reads that setting.  The second start finds the variable set and goes
    // on.  A user's own OMP_WAIT_POLICY or OMP_DYNAMIC is left as it is.
    //
    // The teams follow the free cores too: a region waits at its end for
    // every thread of its team, also for one the scheduler has not yet given
    // a core, so beside busy processes a team larger than the free cores
    // makes every region wait for time slices.  The marker tells the second
    // start that the settings are the program's own, not the user's.
    if (!argv) return;
    if (std::getenv(ownSettingsMarker)) {
        ::unsetenv(ownSettingsMarker);
        teamsFollowFreeCores.store(true);
        return;
    }
    if (std::getenv("OMP_WAIT_POLICY") || std::getenv("OMP_DYNAMIC")) return;
    teamsFollowFreeCores.store(true);
    if (::setenv("OMP_WAIT_POLICY", "PASSIVE", 1) != 0 || ::setenv(ownSettingsMarker, "1", 1) != 0) return;
    ::execv("/proc/self/exe", argv);
    // Not replaced: the run goes on with the runtime's default waiting.
    ::unsetenv(ownSettingsMarker);
}

namespace {

// Runnable threads of the whole machine, our own sampling thread included:
// the first number of the fourth field of /proc/loadavg; -1 when unknown.
int runnableThreads() {
    std::FILE* f = std::fopen("/proc/loadavg", "r");
    if (!f) return -1;
    double l1 = 0, l5 = 0, l15 = 0;
    int running = -1, total = 0;
    if (std::fscanf(f, "%lf %lf %lf %d/%d", &l1, &l5, &l15, &running, &total) != 5) running = -1;
    std::fclose(f);
    return running;
}

}  // namespace

int teamSize() {
    const int maximum = omp_get_max_threads();
    if (!teamsFollowFreeCores.load() || maximum <= 1) return maximum;
    using Clock = std::chrono::steady_clock;
    static std::atomic<Clock::rep> nextSample{0};
    static std::atomic<int> freeCores{0};
    const Clock::rep now = Clock::now().time_since_epoch().count();
    if (now >= nextSample.load()) {
        nextSample.store(now + std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(100)).count());
        const int runnable = runnableThreads();
        // The threads of our own team sleep between regions; only the
        // sampling thread runs.
        freeCores.store(runnable < 1 ? maximum : omp_get_num_procs() - (runnable - 1));
    }
    return std::clamp(freeCores.load(), 1, maximum);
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
