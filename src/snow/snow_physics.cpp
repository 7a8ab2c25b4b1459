/*
 * Advances the snow pack of a cell through a time step and moves snow between cells along slopes.
 * snowCellStep runs cellSnowCall once, or for night and day in turn; each call splits the
 * precipitation, fills the storages and refreezes water or returns a melt potential. The summed
 * potential then goes to applyMelt, which turns snow into water and releases what the pack cannot
 * hold. slideAndDeposit works on whole grids and relies on the order from elevationOrder, so that
 * a cell has received its snow from above before it passes any on. The remaining functions supply
 * parameters and follow-up states.
 */
#include "snow/snow_physics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "framework/calendar.h"
#include "framework/modelobject.h"

namespace snow {

namespace {
constexpr double rainOnSnowThreshold = 2.4;  // mm per day
constexpr double seasonalFrequency = 0.017214206;
constexpr double seasonalPhase = -80.0;
constexpr double snowCoverThreshold = 5.0;
constexpr double freshSnowPrecipitation = 1.0;
}  // namespace

// Reads leading numbers until 12 are found or the text stops being numeric; anything after the
// twelfth is ignored. The result is the count found, so a caller can tell a full row from a
// constant one.
int readMonthlyRow(const std::string& line, MonthlyTable& table) {
    constexpr std::size_t longestLine = 2399;
    const std::string text = line.substr(0, longestLine);
    std::array<double, 12> values{};
    int count = 0;
    const char* p = text.c_str();
    while (count < 12) {
        char* end = nullptr;
        const double v = std::strtod(p, &end);
        if (end == p) break;
        values[static_cast<std::size_t>(count++)] = v;
        p = end;
    }
    if (count == 12) {
        std::copy(values.begin(), values.end(), table.begin() + 1);
        // The slots 0 and 13 repeat December and January, so interpolation across the turn of the
        // year needs no special case.
        table[0] = values[11];
        table[13] = values[0];
    } else {
        // An incomplete row becomes a constant: of five numbers the first fills the whole table,
        // and with none the table is 0.
        table.fill(count > 0 ? values[0] : 0.0);
    }
    return count;
}

int monthLength(int month) {
    // The snow model reads its monthly tables on a common year: February
    // has 28 days in every year.
    return calendar::daysInCommonYearMonth(std::clamp(month, 1, 12));
}

// Interpolates between mid-month anchors: up to day 15 between the previous month and this one,
// later between this month and the next. In a 31-day month the second pair of anchors lies at days
// 16 and 47. The month must be 1 to 12, as it indexes the table directly.
double monthlyValueOfDay(const MonthlyTable& table, int day, int month) {
    const auto m = static_cast<std::size_t>(month);
    if (day <= 15) return modelobject::interpolateLinear(-15.0, table[m - 1], 15.0, table[m], day);
    return modelobject::interpolateLinear(16.0, table[m], monthLength(month) + 16.0, table[m + 1], day);
}

// Counts the earlier months with the length of the current one: 1 March gives 1 + 2 * 31 = 63.
int seasonalDayIndex(int day, int month) {
    if (month == 1) return day;
    return day + (month - 1) * monthLength(month);
}

// A sine wave with a period of 365 index days around the mean of both limits. It passes the mean
// at index 80 and peaks near index 171; limits of 2 and 6 give 4 and 6 there.
double seasonalValue(double minimum, double maximum, int day, int month) {
    const double mean = (minimum + maximum) / 2.0;
    const double amplitude = (maximum - minimum) / 2.0;
    return mean + amplitude * std::sin((seasonalDayIndex(day, month) + seasonalPhase) * seasonalFrequency);
}

double saturationVapourPressureIce(double temperature) {
    return 6.1078 * std::exp(21.874 * temperature / (temperature + 265.5));
}

// Falls linearly from 1 to 0 across the transition zone: T0R = 0.5, transzone = 1 and 0 degrees
// give (1.5 - 0) / 2 = 0.75. With a zone width of 0 one of the two tests above the division
// catches every ordinary temperature, so nothing is divided by zero.
double snowFraction(double temperature, double T0R, double transzone) {
    if (temperature > T0R + transzone) return 0.0;
    if (temperature <= T0R - transzone) return 1.0;
    return (T0R + transzone - temperature) / (2.0 * transzone);
}

// The factor is per day, the result per step: 4 degrees above T0 with ddf = 3 and 24 steps give
// 0.5 mm. Temperatures below T0 would give a negative melt; cellSnowCall returns before that.
double degreeDayMelt(double temperature, double T0, double ddf, double stepsPerDay) {
    return (temperature - T0) * ddf / stepsPerDay;
}

double windMelt(double temperature, double T0, double windConst, double windSlope, double windSpeed,
                double stepsPerDay) {
    return (windSlope * windSpeed + windConst) * (temperature - T0) / stepsPerDay;
}

double combinationMelt(const CombinationInput& in) {
    const double T = in.temperature;
    // The daily threshold is scaled to the step, so 24 steps a day switch at 0.1 mm. In this
    // branch T0, the seasonal factor and the radiation correction play no part.
    if (in.precipitation > rainOnSnowThreshold / in.stepsPerDay) {
        const double wind = in.windSlope * in.windSpeed + in.windConst;
        // The first two terms grow with wind, and the first turns negative when the vapour
        // pressure is below 6.11. The last term is not divided by the steps because the
        // precipitation is already an amount per step.
        return wind * (in.vapourPressure - 6.11) / (0.662 * in.stepsPerDay) + wind * T / in.stepsPerDay +
               0.6 * T / in.stepsPerDay + 0.006 * in.precipitation * T;
    }
    // Averages the correction with 1, which halves its effect: 1.4 becomes 1.2.
    const double c = in.hasRadiationCorrection ? (in.radiationCorrection + 1.0) / 2.0 : 1.0;
    return c * in.seasonalMeltFactor * (T - in.T0) / in.stepsPerDay;
}

void refreeze(double& solid, double& liquid, double temperature, double T0, double seasonalMeltFactor,
              double CRFR, double stepsPerDay, double weight) {
    // The caller passes temperatures at or below T0, so the product is negative or zero and abs
    // makes it an amount. Factor 2, CRFR 0.05 and 4 degrees below T0 at one step per day freeze
    // 0.4 mm.
    const double fr = std::abs(seasonalMeltFactor * CRFR * (temperature - T0) / stepsPerDay) * weight;
    if (liquid < fr) {
        solid += liquid;
        liquid = 0.0;
    } else {
        liquid -= fr;
        solid += fr;
    }
}

// Together with isEnergyBalanceMethod this covers 1 to 14 without overlap; a new method number has
// to be entered in one of the two.
bool isTemperatureIndexMethod(int method) {
    return (method >= 1 && method <= 4) || (method >= 8 && method <= 10) || (method >= 12 && method <= 14);
}

bool isEnergyBalanceMethod(int method) { return method == 5 || method == 6 || method == 7 || method == 11; }

bool methodHasSlides(int method) {
    return method == 6 || method == 7 || method == 8 || method == 9 || method == 12 || method == 14;
}

// Independent of the slides: 7, 9 and 14 have both, 6, 8 and 12 slides alone, and 10, 11 and 13
// the index alone.
bool methodHasDepositionIndex(int method) {
    return method == 7 || method == 9 || method == 10 || method == 11 || method == 13 || method == 14;
}

namespace {
// The energy balance of one call; its sublimation, condensation and
// refreezing go to the layered stacks as well.  Returns the melt potential.
double energyBalanceMelt(const KernelInput& in, const KernelResult& r, double& solid, double& liquid) {
    EnergyCell& cell = *in.energy;
    // Works on a copy, so the night and the day call each start from the same cell inputs and
    // replace the fields that differ per call.
    EnergyInput e = cell.input;
    e.temperature = in.temperature;
    e.weight = in.weight;
    e.snowfall = r.snowfall;
    e.rainfall = r.rainfall;
    const EnergyResult result = energyBalanceCall(cell.parameters, e, solid, liquid, cell.state);
    // Evaporation and residual counts add up over the calls of a step, while the energy balance
    // keeps the value of the last call.
    cell.evaporation += result.evaporation;
    cell.energyBalance = result.energyBalance;
    cell.residuals += result.residuals;
    // Weight 1 because energyBalanceCall has already applied the step fraction to these masses.
    if (in.layers)
        for (int k = 0; k < result.layers.count; ++k) in.layers->change(1.0, result.layers.mass[k], in.temperature);
    return result.meltPotential;
}
}  // namespace

KernelResult cellSnowCall(const KernelParameters& p, const KernelInput& in, double& solid, double& liquid) {
    KernelResult r;
    // A kept split is taken over as given: neither the deposition gain nor extraSolid is added on
    // this path.
    if (in.keepSplit) {
        r.snowfall = in.keptSnowfall;
        r.rainfall = in.keptRainfall;
        r.fraction = in.precipitation > 0.0 ? r.snowfall / in.precipitation : 0.0;
    } else {
        r.fraction = in.rainOnly ? 0.0 : snowFraction(in.temperature, p.T0R, p.transzone);
        const double snow = r.fraction * in.precipitation;
        r.rainfall = (1.0 - r.fraction) * in.precipitation;
        r.snowfall = snow;
        if (methodHasDepositionIndex(p.method)) {
            r.depositionGain = snow * in.depositionIndex;
            r.snowfall += r.depositionGain;
        }
        // Added after the gain, so the deposition index does not act on it.
        r.snowfall += in.extraSolid;
    }
    // The result holds amounts for the full step, the storages receive the weighted share. The
    // precipitation has to be in the storages before the melt or energy step, which reads them.
    solid += in.weight * r.snowfall;
    liquid += in.weight * r.rainfall;
    if (in.layers && r.snowfall > 0.0) in.layers->change(in.weight, r.snowfall, in.temperature);
    if (in.energy) {
        // This potential already contains the weight, unlike the melt of the formulas below, which
        // is weighted at the end.
        r.meltPotential = energyBalanceMelt(in, r, solid, liquid);
        return r;
    }

    if (in.temperature <= p.T0) {
        if (p.method == 3 || p.method == 4)
            refreeze(solid, liquid, in.temperature, p.T0, p.seasonalMeltFactor, p.CRFR, p.stepsPerDay, in.weight);
        return r;
    }
    // Tested after the snowfall was added, so snow of this same call can melt.
    if (solid <= 0.0) return r;
    double melt = 0.0;
    // A method number outside these cases keeps a melt of 0.
    switch (p.method) {
        case 1: case 8: case 9: case 10:
            melt = degreeDayMelt(in.temperature, p.T0, p.ddf, p.stepsPerDay);
            break;
        case 2: case 12: case 13: case 14:
            melt = windMelt(in.temperature, p.T0, p.windConst, p.windSlope, in.windSpeed, p.stepsPerDay);
            break;
        case 3: case 4: {
            CombinationInput c;
            c.temperature = in.temperature;
            c.T0 = p.T0;
            c.precipitation = in.precipitation;
            c.windConst = p.windConst;
            c.windSlope = p.windSlope;
            c.windSpeed = in.windSpeed;
            // Method 3 estimates the vapour pressure from the air temperature; method 4 uses the
            // supplied value.
            c.vapourPressure = p.method == 3 ? saturationVapourPressureIce(in.temperature) : in.vapourPressure;
            c.seasonalMeltFactor = p.seasonalMeltFactor;
            c.hasRadiationCorrection = in.hasRadiationCorrection;
            c.radiationCorrection = in.radiationCorrection;
            c.stepsPerDay = p.stepsPerDay;
            melt = combinationMelt(c);
            break;
        }
        default:
            break;
    }
    r.meltPotential = in.weight * melt;
    return r;
}

MeltRelease applyMelt(double& solid, double& liquid, double meltPotential, double CWH) {
    MeltRelease r;
    const double m = std::min(solid, meltPotential);
    liquid += m;
    solid -= m;
    if (liquid > CWH * solid) {
        r.outflow = liquid - CWH * solid;
        // Once anything melts, the entire outflow counts as melt outflow, including water that
        // came from rain.
        if (m > 0.0) r.meltOutflow = r.outflow;
        liquid = CWH * solid;
    }
    return r;
}

CellStepResult snowCellStep(const KernelParameters& p, double CWH, const CellStepInput& in, CellSnowState& state) {
    KernelInput call;
    call.precipitation = in.precipitation;
    call.depositionIndex = in.depositionIndex;
    call.extraSolid = in.extraSolid;
    call.rainOnly = in.rainOnly;
    call.windSpeed = in.windSpeed;
    call.vapourPressure = in.vapourPressure;
    call.hasRadiationCorrection = in.hasRadiationCorrection;
    call.radiationCorrection = in.radiationCorrection;
    call.energy = in.energy;
    call.layers = in.layers;

    double meltPotential = 0.0;
    double depositionGain = 0.0;
    // Both calls see the full precipitation of the step; their weights divide it. The day call
    // continues on the storages the night call left behind.
    if (in.twoCalls) {
        call.temperature = in.nightTemperature;
        call.weight = in.nightFraction;
        const KernelResult night = cellSnowCall(p, call, state.solid, state.liquid);
        meltPotential += night.meltPotential;
        depositionGain += call.weight * night.depositionGain;
    }
    call.temperature = in.temperature;
    call.weight = in.twoCalls ? in.dayFraction : 1.0;
    const KernelResult day = cellSnowCall(p, call, state.solid, state.liquid);
    meltPotential += day.meltPotential;
    depositionGain += call.weight * day.depositionGain;

    CellStepResult r;
    r.snowfall = day.snowfall;
    r.rainfall = day.rainfall;
    r.precipitation = in.precipitation + depositionGain;
    // Must be taken before applyMelt lowers the solid storage, since the layers need the amount
    // really melted and not the potential.
    const double melted = std::min(state.solid, meltPotential);
    const MeltRelease release = applyMelt(state.solid, state.liquid, meltPotential, CWH);
    if (in.layers && melted > 0.0) {
        in.layers->change(1.0, -melted, in.temperature);
        in.layers->melted(melted);
    }
    r.outflow = release.outflow;
    r.meltOutflow = release.meltOutflow;
    r.total = state.solid + state.liquid;
    r.snowDays = snowDays(r.total, p.stepsPerDay);
    // Uses the total after the release and the precipitation including the deposition gain.
    state.age = nextSnowAge(state.age, in.temperature, p.T0R, p.transzone, r.precipitation, r.total, p.stepsPerDay);
    return r;
}

// Decays from maximum at age 0 toward minimum. With 0.4, 0.9, an age of 10 days and frost the
// result is 0.4 + 0.5 * exp(-1.2) = 0.55.
double snowAlbedo(double minimum, double maximum, double snowAge, double temperature) {
    const double k = temperature <= 0.0 ? -0.12 : -0.05;
    return minimum + (maximum - minimum) * std::exp(k * snowAge);
}

// Returns the covered part of a day, so 24 covered hourly steps add up to one snow day.
double snowDays(double total, double stepsPerDay) { return total > snowCoverThreshold ? 1.0 / stepsPerDay : 0.0; }

// The age restarts when a step is cold enough, brings more than 1 mm and leaves a pack above the
// cover threshold. The 1 mm applies to the step itself and is not scaled by its length.
double nextSnowAge(double age, double temperature, double T0R, double transzone, double precipitation,
                   double total, double stepsPerDay) {
    if (temperature <= T0R + transzone && precipitation > freshSnowPrecipitation && total > snowCoverThreshold)
        return 0.0;
    return age + 1.0 / stepsPerDay;
}

void updatePermafrost(PermafrostState& state, double total, double maxSweSnowFree, double minSnowAgeRefreeze,
                      double thawCoefficient, double stepsPerDay) {
    if (total <= maxSweSnowFree)
        state.snowCoverDays = 0.0;
    else
        state.snowCoverDays += 1.0 / stepsPerDay;
    // The comparison with 0 is exact because the counter was just set to 0. A cover younger than
    // minSnowAgeRefreeze falls through both branches: the thaw depth and the snow-free count stay,
    // and counting resumes if the snow goes.
    if (state.snowCoverDays == 0.0) {
        state.snowFreeDays += 1.0 / stepsPerDay;
        // Thaw slows with time: a coefficient of 0.1 gives 0.5 after 25 snow-free days. The test
        // keeps a negative counter away from the root.
        if (state.snowFreeDays > 0.0) state.thawDepth = std::sqrt(state.snowFreeDays) * thawCoefficient;
    } else if (state.snowCoverDays >= minSnowAgeRefreeze) {
        state.snowFreeDays = 0.0;
        state.thawDepth = 0.0;
    }
}

// Lists the cells inside the zones from high to low. Sorting upward and reading backward also
// reverses ties: among equal elevations the cell with the larger row and column comes first, which
// affects how snow is passed on.
std::vector<std::pair<int, int>> elevationOrder(int nrows, int ncols, double** elevation, double** zone,
                                                double nodata) {
    struct Entry {
        int row;
        int col;
        double elevation;
    };
    std::vector<Entry> entries;
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (zone[r][c] != nodata) entries.push_back({r, c, elevation[r][c]});
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.elevation < b.elevation; });
    std::vector<std::pair<int, int>> order;
    order.reserve(entries.size());
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) order.emplace_back(it->row, it->col);
    return order;
}

// Decreases linearly with slope: 30 of at most 60 with a factor of 100 gives 50.
double maxDeposition(double slope, double maxDepositionSlope, double maxDepositionFactor) {
    if (slope >= maxDepositionSlope) return 0.0;
    return std::max(0.0, (1.0 - slope / maxDepositionSlope) * maxDepositionFactor);
}

namespace {
double glacierShareAt(const SlideGrids& g, int r, int c) {
    if (!g.glacierShare || !g.totalOnGlacier) return 0.0;
    return std::clamp(g.glacierShare[r][c], 0.0, 1.0);
}
// The part frac of a snow pack leaves it, the liquid keeping its share;
// returns the amount released.
double release(double& solid, double& liquid, double frac) {
    const double total = solid + liquid;
    if (!(total > 0.0)) return 0.0;
    const double remaining = total - total * frac;
    liquid = liquid * remaining / total;
    solid = remaining - liquid;
    return total * frac;
}
// A pack gains amount, the liquid keeping its share; an empty pack gains it
// as solid.
void receive(double& solid, double& liquid, double amount) {
    const double total = solid + liquid;
    if (total <= 0.0) {
        liquid = 0.0;
        solid = amount;
        return;
    }
    const double next = total + amount;
    liquid = liquid * next / total;
    solid = next - liquid;
}
}  // namespace

// Moves snow in one pass over order, then hands the gains to the packs in a second pass. Masses in
// transit are per cell area, while the packs are per area of their own part, with or without
// glacier. The tracer loads follow the same shares as the snow.
void slideAndDeposit(const SlideGrids& g, const std::vector<std::pair<int, int>>& order, double minSlideSlope,
                     double slideMassFrac) {
    const auto inDomain = [&g](int r, int c) {
        // The index tests come first, so zone is not read outside the grid.
        return r >= 1 && r <= g.nrows && c >= 1 && c <= g.ncols && g.zone[r][c] != g.nodata;
    };
    for (int r = 1; r <= g.nrows; ++r)
        for (int c = 1; c <= g.ncols; ++c) {
            const double v = inDomain(r, c) ? 0.0 : g.nodata;
            g.deposition[r][c] = v;
            g.inputMass[r][c] = v;
            g.mobileMass[r][c] = v;
        }
    // The position in this list selects the grid in fraction, so both must keep the same order.
    static constexpr std::array<std::pair<int, int>, 4> offsets{{{-1, 0}, {0, -1}, {0, 1}, {1, 0}}};
    // Per tracer the loads moving and deposited, per cell area.
    const std::size_t tracers = g.tracerLoads.size();
    const auto at = [&g](int r, int c) { return static_cast<std::size_t>(r) * static_cast<std::size_t>(g.ncols + 2) +
                                                static_cast<std::size_t>(c); };
    const std::size_t cells = static_cast<std::size_t>(g.nrows + 2) * static_cast<std::size_t>(g.ncols + 2);
    std::vector<std::vector<double>> mobileLoad(tracers, std::vector<double>(tracers > 0 ? cells : 0, 0.0));
    std::vector<std::vector<double>> depositedLoad = mobileLoad;
    std::vector<double> movingLoad(tracers, 0.0);
    for (const auto& [r, c] : order) {
        std::array<double, 4> weight{};
        double sum = 0.0;
        for (std::size_t k = 0; k < 4; ++k) {
            const int nr = r + offsets[k].first;
            const int nc = c + offsets[k].second;
            if (!inDomain(nr, nc) || g.zone[nr][nc] != g.zone[r][c]) continue;
            weight[k] = g.fraction[k][r][c];
            sum += weight[k];
        }
        // Neighbours outside the domain or in another zone are left out; scaling the rest to a sum
        // of 1 keeps the whole mass moving.
        if (sum > 0.0)
            for (double& w : weight) w /= sum;

        const double share = glacierShareAt(g, r, c);
        g.inputMass[r][c] = 0.0;
        // Starts with the load that arrived from higher cells; the cell's own release is added to
        // it.
        for (std::size_t t = 0; t < tracers; ++t) movingLoad[t] = mobileLoad[t][at(r, c)];
        if (g.slope[r][c] >= minSlideSlope) {
            // The released snow takes the share slideMassFrac of its pack's load.
            if (share < 1.0 && g.solid[r][c] + g.liquid[r][c] > 0.0)
                for (std::size_t t = 0; t < tracers; ++t) {
                    double& load = g.tracerLoads[t][r][c];
                    const double leaving = load * slideMassFrac;
                    load -= leaving;
                    movingLoad[t] += leaving * (1.0 - share);
                }
            // Converts to cell area: with a glacier share of 0.25, a release of 4 mm here and 8 mm
            // on the glacier gives 3 + 2 = 5 mm.
            if (share < 1.0) g.inputMass[r][c] = release(g.solid[r][c], g.liquid[r][c], slideMassFrac) * (1.0 - share);
            if (share > 0.0 && g.glacierTracerLoads.size() == tracers &&
                g.solidOnGlacier[r][c] + g.liquidOnGlacier[r][c] > 0.0)
                for (std::size_t t = 0; t < tracers; ++t) {
                    double& load = g.glacierTracerLoads[t][r][c];
                    const double leaving = load * slideMassFrac;
                    load -= leaving;
                    movingLoad[t] += leaving * share;
                }
            if (share > 0.0) {
                g.inputMass[r][c] +=
                    release(g.solidOnGlacier[r][c], g.liquidOnGlacier[r][c], slideMassFrac) * share;
                g.totalOnGlacier[r][c] = g.solidOnGlacier[r][c] + g.liquidOnGlacier[r][c];
            }
        }
        const double moving = g.inputMass[r][c] + g.mobileMass[r][c];
        // No way out: the snow and its load stay in this cell and join its pack in the final pass.
        if (sum <= 0.0) {
            g.mobileMass[r][c] = moving;
            for (std::size_t t = 0; t < tracers; ++t) mobileLoad[t][at(r, c)] = movingLoad[t];
            continue;
        }
        g.mobileMass[r][c] = 0.0;
        for (std::size_t t = 0; t < tracers; ++t) mobileLoad[t][at(r, c)] = 0.0;
        for (std::size_t k = 0; k < 4; ++k) {
            const double d = moving * weight[k];
            if (!(d > 0.0)) continue;
            const int nr = r + offsets[k].first;
            const int nc = c + offsets[k].second;
            // A neighbour keeps snow up to its maximum: with 8 of 10 deposited and 5 arriving, 2
            // stay and 3 move on, so 0.6 of the arriving tracer load moves on as well. Snow passed
            // to a cell already visited waits there for the final pass.
            const double deposited = g.deposition[nr][nc] + d;
            double onward = 0.0;  // the part of d that moves on
            if (deposited > g.maxDeposition[nr][nc]) {
                onward = deposited - g.maxDeposition[nr][nc];
                g.mobileMass[nr][nc] += onward;
                g.deposition[nr][nc] = g.maxDeposition[nr][nc];
            } else {
                g.deposition[nr][nc] = deposited;
            }
            const double onwardShare = std::clamp(onward / d, 0.0, 1.0);
            for (std::size_t t = 0; t < tracers; ++t) {
                const double load = movingLoad[t] * weight[k];
                mobileLoad[t][at(nr, nc)] += load * onwardShare;
                depositedLoad[t][at(nr, nc)] += load * (1.0 - onwardShare);
            }
        }
    }
    for (int r = 1; r <= g.nrows; ++r)
        for (int c = 1; c <= g.ncols; ++c) {
            if (!inDomain(r, c)) continue;
            // Added after all moves, so snow deposited in this call does not slide again within
            // it.
            const double gain = g.mobileMass[r][c] + g.deposition[r][c];
            const double share = glacierShareAt(g, r, c);
            // The part without glacier gains gain per its own area and with
            // it the load that arrived per cell area.
            if (share < 1.0)
                for (std::size_t t = 0; t < tracers; ++t)
                    g.tracerLoads[t][r][c] += mobileLoad[t][at(r, c)] + depositedLoad[t][at(r, c)];
            if (share < 1.0) receive(g.solid[r][c], g.liquid[r][c], gain);
            if (share > 0.0 && g.glacierTracerLoads.size() == tracers)
                for (std::size_t t = 0; t < tracers; ++t)
                    g.glacierTracerLoads[t][r][c] += mobileLoad[t][at(r, c)] + depositedLoad[t][at(r, c)];
            if (share > 0.0) {
                // Both parts gain the full depth. Weighted by share and 1 - share they add up to
                // gain over the cell, so mass is conserved.
                receive(g.solidOnGlacier[r][c], g.liquidOnGlacier[r][c], gain);
                g.totalOnGlacier[r][c] = g.solidOnGlacier[r][c] + g.liquidOnGlacier[r][c];
            }
        }
}

}  // namespace snow
