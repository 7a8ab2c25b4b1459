#pragma once
// A fixture folder of tests/config/fixtures copied into the scratch
// directory, its control file with the input and output paths pointing
// there, and the run of the configuration's initialisation steps.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "config/defaultini.h"
#include "config_test_support.h"
#include "framework/grid_registry.h"
#include "framework/zonal_statistic.h"

namespace configtest {

class ControlFixtureTest : public ScratchTest {
protected:
    ControlFixtureTest(std::string folder, std::string controlFile)
        : folder_(std::move(folder)), controlFile_(std::move(controlFile)) {}

    void SetUp() override {
        // A case may run SetUp again: the grids of an earlier run go with
        // their configuration, and the registry starts empty.
        ini.reset();
        registry.~GridRegistry();
        new (&registry) GridRegistry();
        ScratchTest::SetUp();
        const fs::path fixtures = fs::path(RUDAZARE_SOURCE_DIR) / "tests" / "config" / "fixtures" / folder_;
        for (const auto& entry : fs::directory_iterator(fixtures))
            fs::copy_file(entry.path(), dir / entry.path().filename());
        fs::create_directories(dir / "output");
        control = readFile(dir / controlFile_);
        replace("$set $inpath = ./", "$set $inpath = " + dir.string() + "/");
        replace("$set $outpath = ./output/", "$set $outpath = " + (dir / "output").string() + "/");
    }
    void TearDown() override {
        ini.reset();
        ScratchTest::TearDown();
    }
    // Replaces the first occurrence of what in the control text (it must occur).
    void replace(const std::string& what, const std::string& with) {
        const auto at = control.find(what);
        ASSERT_NE(at, std::string::npos) << what;
        control.replace(at, what.size(), with);
    }
    // Writes the control text and runs the steps up to and including the call
    // that reports done (or the given number of calls).  A thrown int is kept
    // in error, the console in consoleText.
    void runInitSteps(int calls = defaultini::initStepCount) {
        writeFile(dir / controlFile_, control);
        int code = -1;
        ini = std::make_unique<defaultini>(code, log.get(), path(controlFile_), &descriptors, 200, 2, &registry);
        ASSERT_EQ(code, 0);
        error = 0;
        bool done = false;
        try {
            for (int k = 0; k < calls && !done; ++k) ini->runInitStep(done);
        } catch (int thrown) {
            error = thrown;
        }
        consoleText = takeConsole();
    }
    // The grid registered under name, as a module finds it (a grid made on
    // lookup is made now); fails the test when there is none.
    double** grid(const std::string& name) {
        const int p = registry.lookup(name, false);
        EXPECT_GT(p, 0) << name << " is not registered";
        return p > 0 ? registry[p].grid : nullptr;
    }

    std::string control;
    std::unique_ptr<defaultini> ini;
    StatisticsDescriptorList descriptors = StatisticsDescriptorList(201);
    GridRegistry registry;
    int error = 0;
    std::string consoleText;

private:
    std::string folder_;
    std::string controlFile_;
};

}  // namespace configtest
