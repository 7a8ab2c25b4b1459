// The groundwater model's log entry of a layer's head solution.

#include <gtest/gtest.h>

#include "soil/groundwater/gwflowclass_log.h"

namespace {

// Checks the text logged for one layer's head solution and the times at which such an entry is
// due. The first solution comes from a real solver run, which needs the transmissivities computed
// beforehand; the second is filled by hand so that its whole text can be compared.
TEST(GroundwaterLog, EntryOfOneLayerAndWhenItIsWritten) {
    // One sweep (maxiter 1) of a real layer names one step.
    GroundwaterDomain domain = GroundwaterDomain::uniform(1, 3, 100.0);
    std::vector<GroundwaterLayer> layers{GroundwaterLayer(domain, 0.0, 10.0, 1e-4, 1e-3)};
    layers[0].h = {5.0, 4.0, 3.0};
    GroundwaterSolverSettings settings;
    settings.dt = 3600.0;
    settings.sorParameter = 1.5;
    computeLayerTransmissivities(domain, layers[0], nullptr, 1.0);
    const HeadSolution one = solveLayerHeads(domain, layers, 0, 1, 1, settings, 0.0);
    const std::string text = groundwaterLevelLogText(1, 0, 1, one, false, 1.5, OscillationCount{});
    EXPECT_EQ(text.rfind("GWlevel 1, MPI-rank 0, Steps 1 err ", 0), 0u) << text;
    EXPECT_NE(text.find(", SOR 1.5, osc. at 0 points (av: 0, max 0)"), std::string::npos) << text;

    HeadSolution adaptive;
    adaptive.iterations = 12;
    adaptive.error = 0.25;
    // The adaptive factor printed is 6 / 4 = 1.5, not the fixed 0.0 passed in. The oscillation
    // average is likewise 0.5 / 2 = 0.25.
    adaptive.sorSums = {6.0, 4.0};
    EXPECT_EQ(groundwaterLevelLogText(2, 0, 1, adaptive, true, 0.0, OscillationCount{2, 0.5, 0.375}),
              "GWlevel 2, MPI-rank 0, Steps 12 err 0.25, SOR 1.5, osc. at 2 points (av: 0.25, max 0.375)");
    EXPECT_EQ(groundwaterLevelLogText(1, 0, 2, adaptive, true, 0.0, OscillationCount{}), "GWlevel 1, MPI-rank 0, Steps ");

    struct Due {
        int minute, hour;
        double shift;
        int interval;
        bool expected;
    };
    // The shift in hours is added to the clock time: 5:30 with 0.5 becomes 6:00, which an interval
    // of 6 accepts. Interval 1 also accepts midnight and 3:15.
    const Due cases[] = {
        {0, 6, 0.0, 6, true},  {0, 7, 0.0, 6, false}, {0, 0, 0.0, 6, false},  // not at midnight
        {0, 0, 0.0, 1, true},  {30, 5, 0.5, 6, true},  {15, 3, 0.0, 1, true},
    };
    for (const Due& d : cases) {
        EXPECT_EQ(groundwaterLogDue(d.minute, d.hour, d.shift, d.interval), d.expected)
            << d.hour << ":" << d.minute << " shift " << d.shift << " every " << d.interval;
    }
}

}  // namespace
