// Reading a reservoir element of a routing description: its output file,
// start volume and concentrations, sub-step length and running average.

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "framework/value_range.h"
#include "framework/whole_numbers.h"
#include "routing/reservoir.h"
#include "routing/routing_descriptions.h"
#include "shell/log/logger.h"

namespace {

// The read position of the key's first occurrence at or after from, past the
// key and the next "="; npos when the key does not stand there.
std::size_t valuePosition(const std::string& text, const std::string& key, std::size_t from) {
    const std::size_t at = text.find(key, from);
    if (at == std::string::npos) return std::string::npos;
    const std::size_t equals = text.find('=', at + key.size());
    return equals == std::string::npos ? std::string::npos : equals + 1;
}

}  // namespace

void SP_class::readParameters(const std::string& controlFileName, int reservoirCode, const std::string& text,
                              std::size_t position) {
    code = reservoirCode;
    std::size_t read = position;
    // Out of range is the reservoir section's code.
    const ValueSource where{controlFileName, "[routing_model]", "reservoir " + std::to_string(code), sourceLine};
    const auto missing = [&](const char* key) {
        *logger << "FATAL: for reservoir " << code << ": no \"" << key << " =\" found!"
                << "[end-entry]";
        throw 35;
    };
    // A key counts only where it stands after the read position.
    const auto keyFound = [&](const char* key, bool required) {
        const std::size_t at = valuePosition(text, key, read);
        if (at == std::string::npos) {
            if (required) missing(key);
            return false;
        }
        read = at;
        return true;
    };
    // The value at the read position as written, a number as a whole and in
    // range; false when none stands there (or, with wordEnds, a word that
    // does not begin like a number: the next key).
    const auto number = [&](const std::string& key, const ValueRange& range, double& v, bool wordEnds) {
        std::size_t at = read;
        const std::string_view value = descriptionValue(text, at);
        if (value.empty()) return false;
        if (wordEnds && std::string_view("0123456789+-.").find(value[0]) == std::string_view::npos) return false;
        if (!parseFiniteNumber(value, v)) refuseValueText(logger, where, key, value, range, 35);
        requireInRange(logger, where, key, v, range, 35);
        read = at;
        return true;
    };

    {
        keyFound("file", true);
        std::istringstream in(text.substr(read));
        std::string name;
        if (!(in >> name)) missing("file");
        if (name.size() > 2400) name.resize(2400);
        makePath(outputDirectory, name);
        fileName = name;
        read += static_cast<std::size_t>(std::max<std::streamoff>(0, in.tellg()));
    }
    keyFound("V0", true);
    if (!number("V0", ValueRange::atLeast(0.0), volume[0], false)) missing("V0");
    // Nine concentrations stand there; missing ones are 0.
    keyFound("C0", true);
    for (int k = 1; k <= 9; ++k) {
        double c = 0.0;
        if (!number("C0[" + std::to_string(k) + "]", ValueRange::atLeast(0.0), c, true)) break;
        if (k <= tracers) volume[static_cast<std::size_t>(k)] = c;
    }
    // A step holds step length / dTmin sub-steps: at least a second each.
    dTmin = 60.0;
    if (keyFound("dTmin", false) && !number("dTmin", ValueRange::atLeast(1.0), dTmin, false)) dTmin = 60.0;
    // The hours of volumes the running average keeps: a bounded history.
    constexpr long mostHours = 100000;
    double hours = 0.0;
    if (keyFound("UseRunningAvg", false) &&
        !number("UseRunningAvg", ValueRange::count(mostHours, true), hours, false))
        hours = 0.0;
    UseRunningAvg = static_cast<int>(hours);
    rowCapacity = std::max<std::size_t>(1, 2097152 / ((static_cast<std::size_t>(tracers) + 35) * 8));
    rowBuffer.assign(rowCapacity, std::vector<double>());
    valuesPerRow = static_cast<std::size_t>(tracers) + 36;
    for (std::vector<double>& row : rowBuffer) row.reserve(valuesPerRow);
    rowsUsed = 0;
}
