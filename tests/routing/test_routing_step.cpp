// The routing of steps: the outlet of a description from the runoff of its
// subbasins, through translation and linear storages; water is conserved, a
// storage without input recedes by its factor, the warm-up fills the channels.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "routing_test_support.h"

namespace {

using namespace routingtest;

// Subbasin 1 (1 km2) is the TG, subbasin 2 (3 km2) flows to it through one channel.
std::vector<std::vector<double>> tgAndTributary() { return {{1, 2, 2, 2}}; }

struct RoutedRun {
    std::unique_ptr<RoutingScene> scene;
    std::unique_ptr<abflussmodellklasse> routing;
    RunoffArray qg = RunoffArray(1, std::vector<double>(3, 0.0));
    int step = 0;

    RoutedRun(const std::vector<std::vector<double>>& zones, const RoutingSection& s, double q1, double q2,
              int readGrids = 0) {
        scene = std::make_unique<RoutingScene>(zones);
        int code = 0;
        routing = scene->build(s, code, 0, nullptr, readGrids);
        EXPECT_EQ(code, 0) << scene->log.text();
        if (!routing) return;
        qg.assign(1, std::vector<double>(3, 0.0));
        qg[0][1] = q1;
        if (qg[0].size() > 2) qg[0][2] = q2;
        routing->setTotalRunoff(&qg);
        routing->initializeRouting();
    }
    ~RoutedRun() {
        if (routing) routing->releaseModule();
        routing.reset();
    }
    // Routes one hourly step of June 2001; returns the outlet of subbasin 1.
    double next() {
        ++step;
        routing->routeTimeStep(0, step % 24, 1 + step / 24, 6, 2001);
        return routing->getRoutingInput()[0][1];
    }
};

RoutingSection tributaryInto1(const std::string& leading, const std::string& channel) {
    RoutingSection s;
    s.leading = leading;
    s.descriptions = "TG 1 (AE=4, AF=1)\nOL 2 " + channel + "\n";
    return s;
}

TEST(RoutingStep, DescriptionWithoutChannelsPassesItsRunoff) {
    for (const char* measure : {"0", "1"}) {
        RoutingSection s;
        s.descriptions = "TG 1 (AE=4, AF=1)\n";
        std::string text = s.text();
        RoutingScene scene({{1, 1}, {1, 1}});
        text.replace(text.find("[output_interval]\n24\n1\n0\n"), 24,
                     std::string("[output_interval]\n24\n1\n") + measure + "\n");
        testsupport::writeFile(scene.settings.controlFileName, text);
        auto routing = std::make_unique<abflussmodellklasse>(scene.settings, 0, 0, 1, 6, 2001, 0, nullptr, 0);
        RunoffArray qg(1, std::vector<double>(2, 1.0));
        routing->setTotalRunoff(&qg);
        routing->initializeRouting();
        for (int h = 1; h <= 3; ++h) {
            routing->routeTimeStep(0, h, 1, 6, 2001);
            EXPECT_DOUBLE_EQ(routing->getRoutingInput()[0][1], 1.0);
        }
        routing->releaseModule();
        // 1 mm an hour over 4 km2: 4000 m3 in 3600 s.
        const std::string table = scene.file("routed.stat");
        EXPECT_NE(table.find(std::string("2001\t 6\t 1\t 3\t") + (measure[0] == '0' ? "1.00000" : "1.11111")),
                  std::string::npos)
            << table;
    }
}

TEST(RoutingStep, ConstantRunoffGivesTheAreaWeightedOutletFromTheFirstStep) {
    for (const char* leading : {"1 1000 10 1", "1 1000 10 4"}) {
        RoutedRun run(tgAndTributary(), tributaryInto1(leading, channelValues(2, 6, 4, 40, 1, 30, 15, 0.002, 15000, 3)),
                      2.0, 1.0);
        // 1 km2 at 2 mm and 3 km2 at 1 mm over 4 km2.
        for (int k = 0; k < 30; ++k) ASSERT_NEAR(run.next(), 0.25 * 2.0 + 0.75 * 1.0, 1e-12) << leading << " " << k;
    }
}

TEST(RoutingStep, PulseIsDelayedAttenuatedAndConserved) {
    for (const char* leading : {"10000 100000 1 1", "10000 100000 1 4"}) {
        // Every flow of the run lies below qmin: one row of the table, one
        // translation and one flood share throughout; a long channel.
        RoutedRun run(tgAndTributary(),
                      tributaryInto1(leading, channelValues(1, 3, 4, 40, 0.5, 30, 15, 0.002, 30000, 3)), 0.0, 0.0);
        const wqtab& w = run.routing->getDescription(1).getChannel(1).table;
        const int S = run.routing->getDescription(1).getTableRange().splitting;
        ASSERT_GE(w.delta[1], S) << leading;
        const double X = 5.0;
        run.qg[0][2] = X;
        std::vector<double> outlet{run.next()};
        run.qg[0][2] = 0.0;
        for (int k = 1; k < 200; ++k) outlet.push_back(run.next());
        // Nothing reaches the outlet in the step of the pulse.
        EXPECT_EQ(outlet[0], 0.0) << leading;
        EXPECT_LT(*std::max_element(outlet.begin(), outlet.end()), 0.75 * X) << leading;
        EXPECT_NEAR(std::accumulate(outlet.begin(), outlet.end(), 0.0), 0.75 * X, 1e-6) << leading;
    }
}

// A flood shortens the translation while it passes and lengthens it again
// when it falls: the water the translation still holds moves just ahead of
// the flood's, and the gap the falling flow leaves behind holds no water;
// none is lost or made.
TEST(RoutingStep, ChangingTranslationKeepsTheWater) {
    for (const char* leading : {"1 1000 10 1", "1 1000 10 2", "1 1000 10 4"}) {
        // Deep enough for the main channel alone; slow at low flows.
        RoutedRun run(tgAndTributary(),
                      tributaryInto1(leading, channelValues(3, 12, 8, 120, 20, 28, 12, 0.012, 9000, 3)), 0.2, 0.004);
        const routingclass& d = run.routing->getDescription(1);
        const wqtab& w = d.getChannel(1).table;
        for (std::size_t k = 1; k < w.floodShare.size(); ++k) ASSERT_EQ(w.floodShare[k], 0.0) << leading;
        const double base = 0.25 * 0.2 + 0.75 * 0.004;
        double routed = 0.0;
        for (int k = 0; k < 400; ++k) {
            run.qg[0][2] = k >= 3 && k < 6 ? 5.0 : k >= 6 && k < 9 ? 1.0 : 0.004;
            routed += run.next() - base;
        }
        ASSERT_GT(w.delta[static_cast<std::size_t>(d.getIntervalIndex(1, 0.004))],
                  w.delta[static_cast<std::size_t>(d.getIntervalIndex(1, 5.0))])
            << leading;
        EXPECT_NEAR(routed, 0.75 * (3 * (5.0 - 0.004) + 3 * (1.0 - 0.004)), 1e-9) << leading;
    }
}

TEST(RoutingStep, StorageWithoutInputRecedesByItsFactorEveryStep) {
    for (const char* leading : {"100 1000 2 1", "100 1000 2 3"}) {
        // Short, steep and deep: one sub-channel, no flood plain.
        RoutedRun run(tgAndTributary(),
                      tributaryInto1(leading, channelValues(2.5, 6, 10, 40, 20, 40, 15, 0.01, 500, 3)), 0.0, 1.0);
        const wqtab& w = run.routing->getDescription(1).getChannel(1).table;
        ASSERT_EQ(w.subChannelCount, 1.0);
        for (std::size_t k = 1; k < w.floodShare.size() - 1; ++k) ASSERT_EQ(w.floodShare[k], 0.0);
        run.qg[0][2] = 0.0;
        std::vector<double> outlet;
        for (int k = 0; k < 12; ++k) outlet.push_back(run.next());
        // Once the translation has passed, each step keeps exp(-1/2.5).
        for (int k = 4; k < 12; ++k)
            EXPECT_NEAR(outlet[static_cast<std::size_t>(k)] / outlet[static_cast<std::size_t>(k - 1)],
                        std::exp(-1.0 / 2.5), 1e-9)
                << leading << " " << k;
    }
}

TEST(RoutingStep, WarmUpRunsOnlyWithoutStoredStates) {
    for (const int readGrids : {0, 2, 4}) {
        RoutedRun run(tgAndTributary(),
                      tributaryInto1("1 1000 10 1", channelValues(2, 6, 4, 40, 1, 30, 15, 0.002, 15000, 3)), 2.0, 1.0,
                      readGrids);
        const double t1 = run.routing->getDescription(1).getChannel(1).table.t[1];
        const int runs = std::max(1, static_cast<int>(std::ceil(60.0 * static_cast<int>(t1) / 60.0)));
        const std::string entry = "routing the initialization discharges (" + std::to_string(runs) + " times)" +
                                  std::string(static_cast<std::size_t>(runs), '.');
        EXPECT_EQ(run.scene->log.text().find(entry) != std::string::npos, readGrids == 0)
            << readGrids << run.scene->log.text();
    }
}

// Concentrations pass the channels unchanged and mix at the outlet by the
// water that carries them.
TEST(RoutingStep, TracersMixAtTheOutletByTheirWater) {
    RoutingScene scene(tgAndTributary());
    std::vector<TracerDescription> tracers(2);
    tracers[1].name = "Bro";
    tracers[1].path = scene.dir.path().string() + "/";
    tracers[1].statext = "sta";
    tracers[1].statcode = 2001;
    tracers[1].half_time = -9999.0;
    int code = 0;
    auto routing = scene.build(tributaryInto1("1 1000 10 2", channelValues(2, 6, 4, 40, 1, 30, 15, 0.002, 15000, 3)),
                               code, 1, tracers.data());
    ASSERT_EQ(code, 0) << scene.log.text();
    // Subbasin 1: 2 mm at 10 mg/l; subbasin 2: 1 mm at 4 mg/l.
    RunoffArray qg{{0.0, 2.0, 1.0}, {0.0, 10.0, 4.0}};
    routing->setTotalRunoff(&qg);
    routing->initializeRouting();
    for (int h = 1; h <= 5; ++h) {
        routing->routeTimeStep(0, h, 1, 6, 2001);
        // (0.25 * 2 * 10 + 0.75 * 1 * 4) / (0.25 * 2 + 0.75 * 1)
        EXPECT_NEAR(routing->getRoutingInput()[1][1], 6.4, 1e-12) << h;
    }
    routing->releaseModule();
    EXPECT_NE(scene.file("Brorouti.sta").find("2001\t 6\t 1\t 5\t6.4\t"), std::string::npos)
        << scene.file("Brorouti.sta");
}

// The irrigation's demand on river water (five values per subbasin: [1] the
// demand sum, [3] the relative area, [4] the weight sum) is taken at the
// outlet, and the flow there is offered for the next step.
TEST(RoutingStep, RiverWaterForIrrigationIsTakenAtTheOutlet) {
    RoutingScene scene(tgAndTributary());
    int code = 0;
    auto routing =
        scene.build(tributaryInto1("1 1000 10 1", channelValues(2, 6, 4, 40, 1, 30, 15, 0.002, 15000, 3)), code);
    ASSERT_EQ(code, 0) << scene.log.text();
    RunoffArray qg{{0.0, 2.0, 1.0}};
    routing->setTotalRunoff(&qg);
    routing->initializeRouting();
    std::vector<ZoneRecord> demand(3);
    demand[1][ZoneRecord::valueSum] = 0.8;  // 0.8 over a weight of 2: 0.4 mm
    demand[1][ZoneRecord::weightSum] = 2.0;
    demand[1][ZoneRecord::relativeArea] = 0.25;
    demand[2][ZoneRecord::relativeArea] = 0.75;
    routing->setSurfaceWaterDemand(&demand);
    routing->routeTimeStep(0, 1, 1, 6, 2001);
    // The outlet's 1.25 mm less 0.25 * 0.4 mm.
    EXPECT_NEAR(routing->getRoutingInput()[0][1], 1.25 - 0.1, 1e-12);
    const RunoffArray* offered = routing->getMaxIrrig();
    // At the TG: its flow over the demand's share of the area; at the
    // tributary: its runoff.
    EXPECT_NEAR((*offered)[0][1], 1.25 / 0.25, 1e-12);
    EXPECT_NEAR((*offered)[0][2], 1.0, 1e-12);
    routing->releaseModule();
}

// Each sub-channel takes its flood share from the front of its own block of
// the translation buffer, also the upstream ones whose block lies beyond
// the first S elements.
TEST(RoutingStep, SubChannelsTakeTheFloodShareOfTheirOwnBlock) {
    RoutedRun run(tgAndTributary(),
                  tributaryInto1("100 200 4 2", channelValues(1, 3, 4, 40, 0.3, 30, 15, 0.001, 60000, 3)), 0.5, 0.5);
    const routingclass& d = run.routing->getDescription(1);
    const wqtab& w = d.getChannel(1).table;
    const int S = 2;
    const int B = w.delta[1] + S;
    const int m = static_cast<int>(w.subChannelCount);
    ASSERT_GE(m, 2);
    ASSERT_GT(B, 2 * S + 1);
    const auto rowOfLargest = [&](int first, int last) {
        const std::vector<double>& f = run.routing->getFlowBuffers()[0][2];
        double largest = f[static_cast<std::size_t>(first)];
        for (int i = first + 1; i <= last; ++i) largest = std::max(largest, f[static_cast<std::size_t>(i)]);
        return d.getIntervalIndex(1, largest);
    };
    int discriminating = 0;
    for (int k = 0; k < 120; ++k) {
        run.qg[0][2] = k >= 2 && k < 6 ? 40.0 : 0.5;
        run.next();
        for (int s = 2; s <= m; ++s) {
            const int own = rowOfLargest(B * (s - 1) + 2, B * (s - 1) + S + 1);
            EXPECT_EQ(w.qvzuq[static_cast<std::size_t>(s)], w.floodShare[static_cast<std::size_t>(own)]) << k;
            const int stride = rowOfLargest(S * (s - 1) + 2, S * (s - 1) + S + 1);
            if (w.floodShare[static_cast<std::size_t>(own)] != w.floodShare[static_cast<std::size_t>(stride)])
                ++discriminating;
        }
    }
    // The flood passed the upstream sub-channels while the first block stayed low, and back.
    EXPECT_GT(discriminating, 0);
}

// A flood that rises over the bank and falls back: the main channel and the
// flood plains each keep their water while the flood share changes.  The
// channel is short, so it has one sub-channel without translation and its
// water is that of its two linear storages: each holds f / (1 - f) times its
// outflow.  Subbasin 2 (3 km2 of the TG's 4) is the channel's only input.
TEST(RoutingStep, FloodOverTheBankKeepsTheWaterOfBothStorages) {
    for (const char* leading : {"10 3000 12 1", "10 3000 12 2"}) {
        SCOPED_TRACE(leading);
        RoutedRun run(tgAndTributary(),
                      tributaryInto1(leading, channelValues(1, 10, 4, 40, 0.3, 30, 15, 0.001, 50, 3)), 0.0, 0.2);
        const RoutingChannel& c = run.routing->getDescription(1).getChannel(1);
        const wqtab& w = c.table;
        const int S = run.routing->getDescription(1).getTableRange().splitting;
        ASSERT_EQ(w.subChannelCount, 1.0);
        for (std::size_t k = 1; k < w.delta.size() - 1; ++k) ASSERT_EQ(w.delta[k], 0) << k;
        ASSERT_GT(w.floodShare[w.floodShare.size() - 2], 0.3);
        const double cm = c.storageFactorMain / (1.0 - c.storageFactorMain);
        const double cf = c.storageFactorFlood / (1.0 - c.storageFactorFlood);
        // The channel's water in mm over subbasin 2.
        const auto stored = [&] {
            double v = 0.0;
            for (int r = 1; r <= S; ++r) {
                const double flood = w.QausFlood[1][static_cast<std::size_t>(r)];
                v += (cm * (w.Qaus[1][static_cast<std::size_t>(r)] - flood) + cf * flood) / S;
            }
            return v;
        };
        double input = 0.0;
        double output = 0.0;
        double largestShare = 0.0;
        for (int k = 0; k < 300; ++k) {
            const double before = stored();
            run.qg[0][2] = k >= 5 && k < 25 ? 0.2 + 0.5 * std::min(k - 4, 25 - k) : 0.2;
            // The outlet in mm over the TG is the channel's outflow times 3/4.
            const double out = run.next() * 4.0 / 3.0;
            EXPECT_NEAR(run.qg[0][2] - out - (stored() - before), 0.0, 1e-9) << "step " << k;
            input += run.qg[0][2];
            output += out;
            largestShare = std::max(largestShare, w.qvzuq[1]);
        }
        EXPECT_GT(largestShare, 0.3);
        // Back at the low flow of the start, the channel holds what it held
        // then: all that entered has left.
        EXPECT_NEAR(input - output, 0.0, 1e-6 * input);
    }
}

}  // namespace
