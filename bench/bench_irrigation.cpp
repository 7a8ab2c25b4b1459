// The irrigation step on 1000 x 1000 cells, every cell of the zone irrigated
// from the rivers by the root-zone moisture (method 3) or by the ratio of
// real to potential evapotranspiration (method 4), in cells per second at 1
// thread and at all threads.  The step's cell loops are serial; the check of
// module_bench_support compares the amounts of both thread counts.

#include <benchmark/benchmark.h>

#include "module_bench_support.h"
#include "soil/irrigation/irrigationclass.h"

namespace {

void BM_IrrigationStep(benchmark::State& state) {
    const int method = static_cast<int>(state.range(1));
    benchscene::Scene s("bench_irrigation", 1000);
    for (const char* name : {"precipitation", "Max_Pumping", "irrigation_amounts", "SBHIGH_grid", "ETR2ETP"})
        s.add(name, [](int, int) { return 0.0; });
    s.add("irrigation_codes", [](int, int) { return 1.0; });
    s.add("SB_1_grid", [](int r, int c) { return 0.1 + 0.2 * ((r + c) % 7) / 7.0; });
    s.add("SBLOW_grid", [](int, int) { return 0.2; });
    s.add("root_depth1", [](int, int) { return 0.6; });
    s.control("[irrigation]\n1\n60\nbench_gw.stat 0\nbench_sw.stat 0\n");
    IrrigationTable table(2);
    table[0].code = 1;
    table[1].method = method;
    table[1].origin = 2;
    table[1].minETRtoETP = 0.5;
    irrigationclass model(s.settings, &table);
    RunoffArray maxirrig(1, SubbasinValues(2, 0.0));
    RunoffArray fromReservoirs = maxirrig;
    std::vector<SubbasinCodes> targets(3, SubbasinCodes(2, 0));
    std::vector<SubbasinValues> abfrel(2, SubbasinValues(2, 0.0));
    model.setMaxIrrigationArrays(&maxirrig, &fromReservoirs);
    model.setRoutingTargets(&targets);
    model.setReleaseArray(&abfrel);
    double** sbHigh = s.grid("SBHIGH_grid");
    double** ratio = s.grid("ETR2ETP");
    double** amounts = s.grid("irrigation_amounts");
    int hour = 0;
    benchscene::timeModuleStep(
        state, s, {"irrigation_amounts", "precipitation"},
        [&] {
            for (int r = 1; r <= s.gridSize; ++r)
                for (int c = 1; c <= s.gridSize; ++c) {
                    sbHigh[r][c] = 0.35;
                    ratio[r][c] = 0.3 + 0.1 * (c % 5);
                    amounts[r][c] = 0.0;
                    s.grid("precipitation")[r][c] = 0.0;
                }
            hour = 0;
        },
        [&] {
            maxirrig[0][1] = 1e6;
            model.computeStep(0, 1 + hour++ % 24, 15, 6, 2001);
        });
    model.releaseModule();
}

}  // namespace

BENCHMARK(BM_IrrigationStep)
    ->ArgsProduct({{1, 0}, {3, 4}})
    ->ArgNames({"threads", "method"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
