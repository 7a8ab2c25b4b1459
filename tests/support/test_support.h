#pragma once
// Helpers shared by the tests of every layer: a private scratch directory,
// reading and writing whole files, the cells of an ASCII grid file, a logger
// whose console text is kept in memory, the check for an int error code and
// a run of the program binary.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "shell/log/logger.h"

namespace testsupport {

// True in a build under AddressSanitizer, where a program run takes several
// times as long: long runs take their short form there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool underSanitizers = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool underSanitizers = true;
#else
inline constexpr bool underSanitizers = false;
#endif
#else
inline constexpr bool underSanitizers = false;
#endif

// The shell prefix that runs the program within kilobytes of address space,
// on two threads: a count that sized memory without a bound then fails at
// once, while the good run fits on any machine (every thread brings its own
// stack and allocator arena, so a machine showing many processors would need
// far more address space for the same run). A sanitized program reserves far
// more address space than it uses: there the codes and texts are checked
// alone, without a bound.
inline std::string boundedAddressSpace(long kilobytes) {
    if (underSanitizers) return "OMP_NUM_THREADS=2 ";
    return "ulimit -v " + std::to_string(kilobytes) + " && OMP_NUM_THREADS=2 ";
}

// The control file text with its run ending at endhour of endday.endmonth:
// the key lines "endhour = ", "endday = " and "endmonth = " of "[model_time]"
// take the new values (the rest of each line is kept out).  Throws when a key
// line is missing, so a test cannot silently run the whole period.
inline std::string endingOn(std::string control, int endday, int endmonth, int endhour = 24) {
    const std::pair<const char*, int> keys[] = {{"\nendhour = ", endhour}, {"\nendday = ", endday},
                                                {"\nendmonth = ", endmonth}};
    for (const auto& [key, value] : keys) {
        const std::size_t at = control.find(key);
        if (at == std::string::npos) throw std::runtime_error(std::string("no key line") + key);
        const std::size_t start = at + std::char_traits<char>::length(key);
        control.replace(start, control.find('\n', start) - start, std::to_string(value));
    }
    return control;
}

// The control file text with its output folder ("$set $outpath = " to the end
// of that line) replaced by `folder`; each example control file writes into a
// folder of its own.  Throws when the line is missing.
inline std::string writingInto(std::string control, const std::filesystem::path& folder) {
    const std::string key = "$set $outpath = ";
    const std::size_t at = control.find(key);
    if (at == std::string::npos) throw std::runtime_error("no line " + key);
    const std::size_t start = at + key.size();
    control.replace(start, control.find('\n', start) - start, folder.string() + "/");
    return control;
}

// A fresh directory below the system's temporary directory, named after the
// running test, removed again when the object goes.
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

// The scratch directory of the running test below the system's temporary
// directory: prefix, the process id, the suite and the test name.
inline std::filesystem::path scratchDirectoryFor(const std::string& prefix) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name)
        if (c == '/') c = '_';
    return std::filesystem::temp_directory_path() / (prefix + "_" + std::to_string(::getpid()) + "_" + name);
}

// The number of times what stands in text, not overlapping.
inline std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
    return n;
}

// The whole file; empty when it cannot be read.
inline std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

// A statistics table without the goodness-of-fit blocks that a routed table
// compared with observed discharge carries after its dated rows: the text
// up to its first line of dashes.
inline std::string withoutGoodnessOfFit(const std::string& table) {
    const std::size_t at = table.find("\n----------------------\n");
    return at == std::string::npos ? table : table.substr(0, at + 1);
}

// One dated row of a statistics table: its date "YY MM DD HH" (the four
// numbers joined by single blanks), the hour and the values after the date.
struct StatisticsRow {
    std::string date;
    int hour = 0;
    std::vector<double> values;
};

// The dated rows of a statistics table that hold values, in their order:
// the three header lines and any goodness-of-fit blocks left out.
inline std::vector<StatisticsRow> statisticsRows(const std::filesystem::path& file) {
    std::istringstream in(withoutGoodnessOfFit(readFile(file)));
    std::vector<StatisticsRow> rows;
    std::string line;
    for (int header = 0; header < 3 && std::getline(in, line); ++header) {
    }
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        int year = 0, month = 0, day = 0, hour = 0;
        if (!(fields >> year >> month >> day >> hour)) continue;
        StatisticsRow row;
        row.date = std::to_string(year) + " " + std::to_string(month) + " " + std::to_string(day) + " " +
                   std::to_string(hour);
        row.hour = hour;
        for (double v; fields >> v;) row.values.push_back(v);
        if (!row.values.empty()) rows.push_back(std::move(row));
    }
    return rows;
}

// The unit of the last printed digit of every value of a table row by its
// date ("YY MM DD HH").
inline std::map<std::string, std::vector<double>> lastDigits(const std::filesystem::path& file) {
    std::istringstream in(readFile(file));
    std::map<std::string, std::vector<double>> units;
    std::string line;
    for (int header = 0; header < 3 && std::getline(in, line); ++header) {
    }
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string date, word;
        for (int k = 0; k < 4 && fields >> word; ++k) date += (k ? " " : "") + word;
        std::vector<double> row;
        while (fields >> word) {
            const auto point = word.find('.');
            const auto exponent = word.find_first_of("eE");
            const auto end = exponent == std::string::npos ? word.size() : exponent;
            const int decimals = point == std::string::npos ? 0 : static_cast<int>(end - point - 1);
            const int shift = exponent == std::string::npos ? 0 : std::stoi(word.substr(exponent + 1));
            row.push_back(std::pow(10.0, shift - decimals));
        }
        units[date] = row;
    }
    return units;
}

// The cells of an ASCII grid file (the values after its six header lines).
// A control text with more standard grids: their lines go after the last
// line of "[standard_grids]", whose count line grows by their number.
inline std::string withStandardGrids(std::string control, const std::vector<std::string>& lines) {
    const std::string header = "[standard_grids]\n";
    const std::size_t section = control.find(header);
    if (section == std::string::npos) throw std::runtime_error("the control text has no [standard_grids]");
    const std::size_t countAt = section + header.size();
    std::size_t digits = countAt;
    while (digits < control.size() && std::isdigit(static_cast<unsigned char>(control[digits]))) ++digits;
    const int count = std::stoi(control.substr(countAt, digits - countAt));
    control.replace(countAt, digits - countAt, std::to_string(count + static_cast<int>(lines.size())));
    // The section ends at its first empty line.
    std::size_t end = control.find("\n\n", countAt);
    if (end == std::string::npos) end = control.size() - 1;
    std::string added;
    for (const std::string& line : lines) added += line + "\n";
    control.insert(end + 1, added);
    return control;
}

inline std::vector<double> asciiGridCells(const std::filesystem::path& file) {
    std::istringstream in(readFile(file));
    std::string key;
    double value = 0.0;
    for (int k = 0; k < 6; ++k) in >> key >> value;
    std::vector<double> cells;
    while (in >> value) cells.push_back(value);
    return cells;
}

// Files of the process (and of the programs it starts while the limit
// holds) may grow to `bytes` only; a write beyond fails with EFBIG as a
// write on a full disk fails with ENOSPC.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
};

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

// Runs the program binary with the arguments in directory (environment, e.g.
// "NAME=value ", goes in front), its standard output and error into output;
// the exit code, -1 when it did not exit.
inline int runProgramIn(const std::filesystem::path& directory, const std::string& arguments, std::string& output,
                        const std::string& environment = "") {
    const std::string command =
        "cd '" + directory.string() + "' && " + environment + "'" RUDAZARE_BINARY "' " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return -1;
    output.clear();
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testsupport
