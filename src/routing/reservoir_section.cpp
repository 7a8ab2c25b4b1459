// Reading a reservoir element of a routing description: its output file,
// start volume and concentrations, sub-step length and running average.

#include <algorithm>
#include <cstdlib>
#include <sstream>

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
        if (!(in >> volume[0])) missing("V0");
    }
    {
        // Nine concentrations stand there; missing ones are 0.
        std::istringstream in = values("C0", true);
        for (int k = 1; k <= 9; ++k) {
            double c = 0.0;
            if (!(in >> c)) break;
            if (k <= tracers) volume[static_cast<std::size_t>(k)] = c;
        }
    }
    {
        std::istringstream in = values("dTmin", false);
        double v = 60.0;
        if (in.str().empty() || !(in >> v)) v = 60.0;
        dTmin = v;
        if (!(dTmin > 0.0)) {
            *logger << "FATAL: for reservoir " << code << " in " << controlFileName << ": dTmin = " << dTmin
                    << " s; the sub-step length must be greater than 0"
                    << "[end-entry]";
            throw 35;
        }
    }
    {
        std::istringstream in = values("UseRunningAvg", false);
        int hours = 0;
        if (in.str().empty() || !(in >> hours)) hours = 0;
        UseRunningAvg = hours;
    }
    rowCapacity = std::max<std::size_t>(1, 2097152 / ((static_cast<std::size_t>(tracers) + 35) * 8));
    rowBuffer.assign(rowCapacity, std::vector<double>());
    valuesPerRow = static_cast<std::size_t>(tracers) + 36;
    for (std::vector<double>& row : rowBuffer) row.reserve(valuesPerRow);
    rowsUsed = 0;
}
