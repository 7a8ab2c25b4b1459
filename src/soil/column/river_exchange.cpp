#include "soil/column/river_exchange.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "config/soil_table.h"
#include "soil/column/soil_column_step.h"

namespace {

// Suction at which the water content counts as field capacity (m).
constexpr double fieldCapacitySuction = 3.45;

// x limited to 0..upper (upper >= 0).
inline double within(double x, double upper) noexcept { return std::min(std::max(x, 0.0), upper); }

}  // namespace

void computeRiverExchange(const RiverExchangeInput& in, const SoilTypeEntry& soil, int n, int gwl,
                          const double* thetaSat, const double* thetaOld, const double* theta, const double* z,
                          const double* H, const double* d, double dt, double* rin, double* rex,
                          double* riverTracers, double& infiltrationTotal, double& exfiltrationTotal) noexcept {
    if (in.interaction < 1) return;
    for (int k = 1; k <= n; ++k) rin[k] = rex[k] = 0.0;
    // Lakes: a lake cell under water, or every cell with another lake flow
    // control, exchanges nothing with the river.
    if (in.lakeSwitch == 1 && in.lakeCell && !(in.ponding < 1.0)) return;
    if (in.lakeSwitch != 0 && in.lakeSwitch != 1) return;
    const double e = in.riverDepth;
    const double wd = in.riverWidth;
    const double kc = in.kolmation;
    if (e <= 0.0 || wd <= 0.0) return;
    // The bed layer: the first whose bottom reaches the river bed.
    int b = n;
    double depth = 0.0;
    for (int k = 1; k <= n; ++k) {
        depth += d[k];
        if (depth >= e) {
            b = k;
            break;
        }
    }
    gwl = std::clamp(gwl, 1, n);
    const double zw = z[0] + in.groundwaterDistance;  // water table
    const double zb = z[0] - e;                       // river bed
    if (zw > zb) {
        // Exfiltration: the drainable water above the bed flows into the river.
        infiltrationTotal = 0.0;
        double A = kc > 0.0 ? (zw - zb) * kc * wd / in.cellsize : 0.0;
        exfiltrationTotal = A;
        const double B = (thetaOld[gwl] + theta[gwl]) / 2.0 - soil.getThetaForSuction(gwl, fieldCapacitySuction);
        const auto give = [&](int k, double rate) {
            rex[k] = within(rate, A);
            A -= rex[k];
        };
        if (gwl < b) {
            give(gwl, (zw - z[gwl]) * B / dt);
            for (int k = gwl + 1; k <= b - 1; ++k) give(k, B * d[k] / dt);
            give(b, (z[b - 1] - zb) * B / dt);
        } else {
            give(b, B * (zw - zb) / dt);
        }
        if (A > 0.0) exfiltrationTotal -= A;
        return;
    }
    // Infiltration from the river water level.
    exfiltrationTotal = 0.0;
    infiltrationTotal = 0.0;
    if (in.riverLink <= 0.0 || in.interaction < 2 || !in.record) return;
    const RiverLinkRecord& river = *in.record;
    const double area = river.velocity > 0.0 ? river.discharge / river.velocity : 0.0;
    const double h = area / wd;
    const double zr = z[0] - e + h;
    const double U = gwl < b ? zw : H[b];
    double Q = kc > 0.0 ? (zr - U) * kc * wd * in.cellsize : 0.0;
    Q = std::max(Q, 0.0);
    double rest = 0.0;
#pragma omp critical
    {
        rest = river.discharge / in.subSteps - river.exchange;
    }
    // The inner steps' mean must stay within the rest: an inner step may
    // take innerSteps times it, and nothing once the rest is used up.
    const double cap = std::max(0.0, in.innerSteps * rest);
    if (Q > cap) Q = cap;
    double A = Q / (in.cellsize * in.cellsize);
    infiltrationTotal = A;
    if (A <= 0.0) return;
    // The layer holding the water surface of the river and the one below it
    // take nothing when the water rises above the bed layer.
    const double surfaceDepth = e - h;
    int M = 1;
    double top = 0.0;
    for (int k = 1; k <= n; ++k) {
        if (top < surfaceDepth) ++M;
        top += d[k];
    }
    const auto fill = [&](int k) {
        const double space = (thetaSat[k] - (thetaOld[k] + theta[k]) / 2.0) * d[k] / dt;
        rin[k] = std::min(A, std::max(space, 0.0));
        if (riverTracers)
            for (int t = 1; t <= in.tracerCount && t < static_cast<int>(river.flow.size()); ++t)
                riverTracers[t] = river.flow[static_cast<std::size_t>(t)];
        A -= rin[k];
    };
    if (gwl >= b)
        for (int k = b; k <= gwl; ++k) fill(k);
    if (A > 0.0)
        for (int k = b - 1; k >= M + 1; --k) fill(k);
    if (A > 0.0) infiltrationTotal -= A;
}

namespace {

// The record of the subbasin of a river-link code; null for a code that
// names no subbasin.
RiverLinkRecord* recordOf(const ColumnStepSettings& p, int code) noexcept {
    if (!p.riverLinkRecords || !p.codeToIndex || code < 1 || code > p.largestZoneCode) return nullptr;
    if (static_cast<std::size_t>(code) >= p.codeToIndex->size()) return nullptr;
    const int index = (*p.codeToIndex)[static_cast<std::size_t>(code)];
    if (index <= 0 || index > p.largestZoneCode || static_cast<std::size_t>(index) >= p.riverLinkRecords->size())
        return nullptr;
    return &(*p.riverLinkRecords)[static_cast<std::size_t>(index)];
}

// The river-link code of a "river_links" value (values beyond the int range
// name no subbasin).
int linkCodeOf(double value) noexcept {
    if (!(value > -2e9 && value < 2e9)) return 0;
    return static_cast<int>(value);
}

}  // namespace

RiverCellInputs riverInputsOf(const ColumnStepGrids& g, int r, int c) {
    RiverCellInputs river;
    if (g.riverDepth) river.depth = g.riverDepth(r, c);
    if (g.riverWidth) river.width = g.riverWidth(r, c);
    if (g.kolmation) river.kolmation = g.kolmation(r, c);
    if (g.riverLinks) river.link = g.riverLinks(r, c);
    return river;
}

RiverExchangeInput riverExchangeInputOf(const ColumnStepSettings& p, const ColumnStepGrids& g, int r, int c,
                                        const RiverCellInputs& river, int innerSteps) noexcept {
    RiverExchangeInput in;
    in.interaction = p.surfaceWaterInteraction;
    in.lakeSwitch = p.lakeSwitch;
    in.lakeCell = g.lakeCodes && g.lakeCodes[r][c] != p.nodata;
    in.ponding = g.ponding ? g.ponding[r][c] : 0.0;
    in.riverDepth = river.depth;
    in.riverWidth = river.width;
    in.kolmation = river.kolmation;
    in.riverLink = river.link;
    in.groundwaterDistance = g.groundwaterDistance[r][c];
    in.cellsize = p.cellsize;
    in.subSteps = std::max(1, p.subSteps);
    in.innerSteps = std::max(1, innerSteps);
    if (in.riverLink > 0.0) in.record = recordOf(p, linkCodeOf(in.riverLink));
    return in;
}

bool addRiverExchange(const ColumnStepSettings& p, double riverLink, double infiltrationTotal, int innerSteps,
                      ColumnStepFailure& failure) {
    if (!p.groundwaterModel || p.surfaceWaterInteraction < 2 || !(riverLink > 0.0)) return true;
    const int code = linkCodeOf(riverLink);
    bool valid = true;
#pragma omp critical
    {
        RiverLinkRecord* record = recordOf(p, code);
        if (record)
            record->exchange += p.cellsize * infiltrationTotal * p.cellsize / std::max(1, innerSteps);
        else
            valid = false;
    }
    if (valid) return true;
    const std::string text = std::to_string(code);
    failure.code = 199;
    failure.message = "FATAL: \n\n -------- error! ---------------------------------------------\n\n"
                      "There is a river link \"" + text +
                      "\" from the river link grid\nwhich is not valid for the current routing structure -> "
                      "there is no routing \ndescription for a river with code " + text +
                      "\nPlease check your River link grid if there are cells defined as routing link " + text +
                      " and replace those values by nodata (-9999).\n" + std::string(61, '-') + "\n\n";
    return false;
}
