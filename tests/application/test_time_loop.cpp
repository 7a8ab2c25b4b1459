// The order of the module calls of the time loop, the sub-step loop, the end
// test, spin-up passes and an early end, recorded with test doubles on the
// configuration fixture.

#include <csignal>
#include <string>
#include <tuple>
#include <vector>

#include "application_test_support.h"

namespace apptest {
namespace {

// Minute, hour, day, month and year, as the test doubles append them to a call's name. Being a
// std::string, it lets the loops below join a plain literal to it with +.
const std::string D = "(0,1,1,1,2001)";  // the date of record 1

// One step of the fixture (two interpolators, two sub-steps) with snow and
// interception in the given order.
Journal expectedStep(bool interceptionFirst) {
    // The station values are corrected before any interpolation, both interpolators finish before
    // the regional and assimilation calls, and the result grids are written only after those.
    // Entries without D stand for calls recorded without a date.
    Journal step = {"precipitation.correctStationValues",
                    "interpolator.temperature.interpolate" + D,
                    "interpolator.precipitation.interpolate" + D,
                    "regional.computeStep" + D,
                    "assimilation.assimilate" + D,
                    "interpolator.temperature.writeResultGrid",
                    "interpolator.precipitation.writeResultGrid",
                    "regional.writeOutput",
                    "radiation.computeStep" + D,
                    "et.computePotential" + D,
                    "irrigation.computeStep" + D,
                    "et.computeSnowEvaporation" + D};
    // Only this pair changes places between the two orders; everything before and after it stays
    // the same, so one list serves all interception methods.
    if (interceptionFirst) {
        step.push_back("interception.computeStep" + D);
        step.push_back("snow.computeStep" + D);
    } else {
        step.push_back("snow.computeStep" + D);
        step.push_back("interception.computeStep" + D);
    }
    for (const char* e : {"silting.computeStep", "soil.beginStep", "surface.beginStep", "et.beginReal",
                          "gw.setStepDate"})
        step.push_back(e + D);
    // Within a sub-step the four models take turns, so the groundwater's first sub-step comes
    // before the soil's second. The special output follows each sub-step as (1,j), here (1,1) and
    // (1,2), whereas the call that closes the whole step is (0,0).
    for (int j = 1; j <= 2; ++j) {
        for (const char* e : {"soil.computeSubStep", "surface.computeSubStep", "et.computeSubStep", "gw.computeSubStep"})
            step.push_back(e + D);
        step.push_back("special.writeStep(1," + std::to_string(j) + ")" + D);
    }
    step.push_back("snow.finishStep" + D);
    step.push_back("soil.computeMaxPumping");
    for (const char* e : {"soil.finishStep", "surface.finishStep", "et.finishReal", "gw.finishStep",
                          "routing.routeTimeStep"})
        step.push_back(e + D);
    step.push_back("special.writeStep(0,0)" + D);
    // Reading ahead comes last, after all output of the step, and is expected of each interpolator
    // even when the step just done was the final one.
    step.push_back("interpolator.temperature.readNextRecord");
    step.push_back("interpolator.precipitation.readNextRecord");
    return step;
}

// The tuple holds the interception method put into the test double and whether interception is
// then expected to run before snow.
class TimeLoop : public ApplicationTest, public ::testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(TimeLoop, OneStepCallsEveryModuleInItsOrderWithInterceptionSwitching) {
    const auto [method, interceptionFirst] = GetParam();
    // With a single sub-step the journal could not show whether the sub-step calls alternate
    // between the models or run model by model; two make the difference visible.
    replaceIn(dir / "minimal.ini", "1   # sub-steps", "2   # sub-steps");
    Behaviour b;
    b.interceptionMethod = method;
    initWith(b);
    EXPECT_EQ(application->isInterceptionFirst(), interceptionFirst);
    EXPECT_EQ(application->getSubStepCount(), 2);
    // The snow model links its input by the order, and interception running
    // first takes the snow model's transition zone and threshold temperature.
    EXPECT_EQ(only(journal, "snow.linkInputGrids"), Journal{interceptionFirst ? "snow.linkInputGrids(1)"
                                                                              : "snow.linkInputGrids(0)"});
    EXPECT_EQ(factory->interceptionModel->snowTransitionZone, interceptionFirst ? 2.0 : 0.0);
    EXPECT_EQ(factory->interceptionModel->snowThresholdTemperature, interceptionFirst ? 0.5 : 0.0);

    // Initialization has journalled its own calls; without clearing them the comparison of the
    // whole journal below would fail.
    journal.clear();
    EXPECT_EQ(application->run(), 0);
    // The complete journal is compared, so an extra, missing or swapped call fails the test, as
    // would a second time step.
    EXPECT_EQ(journal, expectedStep(interceptionFirst));
}

// Methods 10 and 11 lie on either side of the switch: 10 still leaves snow first, 11 puts
// interception first.
INSTANTIATE_TEST_SUITE_P(InterceptionMethods, TimeLoop,
                         ::testing::Values(std::make_tuple(0, false), std::make_tuple(2, false),
                                           std::make_tuple(10, false), std::make_tuple(11, true),
                                           std::make_tuple(21, true)));

TEST_F(ApplicationTest, ConstructionFollowsTheFixedOrder) {
    initWith(Behaviour{});
    const Journal expected = {"make.interpolator.temperature",
                              "make.interpolator.precipitation",
                              "make.regional",
                              "make.precipitation",
                              "make.radiation",
                              "make.et",
                              "make.snow",
                              "make.interception",
                              "make.silting",
                              "make.soil",
                              "make.surface",
                              "make.irrigation",
                              "make.gw",
                              "make.routing",
                              "make.special",
                              "make.assimilation"};
    EXPECT_EQ(only(journal, "make."), expected);
    EXPECT_EQ(application->getVariableCount(), 2);
    EXPECT_NE(console.str().find("end of initialization reached..."), std::string::npos);
    // The signal handlers reach the eight models' floating-point flags.
    for (auto* flag : application->signalFlags().fpeFlags) EXPECT_NE(flag, nullptr);
    // The address is compared, not the value: a signal handler has to set the very variable the
    // application's loop reads.
    EXPECT_EQ(application->signalFlags().runCommand, &application->runCommand);
}

// With no interpolator there is no record to supply a date or an end of the period, so the loop
// stops after one step and passes -9999 for all five date fields.
TEST_F(ApplicationTest, RunWithoutInterpolatorMakesOneStepWithoutDate) {
    replaceIn(dir / "minimal.ini", "[meteo_data_count]\n2", "[meteo_data_count]\n0");
    initWith(Behaviour{});
    EXPECT_TRUE(only(journal, "make.interpolator").empty());
    journal.clear();
    EXPECT_EQ(application->run(), 0);
    EXPECT_EQ(only(journal, "radiation.computeStep"), Journal{"radiation.computeStep(-9999,-9999,-9999,-9999,-9999)"});
    EXPECT_EQ(only(journal, "routing.routeTimeStep").size(), 1u);
}

TEST_F(ApplicationTest, AnyModeArgumentRunsRoutingOnly) {
    initWith(Behaviour{}, {"-mode:whatever"});
    EXPECT_TRUE(application->isRoutingOnly());
    EXPECT_EQ(application->getVariableCount(), 0);
    EXPECT_TRUE(only(journal, "make.interpolator").empty());
    // The fixed order builds 16 modules; without the two interpolators 14 remain.
    EXPECT_EQ(only(journal, "make.").size(), 14u);  // every other module is still built
    journal.clear();
    EXPECT_EQ(application->run(), 0);
    EXPECT_TRUE(only(journal, "interpolator").empty());
    // The date of the stored runoff table; the routing's table is at its end.
    EXPECT_EQ(only(journal, "routing.routeTimeStep"), Journal{"routing.routeTimeStep(-9999,-9999,-9999,-9999,-9999)"});
}

// Spin-up: switch, repeat count, steps run, repetition messages.
struct SpinUpCase {
    int spinUpSwitch;
    int repeatCnt;
    int steps;
    int repetitions;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SpinUpCase; it makes failure messages name the case.
void PrintTo(const SpinUpCase& c, std::ostream* os) {
    *os << "switch " << c.spinUpSwitch << ", repeatCnt " << c.repeatCnt;
}

class SpinUp : public ApplicationTest, public ::testing::WithParamInterface<SpinUpCase> {};

TEST_P(SpinUp, PassesOverThePeriod) {
    const SpinUpCase c = GetParam();
    Behaviour b;
    b.records = 3;
    b.spinUp = {c.spinUpSwitch, 0, c.repeatCnt};
    initWith(b);
    journal.clear();
    // The step observer hears of every completed step, counted over the passes.
    std::vector<int> observed;
    // The check inside the callback runs while the loop is under way: at the call for step n the
    // journal must already hold n routing calls, which shows that the observer is told after the
    // routing of that step.
    application->setStepObserver([&](int completed) {
        observed.push_back(completed);
        EXPECT_EQ(only(journal, "routing.routeTimeStep").size(), static_cast<std::size_t>(completed));
    });
    EXPECT_EQ(application->run(), 0);
    const Journal steps = only(journal, "interpolator.temperature.interpolate");
    // These are assertions because the loops below index both lists up to c.steps and would read
    // past the end of a shorter one.
    ASSERT_EQ(static_cast<int>(steps.size()), c.steps);
    ASSERT_EQ(static_cast<int>(observed.size()), c.steps);
    for (int s = 0; s < c.steps; ++s) EXPECT_EQ(observed[static_cast<std::size_t>(s)], s + 1);
    // Every pass runs over the records 1..3 again.
    for (int s = 0; s < c.steps; ++s)
        EXPECT_EQ(steps[static_cast<std::size_t>(s)],
                  "interpolator.temperature.interpolate(0," + std::to_string(s % 3 + 1) + ",1,1,2001)");
    // The first pass needs no rewind, so there is one fewer than there are passes: three passes
    // rewind twice.
    EXPECT_EQ(static_cast<int>(only(journal, "interpolator.precipitation.rewindInput").size()), c.repetitions);
    EXPECT_EQ(static_cast<int>(countOf(console.str(), "SpinUp reached end of defined time range")), c.repetitions);
    if (c.repetitions == 2) {
        EXPECT_NE(console.str().find("SpinUp reached end of defined time range for run #1, resetting inputs and "
                                     "starting again now (repetition 2 of 3)"),
                  std::string::npos);
        EXPECT_NE(console.str().find("for run #2, resetting inputs and starting again now (repetition 3 of 3)"),
                  std::string::npos);
    }
}

// Three records in three passes give 9 steps and 2 repetitions. With switch 1 a count of 0 runs no
// step at all, while with switches 2 and 0 the count of 3 has no effect and the period runs once.
INSTANTIATE_TEST_SUITE_P(SwitchAndRepeatCount, SpinUp,
                         ::testing::Values(SpinUpCase{1, 3, 9, 2}, SpinUpCase{1, 1, 3, 0}, SpinUpCase{1, 0, 0, 0},
                                           SpinUpCase{2, 3, 3, 0}, SpinUpCase{0, 3, 3, 0}));

// Undisturbed, three records and a repeat count of 3 would give 9 steps. The request is set before
// run, so the menu already asks in the first step, and the early end must also cancel the
// remaining passes.
TEST_F(ApplicationTest, CtrlCEndsTheRunAfterThisStepAndNoSpinUpPassUndoesIt) {
    Behaviour b;
    b.records = 3;
    b.spinUp = {1, 0, 3};
    initWith(b);
    journal.clear();
    std::istringstream answer("1\n");  // the menu's choice: end with this step
    application->setCommandInput(answer);
    application->runCommand = 1;  // what the SIGINT handler does
    EXPECT_EQ(application->run(), 99);
    EXPECT_EQ(only(journal, "interpolator.temperature.interpolate").size(), 1u);
    EXPECT_EQ(only(journal, "interpolator.temperature.setEndToCurrentRecord").size(), 1u);
    EXPECT_TRUE(only(journal, "interpolator.temperature.rewindInput").empty());
    // The step still ran to its end with all outputs.
    EXPECT_EQ(only(journal, "special.writeStep(0,0)").size(), 1u);
}

TEST_F(ApplicationTest, RealSigintThroughTheHandlerEndsTheRunWith99) {
    Behaviour b;
    b.records = 3;
    initWith(b);
    journal.clear();
    std::istringstream answer("1\n");  // the menu's choice: end with this step
    application->setCommandInput(answer);
    // The order matters: the handler needs the application's flags to mark the request, and it
    // must be installed before the signal is raised, since the default action of SIGINT would end
    // the test process.
    setCurrentApplication(&application->signalFlags());
    installCtrlCHandler();
    std::raise(SIGINT);  // the program's handler marks the request only
    EXPECT_EQ(application->runCommand, 1);
    const int code = application->run();
    // The global pointer refers to flags of this test's application, so it is cleared before the
    // fixture goes away; resetting the handler keeps it out of later tests.
    setCurrentApplication(nullptr);
    resetCtrlCHandler();
    EXPECT_EQ(code, 99);
    EXPECT_EQ(only(journal, "interpolator.temperature.interpolate").size(), 1u);
}

TEST_F(ApplicationTest, ModuleFailureInTheLoopPassesItsCodeOn) {
    Behaviour b;
    // Makes the snow double's step fail with code 42. The run has to log the failure and still let
    // the same integer reach the caller.
    b.snowStepFailure = 42;
    initWith(b);
    journal.clear();
    try {
        application->run();
        FAIL() << "run did not fail";
    } catch (int code) {
        EXPECT_EQ(code, 42);
    }
    EXPECT_NE(console.str().find("Exception in Modellapplication::run() caught!"), std::string::npos);
    // Snow runs before interception here, so an interception call in the journal would mean that
    // the step went on after the failure.
    EXPECT_TRUE(only(journal, "interception.computeStep").empty());
}

}  // namespace
}  // namespace apptest
