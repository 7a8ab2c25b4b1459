// The water-level and discharge table of a channel: Manning's normal depth
// against an independent solution, the flood plains, the sub-channels, the
// row of a flow, the table files, and the unit conversions of the routing.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "routing/wq_table.h"
#include "routing_test_support.h"

namespace {

using namespace routingtest;

// Depth of normal flow Q in a rectangular channel, by bisection of
// Q = k B h (B h / (B + 2 h))^0.66667 sqrt(I).
double normalDepth(double Q, double B, double k, double I) {
    const auto flow = [&](double h) {
        return k * B * h * std::pow(B * h / (B + 2.0 * h), manningExponent) * std::sqrt(I);
    };
    double lo = 0.0;
    double hi = 100.0;
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        (flow(mid) < Q ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

TEST(WqTable, MainChannelRowsFollowManningsNormalFlow) {
    // 5 m wide, k 30, slope 0.001, 5 m deep: deeper than the normal depth of
    // about 2 m at the largest discharge of 10 m3/s, so the flood plains stay dry.
    ChannelGeometry g;
    g.widthMain = 5.0;
    g.widthFlood = 50.0;
    g.depthMain = 5.0;
    g.manningMain = 30.0;
    g.manningFlood = 20.0;
    g.rootSlope = std::sqrt(0.001);
    g.length = 3000.0;
    g.area = 10.0;
    const TableRange range{1.0, 1000.0, 6.0, 1, 60.0};
    const wqtab w = buildWqTable(g, range, 1.0);
    for (int k = 1; k <= 7; ++k) {
        const auto r = static_cast<std::size_t>(k);
        const double Q = w.qspec[r] / 1000.0 * g.area;
        ASSERT_DOUBLE_EQ(w.Q[r], Q);
        const double h = normalDepth(Q, g.widthMain, g.manningMain, 0.001);
        const double v = Q / (g.widthMain * h);
        EXPECT_NEAR(w.vm[r], v, 0.01) << k;
        EXPECT_NEAR(w.v[r], v, 0.01) << k;
        // Depth = Q / (B v): the velocity's error carries over relatively.
        EXPECT_NEAR(w.dm[r] / h, 1.0, 0.01 / v + 1e-9) << k;
        // The stored velocity is Manning's of the stored radius.
        EXPECT_DOUBLE_EQ(w.vm[r], g.manningMain * std::pow(w.radiusMain[r], manningExponent) * g.rootSlope) << k;
        EXPECT_EQ(w.df[r], 0.0);
        EXPECT_EQ(w.floodShare[r], 0.0);
        EXPECT_DOUBLE_EQ(w.t[r], g.length / w.v[r] / 3600.0);
    }
    EXPECT_LT(w.dm[7], 2.5);
    EXPECT_GT(w.dm[7], 1.5);
}

TEST(WqTable, OverflowingChannelSharesTheDischargeWithTheFloodPlains) {
    ChannelGeometry g;
    g.widthMain = 2.0;
    g.widthFlood = 40.0;
    g.depthMain = 0.3;
    g.manningMain = 30.0;
    g.manningFlood = 15.0;
    g.rootSlope = std::sqrt(0.002);
    g.length = 1000.0;
    g.area = 200.0;
    const TableRange range{10.0, 1000.0, 4.0, 2, 60.0};
    const wqtab w = buildWqTable(g, range, 2.0);
    int shared = 0;
    for (int k = 1; k <= 5; ++k) {
        const auto r = static_cast<std::size_t>(k);
        EXPECT_DOUBLE_EQ(w.Q[r], w.qspec[r] / 1000.0 * g.area / 2.0);
        if (w.floodShare[r] == 0.0) continue;
        ++shared;
        // Water is moved, never made: the parts make up the discharge.
        const double Qf = w.floodShare[r] * w.Q[r];
        const double Qm = w.Q[r] - Qf;
        EXPECT_NEAR(Qm / w.Q[r] * w.vm[r] + Qf / w.Q[r] * w.vf[r], w.v[r], 1e-12);
        EXPECT_GT(w.df[r], 0.0);
        // The main channel's level meets the flood plains' level.
        EXPECT_NEAR(w.dm[r] - w.df[r], g.depthMain, 0.02) << k;
        // Each part flows at Manning's velocity of its own radius.
        EXPECT_DOUBLE_EQ(w.vf[r], g.manningFlood * std::pow(w.radiusFlood[r], manningExponent) * g.rootSlope);
    }
    EXPECT_GE(shared, 2);
}

TEST(WqTable, SubChannelsKeepTheSpreadOfTravelTimesWithinOneStep) {
    struct Case {
        double length;
        double manning;
    };
    for (const Case c : {Case{500.0, 30.0}, Case{80000.0, 5.0}}) {
        ChannelGeometry g;
        g.widthMain = 5.0;
        g.depthMain = 10.0;
        g.manningMain = c.manning;
        g.rootSlope = std::sqrt(0.0005);
        g.length = c.length;
        g.area = 50.0;
        const TableRange range{1.0, 500.0, 5.0, 3, 60.0};
        const wqtab w = buildWqTable(g, range, 1.0);
        const double spread = w.t[1] - w.t[6];
        // The smallest m with spread / m <= one step.
        const int m = std::max(1, static_cast<int>(std::ceil(spread / 1.0 - 1e-12)));
        EXPECT_EQ(w.subChannelCount, m) << c.length;
        int largest = 0;
        for (int k = 1; k <= 6; ++k) {
            const int delta = static_cast<int>(w.t[static_cast<std::size_t>(k)] / m / 60.0 * 60.0 * 3);
            EXPECT_EQ(w.delta[static_cast<std::size_t>(k)], delta);
            largest = std::max(largest, delta);
        }
        EXPECT_EQ(w.bufferLength, (largest + 3) * m);
        EXPECT_EQ(w.Qaus.size(), static_cast<std::size_t>(m) + 2);
        EXPECT_EQ(w.Qaus[0].size(), 5u);
        if (c.length < 1000.0)
            EXPECT_EQ(m, 1);
        else
            EXPECT_GT(m, 1);
    }
}

TEST(WqTable, RowOfAFlow) {
    const TableRange range{1.0, 1000.0, 3.0, 1, 60.0};
    const wqtab w = buildWqTable(ChannelGeometry{}, range, 1.0);
    // q [mm per step] of a specific discharge x [l/s/km2]: x * 0.0036 * 60 / 60.
    const auto mm = [](double x) { return x * 0.0036; };
    struct Case {
        double x;
        int row;
    };
    for (const Case c :
         {Case{0.0, 1}, Case{0.5, 1}, Case{5.0, 1}, Case{50.0, 2}, Case{500.0, 3}, Case{999.0, 3}, Case{5000.0, 4}})
        EXPECT_EQ(wqIntervalIndex(w, range, mm(c.x)), c.row) << c.x;
}

TEST(WqTable, FilesOfTheChannelsOfADescription) {
    // Subbasin 9 stands at position 7; its tributary channel writes
    // "wq_table.007"; inflow 2 writes "wq_tabZL.002".
    RoutingScene scene({{1, 2, 3, 4, 5, 6, 9, 11, 12}});
    RoutingSection s;
    s.descriptions =
        "TG 3 (AE=1, AF=1)\n"
        "OL 9 " +
        channelValues(0.01, 0.01, 5, 50, 5, 30, 20, 0.001, 2000, 10) +
        "\n"
        "OL 1 " +
        channelValues(0.01, 0.01, 0.1, 0.1, 0.1, 1, 1, 0.001, 1, 0.000001) +
        "\n"
        "SUMTRIB 4 &5 &6 " +
        someChannel() +
        "\n"
        "ZL 2 = constant 1.5 " +
        someChannel() +
        "\n"
        "ZL 1 = intern " +
        someChannel() + "\n";
    int code = 0;
    auto routing = scene.build(s, code);
    ASSERT_EQ(code, 0) << scene.log.text();
    const std::string t7 = scene.file("wq_table.007");
    std::istringstream lines(t7);
    std::vector<std::string> l;
    for (std::string x; std::getline(lines, x);) l.push_back(x);
    ASSERT_EQ(l.size(), 1u + 2u + 16u + 4u + 4u) << t7;
    EXPECT_EQ(l[0], "waterlevel-discharge-table for the channel of subbasin 9 to the outlet of subbasin 3");
    EXPECT_EQ(l[1], "input parameters from the control file:");
    EXPECT_EQ(l[3], "storage constant mean channel [h] :    0.01");
    EXPECT_EQ(l[12], "catchment area         [km^2]     :   10.00");
    EXPECT_EQ(l[15], "intervals for w-q-table[-]        :       4");
    EXPECT_EQ(l[16], "sub-intervals (time)   [-]        :       1  ");
    EXPECT_EQ(l[19], std::string(79, '-'));
    EXPECT_EQ(l[20], "  #    q      q       Q     dm    df     v      vm     vf     t   delta   Qm/Q ");
    // qspec 1, 10, 100, 1000; q = qspec * 0.0036; Q = qspec / 1000 * 10 km2.
    const char* const q[] = {"0.004", "0.036", "0.360", "3.600"};
    const char* const qspec[] = {"   1.0", "  10.0", " 100.0", "1000.0"};
    const char* const Q[] = {"   0.01", "   0.10", "   1.00", "  10.00"};
    for (int k = 0; k < 4; ++k) {
        char head[40];
        std::snprintf(head, sizeof head, "%3d  %s %s %s  ", k + 1, q[k], qspec[k], Q[k]);
        EXPECT_EQ(l[23 + static_cast<std::size_t>(k)].rfind(head, 0), 0u) << l[23 + static_cast<std::size_t>(k)];
    }
    // The smallest values a channel may have (those that stand for values
    // of 0 or below given to a channel directly).
    const std::string t1 = scene.file("wq_table.001");
    for (const char* line :
         {"storage constant mean channel [h] :    0.01\n", "storage constant flood plain [h]  :    0.01\n",
          "width of the mean channel [m]     :    0.10\n", "depth of mean channel  [m]        :    0.10\n",
          "Manning-coef. mean chan[m^(1/3)/s]:    1.00\n", "slope angle            [1/1]      :  0.0010\n",
          "channel length         [m]        :     1.0\n", "catchment area         [km^2]     :    0.00\n"})
        EXPECT_NE(t1.find(line), std::string::npos) << line << t1;
    EXPECT_EQ(
        scene.file("wq_table.004")
            .rfind("waterlevel-discharge-table for the channel of subbasins 4, 5 and 6 to the outlet of subbasin 3\n",
                   0),
        0u);
    EXPECT_EQ(scene.file("wq_tabZL.002")
                  .rfind("waterlevel-discharge-table for the channel of inflow 2 to the outlet of subbasin 3\n", 0),
              0u);
    EXPECT_EQ(scene.file("wq_tabZL.001")
                  .rfind("waterlevel-discharge-table for the channel of inflow 1 to the outlet of subbasin 3\n", 0),
              0u);
    const routingclass& d = routing->getDescription(1);
    EXPECT_DOUBLE_EQ(d.getInitialInflows()[0][1], 1.5);
    EXPECT_DOUBLE_EQ(d.getInitialInflows()[0][2], 0.0);
    routing->releaseModule();
}

TEST(WqTable, StorageConstantsComeBackFromTheirFactors) {
    EXPECT_NEAR(storageConstantOfFactor(std::exp(-1.0 / 2.5)), 2.5, 1e-12);
    EXPECT_EQ(storageConstantOfFactor(1.0), 0.0);
    EXPECT_EQ(storageConstantOfFactor(0.0), -9999.0);
}

TEST(RoutingUnits, ConversionsAndMixing) {
    RoutingScene scene(threeSubbasins());
    RoutingSection s;
    s.descriptions = "TG 3 (AE=2, AF=1)\n";
    int code = 0;
    auto routing = scene.build(s, code);
    ASSERT_EQ(code, 0) << scene.log.text();
    const routingclass& d = routing->getDescription(1);
    // 1 m3/s for a day over 86.4 km2 is 86400 m3 / 86.4e6 m2 = 1 mm.
    EXPECT_NEAR(d.m3sToMm(1.0, 86.4, 1440.0), 1.0, 1e-12);
    EXPECT_NEAR(d.mmToM3s(1.0, 86.4, 1440.0), 1.0, 1e-7);
    EXPECT_NEAR(d.mmToM3s(d.m3sToMm(3.7, 12.0, 60.0), 12.0, 60.0), 3.7, 1e-7);
    struct Mix {
        double a, b, wa, wb, mean;
    };
    for (const Mix m : {Mix{2, 4, 1, 3, 3.5}, Mix{2, 4, -1, 3, 3.5}, Mix{2, 4, 0, 0, 0}})
        EXPECT_DOUBLE_EQ(d.weightedMean(m.a, m.b, m.wa, m.wb), m.mean);
    // 10 mg/l in 4 volumes of which 1 evaporates: the mass stays in 3.
    EXPECT_DOUBLE_EQ(d.concentrateByLoss(10.0, 4.0, 1.0), 40.0 / 3.0);
    EXPECT_EQ(d.concentrateByLoss(10.0, 4.0, 4.0), 0.0);
    routing->releaseModule();
}

}  // namespace
