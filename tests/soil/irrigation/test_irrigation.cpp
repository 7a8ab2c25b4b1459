// The irrigation model on a row of 1 km2 cells: the amounts of the table's
// methods against hand-computed values, the limits of groundwater and river
// water, the withdrawal from a river's discharge, the scaling under a
// shortage and the wiring errors.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "config/tracer_table.h"
#include "framework/grid_registry.h"
#include "framework/memory_handling.h"
#include "soil/irrigation/irrigationclass.h"
#include "support/test_support.h"

namespace {

// One table entry: method, origin, and for methods 1 and 2 one dated amount.
IrrigationTableEntry entry(int method, int origin, int month = 6, int day = 15, double amount = 12.0) {
    IrrigationTableEntry e;
    e.method = method;
    e.origin = origin;
    // Methods 1 and 2 read dated amounts; a method 3 entry keeps the default table fields. The
    // lists count from 1, so a zero fills index 0 and the single amount sits at index 1, matching
    // tabcnt.
    if (method <= 2) {
        e.tabcnt = 1;
        e.month = {0, month};
        e.day = {0, day};
        e.amount = {0.0, amount};
    }
    return e;
}

// Everything the model needs from the rest of the program, held in one object. The settings and
// the model keep raw pointers into these members, so a Scene must stay in place and outlive the
// model built from it; the tests declare it first for that reason. Cells, subbasins, tracers and
// table entries all count from 1, which is why so many containers carry a spare element 0.
struct Scene {
    testsupport::CapturedLog log;
    testsupport::TemporaryDirectory dir;
    GridRegistry registry;
    std::vector<std::unique_ptr<OwnedGrid>> grids;
    ZoneRanking ranking;
    RowColumnRange ranges;
    std::vector<int> listed{0};
    StatisticsDescriptorList descriptors = StatisticsDescriptorList(201);
    SubModelSettings settings;
    // Element 0 is no irrigation method: build() stores the number of real entries in its code
    // field. The first entry a test pushes is therefore the one that irrigation code 1 selects.
    IrrigationTable table{IrrigationTableEntry{}};
    // The routing's arrays: offered river water, reservoirs, downstream subbasins.
    RunoffArray maxirrig, fromReservoirs;
    std::vector<SubbasinCodes> targets;
    std::vector<SubbasinValues> abfrel;
    RiverLinkTable links;
    int columns;

    // codes: the subbasin of every cell of one row (-9999 outside).
    explicit Scene(const std::vector<double>& codes, int step = 60) : columns(static_cast<int>(codes.size())) {
        // Grid columns count from 1, the codes vector from 0. This grid has to exist before the
        // zones are ranked from it below.
        add("zonegrid", [&](int c) { return codes[static_cast<std::size_t>(c - 1)]; });
        // Row 1 spans all columns, and the next line empties the unused row 0.
        ranges.assign(2, ColumnRange{1, columns});
        ranges[0] = ColumnRange{};
        ranking = rankZoneGrid(log.get(), grid("zonegrid"), 1, ranges, -9999.0, nullptr, 1000.0, "zonegrid", "test");
        for (const char* name : {"precipitation", "irrigation_codes", "Max_Pumping", "irrigation_amounts", "SB_1_grid",
                                 "SBLOW_grid", "SBHIGH_grid", "ETR2ETP", "root_depth1"})
            add(name, [](int) { return 0.0; });
        settings.logger = log.get();
        settings.controlFileName = (dir.path() / "control.ini").string();
        settings.listedZones = &listed;
        settings.registry = &registry;
        settings.zonePositionByCode = &ranking.codeToIndex;
        settings.zoneTable = &ranking.zones;
        settings.rowColumnRange = &ranges;
        settings.zoneCount = ranking.zoneCount;
        settings.largestZoneCode = ranking.largestCode;
        settings.ncols = columns;
        settings.nrows = 1;
        settings.firstRow = 1;
        settings.lastRow = 1;
        // With cells of 1000 m a side, 1 mm of water on one cell is 1000 m3; the discharge test
        // relies on this.
        settings.cellsize = 1000.0;
        // The end of the run lies after every date the tests compute.
        settings.endYear = 2002;
        settings.endMonth = 6;
        settings.endDay = 30;
        settings.endHour = 24;
        settings.outputDirectory = dir.path().string() + "/";
        settings.inputDirectory = dir.path().string() + "/";
        settings.statisticsDescriptors = &descriptors;
        settings.statisticsDescriptorCount = 200;
        // The control file is written before the model is built, because the constructor reads it.
        // The third line is the time step in minutes; the default 60 gives 24 steps a day. Tests
        // that need a faulty file overwrite this one before calling build().
        testsupport::writeFile(settings.controlFileName, "[irrigation]\n1\n" + std::to_string(step) +
                                                             "\ngw_irrigation.stat 2001\nsw_irrigation.stat 2001\n");
        // One element more than there are subbasins, since index 0 is unused.
        const auto n = static_cast<std::size_t>(ranking.zoneCount) + 1;
        // Only the water layer exists at first. A test with a tracer appends a further layer for
        // the concentration in the river water.
        maxirrig.assign(1, SubbasinValues(n, 0.0));
        fromReservoirs = maxirrig;
        targets.assign(3, SubbasinCodes(n, 0));
        abfrel.assign(2, SubbasinValues(n, 0.0));
        links.assign(n, RiverLinkRecord{std::vector<double>(1, 0.0)});
    }
    // Creates a one-row grid, fills it by calling value with each column from 1, and registers it
    // under its name, by which grid() finds it.
    template <typename Value>
    void add(const std::string& name, Value value) {
        auto g = std::make_unique<OwnedGrid>(nullptr, 1, 1, 1, columns);
        for (int c = 1; c <= columns; ++c) (*g)[1][c] = value(c);
        const int index = registry.freeEntry();
        // The registry gets only the raw row pointers; the grids vector owns the memory. Moving
        // the unique_ptr below leaves the grid itself where it is, so these pointers remain valid.
        registry[index].grid = g->rows();
        registry[index].gridName = name;
        registry[index].fileName = name;
        registry[index].firstRow = 1;
        registry[index].lastRow = 1;
        registry.markUsed(index);
        grids.push_back(std::move(g));
    }
    // Linear search by name, giving null for an unknown one. at() uses the result unchecked, so it
    // may only be asked for grids that were added.
    double** grid(const std::string& name) {
        for (int i = 1; i < GridRegistry::refusedEntry; ++i)
            if (registry[i].gridName == name) return registry[i].grid;
        return nullptr;
    }
    double& at(const std::string& name, int c) { return grid(name)[1][c]; }
    // Builds and wires the model in the state the scene has now, so table entries, settings and
    // the control file must be ready before the call. An int thrown by the constructor or a setter
    // ends up in code and the result is null; code 0 means success, which is why tests assert it
    // before using the model.
    std::unique_ptr<irrigationclass> build(int& code) {
        table[0].code = static_cast<int>(table.size()) - 1;
        code = 0;
        try {
            auto model = std::make_unique<irrigationclass>(settings, &table);
            model->setMaxIrrigationArrays(&maxirrig, &fromReservoirs);
            model->setRoutingTargets(&targets);
            model->setReleaseArray(&abfrel);
            model->setRiverLinkRecords(&links);
            return model;
        } catch (int thrown) {
            code = thrown;
        }
        return nullptr;
    }
    // Plenty of river water for every subbasin.
    void plentyOfRiverWater() {
        // Fills the water layer only. The model overwrites these values with the ratio it could
        // supply, so tests of several steps refill them before each one.
        for (std::size_t k = 1; k < maxirrig[0].size(); ++k) maxirrig[0][k] = 1e6;
    }
};

TEST(Irrigation, DatedAmountIsSpreadOverTheStepsOfItsDayInEveryYear) {
    Scene s({1, 1});
    s.table.push_back(entry(1, 2));  // 12 mm on 15 June from the rivers
    s.at("irrigation_codes", 1) = 1;
    s.at("irrigation_codes", 2) = 0;  // no irrigation
    int code = 0;
    auto model = s.build(code);
    ASSERT_EQ(code, 0) << s.log.text();
    for (const int year : {2001, 2002})
        for (const int day : {14, 15, 16})
            for (int hour = 1; hour <= 24; ++hour) {
                // computeStep adds the irrigation to the precipitation grid in place, so the rain
                // is reset to 0.2 before every step.
                s.at("precipitation", 1) = s.at("precipitation", 2) = 0.2;
                s.plentyOfRiverWater();
                model->computeStep(0, hour, day, 6, year);
                // 12 mm over 24 hourly steps is 0.5 mm a step. The entry names a day and month but
                // no year, so both years must give the same.
                const double expected = day == 15 ? 0.5 : 0.0;
                EXPECT_DOUBLE_EQ(s.at("irrigation_amounts", 1), expected) << year << " " << day << " " << hour;
                EXPECT_DOUBLE_EQ(s.at("precipitation", 1), 0.2 + expected);
                EXPECT_EQ(s.at("irrigation_amounts", 2), 0.0);
                EXPECT_EQ(s.at("precipitation", 2), 0.2);
            }
    model->releaseModule();
}

TEST(Irrigation, GroundwaterGivesAtMostThePumpableWater) {
    Scene s({1, -9999});
    s.table.push_back(entry(1, 1, 6, 15, 1000.0));
    s.at("irrigation_codes", 1) = 1;
    s.at("Max_Pumping", 1) = 37.25;
    int code = 0;
    auto model = s.build(code);
    ASSERT_EQ(code, 0) << s.log.text();
    // River water is plentiful, so the cap can only come from Max_Pumping.
    s.plentyOfRiverWater();
    model->computeStep(0, 12, 15, 6, 2001);
    // 1000 mm a day would be 41.67 mm in the hour.
    EXPECT_DOUBLE_EQ(s.at("irrigation_amounts", 1), 37.25);
    EXPECT_DOUBLE_EQ(s.at("precipitation", 1), 37.25);
    EXPECT_DOUBLE_EQ(model->groundwaterZones()[1][ZoneRecord::valueSum], 37.25);
    EXPECT_EQ(model->surfaceWaterZones()[1][ZoneRecord::valueSum], 0.0);
    // Outside the domain: nodata.
    EXPECT_EQ(s.at("irrigation_amounts", 2), -9999.0);
    // The soil columns take the amount out of their saturated zone; what
    // they could not give is reported once, at the next step.
    EXPECT_DOUBLE_EQ(model->getGroundwaterIrrigation()[1][1], 37.25);
    // Outside the domain this array holds 0, whereas the irrigation_amounts grid holds nodata
    // there.
    EXPECT_EQ(model->getGroundwaterIrrigation()[1][2], 0.0);
    // The test stands in for the soil columns here, entering 1.5 mm they could not deliver. The
    // next computeStep logs the sum and clears the array, so the same shortfall is not reported
    // twice.
    model->getGroundwaterIrrigationMissing()[1][1] = 1.5;
    model->computeStep(0, 13, 15, 6, 2001);
    EXPECT_NE(s.log.text().find("the saturated zone of 1 cell(s) could not give 1.5 mm of the groundwater irrigation"),
              std::string::npos)
        << s.log.text();
    EXPECT_EQ(model->getGroundwaterIrrigationMissing()[1][1], 0.0);
    model->releaseModule();
}

TEST(Irrigation, RootZoneMethodFillsToTheUpperThresholdInADay) {
    Scene s({1});
    s.table.push_back(entry(3, 2));
    s.at("irrigation_codes", 1) = 1;
    s.at("SBLOW_grid", 1) = 0.2;
    s.at("SBHIGH_grid", 1) = 0.3;
    s.at("root_depth1", 1) = 0.5;
    int code = 0;
    auto model = s.build(code);
    ASSERT_EQ(code, 0) << s.log.text();
    // (0.3 - 0.15) * 0.5 m * 1000 over 24 steps.
    const double rate = 0.15 * 0.5 * 1000.0 / 24.0;
    struct Step {
        double moisture, expected;
    };
    int hour = 0;
    // The sequence shows that the method remembers its state. At 0.15, below the lower threshold
    // 0.2, irrigation starts. At 0.18 the rate stays at 3.125 mm, although (0.3 - 0.18) * 500 / 24
    // would be 2.5, and at 0.25 it still runs. Reaching 0.3 stops it, and the second 0.25 gives
    // nothing, because only a fall below 0.2 starts it again.
    for (const Step& st : {Step{0.15, rate}, Step{0.18, rate}, Step{0.25, rate}, Step{0.3, 0.0}, Step{0.25, 0.0}}) {
        s.at("SB_1_grid", 1) = st.moisture;
        s.plentyOfRiverWater();
        model->computeStep(0, ++hour, 1, 6, 2001);
        EXPECT_NEAR(s.at("irrigation_amounts", 1), st.expected, 1e-12) << st.moisture;
    }
    model->releaseModule();
}

TEST(Irrigation, RiverWaterOfASubbasinWithTwoTributariesIsWithdrawnOnce) {
    // Subbasins 1 and 2 drain to 3; 3 irrigates 24 mm a day (1 mm an hour).
    Scene s({1, 2, 3});
    s.table.push_back(entry(1, 2, 6, 15, 24.0));
    s.at("irrigation_codes", 3) = 1;
    // Two subbasins name 3 as their target. Withdrawing once per tributary would take 0.556 m3/s
    // instead of 0.278.
    s.targets[1][1] = s.targets[1][2] = 3;
    RiverLinkRecord& river = s.links[3];
    river.routingDescription = 1;
    river.catchmentArea = 3.0;
    river.discharge = 5.0;
    int code = 0;
    auto model = s.build(code);
    ASSERT_EQ(code, 0) << s.log.text();
    // An offer of 10 mm exceeds the demand of 1 mm, so no shortage scales the amount.
    s.maxirrig[0][3] = 10.0;
    model->computeStep(0, 12, 15, 6, 2001);
    // 1 mm over 1 km2 in an hour: 1000 m3 in 3600 s.
    EXPECT_NEAR(river.discharge, 5.0 - 1000.0 / 3600.0, 1e-9);
    // The flow in mm must follow the reduced discharge: 4.7222 m3/s for an hour is 17000 m3, which
    // over 3 km2 is 5.667 mm.
    EXPECT_NEAR(river.flow[0], river.discharge * 3600.0 / 3e6 * 1000.0, 1e-9);
    EXPECT_DOUBLE_EQ(s.at("irrigation_amounts", 3), 1.0);
    model->releaseModule();
}

TEST(Irrigation, ShortageScalesOnlyRiverWater) {
    // Both cells in subbasin 1: cell 1 from groundwater, cell 2 from the river.
    Scene s({1, 1});
    s.table.push_back(entry(1, 1, 6, 15, 48.0));
    s.table.push_back(entry(1, 2, 6, 15, 48.0));
    s.at("irrigation_codes", 1) = 1;
    s.at("irrigation_codes", 2) = 2;
    s.at("Max_Pumping", 1) = 100.0;
    int code = 0;
    auto model = s.build(code);
    ASSERT_EQ(code, 0) << s.log.text();
    // The demand on the river is 2 mm over the cell, 1 mm over the subbasin;
    // the river offers 0.25 mm over the subbasin.
    s.maxirrig[0][1] = 0.25;
    // 48 mm a day is 2 mm an hour for each cell. The river covers 0.25 of its 1 mm demand, so cell
    // 2 receives 0.5 mm while the groundwater cell keeps its full 2 mm.
    model->computeStep(0, 12, 15, 6, 2001);
    EXPECT_DOUBLE_EQ(s.at("irrigation_amounts", 1), 2.0);
    EXPECT_DOUBLE_EQ(s.at("irrigation_amounts", 2), 2.0 * 0.25);
    // The zone value is the sum over the cells, not their mean: a mean over the two cells would be
    // 0.25.
    EXPECT_DOUBLE_EQ(model->surfaceWaterZones()[1][ZoneRecord::valueSum], 0.5);
    EXPECT_DOUBLE_EQ(model->groundwaterZones()[1][ZoneRecord::valueSum], 2.0);
    // The routing learns the ratio of what it can give.
    EXPECT_DOUBLE_EQ(s.maxirrig[0][1], 0.25);
    model->releaseModule();
}

TEST(Irrigation, IrrigationWaterMixesItsConcentrationIntoThePrecipitation) {
    // Cell 1 from the river, cell 2 from the soil water, cell 3 not irrigated.
    Scene s({1, 1, 1});
    s.table.push_back(entry(1, 2, 6, 15, 12.0));
    s.table.push_back(entry(1, 1, 6, 15, 12.0));
    s.at("irrigation_codes", 1) = 1;
    s.at("irrigation_codes", 2) = 2;
    s.at("Max_Pumping", 2) = 100.0;
    s.add("concflux_tracer_1_input", [](int) { return 10.0; });
    s.add("concstor_tracer_1_unsatzon_model", [](int) { return 1.0; });
    std::vector<TracerDescription> tracers(2);
    tracers[1].name = "cl_";
    tracers[1].half_time = -9999.0;
    tracers[1].path = s.dir.path().string() + "/";
    tracers[1].statext = "sta";
    tracers[1].gridext = "asc";
    int code = 0;
    auto model = s.build(code);
    ASSERT_EQ(code, 0) << s.log.text();
    // Starts at a value other than 0, so the assertion below holds only if initTracers reports
    // success itself.
    int status = -1;
    model->initTracers(status, 1, tracers.data(), s.descriptors, 200);
    ASSERT_EQ(status, 0) << s.log.text();
    model->linkTracerStorages();
    for (int c = 1; c <= 3; ++c) s.at("precipitation", c) = 1.0;
    s.plentyOfRiverWater();
    // Appended as layer 1, the layer of tracer 1, with elements for index 0 and subbasin 1. The
    // model holds a pointer to the outer array, so it sees the new layer.
    s.maxirrig.push_back(SubbasinValues(2, 4.0));  // the river water's concentration
    model->computeStep(0, 12, 15, 6, 2001);
    // The scene never adds this grid; it is the model that registers it.
    double** out = s.grid("concflux_tracer_1_irrigation");
    ASSERT_NE(out, nullptr);
    // 1 mm at 10 meets 0.5 mm at 4 (river) or at 1 (soil water).
    EXPECT_NEAR(out[1][1], (10.0 + 0.5 * 4.0) / 1.5, 1e-12);
    // The mean is weighted by water depth: 12 / 1.5 = 8 for the river cell and 10.5 / 1.5 = 7 for
    // this one.
    EXPECT_NEAR(out[1][2], (10.0 + 0.5 * 1.0) / 1.5, 1e-12);
    // Without irrigation the input concentration passes through unchanged.
    EXPECT_DOUBLE_EQ(out[1][3], 10.0);
    model->releaseTracers();
    model->releaseModule();
}

TEST(Irrigation, WiringErrorsAndSwitches) {
    {
        Scene s({1});
        int code = 0;
        auto model = s.build(code);
        ASSERT_EQ(code, 0) << s.log.text();
        EXPECT_TRUE(testsupport::throwsCode([&] { model->setMaxIrrigationArrays(nullptr, &s.fromReservoirs); }, 60));
        // The message is compared character by character, so its spelling and line breaks are part
        // of what is tested.
        EXPECT_NE(s.log.text().find("if irrigation is modelled, also routing has to be modelled!\n(Adress of array "
                                    "maxirrig[] is NULL\n"),
                  std::string::npos)
            << s.log.text();
        EXPECT_TRUE(testsupport::throwsCode([&] { model->setRoutingTargets(nullptr); }, 60));
        EXPECT_TRUE(testsupport::throwsCode([&] { model->setReleaseArray(nullptr); }, 60));
        model->releaseModule();
        // Both tables carry their descriptions.
        EXPECT_NE(testsupport::readFile(s.dir.file("gw_irrigation.stat"))
                      .find("irrigation water amount from groundwater [mm]"),
                  std::string::npos);
        // The two spaces before "surface" belong to the expected heading.
        EXPECT_NE(testsupport::readFile(s.dir.file("sw_irrigation.stat"))
                      .find("irrigation water amount from  surface water [mm]"),
                  std::string::npos);
    }
    {
        // The spin-up switch: nothing is read, computed or written.
        Scene s({1});
        s.table.push_back(entry(1, 2));
        s.at("irrigation_codes", 1) = 1;
        // Must be set before build(), which hands the settings to the constructor.
        s.settings.spinUp = 1;
        int code = 0;
        auto model = s.build(code);
        ASSERT_EQ(code, 0) << s.log.text();
        model->computeStep(0, 12, 15, 6, 2001);
        model->flushStatistics();
        model->releaseModule();
        EXPECT_EQ(s.at("irrigation_amounts", 1), 0.0);
        // Not even the statistics file is created, although flushStatistics and releaseModule were
        // both called.
        EXPECT_FALSE(std::filesystem::exists(s.dir.file("gw_irrigation.stat")));
    }
    {
        // A missing table line.
        Scene s({1});
        // Replaces the control file the scene wrote with one that lacks the name of the second
        // statistics file.
        testsupport::writeFile(s.settings.controlFileName, "[irrigation]\n1\n60\ngw_irrigation.stat\n");
        int code = 0;
        // The returned pointer is null here and is dropped; only the thrown code and the log
        // matter.
        s.build(code);
        EXPECT_EQ(code, 17);
        EXPECT_NE(s.log.text().find("Name des GWSTANDstatfiles fuer "), std::string::npos) << s.log.text();
    }
}

}  // namespace
