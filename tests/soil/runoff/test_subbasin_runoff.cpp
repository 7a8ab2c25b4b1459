// Subbasin runoff over whole steps: the zones fill, shift and drain into the
// linear storages, and every millimetre that entered leaves as total runoff.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "soil/runoff/subbasin_runoff.h"
#include "support/test_support.h"

namespace {

using testsupport::CapturedLog;
using testsupport::throwsCode;

// 4 cells 1 h and 4 cells 1.5 h from the outlet of subbasin 1, 60-min steps.
SubbasinRunoff twoZoneSubbasin(int tracers) {
    std::vector<FlowTimeCell> cells(8, FlowTimeCell{1, 3600.0, true, 1.0});
    for (int c = 4; c < 8; ++c) cells[static_cast<std::size_t>(c)].seconds = 5400.0;
    CapturedLog log;
    std::string lines;
    SubbasinRunoff runoff;
    runoff.setUp(buildFlowTimeZones(cells, {0, 1}, tracers, 60.0, "ft", log.get(), lines), tracers);
    return runoff;
}

// What a cell of the given zone adds in a sub-step (weight 1, no glacier).
void addCell(FlowTimeZone& record, double runoff) {
    record.sx += runoff;
    record.n += 1.0;
    record.RelCellSum += 1.0;
}

TEST(SubbasinRunoff, EveryMillimetreThatEntersLeavesAsTotalRunoff) {
    SubbasinRunoff r = twoZoneSubbasin(0);
    double volume = 0.0;  // mm times cells
    std::vector<double> qd;
    for (int step = 0; step < 400; ++step) {  // long enough to drain both storages
        r.shiftZones();
        for (int c = 0; c < 4; ++c) {
            const bool input = step == 0;
            addCell(r.state.QD[0][1][1], input ? 3.0 : 0.0);
            addCell(r.state.QD[0][1][2], input ? 6.0 : 0.0);
            addCell(r.state.QI[0][1][1], input ? 1.0 : 0.0);
            addCell(r.state.QI[0][1][2], input ? 1.0 : 0.0);
        }
        r.concentrate(1, 60.0, 120.0, 600.0, false);
        r.setBaseflow(1, 0.0);
        r.combine(1, false);
        qd.push_back(r.QD[0][1]);
        volume += r.Qg[0][1] * 8.0;
    }
    EXPECT_DOUBLE_EQ(qd[0], 12.0 / 8.0);  // the near cells' 4 x 3 mm over the subbasin
    EXPECT_DOUBLE_EQ(qd[1], 24.0 / 8.0);  // the far cells' 4 x 6 mm one step later
    EXPECT_DOUBLE_EQ(qd[2], 0.0);
    EXPECT_NEAR(volume, 4 * 3.0 + 4 * 6.0 + 8 * 1.0, 1e-9);
}

TEST(SubbasinRunoff, SurfaceRoutingTakesTheStoragesAwayAndTracersFollowTheWater) {
    SubbasinRunoff r = twoZoneSubbasin(1);
    for (int step = 0; step < 3; ++step) {
        r.shiftZones();
        for (std::size_t t = 0; t <= 1; ++t)
            for (int c = 0; c < 4; ++c) addCell(r.state.QD[t][1][1], t == 0 ? 2.0 + step : 4.0 + 2.0 * step);
        r.concentrate(1, 60.0, 120.0, 600.0, true);
        EXPECT_DOUBLE_EQ(r.state.QDd[0][1], r.QD[0][1]) << step;
        EXPECT_DOUBLE_EQ(r.state.QDd[1][1], r.QD[1][1]) << step;
    }
    // Tracer mass mixes in the storage: 1 mm at 2 plus 1 mm at 4 half-kept.
    SubbasinRunoff m = twoZoneSubbasin(1);
    m.state.QDd[0][1] = 2.0;
    m.state.QDd[1][1] = 2.0;
    m.QD[0][1] = 0.0;
    m.shiftZones();
    m.state.QD[0][1][1] = {0, 8.0, 1, 0.5, 8.0};   // 1 mm over the subbasin
    m.state.QD[1][1][1] = {0, 32.0, 1, 0.5, 8.0};  // at concentration 4
    const double c = std::exp(-60.0 / 120.0);
    m.concentrate(1, 60.0, 120.0, 600.0, false);
    EXPECT_NEAR(m.state.QDd[0][1], (1 - c) * 1.0 + c * 2.0, 1e-12);
    EXPECT_NEAR(m.state.QDd[1][1], ((1 - c) * 4.0 + c * 4.0) / ((1 - c) * 1.0 + c * 2.0), 1e-12);
}

TEST(SubbasinRunoff, BaseflowGlacierRunoffAndMissingArrays) {
    SubbasinRunoff r = twoZoneSubbasin(0);
    EXPECT_DOUBLE_EQ(r.setBaseflow(1, -0.3), 0.0);
    r.state.QDd[0][1] = 1.0;
    r.state.QIi[0][1] = 0.5;
    r.setBaseflow(1, 0.25);
    r.Qg[0][1] = 2.0;  // glacier runoff of the step
    r.combine(1, true);
    EXPECT_DOUBLE_EQ(r.Qg[0][1], 3.75);
    r.combine(1, false);
    EXPECT_DOUBLE_EQ(r.Qg[0][1], 1.75);

    EXPECT_EQ(requireRunoffArray(r.Qg, "Qg", nullptr), &r.Qg);
    RunoffArray none, noWater(1);
    CapturedLog log;
    EXPECT_TRUE(throwsCode([&] { requireRunoffArray(none, "QBb", log.get()); }, 57));
    EXPECT_TRUE(throwsCode([&] { requireRunoffArray(noWater, "QD", log.get()); }, 57));
    EXPECT_NE(log.text().find("QBb not initialized (may be, tracer module not linked? -> programmers error!)"),
              std::string::npos);
    EXPECT_NE(log.text().find("QD[0] not initialized (may be, tracer module not linked? -> programmers error!)"),
              std::string::npos);
}

}  // namespace
