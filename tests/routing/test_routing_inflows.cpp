// Inflows from a dated table: the search for the start date at set-up and
// the values of every step; the river-link records of the channels.

#include <gtest/gtest.h>

#include <string>

#include "routing_test_support.h"

namespace {

using namespace routingtest;

const char* const inflowTable =
    "inflow from the neighbouring valley\n"
    "YY MM DD HH Q\n"
    "2001 5 31 23 1.0\n"
    "101 6 1 0 2.0\n"
    "2001 6 1 1 -9999\n"
    "2001 6 1 2 3.0\n";

RoutingSection externInflow(const std::string& rowAndColumn) {
    RoutingSection s;
    // Inflow channel of 4 km2; the section starts on 1 June 2001 at 0:00.
    s.descriptions = "TG 3 (AE=4, AF=1)\nZL 1 = extern inflow.dat " + rowAndColumn + " " +
                     channelValues(1, 5, 5, 50, 2, 30, 20, 0.001, 2000, 4) + "\n";
    return s;
}

TEST(ExternInflow, SetUpFindsTheStartDateFromTheGivenRow) {
    struct Case {
        const char* rowAndColumn;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"1 5", 0, ""},
        {"2 5", 0, ""},
        {"3 5", 38, "inflow.dat not found (search started at row 3)"},
        {"9 5", 38, "inflow.dat for row 9\nactual reached row: 4"},
        {"1 6", 38, "inflow.dat for reading ZL[1] and the follwoing 0 tracer values starting from column 6"},
    };
    for (const Case& c : cases) {
        RoutingScene scene(threeSubbasins());
        scene.dir.write("inflow.dat", inflowTable);
        int code = 0;
        auto routing = scene.build(externInflow(c.rowAndColumn), code);
        EXPECT_EQ(code, c.code) << c.rowAndColumn << scene.log.text();
        EXPECT_NE(scene.log.text().find(c.text), std::string::npos) << c.rowAndColumn << scene.log.text();
        if (!routing) continue;
        // The start row's discharge.
        EXPECT_DOUBLE_EQ(routing->getDescription(1).getInitialInflows()[0][1], 2.0);
        routing->releaseModule();
    }
}

TEST(ExternInflow, EveryStepTakesTheRowOfItsDate) {
    RoutingScene scene(threeSubbasins());
    scene.dir.write("inflow.dat", inflowTable);
    int code = 0;
    auto routing = scene.build(externInflow("1 5"), code);
    ASSERT_EQ(code, 0) << scene.log.text();
    routingclass& d = routing->getDescription(1);
    // Positions 1..3 the subbasins, 3 + 1 the inflow.
    RunoffArray input(1, std::vector<double>(8, -1.0));
    // 2 m3/s for an hour over 4 km2: 7200 m3 / 4e6 m2 = 1.8 mm.
    d.readInflows(input, 2001, 6, 1, 0, 0);
    EXPECT_NEAR(input[0][4], 1.8, 1e-12);
    // A missing value is no inflow.
    d.readInflows(input, 2001, 6, 1, 1, 0);
    EXPECT_EQ(input[0][4], 0.0);
    // The next row is 2:00, not 3:00.
    EXPECT_TRUE(testsupport::throwsCode([&] { d.readInflows(input, 2001, 6, 1, 3, 0); }, 36));
    EXPECT_NE(scene.log.text().find("error comparing dates in "), std::string::npos);
    EXPECT_NE(scene.log.text().find("     read: 2001.6.1, 2:0 h,\nshould be: 2001.6.1, 3:0 h.\n"), std::string::npos)
        << scene.log.text();
    routing->releaseModule();

    RoutingScene again(threeSubbasins());
    again.dir.write("inflow.dat", inflowTable);
    auto second = again.build(externInflow("4 5"), code);
    ASSERT_EQ(code, 38) << again.log.text();
    auto third = again.build(externInflow("2 5"), code);
    ASSERT_EQ(code, 0) << again.log.text();
    routingclass& e = third->getDescription(1);
    e.readInflows(input, 2001, 6, 1, 0, 0);
    e.readInflows(input, 2001, 6, 1, 1, 0);
    e.readInflows(input, 2001, 6, 1, 2, 0);
    EXPECT_NEAR(input[0][4], 2.7, 1e-12);
    // The table ends at 2:00.
    EXPECT_TRUE(testsupport::throwsCode([&] { e.readInflows(input, 2001, 6, 1, 3, 0); }, 39));
    EXPECT_NE(again.log.text().find(" (or from its buffer) for inflow 1\nreached end of file!"), std::string::npos);
    third->releaseModule();
}

TEST(RiverLinks, ChannelsMarkTheRecordsOfTheirSubbasins) {
    RoutingScene scene(threeSubbasins());
    RoutingSection s;
    s.descriptions = "TG 3 (AE=4, AF=1)\nSUMTRIB 2 &1 " + channelValues(1, 5, 5, 50, 2, 30, 20, 0.001, 2000, 7) +
                     "\nZL 1 = constant 2 " + someChannel() + "\n";
    int code = 0;
    auto routing = scene.build(s, code);
    ASSERT_EQ(code, 0) << scene.log.text();
    RunoffArray qg(1, std::vector<double>(4, 0.0));
    routing->setTotalRunoff(&qg);
    RiverLinkTable records(4);
    records[3].exchange = 5.0;
    routing->setRiverLinkRecords(&records);
    const RoutingChannel& channel = routing->getDescription(1).getChannel(1);
    for (int p : {1, 2}) {
        const RiverLinkRecord& r = records[static_cast<std::size_t>(p)];
        EXPECT_EQ(r.routingDescription, 1) << p;
        EXPECT_EQ(r.channel, 1) << p;
        EXPECT_EQ(r.catchmentArea, 7.0) << p;
        EXPECT_EQ(r.discharge, 0.0) << p;
        // No flow yet: the velocity of the table's first row.
        EXPECT_EQ(r.velocity, channel.table.v[1]) << p;
        EXPECT_GT(r.velocity, 0.0);
    }
    // The TG's own subbasin belongs to no channel; inflow channels have no records.
    EXPECT_EQ(records[3].routingDescription, 0);
    EXPECT_EQ(records[3].exchange, 5.0);
    routing->releaseModule();
}

}  // namespace
