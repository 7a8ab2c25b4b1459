// Reading a reservoir element of a routing description: its output file,
// start volume and concentrations, sub-step length and running average.

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "framework/value_range.h"
#include "routing/reservoir.h"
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
    const ValueSource where{controlFileName, "[routing_model]", "reservoir " + std::to_string(code), 0};
    const auto check = [&](const std::string& key, double v, const ValueRange& range) {
        requireInRange(logger, where, key, v, range, 35);
    };
    // A number as "%lf" reads it: "nan" and "inf" are numbers here, and
    // refused by their range rather than taken for a missing key.
    const auto number = [](std::istringstream& in, double& v) {
        std::string word;
        if (!(in >> word)) return false;
        char* end = nullptr;
        v = std::strtod(word.c_str(), &end);
        if (end == word.c_str()) return false;
        // The rest of the word belongs to what follows.
        in.seekg(static_cast<std::streamoff>(end - word.c_str()) - static_cast<std::streamoff>(word.size()),
                 std::ios_base::cur);
        return true;
    };
    const auto missing = [&](const char* key) {
        *logger << "FATAL: for reservoir " << code << ": no \"" << key << " =\" found!"
                << "[end-entry]";
        throw 35;
    };
    // A key counts only where it stands after the read position.
    const auto values = [&](const char* key, bool required) -> std::istringstream {
        const std::size_t at = valuePosition(text, key, read);
        if (at == std::string::npos) {
            if (required) missing(key);
            return std::istringstream();
        }
        read = at;
        return std::istringstream(text.substr(at));
    };

    {
        std::istringstream in = values("file", true);
        std::string name;
        if (!(in >> name)) missing("file");
        if (name.size() > 2400) name.resize(2400);
        makePath(outputDirectory, name);
        fileName = name;
        read += static_cast<std::size_t>(std::max<std::streamoff>(0, in.tellg()));
    }
    {
        std::istringstream in = values("V0", true);
        if (!number(in, volume[0])) missing("V0");
        check("V0", volume[0], ValueRange::atLeast(0.0));
    }
    {
        // Nine concentrations stand there; missing ones are 0.
        std::istringstream in = values("C0", true);
        for (int k = 1; k <= 9; ++k) {
            double c = 0.0;
            if (!number(in, c)) break;
            if (k > tracers) continue;
            check("C0[" + std::to_string(k) + "]", c, ValueRange::atLeast(0.0));
            volume[static_cast<std::size_t>(k)] = c;
        }
    }
    {
        std::istringstream in = values("dTmin", false);
        double v = 60.0;
        if (in.str().empty() || !number(in, v)) v = 60.0;
        // A step holds step length / dTmin sub-steps: at least a second each.
        check("dTmin", v, ValueRange::atLeast(1.0));
        dTmin = v;
    }
    {
        std::istringstream in = values("UseRunningAvg", false);
        double hours = 0.0;
        if (in.str().empty() || !number(in, hours)) hours = 0.0;
        // The hours of volumes the running average keeps: a bounded history.
        constexpr long mostHours = 100000;
        check("UseRunningAvg", hours, ValueRange::count(mostHours, true));
        UseRunningAvg = static_cast<int>(hours);
    }
    rowCapacity = std::max<std::size_t>(1, 2097152 / ((static_cast<std::size_t>(tracers) + 35) * 8));
    rowBuffer.assign(rowCapacity, std::vector<double>());
    valuesPerRow = static_cast<std::size_t>(tracers) + 36;
    for (std::vector<double>& row : rowBuffer) row.reserve(valuesPerRow);
    rowsUsed = 0;
}
