// The pieces the application hands on between the configuration and the
// sub-models: "[SpinUp]" with its hydrologic response units, the periodic
// grids and the phenology of each step, and the order of the tracer set-up.

#include <set>
#include <string>
#include <vector>

#include "application_test_support.h"

namespace apptest {
namespace {

// Spin-up read from the control file: switch, repeat count, steps run, repetitions.
struct SpinUpSection {
    int spinUpSwitch;
    int repeatCnt;
    // Counted over all passes together: 3 records run 3 times give 9.
    int steps;
    int repetitions;
};

// GoogleTest finds this by argument-dependent lookup when it names a failing parameter, so it has
// to stay in the namespace of SpinUpSection.
void PrintTo(const SpinUpSection& c, std::ostream* os) {
    *os << "switch " << c.spinUpSwitch << ", repeatCnt " << c.repeatCnt;
}

// The parameter belongs to the TEST_P cases only. A TEST_F on this fixture may use writeSpinUp but
// must not call GetParam, which has no value there.
class SpinUpFromControlFile : public ApplicationTest, public ::testing::WithParamInterface<SpinUpSection> {
protected:
    void writeSpinUp(int spinUpSwitch, int repeatCnt) {
        // Only the switch line of the section is replaced, so the text must match minimal.ini
        // exactly, blanks included. The last line written asks for classes of 100 m on the
        // elevation model.
        replaceIn(dir / "minimal.ini", "[SpinUp]\n0     # spin-up off",
                  "[SpinUp]\n" + std::to_string(spinUpSwitch) + "\n0\n" + std::to_string(repeatCnt) +
                      "\n1\nelevation_model 100 lin");
    }
};

TEST_P(SpinUpFromControlFile, RunsItsPassesWithTheUnitsOfTheElevationClasses) {
    const SpinUpSection c = GetParam();
    writeSpinUp(c.spinUpSwitch, c.repeatCnt);
    Behaviour b;
    // Three records make one pass three steps long, which is the base of the step counts expected
    // below.
    b.records = 3;
    b.realSpinUp = true;
    initWith(b);
    EXPECT_EQ(application->getSpinUpSwitch(), c.spinUpSwitch);
    EXPECT_EQ(application->getRepeatCount(), c.repeatCnt);
    // Elevations 812.5 | 790 765 700 | 655.5 630 610 | 590 575 560 in classes of
    // 100 m: four units behind the placeholder.
    const std::vector<HRUDefinition>& units = application->getResponseUnits();
    // An assertion, not an expectation, because the lines below index into the list.
    ASSERT_EQ(units.size(), 5u);
    EXPECT_EQ(units[0].number, 0);
    std::set<std::string> labels;
    // Starts behind the placeholder; each further unit carries its own index as its number.
    for (std::size_t i = 1; i < units.size(); ++i) {
        EXPECT_EQ(units[i].number, static_cast<int>(i));
        labels.insert(units[i].label);
    }
    // The label holds the elevation divided by 100 and rounded down: 812.5 gives 8, 700 still
    // gives 7, and 590, 575 and 560 share 5. As a set, the comparison does not depend on the order
    // of the units.
    EXPECT_EQ(labels, (std::set<std::string>{"0005'", "0006'", "0007'", "0008'"}));
    // The sub-models are handed the application's own list.
    EXPECT_EQ(factory->responseUnitsSeen, &units);

    // Drops the calls made during initialisation, so that the counts below come from the run
    // alone.
    journal.clear();
    EXPECT_EQ(application->run(), 0);
    EXPECT_EQ(static_cast<int>(only(journal, "interpolator.temperature.interpolate").size()), c.steps);
    // The input is rewound between passes and not after the last one, so three passes need two
    // rewinds.
    EXPECT_EQ(static_cast<int>(only(journal, "interpolator.temperature.rewindInput").size()), c.repetitions);
    EXPECT_EQ(static_cast<int>(countOf(console.str(), "SpinUp reached end of defined time range")), c.repetitions);

    application->ClearMemory();
    EXPECT_TRUE(application->getResponseUnits().empty());
}

// With switch 1 the repeat count is the number of passes: 3 gives 9 steps, 1 gives 3 steps without
// a rewind, and 0 runs no step at all. With switch 2 the count of 3 is still read, but the run
// makes a single pass of 3 steps.
INSTANTIATE_TEST_SUITE_P(SwitchAndRepeatCount, SpinUpFromControlFile,
                         ::testing::Values(SpinUpSection{1, 3, 9, 2}, SpinUpSection{1, 1, 3, 0},
                                           SpinUpSection{1, 0, 0, 0}, SpinUpSection{2, 3, 3, 0}));

TEST_F(SpinUpFromControlFile, IsNotReadInRoutingOnlyModeNorWhenSwitchedOff) {
    // The file asks for three passes, so the zeros below come from the routing mode and not from
    // the file.
    writeSpinUp(1, 3);
    Behaviour b;
    b.realSpinUp = true;
    initWith(b, {"-mode:routing"});
    EXPECT_EQ(application->getSpinUpSwitch(), 0);
    EXPECT_EQ(application->getRepeatCount(), 0);
    EXPECT_TRUE(application->getResponseUnits().empty());
    EXPECT_EQ(console.str().find("Creating HRUs"), std::string::npos);
}

TEST_F(ApplicationTest, SpinUpSwitchedOffLeavesOnlyThePlaceholderUnit) {
    Behaviour b;
    b.realSpinUp = true;
    initWith(b);
    EXPECT_EQ(application->getSpinUpSwitch(), 0);
    // Unlike routing-only mode, where the list stays empty, the placeholder is present here.
    ASSERT_EQ(application->getResponseUnits().size(), 1u);
    EXPECT_EQ(application->getResponseUnits()[0].number, 0);
}

TEST_F(ApplicationTest, EachStepUpdatesThePeriodicGridsAndThePhenologyBeforeTheAssimilation) {
    // "greenery" is re-read from its dated file at the second hour of each day.
    replaceIn(dir / "minimal.ini", "[standard_grids]\n3\n",
              "[standard_grids]\n4\ngreenery.asc greenery fillcode = 0 readcode = 1 writecode = 0 "
              "periodicity = 1 H 2\n");
    // Taking the header of zones.asc up to its NODATA line gives both new grids the same geometry
    // as the other input.
    const std::string header = readFile(dir / "zones.asc").substr(0, readFile(dir / "zones.asc").find("NODATA"));
    writeFile(dir / "greenery.asc", header + "NODATA_value -9999\n1 1 1 1\n1 1 1 1\n1 1 1 1\n");
    // The suffix is year, month, day and hour: 2 o'clock on 1 January 2001, which is the second
    // step.
    writeFile(dir / "greenery.asc_2001010102", header + "NODATA_value -9999\n7 7 7 7\n7 7 7 7\n7 7 7 7\n");
    Behaviour b;
    b.records = 24;
    b.watchedGrid = "greenery";
    b.watchedText = "actual parameters 1.1.2001 24. h";
    b.console = &console;
    initWith(b);
    journal.clear();
    EXPECT_EQ(application->run(), 0);
    // Step 1 holds the first values; from step 2 the dated values are there
    // when the assimilation runs.  The daily parameter line of the phenology
    // comes at the step that ends the day, before its assimilation.
    const Journal seen = only(journal, "assimilation.sees");
    // Entry i belongs to step i + 1, so indices 22 and 23 are the last two hours of the day.
    ASSERT_EQ(seen.size(), 24u);
    EXPECT_EQ(seen[0], "assimilation.sees(1,0)");
    EXPECT_EQ(seen[1], "assimilation.sees(7,0)");
    EXPECT_EQ(seen[22], "assimilation.sees(7,0)");
    EXPECT_EQ(seen[23], "assimilation.sees(7,1)");
}

TEST_F(ApplicationTest, PhenologyStepIsTheEvapotranspirationStepOrTheRunsOwn) {
    // An active evapotranspiration model decides with its own step of 30. When it is inactive its
    // step is ignored, even if set, and the run step of 60 counts. A run step of 0 stands for
    // whole hours and also gives 60.
    struct Case {
        bool evapotranspiration;
        int evapotranspirationStep;
        const char* runStep;
        int expected;
    } cases[] = {{true, 30, "60", 30}, {false, 30, "60", 60}, {false, 0, "60", 60}, {false, 0, "0", 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("run step ") + c.runStep);
        // Rebuilds the fixture by hand, because the replacements below need an unedited
        // minimal.ini for each case.
        TearDown();
        SetUp();
        replaceIn(dir / "minimal.ini", "timestep = $time", std::string("timestep = ") + c.runStep);
        // Without a step the model time is given by whole hours.
        if (std::string(c.runStep) == "0")
            replaceIn(dir / "minimal.ini",
                      "startminute = 0\nstarthour = 1\nstartday = 1\nstartmonth = 1\nstartyear = 2001\n"
                      "endminute = 0\nendhour = 24\nendday = 1\nendmonth = 1\nendyear = 2001\n",
                      "1\n1\n1\n2001\n24\n1\n1\n2001\n");
        Behaviour b;
        b.evapotranspirationActive = c.evapotranspiration;
        b.evapotranspirationStep = c.evapotranspirationStep;
        try {
            initWith(b);
        } catch (int code) {
            FAIL() << code << "\n" << console.str();
        }
        EXPECT_EQ(application->phenologyStepLength(), c.expected);
    }
}

TEST_F(ApplicationTest, TracersAreSetUpInTheirOrderAfterTheGroundwaterModel) {
    Behaviour b;
    b.tracerModulesActive = true;
    b.unsaturatedZoneActive = true;
    b.surfaceRoutingActive = true;
    initWith(b);
    Journal order;
    // Keeps the set-up calls and the two creation marks that frame them. The comparison is exact,
    // so a missing, repeated or moved call fails.
    for (const std::string& e : journal)
        if (e.ends_with(".initTracers") || e == "make.gw" || e == "make.routing") order.push_back(e);
    EXPECT_EQ(order, (Journal{"make.gw", "irrigation.initTracers", "snow.initTracers", "interception.initTracers",
                              "silting.initTracers", "gw.initTracers", "soil.initTracers", "surface.initTracers",
                              "make.routing"}));
}

TEST_F(ApplicationTest, FailedTracerSetUpStopsTheInitialisationWithItsCode) {
    Behaviour b;
    b.tracerModulesActive = true;
    // Soil tracers follow those of the groundwater model, so this model must be active for the
    // missing soil call to prove the stop.
    b.unsaturatedZoneActive = true;
    b.tracerFailureAt = "gw";
    b.tracerFailure = 12;
    try {
        initWith(b);
        // FAIL returns from the test and throws no int, so the handler below cannot swallow it.
        FAIL() << "init did not fail";
    } catch (int code) {
        EXPECT_EQ(code, 12);
    }
    // The failing call itself is in the journal; nothing behind it in the order may be.
    EXPECT_EQ(only(journal, "gw.initTracers").size(), 1u);
    EXPECT_TRUE(only(journal, "soil.initTracers").empty());
    EXPECT_TRUE(only(journal, "make.routing").empty());
    EXPECT_NE(console.str().find("exceptions in ModellApplication::init() caught!"), std::string::npos);
}

}  // namespace
}  // namespace apptest
