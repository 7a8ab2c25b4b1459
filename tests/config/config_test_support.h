#pragma once
// Shared helpers of the configuration tests: a scratch directory per test and
// a logger whose console output the test can read.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "shell/log/logger.h"
#include "support/test_support.h"

namespace configtest {

namespace fs = std::filesystem;

using testsupport::readFile;
using testsupport::writeFile;

using testsupport::countOf;

class ScratchTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = testsupport::scratchDirectoryFor("rudazare_config");
        fs::remove_all(dir);
        fs::create_directories(dir);
        log = std::make_unique<Logger>((dir / "diag.xml").string(), 4, console);
    }
    void TearDown() override {
        log.reset();
        fs::remove_all(dir);
    }
    // The console text logged since the last call.
    std::string takeConsole() {
        std::string text = console.str();
        console.str("");
        return text;
    }
    std::string path(const std::string& file) const { return (dir / file).string(); }

    fs::path dir;
    std::ostringstream console;
    std::unique_ptr<Logger> log;
};

}  // namespace configtest
