// The routing's section of the storage content file: a run continued from
// its stored state routes as one run would, the read codes decide whether the
// section is read, and a stored network that differs stops the run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "routing_test_support.h"

namespace {

using namespace routingtest;

// Subbasin 1 (1 km2) is the TG; 2 and 3 (1 km2 each) reach it through one
// summed channel, an inflow (by default a constant one) through its own
// channel; a reservoir at the outlet releases by its rule.
const std::string constantInflow = "ZL 1 (mode = constant 0.2 ";
RoutingSection network(const std::string& inflow = constantInflow) {
    RoutingSection s;
    s.leading = "1 1000 10 2";
    s.descriptions = "TG 1 (AE=3, AF=1)\nSUMTRIB 2 &3 " + channelValues(2, 6, 4, 40, 1, 30, 15, 0.002, 15000, 2) +
                     "\n" + inflow + channelValues(1, 3, 4, 40, 1, 30, 15, 0.002, 8000, 5) +
                     ")\nSP 1 file = reservoir_1.stat V0 = 5000 C0 = 1 0 0 0 0 0 0 0 0\n";
    s.after = "end of the routing descriptions\n\n[abstraction_rule_reservoir_1]\n2\n0 0\n100000 3\n";
    return s;
}

// An inflow from a table of hourly discharges (m3/s) and concentrations from
// 1 June 2001 0:00: a flood in hours 6 to 9 that fills its channel just before
// hour 10, then a low flow.
std::string inflowTable() {
    std::string text = "inflow of the neighbouring valley\nYY MM DD HH Q C\n";
    for (int h = 0; h < 20; ++h)
        text += "2001 6 1 " + std::to_string(h) + " " + (h >= 6 && h <= 9 ? std::to_string(8 + h) : "0.3") + " 1.5\n";
    return text;
}
const std::string externInflow = "ZL 1 = extern inflow.dat 1 5 (";

struct StateRun {
    RoutingScene scene{{{1, 2, 3}}};
    TracerDescription tracers[2];
    std::unique_ptr<abflussmodellklasse> routing;
    RunoffArray qg = RunoffArray(2, std::vector<double>(4, 0.0));
    int code = 0;
    // stored: the text of the file storedFrom in the scene's directory (none: no file).
    // inflow: the inflow's words; startHour: the run's first hour of 1 June.
    explicit StateRun(int readCode, const std::string& storedFrom = "", const std::string* stored = nullptr,
                      const std::string& inflow = constantInflow, int startHour = 0) {
        if (stored) testsupport::writeFile(scene.dir.file(storedFrom), *stored);
        scene.dir.write("inflow.dat", inflowTable());
        tracers[1].name = "cl_";
        tracers[1].half_time = -9999.0;
        routing = scene.build(network(inflow), code, 1, tracers, readCode, startHour);
        if (!routing) return;
        routing->setTotalRunoff(&qg);
        routing->initializeRouting();
        try {
            routing->readStorageContent(storedFrom, readCode);
        } catch (int thrown) {
            code = thrown;
        }
        routing->setInitialised(1);
    }
    ~StateRun() {
        if (routing) routing->releaseModule();
    }
    // Hour h of June 2001 (from 0): a rain pulse on subbasins 2 and 3 in
    // hours 3 to 6 with its tracer; the outlet and the reservoir volume.
    std::vector<double> step(int h) {
        const bool rain = h >= 3 && h <= 6;
        qg[0][1] = 0.5;
        qg[0][2] = qg[0][3] = rain ? 6.0 + h : 0.3;
        qg[1][2] = qg[1][3] = rain ? 2.0 : 0.5;
        routing->routeTimeStep(0, h % 24, 1 + h / 24, 6, 2001);
        ReservoirList list;
        routing->collectReservoirs(list);
        return {routing->getRoutingInput()[0][1], routing->getRoutingInput()[1][1], list.at(0)->volume[0]};
    }
};

TEST(RoutingState, ContinuedRunRoutesAsOneRun) {
    // The constant inflow's channel is at rest at the split; the table's
    // inflow leaves its channel full of the flood just before it.
    for (const std::string& inflow : {constantInflow, externInflow}) {
        SCOPED_TRACE(inflow);
        std::vector<std::vector<double>> whole;
        {
            StateRun one(0, "", nullptr, inflow);
            ASSERT_EQ(one.code, 0) << one.scene.log.text();
            for (int h = 0; h < 20; ++h) whole.push_back(one.step(h));
        }
        std::string stored;
        {
            StateRun first(0, "", nullptr, inflow);
            for (int h = 0; h < 10; ++h) first.step(h);
            first.routing->releaseModule();
            stored = first.scene.file("storage.ftz");
            first.routing.reset();
        }
        // The written section: the summed channel writes its sub-channels for
        // both of its subbasins; the inflow's tracer header follows its water.
        ASSERT_EQ(stored.rfind("[routing_model]\n1 (routing subbasin with tributaries\n", 0), 0u) << stored;
        EXPECT_NE(stored.find("0 2 (tracer/flow index and tributary subbasin)\n"), std::string::npos);
        EXPECT_NE(stored.find("1 3 (tracer/flow index and tributary subbasin)\n"), std::string::npos);
        EXPECT_EQ(testsupport::countOf(stored, "(wqtab[local tributary 1].qvzuq[subchannel 1])\n"), 3u) << stored;
        EXPECT_NE(stored.find("1 (number of reservoirs)\n"), std::string::npos);
        EXPECT_NE(stored.find("0 (useRunningAvg reservoir 1)\n"), std::string::npos);

        StateRun second(1, "storage.ftz", &stored, inflow, 10);
        ASSERT_EQ(second.code, 0) << second.scene.log.text();
        EXPECT_EQ(second.scene.log.text().find("routing the initialization discharges"), std::string::npos);
        for (int h = 10; h < 20; ++h) {
            const std::vector<double> v = second.step(h);
            for (std::size_t k = 0; k < v.size(); ++k)
                EXPECT_NEAR(v[k], whole[static_cast<std::size_t>(h)][k],
                            2e-5 * std::abs(whole[static_cast<std::size_t>(h)][k]))
                    << "hour " << h << " value " << k;
        }
        // The reservoir kept filling across the split; started anew it would
        // hold its initial 5000 m3 again.
        EXPECT_GT(whole[10][2], 5000.0 + 4000.0);
    }
}

TEST(RoutingState, ReadCodesDecideWhetherTheSectionIsRead) {
    struct Case {
        int readCode;
        const char* file;
        int code;
        const char* message;
    };
    for (const Case& c : {Case{0, "[routing_model]\n9 (garbage\n", 0, ""}, Case{2, "garbage", 0, ""},
                          Case{4, "garbage", 0, ""}, Case{1, nullptr, 64, "error opening storage content file "},
                          Case{1, "[unsatzon_model]\n", 71, "error looking for the section routing_model in "},
                          Case{1, "[routing_model]\n5 (routing subbasin with tributaries\n", 71,
                               "error reading subbasin code in file "}}) {
        SCOPED_TRACE(c.message);
        const std::string text = c.file ? c.file : "";
        StateRun run(c.readCode, "stored.txt", c.file ? &text : nullptr);
        EXPECT_EQ(run.code, c.code) << run.scene.log.text();
        const std::string log = run.scene.log.text();
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        // Only read code 0 fills the channels by the warm-up.
        EXPECT_EQ(log.find("routing the initialization discharges") != std::string::npos, c.readCode == 0);
    }
    // A stored network of another first TG names the position of its code.
    const std::string other = "[routing_model]\n5 (routing subbasin with tributaries\n";
    StateRun run(1, "stored.txt", &other);
    EXPECT_NE(run.scene.log.text().find("stored.txt (position 1)"), std::string::npos) << run.scene.log.text();
}

// Every stored value is a number as a whole: a volume in hex, with a
// decimal comma or a trailing word is named as written, never read by its
// leading digits; the same volume written plainly is the reservoir's.
TEST(RoutingState, StoredValuesAreReadWhole) {
    std::string stored;
    {
        StateRun first(0);
        for (int h = 0; h < 3; ++h) first.step(h);
        first.routing->releaseModule();
        stored = first.scene.file("storage.ftz");
        first.routing.reset();
    }
    // The reservoir's line: its volume, its tracer's concentration.
    const std::size_t end = stored.find(" (reservoir 1)\n");
    ASSERT_NE(end, std::string::npos) << stored;
    const std::size_t begin = stored.rfind('\n', end) + 1;
    const std::size_t count = stored.find("1 (number of reservoirs)\n");
    ASSERT_NE(count, std::string::npos) << stored;
    struct Case {
        const char* volume;
        const char* reservoirs;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"347115", "1", 0, ""},
        {"0x54C00", "1", 71, ": reservoir 1: volume and concentrations[0] = 0x54C00 is not a number; allowed: [0, inf)"},
        {"347115,13", "1", 71, ": reservoir 1: volume and concentrations[0] = 347115,13 is not a number"},
        {"3.5e5abc", "1", 71, ": reservoir 1: volume and concentrations[0] = 3.5e5abc is not a number"},
        {"nan", "1", 71, ": reservoir 1: volume and concentrations[0] = nan is not a finite number"},
        {"347115", "0x1", 71, ": number of reservoirs = 0x1 is not a number\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.volume) + " " + c.reservoirs);
        std::string edited = stored;
        edited.replace(begin, stored.find(' ', begin) - begin, c.volume);
        edited.replace(count, 1, c.reservoirs);
        StateRun run(1, "stored.txt", &edited);
        EXPECT_EQ(run.code, c.code) << run.scene.log.text();
        if (c.code != 0) {
            // The line of the word that is no number, counted in the stored file.
            const std::size_t at = std::string(c.volume) == "347115" ? count : begin;
            const long line = 1 + std::count(stored.begin(), stored.begin() + static_cast<long>(at), '\n');
            EXPECT_NE(run.scene.log.text().find("stored.txt, line " + std::to_string(line) +
                                                ", [routing_model] TG 1, position "),
                      std::string::npos)
                << run.scene.log.text();
            EXPECT_NE(run.scene.log.text().find(c.text), std::string::npos) << run.scene.log.text();
            continue;
        }
        ReservoirList list;
        run.routing->collectReservoirs(list);
        EXPECT_EQ(list.at(0)->volume[0], 347115.0);
    }
}

TEST(RoutingState, StateWithoutANameGoesToStorageFtzInTheOutputDirectory) {
    StateRun run(0);
    run.step(0);
    run.routing->releaseModule();
    const std::string stored = run.scene.file("storage.ftz");
    EXPECT_EQ(stored.rfind("[routing_model]\n", 0), 0u) << stored;
    // Block end and section end.
    EXPECT_EQ(stored.substr(stored.size() - 3), "\n\n\n");
}

}  // namespace
