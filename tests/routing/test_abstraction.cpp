// Abstractions: the amount of a step by mode against hand-computed values,
// the unit conversion of the element's values, the errors of the element and
// its files, and abstractions in routed steps (from a dated table, moved to
// an internal inflow of another description, drawn from a reservoir).

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "routing/abstraction.h"
#include "routing_test_support.h"

namespace {

using namespace routingtest;

bool has(const testsupport::CapturedLog& log, const std::string& text) {
    return log.text().find(text) != std::string::npos;
}

// Runs the element's text through the reader as the control file would and keeps whatever int it
// throws, so a test can check both the code and the logged message. The log and the scratch
// directory are declared before the abstraction, so they outlive it on destruction; the settings
// give it a logger from the one and an output path in the other.
struct Element {
    testsupport::CapturedLog log;
    testsupport::TemporaryDirectory dir;
    AL_class a;
    // Stays 0 when the text was accepted; exceptions other than int pass through the constructor
    // and fail the test.
    int thrown = 0;
    // area km2, step minutes; text: the element's text after "AL" and its code.
    Element(const std::string& text, double area = 4.0, double step = 60.0) {
        // The area and the step length must be set before the text is read, since a residual flow
        // or maximum given as a rate is stored in mm per step. The abstraction's code 7, passed
        // below, returns in the messages, the table header and the name of the rule section.
        AbstractionSettings s;
        s.logger = log.get();
        s.subbasin = 1;
        s.area = area;
        s.stepMinutes = step;
        s.outputDirectory = dir.path().string() + "/";
        a.initialize(s);
        try {
            a.readMode("control.ini", 7, text, 0, 2001, 6, 1, 0, 0);
        } catch (int code) {
            thrown = code;
        }
    }
    // The total is a by-value copy, so what one call adds to it does not reach the next, and each
    // call starts from the total it is given. The date is the same in every call except for the
    // month.
    double take(double available, double total = 0.0, int month = 6) {
        return a.computeAbstraction(nullptr, available, total, available, 2001, month, 1, 1, 0);
    }
};

TEST(Abstraction, FractionAboveTheResidualFlowIsCappedByTheMaximum) {
    Element e(" (mode = intern Qres = 2, fraction = 0.5, Qmax = 10 mm)");
    ASSERT_EQ(e.thrown, 0) << e.log.text();
    // residual 2 mm, fraction 0.5, maximum 10 mm
    struct Case {
        double available, before, expected;
    };
    // Traced: (12 - 2) * 0.5 = 5; (3 - 2) * 0.5 = 0.5; 1 lies below the residual flow and gives 0;
    // (30 - 2) * 0.5 = 14 is cut to 10. With 9 mm already taken, 1 mm is left of the 5, which both
    // 10 - 9 and 12 - 2 - 9 give.
    for (const Case& c : {Case{12, 0, 5}, Case{3, 0, 0.5}, Case{1, 0, 0}, Case{30, 0, 10}, Case{12, 9, 1}}) {
        double total = c.before;
        // The call adds its result to the total it receives by reference, which is how several
        // abstractions of one step share the same flow.
        const double r = e.a.computeAbstraction(nullptr, c.available, total, c.available, 2001, 6, 1, 1, 0);
        EXPECT_DOUBLE_EQ(r, c.expected) << c.available << " after " << c.before;
        EXPECT_DOUBLE_EQ(total, c.before + c.expected);
    }
}

TEST(Abstraction, UnitWordDecidesWhetherResidualAndMaximumAreRates) {
    // Daily steps over 172.8 km2: 1 m3/s is 86400 m3, 0.5 mm.
    Element rates(" (mode = extern out7.txt Qres = 2 fraction = 1 Qmax = 4 m3/s)", 172.8, 1440.0);
    ASSERT_EQ(rates.thrown, 0) << rates.log.text();
    // 2 m3/s * 86400 s over 172.8e6 m2 is 1 mm, and the maximum of 4 m3/s becomes 2 mm in the same
    // way. The one unit word at the end of the text applies to both values.
    EXPECT_NEAR(rates.a.residualFlow, 1.0, 1e-12);
    EXPECT_NEAR(rates.a.maximum, 2.0, 1e-12);
    EXPECT_NEAR(rates.a.m3sToMm(1.0) * 172.8 / 86.4, 1.0, 1e-12);
    EXPECT_NEAR(rates.a.mmToM3s(rates.a.m3sToMm(3.0)), 3.0, 1e-7);
    // Other spellings count as rates too, with the closing bracket attached to the unit or absent.
    for (const char* unit : {"m^3/s)", "m3s"}) {
        Element other(std::string(" (mode = intern Qres = 2 fraction = 1 Qmax = 4 ") + unit, 172.8, 1440.0);
        EXPECT_NEAR(other.a.maximum, 2.0, 1e-12) << unit;
    }
    // With mm the numbers are already depths per step and are stored as written, whatever the area
    // and step.
    Element millimetres(" (mode = intern Qres = 2 fraction = 1 Qmax = 4 mm)", 172.8, 1440.0);
    EXPECT_DOUBLE_EQ(millimetres.a.residualFlow, 2.0);
    EXPECT_DOUBLE_EQ(millimetres.a.maximum, 4.0);
}

TEST(Abstraction, ExternalModesWriteTheirTableHeaderAndRows) {
    // Only steps shorter than an hour get a minute column. The row is added with minute 30 both
    // times, and the hourly table drops it.
    for (const double step : {60.0, 30.0}) {
        Element e(" (mode = extern_with_rule) out7.txt)", 4.0, step);
        ASSERT_EQ(e.thrown, 0) << e.log.text();
        EXPECT_EQ(e.a.mode, AL_class::externWithRule);
        e.a.addOutputRow(2001, 6, 1, 3, 30, {2.5});
        // The rows are read back from disk only after this flush, which also leaves the message
        // checked below in the log.
        e.a.flushOutput(1);
        const std::string head = step < 60.0 ? "YY\tMM\tDD\tHH\tmm\tm^3/s" : "YY\tMM\tDD\tHH\tm^3/s";
        const std::string row = step < 60.0 ? "2001\t 6\t 1\t 3\t30\t2.5\n" : "2001\t 6\t 1\t 3\t2.5\n";
        // The column heading stands twice, with the abstraction's name between, before the first
        // row.
        EXPECT_EQ(testsupport::readFile(e.dir.file("out7.txt")), head + "\nabstraction_7\n" + head + "\n" + row);
        EXPECT_TRUE(has(e.log, "flushing to disk: ")) << e.log.text();
    }
}

TEST(Abstraction, ElementErrorsStopWithTheirCodes) {
    // The code tells the kind of failure: 44 an unknown mode, 37 a file that does not open, 38 a
    // file whose contents do not serve, 17 a value refused in the element itself.
    Element unknown(" (mode = foo) ");
    EXPECT_EQ(unknown.thrown, 44);
    EXPECT_TRUE(has(unknown.log, "the modus \"foo\" is not supported for abstraction 7")) << unknown.log.text();

    Element noFile(" (mode = from_file input_file = /nonexistent/q.txt column = 5 output = out.txt)");
    EXPECT_EQ(noFile.thrown, 37);
    EXPECT_TRUE(has(noFile.log, "error opening /nonexistent/q.txt for abstraction 7")) << noFile.log.text();

    testsupport::TemporaryDirectory dir;
    // The run starts at hour 0 but the first row is for hour 5, so the table does not cover the
    // start.
    testsupport::writeFile(dir.file("late.txt"), "YY MM DD HH value\n2001 6 1 5 2.0\n2001 6 1 6 2.0\n");
    Element late(" (mode = from_file input_file = " + dir.file("late.txt").string() +
                 " column = 5 output = out.txt)");
    EXPECT_EQ(late.thrown, 38);
    EXPECT_TRUE(has(late.log, "starting date 1.6.2001, 0. h in ")) << late.log.text();
    // A rate that is no number is named as written, at its line.
    testsupport::writeFile(dir.file("typo.txt"), "YY MM DD HH value\n2001 6 1 0 0.015OOO\n2001 6 1 1 2.0\n");
    Element typo(" (mode = from_file input_file = " + dir.file("typo.txt").string() + " column = 5 output = out.txt)");
    EXPECT_EQ(typo.thrown, 38);
    EXPECT_TRUE(has(typo.log, "typo.txt for abstraction 7, line 2: value 1 = \"0.015OOO\" is not a number"))
        << typo.log.text();

    // Values outside what they mean: 17 naming the element, the key and the value.
    const struct {
        const char* text;
        const char* message;
    } refused[] = {
        {" (mode = intern Qres = nan, fraction = 0.5, Qmax = 10 mm)",
         "control.ini, [routing_model] TG 1, AL 7: residual flow = nan is not a finite number; allowed: [0, inf)"},
        {" (mode = intern Qres = 2, fraction = 1.5, Qmax = 10 mm)", "AL 7: fraction = 1.5 is out of range; allowed: [0, 1]"},
        {" (mode = extern out7.txt Qres = 2 fraction = 1 Qmax = -4 m3/s)", "AL 7: maximum abstraction = -4 is out of range"},
        {" (mode = from_file input_file = q.txt column = 2e9 output = out.txt)",
         "AL 7: column = 2000000000 is out of range; allowed: whole number in [1, 100000]"},
        {" (mode = extern out7.txt Qres = 2abc fraction = 1 Qmax = 4 m3/s)", "AL 7: residual flow = 2abc is not a number"},
        {" (mode = extern out7.txt Qres = 2 fraction = 0,5 Qmax = 4 m3/s)", "AL 7: fraction = 0,5 is not a number"},
        // A key's value is the word after its own "=", not one further on.
        {" (mode = from_file input_file = q.txt column = five output = taken.txt)",
         "AL 7: column = five is not a number; allowed: whole number in [1, 100000]"},
    };
    // A fresh element for each text keeps the logs apart, so a message can only come from its own
    // case. The file q.txt is never created, yet the code is 17 and not 37: the column is checked
    // before the file is opened.
    for (const auto& r : refused) {
        Element e(r.text);
        EXPECT_EQ(e.thrown, 17) << r.text;
        EXPECT_TRUE(has(e.log, r.message)) << e.log.text();
    }
}

TEST(Abstraction, MissingTableValuesAbstractNothing) {
    testsupport::TemporaryDirectory dir;
    testsupport::writeFile(dir.file("q.txt"),
                           "YY MM DD HH value\n2001 6 1 0 1.0\n2001 6 1 1 -9999\n2001 6 1 2 -9998\n2001 6 1 3 20\n");
    // 1 m3/s over 4 km2 and one hour is 0.9 mm.
    Element e(" (mode = from_file input_file = " + dir.file("q.txt").string() + " column = 5 output = out5.txt)");
    ASSERT_EQ(e.thrown, 0) << e.log.text();
    // Each call uses up one row of the table: the date passed is the same all four times, yet the
    // values follow the file's order. The four expectations therefore depend on their sequence.
    EXPECT_NEAR(e.take(5.0), 0.9, 1e-9);
    // Both -9999 and -9998 count as missing and give exactly 0, not a negative abstraction.
    EXPECT_EQ(e.take(5.0), 0.0);
    EXPECT_EQ(e.take(5.0), 0.0);
    // 20 m3/s would be 18 mm: limited to what flows.
    EXPECT_DOUBLE_EQ(e.take(5.0), 5.0);
    // A column outside the table, or among its dates, is refused: it would
    // abstract nothing unnoticed.
    struct Column {
        const char* column;
        int code;
        std::string message;
    };
    // Column 4 is still a date and fails the general range before the file matters, with 17.
    // Column 9 passes that range and is refused only against the file's single value column, with
    // 38.
    for (const Column& c : {Column{"9", 38, "q.txt with 1 value column): column = 9 is out of range; allowed: [5, 5]"},
                            Column{"4", 17, "AL 7: column = 4 is out of range; allowed: [5, 100000]"}}) {
        Element outside(" (mode = from_file input_file = " + dir.file("q.txt").string() + " column = " + c.column +
                        " output = o.txt)");
        EXPECT_EQ(outside.thrown, c.code) << outside.log.text();
        EXPECT_TRUE(has(outside.log, c.message)) << outside.log.text();
    }
}

TEST(Abstraction, RuleSectionsAreRequiredAndNeedRows) {
    struct Case {
        const char* section;
        const char* message;
    };
    for (const Case& c : {Case{"[other]\n1\n", "section [abstraction_rule_abstraction_7] not found in control file"},
                          Case{"[abstraction_rule_abstraction_7]\n0\n",
                               "[abstraction_rule_abstraction_7] in control.ini, line 2: the rule table of an abstraction needs"}}) {
        // The mode alone is accepted without a rule table; the table comes from a separate
        // readRules call, which throws 34 both for a missing section and for one with no rows.
        Element e(" (mode = intern_with_rule)");
        std::istringstream in(c.section);
        EXPECT_TRUE(testsupport::throwsCode([&] { e.a.readRules(in, "control.ini"); }, 34)) << c.section;
        EXPECT_TRUE(has(e.log, c.message)) << e.log.text();
    }
}

TEST(Abstraction, RuleOverTheAvailableFlowInterpolatesItsTable) {
    Element e(" (mode = extern_with_rule out.txt)");
    // Flow 0 .. 10 m3/s takes 0 .. 2 m3/s; above 10 m3/s the last value.
    std::istringstream in("[abstraction_rule_abstraction_7]\n2\n0 0\n10 2\n\n");
    e.a.readRules(in, "control.ini");
    // Over 4 km2 and an hour, 1 m3/s is 0.9 mm: 5 m3/s available is 4.5 mm.
    const double available = e.a.m3sToMm(5.0);
    // The flow is turned into m3/s for the table and the result back into mm: 4.5 mm is 5 m3/s,
    // halfway between the rows, which gives 1 m3/s or 0.9 mm.
    EXPECT_NEAR(e.take(available), e.a.m3sToMm(1.0), 1e-6);
    // 20 m3/s lies beyond the last row, so the table's 2 m3/s holds instead of an extrapolated 4.
    EXPECT_NEAR(e.take(e.a.m3sToMm(20.0)), e.a.m3sToMm(2.0), 1e-6);
    // The step total of an earlier abstraction limits it.
    EXPECT_NEAR(e.take(available, available - 0.1), 0.1, 1e-9);
}

TEST(Abstraction, RuleWithoutTargetCapTakesNothingForADescriptionWithTributaries) {
    Element e(" (mode = intern_with_rule)");
    std::istringstream in("[abstraction_rule_abstraction_7]\n2\n0 0\n10 2\n");
    e.a.readRules(in, "control.ini");
    RunoffArray routing(1, std::vector<double>(4, 1.0));
    double total = 0.0;
    // Before the connection the rule does take water: 5 mm over 4 km2 in an hour is 5.56 m3/s, a
    // fifth of that is 1.11 m3/s, or 1 mm.
    EXPECT_GT(e.a.computeAbstraction(&routing, 5.0, total, 5.0, 2001, 6, 1, 1, 0), 0.0);
    e.a.connectToInflow(2, 10.0, 1.0, 3, 10.0);
    // The first call raised the total; resetting it makes sure the 0 below comes from the
    // connection and not from flow already used up.
    total = 0.0;
    EXPECT_EQ(e.a.computeAbstraction(&routing, 5.0, total, 5.0, 2001, 6, 1, 1, 0), 0.0);
}

TEST(Abstraction, ReservoirRuleIsGatedByWeekdayAndHours) {
    Element gated(" (mode = intern_with_rule_from_reservoir)");
    std::istringstream in("[abstraction_rule_abstraction_7]\n2\n0 0\n1000 4\nWeekDays = 12345\nstart_hour = 6\n"
                          "stop_hour = 18\n");
    gated.a.readRules(in, "control.ini");
    // 4 June 2001 is a Monday, 9 June a Saturday.
    EXPECT_DOUBLE_EQ(gated.a.evaluateReservoirRule(nullptr, 500, 2001, 6, 4, 12, 0), 2.0);
    // Hour 20 lies after the stop hour on an allowed weekday, while the next check has an allowed
    // hour on a day missing from 12345, where 1 stands for Monday. Either condition alone closes
    // the rule.
    EXPECT_EQ(gated.a.evaluateReservoirRule(nullptr, 500, 2001, 6, 4, 20, 0), 0.0);
    EXPECT_EQ(gated.a.evaluateReservoirRule(nullptr, 500, 2001, 6, 9, 12, 0), 0.0);
    // A date of zeros also gives nothing, although the volume would yield 2.
    EXPECT_EQ(gated.a.evaluateReservoirRule(nullptr, 500, 2001, 0, 0, 0, 0), 0.0);
    Element ungated(" (mode = intern_with_rule_from_reservoir)");
    std::istringstream plain("[abstraction_rule_abstraction_7]\n2\n0 0\n1000 4\n");
    ungated.a.readRules(plain, "control.ini");
    // Without the weekday and hour lines the rule stays closed. Seven consecutive days cover each
    // weekday, and the inner loop each hour.
    for (int day = 1; day <= 7; ++day)
        for (int hour = 0; hour < 24; ++hour)
            EXPECT_EQ(ungated.a.evaluateReservoirRule(nullptr, 500, 2001, 6, day, hour, 0), 0.0) << day << " " << hour;
}

// ---- in routed steps ----------------------------------------------------------------

TEST(AbstractionRouting, TableValuesLeaveTheOutletAndAreWritten) {
    RoutingScene scene({{1, 1}, {1, 1}});
    testsupport::writeFile(scene.dir.file("q.txt"), "YY MM DD HH value\n2001 6 1 0 2\n2001 6 1 1 2\n2001 6 1 2 2\n");
    RoutingSection s;
    s.descriptions = "TG 1 (AE=4, AF=1)\nAL 3 (mode = from_file input_file = " + scene.dir.file("q.txt").string() +
                     " column = 5 output = taken.txt)\n";
    int code = 0;
    auto routing = scene.build(s, code);
    ASSERT_EQ(code, 0) << scene.log.text();
    // The second index is the subbasin code, so the vector has one element more than the largest
    // code.
    RunoffArray qg(1, std::vector<double>(2, 10.0));
    routing->setTotalRunoff(&qg);
    routing->initializeRouting();
    for (int h = 0; h < 3; ++h) {
        // Each step starts again from the 10 mm of runoff, so the expected input stays at 8.2 mm
        // instead of falling from hour to hour.
        routing->routeTimeStep(0, h, 1, 6, 2001);
        // 2 m3/s over 4 km2 in an hour: 1.8 mm of the 10 mm.
        EXPECT_NEAR(routing->getRoutingInput()[0][1], 10.0 - 1.8, 1e-6) << h;
    }
    routing->releaseModule();
    const std::string taken = scene.file("taken.txt");
    // The table holds the rate in m3/s as taken, 2 in each of the three rows, not the 1.8 mm used
    // in the routing.
    EXPECT_EQ(testsupport::countOf(taken, "\t2\n"), 3u) << taken;
    EXPECT_NE(taken.find("abstraction_3\n"), std::string::npos) << taken;
}

TEST(AbstractionRouting, InternalAbstractionFeedsTheInflowOfAnotherDescription) {
    // Subbasin 1 (2 km2) takes half of the flow above 1 mm of subbasin 2 (2 km2).
    RoutingScene scene({{1, 1, 2, 2}});
    RoutingSection s;
    s.descriptions = "TG 2 (AE=2, AF=1)\nAL 1 (mode = intern Qres = 1 fraction = 0.5 Qmax = 100 mm)\n"
                     "TG 1 (AE=2, AF=1)\nZL 1 (mode = intern " + channelValues(0.01, 0.01, 5, 50, 2, 30, 20, 0.001, 10, 2) +
                     "\n";
    int code = 0;
    auto routing = scene.build(s, code);
    ASSERT_EQ(code, 0) << scene.log.text();
    RunoffArray qg(1, std::vector<double>(3, 0.0));
    // Only subbasin 2 has runoff, so whatever reaches subbasin 1 must have come through the
    // internal inflow.
    qg[0][2] = 5.0;
    routing->setTotalRunoff(&qg);
    routing->initializeRouting();
    double received = 0.0;
    // Two days, with the hour and the day derived from h, give the inflow channel time to fill;
    // only the last value received is compared.
    for (int h = 0; h < 48; ++h) {
        routing->routeTimeStep(0, h % 24, 1 + h / 24, 6, 2001);
        // Subbasin 2 keeps 5 - (5 - 1) * 0.5 = 3 mm.
        EXPECT_NEAR(routing->getRoutingInput()[0][2], 3.0, 1e-9) << h;
        received = routing->getRoutingInput()[0][1];
    }
    routing->releaseModule();
    // 2 mm over 2 km2 arrive over the inflow's 2 km2 (the description's
    // factor 1) once the inflow channel has filled.
    EXPECT_NEAR(received, 2.0, 1e-3) << scene.log.text();
}

TEST(AbstractionRouting, ReservoirRuleDrawsFromTheReservoirWithinItsSubSteps) {
    // Subbasin 2 (2 km2) holds a reservoir of 1e6 m3 that releases nothing
    // by its own rule; its abstraction takes V / 1e6 m3/s on weekdays at any
    // hour and feeds the inflow of subbasin 1.
    RoutingScene scene({{1, 1, 2, 2}});
    RoutingSection s;
    s.descriptions = "TG 2 (AE=2, AF=1)\nAL 1 (mode = intern_with_rule_from_reservoir)\n"
                     "SP 1 file = sp.stat V0 = 1000000 C0 = 0 0 0 0 0 0 0 0 0\n"
                     "TG 1 (AE=2, AF=1)\nZL 1 (mode = intern " +
                     channelValues(0.01, 0.01, 5, 50, 2, 30, 20, 0.001, 10, 2) + "\n";
    // The reservoir's own release is 0 at both ends of its table, and there is no runoff either,
    // so the abstraction is the only thing that changes the volume. Its rule allows each weekday
    // and hour, since without those lines it would take nothing.
    s.after = "end of the routing descriptions\n\n[abstraction_rule_reservoir_1]\n2\n0 0\n1e9 0\n\n"
              "[abstraction_rule_abstraction_1]\n2\n0 0\n2000000 2\nWeekDays = 1234567\nstart_hour = 0\n"
              "stop_hour = 23\n\n";
    int code = 0;
    auto routing = scene.build(s, code);
    ASSERT_EQ(code, 0) << scene.log.text();
    RunoffArray qg(1, std::vector<double>(3, 0.0));
    routing->setTotalRunoff(&qg);
    routing->initializeRouting();
    ReservoirList reservoirs;
    routing->collectReservoirs(reservoirs);
    ASSERT_EQ(reservoirs.size(), 1u);
    const SP_class& r = *reservoirs[0];
    // Descriptions are counted from 1 in the order they are written, not by subbasin code: number
    // 1 is TG 2, which holds the abstraction.
    const AL_class& a = routing->getDescription(1).getAbstraction(1);
    // The volume at the start of the hour is kept apart, because the reference r shows the new
    // state as soon as the step has run.
    double volume = r.volume[0];
    ASSERT_DOUBLE_EQ(volume, 1e6);
    for (int h = 1; h <= 3; ++h) {
        routing->routeTimeStep(0, h, 4, 6, 2001);
        // Sixty sub-steps of 60 s: each takes 60 F / 1e6 of the running volume F.
        const double expected = volume * (1.0 - std::pow(1.0 - 60.0 / 1e6, 60)) / 3600.0;
        // The value is the hour's mean rate in m3/s. Drawing from a shrinking volume gives about
        // 0.9982 in the first hour, where a rate fixed at the starting volume would give 1.
        EXPECT_NEAR(a.values[0], expected, 1e-9) << h;
        EXPECT_NEAR(r.volume[0], volume - 3600.0 * a.values[0], 1e-6) << h;
        // The balance entry holds the amount of this step alone; a running sum would fail from the
        // second hour on.
        EXPECT_NEAR(r.balance[balanceAbstr].m3, 3600.0 * a.values[0], 1e-6) << h;
        volume = r.volume[0];
    }
    routing->releaseModule();
}

}  // namespace
