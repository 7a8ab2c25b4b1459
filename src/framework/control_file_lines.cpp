#include "framework/control_file_lines.h"

#include <map>
#include <mutex>
#include <utility>

namespace {

struct LineMap {
    std::string original;
    std::vector<long> lines;
};

// One map per working copy; the runs of several control files of one
// process each add their own.
std::mutex& mapsLock() {
    static std::mutex lock;
    return lock;
}

std::map<std::string, LineMap, std::less<>>& maps() {
    static std::map<std::string, LineMap, std::less<>> all;
    return all;
}

}  // namespace

void rememberControlFileLines(const std::string& copyName, const std::string& originalName,
                              std::vector<long> originalLines) {
    const std::lock_guard<std::mutex> guard(mapsLock());
    maps()[copyName] = LineMap{originalName, std::move(originalLines)};
}

std::string originalLineNote(std::string_view fileName, long line) {
    if (line < 1) return {};
    const std::lock_guard<std::mutex> guard(mapsLock());
    const auto found = maps().find(fileName);
    if (found == maps().end() || static_cast<std::size_t>(line) > found->second.lines.size()) return {};
    return "\n(line " + std::to_string(line) + " of " + std::string(fileName) + " is line " +
           std::to_string(found->second.lines[static_cast<std::size_t>(line) - 1]) + " of the control file " +
           found->second.original + ")";
}
