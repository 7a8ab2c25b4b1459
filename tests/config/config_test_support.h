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

inline std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
    return n;
}

class ScratchTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        dir = fs::temp_directory_path() / ("rudazare_config_" + std::to_string(::getpid()) + "_" + name);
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
