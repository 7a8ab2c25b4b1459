/*
 * Tabulates how a channel of rectangular main bed and flood plains carries flow, and supplies the
 * lookup and storage steps for routing with that table. buildWqTable steps through the discharges
 * from highest to lowest, solves depth and velocity of each with shareRowFlow and iterateManning,
 * then turns the travel times into delays and zeroed buffers. The velocity found for one row
 * starts the search of the next, so the order of rows matters. wqIntervalIndex relies on the same
 * logarithmic spacing to get from a discharge back to its row. Rows, sub-channels and
 * sub-intervals count from 1; element 0 stays unused.
 */
#include "routing/wq_table.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

// Fixed-point search: the velocity gives the wetted area, the area a hydraulic radius, and the
// radius the next velocity, until two successive ones differ by no more than tolerance or
// maxIterations is reached. v is both start value and result. It must start above 0, since a
// velocity of 0 gives radius 0 and so stays 0. Depth and radius belong to the velocity before the
// last update.
int iterateManning(double Q, double width, double& depth, double& radius, double& v, double k, double rootSlope,
                   int maxIterations, double tolerance) {
    int passes = 0;
    for (;;) {
        const double area = v > 0.0 ? Q / v : 0.0;
        depth = area / width;
        const double wetted = 2.0 * depth + width;
        radius = wetted > 0.0 ? area / wetted : 0.0;
        const double next = radius > 0.0 ? std::pow(radius, manningExponent) * k * rootSlope : 0.0;
        ++passes;
        const bool again = passes < maxIterations && std::fabs(v - next) > tolerance;
        v = next;
        if (!again) return passes;
    }
}

namespace {

// The flow of one row shared between the main channel and the flood plains.
struct RowFlow {
    double Qm = 0.0, Qf = 0.0;
    double hm = 0.0, hf = 0.0;
    double Rm = 0.0, Rf = 0.0;
    double vf = 0.0;
};

// The main channel alone, then, when it overflows, the levels of main channel
// and flood plains brought together by moving flow between them.
RowFlow shareRowFlow(double Q, const ChannelGeometry& g, double& vm) {
    // The flood members stay 0 when the main channel holds the whole flow.
    RowFlow f;
    f.Qm = Q;
    iterateManning(f.Qm, g.widthMain, f.hm, f.Rm, vm, g.manningMain, g.rootSlope, manningIterations, manningTolerance);
    if (f.hm <= g.depthMain) return f;
    // The plains start with the main channel's velocity; with 0 no flow could be moved to them
    // below.
    f.vf = vm;
    for (int pass = 0; pass < manningIterations; ++pass) {
        // The mean of both water levels above the main channel's bed; hf counts from the bank.
        // With depthMain 2, hm 3 and hf 0 the level is 2.5, so the main channel gives flow away.
        const double level = (f.hf + f.hm + g.depthMain) / 2.0;
        f.hf = level - g.depthMain;
        if (f.hm <= level) {
            // The smaller of the two estimates limits the shift. What one side gains the other
            // loses, so Qm + Qf remains Q.
            const double d = std::min((level - f.hm) * g.widthFlood * f.vf, (level - f.hm) * g.widthMain * vm);
            f.Qm += d;
            f.Qf -= d;
        } else {
            const double d = std::min((f.hm - level) * g.widthFlood * f.vf, (f.hm - level) * g.widthMain * vm);
            f.Qm -= d;
            f.Qf += d;
        }
        iterateManning(f.Qm, g.widthMain, f.hm, f.Rm, vm, g.manningMain, g.rootSlope, manningIterations,
                       manningTolerance);
        iterateManning(f.Qf, g.widthFlood, f.hf, f.Rf, f.vf, g.manningFlood, g.rootSlope, manningIterations,
                       manningTolerance);
        if (std::fabs(f.hm - f.hf - g.depthMain) <= 0.01) break;
    }
    return f;
}

}  // namespace

wqtab buildWqTable(const ChannelGeometry& g, const TableRange& range, double divisor) {
    wqtab w;
    const int n = static_cast<int>(range.intervals);
    const auto rows = static_cast<std::size_t>(n) + 2;
    for (auto* a :
         {&w.qspec, &w.q, &w.Q, &w.v, &w.vm, &w.vf, &w.t, &w.radiusMain, &w.radiusFlood, &w.dm, &w.df, &w.floodShare})
        a->assign(rows, 0.0);
    w.delta.assign(rows, 0);
    // Rows are evenly spaced in the logarithm: qmin 1, qmax 100 and 2 intervals give rows of 1, 10
    // and 100.
    w.dlog = std::log(range.qmax / range.qmin) / range.intervals;

    double vm = 1.0;
    // One step above qmax, because the loop subtracts before use; row n + 1 thus gets qmax and row
    // 1 qmin.
    double logQ = std::log(range.qmax) + w.dlog;
    for (int k = n + 1; k >= 1; --k) {
        logQ -= w.dlog;
        const auto r = static_cast<std::size_t>(k);
        w.qspec[r] = std::exp(logQ);
        // From l/s/km^2 to mm per time step in minutes: 100 at 60 minutes is 0.36 mm.
        w.q[r] = w.qspec[r] * 0.0036 * range.timeStep / 60.0;
        w.Q[r] = w.qspec[r] / 1000.0 * g.area / divisor;
        const RowFlow f = shareRowFlow(w.Q[r], g, vm);
        const double total = f.Qm + f.Qf;
        w.vm[r] = vm;
        w.vf[r] = f.vf;
        w.v[r] = total != 0.0 ? f.Qm / total * vm + f.Qf / total * f.vf : 0.0;
        w.radiusMain[r] = f.Rm;
        w.radiusFlood[r] = f.Rf;
        w.dm[r] = f.hm;
        w.df[r] = f.hf;
        w.floodShare[r] = total != 0.0 ? f.Qf / total : 0.0;
        w.t[r] = w.v[r] > 0.0 ? g.length / w.v[r] / 3600.0 : 0.0;
    }

    // The spread of travel times is at most one step per sub-channel.
    const double stepHours = range.timeStep / 60.0;
    const double fastest = w.t[static_cast<std::size_t>(n) + 1];
    const double slowest = w.t[1];
    // Sub-channels and translation buffers grow with the travel time: a
    // channel whose water would take longer than any run to pass is refused
    // before its buffers are sized.
    double longest = 0.0;
    // Every row is searched, since water spreading onto the plains may travel slower than a
    // smaller flow within the banks.
    for (int k = 1; k <= n + 1; ++k) longest = std::max(longest, w.t[static_cast<std::size_t>(k)]);
    const double spread = (slowest - fastest) / stepHours;
    const double subChannels = std::max(1.0, spread + 1.0);
    // The negated comparisons also refuse NaN. The product bounds bufferLength from above, as it
    // leaves out the division of the travel time by m, and so keeps the later conversions to int
    // in range.
    if (!std::isfinite(longest) || !(spread <= static_cast<double>(mostStorageElements)) ||
        !((longest / stepHours * range.splitting + range.splitting) * subChannels <=
          static_cast<double>(mostStorageElements))) {
        std::ostringstream text;
        text << "the travel time through the channel of " << longest << " h needs more than " << mostStorageElements
             << " storage elements at a step of " << range.timeStep << " minutes";
        throw std::length_error(text.str());
    }
    // The smallest count that brings the spread within one step: for 1 h, 3.5 h and a step of 1 h,
    // 2 still fails (1.5 < 1.75) and 3 holds.
    int m = 1;
    while (fastest / m + stepHours < slowest / m) ++m;
    w.subChannelCount = m;

    int largest = 0;
    for (int k = 1; k <= n + 1; ++k) {
        const auto r = static_cast<std::size_t>(k);
        // Delay of one sub-channel in whole sub-intervals, rounded down: 3.5 h over 3
        // sub-channels, at 60 minutes and a splitting of 10, gives 11.
        w.delta[r] = static_cast<int>(w.t[r] / m / range.timeStep * 60.0 * range.splitting);
        largest = std::max(largest, w.delta[r]);
    }
    w.bufferLength = static_cast<int>(static_cast<double>(largest + range.splitting) * m);

    const auto sub = static_cast<std::size_t>(m) + 2;
    w.lastEnd.assign(sub, 0);
    w.qvzuq.assign(sub, 0.0);
    w.Qaus.assign(sub, std::vector<double>(static_cast<std::size_t>(range.splitting) + 2, 0.0));
    w.QausFlood = w.Qaus;
    return w;
}

// Splits inflow x by the flood share phi and damps each part with its own previous outflow. Factor
// 0 passes the inflow on at once, factor 1 repeats the previous outflow. With x 10, phi 0.2,
// factorMain 0.5 and previousMain 4, main becomes 4 + 2 = 6.
SubChannelOutflow routeLinearStorages(double x, double phi, double previousMain, double previousFlood,
                                      double factorMain, double factorFlood) {
    SubChannelOutflow out;
    out.main = (1.0 - factorMain) * (1.0 - phi) * x + factorMain * previousMain;
    out.flood = (1.0 - factorFlood) * phi * x + factorFlood * previousFlood;
    return out;
}

// Sums over the whole step, so sub-intervals weigh by their flow; without outflow the share is 0.
double outflowFloodShare(const wqtab& w, int s, int splitting) {
    const auto at = static_cast<std::size_t>(s);
    double total = 0.0;
    double flood = 0.0;
    for (int r = 1; r <= splitting; ++r) {
        total += w.Qaus[at][static_cast<std::size_t>(r)];
        flood += w.QausFlood[at][static_cast<std::size_t>(r)];
    }
    if (total <= 0.0) return 0.0;
    return std::clamp(flood / total, 0.0, 1.0);
}

int wqIntervalIndex(const wqtab& table, const TableRange& range, double q) {
    int k = 1;
    if (table.dlog > 0.0) {
        // Reverses the conversion to mm per step made in buildWqTable.
        const double x = 16666.668 / range.timeStep * q;
        // Rounding up yields the lower row of the enclosing pair: with rows 1, 10 and 100, a
        // discharge of 50 gives 1.70 and thus row 2. The floor of 1e-7 keeps the logarithm finite
        // for a q of 0.
        k = static_cast<int>(std::ceil(std::log(std::max(1e-7, x) / range.qmin) / table.dlog));
        k = std::max(k, 1);
    }
    return std::min(k, static_cast<int>(range.intervals) + 1);
}

// Solves f = exp(-1/k) for k, so 0.5 gives 1.44. A factor of 0 or less yields the marker -9999,
// and 1 is caught because its logarithm would be a divisor of 0.
double storageConstantOfFactor(double f) {
    if (f <= 0.0) return -9999.0;
    if (f == 1.0) return 0.0;
    return -1.0 / std::log(f);
}

// Writes to a file the caller has opened and leaves it open. The heading goes out unformatted and
// must bring its own line end.
void writeWqTableText(std::FILE* file, const std::string& heading, double storageFactorMain, double storageFactorFlood,
                      const ChannelGeometry& g, const TableRange& range, const wqtab& w) {
    const int n = static_cast<int>(range.intervals);
    std::fputs(heading.c_str(), file);
    std::fputs("input parameters from the control file:\n", file);
    std::fputs("------------------------------------------\n", file);
    std::fprintf(file, "storage constant mean channel [h] : %7.2f\n", storageConstantOfFactor(storageFactorMain));
    std::fprintf(file, "storage constant flood plain [h]  : %7.2f\n", storageConstantOfFactor(storageFactorFlood));
    std::fprintf(file, "width of the mean channel [m]     : %7.2f\n", g.widthMain);
    std::fprintf(file, "width of flood plains  [m]        : %7.2f\n", g.widthFlood);
    std::fprintf(file, "depth of mean channel  [m]        : %7.2f\n", g.depthMain);
    std::fprintf(file, "Manning-coef. mean chan[m^(1/3)/s]: %7.2f\n", g.manningMain);
    std::fprintf(file, "Manning-ceof. flood pl.[m^(1/3)/s]: %7.2f\n", g.manningFlood);
    // The geometry holds the root of the slope, so squaring restores the slope itself.
    std::fprintf(file, "slope angle            [1/1]      : %7.4f\n", g.rootSlope * g.rootSlope);
    std::fprintf(file, "channel length         [m]        : %7.1f\n", g.length);
    std::fprintf(file, "catchment area         [km^2]     : %7.2f\n", g.area);
    std::fprintf(file, "min. %s discharge   [l/s/km^2] : %7.1f\n", specificDischargeAbbreviation, range.qmin);
    std::fprintf(file, "max. %s discharge   [l/s/km^2] : %7.1f\n", specificDischargeAbbreviation, range.qmax);
    std::fprintf(file, "intervals for w-q-table[-]        : %7.0f\n", static_cast<double>(n + 1));
    std::fprintf(file, "sub-intervals (time)   [-]        : %7d  \n", range.splitting);
    std::fprintf(file, "number of sub-channels            : %7.0f\n", w.subChannelCount);
    std::fprintf(file, "total number of storage elements  : %7d  \n", w.bufferLength + range.splitting);
    const std::string rule(79, '-');
    std::fprintf(file, "%s\n", rule.c_str());
    std::fputs("  #    q      q       Q     dm    df     v      vm     vf     t   delta   Qm/Q \n", file);
    std::fputs("     [mm]  l/s/km2 [m^3/s]  [m]   [m]   [m/s]  [m/s]  [m/s]  [h]  [Int]   [1/1]\n", file);
    std::fprintf(file, "%s\n", rule.c_str());
    for (int k = 1; k <= n + 1; ++k) {
        const auto r = static_cast<std::size_t>(k);
        std::fprintf(file, "%3d  %5.3f %6.1f %7.2f  %5.2f %5.2f %5.2f  %5.2f  %5.2f  %5.2f  %3d   %5.3f\n", k, w.q[r],
                     w.qspec[r], w.Q[r], w.dm[r], w.df[r], w.v[r], w.vm[r], w.vf[r], w.t[r], w.delta[r],
                     w.floodShare[r]);
    }
}
