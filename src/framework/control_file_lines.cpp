/*
 * Translates a line number of a working copy into the line of the user's control file.
 * rememberControlFileLines stores one LineMap under the copy's name, and originalLineNote looks it
 * up to build its text, so the first has to run before the second can answer with more than an
 * empty string. Both hold the same mutex while they touch the shared map.
 */
#include "framework/control_file_lines.h"

#include <map>
#include <mutex>
#include <utility>

namespace {

struct LineMap {
    std::string original;
    std::vector<long> lines;
    std::vector<std::vector<ControlFileSymbolUse>> symbolUses;
};

// One map per working copy; the runs of several control files of one
// process each add their own.
std::mutex& mapsLock() {
    static std::mutex lock;
    return lock;
}

// std::less<> lets find take a std::string_view without building a std::string for the lookup.
std::map<std::string, LineMap, std::less<>>& maps() {
    static std::map<std::string, LineMap, std::less<>> all;
    return all;
}

}  // namespace

void rememberControlFileLines(const std::string& copyName, const std::string& originalName,
                              std::vector<long> originalLines,
                              std::vector<std::vector<ControlFileSymbolUse>> symbolUses) {
    const std::lock_guard<std::mutex> guard(mapsLock());
    maps()[copyName] = LineMap{originalName, std::move(originalLines), std::move(symbolUses)};
}

std::string originalLineNote(std::string_view fileName, long line) {
    if (line < 1) return {};
    const std::lock_guard<std::mutex> guard(mapsLock());
    const auto found = maps().find(fileName);
    if (found == maps().end() || static_cast<std::size_t>(line) > found->second.lines.size()) return {};
    const std::size_t k = static_cast<std::size_t>(line) - 1;
    std::string note = "\n(line " + std::to_string(line) + " of " + std::string(fileName) + " is line " +
                       std::to_string(found->second.lines[k]) + " of the control file " + found->second.original;
    // A value that came from a symbol was written on its "$set" line.
    if (k < found->second.symbolUses.size())
        for (const ControlFileSymbolUse& use : found->second.symbolUses[k])
            note += "; " + use.name + " is set on line " + std::to_string(use.setLine);
    return note + ")";
}
