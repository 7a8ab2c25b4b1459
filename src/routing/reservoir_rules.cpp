// Operation rules of a reservoir: the rule section of the control file, the
// release by the rule table (by day of the year, weekday and hour, capped,
// optionally on a running average of the volume) in sub-steps of dTmin, and
// the exchange with another reservoir through a hydraulic connection.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "framework/value_range.h"
#include "routing/abstraction.h"
#include "routing/reservoir.h"
#include "shell/log/logger.h"

// An empty section name only rewinds: the stream's error state is cleared first, because seekg
// does nothing on a failed stream, and the line counter restarts at 0 so that later messages count
// from the top of the file.
void SP_class::findSection(std::istream& in, const std::string&, const std::string& section) {
    if (section.empty()) {
        in.clear();
        in.seekg(0);
        line = 0;
        return;
    }
    if (seekSection(in, section)) return;
    *logger << "FATAL: section " << section << " not found in control file"
            << "[end-entry]";
    throw 34;
}

// The section takes one of two forms, chosen by the row count of its header: a positive count is
// followed by the rule table, any other count needs a HydraulicConnection block on the next line.
// The section name is built from code, so code must be set before this runs.
void SP_class::readRules(std::istream& in, const std::string& controlFileName) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "[abstraction_rule_reservoir_%d]", code);
    const std::string section = buffer;
    findSection(in, controlFileName, section);

    // The header: n, then the column days; with rows, the table.
    const auto fail = [&](long atLine, const std::string& what) {
        refuseRuleSection(logger, controlFileName, section, atLine, what);
    };
    const std::vector<double> header = readHeader(in, fail);
    // Reset before the branch, so a section with table rows leaves the connection off even if an
    // earlier read had switched it on.
    hydraulicConnection = false;
    if (rowCount > 0) {
        readTable(in, header, fail, {logger, controlFileName, section});
        return;
    }

    // The hydraulic connection.
    std::string text;
    const bool read = static_cast<bool>(std::getline(in, text));
    if (read) ++line;
    if (!read || text.find("HydraulicConnection") == std::string::npos)
        refuseRuleSection(logger, controlFileName, section, line,
                  "a row count of " + std::to_string(rowCount) + " needs a HydraulicConnection block on the next line");
    hydraulicConnection = true;
    // Kept as the base for the line numbers of the values, since the block is joined into one
    // string below.
    const long blockLine = line;
    std::string block = text + "\n";
    while (block.find('}') == std::string::npos && std::getline(in, text)) block += text + "\n";
    // A block without a closing brace is read up to the end of the file, which leaves the stream
    // failed; clearing it lets the stream be used again.
    in.clear();
    // Each value is the text between the "=" after its key and the next ";",
    // line end or the block's closing "}", read as one whole number as
    // written ("2abc" or "1,5" is none) at the line it stands on.
    struct Found {
        std::string text;
        long line = 0;
    };
    // The key is searched as plain text and its first occurrence counts. The line number is
    // blockLine plus the line ends before the key: with "ChannelWidth = 5;" on the second line of
    // the block, the text is " 5" and the line is blockLine + 1.
    const auto find = [&](const char* key, Found& found) {
        const std::size_t at = block.find(key);
        if (at == std::string::npos) return false;
        const std::size_t equals = block.find('=', at);
        if (equals == std::string::npos) return false;
        const std::size_t end = block.find_first_of(";\n}", equals + 1);
        found.text = block.substr(equals + 1, end == std::string::npos ? std::string::npos : end - equals - 1);
        found.line = blockLine + static_cast<long>(std::count(block.begin(), block.begin() + static_cast<long>(at), '\n'));
        return true;
    };
    Found target, width, bottom, length, roughness;
    const bool complete = find("TargetReservoir", target) && find("ChannelWidth", width) &&
                          find("ChannelBottom", bottom) && find("ChannelLength", length) &&
                          find("RoughnessCoeff", roughness);
    if (!complete) {
        *logger << "FATAL: reading HydraulicConnection parameters for SP " << code
                << ": some values could not be read\n"
                << block << "[end-entry]";
        throw 29;
    }
    // The connection's channel: its length divides the level difference.
    const auto value = [&](const char* key, const Found& found, const ValueRange& range) {
        const ValueSource where{controlFileName, section, "reservoir " + std::to_string(code), found.line};
        return numberInRange(logger, where, key, found.text, range, 29);
    };
    // The target reservoir's code is read as a number and takes its integer
    // part ("2.0" and "2.7" both name reservoir 2).
    const ValueRange codes = ValueRange::between(-2147483647.0, 2147483647.0);
    // The range is checked before the cast, because converting a double outside the range of int
    // is undefined.
    TargetReservoir = static_cast<int>(std::trunc(value("TargetReservoir", target, codes)));
    ChannelWidth = value("ChannelWidth", width, ValueRange::above(0.0));
    ChannelBottom = value("ChannelBottom", bottom, ValueRange::finite());
    ChannelLength = value("ChannelLength", length, ValueRange::above(0.0));
    RoughnessCoeff = value("RoughnessCoeff", roughness, ValueRange::atLeast(0.0));
}

void SP_class::registerInCodeMap(ReservoirCodeMap* map) {
    codeMap = map;
    if (map) map->emplace(code, this);
}

// The flag is copied into the map, so the rules must have been read before this call. A position
// that is already present keeps its first value.
void SP_class::registerInSwitchMap(ReservoirSwitchMap* map, int position) {
    switchMap = map;
    if (map) map->emplace(position, hydraulicConnection);
}

bool SP_class::ruleActive(int column, double shift, int year, int month, int day, int hour) const {
    // Without a valid month there is no weekday to derive, so the rule counts as inactive, even
    // for a column whose WeekDays is -1.
    if (month < 1) return false;
    const auto I = static_cast<std::size_t>(column);
    // The value -1 means active at all times: the hour window is not looked at either.
    if (WeekDays[I] == -1) return true;
    const int weekday = shiftedWeekday(year, month, day, hour, shift);
    // WeekDays lists the active days as digits, Monday being 1: 135 is active on Monday, Wednesday
    // and Friday.
    if (std::to_string(WeekDays[I]).find(static_cast<char>('0' + weekday)) == std::string::npos) return false;
    return hourInWindow(hour, start_hour[I], stop_hour[I]);
}

double SP_class::lakeOverflowThreshold() const {
    // The level of the top rule row's volume.
    return volumeToLevel(x[static_cast<std::size_t>(rowCount)]);
}

double SP_class::ruleOutflow(double F, double M, double inflow, int column, double w, bool active) const {
    const int n = rowCount;
    // Above the top row the release ignores whether the rule is active and uses the running volume
    // F, not the possibly averaged M. Without the lake model the inflow passes straight through.
    // With it, the last segment is extended: top volume 1000, discharge 2, slope 0.01 and F = 1100
    // give 100 * 0.01 + 2 = 3. More than 0.5 m above the top row's level, the release is at least
    // the inflow.
    if (!flowIndexed && F > x[static_cast<std::size_t>(n)]) {
        if (lakeModelOn == 0) return inflow;
        double Q = (F - x[static_cast<std::size_t>(n)]) * (n > 1 ? weightedValue(slope, n - 1, column, w) : 0.0) +
                   weightedValue(y, n, column, w);
        if (volumeToLevel(F) > lakeOverflowThreshold() + 0.5) Q = std::max(inflow, Q);
        return Q;
    }
    if (!active) return 0.0;
    return valueBelowTop(M, column, w);
}

void SP_class::drawAbstractions(double& V, const double* ruleVolume, bool keepTenth, int year, int month, int day,
                                int hour, int minute) {
    for (std::size_t i = 0; i < reservoirAbstractions.size(); ++i) {
        // With no rule volume given, each element reads V as the elements before it have left it,
        // so their order matters.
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

// Turns the step's sums from m3 into a mean rate in m3/s: 7200 m3 over 60 minutes become 2. It
// relies on abstractionSums having one entry per element, which computeOutflow sets up.
void SP_class::finishAbstractions(double minutes) {
    for (std::size_t i = 0; i < reservoirAbstractions.size(); ++i)
        if (!reservoirAbstractions[i]->values.empty())
            reservoirAbstractions[i]->values[0] = abstractionSums[i] / (minutes * 60.0);
}

// Works on local copies of volume and level, so the stored state stays as it was. It does append
// to volumeHistory and set the abstractions' rates, so it should run once per routing step.
double SP_class::computeOutflow(double inflow, double minutes, double shift, int year, int month, int day, int hour,
                                int minute) {
    // dTmin is in seconds: a 60-minute step with dTmin 60 has 60 sub-steps. A dTmin longer than
    // the step gives 0, and no release is computed.
    const int D = static_cast<int>(minutes * 60.0 / dTmin);
    abstractionSums.assign(reservoirAbstractions.size(), 0.0);
    // The destructor writes the abstraction rates on whichever return is taken; an early return
    // leaves them at 0 because the sums were just cleared.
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
        // The target's level is read once and held for all sub-steps, while this reservoir's own
        // level h follows its inflow and release.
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
            // The slope is positive when water leaves this reservoir and negative when it comes
            // from the target; the depth is that of the higher side above the channel bottom. With
            // z = 10 and length 100, h = 12 and N = 11 give s = 0.01 and d = 2, while h = 9 and N
            // = 11 give s = -0.01 and d = 1. With both levels at or below the bottom, both stay 0.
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
            // A reservoir that began the step above the channel bottom cannot drain below it
            // through the channel. The excess is taken back from Q: 0.01 m over 10000 m2 is 100
            // m3, or 1.67 m3/s for a dTmin of 60.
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
    // UseRunningAvg is in hours and S is the number of steps it spans: 24 with 60-minute steps
    // keeps 24 volumes, and 0 keeps just the current one.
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
        // The average G stays fixed through the sub-steps, whereas F already includes this
        // sub-step's inflow.
        const double M = UseRunningAvg >= 2 ? G : F;
        double Q = ruleOutflow(F, M, inflow, column, w, active);
        // A cap of 0 or less means no limit. A positive one also bounds the inflow passed through
        // above the top row.
        if (cap > 0.0) Q = std::min(Q, cap);
        F -= Q * dTmin;
        if (F < 0.0) Q += F / dTmin;
        mean += std::max(0.0, Q) / D;
        if (!reservoirAbstractions.empty()) {
            // A copy is needed because drawAbstractions lowers F through its reference; this way
            // all elements of the sub-step read the same rule volume.
            const double ruleVolume = UseRunningAvg >= 2 ? G : F;
            drawAbstractions(F, &ruleVolume, true, year, month, day, hour, minute);
        }
    }
    return mean;
}
