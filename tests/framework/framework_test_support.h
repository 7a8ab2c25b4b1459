#pragma once
// Helpers shared by the framework tests: a logger whose console text is kept
// in memory and whose diagnostics file lies in a private temporary directory,
// and small file fixtures.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <unistd.h>

#include "shell/log/logger.h"

namespace testsupport {

// A fresh directory below the system's temporary directory, removed again
// when the object goes.
class TemporaryDirectory {
public:
    TemporaryDirectory() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        static int counter = 0;
        std::string leaf = "rudazare_fw_" + std::to_string(::getpid()) + "_" + std::to_string(++counter) + "_";
        if (info) leaf += std::string(info->test_suite_name()) + "_" + info->name();
        for (char& ch : leaf)
            if (ch == '/') ch = '_';
        path_ = std::filesystem::temp_directory_path() / leaf;
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TemporaryDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path file(const std::string& name) const { return path_ / name; }
    std::filesystem::path write(const std::string& name, const std::string& content) const {
        std::ofstream out(file(name), std::ios::binary);
        out << content;
        return file(name);
    }

private:
    std::filesystem::path path_;
};

inline std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A logger writing its console text into a string.
struct CapturedLog {
    TemporaryDirectory dir;
    std::ostringstream console;
    std::unique_ptr<Logger> logger =
        std::make_unique<Logger>((dir.path() / "diag.xml").string(), 4, console);

    Logger* get() { return logger.get(); }
    std::string text() const { return console.str(); }
    // The diagnostics file as written so far.
    std::string file() const { return readFile(dir.path() / "diag.xml"); }
};

// Runs f, expects it to throw the int code; returns whether it did.
template <typename F>
::testing::AssertionResult throwsCode(F&& f, int code) {
    try {
        f();
    } catch (int thrown) {
        if (thrown == code) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "threw int " << thrown << ", expected " << code;
    } catch (...) {
        return ::testing::AssertionFailure() << "threw something other than an int";
    }
    return ::testing::AssertionFailure() << "threw nothing, expected " << code;
}

}  // namespace testsupport
