// The main of every benchmark program: the threads wait between parallel
// regions as they do in the model run, so the timings at several threads are
// those a run sees (spinning idle threads would take cores from the working
// ones).

#include <benchmark/benchmark.h>

#include "framework/parallel_loops.h"

int main(int argc, char** argv) {
    waitPassivelyBetweenRegions(argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
