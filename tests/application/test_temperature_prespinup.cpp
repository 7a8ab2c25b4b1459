// The temperature pre-spin-up on the minimal fixture (hourly records 1..24 h
// of 1 January 2001, temperature and precipitation) with the real
// interpolators: only the temperature steps through the period, its grids
// and statistics rows are written, the unsaturated zone receives every
// step's date, and the run proper starts again at the first record.  The
// soil model's hand-over is a double that notes its calls (and may press
// Ctrl-C); the air-temperature mean of the hand-over is checked alone.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "application/temperature_prespinup.h"
#include "application_test_support.h"
#include "framework/grid_registry.h"

using apptest::Journal;

namespace {

class SoilTemperaturesDouble : public PreSpinUpSoilTemperatures {
public:
    SoilTemperaturesDouble(Journal& j, ModellApplication* a, int hour)
        : PreSpinUpSoilTemperatures(nullptr, true, nullptr, nullptr, 1, 0, 0, -9999.0),
          journal(j),
          application(a),
          ctrlCAtHour(hour) {}
    void accumulatePreSpinUpTemperatures(int mi, int h, int d, int mo, int y) override {
        journal.push_back("accumulate(" + std::to_string(mi) + "," + std::to_string(h) + "," + std::to_string(d) +
                          "," + std::to_string(mo) + "," + std::to_string(y) + ")");
        // What the SIGINT handler does: the menu asks at the next step.
        if (h == ctrlCAtHour) application->runCommand = 1;
    }
    void initSoilTemperaturesFromPreSpinUp() override { journal.push_back("init"); }
    Journal& journal;
    ModellApplication* application;
    int ctrlCAtHour;
};

class PreSpinUpFactory : public ModuleFactory {
public:
    PreSpinUpFactory(Journal& j, int hour) : journal(j), ctrlCAtHour(hour) {}
    std::unique_ptr<PreSpinUpSoilTemperatures> makePreSpinUpSoilTemperatures(Logger&, unsatzonmodellklasse&,
                                                                             GridRegistry&,
                                                                             const SubModelSettings&) override {
        journal.push_back("make");
        return std::make_unique<SoilTemperaturesDouble>(journal, application, ctrlCAtHour);
    }
    Journal& journal;
    int ctrlCAtHour;
    ModellApplication* application = nullptr;
};

class TemperaturePreSpinUp : public apptest::ApplicationTest {
protected:
    // Runs the fixture with "[SpinUp]" on, the pre-spin-up on and repeat
    // passes, both statistics tables written; Ctrl-C after the pre-pass
    // step of ctrlCAtHour (0: never) answered by answer.  Returns the exit code.
    int runWith(int repeat, int ctrlCAtHour = 0, const std::string& answer = "") {
        apptest::replaceIn(dir / "minimal.ini", "[SpinUp]\n0     # spin-up off",
                           "[SpinUp]\n1\n1\n" + std::to_string(repeat) + "\n1\nelevation_model 100 lin");
        apptest::replaceIn(dir / "minimal.ini", "temperature.stat 0", "temperature.stat 1001");
        apptest::replaceIn(dir / "minimal.ini", "precipitation.stat 0", "precipitation.stat 1001");
        auto made = std::make_unique<PreSpinUpFactory>(journal, ctrlCAtHour);
        PreSpinUpFactory* preSpinUpFactory = made.get();
        application = std::make_unique<ModellApplication>(std::move(made));
        preSpinUpFactory->application = application.get();
        arguments = {"rudazare", control};
        argv.clear();
        for (std::string& a : arguments) argv.push_back(a.data());
        application->init(*log, static_cast<int>(argv.size()), argv.data(), 1);
        answers.str(answer);
        application->setCommandInput(answers);
        const int code = application->run();
        application->ClearMemory();
        return code;
    }
    // Data rows of a statistics table of the output directory.
    std::size_t rowsOf(const std::string& table) const {
        return testsupport::countOf(apptest::readFile(dir / "output" / table), "\n2001\t");
    }
    std::vector<std::string> accumulatedHours() const {
        std::vector<std::string> hours;
        for (const std::string& e : journal)
            if (e.rfind("accumulate(", 0) == 0) hours.push_back(e);
        return hours;
    }
    std::istringstream answers;
};

}  // namespace

struct PassCase {
    int repeat;
    std::size_t temperatureRows, precipitationRows;
};

void PrintTo(const PassCase& c, std::ostream* os) { *os << "repeat " << c.repeat; }

class TemperaturePreSpinUpPasses : public TemperaturePreSpinUp, public ::testing::WithParamInterface<PassCase> {};

TEST_P(TemperaturePreSpinUpPasses, StepsOnlyTheTemperatureThenTheRunStartsAtTheFirstRecord) {
    const PassCase c = GetParam();
    EXPECT_EQ(runWith(c.repeat), 0) << console.str();
    const std::vector<std::string> hours = accumulatedHours();
    ASSERT_EQ(hours.size(), 24u);
    for (int h = 1; h <= 24; ++h)
        EXPECT_EQ(hours[static_cast<std::size_t>(h - 1)], "accumulate(0," + std::to_string(h) + ",1,1,2001)");
    EXPECT_EQ(journal.back(), "init");
    EXPECT_EQ(rowsOf("temperature.stat"), c.temperatureRows);
    EXPECT_EQ(rowsOf("precipitation.stat"), c.precipitationRows);
    const std::string text = console.str();
    // Hourly steps end at midnight once: after the record of hour 24.
    EXPECT_EQ(testsupport::countOf(text, "temperature pre-SpinUp "), 1u) << text;
    EXPECT_NE(text.find("temperature pre-SpinUp 1.1.2001 24:0 h "), std::string::npos) << text;
    EXPECT_EQ(testsupport::countOf(text, "pre-SpinUp reached end of defined time range. Soil-temperatures are "
                                         "going to be set now."),
              1u);
}

// One pass adds a row per step to both tables; without a pass only the
// pre-pass has written its temperature rows.
INSTANTIATE_TEST_SUITE_P(Cases, TemperaturePreSpinUpPasses,
                         ::testing::Values(PassCase{1, 48, 24}, PassCase{0, 24, 0}));

TEST_F(TemperaturePreSpinUp, CtrlCChoiceOneEndsThePrePassAndTheRunAtThatRecord) {
    // Ctrl-C after the pre-pass step of hour 9: the menu of step 10 ends
    // the period at hour 10 for every interpolator.
    EXPECT_EQ(runWith(1, 9, "1\n"), 0) << console.str();
    EXPECT_EQ(accumulatedHours().size(), 10u);
    EXPECT_EQ(rowsOf("temperature.stat"), 20u);
    EXPECT_EQ(rowsOf("precipitation.stat"), 10u);
    EXPECT_EQ(console.str().find("FATAL"), std::string::npos) << console.str();
}

TEST(PreSpinUpAirTemperature, MeanOfTheStepsInTheDomainAndNothingWithoutHeatTransfer) {
    testsupport::CapturedLog log;
    GridRegistry registry;
    OwnedGrid zones{nullptr, 1, 2, 1, 2};
    OwnedGrid temperature{nullptr, 1, 2, 1, 2};
    zones[1][1] = 1;
    zones[1][2] = 1;
    zones[2][1] = 1;
    zones[2][2] = -9999;  // outside the domain
    registry[1].grid = zones.rows();
    registry.markUsed(1);
    registry[2].grid = temperature.rows();
    registry[2].gridName = "temperature";
    registry.markUsed(2);
    const RowColumnRange ranges{{0, -1}, {1, 2}, {1, 2}};
    PreSpinUpSoilTemperatures soil(log.get(), true, &registry, &ranges, 1, 2, 2, -9999.0);
    // Three steps: -3, 1.5, 4.5 in cell (1, 1) give 1; cell (1, 2) holds 2
    // at every step; cell (2, 1) misses the first step.
    const double steps[3][3] = {{-3.0, 2.0, -9999.0}, {1.5, 2.0, 6.0}, {4.5, 2.0, 8.0}};
    for (int k = 0; k < 3; ++k) {
        temperature[1][1] = steps[k][0];
        temperature[1][2] = steps[k][1];
        temperature[2][1] = steps[k][2];
        temperature[2][2] = 50.0;
        soil.accumulatePreSpinUpTemperatures(0, k + 1, 1, 1, 2001);
    }
    soil.initSoilTemperaturesFromPreSpinUp();
    EXPECT_EQ(soil.getStepCount(), 3);
    EXPECT_DOUBLE_EQ(soil.meanAirTemperature(1, 1), 1.0);
    EXPECT_DOUBLE_EQ(soil.meanAirTemperature(1, 2), 2.0);
    EXPECT_DOUBLE_EQ(soil.meanAirTemperature(2, 1), 7.0);
    EXPECT_DOUBLE_EQ(soil.meanAirTemperature(2, 2), -9999.0);

    PreSpinUpSoilTemperatures off(log.get(), false, &registry, &ranges, 1, 2, 2, -9999.0);
    EXPECT_TRUE(testsupport::throwsCode([&] { off.accumulatePreSpinUpTemperatures(0, 1, 1, 1, 2001); }, 1040));
    EXPECT_NE(log.text().find("heat transfer model not active in unsatzon_model. This is required for pre-SpinUp!"),
              std::string::npos);
}
