// Operation rules of a reservoir: the rule section of the control file, the
// release by the rule table (by day of the year, weekday and hour, capped,
// optionally on a running average of the volume) in sub-steps of dTmin, and
// the exchange with another reservoir through a hydraulic connection.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "routing/abstraction.h"
#include "routing/reservoir.h"
#include "shell/log/logger.h"

namespace {

std::string withoutCarriageReturn(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
}

bool isBlank(const std::string& line) {
    return line.find_first_not_of(" \t\r\n") == std::string::npos;
}

// The number a whole word stands for.
bool wholeNumber(const std::string& word, double& value) {
    char* end = nullptr;
    value = std::strtod(word.c_str(), &end);
    return end != word.c_str() && *end == '\0';
}

}  // namespace

void SP_class::ruleError(const std::string& controlFileName, const std::string& section,
                         const std::string& what) const {
    *logger << "FATAL: section " << section << " in " << controlFileName << ": " << what << "[end-entry]";
    throw 34;
}

void SP_class::findSection(std::istream& in, const std::string&, const std::string& section) const {
    in.clear();
    in.seekg(0);
    if (section.empty()) return;
    std::string word;
    while (in >> word) {
        std::string rest;
        std::getline(in, rest);
        if (word == section) return;
    }
    in.clear();
    *logger << "FATAL: section " << section << " not found in control file"
            << "[end-entry]";
    throw 34;
}

void SP_class::readRules(std::istream& in, const std::string& controlFileName) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "[abstraction_rule_reservoir_%d]", code);
    const std::string section = buffer;
    findSection(in, controlFileName, section);

    // 1., 2. The header: n, then the column days.
    std::string line;
    std::getline(in, line);
    line = withoutCarriageReturn(line);
    std::vector<double> header;
    {
        std::istringstream words(line);
        std::string word;
        while (words >> word) {
            double v = 0.0;
            if (!wholeNumber(word, v))
                ruleError(controlFileName, section,
                          "the header line holds \"" + word + "\", but only numbers may stand there");
            header.push_back(v);
        }
    }
    if (header.empty()) ruleError(controlFileName, section, "the header line holds no row count");
    rowCount = static_cast<int>(header[0]);
    hydraulicConnection = false;

    if (rowCount > 0) {
        columnCount = header.size() > 1 ? static_cast<int>(header.size()) - 1 : 1;
        const auto K = static_cast<std::size_t>(columnCount);
        const auto n = static_cast<std::size_t>(rowCount);
        columnDays.assign(K + 1, 0);
        if (columnCount == 1) {
            columnDays[1] = 1;
        } else {
            for (std::size_t i = 1; i <= K; ++i) columnDays[i] = static_cast<int>(header[i]);
            for (std::size_t i = 2; i <= K; ++i)
                if (columnDays[i] <= columnDays[i - 1])
                    ruleError(controlFileName, section,
                              "the column days must ascend strictly, but day " + std::to_string(columnDays[i]) +
                                  " follows day " + std::to_string(columnDays[i - 1]));
        }
        // 3. The table rows.
        x.assign(n + 1, 0.0);
        y.assign(K + 1, std::vector<double>(n + 1, 0.0));
        slope = y;
        for (std::size_t j = 1; j <= n; ++j) {
            if (!std::getline(in, line)) ruleError(controlFileName, section, "the file ends inside the rule table");
            std::istringstream values(line);
            bool complete = static_cast<bool>(values >> x[j]);
            for (std::size_t i = 1; i <= K && complete; ++i) complete = static_cast<bool>(values >> y[i][j]);
            if (!complete)
                ruleError(controlFileName, section,
                          "table row " + std::to_string(j) + " needs " + std::to_string(columnCount + 1) +
                              " numbers: " + withoutCarriageReturn(line));
        }
        // 4. The key lines.
        TargetCap.assign(K + 1, -1.0);
        WeekDays.assign(K + 1, -1);
        start_hour.assign(K + 1, -1);
        stop_hour.assign(K + 1, -1);
        flowIndexed = false;
        while (std::getline(in, line)) {
            if (line.find('[') != std::string::npos || isBlank(line)) break;
            const std::size_t equals = line.find('=');
            std::istringstream values(equals == std::string::npos ? std::string() : line.substr(equals + 1));
            if (line.find("TargetCap") != std::string::npos) {
                for (std::size_t i = 1; i <= K; ++i) values >> TargetCap[i];
            } else if (line.find("WeekDays") != std::string::npos) {
                for (std::size_t i = 1; i <= K; ++i) values >> WeekDays[i];
            } else if (line.find("start_hour") != std::string::npos) {
                for (std::size_t i = 1; i <= K; ++i) values >> start_hour[i];
            } else if (line.find("stop_hour") != std::string::npos) {
                for (std::size_t i = 1; i <= K; ++i) values >> stop_hour[i];
            } else if (line.find("TableIndex") != std::string::npos) {
                std::string word;
                values >> word;
                flowIndexed = word == "Flow";
            }
        }
        in.clear();
        // 5. Slopes per column.
        for (std::size_t i = 1; i <= K; ++i)
            for (std::size_t j = 1; j + 1 <= n; ++j) {
                const double dx = x[j + 1] - x[j];
                const double dy = y[i][j + 1] - y[i][j];
                if (flowIndexed)
                    slope[i][j] = dy == 0.0 ? 0.0 : dx / dy;
                else
                    slope[i][j] = dx == 0.0 ? 0.0 : dy / dx;
            }
        return;
    }

    // 6. The hydraulic connection.
    if (!std::getline(in, line) || line.find("HydraulicConnection") == std::string::npos)
        ruleError(controlFileName, section,
                  "a row count of " + std::to_string(rowCount) + " needs a HydraulicConnection block on the next line");
    hydraulicConnection = true;
    std::string block = line + "\n";
    while (block.find('}') == std::string::npos && std::getline(in, line)) block += line + "\n";
    in.clear();
    const auto value = [&](const char* key, double& v) {
        const std::size_t at = block.find(key);
        if (at == std::string::npos) return false;
        const std::size_t equals = block.find('=', at);
        if (equals == std::string::npos) return false;
        const std::size_t end = block.find_first_of(";\n", equals + 1);
        const std::string text = block.substr(equals + 1, end == std::string::npos ? std::string::npos : end - equals - 1);
        char* stop = nullptr;
        v = std::strtod(text.c_str(), &stop);
        return stop != text.c_str();
    };
    double target = 0.0;
    const bool complete = value("TargetReservoir", target) && value("ChannelWidth", ChannelWidth) &&
                          value("ChannelBottom", ChannelBottom) && value("ChannelLength", ChannelLength) &&
                          value("RoughnessCoeff", RoughnessCoeff);
    if (!complete) {
        *logger << "FATAL: reading HydraulicConnection parameters for SP " << code
                << ": some values could not be read\n"
                << block << "[end-entry]";
        throw 29;
    }
    TargetReservoir = static_cast<int>(target);
}

void SP_class::registerInCodeMap(ReservoirCodeMap* map) {
    codeMap = map;
    if (map) map->emplace(code, this);
}

void SP_class::registerInSwitchMap(ReservoirSwitchMap* map, int position) {
    switchMap = map;
    if (map) map->emplace(position, hydraulicConnection);
}

void SP_class::columnWeights(int month, int day, int& column, double& w) const {
    const int d = dayOfYear28(month, day);
    column = columnCount;
    for (int i = 1; i <= columnCount; ++i)
        if (columnDays[static_cast<std::size_t>(i)] >= d) {
            column = i;
            break;
        }
    if (column <= 1) {
        column = 1;
        w = 1.0;
        return;
    }
    const double d0 = columnDays[static_cast<std::size_t>(column - 1)];
    const double d1 = columnDays[static_cast<std::size_t>(column)];
    w = (d - d0) / (d1 - d0);
}

bool SP_class::ruleActive(int column, double shift, int year, int month, int day, int hour) const {
    if (month < 1) return false;
    const auto I = static_cast<std::size_t>(column);
    if (WeekDays[I] == -1) return true;
    const int weekday = shiftedWeekday(year, month, day, hour, shift);
    if (std::to_string(WeekDays[I]).find(static_cast<char>('0' + weekday)) == std::string::npos) return false;
    return hourInWindow(hour, start_hour[I], stop_hour[I]);
}

double SP_class::lakeOverflowThreshold() const {
    // The level of the top rule row's volume.
    return volumeToLevel(x[static_cast<std::size_t>(rowCount)]);
}

double SP_class::ruleOutflow(double F, double M, double inflow, int column, double w, bool active) const {
    const auto I = static_cast<std::size_t>(column);
    const auto value = [&](const std::vector<std::vector<double>>& t, int j) {
        const auto J = static_cast<std::size_t>(j);
        return column > 1 ? (1.0 - w) * t[I - 1][J] + w * t[I][J] : t[I][J];
    };
    const int n = rowCount;
    if (!flowIndexed) {
        if (F > x[static_cast<std::size_t>(n)]) {
            if (lakeModelOn == 0) return inflow;
            double Q = (F - x[static_cast<std::size_t>(n)]) * (n > 1 ? value(slope, n - 1) : 0.0) + value(y, n);
            if (volumeToLevel(F) > lakeOverflowThreshold() + 0.5) Q = std::max(inflow, Q);
            return Q;
        }
        if (!active) return 0.0;
        for (int j = n - 1; j >= 1; --j)
            if (M > x[static_cast<std::size_t>(j)])
                return (M - x[static_cast<std::size_t>(j)]) * value(slope, j) + value(y, j);
        return 0.0;
    }
    if (!active) return 0.0;
    for (int j = n - 1; j >= 1; --j)
        if (M > value(y, j)) return (M - value(y, j)) * value(slope, j) + x[static_cast<std::size_t>(j)];
    return 0.0;
}

void SP_class::drawAbstractions(double& V, const double* ruleVolume, bool keepTenth, int year, int month, int day,
                                int hour, int minute) {
    for (std::size_t i = 0; i < reservoirAbstractions.size(); ++i) {
        const double M = ruleVolume ? *ruleVolume : V;
        const double rate =
            reservoirAbstractions[i]->evaluateReservoirRule(flowBuffers, M, year, month, day, hour, minute);
        double a = rate * dTmin;
        V -= a;
        if (keepTenth) {
            if (V < 0.9 * M) a -= 0.9 * M - V;
        } else if (V < 0.0) {
            a += V;
        }
        abstractionSums[i] = std::max(abstractionSums[i], 0.0) + a;
    }
}

void SP_class::finishAbstractions(double minutes) {
    for (std::size_t i = 0; i < reservoirAbstractions.size(); ++i)
        if (!reservoirAbstractions[i]->values.empty())
            reservoirAbstractions[i]->values[0] = abstractionSums[i] / (minutes * 60.0);
}

double SP_class::computeOutflow(double inflow, double minutes, double shift, int year, int month, int day, int hour,
                                int minute) {
    const int D = static_cast<int>(minutes * 60.0 / dTmin);
    abstractionSums.assign(reservoirAbstractions.size(), 0.0);
    struct Finish {
        SP_class& r;
        double minutes;
        ~Finish() { r.finishAbstractions(minutes); }
    } finish{*this, minutes};
    if (hydraulicConnection) {
        const auto target = codeMap ? codeMap->find(TargetReservoir) : ReservoirCodeMap::iterator();
        if (!codeMap || target == codeMap->end()) {
            *logger << "FATAL: section [abstraction_rule_reservoir_" << code << "]: TargetReservoir "
                    << TargetReservoir << " names no reservoir of the routing descriptions"
                    << "[end-entry]";
            throw 34;
        }
        targetLevel = target->second->waterLevel;
        if (D <= 0) return 0.0;
        const double N = targetLevel;
        const double z = ChannelBottom;
        const double h0 = waterLevel;
        double h = h0;
        double V = volume[0];
        double mean = 0.0;
        for (int u = 0; u < D; ++u) {
            V += inflow * dTmin;
            if (area > 0.0) h += inflow * dTmin / area;
            double d = 0.0;
            double s = 0.0;
            if (h > z && N > z) {
                s = (h - N) / ChannelLength;
                d = s > 0.0 ? h - z : N - z;
            } else if (h > z) {
                d = h - z;
                s = d / ChannelLength;
            } else if (N > z) {
                s = (z - N) / ChannelLength;
                d = N - z;
            }
            double Q = connectionFlow(RoughnessCoeff, ChannelWidth, d, s);
            if (area > 0.0) h -= Q * dTmin / area;
            if (h < z && h0 > z) {
                Q -= (z - h) * area / dTmin;
                h = z;
            }
            V -= Q * dTmin;
            if (V < 0.0) Q += V / dTmin;
            mean += Q / D;
            drawAbstractions(V, nullptr, false, year, month, day, hour, minute);
        }
        return mean;
    }
    if (rowCount <= 0) return 0.0;
    int column = 1;
    double w = 1.0;
    columnWeights(month, day, column, w);
    const bool active = ruleActive(column, shift, year, month, day, hour);
    // The running average of the start volumes.
    const int S = std::max(1, static_cast<int>(UseRunningAvg * 60 / minutes));
    volumeHistory.push_back(volume[0]);
    if (static_cast<int>(volumeHistory.size()) > S) volumeHistory.pop_front();
    double G = volume[0];
    if (volumeHistory.size() > 1) {
        G = 0.0;
        for (const double v : volumeHistory) G += v;
        G /= static_cast<double>(volumeHistory.size());
    }
    if (D <= 0) return 0.0;
    const double cap = TargetCap[static_cast<std::size_t>(column)];
    double F = volume[0];
    double mean = 0.0;
    for (int u = 0; u < D; ++u) {
        F += inflow * dTmin;
        const double M = UseRunningAvg >= 2 ? G : F;
        double Q = ruleOutflow(F, M, inflow, column, w, active);
        if (cap > 0.0) Q = std::min(Q, cap);
        F -= Q * dTmin;
        if (F < 0.0) Q += F / dTmin;
        mean += std::max(0.0, Q) / D;
        if (!reservoirAbstractions.empty()) {
            const double ruleVolume = UseRunningAvg >= 2 ? G : F;
            drawAbstractions(F, &ruleVolume, true, year, month, day, hour, minute);
        }
    }
    return mean;
}
